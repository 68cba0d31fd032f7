/*
 * Converts TDateTime values to and from calendar parts and system clock times, and turns them into
 * text. SplitDateTime takes the double apart for DecodeDateTime and DateTimeToSystemClock, and
 * JoinDateTime puts it together for TryEncodeDateTime; the two must agree on how a negative value
 * carries its time. Calendar arithmetic runs on days since 1970, so UnixDateDelta is added or
 * subtracted around it. FormatDateTime decodes once and hands the parts to FormatInto, which calls
 * itself for the letter c.
 */
#include "core/DateTimeUtils.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>

namespace {

constexpr std::int64_t MsPerDay = 86400000;

// Days since 1970-01-01 of a proleptic Gregorian date and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March here, so January and February belong to the year before and a
    // leap day comes last in its year.
    y -= m <= 2;
    // Division truncates toward zero; the -399 makes it round down for negative years, which keeps
    // yoe in 0 .. 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year with March 1 as 0: for May 1 the month term is (153 * 2 + 2) / 5 = 61, the
    // days of March and April.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 era is 4 and doe is 135080, so 584388 + 135080 - 719468 gives day 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last term serves the final day of an
    // era: 146096 - 100 + 4 - 1 = 145999, which gives year 399 and not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts from March as 0, so 10 and 11 are January and February, for which the next line
    // moves on to the following year.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

bool IsLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 .. 12, as it indexes the table; TryEncodeDateTime checks the month before it calls
// this.
int DaysInMonth(int y, int m) {
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

TDateTime ClampDateTime(TDateTime dt) {
    // NaN fails both comparisons below and would reach the integer conversion in SplitDateTime.
    if (std::isnan(dt)) return 0.0;
    if (dt < MinDateTime) return MinDateTime;
    // Stops one millisecond short of MaxDateTime, so the last day decoded is 9999-12-31.
    if (dt > MaxDateTime - 1.0 / MSecsPerDay) return MaxDateTime - 1.0 / MSecsPerDay;
    return dt;
}

// Whole days and milliseconds of the day; a negative TDateTime counts its time
// of day away from zero, as the date-time format has always done.
void SplitDateTime(TDateTime dt, std::int64_t& days, std::int64_t& msOfDay) {
    dt = ClampDateTime(dt);
    // -1.25 splits into day -1 and 0.25 of a day, which is 06:00 on 1899-12-29.
    const double whole = std::trunc(dt);
    days = static_cast<std::int64_t>(whole);
    msOfDay = std::llround(std::fabs(dt - whole) * MsPerDay);
    // A time less than half a millisecond before midnight rounds up to a full day and has to
    // become 00:00 of the next one, or the hour would decode as 24.
    if (msOfDay >= MsPerDay) {
        msOfDay = 0;
        ++days;
    }
}

TDateTime JoinDateTime(std::int64_t days, std::int64_t msOfDay) {
    const double time = static_cast<double>(msOfDay) / MsPerDay;
    // Mirrors SplitDateTime: day -1 at 06:00 gives -1.25, not -0.75.
    return days < 0 ? static_cast<double>(days) - time : static_cast<double>(days) + time;
}

std::string Pad(unsigned value, int width) {
    std::string s = std::to_string(value);
    if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
    return s;
}

unsigned PartOf(char letter, char lastToken, const TSystemTime& st) {
    switch (letter) {
    case 'M':
        return lastToken == 'H' ? st.Minute : st.Month; // minutes right after an hour
    case 'D':
        return st.Day;
    case 'H':
        return st.Hour;
    case 'N':
        return st.Minute;
    default:
        return st.Second;
    }
}

void FormatInto(std::string& out, const std::string& format, const TSystemTime& st, const TFormatSettings& fs,
                int depth) {
    // The conditional yields a temporary string; binding it to a const reference keeps it alive
    // until the function returns.
    const std::string& fmt = format.empty() ? std::string("c") : format;
    char lastToken = 0;
    std::size_t i = 0;
    while (i < fmt.size()) {
        const char c = fmt[i];
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::size_t run = 1;
        while (i + run < fmt.size() && std::toupper(static_cast<unsigned char>(fmt[i + run])) == u)
            ++run;
        switch (u) {
        case 'Y':
            out += run <= 2 ? Pad(st.Year % 100, 2) : Pad(st.Year, 4);
            break;
        case 'M':
        case 'D':
        case 'H':
        case 'N':
        case 'S':
            // One token takes at most two letters, and the rest of a longer run starts the next
            // token: ddd on the 5th gives 055.
            run = std::min<std::size_t>(run, 2);
            out += Pad(PartOf(u, lastToken, st), static_cast<int>(run));
            break;
        case 'Z':
            run = run >= 3 ? 3 : 1;
            out += Pad(st.Millisecond, static_cast<int>(run));
            break;
        case 'C':
            run = 1;
            // Only the outermost format expands c. A short date or long time format that contains
            // c itself, or is empty, adds nothing for it instead of recursing without end.
            if (depth == 0) {
                FormatInto(out, fs.ShortDateFormat, st, fs, 1);
                if (st.Hour != 0 || st.Minute != 0 || st.Second != 0 || st.Millisecond != 0) {
                    out += ' ';
                    FormatInto(out, fs.LongTimeFormat, st, fs, 1);
                }
            }
            break;
        case '"':
        case '\'': {
            // Only the same kind of quote closes the text, so the other kind can stand inside it.
            // Without a closing quote the text runs to the end of the format.
            const std::size_t close = fmt.find(c, i + 1);
            const std::size_t end = close == std::string::npos ? fmt.size() : close;
            out.append(fmt, i + 1, end - i - 1);
            run = (close == std::string::npos ? end : close + 1) - i;
            i += run;
            continue;
        }
        default:
            out.append(run, c);
            i += run;
            continue;
        }
        // Literals and quoted text skip this line, so in hh:mm the colon leaves H as the last
        // token and mm means minutes.
        lastToken = u;
        i += run;
    }
}

} // namespace

TDateTime DateTimeFromSystemClock(std::chrono::system_clock::time_point tp, bool local) {
    using namespace std::chrono;
    std::int64_t us = duration_cast<microseconds>(tp.time_since_epoch()).count();
    if (local) {
        // Rounds down, so a time before 1970 with a fraction falls into the second it belongs to
        // when the offset is looked up.
        const std::time_t secs = static_cast<std::time_t>(floor<seconds>(tp).time_since_epoch().count());
        std::tm tm{};
        if (localtime_r(&secs, &tm)) us += static_cast<std::int64_t>(tm.tm_gmtoff) * 1000000;
    }
    return UnixDateDelta + static_cast<double>(us) / (MSecsPerDay * 1000.0);
}

std::chrono::system_clock::time_point DateTimeToSystemClock(TDateTime dt, bool local) {
    using namespace std::chrono;
    std::int64_t days = 0;
    std::int64_t msOfDay = 0;
    SplitDateTime(dt, days, msOfDay);
    // Milliseconds since 1970-01-01 as read on the clock of dt's time base.
    const std::int64_t wallMs = (days - static_cast<std::int64_t>(UnixDateDelta)) * MsPerDay + msOfDay;
    std::int64_t secs = wallMs / 1000;
    std::int64_t ms = wallMs % 1000;
    // Before 1970 the remainder is negative: -1 ms becomes second -1 plus 999 ms, because the
    // parts below need whole seconds rounded down.
    if (ms < 0) {
        ms += 1000;
        --secs;
    }
    if (local) {
        const std::time_t asUtc = static_cast<std::time_t>(secs);
        std::tm tm{};
        // gmtime_r only breaks the wall time into its fields; mktime then reads those fields as
        // local time, and tm_isdst = -1 lets it work out daylight saving itself. If either fails,
        // secs stays as if the wall time were UTC.
        if (gmtime_r(&asUtc, &tm)) {
            tm.tm_isdst = -1;
            const std::time_t t = std::mktime(&tm);
            if (t != static_cast<std::time_t>(-1)) secs = t;
        }
    }
    return system_clock::time_point(duration_cast<system_clock::duration>(milliseconds(secs * 1000 + ms)));
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                       TDateTime& dt) {
    if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
    if (day < 1 || day > DaysInMonth(year, month)) return false;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return false;
    if (millisecond < 0 || millisecond > 999) return false;
    const std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                              static_cast<std::int64_t>(UnixDateDelta);
    const std::int64_t ms = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
    dt = JoinDateTime(days, ms);
    return true;
}

void DecodeDateTime(TDateTime dt, TSystemTime& st) {
    std::int64_t days = 0;
    std::int64_t msOfDay = 0;
    SplitDateTime(dt, days, msOfDay);
    const std::int64_t unixDays = days - static_cast<std::int64_t>(UnixDateDelta);
    std::int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    CivilFromDays(unixDays, y, m, d);
    // The clamping in SplitDateTime keeps the year within 1 .. 9999, so it fits the 16 bits.
    st.Year = static_cast<std::uint16_t>(y);
    st.Month = static_cast<std::uint16_t>(m);
    st.Day = static_cast<std::uint16_t>(d);
    // 1970-01-01 was a Thursday.
    st.DayOfWeek = static_cast<std::uint16_t>(((unixDays % 7) + 11) % 7);
    st.Hour = static_cast<std::uint16_t>(msOfDay / 3600000);
    st.Minute = static_cast<std::uint16_t>(msOfDay / 60000 % 60);
    st.Second = static_cast<std::uint16_t>(msOfDay / 1000 % 60);
    st.Millisecond = static_cast<std::uint16_t>(msOfDay % 1000);
}

std::string FormatDateTime(const std::string& format, TDateTime dt, const TFormatSettings& fs) {
    TSystemTime st;
    DecodeDateTime(dt, st);
    std::string out;
    FormatInto(out, format, st, fs, 0);
    return out;
}

std::string DateTimeToStr(TDateTime dt, const TFormatSettings& fs) {
    return FormatDateTime("c", dt, fs);
}
