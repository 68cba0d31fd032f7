/*
 * Checks the command rules on both ends of the device protocol. CheckDeviceCommand judges a
 * command against a target description (connection, peer, feature bits, firmware) and returns
 * either the bytes to send or a refusal with code, text and message. TOVN_CommandInterpreter takes
 * the receiving side: CheckCommand turns accepted bytes into settings and pending flags, which the
 * Take methods hand out once. CommandToHex supplies the printable form used in messages and hides
 * login tokens. Most tests are tables run row by row, with limits probed by a value on each side.
 */
#include "protocol/OVN_Commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/ByteString.h"

namespace {

// A command of the given length that starts with the given bytes; the rest is zero.
std::string Padded(std::initializer_list<int> head, std::size_t length)
{
    // Bytes yields a string that may contain zero bytes, so its length counts and not a
    // terminator.
    std::string s = Bytes(head);
    // resize would also cut a head longer than the length, so the length must cover the bytes
    // given.
    s.resize(length, '\0');
    return s;
}

// Baseline target: a ColdFire on USB with only feature bit 0 set. Firmware 0 means unknown and
// passes the minimum version checks, so rows that are not about firmware can leave it out.
TOVN_CommandTarget Usb(std::uint16_t hardFeature = 0x0001, std::int32_t firmware = 0)
{
    TOVN_CommandTarget t;
    t.DeviceType = OVN_CDC;
    t.PeerType = ptColdfire;
    t.HardFeature = hardFeature;
    t.FirmwareVersion = firmware;
    return t;
}

// Differs from Usb in the peer and in having no feature bits; the connection type stays OVN_CDC.
TOVN_CommandTarget Esp(std::int32_t firmware = 0)
{
    TOVN_CommandTarget t = Usb(0, firmware);
    t.PeerType = ptESP;
    return t;
}

struct TRuleCase {
    const char* Name;
    std::string Cmd;
    TOVN_CommandTarget Target;
    const char* Refusal;  // nullptr: accepted
};

// Checks one table row. A refusal must carry the common code and the exact text, and must leave
// Command empty so that nothing can be sent by mistake. For accepted rows the bytes to send are
// not compared here; the test of the ESP adaptation does that.
void ExpectRule(const TRuleCase& c)
{
    // The row name appears in any failure below, which would otherwise only point into this shared
    // function.
    SCOPED_TRACE(c.Name);
    const TOVN_CommandCheck r = CheckDeviceCommand(c.Cmd, c.Target);
    if (c.Refusal == nullptr) {
        EXPECT_TRUE(r.Accepted()) << r.Text;
        EXPECT_EQ(r.Code, OVN_No_Err);
    } else {
        EXPECT_FALSE(r.Accepted());
        EXPECT_EQ(r.Code, OVN_CmdIgnored);
        EXPECT_EQ(r.Text, c.Refusal);
        EXPECT_TRUE(r.Command.empty());
    }
}

const char* const kUnknown = "Ignore unknown command";
const char* const kInvalid = "Ignore invalid command";
const char* const kEsp = "PHM2: Command not supported";

}  // namespace

// The outcome depends on code, length and target together. Bit 7 is set aside before the code is
// looked up: 0xC1 is judged as 0x41 and accepted, 0x84 as 0x04 and unknown. A known code of wrong
// length is invalid, not unknown.
TEST(OVN_Commands, OneByteCommandRulesByCodeLengthAndDevice)
{
    TOVN_CommandTarget expert = Usb();
    expert.ExpertMode = true;
    // The file targets have no feature bits at all, which shows that they accept the four-byte
    // 0x10 by device type alone; a USB target with the same zero bits refuses it as unknown.
    TOVN_CommandTarget binFile = Usb(0);
    binFile.DeviceType = OVN_BinFile;
    TOVN_CommandTarget txtFile = binFile;
    txtFile.DeviceType = OVN_TxtFile;

    // Several codes depend on feature bits. 0x08 passes with 0x2001 (bits 0 and 13) and is unknown
    // with 0x0001; 0x0D is unknown with 0x2000, so both bits are needed. 0x10 has two forms: bit 2
    // asks for three value bytes, the command set for the single byte, and each refuses the
    // other's length as invalid. The count byte after 0x3F runs from 12 to 23, since 11 and all
    // channels have one-byte codes of their own. For 0x60 on ESP, firmware 113 is refused, while
    // 114 and unknown pass.
    const std::vector<TRuleCase> cases = {
        {"no operation", Bytes({0x00}), Usb(), nullptr},
        {"version", Bytes({0x01}), Usb(), nullptr},
        {"version with a second byte", Bytes({0x01, 0x01}), Usb(), kInvalid},
        {"empty command", "", Usb(), kInvalid},
        {"unknown 04", Bytes({0x04}), Usb(), kUnknown},
        {"unknown 06", Bytes({0x06}), Usb(), kUnknown},
        {"unknown 2E", Bytes({0x2E}), Usb(), kUnknown},
        {"unknown 2F", Bytes({0x2F}), Usb(), kUnknown},
        {"unknown 3C", Bytes({0x3C}), Usb(), kUnknown},
        {"unknown 4F", Bytes({0x4F}), Usb(), kUnknown},
        {"unknown 61", Bytes({0x61}), Esp(), kUnknown},
        {"unknown 7F", Bytes({0x7F}), Usb(), kUnknown},
        {"unknown with bit 7", Bytes({0x84}), Usb(), kUnknown},
        {"flash block 1", Bytes({0x03, 0x01}), Usb(), nullptr},
        {"flash block 4", Bytes({0x03, 0x04}), Usb(), nullptr},
        {"flash block 5", Bytes({0x03, 0x05}), Usb(), kInvalid},
        {"flash block 0", Bytes({0x03, 0x00}), Usb(), kInvalid},
        {"flash block without number", Bytes({0x03}), Usb(), kInvalid},
        {"flash block on ESP", Bytes({0x03, 0x01}), Esp(), kEsp},
        {"05 on ColdFire", Bytes({0x05}), Usb(), nullptr},
        {"05 on ESP", Bytes({0x05}), Esp(), kEsp},
        {"08 with PHM command set", Bytes({0x08}), Usb(0x2001), nullptr},
        {"08 without bit 13", Bytes({0x08}), Usb(0x0001), kUnknown},
        {"0D without bit 0", Bytes({0x0D}), Usb(0x2000), kUnknown},
        {"1F with PHM command set", Bytes({0x1F}), Usb(0x2001), nullptr},
        {"47 without PHM command set", Bytes({0x47}), Usb(0x0001), kUnknown},
        {"0E on ESP", Bytes({0x0E}), Esp(), nullptr},
        {"0E on ColdFire without command set", Bytes({0x0E}), Usb(0x0001), kUnknown},
        {"10 as 24-bit value with bit 2", Bytes({0x10, 0x01, 0x02, 0x03}), Usb(0x0005), nullptr},
        {"10 single byte with bit 2", Bytes({0x10}), Usb(0x0005), kInvalid},
        {"10 single byte with command set", Bytes({0x10}), Usb(0x2001), nullptr},
        {"10 long with command set only", Bytes({0x10, 0x01, 0x02, 0x03}), Usb(0x2001), kInvalid},
        {"10 on binary file without features", Bytes({0x10, 0, 0, 1}), binFile, nullptr},
        {"10 on text file without features", Bytes({0x10, 0, 0, 1}), txtFile, nullptr},
        {"10 on USB without features", Bytes({0x10, 0, 0, 1}), Usb(0), kUnknown},
        {"11 with bit 2", Bytes({0x11}), Usb(0x0004), nullptr},
        {"14 with command set", Bytes({0x14}), Usb(0x2001), nullptr},
        {"12 with neither", Bytes({0x12}), Usb(0x0001), kUnknown},
        {"interval 1 ms", Bytes({0x20}), Usb(), nullptr},
        {"interval 20 s", Bytes({0x2D}), Usb(), nullptr},
        {"interval with a second byte", Bytes({0x29, 0x00}), Usb(), kInvalid},
        {"all channels", Bytes({0x30}), Usb(), nullptr},
        {"11 channels", Bytes({0x3B}), Usb(), nullptr},
        {"12 channels", Bytes({0x3F, 12}), Usb(), nullptr},
        {"23 channels", Bytes({0x3F, 23}), Usb(), nullptr},
        {"24 channels as 3F", Bytes({0x3F, 24}), Usb(), kInvalid},
        {"11 channels as 3F", Bytes({0x3F, 11}), Usb(), kInvalid},
        {"3F alone", Bytes({0x3F}), Usb(), kInvalid},
        {"mode 5", Bytes({0x45}), Usb(), nullptr},
        {"raw mode outside expert mode", Bytes({0x46}), Usb(), "Mode raw data not supported"},
        {"raw mode in expert mode", Bytes({0x46}), expert, nullptr},
        {"scrambler off", Bytes({0x50}), Usb(), nullptr},
        {"55 is passed on", Bytes({0x55}), Usb(), nullptr},
        {"scrambler trim", Bytes({0x5F}), Usb(), nullptr},
        {"60 on ESP firmware 114", Bytes({0x60, 1, 2, 3, 4}), Esp(114), nullptr},
        {"60 on ESP firmware unknown", Bytes({0x60, 1, 2, 3, 4}), Esp(0), nullptr},
        {"60 on ESP firmware 113", Bytes({0x60, 1, 2, 3, 4}), Esp(113), "Command not supported, Firmware < 114"},
        {"60 on ESP of wrong length", Bytes({0x60, 1, 2, 3}), Esp(114), kInvalid},
        {"60 on ColdFire", Bytes({0x60, 1, 2, 3, 4}), Usb(), kUnknown},
        {"mode 1 with restart bit", Bytes({0xC1}), Usb(), nullptr},
    };
    for (const TRuleCase& c : cases)
        ExpectRule(c);
}

// Covers the commands that start with 0x85, where the second byte selects the sub-command and sets
// the allowed length, parameters, peer and firmware. An unknown sub-command is reported as
// invalid, not as unknown.
TEST(OVN_Commands, ConfigurationCommandRulesByLengthParametersAndFirmware)
{
    // Three serial targets that differ only in the peer. ColdFire and unknown peers refuse even
    // the short 0x85 0x10 over a serial line, while an ESP takes it.
    TOVN_CommandTarget serialColdfire = Usb();
    serialColdfire.DeviceType = OVN_Serial;
    TOVN_CommandTarget serialUnknown = serialColdfire;
    serialUnknown.PeerType = ptUnknown;
    TOVN_CommandTarget serialEsp = serialColdfire;
    serialEsp.PeerType = ptESP;
    const char* const fw19 = "Command not supported, Firmware < 19";

    // Addresses are four bytes, highest first, after the sub-command. For 0x20 the rows probe the
    // last address of each area and the one behind it: 0x2000FFFF passes, 0x20010000 does not. For
    // 0x23, 0x0007EFFF passes and 0x0007F000 does not; addresses up to 0x7FF also need bit 14,
    // which 0x4001 sets. Sub-command 0x25 takes its length from the third byte: exactly 132 for
    // 0x62, exactly 8 for 0x69, at most 44 for 0x73. The minimum firmware of 0x42 depends on the
    // peer, 45 for ColdFire and 101 for ESP.
    const std::vector<TRuleCase> cases = {
        {"85 alone", Bytes({0x85}), Usb(), kInvalid},
        {"open port", Bytes({0x85, 0x10}), Usb(), nullptr},
        {"open port too long", Bytes({0x85, 0x10, 0x00}), Usb(), kInvalid},
        {"end of download", Bytes({0x85, 0x11}), Usb(), nullptr},
        {"unknown sub-command 13", Bytes({0x85, 0x13}), Usb(), kInvalid},
        {"unknown sub-command 24", Padded({0x85, 0x24}, 7), Usb(), kInvalid},
        {"ColdFire on a serial line", Bytes({0x85, 0x10}), serialColdfire, "Serial connection: Command not supported"},
        {"unknown peer on a serial line", Bytes({0x85, 0x10}), serialUnknown,
         "Serial connection: Command not supported"},
        {"ESP on a serial line", Bytes({0x85, 0x10}), serialEsp, nullptr},
        {"login", Padded({0x85, 0x12, 1, 2, 3, 4, 5, 6, 7, 8}, 10), Usb(), nullptr},
        {"login too short", Padded({0x85, 0x12}, 9), Usb(), kInvalid},
        {"18", Bytes({0x85, 0x18}), Usb(), nullptr},
        {"1B", Bytes({0x85, 0x1B}), Usb(), nullptr},
        {"20 in flash", Padded({0x85, 0x20, 0x00, 0x07, 0xE0, 0x00}, 7), Usb(), nullptr},
        {"20 past the flash", Padded({0x85, 0x20, 0x00, 0x08, 0x00, 0x00}, 7), Usb(), kInvalid},
        {"20 in RAM", Padded({0x85, 0x20, 0x20, 0x00, 0xFF, 0xFF}, 7), Usb(), nullptr},
        {"20 past RAM", Padded({0x85, 0x20, 0x20, 0x01, 0x00, 0x00}, 7), Usb(), kInvalid},
        {"20 at the module's end", Padded({0x85, 0x20, 0x30, 0x07, 0xFF, 0xFF}, 7), Usb(), nullptr},
        {"20 past the module", Padded({0x85, 0x20, 0x30, 0x08, 0x00, 0x00}, 7), Usb(), kInvalid},
        {"20 too short", Padded({0x85, 0x20}, 6), Usb(), kInvalid},
        {"20 longest", Padded({0x85, 0x20}, 127), Usb(), nullptr},
        {"20 too long", Padded({0x85, 0x20}, 128), Usb(), kInvalid},
        {"21 firmware 18", Padded({0x85, 0x21}, 14), Usb(0x0001, 18), fw19},
        {"21 firmware 19", Padded({0x85, 0x21}, 14), Usb(0x0001, 19), nullptr},
        {"21 firmware unknown", Padded({0x85, 0x21}, 14), Usb(0x0001, 0), nullptr},
        {"22 shortest", Padded({0x85, 0x22}, 3), Usb(0x0001, 19), nullptr},
        {"23 longest", Padded({0x85, 0x23, 0x00, 0x07, 0xE0, 0x80}, 127), Usb(0x0001, 62), nullptr},
        {"23 beyond one HID frame", Padded({0x85, 0x23, 0x00, 0x07, 0xE0, 0x80}, 128), Usb(0x0001, 62), kInvalid},
        {"23 last flash byte", Padded({0x85, 0x23, 0x00, 0x07, 0xEF, 0xFF}, 7), Usb(0x0001, 62), nullptr},
        {"23 past the 4 KiB", Padded({0x85, 0x23, 0x00, 0x07, 0xF0, 0x00}, 7), Usb(0x0001, 62), kInvalid},
        {"23 FRAM with bit 14", Padded({0x85, 0x23, 0x00, 0x00, 0x07, 0xFF}, 7), Usb(0x4001, 62), nullptr},
        {"23 FRAM without bit 14", Padded({0x85, 0x23, 0x00, 0x00, 0x01, 0x00}, 7), Usb(0x0001, 62), kInvalid},
        {"23 between FRAM and flash", Padded({0x85, 0x23, 0x00, 0x00, 0x08, 0x00}, 7), Usb(0x4001, 62), kInvalid},
        {"23 on ESP", Padded({0x85, 0x23, 0x00, 0x07, 0xE0, 0x80}, 7), Esp(), kEsp},
        {"23 firmware 61", Padded({0x85, 0x23, 0x00, 0x07, 0xE0, 0x00}, 7), Usb(0x0001, 61),
         "Command not supported, Firmware < 62"},
        {"25 block", Padded({0x85, 0x25, 0x62, 0x01}, 132), Esp(), nullptr},
        {"25 block short", Padded({0x85, 0x25, 0x62, 0x01}, 131), Esp(), kInvalid},
        {"25 integer", Padded({0x85, 0x25, 0x69, 0x01}, 8), Esp(), nullptr},
        {"25 integer long", Padded({0x85, 0x25, 0x69, 0x01}, 9), Esp(), kInvalid},
        {"25 string of 44", Padded({0x85, 0x25, 0x73, 0x01}, 44), Esp(), nullptr},
        {"25 string of 45", Padded({0x85, 0x25, 0x73, 0x01}, 45), Esp(), kInvalid},
        {"25 below 6", Padded({0x85, 0x25, 0x69}, 5), Esp(), kInvalid},
        {"25 of another kind", Padded({0x85, 0x25, 0x78, 0x01}, 8), Esp(), kInvalid},
        {"39", Padded({0x85, 0x39}, 6), Usb(), nullptr},
        {"3C", Padded({0x85, 0x3C}, 10), Usb(), nullptr},
        {"3E longest", Padded({0x85, 0x3E}, 127), Usb(), nullptr},
        {"3E too short", Padded({0x85, 0x3E}, 9), Usb(), kInvalid},
        {"40 flash block", Bytes({0x85, 0x40, 0x00, 0x07, 0xF0, 0x00, 0x4C}), Usb(), nullptr},
        {"40 128 bytes", Bytes({0x85, 0x40, 0x00, 0x07, 0xF0, 0x00, 0x80}), Usb(), nullptr},
        {"40 129 bytes", Bytes({0x85, 0x40, 0x00, 0x07, 0xF0, 0x00, 0x81}), Usb(), kInvalid},
        {"40 outside memory", Bytes({0x85, 0x40, 0x10, 0x00, 0x00, 0x00, 0x10}), Usb(), kInvalid},
        {"41 firmware 18", Bytes({0x85, 0x41}), Usb(0x0001, 18), fw19},
        {"42 ColdFire firmware 45", Bytes({0x85, 0x42, 0x01}), Usb(0x0001, 45), nullptr},
        {"42 ColdFire firmware 44", Bytes({0x85, 0x42, 0x01}), Usb(0x0001, 44), "Command not supported, Firmware < 45"},
        {"42 ESP firmware 100", Bytes({0x85, 0x42, 0x01}), Esp(100), "Command not supported, Firmware < 101"},
        {"42 ESP firmware 101", Bytes({0x85, 0x42, 0x01}), Esp(101), nullptr},
        {"42 with byte 2 = 2", Bytes({0x85, 0x42, 0x02}), Usb(0x0001, 45), kInvalid},
        {"43 last FRAM byte", Bytes({0x85, 0x43, 0x00, 0x00, 0x07, 0xFF, 0x80}), Usb(0x0001, 62), nullptr},
        {"43 past FRAM", Bytes({0x85, 0x43, 0x00, 0x00, 0x08, 0x00, 0x80}), Usb(0x0001, 62), kInvalid},
        {"43 other count", Bytes({0x85, 0x43, 0x00, 0x00, 0x00, 0x00, 0x40}), Usb(0x0001, 62), kInvalid},
        {"44 firmware 72", Bytes({0x85, 0x44, 0x00}), Usb(0x0001, 72), "Command not supported, Firmware < 73"},
        {"45 read NVS block", Bytes({0x85, 0x45, 0x62, 0x00}), Esp(), nullptr},
        {"45 too long", Bytes({0x85, 0x45, 0x62, 0x00, 0x00}), Esp(), kInvalid},
        {"48 slot 10", Padded({0x85, 0x48, 10}, 11), Usb(), nullptr},
        {"48 slot 11", Padded({0x85, 0x48, 11}, 11), Usb(), kInvalid},
        {"49 slot 0", Bytes({0x85, 0x49, 0}), Usb(), kInvalid},
        {"49 slot 1", Bytes({0x85, 0x49, 1}), Usb(), nullptr},
        {"reset ColdFire", Bytes({0x85, 0x50}), Usb(), nullptr},
        {"reset ESP", Bytes({0x85, 0x51}), Esp(), nullptr},
        {"stop", Bytes({0x85, 0x60}), Usb(), nullptr},
        {"72", Bytes({0x85, 0x72, 0x00}), Usb(), nullptr},
        {"73 in the module", Bytes({0x85, 0x73, 0x30, 0x00, 0x00, 0x00}), Usb(), nullptr},
        {"73 in RAM", Bytes({0x85, 0x73, 0x20, 0x00, 0x00, 0x00}), Usb(), kInvalid},
        {"80", Bytes({0x85, 0x80, 0x00}), Usb(), nullptr},
        {"80 too short", Bytes({0x85, 0x80}), Usb(), kInvalid},
    };
    for (const TRuleCase& c : cases)
        ExpectRule(c);
}

// On a serial line the shortest interval allowed grows with the number of values and depends on
// the peer. For a ColdFire, 6 values allow rate 2 (5 ms), but 7 values raise the limit to 10 ms,
// so the same rate is refused. An ESP with 5 values may use rate 0.
TEST(OVN_Commands, SerialLineRefusesIntervalsBelowItsRateLimit)
{
    struct TCase {
        TOVN_PeerType Peer;
        std::int32_t ValueCount;
        int Rate;
        // Names the shortest interval still allowed, not the one requested: rate 3 with 24 values
        // is refused with "20ms", which is rate 4.
        const char* LimitName;  // nullptr: accepted
    };
    const std::vector<TCase> cases = {
        {ptColdfire, 6, 2, nullptr},
        {ptColdfire, 6, 1, "5ms"},
        {ptColdfire, 7, 2, "10ms"},
        {ptColdfire, 24, 3, "20ms"},
        {ptColdfire, 0, 3, "20ms"},  // no values counts as 25
        {ptColdfire, 0, 4, nullptr},
        {ptESP, 5, 0, nullptr},
        {ptESP, 6, 0, "2ms"},
        {ptESP, 12, 1, "5ms"},
        {ptESP, 40, 1, "5ms"},  // more values than a line holds count as 25
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Peer) + "/" + std::to_string(c.ValueCount) + "/" + std::to_string(c.Rate));
        TOVN_CommandTarget t;
        t.DeviceType = OVN_Serial;
        t.PeerType = c.Peer;
        t.SerialValueCount = c.ValueCount;
        // The rate is the low digit of the command byte, so rate 3 is sent as 0x23.
        const TOVN_CommandCheck r = CheckDeviceCommand(Bytes({0x20 + c.Rate}), t);
        if (c.LimitName == nullptr) {
            EXPECT_TRUE(r.Accepted()) << r.Text;
            // The text below is built from LimitName, and appending a null pointer to a
            // std::string is undefined, so accepted rows must stop here.
            continue;
        }
        const std::string text = std::string("Command ignored: serial connection limited to ") + c.LimitName;
        EXPECT_EQ(r.Text, text);
        EXPECT_EQ(r.Message, text);  // the rate refusal stands alone, without the command
    }
    // The limit is a matter of the serial line only.
    TOVN_CommandTarget usb = Usb();
    // 24 values at the fastest rate would be refused on a serial line for either peer.
    usb.SerialValueCount = 24;
    EXPECT_TRUE(CheckDeviceCommand(Bytes({0x20}), usb).Accepted());
}

// An accepted command is not always sent as given. For an ESP, bit 7 of a one-byte command is
// cleared and reported in HighBitOmitted, and 0x02 is replaced by a four-byte read. Both can
// apply: 0x82 becomes 0x02, then 85 45 62 00, with the flag set.
TEST(OVN_Commands, CommandSentIsAdaptedToTheEspModule)
{
    struct TCase {
        const char* Name;
        std::string Cmd;
        TOVN_PeerType Peer;
        std::string Sent;
        bool HighBitOmitted;
    };
    // 0x85 has bit 7 set as part of its code, so clearing it would destroy every configuration
    // command; that row guards the exception. 0x80 stays as it is because only values above it are
    // changed.
    const std::vector<TCase> cases = {
        {"restart bit kept for ColdFire", Bytes({0xC1}), ptColdfire, Bytes({0xC1}), false},
        {"restart bit cleared for ESP", Bytes({0xC1}), ptESP, Bytes({0x41}), true},
        {"first flash block on ColdFire", Bytes({0x02}), ptColdfire, Bytes({0x02}), false},
        {"first flash block on ESP is NVS block 0", Bytes({0x02}), ptESP, Bytes({0x85, 0x45, 0x62, 0x00}), false},
        {"first flash block with restart bit on ESP", Bytes({0x82}), ptESP, Bytes({0x85, 0x45, 0x62, 0x00}), true},
        {"configuration command untouched on ESP", Bytes({0x85, 0x51}), ptESP, Bytes({0x85, 0x51}), false},
        {"80 is not above 80", Bytes({0x80}), ptESP, Bytes({0x80}), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TOVN_CommandTarget t = Usb(0x2001);
        // Only the peer is replaced, so both peers see the same feature bits and differences in
        // Sent come from the peer alone.
        t.PeerType = c.Peer;
        const TOVN_CommandCheck r = CheckDeviceCommand(c.Cmd, t);
        // Command is empty after a refusal, so comparing it would only add a misleading second
        // failure. ASSERT ends the whole test, not just this row.
        ASSERT_TRUE(r.Accepted()) << r.Text;
        EXPECT_EQ(r.Command, c.Sent);
        EXPECT_EQ(r.HighBitOmitted, c.HighBitOmitted);
    }
}

// Message is the refusal text, a colon and the whole command in upper-case hex, zeros included: 14
// bytes give 28 digits.
TEST(OVN_Commands, RefusalMessageNamesTheCommandInHex)
{
    const TOVN_CommandCheck unknown = CheckDeviceCommand(Bytes({0x04}), Usb());
    EXPECT_EQ(unknown.Message, "Ignore unknown command: 04");
    const TOVN_CommandCheck fw = CheckDeviceCommand(Padded({0x85, 0x21}, 14), Usb(0x0001, 10));
    EXPECT_EQ(fw.Message, "Command not supported, Firmware < 19: 8521000000000000000000000000");
}

// Each token byte becomes two asterisks, so the length of the command stays readable while its
// secret does not reach a message. The login code must be found at the start as well as behind a
// length byte.
TEST(OVN_Commands, HexOfLoginCommandMasksTheToken)
{
    const std::string token = Bytes({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    const std::string login = Bytes({0x85, 0x12}) + token;
    struct TCase {
        const char* Name;
        std::string Cmd;
        std::string Hex;
    };
    // The length byte 0x0A counts two code bytes and eight token bytes. Filling the 11 bytes up to
    // 16 adds five zeros, which must appear as ten digits, so masking ends after the eight token
    // bytes.
    std::string hidFrame = Bytes({0x0A}) + login;
    hidFrame.resize(16, '\0');
    const std::vector<TCase> cases = {
        {"bare login", login, "8512****************"},
        {"behind a length byte", Bytes({0x0A}) + login, "0A8512****************"},
        {"padded frame keeps the padding", hidFrame, "0A8512****************0000000000"},
        {"short token", Bytes({0x85, 0x12, 0x11, 0x22}), "8512****"},
        {"login without token", Bytes({0x85, 0x12}), "8512"},
        {"other configuration command", Bytes({0x85, 0x45, 0x62, 0x00}), "85456200"},
        {"one-byte command", Bytes({0xC1}), "C1"},
        {"empty", "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string hex = CommandToHex(c.Cmd);
        EXPECT_EQ(hex, c.Hex);
        // 1122 is the start of the token in hex. This catches a leak even if an expected string in
        // the table were wrong.
        EXPECT_EQ(hex.find("1122"), std::string::npos);
    }
    // A refused login names the command without its token too.
    TOVN_CommandTarget serial;
    serial.DeviceType = OVN_Serial;
    serial.PeerType = ptColdfire;
    // The refusal path builds its message from the same command, so it has to go through the same
    // masking.
    const TOVN_CommandCheck r = CheckDeviceCommand(login, serial);
    EXPECT_EQ(r.Message, "Serial connection: Command not supported: 8512****************");
}

// One interpreter receives all commands in turn, so each step also shows that earlier settings do
// not get in the way. CheckCommand only records a request; the caller learns of it through the
// matching Take method.
TEST(TOVN_CommandInterpreter, ParsesCommandsIntoRequestedSettings)
{
    TOVN_CommandInterpreter ip(-1);

    // The low digit of 0x2D is the index 13, which stands for 20000 ms.
    ASSERT_TRUE(ip.CheckCommand(Bytes({0x2D})));
    EXPECT_TRUE(ip.TakeIntervalChanged());
    EXPECT_EQ(ip.IntervalIndex, 13);
    EXPECT_EQ(ip.IntervalMs, 20000);

    // 0x30 selects all 24 channels, while after 0x3F the second byte holds the count itself, here
    // 0x0C for 12.
    ASSERT_TRUE(ip.CheckCommand(Bytes({0x30})));
    EXPECT_TRUE(ip.TakeChannelsChanged());
    EXPECT_EQ(ip.ChannelCount, 24);
    ASSERT_TRUE(ip.CheckCommand(Bytes({0x3F, 0x0C})));
    EXPECT_TRUE(ip.TakeChannelsChanged());
    EXPECT_EQ(ip.ChannelCount, 12);

    // Bit 7 is reported separately and removed from the mode: 0xC1 gives 0x41, so mode 1 with
    // HighBitSeen set.
    ASSERT_TRUE(ip.CheckCommand(Bytes({0xC1})));
    EXPECT_TRUE(ip.TakeModeChanged());
    EXPECT_EQ(ip.Mode, 1);
    EXPECT_TRUE(ip.HighBitSeen);

    ASSERT_TRUE(ip.CheckCommand(Bytes({0x03, 0x04})));
    EXPECT_TRUE(ip.TakeReadFlashBlock());
    EXPECT_EQ(ip.FlashBlock, 4);

    ASSERT_TRUE(ip.CheckCommand(Bytes({0x5E})));
    EXPECT_TRUE(ip.TakeScramblerChanged());
    EXPECT_EQ(ip.Scrambler, 1);

    // The three bytes arrive highest first: 0x12, 0x34, 0x56 give 0x123456.
    ASSERT_TRUE(ip.CheckCommand(Bytes({0x10, 0x12, 0x34, 0x56})));
    EXPECT_TRUE(ip.Value24Set);
    EXPECT_EQ(ip.Value24, 0x123456);

    // The address 0x0007E200 is stored as an offset from 0x0007E000, hence 0x200. With 128 data
    // bytes the command is 134 bytes long, a length CheckDeviceCommand would refuse for 0x23; the
    // two sides have separate length rules.
    std::string write = Bytes({0x85, 0x23, 0x00, 0x07, 0xE2, 0x00});
    // The values 0 to 127 include a zero byte first, so data cut at a terminator or shifted by one
    // would not compare equal.
    std::string data;
    for (int i = 0; i < 128; ++i)
        data.push_back(static_cast<char>(i));
    ASSERT_TRUE(ip.CheckCommand(write + data));
    EXPECT_TRUE(ip.TakeWriteFlash());
    EXPECT_EQ(ip.FlashWriteOffset, 0x200);
    EXPECT_EQ(ip.GetFlashWriteData(), data);

    // Pairs a command with the Take method that must report it, so four requests share one check.
    const std::vector<std::pair<std::string, bool (TOVN_CommandInterpreter::*)()>> actions = {
        {Bytes({0x01}), &TOVN_CommandInterpreter::TakeVersionRequest},
        {Bytes({0x02}), &TOVN_CommandInterpreter::TakeReadFlash},
        {Bytes({0x0A}), &TOVN_CommandInterpreter::TakePhaseReset},
        {Bytes({0x0F}), &TOVN_CommandInterpreter::TakeReSyncRequest},
    };
    for (const auto& [cmd, take] : actions) {
        SCOPED_TRACE(CommandToHex(cmd));
        // The flag must be clear before the command, set by it, and cleared by the first Take;
        // otherwise one request would be carried out twice. The parentheses are needed because a
        // call binds tighter than the .* operator.
        EXPECT_FALSE((ip.*take)());
        ASSERT_TRUE(ip.CheckCommand(cmd));
        EXPECT_TRUE((ip.*take)());
        EXPECT_FALSE((ip.*take)());
    }
    // Accepted without effect.
    for (const std::string& cmd : {Bytes({0x00}), Bytes({0x05}), Bytes({0x13}), Bytes({0x55 + 0x10}), Bytes({0x7F})})
        EXPECT_TRUE(ip.CheckCommand(cmd)) << CommandToHex(cmd);
}

// The interpreter has its own texts, without the colon that CheckDeviceCommand puts before the
// hex. The code is OVN_CmdIgnored in each row, so only the text tells the reasons apart.
TEST(TOVN_CommandInterpreter, RefusesWithItsErrorTexts)
{
    // One byte short of the 134 that a write with 128 data bytes takes; the length alone makes it
    // fail, as the address is the one accepted above.
    std::string write133 = Bytes({0x85, 0x23, 0x00, 0x07, 0xE2, 0x00});
    write133.resize(133, '\0');
    // Has the full length but an address one higher than the accepted 0x0007E200, so here the
    // address is the cause.
    std::string writeOutside = Bytes({0x85, 0x23, 0x00, 0x07, 0xE2, 0x01});
    writeOutside.resize(134, '\0');
    struct TCase {
        std::string Cmd;
        std::string Text;
    };
    // The texts quote the command as received: 0xD5 is judged as scrambler command 0x55 but
    // printed as D5. "Unsupported" marks codes that are recognised but not carried out, such as 85
    // 40, and the login token stays masked here too.
    const std::vector<TCase> cases = {
        {"", "command missing"},
        {Bytes({0x2E}), "Unknown command 2E"},
        {Bytes({0x2F}), "Unknown command 2F"},
        {Bytes({0x3C}), "Unknown command 3C"},
        {Bytes({0x47}), "Unknown command 47"},
        {Bytes({0x3F, 0x18}), "Unknown command 3F18"},
        {Bytes({0x03, 0x05}), "Unknown command 0305"},
        {Bytes({0x10, 0x00}), "Unknown command 1000"},
        {Bytes({0x01, 0x00}), "Unknown command 0100"},
        {Bytes({0x85}), "Unknown command 85"},
        {Bytes({0x06}), "Unknown command 06"},
        {Bytes({0x55}), "Unsupported scrambler command 55"},
        {Bytes({0xD5}), "Unsupported scrambler command D5"},
        {Bytes({0x85, 0x40}), "Unsupported command 8540"},
        {Bytes({0x85, 0x12, 1, 2, 3, 4, 5, 6, 7, 8}), "Unsupported command 8512****************"},
        {write133, "Unknown command " + CommandToHex(write133)},
        {writeOutside, "Unknown command " + CommandToHex(writeOutside)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(CommandToHex(c.Cmd));
        // A new interpreter for each row, so an error text left by the row before cannot satisfy
        // the comparison.
        TOVN_CommandInterpreter ip(-1);
        EXPECT_FALSE(ip.CheckCommand(c.Cmd));
        EXPECT_EQ(ip.ErrorCode, OVN_CmdIgnored);
        EXPECT_EQ(ip.ErrorText, c.Text);
    }
}

// A refused command must change nothing but the error: a mode requested earlier is still waiting,
// and bit 7 of a refused byte is not recorded.
TEST(TOVN_CommandInterpreter, RefusalLeavesEarlierRequestsAndFlags)
{
    TOVN_CommandInterpreter ip(-1);
    ASSERT_TRUE(ip.CheckCommand(Bytes({0x42})));
    ASSERT_TRUE(ip.CheckCommand(Bytes({0x43})));  // a second request overwrites, the flag stays set once
    EXPECT_FALSE(ip.CheckCommand(Bytes({0xC7})));  // unknown mode 7, with the restart bit
    // 0xAE is 0x2E with bit 7 set, an interval code that does not exist, so no interval change may
    // be pending afterwards.
    EXPECT_FALSE(ip.CheckCommand(Bytes({0xAE})));
    EXPECT_EQ(ip.Mode, 3);
    EXPECT_FALSE(ip.HighBitSeen);
    EXPECT_FALSE(ip.TakeIntervalChanged());
    // The two accepted mode commands left one flag and the later mode 3; the first Take clears it,
    // so the second finds nothing.
    EXPECT_TRUE(ip.TakeModeChanged());
    EXPECT_FALSE(ip.TakeModeChanged());
}
