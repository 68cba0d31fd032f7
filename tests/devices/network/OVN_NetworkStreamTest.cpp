/*
 * Feeds byte streams straight into the two network stream decoders, without sockets, and checks
 * the receive ring, the tools ring, the error state and the log. A Coldfire peer sends header
 * blocks, an ESP peer sends reports; TStream picks the decoder by peer type and carries undecoded
 * bytes from one feed to the next. The tests cover splits at arbitrary offsets, resynchronising
 * after damage, repeated blocks, reconnects, overflow and the settling of awaited command
 * responses. The last one replays mutated and random bytes to see that decoding ends.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "core/CircularBuffer.h"
#include "core/OVN_TransmitReport.h"
#include "core/OVN_Utils.h"
#include "devices/network/OVN_NetworkDevice.h"
#include "devices/usb/UsbThreadRig.h"
#include "fakes/LogCapture.h"

using testing::HasSubstr;
using testing::Not;
using usbthread_test::BE32;
using usbthread_test::CdcBlock;
using usbthread_test::TCdcHeader;
using usbthread_test::TTxStream;
using usbthread_test::TxReport;

namespace {

// A device whose data connection is fed directly, the way the server's
// connection thread does: the remaining bytes go in front of each receive.
struct TStream {
    // Must stay ahead of Device, whose initialiser uses Logs.Id(). Members are built in
    // declaration order and destroyed in reverse, so the log also outlives the device.
    TLogCapture Logs{3};
    TOVN_NetworkDevice Device{Logs.Id(), 0, nullptr, true, "127.0.0.1", ""};

    explicit TStream(TOVN_PeerType peer) { Device.PeerType = peer; }

    void Feed(const std::string& bytes) {
        // The leftover is copied out and cleared before decoding, because the decoder may store a
        // new one there. Without the clear the old bytes could be decoded again with the next
        // feed.
        const std::string data = Device.Stream.RemainingData + bytes;
        Device.Stream.RemainingData.clear();
        if (Device.PeerType == ptESP)
            DecodeESPStream(Device, Device.Name, Device.Stream, data);
        else
            DecodeCDCStream(Device, Device.Name, Device.Stream, data);
    }
    // Takes the cleared mark first, as the report device does.
    std::string Ring() {
        // The take comes first so that it runs even when Cleared is already true; the other order
        // would short-circuit and leave the mark set in the device.
        Cleared = Device.TakeBufferCleared() || Cleared;
        std::string s;
        // A peek does not consume, so tests that want just the newest bytes clear the ring in
        // between.
        Device.ReceiveBuffer->PeekAnsiString(s, static_cast<std::int32_t>(Device.ReceiveBuffer->GetAmount()));
        return s;
    }
    // Unlike Ring this consumes: a second call returns only what arrived since.
    std::string Tools() { return Device.ReadAllToolsData(); }
    bool Cleared = false;
};

// Blocks of slot 1 that continue each other in the module's ring.
struct TCdcStream {
    // Advances by the payload size, so with ten payload bytes the blocks get 0x100, 0x10A, 0x114.
    // An unchanged pointer would make the decoder drop a block as a repeat.
    std::uint32_t Read = 0x100;
    std::string Next(const std::string& payload, std::uint32_t flags = 0) {
        TCdcHeader h;
        h.Flags = flags;
        h.ReadPtr = Read;
        Read += static_cast<std::uint32_t>(payload.size());
        return CdcBlock(h, payload);
    }
};

const std::string CFrames =
    usbthread_test::Bytes({0x02, 0x05, 0x70, 0x16, 0x00, 0x00, 0x00, 0x01, 0x11, 0xBF});

// The report an ESP stream puts into the ring in place of bytes it had to skip. The text has to
// match the decoder's to the letter.
std::string DataLost() {
    TTransmitReport lost;
    lost.SetDataLost("Read error on Network. Data lost!");
    return lost.ToRawString();
}

} // namespace

TEST(TOVN_NetworkStreamCF, ABlockSplitAnywhereIsDeliveredOnce) {
    TCdcStream cdc;
    const std::string block = cdc.Next(CFrames);
    // Offsets 1 to size - 1, so neither part is empty. The same block serves again because a new
    // TStream has not seen its pointer.
    for (std::size_t cut = 1; cut < block.size(); ++cut) {
        SCOPED_TRACE(cut);
        TStream s(ptColdfire);
        s.Feed(block.substr(0, cut));
        EXPECT_EQ(s.Device.ReceiveBuffer->GetAmount(), 0u);
        s.Feed(block.substr(cut));
        EXPECT_EQ(s.Ring(), CFrames);
        EXPECT_TRUE(s.Device.Stream.RemainingData.empty());
        EXPECT_FALSE(s.Device.Stream.FirstReceive);
        EXPECT_EQ(s.Device.GetCFUserID(), 1);
    }
}

TEST(TOVN_NetworkStreamCF, TheSameBlockTwiceIsDroppedAndFlagged) {
    TStream s(ptColdfire);
    TCdcStream cdc;
    const std::string block = cdc.Next(CFrames);
    // Both copies carry the same read pointer, which marks the second as a repeat. The next new
    // block resets the error flag.
    s.Feed(block + block);
    EXPECT_EQ(s.Ring(), CFrames);
    EXPECT_EQ(s.Device.Stream.ErrorFlags & CNetErrSameBlock, CNetErrSameBlock);
    EXPECT_THAT(s.Logs.Text(), HasSubstr("### NetworkDevice: received same block -> ignore it"));
    s.Feed(cdc.Next(CFrames));
    EXPECT_EQ(s.Ring(), CFrames + CFrames);
    EXPECT_EQ(s.Device.Stream.ErrorFlags, 0);
}

TEST(TOVN_NetworkStreamCF, UsersAnswerBecomesToolsDataAndAUsersReport) {
    TStream s(ptColdfire);
    TCdcStream cdc;
    const std::string users(16, '\x21');
    // The request mark is used up by the first tools answer, so the second answer below adds no
    // users report. Flag 0x02 is what sends a payload to the tools ring.
    s.Device.Stream.ReadConnectedUsers = true;
    s.Feed(cdc.Next(users, 0x02));
    EXPECT_EQ(s.Tools(), users);
    EXPECT_EQ(s.Ring(), BuildInternalFrame("p0" + users));
    EXPECT_FALSE(s.Device.Stream.ReadConnectedUsers);

    // Other tools answers only reach the tools ring.
    s.Device.ReceiveBuffer->Clear();
    s.Feed(cdc.Next(users, 0x02));
    EXPECT_EQ(s.Tools(), users);
    EXPECT_EQ(s.Ring(), "");
}

// A block continues the last one when its read pointer is the previous pointer plus its own
// payload: 0x100 + 10 for CFrames. The unchanged pointer 0x100 is a repeat and is dropped without
// an error. The two other pointers mean lost data: the old ring contents are thrown away, the new
// block is kept, and the text tells a device restart from a gap.
TEST(TOVN_NetworkStreamCF, AfterAReconnectTheRepeatAddressDecides) {
    struct TCase {
        const char* Name;
        std::uint32_t Repeat; // read pointer of the block after the reconnect
        OVN_Result Code;
        std::string Text;
        std::string Ring;
    };
    // The first block leaves the last repeat address at 0x100.
    const TCase cases[] = {
        {"fits", 0x100 + 10, OVN_No_Err, "", "old" + CFrames},
        {"repeated", 0x100, OVN_No_Err, "", "old"},
        {"restarted", 0x10000 + 10, OVN_Err_Reconnected, "Data lost! Device restarted", CFrames},
        {"gap", 0x1234, OVN_Err_Reconnected, "Data lost! Data transfer restarted", CFrames},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TStream s(ptColdfire);
        TCdcHeader h;
        h.ReadPtr = 0x100;
        s.Feed(CdcBlock(h, "old"));
        s.Device.Stream.AfterReconnect = true;
        h.ReadPtr = c.Repeat;
        s.Feed(CdcBlock(h, CFrames));
        EXPECT_EQ(s.Device.GetErrorCode(), c.Code);
        EXPECT_EQ(s.Device.GetErrorText(), c.Text);
        EXPECT_EQ(s.Ring(), c.Ring);
        EXPECT_FALSE(s.Device.Stream.AfterReconnect);
        EXPECT_EQ(s.Cleared, c.Code == OVN_Err_Reconnected);
    }
}

TEST(TOVN_NetworkStreamCF, AFullRingIsClearedAndTakesTheNewBytes) {
    TStream s(ptColdfire);
    const std::uint32_t room = s.Device.ReceiveBuffer->GetFreeSpace();
    // Leaves four bytes free, too few for the ten of CFrames.
    ASSERT_TRUE(s.Device.ReceiveBuffer->WriteString(std::string(room - 4, 'x')));
    TCdcStream cdc;
    s.Feed(cdc.Next(CFrames));
    EXPECT_EQ(s.Device.GetErrorCode(), OVN_Err_ReceiveBufferOverflow);
    EXPECT_EQ(s.Device.GetErrorText(), "NetworkDevice: Receive buffer overflow, buffer cleared");
    EXPECT_TRUE(s.Ring() == CFrames);
    EXPECT_THAT(s.Logs.Text(1), HasSubstr("BUFFER CLEARED"));
}

TEST(TOVN_NetworkStreamCF, DamagedHeadersAreSkippedToTheNextBlock) {
    TCdcStream cdc;
    const std::string good = cdc.Next(CFrames);
    // Magic in front, but the payload does not fit the body.
    const std::string inconsistent = BE32(0xBFBFBFBF) + BE32(4) + BE32(8) + std::string(20, '\0');
    // A body too large for any module.
    const std::string huge = BE32(0xBFBFBFBF) + BE32(0x7FFFFFFF) + BE32(8) + std::string(20, '\0');
    // The run of five 0xBF makes nine with the magic behind it, so the pattern matches at six
    // offsets and only the last has the intended sizes after it. In the run of forty the sizes
    // themselves read as 0xBFBFBFBF.
    const std::string cases[] = {"garbage", inconsistent, std::string(5, '\xBF') + inconsistent, huge,
                                 std::string(40, '\xBF')};
    for (const std::string& junk : cases) {
        SCOPED_TRACE(BufferToHex(junk));
        TStream s(ptColdfire);
        s.Feed(junk + good);
        EXPECT_EQ(s.Ring(), CFrames);
        EXPECT_THAT(s.Logs.Text(), HasSubstr("CDC-Header-Block has bad format"));
    }
}

TEST(TOVN_NetworkStreamCF, HeaderFlagsClearTheRingAndAddTheChannelSelection) {
    TStream s(ptColdfire);
    TCdcStream cdc;
    // Data is thrown away until a block with flag 0x01 comes; the payload of that block is already
    // kept.
    s.Device.Stream.IgnoreDataUntilStreamInterrupted = true;
    s.Feed(cdc.Next(CFrames));
    EXPECT_EQ(s.Ring(), "");
    s.Device.ReceiveBuffer->WriteString("stale");
    s.Feed(cdc.Next(CFrames, 0x01));
    EXPECT_FALSE(s.Device.Stream.IgnoreDataUntilStreamInterrupted);
    EXPECT_EQ(s.Ring(), CFrames);
    s.Device.ReceiveBuffer->Clear();
    // Flag 0x04 announces a channel selection in the bits from 8 up: the flags are 0x0F04, and the
    // frame for 0x0F goes ahead of the payload.
    s.Feed(cdc.Next(CFrames, (0x0F << 8) | 0x04));
    EXPECT_EQ(s.Ring(), BuildChannelSelectionFrame(0x0F) + CFrames);
}

TEST(TOVN_NetworkStreamESP, AStreamStartingInsideAReportResynchronises) {
    TStream s(ptESP);
    TTxStream tx;
    const std::string first = tx.Measurement(1);
    // On the first receive a start in mid-report is normal, so the skipped bytes are not reported
    // as lost.
    s.Feed("tail of a report" + first);
    EXPECT_EQ(s.Ring(), first);
    EXPECT_FALSE(s.Device.Stream.FirstReceive);
    s.Device.ReceiveBuffer->Clear();

    // Later the same damage is lost data, reported ahead of the next report.
    const std::string second = tx.Measurement(1);
    s.Feed("tail of a report" + second);
    EXPECT_EQ(s.Ring(), DataLost() + second);
    EXPECT_FALSE(s.Device.Stream.DataLost);
}

TEST(TOVN_NetworkStreamESP, AReportSplitAnywhereIsDeliveredOnce) {
    TTxStream tx;
    const std::string report = tx.Measurement(2);
    for (std::size_t cut = 1; cut < report.size(); ++cut) {
        SCOPED_TRACE(cut);
        TStream s(ptESP);
        s.Feed(report.substr(0, cut));
        EXPECT_EQ(s.Device.ReceiveBuffer->GetAmount(), 0u);
        s.Feed(report.substr(cut));
        EXPECT_EQ(s.Ring(), report);
        EXPECT_EQ(s.Device.GetCFUserID(), 2);
        EXPECT_EQ(s.Device.ChannelCount, 2);
    }
}

TEST(TOVN_NetworkStreamESP, AMagicSplitBetweenResyncWindowsIsFound) {
    TTxStream tx;
    const std::string report = tx.Measurement(1);
    // The lengths rise by one around 207 so that the four magic bytes fall across a window edge at
    // different places.
    for (std::size_t junk : {205u, 206u, 207u, 208u, 209u, 400u}) {
        SCOPED_TRACE(junk);
        TStream s(ptESP);
        // With the first receive over, skipped bytes count as lost and DataLost() is expected. The
        // stream t below is still on its first receive and gets the report alone.
        s.Device.Stream.FirstReceive = false;
        s.Feed(std::string(junk, 'j') + report);
        EXPECT_EQ(s.Ring(), DataLost() + report);
        // Damage at the end of a receive keeps a possible magic start.
        TStream t(ptESP);
        t.Feed(std::string(junk, 'j') + report.substr(0, 3));
        t.Feed(report.substr(3));
        EXPECT_EQ(t.Ring(), report);
    }
}

TEST(TOVN_NetworkStreamESP, ReportsWithTooManyValuesAreSkipped) {
    TStream s(ptESP);
    TTxStream tx;
    std::string bad = tx.Measurement(1);
    // Byte 5 of a report holds its number of eight-byte values; 25 is more than the decoder
    // accepts.
    bad[5] = 25;
    const std::string good = tx.Measurement(1);
    s.Feed(bad + good);
    EXPECT_EQ(s.Ring(), good);
}

TEST(TOVN_NetworkStreamESP, ToolsAnswersAndTheUsersReport) {
    TStream s(ptESP);
    TTxStream tx;
    const std::string users(16, '\x31');
    s.Device.Stream.ReadConnectedUsers = true;
    s.Feed(tx.Next(0x76, 0, 1, users));
    TTransmitReport report;
    report.SetConnectedUsers(users);
    EXPECT_EQ(s.Tools(), users);
    EXPECT_EQ(s.Ring(), report.ToRawString());
    EXPECT_FALSE(s.Device.Stream.ReadConnectedUsers);
}

TEST(TOVN_NetworkStreamESP, TheHardwareFeatureWordIsTakenFromItsNvsReport) {
    for (bool opt7019 : {false, true}) {
        SCOPED_TRACE(opt7019);
        TStream s(ptESP);
        TTxStream tx;
        s.Device.Opt7019 = opt7019;
        s.Device.Stream.HardFeaturePending = true;
        // The payload is a length byte of 4, the word with its lowest byte first and three bytes
        // of padding, eight in all.
        const std::string nvs =
            tx.Next(0x78, 'i' | (5 << 8), 1,
                    std::string(1, '\x04') + usbthread_test::LE(0x12345678, 4) + std::string(3, '\0'));
        s.Feed(nvs);
        EXPECT_EQ(s.Device.HardFeature32, 0x12345678u);
        EXPECT_FALSE(s.Device.Stream.HardFeaturePending);
        // The word is taken in both cases; Opt7019 only decides whether the report also goes on to
        // the ring.
        EXPECT_EQ(s.Ring(), opt7019 ? nvs : "");
    }
}

TEST(TOVN_NetworkStreamESP, AMeasurementSettlesTheAwaitedResponse) {
    // Measurement type 3 carries interval index 3.
    for (std::uint8_t command : {0x23, 0x24}) {
        SCOPED_TRACE(command);
        TStream s(ptESP);
        TTxStream tx;
        // Command 0x23 asks for index 3 and is settled by the report; 0x24 asks for index 4 and
        // stays awaited.
        s.Device.SetLastCommand(std::string(1, static_cast<char>(command)));
        s.Device.CmdResponse = crInterval;
        s.Feed(tx.Measurement(1));
        EXPECT_EQ(s.Device.CmdResponse, command == 0x23 ? crNone : crInterval);
        EXPECT_EQ(s.Device.PHMReportHeader, 0x0300);
    }
}

// In the scrambler rows the second-lowest hex digit of the header counts: P wants 0, ^ wants 1 and
// _ wants 2. Thus 0x0310 against an old 0x0010 is the same scrambler although the interval digit
// changed. A measurement settles neither an NVS read nor a login.
TEST(TOVN_NetworkStreamESP, TheSettlingTableHoldsRowByRow) {
    struct TRow {
        TOVN_CmdResponse Awaited;
        std::uint8_t Cmd;
        std::uint16_t Old;
        std::uint16_t New;
        std::string Log; // empty: the response stays awaited
    };
    const TRow rows[] = {
        {crInterval, 0x23, 0x0000, 0x0300, ", interval ok: Cmd=23, Header=0300"},
        {crInterval, 0x23, 0x0000, 0x0400, ""},
        {crMode, 0x42, 0x0000, 0x2000, ", mode ok: Cmd=42, Header=2000"},
        {crMode, 0x42, 0x0000, 0x3000, ""},
        {crScrambler, 'P', 0xFFFF, 0x0000, ", scrambler ok: old=FFFF, new=0000"},
        {crScrambler, '^', 0xFFFF, 0x0010, ", scrambler ok: old=FFFF, new=0010"},
        {crScrambler, '_', 0xFFFF, 0x0020, ", scrambler ok: old=FFFF, new=0020"},
        {crScrambler, '_', 0xFFFF, 0x0010, ""},
        {crScrambler, '^', 0x0010, 0x0310, ", same scrambler: old=0010, new=0310"},
        {crScrambler, 'P', 0x0010, 0x0310, ""},
        {crScrambler, 'P', 0x0010, 0x0000, ", scrambler changed: old=0010, new=0000"},
        {crChannel, 0x35, 0x0000, 0x0000, " for channel cmd"},
        {crPhaseReset, 0x0A, 0x0000, 0x0000, " for phase reset"},
        {crReadNVS, 0x85, 0x0000, 0x0000, ""},
        {crLogin, 0x85, 0x0000, 0x0000, ""},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(CmdResponseToText(r.Awaited) + " " + std::to_string(r.New));
        EXPECT_EQ(SettleCmdResponse(r.Awaited, r.Cmd, r.Old, r.New), r.Log);
    }
}

TEST(TOVN_NetworkStreamESP, AReportRunningIntoTheNextAtTheRingEndIsCut) {
    // Only the header of a two-value report made it before the module's ring wrapped.
    const std::string torn = TxReport(0x03, 0, 1, 0x1FFFE, std::string(16, '\x11')).substr(0, 16);
    // A whole torn report would be 32 bytes or 8 words, and 0x1FFFE + 8 wraps at 0x20000 to
    // 0x0006, the place of this one. Its magic directly follows the 16 header bytes, so the
    // one-based position in the log is 17.
    const std::string next = TxReport(0x03, 0, 1, 0x0006, std::string(16, '\x22'));
    TStream s(ptESP);
    s.Feed(torn + next);
    EXPECT_EQ(s.Ring(), next);
    EXPECT_THAT(s.Logs.Text(), HasSubstr("on buffer limit contains second magic at position 17"));
}

// Stray bytes between good blocks or reports: the same stream fed whole and cut
// once at every offset leaves the same reports in the ring.
TEST(TOVN_NetworkStreamCut, EveryReadBoundaryDeliversTheSameReports) {
    const std::string junk = "no magic here";
    TCdcStream cdc;
    // A magic in front of sizes that do not fit, and one announcing a body too large for any module.
    const std::string inconsistent = BE32(0xBFBFBFBF) + BE32(4) + BE32(8) + std::string(20, '\0');
    const std::string huge = BE32(0xBFBFBFBF) + BE32(0x7FFFFFFF) + BE32(8) + std::string(20, '\0');
    const std::string cf = cdc.Next(CFrames) + junk + "\xBF\xBF" + inconsistent + cdc.Next(CFrames) + huge +
                           cdc.Next(CFrames) + junk + cdc.Next(CFrames);
    TTxStream tx;
    std::string tooMany = tx.Measurement(1);
    tooMany[5] = 25;
    const std::string first = tx.Measurement(1);
    const std::string second = tx.Measurement(1);
    const std::string third = tx.Measurement(1);
    const std::string fourth = tx.Measurement(1);
    // The three damaged places, namely loose text, a report with too many values and 300 stray
    // bytes, should yield one lost-data report each, ahead of the next good report.
    const std::string esp = first + junk + second + tooMany + third + std::string(300, 'j') + fourth;

    struct TCase {
        TOVN_PeerType Peer;
        std::string Stream;
        std::string Reports;
    };
    const TCase cases[] = {
        {ptColdfire, cf, CFrames + CFrames + CFrames + CFrames},
        {ptESP, esp, first + DataLost() + second + DataLost() + third + DataLost() + fourth},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Peer);
        TStream whole(c.Peer);
        whole.Feed(c.Stream);
        // The uncut run is checked first, so that a later failure can be put down to the cut.
        ASSERT_EQ(BufferToHex(whole.Ring()), BufferToHex(c.Reports));
        for (std::size_t cut = 1; cut < c.Stream.size(); ++cut) {
            TStream s(c.Peer);
            s.Feed(c.Stream.substr(0, cut));
            s.Feed(c.Stream.substr(cut));
            ASSERT_EQ(BufferToHex(s.Ring()), BufferToHex(c.Reports)) << "cut at " << cut;
        }
    }
}

TEST(TOVN_NetworkReplay, RandomAndMutatedStreamsNeverHangOrOverrun) {
    TCdcStream cdc;
    TTxStream tx;
    // A replay stream is an opening byte, which differs for the two peers, followed by chunks with
    // a length byte ahead of each. A chunk must therefore stay below 256 bytes.
    std::string cf = std::string(1, '\x02');
    for (int i = 0; i < 4; ++i) {
        const std::string b = cdc.Next(CFrames, i == 2 ? 0x02 : 0);
        cf += static_cast<char>(b.size()) + b;
    }
    std::string esp = std::string(1, '\x35');
    for (int i = 0; i < 4; ++i) {
        const std::string r = i == 1 ? tx.Next(0x76, 0, 1, std::string(16, '\x31')) : tx.Measurement(1);
        esp += static_cast<char>(r.size()) + r;
    }
    // The seeds decode as they should.
    const TNetReplayResult seed = ReplayNetworkStream(cf);
    EXPECT_EQ(seed.Received, CFrames + CFrames + CFrames);
    // The third block carries flag 0x02, so its payload is found with the tools data and only
    // three reach the ring.
    EXPECT_EQ(seed.Tools, CFrames);
    EXPECT_EQ(ReplayNetworkStream(esp).Tools, std::string(16, '\x31'));

    std::mt19937 rng(12345);
    for (int round = 0; round < 400; ++round) {
        std::string bytes = round % 2 == 0 ? cf : esp;
        const int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            // Never 0, as the first byte is replaced below anyway. The modulo needs at least two
            // bytes, which the reset at the end of the loop ensures.
            const std::size_t at = 1 + rng() % (bytes.size() - 1);
            switch (rng() % 3) {
            case 0:
                bytes[at] = static_cast<char>(rng());
                break;
            case 1:
                bytes.erase(at, 1 + rng() % 8);
                break;
            default:
                bytes.insert(at, std::string(1 + rng() % 8, static_cast<char>(rng())));
                break;
            }
            if (bytes.size() < 2) bytes = cf;
        }
        bytes[0] = static_cast<char>(rng());
        // No result is checked: the round passes if decoding returns.
        ReplayNetworkStream(bytes);
        std::string random(1 + rng() % 600, '\0');
        for (char& c : random)
            c = static_cast<char>(rng());
        ReplayNetworkStream(random);
    }
}
