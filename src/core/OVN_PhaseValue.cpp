#include "core/OVN_PhaseValue.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/LogUnit.h"
#include "core/OVN_Utils.h"

namespace {

constexpr long double CTwoPow63 = 9223372036854775808.0L;

// Whole number w as Int64 when it fits.
bool WholeToInt64(long double w, std::int64_t& out) {
    if (!std::isfinite(w) || w >= CTwoPow63 || w < -CTwoPow63) return false;
    out = static_cast<std::int64_t>(w);
    return true;
}

bool AddPeriods(std::int64_t periods, long double whole, std::int64_t& out) {
    std::int64_t w = 0;
    return WholeToInt64(whole, w) && !__builtin_add_overflow(periods, w, &out);
}

// Eight ASCII digits as a number, all at once; the first digit is the lowest byte.
static_assert(std::endian::native == std::endian::little);
std::uint64_t EightDigits(std::uint64_t v) {
    v = (v & 0x0F0F0F0F0F0F0F0FULL) * 2561 >> 8;
    v = (v & 0x00FF00FF00FF00FFULL) * 6553601 >> 16;
    return (v & 0x0000FFFF0000FFFFULL) * 42949672960001ULL >> 32;
}

std::uint64_t Load8(const char* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The top bit of every byte of v that is no ASCII digit, or no blank. Each byte
// is looked at alone (no carry crosses into the next one).
struct TNonDigitBytes {
    std::uint64_t operator()(std::uint64_t v) const {
        const std::uint64_t a = v ^ 0x3030303030303030ULL;
        return (((a & 0x7F7F7F7F7F7F7F7FULL) + 0x7676767676767676ULL) | a) & 0x8080808080808080ULL;
    }
};
struct TNonBlankBytes {
    std::uint64_t operator()(std::uint64_t v) const {
        const std::uint64_t a = v ^ 0x2020202020202020ULL;
        return (((a & 0x7F7F7F7F7F7F7F7FULL) + 0x7F7F7F7F7F7F7F7FULL) | a) & 0x8080808080808080ULL;
    }
};

// The position of the first character at or behind from that stop marks, or
// the text's size; eight characters a step.
template <typename TStop>
[[gnu::always_inline]] inline std::size_t SkipWhile(std::string_view text, std::size_t from, TStop stop) {
    const std::size_t n = text.size();
    const char* p = text.data();
    std::size_t i = from;
    for (; i + 8 <= n; i += 8)
        if (const std::uint64_t m = stop(Load8(p + i)); m != 0)
            return i + static_cast<std::size_t>(std::countr_zero(m) >> 3);
    if (i >= n) return n;
    if (n >= 8) {
        // The last eight characters, less those before i.
        const std::uint64_t m = stop(Load8(p + n - 8)) >> (8 * (i - (n - 8)));
        return m != 0 ? i + static_cast<std::size_t>(std::countr_zero(m) >> 3) : n;
    }
    while (i < n && (stop(static_cast<std::uint8_t>(p[i])) & 0x80) == 0)
        ++i;
    return i;
}

constexpr std::array<std::uint64_t, 9> CPow10Small = {1,      10,      100,      1000,     10000,
                                                     100000, 1000000, 10000000, 100000000};

// count (at most 19) ASCII digits at text[at..] as a number.
[[gnu::always_inline]] inline std::uint64_t DigitsValue(std::string_view text, std::size_t at, std::size_t count) {
    const char* p = text.data() + at;
    std::uint64_t v = 0;
    for (; count >= 8; count -= 8, p += 8)
        v = v * 100000000ULL + EightDigits(Load8(p));
    if (count == 0) return v;
    // A few digits are cheaper one by one.
    if (count > 3 && static_cast<std::size_t>(p - text.data()) + count >= 8) {
        // The eight characters that end with the last digit, those before the
        // digits read as zeros.
        const std::uint64_t low = (std::uint64_t{1} << (8 * (8 - count))) - 1;
        const std::uint64_t w = (Load8(p + count - 8) & ~low) | (0x3030303030303030ULL & low);
        return v * CPow10Small[count] + EightDigits(w);
    }
    for (; count > 0; --count, ++p)
        v = v * 10 + static_cast<std::uint64_t>(*p - '0');
    return v;
}

// The form every report conversion writes: blanks, a sign, up to 18 digits, one
// separator and up to 19 digits, nothing behind. Read without allocating, to the
// same value as the general path: the fraction is N / 10^k rounded once to
// extended precision (both exact there), as strtold rounds it, then to double.
bool TryPlainPhase(std::string_view text, TOVN_PhaseValue& p, int& decimals) {
    const std::size_t n = text.size();
    std::size_t i = SkipWhile(text, 0, TNonBlankBytes{});
    bool minus = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) minus = text[i++] == '-';
    const std::size_t wholeStart = i;
    i = SkipWhile(text, i, TNonDigitBytes{});
    const std::size_t wholeDigits = i - wholeStart;
    if (wholeDigits == 0 || wholeDigits > 18 || i >= n || (text[i] != '.' && text[i] != ',')) return false;
    const std::size_t fracStart = ++i;
    i = SkipWhile(text, i, TNonDigitBytes{});
    const std::size_t k = i - fracStart;
    if (i != n || k == 0 || k >= CPhaseFractionScale.size()) return false;
    const auto whole = static_cast<std::int64_t>(DigitsValue(text, wholeStart, wholeDigits));
    p = PlainPhaseOf(minus, whole, DigitsValue(text, fracStart, k), k);
    decimals = static_cast<int>(k);
    return true;
}

} // namespace

static_assert(std::numeric_limits<long double>::digits == 64, "x87 extended precision expected");
bool ExtendedWholeFromBits(long double x, bool nearest, std::int64_t& out) {
    std::uint64_t mantissa = 0;
    std::uint16_t signExponent = 0;
    unsigned char bytes[sizeof(long double)];
    std::memcpy(bytes, &x, sizeof x);
    std::memcpy(&mantissa, bytes, sizeof mantissa);
    std::memcpy(&signExponent, bytes + sizeof mantissa, sizeof signExponent);
    const int e = (signExponent & 0x7FFF) - 16383;
    if (e > 61) return false;
    std::uint64_t whole = 0;
    if (e >= 0) {
        whole = mantissa >> (63 - e);
        if (nearest) whole += mantissa >> (62 - e) & 1;
    } else if (nearest && e == -1) {
        whole = 1; // 0.5 <= |x| < 1
    }
    out = (signExponent & 0x8000) != 0 ? -static_cast<std::int64_t>(whole) : static_cast<std::int64_t>(whole);
    return true;
}

#if defined(__x86_64__)
const bool CHasTruncatingStore = __builtin_cpu_supports("sse3");
#endif

TOVN_PhaseValue DoubleToPhase(double x) {
    TOVN_PhaseValue p;
    if (!WholeToInt64(std::trunc(x), p.Periods)) {
        p.Fraction = x;
        return p;
    }
    p.Fraction = x - std::trunc(x);
    return p;
}

TOVN_PhaseValue MakePhase(std::int64_t periods, double fraction) {
    TOVN_PhaseValue p{periods, fraction};
    if (!std::isfinite(fraction)) return p;
    const double total = static_cast<double>(periods) + fraction;
    // Already normalised (the usual case on every sample): a fraction below one
    // period with the sign of the whole, or +0, which the steps below return as
    // they were given.
    if ((fraction > 0 && fraction < 1 && total >= 0) || (fraction < 0 && fraction > -1 && total < 0) ||
        (fraction == 0 && !std::signbit(fraction)))
        return p;
    // One period to move, the other usual case. From 2^-11 on, the fraction's
    // sum with 1 is exact in extended precision, so rounding it once in double
    // gives what the steps below give; a smaller one could round twice there.
    if (fraction <= -0x1p-11 && fraction > -1 && total >= 0) return {periods - 1, fraction + 1.0};
    if (fraction >= 0x1p-11 && fraction < 1 && total < 0) return {periods + 1, fraction - 1.0};
    // A smaller one has the whole part 0, so the steps below come to the sum
    // with 1 in extended precision, rounded to double after. The periods of a
    // sum of that sign are at least 1 away from the end of their range.
    if (fraction < 0 && fraction > -1 && total >= 0)
        return {periods - 1, static_cast<double>(static_cast<long double>(fraction) + 1.0L)};
    if (fraction > 0 && fraction < 1 && total < 0)
        return {periods + 1, static_cast<double>(static_cast<long double>(fraction) - 1.0L)};
    // A difference of two normalised phases may hold up to two periods in its
    // fraction, and -0 stands for +0; in these the steps below are exact in
    // double, down to the sign of a zero.
    std::int64_t moved = 0;
    if (fraction == 0) return {periods, 0.0};
    if (fraction >= 1 && fraction < 2) {
        const bool down = total < 0;
        if (__builtin_add_overflow(periods, down ? 2 : 1, &moved)) return p;
        return {moved, down ? fraction - 2.0 : fraction - 1.0};
    }
    if (fraction <= -1 && fraction > -2) {
        const bool up = total >= 0;
        if (__builtin_add_overflow(periods, up ? -2 : -1, &moved)) return p;
        return {moved, up ? fraction + 2.0 : fraction + 1.0};
    }
    const long double f = fraction;
    const long double whole = std::trunc(f);
    long double shift = whole;
    long double rest = f - whole;
    if (total >= 0) {
        if (fraction < 0) {
            shift -= 1;
            rest += 1;
        }
    } else if (fraction > 0) {
        shift += 1;
        rest -= 1;
    }
    std::int64_t newPeriods = 0;
    if (!AddPeriods(periods, shift, newPeriods)) return p;
    p.Periods = newPeriods;
    p.Fraction = static_cast<double>(rest);
    return p;
}

void PhaseNormalize(TOVN_PhaseValue& p) {
    p = MakePhase(p.Periods, p.Fraction);
}

TOVN_PhaseValue PhaseAdd(const TOVN_PhaseValue& a, const TOVN_PhaseValue& b) {
    std::int64_t periods = 0;
    if (__builtin_add_overflow(a.Periods, b.Periods, &periods))
        return {0, static_cast<double>(PhaseToExtended(a) + PhaseToExtended(b))};
    return MakePhase(periods, a.Fraction + b.Fraction);
}

TOVN_PhaseValue PhaseMul(const TOVN_PhaseValue& a, double factor) {
    const double q = static_cast<double>(a.Periods) * factor;
    std::int64_t w = 0;
    if (!WholeToInt64(std::trunc(q), w)) return {0, static_cast<double>(PhaseToExtended(a) * factor)};
    return MakePhase(w, a.Fraction * factor + (q - static_cast<double>(w)));
}

TOVN_PhaseValue PhaseDiv(const TOVN_PhaseValue& a, long double divisor) {
    const long double q = static_cast<long double>(a.Periods) / divisor;
    const long double f = static_cast<long double>(a.Fraction) / divisor;
    std::int64_t w = 0;
    if (!WholeToInt64(std::trunc(q), w)) return {0, static_cast<double>(PhaseToExtended(a) / divisor)};
    return MakePhase(w, static_cast<double>((q - static_cast<long double>(w)) + f));
}

std::string PhaseToStr(const TOVN_PhaseValue& p) {
    return FloatToGeneralText(PhaseValueOf(p), DefaultFormatSettings().DecimalSeparator);
}

std::string PhaseToText(std::int64_t periods, double fraction, int decimals, const TFormatSettings& fs) {
    constexpr std::size_t CWidth = 26;
    decimals = std::clamp(decimals, 7, 11);
    TOVN_PhaseValue p = MakePhase(periods, fraction);
    if (!std::isfinite(p.Fraction))
        return FormatNumberText(fs.DecimalSeparator, "%26g", p.Fraction).substr(0, CWidth);

    std::string frac = FormatNumberText('.', "%1.*f", decimals, p.Fraction);
    // A fraction that rounds to a whole period moves into the periods, or the
    // text would be a full period short (12.99999999999 must read 13.0000000).
    const bool negative = frac[0] == '-';
    if (frac[negative ? 1 : 0] == '1') {
        std::int64_t carried = 0;
        if (!__builtin_add_overflow(p.Periods, negative ? -1 : 1, &carried)) {
            p.Periods = carried;
            frac = FormatNumberText('.', "%1.*f", decimals, 0.0);
        }
    }
    const std::size_t dot = frac.find('.');
    std::string text = FormatNumberText('.', "%*lld", 25 - decimals, static_cast<long long>(p.Periods));
    text += fs.DecimalSeparator;
    text += frac.substr(dot + 1);
    if (p.Periods == 0 && p.Fraction < 0 && frac[0] == '-') {
        const std::size_t minus = static_cast<std::size_t>(23 - decimals);
        if (minus < text.size()) text[minus] = '-';
    }
    if (text.size() > CWidth) text.resize(CWidth);
    return text;
}

TOVN_PhaseValue StrToPhase(std::string_view view, int& decimals) {
    TOVN_PhaseValue plain;
    if (TryPlainPhase(view, plain, decimals)) return plain;
    const std::string text(view);
    const char sep = DefaultFormatSettings().DecimalSeparator;
    const std::string t = NormalizeDecimalSeparator(text, sep);
    const std::size_t b = t.find(sep);
    if (b == std::string::npos) throw EConvertError("\"" + text + "\" is not a valid phase value");
    TOVN_PhaseValue p;
    if (!TryStrToInt64(t.substr(0, b), p.Periods))
        throw EConvertError("\"" + text + "\" is not a valid phase value");
    double fraction = 0;
    if (!TryStrToFloat("0" + t.substr(b), fraction, sep))
        throw EConvertError("\"" + text + "\" is not a valid phase value");
    long double whole = 0;
    const bool negative = TryStrToFloat(t, whole, sep) ? whole < 0 : t.find('-') != std::string::npos;
    p.Fraction = negative ? -fraction : fraction;
    decimals = static_cast<int>(t.size() - b - 1);
    return p;
}

void TextToChannelValues(TChannelValues& values, const std::string& text, const TFormatSettings& fs) {
    const std::vector<std::string> pieces = SplitToList(text, ";");
    const std::size_t n = std::min(pieces.size(), values.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!TryStrToFloat(pieces[i], values[i], fs.DecimalSeparator))
            throw EConvertError("\"" + pieces[i] + "\" is not a valid floating point value");
    }
}

void BytesToChannelValues(TChannelValues& values, const std::string& data, std::int32_t divisor, int logId) {
    ClearChannelValues(values);
    const auto all = [&](char b) {
        return std::all_of(data.begin(), data.end(), [b](char c) { return c == b; });
    };
    if (all('\x00') || all('\xFF')) return;
    if (divisor <= 0) {
        LogWarning(logId, "BytesToChannelValues: Divisor=" + std::to_string(divisor) + ", values set to 0");
        return;
    }
    const std::size_t groups = std::min(data.size() / 4, values.size());
    for (std::size_t i = 0; i < groups; ++i) {
        std::uint32_t raw = 0;
        for (std::size_t k = 0; k < 4; ++k)
            raw = raw << 8 | static_cast<std::uint8_t>(data[4 * i + k]);
        values[i] = raw == 0xFFFFFFFF ? 0.0 : static_cast<std::int32_t>(raw) / static_cast<double>(divisor);
    }
}

std::string FPGATypeToText(int type) {
    static constexpr const char* names[] = {"unknown", "Altera", "MicroSemi"};
    return type >= 0 && type < 3 ? names[type] : "";
}

std::string PeerTypeToText(int type) {
    // The network counter (3) has no name of its own.
    static constexpr const char* names[] = {"unknown", "Coldfire", "ESP"};
    return type >= 0 && type < 3 ? names[type] : "";
}

std::uint64_t GetTickMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::uint64_t TickDiff(std::uint64_t start, std::uint64_t stop) {
    return stop >= start ? stop - start : stop - start + (std::uint64_t{1} << 32);
}

std::uint64_t TicksSince(std::uint64_t start) {
    return TickDiff(start, GetTickMs());
}
