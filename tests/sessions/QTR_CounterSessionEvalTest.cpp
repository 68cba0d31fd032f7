/*
 * Feeds report lines and records to an open session and checks how GetReport turns them into
 * samples, time stamps, messages and state. A line starts with four hex digits: data lines carry
 * mode and interval index there, status lines a code that switches waits, errors or raw mode on
 * and off. The order of the lines matters throughout, because a status line decides what happens
 * to the data after it. Clock and Tick are replaced where a result depends on time, so no test has
 * to wait. The last test instead changes the log separator while samples run and looks for records
 * that mix both.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/DateTimeUtils.h"
#include "core/QTR_Settings.h"
#include "data/SeparatorSwitcher.h"
#include "sessions/QTR_CounterSessionTestRig.h"

namespace {

// A frequency line of two channels at 10 MHz: mode 2, interval index 6 (100 ms).
std::string FrequencyLine(std::uint16_t header = 0x2600) {
    std::string line = FormatNumberText('.', "%04X", header);
    // The text form carries kHz, so 10000.0 stands for 10 MHz; the record form further down gives
    // the same frequency as 10000000.0.
    for (int c = 0; c < 2; ++c)
        line += ";" + FormatNumberText('.', "%26.9f", 10000.0);
    return line;
}

// Feeds one report line with its device time through the retrieval.
void Feed(TProbeSession& s, const std::string& line, std::int64_t ms = -1) {
    // A time of -1 means that the report brings no device time, as with most status lines here.
    s.ReadScript.push_back({1, line, ms});
    s.GetReport();
}

// During the wait the session still follows header changes, so that its interval is right when
// data count again. Index 7 in 0x2700 gives 200 ms although the line's values are dropped.
TEST_F(CounterSessionTest, DataDuringTheBufferWaitFollowTheHeaderButNotTheValues) {
    TProbeSession& s = MakeOpen(ctSerial);
    s.FWaitBufferCleared = true;
    Feed(s, FrequencyLine(0x2600), 100);
    EXPECT_TRUE(Logged(".ReportAuswerten: 2600 new DataHeader"));
    EXPECT_TRUE(Logged(".ReportAuswerten: ignore(1000) Data=2600;"));
    ASSERT_TRUE(s.FHeader);
    EXPECT_EQ(s.FLastHeaderWord, 0x2600u);
    Feed(s, FrequencyLine(0x2700), 200);
    EXPECT_TRUE(Logged(".ReportAuswerten: 2700 change DataHeader old=2600"));
    EXPECT_EQ(s.Interval, 200);
    EXPECT_EQ(s.PHM_DM->GetSampleCount(-1, hsNone), 0);

    Feed(s, "7022; Buffer cleared");
    EXPECT_FALSE(s.FWaitBufferCleared);
    Feed(s, FrequencyLine(0x2700), 400);
    // Only the line after the confirmation 7022 counts; the two before it left no sample.
    EXPECT_EQ(s.PHM_DM->GetSampleCount(-1, hsNone), 1);
}

// A seconds stamp that arrives during the wait is held as text and passed on with the first data
// line after the confirmation. Stamps reach the sampler in units of 100 ms, so 12 s becomes 120.
TEST_F(CounterSessionTest, SecondsStampHeldDuringTheWaitIsReplayedWithTheFirstDataOrDropped) {
    TProbeSession& s = MakeOpen(ctSerial);
    s.FWaitBufferCleared = true;
    Feed(s, "7015; 12", 1200);
    Feed(s, "7022; Buffer cleared");
    EXPECT_TRUE(Sampler.TimeStamps.empty());
    Feed(s, FrequencyLine(), 1300);
    EXPECT_EQ(Sampler.TimeStamps, (std::vector<std::int64_t>{120}));
    EXPECT_EQ(s.GetLastTimeStamp(), "12");
    EXPECT_TRUE(Logged(".ReportAuswerten: repeat ignored time stamp END"));

    TProbeSession& t = MakeOpen(ctSerial);
    // The sampler is shared by both sessions, so the 120 of the first one has to go.
    Sampler.TimeStamps.clear();
    t.FWaitBufferCleared = true;
    Feed(t, "7015; 12", 1200);
    // A data line inside the wait makes the held stamp stale, since the stamp no longer belongs to
    // the first data that count. It is dropped, and nothing is replayed after the confirmation.
    Feed(t, FrequencyLine(), 1300);
    Feed(t, "7022; Buffer cleared");
    Feed(t, FrequencyLine(), 1400);
    EXPECT_TRUE(Sampler.TimeStamps.empty());
}

// The held text is converted only when it is replayed. If that fails, the stamp is discarded with
// one log line and the data line that triggered the replay is still stored, so both lines give
// samples.
TEST_F(CounterSessionTest, AHeldSecondsStampThatIsNoNumberIsDroppedOnce) {
    TProbeSession& s = MakeOpen(ctSerial);
    s.FWaitBufferCleared = true;
    Feed(s, "7015; 1x", 1200);
    Feed(s, "7022; Buffer cleared");
    Feed(s, FrequencyLine(), 1300);
    Feed(s, FrequencyLine(), 1400);
    EXPECT_TRUE(Sampler.TimeStamps.empty());
    EXPECT_EQ(LogCount("repeat ignored time stamp dropped, no number: 1x"), 1);
    EXPECT_EQ(s.PHM_DM->GetSampleCount(-1, hsNone), 2);
}

TEST_F(CounterSessionTest, RSXWaitEndsAfterThreeReadTimeouts) {
    TProbeSession& s = MakeOpen(ctSerial);
    std::uint64_t now = 5000;
    // Captures now by reference, so that each change of now below moves the session's tick count.
    s.Tick = [&now] { return now; };
    s.FWaitRSXData = true;
    s.FRSXWaitStart = now;
    Feed(s, FrequencyLine(), 100);
    EXPECT_EQ(s.FRSXRepeatCount, 0) << "no timeout yet";
    for (int i = 1; i <= 2; ++i) {
        // A step of 1001 ms is enough for one timeout. The first two restart the watch and only
        // raise the counter; the third gives up with message 102.
        now += 1001;
        Feed(s, FrequencyLine(), 100 + 100 * i);
        EXPECT_EQ(s.FRSXRepeatCount, i);
        EXPECT_EQ(s.FRSXWaitStart, now) << "a new read restarts the watch";
    }
    EXPECT_TRUE(Messages.empty());
    now += 1001;
    Feed(s, FrequencyLine(), 400);
    EXPECT_EQ(Messages,
              (std::vector<TMessage>{{102, 0, "Failed to read RSX data from device with timeout", 0}}));
    EXPECT_FALSE(s.FWaitRSXData);
    EXPECT_EQ(LogCount("timeout wait for RSX data"), 3);
    EXPECT_TRUE(s.PHM_DM->GetAddLogStrings());
    Feed(s, FrequencyLine(), 500);
    // The lines up to 400 ms, including the one that ended the wait, were not stored; only the one
    // at 500 ms is.
    EXPECT_EQ(s.PHM_DM->GetSampleCount(-1, hsNone), 1);
}

// The first F000 raises the message, the two repeats are only logged, and the first other header
// ends the series with its length of 3. The whole series adds one to the lost count, not three.
TEST_F(CounterSessionTest, OverflowSeriesRaisesOneMessageAndCountsItsLength) {
    TProbeSession& s = MakeOpen(ctSerial);
    for (int i = 0; i < 3; ++i)
        Feed(s, "F000;");
    Feed(s, "7000;");
    EXPECT_EQ(Messages,
              (std::vector<TMessage>{{31, 0, "Device reports transmit buffer overflow. Data lost!", 0}}));
    EXPECT_EQ(LogCount("Ignore Overflow Header=F000"), 2);
    EXPECT_TRUE(Logged("Reihe der OverflowBits beendet, Counter=3"));
    EXPECT_EQ(s.PHM_DM->GetLostCount(), 1);
}

// The start is the clock minus the device time, rounded to the nearest second: 10:00:00.700 -
// 1.600 s = 09:59:59.100, which becomes 09:59:59. Without a device time the start stays NaN.
TEST_F(CounterSessionTest, TimeBaseStartsOnWholeSecondsFromTheFirstTimedReport) {
    TProbeSession& s = MakeOpen(ctSerial);
    TDateTime now = 0;
    ASSERT_TRUE(TryEncodeDateTime(2026, 5, 4, 10, 0, 0, 700, now));
    s.Clock = [now] { return DateTimeToSystemClock(now, true); };
    Feed(s, "7021; channels"); // no device time yet
    EXPECT_TRUE(std::isnan(s.FPHMDateTimeStart));
    Feed(s, FrequencyLine(), 1600);
    TDateTime start = 0;
    ASSERT_TRUE(TryEncodeDateTime(2026, 5, 4, 9, 59, 59, 0, start));
    EXPECT_NEAR(s.FPHMDateTimeStart, start, 1e-9);
    EXPECT_NEAR(s.FLocalDateTimeStart, start, 1e-9);
    // Times are in days, hence the division by 86400. The current time keeps the fraction that the
    // rounded start has lost, and the tolerance of 1e-9 days is below 0.1 ms.
    EXPECT_NEAR(s.FPHMDateTime, start + 1.6 / 86400, 1e-9);
    EXPECT_TRUE(Logged("PHMDateTimeStart berechnen  FDeviceMs=1.600"));

    // 09:59:59.600 rounds up.
    TProbeSession& t = MakeOpen(ctSerial);
    t.Clock = [now] { return DateTimeToSystemClock(now, true); };
    Feed(t, FrequencyLine(), 1100);
    TDateTime rounded = 0;
    ASSERT_TRUE(TryEncodeDateTime(2026, 5, 4, 10, 0, 0, 0, rounded));
    EXPECT_NEAR(t.FPHMDateTimeStart, rounded, 1e-9);
    EXPECT_TRUE(Logged("PHMDateTimeStart aufrunden"));
}

// The zone is five hours behind UTC. With the clock at 10:00:00 and 2 s of device time the local
// start is 09:59:58, and the device start is 14:59:58 because the log does not use the system
// zone.
TEST_F(CounterSessionTest, DeviceStartIsInUTCWhileTheLogTimesAreUTC) {
    const TFixedZone zone("EST5");
    Settings = std::make_unique<TQTRSettings>(std::string());
    Settings->LogTimeZoneSystem = false;
    TProbeSession& s = MakeOpen(ctSerial);
    TDateTime now = 0;
    ASSERT_TRUE(TryEncodeDateTime(2026, 1, 4, 10, 0, 0, 0, now));
    s.Clock = [now] { return DateTimeToSystemClock(now, true); };
    Feed(s, FrequencyLine(), 2000);
    EXPECT_NEAR(s.FLocalDateTimeStart, now - 2.0 / 86400, 1e-9);
    EXPECT_NEAR(s.FPHMDateTimeStart, now - 2.0 / 86400 + 5.0 / 24, 1e-9);
    Settings.reset();
}

TEST_F(CounterSessionTest, PLLErrorClearsAfterFourSecondsOfGoodLines) {
    TProbeSession& s = MakeOpen(ctSerial);
    Feed(s, FrequencyLine(), 100);
    Feed(s, "7FFF; PLL unlocked");
    EXPECT_TRUE(s.FPLLUnlocked);
    EXPECT_TRUE(s.PHM_DM->GetPLLError());
    EXPECT_EQ(Messages.back().Code, 0x7FFF);
    EXPECT_EQ(Sampler.Events.back(), "0:9 PLL unlocked");
    // These forty lines run from 200 to 4100 ms, which is 3.9 s after the first good one and not
    // yet enough. The line at 4200 ms completes the four seconds and is the 41st.
    for (int i = 1; i <= 40; ++i)
        Feed(s, FrequencyLine(), 100 + 100 * i);
    EXPECT_TRUE(s.FPLLUnlocked);
    EXPECT_EQ(s.FPLLOkCount, 40);
    Feed(s, FrequencyLine(), 4200);
    EXPECT_FALSE(s.FPLLUnlocked);
    EXPECT_FALSE(s.PHM_DM->GetPLLError());
    EXPECT_TRUE(Logged("clear PLL error, okCount=41"));
}

// After the switch to raw mode, lines are ignored until a stamp arrives whose device time is a
// multiple of the interval. With 100 ms, 12345 leaves a rest of 45 and the wait goes on, while
// 12400 leaves none and ends it.
TEST_F(CounterSessionTest, RawLinesWaitForATimeStampOnTheIntervalGrid) {
    TProbeSession& s = MakeOpen(ctSerial);
    s.RawIntervalIndex = 6;
    Feed(s, "7020; $6000");
    EXPECT_TRUE(s.WaitRawTimestamp);
    EXPECT_EQ(s.Interval, 100);
    const std::string raw = "6000;" + std::string(27, ' ');
    Feed(s, raw);
    EXPECT_EQ(LogCount(".ReportAuswerten ignore (WaitTimestamp)"), 1);
    Feed(s, "7016; 123", 12345);
    EXPECT_TRUE(Logged("FDeviceMs=12.345 FIntervalMs=100 WaitRawTimestamp -> passt NICHT"));
    EXPECT_TRUE(s.WaitRawTimestamp);
    Feed(s, raw);
    EXPECT_EQ(LogCount(".ReportAuswerten ignore (WaitTimestamp)"), 2);
    Feed(s, "7016; 124", 12400);
    EXPECT_FALSE(s.WaitRawTimestamp);
    Feed(s, raw, 12500);
    // The count stays at 2, which shows that the third raw line was no longer turned away.
    EXPECT_EQ(LogCount(".ReportAuswerten ignore (WaitTimestamp)"), 2);
}

// Device times are counted on the interval grid once the time base runs; the
// wait for an aligned stamp looks at the time the device sent.
TEST_F(CounterSessionTest, RawLinesOfOneSecondWaitForAStampOnTheWholeSecond) {
    TProbeSession& s = MakeOpen(ctSerial);
    s.RawIntervalIndex = 9;
    Feed(s, "7020; $6000");
    ASSERT_EQ(s.Interval, 1000);
    Feed(s, "7016; 5", 500);
    // FDeviceMs is brought onto the grid as 1000, which would look aligned. The check uses the
    // 1100 that was sent, so the wait continues until 2000.
    Feed(s, "7016; 11", 1100);
    EXPECT_EQ(s.FDeviceMs, 1000);
    EXPECT_TRUE(Logged("FDeviceMs=1.100 FIntervalMs=1000 WaitRawTimestamp -> passt NICHT"));
    EXPECT_TRUE(s.WaitRawTimestamp);
    Feed(s, "7016; 20", 2000);
    EXPECT_FALSE(s.WaitRawTimestamp);
}

// Between 7FF9 and 7FF8 a seconds stamp changes neither the last time stamp nor the sampler, so 7
// s, passed on as 70, remains the only entry.
TEST_F(CounterSessionTest, SecondsDuringAReferenceClockErrorAreOnlyLogged) {
    TProbeSession& s = MakeOpen(ctSerial);
    Feed(s, "7015; 7", 700);
    Feed(s, "7FF9; Reference invalid", 800);
    EXPECT_TRUE(s.ReferenceClockError);
    EXPECT_EQ(Sampler.Events.back(), "0:13 Reference invalid");
    Feed(s, "7015; 8", 800);
    EXPECT_EQ(s.GetLastTimeStamp(), "7");
    EXPECT_EQ(Sampler.TimeStamps, (std::vector<std::int64_t>{70}));
    EXPECT_TRUE(Logged("during ReferenceClockError ignore Seconds: 8"));
    Feed(s, "7FF8; Reference ok", 900);
    EXPECT_FALSE(s.ReferenceClockError);
    EXPECT_EQ(Messages.back(), (TMessage{0x7FF8, 0, "7FF8; Reference ok", 2}));
}

// The last number of each message separates information, 2, from errors, 0. An unlisted 7123 is
// information and an unlisted 7F77 an error that also reaches the sampler. 7F21 loses its code in
// the text, and 7F23 is reported under the overflow number 31.
TEST_F(CounterSessionTest, StatusWithoutOwnEntryIsInformationOrDeviceError) {
    TProbeSession& s = MakeOpen(ctSerial);
    Feed(s, "7123; something");
    Feed(s, "7F77; broken");
    Feed(s, "7F21; lost 3");
    Feed(s, "7F23; Receive Buffer cleared after buffer overflow");
    EXPECT_EQ(Messages, (std::vector<TMessage>{{0x7123, 0, "7123; something", 2},
                                               {0x7F77, 0, "7F77; broken", 0},
                                               {0x7F21, 0, "lost 3", 0},
                                               {31, 0, "Receive Buffer cleared after buffer overflow", 0}}));
    EXPECT_EQ(Sampler.Events.at(0), "0:9 broken");
}

// Neither a seconds value that is no number nor a header that is not hex is swallowed: the session
// logs the failure once per report and lets the exception leave GetReport.
TEST_F(CounterSessionTest, BrokenReportIsLoggedAndPassedToTheReportThread) {
    TProbeSession& s = MakeOpen(ctSerial);
    s.ReadScript.push_back({1, "7015; many"});
    EXPECT_THROW(s.GetReport(), EConvertError);
    s.ReadScript.push_back({1, "XY12; what"});
    EXPECT_THROW(s.GetReport(), EConvertError);
    EXPECT_EQ(LogCount(".ReportAuswerten failed"), 2);
}

// Stamps in records are already in units of 100 ms, so 55 goes with 5500 ms and reaches the
// sampler unchanged, unlike the seconds in a 7015 line.
TEST_F(CounterSessionTest, RecordFormTakesDataAndStampsFromTheRecord) {
    SetSessionProfi(true);
    TProbeSession& s = MakeOpen(ctSerial);
    s.ReportStruct = true;
    TOVN_ReportStruct stamp;
    stamp.SetTimestamp7016(55);
    stamp.SetMs(5500);
    s.RecordScript.push_back(stamp);
    EXPECT_TRUE(s.GetReport());
    EXPECT_EQ(Sampler.TimeStamps, (std::vector<std::int64_t>{55}));
    EXPECT_TRUE(Logged(".ReportAuswerten: 100ms: 55 FDeviceMs=5500"));

    TOVN_ReportStruct data;
    TChannelValues values{};
    values[0] = values[1] = 10000000.0;
    data.SetDoubles(0x2600, 2, values);
    data.SetMs(5600);
    s.RecordScript.push_back(data);
    EXPECT_TRUE(s.GetReport());
    EXPECT_EQ(s.FLastHeaderWord, 0x2600u);
    EXPECT_EQ(s.PHM_DM->GetSampleCount(-1, hsNone), 1);
}

// Every text a sample hands to the multi-sampler and to the data server, as one
// string per sample.
class TSampleTexts : public TMultiSamplerSink {
public:
    void BaseAddStrings(std::int32_t, bool, const TMultiSamplerStrings& s) override { Add("std", s); }
    void BaseAddStringsVirtual(std::int32_t, bool, const TMultiSamplerStrings& s) override { Add("virt", s); }
    void BaseAddStringsSpecial(std::int32_t, bool, const TMultiSamplerStrings& s) override {
        Add("special", s);
    }
    void BaseAddTimeStamp(std::int32_t, bool, std::int64_t) override {}
    void BaseAddWarning(std::int32_t, bool, const std::string& text) override {
        Text += "warning " + text + "\n";
    }
    void SetSessionSyncTime(std::int32_t, bool, const std::string& text) override {
        Text += "sync " + text + "\n";
    }
    void UpdateSession(std::int32_t, bool, std::int32_t, const std::string&) override {}
    // Server lines go into the same text as the sampler's records, so one check per sample covers
    // both ways out.
    void Served(const std::string& line) { Text += "server " + line + "\n"; }

    std::string Text;
    // Records whose time text (element 9) carries a separator.
    int TimedRecords = 0;

private:
    void Add(const char* kind, const TMultiSamplerStrings& s) {
        Text += kind;
        // Fields are joined with a bar, so that the joining itself adds neither "." nor ",".
        for (const std::string& element : s)
            Text += "|" + element;
        Text += "\n";
        // Counting these records guards against a test that passes only because no time text with
        // a fraction was ever produced.
        TimedRecords += SeparatorsIn(s[9]) != 0;
    }
};

// The device time of a sample becomes its time text with the log options of
// that moment; the user switching the log separator meanwhile never leaves a
// record whose time text and fields, or whose fields among themselves, mix
// "." and ",": the line made of it would.
TEST_F(CounterSessionTest, TimeTextAndFieldsOfASampleKeepOneSeparatorWhileTheUserSwitchesIt) {
    Settings = std::make_unique<TQTRSettings>(std::string());
    // The milliseconds bring a decimal separator into the time text; without them it could not
    // disagree with the fields.
    Settings->SetLogTimeFormat("YYMMDD HHNNSS.ZZZ");
    Settings->SetDecSepLog('.');
    Settings->SetLogTimeSourcePHM(true);
    TProbeSession& s = MakeOpen(ctSerial);
    TVirtualFactors difference{};
    // The factors -1 and 1 make the first virtual channel the second input minus the first, so
    // that virtual records are produced for both data managers.
    difference[0] = -1.0;
    difference[1] = 1.0;
    s.SetVirtualFactors(1, difference);
    s.SetIVCVirtualFactors(1, difference);
    s.AddSamplerLogTypes(1u << 1 | 1u << 11 | 1u << 12 | 1u << 17);
    s.PHM_DM->SetAddLogStrings(true);
    s.IVC_DM->SetAddLogStrings(true);
    TSampleTexts texts;
    SetMultiSampler(&texts);
    const auto serve = [&texts](std::int32_t, const std::string& line, std::int32_t, TDateTime) {
        texts.Served(line);
    };
    s.PHM_DM->FOnTakeLogData = serve;
    s.IVC_DM->FOnTakeLogData = serve;

    int mixed = 0;
    std::string example;
    std::int64_t rounds = 0;
    {
        TSeparatorSwitcher user;
        const auto sample = [&](const std::string& line, std::int64_t ms) {
            // Each sample is judged alone, because a switch between two samples is allowed and
            // only a mix within one is an error.
            texts.Text.clear();
            Feed(s, line, ms);
            const int found = SeparatorsIn(texts.Text);
            user.Sampled(found);
            // The value 3 means that both separators were found. All such samples are counted, but
            // only the first text is kept for the failure message.
            if (found == 3 && mixed++ == 0) example = texts.Text;
        };
        // A frequency sample and an interval sample each round.
        for (std::int64_t k = 1; user.Feeding(); ++k) {
            // The device time grows by 100 ms a round, matching interval index 6 in the header.
            // The interval line that follows brings no time of its own.
            sample(FrequencyLine(), 100 * k);
            std::string interval = "7900;";
            for (int c = 1; c <= 2; ++c)
                interval += FormatNumberText('.', "%13.3f;", static_cast<double>(k) + c * 0.5);
            sample(interval, -1);
            rounds = k;
        }
        user.Stop();
        EXPECT_TRUE(user.Enough()) << user.Report();
    }
    EXPECT_EQ(mixed, 0) << "the first sample that mixes:\n" << example;
    // Both streams' records carried the device time as their time text.
    EXPECT_GE(texts.TimedRecords, 4 * rounds - 4);
    // Puts the rig's sampler back before the local one goes out of scope, so that no pointer to it
    // is left behind.
    SetMultiSampler(&Sampler);
    Settings.reset();
}

} // namespace
