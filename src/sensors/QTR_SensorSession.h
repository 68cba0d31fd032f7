#pragma once

// Sensors as measuring sessions: the demo sensor and the SNMP module (type 1)
// and the LabJack T4 (type 2). A session opens its sensor device, turns the
// device's records into samples of its data manager, passes interval and
// channel commands on, checks every sample against the channels' warning
// ranges and reports what happens as user messages.
//
// Threads: the report thread takes the records (GetReport); open, close,
// commands, settings and the alarm options come from the GUI thread. The device
// is held by shared ownership: whoever uses it takes a hold with
// GetSensorDevice, so the session may drop its own hold (a lost module, a new
// open) while a window or the report thread still reads the old device.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sensors/QTR_BaseSensorDevice.h"
#include "sensors/QTR_SensorDM.h"
#include "sessions/App_Sessions.h"

class TNetSystem;

// When range warnings are raised and whether they go into the log files.
struct TSensorAlarmParams {
    std::int32_t RepeatCount = 0;
    std::int32_t IdleMinutes = 0;
    bool AddToLog = false;
};

// "RepeatCount, IdleMinutes, True|False".
std::string SensorAlarmParamsToText(const TSensorAlarmParams& params);
// False (params unchanged) unless the text has exactly three ", " parts of
// which the first two are integers.
bool SensorAlarmParamsFromText(const std::string& text, TSensorAlarmParams& params);

class TSensorSessionItem : public TSessionItem {
public:
    static constexpr std::int32_t CMaxRanges = 24;
    // Milliseconds of a monotonic clock; replaceable for tests of the idle time.
    using TTickSource = std::function<std::uint64_t()>;

    TSensorSessionItem(std::int32_t logId, std::int32_t index, TSessionStateHandler onStateChanged,
                       TSessionMessageHandler onMessage);
    ~TSensorSessionItem() override;

    void SetChannels(const TOVN_ChannelData& channels) override;
    std::unique_ptr<TDataManagement> CreateDatamanager() override;
    std::int32_t GetInterval() const override;
    void AddError(std::int32_t code, std::int32_t subCode, const std::string& text) override;
    void AddInfo(std::int32_t code, std::int32_t subCode, const std::string& text) override;
    void AddWarning(std::int32_t code, std::int32_t subCode, const std::string& text) override;
    void UpdateOptions(std::uint32_t options) override;
    void SetCommand(const std::string& command, const std::string& caption) override;
    void Debug(std::string& errorText, std::int32_t level) override;
    void DebugFlags(bool reportLog, bool lowLevelLog) override;
    void SetOpenParams(const std::string& openString, std::int32_t connectionType, TColor color,
                       const std::string& friendlyName) override;
    // Creates and opens a new device for the open string.
    bool OpenDevice(std::string& errorText) override;
    // Stops polling; the device is kept until the next open.
    void CloseDevice(bool stopServer) override;
    // Report thread: one record; true when one was taken.
    bool GetReport() override;
    void ReadSettings(TAppSettings& settings, const std::string& prefix) override;
    void SaveSettings(TAppSettings& settings, const std::string& prefix) override;

    // A hold on the device, or none. Keep it while the device is used.
    std::shared_ptr<TQTR_BaseSensorDevice> GetSensorDevice() const;
    // Puts a device in place without opening it.
    void SetSensorDevice(std::shared_ptr<TQTR_BaseSensorDevice> device);
    TQTR_SensorDM* GetSensorDM() const { return SensorDM; }

    // The check timer found no counter session: closes with "(missing PHM)".
    void SetOVNmissing();
    // The warning range of channel 1..24. The session keeps the ranges (a module
    // that cannot be reached frees its device) and hands them to every device.
    void SetRangeInfo(std::int32_t channel, const TSensorRangeInfo& range);
    TSensorRangeInfo GetRangeInfo(std::int32_t channel) const;
    void SetAlarmParams(std::int32_t repeatCount, std::int32_t idleMinutes, bool addToLog);
    TSensorAlarmParams GetAlarmParams() const;
    // The warning text of one sample, empty when there is none. Report thread.
    std::string CheckRanges(const std::vector<double>& values);

    // Devices made from now on poll with this clock (the system clock when empty).
    void SetPollClock(TSensorPollClock clock);
    void SetTickSource(TTickSource tick);
    // Resolves the host names of open strings ("HOST:/name"); borrowed, none for the system's.
    void SetNetSystem(TNetSystem* net) { FNet = net; }

    // The sensor accompanies a counter measurement; the demo sensor does not.
    std::atomic<bool> NeedsCounterSession{true};
    std::atomic<bool> OVNMissing{false};
    std::atomic<bool> ConnectionLost{false};

protected:
    // Subclasses give their class name, which names the session in its log lines.
    TSensorSessionItem(const std::string& className, std::int32_t logId, std::int32_t index,
                       TSessionStateHandler onStateChanged, TSessionMessageHandler onMessage);
    // The device for the open string with the parameter it opens with; none for
    // an open string this session does not know.
    virtual std::shared_ptr<TQTR_BaseSensorDevice> CreateDevice(const std::string& openString,
                                                                std::string& parameter);

private:
    void Message(std::int32_t kind, std::int32_t code, std::int32_t subCode, const std::string& text);
    // "HOST:/name" (an optional ":port" after it is dropped) becomes the one IPv4
    // address of the name; false with the error text when there is not exactly one.
    bool ResolveHost(std::string& parameter, std::string& errorText);
    // Drops the session's hold when it still holds this device.
    void ReleaseDevice(const std::shared_ptr<TQTR_BaseSensorDevice>& device);
    void SetupDevice(TQTR_BaseSensorDevice& device, const std::string& parameter);
    // The session's ranges to the device; the device's channels are written from then on.
    void HandRanges(TQTR_BaseSensorDevice& device);
    void ReadRanges(TAppSettings& settings, const std::string& prefix);
    bool SendToDevice(const std::string& command);
    void ReportAuswerten(TQTR_BaseSensorDevice& device, const std::vector<double>& values);
    void ThreadReport(TQTR_BaseSensorDevice& device, const std::string& text);
    void DoDataReset(std::int32_t code);
    void DoChannelCount(std::int32_t code, std::int32_t count);

    TSessionStateHandler OnStateChanged;
    TSessionMessageHandler OnMessage;
    TQTR_SensorDM* SensorDM = nullptr; // the base's data manager
    std::string SettingsPrefix;

    mutable std::mutex FDeviceLock;
    std::shared_ptr<TQTR_BaseSensorDevice> Device;
    TSensorPollClock FPollClock;

    // Guards AlarmParams, the ranges and the state of the range check.
    mutable std::mutex FAlarmLock;
    TSensorAlarmParams AlarmParams;
    std::array<TSensorRangeInfo, CMaxRanges + 1> FRanges{}; // [1..24]
    // The channels whose "RangeInfo_" keys are written: the ones read and the device's.
    std::int32_t FRangeCount = 0;
    TNetSystem* FNet = nullptr;
    std::int32_t OutOfRangeCount = 0;
    // 0: no warning yet.
    std::uint64_t LastWarningTick = 0;
    TTickSource FTick;

    // Guards the base's Interval, which the report thread follows the device with.
    mutable std::mutex FIntervalLock;
};

class TLabJackSessionItem : public TSensorSessionItem {
public:
    TLabJackSessionItem(std::int32_t logId, std::int32_t index, TSessionStateHandler onStateChanged,
                        TSessionMessageHandler onMessage);

protected:
    std::shared_ptr<TQTR_BaseSensorDevice> CreateDevice(const std::string& openString,
                                                        std::string& parameter) override;
};
