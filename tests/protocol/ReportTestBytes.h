#pragma once

// Byte strings and field texts for the report conversion tests.

#include <cstdint>
#include <string>

#include "core/OVN_Utils.h"

// "10 00 0D" -> the three bytes.
inline std::string Bytes(const std::string& spacedHex) {
    return HexToBytes(RemoveChar(spacedHex, ' '));
}

inline std::string Report(std::uint16_t code, const std::string& payload) {
    return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)} + payload;
}

// text right-aligned in width characters.
inline std::string Right(const std::string& text, std::size_t width) {
    return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}
