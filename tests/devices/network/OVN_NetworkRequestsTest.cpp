/*
 * Checks how a network device turns commands into management requests and how the module's answers
 * come back as return values, error codes, texts and state flags. Each test builds its own rig,
 * which joins the device under test to a fake module, so nothing carries over between tests, while
 * steps within one test often depend on the state left by earlier ones. Answers are scripted
 * before the command is sent and used up in order; in these tests a request without a scripted
 * answer succeeds. The module records the requests it receives, and the rig records sleeps and
 * pings, so a test can prove that something was not sent or not waited for. SendServerCmd reports
 * a busy answer at once, whereas DeviceWrite repeats the command.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/CircularBuffer.h"
#include "core/OVN_Utils.h"
#include "devices/network/NetworkRig.h"
#include "fakes/ByteString.h"

using namespace netdev_test;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

using namespace std::string_literals;

namespace {

const std::string CAddress = Bytes({0x7F, 0x00, 0x00, 0x01, ':', 0x1F, 0x40});

// Builds the expected CMD request: 8 characters of verb, 7 of address, a space, then one length
// byte and the command. The length byte therefore sits at index 16, and it can describe at most
// 255 bytes.
std::string Cmd(const std::string& command) {
    return "CMD.... " + CAddress + " " + char(command.size()) + command;
}

} // namespace

TEST(TOVN_NetworkRequests, RequestsCarryTheSlotAndTheServerAddress) {
    TNetRig rig;
    TOVN_NetworkDevice& d = *rig.Device;
    d.SetServerIP("127.0.0.1");
    d.SetServerPort(8000);
    std::string bytes, text;

    // The digit after the verb is the user ID minus one, so ID 2 gives '1'. The text form shows
    // the same address in hex, with the colon as 3A.
    d.SetUserID(2);
    d.BuildConnectRequest("CONNECT", bytes, text);
    EXPECT_EQ(bytes, "CONNECT1" + CAddress + "\r\n");
    EXPECT_EQ(text, "CONNECT1 7F0000013A1F40");
    // A saved slot takes precedence over the user ID: 4 gives '3' although the ID is still 2.
    d.SavedUserSlot = 4;
    d.BuildConnectRequest("CONNECT", bytes, text);
    EXPECT_EQ(bytes, "CONNECT3" + CAddress + "\r\n");
    // 255 means "none" for both values. Only when both are unset does a space replace the digit,
    // which keeps the verb field 8 characters long.
    d.SavedUserSlot = 255;
    d.SetUserID(255);
    d.BuildConnectRequest("CONNECT", bytes, text);
    EXPECT_EQ(bytes, "CONNECT " + CAddress + "\r\n");

    d.SetCFUserID(1);
    // The port in a missing-disconnect entry is hex: 1F90 is sent as the bytes 0x1F 0x90. It
    // replaces the server port for one DISCONN only; building that request uses up the entry, and
    // the next DISCONN carries port 8000 again.
    d.SetMissingDisconnect("UserID=1Port=1F90");
    d.BuildConnectRequest("DISCONN", bytes, text);
    EXPECT_EQ(bytes, "DISCONN0" + Bytes({0x7F, 0, 0, 1, ':', 0x1F, 0x90, '\r', '\n'}));
    EXPECT_THAT(d.GetMissingDisconnect(), IsEmpty());
    EXPECT_EQ(d.GetServerPort(), 8000);
    d.BuildConnectRequest("DISCONN", bytes, text);
    EXPECT_EQ(bytes, "DISCONN0" + CAddress + "\r\n");
    d.BuildConnectRequest("TRYBABY", bytes, text);
    EXPECT_EQ(bytes, "TRYBABY0" + CAddress + "\r\n");

    // The command follows its own length, so the single byte 0x01 becomes 01 01 in the request and
    // "0101" in the text.
    d.BuildCmdRequest(Bytes({0x01}), bytes, text);
    EXPECT_EQ(bytes, "CMD.... " + CAddress + " " + Bytes({0x01, 0x01}));
    EXPECT_EQ(text, "CMD.... 7F0000013A1F40 0101");
    // The first argument is followed by three zero bytes, then the 32-bit value with its low byte
    // first: 0x01020304 is sent as 4 3 2 1. The text shows that value in decimal, 16909060. The
    // flag chooses between the verbs BLO (true) and BLK (false).
    d.BuildBlockRequest(1, 0x01020304, true, bytes, text);
    EXPECT_EQ(bytes, "BLO.... " + CAddress + " " + Bytes({1, 0, 0, 0, 4, 3, 2, 1}));
    // 8 verb bytes, 7 address bytes, 1 space and 8 argument bytes.
    EXPECT_EQ(bytes.size(), 24u);
    EXPECT_EQ(text, "BLO.... 7F0000013A1F40 1 16909060");
    d.BuildBlockRequest(1, 2, false, bytes, text);
    EXPECT_EQ(bytes.substr(0, 8), "BLK.... ");
}

// A DISCONN may be built on a data connection's thread while the caller's CONNECT
// learns of a missing disconnect: the entry is taken whole or not at all.
TEST(TOVN_NetworkRequests, AMissingDisconnectArrivingWhileADisconnectIsBuiltIsTakenWhole) {
    TNetRig rig;
    TOVN_NetworkDevice& d = *rig.Device;
    d.SetServerIP("127.0.0.1");
    d.SetServerPort(8000);
    d.SetCFUserID(1);
    std::atomic<bool> stop{false};
    // Keeps storing the entry while the main thread uses it up, so the two calls overlap at
    // varying points.
    std::thread caller([&] {
        while (!stop)
            d.SetMissingDisconnect("UserID=1Port=1F90");
    });
    for (int i = 0; i < 2000; ++i) {
        std::string bytes, text;
        d.BuildConnectRequest("DISCONN", bytes, text);
        // Skips the 7-letter verb and its digit. Timing decides which port a round gets, so both
        // complete addresses are accepted; a mix of the two, or a cut one, is not.
        const std::string address = bytes.substr(8, 7);
        // An EXPECT lets the loop run on to the join below. An early return would destroy a thread
        // that is still joinable, which ends the whole process.
        EXPECT_TRUE(address == CAddress || address == Bytes({0x7F, 0, 0, 1, ':', 0x1F, 0x90})) << text;
    }
    stop = true;
    caller.join();
}

TEST(TOVN_NetworkRequests, TheAddressFieldIsEmptyUntilTheServerAddressIsKnown) {
    TNetRig rig;
    std::string bytes, text;
    rig.Device->BuildCmdRequest(Bytes({0x01}), bytes, text);
    // Without an address the field has no bytes at all, but the spaces around it stay, hence two
    // in a row. The length byte then moves forward to index 9.
    EXPECT_EQ(bytes, "CMD....  " + Bytes({0x01, 0x01}));
    // Text that cannot be parsed as an address leaves the field empty as well.
    rig.Device->SetServerIP("not an address");
    EXPECT_THAT(rig.Device->GetServerAddressBytes(), IsEmpty());
}

TEST(TOVN_NetworkRequests, CommandsUpTo255BytesAreSent) {
    TNetRig rig;
    TOVN_NetworkDevice& d = *rig.Device;
    d.SetServerIP("127.0.0.1");
    d.SetServerPort(8000);
    const std::string longest(255, '\x22');
    EXPECT_TRUE(d.SendServerCmd(longest));
    ASSERT_THAT(rig.Module.Requests(), ElementsAre(Cmd(longest)));
    // The cast is needed because char may be signed, in which case the byte would compare as -1
    // instead of 255.
    EXPECT_EQ(static_cast<std::uint8_t>(rig.Module.Requests()[0][16]), 0xFF);

    // A length of 256 does not fit the single length byte and would wrap to 0. The command is
    // refused before anything is sent, so the module still counts one request.
    EXPECT_FALSE(d.SendServerCmd(std::string(256, '\x22')));
    EXPECT_EQ(d.GetErrorCode(), OVN_Err_BadFormat);
    EXPECT_EQ(d.GetErrorText(), "CMD too long (256)");
    EXPECT_EQ(rig.Module.Requests().size(), 1u);
}

TEST(TOVN_NetworkRequests, AnswersBecomeResultCodesAndTexts) {
    struct TCase {
        std::string Answer;
        bool Ok;
        OVN_Result Code;
        std::string Text;
    };
    // "fe" is treated like "bu", even with more text after it. A closed connection and a missing
    // answer are told apart: the first is a failed request, the second a timeout. The two spaces
    // in the texts come from the address, which is not set here.
    const TCase cases[] = {
        {"ok\r\n", true, OVN_No_Err, ""},
        {"ok\n", true, OVN_No_Err, ""},
        {"bu\r\n", false, OVN_Err_RepeatRequest, "Command execution denied (busy), please repeat CMD"},
        {"fe 3\r\n", false, OVN_Err_RepeatRequest, "Command execution denied (busy), please repeat CMD"},
        {"no\r\n", false, OVN_Err_RequestDenied, "Request CMD....  0101 failed: no"},
        {TFakeModule::Hangup, false, OVN_Err_RequestFailed, "Command (01) failed: TCP connection closed"},
        {TFakeModule::Silence, false, OVN_Err_RequestTimeout,
         "Request CMD....  0101 timed out -> PingNeeded"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Answer);
        TNetRig rig;
        rig.Device->LineAnswerMs = AnswerWaitMs(c.Answer);
        rig.Device->CmdResponse = crMode;
        rig.Module.Script({c.Answer});
        EXPECT_EQ(rig.Device->SendServerCmd(Bytes({0x01})), c.Ok);
        EXPECT_EQ(rig.Device->GetErrorCode(), c.Code);
        EXPECT_EQ(rig.Device->GetErrorText(), c.Text);
        // Of these outcomes only the timeout asks for a ping before the next command; a module
        // that refuses or hangs up has shown that it can be reached.
        EXPECT_EQ(rig.Device->PingNeeded, c.Code == OVN_Err_RequestTimeout);
        // The awaited response survives a failed command.
        EXPECT_EQ(rig.Device->CmdResponse, crMode);
    }
}

TEST(TOVN_NetworkRequests, ABusyModuleIsAskedFourTimes30msApart) {
    TNetRig rig;
    // Four tries have three pauses between them; the last denial is reported without another wait.
    rig.Module.Script({"bu\r\n", "bu\r\n", "bu\r\n", "bu\r\n"});
    EXPECT_FALSE(rig.Device->DeviceWrite(Bytes({0x23})));
    EXPECT_EQ(rig.Device->GetErrorCode(), OVN_Err_RepeatRequest);
    EXPECT_EQ(rig.Device->GetErrorText(), "Command execution denied (busy), please repeat CMD");
    EXPECT_EQ(rig.Module.Requests().size(), 4u);
    EXPECT_THAT(rig.Sleeps, ElementsAre(30, 30, 30));

    // Busy twice, then done.
    TNetRig again;
    // Both busy forms are repeated, and the success that follows leaves no error behind from the
    // denied tries.
    again.Module.Script({"bu\r\n", "fe\r\n", "ok\r\n"});
    EXPECT_TRUE(again.Device->DeviceWrite(Bytes({0x23})));
    EXPECT_EQ(again.Device->GetErrorCode(), OVN_No_Err);
    EXPECT_EQ(again.Module.Requests().size(), 3u);
}

TEST(TOVN_NetworkRequests, AfterASilentModuleTheNextCommandPingsFirst) {
    TNetRig rig;
    // Keeps the wait for the silent module short.
    rig.Device->LineAnswerMs = 20;
    rig.Module.Script({TFakeModule::Silence});
    EXPECT_FALSE(rig.Device->DeviceWrite(Bytes({0x01})));
    EXPECT_EQ(rig.Device->GetErrorCode(), OVN_Err_RequestTimeout);
    // The timeout only marks the ping as needed; the ping itself is left to the next command.
    EXPECT_EQ(rig.Pings, 0);

    // A failed ping stops the command before it reaches the module, so the request count stays at
    // 1.
    rig.PingOk = false;
    EXPECT_FALSE(rig.Device->DeviceWrite(Bytes({0x01})));
    EXPECT_EQ(rig.Device->GetErrorCode(), OVN_Err_ConnectFailed);
    EXPECT_EQ(rig.Device->GetErrorText(), "No connection to network device 127.0.0.1: unreachable");
    EXPECT_EQ(rig.Pings, 1);
    EXPECT_EQ(rig.Module.Requests().size(), 1u);

    // The failed ping left PingNeeded set, so this write pings again. Success clears the flag, and
    // the write after it goes out without a ping.
    rig.PingOk = true;
    EXPECT_TRUE(rig.Device->DeviceWrite(Bytes({0x01})));
    EXPECT_EQ(rig.Pings, 2);
    EXPECT_FALSE(rig.Device->PingNeeded);
    EXPECT_TRUE(rig.Device->DeviceWrite(Bytes({0x01})));
    EXPECT_EQ(rig.Pings, 2);
}

TEST(TOVN_NetworkRequests, MemoryWritesDelayTheNextCommand) {
    struct TCase {
        std::string Command;
        std::uint32_t Delay;
    };
    // The delay depends on the command's leading bytes: 85 25 asks for 30 ms, the other commands
    // listed for 20 ms.
    const TCase cases[] = {
        {Bytes({0x85, 0x25, 0x01}), 30}, {Bytes({0x85, 0x23, 0x00}), 20},
        {Bytes({0x85, 0x43, 0x00}), 20}, {Bytes({0x02}), 20},
        {Bytes({0x03, 0x01}), 20},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(BufferToHex(c.Command));
        TNetRig rig;
        EXPECT_TRUE(rig.Device->DeviceWrite(c.Command));
        // The write returns without sleeping; the delay is charged to the command that comes next.
        EXPECT_THAT(rig.Sleeps, IsEmpty());
        // Time already passed counts towards the delay: 5 ms after a 30 ms command only 25 ms are
        // slept, after a 20 ms one 15 ms.
        rig.Now += 5;
        EXPECT_TRUE(rig.Device->DeviceWrite(Bytes({0x01})));
        EXPECT_THAT(rig.Sleeps, ElementsAre(c.Delay - 5));
    }
}

TEST(TOVN_NetworkRequests, TheFirstVersionCommandToAnEspModuleIsOnlyReported) {
    TNetRig rig(ptESP);
    rig.Device->IgnoreFirstVersionCmd = true;
    // The write reports success although nothing is sent. The skip works once, so the same command
    // reaches the module on the next write.
    EXPECT_TRUE(rig.Device->DeviceWrite(Bytes({0x01})));
    EXPECT_THAT(rig.Module.Requests(), IsEmpty());
    EXPECT_TRUE(rig.Device->DeviceWrite(Bytes({0x01})));
    EXPECT_EQ(rig.Module.Requests().size(), 1u);

    // A ColdFire module gets it.
    TNetRig cf(ptColdfire);
    cf.Device->IgnoreFirstVersionCmd = true;
    EXPECT_TRUE(cf.Device->DeviceWrite(Bytes({0x01})));
    EXPECT_EQ(cf.Module.Requests().size(), 1u);
}

TEST(TOVN_NetworkRequests, ARefusedLoginSaysSoAndNeverShowsItsToken) {
    TNetRig rig(ptESP);
    rig.Module.Script({"no\r\n"});
    // The token follows the two bytes 85 12. It has to reach the module, yet stay out of the log
    // texts and the remembered command.
    const std::string login = Bytes({0x85, 0x12}) + "Secret42";
    EXPECT_FALSE(rig.Device->DeviceWrite(login));
    EXPECT_EQ(rig.Device->GetErrorCode(), OVN_Err_RequestDenied);
    // A refused login has its own text instead of the general "Request ... failed: no", which
    // quotes the request.
    EXPECT_EQ(rig.Device->GetErrorText(), "Login failed: invalid password");
    ASSERT_EQ(rig.Module.Requests().size(), 1u);
    EXPECT_THAT(rig.Module.Requests()[0], HasSubstr("Secret42"));

    EXPECT_TRUE(rig.Device->DeviceWrite(login));
    // Commands are logged as hex, so the token is searched for in that form as well as in plain
    // letters.
    const std::string hex = BufferToHex("Secret42");
    for (int i = 0; i < 3; ++i) {
        EXPECT_THAT(rig.Logs.Text(i), Not(HasSubstr(hex)));
        EXPECT_THAT(rig.Logs.Text(i), Not(HasSubstr("Secret42")));
    }
    // Only the two leading bytes are kept as the last command.
    EXPECT_EQ(rig.Device->GetLastCommand(), Bytes({0x85, 0x12}));
}

TEST(TOVN_NetworkRequests, AnUnreachableModuleFailsTheConnect) {
    TNetRig rig;
    {
        // Listening on port 0 lets the system pick a free port. Leaving the block destroys the
        // listener, so the port is known but nobody accepts on it and the connect is refused,
        // which is error 111 on Linux.
        TTcpListener gone;
        gone.Listen(0);
        rig.Device->ManagementPort = gone.Port();
    }
    EXPECT_FALSE(rig.Device->SendServerCmd(Bytes({0x01})));
    EXPECT_EQ(rig.Device->GetErrorCode(), OVN_Err_ConnectFailed);
    EXPECT_EQ(rig.Device->GetErrorText(),
              "Command (01) failed: NetworkDevice.SocketError(111): " + SocketErrorText(111));
    EXPECT_TRUE(rig.Device->PingNeeded);

    // The failed connect above set PingNeeded, so the ping has to succeed for this command to get
    // as far as the connect.
    rig.PingOk = true;
    // Error texts show at most ten command bytes: these eleven appear as 20 hex digits followed by
    // dots.
    EXPECT_FALSE(rig.Device->SendServerCmd(std::string(11, '\x22')));
    EXPECT_THAT(rig.Device->GetErrorText(), HasSubstr("Command (22222222222222222222...) failed"));
}

TEST(TOVN_NetworkRequests, SocketErrorsNameTheNetwork) {
    TNetRig rig;
    // 101 and 113 have fixed texts and ignore the one passed in; other numbers, such as 104, are
    // reported with their number and that text.
    EXPECT_EQ(rig.Device->SocketError(101, "x"), "No connection to network");
    EXPECT_EQ(rig.Device->SocketError(113, "x"), "No connection to network device");
    EXPECT_EQ(rig.Device->SocketError(104, "reset"), "NetworkDevice.SocketError(104): reset");
    EXPECT_THAT(rig.Logs.Text(),
                HasSubstr("NetworkDevice.SocketError=113 -> No connection to network device"));
}

TEST(TOVN_NetworkRequests, ACommandWhileAnotherRequestRunsFailsAtOnce) {
    TNetRig rig;
    std::mutex m;
    std::condition_variable cv;
    bool held = false, release = false;
    // The lock must be held by another thread, because a recursive mutex would let its own holder
    // in again. Waiting on cv releases m but keeps FRequestLock.
    std::thread other([&] {
        std::lock_guard<std::recursive_mutex> busy(rig.Device->FRequestLock);
        std::unique_lock<std::mutex> l(m);
        held = true;
        cv.notify_all();
        cv.wait(l, [&] { return release; });
    });
    {
        // Waits until the other thread really owns the request lock; otherwise the command could
        // get in first and succeed.
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return held; });
    }
    // Has to return without waiting for the lock: release is only set further down, so a blocking
    // call would hang the test.
    EXPECT_FALSE(rig.Device->SendServerCmd(Bytes({0x01})));
    EXPECT_EQ(rig.Device->GetErrorCode(), OVN_Err_RepeatRequest);
    EXPECT_EQ(rig.Device->GetErrorText(), "Previous Request is running");
    {
        std::lock_guard<std::mutex> l(m);
        release = true;
    }
    cv.notify_all();
    other.join();
    EXPECT_THAT(rig.Module.Requests(), IsEmpty());
    // The holder itself may send.
    std::lock_guard<std::recursive_mutex> own(rig.Device->FRequestLock);
    EXPECT_TRUE(rig.Device->SendServerCmd(Bytes({0x01})));
}

TEST(TOVN_NetworkRequests, EspCommandsSetTheResponseTheyAwait) {
    struct TCase {
        std::string Command;
        std::uint16_t Header;
        TOVN_CmdResponse Awaited;
    };
    // The awaited response mostly follows from the command bytes alone. 5E also depends on the
    // report header: 0x0010 awaits crScrambler, 0x0030 nothing.
    const TCase cases[] = {
        {Bytes({0x0A}), 0xFFFF, crPhaseReset},
        {Bytes({0x23}), 0xFFFF, crInterval},
        {Bytes({0xA3}), 0xFFFF, crInterval},
        {Bytes({0x42}), 0xFFFF, crMode},
        {Bytes({0x5E}), 0x0010, crScrambler},
        {Bytes({0x5E}), 0x0030, crNone},
        {Bytes({0x35}), 0xFFFF, crChannel},
        {Bytes({0x3F, 0x10}), 0xFFFF, crChannel},
        {Bytes({0x85, 0x45, 0x62, 0x01}), 0xFFFF, crReadNVS},
        {Bytes({0x85, 0x10}), 0xFFFF, crNone},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(BufferToHex(c.Command));
        TNetRig rig(ptESP);
        // Set before sending, since the header helps to choose the awaited response.
        rig.Device->PHMReportHeader = c.Header;
        EXPECT_TRUE(rig.Device->SendServerCmd(c.Command));
        EXPECT_EQ(rig.Device->CmdResponse, c.Awaited);
        EXPECT_EQ(rig.Device->GetLastCommand(), c.Command);
    }
    // A refused NVS read does not leave the read awaited.
    TNetRig refused(ptESP);
    refused.Module.Script({"no\r\n"});
    EXPECT_FALSE(refused.Device->SendServerCmd(Bytes({0x85, 0x45, 0x69, 0x05})));
    EXPECT_EQ(refused.Device->CmdResponse, crNone);
}

TEST(TOVN_NetworkRequests, CommandsThatRestartTheStreamEmptyTheRingOnlyWhenSent) {
    TNetRig rig;
    rig.Device->ReceiveBuffer->WriteString("old data");
    // The refusal must leave both the flag and the 8 bytes of "old data" untouched, because the
    // module has not restarted its stream.
    rig.Module.Script({"no\r\n"});
    EXPECT_FALSE(rig.Device->DeviceWrite(Bytes({0x80})));
    EXPECT_FALSE(rig.Device->Stream.IgnoreDataUntilStreamInterrupted);
    EXPECT_EQ(rig.Device->ReceiveBuffer->GetAmount(), 8u);

    EXPECT_TRUE(rig.Device->DeviceWrite(Bytes({0x80})));
    // Once the command is accepted, the ring is emptied and the device also ignores data still
    // arriving from the old stream until it is interrupted.
    EXPECT_TRUE(rig.Device->Stream.IgnoreDataUntilStreamInterrupted);
    EXPECT_EQ(rig.Device->ReceiveBuffer->GetAmount(), 0u);

    // Configuration and frame bytes leave the stream alone.
    TNetRig other;
    for (int first : {0x85, 0xBC, 0xBF}) {
        EXPECT_TRUE(other.Device->DeviceWrite(Bytes({first, 0x10})));
        EXPECT_FALSE(other.Device->Stream.IgnoreDataUntilStreamInterrupted);
    }
}

TEST(TOVN_NetworkRequests, SentCommandsMarkResetsUsersReadsAndAnnouncedDisconnects) {
    TNetRig rig;
    // The three commands share one rig, and each flag is checked as still false before the command
    // that sets it, so a flag set too early by another command is noticed.
    EXPECT_TRUE(rig.Device->DeviceWrite(Bytes({0x85, 0x42, 0x01})));
    EXPECT_TRUE(rig.Device->Stream.ReadConnectedUsers);
    EXPECT_FALSE(rig.Device->DataCloseExpected);
    EXPECT_TRUE(rig.Device->DeviceWrite(Bytes({0x85, 0x31})));
    EXPECT_TRUE(rig.Device->DataCloseExpected);
    EXPECT_FALSE(rig.Device->ResetCmdSent);
    EXPECT_TRUE(rig.Device->DeviceWrite(Bytes({0x85, 0x51})));
    EXPECT_TRUE(rig.Device->ResetCmdSent);
}

TEST(TOVN_NetworkRequests, AConnectAnswerCountsOnlyWithItsLineEnd) {
    struct TCase {
        std::string Sent;
        std::string Answer;
    };
    const std::string slots(16, '\x01');
    // An answer counts up to its line end: "sv\r\nmore" gives "sv", and "ok" without an end gives
    // nothing. Control bytes such as 01 and 02 are part of the answer and do not end it.
    const TCase cases[] = {
        {"ok\r\n", "ok"},           {"ok", ""},
        {"sv\r\nmore", "sv"},       {"ab\x01\x02" + slots + "\r\n", "ab\x01\x02" + slots},
        {TFakeModule::Silence, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Sent);
        TNetRig rig;
        rig.Device->ConnectAnswerMs = AnswerWaitMs(c.Sent);
        rig.Module.Script({c.Sent});
        const auto out = rig.Device->ManagementRequest(
            "StartData",
            [&](const TTcpConnection& client, std::string& bytes, std::string& text) {
                // The request is built once connected, from the local end of the connection.
                rig.Device->SetServerIP(client.LocalAddress());
                rig.Device->BuildConnectRequest("CONNECT", bytes, text);
            },
            TTestNetworkDevice::TAnswerKind::Connect);
        // Silence and an unfinished line also have the status Answered, so a caller can only
        // recognise them by the empty answer.
        EXPECT_EQ(out.Status, TTestNetworkDevice::TRequestStatus::Answered);
        EXPECT_EQ(out.Answer, c.Answer);
        ASSERT_EQ(rig.Module.Requests().size(), 1u);
        // The s suffix keeps the zero bytes of the address; a plain literal would end at the first
        // one. The 12 characters are the verb, a space for the unset slot and the four IP bytes.
        EXPECT_EQ(rig.Module.Requests()[0].substr(0, 12), "CONNECT \x7F\x00\x00\x01"s);
    }
}

TEST(TOVN_NetworkRequests, ASentCommandClearsOnlyTheErrorsOfEarlierRequests) {
    struct TCase {
        OVN_Result Pending;
        bool Cleared;
    };
    // Timeouts and busy denials belong to a single request and are outdated once a later one
    // succeeds. The others concern the connection or the received data, so they stay until handled
    // elsewhere.
    const TCase cases[] = {
        {OVN_Err_RequestTimeout, true},         {OVN_Err_RepeatRequest, true}, {OVN_Err_Reconnected, false},
        {OVN_Err_ReceiveBufferOverflow, false}, {OVN_Err_Disconnected, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Pending));
        TNetRig rig;
        rig.Device->SetError(c.Pending, "pending");
        // The command returns true even when an older error stays pending, so the error code alone
        // does not tell whether this command failed.
        EXPECT_TRUE(rig.Device->SendServerCmd(Bytes({0x01})));
        EXPECT_EQ(rig.Device->GetErrorCode(), c.Cleared ? OVN_No_Err : c.Pending);
    }
}
