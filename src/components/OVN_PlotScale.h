#pragma once

// Geometry, scale and label arithmetic of the scrolling time plot, kept apart
// from the widget so that every number and text it draws can be checked
// without a window. All functions are pure.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Settings of one value axis of the time plot. Channels are numbered 1 to 24;
// LastY and LineStart are indexed by channel - 1.
struct TOVN_PlotAxis {
    std::uint32_t Color = 0xFFFFFF; // background of the unit caption, $BBGGRR
    double UnitsPerDiv = 1.0;       // value of one division (100 pixels)
    std::int32_t Decimals = 0;      // decimals of centre-relative labels
    std::string Caption;
    std::string Prefix = " ";
    double Factor = 1.0;
    bool Exponent = false;
    bool Centered = false;
    double CenterValue = 0.0;
    std::int32_t LabelWidth = 0; // widest value label since the last reset
    std::array<std::int32_t, 26> LastY{};
    std::array<bool, 24> LineStart{};
};

// One division of either axis, in pixels.
constexpr int CPlotDivision = 100;
// Left edge of the value columns and of the frame.
constexpr int CPlotLeft = 4;
// Top frame line.
constexpr int CPlotTop = 8;
// Rows below the bottom frame line that hold the time axis.
constexpr int CTimeAxisHeight = 30;

struct TPlotWidth {
    int PlotRight;  // right limit of the value columns (exclusive)
    int FrameRight; // x of the right frame line
};

// Usable width PlotRight - 4 is rounded down to a multiple of adjustWidth when
// that is above 0; with a step above 20 the frame keeps near the client edge.
TPlotWidth CalculatePlotWidth(int clientWidth, int adjustWidth);

// Column offset (0 .. usableWidth - 1) of a write position; 0 when the usable
// width is below 1 pixel, and never negative for a negative position.
int WrapX(std::int64_t position, int usableWidth);

// Horizontal grid: lines i = -N .. N at CenterY - (100 i) div D.
struct TGridRows {
    int N;
    int D;
};
TGridRows GridRows(int centerY);
int GridLineY(int centerY, int i, int d);

struct TUnitPrefix {
    const char* Prefix;
    double Factor;
};
TUnitPrefix UnitPrefixFor(double unitsPerDiv, bool exponent);

// Decimals of centred labels: those of the division below 1, otherwise those
// of the centre value, both written as the shortest plain decimal number.
int UnitDecimals(double unitsPerDiv, double centerValue);
// Decimals of a value written as the shortest plain decimal number with at
// most 15 significant digits (0.005 -> 3, 10 -> 0, 1.5e-7 -> 8).
int PlainDecimals(double value);

// The "#.#E+00" number pattern: at most one decimal, the point dropped when
// that decimal is 0, an exponent of at least two digits with its sign.
std::string ExponentText(double value, char decimalSeparator);

// Text of value label i (-N .. N) of an axis whose grid lines are 100 / d
// pixels apart. The uncentred label 0 is "0".
std::string ScaleLabelText(const TOVN_PlotAxis& axis, int i, int d, char decimalSeparator);

// Unit caption of an axis: the caption alone when centred, else prefix + caption.
std::string UnitCaptionText(const TOVN_PlotAxis& axis);

// Label k of the time axis (at column 100 k): pixels for an interval of 0 ms,
// else seconds.
std::string TimeAxisText(int k, std::int32_t intervalMs, char decimalSeparator);

// Row of a value offset v (pixels above the centre line) of channel c. Values
// beyond the area are clipped to one row per channel inside the frame lines;
// a NaN has no row.
std::optional<int> ValueToY(double v, int centerY, int plotBottom, int channel);

// Walks one persistence column: bit b of word w is row 32 w + b of a picture
// whose row 0 lies at y = -offset. Rows of fully set words become runs
// run(yFirst, yLast) (inclusive, yLast <= plotBottom - 1), other set bits
// single pixels pixel(y); only rows from 8 to plotBottom - 1 are reported.
template <class TRun, class TPixel>
void WalkPersistColumn(const std::uint32_t* words, std::size_t count, int offset, int plotBottom, TRun&& run,
                       TPixel&& pixel) {
    constexpr std::int64_t top = CPlotTop;
    std::int64_t runStart = -1;
    std::int64_t runLength = 0;
    auto closeRun = [&] {
        if (runStart >= 0 && runStart < plotBottom) {
            const std::int64_t end =
                runStart + runLength >= plotBottom ? plotBottom - 1 : runStart + runLength - 1;
            run(static_cast<int>(runStart), static_cast<int>(end));
        }
        runStart = -1;
        runLength = 0;
    };
    for (std::size_t w = 0; w < count; ++w) {
        const std::uint32_t word = words[w];
        const std::int64_t y0 = 32 * static_cast<std::int64_t>(w) - offset;
        if (word == 0) {
            // An empty word ends a run: the rows after it are not set.
            closeRun();
            continue;
        }
        if (y0 + 32 < top) continue;
        if (y0 < top) {
            for (int b = 0; b < 32; ++b)
                if ((word >> b) & 1u && y0 + b >= top && y0 + b < plotBottom) pixel(static_cast<int>(y0 + b));
            continue;
        }
        if (y0 >= plotBottom) break;
        if (word == 0xFFFFFFFFu) {
            if (runStart < 0) runStart = y0;
            runLength += 32;
            continue;
        }
        closeRun();
        for (int b = 0; b < 32; ++b)
            if ((word >> b) & 1u && y0 + b < plotBottom) pixel(static_cast<int>(y0 + b));
    }
    closeRun();
}
