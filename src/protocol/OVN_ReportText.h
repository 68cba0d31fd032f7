#pragma once

// The report text line and the decoding of the channel values of every device
// family: packed 7-byte values (ColdFire), 8-byte doubles with a range index
// (ESP32), 16-byte phases (FPGA), interval-counter values and simulator doubles.
// Every routine works on one source's conversion state on its report thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/App_CommonTypes.h"
#include "core/OVN_PhaseValue.h"
#include "protocol/OVN_SourceState.h"

// Scaling of packed values in the averaging modes, by the interval key
// 14 x (header bit 1) + header bits 8-11.
inline constexpr std::array<std::int32_t, 21> AverageExponentOffset = {
    0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 8, 15, 15, 15, 15, 15, 15};
inline constexpr std::array<std::int32_t, 21> AverageDivisor = {
    1,    2,     5,     10,  20,    50,    100,   200,   500,   1000, 2000,
    5000, 10000, 20000, 250, 25000, 25000, 25000, 31250, 31250, 31250};
// Indexed by the packed exponent 0..16.
inline constexpr std::array<std::uint8_t, 17> DecimalsByExponent = {11, 11, 11, 11, 10, 10, 10, 9, 9,
                                                                    9,  8,  8,  8,  7,  7,  7,  7};
// Indexed by the range index of an ESP32 double.
inline constexpr std::array<std::uint8_t, 16> DecimalsByRange = {11, 11, 11, 10, 10, 10, 10, 9,
                                                                 9,  9,  8,  8,  8,  7,  7,  7};
// Periods after which an ESP32 phase of that range wraps; range 15 never wraps.
inline constexpr std::array<std::int64_t, 16> RangeStep = {
    1LL << 18, 1LL << 19, 1LL << 20, 1LL << 21, 1LL << 22, 1LL << 23, 1LL << 24, 1LL << 25,
    1LL << 26, 1LL << 27, 1LL << 28, 1LL << 29, 1LL << 30, 1LL << 31, 1LL << 32, 0};

// Largest interval-counter value; larger ones are capped to it.
inline constexpr double CIVCValueLimit = 999999999.999;
// Interval-counter value when either interpolator reads 0.
inline constexpr double CIVCNoValue = -9.99;

// Header extraction: set the source's code fields and return the payload.
// A missing code byte of a truncated report reads as 0.
std::string CheckHeader(TReportConversionState& source, const std::string& report, bool eightByteValues);
// The same into payload, whose room is reused.
void CheckHeader(TReportConversionState& source, const std::string& report, bool eightByteValues,
                 std::string& payload);
std::string ExtractReportHeader(TReportConversionState& source, const std::string& report);
// Throws EConvertError when the first four characters are no hexadecimal number.
std::string CheckASCIIHeader(TReportConversionState& source, const std::string& text);
// The first four characters of a text line as a report code; EConvertError otherwise.
std::int32_t TextReportCode(const std::string& text);

// Packed 7-byte values into the source's channel arrays; result the value count.
int ReadPackedPhases(TReportConversionState& source, const std::string& payload);
int ReadPackedSigned(TReportConversionState& source, const std::string& payload);
int ReadPackedFrequencies(TReportConversionState& source, const std::string& payload);
void FormatPackedPhases(TReportConversionState& source, const std::string& payload, std::string& line);
void FormatPackedSigned(TReportConversionState& source, const std::string& payload, std::string& line);
void FormatPackedFrequencies(TReportConversionState& source, const std::string& payload, std::string& line);
void FormatPackedRawData(TReportConversionState& source, const std::string& payload, std::string& line);

// ESP32 8-byte values.
std::uint8_t ESPRangeIndex(std::string_view value);
// The phase double with the range-index bits turned back into exponent bits.
double RestoreESPPhase(std::string_view value);
// Phase of one ESP32 value (channel counted from 0) with the channel's wraps
// added; LastPhase and PeriodOffset follow it. A value that does not split into
// 64-bit periods gives 0 and an exception line (channel 1 only with channelOneLogs,
// which also logs the channel's wraps).
TOVN_PhaseValue TrackESPPhase(TReportConversionState& source, std::size_t channel, double value,
                              std::uint8_t range, const std::string& label, bool channelOneLogs);
std::string ReadESPPhase(TReportConversionState& source, const std::string& payload);
void FormatESPFrequencies(TReportConversionState& source, const std::string& payload, std::string& line);
std::string FormatESPDoubles(TReportConversionState& source, const std::string& payload);
std::string FormatESPRawData(TReportConversionState& source, const std::string& payload);

// A whole FPGA line from a report that still holds its 2-byte code. Values
// beyond 24 are cut, with an error line on logId (the main log unless given;
// -1 for none, when the caller logged the cut already).
std::string ConvertFPGAPhaseReport(const std::string& report, std::uint16_t headerWord,
                                   const TFormatSettings& formatSettings, int logId = 0);

// Interval-counter values. NaN when the marker bits do not fit the channel or
// fewer than seven bytes are given.
double ReadIVCValue(std::string_view bytes, int channel);
// The one-channel six-byte form; NaN for fewer than six bytes.
double ReadIVCSixByteValue(std::string_view bytes);
int ReadIVC(TReportConversionState& source, const std::string& payload);

void ConvertDemoValues(TReportConversionState& source, const std::string& payload, std::string& line);

// Little-endian reads of the value layouts; 0 for bytes beyond the end.
double ReadDoubleLE(std::string_view bytes, std::size_t offset);
std::int64_t ReadInt64LE(std::string_view bytes, std::size_t offset);
// Big-endian read of count bytes; missing bytes read as 0.
std::uint32_t ReadBigEndian(std::string_view bytes, std::size_t offset, std::size_t count);
// Number of whole values of valueSize bytes in a payload, at most 24; more are
// logged as truncated with the routine's name.
int ClampedValueCount(const TReportConversionState& source, const char* routine, std::size_t payloadSize,
                      std::size_t valueSize);
