#pragma once

// A data server of another program on loopback: the port it is given, whether
// it answers yet, and the program that serves its simulator there.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/RunningCopy.h"
#include "core/QTR_Socket.h"
#include "fakes/Deadline.h"

inline std::uint16_t FreePort() {
    TTcpListener l;
    l.Listen(0, "127.0.0.1");
    return l.Port();
}

// True once a data server answers requests on the port.
inline bool Serving(std::uint16_t port) {
    TSocketResult r;
    auto c = TTcpConnection::Connect("127.0.0.1", port, 1000, r);
    if (!c || !c->WriteAll("TRYBABY 127.0.0.1:1\r\n").Ok()) return false;
    std::string answer;
    return c->ReadLine(answer, 2000).Ok() && answer == "Unknown client: 127.0.0.1:1";
}

// The serving program: the simulator, served on a fixed port; More adds to its
// settings.
class TServingProgram {
public:
    TServingProgram(const TTempFolder& folder, std::uint16_t port, const std::string& more = std::string())
        : Port(port) {
        std::filesystem::remove(folder.File("QTR_App_64.lock"));
        folder.Write("QTR_App_64.ini", "INI_Version=7\n"
                                       "Debug_LogMain=2\n"
                                       "SessionCount=1\n"
                                       "Session_0_SessionType=0\n"
                                       "Session_0_OpenString=DemoData\n"
                                       "Session_0_ConnectionType=8\n"
                                       "Session_0_RunLocalTcpServer=True\n"
                                       "Session_0_LocalTcpServerPort=" +
                                           std::to_string(port) + "\nChildCount=0\n" + more);
        std::filesystem::remove(folder.File("QTR_App_64"));
        Copy = std::make_unique<TRunningCopy>(folder);
    }
    // Real time for the other program, which starts slowly in a checking build.
    bool AwaitServing() const {
        return PollUntil([this] { return Serving(Port); }, TDeadline(CProgramWait), TPoll::Sleep,
                         std::chrono::milliseconds(100));
    }
    const std::uint16_t Port;
    std::unique_ptr<TRunningCopy> Copy;
};
