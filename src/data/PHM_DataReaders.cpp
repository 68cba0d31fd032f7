// What the time plot and the value table read of the phase data: runs of ring
// entries in the units the plot shows, the newest sample of every channel,
// virtual channels summed on the fly, and the clock-alarm state per channel.
//
// Every reader copies under the data manager's lock: the report thread writes
// a sample's 16-byte phases and its channels one after another, and a reader
// between two of those writes would show half a sample.

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/LogUnit.h"
#include "data/ClockAlarmDefs.h"
#include "data/PHM_DataManagement.h"

namespace {

// Marks a value that does not exist, as opposed to a measured zero. It has to be found with
// std::isnan, because NaN compares unequal even to itself.
constexpr double CNaN = std::numeric_limits<double>::quiet_NaN();
// The trimmed phase restarts from a new reference phase every block of samples.
constexpr std::int32_t CTrimBlock = 256;

// Channel numbers run from 1 to MaxChannels, while ring columns start at 0. The run and
// single-entry readers test the number here before they index, because the ring accesses make no
// check of their own.
bool OutsideChannels(std::int32_t channel) {
    return channel < 1 || channel > MaxChannels;
}

// The ideal advance of a 10 MHz reference over j samples of intervalMs, plus
// 1/256 period per sample.
TOVN_PhaseValue TrimReference(std::int32_t j, std::int32_t intervalMs) {
    // 10 MHz is 10000 periods per millisecond, so j = 2 at 1000 ms gives 20000000 periods and a
    // fraction of 2/256 = 0.0078125. The cast comes first because 255 * 10000 * 1000 = 2550000000
    // no longer fits a signed 32-bit integer.
    return {static_cast<std::int64_t>(j) * 10000 * intervalMs, static_cast<double>(j) / CTrimBlock};
}

// Both subtractions work on the split period and fraction, and only the remainder becomes a
// double. Converting before subtracting would lose low digits of the fraction beside large period
// counts.
double TrimmedPhase(const TOVN_PhaseValue& phase, const TOVN_PhaseValue& phase0, const TOVN_PhaseValue& ref) {
    return PhaseToDouble(PhaseSub(PhaseSub(phase, phase0), ref));
}

} // namespace

// Locks first and then returns a handle that carries the matching Unlock, so the early returns of
// a reader need no release of their own. Keep the handle in a named local for as long as the data
// is read.
TPHM_DataManagement::TLockScope TPHM_DataManagement::LockScope() {
    Lock();
    return TLockScope(this, [](TPHM_DataManagement* dm) { dm->Unlock(); });
}

// Nom_Frequ is indexed by the channel number itself, without the -1 of the rings. A channel out of
// range yields 0.0, just like one without a nominal frequency, so callers need one test for both.
double TPHM_DataManagement::NominalOf(std::int32_t channel) const {
    return OutsideChannels(channel) ? 0.0 : Nom_Frequ[static_cast<std::size_t>(channel)];
}

// Decides whether a run exists at all in the given report mode; on False ReadRun leaves its array
// empty. A missing nominal frequency blocks the two phase differences only, since ReadRun answers
// a relative frequency with zeros instead.
bool TPHM_DataManagement::RunAllowed(TRunQuantity quantity, std::int32_t channel, int mode) const {
    switch (quantity) {
    case TRunQuantity::FreqAbs:
    case TRunQuantity::FreqRel:
        return !IsPhaseDiffMode(mode);
    case TRunQuantity::PhaseDiff:
    case TRunQuantity::PhasePrev:
        return !IsFrequencyMode(mode) && NominalOf(channel) != 0.0;
    case TRunQuantity::LongAvg:
    case TRunQuantity::ShortAvg:
        return true;
    case TRunQuantity::PhaseRes:
        return !IsFrequencyMode(mode) && !IsPhaseDiffMode(mode);
    }
    return false;
}

// Converts one ring entry to plot units. The caller holds the lock, has checked the channel and
// has already masked pos; for a virtual channel the number is the row of its weights.
double TPHM_DataManagement::RingEntry(TRunQuantity quantity, bool isVirtual, std::int32_t channel,
                                      std::size_t pos) const {
    const auto c = static_cast<std::size_t>(channel - 1);
    // Virtual residuals have a ring of their own, and the other virtual quantities are summed.
    // VirtualSum calls back here with isVirtual false, so the recursion ends after one level.
    if (isVirtual)
        return quantity == TRunQuantity::PhaseRes ? FVirtPhaseResRing[pos][c]
                                                  : VirtualSum(quantity, channel, pos);
    const double nominal = Nom_Frequ[c + 1];
    switch (quantity) {
    case TRunQuantity::FreqAbs:
        return FFrequencyRing[pos][c] - nominal;
    case TRunQuantity::FreqRel:
        return nominal == 0.0 ? 0.0 : (FFrequencyRing[pos][c] - nominal) / nominal;
    case TRunQuantity::PhaseDiff:
        // Periods divided by Hz give seconds, and 1e12 makes them picoseconds: 0.5 periods at
        // 10000000 Hz are 5e-8 s, or 50000 ps. The test for zero keeps the division from producing
        // infinity or NaN.
        return nominal == 0.0 ? 0.0 : FPhaseDiffRing[pos][c] / nominal * 1e12;
    case TRunQuantity::PhasePrev:
        return nominal == 0.0 ? 0.0 : FPhasePrevRing[pos][c] / nominal * 1e12;
    case TRunQuantity::LongAvg:
        return FLongAvgRing[pos][c];
    case TRunQuantity::ShortAvg:
        return FShortAvgRing[pos][c];
    case TRunQuantity::PhaseRes:
        return FPhaseResRing[pos][c];
    }
    return CNaN;
}

// Adds the weighted entries of the real channels after RingEntry has converted each one. Weights 1
// and -1 on entries 0.25 and 0.10 give 0.15. A row whose weights are all zero gives 0.0, not NaN.
double TPHM_DataManagement::VirtualSum(TRunQuantity quantity, std::int32_t row, std::size_t pos) const {
    const TVirtualFactors& weights = FVirtualFactors[static_cast<std::size_t>(row - 1)];
    // Offsets and phase differences of a channel without nominal frequency do
    // not exist, so no sum over it does either.
    const bool needsNominal = quantity != TRunQuantity::LongAvg && quantity != TRunQuantity::ShortAvg;
    double sum = 0.0;
    for (std::int32_t i = 1; i <= MaxChannels; ++i) {
        const double w = weights[static_cast<std::size_t>(i - 1)];
        // This skip must stay ahead of the nominal test: otherwise an unused channel without a
        // nominal frequency would turn the whole sum into NaN.
        if (w == 0.0) continue;
        if (needsNominal && Nom_Frequ[static_cast<std::size_t>(i)] == 0.0) return CNaN;
        sum += w * RingEntry(quantity, false, i, pos);
    }
    return sum;
}

// On success values[0] is the entry at startPos and the rest follow in ring order. An empty array
// means there is no run: a channel out of range, a count below 1, or a quantity the report mode
// does not offer.
void TPHM_DataManagement::ReadRun(TDoubleArray& values, TRunQuantity quantity, bool isVirtual,
                                  std::int32_t channel, std::int32_t startPos, std::int32_t count) {
    values.clear();
    if (OutsideChannels(channel) || count < 1) return;
    // A run longer than the ring would only repeat it.
    count = std::min(count, RingSize);
    bool hasNaN = false;
    {
        const TLockScope lock = LockScope();
        if (!RunAllowed(quantity, channel, Mode())) return;
        // Relative frequency passes RunAllowed even without a nominal frequency. The run then
        // keeps its requested length and is filled with zeros, for a virtual row too, without
        // asking VirtualSum.
        if (quantity == TRunQuantity::FreqRel && NominalOf(channel) == 0.0) {
            values.assign(static_cast<std::size_t>(count), 0.0);
            return;
        }
        values.resize(static_cast<std::size_t>(count));
        // The mask is applied to the sum startPos + k, so a run may cross the end of the ring and
        // continue at its beginning.
        for (std::int32_t k = 0; k < count; ++k) {
            const double v =
                RingEntry(quantity, isVirtual, channel, static_cast<std::size_t>((startPos + k) & RingMask));
            hasNaN = hasNaN || std::isnan(v);
            values[static_cast<std::size_t>(k)] = v;
        }
    }
    // A single NaN discards the whole residual run, whereas other quantities hand NaN on to the
    // caller. The message is written after the lock scope has closed, so logging does not hold up
    // the report thread.
    if (quantity == TRunQuantity::PhaseRes && hasNaN) {
        values.clear();
        Log(FLogId, FName + ".GetTheoPhaseDiffPs[" + std::to_string(channel) + "]: NaN");
    }
}

// Fills one value per channel of the sample, with channel 1 at index 0. Unlike ReadRun it does not
// look at the report mode, and a missing nominal frequency gives 0.0 in that place instead of an
// empty array.
void TPHM_DataManagement::ReadLast(TDoubleArray& values, TRunQuantity quantity, bool isVirtual) {
    values.clear();
    const TLockScope lock = LockScope();
    const std::int32_t count = std::min(FChannelCount.load(), MaxChannels);
    if (count < 1) return;
    // The write index points at the next entry to fill, so the newest sample lies one before it.
    // The mask also covers an index of 0, where the subtraction gives -1.
    const auto newest = static_cast<std::size_t>((FSampleWrite[hsNone] - 1) & RingMask);
    values.resize(static_cast<std::size_t>(count));
    for (std::int32_t i = 1; i <= count; ++i) {
        const auto c = static_cast<std::size_t>(i);
        double v = 0.0;
        switch (quantity) {
        case TRunQuantity::FreqRel:
            // Relative frequency comes from the arrays of current values, which are indexed from
            // 1, and not from a ring.
            if (Nom_Frequ[c] != 0.0) v = isVirtual ? FVirtFrequencyRelative[c] : FFrequencyRelative[c];
            break;
        case TRunQuantity::PhaseDiff:
        case TRunQuantity::PhasePrev:
            if (Nom_Frequ[c] != 0.0) v = RingEntry(quantity, isVirtual, i, newest);
            break;
        case TRunQuantity::LongAvg:
        case TRunQuantity::ShortAvg:
            // The averages are read from the real channels whatever isVirtual says.
            v = RingEntry(quantity, false, i, newest);
            break;
        case TRunQuantity::FreqAbs:
        case TRunQuantity::PhaseRes:
            v = RingEntry(quantity, isVirtual, i, newest);
            break;
        }
        values[c - 1] = v;
    }
}

// Does not test the report mode. It returns 0.0 where ReadRun would give an empty array for a bad
// channel or a phase difference without nominal frequency. A virtual channel can still return NaN
// if one of its weighted channels has no nominal frequency.
double TPHM_DataManagement::ReadAt(TRunQuantity quantity, bool isVirtual, std::int32_t channel,
                                   std::int32_t pos) {
    if (OutsideChannels(channel)) return 0.0;
    const TLockScope lock = LockScope();
    if ((quantity == TRunQuantity::PhaseDiff || quantity == TRunQuantity::PhasePrev) &&
        NominalOf(channel) == 0.0)
        return 0.0;
    return RingEntry(quantity, isVirtual, channel, static_cast<std::size_t>(pos & RingMask));
}

// ---- runs ----

void TPHM_DataManagement::GetFreqAbsValues(TDoubleArray& values, bool isVirtual, std::int32_t channel,
                                           std::int32_t startPos, std::int32_t count) {
    // The values are offsets from the nominal frequency, not full frequencies: 10000000.5 Hz on a
    // nominal 10000000 Hz gives 0.5.
    ReadRun(values, TRunQuantity::FreqAbs, isVirtual, channel, startPos, count);
}

void TPHM_DataManagement::GetFreqRelValues(TDoubleArray& values, bool isVirtual, std::int32_t channel,
                                           std::int32_t startPos, std::int32_t count) {
    ReadRun(values, TRunQuantity::FreqRel, isVirtual, channel, startPos, count);
}

void TPHM_DataManagement::GetPhaseDiffValues(TDoubleArray& values, bool isVirtual, std::int32_t channel,
                                             std::int32_t startPos, std::int32_t count) {
    ReadRun(values, TRunQuantity::PhaseDiff, isVirtual, channel, startPos, count);
}

void TPHM_DataManagement::GetPhasePrevValues(TDoubleArray& values, bool isVirtual, std::int32_t channel,
                                             std::int32_t startPos, std::int32_t count) {
    ReadRun(values, TRunQuantity::PhasePrev, isVirtual, channel, startPos, count);
}

void TPHM_DataManagement::GetLongAvgValues(TDoubleArray& values, bool isVirtual, std::int32_t channel,
                                           std::int32_t startPos, std::int32_t count) {
    ReadRun(values, TRunQuantity::LongAvg, isVirtual, channel, startPos, count);
}

void TPHM_DataManagement::GetShortAvgValues(TDoubleArray& values, bool isVirtual, std::int32_t channel,
                                            std::int32_t startPos, std::int32_t count) {
    ReadRun(values, TRunQuantity::ShortAvg, isVirtual, channel, startPos, count);
}

void TPHM_DataManagement::GetTheoPhaseDiffPs(TDoubleArray& values, bool isVirtual, std::int32_t channel,
                                             std::int32_t startPos, std::int32_t count) {
    ReadRun(values, TRunQuantity::PhaseRes, isVirtual, channel, startPos, count);
}

// Subtracts from each sample the phase at the start of its block and the ideal advance since then.
// With startPos 1000 and trimStep 250 the reference is entry 750. Entries 1000 to 1005 use steps
// 250 to 255, then entry 1006 becomes the new reference and itself yields 0.
void TPHM_DataManagement::GetPhaseTrim(TDoubleArray& values, std::int32_t channel, std::int32_t startPos,
                                       std::int32_t trimStep, std::int32_t count) {
    values.clear();
    if (OutsideChannels(channel) || count < 1) return;
    count = std::min(count, RingSize);
    // Keeps the step within 0 to 255, so 300 becomes 44 and the reference is never a full block or
    // more behind the first sample.
    trimStep &= CTrimBlock - 1;
    const auto c = static_cast<std::size_t>(channel - 1);
    const bool logging = GetLogger(FLogId) != nullptr;
    // Messages are gathered under the lock, where the phases they quote are stable, and written
    // only after its release.
    std::vector<std::string> lines;
    {
        const TLockScope lock = LockScope();
        const std::int32_t intervalMs = HeaderIntervalMs();
        std::int32_t i0 = (startPos - trimStep) & RingMask;
        TOVN_PhaseValue phase0 = FPhaseRing[static_cast<std::size_t>(i0)][c];
        if (logging)
            lines.push_back(FName + ".GetPhaseTrim: kanal=" + std::to_string(channel) +
                            ", startX=" + std::to_string(startPos) + ", plotX=" + std::to_string(trimStep) +
                            ", anz=" + std::to_string(count) + ", indexPhase0=" + std::to_string(i0) +
                            ", Phase0=" + PhaseToStr(phase0));
        values.resize(static_cast<std::size_t>(count));
        std::int32_t p = startPos & RingMask;
        std::int32_t j = trimStep;
        for (std::int32_t k = 0; k < count; ++k) {
            values[static_cast<std::size_t>(k)] = TrimmedPhase(FPhaseRing[static_cast<std::size_t>(p)][c],
                                                               phase0, TrimReference(j, intervalMs));
            p = (p + 1) & RingMask;
            if (++j < CTrimBlock) continue;
            if (logging)
                lines.push_back(FName + ".GetPhaseTrim: alt Phase0[" + std::to_string(i0) +
                                "]=" + PhaseToStr(phase0));
            // The reference moves on by exactly one block, which is the entry p has just reached.
            // This holds only while i0, p and j advance together.
            i0 = (i0 + CTrimBlock) & RingMask;
            phase0 = FPhaseRing[static_cast<std::size_t>(i0)][c];
            if (logging)
                lines.push_back(FName + ".GetPhaseTrim: neu Phase0[" + std::to_string(i0) +
                                "]=" + PhaseToStr(phase0));
            j = 0;
        }
    }
    for (const std::string& line : lines)
        Log(FLogId, line);
}

// ---- newest sample ----

void TPHM_DataManagement::GetLastFreqAbsValues(TDoubleArray& values, bool isVirtual) {
    ReadLast(values, TRunQuantity::FreqAbs, isVirtual);
}

void TPHM_DataManagement::GetLastFreqRelValues(TDoubleArray& values, bool isVirtual) {
    ReadLast(values, TRunQuantity::FreqRel, isVirtual);
}

void TPHM_DataManagement::GetLastPhaseDiffValues(TDoubleArray& values, bool isVirtual) {
    ReadLast(values, TRunQuantity::PhaseDiff, isVirtual);
}

void TPHM_DataManagement::GetLastPhasePrevValues(TDoubleArray& values, bool isVirtual) {
    ReadLast(values, TRunQuantity::PhasePrev, isVirtual);
}

void TPHM_DataManagement::GetLastLongAvgValues(TDoubleArray& values) {
    ReadLast(values, TRunQuantity::LongAvg, false);
}

void TPHM_DataManagement::GetLastShortAvgValues(TDoubleArray& values) {
    ReadLast(values, TRunQuantity::ShortAvg, false);
}

void TPHM_DataManagement::GetLastPhaseTheoValues(TDoubleArray& values, bool isVirtual) {
    ReadLast(values, TRunQuantity::PhaseRes, isVirtual);
}

// Trims the newest sample against the one step entries before it, without walking a block. The
// ideal advance depends only on step and interval, so one reference serves all channels. A step of
// 0 compares the sample with itself and gives 0.
void TPHM_DataManagement::GetLastPhaseTrimValues(TDoubleArray& values, std::int32_t trimStep) {
    values.clear();
    const std::int32_t step = trimStep & (CTrimBlock - 1);
    const TLockScope lock = LockScope();
    const std::int32_t count = std::min(FChannelCount.load(), MaxChannels);
    if (count < 1) return;
    const TOVN_PhaseValue ref = TrimReference(step, HeaderIntervalMs());
    const auto newest = static_cast<std::size_t>((FSampleWrite[hsNone] - 1) & RingMask);
    const auto older = static_cast<std::size_t>((FSampleWrite[hsNone] - 1 - step) & RingMask);
    values.resize(static_cast<std::size_t>(count));
    for (std::size_t c = 0; c < values.size(); ++c)
        values[c] = TrimmedPhase(FPhaseRing[newest][c], FPhaseRing[older][c], ref);
}

// ---- single entries ----

double TPHM_DataManagement::GetFreqAbsValueAt(bool isVirtual, std::int32_t channel, std::int32_t pos) {
    return ReadAt(TRunQuantity::FreqAbs, isVirtual, channel, pos);
}

double TPHM_DataManagement::GetPhaseDiffPsAt(bool isVirtual, std::int32_t channel, std::int32_t pos) {
    return ReadAt(TRunQuantity::PhaseDiff, isVirtual, channel, pos);
}

double TPHM_DataManagement::GetPhasePrevPsAt(bool isVirtual, std::int32_t channel, std::int32_t pos) {
    return ReadAt(TRunQuantity::PhasePrev, isVirtual, channel, pos);
}

double TPHM_DataManagement::GetPhaseResPsAt(bool isVirtual, std::int32_t channel, std::int32_t pos) {
    return ReadAt(TRunQuantity::PhaseRes, isVirtual, channel, pos);
}

// Gives False for a channel the sample does not hold and when no alarm definitions are set. The
// frequency is copied under the lock, and the range test runs after its release.
bool TPHM_DataManagement::IsClockAlarm(std::int32_t channel) {
    if (OutsideChannels(channel)) return false;
    double frequency = 0.0;
    const TClockAlarmDefs* defs = nullptr;
    {
        const TLockScope lock = LockScope();
        if (channel > FSampleChannels || !FClockAlarmDefs) return false;
        frequency = FFrequency[static_cast<std::size_t>(channel)];
        defs = FClockAlarmDefs;
    }
    return defs->IsOutOfRange(channel, frequency);
}
