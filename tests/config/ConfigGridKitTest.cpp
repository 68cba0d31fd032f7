#include "config/ui/QTR_ConfigGridKit.h"

#include <gtest/gtest.h>

namespace {

TEST(ChannelSquare, SquareAndFontFollowTheCellSizeWithHalvesToEven) {
    struct TSquare {
        QRect Cell;
        QRect Square;
    };
    // Inset m = round(0.2 h); shift round(m / 2) + 1.
    for (const TSquare& c : {TSquare{QRect(0, 0, 30, 24), QRect(3, 3, 25, 19)},     // m 4.8 -> 5, 2.5 -> 2
                             TSquare{QRect(10, 48, 30, 25), QRect(13, 51, 25, 20)}, // m 5, 2.5 -> 2
                             TSquare{QRect(0, 0, 30, 30), QRect(4, 4, 24, 24)},     // m 6, 3
                             TSquare{QRect(10, 30, 30, 30), QRect(14, 34, 24, 24)},
                             TSquare{QRect(0, 0, 20, 15), QRect(3, 3, 17, 12)}, // m 3, 1.5 -> 2
                             TSquare{QRect(0, 0, 10, 10), QRect(2, 2, 8, 8)}}) {
        EXPECT_EQ(ChannelSquareRect(c.Cell), c.Square) << c.Cell.height();
    }
    struct TFont {
        int Size;
        int Expected;
    };
    // Three quarters, halves to even; one smaller where that gives the same size.
    for (const TFont& c : {TFont{9, 7}, TFont{10, 8}, TFont{6, 4}, TFont{14, 10}, TFont{8, 6}, TFont{2, 1}})
        EXPECT_EQ(ChannelNumberFontSize(c.Size), c.Expected) << c.Size;
}

} // namespace
