/*
 * Checks the plot-mode helpers as plain functions, with no window or session involved: stepping a
 * scale, looking up the data of a mode, and building captions, axis texts and image names. Most
 * tests walk a table of inputs and expected results. The rows record behaviour at the edges as
 * well as the normal steps, so a change of a limit or a caption in the code has to be matched
 * here.
 */
#include "views/graphic/GraphicWinModes.h"

#include <gtest/gtest.h>

namespace {

// One call of StepRange and its result. Diff moves along the 1-2-5 sequence and Decades moves the
// exponent; a scale {2, -9} stands for 2e-9.
struct TRangeCase {
    const char* What;
    TGraphicMode Mode;
    TRangeScale From;
    int Diff;
    int Decades;
    TRangeScale To;
};

TEST(GraphicWinModes, RangeStepsRunThroughOneTwoFiveAndStopAtTheModeLimits) {
    // A step past 5 carries into the exponent: {5, -9} with Diff 1 gives {1, -8}. A decade step
    // that would pass a limit ends on the outermost scale instead of being refused: 2e8 up a
    // decade would be 2e9, so the result is 5e8, and 5e-15 down a decade gives 1e-15.
    const TRangeCase cases[] = {
        {"+ from 1e-9", gmPhase, {1, -9}, 1, 0, {2, -9}},
        {"+ from 2e-9", gmPhase, {2, -9}, 1, 0, {5, -9}},
        {"+ from 5e-9", gmPhase, {5, -9}, 1, 0, {1, -8}},
        {"- from 1e-9", gmPhase, {1, -9}, -1, 0, {5, -10}},
        {"- from 5e-9", gmPhase, {5, -9}, -1, 0, {2, -9}},
        {"- from 2e-9", gmPhase, {2, -9}, -1, 0, {1, -9}},
        {"++ from 2e-9", gmPhase, {2, -9}, 0, 1, {2, -8}},
        {"-- from 2e-9", gmPhase, {2, -9}, 0, -1, {2, -10}},
        {"+ on 5e8 stays", gmPhase, {5, 8}, 1, 0, {5, 8}},
        {"++ on 2e8", gmPhase, {2, 8}, 0, 1, {5, 8}},
        {"- on 1e-15 stays", gmPhaseTrim, {1, -15}, -1, 0, {1, -15}},
        {"-- on 5e-15", gmPhase, {5, -15}, 0, -1, {1, -15}},
        {"relative ++ on 2e-1", gmFreqRel, {2, -1}, 0, 1, {5, -1}},
        {"relative + on 5e-1 stays", gmFreqRel, {5, -1}, 1, 0, {5, -1}},
        {"sensor -- on 2e-3", gmSensor, {2, -3}, 0, -1, {1, -3}},
        {"sensor - on 1e-3 stays", gmSensor, {1, -3}, -1, 0, {1, -3}},
        {"interval - on 1e-11 stays", gmIVCdiff, {1, -11}, -1, 0, {1, -11}},
        {"interval -- on 5e-11", gmIVCdiff, {5, -11}, 0, -1, {1, -11}},
        {"interval - on 2e-11", gmIVCdiff, {2, -11}, -1, 0, {1, -11}},
        {"absolute + on 5e7", gmFreqAbs, {5, 7}, 1, 0, {1, 8}},
        {"a factor of 3 is not stepped", gmPhase, {3, -9}, 1, 0, {3, -9}},
        {"a factor of 3 still moves a decade", gmPhase, {3, -9}, 0, 1, {3, -8}},
        {"an exponent above the limit comes back", gmFreqRel, {1, 3}, 0, 1, {5, -1}},
    };
    // The expectation is not fatal, so a failing row is reported with its What text and the
    // remaining rows still run.
    for (const TRangeCase& c : cases)
        EXPECT_EQ(StepRange(c.Mode, c.From, c.Diff, c.Decades), c.To) << c.What;
}

TEST(GraphicWinModes, TableHoldsUnitsDefaultScalesAndLimits) {
    struct TCase {
        TGraphicMode Mode;
        const char* Unit;
        int Factor, Exponent, Lo, Hi;
    };
    // Lo and Hi bound the exponent, not the value. With Hi at 8 the largest scale is 5e8, and with
    // Lo at -3 the smallest is 1e-3, which the stepping test relies on.
    const TCase cases[] = {
        {gmPhase, "s", 1, -9, -15, 8},     {gmFreqAbs, "Hz", 1, -3, -15, 8},
        {gmFreqRel, "%", 1, -9, -15, -1},  {gmSensor, "", 2, -2, -3, 8},
        {gmPhaseTrim, "s", 1, -9, -15, 8}, {gmIVCdiff, "s", 1, -8, -11, 8},
        {gmPhaseTheo, "s", 1, -9, -15, 8}, {gmPhasePredecessor, "s", 1, -9, -15, 8},
    };
    for (const TCase& c : cases) {
        const TGraphicModeInfo& info = GraphicModeInfo(c.Mode);
        SCOPED_TRACE(info.Name);
        EXPECT_STREQ(info.UnitName, c.Unit);
        EXPECT_EQ(info.DefaultFactor, c.Factor);
        EXPECT_EQ(info.DefaultExponent, c.Exponent);
        EXPECT_EQ(info.MinExponent, c.Lo);
        EXPECT_EQ(info.MaxExponent, c.Hi);
    }
    // A value outside the table must yield the gmPhase entry.
    EXPECT_STREQ(GraphicModeInfo(static_cast<TGraphicMode>(200)).Name, "gmPhase");
}

TEST(GraphicWinModes, CaptionsPerModeAndAveraging) {
    struct TCase {
        TGraphicMode Mode;
        bool Averaging;
        const char* Mode_;
        const char* Axis;
    };
    // The two texts of a mode can differ by more than the prefix: gmPhaseTheo is "Phase" in the
    // caption but "Phase Residual" on the axis, and gmSensor has no axis text. For gmIVCdiff and
    // gmSensor averaging adds no word.
    const TCase cases[] = {
        {gmPhase, false, "[A: Lab] Phase Difference", "Phase Difference ( Δ Chan. 1)"},
        {gmPhase, true, "[A: Lab] Phase Average Difference", "Phase Average Difference ( Δ Chan. 1)"},
        {gmFreqAbs, true, "[A: Lab] Absolute Frequency Avg. Offset", "Absolute Frequency Avg. Offset"},
        {gmFreqRel, false, "[A: Lab] Relative Frequency Offset", "Relative Frequency Offset"},
        {gmSensor, true, "[A: Lab] Sensor", ""},
        {gmPhaseTrim, true, "[A: Lab] Phase Trim Average", "Phase Trim Average"},
        {gmIVCdiff, true, "[A: Lab] Interval Difference", "Interval Difference"},
        {gmPhaseTheo, false, "[A: Lab] Phase", "Phase Residual"},
        {gmPhaseTheo, true, "[A: Lab] Phase Average", "Phase Residual Average"},
        {gmPhasePredecessor, true, "[A: Lab] Phase Average Predecessor Difference",
         "Phase Average Difference ( Δ Chan. n-1)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(GraphicModeInfo(c.Mode).Name);
        EXPECT_EQ(GraphicModeCaption(c.Mode, c.Averaging, 'A', "Lab"), c.Mode_);
        EXPECT_EQ(GraphicAxisText(c.Mode, c.Averaging), c.Axis);
    }
    // An empty name drops the colon and the space along with it.
    EXPECT_EQ(GraphicModeCaption(gmPhaseTheo, true, 'C', ""), "[C] Phase Average");
}

TEST(GraphicWinModes, ImageNameStaysOneFileName) {
    EXPECT_EQ(GraphicImageName("", 'A', "Lab", "Phase Difference ( Δ Chan. 1)"),
              "A_Lab_Phase Difference ( Δ Chan. 1)");
    EXPECT_EQ(GraphicImageName("", 'B', "", "Phase Trim"), "B_Phase Trim");
    // A title that is not empty replaces the whole name built from letter, session name and axis
    // text.
    EXPECT_EQ(GraphicImageName("Run 1: long", 'A', "Lab", "Phase Trim"), "Run 1_ long");
    // Slashes and colons become underscores while dots stay, so the result holds no directory
    // separator.
    EXPECT_EQ(GraphicImageName("../../etc/x", 'A', "", "Phase"), ".._.._etc_x");
    EXPECT_EQ(GraphicImageName("", 'A', "rack/2:b", "Phase"), "A_rack_2_b_Phase");
}

} // namespace
