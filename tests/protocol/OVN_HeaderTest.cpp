/*
 * Checks how TOVNHeader splits one 16-bit header word into the lost-data flag, mode, interval and
 * signal options. Table rows pair a word with the fields it must give; each row builds a fresh
 * object through the constructor, and SCOPED_TRACE names the failing word in hex. A second test
 * walks through all sixteen interval codes with and without bit 1, and the last one decodes
 * several words into the same object to show that nothing from the earlier word remains.
 */
#include "protocol/OVN_Header.h"

#include <gtest/gtest.h>

namespace {

struct HeaderCase {
    std::uint16_t word;
    bool flag15;
    // The word with bit 15 removed, as that bit is reported through the flag: 0xD500 gives flag15
    // true and 0x5500 here.
    std::uint16_t stored;
    bool modeValid;
    const char* modeName;
    std::int32_t intervalIndex;
    bool intervalValid;
    const char* intervalName;
    // Filled in even where intervalValid is false: 0x0002 gives index 13 and 20000 ms, but no
    // name.
    std::int32_t intervalMs;
    bool measurement;
};

// Bits 12 to 14 choose the mode, bits 8 to 11 hold the interval code and bit 1 adds 13 to it. So
// 0x0602 is code 6 plus 13, index 19, named 2000s. The last column follows the mode alone in these
// rows: 0x8903 has no valid interval and is still a measurement header.
const HeaderCase kHeaderCases[] = {
    {0xFFFF, true, 0x7FFF, false, "", 28, false, "", 2000000000, false},
    {0x8903, true, 0x0903, true, "Phase", 22, false, "", 20000000, true},
    {0x0102, false, 0x0102, true, "Phase", 14, true, "50s", 50000, true},
    {0x0002, false, 0x0002, true, "Phase", 13, false, "", 20000, true},
    {0x0E00, false, 0x0E00, true, "Phase", 14, false, "", 50000, true},
    {0x6000, false, 0x6000, true, "Raw Data", 0, true, "1ms", 1, true},
    {0x7000, false, 0x7000, false, "", 0, true, "1ms", 1, false},
    {0x0D00, false, 0x0D00, true, "Phase", 13, true, "20s", 20000, true},
    {0x0602, false, 0x0602, true, "Phase", 19, true, "2000s", 2000000, true},
    {0x0702, false, 0x0702, true, "Phase", 20, false, "", 5000000, true},
    {0x3900, false, 0x3900, true, "Frequency Avg.", 9, true, "1s", 1000, true},
    {0xD500, true, 0x5500, true, "Phase Avg Diff.", 5, true, "50ms", 50, true},
};

} // namespace

TEST(TOVNHeader, DecodesModeIntervalAndLostDataFlag) {
    for (const auto& c : kHeaderCases) {
        SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << c.word);
        TOVNHeader h(c.word);
        EXPECT_EQ(h.Flag15, c.flag15);
        EXPECT_EQ(h.HeaderWord, c.stored);
        EXPECT_EQ(h.ModeValid, c.modeValid);
        EXPECT_EQ(h.GetModeName(), c.modeName);
        EXPECT_EQ(h.IntervalIndex, c.intervalIndex);
        EXPECT_EQ(h.IntervalValid, c.intervalValid);
        EXPECT_EQ(h.GetIntervalName(), c.intervalName);
        EXPECT_EQ(h.IntervalMs, c.intervalMs);
        EXPECT_EQ(h.IsMeasurementHeader(), c.measurement);
    }
}

TEST(TOVNHeader, IntervalMsFollowsOneTwoFiveSeries) {
    // Milliseconds of every reachable index: 0..15 plain, 14..28 raised by bit 1.
    const std::int32_t kMs[29] = {1,        2,        5,         10,        20,        50,       100,     200,
                                  500,      1000,     2000,      5000,      10000,     20000,    50000,   100000,
                                  200000,   500000,   1000000,   2000000,   5000000,   10000000, 20000000,
                                  50000000, 100000000, 200000000, 500000000, 1000000000, 2000000000};
    for (std::uint16_t raw = 0; raw <= 15; ++raw) {
        for (bool extended : {false, true}) {
            const std::uint16_t word = static_cast<std::uint16_t>((raw << 8) | (extended ? 0x0002 : 0));
            TOVNHeader h(word);
            // The highest index is 15 + 13 = 28, the last entry of kMs.
            const int index = raw + (extended ? 13 : 0);
            ASSERT_EQ(h.IntervalIndex, index);
            EXPECT_EQ(h.IntervalMs, kMs[index]) << "index " << index;
            // Each valid interval has one encoding: 0 to 13 without bit 1, 14 to 19 with it. Code
            // 14 without bit 1 lasts as long as code 1 with it, yet only the second is valid.
            const bool valid = extended ? (raw >= 1 && raw <= 6) : raw <= 13;
            EXPECT_EQ(h.IntervalValid, valid) << "index " << index;
            if (valid) {
                EXPECT_EQ(h.GetIntervalName(), IntervalNames[static_cast<std::size_t>(index)]);
            } else {
                EXPECT_EQ(h.GetIntervalName(), "");
            }
        }
    }
}

TEST(TOVNHeader, DecodesKindScalePPIAndScrambler) {
    struct Case {
        std::uint16_t word;
        const char* kind;
        double scale;
        bool scaleBit;
        std::int32_t ppiValue;
        std::uint8_t ppiIndex;
        const char* ppiName;
        std::uint8_t bit5Factor;
        const char* scramblerName;
        bool bit4;
        bool bit3;
    };
    // Bit 2 selects BB, where the scale stays 1.0 whatever bit 0 says and the bit 5 factor is 0.
    // In the NB rows bit 0 raises the scale from 1000 to 100000 and bit 5 halves the factor from
    // 10 to 5. Bits 6 and 7 give the PPI index; bits 4 and 5 together pick the scrambler name, so
    // 0x0038 with both set reads "used".
    const Case cases[] = {
        {0x00C4, "BB", 1.0, false, 0, 3, "used", 0, "off", false, false},
        {0x00C5, "BB", 1.0, true, 0, 3, "used", 0, "off", false, false},
        {0x0001, "NB", 100000.0, true, 0, 0, "default", 10, "off", false, false},
        {0x0040, "NB", 1000.0, false, 1, 1, "control PPI", 10, "off", false, false},
        {0x0080, "NB", 1000.0, false, 2, 2, "----", 10, "off", false, false},
        {0x0010, "NB", 1000.0, false, 0, 0, "default", 10, "Auto", true, false},
        {0x0020, "NB", 1000.0, false, 0, 0, "default", 5, "Trim", false, false},
        {0x0038, "NB", 1000.0, false, 0, 0, "default", 5, "used", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << c.word);
        TOVNHeader h(c.word);
        EXPECT_EQ(h.KindText, c.kind);
        EXPECT_EQ(h.Scale, c.scale);
        EXPECT_EQ(h.ScaleBit, c.scaleBit);
        EXPECT_EQ(h.PPIValue, c.ppiValue);
        EXPECT_EQ(h.PPIIndex, c.ppiIndex);
        EXPECT_EQ(h.GetPPIName(), c.ppiName);
        EXPECT_EQ(h.Bit5Factor, c.bit5Factor);
        EXPECT_EQ(h.GetScramblerName(), c.scramblerName);
        EXPECT_EQ(h.Bit4Set, c.bit4);
        EXPECT_EQ(h.Bit3Set, c.bit3);
    }
}

TEST(TOVNHeader, SetHeaderDecodesAgainIntoTheSameObject) {
    // Starts from a word with all bits set, so flags left over from it would show after the next
    // call.
    TOVNHeader h(0xFFFF);
    h.SetHeader(0x2504);
    EXPECT_FALSE(h.Flag15);
    EXPECT_TRUE(h.ModeValid);
    EXPECT_EQ(h.GetModeName(), "Frequency");
    EXPECT_EQ(h.GetIntervalName(), "50ms");
    EXPECT_EQ(h.KindText, "BB");

    // Differs from 0x2504 in bit 2 alone, so kind, scale and factor must be worked out again and
    // not kept from the BB word.
    h.SetHeader(0x2500);
    EXPECT_EQ(h.KindText, "NB");
    EXPECT_EQ(h.Scale, 1000.0);
    EXPECT_EQ(h.Bit5Factor, 10);

    h.SetHeader(0xFFFF);
    EXPECT_FALSE(h.ModeValid);
    EXPECT_FALSE(h.IntervalValid);
    EXPECT_FALSE(h.IsMeasurementHeader());
}
