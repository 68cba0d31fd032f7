#pragma once

// Raw peers of a data server over loopback: a client's data port that the
// server connects back to, request connections, and a free port nobody uses.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/QTR_Socket.h"
#include "fakes/ChildProcess.h"

// Bounded waits of the tests.
inline constexpr std::int32_t CWaitMs = 5000;

// The data port of a receiver: the server connects back to it.
class TDataPort {
public:
    explicit TDataPort(const std::string& address = "127.0.0.1") { FListener.Listen(0, address); }
    std::uint16_t Port() const { return FListener.Port(); }
    std::string Address(const std::string& ip = "127.0.0.1") const {
        return ip + ":" + std::to_string(Port());
    }
    // The next data connection; null when none came within the wait.
    std::unique_ptr<TTcpConnection> Accept(std::int32_t ms = CWaitMs) {
        TSocketResult r;
        return FListener.Accept(ms, r);
    }

private:
    TTcpListener FListener;
};

// One request connection that may carry several requests.
class TRequestLine {
public:
    explicit TRequestLine(std::uint16_t port, const std::string& localAddress = std::string()) {
        TSocketResult r;
        FConnection = TTcpConnection::Connect("127.0.0.1", port, CWaitMs, r, localAddress);
    }
    bool Connected() const { return FConnection && FConnection->IsConnected(); }
    // The response line, or "<no answer>".
    std::string Ask(const std::string& line, const char* end = "\r\n") {
        if (!FConnection) return "<not connected>";
        FConnection->WriteAll(line + end);
        return Answer();
    }
    std::string Answer() {
        std::string response;
        return FConnection->ReadLine(response, CWaitMs, 1 << 16).Ok() ? response : "<no answer>";
    }
    TTcpConnection& Connection() { return *FConnection; }

private:
    std::unique_ptr<TTcpConnection> FConnection;
};

inline std::string Ask(std::uint16_t port, const std::string& line) {
    TRequestLine request(port);
    return request.Ask(line);
}

// A port that was free a moment ago and on which nothing listens.
inline std::uint16_t ClosedPort() {
    TTcpListener l;
    l.Listen(0, "127.0.0.1");
    return l.Port();
}

// Reads lines until one equals last, at most CWaitMs per line; false when it does not come.
inline bool ReadUntil(TTcpConnection& c, const std::string& last, std::vector<std::string>* lines = nullptr) {
    std::string line;
    while (c.ReadLine(line, CWaitMs, 1 << 16).Ok()) {
        if (lines) lines->push_back(line);
        if (line == last) return true;
    }
    return false;
}

#ifdef QTR_DATASERVER_HELPER
// The data server helper program running as a child process.
class TServerProcess {
public:
    explicit TServerProcess(std::vector<std::string> args = {}) : FProcess(WithProgram(std::move(args))) {
        std::string line;
        if (FProcess.ReadLine(line, 4 * CWaitMs) && line.rfind("PORT ", 0) == 0)
            FPort = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
    }
    std::uint16_t Port() const { return FPort; }
    TChildProcess& Process() { return FProcess; }
    // Runs one command and waits until the helper has done it.
    bool Command(const std::string& command) {
        std::string done;
        return FProcess.WriteLine(command) && FProcess.ReadLine(done, CWaitMs) && done == "DONE";
    }

private:
    static std::vector<std::string> WithProgram(std::vector<std::string> args) {
        args.insert(args.begin(), QTR_DATASERVER_HELPER);
        return args;
    }
    TChildProcess FProcess;
    std::uint16_t FPort = 0;
};
#endif
