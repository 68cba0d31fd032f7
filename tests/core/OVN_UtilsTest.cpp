/*
 * Pins down a set of general helpers: colour and channel tables, hex and byte order conversions,
 * IPv4 and number texts, time stamps, and the building and display of device frames. Most tests
 * run a table of inputs against literal results, with emphasis on malformed, empty and cut-off
 * input. Frames are checked in both directions: BuildInternalFrame is compared with fixed bytes,
 * and its output is also decoded by the local Unescape. RecordFrame builds the differently framed
 * input for the report texts. Expected numbers use the separators from DefaultFormatSettings where
 * the helper does, so those tests do not depend on the locale.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "core/OVN_Utils.h"

namespace {

std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s += static_cast<char>(b);
    return s;
}

// A rejected date is recorded as a failure and the returned value stays whatever the call left in
// it, so the arguments should form a valid date.
TDateTime Encode(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
    TDateTime dt = 0;
    EXPECT_TRUE(TryEncodeDateTime(y, m, d, h, n, s, ms, dt));
    return dt;
}

// Undoes the escaping of an internal frame: returns length byte, payload and
// checksum, or "?" when the frame is malformed.
std::string Unescape(const std::string& frame, unsigned& escapes) {
    // The first byte is the escape count and the last the end mark 0xBF, so a shorter frame cannot
    // be decoded. This return comes before the reset of the escape counter, which is why callers
    // start it at 0.
    if (frame.size() < 2 || static_cast<std::uint8_t>(frame.back()) != 0xBF) return "?";
    std::string s;
    escapes = 0;
    for (std::size_t i = 1; i + 1 < frame.size(); ++i) {
        auto b = static_cast<std::uint8_t>(frame[i]);
        if (b >= 0xBD && b <= 0xBF) return "?"; // an end byte inside the body
        if (b == 0xBC) {
            // An escape needs a second byte in front of the end mark. Without this check a
            // trailing 0xBC would consume the end mark as its partner.
            if (i + 2 >= frame.size()) return "?";
            // The sender adds 4 to an escaped byte, so 0xBC 0xC2 stands for 0xBE. The second byte
            // is consumed here and is not tested as an end byte.
            b = static_cast<std::uint8_t>(static_cast<std::uint8_t>(frame[++i]) - 4);
            ++escapes;
        }
        s += static_cast<char>(b);
    }
    return s;
}

// A record frame as the simulator writes it: marker, code, count, payload.
std::string RecordFrame(std::uint16_t code, std::uint8_t count, const std::string& payload) {
    // Seven header bytes come before the payload, with the code high byte first. The count is
    // independent of the payload size, which lets tests announce more data than they supply.
    return Bytes({0xFB, 0xFB, 0xFB, 0xFB, code >> 8, code & 0xFF, count}) + payload;
}

} // namespace

TEST(OVN_Utils, ContrastTextColorIsWhiteOnDarkColoursOnly) {
    struct Case {
        std::int32_t color;
        std::int32_t text;
    };
    const Case cases[] = {
        {0xFFFFFF, clBlack},
        {0x000080, clWhite},
        {0x000000, clWhite},
        {0x3F3F3F, clWhite},
        {0xFF80C0, clWhite},
        {0x00FF00, clBlack},
        {static_cast<std::int32_t>(0x80000005), clBlack}, // system colour
    };
    for (const Case& c : cases)
        EXPECT_EQ(ContrastTextColor(c.color), c.text) << std::hex << c.color;
}

TEST(OVN_Utils, ChannelColorTablesAreRotationsOfTheFirst) {
    const TChannelColorTable& base = CChannelColors[0];
    EXPECT_EQ(base[0], 0x3F3F3F);
    EXPECT_EQ(base[23], 0x800080);
    const struct {
        std::size_t table;
        std::size_t start;
        // Entry i of a rotated table is entry (start + i) modulo 24 of the first one: in table 2,
        // entry 20 is base entry 28 - 24 = 4. A colour changed in the first table must change in
        // the others as well.
        std::int32_t first;
    } rotations[] = {{1, 12, 0xFFC90E}, {2, 8, 0x808000}, {3, 16, 0xFFFF80}, {4, 20, 0xEFC4B0}};
    for (const auto& r : rotations) {
        EXPECT_EQ(CChannelColors[r.table][0], r.first);
        for (std::size_t i = 0; i < 24; ++i)
            EXPECT_EQ(CChannelColors[r.table][i], base[(r.start + i) % 24]) << r.table << " " << i;
    }
}

TEST(OVN_Utils, ChannelSelectionsFollowTheCommandRule) {
    EXPECT_EQ(CChannelItems[0].Name, "    all");
    EXPECT_EQ(CChannelItems[1].Name, "#1 only");
    EXPECT_EQ(CChannelItems[2].Name, "#1 , #2");
    for (std::size_t n = 0; n < CChannelItems.size(); ++n) {
        const TOVN_ChannelItem& item = CChannelItems[n];
        // Up to 11 the selection fits in one code byte, 0x30 to 0x3B, with the second byte 0. From
        // 12 on the first byte is fixed at 0x3F and the second carries the number.
        if (n <= 11) {
            EXPECT_EQ(item.Code[0], 0x30 + n) << n;
            EXPECT_EQ(item.Code[1], 0) << n;
        } else {
            EXPECT_EQ(item.Code[0], 0x3F) << n;
            EXPECT_EQ(item.Code[1], n) << n;
        }
        if (n >= 3) {
            EXPECT_EQ(item.Name, "#1...#" + std::to_string(n));
        }
    }
}

TEST(OVN_Utils, ExecutablePaths) {
    const std::string exe = GetExeName();
    ASSERT_FALSE(exe.empty());
    EXPECT_TRUE(std::filesystem::exists(exe));
    const std::string dir = GetAppPath();
    ASSERT_FALSE(dir.empty());
    // The trailing slash lets callers append a file name directly.
    EXPECT_EQ(dir.back(), '/');
}

TEST(OVN_Utils, HexTexts) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    const std::string hex = BufferToHex(all);
    EXPECT_EQ(hex.substr(0, 8), "00010203");
    EXPECT_EQ(hex.substr(hex.size() - 4), "FEFF");
    EXPECT_EQ(HexToBytes(hex), all);
    std::string viaProc;
    StringToHex(Bytes({0xAB, 0x01}), viaProc);
    EXPECT_EQ(viaProc, "AB01");
    EXPECT_EQ(BytesToHex(TArrayOfByte{0x0F, 0xF0}), "0FF0");
    EXPECT_EQ(ByteArrayToStr(TArrayOfByte{0x41, 0x00, 0x42}), std::string("A\0B", 3));
    // The digits follow the bytes in memory, low byte first, so 1.0 ends in F03F rather than
    // starting with 3FF0.
    EXPECT_EQ(DoubleToHex(1.0), "000000000000F03F");
    EXPECT_EQ(FrameToSpacedHex(Bytes({1, 2, 3, 4, 5, 6})), "0102 0304 0506");
    // An odd last byte leaves a blank at the end of the text, whereas the even frame above ends
    // without one.
    EXPECT_EQ(FrameToSpacedHex(Bytes({1, 2, 3})), "0102 03 ");

    struct Case {
        const char* text;
        std::string bytes;
    };
    // One bad digit or an odd number of digits makes the whole result empty, with no partial
    // output. Empty input gives the same result, so a caller cannot tell the two apart from the
    // return value.
    const Case cases[] = {
        {"0a1B", Bytes({0x0A, 0x1B})}, {"0a1", ""}, {"0g", ""}, {"", ""}, {"zz00", ""}, {" 0", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HexToBytes(c.text), c.bytes) << c.text;
}

TEST(OVN_Utils, RawByteCopiesKeepEveryByte) {
    // Zero bytes at the start and the end show that the copy goes by length and not by a
    // terminator, and the old content must be replaced.
    const std::string raw = Bytes({0x00, 0xFF, 0x80, 0x00});
    std::string copy = "old";
    CopyRawBytes(raw, copy);
    EXPECT_EQ(copy, raw);
    EXPECT_EQ(RawBytesOf(raw), raw);
}

TEST(OVN_Utils, ByteOrder) {
    EXPECT_EQ(Swap16(0x1234), 0x3412);
    EXPECT_EQ(Swap32(0x12345678u), 0x78563412u);
    EXPECT_EQ(WordToBytesBE(0xA1B2), Bytes({0xA1, 0xB2}));
    EXPECT_EQ(LongToBytesBE(0x01020304u), Bytes({1, 2, 3, 4}));
}

TEST(OVN_Utils, IPv4Texts) {
    // IntToIPv4 reads the first number from the high byte, while AddrToIPv4 and InAddrToIPv4 take
    // it from the low byte. Mixing them up reverses the address.
    EXPECT_EQ(IntToIPv4(0xC0A80001u), "192.168.0.1");
    EXPECT_EQ(AddrToIPv4(0x0100A8C0u), "192.168.0.1");
    EXPECT_EQ(InAddrToIPv4(0x0100A8C0u), "192.168.0.1");
    EXPECT_EQ(BytesToIPv4(Bytes({10, 0, 0, 255})), "10.0.0.255");
    EXPECT_EQ(BytesToIPv4(Bytes({10, 0, 0})), "");

    EXPECT_EQ(IPv4ToAddr("192.168.0.1"), 0x0100A8C0u);
    EXPECT_EQ(IPv4ToAddr("256.1.1.1.9"), 0x01010100u); // modulo 256, fifth piece ignored
    EXPECT_THROW(IPv4ToAddr("1.2.3"), EConvertError);
    EXPECT_THROW(IPv4ToAddr("1.2.x.4"), EConvertError);

    EXPECT_EQ(ParseIPv4("10.0.0.1"), 0x0100000Au);
    // A missing piece gives 0xFFFFFFFF, but a piece that is no number throws, so callers have to
    // handle both. The value 0xFFFFFFFF is also the number for 255.255.255.255.
    EXPECT_EQ(ParseIPv4(""), 0xFFFFFFFFu);
    EXPECT_EQ(ParseIPv4("10.0.1"), 0xFFFFFFFFu);
    EXPECT_THROW(ParseIPv4("10.a.0.1"), EConvertError);
    EXPECT_THROW(ParseIPv4("10.0.0.1.5"), EConvertError); // the rest after the third dot is one piece

    EXPECT_EQ(IPv4ToBytes("192.168.0.1"), Bytes({192, 168, 0, 1}));
    // Here too few pieces give an empty string, while an empty piece between two dots counts as a
    // failed number and throws.
    EXPECT_EQ(IPv4ToBytes("192.168.1"), "");
    EXPECT_THROW(IPv4ToBytes("192.168..1"), EConvertError);
}

TEST(OVN_Utils, IPv4AndPortValidation) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Blanks and tabs around the address are tolerated, but not inside it. Signs are refused even
    // where the number would be in range, as in "-0".
    const Case addresses[] = {
        {"10.0.0.1", true}, {" 10.0.0.1\t", true}, {"255.255.255.255", true}, {"1.2.3.256", false},
        {"1..3.4", false},  {"1.2.3", false},      {"1.2.3.4.", false},       {"1.2.3.4.5", false},
        {"a.b.c.d", false}, {"+1.2.3.4", false},   {"1.2.3. 4", false},       {"", false},
        {".1.2.3", false},  {"1.2.3.-0", false},
    };
    for (const Case& c : addresses)
        EXPECT_EQ(IsValidIPv4(c.text), c.valid) << c.text;

    // Leading zeros are decimal: never the octal reading of a resolver.
    const std::pair<const char*, const char*> canonical[] = {{"192.168.001.020", "192.168.1.20"},
                                                             {" 010.000.000.001\t", "10.0.0.1"},
                                                             {"1.2.3.256", "1.2.3.256"},
                                                             {"host", "host"}};
    // Text that is no valid address comes back unchanged, so the result still needs validation
    // before use. Read as octal, "020" would be 16 instead of 20.
    for (const auto& [text, plain] : canonical)
        EXPECT_EQ(CanonicalIPv4(text), plain) << text;

    const Case withPort[] = {
        {"10.0.0.1:80", true}, {"10.0.0.1:65535", true}, {"10.0.0.1:65536", false},
        {"10.0.0.1", false},   {"10.0.0.1:", false},     {"10.0.0.1:80:1", false},
    };
    for (const Case& c : withPort)
        EXPECT_EQ(IsValidIPv4Port(c.text), c.valid) << c.text;

    // The last case is too large for a 64-bit integer and must yield false rather than wrap into
    // the range or throw.
    const Case bytes[] = {{"0", true},
                          {"255", true},
                          {"007", true},
                          {"256", false},
                          {"-1", false},
                          {"", false},
                          {"99999999999999999999999", false}};
    for (const Case& c : bytes)
        EXPECT_EQ(IsValidByteStr(c.text), c.valid) << c.text;
    EXPECT_TRUE(IsValidPortStr("0"));
    EXPECT_FALSE(IsValidPortStr("6553x"));
}

TEST(OVN_Utils, SplitToListAppendsEveryPiece) {
    // The existing entry shows that the list is extended and not cleared. A separator at the end
    // adds no empty piece, whereas two in a row do.
    std::vector<std::string> list{"kept"};
    EXPECT_TRUE(SplitToList("a;;b;", ";", list));
    EXPECT_EQ(list, (std::vector<std::string>{"kept", "a", "", "b"}));

    // The separator is matched as a whole string, so "; ; " yields an empty piece between two
    // two-character separators. An empty separator returns the text as one piece.
    EXPECT_TRUE(SplitToList("1; 2; ; 4", "; ").size() == 4);
    EXPECT_EQ(SplitToList("x, y", ", "), (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(SplitToList("", ";").empty());
    EXPECT_EQ(SplitToList(";", ";"), (std::vector<std::string>{""}));
    EXPECT_EQ(SplitToList("abc", ""), (std::vector<std::string>{"abc"}));
}

TEST(OVN_Utils, WrapTextBreaksAtBlanks) {
    struct Case {
        const char* text;
        int width;
        std::vector<std::string> lines;
    };
    // A text that fits the width stays whole. Otherwise the blank itself must lie within the
    // width: "aaa bbb ccc" breaks after "aaa" at width 7, because the second blank is the eighth
    // character, and after "bbb" at width 8. If no blank lies within the width, the line runs on
    // to the next one, so long words are not cut.
    const Case cases[] = {
        {"abcdefgh", 5, {"abcdefgh"}},
        {"ab cd", 5, {"ab cd"}},
        {"aaa bbb ccc", 7, {"aaa", "bbb ccc"}},
        {"aaa bbb ccc", 8, {"aaa bbb", "ccc"}},
        {"abcdefgh ij", 5, {"abcdefgh", "ij"}},
        {"a bcdefgh", 5, {"a", "bcdefgh"}},
        {" abcdefgh", 3, {" abcdefgh"}}, // a blank in front is no break
        {" abcdefgh ij", 2, {" abcdefgh", "ij"}},
        {"", 5, {}},
        {"ab cd", 0, {"ab", "cd"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines;
        WrapTextToList(c.text, c.width, lines);
        EXPECT_EQ(lines, c.lines) << c.text << " / " << c.width;
    }
}

TEST(OVN_Utils, CharacterReplacements) {
    // Carriage return and line feed are replaced one by one, so "\r\n" becomes two blanks and the
    // text keeps its length.
    EXPECT_EQ(ReplaceLineBreaks("a\r\nb\nc", ' '), "a  b c");
    EXPECT_EQ(RemoveChar("1.234.567", '.'), "1234567");
}

TEST(OVN_Utils, NormalizeDecimalSeparator) {
    struct Case {
        const char* text;
        char wanted;
        const char* result;
    };
    // A separator in first position is left alone, so ".5" and ",5" stay as they are. All later
    // occurrences are replaced, grouping marks included: "1.234.5" becomes "1,234,5".
    const Case cases[] = {
        {".5", ',', ".5"},       {"1.5", ',', "1,5"},   {"1,5", '.', "1.5"},         {"1,5", ',', "1,5"},
        {"15", ',', "15"},       {"-1.5", ',', "-1,5"}, {"1.234.5", ',', "1,234,5"}, {",5", '.', ",5"},
        {"1,5.2", ',', "1,5,2"}, // the first found separator decides
    };
    for (const Case& c : cases)
        EXPECT_EQ(NormalizeDecimalSeparator(c.text, c.wanted), c.result) << c.text;
}

TEST(OVN_Utils, CountDecimals) {
    struct Case {
        const char* text;
        int decimals;
    };
    const Case cases[] = {{"1,25", 2}, {"3.5", 1}, {"12", 0}, {"1.2,345", 3}, {"7.", 0}, {"", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(CountDecimals(c.text), c.decimals) << c.text;
}

TEST(OVN_Utils, FloatToNumberTextGroupsWithTwoDecimals) {
    const TFormatSettings& fs = DefaultFormatSettings();
    const std::string t(1, fs.ThousandSeparator);
    const std::string d(1, fs.DecimalSeparator);
    EXPECT_EQ(FloatToNumberText(1234567.891), "1" + t + "234" + t + "567" + d + "89");
    EXPECT_EQ(FloatToNumberText(-0.5), "-0" + d + "50");
    // The value is rounded to nine significant digits before the two decimals are written, so
    // 12345678.999 becomes 12345679 and the decimals are zeros.
    EXPECT_EQ(FloatToNumberText(12345678.999), "12" + t + "345" + t + "679" + d + "00"); // 9 digits
}

TEST(OVN_Utils, PtrToStrIsTheAddressInDecimal) {
    int x = 0;
    EXPECT_EQ(PtrToStr(&x), std::to_string(reinterpret_cast<std::uintptr_t>(&x)));
    EXPECT_EQ(PtrToStr(nullptr), "0");
}

TEST(OVN_Utils, ClockRoutines) {
    const TDateTime now = CurrentDateTime();
    TSystemTime st;
    GetLocalSystemTime(st);
    EXPECT_GE(st.Year, 2024);
    const TDateTime whole = NowWholeSeconds();
    TSystemTime ws;
    DecodeDateTime(whole, ws);
    EXPECT_EQ(ws.Millisecond, 0);
    // Date values count in days, so 1.0 / 24 is one hour.
    EXPECT_LT(std::fabs(whole - now), 1.0 / 24); // same hour, give or take

    const TDateTime dt = Encode(2024, 3, 5, 14, 7, 9, 123);
    EXPECT_DOUBLE_EQ(TimeAtMinute(30, dt), Encode(2024, 3, 5, 14, 30));
    EXPECT_DOUBLE_EQ(TimeAtSecond(15, dt), Encode(2024, 3, 5, 14, 7, 15));
    // Minutes above 59 are limited to 59 and do not carry into the next hour. Seconds and
    // milliseconds are set to 0.
    EXPECT_DOUBLE_EQ(TimeAtMinute(75, dt), Encode(2024, 3, 5, 14, 59));
}

TEST(OVN_Utils, ArchiveStamps) {
    EXPECT_EQ(DateTimeToArchiveStamp(Encode(2024, 1, 31, 14, 5, 0)), "20240131_140500");
    // The year is padded to four digits, which keeps the stamp at fifteen characters with the
    // underscore in ninth place.
    EXPECT_EQ(DateTimeToArchiveStamp(Encode(987, 6, 5, 4, 3, 2)), "09870605_040302");
    EXPECT_DOUBLE_EQ(ArchiveStampToDateTime("20240229_235959"), Encode(2024, 2, 29, 23, 59, 59));

    // The list covers both wrong shape and impossible values, such as 30 February or minute 60.
    // Several entries have the right length and fail only on the position of the underscore or on
    // a letter.
    const char* bad[] = {"20240230_000000",  "20240131_14050",  "2024013_1405000",
                         "20240131-140500",  "2024AB31_140500", "20240131_146000",
                         "20240131_1405000", "_20240131140500", ""};
    for (const char* text : bad) {
        // The exception is caught by hand because its message is compared as well. The wording has
        // to match exactly, including the rejected text at its end.
        try {
            ArchiveStampToDateTime(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid archiv data time string: ") + text);
        }
    }
}

TEST(OVN_Utils, BuildInternalFrameEscapesAndChecksums) {
    struct Case {
        std::string payload;
        std::string frame;
    };
    // A frame is the escape count, length, payload, checksum and 0xBF. The length counts itself
    // and the checksum but no escapes, and length, payload and checksum add up to 0 modulo 256. In
    // the first case 07 + 70 + 21 + 03 is 9B, so the checksum is 65. The payload 3F gives 42 and a
    // checksum of BE, which must be escaped and raises the count to 1.
    const Case cases[] = {
        {Bytes({0x70, 0x21, 0x00, 0x00, 0x03}),
         Bytes({0x00, 0x07, 0x70, 0x21, 0x00, 0x00, 0x03, 0x65, 0xBF})},
        {Bytes({0x70, 0xBE}), Bytes({0x01, 0x04, 0x70, 0xBC, 0xC2, 0xCE, 0xBF})},
        {Bytes({0xBC, 0xBD, 0xBE, 0xBF}),
         Bytes({0x04, 0x06, 0xBC, 0xC0, 0xBC, 0xC1, 0xBC, 0xC2, 0xBC, 0xC3, 0x04, 0xBF})},
        {Bytes({0x3F}), Bytes({0x01, 0x03, 0x3F, 0xBC, 0xC2, 0xBF})}, // the checksum itself escaped
        {"", Bytes({0x00, 0x02, 0xFE, 0xBF})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BufferToHex(BuildInternalFrame(c.payload)), BufferToHex(c.frame));
}

TEST(OVN_Utils, BuildInternalFrameReadsBackForEveryByteValue) {
    for (int b = 0; b < 256; ++b) {
        // The fixed 0xBC guarantees one escape in every round, and b on both sides of it tests
        // escapes that stand next to each other.
        const std::string payload = Bytes({0x70, 0x30, b, 0xBC, b});
        unsigned escapes = 0;
        const std::string frame = BuildInternalFrame(payload);
        const std::string s = Unescape(frame, escapes);
        // Stops the test on a malformed frame, since the lines below index into the decoded string
        // and need its full length.
        ASSERT_NE(s, "?") << b;
        EXPECT_EQ(escapes, static_cast<std::uint8_t>(frame[0])) << b;
        EXPECT_EQ(static_cast<std::uint8_t>(s[0]), payload.size() + 2) << b;
        EXPECT_EQ(s.substr(1, payload.size()), payload) << b;
        unsigned sum = 0;
        for (char c : s)
            sum += static_cast<std::uint8_t>(c);
        EXPECT_EQ(sum % 256, 0u) << b;
    }
}

TEST(OVN_Utils, StatusFrames) {
    unsigned escapes = 0;
    // The top byte 0xAA is dropped: only the low 24 bits follow the code 7021, high byte first.
    // The substring skips the length byte in front.
    const std::string sel = Unescape(BuildChannelSelectionFrame(0xAA123456u), escapes);
    EXPECT_EQ(BufferToHex(sel.substr(1, 5)), "7021123456");

    const std::string lost = Unescape(BuildUsbFramesLostFrame(), escapes);
    EXPECT_EQ(lost.substr(1, 2), Bytes({0x7F, 0x21}));
    // The 4 bytes taken off are the length, the two code bytes and the checksum, which leaves just
    // the message text.
    EXPECT_EQ(lost.substr(3, lost.size() - 4), "Read error on USB. USB frames lost");
}

TEST(OVN_Utils, ReportToTextByCode) {
    struct Case {
        std::string frame;
        const char* text;
    };
    // The code selects the form of the payload: 7015 and 7016 as an unsigned number with the high
    // byte first, 7020 and 7F22 as hex digits, 7100 and 7F51 as text after "; ", and 7001 as text
    // without a separator. If bytes are missing, a number is formed from those present, so a
    // single 01 reads as 1. A frame without a code shows 0000.
    const Case cases[] = {
        {RecordFrame(0x7001, 4, "V1.2"), "7001V1.2"},
        {RecordFrame(0x7016, 4, Bytes({0x00, 0x00, 0x01, 0x00})), "7016; 256"},
        {RecordFrame(0x7015, 4, Bytes({0xFF, 0xFF, 0xFF, 0xFF})), "7015; 4294967295"},
        {RecordFrame(0x7020, 2, Bytes({0x12, 0xAB})), "7020; 12AB"},
        {RecordFrame(0x7100, 5, "hello"), "7100; hello"},
        {RecordFrame(0x7F51, 2, "ok"), "7F51; ok"},
        {RecordFrame(0x7F22, 2, Bytes({0x01, 0xFE})), "7F22; 01FE"},
        // Cut short: only the bytes that are there are read.
        {RecordFrame(0x7016, 4, Bytes({0x01})), "7016; 1"},
        {RecordFrame(0x7020, 2, ""), "7020; 0000"},
        {Bytes({0xFB, 0xFB}), "0000; "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReportToText(c.frame), c.text) << BufferToHex(c.frame);
}

TEST(OVN_Utils, DataReportToTextShowsOnlyValuesPresent) {
    const char sep = DefaultFormatSettings().DecimalSeparator;
    std::string values(16, '\0');
    const double a = 1.5;
    const double b = -2.0;
    // The doubles are copied in host byte order, the form in which the helper is expected to read
    // them back.
    std::memcpy(values.data(), &a, 8);
    std::memcpy(values.data() + 8, &b, 8);
    EXPECT_EQ(DataReportToText(RecordFrame(0x7900, 2, values)), std::string("7900; 1") + sep + "5; -2");
    // The count says 5, the frame holds one whole value and a piece of another.
    EXPECT_EQ(DataReportToText(RecordFrame(0x7900, 5, values.substr(0, 12))),
              std::string("7900; 1") + sep + "5");
    // A count of 0 suppresses the values even though 16 bytes are present, so the output is
    // limited by both the count and the whole values available.
    EXPECT_EQ(DataReportToText(RecordFrame(0x7900, 0, values)), "7900");
    EXPECT_EQ(DataReportToText(Bytes({0xFB})), "0000");
}
