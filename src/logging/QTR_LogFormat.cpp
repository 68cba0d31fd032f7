/*
 * Builds the text of a log file from plain descriptions: header blocks, the two caption lines and
 * the fields of a data line. AppendLogCaptions and AppendLogFields make the same walk separately:
 * sync column of a PHM counter, selected digital-input cards, then the column types in rising bit
 * order with their selected channels. A change of order, gap or width in one therefore has to be
 * made in the other, or captions no longer stand over their values. No state is kept between
 * calls; the functions append to strings and vectors the caller owns.
 */
#include "logging/QTR_LogFormat.h"

#include <algorithm>

#include "core/OVN_Utils.h"
#include "core/QTR_Messages.h"

namespace {

// With the blank that AppendLogFields puts in front, the column takes 13 characters, the length of
// its caption "    Sync Time".
constexpr std::int32_t CSyncTimeWidth = 12;
// Length of each of the four start texts in LogCaptionStart, so that both caption lines begin
// equally long.
constexpr std::int32_t CCaptionStart = 11;
// Characters of one digital-input card in the sample's text and in a line.
constexpr std::size_t CCardWidth = 9;

bool ValidType(std::int32_t type) {
    return type >= 0 && type < CLogTypeBitCount;
}

// Pads only; a text longer than the width comes back whole, so a caller that needs a fixed width
// has to cut it itself.
std::string RightAligned(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Channels count from 1. One outside the table gives an empty name, which also covers asking for
// channel 1 of an empty table.
std::string Name(const std::vector<std::string>& names, std::int32_t channel) {
    if (channel < 1 || channel > static_cast<std::int32_t>(names.size())) return "";
    return names[static_cast<std::size_t>(channel - 1)];
}

// The placeholder of a column without a value: a blank and width - 1 dashes.
void AppendDashes(std::string& line, std::int32_t width) {
    // With width 0 the count of dashes below would be -1, which turns into a huge size in the
    // cast.
    if (width <= 0) return;
    line += ' ';
    line.append(static_cast<std::size_t>(width - 1), '-');
}

// Channels of the type that get a column: those of its table selected in group 1.
template <typename F> void ForSelectedChannels(const TLogContribution& contribution, std::int32_t type, F f) {
    // A channel selected beyond the session's table gets no column, and the cap at the group size
    // keeps the index c - 1 inside the selection.
    const auto count = std::min<std::size_t>(LogTypeChannels(contribution, type).size(), CLogGroupChannels);
    for (std::size_t c = 1; c <= count; ++c)
        if (contribution.Enabled[0][c - 1]) f(static_cast<std::int32_t>(c));
}

template <typename F> void ForSelectedCards(const TLogContribution& contribution, F f) {
    // Cards are selected in group 3, not in group 1 like the channels. A negative card count gives
    // no card.
    const std::int32_t cards = std::clamp(contribution.DigitalInputCards, 0, CLogGroupChannels);
    for (std::int32_t k = 1; k <= cards; ++k)
        if (contribution.Enabled[2][static_cast<std::size_t>(k - 1)]) f(k);
}

// The type has to be 0..31, as a shift by 32 or more is undefined; the loops that call this stop
// at CLogTypeBitCount.
bool HasType(const TLogContribution& contribution, std::int32_t type) {
    return (contribution.LogTypes >> type) & 1u;
}

// Both types have width 0 in the table: they put two blanks into all lines and have no fields of
// their own.
bool IsGapType(std::int32_t type) {
    return type == 7 || type == 13;
}

} // namespace

std::int32_t LogTypeWidth(std::int32_t type, bool ivcData) {
    if (!ValidType(type)) return 0;
    // Interval-counter texts have 15 characters per channel where the table says 26 for these two
    // types; reading them with 26 would cut the text at the wrong places.
    if (ivcData && (type == 8 || type == 9)) return CLogColumnSpecs[4].Width;
    return CLogColumnSpecs[static_cast<std::size_t>(type)].Width;
}

std::string LogTypeCaption(std::int32_t type) {
    return ValidType(type) ? std::string(CLogColumnSpecs[static_cast<std::size_t>(type)].Caption) : "";
}

// The virtual cases are the bits of CVirtualPhmLogTypes, with type 14 apart; keep switch and mask
// in step, since AppendLogFields picks its blank check by the mask. The result refers into the
// contribution, which has to outlive it.
const std::vector<std::string>& LogTypeChannels(const TLogContribution& contribution, std::int32_t type) {
    switch (type) {
    case 10:
    case 11:
    case 12:
    case 13:
    case 16:
    case 17:
        return contribution.VirtualChannels;
    case 14:
        return contribution.IvcVirtualChannels;
    default:
        return contribution.Channels;
    }
}

std::string LogChannelLabel(std::int32_t type, std::int32_t width, std::int32_t channel,
                            const std::vector<std::string>& names) {
    const auto w = static_cast<std::size_t>(std::max(width, 0));
    const std::string name = Name(names, channel);
    const std::string number = std::to_string(channel);
    std::string label;
    // These types show a difference to channel 1. A label that leaves no blank in front gets
    // shorter step by step: at width 15, "Laser3 - Laser1" has 15 characters and becomes "Laser3 -
    // 1".
    if (type == 2 || type == 5 || type == 16) {
        label = name + " - " + Name(names, 1);
        if (label.size() >= w) label = name + " - 1";
        if (label.size() >= w) label = number + " - 1";
    } else if (type == 6 || type == 17) {
        // Each channel is compared with the one before it; channel 1 has none and is paired with
        // itself.
        const std::int32_t previous = channel == 1 ? 1 : channel - 1;
        label = name + " - " + Name(names, previous);
        if (label.size() > w) label = number + " - " + std::to_string(channel == 1 ? 1 : channel - 1);
    } else {
        label = name.size() + 2 < w ? number + ":" + name : name;
    }
    // The cut takes the end of a label that is too long, so a channel number in front survives.
    return RightAligned(label, w).substr(0, w);
}

std::string PadSyncTime(const std::string& syncTime) {
    return RightAligned(syncTime, CSyncTimeWidth);
}

TLogCaptionLines LogCaptionStart(const std::string& timeFormat, bool phmTime, bool utc) {
    TLogCaptionLines lines{utc ? "#zone UTC  " : "#zone local", phmTime ? "#PHM time  " : "#PC time   "};
    static_assert(CCaptionStart == 11);
    // The columns start behind the time text, whose length is taken from its format: a format of
    // 23 characters adds 12 blanks to the 11 of the start text, one of 8 adds nothing.
    while (lines.LabelLine.size() < timeFormat.size()) {
        lines.TypeLine += ' ';
        lines.LabelLine += ' ';
    }
    return lines;
}

void AppendLogCaptions(TLogCaptionLines& lines, const TLogContribution& contribution, bool syncTimeColumn) {
    const auto both = [&lines](const std::string& label) {
        lines.LabelLine += label;
        lines.TypeLine += std::string(label.size(), ' ');
    };
    const bool ivc = contribution.Kind == TLogSourceKind::IvcCounter;
    // The two captions are 13 and 2 characters long, as wide as what AppendLogFields writes for
    // the column with and without sync time.
    if (contribution.Kind == TLogSourceKind::PhmCounter) both(syncTimeColumn ? "    Sync Time" : " S");
    ForSelectedCards(contribution, [&](std::int32_t k) {
        std::string label = "  DGX" + std::to_string(k);
        label.resize(CCardWidth, ' ');
        both(label);
    });
    for (std::int32_t type = 0; type < CLogTypeBitCount; ++type) {
        if (!HasType(contribution, type)) continue;
        // Has to come before the width check, which would skip the gap types because their width
        // is 0.
        if (IsGapType(type)) both("  ");
        const std::int32_t width = LogTypeWidth(type, ivc);
        if (width == 0) continue;
        const std::string caption =
            contribution.Kind == TLogSourceKind::Sensor ? "Sensor" : LogTypeCaption(type);
        lines.TypeLine += RightAligned(caption, static_cast<std::size_t>(width));
        const std::vector<std::string>& names = LogTypeChannels(contribution, type);
        ForSelectedChannels(contribution, type, [&](std::int32_t c) {
            lines.LabelLine += LogChannelLabel(type, width, c, names);
        });
        // The caption stands over the first channel only. Three channels of type 0 give 78 label
        // characters under 26 of caption, so 52 blanks follow before the next type.
        if (lines.TypeLine.size() < lines.LabelLine.size())
            lines.TypeLine.resize(lines.LabelLine.size(), ' ');
    }
}

namespace {

// A virtual channel's field holds more than blanks. Values are right-aligned:
// the last character tells at once nearly always.
bool HasValue(const std::string& text, std::size_t from, std::size_t width) {
    // The whole field has to lie inside the text and be at least one character wide; the caller
    // checks the length first.
    if (text[from + width - 1] != ' ') return true;
    for (std::size_t i = from; i + 1 < from + width; ++i)
        if (text[i] != ' ') return true;
    return false;
}

} // namespace

void AppendLogFields(std::string& line, const TLogContribution& contribution, bool syncTimeColumn,
                     const std::string* sample, const std::string& syncTime) {
    const bool phm = contribution.Kind == TLogSourceKind::PhmCounter;
    const bool ivc = contribution.Kind == TLogSourceKind::IvcCounter;
    if (phm) {
        // Without a sample the column keeps its width: a blank and 12 dashes, or a blank and one
        // dash.
        if (!sample)
            AppendDashes(line, syncTimeColumn ? CSyncTimeWidth + 1 : 2);
        else if (syncTimeColumn)
            (line += ' ') += PadSyncTime(syncTime);
        else
            (line += ' ') += sample[0].empty() ? '-' : sample[0][0];
    }
    ForSelectedCards(contribution, [&](std::int32_t k) {
        // Card k has its nine characters at 9 * (k - 1) of the sixth text, card 2 at 9 to 17. The
        // text holds the cards by number, so an unselected card still takes its place there.
        const std::size_t from = static_cast<std::size_t>(k - 1) * CCardWidth;
        if (sample && sample[5].size() >= from + CCardWidth)
            line.append(sample[5], from, CCardWidth);
        else
            AppendDashes(line, static_cast<std::int32_t>(CCardWidth));
    });
    for (std::int32_t type = 0; type < CLogTypeBitCount; ++type) {
        if (!HasType(contribution, type)) continue;
        if (IsGapType(type)) line += "  ";
        const std::int32_t width = LogTypeWidth(type, ivc);
        if (width == 0) continue;
        const auto w = static_cast<std::size_t>(width);
        const std::int32_t slot = CLogColumnSpecs[static_cast<std::size_t>(type)].Slot;
        const std::string* text = sample ? &sample[slot - 1] : nullptr;
        // The sync mark leads the first text of PHM data.
        const std::size_t start = text && phm && slot == 1 && !text->empty() ? 1 : 0;
        // Counts only the characters behind the sync mark; every position below is relative to
        // that start.
        const std::size_t length = text ? text->size() - start : 0;
        // Only whole pieces: a text short of its channels gets dashes for the
        // rest. A channel without a value (a virtual channel of a first sample)
        // gets them too: every line has a field under each caption.
        if (((CVirtualPhmLogTypes | 1u << 14) >> type) & 1u) {
            ForSelectedChannels(contribution, type, [&](std::int32_t c) {
                // Channel 3 of a type 26 wide takes the characters 52 to 77, so the text needs a
                // length of 78. The length test has to stand before HasValue, which reads without
                // checking.
                const std::size_t from = static_cast<std::size_t>(c - 1) * w;
                if (length >= from + w && HasValue(*text, start + from, w))
                    line.append(*text, start + from, w);
                else
                    AppendDashes(line, width);
            });
            continue;
        }
        // The other types are copied as they are, blanks included; only a text that is too short
        // gives dashes.
        ForSelectedChannels(contribution, type, [&](std::int32_t c) {
            const std::size_t from = static_cast<std::size_t>(c - 1) * w;
            if (length >= from + w)
                line.append(*text, start + from, w);
            else
                AppendDashes(line, width);
        });
    }
}

bool LogFieldsFromSample(const TLogContribution& contribution) {
    bool fills = false;
    ForSelectedCards(contribution, [&fills](std::int32_t) { fills = true; });
    // The width is asked without the interval-counter flag: that takes types 8 and 9 from 26 to
    // 15, which is above 0 either way.
    for (std::int32_t type = 0; type < CLogTypeBitCount && !fills; ++type)
        if (HasType(contribution, type) && LogTypeWidth(type) > 0)
            ForSelectedChannels(contribution, type, [&fills](std::int32_t) { fills = true; });
    return fills;
}

// Names and texts from outside (file names, friendly names, open strings,
// event texts) may hold line breaks; a header line stays one line.
void AppendLogGeneralHeader(std::vector<std::string>& lines, const std::string& fileName,
                            const std::string& message, bool phmTime, bool utc) {
    lines.push_back("#Filename:  " + ReplaceLineBreaks(fileName, ' '));
    lines.push_back("#Message:   " + ReplaceLineBreaks(message, ' '));
    lines.push_back(std::string("#Time:      ") + (phmTime ? "PHM time" : "PC time") +
                    (utc ? ", time zone UTC" : ", time zone local"));
    lines.emplace_back("#");
}

void AppendLogSourceHeader(std::vector<std::string>& lines, const TLogSourceHeader& source) {
    const std::string letter(1, SessionLetter(source.SessionIndex));
    lines.push_back("#Source:    " +
                    (source.FriendlyName.empty()
                         ? "[" + letter + "]"
                         : "[" + letter + ": " + ReplaceLineBreaks(source.FriendlyName, ' ') + "]"));
    lines.push_back("#Device:    " + ReplaceLineBreaks(source.OpenString, ' '));
    // Sixth line of the block. It stays a bare "#" unless the source has virtual channels or
    // calibration to show, so that the block keeps its length.
    std::string line6 = "#";
    switch (source.Kind) {
    case TLogSourceKind::PhmCounter:
        lines.push_back("#Mode:      " + source.Mode);
        lines.push_back("#Interval:  " + source.Interval);
        lines.push_back("#Scrambler: " + source.Scrambler);
        if (source.VirtualContribution)
            line6 = "#Virtual channels: " + std::to_string(source.VirtualChannelCount);
        break;
    case TLogSourceKind::IvcCounter:
        lines.emplace_back("#Mode:      IVC");
        // Every kind writes three lines between device line and sixth line; the bare ones stand
        // where a PHM counter has interval and scrambler.
        lines.emplace_back("#");
        lines.emplace_back("#");
        if (source.LogsIvc) {
            line6 = "#IVC-Calib: ";
            for (const std::string& value : source.Calibration)
                line6 += value + "  ";
        }
        break;
    case TLogSourceKind::Sensor:
        lines.emplace_back("#");
        lines.push_back("#Interval:  " + source.Interval);
        lines.emplace_back("#");
        break;
    }
    lines.push_back(line6);
    lines.emplace_back("#");
    lines.emplace_back("#");
}
