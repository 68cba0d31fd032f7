/*
 * Tests the decoding of data blocks that start with a header of eight 32-bit words, plus small
 * helpers for number texts, times and command bytes. Test headers are described in Words, turned
 * into bytes by HeaderBytes and read back through ParseCDCHeaderBlock, so the checks run on the
 * byte form. Extraction works on a growing buffer: it takes one complete block off the front or
 * leaves the buffer alone.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/DateTimeUtils.h"
#include "core/OVN_TransferUtils.h"

namespace {

// The defaults describe a valid empty block, so a test sets only the words it cares about.
struct Words {
    std::uint32_t magic = CDCHeaderMagic;
    std::uint32_t size = 0;
    std::uint32_t byteCount = 0;
    std::uint32_t offset = 0;
    std::uint32_t flags = 0;
    std::uint32_t writePtr = 0;
    std::uint32_t readPtr = 0;
    std::uint32_t reserved = 0;
};

std::string HeaderBytes(const Words& w) {
    std::string s;
    // The order of this list, not that of the struct, fixes the byte layout. Each word is written
    // high byte first, 32 bytes in all.
    for (std::uint32_t v :
         {w.magic, w.size, w.byteCount, w.offset, w.flags, w.writePtr, w.readPtr, w.reserved})
        for (int shift = 24; shift >= 0; shift -= 8)
            s += static_cast<char>(v >> shift & 0xFF);
    return s;
}

// The letters repeat every 26 bytes, so a payload cut at the wrong offset shows up: offset 4
// starts with "e".
std::string Body(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>('a' + i % 26);
    return s;
}

TCDCHeaderBlock HeaderOf(const Words& w) {
    TCDCHeaderBlock h;
    // The parse result is dropped on purpose, so headers that fail validation can be inspected
    // too.
    ParseCDCHeaderBlock(HeaderBytes(w), h);
    return h;
}

} // namespace

TEST(TCDCHeaderBlock, ParseCheckAndExtractWaitForWholeBlocks) {
    struct Case {
        const char* what;
        std::string data;
        int parse;
        int check;
        std::string payload; // extracted
        std::size_t left;    // bytes left in data afterwards
    };
    Words w64;
    w64.size = 64;
    w64.byteCount = 10;
    w64.offset = 4;
    Words empty;
    Words badMagic = w64;
    badMagic.magic = 0xBFBFBFBE;
    Words wrap; // Offset + ByteCount passes 2^32 under the all-ones mask of Size 0
    // The sum is exactly 2^32, which is 0 in 32-bit arithmetic and would wrongly fit into Size 0.
    // The check must therefore use a wider type or compare without adding.
    wrap.offset = 0xFFFFFFF0;
    wrap.byteCount = 0x10;
    // The results mean 0 for good, 1 for more bytes needed and -1 for invalid. Parsing needs just
    // the 32 header bytes, while the check also waits for the body: 32 + 63 = 95 bytes parse but
    // are still one short.
    const Case cases[] = {
        {"31 bytes", std::string(31, '\xBF'), 1, 1, "", 31},
        {"body one short", HeaderBytes(w64) + Body(63), 0, 1, "", 95},
        {"whole block", HeaderBytes(w64) + Body(64), 0, 0, Body(64).substr(4, 10), 0},
        {"block and next", HeaderBytes(w64) + Body(64) + "XYZ", 0, 0, Body(64).substr(4, 10), 3},
        {"empty block", HeaderBytes(empty) + "rest", 0, 0, "", 4},
        {"bad magic", HeaderBytes(badMagic) + Body(64), -1, -1, "", 96},
        {"count wraps", HeaderBytes(wrap), -1, -1, "", 32},
    };
    for (const Case& c : cases) {
        TCDCHeaderBlock h;
        h.Size = 5;
        EXPECT_EQ(ParseCDCHeaderBlock(c.data, h), c.parse) << c.what;
        EXPECT_EQ(CheckCDCHeaderBlock(c.data), c.check) << c.what;
        std::string data = c.data;
        EXPECT_EQ(ExtractCDCBlock(data), c.payload) << c.what;
        EXPECT_EQ(data.size(), c.left) << c.what;
        // Neither an incomplete nor an invalid block may consume anything, so a caller can append
        // more bytes and try again.
        if (c.check != 0) {
            EXPECT_EQ(data, c.data) << c.what;
        }
    }
}

TEST(TCDCHeaderBlock, ParseZeroesTheHeaderAndKeepsBadWords) {
    TCDCHeaderBlock h;
    h.Flags = 7;
    EXPECT_EQ(ParseCDCHeaderBlock("short", h), 1);
    // The old flags must be gone even though there were too few bytes to read a header.
    EXPECT_EQ(h.Flags, 0u);

    Words w;
    w.magic = 0x01020304;
    w.reserved = 0xCAFEBABE;
    EXPECT_EQ(ParseCDCHeaderBlock(HeaderBytes(w), h), -1);
    EXPECT_EQ(h.Magic, 0x01020304u);
    EXPECT_EQ(h.Reserved, 0xCAFEBABEu);
}

TEST(TCDCHeaderBlock, OffsetIsMaskedWithTheSize) {
    Words w;
    w.size = 64;
    // With size 64 the mask is 0x3F, so 0x50 becomes 0x10. Then 16 + 48 = 64 just fits, and one
    // byte more makes the header invalid.
    w.offset = 0x50;
    w.byteCount = 48;
    TCDCHeaderBlock h = HeaderOf(w);
    EXPECT_EQ(h.GetOffset(), 0x10u);
    EXPECT_TRUE(h.IsValid());
    w.byteCount = 49;
    EXPECT_FALSE(HeaderOf(w).IsValid());

    w.byteCount = 48;
    std::string data = HeaderBytes(w) + Body(64);
    EXPECT_EQ(ExtractCDCBlock(data), Body(64).substr(16));
}

TEST(TCDCHeaderBlock, RingPositionsAndUserSlots) {
    struct Case {
        std::uint32_t writePtr;
        std::uint32_t readPtr;
        std::uint32_t amount;
        std::uint8_t user;
    };
    // The ring mask is 0x1FFFF, or 0x7FFFF when the write pointer starts with 7. The two bits
    // above the mask, plus one, give the user: 0x00060000 >> 17 is 3, so user 4. If the write
    // position is behind the read position, the mask value is added: 0x10 - 0x1FFF0 + 0x1FFFF =
    // 0x1F.
    const Case cases[] = {
        {0x00010, 0x1FFF0, 0x1F, 1},    {0x12345, 0x12345, 0, 1},       {0x00020, 0x00010, 0x10, 1},
        {0x00020010, 0x00000, 0x10, 2}, {0x00060000, 0x00000, 0, 4},    {0x6FFFFFFF, 0x1FFFF, 0, 4},
        {0x70000000, 0x00000, 0, 1},    {0x70080010, 0x7FFF0, 0x1F, 2}, {0x70100000, 0x40000, 0x3FFFF, 3},
    };
    for (const Case& c : cases) {
        Words w;
        w.writePtr = c.writePtr;
        w.readPtr = c.readPtr;
        const TCDCHeaderBlock h = HeaderOf(w);
        EXPECT_EQ(h.GetDeviceAmount(), c.amount) << std::hex << c.writePtr << " " << c.readPtr;
        EXPECT_EQ(h.GetUserID(), c.user) << std::hex << c.writePtr;
    }
}

TEST(TCDCHeaderBlock, FlagsAndRepeatAddress) {
    Words w;
    w.size = 0x10000;
    // The upper 24 bits carry the channel selection 0x123456, and the low byte holds the
    // individual flags.
    w.flags = 0x1234562F;
    w.offset = 0x0034;
    w.byteCount = 0x1200;
    w.readPtr = 0xF0001234;
    TCDCHeaderBlock h = HeaderOf(w);
    EXPECT_TRUE(h.IsBufferCleared());
    EXPECT_TRUE(h.IsToolsData());
    EXPECT_TRUE(h.HasRepeatAddress());
    EXPECT_TRUE(h.IsMultiUSB());
    std::uint32_t selection = 0;
    EXPECT_TRUE(h.GetChannelSelection(selection));
    EXPECT_EQ(selection, 0x123456u);
    // The top two bits are masked off the read pointer, turning 0xF0001234 into 0x30001234.
    EXPECT_EQ(h.GetRepeatAddress(), 0x30001234u);
    EXPECT_TRUE(h.IsDeviceRestart());

    w.byteCount = 0x1201;
    w.flags = 0x12345600;
    h = HeaderOf(w);
    EXPECT_FALSE(h.IsDeviceRestart());
    EXPECT_FALSE(h.IsBufferCleared() || h.IsToolsData() || h.HasRepeatAddress() || h.IsMultiUSB());
    // When no selection is present, the output argument must keep the caller's value.
    selection = 77;
    EXPECT_FALSE(h.GetChannelSelection(selection));
    EXPECT_EQ(selection, 77u);
}

TEST(TCDCHeaderBlock, Texts) {
    Words w;
    w.size = 64;
    w.byteCount = 37;
    w.flags = 0x00001203;
    TCDCHeaderBlock h = HeaderOf(w);
    EXPECT_EQ(h.ToText(), "CDC ByteCount=37, Offset=0, Flags=000012.03 ToolsData");
    h.Flags = 0xABCDEF01;
    EXPECT_EQ(h.ToText(), "CDC ByteCount=37, Offset=0, Flags=ABCDEF.01");
    EXPECT_EQ(h.ToHex(), "BFBFBFBF, 00000040, 00000025, 00000000, ABCDEF01, 00000000, 00000000, 00000000");
    // Eight words of 8 digits and seven separators of 2 characters make 78.
    EXPECT_EQ(h.ToHex().size(), 78u);
    EXPECT_EQ(CDCBlockMagic, std::string(4, '\xBF'));
}

TEST(OVN_TransferUtils, NumberTexts) {
    EXPECT_EQ(IntToHexText(255, 4), "00FF");
    // The width is a minimum and never cuts digits. Negative numbers appear in two's complement,
    // so they fill 8 or 16 digits whatever width is asked for.
    EXPECT_EQ(IntToHexText(-1, 4), "FFFFFFFF");
    EXPECT_EQ(IntToHexText(0x12345, 2), "12345");
    EXPECT_EQ(Int64ToHexText(-1, 2), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(Int64ToHexText(0xABC, 6), "000ABC");
    EXPECT_EQ(CardinalToText(4294967295u), "4294967295");
    EXPECT_EQ(IntegerToText(-5), "-5");
    EXPECT_EQ(Int64ToText(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    const char sep = DefaultFormatSettings().DecimalSeparator;
    EXPECT_EQ(ExtendedToText(1.5L), std::string("1") + sep + "5");
    EXPECT_EQ(ExtendedToText(0.1L), std::string("0") + sep + "1");
}

TEST(OVN_TransferUtils, MsToSecondsTextTruncatesTowardZero) {
    struct Case {
        std::int64_t ms;
        char sep;
        const char* text;
    };
    // The digits are cut, not rounded: 999 ms is 0.9. The sign has to be handled apart from the
    // whole seconds, since -500 has zero of them but still needs "-0.5", while -99 loses its sign
    // with its last visible digit. The smallest 64-bit value cannot simply be negated without
    // overflow.
    const Case cases[] = {
        {12345, ',', "12,3"},
        {999, '.', "0.9"},
        {0, '.', "0.0"},
        {-1500, '.', "-1.5"},
        {-500, '.', "-0.5"},
        {-99, '.', "0.0"},
        {-100, '.', "-0.1"},
        {-12345, ',', "-12,3"},
        {std::numeric_limits<std::int64_t>::min(), '.', "-9223372036854775.8"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MsToSecondsText(c.ms, c.sep), c.text) << c.ms;
}

TEST(OVN_TransferUtils, MillisecondsAndDays) {
    EXPECT_DOUBLE_EQ(MsToDateTime(86400000), 1.0);
    EXPECT_DOUBLE_EQ(MsToDateTime(-43200000), -0.5);

    const TDateTime t = 45000.25;
    struct Case {
        double ms;
        std::int64_t whole;
    };
    // The distance has no sign and is rounded to the nearest millisecond, so 0.6 gives 1. Each
    // case runs in both directions.
    const Case cases[] = {{0, 0}, {1, 1}, {0.4, 0}, {0.6, 1}, {-2500, 2500}, {86400000, 86400000}};
    for (const Case& c : cases) {
        EXPECT_EQ(MsBetween(t, t + c.ms / MSecsPerDay), c.whole) << c.ms;
        EXPECT_EQ(MsBetween(t + c.ms / MSecsPerDay, t), c.whole) << c.ms;
    }
    // NaN counts as no distance, and a span too large for 64 bits stops at the maximum instead of
    // overflowing in the conversion.
    EXPECT_EQ(MsBetween(std::numeric_limits<double>::quiet_NaN(), t), 0);
    EXPECT_EQ(MsBetween(-1e300, 1e300), std::numeric_limits<std::int64_t>::max());
    EXPECT_GE(MsSince(t), 0);
}

TEST(OVN_TransferUtils, ToolsCommands) {
    struct Case {
        std::string command;
        bool tools;
    };
    // The first byte must be 0x85 and a second one must follow. The rows pin the edges of the
    // accepted second bytes: 0x38 and 0x3E pass while 0x37, 0x3F and 0x43 do not.
    const Case cases[] = {
        {"\x85", false},     {"\x85\x43", false}, {"\x85\x44", true},     {"\x85\x3F", false},
        {"\x85\x37", false}, {"\x85\x38", true},  {"\x85\x3E", true},     {"\x85\x40", true},
        {"\x85\x42", true},  {"\x84\x40", false}, {"\x85\x41\x00", true}, {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsToolsCommand(c.command), c.tools) << c.command.size();
}
