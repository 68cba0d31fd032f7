#pragma once

// Report frames of ColdFire counters over USB and their network module: a count
// of escape bytes E, a length byte L, the escaped payload and checksum, then an
// end byte $BF or $BD. Decoding is a pure function of the frame's bytes; the
// report device peeks them out of the receive ring and drops what was used.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr std::uint8_t CUsbEscape = 0xBC;
constexpr std::uint8_t CUsbEndBF = 0xBF;
constexpr std::uint8_t CUsbEndBD = 0xBD;
constexpr std::uint8_t CUsbIllegal = 0xBE;

inline bool IsUsbEndByte(std::uint8_t b) { return b == CUsbEndBF || b == CUsbEndBD; }

// Decoded bytes from L up to and including the checksum: L, or L + 256 for L <= 3.
std::size_t UsbDecodedLength(std::uint8_t length);
// Bytes of a frame before its end byte: E + 1 + the decoded length.
std::size_t UsbFrameLength(std::uint8_t escapes, std::uint8_t length);

enum TUsbFrameStatus : std::uint8_t {
    ufsNeedMore = 0,  // fewer bytes than the frame claims
    ufsFrame = 1,     // a good frame: Report holds header word and data
    ufsEndByte = 2,   // $BF or $BD inside the body
    ufsIllegal = 3,   // $BE inside the body
    ufsChecksum = 4,  // checksum wrong, or the body ended in an escape
};

struct TUsbFrameDecode {
    TUsbFrameStatus Status = ufsNeedMore;
    // Bytes looked at, E and L included: what the reader drops. With
    // ufsNeedMore the number of bytes the frame needs (2 while E and L are
    // missing).
    std::size_t Consumed = 0;
    // Decoded body bytes in order; with a checksum error the checksum byte is
    // the last of them.
    std::string Decoded;
    std::string Report;
    std::uint8_t Sum = 0;
    std::uint8_t Claimed = 0;
};

// Decodes the frame at the front of bytes; bytes beyond the frame are not
// looked at.
TUsbFrameDecode DecodeUsbFrame(std::string_view bytes);
// The same into d, every field of which is set anew: a reader that keeps one
// record reuses its strings' room from frame to frame.
void DecodeUsbFrame(std::string_view bytes, TUsbFrameDecode& d);
