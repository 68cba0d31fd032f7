/*
 * Checks how a sensor session opens its device, takes polled records, warns about out-of-range
 * values and keeps its settings over restarts. In most tests a session opens, Clock.Step lets its
 * device poll, and GetReport moves a waiting record into the session's data manager, which then
 * yields log lines, syncs and warnings. Messages, states, syncs and sampler calls end up in
 * recorders shared through the fixture. Their Take calls hand out what has gathered and empty
 * them, so the place of such a call decides which effects the next expectation sees. Later tests
 * write settings to a file and read it back, or count open files and logger ids.
 */
#include "sensors/QTR_SensorSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/App_Settings.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Network.h"
#include "core/QTR_Settings.h"
#include "fakes/LogCapture.h"
#include "fakes/SensorStepClock.h"
#include "fakes/SilentModuleSession.h"
#include "fakes/TempFolder.h"
#include "fakes/ljmlib/FakeLJMLibrary.h"
#include "sensors/LJM_Library.h"
#include "sensors/LabJack_Device.h"
#include "sensors/SNMP_Device.h"
#include "sensors/SensorSessionKit.h"
#include "sessions/QTR_ReportThread.h"
#include "sessions/QTR_Sessions.h"

using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace {

// Sessions are made inside the test bodies and end there, before these members do, so the
// callbacks, the log and the clock handed to them stay valid for their whole life.
class SensorSessionTest : public ::testing::Test {
protected:
    // Builds an unopened session of type T, number 1, wired to the fixture's recorders. The
    // default type accepts demo, SNMP and scripted open strings; a LabJack test passes its own
    // type.
    template <class T = TScriptedSensorSession> std::unique_ptr<T> Make(const std::string& openString) {
        auto session = std::make_unique<T>(Log.Id(), 1, Events.States(), Events.Messages());
        session->SetOpenParams(openString, ctDemoNone, 0x00FF00, "");
        // The step clock has to be in place before OpenDevice, so that polls come from Clock.Step
        // and not from real time.
        session->SetPollClock(Clock.Clock());
        // Drops states raised while the session was being set up, so a test sees only those from
        // its own calls.
        Events.TakeStates();
        return session;
    }
    // As the report thread does: until the session has nothing more.
    int Drain(TSensorSessionItem& session) {
        int records = 0;
        while (session.GetReport())
            ++records;
        // The last GetReport, which returned false, is not counted: three waiting records mean
        // four calls and a result of 3.
        return records;
    }

    TLogCapture Log;
    TSyncRecorder Syncs;
    TRecordingSampler Sampler;
    TSessionEvents Events;
    TSensorStepClock Clock;
};

} // namespace

TEST_F(SensorSessionTest, ADemoSessionNeedsNoCounterAndLogsEverySample) {
    auto session = Make("DemoSensor");
    EXPECT_EQ(session->SessionType, stSensor);
    EXPECT_EQ(session->Name, "TSensorSessionItem[1/False]");
    EXPECT_EQ(session->Channels.GetName(3), "Sensor_B3");
    EXPECT_EQ(session->MinRateIndex, 6);
    EXPECT_EQ(session->MaxRateIndex, 13);
    // The flag starts out true for every kind of open string used here. Only opening decides
    // whether a counter session is really needed, and the demo clears it.
    EXPECT_TRUE(session->NeedsCounterSession);

    std::string error = "x";
    ASSERT_TRUE(session->OpenDevice(error));
    EXPECT_EQ(error, "");
    EXPECT_TRUE(session->Connected);
    EXPECT_FALSE(session->NeedsCounterSession);
    // Recorded messages read as a number, a kind letter and the text. Number 71 covers both
    // opening and a wanted disconnect; a lost module is reported under 72 instead.
    EXPECT_THAT(Events.TakeMessages(), ElementsAre("71 i Connected to: DemoSensor"));
    EXPECT_THAT(Events.TakeStates(), ElementsAre(nullptr));
    // The last number is the polling interval in milliseconds: 1000 after this open, 20000 once
    // the interval test has switched to 20 s.
    EXPECT_THAT(Syncs.Take(), ElementsAre("6 9 1000"));

    ASSERT_TRUE(Clock.Step(3));
    // One wake-up of the report thread drains every record.
    EXPECT_EQ(Drain(*session), 3);
    const std::vector<std::string> lines = Sampler.TakeLines();
    ASSERT_THAT(lines, SizeIs(3));
    EXPECT_THAT(lines, Each(SizeIs(6 * TQTR_SensorDM::CLogFieldWidth)));
    // The literals assume fields of 26 characters: the second field starts at offset 26 and holds
    // 22 blanks plus the four of "1.50". A change of CLogFieldWidth must be followed here and in
    // the other tests that spell out blanks.
    EXPECT_EQ(lines[2].substr(26, 26), std::string(22, ' ') + "1.50"); // the ramp's third step
    EXPECT_EQ(session->GetSensorDM()->GetChannelCount(), 6);
    EXPECT_EQ(session->GetSensorDM()->GetCurrentValues().at(1), 1.5);
    // One sync for three records: it reports the channel count, which changes only with the first
    // record, from 0 to 6.
    EXPECT_THAT(Syncs.Take(), ElementsAre("3 2 6"));

    session->CloseDevice(true);
    EXPECT_FALSE(session->Connected);
    EXPECT_THAT(Events.TakeMessages(), ElementsAre("71 i Disconnect"));
    EXPECT_THAT(Sampler.TakeCalls(), Contains("1 event 12"));
    // Kept, but no longer polling.
    ASSERT_NE(session->GetSensorDevice(), nullptr);
    EXPECT_FALSE(session->GetSensorDevice()->IsOpen());
}

// Failed opens report through the error text alone. Three sessions share the message recorder
// here, yet it holds one entry, from the SNMP session that did open.
TEST_F(SensorSessionTest, OpenStringsChooseTheDevice) {
    auto unknown = Make("SNMP:10.0.0.1");
    std::string error;
    EXPECT_FALSE(unknown->OpenDevice(error));
    EXPECT_EQ(error, "Unknown Device: SNMP:10.0.0.1");
    EXPECT_EQ(unknown->GetSensorDevice(), nullptr);

    auto snmp = Make("TCW122B-CM: 127.0.0.1");
    ASSERT_TRUE(snmp->OpenDevice(error));
    const auto device = std::dynamic_pointer_cast<TSNMP_Device>(snmp->GetSensorDevice());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetHost(), "127.0.0.1");
    EXPECT_TRUE(snmp->NeedsCounterSession);
    // An address part may not exceed 255, so 256 fails while the open string is examined, and no
    // device is left behind.
    auto bad = Make("TCW122B-CM: 127.0.0.256");
    EXPECT_FALSE(bad->OpenDevice(error));
    EXPECT_EQ(error, "Invalid IP address: 127.0.0.256");
    EXPECT_EQ(bad->GetSensorDevice(), nullptr);
    EXPECT_FALSE(bad->Connected);
    EXPECT_THAT(Events.TakeMessages(), ElementsAre("71 i Connecting to: TCW122B-CM: 127.0.0.1"));

    // The check timer found no counter session.
    snmp->SetOVNmissing();
    // Only the session's open state changes: the device is closed like after CloseDevice, but the
    // message names the reason.
    EXPECT_FALSE(snmp->Connected);
    EXPECT_FALSE(device->IsOpen());
    EXPECT_THAT(Events.TakeMessages(), ElementsAre("71 i Disconnect (missing PHM)"));
    snmp->SetOVNmissing(); // closed already: nothing more
    EXPECT_THAT(Events.TakeMessages(), IsEmpty());
}

TEST_F(SensorSessionTest, ALabJackSessionOpensTheLibrarysDemoDevice) {
    TFakeLJMLibrary fake;
    // Each input gets its own voltage, 0.5 up to 7.5, so a mixed-up channel order would show. The
    // eighth log field must then read 7.50.
    for (int i = 0; i < 8; ++i)
        fake->Volts[i] = i + 0.5;
    auto session = Make<TLabJackSessionItem>("LabJack-T4: DemoSensor");
    EXPECT_EQ(session->SessionType, stLabJack);
    EXPECT_EQ(session->Name, "TLabJackSessionItem[1/False]");
    EXPECT_EQ(session->MinRateIndex, 2);
    std::string error;
    ASSERT_TRUE(session->OpenDevice(error)) << error;
    // LJM opens its built-in demo device under the identifier "-2", so the session has to
    // translate its own open string.
    EXPECT_STREQ(fake->LastOpenIdentifier, "-2");
    EXPECT_TRUE(session->NeedsCounterSession);
    EXPECT_THAT(Events.TakeMessages(), ElementsAre("71 i Connected to: LabJack-T4: DemoSensor"));
    ASSERT_TRUE(Clock.Step());
    EXPECT_EQ(Drain(*session), 1);
    const std::vector<std::string> lines = Sampler.TakeLines();
    ASSERT_THAT(lines, SizeIs(1));
    EXPECT_EQ(lines[0].size(), 8 * TQTR_SensorDM::CLogFieldWidth);
    EXPECT_EQ(lines[0].substr(7 * 26), std::string(22, ' ') + "7.50");

    // The same text opens a plain sensor session; a LabJack session insists on the "LabJack-T4: "
    // prefix.
    auto other = Make<TLabJackSessionItem>("DemoSensor");
    EXPECT_FALSE(other->OpenDevice(error));
    EXPECT_EQ(error, "Unknown Device: DemoSensor");
}

TEST_F(SensorSessionTest, DeviceErrorsBecomeMessagesAndALostModuleClosesTheSession) {
    auto session = Make("Scripted");
    // Next is the device the session will take at its next open. Keeping a second reference lets
    // the test script results later, and still use the device after the session has dropped it.
    const std::shared_ptr<TScriptedSensorDevice> device = session->Next;
    std::string error;
    ASSERT_TRUE(session->OpenDevice(error));
    EXPECT_TRUE(session->NeedsCounterSession);
    Events.TakeMessages();
    Sampler.TakeCalls();
    Events.TakeStates();

    // Each GetReport uses up one result. The timeout passes without a message, the failed request
    // gives one, and neither closes the session: the record written below is still taken.
    device->Results = {{OVN_Err_RequestTimeout, ""}, {OVN_Err_RequestFailed, "SNMP request failed 2"}};
    EXPECT_FALSE(session->GetReport());
    EXPECT_FALSE(session->GetReport());
    EXPECT_THAT(Events.TakeMessages(), ElementsAre("21 e SNMP request failed 2"));
    EXPECT_TRUE(session->Connected);
    device->Write({20.5, 21.5});
    EXPECT_TRUE(session->GetReport());

    // A window on the GUI thread reads the device while the module gets lost.
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    // The capture copies the shared pointer on the main thread, before the loss is scripted. That
    // copy keeps the device alive for the reader when the session lets go of its own. An empty
    // unit or an unexpected warning flag ends the loop early, and the count of 100 is then missed.
    std::thread window([&, hold = session->GetSensorDevice()] {
        while (!stop.load()) {
            if (hold->GetChannelUnit(1).empty() || hold->GetRangeInfo(2).Warning) break;
            ++reads;
            std::this_thread::yield();
        }
    });
    device->Results = {
        {OVN_DeviceNotConnected, "No device at 10.0.0.9 Please check SNMP support in the device"}};
    EXPECT_FALSE(session->GetReport());
    EXPECT_FALSE(session->Connected);
    EXPECT_TRUE(session->ConnectionLost);
    // A lost device is dropped, whereas CloseDevice keeps the closed one. Callers must therefore
    // expect a null pointer after any GetReport.
    EXPECT_EQ(session->GetSensorDevice(), nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Gives the reader time to reach 100 reads in total. The 20 s limit turns a stuck or stopped
    // reader into a failed expectation instead of a hang.
    while (reads.load() < 100 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    stop = true;
    window.join();
    EXPECT_GE(reads.load(), 100);

    EXPECT_THAT(Events.TakeMessages(),
                ElementsAre("72 e No device at 10.0.0.9 Please check SNMP support in the device"));
    EXPECT_THAT(Sampler.TakeCalls(), Contains("1 event 12"));
    EXPECT_THAT(Events.TakeStates(), ElementsAre(nullptr));
    EXPECT_FALSE(session->GetReport());
    EXPECT_THAT(Log.Text(), HasSubstr("TSensorSessionItem[1/False].GetReport free device"));
}

TEST_F(SensorSessionTest, CommandsReachTheDeviceAndAnIntervalChangeClearsTheData) {
    auto session = Make("DemoSensor");
    session->SetCommand("\x2D", "20 s");
    EXPECT_THAT(Events.TakeMessages(), ElementsAre("76 e Command 2D ignored: no device"));

    std::string error;
    ASSERT_TRUE(session->OpenDevice(error));
    ASSERT_TRUE(Clock.Step(2));
    EXPECT_EQ(Drain(*session), 2);
    // Empties the recorders, so that what follows can be tied to the commands alone.
    Events.TakeMessages();
    Syncs.Take();
    Sampler.TakeCalls();

    session->SetCommand("\x2E", "bad");
    EXPECT_THAT(Events.TakeMessages(), ElementsAre("76 e Unknown command 2E"));

    session->SetCommand("\x2D", "Interval 20s");
    EXPECT_THAT(Events.TakeMessages(), ElementsAre("75 i Cmd Interval 20s"));
    EXPECT_EQ(session->GetInterval(), 20000);
    EXPECT_EQ(session->GetSensorDM()->GetSampleCount(-1, 0), 0);
    // Order matters in both lists: the channel count falls to 0 first, then the reset is
    // announced. The sampler sees its two events in the matching sequence, 4 before 3.
    EXPECT_THAT(Syncs.Take(), ElementsAre("3 2 0", "1 3 0"));
    EXPECT_THAT(Sampler.TakeCalls(), ElementsAre("1 event 4", "1 event 3"));

    // The next record tells the main window about the new interval.
    ASSERT_TRUE(Clock.Step());
    EXPECT_EQ(Drain(*session), 1);
    EXPECT_THAT(Events.TakeMessages(), ElementsAre("13 i Interval setting changed to 20s"));
    EXPECT_THAT(Syncs.Take(), ElementsAre("3 2 6", "6 13 20000"));

    session->SetCommand("\x33", "3 channels");
    ASSERT_TRUE(Clock.Step());
    EXPECT_EQ(Drain(*session), 1);
    // Checked only after another record, because the data manager learns the channel count from
    // the values it is given.
    EXPECT_EQ(session->GetSensorDM()->GetChannelCount(), 3);
}

namespace {

// One scenario for the range check. RepeatCount 0 warns at the first out-of-range sample, and
// IdleMinutes 0 sets no pause between warnings.
struct TRangeRun {
    std::int32_t RepeatCount;
    std::int32_t IdleMinutes;
    TSensorRangeInfo Range;         // of channel 2
    std::vector<double> Channel2;   // one value per sample
    std::uint64_t StepMs;           // time between samples
    std::vector<int> WarnedSamples; // 1-based
};

} // namespace

TEST_F(SensorSessionTest, RangeWarningsFollowRepeatCountAndIdleTime) {
    // In the second run two high samples are followed by 15, which is in range, so the count
    // starts again and samples 4, 5 and 6 make up the three. In the third run sample 6 comes
    // exactly 5 x 60,000 ms after sample 1 and warns, so the pause is over once the full five
    // minutes are reached. Limits themselves count as in range: 0 passes a range of 0 to 0.
    const std::vector<TRangeRun> runs = {
        // Every third out-of-range sample warns; the count restarts after each.
        {3, 0, {10, 20, true}, std::vector<double>(9, 25.0), 1000, {3, 6, 9}},
        // A value back in range restarts the count.
        {3, 0, {10, 20, true}, {25, 25, 15, 25, 25, 25}, 1000, {6}},
        // At most one warning per five minutes, whatever the channel does.
        {0, 5, {10, 20, true}, std::vector<double>(12, 25.0), 60000, {1, 6, 11}},
        // A range of 0 .. 0 warns for everything but 0.
        {0, 0, {0, 0, true}, {0, 0.1, -0.1, 0}, 1000, {2, 3}},
        // A disabled range never warns.
        {0, 0, {0, 0, false}, {5, 6}, 1000, {}},
    };
    for (const TRangeRun& run : runs) {
        SCOPED_TRACE(std::to_string(run.RepeatCount) + "/" + std::to_string(run.IdleMinutes));
        // A new session for every run, so neither the repeat count nor the time of the last
        // warning carries over.
        auto session = Make("Scripted");
        session->SetSensorDevice(session->Next);
        session->SetRangeInfo(2, run.Range);
        session->SetAlarmParams(run.RepeatCount, run.IdleMinutes, false);
        // Past 2^32 ms: the tick must not wrap.
        std::uint64_t now = 0xFFFFFFFFull - 90000;
        // The lambda reads now by reference, so raising it below moves the session's time. Only
        // the run with 60,000 ms steps crosses the 32-bit limit: its third sample is 120,000 ms
        // after the start, which lies 90,001 ms before 2^32.
        session->SetTickSource([&now] { return now; });
        std::vector<int> warned;
        for (std::size_t i = 0; i < run.Channel2.size(); ++i) {
            // An empty text means no warning. Values are numbered from channel 1, so the second
            // element belongs to channel 2, whose range the run sets.
            if (!session->CheckRanges({1.0, run.Channel2[i]}).empty())
                warned.push_back(static_cast<int>(i + 1));
            now += run.StepMs;
        }
        EXPECT_EQ(warned, run.WarnedSamples);
    }
}

TEST_F(SensorSessionTest, AWarningReachesTheMessagesAndTheLogOnlyWhenAsked) {
    auto session = Make("Scripted");
    session->SetSensorDevice(session->Next);
    session->SetRangeInfo(2, {0, 100, true});
    session->SetRangeInfo(5, {0, 10, true});
    // All warning channels share one text, with two decimals and a comma between thousands.
    // Calling CheckRanges directly returns the text but posts no message: the loop below finds
    // only its own.
    EXPECT_EQ(session->CheckRanges({1, 1234.5678, 1, 1, 20.0}),
              "Sensor warning on channel 2: 1,234.57, 5: 20.00");

    for (const bool addToLog : {false, true}) {
        SCOPED_TRACE(addToLog);
        session->SetAlarmParams(0, 0, addToLog);
        Sampler.TakeCalls();
        // Storing a record runs the range check as well. The warning always reaches the messages;
        // with addToLog it also follows the sample's line in the log, otherwise that line stays
        // the last call.
        session->GetSensorDM()->AddValues({5, 500}, 0x0900);
        EXPECT_THAT(Events.TakeMessages(), ElementsAre("42 w Sensor warning on channel 2: 500.00"));
        const std::vector<std::string> calls = Sampler.TakeCalls();
        ASSERT_FALSE(calls.empty());
        EXPECT_THAT(calls.back(),
                    addToLog ? std::string("1 warning Sensor warning on channel 2: 500.00")
                             : "1 line " + std::string(22, ' ') + "5.00" + std::string(20, ' ') + "500.00");
    }
}

TEST_F(SensorSessionTest, SettingsKeepAlarmOptionsRangesAndInterval) {
    TAppSettings settings;
    // The three parts are repeat count, idle minutes and whether warnings go to the log.
    settings.WriteString("S_Alarm", "3, 5, True");
    settings.WriteString("S_Interval", "2000");
    settings.WriteString("S_OpenString", "DemoSensor");
    settings.WriteString("S_RangeInfo_2", "1.5, 9, True");
    auto session = Make("DemoSensor");
    session->ReadSettings(settings, "S_");
    EXPECT_EQ(session->GetAlarmParams().RepeatCount, 3);
    EXPECT_EQ(session->GetAlarmParams().IdleMinutes, 5);
    EXPECT_TRUE(session->GetAlarmParams().AddToLog);
    EXPECT_EQ(session->GetInterval(), 2000);

    // A damaged value keeps what was there, with an error line; nothing throws.
    for (const std::string text :
         {"1, 2", "x, 2, True", "1, 2, True, 4", "-1, 2, True", "1, 99999999999, False"}) {
        SCOPED_TRACE(text);
        // The texts have too few parts, a part that is no number, too many parts, a negative count
        // and a number too large for 32 bits. Each is refused as a whole, so no part of it
        // replaces the older values.
        settings.WriteString("S_Alarm", text);
        session->ReadSettings(settings, "S_");
        EXPECT_EQ(session->GetAlarmParams().RepeatCount, 3);
        EXPECT_TRUE(session->GetAlarmParams().AddToLog);
        EXPECT_THAT(Log.Text(),
                    HasSubstr(".ReadSettings S_Alarm=" + text + " is no alarm setting, kept 3, 5, True"));
    }
    settings.WriteString("S_Alarm", "3, 5, True");

    // The device opened takes the interval, and its ranges from the application's
    // settings under the session's prefix.
    Settings = std::make_unique<TQTRSettings>("");
    Settings->WriteString("S_RangeInfo_2", "1.5, 9, True");
    session->ReadSettings(settings, "S_");
    std::string error;
    ASSERT_TRUE(session->OpenDevice(error));
    const auto device = session->GetSensorDevice();
    // From here on the application's settings are gone. Whatever the device knows was read while
    // opening, and the second open below can get its ranges only from the session.
    Settings.reset();
    EXPECT_EQ(device->GetIntervalMs(), 2000);
    EXPECT_EQ(device->GetRangeInfo(2).Min, 1.5);
    EXPECT_TRUE(device->GetRangeInfo(2).Warning);
    session->SetAlarmParams(4, 0, false);
    session->SaveSettings(settings, "S_");
    EXPECT_EQ(settings.ReadString("S_Alarm", ""), "4, 0, False");
    EXPECT_EQ(settings.ReadString("S_RangeInfo_2", ""), "1.5, 9, True");
    EXPECT_EQ(settings.ReadString("S_Interval", ""), "2000");

    // A new open keeps the ranges set since, not only the saved ones.
    session->SetRangeInfo(3, {-1, 1, true});
    session->CloseDevice(true);
    ASSERT_TRUE(session->OpenDevice(error));
    // The test still holds the first device, so its address cannot be reused and differing
    // pointers prove a new object.
    EXPECT_NE(session->GetSensorDevice(), device);
    EXPECT_TRUE(session->GetSensorDevice()->GetRangeInfo(3).Warning);
    EXPECT_FALSE(device->IsOpen());
}

TEST_F(SensorSessionTest, TheReportThreadDrainsWhileTheGuiReadsAndCloses) {
    CreateSessionLists();
    auto owned = Make("DemoSensor");
    // The registry owns the session after Put, so this plain pointer is valid until
    // FreeSessionLists.
    TSensorSessionItem* session = owned.get();
    GetSessionRegistry()->Put(1, std::move(owned));
    std::string error;
    ASSERT_TRUE(session->OpenDevice(error));
    {
        // The inner block ends the report thread before FreeSessionLists destroys the sessions it
        // works on.
        TQTR_ReportThread thread(nullptr, *GetSessionRegistry());
        TQTR_SensorDM* dm = session->GetSensorDM();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int polls = 0;
        // The GUI side: the plot and the table read while polls arrive.
        while (dm->GetSampleCount(-1, 0) < 20 && std::chrono::steady_clock::now() < deadline) {
            // Only successful steps count, and there are no more than 20. After that the loop just
            // reads until the report thread has caught up, which makes the exact counts below
            // possible.
            if (polls < 20 && Clock.Step()) {
                ++polls;
                thread.GetEvent().SetEvent();
            }
            std::vector<double> run;
            // GetValues is called between Lock and Unlock, since the report thread may be adding a
            // sample; GetCurrentValues is called without them.
            dm->Lock();
            dm->GetValues(run, 2, 0, 5);
            dm->Unlock();
            dm->GetCurrentValues();
            session->GetInterval();
        }
        EXPECT_EQ(dm->GetSampleCount(-1, 0), 20);
        session->CloseDevice(true);
    }
    FreeSessionLists();
    // Exactly one line per poll: no sample was lost or logged twice between the threads.
    EXPECT_THAT(Sampler.TakeLines(), SizeIs(20));
}

namespace {

// Entry n-1 belongs to channel n, and the tests compare by position. The texts must be spelled
// just as SensorRangeToText writes them, because they are compared as strings.
const std::vector<std::pair<std::string, std::string>> CRanges = {
    {"S_RangeInfo_1", "1.5, 9, True"},   {"S_RangeInfo_2", "0, 0, False"},
    {"S_RangeInfo_3", "18, 24.5, True"}, {"S_RangeInfo_4", "30, 70, True"},
    {"S_RangeInfo_5", "-5, 40, False"},  {"S_RangeInfo_6", "20, 60, True"}};

// A program's settings file: written by one run, read by the next.
void WriteFile(TTempFolder& folder, TAppSettings& settings) {
    settings.SaveAs(folder.File("QTR_App_64.ini"));
}
// Starts from an empty settings object, so only what really reached the file carries over to the
// next run.
std::unique_ptr<TAppSettings> ReadFile(TTempFolder& folder) {
    auto settings = std::make_unique<TAppSettings>();
    settings->LoadFromFile(folder.File("QTR_App_64.ini"));
    return settings;
}
std::vector<std::string> RangeTexts(TSensorSessionItem& session, int count) {
    std::vector<std::string> texts;
    for (int n = 1; n <= count; ++n)
        texts.push_back(SensorRangeToText(session.GetRangeInfo(n)));
    return texts;
}
std::vector<std::string> Values(const std::vector<std::pair<std::string, std::string>>& keys) {
    std::vector<std::string> values;
    for (const auto& [key, value] : keys)
        values.push_back(value);
    return values;
}

} // namespace

TEST_F(SensorSessionTest, RangesSurviveARestartWhileTheModuleCannotBeReached) {
    TTempFolder folder("sensorranges");
    {
        TAppSettings first;
        first.WriteString("S_OpenString", "TCW122B-CM: 127.0.0.1");
        for (const auto& [key, value] : CRanges)
            first.WriteString(key, value);
        WriteFile(folder, first);
    }
    // Two starts in a row with the module off: its device goes at the first poll.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        auto settings = ReadFile(folder);
        auto session = Make<TSilentModuleSession>("TCW122B-CM: 127.0.0.1");
        session->ReadSettings(*settings, "S_");
        // The session itself holds the ranges before any device exists, which is why losing the
        // device cannot take them away.
        EXPECT_EQ(RangeTexts(*session, 6), Values(CRanges));
        std::string error;
        ASSERT_TRUE(session->OpenDevice(error)) << error;
        EXPECT_EQ(session->GetSensorDevice()->GetRangeInfo(3).Max, 24.5) << "handed to the device";
        ASSERT_TRUE(Clock.Step());
        EXPECT_FALSE(session->GetReport());
        EXPECT_TRUE(session->ConnectionLost);
        EXPECT_EQ(session->GetSensorDevice(), nullptr);
        EXPECT_THAT(Events.TakeMessages(),
                    Contains("72 e No device at 127.0.0.1 Please check SNMP support in the device"));
        // The user's warnings are kept, also one set while the module is away.
        EXPECT_EQ(RangeTexts(*session, 6), Values(CRanges));
        // Done in the second start only, as both starts first expect the unchanged list. The value
        // must reach the file without a device to hold it.
        if (start == 2) session->SetRangeInfo(2, {-1, 1, true});
        session->SaveSettings(*settings, "S_");
        WriteFile(folder, *settings);
    }
    auto last = ReadFile(folder);
    std::vector<std::pair<std::string, std::string>> expected = CRanges;
    expected[1].second = "-1, 1, True";
    for (const auto& [key, value] : expected)
        EXPECT_EQ(last->ReadString(key, "missing"), value) << key;
}

TEST_F(SensorSessionTest, AStoredHostNameIsResolvedAsTheDialogDoes) {
    // nslookup's answers for the names.
    class TNames : public TNetSystem {
    public:
        // Answers by the last argument, whatever the command. The server's own Address line comes
        // first and must not be taken for a result. "module" has one address, "twice" has two and
        // other names have none; just one address is accepted, so two fail like none.
        TCommandResult Run(const std::string&, const std::vector<std::string>& args) override {
            TCommandResult r{true, 0, "Server:\t\t127.0.0.53\nAddress:\t127.0.0.53#53\n\n"};
            const std::string name = args.empty() ? std::string() : args.back();
            const std::vector<std::string> addresses = name == "module" ? std::vector<std::string>{"10.0.0.9"}
                                                       : name == "twice"
                                                           ? std::vector<std::string>{"10.0.0.1", "10.0.0.2"}
                                                           : std::vector<std::string>{};
            for (const std::string& a : addresses)
                r.Output += "Name:\t" + name + "\nAddress: " + a + "\n";
            return r;
        }
        std::string LocalHostName() override { return "lab"; }
        // Returns nothing, so a resolved address can only have come from the output of Run.
        std::vector<std::string> ResolveIPv4(const std::string&) override { return {}; }
    } names;
    struct TCase {
        std::string OpenString;
        std::string Host; // empty: not opened
        std::string Error;
    };
    const std::vector<TCase> cases = {
        {"TCW122B-CM: HOST:/module", "10.0.0.9", ""},
        // The port a counter's form carries is not the module's.
        {"TCW122B-CM: HOST:/module:9999", "10.0.0.9", ""},
        {"TCW122B-CM: HOST:/twice", "", "Host name twice not found"},
        {"TCW122B-CM: HOST:/nowhere", "", "Host name nowhere not found"},
        {"TCW122B-CM: 10.0.0.7", "10.0.0.7", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.OpenString);
        auto session = Make(c.OpenString);
        session->SetNetSystem(&names);
        std::string error;
        EXPECT_EQ(session->OpenDevice(error), !c.Host.empty());
        EXPECT_EQ(error, c.Error);
        const auto device = std::dynamic_pointer_cast<TSNMP_Device>(session->GetSensorDevice());
        if (c.Host.empty()) {
            EXPECT_EQ(device, nullptr);
            EXPECT_FALSE(session->Connected);
            EXPECT_THAT(Events.TakeMessages(), IsEmpty());
            continue;
        }
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->GetHost(), c.Host);
        // The message shows the open string as stored, not the address found for it.
        EXPECT_THAT(Events.TakeMessages(), ElementsAre("71 i Connecting to: " + c.OpenString));
        session->CloseDevice(true);
        Events.TakeMessages();
    }
}

TEST_F(SensorSessionTest, EveryOpenLeavesOneDebugFileAndOneLoggerBehindAtMost) {
    TTempFolder folder("sensordebug");
    auto session = Make("DemoSensor");
    session->DebugPath = folder.Dir();
    session->DebugLevel = 2;
    auto openFiles = [&] {
        int n = 0;
        // On Linux each entry here links to a file the process has open. Counting targets below
        // the temporary folder finds debug files that were never closed.
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const auto target = std::filesystem::read_symlink(entry.path(), ec);
            if (!ec && target.string().rfind(folder.Dir(), 0) == 0) ++n;
        }
        return n;
    };
    std::set<std::int32_t> loggers;
    for (int open = 0; open < 20; ++open) {
        std::string error;
        ASSERT_TRUE(session->OpenDevice(error)) << error;
        const auto device = session->GetSensorDevice();
        loggers.insert(device->LogId);
        EXPECT_EQ(device->GetDebugFileName().rfind(folder.File("Sensor_DemoSensor"), 0), 0u)
            << device->GetDebugFileName();
        session->CloseDevice(true);
    }
    EXPECT_LE(openFiles(), 1);
    // Twenty opens may use two loggers, not one: the session keeps its closed device until the
    // next open replaces it, so an old and a new device can exist together.
    EXPECT_LE(loggers.size(), 2u);
    session.reset();
    EXPECT_EQ(openFiles(), 0);

    // A device that takes a freed device's logger starts as with a new one:
    // not in the "create new" mode the session set, which would rename its file.
    TQTR_DemoSensorDevice next;
    // Makes sure the new device really got a used logger; otherwise the file name check below
    // would prove nothing.
    EXPECT_EQ(loggers.count(next.LogId), 1u);
    next.SetDebugRootFolder(folder.Dir());
    std::string error;
    next.SetDebugFile(error, true, "next", false);
    EXPECT_EQ(next.GetDebugFileName(), folder.File("Sensor_next.txt"));
    next.SetDebugFile(error, false, "next", false);
}

// In the suite that also runs without the library (CTest's "missing" case).
TEST(LJM_LibraryLoad, ALabJackSessionKeepsItsRangesWhenItCannotOpen) {
    // Either outcome is fine. Without the library the exact error is checked; with it the result
    // of opening is left open, and the ranges must survive both ways.
    const bool loaded = LJM_LoadLibrary();
    TRecordingSampler sampler;
    TTempFolder folder("labjackranges");
    const std::vector<std::pair<std::string, std::string>> ranges = {{"S_RangeInfo_1", "0, 5, True"},
                                                                     {"S_RangeInfo_8", "-10, 10, True"}};
    {
        TAppSettings first;
        first.WriteString("S_OpenString", "LabJack-T4: 470012345");
        for (const auto& [key, value] : ranges)
            first.WriteString(key, value);
        WriteFile(folder, first);
    }
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        auto settings = ReadFile(folder);
        // Runs without a log or callbacks, so the session has to cope with null for both.
        TLabJackSessionItem session(-1, 1, nullptr, nullptr);
        session.ReadSettings(*settings, "S_");
        std::string error;
        const bool opened = session.OpenDevice(error);
        if (!loaded) {
            EXPECT_FALSE(opened);
            EXPECT_EQ(error, "Open 470012345 failed: Library libLabJackM.so not loaded");
            EXPECT_EQ(session.GetSensorDevice(), nullptr);
        }
        EXPECT_EQ(SensorRangeToText(session.GetRangeInfo(8)), "-10, 10, True");
        // Called even if opening failed, and before saving, so the ranges written come from a
        // session without an open device.
        session.CloseDevice(true);
        session.SaveSettings(*settings, "S_");
        WriteFile(folder, *settings);
    }
    auto last = ReadFile(folder);
    for (const auto& [key, value] : ranges)
        EXPECT_EQ(last->ReadString(key, "missing"), value) << key;
    LJM_UnloadLibrary();
}
