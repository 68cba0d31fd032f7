/*
 * Parses binary reports of a 16-byte little-endian header and up to 24 eight-byte values, and
 * turns them into report frames or log texts. LoadFromString fills the fields and RawBytes writes
 * the same layout back. ToReportFrame translates a report into a two-byte code followed by its
 * data. FlagsLayout has to match the sender, because it decides whether the scrambler is read from
 * CounterWord or InfoWord. The free functions find the next magic when the stream is out of step.
 */
#include "core/OVN_TransmitReport.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/OVN_TransferUtils.h"
#include "core/OVN_Utils.h"

namespace {

// Indexed by the low four bits of Type, so 16 entries cover each possible index: index 9 is 1000
// ms, and 14 and 15 give 0.
constexpr std::array<std::int32_t, 16> IntervalMsByIndex = {1,    2,    5,    10,   20,    50, 100, 200,
                                                              500,  1000, 2000, 5000, 10000, 20000, 0, 0};

// The largest text behind the length byte that still fits the 24 values.
constexpr std::size_t MaxTextReportLength = 8 * TransmitReportMaxValues - 1;

// Starts with the last byte, which is the highest. The caller guarantees that offset + bytes lies
// inside data; bytes is at most 4.
std::uint32_t ReadLE(const std::string& data, std::size_t offset, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(data[offset + i]);
    return v;
}

void AppendLE(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string Hex(std::uint32_t value, int digits) {
    return IntToHexText(static_cast<std::int32_t>(value), digits);
}

} // namespace

// Phase values carry a range index in exponent bits 58 to 61; bit 62 tells what they were.
double PhaseValueToDouble(std::uint64_t raw) {
    // A double below 2 in magnitude, down to 2^-63, has bit 62 clear and these four bits set; from
    // 2 up to 2^65 it is the other way round. Bit 62 is therefore enough to restore them.
    // 0x17F0000000000000 becomes 0x3FF0000000000000, which is 1.0, and 0x5400000000000000 becomes
    // 2.0. A raw zero comes out as 2^-63.
    constexpr std::uint64_t rangeBits = 0x3C00000000000000ULL;
    raw &= ~rangeBits;
    if ((raw & (1ULL << 62)) == 0) raw |= rangeBits;
    double d = 0.0;
    std::memcpy(&d, &raw, sizeof d);
    return d;
}

bool HasMagicAtOffset8(const std::string& Data) {
    return Data.size() >= 16 && Data.compare(8, 4, TransmitReportMagic) == 0;
}

// The result is 1-based, with 0 for "none". The search starts at index 4 to pass over a magic at
// the very front; one at index 20 gives 21.
std::int32_t FindNextTransmitMagic(const std::string& Data) {
    if (Data.size() < 4) return 0;
    const std::size_t pos = Data.find(TransmitReportMagic, 4);
    return pos == std::string::npos ? 0 : static_cast<std::int32_t>(pos + 1);
}

// Index up to which the data can be dropped. Without a whole magic, a tail that could be the
// beginning of one is kept: if the last two of 100 bytes match its first two, the answer is 98,
// and the next bytes received can complete it.
std::size_t TransmitResyncPosition(const std::string& Data, std::size_t From) {
    const std::size_t found = Data.find(TransmitReportMagic, From);
    if (found != std::string::npos) return found;
    const std::string_view magic(TransmitReportMagic);
    // Longest tail first, since a shorter match could cut off the start of a magic.
    for (std::size_t keep = magic.size() - 1; keep > 0; --keep) {
        // Keeps the answer from lying before From and the subtraction from wrapping on short data.
        if (Data.size() < keep || Data.size() - keep < From) continue;
        if (Data.compare(Data.size() - keep, keep, magic.substr(0, keep)) == 0) return Data.size() - keep;
    }
    return std::max(Data.size(), From);
}

// Six bytes: the code 0x7016 and the counter, so a counter of 100 gives 70 16 00 00 00 64.
std::string BuildTimestampFrame(std::uint32_t Counter) {
    return std::string("\x70\x16", 2) + LongToBytesBE(Counter);
}

TArrayOfByte BuildTimestampFrameBytes(std::uint32_t Counter) {
    const std::string frame = BuildTimestampFrame(Counter);
    return TArrayOfByte(frame.begin(), frame.end());
}

void TTransmitReport::Clear() {
    *this = TTransmitReport{};
}

// The fields are filled before they are judged, so after False they may already show the rejected
// header, while Values still holds its old bytes. The same goes for Values after a HeaderOnly
// load. Bytes behind the report are ignored.
bool TTransmitReport::LoadFromString(const std::string& Data, bool HeaderOnly) {
    if (Data.size() < static_cast<std::size_t>(TransmitReportHeaderSize)) return false;
    for (std::size_t i = 0; i < Magic.size(); ++i) Magic[i] = static_cast<std::uint8_t>(Data[i]);
    Type = static_cast<std::uint8_t>(Data[4]);
    ValueCount = static_cast<std::uint8_t>(Data[5]);
    Code = static_cast<std::uint16_t>(ReadLE(Data, 6, 2));
    CounterWord = ReadLE(Data, 8, 4);
    InfoWord = ReadLE(Data, 12, 4);
    // The count comes from the wire and must be limited before it decides how much is copied into
    // Values.
    if (!HasMagic() || ValueCount > TransmitReportMaxValues) return false;
    if (HeaderOnly) return true;
    const auto size = static_cast<std::size_t>(GetDataSize());
    // Cannot wrap, as the header size was checked at the top.
    if (Data.size() - TransmitReportHeaderSize < size) return false;
    std::memcpy(Values.data(), Data.data() + TransmitReportHeaderSize, size);
    return true;
}

bool TTransmitReport::HasMagic() const {
    return std::memcmp(Magic.data(), TransmitReportMagic, 4) == 0;
}

std::string TTransmitReport::GetMagic() const {
    return std::string(reinterpret_cast<const char*>(Magic.data()), Magic.size());
}

// Looks at the first four bytes of each held value only, not at positions in between. The result
// is 1-based: a magic at byte 16 gives 3.
std::int32_t TTransmitReport::FindMagicInValues() const {
    for (int i = 0; i < HeldValues(); ++i)
        if (std::memcmp(&Values[static_cast<std::size_t>(8 * i)], TransmitReportMagic, 4) == 0) return i + 1;
    return 0;
}

// Stores the text behind a length byte, the form GetPayload reads back. Longer texts are cut to
// 191 characters.
void TTransmitReport::SetTextReport(std::uint16_t code, const std::string& text) {
    Clear();
    std::memcpy(Magic.data(), TransmitReportMagic, 4);
    Type = 0x70;
    Code = code;
    const std::size_t n = std::min(text.size(), MaxTextReportLength);
    Values[0] = static_cast<std::uint8_t>(n);
    std::memcpy(&Values[1], text.data(), n);
    // Length byte plus text, rounded up to whole values: 10 characters need 11 bytes and so 2
    // values, 191 need all 24.
    ValueCount = static_cast<std::uint8_t>((n + 1 + 7) / 8);
}

void TTransmitReport::SetConnectedUsers(const std::string& Text) {
    SetTextReport(0x7030, Text);
}

// The prefix counts toward the limit and leaves 185 characters for Text.
void TTransmitReport::SetDataLost(const std::string& Text) {
    SetTextReport(0x7F21, "7F21: " + Text);
}

std::string TTransmitReport::ToRawString() const {
    return IsInvalid() ? std::string() : RawBytes();
}

// Must mirror the field order and widths in LoadFromString. It also serves reports for which
// ToRawString answers an empty string, so dumps can still show them.
std::string TTransmitReport::RawBytes() const {
    std::string raw = GetMagic();
    raw.push_back(static_cast<char>(Type));
    raw.push_back(static_cast<char>(ValueCount));
    AppendLE(raw, Code, 2);
    AppendLE(raw, CounterWord, 4);
    AppendLE(raw, InfoWord, 4);
    return raw + ValueBytes();
}

// The bytes of a good report, header included, add up to 0 modulo 256: if the others sum to 0x1F0,
// the check byte has to be 0x10. An empty answer means that the sum is right or the report is
// invalid.
std::string TTransmitReport::CheckSumError() const {
    if (IsInvalid()) return {};
    std::uint8_t sum = 0;
    for (char c : ToRawString()) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    if (sum == 0) return {};
    return "CheckSum: " + Hex(static_cast<std::uint32_t>(GetCheckSum()), 2) + " Sum: " + Hex(sum, 2);
}

// Layout 0 takes bits 18 and 19 of InfoWord, so 0x00080000 gives 2; other layouts take the low two
// bits of CounterWord.
std::int32_t TTransmitReport::GetScrambler(std::int32_t FlagsLayout) const {
    return static_cast<std::int32_t>(FlagsLayout != 0 ? (CounterWord & 0x03) : ((InfoWord >> 18) & 0x03));
}

std::int32_t TTransmitReport::GetIntervalMs() const {
    return IsPHMMeasurement() ? IntervalMsByIndex[Type & 0x0F] : -1;
}

// Tools blobs and heartbeats use all value bytes. Other reports start with a length byte, which
// also tells the padding from the text.
std::string TTransmitReport::GetPayload() const {
    if (IsPHMMeasurement() || Is7900() || HeldValues() == 0) return {};
    const std::string bytes = ValueBytes();
    if (IsToolsBlob() || IsHeartbeat()) return bytes;
    // The length byte is limited to what is held: with one value a length of 200 yields 7 bytes.
    // The early return for zero values keeps size() - 1 from wrapping.
    const std::size_t n = std::min<std::size_t>(Values[0], bytes.size() - 1);
    return bytes.substr(1, n);
}

TArrayOfByte TTransmitReport::GetPayloadBytes() const {
    const std::string payload = GetPayload();
    return TArrayOfByte(payload.begin(), payload.end());
}

// The low byte is put together as in ToReportFrame: scrambler 2 with flag bits 1 gives 0x60, or
// 0x20 in layout 0, where the flag bits are left out.
std::uint16_t TTransmitReport::GetMeasurementHeader(std::int32_t FlagsLayout) const {
    if (!IsPHMMeasurement()) return 0xFFFF;
    std::uint32_t header = (std::uint32_t{Type} << 8) | (static_cast<std::uint32_t>(GetScrambler(FlagsLayout)) << 4);
    if (FlagsLayout != 0) header |= static_cast<std::uint32_t>(GetFlagBits()) << 6;
    return static_cast<std::uint16_t>(header);
}

// The first matching test decides, so the order of the tests is part of the result. What matches
// none ends up as a 0x7F20 frame with a hex dump.
std::string TTransmitReport::ToReportFrame(std::int32_t FlagsLayout) const {
    const auto code = [](std::uint8_t hi, std::uint8_t lo) {
        return std::string{static_cast<char>(hi), static_cast<char>(lo)};
    };
    const auto settings = [&]() {
        return static_cast<std::uint8_t>(GetScrambler(FlagsLayout) * 16 + (FlagsLayout != 0 ? GetFlagBits() * 64 : 0));
    };

    if (IsPHMMeasurement()) return code(Type, settings()) + ValueBytes();
    if (Is7900()) return code(0x79, 0x00) + ValueBytes();
    if (IsTimestamp()) {
        std::string frame = BuildTimestampFrame(CounterWord);
        // Pads to the length the report's values would take: one value gives 10 bytes, the last
        // four zero. As a value is 8 bytes, this cannot cut the six-byte frame.
        if (HeldValues() > 0) frame.resize(static_cast<std::size_t>(2 + 8 * HeldValues()), '\0');
        return frame;
    }
    if (IsMessage()) return code(static_cast<std::uint8_t>(Code >> 8), static_cast<std::uint8_t>(Code)) + GetPayload();
    // A blob of an unknown index is passed on like any report we do not know.
    if (IsNVSBlob() && GetNVSBlobIndex() == 0) return code(0x79, 0x01) + GetPayload();
    if (IsNVSBlob() && GetNVSBlobIndex() >= 1 && GetNVSBlobIndex() <= 4) return code(0x79, 0x02) + GetPayload();
    if (IsNVSHardFeature()) return code(0x70, 0x19) + GetPayload();
    if (Is7020()) return code(0x70, 0x20) + code(static_cast<std::uint8_t>(Code), settings());
    if (Is7100()) {
        std::string frame = code(0x71, 0x00);
        // Only the low 32 bits are shown: 0x1122334455667788 gives " 55667788".
        for (int i = 0; i < HeldValues(); ++i) frame += " " + Hex(static_cast<std::uint32_t>(ValueAt(i)), 8);
        return frame;
    }
    if (IsBufferCleared()) return code(0x70, 0x22);
    if (IsTooManyUsers()) return code(0x7F, 0xFA) + "Too many users";
    if (Is7EFE()) return code(0x7E, 0xFE);
    if (IsTransmitBufferOverflow()) return code(0x7F, 0xF2) + "Transmit Buffer Overflow";
    if (IsHeartbeat()) {
        std::string frame = code(0x7E, 0xFF);
        for (int i = 0; i < HeldValues(); ++i) {
            const std::uint64_t v = ValueAt(i);
            // Low half first: 0x1122334455667788 gives ";55667788;11223344".
            frame += ";" + Hex(static_cast<std::uint32_t>(v), 8) + ";" + Hex(static_cast<std::uint32_t>(v >> 32), 8);
        }
        return frame;
    }
    // Leaves out the four magic bytes and starts with Type.
    return code(0x7F, 0x20) + BufferToHex(RawBytes().substr(4));
}

std::string TTransmitReport::HeaderToText(std::int32_t FlagsLayout) const {
    if (IsInvalid()) return {};
    std::string t = "Magic: " + GetMagic() + " Type: 0x" + Hex(Type, 2) + " ValueCount: " + std::to_string(ValueCount);
    // Code is read differently by report type. For NVS its low byte is a letter and its high byte
    // a number, so 0x0341 reads "A 3".
    if (IsMessage())
        t += " Message: 0x" + Hex(Code, 4);
    else if (Is7020())
        t += " Header: 0x" + Hex(Code, 4);
    else if (IsStatus())
        t += " Status: 0x" + Hex(Code, 4);
    else if (IsNVS())
        t += std::string(" NVS ") + static_cast<char>(Code & 0xFF) + " " + std::to_string(Code >> 8);
    else
        t += " FPGAtime: " + std::to_string(Code);
    // CounterWord holds a 100 ms counter only in these cases; elsewhere it is shown as flags.
    if (IsTimestamp() || (FlagsLayout == 0 && IsPHMMeasurement()))
        t += " 100msCounter: " + std::to_string(CounterWord);
    else
        t += " Flags: 0x" + Hex(CounterWord, 8);
    t += " CheckSum: 0x" + Hex(static_cast<std::uint32_t>(GetCheckSum()), 2);
    t += " UserID: 0x" + Hex((InfoWord >> 20) & 0x0F, 1);
    t += " Scrambler: 0x" + Hex((InfoWord >> 18) & 0x03, 1);
    t += " BufferPtr: 0x" + Hex(static_cast<std::uint32_t>(GetBufferPtr()), 5);
    return t;
}

std::string TTransmitReport::ValuesToText() const {
    std::string t = " Values: ";
    if (IsMessage()) t += GetPayload() + "=";
    // As a number a value reads highest byte first, otherwise its bytes appear in the order
    // received; a value of 1 thus ends in 01 or begins with it.
    const bool asNumbers = Is7100() || IsDebug() || IsHeartbeat();
    for (int i = 0; i < HeldValues(); ++i) {
        t += i == 0 ? "0x" : "; 0x";
        t += asNumbers ? Int64ToHexText(static_cast<std::int64_t>(ValueAt(i)), 16)
                       : BufferToHex(ValueBytes().substr(static_cast<std::size_t>(8 * i), 8));
    }
    return t;
}

std::string TTransmitReport::ToText(std::int32_t FlagsLayout) const {
    if (IsInvalid()) return {};
    return HeaderToText(FlagsLayout) + ValuesToText();
}

std::string TTransmitReport::ToDebugText(std::int32_t) const {
    if (IsInvalid()) return {};
    if (!HasMagic()) return BufferToHex(RawBytes());
    std::string codeText;
    if (IsNVS())
        codeText = static_cast<char>(Code & 0xFF) + std::to_string(Code >> 8);
    else if (IsMessage())
        codeText = "x" + Hex(Code, 4);
    else if (IsStatus())
        codeText = "x" + Hex(Code, 2);
    else
        codeText = std::to_string(Code);
    // Five places fit the largest decimal Code, 65535, as well as "x" with four hex digits, so the
    // columns that follow line up.
    if (codeText.size() < 5) codeText.resize(5, ' ');

    std::string t = BufferToHex(GetMagic()) + " " + Hex(Type, 2) + " " + Hex(ValueCount, 2) + " " + codeText + " " +
                    Hex(CounterWord, 8) + " " + Hex(static_cast<std::uint32_t>(GetCheckSum()), 2) + " " +
                    Hex((InfoWord >> 20) & 0x0F, 1) + " " + Hex((InfoWord >> 18) & 0x03, 1) + " " +
                    Hex(static_cast<std::uint32_t>(GetBufferPtr()), 5) + " ";
    if (IsHeartbeat()) {
        for (int i = 0; i < HeldValues(); ++i) {
            const std::uint64_t v = ValueAt(i);
            if (i > 0) t += " ";
            t += Hex(static_cast<std::uint32_t>(v), 8) + " " + Hex(static_cast<std::uint32_t>(v >> 32), 8);
        }
        return t;
    }
    t += BufferToHex(ValueBytes());
    if (Type < 0x60) {
        t += "   ";
        const char sep = DefaultFormatSettings().DecimalSeparator;
        for (int i = 0; i < HeldValues(); ++i) {
            const std::uint64_t raw = ValueAt(i);
            double d = 0.0;
            // Types below 0x20 carry the range index and need it removed; those from 0x20 to 0x5F
            // are plain doubles.
            if (Type < 0x20)
                d = PhaseValueToDouble(raw);
            else
                std::memcpy(&d, &raw, sizeof d);
            t += FloatToGeneralText(d, sep) + " ";
        }
    }
    return t;
}

// ValueCount can be up to 255 after a rejected load, so loops over Values use this limited count.
int TTransmitReport::HeldValues() const {
    return std::min<int>(ValueCount, TransmitReportMaxValues);
}

// Builds the value from its little-endian bytes, so the result does not depend on the machine's
// byte order. The index is not checked and must be below HeldValues.
std::uint64_t TTransmitReport::ValueAt(int index) const {
    std::uint64_t v = 0;
    for (int b = 7; b >= 0; --b) v = (v << 8) | Values[static_cast<std::size_t>(8 * index + b)];
    return v;
}

std::string TTransmitReport::ValueBytes() const {
    return std::string(reinterpret_cast<const char*>(Values.data()), static_cast<std::size_t>(8 * HeldValues()));
}
