#include "protocol/OVN_FixedForm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "protocol/OVN_ReportText.h"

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

TFixed Scaled(std::uint64_t mantissa, const TFixedScale& scale) {
    TFixed f{true, 0, 0};
    ScaledFixed(mantissa, scale, f.Whole, f.Digits);
    return f;
}

TFixed Dyadic(double value, int decimals) {
    TFixed f;
    f.Ok = DyadicFixed(value, decimals, f.Whole, f.Digits);
    return f;
}

constexpr std::uint64_t CMantissaLimit = std::uint64_t{1} << 53;

} // namespace

// The fixed form taken from a mantissa and its scale equals the one taken from
// the double they make (the form the text had before), and both equal
// printf's, for every shift and number of decimals whose scale fits a word:
// whole values, all-ones fractions that carry into the whole part, every tie
// at the last decimal with an even and an odd digit before it (and its
// neighbours), and random mantissas, long and short.
TEST(OVN_FixedForm, ScaledFixedEqualsTheFormOfTheDouble) {
    std::mt19937_64 gen(76);
    int tiesUp = 0;
    int tiesDown = 0;
    int carries = 0;
    int scales = 0;
    for (int shift = 1; shift <= 63; ++shift) {
        for (int decimals = 1; decimals <= 19; ++decimals) {
            const TFixedScale scale = MakeFixedScale(shift, decimals);
            if (!scale.Fits) continue;
            ++scales;
            std::vector<std::uint64_t> mantissas = {0, 1, CMantissaLimit - 1, CMantissaLimit >> 1};
            if (shift <= 52) {
                const std::uint64_t one = std::uint64_t{1} << shift;
                mantissas.insert(mantissas.end(),
                                 {one - 1, one, one + 1, 5 * one - 1, (CMantissaLimit - 1) & ~(one - 1)});
            }
            // Ties: an odd multiple of half a unit of the last decimal.
            if (shift - decimals - 1 <= 50) {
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
                const TFixed scaled = Scaled(m, scale);
                ASSERT_EQ(scaled, Dyadic(value, decimals)) << m << " / 2^" << shift << ", " << decimals;
                ASSERT_EQ(scaled, PrintfFixed(value, decimals)) << m << " / 2^" << shift << ", " << decimals;

                // Which way the ties went, from the exact rest.
                const auto exact = static_cast<unsigned __int128>(m & ((std::uint64_t{1} << shift) - 1)) *
                                   CFixedPow10[static_cast<std::size_t>(decimals)];
                const auto rest = exact & ((static_cast<unsigned __int128>(1) << shift) - 1);
                if (rest == static_cast<unsigned __int128>(1) << (shift - 1))
                    ++(static_cast<std::uint64_t>(exact >> shift) % 2 == 1 ? tiesUp : tiesDown);
                if (m >> shift != static_cast<std::uint64_t>(scaled.Whole)) ++carries;
            }
        }
    }
    // Many scales, and every rounding rule met often.
    EXPECT_GT(scales, 300);
    EXPECT_GT(tiesUp, 500);
    EXPECT_GT(tiesDown, 500);
    EXPECT_GT(carries, 500);
}

// Every packed phase scale, 2^-34 .. 2^-19 with 11 .. 7 decimals, may take
// the worked-out steps; scales whose products may not fit a word may not.
TEST(OVN_FixedForm, WorkedOutScalesFitWhereTheProductDoes) {
    for (int exponent = 1; exponent <= 16; ++exponent) {
        EXPECT_TRUE(
            MakeFixedScale(35 - exponent, DecimalsByExponent[static_cast<std::size_t>(exponent)]).Fits)
            << exponent;
    }
    EXPECT_FALSE(MakeFixedScale(40, 19).Fits); // 2^40 * 5^19 passes 2^64
    EXPECT_FALSE(MakeFixedScale(7, 7).Fits);   // no rounding shift left
    EXPECT_FALSE(MakeFixedScale(0, 5).Fits);
    EXPECT_FALSE(MakeFixedScale(63, 1).Fits); // (2^63 - 1) * 5 passes 2^64
    EXPECT_FALSE(MakeFixedScale(64, 1).Fits);
    EXPECT_FALSE(MakeFixedScale(30, 20).Fits);
    // The widest word: every mantissa bit is used, the fraction carries.
    const TFixedScale wide = MakeFixedScale(60, 1);
    ASSERT_TRUE(wide.Fits);
    EXPECT_EQ(Scaled(~std::uint64_t{0}, wide), (TFixed{true, 16, 0}));
    EXPECT_EQ(Scaled(std::uint64_t{3} << 58, wide), (TFixed{true, 0, 8})); // 0.75 is a tie: to 0.8
    EXPECT_EQ(Scaled(std::uint64_t{1} << 58, wide), (TFixed{true, 0, 2})); // 0.25 is a tie: to 0.2
}
