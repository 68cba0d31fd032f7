#include "protocol/OVN_FixedForm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct TFixed {
    bool Ok = false;
    std::int64_t Whole = 0;
    std::uint64_t Digits = 0;
    bool operator==(const TFixed&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TFixed& f) {
    return os << (f.Ok ? "" : "failed ") << f.Whole << " . " << f.Digits;
}

// printf's fixed form: the exact value rounded half to even.
TFixed PrintfFixed(double value, int decimals) {
    char text[512];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    const char* dot = std::strchr(text, '.');
    return {true, std::stoll(std::string(static_cast<const char*>(text), dot)), std::stoull(dot + 1)};
}

TFixed Shifted(std::uint64_t mantissa, int shift, int decimals) {
    TFixed f;
    f.Ok = ShiftedFixed(mantissa, shift, decimals, f.Whole, f.Digits);
    return f;
}

TFixed Dyadic(double value, int decimals) {
    TFixed f;
    f.Ok = DyadicFixed(value, decimals, f.Whole, f.Digits);
    return f;
}

constexpr std::uint64_t CMantissaLimit = std::uint64_t{1} << 53;

} // namespace

// The fixed form taken from a mantissa and its shift equals the one taken from
// the double they make, and both equal printf's, for every shift and number of
// decimals: whole values, all-ones fractions that carry into the whole part,
// every tie at the last decimal with an even and an odd digit before it (and
// its neighbours), and random mantissas, long and short.
TEST(OVN_FixedForm, ShiftedFixedEqualsTheFormOfTheDouble) {
    std::mt19937_64 gen(76);
    int tiesUp = 0;
    int tiesDown = 0;
    int carries = 0;
    for (int shift = 1; shift <= 63; ++shift) {
        for (int decimals = 1; decimals <= 19; ++decimals) {
            std::vector<std::uint64_t> mantissas = {0, 1, CMantissaLimit - 1, CMantissaLimit >> 1};
            if (shift <= 52) {
                const std::uint64_t one = std::uint64_t{1} << shift;
                mantissas.insert(mantissas.end(),
                                 {one - 1, one, one + 1, 5 * one - 1, (CMantissaLimit - 1) & ~(one - 1)});
            }
            // Ties: an odd multiple of half a unit of the last decimal.
            if (shift > decimals && shift - decimals - 1 <= 50) {
                const std::uint64_t halfUnit = std::uint64_t{1} << (shift - decimals - 1);
                for (const std::uint64_t odd : {std::uint64_t{1}, std::uint64_t{3}, 2 * (gen() % 7) + 1,
                                                2 * (gen() % ((CMantissaLimit / halfUnit) / 2)) + 1}) {
                    const std::uint64_t tie = odd * halfUnit;
                    if (tie >= CMantissaLimit) continue;
                    mantissas.insert(mantissas.end(), {tie - 1, tie, tie + 1});
                }
            }
            for (int i = 0; i < 12; ++i) {
                std::uint64_t m = gen() % CMantissaLimit;
                if (i % 3 == 1) m &= ~((std::uint64_t{1} << (gen() % 53)) - 1);
                mantissas.push_back(m);
            }
            for (const std::uint64_t m : mantissas) {
                // Exact in a double only below 2^53.
                if (m >= CMantissaLimit) continue;
                const double value = std::ldexp(static_cast<double>(m), -shift);
                const TFixed expected = PrintfFixed(value, decimals);
                const TFixed shifted = Shifted(m, shift, decimals);
                ASSERT_EQ(shifted, Dyadic(value, decimals)) << m << " / 2^" << shift << ", " << decimals;
                ASSERT_EQ(shifted, expected) << m << " / 2^" << shift << ", " << decimals;

                // Which way the ties went, from the exact rest.
                if (shift > decimals && shift - decimals <= 63) {
                    const auto exact = static_cast<unsigned __int128>(m & ((std::uint64_t{1} << shift) - 1)) *
                                       CFixedPow10[static_cast<std::size_t>(decimals)];
                    const auto rest = exact & ((static_cast<unsigned __int128>(1) << shift) - 1);
                    if (rest == static_cast<unsigned __int128>(1) << (shift - 1))
                        ++(static_cast<std::uint64_t>(exact >> shift) % 2 == 1 ? tiesUp : tiesDown);
                }
                if (m >> shift != static_cast<std::uint64_t>(shifted.Whole)) ++carries;
            }
        }
    }
    // Every rounding rule was met often.
    EXPECT_GT(tiesUp, 500);
    EXPECT_GT(tiesDown, 500);
    EXPECT_GT(carries, 500);
}

TEST(OVN_FixedForm, RangesOutsideTheFormAreRefused) {
    struct TCase {
        std::uint64_t Mantissa;
        int Shift;
        int Decimals;
        bool Ok;
    };
    const TCase cases[] = {
        {12345, 0, 7, false}, {12345, 64, 7, false}, {12345, 20, 0, false}, {12345, 20, 20, false},
        {12345, 1, 1, true},  {12345, 63, 19, true}, {~std::uint64_t{0}, 63, 19, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Shift) + " " + std::to_string(c.Decimals));
        EXPECT_EQ(Shifted(c.Mantissa, c.Shift, c.Decimals).Ok, c.Ok);
    }
    // The widest mantissa: 2^64 - 1 over 2^63 is 1.9999999999999999998916..
    EXPECT_EQ(Shifted(~std::uint64_t{0}, 63, 19), (TFixed{true, 1, 9999999999999999999ULL}));
    EXPECT_EQ(Shifted(~std::uint64_t{0}, 1, 19), (TFixed{true, INT64_MAX, 5000000000000000000ULL}));
}
