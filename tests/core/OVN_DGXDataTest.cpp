/*
 * Checks a card record of 32 inputs whose use is kept as a bit mask and whose names are kept in an
 * array. Inputs count from 1, so input n belongs to bit n-1 and Names[n-1], and a set bit means
 * not in use. Numbers outside the range read as unused and unnamed, and names written to them are
 * dropped.
 */
#include <gtest/gtest.h>

#include "core/OVN_DGXData.h"

TEST(OVN_DGXData, NewCardHasEveryInputInUseAndNoNames) {
    const TDGXData card;
    for (int input = 1; input <= CDGXInputCount; ++input) {
        EXPECT_TRUE(card.InUse(input)) << input;
        EXPECT_EQ(card.Name(input), "") << input;
    }
}

TEST(OVN_DGXData, InputsAreNumberedFromOneAndOutsideInputsAreNeutral) {
    TDGXData card;
    card.InactiveMask = 4294967040u; // bits 8..31: only inputs 1..8 in use
    card.SetName(1, "Door");
    card.SetName(32, "Pump");
    card.SetName(0, "lost");
    card.SetName(33, "lost");
    card.SetName(-1, "lost");

    struct Case {
        int input;
        bool inUse;
        const char* name;
    };
    const Case cases[] = {
        {1, true, "Door"}, {8, true, ""},   {9, false, ""},  {32, false, "Pump"},
        {0, false, ""},    {33, false, ""}, {-1, false, ""}, {1 << 30, false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(card.InUse(c.input), c.inUse) << c.input;
        EXPECT_EQ(card.Name(c.input), c.name) << c.input;
    }
    EXPECT_EQ(card.Names[0], "Door");
    EXPECT_EQ(card.Names[31], "Pump");
    // Shows that the names given to 0, 33 and -1 did not land in another slot.
    for (std::size_t i = 1; i < 31; ++i)
        EXPECT_EQ(card.Names[i], "") << i;
}
