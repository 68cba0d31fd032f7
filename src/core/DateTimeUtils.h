#pragma once

// Points in time as TDateTime (days since 1899-12-30), their conversion from and
// to the system clock, and their parts and texts.

#include <chrono>
#include <cstdint>
#include <string>

#include "core/App_CommonTypes.h"

constexpr double MSecsPerDay = 86400000.0;
// 1970-01-01 as a TDateTime.
constexpr TDateTime UnixDateDelta = 25569.0;
// 0001-01-01 and the day after 9999-12-31: the range a TDateTime is decoded in.
constexpr TDateTime MinDateTime = -693593.0;
constexpr TDateTime MaxDateTime = 2958466.0;

// A point in time broken down into its parts; DayOfWeek 0 is Sunday.
struct TSystemTime {
    std::uint16_t Year = 0;
    std::uint16_t Month = 0;
    std::uint16_t DayOfWeek = 0;
    std::uint16_t Day = 0;
    std::uint16_t Hour = 0;
    std::uint16_t Minute = 0;
    std::uint16_t Second = 0;
    std::uint16_t Millisecond = 0;
};

// local: the TDateTime is in the local time of this machine, else in UTC.
TDateTime DateTimeFromSystemClock(std::chrono::system_clock::time_point tp, bool local);
std::chrono::system_clock::time_point DateTimeToSystemClock(TDateTime dt, bool local);

// False (dt untouched) for a part out of range or an impossible date.
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                       TDateTime& dt);
// Rounded to the millisecond; NaN and values out of range are taken as the
// nearest end of the range (NaN as 0).
void DecodeDateTime(TDateTime dt, TSystemTime& st);

// Letters (either case): yy/yyyy year, m/mm month (minutes right after an hour),
// d/dd day, h/hh hour, n/nn minute, s/ss second, z/zzz milliseconds, c the short
// date and, unless it is midnight, a blank and the long time. Text in quotes and
// every other character are copied. An empty format means "c".
std::string FormatDateTime(const std::string& format, TDateTime dt, const TFormatSettings& fs);
std::string DateTimeToStr(TDateTime dt, const TFormatSettings& fs);
