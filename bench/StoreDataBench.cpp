// Reading an hour's archive of the measuring-data store: counting its records
// and reading the first of them must not hold the file in memory. An archive
// at 1 ms and 24 channels reaches some 0.6 GB; 100 MB stands in for it here.
// Goal: the resident memory rises less than 16 MB above the start.

#include "service/StoreData.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint64_t CArchiveBytes = 100ull << 20;
constexpr std::uint64_t CMegaByte = 1ull << 20;
// Sixty minute records, as an hour's archive holds them.
constexpr int CRecords = 60;

std::string Le(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

// Written record by record in small pieces, so the writer does not hold it either.
std::string WriteArchive() {
    const std::string name =
        (std::filesystem::temp_directory_path() / ("qtr_store_bench_" + std::to_string(::getpid()) + ".dat"))
            .string();
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    const std::uint64_t length = CArchiveBytes / CRecords - CStoreRecordHeaderSize;
    const std::string chunk(64 * 1024, '\x5A');
    for (int r = 0; r < CRecords; ++r) {
        out << Le(0, 8) << Le(0, 8) << Le(length, 4);
        for (std::uint64_t left = length; left > 0;) {
            const std::uint64_t n = std::min<std::uint64_t>(left, chunk.size());
            out.write(chunk.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
    }
    return name;
}

// A line of /proc/self/status in kB.
std::uint64_t StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::stoull(line.substr(prefix.size()));
    return 0;
}

// Starts the peak of the resident memory again at the present value.
bool ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear);
}

void BM_ReadArchiveRecords(benchmark::State& state) {
    const std::string name = WriteArchive();
    TStoreDataLoader loader(-1);
    std::uint64_t worstRiseKb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The archive's pages of the write are the page cache's, not ours.
        const bool reset = ResetPeak();
        const std::uint64_t start = StatusKb("VmRSS");
        state.ResumeTiming();
        int count = 0;
        std::vector<TStoreDataRecord> first(1);
        const bool read = loader.CountRecords(name, count) && loader.ReadRecords(name, first, 0);
        benchmark::DoNotOptimize(first[0].Data.data());
        state.PauseTiming();
        if (!reset || !read || count != CRecords) state.SkipWithError("archive not read");
        const std::uint64_t rise = StatusKb("VmHWM") - start;
        if (rise > worstRiseKb) worstRiseKb = rise;
        first.clear();
        state.ResumeTiming();
    }
    std::filesystem::remove(name);
    state.counters["PeakRiseMB"] = static_cast<double>(worstRiseKb) / 1024.0;
    if (worstRiseKb * 1024 >= 16 * CMegaByte) state.SkipWithError("resident memory rose by 16 MB or more");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * CArchiveBytes));
}
BENCHMARK(BM_ReadArchiveRecords)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
