/*
 * Checks how frame boundaries are found in three byte streams: TCP lines with a decimal length,
 * archive records with a length byte, and demo records behind a marker. Each scan looks at the
 * bytes so far and answers NeedMore, Frame or Invalid. FirstFrameAt imitates slow arrival by
 * scanning ever longer prefixes, which shows that a scan neither fires early nor gives up on a
 * partial frame. Table tests check the parsed heads, and two more cover finding the way back after
 * noise.
 */
#include "protocol/OVN_StreamFraming.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/ByteString.h"

namespace {

// Feeds the bytes as they would arrive, one more at a time, and returns the
// number of bytes at which the scan first reports a frame (0 = never).
template <typename TScan>
std::size_t FirstFrameAt(const std::string& bytes, TScan scan)
{
    // The empty prefix is scanned too, so a scan must cope with no bytes at all. Invalid ends the
    // search with 0, the same answer as a frame that never completes; callers that must tell these
    // apart check the status themselves.
    for (std::size_t k = 0; k <= bytes.size(); ++k) {
        const TFrameScan s = scan(std::string_view(bytes).substr(0, k));
        if (s.Status == TFrameStatus::Invalid)
            return 0;
        if (s.Status == TFrameStatus::Frame)
            return k;
    }
    return 0;
}

TFrameScan ScanTcp(std::string_view bytes)
{
    const TTcpFrameHead head = ParseTcpFrameHead(bytes);
    TFrameScan scan{head.Status, head.FrameSize};
    // A head gives the frame size before the payload is there. For a 12-byte line the size is 16,
    // so shorter prefixes are turned into NeedMore here.
    if (head.Status == TFrameStatus::Frame && bytes.size() < head.FrameSize)
        scan.Status = TFrameStatus::NeedMore;
    return scan;
}

}  // namespace

TEST(OVN_StreamFraming, TcpHeadsFromTable)
{
    // Positions count from 1, and 0 means not found. The frame size is the separator position plus
    // the line length: with two digits, 4 + 12 = 16. For invalid heads the last two sizes are not
    // compared.
    struct Case {
        const char* name;
        std::string bytes;
        TFrameStatus status;
        std::size_t start, separator, lineLength, frameSize;
        bool badLength;
    };
    // The literals are split because a hex escape takes in every hex digit that follows: written
    // in one piece, the digit 5 would become part of the start byte's escape, and ABCDE part of
    // the separator's.
    const Case cases[] = {
        {"one digit", "\x01"
                      "5\x02"
                      "ABCDE",
         TFrameStatus::Frame, 1, 3, 5, 8, false},
        {"two digits", "\x01"
                       "12\x02"
                       "0123456789AB",
         TFrameStatus::Frame, 1, 4, 12, 16, false},
        {"six digits", "\x01"
                       "000003\x02"
                       "abc",
         TFrameStatus::Frame, 1, 8, 3, 11, false},
        {"zero length", "\x01"
                        "0\x02"
                        "\x01"
                        "0\x02"
                        "xy",
         TFrameStatus::Frame, 1, 3, 0, 3, false},
        {"no start byte", "X\x01"
                          "5\x02"
                          "abcd",
         TFrameStatus::Invalid, 2, 4, 0, 0, false},
        {"no separator in head", "\x01"
                                 "1234567xyz",
         TFrameStatus::Invalid, 1, 0, 0, 0, false},
        {"separator before start", "\x02\x01"
                                   "5abcdef",
         TFrameStatus::Invalid, 2, 1, 0, 0, false},
        {"empty length", "\x01\x02"
                         "abcdefg",
         TFrameStatus::Invalid, 1, 2, 0, 0, true},
        {"letters as length", "\x01"
                              "AB\x02"
                              "abcd",
         TFrameStatus::Invalid, 1, 4, 0, 0, true},
        {"negative length", "\x01-5\x02"
                            "abcd",
         TFrameStatus::Invalid, 1, 4, 0, 0, true},
        {"blank in length", "\x01 5\x02"
                            "abcd",
         TFrameStatus::Invalid, 1, 4, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TTcpFrameHead head = ParseTcpFrameHead(c.bytes);
        EXPECT_EQ(head.Status, c.status);
        EXPECT_EQ(head.StartPos, c.start);
        EXPECT_EQ(head.SeparatorPos, c.separator);
        EXPECT_EQ(head.BadLength, c.badLength);
        if (c.status == TFrameStatus::Frame) {
            EXPECT_EQ(head.LineLength, c.lineLength);
            EXPECT_EQ(head.FrameSize, c.frameSize);
        }
    }
}

TEST(OVN_StreamFraming, TcpFrameCompletesOnlyWhenAllBytesArrived)
{
    // A frame shorter than the head waits for the head to fill up.
    const std::string seven = std::string("\x01") + "4\x02" + "abcd";
    const std::string next = std::string("\x01") + "1\x02" + "z";
    EXPECT_EQ(FirstFrameAt(seven, ScanTcp), 0u);
    // The result is the number of bytes that had arrived, not the frame size: the frame is 3 + 4 =
    // 7 bytes long, but the head is read only once 8 are there.
    EXPECT_EQ(FirstFrameAt(seven + next, ScanTcp), 8u);

    const std::string twelve = std::string("\x01") + "12\x02" + "0123456789AB";
    EXPECT_EQ(FirstFrameAt(twelve, ScanTcp), twelve.size());
    // A truncated tail never reads as a frame.
    EXPECT_EQ(FirstFrameAt(twelve.substr(0, twelve.size() - 1), ScanTcp), 0u);
}

TEST(OVN_StreamFraming, TcpResyncStopsAtNextStartByte)
{
    // The result is the number of bytes to drop before the next start byte, or all of them if
    // there is none. At a start byte it is 0, so a reader must step over a bad one itself to get
    // any further.
    EXPECT_EQ(TcpResyncLength("abc\x01xyz"), 3u);
    EXPECT_EQ(TcpResyncLength("\x01xyz"), 0u);
    EXPECT_EQ(TcpResyncLength("garbage"), 7u);
    EXPECT_EQ(TcpResyncLength(""), 0u);
}

TEST(OVN_StreamFraming, ArchiveRecordNeedsLengthPlusOneBytes)
{
    const std::string record = Bytes({5, 0x70, 0x16, 0, 0, 1});
    EXPECT_EQ(FirstFrameAt(record, ScanArchiveFrame), 6u);
    EXPECT_EQ(FirstFrameAt(record.substr(0, 4), ScanArchiveFrame), 0u);
    // The size is known from the first byte, 5 + 1 = 6, even while the record is incomplete.
    EXPECT_EQ(ScanArchiveFrame(record.substr(0, 4)).Size, 6u);
    // An empty record is one byte; the next one follows unharmed.
    EXPECT_EQ(ScanArchiveFrame(Bytes({0, 5})).Size, 1u);
    EXPECT_EQ(ScanArchiveFrame(Bytes({0, 5})).Status, TFrameStatus::Frame);
    EXPECT_EQ(ScanArchiveFrame(Bytes({255})).Size, 256u);
}

TEST(OVN_StreamFraming, DemoRecordsFromTable)
{
    struct Case {
        const char* name;
        std::string bytes;
        TFrameStatus status;
        TDemoRecordKind kind;
        std::uint16_t header;
        std::size_t size;
    };
    // The fourth byte selects the kind, the next two form the header with the high byte first, and
    // the seventh is a count. Values take 8 bytes each, so 7 + 2 * 8 = 23; a message takes one
    // byte per count, so 7 + 3 = 10.
    const std::string twoValues = Bytes({0xFB, 0xFB, 0xFB, 0xFB, 0x39, 0x00, 2}) + std::string(16, '\x11');
    const std::string message = Bytes({0xFB, 0xFB, 0xFB, 0xFC, 0x70, 0x01, 3}) + "abc";
    const Case cases[] = {
        {"value record", twoValues, TFrameStatus::Frame, TDemoRecordKind::Values, 0x3900, 23},
        {"message record", message, TFrameStatus::Frame, TDemoRecordKind::Message, 0x7001, 10},
        {"empty message", Bytes({0xFB, 0xFB, 0xFB, 0xFC, 0x70, 0x22, 0}), TFrameStatus::Frame,
         TDemoRecordKind::Message, 0x7022, 7},
        {"unknown fourth byte", Bytes({0xFB, 0xFB, 0xFB, 0xFD, 0x70, 0x22, 0}), TFrameStatus::Invalid,
         TDemoRecordKind::Unknown, 0, 0},
        {"noise first", Bytes({0x00, 0xFB, 0xFB, 0xFB, 0xFB, 0x70, 0x22}), TFrameStatus::Invalid,
         TDemoRecordKind::Unknown, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TDemoRecordHead head = ParseDemoRecordHead(c.bytes);
        EXPECT_EQ(head.Kind, c.kind);
        EXPECT_EQ(ScanDemoRecord(c.bytes).Status, c.status);
        if (c.status == TFrameStatus::Frame) {
            EXPECT_EQ(head.Header, c.header);
            EXPECT_EQ(head.RecordSize, c.size);
            EXPECT_EQ(FirstFrameAt(c.bytes, ScanDemoRecord), c.size);
            // One byte short must never pass as a frame.
            EXPECT_EQ(FirstFrameAt(c.bytes.substr(0, c.size - 1), ScanDemoRecord), 0u);
        }
    }
}

TEST(OVN_StreamFraming, DemoMarkerRunMustBeFollowedByAByte)
{
    const std::string noisy = Bytes({0x01, 0x02, 0xFB, 0xFB, 0xFB, 0xFB, 0x70});
    EXPECT_EQ(FindDemoMarkerRun(noisy, 0), 2u);
    // A search that starts inside a run reports its own starting place, not the beginning of the
    // run.
    EXPECT_EQ(FindDemoMarkerRun(noisy, 3), 3u);
    // A run that reaches the end of the data is not reported, since nothing shows yet what follows
    // it.
    EXPECT_EQ(FindDemoMarkerRun(Bytes({0x01, 0xFB, 0xFB}), 0), std::string::npos);
    EXPECT_EQ(FindDemoMarkerRun(Bytes({0x01, 0x02}), 0), std::string::npos);
    // A single marker byte is enough for a run; the one at 0 lies before the starting place.
    EXPECT_EQ(FindDemoMarkerRun(Bytes({0xFB, 0x00, 0xFB, 0x00}), 1), 2u);
}
