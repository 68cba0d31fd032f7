// What a slow network-module command costs the other sources: a command to a
// module that answers only after 3 s, while a simulated counter streams at
// 1 ms on a second source. A report thread drains both sources as the
// program's does, and a display tick asks the source layer its questions every
// 100 ms. Figures: reports of the second source that were lost (ring
// overflows, error records) or held back, and display ticks missed while the
// command ran.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/QTR_Socket.h"
#include "devices/network/OVN_NetworkDevice.h"
#include "sessions/MultiSource.h"
#include "sessions/OVN_SourceDevices.h"

namespace {

using TClock = std::chrono::steady_clock;

double MsBetween(TClock::time_point a, TClock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// A network module on loopback: it connects back on CONNECT, lets go on
// DISCONN and answers a CMD only after CmdDelayMs.
class TSlowModule {
public:
    explicit TSlowModule(int cmdDelayMs) : FDelayMs(cmdDelayMs) {
        FListener.Listen(0, "127.0.0.1");
        FThread = std::thread([this] { Serve(); });
    }
    ~TSlowModule() {
        FStop = true;
        FListener.Shutdown();
        FThread.join();
    }
    std::uint16_t Port() const { return FListener.Port(); }

private:
    void Serve() {
        while (!FStop) {
            TSocketResult r;
            std::unique_ptr<TTcpConnection> c = FListener.Accept(100, r);
            if (!c) continue;
            std::string request;
            c->ReadAvailable(request, 2000);
            if (request.compare(0, 7, "CONNECT") == 0 && request.size() >= 15) {
                const auto port = static_cast<std::uint16_t>(static_cast<std::uint8_t>(request[13]) << 8 |
                                                             static_cast<std::uint8_t>(request[14]));
                FData = TTcpConnection::Connect("127.0.0.1", port, 2000, r);
            } else if (request.compare(0, 7, "DISCONN") == 0) {
                FData.reset();
            } else if (request.compare(0, 3, "CMD") == 0) {
                for (int waited = 0; waited < FDelayMs && !FStop; waited += 10)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            c->WriteAll("ok\r\n");
        }
    }

    int FDelayMs;
    TTcpListener FListener;
    std::unique_ptr<TTcpConnection> FData;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

struct TFigures {
    double CommandMs = 0;
    // Second source: records handed on while the command ran, failed reads
    // and ring overflows all along, the longest wait for its records across the command.
    std::int64_t Reports = 0;
    std::int64_t ErrorRecords = 0;
    std::int32_t Overflows = 0;
    double MaxReportGapMs = 0;
    std::uint32_t RingHighBytes = 0;
    // Display ticks due while the command ran, those that did not come, and the
    // longest time between two ticks.
    std::int64_t TicksDue = 0;
    std::int64_t TicksMissed = 0;
    double MaxTickMs = 0;
};

TFigures RunOnce(int cmdDelayMs) {
    TFigures f;
    TSlowModule module(cmdDelayMs);
    TSourceDeviceFactory& factory = DefaultSourceDeviceFactory();
    const TSourceDeviceFactory kept = factory;
    const std::uint16_t modulePort = module.Port();
    factory.NetworkDevice = [modulePort](const TSourceDeviceArgs& a, const std::string& ip,
                                         const std::string& host,
                                         std::uint16_t serverPort) -> TSourceDeviceFactory::TDevicePtr {
        auto d =
            std::make_unique<TOVN_NetworkDevice>(a.LogId, a.Index, a.ReceiveEvent, a.BufferFlag, ip, host);
        d->SetServerPort(serverPort);
        d->ManagementPort = modulePort;
        d->SetPinger([](const std::string&, std::string&) { return true; });
        // This module streams nothing: an empty read would wait for its bytes
        // each time, which a streaming module never makes the reader do.
        d->ReadTimeoutMs = 1;
        return d;
    };
    Multi_Initialize();
    const std::int32_t moduleId = Multi_CreateSource();
    const std::int32_t streamId = Multi_CreateSource();
    std::string text = "127.0.0.1";
    const bool moduleOpen = Multi_OpenConnection(moduleId, text, true) == msrOk;
    text = "DemoData";
    const bool streamOpen = Multi_OpenConnection(streamId, text, true) == msrOk;
    // Interval index 0: 1 ms.
    std::string rate = "\x20";
    Multi_SetCommand(streamId, rate);

    std::atomic<bool> stop{false};
    std::atomic<bool> commanding{false};
    std::mutex lock;
    TClock::time_point commandStart{};
    TClock::time_point commandEnd{};

    // When the report thread handed on records of the second source.
    std::vector<TClock::time_point> delivered;
    std::thread reportThread([&] {
        while (!stop) {
            for (const std::int32_t id : {moduleId, streamId}) {
                std::int64_t records = 0;
                std::int64_t errors = 0;
                for (int n = 0; n < 2000; ++n) {
                    std::string line;
                    std::int64_t deviceMs = 0;
                    const std::int32_t result = Multi_GetReportEx(id, line, deviceMs);
                    if (result == msrOk && line.empty()) break;
                    ++records;
                    if (result != msrOk) ++errors;
                }
                if (id != streamId || records == 0) continue;
                std::lock_guard<std::mutex> g(lock);
                delivered.push_back(TClock::now());
                f.ErrorRecords += errors;
                if (commanding) f.Reports += records;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // When each display tick ended.
    std::vector<TClock::time_point> ticks;
    std::thread displayTick([&] {
        TClock::time_point next = TClock::now();
        while (!stop) {
            next += std::chrono::milliseconds(100);
            std::this_thread::sleep_until(next);
            TOVN_Statistics statistics;
            Multi_GetStatistics(statistics, streamId);
            Multi_GetSerialNumber(streamId);
            Multi_GetFirmwareVersion(moduleId);
            const TClock::time_point end = TClock::now();
            {
                std::lock_guard<std::mutex> g(lock);
                ticks.push_back(end);
            }
            // A timer that fell behind does not catch up.
            next = std::max(next, end - std::chrono::milliseconds(1));
        }
    });

    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    {
        std::lock_guard<std::mutex> g(lock);
        commandStart = TClock::now();
    }
    commanding = true;
    std::string command = "\x41";
    Multi_SetCommand(moduleId, command);
    commanding = false;
    commandEnd = TClock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
    reportThread.join();
    displayTick.join();

    TOVN_Statistics statistics;
    Multi_GetStatistics(statistics, streamId);
    f.Overflows = statistics.ReceiveBuffer.Overflows;
    f.RingHighBytes = statistics.ReceiveBuffer.AllTimeHigh;
    f.CommandMs = MsBetween(commandStart, commandEnd);
    // Ticks due while the command ran; a gap between two ticks stands for the
    // ticks that should have come within it.
    f.TicksDue = static_cast<std::int64_t>(f.CommandMs / 100.0);
    for (std::size_t i = 1; i < ticks.size(); ++i)
        if (ticks[i] > commandStart && ticks[i - 1] < commandEnd)
            f.TicksMissed +=
                std::max<std::int64_t>(0, std::llround(MsBetween(ticks[i - 1], ticks[i]) / 100.0) - 1);
    for (std::size_t i = 1; i < delivered.size(); ++i)
        if (delivered[i] > commandStart && delivered[i - 1] < commandEnd)
            f.MaxReportGapMs = std::max(f.MaxReportGapMs, MsBetween(delivered[i - 1], delivered[i]));
    for (std::size_t i = 1; i < ticks.size(); ++i)
        if (ticks[i] > commandStart && ticks[i - 1] < commandEnd)
            f.MaxTickMs = std::max(f.MaxTickMs, MsBetween(ticks[i - 1], ticks[i]));
    Multi_CloseConnection(streamId);
    Multi_CloseConnection(moduleId);
    Multi_Finalize();
    factory = kept;
    if (!moduleOpen || !streamOpen) f.CommandMs = -1;
    return f;
}

void BM_ModuleCommandBesideAStream(benchmark::State& state) {
    for (auto _ : state) {
        const TFigures f = RunOnce(static_cast<int>(state.range(0)));
        if (f.CommandMs < 0) {
            state.SkipWithError("a source did not open");
            return;
        }
        state.counters["command_ms"] = f.CommandMs;
        state.counters["reports_during"] = static_cast<double>(f.Reports);
        state.counters["report_errors"] = static_cast<double>(f.ErrorRecords);
        state.counters["ring_overflows"] = f.Overflows;
        state.counters["ring_high_bytes"] = f.RingHighBytes;
        state.counters["max_report_gap_ms"] = f.MaxReportGapMs;
        state.counters["ticks_due"] = static_cast<double>(f.TicksDue);
        state.counters["ticks_missed"] = static_cast<double>(f.TicksMissed);
        state.counters["max_tick_gap_ms"] = f.MaxTickMs;
    }
}
BENCHMARK(BM_ModuleCommandBesideAStream)
    ->Arg(3000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
