/*
 * Turns device reports into text lines and keeps the counters behind the data-per-second check.
 * The report code and measurement flag are set in the state first; modes 0 to 6 are then counted
 * or dropped and formatted, while mode 7 gives a status line and may reset checks or inform the
 * host. Finished lines go to the host and to the caller. Of a packed group, ProcessBinReport
 * delivers the first measurement and ProcessPackedReport the later ones, sharing PackedData,
 * PackedLength and PackedCount. ProcessTxtReport produces no line and just brings the state up to
 * date.
 */
#include "protocol/OVN_ReportProcessors.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/App_Settings.h"
#include "core/LogUnit.h"
#include "core/OVN_TransferUtils.h"
#include "core/OVN_Utils.h"
#include "protocol/OVN_ReportText.h"

namespace {

constexpr const char* CChecksReset = " -> reset data/timestamp checks";

// Takes bits 12 to 14 and ignores the lost-data flag in bit 15, so 0xA900 and 0x2900 both give
// mode 2.
int Mode(const TReportConversionState& s) {
    return (s.ReportCode >> 12) & 7;
}

// Every line starts with it, so the usual 16-bit code skips the printf.
std::string CodeText(const TReportConversionState& s) {
    // Codes outside 16 bits must leave here, because code >> 12 below would index past the sixteen
    // digits.
    if (s.ReportCode < 0 || s.ReportCode > 0xFFFF) return IntToHexText(s.ReportCode, 4);
    static constexpr char digits[] = "0123456789ABCDEF";
    const auto code = static_cast<unsigned>(s.ReportCode);
    return {digits[code >> 12], digits[code >> 8 & 15], digits[code >> 4 & 15], digits[code & 15]};
}

// Asks for two digits per byte, so the bytes 01 2C are read as one big-endian number and shown
// with four digits. count may not exceed 4, as the value passes through a 32-bit integer.
std::string Hex(std::string_view payload, std::size_t offset, std::size_t count) {
    return IntToHexText(static_cast<std::int32_t>(ReadBigEndian(payload, offset, count)),
                        static_cast<int>(2 * count));
}

// prefix and count bytes as hex for every group from the offset from up to to.
std::string HexGroups(std::string_view payload, std::size_t from, std::size_t to, std::size_t count,
                      const char* prefix) {
    std::string text;
    // Takes whole groups only; a remainder shorter than count is left out. From 1 to 15 in steps
    // of 2 gives seven groups.
    for (std::size_t at = from; at + count <= to; at += count)
        text += prefix + Hex(payload, at, count);
    return text;
}

void ResetChecks(TReportConversionState& s, const std::string& logText) {
    s.ResetDataChecks();
    s.Log(logText);
}

// 0x7015 is left out so that a time stamp does not replace the code of the data before it.
void KeepLastDataCode(TReportConversionState& s) {
    if (s.IsDataReport() && s.ReportCode != 0x7015) s.LastDataCode = s.ReportCode;
}

// True when the measurement report is one of those still to drop; otherwise
// counts it for the per-second check.
bool DropMeasurement(TReportConversionState& s, const char* routine) {
    if (s.ignoreDataPerSecondCounter > 0) {
        // The value before the decrement is tested, so the log line comes with the last dropped
        // report: a count of 3 drops three reports and logs on the third.
        if (s.ignoreDataPerSecondCounter-- == 1) s.Log(std::string(".") + routine + " END ignore Data");
        // A dropped report does not get to ProcessBinData, which would otherwise take it off
        // PackedCount.
        if (s.PackedActive) --s.PackedCount;
        return true;
    }
    if (!s.FirstDataReceived) s.Log(std::string(".") + routine + ": FirstDataReceived");
    s.FirstDataReceived = true;
    // Data ahead of the first time stamp belong to a second whose start is unknown, so they stay
    // out of the count.
    if (s.FirstTimestampReceived) ++s.dataCounter;
    return false;
}

// Has to run after the formatting, which can alter ReportCode: IVCLine may set 0x7F90 and
// ProcessBinData takes off bit 15 of a packed report, and KeepLastDataCode works with the result.
// An empty line is not logged but still goes to the host.
void FinishLine(TReportConversionState& s, const std::string& line) {
    if (s.ReportLog && !line.empty() && IsLogOpen(s.LogId)) Log(s.LogId, "         " + line);
    s.GetHost().WriteReportData(line);
    KeepLastDataCode(s);
}

// The line comes in with the code text already in it. Raw data outside expert mode replaces it
// completely, code included, and mode 7 leaves it as it is.
void FormatPackedByMode(TReportConversionState& s, const std::string& data, std::string& line) {
    switch (Mode(s)) {
    case 0:
    case 1:
        FormatPackedPhases(s, data, line);
        break;
    case 2:
    case 3:
        FormatPackedFrequencies(s, data, line);
        break;
    case 4:
    case 5:
        FormatPackedSigned(s, data, line);
        break;
    case 6:
        if (s.ExpertMode)
            FormatPackedRawData(s, data, line);
        else
            line = CUnsupportedModeLine;
        break;
    default:
        break;
    }
}

std::uint32_t TimestampOf(const std::string& payload) {
    return ReadBigEndian(payload, 0, 4);
}

// Steps common to every time stamp; the log line names the routine that saw it.
void CountTimestamp(TReportConversionState& s, const std::string& firstLog) {
    // Stamps before the first data are not counted, the counterpart of DropMeasurement, which
    // leaves out data before the first stamp.
    if (s.FirstDataReceived) ++s.timestampCounter;
    if (!s.FirstTimestampReceived) s.Log(firstLog + ": FirstTimestampReceived");
    s.FirstTimestampReceived = true;
}

// Hands over the count and restarts it; swapping the two lines would lose it.
void CloseSecond(TReportConversionState& s) {
    s.DataInLastSecond = s.dataCounter;
    s.dataCounter = 0;
}

// Without Report7016 the line is a bare "7000;" and the time is not shown.
std::string Timestamp7016Line(TReportConversionState& s, std::uint32_t t) {
    return s.Report7016 ? "7016; " + std::to_string(t) : "7000;";
}

// The second is closed before the host is asked, so at CheckDataPerSecondCounter dataCounter is 0
// and the finished count stands in DataInLastSecond. A 0x7016 stamp of 1230 returns "7015; 123"
// without that check, while 1234 returns the text of the check or, if that is empty, the 7016
// line.
std::string TimestampLine(TReportConversionState& s, const std::string& payload, bool esp) {
    const std::uint32_t t = TimestampOf(payload);
    const bool seconds = s.ReportCode == 0x7015;
    CountTimestamp(s, seconds ? (esp ? ".ProcessESPBinData" : ".ProcessBinData")
                              : (esp ? ".ProcessESPBinReport" : ".ProcessBinReport"));
    // Stored as received, which means 100 ms units for 0x7016. CheckRepeatedData compares the raw
    // number.
    s.GetHost().SetReceivedSec(t);
    CloseSecond(s);
    if (seconds) return "7015; " + std::to_string(t);
    // Whole seconds of the 100 ms counter read as a seconds time stamp.
    if (t % 10 == 0) return "7015; " + std::to_string(t / 10);
    const std::string check = s.GetHost().CheckDataPerSecondCounter(1);
    return check.empty() ? Timestamp7016Line(s, t) : check;
}

std::string IVCField(const TReportConversionState& s, double value) {
    return FormatNumberText(s.FormatSettings.DecimalSeparator, "%13.2f;", value);
}

// 0x7900 lines. A value that belongs to no channel (sync lost) never lands in
// another channel's field: the line is then dropped or becomes the sync error.
std::string IVCLine(TReportConversionState& s, const std::string& payload, bool esp) {
    const std::size_t valueSize = esp ? 8 : 7;
    const std::string routine = esp ? ".ProcessESPBinData:" : ".ProcessBinData:";
    // IVCFormat 1 forces the short form and 0 lets the length decide, while other values force the
    // long form. Under format 0 an ESP payload of 8 bytes is therefore a single short-form value.
    const bool sixByteForm = s.IVCFormat == 1 || (s.IVCFormat == 0 && payload.size() < (esp ? 9u : 7u));
    std::string line;
    if (sixByteForm) {
        // The short form holds exactly one value; with a different length the line stays empty.
        if (payload.size() == (esp ? 8u : 6u)) line = "7900; " + IVCField(s, ReadIVCSixByteValue(payload));
    } else if (payload.size() >= (esp ? 16u : 7u)) {
        // Left-over bytes make the channel of every value uncertain, since the channel follows
        // from the position within the whole payload.
        const bool lengthError = payload.size() % valueSize != 0;
        bool valueError = false;
        if (!lengthError) {
            const std::size_t n = payload.size() / valueSize;
            // The result is not used, because n has to stay the full count for the channel
            // numbers. The substr takes the leading dot and the closing colon off the routine
            // name.
            ClampedValueCount(s, routine.substr(1, routine.size() - 2).c_str(), payload.size(), valueSize);
            std::string fields;
            for (std::size_t j = 0; j < n && !valueError; ++j) {
                // The first value belongs to the highest channel. With 21 bytes of 7-byte values n
                // is 3, and j = 0, 1, 2 gives channels 3, 2, 1.
                const int channel = static_cast<int>(n - j);
                const double v = ReadIVCValue(std::string_view(payload).substr(j * valueSize, 7), channel);
                valueError = std::isnan(v);
                // Putting each field in front turns the order round, so channel 1 stands first in
                // the line. Channels beyond OVN_ChannelCount are checked for sync but not shown.
                if (!valueError && channel <= OVN_ChannelCount) fields = IVCField(s, v) + fields;
            }
            if (!valueError) line = "7900;" + fields;
        }
        if (lengthError || valueError) {
            if (s.IVCDataSeen) {
                // The changed code stays in the state, so FinishLine and KeepLastDataCode see the
                // sync error and not 0x7900.
                s.ReportCode = 0x7F90;
                line = CIVCSyncErrorLine;
            } else {
                s.LogError(routine +
                           (lengthError ? " ignore first 7900 SyncError (Length): "
                                        : " ignore first 7900 SyncError ") +
                           BufferToHex(payload));
            }
        }
    }
    // Runs in all cases, also when the line was dropped.
    s.GetHost().SetReceivedSec(1);
    return line;
}

std::string AckValuesLine(const TReportConversionState& s, const std::string& payload) {
    return "7901;" + NormalizeDecimalSeparator(BigEndianValuesToText(payload, s.Divisor7901),
                                               s.FormatSettings.DecimalSeparator);
}

// Shared by StatusLine and DemoStatusLine. With a host user ID of 255 the trimmed payload is shown
// instead of the ID text.
std::string UserInUseLine(const TReportConversionState& s, const std::string& payload) {
    const std::uint8_t id = s.GetHost().GetUserID();
    if (id == 255) return CodeText(s) + ": " + Trim(payload);
    return "7FFA: UserID " + std::to_string(id) + " already in use";
}

// Repeated data after a receive-buffer clear: a time stamp equal to the last one
// marks the measurement reports already passed on.
void CheckRepeatedData(TReportConversionState& s, const std::string& payload) {
    // A different stamp means that the data are new, so nothing is dropped.
    if (TimestampOf(payload) != s.GetHost().GetReceivedSec()) return;
    // When the running count is 0, the count saved at the clear takes its place. With 0 running
    // and 3 saved, the next three measurements are discarded by DropMeasurement or
    // ProcessPackedReport.
    if (s.dataCounter == 0) s.dataCounter = s.DataCounterAtClear;
    s.ignoreDataPerSecondCounter = s.dataCounter;
    if (s.ignoreDataPerSecondCounter <= 0) return;
    if (s.ReportCode == 0x7114)
        s.Log(".ProcessBinData START ignore Data");
    else
        s.Log(".ProcessBinData START ignore Data, ignoreDataPerSecondCounter=" +
              std::to_string(s.ignoreDataPerSecondCounter));
}

// Serves both device paths: esp selects where their payloads differ, and many codes fall back to
// defaultLine for one of them. Some cases also reset the checks, set the clock error or
// resynchronise the host, so a report must not be run through it twice just to get its text. Codes
// without output return an empty line.
std::string StatusLine(TReportConversionState& s, const std::string& payload, bool esp) {
    TReportConversionHost& host = s.GetHost();
    const std::string routine = esp ? ".ProcessESPBinData" : ".ProcessBinData";
    const std::string code = CodeText(s);
    const std::string defaultLine = code + ": " + Trim(payload);
    switch (s.ReportCode) {
    case 0x7000:
        return code + ";";
    case 0x7001: {
        host.SetIsIVConly(host.IsIVCOnly());
        if (esp) return code + payload + " / SW: " + host.GetDllInfo();
        // Up to the user slot digit that follows "User".
        const std::size_t user = payload.find("User");
        // user + 5 takes in the four letters and one digit. Without "User" just the first four
        // characters are kept.
        const std::string version =
            user == std::string::npos ? payload.substr(0, 4) : payload.substr(0, user + 5);
        return code + version + " / " + host.GetDllInfo();
    }
    case 0x7002:
        return esp ? defaultLine : code + "; $" + Hex(payload, 0, 2);
    case 0x7003:
        return esp ? defaultLine : code + "; Block done";
    case 0x7004:
        return esp ? defaultLine : code + "; $" + Hex(payload, 0, 2) + ", $" + Hex(payload, 2, 2);
    case 0x7005:
        return code + "; $" + Hex(payload, 0, 3);
    case 0x7015:
    case 0x7016:
        return TimestampLine(s, payload, esp);
    case 0x7019:
        if (!esp) return defaultLine;
        // The four bytes are little-endian here, so they cannot go through Hex: 78 56 34 12 gives
        // 12345678.
        return code + "; $" +
               IntToHexText(static_cast<std::int32_t>(
                                ReadBigEndian(payload, 3, 1) << 24 | ReadBigEndian(payload, 2, 1) << 16 |
                                ReadBigEndian(payload, 1, 1) << 8 | ReadBigEndian(payload, 0, 1)),
                            8);
    case 0x7020:
        ResetChecks(s, routine.substr(1) + ": header changed" + CChecksReset);
        return code + "; $" + Hex(payload, 0, 2);
    case 0x7021:
        s.Log(routine + " Do NOT report ChannelSelection data to app");
        return {};
    case 0x7022:
        ResetChecks(s, routine + ": receive buffer cleared" + CChecksReset);
        return code + "; Buffer cleared";
    case 0x7030:
        return code + "; Connected users:" + host.GetConnectedUsersText(payload);
    case 0x7040:
        return "7040; " + payload;
    case 0x7055:
        return esp ? defaultLine : code + "; $" + Hex(payload, 0, 1) + HexGroups(payload, 1, 15, 2, "; $");
    case 0x7114:
    case 0x7115:
        if (esp) return defaultLine;
        // The stamp is not shown. It serves to find out how many of the following measurements are
        // repeats.
        CheckRepeatedData(s, payload);
        return {};
    case 0x7900:
        return IVCLine(s, payload, esp);
    case 0x7901:
        return AckValuesLine(s, payload);
    case 0x7902:
        return host.Check7902Report(payload);
    case 0x79A0:
        if (esp) return defaultLine;
        return code + "; $" + Hex(payload, 0, 1) + "; $" + Hex(payload, 1, 2) + "; $" +
               IntToHexText(static_cast<std::int32_t>(ReadBigEndian(payload, 3, 4)), 4) + "; $" +
               IntToHexText(static_cast<std::int32_t>(ReadBigEndian(payload, 7, 4)), 4);
    case 0x7ADC:
        return esp ? defaultLine : code + HexGroups(payload, 0, payload.size(), 1, " ");
    case 0x7ADD:
        return esp ? defaultLine : code + " " + Hex(payload, 0, 4) + HexGroups(payload, 4, 16, 2, " ");
    case 0x7D1A:
        return esp ? defaultLine : code + "; $" + Hex(payload, 0, 2);
    case 0x7E1A:
        if (esp) return defaultLine;
        return code + "; $" + Hex(payload, 0, 1) + "=$" + Hex(payload, 2, 1) + ": $" + Hex(payload, 3, 2) +
               "; $" + Hex(payload, 5, 2) + "; $" + Hex(payload, 7, 2) + "; $" + Hex(payload, 9, 2);
    case 0x7E1B:
        if (esp) return defaultLine;
        return code + "; $" + Hex(payload, 0, 1) + "; $" + Hex(payload, 1, 2) + "; $" + Hex(payload, 3, 2) +
               "; $" + Hex(payload, 5, 2) + "; $" + Hex(payload, 8, 2);
    case 0x7EFF:
        return esp ? code + payload : defaultLine;
    case 0x7F21:
        ResetChecks(s, routine + ": 7F21 Data loss " + CChecksReset);
        return esp ? code + ": " + payload : code;
    case 0x7F23:
        ResetChecks(s, routine + ": receive buffer cleared " + CChecksReset);
        return code + "; Receive Buffer cleared after buffer overflow";
    case 0x7F51:
        // Counts taken before a re-sync say nothing about the data after it, so the checks start
        // again.
        s.ResetDataChecks();
        host.ReSync();
        s.Log(routine + ": Re-Sync" + CChecksReset);
        return defaultLine;
    case 0x7FF2:
        // The code has two meanings, told apart by the exact payload text. Only the overrun resets
        // the checks.
        if (!esp && payload == "Scrambler in use!") {
            s.Log(routine + ": Scrambler in use");
            return code + ": " + payload;
        }
        ResetChecks(s, routine + ": receive input data overrun" + CChecksReset);
        return esp ? defaultLine : code + ": " + payload;
    case 0x7FF8:
        // 0x7FF8 and 0x7FF9 form a pair: the first withdraws the clock error that the second sets.
        host.SetReferenceClockError(false);
        return defaultLine;
    case 0x7FF9:
        host.SetReferenceClockError(true);
        return defaultLine;
    case 0x7FFA:
        return UserInUseLine(s, payload);
    default:
        return defaultLine;
    }
}

// Does less than StatusLine: the time is not stored at the host, and the long list of codes
// further down returns the bare code without side effects. 0x7FF2, for example, resets nothing
// here, and 0x7FF9 sets no clock error.
std::string DemoStatusLine(TReportConversionState& s, const std::string& payload) {
    TReportConversionHost& host = s.GetHost();
    const std::string code = CodeText(s);
    switch (s.ReportCode) {
    case 0x7000:
        return code + ";";
    case 0x7001:
        return code + Trim(payload) + " / " + host.GetDllInfo();
    case 0x7015:
    case 0x7016: {
        const std::uint32_t t = TimestampOf(payload);
        CountTimestamp(s, ".ProcessDemoReport");
        CloseSecond(s);
        if (s.ReportCode == 0x7015) return "7015; " + std::to_string(t);
        // Unlike in TimestampLine the check comes before the test for whole seconds, so its text
        // wins even for a stamp such as 1230.
        const std::string check = host.CheckDataPerSecondCounter(1);
        if (!check.empty()) return check;
        return t % 10 == 0 ? "7015; " + std::to_string(t / 10) : Timestamp7016Line(s, t);
    }
    case 0x7020:
        ResetChecks(s, std::string(".ProcessDemoReport: header changed") + CChecksReset);
        return code + "; $" + Hex(payload, 0, 2);
    case 0x7022:
        ResetChecks(s, std::string(".ProcessDemoReport:receive buffer cleared") + CChecksReset);
        return code + "; Buffer cleared";
    case 0x7F23:
        ResetChecks(s, std::string(".ProcessDemoReport: receive buffer cleared") + CChecksReset);
        return code + "; Receive Buffer cleared after buffer overflow";
    case 0x7900: {
        std::string line = code;
        ConvertDemoValues(s, payload, line);
        return line;
    }
    case 0x7901:
        return AckValuesLine(s, payload);
    case 0x7002:
    case 0x7003:
    case 0x7004:
    case 0x7005:
    case 0x7021:
    case 0x7040:
    case 0x7055:
    case 0x7114:
    case 0x7115:
    case 0x79A0:
    case 0x7ADC:
    case 0x7ADD:
    case 0x7D1A:
    case 0x7E1A:
    case 0x7E1B:
    case 0x7FF2:
    case 0x7FF8:
    case 0x7FF9:
        return code;
    case 0x7FFA:
        return UserInUseLine(s, payload);
    default:
        return code + ": " + Trim(payload);
    }
}

} // namespace

// The header step has to come first, as the later steps read the state it fills. A dropped
// measurement returns an empty string ahead of FinishLine, so nothing reaches the host and
// LastDataCode stays as it was.
std::string ProcessBinReport(TReportConversionState& source, const std::string& report) {
    // Every Process function here begins with this, so that nothing held for the previous line
    // gets into the new one.
    source.LinePhases.Drop();
    const bool esp = source.GetHost().GetPeerType() == 2;
    // This is a reference to the buffer in the state, so nothing called during formatting may
    // change source.Payload.
    std::string& payload = source.Payload;
    if (esp)
        payload = ExtractReportHeader(source, report);
    else
        CheckHeader(source, report, false, payload);
    if (source.IsMeasurement && DropMeasurement(source, "ProcessBinReport")) return {};
    std::string line = esp ? ProcessESPBinData(source, payload) : ProcessBinData(source, payload);
    FinishLine(source, line);
    return line;
}

std::string ProcessBinData(TReportConversionState& source, const std::string& payload) {
    source.LinePhases.Drop();
    // Taken before bit 15 is cleared below, so the first line of a packed group still shows the
    // flag.
    std::string line = CodeText(source);
    if (source.PackedActive) {
        // Formats the first PackedLength bytes and leaves them in PackedData. ProcessPackedReport
        // removes them before it goes on with the rest.
        FormatPackedByMode(source, source.PackedData.substr(0, static_cast<std::size_t>(source.PackedLength)),
                           line);
        --source.PackedCount;
        // Only the first report of a group shows the lost-data flag.
        source.ReportCode &= ~0x8000;
        return line;
    }
    if (Mode(source) == 7) return StatusLine(source, payload, false);
    FormatPackedByMode(source, payload, line);
    return line;
}

// Expects ReportCode to be set and the payload to come without its code; there is no packed
// branch. Mode 6 outside expert mode returns the unsupported-mode text alone, without the code.
std::string ProcessESPBinData(TReportConversionState& source, const std::string& payload) {
    source.LinePhases.Drop();
    std::string line = CodeText(source);
    switch (Mode(source)) {
    case 0:
    case 1:
        return line + ReadESPPhase(source, payload);
    case 2:
    case 3:
        FormatESPFrequencies(source, payload, line);
        return line;
    case 4:
    case 5:
        return line + FormatESPDoubles(source, payload);
    case 6:
        return source.ExpertMode ? line + FormatESPRawData(source, payload)
                                 : std::string(CUnsupportedModeLine);
    default:
        return StatusLine(source, payload, true);
    }
}

std::string ProcessFPGAReport(TReportConversionState& source, const std::string& report) {
    source.LinePhases.Drop();
    // The first two bytes form the code, high byte first. The casts stop bytes above 0x7F from
    // turning negative, and a missing byte counts as 0. The bytes A9 00 give 0xA900: mode 2 with
    // the lost-data flag, and 0x2900 as DataHeader.
    source.ReportCode = static_cast<std::uint8_t>(report.size() > 0 ? report[0] : 0) * 256 +
                        static_cast<std::uint8_t>(report.size() > 1 ? report[1] : 0);
    // A flag left from an earlier packed report would make ProcessBinData format old PackedData
    // and DropMeasurement lower PackedCount.
    source.PackedActive = false;
    source.IsMeasurement = Mode(source) != 7;
    std::string line;
    if (source.IsMeasurement) {
        if (source.ReportCode & 0x8000) {
            source.GetHost().AddTransmitBufferOverflow();
            // The reset precedes DropMeasurement, so this report is judged by the fresh state and
            // not by counts from before the loss.
            source.ResetDataChecks();
            source.Log(".ProcessFPGAReport: Device reports lost data " + std::string(CChecksReset));
        }
        source.DataHeader = source.ReportCode & ~0x8000;
        if (DropMeasurement(source, "ProcessFPGAReport")) return {};
        // The size test keeps the unsigned subtraction from wrapping round for a report of fewer
        // than two bytes.
        ClampedValueCount(source, "ProcessFPGAReport", report.size() < 2 ? 0 : report.size() - 2, 16);
        line = ConvertFPGAPhaseReport(report, static_cast<std::uint16_t>(source.ReportCode & ~1),
                                      source.FormatSettings, -1);
    } else {
        // substr(2) would throw on a one-byte report, hence the size test. The status code then
        // gets an empty payload.
        line = ProcessBinData(source, report.size() > 2 ? report.substr(2) : std::string());
    }
    FinishLine(source, line);
    return line;
}

std::string ProcessDemoReport(TReportConversionState& source, const std::string& report) {
    source.LinePhases.Drop();
    // This text is already finished: it goes to the host unchanged, and ReportCode and the
    // counters keep their values.
    if (report.compare(0, 4, "7902") == 0) {
        source.GetHost().WriteReportData(report);
        return report;
    }
    const std::string payload = CheckHeader(source, report, true);
    if (source.IsMeasurement && DropMeasurement(source, "ProcessDemoReport")) return {};
    std::string line;
    if (source.IsMeasurement) {
        line = CodeText(source);
        ConvertDemoValues(source, payload, line);
    } else {
        line = DemoStatusLine(source, payload);
    }
    // Does what FinishLine does, except for the report log.
    source.GetHost().WriteReportData(line);
    KeepLastDataCode(source);
    return line;
}

// Delivers the next measurement of a packed group and expects that the one before it has been
// dealt with. With PackedLength 8 and 24 bytes in PackedData, the first call cuts off the 8 bytes
// already used and formats the next 8 of the remaining 16.
std::string ProcessPackedReport(TReportConversionState& source) {
    source.LinePhases.Drop();
    const std::size_t length = static_cast<std::size_t>(source.PackedLength);
    source.PackedData.erase(0, std::min(length, source.PackedData.size()));
    --source.PackedCount;
    // Needed here too, because a first report that was dropped never got to ProcessBinData, where
    // the flag is otherwise cleared.
    source.ReportCode &= ~0x8000;
    // Not left to DropMeasurement, which would lower PackedCount a second time. The previous bytes
    // are already removed, so the group moves on by one report even when this one is dropped.
    if (source.ignoreDataPerSecondCounter > 0) {
        if (source.ignoreDataPerSecondCounter-- == 1) source.Log(".ProcessPackedReport END ignore Data");
        return {};
    }
    if (source.FirstTimestampReceived) ++source.dataCounter;
    std::string line = CodeText(source);
    FormatPackedByMode(source, source.PackedData.substr(0, length), line);
    source.GetHost().WriteReportData(line);
    return line;
}

// Follows a device that sends finished text: flags, counters and host state are kept in step, but
// the line is neither changed nor passed on. Measurements are counted without regard to
// ignoreDataPerSecondCounter.
void ProcessTxtReport(TReportConversionState& source, const std::string& line) {
    source.LinePhases.Drop();
    TReportConversionHost& host = source.GetHost();
    source.ReportCode = TextReportCode(line);
    source.PackedActive = false;
    source.IsMeasurement = Mode(source) != 7;
    if (source.IsMeasurement) {
        if (source.ReportCode & 0x8000) {
            host.AddTransmitBufferOverflow();
            source.ResetDataChecks();
            source.Log(".ProcessTxtReport: Device reports lost data" + std::string(CChecksReset));
        }
        source.DataHeader = source.ReportCode & ~0x8000;
        if (!source.FirstDataReceived) source.Log(".ProcessTxtReport: FirstDataReceived");
        source.FirstDataReceived = true;
        if (source.FirstTimestampReceived) {
            ++source.dataCounter;
            source.Log(".ProcessTxtReport: dataCounter=" + std::to_string(source.dataCounter));
        }
    } else {
        // These lines carry no source name.
        const auto plainLog = [&](const std::string& text) {
            Log(source.LogId, "ProcessTxtReport: " + text);
        };
        switch (source.ReportCode) {
        case 0x7001:
            host.SetIsIVConly(host.IsIVCOnly());
            break;
        // This is the one stamp that closes a second here; 0x7016 falls to the default and changes
        // no counter.
        case 0x7015:
            if (!source.FirstTimestampReceived) source.Log(".ProcessTxtReport: FirstTimestampReceived");
            source.FirstTimestampReceived = true;
            if (source.FirstDataReceived) {
                ++source.timestampCounter;
                source.Log(".ProcessTxtReport: timestampCounter=" + std::to_string(source.timestampCounter));
            }
            CloseSecond(source);
            break;
        case 0x7020:
            source.ResetDataChecks();
            plainLog(std::string("header changed") + CChecksReset);
            break;
        case 0x7022:
        case 0x7F23:
            source.ResetDataChecks();
            plainLog(std::string("receive buffer cleared") + CChecksReset);
            break;
        case 0x7F51:
            // As in StatusLine, the checks are reset before the host resynchronises.
            source.ResetDataChecks();
            host.ReSync();
            plainLog(std::string("Re-Sync") + CChecksReset);
            break;
        case 0x7FF2:
            ResetChecks(source, std::string(".ProcessTxtReport: receive input data overrun") + CChecksReset);
            break;
        case 0x7FF8:
            host.SetReferenceClockError(false);
            plainLog("Reference Clock Ok");
            break;
        case 0x7FF9:
            host.SetReferenceClockError(true);
            plainLog("Reference Clock Error");
            break;
        default:
            break;
        }
    }
    // Runs for measurements and status lines alike, since KeepLastDataCode itself sorts out which
    // codes count as data.
    KeepLastDataCode(source);
}
