/*
 * Feeds hand-built byte streams to the shared USB thread of an ESP32 counter and compares what the
 * users' rings, states and errors hold afterwards. TEspCounter supplies a suspended thread whose
 * owner is already logged in on slot 1; its Read queues one transfer and then calls the thread's
 * Read once. Time is the rig's fake clock, so a wait runs out only when a test or a sleep in the
 * thread moves it. Each call of a Stream builder advances the ring position, so the order in which
 * reports are built counts as well as the order in which they are sent.
 */
#include "devices/usb/OVN_UsbThread.h"

#include "core/CircularBuffer.h"
#include "core/OVN_TransmitReport.h"
#include "core/OVN_Utils.h"
#include "devices/usb/OVN_UsbDevice.h"
#include "devices/usb/UsbThreadRig.h"
#include "fakes/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

using namespace usbthread_test;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

// Rings are compared byte for byte, so this text has to equal the thread's own wording exactly.
std::string DataLost() {
    TTransmitReport lost;
    lost.SetDataLost("Read error on USB. Data lost!");
    return lost.ToRawString();
}

} // namespace

TEST(TOVN_UsbThread, AReportSplitOverTwoReadsIsDeliveredOnce) {
    TEspCounter esp;
    // A measurement is 32 bytes: a header of 16 and two values of 8. The cuts fall inside the
    // magic (1), just before the value count at offset 5 (5), one byte short of the header (15),
    // right behind it (16), inside the first value (20) and one byte short of the end (31).
    for (std::size_t cut : {1u, 5u, 15u, 16u, 20u, 31u}) {
        SCOPED_TRACE(cut);
        const std::string report = esp.Stream.Measurement(1);
        esp.Read(report.substr(0, cut));
        EXPECT_EQ(esp.Owner->ReceiveBuffer->GetAmount(), 0u);
        esp.Read(report.substr(cut));
        EXPECT_TRUE(TUsbThreadRig::Ring(esp.Owner) == report);
        esp.Owner->ReceiveBuffer->Clear();
        // Takes the flag that Clear sets. Left standing it would hide new content, and the zero
        // amount checked in the next round would prove nothing.
        esp.Owner->ReceiveBuffer->GetBufferCleared();
    }
    EXPECT_EQ(esp.Rig.Thread->GetLastError(), 0);
}

TEST(TOVN_UsbThread, ManyReportsInOneReadAreDeliveredInOrder) {
    TEspCounter esp;
    std::string bytes;
    for (int i = 0; i < 100; ++i)
        bytes += esp.Stream.Measurement(1);
    // 100 reports of 32 bytes, 3200 bytes in all, have to be taken apart within a single Read
    // call.
    esp.Read(bytes);
    EXPECT_TRUE(TUsbThreadRig::Ring(esp.Owner) == bytes);
    EXPECT_EQ(esp.Owner->ChannelCount.load(), 2);
    // The report type 0x03 appears in the high byte; the report code, 0 here, adds nothing.
    EXPECT_EQ(esp.Owner->PHMReportHeader.load(), 0x0300);
}

TEST(TOVN_UsbThread, BytesBeforeTheFirstReportAreSkippedWithoutALossReport) {
    // Uses the bare rig because the constructor of TEspCounter already reads a login, and this
    // test needs the very first read after opening.
    TUsbThreadRig rig(true);
    TOVN_UsbDevice* owner = rig.AddUser(1);
    rig.Start(owner);
    TTxStream stream;
    // The first read after opening begins inside a report.
    const std::string version = stream.Login(1);
    rig.In("tail of a report" + version);
    rig.Thread->Read();
    EXPECT_EQ(rig.Thread->GetLastError(), 0);
    // The login answer begins with the buffer-cleared report, a bare header of 16 bytes that is
    // acted on but not delivered. Only the version report behind it reaches the ring.
    EXPECT_TRUE(TUsbThreadRig::Ring(owner) == version.substr(16));
    owner->ReceiveBuffer->Clear();

    // Later the same bytes are damage, reported before the next report.
    const std::string report = stream.Measurement(1);
    rig.In("tail of a report" + report);
    rig.Thread->Read();
    EXPECT_EQ(rig.Thread->GetLastError(), 0);
    EXPECT_TRUE(TUsbThreadRig::Ring(owner) == DataLost() + report);
}

TEST(TOVN_UsbThread, DamagedReportsAreSkippedToTheNextMagic) {
    TEspCounter esp;
    std::string tooManyValues = esp.Stream.Measurement(1);
    // Byte 5 is the value count. With 25 the report claims 16 + 25 * 8 = 216 bytes, and waiting
    // for them would swallow the good report that follows.
    tooManyValues[5] = 25;
    struct TCase {
        const char* Name;
        std::string Bytes;
    };
    const TCase cases[] = {
        {"no magic", std::string(40, 'x')},
        {"more than 24 values", tooManyValues},
        {"stump of eight bytes", esp.Stream.Measurement(1).substr(0, 8)},
    };
    // Building the cases has already moved the stream position past two reports, so the first good
    // report does not continue the last position. Outside a reconnection that does not hold it
    // back.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string report = esp.Stream.Measurement(1);
        esp.Read(c.Bytes + report);
        // One loss report is expected per damaged stretch, whether it is 40, 32 or 8 bytes long.
        EXPECT_TRUE(TUsbThreadRig::Ring(esp.Owner) == DataLost() + report);
        EXPECT_EQ(esp.Rig.Thread->GetLastError(), 0);
        esp.Owner->ReceiveBuffer->Clear();
    }
}

TEST(TOVN_UsbThread, ReportsWithoutPayloadWriteNothingAndCountNoOverflow) {
    struct TCase {
        const char* Name;
        int Type;
        int Code;
    };
    const TCase cases[] = {
        {"tools blob without bytes", 0x76, 0},
        {"hard feature without payload", 0x71, 0},
        {"report of type FF", 0xFF, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TEspCounter esp;
        // Text already in the tools ring reveals an unwanted clear as well as an unwanted write.
        esp.Owner->ToolsBuffer->WriteString("held");
        const std::string before = esp.Stream.Measurement(1);
        // The report without payload is well formed, so it must not be taken for damage either: no
        // loss report is expected behind the good one.
        esp.Read(before + esp.Stream.Next(c.Type, c.Code, 1));
        EXPECT_TRUE(TUsbThreadRig::Ring(esp.Owner) == before);
        EXPECT_EQ(TUsbThreadRig::Tools(esp.Owner), "held");
        EXPECT_FALSE(esp.Owner->BufferOverflow);
        EXPECT_EQ(esp.Owner->ToolsBuffer->GetStatistic().Overflows, 0);
        EXPECT_EQ(esp.Owner->ReceiveBuffer->GetStatistic().Overflows, 0);
    }
}

TEST(TOVN_UsbThread, AfterStrayBytesTheNextGoodReportIsDelivered) {
    std::mt19937 rng(17);
    auto noise = [&rng](std::size_t n) {
        std::string s;
        while (s.size() < n) {
            const char c = static_cast<char>(rng() & 0xFF);
            // The magic begins with P, so leaving that letter out keeps the noise from forming a
            // start by chance and each case remains one stretch of damage.
            if (c != 'P') s.push_back(c);
        }
        return s;
    };
    struct TCase {
        std::string Name;
        std::string Bytes;
    };
    std::vector<TCase> cases;
    for (std::size_t n = 1; n <= 40; ++n)
        cases.push_back({std::to_string(n) + " bytes of line noise", noise(n)});
    // Together with the next report this reads PHMPHM2. After the failed match the search has to
    // pick up at the second P, or a good report is lost.
    cases.push_back({"noise ending in the start of a magic", noise(10) + "PHM"});
    // Announces two values, but the next report follows after five of their bytes.
    cases.push_back({"a cut report", TxReport(0x03, 0, 1, 0x7000, std::string(16, '\x33')).substr(0, 21)});
    cases.push_back({"a report of another layout", "PHM1" + noise(25)});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TEspCounter esp;
        const std::string before = esp.Stream.Measurement(1);
        std::string after;
        for (int i = 0; i < 3; ++i)
            after += esp.Stream.Measurement(1);
        // The report in front fixes the place where the loss report belongs; the three behind show
        // that the reader is in step again and reports the damage only once.
        esp.Read(before + c.Bytes + after);
        EXPECT_TRUE(TUsbThreadRig::Ring(esp.Owner) == before + DataLost() + after)
            << BufferToHex(TUsbThreadRig::Ring(esp.Owner));
    }
}

TEST(TOVN_UsbThread, AMagicInsideTheValuesCutsTheReportShort) {
    TEspCounter esp;
    // Six values announced; a new report starts at the fourth one.
    std::string cut = TxReport(0x03, 0, 1, 0x7000, std::string(24, '\x22'));
    // Only three values are present, so the next report starts after 16 + 24 = 40 bytes, while the
    // count now announces 16 + 48 = 64. Trusting the count would eat 24 bytes of the next report.
    cut[5] = 6;
    const std::string next = esp.Stream.Measurement(1);
    esp.Read(cut + next);
    EXPECT_TRUE(TUsbThreadRig::Ring(esp.Owner) == DataLost() + next);
    EXPECT_EQ(esp.Rig.Thread->GetLastError(), 0);
}

TEST(TOVN_UsbThread, AReportOfAnInvalidSlotIsDropped) {
    TEspCounter esp;
    // Slot 5 is refused as invalid, unlike slot 3, which without a user is treated as orphaned and
    // gets stopped.
    esp.Read(esp.Stream.Next(0x03, 0, 5, std::string(16, '\x11')));
    EXPECT_EQ(esp.Owner->ReceiveBuffer->GetAmount(), 0u);
    EXPECT_EQ(esp.Rig.Thread->GetLastError(), 74);
    EXPECT_EQ(esp.Rig.Thread->GetLastErrorText(), "Invalid user ID 5");
    const std::string report = esp.Stream.Measurement(1);
    esp.Read(report);
    TTransmitReport lost;
    lost.SetDataLost("Invalid user ID 5");
    // The loss report carries the text of the error instead of the general wording, and it is
    // written only when the next good report arrives.
    EXPECT_TRUE(TUsbThreadRig::Ring(esp.Owner) == lost.ToRawString() + report);
}

TEST(TOVN_UsbThread, ANewUserReceivesDataOnlyOnceTheCounterRegisteredIt) {
    TEspCounter esp;
    TOVN_UsbDevice* b = esp.Rig.Join(2);
    esp.Read(esp.Stream.Measurement(2));
    // Kept in a variable because both builders advance the stream position and C++ does not fix
    // the order in which the operands of + are evaluated.
    const std::string cleared = esp.Stream.BufferCleared(2);
    esp.Read(cleared + esp.Stream.Measurement(2));
    // The buffer-cleared report alone does not register the user: it now waits for the version,
    // and measurements on its slot are discarded until then.
    EXPECT_EQ(b->ReceiveBuffer->GetAmount(), 0u);
    EXPECT_EQ(b->LoginState.load(), waitVersion);
    // Its slot looks orphaned meanwhile, but is not stopped while it registers.
    EXPECT_THAT(esp.Rig.Thread->GetMissingDisconnects(), ElementsAre("UserID=2"));
    EXPECT_THAT(esp.Rig.Thread->GetCommands(), IsEmpty());

    const std::string version = esp.Stream.Version(2);
    const std::string report = esp.Stream.Measurement(2);
    esp.Read(version + report);
    EXPECT_EQ(b->LoginState.load(), registered);
    EXPECT_EQ(esp.Rig.Thread->GetBoundDevice(2), b);
    EXPECT_EQ(b->CFUserID.load(), 2);
    EXPECT_THAT(esp.Rig.Thread->GetMissingDisconnects(), IsEmpty());
    // The measurement directly behind the version report in the same transfer already counts, so
    // the binding has to take effect within the read.
    EXPECT_TRUE(TUsbThreadRig::Ring(b) == version + report);
    EXPECT_EQ(esp.Owner->ReceiveBuffer->GetAmount(), 0u);
}

TEST(TOVN_UsbThread, ALoginAnswerEndsTheWaitForIt) {
    TEspCounter esp;
    TOVN_UsbDevice* b = esp.Rig.Join(2);
    // Sets the wait by hand, so the test does not depend on a login command being sent first.
    b->SetCmdResponse(crLogin);
    esp.Login(2);
    EXPECT_EQ(b->CmdResponse.load(), crNone);
}

TEST(TOVN_UsbThread, AnOrphanedSlotIsSwitchedToAndStopped) {
    struct TCase {
        const char* Name;
        bool UserLeft;
    };
    // A slot nobody used is stopped at its first report. After a user left, one report is let pass
    // and the second one triggers the stop.
    for (const TCase& c : {TCase{"never used", false}, TCase{"user left", true}}) {
        SCOPED_TRACE(c.Name);
        TEspCounter esp;
        if (c.UserLeft) {
            TOVN_UsbDevice* gone = esp.JoinAndLogin(3);
            esp.Rig.Thread->RemoveDevice(gone);
            // The first report after a user left is expected.
            esp.Read(esp.Stream.Measurement(3));
            EXPECT_THAT(esp.Rig.Thread->GetCommands(), IsEmpty());
            EXPECT_EQ(esp.Rig.Thread->GetClosedDevices(), 0);
        }
        esp.Read(esp.Stream.Measurement(3));
        EXPECT_THAT(esp.Rig.Thread->GetCommands(), ElementsAre("UserID=3"));
        EXPECT_THAT(esp.Rig.Thread->GetMissingDisconnects(), IsEmpty());
        // Queued once, however many reports arrive meanwhile.
        esp.Read(esp.Stream.Measurement(3));
        EXPECT_THAT(esp.Rig.Thread->GetCommands(), ElementsAre("UserID=3"));
        // Drops earlier transfers, so that only those of the next pump are compared. The single
        // queued entry turns into two transfers, first the switch to the slot and then the stop.
        esp.Rig.Device->ClearOuts();
        esp.Rig.Pump();
        EXPECT_THAT(esp.Rig.Outs(), ElementsAre(Bytes({0x02, 0x85, 0x2A}), Bytes({0x02, 0x85, 0x60})));
        EXPECT_EQ(esp.Owner->ReceiveBuffer->GetAmount(), 0u);
    }
}

TEST(TOVN_UsbThread, ATooManyUsersReportGoesToTheFirstUnmarkedNewUser) {
    TEspCounter esp;
    TOVN_UsbDevice* refused = esp.Rig.Join();
    refused->SetTooManyUsers();
    TOVN_UsbDevice* next = esp.Rig.Join();
    // The report carries slot 1, the owner's, yet the owner must get nothing: a report of this
    // type and code is not routed by its slot.
    const std::string report = esp.Stream.Next(0x73, 0xFE, 1);
    esp.Read(report);
    EXPECT_TRUE(next->TooManyUsers);
    EXPECT_TRUE(TUsbThreadRig::Ring(next) == report);
    EXPECT_EQ(refused->ReceiveBuffer->GetAmount(), 0u);
    EXPECT_EQ(esp.Owner->ReceiveBuffer->GetAmount(), 0u);
}

TEST(TOVN_UsbThread, AMeasurementConfirmsTheCommandItAnswers) {
    struct TCase {
        const char* Name;
        std::uint8_t Command;
        int Type;
        std::uint32_t Counter; // scrambler in its low bits
        TOVN_CmdResponse After;
    };
    // For the interval the low hex digits of command and type have to agree (0x23 with 0x03, not
    // 0x02). For the mode the low digit of the command is held against the high digit of the type
    // (0x43 with 0x33, not 0x13). The channel and phase reset commands are confirmed by a plain
    // measurement.
    const TCase cases[] = {
        {"interval shown", 0x23, 0x03, 0, crNone},  {"interval not yet", 0x23, 0x02, 0, crInterval},
        {"mode shown", 0x43, 0x33, 0, crNone},      {"mode not yet", 0x43, 0x13, 0, crMode},
        {"scrambler shown", 0x5E, 0x03, 1, crNone}, {"scrambler not yet", 0x5F, 0x03, 1, crScrambler},
        {"channels", 0x33, 0x03, 0, crNone},        {"phase reset", 0x0A, 0x03, 0, crNone},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TEspCounter esp;
        esp.Rig.Thread->AddCommand(Bytes({0x01, c.Command}), esp.Owner);
        esp.Rig.Pump();
        // Without a wait in progress the cases that expect crNone would pass even if the report
        // confirmed nothing.
        ASSERT_NE(esp.Owner->CmdResponse.load(), crNone);
        esp.Read(esp.Stream.Next(c.Type, 0, 1, std::string(16, '\x11'), c.Counter));
        EXPECT_EQ(esp.Owner->CmdResponse.load(), c.After);
    }
}

TEST(TOVN_UsbThread, ASettingsReportEndsTheWaitUnlessChannelsAreAwaited) {
    for (TOVN_CmdResponse awaited : {crInterval, crMode, crScrambler, crChannel}) {
        SCOPED_TRACE(int(awaited));
        TEspCounter esp;
        esp.Owner->SetCmdResponse(awaited);
        esp.Read(esp.Stream.Next(0x73, 0x23, 1));
        // A wait for channels has to outlast the settings report; the channels case of the test
        // above is ended by a measurement instead.
        EXPECT_EQ(esp.Owner->CmdResponse.load(), awaited == crChannel ? crChannel : crNone);
    }
}

TEST(TOVN_UsbThread, AStorageBlobReachesEveryBoundUser) {
    TEspCounter esp;
    // Created before the join because b takes its log id; the owner keeps the silent one.
    TLogCapture logs(3);
    TOVN_UsbDevice* b = esp.JoinAndLogin(2, logs.Id());
    TOVN_UsbDevice* waiting = esp.Rig.Join(3);
    const std::string blob = esp.Stream.Next(0x78, 'b' | (1 << 8), 1, TextValues("blob data"));
    esp.Read(blob);
    EXPECT_TRUE(TUsbThreadRig::Ring(esp.Owner) == blob);
    EXPECT_TRUE(TUsbThreadRig::Ring(b) == blob);
    // This user has joined but not logged in, so it is not bound and gets no copy.
    EXPECT_EQ(waiting->ReceiveBuffer->GetAmount(), 0u);
    // The text is split around the escape because b and e are hex digits: written in one literal,
    // they would be read as part of \xFC.
    EXPECT_THAT(logs.Text(), HasSubstr("TOVN_UsbThread.ReadESP blob von user 1 " + std::string(1, '\xFC') +
                                       "bernehmen: "));
}

TEST(TOVN_UsbThread, TheHardFeatureAnswerGoesToEveryBoundUser) {
    struct TCase {
        const char* Name;
        int Type;
        int Code;
        bool Opt7019;
        bool Delivered;
    };
    const TCase cases[] = {
        {"tools answer", 0x71, 0, false, false},
        {"storage item", 0x78, 'i' | (5 << 8), false, false},
        {"storage item for the source", 0x78, 'i' | (5 << 8), true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TEspCounter esp;
        TOVN_UsbDevice* b = esp.JoinAndLogin(2);
        esp.Owner->Opt7019 = c.Opt7019;
        esp.Rig.Thread->RequestHardFeature();
        esp.Rig.Pump();
        // The last two bytes, 0x69 and 0x05, are 'i' and 5, the same pair the storage items carry
        // in their code.
        ASSERT_THAT(esp.Rig.Outs().back(), Bytes({0x04, 0x85, 0x45, 0x69, 0x05}));
        // The payload is the length byte 4, then 05 20 01 00 with the low byte first, then zeros
        // up to eight bytes.
        const std::string answer = esp.Stream.Next(c.Type, c.Code, 1, TextValues(LE(0x00012005, 4)));
        esp.Read(answer);
        EXPECT_EQ(esp.Owner->HardFeature32, 0x00012005u);
        EXPECT_EQ(b->HardFeature32, 0x00012005u);
        EXPECT_FALSE(esp.Rig.Thread->IsHardFeatureRequested());
        // While the request is open even a 0x71 answer stays out of the tools ring, where it would
        // otherwise go.
        EXPECT_EQ(TUsbThreadRig::Tools(esp.Owner), "");
        EXPECT_TRUE(TUsbThreadRig::Ring(esp.Owner) == (c.Delivered ? answer : std::string()));
    }
}

TEST(TOVN_UsbThread, ToolsReportsGoToTheToolsRingAndAConnectedUsersAnswerAlsoToTheReports) {
    TEspCounter esp;
    esp.Rig.Thread->AddCommand(Bytes({0x03, 0x85, 0x42, 0x01}), esp.Owner);
    esp.Rig.Pump();
    const std::string table = Bytes({2, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 7, 0, 0, 0, 0});
    esp.Read(esp.Stream.Next(0x76, 0, 1, table));
    EXPECT_TRUE(TUsbThreadRig::Tools(esp.Owner) == table);
    TTransmitReport users;
    users.SetConnectedUsers(table);
    EXPECT_TRUE(TUsbThreadRig::Ring(esp.Owner) == users.ToRawString());
    EXPECT_FALSE(esp.Rig.Thread->IsConnectedUsersRequested());

    // Without a request only the tools ring gets the answer.
    esp.Owner->ReceiveBuffer->Clear();
    esp.Read(esp.Stream.Next(0x71, 0, 1, TextValues("flash")));
    // Tools only peeks, so the table still stands in front. The length byte and the two padding
    // bytes of the 0x71 payload are gone, whereas the 0x76 table was passed on whole.
    EXPECT_TRUE(TUsbThreadRig::Tools(esp.Owner) == table + "flash");
    EXPECT_EQ(esp.Owner->ReceiveBuffer->GetAmount(), 0u);
}

TEST(TOVN_UsbThread, DebugAndBufferClearedReportsAreNotDelivered) {
    TEspCounter esp;
    esp.Owner->ReceiveBuffer->WriteString("old");
    esp.Read(esp.Stream.Next(0x7E, 0, 1, std::string(8, '\x01')));
    EXPECT_TRUE(TUsbThreadRig::Ring(esp.Owner) == "old");
    esp.Read(esp.Stream.BufferCleared(1));
    // The flag is taken before the amount is checked, since it would hide whatever the ring still
    // held.
    EXPECT_TRUE(esp.Owner->ReceiveBuffer->GetBufferCleared());
    EXPECT_EQ(esp.Owner->ReceiveBuffer->GetAmount(), 0u);
}

TEST(TOVN_UsbThread, DuringAReconnectOnlyTheReportThatContinuesTheStreamIsUsed) {
    TEspCounter esp;
    // The login moved the position from 0x100 by 4 for the bare header and by 6 for the version
    // with its one value, so the stream continues at 0x10A.
    const std::uint32_t resume = esp.Stream.Ptr;
    esp.Owner->Reconnected = true;
    // The repeat-from-address command starts the watch.
    esp.Rig.Thread->AddCommand(Bytes({0x06, 0x04, 0x73, 0x00, 0x00, 0x01, 0x00}), esp.Owner);
    esp.Rig.Pump();
    // A report from another position is dropped, at first without an error.
    esp.Stream.Ptr = 0x5000;
    esp.Read(esp.Stream.Measurement(1));
    EXPECT_EQ(esp.Owner->ReceiveBuffer->GetAmount(), 0u);
    EXPECT_EQ(esp.Owner->GetErrorCode(), OVN_No_Err);
    // Just over a second of fake time. The expiry is noticed when the next report is read, and it
    // does not end the reconnection: a report at the awaited position is still accepted
    // afterwards.
    esp.Rig.Clock += 1001;
    esp.Read(esp.Stream.Measurement(1));
    EXPECT_EQ(esp.Owner->GetErrorCode(), OVN_Err_Reconnected);
    EXPECT_EQ(esp.Owner->GetErrorText(), "Data lost! Data transfer restarted");
    EXPECT_EQ(esp.Owner->ReceiveBuffer->GetAmount(), 0u);

    esp.Stream.Ptr = resume;
    const std::string report = esp.Stream.Measurement(1);
    esp.Read(report);
    EXPECT_TRUE(TUsbThreadRig::Ring(esp.Owner) == report);
    EXPECT_FALSE(esp.Owner->Reconnected);
}

TEST(TOVN_UsbThread, OutsideAReconnectAGapInTheStreamIsOnlyNoted) {
    TEspCounter esp;
    // Moves the position from 0x10A to 0x14A. The measurement takes 8 positions for its 32 bytes,
    // so RepeatPosition has to end at 0x152, just behind the delivered report.
    esp.Stream.Ptr += 0x40;
    const std::string report = esp.Stream.Measurement(1);
    esp.Read(report);
    EXPECT_TRUE(TUsbThreadRig::Ring(esp.Owner) == report);
    EXPECT_EQ(esp.Owner->RepeatPosition.load(), esp.Stream.Ptr);
}

TEST(TOVN_UsbThread, ALoginWaitOverFiveSecondsWithCommandsPendingEndsTheThread) {
    TEspCounter esp;
    esp.Owner->SetCmdResponse(crLogin);
    esp.Rig.Thread->AddCommand(Bytes({0x01, 0x0F}), esp.Owner);
    EXPECT_TRUE(esp.Rig.Thread->Read());
    // Exactly 5000 ms still counts as waiting, and the number of reads made meanwhile does not
    // matter because the clock stands still. One millisecond more ends the thread.
    esp.Rig.Clock += 5000;
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(esp.Rig.Thread->Read());
    esp.Rig.Clock += 1;
    EXPECT_FALSE(esp.Rig.Thread->Read());
    EXPECT_EQ(esp.Rig.Thread->GetLastError(), 110);
    EXPECT_EQ(esp.Rig.Thread->GetLastErrorText(),
              "TOVN_UsbThread.ReadESPNoReceive wait login expired: terminate Thread");
}

TEST(TOVN_UsbThread, AFailedStreamReadEndsTheThread) {
    TEspCounter esp;
    // The failure is queued on 0x82, the endpoint that also delivers the data. It has to reach the
    // owner as well, with the same number 4 in its text.
    esp.Rig.Device->QueueInStatus(0x82, TUsbTransferStatus::Error, UsbErrNoDevice);
    EXPECT_FALSE(esp.Rig.Thread->Read());
    EXPECT_EQ(esp.Rig.Thread->GetLastError(), 4);
    EXPECT_EQ(esp.Owner->GetErrorText(), "Reading from USB failed: (4)=" + UsbErrorName(UsbErrNoDevice));
}

// Reports, pieces of reports and noise in any order: nothing is read outside a
// buffer and only whole reports reach the ring.
TEST(TOVN_UsbThread, AnArbitraryStreamIsReadSafely) {
    TEspCounter esp;
    std::mt19937 random(5);
    std::string stream;
    for (int i = 0; i < 400; ++i) {
        // The values 3 and 4 fall to the default, so about two pieces in five are whole reports
        // that let the reader get back in step.
        switch (random() % 5) {
        case 0:
            for (int n = static_cast<int>(random() % 40); n > 0; --n)
                stream.push_back(static_cast<char>(random()));
            break;
        case 1:
            // At most 31 of the 32 bytes are taken, so this piece is never a whole report.
            stream += esp.Stream.Measurement(1).substr(0, random() % 32);
            break;
        case 2: {
            std::string r = esp.Stream.Next(static_cast<int>(random() % 256), static_cast<int>(random()),
                                            1 + static_cast<int>(random() % 16),
                                            std::string(8 * (random() % 30), '\x33'));
            // Overwrites the value count, so the announced length seldom fits the bytes present:
            // there are at most 29 values, while the byte can say up to 255.
            r[5] = static_cast<char>(random());
            stream += r;
            break;
        }
        default:
            stream += esp.Stream.Measurement(1);
        }
    }
    // Cuts the stream into transfers of 1 to 300 bytes without regard to report borders; substr
    // shortens the last one.
    for (std::size_t p = 0; p < stream.size();) {
        const std::size_t n = 1 + random() % 300;
        esp.Rig.In(stream.substr(p, n));
        p += n;
    }
    // A terminated thread may leave transfers pending, so the loop has to watch for that as well.
    while (esp.Rig.Device->PendingIn(0x82) > 0 && !esp.Rig.Thread->IsTerminated())
        esp.Rig.Thread->Read();
    const std::string ring = TUsbThreadRig::Ring(esp.Owner);
    for (std::size_t p = 0; p < ring.size();) {
        ASSERT_EQ(ring.compare(p, 4, "PHM2"), 0) << "at " << p;
        // The cast matters where char is signed: a count of 0x80 or more would turn negative. A
        // count of 2 gives 32 bytes, and the next magic has to stand right there.
        const std::size_t size = 16 + 8 * static_cast<std::uint8_t>(ring[p + 5]);
        ASSERT_LE(p + size, ring.size());
        p += size;
    }
}
