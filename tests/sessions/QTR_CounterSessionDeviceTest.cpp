/*
 * Drives a counter session through opening, commanding and closing and checks what it sends down
 * and what it reports up. Answers are queued before the call that uses them, OpenScript for open
 * attempts and CommandScript for commands, while Opens and Commands record what the session asked
 * for. The fixture gathers messages, state changes, sampler events and log text across all
 * sessions of a test, so a test that looks at the front of such a list with a second session has
 * to clear it first.
 */
#include <gtest/gtest.h>

#include "sessions/QTR_CounterSessionTestRig.h"

namespace {

// Takes ints so that bytes above 0x7F, such as 0x81, can be listed without a narrowing error where
// char is signed.
std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s += static_cast<char>(b);
    return s;
}

// A port is added only to a network string that has none, and a slot only to a string without
// USERID. Port 0 and slot 255 mean not set, so the plain address with both stays unchanged, while
// the serial string ignores port 5001 but still takes slot 4.
TEST_F(CounterSessionTest, OpenStringGetsDataPortAndUserSlotOnlyWhereMissing) {
    struct TCase {
        std::string Open;
        std::int32_t Type;
        std::uint16_t Port;
        std::uint8_t User;
        std::string Expected;
    };
    const TCase cases[] = {
        {"1.2.3.4", ctNetwork, 5001, 3, "1.2.3.4:5001 USERID=3"},
        {"1.2.3.4 USERID=2", ctNetwork, 5001, 3, "1.2.3.4:5001 USERID=2"},
        {"1.2.3.4:6000", ctNetwork, 5001, 255, "1.2.3.4:6000"},
        {"1.2.3.4", ctNetwork, 0, 255, "1.2.3.4"},
        {"COM1", ctSerial, 5001, 4, "COM1 USERID=4"},
    };
    for (const TCase& c : cases) {
        TProbeSession& s = Make();
        s.SetOpenParams(c.Open, c.Type, 0, "");
        s.TCPDataPort = c.Port;
        s.UserID = c.User;
        // The refused open ends OpenDevice once the string has been handed over, so the string can
        // be checked without a connection.
        s.OpenScript.push_back({0, "no device"});
        std::string error;
        EXPECT_FALSE(s.OpenDevice(error));
        EXPECT_EQ(error, "no device");
        EXPECT_FALSE(s.Connected);
        ASSERT_EQ(s.Opens.size(), 1u);
        EXPECT_EQ(s.Opens[0], c.Expected) << c.Open;
    }
}

// The 7FFA prefix is stripped and the remaining text follows the quoted open string, both in the
// returned error and in the log.
TEST_F(CounterSessionTest, RefusedUserSlotIsRewordedWithTheOpenString) {
    TProbeSession& s = Make();
    s.SetOpenParams("HOST:/lab", ctNetwork, 0, "");
    s.OpenScript.push_back({0, "7FFA: slot taken"});
    std::string error;
    EXPECT_FALSE(s.OpenDevice(error));
    EXPECT_EQ(error, "Error open Orvane device \"HOST:/lab\": slot taken");
    EXPECT_TRUE(Logged(".OpenDevice: HOST:/lab failed: Error open Orvane device"));
}

// The text "already in use" triggers one more attempt with the slot removed from the string.
// UserID ends at 255 whether or not that attempt works, so a later open adds no slot either.
TEST_F(CounterSessionTest, SlotAlreadyInUseRetriesOnceWithoutItAndForgetsTheSlot) {
    for (const bool retryWorks : {true, false}) {
        TProbeSession& s = Make();
        s.SetOpenParams("COM1", ctSerial, 0, "");
        s.UserID = 2;
        s.ForwardCommands = false;
        s.OpenScript.push_back({0, "slot 2 already in use"});
        s.OpenScript.push_back(retryWorks ? TScripted{1, ""} : TScripted{0, "second failure"});
        std::string error;
        EXPECT_EQ(s.OpenDevice(error), retryWorks);
        EXPECT_EQ(s.Opens, (std::vector<std::string>{"COM1 USERID=2", "COM1"}));
        EXPECT_EQ(s.UserID, 255);
        // If the retry fails as well, the caller gets the error of the first attempt, not "second
        // failure".
        EXPECT_EQ(error, retryWorks ? "" : "slot 2 already in use");
    }
    // A string that names its slot itself is not retried.
    TProbeSession& s = Make();
    s.SetOpenParams("COM1 USERID=1", ctSerial, 0, "");
    s.OpenScript.push_back({0, "already in use"});
    std::string error;
    EXPECT_FALSE(s.OpenDevice(error));
    EXPECT_EQ(s.Opens.size(), 1u);
}

TEST_F(CounterSessionTest, SimulatorGetsVersionChannelsModeAndRateInThatOrder) {
    TProbeSession& s = Make();
    s.SetOpenParams("DemoData", ctDemoNone, 0, "");
    // The request is used up by opening, but the simulator gets no 0x81 command and neither wait
    // starts.
    s.ClearBuffer = true;
    std::string error;
    ASSERT_TRUE(s.OpenDevice(error)) << error;
    // The channel byte is 0x30 plus the channel count, so 0x34 asks for four channels. The last
    // byte is 0x20 plus the interval index, so 0x29 selects index 9.
    EXPECT_EQ(s.Commands, (std::vector<std::string>{B({0x01}), B({0x34}), B({0x41}), B({0x29})}));
    EXPECT_FALSE(s.ClearBuffer);
    EXPECT_FALSE(s.FWaitBufferCleared || s.FWaitRSXData);
    EXPECT_TRUE(s.Connected);
    EXPECT_EQ(Messages.at(0), (TMessage{71, 0, "Connected to: DemoData", 2}));
    EXPECT_EQ(StateChanges, (std::vector<TSessionItem*>{&s, nullptr}));
    EXPECT_EQ(Factory.Last().Kind, "simulator");

    s.CloseDevice(true);
    EXPECT_FALSE(s.Connected);
    EXPECT_EQ(Messages.back(), (TMessage{71, 0, "Disconnect", 2}));
    EXPECT_EQ(Sampler.Events.back(), "0:12");

    TProbeSession& wide = Make();
    wide.SetOpenParams("DemoData", ctDemoNone, 0, "");
    // Thirty channels are out of range and fall back to 0 before the command is built, which gives
    // 0x30 and not 0x30 + 30 = 0x4E.
    wide.DemoChannels = 30;
    ASSERT_TRUE(wide.OpenDevice(error)) << error;
    EXPECT_EQ(wide.DemoChannels, 0);
    EXPECT_EQ(wide.Commands.at(1), B({0x30}));
}

TEST_F(CounterSessionTest, ClearBufferSendsItsCommandAndStartsBothWaits) {
    TProbeSession& s = Make();
    s.SetOpenParams("COM3", ctSerial, 0, "");
    s.ClearBuffer = true;
    s.ForwardCommands = false;
    s.OpenScript.push_back({1, ""});
    std::string error;
    ASSERT_TRUE(s.OpenDevice(error));
    EXPECT_EQ(s.Commands, (std::vector<std::string>{B({0x81})}));
    EXPECT_TRUE(s.FWaitBufferCleared);
    EXPECT_TRUE(s.FWaitRSXData);
}

TEST_F(CounterSessionTest, PlayedFileIsOpenedWithoutAnyCommand) {
    const std::string name = Folder.File("played.txt");
    Folder.Write("played.txt", "");
    TProbeSession& s = Make();
    s.SetOpenParams(name, ctFile, 0, "");
    // A wait left from before must not survive the opening of a file, because no clear command is
    // sent whose confirmation could end it.
    s.FWaitBufferCleared = true;
    std::string error;
    ASSERT_TRUE(s.OpenDevice(error)) << error;
    EXPECT_TRUE(s.Commands.empty());
    EXPECT_FALSE(s.FWaitBufferCleared);
    EXPECT_TRUE(Multi_IsFileDevice(s.MultiID));

    // The playback markers steer the device; the user is told the file.
    TProbeSession& paced = Make();
    paced.SetOpenParams(name + " WAIT_INTERVAL", ctFile, 0, "");
    // Drops the connect message of the first session, so that entry 0 belongs to the paced one.
    Messages.clear();
    ASSERT_TRUE(paced.OpenDevice(error)) << error;
    EXPECT_EQ(Messages.at(0), (TMessage{71, 0, "Connected to: " + name, 2}));
}

TEST_F(CounterSessionTest, ClosingAClosedSessionDoesNothing) {
    TProbeSession& s = Make();
    // Taken after Make, so that log lines written while the session is created do not count.
    const std::string before = Logs.Text();
    s.CloseDevice(true);
    EXPECT_EQ(Logs.Text(), before);
    EXPECT_TRUE(Messages.empty());
    EXPECT_TRUE(StateChanges.empty());
}

// The raw average command "G" does not reach the device as such. The session sends "F" and then a
// blank, which is 0x20 and so interval index 0, and remembers the averaging in RawAvg.
TEST_F(CounterSessionTest, RawModeSwitchSendsModeThenOneMillisecond) {
    TProbeSession& s = MakeOpen(ctSerial);
    s.FHeaderMode = 0;
    s.SetCommand("G", "Raw Data Avg.");
    EXPECT_EQ(s.Commands, (std::vector<std::string>{"F", " "}));
    EXPECT_TRUE(s.RawAvg);
    EXPECT_EQ(Messages, (std::vector<TMessage>{{75, 0, "Cmd Raw Data Avg.", 2}}));
}

// With header mode 6 the session handles the interval itself: 0x29 - 0x20 gives index 9, which is
// 1000 ms. The data manager's header word becomes 0x6900, mode 6 in the top digit and index 9 in
// the next, and one sync record carries the same change.
TEST_F(CounterSessionTest, IntervalInRawModeIsAppliedHereWithoutACommand) {
    TProbeSession& s = MakeOpen(ctSerial);
    s.FHeaderMode = 6;
    s.SetCommand(B({0x29}), "1s");
    EXPECT_TRUE(s.Commands.empty());
    EXPECT_EQ(s.FIntervalIndex, 9);
    EXPECT_EQ(s.Interval, 1000);
    EXPECT_EQ(s.PHM_DM->GetHeaderWord(), 0x6900);
    const auto records = DrainSync();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].What, 6);
    EXPECT_EQ(records[0].Code, 9);
    EXPECT_EQ(records[0].aInt, 1000);

    // Leaving raw mode restores the device's own interval.
    s.SetCommand("A", "Phase Average");
    EXPECT_EQ(s.Commands, (std::vector<std::string>{"A", B({0x29})}));
}

// An interval command is exactly one byte from 0x20 to 0x2D, so both the next byte up and a pair
// of valid bytes are rejected.
TEST_F(CounterSessionTest, IntervalAndRawCommandRecognition) {
    EXPECT_TRUE(TOVNSessionItem::IsIntervalCommand(B({0x20})));
    EXPECT_TRUE(TOVNSessionItem::IsIntervalCommand(B({0x2D})));
    EXPECT_FALSE(TOVNSessionItem::IsIntervalCommand(B({0x2E})));
    EXPECT_FALSE(TOVNSessionItem::IsIntervalCommand(B({0x21, 0x21})));
    EXPECT_FALSE(TOVNSessionItem::IsIntervalCommand(""));
    EXPECT_TRUE(TOVNSessionItem::IsRawModeCommand("G"));
    EXPECT_FALSE(TOVNSessionItem::IsRawModeCommand("FG"));
}

TEST_F(CounterSessionTest, PPICommandIsPendingOnlyOnASecondGenerationCounter) {
    for (const bool phm2 : {false, true}) {
        TProbeSession& s = MakeOpen(ctSerial);
        s.FIsPHM2 = phm2;
        EXPECT_TRUE(s.SendCommand(B({0x60, 0x01})));
        EXPECT_EQ(s.FPPIPending, phm2);
    }
}

// A refusal costs only the command: it raises message 76 and the session stays connected. An
// exception from the source raises 77 first and then closes the session, so the disconnect message
// comes last.
TEST_F(CounterSessionTest, RefusedCommandRaises76AndAnExceptionRaises77AndCloses) {
    TProbeSession& s = MakeOpen(ctSerial);
    s.CommandScript.push_back({11, "Command refused by source"});
    EXPECT_FALSE(s.SendCommand("A"));
    EXPECT_EQ(Messages, (std::vector<TMessage>{{76, 0, "Command refused by source", 0}}));
    EXPECT_EQ(DrainSync().size(), 1u);
    EXPECT_TRUE(s.Connected);

    Messages.clear();
    s.ThrowOnCommand = true;
    EXPECT_FALSE(s.SendCommand("A"));
    ASSERT_FALSE(Messages.empty());
    EXPECT_EQ(Messages[0].Code, 77);
    EXPECT_EQ(Messages[0].Text.rfind("Send Command Failed: (", 0), 0u) << Messages[0].Text;
    EXPECT_NE(Messages[0].Text.find("link gone"), std::string::npos);
    EXPECT_EQ(Messages.back(), (TMessage{71, 0, "Disconnect", 2}));
    EXPECT_FALSE(s.Connected);
}

TEST_F(CounterSessionTest, LoginTokenStaysOutOfTheCommandLog) {
    TProbeSession& s = MakeOpen(ctSerial);
    s.SendCommand(B({0x85, 0x12}) + "secret");
    EXPECT_TRUE(Logged(".SendCommand 8512****"));
    // These digits are the hex form of the token text, which is how the log would show it if the
    // bytes after 85 12 were not masked.
    EXPECT_FALSE(Logged("736563726574"));
    s.SendCommand(B({0x41}));
    EXPECT_TRUE(Logged(".SendCommand 41"));
}

// The notice is searched for the device name without the USERID option, so text around the name
// does not matter, but 18 in place of 17 does.
TEST_F(CounterSessionTest, AttachedUsbDeviceOpensOnlyTheSessionThatNamesIt) {
    TProbeSession& s = Make();
    s.SetOpenParams("PHM-USB-17 USERID=2", ctUSB, 0, "");
    s.ForwardCommands = false;
    s.OpenScript.push_back({1, ""});
    s.CheckUsbAttached("usb: PHM-USB-18");
    EXPECT_TRUE(s.Opens.empty());
    s.CheckUsbAttached("usb: PHM-USB-17 attached");
    EXPECT_TRUE(s.Connected);
    EXPECT_TRUE(Logged(".CheckUsbAttached: auto open ok"));
}

} // namespace
