/*
 * Decodes the big-endian block header, cuts complete blocks off the front of a receive buffer, and
 * formats numbers and times. ExtractCDCBlock relies on CheckCDCHeaderBlock, which relies on
 * ParseCDCHeaderBlock. Result 1 means that more bytes are needed, -1 that the front of the buffer
 * is no valid header. Extraction leaves the buffer as it is in both cases, so after -1 the caller
 * has to move on to the next magic itself.
 */
#include "core/OVN_TransferUtils.h"

#include <cmath>
#include <limits>

#include "core/DateTimeUtils.h"
#include "core/OVN_Utils.h"

// The same four bytes as CDCHeaderMagic; as they are all equal, byte order plays no part.
const std::string CDCBlockMagic("\xBF\xBF\xBF\xBF", 4);

namespace {

// The caller must make sure that four bytes follow at. Without the cast a signed char of 0x80 or
// more would be sign-extended and overwrite the higher bytes with ones.
std::uint32_t WordBE(const std::string& data, std::size_t at) {
    std::uint32_t w = 0;
    for (std::size_t i = 0; i < 4; ++i)
        w = w << 8 | static_cast<std::uint8_t>(data[at + i]);
    return w;
}

// Large devices report ring positions in 19 bits, with the user slot above them.
bool IsLargeRing(std::uint32_t writePtr) {
    return writePtr >= 0x70000000;
}

} // namespace

// Works as a modulo only when Size is a power of two: with Size 0x4000 an Offset of 0x4010 gives
// 0x10.
std::uint32_t TCDCHeaderBlock::GetOffset() const {
    return Offset & (Size - 1);
}

// The sum is taken in 64 bits because it could wrap in 32: offset 0x10 plus a count of 0xFFFFFFF8
// would come out as 8 and pass.
bool TCDCHeaderBlock::IsValid() const {
    return Magic == CDCHeaderMagic &&
           static_cast<std::uint64_t>(GetOffset()) + static_cast<std::uint64_t>(ByteCount) <= Size;
}

// The selection sits in the upper 24 bits: Flags 0x00000504 has the flag set and gives 5.
bool TCDCHeaderBlock::GetChannelSelection(std::uint32_t& selection) const {
    if ((Flags & 0x04) == 0) return false;
    selection = Flags >> 8;
    return true;
}

std::uint32_t TCDCHeaderBlock::GetDeviceAmount() const {
    const std::uint32_t mask = IsLargeRing(WritePtr) ? 0x7FFFF : 0x1FFFF;
    const std::uint32_t w = WritePtr & mask;
    const std::uint32_t r = ReadPtr & mask;
    return w >= r ? w - r : w - r + mask;
}

// Answers 1 to 4 from the two bits right above the ring position: 0x70080000 is a large ring,
// shifted by 19 its low bits are 1, so the user is 2.
std::uint8_t TCDCHeaderBlock::GetUserID() const {
    const unsigned shift = IsLargeRing(WritePtr) ? 19 : 17;
    return static_cast<std::uint8_t>(1 + ((WritePtr >> shift) & 3));
}

// Compares the low 16 bits of the repeat address with the end of the payload. Offset 0x100 and
// count 0x200 match a repeat address of 0x20000300. Unsigned wrap-around in the subtraction does
// no harm under the mask.
bool TCDCHeaderBlock::IsDeviceRestart() const {
    return ((GetRepeatAddress() - GetOffset() - ByteCount) & 0xFFFF) == 0;
}

std::string TCDCHeaderBlock::ToHex() const {
    return FormatNumberText('.', "%08X, %08X, %08X, %08X, %08X, %08X, %08X, %08X", Magic, Size, ByteCount,
                            Offset, Flags, WritePtr, ReadPtr, Reserved);
}

// Flags are split into selection and flag byte: 0x00000502 reads "000005.02" and is followed by "
// ToolsData".
std::string TCDCHeaderBlock::ToText() const {
    std::string text = "CDC ByteCount=" + std::to_string(ByteCount) +
                       ", Offset=" + std::to_string(GetOffset()) +
                       ", Flags=" + FormatNumberText('.', "%06X", Flags >> 8) + "." +
                       FormatNumberText('.', "%02X", Flags & 0xFF);
    if (IsToolsData()) text += " ToolsData";
    return text;
}

int ParseCDCHeaderBlock(const std::string& data, TCDCHeaderBlock& header) {
    header = TCDCHeaderBlock{};
    if (data.size() < CDCHeaderSize) return 1;
    header.Magic = WordBE(data, 0);
    header.Size = WordBE(data, 4);
    header.ByteCount = WordBE(data, 8);
    header.Offset = WordBE(data, 12);
    header.Flags = WordBE(data, 16);
    header.WritePtr = WordBE(data, 20);
    header.ReadPtr = WordBE(data, 24);
    header.Reserved = WordBE(data, 28);
    return header.IsValid() ? 0 : -1;
}

int CheckCDCHeaderBlock(const std::string& data) {
    TCDCHeaderBlock header;
    const int parsed = ParseCDCHeaderBlock(data, header);
    if (parsed != 0) return parsed;
    // Size comes from the wire and may be near 4 GB, so the sum is formed in 64 bits.
    return data.size() < CDCHeaderSize + static_cast<std::uint64_t>(header.Size) ? 1 : 0;
}

std::string ExtractCDCBlock(std::string& data) {
    if (CheckCDCHeaderBlock(data) != 0) return {};
    TCDCHeaderBlock header;
    ParseCDCHeaderBlock(data, header);
    // A valid header keeps offset + count inside the body, and the body is there.
    std::string payload = data.substr(CDCHeaderSize + header.GetOffset(), header.ByteCount);
    // The whole body goes, not just the payload: with Size 0x100 and ByteCount 0x20, 288 bytes are
    // removed. A valid block with ByteCount 0 also returns an empty string, but shortens data.
    data.erase(0, CDCHeaderSize + header.Size);
    return payload;
}

std::string ExtendedToText(long double value) {
    return FloatToGeneralText(value, DefaultFormatSettings().DecimalSeparator);
}

// Negative values show their two's complement, and digits is a minimum: -1 with 4 digits gives
// "FFFFFFFF".
std::string IntToHexText(std::int32_t value, int digits) {
    return FormatNumberText('.', "%0*X", digits, static_cast<std::uint32_t>(value));
}

std::string Int64ToHexText(std::int64_t value, int digits) {
    return FormatNumberText('.', "%0*llX", digits, static_cast<unsigned long long>(value));
}

std::string CardinalToText(std::uint32_t value) {
    return std::to_string(value);
}

std::string IntegerToText(std::int32_t value) {
    return std::to_string(value);
}

std::string Int64ToText(std::int64_t value) {
    return std::to_string(value);
}

TDateTime MsToDateTime(std::int64_t ms) {
    return static_cast<double>(ms) / MSecsPerDay;
}

// Adding 1 before the negation keeps the lowest int64 value from overflowing.
std::string MsToSecondsText(std::int64_t ms, char separator) {
    // Sign and magnitude apart, or -1500 ms would read "-1.-5".
    const std::uint64_t magnitude =
        ms < 0 ? static_cast<std::uint64_t>(-(ms + 1)) + 1 : static_cast<std::uint64_t>(ms);
    const std::uint64_t tenths = magnitude / 100;
    // No sign when the text would be zero: -50 ms reads "0.0", not "-0.0".
    std::string text = ms < 0 && tenths != 0 ? "-" : "";
    return text + std::to_string(tenths / 10) + separator + std::to_string(tenths % 10);
}

std::int64_t MsBetween(TDateTime a, TDateTime b) {
    // Half a millisecond is added so that the truncating cast rounds; a difference of 1.9999 ms,
    // as day fractions produce, counts as 2.
    const double ms = (std::fabs(a - b) + 0.5 / MSecsPerDay) * MSecsPerDay;
    if (std::isnan(ms)) return 0;
    // Casting a double beyond the int64 range is undefined, hence the limit just below 2^63.
    if (ms >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(ms);
}

std::int64_t MsSince(TDateTime t) {
    return MsBetween(t, CurrentDateTime());
}

bool IsToolsCommand(const std::string& command) {
    if (command.size() < 2 || static_cast<std::uint8_t>(command[0]) != 0x85) return false;
    const auto c = static_cast<std::uint8_t>(command[1]);
    // 0x3F and 0x43 lie between the accepted codes and are left out on purpose of the ranges.
    return (c >= 0x38 && c <= 0x3E) || (c >= 0x40 && c <= 0x42) || c == 0x44;
}
