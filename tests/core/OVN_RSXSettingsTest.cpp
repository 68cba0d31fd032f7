/*
 * Checks a settings record whose channels travel as text, joined by "/" with the fields of each
 * channel split by ";". Text goes through FromText into the Channels array, Calculate then derives
 * the factors and the active count from it, and ToText writes the channels back out. Number output
 * follows the FormatSettings stored in the record, so the tests set that before calling ToText.
 * Channel-level parsing throws on a bad number, while the record-level call turns the same problem
 * into a false result plus ErrorText.
 */
#include "core/OVN_RSXSettings.h"

#include <gtest/gtest.h>

namespace {

TFormatSettings Format(char decimal) {
    TFormatSettings f;
    f.DecimalSeparator = decimal;
    // The thousand separator takes the character the decimal separator does not use, so the two
    // cannot collide when numbers are read back.
    f.ThousandSeparator = decimal == '.' ? ',' : '.';
    return f;
}

std::string Joined(const std::string& channel) {
    std::string text;
    // The slash goes in front of every channel except the first, so the text has no trailing "/".
    for (int i = 0; i < RSXChannelCount; ++i) text += (i ? "/" : "") + channel;
    return text;
}

} // namespace

TEST(TRSXSettings, ClearedRecordWritesTwentyFourZeroChannels) {
    TRSXSettings s;
    s.FormatSettings = Format('.');
    EXPECT_EQ(s.ToText(), Joined("0;0;0"));
}

TEST(TRSXChannel, FrequencyTextHasTwelveDecimalsInTheWantedSeparator) {
    struct Case {
        double value;
        char separator;
        const char* text;
    };
    // Zero is the bare "0", without decimals. 10000020.1 has no exact double, and printing its
    // stored value to twelve places would end in ...099999999627, so the expected zeros require
    // rounding to fewer significant digits before padding.
    const Case cases[] = {
        {0.0, '.', "0"},
        {10000020.0, '.', "10000020.000000000000"},
        {10000000.0, ',', "10000000,000000000000"},
        {5000000.5, ',', "5000000,500000000000"},
        {10000020.1, '.', "10000020.100000000000"},
        {-0.25, '.', "-0.250000000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TRSXChannel::FrequencyToText(c.value, Format(c.separator)), c.text) << c.value;
}

TEST(TRSXSettings, TextRoundTripKeepsEveryChannel) {
    for (char separator : {'.', ','}) {
        SCOPED_TRACE(separator);
        TRSXSettings a;
        a.FormatSettings = Format(separator);
        a.Channels[0] = {10000020.0, 10000000.0, 1.0L, true};
        a.Channels[5] = {5000000.123456789, 4999999.0, 1.0L, true};
        // The last channel is inactive although both its frequencies are non-zero, so the flag has
        // to travel in the text. The unused channels between 0, 5 and 23 must still be written, or
        // the later ones would shift.
        a.Channels[23] = {1e-3, 1234.5, 1.0L, false};
        const std::string text = a.ToText();
        EXPECT_EQ(text.substr(0, text.find('/')), separator == '.' ? "10000020.000000000000;10000000.000000000000;1"
                                                                   : "10000020,000000000000;10000000,000000000000;1");

        TRSXSettings b;
        b.FormatSettings = Format(separator);
        ASSERT_TRUE(b.FromText(text)) << b.ErrorText;
        EXPECT_EQ(b.ErrorText, "");
        EXPECT_TRUE(a.IsEqual(b));
        EXPECT_EQ(b.ToText(), text);
    }
}

TEST(TRSXChannel, FromTextReadsEitherSeparatorAndDecidesActive) {
    struct Case {
        const char* text;
        double nominal;
        double lo;
        bool active;
    };
    // A channel is active only if both frequencies are non-zero and the trimmed third field is not
    // "0". So "yes" and even an empty third field count as on, and fields after the third are
    // ignored.
    const Case cases[] = {
        {"5000000,5;4000000;1", 5000000.5, 4000000.0, true},
        {"5000000.5;4000000;1", 5000000.5, 4000000.0, true},
        {"10000020;0;1", 10000020.0, 0.0, false},
        {"0;10000000;1", 0.0, 10000000.0, false},
        {"10000020;10000000; 0 ", 10000020.0, 10000000.0, false},
        {"10000020;10000000;yes", 10000020.0, 10000000.0, true},
        {"10000020;10000000;", 0.0, 0.0, false}, // a trailing ";" gives no third field
        {"10000020;10000000;;", 10000020.0, 10000000.0, true},
        {"10000020;10000000;1;extra;more", 10000020.0, 10000000.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TRSXChannel ch;
        const bool ok = ch.FromText(c.text, Format('.'));
        // The one row that must fail is also the one expecting two zero frequencies, so the
        // expected result is derived from them. A new successful row needs at least one non-zero
        // frequency.
        EXPECT_EQ(ok, c.nominal != 0.0 || c.lo != 0.0);
        EXPECT_EQ(ch.NominalFrequency, c.nominal);
        EXPECT_EQ(ch.LOFrequency, c.lo);
        EXPECT_EQ(ch.Active, c.active);
    }
}

TEST(TRSXChannel, FactorIsTenMillionOverTheDifference) {
    struct Case {
        double nominal;
        double lo;
        long double factor;
    };
    // The difference keeps its sign: 10000000 / (10000020 - 10000000) is 500000, and swapping the
    // inputs gives -500000. Equal frequencies, or a zero on either side, fall back to 1.
    const Case cases[] = {
        {10000020.0, 10000000.0, 500000.0L},
        {10000000.0, 10000020.0, -500000.0L},
        {10000000.0, 10000000.0, 1.0L},
        {10000020.0, 0.0, 1.0L},
        {0.0, 10000000.0, 1.0L},
    };
    for (const auto& c : cases) {
        // The factor starts at 7 so that an expected 1 proves CalcFactor wrote it.
        TRSXChannel ch{c.nominal, c.lo, 7.0L, true};
        ch.CalcFactor();
        EXPECT_EQ(ch.Factor, c.factor) << c.nominal << " " << c.lo;
    }
}

TEST(TRSXSettings, CalculateCountsActiveChannelsAndSetsFactors) {
    TRSXSettings s;
    ASSERT_TRUE(s.FromText("10000020;10000000;1/0;0;0/5000010;5000000;1"));
    EXPECT_EQ(s.ActiveCount, 0);
    EXPECT_EQ(s.Channels[0].Factor, 1.0L); // parsing leaves the factors alone
    // Channel 2 gets 10000000 / (5000010 - 5000000) = 1000000. Channel 1 is all zeros and is left
    // out of the count, which gives 2.
    s.Calculate();
    EXPECT_EQ(s.ActiveCount, 2);
    EXPECT_EQ(s.Channels[0].Factor, 500000.0L);
    EXPECT_EQ(s.Channels[2].Factor, 1000000.0L);
    for (int i = 3; i < RSXChannelCount; ++i) {
        EXPECT_EQ(s.Channels[i].NominalFrequency, 0.0);
        EXPECT_FALSE(s.Channels[i].Active);
    }
}

TEST(TRSXSettings, FromTextFailuresReportWhyAndKeepEarlierChannels) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The second channel fails in each row. In the last one its nominal value 1 is readable, yet
    // the channel must stay at zero, so no half-read channel is kept.
    const Case cases[] = {
        {"10000020;10000000;1/10000020;10000000", "Format error"},
        {"10000020;10000000;1/abc;10000000;1", "\"abc\" is an invalid float"},
        {"10000020;10000000;1/1;2x;1", "\"2x\" is an invalid float"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TRSXSettings s;
        // This value lies beyond the failing channel, so finding zero there afterwards shows that
        // old contents are cleared even when parsing stops early.
        s.Channels[5].NominalFrequency = 42.0;
        EXPECT_FALSE(s.FromText(c.text));
        EXPECT_EQ(s.ErrorText, c.error);
        EXPECT_EQ(s.Channels[0].NominalFrequency, 10000020.0);
        EXPECT_TRUE(s.Channels[0].Active);
        EXPECT_EQ(s.Channels[1].NominalFrequency, 0.0);
        EXPECT_EQ(s.Channels[5].NominalFrequency, 0.0);
    }
    TRSXSettings s;
    s.ErrorText = "old";
    s.Changed = true;
    s.Channels[0].Active = true;
    // Empty text is valid input: it resets the record, including the old error and the Changed
    // flag.
    EXPECT_TRUE(s.FromText(""));
    EXPECT_EQ(s.ErrorText, "");
    EXPECT_FALSE(s.Changed);
    EXPECT_FALSE(s.Channels[0].Active);
}

TEST(TRSXChannel, FromTextLetsAConversionErrorThrough) {
    TRSXChannel ch;
    EXPECT_THROW(ch.FromText("1;nan;1", Format('.')), EConvertError);
}

TEST(TRSXSettings, IsEqualIgnoresFactorAndActiveCount) {
    TRSXSettings a;
    ASSERT_TRUE(a.FromText("10000020;10000000;1"));
    TRSXSettings b = a;
    b.Calculate();
    b.FormatSettings = Format(',');
    EXPECT_NE(a.Channels[0].Factor, b.Channels[0].Factor);
    EXPECT_NE(a.ActiveCount, b.ActiveCount);
    EXPECT_TRUE(a.IsEqual(b));

    // The edits go to the last channel, so a comparison that stops early would miss them.
    const auto differ = [&](auto edit) {
        TRSXSettings c = a;
        edit(c.Channels[23]);
        return !a.IsEqual(c);
    };
    EXPECT_TRUE(differ([](TRSXChannel& ch) { ch.NominalFrequency = 1.0; }));
    EXPECT_TRUE(differ([](TRSXChannel& ch) { ch.LOFrequency = 1.0; }));
    EXPECT_TRUE(differ([](TRSXChannel& ch) { ch.Active = true; }));
}
