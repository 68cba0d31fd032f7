/*
 * Checks how TOVN_ReportDevice reads framed reports from a serial line, answers them with single
 * bytes and sends queued commands in place of an acknowledge. The first group uses TSerialRig:
 * bytes are fed to a fake device, GetReport is called, and the report, the written bytes and the
 * logs are compared. The last group repeats the exchange over a pseudo-terminal with TPtyRig,
 * where one answer may take several calls. Both rigs replace the clock by Tick, so time passes
 * only when a test moves it. Calls within a test build on each other, because partial frames, the
 * last end byte and a running command outlive a call.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/OVN_TransferUtils.h"
#include "devices/OVN_Report.h"
#include "devices/serial/OVN_SerialDevice.h"
#include "fakes/ByteString.h"
#include "fakes/FakeDevice.h"
#include "fakes/LogCapture.h"
#include "fakes/PtyPair.h"
#include "fakes/SerialFrameBuilder.h"
#include "protocol/OVN_Commands.h"

namespace {

using RD = TOVN_ReportDevice;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A ColdFire counter on a serial line as the report thread sees it: bytes fed
// into the ring, every byte the handlers write, a clock the test moves.
struct TSerialRig {
    // The order of these members matters: Dev is built from the log id and Rd from the address of
    // Dev, so each must exist before the next.
    TLogCapture Logs{2};
    TFakeDevice Dev{OVN_Serial, ptColdfire, Logs.Id()};
    std::uint64_t Tick = 1000000;
    RD Rd{&Dev};
    std::string Report;

    TSerialRig()
    {
        // The lambda holds this, so a rig must stay where it was built; a copy would still read
        // the Tick of the first one.
        Dev.SetTickSource([this] { return Tick; });
    }

    // Makes exactly one GetReport call. Without bytes nothing is fed, so the call sees just what
    // is left in the ring and how far Tick has moved.
    OVN_Result Call(const std::string& bytes = "")
    {
        if (!bytes.empty())
            Dev.Feed(bytes);
        return Rd.GetReport(Report);
    }
    // Joins all writes since the rig was built, so expectations grow over a test and do not depend
    // on how the bytes were split into writes. A test that wants only the latest answer clears
    // Dev.Written first.
    std::string Sent() const
    {
        std::string all;
        for (const std::string& w : Dev.Written)
            all += w;
        return all;
    }
    // Queuing writes nothing by itself; the first command byte goes out when a later call
    // completes a good frame.
    void Queue(std::string cmd) { EXPECT_EQ(Rd.SendCommand(cmd), OVN_No_Err); }
    std::string DeviceLog() const { return Logs.Text(0); }
    std::string StreamLog() const { return Logs.Text(1); }
};

// The smallest frame used here. The first byte counts itself, the data and the checksum: 1 + 2 + 1
// = 4. The checksum brings the sum to zero in the low byte: 04 + 79 + 01 + 82 = 100 hex. BD ends
// the frame and is not counted.
const std::string CFrame = Bytes({0x04, 0x79, 0x01, 0x82, 0xBD});

}  // namespace

TEST(OVN_ReportSerial, GoodFrameIsHandedOutAndAcknowledgedWithItsEndByte)
{
    // A frame may end in BD or BF, and the acknowledge is the same byte sent back, so both are
    // run.
    for (const std::uint8_t end : {std::uint8_t{0xBD}, std::uint8_t{0xBF}}) {
        TSerialRig rig;
        EXPECT_EQ(rig.Call(SerialFrame(Bytes({0x79, 0x01}), end)), OVN_No_Err);
        EXPECT_EQ(rig.Report, Bytes({0x79, 0x01}));
        EXPECT_EQ(rig.Sent(), Bytes({end}));
        EXPECT_EQ(rig.Dev.ReceivedReportCount.load(), 1);
        const std::string hex = "04790182" + IntToHexText(end, 2);
        EXPECT_TRUE(Contains(rig.StreamLog(), hex + "{La" + IntToHexText(end, 2) + "}"));
        EXPECT_TRUE(Contains(rig.DeviceLog(), hex));
    }
}

TEST(OVN_ReportSerial, FrameSplitAcrossCallsIsCollectedOnce)
{
    // The cuts 1 to 4 leave both parts non-empty. At cut 4 the second call gets only BD, which
    // must close the collected frame and not be taken for a lone end byte.
    for (std::size_t cut = 1; cut < CFrame.size(); ++cut) {
        TSerialRig rig;
        EXPECT_EQ(rig.Call(CFrame.substr(0, cut)), OVN_No_Err);
        EXPECT_TRUE(rig.Report.empty()) << cut;
        EXPECT_TRUE(rig.Sent().empty()) << cut;
        EXPECT_EQ(rig.Call(CFrame.substr(cut)), OVN_No_Err);
        EXPECT_EQ(rig.Report, Bytes({0x79, 0x01})) << cut;
        EXPECT_EQ(rig.Sent(), Bytes({0xBD})) << cut;
    }
}

TEST(OVN_ReportSerial, OneFramePerCallLeavesTheNextInTheRing)
{
    TSerialRig rig;
    const std::string second = SerialFrame(Bytes({0x70, 0x16, 0, 0, 0, 10}), 0xBF);
    // Both frames are in the ring before the first call, so a handler that read on past the first
    // end byte would lose or merge the second report.
    rig.Dev.Feed(CFrame + second);
    EXPECT_EQ(rig.Call(), OVN_No_Err);
    EXPECT_EQ(rig.Report, Bytes({0x79, 0x01}));
    EXPECT_EQ(rig.Call(), OVN_No_Err);
    EXPECT_EQ(rig.Report, Bytes({0x70, 0x16, 0, 0, 0, 10}));
    // The last four data bytes of the 7016 report hold 10, which becomes 1000 ms, so one unit
    // counts as 100 ms.
    EXPECT_EQ(rig.Rd.FDeviceMs, 1000);
    EXPECT_EQ(rig.Sent(), Bytes({0xBD, 0xBF}));
}

TEST(OVN_ReportSerial, BrokenFramesAreRefusedWithTheirFindings)
{
    // LenFound counts the bytes before the end byte and ChkFound is the low byte of their sum,
    // which is 0 for a good frame. In the first case 04 + 79 + 01 + 83 = 101 hex gives 1, and the
    // claimed 83 hex is logged as 131. In the second the sum is 100 hex, so the checksum holds and
    // only the length, 4 against 5, is wrong.
    const struct {
        const char* Name;
        std::string Bytes;
        const char* Line;
    } cases[] = {
        {"wrong checksum", Bytes({0x04, 0x79, 0x01, 0x83, 0xBD}),
         ".SerialGetReport LEN or CHK error: LenFound=4 LenClaimed=4 ChkFound=1 ChkClaimed=131"},
        {"short of its length", Bytes({0x05, 0x79, 0x01, 0x81, 0xBD}),
         ".SerialGetReport LEN or CHK error: LenFound=4 LenClaimed=5 ChkFound=0 ChkClaimed=129"},
        {"300 data bytes", std::string(300, '\x10') + Bytes({0xBD}),
         ".SerialGetReport LEN or CHK error: LenFound=300 LenClaimed=16 ChkFound=64 ChkClaimed=16"},
    };
    for (const auto& c : cases) {
        TSerialRig rig;
        EXPECT_EQ(rig.Call(c.Bytes), OVN_No_Err) << c.Name;
        EXPECT_TRUE(rig.Report.empty()) << c.Name;
        // A frame ending in BD is refused with BC, and the report string stays empty although the
        // call itself returns no error.
        EXPECT_EQ(rig.Sent(), Bytes({0xBC})) << c.Name;
        EXPECT_EQ(rig.Dev.ReceivedReportCount.load(), 0) << c.Name;
        EXPECT_TRUE(Contains(rig.DeviceLog(), "ERROR: TOVN_ReportDevice[0]" + std::string(c.Line))) << c.Name;
        EXPECT_TRUE(Contains(rig.StreamLog(), "{LABC}")) << c.Name;
        // The refusal costs nothing more: the counter's next try goes through.
        EXPECT_EQ(rig.Call(CFrame), OVN_No_Err) << c.Name;
        EXPECT_EQ(rig.Report, Bytes({0x79, 0x01})) << c.Name;
    }
}

TEST(OVN_ReportSerial, OverlongFrameKeeps260BytesAndLogsTheRest)
{
    TSerialRig rig;
    rig.Call(std::string(300, '\x10') + Bytes({0xBD}));
    const std::string log = rig.DeviceLog();
    // The 260th byte still fits, so the first complaint is for byte 261 and they go on up to 300.
    EXPECT_TRUE(Contains(log, ".SerialGetReport too many bytes received: 261, maximal length: 260"));
    EXPECT_TRUE(Contains(log, ".SerialGetReport too many bytes received: 300, maximal length: 260"));
    EXPECT_FALSE(Contains(log, "too many bytes received: 260,"));
    // The refusal must also empty the buffer, or the next frame would be appended to the kept
    // bytes.
    EXPECT_EQ(rig.Rd.FSerialFrame, "");
}

TEST(OVN_ReportSerial, EndByteWithoutFrameIsAnsweredByWhatCameBefore)
{
    // An end byte equal to the last one is taken as a repeat and gets the previous answer again,
    // logged as lA. One that differs, or comes first of all, has no answer to repeat and is
    // refused with the byte one below it: BC for BD, BE for BF, logged as of.
    const struct {
        const char* Name;
        std::string Before;  // bytes of an earlier call
        std::uint8_t Lone;
        std::uint8_t Answer;
        const char* Group;
    } cases[] = {
        {"repeat of an acknowledged BF", SerialFrame("ab", 0xBF), 0xBF, 0xBF, "{lABF}"},
        {"repeat of a refused BD", Bytes({0x04, 0x79, 0x01, 0x83, 0xBD}), 0xBD, 0xBC, "{lABC}"},
        {"BD at the very start", "", 0xBD, 0xBC, "{ofBC}"},
        {"BF after a BD frame", SerialFrame("ab", 0xBD), 0xBF, 0xBE, "{ofBE}"},
    };
    for (const auto& c : cases) {
        TSerialRig rig;
        if (!c.Before.empty())
            rig.Call(c.Before);
        // Drops the answer to the earlier frame, so that Sent shows only what the lone end byte
        // caused.
        rig.Dev.Written.clear();
        EXPECT_EQ(rig.Call(Bytes({c.Lone})), OVN_No_Err) << c.Name;
        EXPECT_EQ(rig.Sent(), Bytes({c.Answer})) << c.Name;
        EXPECT_TRUE(rig.Report.empty()) << c.Name;
        EXPECT_TRUE(Contains(rig.StreamLog(), c.Group)) << c.Name;
    }
}

TEST(OVN_ReportSerial, IllegalBEEndsTheCallAndSpoilsItsFrame)
{
    TSerialRig rig;
    // BE stops the call in the middle of the frame: 04 and 79 are already collected, 82 and BD
    // still wait in the ring. The report string carries the error text in this case, so a caller
    // has to look at the result before using it as data.
    EXPECT_EQ(rig.Call(Bytes({0x04, 0x79, 0xBE, 0x82, 0xBD})), OVN_Err_BadFormat);
    EXPECT_EQ(rig.Report, "SerialGetReport: received illegal $BE");
    EXPECT_TRUE(Contains(rig.DeviceLog(), "ERROR: ### SerialGetReport: received illegal $BE"));
    EXPECT_TRUE(rig.Sent().empty());
    // The rest of the frame is read by the next call and refused at its end byte.
    EXPECT_EQ(rig.Call(), OVN_No_Err);
    EXPECT_TRUE(rig.Report.empty());
    EXPECT_EQ(rig.Sent(), Bytes({0xBC}));
    // BE itself was not collected, which leaves 04, 79 and 82: three bytes against a claimed four.
    EXPECT_TRUE(Contains(rig.DeviceLog(), "LenFound=3 LenClaimed=4"));
}

TEST(OVN_ReportSerial, CommandGoesOutAgainstItsEchoWithTheAcknowledgeHeldBack)
{
    const struct {
        std::string Cmd;
        bool Interrupts;
    } cases[] = {
        {Bytes({0x45, 0x01}), false},
        {Bytes({0xC1}), true},
        {Bytes({0x85, 0x10}), false},
        {Bytes({0x01}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(CommandToHex(c.Cmd));
        TSerialRig rig;
        rig.Queue(c.Cmd);
        EXPECT_TRUE(rig.Sent().empty());
        EXPECT_EQ(rig.Call(CFrame), OVN_No_Err);
        EXPECT_EQ(rig.Report, Bytes({0x79, 0x01}));
        // The good frame is handed out as usual, but the first command byte is written where BD
        // would have gone. The counter's BD stays unanswered until the command is through.
        EXPECT_EQ(rig.Sent(), c.Cmd.substr(0, 1));
        // The command leaves the queue when its first byte is sent, not when its last echo
        // arrives.
        EXPECT_EQ(rig.Rd.GetPendingCommandCount(), 0);
        // Nothing echoed yet: the call waits and writes nothing.
        EXPECT_EQ(rig.Call(), OVN_No_Err);
        EXPECT_EQ(rig.Sent(), c.Cmd.substr(0, 1));
        for (std::size_t i = 0; i < c.Cmd.size(); ++i) {
            EXPECT_EQ(rig.Call(c.Cmd.substr(i, 1)), OVN_No_Err);
            const bool last = i + 1 == c.Cmd.size();
            // The echo of byte i releases byte i + 1, so i + 2 bytes are out by then. For 45 01
            // the echo of 45 gives 45 01, and the echo of 01, the last, gives 45 01 BD.
            EXPECT_EQ(rig.Sent(), last ? c.Cmd + Bytes({0xBD}) : c.Cmd.substr(0, i + 2));
        }
        // Of these commands only C1 sets the flag.
        EXPECT_EQ(rig.Rd.TakeStreamInterrupted(), c.Interrupts);
        EXPECT_TRUE(Contains(rig.StreamLog(), "{Cs" + CommandToHex(c.Cmd.substr(0, 1)) + "}"));
        EXPECT_TRUE(Contains(rig.StreamLog(), "{laBD}"));
        // The report turn is back: the next frame is read and acknowledged.
        EXPECT_EQ(rig.Call(CFrame), OVN_No_Err);
        EXPECT_EQ(rig.Report, Bytes({0x79, 0x01}));
        EXPECT_EQ(rig.Sent(), c.Cmd + Bytes({0xBD, 0xBD}));
    }
}

TEST(OVN_ReportSerial, TwoByteCommandLogsEachByteWithItsEcho)
{
    TSerialRig rig;
    rig.Queue(Bytes({0x45, 0x01}));
    rig.Call(CFrame);
    rig.Call(Bytes({0x45, 0x01}));
    // Braces hold what was written and square brackets the echo read back. The first byte is
    // marked Cs, later ones cs, and the held-back acknowledge la, unlike the La of a directly
    // acknowledged frame.
    EXPECT_TRUE(Contains(rig.StreamLog(), "{Cs45}[45]"));
    EXPECT_TRUE(Contains(rig.StreamLog(), "{cs01}[01]{laBD}"));
}

TEST(OVN_ReportSerial, WrongEchoStartsTheCommandAgain)
{
    TSerialRig rig;
    rig.Queue(Bytes({0x45, 0x01}));
    rig.Call(CFrame);
    EXPECT_EQ(rig.Call(Bytes({0x45, 0x02})), OVN_No_Err);
    // The echo 45 is right and releases 01. The echo 02 does not match 01, so the whole command
    // starts over with 45 and needs both echoes again before BD is sent.
    EXPECT_EQ(rig.Sent(), Bytes({0x45, 0x01, 0x45}));
    EXPECT_TRUE(Contains(rig.DeviceLog(), "ERROR:  EchoErr->{45}"));
    EXPECT_TRUE(Contains(rig.StreamLog(), "ERROR:  EchoErr->{45}"));
    rig.Call(Bytes({0x45, 0x01}));
    EXPECT_EQ(rig.Sent(), Bytes({0x45, 0x01, 0x45, 0x01, 0xBD}));
}

TEST(OVN_ReportSerial, RepeatedEndByteDuringACommandIsNoEcho)
{
    TSerialRig rig;
    rig.Queue(Bytes({0x45}));
    rig.Call(CFrame);
    // BD is the end byte of the frame whose acknowledge is still held back. It is skipped in the
    // same call, and 45 then counts as the echo that finishes the command.
    EXPECT_EQ(rig.Call(Bytes({0xBD, 0x45})), OVN_No_Err);
    EXPECT_EQ(rig.Sent(), Bytes({0x45, 0xBD}));
    EXPECT_TRUE(Contains(rig.DeviceLog(), "ProcessCommandSerial Ignore LastEOL [BD]"));
}

TEST(OVN_ReportSerial, CommandWaitsForTheDelayUnlessTheFrameCancelsIt)
{
    {
        SCOPED_TRACE("delay runs");
        TSerialRig rig;
        rig.Dev.SetDelayNextCmdMs(5000);
        rig.Queue(Bytes({0x22}));
        // Tick does not move, so the 5000 ms cannot have passed. The frame gets its normal
        // acknowledge and the command stays queued.
        rig.Call(SerialFrame(Bytes({0x70, 0x16, 0, 0, 0, 1})));
        EXPECT_EQ(rig.Sent(), Bytes({0xBD}));
        EXPECT_EQ(rig.Rd.GetPendingCommandCount(), 1);
    }
    {
        SCOPED_TRACE("7901 cancels the delay");
        TSerialRig rig;
        rig.Dev.SetDelayNextCmdMs(5000);
        rig.Queue(Bytes({0x22}));
        // A report starting with 79 01 lifts the delay before the queue is looked at, so the
        // command already goes out on this very frame.
        rig.Call(SerialFrame(Bytes({0x79, 0x01, 0x00})));
        EXPECT_EQ(rig.Sent(), Bytes({0x22}));
        EXPECT_TRUE(Contains(rig.DeviceLog(), ".SerialGetReport 7901 -> reset cmd delay"));
    }
}

TEST(OVN_ReportSerial, QueuedCommandsGoOneFrameAtATimeInTheirOrder)
{
    TSerialRig rig;
    rig.Queue(Bytes({0x41}));
    rig.Queue(Bytes({0x42}));
    rig.Call(CFrame);
    rig.Call(Bytes({0x41}));
    // The end of the first command brings its BD, not the second command; 42 needs another good
    // frame to start.
    EXPECT_EQ(rig.Sent(), Bytes({0x41, 0xBD}));
    rig.Call(CFrame);
    rig.Call(Bytes({0x42}));
    EXPECT_EQ(rig.Sent(), Bytes({0x41, 0xBD, 0x42, 0xBD}));
    EXPECT_EQ(rig.Rd.GetPendingCommandCount(), 0);
}

TEST(OVN_ReportSerial, SilentLineIsPolledOnceASecond)
{
    TSerialRig rig;
    const struct {
        std::uint64_t At;  // ms after the first call
        // The first call only starts the clock. A poll needs more than 1000 ms since the last one:
        // 2500 is exactly 1000 after the poll at 1500 and stays quiet, 2501 polls.
        bool Poll;
    } steps[] = {{0, false}, {1500, true}, {2000, false}, {2500, false}, {2501, true}, {3000, false}};
    const std::uint64_t start = rig.Tick;
    std::string expected;
    for (const auto& s : steps) {
        rig.Tick = start + s.At;
        EXPECT_EQ(rig.Call(), OVN_No_Err) << s.At;
        if (s.Poll)
            expected.push_back('\xBC');
        EXPECT_EQ(rig.Sent(), expected) << s.At;
    }
    EXPECT_TRUE(Contains(rig.StreamLog(), "<BC>"));
}

TEST(OVN_ReportSerial, PollDropsTheHalfFrameAndReceivedBytesPostponeIt)
{
    TSerialRig rig;
    rig.Call(Bytes({0x04, 0x79}));
    rig.Tick += 900;
    rig.Call(Bytes({0x01}));  // a byte restarts the silent second
    rig.Tick += 900;
    // 1800 ms have passed since the first bytes but only 900 since the last one, so no poll is
    // due. Another 200 make it 1100 and the poll goes out.
    rig.Call();
    EXPECT_TRUE(rig.Sent().empty());
    rig.Tick += 200;
    rig.Call();
    EXPECT_EQ(rig.Sent(), Bytes({0xBC}));
    // Without the reset the old bytes would spoil this frame.
    EXPECT_EQ(rig.Call(CFrame), OVN_No_Err);
    EXPECT_EQ(rig.Report, Bytes({0x79, 0x01}));
}

TEST(OVN_ReportSerial, LostEchoEndsTheCommandWithAnError)
{
    TSerialRig rig;
    rig.Queue(Bytes({0x45, 0x01}));
    rig.Call(CFrame);
    rig.Tick += 1000;
    // The counter repeating its end byte is no echo and does not extend the wait.
    EXPECT_EQ(rig.Call(Bytes({0xBD})), OVN_No_Err);
    rig.Tick += 1;
    EXPECT_EQ(rig.Call(), OVN_Err_RequestTimeout);
    EXPECT_TRUE(Contains(rig.Report, "4501"));
    // CharCount=1 is the number of command bytes sent so far; 01 was never written because 45 got
    // no echo.
    EXPECT_TRUE(Contains(rig.DeviceLog(), "ERROR: ProcessCommandSerial no echo CharCount=1 4501"));
    EXPECT_EQ(rig.Sent(), Bytes({0x45}));
    // Reading goes on: the repeated end byte is answered with the held-back acknowledge.
    EXPECT_EQ(rig.Call(Bytes({0xBD})), OVN_No_Err);
    EXPECT_EQ(rig.Sent(), Bytes({0x45, 0xBD}));
    EXPECT_EQ(rig.Call(CFrame), OVN_No_Err);
    EXPECT_EQ(rig.Report, Bytes({0x79, 0x01}));
}

TEST(OVN_ReportSerial, EchoWaitRestartsWithEveryCommandByte)
{
    TSerialRig rig;
    rig.Queue(Bytes({0x45, 0x01}));
    rig.Call(CFrame);
    rig.Tick += 900;
    rig.Call(Bytes({0x45}));
    rig.Tick += 900;
    // 1800 ms after the command began, but only 900 after 01 was written, so the call keeps
    // waiting instead of timing out.
    EXPECT_EQ(rig.Call(), OVN_No_Err);
    EXPECT_EQ(rig.Call(Bytes({0x01})), OVN_No_Err);
    EXPECT_EQ(rig.Sent(), Bytes({0x45, 0x01, 0xBD}));
}

TEST(OVN_ReportSerial, FailedWritesEndTheCallWithTheWriteResult)
{
    // One row for each place where the handler writes. DeviceCode is what the device reports and
    // Result what GetReport must return: an interrupted transfer passes through unchanged, while
    // OVN_System_Err comes back as OVN_WriteError.
    struct TCase {
        const char* Name;
        OVN_Result DeviceCode;
        OVN_Result Result;
        std::function<void(TSerialRig&)> Before;  // brings the line to the write
        std::string Bytes;
        std::uint64_t Wait;
        const char* Line;
    };
    const auto none = [](TSerialRig&) {};
    const auto commandWaits = [](TSerialRig& r) { r.Queue(Bytes({0x45, 0x01})); };
    const auto commandRuns = [](TSerialRig& r) {
        r.Queue(Bytes({0x45, 0x01}));
        r.Call(CFrame);
    };
    // The first call on a quiet line starts the silent second; without it the 1500 ms of the poll
    // case would have nothing to count from.
    const auto silent = [](TSerialRig& r) { r.Call(); };
    const TCase cases[] = {
        {"acknowledge", OVN_Err_DataTransferInterrupted, OVN_Err_DataTransferInterrupted, none, CFrame, 0,
         ".SerialGetReport LastEOL=BD"},
        {"acknowledge, other error", OVN_System_Err, OVN_WriteError, none, CFrame, 0, ".SerialGetReport LastEOL=BD"},
        {"refusal", OVN_System_Err, OVN_WriteError, none, Bytes({0x04, 0x79, 0x01, 0x83, 0xBD}), 0,
         ".SerialGetReport LastAckn BC"},
        {"answer to a lone end byte", OVN_System_Err, OVN_WriteError, none, Bytes({0xBD}), 0,
         ".SerialGetReport OLD=BC"},
        {"first command byte", OVN_System_Err, OVN_WriteError, commandWaits, CFrame, 0,
         ".SerialGetReport Cmd[1] 4501"},
        {"next command byte", OVN_System_Err, OVN_WriteError, commandRuns, Bytes({0x45}), 0,
         "ProcessCommandSerial CharCount=2 4501"},
        {"poll", OVN_System_Err, OVN_WriteError, silent, "", 1500, ".SerialGetReport BC"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSerialRig rig;
        c.Before(rig);
        // Writes are broken only after Before has run, because the steps leading up to the tested
        // write need a working line.
        rig.Dev.WriteSucceeds = false;
        rig.Dev.WriteErrorCode = c.DeviceCode;
        rig.Dev.WriteErrorText = "line broke";
        rig.Tick += c.Wait;
        EXPECT_EQ(rig.Call(c.Bytes), c.Result);
        EXPECT_EQ(rig.Report, "line broke");
        EXPECT_TRUE(Contains(rig.DeviceLog(), "ERROR: ") && Contains(rig.DeviceLog(), c.Line)) << rig.DeviceLog();
        // Reported once: the device's error was cleared.
        EXPECT_EQ(rig.Dev.GetErrorCode(), OVN_No_Err);
    }
}

TEST(OVN_ReportSerial, FinalEchoWithFailedAcknowledgeReturnsTheWriteResult)
{
    TSerialRig rig;
    rig.Queue(Bytes({0x45}));
    rig.Call(CFrame);
    rig.Dev.WriteSucceeds = false;
    rig.Dev.WriteErrorCode = OVN_Err_DataTransferInterrupted;
    rig.Dev.WriteErrorText = "cable";
    std::string error;
    rig.Dev.Feed(Bytes({0x45}));
    // The echo completes the command, so the write that fails is the held-back BD. Its result must
    // reach the caller even though the command itself went through.
    EXPECT_EQ(rig.Rd.GetReport(error), OVN_Err_DataTransferInterrupted);
    EXPECT_EQ(error, "cable");
    EXPECT_TRUE(Contains(rig.DeviceLog(), "ProcessCommandSerial LastAckn=BD"));
}

TEST(OVN_ReportSerial, DeviceErrorIsReportedWhenNothingCame)
{
    TSerialRig rig;
    rig.Dev.ClosedErrorCode = OVN_DeviceNotConnected;
    EXPECT_EQ(rig.Call(), OVN_DeviceNotConnected);
    EXPECT_EQ(rig.Report, "link closed");
    EXPECT_TRUE(rig.Sent().empty());
}

TEST(OVN_ReportSerial, VersionReportsReachTheDeviceEveryTime)
{
    TSerialRig rig;
    const std::string v41 = Bytes({0x70, 0x01}) + "VERSION QPX: 41 CF 2020-01-01 / FPGA1 / x / 0001ABCD";
    EXPECT_EQ(rig.Call(SerialFrame(v41)), OVN_No_Err);
    EXPECT_EQ(rig.Report, v41);
    // The number after the colon is the firmware version, and the last field is read as hex:
    // 0001ABCD gives 1ABCD. In the second report the digit after User becomes CFUserID.
    EXPECT_EQ(rig.Dev.FirmwareVersion.load(), 41);
    EXPECT_EQ(rig.Dev.SerialNumberValue.load(), 0x1ABCD);
    // A serial line repeats no version report, so a second one is taken too.
    const std::string v42 = Bytes({0x70, 0x01}) + "VERSION PHM: 42 U CF 2021-02-02 User3";
    EXPECT_EQ(rig.Call(SerialFrame(v42, 0xBF)), OVN_No_Err);
    EXPECT_EQ(rig.Dev.FirmwareVersion.load(), 42);
    EXPECT_EQ(rig.Dev.CFUserID.load(), 3);
    EXPECT_EQ(rig.Sent(), Bytes({0xBD, 0xBF}));
}

TEST(OVN_ReportSerial, EmptyQueuedCommandIsSkipped)
{
    TSerialRig rig;
    rig.Queue("");
    EXPECT_EQ(rig.Call(CFrame), OVN_No_Err);
    // An empty command has no first byte to put in the acknowledge's place, so it is dropped from
    // the queue and the frame gets its plain BD.
    EXPECT_EQ(rig.Sent(), Bytes({0xBD}));
    EXPECT_EQ(rig.Rd.GetPendingCommandCount(), 0);
}

TEST(OVN_ReportSerial, EchoStepWithoutACommandLeavesTheLineAlone)
{
    // A command turn the serial framing did not start (a handler that handed
    // over with one pending) has no command to finish.
    TSerialRig rig;
    rig.Dev.Feed(CFrame);
    std::string error = "old";
    // The old error text is cleared, and the waiting frame is not consumed as an echo: the next
    // GetReport still finds it whole.
    EXPECT_EQ(rig.Rd.ProcessCommandSerial(error), OVN_No_Err);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(rig.Sent().empty());
    EXPECT_EQ(rig.Call(), OVN_No_Err);
    EXPECT_EQ(rig.Report, Bytes({0x79, 0x01}));
}

// ---- The same framing over a pseudo-terminal, the test playing the counter ----

namespace {

// A serial device opened on a fresh pty with its report device; the test writes
// the counter's bytes on the master side and reads what the program answers.
struct TPtyRig {
    // Pty has to come before Device, which opens its slave path, and Rd after Device, so that it
    // is destroyed before the device it points to.
    TLogCapture Logs{3};
    TPtyPair Pty;
    TOVN_SerialDevice Device{Logs.Id(), 0, nullptr, false, Pty.SlavePath()};
    std::uint64_t Tick = 1000000;
    std::unique_ptr<RD> Rd;
    std::string Report;

    TPtyRig()
    {
        Device.SetTickSource([this] { return Tick; });
        std::string error;
        EXPECT_TRUE(Device.OpenPort(error)) << error;
        // Opening the port sends these two bytes. They are read off here, or the first Exchange
        // would take them for the answer to its frame.
        EXPECT_EQ(Pty.Read(2, 1000), Bytes({0x01, 0xBE}));
        Rd = std::make_unique<RD>(&Device);
    }

    // The counter sends bytes; the report thread calls until the program has
    // answered with count bytes, which are returned. The bound only guards
    // against a hanging line.
    std::string Exchange(const std::string& bytes, std::size_t count, OVN_Result* result = nullptr)
    {
        EXPECT_TRUE(Pty.Write(bytes));
        std::string answer;
        for (int round = 0; round < 200 && answer.size() < count; ++round) {
            std::string report;
            const OVN_Result r = Rd->GetReport(report);
            if (!report.empty() && r == OVN_No_Err)
                Report = report;
            if (result != nullptr && r != OVN_No_Err)
                *result = r;
            // Asks only for the bytes still missing, so anything the program sends beyond count
            // stays on the line for a later read.
            answer += Pty.Read(count - answer.size(), 10);
        }
        return answer;
    }
};

}  // namespace

TEST(OVN_ReportSerial, PtyFrameIdentifiesTheCounterAndIsAcknowledged)
{
    TPtyRig rig;
    EXPECT_EQ(rig.Exchange(CFrame, 1), Bytes({0xBD}));
    EXPECT_EQ(rig.Report, Bytes({0x79, 0x01}));
    EXPECT_EQ(rig.Device.PeerType, ptColdfire);
    // The first frame settles the peer type, and GetReport is then bound to the serial handler.
    EXPECT_TRUE(rig.Rd->GetReport == &RD::SerialGetReport);
    EXPECT_TRUE(Contains(rig.Logs.Text(1), "04790182BD{LaBD}"));
}

TEST(OVN_ReportSerial, PtyRefusalsOfBrokenFrames)
{
    const struct {
        const char* Name;
        std::string Bytes;
        const char* Line;
    } cases[] = {
        {"bad checksum", Bytes({0x04, 0x79, 0x01, 0x83, 0xBD}), "LEN or CHK error: LenFound=4 LenClaimed=4"},
        {"300 bytes", std::string(300, '\x10') + Bytes({0xBD}), "too many bytes received: 300, maximal length: 260"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TPtyRig rig;
        // A good frame comes first, so that the broken one meets a line already identified as a
        // ColdFire counter.
        ASSERT_EQ(rig.Exchange(CFrame, 1), Bytes({0xBD}));
        EXPECT_EQ(rig.Exchange(c.Bytes, 1), Bytes({0xBC}));
        EXPECT_TRUE(Contains(rig.Logs.Text(), c.Line));
        // The counter sends the frame again and it goes through.
        rig.Report.clear();
        // Differs from the opening frame, and Report was emptied before, so a match proves that
        // this frame was read after the refusal.
        EXPECT_EQ(rig.Exchange(SerialFrame(Bytes({0x70, 0x16, 0, 0, 0, 5})), 1), Bytes({0xBD}));
        EXPECT_EQ(rig.Report, Bytes({0x70, 0x16, 0, 0, 0, 5}));
    }
}

TEST(OVN_ReportSerial, PtyCommandGoesOutAgainstItsEcho)
{
    TPtyRig rig;
    ASSERT_EQ(rig.Exchange(CFrame, 1), Bytes({0xBD}));
    std::string cmd = Bytes({0x45, 0x01});
    ASSERT_EQ(rig.Rd->SendCommand(cmd), OVN_No_Err);
    // The first command byte takes the acknowledge's place ...
    EXPECT_EQ(rig.Exchange(CFrame, 1), Bytes({0x45}));
    // ... the next byte follows its echo, and the acknowledge comes last.
    EXPECT_EQ(rig.Exchange(Bytes({0x45}), 1), Bytes({0x01}));
    EXPECT_EQ(rig.Exchange(Bytes({0x01}), 1), Bytes({0xBD}));
    EXPECT_FALSE(rig.Rd->TakeStreamInterrupted());
    EXPECT_EQ(rig.Exchange(CFrame, 1), Bytes({0xBD}));
}

TEST(OVN_ReportSerial, PtySilentLineIsPolled)
{
    TPtyRig rig;
    ASSERT_EQ(rig.Exchange(CFrame, 1), Bytes({0xBD}));
    // One millisecond past the limit, as a poll needs more than 1000 ms of silence.
    rig.Tick += 1001;
    EXPECT_EQ(rig.Exchange("", 1), Bytes({0xBC}));
    EXPECT_TRUE(Contains(rig.Logs.Text(1), "<BC>"));
    // Polled once: the next second has not passed yet.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rig.Rd->GetReport(rig.Report), OVN_No_Err);
    EXPECT_EQ(rig.Pty.Read(1, 100), "");
}
