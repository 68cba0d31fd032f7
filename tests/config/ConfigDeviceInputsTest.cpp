/*
 * Checks the functions behind a device configuration dialog: packing and unpacking the start byte,
 * validating the inputs, building the record to write, listing the connected users and deciding
 * which names the main window takes over. The helpers build a passing set of inputs or a stored
 * record, and each test changes only the fields it is about. Larger tests run tables of rows
 * through one function and compare whole texts or words, so wording, separators and bit positions
 * are part of what is pinned. The tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/ConfigDevice.h"
#include "core/App_CommonTypes.h"
#include "core/QTR_Messages.h"
#include "fakes/ByteString.h"

namespace {

// The separators are set explicitly and handed to CheckInvalidInputs and GetConfig, so the tests
// name the number format they work with.
TFormatSettings Dot() {
    TFormatSettings f;
    f.DecimalSeparator = '.';
    f.ThousandSeparator = ',';
    return f;
}

// A ColdFire dialog whose inputs all pass.
TConfigInputs ColdFire() {
    TConfigInputs in;
    // These flags switch on the input groups of this dialog. HostName and BaudRate are not filled
    // in here, and the unchanged inputs still have to pass.
    in.CFgbIP = in.CFgbNickName = in.gbCAN = true;
    in.IPAddress = "192.168.1.10";
    in.Subnetmask = "255.255.255.0";
    in.Gateway = "192.168.1.1";
    in.NickName = "LAB-7";
    in.CANRxID = "00000123";
    in.CANTxID = "00000456";
    in.PPIOffset = "0";
    in.PPIInterval = 0;
    return in;
}

// A PHM2 1.14 dialog with a static address whose inputs all pass.
TConfigInputs Phm2() {
    // Starting from the ColdFire inputs carries over the address, mask, gateway and CAN IDs. The
    // flags below then swap the groups, so a test that wants the CAN IDs used has to set gbCAN
    // again.
    TConfigInputs in = ColdFire();
    in.IsPHM2 = true;
    in.CFgbIP = in.CFgbNickName = in.gbCAN = false;
    in.ESPgbIP = in.ESPgbSerial = in.ESPgbPPI = in.ESPgbHard = true;
    in.StaticIP = true;
    in.HostName = "lab-phm2";
    in.BaudRate = "115200";
    // Interval and offset belong together: at interval 9 an offset of 999 passes and 1000 is too
    // large, so 500 is valid. With the interval 0 inherited from ColdFire, even an offset of 1 is
    // refused.
    in.PPIInterval = 9;
    in.PPIOffset = "500";
    return in;
}

// A PHM2 record with the serial and CAN options and a static address.
TOVN_FlashVariables StoredPhm2() {
    TOVN_FlashVariables v;
    // Clear comes first so that the assignments below land on a blank record and are not wiped.
    v.Clear();
    v.Valid = true;
    // Bit 0x40 of this word marks the static address: 0x69 is static, 0x29 is the same word under
    // DHCP. The low byte of HardFeature32 carries the same bits.
    v.HardwareType.Value = 0x0069;
    v.HardFeature32 = 0x00000069;
    v.NickName = "lab-phm2";
    v.IPAddress.Text = "192.168.1.10";
    // The rate is stored in hundreds, so 1152 stands for 115200.
    v.BaudRate100 = 1152;
    return v;
}

} // namespace

// Pins both directions of the packing, including bytes that must be refused when read back.
TEST(ConfigDeviceInputs, StartConditionByteBothWays) {
    EXPECT_EQ(StartConditionByte(0, 0), 0x7F);
    // The mode goes into the high four bits and the interval into the low four: 2 and 9 give 0x29,
    // 5 and 13 give 0x5D. The pair 0 and 0 is the exception with 0x7F, and a plain 0x00 is refused
    // below.
    EXPECT_EQ(StartConditionByte(2, 9), 0x29);
    EXPECT_EQ(StartConditionByte(5, 13), 0x5D);
    // Starting at -1 makes sure the zeros expected next were really written by the call.
    std::int32_t mode = -1;
    std::int32_t interval = -1;
    EXPECT_TRUE(StartConditionOf(0x7F, mode, interval));
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(interval, 0);
    EXPECT_TRUE(StartConditionOf(0x29, mode, interval));
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(interval, 9);
    // Bytes outside the lists.
    EXPECT_FALSE(StartConditionOf(0x6E, mode, interval));
    EXPECT_FALSE(StartConditionOf(0x0F, mode, interval));
    EXPECT_FALSE(StartConditionOf(0x00, mode, interval));
}

// The result combines the start byte in bits 24 to 31 with the low feature bits. Clearing StaticIP
// removes 0x40, turning 0x69 into 0x29, and mode 2 with interval 9 puts 0x29 on top, giving
// 0x29000069.
TEST(ConfigDeviceInputs, HardFeature32FromStaticAddressAndStart) {
    TOVN_FlashVariables stored = StoredPhm2();
    const struct {
        bool Static;
        bool HardShown;
        bool User;
        std::int32_t Mode;
        std::int32_t Interval;
        std::uint32_t StoredStart;
        std::uint32_t Expected;
    } cases[] = {
        {true, true, false, 2, 9, 0, 0x00000069},
        {false, true, false, 2, 9, 0, 0x00000029},
        {true, true, true, 2, 9, 0, 0x29000069},
        {true, true, true, 0, 0, 0, 0x7F000069},
        // No start condition without its group; a stored one outside the lists stays.
        {true, false, true, 2, 9, 0, 0x00000069},
        {true, true, true, -1, -1, 0x6E, 0x6E000069},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Mode) + "/" + std::to_string(c.Interval) + "/" +
                     std::to_string(c.Static));
        // Inputs are built anew for each row, while the stored record is reused and needs its
        // HardFeature32 set again below.
        TConfigInputs in = Phm2();
        in.StaticIP = c.Static;
        in.ESPgbHard = c.HardShown;
        in.HardUser = c.User;
        in.HardMode = c.Mode;
        in.HardInterval = c.Interval;
        // The shift is done on an unsigned value and converted afterwards, because the field is
        // signed. A stored start of 0x6E becomes 0x6E000069.
        stored.HardFeature32 = static_cast<std::int32_t>((c.StoredStart << 24) | 0x69);
        EXPECT_EQ(static_cast<std::uint32_t>(GetHardFeature32(stored, in)), c.Expected);
    }
}

// Each row spoils a passing dialog and expects the messages joined by a comma and a space, in
// checking order. First names the field of the first message, even when several inputs fail.
TEST(ConfigDeviceInputs, CheckInvalidInputsInOrderWithTheFirstFailure) {
    const struct {
        std::function<void(TConfigInputs&)> Change;
        bool Phm2;
        std::string Text;
        TConfigField First;
    } cases[] = {
        {[](TConfigInputs&) {}, false, "", TConfigField::None},
        {[](TConfigInputs&) {}, true, "", TConfigField::None},
        {[](TConfigInputs& in) {
             in.IPAddress = "";
             in.Subnetmask = "255.255.0";
         },
         false, "Missing input IP address, Invalid input Subnetmask: 255.255.0", TConfigField::IPAddress},
        {[](TConfigInputs& in) {
             in.Gateway = "192.168.1.300";
             in.HostName = "";
         },
         true, "Invalid input Standard gateway: 192.168.1.300, Missing input Host name",
         TConfigField::Gateway},
        // Under DHCP the address edits take nothing.
        {[](TConfigInputs& in) {
             in.StaticIP = false;
             in.AddressesEnabled = false;
             in.IPAddress = in.Subnetmask = in.Gateway = "";
         },
         true, "", TConfigField::None},
        // The module stores no host name of one character; two are enough.
        {[](TConfigInputs& in) { in.HostName = "x"; }, true, "Invalid input Host name: x",
         TConfigField::HostName},
        {[](TConfigInputs& in) { in.HostName = "xy"; }, true, "", TConfigField::None},
        {[](TConfigInputs& in) { in.CANRxID = ""; }, false, "Missing input CAN Receive ID",
         TConfigField::CANRxID},
        {[](TConfigInputs& in) { in.CANTxID = "123456789"; }, false,
         "Invalid input CAN Transmit ID: 123456789", TConfigField::CANTxID},
        {[](TConfigInputs& in) { in.BaudRate = "9650"; }, true, "Invalid input Baud rate: 9650",
         TConfigField::BaudRate},
        {[](TConfigInputs& in) { in.BaudRate = ""; }, true, "Missing input Baud rate",
         TConfigField::BaudRate},
        {[](TConfigInputs& in) { in.BaudRate = "0"; }, true, "", TConfigField::None},
        {[](TConfigInputs& in) { in.PPIOffset = ""; }, true, "Missing input PPI offset",
         TConfigField::PPIOffset},
        {[](TConfigInputs& in) { in.PPIOffset = "-5"; }, true, "Invalid input PPI offset: -5",
         TConfigField::PPIOffset},
        {[](TConfigInputs& in) { in.PPIOffset = "999"; }, true, "", TConfigField::None},
        {[](TConfigInputs& in) { in.PPIOffset = "1000"; }, true, "PPI offset too large",
         TConfigField::PPIOffset},
        {[](TConfigInputs& in) {
             in.PPIOffset = "1";
             in.PPIInterval = 0;
         },
         true, "PPI offset too large", TConfigField::PPIOffset},
        {[](TConfigInputs& in) {
             in.PPIOffset = "19999";
             in.PPIInterval = 13;
         },
         true, "PPI offset too large", TConfigField::PPIOffset},
        {[](TConfigInputs& in) {
             in.PPIOffset = "19998";
             in.PPIInterval = -1;
         },
         true, "", TConfigField::None},
    };
    for (const auto& c : cases) {
        // A fresh dialog per row keeps one row's change from leaking into the next.
        TConfigInputs in = c.Phm2 ? Phm2() : ColdFire();
        c.Change(in);
        const TConfigInputCheck check = CheckInvalidInputs(in, Dot());
        EXPECT_EQ(check.Text, c.Text);
        EXPECT_EQ(check.First, c.First) << c.Text;
    }
}

// Calls GetConfig with the same edited inputs under different change masks, then with an emptied
// address, to show what comes from the edits and what from the stored record.
TEST(ConfigDeviceInputs, GetConfigTakesWhatWasChanged) {
    const TOVN_FlashVariables stored = StoredPhm2();
    TConfigInputs in = Phm2();
    in.IPAddress = "10.0.0.7";
    in.HostName = "new-name";
    in.BaudRate = "9600";
    in.PPIUser = true;
    in.PPIInterval = 9;
    in.PPIOffset = "250";
    in.HardUser = true;
    in.HardMode = 2;
    in.HardInterval = 9;
    in.gbCAN = true;
    in.CANRxID = "80000123";
    in.CANRxExtended = false;
    in.CANTxID = "7ff";
    in.CANTxExtended = true;

    // Nothing marked: name and baud rate stay as stored (the edits may show defaults).
    in.ChangeMask = 0;
    TOVN_FlashVariables r = GetConfig(stored, in, Dot());
    EXPECT_EQ(r.NickName, "lab-phm2");
    EXPECT_EQ(r.BaudRate100, 1152u);

    // With 0x0100 set the host name is taken over, and with 0x0800 the baud rate; under the zero
    // mask above both kept their stored values.
    in.ChangeMask = 0x0004 | 0x0020 | 0x00C0 | 0x0100 | 0x0800 | 0x2000;
    r = GetConfig(stored, in, Dot());
    EXPECT_EQ(r.ChangeFlags, in.ChangeMask);
    EXPECT_EQ(r.IPAddress.Text, "10.0.0.7");
    EXPECT_EQ(r.IPAddress.Value, 0x0700000A);
    EXPECT_EQ(r.IPAddress.Bytes, (std::array<std::uint8_t, 4>{10, 0, 0, 7}));
    EXPECT_EQ(r.NickName, "new-name");
    EXPECT_EQ(r.BaudRate100, 96u);
    // The interval 9 sits from bit 16 up and the offset 250 is 0xFA at the bottom. Together with
    // bit 0x8000 this gives 0x000980FA.
    EXPECT_EQ(r.PPIWord, 0x000980FA);
    EXPECT_EQ(static_cast<std::uint32_t>(r.HardFeature32), 0x29000069u);
    EXPECT_EQ(r.HardwareType.Value, 0x0069);
    // Bit 31 only from the box.
    EXPECT_EQ(r.CANRxID.Value, 0x00000123);
    // The input "7ff" is read as hexadecimal in lower case too, and CANTxExtended adds bit 31. For
    // the receive ID the box is off, so the typed 80000123 shrinks to 0x123.
    EXPECT_EQ(static_cast<std::uint32_t>(r.CANTxID.Value), 0x800007FFu);
    // CAN ID bytes run from the highest to the lowest, unlike the IP address, whose first byte is
    // the lowest of its value.
    EXPECT_EQ(r.CANTxID.Bytes, (std::array<std::uint8_t, 4>{0x80, 0x00, 0x07, 0xFF}));
    EXPECT_EQ(r.FixedWord.Value, 1024);
    EXPECT_FALSE(r.Equals(stored));

    // An empty address is none.
    in.IPAddress = "";
    r = GetConfig(stored, in, Dot());
    EXPECT_EQ(r.IPAddress.Value, -1);
    EXPECT_EQ(r.IPAddress.Text, "");
}

// The data holds four slots of four bytes, and each becomes a kind, an address or "---" for all
// zeros. Empty data still yields four "---" slots and a count of 0.
TEST(ConfigDeviceInputs, ConnectedUsersSlotTexts) {
    // For a PHM2 the kind is in the first byte: 2 is usb and 4 is serial. Read as a ColdFire slot
    // the same usb bytes have no kind in the last byte and come out as the address 2.0.0.0.
    const std::string usb = Bytes({2, 0, 0, 0});
    const std::string serial = Bytes({4, 0, 0, 0});
    const std::string own = Bytes({192, 168, 1, 50});
    const std::string near = Bytes({192, 168, 1, 5});
    const std::string none(4, '\0');
    const struct {
        std::string Data;
        bool Phm2;
        std::int32_t Connection;
        std::array<std::string, 4> Slots;
        std::int32_t Occupied;
    } cases[] = {
        {usb + none + none + none, true, ctUSB, {"usb (me)", "---", "---", "---"}, 1},
        {usb + own + near + serial,
         true,
         ctNetwork,
         {"usb", "192.168.1.50 (me)", "192.168.1.5", "serial"},
         4},
        // The kind of a ColdFire slot is in its last byte.
        {Bytes({0, 0, 0, 2}) + Bytes({0, 0, 0, 3}) + none + usb,
         false,
         ctCAN,
         {"usb", "can (me)", "---", "2.0.0.0"},
         3},
        {std::string(), true, ctUSB, {"---", "---", "---", "---"}, 0},
    };
    for (const auto& c : cases) {
        // The own address comes with a port, which must not prevent the match with a slot. "(me)"
        // follows the connection in use: over the network the usb slot stays unmarked.
        const TConnectedUsers users = ConnectedUsers(c.Data, c.Phm2, c.Connection, "192.168.1.50:6000");
        EXPECT_EQ(users.Slots, c.Slots);
        EXPECT_EQ(users.Occupied, c.Occupied);
    }
    // The same slots are rendered twice, on one line in ListA and with a CR LF before each entry
    // in ListB.
    const TConnectedUsers users = ConnectedUsers(usb + own + none + none, true, ctUSB, "");
    EXPECT_EQ(users.ListA, "Connected users:   1: usb (me)  2: 192.168.1.50  3: ---  4: ---");
    EXPECT_EQ(users.ListB, "Connected users: \r\n          1:  usb (me)\r\n          2:  192.168.1.50"
                           "\r\n          3:  ---\r\n          4:  ---");
}

// An empty expected field means that the main window keeps what it has. The outcome depends on the
// change flags, on static or DHCP in the written word, and on the device type.
TEST(ConfigDeviceInputs, NewNamesForTheMainWindow) {
    TOVN_FlashVariables staticPhm2 = StoredPhm2();
    TOVN_FlashVariables dhcpPhm2 = StoredPhm2();
    // Without 0x40 the record is under DHCP.
    dhcpPhm2.HardwareType.Value = 0x0029;
    TOVN_FlashVariables coldFire;
    coldFire.Clear();
    coldFire.IPAddress.Text = "192.168.1.10";
    coldFire.NickName = "LAB-7";
    // The record is passed by value, so the stored one stays as it was for the comparison.
    const auto written = [](TOVN_FlashVariables r, std::uint16_t flags, std::uint16_t word, const char* ip,
                            const char* name) {
        r.ChangeFlags = flags;
        r.HardwareType.Value = word;
        r.IPAddress.Text = ip;
        r.NickName = name;
        // Every row writes 96, yet only the row with flag 0x0800 expects "9600". The flag decides,
        // not a difference in the value.
        r.BaudRate100 = 96;
        return r;
    };
    const struct {
        const char* Name;
        bool Phm2;
        TOVN_FlashVariables Stored;
        TOVN_FlashVariables Written;
        TConfigNewNames Expected;
    } cases[] = {
        {"PHM2 renamed under DHCP",
         true,
         dhcpPhm2,
         written(dhcpPhm2, 0x0100, 0x29, "", "lab-2"),
         {"lab-2", "", "lab-2", ""}},
        {"PHM2 renamed, static",
         true,
         staticPhm2,
         written(staticPhm2, 0x0100, 0x69, "192.168.1.10", "lab-2"),
         {"", "", "lab-2", ""}},
        {"PHM2 to DHCP",
         true,
         staticPhm2,
         written(staticPhm2, 0x0020, 0x29, "", "lab-phm2"),
         {"lab-phm2", "", "", ""}},
        // No name stored: the module goes by the one the dialog shows.
        {"PHM2 without a stored name to DHCP",
         true,
         staticPhm2,
         written(staticPhm2, 0x0020, 0x29, "", ""),
         {"OVN-PHM2", "", "", ""}},
        {"PHM2 to static",
         true,
         dhcpPhm2,
         written(dhcpPhm2, 0x0020 | 0x0004, 0x69, "10.0.0.9", "lab-phm2"),
         {"", "10.0.0.9", "", ""}},
        {"PHM2 address under DHCP",
         true,
         dhcpPhm2,
         written(dhcpPhm2, 0x0004, 0x29, "10.0.0.9", "lab-phm2"),
         {"", "", "", ""}},
        {"PHM2 baud rate",
         true,
         staticPhm2,
         written(staticPhm2, 0x0800, 0x69, "192.168.1.10", "lab-phm2"),
         {"", "", "", "9600"}},
        {"ColdFire new address",
         false,
         coldFire,
         written(coldFire, 0x0004, 0x21, "10.0.0.8", "LAB-7"),
         {"", "10.0.0.8", "", ""}},
        {"ColdFire same address",
         false,
         coldFire,
         written(coldFire, 0x0004, 0x21, "192.168.1.10", "LAB-7"),
         {"", "", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TConfigNewNames names = DecideNewNames(c.Phm2, c.Stored, c.Written, "OVN-PHM2");
        EXPECT_EQ(names.HostName, c.Expected.HostName);
        EXPECT_EQ(names.IPAddress, c.Expected.IPAddress);
        EXPECT_EQ(names.UsbName, c.Expected.UsbName);
        EXPECT_EQ(names.BaudRate, c.Expected.BaudRate);
    }
}

// An empty text means no objection, so the checks sit on both sides of each version limit.
TEST(ConfigDeviceInputs, FirmwareRefusalsAndQuestions) {
    // PHM2 versions are counted in hundredths, so 109 is 1.09. Serial needs it, whereas USB
    // accepts 108.
    EXPECT_EQ(ReadConfigurationRefusal(true, ctSerial, 108),
              "Config Device not supported. PHM2 needs Firmware version 1.09 or higher");
    EXPECT_EQ(ReadConfigurationRefusal(true, ctSerial, 109), "");
    EXPECT_EQ(ReadConfigurationRefusal(true, ctUSB, 108), "");
    EXPECT_EQ(ReadConfigurationRefusal(false, ctUSB, 18),
              "Config Device not supported. PHM needs Firmware version 19 or higher");
    EXPECT_EQ(ReadConfigurationRefusal(false, ctNetwork, 19), "");
    // The user check has limits of its own: the question is asked at 100 but not at 101 for a
    // PHM2, and at 44 but not at 45 otherwise.
    EXPECT_EQ(UsersCheckQuestion(true, 100),
              "PHM2 firmware version 100: Cannot check if other users are connected, continue?");
    EXPECT_EQ(UsersCheckQuestion(true, 101), "");
    EXPECT_EQ(UsersCheckQuestion(false, 44),
              "PHM firmware version 44: Cannot check if other users are connected, continue?");
    EXPECT_EQ(UsersCheckQuestion(false, 45), "");
}
