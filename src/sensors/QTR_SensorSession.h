#pragma once

// The least sensor session: a session of type 1 with its sensor device (none
// until one is opened) and its sensor data manager, enough for windows to bind
// one. The session's polling of its device and the alarms come later.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/App_DataManagement.h"
#include "sensors/QTR_BaseSensorDevice.h"
#include "sessions/App_Sessions.h"

// The sensor data manager; its rings come with the sensor subsystem.
class TQTR_SensorDM : public TDataManagement {
public:
    TQTR_SensorDM(std::int32_t logId, std::int32_t sessionIndex);
};

class TSensorSessionItem : public TSessionItem {
public:
    static constexpr std::int32_t CMaxRanges = 24;

    TSensorSessionItem(std::int32_t logId, std::int32_t index, TSessionStateHandler onStateChange,
                       TSessionMessageHandler onMessage);
    ~TSensorSessionItem() override;

    void SetChannels(const TOVN_ChannelData& channels) override;
    std::unique_ptr<TDataManagement> CreateDatamanager() override;
    void AddError(std::int32_t code, std::int32_t subCode, const std::string& text) override;
    void AddInfo(std::int32_t code, std::int32_t subCode, const std::string& text) override;
    void AddWarning(std::int32_t code, std::int32_t subCode, const std::string& text) override;
    void UpdateOptions(std::uint32_t) override {}
    void SetCommand(const std::string&, const std::string&) override {}
    void Debug(std::string& errorText, std::int32_t level) override;
    void DebugFlags(bool reportLog, bool lowLevelLog) override;
    // Fails while the session has no sensor device.
    bool OpenDevice(std::string& errorText) override;
    void CloseDevice(bool stopServer) override;
    bool GetReport() override { return false; }

    // Null until the device exists.
    TQTR_BaseSensorDevice* GetSensorDevice() const { return FSensorDevice.get(); }
    void SetSensorDevice(std::unique_ptr<TQTR_BaseSensorDevice> device);

    // Rows 1..24; other rows are ignored, and read as an empty range.
    void SetRangeInfo(std::int32_t row, double min, double max, bool warning);
    TSensorRangeInfo GetRangeInfo(std::int32_t row) const;
    // The rows set so far: the highest row given.
    std::int32_t GetRangeCount() const { return static_cast<std::int32_t>(FRanges.size()); }
    void SetAlarmParams(std::int32_t repeatCount, std::int32_t idleMinutes, bool logAlarms);

    // The sensor is read alongside a counter session and closes without one.
    bool NeedsOVNSession = false;
    std::int32_t AlarmRepeatCount = 0;
    std::int32_t AlarmIdleMinutes = 0;
    bool LogAlarms = false;

private:
    void Message(std::int32_t kind, std::int32_t code, std::int32_t subCode, const std::string& text);

    std::unique_ptr<TQTR_BaseSensorDevice> FSensorDevice;
    std::vector<TSensorRangeInfo> FRanges;
    TSessionStateHandler FOnStateChange;
    TSessionMessageHandler FOnMessage;
};
