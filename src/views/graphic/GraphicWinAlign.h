#pragma once

// Bringing two bases of the graphic window to a common start and re-sampling
// the second base onto the columns of the first. Plain state only, so that the
// arithmetic can be checked without a window.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::int32_t CAlignRingSize = 2048;
constexpr std::int32_t CAlignRingMask = CAlignRingSize - 1;

// What a base's data manager says about its stored samples, read once per start.
struct TAlignBase {
    bool HasDataManager = false;
    // A phase/frequency data manager, which counts its device's full-second stamps.
    bool TimeStamped = false;
    std::int64_t LastTimeStamp = 0;
    std::int32_t TimeStampCount = 0;
    // Samples from the last stamp to the newest one, and the stamp's ring index.
    std::int32_t NewCountTimeStamp = 0;
    std::int32_t TimeStampIndex = -1;
    std::int32_t StoredCount = 0;
    std::int32_t OldestIndex = 0;
    std::int32_t IntervalMs = 0;
    // In and out: the other base's stamp count at pairing.
    std::int32_t TimeCountOffset = 0;
    // Out: the ring index to start at, -1 when no common start was found.
    std::int32_t DataX = -1;
};

struct TAlignPairing {
    bool HasSecond = false;
    bool SerialUnknown = false;
    bool SameTimestampsNeeded = false;
    bool SameTimeCountNeeded = false;
};

// Fills DataX of both bases (index 0 and 1) or leaves them at -1; returns the
// debug lines, each beginning ".SetCommonStartPosition".
std::vector<std::string> FindCommonStart(std::array<TAlignBase, 2>& bases, std::int32_t level,
                                         const TAlignPairing& pairing);

// The time balance of base 2 against base 1, carried from cycle to cycle.
struct TZoomState {
    std::array<std::int32_t, CAlignRingSize>& Ring;
    std::int32_t& FirstIndex;
    std::int32_t& Carry;
    std::int32_t& Time;
    bool& ColumnDue;
    bool SensorOnCounter = false;
};

struct TZoomResult {
    std::int32_t Consumed = 0; // base-2 samples used up
    std::int32_t Columns = 0;  // ring entries written
    std::int32_t Span = 0;     // ring indices from the first written one to the last
    std::vector<std::int32_t> Values;
};

// r: base 2's read position; m1, m2: new samples; i1, i2: intervals in ms.
TZoomResult CalculateZoomState(TZoomState& state, std::int32_t r, std::int32_t m1, std::int32_t m2,
                               std::int32_t i1, std::int32_t i2);

// Picks per column the value of ring index zoomValues[k] out of values fetched
// from ring index start on. On an index outside the fetched values the result
// stops there and error holds the reason.
std::vector<double> MapZoomValues(const std::vector<std::int32_t>& zoomValues, std::int32_t start,
                                  const std::vector<double>& values, std::string& error);
