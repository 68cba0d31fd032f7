// Report retrieval in the record form: one report record per call, with the
// effects of status reports on the source's own state.

#include "core/LogUnit.h"
#include "core/OVN_TransferUtils.h"
#include "core/OVN_Utils.h"
#include "devices/usb/OVN_UsbDevice.h"
#include "protocol/OVN_ReportConversions.h"
#include "protocol/OVN_ReportText.h"
#include "sessions/OVN_Source.h"

namespace {

constexpr const char* CChecksReset = " -> reset data/timestamp checks";

// Looks at bits 12 to 14 alone, so a packed report with bit 15 set counts like its plain form:
// 0x9234 and 0x1234 are measurements, 0x7016 and 0xF016 are not.
bool IsMeasurementCode(std::int32_t code) {
    return ((code >> 12) & 7) < 7;
}

bool IsFileType(TOVN_DeviceType type) {
    return type == OVN_BinFile || type == OVN_TxtFile || type == OVN_RawFile;
}

void SetAllDecimals(TOVN_ReportStruct& r, std::uint8_t decimals) {
    TReportDecimals d;
    d.fill(decimals);
    r.SetDecimals(d);
}

} // namespace

// Tells whether a measurement is to be thrown away. The counter is set by a 0x7114 or 0x7115
// report in ApplyStatusEffects; with 3 in it the next three measurements are dropped, the one that
// brings it to 0 included, and none of them is counted. Counting itself starts only after the
// first time stamp, because the cut interval before it would look like a loss.
bool TSourceItem::DropRepeatedMeasurement(const char* firstLog) {
    TReportConversionState& s = FState;
    if (s.ignoreDataPerSecondCounter > 0) {
        if (--s.ignoreDataPerSecondCounter == 0) Log(".GetReportStruct END ignore Data");
        return true;
    }
    if (!s.FirstDataReceived) Log(firstLog);
    s.FirstDataReceived = true;
    if (s.FirstTimestampReceived) ++s.dataCounter;
    return false;
}

void TSourceItem::ReadRecordDevice(TOVN_ReportStruct& r) {
    const bool esp = FDevice->PeerType == ptESP;
    FActualDevice->GetReportStruct(r);
    switch (r.GetKind()) {
    case rkNone: {
        // Both flags are taken before the test; inside the condition a set first flag would leave
        // the second one standing for the next read and cause another reset.
        const bool cleared = FDevice->TakeBufferCleared();
        const bool interrupted = FActualDevice->TakeStreamInterrupted();
        if (cleared || interrupted) {
            LogAppend(FLogId, ".GetReportStruct Reset nach BufferCleared ###");
            // The count is put aside before it is zeroed, because a following 0x7114 or 0x7115
            // needs to know how many measurements had already come in.
            FState.DataCounterAtClear = FState.dataCounter;
            FState.dataCounter = 0;
            FState.ignoreDataPerSecondCounter = 0;
            if (esp) FActualDevice->ResetLastFPGA();
            r.SetMessage(0x7022, "Buffer cleared");
        }
        return;
    }
    case rkError: {
        const OVN_Result code = r.GetErrorCode();
        std::string text = r.GetErrorText();
        // A standing fault may return the same text on every read; only the first goes out. The
        // next good report empties FLastErrorText, after which the same error is reported again.
        if (text == FLastErrorText) {
            r.Clear();
            return;
        }
        FLastErrorText = text;
        switch (code) {
        case OVN_Err_ReceiveBufferOverflow:
            r.SetMessage(0x7F23, "Receive Buffer cleared after buffer overflow");
            break;
        case OVN_Err_ServerDown:
        case OVN_WriteError:
        case OVN_HardwareFault:
        case OVN_DeviceNotConnected:
        case OVN_Err_Disconnected:
            FatalState(code, text, ".GetReportStruct: ");
            // FatalState may have replaced text, so the record is written anew with it. It may
            // also have closed the connection, so the device is not touched here afterwards.
            r.SetError(code, text);
            break;
        case OVN_Err_Reconnected:
            FatalState(code, text, ".GetReportStruct: ");
            break;
        default:
            break;
        }
        return;
    }
    case rkMessage:
    case rkPhase:
    case rkDouble:
    case rkInt32:
        break;
    }

    FLastErrorText.clear();
    FState.PackedActive = false;
    const std::int32_t code = r.GetHeader();
    FState.ReportCode = code;
    FState.IsMeasurement = IsMeasurementCode(code);
    if (FState.IsMeasurement) {
        FState.DataHeader = code & 0x7FFF;
        if (DropRepeatedMeasurement(".GetReportStruct: FirstDataReceived")) {
            r.Clear();
            return;
        }
    }
    const TOVN_ReportStruct in = r;
    if (FState.IsMeasurement) {
        if (esp)
            ProcessESPreport(r, FState, in);
        else
            ProcessCFreport(r, FState, in);
    } else if (code == 0x7900) {
        if (esp)
            ProcessESP_IVCreport(r, FState, in);
        else
            SetAllDecimals(r, 2);
        FIVCDataReceived = true;
    } else if (code == 0x7901) {
        SetAllDecimals(r, 3);
    } else if (code == 0x7030 && esp) {
        ProcessESP_UsersReport(r, FState, in);
    }
}

bool TSourceItem::ReadOtherDevice(TOVN_ReportStruct& r) {
    if (FTcpServer) {
        const std::string app = FTcpServer->GetAppData();
        if (!app.empty()) {
            r.SetMessage(0x7F40, app);
            Log(".GetReportStruct AppData 7F40; " + app);
            return true;
        }
    }
    if (!FActualDevice) return true;
    const auto* usb = dynamic_cast<const TOVN_UsbDevice*>(FDevice.get());
    if (!FDevice->IsInUse() && !(usb != nullptr && usb->RecoverNeeded)) return true;

    std::string raw;
    OVN_Result result = OVN_No_Err;
    try {
        result = GetReportString(raw);
    } catch (const std::exception& e) {
        // With the actual device gone the connection was closed during the read; the exception is
        // then taken as a consequence of that and only logged.
        if (!FActualDevice) {
            Log(".GetReportStruct ignore exception GetReportString(ActualDevice=nil): " +
                ExceptionClassName(e) + " " + e.what());
            return true;
        }
        LogException(FLogId, FName + ".GetReportStruct GetReportString failed", e);
        r.SetError(OVN_Err_Exception,
                   "GetReportString failed: EXCEP(" + ExceptionClassName(e) + ") " + std::string(e.what()));
        return true;
    }
    if (raw.empty()) return true;
    if (result != OVN_No_Err) {
        r.SetError(result, raw);
        return true;
    }

    // Read only after GetReportString, which has the header of this report evaluated and stored in
    // the state.
    const std::int32_t code = FState.ReportCode;
    if (!FTextSource) {
        if (FState.IsMeasurement) {
            // Every packed item counts by itself, so no further item is dropped here.
            if (DropRepeatedMeasurement(".GetReportStruct: FirstDataReceived")) return true;
            ConvertBinMeasurementReport(r, FState, raw);
        } else if (code == 0x7900) {
            ConvertBinIVCMeasurementReport(r, FState, raw);
        } else {
            ConvertBinMessageReport(r, FState, raw);
        }
        return true;
    }

    if (FState.IsMeasurement) {
        if (!FState.FirstDataReceived) Log(".GetReportStruct ASCII: FirstDataReceived");
        FState.FirstDataReceived = true;
        if (FState.FirstTimestampReceived) ++FState.dataCounter;
        raw = NormalizeDecimalSeparator(raw, FFormatSettings.DecimalSeparator);
    }
    // Server and recording get the line as it came, not the converted record; GetReportStruct
    // therefore leaves text sources out when it writes records, or each report would appear twice.
    TakeDllData(FLastRawReport);
    WriteReportData(FLastRawReport);
    // The status effects below do what the text-line evaluation would do a
    // second time (counting measurements and time stamps twice), so it is not run.
    if (FState.IsMeasurement)
        ConvertAsciiPHMMeasurmentReport(r, FState, raw);
    else if (code == 0x7900)
        ConvertAsciiIVCMeasurmentReport(r, FState, raw);
    else
        ConvertAsciiMessageReport(r, FState, raw);
    return true;
}

void TSourceItem::KeepVersion(const std::string& text) {
    if (text == FVersionText) return;
    FVersionText = text;
    SetHeaderLine(FLogId, 0, text);
    SetHeaderLine(FStreamLogId, 0, text);
}

// Applies what a report means for the source itself. It may rewrite r or clear it, so the caller
// has to test the kind again afterwards.
void TSourceItem::ApplyStatusEffects(TOVN_ReportStruct& r) {
    if (r.GetKind() == rkNone || r.GetKind() == rkError) return;
    const std::uint16_t code = r.GetHeader();
    // Shared by both time stamps. The order matters: the count moves to DataInLastSecond and
    // starts again at 0 before the check, which reads DataInLastSecond; FirstTimestampReceived
    // must be set by then as well, or the check would give up early.
    const auto stamp = [&](const char* logText) {
        TReportConversionState& s = FState;
        if (s.FirstDataReceived) CountMeasurement();
        if (!s.FirstTimestampReceived) Log(".GetReportStruct: FirstTimestampReceived");
        s.FirstTimestampReceived = true;
        SetReceivedSec(static_cast<std::uint32_t>(r.GetTimestampValue()));
        s.DataInLastSecond = s.dataCounter;
        s.dataCounter = 0;
        if (code == 0x7016) s.TenthsStamps = true;
        // Delivered records turn every whole-second 0x7016 into a 0x7015; a
        // recorded or relayed line stream brings them back as such. Among 100 ms
        // stamps it is the tenth of its second and is checked like the others.
        const bool asTenth = code == 0x7015 && FTextSource && s.TenthsStamps;
        // The check picks its table by ReportCode, so the code is lent for the call and put back
        // at once. With 100 measurements a second there are 10 per tenth stamp; judged as a
        // 0x7015, the same 10 would be reported as too few against 100.
        if (asTenth) s.ReportCode = 0x7016;
        std::string message;
        CheckDataPerSecondCounter(message, false);
        if (asTenth) s.ReportCode = 0x7015;
        if (!message.empty()) {
            // Kept for the next call of GetReportStruct, which delivers it as a 0x7F22 message
            // before it reads the device again.
            FProcessStringReceived_ASCII = message;
            Log(logText + message);
        }
    };
    const auto reset = [&](const std::string& logText) {
        ResetDataChecks();
        Log(logText);
    };

    switch (code) {
    case 0x7001: {
        std::string text;
        if (FTextSource) {
            text = FLastRawReport;
        } else {
            text = r.GetDataString();
            if (FDevice && FDevice->PeerType == ptColdfire) {
                // Cuts the text behind the one character that follows "User": from "ABC User3xyz"
                // remains "ABC User3". Without that word only the first four characters stay.
                const std::size_t user = text.find("User");
                text = user == std::string::npos ? text.substr(0, 4) : text.substr(0, user + 5);
            }
            text += " / SW: " + GetDllInfo();
            r.SetMessage(0x7001, text);
        }
        KeepVersion(text);
        SetIsIVConly(IsIVCOnly());
        break;
    }
    case 0x7015:
        stamp(".GetReportStruct 7015 - Fehlerreport 7F22 aufbewahren: ");
        break;
    case 0x7016: {
        stamp(".GetReportStruct 7016 - Fehlerreport 7F22 aufbewahren: ");
        // Tenths that fall on a whole second leave as a 0x7015: 1230 becomes 123. Others, such as
        // 1235, are passed on only with FKeep7016 and are cleared otherwise, after the checks
        // above have used them.
        const std::int32_t value = r.GetTimestampValue();
        if (value >= 0 && value % 10 == 0)
            r.SetMessage(0x7015, LongToBytesBE(static_cast<std::uint32_t>(value / 10)));
        else if (!FKeep7016)
            r.Clear();
        break;
    }
    case 0x7020:
        reset("GetReportStruct: header changed" + std::string(CChecksReset));
        break;
    case 0x7021:
        r.Clear();
        Log(".GetReportStruct Do NOT report ChannelSelection data to app");
        break;
    case 0x7022:
        reset(".GetReportStruct: receive buffer cleared" + std::string(CChecksReset));
        break;
    case 0x7114:
    case 0x7115: {
        TReportConversionState& s = FState;
        // The report names a second. If it is the one received last, as many measurements as were
        // already counted are dropped as repeats: with 40 counted the next 40 go. A count of 0 is
        // replaced by the one put aside when the buffer was cleared. A value of -1 never starts
        // the dropping.
        if (static_cast<std::uint32_t>(r.GetDataInt32BE()) == GetReceivedSec() && r.GetDataInt32BE() != -1) {
            if (s.dataCounter == 0) s.dataCounter = s.DataCounterAtClear;
            s.ignoreDataPerSecondCounter = s.dataCounter;
            if (s.ignoreDataPerSecondCounter != 0) {
                if (code == 0x7114)
                    Log(".GetReportStruct START ignore Data");
                else
                    Log(".GetReportStruct START ignore Data, ignoreDataPerSecondCounter=" +
                        std::to_string(s.ignoreDataPerSecondCounter));
            }
        }
        r.Clear();
        break;
    }
    case 0x7900:
        FIVCDataReceived = true;
        break;
    case 0x7F21:
        reset(".GetReportStruct: 7F21 Data loss " + std::string(CChecksReset));
        break;
    case 0x7F23:
        reset(".GetReportStruct: receive buffer cleared " + std::string(CChecksReset));
        break;
    case 0x7F51:
        ResetDataChecks();
        ReSync();
        Log(".GetReportStruct: Re-Sync" + std::string(CChecksReset));
        break;
    case 0x7FF2:
        // 0x7FF2 carries two meanings, told apart only by its text; only the overrun breaks the
        // data sequence and resets the checks.
        if (r.GetDataString() == "Scrambler in use!")
            Log(".GetReportStruct: Scrambler in use");
        else
            reset(".GetReportStruct: receive input data overrun" + std::string(CChecksReset));
        break;
    case 0x7FF8:
        SetReferenceClockError(false);
        break;
    case 0x7FF9:
        SetReferenceClockError(true);
        break;
    case 0x7FFA:
        if (FDevice && FDevice->UserID != 255)
            r.SetMessage(0x7FFA, "UserID " + std::to_string(FDevice->UserID.load()) + " already in use");
        break;
    default:
        break;
    }
}

// Fills order.Report with one record or leaves it empty. A kept message goes first, otherwise the
// device is read; then come the status effects, and only after them logging and recording, which
// thus see the final record. State becomes 2 on the error path as well, where the exception is
// turned into an error record.
void TSourceItem::GetReportStruct(TGetReportItemStruct& order) {
    TOVN_ReportStruct& r = order.Report;
    r.Clear();
    try {
        // The text twin of a record kept by the users check is dropped in this form; GetReport
        // does the reverse and clears the saved record.
        if (FRecordsKept) {
            FProcessStringReceived_ASCII.clear();
            FRecordsKept = false;
        }
        if (!FProcessStringReceived_ASCII.empty()) {
            r.SetMessage(0x7F22, FProcessStringReceived_ASCII);
            Log(".GetReportStruct: deliver ProcessStringReceived_ASCII=" + FProcessStringReceived_ASCII);
            FProcessStringReceived_ASCII.clear();
        } else if (FDevice && (FDevice->DeviceType == OVN_Simul || FDevice->PeerType == ptESP ||
                               FDevice->DeviceType == OVN_NetworkCounter)) {
            // A network counter has no raw reports at all, only its records.
            ReadRecordDevice(r);
        } else {
            ReadOtherDevice(r);
        }

        if (r.GetKind() != rkNone && FActualDevice) {
            r.SetMs(FActualDevice->FDeviceMs);
            if (IsFileType(FDevice->DeviceType) && r.GetKind() != rkError) PacePlayback(FState.IsMeasurement);
        }
        ApplyStatusEffects(r);

        if (r.GetKind() != rkNone) {
            if (r.GetKind() == rkError)
                LogError(".GetReportStruct failed: " + r.ToText());
            else if (FReportLog && IsLogOpen(FLogId))
                Log(" " + r.ToText());
            const std::uint16_t code = r.GetHeader();
            // CheckDataPerSecondCounter looks at this code to tell whether measurements came
            // before a stamp; other status reports must not overwrite it.
            const bool dataReport = code < 0x7000 || code == 0x7016 || code == 0x7114 || code == 0x7115;
            if (r.GetKind() != rkError && dataReport) FState.LastDataCode = code;
            if (!FTextSource) {
                WriteReportRecord(r);
                TakeReportRecord(r);
            }
            if (FDevice && FState.ReportCode < 0x7000 && FState.DataHeader != 0x10000 &&
                FDevice->DeviceType == OVN_CDC) {
                if (auto* cdc = dynamic_cast<TOVN_UsbDevice*>(FDevice.get()))
                    cdc->ReconnectTimeoutMs = cdc->GetDelayNextCmdMs() + GetDataIntervalMs();
            }
            if (FDevice && FState.IsMeasurement && FDevice->PeerType == ptColdfire)
                FLastValueCount = r.GetValueCount();
        }
    } catch (const std::exception& e) {
        LogException(FLogId, FName + ".GetReportStruct failed", e);
        r.SetError(OVN_Err_Exception,
                   "GetReportStruct failed: EXCEP(" + ExceptionClassName(e) + ") " + e.what());
    }
    order.State = 2;
}

// Delivers one report, or one item of a packed one. With three items of 4 bytes the first call
// returns bytes 0 to 3 and leaves the buffer alone; each following call removes the 4 bytes
// delivered before and returns the next 4. The device is read again once PackedCount is 0.
OVN_Result TSourceItem::GetReportString(std::string& text) {
    text.clear();
    TReportConversionState& s = FState;
    const std::size_t itemSize = static_cast<std::size_t>(std::max(0, s.PackedLength));
    if (s.PackedCount > 0) {
        // The item delivered last stands at the front of the buffer.
        s.PackedData.erase(0, std::min(itemSize, s.PackedData.size()));
        --s.PackedCount;
        s.ReportCode &= ~0x8000;
        text = s.PackedData.substr(0, itemSize);
        return OVN_No_Err;
    }

    std::string raw;
    OVN_Result result = ProcessString(raw);
    // ProcessString returns just the two header bytes in these cases; with the text behind them
    // they form a message report that passes through as data, so the result becomes a success.
    if (result == OVN_Err_ReceiveBufferOverflow) {
        raw += "Receive Buffer cleared after buffer overflow";
        result = OVN_No_Err;
    } else if (result == OVN_Err_ReceiveBufferCleared) {
        raw += "Receive Buffer cleared";
        result = OVN_No_Err;
    }
    FatalState(result, raw, ".GetReportString: ");

    if ((result == OVN_No_Err || result == OVN_No_Err_ASCII) && !raw.empty()) {
        FLastRawReport = raw;
        const bool ascii = result == OVN_No_Err_ASCII || FTextSource;
        const std::string report = ascii ? CheckASCIIHeader(s, raw) : CheckHeader(s, raw, false);
        if (result == OVN_No_Err_ASCII) {
            LogError(".GetReportString: OVN_No_Err_ASCII umsetzen auf OVN_No_Err");
            result = OVN_No_Err;
        }
        if (s.PackedActive && s.PackedCount > 0) {
            text = s.PackedData.substr(0, static_cast<std::size_t>(std::max(0, s.PackedLength)));
            --s.PackedCount;
        } else {
            text = report;
        }
        return result;
    }
    text = raw;
    return result;
}
