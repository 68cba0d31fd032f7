#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/CircularBuffer.h"
#include "core/OVN_TransferUtils.h"
#include "core/OVN_TransmitReport.h"
#include "core/OVN_Utils.h"
#include "devices/network/NetworkRig.h"
#include "devices/usb/UsbThreadRig.h"
#include "fakes/ByteString.h"
#include "fakes/UsbFrameBuilder.h"

using namespace netdev_test;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace {

constexpr std::uint64_t CSilence = 10001;
const std::string CNoDataText = "No Data connection to 127.0.0.1. Please check firewall settings";
const std::string CDeniedText = "Connect to 127.0.0.1:1024 failed - command execution denied";
const std::string CInterrupted = "Network device: Data transfer interrupted. Please wait...";
const std::string CCancelledText = "Opening 127.0.0.1:1024 cancelled";

// An "ab" answer whose 16-byte user-slot table has slot 2 held by that address.
std::string AbAnswer(const std::string& slot2 = Bytes({0x7F, 0, 0, 1})) {
    std::string table(16, '\0');
    table.replace(4, 4, slot2);
    return "ab" + Bytes({0x00, 0x01}) + table + "\r\n";
}

// The port a DISCONN or CONNECT request names.
std::uint16_t RequestPort(const std::string& request) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(request.at(13)) << 8 |
                                      static_cast<std::uint8_t>(request.at(14)));
}

std::size_t Count(const std::vector<std::uint32_t>& sleeps, std::uint32_t ms) {
    return static_cast<std::size_t>(std::count(sleeps.begin(), sleeps.end(), ms));
}

// The report an ESP module's stream gets in front of the next good one after a loss.
std::string DataLost() {
    TTransmitReport lost;
    lost.SetDataLost("Read error on Network. Data lost!");
    return lost.ToRawString();
}

// An open device whose module follows CONNECT and DISCONN.
struct TOpenRig : TNetRig {
    explicit TOpenRig(TOVN_PeerType peer = ptColdfire, std::vector<std::string> script = {}) : TNetRig(peer) {
        FollowModule(*this);
        if (std::find(script.begin(), script.end(), TFakeModule::Silence) != script.end())
            Device->LineAnswerMs = 50;
        Module.Script(std::move(script));
        std::string error;
        Opened = Device->OpenPort(error);
        EXPECT_TRUE(Opened) << error;
    }
    // One read from the report device's side on an empty ring.
    void EmptyRead() {
        std::string data;
        Device->PeekData(data, 4);
        EXPECT_THAT(data, IsEmpty());
    }
    // A silent period, then a read; waits for a TRYBABY it started.
    void SilentRound() {
        Now += CSilence;
        EmptyRead();
        if (Device->TryState == 1) {
            EXPECT_TRUE(WaitUntil([&] { return Device->TryState == 2; }));
        }
    }
    bool Opened = false;
};

// Data blocks that continue each other, each with a time stamp of its own, as a
// module sends them, and what the device reads of each; fed to the device
// through the module's data connection.
struct TContinuedBlocks {
    TContinuedBlocks(TOpenRig& rig, bool esp, int count) : Rig(rig) {
        usbthread_test::TTxStream tx;
        std::uint32_t read = 0x100;
        for (int i = 0; i < count; ++i) {
            if (esp) {
                Blocks.push_back(tx.Next(0x72, 0, 1, std::string(32, static_cast<char>(i + 1)),
                                         static_cast<std::uint32_t>(i + 1)));
                Payloads.push_back(Blocks.back());
            } else {
                Payloads.push_back(UsbFrame(Bytes({0x70, 0x16, 0x00, 0x00, 0x00, i + 1})));
                usbthread_test::TCdcHeader h;
                h.ReadPtr = read;
                read += static_cast<std::uint32_t>(Payloads.back().size());
                Blocks.push_back(usbthread_test::CdcBlock(h, Payloads.back()));
            }
        }
    }
    void Send(const std::string& bytes) {
        Sent += static_cast<std::int64_t>(bytes.size());
        ASSERT_TRUE(Rig.Module.SendData(bytes));
    }
    // Waits until the device holds as much as Expected and reads it.
    void Take(const std::string& expected) {
        TOVN_NetworkDevice& d = *Rig.Device;
        ASSERT_TRUE(WaitUntil([&] { return d.GetReceiveAmount() >= expected.size(); }));
        std::string data;
        d.DeviceRead(data, static_cast<std::uint8_t>(d.GetReceiveAmount()));
        EXPECT_EQ(BufferToHex(data), BufferToHex(expected));
    }

    TOpenRig& Rig;
    std::vector<std::string> Payloads;
    std::vector<std::string> Blocks;
    std::int64_t Sent = 0;
};

} // namespace

// ---- open

TEST(TOVN_NetworkDeviceOpen, OpensOnceTheModuleHasConnectedBack) {
    TNetRig rig;
    FollowModule(rig);
    TOVN_NetworkDevice& d = *rig.Device;
    d.SetUserID(2);
    // The value count of an earlier connection is no count of this one.
    d.ChannelCount = 7;
    std::string error;
    ASSERT_TRUE(d.OpenPort(error)) << error;
    EXPECT_TRUE(d.PortOpened);
    EXPECT_EQ(d.ChannelCount, 0);
    EXPECT_TRUE(d.HasDataConnection());
    EXPECT_EQ(d.OpenTick, rig.Now);
    EXPECT_NE(d.OpenTick, 0u);
    EXPECT_EQ(d.GetErrorCode(), OVN_No_Err);
    ASSERT_THAT(rig.Module.Kinds(), ElementsAre("CONNECT"));
    const std::string connect = rig.Module.Requests()[0];
    EXPECT_EQ(connect.substr(7, 6), "1" + Bytes({0x7F, 0, 0, 1, ':'}));
    EXPECT_EQ(RequestPort(connect), d.GetServerPort());
    EXPECT_THAT(rig.Logs.Text(), HasSubstr(".OpenPort DataConnection connected"));
    // An open port is left as it is.
    EXPECT_TRUE(d.OpenPort(error));
    EXPECT_EQ(rig.Module.Requests().size(), 1u);
}

TEST(TOVN_NetworkDeviceOpen, WithoutConnectBackItFailsAfter50WaitsAndDisconnectsOnce) {
    TNetRig rig;
    TOVN_NetworkDevice& d = *rig.Device;
    // Another thread's command meanwhile finds the device busy.
    bool otherSent = true;
    std::string otherText;
    rig.OnSleep = [&](std::uint32_t ms) {
        if (ms != 100 || rig.Sleeps.size() != 1) return;
        std::thread other([&] {
            otherSent = d.SendServerCmd(Bytes({0x01}));
            otherText = d.GetErrorText();
        });
        other.join();
    };
    std::string error;
    EXPECT_FALSE(d.OpenPort(error));
    EXPECT_FALSE(otherSent);
    EXPECT_EQ(otherText, "Previous Request is running");
    EXPECT_EQ(d.GetErrorCode(), OVN_Err_RequestFailed);
    EXPECT_EQ(error, CNoDataText);
    EXPECT_EQ(Count(rig.Sleeps, 100), 50u);
    EXPECT_THAT(rig.Module.Kinds(), ElementsAre("CONNECT", "DISCONN"));
    EXPECT_FALSE(d.DeviceDisconnectNeccessary);
    EXPECT_FALSE(d.PortOpened);
    EXPECT_FALSE(d.IsServerActive());
    EXPECT_EQ(d.OpenTick, 0u);
}

// A close meanwhile cancels the open: it stops waiting for the module to
// connect back and tells it to forget the connection it asked for.
TEST(TOVN_NetworkDeviceOpen, ACancelEndsTheWaitForTheConnectBack) {
    TNetRig rig;
    TOVN_NetworkDevice& d = *rig.Device;
    rig.OnSleep = [&](std::uint32_t ms) {
        if (ms != 100 || Count(rig.Sleeps, 100) != 3) return;
        std::thread closing([&] { d.CancelOpen(); });
        closing.join();
    };
    std::string error;
    EXPECT_FALSE(d.OpenPort(error));
    EXPECT_EQ(error, CCancelledText);
    EXPECT_EQ(d.GetErrorCode(), OVN_DeviceNotConnected);
    EXPECT_EQ(Count(rig.Sleeps, 100), 3u);
    EXPECT_THAT(rig.Module.Kinds(), ElementsAre("CONNECT", "DISCONN"));
    EXPECT_FALSE(d.PortOpened);
    EXPECT_FALSE(d.IsServerActive());
    EXPECT_THAT(rig.Logs.Text(), HasSubstr(".OpenPort cancelled 127.0.0.1:1024"));
}

TEST(TOVN_NetworkDeviceOpen, AnOpenCancelledBeforeItBeganAsksTheModuleNothing) {
    TNetRig rig;
    FollowModule(rig);
    rig.Device->CancelOpen();
    std::string error;
    EXPECT_FALSE(rig.Device->OpenPort(error));
    EXPECT_EQ(error, CCancelledText);
    EXPECT_THAT(rig.Module.Requests(), IsEmpty());
    EXPECT_FALSE(rig.Device->IsServerActive());
}

TEST(TOVN_NetworkDeviceOpen, AnUnreachableModuleIsNotAsked) {
    TNetRig rig;
    rig.PingOk = false;
    std::string error;
    EXPECT_FALSE(rig.Device->OpenPort(error));
    EXPECT_EQ(rig.Device->GetErrorCode(), OVN_Err_ConnectFailed);
    EXPECT_EQ(error, "No connection to network device 127.0.0.1: unreachable");
    EXPECT_THAT(rig.Module.Requests(), IsEmpty());
    EXPECT_FALSE(rig.Device->IsServerActive());
}

TEST(TOVN_NetworkDeviceOpen, AnAlreadyConnectedAddressIsDisconnectedAndAskedAgain) {
    TNetRig rig;
    FollowModule(rig);
    rig.Module.Script({"sv\r\n"});
    std::string error;
    ASSERT_TRUE(rig.Device->OpenPort(error)) << error;
    EXPECT_THAT(rig.Module.Kinds(), ElementsAre("CONNECT", "DISCONN", "CONNECT"));
    EXPECT_EQ(rig.Sleeps.at(0), 50u);
    EXPECT_EQ(rig.Sleeps.at(1), 100u);
    EXPECT_EQ(rig.Device->GetErrorCode(), OVN_No_Err);
}

TEST(TOVN_NetworkDeviceOpen, ToolsModeTriesOnceAfterTheForcedDisconnect) {
    // Refused: the forced DISCONN of the mode change, one CONNECT, its DISCONN, no retry.
    TOpenRig refused;
    ASSERT_TRUE(refused.Opened);
    refused.Module.Script({"ok\r\n", "sv\r\n"});
    refused.Device->ContextTool(true);
    EXPECT_THAT(refused.Module.Kinds(), ElementsAre("CONNECT", "DISCONN", "CONNECT", "DISCONN"));
    EXPECT_FALSE(refused.Device->PortOpened);
    EXPECT_EQ(refused.Device->GetErrorCode(), OVN_Err_RepeatRequest);
    EXPECT_EQ(refused.Device->GetErrorText(), CDeniedText);

    // Opened: a ColdFire module then gets the clear-buffer and the tools-mode commands.
    TOpenRig opened;
    ASSERT_TRUE(opened.Opened);
    opened.Device->ContextTool(true);
    EXPECT_TRUE(opened.Device->PortOpened);
    const auto requests = opened.Module.Requests();
    ASSERT_THAT(opened.Module.Kinds(), ElementsAre("CONNECT", "DISCONN", "CONNECT", "CMD....", "CMD...."));
    EXPECT_EQ(requests[3].substr(16), Bytes({0x01, 0x80}));
    EXPECT_EQ(requests[4].substr(16), Bytes({0x02, 0x85, 0x10}));
    // Leaving the mode announces it before the DISCONN.
    opened.Device->ClosePort();
    EXPECT_THAT(opened.Module.Kinds(), Contains("CMD...."));
    EXPECT_EQ(opened.Module.Requests()[5].substr(16), Bytes({0x02, 0x85, 0x11}));
    EXPECT_EQ(opened.Module.Kinds()[6], "DISCONN");
}

TEST(TOVN_NetworkDeviceOpen, ConnectAnswersBecomeCodesAndRetries) {
    struct TCase {
        std::vector<std::string> Script;
        std::uint8_t UserID;
        OVN_Result Code;
        std::string Text;
        std::size_t Connects;
    };
    const TCase cases[] = {
        {{TFakeModule::Silence}, 2, OVN_Err_RequestTimeout, "CONNECT-Request timed out", 1},
        {{"ok"}, 2, OVN_Err_RequestTimeout, "CONNECT-Request timed out", 1},
        {{"ta\r\n", "ta\r\n", "ta\r\n", "ta\r\n"}, 2, OVN_Err_RepeatRequest, CDeniedText, 4},
        {{"fe 1\r\n", "fe 1\r\n", "fe 1\r\n", "fe 1\r\n"}, 2, OVN_Err_RepeatRequest, CDeniedText, 4},
        {{"ab\r\n"},
         2,
         OVN_TooManyUser,
         "CONNECT-Request to 127.0.0.1:1024 failed: UserID 2 already in use",
         1},
        {{"ab\r\n"}, 255, OVN_TooManyUser, "CONNECT-Request to 127.0.0.1:1024 failed: Too many users", 1},
        {{"no\r\n"}, 2, OVN_Err_RequestDenied, "CONNECT-Request to 127.0.0.1:1024 failed: no", 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Script.front());
        TNetRig rig;
        rig.Device->ConnectAnswerMs = AnswerWaitMs(c.Script.front());
        rig.Device->SetUserID(c.UserID);
        rig.Module.Script(c.Script);
        std::string error;
        EXPECT_FALSE(rig.Device->OpenPort(error));
        EXPECT_EQ(rig.Device->GetErrorCode(), c.Code);
        EXPECT_EQ(error, c.Text);
        EXPECT_EQ(rig.Module.Requests().size(), c.Connects);
        EXPECT_THAT(rig.Module.Kinds(), Not(Contains("DISCONN")));
        EXPECT_FALSE(rig.Device->IsServerActive());
    }
    // A busy module is asked again until it agrees.
    TNetRig busy;
    FollowModule(busy);
    busy.Module.Script({"ta\r\n", "fe\r\n"});
    std::string error;
    EXPECT_TRUE(busy.Device->OpenPort(error)) << error;
    EXPECT_THAT(busy.Module.Kinds(), ElementsAre("CONNECT", "CONNECT", "CONNECT"));
    EXPECT_THAT(busy.Logs.Text(), HasSubstr(".StartData Please repeat CONNECT-Request(ta)"));
}

TEST(TOVN_NetworkDeviceOpen, ASlotHeldByOurOwnLostConnectionIsFreedWithItsOldPort) {
    TNetRig rig;
    FollowModule(rig);
    TOVN_NetworkDevice& d = *rig.Device;
    d.SetUserID(2);
    TOVN_NetworkDevice::AddMissingDisconnect("UserID=2Port=1F90");
    TOVN_NetworkDevice::AddMissingDisconnect("UserID=3Port=2222");
    // An entry without a slot is no entry of slot 2.
    TOVN_NetworkDevice::AddMissingDisconnect("UserID=255Port=3333");
    TOVN_NetworkDevice::AddMissingDisconnect("UserID=2Port=1F91");
    rig.Module.Script({AbAnswer()});
    std::string error;
    ASSERT_TRUE(d.OpenPort(error)) << error;
    ASSERT_THAT(rig.Module.Kinds(), ElementsAre("CONNECT", "DISCONN", "CONNECT"));
    const std::string disconn = rig.Module.Requests()[1];
    EXPECT_EQ(disconn.substr(0, 8), "DISCONN ");
    EXPECT_EQ(RequestPort(disconn), 0x1F91);
    EXPECT_EQ(RequestPort(rig.Module.Requests()[2]), d.GetServerPort());
    EXPECT_THAT(TOVN_NetworkDevice::GetMissingDisconnects(),
                ElementsAre("UserID=3Port=2222", "UserID=255Port=3333"));
    EXPECT_THAT(rig.Logs.Text(), HasSubstr("fehlende Abmeldung wiederholen"));
}

TEST(TOVN_NetworkDeviceOpen, ASlotHeldByAnotherProgramIsReportedWithTheUsers) {
    // The second address holds the bytes of a line end.
    for (const std::string address : {"10.0.0.9", "13.10.0.9"}) {
        SCOPED_TRACE(address);
        TNetRig rig;
        rig.Device->SetUserID(2);
        TOVN_NetworkDevice::AddMissingDisconnect("UserID=2Port=1F90");
        rig.Module.Script({AbAnswer(IPv4ToBytes(address))});
        std::string error;
        EXPECT_FALSE(rig.Device->OpenPort(error));
        EXPECT_EQ(rig.Device->GetErrorCode(), OVN_TooManyUser);
        EXPECT_THAT(error, HasSubstr("failed: UserID 2 already in use. Connected: "));
        EXPECT_THAT(error, HasSubstr(address));
        EXPECT_THAT(rig.Module.Kinds(), ElementsAre("CONNECT"));
        // The entry is used up all the same.
        EXPECT_THAT(TOVN_NetworkDevice::GetMissingDisconnects(), IsEmpty());
    }
}

// ---- close

TEST(TOVN_NetworkDeviceClose, TheModuleIsToldAndTheDataConnectionEnds) {
    TOpenRig rig;
    ASSERT_TRUE(rig.Opened);
    TOVN_NetworkDevice& d = *rig.Device;
    d.CmdResponse = crMode;
    EXPECT_TRUE(d.CloseNetworkPort());
    EXPECT_THAT(rig.Module.Kinds(), ElementsAre("CONNECT", "DISCONN"));
    EXPECT_THAT(rig.Logs.Text(), HasSubstr("### NetworkDevice.ClosePort: DeviceDataConnection closed"));
    EXPECT_FALSE(d.IsDataConnectionHeld());
    EXPECT_FALSE(d.IsServerActive());
    EXPECT_FALSE(d.PortOpened);
    EXPECT_EQ(d.CmdResponse, crNone);
    EXPECT_EQ(d.GetErrorCode(), OVN_No_Err);
    EXPECT_THAT(TOVN_NetworkDevice::GetMissingDisconnects(), IsEmpty());
    const int pings = rig.Pings;
    EXPECT_TRUE(d.CloseNetworkPort());
    EXPECT_EQ(rig.Pings, pings);
    EXPECT_EQ(rig.Module.Requests().size(), 2u);
}

TEST(TOVN_NetworkDeviceClose, AnUnreachableModuleLeavesAMissingDisconnectUnlessItWasReset) {
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset);
        TOpenRig rig;
        ASSERT_TRUE(rig.Opened);
        TOVN_NetworkDevice& d = *rig.Device;
        d.SetCFUserID(2);
        d.ResetCmdSent = reset;
        rig.PingOk = false;
        EXPECT_FALSE(d.CloseNetworkPort());
        EXPECT_FALSE(d.PortOpened);
        const std::string entry = "UserID=2Port=" + IntToHexText(d.GetServerPort(), 4);
        const std::vector<std::string> expected = reset ? std::vector<std::string>{} : std::vector{entry};
        EXPECT_EQ(TOVN_NetworkDevice::GetMissingDisconnects(), expected);
        EXPECT_THAT(rig.Module.Kinds(), ElementsAre("CONNECT"));
        // Our side of the data connection is dropped without an error.
        EXPECT_TRUE(WaitUntil([&] { return !d.IsDataConnectionHeld(); }));
        EXPECT_NE(d.GetErrorCode(), OVN_Err_Disconnected);
        EXPECT_TRUE(d.CloseNetworkPort());
        EXPECT_EQ(TOVN_NetworkDevice::GetMissingDisconnects().size(), reset ? 0u : 1u);
    }
}

TEST(TOVN_NetworkDeviceClose, DisconnectAnswers) {
    struct TCase {
        std::string Answer;
        bool Ok;
        OVN_Result Code;
        std::string Text;
        bool StillDue;
        bool CloseExpected;
    };
    const TCase cases[] = {
        {"ok\r\n", true, OVN_No_Err, "", false, true},
        {"fe 2\r\n", false, OVN_Err_RepeatRequest, "repeat DISCONN-Request(fe 2)", true, true},
        {"no\r\n", false, OVN_Err_RequestDenied, "Request DISCONN  7F0000013A1F40 failed: no", false, false},
        {TFakeModule::Silence, false, OVN_Err_RequestTimeout, "Request DISCONN  7F0000013A1F40 timed out",
         false, false},
        {TFakeModule::Hangup, false, OVN_Err_RequestFailed, "DISCONN-Request failed: TCP connection closed",
         false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Answer);
        TNetRig rig;
        TOVN_NetworkDevice& d = *rig.Device;
        d.LineAnswerMs = AnswerWaitMs(c.Answer);
        d.SetServerIP("127.0.0.1");
        d.SetServerPort(8000);
        d.DeviceDisconnectNeccessary = true;
        rig.Module.Script({c.Answer});
        EXPECT_EQ(d.StopData(), c.Ok);
        EXPECT_EQ(d.GetErrorCode(), c.Code);
        EXPECT_EQ(d.GetErrorText(), c.Text);
        EXPECT_EQ(d.DeviceDisconnectNeccessary, c.StillDue);
        EXPECT_EQ(d.DataCloseExpected, c.CloseExpected);
    }
    // Nothing due: nothing sent.
    TNetRig idle;
    EXPECT_TRUE(idle.Device->StopData());
    EXPECT_THAT(idle.Module.Requests(), IsEmpty());
}

// ---- hardware feature

TEST(TOVN_NetworkDeviceHardFeature, AnEspModuleIsAskedOnAClientOfItsOwn) {
    TOpenRig rig(ptUnknown);
    ASSERT_TRUE(rig.Opened);
    TOVN_NetworkDevice& d = *rig.Device;
    usbthread_test::TTxStream tx;
    {
        // The device's own request path is busy; the read does not need it.
        std::lock_guard<std::recursive_mutex> busy(rig.Device->FRequestLock);
        ASSERT_TRUE(rig.Module.SendData(tx.Measurement(1)));
        ASSERT_TRUE(WaitUntil([&] { return rig.Module.Requests().size() == 2; }));
    }
    EXPECT_EQ(d.PeerType, ptESP);
    EXPECT_EQ(rig.Module.Requests()[1].substr(16), Bytes({0x04, 0x85, 0x45, 0x69, 0x05}));
    ASSERT_TRUE(WaitUntil([&] { return d.GetLastCommand() == Bytes({0x85, 0x45, 0x69, 0x05}); }));
    EXPECT_EQ(d.CmdResponse, crReadNVS);
    ASSERT_TRUE(rig.Module.SendData(tx.Next(
        0x78, 'i' | (5 << 8), 1, Bytes({0x04}) + usbthread_test::LE(0x12345678, 4) + std::string(3, '\0'))));
    ASSERT_TRUE(WaitUntil([&] { return d.HardFeature32 == 0x12345678u; }));
    EXPECT_FALSE(d.Stream.HardFeaturePending);
}

// ---- recovery

TEST(TOVN_NetworkDeviceRecovery, AModuleThatAnswersButSendsNothingIsReconnected) {
    TOpenRig rig;
    ASSERT_TRUE(rig.Opened);
    TOVN_NetworkDevice& d = *rig.Device;
    d.ReceivedSec = 1;
    d.SetCFUserID(3);
    rig.EmptyRead();
    EXPECT_EQ(d.GetErrorCode(), OVN_No_Err);

    rig.SilentRound();
    EXPECT_EQ(d.GetErrorCode(), OVN_Err_DataTransferInterrupted);
    EXPECT_EQ(d.GetErrorText(), CInterrupted);
    EXPECT_THAT(rig.Module.Kinds(), ElementsAre("CONNECT", "TRYBABY"));
    // Within the next 10 s nothing more happens.
    rig.EmptyRead();
    EXPECT_EQ(rig.Module.Requests().size(), 2u);

    rig.SilentRound();
    EXPECT_EQ(d.GetErrorCode(), OVN_No_Err);
    EXPECT_EQ(d.TryState, 0);
    rig.SilentRound();
    EXPECT_EQ(d.GetErrorCode(), OVN_Err_DataTransferInterrupted);
    EXPECT_THAT(rig.Module.Kinds(), ElementsAre("CONNECT", "TRYBABY", "TRYBABY"));

    rig.SilentRound();
    EXPECT_THAT(rig.Module.Kinds(), ElementsAre("CONNECT", "TRYBABY", "TRYBABY", "DISCONN", "CONNECT"));
    EXPECT_TRUE(d.PortOpened);
    EXPECT_TRUE(d.HasDataConnection());
    EXPECT_TRUE(d.Stream.AfterReconnect);
    EXPECT_EQ(d.GetErrorCode(), OVN_No_Err);
    // The reopen asks for the slot it held.
    EXPECT_EQ(rig.Module.Requests()[4][7], '2');
}

TEST(TOVN_NetworkDeviceRecovery, AnUnansweredTestKeepsWaitingUntilDataArrive) {
    struct TCase {
        bool Reachable;
        OVN_Result Code;
    };
    for (const TCase& c : {TCase{true, OVN_Err_RequestTimeout}, TCase{false, OVN_Err_PingFailed}}) {
        SCOPED_TRACE(c.Reachable);
        TOpenRig rig(ptColdfire, {"ok\r\n", TFakeModule::Silence, TFakeModule::Silence, TFakeModule::Silence,
                                  TFakeModule::Silence});
        ASSERT_TRUE(rig.Opened);
        TOVN_NetworkDevice& d = *rig.Device;
        d.ReceivedSec = 1;
        rig.PingOk = c.Reachable;
        const char* const tails[] = {"Please wait...", "Please wait...", "Please wait...",
                                     "Please check device and network."};
        for (int count = 1; count <= 4; ++count) {
            SCOPED_TRACE(count);
            rig.SilentRound();
            rig.SilentRound();
            EXPECT_EQ(d.InterruptionCount, count);
            EXPECT_EQ(d.GetErrorCode(), c.Code);
            EXPECT_EQ(d.GetErrorText(), "Network device: Data transfer interrupted (" +
                                            std::to_string(count) + "). " + tails[count - 1]);
        }
        EXPECT_EQ(rig.Module.Requests().size(), c.Reachable ? 5u : 1u);
        EXPECT_THAT(rig.Module.Kinds(), Not(Contains("DISCONN")));
        EXPECT_TRUE(d.PortOpened);

        // Data end the interruption: the sequence starts again and the next read clears the error.
        const std::string frames = Bytes({0x02, 0x05, 0x70, 0x16, 0x00, 0x00, 0x00, 0x01, 0x11, 0xBF});
        usbthread_test::TCdcHeader h;
        ASSERT_TRUE(rig.Module.SendData(usbthread_test::CdcBlock(h, frames)));
        ASSERT_TRUE(WaitUntil([&] { return d.GetReceiveAmount() == frames.size(); }));
        EXPECT_EQ(d.Stream.ErrorFlags, 0);
        std::string data;
        d.DeviceRead(data, static_cast<std::uint8_t>(frames.size()));
        EXPECT_EQ(data, frames);
        EXPECT_EQ(d.InterruptionCount, 0);
        EXPECT_EQ(d.GetErrorCode(), OVN_No_Err);
    }
}

TEST(TOVN_NetworkDeviceRecovery, ARefusedTestReconnectsAtOnce) {
    struct TCase {
        std::string ReopenAnswer;
        bool Reopened;
    };
    const TCase cases[] = {{"ok\r\n", true}, {"no\r\n", false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.ReopenAnswer);
        TOpenRig rig(ptColdfire, {"ok\r\n", "no\r\n", c.ReopenAnswer});
        ASSERT_TRUE(rig.Opened);
        TOVN_NetworkDevice& d = *rig.Device;
        d.ReceivedSec = 1;
        rig.SilentRound();
        rig.SilentRound();
        EXPECT_THAT(rig.Module.Kinds(), ElementsAre("CONNECT", "TRYBABY", "CONNECT"));
        EXPECT_EQ(d.PortOpened, c.Reopened);
        EXPECT_EQ(d.Stream.AfterReconnect, c.Reopened);
        if (c.Reopened) {
            EXPECT_EQ(d.GetErrorCode(), OVN_No_Err);
        } else {
            EXPECT_EQ(d.GetErrorCode(), OVN_Err_RequestDenied);
            EXPECT_EQ(d.GetErrorText(), "Network device lost, connection closed!");
        }
    }
}

TEST(TOVN_NetworkDeviceRecovery, AfterAResetTheModuleGetsTimeBeforeTheReopen) {
    struct TCase {
        TOVN_PeerType Peer;
        std::uint32_t Wait;
    };
    for (const TCase& c : {TCase{ptESP, 3000}, TCase{ptColdfire, 1000}}) {
        SCOPED_TRACE(c.Wait);
        TOpenRig rig(c.Peer);
        ASSERT_TRUE(rig.Opened);
        TOVN_NetworkDevice& d = *rig.Device;
        d.ReceivedSec = 1;
        ASSERT_TRUE(d.DeviceWrite(Bytes({0x85, 0x51})));
        rig.SilentRound();
        EXPECT_EQ(d.GetErrorCode(), OVN_Err_DeviceResetted);
        EXPECT_EQ(d.GetErrorText(), "Device Resetted");
        EXPECT_THAT(rig.Module.Kinds(), ElementsAre("CONNECT", "CMD...."));
        EXPECT_THAT(rig.Sleeps, Not(Contains(c.Wait)));

        rig.EmptyRead();
        EXPECT_THAT(rig.Sleeps, Contains(c.Wait));
        EXPECT_EQ(rig.Module.Kinds().back(), "CONNECT");
        EXPECT_FALSE(d.ResetCmdSent);
        EXPECT_TRUE(d.PortOpened);
        EXPECT_EQ(d.GetErrorCode(), OVN_No_Err);
    }
}

TEST(TOVN_NetworkDeviceRecovery, SilenceWithoutTimeStampsOrWithBytesInHandIsNoInterruption) {
    TOpenRig rig;
    ASSERT_TRUE(rig.Opened);
    TOVN_NetworkDevice& d = *rig.Device;
    // Bytes still being decoded: the time does not count as exceeded.
    d.ReceivedSec = 1;
    d.Stream.UnprocessedBytes = 5;
    rig.Now += CSilence;
    rig.EmptyRead();
    EXPECT_EQ(d.GetErrorCode(), OVN_No_Err);
    EXPECT_THAT(rig.Logs.Text(), HasSubstr("NetworkDevice: ReceiveTimeExceeded BUT unprocessedBytes=5"));

    // No time stamp ever: the counter itself sends nothing, which no reconnect mends.
    d.Stream.UnprocessedBytes = 0;
    d.ReceivedSec = 0;
    rig.EmptyRead();
    EXPECT_EQ(d.GetErrorCode(), OVN_HardwareFault);
    EXPECT_EQ(d.GetErrorText(),
              "NetworkDevice does not send measurement data: Please check measurement hardware!");
    EXPECT_THAT(rig.Module.Kinds(), ElementsAre("CONNECT"));

    // Tools mode reads do not look at the time at all.
    d.ClearError();
    d.ToolsContext = true;
    d.ReceivedSec = 1;
    rig.EmptyRead();
    EXPECT_EQ(d.GetErrorCode(), OVN_No_Err);
    EXPECT_TRUE(d.RecoverFromTCPError());
    EXPECT_THAT(rig.Module.Kinds(), ElementsAre("CONNECT"));
}

TEST(TOVN_NetworkDeviceRecovery, AColdFireConnectionIsRenewedDaily) {
    struct TCase {
        TOVN_PeerType Peer;
        bool Renewed;
    };
    for (const TCase& c : {TCase{ptColdfire, true}, TCase{ptESP, false}}) {
        SCOPED_TRACE(c.Peer);
        TOpenRig rig(c.Peer);
        ASSERT_TRUE(rig.Opened);
        TOVN_NetworkDevice& d = *rig.Device;
        const std::uint64_t opened = d.OpenTick;
        std::string data;
        rig.Now += 86400000;
        d.ReceiveBuffer->WriteString("ab");
        d.DeviceRead(data, 1);
        EXPECT_THAT(rig.Module.Kinds(), ElementsAre("CONNECT"));
        rig.Now += 1;
        d.DeviceRead(data, 1);
        EXPECT_EQ(data, "b");
        if (c.Renewed) {
            EXPECT_THAT(rig.Module.Kinds(), ElementsAre("CONNECT", "DISCONN", "CONNECT"));
            EXPECT_EQ(d.OpenTick, rig.Now);
            EXPECT_TRUE(d.Stream.AfterRequestedReconnect);
        } else {
            EXPECT_THAT(rig.Module.Kinds(), ElementsAre("CONNECT"));
            EXPECT_EQ(d.OpenTick, opened);
        }
        EXPECT_TRUE(d.PortOpened);
    }
}

TEST(TOVN_NetworkDeviceRecovery, DestroyingTheDeviceCutsARunningTestShortAndWaitsForIt) {
    TOpenRig rig(ptColdfire, {"ok\r\n", TFakeModule::Silence});
    ASSERT_TRUE(rig.Opened);
    // The module never answers the test; the device does not wait for its time-out.
    rig.Device->LineAnswerMs = 20000;
    rig.Device->ReceivedSec = 1;
    rig.Now += CSilence;
    rig.EmptyRead();
    EXPECT_EQ(rig.Device->TryState, 1);
    ASSERT_TRUE(WaitUntil([&] { return rig.Module.Kinds().size() == 2; }));
    rig.Device.reset();
    const std::string log = rig.Logs.Text();
    const std::size_t ended =
        log.find(".TestDataConnected Test Data Connected failed: TCP connection closed");
    ASSERT_NE(ended, std::string::npos) << log;
    EXPECT_LT(ended, log.find("TOVN_NetworkDevice Destroyed"));
}

// A module that stops inside a block and keeps the connection: what it sent
// waits for its rest, which is no input still to be decoded, so the silence
// is noticed as after a whole block. Once it has been noticed, the stream is
// read afresh: a rest arriving late is skipped, not glued to the next block.
TEST(TOVN_NetworkDeviceRecovery, ABlockCutShortIsNoticedAsSilenceAndWhatFollowsIsReadAfresh) {
    struct TCase {
        const char* Name;
        TOVN_PeerType Known; // what the device knows of the module when the cut block comes
        bool Esp;
        std::size_t Cut; // bytes of the block that arrive before the silence
        bool RestLate;   // the rest of it comes after the silence, before the next block
    };
    // A CDC block here has 96 bytes, a transmit report 48.
    const TCase cases[] = {
        {"CDC cut after 40 bytes", ptColdfire, false, 40, false},
        {"CDC cut after 40 bytes, rest late", ptColdfire, false, 40, true},
        {"CDC header only", ptColdfire, false, 32, false},
        {"CDC one byte short, rest late", ptColdfire, false, 95, true},
        {"CDC part of the magic, rest late", ptColdfire, false, 3, true},
        {"CDC first block of a module not yet known, rest late", ptUnknown, false, 20, true},
        {"ESP cut after 40 bytes", ptESP, true, 40, false},
        {"ESP cut after 40 bytes, rest late", ptESP, true, 40, true},
        {"ESP header only", ptESP, true, 16, false},
        {"ESP one byte short, rest late", ptESP, true, 47, true},
        {"ESP part of the magic, rest late", ptESP, true, 3, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TOpenRig rig(c.Known);
        ASSERT_TRUE(rig.Opened);
        TOVN_NetworkDevice& d = *rig.Device;
        d.ReceivedSec = 1;
        // Blocks that continue each other, each with a time stamp of its own.
        TContinuedBlocks feed(rig, c.Esp, 3);
        if (c.Known != ptUnknown) {
            feed.Send(feed.Blocks[0]);
            feed.Take(feed.Payloads[0]);
        }
        feed.Send(feed.Blocks[1].substr(0, c.Cut));
        ASSERT_TRUE(WaitDecoded(d, feed.Sent));
        rig.EmptyRead();
        EXPECT_EQ(d.GetErrorCode(), OVN_No_Err);

        rig.SilentRound();
        EXPECT_EQ(d.GetErrorCode(), OVN_Err_DataTransferInterrupted);
        EXPECT_EQ(d.GetErrorText(), CInterrupted);
        EXPECT_THAT(rig.Module.Kinds(), ElementsAre("CONNECT", "TRYBABY"));
        EXPECT_THAT(rig.Logs.Text(), Not(HasSubstr("ReceiveTimeExceeded BUT")));

        // The cut block is lost; a module that streams reports its loss before the next one.
        if (c.RestLate) feed.Send(feed.Blocks[1].substr(c.Cut));
        feed.Send(feed.Blocks[2]);
        feed.Take(c.Esp ? DataLost() + feed.Payloads[2] : feed.Payloads[2]);
        EXPECT_EQ(d.Stream.ErrorFlags, 0);
        EXPECT_EQ(d.GetReceiveAmount(), 0u);
    }
}

// The start of a block kept for its rest belongs to the data connection that
// brought it: the module's daily reconnect, a close and reopen of the port or a
// data connection the module opens anew never bring that rest. The start is
// given up, and the new connection's first block is read whole.
TEST(TOVN_NetworkDeviceRecovery, ABlockCutShortIsGivenUpByANewDataConnection) {
    enum TRenewal { rDailyReconnect, rReopened, rConnectedAnew };
    struct TCase {
        const char* Name;
        TOVN_PeerType Known; // what the device knows of the module when the cut block comes
        bool Esp;
        std::size_t Cut; // bytes of the block that arrive before the renewal
        TRenewal How;
    };
    // A CDC block here has 96 bytes, a transmit report 48.
    const TCase cases[] = {
        {"CDC cut after 40 bytes, daily reconnect", ptColdfire, false, 40, rDailyReconnect},
        {"CDC header only, daily reconnect", ptColdfire, false, 32, rDailyReconnect},
        {"CDC part of the magic, daily reconnect", ptColdfire, false, 3, rDailyReconnect},
        {"CDC cut after 40 bytes, port closed and reopened", ptColdfire, false, 40, rReopened},
        {"CDC first bytes of a module not yet known, port closed and reopened", ptUnknown, false, 20,
         rReopened},
        {"CDC cut after 40 bytes, module connects anew", ptColdfire, false, 40, rConnectedAnew},
        {"ESP cut after 40 bytes, port closed and reopened", ptESP, true, 40, rReopened},
        {"ESP cut after 40 bytes, module connects anew", ptESP, true, 40, rConnectedAnew},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TOpenRig rig(c.Known);
        ASSERT_TRUE(rig.Opened);
        TOVN_NetworkDevice& d = *rig.Device;
        d.ReceivedSec = 1;
        TContinuedBlocks feed(rig, c.Esp, 2);
        // The module has streamed for a day when the first block comes.
        if (c.How == rDailyReconnect) rig.Now += 86400001;
        if (c.Known != ptUnknown) feed.Send(feed.Blocks[0]);
        feed.Send(feed.Blocks[1].substr(0, c.Cut));
        ASSERT_TRUE(WaitDecoded(d, feed.Sent));

        switch (c.How) {
        case rDailyReconnect:
            // The read of the whole block renews the connection.
            feed.Take(feed.Payloads[0]);
            EXPECT_THAT(rig.Module.Kinds(), ElementsAre("CONNECT", "DISCONN", "CONNECT"));
            break;
        case rReopened: {
            if (c.Known != ptUnknown) feed.Take(feed.Payloads[0]);
            d.ClosePort();
            // The closed port holds nothing of the old stream.
            EXPECT_THAT(d.Stream.RemainingData, IsEmpty());
            std::string error;
            ASSERT_TRUE(d.OpenPort(error)) << error;
            EXPECT_THAT(rig.Module.Kinds(), ElementsAre("CONNECT", "DISCONN", "CONNECT"));
            break;
        }
        case rConnectedAnew:
            feed.Take(feed.Payloads[0]);
            ASSERT_TRUE(rig.Module.ConnectDataAgain(RequestPort(rig.Module.Requests().at(0))));
            ASSERT_TRUE(WaitUntil([&] {
                return rig.Logs.Text().find(".ServerConnect: another DeviceDataConnection") !=
                       std::string::npos;
            }));
            break;
        }
        EXPECT_EQ(d.GetErrorCode(), OVN_No_Err) << d.GetErrorText();

        // The module sends the cut block again, whole, on the new connection. A
        // module that streams reports the given-up start as a loss first.
        feed.Send(feed.Blocks[1]);
        feed.Take(c.Esp ? DataLost() + feed.Payloads[1] : feed.Payloads[1]);
        EXPECT_EQ(d.GetErrorCode(), OVN_No_Err) << d.GetErrorText();
        EXPECT_EQ(d.GetReceiveAmount(), 0u);
    }
}
