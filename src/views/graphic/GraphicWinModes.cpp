/*
 * Looks up the fixed properties of each plot quantity in one table and builds range steps,
 * captions and file names. Nothing here changes shared state: the functions work from their
 * arguments and the constant table, and StepRange returns a changed copy of the scale. Table reads
 * go through GraphicModeInfo, whose fallback keeps them in bounds.
 */
#include "views/graphic/GraphicWinModes.h"

#include <array>

namespace {

// Rows are found by index, so their order must match the values of TGraphicMode; the name in the
// first column is not checked. The space after \x94 ends the escape, because the C of "Chan."
// would otherwise be read as another hex digit.
constexpr std::array<TGraphicModeInfo, CGraphicModeCount> CModes = {{
    {"gmPhase", "s", 1, -9, -15, 8, "Phase Difference", "Phase Average Difference",
     "Phase Difference ( \xCE\x94 Chan. 1)", "Phase Average Difference ( \xCE\x94 Chan. 1)"},
    {"gmFreqAbs", "Hz", 1, -3, -15, 8, "Absolute Frequency Offset", "Absolute Frequency Avg. Offset",
     "Absolute Frequency Offset", "Absolute Frequency Avg. Offset"},
    {"gmFreqRel", "%", 1, -9, -15, -1, "Relative Frequency Offset", "Relative Frequency Avg. Offset",
     "Relative Frequency Offset", "Relative Frequency Avg. Offset"},
    {"gmSensor", "", 2, -2, -3, 8, "Sensor", "Sensor", "", ""},
    {"gmPhaseTrim", "s", 1, -9, -15, 8, "Phase Trim", "Phase Trim Average", "Phase Trim",
     "Phase Trim Average"},
    {"gmIVCdiff", "s", 1, -8, -11, 8, "Interval Difference", "Interval Difference", "Interval Difference",
     "Interval Difference"},
    {"gmPhaseTheo", "s", 1, -9, -15, 8, "Phase", "Phase Average", "Phase Residual", "Phase Residual Average"},
    {"gmPhasePredecessor", "s", 1, -9, -15, 8, "Phase Predecessor Difference",
     "Phase Average Predecessor Difference", "Phase Difference ( \xCE\x94 Chan. n-1)",
     "Phase Average Difference ( \xCE\x94 Chan. n-1)"},
}};

std::string SessionPrefix(char letter, const std::string& friendlyName) {
    std::string text = "[";
    text += letter;
    if (!friendlyName.empty()) text += ": " + friendlyName;
    return text + "] ";
}

std::string OneFileName(std::string text) {
    for (char& c : text)
        if (c == ':' || c == '/') c = '_';
    return text;
}

} // namespace

// The reference points into the constant table and stays valid for the whole run.
const TGraphicModeInfo& GraphicModeInfo(TGraphicMode mode) {
    const auto index = static_cast<std::size_t>(mode);
    return index < CModes.size() ? CModes[index] : CModes[0];
}

TRangeScale StepRange(TGraphicMode mode, TRangeScale scale, std::int32_t diff, std::int32_t decades) {
    const TGraphicModeInfo& info = GraphicModeInfo(mode);
    const std::int32_t lo = info.MinExponent;
    const std::int32_t hi = info.MaxExponent;
    std::int32_t& f = scale.Factor;
    std::int32_t& e = scale.Exponent;
    // For gmPhase, 5 with exponent -9 steps up to 1 with exponent -8. At 5 with exponent 8, the
    // upper limit, it stays.
    if (diff > 0) {
        if (f == 1) {
            f = 2;
        } else if (f == 2) {
            f = 5;
        } else if (f == 5 && e < hi) {
            f = 1;
            ++e;
        }
    } else if (diff < 0) {
        // The mirror case: 1 with exponent -9 becomes 5 with exponent -10, and 1 at the lowest
        // exponent stays.
        if (f == 5) {
            f = 2;
        } else if (f == 2) {
            f = 1;
        } else if (f == 1 && e > lo) {
            f = 5;
            --e;
        }
    }
    // Works on the result of the step above, and only the sign of decades counts. At a limit the
    // scale goes to the very end of the range: for gmPhase, 2 with exponent 8 moves up to 5 with
    // exponent 8.
    if (decades > 0) {
        if (e < hi) {
            ++e;
        } else {
            f = 5;
            e = hi;
        }
    } else if (decades < 0) {
        if (e > lo) {
            --e;
        } else {
            f = 1;
            e = lo;
        }
    }
    return scale;
}

std::string GraphicModeCaption(TGraphicMode mode, bool averaging, char letter,
                               const std::string& friendlyName) {
    const TGraphicModeInfo& info = GraphicModeInfo(mode);
    return SessionPrefix(letter, friendlyName) + (averaging ? info.ModeTextAverage : info.ModeText);
}

std::string GraphicAxisText(TGraphicMode mode, bool averaging) {
    const TGraphicModeInfo& info = GraphicModeInfo(mode);
    return averaging ? info.AxisTextAverage : info.AxisText;
}

std::string GraphicImageName(const std::string& title, char letter, const std::string& friendlyName,
                             const std::string& axisCaption) {
    if (!title.empty()) return OneFileName(title);
    // Letter A, name "Lab" and axis "Phase" give "A_Lab_Phase".
    std::string name(1, letter);
    if (!friendlyName.empty()) name += "_" + friendlyName;
    return OneFileName(name + "_" + axisCaption);
}
