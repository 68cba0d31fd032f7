/*
 * Pins down the arithmetic behind the plot without any widget: plot width and column wrapping,
 * grid rows, unit prefixes, label texts, the mapping of values to rows and the walk over
 * persistence bits. Several tests run a table of inputs against expected results. The label tests
 * build an axis with AxisWith and pass it to ScaleLabelText with a line index and a divisor. Walk
 * collects the spans that WalkPersistColumn hands to its callback, so that they can be compared as
 * a list.
 */
#include "components/OVN_PlotScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double CInf = std::numeric_limits<double>::infinity();
constexpr double CNaN = std::numeric_limits<double>::quiet_NaN();

// Derives Prefix, Factor and Decimals from the division, because the label functions read them
// from the axis; setting UnitsPerDiv alone would leave them stale. 0.002 gives " m", 1000 and 3
// decimals.
TOVN_PlotAxis AxisWith(double unitsPerDiv, bool centered = false, double center = 0.0,
                       bool exponent = false) {
    TOVN_PlotAxis a;
    a.Exponent = exponent;
    a.Centered = centered;
    a.CenterValue = center;
    a.UnitsPerDiv = unitsPerDiv;
    const TUnitPrefix unit = UnitPrefixFor(unitsPerDiv, exponent);
    a.Prefix = unit.Prefix;
    a.Factor = unit.Factor;
    a.Decimals = UnitDecimals(unitsPerDiv, center);
    return a;
}

} // namespace

TEST(OVN_PlotScale, PlotWidthRoundsTheUsableWidthToTheStep) {
    struct TCase {
        int ClientWidth, Step, PlotRight, FrameRight;
    };
    // Of 600 pixels 592 are usable: two steps of 256 make 512, and the plot ends at 4 + 512 = 516.
    // Step 0 uses all 592. A client width of 3 leaves -5, which gives 4 - 5 = -1.
    const TCase cases[] = {
        {600, 256, 516, 592}, // silver band 516..591 right of the columns
        {600, 20, 584, 584},  // frame closes behind the last column
        {600, 0, 596, 596},   {600, 100, 504, 592},
        {608, 20, 604, 604},  {524, 256, 516, 520}, // a rest of 4 keeps the frame where it is
        {8, 256, 4, 4},                             // nothing usable, but no negative rounding either
        {3, 20, -1, -1},
    };
    for (const TCase& c : cases) {
        const TPlotWidth w = CalculatePlotWidth(c.ClientWidth, c.Step);
        EXPECT_EQ(w.PlotRight, c.PlotRight) << c.ClientWidth << " step " << c.Step;
        EXPECT_EQ(w.FrameRight, c.FrameRight) << c.ClientWidth << " step " << c.Step;
    }
}

TEST(OVN_PlotScale, WrapXStaysInsideTheColumnsForAnyPosition) {
    // Negative positions count back from the end: -1 is column 511, where a plain % would give -1.
    const std::pair<std::int64_t, int> cases[] = {
        {0, 0}, {511, 511}, {512, 0}, {1025, 1}, {-1, 511}, {-512, 0}, {(std::int64_t{1} << 40) + 3, 3},
    };
    for (const auto& [position, column] : cases)
        EXPECT_EQ(WrapX(position, 512), column) << position;
    // Without columns the answer is 0 instead of a division by zero.
    EXPECT_EQ(WrapX(77, 0), 0);
    EXPECT_EQ(WrapX(77, -8), 0);
}

TEST(OVN_PlotScale, SmallPlotsGetGridLinesEveryFiftyPixels) {
    EXPECT_EQ(GridRows(99).N, 1);
    EXPECT_EQ(GridRows(99).D, 2);
    EXPECT_EQ(GridRows(100).N, 1);
    EXPECT_EQ(GridRows(100).D, 1);
    EXPECT_EQ(GridRows(285).N, 2);
    EXPECT_EQ(GridRows(-20).D, 2);
    // N counts the lines on each side of the centre and D divides the 100-pixel division. A centre
    // at 85 has no room for 100 pixels, so D is 2 and the lines lie 50 apart.
    const TGridRows g = GridRows(85);
    std::vector<int> rows;
    // Index i counts upwards from the centre, so the rows come out from bottom to top.
    for (int i = -g.N; i <= g.N; ++i)
        rows.push_back(GridLineY(85, i, g.D));
    EXPECT_EQ(rows, (std::vector<int>{135, 85, 35}));
}

TEST(OVN_PlotScale, PrefixAndFactorFollowTheDivision) {
    struct TCase {
        double Units;
        bool Exponent;
        std::string Prefix;
        double Factor;
    };
    // The limits are not plain powers of ten: 999999.9 already counts as " M", 0.999 still has no
    // prefix and 0.000999 stays at " m". Zero ends at the smallest prefix, and an exponent axis
    // gets none.
    const TCase cases[] = {
        {1e6, false, " M", 1e-6},
        {999999.9, false, " M", 1e-6},
        {999999.8, false, " k", 1e-3},
        {1000, false, " k", 1e-3},
        {500, false, " ", 1},
        {1, false, " ", 1},
        {0.999, false, " ", 1},
        {0.5, false, " m", 1e3},
        {0.002, false, " m", 1e3},
        {0.000999, false, " m", 1e3},
        {5e-4, false, " \xC2\xB5", 1e6},
        {1e-6, false, " \xC2\xB5", 1e6},
        {5e-7, false, " n", 1e9},
        {1e-9, false, " n", 1e9},
        {5e-10, false, " p", 1e12},
        {0, false, " p", 1e12},
        {1e6, true, " ", 1},
        {1e-9, true, " ", 1},
    };
    for (const TCase& c : cases) {
        const TUnitPrefix u = UnitPrefixFor(c.Units, c.Exponent);
        EXPECT_EQ(u.Prefix, c.Prefix) << c.Units;
        EXPECT_EQ(u.Factor, c.Factor) << c.Units;
    }
}

TEST(OVN_PlotScale, DecimalsComeFromTheDivisionBelowOneElseFromTheCentre) {
    struct TCase {
        double Units, Center;
        int Decimals;
    };
    // The first row ignores the centre because its division is below 1; with division 2 the centre
    // 10.5 supplies the one decimal. 1.25e-7 is 0.000000125 written out, hence 9.
    const TCase cases[] = {
        {0.002, 10, 3},    {0.005, 0, 3}, {0.25, 0, 2},
        {0.1, 0, 1},       {5e-5, 0, 5}, // written plainly, not as 5E-5
        {0.1 + 0.2, 0, 1},               // binary noise beyond 15 digits is not a decimal
        {1, 10, 0},        {2, 10.5, 1},  {100, 1.25e-7, 9},
        {5, 0, 0},         {0, 0, 0},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(UnitDecimals(c.Units, c.Center), c.Decimals) << c.Units << " around " << c.Center;
}

TEST(OVN_PlotScale, ExponentPatternKeepsOneDecimalAtMost) {
    // 9.96 becomes 10.0 at one decimal, so the exponent moves up and the text is 1E+06. A zero
    // decimal is dropped, and the exponent has at least two digits.
    const std::pair<double, std::string> cases[] = {
        {1500, "1.5E+03"}, {2e9, "2E+09"},        {1e9, "1E+09"}, {-1.5e-13, "-1.5E-13"}, {9.96e5, "1E+06"},
        {1e100, "1E+100"}, {-2.5e-7, "-2.5E-07"}, {CInf, "INF"},  {-CInf, "-INF"},        {CNaN, "NAN"},
    };
    // Comparing texts lets NaN stand in the table, although it is not equal to itself as a number.
    for (const auto& [value, text] : cases)
        EXPECT_EQ(ExponentText(value, '.'), text) << value;
    EXPECT_EQ(ExponentText(1500, ','), "1,5E+03");
}

TEST(OVN_PlotScale, UncentredLabelsArePrefixedValues) {
    const TOVN_PlotAxis a = AxisWith(0.002);
    EXPECT_EQ(a.Prefix, " m");
    EXPECT_EQ(a.Factor, 1000);
    EXPECT_EQ(UnitCaptionText([&] {
                  TOVN_PlotAxis b = a;
                  b.Caption = "Hz";
                  return b;
              }()),
              " mHz");
    // Line i reads i * 0.002 * 1000, so -3 gives -6. A label other than zero has a leading space.
    const std::vector<std::string> expected = {" -6", " -4", " -2", "0", " 2", " 4", " 6"};
    std::vector<std::string> labels;
    for (int i = -3; i <= 3; ++i)
        labels.push_back(ScaleLabelText(a, i, 1, '.'));
    EXPECT_EQ(labels, expected);
}

TEST(OVN_PlotScale, CentredLabelsShowTheCentreWithItsDecimals) {
    TOVN_PlotAxis a = AxisWith(0.002, true, 10);
    a.Caption = "Hz";
    EXPECT_EQ(a.Decimals, 3);
    // A centred label is the centre plus i divisions, without Factor: 10 - 2 * 0.002 = 9.996.
    EXPECT_EQ(ScaleLabelText(a, 1, 1, '.'), " 10.002");
    EXPECT_EQ(ScaleLabelText(a, 1, 1, ','), " 10,002");
    EXPECT_EQ(ScaleLabelText(a, 0, 1, '.'), " 10.000");
    EXPECT_EQ(ScaleLabelText(a, -2, 1, '.'), " 9.996");
    EXPECT_EQ(UnitCaptionText(a), "Hz"); // absolute values need no prefix
}

TEST(OVN_PlotScale, HalfDivisionLabelsOfSmallPlotsKeepTheirValue) {
    // Grid lines 50 pixels apart: labels are half a division apart, and the
    // centre line of a centred axis still reads the centre value.
    const TOVN_PlotAxis plain = AxisWith(1);
    EXPECT_EQ(ScaleLabelText(plain, 1, 2, '.'), " 0.5");
    EXPECT_EQ(ScaleLabelText(plain, 2, 2, '.'), " 1");
    EXPECT_EQ(ScaleLabelText(plain, -3, 2, ','), " -1,5");
    // Decimals is 0 for division 1 around 10, yet the half step must read 10.5 and not be rounded
    // to a whole number.
    const TOVN_PlotAxis centred = AxisWith(1, true, 10);
    EXPECT_EQ(ScaleLabelText(centred, 0, 2, '.'), " 10");
    EXPECT_EQ(ScaleLabelText(centred, 1, 2, '.'), " 10.5");
    EXPECT_EQ(ScaleLabelText(centred, -2, 2, '.'), " 9");
}

TEST(OVN_PlotScale, ExtremeLabelsSwitchToTheExponentPattern) {
    // 5e8 per division: prefix " M", so 5e8 and 1e9 read 500 and 1000, while
    // 1.5e9 is beyond the plain range.
    const TOVN_PlotAxis big = AxisWith(5e8);
    EXPECT_EQ(ScaleLabelText(big, 1, 1, '.'), " 500");
    EXPECT_EQ(ScaleLabelText(big, 2, 1, '.'), " 1000");
    // The exponent text shows the scaled number, 1.5e9 * 1e-6 = 1500, and has no leading space.
    EXPECT_EQ(ScaleLabelText(big, 3, 1, '.'), "1.5E+03");
    EXPECT_EQ(ScaleLabelText(big, -3, 1, ','), "-1,5E+03");

    // Centred on 0 with a tiny division: every label is tiny, the centre is exactly 0.
    const TOVN_PlotAxis tiny = AxisWith(1e-13, true, 0);
    EXPECT_EQ(ScaleLabelText(tiny, 0, 1, '.'), "0");
    EXPECT_EQ(ScaleLabelText(tiny, 2, 1, '.'), "2E-13");

    const TOVN_PlotAxis exponent = AxisWith(0.002, false, 0, true);
    EXPECT_EQ(ScaleLabelText(exponent, 1, 1, '.'), "2E-03");
    EXPECT_EQ(ScaleLabelText(exponent, 0, 1, '.'), "0");
    // -10 + 2 * 5 is exactly 0 and prints as a bare 0, not as 0E+00.
    const TOVN_PlotAxis exponentCentred = AxisWith(5, true, -10, true);
    EXPECT_EQ(ScaleLabelText(exponentCentred, 2, 1, '.'), "0");
    EXPECT_EQ(ScaleLabelText(exponentCentred, 3, 1, '.'), "5E+00");
}

TEST(OVN_PlotScale, TimeAxisTexts) {
    // Label k stands for 100 k columns, so its time is k * 100 * ms milliseconds: at 2 ms label 1
    // reads 0.2s.
    auto labels = [](std::int32_t ms, char sep, int count) {
        std::vector<std::string> out;
        for (int k = 0; k < count; ++k)
            out.push_back(TimeAxisText(k, ms, sep));
        return out;
    };
    // 1.5 s and 4.5 s round to even.
    EXPECT_EQ(labels(15, '.', 5), (std::vector<std::string>{"0s", "2s", "3s", "4s", "6s"}));
    EXPECT_EQ(labels(2, '.', 3), (std::vector<std::string>{"0s", "0.2s", "0.4s"}));
    EXPECT_EQ(labels(2, ',', 3), (std::vector<std::string>{"0s", "0,2s", "0,4s"}));
    EXPECT_EQ(labels(1, '.', 4), (std::vector<std::string>{"0s", "0.1s", "0.2s", "0.3s"}));
    EXPECT_EQ(labels(9, '.', 2), (std::vector<std::string>{"0s", "0.9s"}));
    // An interval of 0 gives no time, so the labels are column numbers.
    EXPECT_EQ(labels(0, '.', 3), (std::vector<std::string>{"0", "100", "200"}));
    EXPECT_EQ(labels(1000, '.', 2), (std::vector<std::string>{"0s", "100s"}));
    // 20 * 100 * 2147483647 ms is 4294967294 s, which a signed 32-bit number cannot hold.
    EXPECT_EQ(TimeAxisText(20, 2147483647, '.'), "4294967294s");
}

TEST(OVN_PlotScale, RoundingTakesHalvesToEven) {
    // nearbyint rounds halves to even in the default rounding mode; 1e300 lies far beyond any
    // integer type.
    for (double x : {0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 189.5, 188.4999999, 7.5000001, -3e15, 1e300, 0.0})
        EXPECT_EQ(RoundHalfEven(x), std::nearbyint(x)) << x;
}

TEST(OVN_PlotScale, ValuesBeyondTheAreaAreClippedOneRowPerChannel) {
    // CenterY 200, PlotBottom 400.
    struct TCase {
        double V;
        int Channel;
        std::optional<int> Y;
    };
    // The row is 200 - V, and clipping is decided before rounding. 192 gives 8 and is clipped to 8
    // + 3 = 11, while 191.9 gives 8.1, passes and rounds to 8. At the bottom -200 stays on 400,
    // but -200.1 becomes 400 - 2 = 398.
    const TCase cases[] = {
        {0, 1, 200},    {192, 3, 11},   {191.9, 3, 8},           {1e12, 24, 32},
        {CInf, 5, 13},  {-200, 2, 400}, {-200.1, 2, 398},        {-CInf, 24, 376},
        {10.5, 1, 190}, {11.5, 1, 188}, {CNaN, 1, std::nullopt},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ValueToY(c.V, 200, 400, c.Channel), c.Y) << c.V << " channel " << c.Channel;
}

namespace {

using TSpans = std::vector<std::pair<int, int>>;

// Both ends of a span are inclusive. Bit 0 is the top row of a word: bit b of word w lies at y =
// 32 w - offset + b.
TSpans Walk(const std::vector<std::uint32_t>& words, int offset, int plotBottom) {
    TSpans spans;
    WalkPersistColumn(words.data(), words.size(), offset, plotBottom,
                      [&](int a, int b) { spans.emplace_back(a, b); });
    return spans;
}

} // namespace

TEST(OVN_PlotScale, PersistenceStretchesBecomeLinesThatStopAboveTheBottomLine) {
    // Offset -8: word w starts at y = 32 w + 8.
    EXPECT_EQ(Walk(std::vector<std::uint32_t>(10, 0xFFFFFFFFu), -8, 100), (TSpans{{8, 99}}));
    EXPECT_EQ(Walk({0xFFFFFFFFu, 0xFFFFFFFFu, 0x1u}, -8, 400), (TSpans{{8, 72}}));
    // Bit 31 of word 0 is y 39 and meets bits 0 and 1 of word 1 at 40 and 41, so one stretch runs
    // across the word boundary.
    EXPECT_EQ(Walk({0x80000000u, 0x3u, 0x0u, 0x0000FFFFu, 0xFFFF0000u}, -8, 400),
              (TSpans{{39, 41}, {104, 119}, {152, 167}}));
    EXPECT_EQ(Walk({0x00000005u}, -8, 11), (TSpans{{8, 8}, {10, 10}}));
    EXPECT_TRUE(Walk({}, 0, 100).empty());
}

TEST(OVN_PlotScale, AnEmptyWordEndsAStretch) {
    EXPECT_EQ(Walk({0xFFFFFFFFu, 0, 0xFFFFFFFFu}, -8, 400), (TSpans{{8, 39}, {72, 103}}));
}

TEST(OVN_PlotScale, PersistenceBitsOutsideTheAreaAreLeftOut) {
    // Offset 20: word 0 starts at y = -20, word 1 at 12, word 2 at 44. Word 0
    // lies partly above the frame: only its rows 8 .. 11 count. Word 2 runs
    // into the bottom line and stops at row 59; word 3 lies below the area.
    EXPECT_EQ(Walk({0xFFFFFFFFu, 0x80000001u, 0xFFFFFFFFu, 0x3u}, 20, 60), (TSpans{{8, 12}, {43, 59}}));
    // A picture whose centre lies far below: the first words are skipped unread.
    std::vector<std::uint32_t> tall(40, 0);
    tall[0] = 0xFFFFFFFFu;
    tall[30] = 0x1u;
    // Word 30 starts at 32 * 30 - 900 = 60.
    EXPECT_EQ(Walk(tall, 900, 400), (TSpans{{60, 60}}));
    // Offset -400 puts the word's first row on the bottom line itself, so nothing is left.
    EXPECT_TRUE(Walk({0xFFFFFFFFu}, -400, 400).empty());
}
