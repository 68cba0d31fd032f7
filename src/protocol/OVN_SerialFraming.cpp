/*
 * Collects a serial frame byte by byte and, at its end byte, checks length and checksum and hands
 * out the report string. An empty Frame means that no frame is open: the first data byte opens
 * one, and the end byte closes it through the reset. The state lives in variables the caller owns,
 * reached through references, so even a const state can be changed. The replay runs the same step
 * over local variables and tallies the outcomes.
 */
#include "protocol/OVN_SerialFraming.h"

namespace {

// An escaped byte travels raised by 4, so the reader lowers the byte after $BC.
constexpr std::int32_t CEscapeAddend = -4;

}  // namespace

std::int32_t SerialFrameClaimedLength(std::uint8_t lengthByte)
{
    return lengthByte <= 3 ? lengthByte + 256 : lengthByte;
}

void SerialFrameReset(const TSerialFrameState& state)
{
    // Count keeps its old value here; the empty Frame makes the next data byte zero it.
    state.Frame.clear();
    state.Checksum = 0;
    state.Escape = 0;
}

TSerialByteKind SerialFrameFeed(const TSerialFrameState& state, std::uint8_t b, TSerialFrameEnd& end)
{
    if (b == CSerialEscape) {
        // The escape byte is neither counted nor summed: $BC $C0 counts as one byte, $C0 - 4 =
        // $BC.
        state.Escape = CEscapeAddend;
        return TSerialByteKind::Escape;
    }
    // The frame collected so far stays: it fails the length test at its end byte.
    if (b == CSerialIllegal)
        return TSerialByteKind::Illegal;
    if (IsSerialEndByte(b)) {
        if (state.Frame.empty())
            return TSerialByteKind::EndWithoutFrame;
        end = TSerialFrameEnd{};
        end.LenFound = state.Count;
        end.LenClaimed = SerialFrameClaimedLength(static_cast<std::uint8_t>(state.Frame[0]));
        // The checksum byte is already in this sum, so an intact frame gives 0 modulo 256.
        end.ChkFound = state.Checksum;
        end.ChkClaimed = state.LastDataByte;
        // Count never exceeds the buffer when it equals a claim of at most 259.
        const bool good = end.LenClaimed == end.LenFound && end.ChkFound == 0;
        if (good)
            end.Report = state.Frame.substr(1, static_cast<std::size_t>(end.LenClaimed) - 2);
        // Must follow the copy of the report, because it empties Frame. With a claim of 6 that
        // copy is the four bytes from index 1, between length byte and checksum.
        SerialFrameReset(state);
        return good ? TSerialByteKind::GoodFrame : TSerialByteKind::BadFrame;
    }
    if (state.Frame.empty()) {
        state.Frame.assign(CSerialFrameSize, '\0');
        state.Count = 0;
    }
    ++state.Count;
    TSerialByteKind kind = TSerialByteKind::Data;
    if (state.Count > static_cast<std::int32_t>(CSerialFrameSize)) {
        kind = TSerialByteKind::Overlong;
    } else {
        const auto decoded = static_cast<std::uint8_t>(b + state.Escape);
        state.Frame[static_cast<std::size_t>(state.Count) - 1] = static_cast<char>(decoded);
        state.Checksum = static_cast<std::uint8_t>(state.Checksum + decoded);
    }
    state.Escape = 0;
    state.LastDataByte = b;
    return kind;
}

TSerialReplayResult ReplaySerialFrames(std::string_view bytes)
{
    std::string frame;
    std::int32_t count = 0;
    std::uint8_t checksum = 0;
    std::int32_t escape = 0;
    std::uint8_t lastDataByte = 0x20;
    const TSerialFrameState state{frame, count, checksum, escape, lastDataByte};
    TSerialReplayResult result;
    TSerialFrameEnd end;
    for (const char c : bytes) {
        switch (SerialFrameFeed(state, static_cast<std::uint8_t>(c), end)) {
        case TSerialByteKind::GoodFrame:
            result.Reports.push_back(end.Report);
            break;
        case TSerialByteKind::BadFrame:
            ++result.Refused;
            break;
        case TSerialByteKind::Illegal:
            ++result.Illegal;
            break;
        case TSerialByteKind::EndWithoutFrame:
            ++result.EndsWithoutFrame;
            break;
        case TSerialByteKind::Overlong:
            ++result.Overlong;
            break;
        case TSerialByteKind::Data:
        case TSerialByteKind::Escape:
            break;
        }
    }
    // Bytes after the last end byte leave an open frame, which is neither reported nor counted as
    // refused.
    return result;
}
