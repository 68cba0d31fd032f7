// Another instance's report lines as a source: lines from a data server over
// loopback into a TCP device's receive ring, drained as the report thread does.
// The receiving side must carry at least 120 MB/s of line bytes, 100 times the
// fastest device stream.

#include "service/OVN_TcpDevice.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "core/CircularBuffer.h"
#include "service/OVN_TcpServer.h"

namespace {

// Reads what the ring holds until want bytes came; false when they do not come within a second.
bool DrainRing(TOVN_TcpDevice& device, std::size_t want) {
    std::string bytes;
    std::size_t got = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (got < want) {
        const std::uint32_t n = device.ReceiveBuffer->GetAmount();
        if (n == 0) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::yield();
            continue;
        }
        device.ReceiveBuffer->ReadAnsiString(bytes, static_cast<std::int32_t>(n));
        got += bytes.size();
    }
    return true;
}

void BM_ReceiverIngest(benchmark::State& state) {
    const std::filesystem::path store =
        std::filesystem::temp_directory_path() / ("qtr_bench_receiver_" + std::to_string(::getpid()));
    TDataServerOptions options;
    options.DataPath = store.string();
    {
        TOVN_TcpServer server(-1, options);
        if (!server.StartServer(0)) {
            state.SkipWithError("server did not start");
            return;
        }
        TOVN_TcpDevice device(-1, 0, nullptr, false, "127.0.0.1", server.GetPort());
        std::string error;
        if (!device.OpenPort(error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        // A counter's report line with 24 phase values.
        std::string line = "4000";
        for (int i = 0; i < 24; ++i)
            line += "; 0.12345678901";
        const std::string frame = "\x01" + std::to_string(line.size()) + "\x02" + line;
        server.TakeDllData(line);
        if (!DrainRing(device, frame.size())) {
            state.SkipWithError("no data connection");
            return;
        }
        constexpr int CBatch = 2000;
        for (auto _ : state) {
            for (int i = 0; i < CBatch; ++i)
                server.TakeDllData(line);
            if (!DrainRing(device, CBatch * frame.size())) {
                state.SkipWithError("lines lost");
                break;
            }
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * CBatch *
                                static_cast<std::int64_t>(line.size()));
        device.ClosePort();
    }
    std::filesystem::remove_all(store);
}
BENCHMARK(BM_ReceiverIngest)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
