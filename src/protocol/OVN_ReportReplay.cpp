/*
 * Drives one byte string through several conversion routes and gathers what they yield. For each
 * report cut from the input, the text route runs first, and the first line it gives is read back
 * as a record; the binary and module routes then convert the same bytes. The text, read-back and
 * record routes keep separate conversion states, so wrap and time-stamp bookkeeping carries from
 * report to report without mixing, but all states share one host. A failing route is counted and
 * the next one still runs.
 */
#include "protocol/OVN_ReportReplay.h"

#include <exception>

#include "core/OVN_Utils.h"
#include "protocol/OVN_ReportConversions.h"
#include "protocol/OVN_ReportProcessors.h"
#include "protocol/OVN_ReportText.h"
#include "protocol/OVN_SourceState.h"

namespace {

// The values are compared directly with the low two bits of byte 0, so renumbering them changes
// what existing inputs replay.
enum TReplayPath { rpColdFire = 0, rpESP = 1, rpFPGA = 2, rpSimulator = 3 };

// Stands in for the source item and its devices; answers from the payload so
// that every branch gets outside bytes.
class TReplayHost : public TReportConversionHost {
public:
    explicit TReplayHost(std::uint8_t peerType) : PeerType(peerType) {}

    std::uint8_t GetPeerType() const override { return PeerType; }
    std::uint32_t GetReceivedSec() const override { return ReceivedSec; }
    void SetReceivedSec(std::uint32_t value) override { ReceivedSec = value; }
    std::string Check7902Report(const std::string& payload) override {
        return payload.empty() ? std::string() : "7902; " + BufferToHex(payload);
    }
    std::string GetConnectedUsersText(const std::string& payload) override {
        return "  1: " + BufferToHex(payload);
    }
    std::uint8_t GetUserID() const override { return (ReceivedSec & 1) ? 2 : 255; }
    std::string CheckDataPerSecondCounter(int /*kind*/) override {
        return (ReceivedSec & 2) ? "7F22: Measurement missing: expected 1, found 0" : std::string();
    }
    std::string GetDllInfo() const override { return "replay"; }

private:
    std::uint8_t PeerType;
    // Shared by all three states: ReadIVC turns 0 into 1, which changes the user ID and later
    // answers, so results depend on report order.
    std::uint32_t ReceivedSec = 0;
};

// The state keeps a plain pointer to the host, which must therefore outlive it. Example: options
// 0xC5 gives path 1, expert mode on and IVCFormat 3.
void Setup(TReportConversionState& s, std::uint8_t options, TReportConversionHost& host) {
    s.Name = "Replay";
    s.Host = &host;
    s.ExpertMode = (options & 0x04) != 0;
    s.IVCDataSeen = (options & 0x08) != 0;
    s.Report7016 = (options & 0x10) != 0;
    if (options & 0x20) {
        s.FormatSettings.DecimalSeparator = ',';
        s.FormatSettings.ThousandSeparator = '.';
    }
    s.IVCFormat = options >> 6;
}

void Keep(TReportReplayResult& result, const std::string& line) {
    if (!line.empty()) result.Lines.push_back(line);
}

// Returns only the report's first line; the further lines of a packed group go into the result but
// are not read back as records.
std::string TextLine(TReportConversionState& s, int path, const std::string& report,
                     TReportReplayResult& result) {
    std::string line;
    switch (path) {
    case rpFPGA:
        line = ProcessFPGAReport(s, report);
        break;
    case rpSimulator:
        line = ProcessDemoReport(s, report);
        break;
    default:
        line = ProcessBinReport(s, report);
        break;
    }
    Keep(result, line);
    // A packed group is at most 16 reports.
    for (int k = 0; s.PackedCount > 0 && k < 16; ++k)
        Keep(result, ProcessPackedReport(s));
    return line;
}

void BinaryRecord(TReportConversionState& s, int path, const std::string& report,
                  TReportReplayResult& result) {
    // This must come before the branches below, as it sets ReportCode and IsMeasurement. The two
    // readers differ: code 0x9000 is a measurement with lost data for CheckHeader, but no
    // measurement for ExtractReportHeader, which also knows no packed groups.
    const std::string payload =
        path == rpESP ? ExtractReportHeader(s, report) : CheckHeader(s, report, path == rpSimulator);
    TOVN_ReportStruct record;
    if (s.IsMeasurement)
        ConvertBinMeasurementReport(record, s, payload);
    else if (s.ReportCode == 0x7900)
        ConvertBinIVCMeasurementReport(record, s, payload);
    else
        ConvertBinMessageReport(record, s, payload);
    result.Records.push_back(record);
}

void ModuleRecord(TReportConversionState& s, int path, const std::string& report,
                  TReportReplayResult& result) {
    // Without two bytes there is no header, and substr(2) below would throw on a shorter report.
    if (report.size() < 2) return;
    const auto header = static_cast<std::uint16_t>(static_cast<std::uint8_t>(report[0]) * 256 +
                                                   static_cast<std::uint8_t>(report[1]));
    std::string values = report.substr(2);
    // Cuts to whole eight-byte values within the record's limit; 21 bytes become 16 if the limit
    // allows.
    values.resize(std::min<std::size_t>(values.size() / 8 * 8, ReportStructMaxData));
    TOVN_ReportStruct in;
    if (header == 0x7030)
        in.SetMessage(header, values);
    else
        in.SetDoubleBytes(header, values);
    TOVN_ReportStruct out;
    if (header == 0x7900)
        ProcessESP_IVCreport(out, s, in);
    else if (header == 0x7030)
        ProcessESP_UsersReport(out, s, in);
    else if (path == rpESP)
        ProcessESPreport(out, s, in);
    else
        ProcessCFreport(out, s, in);
    result.Records.push_back(out);
}

// The line as a text file or another instance hands it back.
void TextRecord(TReportConversionState& s, const std::string& line, TReportReplayResult& result) {
    // Throws on a line without a hexadecimal code, so no record is added for it.
    ProcessTxtReport(s, line);
    const std::string rest = CheckASCIIHeader(s, line);
    TOVN_ReportStruct record;
    if (s.IsMeasurement)
        ConvertAsciiPHMMeasurmentReport(record, s, rest);
    else if (s.ReportCode == 0x7900)
        ConvertAsciiIVCMeasurmentReport(record, s, rest);
    else
        ConvertAsciiMessageReport(record, s, rest);
    result.Records.push_back(record);
}

// Lines and records added before the throw stay in the result.
template <typename Step> void Guarded(TReportReplayResult& result, Step step) {
    try {
        step();
    } catch (const std::exception&) {
        // The source's report reading logs these and fails the one report.
        ++result.ConversionErrors;
    }
}

} // namespace

TReportReplayResult ReplayReportBytes(std::string_view bytes) {
    TReportReplayResult result;
    if (bytes.empty()) return result;
    const auto options = static_cast<std::uint8_t>(bytes[0]);
    const int path = options & 3;
    TReplayHost host(path == rpESP ? 2 : 1);
    TReportConversionState lines, records, texts;
    for (TReportConversionState* s : {&lines, &records, &texts})
        Setup(*s, options, host);

    std::size_t at = 1;
    while (at < bytes.size()) {
        const std::size_t length = static_cast<std::uint8_t>(bytes[at++]);
        // substr shortens a length that runs past the end, and the position advances by the bytes
        // really taken. With bytes 00 05 70 01 the report is 70 01 and the loop ends at 4. A zero
        // length gives an empty report and still moves on by its length byte.
        const std::string report(bytes.substr(at, length));
        at += report.size();
        Guarded(result, [&] {
            const std::string line = TextLine(lines, path, report, result);
            // The inner guard absorbs a read-back failure, so the outer one does not count it
            // again.
            if (!line.empty()) Guarded(result, [&] { TextRecord(texts, line, result); });
        });
        Guarded(result, [&] { BinaryRecord(records, path, report, result); });
        Guarded(result, [&] { ModuleRecord(records, path, report, result); });
    }
    return result;
}
