// Composing and writing the data lines of one log of four counters with 24
// channels each and types 0, 1 and 2: ten such logs of a 1 ms session need
// 10,000 lines per second.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "logging/QTR_LogFormat.h"

namespace {

std::string Fields(const char* value, std::size_t width, int channels) {
    std::string one(width - std::char_traits<char>::length(value), ' ');
    one += value;
    std::string text;
    for (int c = 0; c < channels; ++c)
        text += one;
    return text;
}

void BM_LogLine(benchmark::State& state) {
    TLogContribution contribution;
    contribution.LogTypes = 1u << 0 | 1u << 1 | 1u << 2;
    for (int c = 1; c <= CLogGroupChannels; ++c) {
        contribution.Channels.push_back("ch" + std::to_string(c));
        contribution.Enabled[0][static_cast<std::size_t>(c - 1)] = true;
    }
    std::string sample[10];
    sample[0] = "1" + Fields("12345,1234567890", 26, CLogGroupChannels);
    sample[1] = Fields("10000000,12500000000", 22, CLogGroupChannels);
    sample[2] = Fields("-0,0000001234", 26, CLogGroupChannels);
    sample[9] = "231213 214357,123";
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "qtr_bench_logline.txt";
    std::FILE* out = std::fopen(file.c_str(), "wb");
    std::string line;
    for (auto _ : state) {
        line = sample[9];
        for (int i = 0; i < 4; ++i)
            AppendLogFields(line, contribution, false, sample, "");
        line += "\r\n";
        std::fwrite(line.data(), 1, line.size(), out);
    }
    std::fclose(out);
    std::filesystem::remove(file);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_LogLine);

} // namespace
