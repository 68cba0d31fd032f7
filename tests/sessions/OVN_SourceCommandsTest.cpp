/*
 * Checks which commands a source passes on to its device and which it refuses. The rig places a
 * fake device inside a TSourceItem; a test calls SendCommand or a request method, lets the source
 * take its report turns, and compares the bytes the device recorded. Tables pair a device type, a
 * peer and a firmware number with the expected result. A refusal replaces the command in the
 * caller's string.
 */
#include <gtest/gtest.h>

#include "core/OVN_Utils.h"
#include "fakes/ByteString.h"
#include "sessions/OVN_Source.h"
#include "sessions/SourceRig.h"

namespace {

// Factory stands before Source because members are built in declaration order and Source takes
// Factory.F. The source owns the device; Dev is a plain pointer for looking into it and is valid
// as long as the source keeps that device.
struct TCommandRig {
    TRecordingFactory Factory;
    TSourceItem Source{0, nullptr, false, Factory.F};
    TFakeDevice* Dev = nullptr;

    TCommandRig(TOVN_DeviceType type, TOVN_PeerType peer, std::int32_t firmware = 0) {
        auto d = std::make_unique<TFakeDevice>(type, peer, Source.FLogId);
        std::string error;
        d->OpenPort(error);
        d->FirmwareVersion = firmware;
        Dev = d.get();
        Source.SetActualDevice(std::move(d), true);
    }

    // The bytes the device got once the report device had its command turn.
    std::string Written() {
        // What the two calls deliver is ignored; they are made for the writing they cause.
        // SendCommand alone leaves a command pending.
        TGetReportItemStruct order;
        Source.GetReportStruct(order);
        std::string text;
        std::int64_t ms = 0;
        Source.GetReport(text, ms);
        std::string all;
        for (const std::string& w : Dev->Written)
            all += w;
        return all;
    }
};

// Eight bytes print as 16 hex digits, which is why the expected texts below carry 16 asterisks
// after 8512.
const std::string CToken = Bytes({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});

} // namespace

TEST(TSourceItemCommands, CommandsAreCheckedAgainstTheConnectedDevice) {
    const struct {
        const char* Name;
        TOVN_DeviceType Type;
        TOVN_PeerType Peer;
        // 0 stands for a firmware not yet known: the user command passes at 0 but is refused at
        // 44.
        std::int32_t Firmware;
        // Goes into FLastValueCount, from which the serial limit follows: with 10 values 0x22 is
        // refused and 0x23 passes, with 40 values 0x23 is refused too.
        std::int32_t ValueCount;
        std::string Command;
        OVN_Result Result;
        std::string Text; // the refusal; empty when sent
    } cases[] = {
        {"raw data without expert mode", OVN_HID, ptColdfire, 0, 0, Bytes({0x46}), OVN_CmdIgnored,
         "Mode raw data not supported: 46"},
        {"flash write to a PHM2", OVN_Remote, ptESP, 0, 0, Bytes({0x85, 0x23, 0x00, 0x07, 0xE0, 0x00, 0x01}),
         OVN_CmdIgnored, "PHM2: Command not supported: 85230007E00001"},
        {"5 ms on a serial line with 10 values", OVN_Serial, ptColdfire, 0, 10, Bytes({0x22}), OVN_CmdIgnored,
         "Command ignored: serial connection limited to 10ms"},
        {"10 ms on a serial line with 10 values", OVN_Serial, ptColdfire, 0, 10, Bytes({0x23}), OVN_No_Err,
         ""},
        {"values above 25 use the last row", OVN_Serial, ptColdfire, 0, 40, Bytes({0x23}), OVN_CmdIgnored,
         "Command ignored: serial connection limited to 20ms"},
        {"users at firmware 44", OVN_HID, ptColdfire, 44, 0, Bytes({0x85, 0x42, 0x01}), OVN_CmdIgnored,
         "Command not supported, Firmware < 45: 854201"},
        {"users at unknown firmware", OVN_HID, ptColdfire, 0, 0, Bytes({0x85, 0x42, 0x01}), OVN_No_Err, ""},
        {"no such command", OVN_HID, ptColdfire, 0, 0, Bytes({0x3C}), OVN_CmdIgnored,
         "Ignore unknown command: 3C"},
        {"login on a serial ColdFire", OVN_Serial, ptColdfire, 0, 0, Bytes({0x85, 0x12}) + CToken,
         OVN_CmdIgnored, "Serial connection: Command not supported: 8512****************"},
    };
    for (const auto& c : cases) {
        TCommandRig rig(c.Type, c.Peer, c.Firmware);
        rig.Source.FLastValueCount = c.ValueCount;
        // SendCommand overwrites its argument with the refusal, so it gets a copy and c.Command
        // stays for the comparison.
        std::string command = c.Command;
        EXPECT_EQ(rig.Source.SendCommand(command), c.Result) << c.Name << ": " << command;
        if (c.Result == OVN_No_Err) {
            EXPECT_EQ(rig.Source.GetPendingCmdCount(), 1) << c.Name;
            // A serial ColdFire takes its commands byte by byte against the echo.
            if (c.Type != OVN_Serial) {
                EXPECT_EQ(rig.Written(), c.Command) << c.Name;
            }
        } else {
            EXPECT_EQ(command, c.Text) << c.Name;
            EXPECT_EQ(rig.Written(), "") << c.Name;
        }
    }
}

// The one-byte command goes out as four other bytes for this peer, yet still counts as one pending
// command.
TEST(TSourceItemCommands, ReadFlashOfAPhm2IsSentAsAnNvsRead) {
    TCommandRig rig(OVN_Remote, ptESP);
    std::string command = Bytes({0x02});
    EXPECT_EQ(rig.Source.SendCommand(command), OVN_No_Err);
    EXPECT_EQ(rig.Source.GetPendingCmdCount(), 1);
    EXPECT_EQ(rig.Written(), Bytes({0x85, 0x45, 0x62, 0x00}));
}

TEST(TSourceItemCommands, ClosedSourceRefusesAndNeverShowsALoginToken) {
    TRecordingFactory factory;
    TSourceItem source(0, nullptr, false, factory.F);
    TSourceLog log(source);
    std::string command = Bytes({0x01});
    EXPECT_EQ(source.SendCommand(command), OVN_CmdIgnored);
    EXPECT_EQ(command, "No connection, Command ignored: 01");
    command = Bytes({0x85, 0x12}) + CToken;
    EXPECT_EQ(source.SendCommand(command), OVN_CmdIgnored);
    EXPECT_EQ(command, "No connection, Command ignored: 8512****************");
    EXPECT_EQ(log.Text().find("1122334455667788"), std::string::npos);
    EXPECT_EQ(source.GetPendingCmdCount(), 0);
}

// Both requests depend on type, peer and firmware together. A reset is 85 51 for ptESP and 85 50
// for a ColdFire on HID; asking for users starts at firmware 101 for the first and 45 for the
// second, so each pair of rows sits on both sides of its limit.
TEST(TSourceItemCommands, ResetAndConnectedUsersByPeer) {
    const struct {
        TOVN_DeviceType Type;
        TOVN_PeerType Peer;
        std::int32_t Firmware;
        OVN_Result Reset;
        std::string ResetBytes;
        OVN_Result Users;
    } cases[] = {
        {OVN_Simul, ptUnknown, 0, OVN_DLL_internalError, "", OVN_DLL_internalError},
        {OVN_Remote, ptESP, 100, OVN_No_Err, Bytes({0x85, 0x51}), OVN_DLL_internalError},
        {OVN_Remote, ptESP, 101, OVN_No_Err, Bytes({0x85, 0x51}), OVN_No_Err},
        {OVN_HID, ptColdfire, 44, OVN_No_Err, Bytes({0x85, 0x50}), OVN_DLL_internalError},
        {OVN_HID, ptColdfire, 45, OVN_No_Err, Bytes({0x85, 0x50}), OVN_No_Err},
        {OVN_Serial, ptColdfire, 50, OVN_DLL_internalError, "", OVN_DLL_internalError},
        {OVN_HID, ptUnknown, 50, OVN_DLL_internalError, "", OVN_CmdIgnored},
    };
    for (const auto& c : cases) {
        TCommandRig rig(c.Type, c.Peer, c.Firmware);
        EXPECT_EQ(rig.Source.ResetDevice(), c.Reset) << int(c.Type) << "/" << int(c.Peer);
        EXPECT_EQ(rig.Written(), c.ResetBytes) << int(c.Type) << "/" << int(c.Peer);
        // Written grows with each write; without clearing, the reset bytes would stand before
        // those of the user request.
        rig.Dev->Written.clear();
        EXPECT_EQ(rig.Source.RequestConnectedUser(), c.Users)
            << int(c.Type) << "/" << int(c.Peer) << "/" << c.Firmware;
        if (c.Users == OVN_No_Err) {
            EXPECT_EQ(rig.Written(), Bytes({0x85, 0x42, 0x01}));
        }
    }
    TRecordingFactory factory;
    TSourceItem closed(0, nullptr, false, factory.F);
    EXPECT_EQ(closed.ResetDevice(), OVN_DeviceNotFound);
    EXPECT_EQ(closed.RequestConnectedUser(), OVN_DeviceNotFound);
}

// The source has to remember the option: it is set once, before the second device exists.
TEST(TSourceItemCommands, Opt7019ReachesTheCurrentAndEveryNewDevice) {
    TCommandRig rig(OVN_HID, ptColdfire);
    rig.Source.SetOpt7019(true);
    EXPECT_TRUE(rig.Dev->Opt7019);
    auto next = std::make_unique<TFakeDevice>(OVN_HID, ptColdfire);
    TFakeDevice* second = next.get();
    rig.Source.SetActualDevice(std::move(next), true);
    EXPECT_TRUE(second->Opt7019);
}
