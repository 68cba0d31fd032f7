#pragma once

// Turns the raw counter words of report mode 6 into phases. Once per
// millisecond the counter sends, per channel, its interpolator value (T1), the
// coarse time with the 17-bit flags (T2) and the low 16 bits of the event count
// (T3); this converter unwraps the count, interpolates the phase at the sampling
// moment, applies correction factors and the ideal phase, and averages blocks of
// lines. The phase-counter data manager owns it and calls it only under its lock.

#include <array>
#include <cstdint>
#include <string>

#include "core/OVN_PhaseValue.h"

class TOVN_RawData {
public:
    static constexpr std::int32_t Channels = 24;

    explicit TOVN_RawData(std::int32_t logId);

    void Reset();
    // Both setters reset the converter, also for the value it already has.
    void SetRawAvg(bool value);
    void SetRawMs(std::int32_t value);
    // Resets only on a change.
    void SetRef20MHz(bool value);
    bool GetRawAvg() const { return FRawAvg; }
    std::int32_t GetRawMs() const { return FRawMs; }
    bool GetRef20MHz() const { return FRef20MHz; }

    // Channels 1..24; others are ignored.
    void SetRSXFactor(std::int32_t c, long double factor);
    void SetNom_Frequ(std::int32_t c, double nom);
    double GetNom_Frequ(std::int32_t c) const;
    // Channel 1..24, or -1 for all.
    void ClearTheoPhaseOffset(std::int32_t c);
    void RequestPhaseDiffZero() { FZeroRequest = true; }

    // One line: BeginRawLine, Calculate per channel in ascending order, EndRawLine.
    void BeginRawLine() {}
    void Calculate(std::int32_t c, std::uint16_t t1, std::uint16_t t2, std::uint16_t t3);
    void EndRawLine();
    // True right after a line that completed a block (and before the first line).
    bool IsPhaseValid() const { return FAvgIndex == 0; }

    // Zero or empty outside 1..24.
    TOVN_PhaseValue GetPhase(std::int32_t c) const;
    TOVN_PhaseValue GetPhaseRes(std::int32_t c) const;
    double GetFrequency(std::int32_t c) const;
    TOVN_PhaseValue GetPhaseDiff(std::int32_t c) const;
    TOVN_PhaseValue GetPhasePrev(std::int32_t c) const;
    TOVN_PhaseValue GetLastPhase(std::int32_t c) const;
    TOVN_PhaseValue GetPhaseRel(std::int32_t c) const;
    std::string GetRawDataString(std::int32_t c) const;

private:
    template <typename T> using TChannelArray = std::array<T, Channels + 1>;

    static bool ValidChannel(std::int32_t c) { return c >= 1 && c <= Channels; }
    void AddPhase(std::int32_t c, const TOVN_PhaseValue& phase);
    TOVN_PhaseValue TheoPhase10MHz(std::size_t i) const;
    TOVN_PhaseValue TheoPhaseNomFreq(std::size_t i) const;
    bool CompletesBlock() const { return FRawMs > 0 && FAvgIndex == FRawMs - 1; }

    std::int32_t FLogId;
    std::string FName = "TOVN_RawData";

    TChannelArray<std::string> FRawText;
    TChannelArray<std::int32_t> FLastCount{};
    TChannelArray<std::int64_t> FHighCount{};
    bool FCount17 = false;
    TChannelArray<TOVN_PhaseValue> FLastPhase{};
    TChannelArray<TOVN_PhaseValue> FPhaseSum{};
    TChannelArray<TOVN_PhaseValue> FResSum{};
    TChannelArray<TOVN_PhaseValue> FPhaseRel{};
    TChannelArray<bool> FFirstPhase{};
    TChannelArray<double> FFrequency{};
    std::int32_t FAvgIndex = 0;
    std::int32_t FRawMs = 0;
    bool FRawAvg = false;
    TChannelArray<TOVN_PhaseValue> FOutPhase{};
    TChannelArray<TOVN_PhaseValue> FOutRes{};
    TChannelArray<TOVN_PhaseValue> FPhaseDiffZero{};
    TChannelArray<TOVN_PhaseValue> FPhasePrevZero{};
    TChannelArray<TOVN_PhaseValue> FPhaseDiff{};
    TChannelArray<TOVN_PhaseValue> FPhasePrev{};
    TChannelArray<long double> FRSXFactor{};
    TChannelArray<double> Nom_Frequ{};
    bool FRef20MHz = false;
    TChannelArray<long double> FSampleNo{};
    TChannelArray<TOVN_PhaseValue> PPhaseZeroOffset{};
    TChannelArray<long double> FtheoNomFreqPerInterval{};
    bool FZeroRequest = true;
};
