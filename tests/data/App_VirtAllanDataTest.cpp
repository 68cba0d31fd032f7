/*
 * Holds TVirtAllanData to its numbers: Allan deviations per channel and averaging time, their
 * log10, extremes, axis decades and ranges. A sample goes in through AddData as one value per
 * channel, fractional frequency or phase in ps, and the readers give what has built up so far.
 * Expected values come from hand-worked series, direct textbook sums, a second engine fed
 * alongside, and recorded digests. Channels count from 0 in GetADEV and GetLogADEV but from 1 in
 * GetValues, GetPersist and the axis readers. SetChannelCount has to come before the first sample,
 * and phase needs a nonzero FIntervalMs.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/App_Settings.h"
#include "data/App_VirtAllanData.h"
#include "fakes/LogCapture.h"

namespace {

// Index of the last tau, not a count: the tables run from 0 to 18 and have 19 entries. The lengths
// follow 1, 2, 5, 10, ... samples, so index 18 stands for 1,000,000.
constexpr std::int32_t TauMax = 18;
// An axis with no value to show keeps Min at MaxInt and Max at MinInt, so Min > Max tells that it
// is empty.
constexpr std::int32_t MaxInt = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t MinInt = std::numeric_limits<std::int32_t>::min();

// SetChannelCount has to run before a sample can count; an engine that does not know its channels
// computes nothing. logId -1 gives an engine without log.
std::unique_ptr<TVirtAllanData> MakeEngine(std::uint8_t kind, std::int32_t channels,
                                           std::int32_t intervalMs = 1000, std::int32_t logId = -1) {
    auto e = std::make_unique<TVirtAllanData>(logId, TauMax, kind);
    e->SetChannelCount(channels);
    e->FIntervalMs = intervalMs;
    return e;
}

// One channel, one value per sample.
void Feed(TVirtAllanData& e, const std::vector<double>& series) {
    for (const double v : series)
        e.AddData({v});
}

// The running mean of squared differences behind a frequency deviation.
double RunningMean(const TVirtAllanData& e, std::int32_t c, std::int32_t t) {
    // ADEV is sqrt(mean / 2), so squaring and doubling gets the mean back: sqrt(3) gives 6.
    const double adev = e.GetADEV(c, t);
    return 2 * adev * adev;
}

} // namespace

TEST(TVirtAllanData, NameCarriesTheQuantity) {
    const std::vector<std::pair<std::uint8_t, std::string>> cases = {{0, "TVirtAllanData-Freq"},
                                                                     {1, "TVirtAllanData-PhaseRes"},
                                                                     {2, "TVirtAllanData-PhaseDiff"},
                                                                     {7, "TVirtAllanData"}};
    // Kind 7 is none of the three and still builds an engine, named without a suffix.
    for (const auto& [kind, name] : cases)
        EXPECT_EQ(TVirtAllanData(-1, TauMax, kind).Name, name);
}

TEST(TVirtAllanData, ConstantFrequencyGivesAZeroDeviationAtTheSecondSample) {
    auto e = MakeEngine(TVirtAllanData::KindFrequency, 1);
    // One value makes no difference yet, so no tau has a result.
    e->AddData({1e-9});
    EXPECT_EQ(e->GetLastTau(), -1);

    e->AddData({1e-9});
    EXPECT_EQ(e->GetLastTau(), 0);
    TInt64Array counts;
    e->GetTauCounts(counts);
    EXPECT_EQ(counts, TInt64Array{1});
    EXPECT_EQ(e->GetADEV(0, 0), 0.0);
    // log10(0) would be minus infinity; the engine gives 0 in its place.
    EXPECT_EQ(e->GetLogADEV(0, 0), 0.0);
    // Zero is "no value" for the axis as well.
    const TIntMinMax axis = e->GetGraphicActualScaleMinMax(1);
    EXPECT_EQ(axis.Index, 0);
    EXPECT_EQ(axis.Min, MaxInt);
    EXPECT_EQ(axis.Max, MinInt);
}

TEST(TVirtAllanData, ExactZeroIsAMissingValue) {
    auto freq = MakeEngine(TVirtAllanData::KindFrequency, 1);
    // 200 zeros would close two blocks of up to 100 samples, yet no tau opens, since 0 stands for
    // a channel without a value.
    Feed(*freq, std::vector<double>(200, 0.0));
    EXPECT_EQ(freq->GetLastTau(), -1);
    TDoubleArray logs;
    freq->GetLogValues(logs, 1);
    // The array has its full 19 entries even when nothing was computed.
    EXPECT_EQ(logs, TDoubleArray(TauMax + 1, 0.0));
    TPersistArray persist;
    freq->GetPersist(persist, 1);
    EXPECT_TRUE(persist.empty());

    // Phase: the oldest of the three points is 0, so no difference yet.
    auto phase = MakeEngine(TVirtAllanData::KindPhaseRes, 1, 1000);
    // Taken as numbers, 30 - 2 * 10 + 0 = 10 would give a deviation at once.
    Feed(*phase, {0, 10, 30});
    EXPECT_EQ(phase->GetLastTau(), -1);
    EXPECT_EQ(phase->GetADEV(0, 0), 0.0);
}

TEST(TVirtAllanData, PhaseSecondDifferenceIsScaledToSeconds) {
    for (const std::uint8_t kind : {TVirtAllanData::KindPhaseRes, TVirtAllanData::KindPhaseDiff}) {
        auto e = MakeEngine(kind, 1, 1000);
        // A second difference needs three points, so two give none.
        Feed(*e, {10, 20});
        EXPECT_EQ(e->GetLastTau(), -1);
        e->AddData({40});
        // (10 - 40 + 40)^2 = 100 ps^2 over tau = 1 s.
        EXPECT_NEAR(e->GetADEV(0, 0), 7.0710678e-12, 1e-19) << int(kind);
        EXPECT_NEAR(e->GetLogADEV(0, 0), std::log10(std::sqrt(50.0) * 1e-12), 1e-12);
        EXPECT_EQ(e->GetLastTau(), 0);
    }
}

TEST(TVirtAllanData, DecayConstantLimitsTheRunningMean) {
    // Inputs 1, 3, 5, 7, 7 + sqrt(10): squared differences 4, 4, 4, 10.
    struct Case {
        std::int32_t decay;
        double lastMean;
    };
    // With a positive decay the old mean weighs as much as decay earlier values at the most. After
    // three 4s, 10 gives (2 * 4 + 10) / 3 = 6 for decay 2 and (4 + 10) / 2 = 7 for decay 1; decay
    // 0 sets no limit, so (3 * 4 + 10) / 4 = 5.5.
    for (const Case& k : {Case{2, 6.0}, Case{1, 7.0}, Case{0, 5.5}}) {
        auto e = MakeEngine(TVirtAllanData::KindFrequency, 1);
        e->SetDecayConst(k.decay);
        EXPECT_EQ(e->GetDecayConst(), k.decay);
        e->AddData({1});
        // Steps of 2 keep each squared difference at 4, so the mean is 4 whatever the weighting,
        // and the last input alone tells the cases apart.
        for (const double v : {3.0, 5.0, 7.0}) {
            e->AddData({v});
            EXPECT_NEAR(RunningMean(*e, 0, 0), 4.0, 1e-12) << k.decay;
        }
        e->AddData({7 + std::sqrt(10.0)});
        EXPECT_NEAR(RunningMean(*e, 0, 0), k.lastMean, 1e-12) << k.decay;
        if (k.decay == 2) {
            // The mean of 6 read as a deviation: sqrt(6 / 2).
            EXPECT_NEAR(e->GetADEV(0, 0), std::sqrt(3.0), 1e-12);
        }
    }
}

TEST(TVirtAllanData, TauCaptions) {
    TIntArray taus(CIntSteps125.begin(), CIntSteps125.end());
    struct Case {
        std::int32_t lastTau;
        std::int32_t width;
        std::int32_t intervalMs;
        std::string text;
    };
    // A caption is the tau length times the interval, in ms below 1000 and in whole seconds from
    // there on, cut and not rounded: 1500 ms reads 1 s. Each is padded on the left to width; last
    // tau -1 leaves the text empty.
    const std::vector<Case> cases = {
        {4, 8, 100, "  100 ms  200 ms  500 ms     1 s     2 s"},
        {-1, 8, 100, ""},
        {0, 0, 1500, "1 s"},
        {0, 2, 999, "999 ms"}, // longer than the width: not cut
        {2, 4, 1, "1 ms2 ms5 ms"},
        // 200,000 samples at 20 s pass 2^31 ms.
        {16, 0, 20000,
         "20 s40 s100 s200 s400 s1000 s2000 s4000 s10000 s20000 s40000 s100000 s200000 s400000 s"
         "1000000 s2000000 s4000000 s"},
        {18, 0, 20000,
         "20 s40 s100 s200 s400 s1000 s2000 s4000 s10000 s20000 s40000 s100000 s200000 s400000 s"
         "1000000 s2000000 s4000000 s10000000 s20000000 s"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(AllanTauCaptions(taus, k.lastTau, k.width, k.intervalMs), k.text)
            << k.lastTau << " " << k.intervalMs;

    // The engine captions the taus that have values so far.
    auto e = MakeEngine(TVirtAllanData::KindFrequency, 1, 100);
    std::string text;
    e->GetTauCaptions(text, 8, 100);
    EXPECT_EQ(text, "");
    // 40 samples hold two blocks of 20, the length of tau 4, but not two of 50.
    for (int i = 0; i < 40; ++i)
        e->AddData({1e-9 * (1 + i % 3)});
    EXPECT_EQ(e->GetLastTau(), 4);
    e->GetTauCaptions(text, 8, 100);
    EXPECT_EQ(text, "  100 ms  200 ms  500 ms     1 s     2 s");
}

TEST(TVirtAllanData, ReadersOutsideTheTablesGiveNothing) {
    auto e = MakeEngine(TVirtAllanData::KindFrequency, 1);
    Feed(*e, {1e-9, 2e-9, 1e-9});
    // Makes sure there is a value to be read, so that the zeros below come from the index and not
    // from an idle engine.
    ASSERT_NE(e->GetADEV(0, 0), 0.0);
    // Pairs of channel and tau. 19 is one past TauMax, and channel 1 does not exist in an engine
    // with one channel counted from 0.
    for (const auto& [c, t] : std::vector<std::pair<int, int>>{{0, 19}, {0, -1}, {-1, 0}, {1, 0}}) {
        EXPECT_EQ(e->GetADEV(c, t), 0.0) << c << "," << t;
        EXPECT_EQ(e->GetLogADEV(c, t), 0.0) << c << "," << t;
    }
    // These readers count channels from 1, so with one channel both neighbours, 0 and 2, are
    // outside.
    for (const int ch : {0, 2}) {
        TDoubleArray values;
        e->GetValues(values, ch);
        EXPECT_EQ(values, TDoubleArray(TauMax + 1, 0.0));
        TPersistArray persist;
        e->GetPersist(persist, ch);
        EXPECT_TRUE(persist.empty());
        const TIntMinMax axis = e->GetGraphicScaleMinMax(ch);
        EXPECT_EQ(axis.Index, 0);
        EXPECT_EQ(axis.Min, MaxInt);
        EXPECT_EQ(axis.Max, MinInt);
    }

    // Before it knows its channels the engine computes nothing.
    TVirtAllanData fresh(-1, TauMax, TVirtAllanData::KindFrequency);
    Feed(fresh, {1e-9, 2e-9, 1e-9});
    EXPECT_EQ(fresh.GetLastTau(), -1);
    EXPECT_EQ(fresh.GetADEV(0, 0), 0.0);
}

TEST(TVirtAllanData, AxisDecadesBoundTheValues) {
    // Samples y1..y4 give tau 1 one difference k (ADEV k / sqrt 2 = 2e-12) and
    // tau 0 three of about h (ADEV about 3e-10).
    const double k = 2e-12 * std::sqrt(2.0);
    const double h = 3e-10 * std::sqrt(2.0);
    auto e = MakeEngine(TVirtAllanData::KindFrequency, 1);
    // At tau 1 the blocks average to 1e-9 + h / 2 and 1e-9 + h / 2 + k, so h drops out and k
    // remains. At tau 0 the steps are h, k - h and h.
    Feed(*e, {1e-9, 1e-9 + h, 1e-9 + k, 1e-9 + h + k});
    ASSERT_NEAR(e->GetADEV(0, 1), 2e-12, 1e-16);
    ASSERT_NEAR(e->GetADEV(0, 0), 3e-10, 1e-11);

    const TIntMinMax actual = e->GetGraphicActualScaleMinMax(1);
    EXPECT_EQ(actual.Index, 1);
    // log10(2e-12) is about -11.70, nearest decade -12, and the axis goes one further down to -13.
    // log10(3e-10) is about -9.52, nearest decade -10, and one up is -9.
    EXPECT_EQ(actual.Min, -13);
    EXPECT_EQ(actual.Max, -9);
    const TIntMinMax seen = e->GetGraphicScaleMinMax(1);
    EXPECT_EQ(seen.Min, -13);
    EXPECT_EQ(seen.Max, -9);
}

TEST(TVirtAllanData, ZeroMinimumLeavesTheLowerDecadeOpen) {
    // Tau 0 first gives 0 (equal averages), then 5e-10.
    auto e = MakeEngine(TVirtAllanData::KindFrequency, 1);
    // The differences 0 and 1e-9 have the mean square 5e-19, and sqrt(5e-19 / 2) = 5e-10.
    Feed(*e, {1e-9, 1e-9, 2e-9});
    ASSERT_NEAR(e->GetADEV(0, 0), 5e-10, 1e-20);

    const TIntMinMax actual = e->GetGraphicActualScaleMinMax(1);
    EXPECT_EQ(actual.Min, -10);
    EXPECT_EQ(actual.Max, -8);
    const TIntMinMax seen = e->GetGraphicScaleMinMax(1);
    // The 0 of the second sample is still the lowest value seen. It has no log10, so the lower
    // bound stays unset, although the current value alone gives -10.
    EXPECT_EQ(seen.Min, MaxInt);
    EXPECT_EQ(seen.Max, -8);

    // With the extremes cleared, the old 0 no longer counts, and the next deviations, from about
    // 4e-10 up, give -10 again.
    e->BaseResetMinimumMaximum(0);
    e->AddData({2e-9});
    EXPECT_EQ(e->GetGraphicScaleMinMax(1).Min, -10);
}

TEST(TVirtAllanData, PersistenceGrowsOneTauAtATimeAndHoldsTheLogRange) {
    auto e = MakeEngine(TVirtAllanData::KindFrequency, 2);
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> noise(1e-12, 5e-12);
    TPersistArray persist;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    // Samples fed since the start, shared by the calls of feedTo: feedTo(n) takes the engine up to
    // n in total, not n further. It must go back to 0 together with BaseReset.
    int fed = 0;
    // Channel 2 stays constant: its deviations are 0, logged as 0.
    auto feedTo = [&](int samples) {
        for (; fed < samples; ++fed) {
            e->AddData({1e-9 + noise(gen), 1e-9});
            // Before tau 0 has a value GetLogADEV gives 0, which lies above the real logs near -12
            // and would stay in hi for good.
            if (e->GetLastTau() < 0) continue;
            lo = std::min(lo, e->GetLogADEV(0, 0));
            hi = std::max(hi, e->GetLogADEV(0, 0));
        }
    };

    // First values of tau t at sample 2 x its length: 2, 4, 10, 20.
    const std::vector<std::pair<int, std::size_t>> steps = {{1, 0}, {2, 1},  {3, 1},  {4, 2},
                                                            {9, 2}, {10, 3}, {20, 4}, {400, 8}};
    for (const auto& [sample, entries] : steps) {
        feedTo(sample);
        e->GetPersist(persist, 1);
        ASSERT_EQ(persist.size(), entries) << sample;
        for (std::size_t t = 0; t < persist.size(); ++t)
            EXPECT_EQ(persist[t]->Index, static_cast<std::int32_t>(t));
    }
    EXPECT_LT(lo, hi);
    EXPECT_EQ(persist[0]->Min, lo);
    EXPECT_EQ(persist[0]->Max, hi);
    // Equal inputs give deviations of 0 at each tau, and their log is given as 0, so entries exist
    // with both ends at 0.
    e->GetPersist(persist, 2);
    ASSERT_EQ(persist.size(), 8u);
    EXPECT_EQ(persist[7]->Min, 0.0);
    EXPECT_EQ(persist[7]->Max, 0.0);

    // Clearing the ranges keeps the deviations; the next sample starts every
    // range afresh at the current value.
    e->BaseResetPersist(-1);
    e->GetPersist(persist, 1);
    EXPECT_TRUE(persist.empty());
    // Sample 401 closes a block for tau 0 alone, as 401 is no multiple of the longer lengths. The
    // 8 ranges return nevertheless, opened from the deviations still held.
    feedTo(401);
    e->GetPersist(persist, 1);
    ASSERT_EQ(persist.size(), 8u);
    for (std::size_t t = 0; t < persist.size(); ++t) {
        EXPECT_EQ(persist[t]->Min, e->GetLogADEV(0, static_cast<std::int32_t>(t)));
        EXPECT_EQ(persist[t]->Max, persist[t]->Min);
    }
    // One channel only.
    feedTo(402);
    // BaseResetPersist counts from 0: 1 here is the channel that GetPersist calls 2.
    e->BaseResetPersist(1);
    e->GetPersist(persist, 2);
    EXPECT_TRUE(persist.empty());
    e->GetPersist(persist, 1);
    EXPECT_EQ(persist.size(), 8u);

    e->BaseReset();
    e->GetPersist(persist, 1);
    EXPECT_TRUE(persist.empty());
    TInt64Array counts;
    e->GetTauCounts(counts);
    EXPECT_TRUE(counts.empty());
    EXPECT_EQ(e->GetADEV(0, 0), 0.0);
    EXPECT_EQ(e->GetSampleCount(), 0);
    fed = 0;
    feedTo(1);
    EXPECT_EQ(e->GetLastTau(), -1);
    // 4 samples give tau 0 three differences and tau 1 one, hence 2 entries, as on a new engine.
    feedTo(4);
    e->GetPersist(persist, 1);
    EXPECT_EQ(persist.size(), 2u);
}

namespace {

// Three channels: white frequency noise, random-walk frequency noise and white
// phase noise, all on a frequency offset, as fractional frequency y and as
// phase x in ps at an interval of tau0 seconds. No value is exactly 0.
struct TNoiseSeries {
    std::vector<std::vector<double>> y;
    std::vector<std::vector<double>> x;
};

TNoiseSeries MakeNoise(std::size_t n, double tau0) {
    std::mt19937_64 gen(20260101);
    // Box-Muller on the raw generator: the same numbers on every library.
    auto gauss = [&gen] {
        // The shift leaves 53 random bits, what a double holds exactly. The added 0.5 keeps u1
        // above 0, where log would give minus infinity.
        const double u1 = (static_cast<double>(gen() >> 11) + 0.5) * 0x1.0p-53;
        // Two statements fix the order of the two draws; inside one expression the compiler could
        // swap them and change the series.
        const double u2 = (static_cast<double>(gen() >> 11) + 0.5) * 0x1.0p-53;
        return std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
    };
    const double offset = 1e-9;
    TNoiseSeries s;
    s.y.assign(3, std::vector<double>(n));
    s.x.assign(3, std::vector<double>(n));
    double walk = 0;
    // Starting well away from 0 and rising by the offset keeps the phases off 0, which the engine
    // takes for a missing value.
    double x0 = 1000;
    double x1 = 2000;
    double wpm = 3000 + gauss();
    for (std::size_t i = 0; i < n; ++i) {
        s.y[0][i] = offset + 1e-11 * gauss();
        walk += 1e-13 * gauss();
        s.y[1][i] = offset + walk;
        // One step of phase is frequency times interval, here in ps: 1e-9 * 0.1 s * 1e12 = 100 ps.
        x0 += s.y[0][i] * tau0 * 1e12;
        x1 += s.y[1][i] * tau0 * 1e12;
        s.x[0][i] = x0;
        s.x[1][i] = x1;
        // The noise sits on the straight line and is not summed up, which makes it white in phase.
        // The frequency is then taken back from two neighbouring phases, so both forms describe
        // one signal.
        const double next = 3000 + offset * tau0 * 1e12 * static_cast<double>(i + 1) + gauss();
        s.y[2][i] = (next - wpm) * 1e-12 / tau0;
        s.x[2][i] = next;
        wpm = next;
    }
    return s;
}

// Textbook non-overlapping ADEV from fractional frequency: averages of the
// blocks [k m, (k + 1) m), squared first differences over 2 (M - 1).
long double DirectFrequencyAdev(const std::vector<double>& y, std::size_t m, std::size_t& differences) {
    // A rest shorter than m is dropped: 5 values at m = 2 make 2 blocks. There must be at least 2,
    // since blocks - 1 is the divisor and blocks is unsigned.
    const std::size_t blocks = y.size() / m;
    std::vector<long double> avg(blocks);
    for (std::size_t k = 0; k < blocks; ++k) {
        long double sum = 0;
        for (std::size_t i = k * m; i < (k + 1) * m; ++i)
            sum += y[i];
        avg[k] = sum / m;
    }
    long double sum = 0;
    for (std::size_t k = 0; k + 1 < blocks; ++k)
        sum += (avg[k + 1] - avg[k]) * (avg[k + 1] - avg[k]);
    differences = blocks - 1;
    return std::sqrt(sum / (2 * (blocks - 1)));
}

// Textbook non-overlapping ADEV from phase: the points m - 1, 2m - 1, ... in
// seconds, squared second differences over 2 (N - 2), divided by tau.
long double DirectPhaseAdev(const std::vector<double>& xPs, std::size_t m, long double tau0,
                            std::size_t& differences) {
    std::vector<long double> x;
    // Takes the last point of each block: at m = 2 the indexes 1, 3, 5, ... At least three points
    // are needed, as x.size() - 2 is the divisor below.
    for (std::size_t i = m - 1; i < xPs.size(); i += m)
        x.push_back(static_cast<long double>(xPs[i]) * 1e-12L);
    long double sum = 0;
    // Written with i + 2 on the left because x.size() - 2 would wrap around for fewer than two
    // points.
    for (std::size_t i = 0; i + 2 < x.size(); ++i) {
        const long double d = x[i + 2] - 2 * x[i + 1] + x[i];
        sum += d * d;
    }
    differences = x.size() - 2;
    return std::sqrt(sum / (2 * (x.size() - 2))) / (m * tau0);
}

} // namespace

TEST(TVirtAllanData, EqualsTheTextbookDeviationAtEveryTau) {
    constexpr std::size_t Samples = 100000;
    constexpr std::int32_t IntervalMs = 100;
    const TNoiseSeries s = MakeNoise(Samples, IntervalMs / 1000.0);
    // A stray 0 would be taken for a missing value and set the engine apart from the direct sums.
    for (const auto* series : {&s.x, &s.y})
        for (const auto& channel : *series)
            for (const double v : channel)
                ASSERT_NE(v, 0.0);

    struct Kind {
        std::uint8_t kind;
        const std::vector<std::vector<double>>* data;
        std::int32_t lastTau; // the longest tau with 2 (frequency) or 3 (phase) points
    };
    // 100,000 samples hold two blocks of 50,000, tau 14. Phase needs three points, and three times
    // 50,000 is too many, so it ends at tau 13, 20,000 long.
    for (const Kind& k :
         {Kind{TVirtAllanData::KindFrequency, &s.y, 14}, Kind{TVirtAllanData::KindPhaseRes, &s.x, 13},
          Kind{TVirtAllanData::KindPhaseDiff, &s.x, 13}}) {
        auto e = MakeEngine(k.kind, 3, IntervalMs);
        TDoubleArray sample(3);
        for (std::size_t i = 0; i < Samples; ++i) {
            // The series are stored by channel, while the engine wants one value from each channel
            // per call.
            for (std::size_t c = 0; c < 3; ++c)
                sample[c] = (*k.data)[c][i];
            e->AddData(sample);
        }
        ASSERT_EQ(e->GetLastTau(), k.lastTau) << int(k.kind);
        TInt64Array counts;
        e->GetTauCounts(counts);
        ASSERT_EQ(counts.size(), static_cast<std::size_t>(k.lastTau + 1));
        for (std::int32_t t = 0; t <= k.lastTau; ++t) {
            const auto m = static_cast<std::size_t>(CIntSteps125[static_cast<std::size_t>(t)]);
            for (std::int32_t c = 0; c < 3; ++c) {
                std::size_t differences = 0;
                const long double direct =
                    k.kind == TVirtAllanData::KindFrequency
                        ? DirectFrequencyAdev((*k.data)[c], m, differences)
                        : DirectPhaseAdev((*k.data)[c], m, IntervalMs / 1000.0L, differences);
                const double adev = e->GetADEV(c, t);
                // Compared as a ratio, since the deviations differ by powers of ten between
                // channels and taus and one absolute limit would not fit them.
                EXPECT_NEAR(adev / direct, 1.0, 1e-9)
                    << "kind " << int(k.kind) << " channel " << c << " tau " << t;
                // A count is the number of differences: at tau 0 the 100,000 samples give 99,999
                // for frequency and 99,998 for phase.
                EXPECT_EQ(counts[static_cast<std::size_t>(t)], static_cast<std::int64_t>(differences))
                    << "kind " << int(k.kind) << " tau " << t;
            }
        }
        for (std::int32_t t = k.lastTau + 1; t <= TauMax; ++t)
            EXPECT_EQ(e->GetADEV(0, t), 0.0);
    }
}

// A reset in the middle of blocks (7 is no multiple of 2, 5, 10, ...) leaves
// nothing of the earlier run: no partial block sums, no boundary phase, no
// persistence ranges. The engine then equals one that saw the second run only,
// whose ranges span exactly the log10 of every deviation it published.
TEST(TVirtAllanData, ResetInsideBlocksEqualsAFreshEngineAndRangesHoldEveryLog) {
    constexpr std::size_t Samples = 2000;
    const TNoiseSeries s = MakeNoise(Samples, 0.1);
    for (const std::uint8_t kind :
         {TVirtAllanData::KindFrequency, TVirtAllanData::KindPhaseRes, TVirtAllanData::KindPhaseDiff}) {
        const auto& data = kind == TVirtAllanData::KindFrequency ? s.y : s.x;
        auto reset = MakeEngine(kind, 3, 100);
        auto fresh = MakeEngine(kind, 3, 100);
        TDoubleArray sample(3);
        // Values at twice the size and taken from the far end, so that anything left over from
        // them would show in the second run.
        for (std::size_t i = 0; i < 7; ++i) {
            for (std::size_t c = 0; c < 3; ++c)
                sample[c] = 2 * data[c][Samples - 1 - i];
            reset->AddData(sample);
        }
        // After 7 samples tau 1 is one sample into a block and tau 2 two.
        reset->BaseReset();
        // The persistence ranges as the log10 of every published deviation.
        std::vector<std::vector<double>> lo(3, std::vector<double>(TauMax + 1, NAN));
        std::vector<std::vector<double>> hi = lo;
        TInt64Array before;
        TInt64Array after;
        for (std::size_t i = 0; i < Samples; ++i) {
            for (std::size_t c = 0; c < 3; ++c)
                sample[c] = data[c][i];
            reset->AddData(sample);
            fresh->GetTauCounts(before);
            fresh->AddData(sample);
            fresh->GetTauCounts(after);
            for (std::size_t t = 0; t < after.size(); ++t) {
                // A tau whose count has not moved published nothing new. The size test comes first
                // because a tau that has just opened has no earlier count.
                if (t < before.size() && after[t] == before[t]) continue;
                for (std::size_t c = 0; c < 3; ++c) {
                    const double l =
                        fresh->GetLogADEV(static_cast<std::int32_t>(c), static_cast<std::int32_t>(t));
                    if (std::isnan(lo[c][t]) || l < lo[c][t]) lo[c][t] = l;
                    if (std::isnan(hi[c][t]) || l > hi[c][t]) hi[c][t] = l;
                }
            }
        }
        ASSERT_EQ(reset->GetLastTau(), fresh->GetLastTau());
        TInt64Array a;
        TInt64Array b;
        reset->GetTauCounts(a);
        fresh->GetTauCounts(b);
        EXPECT_EQ(a, b) << int(kind);
        // Exact equality is fair here: both engines do the same sums on the same inputs from the
        // same start.
        for (std::int32_t c = 0; c < 3; ++c) {
            for (std::int32_t t = 0; t <= TauMax; ++t)
                EXPECT_EQ(reset->GetADEV(c, t), fresh->GetADEV(c, t)) << int(kind) << " " << c << " " << t;
            TPersistArray pa;
            TPersistArray pb;
            reset->GetPersist(pa, c + 1);
            fresh->GetPersist(pb, c + 1);
            ASSERT_EQ(pa.size(), pb.size());
            for (std::size_t t = 0; t < pa.size(); ++t) {
                EXPECT_EQ(pa[t]->Min, pb[t]->Min);
                EXPECT_EQ(pa[t]->Max, pb[t]->Max);
                EXPECT_EQ(pb[t]->Min, lo[static_cast<std::size_t>(c)][t])
                    << int(kind) << " " << c << " " << t;
                EXPECT_EQ(pb[t]->Max, hi[static_cast<std::size_t>(c)][t])
                    << int(kind) << " " << c << " " << t;
            }
        }
    }
}

// Persistence ranges of two engines, or of an engine and what a test tracked,
// must agree entry for entry.
void ExpectSamePersist(TVirtAllanData& e, std::int32_t ch, const std::vector<double>& lo,
                       const std::vector<double>& hi, const std::string& where) {
    TPersistArray persist;
    e.GetPersist(persist, ch);
    // The expected length is the run of tracked taus from 0 to the first gap, ending at the
    // engine's last tau, so entry t of the list can be compared with tau t.
    std::size_t expected = 0;
    while (expected < lo.size() && static_cast<std::int32_t>(expected) <= e.GetLastTau() &&
           !std::isnan(lo[expected]))
        ++expected;
    ASSERT_EQ(persist.size(), expected) << where;
    for (std::size_t t = 0; t < persist.size(); ++t) {
        ASSERT_EQ(persist[t]->Min, lo[t]) << where << " tau " << t;
        ASSERT_EQ(persist[t]->Max, hi[t]) << where << " tau " << t;
    }
}

// Long runs settle: nearly every new deviation then lies inside its extremes
// and ranges. A change of interval, a reset of the ranges or a full reset after
// such a run must not leave any deviation unaccounted for, at any sample.
TEST(TVirtAllanData, RangesHoldEveryLogAcrossIntervalChangesAndResets) {
    constexpr std::size_t Samples = 6000;
    const TNoiseSeries s = MakeNoise(Samples, 0.1);
    for (const std::uint8_t kind :
         {TVirtAllanData::KindFrequency, TVirtAllanData::KindPhaseRes, TVirtAllanData::KindPhaseDiff}) {
        const auto& data = kind == TVirtAllanData::KindFrequency ? s.y : s.x;
        auto e = MakeEngine(kind, 3, 100);
        std::vector<std::vector<double>> lo(3, std::vector<double>(TauMax + 1, NAN));
        std::vector<std::vector<double>> hi = lo;
        // Widens the tracked range by the deviation the engine shows at tau t now, for the three
        // channels.
        const auto take = [&](TVirtAllanData& engine, std::size_t t) {
            for (std::size_t c = 0; c < 3; ++c) {
                const double l =
                    engine.GetLogADEV(static_cast<std::int32_t>(c), static_cast<std::int32_t>(t));
                if (std::isnan(lo[c][t]) || l < lo[c][t]) lo[c][t] = l;
                if (std::isnan(hi[c][t]) || l > hi[c][t]) hi[c][t] = l;
            }
        };
        const auto clearTracked = [&] {
            for (auto& row : lo)
                std::fill(row.begin(), row.end(), NAN);
            hi = lo;
        };
        bool rangesCleared = false;
        TDoubleArray sample(3);
        TInt64Array before;
        TInt64Array after;
        for (std::size_t i = 0; i < Samples; ++i) {
            // For phase the divisor tau shrinks tenfold while the running means go on, so new
            // deviations come out about ten times as large and must push the log ranges up by
            // about 1.
            if (i == 2000) e->FIntervalMs = 10;
            if (i == 4000) {
                e->BaseResetPersist(-1);
                clearTracked();
                rangesCleared = true;
            }
            for (std::size_t c = 0; c < 3; ++c)
                sample[c] = data[c][i] + (i >= 2000 ? 0.5 * data[c][(i * 7) % Samples] : 0.0);
            e->GetTauCounts(before);
            e->AddData(sample);
            e->GetTauCounts(after);
            // After a reset of the ranges every deviation so far counts again.
            for (std::size_t t = 0; t < after.size(); ++t)
                if (rangesCleared || t >= before.size() || after[t] != before[t]) take(*e, t);
            rangesCleared = false;
            // Tracking takes in each sample; the comparison is made at each tenth.
            if (i % 10 != 9) continue;
            for (std::int32_t c = 0; c < 3; ++c)
                ExpectSamePersist(*e, c + 1, lo[static_cast<std::size_t>(c)], hi[static_cast<std::size_t>(c)],
                                  "kind " + std::to_string(kind) + " sample " + std::to_string(i));
            // An ASSERT in a helper leaves the helper alone, so the test has to stop itself before
            // it repeats the failure over the rest of the run.
            if (HasFatalFailure()) return;
        }

        // A full reset, then another run, as a fresh engine has it.
        auto fresh = MakeEngine(kind, 3, 10);
        e->BaseReset();
        clearTracked();
        for (std::size_t i = 0; i < 3000; ++i) {
            // At the level of the run before, so that its ranges would hold
            // the first deviations.
            for (std::size_t c = 0; c < 3; ++c)
                sample[c] = data[c][i + 3000] + 0.5 * data[c][(i * 7) % Samples];
            e->AddData(sample);
            fresh->GetTauCounts(before);
            fresh->AddData(sample);
            fresh->GetTauCounts(after);
            for (std::size_t t = 0; t < after.size(); ++t)
                if (t >= before.size() || after[t] != before[t]) take(*fresh, t);
            for (std::int32_t c = 0; c < 3; ++c)
                ExpectSamePersist(*e, c + 1, lo[static_cast<std::size_t>(c)], hi[static_cast<std::size_t>(c)],
                                  "after reset, kind " + std::to_string(kind) + " sample " +
                                      std::to_string(i));
            if (HasFatalFailure()) return;
        }
        for (std::int32_t c = 0; c < 3; ++c) {
            const TIntMinMax a = e->GetGraphicScaleMinMax(c + 1);
            const TIntMinMax b = fresh->GetGraphicScaleMinMax(c + 1);
            EXPECT_EQ(a.Min, b.Min);
            EXPECT_EQ(a.Max, b.Max);
        }
    }
}

// A run whose deviation rises slowly leaves wide extremes and ranges behind;
// after a reset the first deviation, lying inside them, must still open them.
TEST(TVirtAllanData, ResetAfterASettledRunForgetsItsRanges) {
    for (const std::uint8_t kind :
         {TVirtAllanData::KindFrequency, TVirtAllanData::KindPhaseRes, TVirtAllanData::KindPhaseDiff}) {
        const double base = kind == TVirtAllanData::KindFrequency ? 1e-9 : 1000.0;
        const double unit = kind == TVirtAllanData::KindFrequency ? 1e-12 : 1.0;
        // Alternating around the base: every difference has the amplitude's size.
        const auto value = [&](std::size_t i, double amplitude) {
            return base + (i % 2 == 0 ? amplitude : -amplitude) * unit;
        };
        auto e = MakeEngine(kind, 1, 100);
        // The amplitude climbs from 1 towards 3, so the old run leaves ranges on both sides of the
        // amplitude 2 used afterwards.
        for (std::size_t i = 0; i < 2000; ++i)
            e->AddData({value(i, 1.0 + 2.0 * static_cast<double>(i) / 2000)});
        e->BaseReset();
        auto fresh = MakeEngine(kind, 1, 100);
        for (std::size_t i = 0; i < 40; ++i) {
            e->AddData({value(i, 2.0)});
            fresh->AddData({value(i, 2.0)});
            TPersistArray pa;
            TPersistArray pb;
            e->GetPersist(pa, 1);
            fresh->GetPersist(pb, 1);
            ASSERT_EQ(pa.size(), pb.size()) << int(kind) << " " << i;
            for (std::size_t t = 0; t < pa.size(); ++t) {
                EXPECT_EQ(pa[t]->Min, pb[t]->Min) << int(kind) << " " << i << " " << t;
                EXPECT_EQ(pa[t]->Max, pb[t]->Max) << int(kind) << " " << i << " " << t;
            }
        }
        EXPECT_EQ(e->GetGraphicScaleMinMax(1).Min, fresh->GetGraphicScaleMinMax(1).Min);
    }
}

TEST(TVirtAllanData, NonFiniteInputKeepsThePreviousValue) {
    // A value that is not a number must not turn weeks of running means into
    // NaN: the channel keeps its previous input, as if it had been repeated.
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    for (const std::uint8_t kind : {TVirtAllanData::KindFrequency, TVirtAllanData::KindPhaseRes}) {
        for (const double b : bad) {
            std::vector<double> series;
            // (i * 7) % 5 runs through 0, 2, 4, 1, 3, which keeps neighbouring inputs different,
            // so there are deviations to compare.
            for (int i = 0; i < 300; ++i)
                series.push_back(kind == TVirtAllanData::KindFrequency ? 1e-9 + 1e-12 * ((i * 7) % 5)
                                                                       : 100.0 + 10.0 * i + (i * 7) % 5);
            std::vector<double> repeated = series;
            series[33] = b;
            // The reference gets the value at 32 a second time, which is what holding the input
            // comes to.
            repeated[33] = repeated[32];
            auto withBad = MakeEngine(kind, 1, 100);
            auto reference = MakeEngine(kind, 1, 100);
            Feed(*withBad, series);
            Feed(*reference, repeated);
            for (std::int32_t t = 0; t <= TauMax; ++t)
                EXPECT_EQ(withBad->GetADEV(0, t), reference->GetADEV(0, t)) << int(kind) << " " << t;
            EXPECT_TRUE(std::isfinite(withBad->GetADEV(0, 0)));
            // Two idle engines would agree as well; a nonzero deviation rules that out.
            EXPECT_NE(withBad->GetADEV(0, 0), 0.0);
        }
    }
}

TEST(TVirtAllanData, PhaseWithoutIntervalPublishesNothingButKeepsTheMean) {
    auto e = MakeEngine(TVirtAllanData::KindPhaseDiff, 1, 0);
    // 10 - 40 + 40 = 10 ps goes into the mean, but with an interval of 0 there is no tau to divide
    // by, so the deviation stays unset.
    Feed(*e, {10, 20, 40});
    EXPECT_EQ(e->GetADEV(0, 0), 0.0);
    EXPECT_EQ(e->GetLastTau(), -1);
    EXPECT_EQ(e->GetGraphicActualScaleMinMax(1).Min, MaxInt);

    // Second differences 10 and 20 ps: the mean holds both.
    e->FIntervalMs = 1000;
    // 20 - 80 + 80 = 20 ps. The mean of 100 and 400 is 250, and sqrt(250 / 2) = sqrt(125) ps over
    // 1 s. Had the first difference been lost, it would be sqrt(200).
    e->AddData({80});
    EXPECT_NEAR(e->GetADEV(0, 0), std::sqrt(125.0) * 1e-12, 1e-20);
    EXPECT_EQ(e->GetLastTau(), 0);
}

TEST(TVirtAllanData, ChannelsWithoutAValueKeepTheirInput) {
    // Channel 2 gets no value in the third sample and repeats its last one.
    auto shortSample = MakeEngine(TVirtAllanData::KindFrequency, 2);
    auto full = MakeEngine(TVirtAllanData::KindFrequency, 2);
    // The third sample is one value short, the fourth one too long: the 9e-9 belongs to no channel
    // and is ignored.
    const std::vector<TDoubleArray> samples = {{1e-9, 4e-9}, {2e-9, 6e-9}, {3e-9}, {1e-9, 5e-9, 9e-9}};
    const std::vector<TDoubleArray> filled = {{1e-9, 4e-9}, {2e-9, 6e-9}, {3e-9, 6e-9}, {1e-9, 5e-9}};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        shortSample->AddData(samples[i]);
        full->AddData(filled[i]);
    }
    for (std::int32_t c = 0; c < 2; ++c)
        for (std::int32_t t = 0; t < 2; ++t) {
            EXPECT_NE(full->GetADEV(c, t), 0.0);
            EXPECT_EQ(shortSample->GetADEV(c, t), full->GetADEV(c, t)) << c << "," << t;
        }
}

TEST(TVirtAllanData, DebugLinesGoToItsLoggerOnly) {
    TLogCapture log;
    auto e = MakeEngine(TVirtAllanData::KindFrequency, 1, 1000, log.Id());
    e->SetDecayConst(5);
    // Setting the same value again must not log again; the search at the end finds one line.
    e->SetDecayConst(5);
    // The step of 1e-9 gives 1e-9 / sqrt(2) = 7.07106781186548e-10, the number looked for with its
    // 15 digits.
    Feed(*e, {1e-9, 2e-9});
    e->BaseReset();
    const std::string text = log.Text();
    for (const char* line : {"TVirtAllanData-Freq.Create: TauMax=18",
                             "TVirtAllanData-Freq.AddData sampleCount=1, Kanalanz=1, Data=1e-09; ",
                             "TVirtAllanData-Freq.CalcADEVfrequency v=0 Input=2e-09",
                             "TVirtAllanData-Freq.CalcADEVfrequency LastTau=0",
                             "TVirtAllanData-Freq.CalcADEVMinMax FADEVMax[0,0]=7.07106781186548e-10",
                             "TVirtAllanData-Freq.BaseReset, FtauMax=18, FRealCount=1, FVirtualCount=1",
                             "TVirtAllanData-Freq.BaseResetPersist, v=0"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    const std::string decay = "TVirtAllanData-Freq.SetDecayConst 5";
    const auto first = text.find(decay);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find(decay, first + 1), std::string::npos);
}

namespace {

// Everything an engine shows, bit for bit.
void ExpectSameOutputs(TVirtAllanData& a, TVirtAllanData& b, const std::string& where) {
    ASSERT_EQ(a.GetLastTau(), b.GetLastTau()) << where;
    TInt64Array ca;
    TInt64Array cb;
    a.GetTauCounts(ca);
    b.GetTauCounts(cb);
    ASSERT_EQ(ca, cb) << where;
    for (std::int32_t ch = 1; ch <= a.GetRealCount(); ++ch) {
        TDoubleArray va;
        TDoubleArray vb;
        a.GetValues(va, ch);
        b.GetValues(vb, ch);
        // Compared as bits: NaN equals NaN of the same pattern, and 0.0 differs from -0.0. A plain
        // == would do the reverse on both.
        for (std::size_t t = 0; t < va.size(); ++t)
            ASSERT_EQ(std::bit_cast<std::uint64_t>(va[t]), std::bit_cast<std::uint64_t>(vb[t]))
                << where << " ch " << ch << " tau " << t;
        TPersistArray pa;
        TPersistArray pb;
        a.GetPersist(pa, ch);
        b.GetPersist(pb, ch);
        ASSERT_EQ(pa.size(), pb.size()) << where << " ch " << ch;
        for (std::size_t t = 0; t < pa.size(); ++t) {
            ASSERT_EQ(pa[t]->Min, pb[t]->Min) << where << " ch " << ch << " tau " << t;
            ASSERT_EQ(pa[t]->Max, pb[t]->Max) << where << " ch " << ch << " tau " << t;
        }
        const TIntMinMax sa = a.GetGraphicScaleMinMax(ch);
        const TIntMinMax sb = b.GetGraphicScaleMinMax(ch);
        ASSERT_EQ(sa.Min, sb.Min) << where << " ch " << ch;
        ASSERT_EQ(sa.Max, sb.Max) << where << " ch " << ch;
    }
}

} // namespace

// A logged engine checks extremes and ranges in a pass of its own, channel by
// channel; an engine without log does it in the pass that takes the
// deviations. Both must agree in every value through resets of every kind,
// channel-count and interval changes, channels without values (0, NaN, short
// samples) and a decay constant.
TEST(TVirtAllanData, OnePassEqualsTheSeparateExtremesPass) {
    constexpr int Samples = 7000;
    for (const std::uint8_t kind :
         {TVirtAllanData::KindFrequency, TVirtAllanData::KindPhaseRes, TVirtAllanData::KindPhaseDiff}) {
        TLogCapture log;
        auto logged = MakeEngine(kind, 4, 100, log.Id());
        auto plain = MakeEngine(kind, 4, 100);
        std::mt19937_64 gen(76);
        std::normal_distribution<double> noise;
        // Room for 6 channels, the most this run uses. The phases live outside the engines and so
        // go on through resets.
        std::vector<double> phase(6, 1000.0);
        std::int32_t channels = 4;
        // Runs one step on both engines, so that the log stays the one difference between them.
        const auto both = [&](const auto& step) {
            step(*logged);
            step(*plain);
        };
        for (int i = 1; i <= Samples; ++i) {
            switch (i) {
            case 900: both([](TVirtAllanData& e) { e.BaseReset(); }); break;
            case 1700:
                channels = 6;
                both([](TVirtAllanData& e) {
                    e.SetChannelCount(6);
                    e.BaseReset();
                });
                break;
            case 2600: both([](TVirtAllanData& e) { e.FIntervalMs = 200; }); break;
            case 3100: both([](TVirtAllanData& e) { e.BaseResetPersist(1); }); break;
            case 3500: both([](TVirtAllanData& e) { e.BaseResetMinimumMaximum(2); }); break;
            case 4000: both([](TVirtAllanData& e) { e.BaseResetPersist(-1); }); break;
            case 4400: both([](TVirtAllanData& e) { e.SetDecayConst(40); }); break;
            case 4800:
                // Fewer channels without a restart keep their running means.
                channels = 3;
                both([](TVirtAllanData& e) { e.SetChannelCount(3); });
                break;
            case 5500: both([](TVirtAllanData& e) { e.FIntervalMs = 0; }); break;
            case 5700: both([](TVirtAllanData& e) { e.FIntervalMs = 100; }); break;
            default: break;
            }
            TDoubleArray sample(static_cast<std::size_t>(channels));
            for (std::size_t c = 0; c < sample.size(); ++c) {
                // The phase advances for the frequency kind too, so its draws are also taken
                // there; channel 0 is ten times as noisy as the others.
                phase[c] += 100.0 + (c == 0 ? 10.0 : 1.0) * noise(gen);
                sample[c] = kind == TVirtAllanData::KindFrequency ? 1e-9 + 1e-11 * noise(gen) : phase[c];
            }
            // Channel 1 without a value for a while, channel 0 now and then
            // not finite, and some samples too short for the last channel.
            if (i > 1200 && i < 2100) sample[1] = 0.0;
            // Done before the sample is shortened; with at least 3 channels, indexes 0 and 1 exist
            // here.
            if (i % 61 == 0) sample[0] = std::numeric_limits<double>::quiet_NaN();
            if (i % 89 == 0) sample.pop_back();
            both([&](TVirtAllanData& e) { e.AddData(sample); });
            if (i % 250 == 0 || i == Samples)
                ExpectSameOutputs(*logged, *plain, "kind " + std::to_string(kind) + " sample " + std::to_string(i));
            if (HasFailure()) return;
        }
        // 5301 samples follow the last full reset, enough for three blocks of 1000, the length of
        // tau 9. Without this check the run could pass on engines that hold little.
        EXPECT_GE(plain->GetLastTau(), 9);
    }
}

namespace {

// FNV-1a over the bits of everything an engine shows.
struct TOutputDigest {
    std::uint64_t Value = 1469598103934665603ULL;
    void Add(std::uint64_t word) {
        // The word goes in byte by byte, lowest first, by shifting, so the digest does not depend
        // on the byte order of the machine.
        for (int b = 0; b < 8; ++b) {
            Value ^= (word >> (8 * b)) & 0xFF;
            Value *= 1099511628211ULL;
        }
    }
    void Add(double v) { Add(std::bit_cast<std::uint64_t>(v)); }
    void Add(const TVirtAllanData& e) {
        // The casts choose the overload: a signed 64-bit number converts to uint64_t and to double
        // equally well, and the call would not compile. -1 goes in as 2^64 - 1.
        Add(static_cast<std::uint64_t>(e.GetLastTau()));
        TInt64Array counts;
        e.GetTauCounts(counts);
        for (const std::int64_t n : counts)
            Add(static_cast<std::uint64_t>(n));
        for (std::int32_t ch = 1; ch <= e.GetRealCount(); ++ch) {
            TDoubleArray values;
            e.GetValues(values, ch);
            for (const double v : values)
                Add(v);
            TPersistArray persist;
            e.GetPersist(persist, ch);
            for (const auto& entry : persist) {
                Add(entry->Min);
                Add(entry->Max);
            }
            for (const TIntMinMax& s : {e.GetGraphicScaleMinMax(ch), e.GetGraphicActualScaleMinMax(ch)}) {
                // By way of 32 bits a negative decade is not sign-extended: -13 goes in as
                // 4294967283. Changing this changes the digests.
                Add(static_cast<std::uint64_t>(static_cast<std::uint32_t>(s.Min)));
                Add(static_cast<std::uint64_t>(static_cast<std::uint32_t>(s.Max)));
            }
        }
    }
    // Each line from the engine's name on; the time in front differs.
    void AddLines(const std::string& text) {
        std::size_t from = 0;
        while (from < text.size()) {
            std::size_t end = text.find('\n', from);
            if (end == std::string::npos) end = text.size();
            const std::size_t name = text.find("TVirtAllanData", from);
            // If no name is found before end, the loop adds nothing for the line.
            for (std::size_t i = name; i < end; ++i) {
                Value ^= static_cast<unsigned char>(text[i]);
                Value *= 1099511628211ULL;
            }
            from = end + 1;
        }
    }
};

} // namespace

// The odd roads through an engine, each recorded once: decay constants
// (positive, one, negative, back to none), deviations too large for a double
// (an infinite mean, then a negative decay that keeps only the last value),
// intervals of 0, changing intervals, zeros, NaN and infinities, short and
// empty samples, every kind of reset and channel-count changes. The digests
// hold every shown value and, for a logged engine, every debug line; a change
// of the engine's arithmetic or of the order of its updates shows here.
TEST(TVirtAllanData, OddStreamsKeepTheirRecordedOutputs) {
    constexpr int Samples = 6000;
    struct Expected {
        std::uint8_t kind;
        std::uint64_t plain;
        std::uint64_t logged;
    };
    // The two phase kinds share one plain digest, so they show the same values. The logged digests
    // differ, as the debug lines bring in the engine's name with its kind.
    for (const Expected& k : {Expected{TVirtAllanData::KindFrequency, 14182689421874732056ULL, 9307101568456359402ULL},
                              Expected{TVirtAllanData::KindPhaseRes, 9169700391962822269ULL, 16276850125093329773ULL},
                              Expected{TVirtAllanData::KindPhaseDiff, 9169700391962822269ULL, 9791307760754635099ULL}}) {
        TLogCapture log;
        auto logged = MakeEngine(k.kind, 5, 100, log.Id());
        auto plain = MakeEngine(k.kind, 5, 100);
        const auto both = [&](const auto& step) {
            step(*logged);
            step(*plain);
        };
        std::mt19937_64 gen(4711);
        std::normal_distribution<double> noise;
        std::vector<double> phase(7, 500.0);
        std::int32_t channels = 5;
        TOutputDigest plainDigest;
        TOutputDigest loggedDigest;
        for (int i = 1; i <= Samples; ++i) {
            switch (i) {
            case 400: both([](TVirtAllanData& e) { e.SetDecayConst(7); }); break;
            case 900: both([](TVirtAllanData& e) { e.SetDecayConst(1); }); break;
            case 1300: both([](TVirtAllanData& e) { e.SetDecayConst(0); }); break;
            case 1500: both([](TVirtAllanData& e) { e.FIntervalMs = 0; }); break;
            case 1650: both([](TVirtAllanData& e) { e.FIntervalMs = 250; }); break;
            case 2000: both([](TVirtAllanData& e) { e.SetDecayConst(-3); }); break;
            case 2600: both([](TVirtAllanData& e) { e.SetDecayConst(0); }); break;
            case 2900: both([](TVirtAllanData& e) { e.BaseResetMinimumMaximum(3); }); break;
            case 3100:
                // Two channels join a run in progress; the full reset follows 200 samples later.
                channels = 7;
                both([](TVirtAllanData& e) { e.SetChannelCount(7); });
                break;
            case 3300: both([](TVirtAllanData& e) { e.BaseReset(); }); break;
            case 3700: both([](TVirtAllanData& e) { e.SetDecayConst(25); }); break;
            case 4100: both([](TVirtAllanData& e) { e.BaseResetPersist(-1); }); break;
            case 4300: both([](TVirtAllanData& e) { e.FIntervalMs = 100; }); break;
            case 4700:
                // The smallest count of the run, and still enough for sample[3] below.
                channels = 4;
                both([](TVirtAllanData& e) {
                    e.SetChannelCount(4);
                    e.SetDecayConst(0);
                });
                break;
            case 5200: both([](TVirtAllanData& e) { e.BaseResetPersist(2); }); break;
            default: break;
            }
            TDoubleArray sample(static_cast<std::size_t>(channels));
            for (std::size_t c = 0; c < sample.size(); ++c) {
                phase[c] += 50.0 + (1.0 + static_cast<double>(c)) * noise(gen);
                sample[c] = k.kind == TVirtAllanData::KindFrequency ? 2e-9 + 1e-11 * noise(gen) : phase[c];
            }
            // Steps too large for a squared difference in a double, before
            // and while the decay is negative.
            if ((i > 1100 && i < 1110) || (i > 2100 && i < 2120)) sample[2] = (i % 2 ? 1e200 : -1e200);
            if (i > 2400 && i < 2500) sample[1] = 0.0;
            if (i % 37 == 0) sample[0] = std::numeric_limits<double>::quiet_NaN();
            if (i % 53 == 0) sample[3] = -std::numeric_limits<double>::infinity();
            // Shortening comes after the writes to fixed places, and emptying last, since pop_back
            // on an empty vector is undefined.
            if (i % 71 == 0) sample.pop_back();
            if (i % 997 == 0) sample.clear();
            both([&](TVirtAllanData& e) { e.AddData(sample); });
            // Digesting along the way holds the states between the resets too, which one look at
            // the end would miss.
            if (i % 50 == 0) {
                plainDigest.Add(*plain);
                loggedDigest.Add(*logged);
            }
        }
        // The log goes in once, after the values. The order belongs to the recorded number, so
        // moving this line breaks it.
        loggedDigest.AddLines(log.Text());
        EXPECT_EQ(plainDigest.Value, k.plain) << "kind " << int(k.kind);
        EXPECT_EQ(loggedDigest.Value, k.logged) << "kind " << int(k.kind);
    }
}
