#pragma once

// Small value types shared across the system: dynamic arrays, the Allan persist
// entries, a ring of doubles, number format settings and the number text helpers.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Point in time: days since 1899-12-30 with the time of day as fraction.
using TDateTime = double;

using TArrayOfByte = std::vector<std::uint8_t>;
using TBoolArray = std::vector<bool>;
using TDoubleArray = std::vector<double>;
using TIntArray = std::vector<std::int32_t>;
using TInt64Array = std::vector<std::int64_t>;

// A text that should be a number (or a date) is not one.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Running bounds of one persisted Allan deviation value; both bounds are NaN
// until the first real value arrives.
class TAllanPersistEntry {
public:
    explicit TAllanPersistEntry(std::int32_t index);
    void AddValue(double x);

    double Max;
    double Min;
    std::int32_t Index;
};

using TPersistArray = std::vector<std::unique_ptr<TAllanPersistEntry>>;

struct TIntMinMax {
    std::int32_t Index;
    std::int32_t Min;
    std::int32_t Max;
};

void ResetIntMinMax(TIntMinMax& m);

// Ring of doubles with a running mean. The owner sets Capacity; the storage
// follows it, so a push never writes outside Items.
struct TDoubleRingBuffer {
    std::uint16_t Filled = 0;
    std::vector<double> Items;
    std::uint16_t Capacity = 0;
    std::uint16_t WriteIndex = 0;

    void Push(double value);
    double Average() const;
    void Clear();
};

// Allan value kinds 0 "Freq", 1 "PhaseRes", 2 "PhaseDiff"; empty for others.
std::string AllanTypeToStr(int kind);

std::string InsertThousandSeparators(const std::string& digits, char separator);
std::string IntToGroupedStr(std::int64_t value, char separator);
std::string UIntToGroupedStr(std::uint64_t value, char separator);

// Wall-clock microseconds since 1970-01-01.
std::int64_t MicroSecondsNow();
double Int64ToFloat(std::int64_t value);

// Number and date format of texts shown, logged or parsed.
struct TFormatSettings {
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';
    std::string ShortDateFormat = "yyyy-mm-dd";
    std::string LongTimeFormat = "hh:nn:ss";
};

// The process-wide defaults: separators of the user's locale (read once, without
// touching the global locale), '.' and ',' when it gives none.
const TFormatSettings& DefaultFormatSettings();

// The one place where numbers become text: printf-style in the "C" locale, then
// every '.' is replaced by the wanted separator. Use it only with number
// conversions, never with "%s" of outside text.
std::string FormatNumberText(char decimalSeparator, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// General floating text: shortest form with up to 15 significant digits.
std::string FloatToGeneralText(long double value, char decimalSeparator);

// Without blanks and control characters (bytes up to ' ') at both ends.
std::string Trim(const std::string& text);

// Decimal integer: optional leading blanks, optional sign, digits; nothing else.
bool TryStrToInt64(const std::string& text, std::int64_t& value);
// Decimal floating number with the given separator, blanks and control
// characters at both ends ignored; a '.' is refused when the separator is not
// '.'. Names like "nan" or "inf" are no numbers.
bool TryStrToFloat(const std::string& text, long double& value, char decimalSeparator);
bool TryStrToFloat(const std::string& text, double& value, char decimalSeparator);
