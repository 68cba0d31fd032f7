#pragma once

// Frames as a ColdFire counter sends them over USB and its network module:
// escape count, unescaped length byte, escaped payload and checksum, end byte.

#include <cstdint>
#include <string>

// payload: header word and data. checksumDelta spoils the checksum on purpose.
inline std::string UsbFrame(const std::string& payload, std::uint8_t end = 0xBF, std::uint8_t checksumDelta = 0)
{
    const auto length = static_cast<std::uint8_t>(payload.size() + 2);
    std::uint8_t sum = length;
    for (char c : payload)
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    const auto checksum = static_cast<std::uint8_t>(0x100 - sum + checksumDelta);
    std::string body;
    int escapes = 0;
    for (char c : payload + static_cast<char>(checksum)) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b >= 0xBC && b <= 0xBF) {
            body.push_back(static_cast<char>(0xBC));
            body.push_back(static_cast<char>(b + 4));
            ++escapes;
        } else {
            body.push_back(c);
        }
    }
    return std::string(1, static_cast<char>(escapes)) + static_cast<char>(length) + body + static_cast<char>(end);
}
