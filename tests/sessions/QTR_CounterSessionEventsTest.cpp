/*
 * Feeds report texts, report records and data header words straight into a counter session and
 * checks what follows: its state fields, the messages to the user, the records queued for the main
 * window and the log lines. The rig supplies the session, either opened over a serial connection
 * or set on a fake device with a given firmware and feature word. Table-driven tests make a new
 * session for each case, so a preset field must be set again before the report goes in. Two tests
 * run a second thread in the main window's place, to check the order of posting and the handover
 * of a request flag.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <cmath>

#include "core/QTR_Settings.h"
#include "sessions/QTR_CounterSessionTestRig.h"

namespace {

// Generation and firmware both count: 114 has PPI and 113 has not, while 120 is higher still but
// reports "PHM" instead of "PHM2" and gets none.
TEST_F(CounterSessionTest, VersionReportTellsGenerationAndPPIByFirmware) {
    struct TCase {
        std::int32_t Firmware;
        std::string Text;
        bool PHM2, PPI;
    };
    const TCase cases[] = {
        {113, "7001VERSION PHM2 113", true, false},
        {114, "7001VERSION PHM2 114", true, true},
        {120, "7001VERSION PHM 120", false, false},
    };
    for (const TCase& c : cases) {
        TProbeSession& s = MakeOnFake(c.Firmware, 0x0003);
        // Set beforehand so that the report's effect can be seen: the flag must survive the report
        // of firmware 120 and be gone after those of 113 and 114.
        s.FWaitBufferCleared = true;
        s.ThreadEvent_Report(0x7001, c.Text);
        EXPECT_EQ(s.IsPHM2(), c.PHM2) << c.Firmware;
        EXPECT_EQ(s.FHasPPI, c.PPI) << c.Firmware;
        // The stored text lacks the four-digit report code: "7001VERSION PHM 120" becomes "VERSION
        // PHM 120".
        EXPECT_EQ(s.FVersionText, c.Text.substr(4));
        // A second-generation counter does not confirm the clearing.
        EXPECT_EQ(s.FWaitBufferCleared, !c.PHM2);
        const auto records = DrainSync();
        // Stops the test here on an empty list, because front() and back() below would be
        // undefined on it. Only the first and last record are fixed; others may lie between them.
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.front().What, 14);
        EXPECT_EQ(records.front().Code, c.PHM2 ? 1 : 0);
        EXPECT_EQ(records.back().What, 21);
        EXPECT_EQ(Messages.at(0), (TMessage{0x7001, 0, c.Text, 2}));
    }
}

TEST_F(CounterSessionTest, VersionReportAsksForCalibrationAndCorrectionDataByFirmwareAndFeatures) {
    struct TCase {
        std::int32_t Firmware;
        std::uint16_t Features;
        std::string Text;
        bool Calibration, RSX, WaitEnds;
    };
    const TCase cases[] = {
        {10, 0x0000, "7001Simulator 1.0", true, true, false},
        {66, 0x0001, "7001VERSION PHM 66", false, false, true},
        {67, 0x0001, "7001VERSION PHM 67", false, true, false},
        {62, 0x0002, "7001VERSION PHM 62", true, false, true},
    };
    for (const TCase& c : cases) {
        TProbeSession& s = MakeOnFake(c.Firmware, c.Features);
        s.FWaitRSXData = true;
        // Log lines add up over the cases, so each case compares the counts before and after its
        // own report.
        const int calibrations = LogCount("-> ReadDeviceCalibration");
        const int reads = LogCount("-> Multi_ReadRSXData");
        s.ThreadEvent_Report(0x7001, c.Text);
        EXPECT_EQ(LogCount("-> ReadDeviceCalibration") - calibrations, c.Calibration ? 1 : 0) << c.Text;
        EXPECT_EQ(LogCount("-> Multi_ReadRSXData") - reads, c.RSX ? 1 : 0) << c.Text;
        // The flag is checked only in the cases without an RSX read, 66 and 62, where the wait has
        // to end because no data will come. The other two cases leave its state open.
        if (c.WaitEnds) {
            EXPECT_FALSE(s.FWaitRSXData) << c.Text;
        }
    }
}

TEST_F(CounterSessionTest, HardwareWordDecidesWhichPartsTheSessionShows) {
    struct TCase {
        std::string Word;
        bool PHMOnly, IVCOnly;
        std::vector<std::int32_t> Kinds;
    };
    const TCase cases[] = {
        {"$00000003", false, false, {}},
        {"$00000001", true, false, {11}},
        {"$00000002", false, true, {12}},
        {"$00004000", false, false, {}},
    };
    for (const TCase& c : cases) {
        TProbeSession& s = MakeOpen(ctSerial);
        // Differs from every word in the table, so each report counts as a change. With an equal
        // word the report would be passed over, as the last part of this test shows.
        s.FHardFeature = 0x8000;
        s.ThreadEvent_Report(0x7019, "7019; " + c.Word);
        EXPECT_EQ(s.FPHMOnly, c.PHMOnly) << c.Word;
        EXPECT_EQ(s.FIVCOnly, c.IVCOnly) << c.Word;
        EXPECT_EQ(SyncKinds(), c.Kinds) << c.Word;
    }
    EXPECT_TRUE(Logged(".ThreadEvent_Report 7019: unknown HardFeature 4000"));

    TProbeSession& s = MakeOpen(ctSerial);
    // The stored word already equals the reported one, so even FPHMOnly stays false, although the
    // same word sets it in the table above.
    s.FHardFeature = 0x0001;
    s.ThreadEvent_Report(0x7019, "7019; $00000001");
    EXPECT_TRUE(SyncKinds().empty()) << "an unchanged word posts nothing";
    EXPECT_FALSE(s.FPHMOnly);
    // G is no hexadecimal digit, so the conversion error has to reach the caller.
    EXPECT_THROW(s.ThreadEvent_Report(0x7019, "7019; $12G4"), EConvertError);
}

TEST_F(CounterSessionTest, UnknownHardwareWordOfAVersionReportIsLogged) {
    TProbeSession& s = MakeOnFake(100, 0x0000);
    // The text carries no hardware word; the 0000 in the log line comes from the features given to
    // the fake device.
    s.ThreadEvent_Report(0x7001, "7001VERSION PHM 100");
    EXPECT_TRUE(Logged(".ThreadEvent_Report 7001: unknown HardFeature 0000"));
}

TEST_F(CounterSessionTest, DeviceErrorTextsGiveTheirSubCodes) {
    struct TCase {
        std::uint16_t Code;
        std::string Text;
        std::int32_t Expected;
    };
    // The expected code is the report code moved up one hexadecimal digit, with the recognised
    // text in the last place: 0x7FF1 with "T2 underflow" gives 0x7FF11. An unknown text gives 0,
    // as in 0x7FF20.
    const TCase cases[] = {
        {0x7FF1, "7FF1; PHM: T2 underflow", 0x7FF11},
        {0x7FF1, "7FF1; PHM: T2 d4>=2", 0x7FF12},
        {0x7FF1, "7FF1; other", 0x7FF10},
        {0x7FF2, "7FF2; Input Data Overrun Error", 0x7FF21},
        {0x7FF2, "7FF2; Transmit Buffer Overflow", 0x7FF24},
        {0x7FF2, "7FF2; nothing known", 0x7FF20},
    };
    for (const TCase& c : cases) {
        Messages.clear();
        TProbeSession& s = MakeOpen(ctSerial);
        s.ThreadEvent_Report(c.Code, c.Text);
        EXPECT_EQ(Messages, (std::vector<TMessage>{{c.Expected, 0, c.Text, 0}})) << c.Text;
    }
    EXPECT_TRUE(Logged(".DataLoss header=7FF24"));
}

TEST_F(CounterSessionTest, FirstHeaderPostsItsSettingsQuietlyAndLaterChangesAreTold) {
    TProbeSession& s = MakeOpen(ctSerial);
    // The top digit of the word is the mode and the next one the interval index: 0x2900 is mode 2
    // with index 9, which is 1000 ms. Index 6 in the word 0x2600 below is 100 ms.
    s.SetDataHeader(0x2900, false, false);
    EXPECT_EQ(SyncKinds(), (std::vector<std::int32_t>{6, 20, 8, 7}));
    EXPECT_TRUE(Messages.empty());
    EXPECT_EQ(s.Interval, 1000);
    EXPECT_EQ(s.FLastHeaderWord, 0x2900u);
    EXPECT_EQ(s.PHM_DM->GetHeaderWord(), 0x2900);

    s.SetDataHeader(0x2600, true, false);
    EXPECT_EQ(Messages, (std::vector<TMessage>{{13, 0, "Interval setting changed to 100ms", 2}}));
    EXPECT_EQ(s.FIntervalIndex, 6);

    Messages.clear();
    s.SetDataHeader(0x7300, true, false); // mode 7 is no data mode
    EXPECT_EQ(Codes(), (std::vector<std::int32_t>{12, 13}));
    EXPECT_EQ(Messages[0].Text, "Device reports invalid mode");
}

TEST_F(CounterSessionTest, RawHeaderTakesTheChosenIntervalAndHandsItsWordOn) {
    TProbeSession& s = MakeOpen(ctSerial);
    // A raw header such as 0x6000 has 0 in its interval digit, so the index comes from this field.
    // It is put into the word handed on: 0x6000 with index 9 becomes 0x6900.
    s.RawIntervalIndex = 9;
    s.SetDataHeader(0x6000, false, false);
    EXPECT_EQ(s.Interval, 1000);
    EXPECT_EQ(s.FIntervalIndex, 9);
    EXPECT_EQ(s.FModeIndex, 6);
    EXPECT_EQ(s.PHM_DM->GetHeaderWord(), 0x6900);

    // Averaging on: only the mode index changes, the log files open again.
    s.RawAvg = true;
    Sampler.Events.clear();
    s.SetDataHeader(0x6000, true, false);
    // Index 7 stands for averaged raw data and arises from the same header 0x6000 plus RawAvg; a
    // header that itself carries mode 7 is refused as invalid.
    EXPECT_EQ(s.FModeIndex, 7);
    EXPECT_TRUE(Logged(".SetDataHeader RawMode changed -> re-open logfiles"));
    EXPECT_EQ(Sampler.Events, (std::vector<std::string>{"0:3"}));
    EXPECT_EQ(Messages.back(), (TMessage{13, 0, "Mode setting changed to Raw Data Avg.", 2}));
}

TEST_F(CounterSessionTest, RawIntervalIndexOutsideTheTableKeepsTheInterval) {
    TProbeSession& s = MakeOpen(ctSerial);
    // A preset that shows the interval is left alone, while the index is marked as unset with -1.
    s.Interval = 500;
    s.RawIntervalIndex = 15;
    s.SetDataHeader(0x6000, false, false);
    EXPECT_EQ(s.Interval, 500);
    EXPECT_EQ(s.FIntervalIndex, -1);
    EXPECT_TRUE(Logged("RawMode interval index 15 outside 0..13"));
}

TEST_F(CounterSessionTest, RecentringRunsOnlyOnAHeaderReport) {
    TProbeSession& s = MakeOpen(ctSerial);
    s.SetDataHeader(0x1600, false, false);
    DrainSync();
    s.FReCenterPending = true;
    // Same word, but the third argument is false: the request must stay pending until a call
    // passes true.
    s.SetDataHeader(0x1600, true, false);
    EXPECT_TRUE(s.FReCenterPending);
    s.SetDataHeader(0x1600, true, true);
    EXPECT_FALSE(s.FReCenterPending);
    EXPECT_EQ(Messages.back(), (TMessage{16, 0, "Phase difference resetted", 2}));
    const auto kinds = SyncKinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 9), 1);
}

// The windows caption their columns by the data's mode when told the mode
// changed: the data has the new mode by the time the main window takes the
// record, which it does at any moment after the posting.
TEST_F(CounterSessionTest, AModeChangeIsPostedOnceTheDataHasTheMode) {
    TProbeSession& s = MakeOpen(ctSerial);
    std::atomic<int> taken{0};
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread gui([&] {
        while (!stop) {
            auto r = TakeSync();
            // An empty queue and records of other kinds are skipped; only kind 7 tells of a mode
            // change, with Code 1 for the averaged mode.
            if (!r || r->What != 7) continue;
            const std::string caption = s.PHM_DM->GetCaption(vkFreqAbs);
            if (caption != (r->Code == 1 ? "Absolute Frequency Avg. [Hz]" : "Absolute Frequency [Hz]")) ++wrong;
            ++taken;
        }
    });
    // Even rounds set mode 0 and odd rounds mode 1, so each round posts a mode change, and the
    // last one, 399, leaves the averaged caption. Without the wait, the data could already have
    // the following mode when the caption is read, and a correct order would be counted as wrong.
    // A round that posted no change would leave the loop waiting forever.
    for (int i = 0; i < 400; ++i) {
        s.SetDataHeader(i % 2 ? 0x1900 : 0x0900, i > 0, false);
        // The next change only once this one was taken.
        while (taken.load() <= i)
            std::this_thread::yield();
    }
    stop = true;
    gui.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(s.PHM_DM->GetCaption(vkFreqAbs), "Absolute Frequency Avg. [Hz]");
}

// The main window asks for a re-centre at any moment; each request is carried out once.
TEST_F(CounterSessionTest, RecentreRequestsFromAnotherThreadAreTakenOnce) {
    TProbeSession& s = MakeOpen(ctSerial);
    std::atomic<int> requested{0};
    std::atomic<bool> stop{false};
    std::thread gui([&] {
        while (!stop) {
            // exchange returns the former value, so a request counts only if none was pending;
            // setting the flag again before it is taken adds nothing.
            if (!s.FReCenterPending.exchange(true)) ++requested;
        }
    });
    for (int i = 0; i < 200; ++i)
        s.ReportAuswerten("7020; $0900");
    stop = true;
    gui.join();
    int done = 0;
    for (const TMainSyncData& r : DrainSync())
        done += r.What == 9 ? 1 : 0;
    // A request made after the last report is still pending and has no record yet: 150 records and
    // a set flag must match 151 requests. The thread is joined first so that neither number can
    // still move.
    EXPECT_EQ(done + (s.FReCenterPending ? 1 : 0), requested.load());
}

TEST_F(CounterSessionTest, ConnectedUsersListNamesEachSlotOrUnknown) {
    using TSlots = std::array<std::string, 4>;
    EXPECT_EQ(TOVNSessionItem::ParseConnectedUsers("1: lab pc  2:  office "),
              (TSlots{"lab pc", "office", "unknown", "unknown"}));
    EXPECT_EQ(TOVNSessionItem::ParseConnectedUsers("2: office"),
              (TSlots{"unknown", "office", "unknown", "unknown"}));
    // A slot's name ends where the next slot number and colon begin, even without a space between
    // them.
    EXPECT_EQ(TOVNSessionItem::ParseConnectedUsers("1: a2: b3: c4: d"), (TSlots{"a", "b", "c", "d"}));
    EXPECT_EQ(TOVNSessionItem::ParseConnectedUsers(""), (TSlots{"unknown", "unknown", "unknown", "unknown"}));
}

TEST_F(CounterSessionTest, StartTimeDifferentFromTheStoredOneWarnsWhenTheDeviceGivesTheLogTime) {
    Settings = std::make_unique<TQTRSettings>(std::string());
    Settings->SetLogTimeFormat("yyyy-mm-dd hh:nn:ss");
    for (const bool deviceTime : {false, true}) {
        Messages.clear();
        Settings->SetLogTimeSourcePHM(deviceTime);
        TProbeSession& s = MakeOpen(ctSerial);
        s.FPHMDateTimeStartINI = 46000.0;
        // Times are in days, so 0.2 / 86400 is a fifth of a second and still passes, while the two
        // seconds set further down fail.
        s.FPHMDateTimeStart = 46000.0 + 0.2 / 86400; // same second
        s.FPHMtimeCheckNeeded = true;
        s.PHMtimePlausibilityCheck();
        EXPECT_FALSE(s.FPHMtimeCheckNeeded);
        EXPECT_TRUE(Messages.empty());
        s.FPHMDateTimeStart = 46000.0 + 2.0 / 86400;
        // The check flag is already cleared here, yet a direct call compares the times again.
        s.PHMtimePlausibilityCheck();
        if (deviceTime)
            EXPECT_EQ(Messages, (std::vector<TMessage>{
                                    {45, 0, "PHM Time recalculated, plausibility check failed", 1}}));
        else
            EXPECT_TRUE(Messages.empty());
    }
    EXPECT_TRUE(Logged(".PHMtimePlausibilityCheck: ok"));
    EXPECT_TRUE(Logged(".PHMtimePlausibilityCheck failed DateTimeStart: INI="));
    Settings.reset();
}

TEST_F(CounterSessionTest, RecordsBecomeTheTextsOfTheirReports) {
    TProbeSession& s = MakeOpen(ctSerial);
    TOVN_ReportStruct word;
    // The length is given because the zero bytes would otherwise end the string after its first
    // byte. The four bytes are read lowest first, giving $00000001.
    word.SetMessage(0x7019, std::string("\x01\x00\x00\x00", 4));
    s.FHardFeature = 0;
    s.ThreadEvent_ReportStruct(word);
    EXPECT_TRUE(Logged(".ThreadEvent_Report: 7019; $00000001"));
    EXPECT_TRUE(s.FPHMOnly);
    TOVN_ReportStruct error;
    // The record holds the bare text; the session puts "7FF1; " in front and then picks the sub
    // code as for a text report.
    error.SetMessage(0x7FF1, "PHM: T2 underflow");
    s.ThreadEvent_ReportStruct(error);
    EXPECT_EQ(Messages.back(), (TMessage{0x7FF11, 0, "7FF1; PHM: T2 underflow", 0}));
}

} // namespace
