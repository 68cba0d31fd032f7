/*
 * Drives a source from the bytes or lines its device supplies to the raw report, finished text or
 * phase record a caller gets back. A device rig feeds framed bytes or errors into a fake device,
 * and a file rig appends lines to a fake text file; both keep a plain pointer to a device that the
 * source owns. Counters, flags and kept texts stay in the source from one read to the next, so the
 * order of feeds and reads within a test is part of what it checks. The later tests count
 * measurements between time stamps and compare played-back text with the live records it was built
 * from.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>

#include "core/CircularBuffer.h"
#include "core/OVN_ReportStruct.h"
#include "fakes/ByteString.h"
#include "fakes/UsbFrameBuilder.h"
#include "data/PHM_DataManagement.h"
#include "sessions/OVN_Source.h"
#include "sessions/SourceRig.h"

namespace {

// A source on a fake device of the given kind, opened.
struct TDeviceRig {
    // Factory must stay above Source: members are initialised in declaration order, and Source
    // takes Factory.F in its constructor.
    TRecordingFactory Factory;
    TSourceItem Source{0, nullptr, false, Factory.F};
    TFakeDevice* Dev = nullptr;

    explicit TDeviceRig(TOVN_DeviceType type = OVN_HID, TOVN_PeerType peer = ptColdfire) {
        // The device is opened and its plain pointer saved before the move, because the unique_ptr
        // is empty afterwards. Dev is valid only while Source holds this device.
        auto d = std::make_unique<TFakeDevice>(type, peer, Source.FLogId);
        std::string error;
        d->OpenPort(error);
        Dev = d.get();
        Source.SetActualDevice(std::move(d), true);
    }

    // Drops the time in milliseconds, for tests that look only at the result and the text.
    OVN_Result Get(std::string& text) {
        std::int64_t ms = 0;
        return Source.GetReport(text, ms);
    }
};

// A source playing a text file through the fake playback device.
struct TFileRig {
    // Members are destroyed in reverse order, so with Folder first the source is gone before the
    // temporary folder is.
    TTempFolder Folder{"sourcefile"};
    TRecordingFactory Factory;
    TSourceItem Source{0, nullptr, false, Factory.F};
    TFakeTextFile* File = nullptr;

    explicit TFileRig(const std::string& options = "") {
        // The file on disk stays empty. It gives the open a real name to find, while the lines to
        // play are pushed into the fake device's Lines.
        Folder.Write("rec_OVN_ReportData.txt", "");
        EXPECT_EQ(OpenString(Source, Folder.File("rec_OVN_ReportData.txt") + options), OVN_No_Err);
        // The cast is unchecked and relies on the factory having made a text file device for this
        // name. If the open picked another kind, File would point at the wrong type.
        File = static_cast<TFakeTextFile*>(Factory.Last().Device);
    }

    // Plays the lines and returns every non-empty text delivered meanwhile.
    std::vector<std::string> Play(const std::vector<std::string>& lines) {
        for (const std::string& l : lines)
            File->Lines.push_back(l);
        std::vector<std::string> out;
        // Two reads more than there are lines leave room for a message the source adds after a
        // line. For 99 measurements and a stamp that is 102 reads: 100 lines, one message and one
        // empty read, which is dropped. Reads past the last line must still return OVN_No_Err.
        for (std::size_t i = 0; i < lines.size() + 2; ++i) {
            std::string text;
            std::int64_t ms = 0;
            EXPECT_EQ(Source.GetReport(text, ms), OVN_No_Err);
            if (!text.empty()) out.push_back(text);
        }
        return out;
    }
};

std::vector<std::string> Repeat(const std::string& line, int n) {
    return std::vector<std::string>(n, line);
}

// The left side is taken by value, so the append changes a copy and the operands of a chained
// expression stay as they were.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(TSourceItemReport, ProcessStringDeliversKeptReportsBeforeTheDevice) {
    TDeviceRig rig;
    // The device's frame is fed first yet comes out last, so the order seen below is one of
    // priority and not of arrival: kept raw reports, then the kept text line, then the device. The
    // text line has its own result code, which tells the caller that it holds text and not report
    // bytes.
    rig.Dev->Feed(UsbFrame(Bytes({0x70, 0x15, 0, 0, 0, 9})));
    rig.Source.FProcessStringReceived.push_back(Bytes({0x70, 0x01}) + "PHM");
    rig.Source.FProcessStringReceived_ASCII = "7F22: Measurement missing: expected 10, found 9";
    std::string raw;
    EXPECT_EQ(rig.Source.ProcessString(raw), OVN_No_Err);
    EXPECT_EQ(raw, Bytes({0x70, 0x01}) + "PHM");
    EXPECT_EQ(rig.Source.ProcessString(raw), OVN_No_Err_ASCII);
    EXPECT_EQ(raw, "7F22: Measurement missing: expected 10, found 9");
    EXPECT_EQ(rig.Source.ProcessString(raw), OVN_No_Err);
    EXPECT_EQ(raw, Bytes({0x70, 0x15, 0, 0, 0, 9}));
}

TEST(TSourceItemReport, ClearedBufferGivesTheBareClearReportAndKeepsTheReportReadWithIt) {
    TDeviceRig rig;
    // Both counters start above zero so that the clear can be seen: the 5 must move to
    // DataCounterAtClear, and both must then read 0.
    rig.Source.FState.dataCounter = 5;
    rig.Source.FState.ignoreDataPerSecondCounter = 2;
    // These bytes are thrown away by the Clear, and the frame fed after it is intact. One read
    // meets both facts, so it returns the clear report and holds the frame back for the next call.
    // The third read is empty, which shows that the held frame is not delivered twice.
    rig.Dev->Feed("lost bytes");
    rig.Dev->ReceiveBuffer->Clear();
    rig.Dev->Feed(UsbFrame(Bytes({0x70, 0x15, 0, 0, 0, 9})));
    std::string raw;
    EXPECT_EQ(rig.Source.ProcessString(raw), OVN_Err_ReceiveBufferCleared);
    EXPECT_EQ(raw, Bytes({0x70, 0x22}));
    EXPECT_EQ(rig.Source.FState.DataCounterAtClear, 5);
    EXPECT_EQ(rig.Source.FState.dataCounter, 0);
    EXPECT_EQ(rig.Source.FState.ignoreDataPerSecondCounter, 0);
    EXPECT_EQ(rig.Source.ProcessString(raw), OVN_No_Err);
    EXPECT_EQ(raw, Bytes({0x70, 0x15, 0, 0, 0, 9}));
    EXPECT_EQ(rig.Source.ProcessString(raw), OVN_No_Err);
    EXPECT_EQ(raw, "");
}

TEST(TSourceItemReport, OverflowBecomesTheBareOverflowReportAndATextLine) {
    TDeviceRig rig;
    // ProcessString replaces the device's own text with the two report bytes and keeps the error
    // as its result.
    rig.Dev->SetError(OVN_Err_ReceiveBufferOverflow, "ring overflow");
    std::string raw;
    EXPECT_EQ(rig.Source.ProcessString(raw), OVN_Err_ReceiveBufferOverflow);
    EXPECT_EQ(raw, Bytes({0x7F, 0x23}));

    // Through GetReport the same condition is no longer an error for the caller: the result is
    // OVN_No_Err and the overflow appears as a line starting with its code.
    rig.Dev->SetError(OVN_Err_ReceiveBufferOverflow, "ring overflow again");
    std::string text;
    EXPECT_EQ(rig.Get(text), OVN_No_Err);
    EXPECT_EQ(text.rfind("7F23", 0), 0u) << text;
}

TEST(TSourceItemReport, RepeatedErrorTextIsDeliveredOnceUntilAReportArrives) {
    TDeviceRig rig;
    std::string raw;
    // The error is set three times before the first read and still comes out once. Setting it a
    // fourth time after that read gives OVN_No_Err and an empty text, since the same text was the
    // last one delivered.
    for (int i = 0; i < 2; ++i)
        rig.Dev->SetError(OVN_Err_ConnectFailed, "module silent");
    rig.Dev->SetError(OVN_Err_ConnectFailed, "module silent");
    EXPECT_EQ(rig.Source.ProcessString(raw), OVN_Err_ConnectFailed);
    EXPECT_EQ(raw, "module silent");
    rig.Dev->SetError(OVN_Err_ConnectFailed, "module silent");
    EXPECT_EQ(rig.Source.ProcessString(raw), OVN_No_Err);
    EXPECT_EQ(raw, "");
    // A report that gets through ends the suppression, so the same error text counts as new
    // afterwards and is delivered again.
    rig.Dev->Feed(UsbFrame(Bytes({0x70, 0x15, 0, 0, 0, 9})));
    EXPECT_EQ(rig.Source.ProcessString(raw), OVN_No_Err);
    rig.Dev->SetError(OVN_Err_ConnectFailed, "module silent");
    EXPECT_EQ(rig.Source.ProcessString(raw), OVN_Err_ConnectFailed);
    EXPECT_EQ(raw, "module silent");
}

TEST(TSourceItemReport, FatalTransportStatesCloseTheSourceWithTheirTexts) {
    const struct {
        OVN_Result Code;
        // The same code can end differently by device type: OVN_DeviceNotConnected closes a serial
        // source, but leaves the HID and CDC sources open to try again.
        TOVN_DeviceType Type;
        // The text the caller sees. Some codes put a fixed sentence in place of the device's text,
        // the hardware fault appends to it ("device text" becomes "device text Connection
        // closed"), and the reconnect and end-of-file cases pass it through.
        const char* Text;
        bool StaysOpen;
        // Follows the "ERROR: TSourceItem[0]" prefix in the log; nullptr means the log is not
        // checked for that case.
        const char* LogSuffix;
    } cases[] = {
        {OVN_Err_ServerDown, OVN_Serial, "No connection to server. Please check if server is running", false,
         ".GetReport: PortClosed because of ServerDownError"},
        {OVN_WriteError, OVN_HID, "No connection to device. Port closed", false,
         ".GetReport: Port closed because of WriteError"},
        {OVN_HardwareFault, OVN_CDC, "device text Connection closed", false,
         ".GetReport: Port closed because of HardwareFault"},
        {OVN_DeviceNotConnected, OVN_Serial, "No connection to device. Port closed", false,
         ".GetReport: Port closed because of DeviceNotConnectedError"},
        {OVN_DeviceNotConnected, OVN_HID, "No connection to USB device. Please check connector", true,
         ".GetReport: USB DeviceNotConnectedError -> try again"},
        {OVN_DeviceNotConnected, OVN_CDC, "No connection to USB device. Please check connector", true,
         ".GetReport: USB DeviceNotConnectedError -> try again"},
        {OVN_Err_Disconnected, OVN_Remote, "No connection to device. Port closed", false,
         ".GetReport: Port closed because of DisconnectedError"},
        {OVN_Err_Reconnected, OVN_Remote, "device text", true,
         ".GetReport: Reconnected -> clear IVCData received, reset data/timestamp checks"},
        {OVN_Err_EndOfFile, OVN_TxtFile, "device text", true, nullptr},
        {OVN_Err_ServerDown, OVN_TCP_Device, "No connection to server. Please check if server is running",
         false, ".GetReport: PortClosed because of ServerDownError"},
    };
    for (const auto& c : cases) {
        TDeviceRig rig(c.Type);
        TSourceLog log(rig.Source);
        // These three values are the opposite of what a reset leaves, so the reconnect case can
        // show that all three were changed.
        rig.Source.FIVCDataReceived = true;
        rig.Source.FFirstCheckFlag = false;
        rig.Source.FState.FirstTimestampReceived = true;
        rig.Dev->SetError(c.Code, "device text");
        std::string text;
        EXPECT_EQ(rig.Get(text), c.Code) << int(c.Code);
        EXPECT_EQ(text, c.Text) << int(c.Code);
        EXPECT_EQ(rig.Source.IsOpen(), c.StaysOpen) << int(c.Code);
        if (c.LogSuffix != nullptr) {
            EXPECT_TRUE(log.Has("ERROR: TSourceItem[0]" + std::string(c.LogSuffix)))
                << int(c.Code) << log.Text();
        }
        // After a reconnect the data starts anew, so the checks must too. With FFirstCheckFlag set
        // again, the first interval after the break, which may be incomplete, is not reported as a
        // gap.
        if (c.Code == OVN_Err_Reconnected) {
            EXPECT_FALSE(rig.Source.FIVCDataReceived);
            EXPECT_TRUE(rig.Source.FFirstCheckFlag);
            EXPECT_FALSE(rig.Source.FState.FirstTimestampReceived);
        }
    }
}

// A report order takes the phases of its line only when the line is a packed
// phase line the source made from the device's bytes; whatever else is
// delivered (time stamps, other values, kept text lines, nothing, lines of a
// text source) leaves the order's phases dropped, however they stood before.
TEST(TSourceItemReport, ReportOrdersHandPhasesOnlyBesideTheLineMadeWithThem) {
    // One device report that converts to three phases, used twice below: first on a new source and
    // again after other kinds of delivery.
    const std::string phases =
        UsbFrame(Bytes({0x09, 0x00, 0x10, 0x00, 0x0D, 0,    0,    0, 0, 0x20, 0x00, 0xC8,
                        0,    0,    0,    0,    0x10, 0x0F, 0xA2, 0, 0, 0,    0}));
    struct TCase {
        const char* Name;
        std::string Frame;
        const char* Kept; // a text line the source delivers before the device's reports
        bool Usable;
    };
    const TCase cases[] = {
        {"packed phases", phases, nullptr, true},
        {"a kept text line after them", "", "7F22: Measurement missing: expected 10, found 9", false},
        {"time stamp", UsbFrame(Bytes({0x70, 0x15, 0, 0, 0, 9})), nullptr, false},
        {"packed phases again", phases, nullptr, true},
        {"packed frequencies", UsbFrame(Bytes({0x29, 0x00, 0x00, 0x04, 0xC4, 0xB4, 0, 0, 0})), nullptr,
         false},
        {"nothing", "", nullptr, false},
    };
    // One source serves all the cases in turn, so a record that must be unusable can follow one
    // that was usable. A fresh source per case would not show phases left over from the line
    // before.
    TDeviceRig rig;
    const auto order = [](TSourceItem& source, TLinePhases& record) {
        // The record starts as usable with an impossible count. An order that merely left it alone
        // would therefore fail the cases that expect it to be dropped.
        record.Usable = true;
        record.Count = 99;
        TGetReportItem item;
        item.Source = &source;
        item.Phases = &record;
        source.ExecuteReportOrder(item);
        return item.Text;
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (!c.Frame.empty()) rig.Dev->Feed(c.Frame);
        if (c.Kept != nullptr) rig.Source.FProcessStringReceived_ASCII = c.Kept;
        TLinePhases record;
        const std::string text = order(rig.Source, record);
        ASSERT_EQ(record.Usable, c.Usable) << text;
        // Only Usable is checked for a dropped record; its count and phases have no required value
        // then.
        if (!c.Usable) continue;
        ASSERT_EQ(record.Count, 3) << text;
        // Four header characters are followed by three fields of PhaseFieldLen each.
        ASSERT_EQ(text.size(), 4u + 3 * PhaseFieldLen);
        for (std::size_t i = 0; i < 3; ++i) {
            int decimals = 0;
            // Offset 5 skips the four header characters and the first separator, and each field
            // then gives 26 characters of number. Reading the phases back from the text and
            // comparing them exactly proves that record and line carry the same digits, with no
            // separate rounding.
            const TOVN_PhaseValue read =
                StrToPhase(std::string_view(text).substr(5 + i * PhaseFieldLen, 26), decimals);
            EXPECT_EQ(record.Phases[i].Periods, read.Periods) << i;
            EXPECT_EQ(record.Phases[i].Fraction, read.Fraction) << i;
            EXPECT_EQ(record.Decimals[i], decimals) << i;
        }
    }

    TFileRig file;
    // This is a well-formed phase line: 13 blanks and the 13 characters of 3.25000000000 fill a
    // field of 26. The record must still be dropped, because the text was played and not converted
    // from device bytes.
    file.File->Lines.push_back("0900;" + std::string(13, ' ') + "3.25000000000");
    TLinePhases record;
    std::string text;
    for (int i = 0; i < 3 && text.empty(); ++i)
        text = order(file.Source, record);
    EXPECT_EQ(text.rfind("0900;", 0), 0u) << text;
    EXPECT_FALSE(record.Usable);
}

TEST(TSourceItemReport, ClosedSourceDeliversNothing) {
    TRecordingFactory factory;
    TSourceItem source(0, nullptr, false, factory.F);
    // Both outputs start with other values, so the test sees the source overwrite them: the text
    // is emptied and the time set to -1, although no error is returned.
    std::string text = "x";
    std::int64_t ms = 5;
    EXPECT_EQ(source.GetReport(text, ms), OVN_No_Err);
    EXPECT_EQ(text, "");
    EXPECT_EQ(ms, -1);
    TGetReportItem order;
    order.Source = &source;
    source.ExecuteReportOrder(order);
    EXPECT_EQ(order.State, 2);
    EXPECT_EQ(order.Result, OVN_No_Err);
}

TEST(TSourceItemReport, VersionLineBecomesTheFirstHeaderLineOnce) {
    TFileRig rig;
    const std::string version = "7001PHM 1234 User1 V 45";
    EXPECT_EQ(rig.Play({version}), std::vector<std::string>{version});
    EXPECT_EQ(GetLogHeader(rig.Source.FLogId)->at(0), version);
    EXPECT_EQ(GetLogHeader(rig.Source.FStreamLogId)->at(0), version);
    EXPECT_EQ(rig.Source.FVersionText, version);
    // The same version again leaves the headers alone.
    GetLogHeader(rig.Source.FLogId)->at(0) = "changed";
    rig.Play({version});
    EXPECT_EQ(GetLogHeader(rig.Source.FLogId)->at(0), "changed");
}

TEST(TSourceItemReport, TextFilePacesUntilATimeStampHasPlayed) {
    TFileRig rig;
    rig.Play({"0320; 1.5", "0320; 1.6"});
    // Two lines give two waits of 200, although Play makes four reads: the reads that find no line
    // add none. After the 7015 line the list stays at two entries, so neither the stamp nor the
    // measurement behind it was delayed.
    EXPECT_EQ(rig.Factory.Waits, (std::vector<std::uint32_t>{200, 200}));
    rig.Play({"7015; 1", "0320; 1.7"});
    EXPECT_EQ(rig.Factory.Waits, (std::vector<std::uint32_t>{200, 200}));
}

TEST(TSourceItemReport, WaitIntervalPacesMeasurementsByTheirInterval) {
    // The option is appended straight to the file name, so its leading blank is needed to keep the
    // two apart.
    TFileRig rig(" WAIT_INTERVAL");
    rig.Play({"0620; 1.5", "7015; 1", "0E20; 1.6", "0320; 1.7"});
    // Four lines give three waits. 0620 waits 100, the 7015 stamp adds no entry, 0E20 has no fixed
    // interval and is entered as 0, and 0320 waits 10. Unlike in the default pacing, the stamp
    // does not end the waiting.
    EXPECT_EQ(rig.Factory.Waits, (std::vector<std::uint32_t>{100, 0, 10}));
}

TEST(TSourceItemReport, SmallOperations) {
    TRecordingFactory factory;
    TSourceItem source(0, nullptr, false, factory.F);
    const char start = source.GetDecimalSeparator();
    // The semicolon divides the values of a line, and as a decimal separator it is refused without
    // an error: the old setting simply stays.
    source.SetDecimalSeparator(';');
    EXPECT_EQ(source.GetDecimalSeparator(), start);
    source.SetDecimalSeparator(',');
    EXPECT_EQ(source.FFormatSettings.DecimalSeparator, ',');
    // The thousand separator moves away from the comma, so the two never coincide here. The
    // setting also has to reach the copy in FState below.
    EXPECT_EQ(source.FFormatSettings.ThousandSeparator, '.');
    EXPECT_EQ(source.FState.FormatSettings.DecimalSeparator, ',');

    const struct {
        std::int32_t Header;
        // The second hex digit of the header selects the interval: 0 gives 1 ms, 6 gives 100 ms
        // and D gives 20000 ms. E and F give 0, as does 0x10000, the value DataHeader holds after
        // an open, before a report has set it.
        std::int32_t Ms;
    } intervals[] = {{0x0020, 1}, {0x0620, 100}, {0x0D20, 20000}, {0x0E20, 0}, {0x0F20, 0}, {0x10000, 0}};
    for (const auto& i : intervals) {
        source.FState.DataHeader = i.Header;
        EXPECT_EQ(source.GetDataIntervalMs(), i.Ms) << i.Header;
    }
}

TEST(TSourceItemReport, PhaseDecimalsByFrequency) {
    // The sign is ignored and each bound belongs to the finer side: 32768000 still has 8 decimals,
    // one more has 7. Going down, the bounds 4096000, 512000 and 32000 each add a decimal, up to
    // 11. NaN ends with 11 like a small value, and infinity with 7 like a large one.
    const struct {
        double F;
        int Decimals;
    } cases[] = {{-40e6, 7},
                 {32768000.0, 8},
                 {32768001.0, 7},
                 {4096000.0, 9},
                 {4096001.0, 8},
                 {512000.0, 10},
                 {512001.0, 9},
                 {32000.0, 11},
                 {32001.0, 10},
                 {0.0, 11},
                 {std::numeric_limits<double>::quiet_NaN(), 11},
                 {-std::numeric_limits<double>::infinity(), 7}};
    for (const auto& c : cases)
        EXPECT_EQ(PhaseDecimals(c.F), c.Decimals) << c.F;
}

TEST(TSourceItemReport, ResultToApiCodeCoversEveryResult) {
    const std::map<int, int> named = {{0, 1},   {2, 14},  {7, 8},  {10, 11}, {11, 3},  {12, 7}, {15, 9},
                                      {16, 15}, {17, 10}, {20, 7}, {25, 4},  {42, 13}, {43, 7}};
    // The loop runs over the whole byte range, so a code missing from the map must give 0 rather
    // than a neighbour's value. Several results may share an API code: 12, 20 and 43 all give 7.
    for (int code = 0; code <= 255; ++code) {
        const auto it = named.find(code);
        EXPECT_EQ(ResultToApiCode(static_cast<OVN_Result>(code)), it == named.end() ? 0 : it->second) << code;
    }
}

TEST(TSourceItemReport, SecondsStampsReportTheMissingMeasurementOrStampAsTheNextLine) {
    TFileRig rig;
    // First second: the first check after the open never reports.
    rig.Play(std::vector<std::string>{"7015; 1"} + Repeat("0320; 1.5", 90) +
             std::vector<std::string>{"7015; 2"});
    // 99 lines and the stamp make 100 texts, and the message is the 101st. It follows the stamp
    // because the count can be judged only once the stamp closes the interval.
    auto out = rig.Play(Repeat("0320; 1.5", 99) + std::vector<std::string>{"7015; 3"});
    ASSERT_EQ(out.size(), 101u);
    EXPECT_EQ(out[99], "7015; 3");
    EXPECT_EQ(out[100], "7F22: Measurement missing: expected 100, found 99");

    out = rig.Play(Repeat("0320; 1.5", 100) + std::vector<std::string>{"7015; 4"});
    EXPECT_EQ(out.size(), 101u);

    // One measurement too many is read as a lost stamp, not as an extra value. 101 lines, the
    // stamp and the message make 103 texts.
    out = rig.Play(Repeat("0320; 1.5", 101) + std::vector<std::string>{"7015; 5"});
    ASSERT_EQ(out.size(), 103u);
    EXPECT_EQ(out[102], "7F22: Timestamp missing: expected 100, found 101");
}

TEST(TSourceItemReport, LoopingFileNeverLeavesTheFirstCheck) {
    TFileRig rig(" LOOP_FOR_EVER");
    rig.Play(std::vector<std::string>{"7015; 1"} + Repeat("0320; 1.5", 90) +
             std::vector<std::string>{"7015; 2"});
    // Half of the expected 100 measurements arrive and still only the 50 lines and the stamp come
    // out. FFirstCheckFlag stays set with this option, so the jump from the file's end back to its
    // start cannot be taken for a gap.
    const auto out = rig.Play(Repeat("0320; 1.5", 50) + std::vector<std::string>{"7015; 3"});
    EXPECT_EQ(out.size(), 51u);
    EXPECT_TRUE(rig.Source.FFirstCheckFlag);
}

namespace {

// The state the conversions leave at a time stamp: data flows, n measurements
// in the last interval, t stamps since the last accounted measurement.
std::string Check(TSourceItem& source, std::int32_t code, std::int32_t header, std::int32_t n,
                  std::int32_t t) {
    // This refers to the source's live state. The values set here are replaced at each call, while
    // LastDataCode and FFirstCheckFlag carry over to the next Check on the same source.
    TReportConversionState& s = source.FState;
    s.FirstDataReceived = true;
    s.FirstTimestampReceived = true;
    s.ReportCode = code;
    s.DataHeader = header;
    s.DataInLastSecond = n;
    s.timestampCounter = t;
    std::string message;
    source.CheckDataPerSecondCounter(message, false);
    return message;
}

} // namespace

TEST(TSourceItemReport, ContinuityChecksByIntervalAndStampKind) {
    // A 7015 stamp closes one second and a 7016 stamp a tenth of one, so at 10 ms (0320) they
    // expect 100 and 10 measurements. For slower data the stamps are counted: 0820 is due after
    // five 7016 stamps, so three without a value are fine and five are reported. 0A20 is due after
    // 2 s, so a value after fifteen tenths came too early and means lost stamps.
    const struct {
        std::int32_t Code;
        std::int32_t Header;
        std::int32_t N;
        std::int32_t T;
        const char* Message;
    } cases[] = {
        {0x7015, 0x0320, 100, 1, ""},
        {0x7015, 0x0320, 99, 1, "Measurement missing: expected 100, found 99"},
        {0x7016, 0x0320, 11, 1, "Timestamp missing: expected 10, found 11"},
        {0x7016, 0x0820, 0, 3, ""},
        {0x7016, 0x0820, 0, 5, "Measurement missing: expected 1, found 0 after 500ms"},
        {0x7016, 0x0820, 1, 5, ""},
        {0x7016, 0x0920, 0, 10, "Measurement missing: expected 1, found 0 after 1s"},
        {0x7016, 0x0A20, 0, 12, ""},
        {0x7016, 0x0A20, 1, 15, "Timestamp missing: 1 measurements, found after 1.5s"},
        {0x7015, 0x0A20, 1, 1, "Timestamp missing: 1 measurements found after 1s"},
        {0x7015, 0x0A20, 0, 2, "Measurement missing: expected 1, found 0 after 2s"},
        {0x7015, 0x10000, 0, 2, ""},
        {0x7020, 0x0320, 0, 2, ""},
    };
    for (const auto& c : cases) {
        TRecordingFactory factory;
        TSourceItem source(0, nullptr, false, factory.F);
        // Without this a new source would treat the call as its first check and report nothing,
        // whatever the counts.
        source.FFirstCheckFlag = false;
        source.FState.LastDataCode = 0x0320;
        EXPECT_EQ(Check(source, c.Code, c.Header, c.N, c.T), c.Message)
            << std::hex << c.Header << std::dec << " n=" << c.N << " t=" << c.T;
    }
}

TEST(TSourceItemReport, FirstCheckAfterAResetNeverReports) {
    TRecordingFactory factory;
    TSourceItem source(0, nullptr, false, factory.F);
    source.ResetPhaseData();
    source.FState.LastDataCode = 0x0320;
    EXPECT_EQ(Check(source, 0x7015, 0x0320, 3, 1), "");
    EXPECT_FALSE(source.FFirstCheckFlag);
    EXPECT_EQ(source.FState.LastDataCode, 0x7015);
    // The same shortage of 3 against 100 is reported now, because the silent check before it
    // cleared the flag.
    EXPECT_EQ(Check(source, 0x7015, 0x0320, 3, 1), "Measurement missing: expected 100, found 3");
    source.ResetDataChecks();
    EXPECT_TRUE(source.FFirstCheckFlag);
    std::string message;
    // After ResetDataChecks the same count of 3 passes without a message again.
    source.FState.DataInLastSecond = 3;
    source.CheckDataPerSecondCounter(message, true);
    EXPECT_EQ(message, "");
}

// A recording holds the text of every delivered report record: its values joined by "; ".
// Played back, each measurement must reach the data manager as it did live from the record.
TEST(TSourceItemReport, RecordedReportRecordsPlayBackWithTheMeasuredPhases) {
    struct TCase {
        const char* Name;
        std::uint16_t Header;
        std::uint8_t Decimals;
        std::vector<std::array<TOVN_PhaseValue, 2>> Channels; // phase at the first and second second
    };
    // Periods and fraction are kept apart because a double holds about 16 digits, while
    // 560000000.00351715088 has 20. The values above 1e8 would lose decimals if playback read them
    // as one number. In the last case the phase 0 with fraction -0.00000000001 has a sign that its
    // zero periods cannot carry, so it must survive in the fraction.
    const TCase cases[] = {
        {"small, 4 channels, 11 decimals", 0x1900, 11,
         {{{{1000, 0.25}, {10001000, 0.00473847985}}},
          {{{2000, 0.5}, {10002000, 0.99646495283}}},
          {{{3000, 0.75}, {10003000, 0.5}}},
          {{{4000, 0.0}, {10004000, 0.12345678901}}}}},
        {"above 1e8, 4 channels, 11 decimals", 0x1900, 11,
         {{{{99999999, 0.99646495283}, {110000000, 0.00473847985}}},
          {{{100000000, 0.00473847985}, {109999999, 0.99902805686}}},
          {{{109999999, 0.99890922010}, {119999999, 0.99601854384}}},
          {{{560000000, 0.00351715088}, {570000000, 0.00692272186}}}}},
        {"above 1e8, 1 channel, 11 decimals", 0x1900, 11,
         {{{{120000000, 0.00505760312}, {130000000, 0.00511103868}}}}},
        {"above 1e10, 1 channel, 7 decimals", 0x1900, 7,
         {{{{12345678901, 0.1234567}, {12355678901, 0.7654321}}}}},
        {"small, 1 channel, 7 decimals", 0x0900, 7, {{{{12, 0.5}, {10000012, 0.0000001}}}}},
        {"negative differences, 2 channels", 0x4900, 11,
         {{{{-12, -0.5}, {-13, -0.25}}}, {{{0, -0.00000000001}, {-1, -0.99999999999}}}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const int n = static_cast<int>(c.Channels.size());
        std::vector<std::string> errors;
        // One manager takes the record itself and the other the text built from that record, after
        // it has passed through a source. Whatever differs afterwards was lost in the text or in
        // its playback.
        TPHM_DataManagement live(0, 1, false);
        TPHM_DataManagement played(0, 1, false);
        played.FOnError = [&](int code, int, const std::string& text) {
            errors.push_back(std::to_string(code) + " " + text);
        };
        TFileRig rig;
        // Two seconds are run so that each channel shows a phase step as well as a phase; one
        // value alone gives nothing to form a frequency from.
        for (std::size_t second = 0; second < 2; ++second) {
            TReportPhases phases{};
            TReportDecimals decimals{};
            for (int k = 0; k < n; ++k) {
                phases[k] = c.Channels[k][second];
                decimals[k] = c.Decimals;
            }
            TOVN_ReportStruct record;
            record.SetPhases(c.Header, n, phases);
            record.SetDecimals(decimals);
            const std::string line = record.BuildReportText(DefaultFormatSettings());
            const std::int64_t ms = 1000 * static_cast<std::int64_t>(second + 1);
            record.SetMs(ms);
            ASSERT_TRUE(live.ExtractReport(record));
            const std::vector<std::string> texts = rig.Play({line});
            // One line in must give exactly one text out. There are no stamps among these lines,
            // so no continuity message can be mixed in.
            ASSERT_EQ(texts.size(), 1u) << line;
            EXPECT_TRUE(played.ExtractData(texts[0], ms)) << texts[0];
        }
        // The message is evaluated only when the expectation fails, so errors.front() is not
        // reached on an empty list.
        EXPECT_TRUE(errors.empty()) << errors.front();
        EXPECT_EQ(played.GetChannelCount(), n);
        // The comparison below asks for channels 1 to n, so it is skipped when the played manager
        // ended with another number of channels.
        if (played.GetChannelCount() != n) continue;
        for (int k = 1; k <= n; ++k) {
            const TPHMChannelValues want = live.GetChannelValues(k);
            const TPHMChannelValues got = played.GetChannelValues(k);
            EXPECT_EQ(got.Phase.Periods, want.Phase.Periods) << "channel " << k;
            // Periods are integers and must match exactly; the fraction and the frequency may
            // differ by the few last-place units that EXPECT_DOUBLE_EQ allows.
            EXPECT_DOUBLE_EQ(got.Phase.Fraction, want.Phase.Fraction) << "channel " << k;
            EXPECT_DOUBLE_EQ(got.Frequency, want.Frequency) << "channel " << k;
            EXPECT_EQ(got.Decimals, want.Decimals) << "channel " << k;
        }
    }
}

TEST(TSourceItemReport, FixedFieldLinesAndStatusLinesPlayAsTheyCame) {
    TFileRig rig;
    // Each field is padded to 26 characters: 10 blanks before the 16 of the first number and 5
    // before the 21 of the second. The comparison is by whole text, so a trimmed or reformatted
    // blank would fail it.
    const std::string fixed = "1900;" + std::string(10, ' ') + "1000.25000000000;" + std::string(5, ' ') +
                              "110000000.00473847985";
    const std::vector<std::string> lines = {fixed, "7015; 12", "7900;    3308119.99;    3294109.46",
                                            "7100; 204646464646464646"};
    EXPECT_EQ(rig.Play(lines), lines);
}
