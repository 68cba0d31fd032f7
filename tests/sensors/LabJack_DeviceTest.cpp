/*
 * Drives TLabJack_Device against a scripted LabJack library and a clock that the test advances by
 * hand. Opening starts a polling thread that sleeps on that clock; a granted step lets it read the
 * inputs once and put the volts as one record into a ring, from which GetReport hands them out.
 * The fake keeps the arguments and the order of the library calls, so the tests can compare them
 * with what the device reports. A step has to succeed before its record or error is looked at.
 */
#include "sensors/LabJack_Device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fakes/SensorStepClock.h"
#include "fakes/TempFolder.h"
#include "fakes/ljmlib/FakeLJMLibrary.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

class LabJackDeviceTest : public ::testing::Test {
protected:
    // Input n reads 0.25 * n volts. These values are exact in binary, so each one identifies its
    // input and can be compared without a tolerance.
    LabJackDeviceTest() : Folder("labjack") {
        for (int i = 0; i < CFakeLJMMaxFrames; ++i)
            Fake->Volts[i] = 0.25 * (i + 1);
        Device.SetPollClock(Clock.Clock());
        SetLogFile(Device.LogId, Folder.File("log.txt"), false);
    }
    // Detaches the log while the folder still exists; the members are destroyed only after this
    // body.
    ~LabJackDeviceTest() override { SetLogFile(Device.LogId, "", false); }

    // Returns once the polling thread is asleep, so that a following Step starts from a known
    // point. The error starts as "x" to prove that a good open clears it.
    void Open(const std::string& parameter = "470012345") {
        std::string error = "x";
        Device.OpenConnection(error, parameter);
        ASSERT_EQ(error, "");
        ASSERT_TRUE(Clock.WaitForSleep());
    }
    std::vector<double> Take() {
        std::vector<double> values;
        EXPECT_EQ(Device.GetReport(values), OVN_No_Err);
        return values;
    }
    std::string Log() { return Folder.Read("log.txt"); }

    // Members are destroyed in reverse order: Device goes first, and closing it still needs the
    // clock and the fake library.
    TFakeLJMLibrary Fake;
    TTempFolder Folder;
    TSensorStepClock Clock;
    TLabJack_Device Device;
};

} // namespace

TEST_F(LabJackDeviceTest, OpenChoosesTypeAndConnectionByIdentifier) {
    struct TCase {
        std::string Parameter;
        std::int32_t DeviceType;
        std::int32_t Connection;
        std::string Identifier;
    };
    const std::vector<TCase> cases = {
        {"DemoSensor", 0, 0, "-2"},
        {"192.168.1.5", 4, 3, "192.168.1.5"},
        {"470012345", 4, 1, "470012345"},
        {"MyT4", 4, 1, "MyT4"},
        {"192.168.1.256", 4, 1, "192.168.1.256"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Parameter);
        Open(c.Parameter);
        EXPECT_EQ(Fake->LastOpenDeviceType, c.DeviceType);
        EXPECT_EQ(Fake->LastOpenConnectionType, c.Connection);
        EXPECT_STREQ(Fake->LastOpenIdentifier, c.Identifier.c_str());
        EXPECT_EQ(Device.GetIdentifier(), c.Parameter);
        // Kept before the close, which resets the device's own copy to -1.
        const std::int32_t handle = Device.GetHandle();
        EXPECT_NE(handle, -1);
        EXPECT_TRUE(Device.IsOpen());
        Device.CloseConnection();
        EXPECT_EQ(Fake->LastCloseHandle, handle);
        EXPECT_EQ(Device.GetHandle(), -1);
        EXPECT_FALSE(Device.IsOpen());
    }
}

TEST_F(LabJackDeviceTest, AFailingOpenStartsNothing) {
    Fake->OpenResult = 1227;
    Fake.SetErrorText("LJME_DEVICE_NOT_FOUND");
    std::string error;
    Device.OpenConnection(error, "470012345");
    EXPECT_EQ(error, "Open LabJack device failed: LJME_DEVICE_NOT_FOUND");
    EXPECT_EQ(Device.GetLastErrorText(), error);
    EXPECT_EQ(Device.GetHandle(), -1);
    EXPECT_FALSE(Device.IsOpen());
    // Closing a device that never opened must not reach the library, so the call list ends with
    // the error text.
    Device.CloseConnection();
    EXPECT_THAT(Fake.CallKinds(), ElementsAre(fljOpen, fljErrorToString));
    EXPECT_THAT(
        Log(), HasSubstr("TLabJack_Device.OpenConnection Open LabJack device failed: LJME_DEVICE_NOT_FOUND"));
}

TEST_F(LabJackDeviceTest, AnOpenDeviceRefusesASecondOpen) {
    Open();
    const std::int32_t handle = Device.GetHandle();
    std::string error;
    Device.OpenConnection(error, "192.168.1.5");
    EXPECT_EQ(error, "Already open");
    EXPECT_EQ(Device.GetHandle(), handle);
    const std::vector<std::int32_t> calls = Fake.CallKinds();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), fljOpen), 1);
}

TEST_F(LabJackDeviceTest, APollReadsTheTransmittedInputsInVolts) {
    EXPECT_EQ(Device.MaxChannels, 8);
    EXPECT_EQ(Device.GetSignalInfo(1).Name, "Voltage");
    EXPECT_EQ(Device.GetSignalInfo(1).UnitName, "V");
    EXPECT_EQ(Device.GetSignalInfo(0).Name, "Voltage");
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(Device.GetChannelKind(n), 1) << n;
    EXPECT_EQ(Device.GetChannelKind(9), 0);

    Open();
    ASSERT_TRUE(Clock.Step());
    EXPECT_EQ(Fake->LastReadFrames, 8);
    // A 32-bit float takes two 16-bit Modbus registers, so input n starts at address 2 * (n - 1):
    // 0 for the first, 14 for the eighth.
    EXPECT_THAT(std::vector<std::int32_t>(Fake->LastReadAddresses, Fake->LastReadAddresses + 8),
                ElementsAre(0, 2, 4, 6, 8, 10, 12, 14));
    EXPECT_THAT(std::vector<std::int32_t>(Fake->LastReadTypes, Fake->LastReadTypes + 8),
                ElementsAre(3, 3, 3, 3, 3, 3, 3, 3));
    EXPECT_EQ(Fake->LastReadHandle, Device.GetHandle());
    EXPECT_THAT(Take(), ElementsAre(0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0));

    // The low digit of 33 cuts the transmitted channels to 3, and the next poll asks the library
    // for three addresses only.
    ASSERT_EQ(Device.SendCommand("\x33"), OVN_No_Err);
    ASSERT_TRUE(Clock.Step());
    EXPECT_EQ(Fake->LastReadFrames, 3);
    EXPECT_THAT(std::vector<std::int32_t>(Fake->LastReadAddresses, Fake->LastReadAddresses + 3),
                ElementsAre(0, 2, 4));
    EXPECT_THAT(Take(), ElementsAre(0.25, 0.5, 0.75));
    EXPECT_TRUE(Take().empty());
}

TEST_F(LabJackDeviceTest, AReadErrorHoldsBackTheRecordsUntilAGoodRead) {
    // Good, failing, good. The voltage is changed after the first poll, so 0.25 and 9.5 tell the
    // two good records apart.
    Fake.ScriptReads({0, 2571, 0});
    Fake->ReadErrorAddress = 6;
    Fake.SetErrorText("LJME_MODBUS_ILLEGAL_ADDRESS");
    Open();
    ASSERT_TRUE(Clock.Step());
    Fake->Volts[0] = 9.5;
    ASSERT_TRUE(Clock.Step());
    EXPECT_EQ(Device.GetLastErrorCode(), OVN_System_Err);
    EXPECT_EQ(Device.GetLastErrorText(),
              "Reading from LabJack device failed: LJME_MODBUS_ILLEGAL_ADDRESS, error address=6");
    // The record of the first poll waits in the ring, but is not handed out.
    EXPECT_TRUE(Take().empty());
    EXPECT_TRUE(Take().empty());
    EXPECT_THAT(Log(), HasSubstr("TLabJack_Device.GetReport Reading from LabJack device failed: "
                                 "LJME_MODBUS_ILLEGAL_ADDRESS, error address=6"));

    ASSERT_TRUE(Clock.Step());
    EXPECT_EQ(Device.GetLastErrorCode(), OVN_No_Err);
    // Both good records come out, oldest first; the failed poll added none, so the third take is
    // empty.
    EXPECT_EQ(Take().at(0), 0.25);
    EXPECT_EQ(Take().at(0), 9.5);
    EXPECT_TRUE(Take().empty());
    EXPECT_TRUE(Device.IsOpen());
}

TEST_F(LabJackDeviceTest, ACloseErrorStillDropsTheHandle) {
    Open();
    Fake->CloseResult = 1239;
    Fake.SetErrorText("LJME_RECONNECT_FAILED");
    Device.CloseConnection();
    EXPECT_EQ(Device.GetLastErrorText(), "Close LabJack device failed: LJME_RECONNECT_FAILED");
    EXPECT_EQ(Device.GetHandle(), -1);
    EXPECT_FALSE(Device.IsOpen());
    // The handle is gone even after the failed close, so this second call sends nothing and the
    // count stays at 1.
    Device.CloseConnection();
    const std::vector<std::int32_t> calls = Fake.CallKinds();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), fljClose), 1);
    EXPECT_THAT(Log(), HasSubstr("TLabJack_Device.CloseConnection Close LabJack device failed: "
                                 "LJME_RECONNECT_FAILED"));
}

TEST_F(LabJackDeviceTest, ACloseWaitsForTheReadInFlight) {
    Open();
    // Set before the poll is granted, or the read could be over before the hold takes effect.
    Fake.Script().HoldReads.store(1);
    ASSERT_TRUE(Clock.Grant());
    // The limit turns a read that never starts into a test failure instead of an endless wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Fake.Script().ReadsEntered.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(Fake.Script().ReadsEntered.load(), 1);

    auto closed = std::async(std::launch::async, [this] { Device.CloseConnection(); });
    // The handle stays while the read runs: the close has to wait for it.
    EXPECT_EQ(closed.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // Must come before get(): the close waits for the read, and the read waits for this.
    Fake.Script().HoldReads.store(0);
    closed.get();

    // fljReadEnd ahead of fljClose shows that the handle was not closed under a running read.
    EXPECT_THAT(Fake.CallKinds(), ElementsAre(fljOpen, fljReadBegin, fljReadEnd, fljClose));
    EXPECT_EQ(Device.GetHandle(), -1);
    // The read that was in flight still delivers its record.
    EXPECT_EQ(Take().size(), 8u);
}

TEST_F(LabJackDeviceTest, DestroyingAnOpenDeviceClosesItsHandle) {
    auto device = std::make_unique<TLabJack_Device>();
    device->SetPollClock(Clock.Clock());
    std::string error;
    device->OpenConnection(error, "DemoSensor");
    ASSERT_EQ(error, "");
    const std::int32_t handle = device->GetHandle();
    // CloseConnection is not called here; the destructor alone has to close the handle.
    device.reset();
    EXPECT_EQ(Fake->LastCloseHandle, handle);
}
