// Lamp states, change history, clicks, lamp geometry, row layout and label texts
// of the digital-input lamps, without any widget.
#include "components/OVN_Signals.h"

#include <gtest/gtest.h>

namespace {

// Lamps are numbered from 1, so lamp 1 is bit 0 and lamp 32 is bit 31. Lamps 0 and 33 would shift
// by -1 and 32, which is undefined, so the argument must stay within 1..32.
constexpr std::uint32_t Bit(int lamp) {
    return std::uint32_t{1} << (lamp - 1);
}

// A set bit in the mask means out of use, so the default 0 puts all 32 inputs in use.
TSignalWord InUse(std::uint32_t inactive = 0) {
    TSignalWord word;
    word.InactiveMask = inactive;
    return word;
}

} // namespace

// In the two-part state names the first level is the current one and the second is the reference.
// The front square takes the current level's colour and the back square the reference's, so
// ssHighLow is high in front and low behind.
TEST(OVN_SignalsLogic, EachStateHasItsColoursFrontAndBack) {
    struct Case {
        TSignalState state;
        std::uint32_t front, back;
        bool backShown;
    };
    const Case cases[] = {
        {ssInactive, CSignalInactiveColor, CSignalInactiveColor, true},
        {ssHigh, 0x0080FF, 0x0080FF, false},
        {ssLow, 0xA09E5F, 0xA09E5F, false},
        {ssHighHigh, 0x0080FF, 0x0080FF, true},
        {ssHighLow, 0x0080FF, 0xA09E5F, true},
        {ssLowLow, 0xA09E5F, 0xA09E5F, true},
        {ssLowHigh, 0xA09E5F, 0x0080FF, true},
    };
    for (const Case& c : cases) {
        const TSignalLook look = SignalLook(c.state);
        EXPECT_EQ(look.Front, c.front) << int(c.state);
        EXPECT_EQ(look.BackShown, c.backShown) << int(c.state);
        // For ssHigh and ssLow no back square is shown, so the table's back value is not compared.
        if (c.backShown) {
            EXPECT_EQ(look.Back, c.back) << int(c.state);
        }
    }
    EXPECT_NE(CSignalInactiveColor, CSignalHighColor);
    EXPECT_NE(CSignalInactiveColor, CSignalLowColor);
}

// The asked size is held within 11..50, the margin is a fifth of the result rounded to nearest,
// and the edge is what remains. Size 13 tells rounding from truncation: 13 / 5 = 2.6 gives margin
// 3 and edge 10. Zero or negative requests end at the lower limit like any small one.
TEST(OVN_SignalsLogic, LampSizeIsLimitedAndTheFrontSitsAFifthIn) {
    struct Case {
        int asked, size, margin, edge;
    };
    const Case cases[] = {
        {60, 50, 10, 40}, {5, 11, 2, 9}, {11, 11, 2, 9}, {13, 13, 3, 10}, {-7, 11, 2, 9}, {50, 50, 10, 40},
    };
    for (const Case& c : cases) {
        const TSignalLampGeometry g = SignalLampGeometry(c.asked);
        EXPECT_EQ(g.Size, c.size) << c.asked;
        EXPECT_EQ(g.Margin, c.margin) << c.asked;
        EXPECT_EQ(g.Edge, c.edge) << c.asked;
    }
}

// The reference stays at the first word 0101 while marks pile up: 0111 marks input 2, then 0000
// marks inputs 1 and 3, giving 0111. Going back to the reference level removes no mark, which is
// why input 1 ends as ssHighHigh and not ssHigh.
TEST(OVN_SignalsLogic, FirstWordIsTheReferenceAndChangesStayMarked) {
    TSignalWord word = InUse();
    SignalApplyValue(word, 0b0101, 32);
    EXPECT_EQ(word.Reference, 0b0101u);
    EXPECT_EQ(word.ChangedMask, 0u);
    EXPECT_EQ(SignalLampState(word, 1), ssHigh);
    EXPECT_EQ(SignalLampState(word, 2), ssLow);

    // Input 2 goes high and back low: both levels stay shown.
    SignalApplyValue(word, 0b0111, 32);
    EXPECT_EQ(SignalLampState(word, 2), ssHighLow);
    SignalApplyValue(word, 0b0101, 32);
    EXPECT_EQ(SignalLampState(word, 2), ssLowLow);
    // Input 1 goes low and stays there; input 3 toggles once.
    SignalApplyValue(word, 0b0000, 32);
    EXPECT_EQ(SignalLampState(word, 1), ssLowHigh);
    EXPECT_EQ(SignalLampState(word, 3), ssLowHigh);
    SignalApplyValue(word, 0b0101, 32);
    EXPECT_EQ(SignalLampState(word, 1), ssHighHigh);
    EXPECT_EQ(word.ChangedMask, 0b0111u);
    EXPECT_EQ(word.Reference, 0b0101u);
}

// The reference is 0, so 0x0F marks inputs 1 to 3 (0x07) and skips input 4. The all-ones word then
// adds inputs 5 to 8, giving 0xF7, and the later words change nothing more.
TEST(OVN_SignalsLogic, ChangedMaskOnlyGrowsAndSkipsInputsOutOfUseAndBeyondTheCount) {
    TSignalWord word = InUse(Bit(4));
    SignalApplyValue(word, 0, 8);
    std::uint32_t seen = 0;
    const std::uint32_t words[] = {0x0F, 0x00, 0xFFFFFFFF, 0x01, 0x00, 0x80};
    for (const std::uint32_t w : words) {
        SignalApplyValue(word, w, 8);
        // This holds only if every mark from the earlier words is still set.
        EXPECT_EQ(word.ChangedMask & seen, seen) << std::hex << w;
        seen = word.ChangedMask;
    }
    EXPECT_EQ(word.ChangedMask, 0xF7u); // input 4 out of use, 9..32 beyond the count
    EXPECT_EQ(SignalLampState(word, 4), ssInactive);
}

TEST(OVN_SignalsLogic, ClearChangesTakesTheCurrentLevelAndLeavesOtherLampsAlone) {
    // Lamps: 1 HighHigh, 2 HighLow, 3 LowLow, 4 LowHigh, 5 High, 6 Low, 7 inactive but once changed.
    TSignalWord word = InUse(Bit(7));
    // The fields are set directly because SignalApplyValue would take the first word as the
    // reference, and these mixed states could then not be built in one step.
    word.HasValue = true;
    word.Value = Bit(1) | Bit(2) | Bit(5) | Bit(7);
    word.Reference = Bit(1) | Bit(4) | Bit(5);
    word.ChangedMask = Bit(1) | Bit(2) | Bit(3) | Bit(4) | Bit(7);
    const TSignalState before[] = {ssHighHigh, ssHighLow, ssLowLow, ssLowHigh, ssHigh, ssLow, ssInactive};
    // The starting states are asserted first, since the results after clearing mean nothing if the
    // setup is off.
    for (int n = 1; n <= 7; ++n)
        ASSERT_EQ(SignalLampState(word, n), before[n - 1]) << n;

    SignalClearChanges(word, 32);
    const TSignalState after[] = {ssHigh, ssHigh, ssLow, ssLow, ssHigh, ssLow, ssInactive};
    for (int n = 1; n <= 7; ++n)
        EXPECT_EQ(SignalLampState(word, n), after[n - 1]) << n;
    // Marked lamps in use copy their current level: lamp 2 enters the reference and lamp 4 leaves
    // it. Lamp 7 is high but out of use, so its reference bit stays 0 and its mark remains.
    EXPECT_EQ(word.Reference, Bit(1) | Bit(2) | Bit(5));
    EXPECT_EQ(word.ChangedMask, Bit(7));

    // The lamps beyond the count keep their marks.
    TSignalWord short8 = InUse();
    short8.HasValue = true;
    short8.Value = Bit(3) | Bit(12);
    short8.ChangedMask = Bit(3) | Bit(12);
    SignalClearChanges(short8, 8);
    EXPECT_EQ(short8.ChangedMask, Bit(12));
    EXPECT_EQ(short8.Reference, Bit(3));
}

// A click on a lamp out of use brings it back with the current level as reference. On a marked
// lamp in use it drops the mark and takes the current level, and on an unmarked one it asks for
// the lamp to go out of use.
TEST(OVN_SignalsLogic, FourKindsOfClick) {
    struct Case {
        const char* what;
        bool valueHigh, referenceHigh, changed, inactive;
        TSignalState stateAfter; // with the asked mask applied
        bool referenceAfter;
        bool inactiveAfter;
    };
    const Case cases[] = {
        {"high, changed from high", true, true, true, false, ssHigh, true, false},
        {"high, changed from low", true, false, true, false, ssHigh, true, false},
        {"low, changed from low", false, false, true, false, ssLow, false, false},
        {"low, changed from high", false, true, true, false, ssLow, false, false},
        {"out of use, now high", true, false, true, true, ssHigh, true, false},
        {"out of use, now low", false, true, true, true, ssLow, false, false},
        {"high, unchanged", true, true, false, false, ssInactive, true, true},
        {"low, unchanged", false, false, false, false, ssInactive, false, true},
    };
    for (const Case& c : cases) {
        TSignalWord word = InUse(Bit(9)); // a neighbour out of use stays so
        word.HasValue = true;
        const std::uint32_t b = Bit(5);
        word.Value = c.valueHigh ? b : 0;
        word.Reference = c.referenceHigh ? b : 0;
        word.ChangedMask = c.changed ? b : 0;
        if (c.inactive) word.InactiveMask |= b;

        // SignalClick returns the mask it asks for. The test stores that mask in the word itself
        // before it reads the resulting lamp state.
        const std::uint32_t asked = SignalClick(word, 5);
        EXPECT_EQ((asked & b) != 0, c.inactiveAfter) << c.what;
        EXPECT_EQ(asked & ~b, Bit(9)) << c.what;
        EXPECT_EQ((word.Reference & b) != 0, c.referenceAfter) << c.what;
        if (!c.inactiveAfter) {
            EXPECT_EQ(word.ChangedMask & b, 0u) << c.what;
        }
        word.InactiveMask = asked;
        EXPECT_EQ(SignalLampState(word, 5), c.stateAfter) << c.what;
    }
    // Numbers outside 1..32 match no input, so the click hands back the mask as it was, here 0.
    TSignalWord word = InUse();
    EXPECT_EQ(SignalClick(word, 0), 0u);
    EXPECT_EQ(SignalClick(word, 33), 0u);
    EXPECT_EQ(SignalLampState(word, 33), ssInactive);
}

// Three separators take 4 pixels each, so the pitch is (430 - 12) / 32 = 13 and the lamp is 2
// smaller. Array index n holds lamp n + 1. A separator is 3 wide with 1 pixel after it, which
// shifts each following byte by 4 more.
TEST(OVN_SignalsLogic, RowOf32In430PixelsHasPitch13AndLamps11) {
    TSignalLayoutInput in;
    in.Length = 430;
    const TSignalLayout l = SignalLayout(in);
    EXPECT_EQ(l.Shown, 32);
    EXPECT_EQ(l.Pitch, 13);
    EXPECT_EQ(l.LampSize, 11);
    EXPECT_EQ(l.SignalSize, 13);
    EXPECT_EQ(l.Lamps[0], QRect(1, 1, 11, 11));
    EXPECT_EQ(l.Lamps[7].left(), 1 + 7 * 13);
    EXPECT_EQ(l.Separators[0], QRect(1 + 8 * 13, 1, 3, 11));
    EXPECT_EQ(l.Lamps[8].left(), 1 + 8 * 13 + 4);
    EXPECT_EQ(l.Separators[2].left(), 1 + 24 * 13 + 8);
    EXPECT_EQ(l.Lamps[31].right(), 1 + 31 * 13 + 12 + 10);
    EXPECT_LE(l.Lamps[31].right(), 429);
}

TEST(OVN_SignalsLogic, HiddenInputsGiveTheirRoomAwayButSeparatorsStay) {
    TSignalLayoutInput in;
    in.Length = 430;
    in.ShowAll = false;
    in.InactiveMask = 0xFF; // inputs 0..7
    const TSignalLayout l = SignalLayout(in);
    EXPECT_EQ(l.Shown, 24);
    EXPECT_EQ(l.Pitch, 17); // (430 - 12) div 24
    EXPECT_EQ(l.LampSize, 15);
    // With the whole first byte hidden, separator 1 moves to the start of the row and lamp 9
    // follows 4 pixels later.
    EXPECT_EQ(l.Separators[0], QRect(1, 1, 3, 15));
    EXPECT_FALSE(l.Visible[7]);
    EXPECT_TRUE(l.Lamps[7].isEmpty());
    EXPECT_EQ(l.Lamps[8], QRect(5, 1, 15, 15));

    in.ShowAll = true; // the same mask, all shown
    EXPECT_EQ(SignalLayout(in).Shown, 32);
    EXPECT_TRUE(SignalLayout(in).Visible[7]);

    in.ShowAll = false;
    in.InactiveMask = 0xFFFFFFFF; // nothing to show: still one lamp's room
    const TSignalLayout none = SignalLayout(in);
    // Shown stays at 1 so the pitch still has a nonzero divisor; the lamp then reaches its upper
    // limit of 50. The separators stand alone at 1, 5 and 9.
    EXPECT_EQ(none.Shown, 1);
    EXPECT_EQ(none.LampSize, 50);
    for (bool v : none.Visible)
        EXPECT_FALSE(v);
    EXPECT_EQ(none.Separators[2], QRect(9, 1, 3, 50));
}

// In a column the positions run along y. Lamp 32 comes first, lamp 25 is the eighth at 1 + 7 * 13
// = 92, and the separator follows at 105. Separators keep the number of their byte boundary, so
// their order is reversed too.
TEST(OVN_SignalsLogic, HighBitFirstColumnRunsFrom32Down) {
    TSignalLayoutInput in;
    in.Length = 430;
    in.Horizontal = false;
    in.LowBitFirst = false;
    const TSignalLayout l = SignalLayout(in);
    EXPECT_EQ(l.Lamps[31], QRect(1, 1, 11, 11));
    EXPECT_EQ(l.Lamps[24].top(), 1 + 7 * 13);
    // Separator 3 lies between byte 4 (lamps 32..25) and byte 3.
    EXPECT_EQ(l.Separators[2], QRect(1, 1 + 8 * 13, 11, 3));
    EXPECT_EQ(l.Lamps[23].top(), 1 + 8 * 13 + 4);
    EXPECT_LT(l.Separators[2].top(), l.Separators[1].top());
    EXPECT_LT(l.Separators[1].top(), l.Separators[0].top());
    EXPECT_GT(l.Lamps[0].top(), l.Separators[0].top());
}

// The 12 separator pixels come off even with 8 lamps: (200 - 12) / 8 = 23, not 25. The pitch is
// held within 13..52, so a length of 100 or 0 still gives 13 and the lamps run past the asked
// length.
TEST(OVN_SignalsLogic, PitchFollowsTheLengthWithinTheLampLimits) {
    struct Case {
        int length, count, pitch, lamp;
    };
    const Case cases[] = {
        {430, 32, 13, 11}, {1000, 32, 30, 28}, {4000, 32, 52, 50}, {100, 32, 13, 11},
        {0, 32, 13, 11},   {430, 8, 52, 50},   {200, 8, 23, 21},
    };
    for (const Case& c : cases) {
        TSignalLayoutInput in;
        in.Length = c.length;
        in.Count = c.count;
        const TSignalLayout l = SignalLayout(in);
        EXPECT_EQ(l.Pitch, c.pitch) << c.length << "/" << c.count;
        EXPECT_EQ(l.LampSize, c.lamp) << c.length << "/" << c.count;
        EXPECT_EQ(l.SignalSize, c.lamp + 2) << c.length << "/" << c.count;
        EXPECT_EQ(l.Visible[static_cast<std::size_t>(c.count - 1)], true);
        // With 32 inputs there is no next entry to look at, so the check is left out.
        if (c.count < 32) {
            EXPECT_FALSE(l.Visible[static_cast<std::size_t>(c.count)]);
        }
    }
}

// Index 0 is the lowest byte, so 0x12AB00FF reads FF, 00, AB, 12. Hex is padded to two digits
// while decimal is not. Bit numbers count from 0 and are padded with a space to two characters.
TEST(OVN_SignalsLogic, ByteAndBitTexts) {
    const auto texts = SignalByteTexts(0x12AB00FF);
    EXPECT_EQ(texts[0], "0xFF=255");
    EXPECT_EQ(texts[1], "0x00=0");
    EXPECT_EQ(texts[2], "0xAB=171");
    EXPECT_EQ(texts[3], "0x12=18");
    EXPECT_EQ(SignalByteText(10), "0x0A=10");
    EXPECT_EQ(SignalBitText(0), " 0");
    EXPECT_EQ(SignalBitText(31), "31");
}
