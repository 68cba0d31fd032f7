// Report handlers for the connections that are not a live counter: played-back
// files, another instance of the program (live TCP lines and its archive), the
// simulator and network counters.

#include <cmath>
#include <string_view>

#include "core/App_CommonTypes.h"
#include "core/LogUnit.h"
#include "core/OVN_PhaseValue.h"
#include "core/OVN_TransferUtils.h"
#include "core/OVN_Utils.h"
#include "devices/OVN_Report.h"
#include "protocol/OVN_ReportText.h"
#include "protocol/OVN_StreamFraming.h"

namespace {

// The logged report text is indented by fifteen blanks, which sets it apart from the messages that
// start with FName.
const std::string CReportLogIndent(15, ' ');
// The resynchronisation looks this far ahead per call.
constexpr std::uint32_t CTcpResyncWindow = 4096;
// Caps the search in ReadDemoRecord. At most this many bytes are dropped per call, so the count
// fits the 16-bit argument of ConfirmPeekedData.
constexpr std::uint32_t CDemoResyncWindow = 260;
// The ring hands out at most this many bytes per read.
constexpr std::size_t CMaxReadPiece = 255;

// Result of ReadDemoRecord. Nothing means that no complete record can be had yet. BadMarker leaves
// the refused bytes in the ring and sets FMissingKennung. With Record, the bytes are in the
// caller's string and confirmed in the ring.
enum class TDemoRead : std::uint8_t {
    Nothing,
    Record,
    BadMarker,
};

// Accepts digits only, without sign or blanks, and leaves value untouched on failure. Ten digits
// are at most 9999999999, which fits 64 bits, so one range check after the loop is enough:
// 4294967295 passes and 4294967296 is refused.
bool ParseUnsigned(const std::string& text, std::uint32_t& value)
{
    if (text.empty() || text.size() > 10)
        return false;
    std::uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFu)
        return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

std::string Grouped(std::int64_t value) { return IntToGroupedStr(value, '.'); }

// Reads one simulator record (marker, head and body) out of the ring.
TDemoRead ReadDemoRecord(TOVN_ReportDevice& rd, const std::string& prefix, std::string& record)
{
    TOVN_BaseDevice& device = *rd.FDevice;
    // Set by an earlier call that refused the marker at the front of the ring. Until a new marker
    // is found, no record is parsed.
    if (rd.FMissingKennung) {
        const std::uint32_t amount = device.GetReceiveAmount();
        std::string peeked;
        device.PeekData(peeked, static_cast<std::int32_t>(amount < CDemoResyncWindow ? amount : CDemoResyncWindow));
        if (peeked.empty())
            return TDemoRead::Nothing;
        // The front's marker was refused already: the search starts behind it,
        // so every resynchronisation drops at least one byte.
        const std::size_t run = FindDemoMarkerRun(peeked, 1);
        // The position of the marker is also the number of bytes in front of it: found at 12,
        // twelve bytes go and the marker becomes the front. If none is found, everything peeked
        // goes.
        const std::size_t drop = run == std::string::npos ? peeked.size() : run;
        const std::string line = prefix + " missingKennung \xC3\xBC" "berlesen (" + std::to_string(drop) +
                                 "): " + CommandToHex(peeked.substr(0, drop));
        // When the drop fails, FMissingKennung stays set and the next call searches the same bytes
        // again.
        if (!device.ConfirmPeekedData(static_cast<std::uint16_t>(drop))) {
            LogError(rd.FLogId, rd.FName + prefix + " confirmPeekedData failed!");
            return TDemoRead::Nothing;
        }
        LogError(rd.FLogId, rd.FName + line);
        // The flag stays set here too, so the search goes on with the bytes that follow.
        if (run == std::string::npos)
            return TDemoRead::Nothing;
        rd.FMissingKennung = false;
    }
    std::string head;
    // Head and record are only peeked. A record that has arrived in part stays in the ring and is
    // parsed from its head again at the next call.
    device.PeekData(head, static_cast<std::int32_t>(DemoRecordHeadSize));
    if (head.empty())
        return TDemoRead::Nothing;
    const TDemoRecordHead parsed = ParseDemoRecordHead(head);
    // Nothing is consumed here. The flag makes the next call start its search at offset 1, behind
    // the marker refused now.
    if (parsed.Kind == TDemoRecordKind::Unknown) {
        LogError(rd.FLogId, rd.FName + prefix + " falsche Kennung: " + CommandToHex(head.substr(0, 4)));
        rd.FMissingKennung = true;
        return TDemoRead::BadMarker;
    }
    device.PeekData(record, static_cast<std::int32_t>(parsed.RecordSize));
    if (record.empty())
        return TDemoRead::Nothing;
    // RecordSize covers the head as well as the body, so this one confirmation moves the ring to
    // the next marker.
    device.ConfirmPeekedData(static_cast<std::uint16_t>(parsed.RecordSize));
    return TDemoRead::Record;
}

// High byte first: 0x7015 becomes the bytes 0x70 and 0x15. This is the order in which
// IsVersionReport expects its header.
std::string HeaderBytes(std::uint16_t header)
{
    return {static_cast<char>(header >> 8), static_cast<char>(header & 0xFF)};
}

}  // namespace

// Default for devices without a directly readable value. NaN together with OVN_No_Err means "no
// value, no error", and NTDGetReportStruct then leaves its report empty.
OVN_Result TOVN_BaseDevice::GetData(double& value)
{
    value = std::nan("");
    return OVN_No_Err;
}

// ---- Recorded files ----

OVN_Result TOVN_ReportDevice::FileGetBinReport(std::string& report)
{
    // Finds the framing of a recorded file by trial: ESP first, then USB, and serial for whatever
    // is left. The handler that fits replaces GetReport, so later calls go straight to it and the
    // trial is not repeated.
    if (IsCommandTurn())
        return ProcessCommand(report);
    report.clear();
    // An empty ring (a pacing wait, a file still loading) says nothing about
    // the stream: the kind is decided once bytes are there.
    std::uint8_t first = 0;
    if (!FDevice->PeekChar(first))
        return NothingRead(report);
    Log(FLogId, FName + ".FileGetBinReport: Bin\xC3\xA4rdaten von ESP, USB oder seriell?");
    bool isTransmitStream = false;
    // An exception from the trial read counts as "no ESP": isTransmitStream stays false and the
    // USB trial follows.
    try {
        TTransmitReport tr;
        std::string errorText;
        const OVN_Result result = ReadTransmitReport(tr, errorText);
        if (result != OVN_No_Err)
            Log(FLogId, FName + ".FileGetBinReport - ESP, ReadTransmitReport failed " + ResultToText(result) + ": " +
                            errorText);
        else if (!tr.HasMagic())
            Log(FLogId, FName + ".FileGetBinReport - no ESP");
        else
            isTransmitStream = true;
        // A file shorter than one transmit header ends here and is closed: the
        // end was taken from the device, so only this return tells the session.
        if (result == OVN_Err_EndOfFile) {
            report = errorText;
            return result;
        }
    } catch (const std::exception& e) {
        LogException(FLogId, FName + ".FileGetBinReport - ESP, ReadTransmitReport failed", e);
    }

    if (isTransmitStream) {
        Log(FLogId, FName + ".FileGetBinReport: Umschalten auf ESP-Bin\xC3\xA4rdaten");
        // The handlers are exchanged before GetReport is called below. Otherwise that call would
        // come back into this method and start the trial again.
        GetReport = &TOVN_ReportDevice::ESPGetReport;
        GetReportStruct = &TOVN_ReportDevice::ESPGetReportStruct;
        ProcessCommandStruct = &TOVN_ReportDevice::BaseProcessCommandStruct;
        FDevice->SetPeerType(ptESP);
        // The trial has already read from the file, so the device is reset before ESPGetReport
        // begins. The same is done ahead of the USB and the serial attempt.
        FDevice->ResetDevice();
        return GetReport(report);
    }

    FDevice->ResetDevice();
    FDevice->SetPeerType(ptColdfire);
    // USB gets a second attempt without a reset in between, so it continues where the first one
    // stopped. The end of the file rules it out.
    OVN_Result result = USBGetReport(report);
    if (result != OVN_No_Err && result != OVN_Err_EndOfFile)
        result = USBGetReport(report);
    // The trial's own report is handed out as the first result, so it need not be read again.
    if (result == OVN_No_Err) {
        Log(FLogId, FName + ".FileGetBinReport: Umschalten auf USB-Bin\xC3\xA4rdaten");
        GetReport = &TOVN_ReportDevice::USBGetReport;
        return result;
    }
    // The search ran through to the end of the file, which is closed now:
    // nothing is left for another framing, and the session must hear of the end.
    if (result == OVN_Err_EndOfFile)
        return result;
    Log(FLogId, FName + ".FileGetBinReport - no CF-USB");
    FDevice->ResetDevice();
    Log(FLogId, FName + ".FileGetBinReport: Umschalten auf serielle Bin\xC3\xA4rdaten");
    // Serial framing is not tested. It is taken once both others have failed, and the peer type
    // stays ptColdfire from the USB trial.
    GetReport = &TOVN_ReportDevice::SerialGetReport;
    return GetReport(report);
}

OVN_Result TOVN_ReportDevice::FileGetTextReport(std::string& report)
{
    if (IsCommandTurn())
        return ProcessCommand(report);
    // Never hands out a command turn: commands for a text file stay queued.
    report.clear();
    std::string line;
    // Length 0 is used here to fetch a text line, unlike the counted reads in TCPGetReport.
    FDevice->DeviceRead(line, 0);
    if (line.empty()) {
        // An empty line may mean that there is no data or that the device failed. CheckDeviceError
        // decides, and on failure its text is in report.
        const OVN_Result result = CheckDeviceError(report);
        if (result != OVN_No_Err)
            LogError(FLogId, FName + ".FileGetTextReport.DeviceError(" + ResultToText(result) + ")=" + report);
        return result;
    }
    // A recognised version line also updates the device. Every other line, including a version
    // line that could not be read, goes to the time stamp check. In both cases the line itself is
    // still delivered.
    if (ExtractFirmwareVersionDateTextReport(line)) {
        FDevice->SetFirmwareVersionNumber(FFirmwareVersion);
        if (FSerialNumber != -1)
            FDevice->SetSerialNumberValue(FSerialNumber);
        Log(FLogId, FName + ".FileGetTextReport FirmwareVersion=" + std::to_string(FFirmwareVersion) +
                        ", Feature=" + IntToHexText(FHardFeature, 4) + ", Date=" + FDate);
    } else {
        CheckTimestampsTextReport(line);
    }
    if (FReportLog && IsLogOpen(FLogId))
        Log(FLogId, CReportLogIndent + line);
    report = line;
    return OVN_No_Err;
}

// Keeps the device time FDeviceMs for streams of text lines. Time stamp lines set it, and
// measurement lines move it on by their interval. Lines without a report code leave it alone.
void TOVN_ReportDevice::CheckTimestampsTextReport(const std::string& line)
{
    std::uint32_t h = 0;
    try {
        h = static_cast<std::uint32_t>(TextReportCode(line));
    } catch (const EConvertError&) {
        return;  // not a report line: no time in it
    }
    // The top bit is masked out for the comparison, so 0xF016 counts as 0x7016.
    const std::uint32_t c = h & 0x7FFF;
    const std::string valueText = Trim(line.size() > 5 ? line.substr(5) : std::string());
    if (c == 0x7016 || c == 0x7015) {
        std::uint32_t v = 0;
        // A time stamp whose value is no number carries no time.
        if (!ParseUnsigned(valueText, v))
            return;
        const bool seconds = c == 0x7015;
        // 7015 counts seconds and 7016 tenths. "7015 12" gives FCounter100ms 120 and FDeviceMs
        // 12000, while "7016 125" gives 125 and 12500. The milliseconds are computed in 64 bits,
        // since a large 32-bit count would overflow.
        FCounter100ms = seconds ? v * 10 : v;
        FDeviceMs = std::int64_t{v} * (seconds ? 1000 : 100);
        FReportsSinceTimestamp = 0;
        FDevice->UpdateRunningSince(FDeviceMs);
        if (FDevice->LowLevelLog)
            Log(FLogId, FName + ".CheckTimestampsTextReport " + (seconds ? "7015=" : "7016=") +
                            Grouped(seconds ? std::int64_t{FCounter100ms} : std::int64_t{v}) +
                            " FDeviceMs=" + Grouped(FDeviceMs));
        return;
    }
    // Codes below 0x7000 are measurements. While FDeviceMs is -1, no time stamp has been seen and
    // there is no base to add an interval to.
    if (c < 0x7000 && FDeviceMs != -1) {
        // Bits 8 to 11 of the code select the interval, so the index runs from 0 to 15: code
        // 0x1234 uses entry 2.
        const std::int32_t entry = CReportIntervalMs[(h >> 8) & 0x0F];
        // The first measurement after a stamp carries the time of the stamp, and only later ones
        // add their interval. After a stamp of 12000, three lines at 100 ms get 12000, 12100 and
        // 12200.
        if (FReportsSinceTimestamp > 0)
            FDeviceMs += entry;
        ++FReportsSinceTimestamp;
        if (FDevice->LowLevelLog)
            Log(FLogId, FName + ".CheckTimestampsTextReport Measurement ms=" + std::to_string(entry) +
                            " FDeviceMs=" + Grouped(FDeviceMs));
    }
}

// ---- Another instance of the program ----

OVN_Result TOVN_ReportDevice::TCPGetReport(std::string& report)
{
    if (IsCommandTurn())
        return ProcessCommand(report);
    report.clear();
    // After a format error, the ring is searched for the next possible frame start before any head
    // is parsed.
    if (FMissingBF) {
        const std::uint32_t amount = FDevice->GetReceiveAmount();
        std::string peeked;
        FDevice->PeekData(peeked, static_cast<std::int32_t>(amount < CTcpResyncWindow ? amount : CTcpResyncWindow));
        const std::size_t skip = TcpResyncLength(peeked);
        if (skip > 0)
            FDevice->ConfirmPeekedData(static_cast<std::uint16_t>(skip));
        // Bytes left over behind the skipped ones mean that a possible start was found. If all
        // were skipped, or the ring was empty, the flag stays set and the search continues at the
        // next call.
        if (skip < peeked.size())
            FMissingBF = false;
        LogError(FLogId, FName + ".TCPGetReport.missingBF \xC3\xBC" "berlesen (" + std::to_string(skip) +
                             "): " + peeked.substr(0, skip));
        if (FMissingBF)
            return NothingRead(report);
    }

    std::string head;
    // The head is peeked, not taken, so that an incomplete frame can be parsed from its start
    // again later.
    FDevice->PeekData(head, static_cast<std::int32_t>(TcpFrameHeadSize));
    const TTcpFrameHead frame = ParseTcpFrameHead(head);
    if (frame.Status == TFrameStatus::NeedMore)
        return NothingRead(report);
    if (frame.Status == TFrameStatus::Invalid) {
        report = "GetReport: Format error, no TCP string: " + head;
        // Makes the next call resynchronise, as the length of this frame cannot be relied on for
        // finding the next one.
        FMissingBF = true;
        if (frame.BadLength)
            LogError(FLogId, FName + ".TCPGetReport.FormatError sub(len)=" + frame.LengthText);
        else
            LogError(FLogId, FName + ".TCPGetReport.FormatError i01=" + std::to_string(frame.StartPos) +
                                 ", i02=" + std::to_string(frame.SeparatorPos) + ", s=" + head);
        // A refused frame that begins with $01 would be found again by the
        // resynchronisation and refused forever: its start byte goes now.
        if (frame.StartPos == 1)
            FDevice->ConfirmPeekedData(1);
        EndRead();
        return OVN_Err_BadFormat;
    }
    // The other instance writes each line as one frame; until all of it is
    // in the ring it waits rather than being cut apart.
    if (FDevice->GetReceiveAmount() < frame.FrameSize)
        return NothingRead(report);

    std::string taken;
    // Takes the frame in pieces that fit the 8-bit length of DeviceRead: 600 bytes are read as
    // 255, 255 and 90. The length is never 0, which FileGetTextReport uses for its line read.
    for (std::size_t left = frame.FrameSize; left > 0;) {
        const std::size_t n = left < CMaxReadPiece ? left : CMaxReadPiece;
        std::string piece;
        FDevice->DeviceRead(piece, static_cast<std::uint8_t>(n));
        // The pieces taken so far are gone from the ring, so the frame cannot be retried and the
        // next call has to search for a new start.
        if (piece.empty()) {
            report = "GetReport: Format error, not enough bytes: " + taken;
            FMissingBF = true;
            LogError(FLogId, FName + ".TCPGetReport.FormatError sub empty, subAnz=" + std::to_string(n));
            EndRead();
            return OVN_Err_BadFormat;
        }
        taken += piece;
        left -= n;
    }
    // SeparatorPos counts from 1, so as an offset from 0 it points just behind the separator: with
    // the separator as sixth character, substr(6) drops the head and the separator.
    report = taken.substr(frame.SeparatorPos);
    // The other instance passes its device's time stamps on as text lines:
    // without them a receiver knows no device time and logs nothing.
    CheckTimestampsTextReport(report);
    if (FReportLog && IsLogOpen(FLogId))
        Log(FLogId, CReportLogIndent + report);
    EndRead();
    FIgnoreNextFormatError = false;
    return OVN_No_Err;
}

OVN_Result TOVN_ReportDevice::TCPArchiveGetReport(std::string& report)
{
    if (IsCommandTurn())
        return ProcessCommand(report);
    report.clear();
    // Archive frames start with a length byte that does not count itself. With n = 4, five bytes
    // are peeked and the last four are the report.
    std::uint8_t n = 0;
    if (!FDevice->PeekChar(n))
        return NothingRead(report);
    std::string frame;
    FDevice->PeekData(frame, std::int32_t{n} + 1);
    if (frame.empty()) {
        // Retried at the next call; nothing is consumed.
        report = "GetReport: Format error, not enough bytes. Expected: " + std::to_string(n);
        EndRead();
        return OVN_Err_BadFormat;
    }
    if (FReportLog && IsLogOpen(FLogId))
        Log(FLogId, CReportLogIndent + CommandToHex(frame));
    report = frame.substr(1);
    CheckTimestampsReport(report, 1);
    // Consumed only after the report has been copied out. The size is at most 256, as n is a
    // single byte.
    FDevice->ConfirmPeekedData(static_cast<std::uint16_t>(frame.size()));
    EndRead();
    return OVN_No_Err;
}

// ---- Simulator ----

OVN_Result TOVN_ReportDevice::DemoGetReport(std::string& report)
{
    if (IsCommandTurn())
        return DemoProcessCommand(report);
    report.clear();
    // Without simulator data, the USB handler takes over for good. The pointer is changed before
    // the call, so this method is not entered again.
    if (!FDevice->DemoData) {
        Log(FLogId, FName + ".DemoGetReport umschalten auf CDC-Daten");
        GetReport = &TOVN_ReportDevice::USBGetReport;
        return GetReport(report);
    }
    std::string record;
    OVN_Result result = OVN_No_Err;
    switch (ReadDemoRecord(*this, ".DemoGetReport", record)) {
    case TDemoRead::Nothing:
        return NothingRead(report);
    case TDemoRead::BadMarker:
        // The report stays empty and only the code tells of the error. ReadDemoRecord has already
        // arranged the resynchronisation.
        result = OVN_Err_BadFormat;
        break;
    case TDemoRead::Record: {
        const TDemoRecordHead head = ParseDemoRecordHead(record);
        const std::string body = record.substr(DemoRecordHeadSize);
        // The simulator's own head is replaced by the two header bytes, giving the layout that the
        // version and time stamp checks work on.
        report = HeaderBytes(head.Header) + body;
        if (head.Kind == TDemoRecordKind::Values) {
            CheckTimestampsReport(report, 1);
            if (FReportLog && IsLogOpen(FLogId))
                Log(FLogId, CReportLogIndent + DataReportToText(record));
            break;
        }
        if (FReportLog && IsLogOpen(FLogId))
            Log(FLogId, CReportLogIndent + ReportToText(record));
        if (head.Header == 0x7015 || head.Header == 0x7016)
            CheckTimestampsReport(report, 1);
        if (head.Header == 0x7001) {
            Log(FLogId, FName + ".DemoGetReport " + body);
            // Simulator versions do not pass through ExtractFirmware, so the feature bits are set
            // here: 0x4001, or 0x4003 when the text contains "IVC".
            FHardFeature = static_cast<std::uint16_t>(0x4001 | (body.find("IVC") != std::string::npos ? 0x0002 : 0));
            FDevice->SetHardFeature(FHardFeature);
        } else if (head.Header == 0x7902) {
            FDevice->Check7902Report(report, body);
            Log(FLogId, FName + ".DemoGetReport -> 7902=" + report);
        }
        break;
    }
    }
    // Reached after a record and after a bad marker. The empty case has already returned through
    // NothingRead.
    EndRead();
    return result;
}

void TOVN_ReportDevice::DemoGetReportStruct(TOVN_ReportStruct& report)
{
    report.Clear();
    if (IsCommandTurn()) {
        DemoProcessCommandStruct(report);
    } else if (!FDevice->DemoData) {
        // When the simulator data ends, an ESP peer continues with its own struct handler. For
        // other peers the pointer is emptied and this report stays without content.
        if (FDevice->PeerType == ptESP) {
            Log(FLogId, FName + ".DemoGetReportStruct umschalten auf ESP");
            GetReportStruct = &TOVN_ReportDevice::ESPGetReportStruct;
            GetReportStruct(report);
        } else {
            Log(FLogId, FName + ".DemoGetReportStruct umschalten auf nil");
            GetReportStruct = nullptr;
        }
    } else {
        std::string record;
        switch (ReadDemoRecord(*this, ".DemoGetReportStruct", record)) {
        case TDemoRead::Nothing:
            NothingReadStruct(report);
            break;
        case TDemoRead::BadMarker:
            report.SetError(OVN_Err_BadFormat, "missing demo ID");
            EndRead();
            break;
        case TDemoRead::Record: {
            const TDemoRecordHead head = ParseDemoRecordHead(record);
            const std::string body = record.substr(DemoRecordHeadSize);
            const bool log = FReportLog && IsLogOpen(FLogId);
            if (head.Kind == TDemoRecordKind::Values) {
                // The time is brought up to date first, so that the SetMs at the end stamps this
                // record with its own time and not with that of the record before.
                CheckTimestamps(head.Header, body);
                report.SetDoubleBytes(head.Header, body);
                if (log)
                    Log(FLogId, CReportLogIndent + DataReportToText(record));
            } else {
                if (log)
                    Log(FLogId, CReportLogIndent + ReportToText(record));
                report.SetMessage(head.Header, body);
                if (head.Header == 0x7015 || head.Header == 0x7016)
                    CheckTimestamps(head.Header, body);
                if (head.Header == 0x7001) {
                    Log(FLogId, FName + ".DemoGetReportStruct Version " + body);
                    FHardFeature =
                        static_cast<std::uint16_t>(0x4001 | (body.find("IVC") != std::string::npos ? 0x0002 : 0));
                    FDevice->SetHardFeature(FHardFeature);
                } else if (head.Header == 0x7901) {
                    // The message set above is followed by the channel values decoded from the
                    // same body. The braces zero all channels beforehand.
                    TChannelValues values{};
                    BytesToChannelValues(values, body, FDevice->CalibFactorFloatToInt, FLogId);
                    report.SetDoubles(0x7901, ReportStructMaxValues, values);
                } else if (head.Header == 0x7902) {
                    std::string answer;
                    FDevice->Check7902Report(answer, body);
                    // Removes the raw message set above. If Check7902Report gives no answer, the
                    // report stays empty and also gets no time below.
                    report.Clear();
                    // The code is passed as a number, so the first six characters of the answer
                    // are left out. An answer of six characters or fewer gives an empty message.
                    if (!answer.empty())
                        report.SetMessage(0x7902, answer.size() > 6 ? answer.substr(6) : std::string());
                    Log(FLogId, FName + ".DemoGetReportStruct report=" + report.ToText());
                }
            }
            EndRead();
            break;
        }
        }
    }
    // Applies to every branch above, command answers included. Only a report without content gets
    // no time.
    if (report.GetKind() != rkNone)
        report.SetMs(FDeviceMs);
}

// ---- Network counter ----

void TOVN_ReportDevice::NTDGetReportStruct(TOVN_ReportStruct& report)
{
    report.Clear();
    if (IsCommandTurn()) {
        ProcessCommandStruct(report);
        return;
    }
    // A report kept from earlier goes out before the counter is asked for a new value, which keeps
    // the order.
    if (DeliverSavedReport(report, ".NTDGetReportStruct saved report="))
        return;
    double value = 0.0;
    const OVN_Result result = FDevice->GetData(value);
    if (result != OVN_No_Err) {
        std::string text;
        // The device's own error code and text take precedence. If it reports none, the result of
        // GetData is used, so the failure is not lost.
        OVN_Result code = CheckDeviceError(text);
        if (code == OVN_No_Err)
            code = result;
        // The library's buffer was too small: values were lost as in a ring overflow.
        if (code == 45)
            code = OVN_Err_ReceiveBufferOverflow;
        report.SetError(code, text);
    } else if (!std::isnan(value)) {
        // A network counter delivers a single value. It goes into the first channel, under the
        // header the device names for it.
        TChannelValues values{};
        values[0] = value;
        report.SetDoubles(FDevice->PHMReportHeader, 1, values);
    }
    EndRead();
}
