/*
 * Checks the conversions between calendar parts, day counts, system clock times and text. A
 * TDateTime counts days from 1899-12-30 with the time of day as a fraction, and the cases cover
 * negative values, leap years, rounding at midnight and values beyond the calendar. A helper that
 * encodes known parts feeds the decoding, formatting and clock tests, so a fault in encoding shows
 * up there too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/DateTimeUtils.h"

namespace {

// The start value is far from any real date, so a refused encoding, which leaves dt untouched,
// cannot pass for a result.
TDateTime Encode(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
    TDateTime dt = -1e9;
    EXPECT_TRUE(TryEncodeDateTime(y, m, d, h, n, s, ms, dt));
    return dt;
}

TFormatSettings IsoFormat() {
    TFormatSettings fs;
    fs.ShortDateFormat = "yyyy-mm-dd";
    fs.LongTimeFormat = "hh:nn:ss";
    return fs;
}

} // namespace

TEST(DateTimeUtils, EncodesDaysSinceTheEpochOfTheFormat) {
    struct Case {
        int y, m, d, h, n, s, ms;
        TDateTime dt;
    };
    // 1.5 is one day plus twelve hours. For -1.25 the whole part goes back one day to 29 December,
    // and the .25 is still read forward as 06:00.
    const Case cases[] = {
        {1899, 12, 30, 0, 0, 0, 0, 0.0},
        {1899, 12, 31, 12, 0, 0, 0, 1.5},
        {1970, 1, 1, 0, 0, 0, 0, 25569.0},
        {1899, 12, 29, 6, 0, 0, 0, -1.25}, // before the epoch the time counts away from zero
        {2000, 3, 1, 0, 0, 0, 0, 36586.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(Encode(c.y, c.m, c.d, c.h, c.n, c.s, c.ms), c.dt) << c.y << "-" << c.m << "-" << c.d;
        TSystemTime st;
        DecodeDateTime(c.dt, st);
        EXPECT_EQ(st.Year, c.y);
        EXPECT_EQ(st.Month, c.m);
        EXPECT_EQ(st.Day, c.d);
        EXPECT_EQ(st.Hour, c.h);
    }
}

TEST(DateTimeUtils, RefusesImpossibleParts) {
    struct Case {
        int y, m, d, h, n, s, ms;
    };
    // 1900 divides by 100 but not by 400 and so has no leap day, unlike 2000 below. On refusal the
    // output must keep its old value.
    const Case cases[] = {
        {2024, 2, 30, 0, 0, 0, 0}, {2023, 2, 29, 0, 0, 0, 0}, {1900, 2, 29, 0, 0, 0, 0},
        {2024, 13, 1, 0, 0, 0, 0}, {2024, 0, 1, 0, 0, 0, 0},  {2024, 1, 1, 24, 0, 0, 0},
        {2024, 1, 1, 0, 60, 0, 0}, {2024, 1, 1, 0, 0, 60, 0}, {2024, 1, 1, 0, 0, 0, 1000},
        {0, 1, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        TDateTime dt = 123.0;
        EXPECT_FALSE(TryEncodeDateTime(c.y, c.m, c.d, c.h, c.n, c.s, c.ms, dt))
            << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(dt, 123.0);
    }
    TDateTime leap = 0;
    EXPECT_TRUE(TryEncodeDateTime(2000, 2, 29, 23, 59, 59, 999, leap));
}

TEST(DateTimeUtils, DecodeRoundsToTheMillisecondAcrossMidnight) {
    TSystemTime st;
    // Near day 45,000 neighbouring doubles lie about 0.0006 ms apart, so this moves the value by
    // one step; the decoded millisecond must not change.
    DecodeDateTime(Encode(2024, 2, 29, 23, 59, 59, 999) + 0.0006 / MSecsPerDay, st);
    EXPECT_EQ(st.Millisecond, 999);

    // 0.4 ms before midnight rounds up to the next day, so the rounding has to carry into the date
    // and not just the time.
    DecodeDateTime(Encode(2024, 2, 29) + 1.0 - 0.4 / MSecsPerDay, st);
    EXPECT_EQ(st.Month, 3);
    EXPECT_EQ(st.Day, 1);
    EXPECT_EQ(st.Hour, 0);
    EXPECT_EQ(st.Millisecond, 0);

    DecodeDateTime(Encode(2024, 3, 5, 14, 7, 9, 123), st);
    EXPECT_EQ(st.DayOfWeek, 2); // a Tuesday
    EXPECT_EQ(st.Minute, 7);
    EXPECT_EQ(st.Second, 9);
    EXPECT_EQ(st.Millisecond, 123);
}

TEST(DateTimeUtils, DecodesValuesOutsideTheRangeWithoutFault) {
    TSystemTime st;
    // NaN falls back to the epoch year, while values too large or too small stop at years 9999 and
    // 1.
    DecodeDateTime(std::numeric_limits<double>::quiet_NaN(), st);
    EXPECT_EQ(st.Year, 1899);
    DecodeDateTime(1e300, st);
    EXPECT_EQ(st.Year, 9999);
    EXPECT_EQ(st.Month, 12);
    EXPECT_EQ(st.Day, 31);
    DecodeDateTime(-std::numeric_limits<double>::infinity(), st);
    EXPECT_EQ(st.Year, 1);
    EXPECT_EQ(st.Month, 1);
}

TEST(DateTimeUtils, FormatsWithTheLettersOfTheFormatText) {
    const TDateTime dt = Encode(2024, 3, 5, 14, 7, 9, 23);
    struct Case {
        const char* format;
        const char* text;
    };
    // A single letter prints without padding and repeated ones pad, so millisecond 23 is 23 for z
    // and 023 for ZZZ. Quoted text is copied as it stands, and both c and an empty format give the
    // short date plus the long time.
    const Case cases[] = {
        {"YYYYMMDD_hhnnss", "20240305_140709"},
        {"YYYYMMDD_HHmmss", "20240305_140709"}, // m right after an hour is the minute
        {"YYMMDD HHNNSS,ZZZ", "240305 140709,023"},
        {"yyyy-mm-dd hh:nn:ss.zzz", "2024-03-05 14:07:09.023"},
        {"hh:mm", "14:07"},
        {"d.m.yy h:n:s z", "5.3.24 14:7:9 23"},
        {"'hh' hh \"mm\"", "hh 14 mm"},
        {"c", "2024-03-05 14:07:09"},
        {"", "2024-03-05 14:07:09"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatDateTime(c.format, dt, IsoFormat()), c.text) << c.format;
}

TEST(DateTimeUtils, DateTimeToStrLeavesOutMidnight) {
    TFormatSettings fs = IsoFormat();
    EXPECT_EQ(DateTimeToStr(0.0, fs), "1899-12-30");
    EXPECT_EQ(DateTimeToStr(Encode(2024, 1, 31, 0, 0, 1), fs), "2024-01-31 00:00:01");
    fs.ShortDateFormat = "dd.mm.yyyy c"; // a nested "c" must not recurse
    EXPECT_EQ(DateTimeToStr(Encode(2024, 1, 31), fs), "31.01.2024 ");
}

TEST(DateTimeUtils, SystemClockConversionsRoundTrip) {
    using namespace std::chrono;
    const system_clock::time_point tp =
        system_clock::time_point(milliseconds(1705320000123LL)); // 2024-01-15 12:00 UTC
    const TDateTime utc = DateTimeFromSystemClock(tp, false);
    EXPECT_NEAR(utc, Encode(2024, 1, 15, 12, 0, 0, 123), 1e-9);
    // A fraction of a day cannot hold every millisecond exactly, so equality depends on the way
    // back being rounded.
    EXPECT_EQ(DateTimeToSystemClock(utc, false), tp);

    const TDateTime local = DateTimeFromSystemClock(tp, true);
    EXPECT_LE(std::fabs(local - utc), 1.0); // time zones stay within a day
    EXPECT_EQ(DateTimeToSystemClock(local, true), tp);
}
