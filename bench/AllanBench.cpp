// Samples per second of one on-line Allan deviation engine fed 24 channels,
// for each of its three kinds. The report thread feeds three engines per
// completed sample at intervals down to 1 ms, all under the data manager's lock.

#include "data/App_VirtAllanData.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr std::int32_t Channels = 24;
constexpr std::size_t Prepared = 4096;

// Fixed noisy samples on an offset, so no value is 0 and every tau gets values.
std::vector<TDoubleArray> MakeSamples(std::uint8_t kind) {
    std::mt19937_64 gen(1);
    std::normal_distribution<double> noise;
    std::vector<TDoubleArray> samples(Prepared, TDoubleArray(Channels));
    TDoubleArray phase(Channels, 1000.0);
    for (auto& sample : samples)
        for (std::int32_t c = 0; c < Channels; ++c) {
            if (kind == TVirtAllanData::KindFrequency) {
                sample[static_cast<std::size_t>(c)] = 1e-9 + 1e-11 * noise(gen);
            } else {
                phase[static_cast<std::size_t>(c)] += 100.0 + noise(gen);
                sample[static_cast<std::size_t>(c)] = phase[static_cast<std::size_t>(c)];
            }
        }
    return samples;
}

// Measured after a warm-up of state.range(1) samples, so that the minimum,
// maximum and persistence work covers the taus a long run has.
void BM_AllanAddData(benchmark::State& state) {
    const auto kind = static_cast<std::uint8_t>(state.range(0));
    const auto warmUp = state.range(1);
    const std::vector<TDoubleArray> samples = MakeSamples(kind);
    TVirtAllanData engine(-1, 18, kind);
    engine.SetChannelCount(Channels);
    engine.FIntervalMs = 1;
    for (std::int64_t i = 0; i < warmUp; ++i)
        engine.AddData(samples[static_cast<std::size_t>(i) % Prepared]);
    std::size_t next = 0;
    for (auto _ : state) {
        engine.AddData(samples[next]);
        next = (next + 1) % Prepared;
    }
    benchmark::DoNotOptimize(engine.GetADEV(0, 0));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetLabel("kind " + std::to_string(kind) + ", last tau " + std::to_string(engine.GetLastTau()));
}
BENCHMARK(BM_AllanAddData)
    ->ArgNames({"kind", "warmup"})
    ->Args({0, 0})
    ->Args({0, 300000})
    ->Args({1, 0})
    ->Args({1, 300000})
    ->Args({2, 300000});

} // namespace
