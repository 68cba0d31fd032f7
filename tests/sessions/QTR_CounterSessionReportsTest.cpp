/*
 * Runs a session through scripted reads and checks how each outcome turns into messages, sampler
 * events, the connection state and the stale marking. A test queues entries in ReadScript,
 * RecordScript or OpenScript and then calls GetReport, which works through the next one. In text
 * form an entry holds a result code, a text and at times a device time; with ReportStruct set,
 * records carrying an error code take its place. GetReport answers true for failures as well and
 * false when a read brought nothing, so the tests look at messages and at Connected to tell
 * failures from data.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "sessions/QTR_CounterSessionTestRig.h"

namespace {

// Makes a record that carries nothing but an error, for the tests of the record form.
TOVN_ReportStruct ErrorRecord(OVN_Result code, const std::string& text) {
    TOVN_ReportStruct r;
    r.SetError(code, text);
    return r;
}

TEST_F(CounterSessionTest, EmptyReadIsNoReport) {
    TProbeSession& s = MakeOpen(ctSerial);
    // Result 1 is a successful read. With an empty text it brought nothing, so GetReport returns
    // false and stays silent.
    s.ReadScript.push_back({1, ""});
    EXPECT_FALSE(s.GetReport());
    EXPECT_TRUE(Messages.empty());
}

TEST_F(CounterSessionTest, SourceGoneClosesFilesAndNetworkButKeepsLocalLinksOpen) {
    struct TCase {
        std::int32_t Type;
        TMessage Expected;
        bool StaysOpen;
    };
    // The same result 7 is read differently by connection type. For a file it is the normal end,
    // told with kind 2; a network link is closed with error 22; serial and USB links get error 21
    // and stay open.
    const TCase cases[] = {
        {ctFile, {71, 0, "End of file", 2}, false},
        {ctNetwork, {22, 0, "End of file", 0}, false},
        {ctSerial, {21, 0, "End of file", 0}, true},
        {ctUSB, {21, 0, "End of file", 0}, true},
    };
    for (const TCase& c : cases) {
        Messages.clear();
        TProbeSession* s = nullptr;
        if (c.Type == ctFile) {
            const std::string name = Folder.File("end.txt");
            // The file must exist, because the open has to succeed before the scripted end can be
            // read.
            Folder.Write("end.txt", "");
            s = &Make();
            s->SetOpenParams(name, ctFile, 0, "");
            std::string error;
            ASSERT_TRUE(s->OpenDevice(error)) << error;
            // Opening by hand leaves messages behind, and the check below looks at the first one.
            Messages.clear();
        } else {
            s = &MakeOpen(c.Type);
        }
        s->ReadScript.push_back({7, "End of file"});
        EXPECT_TRUE(s->GetReport());
        ASSERT_FALSE(Messages.empty());
        // Only the first message is compared, since closing the session may add others after it.
        EXPECT_EQ(Messages[0], c.Expected);
        EXPECT_EQ(s->Connected.load(), c.StaysOpen) << c.Type;
    }
}

TEST_F(CounterSessionTest, ReconnectionIsDataLossAndClearsTheReferenceClockError) {
    TProbeSession& s = MakeOpen(ctSerial);
    // Set beforehand so that the reconnection has something to clear.
    s.ReferenceClockError = true;
    s.ReadScript.push_back({13, "Connection reestablished"});
    EXPECT_TRUE(s.GetReport());
    EXPECT_EQ(Messages, (std::vector<TMessage>{{31, 0, "Connection reestablished", 0}}));
    EXPECT_EQ(Sampler.Events, (std::vector<std::string>{"0:16 Connection reestablished"}));
    EXPECT_FALSE(s.ReferenceClockError);
    EXPECT_TRUE(s.Connected);
}

TEST_F(CounterSessionTest, InterruptionDuringAReferenceClockErrorIsOnlyLogged) {
    struct TCase {
        bool ClockError;
        std::string Text;
        bool Raises;
    };
    // An interruption is held back only when both conditions meet: the clock error is set and the
    // text is the interruption. Each of the other two rows breaks one of them.
    const TCase cases[] = {
        {true, "Data transfer interrupted", false},
        {true, "Checksum error", true},
        {false, "Data transfer interrupted", true},
    };
    for (const TCase& c : cases) {
        Messages.clear();
        TProbeSession& s = MakeOpen(ctSerial);
        s.ReferenceClockError = c.ClockError;
        s.ReadScript.push_back({0, c.Text});
        EXPECT_TRUE(s.GetReport());
        EXPECT_EQ(Messages.size(), c.Raises ? 1u : 0u) << c.Text;
        if (c.Raises) {
            EXPECT_EQ(Messages[0], (TMessage{21, 0, c.Text, 0}));
        }
        // Only a raised interruption marks the device for the configuration worker.
        EXPECT_EQ(s.TakeDeviceInterruptedError(), c.Raises && c.Text == "Data transfer interrupted");
        // Taking the mark also resets it, so a second call returns false even after a raised
        // interruption.
        EXPECT_FALSE(s.TakeDeviceInterruptedError());
    }
}

// While the data receiver reports the transfer from another instance's server
// interrupted, the connection is kept but its values are old: the session and
// the copy that shows its interval data count as stale until data come again.
TEST_F(CounterSessionTest, TheReceiversInterruptionMakesTheValuesStaleUntilTheNextData) {
    struct TCase {
        std::int32_t Result;
        std::string Text;
        bool Stale;
    };
    // Result 0 appears in rows that go stale and in rows that do not, so the text decides and not
    // the code.
    const TCase cases[] = {
        {0, "TcpReceiver data transfer interrupted. Please wait...", true},
        {0, "TcpReceiver data transfer interrupted (4). Please check device and network.", true},
        // A network module's own interruption and other failures do not.
        {0, "Data transfer interrupted", false},
        {0, "Checksum error", false},
        {15, "TcpReceiver.ServerExecuteLine.Exception(x): y", false},
    };
    for (const TCase& c : cases) {
        Messages.clear();
        TProbeSession& s = MakeOpen(ctTCPServer, "TCP:127.0.0.1:4711");
        // The copy is made before the interruption, so its state must follow the source session
        // and cannot be a value fixed at copying.
        const auto copy = TOVNSessionItem::CopyIVCPart(s);
        s.ReadScript.push_back({c.Result, c.Text});
        EXPECT_TRUE(s.GetReport());
        EXPECT_EQ(Messages.size(), 1u) << "told as before: " << c.Text;
        EXPECT_EQ(s.DataInterrupted.load(), c.Stale) << c.Text;
        EXPECT_EQ(copy->ShowsStale(), c.Stale) << c.Text;
        EXPECT_TRUE(s.Connected) << c.Text;
        if (!c.Stale) continue;

        // Another failure leaves it stale; the next report makes it live.
        s.ReadScript.push_back({0, "Checksum error"});
        s.ReadScript.push_back({1, "7001;0"});
        EXPECT_TRUE(s.GetReport());
        EXPECT_TRUE(s.ShowsStale());
        EXPECT_TRUE(s.GetReport());
        EXPECT_FALSE(s.ShowsStale()) << c.Text;
        EXPECT_FALSE(copy->ShowsStale()) << c.Text;

        // So does an open, and a close marks it as closed.
        s.ReadScript.push_back({c.Result, c.Text});
        EXPECT_TRUE(s.GetReport());
        // Scripts the outcome of the next open as a success.
        s.OpenScript.push_back({1, ""});
        std::string error;
        EXPECT_TRUE(s.OpenDevice(error)) << error;
        EXPECT_FALSE(copy->ShowsStale());
        s.CloseDevice(true);
        EXPECT_TRUE(copy->ShowsStale());
    }
}

// Every transport that keeps its connection while it waits for data again says
// so in its own words; the values are stale in each case, also while a
// reference clock error keeps the interruption from being told.
TEST_F(CounterSessionTest, EachTransportsInterruptionMakesTheValuesStaleUntilTheNextData) {
    struct TCase {
        std::int32_t ConnectionType;
        bool ClockError;
        std::string Text;
        bool Told;
    };
    const TCase cases[] = {
        {ctNetwork, false, "Network device: Data transfer interrupted. Please wait...", true},
        {ctNetwork, false, "Network device: Data transfer interrupted (4). Please check device and network.", true},
        {ctUSB, false, "UsbDevice: Data transfer interrupted. Please wait...", true},
        {ctSerial, false, "Data transfer interrupted. Please check connection cable", true},
        {ctNetwork, true, "Network device: Data transfer interrupted (2). Please wait...", false},
        {ctUSB, true, "UsbDevice: Data transfer interrupted. Please wait...", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        // The message counts below need an empty list after opening, since this loop does not
        // clear Messages itself.
        TProbeSession& s = MakeOpen(c.ConnectionType);
        const auto copy = TOVNSessionItem::CopyIVCPart(s);
        s.ReferenceClockError = c.ClockError;
        s.ReadScript.push_back({0, c.Text});
        EXPECT_TRUE(s.GetReport());
        EXPECT_EQ(Messages.size(), c.Told ? 1u : 0u);
        // Stale in each row, also where no message was raised, so the marking does not depend on
        // the interruption being told.
        EXPECT_TRUE(s.ShowsStale());
        EXPECT_TRUE(copy->ShowsStale());
        EXPECT_TRUE(s.Connected);

        s.ReadScript.push_back({1, "7001;0"});
        EXPECT_TRUE(s.GetReport());
        EXPECT_FALSE(s.ShowsStale());
        EXPECT_FALSE(copy->ShowsStale());
    }
}

TEST_F(CounterSessionTest, WriteErrorTriesOneReopenAndKeepsAReopenedDevice) {
    for (const bool reopens : {true, false}) {
        Messages.clear();
        TProbeSession& s = MakeOpen(ctSerial);
        // MakeOpen has already used its own open; this entry is the answer to the one attempt that
        // the write error sets off.
        s.OpenScript.push_back(reopens ? TScripted{1, ""} : TScripted{0, "gone"});
        s.ReadScript.push_back({3, "Write failed"});
        EXPECT_TRUE(s.GetReport());
        // One open from MakeOpen plus one retry. A failed retry is not repeated.
        EXPECT_EQ(s.Opens.size(), 2u);
        EXPECT_EQ(s.Connected.load(), reopens);
        std::vector<std::int32_t> errors;
        // Opening and closing add messages of other kinds, so only kind 0, the errors, is
        // collected. A reopened device gives 21, a lost one 22.
        for (const TMessage& m : Messages)
            if (m.Kind == 0) errors.push_back(m.Code);
        EXPECT_EQ(errors, (std::vector<std::int32_t>{reopens ? 21 : 22}));
    }
    // A hardware fault is not reopened.
    Messages.clear();
    TProbeSession& s = MakeOpen(ctSerial);
    s.ReadScript.push_back({9, "Hardware fault"});
    EXPECT_TRUE(s.GetReport());
    EXPECT_EQ(s.Opens.size(), 1u);
    EXPECT_FALSE(s.Connected);
    EXPECT_EQ(Messages.at(0), (TMessage{22, 0, "Hardware fault", 0}));
}

TEST_F(CounterSessionTest, OtherReadResultsRaiseTheirMessages) {
    struct TCase {
        std::int32_t Result;
        std::vector<TMessage> Expected;
    };
    // Results 11, 14 and 15 each have a message of their own; 8, 12 and the unknown -3 pass
    // silently. None of them closes the connection, and GetReport returns true for each.
    const TCase cases[] = {
        {11, {{76, 0, "x", 0}}},
        {14, {{23, 0, "x", 2}}},
        {15, {{21, 0, "x", 0}}},
        {8, {}},
        {12, {}},
        {-3, {}},
    };
    for (const TCase& c : cases) {
        Messages.clear();
        TProbeSession& s = MakeOpen(ctSerial);
        s.ReadScript.push_back({c.Result, "x"});
        EXPECT_TRUE(s.GetReport());
        EXPECT_EQ(Messages, c.Expected) << c.Result;
        EXPECT_TRUE(s.Connected);
    }
    // A message with no text is not shown.
    Messages.clear();
    TProbeSession& s = MakeOpen(ctSerial);
    // Result 0 with a text raises error 21, as the checksum case above shows; the empty text alone
    // suppresses it.
    s.ReadScript.push_back({0, ""});
    EXPECT_TRUE(s.GetReport());
    EXPECT_TRUE(Messages.empty());
}

TEST_F(CounterSessionTest, RecordFormErrorsFollowTheirCodes) {
    SetSessionProfi(true);
    struct TCase {
        OVN_Result Code;
        std::vector<std::int32_t> Codes;
        bool StaysOpen;
    };
    // The codes are compared as a whole list in order. A record that closes the connection adds 71
    // after its error 22, while one that keeps it open gives at most one message.
    const TCase cases[] = {
        {OVN_No_Err, {}, true},
        {static_cast<OVN_Result>(1), {}, true},
        {OVN_No_Err_Recovered, {23}, true},
        {OVN_CmdIgnored, {76}, true},
        {OVN_DeviceNotConnected, {21}, true},
        {OVN_HardwareFault, {22, 71}, false},
        // A file that ends before any report was read says so.
        {OVN_Err_EndOfFile, {71, 21, 71}, false},
        {OVN_Err_Reconnected, {31}, true},
        {OVN_Err_Disconnected, {22, 71}, false},
        {OVN_Err_BadFormat, {21}, true},
    };
    for (const TCase& c : cases) {
        Messages.clear();
        TProbeSession& s = MakeOpen(ctSerial);
        // Makes GetReport take its input from RecordScript instead of the text reads.
        s.ReportStruct = true;
        s.RecordScript.push_back(ErrorRecord(c.Code, "why"));
        EXPECT_TRUE(s.GetReport()) << c.Code;
        EXPECT_EQ(Codes(), c.Codes) << c.Code;
        EXPECT_EQ(s.Connected.load(), c.StaysOpen) << c.Code;
    }
    TProbeSession& s = MakeOpen(ctSerial);
    s.ReportStruct = true;
    // A record with neither error nor content is the counterpart of an empty read.
    s.RecordScript.push_back(TOVN_ReportStruct{});
    EXPECT_FALSE(s.GetReport());
}

TEST_F(CounterSessionTest, DeviceTimeFallsOnTheIntervalGridOnceTheTimeBaseIsKnown) {
    TProbeSession& s = MakeOpen(ctSerial);
    s.Interval = 100;
    // The third value is the device time in milliseconds. As no start time is known yet, it is
    // kept as it is and the date stays NaN.
    s.ReadScript.push_back({1, "", 12345});
    s.GetReport();
    EXPECT_EQ(s.FDeviceMs, 12345);
    EXPECT_TRUE(std::isnan(s.FPHMDateTime));

    // Start times are in days, and their half-day difference keeps device and local time apart in
    // the checks below.
    s.FPHMDateTimeStart = 46000.0;
    s.FLocalDateTimeStart = 46000.5;
    s.ReadScript.push_back({1, "", 12345});
    // A time of -1 means that the report carried none.
    s.ReadScript.push_back({1, "", -1});
    s.GetReport();
    // Cut down to a multiple of the interval: 12345 with an interval of 100 gives 12300. Divided
    // by the 86400000 milliseconds of a day, it is then added to both start times.
    EXPECT_EQ(s.FDeviceMs, 12300);
    EXPECT_DOUBLE_EQ(s.FPHMDateTime, 46000.0 + 12300 / 86400000.0);
    EXPECT_DOUBLE_EQ(s.FLocalDateTime, 46000.5 + 12300 / 86400000.0);
    // A report without a time keeps the last one.
    s.GetReport();
    EXPECT_EQ(s.FDeviceMs, 12300);
}

TEST_F(CounterSessionTest, ReadReportWithoutDeviceTimeIsLogged) {
    TProbeSession& s = MakeOpen(ctSerial);
    // The entry gives no third value, so the read has no device time, which the log reports as -1.
    s.ReadScript.push_back({1, "7F40; hello"});
    EXPECT_TRUE(s.GetReport());
    EXPECT_TRUE(Logged(".ReadReport FDeviceMs = -1"));
}

} // namespace
