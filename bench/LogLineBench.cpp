// Data lines of one log of four counters with 24 channels each and types 0, 1
// and 2, composed and written by the multi-sampler from the samples in its
// rings: ten such logs of a 1 ms session need 10,000 lines per second.
//
// Each iteration hands one sample of each counter to the sampler, the main
// counter last, which makes it compose the line (sync column and 3 x 24 fields
// per counter, the time-stamp check of four devices) and write it.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "logging/QTR_MultiSampler.h"
#include "sessions/QTR_CounterSession.h"

namespace {

constexpr int CCounters = 4;
constexpr int CChannels = 24;

std::string Fields(const char* value, std::size_t width) {
    std::string one(width - std::char_traits<char>::length(value), ' ');
    one += value;
    std::string text;
    for (int c = 0; c < CChannels; ++c)
        text += one;
    return text;
}

void BM_LogLine(benchmark::State& state) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "qtr_bench_logline";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    {
        TQTR_MultiSampler sampler(-1, nullptr);
        sampler.Options.TimeFormat = "YYMMDD HHNNSS,ZZZ";
        sampler.Options.FormatSettings.DecimalSeparator = ',';

        std::vector<std::unique_ptr<TOVNSessionItem>> counters;
        std::vector<TSessionItem*> sessions;
        for (int i = 0; i < CCounters; ++i) {
            counters.push_back(std::make_unique<TOVNSessionItem>(-1, i, nullptr, nullptr));
            counters.back()->PHM_DM->BaseSetChannelCount(CChannels);
            // Not connected: the serial number is the one set here.
            counters.back()->SetOpenParams("none", 0, 0, "Counter");
            counters.back()->SerialNumber = 0x1000 + i;
            sessions.push_back(counters.back().get());
        }
        sampler.BaseUpdateSessionList(sessions);

        TLogChannelGroups all{};
        all[0].fill(true);
        auto log = std::make_unique<TLogDefinition>((folder / "Bench.txt").string());
        for (int i = 0; i < CCounters; ++i)
            log->AddSimple(std::make_unique<TSimpleLogDefinition>(i, 0x7u, false, sscStandard, all));
        log->DifferentDevices = true;
        log->AddHeader = true;
        log->Enabled = true;
        const std::int32_t d = sampler.BaseAddDefinition(std::move(log));
        for (int i = 0; i < CCounters; ++i)
            sampler.BaseAddTimeStamp(i, false, 100);

        TMultiSamplerStrings sample;
        sample[0] = "1" + Fields("12345,1234567890", 26);
        sample[1] = Fields("10000000,12500000000", 22);
        sample[2] = Fields("-0,0000001234", 26);
        sample[9] = "231213 214357,123";
        for (auto _ : state) {
            for (int i = CCounters - 1; i >= 0; --i)
                sampler.BaseAddStrings(i, false, sample);
        }
        if (!sampler.GetDefinition(d)->IsOpen()) state.SkipWithError("no line was written");
    }
    std::uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        bytes += entry.file_size();
    std::filesystem::remove_all(folder);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_LogLine);
// The same over a fixed number of lines, so that instruction counts
// (valgrind --tool=callgrind) of two builds cover the same work.
BENCHMARK(BM_LogLine)->Name("BM_LogLineCounted")->Iterations(20000);

} // namespace
