#pragma once

// What the graphic window plots per base: the quantities with their units,
// default scales and scale limits, the 1-2-5 range steps, the captions of
// each quantity and the file name proposed for a saved image.

#include <cstdint>
#include <string>

enum TGraphicMode : std::uint8_t {
    gmPhase = 0,
    gmFreqAbs = 1,
    gmFreqRel = 2,
    gmSensor = 3,
    gmPhaseTrim = 4,
    gmIVCdiff = 5,
    gmPhaseTheo = 6,
    gmPhasePredecessor = 7
};
constexpr int CGraphicModeCount = 8;

struct TGraphicModeInfo {
    const char* Name;
    // Empty for sensors: the unit comes from the sensor's channel kind.
    const char* UnitName;
    std::int32_t DefaultFactor;
    std::int32_t DefaultExponent;
    std::int32_t MinExponent;
    std::int32_t MaxExponent;
    const char* ModeText;
    const char* ModeTextAverage;
    const char* AxisText;
    const char* AxisTextAverage;
};

// Modes outside the table read as gmPhase.
const TGraphicModeInfo& GraphicModeInfo(TGraphicMode mode);

struct TRangeScale {
    std::int32_t Factor = 1;
    std::int32_t Exponent = 0;
    bool operator==(const TRangeScale&) const = default;
};

// One 1-2-5 step (diff > 0 coarser, < 0 finer) and then one decade
// (decades > 0 up, < 0 down), never leaving the mode's exponent limits. A
// factor other than 1, 2 or 5 is not stepped.
TRangeScale StepRange(TGraphicMode mode, TRangeScale scale, std::int32_t diff, std::int32_t decades);

// The mode caption for a session: "[L: F] text" or "[L] text".
std::string GraphicModeCaption(TGraphicMode mode, bool averaging, char letter,
                               const std::string& friendlyName);
// The title of a base's quantity; empty for sensors.
std::string GraphicAxisText(TGraphicMode mode, bool averaging);
// The file name proposed for an image: the title, or L[_F]_axis. Folder
// separators and colons become "_" so that the name stays one file name.
std::string GraphicImageName(const std::string& title, char letter, const std::string& friendlyName,
                             const std::string& axisCaption);
