/*
 * Feeds the USB thread hand-made CDC blocks and checks where their bytes end up. A block is a
 * 32-byte header followed by a body. The header names a slot, the body size, the payload's count
 * and offset, and flags, and Read turns that into data in a user's receive or tools ring, a state
 * change or an error. Tests start from a running thread with one user on slot 1, join further
 * users if needed, queue packets on endpoint 0x82 and call Read. Damaged or incomplete blocks cost
 * data but leave the thread running, while a failed transfer makes Read return false.
 */
#include "devices/usb/OVN_UsbThread.h"

#include "core/CircularBuffer.h"
#include "core/OVN_Utils.h"
#include "devices/usb/OVN_UsbDevice.h"
#include "devices/usb/UsbThreadRig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

using namespace usbthread_test;
using testing::ElementsAre;

namespace {

// A ColdFire counter whose owner asks for slot 1 and is bound to it by a
// first (empty) block.
struct TColdfire {
    TUsbThreadRig Rig{false};
    TOVN_UsbDevice* Owner = nullptr;

    // The order matters: the user exists before the thread starts on it, and the empty block must
    // come last because it is what binds the user to its slot. Tests can therefore expect an empty
    // receive ring at their start.
    TColdfire() {
        Owner = Rig.AddUser(1);
        Rig.Start(Owner);
        Block(TCdcHeader{}, "");
    }
    // Queues one whole block and calls Read exactly once, so a test using it also shows that a
    // single Read collects all packets of a block.
    void Block(const TCdcHeader& h, const std::string& payload) {
        Rig.InBlock(CdcBlock(h, payload));
        Rig.Thread->Read();
    }
    TUsbThreadRig& operator*() { return Rig; }
};

TCdcHeader Slot(int slot, std::uint32_t size = 64) {
    TCdcHeader h;
    h.Slot = slot;
    h.Size = size;
    return h;
}

} // namespace

// The payload sits inside the body at Offset modulo Size, and only Count bytes of the body may
// reach the ring. With Size 64 and Offset 0x50 (80) the payload starts at 16 and ends at 36. With
// Size 1024 and Offset 24 the 1000 bytes end exactly at the end of the body, the largest count
// that still fits.
TEST(TOVN_UsbThread, ABlockReadInPacketsDeliversExactlyItsByteCountToItsSlot) {
    struct TCase {
        std::uint32_t Size;
        std::size_t Count;
        std::uint32_t Offset;
    };
    // 512 bytes of body arrive as 64 + 7 x 64 + 32 bytes; an Offset word is
    // taken modulo the body size.
    for (const TCase& c : {TCase{512, 100, 0}, TCase{64, 20, 0x50}, TCase{1024, 1000, 24}}) {
        SCOPED_TRACE(c.Size);
        TColdfire cf;
        TOVN_UsbDevice* b = cf.Rig.Join(2);
        TCdcHeader h = Slot(2, c.Size);
        h.Offset = c.Offset;
        const std::string payload = Payload(c.Count);
        cf.Block(h, payload);
        // Nothing may stay queued after the one Read, or the next Read would take leftover body
        // bytes for a header.
        EXPECT_EQ(cf.Rig.Device->PendingIn(0x82), 0u);
        EXPECT_EQ(cf.Rig.Thread->GetBoundDevice(2), b);
        EXPECT_EQ(b->CFUserID.load(), 2);
        EXPECT_TRUE(TUsbThreadRig::Ring(b) == payload);
        EXPECT_EQ(cf.Owner->ReceiveBuffer->GetAmount(), 0u);
        EXPECT_EQ(cf.Rig.Thread->GetLastError(), 0);
    }
}

// Both joined users are still without a slot. The one already marked as refused comes first in the
// list but is passed over, so the payload goes to the second.
TEST(TOVN_UsbThread, ABlockWithoutRingPositionsGoesToTheFirstNewUserWithASlotLeft) {
    TColdfire cf;
    TOVN_UsbDevice* refused = cf.Rig.Join();
    refused->SetTooManyUsers();
    TOVN_UsbDevice* waiting = cf.Rig.Join();
    TCdcHeader h;
    h.NoUser = true;
    cf.Block(h, Payload(12));
    EXPECT_TRUE(TUsbThreadRig::Ring(waiting) == Payload(12));
    EXPECT_EQ(refused->ReceiveBuffer->GetAmount(), 0u);
    // The slot-less block binds nobody.
    EXPECT_THAT(cf.Rig.Thread->GetNewDevices(), ElementsAre(refused, waiting));
}

// The joined user either asked for slot 2 or, with 255, for none in particular. A block for slot 3
// leaves the first unbound and its payload is dropped, while the second is bound to slot 3 by that
// same block and receives its 8 bytes.
TEST(TOVN_UsbThread, ABlockOfASlotNobodyWaitsForIsDropped) {
    struct TCase {
        std::uint8_t UserId;
        bool Bound;
    };
    // A user that asked for no slot takes whatever slot the counter gives.
    for (const TCase& c : {TCase{2, false}, TCase{255, true}}) {
        SCOPED_TRACE(int(c.UserId));
        TColdfire cf;
        TOVN_UsbDevice* b = cf.Rig.Join(c.UserId);
        cf.Block(Slot(3), Payload(8));
        EXPECT_EQ(cf.Rig.Thread->GetBoundDevice(3) == b, c.Bound);
        EXPECT_EQ(b->ReceiveBuffer->GetAmount(), c.Bound ? 8u : 0u);
        EXPECT_EQ(cf.Owner->ReceiveBuffer->GetAmount(), 0u);
    }
}

TEST(TOVN_UsbThread, ADamagedBlockIsLostAndTheNextGoodOneReportsTheLoss) {
    TCdcHeader tooLarge = Slot(1, 2048);
    // Only the first 64 bytes are kept, because the size in the header is enough to reject the
    // block.
    std::string tooLargeHeader = CdcBlock(tooLarge, Payload(10)).substr(0, 64);
    std::string badMagic = CdcBlock(Slot(1), Payload(10));
    badMagic[0] = 0x12;
    std::string countBeyondBody = CdcBlock(Slot(1), Payload(10));
    countBeyondBody[11] = 100; // ByteCount 100 in a 64-byte body
    struct TCase {
        const char* Name;
        std::string Bytes;
        const char* Text;
    };
    // The cases share error 74 and differ in the text. The short header gets another first byte
    // than the bad-magic case, so that its length of 20 instead of 32 is what gets reported.
    const TCase cases[] = {
        {"bad magic", badMagic, "ReadCDCBlock: CDC-Header-Block has bad format"},
        {"short header", badMagic.substr(0, 20).replace(0, 1, "\xBF"),
         "ReadCDCBlock: not enough bytes! requested=32, received=20"},
        {"count beyond body", countBeyondBody, "ReadCDCBlock: CDC-Header-Block has bad format"},
        {"body too large", tooLargeHeader, "ReadCDCBlock: CDC-Block too large! Size=2048, max=1024"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TColdfire cf;
        // At most one packet is queued, the header and up to 32 body bytes. The count case thus
        // has half of its 64-byte body and still reports a bad format rather than missing bytes,
        // which shows that the header is checked before the rest of the body is fetched.
        cf.Rig.In(c.Bytes.substr(0, 64));
        cf.Rig.Thread->Read();
        EXPECT_EQ(cf.Rig.Thread->GetLastError(), 74);
        EXPECT_EQ(cf.Rig.Thread->GetLastErrorText(), c.Text);
        // The rest of a damaged block is read as further bad headers.
        while (cf.Rig.Device->PendingIn(0x82) > 0)
            cf.Rig.Thread->Read();
        EXPECT_EQ(cf.Owner->ReceiveBuffer->GetAmount(), 0u);
        cf.Block(Slot(1), Payload(10, 3));
        // The loss is reported in the data stream itself: the lost-frames report stands before the
        // payload of the next good block, so a reader sees the gap at the right place. The good
        // block also resets the error to 0.
        EXPECT_TRUE(TUsbThreadRig::Ring(cf.Owner) == BuildUsbFramesLostFrame() + Payload(10, 3));
        EXPECT_EQ(cf.Rig.Thread->GetLastError(), 0);
        EXPECT_FALSE(cf.Rig.Thread->IsTerminated());
    }
}

TEST(TOVN_UsbThread, ABodyThatNeverCompletesIsLostInsteadOfWaitedFor) {
    TColdfire cf;
    // The 128 bytes are 32 of header and 96 of body, hence "received=96" against the 512 the
    // header announces.
    cf.Rig.In(CdcBlock(Slot(1, 512), Payload(100)).substr(0, 128));
    cf.Rig.Thread->Read();
    EXPECT_EQ(cf.Rig.Thread->GetLastError(), 74);
    EXPECT_EQ(cf.Rig.Thread->GetLastErrorText(),
              "ReadCDCBlock: not enough bytes! requested=512, received=96");
    EXPECT_FALSE(cf.Rig.Thread->IsTerminated());
    EXPECT_EQ(cf.Owner->ReceiveBuffer->GetAmount(), 0u);
    cf.Block(Slot(1), Payload(10));
    EXPECT_TRUE(TUsbThreadRig::Ring(cf.Owner) == BuildUsbFramesLostFrame() + Payload(10));
}

// The address in the header is compared with the stored position plus the payload just received.
// One byte too far (0x100B) is a gap, and an address far below the old position (0x000A) counts as
// a restart of the device. Either way the payload is delivered and the stored position takes over
// the counter's address, so later blocks are measured from there.
TEST(TOVN_UsbThread, AReconnectThatDoesNotContinueTheStreamFailsButTheBlockIsDelivered) {
    struct TCase {
        const char* Name;
        std::uint32_t RepeatAddress;
        OVN_Result Code;
        const char* Text;
    };
    // Position 0x1000 plus 10 payload bytes continues at 0x100A.
    const TCase cases[] = {
        {"continues", 0x100A, OVN_No_Err, ""},
        {"gap", 0x100B, OVN_Err_Reconnected, "Data lost! Data transfer restarted"},
        {"device restarted", 0x000A, OVN_Err_Reconnected, "Data lost! Device restarted"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TColdfire cf;
        // Position and reconnect mark have to be set before the block arrives, since the
        // comparison takes place while that block is read.
        cf.Owner->SetRepeatPosition(0x1000);
        cf.Owner->Reconnected = true;
        TCdcHeader h = Slot(1);
        h.Flags = 0x08;
        h.ReadPtr = c.RepeatAddress;
        cf.Block(h, Payload(10));
        EXPECT_EQ(cf.Owner->GetErrorCode(), c.Code);
        EXPECT_EQ(cf.Owner->GetErrorText(), c.Text);
        EXPECT_TRUE(TUsbThreadRig::Ring(cf.Owner) == Payload(10));
        EXPECT_EQ(cf.Owner->RepeatPosition.load(), c.RepeatAddress);
        // The counter reporting its buffer level ends the reconnect.
        EXPECT_FALSE(cf.Owner->Reconnected);
    }
}

// The answer is recognised by its text. The report part goes to the ring, while the 16 bytes
// behind it are cut off and turned into ConnectedText. One changed letter ("Two") is enough for
// the payload to be passed on whole, table included, with the user left unmarked.
TEST(TOVN_UsbThread, ATooManyUsersAnswerMarksTheUserAndKeepsItsReportPart) {
    const std::string report = Bytes({0x00, 0x13, 0x7F, 0xFA}) + "Too Many Users 01";
    // Four entries of four bytes: the expected text shows 0,0,0,2 as "USB", the second entry as a
    // dotted address and the all-zero entries as "---".
    const std::string table = Bytes({0, 0, 0, 2, 10, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0});
    struct TCase {
        const char* Name;
        std::string Payload;
        bool Marked;
        std::string Delivered;
        std::string Connected;
    };
    const TCase cases[] = {
        {"with users", report + table, true, report, "Connected: USB     10.0.0.7     ---     ---     "},
        {"without users", report, true, report, ""},
        {"other text", Bytes({0x00, 0x13, 0x7F, 0xFA}) + "Two Many Users 01" + table, false,
         Bytes({0x00, 0x13, 0x7F, 0xFA}) + "Two Many Users 01" + table, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TColdfire cf;
        TOVN_UsbDevice* x = cf.Rig.Join();
        TCdcHeader h;
        h.NoUser = true;
        cf.Block(h, c.Payload);
        EXPECT_EQ(x->TooManyUsers.load(), c.Marked);
        EXPECT_TRUE(TUsbThreadRig::Ring(x) == c.Delivered);
        EXPECT_EQ(x->ConnectedText, c.Connected);
    }
}

// The block carries slot 1 in its header, yet its tools data must go to the user on slot 2,
// because that user sent the command. With 16 bytes the answer is also wrapped in an internal
// frame for the receive ring and the request is closed. With 15 bytes it is too short for that:
// the data still reaches the tools ring, but no report is made and the request stays open.
TEST(TOVN_UsbThread, ToolsDataGoesToTheUserThatAskedAndAConnectedUsersAnswerAlsoToItsReports) {
    struct TCase {
        std::size_t Count;
        bool Report;
    };
    for (const TCase& c : {TCase{16, true}, TCase{15, false}}) {
        SCOPED_TRACE(c.Count);
        TColdfire cf;
        TOVN_UsbDevice* b = cf.Rig.Join(2);
        // The empty block binds the second user to slot 2 before it sends its command.
        cf.Block(Slot(2), "");
        cf.Owner->MultiUSB = true;
        cf.Rig.Thread->AddCommand(Bytes({0x03, 0x85, 0x42, 0x01}), b);
        cf.Rig.Pump();
        ASSERT_TRUE(cf.Rig.Thread->IsConnectedUsersRequested());
        TCdcHeader h = Slot(1);
        h.Flags = 0x02;
        cf.Block(h, Payload(c.Count));
        EXPECT_TRUE(TUsbThreadRig::Tools(b) == Payload(c.Count));
        EXPECT_EQ(TUsbThreadRig::Tools(cf.Owner), "");
        const std::string frame = BuildInternalFrame(Bytes({0x70, 0x30}) + Payload(c.Count));
        EXPECT_TRUE(TUsbThreadRig::Ring(b) == (c.Report ? frame : std::string()));
        EXPECT_EQ(cf.Rig.Thread->IsConnectedUsersRequested(), !c.Report);
    }
}

// A read in status 1 or 2 moves to 3 once all 76 bytes are there, which empties the tools ring and
// yields the serial number. With only 30 bytes the status stays 2 and the bytes wait in the ring.
// In status 0 or 3 no read is under way, so the data is left in the ring for others and the serial
// number stays at -1.
TEST(TOVN_UsbThread, ToolsDataContinuesAFlashReadUnderWayOfItsUser) {
    // 76 bytes with the serial number at 48..51.
    std::string block = Payload(76, 5);
    block.replace(48, 4, BE32(0x0001ABCD));
    struct TCase {
        const char* Name;
        std::int32_t Status;
        std::size_t Count;
        std::int32_t After;
        std::int32_t Serial;
        std::size_t Left; // bytes still in the tools ring
    };
    const TCase cases[] = {
        {"asked", 1, 76, 3, 0x0001ABCD, 0},
        {"waiting", 2, 76, 3, 0x0001ABCD, 0},
        {"waiting, part of it", 2, 30, 2, -1, 30},
        {"no read", 0, 76, 0, -1, 76},
        {"read done", 3, 76, 3, -1, 76},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TColdfire cf;
        cf.Owner->FirmwareVersion = 20;
        cf.Owner->FlashReadStatus = c.Status;
        cf.Owner->FlashReadStartTick = cf.Owner->TickNow();
        // The body is 128 bytes because the 76-byte block would not fit the default of 64.
        TCdcHeader h = Slot(1, 128);
        h.Flags = 0x02;
        cf.Block(h, block.substr(0, c.Count));
        EXPECT_EQ(cf.Owner->FlashReadStatus, c.After);
        EXPECT_EQ(cf.Owner->SerialNumberValue.load(), c.Serial);
        // The data becomes valid only if this block completed the read; a status that was already
        // 3 beforehand does not count.
        EXPECT_EQ(cf.Owner->FlashDataValid, c.After == 3 && c.Status != 3);
        EXPECT_EQ(cf.Owner->ToolsBuffer->GetAmount(), c.Left);
        EXPECT_EQ(cf.Owner->ReceiveBuffer->GetAmount(), 0u);
    }
}

// Ignoring is kept per slot: while slot 2 drops its data, slot 1 goes on receiving. Flag 0x01 in a
// header ends it, and the payload of that very block already counts as new data, so the ring ends
// up with payloads 3 and 4 but not 1.
TEST(TOVN_UsbThread, BlocksOfASlotAreIgnoredAfterAStreamInterruptingCommandUntilTheCounterClears) {
    TColdfire cf;
    TOVN_UsbDevice* b = cf.Rig.Join(2);
    cf.Block(Slot(2), "");
    cf.Rig.Thread->AddCommand(Bytes({0x01, 0xA3}), b);
    cf.Rig.Pump();
    ASSERT_TRUE(cf.Rig.Thread->IsIgnoringData(2));

    cf.Block(Slot(2), Payload(10, 1));
    EXPECT_EQ(b->ReceiveBuffer->GetAmount(), 0u);
    EXPECT_TRUE(b->ReceiveBuffer->GetBufferCleared());
    cf.Block(Slot(1), Payload(10, 2));
    EXPECT_TRUE(TUsbThreadRig::Ring(cf.Owner) == Payload(10, 2));

    TCdcHeader cleared = Slot(2);
    cleared.Flags = 0x01;
    cf.Block(cleared, Payload(10, 3));
    EXPECT_FALSE(cf.Rig.Thread->IsIgnoringData(2));
    // The report device learns of the cleared buffer before the new data.
    EXPECT_TRUE(b->ReceiveBuffer->GetBufferCleared());
    cf.Block(Slot(2), Payload(10, 4));
    EXPECT_TRUE(TUsbThreadRig::Ring(b) == Payload(10, 3) + Payload(10, 4));
}

TEST(TOVN_UsbThread, AChannelSelectionInTheHeaderBecomesAReportBeforeThePayload) {
    TColdfire cf;
    TCdcHeader h = Slot(1);
    // The selection sits above the low flag byte: 0x123456 shifted by 8, together with 0x04, gives
    // 0x12345604.
    h.Flags = 0x04 | (0x123456u << 8);
    cf.Block(h, Payload(10));
    EXPECT_TRUE(TUsbThreadRig::Ring(cf.Owner) == BuildChannelSelectionFrame(0x123456) + Payload(10));
}

// The fill level is the write position minus the read position, 0x150 - 0x100 = 0x50. MultiUSB is
// cleared beforehand so that only this block can have set it.
TEST(TOVN_UsbThread, TheHeaderReportsTheCountersBufferAndSeveralUsers) {
    TColdfire cf;
    TCdcHeader h = Slot(1);
    h.Flags = 0x20;
    h.WritePtr = 0x150;
    h.ReadPtr = 0x100;
    cf.Owner->MultiUSB = false;
    cf.Block(h, Payload(4));
    EXPECT_EQ(cf.Owner->GetTransmitBufferAmount(), 0x50u);
    EXPECT_TRUE(cf.Owner->MultiUSB);
}

// Unlike a damaged block, a failed transfer makes Read return false and puts the error text on the
// user. The text tells whether the header or the body was being read, and the error number depends
// on the transfer code: 9 for a pipe error, 6 for the others.
TEST(TOVN_UsbThread, AFailedBlockReadEndsTheThread) {
    struct TCase {
        const char* Name;
        bool InBody;
        int Code;
        int LastError;
        const char* Context;
    };
    const TCase cases[] = {
        {"gone", false, UsbErrNoDevice, 6, "Reading from USB failed"},
        {"i/o", false, UsbErrIO, 6, "Reading from USB failed"},
        {"pipe", false, UsbErrPipe, 9, "Reading from USB failed"},
        {"gone in body", true, UsbErrNoDevice, 6, "Reading CDC-Block failed"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TColdfire cf;
        // A valid first packet announces 512 bytes of body, so the queued error meets the read of
        // the remaining body instead of the header.
        if (c.InBody) cf.Rig.In(CdcBlock(Slot(1, 512), Payload(100)).substr(0, 64));
        cf.Rig.Device->QueueInStatus(0x82, TUsbTransferStatus::Error, c.Code);
        EXPECT_FALSE(cf.Rig.Thread->Read());
        EXPECT_EQ(cf.Rig.Thread->GetLastError(), c.LastError);
        EXPECT_EQ(cf.Owner->GetErrorText(),
                  std::string(c.Context) + ": (" + std::to_string(-c.Code) + ")=" + UsbErrorName(c.Code));
    }
}

// Headers with every kind of size, count and offset, followed by any number
// of body bytes: nothing is read or written outside a buffer, and only the
// payloads of whole, valid blocks reach a ring.
TEST(TOVN_UsbThread, ArbitraryBlocksFromTheCounterAreReadSafely) {
    TColdfire cf;
    TOVN_UsbDevice* b = cf.Rig.Join(255);
    // The fixed seed gives the same sequence in each run, so a failure can be repeated.
    std::mt19937 random(11);
    const std::uint32_t sizes[] = {0,   1,   31,   32,   33,   63,          64,
                                   512, 961, 1024, 1025, 4096, 0x80000000u, 0xFFFFFFFFu};
    std::size_t deliverable = 0;
    for (int i = 0; i < 300; ++i) {
        TCdcHeader h;
        h.Size =
            random() % 4 == 0 ? static_cast<std::uint32_t>(random()) : sizes[random() % std::size(sizes)];
        h.Slot = 1 + static_cast<int>(random() % 4);
        h.Offset = static_cast<std::uint32_t>(random());
        h.Flags = static_cast<std::uint32_t>(random()) & ~0x02u;
        const std::uint32_t count = random() % 2 == 0 ? random() % 80 : static_cast<std::uint32_t>(random());
        // The header is built with harmless values first and then patched in its big-endian words
        // at 4, 8 and 12, so sizes and counts that fit no real body never reach the block builder.
        std::string header = CdcBlock(TCdcHeader{0, 0, h.Flags, h.Slot}, "").substr(0, 32);
        header.replace(4, 4, BE32(h.Size));
        header.replace(8, 4, BE32(count));
        header.replace(12, 4, BE32(h.Offset));
        const std::size_t bodyBytes = random() % 1200;
        std::string stream = header + Payload(bodyBytes, i);
        // The mask equals a modulo for powers of two. For size 0 it becomes 0xFFFFFFFF and keeps
        // the offset whole, so the check below then passes only with offset and count both 0,
        // which adds nothing.
        const std::uint32_t offset = h.Offset & (h.Size - 1);
        // The sum is formed in 64 bits because it could wrap in 32: offset 1 plus count 0xFFFFFFFF
        // would give 0 and look valid.
        if (h.Size <= TOVN_UsbThread::MaxCDCBlockSize && std::uint64_t{offset} + count <= h.Size &&
            bodyBytes >= h.Size)
            deliverable += count;
        for (std::size_t p = 0; p < stream.size(); p += 64)
            cf.Rig.In(stream.substr(p, 64));
        // Surplus body bytes are read on as headers until the queue is empty. The check for
        // termination keeps the loop from spinning if the thread ends with packets still queued.
        while (cf.Rig.Device->PendingIn(0x82) > 0 && !cf.Rig.Thread->IsTerminated())
            cf.Rig.Thread->Read();
        ASSERT_FALSE(cf.Rig.Thread->IsTerminated());
    }
    const std::size_t received = cf.Owner->ReceiveBuffer->GetAmount() + b->ReceiveBuffer->GetAmount() +
                                 cf.Owner->ToolsBuffer->GetAmount() + b->ToolsBuffer->GetAmount();
    // This is an upper bound, not an exact count, since valid blocks for slots nobody holds are
    // counted as deliverable too. On top of the payloads it allows one lost-frames report and one
    // channel-selection report per round.
    EXPECT_LE(received, deliverable + 300 * BuildUsbFramesLostFrame().size() +
                            300 * BuildChannelSelectionFrame(0).size());
}
