/*
 * Exercises the common device base through a fake transport: receive and tools rings, blocking
 * reads, command classification and pacing, error state, logging and the recording of received
 * bytes. Feed plays the incoming side by writing to the receive ring, which signals the receive
 * event that a blocking read waits for. Counters in the fake show how often the base opened,
 * closed or checked the link. Time-dependent tests replace the tick source with a local variable,
 * except where a real wait is what they measure.
 */
#include "devices/OVN_BaseDevice.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/CircularBuffer.h"
#include "fakes/ByteString.h"
#include "fakes/FakeDevice.h"
#include "fakes/LogCapture.h"
#include "fakes/TempFolder.h"

namespace {

// The search goes on one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
std::size_t CountOf(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1))
        ++n;
    return n;
}

}  // namespace

TEST(TOVN_BaseDevice, CreatesItsRingsAndOwnsAnEventOnlyWhenNoneIsGiven)
{
    TFakeDevice own(OVN_CDC);
    EXPECT_TRUE(own.OwnsReceiveEvent);
    ASSERT_NE(own.ReceiveEvent, nullptr);
    EXPECT_EQ(own.ReceiveBuffer->GetBufferSize(), 1048576u);
    EXPECT_EQ(own.ToolsBuffer->GetBufferSize(), 4096u);
    EXPECT_EQ(own.ReadTimeoutMs, 200u);
    EXPECT_EQ(own.UserID, 255);
    EXPECT_EQ(own.SerialNumberValue, -1);
    EXPECT_EQ(own.GetStatistics().DeviceMs, -1);

    // Declared before the device that borrows it, so the event outlives the device.
    TOVN_Event shared;
    TFakeDevice remote(OVN_Remote, ptUnknown, -1, &shared);
    EXPECT_FALSE(remote.OwnsReceiveEvent);
    EXPECT_EQ(remote.ReceiveEvent, &shared);
    EXPECT_EQ(remote.ReceiveBuffer->GetBufferSize(), 2097152u);
    // Every write into the receive ring wakes whoever waits on the shared event.
    ASSERT_TRUE(remote.Feed("x"));
    EXPECT_EQ(shared.WaitFor(0), wrSignaled);
}

TEST(TOVN_BaseDevice, ReadAndPeekGiveAllAskedBytesOrNothing)
{
    TFakeDevice dev;
    ASSERT_TRUE(dev.Feed("abc"));
    // Starts with old content to show that a failed read empties the string instead of leaving it
    // as it was.
    std::string data = "stale";

    dev.DeviceRead(data, 5);
    EXPECT_EQ(data, "");
    EXPECT_EQ(dev.GetReceiveAmount(), 3u);
    EXPECT_EQ(dev.ClosedChecks, 1);  // an empty read lets the transport look for a lost link

    // A peek follows the same all-or-nothing rule but leaves the bytes in the ring, which still
    // holds 3 after the three peeks.
    dev.PeekData(data, 5);
    EXPECT_EQ(data, "");
    dev.PeekData(data, 3);
    EXPECT_EQ(data, "abc");
    std::uint8_t b = 0;
    ASSERT_TRUE(dev.PeekChar(b));
    EXPECT_EQ(b, 'a');
    EXPECT_EQ(dev.GetReceiveAmount(), 3u);

    // Confirming removes bytes that were peeked. Asking for 4 of 3 is refused and removes nothing,
    // as the remaining "bc" after confirming one byte shows.
    EXPECT_FALSE(dev.ConfirmPeekedData(4));
    EXPECT_TRUE(dev.ConfirmPeekedData(1));
    dev.DeviceRead(data, 2);
    EXPECT_EQ(data, "bc");
    EXPECT_EQ(dev.GetReceiveAmount(), 0u);
    EXPECT_FALSE(dev.PeekChar(b));
}

TEST(TOVN_BaseDevice, BlockingReadWaitsOnceForDataThatArrives)
{
    TOVN_Event event;
    TFakeDevice dev(OVN_Serial, ptColdfire, -1, &event);
    dev.SetBlockingIO(true);
    // Only an upper limit. The writer delivers after about 50 ms and its write signals the event,
    // which ends the wait early.
    dev.ReadTimeoutMs = 10000;
    std::thread writer([&dev] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // All five bytes arrive in one write, so the single wait of the read is enough to find
        // them complete.
        dev.Feed("hello");
    });
    std::string data;
    dev.DeviceRead(data, 5);
    writer.join();
    EXPECT_EQ(data, "hello");
}

TEST(TOVN_BaseDevice, BlockingReadEndsWithinReadTimeout)
{
    TOVN_Event event;
    TFakeDevice dev(OVN_Serial, ptColdfire, -1, &event);
    dev.SetBlockingIO(true);
    // The Feed below signals the event. Were it still set when the read starts, the wait would
    // return at once and the elapsed time would fall short.
    dev.SetReadTimeoutMs(100);
    ASSERT_TRUE(dev.Feed("abc"));
    event.ResetEvent();  // the report thread resets the event before it reads
    const auto start = std::chrono::steady_clock::now();
    std::string data;
    dev.DeviceRead(data, 5);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(data, "");
    EXPECT_EQ(dev.GetReceiveAmount(), 3u);
    // It waited for the time-out, and only once.
    EXPECT_GE(elapsed, std::chrono::milliseconds(90));
    // Far above the 100 ms time-out, so a busy machine does not fail the test.
    EXPECT_LT(elapsed, std::chrono::milliseconds(5000));
}

TEST(TOVN_BaseDevice, ReadOfAClosedLinkDoesNotWait)
{
    TOVN_Event event;
    TFakeDevice dev(OVN_Serial, ptColdfire, -1, &event);
    dev.SetBlockingIO(true);
    dev.ReadTimeoutMs = 60000;
    // The fake reports this error when the read finds too few bytes and checks the link. The event
    // is set on purpose: a read that waited anyway would return at once, so only the event still
    // being set tells the two cases apart.
    dev.ClosedErrorCode = OVN_DeviceNotConnected;
    event.SetEvent();
    std::string data;
    dev.DeviceRead(data, 1);
    EXPECT_EQ(data, "");
    EXPECT_EQ(dev.GetErrorCode(), OVN_DeviceNotConnected);
    // Had the read waited, it would have consumed the event.
    EXPECT_EQ(event.WaitFor(0), wrSignaled);
}

TEST(TOVN_BaseDevice, BlockingModeChangesOnlyWhileThePortIsClosed)
{
    TFakeDevice dev;
    std::string err;
    ASSERT_TRUE(dev.OpenPort(err));
    // Ignored without an error while the port is open; the same call takes effect after ClosePort.
    dev.SetBlockingIO(true);
    EXPECT_FALSE(dev.BlockingIO);
    dev.ClosePort();
    dev.SetBlockingIO(true);
    EXPECT_TRUE(dev.BlockingIO);
}

TEST(TOVN_BaseDevice, IsInUseWhileOpenOrHoldingBytes)
{
    TFakeDevice dev;
    EXPECT_FALSE(dev.IsInUse());
    ASSERT_TRUE(dev.Feed("x"));
    EXPECT_TRUE(dev.IsInUse());
    std::string data;
    // Takes the last byte while the port is closed, so neither reason for being in use is left.
    dev.DeviceRead(data, 1);
    EXPECT_FALSE(dev.IsInUse());
    std::string err;
    dev.OpenPort(err);
    EXPECT_TRUE(dev.IsInUse());
}

TEST(TOVN_BaseDevice, ReadAllToolsDataTakesEverythingAndStopsAtAClearedRing)
{
    TFakeDevice dev;
    std::string reply;
    // The values wrap at 256, so the reply holds every byte value at least twice, including zero
    // bytes that would cut off a C string.
    for (int i = 0; i < 600; ++i)
        reply.push_back(static_cast<char>(i));
    ASSERT_TRUE(dev.ToolsBuffer->WriteString(reply));
    EXPECT_EQ(dev.ReadAllToolsData(), reply);
    EXPECT_EQ(dev.ToolsBuffer->GetAmount(), 0u);

    // A ring that refuses delivery ends the loop instead of spinning on it.
    ASSERT_TRUE(dev.ToolsBuffer->WriteString(reply));
    dev.ToolsBuffer->SetReceivedDataIgnored();
    EXPECT_EQ(dev.ReadAllToolsData(), "");
}

TEST(TOVN_BaseDevice, ToolsReadIsAllOrNothing)
{
    TFakeDevice dev;
    ASSERT_TRUE(dev.ToolsBuffer->WriteString("12345"));
    std::string data;
    // One byte more than there is returns nothing and also removes nothing, so the next read still
    // gets all five.
    dev.ToolsRead(data, 6);
    EXPECT_EQ(data, "");
    dev.ReadToolsBuffer(data, 5);
    EXPECT_EQ(data, "12345");
}

TEST(TOVN_BaseDevice, CommandClassification)
{
    struct TCase {
        std::string Cmd;
        bool Is7020;
        bool IsChannel;
        bool IsReadNVS;
    };
    // Bit 7 is ignored for the first two classes: 0xAD counts as 0x2D and 0xBB as 0x3B. A 7020
    // command is a single byte, so 0x0A followed by 0x00 is none. 0x3F is a channel command only
    // with a second byte, as in 0x3F 0x0C, while 0x3E 0x0C is not one. Reading NVS needs the exact
    // start 0x85 0x45, so here bit 7 does matter and 0x05 0x45 fails.
    const std::vector<TCase> cases = {
        {Bytes({0x0A}), true, false, false},  {Bytes({0x8A}), true, false, false},
        {Bytes({0x20}), true, false, false},  {Bytes({0x2F}), true, false, false},
        {Bytes({0xAD}), true, false, false},  {Bytes({0x40}), true, false, false},
        {Bytes({0x5F}), true, false, false},  {Bytes({0xDE}), true, false, false},
        {Bytes({0x0B}), false, false, false}, {Bytes({0x60}), false, false, false},
        {Bytes({0x30}), false, true, false},  {Bytes({0x3B}), false, true, false},
        {Bytes({0xBB}), false, true, false},  {Bytes({0x3C}), false, false, false},
        {Bytes({0x3F}), false, false, false}, {Bytes({0x3F, 0x0C}), false, true, false},
        {Bytes({0xBF, 0x17}), false, true, false}, {Bytes({0x3E, 0x0C}), false, false, false},
        {Bytes({0x0A, 0x00}), false, false, false}, {Bytes({0x85, 0x45}), false, false, true},
        {Bytes({0x85, 0x45, 0x62, 0x01}), false, false, true}, {Bytes({0x85}), false, false, false},
        {Bytes({0x05, 0x45}), false, false, false}, {"", false, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(CommandToHex(c.Cmd));
        EXPECT_EQ(TOVN_BaseDevice::Is7020Cmd(c.Cmd), c.Is7020);
        EXPECT_EQ(TOVN_BaseDevice::IsChannelCmd(c.Cmd), c.IsChannel);
        EXPECT_EQ(TOVN_BaseDevice::IsReadNVSCmd(c.Cmd), c.IsReadNVS);
    }
}

TEST(TOVN_BaseDevice, DelayBeforeNextCommandRunsDownAndColdfireWaitsForItsReport)
{
    struct TCase {
        TOVN_PeerType Peer;
        std::int32_t AfterDelay;
    };
    // Coldfire stops at 1 instead of 0 when the time is up, so a sender that waits for 0 stays
    // blocked until the delay is set to 0 explicitly.
    for (const TCase& c : {TCase{ptESP, 0}, TCase{ptUnknown, 0}, TCase{ptColdfire, 1}}) {
        SCOPED_TRACE(static_cast<int>(c.Peer));
        TFakeDevice dev(OVN_CDC, c.Peer);
        std::uint64_t now = 5000;
        // The lambda refers to now, so raising the variable moves the time of the device without
        // any sleeping.
        dev.SetTickSource([&now] { return now; });
        EXPECT_EQ(dev.GetDelayNextCmdMs(), 0);
        dev.SetDelayNextCmdMs(20);
        EXPECT_EQ(dev.GetDelayNextCmdMs(), 20);
        now += 7;
        EXPECT_EQ(dev.GetDelayNextCmdMs(), 13);
        now += 12;
        EXPECT_EQ(dev.GetDelayNextCmdMs(), 1);
        // 7 + 12 + 1 = 20 ms have passed, exactly the delay that was set.
        now += 1;
        EXPECT_EQ(dev.GetDelayNextCmdMs(), c.AfterDelay);
        now += 100000;
        EXPECT_EQ(dev.GetDelayNextCmdMs(), c.AfterDelay);
        // Setting 0 ends the delay for Coldfire too, the only way in this test to get it below 1.
        dev.SetDelayNextCmdMs(0);
        EXPECT_EQ(dev.GetDelayNextCmdMs(), 0);
    }
}

TEST(TOVN_BaseDevice, DelayLogLinesNameTheDevice)
{
    TLogCapture log;
    TFakeDevice dev(OVN_CDC, ptColdfire, log.Id());
    dev.SetDelayNextCmdMs(20);
    // Setting 0 after a running delay logs two lines, the call itself and the end of the delay.
    dev.SetDelayNextCmdMs(0);
    const std::string text = log.Text();
    EXPECT_NE(text.find("TOVN_BaseDevice.SetDelayNextCmdMs 20 Device=TFakeDevice"), std::string::npos);
    EXPECT_NE(text.find("TOVN_BaseDevice.SetDelayNextCmdMs 0 Device=TFakeDevice"), std::string::npos);
    // This line spells the method name with a small "ms" at its end, and the search is
    // case-sensitive.
    EXPECT_NE(text.find("TOVN_BaseDevice.SetDelayNextCmdms delay finished Device=TFakeDevice"), std::string::npos);
}

TEST(TOVN_BaseDevice, LastCommandKeepsTimeAndNvsIndex)
{
    TFakeDevice dev;
    std::uint64_t now = 42;
    dev.SetTickSource([&now] { return now; });
    struct TCase {
        std::string Cmd;
        std::uint8_t NvsIndex;
    };
    // The index is the fourth byte, taken only when the third is 0x62; otherwise 255 means none.
    // The first row stores 3 and the second must bring back 255, so an index does not outlive its
    // command. 0 is a valid index and must not be mistaken for none.
    const std::vector<TCase> cases = {
        {Bytes({0x85, 0x45, 0x62, 0x03}), 3},
        {Bytes({0x85, 0x45, 0x69, 0x01}), 255},
        {Bytes({0x85, 0x45, 0x62}), 255},
        {Bytes({0x85, 0x45, 0x62, 0x00}), 0},
        {Bytes({0x41}), 255},
    };
    for (const TCase& c : cases) {
        // Gives each command a tick of its own, so a time left over from the previous command
        // would be noticed.
        ++now;
        dev.SetLastCommand(c.Cmd);
        EXPECT_EQ(dev.GetLastCommand(), c.Cmd);
        EXPECT_EQ(dev.GetLastCommandTick(), now);
        EXPECT_EQ(dev.LastNVSIndex, c.NvsIndex) << CommandToHex(c.Cmd);
    }
    // The same command again still counts as sent now.
    now = 1000;
    dev.SetLastCommand(Bytes({0x41}));
    EXPECT_EQ(dev.GetLastCommandTick(), 1000u);
}

TEST(TOVN_BaseDevice, LoggedLoginCommandShowsNoToken)
{
    TLogCapture log;
    TFakeDevice dev(OVN_HID, ptColdfire, log.Id());
    // The first two bytes stay readable in the log, and each of the eight bytes after them becomes
    // two asterisks.
    dev.SetLastCommand(Bytes({0x85, 0x12, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x17, 0x28}));
    const std::string text = log.Text();
    EXPECT_NE(text.find("TOVN_BaseDevice.SetLastCommand 8512****************"), std::string::npos);
    // Looks for the start and the end of the token, so a mask that covers only part of it fails.
    EXPECT_EQ(text.find("A1B2"), std::string::npos);
    EXPECT_EQ(text.find("1728"), std::string::npos);
}

TEST(TOVN_BaseDevice, UserIdAcceptsSlotsOneToFourOnly)
{
    TFakeDevice dev;
    // The 5 comes right after the accepted 4, which shows that a value out of range resets the
    // slot to 255 and does not keep the old one.
    const std::vector<std::pair<int, int>> cases = {{0, 255}, {1, 1}, {4, 4}, {5, 255}, {255, 255}};
    for (const auto& [in, stored] : cases) {
        dev.SetUserID(static_cast<std::uint8_t>(in));
        EXPECT_EQ(dev.UserID, stored) << in;
    }
}

TEST(TOVN_BaseDevice, OsErrorSetsSystemErrorWithNumberAndText)
{
    TFakeDevice dev;
    dev.SetOSError(2, "open /dev/ttyUSB0", "gone");
    EXPECT_EQ(dev.GetErrorCode(), OVN_System_Err);
    EXPECT_EQ(dev.GetOSError(), 2);
    EXPECT_EQ(dev.GetErrorText(), "open /dev/ttyUSB0: (2)=gone");

    // Without a text of its own the error takes the system's message for that number.
    dev.SetOSError(ENOENT, "open");
    EXPECT_EQ(dev.GetErrorText(), "open: (" + std::to_string(ENOENT) + ")=" +
                                      std::system_category().message(ENOENT));

    // Code, system error number and text are cleared together, so no old text remains beside a
    // cleared code.
    dev.ClearError();
    EXPECT_EQ(dev.GetErrorCode(), OVN_No_Err);
    EXPECT_EQ(dev.GetOSError(), 0);
    EXPECT_EQ(dev.GetErrorText(), "");
}

TEST(TOVN_BaseDevice, TakeErrorReportsOnceAndLeavesTextWithoutError)
{
    TFakeDevice dev;
    // A marker: without a pending error TakeError must not write to the string at all.
    std::string text = "untouched";
    EXPECT_EQ(dev.TakeError(text), OVN_No_Err);
    EXPECT_EQ(text, "untouched");
    dev.SetError(OVN_Err_ReceiveBufferOverflow, "overflow");
    EXPECT_EQ(dev.TakeError(text), OVN_Err_ReceiveBufferOverflow);
    EXPECT_EQ(text, "overflow");
    // The first take has cleared the error, so it is reported to one caller only.
    EXPECT_EQ(dev.TakeError(text), OVN_No_Err);
    EXPECT_EQ(dev.GetErrorText(), "");
}

TEST(TOVN_BaseDevice, SettersLogOnlyChanges)
{
    TLogCapture log;
    // A file device, because other device types ignore SetPeerType and its line would never be
    // logged.
    TFakeDevice dev(OVN_BinFile, ptUnknown, log.Id());
    struct TCase {
        std::function<void()> Set;
        const char* Line;
    };
    // The steps run in this order on one device. The old value FFFF in the first line is the
    // header a new device starts with.
    const std::vector<TCase> cases = {
        {[&] { dev.SetPHMReportHeader(0x3900); }, "TOVN_BaseDevice.SetPHMReportHeader: old=FFFF new=3900"},
        {[&] { dev.SetLowLevelLog(true); }, "TOVN_BaseDevice.SetLowLevelLog True"},
        {[&] { dev.SetDeviceStartState(dssColdStart); }, "TOVN_BaseDevice.SetDeviceStartState: ColdStart"},
        {[&] { dev.SetPeerType(ptESP); }, "TOVN_BaseDevice.SetPeerType ESP"},
        {[&] { dev.SetCmdResponse(crReadNVS); }, "TOVN_BaseDevice.SetCmdResponse readNVS"},
        {[&] { dev.SetDemoData(true); },
         "TOVN_BaseDevice.SetDemoData: Wechsel reale Daten - Demodaten, lösche Empfangspuffer"},
    };
    for (const TCase& c : cases) {
        c.Set();
        // The second call sets the value that is already there and must not add a line to the log.
        c.Set();
        EXPECT_EQ(CountOf(log.Text(), c.Line), 1u) << c.Line;
    }
    EXPECT_EQ(dev.PHMReportHeader, 0x3900);
    EXPECT_EQ(dev.PeerType, ptESP);
    EXPECT_EQ(dev.CmdResponse, crReadNVS);
}

TEST(TOVN_BaseDevice, PeerTypeIsTakenOnlyByFileDevices)
{
    for (TOVN_DeviceType type : {OVN_BinFile, OVN_TxtFile}) {
        TFakeDevice file(type);
        file.SetPeerType(ptColdfire);
        EXPECT_EQ(file.PeerType, ptColdfire);
    }
    // For these types the call has no effect and the peer type keeps the value from construction.
    for (TOVN_DeviceType type : {OVN_Serial, OVN_HID, OVN_CDC, OVN_Remote, OVN_Simul}) {
        TFakeDevice live(type);
        live.SetPeerType(ptESP);
        EXPECT_EQ(live.PeerType, ptUnknown) << static_cast<int>(type);
    }
}

TEST(TOVN_BaseDevice, SwitchToDemoDataClearsTheReceiveRing)
{
    TFakeDevice dev;
    ASSERT_TRUE(dev.Feed("old bytes"));
    // Clearing on the switch keeps real bytes from being read as demo data.
    dev.SetDemoData(true);
    EXPECT_TRUE(dev.DemoData);
    EXPECT_EQ(dev.GetReceiveAmount(), 0u);
    EXPECT_TRUE(dev.TakeBufferCleared());
}

TEST(TOVN_BaseDevice, ContextToolReopensAnOpenPort)
{
    TFakeDevice usb(OVN_HID);
    std::string err;
    usb.OpenPort(err);
    // Any value other than 0 would do; reopening has to reset it.
    usb.RepeatPosition = 77;
    usb.ContextTool(true);
    EXPECT_TRUE(usb.ToolsContext);
    EXPECT_EQ(usb.Closes, 1);
    // One open by the test and one by the reopening.
    EXPECT_EQ(usb.Opens, 2);
    EXPECT_TRUE(usb.PortOpened);
    EXPECT_EQ(usb.RepeatPosition, 0u);
    EXPECT_FALSE(usb.ForcedClose);
    // The context is already set, so the port is not closed a second time.
    usb.ContextTool(true);
    EXPECT_EQ(usb.Closes, 1);

    // A remote device marks the close as forced, even with its port closed, whereas the HID device
    // above does not.
    TFakeDevice remote(OVN_Remote);
    remote.ContextTool(true);
    EXPECT_TRUE(remote.ForcedClose);
    EXPECT_EQ(remote.Opens, 0);  // a closed port stays closed
}

TEST(TOVN_BaseDevice, ComPortNameIsThePathFromCom)
{
    TFakeDevice dev(OVN_Serial);
    // The name starts where "COM" is found in the path, which strips the Windows device prefix. A
    // path without it gives an empty name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/dev/ttyUSB0", ""}, {"COM3", "COM3"}, {"\\\\.\\COM12", "COM12"}, {"", ""}};
    for (const auto& [path, name] : cases) {
        dev.DevicePath = path;
        EXPECT_EQ(dev.GetComPortName(), name) << path;
    }
}

TEST(TOVN_BaseDevice, StatisticsCountAndRunningSinceKeepsTheFirstValue)
{
    TLogCapture log;
    TFakeDevice dev(OVN_CDC, ptESP, log.Id());
    ASSERT_TRUE(dev.Feed("0123456789"));
    // Feeding the ring does not count towards the total: the ring holds 10 bytes, while the total
    // is 10 + 5 = 15 from these two calls alone.
    dev.AddTotalBytes(10);
    dev.AddTotalBytes(5);
    dev.AddReSync();
    dev.AddReSync();
    dev.AddTransmitBufferOverflow();
    dev.SetDeviceBufferAmount(4096);
    // The first time is kept, so the later 7000 changes nothing and adds no second log line.
    dev.UpdateRunningSince(5000);
    dev.UpdateRunningSince(7000);
    dev.IncReceivedCount();

    const TOVN_Statistics s = dev.GetStatistics();
    EXPECT_EQ(s.ReceiveBuffer.Amount, 10u);
    EXPECT_EQ(s.TotalBytes, 15);
    EXPECT_EQ(s.ReSyncs, 2);
    EXPECT_EQ(s.TransmitBuffer.Overflows, 1);
    EXPECT_EQ(s.TransmitBuffer.Amount, 4096u);
    EXPECT_EQ(dev.GetTransmitBufferAmount(), 4096u);
    EXPECT_EQ(s.DeviceMs, 5000);
    EXPECT_EQ(dev.ReceivedReportCount, 1);

    const std::string text = log.Text();
    EXPECT_NE(text.find("ERROR: TOVN_BaseDevice.AddReSync, Count=2"), std::string::npos);
    EXPECT_NE(text.find("ERROR: TOVN_BaseDevice.AddTransmitBufferOverflow, Count=1"), std::string::npos);
    EXPECT_EQ(CountOf(text, "TOVN_BaseDevice.UpdateRunningSince, ms="), 1u);
}

TEST(TOVN_BaseDevice, RecordingIsRefusedForPlaybackAndRemoteSourceKinds)
{
    TTempFolder dir("record_kinds");
    for (TOVN_DeviceType type : {OVN_BinFile, OVN_TxtFile, OVN_RawFile, OVN_TCP_Device, OVN_TCP_Archive, OVN_Simul,
                                 OVN_FPGAUSB, OVN_FPGANet, OVN_NetworkCounter}) {
        TFakeDevice dev(type);
        EXPECT_FALSE(dev.SaveBinaryData(dir.File("x_OVN_BinaryData.bin"))) << static_cast<int>(type);
        // Refusal has to come before the file is opened, or an empty file would be left behind.
        EXPECT_FALSE(std::filesystem::exists(dir.File("x_OVN_BinaryData.bin")));
    }
    for (TOVN_DeviceType type : {OVN_Serial, OVN_HID, OVN_CDC, OVN_Remote, OVN_CAN_Torin}) {
        TFakeDevice dev(type);
        EXPECT_TRUE(dev.SaveBinaryData(dir.File("y_OVN_BinaryData.bin"))) << static_cast<int>(type);
        // The next device in the loop records to the same file, which takes only one recorder at a
        // time.
        dev.StopSaveBinaryData();
    }
}

TEST(TOVN_BaseDevice, RecordingAppendsPlainBytesUntilStopped)
{
    TTempFolder dir("record_append");
    // Existing content has to stay in front of what is recorded.
    dir.Write("a_OVN_BinaryData.bin", "AB");
    TFakeDevice dev(OVN_CDC);
    ASSERT_TRUE(dev.SaveBinaryData(dir.File("a_OVN_BinaryData.bin")));
    // The count limits what is written: 2 of "CDE" gives "CD".
    dev.WriteBinaryData("CDE", 2);
    dev.WriteBinaryData("xyz", 10);  // a count beyond the bytes given writes what there is
    dev.StopSaveBinaryData();
    // Not an error after the stop; the bytes are simply dropped.
    dev.WriteBinaryData("lost", 4);
    EXPECT_EQ(dir.Read("a_OVN_BinaryData.bin"), "ABCDxyz");
}

TEST(TOVN_BaseDevice, RawRecordingIsDecidedByTheFileNameAlone)
{
    TTempFolder dir("record_raw");
    std::filesystem::create_directories(dir.File("RawFolder"));
    struct TCase {
        std::string Name;
        bool Raw;
    };
    // "Raw" counts only in the file name and only in this spelling: the folder RawFolder and a
    // lower-case "raw" both leave the recording plain.
    const std::vector<TCase> cases = {
        {dir.File("RawFolder/20240101_120000_x_OVN_BinaryData.bin"), false},
        {dir.File("20240101_120000_x_OVN_RawData.bin"), true},
        {dir.File("20240101_120000_Raw_OVN_BinaryData.bin"), true},
        {dir.File("20240101_120000_raw_OVN_BinaryData.bin"), false},
    };
    for (const TCase& c : cases) {
        TFakeDevice dev(OVN_HID);
        ASSERT_TRUE(dev.SaveBinaryData(c.Name));
        EXPECT_EQ(dev.SaveRawData, c.Raw) << c.Name;
    }
}

TEST(TOVN_BaseDevice, RecordingFileTakesOneRecorderAtATime)
{
    TTempFolder dir("record_lock");
    TFakeDevice first(OVN_CDC);
    TFakeDevice second(OVN_HID);
    ASSERT_TRUE(first.SaveBinaryData(dir.File("s_OVN_BinaryData.bin")));
    // A file that is taken or cannot be created throws, unlike a device type that may not record,
    // which returns false.
    EXPECT_THROW(second.SaveBinaryData(dir.File("s_OVN_BinaryData.bin")), std::system_error);
    EXPECT_THROW(second.SaveBinaryData(dir.File("missing/s_OVN_BinaryData.bin")), std::system_error);
    first.StopSaveBinaryData();
    // Stopping the first recorder frees the file, and the two failed attempts have not left the
    // second device unable to record.
    EXPECT_TRUE(second.SaveBinaryData(dir.File("s_OVN_BinaryData.bin")));
}
