// Evaluation of the reports of a counter session: the waits after opening, the
// overflow series, the device time base, status reports and the road of
// measurement data into the data managers. Report thread only.

#include <cmath>

#include "core/App_CommonTypes.h"
#include "core/DateTimeUtils.h"
#include "core/LogUnit.h"
#include "core/QTR_Settings.h"
#include "data/QTR_SamplerSink.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_CounterSession.h"

namespace {

// Header words below this value, without the overflow bit, are measurement data; from here on they
// are status reports. The whole evaluation branches on this limit.
constexpr std::uint32_t CFirstStatus = 0x7000;
// Words from 0x6000 to 0x6FFF are raw data. The exact value 0x6000 also makes the session wait for
// a fitting time stamp.
constexpr std::uint32_t CRawData = 0x6000;
constexpr std::uint64_t CRSXTimeoutMs = 1000;
// The simulator takes a mode or interval command within a few seconds.
constexpr std::uint64_t CStartSettingsTimeoutMs = 10000;
// Two timeouts start the read again; the third gives up.
constexpr std::int32_t CRSXMaxRepeats = 2;

std::string Num(std::int64_t value) {
    return std::to_string(value);
}

// Thousands grouped by ".".
std::string Grouped(std::int64_t value) {
    // The sign is removed in unsigned arithmetic, so that even the smallest 64-bit number has a
    // valid magnitude.
    std::string digits = std::to_string(value < 0 ? -static_cast<std::uint64_t>(value) : value);
    // Works from the right, so earlier insertions do not shift later positions: 1234567 becomes
    // "1234.567" and then "1.234.567". The minus sign is added afterwards and does not count as a
    // digit.
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(static_cast<std::size_t>(i), ".");
    return value < 0 ? "-" + digits : digits;
}

std::string Hex4(std::uint32_t value) {
    return FormatNumberText('.', "%04X", value);
}

// The header word of a report text line.
std::uint16_t LineHeaderWord(const std::string& line) {
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // A line shorter than four characters yields '\0' here, which is no hex digit, so it ends
        // in the same exception as a wrong character.
        const char c = i < line.size() ? line[i] : '\0';
        int v = -1;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        if (v < 0) throw EConvertError("\"" + line.substr(0, 4) + "\" is not a valid report code");
        word = word * 16 + static_cast<std::uint32_t>(v);
    }
    return static_cast<std::uint16_t>(word);
}

} // namespace

// Accepts a decimal number or, after "$", a hexadecimal one: "$1F" gives 31. Empty or malformed
// text throws EConvertError, and callers that must carry on have to catch it.
std::int64_t ReportFieldNumber(const std::string& fields) {
    const std::string text = Trim(fields);
    std::int64_t value = 0;
    bool ok = false;
    if (!text.empty() && text[0] == '$') {
        // At least one and at most sixteen digits may follow the "$", so the value fits into 64
        // bits. With all sixteen digits in use the result can turn negative in the signed type.
        ok = text.size() > 1 && text.size() <= 17;
        std::uint64_t v = 0;
        for (std::size_t i = 1; ok && i < text.size(); ++i) {
            const char c = text[i];
            int d = -1;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            ok = d >= 0;
            v = v * 16 + static_cast<std::uint64_t>(d < 0 ? 0 : d);
        }
        value = static_cast<std::int64_t>(v);
    } else {
        ok = TryStrToInt64(text, value);
    }
    if (!ok) throw EConvertError("\"" + fields + "\" is not a valid integer value");
    return value;
}

std::string TOVNSessionItem::LogTimeText(TDateTime time) const {
    // NaN marks a time that is not known yet, and it is shown as empty text.
    if (std::isnan(time)) return std::string();
    if (Settings) {
        const TLogOptions& options = Settings->LogOptions();
        return FormatDateTime(options.TimeFormat, time, options.FormatSettings);
    }
    return FormatDateTime("yyyy-mm-dd hh:nn:ss", time, TFormatSettings{});
}

std::string TOVNSessionItem::WaitFlags() const {
    // Four positions appear in the log; the first and third show the two waits, the second and
    // fourth are constantly 0.
    return std::string(FWaitBufferCleared ? "1" : "0") + "0" + (FWaitRSXData ? "1" : "0") + "0";
}

// ---------------------------------------------------------------- waits

void TOVNSessionItem::EnableLogStrings(const char* logText) {
    // The common gate for the log strings. Whoever ends one of the three waits may call this, but
    // only the call that finds none of them left switches the strings on, and an enabled state is
    // not logged twice.
    if (FWaitBufferCleared || FWaitRSXData || FWaitStartSettings || !PHM_DM || PHM_DM->GetAddLogStrings())
        return;
    Log(LogId, Name + logText);
    PHM_DM->SetAddLogStrings(true);
}

void TOVNSessionItem::ResetWaitBufferCleared() {
    FWaitBufferCleared = false;
    EnableLogStrings(".ResetWaitBufferCleared -> enable PHM.AddLogStrings");
}

void TOVNSessionItem::ResetWaitRSXData() {
    FWaitRSXData = false;
    // A start of 0 switches the time monitoring off, as MonitorRSXRead returns at once for it.
    FRSXWaitStart = 0;
    FRSXRepeatCount = 0;
    EnableLogStrings(".ResetWaitRSXData -> enable PHM.AddLogStrings");
}

void TOVNSessionItem::MonitorRSXRead(bool recordForm) {
    // Runs only when Evaluate drops a report, so the timeout is noticed with the next dropped
    // report after more than 1000 ms, not by a timer.
    if (!FWaitRSXData || FRSXWaitStart == 0 || Tick() - FRSXWaitStart <= CRSXTimeoutMs) return;
    LogError(LogId,
             Name + ".ReportAuswerten: timeout wait for RSX data" + " repeat count=" + Num(FRSXRepeatCount));
    ++FRSXRepeatCount;
    if (FRSXRepeatCount > CRSXMaxRepeats) {
        AddError(102, 0, "Failed to read RSX data from device with timeout");
        ResetWaitRSXData();
        return;
    }
    // For text lines the source is first asked whether a read can be started; for records the read
    // is started without asking. In either case the time starts anew.
    if (recordForm || Multi_CheckReadRSXData(MultiID) == msrOk)
        Multi_ReadRSXData(MultiID);
    else
        Log(LogId, Name + ".ReportAuswerten Multi_ReadRSXData is running");
    Log(LogId, Name + ".ReportAuswerten Multi_ReadRSXData: start time monitoring");
    FRSXWaitStart = Tick();
}

// While waiting the values are dropped, but a new data header still counts.
void TOVNSessionItem::FollowHeaderWhileWaiting(std::uint16_t code) {
    if (!FHadHeader) {
        Log(LogId, Name + ".ReportAuswerten: " + Hex4(code) + " new DataHeader");
    } else if (FHeader->HeaderWord != code) {
        Log(LogId, Name + ".ReportAuswerten: " + Hex4(code) + " change DataHeader" +
                       " old=" + Hex4(FHeader->HeaderWord));
    } else {
        // The header is already known, so there is nothing to follow. Without this return every
        // dropped value would set the header again.
        return;
    }
    SetDataHeader(code, false, false);
    // Raw values that arrive after the wait must begin on the interval grid, so the search for a
    // fitting time stamp starts over.
    if (FLastHeaderWord == CRawData) WaitRawTimestamp = true;
}

// ---------------------------------------------------------------- time base

void TOVNSessionItem::StartTimeBase() {
    Log(LogId, Name + ".ReportAuswerten: PHMDateTimeStart berechnen " + " FDeviceMs=" + Grouped(FDeviceMs));
    using namespace std::chrono;
    // The start of the device is the present time minus its running time. If it is 12:00:10.700
    // and the device has run 10,100 ms, the start comes to 12:00:00.600.
    auto start = time_point_cast<milliseconds>(Clock()) - milliseconds(FDeviceMs);
    const auto ms = start.time_since_epoch().count() % 1000;
    // The remainder of a negative count is negative in C++, so it is lifted into 0 to 999 before
    // it is taken off.
    const auto part = milliseconds(ms < 0 ? ms + 1000 : ms);
    start -= part;
    // The log files count in the zone the option selects; UpdateOptions converts on a change.
    const bool local = !Settings || Settings->LogOptions().UTC;
    // The start is rounded to the nearest full second: 12:00:00.600 was cut to 12:00:00 and
    // becomes 12:00:01. All sample times are counted from this value, so it fixes their fraction
    // of a second.
    if (part >= milliseconds(500)) {
        start += seconds(1);
        Log(LogId, Name + ".ReportAuswerten: PHMDateTimeStart aufrunden " +
                       LogTimeText(DateTimeFromSystemClock(start, local)));
    }
    FPHMDateTimeStart = DateTimeFromSystemClock(start, local);
    FLocalDateTimeStart = DateTimeFromSystemClock(start, true);
    // TDateTime counts in days, and a day has 86,400,000 ms; 43,200,000 ms are therefore 0.5.
    const double days = static_cast<double>(FDeviceMs) / 86400000.0;
    FPHMDateTime = FPHMDateTimeStart + days;
    FLocalDateTime = FLocalDateTimeStart + days;
    Log(LogId, Name + ".ReportAuswerten: PHMDateTimeStart=" + LogTimeText(FPHMDateTimeStart) +
                   " PHMDateTime=" + LogTimeText(FPHMDateTime));
    if (FPHMtimeCheckNeeded) PHMtimePlausibilityCheck();
}

// Raw data wait for a time stamp on the interval grid. The device time as the
// device sent it decides: FDeviceMs is already rounded down to that grid.
void TOVNSessionItem::TimeStampCheck() {
    if (!WaitRawTimestamp) return;
    const std::int64_t ms = FDeviceMsUnrounded;
    const std::string text =
        Name + ".ReportAuswerten:" + " FDeviceMs=" + Grouped(ms) + " FIntervalMs=" + Num(Interval);
    // With an interval of 50 ms a stamp at 1250 ms fits and one at 1275 ms does not. The interval
    // is tested first, as a remainder by 0 is undefined. Without a device time the value is -1,
    // which never fits.
    if (Interval <= 0 || ms < 0 || ms % Interval != 0) {
        Log(LogId, text + " WaitRawTimestamp -> passt NICHT");
        return;
    }
    Log(LogId, text + " WaitRawTimestamp -> passt");
    WaitRawTimestamp = false;
}

// The value counts tenths of a second; report 0x7015 brings seconds and is multiplied by 10
// before. The check comes last and may release the raw data that DataPath has held back.
void TOVNSessionItem::AddTimeStamp(std::int64_t value) {
    MultiSampler().BaseAddTimeStamp(Index, IsCopy, value);
    if (PHM_DM) PHM_DM->MarkTimeStamp(static_cast<std::int32_t>(value));
    TimeStampCheck();
}

// One message per series of reports with the overflow bit.
void TOVNSessionItem::HandleOverflowBit() {
    if ((FHeaderWord & 0x8000) != 0) {
        if (FOverflowCounter != 0) {
            Log(LogId, Name + ".ReportAuswerten: Ignore Overflow Header=" + Hex4(FHeaderWord));
        } else {
            if (PHM_DM) PHM_DM->Lost();
            AddError(31, 0, "Device reports transmit buffer overflow. Data lost!");
        }
        ++FOverflowCounter;
        // The bit must go before the word is compared further: 0xE300 becomes 0x6300 and is then
        // recognised as raw data, not taken for a status report.
        FHeaderWord &= 0x7FFF;
    } else if (FOverflowCounter > 0) {
        Log(LogId,
            Name + ".ReportAuswerten: Reihe der OverflowBits beendet, Counter=" + Num(FOverflowCounter));
        // The next report with the bit starts a new series and is announced again.
        FOverflowCounter = 0;
    }
}

void TOVNSessionItem::ClearPLL() {
    FPLLUnlocked = false;
    FPLLOkCount = 0;
    if (PHM_DM) PHM_DM->SetPLLError(false);
}

// ---------------------------------------------------------------- extraction

void TOVNSessionItem::ExtractDone(bool ok) {
    if (!ok)
        FPLLOkCount = 0;
    else if (FPLLUnlocked)
        ++FPLLOkCount;
}

void TOVNSessionItem::ExtractDataLine(const std::string& line, const TLinePhases* phases) {
    if (PHM_DM) ExtractDone(PHM_DM->ExtractData(line, FDeviceMs, phases));
}

void TOVNSessionItem::ExtractRawDataLine(const std::string& line) {
    if (PHM_DM) ExtractDone(PHM_DM->ExtractRawData(line, FDeviceMs));
}

void TOVNSessionItem::ExtractDataReport(TOVN_ReportStruct& report) {
    // The record gets the session's device time first, since the extraction is handed nothing but
    // the record.
    report.SetMs(FDeviceMs);
    if (PHM_DM) ExtractDone(PHM_DM->ExtractReport(report));
}

void TOVNSessionItem::DataPath(TEvalInput& in) {
    if (FWaitStartSettings && Tick() - FStartSettingsWaitStart > CStartSettingsTimeoutMs) {
        LogError(LogId, Name + ".ReportAuswerten: start settings not taken within " +
                            Num(static_cast<std::int64_t>(CStartSettingsTimeoutMs)) + " ms");
        FWaitStartSettings = false;
        EnableLogStrings(".ReportAuswerten -> enable PHM.AddLogStrings without start settings");
    }
    const bool record = in.Record != nullptr;
    // Text and record form each have their own store for a 0x7015 stamp that Evaluate held during
    // the waits. It is made up for here, ahead of the first value that is let through.
    const bool held = record ? FIgnoredTimeStampReport.GetKind() != rkNone : !FIgnoredTimeStamp.empty();
    if (held) {
        const std::string text =
            record ? Num(FIgnoredTimeStampReport.GetTimestampValue()) : FIgnoredTimeStamp;
        // Taken before it is read: a stamp that is no number must not fail every later line.
        FIgnoredTimeStamp.clear();
        FIgnoredTimeStampReport.Clear();
        Log(LogId, Name + ".ReportAuswerten: repeat ignored time stamp");
        std::int64_t seconds = 0;
        bool number = true;
        try {
            seconds = ReportFieldNumber(text);
        } catch (const EConvertError&) {
            number = false;
        }
        if (number) {
            Log(LogId, Name + ".ReportAuswerten: Seconds: " + text);
            SetLastTimeStamp(text);
            // The held value is in seconds while the sampler takes tenths, so 12 is passed on as
            // 120.
            MultiSampler().BaseAddTimeStamp(Index, IsCopy, seconds * 10);
            Log(LogId, Name + ".ReportAuswerten: repeat ignored time stamp END");
        } else {
            LogError(LogId, Name + ".ReportAuswerten: repeat ignored time stamp dropped, no number: " + text);
        }
    }
    // An unchanged header normally needs no action. After a PPI command it is still posted once,
    // because the command need not alter the header word; a changed word goes through
    // SetDataHeader instead.
    if (FHeaderWord == FLastHeaderWord) {
        if (FPPI == 1 && FPPIPending) PostSync(20, FPPI, 0);
    } else {
        SetDataHeader(static_cast<std::uint16_t>(FHeaderWord), FLastHeaderWord != CNoHeader, false);
    }
    // Cleared in both cases, so one command leads to one answer at most.
    FPPIPending = false;
    // Until StartTimeBase has run, and again after report 0x7F51, there is no time to hand over.
    if (!std::isnan(FPHMDateTime)) {
        // One snapshot of the log options for the time text and the fields
        // beside it: the user may switch the separator meanwhile.
        std::string text;
        // 0 goes along with the empty text when the time is not to be logged or there are no
        // settings.
        char separator = 0;
        if (Settings) {
            const TLogOptions& options = Settings->LogOptions();
            if (options.PHMTime) {
                text = FormatDateTime(options.TimeFormat, FPHMDateTime, options.FormatSettings);
                separator = options.FormatSettings.DecimalSeparator;
            }
        }
        if (PHM_DM) PHM_DM->SetSampleTime(text, FLocalDateTime, separator);
        if (IVC_DM) IVC_DM->SetSampleTime(text, FLocalDateTime, separator);
    }
    if (FHeaderWord >= CRawData) {
        // Raw values are dropped until TimeStampCheck has found a stamp on the interval grid; they
        // are logged but not kept for later.
        if (WaitRawTimestamp) {
            Log(LogId, Name + ".ReportAuswerten ignore (WaitTimestamp)" + " Data=" +
                           (record ? in.Record->ToText() : in.Line) + " FDeviceMs=" + Grouped(FDeviceMs));
        } else if (record) {
            ExtractRawDataReport(*in.Record);
        } else {
            ExtractRawDataLine(in.Line);
        }
    } else if (record) {
        ExtractDataReport(*in.Record);
    } else {
        ExtractDataLine(in.Line, in.Phases);
    }
    if (FPLLUnlocked) {
        const std::int32_t ms = FHadHeader && FHeader->IntervalMs > 0 ? FHeader->IntervalMs : Interval.load();
        // The limit is about four seconds of good values. At 100 ms it is 4 * 10 = 40, so the 41st
        // clears the error. Above 1000 ms the integer division gives 0, and the first good value
        // is enough.
        if (ms > 0 && 4 * (1000 / ms) < FPLLOkCount) {
            Log(LogId, Name + ".ReportAuswerten: clear PLL error, okCount=" + Num(FPLLOkCount));
            ClearPLL();
        }
    }
}

// ---------------------------------------------------------------- status reports

void TOVNSessionItem::DispatchStatus(TEvalInput& in, bool& forward) {
    const bool record = in.Record != nullptr;
    const std::string& fields = in.Fields;
    // What messages show: the line, or the record's data.
    const std::string& shown = record ? fields : in.Line;
    const std::string logged = record ? in.Record->ToText() : in.Line;
    switch (FHeaderWord) {
    case 0x7000:
        break;
    case 0x7001:
    case 0x7005:
    case 0x7019:
    case 0x7901:
    case 0x7902:
    case 0x7F40:
    case 0x7FF1:
    case 0x7FF2:
    case 0x7FF3:
        // These codes change nothing in the session itself and are only passed on.
        forward = true;
        break;
    case 0x7015: {
        // Without a valid reference clock the seconds are discarded: neither the last time stamp
        // nor the sampler sees them until report 0x7FF8 clears the flag.
        if (ReferenceClockError) {
            LogError(LogId,
                     Name + ".ReportAuswerten:" + " during ReferenceClockError ignore Seconds: " + fields);
            break;
        }
        const std::int64_t seconds = record ? in.Record->GetTimestampValue() : ReportFieldNumber(fields);
        SetLastTimeStamp(record ? Num(seconds) : fields);
        if (record)
            Log(LogId, Name + ".ReportAuswerten: Seconds: " + Num(seconds) + " FDeviceMs=" + Num(FDeviceMs));
        AddTimeStamp(seconds * 10);
        break;
    }
    // Already in tenths of a second, so it is passed on unscaled and, unlike 0x7015, does not
    // become the last time stamp.
    case 0x7016: {
        const std::int64_t value = record ? in.Record->GetTimestampValue() : ReportFieldNumber(fields);
        if (record)
            Log(LogId, Name + ".ReportAuswerten: 100ms: " + Num(value) + " FDeviceMs=" + Num(FDeviceMs));
        AddTimeStamp(value);
        break;
    }
    case 0x7020: {
        // The field carries a new data header, which replaces the report's own code in
        // FHeaderWord. From here on the word no longer says 0x7020.
        FHeaderWord =
            record ? in.Record->GetDataWordBE() : static_cast<std::uint16_t>(ReportFieldNumber(fields));
        SetDataHeader(static_cast<std::uint16_t>(FHeaderWord), FLastHeaderWord != CNoHeader, true);
        if (FLastHeaderWord == CRawData) {
            Log(LogId, Name + ".ReportAuswerten 7020 6000 -> WaitTimestamp");
            WaitRawTimestamp = true;
        }
        // Called directly with the fixed code, because the common forwarding in Evaluate would
        // pass the replaced FHeaderWord.
        if (!record) ThreadEvent_Report(0x7020, in.Line);
        break;
    }
    case 0x7021:
        AddInfo(0x7021, 0, shown);
        break;
    case 0x7022:
        // The answer to the clearing command of OpenDevice. Evaluate lets it through during the
        // wait, otherwise the wait could not end.
        ResetWaitBufferCleared();
        if (PHM_DM) PHM_DM->BufferCleared(0x7022);
        if (IVC_DM) IVC_DM->BufferCleared(0x7022);
        break;
    case 0x7030:
        SetConnectedUsers(fields);
        AddInfo(0x7030, 0, record ? "7030; " + fields : in.Line);
        break;
    case 0x7100:
        if (!record && PHM_DM) PHM_DM->AddDGX(in.Line);
        break;
    case 0x7900:
        if (IVC_DM) {
            if (record)
                IVC_DM->ExtractReport(*in.Record);
            else
                IVC_DM->ExtractData(in.Line);
        }
        break;
    case 0x7EFF:
        if (PHM_DM) {
            if (record)
                PHM_DM->AddDebugReportStruct(*in.Record);
            else
                PHM_DM->AddDebugReport(in.Line, FDeviceMs);
        }
        break;
    case 0x7F21:
        if (PHM_DM) PHM_DM->DataLoss(0x7F21);
        AddError(0x7F21, 0, fields);
        break;
    case 0x7F22:
        AddWarning(0x7F22, 0, shown);
        break;
    case 0x7F23:
        if (PHM_DM) PHM_DM->BufferCleared(0x7F23);
        if (IVC_DM) IVC_DM->BufferCleared(0x7F23);
        AddError(31, 0, fields);
        break;
    case 0x7F51:
        if (PHM_DM) PHM_DM->AddDeviceMessage(fields);
        // Only takes effect if none of the waits is still running; the 0x7F51 report itself ends
        // none of them.
        EnableLogStrings(".ResetWait7F51 -> enable PHM.AddLogStrings");
        forward = true;
        // NaN makes Evaluate call StartTimeBase again, so the time base is computed anew from the
        // first suitable report after the resynchronisation.
        FPHMDateTime = FPHMDateTimeStart = FLocalDateTime = FLocalDateTimeStart =
            std::numeric_limits<double>::quiet_NaN();
        FPHMtimeCheckNeeded = false;
        // -1 means that there is no device time. It keeps StartTimeBase from counting with the old
        // running time before a new one has arrived.
        FDeviceMs = -1;
        FDeviceMsUnrounded = -1;
        if (Settings && Settings->LogOptions().PHMTime) AddWarning(45, 0, "Re sync, PHM time resetted");
        break;
    case 0x7FF8:
        ReferenceClockError = false;
        Log(LogId, Name + ".ReportAuswerten: clear ReferenceClockError");
        // Both reference clock reports also end a PLL error that is being shown, along with its
        // count of good values.
        ClearPLL();
        if (PHM_DM) PHM_DM->Reset();
        AddInfo(0x7FF8, 0, shown);
        break;
    case 0x7FF9:
        ReferenceClockError = true;
        LogError(LogId, Name + ".ReportAuswerten: set ReferenceClockError");
        ClearPLL();
        MultiSampler().UpdateSession(Index, IsCopy, 13, fields);
        AddError(0x7FF9, 0, shown);
        break;
    case 0x7FFF:
        LogError(LogId, Name + ".ReportAuswerten: " + logged);
        MultiSampler().UpdateSession(Index, IsCopy, 9, fields);
        // Starts the count in ExtractDone at 0; DataPath clears the flag after enough good values
        // in a row.
        FPLLUnlocked = true;
        FPLLOkCount = 0;
        if (PHM_DM) PHM_DM->SetPLLError(true);
        AddError(0x7FFF, 0, shown);
        break;
    default:
        // Codes from 0x7F00 are treated as errors, lower ones as information. Both are shown under
        // their own number.
        if (FHeaderWord >= 0x7F00) {
            LogError(LogId, Name + ".ReportAuswerten: " + logged);
            MultiSampler().UpdateSession(Index, IsCopy, 9, fields);
            AddError(static_cast<std::int32_t>(FHeaderWord), 0, shown);
        } else {
            AddInfo(static_cast<std::int32_t>(FHeaderWord), 0, shown);
        }
        break;
    }
}

// ---------------------------------------------------------------- one report

void TOVNSessionItem::Evaluate(TEvalInput& in) {
    FReportRead = true;
    const bool record = in.Record != nullptr;
    // As long as the start state is 0, the source is asked again with each report.
    if (FDeviceStartState == 0)
        SetDeviceStartState(static_cast<std::uint8_t>(Multi_GetDeviceStartState(MultiID)));
    // The bit is masked in a copy, because HandleOverflowBit further down still needs to see it in
    // FHeaderWord.
    const std::uint32_t code = FHeaderWord & 0x7FFF;
    const bool waiting = FWaitBufferCleared || FWaitRSXData;
    const bool stamp = code == 0x7015 || code == 0x7016;
    // During the waits, measurement data and time stamps are dropped. Other status reports go
    // through, 0x7900 however only once the buffer is cleared, as what came before may be old.
    if ((code == 0x7900 && FWaitBufferCleared) || (waiting && (code < CFirstStatus || stamp))) {
        if (code == 0x7015) {
            // Only the last 0x7015 stamp is held, and DataPath repeats it after the waits. A
            // 0x7016 stamp is dropped for good.
            if (record)
                FIgnoredTimeStampReport = *in.Record;
            else
                FIgnoredTimeStamp = in.Fields;
        } else if (code < CFirstStatus) {
            // A dropped value after the held stamp makes the stamp obsolete; kept, it would be
            // repeated in front of a later value it does not belong to.
            FIgnoredTimeStamp.clear();
            FIgnoredTimeStampReport.Clear();
            FollowHeaderWhileWaiting(static_cast<std::uint16_t>(code));
        }
        Log(LogId, Name + ".ReportAuswerten: ignore(" + WaitFlags() + ")" +
                       (record ? " report=" + in.Record->ToText()
                               : " Data=" + in.Line + " FDeviceMs=" + Grouped(FDeviceMs)));
        // Dropped reports drive the time monitoring, so it has to be called before leaving.
        MonitorRSXRead(record);
        return;
    }
    if (DebugReport && (record ? in.Record->GetKind() != rkNone : code != 0x7000)) {
        const std::string data =
            record ? in.Record->BuildReportText(Settings ? Settings->LogOptions().FormatSettings
                                                         : TFormatSettings{})
                   : in.Line;
        Log(LogId, Name + ".ReportAuswerten: ms=" + Num(FDeviceMs) + ", Data=" + data);
    }
    // Must come before the comparisons below, which expect FHeaderWord without the overflow bit.
    HandleOverflowBit();
    // The time base is computed once, with the first time stamp or value that has a device time.
    // Other status reports do not start it.
    if (std::isnan(FPHMDateTimeStart) && FDeviceMs != -1 &&
        (FHeaderWord == 0x7015 || FHeaderWord == 0x7016 || FHeaderWord < CFirstStatus))
        StartTimeBase();
    if (FHeaderWord < CFirstStatus) {
        DataPath(in);
        return;
    }
    bool forward = false;
    DispatchStatus(in, forward);
    if (!forward) return;
    if (record)
        ThreadEvent_ReportStruct(*in.Record);
    else
        ThreadEvent_Report(static_cast<std::uint16_t>(FHeaderWord), in.Line);
}

void TOVNSessionItem::ReportAuswerten(const std::string& line, const TLinePhases* phases) {
    try {
        // Throws if the line does not begin with four hex digits. It is inside the try block so
        // that this is logged as well.
        FHeaderWord = LineHeaderWord(line);
        // Only status reports read their fields; a measurement line is not copied for them.
        const bool status = (FHeaderWord & 0x7FFF) >= CFirstStatus;
        TEvalInput in{line, nullptr,
                      status ? Trim(line.size() > 5 ? line.substr(5) : std::string()) : std::string(),
                      phases != nullptr && phases->Usable ? phases : nullptr};
        Evaluate(in);
    } catch (const std::exception& e) {
        LogException(LogId, Name + ".ReportAuswerten failed", e);
        // Logged here with the session's name, then passed on: the caller decides what a failed
        // report means for the reading.
        throw;
    }
}

void TOVNSessionItem::ReportAuswertenStruct(TOVN_ReportStruct& report) {
    try {
        FHeaderWord = report.GetHeader();
        const std::string none;
        // A record has no text line, so Line is empty and Record is set. The shared code tells the
        // two forms apart by Record and must not take its data from Line here.
        TEvalInput in{none, &report, report.GetDataString(), nullptr};
        Evaluate(in);
    } catch (const std::exception& e) {
        LogException(LogId, Name + ".ReportAuswerten failed", e);
        throw;
    }
}

std::string TOVNSessionItem::GetLastTimeStamp() const {
    // The text is copied while the lock is held. SetLastTimeStamp takes the same lock, so a reader
    // on another thread never meets a half-written string.
    std::lock_guard<std::mutex> lock(FLastTimeStampLock);
    return FLastTimeStamp;
}

void TOVNSessionItem::SetLastTimeStamp(const std::string& seconds) {
    std::lock_guard<std::mutex> lock(FLastTimeStampLock);
    FLastTimeStamp = seconds;
}
