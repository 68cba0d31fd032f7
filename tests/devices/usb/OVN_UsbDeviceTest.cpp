/*
 * Runs TOVN_UsbDevice through opening, login, reading, writing and closing over both transports.
 * For HID the real reading thread works against a fake USB backend that delivers scripted packets.
 * For CDC the global thread list gets a factory that makes fake threads, which record what they
 * were given to send. The fixture owns the devices and checks after each test that no CDC thread
 * has outlived them. The device context must be set before OpenPort, because it decides which
 * threads and first commands the open uses.
 */
#include "devices/usb/OVN_UsbDevice.h"

#include "core/CircularBuffer.h"
#include "devices/OVN_Report.h"
#include "devices/usb/OVN_HidThread.h"
#include "fakes/FakeCdcThread.h"
#include "fakes/FakeUsbBackend.h"
#include "fakes/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>

using testing::HasSubstr;
using testing::Not;

using namespace usb_test;

namespace {

// Writes the highest byte first: 1000 becomes 00 00 03 E8. The string must already reach to pos +
// 3, it is not extended.
void PutBE32(std::string& s, std::size_t pos, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[pos + i] = static_cast<char>(v >> (24 - 8 * i));
}

// The 128 data bytes of one HID report: L, the stream area, the pointers.
std::string HidReport(int L, const std::string& stream, std::uint32_t readPointer = 0) {
    std::string r(128, '\0');
    r[0] = static_cast<char>(L);
    // Replaces as many bytes as it inserts, so the report keeps its 128 bytes whether the stream
    // is shorter or longer than the area.
    r.replace(1, std::min<std::size_t>(stream.size(), 118), stream.substr(0, 118));
    PutBE32(r, 119, readPointer + 1000);
    PutBE32(r, 123, readPointer);
    return r;
}

// A report reaches the host as two 64-byte packets, and each must be queued by itself or the
// reader's first transfer would overflow.
void QueueReport(TFakeUsbDevice& d, const std::string& report) {
    d.QueueIn(0x81, report.substr(0, 64));
    d.QueueIn(0x81, report.substr(64));
}

// A running alphabet makes a lost, doubled or shifted byte visible. It starts again after 26
// characters.
std::string Stream(std::size_t n, char first = 'a') {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>(first + i % 26));
    return s;
}

} // namespace

namespace usb_device_fixture {

// Named after the class so that the suite carries its name.
class TOVN_UsbDevice : public testing::Test {
protected:
    void SetUp() override {
        // The list is global, so the factory is in force for each CDC open until TearDown removes
        // it. It captures this fixture and must not outlive it.
        UsbThreadList().SetFactory([this](::TOVN_UsbDevice* owner, bool, bool suspended) {
            auto thread =
                std::make_unique<TFakeCdcThread>(owner, suspended, &AliveThreads, &Records.emplace_back());
            // A thread that is already terminated when the list receives it looks like one that
            // could not open its port.
            if (FailThreadOpen) thread->Terminated = true;
            Threads.push_back(thread.get());
            return std::unique_ptr<TOVN_UsbThreadApi>(std::move(thread));
        });
    }
    void TearDown() override {
        // The devices go first, because destroying them ends their threads. Only then do the count
        // and the empty list mean anything, and only then may the factory be taken away.
        Devices.clear();
        EXPECT_EQ(AliveThreads, 0) << "a CDC thread outlived its devices";
        EXPECT_TRUE(UsbThreadList().IsEmpty());
        UsbThreadList().SetFactory(nullptr);
    }

    ::TOVN_UsbDevice& Make(TOVN_DeviceType type, std::uint16_t vid, std::uint16_t pid,
                           const std::string& serial, const std::string& product = "") {
        TOVN_UsbDeviceInfo info;
        info.DeviceType = type;
        info.VID = vid;
        info.PID = pid;
        info.SerialNumber = serial;
        info.Product = product;
        // The device is only described here. Nothing is opened, and the backend need not have a
        // matching device attached.
        Devices.push_back(std::make_unique<::TOVN_UsbDevice>(Log.Id(), 0, nullptr, false, info, Backend));
        return *Devices.back();
    }
    ::TOVN_UsbDevice& Copy(const ::TOVN_UsbDevice& source) {
        Devices.push_back(::TOVN_UsbDevice::CreateFromDevice(Log.Id(), 1, nullptr, false, source));
        return *Devices.back();
    }
    // What the n-th thread made in this test was given to send.
    std::vector<std::string> Entries(std::size_t thread = 0) const { return Records.at(thread).Sent; }
    // Looks at the ring without consuming it, so it can be called between other checks.
    static std::string Ring(::TOVN_UsbDevice& d) {
        d.TakeBufferCleared();
        std::string s;
        d.ReceiveBuffer->PeekAnsiString(s, static_cast<std::int32_t>(d.GetReceiveAmount()));
        return s;
    }
    // The HID thread has read everything scripted and waits.
    static bool HidIdle(::TOVN_UsbDevice& d, TFakeUsbDevice& usb) {
        // Both conditions are needed: an empty queue alone would also hold while the thread is
        // still working on the last packet it took.
        return WaitUntil([&] { return usb.PendingIn(0x81) == 0 && d.GetHIDThread()->IsSuspended(); });
    }
    // Holds references only. The backend owns one and the fixture the other, so a structured
    // binding of it still names the real objects.
    struct THid {
        TFakeUsbDevice& Usb;
        ::TOVN_UsbDevice& Dev;
    };
    // An attached HID counter and its device, opened.
    THid OpenHid(const std::string& serial, bool tools) {
        TFakeUsbDevice& usb = Backend.AddDevice(CVidHid, CPidHid, serial);
        ::TOVN_UsbDevice& d = Make(OVN_HID, CVidHid, CPidHid, serial);
        // Must come before OpenPort, which chooses between a reading thread and direct reads by
        // it.
        d.ToolsContext = tools;
        std::string error;
        // Does not stop the calling test, which is why the callers check PortOpened themselves.
        EXPECT_TRUE(d.OpenPort(error)) << error;
        return {usb, d};
    }
    // Filters out transfers of other kinds. Over HID the commands travel as control transfers, so
    // these are the commands in the order sent.
    std::vector<TFakeUsbOut> Controls(TFakeUsbDevice& usb) {
        std::vector<TFakeUsbOut> out;
        for (const auto& o : usb.Outs())
            if (o.Kind == TFakeUsbOut::Control) out.push_back(o);
        return out;
    }

    TLogCapture Log;
    TFakeUsbBackend Backend;
    int AliveThreads = 0;
    bool FailThreadOpen = false;
    // Entries dangle once the device has closed its thread. Use them only while the port is open.
    std::vector<TFakeCdcThread*> Threads; // owned by the devices
    // A deque, because the threads keep pointers to their records and appending to a deque does
    // not move its elements. The records stay readable after their thread is gone.
    std::deque<TCdcThreadRecord> Records;
    std::vector<std::unique_ptr<::TOVN_UsbDevice>> Devices;
};

// ---------------------------------------------------------------- identity

TEST_F(TOVN_UsbDevice, IdentityComesFromTheSerialString) {
    struct TCase {
        std::string serial, friendly, serialPart;
        std::int32_t value;
        std::string display;
    };
    // The string is split at its first underscore, so "12_a_b" gives "12" and "a_b", while one
    // that starts with an underscore is not split. The front part is read as a hexadecimal number
    // of at most 32 bits: "123" is 0x123, and nine digits or other characters give -1. Without a
    // friendly name the display name falls back to the serial string.
    const TCase cases[] = {
        {"123_Lab", "Lab", "123", 0x123, "Lab"},
        {"_Lab", "", "_Lab", -1, "USB: _Lab"},
        {"V1.0", "", "V1.0", -1, "USB: V1.0"},
        {"PHM2_Nord", "Nord", "PHM2", -1, "Nord"},
        {"1A2B", "", "1A2B", 0x1A2B, "USB: 1A2B"},
        {"12_a_b", "a_b", "12", 0x12, "a_b"},
        {"123456789", "", "123456789", -1, "USB: 123456789"},
        {"xyz_Q", "Q", "xyz", -1, "Q"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.serial);
        ::TOVN_UsbDevice& d = Make(OVN_CDC, CVidOvn, CPidColdfire, c.serial);
        EXPECT_EQ(d.FriendlyName, c.friendly);
        EXPECT_EQ(d.GetSerialPart(), c.serialPart);
        EXPECT_EQ(d.GetSerialNumberValue(), c.value);
        EXPECT_EQ(d.SerialNumberValue, c.value);
        EXPECT_EQ(d.GetDisplayName(), c.display);
    }
    EXPECT_THAT(Log.Text(), HasSubstr("UsbDevice.GetSerialNumberValue: not a LongWord: xyz"));
    // Without a serial string the device could not be told from another one, so its state is not
    // valid.
    EXPECT_FALSE(Make(OVN_HID, CVidHid, CPidHid, "").IsStateValid());
}

TEST_F(TOVN_UsbDevice, ProcessorFollowsTheIds) {
    struct TCase {
        TOVN_DeviceType type;
        std::uint16_t vid, pid;
        TOVN_PeerType peer;
        std::uint32_t timeout;
        bool multi;
    };
    // The processor follows from the ids: an ESP gets the shorter read time-out of 100 ms, several
    // users at once and the skipping of the first version command.
    const TCase cases[] = {
        {OVN_HID, CVidHid, CPidHid, ptColdfire, 200, false},
        {OVN_HID, CVidOvn, 0x0611, ptColdfire, 200, false},
        {OVN_CDC, CVidOvn, CPidColdfire, ptColdfire, 200, false},
        {OVN_CDC, CVidOvn, CPidEsp, ptESP, 100, true},
        {OVN_CDC, 0x303A, 0x4001, ptESP, 100, true},
    };
    for (const TCase& c : cases) {
        ::TOVN_UsbDevice& d = Make(c.type, c.vid, c.pid, "1");
        EXPECT_EQ(d.PeerType, c.peer) << c.pid;
        EXPECT_EQ(d.ReadTimeoutMs, c.timeout) << c.pid;
        EXPECT_EQ(d.MultiUSB, c.multi) << c.pid;
        EXPECT_EQ(d.IgnoreFirstVersionCmd, c.peer == ptESP) << c.pid;
    }
}

TEST_F(TOVN_UsbDevice, BootloadersShowTheirProduct) {
    struct TCase {
        std::uint16_t pid;
        std::string product;
        bool bootloader;
    };
    // Product id 0x0004 is a bootloader by its id. For 0x0611 the product text decides, and for
    // 0x0003 even the text "Bootloader" changes nothing.
    for (const TCase& c : {TCase{0x0004, "Loader", true}, TCase{0x0611, "HID Bootloader", true},
                           TCase{0x0611, "Counter", false}, TCase{0x0003, "Bootloader", false}}) {
        ::TOVN_UsbDevice& d = Make(OVN_HID, CVidHid, c.pid, "9_Lab", c.product);
        EXPECT_EQ(d.IsBootloader(), c.bootloader) << c.product;
        EXPECT_EQ(d.GetDisplayName(), c.bootloader ? "Lab (" + c.product + ")" : "Lab");
    }
}

TEST_F(TOVN_UsbDevice, TextsNameTheDevice) {
    ::TOVN_UsbDevice& named = Make(OVN_CDC, CVidOvn, CPidEsp, "123_Lab");
    // 255 stands for a number not yet assigned, both for the user and for the CF side. SetUserID
    // below changes only the first of the two.
    EXPECT_EQ(named.ToString(), "OVN_CDC: User/CF=255/255, Friendly=Lab, DevicePath=");
    named.SetUserID(2);
    EXPECT_EQ(named.GetUserText(), "Lab: User/CF=2/255, MultiUSB=True, TooManyUsers=False");
    ::TOVN_UsbDevice& plain = Make(OVN_HID, CVidHid, CPidHid, "77");
    EXPECT_EQ(plain.ToString(), "OVN_HID: User/CF=255/255, VID=C1CA, PID=0003, Serialnumber=77, Path=, "
                                "PeerType=Coldfire, DevicePath=");
}

TEST_F(TOVN_UsbDevice, CountersWithTheSameFriendlyNameAreToldApart) {
    Backend.AddDevice(CVidOvn, CPidEsp, "123_Lab");
    ::TOVN_UsbDevice& first = Make(OVN_CDC, CVidOvn, CPidEsp, "123_Lab");
    ::TOVN_UsbDevice& second = Make(OVN_CDC, CVidOvn, CPidEsp, "456_Lab");
    // The test has a point only if the two names shown to the user are equal. What separates the
    // devices is the full serial string.
    ASSERT_EQ(first.GetDisplayName(), second.GetDisplayName());
    EXPECT_FALSE(first.IsSameDevice(&second));
    EXPECT_FALSE(second.IsSameDevice(&first));
    EXPECT_TRUE(first.IsSameDevice(&Copy(first)));
    EXPECT_TRUE(first.IsUsbAttached());
    // Only "123_Lab" was added to the backend, so equal friendly names do not make the second
    // device count as attached.
    EXPECT_FALSE(second.IsUsbAttached());

    // Each gets a CDC thread of its own; a copy of the first joins the first's.
    std::string error;
    ASSERT_TRUE(first.OpenPort(error)) << error;
    ASSERT_TRUE(second.OpenPort(error)) << error;
    ::TOVN_UsbDevice& again = Copy(first);
    ASSERT_TRUE(again.OpenPort(error)) << error;
    // Three open devices but two threads: the copy has joined the thread of its source.
    EXPECT_EQ(Threads.size(), 2u);
    EXPECT_EQ(first.GetUsbThread(), again.GetUsbThread());
    EXPECT_NE(first.GetUsbThread(), second.GetUsbThread());
}

// ---------------------------------------------------------------- HID

TEST_F(TOVN_UsbDevice, HidOpenSendsTheVersionRequestAsOneSetReport) {
    TFakeUsbDevice& usb = Backend.AddDevice(CVidHid, CPidHid, "5_Lab");
    ::TOVN_UsbDevice& d = Make(OVN_HID, CVidHid, CPidHid, "5_Lab");
    std::string error;
    ASSERT_TRUE(d.OpenPort(error)) << error;
    EXPECT_EQ(usb.ResetCount(), 1);
    EXPECT_TRUE(d.DirectWrite);
    EXPECT_THAT(d.ToString(), HasSubstr(", PortIsOpened"));
    // The thread runs in parallel, so the transfers are counted only after it has come to rest.
    ASSERT_TRUE(HidIdle(d, usb));
    const auto sent = Controls(usb);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].RequestType, 0x21);
    EXPECT_EQ(sent[0].Request, 0x09);
    EXPECT_EQ(sent[0].Value, 0x0200);
    EXPECT_EQ(sent[0].Index, 0);
    EXPECT_EQ(sent[0].TimeoutMs, 1000u);
    // Report id 0 is not on the wire: 128 bytes, the frame alone.
    EXPECT_EQ(sent[0].Data, Bytes({0x01, 0x01}) + std::string(126, '\0'));

    d.ClosePort();
    const auto after = Controls(usb);
    // Closing sends one command more, 85 60 with its length 2, and it has to go out before the
    // interface is released.
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1].Data, Bytes({0x02, 0x85, 0x60}) + std::string(125, '\0'));
    EXPECT_EQ(d.GetHIDThread(), nullptr);
    EXPECT_FALSE(usb.IsClaimed(0));
    EXPECT_EQ(usb.OpenHandles(), 0);
}

TEST_F(TOVN_UsbDevice, HidReportsFillTheRingByTheirLength) {
    struct TCase {
        const char* name;
        int L;
        std::string ring; // what the ring holds afterwards; "held" was there before
    };
    // The number of stream bytes is L - 8, so 20 gives 12 and 126 gives the full 118. At 8 and
    // below there are none, and the report then tells that the counter's stream is empty, which
    // also clears what the ring held before.
    const TCase cases[] = {
        {"TwentyGivesTwelve", 20, "held" + Stream(12)},
        {"EightClears", 8, ""},
        {"AllZero", 0, ""},
        {"BelowEightIsEmpty", 5, ""},
        {"FullSingleReport", 126, "held" + Stream(118)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeUsbDevice& usb = Backend.AddDevice(CVidHid, CPidHid, c.name);
        ::TOVN_UsbDevice& d = Make(OVN_HID, CVidHid, CPidHid, c.name);
        const std::string report = c.L == 0 ? std::string(128, '\0') : HidReport(c.L, Stream(118));
        QueueReport(usb, report);
        // Put in before the open, so the result shows whether a report was appended to the old
        // content or cleared it.
        d.ReceiveBuffer->WriteString("held");
        std::string error;
        ASSERT_TRUE(d.OpenPort(error)) << error;
        ASSERT_TRUE(HidIdle(d, usb));
        EXPECT_EQ(Ring(d), c.ring);
        d.ClosePort();
    }
}

TEST_F(TOVN_UsbDevice, HidEmptyReportEndsIgnoringAfterAnInterruptingCommand) {
    TFakeUsbDevice& usb = Backend.AddDevice(CVidHid, CPidHid, "1");
    ::TOVN_UsbDevice& d = Make(OVN_HID, CVidHid, CPidHid, "1");
    std::string error;
    ASSERT_TRUE(d.OpenPort(error)) << error;
    ASSERT_TRUE(HidIdle(d, usb));
    // The 12 bytes queued first belong to the stream that command 8A interrupts, and they must not
    // reach the ring. The report with L = 8 marks the break, and from then on data counts again: L
    // = 11 brings 11 - 8 = 3 bytes, "new".
    QueueReport(usb, HidReport(20, Stream(12, 'A')));
    QueueReport(usb, HidReport(8, ""));
    QueueReport(usb, HidReport(11, "new"));
    ASSERT_TRUE(d.DeviceWrite(Bytes({0x8A})));
    ASSERT_TRUE(HidIdle(d, usb));
    EXPECT_FALSE(d.GetHIDThread()->IgnoreDataUntilStreamInterrupted);
    EXPECT_EQ(Ring(d), "new");
}

TEST_F(TOVN_UsbDevice, ToolsReadKeepsTheRestOfAReportForTheNextRead) {
    auto [usb, d] = OpenHid("1", true);
    ASSERT_TRUE(d.PortOpened);
    EXPECT_FALSE(d.DirectWrite);
    // In the tools context no thread reads in the background. DeviceRead fetches the reports
    // itself, in the thread of its caller.
    EXPECT_EQ(d.GetHIDThread(), nullptr);
    ASSERT_EQ(Controls(usb).size(), 1u);
    EXPECT_EQ(Controls(usb)[0].Data.substr(0, 3), Bytes({0x02, 0x85, 0x10}));

    QueueReport(usb, HidReport(20, Stream(12)));
    QueueReport(usb, HidReport(11, "xyz"));
    std::string data;
    // The report holds 12 bytes but only 10 are wanted. The other two are kept in the device and
    // answer the next read without a transfer.
    d.DeviceRead(data, 10);
    EXPECT_EQ(data, Stream(10));
    d.DeviceRead(data, 2);
    EXPECT_EQ(data, Stream(12).substr(10));
    EXPECT_EQ(usb.PendingIn(0x81), 2u); // the second report was not needed
    d.DeviceRead(data, 3);
    EXPECT_EQ(data, "xyz");
}

TEST_F(TOVN_UsbDevice, ToolsWriteSplitsLongCommandsIntoChunks) {
    auto [usb, d] = OpenHid("1", true);
    ASSERT_TRUE(d.PortOpened);
    // 200 bytes, written as the length byte 0xC8. With it 201 bytes have to go out, so the first
    // report takes the length and 127 bytes, and the second the other 73 and 55 zeros. sent[0] is
    // the command of the open.
    const std::string command = Bytes({0x85, 0x20}) + Stream(198);
    ASSERT_TRUE(d.DeviceWrite(command));
    const auto sent = Controls(usb);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].Data, std::string(1, '\xC8') + command.substr(0, 127));
    EXPECT_EQ(sent[2].Data, command.substr(127) + std::string(128 - 73, '\0'));

    // Only 10 of the 128 bytes are accepted. With the report id that makes 11 of 129, and a partly
    // sent command counts as failed.
    usb.ShortWrite(10);
    EXPECT_FALSE(d.DeviceWrite(Bytes({0x85, 0x11})));
    EXPECT_EQ(d.GetErrorCode(), OVN_System_Err);
    EXPECT_THAT(Log.Text(), HasSubstr("BytesToWrite=129, BytesWritten=11"));
}

TEST_F(TOVN_UsbDevice, VanishedHidDeviceIsNotConnected) {
    auto [usb, d] = OpenHid("3_Lab", true);
    ASSERT_TRUE(d.PortOpened);
    usb.Disappear();
    std::string data;
    d.DeviceRead(data, 4);
    // The second read meets the same error. It is still reported, but the log must not grow with
    // each poll.
    d.DeviceRead(data, 4);
    EXPECT_EQ(data, "");
    EXPECT_EQ(d.GetErrorCode(), OVN_DeviceNotConnected);
    EXPECT_EQ(d.GetErrorText(), "Lab: (6)=No such device or address");
    const std::string log = Log.Text();
    // Counts the places where the text begins. The search goes on one character after each hit.
    std::size_t lines = 0;
    for (std::size_t p = log.find("### Lab: (6)="); p != std::string::npos;
         p = log.find("### Lab: (6)=", p + 1))
        ++lines;
    EXPECT_EQ(lines, 1u);
}

TEST_F(TOVN_UsbDevice, MalformedHidReportsAreDroppedSafely) {
    auto [usb, d] = OpenHid("1", true);
    ASSERT_TRUE(d.PortOpened);
    std::string data;

    // The literal is written in two parts because a hexadecimal escape takes in as many hex digits
    // as follow, and a, b, c and d are such digits.
    usb.QueueIn(0x81, "\x14"
                      "abcd"); // 5 bytes, then nothing
    d.DeviceRead(data, 4);
    EXPECT_EQ(data, "");
    // The five bytes and the report id make 6, far from a full report. The bytes are dropped, and
    // the read ends empty instead of passing on a fragment.
    EXPECT_THAT(Log.Text(), HasSubstr("unexpected byte count, expected=6, got=FFFF new=6"));

    // One packet only: L claims more than arrived.
    usb.QueueIn(0x81, std::string(1, '\x3C') + Stream(63));
    d.DeviceRead(data, 60);
    // L is 0x3C, which is 60, so 60 - 8 = 52 stream bytes are taken. The caller asked for 60 and
    // gets the shorter result.
    EXPECT_EQ(data, Stream(52));
}

TEST_F(TOVN_UsbDevice, ReadPointerGapsAreLoggedWithLowLevelLogging) {
    auto [usb, d] = OpenHid("1", true);
    ASSERT_TRUE(d.PortOpened);
    d.SetLowLevelLog(true);
    // The read pointer of a report must be that of the one before plus the stream bytes it
    // brought: 100 + 12 = 112, so these two fit together.
    QueueReport(usb, HidReport(20, Stream(12), 100));
    QueueReport(usb, HidReport(20, Stream(12), 112));
    std::string data;
    d.DeviceRead(data, 24);
    EXPECT_EQ(data.size(), 24u);
    EXPECT_THAT(Log.Text(), Not(HasSubstr("unexpected counter!")));
    // 124 was due after 112 + 12, but 200 arrives. The log shows the last pointer seen, 112 or
    // 0x70, and the new one, 200 or 0xC8. The data itself is still delivered.
    QueueReport(usb, HidReport(20, Stream(12), 200));
    d.DeviceRead(data, 12);
    EXPECT_THAT(Log.Text(), HasSubstr("unexpected counter! old=0070 neu=000000C8"));
}

TEST_F(TOVN_UsbDevice, ContinuedReportIsJoinedFromSeveralReports) {
    auto [usb, d] = OpenHid("1", true);
    ASSERT_TRUE(d.PortOpened);
    // L = 130 announces 130 - 8 = 122 stream bytes, more than the 118 one report has room for. The
    // other 4 have to come from the second report, and the joined result is a length byte and 122
    // bytes, 123 in all.
    QueueReport(usb, HidReport(130, Stream(118)));
    QueueReport(usb, HidReport(0, Stream(118, 'A')));
    std::string report;
    ASSERT_TRUE(d.HIDReadReport(report));
    EXPECT_EQ(static_cast<std::uint8_t>(report[0]), 122);
    EXPECT_EQ(report.size(), 123u);
    EXPECT_EQ(report.substr(1, 118), Stream(118));
    EXPECT_THAT(Log.Text(), HasSubstr("read more than one report usb_len=130(0x82)"));
}

TEST_F(TOVN_UsbDevice, CloseCancelsAReadWaitingInTheLibrary) {
    TFakeUsbDevice& usb = Backend.AddDevice(CVidHid, CPidHid, "1");
    usb.SetBlockWhenEmpty(true);
    ::TOVN_UsbDevice& d = Make(OVN_HID, CVidHid, CPidHid, "1");
    std::string error;
    ASSERT_TRUE(d.OpenPort(error)) << error;
    // Closing is tested only once the thread really waits inside the library. Before that it could
    // end without a cancel.
    ASSERT_TRUE(WaitUntil([&] { return Backend.InFlightCount() == 1; }));
    d.ClosePort();
    // At least one, since the number of cancels depends on how the two threads meet.
    EXPECT_GE(usb.CancelCount(), 1);
    EXPECT_EQ(Backend.InFlightCount(), 0);
    EXPECT_EQ(d.GetErrorCode(), OVN_No_Err); // the cancelled read is no lost device
    EXPECT_THAT(Log.Text(), Not(HasSubstr("KillThread")));
}

TEST_F(TOVN_UsbDevice, AFailedFirstCommandClosesTheTransport) {
    TFakeUsbDevice& usb = Backend.AddDevice(CVidHid, CPidHid, "1");
    ::TOVN_UsbDevice& d = Make(OVN_HID, CVidHid, CPidHid, "1");
    d.ToolsContext = true;
    // Hits only the next control transfer, the first command of the open. The port is open by then
    // and has to be closed again, and the later attempt succeeds because the failure is used up.
    usb.FailNext(TFakeUsbOp::ControlOut, UsbErrPipe);
    std::string error;
    EXPECT_FALSE(d.OpenPort(error));
    EXPECT_EQ(error, "Can not write to device");
    EXPECT_FALSE(d.PortOpened);
    EXPECT_EQ(usb.OpenHandles(), 0);
    EXPECT_FALSE(usb.IsClaimed(0));
    // The counter is free again for the next attempt.
    EXPECT_TRUE(d.OpenPort(error)) << error;
}

TEST_F(TOVN_UsbDevice, HidOpenFailureGivesTheInUseText) {
    ::TOVN_UsbDevice& d = Make(OVN_HID, CVidHid, CPidHid, "9_Lab");
    // No device was added to the backend, so the open must fail. The caller gets the general text,
    // and the actual reason, that nothing was found, goes to the log.
    std::string error;
    EXPECT_FALSE(d.OpenPort(error));
    EXPECT_EQ(error, "Error open Orvane device \"Lab\": USB device is already in use");
    EXPECT_EQ(d.GetErrorCode(), OVN_System_Err);
    EXPECT_FALSE(d.PortOpened);
    EXPECT_THAT(Log.Text(),
                HasSubstr("### Error open Orvane device \"Lab\": LibUsb: OVN_USB device not found."));
}

// ---------------------------------------------------------------- CDC

TEST_F(TOVN_UsbDevice, CdcOpenLogsInByUserSlot) {
    struct TCase {
        const char* name;
        std::uint16_t pid;
        std::uint8_t user;
        bool tools;
        std::vector<std::string> entries;
        TOVN_CmdResponse awaited;
        int hardFeatureRequests;
    };
    // An entry begins with its length. The login BE carries the user number less one, so user 3
    // sends 02, and it stands alone when the user is 255. The ESP waits for the login answer and
    // asks for the hardware features, ColdFire does neither. In the tools context the command 85
    // 10 is sent, on the ESP after a login as 00, and no answer is awaited.
    const TCase cases[] = {
        {"EspUser3", CPidEsp, 3, false, {Bytes({0x02, 0xBE, 0x02})}, crLogin, 1},
        {"EspNoUser", CPidEsp, 255, false, {Bytes({0x01, 0xBE})}, crLogin, 1},
        {"ColdfireUser2", CPidColdfire, 2, false, {Bytes({0x02, 0xBE, 0x01})}, crNone, 0},
        {"ColdfireTools", CPidColdfire, 255, true, {Bytes({0x02, 0x85, 0x10})}, crNone, 0},
        {"EspTools", CPidEsp, 1, true, {Bytes({0x02, 0xBE, 0x00}), Bytes({0x02, 0x85, 0x10})}, crNone, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The thread of the round before was freed by its ClosePort. Both lists are emptied so
        // that index 0 means the current round.
        Threads.clear();
        Records.clear();
        ::TOVN_UsbDevice& d = Make(OVN_CDC, CVidOvn, c.pid, c.name);
        d.SetUserID(c.user);
        d.ToolsContext = c.tools;
        std::string error;
        ASSERT_TRUE(d.OpenPort(error)) << error;
        ASSERT_EQ(Threads.size(), 1u);
        // In the tools context the thread is created suspended, because there the caller moves the
        // data itself.
        EXPECT_EQ(Threads[0]->CreatedSuspended, c.tools);
        EXPECT_EQ(Entries(), c.entries);
        EXPECT_EQ(d.CmdResponse, c.awaited);
        EXPECT_EQ(Threads[0]->HardFeatureRequests, c.hardFeatureRequests);
        EXPECT_TRUE(d.DirectWrite);
        d.ClosePort();
    }
}

TEST_F(TOVN_UsbDevice, EspSwallowsOnlyTheFirstVersionCommand) {
    for (std::uint16_t pid : {CPidEsp, CPidColdfire}) {
        Threads.clear();
        Records.clear();
        ::TOVN_UsbDevice& d = Make(OVN_CDC, CVidOvn, pid, "1");
        std::string error;
        ASSERT_TRUE(d.OpenPort(error)) << error;
        // Leaves out the login, so the difference counts just the two version commands.
        const std::size_t before = Entries().size();
        EXPECT_TRUE(d.DeviceWrite(Bytes({0x01})));
        EXPECT_TRUE(d.DeviceWrite(Bytes({0x01})));
        // The ESP drops the first of the two and sends the second. A ColdFire counter sends both.
        EXPECT_EQ(Entries().size() - before, pid == CPidEsp ? 1u : 2u) << pid;
        EXPECT_EQ(Entries().back(), Bytes({0x01, 0x01}));
        d.ClosePort();
    }
}

TEST_F(TOVN_UsbDevice, SecondSingleUserOpenIsRefused) {
    ::TOVN_UsbDevice& first = Make(OVN_CDC, CVidOvn, CPidColdfire, "123_Lab");
    std::string error;
    ASSERT_TRUE(first.OpenPort(error)) << error;
    ::TOVN_UsbDevice& second = Copy(first);
    // A ColdFire counter takes one user at a time. The refusal must neither create a second thread
    // nor leave the device tied to the first one.
    EXPECT_FALSE(second.OpenPort(error));
    EXPECT_EQ(second.GetErrorCode(), OVN_TooManyUser);
    EXPECT_EQ(error, "Error open Orvane device \"Lab\": USB device is already in use");
    EXPECT_EQ(Threads.size(), 1u);
    EXPECT_EQ(second.GetUsbThread(), nullptr);
}

TEST_F(TOVN_UsbDevice, TheThreadEndsWithItsLastUser) {
    ::TOVN_UsbDevice& owner = Make(OVN_CDC, CVidOvn, CPidEsp, "7");
    std::string error;
    ASSERT_TRUE(owner.OpenPort(error)) << error;
    ::TOVN_UsbDevice& user = Copy(owner);
    ASSERT_TRUE(user.OpenPort(error)) << error;
    TFakeCdcThread* thread = Threads.at(0);

    // The thread belongs to a device, but another user still needs it. It is therefore handed over
    // to that user instead of being ended, and only the last close frees it.
    owner.ClosePort();
    EXPECT_EQ(AliveThreads, 1);
    EXPECT_EQ(thread->GetOwner(), &user);
    EXPECT_EQ(owner.GetUsbThread(), nullptr);
    user.ClosePort();
    EXPECT_EQ(AliveThreads, 0);
    EXPECT_TRUE(UsbThreadList().IsEmpty());

    // A single-user counter: its thread is asked to end and then freed.
    ::TOVN_UsbDevice& single = Make(OVN_CDC, CVidOvn, CPidColdfire, "8");
    ASSERT_TRUE(single.OpenPort(error)) << error;
    single.ClosePort();
    EXPECT_EQ(AliveThreads, 0);
    // Index 1 is the second thread of this test. It is already gone, but its record is kept by the
    // fixture.
    EXPECT_EQ(Entries(1).back(), Bytes({0x02, 0x85, 0x60}));
}

TEST_F(TOVN_UsbDevice, CloseEndsAThreadThatDoesNotStopByItself) {
    ::TOVN_UsbDevice& d = Make(OVN_CDC, CVidOvn, CPidColdfire, "1");
    std::string error;
    ASSERT_TRUE(d.OpenPort(error)) << error;
    // The thread ignores the request to end, so the close has to terminate it itself.
    Threads[0]->KeepRunning = true;
    d.ClosePort();
    // Not left running with a pointer to a closed device.
    EXPECT_EQ(AliveThreads, 0);
    EXPECT_TRUE(UsbThreadList().IsEmpty());
    EXPECT_THAT(Log.Text(), HasSubstr("TOVN_UsbDevice.CDCClose: thread <> nil -> terminate"));
}

TEST_F(TOVN_UsbDevice, ToolsCloseDoesNotWaitForeverForQueuedCommands) {
    ::TOVN_UsbDevice& d = Make(OVN_CDC, CVidOvn, CPidColdfire, "1");
    d.ToolsContext = true;
    std::string error;
    ASSERT_TRUE(d.OpenPort(error)) << error;
    Threads[0]->StuckCommands = 1; // a command that nobody sends any more
    // The waiting for the queue has to be limited, or this call would not return. The closing
    // command is handed over all the same.
    d.ClosePort();
    EXPECT_FALSE(d.PortOpened);
    EXPECT_EQ(Entries().back(), Bytes({0x02, 0x85, 0x60}));
}

TEST_F(TOVN_UsbDevice, ToolsContextNeedsTheOnlyCdcConnection) {
    std::string error;
    // A connection to a different counter, serial "1", is enough to refuse the tools context for
    // "2". The rule counts CDC connections as a whole, not those per device.
    ASSERT_TRUE(Make(OVN_CDC, CVidOvn, CPidColdfire, "1").OpenPort(error)) << error;
    ::TOVN_UsbDevice& tools = Make(OVN_CDC, CVidOvn, CPidColdfire, "2");
    tools.ToolsContext = true;
    EXPECT_FALSE(tools.OpenPort(error));
    EXPECT_EQ(tools.GetErrorCode(), OVN_DLL_internalError);
    EXPECT_EQ(error, "No other USB connection allowed");
}

TEST_F(TOVN_UsbDevice, AThreadThatCouldNotOpenIsFreedAtOnce) {
    // The open fails after the thread object exists, so the device has to free it and take it off
    // the list on the failing path.
    FailThreadOpen = true;
    ::TOVN_UsbDevice& d = Make(OVN_CDC, CVidOvn, CPidColdfire, "1");
    std::string error;
    EXPECT_FALSE(d.OpenPort(error));
    EXPECT_EQ(AliveThreads, 0);
    EXPECT_TRUE(UsbThreadList().IsEmpty());
}

TEST_F(TOVN_UsbDevice, AnEmptyReadFreesAnEndedThread) {
    ::TOVN_UsbDevice& d = Make(OVN_CDC, CVidOvn, CPidColdfire, "1");
    std::string error;
    ASSERT_TRUE(d.OpenPort(error)) << error;
    Threads[0]->Terminate();
    // The overflow is noted before the read. The empty read then does two things, it frees the
    // ended thread and turns the pending flag into an error.
    d.SetBufferOverflow();
    std::string data;
    d.DeviceRead(data, 4);
    EXPECT_EQ(AliveThreads, 0);
    EXPECT_EQ(d.GetUsbThread(), nullptr);
    EXPECT_EQ(d.GetErrorCode(), OVN_Err_ReceiveBufferOverflow);
    EXPECT_EQ(d.GetErrorText(), "UsbDevice: Receive buffer overflow, buffer cleared");
    EXPECT_FALSE(d.BufferOverflow);
}

TEST_F(TOVN_UsbDevice, UsersOfOneCounterShareTheOwnersCommandDelay) {
    ::TOVN_UsbDevice& owner = Make(OVN_CDC, CVidOvn, CPidEsp, "7");
    std::string error;
    ASSERT_TRUE(owner.OpenPort(error)) << error;
    ::TOVN_UsbDevice& user = Copy(owner);
    ASSERT_TRUE(user.OpenPort(error)) << error;
    // Set through the second user, but kept at the owner of the thread, since both talk to one
    // counter. The checks ask only for more than 0 because the delay is running down meanwhile.
    user.SetDelayNextCmdMs(5000);
    EXPECT_GT(owner.GetDelayNextCmdMs(), 0);
    EXPECT_GT(user.GetDelayNextCmdMs(), 0);
    owner.SetDelayNextCmdMs(0);
    EXPECT_EQ(user.GetDelayNextCmdMs(), 0);
}

TEST_F(TOVN_UsbDevice, FailedReconnectionReportsTheLoss) {
    struct TCase {
        bool restarted, cleared;
        const char* text;
    };
    for (const TCase& c : {TCase{true, true, "Data lost! Device restarted"},
                           TCase{false, false, "Data lost! Data transfer restarted"}}) {
        ::TOVN_UsbDevice& d = Make(OVN_CDC, CVidOvn, CPidEsp, "1");
        d.ReceiveBuffer->WriteString("old");
        d.SetReconnectFailed(c.restarted, c.cleared);
        EXPECT_EQ(d.GetErrorCode(), OVN_Err_Reconnected);
        EXPECT_EQ(d.GetErrorText(), c.text);
        // Without a cleared buffer on the counter, what is held is stale.
        EXPECT_EQ(d.TakeBufferCleared(), !c.cleared);
    }
}

TEST_F(TOVN_UsbDevice, OnlyTheThreadOwnerReadsTheCorrectionData) {
    for (std::uint16_t pid : {CPidEsp, CPidColdfire}) {
        SCOPED_TRACE(pid);
        // Both ports of the round before are closed by now, so no thread still writes into a
        // record dropped here.
        Records.clear();
        Devices.clear();
        ::TOVN_UsbDevice& owner = Make(OVN_CDC, CVidOvn, pid, "7");
        // Set by hand so that the ColdFire counter accepts a second user too. Otherwise the open
        // of the copy would be refused.
        owner.MultiUSB = true;
        std::string error;
        ASSERT_TRUE(owner.OpenPort(error)) << error;
        ::TOVN_UsbDevice& user = Copy(owner);
        ASSERT_TRUE(user.OpenPort(error)) << error;
        ASSERT_EQ(user.GetUsbThread(), owner.GetUsbThread());
        TOVN_ReportDevice userReports(&user);
        const std::size_t before = Entries().size();
        // The call answers True without sending anything: for the second user there is nothing to
        // do, and -1 shows that no reading was begun.
        EXPECT_TRUE(user.ReadRSXData(&userReports));
        EXPECT_EQ(user.LastRSXReadCount, -1);
        EXPECT_EQ(Entries().size(), before);
        EXPECT_THAT(Log.Text(), HasSubstr("TOVN_UsbDevice.ReadRSXData ignore (not Owner)"));

        TOVN_ReportDevice ownerReports(&owner);
        owner.ReadRSXData(&ownerReports);
        // Only the start is checked. The count has moved from -1 to 0 for the owner.
        EXPECT_EQ(owner.LastRSXReadCount, 0);
        user.ClosePort();
        owner.ClosePort();
    }
}

TEST_F(TOVN_UsbDevice, StatisticsDescribeTheCurrentConnection) {
    ::TOVN_UsbDevice& d = Make(OVN_CDC, CVidOvn, CPidColdfire, "1");
    std::string error;
    ASSERT_TRUE(d.OpenPort(error)) << error;
    const TOVN_Statistics first = d.GetStatistics();
    EXPECT_GT(first.RunningSince, 0.0);
    // These values belong to the first connection. After the second open they must be back at
    // their start, with -1 for a device time not yet known.
    d.AddTotalBytes(500);
    d.AddReSync();
    d.UpdateRunningSince(1234);
    d.SetDeviceBufferAmount(77);
    d.ClosePort();
    d.ClearError();
    ASSERT_TRUE(d.OpenPort(error)) << error;
    const TOVN_Statistics second = d.GetStatistics();
    EXPECT_EQ(second.TotalBytes, 0);
    EXPECT_EQ(second.ReSyncs, 0);
    EXPECT_EQ(second.DeviceMs, -1);
    EXPECT_EQ(second.TransmitBuffer.Amount, 0u);
    EXPECT_EQ(second.TransmitBuffer.AllTimeHigh, 0u);
    // Not less, instead of greater, because the two opens may fall into the same tick of the
    // clock.
    EXPECT_GE(second.RunningSince, first.RunningSince);
}

TEST_F(TOVN_UsbDevice, ToolsReadContinuesAFlashReadUnderTheThreadLock) {
    for (bool tools : {false, true}) {
        SCOPED_TRACE(tools);
        Threads.clear();
        Records.clear();
        ::TOVN_UsbDevice& d = Make(OVN_CDC, CVidOvn, CPidColdfire, "1");
        d.ToolsContext = tools;
        std::string error;
        ASSERT_TRUE(d.OpenPort(error)) << error;
        d.FirmwareVersion = 50;
        // Puts the device into the middle of a flash read, waiting for its block. The start tick
        // is set to now so that the wait does not count as timed out.
        d.FlashReadStatus = 2;
        d.FlashReadStartTick = d.TickNow();
        // One byte differs from zero, so the comparison of FlashData below would notice a shifted
        // block.
        std::string block(76, '\0');
        block[40] = '\x12';
        d.ToolsBuffer->WriteString(block);
        // Runs while the thread is reading. The lock must be free then, only the step that
        // continues the flash read may hold it.
        Threads[0]->OnRead = [&] { EXPECT_FALSE(Threads[0]->InLock); };
        std::string data;
        d.ToolsRead(data, 1);
        // The 76 bytes waiting in ToolsBuffer complete the block, so a single ToolsRead moves the
        // state from 2 to 3 and takes the block over as valid.
        EXPECT_EQ(d.FlashReadStatus, 3);
        EXPECT_TRUE(d.FlashDataValid);
        EXPECT_EQ(d.FlashData, block);
        EXPECT_EQ(Threads[0]->LockedRuns, 1);
        EXPECT_THAT(Log.Text(), HasSubstr("UsbDevice.ToolsRead -> ReadFlash"));
        // Nothing else was pending: no second step.
        d.ToolsRead(data, 1);
        // The count stays at 1: with the flash read finished, ToolsRead does not take the lock
        // again.
        EXPECT_EQ(Threads[0]->LockedRuns, 1);
        d.ClosePort();
    }
}

TEST_F(TOVN_UsbDevice, FailedToolsWriteCarriesTheThreadsError) {
    ::TOVN_UsbDevice& d = Make(OVN_CDC, CVidOvn, CPidColdfire, "1");
    d.ToolsContext = true;
    std::string error;
    ASSERT_TRUE(d.OpenPort(error)) << error;
    // The thread reports failure when it is asked to send. Its error number and text are set here
    // because the device has to pass on both, under its own code OVN_System_Err.
    Threads[0]->PumpResult = false;
    Threads[0]->LastError = 19;
    Threads[0]->LastErrorText = "Writing to USB failed: (19)=No such device";
    EXPECT_FALSE(d.DeviceWrite(Bytes({0x85, 0x41})));
    EXPECT_EQ(d.GetErrorCode(), OVN_System_Err);
    EXPECT_EQ(d.GetOSError(), 19);
    EXPECT_EQ(d.GetErrorText(), "Writing to USB failed: (19)=No such device");
}

} // namespace usb_device_fixture
