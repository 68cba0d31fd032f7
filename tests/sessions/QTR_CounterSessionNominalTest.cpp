/*
 * Exercises a counter session's correction data, nominal frequencies, calibration values and local
 * data server against fakes held in memory. The fixture swaps in a fake data server, and
 * MakeCounter queues a fake device, opens a session on it and then empties the recorded commands,
 * messages, sync entries and sampler events, so a test sees only its own effects. Tests feed
 * report texts or call setters directly, then compare message codes, sync kinds, log lines, bytes
 * written to the device and the session's own fields. The device and server pointers are only
 * views into objects owned elsewhere, so they may be used only after the step that creates them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

#include "core/OVN_DeviceInfo.h"
#include "fakes/FakeDevice.h"
#include "sessions/QTR_CounterSessionTestRig.h"

namespace {

// A counter whose calibration scale the test sets.
class TScaledSession : public TProbeSession {
public:
    using TProbeSession::AddDeviceRSXData;
    using TProbeSession::ReadDeviceCalibration;
    using TProbeSession::SetCalibrationData;
    using TProbeSession::TProbeSession;
    // Returned by the override below at each call, so one session can run through several scales
    // in a row.
    std::int32_t Scale = 1;
    std::int32_t GetCalibrationScale() override { return Scale; }
};

// The source's local data server, without a socket.
class TFakeDataServer : public TOVN_LocalDataServer {
public:
    void SetLowLevelLog(bool) override {}
    void SetStorageEnabled(bool) override {}
    // Port 0 asks the server to choose, and the fake then settles on 40123; any other number is
    // taken as it is. A refused start returns before Port is touched.
    bool StartServer(std::uint16_t port) override {
        if (!StartSucceeds) return false;
        Port = port == 0 ? 40123 : port;
        return true;
    }
    // The result comes from the flag alone; Port keeps its number after a stop.
    bool StopServer() override { return StopSucceeds; }
    std::uint16_t GetPort() const override { return Port; }
    // This fixed text reappears in the expected message 81 after a failed start or stop.
    std::string GetStatusText() const override { return "port in use"; }
    void TakeDllData(const std::string&) override {}
    void TakeLogData(const std::string&, std::int32_t, TDateTime) override {}
    std::string GetAppData() override { return {}; }
    void AddStoreData(const std::string&) override {}
    void SetOnAppData(TAppDataHandler) override {}

    bool StartSucceeds = true;
    bool StopSucceeds = true;
    std::uint16_t Port = 0;
};

class CounterSessionNominalTest : public CounterSessionTest {
protected:
    // The data-server hook is put in after the base set-up and before InstallFactory, so that the
    // factory being installed already carries it.
    void SetUp() override {
        CounterSessionTest::SetUp();
        Factory.F.DataServer = [this](std::int32_t) {
            auto s = std::make_unique<TFakeDataServer>();
            // The raw pointer has to be taken before the move on the next line, which leaves s
            // empty. From then on the receiver of the unique_ptr owns the server, and Server is
            // valid only as long as that owner keeps it.
            Server = s.get();
            return std::unique_ptr<TOVN_LocalDataServer>(std::move(s));
        };
        InstallFactory();
    }

    // A session opened on a fake counter of that type, firmware and serial number.
    TScaledSession& MakeCounter(TOVN_DeviceType type = OVN_Simul, std::int32_t firmware = 113,
                                std::int32_t serial = 0x1234) {
        // Queued before the session is opened. Type, firmware and serial number are captured by
        // value, so the maker does not depend on the lifetime of this function's parameters.
        NextDevice([=, this](const TSourceDeviceArgs& a) {
            auto d = std::make_unique<TFakeDevice>(type, ptUnknown, a.LogId);
            // Firmware and serial number are set before the device is handed over, so the session
            // finds them from its first question on.
            d->FirmwareVersion = firmware;
            d->SetSerialNumberValue(serial);
            Device = d.get();
            return d;
        });
        auto owned = std::make_unique<TScaledSession>(
            Logs.Id(), 0, [](TSessionItem*) {},
            [this](std::int32_t, std::int32_t code, std::int32_t sub, const std::string& text,
                   std::int32_t kind, bool) {
                // The session number and the trailing flag are dropped; tests compare only code,
                // sub-code, text and kind.
                Messages.push_back({code, sub, text, kind});
            });
        TScaledSession& s = *owned;
        // Only the owning pointer moves into Sessions. The session itself stays where it is on the
        // heap, so the reference s remains valid for the caller.
        Sessions.push_back(std::move(owned));
        s.SetOpenParams("DemoData", ctDemoNone, 0, "");
        std::string error;
        EXPECT_TRUE(s.OpenDevice(error)) << error;
        // Opening leaves traces of its own. They are dropped here because many tests compare whole
        // lists, such as exactly one message or one sync kind.
        s.Commands.clear();
        Messages.clear();
        DrainSync();
        Sampler.Events.clear();
        return s;
    }

    // Builds a 7902 report with one group of three fields per channel, the groups parted by a
    // slash. Only channel 1 gets data: RSXReport(10000000, 9000000) begins "7902;
    // 10000000;9000000;1/0;0;0" and goes on with empty groups up to RSXChannelCount. Both
    // frequencies are cut to whole numbers.
    static std::string RSXReport(double nominal, double lo) {
        std::string text = "7902; " + std::to_string(static_cast<std::int64_t>(nominal)) + ";" +
                           std::to_string(static_cast<std::int64_t>(lo)) + ";1";
        for (int c = 2; c <= RSXChannelCount; ++c)
            text += "/0;0;0";
        return text;
    }

    // Null until the queued maker has run; each further MakeCounter points it at the newest
    // device.
    TFakeDevice* Device = nullptr;
    // Null until the factory is asked for a data server, so tests start the server before they
    // touch this.
    TFakeDataServer* Server = nullptr;
};

TEST_F(CounterSessionNominalTest, CorrectionDataOfAChannelOutsideTheCounterIsCleared) {
    TScaledSession& s = MakeCounter();
    s.AddDeviceRSXData(RSXReport(10000000, 9000000));
    TRSXChannel entry;
    s.GetRSXChannelSettings(1, entry);
    EXPECT_TRUE(entry.Active);
    EXPECT_EQ(entry.LOFrequency, 9000000.0);
    // Channels count from 1 to 24, so these lie just below, just above and well below the range.
    // The entry is filled with wrong values first, since a getter that simply returned early would
    // otherwise pass.
    for (std::int32_t channel : {0, 25, -1}) {
        entry.Active = true;
        entry.NominalFrequency = 5;
        s.GetRSXChannelSettings(channel, entry);
        EXPECT_FALSE(entry.Active) << channel;
        EXPECT_EQ(entry.NominalFrequency, 0.0) << channel;
        EXPECT_EQ(entry.LOFrequency, 0.0) << channel;
        // The cleared factor is 1, whereas the cleared frequencies are 0.
        EXPECT_EQ(entry.Factor, 1.0L) << channel;
    }
}

TEST_F(CounterSessionNominalTest, EqualCorrectionDataAreNotSentAndChangedOnesWaitForTheDevice) {
    TScaledSession& s = MakeCounter(OVN_HID, 113);
    s.AddDeviceRSXData(RSXReport(10000000, 9000000));
    // Taken after the report, so the later comparisons count only bytes sent because of
    // SetRSXSettings.
    const std::size_t written = Device->Written.size();

    TRSXSettings same = s.GetRSXSettings();
    EXPECT_FALSE(s.RSXSettingsChanged(same));
    s.SetRSXSettings(same);
    EXPECT_TRUE(Logged(".SetRSXSettings no changes"));
    EXPECT_FALSE(Logged("changed -> transmit"));
    EXPECT_EQ(Device->Written.size(), written);

    TRSXSettings edited = same;
    // Channels is indexed from 0 here, so index 1 is the channel that GetRSXChannelSettings below
    // addresses as 2.
    edited.Channels[1].NominalFrequency = 5000000;
    edited.Channels[1].Active = true;
    EXPECT_TRUE(s.RSXSettingsChanged(edited));
    s.SetRSXSettings(edited);
    EXPECT_TRUE(Logged(".SetRSXSettings changed -> transmit to device="));
    EXPECT_GT(Device->Written.size(), written);
    // The session keeps the device's data until the device reports the new ones.
    TRSXChannel entry;
    s.GetRSXChannelSettings(2, entry);
    EXPECT_FALSE(entry.Active);
}

TEST_F(CounterSessionNominalTest, ChangedCorrectionDataGiveTheMessageOnlyFromTheSecondReport) {
    TScaledSession& s = MakeCounter();
    // Puts the session in the state of waiting for correction data, so that the report can be seen
    // to end the wait.
    s.FWaitRSXData = true;
    s.AddDeviceRSXData(RSXReport(10000000, 9000000));
    EXPECT_FALSE(s.FWaitRSXData);
    // The first data queue sync kind 15 but raise no message, as there was nothing reported before
    // to differ from.
    EXPECT_EQ(SyncKinds(), std::vector<std::int32_t>{15});
    EXPECT_TRUE(Messages.empty());
    EXPECT_DOUBLE_EQ(s.GetNomFreq(1), 10000000.0);
    // The clock alarm of the channel takes over the reported nominal frequency as well; the second
    // report moves it on to 5 MHz.
    EXPECT_DOUBLE_EQ(s.GetClockAlarms()->GetItem(1).Freq, 10000000.0);

    s.AddDeviceRSXData(RSXReport(5000000, 4000000));
    EXPECT_EQ(Codes(), std::vector<std::int32_t>{101});
    EXPECT_DOUBLE_EQ(s.GetClockAlarms()->GetItem(1).Freq, 5000000.0);

    // The same data again change nothing and tell nothing.
    Messages.clear();
    // Empties the queue, so that SyncKinds below can only hold entries caused by the third report.
    DrainSync();
    s.AddDeviceRSXData(RSXReport(5000000, 4000000));
    EXPECT_TRUE(Messages.empty());
    EXPECT_TRUE(SyncKinds().empty());
}

TEST_F(CounterSessionNominalTest, UnreadableCorrectionDataKeepThePreviousOnesAndEndTheWait) {
    TScaledSession& s = MakeCounter();
    s.AddDeviceRSXData(RSXReport(10000000, 9000000));
    s.FWaitRSXData = true;
    // One text has a letter where the second number belongs, the other stops after two of the
    // three fields. Neither may replace the 9 MHz taken from the good report.
    for (const std::string& bad : {std::string("7902; 1;x;1"), std::string("7902; 1;2")}) {
        s.AddDeviceRSXData(bad);
        EXPECT_FALSE(s.FWaitRSXData) << bad;
        TRSXChannel entry;
        s.GetRSXChannelSettings(1, entry);
        EXPECT_EQ(entry.LOFrequency, 9000000.0) << bad;
    }
    EXPECT_TRUE(Logged(".AddDeviceRSXData: failed "));
}

TEST_F(CounterSessionNominalTest, NominalFrequencyOfAChannelOutsideTheCounterChangesNothing) {
    TScaledSession& s = MakeCounter();
    const double before = s.GetNomFreq(24);
    // The setter returns the value it was given even for a channel it refuses, so the return value
    // does not show whether anything was stored. Reading the channel back does.
    EXPECT_EQ(s.SetNomFreq(25, 5e6), 5e6);
    EXPECT_EQ(s.SetNomFreq(0, 5e6), 5e6);
    EXPECT_EQ(s.GetNomFreq(25), 0.0);
    // Channel 24 is the last valid one; it would change if 25 were clamped to the range instead of
    // refused.
    EXPECT_EQ(s.GetNomFreq(24), before);
    EXPECT_EQ(s.SetNomFreq(2, 5e6), 5e6);
    EXPECT_EQ(s.GetNomFreq(2), 5e6);
    // A value that is accepted reaches the clock alarm of the same channel too.
    EXPECT_EQ(s.GetClockAlarms()->GetItem(2).Freq, 5e6);
}

TEST_F(CounterSessionNominalTest, NominalFrequenciesGoBetweenSessionAndDeviceInfoList) {
    // User values of the session win: all 24 go into the list, the others as 0.
    {
        TScaledSession& s = MakeCounter(OVN_Simul, 113, 0x1234);
        auto info = std::make_unique<TOVN_DeviceInfo>();
        info->SerialNumber = 0x1234;
        // All channels of the list entry start with 1 MHz, so one that the session fails to
        // overwrite shows up below. The array counts from 0, the channels from 1.
        for (int c = 1; c <= 24; ++c)
            info->NominalFrequency[static_cast<std::size_t>(c - 1)] = 1e6;
        ASSERT_GE(DeviceInfoList->AddOrMerge(info, true), 0);
        s.SetNomFreq(1, 5e6);
        s.SetNomFreq(3, 10.23e6);
        EXPECT_EQ(s.GetSerialNumber(), 0x1234);

        TOVN_DeviceInfo* entry = Multi_FindDeviceInfo(0x1234);
        ASSERT_NE(entry, nullptr);
        for (int c = 1; c <= 24; ++c) {
            // Only channels 1 and 3 were set by the user. Channel 2, for instance, must drop from
            // 1 MHz to 0 in the list.
            const double want = c == 1 ? 5e6 : c == 3 ? 10.23e6 : 0.0;
            EXPECT_EQ(entry->GetNominalFrequency(c), want) << c;
        }
        EXPECT_TRUE(Logged(".UpdateNominalFrequencies: DataManager -> DeviceInfo"));
    }
    // A session without user values takes them from the list, in one update.
    {
        // Another serial number, so the entry left in the list by the first block does not match
        // this session.
        TScaledSession& s = MakeCounter(OVN_Simul, 113, 0x5678);
        auto info = std::make_unique<TOVN_DeviceInfo>();
        info->SerialNumber = 0x5678;
        info->NominalFrequency[1] = 2.5e6;
        ASSERT_GE(DeviceInfoList->AddOrMerge(info, true), 0);
        // Asking for the serial number is what brings the list values in: it is the only call on
        // the session between filling the list and reading channel 2.
        s.GetSerialNumber();
        EXPECT_EQ(s.GetNomFreq(2), 2.5e6);
        // A counter back at 0 shows that the update bracket around the takeover was closed again.
        EXPECT_EQ(s.FUpdateCounter, 0);
    }
}

TEST_F(CounterSessionNominalTest, NominalFrequenciesAreNotExchangedWithoutSerialNumber) {
    // A serial number of -1 stands for unknown. Without it there is no key to look up in the
    // device list, so even the direct call below logs that and exchanges nothing.
    TScaledSession& s = MakeCounter(OVN_Simul, 113, -1);
    s.SetNomFreq(1, 5e6);
    EXPECT_EQ(s.GetSerialNumber(), -1);
    s.UpdateNominalFrequencies();
    EXPECT_TRUE(Logged(".UpdateNominalFrequencies: serial number unknown"));
    EXPECT_FALSE(Logged("DataManager -> DeviceInfo"));
}

TEST_F(CounterSessionNominalTest, UnbalancedEndUpdateDoesNothing) {
    TScaledSession& s = MakeCounter();
    s.EndUpdate();
    // The counter must not go below 0. At -1 the next BeginUpdate would only bring it to 0, and
    // the bracket that follows would not count as open.
    EXPECT_EQ(s.FUpdateCounter, 0);
    EXPECT_FALSE(Logged(".EndUpdate Counter="));
    // The data manager's own bracket still works afterwards: a change inside reacts at the end.
    s.BeginUpdate();
    s.SetNomFreq(1, 5e6);
    s.EndUpdate();
    EXPECT_EQ(s.FUpdateCounter, 0);
    EXPECT_EQ(s.GetNomFreq(1), 5e6);
}

TEST_F(CounterSessionNominalTest, CalibrationValuesAreWrappedAndMustFitThirtyTwoBitsScaled) {
    TScaledSession& s = MakeCounter();
    // In is the value handed over, Scale the factor it must still fit with, and Out the value left
    // in the variable afterwards.
    struct TCase {
        double In;
        std::int32_t Scale;
        bool Ok;
        double Out;
    };
    // Values beyond half of 1e9 are shifted by 1e9 towards zero: 7e8 becomes -3e8, while 5e8
    // stays. A full 1e9 either way is refused, not wrapped to 0. The scaled value must fit a
    // signed 32-bit integer: 4e8 times 10 is 4e9 and too large, 2.1e8 times 10 is 2.1e9 and just
    // below 2147483647. A refused value is left as it was.
    const TCase cases[] = {
        {7e8, 1, true, -3e8},   {-7e8, 1, true, 3e8},  {5e8, 1, true, 5e8},      {1e9, 1, false, 1e9},
        {-1e9, 1, false, -1e9}, {4e8, 10, false, 4e8}, {2.1e8, 10, true, 2.1e8}, {NAN, 1, false, NAN},
    };
    for (const TCase& c : cases) {
        s.Scale = c.Scale;
        double v = c.In;
        EXPECT_EQ(s.CheckCalibrationRange(v), c.Ok) << c.In << " x" << c.Scale;
        // NaN is not equal to itself, so EXPECT_EQ could not confirm it.
        if (std::isnan(c.Out))
            EXPECT_TRUE(std::isnan(v));
        else
            EXPECT_EQ(v, c.Out) << c.In;
    }
    EXPECT_TRUE(Logged(".CheckCalibrationRange out of range: "));
}

TEST_F(CounterSessionNominalTest, CalibrationTransmissionTextsAndFailures) {
    // Firmware 61 is one for which the session refuses to change the device calibration.
    TScaledSession& s = MakeCounter(OVN_Simul, 61);
    TChannelValues values{};
    values[0] = 1.5;
    values[1] = -12.25;
    std::string error;
    s.TransmitDeviceCalibrationData(error, values);
    // The log text follows the decimal separator of the current format settings, so the expected
    // text is built with the same one.
    const char sep = DefaultFormatSettings().DecimalSeparator;
    // Each value is 15 characters wide with three decimals, and semicolons part them. All 24
    // channels are listed, the unset ones as zero.
    std::string expected = std::string("          1") + sep + "500;        -12" + sep + "250";
    for (int i = 2; i < 24; ++i)
        expected += std::string(";          0") + sep + "000";
    EXPECT_TRUE(Logged(".TransmitDeviceCalibrationData " + expected));
    EXPECT_EQ(error, "Change Device Calibration not supported, Firmware-Version=61");

    // The user's edit fails the same way: message 95, device values stay ignored.
    s.UseDeviceCalibration = false;
    s.UserChangedDeviceCalibration(values);
    ASSERT_EQ(Messages.size(), 1u);
    // The expected text is the error of the direct call above, which ties both ways of sending to
    // the same wording.
    EXPECT_EQ(Messages[0], (TMessage{95, 0, error, 0}));
    EXPECT_FALSE(s.UseDeviceCalibration);
}

TEST_F(CounterSessionNominalTest, ReadCalibrationCommandByGeneration) {
    TScaledSession& s = MakeCounter();
    // With forwarding off the commands are still collected in Commands, which is all this test
    // compares.
    s.ForwardCommands = false;
    s.ReadDeviceCalibration();
    s.FIsPHM2 = true;
    s.ReadDeviceCalibration();
    // The first command is a single byte, the one sent with FIsPHM2 set has four. The length 4
    // must be given because the command ends in a zero byte, where a plain C string would stop.
    EXPECT_EQ(s.Commands,
              (std::vector<std::string>{std::string(1, '\x02'), std::string("\x85\x45\x62\x00", 4)}));
    EXPECT_TRUE(Logged(".ReadDeviceCalibration: send cmd 85456200"));
}

TEST_F(CounterSessionNominalTest, UsingDeviceCalibrationBeforeItsValuesKeepsTheLogStringsOff) {
    TScaledSession& s = MakeCounter();
    ASSERT_NE(s.IVC_DM, nullptr);
    ASSERT_FALSE(s.IVC_DM->GetCalibrationReceived());
    s.SetUseDeviceCalibration(true);
    EXPECT_TRUE(s.UseDeviceCalibration);
    // As long as device calibration is wanted but not yet received, the interval data manager adds
    // no log strings. Switching it off turns them on again, and the calibration stays all zero
    // throughout.
    EXPECT_FALSE(s.IVC_DM->GetAddLogStrings());
    EXPECT_EQ(s.IVC_DM->GetCalibration(), TChannelValues{});
    s.SetUseDeviceCalibration(false);
    EXPECT_FALSE(s.UseDeviceCalibration);
    EXPECT_TRUE(s.IVC_DM->GetAddLogStrings());
    EXPECT_EQ(s.IVC_DM->GetCalibration(), TChannelValues{});
}

TEST_F(CounterSessionNominalTest, ChangedCalibrationGivesTheMessageOnlyAfterTheFirstValues) {
    TScaledSession& s = MakeCounter();
    TChannelValues values{};
    values[1] = 3.0;
    s.SetCalibrationData(values);
    // The first values queue sync kind 13 without a message; the change from 3 to 4 on the same
    // channel then gives message 96.
    EXPECT_EQ(SyncKinds(), std::vector<std::int32_t>{13});
    EXPECT_TRUE(Messages.empty());
    values[1] = 4.0;
    s.SetCalibrationData(values);
    EXPECT_EQ(Codes(), std::vector<std::int32_t>{96});
}

// At every start the session uses the device's calibration before the device
// has reported it; its first report is no change.
TEST_F(CounterSessionNominalTest, TheDevicesFirstCalibrationAfterAStartGivesNoMessage) {
    TScaledSession& s = MakeCounter();
    s.SetUseDeviceCalibration(true);
    // The values after the report number fill the channels in order, so the 3 lands at index 1,
    // the second channel.
    s.ThreadEvent_Report(0x7901, "7901; 0; 3");
    EXPECT_EQ(s.IVC_DM->GetCalibration()[1], 3.0);
    EXPECT_TRUE(Messages.empty());
    s.ThreadEvent_Report(0x7901, "7901; 0; 3");
    EXPECT_TRUE(Messages.empty()) << "the same values again";
    s.ThreadEvent_Report(0x7901, "7901; 0; 4");
    EXPECT_EQ(Codes(), std::vector<std::int32_t>{96});
}

// The dialogs read the correction data and set nominal frequencies on the GUI
// thread while the report thread takes the device's data and checks the alarms.
TEST_F(CounterSessionNominalTest, CorrectionDataAndAlarmsCanBeUsedWhileTheDeviceReports) {
    TScaledSession& s = MakeCounter();
    // Copied before the thread starts, so the GUI loop hands back a fixed set of channels and does
    // not read s.Channels while others use it.
    const TOVN_ChannelData names = s.Channels;
    std::atomic<bool> stop{false};
    std::thread gui([&] {
        TRSXChannel entry;
        for (int i = 0; !stop; ++i) {
            s.GetRSXChannelSettings(1, entry);
            s.RSXSettingsChanged(s.GetRSXSettings());
            // Alternates between 5000000 and 5000001, so each call brings a value different from
            // the one before.
            s.SetNomFreq(2, 5e6 + i % 2);
            s.SetChannels(names);
        }
    });
    for (int i = 0; i < 100; ++i) {
        // This thread plays the report thread. The nominal frequency runs through 10000000,
        // 10000001 and 10000002, so each report differs from the last and is handled as a change.
        s.ThreadEvent_Report(0x7902, RSXReport(10000000.0 + i % 3, 9000000.0));
        std::string values;
        for (int c = 0; c < 2; ++c)
            values += ";" + FormatNumberText('.', "%26.9f", 10000.0 + i);
        s.ReportAuswerten("2900" + values);
    }
    // Must come before join, as the GUI loop ends only when it sees this flag.
    stop = true;
    gui.join();
    TRSXChannel entry;
    s.GetRSXChannelSettings(1, entry);
    // The LO frequency was the same in all reports, so the result is known however the two threads
    // interleaved.
    EXPECT_EQ(entry.LOFrequency, 9000000.0);
}

TEST_F(CounterSessionNominalTest, LocalServerStartsOnAChosenPortAndKeepsItsPort) {
    TScaledSession& s = MakeCounter();
    ASSERT_TRUE(s.SetLocalTcpServer(true, 0));
    ASSERT_TRUE(s.Checked);
    // The request was for port 0; the session stores the port the server really got.
    EXPECT_EQ(s.LocalTcpServerPort, 40123);
    EXPECT_EQ(Messages.at(0), (TMessage{82, 0, "Local TCP Server running on port 40123", 2}));

    // A running server is not moved to another port: the call returns false and the server stays
    // on 40123. LocalTcpServerPort nevertheless holds the requested 5000, so it is not proof of
    // the port in use. Repeating the request with that stored number returns true.
    EXPECT_FALSE(s.SetLocalTcpServer(true, 5000));
    EXPECT_TRUE(s.Checked);
    EXPECT_EQ(Server->Port, 40123);
    EXPECT_EQ(s.LocalTcpServerPort, 5000);
    EXPECT_TRUE(s.SetLocalTcpServer(true, 5000));

    Messages.clear();
    EXPECT_TRUE(s.SetLocalTcpServer(false, 5000));
    EXPECT_FALSE(s.Checked);
    EXPECT_EQ(Messages, (std::vector<TMessage>{{82, 0, "Local TCP Server stopped", 2}}));
}

TEST_F(CounterSessionNominalTest, LocalServerThatFailsGivesMessage81AndCountsAsStopped) {
    TScaledSession& s = MakeCounter();
    ASSERT_TRUE(s.SetLocalTcpServer(true, 0));
    Server->StopSucceeds = false;
    Messages.clear();
    // The call returns true although the stop failed, so callers learn of the failure from message
    // 81. Checked goes to false all the same.
    EXPECT_TRUE(s.SetLocalTcpServer(false, 0));
    EXPECT_FALSE(s.Checked);
    EXPECT_EQ(Messages, (std::vector<TMessage>{{81, 0, "Local TPC Server Error: port in use", 0}}));

    // This works because the session goes on using the same server object; a new one from the
    // factory would begin with StartSucceeds set to true.
    Server->StartSucceeds = false;
    Messages.clear();
    EXPECT_TRUE(s.SetLocalTcpServer(true, 5000));
    EXPECT_FALSE(s.Checked);
    EXPECT_EQ(Messages, (std::vector<TMessage>{{81, 0, "Local TPC Server Error: port in use", 0}}));
}

TEST_F(CounterSessionNominalTest, RaisingTheReferenceTo20MHzOnlyActsOnAChange) {
    TScaledSession& s = MakeCounter();
    // The session starts with the flag off, so this call is no change and leaves no log line.
    s.SetRef20MHz(false);
    EXPECT_FALSE(Logged(s.Name + ".SetRef20MHz"));
    s.SetRef20MHz(true);
    s.SetRef20MHz(true);
    EXPECT_TRUE(s.Ref20MHz);
    // Two calls with true, one log line: the second finds the value already set.
    EXPECT_EQ(LogCount(s.Name + ".SetRef20MHz True"), 1);
}

} // namespace
