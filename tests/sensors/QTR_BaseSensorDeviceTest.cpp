/*
 * Checks the sensor base class through its demo device and a scheduled one: commands, lookup
 * tables, range settings, records and the polling thread. GenerateData produces one record and
 * puts it into a ring, and GetReport takes out the oldest, so many tests poll on their own thread
 * and need no clock. The polling tests let TQTR_BaseSensorThread make those calls and replace time
 * with fake clocks, which makes the poll times exact. A fake clock has to outlive the device that
 * uses it, and a log file is detached before its text is read.
 */
#include "sensors/QTR_BaseSensorDevice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/App_Settings.h"
#include "core/QTR_Settings.h"
#include "fakes/DebugLogCapture.h"
#include "fakes/TempFolder.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Takes one record. An empty result can mean an empty ring or a stored record without values.
std::vector<double> Take(TQTR_BaseSensorDevice& device) {
    std::vector<double> values;
    EXPECT_EQ(device.GetReport(values), OVN_No_Err);
    return values;
}

// The demo with its records reachable from the test thread.
class TDemo : public TQTR_DemoSensorDevice {
public:
    // Calls GenerateData on the test thread, with no polling thread running, so the returned
    // record is the one just made.
    std::vector<double> Poll() {
        GenerateData();
        return Take(*this);
    }
    void Write(const std::vector<double>& values) { WriteValues(values); }
};

} // namespace

// One command sent to a new device, with the state expected afterwards. A new device starts at
// 1000 ms with 6 channels, so those numbers mean that nothing changed.
struct SensorCommandCase {
    std::string Command;
    OVN_Result Result;
    std::int32_t IntervalMs;
    std::int32_t ChannelCount;
    bool IntervalChanged;
    std::string ErrorText;
};

TEST(SensorDevice, OneByteCommandsSetIntervalAndChannelCount) {
    // The high digit selects the setting and the low digit its value. 2D takes interval index 13,
    // which is 20000 ms, while 2E is one past the last index and is refused. 34 sends 4 channels;
    // 30 and 3F both give the full 6. A command that is not exactly one byte long is ignored
    // without an error text.
    const std::vector<SensorCommandCase> cases = {
        {"\x2D", OVN_No_Err, 20000, 6, true, ""},
        {"\x29", OVN_No_Err, 1000, 6, false, ""}, // already index 9
        {"\x20", OVN_No_Err, 1, 6, true, ""},
        {"\x2E", OVN_CmdIgnored, 1000, 6, false, "Unknown command 2E"},
        {"\x40", OVN_CmdIgnored, 1000, 6, false, "Unknown command 40"},
        {"\x34", OVN_No_Err, 1000, 4, false, ""},
        {"\x30", OVN_No_Err, 1000, 6, false, ""},
        {"\x3F", OVN_No_Err, 1000, 6, false, ""},
        {"", OVN_CmdIgnored, 1000, 6, false, ""},
        {std::string("\x2D\x34", 2), OVN_CmdIgnored, 1000, 6, false, ""},
    };
    for (const SensorCommandCase& c : cases) {
        SCOPED_TRACE(c.Command.empty() ? std::string("empty") : c.Command);
        // A new device for each case, because an interval or error text left by the case before
        // would spoil the expected defaults.
        TQTR_DemoSensorDevice device;
        EXPECT_EQ(device.SendCommand(c.Command), c.Result);
        EXPECT_EQ(device.GetIntervalMs(), c.IntervalMs);
        EXPECT_EQ(device.ChannelCount.load(), c.ChannelCount);
        EXPECT_EQ(device.TakeIntervalChanged(), c.IntervalChanged);
        // Taking the flag also clears it, so a change is reported once.
        EXPECT_FALSE(device.TakeIntervalChanged());
        EXPECT_EQ(device.GetLastErrorText(), c.ErrorText);
    }
}

// The reader may see the empty start text or either message, but never a mixture of the two, which
// is what an unguarded string could give.
TEST(SensorDevice, ErrorFieldsMayBeWrittenAndReadOnTwoThreads) {
    TQTR_DemoSensorDevice device;
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i)
            device.SendCommand(i % 2 ? "\x2E" : "\x40");
    });
    for (int i = 0; i < 2000; ++i) {
        const std::string text = device.GetLastErrorText();
        // EXPECT rather than ASSERT: an early return would destroy a thread that is still
        // joinable, and that ends the whole program.
        EXPECT_TRUE(text.empty() || text == "Unknown command 2E" || text == "Unknown command 40") << text;
    }
    writer.join();
}

TEST(SensorDevice, IntervalCommandSetsIndexAndHeader) {
    TQTR_DemoSensorDevice device;
    ASSERT_EQ(device.SendCommand("\x2D"), OVN_No_Err);
    EXPECT_EQ(device.GetIntervalIndex(), 13);
    EXPECT_EQ(device.GetIntervalMs(), 20000);
}

TEST(SensorDevice, SetIntervalTakesOnlyTableValues) {
    TQTR_DemoSensorDevice device;
    EXPECT_TRUE(device.SetInterval(1000));
    EXPECT_EQ(device.GetIntervalIndex(), 9);
    EXPECT_EQ(device.GetIntervalMs(), 1000);

    EXPECT_TRUE(device.SetInterval(20));
    EXPECT_EQ(device.GetIntervalIndex(), 4);
    EXPECT_EQ(device.GetIntervalMs(), 20);

    // Values that are not in the table are refused, and the last good setting, index 4 with 20 ms,
    // stays in force.
    for (const std::int32_t ms : {3000, 0, -1, 50000}) {
        EXPECT_FALSE(device.SetInterval(ms)) << ms;
        EXPECT_EQ(device.GetIntervalIndex(), 4);
        EXPECT_EQ(device.GetIntervalMs(), 20);
    }
    // Only commands mark the interval as changed.
    EXPECT_FALSE(device.TakeIntervalChanged());
}

TEST(SensorDevice, ReadersOfKindsSignalsAndRanges) {
    TQTR_DemoSensorDevice device;
    std::vector<std::string> names;
    for (int n = 1; n <= 6; ++n)
        names.push_back(device.GetChannelKindName(n));
    EXPECT_THAT(names,
                ElementsAre("Voltage", "Voltage", "Temperature", "Humidity", "Temperature", "Humidity"));
    // Channel numbers start at 1. 0 and 25 lie outside the 24 slots, while 7 is a valid slot that
    // this six-channel device leaves unused; each of them gives kind 0.
    EXPECT_EQ(device.GetChannelKind(0), 0);
    EXPECT_EQ(device.GetChannelKind(25), 0);
    EXPECT_EQ(device.GetChannelKind(7), 0);
    EXPECT_EQ(device.GetKindName(0), "");
    EXPECT_EQ(device.GetKindName(4), ""); // an empty table entry
    EXPECT_EQ(device.GetKindName(6), "");
    EXPECT_EQ(device.GetChannelUnit(1), "V");
    EXPECT_EQ(device.GetChannelUnit(4), "%");
    EXPECT_EQ(device.GetChannelUnit(30), "");

    // An index outside the signal table gives the first signal instead of failing.
    EXPECT_EQ(device.GetSignalInfo(0).Name, "Temperature");
    EXPECT_EQ(device.GetSignalInfo(9).Name, "Temperature");
    const TSensorSignalInfo humidity = device.GetSignalInfo(2);
    EXPECT_EQ(humidity.DefaultCenter, 50.0);
    EXPECT_EQ(humidity.DefaultFactor, 2);
    EXPECT_EQ(humidity.DefaultExponent, -1);

    // A range that was never set reads as zeros with the warning off.
    const TSensorRangeInfo never = device.GetRangeInfo(3);
    EXPECT_EQ(never.Min, 0.0);
    EXPECT_EQ(never.Max, 0.0);
    EXPECT_FALSE(never.Warning);
    // 24 is the last slot. Writes to 25 and 0 are dropped, and reading them gives a range without
    // warning.
    device.SetRangeInfo(24, {1.0, 2.0, true});
    device.SetRangeInfo(25, {1.0, 2.0, true});
    device.SetRangeInfo(0, {1.0, 2.0, true});
    EXPECT_TRUE(device.GetRangeInfo(24).Warning);
    EXPECT_FALSE(device.GetRangeInfo(25).Warning);
    EXPECT_FALSE(device.GetRangeInfo(0).Warning);
}

TEST(SensorDevice, RangeChecksIgnoreNaN) {
    // Both limits belong to the range. Comparisons with NaN are false, so a check for below Min or
    // above Max lets it pass, while a negated inside check would report it.
    const TSensorRangeInfo range{10.0, 20.0, true};
    EXPECT_FALSE(range.IsOutOfRange(10.0));
    EXPECT_FALSE(range.IsOutOfRange(20.0));
    EXPECT_TRUE(range.IsOutOfRange(9.99));
    EXPECT_TRUE(range.IsOutOfRange(20.01));
    EXPECT_FALSE(range.IsOutOfRange(std::nan("")));
}

TEST(SensorDevice, DemoFillsOnlyTheTransmittedChannels) {
    TDemo demo;
    std::vector<double> values = demo.Poll();
    ASSERT_EQ(values.size(), 6u);
    EXPECT_GE(values[0], 8.0);
    EXPECT_LT(values[0], 9.0);
    // The second channel is a ramp and not a varying value, so it can be checked exactly: 0.5 on
    // the first poll and 1.0 on the second.
    EXPECT_EQ(values[1], 0.5);
    for (const std::size_t t : {2u, 4u}) {
        EXPECT_GE(values[t], 21.5);
        EXPECT_LT(values[t], 22.5);
    }
    for (const std::size_t h : {3u, 5u}) {
        EXPECT_GE(values[h], 45.5);
        EXPECT_LT(values[h], 50.5);
    }

    // Four channels drop the last temperature and humidity pair; the ramp goes on from where it
    // was.
    ASSERT_EQ(demo.SendCommand("\x34"), OVN_No_Err);
    values = demo.Poll();
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[1], 1.0);
    EXPECT_GE(values[3], 45.5);
}

TEST(SensorDevice, DemoRampRunsFortyOneStepsACycle) {
    TDemo demo;
    // Two channels are enough, since the ramp is the second value of the record.
    ASSERT_EQ(demo.SendCommand("\x32"), OVN_No_Err);
    std::vector<double> ramp;
    // 83 polls are two cycles of 41 and one more. Step 41 gives 0.5 * 41 = 20.5, and index 41
    // starts again at 0.5, as does index 82.
    for (int i = 0; i < 83; ++i)
        ramp.push_back(demo.Poll().at(1));
    for (int i = 0; i < 41; ++i)
        EXPECT_EQ(ramp[static_cast<std::size_t>(i)], 0.5 * (i + 1)) << i;
    EXPECT_EQ(ramp[40], 20.5);
    EXPECT_EQ(ramp[41], 0.5);
    EXPECT_EQ(ramp[81], 20.5);
    EXPECT_EQ(ramp[82], 0.5);
}

TEST(SensorDevice, DemoFollowsTheTemperatureUnit) {
    // Settings is a global and is filled before the demo is built, because the demo already has
    // its Fahrenheit unit when first asked.
    Settings = std::make_unique<TQTRSettings>("");
    Settings->TempUnit = 1;
    TDemo demo;
    // The literal is split because F is a hex digit and would otherwise be read as part of the
    // escape; the same goes for C below.
    EXPECT_EQ(demo.GetChannelUnit(3), "\xC2\xB0"
                                      "F");
    EXPECT_EQ(demo.GetSignalInfo(1).DefaultCenter, 70.0);
    for (int i = 0; i < 50; ++i) {
        const std::vector<double> values = demo.Poll();
        for (const std::size_t t : {2u, 4u}) {
            // The Celsius limits converted: 21.5 * 1.8 + 32 = 70.7 and 22.5 * 1.8 + 32 = 72.5.
            EXPECT_GE(values[t], 70.7);
            EXPECT_LT(values[t], 72.5);
        }
    }
    Settings->TempUnit = 0;
    demo.UpdateTemperatureUnit();
    EXPECT_EQ(demo.GetChannelUnit(5), "\xC2\xB0"
                                      "C");
    EXPECT_EQ(demo.GetSignalInfo(1).DefaultCenter, 21.0);
    EXPECT_LT(demo.Poll().at(2), 22.5);
    // Clears the global so that tests running later in this process do not inherit the unit.
    Settings.reset();
}

TEST(SensorDevice, ReportsComeOutWholeAndInOrder) {
    TTempFolder folder("sensorreport");
    TDemo demo;
    EXPECT_TRUE(Take(demo).empty());

    demo.Write({1.5, -2.25});
    // An empty record takes its own place in the ring and comes out between its neighbours.
    demo.Write({});
    demo.Write({3.0});
    // Switched on after the writes, so the logged line comes from taking the record out.
    demo.SetDebugReport(true);
    SetLogFile(demo.LogId, folder.File("log.txt"), false);
    EXPECT_THAT(Take(demo), ElementsAre(1.5, -2.25));
    EXPECT_TRUE(Take(demo).empty()); // an empty record
    EXPECT_THAT(Take(demo), ElementsAre(3.0));
    EXPECT_TRUE(Take(demo).empty());
    SetLogFile(demo.LogId, "", false);
    const std::string log = folder.Read("log.txt");
    // Each value is right-aligned in 26 characters: 23 spaces and the 3 of "1.5", then 21 spaces
    // and the 5 of "-2.25".
    EXPECT_THAT(
        log, HasSubstr(std::string(10, ' ') + std::string(23, ' ') + "1.5" + std::string(21, ' ') + "-2.25"));
}

TEST(SensorDevice, RangesRoundTripThroughSettings) {
    TQTR_DemoSensorDevice device;
    device.SetRangeInfo(1, {-1.5, 12.25, true});
    device.SetRangeInfo(6, {40.0, 60.0, false});
    device.SetRangeInfo(7, {1.0, 2.0, true}); // beyond the device's channels
    TAppSettings settings;
    device.SaveSettings(settings, "Sensor_A_");
    EXPECT_EQ(settings.ReadString("Sensor_A_RangeInfo_1", "?"), "-1.5, 12.25, True");
    EXPECT_EQ(settings.ReadString("Sensor_A_RangeInfo_6", "?"), "40, 60, False");
    // Slot 7 holds a range, but only the device's six channels are saved, so its key does not
    // exist.
    EXPECT_EQ(settings.IndexOfName("Sensor_A_RangeInfo_7"), -1);

    // A second device is used so that the ranges can only have come from the settings.
    TQTR_DemoSensorDevice back;
    back.ReadSettings(settings, "Sensor_A_");
    EXPECT_EQ(back.GetRangeInfo(1).Min, -1.5);
    EXPECT_EQ(back.GetRangeInfo(1).Max, 12.25);
    EXPECT_TRUE(back.GetRangeInfo(1).Warning);
    EXPECT_EQ(back.GetRangeInfo(6).Max, 60.0);
    EXPECT_FALSE(back.GetRangeInfo(6).Warning);
}

TEST(SensorDevice, SpoiltRangeKeysLeaveTheirChannelAlone) {
    TAppSettings settings;
    // The fields are separated by comma and space, so "1,5" stays one field and is read as 1.5.
    // Keys 2 and 4 have too few and too many fields, key 3 has a bad number, and channel 6 has no
    // key at all.
    settings.WriteString("S_RangeInfo_1", "1,5, 2,75, True"); // comma decimals
    settings.WriteString("S_RangeInfo_2", "1, 2");
    settings.WriteString("S_RangeInfo_3", "abc, 2, True");
    settings.WriteString("S_RangeInfo_4", "1, 2, True, 4");
    settings.WriteString("S_RangeInfo_5", "3, 4, True");
    TQTR_DemoSensorDevice device;
    // A start range of -7 to 7 occurs in none of the keys, so it shows which channels were left
    // alone.
    for (int n = 1; n <= 6; ++n)
        device.SetRangeInfo(n, {-7.0, 7.0, false});
    TDebugLogCapture log;
    device.ReadSettings(settings, "S_");
    // The damaged number is named once and the kept range replaces it.
    EXPECT_TRUE(log.Contains("S_RangeInfo_3=\"abc, 2, True\" is damaged")) << log.Text();
    EXPECT_EQ(settings.ReadString("S_RangeInfo_3", "?"), "-7, 7, False");
    EXPECT_EQ(device.GetRangeInfo(1).Min, 1.5);
    EXPECT_EQ(device.GetRangeInfo(1).Max, 2.75);
    for (int n : {2, 3, 4, 6}) {
        EXPECT_EQ(device.GetRangeInfo(n).Min, -7.0) << n;
        EXPECT_FALSE(device.GetRangeInfo(n).Warning) << n;
    }
    // A spoilt key before it does not keep channel 5 from being read.
    EXPECT_EQ(device.GetRangeInfo(5).Max, 4.0);
    EXPECT_TRUE(device.GetRangeInfo(5).Warning);
}

namespace {

// Fake monotonic time: sleeping moves it on, each poll takes its listed time.
// The device fails after the last poll, which ends the thread.
class TScheduledDevice : public TQTR_BaseSensorDevice {
public:
    // The number of durations is also the number of good polls; the call after the last one
    // throws.
    explicit TScheduledDevice(std::vector<std::int64_t> durations)
        : TQTR_BaseSensorDevice(0, "TScheduledDevice"), Durations(std::move(durations)) {}
    void UpdateTemperatureUnit() override {}
    void GenerateData() override {
        if (Polls.size() == Durations.size()) throw std::runtime_error("sensor gone");
        Polls.push_back(Time);
        // The start time has just been added, so the duration of this poll is at size - 1.
        Time += Durations[Polls.size() - 1];
    }
    // The sleep ignores the stop flag and returns at once after moving the time on, so the test
    // runs without real delays.
    TSensorPollClock Clock() {
        return {[this] { return Time; },
                [this](std::uint32_t ms, const std::atomic<bool>&) {
                    Sleeps.push_back(ms);
                    Time += ms;
                }};
    }

    std::vector<std::int64_t> Durations;
    std::int64_t Time = 5000;
    std::vector<std::int64_t> Polls;
    std::vector<std::uint32_t> Sleeps;
};

} // namespace

TEST(SensorPolling, FixedRateWithoutCatchUpAndAFailureEndsTheThread) {
    TTempFolder folder("sensorpoll");
    TScheduledDevice device({10, 250, 10, 100, 0});
    SetLogFile(device.LogId, folder.File("log.txt"), false);
    {
        // The block destroys the thread before the log is detached and the recorded times are
        // read.
        TQTR_BaseSensorThread thread(device, 100, device.Clock());
        thread.WaitFor();
        EXPECT_TRUE(thread.Finished());
        // The thread marks itself as terminated after the exception; the test never asks it to
        // stop.
        EXPECT_TRUE(thread.Terminated());
    }
    SetLogFile(device.LogId, "", false);
    // The first poll comes one period after the start; the overrun at 5200 drops
    // the poll due at 5300 and restarts the grid after it; a poll that takes exactly
    // its period is followed at once.
    EXPECT_THAT(device.Polls, ElementsAre(5100, 5200, 5550, 5650, 5750));
    // Poll 1 ends at 5110, so 90 ms remain until 5200. Poll 2 ends at 5450, after the due time,
    // and a full 100 ms follows. Poll 3 ends at 5560 and sleeps 90. Poll 4 ends exactly at 5750,
    // so there is no sleep before poll 5. The last 100 leads to the call that throws.
    EXPECT_THAT(device.Sleeps, ElementsAre(100, 90, 100, 90, 100));
    const std::string log = folder.Read("log.txt");
    EXPECT_THAT(log, HasSubstr("TQTR_BaseSensorThread.Execute START"));
    EXPECT_THAT(log, HasSubstr("TQTR_BaseSensorThread.Execute failed"));
    EXPECT_THAT(log, HasSubstr("sensor gone"));
    EXPECT_THAT(log, HasSubstr("TQTR_BaseSensorThread.Execute END"));
}

namespace {

// Polls run at once until the third; then the thread waits for the test.
struct TGatedClock {
    // Guards Released, Sleeps and Time, which the polling thread and the test thread share.
    std::mutex Lock;
    std::condition_variable Wake;
    bool Released = false;
    int Sleeps = 0;
    std::int64_t Time = 0;
    std::promise<void> ThreePolls;

    TSensorPollClock Clock() {
        return {[this] {
                    std::lock_guard<std::mutex> g(Lock);
                    return Time;
                },
                [this](std::uint32_t ms, const std::atomic<bool>&) {
                    std::unique_lock<std::mutex> g(Lock);
                    Time += ms;
                    // A sleep comes before the first poll, so the fourth sleep begins when three
                    // polls are done. The test is for equality because a promise may be set only
                    // once.
                    if (++Sleeps == 4) ThreePolls.set_value();
                    // The wait gives up the lock, so Release can get in. After the release, later
                    // sleeps return at once and more polls may follow.
                    if (Sleeps >= 4) Wake.wait(g, [this] { return Released; });
                }};
    }
    void Release() {
        {
            // Released changes under the lock so that the sleeper cannot miss it between checking
            // the condition and starting to wait.
            std::lock_guard<std::mutex> g(Lock);
            Released = true;
        }
        Wake.notify_all();
    }
};

} // namespace

TEST(SensorPolling, OpenPollsIntoTheRingAndCloseKeepsTheRecords) {
    // Declared before the demo, so it is still there when the demo is destroyed.
    TGatedClock clock;
    TQTR_DemoSensorDevice demo;
    demo.SetPollClock(clock.Clock());
    std::string error = "x";
    demo.OpenConnection(error, "demo");
    EXPECT_EQ(error, "");
    EXPECT_TRUE(demo.IsOpen());
    demo.OpenConnection(error, "demo");
    EXPECT_EQ(error, "Already open");

    clock.ThreePolls.get_future().wait();
    // Needed before the close: the thread is parked in a sleep that does not look at the stop
    // flag, and the close would wait for it forever.
    clock.Release();
    demo.CloseConnection();
    EXPECT_FALSE(demo.IsOpen());

    std::vector<double> ramp;
    // An empty result can end the loop, because the demo never writes an empty record here.
    for (std::vector<double> values = Take(demo); !values.empty(); values = Take(demo)) {
        ASSERT_EQ(values.size(), 6u);
        ramp.push_back(values[1]);
    }
    // At least three, since the thread may poll again between the release and the close.
    ASSERT_GE(ramp.size(), 3u);
    EXPECT_EQ(ramp[0], 0.5);
    EXPECT_EQ(ramp[1], 1.0);
    EXPECT_EQ(ramp[2], 1.5);

    // Replaces the gated clock while no thread is running, then shows that a closed device can be
    // opened again.
    demo.SetPollClock({});
    demo.OpenConnection(error, "again");
    EXPECT_EQ(error, "");
    EXPECT_TRUE(demo.IsOpen());
}

TEST(SensorPolling, CloseAndDestroyDoNotWaitOutALongPeriod) {
    // Real clock, 20 s period: the sleeping thread must be woken, not waited for.
    auto demo = std::make_unique<TQTR_DemoSensorDevice>();
    // Set before opening, so that the thread starts with the long period.
    ASSERT_TRUE(demo->SetInterval(20000));
    std::string error;
    demo->OpenConnection(error, "");
    demo->CloseConnection();
    EXPECT_FALSE(demo->IsOpen());
    demo->OpenConnection(error, "");
    // The destructor has to wake and end the sleeping thread just as CloseConnection does above.
    demo.reset(); // destroyed while open
}

TEST(SensorDevice, DebugFileStaysInTheDebugFolder) {
    TTempFolder folder("sensordebug");
    TQTR_DemoSensorDevice demo;
    demo.SetDebugRootFolder(folder.Dir());
    std::string error = "x";
    // Path separators in the name become underscores. The dots stay, but without a separator they
    // cannot lead out of the folder: "A/../../B" ends up in Sensor_A_.._.._B.txt.
    demo.SetDebugFile(error, true, "A/../../B", false);
    EXPECT_EQ(error, "");
    demo.SendCommand("\x2D");
    // A refused command is logged as well as an accepted one, both as hex.
    demo.SendCommand("\x2E");
    const std::string file = demo.GetDebugFileName();
    EXPECT_EQ(file, folder.Dir() + "Sensor_A_.._.._B.txt");
    // Switches the debug file off before its content is read.
    demo.SetDebugFile(error, false, "", false);
    const std::string log = folder.Read("Sensor_A_.._.._B.txt");
    EXPECT_THAT(log, HasSubstr("TQTR_DemoSensorDevice.SendCommand 2D"));
    EXPECT_THAT(log, HasSubstr("TQTR_DemoSensorDevice.SendCommand 2E"));
}
