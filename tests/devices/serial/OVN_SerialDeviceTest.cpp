#include <atomic>
#include "devices/serial/OVN_SerialDevice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/CircularBuffer.h"
#include "core/OVN_TransmitReport.h"
#include "core/OVN_Utils.h"
#include "devices/OVN_LocalDevice.h"
#include "fakes/ByteString.h"
#include "fakes/LogCapture.h"
#include "fakes/PtyPair.h"
#include "fakes/TempFolder.h"

namespace {

void PutLE(std::string& s, std::size_t pos, std::uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        s[pos + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A transmit report as the module sends it, with a checksum that makes the byte sum 0.
std::string Report(std::uint8_t type, std::uint32_t bufferPtr, int values = 1, std::uint16_t code = 0x1000,
                   int user = 1)
{
    std::string s(16 + 8 * static_cast<std::size_t>(values), '\0');
    s.replace(0, 4, "PHM2");
    s[4] = static_cast<char>(type);
    s[5] = static_cast<char>(values);
    PutLE(s, 6, code, 2);
    PutLE(s, 8, 0x1234, 4);
    PutLE(s, 12, (bufferPtr & 0x1FFFF) | (static_cast<std::uint32_t>(user - 1) << 20), 4);
    for (int i = 0; i < values; ++i)
        PutLE(s, 16 + 8 * static_cast<std::size_t>(i), 1000 + static_cast<std::uint64_t>(i), 8);
    unsigned sum = 0;
    for (char c : s)
        sum += static_cast<std::uint8_t>(c);
    s[15] = static_cast<char>((256 - (sum & 0xFF)) & 0xFF);
    return s;
}

std::uint32_t NextPtr(std::uint32_t ptr, int values) { return (ptr + 2 * (values + 2)) & 0x1FFFF; }

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// A device opened on the slave of a fresh pty, with the open frame taken off the line.
struct TSerialRig {
    TLogCapture Logs{3};
    TPtyPair Pty;
    TOVN_SerialDevice Device{Logs.Id(), 0, nullptr, false, Pty.SlavePath()};

    TSerialRig()
    {
        std::string error;
        EXPECT_TRUE(Device.OpenPort(error)) << error;
        EXPECT_EQ(Pty.Read(2, 1000), Bytes({0x01, 0xBE}));
    }

    // Reads the ring until it holds count bytes or the bound runs out.
    std::string ReadRing(std::size_t count)
    {
        std::string all;
        WaitUntil([&] {
            std::string part;
            const std::uint32_t held = Device.GetReceiveAmount();
            if (held > 0)
                Device.ReceiveBuffer->ReadAnsiString(part, static_cast<std::int32_t>(held));
            all += part;
            return all.size() >= count;
        });
        return all;
    }

    // Makes the device an ESP32 peer from its first report and takes the hard-feature request off the line.
    void BecomeEsp(std::uint32_t firstPtr)
    {
        ASSERT_TRUE(Pty.Write(Report(0x10, firstPtr)));
        // The read that finds the module goes on to the ring, which the thread may have filled already.
        std::string data;
        Device.DeviceRead(data, 1);
        ASSERT_EQ(Device.PeerType, ptESP);
        EXPECT_EQ(Pty.Read(5, 2000), Bytes({0x04, 0x85, 0x45, 0x69, 0x05}));
        EXPECT_EQ(data + ReadRing(24 - data.size()), Report(0x10, firstPtr));
        AnswerHardFeature(NextPtr(firstPtr, 1));
    }

    // The module answers the hard-feature read; without Opt7019 the answer stays out of the ring.
    void AnswerHardFeature(std::uint32_t ptr)
    {
        ASSERT_TRUE(Pty.Write(Report(0x78, ptr, 1, 0x0569)));
        EXPECT_TRUE(WaitUntil([&] { return Device.CmdResponse == crNone && !Device.HardFeatureRequested; }));
        TTransmitReport answer;
        answer.LoadFromString(Report(0x78, ptr, 1, 0x0569), false);
        const std::string payload = answer.GetPayload();
        std::uint32_t expected = 0;
        for (std::size_t i = 0; i < 4 && i < payload.size(); ++i)
            expected |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(payload[i])) << (8 * i);
        EXPECT_EQ(Device.HardFeature32, expected);
        EXPECT_EQ(Device.GetReceiveAmount(), 0u);
    }
};

TEST(TOVN_SerialDevice, ClosedDeviceTextAndSameDevice)
{
    TOVN_SerialDevice a(-1, 0, nullptr, false, "/dev/ttyUSB0");
    TOVN_SerialDevice b(-1, 1, nullptr, false, "/dev/ttyUSB0", 9600);
    TOVN_SerialDevice c(-1, 2, nullptr, false, "/dev/ttyUSB1");
    EXPECT_EQ(a.ToString(), "OVN_Serial: , Path=/dev/ttyUSB0");
    EXPECT_EQ(b.ToString(), "OVN_Serial: , Path=/dev/ttyUSB0, Baud=9600");
    EXPECT_TRUE(a.IsSameDevice(&b));
    EXPECT_FALSE(a.IsSameDevice(&c));
    EXPECT_FALSE(a.IsSameDevice(nullptr));
}

TEST(TOVN_SerialDevice, OpenFailureIsLoggedOnceUntilClearError)
{
    TLogCapture logs;
    TTempFolder folder("serialopen");
    TOVN_SerialDevice device(logs.Id(), 0, nullptr, false, folder.File("missing"));
    std::string error;
    EXPECT_FALSE(device.OpenPort(error));
    EXPECT_FALSE(device.OpenPort(error));
    EXPECT_EQ(error.rfind("Error open Serial Device " + folder.File("missing") + ": (2)=", 0), 0u) << error;
    EXPECT_EQ(device.GetErrorCode(), OVN_System_Err);
    device.ClearError();
    EXPECT_FALSE(device.OpenPort(error));
    std::string text = logs.Text();
    int count = 0;
    for (std::size_t p = text.find(".SerialOpen Error open"); p != std::string::npos;
         p = text.find(".SerialOpen Error open", p + 1))
        ++count;
    EXPECT_EQ(count, 2);
}

TEST(TOVN_SerialDevice, ColdFireFrameIdentifiesPeerAndIsHandedOutOnce)
{
    // The counter echoes the open frame's first byte before its report.
    TSerialRig rig;
    ASSERT_TRUE(rig.Pty.Write(Bytes({0x01, 0x04, 0x79, 0x01, 0x82, 0xBD})));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string all;
    for (int i = 0; i < 5; ++i) {
        std::string b;
        rig.Device.DeviceRead(b, 1);
        all += b;
    }
    EXPECT_EQ(rig.Device.PeerType, ptColdfire);
    EXPECT_FALSE(rig.Device.DirectWrite);
    EXPECT_EQ(all, Bytes({0x04, 0x79, 0x01, 0x82, 0xBD}));
    std::string more;
    rig.Device.DeviceRead(more, 1);
    EXPECT_TRUE(more.empty());
    // ColdFire commands go out bare.
    EXPECT_TRUE(rig.Device.DeviceWrite(Bytes({0x45})));
    EXPECT_EQ(rig.Pty.Read(1, 1000), Bytes({0x45}));
}

TEST(TOVN_SerialDevice, SilentColdFireLineReportsHardwareFaultUntilAReportIsCounted)
{
    TSerialRig rig;
    ASSERT_TRUE(rig.Pty.Write(Bytes({0x04, 0x79, 0x01, 0x82, 0xBD})));
    std::string frame;
    ASSERT_TRUE(WaitUntil([&] {
        std::string part;
        rig.Device.DeviceRead(part, 5);
        frame += part;
        return rig.Device.PeerType == ptColdfire;
    }));
    EXPECT_FALSE(rig.Device.CheckLineClosed());
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_TRUE(rig.Device.CheckLineClosed());
    EXPECT_EQ(rig.Device.GetErrorCode(), OVN_HardwareFault);

    rig.Device.ClearError();
    rig.Device.IncReceivedCount();
    EXPECT_FALSE(rig.Device.CheckLineClosed());
    EXPECT_EQ(rig.Device.GetErrorCode(), OVN_No_Err);
}

TEST(TOVN_SerialDevice, HangUpOfColdFireLineStartsRecoveryWithRetriedReopen)
{
    TSerialRig rig;
    // The recovery's 500 ms wait runs on a clock the test moves, so a loaded
    // machine cannot let it run out early.
    std::atomic<std::uint64_t> now{1000000};
    rig.Device.SetTickSource([&now] { return now.load(); });
    ASSERT_TRUE(rig.Pty.Write(Bytes({0x04, 0x79, 0x01, 0x82, 0xBD})));
    std::string frame;
    ASSERT_TRUE(WaitUntil([&] {
        std::string part;
        rig.Device.DeviceRead(part, 5);
        frame += part;
        return rig.Device.PeerType == ptColdfire;
    }));

    rig.Pty.CloseMaster();
    std::string b;
    rig.Device.DeviceRead(b, 1);
    EXPECT_TRUE(rig.Device.RecoverNeeded);
    EXPECT_TRUE(rig.Device.IsPortClosed());
    EXPECT_EQ(rig.Device.GetErrorCode(), OVN_Err_DataTransferInterrupted);

    // The next read starts the 500 ms wait; meanwhile nothing is re-opened.
    rig.Device.DeviceRead(b, 1);
    EXPECT_NE(rig.Device.SleepStart, 0u);
    EXPECT_FALSE(rig.Device.CheckLineClosed());
    EXPECT_NE(rig.Device.SleepStart, 0u);
    now += 550;
    // The pty is gone for good: every check tries again and the interruption stays visible.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(rig.Device.CheckLineClosed());
        EXPECT_EQ(rig.Device.GetErrorCode(), OVN_Err_DataTransferInterrupted);
        EXPECT_TRUE(rig.Device.IsPortClosed());
    }
    const std::string text = rig.Logs.Text();
    EXPECT_NE(text.find("CheckDeviceClosed -> ReOpen"), std::string::npos);
    EXPECT_EQ(text.find("CheckDeviceClosed -> ReOpen"), text.rfind("CheckDeviceClosed -> ReOpen"));
}

TEST(TOVN_SerialDevice, EspPeerSwitchesToBlockingThreadAndSwallowsFirstVersionCommand)
{
    TSerialRig rig;
    ASSERT_FALSE(rig.Device.BlockingIO);
    rig.BecomeEsp(0x100);
    EXPECT_TRUE(rig.Device.BlockingIO);
    EXPECT_EQ(rig.Device.ReadTimeout, 600);
    EXPECT_TRUE(rig.Device.HasThread());
    EXPECT_TRUE(rig.Device.DirectWrite);
    EXPECT_EQ(rig.Device.RepeatPosition, NextPtr(NextPtr(0x100, 1), 1));

    EXPECT_TRUE(rig.Device.DeviceWrite(Bytes({0x81})));
    EXPECT_TRUE(rig.Device.DeviceWrite(Bytes({0x81})));
    EXPECT_EQ(rig.Pty.Read(2, 2000), Bytes({0x01, 0x81}));
    EXPECT_EQ(rig.Pty.Read(1, 300), "");
}

TEST(TOVN_SerialDevice, ClosePortSendsStopCommandsAndEndsThread)
{
    for (const bool tools : {false, true}) {
        SCOPED_TRACE(tools);
        TSerialRig rig;
        rig.BecomeEsp(0x40);
        if (tools)
            rig.Device.ToolsContext = true;
        rig.Device.ClosePort();
        EXPECT_FALSE(rig.Device.HasThread());
        EXPECT_TRUE(rig.Device.IsPortClosed());
        const std::string sent = rig.Pty.Drain(200);
        EXPECT_EQ(sent, tools ? Bytes({0x02, 0x85, 0x11, 0x02, 0x85, 0x60}) : Bytes({0x02, 0x85, 0x60}))
            << rig.Logs.Text();
    }
}

TEST(TOVN_SerialDevice, DeleteCommandsEmptiesTheQueue)
{
    TSerialRig rig;
    rig.Device.DeleteCommands();  // no thread: nothing happens
    rig.BecomeEsp(0x40);
    // An awaited answer holds every queued command back.
    rig.Device.CmdResponse = crMode;
    rig.Device.DeviceWrite(Bytes({0x45}));
    rig.Device.DeviceWrite(Bytes({0x46}));
    EXPECT_EQ(rig.Device.GetPendingCmdsCount(), 2);
    rig.Device.DeleteCommands();
    EXPECT_EQ(rig.Device.GetPendingCmdsCount(), 0);
    EXPECT_NE(rig.Logs.Text().find("OVN_SerialThread.DeleteCommands 2"), std::string::npos);
}

TEST(TOVN_SerialDevice, GarbageIsSilentAtFirstButStartsRecoveryLater)
{
    TSerialRig rig;
    // Leading garbage inside the first header read still identifies the module.
    ASSERT_TRUE(rig.Pty.Write("xyz" + Report(0x10, 0x200)));
    std::string data;
    rig.Device.DeviceRead(data, 1);
    ASSERT_EQ(rig.Device.PeerType, ptESP);
    // The garbage and the report behind it are handled once the report is in the
    // ring: no error then. The line is silent afterwards until the module is asked
    // for its hard feature, and that request may have been queued only after the
    // thread began its next read, so it may go out only when that read times out,
    // which rightly counts as an interruption: the error is looked at before.
    EXPECT_EQ(data + rig.ReadRing(24 - data.size()), Report(0x10, 0x200));
    EXPECT_EQ(rig.Device.GetErrorCode(), OVN_No_Err);
    EXPECT_EQ(rig.Pty.Read(5, 2000), Bytes({0x04, 0x85, 0x45, 0x69, 0x05}));
    // An interruption of that wait ends with the answer, which sits at the repeat position.
    rig.AnswerHardFeature(NextPtr(0x200, 1));
    EXPECT_FALSE(rig.Device.RecoverNeeded);

    const std::uint32_t repeat = NextPtr(NextPtr(0x200, 1), 1);
    ASSERT_TRUE(rig.Pty.Write(std::string(16, 'G')));
    EXPECT_EQ(rig.Pty.Read(7, 2000), Bytes({0x06, 0x04, 0x73, 0x00, 0x00, static_cast<int>(repeat >> 8),
                                            static_cast<int>(repeat & 0xFF)}));
    EXPECT_TRUE(rig.Device.RecoverNeeded);
    EXPECT_EQ(rig.Device.GetErrorCode(), OVN_Err_DataTransferInterrupted);
    // The garbage itself, not a silent line, is what started it.
    EXPECT_NE(rig.Logs.Text().find("ESPRead: TransmitReport Magic missing"), std::string::npos);

    // A report at another position is dropped; the one at the repeat position ends the recovery.
    ASSERT_TRUE(rig.Pty.Write(Report(0x10, repeat + 0x40)));
    ASSERT_TRUE(rig.Pty.Write(Report(0x11, repeat)));
    EXPECT_EQ(rig.ReadRing(24), Report(0x11, repeat));
    EXPECT_TRUE(WaitUntil([&] { return !rig.Device.RecoverNeeded; }));
    EXPECT_EQ(rig.Device.GetErrorCode(), OVN_No_Err_Recovered);
    EXPECT_EQ(rig.Device.RepeatPosition, NextPtr(repeat, 1));
}

TEST(TOVN_SerialDevice, ValueCountAboveLimitSkipsToNextMagic)
{
    TSerialRig rig;
    rig.BecomeEsp(0x300);
    const std::uint32_t next = NextPtr(NextPtr(0x300, 1), 1);
    std::string bad = Report(0x10, next);
    bad[5] = 25;
    ASSERT_TRUE(rig.Pty.Write(bad.substr(0, 16) + Report(0x10, next)));
    // The next report after the skipped header is delivered after the recovery it started.
    EXPECT_EQ(rig.ReadRing(24), Report(0x10, next));
    EXPECT_NE(rig.Logs.Text().find("TransmitReport invalid ValueCount 25"), std::string::npos);
}

TEST(TOVN_SerialDevice, ChecksumFailureKeepsTheFollowingReport)
{
    TSerialRig rig;
    rig.BecomeEsp(0x500);
    const std::uint32_t next = NextPtr(NextPtr(0x500, 1), 1);
    std::string broken = Report(0x10, next);
    broken[20] ^= 0x01;
    // The broken report is dropped, the next one follows in the same read and ends the recovery.
    ASSERT_TRUE(rig.Pty.Write(broken.substr(0, 20) + Report(0x10, next)));
    EXPECT_EQ(rig.ReadRing(24), Report(0x10, next));
    EXPECT_NE(rig.Logs.Text().find("CheckSum failed"), std::string::npos);
}

TEST(TOVN_SerialDevice, AfterStrayBytesTheNextGoodReportIsDelivered)
{
    struct TCase {
        const char* Name;
        std::string Bytes;
    };
    const TCase cases[] = {
        {"13 bytes of line noise", "\x01noise--noise"},
        {"noise ending in the start of a magic", "\x01noise-...PHM"},
        {"a cut report", Report(0x10, 0x7000, 2).substr(0, 21)},
        {"a report of another layout", "PHM1" + std::string(25, '\x07')},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSerialRig rig;
        rig.BecomeEsp(0x300);
        std::uint32_t ptr = NextPtr(NextPtr(0x300, 1), 1);
        std::string good;
        for (int i = 0; i < 3; ++i) {
            good += Report(0x10, ptr, 2);
            ptr = NextPtr(ptr, 2);
        }
        ASSERT_TRUE(rig.Pty.Write(c.Bytes + good));
        EXPECT_EQ(rig.ReadRing(good.size()), good);
    }
}

TEST(TOVN_SerialDevice, UserSlotAndTimeoutAfterResetCommand)
{
    TSerialRig rig;
    rig.BecomeEsp(0x10);
    // Long enough that the module need not stream while the test talks to it.
    rig.Device.ReadTimeout = 1500;
    std::uint32_t ptr = NextPtr(NextPtr(0x10, 1), 1);
    // Slots above 4 are ignored, a changed slot is taken.
    ASSERT_TRUE(rig.Pty.Write(Report(0x10, ptr, 1, 0x1000, 6)));
    ptr = NextPtr(ptr, 1);
    ASSERT_TRUE(rig.Pty.Write(Report(0x10, ptr, 1, 0x1000, 3)));
    rig.ReadRing(48);
    EXPECT_EQ(rig.Device.CFUserID, 3);

    EXPECT_TRUE(rig.Device.DeviceWrite(Bytes({0x85, 0x50})));
    // A report ends the thread's current read so that it gets to the command.
    ASSERT_TRUE(rig.Pty.Write(Report(0x10, NextPtr(ptr, 1), 1, 0x1000, 3)));
    EXPECT_EQ(rig.Pty.Read(3, 3000), Bytes({0x02, 0x85, 0x50}));
    // The module goes silent: no recovery, the thread ends, the next check tells of the reset.
    EXPECT_TRUE(WaitUntil([&] { return !rig.Device.HasThread(); }));
    EXPECT_FALSE(rig.Device.RecoverNeeded);
    EXPECT_FALSE(rig.Device.CheckLineClosed());
    EXPECT_EQ(rig.Device.GetErrorCode(), OVN_Err_DeviceResetted);
    EXPECT_EQ(rig.Device.GetErrorText(), "Device resetted!");
    EXPECT_TRUE(rig.Device.RecoverAfterReset);
    // The next check waits, starts the thread again and logs in to the slot it had.
    EXPECT_FALSE(rig.Device.CheckLineClosed());
    EXPECT_TRUE(rig.Device.HasThread());
    EXPECT_EQ(rig.Pty.Read(3, 2000), Bytes({0x02, 0xBE, 0x02}));
    ASSERT_TRUE(rig.Pty.Write(Report(0x10, 0x20)));
    EXPECT_TRUE(WaitUntil([&] { return !rig.Device.RecoverAfterReset; }));
}

TEST(TOVN_SerialDevice, HangUpOfEspLineReopensAndResumesFromRepeatPosition)
{
    // The device opens a link, so that the line can come back on a new pty.
    TTempFolder folder("serialrecover");
    const std::string link = folder.File("port");
    TLogCapture logs(3);
    auto first = std::make_unique<TPtyPair>();
    std::filesystem::create_symlink(first->SlavePath(), link);
    TOVN_SerialDevice device(logs.Id(), 0, nullptr, false, link);
    std::string error;
    ASSERT_TRUE(device.OpenPort(error)) << error;
    ASSERT_EQ(first->Read(2, 1000), Bytes({0x01, 0xBE}));
    ASSERT_TRUE(first->Write(Report(0x10, 0x700)));
    std::string data;
    device.DeviceRead(data, 1);
    ASSERT_EQ(device.PeerType, ptESP);
    first->Read(5, 2000);
    const std::uint32_t repeat = NextPtr(0x700, 1);
    EXPECT_EQ(device.RepeatPosition, repeat);

    first->CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return device.RecoverNeeded && !device.HasThread(); }));
    EXPECT_EQ(device.GetErrorCode(), OVN_Err_DataTransferInterrupted);
    TPtyPair second;
    std::filesystem::remove(link);
    std::filesystem::create_symlink(second.SlavePath(), link);

    // Reads on the report thread drive the wait and the re-open.
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::string d;
            device.DeviceRead(d, 1);
            return device.HasThread();
        },
        5000));
    EXPECT_FALSE(device.IsPortClosed());
    ASSERT_TRUE(second.Write(Report(0x10, repeat + 0x80)));
    EXPECT_EQ(second.Read(7, 3000), Bytes({0x06, 0x04, 0x73, 0x00, 0x00, static_cast<int>(repeat >> 8),
                                           static_cast<int>(repeat & 0xFF)}))
        << logs.Text();
    ASSERT_TRUE(second.Write(Report(0x10, repeat)));
    EXPECT_TRUE(WaitUntil([&] { return !device.RecoverNeeded; }));
    EXPECT_EQ(device.GetErrorCode(), OVN_No_Err_Recovered);
    device.ClosePort();
}

// The serial-port listing is process-wide; a test that points it elsewhere puts it back.
struct TPortPlacesGuard {
    TOVN_SerialPortPlaces Saved = OVN_GetSerialPortPlaces();
    ~TPortPlacesGuard() { OVN_SetSerialPortPlaces(Saved); }
};

TEST(TOVN_SerialDevice, VanishedPortIsClosedAtTheSilentLineCheckAndReopened)
{
    TSerialRig rig;
    TPortPlacesGuard guard;
    TTempFolder folder("serialvanish");
    std::filesystem::create_directory(folder.File("by-path"));
    const std::string link = folder.File("by-path/pci-0000:00:14.0-usb-0:1:1.0-port0");
    std::filesystem::create_symlink(rig.Pty.SlavePath(), link);
    OVN_SetSerialPortPlaces({folder.Dir(), "by-path/", {}});
    std::string listError;
    ASSERT_EQ(OVN_EnumSerialPorts(listError), std::vector<std::string>{rig.Pty.SlavePath()}) << listError;

    rig.BecomeEsp(0x100);
    const std::uint32_t repeat = NextPtr(NextPtr(0x100, 1), 1);
    // The module stays silent: the thread's read times out and a recovery begins.
    ASSERT_TRUE(WaitUntil([&] { return rig.Device.RecoverNeeded.load(); }));
    // Backdating the last read stands in for two silent seconds.
    const TDateTime stale = CurrentDateTime() - 3000.0 / 86400000.0;

    // A port still listed stays open; the check only restarts its window.
    rig.Device.LastReadTime = stale;
    ASSERT_TRUE(WaitUntil([&] { return rig.Device.LastReadTime.load() > stale; }));
    EXPECT_NE(rig.Logs.Text().find("TOVN_SerialDevice.SerialReadAnsi timeout check port"), std::string::npos);
    EXPECT_TRUE(rig.Device.HasThread());
    EXPECT_FALSE(rig.Device.IsPortClosed());
    EXPECT_EQ(rig.Logs.Text().find("SerialReadAnsi unknown port"), std::string::npos);

    // The adapter is unplugged: its link leaves the listing, the line is closed and the thread ends.
    std::filesystem::remove(link);
    rig.Device.LastReadTime = stale;
    ASSERT_TRUE(WaitUntil([&] { return !rig.Device.HasThread() && rig.Device.IsPortClosed(); }));
    std::string text = rig.Logs.Text();
    const std::size_t unknown = text.find("TOVN_SerialDevice.SerialReadAnsi unknown port " + rig.Pty.SlavePath());
    ASSERT_NE(unknown, std::string::npos) << text;
    EXPECT_NE(text.find("TOVN_SerialDevice.SerialReadAnsi terminate thread", unknown), std::string::npos);
    EXPECT_NE(text.find("TOVN_SerialDevice.SerialReadAnsi close handle", unknown), std::string::npos);
    EXPECT_TRUE(rig.Device.RecoverNeeded);
    EXPECT_EQ(rig.Device.GetErrorCode(), OVN_Err_DataTransferInterrupted);

    // It comes back: the next reads re-open it, and the stream resumes at the repeat position.
    std::filesystem::create_symlink(rig.Pty.SlavePath(), link);
    ASSERT_TRUE(WaitUntil([&] {
        std::string d;
        rig.Device.DeviceRead(d, 1);
        return rig.Device.HasThread();
    }));
    EXPECT_FALSE(rig.Device.IsPortClosed());
    ASSERT_TRUE(rig.Pty.Write(Report(0x10, repeat)));
    EXPECT_EQ(rig.ReadRing(24), Report(0x10, repeat));
    EXPECT_TRUE(WaitUntil([&] { return !rig.Device.RecoverNeeded; }));
    EXPECT_EQ(rig.Device.GetErrorCode(), OVN_No_Err_Recovered);
    rig.Device.ClosePort();
}

TEST(TOVN_SerialDevice, FullTransmitBufferCountsAsAccessDeniedAndStartsRecovery)
{
    // The far end never reads, so the pty fills up and the write runs out of time.
    const std::string flood(256 * 1024, '\x55');
    for (const TOVN_PeerType peer : {ptColdfire, ptESP}) {
        SCOPED_TRACE(peer == ptESP ? "ESP32" : "ColdFire");
        TSerialRig rig;
        std::atomic<std::uint64_t> now{1000000};
        rig.Device.SetTickSource([&now] { return now.load(); });
        if (peer == ptESP) {
            rig.BecomeEsp(0x100);
            ASSERT_TRUE(rig.Device.HasThread());
            EXPECT_FALSE(rig.Device.SerialWrite(flood));
        } else {
            ASSERT_TRUE(rig.Pty.Write(Bytes({0x04, 0x79, 0x01, 0x82, 0xBD})));
            ASSERT_TRUE(WaitUntil([&] {
                std::string part;
                rig.Device.DeviceRead(part, 5);
                return rig.Device.PeerType == ptColdfire;
            }));
            EXPECT_FALSE(rig.Device.DeviceWrite(flood));
        }
        EXPECT_EQ(rig.Device.GetOSError(), 13);
        EXPECT_TRUE(rig.Device.RecoverNeeded);
        EXPECT_TRUE(rig.Device.IsPortClosed());
        EXPECT_EQ(rig.Device.GetErrorCode(), OVN_Err_DataTransferInterrupted);
        const std::string text = rig.Logs.Text();
        const std::size_t bent = text.find("TOVN_SerialDevice.SerialWrite FPC LastError 10003 umbiegen auf AccessDenied");
        ASSERT_NE(bent, std::string::npos) << text.substr(0, 4000);
        EXPECT_NE(text.find("### SerialWrite failed: (13)=", bent), std::string::npos);
        EXPECT_NE(text.find("TOVN_SerialDevice.SerialWrite -> recover needed RepeatAddr=", bent), std::string::npos);
        EXPECT_NE(text.find("TOVN_SerialDevice.SerialWrite close handle", bent), std::string::npos);
        EXPECT_EQ(text.find("TOVN_SerialDevice.SerialWrite terminate thread", bent) != std::string::npos,
                  peer == ptESP);
        EXPECT_FALSE(rig.Device.HasThread());
        rig.Pty.Drain(100);

        if (peer == ptColdfire) {
            // The next read starts the re-open wait; the check after it re-opens the line.
            std::string b;
            rig.Device.DeviceRead(b, 1);
            EXPECT_NE(rig.Device.SleepStart, 0u);
            EXPECT_TRUE(rig.Device.IsPortClosed());
            now += 550;
            rig.Device.DeviceRead(b, 1);
            EXPECT_FALSE(rig.Device.IsPortClosed());
            // The first complete read ends the recovery.
            ASSERT_TRUE(rig.Pty.Write(Bytes({0x04, 0x79, 0x01, 0x82, 0xBD})));
            std::string frame;
            ASSERT_TRUE(WaitUntil([&] {
                rig.Device.DeviceRead(frame, 5);
                return !frame.empty();
            }));
            EXPECT_EQ(frame, Bytes({0x04, 0x79, 0x01, 0x82, 0xBD}));
            EXPECT_FALSE(rig.Device.RecoverNeeded);
            EXPECT_EQ(rig.Device.GetErrorCode(), OVN_No_Err_Recovered);
        } else {
            // The check re-opens the line with a new thread, which resumes at the repeat position.
            // The old thread may have started the re-open wait on its way out.
            now += 550;
            EXPECT_FALSE(rig.Device.CheckLineClosed());
            EXPECT_TRUE(rig.Device.HasThread());
            EXPECT_FALSE(rig.Device.IsPortClosed());
            const std::uint32_t repeat = NextPtr(NextPtr(0x100, 1), 1);
            ASSERT_TRUE(rig.Pty.Write(Report(0x10, repeat)));
            EXPECT_EQ(rig.ReadRing(24), Report(0x10, repeat));
            EXPECT_TRUE(WaitUntil([&] { return !rig.Device.RecoverNeeded; }));
            EXPECT_EQ(rig.Device.GetErrorCode(), OVN_No_Err_Recovered);
            rig.Device.ClosePort();
        }
    }
}

}  // namespace
