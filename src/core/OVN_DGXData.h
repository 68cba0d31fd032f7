#pragma once

// One digital-input card of a counter: which of its 32 inputs are out of use and
// what the inputs are called. A counter session keeps one record per card; the
// digital-input window works on copies and hands its masks back to the session.

#include <array>
#include <cstdint>
#include <string>

constexpr int CDGXCardCount = 8;
constexpr int CDGXInputCount = 32;

struct TDGXData {
    // Bit n-1 set: input n is out of use.
    std::uint32_t InactiveMask = 0;
    // Inputs 1..32 at 0..31.
    std::array<std::string, CDGXInputCount> Names;

    // Empty for inputs outside 1..32.
    const std::string& Name(int input) const;
    // Inputs outside 1..32 are ignored.
    void SetName(int input, std::string name);
    // False for inputs outside 1..32.
    bool InUse(int input) const;
};

using TDGXCards = std::array<TDGXData, CDGXCardCount>;
