/*
 * Drives a USB reading thread for a counter against a fake device and checks what it sends, what
 * it hands to its users and when it ends. Devices join the thread as users; their commands go
 * through one shared queue to the fake's output, while blocks fed to its input are read and passed
 * to the user logged in at the report's slot. Most tests step the thread by hand with reads and
 * pumps on a controlled clock; the last groups also let it run its own loop beside other threads.
 * Queued entries are byte strings led by their length, so 01 0F is the one-byte command 0F. One
 * user is the owner, whose settings, log and error fields stand for the whole thread, so many
 * checks look at how ownership moves.
 */
#include "devices/usb/OVN_UsbThread.h"

#include "core/CircularBuffer.h"
#include "devices/usb/OVN_LibUsbClasses.h"
#include "devices/usb/OVN_UsbDevice.h"
#include "devices/usb/UsbThreadRig.h"
#include "fakes/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace usbthread_test;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

// ---------------------------------------------------------------- creation

TEST(TOVN_UsbThread, CreateOpensTheCounterWithOwnerTimeoutsAndReadLimit) {
    // Context tools raise the limit of empty reads thirtyfold for both kinds of counter: 5 becomes
    // 150 and 30 becomes 900. Timeout times limit is the silence tolerated: 200 * 5 = 1000 against
    // 100 * 30 = 3000 without tools.
    struct TCase {
        bool Esp;
        bool Tools;
        std::uint32_t ReadTimeout;
        int Limit;
    };
    for (const TCase& c : {TCase{false, false, 200, 5}, TCase{true, false, 100, 30},
                           TCase{true, true, 100, 900}, TCase{false, true, 200, 150}}) {
        SCOPED_TRACE(testing::Message() << "esp=" << c.Esp << " tools=" << c.Tools);
        TUsbThreadRig rig(c.Esp);
        TOVN_UsbDevice* owner = rig.AddUser();
        owner->ContextTool(c.Tools);
        TOVN_UsbThread& thread = rig.Start(owner);
        EXPECT_FALSE(thread.IsTerminated());
        EXPECT_TRUE(thread.GetUSBOpened());
        EXPECT_EQ(thread.GetDeviceCount(), 1);
        EXPECT_EQ(thread.GetOwner(), owner);
        EXPECT_THAT(thread.GetNewDevices(), ElementsAre(owner));
        EXPECT_EQ(thread.GetTimeoutCountLimit(), c.Limit);
        std::uint32_t readTimeout = 0;
        // The handle is reached only inside the callback, so the value is copied out and checked
        // afterwards.
        thread.WithHandle([&](TOVN_LibUsbDeviceCDC* handle) { readTimeout = handle->ReadTimeoutConstant; });
        EXPECT_EQ(readTimeout, c.ReadTimeout);
        EXPECT_GE(rig.Device->ResetCount(), 1);
    }
}

TEST(TOVN_UsbThread, CreateWithACounterThatCannotBeOpenedLeavesATerminatedThread) {
    struct TCase {
        const char* Name;
        std::function<void(TFakeUsbDevice&)> Break;
    };
    // The three faults hit different stages of opening, yet the user must see the same result:
    // error 6 and the same start of the text.
    const TCase cases[] = {
        {"unplugged", [](TFakeUsbDevice& d) { d.Disappear(); }},
        {"reset refused", [](TFakeUsbDevice& d) { d.FailNext(TFakeUsbOp::Reset, UsbErrIO); }},
        {"claim refused", [](TFakeUsbDevice& d) { d.FailNext(TFakeUsbOp::Claim, UsbErrAccess); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TUsbThreadRig rig(false);
        // The fault has to be in place before Start, because the counter is opened while the
        // thread is being created.
        c.Break(*rig.Device);
        TOVN_UsbDevice* owner = rig.AddUser();
        TOVN_UsbThread& thread = rig.Start(owner, false);
        EXPECT_TRUE(thread.IsTerminated());
        EXPECT_FALSE(thread.GetUSBOpened());
        EXPECT_THAT(thread.GetNewDevices(), IsEmpty());
        // The failed thread keeps its owner although the list of new devices is empty; the owner
        // is where the error is left for the caller to read.
        EXPECT_EQ(thread.GetOwner(), owner);
        EXPECT_EQ(owner->GetErrorCode(), OVN_System_Err);
        EXPECT_EQ(owner->GetOSError(), 6);
        EXPECT_THAT(owner->GetErrorText(), StartsWith("Error open Orvane device \"Lab\": : (6)="));
        // A refused reset or claim comes after the device was opened, so this catches a handle
        // that is not given back on the error path.
        EXPECT_EQ(rig.Device->OpenHandles(), 0);
    }
}

TEST(TOVN_UsbThread, SameCounterNeedsIdsAndTheFullSerialString) {
    TUsbThreadRig rig(false);
    TOVN_UsbDevice* owner = rig.AddUser();
    rig.Start(owner);
    // Same is expected only when both the PID and the whole serial string match. The MultiUSB
    // flags of the two devices play no part in the comparison.
    struct TCase {
        const char* Serial;
        std::uint16_t PID;
        bool OwnerMultiUSB;
        bool Same;
    };
    // "124_Lab" shows the same display name as the owner's "123_Lab".
    for (const TCase& c : {TCase{"123_Lab", 0x0610, false, true}, TCase{"123_Lab", 0x0610, true, true},
                           TCase{"124_Lab", 0x0610, true, false}, TCase{"123_Lab", 0x0612, true, false}}) {
        SCOPED_TRACE(c.Serial);
        owner->MultiUSB = c.OwnerMultiUSB;
        TOVN_UsbDeviceInfo info = rig.Info;
        info.SerialNumber = c.Serial;
        info.PID = c.PID;
        // This device is built beside the rig and does not join the thread: HasDevice asks whether
        // it means the same counter, not whether it is a user.
        TOVN_UsbDevice other(CSilentLog, 9, nullptr, false, info, rig.Backend);
        other.MultiUSB = false;
        EXPECT_EQ(rig.Thread->HasDevice(&other), c.Same);
        // HasDevice has a side effect: on a match the owner's MultiUSB is passed to the asking
        // device. Only the second case has both a match and a set flag, so only there does false
        // turn into true.
        EXPECT_EQ(other.MultiUSB.load(), c.Same && c.OwnerMultiUSB);
    }
}

// ---------------------------------------------------------------- commands

TEST(TOVN_UsbThread, CommandsOfTwoUsersAreSwitchedToTheirSlotsWithPausesAround) {
    TEspCounter esp;
    TUsbThreadRig& rig = esp.Rig;
    TOVN_UsbDevice* a = esp.Owner;
    TOVN_UsbDevice* b = esp.JoinAndLogin(2);
    ASSERT_EQ(rig.Thread->GetBoundDevice(1), a);
    ASSERT_EQ(rig.Thread->GetBoundDevice(2), b);
    // The logins have already caused traffic and pauses; both records are emptied so that the
    // exact lists below hold only the two commands.
    rig.Device->ClearOuts();
    rig.TakeSleeps();

    rig.Thread->AddCommand(Bytes({0x01, 0x0F}), a);
    rig.Thread->AddCommand(Bytes({0x01, 0x0E}), b);
    // One pump sends one queued entry together with the switch it needs, so two pumps empty the
    // queue.
    rig.Pump();
    rig.Pump();
    // The switch command is 85 followed by 27 hex plus the slot: 28 for slot 1 and 29 for slot 2.
    EXPECT_THAT(rig.Outs(), ElementsAre(Bytes({0x02, 0x85, 0x28}), Bytes({0x01, 0x0F}),
                                        Bytes({0x02, 0x85, 0x29}), Bytes({0x01, 0x0E})));
    using TSleep = std::pair<std::uint32_t, std::size_t>;
    // The second number matches the count of blocks already written when the pause was made. 0 and
    // 1 therefore lie before and after the first switch, 2 and 3 before and after the second.
    EXPECT_THAT(rig.TakeSleeps(), ElementsAre(TSleep{5, 0}, TSleep{5, 1}, TSleep{5, 2}, TSleep{5, 3}));
    EXPECT_EQ(rig.Thread->GetPendingCommandCount(), 0);

    // The counter stays with b: its next command needs no switch.
    rig.Thread->AddCommand(Bytes({0x01, 0x0D}), b);
    rig.Pump();
    EXPECT_EQ(rig.Outs().back(), Bytes({0x01, 0x0D}));
    // Four blocks were written before, so a total of five proves that the command went out alone.
    EXPECT_EQ(rig.Outs().size(), 5u);
}

TEST(TOVN_UsbThread, AUserAwaitingAnAnswerHoldsTheHeadOfTheQueue) {
    // Sent tells whether the first entry may leave while the answer is awaited. A login entry
    // passes while a login is awaited; if it were held too, the login that brings the answer could
    // not go out.
    struct TCase {
        TOVN_CmdResponse Awaited;
        std::string Entry;
        bool Sent;
    };
    for (const TCase& c :
         {TCase{crInterval, Bytes({0x01, 0x0F}), false}, TCase{crLogin, Bytes({0x01, 0x0F}), false},
          TCase{crLogin, Bytes({0x02, 0xBE, 0x01}), true}, TCase{crNone, Bytes({0x01, 0x0F}), true}}) {
        SCOPED_TRACE(testing::Message() << "awaited=" << int(c.Awaited));
        TUsbThreadRig rig(true);
        TOVN_UsbDevice* a = rig.AddUser();
        rig.Start(a);
        a->SetCmdResponse(c.Awaited);
        rig.Thread->AddCommand(c.Entry, a);
        rig.Thread->AddCommand(Bytes({0x01, 0x0E}), a);
        rig.Pump();
        if (c.Sent) {
            // The user has not logged in here, and no slot switch is expected ahead of the entry.
            EXPECT_THAT(rig.Outs(), ElementsAre(c.Entry));
            EXPECT_EQ(rig.Thread->GetPendingCommandCount(), 1);
        } else {
            EXPECT_THAT(rig.Outs(), IsEmpty());
            // The second entry must not overtake the held one: both stay queued in their order,
            // and clearing the awaited answer releases the first at the next pump.
            EXPECT_THAT(rig.Thread->GetCommands(), ElementsAre(c.Entry, Bytes({0x01, 0x0E})));
            a->SetCmdResponse(crNone);
            rig.Pump();
            EXPECT_THAT(rig.Outs(), ElementsAre(c.Entry));
        }
    }
}

TEST(TOVN_UsbThread, AUserWithTooManyUsersSendsOnlyLoginAndStop) {
    TUsbThreadRig rig(true);
    TOVN_UsbDevice* a = rig.AddUser(1);
    rig.Start(a);
    TOVN_UsbDevice* t = rig.Join();
    // The mark is set before the entries are queued. Of the four, only 01 BE and the stop 02 85 60
    // may reach the counter.
    t->SetTooManyUsers();
    for (const std::string& entry :
         {Bytes({0x01, 0xBE}), Bytes({0x01, 0x0F}), Bytes({0x02, 0x85, 0x60}), Bytes({0x02, 0x85, 0x10})})
        rig.Thread->AddCommand(entry, t);
    for (int i = 0; i < 4; ++i)
        rig.Pump();
    // The two refused entries are dropped and not kept back, which the pending count of 0 shows;
    // otherwise they would block the queue for other users.
    EXPECT_THAT(rig.Outs(), ElementsAre(Bytes({0x01, 0xBE}), Bytes({0x02, 0x85, 0x60})));
    EXPECT_EQ(rig.Thread->GetPendingCommandCount(), 0);
    EXPECT_TRUE(t->StopSent);
}

TEST(TOVN_UsbThread, OnlyTheOwnerMayReadTheStorageBlob) {
    TUsbThreadRig rig(true);
    TOVN_UsbDevice* owner = rig.AddUser(1);
    rig.Start(owner);
    TOVN_UsbDevice* other = rig.Join(2);
    // The blob request differs from the allowed read below in the bytes after 85 45: 62 00 against
    // 69 05. The refusal must look at these and not at the shared start.
    const std::string blob = Bytes({0x04, 0x85, 0x45, 0x62, 0x00});
    rig.Thread->AddCommand(blob, other);
    // The refusal happens when the command is added, so the queue is empty before any pump.
    EXPECT_THAT(rig.Thread->GetCommands(), IsEmpty());
    rig.Thread->AddCommand(Bytes({0x04, 0x85, 0x45, 0x69, 0x05}), other);
    rig.Thread->AddCommand(blob, owner);
    EXPECT_THAT(rig.Thread->GetCommands(), ElementsAre(Bytes({0x04, 0x85, 0x45, 0x69, 0x05}), blob));
}

TEST(TOVN_UsbThread, AShortWriteEndsTheThreadWithTimeout) {
    TUsbThreadRig rig(true);
    TOVN_UsbDevice* owner = rig.AddUser();
    rig.Start(owner);
    // This queues the five-byte entry 04 85 45 69 05. The request flag is set at once, before
    // anything is written.
    rig.Thread->RequestHardFeature();
    EXPECT_TRUE(rig.Thread->IsHardFeatureRequested());
    // The fake takes 3 of the 5 bytes. A partly written command cannot simply be continued with
    // the next one, so the thread ends and reports both counts and the entry in hex.
    rig.Device->ShortWrite(3);
    rig.Pump();
    EXPECT_TRUE(rig.Thread->IsTerminated());
    EXPECT_EQ(rig.Thread->GetLastError(), 110);
    EXPECT_EQ(rig.Thread->GetLastErrorText(),
              "Sending command Timeout, requested=5, written=3, data=0485456905");
}

TEST(TOVN_UsbThread, AFailedWriteEndsTheThreadAndLeavesItsReason) {
    TUsbThreadRig rig(true);
    TOVN_UsbDevice* owner = rig.AddUser();
    rig.Start(owner);
    rig.Device->FailNext(TFakeUsbOp::BulkOut, UsbErrPipe);
    rig.Thread->AddCommand(Bytes({0x01, 0x0F}), owner);
    rig.Pump();
    EXPECT_TRUE(rig.Thread->IsTerminated());
    // The hex in the message includes the length byte, hence 010F for the command 0F. The same
    // reason is left both with the owner and in the thread's own error.
    EXPECT_EQ(owner->GetErrorText(), "Sending command(010F)  failed: (9)=" + UsbErrorName(UsbErrPipe));
    // A thread that ended on a failed write never reports success.
    EXPECT_EQ(rig.Thread->GetLastError(), 9);
    EXPECT_THAT(rig.Thread->GetLastErrorText(), HasSubstr("Sending command(010F)  failed"));
}

TEST(TOVN_UsbThread, ADisconnectOrderSwitchesStopsAndForcesTheNextSwitch) {
    TEspCounter esp;
    TUsbThreadRig& rig = esp.Rig;
    TOVN_UsbDevice* a = esp.Owner;
    rig.Device->ClearOuts();
    rig.TakeSleeps();
    // This entry is text and has no sender. A null sender is accepted, while a device that is not
    // a user of the thread is refused.
    rig.Thread->AddCommand("UserID=3", nullptr);
    rig.Pump();
    // A single pump writes both parts: the switch to slot 3, 27 + 3 = 2A hex, and then the stop.
    // The order matters, because the stop has to act on the slot just selected.
    EXPECT_THAT(rig.Outs(), ElementsAre(Bytes({0x02, 0x85, 0x2A}), Bytes({0x02, 0x85, 0x60})));
    using TSleep = std::pair<std::uint32_t, std::size_t>;
    // The only pause lies between the two, after one written block, and gives the counter time to
    // change slots.
    EXPECT_THAT(rig.TakeSleeps(), ElementsAre(TSleep{5, 1}));

    // The counter now stands at slot 3, although a was the last user switched to.
    rig.Thread->AddCommand(Bytes({0x01, 0x0F}), a);
    rig.Pump();
    EXPECT_THAT(rig.Outs(), ElementsAre(Bytes({0x02, 0x85, 0x2A}), Bytes({0x02, 0x85, 0x60}),
                                        Bytes({0x02, 0x85, 0x28}), Bytes({0x01, 0x0F})));
}

TEST(TOVN_UsbThread, CommandsDelayTheNextOneByKind) {
    struct TCase {
        bool Esp;
        std::string Entry;
        int Delay;
    };
    // The delay depends on the command and on the kind of counter. 85 25 costs 30 on both, 85 32
    // costs 50 only on an ESP, and a plain 0F costs 0 or, on an ESP, 5.
    const TCase cases[] = {
        {false, Bytes({0x02, 0x85, 0x23}), 20}, {false, Bytes({0x02, 0x85, 0x43}), 20},
        {false, Bytes({0x01, 0x02}), 20},       {false, Bytes({0x02, 0x03, 0x01}), 20},
        {false, Bytes({0x02, 0x85, 0x25}), 30}, {false, Bytes({0x02, 0x85, 0x32}), 0},
        {false, Bytes({0x01, 0x0F}), 0},        {true, Bytes({0x02, 0x85, 0x25}), 30},
        {true, Bytes({0x02, 0x85, 0x32}), 50},  {true, Bytes({0x01, 0x0F}), 5},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "esp=" << c.Esp << " entry=" << CommandToHex(c.Entry));
        TUsbThreadRig rig(c.Esp);
        TOVN_UsbDevice* owner = rig.AddUser();
        rig.Start(owner);
        rig.Thread->AddCommand(c.Entry, owner);
        rig.Pump();
        // The delay belongs to a written command, so the check of its value makes sense only once
        // the entry has gone out.
        ASSERT_THAT(rig.Outs(), ElementsAre(c.Entry));
        EXPECT_EQ(owner->GetDelayNextCmdMs(), c.Delay);
    }
}

TEST(TOVN_UsbThread, APendingDelayKeepsTheCommandQueued) {
    TUsbThreadRig rig(true);
    TOVN_UsbDevice* owner = rig.AddUser();
    rig.Start(owner);
    // On an ESP this command asks for a delay of 50, which is what the clock steps below are
    // measured against.
    rig.Thread->AddCommand(Bytes({0x02, 0x85, 0x32}), owner);
    rig.Thread->AddCommand(Bytes({0x01, 0x0F}), owner);
    rig.Pump();
    // With 1 ms left an ESP counter is not waited for.
    rig.Clock += 48;
    rig.Thread->PumpCommand();
    // After 48 of the 50 ms, 2 ms are left and the second command stays queued; one more step
    // leaves 1 ms and it is sent.
    EXPECT_EQ(rig.Outs().size(), 1u);
    rig.Clock += 1;
    rig.Thread->PumpCommand();
    EXPECT_EQ(rig.Outs().size(), 2u);
}

TEST(TOVN_UsbThread, WrittenCommandsMarkTheirSenderAndOwner) {
    TEspCounter esp;
    TUsbThreadRig& rig = esp.Rig;
    TOVN_UsbDevice* owner = esp.Owner;
    TOVN_UsbDevice* b = esp.JoinAndLogin(2);

    // One command from b leaves marks on two users: the reset mark goes to the owner, the stop
    // mark to the sender b.
    rig.Thread->AddCommand(Bytes({0x02, 0x85, 0x50}), b);
    rig.Pump();
    EXPECT_TRUE(owner->ResetCmdSent);
    EXPECT_TRUE(b->StopSent);
    EXPECT_FALSE(owner->StopSent);

    rig.Thread->AddCommand(Bytes({0x03, 0x85, 0x42, 0x01}), owner);
    rig.Pump();
    EXPECT_TRUE(rig.Thread->IsConnectedUsersRequested());

    // A command after which the counter interrupts its stream empties the
    // sender's ring and ignores its slot's blocks until the counter clears.
    b->ReceiveBuffer->WriteString("old");
    rig.Thread->AddCommand(Bytes({0x01, 0xA3}), b);
    rig.Pump();
    EXPECT_EQ(b->ReceiveBuffer->GetAmount(), 0u);
    // Only slot 2, where b is logged in, is ignored; the owner in slot 1 keeps getting its data.
    EXPECT_TRUE(rig.Thread->IsIgnoringData(2));
    EXPECT_FALSE(rig.Thread->IsIgnoringData(1));
}

TEST(TOVN_UsbThread, WrittenCommandsOfAnEspUserSetTheAwaitedAnswer) {
    struct TCase {
        std::string Command;
        std::uint16_t Header;
        TOVN_CmdResponse Awaited;
    };
    // For 5E the awaited answer also depends on the report header: with 0310 or FFFF a scrambler
    // answer is awaited, with 0330 none. A3 awaits the same answer as 23.
    const TCase cases[] = {
        {Bytes({0x23}), 0xFFFF, crInterval},      {Bytes({0xA3}), 0xFFFF, crInterval},
        {Bytes({0x43}), 0xFFFF, crMode},          {Bytes({0x0A}), 0xFFFF, crPhaseReset},
        {Bytes({0x5E}), 0xFFFF, crScrambler},     {Bytes({0x5E}), 0x0310, crScrambler},
        {Bytes({0x5E}), 0x0330, crNone},          {Bytes({0x3B}), 0xFFFF, crChannel},
        {Bytes({0x3F, 0x0C}), 0xFFFF, crChannel}, {Bytes({0x85, 0x45, 0x69, 0x05}), 0xFFFF, crReadNVS},
        {Bytes({0x0F}), 0xFFFF, crNone},          {Bytes({0x30}), 0xFFFF, crChannel},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(CommandToHex(c.Command));
        // Each case needs a fresh rig, because an answer still awaited from the case before would
        // hold the next command in the queue.
        TUsbThreadRig rig(true);
        TOVN_UsbDevice* owner = rig.AddUser();
        rig.Start(owner);
        owner->PHMReportHeader = c.Header;
        // The table lists commands without their length, so it is put in front here: 85 45 69 05
        // is queued as 04 85 45 69 05. GetLastCommand gives the command back without that byte.
        rig.Thread->AddCommand(std::string(1, static_cast<char>(c.Command.size())) + c.Command, owner);
        rig.Pump();
        EXPECT_EQ(owner->CmdResponse.load(), c.Awaited);
        EXPECT_EQ(owner->GetLastCommand(), c.Command);
    }
}

TEST(TOVN_UsbThread, OnlyCommandsOfCurrentUsersStayQueued) {
    TUsbThreadRig rig(true);
    TOVN_UsbDevice* a = rig.AddUser(1);
    rig.Start(a);
    TOVN_UsbDevice* b = rig.Join(2);
    rig.Thread->AddCommand(Bytes({0x01, 0x0F}), b);
    rig.Thread->AddCommand(Bytes({0x01, 0x0E}), a);
    rig.Thread->AddCommand(Bytes({0x01, 0x0D}), b);
    // The entries of b lie on both sides of the one from a, so the removal has to search the whole
    // queue and leave the rest in order.
    rig.Thread->DeleteCommands(b);
    EXPECT_THAT(rig.Thread->GetCommands(), ElementsAre(Bytes({0x01, 0x0E})));
    EXPECT_EQ(rig.Thread->GetPendingCommandCount(), 1);
    // A device that is no user could be gone before its command is sent.
    TOVN_UsbDevice* stranger = rig.AddUser(3);
    rig.Thread->AddCommand(Bytes({0x01, 0x0F}), stranger);
    EXPECT_EQ(rig.Thread->GetPendingCommandCount(), 1);
}

// ---------------------------------------------------------------- users leaving

TEST(TOVN_UsbThread, TheOwnerLeavingHandsOverToTheNextUser) {
    TEspCounter esp;
    TUsbThreadRig& rig = esp.Rig;
    TOVN_UsbDevice* a = esp.Owner;
    // The new user gets a log id of its own, so the later check can tell whether the thread
    // changed over to the new owner's log.
    TOVN_UsbDevice* c = esp.JoinAndLogin(3, CSilentLog - 10);
    a->SetRepeatPosition(0x1234);
    // RemoveDevice returns the number of users that remain.
    EXPECT_EQ(rig.Thread->RemoveDevice(a), 1);
    EXPECT_EQ(rig.Thread->GetOwner(), c);
    EXPECT_EQ(rig.Thread->GetLogId(), c->LogId);
    // The repeat position is carried from the leaving owner to the next one, so it is not lost
    // with the device that held it.
    EXPECT_EQ(c->RepeatPosition.load(), 0x1234u);
    EXPECT_EQ(rig.Thread->GetBoundDevice(1), nullptr);
    EXPECT_EQ(rig.Thread->GetClosedDevices(), 0x01);
    EXPECT_FALSE(rig.Thread->IsTerminated());
}

TEST(TOVN_UsbThread, TheOwnerNeverStaysAUserThatLeft) {
    // Owner and the remaining users in every binding state.
    struct TCase {
        const char* Name;
        bool OwnerBound;
        bool OtherBound;
    };
    for (const TCase& c : {TCase{"both unbound", false, false}, TCase{"owner bound", true, false},
                           TCase{"other bound", false, true}}) {
        SCOPED_TRACE(c.Name);
        TUsbThreadRig rig(true);
        TOVN_UsbDevice* a = rig.AddUser(1);
        rig.Start(a);
        TOVN_UsbDevice* b = rig.Join(2);
        TTxStream stream;
        std::string bytes;
        if (c.OwnerBound) bytes += stream.Login(1);
        if (c.OtherBound) bytes += stream.Login(2);
        // With nobody logged in there is nothing to feed, and a read would then be an empty one;
        // it is left out.
        if (!bytes.empty()) {
            rig.In(bytes);
            rig.Thread->Read();
        }
        EXPECT_EQ(rig.Thread->RemoveDevice(a), 1);
        EXPECT_EQ(rig.Thread->GetOwner(), b);
        // The second removal shows that b was still a proper user after the handover, and that
        // nobody is left behind.
        EXPECT_EQ(rig.Thread->RemoveDevice(b), 0);
    }
}

TEST(TOVN_UsbThread, ALeavingUserIsNeverReachedAgain) {
    TEspCounter esp;
    TUsbThreadRig& rig = esp.Rig;
    TTxStream& stream = esp.Stream;
    TOVN_UsbDevice* a = esp.Owner;
    TOVN_UsbDevice* b = esp.JoinAndLogin(2);
    // The awaited answer holds a's command at the head of the queue, so the two entries of b
    // behind it are still waiting when b leaves.
    a->SetCmdResponse(crInterval);
    rig.Thread->AddCommand(Bytes({0x01, 0x0E}), a);
    rig.Thread->AddCommand(Bytes({0x01, 0x0F}), b);
    rig.Thread->AddCommand(Bytes({0x03, 0x85, 0x38, 0x00}), b);
    EXPECT_EQ(rig.Thread->RemoveDevice(b), 1);
    // The user b joined last, so this takes it out of the rig too, before data for its slot
    // arrives.
    rig.Users.pop_back();
    EXPECT_THAT(rig.Thread->GetCommands(), ElementsAre(Bytes({0x01, 0x0E})));
    // Reports of its slot are now orphans, and commands of the gone user are refused.
    const std::string first = stream.Measurement(2);
    // The first report is built in a statement of its own because C++ does not fix the order in
    // which the two sides of + are evaluated; both in one expression could come out swapped.
    rig.In(first + stream.Measurement(2));
    rig.Thread->Read();
    a->SetCmdResponse(crNone);
    rig.Pump();
    rig.Pump();
    EXPECT_THAT(rig.Outs(), Not(testing::Contains(Bytes({0x01, 0x0F}))));
    // No user queued this stop. The thread sends it itself in answer to reports for a slot without
    // a user, after the command that a still had waiting.
    EXPECT_EQ(rig.Outs().back(), Bytes({0x02, 0x85, 0x60}));
}

TEST(TOVN_UsbThread, TheLastUserLeavingEndsTheThreadAtTheNextEmptyRead) {
    struct TCase {
        bool Esp;
        bool StopSent;
        const char* Text;
    };
    const TCase cases[] = {
        {false, true, "ReadCDCBlock: nothing received, terminate Thread"},
        {false, false, "ReadCDCBlock: nothing received, terminate Thread"},
        {true, true, "TOVN_UsbThread.ReadESPNoReceive terminate on timeout: terminate Thread"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TLogCapture logs(3);
        TUsbThreadRig rig(c.Esp);
        TOVN_UsbDevice* owner = rig.AddUser(1, logs.Id());
        rig.Start(owner);
        if (c.StopSent) {
            rig.Thread->AddCommand(Bytes({0x02, 0x85, 0x60}), owner);
            rig.Pump();
        }
        EXPECT_EQ(rig.Thread->RemoveDevice(owner), 0);
        // Leaving does not end the thread by itself. The read that follows does, and one empty
        // read is enough, where with a user present the limit would first have to be passed.
        EXPECT_FALSE(rig.Thread->IsTerminated());
        EXPECT_FALSE(rig.Thread->Read());
        EXPECT_EQ(rig.Thread->GetLastError(), 110);
        EXPECT_EQ(rig.Thread->GetLastErrorText(), c.Text);
        const std::string line = std::string("TOVN_UsbThread: ") + c.Text;
        // The owner has already left, yet the line still arrives in its log: the thread goes on
        // using that log id.
        EXPECT_THAT(logs.Text(), HasSubstr(line));
        // A stop the owner asked for is no error.
        EXPECT_EQ(logs.Text().find("ERROR: " + line) != std::string::npos, !c.StopSent);
        EXPECT_THAT(logs.Text(1), HasSubstr("############################## TERMINATED"));
    }
}

// ---------------------------------------------------------------- reads without data

TEST(TOVN_UsbThread, ReadsWithoutDataEndTheThreadPastTheLimit) {
    struct TCase {
        bool Esp;
        bool Tools;
        int Limit;
        const char* Text;
    };
    const TCase cases[] = {
        {false, false, 5, "ReadCDCBlock: nothing received, terminate Thread"},
        {true, false, 30, "TOVN_UsbThread.ReadESPNoReceive timeout count (30) expired: terminate Thread"},
        {true, true, 900, "TOVN_UsbThread.ReadESPNoReceive timeout count (900) expired: terminate Thread"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TUsbThreadRig rig(c.Esp);
        TOVN_UsbDevice* owner = rig.AddUser();
        owner->ContextTool(c.Tools);
        rig.Start(owner);
        // As many empty reads as the limit are tolerated and the next one ends the thread: with a
        // limit of 5 the sixth read returns false, with 900 the 901st.
        for (int i = 0; i < c.Limit; ++i)
            ASSERT_TRUE(rig.Thread->Read()) << "read " << i + 1;
        EXPECT_FALSE(rig.Thread->Read());
        EXPECT_EQ(rig.Thread->GetLastError(), 110);
        EXPECT_EQ(rig.Thread->GetLastErrorText(), c.Text);
    }
}

TEST(TOVN_UsbThread, ReadsWithoutDataAreNotCountedWhileWaitingIsExpected) {
    struct TCase {
        const char* Name;
        std::function<void(TUsbThreadRig&, TOVN_UsbDevice*)> Arrange;
    };
    // In both situations silence has a known cause, so it must not be taken for a lost counter.
    const TCase cases[] = {
        {"held command",
         [](TUsbThreadRig& rig, TOVN_UsbDevice* owner) {
             owner->SetCmdResponse(crInterval);
             rig.Thread->AddCommand(Bytes({0x01, 0x0F}), owner);
         }},
        {"reference clock error",
         [](TUsbThreadRig&, TOVN_UsbDevice* owner) { owner->SetReferenceClockError(true); }},
    };
    for (bool esp : {false, true}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.Name << " esp=" << esp);
            TUsbThreadRig rig(esp);
            TOVN_UsbDevice* owner = rig.AddUser();
            rig.Start(owner);
            c.Arrange(rig, owner);
            // 40 reads are more than either limit that applies here, 5 or 30, so counting them
            // would end the thread.
            for (int i = 0; i < 40; ++i)
                rig.Thread->Read();
            EXPECT_FALSE(rig.Thread->IsTerminated());
        }
    }
}

TEST(TOVN_UsbThread, AcceptedDataRestartsTheCountOfEmptyReads) {
    TUsbThreadRig rig(false);
    TOVN_UsbDevice* owner = rig.AddUser(1);
    rig.Start(owner);
    for (int i = 0; i < 5; ++i)
        rig.Thread->Read();
    TCdcHeader h;
    // The count stands at its limit of 5 here, and one more empty read would end the thread. The
    // accepted block sets it back, so another five pass and only the sixth after it is too many.
    rig.InBlock(CdcBlock(h, Payload(10)));
    rig.Thread->Read();
    for (int i = 0; i < 5; ++i)
        rig.Thread->Read();
    EXPECT_FALSE(rig.Thread->IsTerminated());
    rig.Thread->Read();
    EXPECT_TRUE(rig.Thread->IsTerminated());
}

TEST(TOVN_UsbThread, AnExceptionInAReadStepEndsTheThread) {
    for (bool running : {false, true}) {
        SCOPED_TRACE(running ? "own loop" : "driven");
        TLogCapture logs(2);
        TUsbThreadRig rig(true);
        TOVN_UsbDevice* owner = rig.AddUser(1, logs.Id());
        owner->SetCmdResponse(crLogin);
        // Silence alone must not end the loop before the command is queued.
        owner->SetReferenceClockError(true);
        TOVN_UsbThreadTiming timing = rig.Timing();
        // The login watch asks the clock while a command waits.
        timing.Now = []() -> std::uint64_t { throw std::runtime_error("clock broken"); };
        // The thread is built directly, since the rig's usual timing has to be replaced by one
        // whose clock throws. The third argument keeps the thread from running its own loop when
        // the test calls Read itself.
        rig.Thread = std::make_unique<TOVN_UsbThread>(owner, false, !running, rig.Backend, timing);
        // With a login awaited this entry is held in the queue, which is the state in which the
        // clock is asked.
        rig.Thread->AddCommand(Bytes({0x01, 0x0F}), owner);
        // The loop says it ended before it writes its last log line.
        if (running)
            ASSERT_TRUE(WaitUntil([&] {
                return rig.Thread->IsTerminated() && logs.Text(1).find("TERMINATED") != std::string::npos;
            }));
        else
            EXPECT_FALSE(rig.Thread->Read());
        EXPECT_EQ(rig.Thread->GetLastError(), 574);
        // The exception does not leave Read or the loop; its what() text becomes the thread's last
        // error.
        EXPECT_EQ(rig.Thread->GetLastErrorText(), "clock broken");
        EXPECT_THAT(logs.Text(1), HasSubstr("ERROR: ############################## TERMINATED"));
    }
}

// ---------------------------------------------------------------- through the USB device

TEST(TOVN_UsbThread, UsbDevicesOfOneCounterShareOneThread) {
    TUsbThreadRig rig(true, true);
    struct TFactoryScope {
        ~TFactoryScope() { UsbThreadList().SetFactory(nullptr); }
    } scope;
    // The scope object clears the factory even when an ASSERT returns early. It is declared after
    // the rig and so destroyed before it, which keeps the shared list from holding a factory that
    // uses a rig already gone.
    UsbThreadList().SetFactory(MakeUsbThreadFactory(rig.UsbBackend(), rig.Timing()));
    // The thread runs on its own here, so the test has to wait for a command to appear instead of
    // pumping it out.
    auto sent = [&](const std::string& entry) {
        return WaitUntil([&] {
            const auto outs = rig.Outs();
            return std::find(outs.begin(), outs.end(), entry) != outs.end();
        });
    };
    TOVN_UsbDevice* a = rig.AddUser(1);
    TOVN_UsbDevice* b = rig.AddUser(2);
    // Silence must not end the thread while the test looks at it.
    a->SetReferenceClockError(true);
    std::string error;
    ASSERT_TRUE(a->OpenPort(error)) << error;
    // The device hands out a general thread pointer; the cast gives null if the factory had made
    // another type.
    auto* thread = dynamic_cast<TOVN_UsbThread*>(a->GetUsbThread());
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(sent(Bytes({0x02, 0xBE, 0x00})));
    // The counter logs a in and answers the hard-feature read.
    TTxStream stream;
    rig.In(stream.Login(1));
    ASSERT_TRUE(sent(Bytes({0x04, 0x85, 0x45, 0x69, 0x05})));
    // The tag repeats the end of the request: 'i' is 69 hex and 5 << 8 is 0500, together 0569,
    // stored with the low byte first as 69 05.
    rig.In(stream.Next(0x78, 'i' | (5 << 8), 1, TextValues(LE(0x2005, 4))));
    ASSERT_TRUE(WaitUntil([&] { return a->HardFeature32 == 0x2005; }));

    ASSERT_TRUE(b->OpenPort(error)) << error;
    EXPECT_EQ(b->GetUsbThread(), thread);
    EXPECT_EQ(thread->GetDeviceCount(), 2);
    ASSERT_TRUE(sent(Bytes({0x02, 0xBE, 0x01})));

    // The first user still holds the thread, so the pointer stays usable after this close. After
    // the second close it is not touched again.
    b->ClosePort();
    EXPECT_EQ(b->GetUsbThread(), nullptr);
    EXPECT_EQ(thread->GetOwner(), a);
    EXPECT_EQ(thread->GetDeviceCount(), 1);
    a->ClosePort();
    EXPECT_EQ(a->GetUsbThread(), nullptr);
    EXPECT_TRUE(UsbThreadList().IsEmpty());
}

// ---------------------------------------------------------------- stress

// Users join and leave while the counter streams; the user that stays gets
// every one of its reports exactly once, and nobody touches a user that left
// (the sanitizers would report it: leaving users are freed at once).
TEST(TOVN_UsbThread, UsersComingAndGoingWhileDataFlows) {
    TUsbThreadRig rig(true, true);
    TOVN_UsbDevice* owner = rig.AddUser(1);
    owner->SetReferenceClockError(true);
    rig.Start(owner, false);
    TTxStream stream;
    rig.In(stream.Login(1));
    ASSERT_TRUE(WaitUntil([&] { return rig.Thread->GetBoundDevice(1) == owner; }));
    // The login bytes also land in the owner's ring, possibly later than the binding becomes
    // visible. Without this wait they could arrive after the ring is emptied and spoil the final
    // comparison.
    ASSERT_TRUE(WaitUntil([&] { return owner->ReceiveBuffer->GetAmount() > 0; }));
    TUsbThreadRig::Ring(owner);
    owner->ReceiveBuffer->Clear();
    owner->ReceiveBuffer->GetBufferCleared();

    std::atomic<bool> done{false};
    // Only the producer writes this string, and the test reads it after joining the producer, so
    // it needs no lock.
    std::string expected;
    // From here until the joins nothing may return early, because destroying a std::thread that is
    // still joinable ends the program. Problems in the workers are therefore counted and checked
    // at the end.
    std::thread producer([&] {
        std::mt19937 random(7);
        for (int i = 0; !done; ++i) {
            std::string bytes;
            // Slots run from 1 to 4. Slot 1 is the owner's and its reports are noted as expected;
            // the others get a login about once in eight times and otherwise a measurement,
            // whether or not a user is there.
            const int slot = 1 + static_cast<int>(random() % 4);
            if (slot == 1) {
                const std::string report = stream.Measurement(1);
                expected += report;
                bytes = report;
            } else if (random() % 8 == 0) {
                bytes = stream.Login(slot);
            } else {
                bytes = stream.Measurement(slot);
            }
            // Reports also arrive split over two reads.
            const std::size_t cut = random() % 3 == 0 ? random() % bytes.size() : bytes.size();
            // The cut can also be 0, in which case an empty piece is fed first and the whole
            // report follows.
            rig.In(bytes.substr(0, cut));
            if (cut < bytes.size()) rig.In(bytes.substr(cut));
            if (i % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    // It counts instead of searching, because the same command is sent again in later rounds.
    auto sentCount = [&](const std::string& entry) {
        const auto outs = rig.Outs();
        return std::count(outs.begin(), outs.end(), entry);
    };
    std::vector<std::thread> sessions;
    std::atomic<int> stalled{0};
    for (int slot = 2; slot <= 4; ++slot) {
        sessions.emplace_back([&, slot] {
            std::mt19937 random(static_cast<unsigned>(slot));
            // Each session gets a command byte of its own: 0D for slot 2, 0C for slot 3 and 0B for
            // slot 4. The owner uses 0E, so the counts do not mix.
            const std::string command = Bytes({0x01, 0x0E - slot + 1});
            for (int round = 0; round < 6; ++round) {
                auto device = std::make_unique<TOVN_UsbDevice>(CSilentLog, slot, nullptr, false, rig.Info,
                                                               rig.UsbBackend());
                TOVN_UsbDevice* user = device.get();
                user->SetUserID(static_cast<std::uint8_t>(slot));
                rig.Thread->AddDevice(user);
                // The count has to be taken before the command is queued; a fast send would
                // otherwise already be included and the wait would run out.
                const auto before = sentCount(command);
                rig.Thread->AddCommand(command, user);
                if (!WaitUntil([&] { return sentCount(command) > before; })) ++stalled;
                // Left in the queue or sent, as it happens.
                rig.Thread->AddCommand(command, user);
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
                // The removal must be finished before the device is freed in the next step, since
                // the running thread could still reach a device that is a user.
                rig.Thread->RemoveDevice(user);
                device.reset();
            }
        });
    }
    std::thread ownerSession([&] {
        while (!done) {
            rig.Thread->AddCommand(Bytes({0x01, 0x0E}), owner);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (std::thread& t : sessions)
        t.join();
    // The data flow is stopped only after all sessions have ended, so every join and leave happens
    // while reports arrive.
    done = true;
    producer.join();
    ownerSession.join();
    EXPECT_EQ(stalled.load(), 0);
    // The input endpoint is drained first, then the ring is awaited, because a block taken from
    // the device may not have reached the owner yet.
    ASSERT_TRUE(WaitUntil([&] { return rig.Device->PendingIn(0x82) == 0; }));
    // At least the expected amount is awaited, not exactly that: duplicated reports then show up
    // in the size check below instead of as a wait that ran out.
    ASSERT_TRUE(WaitUntil([&] { return owner->ReceiveBuffer->GetAmount() >= expected.size(); }));
    EXPECT_FALSE(rig.Thread->IsTerminated());
    const std::string received = TUsbThreadRig::Ring(owner);
    EXPECT_EQ(received.size(), expected.size());
    // The strings are compared inside EXPECT_TRUE; EXPECT_EQ would print both byte streams in full
    // on a failure.
    EXPECT_TRUE(received == expected);
    EXPECT_EQ(rig.Thread->GetOwner(), owner);
    EXPECT_EQ(rig.Thread->GetDeviceCount(), 1);
}

TEST(TOVN_UsbThread, AnOwnerReachedThroughWithOwnerCannotLeaveMeanwhile) {
    TUsbThreadRig rig(true);
    TOVN_UsbDevice* a = rig.AddUser(1);
    rig.Start(a);
    TOVN_UsbDevice* b = rig.Join(2);

    std::atomic<bool> removed{false};
    std::thread leaver;
    // The leaving starts inside the callback, so RemoveDevice meets an owner that is being used
    // and has to wait until the callback returns.
    rig.Thread->WithOwner([&](TOVN_UsbDevice* owner) {
        EXPECT_EQ(owner, a);
        leaver = std::thread([&] {
            rig.Thread->RemoveDevice(a);
            removed = true;
        });
        // The pause gives the other thread time to get into RemoveDevice; one that did not wait
        // would have set the flag by then.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The owner is still a user while it is being reached.
        EXPECT_FALSE(removed.load());
    });
    // The join has to stand outside the callback. Inside, it would wait for a removal that itself
    // waits for the callback to end.
    leaver.join();
    EXPECT_TRUE(removed.load());
    EXPECT_EQ(rig.Thread->GetOwner(), b);
    EXPECT_EQ(rig.Thread->RemoveDevice(b), 0);
}
