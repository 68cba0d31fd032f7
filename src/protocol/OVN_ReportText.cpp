#include "protocol/OVN_ReportText.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/LogUnit.h"
#include "core/OVN_PhaseValue.h"
#include "core/OVN_TransferUtils.h"
#include "core/OVN_TransmitReport.h"
#include "core/OVN_Utils.h"
#include "protocol/OVN_FixedForm.h"

namespace {

constexpr std::size_t CPackedSize = 7;
constexpr std::size_t CESPSize = 8;
constexpr std::size_t CFPGASize = 16;
// Packed phase offsets are kept modulo 2^62.
constexpr std::uint64_t COffsetMask = 0x3FFFFFFFFFFFFFFFull;
// Magnitude from which a double no longer splits into 64-bit periods.
constexpr double CPeriodsLimit = 9.2e18;

std::uint8_t ByteAt(std::string_view s, std::size_t i) {
    return i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0;
}

std::int64_t WrapAdd(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

std::string PadLeft(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Whole part and fraction digits of a fixed-point text of value >= 0. A fraction
// that rounds up to a whole period shows in the whole part, never as a text a
// full period short. Not-finite values give their text as the whole part.
struct TFixedParts {
    std::string Whole;
    std::string Digits;
};

TFixedParts FixedParts(long double value, int decimals) {
    // Every report passes here once per channel. For a value that is a double
    // (packed values are), to_chars gives the digits printf would, both being
    // exact, without printf's multi-precision work.
    std::array<char, 96> buffer{};
    const auto asDouble = static_cast<double>(value);
    const std::to_chars_result r =
        std::isfinite(value) && static_cast<long double>(asDouble) == value && std::fabs(asDouble) < 1e40
            ? std::to_chars(buffer.data(), buffer.data() + buffer.size(), asDouble, std::chars_format::fixed,
                            decimals)
            : std::to_chars_result{nullptr, std::errc::value_too_large};
    const std::string text = r.ec == std::errc() ? std::string(buffer.data(), r.ptr)
                                                 : FormatNumberText('.', "%.*Lf", decimals, value);
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos) return {text, {}};
    return {text.substr(0, dot), text.substr(dot + 1)};
}

std::int64_t WholeOf(const TFixedParts& parts) {
    std::int64_t whole = 0;
    if (!TryStrToInt64(parts.Whole, whole)) return 0;
    return whole;
}

struct TPackedValue {
    int Exponent;          // 1..16
    int Nibble;            // low nibble of byte 0, top of the mantissa
    std::int64_t Mantissa; // 52 bits, unsigned
};

[[gnu::always_inline]] inline TPackedValue DecodePacked(std::string_view v) {
    TPackedValue p{};
    const std::uint8_t b0 = ByteAt(v, 0);
    p.Exponent = b0 >> 4;
    if (p.Exponent == 0) p.Exponent = 16;
    p.Nibble = b0 & 15;
    std::uint64_t m = static_cast<std::uint64_t>(p.Nibble);
    if (v.size() >= CPackedSize) {
        // The six big-endian bytes behind byte 0 at once, put together in
        // registers: one word read back from stores of its parts waits for them.
        std::uint32_t high = 0;
        std::uint16_t low = 0;
        std::memcpy(&high, v.data() + 1, sizeof high);
        std::memcpy(&low, v.data() + 5, sizeof low);
        const std::uint64_t bytes = high | static_cast<std::uint64_t>(low) << 32;
        m = m << 48 | __builtin_bswap64(bytes) >> 16;
    } else {
        for (std::size_t k = 1; k < CPackedSize; ++k)
            m = (m << 8) | ByteAt(v, k);
    }
    p.Mantissa = static_cast<std::int64_t>(m);
    return p;
}

// Interval key of the averaging tables, or -1 (logged) when the header names an
// interval the tables do not hold.
int AverageKey(const TReportConversionState& source, const char* routine) {
    const int k = 14 * ((source.ReportCode >> 1) & 1) + ((source.ReportCode >> 8) & 15);
    if (k < static_cast<int>(AverageDivisor.size())) return k;
    source.LogError(std::string(".") + routine + " interval key " + std::to_string(k) +
                    " outside the averaging table, values not scaled");
    return -1;
}

bool IsAveraging(const TReportConversionState& source) {
    return (source.ReportCode & 0x1000) != 0;
}

// 2^k exactly: a product with it is the ldexp, without the library call that
// every packed value would otherwise pay.
long double PowerOfTwo(int k) {
    static constexpr std::array<long double, 127> table = [] {
        std::array<long double, 127> t{};
        for (int i = 0; i < 63; ++i) {
            t[static_cast<std::size_t>(63 + i)] = static_cast<long double>(std::uint64_t{1} << i);
            t[static_cast<std::size_t>(63 - i)] = 1.0L / static_cast<long double>(std::uint64_t{1} << i);
        }
        return t;
    }();
    return k > -63 && k < 63 ? table[static_cast<std::size_t>(k + 63)] : std::ldexp(1.0L, k);
}

// 2^k for the unaveraged packed values, whose k lies in -34..-19.
double PowerOfTwoDouble(int k) {
    static constexpr std::array<double, 64> table = [] {
        std::array<double, 64> t{};
        for (int i = 0; i < 64; ++i)
            t[static_cast<std::size_t>(i)] = 1.0 / static_cast<double>(std::uint64_t{1} << i);
        return t;
    }();
    return k <= 0 && k > -64 ? table[static_cast<std::size_t>(-k)] : std::ldexp(1.0, k);
}

long double Scaled(std::int64_t mantissa, int exponent, int key, bool average) {
    if (key < 0) return static_cast<long double>(mantissa) * PowerOfTwo(exponent - 35);
    const int offset = average ? AverageExponentOffset[static_cast<std::size_t>(key)] : 0;
    const long double scaled = static_cast<long double>(mantissa) * PowerOfTwo(exponent - 35 + offset);
    return average ? scaled / AverageDivisor[static_cast<std::size_t>(key)] : scaled;
}

[[gnu::always_inline]] inline void TrackPackedWrap(TReportConversionState& source, std::size_t i, double v,
                                                   int e, int nibble) {
    const double p = source.LastValue[i];
    const int q = source.LastExponent[i];
    std::uint64_t o = static_cast<std::uint64_t>(source.PeriodOffset[i]);
    const auto pow2 = [](int x) { return std::uint64_t{1} << x; };
    if (q + 1 == e) {
        const std::uint64_t step = pow2(e + 16);
        if (v < p) o += step;
        if (v > p + static_cast<double>(step)) o -= step;
    } else if (q == e) {
        if (v < p) o += pow2(e + 17);
    } else if (q - 1 == e) {
        if (v < p) {
            const int t = source.LastTopNibble[i] & 12;
            const bool bit3 = (nibble & 8) != 0;
            if ((t == 4 && !bit3) || t == 8)
                o += pow2(e + 17);
            else if (t == 12)
                o += bit3 ? pow2(e + 17) : pow2(e + 18);
        }
    } else {
        o = 0;
    }
    source.PeriodOffset[i] = static_cast<std::int64_t>(o & COffsetMask);
}

// The magnitude fields of signed and frequency values: the whole part is cut
// from the front so that the field keeps 26 characters and all its decimals.
void AppendMagnitudeFields(const TReportConversionState& source, int n, bool withSign, std::string& line) {
    const char sep = source.FormatSettings.DecimalSeparator;
    for (int i = 0; i < n; ++i) {
        const auto idx = static_cast<std::size_t>(i);
        const TFixedParts parts = FixedParts(source.LastValue[idx], source.ChannelDecimals[idx]);
        const bool negative = withSign && source.LastTopNibble[idx] < 0;
        std::string whole = (negative ? "-" : "") + parts.Whole;
        const std::size_t f = parts.Digits.size();
        if (whole.size() + f < 26) {
            whole = PadLeft(whole, 25 - f);
        } else {
            const std::size_t keep = 25 - f;
            const std::string digits = negative ? whole.substr(1) : whole;
            const std::size_t digitsKept = negative ? keep - 1 : keep;
            whole = (negative ? "-" : "") + digits.substr(digits.size() - digitsKept);
        }
        line += ';' + whole + sep + parts.Digits;
    }
}

bool SplitFails(double v) {
    return !std::isfinite(v) || std::fabs(v) >= CPeriodsLimit;
}

std::string FormatESPValues(TReportConversionState& source, const std::string& payload, bool frequency,
                            const char* routine) {
    const int n = ClampedValueCount(source, routine, payload.size(), CESPSize);
    std::string fields;
    for (int i = 0; i < n; ++i) {
        const std::string_view value =
            std::string_view(payload).substr(static_cast<std::size_t>(i) * CESPSize, CESPSize);
        const std::uint8_t decimals = DecimalsByRange[ESPRangeIndex(value)];
        source.ChannelDecimals[static_cast<std::size_t>(i)] = decimals;
        double v = ReadDoubleLE(value, 0);
        // The module sends frequencies in Hz; the line carries kHz.
        if (frequency) v /= 1000.0;
        std::string text = FormatNumberText(source.FormatSettings.DecimalSeparator, "%.*f", decimals, v);
        if (text.size() > 25) text.resize(25);
        fields += ';' + PadLeft(text, 26);
    }
    return fields;
}

} // namespace

double ReadDoubleLE(std::string_view bytes, std::size_t offset) {
    const std::uint64_t raw = static_cast<std::uint64_t>(ReadInt64LE(bytes, offset));
    double v;
    std::memcpy(&v, &raw, sizeof v);
    return v;
}

std::int64_t ReadInt64LE(std::string_view bytes, std::size_t offset) {
    std::uint64_t raw = 0;
    for (std::size_t k = 8; k-- > 0;)
        raw = (raw << 8) | ByteAt(bytes, offset + k);
    return static_cast<std::int64_t>(raw);
}

std::uint32_t ReadBigEndian(std::string_view bytes, std::size_t offset, std::size_t count) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < count; ++k)
        v = (v << 8) | ByteAt(bytes, offset + k);
    return v;
}

int ClampedValueCount(const TReportConversionState& source, const char* routine, std::size_t payloadSize,
                      std::size_t valueSize) {
    const std::size_t n = payloadSize / valueSize;
    if (n <= static_cast<std::size_t>(OVN_ChannelCount)) return static_cast<int>(n);
    source.LogError(std::string(".") + routine + " Measured data too long, " + std::to_string(n) +
                    " channels reported, truncated to " + std::to_string(OVN_ChannelCount) + " channels");
    return OVN_ChannelCount;
}

// ---- header extraction ----

std::string CheckHeader(TReportConversionState& source, const std::string& report, bool eightByteValues) {
    std::string payload;
    CheckHeader(source, report, eightByteValues, payload);
    return payload;
}

void CheckHeader(TReportConversionState& source, const std::string& report, bool eightByteValues,
                 std::string& payload) {
    const std::size_t valueSize =
        eightByteValues || source.GetHost().GetPeerType() == 2 ? CESPSize : CPackedSize;
    source.ReportCode = ByteAt(report, 0) * 256 + ByteAt(report, 1);
    if (ByteAt(report, 0) < 0xF0) {
        source.PackedActive = false;
        if (report.size() > 2)
            payload.assign(report, 2);
        else
            payload.clear();
    } else {
        // A packed group: the low nibble of the marker byte + 1 reports of equal length.
        source.PackedActive = true;
        source.PackedCount = (ByteAt(report, 0) & 15) + 1;
        source.ReportCode = ByteAt(report, 1) * 256 + ByteAt(report, 2);
        source.PackedData = report.size() > 3 ? report.substr(3) : std::string();
        source.PackedLength = static_cast<std::int32_t>(source.PackedData.size()) / source.PackedCount;
        payload = source.PackedData;
    }
    source.IsMeasurement = ((source.ReportCode >> 12) & 7) != 7;
    if (!source.IsMeasurement) return;

    if (source.ReportCode & 0x8000) {
        source.GetHost().AddTransmitBufferOverflow();
        source.ResetDataChecks();
        source.Log(".CheckHeader: Device reports lost data -> reset data/timestamp checks");
    }
    const std::size_t length =
        source.PackedActive ? static_cast<std::size_t>(source.PackedLength) : payload.size();
    const int n = ClampedValueCount(source, "CheckHeader", length, valueSize);
    if (length / valueSize > static_cast<std::size_t>(n)) {
        const std::size_t kept = static_cast<std::size_t>(n) * valueSize;
        if (source.PackedActive) {
            std::string data;
            for (std::int32_t r = 0; r < source.PackedCount; ++r)
                data += source.PackedData.substr(static_cast<std::size_t>(r) * length, kept);
            source.PackedData = data;
            source.PackedLength = static_cast<std::int32_t>(kept);
            payload = data;
        } else {
            payload.resize(kept);
        }
    }
    source.DataHeader = source.ReportCode & ~0x8000;
}

std::string ExtractReportHeader(TReportConversionState& source, const std::string& report) {
    source.ReportCode = ByteAt(report, 0) * 256 + ByteAt(report, 1);
    source.PackedActive = false;
    std::string payload = report.size() > 2 ? report.substr(2) : std::string();
    source.IsMeasurement = source.ReportCode < 0x7000;
    if (source.IsMeasurement) {
        const int n = ClampedValueCount(source, "ExtractReportHeader", payload.size(), CESPSize);
        if (payload.size() / CESPSize > static_cast<std::size_t>(n))
            payload.resize(static_cast<std::size_t>(n) * CESPSize);
        source.DataHeader = source.ReportCode & ~0x8000;
    }
    return payload;
}

std::int32_t TextReportCode(const std::string& text) {
    if (text.size() < 4) throw EConvertError("\"" + text + "\" has no report code");
    std::int32_t code = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const char c = text[i];
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            throw EConvertError("\"" + text.substr(0, 4) + "\" is not a valid report code");
        code = code * 16 + digit;
    }
    return code;
}

std::string CheckASCIIHeader(TReportConversionState& source, const std::string& text) {
    source.ReportCode = TextReportCode(text);
    std::string rest = text.substr(4);
    if (!rest.empty() && rest[0] == ';') rest.erase(0, 1);
    rest = Trim(rest);
    source.PackedActive = false;
    source.IsMeasurement = ((source.ReportCode >> 12) & 7) != 7;
    if (source.IsMeasurement) {
        if (source.ReportCode & 0x8000) {
            source.GetHost().AddTransmitBufferOverflow();
            source.ResetDataChecks();
            source.Log(".CheckASCIIHeader: Device reports lost data -> reset data/timestamp checks");
        }
        source.DataHeader = source.ReportCode & ~0x8000;
    }
    return rest;
}

// ---- packed ColdFire values ----

namespace {

// Decodes each packed value of a payload (at most 24) for f(channel index, value,
// interval key, value count); result the count.
template <typename F>
int ForEachPacked(TReportConversionState& source, const std::string& payload, const char* routine,
                  bool needKey, F f) {
    const int n = ClampedValueCount(source, routine, payload.size(), CPackedSize);
    const int key = needKey && n > 0 ? AverageKey(source, routine) : 0;
    for (int i = 0; i < n; ++i) {
        const auto idx = static_cast<std::size_t>(i);
        // n whole values: each view lies inside the payload.
        f(idx, DecodePacked(std::string_view(payload.data() + idx * CPackedSize, CPackedSize)), key, n);
    }
    return n;
}

} // namespace

namespace {

// ReadPackedPhases with then(channel index, value) after each value's steps.
template <typename F>
int ReadPackedPhasesThen(TReportConversionState& source, const std::string& payload, F then) {
    const bool average = IsAveraging(source);
    return ForEachPacked(
        source, payload, "ReadPackedPhases", average,
        [&](std::size_t idx, const TPackedValue& p, int key, int) {
            // Unaveraged, the 52-bit mantissa times a power of two
            // is exact in a double, as in extended precision.
            const double v = average ? static_cast<double>(Scaled(p.Mantissa, p.Exponent, key, average))
                                     : static_cast<double>(p.Mantissa) * PowerOfTwoDouble(p.Exponent - 35);
            if (source.LastValue[idx] > 0) TrackPackedWrap(source, idx, v, p.Exponent, p.Nibble);
            source.LastValue[idx] = v;
            source.LastExponent[idx] = p.Exponent;
            source.LastTopNibble[idx] = p.Nibble;
            source.ChannelDecimals[idx] = DecimalsByExponent[static_cast<std::size_t>(p.Exponent)];
            then(idx, p);
        });
}

} // namespace

int ReadPackedPhases(TReportConversionState& source, const std::string& payload) {
    return ReadPackedPhasesThen(source, payload, [](std::size_t, const TPackedValue&) {});
}

int ReadPackedSigned(TReportConversionState& source, const std::string& payload) {
    const bool average = IsAveraging(source);
    return ForEachPacked(source, payload, "ReadPackedSigned", average,
                         [&](std::size_t idx, const TPackedValue& p, int key, int n) {
                             std::int64_t m = p.Mantissa;
                             if (p.Nibble & 8) m -= std::int64_t{1} << 52;
                             // Channel 1 is the reference of a difference report and stays unaveraged.
                             const bool scaleThis = average && !(idx == 0 && n > 1);
                             source.LastValue[idx] =
                                 static_cast<double>(Scaled(m < 0 ? -m : m, p.Exponent, key, scaleThis));
                             source.LastExponent[idx] = p.Exponent;
                             source.LastTopNibble[idx] = m < 0 ? -1 : (m > 0 ? 1 : 0);
                             source.ChannelDecimals[idx] =
                                 DecimalsByExponent[static_cast<std::size_t>(p.Exponent)];
                         });
}

int ReadPackedFrequencies(TReportConversionState& source, const std::string& payload) {
    const bool average = IsAveraging(source);
    return ForEachPacked(source, payload, "ReadPackedFrequencies", true,
                         [&](std::size_t idx, const TPackedValue& p, int key, int) {
                             const long double divisor =
                                 key < 0 ? 1.0L : AverageDivisor[static_cast<std::size_t>(key)];
                             // Periods per interval over the interval in ms: kHz.
                             source.LastValue[idx] =
                                 static_cast<double>(Scaled(p.Mantissa, p.Exponent, key, average) / divisor);
                             source.LastExponent[idx] = p.Exponent;
                             source.ChannelDecimals[idx] = static_cast<std::uint8_t>(
                                 DecimalsByExponent[static_cast<std::size_t>(p.Exponent)] + 5);
                         });
}

namespace {

#if defined(__SSE2__)
using TDigitBlock = __m128i;

// x (below 10^16) as sixteen digit values 0..9, one a byte, the first one the
// most significant: its two eight-digit halves split into four four-digit
// lanes, those into eight two-digit lanes and those into sixteen one-digit
// lanes, each lane's higher part in its lower half.
[[gnu::always_inline]] inline TDigitBlock SixteenDigits(std::uint64_t x) {
    const auto high = static_cast<long long>(x / 100000000);
    const auto low = static_cast<long long>(x % 100000000);
    __m128i v = _mm_set_epi64x(low, high);
    const __m128i fours = _mm_srli_epi64(_mm_mul_epu32(v, _mm_set1_epi32(static_cast<int>(0xD1B71759u))), 45);
    v = _mm_or_si128(fours,
                     _mm_slli_epi64(_mm_sub_epi64(v, _mm_mul_epu32(fours, _mm_set1_epi32(10000))), 32));
    const __m128i twos = _mm_srli_epi16(_mm_mulhi_epu16(v, _mm_set1_epi32(5243)), 3);
    v = _mm_or_si128(twos, _mm_slli_epi32(_mm_sub_epi16(v, _mm_mullo_epi16(twos, _mm_set1_epi32(100))), 16));
    const __m128i ones = _mm_mulhi_epu16(v, _mm_set1_epi16(6554));
    return _mm_or_si128(ones, _mm_slli_epi16(_mm_sub_epi16(v, _mm_mullo_epi16(ones, _mm_set1_epi16(10))), 8));
}

// Sixteen characters at at: each digit plus the matching one of zero.
[[gnu::always_inline]] inline void StoreDigits(char* at, TDigitBlock digits, const char* zero) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                     _mm_add_epi8(digits, _mm_loadu_si128(reinterpret_cast<const __m128i*>(zero))));
}
#else
struct TDigitBlock {
    std::uint64_t High;
    std::uint64_t Low;
};

// v (below 10^8) as eight digit values, the first one in the lowest byte: split
// into two four-digit, four two-digit and eight one-digit lanes of one word.
inline std::uint64_t EightDigits(std::uint32_t v) {
    std::uint64_t x = (v / 10000) | static_cast<std::uint64_t>(v % 10000) << 32;
    const std::uint64_t hundreds = (x * 5243 >> 19) & 0x0000007F0000007FULL;
    x = hundreds | (x - hundreds * 100) << 16;
    const std::uint64_t tens = (x * 103 >> 10) & 0x000F000F000F000FULL;
    return tens | (x - tens * 10) << 8;
}

inline TDigitBlock SixteenDigits(std::uint64_t x) {
    return {EightDigits(static_cast<std::uint32_t>(x / 100000000)),
            EightDigits(static_cast<std::uint32_t>(x % 100000000))};
}

inline void StoreDigits(char* at, TDigitBlock digits, const char* zero) {
    std::uint64_t z[2];
    std::memcpy(z, zero, sizeof z);
    const std::uint64_t text[2] = {digits.High + z[0], digits.Low + z[1]};
    std::memcpy(at, text, sizeof text);
}
#endif

// From CZeroOrBlank + k: sixteen characters to add to sixteen digits so that
// the last k show and the ones before are blanks.
constexpr std::array<char, 32> CZeroOrBlank = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                               ' ', ' ', ' ', ' ', ' ', '0', '0', '0', '0', '0', '0',
                                               '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'};

// Where a field is put together: blanks, then the sixteen places of the
// periods ending at the separator, then up to sixteen decimals.
struct TFieldRoom {
    static constexpr std::size_t CDot = 32;
    alignas(16) std::array<char, 64> Text;
    TFieldRoom() { Text.fill(' '); }
};

// The usual packed phase, an exact fixed form (whole part and decimals digits,
// as ScaledFixed or DyadicFixed give it) of at most 25 characters, as the 25
// characters behind the blank of its field: blanks, the periods (whole part
// plus the channel's wraps), separator and fraction digits. False for anything
// else; PackedPhaseText takes it.
// phase, when given, gets what StrToPhase reads from the field; the caller
// sees that its plain path reads it (a separator it knows, at most 18 digits
// of periods: 25 characters with at least 6 decimals hold no more).
bool PlainPhaseField(std::int64_t exactWhole, std::uint64_t digits, int decimals, std::int64_t offset,
                     char sep, TFieldRoom& room, char* field, TOVN_PhaseValue* phase) {
    if (decimals < 1 || decimals > 16) return false;
    const std::int64_t whole = WrapAdd(exactWhole, offset);
    const bool negative = whole < 0;
    const std::uint64_t magnitude =
        negative ? std::uint64_t{0} - static_cast<std::uint64_t>(whole) : static_cast<std::uint64_t>(whole);
    // Digits of the magnitude; an odd neighbour has as many.
    const std::uint64_t odd = magnitude | 1;
    const int guess = (64 - std::countl_zero(odd)) * 1233 >> 12;
    const int wholeDigits = guess + (odd >= CFixedPow10[static_cast<std::size_t>(guess)] ? 1 : 0);
    if ((negative ? 1 : 0) + wholeDigits + 1 + decimals > 25) return false;
    if (phase != nullptr)
        // At most 16 decimals: the digits are far below 2^63.
        *phase = PlainPhaseFrom(negative, static_cast<std::int64_t>(magnitude), static_cast<std::int64_t>(digits),
                                static_cast<std::size_t>(decimals));

    char* const dot = room.Text.data() + TFieldRoom::CDot;
    // The fraction first: its leading zeros fall where the periods go.
    StoreDigits(dot + 1 + decimals - 16, SixteenDigits(digits), CZeroOrBlank.data() + 16);
    constexpr std::uint64_t CSixteenDigits = 10000000000000000ULL;
    if (magnitude < CSixteenDigits) {
        StoreDigits(dot - 16, SixteenDigits(magnitude), CZeroOrBlank.data() + wholeDigits);
    } else {
        StoreDigits(dot - 16, SixteenDigits(magnitude % CSixteenDigits), CZeroOrBlank.data() + 16);
        char* at = dot - 16;
        for (std::uint64_t rest = magnitude / CSixteenDigits; rest != 0; rest /= 10)
            *--at = static_cast<char>('0' + rest % 10);
    }
    if (negative) dot[-wholeDigits - 1] = '-';
    *dot = sep;
    std::memcpy(field, dot + 1 + decimals - 25, 25);
    // A sign or digits before the sixteen places: the blanks there again.
    if ((negative ? 1 : 0) + wholeDigits > 16) std::fill_n(room.Text.data(), TFieldRoom::CDot - 16, ' ');
    return true;
}

// The periods (whole part plus the channel's wraps), separator and fraction
// digits of a packed phase into out; result the length. Every report passes
// here once per channel, so the usual value is written without a string.
std::size_t PackedPhaseText(double value, int decimals, std::int64_t offset, char sep,
                            std::array<char, 128>& out) {
    std::int64_t exactWhole = 0;
    std::uint64_t exactDigits = 0;
    if (DyadicFixed(value, decimals, exactWhole, exactDigits)) {
        char* end = std::to_chars(out.data(), out.data() + 24, WrapAdd(exactWhole, offset)).ptr;
        *end++ = sep;
        // Two digits a step: the divisions form one chain per field.
        static constexpr auto pairs = [] {
            std::array<char, 200> t{};
            for (int v = 0; v < 100; ++v) {
                t[static_cast<std::size_t>(2 * v)] = static_cast<char>('0' + v / 10);
                t[static_cast<std::size_t>(2 * v + 1)] = static_cast<char>('0' + v % 10);
            }
            return t;
        }();
        int k = decimals;
        for (; k >= 2; k -= 2) {
            std::memcpy(end + k - 2, pairs.data() + 2 * (exactDigits % 100), 2);
            exactDigits /= 100;
        }
        if (k == 1) end[0] = static_cast<char>('0' + exactDigits % 10);
        return static_cast<std::size_t>(end - out.data()) + static_cast<std::size_t>(decimals);
    }
    // to_chars gives the digits printf would, both being exact.
    std::array<char, 96> buffer{};
    const std::to_chars_result r = std::isfinite(value) && std::fabs(value) < 1e40
                                       ? std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                                       std::chars_format::fixed, decimals)
                                       : std::to_chars_result{nullptr, std::errc::value_too_large};
    if (r.ec != std::errc()) {
        const TFixedParts parts = FixedParts(value, decimals);
        const std::string text = std::to_string(WrapAdd(WholeOf(parts), offset)) + sep + parts.Digits;
        const std::size_t n = std::min(text.size(), out.size());
        std::memcpy(out.data(), text.data(), n);
        return n;
    }
    const char* dot = std::find(buffer.data(), r.ptr, '.');
    std::int64_t whole = 0;
    const std::from_chars_result w = std::from_chars(buffer.data(), dot, whole);
    if (w.ec != std::errc() || w.ptr != dot) whole = 0;
    const char* end = std::to_chars(out.data(), out.data() + 24, WrapAdd(whole, offset)).ptr;
    auto n = static_cast<std::size_t>(end - out.data());
    out[n++] = sep;
    if (dot != r.ptr) {
        const auto digits = std::min<std::size_t>(static_cast<std::size_t>(r.ptr - dot - 1), out.size() - n);
        std::memcpy(out.data() + n, dot + 1, digits);
        n += digits;
    }
    return n;
}

} // namespace

namespace {

// The scale of an unaveraged packed phase by its exponent 1..16: 2^(exponent -
// 35) with the exponent's decimals. Each fits ScaledFixed's word.
constexpr std::array<TFixedScale, 17> CPackedScale = [] {
    std::array<TFixedScale, 17> t{};
    for (std::size_t e = 1; e < t.size(); ++e)
        t[e] = MakeFixedScale(35 - static_cast<int>(e), DecimalsByExponent[e]);
    return t;
}();
static_assert(std::all_of(CPackedScale.begin() + 1, CPackedScale.end(),
                          [](const TFixedScale& s) { return s.Fits; }));

} // namespace

void FormatPackedPhases(TReportConversionState& source, const std::string& payload, std::string& line) {
    const char sep = source.FormatSettings.DecimalSeparator;
    const bool average = IsAveraging(source);
    // Every field is ";" and 26 characters, so the line grows once, by as many
    // fields as the read takes values, and each field is written where it
    // stands right after its value is read: a report has up to 24 of them.
    const std::size_t start = line.size();
    const std::size_t count = std::min<std::size_t>(payload.size() / CPackedSize, OVN_ChannelCount);
    line.resize(start + 27 * count, ' ');
    char* const fields = line.data() + start;
    TFieldRoom room;
    // The phases go beside the line when it is a bare report code followed by
    // fields that are all plain, in a form the reader's plain path takes.
    TLinePhases& phases = source.LinePhases;
    bool plain = start == 4 && count > 0 && count <= phases.Phases.size() && (sep == '.' || sep == ',');
    const int n = ReadPackedPhasesThen(source, payload, [&](std::size_t idx, const TPackedValue& p) {
        char* const field = fields + 27 * idx;
        field[0] = ';';
        const int decimals = source.ChannelDecimals[idx];
        plain = plain && decimals >= 6;
        std::int64_t whole = 0;
        std::uint64_t digits = 0;
        // Unaveraged, the value is the mantissa times 2^(exponent - 35) exactly,
        // so its fixed form comes from them without taking the double apart.
        bool exact = true;
        if (average)
            exact = DyadicFixed(source.LastValue[idx], decimals, whole, digits);
        else
            ScaledFixed(static_cast<std::uint64_t>(p.Mantissa),
                        CPackedScale[static_cast<std::size_t>(p.Exponent)], whole, digits);
        if (exact && PlainPhaseField(whole, digits, decimals, source.PeriodOffset[idx], sep, room, field + 2,
                                     plain ? &phases.Phases[idx] : nullptr)) {
            phases.Decimals[idx] = decimals;
            return;
        }
        plain = false;
        std::array<char, 128> text{};
        const std::size_t length = std::min<std::size_t>(
            PackedPhaseText(source.LastValue[idx], decimals, source.PeriodOffset[idx], sep, text), 25);
        std::memcpy(field + 27 - length, text.data(), length);
    });
    phases.Count = n;
    phases.Usable = plain;
}

void FormatPackedSigned(TReportConversionState& source, const std::string& payload, std::string& line) {
    AppendMagnitudeFields(source, ReadPackedSigned(source, payload), true, line);
}

void FormatPackedFrequencies(TReportConversionState& source, const std::string& payload, std::string& line) {
    AppendMagnitudeFields(source, ReadPackedFrequencies(source, payload), false, line);
}

void FormatPackedRawData(TReportConversionState& source, const std::string& payload, std::string& line) {
    const int n = ClampedValueCount(source, "FormatPackedRawData", payload.size(), CPackedSize);
    for (int i = 0; i < n; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) * CPackedSize;
        line += "; " + IntToHexText(static_cast<std::int32_t>(ReadBigEndian(payload, at, 2)), 4) + ',' +
                IntToHexText(static_cast<std::int32_t>(ReadBigEndian(payload, at + 2, 2)), 4) + ',' +
                IntToHexText(static_cast<std::int32_t>(ReadBigEndian(payload, at + 4, 2)), 4);
    }
}

// ---- ESP32 doubles ----

std::uint8_t ESPRangeIndex(std::string_view value) {
    return (ByteAt(value, 7) >> 2) & 15;
}

double RestoreESPPhase(std::string_view value) {
    std::uint64_t raw = 0;
    for (std::size_t k = 0; k < 8; ++k)
        raw |= static_cast<std::uint64_t>(ByteAt(value, k)) << (8 * k);
    return PhaseValueToDouble(raw);
}

TOVN_PhaseValue TrackESPPhase(TReportConversionState& source, std::size_t channel, double value,
                              std::uint8_t range, const std::string& label, bool channelOneLogs) {
    const bool logThis = !channelOneLogs || channel == 0;
    TOVN_PhaseValue phase;
    if (SplitFails(value)) {
        if (logThis)
            LogException(source.LogId, source.Name + label + " invalid Phase",
                         EConvertError("Invalid floating point operation: " + ExtendedToText(value)));
    } else {
        phase = DoubleToPhase(value);
    }
    if (source.LastPhase[channel] > value) {
        const std::int64_t step = RangeStep[range];
        source.PeriodOffset[channel] = WrapAdd(source.PeriodOffset[channel], step);
        if (channelOneLogs && channel == 0)
            source.Log(label + " Overflow" + " old=" + ExtendedToText(source.LastPhase[channel]) +
                       " new=" + ExtendedToText(value) + " Mask=" + Int64ToHexText(step, 10));
    }
    phase.Periods = WrapAdd(phase.Periods, source.PeriodOffset[channel]);
    source.LastPhase[channel] = value;
    return phase;
}

std::string ReadESPPhase(TReportConversionState& source, const std::string& payload) {
    const int n = ClampedValueCount(source, "ReadESPPhase", payload.size(), CESPSize);
    const char sep = source.FormatSettings.DecimalSeparator;
    std::string fields;
    for (int i = 0; i < n; ++i) {
        const auto idx = static_cast<std::size_t>(i);
        const std::string_view bytes = std::string_view(payload).substr(idx * CESPSize, CESPSize);
        const std::uint8_t range = ESPRangeIndex(bytes);
        const double v = RestoreESPPhase(bytes);
        const std::string label = "ReadESPPhase[" + std::to_string(i + 1) + "]";
        if (v < 0) source.LogError(label + " Double < 0 =" + ExtendedToText(v));
        const TOVN_PhaseValue phase = TrackESPPhase(source, idx, v, range, label, true);
        source.ChannelDecimals[idx] = DecimalsByRange[range];

        const TFixedParts parts =
            FixedParts(std::fabs(static_cast<long double>(phase.Fraction)), DecimalsByRange[range]);
        std::int64_t periods = phase.Periods;
        if (parts.Whole == "1") periods = WrapAdd(periods, phase.Fraction < 0 ? -1 : 1);
        std::string text = std::to_string(periods) + sep + parts.Digits;
        if (text.size() > 25) text.resize(25);
        fields += "; " + PadLeft(text, 25);
    }
    return fields;
}

void FormatESPFrequencies(TReportConversionState& source, const std::string& payload, std::string& line) {
    line += FormatESPValues(source, payload, true, "FormatESPFrequencies");
}

std::string FormatESPDoubles(TReportConversionState& source, const std::string& payload) {
    return FormatESPValues(source, payload, false, "FormatESPDoubles");
}

std::string FormatESPRawData(TReportConversionState& source, const std::string& payload) {
    const int n = ClampedValueCount(source, "FormatESPRawData", payload.size(), CESPSize);
    std::string fields;
    const auto word = [&](std::size_t at) {
        return IntToHexText(ByteAt(payload, at + 1) * 256 + ByteAt(payload, at), 4);
    };
    for (int i = 0; i < n; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) * CESPSize;
        fields += "; " + word(at + 4) + ',' + word(at + 2) + ',' + word(at);
    }
    return fields;
}

// ---- FPGA phases ----

std::string ConvertFPGAPhaseReport(const std::string& report, std::uint16_t headerWord,
                                   const TFormatSettings& formatSettings, int logId) {
    std::string line = IntToHexText(headerWord, 4);
    const std::size_t reported = report.size() < 2 ? 0 : (report.size() - 2) / CFPGASize;
    const std::size_t n = std::min<std::size_t>(reported, OVN_ChannelCount);
    if (reported > n)
        LogError(logId, ".ConvertFPGAPhaseReport Measured data too long, " + std::to_string(reported) +
                            " channels reported, truncated to " + std::to_string(OVN_ChannelCount) +
                            " channels");
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = 2 + i * CFPGASize;
        const TOVN_PhaseValue p = MakePhase(ReadInt64LE(report, at), ReadDoubleLE(report, at + 8));
        line += ';' + PhaseToText(p.Periods, p.Fraction, 8, formatSettings);
    }
    return line;
}

// ---- interval counter ----

double ReadIVCValue(std::string_view bytes, int channel) {
    if (bytes.size() < 7) return std::nan("");
    const std::uint8_t b0 = ByteAt(bytes, 0), b1 = ByteAt(bytes, 1), b2 = ByteAt(bytes, 2),
                       b3 = ByteAt(bytes, 3);
    if (!(b0 & 0x80) || ((b1 & 0x80) != 0) != (channel > 1) || (b2 & 0x80) || (b3 & 0x80))
        return std::nan("");
    const int s = (b0 & 0x7F) | ((b1 & 0x7F) << 7);
    const int t = (b2 & 0x7F) | ((b3 & 0x7F) << 7);
    if (s == 0 || t == 0) return CIVCNoValue;
    const std::int32_t c = ByteAt(bytes, 4) | (ByteAt(bytes, 5) << 8) | (ByteAt(bytes, 6) << 16);
    return std::min(((s - t) / 2000.0 + c) * 100.0, CIVCValueLimit);
}

double ReadIVCSixByteValue(std::string_view bytes) {
    if (bytes.size() < 6) return std::nan("");
    const std::uint8_t b1 = ByteAt(bytes, 1);
    const int s = ByteAt(bytes, 0) + 256 * (b1 & 15);
    const int t = 16 * ByteAt(bytes, 2) + (b1 >> 4);
    const std::int32_t c = ByteAt(bytes, 3) + 256 * ByteAt(bytes, 4) + 65536 * ByteAt(bytes, 5);
    return std::min(((s - t) / 2000.0 + c) * 100.0, CIVCValueLimit);
}

int ReadIVC(TReportConversionState& source, const std::string& payload) {
    const bool sixByteForm = source.IVCFormat == 1 || (source.IVCFormat == 0 && payload.size() < 7);
    int result = 0;
    if (sixByteForm) {
        if (payload.size() == 6) {
            source.IVCValue[0] = ReadIVCSixByteValue(payload);
            source.ChannelDecimals[0] = 2;
            result = 1;
        }
    } else if (payload.size() > 6) {
        if (payload.size() % CPackedSize != 0) {
            if (source.IVCDataSeen)
                source.ReportCode = 0x7F90;
            else
                source.Log(".ReadIVC: ignore first 7900 SyncError (Length): " + BufferToHex(payload));
        } else {
            const int n = static_cast<int>(payload.size() / CPackedSize);
            ClampedValueCount(source, "ReadIVC", payload.size(), CPackedSize);
            result = std::min(n, OVN_ChannelCount);
            // The last channel comes first.
            for (int j = 0; j < n; ++j) {
                const int channel = n - j;
                const double v = ReadIVCValue(
                    std::string_view(payload).substr(static_cast<std::size_t>(j) * CPackedSize), channel);
                if (std::isnan(v)) {
                    if (source.IVCDataSeen)
                        source.ReportCode = 0x7F90;
                    else
                        source.Log(".ReadIVC: ignore first 7900 SyncError " + BufferToHex(payload));
                    result = 0;
                    break;
                }
                if (channel > OVN_ChannelCount) continue;
                source.IVCValue[static_cast<std::size_t>(channel - 1)] = v;
                source.ChannelDecimals[static_cast<std::size_t>(channel - 1)] = 2;
            }
        }
    }
    TReportConversionHost& host = source.GetHost();
    if (host.GetReceivedSec() == 0) host.SetReceivedSec(1);
    return result;
}

// ---- simulator ----

void ConvertDemoValues(TReportConversionState& source, const std::string& payload, std::string& line) {
    const int n = ClampedValueCount(source, "ConvertDemoValues", payload.size(), CESPSize);
    const bool ivc = source.ReportCode == 0x7900;
    const bool frequency = source.ReportCode >= 0x2000 && source.ReportCode <= 0x3FFF;
    const int decimals = ivc ? 2 : (frequency ? 15 : 11);
    const std::size_t width = ivc ? 13 : 26;
    for (int i = 0; i < n; ++i) {
        const auto idx = static_cast<std::size_t>(i);
        const double v = ReadDoubleLE(payload, idx * CESPSize);
        if (!ivc) source.ChannelDecimals[idx] = static_cast<std::uint8_t>(decimals);
        const TFixedParts parts = FixedParts(std::fabs(static_cast<long double>(v)), decimals);
        std::string text = (v < 0 ? "-" : "") + parts.Whole;
        if (!parts.Digits.empty()) text += source.FormatSettings.DecimalSeparator + parts.Digits;
        if (text.size() > width) text.resize(width);
        line += ';' + PadLeft(text, width);
    }
    if (ivc) line += ';';
}
