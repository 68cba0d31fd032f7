/*
 * Exercises a report record that holds one payload at a time: a message, an error, phases, doubles
 * or 32-bit words. A setter chooses the kind and fills the data, the getters decode it, and two
 * separate text builders produce a report line and a debug line. Oversized or misaligned payloads
 * do not get stored but turn the record into a bad-format error. Order matters in two places:
 * decimals must be set after the phases, and a built report text stays in the record until a
 * payload setter clears it.
 */
#include "core/OVN_ReportStruct.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TFormatSettings Format(char decimal) {
    TFormatSettings f;
    f.DecimalSeparator = decimal;
    return f;
}

// A text with '.' as written here, in the process-wide decimal separator.
std::string InDefaultFormat(std::string text) {
    // Every dot is replaced, so a text passed in may hold dots only as decimal separators. A
    // grouped time such as "ms=1.234.567" would be damaged.
    std::replace(text.begin(), text.end(), '.', DefaultFormatSettings().DecimalSeparator);
    return text;
}

TOVN_ReportStruct Message(std::uint16_t header, const std::string& bytes) {
    TOVN_ReportStruct r;
    r.SetMessage(header, bytes);
    return r;
}

TOVN_ReportStruct Doubles(std::uint16_t header, std::initializer_list<double> values) {
    // Entries beyond the list stay zero. The copy has no bounds check, so the list must not be
    // longer than the channel array.
    TChannelValues v{};
    std::copy(values.begin(), values.end(), v.begin());
    TOVN_ReportStruct r;
    r.SetDoubles(header, static_cast<int>(values.size()), v);
    return r;
}

TOVN_ReportStruct Error(OVN_Result code, const std::string& text) {
    TOVN_ReportStruct r;
    r.SetError(code, text);
    return r;
}

} // namespace

TEST(TOVN_ReportStruct, PayloadsThatDoNotFitBecomeBadFormatErrors) {
    struct Case {
        const char* name;
        TOVN_ReportStruct record;
        TOVN_ReportKind kind;
        OVN_Result code;
        std::int32_t dataLen;
        std::string errorText;
    };
    // The three byte strings probe both length rules. 496 is 62 doubles and just fits, 12 is not a
    // multiple of 8, and 504 is a whole 63 doubles but exceeds the 496-byte limit.
    TOVN_ReportStruct bytes496;
    bytes496.SetDoubleBytes(0x3900, std::string(496, '\x01'));
    TOVN_ReportStruct bytes12;
    bytes12.SetDoubleBytes(0x3900, std::string(12, '\x01'));
    TOVN_ReportStruct bytes504;
    bytes504.SetDoubleBytes(0x3900, std::string(504, '\x01'));
    // For an error record, DataLen is the length of the error text: "Message too long (497)" has
    // 22 characters. An error text that is itself too long loses its original code and becomes
    // OVN_Err_BadFormat.
    const Case cases[] = {
        {"message 0", Message(0x7000, ""), rkMessage, OVN_No_Err, 0, ""},
        {"message 496", Message(0x7040, std::string(496, 'm')), rkMessage, OVN_No_Err, 496, ""},
        {"message 497", Message(0x7040, std::string(497, 'm')), rkError, OVN_Err_BadFormat, 22,
         "Message too long (497)"},
        {"error 496", Error(OVN_DeviceNotFound, std::string(496, 'e')), rkError, OVN_DeviceNotFound, 496,
         std::string(496, 'e')},
        {"error 497", Error(OVN_DeviceNotFound, std::string(497, 'e')), rkError, OVN_Err_BadFormat, 25,
         "Error text too long (497)"},
        {"doubles 496", bytes496, rkDouble, OVN_No_Err, 496, ""},
        {"doubles 12", bytes12, rkError, OVN_Err_BadFormat, 19, "Invalid data len 12"},
        {"doubles 504", bytes504, rkError, OVN_Err_BadFormat, 20, "Invalid data len 504"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.record.GetKind(), c.kind);
        EXPECT_EQ(c.record.GetErrorCode(), c.code);
        EXPECT_EQ(c.record.DataLen, c.dataLen);
        EXPECT_EQ(c.record.GetErrorText(), c.errorText);
        if (c.kind == rkError) {
            EXPECT_EQ(c.record.GetHeader(), 0xFFFF);
        }
    }
    EXPECT_EQ(Message(0x7040, std::string(496, 'm')).GetDataString(), std::string(496, 'm'));
}

TEST(TOVN_ReportStruct, ValuesRoundTripAndAreCountedByKind) {
    TReportPhases phases{};
    // The periods exceed 32 bits, and the fractions are multiples of 0.125, which a double stores
    // exactly, so the values can be compared without a tolerance.
    for (int i = 0; i < 24; ++i) phases[i] = {1000000000000LL + i, -0.125 * (i % 4)};
    TOVN_ReportStruct r;
    r.SetPhases(0x0900, 24, phases);
    // Each phase takes 16 bytes, so 24 of them give 384.
    EXPECT_EQ(r.DataLen, 384);
    EXPECT_EQ(r.GetValueCount(), 24);
    TReportPhases back{};
    r.GetPhases(back);
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(back[i].Periods, phases[i].Periods);
        EXPECT_EQ(back[i].Fraction, phases[i].Fraction);
    }

    TReportInt32Slots slots{};
    slots[0] = 0x222222221111111AULL;
    slots[1] = 0x4444444433333333ULL;
    slots[2] = 0x6666666655555555ULL;
    slots[3] = 0x7777777777777777ULL; // behind the count: not taken
    // The count is in pairs, while GetValueCount reports single 32-bit values: 3 pairs give 6.
    r.SetInt32Pairs(0x7EFF, 3, slots);
    EXPECT_EQ(r.GetValueCount(), 6);
    TReportInt32Slots words{};
    // Filling the target with ones shows that the getter also zeroes the slots behind the count
    // instead of leaving them alone.
    words.fill(~0ULL);
    r.GetInt32Values(words);
    EXPECT_EQ(words[0], slots[0]);
    EXPECT_EQ(words[2], slots[2]);
    EXPECT_EQ(words[3], 0u);

    r = Doubles(0x3900, {1.5, -2.0});
    EXPECT_EQ(r.GetValueCount(), 2);
    TChannelValues values{};
    // The 9.0 must be gone from the third entry afterwards, since only two doubles were stored.
    values.fill(9.0);
    r.GetDoubles(values);
    EXPECT_EQ(values[0], 1.5);
    EXPECT_EQ(values[1], -2.0);
    EXPECT_EQ(values[2], 0.0);

    // Getters of another kind hand out zeros.
    r.GetPhases(back);
    EXPECT_EQ(back[0].Periods, 0);
    EXPECT_EQ(Message(0x7040, "abc").GetValueCount(), 0);
}

TEST(TOVN_ReportStruct, ValueCountsBeyondTwentyFourAreClamped) {
    TReportPhases phases{};
    TChannelValues values{};
    TReportInt32Slots slots{};
    TOVN_ReportStruct r;
    // Both counts are cut to 24: phases take 24 * 16 = 384 bytes, doubles 24 * 8 = 192, and pairs
    // yield 48 words.
    for (int count : {25, 1000}) {
        r.SetPhases(0x0900, count, phases);
        EXPECT_EQ(r.DataLen, 384);
        r.SetDoubles(0x3900, count, values);
        EXPECT_EQ(r.DataLen, 192);
        r.SetInt32Pairs(0x7EFF, count, slots);
        EXPECT_EQ(r.GetValueCount(), 48);
    }
    // A negative count is treated as zero values, not as an error, so the record still becomes a
    // double record.
    r.SetDoubles(0x3900, -3, values);
    EXPECT_EQ(r.GetKind(), rkDouble);
    EXPECT_EQ(r.DataLen, 0);
}

TEST(TOVN_ReportStruct, HeaderErrorCodeAndTimestampAccessors) {
    TOVN_ReportStruct none;
    EXPECT_EQ(none.GetHeader(), 0xFFFF);
    EXPECT_EQ(Error(OVN_DeviceNotFound, "x").GetHeader(), 0xFFFF);
    EXPECT_EQ(Message(0x7040, "x").GetErrorCode(), OVN_No_Err);
    EXPECT_EQ(Message(0x7040, "x").GetErrorText(), "");

    struct Case {
        std::uint16_t header;
        std::string bytes;
        std::int32_t timestamp;
        std::int32_t int32BE;
        std::uint16_t wordBE;
    };
    // Data is read high byte first and as signed 32-bit, so 80 00 00 01 comes out negative. With
    // fewer than four bytes the 32-bit getters return -1, and with fewer than two the word getter
    // returns 0xFFFF. The timestamp also depends on the header: 0x7040 gives -1 although its four
    // bytes are readable. The byte strings carry explicit lengths because they contain zero bytes.
    const Case cases[] = {
        {0x7016, std::string("\x00\x00\x12\x34", 4), 0x1234, 0x1234, 0x0000},
        {0x7015, std::string("\x80\x00\x00\x01", 4), static_cast<std::int32_t>(0x80000001),
         static_cast<std::int32_t>(0x80000001), 0x8000},
        {0x7016, std::string("\x12\x34", 2), -1, -1, 0x1234},
        {0x7040, std::string("\x00\x00\x12\x34", 4), -1, 0x1234, 0x0000},
        {0x7016, std::string("\x12", 1), -1, -1, 0xFFFF},
    };
    for (const auto& c : cases) {
        const TOVN_ReportStruct r = Message(c.header, c.bytes);
        EXPECT_EQ(r.GetTimestampValue(), c.timestamp) << r.Header;
        EXPECT_EQ(r.GetDataInt32BE(), c.int32BE) << r.Header;
        EXPECT_EQ(r.GetDataWordBE(), c.wordBE) << r.Header;
    }
    TOVN_ReportStruct t;
    t.SetTimestamp7016(0x01020304);
    EXPECT_EQ(t.GetDataString(), std::string("\x01\x02\x03\x04", 4));
    EXPECT_EQ(t.GetTimestampValue(), 0x01020304);
}

TEST(TOVN_ReportStruct, ReportTextOfMessagesAndErrors) {
    struct Case {
        TOVN_ReportStruct record;
        const char* text;
    };
    // The header picks the layout. 0x7015 and 0x7016 print a signed decimal, so 0x1234 becomes
    // 4660; 0x7019, 0x7020 and 0x7021 print their bytes as hex; 0x7001 puts its text right behind
    // the header without "; ". The literal "\x01" "A" is split because the compiler would
    // otherwise read the A as another hex digit of the escape.
    const Case cases[] = {
        {Message(0x7016, std::string("\x00\x00\x12\x34", 4)), "7016; 4660"},
        {Message(0x7015, std::string("\xFF\xFF\xFF\xFE", 4)), "7015; -2"},
        {Message(0x7001, "VERSION"), "7001VERSION"},
        {Message(0x7022, "cleared"), "7022; cleared"},
        {Message(0x7030, "users"), "7030; users"},
        {Message(0x7902, std::string("\x01\x41", 2)), "7902; \x01" "A"},
        {Message(0x7F23, "x"), "7F23; x"},
        {Message(0x7F40, "app data"), "7F40; app data"},
        {Message(0x7FF1, "PHM: T2 underflow"), "7FF1; PHM: T2 underflow"},
        {Message(0x7FFF, std::string("\x12\x34", 2)), "7FFF; \x12\x34"},
        {Message(0x7020, std::string("\x09\x10", 2)), "7020; 0910"},
        {Message(0x7019, std::string("\x0A\x0B\x0C\x0D", 4)), "7019; 0A0B0C0D"},
        {Message(0x7021, std::string("\x01\x02\xAB", 3)), "7021; 0102AB"},
        {Message(0x7000, ""), "7000; "},
        {Error(OVN_DeviceNotFound, "x"), "ERROR OVN_DeviceNotFound: x"},
        {TOVN_ReportStruct{}, ""},
    };
    // Building the text also stores it in the record, so each case is copied out of the const
    // array to get one that can be modified.
    for (auto c : cases) EXPECT_EQ(c.record.BuildReportText(Format(',')), c.text);
}

TEST(TOVN_ReportStruct, ReportTextOfValues) {
    struct Case {
        TOVN_ReportStruct record;
        char separator;
        const char* text;
    };
    TReportInt32Slots slots{};
    // The low half of a slot is the first value of the pair, so this one prints as 0000000A
    // followed by FFFFFFFF.
    slots[0] = 0xFFFFFFFF0000000AULL;
    TOVN_ReportStruct words;
    words.SetInt32Pairs(0x7EFF, 1, slots);
    // Precision depends on the header: two decimals for 0x7900, three for 0x7901. Under 0x3900 the
    // value is also divided by 1000 and gets eleven decimals, so 5000000.5 reads 5000.00050000000.
    // Values are padded on the left to a fixed width per header, and the leading spaces are part
    // of the expected text.
    const Case cases[] = {
        {Doubles(0x7900, {1.5, -2.25}), ',', "7900;          1,50;         -2,25"},
        {Doubles(0x7901, {1234.5}), '.', "7901;       1234.500"},
        {Doubles(0x3900, {10000000.0, 5000000.5}), '.', "3900;      10000.00000000000;       5000.00050000000"},
        {Doubles(0x7900, {}), '.', "7900; "},
        {words, '.', "7EFF; 0000000A; FFFFFFFF"},
    };
    for (auto c : cases) EXPECT_EQ(c.record.BuildReportText(Format(c.separator)), c.text);
}

TEST(TOVN_ReportStruct, PhaseTextUsesDecimalsSetAfterThePhases) {
    TReportPhases phases{};
    // A phase is shown as Periods plus Fraction, here 12 + 0.5 = 12.5. The next one has zero
    // periods, so its minus sign can come only from the fraction.
    phases[0] = {12, 0.5};
    phases[1] = {0, -0.25};
    TReportDecimals decimals{};
    decimals[0] = 8;
    decimals[1] = 9;

    TOVN_ReportStruct before;
    before.SetDecimals(decimals);
    // SetPhases resets the decimals, so the 8 and 9 set just before are lost and both values print
    // with the seven used when an entry is 0.
    before.SetPhases(0x0900, 2, phases);
    EXPECT_EQ(before.GetDecimals()[0], 0);
    EXPECT_EQ(before.BuildReportText(Format('.')),
              "0900; " + std::string(16, ' ') + "12.5000000; " + std::string(16, ' ') + "-0.2500000");

    TOVN_ReportStruct after;
    after.SetPhases(0x0900, 2, phases);
    // In this order the decimals hold, one entry per channel: eight places for the first value and
    // nine for the second. The total width stays the same, so each extra decimal costs one leading
    // space.
    after.SetDecimals(decimals);
    EXPECT_EQ(after.BuildReportText(Format(',')),
              "0900; " + std::string(15, ' ') + "12,50000000; " + std::string(14, ' ') + "-0,250000000");
}

TEST(TOVN_ReportStruct, TextsAreKeptUntilTheNextSetter) {
    TOVN_ReportStruct r = Doubles(0x7900, {1.5});
    EXPECT_EQ(r.BuildReportText(Format('.')), "7900;          1.50");
    // The text already stored is returned, so asking for a comma has no effect here. Only
    // BuildReportText makes a new one while a text is present.
    EXPECT_EQ(r.GetReportText(Format(',')), "7900;          1.50");
    r.SetMs(5000);
    EXPECT_EQ(r.ReportText, "7900;          1.50");
    EXPECT_EQ(r.ToText().substr(0, 15), "Double ms=5.000");
    // The debug text has to follow the new time, whereas the report text, which holds no time,
    // survives SetMs.
    r.SetMs(6000);
    EXPECT_EQ(r.ToText().substr(0, 15), "Double ms=6.000");
    // A payload setter drops the stored report text, so the next GetReportText builds it from the
    // new message.
    r.SetMessage(0x7016, std::string("\x00\x00\x00\x07", 4));
    EXPECT_EQ(r.ReportText, "");
    EXPECT_EQ(r.GetReportText(Format('.')), "7016; 7");
}

TEST(TOVN_ReportStruct, DebugTextByKind) {
    struct Case {
        TOVN_ReportStruct record;
        std::string text;
    };
    TReportInt32Slots slots{};
    slots[0] = 0xFFFFFFFF0000000AULL;
    TOVN_ReportStruct words;
    words.SetInt32Pairs(0x7EFF, 1, slots);
    TReportPhases phases{};
    phases[0] = {12, 0.5};
    TOVN_ReportStruct phase;
    phase.SetPhases(0x0900, 1, phases);
    TOVN_ReportStruct timed = Message(0x7016, std::string("\x00\x00\x12\x34", 4));
    timed.SetMs(1234567);
    // The time is grouped with dots whatever the process-wide format is. Four bytes under 0x7FF4
    // are shown as one hex number, even when they are letters: "FPGA" gives 0x46504741, and a
    // fifth byte switches to plain text. Only the phase row needs InDefaultFormat, because its
    // value prints in the process-wide decimal separator.
    const Case cases[] = {
        {timed, "Message ms=1.234.567 header=0x7016 len=4 0x00001234"},
        {Message(0x7020, std::string("\x09\x10", 2)), "Message ms=0 header=0x7020 len=2 0x0910"},
        {Message(0x7001, "VERSION 1"), "Message ms=0 header=0x7001 len=9 VERSION 1"},
        {Message(0x7FF4, "FPGA"), "Message ms=0 header=0x7FF4 len=4 0x46504741"},
        {Message(0x7FF4, "FPGA!"), "Message ms=0 header=0x7FF4 len=5 FPGA!"},
        {Message(0x7021, std::string("\x01\x02\xAB", 3)), "Message ms=0 header=0x7021 len=3 0102AB"},
        {Error(OVN_DeviceNotFound, "x"), "Error OVN_DeviceNotFound: x"},
        {words, "Int32 ms=0 header=0x7EFF len=8 Int32:   0000000A FFFFFFFF"},
        {Doubles(0x3900, {2.0, -3.0}), "Double ms=0 header=0x3900 len=16 Doubles: 2 -3"},
        {phase, InDefaultFormat("Phase ms=0 header=0x0900 len=16 Phases:  12.5")},
        {TOVN_ReportStruct{}, ""},
    };
    for (auto c : cases) EXPECT_EQ(c.record.ToText(), c.text);

    // Each value ends with ";", including the last, and takes three decimals. A record of another
    // kind yields an empty string.
    EXPECT_EQ(Doubles(0x3900, {2.0, -3.0}).DoublesToText(), InDefaultFormat("         2.000;        -3.000;"));
    EXPECT_EQ(Message(0x7040, "x").DoublesToText(), "");
}

TEST(TOVN_ReportStruct, KindNames) {
    // These names are also the first word of the debug text, so changing one changes ToText as
    // well.
    const std::pair<TOVN_ReportKind, const char*> names[] = {{rkNone, "None"},   {rkError, "Error"},
                                                             {rkMessage, "Message"}, {rkPhase, "Phase"},
                                                             {rkDouble, "Double"}, {rkInt32, "Int32"}};
    for (const auto& [kind, name] : names) EXPECT_EQ(ReportKindToText(kind), name);
}
