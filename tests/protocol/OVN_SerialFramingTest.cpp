/*
 * Checks the serial frame decoder byte by byte and over whole streams. A frame is a length byte,
 * the payload and a checksum, closed by 0xBD or 0xBF; the length counts everything but the end
 * byte, and those bytes must sum to 0 modulo 256 after unescaping. The stream tests go through
 * ReplaySerialFrames, which gathers reports and error counts, while the others drive a TDecoder so
 * that buffer, count and sum can be read between bytes.
 */
#include "protocol/OVN_SerialFraming.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "fakes/ByteString.h"
#include "fakes/SerialFrameBuilder.h"

namespace {

// State works on the fields above it, which is why the tests can read Frame or Count after
// feeding. They must stay declared before State, since members are initialised in declaration
// order. The decoder carries on from frame to frame, so one test can check what a broken frame
// leaves behind.
struct TDecoder {
    std::string Frame;
    std::int32_t Count = 0;
    std::uint8_t Checksum = 0;
    std::int32_t Escape = 0;
    std::uint8_t LastDataByte = 0x20;
    TSerialFrameState State{Frame, Count, Checksum, Escape, LastDataByte};
    TSerialFrameEnd End;

    TSerialByteKind Feed(std::uint8_t b) { return SerialFrameFeed(State, b, End); }
    // Kind of the last byte of bytes.
    TSerialByteKind FeedAll(const std::string& bytes)
    {
        // Kinds of earlier bytes are dropped, and an empty string gives Data.
        TSerialByteKind kind = TSerialByteKind::Data;
        for (char c : bytes)
            kind = Feed(static_cast<std::uint8_t>(c));
        return kind;
    }
};

std::string Repeat(int value, std::size_t n) { return std::string(n, static_cast<char>(value)); }

}  // namespace

TEST(OVN_SerialFraming, ClaimedLengthTreatsZeroToThreeAsAbove255)
{
    // One byte cannot hold a length of 258, only its low part 2, so 0 to 3 are read with 256
    // added; 4 is the first value that stands for itself.
    const struct {
        std::uint8_t LengthByte;
        std::int32_t Claimed;
    } cases[] = {{0, 256}, {1, 257}, {3, 259}, {4, 4}, {0x80, 0x80}, {255, 255}};
    for (const auto& c : cases)
        EXPECT_EQ(SerialFrameClaimedLength(c.LengthByte), c.Claimed) << int(c.LengthByte);
}

TEST(OVN_SerialFraming, StreamsYieldTheirReportsAndRefusals)
{
    const std::string withAllEscapes = Bytes({0x79, 0xBC, 0xBD, 0xBE, 0xBF, 0x00});
    const std::string long256 = Bytes({0x70, 0x01}) + Repeat('A', 254);  // length byte 0
    // Overlong counts bytes, not frames: 300 data bytes less the 260 stored leave 40. In the plain
    // frame 0x04 + 0x79 + 0x01 + 0x82 = 0x100. The frame claiming 5 also sums to 0x100, so only
    // its length, 4 bytes found, gets it refused.
    const struct {
        const char* Name;
        std::string Stream;
        std::vector<std::string> Reports;
        int Refused;
        int Illegal;
        int EndsWithoutFrame;
        int Overlong;
    } cases[] = {
        {"plain frame", Bytes({0x04, 0x79, 0x01, 0x82, 0xBD}), {Bytes({0x79, 0x01})}, 0, 0, 0, 0},
        {"end byte BF", Bytes({0x04, 0x79, 0x01, 0x82, 0xBF}), {Bytes({0x79, 0x01})}, 0, 0, 0, 0},
        {"BE in payload travels as BC C2", Bytes({0x04, 0x79, 0xBC, 0xC2, 0xC5, 0xBD}), {Bytes({0x79, 0xBE})}, 0, 0, 0,
         0},
        {"every escaped value", SerialFrame(withAllEscapes), {withAllEscapes}, 0, 0, 0, 0},
        {"length byte 0 is 256", SerialFrame(long256), {long256}, 0, 0, 0, 0},
        {"wrong checksum", Bytes({0x04, 0x79, 0x01, 0x83, 0xBD}), {}, 1, 0, 0, 0},
        {"length claims more than came", Bytes({0x05, 0x79, 0x01, 0x81, 0xBD}), {}, 1, 0, 0, 0},
        {"end byte alone", Bytes({0xBD}), {}, 0, 0, 1, 0},
        {"illegal BE spoils the frame", Bytes({0x04, 0x79, 0xBE, 0x82, 0xBD}), {}, 1, 1, 0, 0},
        {"garbage, then a frame", Bytes({0x11, 0x22, 0xBD}) + SerialFrame(Bytes({0x70, 0x16, 0, 0, 0, 9})),
         {Bytes({0x70, 0x16, 0, 0, 0, 9})}, 1, 0, 0, 0},
        {"two frames back to back", SerialFrame("ab") + SerialFrame("cd", CSerialEndBF), {"ab", "cd"}, 0, 0, 0, 0},
        {"truncated tail", SerialFrame("ab") + Bytes({0x04, 0x63}), {"ab"}, 0, 0, 0, 0},
        {"300 data bytes", Repeat(0x10, 300) + Bytes({0xBD}), {}, 1, 0, 0, 40},
    };
    for (const auto& c : cases) {
        const TSerialReplayResult r = ReplaySerialFrames(c.Stream);
        EXPECT_EQ(r.Reports, c.Reports) << c.Name;
        EXPECT_EQ(r.Refused, c.Refused) << c.Name;
        EXPECT_EQ(r.Illegal, c.Illegal) << c.Name;
        EXPECT_EQ(r.EndsWithoutFrame, c.EndsWithoutFrame) << c.Name;
        EXPECT_EQ(r.Overlong, c.Overlong) << c.Name;
    }
}

TEST(OVN_SerialFraming, EveryByteValueSurvivesAsPayload)
{
    // The range takes in 0xBC to 0xBF, which cannot travel as themselves.
    for (int v = 0; v < 256; ++v) {
        const std::string report = Bytes({0x70, v});
        const TSerialReplayResult r = ReplaySerialFrames(SerialFrame(report));
        ASSERT_EQ(r.Reports.size(), 1u) << v;
        EXPECT_EQ(r.Reports[0], report) << v;
    }
}

TEST(OVN_SerialFraming, RefusalCarriesWhatTheFrameHeld)
{
    TDecoder d;
    EXPECT_EQ(d.FeedAll(Bytes({0x04, 0x79, 0x01, 0x83, 0xBD})), TSerialByteKind::BadFrame);
    EXPECT_EQ(d.End.LenFound, 4);
    EXPECT_EQ(d.End.LenClaimed, 4);
    // 0x04 + 0x79 + 0x01 + 0x83 = 0x101, so 1 remains where 0 is needed. ChkClaimed is the last
    // data byte as it came.
    EXPECT_EQ(d.End.ChkFound, 1);
    EXPECT_EQ(d.End.ChkClaimed, 0x83);
    EXPECT_TRUE(d.End.Report.empty());
    // The end byte has already cleared the running state, so details of a refused frame can be
    // read only from End.
    EXPECT_TRUE(d.Frame.empty());
    EXPECT_EQ(d.Checksum, 0);
}

TEST(OVN_SerialFraming, OverlongFrameKeepsTheBufferAndCountsOn)
{
    TDecoder d;
    for (int i = 0; i < 300; ++i) {
        const TSerialByteKind kind = d.Feed(0x10);
        EXPECT_EQ(kind, i < 260 ? TSerialByteKind::Data : TSerialByteKind::Overlong) << i;
    }
    EXPECT_EQ(d.Frame.size(), CSerialFrameSize);
    EXPECT_EQ(d.Count, 300);
    // Only the 260 stored bytes are summed.
    EXPECT_EQ(d.Checksum, static_cast<std::uint8_t>(260 * 0x10));
    // The length found goes on past the buffer to 300, while the claim comes from the first byte,
    // 0x10.
    EXPECT_EQ(d.Feed(0xBD), TSerialByteKind::BadFrame);
    EXPECT_EQ(d.End.LenFound, 300);
    EXPECT_EQ(d.End.LenClaimed, 0x10);
}

TEST(OVN_SerialFraming, EscapeBeforeAnEndByteIsDroppedWithTheFrame)
{
    TDecoder d;
    EXPECT_EQ(d.FeedAll(Bytes({0x04, 0x79, 0xBC})), TSerialByteKind::Escape);
    EXPECT_EQ(d.Feed(0xBF), TSerialByteKind::BadFrame);
    // A pending escape left standing would swallow the next frame's length byte as its second
    // half.
    EXPECT_EQ(d.Escape, 0);
    // The next frame is decoded without the stale escape.
    EXPECT_EQ(d.FeedAll(Bytes({0x04, 0x79, 0x01, 0x82, 0xBD})), TSerialByteKind::GoodFrame);
    EXPECT_EQ(d.End.Report, Bytes({0x79, 0x01}));
}

TEST(OVN_SerialFraming, AnyGarbageIsFollowedByAFrameOnceAnEndByteResynchronises)
{
    // The fixed seed repeats the same garbage on each run of a build, so a failing round can be
    // reproduced.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> len(0, 700);
    std::uniform_int_distribution<int> byte(0, 255);
    const std::string report = Bytes({0x70, 0x16, 0, 0, 1, 2});
    for (int round = 0; round < 300; ++round) {
        std::string garbage;
        for (int i = len(rng); i > 0; --i)
            garbage.push_back(static_cast<char>(byte(rng)));
        const TSerialReplayResult r = ReplaySerialFrames(garbage + Bytes({0xBD}) + SerialFrame(report));
        // Garbage may hold valid frames by chance, so only the last report is compared, and back()
        // needs a list that is not empty.
        ASSERT_FALSE(r.Reports.empty()) << round;
        EXPECT_EQ(r.Reports.back(), report) << round;
    }
}
