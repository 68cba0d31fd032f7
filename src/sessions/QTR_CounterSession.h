#pragma once

// The measuring session of one counter (session type 0): its source in the
// source-management layer, its phase-counter and interval-counter data
// managers, its clock alarms and the state of the running measurement. The main
// window creates, configures, opens and closes it on the GUI thread; the report
// thread calls GetReport, which reads the next report and evaluates it.
//
// A counter can also be shown as a pair: the owner, which carries the phase
// part and owns everything, and an interval-counter copy (CopyIVCPart), which
// shows only the interval part of the same device. The copy never opens, closes
// or reads the device. Both data managers are shared between the two, so that
// whichever goes last frees them; the owner detaches its events when it goes.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "core/App_CommonTypes.h"
#include "core/OVN_ChannelData.h"
#include "core/OVN_DGXData.h"
#include "core/OVN_PhaseValue.h"
#include "core/OVN_RSXSettings.h"
#include "core/OVN_ReportStruct.h"
#include "core/QTR_Messages.h"
#include "data/ClockAlarmDefs.h"
#include "data/IVC_DataManagement.h"
#include "data/PHM_DataManagement.h"
#include "protocol/OVN_Header.h"
#include "sessions/App_Sessions.h"
#include "sessions/QTR_Sessions.h"

class TOVNSessionItem : public TSessionItem {
public:
    // Interval of the raw-data mode by the low four bits of an interval command, ms.
    static constexpr std::array<std::int32_t, 16> CIntervalMs = {
        1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 0, 0};
    static constexpr std::uint32_t CNoHeader = 0x10000;
    // Longest text the source layer takes or hands back.
    static constexpr std::size_t CTextMax = 1023;

    TOVNSessionItem(std::int32_t logId, std::int32_t index, TSessionStateHandler onStateChanged,
                    TSessionMessageHandler onMessage);
    // The interval-counter copy of owner; the two stay paired until either goes.
    static std::unique_ptr<TOVNSessionItem> CopyIVCPart(TOVNSessionItem& owner);
    ~TOVNSessionItem() override;

    // Channels and virtual channels, 1..24.
    void SetChannels(const TOVN_ChannelData& channels) override;
    void SetIVCChannels(const TOVN_ChannelData& channels);
    void SetIVCVirtualChannels(const TOVN_ChannelData& channels);
    std::int32_t GetIVCVirtualChannelCount();
    void GetIVCVirtualFactors(std::int32_t row, TVirtualFactors& factors);
    void SetIVCVirtualFactors(std::int32_t row, const TVirtualFactors& factors);

    // Data managers.
    std::unique_ptr<TDataManagement> CreateDatamanager() override;
    TDataManagement* GetDataManager() override;
    void SetScaleFactor(std::int32_t level, std::int32_t factor) override;

    // Logging and debug files of the source.
    void SetLogId(std::int32_t logId) override;
    void Debug(std::string& errorText, std::int32_t level) override;
    void DebugFlags(bool reportLog, bool lowLevelLog) override;
    void SetDebugPath(std::string& errorText, const std::string& path) override;
    void SetDebugStream(std::int32_t level);

    // Open parameters and options.
    void SetOpenParams(const std::string& openString, std::int32_t connectionType, TColor color,
                       const std::string& friendlyName) override;
    // Bit 0x20: the log time-zone option changed.
    void UpdateOptions(std::uint32_t options) override;
    void SetDecimalSeparator(char separator);
    virtual void SetDeviceStartState(std::uint8_t state) { FDeviceStartState = state; }
    void SetSaveBinaryData(bool on);
    void SetSaveReportData(bool on);

    // Accessors.
    TConnectionType GetConnectionType() const { return static_cast<TConnectionType>(ConnectionType); }
    std::uint8_t GetUserID();
    std::int32_t GetFirmwareVersion();
    std::uint16_t GetHardFeature();
    virtual std::int32_t GetCalibrationScale();
    std::int32_t GetSerialNumber() override;
    TDateTime GetPHMTime() const;
    // The session that carries the interval data; null when there is none.
    TOVNSessionItem* GetIVCSession();
    TOVNSessionItem* GetTwin() const { return FTwin; }
    bool TakeDeviceInterruptedError();
    bool IsPHM2() const override { return FIsPHM2; }

    // Predicates on the current data header; all false before the first one.
    virtual bool HasFrequencyData() const;
    virtual bool HasIVCDiffData() const;
    virtual bool HasPhaseTheoData() const;
    bool HasPhaseData() const;
    bool IsAverageMode() const;
    bool IsRawDataMode() const;
    bool IsRawDataAvgMode() const { return FModeIndex == 7; }
    bool HasPHMPart() const;
    bool HasIVCPart() const;
    bool IsCalibrationChangeSafe();

    // Messages to the main window; they always go through its queue.
    void AddError(std::int32_t code, std::int32_t subCode, const std::string& text) override;
    void AddInfo(std::int32_t code, std::int32_t subCode, const std::string& text) override;
    void AddWarning(std::int32_t code, std::int32_t subCode, const std::string& text) override;

    // Connection and commands; GUI thread, and the report thread on read errors.
    bool OpenDevice(std::string& errorText) override;
    void CloseDevice(bool stopServer) override;
    void CheckUsbAttached(const std::string& deviceName);
    virtual bool SendCommand(const std::string& command);
    void SetCommand(const std::string& command, const std::string& caption) override;
    static bool IsIntervalCommand(const std::string& command);
    static bool IsRawModeCommand(const std::string& command);

    // Report retrieval; report thread only.
    bool GetReport() override;
    // The retrieval result; text holds the report line, empty when there was none.
    std::int32_t ReadReport(std::string& text);
    void ReadReportStruct(TOVN_ReportStruct& report);
    // True when the device was opened again (a write error or a server that
    // went down gets one reopen attempt).
    bool ThreadEvent_GetReportError(std::int32_t code, std::int32_t result, const std::string& text);
    bool ThreadEvent_GetReportStructError(std::int32_t code, const TOVN_ReportStruct& errorReport);

    // Status reports and data headers; report thread.
    virtual void ThreadEvent_Report(std::uint16_t code, const std::string& text);
    virtual void ThreadEvent_ReportStruct(const TOVN_ReportStruct& report);
    void SetDataHeader(std::uint16_t word, bool hadHeader, bool fromHeaderReport);
    void PHMtimePlausibilityCheck();
    void SetConnectedUsers(const std::string& text);
    // The texts of user slots 1..4 in a device's list of connected users;
    // "unknown" for a slot the list does not name.
    static std::array<std::string, 4> ParseConnectedUsers(const std::string& text);
    // Device requests; GUI thread.
    bool RequestConnectedUser();
    bool ResetDevice();

    // Correction data; the device's own data come back in its 0x7902 report.
    void GetRSXChannelSettings(std::int32_t channel, TRSXChannel& entry) const;
    bool RSXSettingsChanged(const TRSXSettings& settings) const;
    virtual void SetRSXSettings(const TRSXSettings& settings);
    TRSXSettings GetRSXSettings() const;

    // Nominal frequencies, channels 1..24; the session's user values win over
    // the device-info list, which fills a session that has none.
    double GetNomFreq(std::int32_t channel);
    double SetNomFreq(std::int32_t channel, double value);
    void UpdateNominalFrequencies();
    void BeginUpdate();
    void EndUpdate();

    // Interval calibration, values in ns.
    void SetUseDeviceCalibration(bool use);
    void UserChangedDeviceCalibration(const TChannelValues& values);
    // Wraps the value into -5e8..5e8; false when it cannot be sent.
    bool CheckCalibrationRange(double& value);
    void TransmitDeviceCalibrationData(std::string& errorText, const TChannelValues& values);

    void SetRef20MHz(bool on);
    // False when the server runs on another port; the new one is kept for the next start.
    bool SetLocalTcpServer(bool run, std::uint16_t port);
    void GetStatistics(TOVN_Statistics& statistics);
    bool StartSaveBinaryData();
    bool StartSaveReportData();

    // Settings under the main window's prefix; read before the device is opened.
    void ReadSettings(TAppSettings& settings, const std::string& prefix) override;
    void SaveSettings(TAppSettings& settings, const std::string& prefix) override;
    // Turns the linear combinations of old settings into virtual channels; v1 and
    // v2 receive the channel numbers of the combinations converted. The first form
    // works on the application settings.
    bool TransformLinComb(std::int32_t& v1, std::int32_t& v2);
    bool TransformLinComb(TAppSettings& settings, std::int32_t& v1, std::int32_t& v2);

    // Settings and state of the session, read by the main window and its dialogs.
    std::int32_t MultiID = -1;
    // The open's thread clears it for the simulator while the main window may
    // show the change dialog of the source being opened.
    std::atomic<bool> ClearBuffer{false};
    std::int32_t DemoChannels = 4;
    std::uint8_t DemoMode = 1;
    std::int32_t DemoRate = 9;
    bool DemoDGX = true;
    bool DemoIVC = true;
    bool RunLocalTcpServer = false;
    std::uint16_t LocalTcpServerPort = 0;
    bool UseDeviceCalibration = false;
    char DecimalSeparator = ',';
    bool ReportStruct = false;
    bool RawAvg = false;
    std::int32_t RawIntervalIndex = -1;
    std::uint16_t TCPDataPort = 0;
    std::uint8_t UserID = 255;
    bool WaitRawTimestamp = false;
    bool ReferenceClockError = false;
    // Signal names of the digital-input cards 1..8, bits 0..31: [card - 1][bit].
    static constexpr std::int32_t CDGXCards = 8;
    static constexpr std::int32_t CDGXBits = 32;
    std::array<std::array<std::string, CDGXBits>, CDGXCards> FDGXSignalNames;
    TOVN_ChannelData FIVCChannels;
    TOVN_ChannelData FIVCVirtualChannels;
    std::string FIVCVirtualDescription;

    // Borrowed views of the shared data managers.
    TPHM_DataManagement* PHM_DM = nullptr;
    TIVC_DataManagement* IVC_DM = nullptr;

    // Measurement state. The report thread writes it; the GUI thread reads
    // single values without a lock.
    // Device time of the last report, rounded down to the interval grid once the
    // time base runs; FDeviceMsUnrounded as the device sent it (-1 = unknown).
    std::int64_t FDeviceMs = -1;
    std::int64_t FDeviceMsUnrounded = -1;
    TDateTime FPHMDateTime = std::numeric_limits<double>::quiet_NaN();
    TDateTime FPHMDateTimeStart = std::numeric_limits<double>::quiet_NaN();
    TDateTime FLocalDateTime = std::numeric_limits<double>::quiet_NaN();
    TDateTime FLocalDateTimeStart = std::numeric_limits<double>::quiet_NaN();
    bool FPHMtimeCheckNeeded = false;
    // The decoded current data header; report thread only. It exists from
    // construction; FHadHeader tells whether one was applied.
    std::unique_ptr<TOVNHeader> FHeader;
    // Copies of the applied header for the GUI thread: its mode (CNoHeaderMode
    // while none or invalid), interval in ms (0) and interval index (-1).
    static constexpr std::int32_t CNoHeaderMode = -1;
    std::atomic<bool> FHadHeader{false};
    std::atomic<std::int32_t> FHeaderMode{CNoHeaderMode};
    std::atomic<std::int32_t> FHeaderIntervalMs{0};
    std::atomic<std::int32_t> FHeaderIntervalIndex{-1};
    std::uint32_t FHeaderWord = CNoHeader;
    std::uint32_t FLastHeaderWord = CNoHeader;
    // Also read by a refused command's message outside the use lock.
    std::atomic<std::int32_t> FIntervalIndex{-1};
    std::uint8_t FModeIndex = 255;
    // Read by the info window on the GUI thread.
    std::atomic<bool> FHasPPI{false};
    std::uint8_t FPPI = 0;
    std::string FPPIText;
    std::uint8_t FScrambler = 255;
    std::string FScramblerText;
    TDateTime FPHMDateTimeStartINI = std::numeric_limits<double>::quiet_NaN();
    std::uint64_t FRSXWaitStart = 0;
    std::int32_t FRSXRepeatCount = 0;
    std::string FIgnoredTimeStamp;
    TOVN_ReportStruct FIgnoredTimeStampReport;
    std::int32_t FOverflowCounter = 0;
    // Written by the report thread, read by the info window on the GUI thread.
    std::string GetLastTimeStamp() const;
    void SetLastTimeStamp(const std::string& seconds);
    bool FPLLUnlocked = false;
    std::int32_t FPLLOkCount = 0;
    bool FCalibrationKnown = false;
    bool FRSXDataKnown = false;
    bool Ref20MHz = false;
    std::int32_t FUpdateCounter = 0;
    std::uint8_t FDeviceStartState = 0;
    std::atomic<bool> FIsPHM2{false};
    bool FPPIPending = false;
    // Set by the GUI thread, taken by the report thread's next header report.
    std::atomic<bool> FReCenterPending{false};
    std::string FVersionText;
    std::atomic<bool> FDeviceInterruptedError{false};
    // A report was evaluated since the device was opened; a played file that
    // ends without one holds nothing readable.
    std::atomic<bool> FReportRead{false};
    std::uint16_t FHardFeature = 0;
    bool FPHMOnly = false;
    bool FIVCOnly = false;
    // Set from the data manager's events on either thread; read by the info window.
    std::atomic<std::int32_t> FDGXCount{0};
    // Names and inputs out of use of digital-input cards 1..8; GUI thread only.
    TDGXCards FDGXData;
    std::int32_t FDebugStream = 0;
    bool FWaitBufferCleared = false;
    bool FWaitRSXData = false;
    // The simulator was told its start settings (mode, interval) at opening; its
    // samples reach the logs once its header shows them.
    bool FWaitStartSettings = false;
    std::uint64_t FStartSettingsWaitStart = 0;
    bool FSaveBinaryData = false;
    bool FSaveReportData = false;
    TClockAlarmDefs* GetClockAlarms() const { return FClockAlarms.get(); }

    // The wall clock that starts the device time base and the millisecond tick of
    // the RSX read monitoring.
    std::function<std::chrono::system_clock::time_point()> Clock = [] {
        return std::chrono::system_clock::now();
    };
    std::function<std::uint64_t()> Tick = [] { return GetTickMs(); };

protected:
    // Evaluation of one report line or record; report thread.
    // phases, when given and usable, are the line's phases as its source made them.
    virtual void ReportAuswerten(const std::string& line, const TLinePhases* phases = nullptr);
    virtual void ReportAuswertenStruct(TOVN_ReportStruct& report);
    void ExtractDataLine(const std::string& line, const TLinePhases* phases = nullptr);
    void ExtractRawDataLine(const std::string& line);
    void ExtractDataReport(TOVN_ReportStruct& report);
    // Raw data in the record form are not evaluated.
    void ExtractRawDataReport(TOVN_ReportStruct&) {}
    void ResetWaitBufferCleared();
    void ResetWaitRSXData();
    // The device's calibration and correction data; report thread.
    virtual void ReadDeviceCalibration();
    virtual void SetCalibrationData(const TChannelValues& values);
    virtual void AddDeviceRSXData(const std::string& text);
    // The calls into the source layer that tests stand in for.
    virtual std::int32_t ApiOpenConnection(std::string& connection);
    virtual std::int32_t ApiSetCommand(std::string& command);
    virtual std::int32_t ApiGetReport(std::string& text, std::int64_t& deviceMs);
    virtual void ApiGetReportStruct(TOVN_ReportStruct& report);
    void StartLocalTcpServer();
    void StopLocalTcpServer();

private:
    struct TCopyTag {};
    TOVNSessionItem(TCopyTag, TOVNSessionItem& owner);

    std::string Letter() const { return std::string(1, SessionLetter(Index)); }
    void Message(std::int32_t kind, std::int32_t code, std::int32_t subCode, const std::string& text);
    void StateChanged(TSessionItem* sender);
    // Result of the open call; errorText receives the reason on failure.
    std::int32_t OpenConnection(const std::string& connection, std::string& errorText);
    bool RaiseReadError(std::int32_t code, bool reopen, const std::string& text);
    void SendChannelSelection(std::int32_t entry);
    void PostSync(std::int32_t what, std::int32_t code, std::int32_t value);
    void SamplerEvent(std::int32_t eventType, const std::string& text);
    void HandleReconnected(const std::string& text);
    // For this session and its twin: the values shown are stale while set.
    void SetDataInterrupted(bool interrupted);
    void ReferenceClockFilter(const std::string& text);
    void CloseAfterReadError(const std::string& what, bool reopened);
    // The end of a played file; an error when it held no readable report.
    void FileEnded(const std::string& text);
    void UpdateTimeBase();
    void ReadNominalFrequencies(TAppSettings& settings, const std::string& prefix);
    void AssignNomFreq(TAppSettings& settings, const std::string& text, std::int32_t start);

    // One report in either form; Record is null for a text line.
    struct TEvalInput {
        const std::string& Line;
        TOVN_ReportStruct* Record;
        std::string Fields;
        // The phases beside Line; null when there are none.
        const TLinePhases* Phases = nullptr;
    };
    // The phases of the line ReadReport read last, kept from report to report; report thread.
    TLinePhases FLinePhases;
    void Evaluate(TEvalInput& in);
    void DispatchStatus(TEvalInput& in, bool& forward);
    void DataPath(TEvalInput& in);
    void FollowHeaderWhileWaiting(std::uint16_t code);
    void HandleOverflowBit();
    void StartTimeBase();
    void TimeStampCheck();
    void AddTimeStamp(std::int64_t value);
    void MonitorRSXRead(bool recordForm);
    void EnableLogStrings(const char* logText);
    void ClearPLL();
    void ExtractDone(bool ok);
    void ApplyHardFeature(const char* where);
    std::string LogTimeText(TDateTime time) const;
    std::string WaitFlags() const;

    void PHMDataReset(std::int32_t code);
    void IVCDataReset(std::int32_t code);
    void PHMChannelCount(std::int32_t code, std::int32_t count);
    void DGXCardCount(std::int32_t code, std::int32_t count);
    void SetIVCs(std::int32_t code, std::int32_t count);

    std::int32_t FCalibrationScale = -1;
    std::unique_ptr<TClockAlarmDefs> FClockAlarms;
    // Taken by the report thread, read by the dialogs on the GUI thread.
    mutable std::mutex FRSXLock;
    TRSXSettings FRSXSettings;
    TOVNSessionItem* FTwin = nullptr; // borrowed; cleared by whichever of the pair goes first
    std::shared_ptr<TIVC_DataManagement> FIVCShared;
    bool FSerialNumberRead = false;
    TSessionStateHandler FOnStateChanged;
    TSessionMessageHandler FOnMessage;

private:
    mutable std::mutex FLastTimeStampLock;
    std::string FLastTimeStamp;
    // The session opens its source, under the use lock: the report thread's
    // reopen after a read error is the one a close from elsewhere cancels.
    std::atomic<bool> FOpeningSource{false};
};

// An integer field of a report; "$" introduces hexadecimal digits. Throws
// EConvertError for anything else.
std::int64_t ReportFieldNumber(const std::string& fields);

// The counter session at that index of the session list, or null.
inline TOVNSessionItem* GetOVNSession(std::int32_t index) {
    return GetSessionAs<TOVNSessionItem>(index);
}
