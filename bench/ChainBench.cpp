// Bytes per second of the measuring road from received USB bytes to the Allan
// deviation: a recorded ColdFire report stream (24 channels of packed phases at
// 1 ms) sits in the device's receive ring; the USB read handler of the report
// device frames one report per call, the report conversions turn it into a text
// data line, and the phase-counter data manager evaluates the line and feeds its
// three Allan engines. One core; the goal is 120 MB/s, a hundred counters at
// 1.2 MB/s each.
//
// The simulator device and the source item stand outside this chain: the
// recording replaces the one, a bare conversion state with a do-nothing host
// the other.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "core/CircularBuffer.h"
#include "data/PHM_DataManagement.h"
#include "devices/OVN_BaseDevice.h"
#include "devices/OVN_Report.h"
#include "protocol/OVN_ReportProcessors.h"
#include "protocol/OVN_SourceState.h"
#include "sessions/QTR_CounterSession.h"

namespace {

constexpr int Channels = 24;
// Mode "Phase" at 1 ms.
constexpr std::uint16_t HeaderPhase1ms = 0x0000;
// Packed phases with exponent 8: 2^-27 periods resolution, wrapping at 2^25.
constexpr int Exponent = 8;
constexpr double PhaseWrap = 33554432.0;
constexpr std::size_t RecordedReports = 65536;

// The device side of a USB counter: only the receive ring is used.
class TRecordedUsbDevice : public TOVN_BaseDevice {
public:
    TRecordedUsbDevice() : TOVN_BaseDevice(-1, 0, nullptr, false, OVN_HID) {}
    void CheckDeviceClosed() override {}
    void ClosePort() override {}
    bool OpenPort(std::string& errorText) override {
        errorText.clear();
        return true;
    }
    bool DeviceWrite(const std::string&) override { return true; }
};

class TQuietHost : public TReportConversionHost {};

// A counter session whose evaluation the chain calls directly, as GetReport does.
class TBenchSession : public TOVNSessionItem {
public:
    TBenchSession() : TOVNSessionItem(-1, 0, nullptr, nullptr) {
        // A device that has told its start state is not asked again per report.
        SetDeviceStartState(1);
    }
    using TOVNSessionItem::ReportAuswerten;
};

std::string UsbFrame(const std::string& payload) {
    const auto length = static_cast<std::uint8_t>(payload.size() + 2);
    std::uint8_t sum = length;
    for (const char c : payload)
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    std::string body;
    int escapes = 0;
    for (const char c : payload + static_cast<char>(static_cast<std::uint8_t>(0x100 - sum))) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b >= 0xBC && b <= 0xBF) {
            body.push_back(static_cast<char>(0xBC));
            body.push_back(static_cast<char>(b + 4));
            ++escapes;
        } else {
            body.push_back(c);
        }
    }
    return std::string(1, static_cast<char>(escapes)) + static_cast<char>(length) + body + '\xBF';
}

void AppendPacked(std::string& payload, double phase) {
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(phase, 35 - Exponent));
    payload.push_back(static_cast<char>(Exponent << 4 | static_cast<int>(mantissa >> 48 & 15)));
    for (int shift = 40; shift >= 0; shift -= 8)
        payload.push_back(static_cast<char>(mantissa >> shift & 0xFF));
}

// Counters near 10 MHz with a little white phase noise, as a device sends them.
std::string RecordStream() {
    std::mt19937_64 gen(11);
    std::normal_distribution<double> noise(0.0, 1e-4);
    std::string stream;
    for (std::size_t r = 0; r < RecordedReports; ++r) {
        std::string payload;
        payload.push_back(static_cast<char>(HeaderPhase1ms >> 8));
        payload.push_back(static_cast<char>(HeaderPhase1ms & 0xFF));
        for (int c = 0; c < Channels; ++c) {
            const double advance = 10000.0 + 0.001 * c;
            const double phase =
                std::fmod(1000.0 * (c + 1) + advance * static_cast<double>(r + 1), PhaseWrap);
            AppendPacked(payload, std::fmod(phase + 0.5 + noise(gen), PhaseWrap));
        }
        stream += UsbFrame(payload);
    }
    return stream;
}

// Recorded once for every run of the benchmark: its making is no part of the road.
const std::string& Recording() {
    static const std::string recording = RecordStream();
    return recording;
}

// Argument 1 runs the whole chain; 0 stops at the text line, which shows what
// the data manager and its Allan engines take of the whole; 2 hands the line to
// a counter session's evaluation, which shows what the session adds. 1 and 2
// hand the line's phases beside it, as the program does.
void BM_ChainUsbToAllan(benchmark::State& state) {
    const bool evaluate = state.range(0) != 0;
    const bool session = state.range(0) == 2;
    // Only the session run pays for building a session.
    std::unique_ptr<TBenchSession> counter = session ? std::make_unique<TBenchSession>() : nullptr;
    const std::string& recording = Recording();
    TRecordedUsbDevice device;
    TOVN_ReportDevice reportDevice(&device);
    TQuietHost host;
    TReportConversionState source;
    source.Name = "TSourceItem[0]";
    source.Host = &host;
    TPHM_DataManagement dm(-1, 0, false);
    TCircularBuffer& ring = *device.ReceiveBuffer;

    std::size_t next = 0; // of the recording, what the "transport" writes next
    const auto refill = [&] {
        while (true) {
            const std::uint32_t room = ring.GetFreeSpace();
            if (room < 4096) return;
            const std::size_t chunk = std::min<std::size_t>(room - 1, recording.size() - next);
            ring.WriteAnsiString(recording, static_cast<std::int32_t>(next + 1),
                                 static_cast<std::int32_t>(chunk));
            next = (next + chunk) % recording.size();
        }
    };

    std::int64_t bytes = 0;
    std::int64_t deviceMs = 0;
    std::int64_t lines = 0;
    std::string report;
    // The phases beside the line, handed on as the source item hands them to
    // the session that reads the report.
    TLinePhases phases;
    for (auto _ : state) {
        if (ring.GetAmount() < 1024) refill();
        const std::uint32_t before = ring.GetAmount();
        do {
            reportDevice.GetReport(report);
        } while (report.empty());
        bytes += before - ring.GetAmount();
        const std::string line = ProcessBinReport(source, report);
        if (session) {
            phases.Assign(source.LinePhases);
            counter->FDeviceMs = ++deviceMs;
            counter->ReportAuswerten(line, &phases);
        } else if (evaluate) {
            phases.Assign(source.LinePhases);
            lines += dm.ExtractData(line, ++deviceMs, &phases) ? 1 : 0;
        } else {
            benchmark::DoNotOptimize(line.data());
        }
    }
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    if (session) lines = counter->PHM_DM->GetSampleCount(-1, hsNone);
    state.counters["samples"] = static_cast<double>(lines);
    state.counters["bytes/report"] =
        benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
    TPHM_DataManagement& evaluated = session ? *counter->PHM_DM : dm;
    state.SetLabel("goal 120 MB/s; last tau " + std::to_string(evaluated.GetAllanTauCount(1)));
}
BENCHMARK(BM_ChainUsbToAllan)->ArgName("evaluate")->Arg(1)->Arg(0)->Arg(2)->MinTime(2.0);
// The same road over a fixed number of reports, so that instruction counts
// (valgrind --tool=callgrind) of two builds cover the same work.
BENCHMARK(BM_ChainUsbToAllan)->Name("BM_ChainUsbToAllanCounted")->ArgName("evaluate")->Arg(1)->Arg(0)->Arg(2)->Iterations(20000);

} // namespace
