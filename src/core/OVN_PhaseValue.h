#pragma once

// High-resolution phase values (whole periods plus a fraction that keeps its full
// resolution however many periods have accumulated), their fixed-width text, the
// conversions of channel value texts and bytes, and the millisecond tick clock.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/App_CommonTypes.h"
#include "core/OVN_CommonTypes.h"

// Normalised, Fraction has the sign of the whole value and a magnitude below 1;
// a value built from its fields directly need not be normalised.
struct TOVN_PhaseValue {
    std::int64_t Periods = 0;
    double Fraction = 0.0;
};

// The small ones are inline: every channel of every sample passes them.
inline void PhaseClear(TOVN_PhaseValue& p) {
    p.Periods = 0;
    p.Fraction = 0.0;
}
inline bool PhaseIsZero(const TOVN_PhaseValue& p) {
    return p.Periods == 0 && p.Fraction == 0.0;
}
inline double PhaseValueOf(const TOVN_PhaseValue& p) {
    return static_cast<double>(p.Periods) + p.Fraction;
}
inline double PhaseToDouble(const TOVN_PhaseValue& p) {
    return PhaseValueOf(p);
}
inline long double PhaseToExtended(const TOVN_PhaseValue& p) {
    return static_cast<long double>(p.Periods) + static_cast<long double>(p.Fraction);
}
TOVN_PhaseValue DoubleToPhase(double x);

// The whole part of x, truncated or rounded half away from zero; false for
// |x| >= 2^62 and for values that are not finite. The ideal phase of every
// channel of every sample needs it, and the x87 truncates or rounds to an
// integer only after switching its rounding mode, twice per call. So it is
// read from the value's bits, or, where the processor has the truncating
// store, taken with that: bits of a value just computed are read back only
// after its store to memory has finished, which costs more than the rest.
bool ExtendedWholeFromBits(long double x, bool nearest, std::int64_t& out);
#if defined(__x86_64__)
extern const bool CHasTruncatingStore;
#endif
// x as its truncated whole part and x less that part (exact), false where
// ExtendedWhole is. With the truncating store, x stays on the x87 stack: the
// store takes a copy of it, and the whole part comes back from the integer
// just stored. (Storing x itself would make the compiler keep x in memory as
// an 80-bit value, whose reading back waits for the store to finish.)
inline bool ExtendedSplit(long double x, std::int64_t& whole, long double& rest) {
#if defined(__x86_64__)
    if (CHasTruncatingStore) {
        std::int64_t stored = 0;
        long double wholePart = 0;
        long double kept = 0;
        // Out of range and not finite store the integer indefinite, -2^63.
        __asm__("fld %%st(0)\n\tfisttpll %2\n\tfildll %2" : "=t"(wholePart), "=u"(kept), "=m"(stored) : "0"(x));
        constexpr std::int64_t limit = std::int64_t{1} << 62;
        if (stored <= -limit || stored >= limit) return false;
        whole = stored;
        rest = kept - wholePart;
        return true;
    }
#endif
    if (!ExtendedWholeFromBits(x, false, whole)) return false;
    rest = x - static_cast<long double>(whole);
    return true;
}
inline bool ExtendedWhole(long double x, bool nearest, std::int64_t& out) {
#if defined(__x86_64__)
    if (CHasTruncatingStore) {
        std::int64_t whole = 0;
        long double rest = 0;
        if (!ExtendedSplit(x, whole, rest)) return false;
        if (nearest) {
            // Exact: x less its whole part is its fraction.
            if (rest >= 0.5L)
                ++whole;
            else if (rest <= -0.5L)
                --whole;
        }
        out = whole;
        return true;
    }
#endif
    return ExtendedWholeFromBits(x, nearest, out);
}
// A fraction that is not finite, or whose whole part would take the periods out
// of the 64-bit range, is left as it is.
TOVN_PhaseValue MakePhase(std::int64_t periods, double fraction);
void PhaseNormalize(TOVN_PhaseValue& p);
TOVN_PhaseValue PhaseAdd(const TOVN_PhaseValue& a, const TOVN_PhaseValue& b);
// Not normalised.
inline TOVN_PhaseValue PhaseSub(const TOVN_PhaseValue& a, const TOVN_PhaseValue& b) {
    std::int64_t periods = 0;
    if (__builtin_sub_overflow(a.Periods, b.Periods, &periods))
        return {0, static_cast<double>(PhaseToExtended(a) - PhaseToExtended(b))};
    return {periods, a.Fraction - b.Fraction};
}
// A product or quotient beyond the 64-bit periods (a divisor of 0 included) is
// kept in the fraction alone, so the value reads as infinite or not a number.
TOVN_PhaseValue PhaseMul(const TOVN_PhaseValue& a, double factor);
TOVN_PhaseValue PhaseDiv(const TOVN_PhaseValue& a, long double divisor);
std::string PhaseToStr(const TOVN_PhaseValue& p);

// The phase of the plain text "[-]whole.digits" with k (1..19) fraction digits:
// the fraction is digits / 10^k rounded once to extended precision (both are
// exact there), as strtold rounds it, then to double. A minus sign makes the
// periods negative, and the fraction too unless the text is all zeros.
inline constexpr std::array<long double, 20> CPhaseFractionScale = {
    1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
    1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L};
// Digits below 2^63 may come as a signed number: the same value, converted
// without the unsigned step.
template <typename TDigits>
inline TOVN_PhaseValue PlainPhaseFrom(bool minus, std::int64_t whole, TDigits digits, std::size_t k) {
    const auto fraction = static_cast<double>(static_cast<long double>(digits) / CPhaseFractionScale[k]);
    const bool negative = minus && (whole != 0 || digits != 0);
    return {minus ? -whole : whole, negative ? -fraction : fraction};
}
inline TOVN_PhaseValue PlainPhaseOf(bool minus, std::int64_t whole, std::uint64_t digits, std::size_t k) {
    return PlainPhaseFrom(minus, whole, digits, k);
}

// The phases of one report text line as the line's writer knew them, so that
// the reader need not parse them back: per field the value and the decimals
// StrToPhase gives for the field's text. Usable only while it belongs to the
// line it was made with; whoever changes or replaces the line drops it.
struct TLinePhases {
    static constexpr std::size_t CCapacity = 24;
    bool Usable = false;
    std::int32_t Count = 0;
    std::array<TOVN_PhaseValue, CCapacity> Phases{};
    std::array<std::int32_t, CCapacity> Decimals{};

    void Drop() { Usable = false; }
    // The fields in use only.
    void Assign(const TLinePhases& other) {
        Usable = other.Usable;
        if (!Usable) return;
        Count = other.Count;
        const auto n = static_cast<std::size_t>(Count);
        std::copy_n(other.Phases.begin(), n, Phases.begin());
        std::copy_n(other.Decimals.begin(), n, Decimals.begin());
    }
};

// 26 characters: the periods right-aligned in 25 - decimals, the separator and
// decimals (clamped to 7..11) digits of the fraction.
std::string PhaseToText(std::int64_t periods, double fraction, int decimals, const TFormatSettings& fs);
// Reads a phase text in either decimal separator; decimals gets the number of
// characters behind the separator. Throws EConvertError.
TOVN_PhaseValue StrToPhase(std::string_view text, int& decimals);

// Up to 24 ";"-separated numbers into values[0..]; values behind them stay.
// Throws EConvertError at the first piece that is no number (earlier ones stay set).
void TextToChannelValues(TChannelValues& values, const std::string& text, const TFormatSettings& fs);
// Big-endian signed 32-bit groups divided by divisor; $FFFFFFFF reads as 0, an
// all-$00 or all-$FF string gives zeros. A divisor not above 0 (the source has not
// set its factor yet) gives zeros and a warning in the log logId.
void BytesToChannelValues(TChannelValues& values, const std::string& data, std::int32_t divisor,
                          int logId = 0);

std::string FPGATypeToText(int type);
std::string PeerTypeToText(int type);

// Milliseconds of the monotonic clock.
std::uint64_t GetTickMs();
// stop - start; a stop below start is taken as a wrap of a 32-bit tick count.
std::uint64_t TickDiff(std::uint64_t start, std::uint64_t stop);
std::uint64_t TicksSince(std::uint64_t start);
