// Recording, the local data server taps, the debug files and what a source
// tells about its current device.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/CircularBuffer.h"
#include "core/DateTimeUtils.h"
#include "core/LogUnit.h"
#include "core/OVN_Utils.h"
#include "sessions/OVN_Source.h"

namespace {

std::string BoolText(bool b) {
    return b ? "True" : "False";
}

} // namespace

// The time stamp comes first, so the files of one directory sort by their start. FOutputPath is
// joined without a separator in between. The stamp resolves whole seconds: two calls with the same
// name and suffix within one second give the same file name. Without FClock it is the stamp of
// date value 0.
std::string TSourceItem::DatedFileName(const std::string& name, const char* suffix) const {
    const TDateTime now = FClock ? FClock() : 0.0;
    return FOutputPath + FormatDateTime("yyyymmdd_hhnnss", now, FFormatSettings) + "_" + name + "_" + suffix;
}

// ---------------------------------------------------------------- recording

bool TSourceItem::SaveBinaryData(const std::string& name) {
    if (!FDevice) return false;
    try {
        return FDevice->SaveBinaryData(DatedFileName(name, "OVN_BinaryData.bin"));
    } catch (const std::exception& e) {
        LogException(FLogId, FName + ".SaveBinaryData failed", e);
        return false;
    }
}

bool TSourceItem::StopSaveBinaryData() {
    return FDevice && FDevice->StopSaveBinaryData();
}

// Ends a running recording first, so a failed start leaves no recording at all rather than the old
// one. True means that FReportDataFd is open and locked.
bool TSourceItem::SaveReportData(const std::string& name) {
    StopSaveReportData();
    const std::string fileName = DatedFileName(name, "OVN_ReportData.txt");
    // Opened without O_TRUNC: the file is emptied by ftruncate only once the lock is held,
    // otherwise the open alone would wipe a recording that another writer still has locked.
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        LogError(".SaveReportData " + fileName + " failed: " + std::strerror(errno));
        return false;
    }
    // Readers may follow the file; a second writer would mix its lines into ours.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
        // Logged before close, because close may change errno. A lock held elsewhere also ends
        // here at once, since LOCK_NB does not wait.
        LogError(".SaveReportData " + fileName + " failed: " + std::strerror(errno));
        ::close(fd);
        return false;
    }
    // Set only after lock and truncation have both worked: a descriptor of 0 or more is the sign
    // for a running recording, and closing it also gives up the lock.
    FReportDataFd = fd;
    FReportDataFileName = fileName;
    ::Log(FLogId, "SaveReportData to " + fileName);
    return true;
}

bool TSourceItem::StopSaveReportData() {
    if (FReportDataFd < 0) return false;
    ::Log(FLogId, "StopSaveReportData");
    ::close(FReportDataFd);
    FReportDataFd = -1;
    return true;
}

void TSourceItem::WriteReportRecord(TOVN_ReportStruct& record) {
    if (FReportDataFd >= 0) WriteReportData(record.BuildReportText(FFormatSettings));
}

// ---------------------------------------------------------------- local data server

bool TSourceItem::StartTcpServer(std::uint16_t& port) {
    try {
        // The server object is made on the first call and kept after a stop or a failed start, so
        // later calls only start it again. Log level and storage setting are handed over once,
        // here; later changes of the log level reach it through SetLowLevelLog.
        if (!FTcpServer) {
            if (!FFactory.DataServer) return false;
            FTcpServer = FFactory.DataServer(FLogId);
            if (!FTcpServer) return false;
            FTcpServer->SetLowLevelLog(FLowLevelLog);
            FStoreReports = FFactory.StoreReports;
            FTcpServer->SetStorageEnabled(FStoreReports);
        }
        if (!FTcpServer->StartServer(port)) return false;
        port = FTcpServer->GetPort();
        return true;
    } catch (const std::exception& e) {
        LogException(FLogId, FName + ".StartTcpServer failed", e);
        return false;
    }
}

// True when StopServer returns false or throws, false when it returns true or no server exists.
// The object stays, so StartTcpServer can use it again.
bool TSourceItem::StopTcpServer() {
    if (!FTcpServer) return false;
    try {
        return !FTcpServer->StopServer();
    } catch (const std::exception& e) {
        LogException(FLogId, FName + ".StopTcpServer failed", e);
        return true;
    }
}

void TSourceItem::GetTcpServerStatus(std::string& text) const {
    text = FTcpServer ? FTcpServer->GetStatusText() : std::string();
}

void TSourceItem::TakeDllData(const std::string& line) {
    if (FTcpServer && !line.empty()) FTcpServer->TakeDllData(line);
}

void TSourceItem::TakeReportRecord(TOVN_ReportStruct& record) {
    if (!FTcpServer || record.GetKind() < rkMessage) return;
    // Application data came from a client; it is not echoed back.
    if (record.GetKind() == rkMessage && record.GetHeader() == 0x7F40) return;
    TakeDllData(record.BuildReportText(FFormatSettings));
}

void TSourceItem::TakeLogData(const std::string& line, std::int32_t logType, TDateTime time) {
    if (FTcpServer && !line.empty()) FTcpServer->TakeLogData(line, logType, time);
}

// Builds one store item: a length byte followed by the report bytes. item is filled only with
// TStoreItemKind::Item; a report too short for its two header bytes is skipped. Example: a 6-byte
// 0x7015 report becomes 7 bytes, the first of them 6.
TStoreItemKind StoreItemOf(const std::string& report, std::string& item) {
    item.clear();
    if (report.size() < 2) return TStoreItemKind::Skipped;
    std::uint16_t header = static_cast<std::uint16_t>(static_cast<std::uint8_t>(report[0]) << 8 |
                                                      static_cast<std::uint8_t>(report[1]));
    std::string bytes = report;
    // A 0x7016 stamp counts tenths in four big-endian bytes. One that falls on a whole second is
    // stored as a 0x7015 stamp: 1230 becomes 0x7015 with 123. A count of 1235 keeps its header and
    // is skipped below, so only whole seconds reach the store.
    if (header == 0x7016 && bytes.size() >= 6) {
        std::uint32_t count = 0;
        for (std::size_t i = 2; i < 6; ++i)
            count = count << 8 | static_cast<std::uint8_t>(bytes[i]);
        if (count % 10 == 0) {
            header = 0x7015;
            bytes[1] = 0x15;
            const std::string tenth = LongToBytesBE(count / 10);
            bytes.replace(2, 4, tenth);
        }
    }
    // Packed reports carry bit 15; their kind is that of the report without it.
    const std::uint16_t kind = header < 0xF000 ? header & 0x7FFF : header;
    // Kept are measurements, below 0x7000, the kinds 0x7900 and 0x7015, and those above 0x7EFF. A
    // packed 0x9234 is judged as 0x1234; headers from 0xF000 up are not stripped and pass the last
    // test.
    if (!(kind < 0x7000 || kind == 0x7900 || kind == 0x7015 || kind > 0x7EFF)) return TStoreItemKind::Skipped;
    // The length has to fit the single byte in front, so 255 is the longest report; a cast of 256
    // would give 0.
    if (bytes.size() > 255) return TStoreItemKind::TooLong;
    item.reserve(bytes.size() + 1);
    item.push_back(static_cast<char>(bytes.size()));
    item += bytes;
    return TStoreItemKind::Item;
}

void TSourceItem::StoreReport(const std::string& report) {
    if (!FTcpServer || !FStoreReports) return;
    std::string item;
    switch (StoreItemOf(report, item)) {
    case TStoreItemKind::Skipped:
        return;
    case TStoreItemKind::TooLong:
        LogError(".StoreReport: report of " + std::to_string(report.size()) +
                 " bytes not stored (at most 255): " + BufferToHex(report.substr(0, 16)));
        return;
    case TStoreItemKind::Item:
        FTcpServer->AddStoreData(item);
        return;
    }
}

OVN_Result TSourceItem::SetOnAppData(TOVN_LocalDataServer::TAppDataHandler handler) {
    if (!FTcpServer) return OVN_Err_ServerDown;
    FTcpServer->SetOnAppData(std::move(handler));
    return OVN_No_Err;
}

// ---------------------------------------------------------------- debug files

void TSourceItem::SetDebugFile(std::string& errorText, bool on, const std::string& name, bool errorsOnly) {
    if (on) {
        FDebugFileErrorsOnly = errorsOnly;
        SetLogFile(FLogId, FOutputPath + "OVN_DLL_LOG_" + name + ".txt", errorsOnly);
    } else {
        SetLogFile(FLogId, "", false);
    }
    errorText = GetLogLastError(FLogId);
}

void TSourceItem::SetDebugStream(std::string& errorText, bool on, const std::string& name, bool errorsOnly) {
    if (on) {
        FDebugStreamErrorsOnly = errorsOnly;
        std::string header;
        GetStreamHeader(header);
        SetHeaderLine(FStreamLogId, 2, header);
        SetLogFile(FStreamLogId, FOutputPath + "OVN_Stream_LOG_" + name + ".txt", errorsOnly);
        SetLogFile(FStreamDbgLogId, FOutputPath + "OVN_StreamDbg_LOG_" + name + ".txt", errorsOnly);
    } else {
        SetLogFile(FStreamLogId, "", false);
        SetLogFile(FStreamDbgLogId, "", false);
    }
    errorText = GetLogLastError(FStreamLogId);
}

void TSourceItem::GetDebugFileName(std::string& fileName) const {
    fileName = GetLogFileName(FLogId);
}

void TSourceItem::SetDebugLogType(TLogType logType, std::uint32_t sizeLimit) {
    SetLogType(FLogId, logType, sizeLimit);
}

void TSourceItem::GetStreamHeader(std::string& text) const {
    text = FDevice ? StreamHeaderLine(FDevice->PeerType) : std::string();
}

void TSourceItem::SetLowLevelLog(bool value) {
    // Only a change is logged, but the value is passed on every time, so that a device opened
    // since the last call is brought in line too.
    if (value != FLowLevelLog) Log(".SetLowLevelLog=" + BoolText(value));
    FLowLevelLog = value;
    if (FDevice) FDevice->SetLowLevelLog(value);
    if (FTcpServer) FTcpServer->SetLowLevelLog(value);
}

void TSourceItem::SetReportLog(bool value) {
    if (value != FReportLog) Log(".SetReportLog=" + BoolText(value));
    FReportLog = value;
    FState.ReportLog = value;
    if (FActualDevice) FActualDevice->FReportLog = value;
}

// ---------------------------------------------------------------- device information

std::int32_t TSourceItem::GetFirmwareVersion() const {
    // FDevice is used below without a test of its own: an actual device implies a device. -1
    // stands for an unknown version, both as result and in the actual device, where it leads to
    // the value FDevice holds.
    if (!FActualDevice) return -1;
    const std::int32_t version = FActualDevice->FFirmwareVersion;
    return version == -1 ? FDevice->FirmwareVersion.load() : version;
}

std::uint16_t TSourceItem::GetHardFeature() const {
    return FDevice ? FDevice->HardFeature.load() : 0;
}

std::int32_t TSourceItem::GetSerialNumber() const {
    return FDevice ? FDevice->GetSerialNumberValue() : -1;
}

std::int32_t TSourceItem::GetDeviceStartState() const {
    return FDevice ? FDevice->DeviceStartState.load() : 0;
}

std::int32_t TSourceItem::GetDeviceType() const {
    return FDevice ? FDevice->DeviceType : 255;
}

bool TSourceItem::IsFileDevice() const {
    return FDevice && (FDevice->DeviceType == OVN_BinFile || FDevice->DeviceType == OVN_TxtFile ||
                       FDevice->DeviceType == OVN_RawFile);
}

std::uint16_t TSourceItem::GetServerPort() const {
    if (!FDevice || FDevice->DeviceType != OVN_Remote || !FFactory.ServerPort) return 0;
    return FFactory.ServerPort(*FDevice);
}

void TSourceItem::GetServerAddress(std::string& text) const {
    text.clear();
    if (FDevice && FDevice->DeviceType == OVN_Remote && FFactory.ServerAddress)
        text = FFactory.ServerAddress(*FDevice);
}

std::unique_ptr<TOVN_DeviceInfo> TSourceItem::GetDeviceInfo() {
    std::unique_ptr<TOVN_DeviceInfo> info = FDevice ? FDevice->GetDeviceInfo() : nullptr;
    if (!info) {
        Log(".GetDeviceInfo=nil");
        return nullptr;
    }
    if (FDevice->DeviceType == OVN_Remote) FDevice->GetIPAddress(info->Text);
    return info;
}

void TSourceItem::GetStatistics(TOVN_Statistics& statistics) {
    if (FActualDevice)
        FActualDevice->GetStatistics(statistics);
    else
        statistics.Clear();
}

OVN_Result TSourceItem::GetToolsData(std::string& text) {
    if (!FDevice || !FDevice->IsInUse()) {
        text = "No connection";
        return OVN_DeviceNotConnected;
    }
    text = FDevice->ReadAllToolsData();
    return OVN_No_Err;
}

// Reads in steps of at most 255 bytes, which also makes the cast to an 8-bit count lossless. With
// count 300 and 280 bytes held the steps are 255 and 25, then the empty ring ends the loop and
// text holds 280 bytes. A negative count reads nothing.
OVN_Result TSourceItem::GetToolsBytes(std::int32_t count, std::string& text) {
    if (!FDevice || !FDevice->IsInUse()) {
        text = "No connection";
        return OVN_DeviceNotConnected;
    }
    text.clear();
    std::int32_t left = count < 0 ? 0 : count;
    // Up to count bytes: a reply shorter than asked must show as such. The ring
    // hands out exactly what is asked, and at most 255 bytes per read.
    while (left > 0) {
        const auto held =
            static_cast<std::int32_t>(std::min<std::uint32_t>(FDevice->ToolsBuffer->GetAmount(), 255));
        if (held == 0) break;
        std::string part;
        FDevice->ReadToolsBuffer(part, static_cast<std::uint8_t>(std::min(left, held)));
        if (part.empty()) break;
        text += part;
        left -= static_cast<std::int32_t>(part.size());
    }
    return OVN_No_Err;
}
