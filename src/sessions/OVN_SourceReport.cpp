// Report retrieval in the text form and the data continuity checks of a source.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "core/App_CommonTypes.h"
#include "core/LogUnit.h"
#include "core/OVN_TransferUtils.h"
#include "core/OVN_Utils.h"
#include "devices/usb/OVN_UsbDevice.h"
#include "protocol/OVN_Header.h"
#include "protocol/OVN_ReportProcessors.h"
#include "protocol/OVN_ReportText.h"
#include "sessions/OVN_Source.h"

namespace {

std::string BoolText(bool b) {
    return b ? "True" : "False";
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

bool IsFileType(TOVN_DeviceType type) {
    return type == OVN_BinFile || type == OVN_TxtFile || type == OVN_RawFile;
}

// Width of a measurement field behind its ";" in a data line.
constexpr std::size_t CMeasurementFieldWidth = 26;

// A report record writes its measurement values joined by "; " (phases 26 wide, frequencies 22),
// and recordings and other instances hand such lines on as they are. The data manager reads a
// measurement line in fixed fields of ";" and 26 characters, so a text line of any other field
// layout is set into that layout here: every value right-aligned in its field, unchanged.
// Lines already in the fixed layout, status and raw-data lines, and lines with a field that
// cannot fit stay as they came.
std::string FixedFieldLine(const std::string& line) {
    // A data line starts with four header characters and ";". Example: "0100;1.5; 2.25" is cut
    // into two fields and comes out with 23 blanks before 1.5 and 22 before 2.25, each filling its
    // 26 characters.
    if (line.size() < 5 || line[4] != ';') return line;
    std::int32_t code = 0;
    try {
        code = TextReportCode(line);
    } catch (const EConvertError&) {
        return line;
    }
    if (((code >> 12) & 7) >= 6) return line;
    std::vector<std::string> fields;
    bool fixed = true;
    for (std::size_t from = 5;;) {
        const std::size_t end = std::min(line.find(';', from), line.size());
        fields.push_back(line.substr(from, end - from));
        fixed = fixed && fields.back().size() == CMeasurementFieldWidth;
        if (end == line.size()) break;
        from = end + 1;
    }
    if (fixed) return line;
    // A ";" at the end of the line opens one more field that holds nothing; it is dropped, while
    // an empty field in the middle returns the line unchanged.
    if (fields.size() > 1 && Trim(fields.back()).empty()) fields.pop_back();
    std::string out = line.substr(0, 4);
    for (const std::string& field : fields) {
        const std::string value = Trim(field);
        if (value.empty() || value.size() > CMeasurementFieldWidth) return line;
        out += ';';
        out.append(CMeasurementFieldWidth - value.size(), ' ');
        out += value;
    }
    return out;
}

// Measurements per time stamp for the intervals of index 0 up to the last
// that still sees one per stamp; behind them one measurement every N stamps.
constexpr std::array<std::uint32_t, 7> CPer7016 = {100, 50, 20, 10, 5, 2, 1};
// Both pairs of tables cover interval indexes 0 to 13. With 0x7016 stamps index 6 is one
// measurement per 100 ms stamp and index 7 the first entry here, one every 2 stamps, so 200 ms;
// with 0x7015 stamps that change comes after index 9.
constexpr std::array<std::uint32_t, 7> CStamps7016 = {2, 5, 10, 20, 50, 100, 200};
constexpr std::array<std::uint32_t, 10> CPer7015 = {1000, 500, 200, 100, 50, 20, 10, 5, 2, 1};
constexpr std::array<std::uint32_t, 4> CStamps7015 = {2, 5, 10, 20};

} // namespace

// Larger values get fewer decimals; the bounds are tested from the top down, because a value above
// one bound is also above the lower ones. A bound itself still belongs to the finer step: 512000
// gives 10, anything just above it 9. The sign does not matter, and NaN gets 11 like small values.
int PhaseDecimals(double f) {
    const double a = std::fabs(f);
    if (std::isnan(a) || a <= 32000.0) return 11;
    if (a > 32768000.0) return 7;
    if (a > 4096000.0) return 8;
    if (a > 512000.0) return 9;
    return 10;
}

// Several results share one code: OVN_DeviceNotConnected, OVN_Err_EndOfFile and
// OVN_Err_Disconnected give 7. Results not listed, such as OVN_Err_ReceiveBufferCleared, give 0,
// so a new result needs a case here to be told apart.
std::int32_t ResultToApiCode(OVN_Result result) {
    switch (result) {
    case OVN_No_Err:
        return 1;
    case OVN_No_Err_Recovered:
        return 14;
    case OVN_Err_ReceiveBufferOverflow:
        return 8;
    case OVN_CmdIgnored:
        return 11;
    case OVN_WriteError:
        return 3;
    case OVN_DeviceNotConnected:
    case OVN_Err_EndOfFile:
    case OVN_Err_Disconnected:
        return 7;
    case OVN_HardwareFault:
        return 9;
    case OVN_Err_Exception:
        return 15;
    case OVN_Err_SourceNotFound:
        return 10;
    case OVN_Err_ServerDown:
        return 4;
    case OVN_Err_Reconnected:
        return 13;
    default:
        return 0;
    }
}

std::int32_t TSourceItem::GetDataIntervalMs() const {
    // 0x10000 lies outside the 16-bit headers and marks that there is no valid data header.
    // Otherwise bits 8 to 11 index the interval table: 0x1300 gives entry 3.
    if (FState.DataHeader == 0x10000) return 0;
    return CReportIntervalMs[static_cast<std::size_t>((FState.DataHeader >> 8) & 0x0F)];
}

void TSourceItem::SetDecimalSeparator(char separator) {
    if (separator != '.' && separator != ',') return;
    // The thousand separator takes the other one of the two signs, so both cannot be equal. Source
    // settings, conversion state and device each hold a copy and are changed together.
    const char thousand = separator == '.' ? ',' : '.';
    if (separator == FFormatSettings.DecimalSeparator && thousand == FFormatSettings.ThousandSeparator)
        return;
    Log(".SetDecimalSeparator " + std::string(1, separator));
    FFormatSettings.DecimalSeparator = separator;
    FFormatSettings.ThousandSeparator = thousand;
    FState.FormatSettings.DecimalSeparator = separator;
    FState.FormatSettings.ThousandSeparator = thousand;
    if (FDevice) FDevice->FormatSettings = FFormatSettings;
}

// ---------------------------------------------------------------- raw reports

OVN_Result TSourceItem::ProcessString(std::string& raw) {
    raw.clear();
    // Kept reports go before the device, first the binary ones, then the one text line.
    // OVN_No_Err_ASCII tells the caller that raw is finished text and not bytes with a binary
    // header.
    if (!FProcessStringReceived.empty()) {
        raw = FProcessStringReceived.front();
        FProcessStringReceived.pop_front();
        Log(".ProcessString: deliver ProcessStringReceived=" + BufferToHex(raw));
        return OVN_No_Err;
    }
    if (!FProcessStringReceived_ASCII.empty()) {
        raw = FProcessStringReceived_ASCII;
        FProcessStringReceived_ASCII.clear();
        Log(".ProcessString: deliver ProcessStringReceived_ASCII=" + raw);
        return OVN_No_Err_ASCII;
    }
    if (!FActualDevice) return OVN_No_Err;

    OVN_Result result = FActualDevice->GetReport(raw);
    if (result == OVN_No_Err) {
        FLastErrorText.clear();
        // Only a counter's own binary reports are stored: the simulator's records
        // have a form of their own, and a replayed archive is no new data.
        if (FStoreReports && !raw.empty() && !FTextSource && FDevice->DeviceType != OVN_Simul &&
            FDevice->DeviceType != OVN_TCP_Archive)
            StoreReport(raw);
        // Both flags are taken, so that neither survives into the next read.
        const bool cleared = FDevice->TakeBufferCleared();
        const bool interrupted = FActualDevice->TakeStreamInterrupted();
        if (cleared || interrupted) {
            LogAppend(FLogId, ".ProcessString Reset nach BufferCleared ###");
            FState.DataCounterAtClear = FState.dataCounter;
            FState.dataCounter = 0;
            FState.ignoreDataPerSecondCounter = 0;
            if (FDevice->PeerType == ptESP) FActualDevice->ResetLastFPGA();
            // The result changes although raw may hold a valid report; further down that report is
            // queued and the two header bytes of 0x7022 go out in its place. A following call
            // delivers it, so the application sees the clearing first.
            result = OVN_Err_ReceiveBufferCleared;
        }
    } else if (raw == FLastErrorText) {
        raw.clear();
        result = OVN_No_Err;
    } else {
        FLastErrorText = raw;
    }

    if (result == OVN_Err_ReceiveBufferOverflow) {
        raw = std::string("\x7F\x23", 2);
        ::Log(FLogId, "               7F23 BufferCleared erzeugt");
    } else if (result == OVN_Err_ReceiveBufferCleared) {
        if (!raw.empty()) {
            Log(".ProcessString: BufferCleared - Empfangsstring aufbewahren: " + BufferToHex(raw));
            FProcessStringReceived.push_back(raw);
        }
        raw = std::string("\x70\x22", 2);
        ::Log(FLogId, "               7022 BufferCleared erzeugt");
    }
    return result;
}

// Reacts to results that touch the connection. text is changed for the user before CloseConnection
// runs, and callers must expect the device to be gone afterwards. Results not listed leave text
// and connection alone.
void TSourceItem::FatalState(OVN_Result result, std::string& text, const std::string& prefix) {
    const auto close = [&](const char* deliver, const char* suffix) {
        if (deliver != nullptr) text = deliver;
        LogError(prefix + suffix);
        CloseConnection();
    };
    switch (result) {
    case OVN_Err_ServerDown:
        close("No connection to server. Please check if server is running",
              "PortClosed because of ServerDownError");
        break;
    case OVN_WriteError:
        close("No connection to device. Port closed", "Port closed because of WriteError");
        break;
    case OVN_HardwareFault:
        text += " Connection closed";
        close(nullptr, "Port closed because of HardwareFault");
        break;
    case OVN_DeviceNotConnected:
        // A USB device stays open so that a later read can try again; other devices are closed.
        if (FDevice && FDevice->IsUsbDevice()) {
            text = "No connection to USB device. Please check connector";
            LogError(prefix + "USB DeviceNotConnectedError -> try again");
        } else {
            close("No connection to device. Port closed", "Port closed because of DeviceNotConnectedError");
        }
        break;
    case OVN_Err_Reconnected:
        FIVCDataReceived = false;
        ResetDataChecks();
        LogError(prefix + "Reconnected -> clear IVCData received, reset data/timestamp checks");
        break;
    case OVN_Err_Disconnected:
        close("No connection to device. Port closed", "Port closed because of DisconnectedError");
        break;
    default:
        break;
    }
}

void TSourceItem::PacePlayback(bool measurement) {
    if (!FDevice || !FFactory.SetPlaybackWaitMs) return;
    // With FWaitInterval a recorded measurement sets the wait to its own data interval, and other
    // reports change nothing. Without it 200 ms are set, but only until PlaybackTimestampReceived
    // reports a stamp.
    if (FWaitInterval) {
        if (measurement)
            FFactory.SetPlaybackWaitMs(*FDevice, static_cast<std::uint32_t>(GetDataIntervalMs()));
        return;
    }
    const bool stamped = FFactory.PlaybackTimestampReceived && FFactory.PlaybackTimestampReceived(*FDevice);
    if (!stamped) FFactory.SetPlaybackWaitMs(*FDevice, 200);
}

// Client data goes first, then the items of a packed report, then a new read by ProcessString.
// reportMs stays -1 when no device was asked. text carries either a report line or, with an error
// result, the message for the user.
OVN_Result TSourceItem::GetReport(std::string& text, std::int64_t& reportMs) {
    text.clear();
    reportMs = -1;
    // Only the binary report conversions below make a line with phases beside it.
    FState.LinePhases.Drop();
    OVN_Result result = OVN_No_Err;

    if (FTcpServer) {
        const std::string app = FTcpServer->GetAppData();
        if (!app.empty()) {
            text = "7F40; " + app;
            Log(".GetReport AppData " + text);
            return OVN_No_Err;
        }
    }
    const auto* usb = dynamic_cast<const TOVN_UsbDevice*>(FDevice.get());
    const bool recovering = usb != nullptr && usb->RecoverNeeded;
    if (!FActualDevice || !(FDevice->IsInUse() || recovering)) return OVN_No_Err;

    if (FRecordsKept) {
        // The record kept by the users check comes back as its text line.
        FActualDevice->ClearSavedReport();
        FRecordsKept = false;
    }

    if (FState.PackedCount > 0) {
        text = ProcessPackedReport(FState);
    } else {
        std::string raw;
        try {
            result = ProcessString(raw);
        } catch (const std::exception& e) {
            if (!FActualDevice) {
                Log(".GetReport ignore exception ProcessString(ActualDevice=nil): " + ExceptionClassName(e) +
                    " " + e.what());
                return OVN_No_Err;
            }
            LogException(FLogId, FName + ".GetReport ProcessString failed", e);
            text = "ProcessString failed: EXCEP(" + ExceptionClassName(e) + ") " + e.what();
            reportMs = FActualDevice->FDeviceMs;
            return OVN_Err_Exception;
        }
        // ProcessString has already replaced raw with the header bytes of 0x7022 or 0x7F23; they
        // are converted like any other report of the device, so the result becomes a success
        // before the branches below look at it.
        if (result == OVN_Err_ReceiveBufferCleared || result == OVN_Err_ReceiveBufferOverflow)
            result = OVN_No_Err;

        const TOVN_DeviceType type = FDevice->DeviceType;
        if (result == OVN_No_Err_ASCII) {
            text = raw;
            TakeDllData(text);
            result = OVN_No_Err;
        } else if (type == OVN_TxtFile || type == OVN_TCP_Device) {
            text = raw;
            // A text source that went away closes like any other device.
            FatalState(result, text, ".GetReport: ");
            if (result == OVN_No_Err && !text.empty()) {
                if (type == OVN_TCP_Device)
                    text = NormalizeDecimalSeparator(text, FFormatSettings.DecimalSeparator);
                text = FixedFieldLine(text);
                TakeDllData(text);
                try {
                    ProcessTxtReport(FState, text);
                } catch (const std::exception& e) {
                    LogError(".GetReport ProcessTxtReport failed: " + std::string(e.what()));
                }
            }
        } else {
            text = raw;
            FatalState(result, text, ".GetReport: ");
            if (result == OVN_No_Err && !raw.empty()) {
                text = type == OVN_Simul ? ProcessDemoReport(FState, raw) : ProcessBinReport(FState, raw);
                TakeDllData(text);
            }
        }
        if (FDevice && IsFileType(FDevice->DeviceType) && !raw.empty() && result == OVN_No_Err)
            PacePlayback(FState.IsMeasurement);
    }

    if (FActualDevice) reportMs = FActualDevice->FDeviceMs;

    if (StartsWith(text, "7001") && text != FVersionText) {
        SetHeaderLine(FLogId, 0, text);
        SetHeaderLine(FStreamLogId, 0, text);
        FVersionText = text;
    }
    if (StartsWith(text, "7015;")) {
        std::string message;
        // Only whole-second stamps are checked here. The message gets its prefix because it is
        // kept as a finished line, which ProcessString hands to a later call as it is, starting
        // with "7F22: ".
        CheckDataPerSecondCounter(message, true);
        if (!message.empty()) {
            FProcessStringReceived_ASCII = message;
            Log(".GetReport - Fehlermeldung aufbewahren: " + message);
        }
    }
    if (StartsWith(text, "7900;")) FIVCDataReceived = true;
    if (FDevice && FState.ReportCode < 0x7000) {
        if (FState.DataHeader != 0x10000 && FDevice->DeviceType == OVN_CDC) {
            if (auto* cdc = dynamic_cast<TOVN_UsbDevice*>(FDevice.get()))
                cdc->ReconnectTimeoutMs = cdc->GetDelayNextCmdMs() + GetDataIntervalMs();
        }
        // Each value stands behind its own ";", so counting them gives the number of values:
        // "0100;a;b" has two.
        if (FDevice->PeerType == ptColdfire)
            FLastValueCount = static_cast<std::int32_t>(std::count(text.begin(), text.end(), ';'));
    }
    return result;
}

void TSourceItem::ExecuteReportOrder(TGetReportItem& order) {
    FReportOrder = &order;
    // State is 1 while the order runs and becomes 2 only after text, result, time and phases are
    // filled. The phases come from LinePhases, which GetReport empties at its start, so a line
    // without phases does not carry those of an earlier one.
    order.State = 1;
    order.Text.clear();
    if (order.Phases != nullptr) order.Phases->Drop();
    order.Result = GetReport(order.Text, order.ReportMs);
    if (order.Phases != nullptr) order.Phases->Assign(FState.LinePhases);
    order.State = 2;
    FReportOrder = nullptr;
}

// ---------------------------------------------------------------- continuity checks

void TSourceItem::CheckDataPerSecondCounter(std::string& message, bool addPrefix) {
    message.clear();
    TReportConversionState& s = FState;
    const std::int32_t code = s.ReportCode;
    // Without a measurement and a stamp received before there is no full interval to compare;
    // other report codes are no stamps at all.
    if (!s.FirstDataReceived || !s.FirstTimestampReceived || (code != 0x7015 && code != 0x7016)) {
        Log(".CheckDataPerSecondCounter NO data/timestamp checks: FirstDataReceived=" +
            BoolText(s.FirstDataReceived) + ", FirstTimestampReceived=" + BoolText(s.FirstTimestampReceived) +
            ", Header=" + IntToHexText(code, 4));
        return;
    }
    if (s.DataHeader == 0x10000) {
        Log(".CheckDataPerSecondCounter NO data/timestamp checks:  invalid DataHeader");
        return;
    }
    const TOVNHeader header(static_cast<std::uint16_t>(s.DataHeader));
    const std::size_t i = static_cast<std::size_t>(header.IntervalIndex);
    const std::uint32_t n = static_cast<std::uint32_t>(std::max(0, s.DataInLastSecond));
    std::uint32_t t = static_cast<std::uint32_t>(std::max(0, s.timestampCounter));
    const bool tenths = code == 0x7016;

    // For intervals with at least one measurement per stamp. Too many mean that a stamp between
    // them is missing, too few that measurements are: with index 3 and 0x7015 100 are expected, so
    // 200 give "Timestamp missing" and 99 "Measurement missing".
    const auto perStamp = [&](std::uint32_t expected) {
        if (n != expected)
            message = std::string(n > expected ? "Timestamp" : "Measurement") + " missing: expected " +
                      std::to_string(expected) + ", found " + std::to_string(n);
        t = 0;
    };
    // For intervals longer than one stamp; t is the stamp count carried over in timestampCounter.
    // Example for 2 stamps of 0x7015: t 1 with no measurement is quiet and t is kept; t 1 with one
    // says that a stamp is missing; t 2 with one is right and sets t to 0; t 2 with none says that
    // a measurement is missing and also starts again at 0.
    const auto everyN = [&](std::uint32_t stamps) {
        std::string elapsed;
        if (!tenths)
            elapsed = std::to_string(t) + "s";
        else if (t < 10)
            elapsed = std::to_string(t * 100) + "ms";
        else
            elapsed = FloatToGeneralText(t / 10.0L, DefaultFormatSettings().DecimalSeparator) + "s";
        if (t < stamps && n != 0)
            message = "Timestamp missing: " + std::to_string(n) +
                      (tenths ? " measurements, found after " : " measurements found after ") + elapsed;
        else if (t >= stamps && n != 1) {
            message = "Measurement missing: expected 1, found " + std::to_string(n) + " after " + elapsed;
            t = 0;
        }
        if (n == 1) t = 0;
    };
    if (tenths) {
        // The index goes on counting into the second table: 8 less the 7 entries of the first
        // gives entry 1, so 5 stamps. The first test keeps the subtraction from wrapping below 0;
        // an index behind both tables is not checked.
        if (i < CPer7016.size())
            perStamp(CPer7016[i]);
        else if (i - CPer7016.size() < CStamps7016.size())
            everyN(CStamps7016[i - CPer7016.size()]);
    } else {
        if (i < CPer7015.size())
            perStamp(CPer7015[i]);
        else if (i - CPer7015.size() < CStamps7015.size())
            everyN(CStamps7015[i - CPer7015.size()]);
    }
    s.timestampCounter = static_cast<std::int32_t>(t);

    if (!message.empty()) {
        const std::string line =
            (tenths ? FName + "." : std::string()) + "CheckDataPerSecondCounter failed: " + message;
        if (FFirstCheckFlag)
            ::Log(FLogId, line);
        else
            ::LogError(FLogId, line);
        if (addPrefix) message = "7F22: " + message;
    }

    // While the flag is set, findings are thrown away, since the first interval after a start may
    // be cut. The flag falls at the first stamp that follows a measurement, with both counters set
    // to 0; the message of that check is still dropped. Looped file playback keeps the flag, so
    // its findings reach the log but not the application.
    if (FFirstCheckFlag) {
        if (s.LastDataCode < 0x7000) {
            if (FLoopForEver && FDevice && IsFileType(FDevice->DeviceType)) {
                ::Log(FLogId, "CheckDataPerSecondCounter: FileData with LoopForEver -> NO reset");
            } else {
                s.timestampCounter = 0;
                s.DataInLastSecond = 0;
                FFirstCheckFlag = false;
                ::Log(FLogId, "CheckDataPerSecondCounter reset FirstCheckFlag and counter");
            }
        }
        if (!message.empty()) {
            ::Log(FLogId, "CheckDataPerSecondCounter ignore error message");
            message.clear();
        }
    }
    if (code == 0x7015) s.LastDataCode = 0x7015;
}
