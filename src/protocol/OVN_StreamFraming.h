#pragma once

// Framing of the byte streams that reach the report device from another
// instance of the program (live TCP lines and archive records) and from the
// simulator. Each function looks at a read-only view of peeked bytes and
// answers need more, invalid or a frame; the caller consumes the bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class TFrameStatus : std::uint8_t {
    NeedMore,
    Invalid,
    Frame,
};

// Live TCP line: $01, the line's length in decimal digits, $02, the line.
inline constexpr std::size_t TcpFrameHeadSize = 8;
inline constexpr char TcpFrameStart = '\x01';
inline constexpr char TcpFrameSeparator = '\x02';

struct TTcpFrameHead {
    TFrameStatus Status = TFrameStatus::NeedMore;
    // 1-based positions of the first $01 and the first $02 in the head; 0 = absent.
    std::size_t StartPos = 0;
    std::size_t SeparatorPos = 0;
    // The characters between the markers, as received.
    std::string LengthText;
    // Valid for a Frame: the line's length and the whole frame's size.
    std::size_t LineLength = 0;
    std::size_t FrameSize = 0;
    // Invalid only: the markers are in place but the length is no number.
    bool BadLength = false;
};

// Needs the first TcpFrameHeadSize bytes; fewer give NeedMore, so that a
// frame shorter than the head waits until more bytes follow it. A Frame here
// says only that the head is sound: FrameSize bytes may not all be there yet.
TTcpFrameHead ParseTcpFrameHead(std::string_view bytes);
// Leading bytes before the next $01, all of them when there is none.
std::size_t TcpResyncLength(std::string_view bytes);

// Archive record: one length byte n, then n bytes of report string.
struct TFrameScan {
    TFrameStatus Status = TFrameStatus::NeedMore;
    std::size_t Size = 0;
};
TFrameScan ScanArchiveFrame(std::string_view bytes);

// Simulator records: a four-byte marker, the header word (most significant
// byte first), a count byte n and n doubles (value record) or n message bytes.
inline constexpr std::size_t DemoRecordHeadSize = 7;
inline constexpr std::uint8_t DemoMarkerByte = 0xFB;
inline constexpr std::uint8_t DemoMessageMarkerByte = 0xFC;

enum class TDemoRecordKind : std::uint8_t {
    Unknown,
    Values,
    Message,
};

struct TDemoRecordHead {
    TDemoRecordKind Kind = TDemoRecordKind::Unknown;
    std::uint16_t Header = 0;
    std::uint8_t Count = 0;
    // The whole record in bytes; 0 for an unknown marker.
    std::size_t RecordSize = 0;
};

// bytes must hold at least DemoRecordHeadSize bytes.
TDemoRecordHead ParseDemoRecordHead(std::string_view bytes);
// The whole record when it is there; an unknown marker is Invalid.
TFrameScan ScanDemoRecord(std::string_view bytes);
// 0-based position of the first run of marker bytes that begins at or after
// from and is followed by another byte; npos when there is none.
std::size_t FindDemoMarkerRun(std::string_view bytes, std::size_t from);
