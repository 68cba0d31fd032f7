#include "data/App_VirtAllanData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/App_Settings.h"
#include "core/LogUnit.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

std::string MakeName(std::uint8_t kind) {
    const std::string suffix = AllanTypeToStr(kind);
    return suffix.empty() ? "TVirtAllanData" : "TVirtAllanData-" + suffix;
}

std::string FloatText(double value) {
    return FloatToGeneralText(value, DefaultFormatSettings().DecimalSeparator);
}

// Lowest and highest usable value: a zero means "no value", and a value that
// is not finite would give no decade.
void Widen(double v, double& lo, double& hi) {
    if (v == 0.0 || !std::isfinite(v)) return;
    if (std::isnan(lo) || v < lo) lo = v;
    if (std::isnan(hi) || v > hi) hi = v;
}

// Each tau of the series takes its block sums from the longest shorter tau that
// divides it; no tau feeds more than two others.
constexpr bool FeedsFitTwo() {
    for (std::size_t s = 0; s < CIntSteps125.size(); ++s) {
        int feeds = 0;
        for (std::size_t t = s + 1; t < CIntSteps125.size(); ++t) {
            std::size_t source = t - 1;
            while (source > 0 && CIntSteps125[t] % CIntSteps125[source] != 0)
                --source;
            if (source == s) ++feeds;
        }
        if (feeds > 2) return false;
    }
    return true;
}
static_assert(FeedsFitTwo());

// A relative step of 1e-11 moves log10 by 4e-12, far beyond its rounding
// (a few units in the last place, at most 6e-14 for any double).
constexpr double CPersistMargin = 1e-11;
// A deviation is a square root of its mean, scaled, rounded a few times in
// extended and once in double precision: within 1e-15 of the exact root. A
// mean beyond these relative margins of a bound's mean is surely on its side.
constexpr long double CSkipMargin = 1e-12L;
// Below this a mean threshold in double would lose digits.
constexpr long double CSkipMeanFloor = 1e-280L;

// A block of the recent inputs whose span is known only at run time.
constexpr std::size_t DynamicSpan = ~std::size_t{0};

} // namespace

std::string AllanTauCaptions(const TIntArray& taus, std::int32_t lastTau, std::int32_t width,
                             std::int32_t intervalMs) {
    std::string text;
    const std::int32_t last = std::min<std::int64_t>(lastTau, static_cast<std::int64_t>(taus.size()) - 1);
    for (std::int32_t t = 0; t <= last; ++t) {
        const std::int64_t ms = static_cast<std::int64_t>(taus[static_cast<std::size_t>(t)]) * intervalMs;
        const std::string caption = ms < 1000 ? std::to_string(ms) + " ms" : std::to_string(ms / 1000) + " s";
        if (static_cast<std::int64_t>(caption.size()) < width)
            text.append(static_cast<std::size_t>(width) - caption.size(), ' ');
        text += caption;
    }
    return text;
}

TVirtAllanData::TVirtAllanData(std::int32_t logId, std::int32_t tauMax, std::uint8_t kind)
    : Name(MakeName(kind)), LogId(logId), FKind(kind), FtauMax(std::clamp(tauMax, 0, MaxTaus - 1)) {
    static_assert(CIntSteps125.size() == MaxTaus);
    FTaus.assign(CIntSteps125.begin(), CIntSteps125.begin() + FtauMax + 1);
    FSource[0] = -1;
    FRatio[0] = 1;
    for (std::int32_t t = 1; t <= FtauMax; ++t) {
        const std::int32_t tau = FTaus[static_cast<std::size_t>(t)];
        std::int32_t s = t - 1;
        while (s > 0 && tau % FTaus[static_cast<std::size_t>(s)] != 0)
            --s;
        FSource[static_cast<std::size_t>(t)] = s;
        FRatio[static_cast<std::size_t>(t)] = tau / FTaus[static_cast<std::size_t>(s)];
        auto& count = FFeedCount[static_cast<std::size_t>(s)];
        FFeeds[static_cast<std::size_t>(s)][static_cast<std::size_t>(count++)] = t;
    }
    FLeft = FRatio;
    FSumsFromRecent = true;
    for (std::int32_t f = 0; f < FFeedCount[0]; ++f)
        if (FRatio[static_cast<std::size_t>(FFeeds[0][static_cast<std::size_t>(f)])] >
            static_cast<std::int32_t>(CRecent))
            FSumsFromRecent = false;
    Debug(".Create: TauMax=" + std::to_string(FtauMax));
    FTauCounts.assign(static_cast<std::size_t>(FtauMax + 1), 0);
}

TVirtAllanData::~TVirtAllanData() = default;

void TVirtAllanData::Debug(const std::string& text) const {
    if (LogId >= 0) Log(LogId, Name + text);
}

void TVirtAllanData::SetChannelCount(std::int32_t n) {
    n = std::max(n, 0);
    FRealCount = n;
    FVirtualCount = n;
    const std::size_t cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(FtauMax + 1);
    FInput.resize(static_cast<std::size_t>(n), 0.0);
    // A new channel's earlier inputs read as +0, as the empty sum it starts from.
    // Each channel's ring is kept twice over (see CalcADEVfrequency).
    FRecent.resize(static_cast<std::size_t>(n) * 2 * CRecent, 0.0);
    FCells.resize(cells);
    ClearSkipMeans(0, cells);
    FADEVMin.resize(cells, NaN);
    FADEVMax.resize(cells, NaN);
    FMinMaxStale.assign(static_cast<std::size_t>(n), 1);
    FMissing.assign(static_cast<std::size_t>(n), 0);
    FOutside.assign(static_cast<std::size_t>(n), 0);
    FAnyStale = true;
    for (std::int32_t c = 0; c < n; ++c)
        BaseResetMinimumMaximum(c);
    FPersist.assign(static_cast<std::size_t>(n), {});
    for (auto& list : FPersist)
        list.reserve(static_cast<std::size_t>(FtauMax + 1));
    FPersistSkipLo.assign(cells, NaN);
    FPersistSkipHi.assign(cells, NaN);
    FPersistMinValue.assign(cells, NaN);
    FPersistMaxValue.assign(cells, NaN);
}

void TVirtAllanData::SetDecayConst(std::int32_t d) {
    if (FDecayConst.load(std::memory_order_relaxed) == d) return;
    Debug(".SetDecayConst " + std::to_string(d));
    FDecayConst.store(d, std::memory_order_relaxed);
}

void TVirtAllanData::AddData(const TDoubleArray& values) {
    ++FSampleCount;
    FNewValue.fill(false);
    const std::int32_t n = static_cast<std::int32_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(values.size()), FRealCount));
    if (LogId >= 0) {
        std::string text = ".AddData sampleCount=" + std::to_string(FSampleCount) +
                           ", Kanalanz=" + std::to_string(n) + ", Data=";
        for (std::int32_t c = 0; c < n; ++c)
            text += FloatText(values[static_cast<std::size_t>(c)]) + "; ";
        Debug(text);
    }
    // A sample with a value for every channel, and no debug line to show
    // them first, is taken into FInput by the single-sample pass.
    const double* const in = values.data();
    const bool takeInPass = LogId < 0 && n == FVirtualCount;
    if (!takeInPass) {
        double* const input = FInput.data();
        for (std::int32_t c = 0; c < n; ++c) {
            const double v = in[c];
            if (std::isfinite(v)) input[c] = v;
        }
    }
    const double* const fresh = takeInPass ? in : nullptr;

    // The taus whose block ends here: those with FSampleCount % tau == 0,
    // counted down from their source's boundaries instead of divided out.
    // Only the taus fed by a boundary count down, so a sample that ends the
    // single-sample block only looks at its two feeds; every new one goes to
    // its place in the ascending list.
    FBoundaries[0] = 0;
    std::int32_t count = 1;
    for (std::int32_t k = 0; k < count; ++k) {
        const auto u = static_cast<std::size_t>(FBoundaries[static_cast<std::size_t>(k)]);
        for (std::int32_t f = 0; f < FFeedCount[u]; ++f) {
            const std::int32_t t = FFeeds[u][static_cast<std::size_t>(f)];
            const auto w = static_cast<std::size_t>(t);
            if (--FLeft[w] != 0) continue;
            FLeft[w] = FRatio[w];
            std::int32_t p = count++;
            for (; FBoundaries[static_cast<std::size_t>(p - 1)] > t; --p)
                FBoundaries[static_cast<std::size_t>(p)] = FBoundaries[static_cast<std::size_t>(p - 1)];
            FBoundaries[static_cast<std::size_t>(p)] = t;
        }
    }
    FBoundaryCount = count;
    // The mean thresholds hold for one scale of the phase kinds.
    if (FIntervalMs != FThresholdIntervalMs) {
        ClearSkipMeans(0, FCells.size());
        FThresholdIntervalMs = FIntervalMs;
    }
    const std::int32_t decay = FDecayConst.load(std::memory_order_relaxed);
    if (decay < 0) FCountsHeld = true;
    const bool growing = decay == 0 && !FCountsHeld;
    std::int32_t lastTau = FLastTau.load(std::memory_order_relaxed);
    // With no stale channel and nothing logged, every channel checks its new
    // deviations against its extremes and ranges right after taking them.
    const bool direct = LogId < 0 && !FAnyStale;
    if (FKind == KindFrequency) {
        if (!direct)
            CalcADEVfrequency<false, false>(FBoundaries.data(), count, decay, lastTau, fresh);
        else if (growing)
            CalcADEVfrequency<true, true>(FBoundaries.data(), count, decay, lastTau, fresh);
        else
            CalcADEVfrequency<true, false>(FBoundaries.data(), count, decay, lastTau, fresh);
    } else {
        if (!direct)
            CalcADEVphase<false, false>(FBoundaries.data(), count, decay, lastTau, fresh);
        else if (growing)
            CalcADEVphase<true, true>(FBoundaries.data(), count, decay, lastTau, fresh);
        else
            CalcADEVphase<true, false>(FBoundaries.data(), count, decay, lastTau, fresh);
    }
    FLastTau.store(lastTau, std::memory_order_relaxed);

    for (std::int32_t k = 0; k < count; ++k)
        if (FNewValue[static_cast<std::size_t>(FBoundaries[static_cast<std::size_t>(k)])])
            ++FTauCounts[static_cast<std::size_t>(FBoundaries[static_cast<std::size_t>(k)])];
    if (direct) return;
    // Channel by channel, so that debug lines keep their order.
    for (std::int32_t c = 0; c < FVirtualCount; ++c) {
        CalcADEVMinMax(c, lastTau, FMinMaxStale[static_cast<std::size_t>(c)] != 0);
        FMinMaxStale[static_cast<std::size_t>(c)] = 0;
    }
    FAnyStale = false;
}

namespace {

// The running mean of squared differences; with a decay constant d it
// becomes an exponential mean of weight 1/d once d values are in. The count
// is a whole number kept as a double (exact far beyond any sample count), so
// that it enters the mean without a conversion; it grows while it is below
// limit (the decay constant, or infinity without one): n + 1 while
// n < limit, else n, which for whole numbers is min(n + 1, max(n, limit)).
// Growing: no decay constant, and every count of 0 belongs to a mean of 0 (a
// fresh slot): then 0 x 0 + d is d and the count is n + 1, so the general form
// needs neither its test of n nor its limit.
template <bool Growing> inline double NextMean(double& mean, double& count, double d, double limit) {
    const double n = count;
    const double next = n + 1.0;
    if constexpr (Growing) {
        mean = (mean * n + d) / next;
        count = next;
    } else {
        mean = n == 0 ? d : (mean * n + d) / next;
        count = std::min(next, std::max(n, limit));
    }
    return mean;
}

// A double as its bits: 0 or -0.
inline bool IsZero(const double& v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits << 1) == 0;
}

inline void CopyBits(double& to, const double& from) {
    std::uint64_t bits;
    std::memcpy(&bits, &from, sizeof bits);
    std::memcpy(&to, &bits, sizeof bits);
}

// Takes a sample's value into a channel's kept input where it is finite (a
// value that is not finite leaves the input as it was) and gives the kept
// input's bits.
inline std::uint64_t TakeInput(const double& value, double& kept) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    constexpr std::uint64_t exponent = 0x7FF0000000000000ULL;
    if ((bits & exponent) == exponent) std::memcpy(&bits, &kept, sizeof bits);
    std::memcpy(&kept, &bits, sizeof bits);
    return bits;
}

inline void StoreBits(double& to, std::uint64_t bits) {
    std::memcpy(&to, &bits, sizeof bits);
}

// The count limit of NextMean for a decay constant.
inline double CountLimit(std::int32_t decay) {
    return decay == 0 ? std::numeric_limits<double>::infinity() : static_cast<double>(decay);
}

} // namespace

// After a direct pass at tau t published in some channel: first the channels
// whose new deviation lies outside their skip window, then those that
// published nothing there, which the separate pass would check too, as it
// checks every channel of a tau with a new value. A check touches its own
// channel's state only, so taking them after the pass over the channels
// changes nothing, and that pass calls no function.
void TVirtAllanData::CheckPublished(std::int32_t t, const std::int32_t* outside, std::int32_t moved,
                                    const std::int32_t* missed, std::int32_t missing) {
    for (std::int32_t k = 0; k < moved; ++k)
        UpdateExtremes(outside[k], t);
    for (std::int32_t k = 0; k < missing; ++k) {
        const std::int32_t c = missed[k];
        const std::size_t i = Slot(c, t);
        const TCell& cell = FCells[i];
        const double mean = cell.ADEVMean;
        if (cell.ADEVInterval == FThresholdIntervalMs && mean > cell.SkipMeanLo && mean < cell.SkipMeanHi)
            continue;
        // A slot that never published (a channel without values) has the
        // deviation 0. Once 0 lies within its extremes and its range, whose
        // entry exists, a check moves nothing: the ends stay and the skip
        // window would be taken again from them. Its skip means stay as they
        // are, taken from these bounds or empty since an interval change,
        // which only costs later checks.
        if (mean == 0.0) {
            const auto& persist = FPersist[static_cast<std::size_t>(c)];
            if (static_cast<std::size_t>(t) < persist.size()) {
                const TAllanPersistEntry& entry = persist[static_cast<std::size_t>(t)];
                if (FADEVMin[i] <= 0.0 && FADEVMax[i] >= 0.0 && entry.Min <= 0.0 && entry.Max >= 0.0)
                    continue;
            }
        }
        UpdateExtremes(c, t);
    }
}

// Non-overlapping: averages over blocks of m samples, first differences of
// consecutive averages. An earlier average of exactly 0 counts as missing.
// A block sum is the sum of its source tau's block sums, each added when that
// block ends, so a sample costs the ending blocks only, not every tau.
template <bool Direct, bool Growing>
void TVirtAllanData::CalcADEVfrequency(const std::int32_t* boundaries, std::int32_t count, std::int32_t decay,
                                       std::int32_t& lastTau, const double* fresh) {
    if (LogId >= 0)
        for (std::int32_t c = 0; c < FVirtualCount; ++c)
            Debug(".CalcADEVfrequency v=" + std::to_string(c) +
                  " Input=" + FloatText(FInput[static_cast<std::size_t>(c)]));
    // Tau by tau, shortest first: a block's sum is complete before the longer
    // blocks it feeds are taken.
    const auto stride = static_cast<std::size_t>(FtauMax + 1);
    const std::int32_t channels = FVirtualCount;
    const std::int32_t intervalMs = FIntervalMs;
    const double limit = CountLimit(decay);
    double* const input = FInput.data();
    TCell* const cells = FCells.data();
    std::int32_t* const missed = FMissing.data();
    std::int32_t* const outside = FOutside.data();
    const bool fromRecent = FSumsFromRecent;
    // Each channel's ring of recent inputs is kept twice over, entry
    // k + CRecent equal to entry k, so that its last inputs lie side by side.
    constexpr std::size_t CRing = 2 * CRecent;
    for (std::int32_t k = 0; k < count; ++k) {
        const std::int32_t t = boundaries[k];
        const auto u = static_cast<std::size_t>(t);
        const std::int32_t tau = FTaus[u];
        const std::int32_t feeds = FFeedCount[u];
        const std::size_t feed0 = static_cast<std::size_t>(FFeeds[u][0]);
        const std::size_t feed1 = static_cast<std::size_t>(FFeeds[u][1]);
        // The first block of a longer tau's block starts its sum from 0
        // instead of from a cleared slot (its countdown, already stepped for
        // this sample, is one below the ratio then): a slot needs no clearing
        // when its block is taken, and the sum is the same, 0 + sum.
        const bool start0 = feeds > 0 && FLeft[feed0] == FRatio[feed0] - 1;
        const bool start1 = feeds > 1 && FLeft[feed1] == FRatio[feed1] - 1;
        std::int32_t missing = 0;
        std::int32_t moved = 0;
        // The two averages of a tau move on together in every channel, so the
        // newest overwrites the older in place and the tau's start moves.
        const std::size_t slot = FTripStart[u];
        const std::size_t older = slot ^ 1;
        FTripStart[u] = static_cast<std::uint8_t>(older);
        // What a channel does with its new difference, the same at every tau.
        const auto take = [&](TCell& cell, long double diff, std::int32_t c) {
            const double mean =
                NextMean<Growing>(cell.Mean, cell.MeanCount, static_cast<double>(diff * diff), limit);
            cell.ADEVMean = mean;
            cell.ADEVInterval = intervalMs;
            // The interval just published is the thresholds' one.
            if (Direct && !(mean > cell.SkipMeanLo && mean < cell.SkipMeanHi)) outside[moved++] = c;
        };
        TCell* cell = cells + u;
        if (t == 0) {
            // A single sample's average is its input, a double, and is kept
            // as one (see TPointArray); copied and tested as bits, it goes to
            // the x87 unit straight from memory.
            double* recent = FRecent.data() + FRecentPos;
            const double* const source = fresh != nullptr ? fresh : input;
            for (std::int32_t c = 0; c < channels; ++c, cell += stride, recent += CRing) {
                TPointArray& points = cell->Points;
                const std::uint64_t bits = TakeInput(source[c], input[c]);
                StoreBits(points[slot], bits);
                const long double sum = points[slot];
                if (fromRecent) {
                    StoreBits(recent[0], bits);
                    StoreBits(recent[CRecent], bits);
                } else {
                    if (feeds > 0) {
                        long double& a = cell[feed0].Accu;
                        a = (start0 ? 0.0L : a) + sum;
                    }
                    if (feeds > 1) {
                        long double& a = cell[feed1].Accu;
                        a = (start1 ? 0.0L : a) + sum;
                    }
                }
                if (IsZero(points[older])) {
                    missed[missing++] = c;
                    continue;
                }
                take(*cell, sum - static_cast<long double>(points[older]), c);
            }
        } else {
            // Every longer tau spans more than one sample: its average is
            // its block sum over tau. The feeds sit in the same channel's row.
            const long double divisor = tau;
            // Over a power of two the quotient is the product with its exact
            // inverse: both round the same value, and a product is cheaper.
            const bool twoPower = (tau & (tau - 1)) == 0;
            const long double inverse = 1.0L / divisor;
            // A block of the single-sample block's feeds: its inputs are the
            // channel's last ratio ones, this sample's the newest, side by
            // side in the doubled ring. Its sum is used at once and kept
            // nowhere.
            const bool summed = fromRecent && FSource[u] == 0;
            const std::size_t span = static_cast<std::size_t>(FRatio[u]);
            const double* const recentFirst = FRecent.data() + (FRecentPos + CRecent + 1 - span);
            // Span: the number of inputs summed, a constant for the usual
            // ratios (DynamicSpan: span); 0 for a block sum kept in the slot.
            const auto blocks = [&](auto spanTag) {
                constexpr std::size_t Span = decltype(spanTag)::value;
                const double* recent = recentFirst;
                for (std::int32_t c = 0; c < channels; ++c, cell += stride, recent += CRing) {
                    long double sum;
                    if constexpr (Span == 0) {
                        sum = cell->Accu;
                    } else {
                        long double block = 0.0L;
                        const std::size_t n = Span == DynamicSpan ? span : Span;
                        for (std::size_t k = 0; k < n; ++k)
                            block += recent[k];
                        sum = block;
                    }
                    if (feeds > 0) {
                        long double& a = cell[feed0 - u].Accu;
                        a = (start0 ? 0.0L : a) + sum;
                    }
                    if (feeds > 1) {
                        long double& a = cell[feed1 - u].Accu;
                        a = (start1 ? 0.0L : a) + sum;
                    }
                    TAverageArray& averages = cell->Averages;
                    long double average;
                    if constexpr (Span == 2)
                        average = sum * inverse;
                    else if constexpr (Span == 5)
                        average = sum / divisor;
                    else
                        average = twoPower ? sum * inverse : sum / divisor;
                    averages[slot] = average;
                    const long double previous = averages[older];
                    if (previous == 0.0L) {
                        missed[missing++] = c;
                        continue;
                    }
                    take(*cell, average - previous, c);
                }
            };
            if (!summed)
                blocks(std::integral_constant<std::size_t, 0>{});
            else if (span == 2)
                blocks(std::integral_constant<std::size_t, 2>{});
            else if (span == 5)
                blocks(std::integral_constant<std::size_t, 5>{});
            else
                blocks(std::integral_constant<std::size_t, DynamicSpan>{});
        }
        if (missing < channels) {
            FNewValue[u] = true;
            lastTau = std::max(lastTau, t);
            if (Direct && (moved > 0 || missing > 0)) CheckPublished(t, outside, moved, missed, missing);
        }
    }
    FRecentPos = (FRecentPos + 1) % CRecent;
    if (LogId >= 0) Debug(".CalcADEVfrequency LastTau=" + std::to_string(lastTau));
}

// Non-overlapping: the phase at every m-th sample, second differences of
// consecutive points, scaled from ps and samples to seconds. An oldest point
// of exactly 0 counts as missing.
template <bool Direct, bool Growing>
void TVirtAllanData::CalcADEVphase(const std::int32_t* boundaries, std::int32_t count, std::int32_t decay,
                                   std::int32_t& lastTau, const double* fresh) {
    if (LogId >= 0)
        for (std::int32_t c = 0; c < FVirtualCount; ++c)
            Debug(".CalcADEVphase v=" + std::to_string(c) +
                  " Input=" + FloatText(FInput[static_cast<std::size_t>(c)]));
    // Without a known interval there is no tau to scale by; the mean keeps
    // collecting so that the next boundary publishes again.
    const std::int32_t intervalMs = FIntervalMs;
    const bool scaled = intervalMs > 0;
    const double limit = CountLimit(decay);
    const auto stride = static_cast<std::size_t>(FtauMax + 1);
    const std::int32_t channels = FVirtualCount;
    double* const input = FInput.data();
    TCell* const cells = FCells.data();
    std::int32_t* const missed = FMissing.data();
    std::int32_t* const outside = FOutside.data();
    for (std::int32_t k = 0; k < count; ++k) {
        const std::int32_t t = boundaries[k];
        const auto u = static_cast<std::size_t>(t);
        std::int32_t missing = 0;
        std::int32_t moved = 0;
        // The three points of a tau move on together in every channel, so
        // the newest overwrites the oldest in place and the tau's start moves.
        const std::size_t slot = FTripStart[u];
        const std::size_t first = slot == 2 ? 0 : slot + 1;
        const std::size_t second = first == 2 ? 0 : first + 1;
        FTripStart[u] = static_cast<std::uint8_t>(first);
        // The channel loop, once for each value of scaled and for the single
        // sample or not, so that neither test is taken per channel. The
        // single-sample pass, always the first, takes the sample's values.
        const double* const source = fresh != nullptr ? fresh : input;
        const auto pass = [&](auto publish, auto single) {
            TCell* cell = cells + u;
            for (std::int32_t c = 0; c < channels; ++c, cell += stride) {
                TPointArray& points = cell->Points;
                // The point is copied and tested as bits and read by the x87
                // unit straight from memory: no trip through a vector register
                // and a store to the stack.
                if constexpr (decltype(single)::value)
                    StoreBits(points[slot], TakeInput(source[c], input[c]));
                else
                    CopyBits(points[slot], input[c]);
                if (IsZero(points[first])) {
                    missed[missing++] = c;
                    continue;
                }
                const long double diff = static_cast<long double>(points[first]) -
                                         2 * static_cast<long double>(points[second]) +
                                         static_cast<long double>(input[c]);
                const double mean =
                    NextMean<Growing>(cell->Mean, cell->MeanCount, static_cast<double>(diff * diff), limit);
                if constexpr (decltype(publish)::value) {
                    cell->ADEVMean = mean;
                    cell->ADEVInterval = intervalMs;
                    // The interval just published is the thresholds' one.
                    if (Direct && !(mean > cell->SkipMeanLo && mean < cell->SkipMeanHi)) outside[moved++] = c;
                } else {
                    static_cast<void>(mean);
                }
            }
        };
        const auto passAt = [&](auto single) {
            if (scaled)
                pass(std::true_type{}, single);
            else
                pass(std::false_type{}, single);
        };
        if (t == 0)
            passAt(std::true_type{});
        else
            passAt(std::false_type{});
        if (scaled && missing < channels) {
            FNewValue[u] = true;
            lastTau = std::max(lastTau, t);
            if (Direct && (moved > 0 || missing > 0)) CheckPublished(t, outside, moved, missed, missing);
        }
    }
    if (LogId >= 0) Debug(".CalcADEVphase LastTau=" + std::to_string(lastTau));
}

double TVirtAllanData::Deviation(std::size_t i) const {
    const double mean = FCells[i].ADEVMean;
    if (FKind == KindFrequency) return std::sqrt(mean * 0.5);
    const std::int32_t interval = FCells[i].ADEVInterval;
    if (interval <= 0) return 0.0;
    const long double tau = static_cast<long double>(FTaus[i % static_cast<std::size_t>(FtauMax + 1)]);
    const long double scale = tau * 1e12L * static_cast<long double>(interval);
    return static_cast<double>(std::sqrt(static_cast<long double>(mean) * 0.5L) * 1000.0L / scale);
}

void TVirtAllanData::UpdateSkipMeans(std::size_t i, std::int32_t t) {
    TCell& cell = FCells[i];
    cell.SkipMeanLo = NaN;
    cell.SkipMeanHi = NaN;
    // Only a deviation strictly inside both the extremes and the skip window
    // leaves everything as it is.
    const double min = FADEVMin[i];
    const double max = FADEVMax[i];
    const double skipLo = FPersistSkipLo[i];
    const double skipHi = FPersistSkipHi[i];
    if (std::isnan(min) || std::isnan(max) || std::isnan(skipLo) || std::isnan(skipHi)) return;
    const double lo = min > skipLo ? min : skipLo;
    const double hi = max < skipHi ? max : skipHi;
    if (!(lo > 0 && hi > lo) || !std::isfinite(hi) || FThresholdIntervalMs != FIntervalMs) return;
    // mean = 2 (deviation x factor)^2, the inverse of Deviation.
    long double factor = 1.0L;
    if (FKind != KindFrequency) {
        if (FIntervalMs <= 0) return;
        factor = static_cast<long double>(FTaus[static_cast<std::size_t>(t)]) * 1e12L *
                 static_cast<long double>(FIntervalMs) / 1000.0L;
    }
    const long double rootLo = static_cast<long double>(lo) * factor * (1 + CSkipMargin);
    const long double rootHi = static_cast<long double>(hi) * factor * (1 - CSkipMargin);
    const long double meanLo = 2 * rootLo * rootLo;
    const long double meanHi = 2 * rootHi * rootHi;
    if (!(meanLo >= CSkipMeanFloor) || !(meanHi > meanLo) || meanHi > std::numeric_limits<double>::max())
        return;
    cell.SkipMeanLo = static_cast<double>(meanLo);
    cell.SkipMeanHi = static_cast<double>(meanHi);
}

void TVirtAllanData::UpdateExtremes(std::int32_t c, std::int32_t t) {
    const std::size_t i = Slot(c, t);
    const double v = Deviation(i);
    if (std::isnan(FADEVMin[i]) || v < FADEVMin[i]) {
        FADEVMin[i] = v;
        if (LogId >= 0) DebugExtreme("Min", c, t, v);
    }
    if (std::isnan(FADEVMax[i]) || v > FADEVMax[i]) {
        FADEVMax[i] = v;
        if (LogId >= 0) DebugExtreme("Max", c, t, v);
    }
    // Strictly inside the range: neither end moves, and log10 is the
    // dearest step of a sample.
    if (!(v > FPersistSkipLo[i] && v < FPersistSkipHi[i]))
        AddPersist(FPersist[static_cast<std::size_t>(c)], i, t, v);
    UpdateSkipMeans(i, t);
}

void TVirtAllanData::CalcADEVMinMax(std::int32_t c, std::int32_t lastTau, bool allTaus) {
    if (allTaus) {
        for (std::int32_t t = 0; t <= lastTau; ++t)
            UpdateExtremes(c, t);
        return;
    }
    // A deviation that did not change leaves its extremes and range as they
    // are; new ones come only at this sample's boundaries. Most new ones lie
    // inside both, which their mean alone tells, so that test stays in the loop.
    const std::size_t base = Slot(c, 0);
    for (std::int32_t k = 0; k < FBoundaryCount; ++k) {
        const std::int32_t t = FBoundaries[static_cast<std::size_t>(k)];
        if (t > lastTau) break;
        if (!FNewValue[static_cast<std::size_t>(t)]) continue;
        const std::size_t i = base + static_cast<std::size_t>(t);
        const TCell& cell = FCells[i];
        const double mean = cell.ADEVMean;
        if (cell.ADEVInterval == FThresholdIntervalMs && mean > cell.SkipMeanLo && mean < cell.SkipMeanHi)
            continue;
        UpdateExtremes(c, t);
    }
}

void TVirtAllanData::DebugExtreme(const char* which, std::int32_t c, std::int32_t t, double v) const {
    Debug(std::string(".CalcADEVMinMax FADEV") + which + "[" + std::to_string(c) + "," + std::to_string(t) +
          "]=" + FloatText(v));
}

void TVirtAllanData::AddPersist(std::vector<TAllanPersistEntry>& persist, std::size_t i, std::int32_t t,
                                double v) {
    const double l = v != 0.0 ? std::log10(v) : 0.0;
    const auto index = static_cast<std::size_t>(t);
    if (index > persist.size()) return;
    if (index == persist.size()) persist.emplace_back(t);
    TAllanPersistEntry& entry = persist[index];
    const double oldMin = entry.Min;
    const double oldMax = entry.Max;
    entry.AddValue(l);
    // The deviations behind the ends; NaN compares unequal, so a first value sets both.
    if (!(entry.Min == oldMin)) FPersistMinValue[i] = v;
    if (!(entry.Max == oldMax)) FPersistMaxValue[i] = v;
    const double lo = FPersistMinValue[i];
    const double hi = FPersistMaxValue[i];
    // Only ends that are logarithms of positive deviations bound a window.
    const bool usable = lo > 0 && hi > 0;
    FPersistSkipLo[i] = usable ? lo * (1 + CPersistMargin) : NaN;
    FPersistSkipHi[i] = usable ? hi * (1 - CPersistMargin) : NaN;
}

void TVirtAllanData::ClearSkipMeans(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        FCells[i].SkipMeanLo = NaN;
        FCells[i].SkipMeanHi = NaN;
    }
}

void TVirtAllanData::ClearPersistWindow(std::int32_t c) {
    const std::size_t from = Slot(c, 0);
    const std::size_t to = from + static_cast<std::size_t>(FtauMax + 1);
    std::fill(FPersistSkipLo.begin() + static_cast<std::ptrdiff_t>(from),
              FPersistSkipLo.begin() + static_cast<std::ptrdiff_t>(to), NaN);
    std::fill(FPersistSkipHi.begin() + static_cast<std::ptrdiff_t>(from),
              FPersistSkipHi.begin() + static_cast<std::ptrdiff_t>(to), NaN);
    std::fill(FPersistMinValue.begin() + static_cast<std::ptrdiff_t>(from),
              FPersistMinValue.begin() + static_cast<std::ptrdiff_t>(to), NaN);
    std::fill(FPersistMaxValue.begin() + static_cast<std::ptrdiff_t>(from),
              FPersistMaxValue.begin() + static_cast<std::ptrdiff_t>(to), NaN);
    ClearSkipMeans(from, to);
}

void TVirtAllanData::BaseReset() {
    Debug(".BaseReset, FtauMax=" + std::to_string(FtauMax) + ", FRealCount=" + std::to_string(FRealCount) +
          ", FVirtualCount=" + std::to_string(FVirtualCount));
    FLastTau.store(-1, std::memory_order_relaxed);
    std::fill(FTauCounts.begin(), FTauCounts.end(), 0);
    FNewValue.fill(false);
    FSampleCount = 0;
    FCountsHeld = false;
    FLeft = FRatio;
    FBoundaryCount = 0;
    FTripStart.fill(0);
    for (TCell& cell : FCells) {
        cell.Averages = TAverageArray{};
        cell.Points = TPointArray{};
        cell.Accu = 0.0L;
        cell.Mean = 0.0;
        cell.MeanCount = 0.0;
        cell.ADEVMean = 0.0;
        cell.ADEVInterval = 0;
    }
    for (std::int32_t c = 0; c < FVirtualCount; ++c) {
        BaseResetMinimumMaximum(c);
        BaseResetPersist(c);
    }
}

void TVirtAllanData::BaseResetMinimumMaximum(std::int32_t c) {
    Debug(".BaseResetMinimumMaximum, v=" + std::to_string(c));
    if (c < 0 || c >= FVirtualCount) return;
    FMinMaxStale[static_cast<std::size_t>(c)] = 1;
    FAnyStale = true;
    for (std::int32_t t = 0; t <= FtauMax; ++t) {
        FADEVMin[Slot(c, t)] = NaN;
        FADEVMax[Slot(c, t)] = NaN;
        FCells[Slot(c, t)].SkipMeanLo = NaN;
        FCells[Slot(c, t)].SkipMeanHi = NaN;
    }
}

void TVirtAllanData::BaseResetPersist(std::int32_t c) {
    Debug(".BaseResetPersist, v=" + std::to_string(c));
    // clear() keeps the reserved capacity.
    if (c == -1) {
        for (auto& list : FPersist)
            list.clear();
        std::fill(FMinMaxStale.begin(), FMinMaxStale.end(), 1);
        FAnyStale = true;
        for (std::int32_t k = 0; k < static_cast<std::int32_t>(FPersist.size()); ++k)
            ClearPersistWindow(k);
    } else if (c >= 0 && c < static_cast<std::int32_t>(FPersist.size())) {
        FPersist[static_cast<std::size_t>(c)].clear();
        FMinMaxStale[static_cast<std::size_t>(c)] = 1;
        FAnyStale = true;
        ClearPersistWindow(c);
    }
}

double TVirtAllanData::GetADEV(std::int32_t c, std::int32_t t) const {
    if (c < 0 || c >= FVirtualCount || t < 0 || t > FtauMax) return 0.0;
    return Deviation(Slot(c, t));
}

double TVirtAllanData::GetLogADEV(std::int32_t c, std::int32_t t) const {
    const double v = GetADEV(c, t);
    return v != 0.0 ? std::log10(v) : 0.0;
}

void TVirtAllanData::GetValues(TDoubleArray& a, std::int32_t ch) const {
    a.assign(static_cast<std::size_t>(FtauMax + 1), 0.0);
    for (std::int32_t t = 0; t <= FtauMax; ++t)
        a[static_cast<std::size_t>(t)] = GetADEV(ch - 1, t);
}

void TVirtAllanData::GetLogValues(TDoubleArray& a, std::int32_t ch) const {
    a.assign(static_cast<std::size_t>(FtauMax + 1), 0.0);
    for (std::int32_t t = 0; t <= FtauMax; ++t)
        a[static_cast<std::size_t>(t)] = GetLogADEV(ch - 1, t);
}

void TVirtAllanData::GetTauCounts(TInt64Array& a) const {
    const std::int32_t last = GetLastTau();
    a.assign(FTauCounts.begin(), FTauCounts.begin() + (last + 1));
}

void TVirtAllanData::GetTauCaptions(std::string& text, std::int32_t width, std::int32_t intervalMs) const {
    text = AllanTauCaptions(FTaus, GetLastTau(), width, intervalMs);
}

void TVirtAllanData::GetPersist(TPersistArray& a, std::int32_t ch) const {
    a.clear();
    const std::int32_t c = ch - 1;
    if (c < 0 || c >= static_cast<std::int32_t>(FPersist.size())) return;
    const auto& list = FPersist[static_cast<std::size_t>(c)];
    const std::int32_t last = GetLastTau();
    for (std::int32_t t = 0; t <= last && t < static_cast<std::int32_t>(list.size()); ++t) {
        const TAllanPersistEntry& entry = list[static_cast<std::size_t>(t)];
        if (std::isnan(entry.Min)) break;
        a.push_back(std::make_unique<TAllanPersistEntry>(entry));
    }
}

TIntMinMax TVirtAllanData::ScaleMinMax(double lo, double hi) const {
    TIntMinMax r;
    ResetIntMinMax(r);
    r.Index = GetLastTau();
    if (!std::isnan(lo)) r.Min = static_cast<std::int32_t>(std::nearbyint(std::log10(lo) - 1));
    if (!std::isnan(hi)) r.Max = static_cast<std::int32_t>(std::nearbyint(std::log10(hi) + 1));
    return r;
}

TIntMinMax TVirtAllanData::GetGraphicActualScaleMinMax(std::int32_t ch) const {
    double lo = NaN;
    double hi = NaN;
    for (std::int32_t t = 0; t <= FtauMax; ++t)
        Widen(GetADEV(ch - 1, t), lo, hi);
    const TIntMinMax r = ScaleMinMax(lo, hi);
    if (LogId >= 0)
        Debug("GetGraphicActualScaleMinMax channel " + std::to_string(ch - 1) + ":" + " LastTaus=" +
              std::to_string(r.Index) + ", Min=" + std::to_string(r.Min) + ", Max=" + std::to_string(r.Max));
    return r;
}

TIntMinMax TVirtAllanData::GetGraphicScaleMinMax(std::int32_t ch) const {
    const std::int32_t c = ch - 1;
    double lo = NaN;
    double hi = NaN;
    if (c >= 0 && c < FVirtualCount) {
        // The smallest minimum and the largest maximum decide, zeros included:
        // a zero bound gives no decade on its side.
        double minLo = NaN;
        double maxHi = NaN;
        for (std::int32_t t = 0; t <= FtauMax; ++t) {
            const double mn = FADEVMin[Slot(c, t)];
            const double mx = FADEVMax[Slot(c, t)];
            if (!std::isnan(mn) && (std::isnan(minLo) || mn < minLo)) minLo = mn;
            if (!std::isnan(mx) && (std::isnan(maxHi) || mx > maxHi)) maxHi = mx;
        }
        if (minLo != 0.0 && std::isfinite(minLo)) lo = minLo;
        if (maxHi != 0.0 && std::isfinite(maxHi)) hi = maxHi;
    }
    const TIntMinMax r = ScaleMinMax(lo, hi);
    if (LogId >= 0)
        Debug(".GetGraphicScaleMinMax channel " + std::to_string(c) + ":" + " LastTaus=" +
              std::to_string(r.Index) + ", Min=" + std::to_string(r.Min) + ", Max=" + std::to_string(r.Max));
    return r;
}
