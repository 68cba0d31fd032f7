// Serving report lines to other instances: handing one line to four clients
// must cost the report thread below 1 us, and every client must get every line.

#include "service/OVN_TcpServer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/QTR_Socket.h"

namespace {

// A client's data port whose thread counts the lines that arrive.
class TCountingClient {
public:
    TCountingClient() { FListener.Listen(0, "127.0.0.1"); }
    ~TCountingClient() {
        if (FConnection) FConnection->Shutdown();
        if (FThread.joinable()) FThread.join();
    }
    bool Register(std::uint16_t serverPort) {
        TSocketResult r;
        auto request = TTcpConnection::Connect("127.0.0.1", serverPort, 5000, r);
        if (!request) return false;
        request->WriteAll("CONNECT 127.0.0.1:" + std::to_string(FListener.Port()) + "\r\n");
        std::string answer;
        if (!request->ReadLine(answer, 5000).Ok() || answer != "OK") return false;
        FConnection = FListener.Accept(5000, r);
        if (!FConnection) return false;
        FThread = std::thread([this] {
            std::string data;
            while (FConnection->ReadAvailable(data, 100, 1 << 16).Status != TSocketStatus::Closed)
                for (const char c : data)
                    if (c == '\n') ++Lines;
        });
        return true;
    }
    std::atomic<long> Lines{0};

private:
    TTcpListener FListener;
    std::unique_ptr<TTcpConnection> FConnection;
    std::thread FThread;
};

void BM_DataServerFanOut(benchmark::State& state) {
    const std::filesystem::path store =
        std::filesystem::temp_directory_path() / ("qtr_bench_store_" + std::to_string(::getpid()));
    TDataServerOptions options;
    options.DataPath = store.string();
    long delivered = 0;
    long handed = 0;
    {
        TOVN_TcpServer server(-1, options);
        if (!server.StartServer(0)) {
            state.SkipWithError("server did not start");
            return;
        }
        std::vector<std::unique_ptr<TCountingClient>> clients;
        for (int i = 0; i < 4; ++i) {
            clients.push_back(std::make_unique<TCountingClient>());
            if (!clients.back()->Register(server.GetPort())) {
                state.SkipWithError("client not registered");
                return;
            }
        }
        // A counter's report line with twelve phase values.
        std::string line = "4000";
        for (int i = 0; i < 12; ++i)
            line += "; 0.12345678901";
        // In bursts, each taken by the clients before the next: the report thread's
        // cost is timed, not how far a flood may run ahead of the writers.
        constexpr long CBurst = 10000;
        long burst = 0;
        long sent = 0;
        for (auto _ : state) {
            server.TakeDllData(line);
            ++sent;
            if (++burst < CBurst) continue;
            burst = 0;
            state.PauseTiming();
            const long want = sent + 1;
            for (int wait = 0; wait < 3000; ++wait) {
                long least = want;
                for (const auto& c : clients)
                    least = std::min<long>(least, c->Lines);
                if (least >= want) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            state.ResumeTiming();
        }
        handed = sent + 1; // and the authentication line
        for (int wait = 0; wait < 3000; ++wait) {
            delivered = handed;
            for (const auto& c : clients)
                delivered = std::min<long>(delivered, c->Lines);
            if (delivered == handed) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        state.counters["clients"] = static_cast<double>(server.ClientCount());
    }
    std::filesystem::remove_all(store);
    state.counters["delivered"] = static_cast<double>(delivered) / static_cast<double>(handed);
    if (delivered != handed) state.SkipWithError("a client lost lines");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DataServerFanOut)->UseRealTime();

} // namespace
