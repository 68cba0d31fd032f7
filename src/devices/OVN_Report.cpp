/*
 * Joins two flows over one borrowed device: reports coming in and commands going out. The
 * constructor binds read and command handlers to the slots; senders fill FCmdList through
 * SendCommand, or write at once where the transport allows it. FReportTurn links the flows: a
 * finished read clears it while commands wait, and the command step sets it again whether or not
 * it wrote anything. Both flows take device errors through CheckDeviceError, which hands each one
 * out once. The saved-report ring and the device clock share the same object, and FLock may be
 * entered again by the thread that holds it.
 */
#include "devices/OVN_Report.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "core/LogUnit.h"
#include "core/OVN_PhaseValue.h"

namespace {

constexpr std::int32_t CCdcBufferSize = 1048576;
constexpr std::int32_t COtherBufferSize = 524288;
// readNVS answers that do not come within this time are asked for again.
constexpr std::uint64_t CNvsRepeatMs = 500;

// The demangler returns a malloc'ed buffer, hence std::free as the deleter. If demangling fails,
// the raw type name is used, so the result is never empty.
std::string ClassNameOf(const std::exception& e)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? name.get() : typeid(e).name();
}

// Matches only a one-byte command, 0x01 with or without its top bit; a longer command that starts
// with the same byte does not count.
bool IsVersionCommand(const std::string& cmd)
{
    return cmd.size() == 1 && (static_cast<std::uint8_t>(cmd[0]) == 0x01 || static_cast<std::uint8_t>(cmd[0]) == 0x81);
}

}  // namespace

// The holder test needs no mutex: only this thread ever stores its own id, so a match proves that
// it already holds the lock. Another thread's id, even an outdated one, just leads to the normal
// wait.
void TReportLock::lock()
{
    const std::thread::id self = std::this_thread::get_id();
    if (FHolder.load() == self) {
        ++FDepth;
        return;
    }
    FMutex.lock();
    FHolder.store(self);
    FDepth = 1;
}

void TReportLock::unlock()
{
    if (--FDepth > 0)
        return;
    // The holder is cleared while the mutex is still held. Done after the unlock, it could wipe
    // the id that the next holder has just stored.
    FHolder.store(std::thread::id());
    FMutex.unlock();
}

int TReportLock::ReleaseAll()
{
    if (FHolder.load() != std::this_thread::get_id())
        return 0;
    // The depth is copied out before the mutex goes, because the next holder overwrites FDepth at
    // once.
    const int depth = FDepth;
    FDepth = 0;
    FHolder.store(std::thread::id());
    FMutex.unlock();
    return depth;
}

// Takes the value ReleaseAll returned, on the same thread. With a handler that called another
// through its slot the depth is 2: ReleaseAll returns 2, and restoring 2 lets both outstanding
// guards unlock in turn, the second one freeing the mutex. Depth 0 means nothing was held, so
// nothing is taken.
void TReportLock::Reacquire(int depth)
{
    if (depth == 0)
        return;
    FMutex.lock();
    FHolder.store(std::this_thread::get_id());
    FDepth = depth;
}

// The token handed to the device is the lock depth, which WaitEnded needs to restore the lock
// exactly.
int TOVN_ReportDevice::WaitStarts() { return FLock.ReleaseAll(); }

void TOVN_ReportDevice::WaitEnded(int token) { FLock.Reacquire(token); }

// device must not be null: it is read already in the initializer list. It must also outlive this
// object, since the destructor calls it again.
TOVN_ReportDevice::TOVN_ReportDevice(TOVN_BaseDevice* device)
    : FName("TOVN_ReportDevice[" + std::to_string(device->Index) + "]"), FLogId(device->LogId), FDevice(device)
{
    const TOVN_DeviceType type = device->DeviceType;
    const bool esp = device->PeerType == ptESP;
    FDeviceBufferSize = type == OVN_CDC ? CCdcBufferSize : COtherBufferSize;
    // On these links the first broken frame is tolerated from the start, just as CheckDeviceError
    // arranges after an overflow or a reconnect.
    FIgnoreNextFormatError = type == OVN_HID || type == OVN_CDC || type == OVN_Remote;
    device->SetReceiveWaitListener(this);
    if (type == OVN_Serial) {
        FLastDataByte = 0x20;
        FLastEOL = 0xFF;
        FLastAckn = 0xFE;
    }
    for (TOVN_ReportStruct& r : FSavedReports)
        r.Clear();

    // A slot left unassigned stays empty and throws when called, so text files and both TCP kinds
    // offer no record form. Where the peer is not ESP, UnknownGetReportStruct fills the record
    // slot and can still switch over if the peer type changes later.
    switch (type) {
    case OVN_Serial:
        GetReport = esp ? &TOVN_ReportDevice::ESPGetReport : &TOVN_ReportDevice::SerialGetReport;
        ProcessCommand = esp ? &TOVN_ReportDevice::BaseProcessCommand : &TOVN_ReportDevice::ProcessCommandSerial;
        GetReportStruct = esp ? &TOVN_ReportDevice::ESPGetReportStruct : &TOVN_ReportDevice::UnknownGetReportStruct;
        ProcessCommandStruct = &TOVN_ReportDevice::BaseProcessCommandStruct;
        break;
    case OVN_HID:
    case OVN_CDC:
    case OVN_Remote:
        GetReport = esp ? &TOVN_ReportDevice::ESPGetReport : &TOVN_ReportDevice::USBGetReport;
        ProcessCommand = &TOVN_ReportDevice::BaseProcessCommand;
        GetReportStruct = esp ? &TOVN_ReportDevice::ESPGetReportStruct : &TOVN_ReportDevice::UnknownGetReportStruct;
        ProcessCommandStruct = &TOVN_ReportDevice::BaseProcessCommandStruct;
        break;
    case OVN_BinFile:
        GetReport = esp ? &TOVN_ReportDevice::ESPGetReport : &TOVN_ReportDevice::FileGetBinReport;
        ProcessCommand = &TOVN_ReportDevice::FileProcessCommand;
        GetReportStruct = esp ? &TOVN_ReportDevice::ESPGetReportStruct : &TOVN_ReportDevice::UnknownGetReportStruct;
        ProcessCommandStruct = &TOVN_ReportDevice::FileProcessCommandStruct;
        break;
    case OVN_TxtFile:
        GetReport = &TOVN_ReportDevice::FileGetTextReport;
        ProcessCommand = &TOVN_ReportDevice::FileProcessCommand;
        ProcessCommandStruct = &TOVN_ReportDevice::FileProcessCommandStruct;
        break;
    case OVN_TCP_Device:
        GetReport = &TOVN_ReportDevice::TCPGetReport;
        ProcessCommand = &TOVN_ReportDevice::BaseProcessCommand;
        break;
    case OVN_TCP_Archive:
        GetReport = &TOVN_ReportDevice::TCPArchiveGetReport;
        ProcessCommand = &TOVN_ReportDevice::BaseProcessCommand;
        break;
    case OVN_Simul:
        GetReport = &TOVN_ReportDevice::DemoGetReport;
        ProcessCommand = &TOVN_ReportDevice::DemoProcessCommand;
        GetReportStruct = &TOVN_ReportDevice::DemoGetReportStruct;
        ProcessCommandStruct = &TOVN_ReportDevice::DemoProcessCommandStruct;
        break;
    default:
        // Network counters get the record form only; their byte-string slots stay empty.
        if (type == OVN_NetworkCounter) {
            GetReportStruct = &TOVN_ReportDevice::NTDGetReportStruct;
            ProcessCommandStruct = &TOVN_ReportDevice::FileProcessCommandStruct;
        }
        // Raw files, CAN and the FPGA links have no report handlers.
        break;
    }
}

TOVN_ReportDevice::~TOVN_ReportDevice() { FDevice->RemoveReceiveWaitListener(this); }

// With an empty queue the turn stays with reading, so no call is spent on a command step that has
// nothing to do.
void TOVN_ReportDevice::EndRead()
{
    if (!FCmdList.empty())
        FReportTurn = false;
}

// The tests run in order: a running delay, a command step that is due, an awaited response, then a
// transport without direct write or a queue that is not empty. Any of them queues the command,
// which keeps commands in the order they were sent. Only a direct write can fail here; a queued
// command reports its failure later, from the command step.
OVN_Result TOVN_ReportDevice::SendCommand(std::string& cmd)
{
    std::lock_guard<TReportLock> g(FLock);
    try {
        OVN_Result result = OVN_No_Err;
        std::int32_t delay = FDevice->GetDelayNextCmdMs();
        // For an ESP peer that owes no response, a remaining delay of exactly 1 is cancelled, so
        // the command is not queued for that reason alone.
        if (delay == 1 && FDevice->PeerType == ptESP && FDevice->CmdResponse == crNone) {
            FDevice->SetDelayNextCmdMs(0);
            delay = 0;
        }
        const std::string hex = CommandToHex(cmd);
        const TOVN_CmdResponse awaited = FDevice->CmdResponse;
        if (delay != 0) {
            FCmdList.push_back(cmd);
            Log(FLogId, FName + ".SendCommand: delay cmd for " + std::to_string(delay) + " -> add to CmdList=" + hex);
        } else if (!FReportTurn) {
            FCmdList.push_back(cmd);
            Log(FLogId, FName + ".SendCommand: Command is running -> add to CmdList=" + hex);
        } else if (awaited != crNone) {
            FCmdList.push_back(cmd);
            Log(FLogId, FName + ".SendCommand: Wait CmdResponse " + CmdResponseToText(awaited) +
                            " -> add to CmdList=" + hex);
        } else if (!FDevice->DirectWrite || !FCmdList.empty()) {
            // Only a transport with a command queue of its own may take a
            // command at once, and never past one that is already waiting.
            FCmdList.push_back(cmd);
            Log(FLogId, FName + ".SendCommand: add to CmdList=" + hex);
        } else {
            Log(FLogId, FName + ".SendCommand: " + hex);
            if (!FDevice->DeviceWrite(cmd)) {
                std::string errorText;
                result = FailedWriteResult(errorText);
                cmd = errorText;
            }
        }
        // The result is tested first because after a failed write cmd holds the error text. A
        // queued version command resets the flag too, before it is actually written.
        if (result == OVN_No_Err && IsVersionCommand(cmd)) {
            FVersionReceived = false;
            Log(FLogId, FName + ".SendCommand: version command");
        }
        return result;
    } catch (const std::exception& e) {
        LogException(FLogId, FName + ".SendCommand failed", e);
        throw;
    }
}

// Adds the commands waiting here to those the transport still holds in its own queue.
std::int32_t TOVN_ReportDevice::GetPendingCommandCount()
{
    std::lock_guard<TReportLock> g(FLock);
    return static_cast<std::int32_t>(FCmdList.size()) + FDevice->GetPendingCmdsCount();
}

// Only an interrupted transfer keeps its own code; any other state, including no error at all, is
// returned as OVN_WriteError.
OVN_Result TOVN_ReportDevice::GetWriteErrorCode()
{
    return FDevice->GetErrorCode() == OVN_Err_DataTransferInterrupted ? OVN_Err_DataTransferInterrupted
                                                                       : OVN_WriteError;
}

// Taking the error also clears it in the device, so a second call returns the next state and not
// the same error. An exception on the way becomes OVN_Err_Exception with its class name in the
// text, so callers need no handler of their own.
OVN_Result TOVN_ReportDevice::CheckDeviceError(std::string& errorText)
{
    try {
        const OVN_Result code = FDevice->TakeError(errorText);
        if (code == OVN_Err_ReceiveBufferOverflow || code == OVN_Err_Reconnected) {
            // After lost or resumed data the first broken frame is expected.
            FIgnoreNextFormatError = true;
        }
        return code;
    } catch (const std::exception& e) {
        errorText = "check device error failed: EXCEP(" + ClassNameOf(e) + ") " + e.what();
        LogException(FLogId, FName + ".CheckDeviceError", e);
        return OVN_Err_Exception;
    }
}

OVN_Result TOVN_ReportDevice::FailedWriteResult(std::string& errorText)
{
    const OVN_Result result = CheckDeviceError(errorText);
    if (result != OVN_No_Err)
        return result;
    // A failed write must not read as success even when the transport left
    // no error behind.
    errorText = "Command write failed";
    return GetWriteErrorCode();
}

OVN_Result TOVN_ReportDevice::WriteCommand(const std::string& cmd, std::string& errorText)
{
    const std::string hex = CommandToHex(cmd);
    if (FDevice->DeviceWrite(cmd)) {
        const TOVN_DeviceType type = FDevice->DeviceType;
        // For these device types a successful write leaves no line here; for the others it goes to
        // the device's log and, when the id is not negative, also to the log with the next higher
        // id.
        const bool ownLog = type == OVN_CDC || type == OVN_Remote || type == OVN_CAN_Torin || type == OVN_Simul ||
                            (type == OVN_Serial && FDevice->PeerType == ptESP);
        if (!ownLog) {
            Log(FLogId, "{" + hex + "}");
            if (FLogId >= 0)
                Log(FLogId + 1, "{" + hex + "}");
        }
        return OVN_No_Err;
    }
    const OVN_Result result = FailedWriteResult(errorText);
    LogError(FLogId, FName + ".BaseProcessCommand: " + hex + " failed(" + ResultToText(result) + ")=" + errorText);
    return result;
}

// Makes at most one write per call. A delay comes before an awaited response, and that before the
// queue, so queued commands stay put until both are over.
OVN_Result TOVN_ReportDevice::RunCommandStep(std::string& errorText)
{
    errorText.clear();
    OVN_Result result = OVN_No_Err;
    const std::int32_t delay = FDevice->GetDelayNextCmdMs();
    const TOVN_CmdResponse awaited = FDevice->CmdResponse;
    if (delay != 0) {
        Log(FLogId, FName + ".BaseProcessCommand: delay cmd for " + std::to_string(delay));
    } else if (awaited != crNone) {
        Log(FLogId, FName + ".BaseProcessCommand: Wait CmdResponse " + CmdResponseToText(awaited));
        // Only a readNVS answer is chased; other awaited responses are simply waited for. A
        // difference of 500 ms still waits, 501 ms acts.
        if (awaited == crReadNVS &&
            TickDiff(FDevice->GetLastCommandTick(), FDevice->TickNow()) > CNvsRepeatMs) {
            const std::string last = FDevice->GetLastCommand();
            LogError(FLogId, FName + ".BaseProcessCommand NVS missing, last command=" + CommandToHex(last));
            // The last command is repeated only if it contains the bytes 0x85 0x45. Otherwise the
            // wait is cancelled, since repeating some other command could not bring the answer and
            // the queue would stay blocked.
            if (last.find("\x85\x45") == std::string::npos) {
                LogError(FLogId, FName + ".BaseProcessCommand invalid last command -> ignore");
                FDevice->SetCmdResponse(crNone);
            } else {
                Log(FLogId, FName + ".BaseProcessCommand repeat last command");
                result = WriteCommand(last, errorText);
            }
        }
    } else if (!FCmdList.empty()) {
        // Taken for good: a failed write is reported, never retried.
        const std::string cmd = FCmdList.front();
        FCmdList.pop_front();
        Log(FLogId, FName + ".BaseProcessCommand: cmd=" + CommandToHex(cmd));
        result = WriteCommand(cmd, errorText);
    }
    // Set in every case, also after a failed write or during a delay, so that reading goes on in
    // between.
    FReportTurn = true;
    return result;
}

OVN_Result TOVN_ReportDevice::BaseProcessCommand(std::string& errorText) { return RunCommandStep(errorText); }

void TOVN_ReportDevice::BaseProcessCommandStruct(TOVN_ReportStruct& report)
{
    report.Clear();
    std::string errorText;
    const OVN_Result result = RunCommandStep(errorText);
    if (result != OVN_No_Err)
        report.SetError(result, errorText);
}

void TOVN_ReportDevice::SaveReport(const TOVN_ReportStruct& report)
{
    std::lock_guard<TReportLock> g(FLock);
    // Equal indices mean empty, so one of the 16 slots stays free and at most 15 records wait.
    // With read 0 and write 15, next is 0: the record in slot 0 is dropped, read moves to 1, the
    // new record goes into slot 15 and write becomes 0.
    const std::int32_t next = (FSavedWrite + 1) % static_cast<std::int32_t>(CSavedSlots);
    if (next == FSavedRead) {
        // Full: writing on would make the ring read as empty and lose all of
        // it, so the oldest record goes, with a trace.
        TOVN_ReportStruct dropped;
        TakeSavedReport(dropped);
        LogError(FLogId, FName + ".SaveReport ring full, dropped=" + dropped.ToText());
    }
    FSavedReports[static_cast<std::size_t>(FSavedWrite)] = report;
    FSavedWrite = next;
}

// An empty ring yields a cleared report, not an error. SaveReport calls this with the lock already
// held, which relies on the lock being re-entrant.
void TOVN_ReportDevice::TakeSavedReport(TOVN_ReportStruct& report)
{
    std::lock_guard<TReportLock> g(FLock);
    if (FSavedRead == FSavedWrite) {
        report.Clear();
        return;
    }
    report = FSavedReports[static_cast<std::size_t>(FSavedRead)];
    FSavedRead = (FSavedRead + 1) % static_cast<std::int32_t>(CSavedSlots);
}

// Discards just the oldest record per call and logs it; later ones remain.
void TOVN_ReportDevice::ClearSavedReport()
{
    TOVN_ReportStruct report;
    TakeSavedReport(report);
    Log(FLogId, FName + ".ClearSavedReport=" + report.ToText());
}

void TOVN_ReportDevice::ReSync()
{
    std::lock_guard<TReportLock> g(FLock);
    Log(FLogId, FName + ".ReSync");
    // Zero, unlike the initial -1, counts as a known time, so measurement intervals are added up
    // from here until the next time stamp sets the real value.
    FDeviceMs = 0;
    FDevice->AddReSync();
}

void TOVN_ReportDevice::GetStatistics(TOVN_Statistics& statistics)
{
    if (FDevice == nullptr) {
        statistics.Clear();
        return;
    }
    statistics = FDevice->GetStatistics();
}

// Reads and clears under one lock, so an interruption is handed out once and one set meanwhile is
// not lost.
bool TOVN_ReportDevice::TakeStreamInterrupted()
{
    std::lock_guard<TReportLock> g(FLock);
    const bool was = FStreamInterrupted;
    FStreamInterrupted = false;
    return was;
}

// True when bit 1 is set and bit 0 is not: 0x0002 gives true, 0x0003 and 0x0000 give false.
bool TOVN_ReportDevice::IsIVCOnly() const { return (FHardFeature & 0x0001) == 0 && (FHardFeature & 0x0002) != 0; }

void TOVN_ReportDevice::CheckTimestamps(std::uint16_t header, const std::string& payload)
{
    if (header == 0x7016 || header == 0x7015) {
        // A time stamp without its four value bytes carries no time.
        if (payload.size() < 4)
            return;
        // The value is big-endian. Header 0x7016 counts tenths of a second, 0x7015 whole seconds:
        // bytes 00 00 00 0F give 1500 ms under 0x7016, but 15000 ms and a counter of 150 under
        // 0x7015.
        const std::uint32_t v = (std::uint32_t{static_cast<std::uint8_t>(payload[0])} << 24) |
                                (std::uint32_t{static_cast<std::uint8_t>(payload[1])} << 16) |
                                (std::uint32_t{static_cast<std::uint8_t>(payload[2])} << 8) |
                                std::uint32_t{static_cast<std::uint8_t>(payload[3])};
        if (header == 0x7016) {
            FCounter100ms = v;
            FDeviceMs = std::int64_t{v} * 100;
        } else {
            FCounter100ms = v * 10;
            FDeviceMs = std::int64_t{v} * 1000;
        }
        FReportsSinceTimestamp = 0;
        FDevice->UpdateRunningSince(FDeviceMs);
        if (FDevice->DeviceType == OVN_BinFile)
            FDevice->SetTimestampReceived(true);
        return;
    }
    // Headers below 0x7000 are measurements, and -1 means that no time is known yet. Bits 8 to 11
    // select the interval: after a stamp of 1500 ms, the first report with header 0x1600 stays at
    // 1500 and the second moves to 1600, as entry 6 is 100 ms.
    if (header < 0x7000 && FDeviceMs != -1) {
        // The first measurement after a time stamp belongs to it.
        if (FReportsSinceTimestamp > 0)
            FDeviceMs += CReportIntervalMs[(header >> 8) & 0x0F];
        ++FReportsSinceTimestamp;
    }
}

void TOVN_ReportDevice::CheckTimestampsReport(const std::string& report, std::int32_t pos)
{
    // Both header bytes must lie inside the report. This also keeps the later substr in range:
    // with nothing after the header it yields an empty payload, which CheckTimestamps ignores.
    if (pos < 1 || report.size() < static_cast<std::size_t>(pos) + 1)
        return;
    const std::size_t i = static_cast<std::size_t>(pos) - 1;
    // The top bit of the first byte is not part of the header value: bytes F0 16 read as 0x7016.
    const auto header = static_cast<std::uint16_t>(((static_cast<std::uint8_t>(report[i]) & 0x7F) << 8) |
                                                   static_cast<std::uint8_t>(report[i + 1]));
    // Only time stamps read their payload; a measurement report need not copy its own.
    const bool stamp = header == 0x7015 || header == 0x7016;
    CheckTimestamps(header, stamp ? report.substr(i + 2) : std::string());
}

void TOVN_ReportDevice::ResetLastFPGA()
{
    Log(FLogId, FName + ".ResetLastFPGA " + std::to_string(FLastFPGA) + " -> -1");
    FLastFPGA = -1;
}

// ---- Handlers that only hand over or drop commands ----

OVN_Result TOVN_ReportDevice::FileProcessCommand(std::string& errorText)
{
    errorText.clear();
    // Drops one command per step and still returns success, so the queue drains and the sender
    // sees no error.
    if (!FCmdList.empty()) {
        Log(FLogId, FName + ".FileProcessCommand: ignore " + CommandToHex(FCmdList.front()));
        FCmdList.pop_front();
    }
    FReportTurn = true;
    return OVN_No_Err;
}

void TOVN_ReportDevice::FileProcessCommandStruct(TOVN_ReportStruct& report)
{
    report.Clear();
    if (!FCmdList.empty()) {
        Log(FLogId, FName + ".FileProcessCommandStruct: ignore " + CommandToHex(FCmdList.front()));
        FCmdList.pop_front();
    }
    FReportTurn = true;
}

// Shares its slot family with real devices, so the device type decides: a simulated device runs
// the normal command step, any other gets an error on each call.
OVN_Result TOVN_ReportDevice::DemoProcessCommand(std::string& errorText)
{
    if (FDevice->DeviceType == OVN_Simul)
        return BaseProcessCommand(errorText);
    // A real device that switched to demo data keeps its commands queued.
    FReportTurn = true;
    errorText = "Commands not supported";
    return OVN_DLL_internalError;
}

void TOVN_ReportDevice::DemoProcessCommandStruct(TOVN_ReportStruct& report)
{
    if (FDevice->DeviceType == OVN_Simul) {
        BaseProcessCommandStruct(report);
        return;
    }
    FReportTurn = true;
    report.Clear();
    report.SetError(OVN_DLL_internalError, "Commands not supported");
    LogError(FLogId, "TOVN_ReportDevice.DemoProcessCommandStruct no demo device -> Commands not supported");
}

void TOVN_ReportDevice::UnknownGetReportStruct(TOVN_ReportStruct& report)
{
    report.Clear();
    if (FDevice->PeerType != ptESP)
        return;  // ColdFire peers deliver their reports as byte strings only
    Log(FLogId, FName + ".UnknownGetReportStruct umh\xE4ngen auf ESP");
    // Replacing the slot from inside its own handler works because the call has already picked its
    // method. The call through the new slot below delivers a report in this same pass and takes
    // the lock one level deeper.
    GetReportStruct = &TOVN_ReportDevice::ESPGetReportStruct;
    ProcessCommandStruct = &TOVN_ReportDevice::BaseProcessCommandStruct;
    GetReportStruct(report);
}

// An empty report with OVN_No_Err means that nothing has arrived yet; otherwise report carries the
// error text. The turn is passed on either way, so waiting commands go out even when the device is
// silent.
OVN_Result TOVN_ReportDevice::NothingRead(std::string& report)
{
    report.clear();
    const OVN_Result result = CheckDeviceError(report);
    EndRead();
    return result;
}

// Does not clear report: without a device error it stays as the caller passed it in.
void TOVN_ReportDevice::NothingReadStruct(TOVN_ReportStruct& report)
{
    std::string errorText;
    const OVN_Result result = CheckDeviceError(errorText);
    if (result != OVN_No_Err)
        report.SetError(result, errorText);
    EndRead();
}
