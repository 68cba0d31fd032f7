// Phase texts are built and read for every channel of every report; framing runs
// for every status report a transport injects.
#include <benchmark/benchmark.h>

#include "core/OVN_PhaseValue.h"
#include "core/OVN_Utils.h"

static void BM_PhaseToText(benchmark::State& state) {
    const TFormatSettings& fs = DefaultFormatSettings();
    std::int64_t periods = 123456789;
    for (auto _ : state) {
        benchmark::DoNotOptimize(PhaseToText(periods++, 0.123456789012, 9, fs));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PhaseToText);

static void BM_StrToPhase(benchmark::State& state) {
    const std::string text = PhaseToText(123456789, -0.123456789012, 9, DefaultFormatSettings());
    int decimals = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(StrToPhase(text, decimals));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StrToPhase);

static void BM_BuildInternalFrame(benchmark::State& state) {
    std::string payload = {'\x70', '\x30'};
    for (int i = 0; i < 16; ++i)
        payload += static_cast<char>(0xB8 + i); // half of them escaped
    for (auto _ : state) {
        benchmark::DoNotOptimize(BuildInternalFrame(payload));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
}
BENCHMARK(BM_BuildInternalFrame);
