/*
 * Converts a set of channels, each with two frequencies and an active flag, to one text line and
 * back, and derives each channel's factor. Channels are joined by "/" and their three fields by
 * ";", both directions using the settings' own FormatSettings. Reading resets everything first and
 * leaves the derived values alone, so Calculate has to run after FromText before Factor and
 * ActiveCount match the frequencies.
 */
#include "core/OVN_RSXSettings.h"

#include <vector>

#include "core/OVN_Utils.h"

namespace {

// Blanks and every control character.
const std::string Blanks = [] {
    std::string chars;
    for (char c = 0; c <= ' '; ++c) chars.push_back(c);
    return chars;
}();

std::string TrimBlanksAndControls(const std::string& text) {
    const std::size_t first = text.find_first_not_of(Blanks);
    return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(Blanks) - first + 1);
}

// Throws EConvertError quoting the field as it was given; TRSXSettings::FromText turns that into
// ErrorText.
double FrequencyFromText(const std::string& field, const TFormatSettings& format) {
    const std::string text = NormalizeDecimalSeparator(field, format.DecimalSeparator);
    double value = 0.0;
    if (!TryStrToFloat(text, value, format.DecimalSeparator))
        throw EConvertError("\"" + field + "\" is an invalid float");
    return value;
}

} // namespace

void TRSXChannel::Clear() {
    *this = TRSXChannel{};
}

std::string TRSXChannel::FrequencyToText(double value, const TFormatSettings& format) {
    if (value == 0.0) return "0";
    // The fewest decimals that give the same double back, padded to 12: a frequency entered
    // as 10000020.1 stays readable and still compares equal after a round trip.
    std::string text;
    int decimals = 0;
    for (; decimals < 12; ++decimals) {
        // Written and read back with '.' whatever the format says; the separator is swapped in
        // last. 10000020.1 fails with 0 decimals, matches with 1, and gets 11 zeros appended.
        text = FormatNumberText('.', "%.*f", decimals, value);
        double back = 0.0;
        if (TryStrToFloat(text, back, '.') && back == value) break;
    }
    if (decimals == 12) {
        text = FormatNumberText('.', "%.12f", value);
    } else {
        // With 0 decimals the number is printed without a point, so the padding would otherwise
        // multiply it.
        if (decimals == 0) text += '.';
        text.append(static_cast<std::size_t>(12 - decimals), '0');
    }
    if (format.DecimalSeparator != '.') {
        const std::size_t dot = text.find('.');
        if (dot != std::string::npos) text[dot] = format.DecimalSeparator;
    }
    return text;
}

std::string TRSXChannel::ToText(const TFormatSettings& format) const {
    return FrequencyToText(NominalFrequency, format) + ";" + FrequencyToText(LOFrequency, format) + ";" +
           (Active ? "1" : "0");
}

bool TRSXChannel::FromText(const std::string& text, const TFormatSettings& format) {
    Clear();
    std::vector<std::string> fields;
    SplitToList(text, ";", fields);
    if (fields.size() < 3) return false;
    // Both frequencies are parsed before either is stored, so a throw leaves the channel cleared.
    const double nominal = FrequencyFromText(fields[0], format);
    const double lo = FrequencyFromText(fields[1], format);
    NominalFrequency = nominal;
    LOFrequency = lo;
    // A zero frequency forces the channel inactive; otherwise any third field but "0" makes it
    // active.
    Active = nominal != 0.0 && lo != 0.0 && TrimBlanksAndControls(fields[2]) != "0";
    return true;
}

bool TRSXChannel::IsEqual(const TRSXChannel& other) const {
    return NominalFrequency == other.NominalFrequency && LOFrequency == other.LOFrequency &&
           Active == other.Active;
}

void TRSXChannel::CalcFactor() {
    // Equal frequencies would divide by zero. For example, 100000000 and 95000000 give 10000000 /
    // 5000000 = 2; an LOFrequency above the nominal one gives a negative factor.
    if (NominalFrequency != 0.0 && LOFrequency != 0.0 && NominalFrequency != LOFrequency)
        Factor = 10000000.0 / (NominalFrequency - LOFrequency);
    else
        Factor = 1.0L;
}

void TRSXSettings::Clear() {
    for (auto& channel : Channels) channel.Clear();
    Changed = false;
}

std::string TRSXSettings::ToText() const {
    std::string text;
    for (std::size_t i = 0; i < Channels.size(); ++i) {
        if (i > 0) text += '/';
        text += Channels[i].ToText(FormatSettings);
    }
    return text;
}

// Empty text is valid and means all channels cleared. Missing channels stay cleared and surplus
// ones are ignored; on failure the channels read before the bad one keep their values.
bool TRSXSettings::FromText(const std::string& text) {
    Clear();
    ErrorText.clear();
    if (text.empty()) return true;
    std::vector<std::string> fields;
    SplitToList(text, "/", fields);
    try {
        for (std::size_t i = 0; i < Channels.size() && i < fields.size(); ++i) {
            if (!Channels[i].FromText(fields[i], FormatSettings)) {
                ErrorText = "Format error";
                return false;
            }
        }
    } catch (const std::exception& e) {
        ErrorText = e.what();
        return false;
    }
    return true;
}

bool TRSXSettings::IsEqual(const TRSXSettings& other) const {
    for (std::size_t i = 0; i < Channels.size(); ++i)
        if (!Channels[i].IsEqual(other.Channels[i])) return false;
    return true;
}

void TRSXSettings::Calculate() {
    ActiveCount = 0;
    for (auto& channel : Channels) {
        channel.CalcFactor();
        if (channel.Active) ++ActiveCount;
    }
}
