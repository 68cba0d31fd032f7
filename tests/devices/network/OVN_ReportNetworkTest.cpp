/*
 * Checks how TOVN_ReportDevice turns the raw reports in a device's receive ring into headers with
 * data. The helpers build raw reports, a fake device holds the ring and a clock set by hand, and
 * NextToken reads through either GetReport or GetReportStruct and brings both to the same text, so
 * one expected list serves both forms. Measurements need an accepted version first, and its
 * firmware number decides how time stamps are made. Further tests cover time errors, the no-data
 * alarm, overflow counting, device errors and damaged file contents.
 */
#include "devices/OVN_Report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/CircularBuffer.h"
#include "core/OVN_TransferUtils.h"
#include "fakes/ByteString.h"
#include "fakes/FakeDevice.h"
#include "fakes/LogCapture.h"

namespace {

std::string LE(std::uint32_t v, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

std::string Tx(int type, int code, std::uint32_t counter = 0, const std::string& values = "")
{
    // The header takes 16 bytes: four of magic, the type, the number of values, two of code, four
    // of counter and four of zeros. The number is the size divided by eight, so values must come
    // in whole eights or the tail is not counted; a heartbeat's 24 bytes give 3.
    return std::string("PHM2") + static_cast<char>(type) + static_cast<char>(values.size() / 8) + LE(code, 2) +
           LE(counter, 4) + LE(0, 4) + values;
}

std::string DoubleValue(double d)
{
    std::string s(8, '\0');
    std::memcpy(s.data(), &d, 8);
    return s;
}

// A message report: length-prefixed text in whole values.
std::string TxMessage(int code, const std::string& text)
{
    std::string values = std::string(1, static_cast<char>(text.size())) + text;
    // Rounds up to a multiple of eight: "ok" with its length byte is 3 bytes, and (3 + 7) / 8 * 8
    // is 8.
    values.resize((values.size() + 7) / 8 * 8, '\0');
    return Tx(0x70, code, 0, values);
}

// A measurement of interval index 3 (10 ms) whose one value is its FPGA time.
std::string Measurement(int fpga, std::uint32_t counter = 0, int type = 0x03)
{
    return Tx(type, fpga, counter, DoubleValue(fpga));
}

std::string Heartbeat() { return Tx(0x7D, 0, 0, std::string(24, '\0')); }

const std::string CVersion110 = "H / 00A1B2C3 2 / FW: X-1.10 240826 / HW: F1 / IP: 0A01A8C0";

enum class TForm { Bytes, Record };

// One report as "code:detail", whichever form read it; empty when nothing came.
std::string ToToken(std::uint16_t header, const std::string& detail) { return IntToHexText(header, 4) + ":" + detail; }

// Returns an empty string when the call brought nothing, ERR with code and text for an error, and
// otherwise header and detail. The detail is cut down to what both forms can give, or the same
// report would compare differently.
std::string NextToken(TOVN_ReportDevice& rd, TForm form, OVN_Result* result = nullptr)
{
    if (form == TForm::Bytes) {
        std::string report;
        const OVN_Result r = rd.GetReport(report);
        if (result != nullptr)
            *result = r;
        if (r != OVN_No_Err)
            return "ERR" + std::to_string(r) + ":" + report;
        if (report.size() < 2)
            return "";
        const auto header = static_cast<std::uint16_t>((static_cast<std::uint8_t>(report[0]) << 8) |
                                                       static_cast<std::uint8_t>(report[1]));
        // Headers under 0x7000 are measurements: the first double stands right behind the two
        // header bytes and is cut to a whole number.
        if (header < 0x7000 && report.size() >= 10) {
            double d = 0;
            std::memcpy(&d, report.data() + 2, 8);
            return ToToken(header, std::to_string(static_cast<int>(d)));
        }
        if (header == 0x7016) {
            std::uint32_t v = 0;
            for (int i = 2; i < 6; ++i)
                v = (v << 8) | static_cast<std::uint8_t>(report[static_cast<std::size_t>(i)]);
            return ToToken(header, std::to_string(v));
        }
        // The record form gives no detail for 0x7EFF, so its bytes are left out here as well.
        return ToToken(header, header == 0x7EFF ? "" : report.substr(2));
    }
    TOVN_ReportStruct rec;
    rd.GetReportStruct(rec);
    if (result != nullptr)
        *result = rec.GetErrorCode();
    switch (rec.GetKind()) {
    case rkNone:
        return "";
    case rkError:
        return "ERR" + std::to_string(rec.GetErrorCode()) + ":" + rec.GetErrorText();
    case rkDouble: {
        TChannelValues v{};
        rec.GetDoubles(v);
        return ToToken(rec.GetHeader(), std::to_string(static_cast<int>(v[0])));
    }
    case rkInt32:
        return ToToken(rec.GetHeader(), "");
    default:
        if (rec.GetHeader() == 0x7016)
            return ToToken(0x7016, std::to_string(rec.GetTimestampValue()));
        return ToToken(rec.GetHeader(), rec.GetDataString());
    }
}

// Every report the stream holds, until a call brings nothing.
std::vector<std::string> Drain(TOVN_ReportDevice& rd, TForm form)
{
    std::vector<std::string> tokens;
    // The limit keeps a device that goes on reporting from hanging the test.
    for (int i = 0; i < 100; ++i) {
        const std::string t = NextToken(rd, form);
        if (t.empty())
            break;
        tokens.push_back(t);
    }
    return tokens;
}

// Logs and Now are declared before Dev, so the log exists when its Id is passed on and the clock
// callback has a live value to read. Tests move time by writing Now.
struct TRig {
    explicit TRig(TOVN_DeviceType type = OVN_CDC) : Dev(type, ptESP, Logs.Id())
    {
        Dev.SetTickSource([this] { return Now; });
    }
    // Accepts a module version text of the given firmware.
    void Version(TOVN_ReportDevice& rd, const std::string& fw)
    {
        // Swaps just the firmware number in the text. The report is read at once, which accepts
        // the version and takes the message out of the ring, so later drains start with the
        // reports under test.
        std::string text = CVersion110;
        text.replace(text.find("1.10"), 4, fw);
        Dev.Feed(TxMessage(0x7001, text));
        std::string report;
        rd.GetReport(report);
    }
    TLogCapture Logs{2};
    std::uint64_t Now = 1000;
    TFakeDevice Dev;
};

const TForm CForms[] = {TForm::Bytes, TForm::Record};

}  // namespace

TEST(OVN_ReportNetwork, TimestampsAreMadeForOlderFirmwareOnly)
{
    // The measurements of a case share one counter. For 1.10 it is 0 throughout, yet the stamp at
    // 100 is 1, so there the stamp does not come from the counter. For 1.14 nothing is added,
    // since stamps sent by the module are passed on instead.
    struct TCase {
        const char* Name;
        const char* Firmware;
        std::vector<int> Fpga;
        std::uint32_t Counter;
        std::vector<std::string> Expected;
    };
    const TCase cases[] = {
        // Interval start: the time stamp goes ahead of the measurement at each 100 ms.
        {"1.10",
         "1.10",
         {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110},
         0,
         {"7016:0", "0300:0", "0300:10", "0300:20", "0300:30", "0300:40", "0300:50", "0300:60", "0300:70",
          "0300:80", "0300:90", "7016:1", "0300:100", "0300:110"}},
        // Interval end: the counter of the report plus one follows the report at 99.
        {"1.12", "1.12", {79, 89, 99, 109}, 7, {"0300:79", "0300:89", "0300:99", "7016:8", "0300:109"}},
        {"1.14", "1.14", {89, 99, 109}, 0, {"0300:89", "0300:99", "0300:109"}},
    };
    for (const TCase& c : cases)
        for (const TForm form : CForms) {
            SCOPED_TRACE(std::string(c.Name) + (form == TForm::Bytes ? " bytes" : " record"));
            TRig rig;
            TOVN_ReportDevice rd(&rig.Dev);
            rig.Version(rd, c.Firmware);
            for (const int fpga : c.Fpga)
                rig.Dev.Feed(Measurement(fpga, c.Counter));
            EXPECT_EQ(Drain(rd, form), c.Expected);
        }
}

TEST(OVN_ReportNetwork, ModuleTimestampsPassForNewFirmwareAndSetDeviceTime)
{
    for (const TForm form : CForms) {
        TRig rig;
        TOVN_ReportDevice rd(&rig.Dev);
        rig.Version(rd, "1.14");
        rig.Dev.Feed(Tx(0x72, 200, 25));
        rig.Dev.Feed(Measurement(209));
        // Off a 100 ms boundary the module's time stamp is dropped.
        rig.Dev.Feed(Tx(0x72, 250, 25));
        EXPECT_EQ(Drain(rd, form), (std::vector<std::string>{"7016:25", "0300:209"}));
        // The second stamp is dropped as a report but still sets the time: 25 * 100 plus the 50 ms
        // that 250 lies past its boundary make 2550.
        EXPECT_EQ(rd.FDeviceMs, 2550);
    }
}

TEST(OVN_ReportNetwork, FpgaTimeErrorGoesAheadOfTheMeasurement)
{
    // The FPGA time starts over at 20000, so with one second intervals 19000 is followed by 0. A
    // first measurement is not checked for a gap, as the 10 in the fourth case shows, and the 7FF8
    // message makes the next one a first again; without it 20 would be expected and 40 reported.
    struct TCase {
        const char* Name;
        std::vector<std::string> Reports;
        std::vector<std::string> Expected;
    };
    const TCase cases[] = {
        // One second intervals: no time stamps are made.
        {"wrap at 20000", {Measurement(19000, 0, 0x09), Measurement(0, 0, 0x09)}, {"0900:19000", "0900:0"}},
        {"gap after wrap",
         {Measurement(19000, 0, 0x09), Measurement(20, 0, 0x09)},
         {"0900:19000", "7FF4:FPGA time Error, expected=0 found=20", "0900:20"}},
        {"start off the interval after a mode change",
         {Measurement(0), Measurement(15, 0, 0x13)},
         {"7016:0", "0300:0", "7FF4:FPGA time Error, expected=10 found=15", "1300:15"}},
        {"reference clock message restarts the check",
         {Measurement(10), TxMessage(0x7FF8, "ok"), Measurement(40)},
         {"0300:10", "7FF8:ok", "0300:40"}},
        // Interval index 14 has no length: nothing is checked, nothing divides by it.
        {"interval without length", {Measurement(3, 0, 0x0E), Measurement(7, 0, 0x0E)}, {"0E00:3", "0E00:7"}},
    };
    for (const TCase& c : cases)
        for (const TForm form : CForms) {
            SCOPED_TRACE(std::string(c.Name) + (form == TForm::Bytes ? " bytes" : " record"));
            TRig rig;
            TOVN_ReportDevice rd(&rig.Dev);
            rig.Version(rd, "1.10");
            for (const std::string& r : c.Reports)
                rig.Dev.Feed(r);
            EXPECT_EQ(Drain(rd, form), c.Expected);
        }
}

// One measurement yields three reports here, handed out over three calls. 50 plus the 10 ms
// interval makes 60 expected; the stamp for 100 comes after the error and directly ahead of its
// measurement.
TEST(OVN_ReportNetwork, TimeErrorAtAnIntervalStartKeepsTheTimestampBeforeItsMeasurement)
{
    for (const TForm form : CForms) {
        SCOPED_TRACE(form == TForm::Bytes ? "bytes" : "record");
        TRig rig;
        TOVN_ReportDevice rd(&rig.Dev);
        rig.Version(rd, "1.10");
        rig.Dev.Feed(Measurement(50));
        rig.Dev.Feed(Measurement(100));
        EXPECT_EQ(Drain(rd, form), (std::vector<std::string>{"0300:50", "7FF4:FPGA time Error, expected=60 found=100",
                                                              "7016:1", "0300:100"}));
    }
}

TEST(OVN_ReportNetwork, MeasurementsBeforeAnyVersionAreDropped)
{
    for (const TForm form : CForms) {
        TRig rig;
        TOVN_ReportDevice rd(&rig.Dev);
        rig.Dev.Feed(Measurement(0));
        EXPECT_EQ(NextToken(rd, form), "");
        // The measurement is taken out of the ring although nothing is returned, so it cannot
        // block what follows.
        EXPECT_EQ(rig.Dev.GetReceiveAmount(), 0u);
    }
}

TEST(OVN_ReportNetwork, NoDataAlarmOncePerOutage)
{
    for (const TForm form : CForms) {
        SCOPED_TRACE(form == TForm::Bytes ? "bytes" : "record");
        TRig rig;
        TOVN_ReportDevice rd(&rig.Dev);
        rig.Version(rd, "1.14");
        const std::string alarm = "7FF7:Device does not send measurement data: Please check reference!";
        // The silence is judged when a heartbeat is read, so each step sets the clock, feeds one
        // and drains. The alarm comes ahead of the heartbeat that raised it.
        const auto heartbeatAt = [&](std::uint64_t now) {
            rig.Now = now;
            rig.Dev.Feed(Heartbeat());
            return Drain(rd, form);
        };
        EXPECT_EQ(heartbeatAt(1000), std::vector<std::string>{"7EFF:"});
        // Time stamp 6 s ago, measurement 7 s ago.
        rig.Now = 2000;
        rig.Dev.Feed(Measurement(9));
        rig.Now = 3000;
        rig.Dev.Feed(Tx(0x72, 0, 30));
        EXPECT_EQ(Drain(rd, form).size(), 2u);
        // The stamp is 5000 ms old here, which is still accepted although the measurement is 6000
        // ms old. The step at 30000 shows that the alarm is not repeated during one outage.
        EXPECT_EQ(heartbeatAt(8000), std::vector<std::string>{"7EFF:"});
        EXPECT_EQ(heartbeatAt(9001), (std::vector<std::string>{alarm, "7EFF:"}));
        EXPECT_EQ(heartbeatAt(30000), std::vector<std::string>{"7EFF:"});
        // Data come back: the watch is armed again.
        rig.Now = 31000;
        rig.Dev.Feed(Measurement(19));
        Drain(rd, form);
        EXPECT_EQ(heartbeatAt(35000), std::vector<std::string>{"7EFF:"});
        EXPECT_EQ(heartbeatAt(36001), (std::vector<std::string>{alarm, "7EFF:"}));
    }
}

TEST(OVN_ReportNetwork, NoDataAlarmAsksForRepowerAfterZeroTimeAndSleepsOnReferenceError)
{
    TRig rig;
    TOVN_ReportDevice rd(&rig.Dev);
    rig.Version(rd, "1.14");
    // The last stamp seen has the time zero, which changes the alarm text to one that asks for a
    // re-power.
    rig.Dev.Feed(Tx(0x72, 0, 0));
    rig.Dev.Feed(Heartbeat());
    EXPECT_EQ(Drain(rd, TForm::Record), (std::vector<std::string>{"7016:0", "7EFF:"}));
    rig.Now = 7000;
    rig.Dev.Feed(Heartbeat());
    EXPECT_EQ(Drain(rd, TForm::Record),
              (std::vector<std::string>{"7FF7:Device does not send measurement data: Please check reference clock "
                                        "and re-power!",
                                        "7EFF:"}));

    TRig quiet;
    TOVN_ReportDevice rd2(&quiet.Dev);
    quiet.Version(rd2, "1.14");
    // After a 7FF9 message the alarm stays silent, although 8 s pass without data.
    quiet.Dev.Feed(TxMessage(0x7FF9, "ref"));
    quiet.Now = 9000;
    quiet.Dev.Feed(Heartbeat());
    EXPECT_EQ(Drain(rd2, TForm::Bytes), (std::vector<std::string>{"7FF9:ref", "7EFF:"}));
}

TEST(OVN_ReportNetwork, OverflowStatusAndItsMessageCountOnce)
{
    for (const TForm form : CForms) {
        SCOPED_TRACE(form == TForm::Bytes ? "bytes" : "record");
        TRig rig;
        TOVN_ReportDevice rd(&rig.Dev);
        // The status alone is already turned into the 7FF2 text and counted, so the module's
        // message right behind it is swallowed. Otherwise one overflow would count twice.
        rig.Dev.Feed(Tx(0x73, 0xFC));
        rig.Dev.Feed(TxMessage(0x7FF2, "Transmit Buffer Overflow"));
        EXPECT_EQ(Drain(rd, form), std::vector<std::string>{"7FF2:Transmit Buffer Overflow"});
        EXPECT_EQ(rig.Dev.GetStatistics().TransmitBuffer.Overflows, 1);
        // The module's message alone is counted and passed on.
        rig.Dev.Feed(TxMessage(0x7FF2, "Transmit Buffer Overflow"));
        EXPECT_EQ(Drain(rd, form), std::vector<std::string>{"7FF2:Transmit Buffer Overflow"});
        EXPECT_EQ(rig.Dev.GetStatistics().TransmitBuffer.Overflows, 2);
    }
}

TEST(OVN_ReportNetwork, VersionIsTakenOnceUntilTheNextVersionCommand)
{
    // The IP field is read from its last hex pair to its first: C0, A8, 01, 0A become 192, 168, 1,
    // 10.
    const std::string expected = "7001:VERSION H / # 00A1B2C3 User 2 / X-1.10 240826 / HW: F1 / IP: 192.168.1.10";
    for (const TForm form : CForms) {
        SCOPED_TRACE(form == TForm::Bytes ? "bytes" : "record");
        TRig rig;
        TOVN_ReportDevice rd(&rig.Dev);
        rig.Dev.SetUserID(3);
        rig.Dev.Feed(TxMessage(0x7001, CVersion110));
        rig.Dev.Feed(TxMessage(0x7001, CVersion110));
        EXPECT_EQ(NextToken(rd, form), expected);
        EXPECT_EQ(NextToken(rd, form), "");
        // The module gave slot 2; the slot asked for stays.
        EXPECT_EQ(rig.Dev.CFUserID, 2);
        EXPECT_EQ(rig.Dev.UserID, 3);
        EXPECT_EQ(rig.Dev.FirmwareVersion, 110);
        EXPECT_EQ(rig.Dev.SerialNumberValue, 0x00A1B2C3);
        EXPECT_FALSE(rd.FPHMMeasIntervalEnd);

        // Byte 0x01 is the version command; sending it makes the device accept a version once
        // more.
        std::string cmd = "\x01";
        rig.Dev.DirectWrite = true;
        ASSERT_EQ(rd.SendCommand(cmd), OVN_No_Err);
        rig.Dev.Feed(TxMessage(0x7001, CVersion110));
        EXPECT_EQ(NextToken(rd, form), expected);
    }
}

TEST(OVN_ReportNetwork, UnreadableVersionAsksAgain)
{
    TRig rig;
    TOVN_ReportDevice rd(&rig.Dev);
    // Blank text yields no version, so the command 0x01 goes out again and the version still
    // counts as not received.
    rig.Dev.Feed(TxMessage(0x7001, "   "));
    NextToken(rd, TForm::Record);
    EXPECT_EQ(rig.Dev.Written, std::vector<std::string>{std::string(1, '\x01')});
    EXPECT_FALSE(rd.FVersionReceived);
}

TEST(OVN_ReportNetwork, StatusAndOtherKindsBecomeTheirReports)
{
    struct TCase {
        // For 0x71 the first value byte is a length, so 4 passes four bytes on and drops the
        // padding. Type 0x7E comes out as 7F20 with the report in hex from its type byte on,
        // without the magic: type, count 01, ten zero bytes, then the value.
        std::string Report;
        std::string Token;
    };
    const TCase cases[] = {
        {Tx(0x73, 0xFE), "7FFA:Too many users"},
        {Tx(0x73, 0xFF), "7022:"},
        {Tx(0x73, 0xFD), "7EFE:"},
        {Tx(0x71, 0, 0, Bytes({4, 0x12, 0x34, 0x56, 0x78, 0, 0, 0})), "7019:" + Bytes({0x12, 0x34, 0x56, 0x78})},
        {Tx(0x7E, 0, 0, Bytes({1, 2, 3, 4, 5, 6, 7, 8})), "7F20:7E01000000000000000000000102030405060708"},
    };
    for (const TForm form : CForms)
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Token);
            TRig rig;
            TOVN_ReportDevice rd(&rig.Dev);
            rig.Dev.Feed(c.Report);
            EXPECT_EQ(NextToken(rd, form), c.Token);
        }
}

TEST(OVN_ReportNetwork, HeartbeatReportsTheModuleBufferFill)
{
    struct TCase {
        // Write and Read are word positions. The second case has wrapped: 0x10 + 131072 - 0x1FFF0
        // is 32 words or 128 bytes, while the plain difference would be negative.
        std::uint32_t Write, Read, Bytes;
    };
    // The module's ring holds 524288 bytes = 131072 words for this device type.
    const TCase cases[] = {{0x100, 0x40, 0xC0 * 4}, {0x10, 0x1FFF0, (0x10 + 131072 - 0x1FFF0) * 4}};
    for (const TCase& c : cases) {
        TRig rig(OVN_Remote);
        TOVN_ReportDevice rd(&rig.Dev);
        // The two positions share the third value, behind the 16 bytes of the first two.
        rig.Dev.Feed(Tx(0x7D, 0, 0, std::string(16, '\0') + LE(c.Write, 4) + LE(c.Read, 4)));
        NextToken(rd, TForm::Bytes);
        EXPECT_EQ(rig.Dev.GetTransmitBufferAmount(), c.Bytes);
    }
    // A heartbeat without a third value has no fill level to read.
    TRig rig;
    TOVN_ReportDevice rd(&rig.Dev);
    rig.Dev.Feed(Tx(0x7D, 0, 0, std::string(8, '\0')));
    EXPECT_EQ(NextToken(rd, TForm::Bytes), "7EFF:");
}

TEST(OVN_ReportNetwork, RecoveredDeviceErrorComesBeforeTheReports)
{
    for (const TForm form : CForms) {
        SCOPED_TRACE(form == TForm::Bytes ? "bytes" : "record");
        TRig rig;
        TOVN_ReportDevice rd(&rig.Dev);
        rig.Version(rd, "1.10");
        rig.Dev.Feed(Measurement(0));
        // The error is raised after the measurement was fed, yet it is read first and leaves the
        // ring as it was.
        rig.Dev.SetError(OVN_No_Err_Recovered, "recovered");
        EXPECT_EQ(Drain(rd, form), (std::vector<std::string>{"ERR2:recovered", "7016:0", "0300:0"}));
    }
}

TEST(OVN_ReportNetwork, DeviceErrorsOfAnEmptyRing)
{
    TRig rig;
    TOVN_ReportDevice rd(&rig.Dev);
    // A value other than -1 makes the reset visible: after a cleared buffer the next measurement
    // must not be checked against the old time.
    rd.FLastFPGA = 40;
    rig.Dev.SetError(OVN_Err_ReceiveBufferOverflow, "overflow");
    EXPECT_EQ(NextToken(rd, TForm::Record), "ERR7:Buffer cleared after buffer overflow");
    EXPECT_EQ(rd.FLastFPGA, -1);
    EXPECT_EQ(NextToken(rd, TForm::Bytes), "");
}

TEST(OVN_ReportNetwork, RingOfAFileIsCheckedAndResynchronisedOnTheNextMagic)
{
    for (const TForm form : CForms) {
        SCOPED_TRACE(form == TForm::Bytes ? "bytes" : "record");
        TRig rig(OVN_BinFile);
        TOVN_ReportDevice rd(&rig.Dev);
        std::string tooMany = Tx(0x73, 0xFF);
        // Byte 5 is the number of values; 30 is too many, so the header is rejected despite its
        // magic.
        tooMany[5] = 30;
        rig.Dev.Feed(std::string("garbage!") + Tx(0x73, 0xFE) + tooMany + std::string(200, 'x') + Tx(0x73, 0xFF));
        std::vector<std::string> tokens;
        for (int i = 0; i < 10 && rig.Dev.GetReceiveAmount() > 0; ++i)
            tokens.push_back(NextToken(rd, form));
        ASSERT_EQ(tokens.size(), 4u);
        // The rejected report and the 200 stray bytes behind it make a single error, hence four
        // tokens in all. Of an error only the code is compared.
        EXPECT_EQ(tokens[0].substr(0, 5), "ERR4:");
        EXPECT_EQ(tokens[1], "7FFA:Too many users");
        EXPECT_EQ(tokens[2].substr(0, 5), "ERR4:");
        EXPECT_EQ(tokens[3], "7022:");
    }
}

TEST(OVN_ReportNetwork, RandomBytesInAFileRingNeverReadPastTheRing)
{
    std::mt19937 gen(1234);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const TForm form : CForms)
        for (int round = 0; round < 20; ++round) {
            TRig rig(OVN_BinFile);
            TOVN_ReportDevice rd(&rig.Dev);
            rd.FVersionString = "x";
            std::string bytes;
            // With a chance of 8 in 256 after each byte, some 94 magics fall among the 3000 bytes.
            for (int i = 0; i < 3000; ++i) {
                bytes.push_back(static_cast<char>(byte(gen)));
                // Sprinkle magics so that headers with any type and count turn up.
                if (byte(gen) < 8)
                    bytes += "PHM2";
            }
            rig.Dev.Feed(bytes);
            std::uint32_t before = 0;
            // Counts calls in a row that took nothing from the ring. One such call need not be the
            // end, as a measurement can first bring a time error or a stamp, so the loop gives up
            // only after 50, or after 5000 calls in all.
            int still = 0;
            for (int i = 0; i < 5000 && still < 50; ++i) {
                before = rig.Dev.GetReceiveAmount();
                NextToken(rd, form);
                still = rig.Dev.GetReceiveAmount() == before ? still + 1 : 0;
            }
            // What stays is at most one report's worth waiting for its missing bytes.
            EXPECT_LT(rig.Dev.GetReceiveAmount(), static_cast<std::uint32_t>(TransmitReportMaxSize));
        }
}
