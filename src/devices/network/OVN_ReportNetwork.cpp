// The network-module report stream: whole transmit reports of a second-
// generation counter read back from the receive ring, one per call, as report
// strings or records, with the device-time checks, the time stamps that older
// module firmware does not send, the no-data watch and the version text.

#include <cstring>
#include <vector>

#include "core/App_CommonTypes.h"
#include "core/LogUnit.h"
#include "core/OVN_DeviceInfo.h"
#include "core/OVN_PhaseValue.h"
#include "core/OVN_TransferUtils.h"
#include "devices/OVN_Report.h"

namespace {

// Time stamps are made from the measurements below this firmware.
constexpr std::int32_t CFirstFirmwareWithTimestamps = 114;
// Largest interval, in milliseconds, for which PlanTimestamp makes time stamps; at longer
// intervals it makes none.
constexpr std::int32_t CMaxSynthesisIntervalMs = 100;
// The FPGA time runs from 0 to 19999 and starts again at 0, so sums and differences of it have to
// be taken modulo this value.
constexpr std::int32_t CFPGAWrap = 20000;
// Compared with "greater than", so a silence of exactly 5000 ms raises no alarm yet.
constexpr std::uint64_t CNoDataMs = 5000;
// The resynchronisation looks this far ahead per call.
constexpr std::uint32_t CResyncWindow = 4096;
constexpr std::size_t CMagicSize = 4;

// Built with an explicit length, so the magic need not end in a zero byte.
const std::string CMagic(TransmitReportMagic, CMagicSize);
const std::string CTBOText = "Transmit Buffer Overflow";

// Only the one-byte commands 0x01 and 0x81 count; a longer command that merely begins with one of
// them does not.
bool IsVersionCommand(const std::string& cmd) {
    return cmd.size() == 1 &&
           (static_cast<std::uint8_t>(cmd[0]) == 0x01 || static_cast<std::uint8_t>(cmd[0]) == 0x81);
}

// High byte first, whatever the byte order of the host: 0x7FF4 becomes the bytes 7F F4.
std::string Code2(std::uint16_t code) {
    return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

// The FPGA time that a measurement stands for; type $60 stamps one later.
std::int32_t MeasurementFPGA(const TTransmitReport& tr) {
    const std::int32_t code = tr.Code;
    if (tr.Type != 0x60) return code;
    // Code 100 stands for time 99, and code 0 for 19999, because stepping back from 0 crosses the
    // wrap.
    return code == 0 ? CFPGAWrap - 1 : code - 1;
}

// The copy avoids an unaligned 64-bit access into the byte array. The caller has to keep index
// below ValueCount, as nothing is checked here.
std::uint64_t ValueWord(const TTransmitReport& tr, int index) {
    std::uint64_t v = 0;
    std::memcpy(&v, &tr.Values[static_cast<std::size_t>(index) * 8], 8);
    return v;
}

// Takes the length from the report, so zero bytes inside the values do not end the string.
std::string ValueBytes(const TTransmitReport& tr) {
    return std::string(reinterpret_cast<const char*>(tr.Values.data()),
                       static_cast<std::size_t>(tr.GetDataSize()));
}

std::string Bool(bool b) {
    return b ? "True" : "False";
}

// Milliseconds since tick; a tick of 0 (never) counts as long past.
std::uint64_t MsSinceTick(std::int64_t tick, std::uint64_t now) {
    // The largest value exceeds the alarm limit, so a kind of report that never came cannot hold
    // back NoDataAlarm.
    return tick == 0 ? UINT64_MAX : TickDiff(static_cast<std::uint64_t>(tick), now);
}

} // namespace

// ---- Reading the ring ----

bool TOVN_ReportDevice::ResyncTransmitStream(const std::string& header) {
    const std::uint32_t amount = FDevice->GetReceiveAmount();
    std::string peeked;
    FDevice->PeekData(peeked, static_cast<std::int32_t>(amount < CResyncWindow ? amount : CResyncWindow));
    // Without peeked bytes the search falls back to the header that the caller has already seen.
    if (peeked.empty()) peeked = header;
    // The search starts at 1 because the bytes may begin with a magic whose header was refused.
    // Finding that one again would drop nothing, and the next call would fail at the same place.
    const std::size_t next = peeked.find(CMagic, 1);
    std::size_t drop = next;
    if (next == std::string::npos) {
        // Keep a tail that may be the start of a magic cut by the window.
        drop = peeked.size() > CMagicSize - 1 ? peeked.size() - (CMagicSize - 1) : 1;
    }
    // Without a magic in 4096 peeked bytes 4093 are dropped, and the last three stay for the next
    // call.
    LogError(FLogId, FName + ".ReadTransmitReport no transmit report, skipped " + std::to_string(drop) +
                         " bytes: " + CommandToHex(header));
    // The cast loses nothing: the window is 4096 bytes, so drop stays far below 65536.
    return FDevice->ConfirmPeekedData(static_cast<std::uint16_t>(drop));
}

// Peeks at the header, checks it, then takes the whole report out of the ring. OVN_No_Err alone
// does not mean a report: with too few bytes and no device error tr comes back cleared, so callers
// also ask tr.IsInvalid(). EndRead has been called here whenever no report is handed on; after a
// whole report the caller must call it.
OVN_Result TOVN_ReportDevice::ReadTransmitReport(TTransmitReport& tr, std::string& errorText) {
    errorText.clear();
    tr.Clear();
    std::string header;
    try {
        // The header is only peeked at, because the read further down fetches the report from its
        // first byte again.
        FDevice->PeekData(header, TransmitReportHeaderSize);
    } catch (const std::exception& e) {
        LogException(FLogId, FName + ".ReadTransmitReport Header failed", e);
        if (FDevice->ReceiveBuffer == nullptr)
            LogError(FLogId, FName + ".ReadTransmitReport Self.FDevice.ReceiveBuffer=nil");
        throw;
    }
    // Too few bytes can simply mean that nothing has arrived yet; the device's error state tells
    // this apart from a real failure.
    if (header.size() < static_cast<std::size_t>(TransmitReportHeaderSize)) {
        const OVN_Result result = CheckDeviceError(errorText);
        if (result != OVN_No_Err) {
            const std::string line =
                FName + ".ReadTransmitReport Header DeviceError(" + ResultToText(result) + ")=" + errorText;
            // The end of a recorded file is a normal end and is logged as plain text, not as an
            // error.
            if (result == OVN_Err_EndOfFile)
                Log(FLogId, line);
            else
                LogError(FLogId, line);
        }
        if (result == OVN_Err_ReceiveBufferOverflow) {
            // Bytes were lost, so the next measurement cannot be compared with the last one; -1
            // makes CheckMeasurementTimes start a new sequence. The text is replaced only after
            // the original one was logged.
            FLastFPGA = -1;
            errorText = "Buffer cleared after buffer overflow";
        } else if (result == OVN_DeviceNotConnected) {
            // After a lost connection the no-data watch starts afresh too: the zero ticks make the
            // next whole report set FFirstReportTick again.
            FLastFPGA = -1;
            FFirstReportTick = FLastTimestampTick = FLastMeasurementTick = 0;
        }
        EndRead();
        return result;
    }

    try {
        // A recorded binary file hands the ring its raw bytes, which need not be
        // transmit reports at all: a header is taken only with its magic and at
        // most 24 values, anything else is skipped up to the next magic.
        if (!tr.LoadFromString(header, true)) {
            tr.Clear();
            // The refused bytes have to leave the ring, otherwise the next call would peek at the
            // same header again.
            ResyncTransmitStream(header);
            errorText = "GetReport: Format error, no transmit report: " + CommandToHex(header);
            EndRead();
            return OVN_Err_BadFormat;
        }
        std::string whole;
        // The size must fit in 8 bits, as the cast would cut it. The 24 values allowed take 192
        // bytes, which leaves 63 for the header.
        FDevice->DeviceRead(whole, static_cast<std::uint8_t>(tr.GetSize()));
        // A short read is handled like a short header: the device error decides what is returned,
        // and the time sequence restarts when data or the connection was lost.
        if (whole.size() != static_cast<std::size_t>(tr.GetSize())) {
            const OVN_Result result = CheckDeviceError(errorText);
            if (result != OVN_No_Err)
                LogError(FLogId, FName + ".ReadTransmitReport total DeviceError(" + ResultToText(result) +
                                     ")=" + errorText);
            if (result == OVN_Err_ReceiveBufferOverflow) {
                FLastFPGA = -1;
            } else if (result == OVN_DeviceNotConnected) {
                FLastFPGA = -1;
                FFirstReportTick = FLastTimestampTick = FLastMeasurementTick = 0;
            }
            LogError(FLogId, FName + ".ReadTransmitReport Header=" + tr.HeaderToText(FDevice->FlagVersion));
            // Only a whole report is handed on.
            tr.Clear();
            EndRead();
            return result;
        }
        // The first load took the header only; this one fills in the values as well.
        tr.LoadFromString(whole, false);
        // Both conditions are tested before the text is built, so that no formatting is done for a
        // closed log.
        if (FDevice->LowLevelLog && IsLogOpen(FLogId)) {
            const std::string line = FName + ".ReadTransmitReport " + tr.ToText(FDevice->FlagVersion);
            if (tr.IsMessage() && tr.Code > 0x7EFF)
                LogError(FLogId, line);
            else
                Log(FLogId, line);
        }
        // Without the test of FLogId a value of -1 would turn into log 0 by the addition.
        if (FDevice->DeviceType == OVN_BinFile && FLogId >= 0)
            Log(FLogId + 1, tr.ToDebugText(FDevice->FlagVersion));
        // The third value word holds two ring positions of the module, the write position in the
        // low half and the read position in the high half; a heartbeat with fewer values has none
        // to offer.
        if (tr.IsHeartbeat() && tr.ValueCount >= 3) {
            const std::uint64_t v = ValueWord(tr, 2);
            const auto w = static_cast<std::uint32_t>(v);
            const auto r = static_cast<std::uint32_t>(v >> 32);
            std::uint32_t fill = w - r;
            // The write position has wrapped while the read position has not. With a buffer of
            // 4096 bytes, that is 1024 words, w = 10 and r = 1000 give 10 + 1024 - 1000 = 34
            // words.
            if (w < r) {
                fill = w + static_cast<std::uint32_t>(FDeviceBufferSize / 4) - r;
                Log(FLogId, FName + ".ReadTransmitReport Heartbeat WritePtr=" +
                                IntToHexText(static_cast<std::int32_t>(w), 8) +
                                " ReadPtr=" + IntToHexText(static_cast<std::int32_t>(r), 8) +
                                " Result=" + IntToHexText(static_cast<std::int32_t>(fill), 8));
            }
            // The positions count 4-byte words, the device's amount counts bytes: 34 words are
            // reported as 136.
            FDevice->SetDeviceBufferAmount(fill * 4);
        }
        // Starts the no-data watch. The tick stays until the alarm or a lost connection sets it
        // back to 0.
        if (FFirstReportTick == 0) FFirstReportTick = static_cast<std::int64_t>(FDevice->TickNow());
        return OVN_No_Err;
    } catch (const std::exception& e) {
        LogException(FLogId, FName + ".ReadTransmitReport total failed", e);
        throw;
    }
}

// ---- Checks shared by both forms ----

bool TOVN_ReportDevice::CheckMeasurementTimes(const TTransmitReport& tr, std::string& errorText,
                                              std::int32_t& fpga, const std::string& prefix) {
    // Returns false only when the measurement is to be ignored. A wrong time still returns true
    // and is told through errorText, so the caller delivers both the error and the measurement. On
    // false fpga is not set.
    errorText.clear();
    const bool file = FDevice->DeviceType == OVN_BinFile;
    // A live module has to send its version first, because the firmware number decides how the
    // times are read. A recorded file is let through without one.
    if (!file && FVersionString.empty()) {
        Log(FLogId, FName + prefix + " no version string -> ignore measurement");
        return false;
    }
    // Set before the times are checked: a measurement with a wrong time still proves that the
    // module sends data, and it allows the no-data alarm to be raised again later.
    FLastMeasurementTick = static_cast<std::int64_t>(FDevice->TickNow());
    FNoDataReported = false;
    // 255 means that no measurement type has been seen yet, so the first one is taken over without
    // a log line.
    if (FLastModeRate == 255) {
        FLastModeRate = tr.Type;
    } else if (tr.Type != FLastModeRate) {
        Log(FLogId, FName + prefix + " ModeRate changed old=" + IntToHexText(FLastModeRate, 2) +
                        " new=" + IntToHexText(tr.Type, 2));
        // Another type can bring another interval, so the time expected from the last measurement
        // no longer holds.
        FLastFPGA = -1;
        FLastModeRate = tr.Type;
    }
    const std::int32_t interval = tr.GetIntervalMs();
    // Firmware 111 to 113 marks the end of an interval but sends no time stamps; the count for the
    // stamp that PlanTimestamp makes is taken from the measurement itself.
    if (FPHMMeasIntervalEnd && FFirmwareVersion < CFirstFirmwareWithTimestamps)
        FCounter100ms = tr.CounterWord;
    fpga = MeasurementFPGA(tr);
    // Interval indexes 14 and 15 have no length: nothing to check against.
    if (interval <= 0) {
        // The time is kept all the same, so a following measurement with a known interval has
        // something to be compared with.
        FLastFPGA = fpga;
        return true;
    }
    if (file && FFirmwareVersion == -1) {
        // With an interval of 10 a time of 9 ends an interval, as 9 + 1 divides by 10. The file is
        // then read like firmware 114, for which PlanTimestamp makes no stamps.
        if ((fpga + 1) % interval == 0) {
            FPHMMeasIntervalEnd = true;
            FFirmwareVersion = CFirstFirmwareWithTimestamps;
        } else if (fpga % interval != 0) {
            FPHMMeasIntervalEnd = false;
            FFirmwareVersion = 110;
        }
        Log(FLogId, FName + prefix + " FileData FVersion=" + std::to_string(FFirmwareVersion) +
                        " FPHMMeasIntervalEnd=" + Bool(FPHMMeasIntervalEnd));
    }
    // Without a predecessor only the position in the interval can be checked. With an interval of
    // 20 a start at 40 fits when times mark the beginning of an interval, and 39 when they mark
    // its end.
    if (FLastFPGA == -1) {
        const bool boundary = FPHMMeasIntervalEnd ? (fpga + 1) % interval == 0 : fpga % interval == 0;
        if (!boundary) {
            const std::int32_t a = fpga % interval;
            errorText =
                "FPGA time Error, expected=" + std::to_string(fpga - a) + " found=" + std::to_string(fpga);
            LogError(FLogId, FName + prefix + " falscher Startwert: " + errorText +
                                 " ms=" + std::to_string(interval) + " aInt=" + std::to_string(a));
        }
    } else {
        // The sum wraps like the FPGA time: after 19900 with an interval of 100 the next time is
        // 20000 % 20000 = 0, and after 19999 it is 99.
        const std::int32_t expected = (FLastFPGA + interval) % CFPGAWrap;
        if (fpga != expected) {
            errorText =
                "FPGA time Error, expected=" + std::to_string(expected) + " found=" + std::to_string(fpga);
            LogError(FLogId, FName + prefix + ": " + errorText);
        }
    }
    // Taken over after an error too, so that one gap gives one error and the following
    // measurements are compared with the new time.
    FLastFPGA = fpga;
    return true;
}

// Says whether a time stamp has to be made and whether it goes before or after the measurement;
// counter is set only when the answer is not None. It can move FCounter100ms and FFPGABase, so it
// must run once per measurement, after CheckMeasurementTimes and before AdvanceDeviceMs.
TOVN_ReportDevice::TTimestampPlan
TOVN_ReportDevice::PlanTimestamp(const TTransmitReport& tr, std::int32_t fpga, std::uint32_t& counter) {
    const std::int32_t interval = tr.GetIntervalMs();
    if (FFirmwareVersion >= CFirstFirmwareWithTimestamps || interval <= 0 ||
        interval > CMaxSynthesisIntervalMs)
        return TTimestampPlan::None;
    if (FPHMMeasIntervalEnd) {
        // Only the measurement that closes a block of 100 ms gets a stamp. At time 799 with a
        // count of 7 the stamp carries 8, the block that begins right after it.
        if ((fpga + 1) % 100 != 0) return TTimestampPlan::None;
        counter = FCounter100ms + 1;
        return TTimestampPlan::After;
    }
    std::int32_t d = fpga - FFPGABase;
    // The time wrapped since the base was set: base 19900 and time 0 give -19900 + 20000 = 100,
    // one step of the counter.
    if (d < 0) d += CFPGAWrap;
    FCounter100ms += static_cast<std::uint32_t>(d / 100);
    // The base is rounded down so that the rest is not lost. From base 300 a time of 450 adds one
    // step and leaves base 400; time 500 then adds the next step.
    FFPGABase = fpga / 100 * 100;
    // The counter was advanced above in any case; the stamp itself is due only at a full hundred.
    if (fpga % 100 != 0) return TTimestampPlan::None;
    counter = FCounter100ms;
    return TTimestampPlan::Before;
}

void TOVN_ReportDevice::AdvanceDeviceMs(std::int32_t fpga) {
    // A negative FDeviceMs means that no device time is known, and a measurement alone does not
    // supply one. The 64-bit product matters: in 32 bits it would overflow at a count of 42949673,
    // after about 50 days.
    if (FDeviceMs >= 0) FDeviceMs = std::int64_t{FCounter100ms} * 100 + fpga % 100;
}

// For callers that need only the verdict and the error text; the computed FPGA time is dropped.
bool TOVN_ReportDevice::CheckESP_PHMMeasurement(std::string& errorText, TTransmitReport tr) {
    std::int32_t fpga = 0;
    return CheckMeasurementTimes(tr, errorText, fpga, ".CheckESP_PHMMeasurement");
}

// Returns true when the stamp is to be delivered, which needs a time at a full hundred. Count 12
// with time 1234 gives a device time of 1200 + 34 = 1234 ms, but the stamp itself is ignored.
bool TOVN_ReportDevice::CheckESP_Timestamp(const TTransmitReport& tr) {
    const std::uint32_t counter = tr.CounterWord;
    const std::int32_t fpga = tr.Code;
    // The counter and the base are set even for an ignored stamp, so stamps made later by
    // PlanTimestamp go on from the module's own count.
    FCounter100ms = counter;
    FDeviceMs = std::int64_t{counter} * 100 + fpga % 100;
    FFPGABase = fpga / 100 * 100;
    if (fpga % 100 == 0) {
        FDevice->UpdateRunningSince(FDeviceMs);
        // A device time of 0 before any later stamp does not count as a sign of life. The tick
        // stays 0, so a module that keeps sending zero still runs into NoDataAlarm, which then
        // names the reference clock.
        if (FLastTimestampTick == 0 && FDeviceMs == 0) {
            FZeroTimeSeen = true;
        } else {
            FLastTimestampTick = static_cast<std::int64_t>(FDevice->TickNow());
            FNoDataReported = false;
        }
        if (FDevice->DeviceType == OVN_BinFile) FDevice->SetTimestampReceived(true);
        return true;
    }
    if (FDevice->LowLevelLog)
        Log(FLogId,
            FName + ".CheckESP_Timestamp ersten timestamp ignorieren: FPGAtime=" + std::to_string(fpga) +
                " 100msCount=" + std::to_string(counter) + " FDeviceMs=" + IntToGroupedStr(FDeviceMs, '.'));
    // A stamp off the 100 ms grid breaks the sequence; the next measurement is checked as a first
    // one.
    FLastFPGA = -1;
    return false;
}

// Called for heartbeats: they show that the connection works while measurements and stamps are
// missing. Raises the alarm once and sets text only when it returns true.
bool TOVN_ReportDevice::NoDataAlarm(std::string& text, const std::string& prefix) {
    // A reference clock error already explains the silence, so no second message is made until
    // 7FF8 has cleared it.
    if (FNoDataReported || FRefClockError) return false;
    const std::uint64_t now = FDevice->TickNow();
    // If neither kind has ever come, the time counts from the first report, which
    // ReadTransmitReport has noted before a heartbeat gets here. Otherwise both kinds must be
    // overdue; either one alone within the last 5000 ms prevents the alarm.
    const bool alarm = FLastTimestampTick == 0 && FLastMeasurementTick == 0
                           ? MsSinceTick(FFirstReportTick, now) > CNoDataMs
                           : MsSinceTick(FLastTimestampTick, now) > CNoDataMs &&
                                 MsSinceTick(FLastMeasurementTick, now) > CNoDataMs;
    if (!alarm) return false;
    LogError(FLogId, FName + prefix + ": no measurement/timestamp received -> 7FF7");
    text = FZeroTimeSeen ? "Device does not send measurement data: Please check reference clock and re-power!"
                         : "Device does not send measurement data: Please check reference!";
    // Stays set until a measurement or an accepted time stamp arrives, so the following heartbeats
    // do not repeat the alarm.
    FNoDataReported = true;
    FFirstReportTick = FLastTimestampTick = FLastMeasurementTick = 0;
    return true;
}

void TOVN_ReportDevice::CheckESP_Heartbeat(TOVN_ReportStruct& result, const TOVN_ReportStruct& heartbeat) {
    result = heartbeat;
    std::string text;
    if (!NoDataAlarm(text, ".CheckESP_Heartbeat")) return;
    // The alarm takes the place of the heartbeat in this call, and the heartbeat is saved for a
    // later one.
    SaveReport(heartbeat);
    result.Clear();
    result.SetMessage(0x7FF7, text);
    result.SetMs(FDeviceMs);
    LogError(FLogId, FName + ".CheckESP_Heartbeat: " + text);
}

// Takes over the version data once per connection and tells the caller whether to deliver a
// version report. A repeated string returns false and changes nothing but the command list.
bool TOVN_ReportDevice::AcceptVersion(const std::string& versionText, const std::string& prefix,
                                      const std::string& resultPrefix) {
    // Done before the test for repeats, so that a waiting version command is removed even when its
    // answer brings nothing new.
    if (!FCmdList.empty() && IsVersionCommand(FCmdList.front())) {
        Log(FLogId, FName + prefix + " version received -> delete version cmd");
        FCmdList.pop_front();
    }
    if (FVersionReceived) {
        if (FDevice->LowLevelLog)
            Log(FLogId, FName + prefix + " Ignore multiple version string: " + CommandToHex(versionText));
        return false;
    }
    // The payload comes without its report code, which ESPExtractFirmware is given in front of the
    // text.
    if (!ESPExtractFirmware(Code2(0x7001) + versionText)) {
        LogError(FLogId, FName + prefix + " invalid version string -> send cmd");
        // Asks for the version again. FVersionReceived stays false, so the next answer is examined
        // and not skipped as a repeat.
        FDevice->DeviceWrite(std::string(1, '\x01'));
        return true;
    }
    // The slot the module assigned; the slot this connection asked for stays.
    if (FUserID != 255)
        FDevice->SetCFUserID(FUserID);
    FDevice->SetESPFirmwareVersion(FMajor, FMinor);
    FDevice->SetFirmwareVersionNumber(FFirmwareVersion);
    // An empty FPGA version or a serial number of -1 means that none is known; the device then
    // keeps the value it has.
    if (!FFPGAVersion.empty()) FDevice->SetFFPGAVersion(FFPGAVersion);
    if (FSerialNumber != -1) FDevice->SetSerialNumberValue(FSerialNumber);
    Log(FLogId, FName + resultPrefix + " FlagVersion=" + std::to_string(FDevice->FlagVersion));
    // Together with the limit of 114 this gives three cases: up to 110 a stamp is made before the
    // measurement, from 111 to 113 after it, and from 114 on the module sends its own.
    FPHMMeasIntervalEnd = FFirmwareVersion > 110;
    if (FPHMMeasIntervalEnd) Log(FLogId, FName + resultPrefix + " FPHMMeasIntervalEnd");
    if (FSerialNumber != -1 && DeviceInfoList != nullptr) {
        Log(FLogId, FName + prefix + " add DeviceInfo");
        std::unique_ptr<TOVN_DeviceInfo> info = FDevice->GetDeviceInfo();
        if (info) {
            info->SetText(FIP);
            DeviceInfoList->AddOrMerge(info, true);
        }
    }
    Log(FLogId, FName + prefix + " FirmwareVersion=" + std::to_string(FMajor) + "." + std::to_string(FMinor) +
                    " -> " + std::to_string(FFirmwareVersion) + " Date=" + FDate + " Feature=" +
                    IntToHexText(FHardFeature, 4) + " FPGAVersion=" + FFPGAVersion + " SerialNumber=0x" +
                    IntToHexText(FSerialNumber, 8) + " IP=" + FIP + " User-ID=" + std::to_string(FUserID));
    // Set last, so an exception on the way leaves the version open and the next string is worked
    // through again.
    FVersionReceived = true;
    return true;
}

bool TOVN_ReportDevice::CheckESP_Version(const std::string& versionText) {
    return AcceptVersion(versionText, ".CheckESP_Version", ".CheckESP_Version ->");
}

// Put together from the members and not from the received text, so AcceptVersion has to run first.
std::string TOVN_ReportDevice::VersionReportText() const {
    return "VERSION " + FHardFeatureString + " / # " + IntToHexText(FSerialNumber, 8) + " User " +
           std::to_string(FUserID) + " / " + FFWString + " / HW: " + FFPGAVersion + " / IP: " + FIP;
}

// The listed codes interrupt the run of measurements, so the next one must not be compared with
// the last time; other codes leave the sequence alone.
void TOVN_ReportDevice::TrackMessageCode(std::uint16_t code) {
    switch (code) {
    case 0x7020:
    case 0x7022:
    case 0x7F21:
    case 0x7F51:
    case 0x7FF2:
        FLastFPGA = -1;
        break;
    case 0x7FF8:
        FLastFPGA = -1;
        FRefClockError = false;
        break;
    // From here until 7FF8 arrives NoDataAlarm keeps quiet.
    case 0x7FF9:
        FLastFPGA = -1;
        FRefClockError = true;
        break;
    default:
        break;
    }
}

// An overflow can be told twice, by a status report and by a 7FF2 text. Returns true when the text
// only repeats the status and is to be dropped.
bool TOVN_ReportDevice::DropOverflowMessage(const std::string& payload, const std::string& logText) {
    if (payload.find(CTBOText) == std::string::npos) return false;
    // No status came before, so the text is the first news of the overflow: it is counted here and
    // delivered.
    if (!FTBOStatusSeen) {
        FDevice->AddTransmitBufferOverflow();
        return false;
    }
    // The overflow status came first and was already counted and reported.
    FTBOStatusSeen = false;
    Log(FLogId, FName + logText);
    return true;
}

// Runs after the report was handled, when a matching 7FF2 text has already cleared the flag. If it
// is still set and this report is not the status itself, the text did not follow, and the flag
// must not swallow a later one.
void TOVN_ReportDevice::CheckOverflowWithoutMessage(const TTransmitReport& tr, const std::string& logText) {
    if (!FTBOStatusSeen || tr.IsTransmitBufferOverflow()) return;
    LogError(FLogId, FName + logText);
    FTBOStatusSeen = false;
}

// Overwrites report, so the caller has to save its content first.
void TOVN_ReportDevice::DeliverRecoveredError(TOVN_ReportStruct& report, const std::string& logText) {
    std::string text;
    const OVN_Result code = CheckDeviceError(text);
    report.Clear();
    report.SetError(code, text);
    report.SetMs(FDeviceMs);
    Log(FLogId, FName + logText);
}

// ---- Record form ----

bool TOVN_ReportDevice::DeliverSavedReport(TOVN_ReportStruct& report, const std::string& logText) {
    TakeSavedReport(report);
    if (report.GetKind() == rkNone) return false;
    if (FDevice->LowLevelLog && IsLogOpen(FLogId)) Log(FLogId, FName + logText + report.ToText());
    // This way out never reaches ReadTransmitReport, so the read has to be ended here.
    EndRead();
    return true;
}

// Hands back the measurement or its time stamp, whichever comes first, and saves the other for the
// next call. If a recovered device error is waiting, that is returned and both are saved behind
// it.
void TOVN_ReportDevice::ESPGenerateTimestamps(TOVN_ReportStruct& result, const TTransmitReport& tr,
                                              const TOVN_ReportStruct& measurement) {
    result = measurement;
    const std::int32_t fpga = MeasurementFPGA(tr);
    std::uint32_t counter = 0;
    // The plan has to come before AdvanceDeviceMs, which computes the device time from the counter
    // that the plan may have moved.
    const TTimestampPlan plan = PlanTimestamp(tr, fpga, counter);
    AdvanceDeviceMs(fpga);
    if (result.GetKind() != rkNone) result.SetMs(FDeviceMs);
    if (plan == TTimestampPlan::None) return;
    TOVN_ReportStruct timestamp;
    timestamp.SetTimestamp7016(static_cast<std::int32_t>(counter));
    timestamp.SetMs(FDeviceMs);
    if (FDevice->LowLevelLog)
        Log(FLogId, FName + ".ESPGenerateTimestamps create timestampReport=" + timestamp.ToText());
    const bool before = plan == TTimestampPlan::Before;
    // This is only a reference, possibly to result itself, and must be used before result is
    // overwritten; second is a copy and does not depend on that.
    const TOVN_ReportStruct& first = before ? timestamp : result;
    const TOVN_ReportStruct second = before ? result : timestamp;
    if (FDevice->GetErrorCode() == OVN_No_Err_Recovered) {
        SaveReport(first);
        SaveReport(second);
        DeliverRecoveredError(result,
                              ".ESPGenerateTimestamps save PHM- and timestampReport, return error message");
        return;
    }
    SaveReport(second);
    if (before) {
        result = timestamp;
        Log(FLogId, FName + ".ESPGenerateTimestamps save PHM-Report, return timeReport");
    } else {
        Log(FLogId, FName + ".ESPGenerateTimestamps save timestampReport, return PHM-Report");
    }
}

// Gives at most one record per call, in this order: a command's turn, a saved record, then a new
// report from the ring. An ignored or incomplete report leaves the record empty.
void TOVN_ReportDevice::ESPGetReportStruct(TOVN_ReportStruct& report) {
    report.Clear();
    if (IsCommandTurn()) {
        ProcessCommandStruct(report);
        return;
    }
    // The ring is not touched while saved records wait; otherwise a newer report would overtake
    // them.
    if (DeliverSavedReport(report, ".ESPGetReportStruct saved report=")) return;
    TTransmitReport tr;
    std::string errorText;
    const OVN_Result result = ReadTransmitReport(tr, errorText);
    if (result != OVN_No_Err) {
        report.SetError(result, errorText);
        report.SetMs(FDeviceMs);
        if (FDevice->LowLevelLog) Log(FLogId, FName + ".ESPGetReportStruct SetError " + report.ToText());
        return;
    }
    // Not enough bytes yet: the record stays empty, and ReadTransmitReport has already ended the
    // read.
    if (tr.IsInvalid()) return;

    const std::int32_t layout = FDevice->FlagVersion;
    const std::string payload = tr.GetPayload();
    // Tools data and NVS blobs: calibration values (index 0) or a correction-data slice.
    auto storedData = [&](bool calibration) {
        if (calibration) {
            TChannelValues values{};
            BytesToChannelValues(values, payload, FDevice->CalibFactorFloatToInt, FLogId);
            report.SetDoubles(0x7901, ReportStructMaxValues, values);
            return;
        }
        std::string answer;
        FDevice->Check7902Report(answer, payload);
        // The first six bytes of the answer are cut off; an answer of exactly six bytes gives an
        // empty message.
        if (!answer.empty()) report.SetMessage(0x7902, answer.size() > 6 ? answer.substr(6) : std::string());
    };
    try {
        // Two kinds of content share this report type. Four bytes are the hardware feature; other
        // lengths are stored data, told apart by the index last asked for.
        if (tr.IsHardFeature()) {
            if (payload.size() == 4)
                report.SetMessage(0x7019, payload);
            else
                storedData(FDevice->LastNVSIndex == 0);
        } else if (tr.IsPHMMeasurement()) {
            std::int32_t fpga = 0;
            if (!CheckMeasurementTimes(tr, errorText, fpga, ".CheckESP_PHMMeasurement")) {
                // The early return skips the EndRead at the end of the method.
                EndRead();
                return;
            }
            TOVN_ReportStruct measurement;
            measurement.SetDoubleBytes(tr.GetMeasurementHeader(layout), ValueBytes(tr));
            if (errorText.empty()) {
                ESPGenerateTimestamps(report, tr, measurement);
            } else {
                // The time error goes ahead; the measurement and any time stamp
                // made for it follow in their own order.
                ESPGenerateTimestamps(report, tr, measurement);
                // DeliverSavedReport found nothing saved at the start of this call, so what is
                // taken out here was made for this measurement alone. It has to come out and go
                // back in, or it would be delivered before the time error's followers.
                std::vector<TOVN_ReportStruct> later;
                TOVN_ReportStruct saved;
                for (TakeSavedReport(saved); saved.GetKind() != rkNone; TakeSavedReport(saved))
                    later.push_back(saved);
                TOVN_ReportStruct timeError;
                timeError.SetMessage(0x7FF4, errorText);
                timeError.SetMs(FDeviceMs);
                // A recovered-error record made on the way still comes first.
                if (report.GetKind() == rkError) {
                    SaveReport(timeError);
                } else {
                    // With a stamp made before the measurement the caller gets the 7FF4 error now,
                    // then the stamp, then the measurement.
                    SaveReport(report);
                    report = timeError;
                }
                for (const TOVN_ReportStruct& r : later)
                    SaveReport(r);
            }
        } else if (tr.Is7900()) {
            report.SetDoubleBytes(0x7900, ValueBytes(tr));
        } else if (tr.Is7100()) {
            std::string text;
            // Only the low 32 bits of a value word are shown, as eight hex digits with a space in
            // front.
            for (int i = 0; i < tr.ValueCount; ++i)
                text += " " + IntToHexText(static_cast<std::int32_t>(ValueWord(tr, i) & 0xFFFFFFFFu), 8);
            report.SetMessage(0x7100, text);
        } else if (tr.IsTimestamp()) {
            if (CheckESP_Timestamp(tr)) report.SetTimestamp7016(static_cast<std::int32_t>(tr.CounterWord));
        } else if (tr.IsMessage()) {
            report.SetMessage(tr.Code, payload);
            TrackMessageCode(tr.Code);
            if (tr.Code == 0x7001) {
                // Cleared first, because a repeated version string is not to be delivered at all.
                report.Clear();
                if (CheckESP_Version(payload)) report.SetMessage(0x7001, VersionReportText());
            } else if (tr.Code == 0x7FF2 &&
                       DropOverflowMessage(payload,
                                           ".ESPGetReportStruct ignore 7FF2 TransmitBufferOverflow")) {
                report.Clear();
            }
        } else if (tr.IsNVSBlob()) {
            storedData(tr.GetNVSBlobIndex() == 0);
        } else if (tr.IsNVSHardFeature()) {
            report.SetMessage(0x7019, payload);
        } else if (tr.Is7020()) {
            // Packs two fields into one byte: scrambler 1 and flag bits 1 give 16 + 64 = 0x50. In
            // layout 0 the flag bits are left out.
            const auto flags = static_cast<std::uint8_t>(tr.GetScrambler(layout) * 16 +
                                                         (layout != 0 ? tr.GetFlagBits() * 64 : 0));
            // Built from a list of characters, so a zero byte stays part of the message.
            report.SetMessage(0x7020,
                              std::string{static_cast<char>(tr.Code & 0xFF), static_cast<char>(flags)});
            FLastFPGA = -1;
        } else if (tr.IsBufferCleared()) {
            report.SetMessage(0x7022, "");
            FLastFPGA = -1;
        } else if (tr.IsTooManyUsers()) {
            report.SetMessage(0x7FFA, "Too many users");
        } else if (tr.Is7EFE()) {
            report.SetMessage(0x7EFE, "");
        } else if (tr.IsTransmitBufferOverflow()) {
            report.SetMessage(0x7FF2, CTBOText);
            // Remembers that this overflow is already counted, so that DropOverflowMessage can
            // drop the text that follows.
            FTBOStatusSeen = true;
            FLastFPGA = -1;
            FDevice->AddTransmitBufferOverflow();
        } else if (tr.IsHeartbeat()) {
            TReportInt32Slots slots{};
            // Bounded by the slots as well as by the report; unused slots stay 0.
            for (int i = 0; i < tr.ValueCount && i < ReportStructMaxValues; ++i)
                slots[static_cast<std::size_t>(i)] = ValueWord(tr, i);
            TOVN_ReportStruct heartbeat;
            heartbeat.SetInt32Pairs(0x7EFF, tr.ValueCount, slots);
            heartbeat.SetMs(FDeviceMs);
            CheckESP_Heartbeat(report, heartbeat);
        } else {
            // An unknown report is not lost: it is passed on as hex text without its magic.
            report.SetMessage(0x7F20, CommandToHex(tr.ToRawString().substr(CMagicSize)));
        }

        // A measurement without a time error got its device time in ESPGenerateTimestamps.
        if (report.GetKind() != rkNone && !(tr.IsPHMMeasurement() && errorText.empty()))
            report.SetMs(FDeviceMs);
        CheckOverflowWithoutMessage(tr, ".ESPGetReportStruct Status TransmitBufferOverflow ohne 7FF2");
        // A recovered error goes ahead of the report just made, which is saved and follows in a
        // later call.
        if (FDevice->GetErrorCode() == OVN_No_Err_Recovered) {
            if (report.GetKind() != rkNone) SaveReport(report);
            DeliverRecoveredError(report, ".ESPGetReportStruct OVN_No_Err_Recovered vorziehen");
        }
    } catch (const std::exception& e) {
        // The report has already left the ring and cannot be read again, so the exception is only
        // logged, and EndRead below still runs.
        LogException(FLogId, "ESPGetReportStruct.finishReport", e);
    }
    EndRead();
}

// ---- Byte form ----

OVN_Result TOVN_ReportDevice::ESPGetReport(std::string& report) {
    // The counterpart of ESPGetReportStruct for byte strings, with the same checks but its own
    // queue, FPendingReports. On a failure report holds the error text, and an ignored report
    // comes back as an empty string with OVN_No_Err.
    if (IsCommandTurn()) return ProcessCommand(report);
    if (FDevice->DemoData) {
        Log(FLogId, FName + ".ESPGetReport umschalten auf Demodaten");
        // The method pointer is changed for good, so later calls through GetReport go straight to
        // the demo data.
        GetReport = &TOVN_ReportDevice::DemoGetReport;
        return GetReport(report);
    }
    if (!FPendingReports.empty()) {
        report = FPendingReports.front();
        FPendingReports.pop_front();
        if (FDevice->LowLevelLog) Log(FLogId, FName + ".ESPGetReport saved data=" + CommandToHex(report));
        EndRead();
        return OVN_No_Err;
    }
    TTransmitReport tr;
    OVN_Result result = ReadTransmitReport(tr, report);
    if (result != OVN_No_Err || tr.IsInvalid()) return result;

    try {
        const std::string payload = tr.GetPayload();
        if (tr.IsHardFeature()) {
            // The same choice as in the record form: four bytes give 7019, otherwise index 0 gives
            // 7901 and another index 7902.
            const std::uint16_t code = payload.size() == 4          ? 0x7019
                                       : FDevice->LastNVSIndex == 0 ? 0x7901
                                                                    : 0x7902;
            report = Code2(code) + payload;
        } else {
            report = tr.ToReportFrame(FDevice->FlagVersion);
        }
        // Strings in the order of delivery; the first is returned now.
        std::vector<std::string> sequence;
        if (tr.IsTimestamp()) {
            if (!CheckESP_Timestamp(tr)) report.clear();
        } else if (tr.IsPHMMeasurement()) {
            std::string errorText;
            std::int32_t fpga = 0;
            if (!CheckMeasurementTimes(tr, errorText, fpga, ".ESPGetReport")) {
                report.clear();
            } else {
                // The order of these entries is the order of delivery. For firmware 110 with a
                // wrong time of 300 it is the 7FF4 text, the stamp, then the measurement.
                if (!errorText.empty()) sequence.push_back(Code2(0x7FF4) + errorText);
                std::uint32_t counter = 0;
                const TTimestampPlan plan = PlanTimestamp(tr, fpga, counter);
                std::string timestamp;
                if (plan != TTimestampPlan::None) {
                    timestamp = BuildTimestampFrame(counter);
                    if (FDevice->LowLevelLog)
                        Log(FLogId,
                            FName + ".ESPGetReport create OVNtimestampReport=" + CommandToHex(timestamp));
                }
                if (plan == TTimestampPlan::Before) sequence.push_back(timestamp);
                sequence.push_back(report);
                if (plan == TTimestampPlan::After) sequence.push_back(timestamp);
                // Must follow PlanTimestamp, which may have moved the counter used here.
                AdvanceDeviceMs(fpga);
            }
        } else if (tr.IsMessage()) {
            TrackMessageCode(tr.Code);
            if (tr.Code == 0x7001) {
                report = AcceptVersion(payload, ".ESPGetReport", ".ESPGetReport version string ->")
                             ? Code2(0x7001) + VersionReportText()
                             : std::string();
            } else if (tr.Code == 0x7FF2 &&
                       DropOverflowMessage(
                           payload, ".ESPGetReport StatusTBO -> ignore 7FF2 Transmit Buffer Overflow")) {
                report.clear();
            }
        } else if (tr.IsHeartbeat()) {
            std::string text;
            if (NoDataAlarm(text, ".ESPGetReport.Heartbeat")) {
                LogError(FLogId, FName + ".ESPGetReport: " + text);
                // Put in before the heartbeat, which is added further down, so the alarm is
                // delivered first.
                sequence.push_back(Code2(0x7FF7) + text);
            }
        } else if (tr.IsTransmitBufferOverflow()) {
            FTBOStatusSeen = true;
            FDevice->AddTransmitBufferOverflow();
            FLastFPGA = -1;
        } else if (tr.Is7020() || tr.IsBufferCleared()) {
            FLastFPGA = -1;
        }
        // A measurement that was accepted is already in the list. An ignored one adds its empty
        // string, so the list has at least one entry to return below.
        if (!tr.IsPHMMeasurement() || report.empty()) sequence.push_back(report);

        CheckOverflowWithoutMessage(tr, ".ESPGetReport Status TransmitBufferOverflow ohne 7FF2");
        report.clear();
        std::size_t next = 0;
        // The error takes the place of the first string. Since next stays 0, the whole list then
        // goes to the pending reports and follows in order.
        if (FDevice->GetErrorCode() == OVN_No_Err_Recovered)
            result = CheckDeviceError(report);
        else
            report = sequence[next++];
        for (; next < sequence.size(); ++next)
            if (!sequence[next].empty()) FPendingReports.push_back(sequence[next]);
    } catch (const std::exception& e) {
        LogException(FLogId, "ESPGetReport.finishReport", e);
    }
    EndRead();
    return result;
}
