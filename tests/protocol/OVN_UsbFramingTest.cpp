/*
 * Checks the decoder for USB frames, which are handed over without their end byte. A body is E,
 * the number of escapes, then L, the payload and a checksum; L counts itself, the payload and the
 * checksum after unescaping, and the bytes from L on must sum to 0 modulo 256. Tables cover good
 * and broken frames, then a sweep moves escapes, end bytes and wrong sums through many lengths.
 * The last test makes sure that a record used again carries nothing over.
 */
#include "protocol/OVN_UsbFraming.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fakes/ByteString.h"
#include "fakes/UsbFrameBuilder.h"

namespace {

// The frame without its end byte: what the decoder is given.
std::string Body(const std::string& frame) { return frame.substr(0, frame.size() - 1); }

}  // namespace

TEST(OVN_UsbFraming, LengthBytesUpToThreeStandForMoreThan255)
{
    struct TCase {
        std::uint8_t L;
        std::size_t Decoded;
    };
    for (const TCase& c : {TCase{0, 256}, TCase{2, 258}, TCase{3, 259}, TCase{4, 4}, TCase{255, 255}}) {
        EXPECT_EQ(UsbDecodedLength(c.L), c.Decoded) << int(c.L);
        // E adds one byte per escape and 1 for itself: with E = 5 and L = 4 the frame takes 5 + 1
        // + 4 = 10 bytes.
        EXPECT_EQ(UsbFrameLength(5, c.L), 5 + 1 + c.Decoded) << int(c.L);
    }
}

TEST(OVN_UsbFraming, DecodesGoodFrames)
{
    struct TCase {
        const char* Name;
        std::string Bytes;
        std::string Report;
    };
    const std::string big(256, '\x11');
    // For the payload 70 01 CC, L is 5 and the sum 0x142, so the checksum is 0xBE, which has to be
    // escaped as well and raises E to 1.
    const std::vector<TCase> cases = {
        {"acknowledge", Bytes({0x00, 0x04, 0x79, 0x01, 0x82}), Bytes({0x79, 0x01})},
        {"escaped payload bytes", Body(UsbFrame(Bytes({0x70, 0x20, 0xBC, 0xBD, 0xBE, 0xBF}))),
         Bytes({0x70, 0x20, 0xBC, 0xBD, 0xBE, 0xBF})},
        {"256-byte payload, L = 2", Body(UsbFrame(big)), big},
        {"checksum that needs escaping", Body(UsbFrame(Bytes({0x70, 0x01, 0xCC}))), Bytes({0x70, 0x01, 0xCC})},
        // Only bit 7 of the sum is wrong, and the header's high bit excuses it.
        {"header bit 7 set", Body(UsbFrame(Bytes({0x80, 0x01, 0x05}), 0xBF, 0x80)), Bytes({0x80, 0x01, 0x05})},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The extra bytes show that the decoder stops by E and L and does not take in what
        // follows.
        const TUsbFrameDecode d = DecodeUsbFrame(c.Bytes + "tail");
        EXPECT_EQ(d.Status, ufsFrame);
        EXPECT_EQ(d.Report, c.Report);
        EXPECT_EQ(d.Consumed, c.Bytes.size());
    }
}

TEST(OVN_UsbFraming, EscapedBeCountsAsBeInTheSum)
{
    const std::string frame = UsbFrame(Bytes({0x70, 0x20, 0xBE}));
    // E = 1 stays out of the sum: 0x05 + 0x70 + 0x20 + 0xBE + 0xAD = 0x200. The BE enters with its
    // real value, not as BC and C2.
    EXPECT_EQ(frame, Bytes({0x01, 0x05, 0x70, 0x20, 0xBC, 0xC2, 0xAD, 0xBF}));
    EXPECT_EQ(DecodeUsbFrame(Body(frame)).Report, Bytes({0x70, 0x20, 0xBE}));
}

TEST(OVN_UsbFraming, BrokenFramesSayWhereToStop)
{
    struct TCase {
        const char* Name;
        std::string Bytes;
        TUsbFrameStatus Status;
        std::size_t Consumed;
    };
    // Consumed includes the offending byte for an end byte or an illegal $BE, and the whole frame
    // for a wrong checksum. In the last case 04 79 01 82 does sum to 0x100, yet the escape left
    // without a second byte still gets the frame refused.
    const std::vector<TCase> cases = {
        {"end byte in the body", Bytes({0x00, 0x06, 0x70, 0x16, 0xBF, 0x00, 0x00, 0x00}), ufsEndByte, 5},
        {"$BD in the body", Bytes({0x00, 0x05, 0xBD, 0x01, 0x02, 0x03}), ufsEndByte, 3},
        {"illegal $BE", Bytes({0x00, 0x06, 0x70, 0xBE, 0x00, 0x00, 0x00, 0x00}), ufsIllegal, 4},
        {"checksum off by one", Body(UsbFrame(Bytes({0x79, 0x01}), 0xBF, 1)), ufsChecksum, 5},
        {"bit 7 wrong without the header bit", Body(UsbFrame(Bytes({0x70, 0x01}), 0xBF, 0x80)), ufsChecksum, 5},
        {"body ends in an escape", Bytes({0x01, 0x04, 0x79, 0x01, 0x82, 0xBC}), ufsChecksum, 6},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TUsbFrameDecode d = DecodeUsbFrame(c.Bytes);
        EXPECT_EQ(d.Status, c.Status);
        EXPECT_EQ(d.Consumed, c.Consumed);
        EXPECT_TRUE(d.Report.empty());
    }
}

TEST(OVN_UsbFraming, ChecksumErrorTellsFoundAndClaimedSums)
{
    const TUsbFrameDecode d = DecodeUsbFrame(Bytes({0x00, 0x04, 0x79, 0x01, 0x83}));
    EXPECT_EQ(d.Status, ufsChecksum);
    EXPECT_EQ(d.Sum, 0x01);
    EXPECT_EQ(d.Claimed, 0x83);
    // Decoded keeps the payload and the checksum but not E and L; Report stays empty on an error.
    EXPECT_EQ(d.Decoded, Bytes({0x79, 0x01, 0x83}));
}

TEST(OVN_UsbFraming, TruncatedFrameNeedsMoreAndSaysHowMuch)
{
    const std::string frame = Body(UsbFrame(Bytes({0x70, 0x16, 0x00, 0xBF, 0x00, 0x01})));
    for (std::size_t n = 0; n < frame.size(); ++n) {
        const TUsbFrameDecode d = DecodeUsbFrame(frame.substr(0, n));
        EXPECT_EQ(d.Status, ufsNeedMore) << n;
        // With ufsNeedMore, Consumed is the total number of bytes needed, not a number to drop.
        // Without both E and L that is 2; after them it is the full length, here 1 + 1 + 8 = 10.
        EXPECT_EQ(d.Consumed, n < 2 ? 2 : frame.size()) << n;
    }
    EXPECT_EQ(DecodeUsbFrame(frame).Status, ufsFrame);
}

// Plain bytes are taken several at a time; escapes, end bytes and wrong sums
// must still show wherever they fall among them.
TEST(OVN_UsbFraming, EveryPlaceOfAnEscapeEndByteOrWrongSum)
{
    std::mt19937 gen(3);
    // Stops at 0xBB so that the only payload byte needing an escape is the one placed on purpose.
    std::uniform_int_distribution<int> plain(0, 0xBB);
    for (std::size_t length = 2; length <= 40; ++length)
        for (std::size_t special = 0; special <= length; ++special) {
            std::string payload;
            for (std::size_t k = 0; k < length; ++k)
                payload.push_back(static_cast<char>(plain(gen)));
            // One escaped byte at each place, or none (special == length).
            if (special < length) payload[special] = static_cast<char>(0xBC + special % 4);
            const std::string body = Body(UsbFrame(payload));
            const TUsbFrameDecode good = DecodeUsbFrame(body);
            ASSERT_EQ(good.Status, ufsFrame) << length << " " << special;
            ASSERT_EQ(good.Report, payload);
            ASSERT_EQ(good.Consumed, body.size());

            // An end byte anywhere behind E and L ends the frame there.
            const std::size_t at = 2 + (length * 7 + special) % (body.size() - 2);
            std::string ended = body;
            ended[at] = static_cast<char>(0xBD);
            const TUsbFrameDecode e = DecodeUsbFrame(ended);
            ASSERT_EQ(e.Status, ufsEndByte) << length << " " << special << " at " << at;
            ASSERT_EQ(e.Consumed, at + 1);

            // A plain byte one higher: the sum is one off.
            std::string changed = body;
            // The loop leaves out the checksum. A byte below 0xBB stays plain after adding 1, so E
            // and L still fit and only the sum is wrong. A first byte with bit 7 set does not
            // excuse this, as the error is 1 and not 0x80.
            for (std::size_t k = 2; k + 1 < changed.size(); ++k)
                if (static_cast<std::uint8_t>(changed[k]) < 0xBB &&
                    static_cast<std::uint8_t>(changed[k - 1]) != 0xBC) {
                    changed[k] = static_cast<char>(changed[k] + 1);
                    break;
                }
            // A short payload may hold no byte that can be raised, for example one escaped byte
            // and one 0xBB.
            if (changed == body) continue;
            const TUsbFrameDecode wrong = DecodeUsbFrame(changed);
            ASSERT_EQ(wrong.Status, ufsChecksum) << length << " " << special;
            ASSERT_EQ(wrong.Sum, 1);
            // The one extra byte is the checksum; an escape pair counts as one decoded byte.
            ASSERT_EQ(wrong.Decoded.size(), payload.size() + 1);
        }
}

// A reader keeps one record for every frame: nothing of a longer or better
// frame before may show in the next one's fields.
TEST(OVN_UsbFraming, ReusedRecordEqualsAFreshOne)
{
    const std::string big(300, '\x22');
    const std::vector<std::string> frames = {
        Body(UsbFrame(big)),
        Bytes({0x00, 0x04, 0x79, 0x01, 0x83}),                    // checksum error
        Body(UsbFrame(Bytes({0x70, 0x20, 0xBC, 0xBD, 0xBE}))),    // good, escapes
        Bytes({0x00, 0x06, 0x70, 0xBE, 0x00, 0x00, 0x00, 0x00}),  // illegal $BE
        Bytes({0x00}),                                            // needs E and L
        Body(UsbFrame(Bytes({0x79, 0x01}))),                      // good, short
        Bytes({0x00, 0x06, 0x70, 0x16, 0xBF, 0x00, 0x00, 0x00}),  // end byte
        Body(UsbFrame(big)).substr(0, 40),                        // needs more
        Bytes({0x01, 0x04, 0x79, 0x01, 0x82, 0xBC}),              // ends in an escape
        Body(UsbFrame(Bytes({0x80, 0x01, 0x05}), 0xBF, 0x80)),    // good, header bit 7
    };
    TUsbFrameDecode reused;
    // The second round lets the first frame follow the last one, so it too meets a used record.
    for (int round = 0; round < 2; ++round)
        for (std::size_t k = 0; k < frames.size(); ++k) {
            SCOPED_TRACE(std::to_string(round) + "/" + std::to_string(k));
            DecodeUsbFrame(frames[k], reused);
            const TUsbFrameDecode fresh = DecodeUsbFrame(frames[k]);
            // Fields are compared whatever the status, so each way out of the decoder has to set
            // or clear all of them.
            EXPECT_EQ(reused.Status, fresh.Status);
            EXPECT_EQ(reused.Consumed, fresh.Consumed);
            EXPECT_EQ(reused.Decoded, fresh.Decoded);
            EXPECT_EQ(reused.Report, fresh.Report);
            EXPECT_EQ(reused.Sum, fresh.Sum);
            EXPECT_EQ(reused.Claimed, fresh.Claimed);
        }
}
