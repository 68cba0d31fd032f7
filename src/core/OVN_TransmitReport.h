#pragma once

// One binary transmit report of the second-generation counter's network module, kept as it
// stands on the wire: the magic "PHM2", a 16-byte little-endian header and up to 24 values of
// 8 bytes. The same stream arrives over USB CDC, a serial line and the network module.

#include <array>
#include <cstdint>
#include <string>

#include "core/App_CommonTypes.h"

inline constexpr std::int32_t TransmitReportHeaderSize = 16;
inline constexpr std::int32_t TransmitReportMaxValues = 24;
inline constexpr std::int32_t TransmitReportMaxSize = TransmitReportHeaderSize + 8 * TransmitReportMaxValues;
inline constexpr char TransmitReportMagic[] = "PHM2";

// True when Data has at least 16 bytes and a second magic starts at its 9th byte.
bool HasMagicAtOffset8(const std::string& Data);
// The double of a phase value whose exponent bits 58-61 carry the range index.
double PhaseValueToDouble(std::uint64_t raw);
// 1-based position of the first magic that starts behind the first four bytes; 0 when none.
std::int32_t FindNextTransmitMagic(const std::string& Data);
// Where a reader that lost the report boundaries goes on in Data: the first magic at or after
// From; without one, the last bytes that may begin a magic the next bytes complete; else the end.
std::size_t TransmitResyncPosition(const std::string& Data, std::size_t From);
// A 7016 time stamp report frame: $70 $16 and the counter, most significant byte first.
std::string BuildTimestampFrame(std::uint32_t Counter);
TArrayOfByte BuildTimestampFrameBytes(std::uint32_t Counter);

struct TTransmitReport {
    std::array<std::uint8_t, 4> Magic{};
    std::uint8_t Type = 0xFF;
    std::uint8_t ValueCount = 0;
    std::uint16_t Code = 0;
    std::uint32_t CounterWord = 0;
    std::uint32_t InfoWord = 0;
    // Room for 24 values, as received (little-endian).
    std::array<std::uint8_t, 8 * TransmitReportMaxValues> Values{};

    void Clear();
    // Data shorter than 16 bytes is refused and leaves the record as it was. Otherwise the
    // header is taken even when it is refused (wrong magic, more than 24 values), so that the
    // caller can log it; values are only ever read up to the 24 the record holds.
    bool LoadFromString(const std::string& Data, bool HeaderOnly);
    bool HasMagic() const;
    std::string GetMagic() const;
    // 1-based number of the first value that starts with the magic; 0 when none.
    std::int32_t FindMagicInValues() const;
    // Texts of at most 191 bytes fit the 24 values; longer ones are cut to that.
    void SetConnectedUsers(const std::string& Text);
    void SetDataLost(const std::string& Text);
    std::string ToRawString() const;

    std::int32_t GetSize() const { return TransmitReportHeaderSize + GetDataSize(); }
    std::int32_t GetDataSize() const { return 8 * ValueCount; }
    std::int32_t GetCheckSum() const { return static_cast<std::int32_t>(InfoWord >> 24); }
    std::int32_t GetUserID() const { return static_cast<std::int32_t>((InfoWord >> 20) & 0x0F) + 1; }
    std::int32_t GetBufferPtr17() const { return static_cast<std::int32_t>(InfoWord & 0x1FFFF); }
    std::int32_t GetBufferPtr() const { return static_cast<std::int32_t>(InfoWord & 0x7FFFF); }
    // A report takes 4 + 2 * ValueCount words of the device's transmit ring.
    std::int32_t GetNextBufferPtr17() const { return (GetBufferPtr17() + 2 * (ValueCount + 2)) & 0x1FFFF; }
    std::int32_t GetNextBufferPtr() const { return (GetBufferPtr() + 2 * (ValueCount + 2)) & 0x7FFFF; }
    // Empty when the byte sum of the report is 0 modulo 256.
    std::string CheckSumError() const;
    // Any FlagsLayout other than 0 takes the scrambler from CounterWord.
    std::int32_t GetScrambler(std::int32_t FlagsLayout) const;
    std::int32_t GetFlagBits() const { return static_cast<std::int32_t>((CounterWord >> 2) & 0x03); }
    std::int32_t GetIntervalMs() const;
    std::int32_t GetMessageCode() const { return IsMessage() ? Code : 0; }
    std::int32_t GetNVSLow() const { return IsNVS() ? (Code & 0xFF) : -1; }
    std::int32_t GetNVSHigh() const { return IsNVS() ? (Code >> 8) : -1; }
    std::int32_t GetNVSBlobIndex() const { return IsNVSBlob() ? (Code >> 8) : -1; }
    std::string GetPayload() const;
    TArrayOfByte GetPayloadBytes() const;
    std::uint16_t GetMeasurementHeader(std::int32_t FlagsLayout) const;
    // The two-byte-code report string of the older counters.
    std::string ToReportFrame(std::int32_t FlagsLayout) const;

    std::string HeaderToText(std::int32_t FlagsLayout) const;
    std::string ValuesToText() const;
    std::string ToText(std::int32_t FlagsLayout) const;
    std::string ToDebugText(std::int32_t FlagsLayout) const;

    bool IsPHMMeasurement() const { return Type <= 0x6F; }
    bool IsMessage() const { return Type == 0x70; }
    bool IsHardFeature() const { return Type == 0x71; }
    bool IsTimestamp() const { return Type == 0x72; }
    bool IsStatus() const { return Type == 0x73; }
    bool Is7020() const { return IsStatus() && Code < 0xF0; }
    bool IsTransmitBufferOverflow() const { return IsStatus() && Code == 0xFC; }
    bool Is7EFE() const { return IsStatus() && Code == 0xFD; }
    bool IsTooManyUsers() const { return IsStatus() && Code == 0xFE; }
    bool IsBufferCleared() const { return IsStatus() && Code == 0xFF; }
    bool Is7100() const { return Type == 0x74; }
    bool IsToolsBlob() const { return Type == 0x76; }
    bool Is7900() const { return Type == 0x77; }
    bool IsNVS() const { return Type == 0x78; }
    bool IsNVSBlob() const { return IsNVS() && (Code & 0xFF) == 'b'; }
    bool IsNVSHardFeature() const { return IsNVS() && (Code & 0xFF) == 'i' && (Code >> 8) == 5; }
    bool IsHeartbeat() const { return Type == 0x7D; }
    bool IsDebug() const { return Type == 0x7E; }
    bool IsInvalid() const { return Type == 0xFF; }
    bool IsToolsData() const { return Type == 0x71 || Type == 0x76; }

private:
    // Values the record actually holds, whatever the header announced.
    int HeldValues() const;
    std::uint64_t ValueAt(int index) const;
    std::string ValueBytes() const;
    std::string RawBytes() const;
    void SetTextReport(std::uint16_t code, const std::string& text);
};
