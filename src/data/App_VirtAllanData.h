#pragma once

// On-line Allan deviation of all channels of one measured quantity, updated
// sample by sample at the averaging times of the 1-2-5 series (1 to 1,000,000
// samples), with per-channel minima, maxima and persistence ranges.
//
// The engine takes no lock: its data manager calls every operation under its
// own lock. Two values are also read without that lock (the tau captions read
// the last tau, the owner reads and writes the decay constant from the GUI
// thread), so those two are atomic.

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/App_CommonTypes.h"

// One caption per tau 0..lastTau: the tau length in ms followed by " ms", from
// 1000 ms on whole seconds (truncated) followed by " s", each padded with
// blanks on the left to width. The length is computed in 64 bits, so long
// taus at long intervals stay right.
std::string AllanTauCaptions(const TIntArray& taus, std::int32_t lastTau, std::int32_t width,
                             std::int32_t intervalMs);

class TVirtAllanData {
public:
    // The three quantities an owner feeds: relative frequency (first differences
    // of averages), phase residual and phase difference in ps (second
    // differences of phase values).
    static constexpr std::uint8_t KindFrequency = 0;
    static constexpr std::uint8_t KindPhaseRes = 1;
    static constexpr std::uint8_t KindPhaseDiff = 2;

    // logId < 0: no debug lines (and no texts built for them). tauMax is held
    // within the 19 averaging times.
    TVirtAllanData(std::int32_t logId, std::int32_t tauMax, std::uint8_t kind);
    virtual ~TVirtAllanData();
    TVirtAllanData(const TVirtAllanData&) = delete;
    TVirtAllanData& operator=(const TVirtAllanData&) = delete;

    // Sizes every per-channel table for n channels (new entries 0), sets all
    // minima and maxima to none and empties the persistence ranges.
    void SetChannelCount(std::int32_t n);
    // The running means are not restarted.
    void SetDecayConst(std::int32_t d);

    // One sample, values[c] for channel c. Channels beyond the values keep
    // their previous input, and so does a channel whose value is not finite:
    // one NaN must not poison weeks of running means.
    void AddData(const TDoubleArray& values);
    void BaseReset();
    void BaseResetMinimumMaximum(std::int32_t c);
    // c = -1 empties the ranges of every channel.
    void BaseResetPersist(std::int32_t c);

    // c and t 0-based; 0 (no value) outside the tables.
    double GetADEV(std::int32_t c, std::int32_t t) const;
    double GetLogADEV(std::int32_t c, std::int32_t t) const;

    // Readers for the views; ch is 1-based. Every array is filled afresh.
    void GetValues(TDoubleArray& a, std::int32_t ch) const;
    void GetLogValues(TDoubleArray& a, std::int32_t ch) const;
    void GetTauCounts(TInt64Array& a) const;
    void GetTauCaptions(std::string& text, std::int32_t width, std::int32_t intervalMs) const;
    // Copies of the channel's ranges for taus 0..last tau, up to the first one
    // without a value.
    void GetPersist(TPersistArray& a, std::int32_t ch) const;
    // Index = last tau; Min and Max the decades (log10 rounded, halves to even)
    // below and above the channel's current values, or its minima and maxima.
    // Without a usable value they stay at MaxInt and MinInt.
    TIntMinMax GetGraphicActualScaleMinMax(std::int32_t ch) const;
    TIntMinMax GetGraphicScaleMinMax(std::int32_t ch) const;

    std::int32_t GetLastTau() const { return FLastTau.load(std::memory_order_relaxed); }
    std::int32_t GetDecayConst() const { return FDecayConst.load(std::memory_order_relaxed); }
    std::int32_t GetRealCount() const { return FRealCount; }
    std::int32_t GetTauMax() const { return FtauMax; }
    std::int64_t GetSampleCount() const { return FSampleCount; }

    const std::string Name;
    const std::int32_t LogId;
    // Measurement interval, set by the owner when a sample starts with a new
    // interval. The phase kinds publish no value while it is not positive.
    std::int32_t FIntervalMs = 0;

private:
    static constexpr std::int32_t MaxTaus = 19;
    // Block sums and averages are kept in extended precision: at long taus the
    // differences sit in the last digits of a double average, and plain double
    // sums would be off by parts in 1e9. The phase kinds' points are inputs,
    // doubles, and are kept as such: the extended value of a double is exact,
    // and an 80-bit store and load cost several times a double's.
    using TAverageArray = std::array<long double, 2>;
    using TPointArray = std::array<double, 3>;

    std::size_t Slot(std::int32_t c, std::int32_t t) const {
        return static_cast<std::size_t>(c) * static_cast<std::size_t>(FtauMax + 1) +
               static_cast<std::size_t>(t);
    }
    // boundaries: the taus whose block ends with this sample, ascending.
    // Direct: the extremes and ranges are updated in the same pass, right
    // after each channel's deviation (no channel stale, nothing logged).
    // Growing: no decay constant and no count held at 0 (see FCountsHeld).
    // fresh: the sample's values of every channel, taken into FInput by the
    // single-sample pass where finite; nullptr when FInput holds them already.
    template <bool Direct, bool Growing>
    void CalcADEVfrequency(const std::int32_t* boundaries, std::int32_t count, std::int32_t decay,
                           std::int32_t& lastTau, const double* fresh);
    template <bool Direct, bool Growing>
    void CalcADEVphase(const std::int32_t* boundaries, std::int32_t count, std::int32_t decay,
                       std::int32_t& lastTau, const double* fresh);
    // After a direct pass at tau t published in some channel: the channels
    // whose new deviation may move their extremes or ranges, and those that
    // published nothing there, get the check the separate pass gives them.
    void CheckPublished(std::int32_t t, const std::int32_t* outside, std::int32_t moved,
                        const std::int32_t* missed, std::int32_t missing);
    double Deviation(std::size_t i) const;
    // After slot i at tau t took a deviation, the means that need no look at it.
    void UpdateSkipMeans(std::size_t i, std::int32_t t);
    // allTaus: every tau up to lastTau, else only those with a new value.
    void CalcADEVMinMax(std::int32_t c, std::int32_t lastTau, bool allTaus);
    void UpdateExtremes(std::int32_t c, std::int32_t t);
    // Out of line, so that the per-sample loop stays small.
    [[gnu::noinline]] void DebugExtreme(const char* which, std::int32_t c, std::int32_t t, double v) const;
    void AddPersist(std::vector<TAllanPersistEntry>& persist, std::size_t i, std::int32_t t, double v);
    void ClearPersistWindow(std::int32_t c);
    void ClearSkipMeans(std::size_t from, std::size_t to);
    TIntMinMax ScaleMinMax(double lo, double hi) const;
    void Debug(const std::string& text) const;

    const std::uint8_t FKind;
    const std::int32_t FtauMax;
    TIntArray FTaus;
    std::int32_t FRealCount = -1;
    std::int32_t FVirtualCount = -1;
    std::atomic<std::int32_t> FDecayConst{0};
    // A negative decay constant holds the running counts at 0, each mean then
    // being the last squared difference, an infinite one too. Until the next
    // restart a count of 0 may so belong to a mean other than 0.
    bool FCountsHeld = false;
    std::int64_t FSampleCount = 0;
    std::atomic<std::int32_t> FLastTau{-1};
    std::array<bool, MaxTaus> FNewValue{};
    // Each tau's block is a whole number of blocks of a shorter tau (its
    // source; -1 for the single sample): its sum is built from their sums, and
    // its boundary comes every FRatio[t]-th boundary of the source.
    std::array<std::int32_t, MaxTaus> FSource{};
    std::array<std::int32_t, MaxTaus> FRatio{};
    std::array<std::int32_t, MaxTaus> FLeft{};
    std::array<std::int32_t, MaxTaus> FBoundaries{};
    std::int32_t FBoundaryCount = 0;
    // The taus fed from each tau's block sums (up to two in the 1-2-5 series).
    std::array<std::array<std::int32_t, 2>, MaxTaus> FFeeds{};
    std::array<std::int32_t, MaxTaus> FFeedCount{};
    TInt64Array FTauCounts;
    TDoubleArray FInput;
    static constexpr double NaNValue = std::numeric_limits<double>::quiet_NaN();
    // What a sample reads and writes of one channel at one tau, side by side
    // in two cache lines: the frequency kind's sums and averages and the
    // published interval in the first, the phase kinds' points and the means
    // in the second.
    struct alignas(64) TCell {
        // The frequency kind's two latest averages, from the second tau on.
        TAverageArray Averages{};
        // The frequency kind's block sum. It holds its last value after its
        // block was taken, until the next block's first sum replaces it; the
        // taus the single-sample block feeds take theirs from FRecent and
        // leave it unused.
        long double Accu = 0.0L;
        std::int32_t ADEVInterval = 0;
        // The phase kinds' three latest points; the frequency kind's two
        // latest averages at the shortest tau, which are its inputs.
        alignas(64) TPointArray Points{};
        double Mean = 0.0;
        // The number of squared differences in Mean, a whole number.
        double MeanCount = 0.0;
        // The deviation of a slot is not stored but taken, when asked, from
        // the mean it was published with (and, for the phase kinds, the
        // interval then; 0: never published, deviation 0): a sample mostly
        // publishes deviations that move no extreme and no persistence range,
        // and their square root and scaling would be the dearest steps of the
        // sample.
        double ADEVMean = 0.0;
        // The open interval of means whose deviation lies strictly inside the
        // extremes and the persistence skip window, at the interval
        // FThresholdIntervalMs; NaN while there is none.
        double SkipMeanLo = NaNValue;
        double SkipMeanHi = NaNValue;
    };
    static_assert(sizeof(TCell) == 128);
    // Per channel and tau, at Slot(c, t).
    std::vector<TCell> FCells;
    // Per tau, the entry of Points that takes the next point (of Averages
    // for the frequency kind).
    std::array<std::uint8_t, MaxTaus> FTripStart{};
    std::int32_t FThresholdIntervalMs = 0;
    TDoubleArray FADEVMin;
    TDoubleArray FADEVMax;
    // Per channel the ranges of log10(ADEV), list index = tau index. Capacity
    // for every tau is reserved up front, so a sample allocates nothing.
    std::vector<std::vector<TAllanPersistEntry>> FPersist;
    // Per slot, the open interval of deviations whose log10 lies strictly
    // inside the persistence range: such a value cannot move it, so its
    // logarithm is not taken. NaN while there is no range.
    std::vector<double> FPersistSkipLo;
    std::vector<double> FPersistSkipHi;
    std::vector<double> FPersistMinValue;
    std::vector<double> FPersistMaxValue;
    // Per channel: its extremes or ranges were cleared, so the next sample
    // fills them from every current deviation, not only the new ones.
    std::vector<std::uint8_t> FMinMaxStale;
    // Some entry of FMinMaxStale is set.
    bool FAnyStale = true;
    // The channels that published nothing at the tau a pass is at, and those
    // whose new deviation there lies outside their skip window.
    std::vector<std::int32_t> FMissing;
    std::vector<std::int32_t> FOutside;
    // The frequency kind's block sums of the taus the single-sample block
    // feeds (2 and 5 samples) are taken at their boundaries from each
    // channel's last inputs, added from 0 in their order as the running sum
    // would have been, rather than kept as extended values in memory and
    // stored back on every sample. Per channel a ring of CRecent inputs, the
    // newest at FRecentPos - 1, kept twice over (entry k + CRecent equal to
    // entry k) so that the last ones lie side by side.
    static constexpr std::size_t CRecent = 8;
    std::vector<double> FRecent;
    std::size_t FRecentPos = 0;
    // Every tau the single-sample block feeds spans at most CRecent samples.
    bool FSumsFromRecent = false;
};
