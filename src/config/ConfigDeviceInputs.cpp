// The configuration dialog's rules, apart from its widgets: the checks of the
// inputs, the record they make, the start condition, the connected users and
// where the device is found after a write.

#include <cctype>

#include "config/ConfigDevice.h"
#include "core/App_CommonTypes.h"
#include "core/OVN_Utils.h"
#include "core/QTR_Messages.h"
#include "core/UserInput.h"

namespace {

// StartConditionByte clamps to these list sizes and StartConditionOf refuses anything at or above
// them. Both must stay at 16 or less, because mode and interval share one byte, four bits each.
constexpr std::int32_t CModes = 6;
constexpr std::int32_t CIntervals = 14;
// A PPI offset must stay below this and below the interval.
constexpr std::int32_t CPPIOffsetLimit = 19999;
// The shortest host name the module's string item takes.
constexpr std::size_t CHostNameMin = 2;
// The NVS keeps the baud rate divided by 100 in a signed 32-bit item.
constexpr double CBaudRateMax = 100.0 * 0x7FFFFFFF;

// The ms of the PPI intervals "no PPI" (1 ms), "   2 ms" .. " 20 s".
constexpr std::array<std::int32_t, 14> CPPIIntervalMs = {1,   2,   5,    10,   20,   50,    100,
                                                         200, 500, 1000, 2000, 5000, 10000, 20000};

// Allows one to eight hex digits and nothing else: blanks or a "0x" prefix make it false, so
// callers trim first. The limit of eight keeps the value within 32 bits, which HexValue relies on
// when it calls std::stoul without catching exceptions.
bool IsHex32(const std::string& text) {
    if (text.empty() || text.size() > 8) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Text that IsHex32 refuses gives 0 instead of an exception.
std::uint32_t HexValue(const std::string& text) {
    return IsHex32(text) ? static_cast<std::uint32_t>(std::stoul(text, nullptr, 16)) : 0;
}

// A whole number typed into a field; false when it is none or out of the range.
bool WholeNumber(const std::string& text, const char* name, double max, const TFormatSettings& format,
                 std::int64_t& value) {
    // On failure value keeps what the caller put there; the parser's message is dropped, since
    // callers word their own. The lower bound is 0, so negative numbers fail too.
    double parsed = 0;
    std::string message;
    if (!ParseTypedNumber(text, TNumberField{name, 0, max, true}, format, parsed, message)) return false;
    value = static_cast<std::int64_t>(parsed);
    return true;
}

// Fills the three forms of one address together so that they agree. Text that is no address leaves
// Text empty and Value at -1, which makes all four bytes 0xFF.
void SetAddress(TFlashIPv4& item, const std::string& typed) {
    const std::string text = Trim(typed);
    // Only a PHM2 under DHCP can hold an address that is no address: none then.
    const bool valid = IsValidIPv4(text);
    item.Text = valid ? text : std::string();
    item.Value = valid ? static_cast<std::int32_t>(IPv4ToAddr(text)) : -1;
    const auto v = static_cast<std::uint32_t>(item.Value);
    // Lowest byte first: a Value of 0x04030201 is stored as 01 02 03 04. SetIdentifier uses the
    // opposite order.
    for (std::size_t i = 0; i < 4; ++i)
        item.Bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Bit 31 carries the extended flag, so a typed bit 31 is masked off and only the flag decides it.
// Typed "123" with extended set gives 0x80000123, stored highest byte first as 80 00 01 23; Value
// is then negative as a signed number.
void SetIdentifier(TFlashLong& item, const std::string& typed, bool extended) {
    const std::uint32_t v = (HexValue(Trim(typed)) & 0x7FFFFFFFu) | (extended ? 0x80000000u : 0u);
    item.Value = static_cast<std::int32_t>(v);
    item.Bytes = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                  static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// Describes one occupied slot, either as a local link or as an IPv4 address, and adds " (me)" when
// it matches the own connection. The slot must hold at least four bytes, because b() indexes it
// unchecked; ConnectedUsers pads short data and handles empty slots before calling.
std::string SlotText(const std::string& slot, bool isPHM2, std::int32_t connectionType,
                     const std::string& ownIP) {
    const auto b = [&slot](std::size_t i) { return static_cast<std::uint8_t>(slot[i]); };
    // The kind of a local link: in the last byte of a ColdFire slot, in the first of a PHM2 slot.
    const bool local = isPHM2 ? (b(1) == 0 && b(2) == 0 && b(3) == 0) : (b(0) == 0 && b(1) == 0 && b(2) == 0);
    const std::uint8_t kind = isPHM2 ? b(0) : b(3);
    // Kinds 2, 3 and 4 map to entries 0, 1 and 2 of both arrays, so the arrays must keep the same
    // order. A PHM2 slot 03 00 00 00 and a ColdFire slot 00 00 00 03 both read "can". Other kinds
    // fall through and are shown as an address.
    if (local && kind >= 2 && kind <= 4) {
        static const std::array<const char*, 3> names = {"usb", "can", "serial"};
        static const std::array<std::int32_t, 3> types = {ctUSB, ctCAN, ctSerial};
        const auto k = static_cast<std::size_t>(kind - 2);
        return std::string(names[k]) + (connectionType == types[k] ? " (me)" : "");
    }
    const std::string address = BytesToIPv4(slot);
    return address + (!ownIP.empty() && address == ownIP ? " (me)" : "");
}

} // namespace

// An index outside the list, such as -1 for no selection, counts as the longest interval. In
// CheckInvalidInputs this leaves CPPIOffsetLimit as the deciding bound.
std::int32_t PPIIntervalMs(std::int32_t index) {
    if (index < 0 || index >= static_cast<std::int32_t>(CPPIIntervalMs.size())) return 20000;
    return CPPIIntervalMs[static_cast<std::size_t>(index)];
}

// Packs the mode into the high four bits and the interval into the low four: mode 2 with interval
// 5 gives 0x25. Out-of-range indexes are clamped, not refused.
std::uint8_t StartConditionByte(std::int32_t mode, std::int32_t interval) {
    mode = std::clamp(mode, 0, CModes - 1);
    interval = std::clamp(interval, 0, CIntervals - 1);
    // This pair would pack to 0, which StartConditionOf does not accept as a condition. 0x7F
    // cannot clash with another pair, since the largest packed value is 5 * 16 + 13 = 0x5D.
    if (mode == 0 && interval == 0) return 0x7F;
    return static_cast<std::uint8_t>(mode * 16 + interval);
}

// Reverse of StartConditionByte. The outputs are written even when the result is false: 0x6E sets
// mode 6 and interval 14 and returns false, so callers must check the result before using them as
// list indexes.
bool StartConditionOf(std::uint8_t byte, std::int32_t& mode, std::int32_t& interval) {
    if (byte == 0x7F) {
        mode = 0;
        interval = 0;
        return true;
    }
    mode = byte >> 4;
    interval = byte & 0x0F;
    return byte != 0 && mode < CModes && interval < CIntervals;
}

// Builds the 32-bit item from the start condition in bits 24 to 31 and the hardware word in bits 0
// to 15; bits 16 to 23 stay 0. For a word of 0x0003, static IP, mode 2 and interval 5 the result
// is 0x25000043. Without a user start condition the top byte is 0.
std::int32_t GetHardFeature32(const TOVN_FlashVariables& stored, const TConfigInputs& in) {
    std::uint32_t word = stored.HardwareType.Value;
    // Bit 0x40 follows the static IP choice only while the IP group is enabled; otherwise the
    // stored bit survives.
    if (in.ESPgbIP) word = in.StaticIP ? (word | 0x40u) : (word & ~0x40u);
    std::uint32_t start = 0;
    if (in.ESPgbHard && in.HardUser) {
        // A stored start condition outside the lists stays unless one is chosen.
        start = in.HardMode < 0 || in.HardInterval < 0
                    ? static_cast<std::uint32_t>(stored.IsStartUserDefined())
                    : StartConditionByte(in.HardMode, in.HardInterval);
    }
    return static_cast<std::int32_t>((start << 24) | (word & 0xFFFFu));
}

// Collects every failure instead of stopping at the first: messages are joined with ", " and First
// keeps the earliest failing field, so the order of the blocks decides which field that is. With
// no failure Text stays empty and First stays None. GetConfig reports no errors, so this is where
// bad input gets its message.
TConfigInputCheck CheckInvalidInputs(const TConfigInputs& in, const TFormatSettings& format) {
    TConfigInputCheck check;
    const auto fail = [&check](TConfigField field, const std::string& message) {
        if (!check.Text.empty()) check.Text += ", ";
        check.Text += message;
        if (check.First == TConfigField::None) check.First = field;
    };
    if (in.AddressesEnabled) {
        const struct {
            const std::string& Text;
            const char* Name;
            TConfigField Field;
        } addresses[] = {{in.IPAddress, "IP address", TConfigField::IPAddress},
                         {in.Subnetmask, "Subnetmask", TConfigField::Subnetmask},
                         {in.Gateway, "Standard gateway", TConfigField::Gateway}};
        for (const auto& a : addresses) {
            if (Trim(a.Text).empty())
                fail(a.Field, std::string("Missing input ") + a.Name);
            else if (!IsValidIPv4(a.Text))
                fail(a.Field, std::string("Invalid input ") + a.Name + ": " + a.Text);
        }
    }
    const struct {
        const std::string& Text;
        const char* Name;
        TConfigField Field;
    } identifiers[] = {{in.CANRxID, "CAN Receive ID", TConfigField::CANRxID},
                       {in.CANTxID, "CAN Transmit ID", TConfigField::CANTxID}};
    for (const auto& id : identifiers) {
        if (Trim(id.Text).empty())
            fail(id.Field, std::string("Missing input ") + id.Name);
        else if (!IsHex32(Trim(id.Text)))
            fail(id.Field, std::string("Invalid input ") + id.Name + ": " + id.Text);
    }
    if (in.ESPgbIP) {
        // The module stores no host name of one character (its write command
        // would be refused after the other items were written).
        const std::string host = Trim(in.HostName);
        if (host.empty())
            fail(TConfigField::HostName, "Missing input Host name");
        else if (host.size() < CHostNameMin)
            fail(TConfigField::HostName, "Invalid input Host name: " + in.HostName);
    }
    // The rate must be a multiple of 100 because the record keeps it divided by 100: 9600 becomes
    // 96, while 9650 is refused. The remainder is tested only after WholeNumber has set baud.
    if (in.ESPgbSerial) {
        std::int64_t baud = 0;
        if (Trim(in.BaudRate).empty())
            fail(TConfigField::BaudRate, "Missing input Baud rate");
        else if (!WholeNumber(in.BaudRate, "Baud rate", CBaudRateMax, format, baud) || baud % 100 != 0)
            fail(TConfigField::BaudRate, "Invalid input Baud rate: " + in.BaudRate);
    }
    // The branches run from missing to unreadable to too large, so at most one message appears.
    // With interval index 2 (5 ms) offsets 0 to 4 pass; at 20 s the fixed limit applies first and
    // 19998 is the largest accepted.
    std::int64_t offset = 0;
    if (Trim(in.PPIOffset).empty())
        fail(TConfigField::PPIOffset, "Missing input PPI offset");
    else if (!WholeNumber(in.PPIOffset, "PPI offset", 0x7FFFFFFF, format, offset))
        fail(TConfigField::PPIOffset, "Invalid input PPI offset: " + in.PPIOffset);
    else if (offset >= CPPIOffsetLimit || offset >= PPIIntervalMs(in.PPIInterval))
        fail(TConfigField::PPIOffset, "PPI offset too large");
    return check;
}

// Starts from a copy of the stored record, so whatever a disabled group or a clear change bit
// skips keeps its stored value.
TOVN_FlashVariables GetConfig(const TOVN_FlashVariables& stored, const TConfigInputs& in,
                              const TFormatSettings& format) {
    TOVN_FlashVariables r = stored;
    r.ChangeFlags = in.ChangeMask;
    SetAddress(r.IPAddress, in.IPAddress);
    SetAddress(r.SubnetMask, in.Subnetmask);
    SetAddress(r.Gateway, in.Gateway);
    r.FixedWord.Value = 1024;
    r.FixedWord.Bytes = {0x04, 0x00};
    if (in.gbCAN) {
        SetIdentifier(r.CANRxID, in.CANRxID, in.CANRxExtended);
        SetIdentifier(r.CANTxID, in.CANTxID, in.CANTxExtended);
    }
    // Names and the baud rate come from their edits only when changed there: the
    // dialog shows defaults in place of some stored values.
    if ((in.ChangeMask & 0x0100) != 0) r.NickName = in.ESPgbIP ? in.HostName : in.NickName;
    r.HardFeature32 = GetHardFeature32(stored, in);
    // The low half of the combined item goes back into HardwareType, in Value and in Bytes with
    // the high byte first, so that both items carry the same static IP bit.
    const auto word = static_cast<std::uint16_t>(r.HardFeature32 & 0xFFFF);
    r.HardwareType.Value = word;
    r.HardwareType.Bytes = {static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
    std::int64_t number = 0;
    if (in.ESPgbSerial && r.HasSerialOption() && (in.ChangeMask & 0x0800) != 0 &&
        WholeNumber(in.BaudRate, "Baud rate", CBaudRateMax, format, number))
        r.BaudRate100 = static_cast<std::uint32_t>(number / 100);
    // A number that cannot be read or a negative interval index leaves the stored setting. The
    // bound 0x7FFF lies above CPPIOffsetLimit, so it refuses no offset that CheckInvalidInputs
    // accepted.
    if (in.ESPgbPPI) {
        r.SetPPIUser(in.PPIUser);
        if (WholeNumber(in.PPIOffset, "PPI offset", 0x7FFF, format, number))
            r.SetPPIOffset(static_cast<std::int32_t>(number));
        if (in.PPIInterval >= 0) r.SetPPIInterval(in.PPIInterval);
    }
    return r;
}

// Cuts data into four-byte slots and writes the same slot texts into ListA on one line and into
// ListB with one line per slot. Slots beyond the end of data count as free.
TConnectedUsers ConnectedUsers(const std::string& data, bool isPHM2, std::int32_t connectionType,
                               const std::string& ownAddress) {
    TConnectedUsers users;
    // The own data server's address without its port.
    const std::string ownIP = ownAddress.substr(0, ownAddress.find(':'));
    users.ListA = "Connected users: ";
    users.ListB = "Connected users: ";
    for (std::size_t j = 0; j < users.Slots.size(); ++j) {
        // Only complete slots are read: with 10 bytes the first two slots are used and the last
        // two bytes are ignored. The others become four zero bytes and show "---".
        std::string slot = data.size() >= 4 * (j + 1) ? data.substr(4 * j, 4) : std::string(4, '\0');
        std::string& text = users.Slots[j];
        if (slot == std::string(4, '\0')) {
            text = "---";
        } else {
            text = SlotText(slot, isPHM2, connectionType, ownIP);
            ++users.Occupied;
        }
        const std::string n = std::to_string(j + 1);
        users.ListA += "  " + n + ": " + text;
        users.ListB += "\r\n" + std::string(10, ' ') + n + ":  " + text;
    }
    return users;
}

// Fills a field only when the write changed how the device is reached; an empty field means no
// change. A PHM2 is named by its address under a static IP and by its host name otherwise.
TConfigNewNames DecideNewNames(bool isPHM2, const TOVN_FlashVariables& stored,
                               const TOVN_FlashVariables& written, const std::string& shownHostName) {
    TConfigNewNames names;
    const std::uint16_t bits = written.ChangeFlags;
    const bool staticIP = written.HasStaticIP();
    if (isPHM2) {
        // A module without a stored name goes by the default the dialog shows.
        const std::string& hostName = written.NickName.empty() ? shownHostName : written.NickName;
        if ((bits & 0x0100) != 0 && !staticIP) names.HostName = hostName;
        // Switching between static IP and DHCP is enough to need a new name, even if neither the
        // address nor the host name was edited.
        if ((bits & 0x0020) != 0 && staticIP != stored.HasStaticIP()) {
            if (staticIP)
                names.IPAddress = written.IPAddress.Text;
            else
                names.HostName = hostName;
        }
        if ((bits & 0x0004) != 0 && staticIP) names.IPAddress = written.IPAddress.Text;
    } else if ((bits & 0x0004) != 0 && written.IPAddress.Text != stored.IPAddress.Text) {
        names.IPAddress = written.IPAddress.Text;
    }
    if ((bits & 0x0100) != 0) names.UsbName = written.NickName;
    // Widened to 64 bits before multiplying, because a BaudRate100 of 42949673 times 100 already
    // exceeds 32 bits.
    if ((bits & 0x0800) != 0)
        names.BaudRate = std::to_string(static_cast<std::uint64_t>(written.BaudRate100) * 100);
    return names;
}

// An empty result means that there is nothing to ask. The limits are inclusive: PHM2 firmware 100
// and PHM firmware 44 still get the question.
std::string UsersCheckQuestion(bool isPHM2, std::int32_t firmware) {
    if (isPHM2 && firmware <= 100)
        return "PHM2 firmware version " + std::to_string(firmware) +
               ": Cannot check if other users are connected, continue?";
    if (!isPHM2 && firmware <= 44)
        return "PHM firmware version " + std::to_string(firmware) +
               ": Cannot check if other users are connected, continue?";
    return std::string();
}

// An empty result means that reading is allowed. The PHM2 limit applies only to serial
// connections, the PHM limit to every connection type.
std::string ReadConfigurationRefusal(bool isPHM2, std::int32_t connectionType, std::int32_t firmware) {
    if (isPHM2 && connectionType == ctSerial && firmware < 109)
        return "Config Device not supported. PHM2 needs Firmware version 1.09 or higher";
    if (!isPHM2 && firmware < 19)
        return "Config Device not supported. PHM needs Firmware version 19 or higher";
    return std::string();
}
