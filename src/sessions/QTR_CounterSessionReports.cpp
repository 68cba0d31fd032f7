// Report retrieval of a counter session and what its read errors do. Report
// thread only.

#include <array>
#include <cmath>

#include "core/LogUnit.h"
#include "data/QTR_SamplerSink.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_CounterSession.h"

namespace {

constexpr const char* CInterrupted = "Data transfer interrupted";
// How each transport reports that its data stopped while it keeps the
// connection and waits for them (a hung server, a silent network module, a
// USB or serial line being recovered): the values shown are its last.
constexpr std::array<const char*, 4> CStalledTransfers = {
    "TcpReceiver data transfer interrupted",
    "Network device: Data transfer interrupted",
    "UsbDevice: Data transfer interrupted",
    "Data transfer interrupted. Please check connection cable",
};
constexpr double CMsPerDay = 86400000.0;

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// Matches only at the very start of the text, unlike Contains. "Error: Data transfer interrupted"
// contains the general phrase but is not counted as a stalled transfer.
bool TellsStalledTransfer(const std::string& text) {
    for (const char* start : CStalledTransfers)
        if (text.rfind(start, 0) == 0) return true;
    return false;
}

} // namespace

void TOVNSessionItem::UpdateTimeBase() {
    // Nothing is computed until both a device time and a start time are known; the previous date
    // values stay.
    if (FDeviceMs == -1 || std::isnan(FPHMDateTimeStart)) return;
    // Rounds down to a whole interval: with Interval 1000, 12345 ms becomes 12000. The exact value
    // survives in FDeviceMsUnrounded, which the callers set beforehand.
    if (Interval > 1) FDeviceMs = Interval * (FDeviceMs / Interval);
    // Date values count in days, so 43200000 ms add 0.5.
    const double days = static_cast<double>(FDeviceMs) / CMsPerDay;
    FPHMDateTime = FPHMDateTimeStart + days;
    FLocalDateTime = FLocalDateTimeStart + days;
    // Comes last because the date above must already be the new one when it is checked.
    if (FPHMtimeCheckNeeded) PHMtimePlausibilityCheck();
}

std::int32_t TOVNSessionItem::ReadReport(std::string& text) {
    text.clear();
    std::int64_t ms = -1;
    FLinePhases.Drop();
    const std::int32_t result = ApiGetReport(text, ms);
    // A report without a time leaves ms at -1, and the last known device time goes on being used.
    if (ms != -1) FDeviceMs = FDeviceMsUnrounded = ms;
    if (text.size() > CTextMax) {
        text.resize(CTextMax);
        // The phases were collected for the full text and no longer fit the shortened one, so
        // ReportAuswerten must not get them.
        FLinePhases.Drop();
    }
    if (FDeviceMs == -1 && !text.empty()) Log(LogId, Name + ".ReadReport FDeviceMs = -1");
    UpdateTimeBase();
    return result;
}

void TOVNSessionItem::ReadReportStruct(TOVN_ReportStruct& report) {
    report.Clear();
    ApiGetReportStruct(report);
    // With nothing to read, the time base is left untouched.
    if (report.Kind == rkNone) return;
    if (report.GetMs() != -1) FDeviceMs = FDeviceMsUnrounded = report.GetMs();
    if (FDeviceMs == -1) Log(LogId, Name + ".ReadReportStruct FDeviceMs = -1");
    UpdateTimeBase();
}

// Common path for read errors of both report forms. It optionally reopens the device, sets the
// interruption flags and tells the user. The result says whether the reopening worked, which
// CloseAfterReadError uses to decide on closing.
bool TOVNSessionItem::RaiseReadError(std::int32_t code, bool reopen, const std::string& text) {
    bool reopened = false;
    if (reopen) {
        const bool wasConnected = Connected;
        std::string error;
        reopened = OpenDevice(error);
        // After a successful reopening the event is told under code 21 instead of the caller's
        // code.
        if (reopened) code = 21;
        // A failed reopen counts the session as not connected; the close that
        // follows must still happen (server stopped, logs told, windows shown).
        if (!reopened && wasConnected) Connected = true;
    }
    // A recovered connection is information, not an error, and must leave before the checks below,
    // which could mark the data as interrupted again.
    if (code == 23) {
        AddInfo(23, 0, text);
        return reopened;
    }
    // Without a text there is nothing to tell, but the result of the reopening still counts.
    if (text.empty()) return reopened;
    if (TellsStalledTransfer(text)) SetDataInterrupted(true);
    if (Contains(text, CInterrupted)) {
        Log(LogId, Name + ".ThreadEvent_GetReportError Data transfer interrupted");
        FDeviceInterruptedError = true;
    }
    AddError(code, 0, text);
    return reopened;
}

bool TOVNSessionItem::ThreadEvent_GetReportError(std::int32_t code, std::int32_t result,
                                                 const std::string& text) {
    // Code 22 alone does not reopen: a hardware fault or a closed network device uses it too, and
    // only a write error or a server that is down is worth a new attempt.
    return RaiseReadError(code, code == 22 && (result == msrWriteError || result == msrServerDown), text);
}

bool TOVNSessionItem::ThreadEvent_GetReportStructError(std::int32_t code,
                                                       const TOVN_ReportStruct& errorReport) {
    const OVN_Result error = errorReport.GetErrorCode();
    return RaiseReadError(code, code == 22 && (error == OVN_WriteError || error == OVN_Err_ServerDown),
                          errorReport.GetErrorText());
}

// A reopened device goes on measuring; anything else is closed.
void TOVNSessionItem::CloseAfterReadError(const std::string& what, bool reopened) {
    if (reopened) return;
    LogError(LogId, Name + what);
    CloseDevice(true);
}

void TOVNSessionItem::SetDataInterrupted(bool interrupted) {
    // exchange gives back the previous state, so the log gets a line only when the state really
    // changes, while the twin is set every time.
    if (DataInterrupted.exchange(interrupted) != interrupted)
        Log(LogId, Name + (interrupted ? ".GetReport: data interrupted -> values stale"
                                       : ".GetReport: data again -> values live"));
    if (FTwin) FTwin->DataInterrupted = interrupted;
}

void TOVNSessionItem::HandleReconnected(const std::string& text) {
    LogError(LogId, Name + ".GetReport: Reconnected");
    RaiseReadError(31, false, text);
    MultiSampler().UpdateSession(Index, IsCopy, 16, text);
    if (ReferenceClockError) {
        LogError(LogId, Name + ".GetReport: Reconnected -> clear ReferenceClockError");
        // From here on, interruptions are news again; left set, the flag would make
        // ReferenceClockFilter go on swallowing them.
        ReferenceClockError = false;
    }
}

// While the reference clock is reported invalid the device drops its data on
// purpose; the interruption that follows is no news.
void TOVNSessionItem::ReferenceClockFilter(const std::string& text) {
    if (ReferenceClockError) {
        if (Contains(text, CInterrupted)) {
            LogError(LogId, Name + ".GetReport: State ReferenceClockError -> ignore " + text);
            // Not told, but the values shown are no less old.
            if (TellsStalledTransfer(text)) SetDataInterrupted(true);
            return;
        }
        LogError(LogId, Name + ".GetReport: State ReferenceClockError");
    }
    RaiseReadError(21, false, text);
}

void TOVNSessionItem::FileEnded(const std::string& text) {
    // Both messages come before CloseDevice, while the session still counts as open.
    AddInfo(71, 0, text);
    // Otherwise "Connected to:" would be the last the user hears of it.
    if (!FReportRead) AddError(21, 0, "The file holds no readable reports: " + GetOpenString());
    Log(LogId, Name + ".GetReport: FileDevice closed -> CloseDevice");
    CloseDevice(true);
}

// Fetches one report or error and deals with it. False means there was nothing to do: a copy, no
// report, or an empty text. True also follows a handled error, so it does not prove that data
// arrived.
bool TOVNSessionItem::GetReport() {
    if (IsCopy) return false;
    if (GetSessionProfi() && ReportStruct) {
        TOVN_ReportStruct report;
        ReadReportStruct(report);
        if (report.Kind == rkNone) return false;
        if (report.Kind != rkError) {
            // The first good report after a stall marks the values as live again; a mere message
            // of recovery does not.
            if (DataInterrupted) SetDataInterrupted(false);
            ReportAuswertenStruct(report);
            return true;
        }
        const std::string text = report.GetErrorText();
        // Codes 0 and 1 are no errors; 1 is a text that already was a report line.
        switch (static_cast<std::int32_t>(report.GetErrorCode())) {
        case OVN_No_Err:
        case 1:
            break;
        case OVN_No_Err_Recovered:
            Log(LogId, Name + ".GetReport: interrupted connection recovered " + text);
            ThreadEvent_GetReportStructError(23, report);
            break;
        case OVN_CmdIgnored:
            ThreadEvent_GetReportStructError(76, report);
            break;
        case OVN_WriteError:
        case OVN_Err_ServerDown:
            // The argument is evaluated first: the error is raised and a reopening tried, and only
            // then does the outer call close the device if that failed.
            CloseAfterReadError(".GetReport: CloseDevice", ThreadEvent_GetReportStructError(22, report));
            break;
        case OVN_DeviceNotConnected:
            ThreadEvent_GetReportStructError(21, report);
            break;
        case OVN_HardwareFault:
            ThreadEvent_GetReportStructError(22, report);
            // The fixed false closes the device in every case, as no reopening was tried.
            CloseAfterReadError(".GetReport: CloseDevice", false);
            break;
        case OVN_Err_Exception:
            LogError(LogId, Name + ".GetReport Exception: " + text);
            ThreadEvent_GetReportStructError(21, report);
            break;
        case OVN_Err_EndOfFile:
            FileEnded(text);
            break;
        case OVN_Err_Reconnected:
            HandleReconnected(text);
            break;
        case OVN_Err_Disconnected:
            ThreadEvent_GetReportStructError(22, report);
            CloseAfterReadError(".GetReport: NetworkDevice closed -> CloseDevice", false);
            break;
        default:
            // Error codes without a case of their own end here, where a running reference clock
            // error may silence them.
            ReferenceClockFilter(text);
            break;
        }
        return true;
    }

    std::string text;
    const std::int32_t result = ReadReport(text);
    switch (result) {
    case msrOk:
        if (text.empty()) return false;
        if (DataInterrupted) SetDataInterrupted(false);
        ReportAuswerten(text, &FLinePhases);
        break;
    case msrWriteError:
    case msrServerDown:
        CloseAfterReadError(".GetReport: CloseDevice", ThreadEvent_GetReportError(22, result, text));
        break;
    case msrHardwareFault:
        ThreadEvent_GetReportError(22, result, text);
        CloseAfterReadError(".GetReport: CloseDevice", false);
        break;
    case msrNotConnected:
        // The same result has three meanings. For a file it is the end of the data, a network
        // device is closed, and other connections only get the message and stay open.
        if (Multi_IsFileDevice(MultiID)) {
            FileEnded(text);
        } else if (ConnectionType == ctNetwork) {
            ThreadEvent_GetReportError(22, result, text);
            CloseAfterReadError(".GetReport: NetworkDevice closed -> CloseDevice", false);
        } else {
            ThreadEvent_GetReportError(21, result, text);
        }
        break;
    case msrCmdIgnored:
        ThreadEvent_GetReportError(76, result, text);
        break;
    case msrReconnected:
        HandleReconnected(text);
        break;
    case msrRecovered:
        Log(LogId, Name + ".GetReport: interrupted connection recovered " + text);
        ThreadEvent_GetReportError(23, result, text);
        break;
    case msrException:
        LogError(LogId, Name + ".GetReport Exception: " + text);
        ThreadEvent_GetReportError(21, result, text);
        break;
    case msrFailed:
        ReferenceClockFilter(text);
        break;
    // Other results are passed over without a message, yet the method still returns true.
    default:
        break;
    }
    return true;
}
