/*
 * Checks the shared helpers: a ring buffer that averages its values, two trackers for minimum and
 * maximum, and conversions between numbers and text. The parsers return whether they succeeded and
 * hand the number over through a reference, so the value is compared only after a success.
 * Separators are mostly passed in, which keeps the expected texts independent of the machine's
 * settings.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "core/App_CommonTypes.h"

namespace {

// Gives the buffer its storage along with the capacity; the test of an unsized buffer covers the
// case where the storage is missing.
TDoubleRingBuffer RingOf(std::uint16_t capacity) {
    TDoubleRingBuffer ring;
    ring.Capacity = capacity;
    ring.Items.assign(capacity, 0.0);
    return ring;
}

} // namespace

TEST(TDoubleRingBuffer, WrapsAndAveragesOverTheStoredValuesOnly) {
    TDoubleRingBuffer ring = RingOf(3);
    ring.Push(1);
    ring.Push(2);
    EXPECT_EQ(ring.Filled, 2);
    EXPECT_DOUBLE_EQ(ring.Average(), 1.5); // the empty third slot does not count

    // Capacity is 3, so the 4 overwrites the oldest value in slot 0 and the write index moves on
    // to 1. The average is (4 + 2 + 3) / 3 = 3.
    ring.Push(3);
    ring.Push(4);
    EXPECT_EQ(ring.Filled, 3);
    EXPECT_EQ(ring.WriteIndex, 1);
    EXPECT_EQ(ring.Items, (std::vector<double>{4, 2, 3}));
    EXPECT_DOUBLE_EQ(ring.Average(), 3.0);

    // Clear has to forget how many values were stored, or the old ones would still count in the
    // average after the next Push.
    ring.Clear();
    EXPECT_DOUBLE_EQ(ring.Average(), 0.0);
    ring.Push(10);
    EXPECT_DOUBLE_EQ(ring.Average(), 10.0);
}

TEST(TDoubleRingBuffer, NeverWritesOutsideItsStorage) {
    TDoubleRingBuffer none;
    // With a capacity of 0 a Push is ignored, and the average of nothing is 0 and not a division
    // by zero.
    none.Push(1.0);
    EXPECT_EQ(none.Filled, 0);
    EXPECT_DOUBLE_EQ(none.Average(), 0.0);

    TDoubleRingBuffer unsized; // capacity set, storage not provided
    unsized.Capacity = 4;
    // Push provides the missing storage itself. Six values in four slots let 5 and 6 replace 1 and
    // 2, so the average is 18 / 4 = 4.5.
    for (int i = 1; i <= 6; ++i)
        unsized.Push(i);
    EXPECT_EQ(unsized.Items.size(), 4u);
    EXPECT_DOUBLE_EQ(unsized.Average(), (5 + 6 + 3 + 4) / 4.0);
}

TEST(TAllanPersistEntry, TracksBoundsAndIgnoresNaNOnceSet) {
    TAllanPersistEntry e(7);
    EXPECT_EQ(e.Index, 7);
    EXPECT_TRUE(std::isnan(e.Min));
    EXPECT_TRUE(std::isnan(e.Max));

    // NaN stands for a bound that is not set yet, so adding a NaN leaves both unset. The first
    // real number sets both, and a later NaN is skipped.
    e.AddValue(std::nan(""));
    EXPECT_TRUE(std::isnan(e.Min));
    EXPECT_TRUE(std::isnan(e.Max));

    for (double v : {5.0, 3.0, 7.0, std::nan(""), 4.0})
        e.AddValue(v);
    EXPECT_DOUBLE_EQ(e.Min, 3.0);
    EXPECT_DOUBLE_EQ(e.Max, 7.0);
}

TEST(TIntMinMax, ResetGivesEmptyRange) {
    TIntMinMax m{3, 4, 5};
    ResetIntMinMax(m);
    // The empty range is turned inside out, so that the first value compared with it replaces both
    // bounds.
    EXPECT_EQ(m.Index, -1);
    EXPECT_EQ(m.Min, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(m.Max, std::numeric_limits<std::int32_t>::min());
}

TEST(App_CommonTypes, AllanTypeNames) {
    EXPECT_EQ(AllanTypeToStr(0), "Freq");
    EXPECT_EQ(AllanTypeToStr(1), "PhaseRes");
    EXPECT_EQ(AllanTypeToStr(2), "PhaseDiff");
    EXPECT_EQ(AllanTypeToStr(3), "");
}

TEST(App_CommonTypes, GroupedNumbers) {
    struct Case {
        std::int64_t value;
        const char* text;
    };
    // Groups are counted from the right and the sign is not a digit, so -100 gets no separator.
    // The smallest int64 has no positive counterpart; negating it before grouping would overflow.
    const Case cases[] = {
        {-123456, "-123.456"},
        {999, "999"},
        {1000, "1.000"},
        {1234567, "1.234.567"},
        {0, "0"},
        {-100, "-100"},
        {-1000, "-1.000"},
        {std::numeric_limits<std::int64_t>::min(), "-9.223.372.036.854.775.808"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IntToGroupedStr(c.value, '.'), c.text) << c.value;
    EXPECT_EQ(UIntToGroupedStr(std::numeric_limits<std::uint64_t>::max(), ','), "18,446,744,073,709,551,615");
    EXPECT_EQ(InsertThousandSeparators("-12345", ' '), "-12 345");
    EXPECT_EQ(InsertThousandSeparators("", '.'), "");
}

TEST(App_CommonTypes, NumberTextsUseTheWantedSeparator) {
    EXPECT_EQ(FormatNumberText(',', "%1.3f", 2.5), "2,500");
    // The star takes the width from the arguments: 6 puts three blanks before -12.
    EXPECT_EQ(FormatNumberText('.', "%*lld", 6, -12LL), "   -12");
    EXPECT_EQ(FloatToGeneralText(0.1L, ','), "0,1");
    EXPECT_EQ(FloatToGeneralText(1e20L, '.'), "1e+20");
    // Longer than any fixed buffer inside.
    const std::string wide = FormatNumberText(',', "%300.2f", 1.25);
    EXPECT_EQ(wide.size(), 300u);
    // The number is aligned to the right, so 296 blanks come before its four characters.
    EXPECT_EQ(wide.substr(296), "1,25");
}

TEST(App_CommonTypes, IntegerParsing) {
    struct Case {
        const char* text;
        bool ok;
        std::int64_t value;
    };
    // Blanks may come before the number but not after it. One past the largest int64 is refused
    // and does not wrap around, and hexadecimal is not read.
    const Case cases[] = {
        {"42", true, 42},
        {"  -12", true, -12},
        {"+7", true, 7},
        {"-9223372036854775808", true, std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775807", true, std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"12 ", false, 0},
        {"1x", false, 0},
        {"0x10", false, 0},
    };
    for (const Case& c : cases) {
        std::int64_t v = 0;
        EXPECT_EQ(TryStrToInt64(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(App_CommonTypes, FloatParsing) {
    struct Case {
        const char* text;
        char sep;
        bool ok;
        double value;
    };
    // Here blanks are dropped at both ends. Only the given separator counts, so "1.5" fails with a
    // comma. The words nan and inf and hexadecimal floats, which strtod would take, are refused,
    // and so is a number beyond the range of a double.
    const Case cases[] = {
        {"1.5", '.', true, 1.5},  {" \t-2.25\r\n", '.', true, -2.25},
        {"1,5", ',', true, 1.5},  {"1.5", ',', false, 0},
        {"1e3", '.', true, 1000}, {"", '.', false, 0},
        {"  ", '.', false, 0},    {"nan", '.', false, 0},
        {"inf", '.', false, 0},   {"0x1p3", '.', false, 0},
        {"1e999", '.', false, 0}, {"1.5.", '.', false, 0},
        {"e", '.', false, 0},
    };
    for (const Case& c : cases) {
        double v = 0;
        EXPECT_EQ(TryStrToFloat(c.text, v, c.sep), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
}

TEST(App_CommonTypes, DefaultSeparatorsDiffer) {
    const TFormatSettings& fs = DefaultFormatSettings();
    EXPECT_TRUE(fs.DecimalSeparator == '.' || fs.DecimalSeparator == ',');
    // If the two were equal, 1.234 could be read as a grouped or as a decimal number.
    EXPECT_NE(fs.DecimalSeparator, fs.ThousandSeparator);
}

TEST(App_CommonTypes, MicroSecondsFollowTheWallClock) {
    using namespace std::chrono;
    const auto before = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    // Taken between two readings of the system clock, so no tolerance has to be chosen.
    const std::int64_t now = MicroSecondsNow();
    const auto after = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
    EXPECT_DOUBLE_EQ(Int64ToFloat(-(std::int64_t{1} << 40)), -1099511627776.0);
}

TEST(App_CommonTypes, TrimDropsBlanksAndControlsAtBothEnds) {
    // Control characters such as 0x01 go together with the blanks, but 0x7F lies above the space
    // character and stays. Blanks inside the text are kept.
    EXPECT_EQ(Trim(" \t\r\n a b \x01"), "a b");
    EXPECT_EQ(Trim("\x7F"), "\x7F");
    EXPECT_EQ(Trim("   "), "");
}
