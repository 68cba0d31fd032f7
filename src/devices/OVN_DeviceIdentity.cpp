// Identity of the counter behind a device, the read of its flash block, and the
// exchange of calibration values and correction data with it. ColdFire counters
// keep the stored data at fixed flash addresses; ESP network modules keep them
// as items of their storage kind $62.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "core/CircularBuffer.h"
#include "core/DateTimeUtils.h"
#include "core/LogUnit.h"
#include "core/OVN_PhaseValue.h"
#include "core/OVN_TransferUtils.h"
#include "core/OVN_Utils.h"
#include "devices/OVN_BaseDevice.h"
#include "devices/OVN_Report.h"

namespace {

// Held in one byte because ReadFlash sends the length as the last byte of its command. It must
// reach past the serial number, which takes bytes 48 to 51.
constexpr std::uint8_t CFlashBlockLength = 76;
constexpr std::uint32_t CFlashBlockAddress = 0x0007F000;
// Offset of the serial number inside the flash block.
constexpr std::size_t CFlashSerialOffset = 48;
// Compared with a strict greater-than, so a wait of exactly 999 still goes on.
constexpr std::uint64_t CFlashWaitMs = 999;

constexpr std::uint32_t CRSXFlashAddress = 0x0007E080;
// One slice is its number (1 byte), six entries of 17 bytes and padding: 1 + 102 = 103 bytes used,
// 25 left over. Four slices of six entries make 24 channels.
constexpr std::size_t CRSXSliceLength = 128;
constexpr int CRSXSlices = 4;
constexpr int CRSXEntriesPerSlice = 6;
// Two doubles of 8 bytes, nominal frequency then LO frequency, and one byte for the active flag.
constexpr std::size_t CRSXEntryLength = 17;
// The six entries end here; the rest of a slice is padding.
constexpr std::size_t CRSXEntriesEnd = 1 + CRSXEntriesPerSlice * CRSXEntryLength;
// Tested in HardFeature by Check7902Report, so the hardware features have to be set before
// correction data is read.
constexpr std::uint16_t CRSXOptionBit = 0x4000;
// A counter with the correction-data option answers $FF while its store is
// still being prepared; after this many repeats the store counts as empty.
constexpr std::int32_t CRSXMaxEmptyRepeats = 3;

constexpr std::size_t CUserSlots = 4;

std::string Hex2(std::uint8_t b) { return IntToHexText(b, 2); }
std::string Hex4(std::uint16_t w) { return IntToHexText(w, 4); }
std::string Hex8(std::uint32_t v) { return IntToHexText(static_cast<std::int32_t>(v), 8); }

std::string DeviceTypeText(TOVN_DeviceType type)
{
    // Indexed by the numeric value of the type, so the order has to follow the enumeration. A
    // value past the end is shown as its number, such as 13.
    static constexpr const char* names[] = {"OVN_Serial",    "OVN_HID",        "OVN_CDC",         "OVN_Remote",
                                            "OVN_BinFile",   "OVN_TxtFile",    "OVN_RawFile",     "OVN_CAN_Torin",
                                            "OVN_TCP_Device", "OVN_TCP_Archive", "OVN_Simul",     "OVN_FPGAUSB",
                                            "OVN_FPGANet"};
    const auto i = static_cast<std::size_t>(type);
    return i < std::size(names) ? names[i] : std::to_string(i);
}

// The caller guarantees four bytes from pos on, as nothing is checked here. The cast to an
// unsigned byte matters: a signed char of $FF would otherwise extend to $FFFFFFFF and overwrite
// the bytes already gathered.
std::uint32_t BigEndian32(const std::string& s, std::size_t pos)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<std::uint8_t>(s[pos + i]);
    return v;
}

// Walks from the last byte down to the first, so 02 00 00 00 gives 2. As above, four bytes must be
// present.
std::uint32_t LittleEndian32(const std::string& s, std::size_t pos)
{
    std::uint32_t v = 0;
    for (std::size_t i = 4; i > 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(s[pos + i - 1]);
    return v;
}

// Shifting the bits out fixes the byte order whatever the host uses: 1.0 becomes six zero bytes,
// then F0 3F. DoubleLE is the exact inverse.
void AppendDoubleLE(std::string& s, double value)
{
    auto bits = std::bit_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i, bits >>= 8)
        s.push_back(static_cast<char>(bits & 0xFF));
}

// Needs eight bytes from pos on; Check7902Report makes sure of that by accepting complete entries
// alone.
double DoubleLE(const std::string& s, std::size_t pos)
{
    std::uint64_t bits = 0;
    for (std::size_t i = 8; i > 0; --i)
        bits = (bits << 8) | static_cast<std::uint8_t>(s[pos + i - 1]);
    return std::bit_cast<double>(bits);
}

// Whole number of exactly the given characters; false for anything else.
bool ParseDigits(const std::string& text, int base, int& value)
{
    if (text.empty())
        return false;
    // The result is built up in place, so after a failure it may hold the digits read so far:
    // "12x" returns false and leaves 12. There is no overflow check; the callers here pass two
    // characters, at most 99 or $FF.
    value = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return false;
        value = value * base + d;
    }
    return true;
}

// Nearest whole number, halves to the even neighbour, independent of the
// floating-point rounding mode.
long double RoundHalfEven(long double x)
{
    // Working from the floor treats both signs alike: 2.5 gives 2, 3.5 gives 4, and -2.5 has the
    // floor -3, which is odd, so it gives -2. NaN fails every comparison and comes out as NaN,
    // which the callers have to catch.
    const long double lower = std::floor(x);
    const long double diff = x - lower;
    if (diff > 0.5L)
        return lower + 1;
    if (diff < 0.5L)
        return lower;
    return std::fmod(lower, 2.0L) == 0 ? lower : lower + 1;
}

// NaN fails both comparisons and therefore does not fit.
bool FitsInt32(long double v)
{
    return v >= static_cast<long double>(std::numeric_limits<std::int32_t>::min()) &&
           v <= static_cast<long double>(std::numeric_limits<std::int32_t>::max());
}

// The first four values are indexes into CSlotNames. skAddress has no entry there, so it must be
// ruled out before the table is used.
enum TSlotKind : std::uint8_t { skFree, skUsb, skCan, skSerial, skAddress };

struct TSlotName {
    const char* Connected;  // in the connected-users text
    const char* Listed;     // in the list of user slots
};
// By slot kind; an address slot shows the address instead.
constexpr std::array<TSlotName, 4> CSlotNames{{
    {"---     ", "---"},
    {"USB     ", "usb"},
    {"CAN     ", "can"},
    {"Serial     ", "serial"},
}};

// The kind codes travel in the processor's byte order; an address always
// first byte first.
TSlotKind SlotKind(const std::string& data, std::size_t pos, TOVN_PeerType peer)
{
    // Zero reads the same in both byte orders, so a free slot can be recognised before the
    // processor matters.
    const std::uint32_t be = BigEndian32(data, pos);
    if (be == 0)
        return skFree;
    // USB arrives as 00 00 00 02 from a ColdFire and as 02 00 00 00 from an ESP module. With
    // another peer type no kind code is looked for, and each slot in use counts as an address.
    std::uint32_t code;
    if (peer == ptColdfire)
        code = be;
    else if (peer == ptESP)
        code = LittleEndian32(data, pos);
    else
        return skAddress;
    switch (code) {
    case 2:
        return skUsb;
    case 3:
        return skCan;
    case 4:
        return skSerial;
    default:
        return skAddress;
    }
}

}  // namespace

// ---- Identity ----

void TOVN_BaseDevice::SetSerialNumberValue(std::int32_t value)
{
    const std::int32_t old = SerialNumberValue;
    if (old == value)
        return;
    Log(LogId, "TOVN_BaseDevice.SetSerialNumberValue old=" + Hex8(static_cast<std::uint32_t>(old)) +
                   ", new=" + Hex8(static_cast<std::uint32_t>(value)));
    SerialNumberValue = value;
    // A changed serial number counts as valid identity data without a block having been read;
    // FlashData is left alone. Setting the number already held returns above and does not touch
    // the flag.
    FlashDataValid = true;
}

void TOVN_BaseDevice::SetFirmwareVersionNumber(std::int32_t value)
{
    const std::int32_t old = FirmwareVersion;
    if (old == value)
        return;
    Log(LogId, "TOVN_BaseDevice.SetFirmwareVersionNumber old=" + std::to_string(old) +
                   ", new=" + std::to_string(value));
    // FlagVersion follows the firmware on ESP modules alone: 113 gives 0, 114 gives 1. It is
    // worked out just when the version changes, so PeerType has to be known before this call.
    FirmwareVersion = value;
    if (PeerType == ptESP)
        FlagVersion = value > 113 ? 1 : 0;
}

void TOVN_BaseDevice::SetESPFirmwareVersion(std::int32_t major, std::int32_t minor)
{
    if (major == ESPFirmwareMajor && minor == ESPFirmwareMinor)
        return;
    Log(LogId, "TOVN_BaseDevice.SetESPFirmwareVersion old=" + std::to_string(ESPFirmwareMajor) + "." +
                   std::to_string(ESPFirmwareMinor) + " new=" + std::to_string(major) + "." + std::to_string(minor));
    ESPFirmwareMajor = major;
    ESPFirmwareMinor = minor;
}

void TOVN_BaseDevice::SetFFPGAVersion(const std::string& text)
{
    if (text == FPGAVersion)
        return;
    // Stored before it is checked, so an illegal text that arrives again returns above and is not
    // logged a second time. It also means that the same text does not work out the type anew;
    // PeerType and FirmwareVersion must be set first.
    FPGAVersion = text;
    const std::string prefix = "TOVN_BaseDevice.SetFFPGAVersion: ";
    if (text.empty()) {
        LogError(LogId, prefix + "empty string");
        return;
    }
    if (text == "FFFFFF.FF") {
        LogError(LogId, prefix + "empty FPGA");
        FPGAType = 0;
        return;
    }
    // Every rejection below returns with this 0, which stands for an unknown type.
    FPGAType = 0;
    // YYMMDD.CC; a shorter text lacks pieces and is no version.
    const auto piece = [&](std::size_t pos) { return pos < text.size() ? text.substr(pos, 2) : std::string(); };
    int year = 0;
    int month = 0;
    int day = 0;
    int code = 0;
    struct TPart {
        const char* Name;
        std::size_t Pos;
        int* Value;
    };
    // For "220315.1A" the pieces are 22, 03 and 15, and the code after the dot is $1A. The size
    // test is needed because a text that ends inside a piece gives one character, which
    // ParseDigits would accept.
    for (const TPart& p : {TPart{"year=", 0, &year}, TPart{"month=", 2, &month}, TPart{"day=", 4, &day}}) {
        const std::string s = piece(p.Pos);
        if (s.size() != 2 || !ParseDigits(s, 10, *p.Value)) {
            LogError(LogId, prefix + "illegal FPGA version " + text);
            return;
        }
        Log(LogId, prefix + p.Name + s + " -> " + std::to_string(*p.Value));
    }
    // Position 7 steps over the separator at position 6. This piece is hexadecimal, unlike the
    // date.
    const std::string codeText = piece(7);
    if (codeText.size() != 2 || !ParseDigits(codeText, 16, code)) {
        LogError(LogId, prefix + "illegal FPGA version " + text);
        return;
    }
    Log(LogId, prefix + "code=" + codeText + " -> 0x" + Hex2(static_cast<std::uint8_t>(code)));

    TSystemTime now;
    DecodeDateTime(CurrentDateTime(), now);
    // Two-digit years count from 2000, and a year later than the current one is refused. The check
    // depends on the computer's clock: with it set to 2021, a version from 2022 is illegal.
    if (2000 + year > now.Year) {
        LogError(LogId, prefix + "illegal FPGA year " + text + ", CurrentYear=" + std::to_string(now.Year));
        return;
    }
    if (month < 1 || month > 12) {
        LogError(LogId, prefix + "illegal FPGA month " + text);
        return;
    }
    if (day < 1 || day > 31) {
        LogError(LogId, prefix + "illegal FPGA day " + text);
        return;
    }
    // ESP modules have type 2 whatever the date. Other counters need both firmware 73 or later and
    // a year of 22 or later: firmware 73 with 220315 gives 2, with 211231 it gives 1.
    if (PeerType == ptESP)
        FPGAType = 2;
    else
        FPGAType = (FirmwareVersion > 72 && year > 21) ? 2 : 1;
    Log(LogId, prefix + "FPGA type=" + FPGATypeToText(FPGAType));
}

void TOVN_BaseDevice::SetHardFeature(std::uint16_t w)
{
    // Swapping in one step yields the value really replaced, even if another thread sets the field
    // at the same time.
    const std::uint16_t old = HardFeature.exchange(w);
    if (old != w)
        Log(LogId, "TOVN_BaseDevice.SetHardFeature old=" + Hex4(old) + ", new=" + Hex4(w));
}

void TOVN_BaseDevice::SetHardFeature32(std::uint32_t w)
{
    // The low half is mirrored into HardFeature, which the option checks use: $00014000 sets it to
    // $4000. The mirror works one way, as SetHardFeature does not change the 32-bit word. An
    // unchanged word returns early and leaves HardFeature as it is.
    const std::uint32_t old32 = HardFeature32.exchange(w);
    if (w == old32)
        return;
    Log(LogId, "TOVN_BaseDevice.SetHardFeature32 old=" + Hex8(old32) + ", new=" + Hex8(w));
    const auto low = static_cast<std::uint16_t>(w & 0xFFFF);
    const std::uint16_t old = HardFeature.exchange(low);
    if (old != low)
        Log(LogId, "TOVN_BaseDevice.SetHardFeature32 -> HardFeature old=" + Hex4(old) + ", new=" + Hex4(low));
}

void TOVN_BaseDevice::SetCFUserID(std::uint8_t u)
{
    const std::uint8_t old = CFUserID.exchange(u);
    Log(LogId, "TOVN_BaseDevice.SetCFUserID old=" + std::to_string(old) + ", new=" + std::to_string(u));
}

std::unique_ptr<TOVN_DeviceInfo> TOVN_BaseDevice::GetDeviceInfo() const
{
    // -1 marks a serial number that is not known yet. Callers must be ready for a null result.
    if (SerialNumberValue == -1)
        return nullptr;
    auto info = std::make_unique<TOVN_DeviceInfo>();
    info->SetSerialNumber(SerialNumberValue);
    info->SetPeerType(PeerType);
    info->SetHardFeature(static_cast<std::int32_t>(HardFeature32));
    return info;
}

void TOVN_BaseDevice::SetUserConnected(const std::string& data)
{
    // Exactly 16 bytes are accepted, four slots of four bytes. Anything else clears the text, so
    // an outdated list of users does not stay on display.
    if (data.size() != CUserSlots * 4) {
        LogError(LogId, "TOVN_BaseDevice.SetUserConnected invalid string " + BufferToHex(data));
        ConnectedText.clear();
        return;
    }
    // Only ESP modules send their kind codes least significant byte first.
    const TOVN_PeerType order = PeerType == ptESP ? ptESP : ptColdfire;
    std::string text = "Connected: ";
    for (std::size_t pos = 0; pos < data.size(); pos += 4) {
        const TSlotKind kind = SlotKind(data, pos, order);
        // The address test comes first because CSlotNames has no entry for that kind.
        text += kind == skAddress ? BytesToIPv4(data.substr(pos, 4)) + "     " : CSlotNames[kind].Connected;
    }
    ConnectedText = text;
    Log(LogId, "TOVN_BaseDevice.SetUserConnected " + text);
}

void TOVN_BaseDevice::GetConnectedUsersText(std::string& text, const std::string& data, const std::string& own) const
{
    text.clear();
    // A short payload yields only the slots it holds completely.
    const std::size_t slots = std::min(CUserSlots, data.size() / 4);
    // Over USB, an ESP payload of 02 00 00 00 and twelve zero bytes gives "  1: usb (me)  2: ---
    // 3: ---  4: ---".
    for (std::size_t i = 0; i < slots; ++i) {
        const std::size_t pos = i * 4;
        // The peer type is passed on as it is, unlike in SetUserConnected. While it is neither
        // ColdFire nor ESP, a used slot is therefore shown as an address here.
        const TSlotKind kind = SlotKind(data, pos, PeerType);
        std::string name = kind == skAddress ? BytesToIPv4(data.substr(pos, 4)) : CSlotNames[kind].Listed;
        // A slot is our own if its kind matches the link of this device or, for an address, if the
        // address occurs in the text own.
        const bool mine = (kind == skUsb && IsUsbDevice()) || (kind == skCan && IsCANDevice()) ||
                          (kind == skSerial && IsSerialDevice()) ||
                          (kind == skAddress && own.find(name) != std::string::npos);
        if (mine)
            name += " (me)";
        text += "  " + std::to_string(i + 1) + ": " + name;
    }
}

void TOVN_BaseDevice::CheckTimeStampBytes(const std::string& bytes)
{
    // The first stamp found decides; once the start state is known, later bytes are not searched.
    if (DeviceStartState != dssUnknown)
        return;
    // The start of a $7016 time-stamp report in the ColdFire stream.
    const std::size_t pos = bytes.find(std::string("\x08\x70\x16", 3));
    // Four stamp bytes must follow the three marker bytes. The subtraction cannot wrap, since a
    // marker that was found lies completely inside the text. A stamp cut off at the end is
    // dropped, and a later call may find another.
    if (pos == std::string::npos || bytes.size() - pos - 3 < 4)
        return;
    const std::string stamp = bytes.substr(pos + 3, 4);
    Log(LogId, "TOVN_BaseDevice.CheckTimeStampBytes Timestamp found " + BufferToHex(stamp));
    // A stamp of exactly 1 means that the counter has just started counting. The explicit length
    // is needed because the text begins with zero bytes.
    SetDeviceStartState(stamp == std::string("\x00\x00\x00\x01", 4) ? dssColdStart : dssWarmStart);
}

// ---- Flash block ----

void TOVN_BaseDevice::ReadFlash()
{
    // Each call does one step and returns, so the caller repeats it until the status is 3. Status
    // 0 sends the request, 1 looks for the answer for the first time, 2 waits for it and 3 means
    // done; at 3 a call changes nothing. A failure goes back to 0, and the next call sends the
    // request again.
    const std::string prefix = "TOVN_BaseDevice.ReadFlash";
    if (DeviceType != OVN_CDC && DeviceType != OVN_Remote) {
        LogError(LogId, prefix + " not supported for device type " + DeviceTypeText(DeviceType));
        return;
    }
    if (PeerType != ptColdfire) {
        LogError(LogId, prefix + " not supported for peer type " + PeerTypeToText(PeerType));
        return;
    }
    // The first firmware version accepted is 19.
    if (FirmwareVersion <= 18) {
        LogError(LogId, prefix + " not supported FirmwareVersion=" + std::to_string(FirmwareVersion.load()));
        return;
    }
    Log(LogId, prefix + " status=" + std::to_string(FlashReadStatus));

    // Reads the tools ring directly: ToolsRead of a transport may call back here.
    const auto takeBlock = [&]() {
        std::string block;
        // Takes every complete block and keeps the last one: of 160 bytes, two blocks are read and
        // 8 bytes stay in the ring. Both callers have checked that at least one block is there.
        while (ToolsBuffer->GetAmount() >= CFlashBlockLength)
            ReadToolsBuffer(block, CFlashBlockLength);
        FlashReadStatus = 3;
        Log(LogId, prefix + " ToolsBuffer=" + BufferToHex(block));
        FlashData = block;
        // Written directly rather than through SetSerialNumberValue; the flag that the setter
        // would raise is set below in any case, even when the number is unchanged.
        if (block.size() >= CFlashSerialOffset + 4)
            SerialNumberValue = static_cast<std::int32_t>(BigEndian32(block, CFlashSerialOffset));
        Log(LogId, prefix + " SerialNumberValue=" + Hex8(static_cast<std::uint32_t>(SerialNumberValue.load())));
        FlashDataValid = true;
    };

    switch (FlashReadStatus) {
    case 0: {
        // Bytes left from earlier traffic would otherwise be counted as part of the answer.
        ToolsBuffer->Clear();
        ToolsBuffer->GetBufferCleared();
        FlashDataValid = false;
        FlashData.clear();
        FlashReadLength = CFlashBlockLength;
        // The finished command is 85 40, the address 00 07 F0 00 and the length 4C.
        std::string cmd("\x85\x40", 2);
        cmd += LongToBytesBE(CFlashBlockAddress);
        cmd.push_back(static_cast<char>(CFlashBlockLength));
        // Moves on before the write, so that a call coming back in from the transport during
        // DeviceWrite finds the request already under way and does not send it twice. A failed
        // write takes the step back.
        FlashReadStatus = 1;
        Log(LogId, "{" + CommandToHex(cmd) + "}");
        if (DeviceWrite(cmd)) {
            FlashReadStartTick = TickNow();
        } else {
            FlashReadStatus = 0;
            LogError(LogId, prefix + " Block1 failed: ErrorCode=" + ResultToText(GetErrorCode()));
        }
        break;
    }
    case 1: {
        // At the first look a partial answer counts as a failure and restarts the read. An empty
        // ring leads to the waiting state instead.
        const std::uint32_t held = ToolsBuffer->GetAmount();
        if (held >= CFlashBlockLength) {
            takeBlock();
        } else if (held > 0) {
            Log(LogId, prefix + " failed Amount=" + std::to_string(held) +
                           ", requested=" + std::to_string(CFlashBlockLength));
            FlashReadStatus = 0;
        } else {
            FlashReadStatus = 2;
            Log(LogId, prefix + " start wait Amount=0");
        }
        break;
    }
    case 2: {
        Log(LogId, prefix + " wait for Amount=" + std::to_string(CFlashBlockLength));
        // While waiting, a partial answer is tolerated until the time is up. The time runs from
        // the write of the command, not from the start of this state.
        const std::uint32_t held = ToolsBuffer->GetAmount();
        if (held >= CFlashBlockLength) {
            FlashReadStatus = 1;
            takeBlock();
        } else if (TickDiff(FlashReadStartTick, TickNow()) > CFlashWaitMs) {
            LogError(LogId, prefix + " wait Failed Amount=" + std::to_string(held) +
                                ", requested=" + std::to_string(CFlashBlockLength));
            FlashReadStatus = 0;
        } else {
            LogError(LogId, prefix + " wait again, Amount=" + std::to_string(held));
        }
        break;
    }
    default:
        break;
    }
    Log(LogId, prefix + " END status=" + std::to_string(FlashReadStatus));
}

// ---- Calibration values ----

void TOVN_BaseDevice::SetCalibFactorFloatToInt(std::int32_t factor)
{
    // The factor multiplies every calibration value before it is sent. Zero would turn all of them
    // into 0, and a negative factor would change their signs.
    if (factor <= 0) {
        LogError(LogId, "TOVN_BaseDevice.SetCalibFactorFloatToInt invalid " + std::to_string(factor));
        return;
    }
    if (factor == CalibFactorFloatToInt)
        return;
    Log(LogId, "TOVN_BaseDevice.SetCalibFactorFloatToInt old=" + std::to_string(CalibFactorFloatToInt) +
                   ", new=" + std::to_string(factor));
    CalibFactorFloatToInt = factor;
}

bool TOVN_BaseDevice::SetCalibrationDataString(const std::string& text)
{
    const std::string prefix = "TOVN_BaseDevice.SetCalibrationDataString";
    Log(LogId, prefix + ": " + text);
    // All or nothing: a bad piece does not stop the check of the pieces after it, so each gets its
    // own log line, but then no value is sent.
    bool ok = true;
    // Starts at zero, so channels for which the text has no piece are sent as 0 and do not keep
    // their stored value.
    TChannelValues values{};
    const std::vector<std::string> pieces = SplitToList(text, ";");
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i >= values.size()) {
            ok = false;
            LogError(LogId, prefix + " invalid index: " + std::to_string(i + 1));
            break;
        }
        const std::string& piece = pieces[i];
        double v = 0.0;
        const char sep = FormatSettings.DecimalSeparator;
        if (!TryStrToFloat(NormalizeDecimalSeparator(piece, sep), v, sep)) {
            ok = false;
            LogError(LogId, prefix + " not a float: " + piece);
            continue;
        }
        // Uses the same rounding as SetCalibrationData, so a value accepted here is not cut off
        // there. With a factor of 1000000, 2147.4 passes, while 2147.5 gives 2147500000, above the
        // limit of 2147483647, and is refused.
        if (!FitsInt32(RoundHalfEven(static_cast<long double>(v) * CalibFactorFloatToInt))) {
            ok = false;
            LogError(LogId, prefix + " out of range: " + piece);
            continue;
        }
        values[i] = v;
    }
    if (ok)
        SetCalibrationData(values);
    return ok;
}

void TOVN_BaseDevice::SetCalibrationData(const TChannelValues& values)
{
    Log(LogId, "TOVN_BaseDevice.SetCalibrationData");
    std::string data;
    for (double v : values) {
        // With a factor of 1000, -1.5 becomes -1500 and is sent as FF FF FA 24.
        long double r = RoundHalfEven(static_cast<long double>(v) * CalibFactorFloatToInt);
        // Values the text check did not see are held at the ends of the range
        // rather than converted with undefined results.
        if (std::isnan(r))
            r = 0;
        else if (!FitsInt32(r))
            r = r < 0 ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
        data += LongToBytesBE(static_cast<std::uint32_t>(static_cast<std::int32_t>(r)));
    }
    std::string cmd;
    // The ESP form writes item 0 of the storage kind; the correction data uses items 1 to 4 beside
    // it. The ColdFire form writes to $0007E000, 128 bytes below the first correction slice. Both
    // literals contain zero bytes, so their lengths must be given, or the command would end at the
    // first zero.
    if (PeerType == ptESP) {
        cmd = std::string("\x85\x25\x62\x00", 4) + data + std::string(32, '\0');
    } else {
        cmd = std::string("\x85\x23\x00\x07\xE0\x00", 6) + data;
    }
    Log(LogId, "{" + CommandToHex(cmd) + "}");
    if (!DeviceWrite(cmd))
        LogError(LogId, "TOVN_BaseDevice.SetCalibrationData failed cmd=" + CommandToHex(cmd));
}

// ---- Correction data ----

bool TOVN_BaseDevice::ReadRSXData(TOVN_ReportDevice* rd)
{
    const std::string prefix = "TOVN_BaseDevice.ReadRSXData";
    // Kept so that Check7902Report can ask for the next slice by itself; one call from outside
    // starts the whole chain of four reads.
    RSXReportDevice = rd;
    Log(LogId, prefix + ": RSXReadCount=" + std::to_string(RSXReadCount));
    // An invalid position is reset, so the next call begins again with the first slice. The -1
    // matches no position, so that read is not taken for a repeat.
    if (RSXReadCount < 0 || RSXReadCount >= CRSXSlices) {
        LogError(LogId, prefix + " failed: invalid RSXReadCount=" + std::to_string(RSXReadCount));
        RSXReadCount = 0;
        LastRSXReadCount = -1;
        return false;
    }
    if (rd == nullptr) {
        LogError(LogId, prefix + " failed: no report device");
        return false;
    }
    // Positions count from 0, slice numbers on the wire from 1. The first request is 85 45 62 01
    // for an ESP module and 03 01 for the others.
    const auto slice = static_cast<char>(RSXReadCount + 1);
    std::string cmd = PeerType == ptESP ? std::string("\x85\x45\x62", 3) + slice : std::string("\x03") + slice;
    // Asking for the same slice again must keep RSXEmptyRepeats, or the limit on repeats would
    // never be reached. Moving to another slice starts that count afresh.
    if (LastRSXReadCount == RSXReadCount) {
        LogError(LogId, prefix + " repeat RSXReadCount=" + std::to_string(RSXReadCount));
        if (GetDelayNextCmdMs() == 1)
            SetDelayNextCmdMs(0);
    } else {
        RSXEmptyRepeats = 0;
    }
    const OVN_Result result = rd->SendCommand(cmd);
    // Recorded even if the command failed, so another attempt at this slice counts as a repeat.
    LastRSXReadCount = RSXReadCount;
    return result == OVN_No_Err;
}

void TOVN_BaseDevice::Check7902Report(std::string& result, const std::string& payload)
{
    // The result stays empty while slices are outstanding or a read is repeated. It is filled when
    // the last slice has come, when the store turns out to be empty, or when the payload is none
    // of the known forms.
    const std::string prefix = "TOVN_BaseDevice.Check7902Report";
    Log(LogId, prefix + " " + BufferToHex(payload));
    RSXSettings.FormatSettings = FormatSettings;
    result.clear();

    // Ends the chain and puts the position back, so the next ReadRSXData starts with slice 1.
    const auto finish = [&]() {
        RSXReadCount = 0;
        LastRSXReadCount = -1;
        RSXReportDevice = nullptr;
        RSXEmptyRepeats = 0;
    };
    const auto emptyStore = [&](const std::string& kind) {
        RSXSettings.Clear();
        RSXSettings.Calculate();
        result = "7902; " + RSXSettings.ToText();
        finish();
        Log(LogId, prefix + " empty " + kind + " Result=" + result);
        SetDelayNextCmdMs(0);
    };

    // An empty payload counts as 0 and ends up in the check for an empty FRAM below.
    const std::uint8_t first = payload.empty() ? 0 : static_cast<std::uint8_t>(payload[0]);
    if (first == 0xFF) {
        if ((HardFeature & CRSXOptionBit) == 0) {
            emptyStore("Flash");
            return;
        }
        // Without a report device the read cannot be repeated; the result stays empty and the
        // state is kept.
        if (RSXReportDevice == nullptr)
            return;
        // The first three $FF answers each cause another read, and the fourth gives up and reports
        // an empty store.
        if (RSXEmptyRepeats >= CRSXMaxEmptyRepeats) {
            emptyStore("Flash");
            return;
        }
        ++RSXEmptyRepeats;
        LogError(LogId, prefix + " repeat read " + std::to_string(RSXReadCount));
        SetDelayNextCmdMs(0);
        ReadRSXData(RSXReportDevice);
        return;
    }
    if (first >= 1 && first <= CRSXSlices) {
        Log(LogId, prefix + " slice=" + std::to_string(first));
        SetDelayNextCmdMs(0);
        RSXEmptyRepeats = 0;
        // The first slice starts a new set, so channels of an earlier read cannot mix with it.
        if (first == 1)
            RSXSettings.Clear();
        // A short payload yields the entries it holds completely; the other channels of the slice
        // keep what they had, which is the cleared state after a chain that began with slice 1.
        const std::size_t end = std::min(payload.size(), CRSXEntriesEnd);
        for (int e = 0; e < CRSXEntriesPerSlice; ++e) {
            const std::size_t pos = 1 + static_cast<std::size_t>(e) * CRSXEntryLength;
            if (pos + CRSXEntryLength > end)
                break;
            // Slice 1 fills channels 0 to 5 and slice 4 fills 18 to 23.
            TRSXChannel& ch = RSXSettings.Channels[static_cast<std::size_t>((first - 1) * CRSXEntriesPerSlice + e)];
            ch.NominalFrequency = DoubleLE(payload, pos);
            ch.LOFrequency = DoubleLE(payload, pos + 8);
            ch.Active = payload[pos + 16] != 0;
        }
        if (first == CRSXSlices) {
            RSXSettings.Calculate();
            result = "7902; " + RSXSettings.ToText();
            finish();
            Log(LogId, prefix + " Result=" + result);
        } else if (RSXReportDevice != nullptr) {
            // The number of the slice just received, counted from 1, is also the position of the
            // next one, counted from 0: after slice 1 the position is 1, which asks for slice 2.
            RSXReadCount = first;
            Log(LogId, prefix + " next read " + std::to_string(first));
            ReadRSXData(RSXReportDevice);
        }
        return;
    }
    // The search starts at the second byte, so the first is ignored. It also finds nothing in an
    // empty payload, which thus counts as an empty store.
    if (payload.find_first_not_of('\0', 1) == std::string::npos) {
        emptyStore("FRAM");
        return;
    }
    // Other content is shown as 32-bit words in hexadecimal, first byte first. Up to three bytes
    // left at the end are dropped.
    result = "7902;";
    for (std::size_t pos = 0; pos + 4 <= payload.size(); pos += 4)
        result += " " + Hex8(BigEndian32(payload, pos));
    Log(LogId, prefix + " Result=" + result);
    SetDelayNextCmdMs(0);
}

void TOVN_BaseDevice::SetRSXData(const TRSXSettings& settings)
{
    for (int n = 1; n <= CRSXSlices; ++n) {
        // Builds the same layout that Check7902Report takes apart; a change to one needs the same
        // change in the other.
        std::string slice(1, static_cast<char>(n));
        for (int e = 0; e < CRSXEntriesPerSlice; ++e) {
            const TRSXChannel& ch = settings.Channels[static_cast<std::size_t>((n - 1) * CRSXEntriesPerSlice + e)];
            AppendDoubleLE(slice, ch.NominalFrequency);
            AppendDoubleLE(slice, ch.LOFrequency);
            slice.push_back(ch.Active ? '\x01' : '\x00');
        }
        slice.resize(CRSXSliceLength, '\0');
        std::string cmd;
        // The slices lie 128 bytes apart in flash, from $0007E080 for the first to $0007E200 for
        // the fourth. Other peers address them by item number.
        if (PeerType == ptColdfire)
            cmd = std::string("\x85\x23", 2) +
                  LongToBytesBE(CRSXFlashAddress + static_cast<std::uint32_t>(CRSXSliceLength) * (n - 1)) + slice;
        else
            cmd = std::string("\x85\x25\x62", 3) + static_cast<char>(n) + slice;
        // Stops at the first failed write. Slices sent before it are not taken back, so the device
        // may then hold a mix of new and old channels.
        if (!DeviceWrite(cmd)) {
            LogError(LogId, "TOVN_BaseDevice.SetRSXData failed cmd=" + CommandToHex(cmd));
            return;
        }
    }
}

bool TOVN_BaseDevice::SetRSXDataString(const std::string& text)
{
    Log(LogId, "TOVN_BaseDevice.SetRSXDataString " + text);
    TRSXSettings settings;
    settings.Clear();
    settings.FormatSettings = FormatSettings;
    if (!settings.FromText(text)) {
        LogError(LogId, "TOVN_BaseDevice.SetRSXDataString failed " + settings.ErrorText);
        return false;
    }
    SetRSXData(settings);
    // True means that the text was understood. A failed write is logged by SetRSXData and does not
    // show here.
    return true;
}
