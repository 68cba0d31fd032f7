#pragma once

// One opened measuring connection: the options of its connection string, the
// current device and its report device, report retrieval with its continuity
// checks, the per-channel state of the report conversions, recording and the
// optional local data server. The source-management layer calls every
// operation under its global lock, so a source item takes no lock of its own
// but the one through which an open running outside that lock is cancelled.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/App_CommonTypes.h"
#include "core/LogUnit.h"
#include "core/OVN_CommonTypes.h"
#include "core/OVN_DeviceInfo.h"
#include "core/OVN_ReportStruct.h"
#include "devices/OVN_BaseDevice.h"
#include "devices/OVN_Report.h"
#include "protocol/OVN_SourceState.h"
#include "sessions/OVN_SourceDevices.h"

class TOVN_Event;
class TSourceItem;

// A delivered text is already a report text line; callers see it as success.
inline constexpr OVN_Result OVN_No_Err_ASCII = static_cast<OVN_Result>(1);

// Version text of the source-management interface.
inline constexpr const char* COVNApiVersion = "21.1.0 25-06-03";

// Report orders through which the source-management layer runs a retrieval
// on the thread that placed it. State: 0 placed, 1 running, 2 done, 3 collected.
struct TGetReportItem {
    std::uint64_t ThreadId = 0;
    TSourceItem* Source = nullptr; // borrowed
    std::int32_t SourceId = -1;
    std::int32_t State = 0;
    std::string Text;
    std::int64_t ReportMs = -1;
    OVN_Result Result = OVN_No_Err;
    // Borrowed, may be null: receives the phases of Text when the source has
    // them, and is dropped otherwise.
    TLinePhases* Phases = nullptr;
};

struct TGetReportItemStruct {
    std::uint64_t ThreadId = 0;
    TSourceItem* Source = nullptr; // borrowed
    std::int32_t SourceId = -1;
    std::int32_t State = 0;
    TOVN_ReportStruct Report;
};

// Decimals of phase values of a channel measuring frequency f (Hz).
int PhaseDecimals(double f);
// The source-management result number of a device or report result (1 = success).
std::int32_t ResultToApiCode(OVN_Result result);
// The refusal of a command to a source without a device, or one being opened.
std::string NoConnectionCommandText(const std::string& command);
// "OVN_Serial" .. "OVN_FPGANet" for 0..12, the number as text above.
std::string DeviceTypeName(int deviceType);
// "unknown", "ColdStart", "WarmStart"; empty for other values.
std::string DeviceStartStateName(int state);
// Stream log column header by peer type; empty for unknown peers.
std::string StreamHeaderLine(TOVN_PeerType peer);
// The connection string as the user knows the source: without the markers
// that only steer the playback of a recorded file.
std::string OpenStringWithoutMarkers(const std::string& openString);
// The options that follow a connection string's device part are taken only at
// its end, in any letter case: a file's name may hold their words itself.
// " USERID=" with its digits (maybe none); false when the text does not end so.
bool TakeUserIdSuffix(std::string& text, std::string& digits);
// " LOOP_FOR_EVER" and " WAIT_INTERVAL", in either order.
void TakePlaybackMarkers(std::string& text, bool& loopForEver, bool& waitInterval);

enum class TStoreItemKind : std::uint8_t {
    Skipped, // a report that is not kept
    Item,    // item holds the length byte and the report
    TooLong, // a report of more than 255 bytes has no length byte
};
// The measuring-data store keeps measurements, interval-counter data, time
// stamps (a 7016 count that is a multiple of 10 as a 7015 report with a tenth
// of it) and the reports from 7F00 up.
TStoreItemKind StoreItemOf(const std::string& report, std::string& item);

class TSourceItem : public TReportConversionHost {
public:
    // Waits up to ms for the receive event between two rounds of the users check.
    using TWaitFunction = std::function<void(std::uint32_t ms)>;
    // The local time that names recorded files.
    using TClock = std::function<TDateTime()>;

    // receiveEvent and factory are borrowed and outlive the source.
    TSourceItem(std::int32_t index, TOVN_Event* receiveEvent, bool bufferFlag,
                const TSourceDeviceFactory& factory = DefaultSourceDeviceFactory());
    // Does not close the connection: the owner calls CloseConnection first.
    ~TSourceItem() override;
    TSourceItem(const TSourceItem&) = delete;
    TSourceItem& operator=(const TSourceItem&) = delete;

    // Connection strings and opening (OVN_Source.cpp).
    OVN_Result SplitConnectionString(const std::string& connectionString, std::uint8_t& userID,
                                     std::string& port, std::string& baud);
    OVN_Result OpenConnection(std::uint8_t userID, std::string port, const std::string& baud, bool blockingIO,
                              bool toolsMode);
    // Any thread, while OpenConnection runs on another: the device being
    // opened gives up its waits for a peer, and so does one that is yet to
    // be opened by that call. ClearOpenCancel, before the next open.
    void CancelOpen();
    void ClearOpenCancel();
    void CloseConnection();
    // Installs device (or none). The old device is freed with freeOldDevice,
    // otherwise handed back to the caller.
    std::unique_ptr<TOVN_BaseDevice> SetActualDevice(std::unique_ptr<TOVN_BaseDevice> device,
                                                     bool freeOldDevice);
    OVN_Result CheckTooManyUsers(std::string& errorText);
    void SetOutputPath(std::string& errorText, const std::string& path);
    bool IsOpen() const { return FActualDevice != nullptr; }
    // Borrowed; null while closed.
    TOVN_BaseDevice* GetDevice() const { return FDevice.get(); }
    TOVN_ReportDevice* GetActualDevice() const { return FActualDevice.get(); }

    // Report retrieval (OVN_SourceReport.cpp).
    OVN_Result ProcessString(std::string& raw);
    OVN_Result GetReport(std::string& text, std::int64_t& reportMs);
    void ExecuteReportOrder(TGetReportItem& order);
    bool IsDataReport() const { return FState.IsDataReport(); }
    std::int32_t GetDataIntervalMs() const;
    void SetDecimalSeparator(char separator);
    char GetDecimalSeparator() const { return FFormatSettings.DecimalSeparator; }

    // Report records (OVN_SourceRecords.cpp).
    void GetReportStruct(TGetReportItemStruct& order);
    OVN_Result GetReportString(std::string& text);

    // Device commands (OVN_SourceCommands.cpp).
    OVN_Result SendCommand(std::string& command);
    std::int32_t GetPendingCmdCount();
    OVN_Result ResetDevice();
    OVN_Result RequestConnectedUser();
    void SetOpt7019(bool value);
    // The report conversion follows: raw data reports are shown only in expert mode.
    void SetExpertMode(bool value);

    // Recording and the data-service taps (OVN_SourceFiles.cpp).
    bool SaveBinaryData(const std::string& name);
    // False when no recording was running.
    bool StopSaveBinaryData();
    // False when the file could not be created or another writer holds it.
    bool SaveReportData(const std::string& name);
    bool StopSaveReportData();
    bool IsReportDataOpen() const { return FReportDataFd >= 0; }
    std::string GetReportDataFileName() const { return FReportDataFileName; }
    void WriteReportRecord(TOVN_ReportStruct& record);
    bool StartTcpServer(std::uint16_t& port);
    bool StopTcpServer();
    void GetTcpServerStatus(std::string& text) const;
    void TakeDllData(const std::string& line);
    void TakeReportRecord(TOVN_ReportStruct& record);
    void TakeLogData(const std::string& line, std::int32_t logType, TDateTime time);
    // A binary report of the device, while the data server stores.
    void StoreReport(const std::string& report);
    OVN_Result SetOnAppData(TOVN_LocalDataServer::TAppDataHandler handler);
    // Borrowed; null until the first start.
    TOVN_LocalDataServer* GetTcpServer() const { return FTcpServer.get(); }

    // Diagnostics and device information (OVN_SourceFiles.cpp).
    void SetDebugFile(std::string& errorText, bool on, const std::string& name, bool errorsOnly);
    void SetDebugStream(std::string& errorText, bool on, const std::string& name, bool errorsOnly);
    void GetDebugFileName(std::string& fileName) const;
    void SetDebugLogType(TLogType logType, std::uint32_t sizeLimit);
    void GetStreamHeader(std::string& text) const;
    void SetLowLevelLog(bool value);
    void SetReportLog(bool value);
    std::int32_t GetFirmwareVersion() const;
    std::uint16_t GetHardFeature() const;
    std::int32_t GetSerialNumber() const;
    std::int32_t GetDeviceStartState() const;
    std::int32_t GetDeviceType() const;
    bool IsFileDevice() const;
    std::uint16_t GetServerPort() const;
    void GetServerAddress(std::string& text) const;
    // Owned by the caller; null while the serial number is unknown.
    std::unique_ptr<TOVN_DeviceInfo> GetDeviceInfo();
    void GetStatistics(TOVN_Statistics& statistics);
    OVN_Result GetToolsData(std::string& text);
    OVN_Result GetToolsBytes(std::int32_t count, std::string& text);

    // Continuity checks (OVN_SourceReport.cpp).
    void CheckDataPerSecondCounter(std::string& message, bool addPrefix);
    void CountMeasurement() { ++FState.timestampCounter; }
    void ResetDataChecks() { FState.ResetDataChecks(); }
    void ResetPhaseData() { FState.ResetPhaseData(); }

    // Conversion host.
    std::uint8_t GetPeerType() const override;
    void AddTransmitBufferOverflow() override;
    std::uint32_t GetReceivedSec() const override;
    void SetReceivedSec(std::uint32_t value) override;
    std::string Check7902Report(const std::string& payload) override;
    std::string GetConnectedUsersText(const std::string& payload) override;
    std::uint8_t GetUserID() const override;
    bool IsIVCOnly() const override;
    void SetIsIVConly(bool flag) override;
    void DataChecksReset() override { FFirstCheckFlag = true; }
    std::string CheckDataPerSecondCounter(int kind) override;
    void ReSync() override;
    void SetReferenceClockError(bool error) override;
    void WriteReportData(const std::string& line) override;
    std::string GetDllInfo() const override { return COVNApiVersion; }

    // Identity, files and logging.
    const std::int32_t FIndex;
    const std::string FName;
    std::int32_t FLogId = -1;
    std::int32_t FStreamLogId = -1;
    std::int32_t FStreamDbgLogId = -1;
    std::string FOutputPath;
    std::string FVersionText = "Device Version not received yet";
    bool FLowLevelLog = false;
    bool FReportLog = false;
    bool FDebugFileErrorsOnly = false;
    bool FDebugStreamErrorsOnly = false;
    // Binary reports go to the data server's store (taken from the factory at the server's start).
    bool FStoreReports = false;

    // Creation options.
    TOVN_Event* const FReceiveEvent;
    const bool FBufferFlag;
    bool FExpertMode = false;
    bool FOpt7019 = false;
    std::int32_t FCalibFactor = 1000;
    TFormatSettings FFormatSettings;

    // Options of the current connection string.
    bool FNTD = false;
    bool FHOST = false;
    bool FLoopForEver = false;
    bool FWaitInterval = false;

    // Current connection.
    std::string FErrorText;
    bool FTextSource = false;
    bool FRecordsKept = false;
    // Raw reports kept for delivery ahead of the device, oldest first.
    std::deque<std::string> FProcessStringReceived;
    std::string FProcessStringReceived_ASCII;

    // Report state besides the conversion state.
    bool FIVCDataReceived = false;
    bool FIsIVCOnly = false;
    std::string FLastRawReport;
    std::string FLastErrorText;
    bool FKeep7016 = false;
    TGetReportItem* FReportOrder = nullptr; // borrowed while it runs
    // Values in the last measurement line of a ColdFire counter (serial rate limit).
    std::int32_t FLastValueCount = 0;

    // Continuity: the counters live in FState.
    bool FFirstCheckFlag = true;

    // Report conversions read and write this; FState.Host is this source.
    TReportConversionState FState;

    // Replaceable for tests.
    TWaitFunction FWait;
    TClock FClock;

protected:
    const TSourceDeviceFactory& FFactory;
    std::unique_ptr<TOVN_BaseDevice> FDevice;
    std::unique_ptr<TOVN_ReportDevice> FActualDevice;
    std::unique_ptr<TOVN_LocalDataServer> FTcpServer;
    // The report-data file; -1 while not recording.
    int FReportDataFd = -1;
    std::string FReportDataFileName;

private:
    // The device that OpenConnection is opening, borrowed, and the cancel of that call.
    std::mutex FOpeningLock;
    TOVN_BaseDevice* FOpeningDevice = nullptr;
    bool FOpenCancelled = false;

    TSourceDeviceArgs DeviceArgs() const;
    // The common steps of every new device: logging, blocking mode, tools
    // mode, user id, open. The device is installed on success.
    OVN_Result OpenNewDevice(std::unique_ptr<TOVN_BaseDevice> device, std::uint8_t userID, bool setUserID,
                             bool blockingIO, bool toolsMode);
    OVN_Result OpenTcp(const std::string& address, const std::string& baud, std::uint8_t userID,
                       bool blockingIO, bool toolsMode);
    OVN_Result OpenArchive(const std::string& address, const std::string& baud, std::uint8_t userID,
                           bool blockingIO, bool toolsMode);
    OVN_Result OpenNetwork(std::string port, const std::string& baud, std::uint8_t userID, bool blockingIO,
                           bool toolsMode);
    OVN_Result OpenLocal(const std::string& port, const std::string& baud, std::uint8_t userID,
                         bool blockingIO, bool toolsMode, bool& created);
    OVN_Result MissingKind(const std::string& kind);
    OVN_Result UsersCheckAttempt(std::string& errorText, bool& kept);
    void SetHeaderLine(std::int32_t logId, std::size_t line, const std::string& text);
    void Log(const std::string& text) const;
    void LogError(const std::string& text) const;

    // Report retrieval helpers (OVN_SourceReport.cpp).
    // Applies a fatal transport state; prefix names the calling method.
    void FatalState(OVN_Result result, std::string& text, const std::string& prefix);
    void PacePlayback(bool measurement);
    // Record form (OVN_SourceRecords.cpp).
    void ReadRecordDevice(TOVN_ReportStruct& r);
    bool ReadOtherDevice(TOVN_ReportStruct& r);
    // True when the measurement is one to drop after a repeat from a time stamp.
    bool DropRepeatedMeasurement(const char* firstLog);
    void ApplyStatusEffects(TOVN_ReportStruct& r);
    void KeepVersion(const std::string& text);
    std::string DatedFileName(const std::string& name, const char* suffix) const;
};
