/*
 * Decides whether a device command may be sent and, on the simulator's side, parses command bytes
 * into settings. CheckDeviceCommand is the sending half: a first byte of 0x85 leads to a rule
 * table, other codes to a chain of ranges, and each rule answers with a refusal text or an empty
 * string for a pass. TOVN_CommandInterpreter is the receiving half and has its own rules, which
 * differ from the sending ones. It stores a number before it raises the matching change flag,
 * which the generating thread then takes. Both halves use CommandToHex for their messages.
 */
#include "protocol/OVN_Commands.h"

#include <algorithm>
#include <array>

#include "core/App_Settings.h"
#include "core/LogUnit.h"
#include "core/OVN_Utils.h"

namespace {

constexpr std::uint8_t CConfigCmd = 0x85;
constexpr std::uint8_t CLoginCmd = 0x12;
constexpr std::size_t CLoginTokenLen = 8;

const char* const CTextUnknown = "Ignore unknown command";
const char* const CTextInvalid = "Ignore invalid command";
const char* const CTextEspNotSupported = "PHM2: Command not supported";

// The cast matters where char is signed: without it 0x85 would come out negative and not equal
// CConfigCmd. The index is not checked, so callers test the length first.
std::uint8_t ByteAt(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// Bytes 2-5, most significant first; the caller has checked the length.
std::uint32_t AddressOf(const std::string& cmd)
{
    // Each byte is widened to 32 bits before its shift, so a high first byte cannot run into the
    // sign bit of an int. Bytes 00 07 E0 10 give 0x0007E010.
    return (std::uint32_t{ByteAt(cmd, 2)} << 24) | (std::uint32_t{ByteAt(cmd, 3)} << 16) |
           (std::uint32_t{ByteAt(cmd, 4)} << 8) | std::uint32_t{ByteAt(cmd, 5)};
}

bool IsMemoryAddress(std::uint32_t a)
{
    // The windows span 512 KiB, 64 KiB and 512 KiB; the last is the one IsModuleAddress accepts by
    // itself.
    return a <= 0x7FFFF || (a >= 0x20000000 && a <= 0x2000FFFF) || (a >= 0x30000000 && a <= 0x3007FFFF);
}

bool IsModuleAddress(std::uint32_t a) { return a >= 0x30000000 && a <= 0x3007FFFF; }

// Extra parameter rules of configuration commands beyond their length.
enum TConfigCheck : std::uint8_t {
    ccNone,
    ccMemoryAddress,  // 0x20: address in one of the memory windows
    ccFlashWrite,     // 0x23: not for ESP peers; FRAM only with bit 14; else the 4 KiB at 0x7E000
    ccNvsWrite,       // 0x25: the item kind fixes the length
    ccFlashRead,      // 0x40: at most 128 bytes from a memory window
    ccUserLogins,     // 0x42: byte 2 = 1; firmware limit by peer
    ccFramRead,       // 0x43: byte 6 = 0x80, address at most 2047
    ccSlot,           // 0x48, 0x49: byte 2 = 1..10
    ccModuleAddress,  // 0x73: address in the module window
};

// MinLen and MaxLen count the whole command, including 0x85 and the Sub byte. MinLen also guards
// the parameter checks, which index bytes without testing again: a row whose check reads an
// address needs at least 6, one that reads byte 6 needs at least 7.
struct TConfigRule {
    std::uint8_t Sub;
    std::uint8_t MinLen;
    std::uint8_t MaxLen;  // 0: no upper bound
    std::int16_t Firmware;  // 0: no firmware limit
    TConfigCheck Check;
};

// The row count is part of the type and has to grow with the table. 0x25 leaves its upper bound
// open because one of its item kinds takes 132 bytes, more than the 127 other rows allow.
constexpr std::array<TConfigRule, 36> CConfigRules{{
    {0x10, 2, 2, 0, ccNone},
    {0x11, 2, 2, 0, ccNone},
    {0x12, 10, 10, 0, ccNone},
    {0x18, 2, 2, 0, ccNone},
    {0x19, 2, 2, 0, ccNone},
    {0x1A, 2, 2, 0, ccNone},
    {0x1B, 2, 2, 0, ccNone},
    {0x20, 7, 127, 0, ccMemoryAddress},
    {0x21, 14, 14, 19, ccNone},
    {0x22, 3, 127, 19, ccNone},
    {0x23, 7, 127, 62, ccFlashWrite},
    {0x25, 6, 0, 0, ccNvsWrite},
    {0x30, 2, 2, 0, ccNone},
    {0x32, 2, 2, 0, ccNone},
    {0x38, 2, 2, 0, ccNone},
    {0x39, 6, 6, 0, ccNone},
    {0x3A, 10, 10, 0, ccNone},
    {0x3B, 10, 10, 0, ccNone},
    {0x3C, 10, 10, 0, ccNone},
    {0x3D, 10, 10, 0, ccNone},
    {0x3E, 10, 127, 0, ccNone},
    {0x40, 7, 7, 0, ccFlashRead},
    {0x41, 2, 2, 19, ccNone},
    {0x42, 3, 3, 45, ccUserLogins},
    {0x43, 7, 7, 62, ccFramRead},
    {0x44, 3, 3, 73, ccNone},
    {0x45, 4, 4, 0, ccNone},
    {0x48, 11, 11, 0, ccSlot},
    {0x49, 3, 3, 0, ccSlot},
    {0x50, 2, 2, 0, ccNone},
    {0x51, 2, 2, 0, ccNone},
    {0x52, 2, 2, 0, ccNone},
    {0x60, 2, 2, 0, ccNone},
    {0x72, 3, 3, 0, ccNone},
    {0x73, 6, 6, 0, ccModuleAddress},
    {0x80, 3, 3, 0, ccNone},
}};

const TConfigRule* FindConfigRule(std::uint8_t sub)
{
    for (const TConfigRule& r : CConfigRules)
        if (r.Sub == sub)
            return &r;
    return nullptr;
}

// Empty when the parameters pass, else the refusal text.
std::string CheckConfigParams(const TConfigRule& rule, const std::string& cmd, const TOVN_CommandTarget& t)
{
    const std::size_t len = cmd.size();
    switch (rule.Check) {
    case ccNone:
        return {};
    case ccMemoryAddress:
        return IsMemoryAddress(AddressOf(cmd)) ? std::string{} : CTextInvalid;
    case ccFlashWrite: {
        if (t.PeerType == ptESP)
            return CTextEspNotSupported;
        const std::uint32_t a = AddressOf(cmd);
        if (a < 2048)
            return (t.HardFeature & 0x4000) != 0 ? std::string{} : CTextInvalid;
        // 0x7EFFF is the last address to pass; 0x7F000 and the gap from 2048 to 0x7DFFF are
        // refused.
        return (a >= 0x7E000 && a < 0x7E000 + 4096) ? std::string{} : CTextInvalid;
    }
    case ccNvsWrite:
        // The kind is an ASCII letter and the lengths count the whole command: b takes exactly 132
        // bytes, i exactly 8, s from 6 to 44, where the 6 comes from the rule's MinLen.
        switch (ByteAt(cmd, 2)) {
        case 0x62:
            return len == 132 ? std::string{} : CTextInvalid;
        case 0x69:
            return len == 8 ? std::string{} : CTextInvalid;
        case 0x73:
            return len < 45 ? std::string{} : CTextInvalid;
        default:
            // Only items of kind b, i and s exist.
            return CTextInvalid;
        }
    case ccFlashRead:
        return (ByteAt(cmd, 6) <= 128 && IsMemoryAddress(AddressOf(cmd))) ? std::string{} : CTextInvalid;
    case ccUserLogins:
        return ByteAt(cmd, 2) == 1 ? std::string{} : CTextInvalid;
    case ccFramRead:
        return (ByteAt(cmd, 6) == 0x80 && AddressOf(cmd) <= 2047) ? std::string{} : CTextInvalid;
    case ccSlot:
        return (ByteAt(cmd, 2) >= 1 && ByteAt(cmd, 2) <= 10) ? std::string{} : CTextInvalid;
    case ccModuleAddress:
        return IsModuleAddress(AddressOf(cmd)) ? std::string{} : CTextInvalid;
    }
    // A check kind added to the enum without a case here ends in a refusal instead of letting the
    // command through.
    return CTextInvalid;
}

std::string CheckConfigCommand(const std::string& cmd, const TOVN_CommandTarget& t)
{
    // A ColdFire counter on a serial line takes its commands byte by byte
    // against its echo; the configuration protocol is not spoken there.
    if (t.DeviceType == OVN_Serial && t.PeerType != ptESP)
        return "Serial connection: Command not supported";
    if (cmd.size() < 2)
        return CTextInvalid;
    const TConfigRule* rule = FindConfigRule(ByteAt(cmd, 1));
    // A missing rule and a wrong length give the same text. This test has to come before
    // CheckConfigParams, which relies on MinLen.
    if (rule == nullptr || cmd.size() < rule->MinLen || (rule->MaxLen != 0 && cmd.size() > rule->MaxLen))
        return CTextInvalid;
    // Parameters are judged before the firmware limit, so a malformed command is reported as
    // invalid even when the firmware would be too old for it.
    std::string refusal = CheckConfigParams(*rule, cmd, t);
    if (!refusal.empty())
        return refusal;
    std::int32_t limit = rule->Firmware;
    // The table's limit of 45 holds for ColdFire alone; other peers, ptUnknown included, need 101.
    // Firmware 60 therefore passes on a ColdFire and is refused on an ESP.
    if (rule->Check == ccUserLogins && t.PeerType != ptColdfire)
        limit = 101;
    if (limit != 0 && t.FirmwareVersion != 0 && t.FirmwareVersion < limit)
        return "Command not supported, Firmware < " + std::to_string(limit);
    return {};
}

std::string SerialRateRefusal(std::uint8_t rateIndex, const TOVN_CommandTarget& t)
{
    // The tables are indexed by the value count; index 0 holds the limit of a
    // line without values.
    std::int32_t n = t.SerialValueCount;
    // The two clamps keep the table index within 0 to 25: a count of -1 reads entry 0 and a count
    // of 40 reads entry 25.
    if (n < 0)
        n = 0;
    if (n > 25)
        n = 25;
    const int limit = t.PeerType == ptESP ? CSerialMinRatePhm2[n] : CSerialMinRate[n];
    // The limit is the lowest index allowed, since higher indexes stand for longer intervals. With
    // a limit of 5, command 0x24 is refused and 0x25 passes.
    if (rateIndex >= limit)
        return {};
    return "Command ignored: serial connection limited to " + std::string(CIntervalNames[limit]);
}

// Rules of the commands whose first byte is not 0x85; code is that byte without bit 7.
std::string CheckShortCommand(std::uint8_t code, const std::string& cmd, const TOVN_CommandTarget& t)
{
    const std::size_t len = cmd.size();
    const bool esp = t.PeerType == ptESP;
    const bool phmSet = HasPhmCommandSet(t.HardFeature);
    const bool bit2 = HwTypeHasBit2(t.HardFeature);
    // Lengths include the code byte, so length(1) accepts a command without parameters.
    auto length = [len](std::size_t wanted) { return len == wanted ? std::string{} : CTextInvalid; };

    if (code == 0x00 || code == 0x01 || code == 0x02 || code == 0x0A || code == 0x0F)
        return length(1);
    if (code == 0x03) {
        if (esp)
            return CTextEspNotSupported;
        return (len == 2 && ByteAt(cmd, 1) >= 1 && ByteAt(cmd, 1) <= 4) ? std::string{} : CTextInvalid;
    }
    if (code == 0x05)
        return esp ? CTextEspNotSupported : length(1);
    // A code the device's features do not offer is as unknown to it as one
    // without a rule.
    if (code == 0x08 || code == 0x09 || (code >= 0x0B && code <= 0x0D) || (code >= 0x15 && code <= 0x1F) ||
        code == 0x47)
        return phmSet ? length(1) : CTextUnknown;
    if (code == 0x0E)
        return (phmSet || esp) ? length(1) : CTextUnknown;
    if (code == 0x10) {
        const bool fileWithoutFeature =
            t.HardFeature == 0 && (t.DeviceType == OVN_BinFile || t.DeviceType == OVN_TxtFile);
        // Code 0x10 has a four-byte form and a bare one. Bit 2 is tested first, so a device that
        // has both features must be given the four-byte form.
        if (bit2 || fileWithoutFeature)
            return length(4);
        if (phmSet)
            return length(1);
        return CTextUnknown;
    }
    if (code >= 0x11 && code <= 0x14)
        return (bit2 || phmSet) ? length(1) : CTextUnknown;
    if (code >= 0x20 && code <= 0x2D) {
        if (len != 1)
            return CTextInvalid;
        // The low four bits are the rate index, 7 for 0x27. Connections other than serial have no
        // rate limit here.
        return t.DeviceType == OVN_Serial ? SerialRateRefusal(code & 0x0F, t) : std::string{};
    }
    if (code >= 0x30 && code <= 0x3B)
        return length(1);
    // Codes 0x30 to 0x3B carry their number in the code itself; 12 to 23 do not fit there and
    // travel in a second byte.
    if (code == 0x3F)
        return (len == 2 && ByteAt(cmd, 1) >= 12 && ByteAt(cmd, 1) <= 23) ? std::string{} : CTextInvalid;
    if (code >= 0x40 && code <= 0x45)
        return length(1);
    if (code == 0x46)
        return t.ExpertMode ? length(1) : "Mode raw data not supported";
    if (code >= 0x50 && code <= 0x5F)
        return length(1);
    if (code == 0x60) {
        if (!esp)
            return CTextUnknown;
        if (len != 5)
            return CTextInvalid;
        if (t.FirmwareVersion != 0 && t.FirmwareVersion < 114)
            return "Command not supported, Firmware < 114";
        return {};
    }
    return CTextUnknown;
}

}  // namespace

std::string CommandToHex(const std::string& cmd)
{
    std::size_t token = std::string::npos;
    if (cmd.size() >= 2 && ByteAt(cmd, 0) == CConfigCmd && ByteAt(cmd, 1) == CLoginCmd)
        token = 2;
    else if (cmd.size() >= 3 && ByteAt(cmd, 1) == CConfigCmd && ByteAt(cmd, 2) == CLoginCmd)
        token = 3;  // behind the length byte of the USB and ESP serial framing
    if (token == std::string::npos)
        return BufferToHex(cmd);
    // A login command cut short has fewer than eight token bytes, and the minimum masks just those
    // present: 85 12 and three more bytes give 8512 and six stars. Bytes behind the eighth are
    // printed as hex again.
    const std::size_t masked = std::min(CLoginTokenLen, cmd.size() - token);
    return BufferToHex(cmd.substr(0, token)) + std::string(2 * masked, '*') +
           BufferToHex(cmd.substr(token + masked));
}

TOVN_CommandCheck CheckDeviceCommand(const std::string& cmd, const TOVN_CommandTarget& target)
{
    TOVN_CommandCheck r;
    // Later steps change this copy, while cmd stays as passed in, so a refusal message shows the
    // caller's own bytes.
    r.Command = cmd;
    std::string refusal;
    if (cmd.empty()) {
        refusal = CTextInvalid;
    } else if (ByteAt(cmd, 0) == CConfigCmd) {
        refusal = CheckConfigCommand(cmd, target);
    } else {
        // For an ESP peer 0xA3 goes out as 0x23, while a bare 0x80 stays as it is. For other peers
        // bit 7 is sent along, although the rule lookup below ignores it.
        if (target.PeerType == ptESP && ByteAt(cmd, 0) > 0x80) {
            r.Command[0] = static_cast<char>(ByteAt(cmd, 0) & 0x7F);
            r.HighBitOmitted = true;
        }
        const std::uint8_t code = ByteAt(cmd, 0) & 0x7F;
        // An accepted 0x02 for an ESP peer is then exchanged for a 0x85 command, which is not
        // checked again. Its length is given explicitly because its last byte is zero and would
        // otherwise be dropped.
        refusal = CheckShortCommand(code, cmd, target);
        // The ESP module keeps the first flash block as its NVS block 0.
        if (refusal.empty() && code == 0x02 && target.PeerType == ptESP)
            r.Command = std::string("\x85\x45\x62\x00", 4);
    }
    if (refusal.empty())
        return r;
    r.Code = OVN_CmdIgnored;
    r.Text = refusal;
    // The rate refusal is recognised by its wording, so this prefix must stay equal to the text in
    // SerialRateRefusal; otherwise the hex form would be appended to it.
    const bool rateLimit = refusal.rfind("Command ignored: serial connection limited to ", 0) == 0;
    r.Message = rateLimit ? refusal : refusal + ": " + CommandToHex(cmd);
    // A refused result carries no bytes that could be sent by mistake.
    r.Command.clear();
    r.HighBitOmitted = false;
    return r;
}

TOVN_CommandInterpreter::TOVN_CommandInterpreter(std::int32_t logId) : LogId(logId) {}

std::string TOVN_CommandInterpreter::GetFlashWriteData() const
{
    // The copy is made under the lock because CheckLong may replace the string on the writing
    // thread at the same moment.
    std::lock_guard<std::mutex> g(FFlashLock);
    return FFlashWriteData;
}

bool TOVN_CommandInterpreter::Refuse(const std::string& text)
{
    ErrorCode = OVN_CmdIgnored;
    ErrorText = text;
    return false;
}

bool TOVN_CommandInterpreter::CheckCommand(const std::string& cmd)
{
    if (cmd.empty()) {
        LogError(LogId, "TOVN_CommandInterpreter.CheckCommand: no command");
        return Refuse("command missing");
    }
    // Empty and one-byte commands are out of the way before CheckLong, which reads the second byte
    // without a test of its own.
    const bool ok = cmd.size() == 1 ? CheckOneByte(ByteAt(cmd, 0)) : CheckLong(cmd);
    if (ok)
        return true;
    // A specific refusal ends in a space so that the hex can follow directly: 0x53 gives
    // "Unsupported scrambler command 53".
    if (ErrorText.empty())
        ErrorText = "Unknown command " + CommandToHex(cmd);
    else
        ErrorText += CommandToHex(cmd);
    ErrorCode = OVN_CmdIgnored;
    return false;
}

// Sets what the byte requests; on False ErrorText is empty for an unknown
// command or holds the prefix of a specific refusal.
bool TOVN_CommandInterpreter::CheckOneByte(std::uint8_t b)
{
    ErrorText.clear();
    // 0x85 keeps its bit 7: masked, it would become 0x05 and be accepted, whereas now a lone 0x85
    // falls to the default branch.
    const bool highBit = b != CConfigCmd && (b & 0x80) != 0;
    if (highBit)
        b &= 0x7F;
    const std::uint8_t n = b & 0x0F;
    bool ok = true;
    switch (b >> 4) {
    case 0:
        // 0x00 and 0x05 are accepted without requesting anything. 0x03 fails here because it needs
        // a block number, which CheckLong reads.
        if (b == 0x01)
            FVersionRequest = true;
        else if (b == 0x02)
            FReadFlash = true;
        else if (b == 0x0A)
            FPhaseReset = true;
        else if (b == 0x0F)
            FReSync = true;
        else
            ok = b == 0x00 || b == 0x05;
        break;
    case 2:
        ok = n <= 13;
        if (ok) {
            static constexpr std::array<std::int32_t, 14> CMs{1,   2,    5,    10,   20,    50,   100,
                                                               200, 500, 1000, 2000, 5000, 10000, 20000};
            // Index and milliseconds are stored before the flag, so a thread that takes the flag
            // finds the new values. 0x26 sets index 6 and 100 ms.
            IntervalIndex = n;
            IntervalMs = CMs[n];
            FIntervalChanged = true;
        }
        break;
    case 3:
        ok = n <= 11;
        if (ok) {
            // 0x30 stands for 24 channels, 0x31 to 0x3B for 1 to 11.
            ChannelCount = n == 0 ? 24 : n;
            FChannelsChanged = true;
        }
        break;
    case 4:
        ok = n <= 6;
        if (ok) {
            Mode = n;
            FModeChanged = true;
        }
        break;
    case 5:
        if (b == 0x50 || b == 0x5E || b == 0x5F) {
            // 0x50 gives 0, 0x5E gives 1 and 0x5F gives 2.
            Scrambler = b == 0x50 ? 0 : (b == 0x5E ? 1 : 2);
            FScramblerChanged = true;
        } else {
            ErrorText = "Unsupported scrambler command ";
            ok = false;
        }
        break;
    // These groups are accepted without changing a setting, apart from HighBitSeen below.
    case 1:
    case 6:
    case 7:
        break;
    default:  // only an unmasked 0x85 gets here
        ok = false;
        break;
    }
    // Noted for accepted bytes only, and not reset by later bytes without bit 7.
    if (ok && highBit)
        HighBitSeen = true;
    return ok;
}

bool TOVN_CommandInterpreter::CheckLong(const std::string& cmd)
{
    ErrorText.clear();
    const std::uint8_t first = ByteAt(cmd, 0);
    const std::uint8_t second = ByteAt(cmd, 1);
    switch (first) {
    case 0x03:
        if (second < 1 || second > 4)
            return false;
        FlashBlock = second;
        FReadFlashBlock = true;
        return true;
    case 0x10:
        if (cmd.size() != 4)
            return false;
        // Three bytes, most significant first: 10 01 02 03 gives 0x010203, which is 66051.
        Value24 = static_cast<std::int32_t>((std::uint32_t{second} << 16) | (std::uint32_t{ByteAt(cmd, 2)} << 8) |
                                            ByteAt(cmd, 3));
        Value24Set = true;
        return true;
    case 0x3F:
        if (second < 12 || second > 23)
            return false;
        ChannelCount = second;
        FChannelsChanged = true;
        return true;
    case CConfigCmd: {
        if (second != 0x23) {
            ErrorText = "Unsupported command ";
            return false;
        }
        // 134 bytes are the two command bytes, four address bytes and 128 data bytes.
        if (cmd.size() != 134)
            return false;
        const std::uint32_t a = AddressOf(cmd);
        if (a < 0x7E000 || a > 0x7E200)
            return false;
        {
            // A string cannot be atomic, hence the lock. FWriteFlash is raised only after data and
            // offset are in place.
            std::lock_guard<std::mutex> g(FFlashLock);
            FFlashWriteData = cmd.substr(6, 128);
        }
        // The offset counts from 0x7E000: address 0x7E080 gives 128. The range test above keeps it
        // at 512 or less, so it fits 16 bits.
        FlashWriteOffset = static_cast<std::uint16_t>(a - 0x7E000);
        FWriteFlash = true;
        return true;
    }
    default:
        return false;
    }
}
