#include "components/OVN_PlotScale.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "core/App_CommonTypes.h"

namespace {

struct TPrefixRow {
    double Min;
    TUnitPrefix Unit;
};

// First row whose minimum the division reaches; the thresholds sit just below
// the round values so that 0.999999... still counts as 1.
constexpr std::array<TPrefixRow, 6> CPrefixRows = {{
    {999999.9, {" M", 1e-6}},
    {999.9, {" k", 1e-3}},
    {0.999, {" ", 1.0}},
    {0.000999, {" m", 1e3}},
    {9.99e-7, {" \xC2\xB5", 1e6}},
    {9.99e-10, {" n", 1e9}},
}};
constexpr TUnitPrefix CPicoPrefix = {" p", 1e12};

// Labels of this magnitude or beyond need the exponent pattern to stay short.
constexpr double CSmallestPlainLabel = 9e-13;
constexpr double CLargestPlainLabel = 1000000001.0;

} // namespace

TPlotWidth CalculatePlotWidth(int clientWidth, int adjustWidth) {
    TPlotWidth r{clientWidth - CPlotLeft, clientWidth - CPlotLeft};
    if (adjustWidth > 0) {
        const int rest = (r.PlotRight - CPlotLeft) % adjustWidth;
        // A client narrower than the left margin has nothing to round.
        if (rest > 0) {
            r.PlotRight -= rest;
            if (rest > 4) r.FrameRight -= 4;
        }
    }
    if (adjustWidth <= 20) r.FrameRight = r.PlotRight;
    return r;
}

int WrapX(std::int64_t position, int usableWidth) {
    if (usableWidth < 1) return 0;
    const std::int64_t r = position % usableWidth;
    return static_cast<int>(r < 0 ? r + usableWidth : r);
}

TGridRows GridRows(int centerY) {
    const int n = centerY / CPlotDivision;
    if (n <= 0) return {1, 2};
    return {n, 1};
}

int GridLineY(int centerY, int i, int d) {
    return centerY - (CPlotDivision * i) / d;
}

TUnitPrefix UnitPrefixFor(double unitsPerDiv, bool exponent) {
    if (exponent) return {" ", 1.0};
    for (const TPrefixRow& row : CPrefixRows)
        if (unitsPerDiv >= row.Min) return row.Unit;
    return CPicoPrefix;
}

int PlainDecimals(double value) {
    if (!std::isfinite(value) || value == 0.0) return 0;
    // 15 significant digits in exponent form: the decimals of the plain form
    // are the significant digits after the first, shifted by the exponent.
    const std::string s = FormatNumberText('.', "%.14e", std::fabs(value));
    const std::size_t e = s.find('e');
    if (e == std::string::npos || e < 2) return 0;
    std::size_t lastDigit = e - 1;
    while (lastDigit > 1 && s[lastDigit] == '0')
        --lastDigit;
    const int fractionDigits = lastDigit > 1 ? static_cast<int>(lastDigit - 1) : 0;
    int exponent = 0;
    const char* first = s.data() + e + 1;
    if (*first == '+') ++first;
    std::from_chars(first, s.data() + s.size(), exponent);
    return std::max(0, fractionDigits - exponent);
}

int UnitDecimals(double unitsPerDiv, double centerValue) {
    return unitsPerDiv < 1.0 ? PlainDecimals(unitsPerDiv) : PlainDecimals(centerValue);
}

std::string ExponentText(double value, char decimalSeparator) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    std::string s = FormatNumberText('.', "%.1E", value);
    const std::size_t e = s.find('E');
    if (e != std::string::npos && e >= 2 && s[e - 1] == '0' && s[e - 2] == '.') s.erase(e - 2, 2);
    std::replace(s.begin(), s.end(), '.', decimalSeparator);
    return s;
}

std::string ScaleLabelText(const TOVN_PlotAxis& axis, int i, int d, char decimalSeparator) {
    if (i == 0 && !axis.Centered) return "0";
    // A centred label is the centre value plus its offset, so the centre line
    // reads the centre value also when the grid lines are half a division apart.
    double value = axis.Centered ? axis.CenterValue + i * axis.UnitsPerDiv / d : i * axis.UnitsPerDiv / d;
    const double m = std::fabs(value);
    if (!axis.Centered) value *= axis.Factor;
    if (axis.Exponent || m <= CSmallestPlainLabel || m >= CLargestPlainLabel) {
        if (value == 0.0) return "0";
        return ExponentText(value, decimalSeparator);
    }
    // Half-division labels (small plots) and divisions such as 2.5 need the
    // decimals of their offset, or 0.5 would read 0.
    const double offset = axis.Centered ? i * axis.UnitsPerDiv / d : value;
    const int decimals = std::max(axis.Centered ? axis.Decimals : 0, PlainDecimals(offset));
    return FormatNumberText(decimalSeparator, " %.*f", decimals, value);
}

std::string UnitCaptionText(const TOVN_PlotAxis& axis) {
    return axis.Centered ? axis.Caption : axis.Prefix + axis.Caption;
}

std::string TimeAxisText(int k, std::int32_t intervalMs, char decimalSeparator) {
    const std::int64_t pixels = static_cast<std::int64_t>(CPlotDivision) * k;
    if (intervalMs == 0) return std::to_string(pixels);
    const double seconds = static_cast<double>(pixels * intervalMs) / 1000.0;
    if (intervalMs < 10) return FloatToGeneralText(seconds, decimalSeparator) + "s";
    return FormatNumberText(decimalSeparator, "%.0f", std::nearbyint(seconds)) + "s";
}
