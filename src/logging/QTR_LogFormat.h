#pragma once

// The bytes of a measurement log file: the column-type table, the header lines,
// the two caption lines and the fields of a data line. Plain functions over what
// the multi-sampler knows of each contribution, so that every column can be
// checked without sessions or files.
//
// Users parse these files with their own tools: widths, labels and placeholders
// must stay exactly as they are.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "logging/App_LogDefinition.h"

struct TLogColumnSpec {
    std::string_view Caption;
    std::int32_t Width;
    // 1-based: the text of the sample this type's fields come from.
    std::int32_t Slot;
};

inline constexpr std::int32_t CLogTypeBitCount = 32;

// Indexed by the column type, the bit number in TSimpleLogDefinition::LogTypes.
inline constexpr std::array<TLogColumnSpec, CLogTypeBitCount> CLogColumnSpecs = {{
    {"Phase [Pd]", 26, 1},
    {"Frequency [Hz]", 22, 2},
    {"Phase Difference", 26, 3},
    {"RawData 1ms", 16, 4},
    {"IVC", 15, 1},
    {"IVCDiff", 15, 2},
    {"Phase Difference", 26, 7},
    {"", 0, 8},
    {"Short avg", 26, 1},
    {"Long avg", 26, 1},
    {"V Phase Residual [ns]", 26, 1},
    {"V FreqAbs", 22, 2},
    {"V FreqRel", 22, 3},
    {"", 0, 4},
    {"V IVC", 15, 1},
    {"Phase Residual [ns]", 26, 9},
    {"V Phase Difference", 26, 5},
    {"V Phase Difference", 26, 6},
    {"", 0, 1},
    {"", 0, 1},
    {"", 0, 1},
    {"", 0, 1},
    {"", 0, 1},
    {"", 0, 1},
    {"", 0, 1},
    {"", 0, 1},
    {"", 0, 1},
    {"", 0, 1},
    {"", 0, 1},
    {"", 0, 1},
    {"", 0, 1},
    {"", 0, 1},
}};
static_assert(CLogColumnSpecs.size() == 32 && CLogColumnSpecs[31].Width == 0);

inline constexpr std::uint32_t CPhmLogTypes = 0x80CF;
inline constexpr std::uint32_t CVirtualPhmLogTypes = 0x33C00;
inline constexpr std::uint32_t CIvcLogTypes = 0x30;

// Types 8 and 9 are as wide as type 4 on a session that carries interval-counter
// data. 0 outside 0..31.
std::int32_t LogTypeWidth(std::int32_t type, bool ivcData = false);
// Empty outside 0..31.
std::string LogTypeCaption(std::int32_t type);

enum class TLogSourceKind { PhmCounter, IvcCounter, Sensor };

// What the columns of one contribution need: its selection and the channel
// tables of its session. A name may be empty; a table's size is its channel count.
struct TLogContribution {
    TLogSourceKind Kind = TLogSourceKind::PhmCounter;
    std::uint32_t LogTypes = 0;
    TLogChannelGroups Enabled{};
    // The data manager's channels; on interval-counter data its channels.
    std::vector<std::string> Channels;
    std::vector<std::string> VirtualChannels;
    std::vector<std::string> IvcVirtualChannels;
    std::int32_t DigitalInputCards = 0;
};

// The channel table a type's columns use.
const std::vector<std::string>& LogTypeChannels(const TLogContribution& contribution, std::int32_t type);
// Label of channel c (1-based) of the type, right-aligned in Width and cut to it.
std::string LogChannelLabel(std::int32_t type, std::int32_t width, std::int32_t channel,
                            const std::vector<std::string>& names);

// Type line and label line, built column by column.
struct TLogCaptionLines {
    std::string TypeLine;
    std::string LabelLine;
};
TLogCaptionLines LogCaptionStart(const std::string& timeFormat, bool phmTime, bool utc);
void AppendLogCaptions(TLogCaptionLines& lines, const TLogContribution& contribution, bool syncTimeColumn);

// One sample of a contribution: its ten texts, or none due for this line.
// SyncTime is the session's padded sync time, used when the sync-time column is on.
void AppendLogFields(std::string& line, const TLogContribution& contribution, bool syncTimeColumn,
                     const std::string* sample, const std::string& syncTime);

// True when a column besides the sync column takes its text from the sample:
// a selected channel of a type with a width, or a selected digital-input card.
bool LogFieldsFromSample(const TLogContribution& contribution);

// The sync time text of the column: blanks in front up to 12 characters; a
// longer text stays whole.
std::string PadSyncTime(const std::string& syncTime);

// The eight lines of one contribution's header block.
struct TLogSourceHeader {
    TLogSourceKind Kind = TLogSourceKind::PhmCounter;
    std::int32_t SessionIndex = 0;
    std::string FriendlyName;
    std::string OpenString;
    std::string Mode;
    std::string Interval;
    std::string Scrambler;
    // A Virtual contribution of a counter session with PHM data: its count line.
    bool VirtualContribution = false;
    std::int32_t VirtualChannelCount = 0;
    // Interval-counter data logging type 4 or 5: the applied calibration texts.
    bool LogsIvc = false;
    std::vector<std::string> Calibration;
};
void AppendLogSourceHeader(std::vector<std::string>& lines, const TLogSourceHeader& source);
void AppendLogGeneralHeader(std::vector<std::string>& lines, const std::string& fileName,
                            const std::string& message, bool phmTime, bool utc);
