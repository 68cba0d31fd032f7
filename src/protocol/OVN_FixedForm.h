#pragma once

// Exact fixed-point forms of binary values: the whole part and the fraction
// digits rounded half to even, as printf rounds the exact value. Integer work
// only, so a value's text needs no multi-precision printing.

#include <array>
#include <cstdint>
#include <cstring>

// base^0 .. base^19.
template <std::uint64_t Base>
constexpr std::array<std::uint64_t, 20> PowersOf() {
    std::array<std::uint64_t, 20> t{};
    std::uint64_t p = 1;
    for (std::size_t k = 0; k < t.size(); ++k, p *= Base)
        t[k] = p;
    return t;
}

inline constexpr std::array<std::uint64_t, 20> CFixedPow10 = PowersOf<10>();
inline constexpr std::array<std::uint64_t, 20> CFixedPow5 = PowersOf<5>();

// The fixed form of mantissa * 2^-shift with a number of decimals, for values
// of a few known scales, each scale's constants worked out once. The fraction
// f / 2^shift times 10^decimals is f * 5^decimals over 2^(shift - decimals):
// when every f below 2^shift times 5^decimals fits a word (Fits), the
// rounding is a shift and a compare.
struct TFixedScale {
    bool Fits = false;
    int Shift = 0;
    int RestShift = 0;
    std::uint64_t FractionMask = 0;
    std::uint64_t Pow5 = 0;
    std::uint64_t RestMask = 0;
    std::uint64_t Half = 0;
    std::uint64_t Pow10 = 0;
};

constexpr TFixedScale MakeFixedScale(int shift, int decimals) {
    TFixedScale s;
    if (shift < 1 || shift > 63 || decimals < 1 || decimals > 19 || shift <= decimals) return s;
    const auto d = static_cast<std::size_t>(decimals);
    s.FractionMask = (std::uint64_t{1} << shift) - 1;
    std::uint64_t largest = 0;
    if (__builtin_mul_overflow(s.FractionMask, CFixedPow5[d], &largest)) return s;
    s.Fits = true;
    s.Shift = shift;
    s.RestShift = shift - decimals;
    s.Pow5 = CFixedPow5[d];
    s.RestMask = (std::uint64_t{1} << s.RestShift) - 1;
    s.Half = std::uint64_t{1} << (s.RestShift - 1);
    s.Pow10 = CFixedPow10[d];
    return s;
}

// Whole part and decimals digits of mantissa * 2^-shift, rounded half to even,
// for a scale that Fits.
inline void ScaledFixed(std::uint64_t mantissa, const TFixedScale& scale, std::int64_t& whole,
                        std::uint64_t& digits) {
    std::uint64_t w = mantissa >> scale.Shift;
    const std::uint64_t product = (mantissa & scale.FractionMask) * scale.Pow5;
    std::uint64_t q = product >> scale.RestShift;
    const std::uint64_t rest = product & scale.RestMask;
    if (rest > scale.Half || (rest == scale.Half && (q & 1) != 0)) ++q;
    if (q == scale.Pow10) {
        q = 0;
        ++w;
    }
    whole = static_cast<std::int64_t>(w);
    digits = q;
}

// A double >= 0 is M 2^E exactly, so its fixed form is integer work. False
// for what does not fit (negative, not finite, 2^62 and more, nonzero below
// 2^-120) and for decimals outside 1..19.
inline bool DyadicFixed(double value, int decimals, std::int64_t& whole, std::uint64_t& digits) {
    if (!(value >= 0) || value >= 0x1p62 || decimals < 1 || decimals > 19) return false;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = static_cast<int>(bits >> 52 & 0x7FF);
    std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
    int e = -1074;
    if (biased != 0) {
        m |= std::uint64_t{1} << 52;
        e = biased - 1075;
    }
    if (m == 0 || e >= 0) {
        whole = static_cast<std::int64_t>(m << (e > 0 ? e : 0));
        digits = 0;
        return true;
    }
    const int shift = -e;
    if (shift > 120) return false;
    using u128 = unsigned __int128;
    const auto d = static_cast<std::size_t>(decimals);
    const std::uint64_t w = shift >= 64 ? 0 : m >> shift;
    const std::uint64_t f = shift >= 64 ? m : m & ((std::uint64_t{1} << shift) - 1);
    std::uint64_t q = 0;
    std::uint64_t small = 0;
    if (shift < 64 && !__builtin_mul_overflow(f, CFixedPow10[d], &small)) {
        // The usual phase: the same steps in one word.
        q = small >> shift;
        const std::uint64_t rest = small & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        if (rest > half || (rest == half && (q & 1) != 0)) ++q;
    } else {
        const u128 product = static_cast<u128>(f) * CFixedPow10[d];
        q = static_cast<std::uint64_t>(product >> shift);
        const u128 rest = product & ((static_cast<u128>(1) << shift) - 1);
        const u128 half = static_cast<u128>(1) << (shift - 1);
        if (rest > half || (rest == half && (q & 1) != 0)) ++q;
    }
    whole = static_cast<std::int64_t>(w);
    if (q == CFixedPow10[d]) {
        q = 0;
        ++whole;
    }
    digits = q;
    return true;
}
