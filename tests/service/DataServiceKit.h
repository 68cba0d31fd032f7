#pragma once

// Raw peers of a data server over loopback: a client's data port that the
// server connects back to, request connections, and a free port nobody uses.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/CircularBuffer.h"
#include "core/DateTimeUtils.h"
#include "core/QTR_Socket.h"
#include "fakes/ChildProcess.h"
#include "service/OVN_TcpDevice.h"
#include "service/OVN_TcpServer.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// From the sanitizer's run-time library, which replaces the allocator.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif
#include <unistd.h>

// Bounded waits of the tests.
inline constexpr std::int32_t CWaitMs = 5000;

// A time on a day of January 2024.
inline TDateTime At(int day, int hour, int minute, int second, int ms = 0) {
    TDateTime dt = 0;
    EXPECT_TRUE(TryEncodeDateTime(2024, 1, day, hour, minute, second, ms, dt));
    return dt;
}

inline std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How often part occurs in text.
inline int Occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// What a receiver hands its sink: texts, and the failures it reports.
struct TSinkRecord {
    void Take(const std::string& text) {
        std::lock_guard<std::mutex> g(Lock);
        if (text.empty())
            ++Failures;
        else
            Texts.push_back(text);
    }
    std::vector<std::string> Get() {
        std::lock_guard<std::mutex> g(Lock);
        return Texts;
    }
    bool Has(const std::string& text) {
        std::lock_guard<std::mutex> g(Lock);
        return std::find(Texts.begin(), Texts.end(), text) != Texts.end();
    }
    std::mutex Lock;
    std::vector<std::string> Texts;
    int Failures = 0;
};

// Up to most bytes of a device's receive ring, taken out.
inline std::string Drain(TOVN_TcpDevice& device, std::uint32_t most = 0xFFFFFFFFu) {
    std::string bytes;
    const std::uint32_t n = std::min(device.ReceiveBuffer->GetAmount(), most);
    if (n > 0) device.ReceiveBuffer->ReadAnsiString(bytes, static_cast<std::int32_t>(n));
    return bytes;
}

// Polls condition until it holds, at most ms.
template <class F> bool WaitFor(F condition, int ms = CWaitMs) {
    for (int waited = 0; waited < ms; waited += 5) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// Polls like the report thread until the device closes, at most ms; the ring's bytes.
inline std::string RunToTheEnd(TOVN_TcpDevice& device, int ms) {
    std::string bytes;
    EXPECT_TRUE(WaitFor(
        [&] {
            device.CheckDeviceClosed();
            bytes += Drain(device);
            return !device.PortOpened;
        },
        ms));
    return bytes + Drain(device);
}

// CPU time (user and system) so far of the thread of this process that carries
// the name, in ms; -1 when there is none.
inline std::int64_t ThreadCpuMs(const std::string& name) {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string text;
        std::getline(comm, text);
        if (text != name) continue;
        std::ifstream statFile(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        // Fields after the name in brackets: state is the 3rd field, utime the 14th, stime the 15th.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long long utime = 0;
        long long stime = 0;
        for (int n = 3; fields >> field; ++n) {
            if (n == 14) utime = std::stoll(field);
            if (n == 15) {
                stime = std::stoll(field);
                break;
            }
        }
        return (utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK);
    }
    return -1;
}

// Heap bytes in use by the whole process.
inline std::size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

// The highest heap use above the start while it lives, sampled every
// millisecond. A value counts only when the next sample is as high: the
// sanitizers sum their per-thread counts without a lock, and a thread that
// ends can make one sample jump by all it ever allocated.
class THeapPeak {
public:
    THeapPeak() : FBase(HeapInUse()) {
        FThread = std::thread([this] {
            std::size_t previous = 0;
            while (!FStop) {
                const std::size_t now = HeapInUse();
                const std::size_t held = std::min(now, previous);
                if (held > FBase && held - FBase > FPeak) FPeak = held - FBase;
                previous = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~THeapPeak() { Stop(); }
    // Growth above the start at its highest.
    std::size_t Stop() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
        return FPeak;
    }

private:
    const std::size_t FBase;
    std::atomic<std::size_t> FPeak{0};
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// A started data server that stores, on the given clock, below folder.
inline std::unique_ptr<TOVN_TcpServer> StoringServer(int logId, const std::string& folder,
                                                     const TDateTime& now) {
    TDataServerOptions o;
    o.DataPath = folder;
    o.StoreClock = [&now] { return now; };
    auto server = std::make_unique<TOVN_TcpServer>(logId, o);
    server->SetStorageEnabled(true);
    EXPECT_TRUE(server->StartServer(0));
    return server;
}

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

// A data server played by the test: each request line gets the answer its
// script gives (CNoAnswer: none, the connection stays open; CClose: the
// connection is closed unanswered), and the script may connect back to the
// client's data port.
class TScriptedServer {
public:
    static constexpr const char* CNoAnswer = "<none>";
    static constexpr const char* CClose = "<close>";
    using TScript = std::function<std::string(const std::string& request)>;

    explicit TScriptedServer(TScript script) : FScript(std::move(script)) {
        FListener->Listen(0, "127.0.0.1");
        FPort = FListener->Port();
        FThread = std::thread([this] { Serve(); });
    }
    ~TScriptedServer() { CloseListener(); }
    std::uint16_t Port() const { return FPort; }
    // Stops serving; connecting to the port is refused from then on.
    void CloseListener() {
        FStop = true;
        if (FListener) FListener->Shutdown();
        if (FThread.joinable()) FThread.join();
        FListener.reset();
    }
    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> g(FLock);
        return FRequests;
    }
    // The data address ("ip:port") a request names.
    static std::string DataAddress(const std::string& request) {
        const std::size_t from = request.find(' ') + 1;
        return request.substr(from, request.find(' ', from) - from);
    }
    // Connects to a client's data port, from localAddress when given.
    static std::unique_ptr<TTcpConnection> ConnectBack(const std::string& dataAddress,
                                                       const std::string& localAddress = std::string()) {
        const std::size_t colon = dataAddress.find(':');
        TSocketResult r;
        return TTcpConnection::Connect(dataAddress.substr(0, colon),
                                       static_cast<std::uint16_t>(std::stoi(dataAddress.substr(colon + 1))),
                                       CWaitMs, r, localAddress);
    }

private:
    void Serve() {
        while (!FStop) {
            TSocketResult r;
            std::unique_ptr<TTcpConnection> c = FListener->Accept(100, r);
            if (!c) continue;
            std::string line;
            while (!FStop) {
                const TSocketResult read = c->ReadLine(line, 100, 1 << 16);
                if (read.Status == TSocketStatus::Timeout) continue;
                if (!read.Ok()) break;
                {
                    std::lock_guard<std::mutex> g(FLock);
                    FRequests.push_back(line);
                }
                const std::string answer = FScript(line);
                if (answer == CClose) break;
                if (answer != CNoAnswer) c->WriteAll(answer + "\r\n");
            }
        }
    }

    TScript FScript;
    std::unique_ptr<TTcpListener> FListener = std::make_unique<TTcpListener>();
    std::uint16_t FPort = 0;
    std::atomic<bool> FStop{false};
    mutable std::mutex FLock;
    std::vector<std::string> FRequests;
    std::thread FThread;
};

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
