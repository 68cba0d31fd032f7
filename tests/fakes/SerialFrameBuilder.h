#pragma once

// Frames as a ColdFire counter sends them on a serial line: length byte,
// report string and checksum, each byte from $BC to $BF escaped, then the end
// byte. No escape count in front, unlike the USB framing.

#include <cstdint>
#include <string>

// report: header word and data. checksumDelta spoils the checksum on purpose.
inline std::string SerialFrame(const std::string& report, std::uint8_t end = 0xBD, std::uint8_t checksumDelta = 0)
{
    std::string decoded(1, static_cast<char>((report.size() + 2) & 0xFF));
    decoded += report;
    std::uint8_t sum = 0;
    for (char c : decoded)
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    decoded.push_back(static_cast<char>(static_cast<std::uint8_t>(0x100 - sum + checksumDelta)));
    std::string raw;
    for (char c : decoded) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b >= 0xBC && b <= 0xBF) {
            raw.push_back(static_cast<char>(0xBC));
            raw.push_back(static_cast<char>(b + 4));
        } else {
            raw.push_back(c);
        }
    }
    raw.push_back(static_cast<char>(end));
    return raw;
}
