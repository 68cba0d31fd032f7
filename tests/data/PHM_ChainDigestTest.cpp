// The measuring road from received USB bytes to the Allan deviation must give
// the same numbers after every change made for speed: a fixed counter stream
// (phase wraps, lost reports, channel-count and interval changes, a corrected
// channel, virtual channels, log columns, frequency and phase-difference lines)
// goes through framing, text conversion and the phase-counter data manager,
// and digests of everything it produces are compared with recorded ones.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "PHM_DataFixture.h"
#include "PHM_Probe.h"
#include "core/OVN_RSXSettings.h"
#include "devices/OVN_Report.h"
#include "fakes/FakeDevice.h"
#include "fakes/UsbFrameBuilder.h"
#include "protocol/OVN_ReportProcessors.h"
#include "protocol/OVN_SourceState.h"

namespace {

using namespace phmtest;

// FNV-1a over bytes; doubles by their bit patterns, so that any change in the
// last place shows.
class TDigest {
public:
    void Bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i) {
            FValue ^= p[i];
            FValue *= 1099511628211ULL;
        }
    }
    void Text(const std::string& s) {
        Bytes(s.data(), s.size());
        Bytes("\n", 1);
    }
    void Double(double v) { Bytes(&v, sizeof v); }
    void Int(std::int64_t v) { Bytes(&v, sizeof v); }
    void Phase(const TOVN_PhaseValue& p) {
        Int(p.Periods);
        Double(p.Fraction);
    }
    std::uint64_t Value() const { return FValue; }

private:
    std::uint64_t FValue = 14695981039346656037ULL;
};

constexpr int Exponent = 8;
constexpr double PhaseWrap = 33554432.0; // 2^25 periods, the packed form's range

void AppendPacked(std::string& payload, double phase) {
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(phase, 35 - Exponent));
    payload.push_back(static_cast<char>(Exponent << 4 | static_cast<int>(mantissa >> 48 & 15)));
    for (int shift = 40; shift >= 0; shift -= 8)
        payload.push_back(static_cast<char>(mantissa >> shift & 0xFF));
}

// Counters from 5 to 120 MHz with white phase noise: the fast ones wrap the
// packed phase every few hundred reports.
struct TCounterModel {
    std::mt19937_64 Gen{7};
    std::normal_distribution<double> Noise{0.0, 2e-4};
    std::vector<double> Phase = std::vector<double>(24, 0.0);

    TCounterModel() {
        for (std::size_t c = 0; c < Phase.size(); ++c)
            Phase[c] = 1000.0 * static_cast<double>(c + 1) + 0.25;
    }
    double HzOf(std::size_t c) const {
        return 5e6 + 5e6 * static_cast<double>(c) + 0.37 * static_cast<double>(c);
    }
    // The next report after intervalMs, with the given channels.
    std::string Report(std::uint16_t header, int channels, int intervalMs) {
        std::string payload;
        payload.push_back(static_cast<char>(header >> 8));
        payload.push_back(static_cast<char>(header & 0xFF));
        for (std::size_t c = 0; c < Phase.size(); ++c) {
            Phase[c] = std::fmod(Phase[c] + HzOf(c) * intervalMs / 1000.0, PhaseWrap);
            if (static_cast<int>(c) < channels)
                AppendPacked(payload, std::fmod(Phase[c] + 0.5 + Noise(Gen), PhaseWrap));
        }
        return UsbFrame(payload);
    }
};

struct TChainDigests {
    std::uint64_t Lines = 0;
    std::uint64_t Values = 0;
    std::uint64_t Allan = 0;
    std::uint64_t Columns = 0;
    int Samples = 0;
    int LastTau = -1;
};

void DigestAllan(TPHM_DataManagement& dm, TDigest& d) {
    for (std::int32_t q = 0; q < 3; ++q) {
        d.Int(dm.GetAllanTauCount(q));
        TInt64Array counts;
        dm.GetAllanTauCounts(counts, q);
        for (const std::int64_t n : counts)
            d.Int(n);
        for (std::int32_t c = 1; c <= 24; ++c) {
            TDoubleArray values;
            dm.GetAllanValues(values, q, c);
            for (const double v : values)
                d.Double(v);
            TPersistArray persist;
            dm.GetAllanPersist(persist, q, c);
            for (const auto& e : persist) {
                d.Double(e->Min);
                d.Double(e->Max);
            }
            const TIntMinMax scale = dm.GetAllanScaleMinMax(q, c);
            d.Int(scale.Min);
            d.Int(scale.Max);
        }
    }
}

// What the data manager handed the log columns.
void DigestColumns(const TRecordingSampler& sampler, TDigest& d) {
    for (const TSamplerCall& call : sampler.Calls) {
        d.Text(call.kind);
        for (const std::string& s : call.strings)
            d.Text(s);
        d.Text(call.text);
    }
}

void DigestSample(TPHM_DataManagement& dm, TDigest& d) {
    const std::int32_t pos = NewestPos(dm);
    d.Int(dm.GetDeviceMsAt(pos));
    for (std::int32_t c = 1; c <= 24; ++c) {
        const TPHMChannelValues v = dm.GetChannelValues(c);
        d.Phase(v.Phase);
        d.Phase(v.PhaseDiff);
        d.Phase(v.PhasePrev);
        d.Phase(v.PhaseRes);
        d.Double(v.Frequency);
        d.Double(v.FrequencyRelative);
        d.Double(v.FrequGltt);
        d.Double(v.NomFrequ);
        d.Double(v.PhaseResNs);
        d.Int(v.Decimals);
        const TPHMRingValues r = dm.GetRingValues(c, pos);
        d.Phase(r.Phase);
        d.Double(r.PhaseDiff);
        d.Double(r.PhasePrev);
        d.Double(r.Frequency);
        d.Double(r.PhaseResPs);
        d.Double(r.VirtFrequency);
        d.Double(r.VirtPhaseResPs);
    }
    for (std::int32_t v = 1; v <= 2; ++v) {
        const TPHMVirtualValues w = dm.GetVirtualValues(v);
        d.Phase(w.Phase);
        d.Phase(w.PhaseDiff);
        d.Phase(w.PhasePrev);
        d.Double(w.Frequency);
        d.Double(w.FrequencyRelative);
        d.Double(w.PhaseResNs);
    }
}

struct TChainDigestTest : TPHMFixture {
    TChainDigests Run() {
        TChainDigests out;
        TDigest lines, values, allan, columns;
        TFakeDevice device;
        TOVN_ReportDevice reportDevice(&device);
        TReportConversionHost host;
        TReportConversionState source;
        source.Name = "TSourceItem[0]";
        source.Host = &host;
        TCounterModel model;

        TVirtualFactors row{};
        row[0] = 1.0;
        row[1] = -1.0;
        dm->SetVirtualFactors(1, row);
        row = {};
        row[2] = 0.5;
        row[3] = 0.5;
        row[20] = 2.0; // missing while only 8 channels report
        dm->SetVirtualFactors(2, row);
        dm->SetAddLogStrings(true);

        std::int64_t deviceMs = 0;
        const auto evaluate = [&](const std::string& line) {
            lines.Text(line);
            const bool completed = dm->ExtractData(line, deviceMs);
            values.Int(completed ? 1 : 0);
            if (completed) DigestSample(*dm, values);
            out.Samples = dm->GetSampleCount(-1, hsNone);
        };
        // reports: count; skip: every skip-th one is lost on the way.
        const auto stream = [&](std::uint16_t header, int intervalMs, int channels, int reports, int skip) {
            for (int r = 1; r <= reports; ++r) {
                const std::string frame = model.Report(header, channels, intervalMs);
                deviceMs += intervalMs;
                if (skip > 0 && r % skip == 0) continue;
                ASSERT_TRUE(device.Feed(frame));
                std::string report;
                reportDevice.GetReport(report);
                ASSERT_FALSE(report.empty());
                evaluate(ProcessBinReport(source, report));
                if (r % 250 == 0) DigestAllan(*dm, allan);
            }
        };

        stream(0x0000, 1, 24, 1500, 0); // phase, 1 ms
        // Every wrap of the packed phase was carried into the periods.
        for (std::int32_t c = 1; c <= 24; ++c)
            EXPECT_NEAR(dm->GetChannelValues(c).Frequency, model.HzOf(static_cast<std::size_t>(c - 1)), 2.0)
                << c;
        stream(0x0000, 1, 24, 400, 97); // with lost reports
        stream(0x0000, 1, 8, 300, 0);   // fewer channels
        stream(0x0000, 1, 24, 300, 0);  // all again
        stream(0x0300, 10, 24, 600, 0); // 10 ms
        out.LastTau = dm->GetAllanTauCount(1);

        // A corrected channel: its factor and nominal frequency reset the manager.
        TRSXSettings rsx;
        rsx.Channels[4].Active = true;
        rsx.Channels[4].Factor = 1.0000001L;
        rsx.Channels[4].NominalFrequency = model.HzOf(4);
        EXPECT_TRUE(dm->AddRSXData(rsx));
        stream(0x0300, 10, 24, 600, 0);

        // Frequency and phase-difference lines as text devices send them.
        for (int r = 0; r < 200; ++r) {
            std::vector<double> kHz;
            for (std::size_t c = 0; c < 12; ++c)
                kHz.push_back(model.HzOf(c) / 1000.0 + 1e-6 * ((r * 7 + static_cast<int>(c)) % 13));
            deviceMs += 10;
            evaluate(FrequencyLine(0x2300, kHz));
        }
        for (int r = 0; r < 200; ++r) {
            std::vector<TOVN_PhaseValue> diffs;
            for (std::int64_t c = 0; c < 12; ++c)
                diffs.push_back(Ph(c * 3 - 10, 0.001 * static_cast<double>((r + c) % 17) - 0.008));
            deviceMs += 10;
            evaluate(PhaseLine(0x4300, diffs));
        }
        DigestAllan(*dm, allan);

        DigestColumns(sampler, columns);
        out.Lines = lines.Value();
        out.Values = values.Value();
        out.Allan = allan.Value();
        out.Columns = columns.Value();
        return out;
    }
};

TEST_F(TChainDigestTest, StreamGivesTheRecordedValues) {
    const TChainDigests d = Run();
    EXPECT_TRUE(Errors.empty()) << Errors.front();
    // The stream reaches the long taus and writes log columns at all.
    EXPECT_GE(d.LastTau, 4);
    EXPECT_GT(sampler.Count("std"), 3000);
    EXPECT_GT(sampler.Count("virt"), 3000);
    EXPECT_EQ(d.Samples, 200); // since the last change of mode

    EXPECT_EQ(d.Lines, 0xfb05af7aaba20a5aULL) << std::hex << d.Lines;
    EXPECT_EQ(d.Values, 0x744e844aac2de790ULL) << std::hex << d.Values;
    EXPECT_EQ(d.Allan, 0xe718c626707bf849ULL) << std::hex << d.Allan;
    EXPECT_EQ(d.Columns, 0xc66d2f21963239acULL) << std::hex << d.Columns;
}

TEST_F(TChainDigestTest, RunsAlikeTwice) {
    const TChainDigests first = Run();
    dm = std::make_unique<TPHM_DataManagement>(logs.Id(), 1, false);
    sampler.Calls.clear();
    const TChainDigests second = Run();
    EXPECT_EQ(first.Values, second.Values);
    EXPECT_EQ(first.Allan, second.Allan);
    EXPECT_EQ(first.Columns, second.Columns);
}

} // namespace

namespace {

// Reaches the ideal phase of one channel for a chosen advance and sample count.
class TTheoProbe : public TPHM_DataManagement {
public:
    TTheoProbe() : TPHM_DataManagement(-1, 0, false) {}
    TOVN_PhaseValue NomFreq(long double perInterval, long double sampleNo) {
        FIntervalMs = 1;
        Nom_Frequ[1] = 1.0; // any non-zero value; the advance is set below
        CalculateTheoPhaseOffset(1);
        FtheoNomFreqPerInterval[1] = perInterval;
        // As the offset computation classifies it.
        FtheoNomWhole[1] = perInterval == std::trunc(perInterval);
        FSampleNo[1] = sampleNo;
        return GetTheoPhaseNomFreq(1);
    }
    TOVN_PhaseValue TenMHz(long double sampleNo) {
        FSampleNo[1] = sampleNo;
        Ftheo10MHzPerInterval = 10000.0L;
        return GetTheoPhase10MHz(1);
    }
};

// The ideal phase as the library's truncation and rounding give it.
TOVN_PhaseValue ReferenceNomFreq(long double perInterval, long double sampleNo) {
    const long double p = perInterval * sampleNo;
    if (perInterval == std::trunc(perInterval)) return {static_cast<std::int64_t>(std::llround(p)), 0.0};
    const long double whole = std::trunc(p);
    return {static_cast<std::int64_t>(whole), static_cast<double>(p - whole)};
}

TEST(TPHMTheoPhase, MatchesLibraryTruncationAndRounding) {
    TTheoProbe dm;
    const long double perIntervals[] = {0.0L,          10000.0L, -7.0L,   10000.000123456789L,
                                        -2.5L,         0.5L,     -0.5L,   0.25L,
                                        -0.25L,        1e-30L,   -1e-30L, 3.5e18L,
                                        -3.5e18L,      4.7e18L,  9.9e18L, 1e19L,
                                        2.5e15L + 0.5L};
    const long double samples[] = {0.0L, 1.0L, 3.0L, 12345.0L, 1e6L};
    for (const long double a : perIntervals)
        for (const long double n : samples) {
            const TOVN_PhaseValue got = dm.NomFreq(a, n);
            const TOVN_PhaseValue want = ReferenceNomFreq(a, n);
            EXPECT_EQ(got.Periods, want.Periods) << static_cast<double>(a) << " x " << static_cast<double>(n);
            EXPECT_EQ(std::memcmp(&got.Fraction, &want.Fraction, sizeof(double)), 0)
                << static_cast<double>(a) << " x " << static_cast<double>(n) << ": " << got.Fraction << " vs "
                << want.Fraction;
        }
    // Halves round away from zero.
    EXPECT_EQ(dm.NomFreq(1.0L, 2.5L).Periods, 3);
    EXPECT_EQ(dm.NomFreq(-1.0L, 2.5L).Periods, -3);
    EXPECT_EQ(dm.NomFreq(1.0L, 0.5L).Periods, 1);
    EXPECT_EQ(dm.TenMHz(3.0L).Periods, 30000);
    EXPECT_EQ(dm.TenMHz(1e14L).Periods, 1000000000000000000LL);
}

} // namespace

namespace {

// A line whose third field is no number fails as a whole, yet its first two
// channels were taken as far as a line of only those two takes them.
TEST_F(TPHMFixture, ChannelsBeforeABadFieldAreTakenCompletely) {
    TPHM_DataManagement twoChannels(logs.Id(), 2, false);
    const auto line = [](int n) {
        return PhaseLine(CPhase1s,
                         {Ph(1000 + 10000000LL * n, 0.125 * n), Ph(2000 + 5000001LL * n, 0.5 - 0.03 * n),
                          Ph(3000 + 2000000LL * n, 0.25)});
    };
    const auto firstTwo = [&](int n) { return line(n).substr(0, 4 + 2 * PhaseFieldLen); };
    for (int n = 1; n <= 4; ++n) {
        ASSERT_TRUE(dm->ExtractData(line(n), 1000 * n));
        ASSERT_TRUE(twoChannels.ExtractData(firstTwo(n), 1000 * n));
    }
    std::string broken = line(5);
    broken.replace(4 + 2 * PhaseFieldLen + 1, PhaseFieldLen - 1, std::string(PhaseFieldLen - 1, 'x'));
    EXPECT_FALSE(dm->ExtractData(broken, 5000));
    ASSERT_FALSE(Errors.empty());
    ASSERT_TRUE(twoChannels.ExtractData(firstTwo(5), 5000));
    for (std::int32_t c = 1; c <= 2; ++c) {
        const TPHMChannelValues a = dm->GetChannelValues(c);
        const TPHMChannelValues b = twoChannels.GetChannelValues(c);
        EXPECT_NE(a.Frequency, 0.0);
        EXPECT_EQ(a.Frequency, b.Frequency) << c;
        EXPECT_EQ(a.FrequencyRelative, b.FrequencyRelative) << c;
        EXPECT_EQ(a.FrequGltt, b.FrequGltt) << c;
        EXPECT_EQ(a.PhaseResNs, b.PhaseResNs) << c;
        const TPHMRingValues ra = dm->GetRingValues(c, NewestPos(twoChannels));
        const TPHMRingValues rb = twoChannels.GetRingValues(c, NewestPos(twoChannels));
        EXPECT_EQ(ra.Frequency, rb.Frequency) << c;
        EXPECT_EQ(ra.PhaseResPs, rb.PhaseResPs) << c;
    }
}

} // namespace

namespace {

// A line handed on with the phases its conversion wrote into it must leave the
// data manager exactly as the line alone does: the same samples, Allan outputs,
// log columns and errors, through mode changes, channel-count changes, PLL
// errors and broken lines. Phases that do not fit the line (a mode that is no
// phase mode, another field count) are not taken.
struct TLinePhasesTest : TPHMFixture {
    struct TItem {
        std::string Line;
        TLinePhases Phases;
        int PLLError = -1; // set to 0 or 1 before the line; -1 leaves it
    };
    struct TOutcome {
        std::uint64_t Values = 0;
        std::uint64_t Allan = 0;
        std::uint64_t Columns = 0;
        std::vector<std::string> Errors;
    };

    std::vector<TItem> Stream() {
        std::vector<TItem> items;
        TFakeDevice device;
        TOVN_ReportDevice reportDevice(&device);
        TReportConversionHost host;
        TReportConversionState source;
        source.Name = "TSourceItem[0]";
        source.Host = &host;
        TCounterModel model;
        TLinePhases lastPhase; // of the newest phase line
        const auto stream = [&](std::uint16_t header, int intervalMs, int channels, int reports) {
            for (int r = 1; r <= reports; ++r) {
                ASSERT_TRUE(device.Feed(model.Report(header, channels, intervalMs)));
                std::string report;
                reportDevice.GetReport(report);
                ASSERT_FALSE(report.empty());
                TItem item;
                item.Line = ProcessBinReport(source, report);
                item.Phases.Assign(source.LinePhases);
                if (item.Phases.Usable) {
                    lastPhase.Assign(item.Phases);
                } else {
                    // Phases of another line: refused for a mode that is no phase mode.
                    item.Phases.Assign(lastPhase);
                }
                items.push_back(item);
                if (r % 37 != 0 || !lastPhase.Usable) continue;
                const TItem good = items.back();
                TItem bad = good;
                bad.Line = good.Line.substr(0, 4 + 5 * PhaseFieldLen + 10); // cut in a field
                items.push_back(bad);
                bad.Line = "ZZZZ" + good.Line.substr(4); // no header word
                items.push_back(bad);
                bad.Line = good.Line + ";12"; // not whole fields
                items.push_back(bad);
                bad.Line = good.Line.substr(0, 4 + 3 * PhaseFieldLen); // fewer fields than phases
                items.push_back(bad);
            }
        };
        stream(0x0000, 1, 24, 300); // phase, 1 ms
        stream(0x0000, 1, 8, 100);  // fewer channels
        items[items.size() - 40].PLLError = 1;
        stream(0x0000, 1, 24, 50); // dropped during the PLL error: another channel count
        stream(0x0000, 1, 8, 50);
        items.back().PLLError = 0;
        stream(0x0000, 1, 24, 100);
        stream(0x1000, 1, 24, 200); // phase averages: a mode change
        stream(0x2000, 1, 24, 100); // frequencies
        stream(0x4000, 1, 24, 100); // phase differences
        stream(0x0300, 10, 24, 200);
        return items;
    }

    TOutcome Run(TPHM_DataManagement& data, const std::vector<TItem>& items, bool withPhases) {
        TOutcome out;
        TDigest values, allan, columns;
        Errors.clear();
        sampler.Calls.clear();
        std::int64_t deviceMs = 0;
        int n = 0;
        for (const TItem& item : items) {
            if (item.PLLError >= 0) data.SetPLLError(item.PLLError == 1);
            deviceMs += 1;
            const bool completed = withPhases ? data.ExtractData(item.Line, deviceMs, &item.Phases)
                                              : data.ExtractData(item.Line, deviceMs);
            values.Int(completed ? 1 : 0);
            if (completed) DigestSample(data, values);
            if (++n % 50 == 0) DigestAllan(data, allan);
        }
        DigestAllan(data, allan);
        DigestColumns(sampler, columns);
        out.Values = values.Value();
        out.Allan = allan.Value();
        out.Columns = columns.Value();
        out.Errors = Errors;
        return out;
    }
};

TEST_F(TLinePhasesTest, LineWithItsPhasesEndsAsTheLineAlone) {
    const std::vector<TItem> items = Stream();
    ASSERT_GT(items.size(), 1000u);
    TPHM_DataManagement withPhases(logs.Id(), 1, false);
    withPhases.FOnError = [this](int code, int, const std::string& text) {
        Errors.push_back(std::to_string(code) + " " + text);
    };
    const TOutcome alone = Run(*dm, items, false);
    const TOutcome beside = Run(withPhases, items, true);
    EXPECT_EQ(alone.Values, beside.Values);
    EXPECT_EQ(alone.Allan, beside.Allan);
    EXPECT_EQ(alone.Columns, beside.Columns);
    EXPECT_EQ(alone.Errors, beside.Errors);
    // The broken lines were seen as broken.
    EXPECT_GT(alone.Errors.size(), 20u);

    // The phases are what is read when they fit: one changed behind the
    // line's back shows.
    TItem last = items.back();
    ASSERT_TRUE(last.Phases.Usable);
    last.Phases.Phases[2].Periods += 1;
    ASSERT_TRUE(dm->ExtractData(last.Line, 1000000));
    ASSERT_TRUE(withPhases.ExtractData(last.Line, 1000000, &last.Phases));
    EXPECT_EQ(withPhases.GetChannelValues(3).Phase.Periods, dm->GetChannelValues(3).Phase.Periods + 1);
}

} // namespace
