/*
 * Supplies value helpers and the conversions between numbers and text. Formatting goes through
 * FormatNumberText and float parsing through the long double TryStrToFloat; both work in a private
 * "C" locale with '.', and the wanted separator is swapped in after formatting or out before
 * parsing. The user's separators come from DefaultFormatSettings, which reads them once. The
 * parsers report failure by returning false and leave the caller's value untouched then.
 */
#include "core/App_CommonTypes.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <limits>
#include <locale.h>

TAllanPersistEntry::TAllanPersistEntry(std::int32_t index)
    : Max(std::numeric_limits<double>::quiet_NaN()), Min(std::numeric_limits<double>::quiet_NaN()),
      Index(index) {}

void TAllanPersistEntry::AddValue(double x) {
    // NaN in Min marks the entry as empty. A NaN passed as x changes nothing: an empty entry stays
    // NaN, and in a filled one both comparisons are false.
    if (std::isnan(Min)) {
        Min = x;
        Max = x;
    } else if (x < Min) {
        Min = x;
    } else if (x > Max) {
        Max = x;
    }
}

// The bounds start reversed, so that an ordinary smaller/larger comparison lets the first value
// replace them.
void ResetIntMinMax(TIntMinMax& m) {
    m.Index = -1;
    m.Min = std::numeric_limits<std::int32_t>::max();
    m.Max = std::numeric_limits<std::int32_t>::min();
}

void TDoubleRingBuffer::Push(double value) {
    if (Capacity == 0) return;
    // The owner may change Capacity between pushes: the storage grows to it here, and the next
    // line brings an index beyond a reduced Capacity back to slot 0.
    if (Items.size() < Capacity) Items.resize(Capacity);
    if (WriteIndex >= Capacity) WriteIndex = 0;
    Items[WriteIndex] = value;
    if (Filled < Capacity) ++Filled;
    ++WriteIndex;
    if (WriteIndex >= Capacity) WriteIndex = 0;
}

double TDoubleRingBuffer::Average() const {
    // While not yet full the stored values are exactly slots 0 .. Filled-1.
    const std::size_t n = std::min<std::size_t>({Filled, Capacity, Items.size()});
    if (n == 0) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        sum += Items[i];
    return sum / static_cast<double>(n);
}

// The old values stay in Items; Average goes by Filled and does not see them.
void TDoubleRingBuffer::Clear() {
    Filled = 0;
    WriteIndex = 0;
}

std::string AllanTypeToStr(int kind) {
    static constexpr const char* names[] = {"Freq", "PhaseRes", "PhaseDiff"};
    return kind >= 0 && kind < 3 ? names[kind] : "";
}

std::string InsertThousandSeparators(const std::string& digits, char separator) {
    const std::size_t start = (!digits.empty() && digits[0] == '-') ? 1 : 0;
    const std::size_t count = digits.size() - start;
    std::string out = digits.substr(0, start);
    for (std::size_t i = 0; i < count; ++i) {
        // A separator goes in where the digits still to come are a multiple of three. For
        // "-1234567" count is 7, so it falls before i = 1 and i = 4, giving "-1,234,567"; the sign
        // is not counted.
        if (i > 0 && (count - i) % 3 == 0) out += separator;
        out += digits[start + i];
    }
    return out;
}

std::string IntToGroupedStr(std::int64_t value, char separator) {
    return InsertThousandSeparators(std::to_string(value), separator);
}

std::string UIntToGroupedStr(std::uint64_t value, char separator) {
    return InsertThousandSeparators(std::to_string(value), separator);
}

std::int64_t MicroSecondsNow() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

double Int64ToFloat(std::int64_t value) {
    return static_cast<double>(value);
}

namespace {

// The GUI toolkit switches the global locale to the user's on start, so the
// plain C routines cannot be trusted with separators: use an own "C" locale.
locale_t CLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

class TCLocaleScope {
public:
    // uselocale changes the calling thread alone and returns its previous locale, which the
    // destructor puts back. If the "C" locale could not be created, FOld is null and nothing is
    // switched.
    TCLocaleScope() : FOld(CLocale() ? uselocale(CLocale()) : static_cast<locale_t>(nullptr)) {}
    ~TCLocaleScope() {
        if (FOld) uselocale(FOld);
    }
    TCLocaleScope(const TCLocaleScope&) = delete;
    TCLocaleScope& operator=(const TCLocaleScope&) = delete;

private:
    locale_t FOld;
};

TFormatSettings ReadLocaleFormat() {
    TFormatSettings fs;
    const locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (!loc) return fs;
    const char* radix = nl_langinfo_l(RADIXCHAR, loc);
    const char* thousands = nl_langinfo_l(THOUSEP, loc);
    if (radix && std::strlen(radix) == 1) fs.DecimalSeparator = radix[0];
    // A separator of several bytes, as some UTF-8 locales have, does not fit one char. Then, or
    // when it equals the decimal separator, the opposite of the decimal separator is taken.
    if (thousands && std::strlen(thousands) == 1 && thousands[0] != fs.DecimalSeparator)
        fs.ThousandSeparator = thousands[0];
    else
        fs.ThousandSeparator = fs.DecimalSeparator == ',' ? '.' : ',';
    freelocale(loc);
    return fs;
}

} // namespace

const TFormatSettings& DefaultFormatSettings() {
    // Never destroyed: loggers still write their closing lines while the
    // program's statics are torn down.
    static const TFormatSettings* const fs = new TFormatSettings(ReadLocaleFormat());
    return *fs;
}

std::string FormatNumberText(char decimalSeparator, const char* format, ...) {
    char small[128];
    std::string out;
    {
        TCLocaleScope scope;
        va_list args;
        va_start(args, format);
        va_list again;
        // The first vsnprintf uses up args, so a text too long for the small buffer needs this
        // second copy for its repeat.
        va_copy(again, args);
        const int n = std::vsnprintf(small, sizeof(small), format, args);
        va_end(args);
        if (n < 0) {
            va_end(again);
            return {};
        }
        if (static_cast<std::size_t>(n) < sizeof(small)) {
            out.assign(small, static_cast<std::size_t>(n));
        } else {
            // One byte more for the terminating zero that vsnprintf writes; the resize afterwards
            // cuts it off.
            out.resize(static_cast<std::size_t>(n) + 1);
            std::vsnprintf(out.data(), out.size(), format, again);
            out.resize(static_cast<std::size_t>(n));
        }
        va_end(again);
    }
    if (decimalSeparator != '.') std::replace(out.begin(), out.end(), '.', decimalSeparator);
    return out;
}

std::string FloatToGeneralText(long double value, char decimalSeparator) {
    return FormatNumberText(decimalSeparator, "%.15Lg", value);
}

std::string Trim(const std::string& text) {
    const auto trimmed = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && trimmed(text[b]))
        ++b;
    while (e > b && trimmed(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

bool TryStrToInt64(const std::string& text, std::int64_t& value) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size()) return false;
    // Accumulate towards the negative side so that the smallest value fits.
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        if (__builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, c - '0', &v)) return false;
    }
    if (!negative) {
        // Unsigned "9223372036854775808" accumulates to the smallest value, whose positive
        // counterpart does not exist; with a leading '-' the same digits are valid.
        if (v == std::numeric_limits<std::int64_t>::min()) return false;
        v = -v;
    }
    value = v;
    return true;
}

bool TryStrToFloat(const std::string& text, long double& value, char decimalSeparator) {
    std::string s = Trim(text);
    if (s.empty()) return false;
    if (decimalSeparator != '.') {
        // Must come before the replacement: with ',' as separator "1.5" would otherwise pass as if
        // "1,5" had been typed.
        if (s.find('.') != std::string::npos) return false;
        std::replace(s.begin(), s.end(), decimalSeparator, '.');
    }
    bool digit = false;
    for (const char c : s) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E')
            return false;
    }
    if (!digit) return false;
    char* end = nullptr;
    const long double v = strtold_l(s.c_str(), &end, CLocale());
    // The character check above lets through "1e" or "1-2"; there strtold stops early, and end
    // shows it. Overflow comes back as infinity and is refused too.
    if (end != s.c_str() + s.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

bool TryStrToFloat(const std::string& text, double& value, char decimalSeparator) {
    long double v = 0;
    if (!TryStrToFloat(text, v, decimalSeparator)) return false;
    // Tested before narrowing, because a long double can hold finite values beyond the range of
    // double.
    if (std::fabs(v) > std::numeric_limits<double>::max()) return false;
    value = static_cast<double>(v);
    return true;
}
