/*
 * Checks how TOVN_ReportDevice chooses its handlers, sends commands, keeps saved reports and
 * follows the device time. The four handler slots are filled at creation from device and peer
 * type, and a read can replace them when the stream turns out different. SendCommand writes at
 * once or queues; calls to a read slot then alternate between reading and a command step that
 * takes one command from the list. The delay tests drive a clock of their own instead of waiting.
 * The last two tests add a second thread, because commands may come from another thread than the
 * one that reads.
 */
#include "devices/OVN_Report.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/ByteString.h"
#include "fakes/FakeDevice.h"
#include "fakes/LogCapture.h"

namespace {

using RD = TOVN_ReportDevice;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One report-thread call of the byte handler; the report itself is not looked at.
OVN_Result Poll(RD& rd)
{
    std::string report;
    return rd.GetReport(report);
}

// The payload goes without the two header bytes, which are given as a number.
TOVN_ReportStruct Message(std::uint16_t header, const std::string& payload)
{
    TOVN_ReportStruct r;
    r.SetMessage(header, payload);
    return r;
}

}  // namespace

TEST(TOVN_ReportDevice, HandlerTableByDeviceAndPeerType)
{
    using TGet = OVN_Result (RD::*)(std::string&);
    using TRec = void (RD::*)(TOVN_ReportStruct&);
    // A nullptr stands for a slot that stays empty. Calling such a slot throws
    // std::bad_function_call.
    struct TCase {
        TOVN_DeviceType Type;
        TOVN_PeerType Peer;
        TGet GetReport;
        TGet ProcessCommand;
        TRec GetReportStruct;
        TRec ProcessCommandStruct;
    };
    // With serial, HID, CDC and remote devices an ESP peer selects the ESP handlers, while other
    // peers get the framing of the transport. A text file keeps its text reader even with an ESP
    // peer. Serial lines without an ESP peer are the one kind with ProcessCommandSerial.
    const std::vector<TCase> cases = {
        {OVN_Serial, ptESP, &RD::ESPGetReport, &RD::BaseProcessCommand, &RD::ESPGetReportStruct,
         &RD::BaseProcessCommandStruct},
        {OVN_Serial, ptColdfire, &RD::SerialGetReport, &RD::ProcessCommandSerial, &RD::UnknownGetReportStruct,
         &RD::BaseProcessCommandStruct},
        {OVN_Serial, ptUnknown, &RD::SerialGetReport, &RD::ProcessCommandSerial, &RD::UnknownGetReportStruct,
         &RD::BaseProcessCommandStruct},
        {OVN_HID, ptESP, &RD::ESPGetReport, &RD::BaseProcessCommand, &RD::ESPGetReportStruct,
         &RD::BaseProcessCommandStruct},
        {OVN_CDC, ptColdfire, &RD::USBGetReport, &RD::BaseProcessCommand, &RD::UnknownGetReportStruct,
         &RD::BaseProcessCommandStruct},
        {OVN_Remote, ptESP, &RD::ESPGetReport, &RD::BaseProcessCommand, &RD::ESPGetReportStruct,
         &RD::BaseProcessCommandStruct},
        {OVN_Remote, ptUnknown, &RD::USBGetReport, &RD::BaseProcessCommand, &RD::UnknownGetReportStruct,
         &RD::BaseProcessCommandStruct},
        {OVN_BinFile, ptESP, &RD::ESPGetReport, &RD::FileProcessCommand, &RD::ESPGetReportStruct,
         &RD::FileProcessCommandStruct},
        {OVN_BinFile, ptUnknown, &RD::FileGetBinReport, &RD::FileProcessCommand, &RD::UnknownGetReportStruct,
         &RD::FileProcessCommandStruct},
        {OVN_TxtFile, ptESP, &RD::FileGetTextReport, &RD::FileProcessCommand, nullptr, &RD::FileProcessCommandStruct},
        {OVN_TCP_Device, ptUnknown, &RD::TCPGetReport, &RD::BaseProcessCommand, nullptr, nullptr},
        {OVN_TCP_Archive, ptColdfire, &RD::TCPArchiveGetReport, &RD::BaseProcessCommand, nullptr, nullptr},
        {OVN_Simul, ptUnknown, &RD::DemoGetReport, &RD::DemoProcessCommand, &RD::DemoGetReportStruct,
         &RD::DemoProcessCommandStruct},
        {OVN_NetworkCounter, ptNetworkCounter, nullptr, nullptr, &RD::NTDGetReportStruct,
         &RD::FileProcessCommandStruct},
        {OVN_RawFile, ptUnknown, nullptr, nullptr, nullptr, nullptr},
        {OVN_CAN_Torin, ptUnknown, nullptr, nullptr, nullptr, nullptr},
        {OVN_FPGAUSB, ptESP, nullptr, nullptr, nullptr, nullptr},
        {OVN_FPGANet, ptUnknown, nullptr, nullptr, nullptr, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Type) + "/" + std::to_string(c.Peer));
        TFakeDevice dev(c.Type, c.Peer);
        RD rd(&dev);
        EXPECT_TRUE(rd.GetReport == c.GetReport);
        EXPECT_TRUE(rd.ProcessCommand == c.ProcessCommand);
        EXPECT_TRUE(rd.GetReportStruct == c.GetReportStruct);
        EXPECT_TRUE(rd.ProcessCommandStruct == c.ProcessCommandStruct);
    }
}

TEST(TOVN_ReportDevice, CreationValuesFollowTheDevice)
{
    struct TCase {
        TOVN_DeviceType Type;
        std::int32_t BufferSize;
        bool IgnoreFirstFormatError;
    };
    // CDC is the one type here with the larger buffer, twice 524288. HID, CDC and remote devices
    // start with one format error to be ignored; the serial line, the file and the simulator do
    // not.
    for (const TCase& c : {TCase{OVN_Serial, 524288, false}, TCase{OVN_HID, 524288, true},
                           TCase{OVN_CDC, 1048576, true}, TCase{OVN_Remote, 524288, true},
                           TCase{OVN_BinFile, 524288, false}, TCase{OVN_Simul, 524288, false}}) {
        // The last argument is the number that appears in the name and so in front of the log
        // lines.
        TFakeDevice dev(c.Type, ptUnknown, -1, nullptr, 7);
        RD rd(&dev);
        EXPECT_EQ(rd.FName, "TOVN_ReportDevice[7]");
        EXPECT_EQ(rd.FDeviceBufferSize, c.BufferSize) << c.Type;
        EXPECT_EQ(rd.FIgnoreNextFormatError, c.IgnoreFirstFormatError) << c.Type;
        // -1 stands for a device time that is not known yet; it is not the same as 0, which ReSync
        // sets.
        EXPECT_EQ(rd.FDeviceMs, -1);
        EXPECT_EQ(rd.FFirmwareVersion, -1);
        EXPECT_EQ(rd.FUserID, 255);
        EXPECT_EQ(rd.FLastModeRate, 255);
        EXPECT_EQ(rd.FLastFPGA, -1);
        // These three fields start with values of their own on the serial line and with 0
        // elsewhere.
        const bool serial = c.Type == OVN_Serial;
        EXPECT_EQ(rd.FLastDataByte, serial ? 0x20 : 0);
        EXPECT_EQ(rd.FLastEOL, serial ? 0xFF : 0);
        EXPECT_EQ(rd.FLastAckn, serial ? 0xFE : 0);
    }
}

TEST(TOVN_ReportDevice, ReadHandlersHandOverWhenTheStreamTurnsOutDifferent)
{
    struct TCase {
        const char* Name;
        TOVN_DeviceType Type;
        // Set after the report device exists. Its slots were chosen for an unknown peer, so the
        // change has to be noticed by the read itself.
        TOVN_PeerType PeerAfterOpen;
        bool DemoData;
        OVN_Result (RD::*Expected)(std::string&);
        const char* LogLine;
    };
    const std::vector<TCase> cases = {
        {"USB to demo data", OVN_HID, ptUnknown, true, &RD::DemoGetReport, ".USBGetReport umschalten auf Demodaten"},
        {"USB to ESP", OVN_CDC, ptESP, false, &RD::ESPGetReport, ".USBGetReport umschalten auf ESP"},
        {"serial to ESP", OVN_Serial, ptESP, false, &RD::ESPGetReport, ".SerialGetReport umschalten auf ESP"},
        {"demo back to CDC data", OVN_Simul, ptUnknown, false, &RD::USBGetReport,
         ".DemoGetReport umschalten auf CDC-Daten"},
        // The replacement serves the same call: the simulator hands over to
        // the USB framing, which at once finds an ESP peer.
        {"demo to CDC to ESP", OVN_Simul, ptESP, false, &RD::ESPGetReport, ".USBGetReport umschalten auf ESP"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLogCapture log;
        TFakeDevice dev(c.Type, ptUnknown, log.Id());
        RD rd(&dev);
        dev.PeerType = c.PeerAfterOpen;
        dev.DemoData = c.DemoData;
        // The ring is empty, so the new handler finds nothing; that is no error.
        EXPECT_EQ(Poll(rd), OVN_No_Err);
        EXPECT_TRUE(rd.GetReport == c.Expected);
        EXPECT_TRUE(Contains(log.Text(), "TOVN_ReportDevice[0]" + std::string(c.LogLine)));
    }
    // On the serial line the command slot has to change together with the read slot, from
    // ProcessCommandSerial to the base one, or commands would still go out through the serial
    // handler.
    TFakeDevice serial(OVN_Serial);
    RD rd(&serial);
    serial.PeerType = ptESP;
    Poll(rd);
    EXPECT_TRUE(rd.ProcessCommand == &RD::BaseProcessCommand);
}

TEST(TOVN_ReportDevice, RecordHandlersHandOverToTheEspStream)
{
    // A saved record is what the ESP stream delivers first, so getting it back
    // shows that the new handler served the same call.
    const TOVN_ReportStruct saved = Message(0x7016, Bytes({0, 0, 0, 9}));
    struct TCase {
        const char* Name;
        TOVN_DeviceType Type;
        const char* LogLine;
    };
    for (const TCase& c : {TCase{"unknown peer", OVN_CDC, ".UnknownGetReportStruct umh\xE4ngen auf ESP"},
                           TCase{"simulator", OVN_Simul, ".DemoGetReportStruct umschalten auf ESP"}}) {
        SCOPED_TRACE(c.Name);
        TLogCapture log;
        TFakeDevice dev(c.Type, ptUnknown, log.Id());
        RD rd(&dev);
        // Saved while the peer is still unknown; the record must survive the change of handler.
        rd.SaveReport(saved);
        dev.PeerType = ptESP;
        TOVN_ReportStruct r;
        rd.GetReportStruct(r);
        EXPECT_TRUE(rd.GetReportStruct == &RD::ESPGetReportStruct);
        EXPECT_EQ(r.GetKind(), rkMessage);
        EXPECT_EQ(r.Header, 0x7016);
        EXPECT_TRUE(Contains(log.Text(), c.LogLine));
    }
    TFakeDevice usb(OVN_CDC);
    RD rd(&usb);
    rd.SaveReport(saved);
    usb.PeerType = ptESP;
    TOVN_ReportStruct r;
    rd.GetReportStruct(r);
    EXPECT_TRUE(rd.ProcessCommandStruct == &RD::BaseProcessCommandStruct);
}

TEST(TOVN_ReportDevice, RecordHandlersWithoutEspPeerGiveNothing)
{
    TFakeDevice cf(OVN_CDC, ptColdfire);
    RD cfRd(&cf);
    // A saved record is waiting, yet without an ESP peer it must not be delivered.
    cfRd.SaveReport(Message(0x7016, Bytes({0, 0, 0, 1})));
    // Holds an old message on purpose: the call has to empty the record, not just leave it alone.
    TOVN_ReportStruct r = Message(0x7001, "old");
    cfRd.GetReportStruct(r);
    EXPECT_EQ(r.GetKind(), rkNone);
    // The slot stays in place, so a peer that is recognised later can still switch it.
    EXPECT_TRUE(cfRd.GetReportStruct == &RD::UnknownGetReportStruct);

    TLogCapture log;
    TFakeDevice sim(OVN_Simul, ptColdfire, log.Id());
    RD simRd(&sim);
    simRd.GetReportStruct(r);
    EXPECT_EQ(r.GetKind(), rkNone);
    // The simulator handler goes further and empties its own slot, since it has neither demo data
    // nor an ESP peer to read from.
    EXPECT_FALSE(simRd.GetReportStruct);
    EXPECT_TRUE(Contains(log.Text(), ".DemoGetReportStruct umschalten auf nil"));
    // An empty slot is a programming error that the caller sees as an exception.
    EXPECT_THROW(simRd.GetReportStruct(r), std::bad_function_call);
}

TEST(TOVN_ReportDevice, ImmediateWriteOnlyWithDirectWriteAndEmptyList)
{
    TLogCapture log;
    TFakeDevice dev(OVN_CDC, ptColdfire, log.Id());
    RD rd(&dev);

    // DirectWrite is off here, so even the first command goes into the list and nothing reaches
    // the device.
    std::string cmd = Bytes({0x41});
    EXPECT_EQ(rd.SendCommand(cmd), OVN_No_Err);
    EXPECT_TRUE(dev.Written.empty());
    EXPECT_EQ(rd.GetPendingCommandCount(), 1);
    EXPECT_TRUE(Contains(log.Text(), "TOVN_ReportDevice[0].SendCommand: add to CmdList=41"));

    TFakeDevice direct(OVN_CDC, ptColdfire, log.Id());
    direct.DirectWrite = true;
    RD drd(&direct);
    cmd = Bytes({0x42});
    EXPECT_EQ(drd.SendCommand(cmd), OVN_No_Err);
    EXPECT_EQ(direct.Written, std::vector<std::string>{Bytes({0x42})});
    EXPECT_TRUE(Contains(log.Text(), "TOVN_ReportDevice[0].SendCommand: 42"));
    direct.TransportQueue = 3;
    // Nothing is in the list, so the 3 come from the queue of the transport; the count covers
    // both.
    EXPECT_EQ(drd.GetPendingCommandCount(), 3);
}

// Goes through the reasons for queueing one after the other, each recognised by its own log line,
// and then empties the list to check the order.
TEST(TOVN_ReportDevice, CommandsWaitWhileDelayTurnOrResponsePendsAndKeepTheirOrder)
{
    TLogCapture log;
    TFakeDevice dev(OVN_CDC, ptColdfire, log.Id());
    dev.DirectWrite = true;
    // The tick source reads this variable, so the test moves the clock by changing it.
    std::uint64_t now = 1000;
    dev.SetTickSource([&now] { return now; });
    RD rd(&dev);

    dev.SetDelayNextCmdMs(20);
    std::string c1 = Bytes({0x21});
    rd.SendCommand(c1);
    EXPECT_TRUE(Contains(log.Text(), ".SendCommand: delay cmd for 20 -> add to CmdList=21"));
    // The delay is over, but a queued command must not be overtaken.
    now += 25;
    dev.SetDelayNextCmdMs(0);
    std::string c2 = Bytes({0x22});
    rd.SendCommand(c2);
    EXPECT_TRUE(Contains(log.Text(), ".SendCommand: add to CmdList=22"));

    // An awaited answer has its own log line, even though the commands already waiting would be
    // reason enough to queue.
    dev.SetCmdResponse(crMode);
    std::string c3 = Bytes({0x23});
    rd.SendCommand(c3);
    EXPECT_TRUE(Contains(log.Text(), ".SendCommand: Wait CmdResponse mode -> add to CmdList=23"));
    // Cleared so that the next command is held back by the command turn, not by the answer.
    dev.SetCmdResponse(crNone);

    // A read with commands waiting hands the next call to the command step.
    Poll(rd);
    std::string c4 = Bytes({0x24});
    rd.SendCommand(c4);
    EXPECT_TRUE(Contains(log.Text(), ".SendCommand: Command is running -> add to CmdList=24"));
    EXPECT_EQ(rd.GetPendingCommandCount(), 4);
    EXPECT_TRUE(dev.Written.empty());

    // Reads and command steps alternate until the list is empty.
    std::vector<std::size_t> writtenAfterCall;
    // The read above left a command turn behind, so the first call here writes c1. From then on
    // reads and writes alternate, and the last command goes out with the seventh call. The last
    // two calls write nothing.
    for (int i = 0; i < 9; ++i) {
        Poll(rd);
        writtenAfterCall.push_back(dev.Written.size());
    }
    EXPECT_EQ(writtenAfterCall, (std::vector<std::size_t>{1, 1, 2, 2, 3, 3, 4, 4, 4}));
    // Commands queued for four different reasons still go out in the order in which they were
    // sent.
    EXPECT_EQ(dev.Written, (std::vector<std::string>{c1, c2, c3, c4}));
}

TEST(TOVN_ReportDevice, EspDelayOfOneWithoutAwaitedResponseIsCancelled)
{
    struct TCase {
        TOVN_PeerType Peer;
        TOVN_CmdResponse Awaited;
        bool WrittenAtOnce;
    };
    // Just the combination of an ESP peer and no awaited answer cancels the rest of the delay;
    // changing either one keeps the command waiting.
    for (const TCase& c : {TCase{ptESP, crNone, true}, TCase{ptESP, crInterval, false},
                           TCase{ptColdfire, crNone, false}}) {
        SCOPED_TRACE(std::to_string(c.Peer) + "/" + std::to_string(c.Awaited));
        TFakeDevice dev(OVN_CDC, c.Peer);
        dev.DirectWrite = true;
        std::uint64_t now = 1000;
        dev.SetTickSource([&now] { return now; });
        RD rd(&dev);
        dev.SetDelayNextCmdMs(20);
        // 20 ms were set at 1000 and the clock now shows 1019, so 1 ms is left.
        now += 19;  // one millisecond left
        dev.CmdResponse = c.Awaited;
        std::string cmd = Bytes({0x20});
        rd.SendCommand(cmd);
        EXPECT_EQ(dev.Written.size(), c.WrittenAtOnce ? 1u : 0u);
        if (c.WrittenAtOnce) {
            // The delay is really cleared, not just ignored for this one command.
            EXPECT_EQ(dev.GetDelayNextCmdMs(), 0);
        }
    }
}

TEST(TOVN_ReportDevice, FailedImmediateWriteReturnsTheDeviceError)
{
    TFakeDevice dev(OVN_CDC, ptColdfire);
    dev.DirectWrite = true;
    RD rd(&dev);
    dev.WriteSucceeds = false;
    dev.WriteErrorCode = OVN_DeviceNotConnected;
    dev.WriteErrorText = "USB device gone";
    std::string cmd = Bytes({0x41});
    EXPECT_EQ(rd.SendCommand(cmd), OVN_DeviceNotConnected);
    // The error text comes back in the string that held the command, so a caller who needs the
    // command later must keep a copy.
    EXPECT_EQ(cmd, "USB device gone");
    EXPECT_EQ(dev.GetErrorCode(), OVN_No_Err);  // reported once

    // A transport that fails without naming a reason still fails the command.
    dev.WriteErrorCode = OVN_No_Err;
    // Set again because the failed call replaced the command with its error text.
    cmd = Bytes({0x41});
    EXPECT_EQ(rd.SendCommand(cmd), OVN_WriteError);
    EXPECT_EQ(cmd, "Command write failed");
}

TEST(TOVN_ReportDevice, VersionCommandReArmsTheVersionReport)
{
    TLogCapture log;
    TFakeDevice dev(OVN_HID, ptColdfire, log.Id());
    RD rd(&dev);
    // The two forms differ only in the top bit, and both count as the version command.
    for (const std::string& version : {Bytes({0x01}), Bytes({0x81})}) {
        rd.FVersionReceived = true;
        std::string cmd = version;
        EXPECT_EQ(rd.SendCommand(cmd), OVN_No_Err);
        // Cleared when the command is queued, before it reaches the device.
        EXPECT_FALSE(rd.FVersionReceived);
    }
    rd.FVersionReceived = true;
    // Begins with the same byte but is longer, so it must not count as the version command.
    std::string other = Bytes({0x01, 0x00});
    rd.SendCommand(other);
    EXPECT_TRUE(rd.FVersionReceived);
    EXPECT_TRUE(Contains(log.Text(), "TOVN_ReportDevice[0].SendCommand: version command"));
}

TEST(TOVN_ReportDevice, CommandStepWritesInOrderAndLogsToBothLogs)
{
    // Opens two logs. Text() reads the first and Text(1) the second.
    TLogCapture log(2);
    TFakeDevice dev(OVN_HID, ptColdfire, log.Id());
    RD rd(&dev);
    std::string a = Bytes({0x41});
    std::string b = Bytes({0x85, 0x45, 0x62, 0x01});
    rd.SendCommand(a);
    rd.SendCommand(b);
    std::string err;
    // Called directly instead of through GetReport, so no reads come in between and each call
    // takes one command.
    EXPECT_EQ(rd.BaseProcessCommand(err), OVN_No_Err);
    EXPECT_EQ(rd.BaseProcessCommand(err), OVN_No_Err);
    EXPECT_EQ(rd.BaseProcessCommand(err), OVN_No_Err);  // nothing left: nothing written
    EXPECT_EQ(dev.Written, (std::vector<std::string>{a, b}));
    EXPECT_TRUE(Contains(log.Text(), ".BaseProcessCommand: cmd=85456201"));
    // The written command appears twice in the first log, in the trace line above and in braces;
    // the second log is checked for the form in braces.
    EXPECT_TRUE(Contains(log.Text(), "{85456201}"));
    EXPECT_TRUE(Contains(log.Text(1), "{41}"));
    EXPECT_TRUE(Contains(log.Text(1), "{85456201}"));
}

TEST(TOVN_ReportDevice, TransportsThatLogTheirOwnWritesGetNoSecondLine)
{
    struct TCase {
        TOVN_DeviceType Type;
        TOVN_PeerType Peer;
        // Whether the command step adds the line in braces to the second log.
        bool Logged;
    };
    // The peer counts as well as the type: a serial line with a Coldfire peer is logged here, the
    // same line with an ESP peer is not.
    for (const TCase& c : {TCase{OVN_HID, ptColdfire, true}, TCase{OVN_TCP_Device, ptUnknown, true},
                           TCase{OVN_Serial, ptColdfire, true}, TCase{OVN_CDC, ptColdfire, false},
                           TCase{OVN_Remote, ptColdfire, false}, TCase{OVN_CAN_Torin, ptUnknown, false},
                           TCase{OVN_Simul, ptUnknown, false}, TCase{OVN_Serial, ptESP, false}}) {
        SCOPED_TRACE(std::to_string(c.Type) + "/" + std::to_string(c.Peer));
        TLogCapture log(2);
        TFakeDevice dev(c.Type, c.Peer, log.Id());
        RD rd(&dev);
        std::string cmd = Bytes({0x4A});
        rd.SendCommand(cmd);
        std::string err;
        rd.BaseProcessCommand(err);
        // The write must have happened in each case; otherwise a missing log line would prove
        // nothing.
        ASSERT_EQ(dev.Written.size(), 1u);
        EXPECT_EQ(Contains(log.Text(1), "{4A}"), c.Logged);
    }
}

TEST(TOVN_ReportDevice, FailedCommandStepDropsTheCommandAndReportsOnce)
{
    TLogCapture log;
    TFakeDevice dev(OVN_HID, ptColdfire, log.Id());
    RD rd(&dev);
    std::string a = Bytes({0x41});
    std::string b = Bytes({0x42});
    rd.SendCommand(a);
    rd.SendCommand(b);
    // Set after both commands are queued, so that the failure meets them in the command step and
    // not in SendCommand.
    dev.WriteSucceeds = false;
    dev.WriteErrorCode = OVN_Err_DataTransferInterrupted;
    dev.WriteErrorText = "transfer broke";
    std::string err;
    EXPECT_EQ(rd.BaseProcessCommand(err), OVN_Err_DataTransferInterrupted);
    EXPECT_EQ(err, "transfer broke");
    EXPECT_TRUE(Contains(log.Text(),
                         ".BaseProcessCommand: 41 failed(OVN_Err_DataTransferInterrupted)=transfer broke"));

    // The second command now fails without a code. The step puts OVN_WriteError in its place, so
    // that a failed write is not taken for success.
    dev.WriteErrorCode = OVN_No_Err;
    TOVN_ReportStruct r;
    rd.BaseProcessCommandStruct(r);
    EXPECT_EQ(r.GetKind(), rkError);
    EXPECT_EQ(r.ErrorCode, OVN_WriteError);
    EXPECT_EQ(r.GetErrorText(), "Command write failed");

    // The device accepts writes again, but both commands are gone: each one was taken from the
    // list before its write failed.
    dev.WriteSucceeds = true;
    EXPECT_EQ(rd.BaseProcessCommand(err), OVN_No_Err);
    EXPECT_TRUE(dev.Written.empty());  // nothing retried
    EXPECT_EQ(rd.GetPendingCommandCount(), 0);
}

TEST(TOVN_ReportDevice, CommandStepWaitsOutTheDelay)
{
    TLogCapture log;
    TFakeDevice dev(OVN_HID, ptColdfire, log.Id());
    std::uint64_t now = 1000;
    dev.SetTickSource([&now] { return now; });
    RD rd(&dev);
    std::string cmd = Bytes({0x41});
    rd.SendCommand(cmd);
    // 50 ms set at 1000 and 10 of them gone leave the 40 in the log line. The command stays in the
    // list meanwhile.
    dev.SetDelayNextCmdMs(50);
    now += 10;
    std::string err;
    rd.BaseProcessCommand(err);
    EXPECT_TRUE(dev.Written.empty());
    EXPECT_TRUE(Contains(log.Text(), ".BaseProcessCommand: delay cmd for 40"));
    // Once the delay is cleared the same command goes out with the next step.
    dev.SetDelayNextCmdMs(0);
    rd.BaseProcessCommand(err);
    EXPECT_EQ(dev.Written.size(), 1u);
}

TEST(TOVN_ReportDevice, MissingNvsAnswerRepeatsTheReadEvery500Ms)
{
    TLogCapture log;
    TFakeDevice dev(OVN_CDC, ptESP, log.Id());
    std::uint64_t now = 10000;
    dev.SetTickSource([&now] { return now; });
    RD rd(&dev);
    // The command whose answer is missing. It is the last one written, which is why the step can
    // send it again.
    const std::string read = Bytes({0x85, 0x45, 0x62, 0x01});
    ASSERT_TRUE(dev.DeviceWrite(read));
    dev.SetCmdResponse(crReadNVS);
    std::string err;

    // Runs the clock against the limit. The write was at 10000, so 10500 is exactly 500 ms and
    // still waits, and 10501 repeats. That repeat restarts the time: 11001 is again exactly 500 ms
    // later, and 11002 sends the third write.
    struct TStep {
        std::uint64_t At;
        std::size_t Written;
    };
    // The fake stores every write as the last command, as the transports do,
    // so each repeat restarts the 500 ms.
    for (const TStep& s : {TStep{10500, 1}, TStep{10501, 2}, TStep{10900, 2}, TStep{11001, 2}, TStep{11002, 3}}) {
        now = s.At;
        rd.BaseProcessCommand(err);
        EXPECT_EQ(dev.Written.size(), s.Written) << s.At;
    }
    EXPECT_EQ(dev.Written.back(), read);
    // Still waiting after two repeats; sending again does not end the wait.
    EXPECT_EQ(dev.CmdResponse, crReadNVS);
    const std::string text = log.Text();
    EXPECT_TRUE(Contains(text, ".BaseProcessCommand: Wait CmdResponse readNVS"));
    EXPECT_TRUE(Contains(text, "ERROR: TOVN_ReportDevice[0].BaseProcessCommand NVS missing, last command=85456201"));
    EXPECT_TRUE(Contains(text, ".BaseProcessCommand repeat last command"));
}

TEST(TOVN_ReportDevice, MissingNvsAnswerAfterAnotherCommandStopsTheWait)
{
    TLogCapture log;
    TFakeDevice dev(OVN_CDC, ptESP, log.Id());
    std::uint64_t now = 10000;
    dev.SetTickSource([&now] { return now; });
    RD rd(&dev);
    // Differs from the read command in its second byte, so it must not be sent again when the
    // answer fails to come.
    ASSERT_TRUE(dev.DeviceWrite(Bytes({0x85, 0x25, 0x69, 0x01, 0, 0, 0, 0})));
    dev.SetCmdResponse(crReadNVS);
    now += 501;
    std::string err;
    rd.BaseProcessCommand(err);
    EXPECT_EQ(dev.Written.size(), 1u);
    // The wait is given up, so that commands behind it are no longer held back.
    EXPECT_EQ(dev.CmdResponse, crNone);
    EXPECT_TRUE(Contains(log.Text(), "ERROR: TOVN_ReportDevice[0].BaseProcessCommand invalid last command -> ignore"));
}

TEST(TOVN_ReportDevice, LoggedLoginCommandShowsNoToken)
{
    TLogCapture log(2);
    TFakeDevice dev(OVN_HID, ptColdfire, log.Id());
    RD rd(&dev);
    // Two bytes of command and eight of token. In the log the first two stay readable and the
    // eight become 16 stars, one for each hex digit.
    const std::string login = Bytes({0x85, 0x12, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x17, 0x28});
    std::string cmd = login;
    rd.SendCommand(cmd);
    std::string err;
    rd.BaseProcessCommand(err);
    // The second round fails, because the failure line shows the command as well and has to hide
    // the token too.
    dev.WriteSucceeds = false;
    cmd = login;
    rd.SendCommand(cmd);
    rd.BaseProcessCommand(err);
    ASSERT_EQ(dev.Written, std::vector<std::string>{login});  // the wire keeps the token

    // Both logs must hide the token, from its first bytes to its last.
    for (int offset : {0, 1}) {
        const std::string text = log.Text(offset);
        EXPECT_TRUE(Contains(text, "8512****************")) << offset;
        EXPECT_FALSE(Contains(text, "A1B2")) << offset;
        EXPECT_FALSE(Contains(text, "1728")) << offset;
    }
}

TEST(TOVN_ReportDevice, CheckDeviceErrorReportsOnceAndArmsTheFormatErrorGrace)
{
    struct TCase {
        OVN_Result Code;
        bool Grace;
    };
    // Overflow and reconnection also arm the ignoring of the next format error; a device that is
    // not connected does not.
    for (const TCase& c : {TCase{OVN_Err_ReceiveBufferOverflow, true}, TCase{OVN_Err_Reconnected, true},
                           TCase{OVN_DeviceNotConnected, false}}) {
        TFakeDevice dev(OVN_Serial);
        RD rd(&dev);
        dev.SetError(c.Code, "why");
        std::string text = "before";
        // Asking takes the error off the device, so the second call below finds none.
        EXPECT_EQ(rd.CheckDeviceError(text), c.Code);
        EXPECT_EQ(text, "why");
        EXPECT_EQ(rd.FIgnoreNextFormatError, c.Grace) << c.Code;
        // Without an error the text of the caller must stay as it is, so a caller may pass in a
        // string already in use.
        text = "kept";
        EXPECT_EQ(rd.CheckDeviceError(text), OVN_No_Err);
        EXPECT_EQ(text, "kept");
    }
}

TEST(TOVN_ReportDevice, WriteErrorCodeOfTheSerialLine)
{
    TFakeDevice dev(OVN_Serial);
    RD rd(&dev);
    // With no error on the device a general write error is given, so the result is a failure in
    // any case.
    EXPECT_EQ(rd.GetWriteErrorCode(), OVN_WriteError);
    dev.SetError(OVN_Err_DataTransferInterrupted, "x");
    EXPECT_EQ(rd.GetWriteErrorCode(), OVN_Err_DataTransferInterrupted);
    // This code is not passed on but replaced by the general write error, unlike the interrupted
    // transfer above.
    dev.SetError(OVN_System_Err, "x");
    EXPECT_EQ(rd.GetWriteErrorCode(), OVN_WriteError);
}

TEST(TOVN_ReportDevice, FilesDropTheirCommandsAndTextFilesNeverGiveACommandTurn)
{
    TLogCapture log;
    TFakeDevice bin(OVN_BinFile, ptUnknown, log.Id());
    RD binRd(&bin);
    std::string cmd = Bytes({0x41});
    binRd.SendCommand(cmd);
    // The first call reads and leaves a command turn behind; the second takes that turn and drops
    // the command.
    Poll(binRd);
    Poll(binRd);
    EXPECT_TRUE(bin.Written.empty());
    EXPECT_EQ(binRd.GetPendingCommandCount(), 0);
    EXPECT_TRUE(Contains(log.Text(), ".FileProcessCommand: ignore 41"));

    // The text reader gives no command turn, so the command is neither written nor dropped, and
    // after four calls it is still counted as pending.
    TFakeDevice txt(OVN_TxtFile);
    RD txtRd(&txt);
    cmd = Bytes({0x41});
    txtRd.SendCommand(cmd);
    for (int i = 0; i < 4; ++i)
        Poll(txtRd);
    EXPECT_EQ(txtRd.GetPendingCommandCount(), 1);

    // A network counter has just the record slots. The pattern is the same there: one read, then
    // the turn that drops the command.
    TFakeDevice ntd(OVN_NetworkCounter, ptNetworkCounter);
    RD ntdRd(&ntd);
    cmd = Bytes({0x41});
    ntdRd.SendCommand(cmd);
    TOVN_ReportStruct r;
    ntdRd.GetReportStruct(r);
    ntdRd.GetReportStruct(r);
    EXPECT_EQ(ntdRd.GetPendingCommandCount(), 0);
}

TEST(TOVN_ReportDevice, DemoDataOnARealDeviceRefusesCommands)
{
    TFakeDevice usb(OVN_HID, ptColdfire);
    RD rd(&usb);
    usb.DemoData = true;
    Poll(rd);  // hands over to the demo handler
    std::string cmd = Bytes({0x41});
    rd.SendCommand(cmd);
    Poll(rd);  // a read that leaves a command turn behind
    std::string report;
    EXPECT_EQ(rd.GetReport(report), OVN_DLL_internalError);
    EXPECT_EQ(report, "Commands not supported");
    // The refused command stays in the list, unlike one whose write failed.
    EXPECT_EQ(rd.GetPendingCommandCount(), 1);

    // Called directly, as the record form has to refuse in the same way and puts the code into the
    // record.
    TOVN_ReportStruct r;
    rd.DemoProcessCommandStruct(r);
    EXPECT_EQ(r.GetKind(), rkError);
    EXPECT_EQ(r.ErrorCode, OVN_DLL_internalError);

    // The handler is the same, but the device is a real simulator, so the command is written. The
    // device type decides, not the demo data.
    TFakeDevice sim(OVN_Simul);
    sim.DemoData = true;
    RD simRd(&sim);
    cmd = Bytes({0x41});
    simRd.SendCommand(cmd);
    Poll(simRd);
    Poll(simRd);
    EXPECT_EQ(sim.Written, std::vector<std::string>{Bytes({0x41})});
}

TEST(TOVN_ReportDevice, SavedReportsComeBackInOrder)
{
    TFakeDevice dev(OVN_CDC, ptESP);
    RD rd(&dev);
    TOVN_ReportStruct r;
    // With nothing saved the call gives an empty record, which is how a caller knows that there
    // are no more.
    rd.TakeSavedReport(r);
    EXPECT_EQ(r.GetKind(), rkNone);
    for (std::uint16_t h = 0x7001; h <= 0x7003; ++h)
        rd.SaveReport(Message(h, "x"));
    for (std::uint16_t h = 0x7001; h <= 0x7003; ++h) {
        rd.TakeSavedReport(r);
        EXPECT_EQ(r.Header, h);
    }
    rd.TakeSavedReport(r);
    EXPECT_EQ(r.GetKind(), rkNone);
}

// The ring holds 15 records. The sixteenth pushes out the first, so the numbers 2 to 16 come back.
TEST(TOVN_ReportDevice, FullSavedRingDropsTheOldestWithATrace)
{
    TLogCapture log;
    TFakeDevice dev(OVN_CDC, ptESP, log.Id());
    RD rd(&dev);
    for (int i = 1; i <= 16; ++i)
        rd.SaveReport(Message(static_cast<std::uint16_t>(0x7100 + i), "x"));
    std::vector<int> delivered;
    // The comma takes a record first and then tests it, so the empty one ends the loop and is not
    // counted.
    for (TOVN_ReportStruct r; rd.TakeSavedReport(r), r.GetKind() != rkNone;)
        delivered.push_back(r.Header - 0x7100);
    std::vector<int> expected;
    for (int i = 2; i <= 16; ++i)
        expected.push_back(i);
    EXPECT_EQ(delivered, expected);
    const std::string text = log.Text();
    // A dropped record leaves a line in the log that names its header, here 0x7101, the oldest.
    EXPECT_TRUE(Contains(text, "ERROR: TOVN_ReportDevice[0].SaveReport ring full, dropped="));
    EXPECT_TRUE(Contains(text, "header=0x7101"));
}

TEST(TOVN_ReportDevice, ClearSavedReportDropsOneAndLogsIt)
{
    TLogCapture log;
    TFakeDevice dev(OVN_CDC, ptESP, log.Id());
    RD rd(&dev);
    // Nothing is saved yet. The call is allowed all the same and still writes its line.
    rd.ClearSavedReport();
    EXPECT_TRUE(Contains(log.Text(), "TOVN_ReportDevice[0].ClearSavedReport="));
    rd.SaveReport(Message(0x7030, "users"));
    rd.SaveReport(Message(0x7016, Bytes({0, 0, 0, 5})));
    // Takes out one record, the oldest; the one saved after it is still delivered.
    rd.ClearSavedReport();
    EXPECT_TRUE(Contains(log.Text(), "header=0x7030"));
    TOVN_ReportStruct r;
    rd.TakeSavedReport(r);
    EXPECT_EQ(r.Header, 0x7016);
}

TEST(TOVN_ReportDevice, DeviceTimeFollowsTimestampsAndIntervals)
{
    struct TStep {
        std::uint16_t Header;
        std::string Payload;
        // The device time expected right after this step, so each case checks the way there and
        // not just the end.
        std::int64_t DeviceMs;
    };
    struct TCase {
        const char* Name;
        std::vector<TStep> Steps;
    };
    // Ten units of 100 ms, which is 1000 ms.
    const std::string ten = Bytes({0, 0, 0, 10});
    // The second hex digit of a measurement header chooses the interval: 9 adds 1000 ms, 5 adds 50
    // ms and E adds nothing. The first measurement after a stamp belongs to it and adds nothing
    // either. The largest counter gives 4294967295 * 100 = 429496729500 ms, which needs more than
    // 32 bits.
    const std::vector<TCase> cases = {
        {"measurements before a time stamp", {{0x3900, "", -1}, {0x3900, "", -1}}},
        {"100 ms time stamp then 1 s measurements",
         {{0x7016, ten, 1000}, {0x3900, "", 1000}, {0x3900, "", 2000}, {0x3900, "", 3000}}},
        {"seconds time stamp", {{0x7015, Bytes({0, 0, 0, 3}), 3000}, {0x0500, "", 3000}, {0x0500, "", 3050}}},
        {"time stamp restarts the count", {{0x7016, ten, 1000}, {0x3900, "", 1000}, {0x3900, "", 2000},
                                           {0x7016, Bytes({0, 0, 0, 50}), 5000}, {0x3900, "", 5000}}},
        {"status reports change nothing", {{0x7016, ten, 1000}, {0x7020, Bytes({0x39, 0x00}), 1000}}},
        {"interval index 14 counts nothing", {{0x7016, ten, 1000}, {0x0E00, "", 1000}, {0x0E00, "", 1000}}},
        {"time stamp without its value", {{0x7016, Bytes({0, 0}), -1}}},
        {"large counter", {{0x7016, Bytes({0xFF, 0xFF, 0xFF, 0xFF}), 429496729500}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new device for each case, so that the time starts again at -1.
        TFakeDevice dev(OVN_CDC);
        RD rd(&dev);
        for (const TStep& s : c.Steps) {
            rd.CheckTimestamps(s.Header, s.Payload);
            EXPECT_EQ(rd.FDeviceMs, s.DeviceMs) << std::hex << s.Header;
        }
    }
}

TEST(TOVN_ReportDevice, TimestampReportsFeedTheDevice)
{
    TFakeDevice file(OVN_BinFile);
    RD rd(&file);
    // The lost-data flag does not hide a time stamp.
    rd.CheckTimestampsReport(Bytes({0xF0, 0x16, 0, 0, 0, 10}), 1);
    EXPECT_EQ(rd.FDeviceMs, 1000);
    EXPECT_EQ(rd.FCounter100ms, 10u);
    // The second argument is the place of the header, counted from one. The byte 0xAA comes first
    // here, so it is 2.
    rd.CheckTimestampsReport(Bytes({0xAA, 0x70, 0x16, 0, 0, 0, 20}), 2);
    EXPECT_EQ(rd.FDeviceMs, 2000);
    EXPECT_EQ(file.TimestampsNoted, 2);
    // Counts from the first stamp of the file: 2000 less 1000.
    EXPECT_EQ(file.GetStatistics().DeviceMs, 1000);  // running since the first one

    // Three inputs that are too short: one byte, a place with a single byte left behind it, and
    // nothing at all. Each is passed over and the time stays.
    rd.CheckTimestampsReport(Bytes({0x70}), 1);
    rd.CheckTimestampsReport(Bytes({0x70, 0x16, 0, 0, 0, 1}), 6);
    rd.CheckTimestampsReport("", 1);
    EXPECT_EQ(rd.FDeviceMs, 2000);

    TFakeDevice usb(OVN_CDC);
    RD usbRd(&usb);
    usbRd.CheckTimestampsReport(Bytes({0x70, 0x16, 0, 0, 0, 10}), 1);
    // The same stamp on a device that is not a file is not noted there.
    EXPECT_EQ(usb.TimestampsNoted, 0);
}

TEST(TOVN_ReportDevice, ReSyncRestartsDeviceTimeAtZero)
{
    TLogCapture log;
    TFakeDevice dev(OVN_CDC, ptColdfire, log.Id());
    RD rd(&dev);
    rd.CheckTimestamps(0x7016, Bytes({0, 0, 0, 10}));
    rd.CheckTimestamps(0x3900, "");
    rd.ReSync();
    // Zero and not -1: the time counts as known after ReSync.
    EXPECT_EQ(rd.FDeviceMs, 0);
    // Adds its 1000 ms at once. The rule that the first measurement adds nothing holds after a
    // stamp, not after ReSync.
    rd.CheckTimestamps(0x3900, "");
    EXPECT_EQ(rd.FDeviceMs, 1000);
    EXPECT_EQ(dev.GetStatistics().ReSyncs, 1);
    EXPECT_TRUE(Contains(log.Text(), "TOVN_ReportDevice[0].ReSync"));
}

TEST(TOVN_ReportDevice, SmallQueries)
{
    TFakeDevice dev(OVN_CDC);
    RD rd(&dev);
    // The top bit is ignored, so 0x8002 counts like 0x0002. Any of the other values, including
    // 0x0003 with one more bit, gives false.
    const std::vector<std::pair<std::uint16_t, bool>> ivc = {
        {0x0002, true}, {0x0003, false}, {0x0001, false}, {0x0000, false}, {0x8002, true}};
    for (const auto& [feature, only] : ivc) {
        rd.FHardFeature = feature;
        EXPECT_EQ(rd.IsIVCOnly(), only) << feature;
    }
    rd.FStreamInterrupted = true;
    // Asking clears the flag, so an interruption is reported once.
    EXPECT_TRUE(rd.TakeStreamInterrupted());
    EXPECT_FALSE(rd.TakeStreamInterrupted());

    dev.AddTotalBytes(99);
    TOVN_Statistics s;
    rd.GetStatistics(s);
    EXPECT_EQ(s.TotalBytes, 99);

    rd.FLastFPGA = 1234;
    rd.ResetLastFPGA();
    EXPECT_EQ(rd.FLastFPGA, -1);
}

TEST(TOVN_ReportDevice, CommandsFromAnotherThreadKeepTheirOrder)
{
    // With direct writing some commands may go out from the sending thread and others from the
    // list, and the order has to hold across both ways.
    for (bool directWrite : {false, true}) {
        SCOPED_TRACE(directWrite);
        TFakeDevice dev(OVN_CDC, ptColdfire);
        dev.DirectWrite = directWrite;
        RD rd(&dev);
        constexpr int kCount = 300;
        std::atomic<bool> sent{false};
        std::thread sender([&rd, &sent] {
            for (int i = 0; i < kCount; ++i) {
                // The last two bytes carry the number, low byte first: 299 is 0x012B and is sent
                // as 2B 01.
                std::string cmd = Bytes({0x85, 0x80, i & 0xFF, i >> 8});
                rd.SendCommand(cmd);
                // Gives the other thread a chance now and then, so that sending and reading mix.
                if (i % 16 == 0)
                    std::this_thread::yield();
            }
            // Set after the last SendCommand has returned. Once the loop below sees it, each
            // command is either written or counted as pending.
            sent = true;
        });
        // The report thread: reads and command steps until everything is out.
        while (!sent || rd.GetPendingCommandCount() > 0)
            Poll(rd);
        // Must come before the look at Written, which the sender may also change.
        sender.join();
        // Stops the test when a command is missing, since the loop below reads kCount entries.
        ASSERT_EQ(dev.Written.size(), static_cast<std::size_t>(kCount));
        for (int i = 0; i < kCount; ++i) {
            const std::string& w = dev.Written[static_cast<std::size_t>(i)];
            EXPECT_EQ(static_cast<std::uint8_t>(w[2]) | (static_cast<std::uint8_t>(w[3]) << 8), i);
        }
    }
}

// A command from the GUI thread must not wait for the report thread's read.
TEST(TOVN_ReportDevice, CommandIsTakenWhileTheReportThreadWaitsForBytes)
{
    // Tells the test when the reader has entered a read. The three calls a handler may wait in are
    // overridden, as the two device types need not use the same one.
    struct TSignallingDevice : TFakeDevice {
        using TFakeDevice::TFakeDevice;
        void PeekData(std::string& data, std::int32_t count) override
        {
            Enter();
            TFakeDevice::PeekData(data, count);
        }
        void DeviceRead(std::string& data, std::uint8_t length) override
        {
            Enter();
            TFakeDevice::DeviceRead(data, length);
        }
        bool PeekChar(std::uint8_t& b) override
        {
            Enter();
            return TFakeDevice::PeekChar(b);
        }
        // The lock is released on return, before the base class starts to wait. Held any longer,
        // it would keep the test thread from seeing that the read has begun.
        void Enter()
        {
            std::lock_guard<std::mutex> g(M);
            Reading = true;
            Changed.notify_all();
        }
        std::mutex M;
        std::condition_variable Changed;
        // Set once and not cleared, so the test notices the read even if it starts before the test
        // waits for it.
        bool Reading = false;
    };
    for (const TOVN_DeviceType type : {OVN_CDC, OVN_Serial}) {
        SCOPED_TRACE(type);
        TSignallingDevice dev(type, ptColdfire);
        dev.BlockingIO = true;
        // Far beyond the test: only the bytes fed below end the wait.
        dev.ReadTimeoutMs = 30000;
        dev.DirectWrite = true;
        RD rd(&dev);
        std::atomic<bool> readerDone{false};
        std::thread reader([&] {
            Poll(rd);
            readerDone = true;
        });
        {
            std::unique_lock<std::mutex> lock(dev.M);
            // The condition is checked before waiting, so a signal that came earlier is not
            // missed.
            dev.Changed.wait(lock, [&] { return dev.Reading; });
        }
        std::string cmd = Bytes({0x85, 0x10});
        EXPECT_EQ(rd.SendCommand(cmd), OVN_No_Err);
        // The reader must still be waiting at this point; if it had finished, the command could
        // have been held up until then.
        EXPECT_FALSE(readerDone) << "the command waited for the read";
        // Written at once or put into the list are both right, as long as the command is there
        // exactly once.
        EXPECT_EQ(rd.GetPendingCommandCount() + static_cast<std::int32_t>(dev.Written.size()), 1);
        // The byte ends the wait in progress; a handler that waits for more gives up at once.
        dev.ReadTimeoutMs = 1;
        dev.Feed(Bytes({0x00}));
        // The thread uses rd and dev by reference, so it has to end before they are destroyed.
        reader.join();
    }
}
