#pragma once

// The 32-byte header of the data blocks that counters with a ColdFire processor
// send over USB CDC and over their network module, the cutting of whole blocks
// out of received bytes, and small number and time texts.

#include <cstdint>
#include <string>

#include "core/App_CommonTypes.h"

// The header in host byte order; on the wire eight big-endian 32-bit words.
struct TCDCHeaderBlock {
    std::uint32_t Magic = 0;
    std::uint32_t Size = 0;
    std::uint32_t ByteCount = 0;
    std::uint32_t Offset = 0;
    std::uint32_t Flags = 0;
    std::uint32_t WritePtr = 0;
    std::uint32_t ReadPtr = 0;
    std::uint32_t Reserved = 0;

    std::uint32_t GetSize() const { return Size; }
    std::uint32_t GetByteCount() const { return ByteCount; }
    // Offset masked with Size - 1 (all ones for Size 0).
    std::uint32_t GetOffset() const;
    std::uint32_t GetFlags() const { return Flags; }
    std::uint32_t GetWritePtr() const { return WritePtr; }
    std::uint32_t GetReadPtr() const { return ReadPtr; }
    // Magic right and the payload inside the body.
    bool IsValid() const;
    bool IsBufferCleared() const { return (Flags & 0x01) != 0; }
    bool IsToolsData() const { return (Flags & 0x02) != 0; }
    // selection is written only when the flag is set.
    bool GetChannelSelection(std::uint32_t& selection) const;
    bool HasRepeatAddress() const { return (Flags & 0x08) != 0; }
    bool IsMultiUSB() const { return (Flags & 0x20) != 0; }
    // Fill level of the device ring.
    std::uint32_t GetDeviceAmount() const;
    std::uint32_t GetRepeatAddress() const { return ReadPtr & 0x300FFFFF; }
    std::uint8_t GetUserID() const;
    bool IsDeviceRestart() const;
    std::string ToHex() const;
    std::string ToText() const;
};

constexpr std::uint32_t CDCHeaderMagic = 0xBFBFBFBF;
constexpr std::size_t CDCHeaderSize = 32;
// Searched for in the stream to find the next header after a bad one.
extern const std::string CDCBlockMagic;

// 1: fewer than 32 bytes; 0: a valid header; -1: an invalid one (its words stay
// in header for logging).
int ParseCDCHeaderBlock(const std::string& data, TCDCHeaderBlock& header);
// The parse result when not 0; 1 while the block is not complete; 0 when it is.
int CheckCDCHeaderBlock(const std::string& data);
// The payload of the block at the front of data, which is then removed; empty
// and data untouched unless a valid and complete block is there.
std::string ExtractCDCBlock(std::string& data);

// General format, up to 15 significant digits, default format settings.
std::string ExtendedToText(long double value);
std::string IntToHexText(std::int32_t value, int digits);
std::string Int64ToHexText(std::int64_t value, int digits);
std::string CardinalToText(std::uint32_t value);
std::string IntegerToText(std::int32_t value);
std::string Int64ToText(std::int64_t value);
TDateTime MsToDateTime(std::int64_t ms);
// Seconds and tenths, truncated toward zero: 12345 -> "12,3", -1500 -> "-1.5".
std::string MsToSecondsText(std::int64_t ms, char separator);
// Whole milliseconds between two points in time, in either order.
std::int64_t MsBetween(TDateTime a, TDateTime b);
std::int64_t MsSince(TDateTime t);
// Commands without the CDC length byte that are answered with tools data.
bool IsToolsCommand(const std::string& command);
