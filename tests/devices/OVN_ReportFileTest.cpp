/*
 * Tests how TOVN_ReportDevice reads from recorded binary and text files, from another instance
 * over TCP or from its archive, from the simulator and from network counters. Each test puts
 * bytes, lines or values into a fake device, builds a report device on it and calls GetReport or
 * GetReportStruct. It then checks the report, the error, the device time or the bytes left unread.
 * The two calls go through slots that a handler may replace while it runs, so one test also
 * compares the slot after the read. The fake has to outlive the report device that points to it.
 */
#include "devices/OVN_Report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "core/CircularBuffer.h"
#include "fakes/ByteString.h"
#include "fakes/FakeDevice.h"
#include "fakes/LogCapture.h"

namespace {

using RD = TOVN_ReportDevice;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A recorded file: its bytes go into the ring again whenever playback restarts.
class TFileFake : public TFakeDevice {
public:
    // The peer starts as unknown, so the reader has to find out from the content what was
    // recorded.
    TFileFake(TOVN_DeviceType type, std::int32_t logId) : TFakeDevice(type, ptUnknown, logId) {}
    // The ring is emptied before the content is fed again. Otherwise a new pass would begin with
    // the unread rest of the last one.
    void ResetDevice() override
    {
        ++Resets;
        ReceiveBuffer->Clear();
        TakeBufferCleared();
        Feed(Content);
    }
    // A text file hands out one line per read, whatever the length.
    void DeviceRead(std::string& data, std::uint8_t length) override
    {
        // Other types use the byte ring of the base class; Lines plays no part for them.
        if (DeviceType != OVN_TxtFile) {
            TFakeDevice::DeviceRead(data, length);
            return;
        }
        data.clear();
        // Running out of lines leaves data empty and sets an error on the device. The reader picks
        // it up there and returns it as its own result.
        if (Lines.empty()) {
            SetError(OVN_Err_EndOfFile, "end of file");
            return;
        }
        data = Lines.front();
        Lines.pop_front();
    }
    OVN_Result GetData(double& value) override
    {
        // NaN together with OVN_No_Err means that there is no new value, which is also the answer
        // once Values is empty.
        value = std::nan("");
        if (Values.empty())
            return OVN_No_Err;
        const auto [code, v] = Values.front();
        Values.pop_front();
        value = v;
        // A failure is reported twice, as the returned code and as an error with text on the
        // device, so that the reader can pass on the text too.
        if (code != OVN_No_Err)
            SetError(code, "library says " + std::to_string(code));
        return code;
    }

    std::string Content;
    int Resets = 0;
    // Not refilled by ResetDevice; a test has to set the lines itself.
    std::deque<std::string> Lines;
    // Answers for GetData, used up from the front: first the code, then the value.
    std::deque<std::pair<OVN_Result, double>> Values;
};

// Builds one frame: 0x01, the length in decimal digits, 0x02, then the line. "abcd" becomes 0x01
// '4' 0x02 abcd, which is 7 bytes.
std::string TcpFrame(const std::string& line) { return "\x01" + std::to_string(line.size()) + "\x02" + line; }

// Gives the 8 bytes of the double as this machine stores them, with no change of byte order.
std::string Double8(double d)
{
    std::string s(8, '\0');
    std::memcpy(s.data(), &d, 8);
    return s;
}

}  // namespace

// ---- Recorded binary files ----

TEST(OVN_ReportFile, BinaryFileKindIsFoundInTheOrderEspUsbSerial)
{
    using TGet = OVN_Result (RD::*)(std::string&);
    struct TCase {
        const char* Name;
        std::string Content;
        // The handler that must sit in the slot after the first read, and with it the kind of data
        // that was recognised.
        TGet Handler;
        TOVN_PeerType Peer;
        // One restart when transmit reports or USB frames are recognised, two when both attempts
        // failed and the serial reader takes over.
        int Resets;
    };
    const std::string espStatus = std::string("PHM2") + Bytes({0x73, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const TCase cases[] = {
        {"transmit reports", espStatus, &RD::ESPGetReport, ptESP, 1},
        {"USB frames", Bytes({0x00, 0x04, 0x79, 0x01, 0x82, 0xBF}), &RD::USBGetReport, ptColdfire, 1},
        // Two USB frames whose checksums fail.
        {"neither", Bytes({0x00, 0x04, 0x79, 0x01, 0x00, 0xBF, 0x00, 0x04, 0x79, 0x01, 0x00, 0xBF}),
         &RD::SerialGetReport, ptColdfire, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLogCapture log(2);
        TFileFake dev(OVN_BinFile, log.Id());
        dev.Content = c.Content;
        // The first pass is fed by hand; ResetDevice supplies the same bytes for the passes after
        // it.
        dev.Feed(c.Content);
        RD rd(&dev);
        std::string report;
        rd.GetReport(report);
        EXPECT_TRUE(rd.GetReport == c.Handler);
        // The serial fallback also ends with ptColdfire, so the peer alone does not tell it from
        // USB frames; the slot does.
        EXPECT_EQ(dev.PeerType, c.Peer);
        EXPECT_EQ(dev.Resets, c.Resets);
        const std::string text = log.Text();
        EXPECT_TRUE(Contains(text, ".FileGetBinReport: Bin\xC3\xA4rdaten von ESP, USB oder seriell?"));
        if (c.Handler == &RD::ESPGetReport) {
            // Read again from the start: the first report is the file's first.
            EXPECT_EQ(report, Bytes({0x70, 0x22}));
            EXPECT_TRUE(rd.GetReportStruct == &RD::ESPGetReportStruct);
        }
        if (c.Handler == &RD::USBGetReport) {
            EXPECT_EQ(report, Bytes({0x79, 0x01}));
        }
        if (c.Handler == &RD::SerialGetReport) {
            EXPECT_TRUE(Contains(text, ".FileGetBinReport - no CF-USB"));
        }
    }
}

TEST(OVN_ReportFile, CommandsForFilesAreDroppedInTheirTurn)
{
    TFileFake dev(OVN_BinFile, -1);
    // Without direct writing the command goes into the list, which is what the next check relies
    // on.
    dev.DirectWrite = false;
    RD rd(&dev);
    std::string cmd = "\x20";
    // SendCommand takes a string it may change, so the command has to be a variable and not a
    // literal.
    ASSERT_EQ(rd.SendCommand(cmd), OVN_No_Err);
    EXPECT_EQ(rd.GetPendingCommandCount(), 1);
    std::string report;
    rd.GetReport(report);  // a read: the ring is empty
    rd.GetReport(report);  // the command turn drops it
    EXPECT_EQ(rd.GetPendingCommandCount(), 0);
    EXPECT_TRUE(dev.Written.empty());
}

// ---- Text files ----

TEST(OVN_ReportFile, TextLinesTrackTheDeviceTime)
{
    struct TCase {
        const char* Name;
        std::vector<std::string> Lines;
        // The device time in ms after the last line; -1 means that none is known yet.
        std::int64_t DeviceMs;
    };
    // A 7016 stamp counts in 100 ms, so 25 gives 2500; a 7015 stamp counts in seconds. F016
    // without its top bit is 7016. The first measurement after a stamp adds nothing, so 3000
    // followed by three 3900 lines gives 3000, 4000, 5000. A 1900 line adds 1000 ms as well:
    // 612000 becomes 613000 with the second one.
    const TCase cases[] = {
        {"7016 in 100 ms", {"7016;25"}, 2500},
        {"7015 in seconds", {"7015;3"}, 3000},
        {"lost-data bit ignored", {"F016;25"}, 2500},
        {"first measurement belongs to the stamp", {"7016;25", "3900;1"}, 2500},
        {"each further adds its interval", {"7015;3", "3900;1", "3900;1", "3900;1"}, 5000},
        {"measurements before any stamp", {"3900;1", "3900;1"}, -1},
        {"stamp without a number", {"7016;x"}, -1},
        {"blank after the separator", {"7015; 612", "1900; 1", "1900; 1"}, 613000},
        {"too short to read", {"70", ";"}, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFileFake dev(OVN_TxtFile, -1);
        dev.Lines.assign(c.Lines.begin(), c.Lines.end());
        RD rd(&dev);
        for (const std::string& line : c.Lines) {
            std::string report;
            // Lines that cannot be read as a stamp or a measurement are still delivered unchanged
            // and without an error.
            EXPECT_EQ(rd.GetReport(report), OVN_No_Err);
            EXPECT_EQ(report, line);
        }
        EXPECT_EQ(rd.FDeviceMs, c.DeviceMs);
    }
    // The same lines from another instance over TCP: a receiver follows the
    // device time of the serving instance.
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string("TCP ") + c.Name);
        TFakeDevice dev(OVN_TCP_Device);
        std::string frames;
        for (const std::string& line : c.Lines)
            frames += TcpFrame(line);
        // A last frame long enough that every line before it is complete.
        dev.Feed(frames + TcpFrame("7000;end"));
        RD rd(&dev);
        // Takes one report for each line and leaves the closing frame in the ring. Without that
        // frame a short last line such as ";" would keep waiting for more bytes.
        for (const std::string& line : c.Lines) {
            std::string report;
            EXPECT_EQ(rd.GetReport(report), OVN_No_Err);
            EXPECT_EQ(report, line);
        }
        EXPECT_EQ(rd.FDeviceMs, c.DeviceMs);
    }
}

TEST(OVN_ReportFile, TextVersionLineReachesTheDeviceAndTheEndIsReported)
{
    TLogCapture log;
    TFileFake dev(OVN_TxtFile, log.Id());
    // The version number is read out of the text and stored on the device, although the line has
    // no separator.
    dev.Lines = {"7001VERSION PHM: 19 U CF 2014-03-12"};
    RD rd(&dev);
    std::string report;
    EXPECT_EQ(rd.GetReport(report), OVN_No_Err);
    EXPECT_EQ(dev.FirmwareVersion, 19);
    EXPECT_TRUE(Contains(log.Text(), ".FileGetTextReport FirmwareVersion=19, Feature=0003, Date=2014-03-12"));

    // No line is left, so the error of the fake becomes the result and its text becomes the
    // report.
    EXPECT_EQ(rd.GetReport(report), OVN_Err_EndOfFile);
    EXPECT_EQ(report, "end of file");
}

// ---- Another instance over TCP ----

TEST(OVN_ReportFile, TcpFramesGiveTheirLines)
{
    struct TCase {
        const char* Name;
        std::string Bytes;
        // Result and report expected from each call in turn.
        std::vector<std::pair<OVN_Result, std::string>> Calls;
        // Bytes that must still be in the ring after the last call.
        std::uint32_t Left;
    };
    const std::string twelve = "7016;0000123";
    // The reader wants 8 bytes before it looks at a frame. 0x01 '5' 0x02 ABCDE has exactly 8 and
    // is delivered, while the 7 bytes for "abcd" wait without an error. The refused cases show the
    // same 8 bytes in their error text. The literals are split because a hex escape would swallow
    // digits and the letters A to F that follow it.
    const TCase cases[] = {
        {"one digit", "\x01"
                      "5\x02"
                      "ABCDE",
         {{OVN_No_Err, "ABCDE"}},
         0},
        {"two digits", TcpFrame(twelve) + TcpFrame("x1234567"), {{OVN_No_Err, twelve}, {OVN_No_Err, "x1234567"}}, 0},
        {"frame shorter than the head waits", TcpFrame("abcd"), {{OVN_No_Err, ""}, {OVN_No_Err, ""}}, 7},
        {"incomplete frame waits", TcpFrame("0123456789AB").substr(0, 10), {{OVN_No_Err, ""}}, 10},
        {"noise before the frame",
         "XY" + TcpFrame("hello!!"),
         {{OVN_Err_BadFormat, "GetReport: Format error, no TCP string: XY\x01"
                              "7\x02"
                              "hel"},
          {OVN_No_Err, "hello!!"}},
         0},
        // The refused frame starts with $01: its start byte goes, so the next
        // frame is found instead of the same refusal forever.
        {"length is no number",
         "\x01"
         "AB\x02"
         "abcd" +
             TcpFrame("good one"),
         {{OVN_Err_BadFormat, "GetReport: Format error, no TCP string: \x01"
                              "AB\x02"
                              "abcd"},
          {OVN_No_Err, "good one"}},
         0},
        {"no separator",
         "\x01"
         "1234567890" +
             TcpFrame("next one"),
         {{OVN_Err_BadFormat, "GetReport: Format error, no TCP string: \x01"
                              "1234567"},
          {OVN_No_Err, "next one"}},
         0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeDevice dev(OVN_TCP_Device);
        dev.Feed(c.Bytes);
        RD rd(&dev);
        for (const auto& [result, line] : c.Calls) {
            std::string report;
            EXPECT_EQ(rd.GetReport(report), result);
            EXPECT_EQ(report, line);
        }
        EXPECT_EQ(dev.GetReceiveAmount(), c.Left);
    }
}

// A waiting frame must be neither lost nor refused, and it comes out as soon as enough bytes
// follow, whatever they belong to.
TEST(OVN_ReportFile, TcpFrameThatWaitedIsDeliveredWhenTheRestArrives)
{
    TFakeDevice dev(OVN_TCP_Device);
    RD rd(&dev);
    const std::string frame = TcpFrame("abcd");
    dev.Feed(frame);
    std::string report;
    EXPECT_EQ(rd.GetReport(report), OVN_No_Err);
    EXPECT_EQ(report, "");
    // 7 bytes were waiting and 6 of the next frame arrive, so 13 are there and "abcd" is
    // delivered. The 6 that remain are again too few and wait.
    dev.Feed(TcpFrame("0123456789AB").substr(0, 6));
    EXPECT_EQ(rd.GetReport(report), OVN_No_Err);
    EXPECT_EQ(report, "abcd");
    EXPECT_EQ(rd.GetReport(report), OVN_No_Err);
    EXPECT_EQ(report, "");
    dev.Feed(TcpFrame("0123456789AB").substr(6));
    EXPECT_EQ(rd.GetReport(report), OVN_No_Err);
    EXPECT_EQ(report, "0123456789AB");
}

TEST(OVN_ReportFile, TcpResyncLogsTheSkippedBytes)
{
    TLogCapture log;
    TFakeDevice dev(OVN_TCP_Device, ptUnknown, log.Id());
    // Four bytes of noise put the 0x01 at place 5 and the 0x02 at place 7, counted from one; these
    // are the numbers in the log line below.
    dev.Feed("junk" + TcpFrame("line one"));
    RD rd(&dev);
    std::string report;
    rd.GetReport(report);
    // The first call just refuses the front. Skipping the noise and delivering the line takes this
    // second one.
    rd.GetReport(report);
    EXPECT_EQ(report, "line one");
    const std::string text = log.Text();
    EXPECT_TRUE(Contains(text, ".TCPGetReport.FormatError i01=5, i02=7, s=junk\x01"));
    // The text is compared as UTF-8 bytes. The literal is split because the b that follows would
    // be read as part of the hex escape.
    EXPECT_TRUE(Contains(text, ".TCPGetReport.missingBF \xC3\xBC"
                               "berlesen (4): junk"));
}

TEST(OVN_ReportFile, RandomBytesInATcpRingNeverReadPastTheRing)
{
    // A fixed seed, so that a failing run can be repeated.
    std::mt19937 gen(99);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 30; ++round) {
        TFakeDevice dev(OVN_TCP_Device);
        RD rd(&dev);
        std::string bytes;
        for (int i = 0; i < 4000; ++i) {
            // Of the 256 values 20 become 0x01, 20 become 0x02 and 80 become a digit, for example
            // 47 becomes '7'. Values from 120 up stay as they are.
            const int b = byte(gen);
            // Markers and digits often enough to build plausible heads.
            bytes.push_back(static_cast<char>(b < 20 ? 1 : b < 40 ? 2 : b < 120 ? '0' + b % 10 : b));
        }
        dev.Feed(bytes + TcpFrame("tail"));
        std::string report;
        // Results are ignored, since errors are expected here. What counts is that the reads stay
        // inside the ring and that bytes are used up.
        for (int i = 0; i < 3000; ++i)
            rd.GetReport(report);
        // Whatever garbage was taken for a frame, the stream went on.
        EXPECT_LT(dev.GetReceiveAmount(), bytes.size());
    }
}

// ---- Archive of another instance ----

TEST(OVN_ReportFile, ArchiveRecordWaitsUntilComplete)
{
    TFakeDevice dev(OVN_TCP_Archive);
    RD rd(&dev);
    // The first byte is the length of the record. 5 are announced but just 3 have come.
    dev.Feed(Bytes({5, 0x39, 0x00, 0}));
    std::string report;
    // Asking twice shows that a refused record stays in the ring; with its length byte gone, the
    // second text would differ.
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(rd.GetReport(report), OVN_Err_BadFormat);
        EXPECT_EQ(report, "GetReport: Format error, not enough bytes. Expected: 5");
    }
    // The two zeros complete the first record. Then follow a record of 6 bytes, an empty one with
    // length 0, and a lone 0x39.
    dev.Feed(Bytes({0, 0, 6, 0x70, 0x16, 0, 0, 0, 10, 0, 0x39}));
    EXPECT_EQ(rd.GetReport(report), OVN_No_Err);
    EXPECT_EQ(report, Bytes({0x39, 0x00, 0, 0, 0}));
    EXPECT_EQ(rd.GetReport(report), OVN_No_Err);
    EXPECT_EQ(report, Bytes({0x70, 0x16, 0, 0, 0, 10}));
    // The stamp in the record counts in 100 ms: 10 gives 1000 ms.
    EXPECT_EQ(rd.FDeviceMs, 1000);
    // An empty record, then a length byte alone.
    EXPECT_EQ(rd.GetReport(report), OVN_No_Err);
    EXPECT_EQ(report, "");
    EXPECT_EQ(rd.GetReport(report), OVN_Err_BadFormat);
    // The lone byte 0x39 is taken as a length, which is 57, and stays in the ring until the record
    // is there.
    EXPECT_EQ(report, "GetReport: Format error, not enough bytes. Expected: 57");
    EXPECT_EQ(dev.GetReceiveAmount(), 1u);
}

// ---- Simulator ----

TEST(OVN_ReportFile, SimulatorResynchronisesAfterNoise)
{
    // Marker, header 70 22, length 2 and the two bytes. The report that comes out has the header
    // and the data, without marker and length.
    const std::string record = Bytes({0xFB, 0xFB, 0xFB, 0xFC, 0x70, 0x22, 2}) + "ok";
    struct TCase {
        const char* Name;
        std::string Noise;
        // How many calls must be refused before the record comes out.
        int BadCalls;
    };
    const TCase cases[] = {
        {"two bytes", Bytes({0x11, 0x22}), 1},
        // A marker byte in the noise is found first; the refused front is then
        // passed over instead of being found again and again.
        {"marker byte in the noise", Bytes({0x00, 0xFB, 0x12, 0xFB, 0xFB, 0x34}), 4},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLogCapture log;
        TFakeDevice dev(OVN_Simul, ptUnknown, log.Id());
        dev.DemoData = true;
        dev.Feed(c.Noise + record);
        RD rd(&dev);
        std::string report;
        int bad = 0;
        OVN_Result result = OVN_No_Err;
        // A refused call leaves report empty, so the loop ends at the first delivered record. The
        // limit of 20 keeps it from running on if none is found.
        for (int i = 0; i < 20 && report.empty(); ++i)
            if ((result = rd.GetReport(report)) == OVN_Err_BadFormat)
                ++bad;
        EXPECT_EQ(result, OVN_No_Err);
        EXPECT_EQ(report, Bytes({0x70, 0x22}) + "ok");
        EXPECT_EQ(bad, c.BadCalls);
        EXPECT_TRUE(Contains(log.Text(), ".DemoGetReport falsche Kennung: "));
    }

    // The same noise once more through the record handler, which puts the error into the record
    // instead of returning it.
    TLogCapture log;
    TFakeDevice dev(OVN_Simul, ptUnknown, log.Id());
    dev.DemoData = true;
    dev.Feed(Bytes({0x11, 0x22}) + record);
    RD rd(&dev);
    TOVN_ReportStruct rec;
    rd.GetReportStruct(rec);
    EXPECT_EQ(rec.GetErrorCode(), OVN_Err_BadFormat);
    EXPECT_EQ(rec.GetErrorText(), "missing demo ID");
    // This call passes over the two noise bytes, logs them in hex as 1122 and delivers the record.
    rd.GetReportStruct(rec);
    EXPECT_EQ(rec.GetHeader(), 0x7022);
    EXPECT_TRUE(Contains(log.Text(), ".DemoGetReportStruct missingKennung \xC3\xBC"
                                     "berlesen (2): 1122"));
}

TEST(OVN_ReportFile, SimulatorRecordsBecomeReports)
{
    TFakeDevice dev(OVN_Simul);
    dev.DemoData = true;
    // The factor by which integer values are divided: in the last record 0x07D0 is 2000 and
    // becomes 2.0, and 0xFFFFFC18 is -1000 and becomes -1.0.
    dev.CalibFactorFloatToInt = 1000;
    RD rd(&dev);
    dev.Feed(Bytes({0xFB, 0xFB, 0xFB, 0xFC, 0x70, 0x16, 4, 0, 0, 0, 20}));
    // With FB as the fourth marker byte the 2 counts doubles, so 16 bytes follow. With FC, as in
    // the other records, the length counts bytes.
    dev.Feed(Bytes({0xFB, 0xFB, 0xFB, 0xFB, 0x39, 0x00, 2}) + Double8(1.5) + Double8(-2.0));
    dev.Feed(Bytes({0xFB, 0xFB, 0xFB, 0xFC, 0x70, 0x01, 11}) + "SIM IVC 1.0");
    dev.Feed(Bytes({0xFB, 0xFB, 0xFB, 0xFC, 0x79, 0x01, 8, 0, 0, 0x07, 0xD0, 0xFF, 0xFF, 0xFC, 0x18}));

    TOVN_ReportStruct rec;
    rd.GetReportStruct(rec);
    EXPECT_EQ(rec.GetTimestampValue(), 20);
    // The stamp 20 counts in 100 ms. The measurement after it keeps 2000, as the first one after a
    // stamp adds no interval.
    EXPECT_EQ(rec.GetMs(), 2000);

    rd.GetReportStruct(rec);
    TChannelValues values{};
    rec.GetDoubles(values);
    EXPECT_EQ(rec.GetHeader(), 0x3900);
    EXPECT_EQ(rec.GetValueCount(), 2);
    EXPECT_EQ(values[0], 1.5);
    EXPECT_EQ(values[1], -2.0);
    EXPECT_EQ(rec.GetMs(), 2000);

    rd.GetReportStruct(rec);
    EXPECT_EQ(rec.GetHeader(), 0x7001);
    // Reading the version text also sets HardFeature on the device, not just the record.
    EXPECT_EQ(dev.HardFeature, 0x4003);

    rd.GetReportStruct(rec);
    rec.GetDoubles(values);
    EXPECT_EQ(rec.GetHeader(), 0x7901);
    EXPECT_EQ(values[0], 2.0);
    EXPECT_EQ(values[1], -1.0);
}

// ---- Network counters ----

TEST(OVN_ReportFile, NetworkCounterValuesAndErrors)
{
    TFileFake dev(OVN_NetworkCounter, -1);
    // Values from the library bring no header of their own; the delivered record gets this one.
    dev.PHMReportHeader = 0x3900;
    // One answer for each call below: an error, no new value, a value, and another error.
    dev.Values = {{static_cast<OVN_Result>(45), std::nan("")}, {OVN_No_Err, std::nan("")}, {OVN_No_Err, 12.25},
                  {OVN_Err_RequestTimeout, std::nan("")}};
    RD rd(&dev);
    TOVN_ReportStruct rec;
    rd.GetReportStruct(rec);
    EXPECT_EQ(rec.GetKind(), rkError);
    EXPECT_EQ(rec.GetErrorCode(), OVN_Err_ReceiveBufferOverflow);
    EXPECT_EQ(rec.GetErrorText(), "library says 45");

    // NaN without an error must give an empty record, not a measurement of NaN.
    rd.GetReportStruct(rec);
    EXPECT_EQ(rec.GetKind(), rkNone);

    rd.GetReportStruct(rec);
    TChannelValues values{};
    rec.GetDoubles(values);
    EXPECT_EQ(rec.GetHeader(), 0x3900);
    EXPECT_EQ(rec.GetValueCount(), 1);
    EXPECT_EQ(values[0], 12.25);

    rd.GetReportStruct(rec);
    EXPECT_EQ(rec.GetErrorCode(), OVN_Err_RequestTimeout);
}

TEST(OVN_ReportFile, NetworkCounterDeliversSavedReportsFirst)
{
    TFileFake dev(OVN_NetworkCounter, -1);
    dev.Values = {{OVN_No_Err, 1.0}};
    RD rd(&dev);
    TOVN_ReportStruct saved;
    saved.SetMessage(0x7FFA, "Too many users");
    rd.SaveReport(saved);
    TOVN_ReportStruct rec;
    rd.GetReportStruct(rec);
    EXPECT_EQ(rec.GetHeader(), 0x7FFA);
    // The value was not lost while the saved report went first; it comes with the next call.
    rd.GetReportStruct(rec);
    EXPECT_EQ(rec.GetKind(), rkDouble);
}
