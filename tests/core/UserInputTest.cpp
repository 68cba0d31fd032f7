/*
 * Checks how numbers typed by a user are read: what counts as a number, what the field's range
 * allows and which text explains a refusal. ParseTypedNumber gives yes or no with a message, while
 * ReadTypedNumber tells NoNumber from OutOfRange and also accepts the cell's unit after the
 * number. Both leave the caller's value untouched unless the input is taken, and the tables verify
 * this with a marker value set before each call. TypedNumberRangeText and TypedNumberTakes supply
 * the wording.
 */
#include "core/UserInput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Both separators are set explicitly, so the results do not depend on the system's locale.
TFormatSettings Format(char decimal, char thousands) {
    TFormatSettings f;
    f.DecimalSeparator = decimal;
    f.ThousandSeparator = thousands;
    return f;
}

// As a bound, infinity stands for no limit on that side, and the range texts then leave that side
// out.
constexpr double CInf = std::numeric_limits<double>::infinity();

} // namespace

TEST(ParseTypedNumber, TakesWhatIsPlainlyANumberAndRefusesTheRestNamingTheField) {
    struct TCase {
        const char* Text;
        char Decimal;
        bool Integer;
        double Min, Max;
        bool Taken;
        double Value;
    };
    // Limits are inclusive, as 99 with a maximum of 99 shows. Integer refers to the value and not
    // to the notation: "1e2" is taken as 100, "2.5" is refused. Blanks around the number are
    // allowed, but blanks alone are no number.
    const TCase cases[] = {
        {"10000000", '.', false, 0, CInf, true, 1e7},
        {" 1e7 ", '.', false, 0, CInf, true, 1e7},
        {"2.5E-3", '.', false, -CInf, CInf, true, 2.5e-3},
        {"1,234,567.25", '.', false, 0, CInf, true, 1234567.25},
        {"-1,000", '.', false, -CInf, CInf, true, -1000},
        {"12,5", '.', false, 0, CInf, false, 0},     // not a thousands group: never 125
        {"1,23,456", '.', false, 0, CInf, false, 0}, // groups of three only
        {"1.5,000", '.', false, 0, CInf, false, 0},  // no separator after the point
        {"12,5", ',', false, 0, CInf, true, 12.5},   // the format's own decimal comma
        {"12.5", ',', false, 0, CInf, false, 0},     // "." groups thousands here: ambiguous
        {"1.234,5", ',', false, 0, CInf, true, 1234.5},
        {"1e400", '.', false, -CInf, CInf, false, 0}, // never infinity, never 1400
        {"1e7x", '.', false, -CInf, CInf, false, 0},
        {"ten MHz", '.', false, 0, CInf, false, 0},
        {"", '.', false, -CInf, CInf, false, 0},
        {"  ", '.', false, -CInf, CInf, false, 0},
        {"abc", '.', false, -CInf, CInf, false, 0},
        {"-5", '.', false, 0, CInf, false, 0},
        {"0", '.', false, 1e-9, CInf, false, 0},
        {"150", '.', true, 0, 99, false, 0},
        {"99", '.', true, 0, 99, true, 99},
        {"2.5", '.', true, 0, 99, false, 0},
        {"1e2", '.', true, 0, 1000, true, 100},
        {"-0", '.', false, 0, 1, true, 0},
    };
    for (const TCase& c : cases) {
        const TNumberField field{"Allan decay", c.Min, c.Max, c.Integer};
        // No row expects -42, so finding it again after a refusal proves that nothing was written.
        double value = -42;
        std::string message;
        // The thousands separator is always the opposite of the decimal one, which is what makes
        // "12.5" ambiguous under a decimal comma.
        const bool taken =
            ParseTypedNumber(c.Text, field, Format(c.Decimal, c.Decimal == '.' ? ',' : '.'), value, message);
        EXPECT_EQ(taken, c.Taken) << c.Text;
        if (taken) {
            EXPECT_EQ(value, c.Value) << c.Text;
            EXPECT_TRUE(message.empty());
        } else {
            EXPECT_EQ(value, -42) << c.Text;
            // Searching backwards from position 0 can only match at the start, so this tests that
            // the message begins with the field's name and the quoted input.
            EXPECT_EQ(message.rfind("Allan decay: \"", 0), 0u) << message;
        }
    }
}

TEST(ParseTypedNumber, TheMessageSaysWhatTheFieldTakes) {
    const TFormatSettings dot = Format('.', ',');
    double v = 0;
    std::string message;
    EXPECT_FALSE(ParseTypedNumber("150", {"Allan decay", 0, 99, true}, dot, v, message));
    EXPECT_EQ(message, "Allan decay: \"150\" is not accepted; enter a whole number from 0 to 99.");
    // The members left out of the braces keep their defaults, so this field also takes fractions.
    EXPECT_FALSE(ParseTypedNumber("x", {"Margin", 0, CInf}, Format(',', '.'), v, message));
    EXPECT_EQ(message, "Margin: \"x\" is not accepted; enter a number of at least 0.");
    // The limits are written with the separator of the format passed in, so the user can type them
    // exactly as shown.
    EXPECT_EQ(TypedNumberRangeText({"F", 0.5, 2.5}, Format(',', '.')), "a number from 0,5 to 2,5");
    EXPECT_EQ(TypedNumberRangeText({"F", -CInf, 3}, dot), "a number of at most 3");
    EXPECT_EQ(TypedNumberRangeText({"F", -CInf, CInf}, dot), "a number");
}

TEST(ReadTypedNumber, TellsNoNumberFromOutOfRangeAndReadsPastTheCellsUnit) {
    const TFormatSettings dot = Format('.', ',');
    const std::string celsius = "\xC2\xB0"
                                "C";
    struct TCase {
        std::string Text;
        std::string Unit;
        double Min;
        TTypedNumber Result;
        double Value;
    };
    // The unit is optional, ignores case and needs no blank before it. "10 MHz" ends in Hz too but
    // must not pass as 10. The upper limit is 131072000 for all rows, which puts 2e8 out of range
    // just as 3999 is below 4000.
    const TCase cases[] = {
        {"10,000,000.00 Hz", "Hz", 4000, TTypedNumber::Taken, 1e7},
        {"10000000hz", "Hz", 4000, TTypedNumber::Taken, 1e7},
        {"20 " + celsius, celsius, -CInf, TTypedNumber::Taken, 20},
        {"20 \xC2\xB0"
         "F",
         celsius, -CInf, TTypedNumber::NoNumber, 0}, // another unit is no number of this cell
        {"Hz", "Hz", 4000, TTypedNumber::NoNumber, 0},
        {"10 MHz", "Hz", 4000, TTypedNumber::NoNumber, 0},
        {"3999", "Hz", 4000, TTypedNumber::OutOfRange, 0},
        {"2e8", "", 4000, TTypedNumber::OutOfRange, 0},
        {"12,5", "", -CInf, TTypedNumber::NoNumber, 0},
    };
    for (const TCase& c : cases) {
        const TNumberField field{"Nominal Frequency", c.Min, 131072000, false, c.Unit};
        // No accepted row has the value -1, so it shows that both kinds of refusal leave the
        // variable alone.
        double value = -1;
        EXPECT_EQ(ReadTypedNumber(c.Text, field, dot, value), c.Result) << c.Text;
        EXPECT_EQ(value, c.Result == TTypedNumber::Taken ? c.Value : -1) << c.Text;
    }
    EXPECT_EQ(TypedNumberTakes({"Margin", 0, CInf}, dot), "Margin takes a number of at least 0.");
}
