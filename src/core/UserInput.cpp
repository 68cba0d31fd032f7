/*
 * Turns typed text into a double in stages: outer blanks and a trailing unit are cut off,
 * thousands separators are checked and removed, the decimal character is chosen, and the converted
 * number is tested for wholeness and range. ParseTypedNumber runs these stages and, on a refusal,
 * builds its message from the same field and format, so the limits it names are the ones tested.
 */
#include "core/UserInput.h"

#include <cctype>
#include <cmath>

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Removes thousands separators that stand between whole groups of three digits of
// the integer part; false when one stands anywhere else.
bool RemoveGroupSeparators(const std::string& text, char separator, char decimal, std::string& plain) {
    // The integer part ends at the decimal separator, else at the exponent letter, else at the end
    // of the text: index 5 in both "1,234.5" and "1,234e3".
    std::size_t end = text.find(decimal);
    if (end == std::string::npos) end = text.find_first_of("eE");
    if (end == std::string::npos) end = text.size();
    if (text.find(separator, end) != std::string::npos) return false;
    std::size_t first = text.find(separator);
    if (first == std::string::npos || first >= end) {
        plain = text;
        return true;
    }
    // Digits before the first separator: one to three, and nothing but a sign
    // in front of them.
    std::size_t start = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    const std::size_t lead = first - start;
    if (lead < 1 || lead > 3) return false;
    for (std::size_t i = start; i < first; ++i)
        if (!IsDigit(text[i])) return false;
    plain = text.substr(0, first);
    std::size_t i = first;
    // Each pass starts on a separator and consumes it with three digits. "1,234,567" steps from 1
    // to 5 to 9, the end. "12,5" fails at once, as 2 + 4 lies beyond its end 4; "1,2345" fails in
    // the second pass, where a digit stands in the separator's place.
    while (i < end) {
        if (text[i] != separator || i + 4 > end) return false;
        for (std::size_t k = i + 1; k < i + 4; ++k)
            if (!IsDigit(text[k])) return false;
        plain.append(text, i + 1, 3);
        i += 4;
    }
    plain.append(text, end, std::string::npos);
    return true;
}

std::string NumberText(double v, const TFormatSettings& format) {
    return FloatToGeneralText(v, format.DecimalSeparator);
}

} // namespace

std::string TypedNumberRangeText(const TNumberField& field, const TFormatSettings& format) {
    const std::string kind = field.Integer ? "a whole number" : "a number";
    // An infinite limit means the field is open on that side, and the text then leaves that limit
    // out.
    const bool low = std::isfinite(field.Min);
    const bool high = std::isfinite(field.Max);
    if (low && high)
        return kind + " from " + NumberText(field.Min, format) + " to " + NumberText(field.Max, format);
    if (low) return kind + " of at least " + NumberText(field.Min, format);
    if (high) return kind + " of at most " + NumberText(field.Max, format);
    return kind;
}

namespace {

// The text without a trailing unit; the text itself when it has none.
std::string WithoutUnit(const std::string& text, const std::string& unit) {
    // A text no longer than the unit stays whole, so a unit typed alone is not cut down to
    // nothing. "50 Hz" with unit "Hz" is cut at index 3 and trimmed to "50".
    if (unit.empty() || text.size() <= unit.size()) return text;
    const std::size_t at = text.size() - unit.size();
    // The casts are needed because tolower is undefined for negative char values, which bytes
    // above 127 can be.
    for (std::size_t i = 0; i < unit.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) !=
            std::tolower(static_cast<unsigned char>(unit[i])))
            return text;
    return Trim(text.substr(0, at));
}

} // namespace

TTypedNumber ReadTypedNumber(const std::string& text, const TNumberField& field,
                             const TFormatSettings& format, double& value) {
    const std::string trimmed = WithoutUnit(Trim(text), field.Unit);
    const char decimal = format.DecimalSeparator;
    std::string plain = trimmed;
    bool ok = !trimmed.empty();
    if (ok && format.ThousandSeparator != decimal && format.ThousandSeparator != 0)
        ok = RemoveGroupSeparators(trimmed, format.ThousandSeparator, decimal, plain);
    // A '.' typed in a ',' format is the decimal point, unless the text also holds
    // the format's own separator.
    char used = decimal;
    // Runs after the grouping step. Where '.' separates thousands and ',' is the decimal, "1.234"
    // has already become "1234" and "1.5" has already been refused.
    if (ok && decimal != '.' && plain.find(decimal) == std::string::npos) used = '.';
    double v = 0;
    ok = ok && TryStrToFloat(plain, v, used);
    // Tests the value, not the spelling, so "2.0" or "1e3" suits an integer field.
    if (ok && field.Integer && v != std::floor(v)) ok = false;
    if (!ok) return TTypedNumber::NoNumber;
    // Written as a negated test so that a NaN, for which both comparisons are false, would be
    // refused.
    if (!(v >= field.Min && v <= field.Max)) return TTypedNumber::OutOfRange;
    value = v;
    return TTypedNumber::Taken;
}

bool ParseTypedNumber(const std::string& text, const TNumberField& field, const TFormatSettings& format,
                      double& value, std::string& message) {
    if (ReadTypedNumber(text, field, format, value) == TTypedNumber::Taken) return true;
    message = TypedNumberRefusal(text, field, format);
    return false;
}

std::string TypedNumberRefusal(const std::string& text, const TNumberField& field,
                               const TFormatSettings& format) {
    // Quotes the text with its unit still on, as the user typed it, without the outer blanks.
    return field.Name + ": \"" + Trim(text) + "\" is not accepted; enter " +
           TypedNumberRangeText(field, format) + ".";
}

std::string TypedNumberTakes(const TNumberField& field, const TFormatSettings& format) {
    return field.Name + " takes " + TypedNumberRangeText(field, format) + ".";
}
