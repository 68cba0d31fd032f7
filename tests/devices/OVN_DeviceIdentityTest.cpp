/*
 * Drives TOVN_BaseDevice through a fake device and compares three things with fixed expectations:
 * the fields it leaves behind, the exact command bytes collected in Written, and the log text. The
 * usual path is to preset fields, call a method, then feed answers back by hand through
 * ToolsBuffer or as a method argument. The flash and correction data reads are small state
 * machines, so their tests depend on the order of calls and on counters left by the call before.
 * Log lines are matched as substrings, which makes their wording part of what is tested.
 */
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "core/CircularBuffer.h"
#include "core/OVN_Utils.h"
#include "devices/OVN_BaseDevice.h"
#include "devices/OVN_Report.h"
#include "fakes/ByteString.h"
#include "fakes/FakeDevice.h"
#include "fakes/LogCapture.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The search resumes one character after the last hit, not after its end, so overlapping matches
// count: "aa" occurs twice in "aaa".
std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1))
        ++n;
    return n;
}

std::string Repeat(const std::string& piece, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

// Shifting the bit pattern puts the lowest byte first whatever the byte order of the host. 1.0 is
// 0x3FF0000000000000 and becomes 00 00 00 00 00 00 F0 3F. The string's own length ends the loop
// after eight bytes.
std::string LittleEndian(double v)
{
    std::string s;
    for (auto bits = std::bit_cast<std::uint64_t>(v); s.size() < 8; bits >>= 8)
        s.push_back(static_cast<char>(bits & 0xFF));
    return s;
}

// A slice holds six channels, so the filled indexes sit on slice edges: 0 and 5 open and close
// slice 1, 6 opens slice 2 and 23 closes slice 4. Slice 3 stays empty. Three of the four entries
// carry true, which is where the later ActiveCount of 3 comes from.
TRSXSettings SampleRSX(const TFormatSettings& format)
{
    TRSXSettings s;
    // Clear runs before the format and the channels are set, so the other twenty channels have a
    // known content that the slice tests can compare.
    s.Clear();
    s.FormatSettings = format;
    s.Channels[0] = {10000020.0, 10000000.0, 1.0L, true};
    s.Channels[5] = {5000000.5, 0.0, 1.0L, false};
    s.Channels[6] = {100000000.0, 99999000.0, 1.0L, true};
    s.Channels[23] = {1.25, 2.5, 1.0L, true};
    return s;
}

// A ColdFire counter on a network module whose flash block can be read.
struct TFlashRig {
    // Log must stay declared before Dev, because members are built in declaration order and Dev's
    // initializer already uses Log.Id().
    TLogCapture Log;
    TFakeDevice Dev{OVN_Remote, ptColdfire, Log.Id()};
    std::uint64_t Now = 1000;

    TFlashRig()
    {
        // 19 is the lowest firmware version for which ReadFlash runs; with 18 it refuses.
        Dev.FirmwareVersion = 19;
        // The lambda holds this, so a test moves time forward by changing Now, and a rig must not
        // be copied or moved while its device is in use.
        Dev.SetTickSource([this] { return Now; });
    }
    // A failed ASSERT_TRUE leaves only Answer, not the calling test, which goes on with the
    // failure recorded.
    void Answer(const std::string& bytes) { ASSERT_TRUE(Dev.ToolsBuffer->WriteString(bytes)); }
};

// The serial number sits big-endian at offset 48. Four bytes replace four, so the block keeps the
// 76 bytes that ReadFlash requests; the fill byte lets a test tell two blocks apart.
std::string FlashBlock(std::uint8_t fill, std::uint32_t serial)
{
    std::string block(76, static_cast<char>(fill));
    block.replace(48, 4, LongToBytesBE(serial));
    return block;
}

}  // namespace

// ---- Identity ----

TEST(TOVN_BaseDevice, FpgaVersionTextDecidesTheFpgaType)
{
    struct TCase {
        const char* Text;
        TOVN_PeerType Peer;
        std::int32_t Firmware;
        std::uint8_t Type;
        const char* LogPart;
    };
    // The text is two digits each for year, month and day, a dot and a two-digit hex code. With
    // the ColdFire peer at firmware 80, year 21 gives type 1 and year 22 gives type 2, but
    // firmware 72 turns year 22 back to type 1, and the ESP peer gives type 2 even for year 21.
    // Rejected texts give type 0. The year 99 log part stops after "20", so it matches a current
    // year from 2000 to 2099.
    const std::vector<TCase> cases = {
        {"210315.1A", ptColdfire, 80, 1, "FPGA type=Altera"},
        {"220315.1A", ptColdfire, 80, 2, "FPGA type=MicroSemi"},
        {"220315.1A", ptColdfire, 72, 1, "FPGA type=Altera"},
        {"210315.1A", ptESP, 10, 2, "FPGA type=MicroSemi"},
        {"210532.1A", ptColdfire, 80, 0, "SetFFPGAVersion: illegal FPGA day 210532.1A"},
        {"211315.1A", ptColdfire, 80, 0, "SetFFPGAVersion: illegal FPGA month 211315.1A"},
        {"210015.1A", ptColdfire, 80, 0, "SetFFPGAVersion: illegal FPGA month 210015.1A"},
        {"990315.1A", ptColdfire, 80, 0, "SetFFPGAVersion: illegal FPGA year 990315.1A, CurrentYear=20"},
        {"FFFFFF.FF", ptColdfire, 80, 0, "SetFFPGAVersion: empty FPGA"},
        {"21031X.1A", ptColdfire, 80, 0, "SetFFPGAVersion: illegal FPGA version 21031X.1A"},
        {"210315.G1", ptColdfire, 80, 0, "SetFFPGAVersion: illegal FPGA version 210315.G1"},
        {"2103", ptColdfire, 80, 0, "SetFFPGAVersion: illegal FPGA version 2103"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TLogCapture log;
        TFakeDevice dev(OVN_CDC, c.Peer, log.Id());
        dev.FirmwareVersion = c.Firmware;
        // 7 is not an expected result in the table, so a call that left the type untouched would
        // fail, also in the rows that expect 0.
        dev.FPGAType = 7;
        dev.SetFFPGAVersion(c.Text);
        // The text is stored as given even when it is rejected.
        EXPECT_EQ(dev.FPGAVersion, c.Text);
        EXPECT_EQ(dev.FPGAType, c.Type);
        EXPECT_TRUE(Contains(log.Text(), c.LogPart)) << log.Text();
    }
}

// The setter compares with the stored text first. A repeated text returns without decoding, which
// shows in two ways: the type changed by hand survives and the log does not grow.
TEST(TOVN_BaseDevice, FpgaVersionLogsItsPiecesAndActsOnlyOnAChange)
{
    TLogCapture log;
    TFakeDevice dev(OVN_CDC, ptColdfire, log.Id());
    dev.SetFFPGAVersion("210315.1A");
    const std::string first = log.Text();
    for (const char* part : {"SetFFPGAVersion: year=21 -> 21", "SetFFPGAVersion: month=03 -> 3",
                             "SetFFPGAVersion: day=15 -> 15", "SetFFPGAVersion: code=1A -> 0x1A"})
        EXPECT_TRUE(Contains(first, part)) << part;

    // 5 is a marker that decoding does not produce for this text; if the second call decoded
    // again, it would be overwritten.
    dev.FPGAType = 5;
    dev.SetFFPGAVersion("210315.1A");
    EXPECT_EQ(dev.FPGAType, 5);
    EXPECT_EQ(log.Text(), first);

    // An empty text is stored and reported but leaves the type alone.
    dev.SetFFPGAVersion("");
    EXPECT_EQ(dev.FPGAType, 5);
    EXPECT_TRUE(Contains(log.Text(), "SetFFPGAVersion: empty string"));
}

// The calls build on each other, because each log line names the value left by the call before.
// Reordering them changes the expected old values.
TEST(TOVN_BaseDevice, IdentitySettersStoreAndLogChanges)
{
    TLogCapture log;
    TFakeDevice dev(OVN_CDC, ptESP, log.Id());

    // The old value FFFFFFFF in the log is the -1 a new device starts with. Setting the number
    // also marks the flash data as valid.
    dev.SetSerialNumberValue(0x1ABCD);
    EXPECT_EQ(dev.SerialNumberValue, 0x1ABCD);
    EXPECT_TRUE(dev.FlashDataValid);
    EXPECT_TRUE(Contains(log.Text(), "TOVN_BaseDevice.SetSerialNumberValue old=FFFFFFFF, new=0001ABCD"));

    // FlagVersion follows the firmware number in both directions, and the step lies between 113
    // and 114.
    dev.SetFirmwareVersionNumber(114);
    EXPECT_EQ(dev.FlagVersion, 1);
    dev.SetFirmwareVersionNumber(113);
    EXPECT_EQ(dev.FlagVersion, 0);
    EXPECT_TRUE(Contains(log.Text(), "TOVN_BaseDevice.SetFirmwareVersionNumber old=114, new=113"));

    dev.SetESPFirmwareVersion(1, 9);
    dev.SetESPFirmwareVersion(1, 17);
    EXPECT_EQ(dev.ESPFirmwareMajor, 1);
    EXPECT_EQ(dev.ESPFirmwareMinor, 17);
    EXPECT_TRUE(Contains(log.Text(), "TOVN_BaseDevice.SetESPFirmwareVersion old=-1.-1 new=1.9"));
    EXPECT_TRUE(Contains(log.Text(), "TOVN_BaseDevice.SetESPFirmwareVersion old=1.9 new=1.17"));

    // HardFeature takes the low 16 bits of the 32-bit value: 0x00124001 gives 0x4001. Both changes
    // get their own log line.
    dev.SetHardFeature32(0x00124001);
    EXPECT_EQ(dev.HardFeature32, 0x00124001u);
    EXPECT_EQ(dev.HardFeature, 0x4001);
    EXPECT_TRUE(Contains(log.Text(), "TOVN_BaseDevice.SetHardFeature32 old=00000000, new=00124001"));
    EXPECT_TRUE(Contains(log.Text(), "TOVN_BaseDevice.SetHardFeature32 -> HardFeature old=0000, new=4001"));
    // This changes the 16-bit field only. HardFeature32 keeps 0x00124001, which is why setting
    // that same value again further down logs nothing.
    dev.SetHardFeature(0x0003);
    EXPECT_TRUE(Contains(log.Text(), "TOVN_BaseDevice.SetHardFeature old=4001, new=0003"));

    // Unlike the other setters, this one logs a call that changes nothing: the second call writes
    // "old=2, new=2" once. It is therefore left out of the unchanged-log check below.
    dev.SetCFUserID(2);
    dev.SetCFUserID(2);
    EXPECT_EQ(dev.GetCFUserID(), 2);
    EXPECT_EQ(Occurrences(log.Text(), "TOVN_BaseDevice.SetCFUserID old=2, new=2"), 1u);

    // Only changes are logged.
    const std::string before = log.Text();
    dev.SetSerialNumberValue(0x1ABCD);
    dev.SetFirmwareVersionNumber(113);
    dev.SetESPFirmwareVersion(1, 17);
    dev.SetHardFeature32(0x00124001);
    EXPECT_EQ(log.Text(), before);
}

// The fields are set directly instead of through the setters, so the result depends only on the
// serial number no longer being at its starting value. The info carries the 32-bit feature value,
// not the 16-bit one.
TEST(TOVN_BaseDevice, DeviceInfoOnlyOnceTheSerialNumberIsKnown)
{
    TFakeDevice dev(OVN_Remote, ptESP);
    EXPECT_EQ(dev.GetDeviceInfo(), nullptr);
    dev.SerialNumberValue = 0x00A1B2C3;
    dev.HardFeature32 = 0x00014001;
    const auto info = dev.GetDeviceInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->SerialNumber, 0x00A1B2C3);
    EXPECT_EQ(info->PeerType, ptESP);
    EXPECT_EQ(info->HardFeature, 0x00014001);
}

TEST(TOVN_BaseDevice, ConnectedUsersTextReadsKindCodesInThePeersByteOrder)
{
    struct TCase {
        const char* Name;
        TOVN_PeerType Peer;
        std::string Data;
        const char* Text;
    };
    const std::string address = Bytes({192, 168, 1, 10});
    // The 16 bytes are four slots of four. Code 0 shows as dashes, 2 as USB, 3 as CAN and 4 as
    // Serial; other content is printed as an address. ColdFire sends a code with its low byte last
    // and ESP with its low byte first, so 2 is 0 0 0 2 or 2 0 0 0, while address bytes keep their
    // order for both. The trailing spaces belong to the text.
    const std::vector<TCase> cases = {
        {"ColdFire", ptColdfire, Bytes({0, 0, 0, 2, 0, 0, 0, 0}) + address + Bytes({0, 0, 0, 4}),
         "Connected: USB     ---     192.168.1.10     Serial     "},
        {"ESP", ptESP, Bytes({2, 0, 0, 0, 3, 0, 0, 0}) + address + Bytes({0, 0, 0, 0}),
         "Connected: USB     CAN     192.168.1.10     ---     "},
        {"unknown peer as ColdFire", ptUnknown, Bytes({0, 0, 0, 3}) + address + Bytes({0, 0, 0, 0, 0, 0, 0, 0}),
         "Connected: CAN     192.168.1.10     ---     ---     "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLogCapture log;
        TFakeDevice dev(OVN_Remote, c.Peer, log.Id());
        dev.SetUserConnected(c.Data);
        EXPECT_EQ(dev.ConnectedText, c.Text);
        EXPECT_TRUE(Contains(log.Text(), std::string("TOVN_BaseDevice.SetUserConnected ") + c.Text));
    }
}

// One byte short of 16 is enough to refuse the data. The old text is cleared rather than kept, so
// no outdated users stay on display, and the log shows the bytes in hex.
TEST(TOVN_BaseDevice, ConnectedUsersOfWrongLengthEmptyTheText)
{
    TLogCapture log;
    TFakeDevice dev(OVN_CDC, ptColdfire, log.Id());
    dev.ConnectedText = "Connected: old";
    dev.SetUserConnected(std::string(15, '\x01'));
    EXPECT_EQ(dev.ConnectedText, "");
    EXPECT_TRUE(Contains(log.Text(), "TOVN_BaseDevice.SetUserConnected invalid string " + Repeat("01", 15)));
}

TEST(TOVN_BaseDevice, ConnectedUsersListMarksTheOwnSlot)
{
    struct TCase {
        const char* Name;
        TOVN_DeviceType Type;
        TOVN_PeerType Peer;
        std::string Data;
        const char* Own;
        const char* Text;
    };
    const std::string address = Bytes({192, 168, 1, 10});
    const std::vector<TCase> cases = {
        {"module with this program in slot 1", OVN_Remote, ptESP,
         address + Bytes({0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}), "192.168.1.10:5000",
         "  1: 192.168.1.10 (me)  2: ---  3: usb  4: ---"},
        {"USB user is this device", OVN_HID, ptColdfire, Bytes({0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4}) + address,
         "0.0.0.0", "  1: usb (me)  2: can  3: serial  4: 192.168.1.10"},
        {"serial and CAN devices", OVN_Serial, ptColdfire, Bytes({0, 0, 0, 4, 0, 0, 0, 0}) + address + address, "",
         "  1: serial (me)  2: ---  3: 192.168.1.10  4: 192.168.1.10"},
        {"unknown peer matches no code", OVN_CDC, ptUnknown, Bytes({0, 0, 0, 2}) + std::string(12, '\0'), "",
         "  1: 0.0.0.2  2: ---  3: ---  4: ---"},
        {"short payload gives the complete slots", OVN_CDC, ptColdfire, Bytes({0, 0, 0, 2, 0, 0, 0, 0, 9}), "",
         "  1: usb (me)  2: ---"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeDevice dev(c.Type, c.Peer);
        // The preset text shows that the result replaces what was there instead of being appended.
        std::string text = "stale";
        dev.GetConnectedUsersText(text, c.Data, c.Own);
        EXPECT_EQ(text, c.Text);
    }
}

TEST(TOVN_BaseDevice, FirstTimeStampTellsColdOrWarmStart)
{
    struct TCase {
        const char* Name;
        std::string Bytes;
        std::uint8_t Before;
        std::uint8_t After;
    };
    // A stamp is 08 70 16 followed by a four-byte value, and it may start anywhere in the data, as
    // the leading AA shows. The value 1 means a cold start; the later stamp 0x1234 means a warm
    // one. With only three value bytes nothing is decided. A known state is kept, so a value of 1
    // does not turn a warm start into a cold one.
    const std::vector<TCase> cases = {
        {"first stamp after power-up", Bytes({0xAA, 0x08, 0x70, 0x16, 0, 0, 0, 1, 0xBF}), dssUnknown, dssColdStart},
        {"later stamp", Bytes({0x08, 0x70, 0x16, 0, 0, 0x12, 0x34}), dssUnknown, dssWarmStart},
        {"state already known", Bytes({0x08, 0x70, 0x16, 0, 0, 0, 1}), dssWarmStart, dssWarmStart},
        {"stamp cut short", Bytes({0x00, 0x08, 0x70, 0x16, 0, 0, 0}), dssUnknown, dssUnknown},
        {"no stamp", Bytes({0x08, 0x70, 0x15, 0, 0, 0, 1}), dssUnknown, dssUnknown},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLogCapture log;
        TFakeDevice dev(OVN_CDC, ptColdfire, log.Id());
        dev.DeviceStartState = c.Before;
        dev.CheckTimeStampBytes(c.Bytes);
        EXPECT_EQ(dev.DeviceStartState, c.After);
        // The log line is expected exactly when the state changes, so the rows that keep their
        // state also check that nothing is reported.
        EXPECT_EQ(Contains(log.Text(), "TOVN_BaseDevice.CheckTimeStampBytes Timestamp found "),
                  c.After != c.Before);
    }
}

// ---- Flash block ----

TEST(TOVN_BaseDevice, ReadFlashRunsOnlyForColdFireOnCdcOrNetworkWithNewerFirmware)
{
    struct TCase {
        TOVN_DeviceType Type;
        TOVN_PeerType Peer;
        std::int32_t Firmware;
        const char* Refusal;
    };
    // A null Refusal marks the rows where the request goes out. Device type, peer type and
    // firmware must all fit, and each refused row breaks just one of them.
    const std::vector<TCase> cases = {
        {OVN_HID, ptColdfire, 19, "ReadFlash not supported for device type OVN_HID"},
        {OVN_Serial, ptColdfire, 19, "ReadFlash not supported for device type OVN_Serial"},
        {OVN_CDC, ptESP, 19, "ReadFlash not supported for peer type ESP"},
        {OVN_Remote, ptUnknown, 19, "ReadFlash not supported for peer type unknown"},
        {OVN_CDC, ptColdfire, 18, "ReadFlash not supported FirmwareVersion=18"},
        {OVN_CDC, ptColdfire, 19, nullptr},
        {OVN_Remote, ptColdfire, 40, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Refusal ? c.Refusal : "runs");
        TLogCapture log;
        TFakeDevice dev(c.Type, c.Peer, log.Id());
        dev.FirmwareVersion = c.Firmware;
        dev.ReadFlash();
        if (c.Refusal) {
            EXPECT_TRUE(Contains(log.Text(), c.Refusal)) << log.Text();
            EXPECT_TRUE(dev.Written.empty());
            // A refusal leaves the status at 0, so a later call can still start the read once the
            // conditions are met.
            EXPECT_EQ(dev.FlashReadStatus, 0);
        } else {
            ASSERT_EQ(dev.Written.size(), 1u);
            // The last byte, 0x4C, is 76, the same length that FlashReadLength remembers for
            // judging the answer.
            EXPECT_EQ(dev.Written[0], Bytes({0x85, 0x40, 0x00, 0x07, 0xF0, 0x00, 0x4C}));
            EXPECT_EQ(dev.FlashReadStatus, 1);
            EXPECT_EQ(dev.FlashReadLength, 76);
        }
    }
}

// ReadFlash never blocks; it is called repeatedly and moves FlashReadStatus one step at a time: 0
// idle, 1 requested, 2 waiting, 3 done.
TEST(TOVN_BaseDevice, ReadFlashWaitsForTheBlockAndTakesTheSerialNumber)
{
    TFlashRig rig;
    TFakeDevice& dev = rig.Dev;
    // Leftover bytes would count towards the 76 and shift the block, so sending the request has to
    // empty the buffer first.
    rig.Answer("stale");
    dev.ReadFlash();
    EXPECT_EQ(dev.ToolsBuffer->GetAmount(), 0u);
    EXPECT_TRUE(Contains(rig.Log.Text(), "{85400007F0004C}"));

    // Nothing has arrived, so this call only starts the wait and its clock.
    dev.ReadFlash();
    EXPECT_EQ(dev.FlashReadStatus, 2);
    EXPECT_TRUE(Contains(rig.Log.Text(), "ReadFlash start wait Amount=0"));

    // 500 ticks is half the allowed wait, so the incomplete block of 30 bytes is not given up yet.
    rig.Now += 500;
    const std::string first = FlashBlock(0x11, 0x01020304);
    const std::string last = FlashBlock(0x22, 0x0001ABCD);
    rig.Answer(first.substr(0, 30));
    dev.ReadFlash();
    EXPECT_EQ(dev.FlashReadStatus, 2);
    EXPECT_TRUE(Contains(rig.Log.Text(), "ReadFlash wait again, Amount=30"));

    // Two blocks arrived: the last one counts.
    rig.Answer(first.substr(30) + last);
    // The buffer now holds 30 + 46 + 76 = 152 bytes, and the final 76 are used. Taking the first
    // 76 would give serial number 01020304 instead.
    dev.ReadFlash();
    EXPECT_EQ(dev.FlashReadStatus, 3);
    EXPECT_EQ(dev.FlashData, last);
    EXPECT_EQ(dev.SerialNumberValue, 0x0001ABCD);
    EXPECT_TRUE(dev.FlashDataValid);
    EXPECT_TRUE(Contains(rig.Log.Text(), "ReadFlash SerialNumberValue=0001ABCD"));
    EXPECT_TRUE(Contains(rig.Log.Text(), "ReadFlash END status=3"));

    // Read once per device object.
    dev.ReadFlash();
    EXPECT_EQ(dev.Written.size(), 1u);
    EXPECT_EQ(dev.FlashReadStatus, 3);
}

TEST(TOVN_BaseDevice, ReadFlashAsksAgainAfterAShortAnswerATimeoutOrAFailedWrite)
{
    {
        TFlashRig rig;
        rig.Dev.ReadFlash();
        // The ten bytes are there on the first call after the request, when the status is still 1.
        // A partial answer then fails at once, whereas a partial answer seen during the wait in
        // status 2 is given more time.
        rig.Answer(std::string(10, 'x'));
        rig.Dev.ReadFlash();
        EXPECT_EQ(rig.Dev.FlashReadStatus, 0);
        EXPECT_TRUE(Contains(rig.Log.Text(), "ReadFlash failed Amount=10, requested=76"));
        // Back at status 0, the next call sends a second request and discards the ten bytes.
        rig.Dev.ReadFlash();
        EXPECT_EQ(rig.Dev.Written.size(), 2u);
        EXPECT_EQ(rig.Dev.ToolsBuffer->GetAmount(), 0u);
    }
    {
        TFlashRig rig;
        rig.Dev.ReadFlash();
        // The second call starts the wait at tick 1000. At 1999 it still waits; at 2000 the full
        // 1000 ticks have passed and the read falls back to status 0.
        rig.Dev.ReadFlash();
        rig.Now += 999;
        rig.Dev.ReadFlash();
        EXPECT_EQ(rig.Dev.FlashReadStatus, 2);
        rig.Now += 1;
        rig.Dev.ReadFlash();
        EXPECT_EQ(rig.Dev.FlashReadStatus, 0);
        EXPECT_TRUE(Contains(rig.Log.Text(), "ReadFlash wait Failed Amount=0, requested=76"));
    }
    {
        TFlashRig rig;
        // The status may only advance after a successful write; otherwise later calls would wait
        // for an answer that was never requested.
        rig.Dev.WriteSucceeds = false;
        rig.Dev.WriteErrorCode = OVN_WriteError;
        rig.Dev.ReadFlash();
        EXPECT_EQ(rig.Dev.FlashReadStatus, 0);
        EXPECT_TRUE(Contains(rig.Log.Text(), "ReadFlash Block1 failed: ErrorCode=OVN_WriteError"));
    }
}

// ---- Calibration values ----

TEST(TOVN_BaseDevice, CalibrationValuesRoundHalfToEvenAsBigEndianWords)
{
    struct TCase {
        TOVN_PeerType Peer;
        char Separator;
        std::string Prefix;
        std::size_t Padding;
    };
    // An unknown peer gets the ColdFire form. The values take 24 * 4 = 96 bytes, and only the ESP
    // command is filled up with 32 zeros to 128.
    const std::vector<TCase> cases = {
        {ptColdfire, '.', Bytes({0x85, 0x23, 0x00, 0x07, 0xE0, 0x00}), 0},
        {ptUnknown, ',', Bytes({0x85, 0x23, 0x00, 0x07, 0xE0, 0x00}), 0},
        {ptESP, '.', Bytes({0x85, 0x25, 0x62, 0x00}), 32},
    };
    // Factor 4 makes every value an exact half or whole number.
    const std::string values =
        Bytes({0, 0, 0, 0}) + Bytes({0, 0, 0, 2}) + Bytes({0, 0, 0, 2}) + Bytes({0xFF, 0xFF, 0xFF, 0xFE}) +
        Bytes({0, 0, 0, 5}) + Bytes({0xFF, 0xFF, 0xFF, 0xFC}) + std::string(72, '\0');
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Peer);
        TLogCapture log;
        TFakeDevice dev(OVN_CDC, c.Peer, log.Id());
        dev.FormatSettings.DecimalSeparator = c.Separator;
        dev.SetCalibFactorFloatToInt(4);
        // Times 4 the inputs are 0.5, 1.5, 2.5, -2.5, 5 and -4, which round to 0, 2, 2, -2, 5 and
        // -4; rounding halves away from zero would give 1, 2, 3 and -3 for the first four. Both
        // decimal signs are accepted whatever the format settings say, the final semicolon adds no
        // entry, and the 18 channels not named are sent as zero.
        EXPECT_TRUE(dev.SetCalibrationDataString("0.125;0,375;0.625;-0.625;1.25;-1;"));
        ASSERT_EQ(dev.Written.size(), 1u);
        EXPECT_EQ(dev.Written[0], c.Prefix + values + std::string(c.Padding, '\0'));
        EXPECT_TRUE(Contains(log.Text(), "TOVN_BaseDevice.SetCalibrationData"));
    }
}

TEST(TOVN_BaseDevice, BadCalibrationTextSendsNothing)
{
    struct TCase {
        std::string Text;
        const char* LogPart;
    };
    // There is room for 24 values, so the 25th is refused. An empty entry between semicolons is an
    // error, although a trailing semicolon is not. With factor 1000, 3000000 becomes 3000000000,
    // above the 32-bit maximum of 2147483647, and -2147484 becomes -2147484000, just below the
    // minimum of -2147483648.
    const std::vector<TCase> cases = {
        {Repeat("1;", 25), "SetCalibrationDataString invalid index: 25"},
        {"1;x;3", "SetCalibrationDataString not a float: x"},
        {"1;;3", "SetCalibrationDataString not a float: "},
        {"0;3000000", "SetCalibrationDataString out of range: 3000000"},
        {"-2147484", "SetCalibrationDataString out of range: -2147484"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TLogCapture log;
        TFakeDevice dev(OVN_CDC, ptColdfire, log.Id());
        dev.FormatSettings.DecimalSeparator = '.';
        dev.SetCalibFactorFloatToInt(1000);
        EXPECT_FALSE(dev.SetCalibrationDataString(c.Text));
        // Good values ahead of the bad one are not sent either; the whole text must be valid
        // before a command is written.
        EXPECT_TRUE(dev.Written.empty());
        EXPECT_TRUE(Contains(log.Text(), c.LogPart)) << log.Text();
    }
}

TEST(TOVN_BaseDevice, CalibrationFactorMustBePositiveAndFailedWriteIsLogged)
{
    TLogCapture log;
    TFakeDevice dev(OVN_CDC, ptColdfire, log.Id());
    dev.SetCalibFactorFloatToInt(1000);
    // Zero and negative factors are refused and the earlier 1000 stays in force.
    dev.SetCalibFactorFloatToInt(0);
    dev.SetCalibFactorFloatToInt(-5);
    EXPECT_EQ(dev.CalibFactorFloatToInt, 1000);
    EXPECT_TRUE(Contains(log.Text(), "TOVN_BaseDevice.SetCalibFactorFloatToInt old=0, new=1000"));
    EXPECT_TRUE(Contains(log.Text(), "TOVN_BaseDevice.SetCalibFactorFloatToInt invalid -5"));

    dev.WriteSucceeds = false;
    TChannelValues values{};
    values[0] = 1.0;
    dev.SetCalibrationData(values);
    // 1.0 times 1000 is 0x3E8, the first word after the command prefix. The log part stops there,
    // so the zero words that follow are not compared.
    EXPECT_TRUE(Contains(log.Text(), "TOVN_BaseDevice.SetCalibrationData failed cmd=85230007E000000003E8"));
}

// ---- Correction data ----

TEST(TOVN_BaseDevice, CorrectionDataSlicesAreWrittenToFlashOrStorage)
{
    struct TCase {
        TOVN_PeerType Peer;
        bool Flash;
    };
    // Here an unknown peer gets the ESP form, the opposite of SetCalibrationData, where it gets
    // the ColdFire form.
    for (const TCase& c : {TCase{ptColdfire, true}, TCase{ptESP, false}, TCase{ptUnknown, false}}) {
        SCOPED_TRACE(c.Peer);
        TFakeDevice dev(OVN_CDC, c.Peer);
        dev.SetRSXData(SampleRSX(dev.FormatSettings));
        ASSERT_EQ(dev.Written.size(), 4u);
        for (std::size_t n = 1; n <= 4; ++n) {
            const std::string& cmd = dev.Written[n - 1];
            // The flash address moves on by 128 per slice: 0x7E080, 0x7E100, 0x7E180, 0x7E200. The
            // other form carries the slice number instead.
            const std::string prefix = c.Flash ? Bytes({0x85, 0x23}) + LongToBytesBE(0x7E080 + 128 * (n - 1))
                                               : Bytes({0x85, 0x25, 0x62, static_cast<int>(n)});
            ASSERT_EQ(cmd.size(), prefix.size() + 128);
            EXPECT_EQ(cmd.substr(0, prefix.size()), prefix);
            const std::string slice = cmd.substr(prefix.size());
            // A slice starts with its number, counted from 1. Six entries of 17 bytes follow,
            // ending at 1 + 102 = 103, and 25 zeros fill it to 128.
            EXPECT_EQ(static_cast<std::uint8_t>(slice[0]), n);
            EXPECT_EQ(slice.substr(103), std::string(25, '\0'));
        }
        // Channel 1 leads slice 1, channel 7 leads slice 2, channel 24 ends slice 4.
        const auto entry = [&](std::size_t slice, std::size_t index) {
            const std::string& cmd = dev.Written[slice - 1];
            // Counting back 128 from the end skips the prefix, whose length differs by peer. An
            // entry is two doubles and a flag byte, 8 + 8 + 1 = 17, so index 5 starts at 1 + 85 =
            // 86.
            return cmd.substr(cmd.size() - 128 + 1 + 17 * index, 17);
        };
        EXPECT_EQ(entry(1, 0), LittleEndian(10000020.0) + LittleEndian(10000000.0) + '\x01');
        EXPECT_EQ(entry(1, 5), LittleEndian(5000000.5) + LittleEndian(0.0) + '\x00');
        EXPECT_EQ(entry(2, 0), LittleEndian(100000000.0) + LittleEndian(99999000.0) + '\x01');
        EXPECT_EQ(entry(4, 5), LittleEndian(1.25) + LittleEndian(2.5) + '\x01');
        // Index 2 of slice 3 is channel 15, which the sample leaves cleared.
        EXPECT_EQ(entry(3, 2), std::string(17, '\0'));
    }
}

TEST(TOVN_BaseDevice, CorrectionDataTextIsCheckedBeforeAnythingIsWritten)
{
    TLogCapture log;
    TFakeDevice dev(OVN_CDC, ptColdfire, log.Id());
    dev.FormatSettings.DecimalSeparator = '.';
    // Two numbers alone do not form the expected text, so it is refused before the first slice is
    // written.
    EXPECT_FALSE(dev.SetRSXDataString("10000020;10000000"));
    EXPECT_TRUE(dev.Written.empty());
    EXPECT_TRUE(Contains(log.Text(), "TOVN_BaseDevice.SetRSXDataString failed Format error"));

    EXPECT_TRUE(dev.SetRSXDataString(SampleRSX(dev.FormatSettings).ToText()));
    EXPECT_EQ(dev.Written.size(), 4u);

    // A slice that cannot be written stops the rest.
    TLogCapture failLog;
    TFakeDevice failing(OVN_CDC, ptColdfire, failLog.Id());
    failing.WriteSucceeds = false;
    failing.SetRSXData(SampleRSX(failing.FormatSettings));
    // The 01 after the address is the slice number. The first count ties the failure to slice 1;
    // the second, with the shorter pattern, shows that no further slice was tried.
    EXPECT_EQ(Occurrences(failLog.Text(), "TOVN_BaseDevice.SetRSXData failed cmd=85230007E08001"), 1u);
    EXPECT_EQ(Occurrences(failLog.Text(), "SetRSXData failed"), 1u);
}

// Bytes written by one device are fed to another as its answers, so writing and reading must agree
// on the layout. ReadRSXData asks for slice 1, and each accepted report triggers the request for
// the next until the fourth produces the text.
TEST(TOVN_BaseDevice, CorrectionDataIsReadSliceBySliceIntoOneText)
{
    struct TCase {
        TOVN_PeerType Peer;
        std::string ReadPrefix;
    };
    for (const TCase& c : {TCase{ptColdfire, Bytes({0x03})}, TCase{ptESP, Bytes({0x85, 0x45, 0x62})}}) {
        SCOPED_TRACE(c.Peer);
        // The slices as this program writes them.
        TFakeDevice writer(OVN_CDC, c.Peer);
        const TRSXSettings sample = SampleRSX(writer.FormatSettings);
        writer.SetRSXData(sample);

        TLogCapture log;
        TFakeDevice dev(OVN_CDC, c.Peer, log.Id());
        dev.DirectWrite = true;
        TOVN_ReportDevice rd(&dev);
        EXPECT_TRUE(dev.ReadRSXData(&rd));
        std::string result;
        for (std::size_t n = 1; n <= 4; ++n) {
            ASSERT_EQ(dev.Written.size(), n);
            EXPECT_EQ(dev.Written.back(), c.ReadPrefix + static_cast<char>(n));
            // Only the last 128 bytes are passed on, because a report holds the slice without the
            // write command's prefix.
            dev.Check7902Report(result, writer.Written[n - 1].substr(writer.Written[n - 1].size() - 128));
            if (n < 4) {
                EXPECT_EQ(result, "");
            }
        }
        EXPECT_EQ(dev.Written.size(), 4u);
        TRSXSettings expected = sample;
        // A slice does not carry the 1.0L of the sample entries, so the expected text is taken
        // after Calculate and not from the sample as it stands.
        expected.Calculate();
        EXPECT_EQ(result, "7902; " + expected.ToText());
        EXPECT_TRUE(dev.RSXSettings.IsEqual(sample));
        EXPECT_EQ(dev.RSXSettings.ActiveCount, 3);
        // The counters return to 0 and -1 and the report device is dropped, so the next read
        // starts at the first slice.
        EXPECT_EQ(dev.RSXReadCount, 0);
        EXPECT_EQ(dev.LastRSXReadCount, -1);
        EXPECT_EQ(dev.RSXReportDevice, nullptr);
        EXPECT_TRUE(Contains(log.Text(), "TOVN_BaseDevice.Check7902Report next read 3"));
        EXPECT_TRUE(Contains(log.Text(), "TOVN_BaseDevice.Check7902Report Result=7902; "));
    }
}

TEST(TOVN_BaseDevice, SliceNotStoredYetIsAskedForAgainAtMostThreeTimes)
{
    TLogCapture log;
    TFakeDevice dev(OVN_CDC, ptColdfire, log.Id());
    dev.DirectWrite = true;
    // The 0x4000 bit enables the repeats; without it an answer of all FF counts as empty at once.
    dev.HardFeature = 0x4001;
    TOVN_ReportDevice rd(&dev);
    dev.ReadRSXData(&rd);
    const std::string notStored = Bytes({0xFF}) + std::string(127, '\xFF');
    std::string result = "x";
    for (int i = 0; i < 3; ++i) {
        dev.Check7902Report(result, notStored);
        EXPECT_EQ(result, "");
    }
    // One request plus three repeats make four identical commands, all for slice 1; the log counts
    // slices from 0.
    EXPECT_EQ(dev.Written, std::vector<std::string>(4, Bytes({0x03, 0x01})));
    EXPECT_EQ(Occurrences(log.Text(), "TOVN_BaseDevice.Check7902Report repeat read 0"), 3u);
    EXPECT_TRUE(Contains(log.Text(), "TOVN_BaseDevice.ReadRSXData repeat RSXReadCount=0"));

    // The fourth such answer uses up the repeats: nothing more is written and the cleared settings
    // are returned as the result.
    dev.Check7902Report(result, notStored);
    EXPECT_EQ(dev.Written.size(), 4u);
    TRSXSettings cleared;
    cleared.Clear();
    cleared.FormatSettings = dev.FormatSettings;
    EXPECT_EQ(result, "7902; " + cleared.ToText());
    EXPECT_TRUE(Contains(log.Text(), "TOVN_BaseDevice.Check7902Report empty Flash Result=7902; 0;0;0/"));
    EXPECT_EQ(dev.RSXReportDevice, nullptr);

    // The next read starts afresh with its own repeats.
    dev.ReadRSXData(&rd);
    // The new read is the fifth command and its first repeat the sixth. If the repeat counter were
    // not reset, this answer would end the read at once.
    dev.Check7902Report(result, notStored);
    EXPECT_EQ(dev.Written.size(), 6u);
}

TEST(TOVN_BaseDevice, CorrectionDataAnswersWithoutSlices)
{
    struct TCase {
        const char* Name;
        std::uint16_t HardFeature;
        std::string Payload;
        std::string Result;
        const char* LogPart;
    };
    TRSXSettings cleared;
    cleared.Clear();
    cleared.FormatSettings = DefaultFormatSettings();
    const std::string empty = "7902; " + cleared.ToText();
    // All FF without the 0x4000 bit and all zeros with it both give the cleared settings with no
    // repeat. The ten bytes starting with 5 are shown as hex words of four bytes, and the last
    // two, CD and 09, do not fill a word and are left out.
    const std::vector<TCase> cases = {
        {"nothing stored, no option", 0x0001, std::string(128, '\xFF'), empty, "Check7902Report empty Flash Result="},
        {"all zeros", 0x4001, std::string(128, '\0'), empty, "Check7902Report empty FRAM Result="},
        {"other words", 0x0001, Bytes({5, 1, 2, 3, 4, 5, 6, 0xAB, 0xCD, 9}), "7902; 05010203 040506AB",
         "Check7902Report Result=7902; 05010203 040506AB"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLogCapture log;
        TFakeDevice dev(OVN_CDC, ptColdfire, log.Id());
        dev.FormatSettings = DefaultFormatSettings();
        dev.HardFeature = c.HardFeature;
        std::string result;
        dev.Check7902Report(result, c.Payload);
        EXPECT_EQ(result, c.Result);
        EXPECT_TRUE(Contains(log.Text(), c.LogPart)) << log.Text();
        EXPECT_TRUE(dev.Written.empty());
    }
}

TEST(TOVN_BaseDevice, ReadRSXDataRefusesACountOutsideTheSlices)
{
    TLogCapture log;
    TFakeDevice dev(OVN_CDC, ptColdfire, log.Id());
    dev.DirectWrite = true;
    TOVN_ReportDevice rd(&dev);
    // Valid counts run from 0 to 3, so 4 and -1 are the nearest values outside. The refusal also
    // resets both counters, which lets the next call work again; the preset 2 makes the reset to
    // -1 visible.
    for (std::int32_t count : {4, -1}) {
        dev.RSXReadCount = count;
        dev.LastRSXReadCount = 2;
        EXPECT_FALSE(dev.ReadRSXData(&rd));
        EXPECT_EQ(dev.RSXReadCount, 0);
        EXPECT_EQ(dev.LastRSXReadCount, -1);
        EXPECT_TRUE(Contains(log.Text(), "ReadRSXData failed: invalid RSXReadCount=" + std::to_string(count)));
    }
    EXPECT_TRUE(dev.Written.empty());
}
