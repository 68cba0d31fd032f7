// The transmit-report reader of a serial device whose peer is an ESP32 module:
// one report per step, framed from the line, checked, followed by its position
// in the module's transmit ring, and handed to the receive or tools ring.

#include "core/CircularBuffer.h"
#include "core/LogUnit.h"
#include "core/OVN_TransferUtils.h"
#include "core/OVN_TransmitReport.h"
#include "core/OVN_Utils.h"
#include "devices/serial/OVN_SerialDevice.h"

namespace {

std::string Hex(const std::string& s) { return BufferToHex(s); }
std::string Hex2(std::uint32_t v) { return IntToHexText(static_cast<std::int32_t>(v), 2); }
std::string Hex4(std::uint32_t v) { return IntToHexText(static_cast<std::int32_t>(v), 4); }
std::string Hex5(std::uint32_t v) { return IntToHexText(static_cast<std::int32_t>(v), 5); }
std::string Hex8(std::uint32_t v) { return IntToHexText(static_cast<std::int32_t>(v), 8); }

// The first byte is the lowest: 34 12 00 00 gives 0x1234. Missing bytes count as 0 and those after
// the fourth are ignored. The cast to an unsigned byte keeps values from 0x80 up from spreading
// their sign over the higher bits.
std::uint32_t LittleEndian32(const std::string& s)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4 && i < s.size(); ++i)
        v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[i])) << (8 * i);
    return v;
}

std::string ResumptionCommand(std::uint32_t position)
{
    return std::string("\x04\x73", 2) + LongToBytesBE(position);
}

// The scrambler bits a scrambler command asks for; -1 for another byte.
int ScramblerBitsOf(std::uint8_t cmd)
{
    // The results are compared with a report header under the mask 0x30. Command 0x5F asks for
    // 0x20, which header 0x1A25 has. The masked header is never -1, so an unknown byte cannot
    // match by value.
    switch (cmd) {
    case 0x50: return 0x00;
    case 0x5E: return 0x10;
    case 0x5F: return 0x20;
    default: return -1;
    }
}

}  // namespace

// Asks the module to send again from RepeatPosition. ResumptionSent limits this to one command per
// attempt, although each ignored report calls here.
void TOVN_SerialDevice::QueueResumption()
{
    if (ResumptionSent)
        return;
    // Every report before the resumption position is dropped, so an awaited
    // answer cannot come and would hold the resumption command back for ever.
    const TOVN_CmdResponse awaited = CmdResponse;
    if (awaited != crNone) {
        LogError(LogId, Name + ".ESPRead: clear CmdResponse=" + CmdResponseToText(awaited) + " for resumption");
        SetCmdResponse(crNone);
    }
    LogError(LogId, Name + ".ESPRead: set resumption address " + Hex5(RepeatPosition));
    // If DeviceWrite returns false the flag stays off, and the next call tries again.
    ResumptionSent = DeviceWrite(ResumptionCommand(RepeatPosition));
}

// The first call of an outage sets up the recovery state. Later calls leave that state and the
// error alone and only make sure that the resumption command goes out.
void TOVN_SerialDevice::StartRecovery()
{
    if (!RecoverNeeded) {
        LogError(LogId, Name + ".ESPRead -> recover needed" + " RepeatAddr=" + Hex5(RepeatPosition));
        RecoverNeeded = true;
        ResumptionSent = false;
        ErrorAddr = 0;
        SetErrorDataTransferInterrupted();
    }
    QueueResumption();
}

// On an overflow the unread content of the ring is given up in favour of the new bytes, so a
// reader continues with the newest report after a gap. The total counts the bytes either way.
void TOVN_SerialDevice::AppendToReceiveBuffer(const std::string& bytes)
{
    AddTotalBytes(static_cast<std::int64_t>(bytes.size()));
    if (ReceiveBuffer->WriteString(bytes))
        return;
    const std::string text = "SerialDevice: Receive buffer overflow, buffer cleared";
    SetError(OVN_Err_ReceiveBufferOverflow, text);
    LogError(LogId, text);
    ReceiveBuffer->ClearOverflow();
    ReceiveBuffer->WriteString(bytes);
}

// Handles at most one report per call. RemainingData carries an unfinished report from one call to
// the next, so a slow line needs several calls, each asking only for the missing bytes. A good
// report passes checksum, position and classification in that order, since a damaged one must not
// move the position or reach a ring.
void TOVN_SerialDevice::ESPRead()
{
    const std::int32_t layout = FlagVersion;
    const bool lowLevel = LowLevelLog;

    // 1. Header.
    if (RemainingData.size() < static_cast<std::size_t>(TransmitReportHeaderSize)) {
        const bool held = !RemainingData.empty();
        std::string got;
        SerialReadAnsi(got, static_cast<std::uint8_t>(TransmitReportHeaderSize - RemainingData.size()));
        if (got.empty()) {
            if (held) {
                LogError(LogId, "TOVN_SerialDevice.ESPRead Header failed -> ignore FremainingData=" + Hex(RemainingData));
                LogError(LogId + 1, Hex(RemainingData));
            }
            // Silence in the middle of a header means that its rest is not coming; the held bytes
            // would spoil the next header.
            RemainingData.clear();
            return;
        }
        if (lowLevel)
            Log(LogId, Name + ".ESPRead Received(" + std::to_string(got.size()) + "): " + Hex(got));
        RemainingData += got;
        // A partial header is kept for the next call. Only a closed handle, error 9, discards it
        // and ends the thread.
        if (RemainingData.size() < static_cast<std::size_t>(TransmitReportHeaderSize)) {
            if (GetErrorCode() == OVN_System_Err) {
                LogError(LogId, "TOVN_SerialDevice.ESPRead OVN_System_Err " + GetErrorText());
                if (GetOSError() == 9) {
                    LogError(LogId, "TOVN_SerialDevice.ESPRead invalid handle -> terminate thread");
                    LogError(LogId + 1, Hex(RemainingData));
                    TerminateThread();
                    RemainingData.clear();
                }
            }
            return;
        }
    }

    // 2. and 3. Header check and resynchronisation.
    TTransmitReport report;
    // Only the header is loaded, because the size of the whole report depends on the ValueCount in
    // it.
    report.LoadFromString(RemainingData.substr(0, TransmitReportHeaderSize), true);
    // ValueCount is checked before GetSize uses it, so a damaged count cannot decide how many
    // bytes are awaited.
    if (!report.HasMagic() || report.ValueCount > TransmitReportMaxValues) {
        std::int32_t p;
        if (report.HasMagic()) {
            LogError(LogId, Name + ".ESPRead: TransmitReport invalid ValueCount " + std::to_string(report.ValueCount));
            p = FindNextTransmitMagic(RemainingData);
        } else {
            const std::string found = RemainingData.substr(0, 4);
            LogError(LogId, Name + ".ESPRead: TransmitReport Magic missing" + " found=" + found + "=0x" + Hex(found) +
                                " expected=" + TransmitReportMagic);
            const std::size_t pos = RemainingData.find(TransmitReportMagic);
            // p counts from 1 so that 0 can mean no magic. If the magic is found at index 3, p is
            // 4 and the 3 bytes before it are removed.
            p = pos == std::string::npos ? 0 : static_cast<std::int32_t>(pos + 1);
        }
        std::string dropped;
        if (p == 0) {
            // The last bytes may begin the next magic: they stay.
            const std::size_t keep = TransmitResyncPosition(RemainingData, 1);
            dropped = RemainingData.substr(0, keep);
            RemainingData.erase(0, keep);
            if (FirstReceive)
                Log(LogId, Name + ".ESPRead first receive: ignore bytes " + Hex(dropped));
            else
                LogError(LogId, Name + ".ESPRead -> ignore bytes: " + Hex(dropped));
        } else {
            dropped = RemainingData.substr(0, static_cast<std::size_t>(p - 1));
            RemainingData.erase(0, static_cast<std::size_t>(p - 1));
            if (FirstReceive)
                Log(LogId, Name + ".ESPRead first receive:" + " -> skip " + std::to_string(p - 1) +
                               " bytes before magic: " + Hex(RemainingData));
            else
                LogError(LogId, Name + ".ESPRead -> skip " + std::to_string(p - 1) +
                                    " bytes before magic: " + Hex(RemainingData));
        }
        LogError(LogId + 1, Hex(dropped));
        // Listening may begin in the middle of a report, so stray bytes before the first whole one
        // are normal and start no recovery. Afterwards they mean lost data.
        if (!FirstReceive)
            StartRecovery();
        return;
    }

    // 4. Values.
    const std::size_t size = static_cast<std::size_t>(report.GetSize());
    if (RemainingData.size() < size) {
        std::string got;
        SerialReadAnsi(got, static_cast<std::uint8_t>(size - RemainingData.size()));
        // Silence between header and values: the report cannot be completed and is given up.
        if (got.empty()) {
            LogError(LogId, "TOVN_SerialDevice.ESPRead Values failed -> ignore FremainingData=" + Hex(RemainingData));
            LogError(LogId + 1, Hex(RemainingData));
            RemainingData.clear();
            if (RecoverNeeded && ResumptionSent &&
                static_cast<std::uint32_t>(report.GetBufferPtr17()) == RepeatPosition) {
                LogError(LogId, Name + ".ESPRead: BufferPtr=RepeatAddr" + " -> repeat resumption address");
                // The report that broke off is the very one asked for. Clearing the flag lets the
                // resumption command be sent once more when the next report has another position.
                ResumptionSent = false;
            }
            return;
        }
        if (lowLevel)
            Log(LogId, Name + ".ESPRead Received(" + std::to_string(got.size()) + "): " + Hex(got));
        RemainingData += got;
        // The partial report stays in RemainingData. The next call then skips the header read,
        // checks the header again and asks for the missing values.
        if (RemainingData.size() < size) {
            if (GetErrorCode() == OVN_System_Err) {
                LogError(LogId, "TOVN_SerialDevice.ESPRead Values OVN_System_Err " + GetErrorText());
                if (GetOSError() == 9) {
                    LogError(LogId, "TOVN_SerialDevice.ESPRead invalid handle -> terminate thread");
                    LogError(LogId + 1, Hex(RemainingData));
                    TerminateThread();
                }
            }
            return;
        }
    }

    // 5. The whole report.
    report.LoadFromString(RemainingData.substr(0, size), false);
    // These flags are cleared before the checksum is tested, because even a damaged report of full
    // length shows that the module is sending. From here on, stray bytes start a recovery.
    IgnoreEmptyReport = false;
    FirstReceive = false;
    if (RecoverAfterReset) {
        Log(LogId, "TOVN_SerialDevice.ESPRead ok -> clear RecoverAfterReset");
        // Lets CheckLineClosed leave its part for the time after a reset.
        RecoverAfterReset = false;
    }

    // 6. Checksum.
    const std::string checkSumError = report.CheckSumError();
    if (!checkSumError.empty()) {
        LogError(LogId, Name + ".ESPRead CheckSum failed " + checkSumError);
        // The damaged bytes may hold the start of a real report, for example when bytes were lost
        // on the line. With p = 9, 8 bytes are dropped and the next call begins at that magic.
        const std::int32_t p = FindNextTransmitMagic(RemainingData);
        if (p > 0) {
            const std::string ignored = RemainingData.substr(0, static_cast<std::size_t>(p - 1));
            Log(LogId, "ERROR CheckSum ignored: " + Hex(ignored));
            Log(LogId + 1, "ERROR CheckSum ignored: " + Hex(ignored));
            RemainingData.erase(0, static_cast<std::size_t>(p - 1));
            Log(LogId, "ERROR CheckSum Rest: " + Hex(RemainingData));
        } else {
            Log(LogId, "ERROR CheckSum ignored: " + report.ToText(layout));
            Log(LogId + 1, "ERROR CheckSum ignored: " + report.ToDebugText(layout));
            RemainingData.erase(0, TransmitResyncPosition(RemainingData, 1));
        }
        // During a recovery no new one is started; the next good report at another position queues
        // the resumption command if it has not been sent.
        if (!RecoverNeeded)
            StartRecovery();
        return;
    }

    // 7. A good report.
    if (lowLevel) {
        const std::string line = Name + ".ESPRead Report=" + report.ToText(layout);
        if (report.IsMessage() && report.Code >= 0x7F00)
            LogError(LogId, line);
        else
            Log(LogId, line);
    }
    Log(LogId + 1, report.ToDebugText(layout));

    // 8. Position in the module's transmit ring.
    const auto bufferPtr = static_cast<std::uint32_t>(report.GetBufferPtr17());
    const auto nextPtr = static_cast<std::uint32_t>(report.GetNextBufferPtr17());
    if (!RecoverNeeded) {
        // The position just after the last good report, and so the place to resume from. After a
        // report at 0x00100 with next position 0x00120, a damaged successor makes the module
        // repeat from 0x00120.
        RepeatPosition = nextPtr;
    } else {
        // 0 means not yet set. The first good report seen during the recovery supplies the value.
        if (ErrorAddr == 0)
            ErrorAddr = bufferPtr;
        Log(LogId, Name + ".ESPRead: BufferPtr=" + Hex5(bufferPtr) + " RepeatAddr=" + Hex5(RepeatPosition) +
                       " ErrorAddr=" + Hex5(ErrorAddr));
        // Only the report that starts exactly at the wanted position ends the recovery, so the
        // data continues without a gap or a repetition.
        if (bufferPtr == RepeatPosition) {
            Log(LogId, Name + ".ESPRead: resumption address reached");
            RecoverNeeded = false;
            ResumptionSent = false;
            ResetErrorDataTransferInterrupted();
            RepeatPosition = nextPtr;
            // One silent read may follow the resumption and must not start another recovery.
            IgnoreEmptyReport = true;
        } else {
            // This report is intact but out of order. Delivering it would put it ahead of the
            // missing ones, so it is dropped.
            QueueResumption();
            LogError(LogId, Name + ".ESPRead: ignore report(" + std::to_string(size) +
                                "): " + Hex(RemainingData.substr(0, size)));
            RemainingData.clear();
            // Follows an unbroken run of ignored reports: one at 0x00200 with next position
            // 0x00220 moves it to 0x00220, and one at 0x00260 then leaves it there.
            if (bufferPtr == ErrorAddr)
                ErrorAddr = nextPtr;
            return;
        }
    }

    // 9. Classification.
    const bool oldHardFeature = report.IsHardFeature() && FirmwareVersion <= 108;
    bool tools = false;
    bool normal = false;
    // The first matching branch decides. A report goes to the tools side, to the report device,
    // or, if it is debug output or a cleared buffer, to neither.
    if (report.IsToolsData()) {
        // With Opt7019 the answer is handed on unchanged as a normal report. Without it, step 10
        // unpacks the feature value from the payload.
        if (oldHardFeature && HardFeatureRequested && Opt7019) {
            Log(LogId, "response to readHardFeature");
            normal = true;
        } else {
            tools = true;
        }
    } else if (report.IsNVS() && !report.IsNVSBlob() && !HardFeatureRequested) {
        // NVS values that are not blobs belong to the tools as long as no hard feature is awaited.
        // While one is, they take the normal way and can be recognised in step 11.
        tools = true;
    } else if (report.IsDebug()) {
        if (lowLevel)
            Log(LogId, "Debug" + report.ValuesToText());
        Log(LogId + 2, report.ToText(layout));
    } else if (report.IsBufferCleared()) {
        // Bytes not yet read from the ring are dropped here too, and the report itself is not
        // delivered. Its position was already taken over in step 8.
        ReceiveBuffer->Clear();
        Log(LogId, Name + ".ESPRead: TransmitReport BufferCleared");
        ReceiveBuffer->SetReceivedDataIgnored();
    } else {
        normal = true;
        const auto u = static_cast<std::uint32_t>(report.GetUserID());
        // An ID above 4 is only logged and the report is still delivered. A valid one is
        // remembered, and CheckLineClosed builds the open command after a reset from it.
        if (u > 4) {
            LogError(LogId, Name + ".ESPRead: TransmitReport invalid userId=0x" + Hex2(u));
        } else if (u != CFUserID) {
            CFUserID = static_cast<std::uint8_t>(u);
            Log(LogId, Name + ".ESPRead: Device-UserID=" + std::to_string(u));
        }
    }
    if (tools && lowLevel)
        Log(LogId, "Tools: tReport=" + report.ToText(layout));
    if (report.Is7020()) {
        Log(LogId, Name + ".ESPRead TransmitReport Is7020 old:" + " CmdResponse=" + CmdResponseToText(CmdResponse));
        // Such a report answers the awaited command, except for a channel command, which waits for
        // a measurement in CheckMeasurementAnswer.
        if (CmdResponse != crChannel)
            SetCmdResponse(crNone);
        Log(LogId, Name + ".ESPRead TransmitReport Is7020 new:" + " CmdResponse=" + CmdResponseToText(CmdResponse));
    }
    if (report.IsNVS() && CmdResponse == crReadNVS) {
        SetCmdResponse(crNone);
        Log(LogId, Name + ".ESPRead TransmitReport IsNVS ->" + " CmdResponse=" + CmdResponseToText(CmdResponse));
    }

    // 10. Tools data.
    if (tools) {
        const std::string payload = report.GetPayload();
        if (lowLevel)
            Log(LogId, Name + ".ESPRead ToolsData Received(" + std::to_string(report.GetDataSize()) + "->" +
                           std::to_string(payload.size()) + "): " + Hex(payload));
        // The value is used up here and does not reach ToolsBuffer, where a tool would take it for
        // its own data.
        if (oldHardFeature && HardFeatureRequested) {
            const std::uint32_t feature = LittleEndian32(payload);
            Log(LogId, Name + ".ESPRead HardFeature Received 0x" + Hex8(feature));
            SetHardFeature32(feature);
            HardFeatureRequested = false;
        } else {
            ToolsBuffer->WriteString(payload);
            // A payload of another length is not the awaited list, so the request stays open. The
            // 16 bytes go to the tools and also, set into the report, to the receive ring.
            if (ConnectedUsersRequested && payload.size() == 16) {
                ConnectedUsersRequested = false;
                Log(LogId, Name + ".ESPRead ConnectedUsers Received 0x" + Hex(payload));
                report.SetConnectedUsers(payload);
                Log(LogId, Name + ".ESPRead ConnectedUsers tReport=" + report.ToText(layout));
                // Takes the report as rebuilt by SetConnectedUsers and not the bytes from the
                // line, which lack this change.
                AppendToReceiveBuffer(report.ToRawString());
            }
        }
    }

    // 11. Reports for the report device.
    if (normal) {
        bool deliver = true;
        if (report.IsNVSHardFeature()) {
            if (!lowLevel)
                Log(LogId, Name + ".ESPRead Received(" + std::to_string(size) + "): " + Hex(RemainingData.substr(0, size)));
            const std::uint32_t feature = LittleEndian32(report.GetPayload());
            Log(LogId, Name + ".ESPRead HardFeature Received 0x" + Hex8(feature));
            SetHardFeature32(feature);
            HardFeatureRequested = false;
            // The device has taken the value for itself; the report device gets the report only
            // when Opt7019 is set.
            deliver = Opt7019;
        }
        if (deliver) {
            const std::string bytes = RemainingData.substr(0, size);
            AppendToReceiveBuffer(bytes);
            WriteBinaryData(bytes, bytes.size());
            // Checked after delivery, so the report is already in the ring when the awaited
            // command is marked as answered.
            if (report.IsPHMMeasurement())
                CheckMeasurementAnswer(report, layout);
        }
    }

    // 12.
    RemainingData.clear();
}

// Uses the header of a measurement as the answer to the last command: once the bits show the
// wanted setting, the wait ends. If they do not, CmdResponse stays and the next measurement is
// tested.
void TOVN_SerialDevice::CheckMeasurementAnswer(const TTransmitReport& report, std::int32_t layout)
{
    ChannelCount = report.ValueCount;
    // Saved before the new header replaces it, because the scrambler case needs both.
    const std::uint16_t old = PHMReportHeader;
    SetPHMReportHeader(report.GetMeasurementHeader(layout));
    const std::uint16_t header = PHMReportHeader;
    const TOVN_CmdResponse awaited = CmdResponse;
    if (awaited == crNone)
        return;
    const std::string last = GetLastCommand();
    const std::uint8_t ch = last.empty() ? 255 : static_cast<std::uint8_t>(last[0]);
    const std::string cmdHeader = " Cmd=" + Hex2(ch) + ", Header=" + Hex4(header);
    std::string line;
    switch (awaited) {
    case crInterval:
        // Compares bits 8 to 11 of the header with the low four bits of the command. Header 0x2513
        // gives 5, which fits command byte 0x45.
        if (((header >> 8) & 0x0F) == (ch & 0x0F))
            line = ".ESPRead PHMMeasurement, interval ok:" + cmdHeader;
        break;
    case crMode:
        // The same with bits 12 to 15: header 0x2513 gives 2, which fits command byte 0x12.
        if (((header >> 12) & 0x0F) == (ch & 0x0F))
            line = ".ESPRead PHMMeasurement, mode ok:" + cmdHeader;
        break;
    case crScrambler: {
        const int wanted = ScramblerBitsOf(ch);
        // 0xFFFF means that no earlier header is known, so a change cannot be seen and only the
        // wanted bits count.
        if (old == 0xFFFF) {
            if (wanted == (header & 0x30))
                line = ".ESPRead PHMMeasurement, scrambler ok:" + std::string(" old=FFFF, new=") + Hex4(header);
        } else if ((old & 0x30) != (header & 0x30)) {
            // A change of the bits is enough, whatever their new value.
            line = ".ESPRead PHMMeasurement, scrambler changed:" + std::string(" old=") + Hex4(old) +
                   ", new=" + Hex4(header);
        } else if (wanted == (old & 0x30)) {
            // Asking for the scrambler already in use changes nothing, so equal bits are accepted
            // if they are the wanted ones. With 0x10 before and after, command 0x5E is answered
            // while 0x5F goes on waiting.
            line = ".ESPRead PHMMeasurement, same scrambler:" + std::string(" old=") + Hex4(old) +
                   ", new=" + Hex4(header);
        }
        break;
    }
    case crChannel:
        // The header is not compared for a channel command or a phase reset; the arrival of a
        // measurement is the answer.
        line = ".ESPRead PHMMeasurement for channel cmd";
        break;
    case crPhaseReset:
        line = ".ESPRead PHMMeasurement for phase reset";
        break;
    default:
        break;
    }
    // An empty line means no match, or an awaited answer that measurements do not settle;
    // CmdResponse then stays as it is.
    if (!line.empty()) {
        Log(LogId, Name + line);
        SetCmdResponse(crNone);
    }
    Log(LogId, Name + ".ESPRead PHMMeasurement" + " CmdResponse=" + CmdResponseToText(CmdResponse));
}
