#pragma once

// Correction data of the high-resolution (RSX) channels of a counter: per channel the nominal
// and the local-oscillator frequency, and the factor that scales the measured difference
// frequency. Travels through the system as one line of text.

#include <array>
#include <cstdint>
#include <string>

#include "core/App_CommonTypes.h"

inline constexpr int RSXChannelCount = 24;

struct TRSXChannel {
    double NominalFrequency = 0.0;
    double LOFrequency = 0.0;
    long double Factor = 1.0L;
    bool Active = false;

    void Clear();
    // Fixed point with 12 decimals; "0" for zero.
    static std::string FrequencyToText(double value, const TFormatSettings& format);
    // "nominal;LO;active", active as "1" or "0".
    std::string ToText(const TFormatSettings& format) const;
    // False for fewer than three ";"-separated fields; throws EConvertError when a frequency
    // is no number. The entry is cleared in either case.
    bool FromText(const std::string& text, const TFormatSettings& format);
    // The factor is derived, so it takes no part.
    bool IsEqual(const TRSXChannel& other) const;
    void CalcFactor();
};

struct TRSXSettings {
    std::string ErrorText;
    // Channel n is Channels[n - 1].
    std::array<TRSXChannel, RSXChannelCount> Channels{};
    std::int32_t ActiveCount = 0;
    TFormatSettings FormatSettings;
    bool Changed = false;

    void Clear();
    // All 24 channel texts joined by "/".
    std::string ToText() const;
    // Never throws: a failure answers False with the reason in ErrorText. Factors are not
    // computed; call Calculate for them.
    bool FromText(const std::string& text);
    bool IsEqual(const TRSXSettings& other) const;
    void Calculate();
};
