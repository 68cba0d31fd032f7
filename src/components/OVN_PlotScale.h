#pragma once

// Geometry, scale and label arithmetic of the scrolling time plot, kept apart
// from the widget so that every number and text it draws can be checked
// without a window. All functions are pure.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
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

// Nearest integer, halves to even, without a library call (the rounding of a
// point's row is paid for every point of a full rebuild).
inline double RoundHalfEven(double x) {
    // Adding 1.5 * 2^52 leaves no fraction bits; the addition itself rounds
    // to nearest even. Beyond 2^51 every double is whole already.
    constexpr double shift = 6755399441055744.0;
    if (!(x > -2251799813685248.0 && x < 2251799813685248.0)) return x;
    return (x + shift) - shift;
}

// Row of a value offset v (pixels above the centre line) of channel c. Values
// beyond the area are clipped to one row per channel inside the frame lines;
// a NaN has no row.
inline std::optional<int> ValueToY(double v, int centerY, int plotBottom, int channel) {
    if (std::isnan(v)) return std::nullopt;
    if (v >= centerY - CPlotTop) return CPlotTop + channel;
    if (v < centerY - plotBottom) return plotBottom - channel;
    return static_cast<int>(RoundHalfEven(centerY - v));
}

// Walks one persistence column: bit b of word w is row 32 w + b of a picture
// whose row 0 lies at y = -offset. Every stretch of set rows becomes one call
// span(yFirst, yLast) (inclusive), so fully set words cost one line instead of
// 32 pixels; only rows from 8 to plotBottom - 1 are reported.
template <class TSpan>
void WalkPersistColumn(const std::uint32_t* words, std::size_t count, int offset, int plotBottom,
                       TSpan&& span) {
    constexpr std::int64_t top = CPlotTop;
    bool isOpen = false;
    std::int64_t open = 0; // first row of the stretch while isOpen
    auto close = [&](std::int64_t end) {
        // end is the first row after the stretch
        if (isOpen) {
            const std::int64_t first = std::max<std::int64_t>(open, top);
            const std::int64_t last = std::min<std::int64_t>(end, plotBottom) - 1;
            if (first <= last) span(static_cast<int>(first), static_cast<int>(last));
        }
        isOpen = false;
    };
    // Words entirely above the frame or starting at or below plotBottom are
    // not looked at.
    std::size_t w = 0;
    if (offset + top >= 32) w = static_cast<std::size_t>((offset + top) / 32);
    const std::int64_t limit = static_cast<std::int64_t>(plotBottom) + offset;
    const std::size_t end =
        limit <= 0 ? 0 : std::min<std::size_t>(count, static_cast<std::size_t>((limit + 31) / 32));
    for (; w < end; ++w) {
        // Most words of a column are empty: outside a stretch they cost a test.
        if (!isOpen) {
            while (w < end && words[w] == 0)
                ++w;
            if (w == end) break;
        }
        const std::uint32_t bits = words[w];
        const std::int64_t y0 = 32 * static_cast<std::int64_t>(w) - offset;
        if (bits == 0xFFFFFFFFu) {
            if (!isOpen) open = y0;
            isOpen = true;
            continue;
        }
        int b = 0;
        while (b < 32) {
            if (isOpen) {
                // The stretch goes on over the low set bits.
                const int ones = std::countr_one(bits >> b);
                if (b + ones >= 32) break;
                close(y0 + b + ones);
                b += ones;
            } else {
                const std::uint32_t rest = bits >> b;
                if (rest == 0) break;
                b += std::countr_zero(rest);
                open = y0 + b;
                isOpen = true;
            }
        }
    }
    close(32 * static_cast<std::int64_t>(w) - offset);
}
