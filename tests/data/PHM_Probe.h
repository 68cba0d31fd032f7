/*
 * Gives tests a data manager with writable internals and helpers that push records through the
 * normal extraction path. The setters of the probe write straight into the rings, nominal
 * frequencies and virtual factors, bypassing any calculation, while the Feed functions build a
 * report record, stamp it with a time and hand it to ExtractReport. Tests can therefore either
 * place a state directly or let the manager derive it from samples.
 */
#pragma once

// A phase-counter data manager whose rings and nominal frequencies a test can
// set directly, and records that feed it like a counter does.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/OVN_PhaseValue.h"
#include "core/OVN_ReportStruct.h"
#include "data/PHM_DataManagement.h"

// Header words: mode in bits 12-14, interval index 9 (1 s) in bits 8-11.
constexpr std::uint16_t ModeHeader(int mode) {
    // Mode 3 gives 0x3000 | 0x0900 = 0x3900.
    return static_cast<std::uint16_t>(mode << 12 | 0x0900);
}

class TPHMProbe : public TPHM_DataManagement {
public:
    using TPHM_DataManagement::TPHM_DataManagement;

    // Nominal frequencies are indexed by the channel number itself, whereas the rings below use
    // the channel number minus one.
    void SetNominal(std::int32_t c, double hz) { Nom_Frequ[static_cast<std::size_t>(c)] = hz; }
    void SetFrequencyAt(std::int32_t c, std::int32_t pos, double hz) { FFrequencyRing[Pos(pos)][Ix(c)] = hz; }
    void SetPhaseAt(std::int32_t c, std::int32_t pos, TOVN_PhaseValue p) { FPhaseRing[Pos(pos)][Ix(c)] = p; }
    void SetDiffsAt(std::int32_t c, std::int32_t pos, double diff, double prev) {
        FPhaseDiffRing[Pos(pos)][Ix(c)] = diff;
        FPhasePrevRing[Pos(pos)][Ix(c)] = prev;
    }
    void SetAveragesAt(std::int32_t c, std::int32_t pos, double shortAvg, double longAvg) {
        FShortAvgRing[Pos(pos)][Ix(c)] = shortAvg;
        FLongAvgRing[Pos(pos)][Ix(c)] = longAvg;
    }
    void SetResidualAt(std::int32_t c, std::int32_t pos, double ps) { FPhaseResRing[Pos(pos)][Ix(c)] = ps; }
    void SetVirtualRow(std::int32_t row, std::vector<double> weights) {
        // Starts with zeros, so channels beyond the given weights do not contribute. There must be
        // no more weights than the array has places.
        TVirtualFactors factors{};
        for (std::size_t i = 0; i < weights.size(); ++i)
            factors[i] = weights[i];
        SetVirtualFactors(row, factors);
    }

    bool RawAveraging = false;

protected:
    // Replaces the real decision with the public flag, so a test can switch averaging between two
    // calls.
    bool RawBlockAveraging() override { return RawAveraging; }
    std::string RawDataText(std::int32_t c) override { return "  raw " + std::to_string(c); }

private:
    // Masking wraps a position into the ring, so -1 addresses the last slot.
    static std::size_t Pos(std::int32_t pos) { return static_cast<std::size_t>(pos & RingMask); }
    // Channels count from 1; channel 0 would become a huge unsigned index.
    static std::size_t Ix(std::int32_t c) { return static_cast<std::size_t>(c - 1); }
};

inline bool FeedRecord(TPHM_DataManagement& dm, TOVN_ReportStruct& record, std::int64_t ms) {
    record.SetMs(ms);
    return dm.ExtractReport(record);
}

// One report record of phases, one value per channel.
inline bool FeedPhases(TPHM_DataManagement& dm, std::uint16_t header,
                       const std::vector<TOVN_PhaseValue>& phases, std::int64_t ms = 1000) {
    // Unused channels stay zero. The copy does not check its length, so a caller must not pass
    // more phases than the array holds; the same goes for the frequencies below.
    TReportPhases values{};
    std::copy(phases.begin(), phases.end(), values.begin());
    TOVN_ReportStruct record;
    record.SetPhases(header, static_cast<int>(phases.size()), values);
    return FeedRecord(dm, record, ms);
}

// One report record of frequencies [Hz].
inline bool FeedFrequencies(TPHM_DataManagement& dm, std::uint16_t header, const std::vector<double>& hz,
                            std::int64_t ms = 1000) {
    TChannelValues values{};
    std::copy(hz.begin(), hz.end(), values.begin());
    TOVN_ReportStruct record;
    record.SetDoubles(header, static_cast<int>(hz.size()), values);
    return FeedRecord(dm, record, ms);
}

inline std::int32_t NewestPos(TDataManagement& dm) {
    // The write index is one past the newest sample, so one step back, with wrap-around, finds it.
    return TDataManagement::AddRingIndex(dm.GetWriteIndex(hsNone), -1);
}
