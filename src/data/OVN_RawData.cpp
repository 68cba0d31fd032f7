/*
 * Unwraps the event counts, turns each into a phase and publishes block results with differences
 * against channel 1 and the preceding channel. Calculate interpolates with the frequency AddPhase
 * derived from the line before, removes the zero offset and the ideal phase, then passes the
 * result to AddPhase. The line index and the zero request are shared by all channels, so
 * EndRawLine may step them only after the last channel of a line. Channels must come in ascending
 * order, because the differences read outputs of lower channels from the same line. There is no
 * lock in here; the owner has to serialize the calls.
 */
#include "data/OVN_RawData.h"

#include <cmath>

#include "core/App_CommonTypes.h"
#include "core/LogUnit.h"

namespace {

// Limits in Hz for an uncorrected frequency: four events per millisecond line, and one full turn
// of the 17-bit count per line (131072 * 1000).
constexpr double CFrequencyMin = 4000;
constexpr double CFrequencyMax = 131072000;

const char* BoolText(bool value) {
    return value ? "True" : "False";
}

std::string Hex4(std::uint16_t word) {
    return FormatNumberText('.', "%04X", word);
}

} // namespace

TOVN_RawData::TOVN_RawData(std::int32_t logId) : FLogId(logId) {
    // A factor of 1 means no correction. Reset leaves the factors alone, so they need their start
    // value here.
    FRSXFactor.fill(1.0L);
    Reset();
}

// Drops the measured state but keeps the settings: block length, averaging, reference, nominal
// frequencies and factors. The next completed block then takes new zeros for the differences.
void TOVN_RawData::Reset() {
    Log(FLogId, FName + ".Reset");
    for (std::size_t i = 0; i <= Channels; ++i) {
        FRawText[i].clear();
        FLastCount[i] = 0;
        FHighCount[i] = 0;
        PhaseClear(FLastPhase[i]);
        PhaseClear(FPhaseSum[i]);
        PhaseClear(FResSum[i]);
        PhaseClear(FPhaseRel[i]);
        FFirstPhase[i] = true;
        FFrequency[i] = 0.0;
        PhaseClear(FOutPhase[i]);
        PhaseClear(FOutRes[i]);
        FSampleNo[i] = 0;
        PhaseClear(PPhaseZeroOffset[i]);
    }
    FCount17 = false;
    FAvgIndex = 0;
    FZeroRequest = true;
}

void TOVN_RawData::SetRawAvg(bool value) {
    Log(FLogId, FName + ".SetRawAvg: old=" + BoolText(FRawAvg) + " new=" + BoolText(value));
    FRawAvg = value;
    Reset();
}

void TOVN_RawData::SetRawMs(std::int32_t value) {
    Log(FLogId, FName + ".SetRawMs: old=" + std::to_string(FRawMs) + " new=" + std::to_string(value));
    FRawMs = value;
    Reset();
}

void TOVN_RawData::SetRef20MHz(bool value) {
    if (value == FRef20MHz) return;
    FRef20MHz = value;
    Log(FLogId, FName + ".SetRef20MHz " + BoolText(value));
    Reset();
}

void TOVN_RawData::SetRSXFactor(std::int32_t c, long double factor) {
    if (ValidChannel(c)) FRSXFactor[static_cast<std::size_t>(c)] = factor;
}

void TOVN_RawData::SetNom_Frequ(std::int32_t c, double nom) {
    if (!ValidChannel(c)) return;
    const auto i = static_cast<std::size_t>(c);
    Nom_Frequ[i] = nom;
    // Nominal periods per millisecond line: 10 MHz gives 10000.
    FtheoNomFreqPerInterval[i] = static_cast<long double>(nom) / 1000;
    if (nom != 0.0)
        Log(FLogId, FName + ".SetNom_Frequ[" + std::to_string(c) + "]=" + FloatToGeneralText(nom, '.') +
                        " FtheoNomFreqPerInterval=" + FloatToGeneralText(FtheoNomFreqPerInterval[i], '.'));
    // The ideal phase is line number times nominal rate, so a new rate with the old line number
    // would make it jump.
    ClearTheoPhaseOffset(c);
}

double TOVN_RawData::GetNom_Frequ(std::int32_t c) const {
    return ValidChannel(c) ? Nom_Frequ[static_cast<std::size_t>(c)] : 0.0;
}

void TOVN_RawData::ClearTheoPhaseOffset(std::int32_t c) {
    if (c == -1) {
        for (std::int32_t k = 1; k <= Channels; ++k)
            ClearTheoPhaseOffset(k);
        return;
    }
    if (!ValidChannel(c)) return;
    FSampleNo[static_cast<std::size_t>(c)] = 0;
    // An offset with zero periods counts as not taken; Calculate then takes a new one from the
    // next line whose channel has a frequency.
    PhaseClear(PPhaseZeroOffset[static_cast<std::size_t>(c)]);
}

TOVN_PhaseValue TOVN_RawData::TheoPhase10MHz(std::size_t i) const {
    // One line per millisecond: 10,000 periods of 10 MHz.
    return {static_cast<std::int64_t>(std::llround(10000.0L * FSampleNo[i])), 0.0};
}

TOVN_PhaseValue TOVN_RawData::TheoPhaseNomFreq(std::size_t i) const {
    const long double perLine = FtheoNomFreqPerInterval[i];
    const long double p = perLine * FSampleNo[i];
    if (perLine == std::trunc(perLine)) return {static_cast<std::int64_t>(std::llround(p)), 0.0};
    const long double whole = std::trunc(p);
    return {static_cast<std::int64_t>(whole), static_cast<double>(p - whole)};
}

void TOVN_RawData::Calculate(std::int32_t c, std::uint16_t t1, std::uint16_t t2, std::uint16_t t3) {
    if (!ValidChannel(c)) return;
    const auto i = static_cast<std::size_t>(c);
    FRawText[i] = "  " + Hex4(t1) + " " + Hex4(t2) + " " + Hex4(t3);
    FSampleNo[i] += 1;
    // The first channel of each group of four carries the counter width.
    if ((c - 1) % 4 == 0) FCount17 = (t2 & 0x8000) != 0;

    std::int32_t count = t3;
    // Bit 13 of T2 is the 17th bit of the count and is worth 65536: T3 = 5 with the bit set gives
    // 65541.
    if (FCount17) count |= static_cast<std::int32_t>((t2 >> 13) & 1) << 16;
    // A count that has not grown is taken as one wrap, so an equal count adds a full turn. With 16
    // bits, 65530 followed by 10 raises the high part by 65536, which makes 16 events.
    if (count <= FLastCount[i]) FHighCount[i] += FCount17 ? 131072 : 65536;
    FLastCount[i] = count;

    // T1 is a fraction of a reference tick, in 1/8192 at 10 MHz and 1/4096 at 20 MHz. At 10 MHz, a
    // coarse time of 5 and T1 = 4096 give 4.5 ticks; with a 10 MHz signal that is 4.5 periods, so
    // count 100 becomes 95.5. The frequency is still 0 on the first line after a reset, which
    // leaves the bare count.
    const float k = FRef20MHz ? 1.0f / 4096 : 1.0f / 8192;
    const double d = FRef20MHz ? 20000000.0 : 10000000.0;
    const float sinceEvent = static_cast<float>(t2 & 0x1FFF) - static_cast<float>(t1) * k;
    const double x = count - static_cast<double>(sinceEvent) * FFrequency[i] / d;
    TOVN_PhaseValue p = MakePhase(FHighCount[i], x);

    // Waits for a known frequency, since a phase without interpolation would be a poor zero. That
    // is the third line after a reset at the earliest: the first has no predecessor and the second
    // only yields the frequency. The line number restarts with it, so the ideal phase is 0 on this
    // line too.
    if (FFrequency[i] != 0.0 && PPhaseZeroOffset[i].Periods == 0) {
        PPhaseZeroOffset[i] = p;
        Log(FLogId, FName + ".Calculate PPhaseZeroOffset[" + std::to_string(c) + "]=" + PhaseToStr(p));
        FSampleNo[i] = 0;
    }
    FPhaseRel[i] = PhaseSub(p, PPhaseZeroOffset[i]);
    if (FRSXFactor[i] != 1.0L) {
        FPhaseRel[i] = PhaseDiv(PhaseSub(FPhaseRel[i], TheoPhase10MHz(i)), FRSXFactor[i]);
        p = PhaseAdd(TheoPhaseNomFreq(i), FPhaseRel[i]);
    } else {
        FPhaseRel[i] = PhaseSub(FPhaseRel[i], TheoPhaseNomFreq(i));
        PhaseNormalize(FPhaseRel[i]);
    }
    AddPhase(c, p);
}

void TOVN_RawData::AddPhase(std::int32_t c, const TOVN_PhaseValue& phase) {
    const auto i = static_cast<std::size_t>(c);
    if (FFirstPhase[i] && FAvgIndex == 0) {
        FFrequency[i] = 0.0;
    } else {
        // Lines are 1 ms apart, so an advance of 10000.5 periods is 10000500 Hz. The limits apply
        // only to uncorrected channels.
        double f = PhaseToDouble(PhaseSub(phase, FLastPhase[i])) * 1000;
        if (FRSXFactor[i] == 1.0L) {
            if (f > CFrequencyMax) f = CFrequencyMax;
            if (f < CFrequencyMin) f = CFrequencyMin;
        }
        FFrequency[i] = f;
    }
    FLastPhase[i] = phase;

    // Without a block length nothing is ever averaged; summing anyway would
    // overflow the periods within hours.
    if (FRawMs > 0) {
        FPhaseSum[i] = PhaseAdd(FPhaseSum[i], phase);
        FResSum[i] = PhaseAdd(FResSum[i], FPhaseRel[i]);
    }
    if (CompletesBlock()) {
        // Without averaging a block delivers the phase of its last line.
        FOutPhase[i] = FRawAvg ? PhaseDiv(FPhaseSum[i], FRawMs) : phase;
        FOutRes[i] = FRawAvg ? PhaseDiv(FResSum[i], FRawMs) : FPhaseRel[i];
        FFirstPhase[i] = false;
        PhaseClear(FPhaseSum[i]);
        PhaseClear(FResSum[i]);
    }

    TOVN_PhaseValue d1{}, dp{};
    // Channel 1 has neither a reference nor a predecessor, so its differences stay zero.
    if (c > 1) {
        d1 = PhaseSub(FOutPhase[i], FOutPhase[1]);
        dp = PhaseSub(FOutPhase[i], FOutPhase[i - 1]);
    }
    // The zeros come from a completed block: a line inside the first block after
    // a reset has no output yet, and zeros taken there would leave the raw
    // differences at the full count difference of the channels.
    if (FZeroRequest && CompletesBlock()) {
        FPhaseDiffZero[i] = d1;
        FPhasePrevZero[i] = dp;
    }
    FPhaseDiff[i] = PhaseSub(d1, FPhaseDiffZero[i]);
    PhaseNormalize(FPhaseDiff[i]);
    FPhasePrev[i] = PhaseSub(dp, FPhasePrevZero[i]);
    PhaseNormalize(FPhasePrev[i]);
}

void TOVN_RawData::EndRawLine() {
    // With a block length of 10 the index runs from 0 to 9 and the line at 9 completes the block.
    // The zero request is dropped here and not in AddPhase, so that every channel of the line
    // takes its zeros.
    if (CompletesBlock()) {
        FAvgIndex = 0;
        FZeroRequest = false;
    } else {
        // Without a block length the index stays at 1 instead of counting up for weeks.
        FAvgIndex = FRawMs > 0 ? FAvgIndex + 1 : 1;
    }
}

TOVN_PhaseValue TOVN_RawData::GetPhase(std::int32_t c) const {
    return ValidChannel(c) ? FOutPhase[static_cast<std::size_t>(c)] : TOVN_PhaseValue{};
}

TOVN_PhaseValue TOVN_RawData::GetPhaseRes(std::int32_t c) const {
    return ValidChannel(c) ? FOutRes[static_cast<std::size_t>(c)] : TOVN_PhaseValue{};
}

double TOVN_RawData::GetFrequency(std::int32_t c) const {
    return ValidChannel(c) ? FFrequency[static_cast<std::size_t>(c)] : 0.0;
}

TOVN_PhaseValue TOVN_RawData::GetPhaseDiff(std::int32_t c) const {
    return ValidChannel(c) ? FPhaseDiff[static_cast<std::size_t>(c)] : TOVN_PhaseValue{};
}

TOVN_PhaseValue TOVN_RawData::GetPhasePrev(std::int32_t c) const {
    return ValidChannel(c) ? FPhasePrev[static_cast<std::size_t>(c)] : TOVN_PhaseValue{};
}

// Follows every line, while GetPhase changes only when a block completes.
TOVN_PhaseValue TOVN_RawData::GetLastPhase(std::int32_t c) const {
    return ValidChannel(c) ? FLastPhase[static_cast<std::size_t>(c)] : TOVN_PhaseValue{};
}

TOVN_PhaseValue TOVN_RawData::GetPhaseRel(std::int32_t c) const {
    return ValidChannel(c) ? FPhaseRel[static_cast<std::size_t>(c)] : TOVN_PhaseValue{};
}

std::string TOVN_RawData::GetRawDataString(std::int32_t c) const {
    return ValidChannel(c) ? FRawText[static_cast<std::size_t>(c)] : std::string();
}
