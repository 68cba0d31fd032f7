/*
 * Checks in two table-driven tests how 32-bit colour numbers become a QColor: plain numbers hold
 * blue, green and red from the high byte down, and numbers with the top bit set are looked up in
 * the palette handed in.
 */
#include "components/OVN_Colors.h"

#include <gtest/gtest.h>

#include "core/OVN_ChannelData.h"

TEST(ColorToQColor, RedSitsInTheLowByte) {
    struct TCase {
        std::int32_t Color;
        QColor Expected;
    };
    // The last row fills the top byte but not its sign bit: 0x7F is dropped, leaving 0x56 as red,
    // 0x34 as green and 0x12 as blue.
    const TCase cases[] = {
        {0x0000FF, QColor(255, 0, 0)},   {0xFF0000, QColor(0, 0, 255)},
        {0x0080FF, QColor(255, 128, 0)}, {0xC0C0C0, QColor(192, 192, 192)},
        {0x3F3F3F, QColor(63, 63, 63)},  {0x7F123456, QColor(0x56, 0x34, 0x12)},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ColorToQColor(c.Color), c.Expected) << std::hex << c.Color;
}

TEST(ColorToQColor, SystemColoursFollowThePalette) {
    QPalette palette;
    palette.setColor(QPalette::Button, QColor(1, 2, 3));
    palette.setColor(QPalette::Window, QColor(4, 5, 6));
    palette.setColor(QPalette::Active, QPalette::Highlight, QColor(7, 8, 9));
    palette.setColor(QPalette::Active, QPalette::Text, QColor(10, 11, 12));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(13, 14, 15));
    struct TCase {
        // Unsigned, as 0x80000001 does not fit a positive int32; the cast at the call passes the
        // same bits as a negative number.
        std::uint32_t Color;
        QColor Expected;
    };
    const TCase cases[] = {
        {static_cast<std::uint32_t>(clBtnFace), QColor(1, 2, 3)},
        {0x80000001, QColor(4, 5, 6)},    // desktop background
        {0x8000000D, QColor(7, 8, 9)},    // highlight
        {0x80000008, QColor(10, 11, 12)}, // window text
        {0x80000011, QColor(13, 14, 15)}, // grey text
        // Indices no desktop defines fall back to the button face.
        {0x800000FF, QColor(1, 2, 3)},
        {0xFFFFFFFF, QColor(1, 2, 3)},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ColorToQColor(static_cast<std::int32_t>(c.Color), palette), c.Expected)
            << std::hex << c.Color;
}
