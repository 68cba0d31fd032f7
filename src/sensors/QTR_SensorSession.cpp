#include "sensors/QTR_SensorSession.h"

#include <utility>

#include "core/QTR_Messages.h"

TQTR_SensorDM::TQTR_SensorDM(std::int32_t logId, std::int32_t sessionIndex) {
    FName = "TQTR_SensorDM";
    BaseCreate(logId, sessionIndex, false);
}

TSensorSessionItem::TSensorSessionItem(std::int32_t logId, std::int32_t index,
                                       TSessionStateHandler onStateChange, TSessionMessageHandler onMessage)
    : FOnStateChange(std::move(onStateChange)), FOnMessage(std::move(onMessage)) {
    SessionType = stSensor;
    BaseCreate(logId, index);
    Channels.Init(2);
    const std::string letter(1, SessionLetter(index));
    for (int n = 1; n <= CChannelDataChannels; ++n)
        Channels.SetName(n, "Sensor_" + letter + std::to_string(n));
    MinRateIndex = 6;
    MaxRateIndex = 13;
}

TSensorSessionItem::~TSensorSessionItem() {
    BaseDestroy();
}

void TSensorSessionItem::SetChannels(const TOVN_ChannelData& channels) {
    Channels = channels;
}

std::unique_ptr<TDataManagement> TSensorSessionItem::CreateDatamanager() {
    return std::make_unique<TQTR_SensorDM>(LogId, Index);
}

void TSensorSessionItem::Message(std::int32_t kind, std::int32_t code, std::int32_t subCode,
                                 const std::string& text) {
    if (FOnMessage) FOnMessage(Index, code, subCode, text, kind, false);
}

void TSensorSessionItem::AddError(std::int32_t code, std::int32_t subCode, const std::string& text) {
    Message(0, code, subCode, text);
}

void TSensorSessionItem::AddWarning(std::int32_t code, std::int32_t subCode, const std::string& text) {
    Message(1, code, subCode, text);
}

void TSensorSessionItem::AddInfo(std::int32_t code, std::int32_t subCode, const std::string& text) {
    Message(2, code, subCode, text);
}

void TSensorSessionItem::Debug(std::string& errorText, std::int32_t level) {
    DebugLevel = level;
    errorText.clear();
}

void TSensorSessionItem::DebugFlags(bool reportLog, bool lowLevelLog) {
    DebugReport = reportLog;
    DebugLowLevel = lowLevelLog;
}

void TSensorSessionItem::SetRangeInfo(std::int32_t row, double min, double max, bool warning) {
    if (row < 1 || row > CMaxRanges) return;
    if (static_cast<std::int32_t>(FRanges.size()) < row) FRanges.resize(static_cast<std::size_t>(row));
    FRanges[static_cast<std::size_t>(row - 1)] = TSensorRangeInfo{min, max, warning};
}

TSensorRangeInfo TSensorSessionItem::GetRangeInfo(std::int32_t row) const {
    if (row < 1 || row > GetRangeCount()) return {};
    return FRanges[static_cast<std::size_t>(row - 1)];
}

void TSensorSessionItem::SetAlarmParams(std::int32_t repeatCount, std::int32_t idleMinutes, bool logAlarms) {
    AlarmRepeatCount = repeatCount;
    AlarmIdleMinutes = idleMinutes;
    LogAlarms = logAlarms;
}

bool TSensorSessionItem::OpenDevice(std::string& errorText) {
    if (!FSensorDevice) {
        errorText = "No sensor device";
        return false;
    }
    errorText.clear();
    Connected = true;
    if (FOnStateChange) FOnStateChange(this);
    return true;
}

void TSensorSessionItem::CloseDevice(bool) {
    if (!Connected) return;
    Connected = false;
    if (FOnStateChange) FOnStateChange(this);
}

void TSensorSessionItem::SetSensorDevice(std::unique_ptr<TQTR_BaseSensorDevice> device) {
    FSensorDevice = std::move(device);
}
