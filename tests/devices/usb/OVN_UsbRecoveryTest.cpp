/*
 * Drives a USB counter device through the ways its reader can fail: ended by timeout or another
 * error, fallen silent, unplugged, or unable to reopen. The fixture replaces the factory of the
 * shared thread list, so a CDC device gets a fake thread whose queued commands land in a record
 * that outlives it. A test opens a device, sets its stream state, marks the thread as ended and
 * then runs a check, directly or through an empty read. It judges the result by the device's error
 * and flags, by the log text and by the command sent to the reopened thread. The last test puts
 * the real CDC thread in place of the fake.
 */
#include "devices/usb/OVN_UsbDevice.h"

#include "core/CircularBuffer.h"
#include "devices/usb/OVN_HidThread.h"
#include "devices/usb/OVN_UsbThread.h"
#include "fakes/FakeCdcThread.h"
#include "fakes/FakeUsbBackend.h"
#include "fakes/LogCapture.h"
#include "devices/usb/UsbThreadRig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

using testing::HasSubstr;
using testing::Not;

using namespace usb_test;

namespace {

// The search moves on by one character after a hit, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// The length byte the thread queue puts before a command.
std::string Entry(std::initializer_list<int> cmd) {
    // Entry({0x85, 0x60}) gives the three bytes 02 85 60. The size is narrowed to one char, so a
    // command has to stay below 256 bytes.
    return static_cast<char>(cmd.size()) + Bytes(cmd);
}

} // namespace

// Shared fixture. The factory installed in SetUp captures this, and the fake threads hold pointers
// into AliveThreads and Records, so the devices must be gone before the fixture is.
class OVN_UsbRecovery : public testing::Test {
protected:
    void SetUp() override {
        // Runs on whichever thread opens or reopens a device. The order matters for the tests:
        // first the gate, then the throwing opens, then the failing ones.
        UsbThreadList().SetFactory([this](TOVN_UsbDevice* owner, bool, bool suspended) {
            {
                // Lets a test hold a recovery inside its reopening.
                std::unique_lock<std::mutex> lock(GateLock);
                // Set before the wait, so a test can see that an opening has arrived while the
                // gate still holds it. It stays true afterwards, so a test that wants to wait for
                // a later opening has to clear it first.
                InFactory = true;
                GateChanged.notify_all();
                GateChanged.wait(lock, [this] { return !GateClosed; });
            }
            // Throws before a fake thread is made, so such an attempt adds nothing to Threads or
            // Records.
            if (ThrowingOpens > 0) {
                --ThrowingOpens;
                throw std::runtime_error("libusb context lost");
            }
            // The fake gets the address of a new record. Records is a deque because adding at its
            // end leaves the addresses of the earlier elements valid; a vector could move them
            // while a thread still writes there.
            auto thread = std::make_unique<TFakeCdcThread>(owner, suspended, &AliveThreads, &Records.emplace_back());
            Threads.push_back(thread.get());
            // A failed open still returns a thread, but one already terminated, and it counts in
            // Threads and Records like a good one.
            if (FailingOpens > 0) {
                // As the real thread: its open failure is left in the owner's error.
                --FailingOpens;
                thread->Terminated = true;
                owner->SetOSError(6, "Error open Orvane device \"" + owner->GetDisplayName() + "\": ");
            } else {
                // A good open wipes the owner's error. A recovery that wants its interruption
                // error to stay visible therefore has to set it again after reopening.
                owner->ClearError();
            }
            return std::unique_ptr<TOVN_UsbThreadApi>(std::move(thread));
        });
    }
    void TearDown() override {
        // Destroying the devices frees the threads they still hold, so this comes before the two
        // checks for leftovers.
        Devices.clear();
        EXPECT_EQ(AliveThreads, 0) << "a CDC thread outlived its devices";
        EXPECT_TRUE(UsbThreadList().IsEmpty());
        // The installed lambda refers to this fixture, which is about to be destroyed, while the
        // list lives on into the next test.
        UsbThreadList().SetFactory(nullptr);
    }

    // An opened CDC user of an attached counter; its clock is Clock.
    TOVN_UsbDevice& Open(std::uint16_t pid, const std::string& serial = "5_Lab", std::uint8_t user = 255) {
        // The counter is attached at the first use of a serial. A second Open with the same serial
        // makes another user of the same counter, which is how the slave test gets its pair.
        if (Attached.insert(serial).second) Backend.AddDevice(CVidOvn, pid, serial);
        TOVN_UsbDeviceInfo info;
        info.DeviceType = OVN_CDC;
        info.VID = CVidOvn;
        info.PID = pid;
        info.SerialNumber = serial;
        Devices.push_back(
            std::make_unique<TOVN_UsbDevice>(Log.Id(), static_cast<int>(Devices.size()), nullptr, false, info,
                                             Backend));
        TOVN_UsbDevice& d = *Devices.back();
        // Reads Clock at each call, so adding to Clock in a test moves the device's time at once.
        d.SetTickSource([this] { return Clock.load(); });
        d.SetUserID(user);
        std::string error;
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return a device.
        EXPECT_TRUE(d.OpenPort(error)) << error;
        return d;
    }
    // The thread the device uses ends with error.
    static void EndThread(TOVN_UsbDevice& d, std::int32_t error) {
        // The cast holds only for threads made by the fixture's factory, so this helper can't be
        // used where the real thread factory is installed.
        auto* thread = static_cast<TFakeCdcThread*>(d.GetUsbThread());
        ASSERT_NE(thread, nullptr);
        thread->LastError = error;
        thread->Terminated = true;
    }
    // An empty read, which runs the end check.
    static void EmptyRead(TOVN_UsbDevice& d) {
        // Asks for four bytes. Fewer in the receive buffer still count as an empty read, which the
        // interruption test uses with three.
        std::string data;
        d.DeviceRead(data, 4);
    }
    // An opened HID counter whose reader thread has suspended itself.
    TOVN_UsbDevice& OpenHid() {
        // Kept in Usb so that a test can unplug the counter, count its resets and look at what was
        // sent to it. A second call would overwrite the pointer.
        Usb = &Backend.AddDevice(CVidHid, CPidHid, "3_Lab");
        TOVN_UsbDeviceInfo info;
        info.DeviceType = OVN_HID;
        info.VID = CVidHid;
        info.PID = CPidHid;
        info.SerialNumber = "3_Lab";
        Devices.push_back(std::make_unique<TOVN_UsbDevice>(Log.Id(), 0, nullptr, false, info, Backend));
        TOVN_UsbDevice& d = *Devices.back();
        std::string error;
        EXPECT_TRUE(d.OpenPort(error)) << error;
        // Nobody answers the version request: the thread suspends itself.
        EXPECT_TRUE(WaitUntil([&] { return d.GetHIDThread()->IsSuspended(); }));
        return d;
    }
    // What the n-th thread of the test, or the newest, was asked to do.
    const TCdcThreadRecord& Rec(std::size_t n) const { return Records.at(n); }
    const TCdcThreadRecord& Newest() const { return Records.back(); }
    // Counts the closing log lines, so a recovery still running is not included. The log is not
    // cleared between table cases, hence the tests compare against a count taken before.
    std::size_t Recoveries() const { return Occurrences(Log.Text(), "RecoverFromUSBError END"); }

    // Declared ahead of Devices, as are the backend and the records: members are destroyed in
    // reverse order, so the devices would go first even without TearDown.
    TLogCapture Log;
    TFakeUsbBackend Backend;
    TFakeUsbDevice* Usb = nullptr; // the HID counter
    std::set<std::string> Attached;
    // Stands still unless a test adds to it, which lets the limits be checked to the exact
    // millisecond. Atomic because a recovery may run on a second thread.
    std::atomic<std::uint64_t> Clock{1000000};
    int AliveThreads = 0;
    // Number of coming opens that fail, used up one per factory call: 2 lets the third open
    // succeed.
    int FailingOpens = 0;
    int ThrowingOpens = 0;
    std::vector<TFakeCdcThread*> Threads; // owned by the devices; valid while their device keeps them
    // Stays readable after the thread it belongs to has been freed, which the checks on ended
    // threads rely on.
    std::deque<TCdcThreadRecord> Records;
    std::vector<std::unique_ptr<TOVN_UsbDevice>> Devices;

    std::mutex GateLock;
    std::condition_variable GateChanged;
    // Guarded by GateLock together with InFactory; a change has to be followed by a notify on
    // GateChanged.
    bool GateClosed = false;
    bool InFactory = false;
};

// ---------------------------------------------------------------- CDC end check

TEST_F(OVN_UsbRecovery, ThreadEndedByTimeoutStopsTheCounterWithoutRecovery) {
    struct TCase {
        const char* name;
        std::uint16_t pid;
        bool reconnected, closing;
        std::vector<std::string> commands; // queued on the ended thread after the login
        int resetMarks;
    };
    // The ended thread still gets one command: 85 60 as a rule, but 85 50 with a reset mark for an
    // ESP that had reconnected. A device that is closing queues nothing.
    const TCase cases[] = {
        {"ColdFire", CPidColdfire, false, false, {Entry({0x85, 0x60})}, 0},
        {"EspNotReconnected", CPidEsp, false, false, {Entry({0x85, 0x60})}, 0},
        {"EspReconnected", CPidEsp, true, false, {Entry({0x85, 0x50})}, 1},
        {"Closing", CPidColdfire, false, true, {}, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TOVN_UsbDevice& d = Open(c.pid, std::string(c.name) + "_X");
        // Time stamps have arrived, which with error 6 would lead to a recovery. The timeout has
        // to win over that.
        d.ReceivedSec = 7;
        d.Reconnected = c.reconnected;
        d.Closing = c.closing;
        // Remembers the record by index, since the check frees the thread and the pointer in
        // Threads then dangles.
        const std::size_t record = Records.size() - 1;
        // Drops the login, so that Sent holds just what the end check queues.
        Records[record].Sent.clear();
        EndThread(d, 110);
        const std::size_t threadsBefore = Threads.size();
        const std::size_t recoveriesBefore = Recoveries();

        EXPECT_TRUE(d.CDCCheckThreadEnd());
        d.Closing = false;
        EXPECT_EQ(d.GetErrorCode(), OVN_WriteError);
        EXPECT_EQ(d.GetErrorText(), "Writing to USB device failed: timeout");
        EXPECT_EQ(Rec(record).Sent, c.commands);
        EXPECT_EQ(Rec(record).ResetMarks, c.resetMarks);
        EXPECT_EQ(d.DeviceResetted, c.resetMarks > 0);
        EXPECT_EQ(d.GetUsbThread(), nullptr);
        // An unchanged number of threads shows that no reopening was tried, not even a failed one.
        EXPECT_EQ(Threads.size(), threadsBefore);
        EXPECT_EQ(Recoveries(), recoveriesBefore);
    }
    EXPECT_EQ(AliveThreads, 0);
}

// Error 6 is not a timeout, so the device's own state decides. Without time stamps the hardware is
// blamed, unless the tools context or a sent reset command explains the silence; with time stamps
// the stream counts as interrupted. Too many users suppresses both the error and the recovery.
TEST_F(OVN_UsbRecovery, EndWithoutTimeoutDecidesOnRecoveryByWhatTheCounterSent) {
    struct TCase {
        const char* name;
        std::uint32_t receivedSec;
        bool tools, resetCmdSent, tooManyUsers;
        OVN_Result error;
        const char* text;
        bool recovers;
    };
    const char* hardware = "UsbDevice does not send measurement data: Please check measurement hardware!";
    const TCase cases[] = {
        {"NeverSentTimestamps", 0, false, false, false, OVN_HardwareFault, hardware, false},
        {"Streaming", 9, false, false, false, OVN_Err_DataTransferInterrupted,
         "UsbDevice: Data transfer interrupted. Please wait...", true},
        {"ToolsContext", 0, true, false, false, OVN_Err_DataTransferInterrupted,
         "UsbDevice: Data transfer interrupted. Please wait...", true},
        {"AfterResetCommand", 0, false, true, false, OVN_Err_DeviceResetted, "Device resetted!", true},
        {"TooManyUsers", 9, false, false, true, OVN_No_Err, "", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TOVN_UsbDevice& d = Open(CPidColdfire, std::string(c.name) + "_X");
        FailingOpens = 1; // the reopening fails: the interruption shows in the log
        d.ReceivedSec = c.receivedSec;
        d.ToolsContext = c.tools;
        d.ResetCmdSent = c.resetCmdSent;
        d.TooManyUsers = c.tooManyUsers;
        const std::size_t recoveriesBefore = Recoveries();
        // Log is shared by all cases and two of them expect the same text, so the search starts at
        // what this case adds.
        const std::size_t logBefore = Log.Text().size();
        EndThread(d, 6);
        EXPECT_TRUE(d.CDCCheckThreadEnd());
        EXPECT_EQ(Recoveries() - recoveriesBefore, c.recovers ? 1u : 0u);
        if (!c.recovers) {
            EXPECT_EQ(d.GetErrorCode(), c.error);
            EXPECT_EQ(d.GetErrorText(), c.text);
        } else {
            // Read from the log because the failed reopening replaces the device's error. The (1)
            // is the interruption count.
            EXPECT_THAT(Log.Text().substr(logBefore),
                        HasSubstr(std::string("TOVN_UsbDevice.CDCCheckThreadEnd: ") + c.text +
                                  " (1) ErrorCode=" + ResultToText(c.error)));
            EXPECT_FALSE(d.PortOpened);
        }
        // A case without recovery never uses up its failing open, and the Open of the next case
        // would then fail.
        FailingOpens = 0;
        d.ToolsContext = false;
        d.ClosePort();
    }
}

TEST_F(OVN_UsbRecovery, InterruptionsAreCountedUntilDataFlowsAgain) {
    TOVN_UsbDevice& d = Open(CPidColdfire);
    // The resume command carries just the low byte of this value: 0x1234 becomes 0x34 in 85 72 34.
    d.ReceivedSec = 0x1234;
    const std::string interrupted = "UsbDevice: Data transfer interrupted. Please wait...";
    // Ends the current thread, lets the empty read recover, then confirms the new stream. Without
    // the confirmation the device would keep watching an unproven reconnection.
    auto interruptAndConfirm = [&] {
        EndThread(d, 6);
        EmptyRead(d);
        // The counter's buffer report proves the reopened stream.
        d.SetDeviceBufferAmount(1);
    };

    interruptAndConfirm();
    EXPECT_EQ(d.GetErrorCode(), OVN_Err_DataTransferInterrupted);
    EXPECT_EQ(d.GetErrorText(), interrupted);
    EXPECT_TRUE(d.PortOpened);
    ASSERT_EQ(Threads.size(), 2u);
    // No repeat position: continue from the last time stamp, after the ring was cleared.
    EXPECT_EQ(Rec(1).Sent, std::vector<std::string>{Entry({0x85, 0x72, 0x34})});
    // The good reopening cleared the error, so the interruption was put back for the session to
    // see.
    EXPECT_THAT(Log.Text(), HasSubstr("OVN_Err_DataTransferInterrupted reassigned"));

    interruptAndConfirm();
    // The buffer report confirms the connection but does not restart the count; that takes
    // received data, as the third round shows.
    EXPECT_EQ(d.InterruptCount, 2);
    EXPECT_EQ(d.GetErrorText(), interrupted);
    EXPECT_THAT(Log.Text(), HasSubstr(interrupted + " (1) ErrorCode=OVN_Err_DataTransferInterrupted"));
    EXPECT_THAT(Log.Text(), HasSubstr(interrupted + " (2) ErrorCode=OVN_Err_DataTransferInterrupted"));

    // Data arrived after the last interruption: the next one is the first again.
    d.ClearError();
    d.ReceiveBuffer->WriteString("abc"); // fewer than a read asks for
    interruptAndConfirm();
    EXPECT_EQ(d.InterruptCount, 1);
    EXPECT_EQ(d.GetErrorCode(), OVN_Err_DataTransferInterrupted);
    // The first and the third interruption both carry the number 1, the second carried 2.
    EXPECT_EQ(Occurrences(Log.Text(), " (1) ErrorCode=OVN_Err_DataTransferInterrupted"), 2u);
}

// Two devices on one serial share one thread. The owner, opened first, replaces the thread and
// sends the resume command; the slave just marks itself and joins later. A resume command from
// both would ask the counter twice.
TEST_F(OVN_UsbRecovery, ASlaveWaitsForTheOwnersNewThreadAndLeavesTheResumeToIt) {
    TOVN_UsbDevice& owner = Open(CPidEsp, "9_Lab", 1);
    TOVN_UsbDevice& slave = Open(CPidEsp, "9_Lab", 2);
    ASSERT_EQ(Threads.size(), 1u);
    owner.CFUserID = 1;
    slave.CFUserID = 2;
    owner.RepeatPosition = 0x222;
    slave.RepeatPosition = 0x222;
    owner.ReceivedSec = slave.ReceivedSec = 3;
    EndThread(owner, 6);
    Threads[0]->Opened = false;

    // The slave notices first: nothing of its own to close or open yet.
    EXPECT_TRUE(slave.CDCCheckThreadEnd());
    EXPECT_TRUE(slave.Slave);
    EXPECT_TRUE(slave.RecoverNeeded);
    // The ended thread is still alive here, because the owner has not run its own check yet.
    EXPECT_EQ(AliveThreads, 1);
    EXPECT_THAT(Log.Text(), HasSubstr("TOVN_UsbDevice.RecoverFromUSBError SLAVE: RecoverNeeded = True"));

    EXPECT_TRUE(owner.CDCCheckThreadEnd());
    ASSERT_EQ(Threads.size(), 2u);
    // The position 0x222 goes out as four bytes, high byte first: 00 00 02 22.
    EXPECT_EQ(Rec(1).Sent, std::vector<std::string>{Entry({0x04, 0x73, 0x00, 0x00, 0x02, 0x22})});
    EXPECT_GT(owner.GetDelayNextCmdMs(), 0);
    EXPECT_TRUE(owner.Reconnected);

    // Once its session has taken the interruption, the next empty read of the
    // slave joins the new thread; the owner's command resumes both.
    std::string text;
    EXPECT_EQ(slave.TakeError(text), OVN_Err_DataTransferInterrupted);
    EmptyRead(slave);
    EXPECT_EQ(slave.GetUsbThread(), Threads[1]);
    EXPECT_TRUE(slave.PortOpened);
    EXPECT_FALSE(slave.RecoverNeeded);
    // Still the owner's one command, so joining sent nothing.
    EXPECT_EQ(Rec(1).Sent.size(), 1u);
    EXPECT_THAT(Log.Text(), HasSubstr("ESP-RecoverSlave: no cmd"));
    EXPECT_FALSE(slave.Reconnected);
}

// ---------------------------------------------------------------- resume commands

TEST_F(OVN_UsbRecovery, ResumeCommandContinuesWhereTheStreamBrokeOff) {
    struct TCase {
        const char* name;
        std::uint16_t pid;
        std::int32_t firmware;
        // 255 means no slot, for the assigned slot in cfUser as well as for the asked one in user.
        std::uint8_t cfUser, user;
        std::uint32_t position, receivedSec;
        bool tools, resetCmdSent, reconnected;
        std::vector<int> cmd;
    };
    // After a reset or a reconnection the device logs in again, whatever position or time stamp it
    // has. Otherwise a position wins: ColdFire from firmware 64 on sends 0x73 plus the slot, so
    // slot 2 gives 0x75 and no slot counts as slot 1, while firmware 63 sends plain 0x73. Without
    // a position ColdFire continues from the low byte of the time stamp, 0x1FF giving FF, and an
    // ESP logs in. The login byte is the slot minus one, taken from cfUser first, then from user,
    // and left out if neither is set.
    const TCase cases[] = {
        {"ColdFireSlot2Fw64", CPidColdfire, 64, 2, 255, 0x12345, 0, false, false, false,
         {0x85, 0x75, 0x00, 0x01, 0x23, 0x45}},
        {"ColdFireSlot1", CPidColdfire, 70, 1, 255, 0x10, 0, false, false, false, {0x85, 0x74, 0, 0, 0, 0x10}},
        {"ColdFireSlot4", CPidColdfire, 70, 4, 255, 0x10, 0, false, false, false, {0x85, 0x77, 0, 0, 0, 0x10}},
        {"ColdFireNoSlot", CPidColdfire, 70, 255, 255, 0x10, 0, false, false, false,
         {0x85, 0x74, 0, 0, 0, 0x10}},
        {"ColdFireOldFirmware", CPidColdfire, 63, 2, 255, 0xA0B0C0D0, 0, false, false, false,
         {0x85, 0x73, 0xA0, 0xB0, 0xC0, 0xD0}},
        {"Esp", CPidEsp, 0, 1, 1, 0x7FFFF, 0, false, false, false, {0x04, 0x73, 0x00, 0x07, 0xFF, 0xFF}},
        {"ColdFireTimestamp", CPidColdfire, 70, 2, 255, 0, 0x1FF, false, false, false, {0x85, 0x72, 0xFF}},
        {"EspTimestampLogsIn", CPidEsp, 0, 3, 3, 0, 0x1FF, false, false, false, {0xBE, 0x02}},
        {"Tools", CPidColdfire, 70, 2, 255, 0, 0, true, false, false, {0x85, 0x10}},
        {"AssignedSlot", CPidColdfire, 70, 3, 1, 0, 0, false, false, false, {0xBE, 0x02}},
        {"AskedSlot", CPidColdfire, 70, 255, 2, 0, 0, false, false, false, {0xBE, 0x01}},
        {"NoSlot", CPidColdfire, 70, 255, 255, 0, 0, false, false, false, {0xBE}},
        {"AfterReset", CPidColdfire, 70, 2, 255, 0x10, 5, false, true, false, {0xBE, 0x01}},
        {"AfterReconnect", CPidColdfire, 70, 4, 255, 0x10, 5, false, false, true, {0xBE, 0x03}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TOVN_UsbDevice& d = Open(c.pid, std::string(c.name) + "_X", c.user);
        d.ToolsContext = c.tools;
        d.FirmwareVersion = c.firmware;
        d.CFUserID = c.cfUser;
        d.RepeatPosition = c.position;
        d.ReceivedSec = c.receivedSec;
        d.ResetCmdSent = c.resetCmdSent;
        d.Reconnected = c.reconnected;
        const std::size_t before = Threads.size();
        // Called while the thread is still running, so the recovery itself has to replace it;
        // exactly one new thread must appear.
        d.RecoverFromUSBError();
        ASSERT_EQ(Threads.size(), before + 1);
        // Puts the length byte in front by hand, because Entry takes an initializer list and the
        // table holds vectors.
        EXPECT_EQ(Newest().Sent, std::vector<std::string>{static_cast<char>(c.cmd.size()) +
                                                             std::string(c.cmd.begin(), c.cmd.end())});
        EXPECT_TRUE(d.PortOpened);
        EXPECT_FALSE(d.RecoverIsRunning);
        d.ToolsContext = false;
        d.ClosePort();
    }
}

// The position was set, yet it must be dropped: it belongs to the stream before the reset. With
// the flag and the position cleared, a later recovery no longer treats the counter as freshly
// reset.
TEST_F(OVN_UsbRecovery, ReopeningAfterAResetLogsInAgainAndClearsTheFlag) {
    TOVN_UsbDevice& d = Open(CPidColdfire);
    d.CFUserID = 2;
    d.RepeatPosition = 0x55;
    d.ResetCmdSent = true;
    d.DeviceResetted = true;
    d.RecoverFromUSBError();
    EXPECT_FALSE(d.ResetCmdSent);
    EXPECT_EQ(d.RepeatPosition, 0u);
    EXPECT_FALSE(d.Reconnected); // a reset is expected, not a reconnection
    EXPECT_FALSE(d.DeviceResetted);
    EXPECT_EQ(d.GetErrorCode(), OVN_Err_Reconnected);
    EXPECT_EQ(d.GetErrorText(), "Data lost! Data transfer restarted");
}

// ---------------------------------------------------------------- reopening fails

TEST_F(OVN_UsbRecovery, AVanishedCounterIsNotConnectedAndRetriedAtEveryCheck) {
    struct TCase {
        const char* name;
        bool resetCmdSent;
        OVN_Result error;
        const char* text;
        std::string resume;
    };
    const TCase cases[] = {
        {"Unplugged", false, OVN_DeviceNotConnected, "Lab: (6)=No such device or address",
         Entry({0x85, 0x72, 0x04})},
        // Back from its reset: log in again into the slot it had assigned.
        {"ResetByCommand", true, OVN_Err_DeviceResetted, "Device resetted!", Entry({0xBE, 0x00})},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A backend of its own per case, declared before the device so that it outlives it. The
        // counter can vanish and come back without touching the other case.
        TFakeUsbBackend backend;
        TFakeUsbDevice& usb = backend.AddDevice(CVidOvn, CPidColdfire, "5_Lab");
        TOVN_UsbDeviceInfo info;
        info.DeviceType = OVN_CDC;
        info.VID = CVidOvn;
        info.PID = CPidColdfire;
        info.SerialNumber = "5_Lab";
        TOVN_UsbDevice d(Log.Id(), 0, nullptr, false, info, backend);
        std::string error;
        ASSERT_TRUE(d.OpenPort(error)) << error;
        d.ReceivedSec = 4;
        d.CFUserID = 1;
        d.ResetCmdSent = c.resetCmdSent;
        usb.Disappear();
        // Enough to keep both recoveries below failing; set back to 0 when the counter is plugged
        // in again.
        FailingOpens = 100;
        const std::size_t before = Recoveries();

        EndThread(d, 6);
        EmptyRead(d);
        EXPECT_EQ(d.GetErrorCode(), c.error);
        EXPECT_EQ(d.GetErrorText(), c.text);
        EXPECT_TRUE(d.RecoverNeeded);
        EXPECT_FALSE(d.PortOpened);
        EXPECT_THAT(Log.Text(), HasSubstr(std::string("RecoverNeeded = True, ErrorCode=") + ResultToText(c.error)));
        EXPECT_THAT(Log.Text(), HasSubstr("failed to reopen USB:, SystemLastError=6"));

        EmptyRead(d);
        // The second recovery came without any time passing: a counter that is gone is not held to
        // the retry interval that applies to an attached one.
        EXPECT_EQ(Recoveries() - before, 2u);

        // Plugged in again: the next empty read brings the stream back.
        backend.AddDevice(CVidOvn, CPidColdfire, "5_Lab");
        FailingOpens = 0;
        EmptyRead(d);
        EXPECT_TRUE(d.PortOpened);
        EXPECT_FALSE(d.RecoverNeeded);
        // Unplugged resumes from time stamp 4, as 85 72 04. After the reset command it logs in
        // with slot 1 minus one, as BE 00.
        EXPECT_EQ(Newest().Sent, std::vector<std::string>{c.resume});
        EXPECT_FALSE(d.ResetCmdSent);
        d.ClosePort();
        EXPECT_EQ(AliveThreads, 0);
    }
    // The log spans both cases. The line appears once although the unplugged case failed twice, so
    // a repeated failure is not reported again.
    EXPECT_EQ(Occurrences(Log.Text(), "### Lab: (6)=No such device or address ###"), 1u);
}

// The counter is still attached here, so the retries are spaced by an interval and limited in
// number, unlike those for a vanished one.
TEST_F(OVN_UsbRecovery, AnOwnerThatCannotReopenAnAttachedCounterRetriesOnABoundedSchedule) {
    TOVN_UsbDevice& d = Open(CPidColdfire);
    d.ReceivedSec = 4;
    FailingOpens = 1000;
    EndThread(d, 6);
    const std::size_t before = Recoveries();
    EmptyRead(d);
    EXPECT_EQ(Recoveries() - before, 1u);
    EXPECT_TRUE(d.RecoverNeeded);
    EXPECT_EQ(d.GetErrorCode(), OVN_System_Err); // the open failure stays visible

    // Not before the interval has passed.
    Clock += TOVN_UsbDevice::CReopenRetryIntervalMs - 1;
    EmptyRead(d);
    EXPECT_EQ(Recoveries() - before, 1u);
    // Reaches the interval exactly, and that is already enough for the retry.
    Clock += 1;
    EmptyRead(d);
    EXPECT_EQ(Recoveries() - before, 2u);

    // Then gives up after the last attempt.
    for (int i = 0; i < 3 * TOVN_UsbDevice::CMaxOwnerReopenRetries; ++i) {
        // Three times as many rounds as retries are allowed, so the rounds after the last attempt
        // prove that nothing more happens.
        Clock += TOVN_UsbDevice::CReopenRetryIntervalMs;
        EmptyRead(d);
    }
    // The recovery at the interruption itself plus the allowed retries.
    EXPECT_EQ(Recoveries() - before, static_cast<std::size_t>(TOVN_UsbDevice::CMaxOwnerReopenRetries) + 1);
    EXPECT_FALSE(d.RecoverNeeded);
    EXPECT_THAT(Log.Text(), HasSubstr("no more reopen retries"));
    EXPECT_EQ(AliveThreads, 0);
}

TEST_F(OVN_UsbRecovery, ARetryThatReopensResumesAndStartsTheScheduleAfresh) {
    TOVN_UsbDevice& d = Open(CPidColdfire);
    d.ReceivedSec = 4;
    // Used up by the first recovery and the first retry, so the second retry in the loop opens the
    // port.
    FailingOpens = 2;
    EndThread(d, 6);
    EmptyRead(d);
    for (int i = 0; i < 2; ++i) {
        Clock += TOVN_UsbDevice::CReopenRetryIntervalMs;
        EmptyRead(d);
    }
    EXPECT_TRUE(d.PortOpened);
    EXPECT_FALSE(d.RecoverNeeded);
    // Back to zero, so a later failure has the full number of retries again.
    EXPECT_EQ(d.ReopenRetryCount, 0);
    EXPECT_EQ(Newest().Sent, std::vector<std::string>{Entry({0x85, 0x72, 0x04})});
}

// ---------------------------------------------------------------- guards

TEST_F(OVN_UsbRecovery, ASecondRecoveryWhileOneRunsOnlyLogs) {
    TOVN_UsbDevice& d = Open(CPidColdfire);
    d.ReceivedSec = 4;
    // The thread ends and is freed without a recovery of its own.
    d.TooManyUsers = true;
    EndThread(d, 6);
    EmptyRead(d);
    d.TooManyUsers = false;
    ASSERT_EQ(Recoveries(), 0u);
    {
        // InFactory is still true from the Open above. Without clearing it, the wait below would
        // end before the recovery has reached the factory.
        std::lock_guard<std::mutex> lock(GateLock);
        GateClosed = true;
        InFactory = false;
    }
    std::thread first([&] { d.RecoverFromUSBError(); });
    {
        std::unique_lock<std::mutex> lock(GateLock);
        ASSERT_TRUE(GateChanged.wait_for(lock, std::chrono::seconds(10), [this] { return InFactory; }));
    }
    // The first recovery is inside its reopening.
    ASSERT_THAT(Log.Text(), Not(HasSubstr("cancel: RecoverIsRunning")));
    // Has to return at once. Had it gone on to reopen, it would have been held at the closed gate
    // as well.
    d.RecoverFromUSBError();
    EXPECT_THAT(Log.Text(), HasSubstr("TOVN_UsbDevice.RecoverFromUSBError cancel: RecoverIsRunning"));
    {
        std::lock_guard<std::mutex> lock(GateLock);
        GateClosed = false;
    }
    GateChanged.notify_all();
    // Joined before the device is looked at, since the recovery writes its state on the other
    // thread.
    first.join();
    // The cancelled call leaves before the opening banner, so the banner appears once.
    EXPECT_EQ(Occurrences(Log.Text(), "##### TOVN_UsbDevice.RecoverFromUSBError     ###"), 1u);
    EXPECT_FALSE(d.RecoverIsRunning);
    EXPECT_TRUE(d.PortOpened);
}

// The exception comes from the factory in the middle of the reopening. The running flag must be
// cleared on that way out too, or all later recoveries would be cancelled by it.
TEST_F(OVN_UsbRecovery, AFailureInsideARecoveryNeitherEscapesNorBlocksTheNextOne) {
    TOVN_UsbDevice& d = Open(CPidColdfire);
    d.ReceivedSec = 4;
    ThrowingOpens = 1;
    EndThread(d, 6);
    EXPECT_NO_THROW(EmptyRead(d));
    EXPECT_FALSE(d.RecoverIsRunning);
    EXPECT_THAT(Log.Text(), HasSubstr("libusb context lost"));
    d.RecoverFromUSBError();
    EXPECT_TRUE(d.PortOpened);
    EXPECT_EQ(Newest().Sent, std::vector<std::string>{Entry({0x85, 0x72, 0x04})});
}

// ---------------------------------------------------------------- reconnection watch

TEST_F(OVN_UsbRecovery, AReconnectionNotConfirmedWithinSevenSecondsStartsANewRecovery) {
    // Runs the same steps twice, with and without the buffer report that confirms the stream.
    // Separate serials give each round its own counter.
    for (bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed ? "confirmed" : "unconfirmed");
        TOVN_UsbDevice& d = Open(CPidColdfire, confirmed ? "1_A" : "2_B");
        d.CFUserID = 3;
        d.ReceivedSec = 4;
        EndThread(d, 6);
        EmptyRead(d);
        ASSERT_TRUE(d.Reconnected);
        TFakeCdcThread* reopened = Threads.back();
        const std::size_t reopenedRecord = Records.size() - 1;
        const std::size_t before = Recoveries();

        // Exactly 7000 ms is still within the limit; the watch fires at 7001.
        Clock += 7000;
        EmptyRead(d);
        EXPECT_EQ(Recoveries(), before);
        if (confirmed) d.SetDeviceBufferAmount(3);
        Clock += 1;
        EmptyRead(d);
        if (confirmed) {
            EXPECT_EQ(Recoveries(), before);
            EXPECT_EQ(d.GetUsbThread(), reopened);
        } else {
            EXPECT_EQ(Recoveries(), before + 1);
            // The silent thread got the stop and was left; the new one logs in again.
            EXPECT_EQ(Rec(reopenedRecord).Sent.back(), Entry({0x85, 0x60}));
            EXPECT_EQ(Rec(reopenedRecord).Removed, 1);
            // Reconnected was still set, so this recovery logs in, with slot 3 minus one, instead
            // of resuming from time stamp 4 as the first one did.
            EXPECT_EQ(Newest().Sent, std::vector<std::string>{Entry({0xBE, 0x02})});
            EXPECT_EQ(d.GetErrorCode(), OVN_Err_Reconnected);
            EXPECT_EQ(d.GetErrorText(), "Data lost! Data transfer restarted");
            EXPECT_THAT(Log.Text(), HasSubstr("isReconnected timed out (7000) -> recover"));
        }
        d.ClosePort();
    }
    EXPECT_EQ(AliveThreads, 0);
}

// ---------------------------------------------------------------- HID

TEST_F(OVN_UsbRecovery, ASilentReaderBeforeAnyTimestampIsAHardwareFault) {
    // No time stamp has arrived, so the suspended reader is blamed on the hardware and nothing is
    // reopened.
    TOVN_UsbDevice& d = OpenHid();
    EXPECT_TRUE(d.HIDCheckThreadEnd());
    EXPECT_EQ(d.GetErrorCode(), OVN_HardwareFault);
    EXPECT_EQ(d.GetErrorText(),
              "UsbDevice does not send measurement data: Please check measurement hardware!");
    EXPECT_THAT(Log.Text(), Not(HasSubstr("RecoverFromUSBError")));
}

TEST_F(OVN_UsbRecovery, ASilentReaderAfterTimestampsIsReopenedAndResumed) {
    TOVN_UsbDevice& d = OpenHid();
    // Makes the counter one that had been streaming, which turns the fault into a recovery. The
    // low byte 02 comes back in the resume command.
    d.ReceivedSec = 0x0102;
    const int resetsBefore = Usb->ResetCount();
    // Removes what opening sent, so the first control transfer found below is the resume command.
    Usb->ClearOuts();
    // False, unlike in the fault and unplugged cases: the reader was recovered and the device
    // stays in use.
    EXPECT_FALSE(d.HIDCheckThreadEnd());
    EXPECT_TRUE(d.PortOpened);
    EXPECT_EQ(Usb->ResetCount(), resetsBefore + 1);
    // The thread wakes for the resume command and sends it as one frame.
    auto controls = [&] {
        std::vector<std::string> out;
        for (const auto& o : Usb->Outs())
            if (o.Kind == TFakeUsbOut::Control) out.push_back(o.Data);
        return out;
    };
    // The reader thread sends on its own time, so the test has to wait for the transfer.
    ASSERT_TRUE(WaitUntil([&] { return !controls().empty(); }));
    // The frame is 128 bytes long: the length 03, the three command bytes and 124 zeros.
    EXPECT_EQ(controls().front(), Bytes({0x03, 0x85, 0x72, 0x02}) + std::string(124, '\0'));
    EXPECT_TRUE(d.Reconnected);
}

TEST_F(OVN_UsbRecovery, AnUnpluggedReaderIsNotConnected) {
    TOVN_UsbDevice& d = OpenHid();
    d.ReceivedSec = 5;
    Usb->Disappear();
    // The reader is silent after time stamps as in the test before, but the counter can't be
    // reopened, so the check reports an end and leaves the recovery pending.
    EXPECT_TRUE(d.HIDCheckThreadEnd());
    EXPECT_EQ(d.GetErrorCode(), OVN_DeviceNotConnected);
    EXPECT_EQ(d.GetErrorText(), "Lab: (6)=No such device or address");
    EXPECT_TRUE(d.RecoverNeeded);
    // Closing still ends a device in that state.
    d.ClosePort();
    EXPECT_FALSE(d.PortOpened);
    EXPECT_EQ(d.GetHIDThread(), nullptr);
}

// ---------------------------------------------------------------- with the real CDC thread

TEST_F(OVN_UsbRecovery, ARunningCounterThatFallsSilentOrVanishesEndsAsItsThreadTells) {
    struct TCase {
        const char* name;
        bool vanish;
        OVN_Result error;
        bool recoverNeeded;
    };
    const TCase cases[] = {
        // Nothing more arrives: the thread gives up after its empty reads.
        {"Silent", false, OVN_WriteError, false},
        {"Unplugged", true, OVN_DeviceNotConnected, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Hides the fixture's Log with one per case, so the check that no recovery was logged
        // can't be upset by the other case.
        TLogCapture log;
        TFakeUsbBackend backend;
        usbthread_test::TPacedBackend paced(backend);
        // Takes the place of the factory from SetUp, so the fixture's counters and records stay
        // unused in this test.
        UsbThreadList().SetFactory(MakeUsbThreadFactory(paced));
        TFakeUsbDevice& usb = backend.AddDevice(CVidOvn, CPidColdfire, "5_Lab");
        // With reads that block on an empty counter, the thread does not give up on empty reads
        // before the counter is unplugged.
        if (c.vanish) usb.SetBlockWhenEmpty(true);
        TOVN_UsbDeviceInfo info;
        info.DeviceType = OVN_CDC;
        info.VID = CVidOvn;
        info.PID = CPidColdfire;
        info.SerialNumber = "5_Lab";
        {
            // Lives in an inner block so that it is destroyed before the list is checked for
            // leftovers and before the backends it uses.
            TOVN_UsbDevice d(log.Id(), 0, nullptr, false, info, paced);
            std::string error;
            ASSERT_TRUE(d.OpenPort(error)) << error;
            d.ReceivedSec = 4;
            if (c.vanish) usb.Disappear();
            ASSERT_TRUE(WaitUntil([&] { return d.GetUsbThread()->IsTerminated(); }));
            // Drops the login, so the bulk transfers seen later are just those made by the end
            // check.
            usb.ClearOuts();

            std::string data;
            d.DeviceRead(data, 4);
            EXPECT_EQ(d.GetErrorCode(), c.error);
            EXPECT_EQ(d.RecoverNeeded, c.recoverNeeded);
            if (!c.vanish) {
                EXPECT_EQ(d.GetErrorText(), "Writing to USB device failed: timeout");
                std::vector<std::string> outs;
                for (const auto& o : usb.Outs())
                    if (o.Kind == TFakeUsbOut::Bulk) outs.push_back(o.Data);
                // The silent case ends like the fake timeout: the stop command goes out and no
                // recovery follows, although time stamps had arrived.
                EXPECT_EQ(outs, std::vector<std::string>{Entry({0x85, 0x60})});
                EXPECT_THAT(log.Text(), Not(HasSubstr("RecoverFromUSBError")));
            } else {
                EXPECT_THAT(log.Text(), HasSubstr("UsbDevice: Data transfer interrupted. Please wait... (1)"));
                EXPECT_THAT(log.Text(), HasSubstr("RecoverNeeded = True, ErrorCode=OVN_DeviceNotConnected"));
            }
            EXPECT_EQ(d.GetUsbThread(), nullptr);
        }
        EXPECT_TRUE(UsbThreadList().IsEmpty());
        // The factory works on paced, which ends with this iteration.
        UsbThreadList().SetFactory(nullptr);
    }
}
