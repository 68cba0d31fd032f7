/*
 * Exercises phases held as a whole number of periods plus a fraction in double, and the
 * conversions around them. The tests follow a value through normalising, arithmetic, fixed-width
 * text and parsing back. Others fill channel arrays from text or from bytes, and compare the quick
 * ways of taking a whole part with the standard library. Tables hold chosen edge cases with their
 * exact results, while generators with fixed seeds cover the space between them, so that a failure
 * can be repeated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include "core/OVN_PhaseValue.h"

namespace {

// Fixes the separator for one call, so that the expected text does not depend on the default
// settings.
TFormatSettings WithSeparator(char sep) {
    TFormatSettings fs;
    fs.DecimalSeparator = sep;
    return fs;
}

std::string Blanks(std::size_t n) {
    return std::string(n, ' ');
}

// Takes ints so that bytes above 0x7F can be listed without a cast, and appends them singly so
// that zero bytes do not end the string.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s += static_cast<char>(b);
    return s;
}

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

} // namespace

// Normalising keeps the total and gives both parts its sign: 5 and -0.25 make 4.75, stored as 4
// and 0.75, while -5 and 0.25 make -4.75, stored as -4 and -0.75. With zero periods, the fraction
// alone supplies the sign.
TEST(TOVN_PhaseValue, MakePhaseGivesTheFractionTheSignOfTheValue) {
    struct Case {
        std::int64_t periods;
        double fraction;
        std::int64_t wantPeriods;
        double wantFraction;
    };
    // The rows with max() - 1 and min() + 1 carry one period and land exactly on the limit of
    // int64, the last count that still fits.
    const Case cases[] = {
        {5, -0.25, 4, 0.75},
        {-5, 0.25, -4, -0.75},
        {0, -0.25, 0, -0.25},
        {3, 2.5, 5, 0.5},
        {5, -2.0, 2, 1.0}, // a whole negative fraction under a positive total keeps a fraction of 1
        {-5, 2.0, -2, -1.0},
        {0, 0.0, 0, 0.0},
        {-3, -1.5, -4, -0.5},
        {0, 0.75, 0, 0.75},
        {std::numeric_limits<std::int64_t>::max() - 1, 1.5, std::numeric_limits<std::int64_t>::max(), 0.5},
        // Fractions below one period: only the sign of the whole decides.
        {-1, 0.5, 0, -0.5},
        {1, -0.5, 0, 0.5},
        {-5, -0.5, -5, -0.5},
        {5, 1.0, 6, 0.0},
        {-5, -1.0, -6, 0.0},
        {-5, 0.0, -5, 0.0},
        {5, -0.0, 5, 0.0},
        {3, -0.75, 2, 0.25},
        {-3, 0.75, -2, -0.25},
        // 1 - 2^-54 - 2^-80 rounds to 1 - 2^-54 in extended precision, a tie
        // that goes to 1 in double; in double at once it would be 1 - 2^-53.
        {1, -(0x1p-54 + 0x1p-80), 0, 1.0},
        {-1, 0x1p-54 + 0x1p-80, 0, -1.0},
        {7, -0x1p-30, 6, 1.0 - 0x1p-30},
        {-7, 0x1p-30, -6, -(1.0 - 0x1p-30)},
        // Up to two periods in the fraction, as a difference of two phases has.
        {3, 1.25, 4, 0.25},
        {-3, 1.25, -1, -0.75},
        {3, -1.25, 1, 0.75},
        {-3, -1.25, -4, -0.25},
        {-3, 1.0, -1, -1.0},
        {3, -1.0, 1, 1.0},
        {0, 1.5, 1, 0.5},
        {0, -1.5, -1, -0.5},
        {0, -0.0, 0, 0.0},
        {std::numeric_limits<std::int64_t>::min() + 1, -1.5, std::numeric_limits<std::int64_t>::min(), -0.5},
    };
    for (const Case& c : cases) {
        const TOVN_PhaseValue p = MakePhase(c.periods, c.fraction);
        EXPECT_EQ(p.Periods, c.wantPeriods) << c.periods << " " << c.fraction;
        // Compared exactly, since the rows close to 1 differ from a wrong result by a single
        // rounding step.
        EXPECT_EQ(p.Fraction, c.wantFraction) << c.periods << " " << c.fraction;
        // PhaseNormalize works in place and has to agree with MakePhase, so both run through the
        // same table.
        TOVN_PhaseValue q{c.periods, c.fraction};
        PhaseNormalize(q);
        EXPECT_EQ(q.Periods, p.Periods);
        EXPECT_EQ(q.Fraction, p.Fraction);
        // A zero fraction comes out as +0 whichever zero went in.
        if (c.wantFraction == 0.0) {
            // EXPECT_EQ takes -0 and +0 as equal, so the sign bit needs its own check.
            EXPECT_FALSE(std::signbit(p.Fraction)) << c.periods << " " << c.fraction;
        }
    }
}

// If the fraction is not finite or the carried count does not fit, both parts come back unchanged:
// max() with 1.5 would need one period more than int64 holds.
TEST(TOVN_PhaseValue, MakePhaseLeavesWhatItCannotNormalise) {
    struct Case {
        std::int64_t periods;
        double fraction;
    };
    const Case cases[] = {
        {7, NaN}, {7, Inf}, {-7, -Inf}, {7, 1e300}, {std::numeric_limits<std::int64_t>::max(), 2.0},
        {std::numeric_limits<std::int64_t>::max(), 1.5}, {std::numeric_limits<std::int64_t>::min(), -1.5},
    };
    for (const Case& c : cases) {
        const TOVN_PhaseValue p = MakePhase(c.periods, c.fraction);
        EXPECT_EQ(p.Periods, c.periods);
        // NaN is unequal to itself, so an equality check would fail even on the right result.
        if (std::isnan(c.fraction)) {
            EXPECT_TRUE(std::isnan(p.Fraction));
        } else {
            EXPECT_EQ(p.Fraction, c.fraction);
        }
    }
}

TEST(TOVN_PhaseValue, Arithmetic) {
    TOVN_PhaseValue p;
    // 1.75 + 2.5 = 4.25: the fractions add up to 1.25, and one period carries over.
    p = PhaseAdd({1, 0.75}, {2, 0.5});
    EXPECT_EQ(p.Periods, 4);
    EXPECT_DOUBLE_EQ(p.Fraction, 0.25);

    // 1.25 - 0.5 is 0.75, but it comes out as 1 and -0.25: the parts are subtracted separately,
    // and a caller who needs equal signs must normalise.
    p = PhaseSub({1, 0.25}, {0, 0.5}); // left as it is
    EXPECT_EQ(p.Periods, 1);
    EXPECT_DOUBLE_EQ(p.Fraction, -0.25);

    p = PhaseMul({3, 0.0}, 0.5);
    EXPECT_EQ(p.Periods, 1);
    EXPECT_DOUBLE_EQ(p.Fraction, 0.5);
    // 10.5 times -2 is -21: the half period becomes a whole one and leaves no fraction.
    p = PhaseMul({10, 0.5}, -2.0);
    EXPECT_EQ(p.Periods, -21);
    EXPECT_DOUBLE_EQ(p.Fraction, 0.0);

    p = PhaseDiv({10, 0.5}, 4.0L);
    EXPECT_EQ(p.Periods, 2);
    EXPECT_DOUBLE_EQ(p.Fraction, 0.625);

    // The fraction keeps its resolution beside a large whole count.
    p = PhaseDiv({3000000000000000, 0.75}, 3.0L);
    EXPECT_EQ(p.Periods, 1000000000000000);
    EXPECT_NEAR(p.Fraction, 0.25, 1e-12);
}

TEST(TOVN_PhaseValue, ResultsOutsideThePeriodRangeStayInTheFraction) {
    // Dividing by zero does not throw: 10.5 / 0 gives an infinity and 0 / 0 gives NaN, both
    // visible in the total.
    const TOVN_PhaseValue byZero = PhaseDiv({10, 0.5}, 0.0L);
    EXPECT_TRUE(std::isinf(PhaseToDouble(byZero)));
    EXPECT_TRUE(std::isnan(PhaseToDouble(PhaseDiv({0, 0.0}, 0.0L))));
    EXPECT_TRUE(std::isinf(PhaseToDouble(PhaseMul({1, 0.0}, Inf))));
    const TOVN_PhaseValue huge = PhaseMul({std::numeric_limits<std::int64_t>::max(), 0.0}, 4.0);
    EXPECT_DOUBLE_EQ(PhaseToDouble(huge), 4.0 * 9223372036854775807.0);
    // Adding in int64 would overflow here; the total must come out as 2^63 and not wrap to a
    // negative count.
    const TOVN_PhaseValue sum = PhaseAdd({std::numeric_limits<std::int64_t>::max(), 0.0}, {1, 0.0});
    EXPECT_DOUBLE_EQ(PhaseToDouble(sum), 9223372036854775808.0);
}

TEST(TOVN_PhaseValue, ConversionsToAndFromNumbers) {
    // The whole part is cut towards zero, so -2.75 splits into -2 and -0.75, not into -3 and 0.25.
    TOVN_PhaseValue p = DoubleToPhase(-2.75);
    EXPECT_EQ(p.Periods, -2);
    EXPECT_DOUBLE_EQ(p.Fraction, -0.75);
    EXPECT_DOUBLE_EQ(PhaseValueOf(p), -2.75);
    // This total needs 61 significant bits, more than the 53 of a double, hence the long double
    // literal.
    EXPECT_EQ(PhaseToExtended({1000000000000000000, 0.5}), 1000000000000000000.5L);

    p = DoubleToPhase(NaN);
    EXPECT_EQ(p.Periods, 0);
    EXPECT_TRUE(std::isnan(p.Fraction));
    p = DoubleToPhase(1e300);
    EXPECT_DOUBLE_EQ(PhaseToDouble(p), 1e300);

    EXPECT_TRUE(PhaseIsZero({0, 0.0}));
    // Zero is tested without a tolerance, so even 1e-300 counts as a value.
    EXPECT_FALSE(PhaseIsZero({0, 1e-300}));
    p = {4, 0.5};
    PhaseClear(p);
    EXPECT_TRUE(PhaseIsZero(p));

    const char sep = DefaultFormatSettings().DecimalSeparator;
    EXPECT_EQ(PhaseToStr({12, 0.5}), std::string("12") + sep + "5");
}

// The text is padded with blanks on the left: 12.5000000 has ten characters and gets 16 blanks. A
// longer one loses its last digits: 19 digits, the separator and 7 decimals make 27, so one
// decimal goes.
TEST(TOVN_PhaseValue, PhaseToTextIsTwentySixCharacters) {
    struct Case {
        std::int64_t periods;
        double fraction;
        int decimals;
        char sep;
        std::string text;
    };
    const Case cases[] = {
        {0, -0.25, 7, '.', Blanks(16) + "-0.2500000"},
        {12, 0.5, 3, '.', Blanks(16) + "12.5000000"},      // decimals raised to 7
        {12, 0.5, 20, '.', Blanks(12) + "12.50000000000"}, // and cut to 11
        {-12, -0.5, 8, ',', Blanks(14) + "-12,50000000"},
        {5, -0.25, 7, '.', Blanks(17) + "4.7500000"}, // normalised first
        {0, 0.0, 7, '.', Blanks(17) + "0.0000000"},
        {1234567890123456789, 0.125, 7, '.', "1234567890123456789.125000"}, // cut to 26
        // A fraction that rounds to a whole period carries into the periods.
        {12, 0.99999999999, 7, '.', Blanks(16) + "13.0000000"},
        {-3, -0.99999999999, 7, '.', Blanks(16) + "-4.0000000"},
        {0, -0.999999999999, 7, '.', Blanks(16) + "-1.0000000"},
        {5, -2.0, 7, '.', Blanks(17) + "3.0000000"},
    };
    // Normalised, the row with 5 and -2.0 is 2 and 1.0; it has to print as 3.0000000, so the carry
    // also applies to a fraction that is already whole.
    for (const Case& c : cases) {
        const std::string text = PhaseToText(c.periods, c.fraction, c.decimals, WithSeparator(c.sep));
        EXPECT_EQ(text, c.text) << c.periods << " " << c.fraction;
        EXPECT_EQ(text.size(), 26u);
    }
    // The wording for NaN is left open here; the width is what has to hold.
    EXPECT_EQ(PhaseToText(0, NaN, 7, WithSeparator('.')).size(), 26u);
}

// The number of characters behind the separator is returned through the reference and includes
// trailing zeros: 0.0000000 gives 7 and "7." gives 0.
TEST(TOVN_PhaseValue, StrToPhaseReadsEitherSeparator) {
    struct Case {
        const char* text;
        std::int64_t periods;
        double fraction;
        int decimals;
    };
    const Case cases[] = {
        {"  -12.0625", -12, -0.0625, 4},
        {"3.5", 3, 0.5, 1},
        {"3,5", 3, 0.5, 1},
        {"-0.5", 0, -0.5, 1},
        {"     0.0000000", 0, 0.0, 7},
        {"7.", 7, 0.0, 0},
        {"9223372036854775807.25", std::numeric_limits<std::int64_t>::max(), 0.25, 2},
        {"-123456789012345678.5000000000000000000", -123456789012345678, -0.5, 19},
    };
    for (const Case& c : cases) {
        // Starts at -1, which no row expects, so a count left unwritten would be noticed.
        int decimals = -1;
        const TOVN_PhaseValue p = StrToPhase(c.text, decimals);
        EXPECT_EQ(p.Periods, c.periods) << c.text;
        EXPECT_DOUBLE_EQ(p.Fraction, c.fraction) << c.text;
        EXPECT_EQ(decimals, c.decimals) << c.text;
    }
    // A separator with a digit before it is required, so "12" and ".5" fail. The last text has
    // twenty digits in its whole part, more than int64 can hold.
    const char* bad[] = {"12", "", "x.5", "1.5x", ".5", "1 2.5", "99999999999999999999.5"};
    for (const char* text : bad) {
        int decimals = 0;
        EXPECT_THROW(StrToPhase(text, decimals), EConvertError) << text;
    }
}

// Fields as the report conversions write them are read without the general
// number conversion; the fraction must still be the one strtold gives.
TEST(TOVN_PhaseValue, StrToPhaseOfConversionFieldsMatchesStrtold) {
    // The fixed seed produces the same fields on each run with a given library.
    std::mt19937_64 gen(17);
    std::uniform_int_distribution<std::int64_t> whole(-99999999999LL, 99999999999LL);
    std::uniform_int_distribution<int> width(1, 19);
    std::uniform_int_distribution<int> digit(0, 9);
    for (int n = 0; n < 20000; ++n) {
        const std::int64_t w = whole(gen);
        std::string digits;
        for (int k = width(gen); k > 0; --k)
            digits.push_back(static_cast<char>('0' + digit(gen)));
        // A zero whole part has no sign of its own, so there n decides whether a minus is written,
        // and it then applies to the fraction alone.
        const bool minus = w < 0 || (w == 0 && n % 2 == 0);
        // n varies the layout: 0 to 4 leading blanks, and a comma in every third field instead of
        // a point.
        const std::string text = std::string(static_cast<std::size_t>(n % 5), ' ') + (minus ? "-" : "") +
                                 std::to_string(w < 0 ? -w : w) + (n % 3 == 0 ? "," : ".") + digits;
        // strtold rounds to long double first and the cast rounds to double; the parser has to
        // give the same bits, so the comparison below is exact.
        const double fraction = static_cast<double>(std::strtold(("0." + digits).c_str(), nullptr));
        const bool negative = minus && (w != 0 || fraction != 0.0);
        int decimals = 0;
        const TOVN_PhaseValue p = StrToPhase(text, decimals);
        ASSERT_EQ(p.Periods, w) << text;
        ASSERT_EQ(p.Fraction, negative ? -fraction : fraction) << text;
        ASSERT_EQ(decimals, static_cast<int>(digits.size())) << text;
    }
}

// The plain reader takes eight characters a step; every width of blanks, whole
// part and fraction puts the ends of the runs at another place in those steps,
// and one character that is no blank, digit or separator anywhere fails.
TEST(TOVN_PhaseValue, StrToPhaseOfEveryFieldLayout) {
    // 18 widths of blanks, 18 whole lengths and 19 fraction lengths make 6156 valid fields. Those
    // whose three widths add up to a multiple of five are then also tested with broken characters.
    for (int blanks = 0; blanks <= 17; ++blanks)
        for (int wholeDigits = 1; wholeDigits <= 18; ++wholeDigits)
            for (int k = 1; k <= 19; ++k) {
                std::string whole;
                // The digits run from 1 to 9, so there are no leading zeros, and 18 of them still
                // fit int64, which keeps stoll from throwing.
                for (int d = 0; d < wholeDigits; ++d)
                    whole.push_back(static_cast<char>('1' + (d * 7 + k) % 9));
                std::string digits;
                for (int d = 0; d < k; ++d)
                    digits.push_back(static_cast<char>('0' + (d * 3 + wholeDigits + blanks) % 10));
                if (k % 4 == 1) digits[0] = '0'; // a leading zero in the fraction
                const bool minus = (blanks + k) % 3 == 0;
                const std::string text =
                    std::string(static_cast<std::size_t>(blanks), ' ') + (minus ? "-" : "") + whole + '.' + digits;
                const std::int64_t w = std::stoll(whole);
                const double fraction = static_cast<double>(std::strtold(("0." + digits).c_str(), nullptr));
                int decimals = 0;
                const TOVN_PhaseValue p = StrToPhase(text, decimals);
                ASSERT_EQ(p.Periods, minus ? -w : w) << text;
                ASSERT_EQ(p.Fraction, minus ? -fraction : fraction) << text;
                ASSERT_EQ(decimals, k) << text;
                // Bytes next to the digits and blanks, and ones with the top bit set.
                if ((blanks + wholeDigits + k) % 5 != 0) continue;
                // In ASCII '/' comes just before '0' and ':' just after '9'; 0xB0 and 0xA0 are '0'
                // and the blank with the top bit added.
                static constexpr char wrong[] = {'/', ':', 'a', '\xB0', '\xA0'};
                // One position at a time is replaced, blanks, sign and separator included, so the
                // wrong byte falls on different places within the steps of eight.
                for (std::size_t at = 0; at < text.size(); ++at) {
                    std::string broken = text;
                    broken[at] = wrong[(at + static_cast<std::size_t>(k)) % sizeof wrong];
                    ASSERT_THROW(StrToPhase(broken, decimals), EConvertError) << broken;
                }
            }
    // Zeros: a minus sign before a zero value gives +0 periods and a +0 fraction.
    int decimals = 0;
    const TOVN_PhaseValue zero = StrToPhase("            -0.00000000000", decimals);
    EXPECT_EQ(zero.Periods, 0);
    EXPECT_FALSE(std::signbit(zero.Fraction));
}

TEST(TOVN_PhaseValue, TextAndBackKeepsTheValue) {
    const TOVN_PhaseValue values[] = {{0, -0.25}, {123456789012, 0.123456789}, {-42, -0.5}, {0, 0.0000001}};
    for (const TOVN_PhaseValue& v : values) {
        int decimals = 0;
        // Nine lies within the 7 to 11 decimals that PhaseToText accepts, so the parser must count
        // nine again. It also has to skip the padding blanks and take whichever separator the
        // default settings use.
        const TOVN_PhaseValue back =
            StrToPhase(PhaseToText(v.Periods, v.Fraction, 9, DefaultFormatSettings()), decimals);
        EXPECT_EQ(decimals, 9);
        EXPECT_EQ(back.Periods, v.Periods);
        EXPECT_NEAR(back.Fraction, v.Fraction, 1e-9);
    }
}

TEST(TOVN_PhaseValue, TextToChannelValues) {
    TChannelValues values;
    // -1 marks the values that the call leaves alone.
    values.fill(-1.0);
    TextToChannelValues(values, " 1.5; 2 ;\t-3\r", WithSeparator('.'));
    EXPECT_DOUBLE_EQ(values[0], 1.5);
    EXPECT_DOUBLE_EQ(values[1], 2.0);
    EXPECT_DOUBLE_EQ(values[2], -3.0);
    EXPECT_DOUBLE_EQ(values[3], -1.0); // behind the pieces: unchanged

    std::string many;
    // Thirty pieces for 24 places: the surplus has to be ignored, and the last place gets the 24th
    // piece, 24,5.
    for (int i = 1; i <= 30; ++i)
        many += std::to_string(i) + ",5;";
    TextToChannelValues(values, many, WithSeparator(','));
    EXPECT_DOUBLE_EQ(values[23], 24.5);

    values.fill(0.0);
    // Pieces are stored as they are read: the 2 is already in place when x throws, and the 4
    // behind it is not reached. A caller who catches the error has a partly filled array.
    EXPECT_THROW(TextToChannelValues(values, "1;2;x;4", WithSeparator('.')), EConvertError);
    EXPECT_DOUBLE_EQ(values[1], 2.0);
    EXPECT_DOUBLE_EQ(values[3], 0.0);
    // Unlike StrToPhase, this conversion accepts just the separator of the given settings.
    EXPECT_THROW(TextToChannelValues(values, "1.5", WithSeparator(',')), EConvertError);
}

// Four bytes form one signed number, highest byte first, which is divided by the divisor: 00 00 01
// 00 is 256, and 256 / 4 = 64. FF FF FF FE is -2, and -2 / 2 = -1.
TEST(TOVN_PhaseValue, BytesToChannelValues) {
    struct Case {
        std::string data;
        std::int32_t divisor;
        std::vector<double> front; // values 1.., the rest must be 0
    };
    // A group of four FF bytes gives 0 and not the -0.25 that -1 / 4 would be.
    const Case cases[] = {
        {Bytes({0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}), 4, {64.0, 0.0}},
        {Bytes({0xFF, 0xFF, 0xFF, 0xFE, 0x80, 0x00, 0x00, 0x00}), 2, {-1.0, -1073741824.0}},
        {Bytes({0x00, 0x00, 0x00, 0x0A, 0x01, 0x02}), 10, {1.0}}, // partial group ignored
        {std::string(8, '\0'), 4, {}},
        {std::string(8, '\xFF'), 4, {}},
        {"", 4, {}},
        // The factor not set yet: zeros, never infinities.
        {Bytes({0x00, 0x00, 0x01, 0x00}), 0, {}},
        {Bytes({0x00, 0x00, 0x01, 0x00}), -5, {}},
    };
    for (const Case& c : cases) {
        TChannelValues values;
        // The 99 would show through wherever the call failed to write; places without data must
        // become 0, unlike in TextToChannelValues.
        values.fill(99.0);
        BytesToChannelValues(values, c.data, c.divisor);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const double want = i < c.front.size() ? c.front[i] : 0.0;
            EXPECT_DOUBLE_EQ(values[i], want) << "case with divisor " << c.divisor << ", value " << i + 1;
        }
    }

    std::string long_(4 * 40, '\0');
    // Group g holds g + 1 in its lowest byte, so the 24th value must be 24, and groups 25 to 40
    // must not be written past the array.
    for (std::size_t g = 0; g < 40; ++g)
        long_[4 * g + 3] = static_cast<char>(g + 1);
    TChannelValues values;
    BytesToChannelValues(values, long_, 1);
    EXPECT_DOUBLE_EQ(values[23], 24.0); // only 24 groups are read
}

// Both ways of taking the whole part against the library's trunc and round,
// which switch the rounding mode and are exact.
TEST(TOVN_PhaseValue, WholePartOfAnExtendedValue) {
    // The conversions accept magnitudes below 2^62 and return false from there on, as they do for
    // infinities and NaN.
    const long double limit = 0x1p62L;
    const auto check = [&](long double x) {
        for (const bool nearest : {false, true}) {
            const bool inRange = std::isfinite(x) && std::fabs(x) < limit;
            // std::round takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3, where the
            // default IEEE rounding to even would give 2 and -2.
            const long double expected = nearest ? std::round(x) : std::trunc(x);
            std::int64_t fast = 12345;
            std::int64_t bits = 12345;
            const bool fastOk = ExtendedWhole(x, nearest, fast);
            const bool bitsOk = ExtendedWholeFromBits(x, nearest, bits);
            SCOPED_TRACE(testing::Message() << static_cast<double>(x) << " nearest " << nearest);
            ASSERT_EQ(fastOk, inRange);
            ASSERT_EQ(bitsOk, inRange);
            // After a refusal the output is not looked at, so callers have to check the result
            // before using it.
            if (!inRange) continue;
            ASSERT_EQ(fast, static_cast<std::int64_t>(expected));
            ASSERT_EQ(bits, static_cast<std::int64_t>(expected));
        }
        // The split: the truncated whole part and x less it, down to the sign of a zero.
        std::int64_t whole = 12345;
        long double rest = 12345;
        const bool inRange = std::isfinite(x) && std::fabs(x) < limit;
        ASSERT_EQ(ExtendedSplit(x, whole, rest), inRange) << static_cast<double>(x);
        if (!inRange) return;
        // Going through int64 turns a whole part of -0 into +0. That decides the sign for x =
        // -0.0: less +0 it stays -0, while less the -0 from trunc it would become +0.
        const long double expectedRest = x - static_cast<long double>(static_cast<std::int64_t>(std::trunc(x)));
        ASSERT_EQ(whole, static_cast<std::int64_t>(std::trunc(x))) << static_cast<double>(x);
        ASSERT_EQ(rest, expectedRest) << static_cast<double>(x);
        ASSERT_EQ(std::signbit(rest), std::signbit(expectedRest)) << static_cast<double>(x);
    };
    const long double inf = std::numeric_limits<long double>::infinity();
    // limit - 0.5 is in range although rounding to nearest takes it to 2^62 itself, because the
    // range test looks at x before rounding.
    for (const long double x :
         {0.0L, -0.0L, 0.25L, 0.5L, -0.5L, 0.75L, 1.0L, 1.5L, -1.5L, 2.5L, -2.5L, 2.4999999999L, 1e-4000L,
          -1e-4000L, std::numeric_limits<long double>::denorm_min(), limit - 0.5L, -(limit - 0.5L), limit - 1.0L,
          limit, -limit, 0x1p63L, -0x1p63L, 0x1p64L, 1e30L, -1e30L, inf, -inf,
          std::numeric_limits<long double>::quiet_NaN()})
        check(x);
    std::mt19937_64 gen(7);
    std::uniform_int_distribution<int> exponent(-70, 66);
    for (int k = 0; k < 200000; ++k) {
        // Setting the top bit gives a full 64-bit significand, and the factor puts m between 0.5
        // and 1. The exponent then spreads x from 2^-71 to just below 2^66, on both sides of the
        // limit.
        const long double m = static_cast<long double>(gen() | std::uint64_t{1} << 63) * 0x1p-64L;
        long double x = std::ldexp(m, exponent(gen));
        if (k % 3 == 0) x = std::trunc(x) + 0.5L; // the halves
        check(k % 2 == 0 ? x : -x);
    }
}

TEST(TOVN_PhaseValue, TypeNames) {
    // Index 3 lies behind the three known types and gives an empty text, whereas 0 is a type of
    // its own called "unknown".
    const char* fpga[] = {"unknown", "Altera", "MicroSemi", ""};
    const char* peer[] = {"unknown", "Coldfire", "ESP", ""};
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(FPGATypeToText(t), fpga[t]);
        EXPECT_EQ(PeerTypeToText(t), peer[t]);
    }
    EXPECT_EQ(PeerTypeToText(-1), "");
}

TEST(TOVN_PhaseValue, TickDifferencesWrapAtThirtyTwoBits) {
    // The difference is taken modulo 2^32, so a counter that wrapped between the two readings
    // still gives the elapsed ticks: from 10 to 5 is 4294967296 - 5 = 4294967291.
    struct Case {
        std::uint64_t start, stop, diff;
    };
    const Case cases[] = {{10, 5, 4294967291ull}, {5, 10, 5}, {7, 7, 0}, {0, 0xFFFFFFFFull, 0xFFFFFFFFull}};
    for (const Case& c : cases)
        EXPECT_EQ(TickDiff(c.start, c.stop), c.diff) << c.start << " " << c.stop;
    // The time that passes between the two calls is unknown, so just the 32-bit bound is checked.
    const std::uint64_t t = GetTickMs();
    EXPECT_LT(TicksSince(t), 1ull << 32);
}
