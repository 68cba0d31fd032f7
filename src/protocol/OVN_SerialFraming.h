#pragma once

// Byte-wise decoding of the frames a ColdFire counter sends on a serial line:
// length byte, escaped report string, checksum, then an end byte ($BD or $BF).
// The counter hands out one byte per read and waits for an acknowledge after
// each frame, so the decoder is fed one byte at a time and keeps its state in
// the caller's fields between calls.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t CSerialFrameSize = 260;
inline constexpr std::uint8_t CSerialEscape = 0xBC;
inline constexpr std::uint8_t CSerialIllegal = 0xBE;
inline constexpr std::uint8_t CSerialEndBD = 0xBD;
inline constexpr std::uint8_t CSerialEndBF = 0xBF;
// An end byte and this mask form the refusal of a frame.
inline constexpr std::uint8_t CSerialRefuseMask = 0xFE;
// The program's poll after a silent second; the same byte as the escape.
inline constexpr std::uint8_t CSerialPoll = 0xBC;

// The decoder's state, borrowed from its owner for one step.
struct TSerialFrameState {
    std::string& Frame;          // CSerialFrameSize bytes while a frame is collected, empty between frames
    std::int32_t& Count;         // data bytes counted, stored or not
    std::uint8_t& Checksum;      // running sum of the stored bytes, modulo 256
    std::int32_t& Escape;        // 0, or -4 after an escape byte
    std::uint8_t& LastDataByte;  // last raw data byte
};

enum class TSerialByteKind : std::uint8_t {
    Data,             // stored (or counted past the buffer); the frame goes on
    Escape,           // the next data byte is lowered by 4
    Overlong,         // counted past CSerialFrameSize and not stored
    Illegal,          // an unescaped $BE: never part of the protocol
    EndWithoutFrame,  // an end byte with no data collected
    GoodFrame,        // an end byte closing a frame whose length and checksum hold
    BadFrame,         // an end byte closing a frame that fails either test
};

// What an end byte closing a frame found; the numbers feed the refusal line.
struct TSerialFrameEnd {
    std::int32_t LenFound = 0;
    std::int32_t LenClaimed = 0;
    std::uint8_t ChkFound = 0;
    std::uint8_t ChkClaimed = 0;
    // Header word and data of a good frame (length byte and checksum dropped).
    std::string Report;
};

inline bool IsSerialEndByte(std::uint8_t b) { return b == CSerialEndBD || b == CSerialEndBF; }

// Decoded bytes a length byte claims: 0 to 3 stand for 256 to 259.
std::int32_t SerialFrameClaimedLength(std::uint8_t lengthByte);

// Empties the frame and clears checksum and escape.
void SerialFrameReset(const TSerialFrameState& state);

// One received byte. For GoodFrame and BadFrame, end receives the findings and
// the state is reset; for every other kind end is left alone.
TSerialByteKind SerialFrameFeed(const TSerialFrameState& state, std::uint8_t b, TSerialFrameEnd& end);

// Everything a run of received bytes yields, for replay tests and fuzzers.
struct TSerialReplayResult {
    std::vector<std::string> Reports;
    int Refused = 0;
    int Illegal = 0;
    int EndsWithoutFrame = 0;
    int Overlong = 0;
};

// Feeds every byte through a fresh decoder. Never throws.
TSerialReplayResult ReplaySerialFrames(std::string_view bytes);
