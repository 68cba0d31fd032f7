// The chart's grid, scale rule and texts, without a widget.
#include "components/OVN_AllanPlot.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

constexpr std::int32_t kNoMin = CAllanNoPowerMin;
constexpr std::int32_t kNoMax = CAllanNoPowerMax;

TAllanYScale Range(std::int32_t min, std::int32_t max) {
    TAllanYScale scale;
    scale.PowerMin = min;
    scale.PowerMax = max;
    return scale;
}

} // namespace

TEST(AllanPlotGeometry, AxesOfTheReferenceClientAndSixEqualDecades) {
    const TAllanAxes axes = AllanAxesFor(690, 400);
    EXPECT_EQ(axes.Left, 60);
    EXPECT_EQ(axes.Right, 660);
    EXPECT_EQ(axes.Top, 40);
    EXPECT_EQ(axes.Bottom, 350);

    // Widths that are no multiple of 6 lose the rest at the right.
    for (const int width : {691, 695, 700, 1001, 2144}) {
        const TAllanAxes a = AllanAxesFor(width, 400);
        EXPECT_EQ((a.Right - a.Left) % 6, 0) << width;
        EXPECT_LE(a.Right, width - 30) << width;
        EXPECT_GT(a.Right, width - 36) << width;
    }
}

TEST(AllanPlotGeometry, TauPositionsFollowTheLogOfThe125Series) {
    const TAllanTauPixels x = AllanTauPixels(60, 660);
    for (std::size_t i = 0; i < x.size(); i += 3)
        EXPECT_EQ(x[i], 60 + static_cast<int>(i / 3) * 100) << i;
    EXPECT_EQ(x[1], 90);  // 30.10
    EXPECT_EQ(x[2], 130); // 69.90
    EXPECT_EQ(x[16], 590);
    EXPECT_EQ(x[17], 630);
}

TEST(AllanPlotGeometry, DecadeRowsOfMinus12ToMinus8) {
    const std::int32_t decades = AllanDecadeCount(-12, -8);
    const std::int32_t ppd = AllanPixelPerDecade(350 - 40, decades);
    EXPECT_EQ(decades, 4);
    EXPECT_EQ(ppd, 77);
    const std::vector<std::int32_t> rows = AllanDecadeRows(350, decades, ppd);
    ASSERT_EQ(rows.size(), 13u);
    EXPECT_EQ(rows[0], 350);
    EXPECT_EQ(rows[1], 327); // 2 x 10^-12: 23.18 px up
    EXPECT_EQ(rows[2], 296); // 5 x 10^-12: 53.82 px up
    EXPECT_EQ(rows[3], 273);
    EXPECT_EQ(rows[9], 119);
    EXPECT_EQ(rows[12], 42); // the top decade; 2 rows stay empty above it
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_LT(rows[i], rows[i - 1]) << i;
}

TEST(AllanPlotGeometry, DecadeCountAndPixelsRefuseEmptyInvertedAndTooLowRanges) {
    struct Case {
        std::int32_t min, max, height, decades, ppd;
    };
    const Case cases[] = {
        {-12, -8, 310, 4, 77},
        {-8, -12, 310, 0, 0},     // inverted
        {-8, -8, 310, 0, 0},      // empty
        {kNoMin, -8, 310, 0, 0},  // one side unset
        {-12, kNoMax, 310, 0, 0}, //
        {-12, -8, 3, 4, 0},       // less than one pixel per decade
        {-12, -8, -90, 4, 0},     // client lower than the margins
        {std::numeric_limits<std::int32_t>::min() + 1, std::numeric_limits<std::int32_t>::max() - 1, 310,
         std::numeric_limits<std::int32_t>::max(), 0}, // saturates, no overflow
    };
    for (const Case& c : cases) {
        const std::int32_t decades = AllanDecadeCount(c.min, c.max);
        EXPECT_EQ(decades, c.decades) << c.min << ".." << c.max;
        EXPECT_EQ(AllanPixelPerDecade(c.height, decades), c.ppd)
            << c.min << ".." << c.max << " h " << c.height;
    }
    const std::vector<std::int32_t> none = AllanDecadeRows(350, 0, 0);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0], 350);
}

TEST(AllanPlotGeometry, ScaleFollowsGrowthAndTwoDecadeShrinksOnly) {
    struct Case {
        std::int32_t min, max;
        bool applies;
    };
    const Case fromMinus12ToMinus8[] = {
        {-11, -8, false}, {-12, -9, false}, {-11, -9, false}, // one decade inward: kept
        {-10, -8, true},  {-12, -10, true},                   // two decades inward
        {-13, -8, true},  {-12, -7, true},  {-20, 0, true},   // more room needed
        {-11, -7, true},                                      // moved up by one
    };
    for (const Case& c : fromMinus12ToMinus8)
        EXPECT_EQ(AllanScaleChangeApplies(Range(-12, -8), Range(c.min, c.max)), c.applies)
            << c.min << ".." << c.max;

    // From no scale any collected range applies, also at the ends of the 32-bit range.
    EXPECT_TRUE(AllanScaleChangeApplies(TAllanYScale{}, Range(-12, -8)));
    EXPECT_TRUE(AllanScaleChangeApplies(TAllanYScale{}, Range(kNoMin - 1, kNoMax + 1)));
}

TEST(AllanPlotGeometry, ValueRowsRoundHalvesToEvenAndClampNonFiniteValues) {
    struct Case {
        double value;
        std::int32_t ppd;
        std::int32_t row;
    };
    const Case cases[] = {
        {-12.0, 77, 350},
        {-8.0, 77, 42},
        {-11.75, 2, 350}, // 0.5 rounds to 0
        {-11.25, 2, 348}, // 1.5 rounds to 2
        {-10.75, 2, 348}, // 2.5 rounds to 2
        {-11.5, 77, 312}, // 38.5 rounds to 38
        {std::numeric_limits<double>::infinity(), 77, 350 - 1000000},
        {-std::numeric_limits<double>::infinity(), 77, 350 + 1000000},
        {1e300, 77, 350 - 1000000},
        {std::numeric_limits<double>::quiet_NaN(), 77, CAllanNoRow},
        {std::numeric_limits<double>::infinity(), 0, CAllanNoRow}, // 0 x inf
    };
    for (const Case& c : cases)
        EXPECT_EQ(AllanValueRow(c.value, 350, c.ppd, -12), c.row) << c.value << " ppd " << c.ppd;
}

TEST(AllanPlotGeometry, TauCaptionsInExponentFormWithTwoDigits) {
    const TAllanTauTexts seconds = AllanTauCaptions(1000, '.');
    const char* expected[] = {"1.0E+0", "2.0E+0", "5.0E+0", "1.0E+1", "2.0E+1", "5.0E+1", "1.0E+2",
                              "2.0E+2", "5.0E+2", "1.0E+3", "2.0E+3", "5.0E+3", "1.0E+4", "2.0E+4",
                              "5.0E+4", "1.0E+5", "2.0E+5", "5.0E+5", "1.0E+6"};
    for (std::size_t i = 0; i < seconds.size(); ++i)
        EXPECT_EQ(seconds[i], expected[i]) << i;

    EXPECT_EQ(AllanTauCaptions(20, '.')[0], "2.0E-2");
    EXPECT_EQ(AllanTauCaptions(20, '.')[4], "4.0E-1");
    EXPECT_EQ(AllanTauCaptions(1, '.')[0], "1.0E-3");
    EXPECT_EQ(AllanTauCaptions(1000, ',')[2], "5,0E+0");
    EXPECT_EQ(AllanTauCaption(0.0, '.'), "0.0E+0");
    EXPECT_EQ(AllanTauCaption(9.96, '.'), "1.0E+1");
    EXPECT_EQ(AllanTauCaption(1.5e-12, '.'), "1.5E-12");
}

TEST(AllanPlotGeometry, PowerLabelsWithOneDigit) {
    EXPECT_EQ(AllanPowerLabel(-12), "1E-12");
    EXPECT_EQ(AllanPowerLabel(-8), "1E-8");
    EXPECT_EQ(AllanPowerLabel(0), "1E+0");
    EXPECT_EQ(AllanPowerLabel(3), "1E+3");
    EXPECT_EQ(AllanPowerLabel(std::numeric_limits<std::int32_t>::min()), "1E-2147483648");
}

TEST(AllanPlotGeometry, OverlappingSmallCaptionsAreSkippedDecadeCaptionsNever) {
    // Captions 30 pixels wide every 20 pixels: every small caption touches its
    // neighbour, decade captions overlap small ones.
    TAllanTauPixels lefts{};
    TAllanTauPixels widths{};
    for (std::size_t i = 0; i < lefts.size(); ++i) {
        lefts[i] = static_cast<std::int32_t>(i) * 20;
        widths[i] = 30;
    }
    // 1 shown (ends at 50); 2 at 40 skipped; 4 at 80 shown (ends 110); 5 at 100 skipped; ...
    const std::array<bool, CAllanTauCount> shown = AllanTauCaptionsShown(lefts, widths);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (i % 3 == 0)
            EXPECT_TRUE(shown[i]) << i;
        else
            EXPECT_EQ(shown[i], i % 3 == 1) << i;
    }

    // The gap must exceed 3 pixels; a skipped caption does not move the end.
    lefts[1] = 0;
    widths[1] = 10; // ends at 10
    lefts[2] = 13;  // 3 pixels: skipped
    lefts[4] = 14;  // measured from the end of caption 1: 4 pixels, shown
    const std::array<bool, CAllanTauCount> tight = AllanTauCaptionsShown(lefts, widths);
    EXPECT_TRUE(tight[1]);
    EXPECT_FALSE(tight[2]);
    EXPECT_TRUE(tight[4]);
}
