#pragma once

// The one way a number typed by a user into a dialog field or grid cell becomes
// a value. Nothing typed is ever changed silently: text that is no number, or a
// number the field does not take, is refused with a message naming the field.

#include <string>

#include "core/App_CommonTypes.h"

// What a field takes. Name is the field as the dialog labels it.
struct TNumberField {
    std::string Name;
    double Min;
    double Max;
    bool Integer = false;
    // The unit a cell shows behind its number ("Hz"); typed behind the number,
    // with or without a blank and in any letter case, it is read past.
    std::string Unit = {};
};

enum class TTypedNumber { Taken, NoNumber, OutOfRange };

// Reads text typed by a user: blanks around it are ignored; the decimal separator
// is the format's (a '.' as well, when the format's is another character and the
// text holds no other '.' use); the format's thousands separator is taken only
// between whole groups of three digits before the decimal separator ("1,234.5"),
// so that "12,5" in a '.' format is refused rather than read as 125; exponent
// forms ("1e7", "2.5E-3") are read whole. An integer field takes only whole
// numbers (anything else counts as no number). Value is set only when Taken.
TTypedNumber ReadTypedNumber(const std::string& text, const TNumberField& field,
                             const TFormatSettings& format, double& value);

// ReadTypedNumber with its refusal as a message:
// Name: "text" is not accepted; enter <what the field takes>.
// On refusal returns false and leaves value alone.
bool ParseTypedNumber(const std::string& text, const TNumberField& field, const TFormatSettings& format,
                      double& value, std::string& message);

// The part of a refusal message that says what the field takes:
// "a number from 0 to 99" or "a whole number from 1 to 4".
std::string TypedNumberRangeText(const TNumberField& field, const TFormatSettings& format);

// The refusal message of ParseTypedNumber, for a field that checks more itself.
std::string TypedNumberRefusal(const std::string& text, const TNumberField& field,
                               const TFormatSettings& format);

// The line a dialog adds under a refusal text of its own: "Margin takes a number
// of at least 0."
std::string TypedNumberTakes(const TNumberField& field, const TFormatSettings& format);
