/*
 * Checks what can be read back from the data manager: runs of values out of a ring of 2048
 * samples, single positions, and the newest value per channel, for real channels and for virtual
 * rows, which are weighted sums of channels. Samples come in through the Feed helpers, or the
 * probe writes ring positions directly where a test needs exact contents. Readers fill the shared
 * array v, and an empty array means there is nothing to show. The last test reads on one thread
 * while another one writes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "PHM_Probe.h"
#include "data/ClockAlarmDefs.h"
#include "data/PHM_DataManagement.h"
#include "fakes/LogCapture.h"

namespace {

TOVN_PhaseValue Ph(std::int64_t periods, double fraction = 0.0) {
    return MakePhase(periods, fraction);
}

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // Moves on by one character instead of the length of part, so overlapping matches count as
    // well.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

struct TReaders : ::testing::Test {
    // Two 10 MHz channels; in the third sample channel 1 runs 0.5 Hz fast and
    // channel 2 lags it by 0.499 periods more than at the start.
    void FeedTwoChannels() {
        // The first two samples lie exactly 10000000 periods apart, which makes 1e7 the nominal
        // frequency of both channels. The fractions of the third sample are therefore pure
        // deviations: 0.5 Hz and 0.001 Hz.
        ASSERT_TRUE(FeedPhases(dm, ModeHeader(0), {Ph(1000), Ph(2000)}));
        ASSERT_TRUE(FeedPhases(dm, ModeHeader(0), {Ph(1000 + 10000000), Ph(2000 + 10000000)}));
        ASSERT_TRUE(FeedPhases(dm, ModeHeader(0), {Ph(1000 + 20000000, 0.5), Ph(2000 + 20000000, 0.001)}));
    }
    // Has to stand before dm: members are built in this order and dm needs the id of the log, and
    // on destruction dm goes first while the log still exists.
    TLogCapture logs;
    TPHMProbe dm{logs.Id(), 0, false};
    TDoubleArray v;
};

} // namespace

TEST_F(TReaders, RunsGiveOffsetsAndDifferencesInThePlotUnits) {
    FeedTwoChannels();
    ASSERT_EQ(NewestPos(dm), 2);
    // The weights follow the channel order, so this is 1 x channel 1 and -1 x channel 2.
    dm.SetVirtualRow(1, {1, -1});

    dm.GetFreqAbsValues(v, false, 1, 2, 1);
    EXPECT_EQ(v, TDoubleArray({0.5}));
    // Entry k belongs to position (start + k) mod 2048: 2047 and 0 hold no
    // frequency yet, 1 the nominal one.
    dm.GetFreqAbsValues(v, false, 1, 2047, 4);
    // An empty position reads as frequency 0 and is not skipped: 0 - 1e7 gives -1e7.
    EXPECT_EQ(v, TDoubleArray({-1e7, -1e7, 0.0, 0.5}));
    dm.GetFreqRelValues(v, false, 1, 2, 1);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_DOUBLE_EQ(v[0], 5e-8);

    // -0.499 periods at 10 MHz are -49900 ps.
    dm.GetPhaseDiffValues(v, false, 2, 1, 2);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_NEAR(v[0], 0.0, 1e-6);
    EXPECT_NEAR(v[1], -49900.0, 1e-3);
    dm.GetPhasePrevValues(v, false, 2, 2, 1);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NEAR(v[0], -49900.0, 1e-3);

    // Virtual row 1 = channel 1 - channel 2, summed from the rings.
    dm.GetFreqAbsValues(v, true, 1, 2, 1);
    ASSERT_EQ(v.size(), 1u);
    // 0.5 Hz - 0.001 Hz = 0.499 Hz; the relative form below is the same divided by 1e7.
    EXPECT_NEAR(v[0], 0.499, 1e-6);
    dm.GetFreqRelValues(v, true, 1, 2, 1);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_NEAR(v[0], 4.99e-8, 1e-15);
    // Channel 1 has a difference of 0, so the row gives 0 - (-49900) = 49900 ps.
    EXPECT_NEAR(dm.GetPhaseDiffPsAt(true, 1, 2), 49900.0, 1e-3);
    EXPECT_NEAR(dm.GetPhasePrevPsAt(false, 2, 2), -49900.0, 1e-3);
    // A single position is taken modulo the ring size as well, so 2050 reads position 2.
    EXPECT_EQ(dm.GetFreqAbsValueAt(false, 1, 2 + 2048), 0.5);

    // The newest sample of every channel (virtual rows by number).
    dm.GetLastFreqAbsValues(v, false);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0], 0.5);
    EXPECT_NEAR(v[1], 0.001, 1e-8);
    dm.GetLastFreqRelValues(v, false);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_DOUBLE_EQ(v[0], 5e-8);
    // The virtual form returns as many rows as the last sample had channels, here two, although
    // just row 1 was given weights.
    dm.GetLastPhaseDiffValues(v, true);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_NEAR(v[0], 49900.0, 1e-3);
    EXPECT_EQ(v[1], 0.0) << "a row without weights sums to nothing";
    dm.GetLastPhaseTheoValues(v, false);
    EXPECT_EQ(v, TDoubleArray({0.0, 0.0})) << "the ideal phase restarted with the nominal frequency";

    // Bad channels and counts give nothing; a count beyond the ring gives the ring once.
    for (const std::int32_t channel : {0, 25, -1}) {
        // Runs answer a bad channel with an empty array, single positions with 0.0, for real
        // channels and virtual rows alike.
        dm.GetFreqAbsValues(v, false, channel, 0, 3);
        EXPECT_TRUE(v.empty()) << channel;
        EXPECT_EQ(dm.GetFreqAbsValueAt(true, channel, 0), 0.0) << channel;
    }
    dm.GetFreqAbsValues(v, false, 1, 0, 0);
    EXPECT_TRUE(v.empty());
    dm.GetShortAvgValues(v, false, 1, 0, 100000);
    EXPECT_EQ(v.size(), 2048u);
}

TEST_F(TReaders, ReportModeDecidesWhichRunsExist) {
    // Without a nominal frequency the phase runs would be empty in any mode. No sample is fed, so
    // the mode alone decides what the table lists.
    dm.SetNominal(1, 1e7);
    using TRun = std::function<void(TDoubleArray&)>;
    // The digit at index r of a table string belongs to runs[r]. For example, "1100110" stands for
    // values in FreqAbs, FreqRel, LongAvg and ShortAvg, and empty results for PhaseDiff, PhasePrev
    // and TheoPhaseDiffPs. A new run has to be added at the same place in each string.
    const std::vector<std::pair<const char*, TRun>> runs = {
        {"FreqAbs", [&](TDoubleArray& out) { dm.GetFreqAbsValues(out, false, 1, 0, 3); }},
        {"FreqRel", [&](TDoubleArray& out) { dm.GetFreqRelValues(out, false, 1, 0, 3); }},
        {"PhaseDiff", [&](TDoubleArray& out) { dm.GetPhaseDiffValues(out, false, 1, 0, 3); }},
        {"PhasePrev", [&](TDoubleArray& out) { dm.GetPhasePrevValues(out, false, 1, 0, 3); }},
        {"LongAvg", [&](TDoubleArray& out) { dm.GetLongAvgValues(out, false, 1, 0, 3); }},
        {"ShortAvg", [&](TDoubleArray& out) { dm.GetShortAvgValues(out, false, 1, 0, 3); }},
        {"TheoPhaseDiffPs", [&](TDoubleArray& out) { dm.GetTheoPhaseDiffPs(out, false, 1, 0, 3); }},
    };
    // Per mode, the runs above that have values (in that order).
    const std::vector<std::pair<int, std::string>> table = {
        {0, "1111111"}, {1, "1111111"}, {2, "1100110"}, {3, "1100110"},
        {4, "0011110"}, {5, "0011110"}, {6, "1111111"},
    };
    for (const auto& [mode, expected] : table) {
        dm.SetHeader(ModeHeader(mode));
        for (std::size_t r = 0; r < runs.size(); ++r) {
            runs[r].second(v);
            EXPECT_EQ(v.size(), expected[r] == '1' ? 3u : 0u) << "mode " << mode << " " << runs[r].first;
        }
    }
}

TEST_F(TReaders, ChannelWithoutNominalFrequency) {
    dm.SetHeader(ModeHeader(0));
    dm.SetNominal(1, 1e7);
    for (const std::int32_t pos : {0, 1}) {
        dm.SetFrequencyAt(1, pos, 1e7 + 1);
        dm.SetFrequencyAt(2, pos, 5e6);
        dm.SetDiffsAt(1, pos, 0.0, 0.0);
        dm.SetDiffsAt(2, pos, 0.25, 0.25);
        // The short average comes first, then the long one. The row sums further down are
        // therefore 2 + 1 = 3 for short and 4 + 3 = 7 for long.
        dm.SetAveragesAt(1, pos, 2.0, 4.0);
        dm.SetAveragesAt(2, pos, 1.0, 3.0);
    }
    dm.GetFreqAbsValues(v, false, 2, 0, 2);
    EXPECT_EQ(v, TDoubleArray({5e6, 5e6})) << "the plain frequency";
    dm.GetFreqRelValues(v, false, 2, 0, 2);
    EXPECT_EQ(v, TDoubleArray({0.0, 0.0}));
    dm.GetPhaseDiffValues(v, false, 2, 0, 2);
    EXPECT_TRUE(v.empty());
    dm.GetPhasePrevValues(v, false, 2, 0, 2);
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(dm.GetPhaseDiffPsAt(false, 2, 0), 0.0);
    EXPECT_EQ(dm.GetPhasePrevPsAt(false, 2, 0), 0.0);

    // Row 1 weights both channels; channel 1's nominal frequency lets the runs exist.
    dm.SetVirtualRow(1, {1, 1});
    // The four methods share one signature, so a member pointer can walk through them. Channel 2
    // has no nominal frequency to refer to, and its NaN carries through the whole weighted sum.
    // The averages below need no nominal frequency and add up normally.
    for (const auto run :
         {&TPHM_DataManagement::GetFreqAbsValues, &TPHM_DataManagement::GetFreqRelValues,
          &TPHM_DataManagement::GetPhaseDiffValues, &TPHM_DataManagement::GetPhasePrevValues}) {
        (dm.*run)(v, true, 1, 0, 2);
        ASSERT_EQ(v.size(), 2u);
        EXPECT_TRUE(std::isnan(v[0]) && std::isnan(v[1]));
    }
    dm.GetShortAvgValues(v, true, 1, 0, 2);
    EXPECT_EQ(v, TDoubleArray({3.0, 3.0}));
    dm.GetLongAvgValues(v, true, 1, 0, 2);
    EXPECT_EQ(v, TDoubleArray({7.0, 7.0}));

    // In phase-difference modes there is no frequency at all.
    dm.SetHeader(ModeHeader(4));
    dm.GetFreqAbsValues(v, false, 1, 0, 2);
    EXPECT_TRUE(v.empty());
}

TEST_F(TReaders, TheoPhaseDiffPsIsEmptyOverAnyNaN) {
    dm.SetVirtualRow(1, {1});
    // One sample gives no frequency yet and so no nominal one, which leaves the residual at
    // position 0 as NaN. That NaN stays in the ring and is met again by the run from 0 at the end.
    ASSERT_TRUE(FeedPhases(dm, ModeHeader(0), {Ph(1000)}));
    dm.GetLastPhaseTheoValues(v, false);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_TRUE(std::isnan(v[0])) << "the newest value passes NaN through";

    dm.GetTheoPhaseDiffPs(v, false, 1, 0, 1);
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(CountOf(logs.Text(), ".GetTheoPhaseDiffPs[1]: NaN"), 1u);
    dm.GetTheoPhaseDiffPs(v, true, 1, 0, 1);
    EXPECT_TRUE(v.empty()) << "the virtual residual of a channel without nominal frequency";

    ASSERT_TRUE(FeedPhases(dm, ModeHeader(0), {Ph(1000 + 10000000)}));
    ASSERT_TRUE(FeedPhases(dm, ModeHeader(0), {Ph(1000 + 20000000)}));
    ASSERT_TRUE(FeedPhases(dm, ModeHeader(0), {Ph(1000 + 30000000, 0.002)}));
    // Covers positions 2 and 3, both written after the nominal frequency was known.
    dm.GetTheoPhaseDiffPs(v, false, 1, 2, 2);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_NEAR(v[1], 200.0, 1e-6) << "0.002 periods at 10 MHz";
    EXPECT_NEAR(dm.GetPhaseResPsAt(false, 1, 3), 200.0, 1e-6);
    dm.GetTheoPhaseDiffPs(v, false, 1, 0, 4);
    EXPECT_TRUE(v.empty()) << "position 0 still holds NaN";
    // One log line per run refused for a NaN: the real channel, the virtual row and the run from
    // position 0. The run over positions 2 and 3 adds none.
    EXPECT_EQ(CountOf(logs.Text(), ": NaN"), 3u);
}

TEST_F(TReaders, PhaseTrimRestartsFromANewPhaseEvery256Samples) {
    // 1 s samples: a 10 MHz reference advances 10^7 periods per sample. Ring
    // positions from 1024 on hold the samples before position 0, so that the
    // ring has wrapped; every phase carries a small deviation of its own.
    dm.SetHeader(ModeHeader(0));
    // Maps a ring position to its sample number: 1023 stays 1023, 1024 becomes -1024 and 2047
    // becomes -1, so the phase runs on without a jump from position 2047 to 0.
    const auto sampleOf = [](std::int32_t pos) { return pos < 1024 ? pos : pos - 2048; };
    const auto deviation = [](std::int32_t pos) { return 0.001 * (pos % 7) + 0.0001 * (pos % 3); };
    for (std::int32_t pos = 0; pos < 2048; ++pos)
        dm.SetPhaseAt(1, pos, Ph(5000000000LL + 10000000LL * sampleOf(pos), deviation(pos)));
    // A point is the deviation gained since the reference pos0, less j / 256 for its place j in
    // the block. For position 300 with reference 50 and j = 250 this is (0.006 - 0.0012) -
    // 0.9765625 = -0.9717625.
    const auto expected = [&](std::int32_t pos, std::int32_t pos0, std::int32_t j) {
        return (deviation(pos) - deviation(pos0)) - j / 256.0;
    };

    // The reference lies plotX samples before the start: 300 - 250 = 50. At k = 6 the plot
    // position reaches 256, so position 306 becomes the new reference and j counts from 0 again.
    dm.GetPhaseTrim(v, 1, 300, 250, 10);
    ASSERT_EQ(v.size(), 10u);
    for (std::int32_t k = 0; k < 6; ++k)
        EXPECT_DOUBLE_EQ(v[static_cast<std::size_t>(k)], expected(300 + k, 50, 250 + k)) << k;
    EXPECT_EQ(v[6], 0.0) << "position 306 is the new reference";
    for (std::int32_t k = 7; k < 10; ++k)
        EXPECT_DOUBLE_EQ(v[static_cast<std::size_t>(k)], expected(300 + k, 306, k - 6)) << k;
    const std::string log = logs.Text();
    EXPECT_NE(log.find(".GetPhaseTrim: kanal=1, startX=300, plotX=250, anz=10, indexPhase0=50, Phase0="),
              std::string::npos);
    EXPECT_NE(log.find(".GetPhaseTrim: alt Phase0[50]="), std::string::npos);
    EXPECT_NE(log.find(".GetPhaseTrim: neu Phase0[306]="), std::string::npos);

    // 5 - 10 = -5 falls before the start of the ring and wraps to 2043.
    dm.GetPhaseTrim(v, 1, 5, 10, 1);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_DOUBLE_EQ(v[0], expected(5, 2043, 10));
    EXPECT_NE(logs.Text().find("indexPhase0=2043"), std::string::npos);

    // The newest-value form is the last point of the curve that ends at the newest sample.
    dm.BaseSetChannelCount(1);
    // The first step lands on position 0, so 311 steps end at 310. They move just the write
    // position; the phases set above must stay in place for the comparison.
    for (int i = 0; i < 311; ++i)
        dm.NextSample(hsNone);
    ASSERT_EQ(NewestPos(dm), 310);
    dm.GetPhaseTrim(v, 1, 300, 250, 11);
    const double curveEnd = v.back();
    // Takes the plot position of the newest sample: 310 lies 4 samples behind the reference at
    // 306, the same place as the eleventh point of the curve.
    dm.GetLastPhaseTrimValues(v, 4);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_DOUBLE_EQ(v[0], curveEnd);

    dm.GetPhaseTrim(v, 25, 0, 0, 5);
    EXPECT_TRUE(v.empty());
    dm.GetPhaseTrim(v, 1, 0, 0, 0);
    EXPECT_TRUE(v.empty());
}

TEST_F(TReaders, NewestValuesAreEmptyWithoutChannels) {
    const std::vector<std::function<void()>> readers = {
        [&] { dm.GetLastFreqAbsValues(v, false); },   [&] { dm.GetLastFreqRelValues(v, true); },
        [&] { dm.GetLastPhaseDiffValues(v, false); }, [&] { dm.GetLastPhasePrevValues(v, true); },
        [&] { dm.GetLastLongAvgValues(v); },          [&] { dm.GetLastShortAvgValues(v); },
        [&] { dm.GetLastPhaseTheoValues(v, false); }, [&] { dm.GetLastPhaseTrimValues(v, 3); },
    };
    // With samples present each reader gives two values, so the empty results after the reset come
    // from the missing channels.
    FeedTwoChannels();
    for (std::size_t r = 0; r < readers.size(); ++r) {
        readers[r]();
        EXPECT_EQ(v.size(), 2u) << r;
    }
    dm.Reset();
    ASSERT_EQ(dm.GetChannelCount(), 0);
    for (std::size_t r = 0; r < readers.size(); ++r) {
        // Stale contents show that a reader empties the array itself and does not merely leave it
        // alone.
        v.assign(3, 1.0);
        readers[r]();
        EXPECT_TRUE(v.empty()) << r;
    }
}

TEST_F(TReaders, ClockAlarmOnlyForChannelsOfTheLastSample) {
    TClockAlarmDefs defs;
    for (std::int32_t c = 1; c <= 3; ++c) {
        defs.SetAlarm(c, true);
        defs.SetFreq(c, 1e7);
        defs.SetEps(c, 10.0);
    }
    ASSERT_TRUE(FeedFrequencies(dm, ModeHeader(2), {1e7, 1e7 + 50, 1e7 + 50}));
    // Two channels after three: the ring value of channel 3 stays behind, but the channel no
    // longer belongs to the newest sample.
    ASSERT_TRUE(FeedFrequencies(dm, ModeHeader(2), {1e7, 1e7 + 50}));
    EXPECT_FALSE(dm.IsClockAlarm(2)) << "a session without clock alarms";

    dm.SetClockAlarmDefs(&defs);
    EXPECT_FALSE(dm.IsClockAlarm(1));
    EXPECT_TRUE(dm.IsClockAlarm(2));
    // Channel 3 still holds a frequency out of range, but the last sample had two channels.
    ASSERT_EQ(dm.GetChannelValues(3).Frequency, 1e7 + 50);
    for (const std::int32_t channel : {0, 3, -1, 25})
        EXPECT_FALSE(dm.IsClockAlarm(channel)) << channel;
    // defs is local to this test while dm lives on in the fixture, so the pointer has to be taken
    // back before defs is destroyed.
    dm.SetClockAlarmDefs(nullptr);
}

// The report thread feeds samples whose 24 channels share one frequency; a
// reader on another thread must never see a position where they differ. Once
// the ring is full, the oldest entry is the one the next sample overwrites.
TEST_F(TReaders, ReadersSeeOnlyWholeSamplesWhileTheReportThreadWrites) {
    // Channel 1 minus channel 24: a whole sample sums to exactly 0, and a half-written one leaves
    // the difference between two neighbouring frequencies.
    std::vector<double> firstLast(MaxChannels, 0.0);
    firstLast.front() = 1;
    firstLast.back() = -1;
    dm.SetVirtualRow(1, firstLast);
    // Fed before the thread starts, so the reader finds a sample from its first pass on.
    ASSERT_TRUE(FeedFrequencies(dm, ModeHeader(2), std::vector<double>(MaxChannels, 1e7)));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Ten rounds of the ring, so most writes replace an old entry. Up to the wrap of k % 997
        // neighbouring samples differ by 0.01 Hz, which makes a mixed sample visible.
        for (int k = 1; k <= 10 * RingSize; ++k)
            FeedFrequencies(dm, ModeHeader(2), std::vector<double>(MaxChannels, 1e7 + (k % 997) * 0.01),
                            1000 + k);
        done = true;
    });
    int torn = 0;
    int reads = 0;
    TDoubleArray last;
    // Nothing in this loop may leave the test early: destroying a std::thread that has not been
    // joined ends the program. The counters belong to this thread alone, and done is the only
    // variable of the test shared with the writer.
    while (!done) {
        // Start and values are fetched by two separate calls, so the writer may move on in
        // between. The check still holds, because it asks for whole samples, not for particular
        // ones.
        dm.GetFreqAbsValues(v, true, 1, dm.GetSampleStart(hsNone), 2);
        for (const double x : v)
            torn += x != 0.0;
        dm.GetLastFreqAbsValues(last, false);
        if (!last.empty()) torn += last.front() != last.back();
        ++reads;
    }
    writer.join();
    EXPECT_EQ(torn, 0) << "in " << reads << " reads";
    // Far more samples were fed than fit, so the count stops at the ring size.
    EXPECT_EQ(dm.GetSampleCount(-1, hsNone), RingSize);
}
