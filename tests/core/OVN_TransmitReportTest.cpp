/*
 * Exercises a record type for binary "PHM2" reports: loading, checksum, accessors, payload
 * extraction, conversion to frames and log texts. Wire lays a report out byte by byte with a valid
 * checksum, Load turns it into a record, and the tests compare what the record returns with
 * literal results. TextValue, Bits and Bytes prepare values and expected strings for that
 * comparison. Other tests feed raw strings to the functions that search a stream for the magic, or
 * fill a record through its text setters. The tests keep their records in local variables, so they
 * can run in any order.
 */
#include "core/OVN_TransmitReport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Appends the low byte first, whatever the byte order of the host. The count must not exceed 8,
// because shifting a 64-bit value by 64 or more is undefined.
void PutLE(std::string& s, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A report as the module sends it; the checksum byte makes the byte sum 0 modulo 256.
std::string Wire(std::uint8_t type, std::uint16_t code, std::uint32_t counter, std::uint32_t info,
                 const std::vector<std::uint64_t>& values) {
    // Header offsets that the tests rely on: magic at 0, type at 4, value count at 5, code at 6,
    // counter at 8, info at 12 and the checksum at 15. Values start at 16 and take 8 bytes apiece.
    std::string s = "PHM2";
    s.push_back(static_cast<char>(type));
    s.push_back(static_cast<char>(values.size()));
    PutLE(s, code, 2);
    PutLE(s, counter, 4);
    // The mask leaves byte 15, the top byte of the info word, at 0. The sum below therefore covers
    // the report without a checksum, and the negated sum can be stored there afterwards.
    PutLE(s, info & 0x00FFFFFF, 4);
    for (std::uint64_t v : values) PutLE(s, v, 8);
    std::uint8_t sum = 0;
    for (char c : s) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    // With a sum of 0x9B the byte becomes 0x65. With a sum of 0 the result is 0x100, which the
    // cast cuts back to 0.
    s[15] = static_cast<char>(static_cast<std::uint8_t>(0x100 - sum));
    return s;
}

// A refused load is recorded as a failure but does not stop the test, so the caller goes on with
// whatever the record then holds.
TTransmitReport Load(const std::string& wire) {
    TTransmitReport r;
    EXPECT_TRUE(r.LoadFromString(wire, false));
    return r;
}

// Little-endian value whose first bytes are a length-prefixed text.
std::uint64_t TextValue(const std::string& text) {
    // The length goes into the lowest byte and the characters follow from byte 1, so "abc" gives
    // 0x63626103. Only seven characters fit, since an eighth would need a shift by 64, but the
    // length byte still carries the full size of a longer text.
    std::uint64_t v = text.size();
    for (std::size_t i = 0; i < text.size() && i < 7; ++i)
        v |= std::uint64_t{static_cast<std::uint8_t>(text[i])} << (8 * (i + 1));
    return v;
}

std::uint64_t Bits(double d) {
    std::uint64_t v = 0;
    std::memcpy(&v, &d, sizeof v);
    return v;
}

// Building the string byte by byte keeps zero bytes, at which a conversion from a plain C literal
// would stop.
std::string Bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

} // namespace

TEST(TTransmitReport, LoadFromStringChecksLengthsMagicAndCount) {
    // Two values make 16 + 2 * 8 = 32 bytes. The cuts at 15, 16 and 31 bytes below lie on or one
    // short of the header and full report lengths, while surplus bytes after the report are
    // accepted.
    const std::string twoValues = Wire(0x09, 100, 0, 0, {1, 2});
    struct Case {
        const char* name;
        std::string data;
        bool headerOnly;
        bool loaded;
    };
    const Case cases[] = {
        {"15 bytes", twoValues.substr(0, 15), true, false},
        {"header only", twoValues.substr(0, 16), true, true},
        {"header without values", twoValues.substr(0, 16), false, false},
        {"one value short", twoValues.substr(0, 31), false, false},
        {"whole", twoValues, false, true},
        {"longer data", twoValues + "PHM2", false, true},
        {"wrong magic", "PHM3" + twoValues.substr(4), true, false},
    };
    for (const auto& c : cases) {
        TTransmitReport r;
        EXPECT_EQ(r.LoadFromString(c.data, c.headerOnly), c.loaded) << c.name;
    }

    TTransmitReport r = Load(twoValues);
    EXPECT_EQ(r.ToRawString(), twoValues);
    EXPECT_EQ(r.GetSize(), 32);
    EXPECT_EQ(r.GetDataSize(), 16);
    // Too short data leaves the record as it was.
    EXPECT_FALSE(r.LoadFromString(std::string(15, 'x'), true));
    EXPECT_EQ(r.ToRawString(), twoValues);
    // A refused header is still there to be logged.
    EXPECT_FALSE(r.LoadFromString("PHX2" + twoValues.substr(4), true));
    EXPECT_EQ(r.GetMagic(), "PHX2");
    EXPECT_FALSE(r.HasMagic());
}

TEST(TTransmitReport, HeaderAnnouncingTooManyValuesIsNeverReadBeyondTheRecord) {
    const std::string valid = Wire(0x70, 0x7001, 0, 0, std::vector<std::uint64_t>(24, TextValue("abcdefg")));
    std::string wire = valid;
    // Only the count byte changes: it now says 255 while the checksum still belongs to 24. The
    // added 8 * 231 bytes make the data long enough for the announced count, so the refusal cannot
    // come from a lack of data.
    wire[5] = static_cast<char>(0xFF);
    wire += std::string(8 * (255 - 24), 'x');
    TTransmitReport r = Load(valid);
    EXPECT_FALSE(r.LoadFromString(wire, false));
    EXPECT_FALSE(r.LoadFromString(wire, true));
    EXPECT_TRUE(r.HasMagic());
    EXPECT_EQ(r.ValueCount, 255);
    // GetSize follows the announced count, whereas ToRawString below is limited by what the record
    // can hold. Code that copies a record must not take GetSize as the number of bytes present.
    EXPECT_EQ(r.GetSize(), 16 + 8 * 255);
    // Everything that reads values stops at the 24 the record holds.
    EXPECT_EQ(r.ToRawString().size(), static_cast<std::size_t>(TransmitReportMaxSize));
    EXPECT_EQ(r.GetPayload(), "abcdefg");
    EXPECT_EQ(r.ToReportFrame(1), Bytes({0x70, 0x01}) + "abcdefg");
    EXPECT_EQ(r.FindMagicInValues(), 0);
    EXPECT_NE(r.ToText(1).find(" ValueCount: 255 "), std::string::npos);
    EXPECT_NE(r.CheckSumError(), "");
}

TEST(TTransmitReport, ChecksumIsTheByteSumOfTheWholeReport) {
    const std::string wire = Wire(0x70, 0x7001, 0x01020304, 0x00112345, {TextValue("V1.2"), 0xFFFFFFFFFFFFFFFFULL});
    TTransmitReport r = Load(wire);
    EXPECT_EQ(r.CheckSumError(), "");

    std::string broken = wire;
    // Byte 20 is the "2" of "V1.2", as the first value starts at 16 with its length byte. Raising
    // it by one lifts the total from 0 to 1, hence the expected sum "01".
    broken[20] = static_cast<char>(broken[20] + 1);
    // Load expects success here too: a wrong checksum does not make LoadFromString refuse the
    // data, so a caller has to ask CheckSumError separately.
    r = Load(broken);
    const std::string expectedSum = "01";
    char checksum[3];
    std::snprintf(checksum, sizeof checksum, "%02X", static_cast<unsigned>(static_cast<std::uint8_t>(wire[15])));
    EXPECT_EQ(r.CheckSumError(), std::string("CheckSum: ") + checksum + " Sum: " + expectedSum);

    // A record that was never loaded has no raw bytes and reports no checksum error, so an empty
    // error text alone does not prove that a report is present.
    TTransmitReport cleared;
    EXPECT_EQ(cleared.CheckSumError(), "");
    EXPECT_EQ(cleared.ToRawString(), "");
}

TEST(TTransmitReport, FindingTheMagicInAStream) {
    const std::string report = Wire(0x72, 0, 0, 0, {});
    struct Case {
        std::string data;
        std::int32_t next;
        bool atOffset8;
    };
    // Positions count from 1, and 0 means nothing was found. The magic at the very start is not
    // counted, so "PHM2PHM2" gives 5 and two 16-byte reports in a row give 17. The check at offset
    // 8 also wants enough data behind it: 16 bytes pass and 15 do not, though the magic is
    // complete in both.
    const Case cases[] = {
        {"PHM", 0, false},
        {"PHM2", 0, false},
        {"PHM2PHM2", 5, false},
        {"PHM2xxxxPHM2xxxx", 9, true},
        {"PHM2xxxxPHM2xxx", 9, false},
        {report, 0, false},
        {report + report, 17, false},
        {"xxPHM2xxxx", 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindNextTransmitMagic(c.data), c.next) << c.data;
        EXPECT_EQ(HasMagicAtOffset8(c.data), c.atOffset8) << c.data;
    }

    std::uint64_t magic = 0;
    // Copies the eight bytes in host order while Wire writes low byte first, so the magic shows up
    // in the report as intended on a little-endian host. The result 3 below is again a position
    // counted from 1.
    std::memcpy(&magic, "PHM2\x70\x00\x00\x00", 8);
    EXPECT_EQ(Load(Wire(0x09, 0, 0, 0, {1, 2, magic, 4})).FindMagicInValues(), 3);
    EXPECT_EQ(Load(Wire(0x09, 0, 0, 0, {1, 2})).FindMagicInValues(), 0);
}

TEST(TTransmitReport, PayloadByType) {
    struct Case {
        const char* name;
        std::string wire;
        std::string payload;
    };
    // Text payloads begin with a length byte and may run on into the next value: length 9 takes
    // seven bytes from the first value and two from the second. With one value present the same
    // length yields seven bytes. Types 0x76 and 0x7D have no length byte and give all eight bytes,
    // while 0x09 and 0x77 give no payload even if their value looks like text.
    const Case cases[] = {
        {"no values", Wire(0x70, 0x7001, 0, 0, {}), ""},
        {"text cut to the value", Wire(0x70, 0x7001, 0, 0, {0x0706050403020109ULL}), Bytes({1, 2, 3, 4, 5, 6, 7})},
        {"short text", Wire(0x70, 0x7001, 0, 0, {TextValue("abc")}), "abc"},
        {"text over two values", Wire(0x71, 0, 0, 0, {0x0706050403020109ULL, 0x0A09}), Bytes({1, 2, 3, 4, 5, 6, 7, 9, 10})},
        {"empty text", Wire(0x78, 0x0162, 0, 0, {0xFFFF00}), ""},
        {"tools blob", Wire(0x76, 0, 0, 0, {0x0807060504030201ULL}), Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
        {"heartbeat", Wire(0x7D, 0, 0, 0, {0x0807060504030201ULL}), Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
        {"measurement", Wire(0x09, 0, 0, 0, {TextValue("abc")}), ""},
        {"interval counter", Wire(0x77, 0, 0, 0, {TextValue("abc")}), ""},
    };
    for (const auto& c : cases) {
        const TTransmitReport r = Load(c.wire);
        EXPECT_EQ(r.GetPayload(), c.payload) << c.name;
        const TArrayOfByte bytes = r.GetPayloadBytes();
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.payload) << c.name;
    }
    EXPECT_EQ(Load(Wire(0x70, 0, 0, 0, {})).GetSize(), 16);
}

TEST(TTransmitReport, ToReportFrameRules) {
    // Counter layout: scrambler in InfoWord bits 18-19; flags layout: CounterWord bits 0-1, flag bits 2-3.
    const std::uint32_t infoScrambler3 = 3u << 18;
    // 0x06 is binary 0110: the low two bits hold scrambler 2 and the next two hold 1. In the flags
    // layout this nibble becomes the upper half of the second frame byte, 0x60. In the counter
    // layout scrambler 3 from the info word gives 0x30 instead. Layout 255 is treated like the
    // flags layout.
    const std::uint32_t flagsScr2Bits1 = 0x06;
    std::uint64_t v1 = 0x1122334455667788ULL;
    const std::string v1Bytes = Bytes({0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11});
    struct Case {
        const char* name;
        std::string wire;
        std::int32_t layout;
        std::string frame;
    };
    // Multi-byte order differs by frame: measurement values keep their wire order, while the time
    // stamp counter is sent high byte first, so 0x01020304 becomes 1, 2, 3, 4. A time stamp that
    // carries a value gets four more bytes, zero here. The 7100 frame prints just the low 32 bits
    // of a value, the heartbeat prints both halves with the low one first, and the debug frame is
    // hex text of the report from the type byte on.
    const Case cases[] = {
        {"measurement, counter layout", Wire(0x19, 5, flagsScr2Bits1, infoScrambler3, {v1}), 0,
         Bytes({0x19, 0x30}) + v1Bytes},
        {"measurement, flags layout", Wire(0x19, 5, flagsScr2Bits1, infoScrambler3, {v1}), 1,
         Bytes({0x19, 0x60}) + v1Bytes},
        {"measurement, unknown layout", Wire(0x19, 5, flagsScr2Bits1, infoScrambler3, {v1}), 255,
         Bytes({0x19, 0x60}) + v1Bytes},
        {"interval counter", Wire(0x77, 0, 0, 0, {v1}), 1, Bytes({0x79, 0x00}) + v1Bytes},
        {"time stamp", Wire(0x72, 1200, 1, 0, {}), 1, Bytes({0x70, 0x16, 0, 0, 0, 1})},
        {"time stamp with a value", Wire(0x72, 1200, 0x01020304, 0, {v1}), 1,
         Bytes({0x70, 0x16, 1, 2, 3, 4, 0, 0, 0, 0})},
        {"message", Wire(0x70, 0x7F51, 0, 0, {TextValue("resync")}), 1, Bytes({0x7F, 0x51}) + "resync"},
        {"blob 0", Wire(0x78, 0x0062, 0, 0, {TextValue("b0")}), 1, Bytes({0x79, 0x01}) + "b0"},
        {"blob 4", Wire(0x78, 0x0462, 0, 0, {TextValue("b4")}), 1, Bytes({0x79, 0x02}) + "b4"},
        {"hardware feature", Wire(0x78, 0x0569, 0, 0, {TextValue(std::string("\x0B\x00\x00\x00", 4))}), 1,
         Bytes({0x70, 0x19, 0x0B, 0, 0, 0})},
        {"header change, flags layout", Wire(0x73, 0x23, flagsScr2Bits1, 0, {}), 1, Bytes({0x70, 0x20, 0x23, 0x60})},
        {"header change, counter layout", Wire(0x73, 0x23, flagsScr2Bits1, infoScrambler3, {}), 0,
         Bytes({0x70, 0x20, 0x23, 0x30})},
        {"7100", Wire(0x74, 0, 0, 0, {0xFFFFFFFF0000000AULL, 0x12345678}), 1,
         Bytes({0x71, 0x00}) + " 0000000A 12345678"},
        {"buffer cleared", Wire(0x73, 0xFF, 0, 0, {}), 1, Bytes({0x70, 0x22})},
        {"too many users", Wire(0x73, 0xFE, 0, 0, {}), 1, Bytes({0x7F, 0xFA}) + "Too many users"},
        {"7EFE", Wire(0x73, 0xFD, 0, 0, {}), 1, Bytes({0x7E, 0xFE})},
        {"transmit buffer overflow", Wire(0x73, 0xFC, 0, 0, {}), 1,
         Bytes({0x7F, 0xF2}) + "Transmit Buffer Overflow"},
        {"heartbeat", Wire(0x7D, 0, 0, 0, {0x0000000200000001ULL, 0xAABBCCDD00000010ULL}), 1,
         Bytes({0x7E, 0xFF}) + ";00000001;00000002;00000010;AABBCCDD"},
        {"debug", Wire(0x7E, 0x0102, 0, 0x00000000, {0x01}), 1,
         Bytes({0x7F, 0x20}) + "7E" + "01" + "0201" + "00000000" + "000000" + "??" + "0100000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TTransmitReport r = Load(c.wire);
        if (std::string(c.name) == "debug") {
            // The checksum byte is whatever makes the sum 0; take it from the wire.
            std::string expected = c.frame;
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(static_cast<std::uint8_t>(c.wire[15])));
            expected.replace(expected.find("??"), 2, hex);
            EXPECT_EQ(r.ToReportFrame(c.layout), expected);
        } else {
            EXPECT_EQ(r.ToReportFrame(c.layout), c.frame);
        }
    }
}

TEST(TTransmitReport, BufferPointersWrapInTheirRing) {
    struct Case {
        std::uint32_t pointer;
        int values;
        std::int32_t ptr17;
        std::int32_t next17;
        std::int32_t ptr19;
        std::int32_t next19;
    };
    // Pointers count 4-byte units. A report with 24 values has 208 bytes, or 0x34 units, so
    // 0x1FFF0 moves on to 0x20024. The 17-bit ring wraps that at 0x20000 to 0x24, while the 19-bit
    // ring wraps only at 0x80000, as the second case shows.
    const Case cases[] = {
        {0x1FFF0, 24, 0x1FFF0, 0x24, 0x1FFF0, 0x20024},
        {0x7FFF0, 24, 0x1FFF0, 0x24, 0x7FFF0, 0x24},
        {0x00100, 0, 0x100, 0x104, 0x100, 0x104},
        {0x60010, 2, 0x10, 0x18, 0x60010, 0x60018},
    };
    for (const auto& c : cases) {
        const TTransmitReport r = Load(Wire(0x09, 0, 0, c.pointer, std::vector<std::uint64_t>(c.values, 0)));
        EXPECT_EQ(r.GetBufferPtr17(), c.ptr17);
        EXPECT_EQ(r.GetNextBufferPtr17(), c.next17);
        EXPECT_EQ(r.GetBufferPtr(), c.ptr19);
        EXPECT_EQ(r.GetNextBufferPtr(), c.next19);
    }
    const TTransmitReport r = Load(Wire(0x09, 0, 0, 0x00F00000, {}));
    // The user number sits in bits 20 to 23 and the getter adds one, so a raw 15 reads as 16. The
    // header text in LogTexts shows the raw nibble instead: 1 is printed as 0x1.
    EXPECT_EQ(r.GetUserID(), 16);
    EXPECT_EQ(r.GetCheckSum(), static_cast<std::uint8_t>(r.ToRawString()[15]));
}

TEST(TTransmitReport, MeasurementHeaderAndInterval) {
    struct Case {
        std::uint8_t type;
        std::uint32_t counter;
        std::uint32_t info;
        std::int32_t layout;
        std::uint16_t header;
        std::int32_t intervalMs;
    };
    // The type forms the high byte of the header and the layout decides the upper nibble of the
    // low byte: counter 0x0E gives 0x09E0, scrambler 1 gives 0x0910. Types that are no measurement
    // answer 0xFFFF and -1, which differs from interval 0 for type 0x6E.
    const Case cases[] = {
        {0x09, 0x0E, 0, 1, 0x09E0, 1000},
        {0x09, 0x0E, 1u << 18, 0, 0x0910, 1000},
        {0x2D, 0x00, 0, 1, 0x2D00, 20000},
        {0x6E, 0x00, 0, 1, 0x6E00, 0},
        {0x00, 0x00, 0, 1, 0x0000, 1},
        {0x70, 0x00, 0, 1, 0xFFFF, -1},
        {0x72, 0x00, 0, 1, 0xFFFF, -1},
    };
    for (const auto& c : cases) {
        const TTransmitReport r = Load(Wire(c.type, 0, c.counter, c.info, {}));
        EXPECT_EQ(r.GetMeasurementHeader(c.layout), c.header) << int{c.type};
        EXPECT_EQ(r.GetIntervalMs(), c.intervalMs) << int{c.type};
    }
}

TEST(TTransmitReport, CodeAccessorsDependOnType) {
    // The same code word is read differently by type. In a 0x70 report it is a message number, in
    // a 0x78 report the low byte is a letter and the high byte an index, so 0x0362 is 'b' with
    // index 3. Accessors that do not fit the type return 0 or -1.
    const TTransmitReport message = Load(Wire(0x70, 0x7030, 0, 0, {}));
    EXPECT_EQ(message.GetMessageCode(), 0x7030);
    EXPECT_EQ(message.GetNVSLow(), -1);
    const TTransmitReport blob = Load(Wire(0x78, 0x0362, 0, 0, {}));
    EXPECT_EQ(blob.GetMessageCode(), 0);
    EXPECT_EQ(blob.GetNVSLow(), 'b');
    EXPECT_EQ(blob.GetNVSHigh(), 3);
    EXPECT_EQ(blob.GetNVSBlobIndex(), 3);
    const TTransmitReport integer = Load(Wire(0x78, 0x0569, 0, 0, {}));
    EXPECT_EQ(integer.GetNVSBlobIndex(), -1);
    EXPECT_TRUE(integer.IsNVSHardFeature());
    EXPECT_FALSE(Load(Wire(0x78, 0x0469, 0, 0, {})).IsNVSHardFeature());
    // 0xEF and 0xF0 mark the border: the codes from 0xFC to 0xFF, turned into other frames in
    // ToReportFrameRules, lie above it.
    EXPECT_TRUE(Load(Wire(0x73, 0xEF, 0, 0, {})).Is7020());
    EXPECT_FALSE(Load(Wire(0x73, 0xF0, 0, 0, {})).Is7020());
    EXPECT_TRUE(Load(Wire(0x76, 0, 0, 0, {})).IsToolsData());
    EXPECT_TRUE(Load(Wire(0x6F, 0, 0, 0, {})).IsPHMMeasurement());
    EXPECT_TRUE(TTransmitReport{}.IsInvalid());
}

TEST(TTransmitReport, TextReportsCarryTheirTextInTheValues) {
    struct Case {
        std::string text;
        int valueCount;
        std::string payload;
    };
    // The length byte takes one place, so seven characters fill one value and eight need a second.
    // The 24 values hold 24 * 8 - 1 = 191 characters, and longer text is cut there. Empty text
    // still uses one value for its length byte.
    const Case cases[] = {
        {"", 1, ""},
        {"1234567", 1, "1234567"},
        {"12345678", 2, "12345678"},
        {std::string(191, 'u'), 24, std::string(191, 'u')},
        {std::string(300, 'u'), 24, std::string(191, 'u')},
    };
    for (const auto& c : cases) {
        TTransmitReport r;
        r.SetConnectedUsers(c.text);
        EXPECT_EQ(r.ValueCount, c.valueCount) << c.text.size();
        EXPECT_EQ(r.GetMessageCode(), 0x7030);
        EXPECT_EQ(r.GetPayload(), c.payload);
        EXPECT_EQ(r.CounterWord, 0u);
        EXPECT_EQ(r.InfoWord, 0u);
        // The record written into a ring reads back the same.
        TTransmitReport back;
        ASSERT_TRUE(back.LoadFromString(r.ToRawString(), false));
        EXPECT_EQ(back.GetPayload(), c.payload);
        EXPECT_EQ(back.ToReportFrame(1), Bytes({0x70, 0x30}) + c.payload);
    }
    TTransmitReport lost;
    // The setter puts the code in front of the given text, so the payload is longer than the
    // argument.
    lost.SetDataLost("USB");
    EXPECT_EQ(lost.GetMessageCode(), 0x7F21);
    EXPECT_EQ(lost.GetPayload(), "7F21: USB");
}

TEST(TTransmitReport, TimestampFrame) {
    EXPECT_EQ(BuildTimestampFrame(0x01020304), Bytes({0x70, 0x16, 1, 2, 3, 4}));
    EXPECT_EQ(BuildTimestampFrameBytes(0xFFFFFFFF), (TArrayOfByte{0x70, 0x16, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(TTransmitReport, LogTexts) {
    // Scrambler 2 stands in both places, in bits 18-19 of the info word and in the low bits of the
    // counter 0xA, so the expected text is the same from either source.
    const TTransmitReport message = Load(Wire(0x70, 0x7001, 0xA, (1u << 20) | (2u << 18) | 0x12345, {TextValue("V1")}));
    const std::string checksum = message.ToText(1).substr(message.ToText(1).find("CheckSum: 0x") + 12, 2);
    EXPECT_EQ(message.HeaderToText(1), "Magic: PHM2 Type: 0x70 ValueCount: 1 Message: 0x7001 Flags: 0x0000000A CheckSum: 0x" +
                                           checksum + " UserID: 0x1 Scrambler: 0x2 BufferPtr: 0x12345");
    // Text values print in byte order, length byte 02 first, then 56 31 for "V1". The heartbeat
    // below prints its value as a number, high digits first.
    EXPECT_EQ(message.ValuesToText(), " Values: V1=0x0256310000000000");
    EXPECT_EQ(message.ToDebugText(1), "50484D32 70 01 x7001 0000000A " + checksum + " 1 2 12345 0256310000000000");

    // The counter is above the signed 32-bit maximum, so a signed conversion on the way to the
    // text would show a negative number.
    const TTransmitReport stamp = Load(Wire(0x72, 1200, 4000000000u, 0, {}));
    EXPECT_NE(stamp.HeaderToText(1).find(" FPGAtime: 1200 100msCounter: 4000000000 "), std::string::npos);
    const TTransmitReport status = Load(Wire(0x73, 0xFE, 0, 0, {}));
    EXPECT_NE(status.HeaderToText(1).find(" Status: 0x00FE Flags:"), std::string::npos);
    EXPECT_NE(status.ToDebugText(1).find(" xFE   "), std::string::npos);
    const TTransmitReport header = Load(Wire(0x73, 0x19, 0, 0, {}));
    EXPECT_NE(header.HeaderToText(1).find(" Header: 0x0019 "), std::string::npos);
    const TTransmitReport nvs = Load(Wire(0x78, 0x0569, 0, 0, {}));
    EXPECT_NE(nvs.HeaderToText(1).find(" NVS i 5 "), std::string::npos);
    EXPECT_NE(nvs.ToDebugText(1).find(" i5    "), std::string::npos);
    const TTransmitReport measurement = Load(Wire(0x09, 300, 77, 0, {}));
    // For a measurement the layout decides how the counter word is labelled: 77 appears as a
    // decimal counter in layout 0 and as flags 0x0000004D in layout 1.
    EXPECT_NE(measurement.HeaderToText(0).find(" FPGAtime: 300 100msCounter: 77 "), std::string::npos);
    EXPECT_NE(measurement.HeaderToText(1).find(" FPGAtime: 300 Flags: 0x0000004D "), std::string::npos);

    const TTransmitReport heartbeat = Load(Wire(0x7D, 0, 0, 0, {0x0000000200000001ULL}));
    EXPECT_EQ(heartbeat.ValuesToText(), " Values: 0x0000000200000001");
    EXPECT_EQ(heartbeat.ToDebugText(1).substr(heartbeat.ToDebugText(1).size() - 17), "00000001 00000002");

    TTransmitReport invalid;
    EXPECT_EQ(invalid.ToText(1), "");
    EXPECT_EQ(invalid.ToDebugText(1), "");
    EXPECT_EQ(invalid.HeaderToText(1), "");
    TTransmitReport noMagic;
    ASSERT_FALSE(noMagic.LoadFromString("XXXX" + Wire(0x70, 0, 0, 0, {}).substr(4), true));
    // Without the magic the debug text falls back to plain hex without blanks: four times 58 for
    // "X", then type 70 and count 00.
    EXPECT_EQ(noMagic.ToDebugText(1).substr(0, 12), "585858587000");
}

TEST(TTransmitReport, DebugTextRestoresRangeIndexOfPhaseValues) {
    // Bits 58 to 61 are exponent bits of a double, replaced by a range index in phase values. They
    // can be recovered from bit 62 for numbers of ordinary size: 1.0 has bit 62 clear and all four
    // set, 2.0 has bit 62 set and all four clear.
    const std::uint64_t rangeBits = 0x3C00000000000000ULL;
    const auto withRange = [&](double d, std::uint64_t range) { return (Bits(d) & ~rangeBits) | (range << 58); };
    struct Case {
        std::uint8_t type;
        std::uint64_t value;
        const char* shown;
    };
    const Case cases[] = {
        {0x09, withRange(1.0, 5), "1"},        // bit 62 clear: the bits become 1111
        {0x09, withRange(2.0, 3), "2"},        // bit 62 set: the bits become 0000
        {0x1F, withRange(-0.75, 0), "-0.75"},
        {0x29, Bits(1.0), "1"},                // frequencies are plain doubles
        {0x29, withRange(1.0, 5), "2.1918093490084e-193"}, // ... and are not restored
    };
    for (const auto& c : cases) {
        const std::string text = Load(Wire(c.type, 0, 0, 0, {c.value})).ToDebugText(1);
        // The decoded numbers follow the last run of three blanks. Text before it varies with the
        // type, so searching from the end avoids matching padding in an earlier column.
        const std::size_t numbers = text.rfind("   ");
        ASSERT_NE(numbers, std::string::npos);
        std::string shown = c.shown;
        std::replace(shown.begin(), shown.end(), '.', DefaultFormatSettings().DecimalSeparator);
        EXPECT_EQ(text.substr(numbers + 3, shown.size()), shown) << text;
    }
    EXPECT_EQ(Load(Wire(0x70, 0, 0, 0, {1})).ToDebugText(1).find("   "), std::string::npos);
}

TEST(TTransmitReport, ResyncGoesOnAtTheNextMagicOrTheStartOfOne) {
    struct TCase {
        std::string Data;
        std::size_t From;
        std::size_t Expected;
    };
    // Results are offsets from 0, unlike the positions of FindNextTransmitMagic. A magic cut off
    // by the end of the data counts as a start, so "PHM" at 13 is kept until more bytes arrive,
    // while "PHX" is passed over up to the end at 16. From 1, the "PHM" case no longer sees its
    // "P" and also ends at the data size.
    const TCase cases[] = {
        {"xxPHM2yy", 0, 2},     {"PHM2xxxxPHM2", 1, 8}, {"xxxxxxxxxxxxxPHM", 0, 13},
        {"xxxxxxxxxxxxxxPH", 0, 14}, {"xxxxxxxxxxxxxxxP", 0, 15}, {"xxxxxxxxxxxxxxxx", 0, 16},
        {"xxxxxxxxxxxxxPHX", 0, 16}, {"PHM", 1, 3},          {"", 0, 0},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TransmitResyncPosition(c.Data, c.From), c.Expected) << c.Data << " from " << c.From;
}
