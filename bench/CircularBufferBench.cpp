// Throughput of the receive ring: the whole receive path must carry well over
// 100 x 1.2 MB/s on one core, and the ring is only its first step.

#include "core/CircularBuffer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

constexpr std::uint32_t ReceiveRingSize = 1 << 20;

// A transport block goes in, the report side peeks and confirms it frame by frame,
// peeking each frame's head first as a framer does.
void BM_WritePeekConfirm(benchmark::State& state) {
    const auto block = static_cast<std::int32_t>(state.range(0));
    const auto frame = static_cast<std::int32_t>(state.range(1));
    TOVN_Event event;
    TCircularBuffer ring(-1, &event, ReceiveRingSize, true);
    ring.SetResetEventWhenEmpty(false);
    const std::string data(static_cast<std::size_t>(block), '\x5A');
    std::string head, body;
    for (auto _ : state) {
        ring.WriteAnsiString(data, 1, block);
        for (std::int32_t left = block; left >= frame; left -= frame) {
            ring.PeekAnsiString(head, 2);
            ring.PeekAnsiString(body, frame);
            ring.Confirm(static_cast<std::uint32_t>(frame));
        }
        ring.Confirm(ring.GetAmount());
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * block);
}
BENCHMARK(BM_WritePeekConfirm)->Args({64, 32})->Args({512, 40})->Args({4096, 200})->Args({16384, 1024});

// A transport thread and the report thread on one ring, as in operation.
void BM_TwoThreads(benchmark::State& state) {
    constexpr std::int32_t Block = 512;
    constexpr std::int32_t Frame = 40;
    constexpr std::int64_t BytesPerIteration = 8 << 20;
    const std::string data(Block, '\x33');
    for (auto _ : state) {
        TOVN_Event event;
        TCircularBuffer ring(-1, &event, ReceiveRingSize, true);
        ring.SetResetEventWhenEmpty(false);
        std::atomic<bool> done{false};
        std::thread writer([&] {
            for (std::int64_t sent = 0; sent < BytesPerIteration;)
                if (ring.WriteAnsiString(data, 1, Block))
                    sent += Block;
                else
                    std::this_thread::yield();
            done = true;
        });
        std::string frame;
        std::int64_t received = 0;
        while (received < BytesPerIteration) {
            ring.PeekAnsiString(frame, Frame);
            if (frame.empty()) {
                const std::uint32_t rest = ring.GetAmount();
                if (done && rest > 0 && rest < static_cast<std::uint32_t>(Frame)) {
                    ring.Confirm(rest);
                    received += rest;
                } else {
                    event.WaitFor(1);
                }
                continue;
            }
            ring.Confirm(Frame);
            received += Frame;
        }
        writer.join();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BytesPerIteration);
}
BENCHMARK(BM_TwoThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
