/*
 * Measures the frame or record at the front of a byte view without consuming anything or keeping
 * state between calls. The TCP and simulator paths first read a fixed-size head, then derive the
 * total size from it; an archive record needs just its length byte. The two scan functions also
 * compare that size with the bytes at hand, while the TCP head parser leaves this to its caller.
 * Two search functions find where reading can resume after bad input.
 */
#include "protocol/OVN_StreamFraming.h"

namespace {

// The line length has at most six digits (the separator lies within the head).
bool ReadLength(std::string_view text, std::size_t& value)
{
    if (text.empty())
        return false;
    value = 0;
    for (const char c : text) {
        // Signs and blanks are refused: a negative length would run the frame backwards.
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return true;
}

}  // namespace

TTcpFrameHead ParseTcpFrameHead(std::string_view bytes)
{
    TTcpFrameHead head;
    if (bytes.size() < TcpFrameHeadSize)
        return head;
    // A separator beyond these eight bytes counts as absent and makes the head invalid, which also
    // bounds the length digits.
    const std::string_view h = bytes.substr(0, TcpFrameHeadSize);
    const std::size_t start = h.find(TcpFrameStart);
    const std::size_t separator = h.find(TcpFrameSeparator);
    head.StartPos = start == std::string_view::npos ? 0 : start + 1;
    head.SeparatorPos = separator == std::string_view::npos ? 0 : separator + 1;
    if (head.StartPos != 1 || head.SeparatorPos < head.StartPos) {
        head.Status = TFrameStatus::Invalid;
        return head;
    }
    head.LengthText = std::string(h.substr(1, head.SeparatorPos - 2));
    if (!ReadLength(head.LengthText, head.LineLength)) {
        head.Status = TFrameStatus::Invalid;
        head.BadLength = true;
        return head;
    }
    // For $01 "25" $02 the separator is at position 4, so the frame takes 4 + 25 = 29 bytes.
    head.FrameSize = head.SeparatorPos + head.LineLength;
    head.Status = TFrameStatus::Frame;
    return head;
}

std::size_t TcpResyncLength(std::string_view bytes)
{
    const std::size_t pos = bytes.find(TcpFrameStart);
    // The result is 0 when the first byte is itself $01.
    return pos == std::string_view::npos ? bytes.size() : pos;
}

TFrameScan ScanArchiveFrame(std::string_view bytes)
{
    TFrameScan scan;
    if (bytes.empty())
        return scan;
    // The length byte counts too, so sizes run from 1 to 256. Size is set even when more bytes are
    // needed.
    scan.Size = 1 + static_cast<std::uint8_t>(bytes[0]);
    if (bytes.size() >= scan.Size)
        scan.Status = TFrameStatus::Frame;
    return scan;
}

TDemoRecordHead ParseDemoRecordHead(std::string_view bytes)
{
    TDemoRecordHead head;
    if (bytes.size() < DemoRecordHeadSize)
        return head;
    for (std::size_t i = 0; i < 3; ++i)
        if (static_cast<std::uint8_t>(bytes[i]) != DemoMarkerByte)
            return head;
    const auto last = static_cast<std::uint8_t>(bytes[3]);
    head.Header = static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[4]) << 8) |
                                             static_cast<std::uint8_t>(bytes[5]));
    head.Count = static_cast<std::uint8_t>(bytes[6]);
    // The fourth marker byte alone tells the two kinds apart; any other value leaves Unknown and
    // size 0.
    if (last == DemoMarkerByte) {
        head.Kind = TDemoRecordKind::Values;
        // Three doubles give 7 + 8 * 3 = 31 bytes; the largest count, 255, gives 2047.
        head.RecordSize = DemoRecordHeadSize + 8 * std::size_t{head.Count};
    } else if (last == DemoMessageMarkerByte) {
        head.Kind = TDemoRecordKind::Message;
        head.RecordSize = DemoRecordHeadSize + head.Count;
    }
    return head;
}

TFrameScan ScanDemoRecord(std::string_view bytes)
{
    TFrameScan scan;
    if (bytes.size() < DemoRecordHeadSize)
        return scan;
    const TDemoRecordHead head = ParseDemoRecordHead(bytes);
    if (head.Kind == TDemoRecordKind::Unknown) {
        scan.Status = TFrameStatus::Invalid;
        return scan;
    }
    scan.Size = head.RecordSize;
    if (bytes.size() >= scan.Size)
        scan.Status = TFrameStatus::Frame;
    return scan;
}

std::size_t FindDemoMarkerRun(std::string_view bytes, std::size_t from)
{
    for (std::size_t i = from; i < bytes.size(); ++i) {
        if (static_cast<std::uint8_t>(bytes[i]) != DemoMarkerByte)
            continue;
        std::size_t end = i;
        while (end < bytes.size() && static_cast<std::uint8_t>(bytes[end]) == DemoMarkerByte)
            ++end;
        // In $41 $FB $FB $FC, searched from 0, the run starts at 1 and ends before $FC, so 1 is
        // returned. A run that reaches the end of the view could still go on, and nothing but
        // marker bytes follows its start, so the search stops there.
        if (end < bytes.size())
            return i;
        return std::string_view::npos;
    }
    return std::string_view::npos;
}
