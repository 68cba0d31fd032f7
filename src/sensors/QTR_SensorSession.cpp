/*
 * Runs a sensor session from opening its device to saving its settings. OpenDevice builds a device
 * from the open string, hands it the interval, ranges and poll clock, and publishes it only once
 * it is open. After that GetReport fetches records and passes them through ReportAuswerten to the
 * data manager, which calls back into CheckRanges for each closed sample. Device, interval and
 * alarm state each have their own lock, since the report and GUI threads both reach them. Results
 * leave through the message handler, sync records and the multi-sampler.
 */
#include "sensors/QTR_SensorSession.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/App_CommonTypes.h"
#include "core/App_Settings.h"
#include "core/LogUnit.h"
#include "core/OVN_PhaseValue.h"
#include "core/OVN_Utils.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Network.h"
#include "core/QTR_Settings.h"
#include "core/QTR_Sync.h"
#include "data/QTR_SamplerSink.h"
#include "sensors/LabJack_Device.h"
#include "sensors/SNMP_Device.h"

namespace {

// Message catalogue codes.
constexpr std::int32_t CMsgIntervalChanged = 13;
constexpr std::int32_t CMsgRequestFailed = 21;
constexpr std::int32_t CMsgConnection = 71;
constexpr std::int32_t CMsgModuleMissing = 72;
constexpr std::int32_t CMsgCommandSent = 75;
constexpr std::int32_t CMsgCommandRefused = 76;

// Message classes.
constexpr std::int32_t CKindError = 0;
constexpr std::int32_t CKindWarning = 1;
constexpr std::int32_t CKindInfo = 2;

// Multi-sampler events.
constexpr std::int32_t CSamplerDataCleared = 4;
constexpr std::int32_t CSamplerClosed = 12;

// Sync record kinds.
constexpr std::int32_t CSyncDataReset = 1;
constexpr std::int32_t CSyncChannelCount = 3;
constexpr std::int32_t CSyncRateIndex = 6;

// Option flags.
constexpr std::uint32_t COptionLogSeparator = 2;
constexpr std::uint32_t COptionTempUnit = 4;

constexpr std::uint8_t CDeviceKindDemo = 0;
constexpr std::uint8_t CDeviceKindSnmp = 1;

const std::string CSnmpPrefix = "TCW122B-CM: ";
const std::string CLabJackPrefix = "LabJack-T4: ";

const char* BoolText(bool value) {
    return value ? "True" : "False";
}

// A text shorter than the prefix compares unequal, so it gives false and needs no length check.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool AlarmNumber(const std::string& text, std::int32_t& value) {
    std::int64_t number = 0;
    // Reading 64 bits first lets a number such as 3000000000 be refused instead of wrapping in the
    // cast. The value is untouched on failure.
    if (!TryStrToInt64(Trim(text), number) || number < 0 || number > INT32_MAX) return false;
    value = static_cast<std::int32_t>(number);
    return true;
}

} // namespace

// Three repeats, ten idle minutes and logging give "3, 10, True", the form that
// SensorAlarmParamsFromText reads back.
std::string SensorAlarmParamsToText(const TSensorAlarmParams& params) {
    return std::to_string(params.RepeatCount) + ", " + std::to_string(params.IdleMinutes) + ", " +
           BoolText(params.AddToLog);
}

bool SensorAlarmParamsFromText(const std::string& text, TSensorAlarmParams& params) {
    const std::vector<std::string> parts = SplitToList(text, ", ");
    if (parts.size() != 3) return false;
    // The parts go into a local first, so a bad second number cannot leave the caller's params
    // half changed.
    TSensorAlarmParams read;
    if (!AlarmNumber(parts[0], read.RepeatCount) || !AlarmNumber(parts[1], read.IdleMinutes)) return false;
    // Only the exact word "True" switches logging on; any other third part reads as false and is
    // no error.
    read.AddToLog = Trim(parts[2]) == "True";
    params = read;
    return true;
}

// ---------------------------------------------------------------------------

TSensorSessionItem::TSensorSessionItem(std::int32_t logId, std::int32_t index,
                                       TSessionStateHandler onStateChanged, TSessionMessageHandler onMessage)
    : TSensorSessionItem("TSensorSessionItem", logId, index, std::move(onStateChanged),
                         std::move(onMessage)) {}

TSensorSessionItem::TSensorSessionItem(const std::string& className, std::int32_t logId, std::int32_t index,
                                       TSessionStateHandler onStateChanged, TSessionMessageHandler onMessage)
    : OnStateChanged(std::move(onStateChanged)), OnMessage(std::move(onMessage)) {
    SessionType = stSensor;
    Name = className + "[" + std::to_string(index) + "/False]";
    BaseCreate(logId, index);
    // Read as indexes into SensorIntervalTable, 6 is 100 ms and 13 is 20,000 ms.
    MinRateIndex = 6;
    MaxRateIndex = 13;
    Channels.Init(2);
    // With the letter A the channels are named Sensor_A1, Sensor_A2 and so on until SetChannels
    // replaces the names.
    const std::string letter(1, SessionLetter(index));
    for (int n = 1; n <= CChannelDataChannels; ++n)
        Channels.SetName(n, "Sensor_" + letter + std::to_string(n));
}

TSensorSessionItem::~TSensorSessionItem() {
    Log(LogId, Name + ".Destroy");
    BaseDestroy();
    SensorDM = nullptr;
    std::shared_ptr<TQTR_BaseSensorDevice> device;
    {
        // The device is moved out under the lock and closed after it, so that other threads asking
        // for the device do not wait for the close.
        std::lock_guard<std::mutex> g(FDeviceLock);
        device = std::move(Device);
    }
    // Polling stops here; a window that still holds the device keeps it, closed.
    if (device) device->CloseConnection();
}

// Takes over colors and names only; whatever else the channel data holds stays as it is.
void TSensorSessionItem::SetChannels(const TOVN_ChannelData& channels) {
    for (int n = 1; n <= CChannelDataChannels; ++n) {
        Channels.SetColor(n, channels.GetColor(n));
        Channels.SetName(n, channels.GetName(n));
    }
}

std::unique_ptr<TDataManagement> TSensorSessionItem::CreateDatamanager() {
    Log(LogId, Name + ".CreateDatamanager");
    auto dm = std::make_unique<TQTR_SensorDM>(LogId, Index, IsCopy);
    dm->SetDefaultSyncMark("0");
    // The manager calls back through this pointer and the lambdas below, which all capture the
    // session, so it must not deliver samples once the session is gone.
    dm->SetSensorSession(this);
    dm->FOnError = [this](std::int32_t code, std::int32_t subCode, const std::string& text) {
        AddError(code, subCode, text);
    };
    dm->FOnReset = [this](std::int32_t code, TDataManagement*) { DoDataReset(code); };
    dm->FOnChannelCount = [this](std::int32_t code, std::int32_t count) { DoChannelCount(code, count); };
    // Ownership goes to the caller with the returned pointer. SensorDM only borrows the manager
    // and is cleared in the destructor.
    SensorDM = dm.get();
    return dm;
}

std::int32_t TSensorSessionItem::GetInterval() const {
    // The device is asked first because a command can change its interval before ThreadReport has
    // copied it to Interval.
    if (const auto device = GetSensorDevice()) return device->GetIntervalMs();
    std::lock_guard<std::mutex> g(FIntervalLock);
    return Interval;
}

void TSensorSessionItem::Message(std::int32_t kind, std::int32_t code, std::int32_t subCode,
                                 const std::string& text) {
    // The handler takes the kind after the text, unlike this method. Without a handler the message
    // is dropped.
    if (OnMessage) OnMessage(Index, code, subCode, text, kind, true);
}

void TSensorSessionItem::AddError(std::int32_t code, std::int32_t subCode, const std::string& text) {
    Message(CKindError, code, subCode, text);
}

void TSensorSessionItem::AddInfo(std::int32_t code, std::int32_t subCode, const std::string& text) {
    Message(CKindInfo, code, subCode, text);
}

void TSensorSessionItem::AddWarning(std::int32_t code, std::int32_t subCode, const std::string& text) {
    Message(CKindWarning, code, subCode, text);
}

// The option bits are independent: 6 sets both the log separator and the temperature unit, and
// bits not tested here are ignored.
void TSensorSessionItem::UpdateOptions(std::uint32_t options) {
    if ((options & COptionLogSeparator) != 0 && SensorDM && Settings)
        SensorDM->SetLogSeparator(Settings->LogFormatSettings.DecimalSeparator);
    if ((options & COptionTempUnit) == 0) return;
    if (const auto device = GetSensorDevice()) device->UpdateTemperatureUnit();
}

void TSensorSessionItem::SetCommand(const std::string& command, const std::string& caption) {
    // Only success is announced here, since SendToDevice has already reported a refusal.
    if (SendToDevice(command)) AddInfo(CMsgCommandSent, 0, "Cmd " + caption);
}

void TSensorSessionItem::Debug(std::string& errorText, std::int32_t level) {
    Log(LogId, Name + ".Debug " + std::to_string(level));
    // The level is kept even without a device; SetupDevice then applies it when the next one is
    // opened.
    DebugLevel = level;
    errorText.clear();
    const auto device = GetSensorDevice();
    if (!device) return;
    device->SetDebugLogType(logCreateNew, 0);
    const std::string letter(1, SessionLetter(Index));
    // Level 0 closes the debug file, 1 opens it for errors only and 2 for everything. Other levels
    // leave the file as it is.
    switch (level) {
    case 0:
        device->SetDebugFile(errorText, false, letter, false);
        break;
    case 1:
        device->SetDebugFile(errorText, true, letter, true);
        break;
    case 2:
        device->SetDebugFile(errorText, true, letter, false);
        break;
    default:
        return;
    }
    if (!errorText.empty())
        LogError(LogId, Name + ".Debug failed: " + errorText);
    else
        Log(LogId, Name + ".DebugFileName=" + device->GetDebugFileName());
}

void TSensorSessionItem::DebugFlags(bool reportLog, bool lowLevelLog) {
    if (const auto device = GetSensorDevice()) {
        device->SetDebugReport(reportLog);
        device->SetDebugLowLevel(lowLevelLog);
    }
    // The flags are remembered so that SetupDevice can give them to a device opened later.
    DebugReport = reportLog;
    DebugLowLevel = lowLevelLog;
}

void TSensorSessionItem::SetOpenParams(const std::string& openString, std::int32_t connectionType,
                                       TColor color, const std::string& friendlyName) {
    // The comparison must come before the base call, which stores the new values. A changed
    // connection type alone does not notify the handler.
    const bool changed =
        openString != GetOpenString() || color != GetColor() || friendlyName != GetFriendlyName();
    TSessionItem::SetOpenParams(openString, connectionType, color, friendlyName);
    if (changed && OnStateChanged) OnStateChanged(this);
}

// Picks the device class by the open string and returns in parameter what OpenConnection needs,
// the text behind the prefix. Null means that the string fits no known device; the device is not
// opened here.
std::shared_ptr<TQTR_BaseSensorDevice> TSensorSessionItem::CreateDevice(const std::string& openString,
                                                                        std::string& parameter) {
    if (openString == "DemoSensor") {
        parameter = openString;
        return std::make_shared<TQTR_DemoSensorDevice>();
    }
    if (StartsWith(openString, CSnmpPrefix)) {
        parameter = openString.substr(CSnmpPrefix.size());
        return std::make_shared<TSNMP_Device>();
    }
    return nullptr;
}

// Must run before OpenConnection: the poll clock is taken when the connection opens, and interval
// and ranges should be in place for the first poll.
void TSensorSessionItem::SetupDevice(TQTR_BaseSensorDevice& device, const std::string& parameter) {
    device.SetDebugRootFolder(DebugPath);
    device.SetDebugLowLevel(DebugLowLevel);
    device.SetDebugReport(DebugReport);
    device.SetDebugLogType(logCreateNew, 0);
    std::string error;
    if (DebugLevel >= 0 && DebugLevel <= 2)
        device.SetDebugFile(error, DebugLevel > 0, parameter, DebugLevel == 1);
    if (!error.empty()) {
        LogError(LogId, Name + ".OpenDevice Debug failed: " + error);
        // A debug file that cannot be opened does not stop the session from opening; the level
        // falls back to 0 so that the next open does not try again.
        DebugLevel = 0;
    } else {
        Log(LogId, Name + ".OpenDevice DebugFileName=" + device.GetDebugFileName());
    }
    {
        std::lock_guard<std::mutex> g(FIntervalLock);
        // The device refuses an interval that is not in SensorIntervalTable and keeps its own,
        // which ThreadReport copies back to Interval after the open.
        device.SetInterval(Interval);
    }
    HandRanges(device);
    device.SetPollClock(FPollClock);
}

void TSensorSessionItem::HandRanges(TQTR_BaseSensorDevice& device) {
    // The device is called with FAlarmLock held, so its SetRangeInfo must not call back into the
    // session's range methods.
    std::lock_guard<std::mutex> g(FAlarmLock);
    for (std::int32_t n = 1; n <= CMaxRanges; ++n)
        device.SetRangeInfo(n, FRanges[static_cast<std::size_t>(n)]);
    // The count only grows: 2 stored ranges and a device with 6 channels give 6, while 8 stored
    // ranges stay 8. SaveSettings writes that many.
    FRangeCount = std::max(FRangeCount, std::min(device.MaxChannels, CMaxRanges));
}

bool TSensorSessionItem::OpenDevice(std::string& errorText) {
    const std::string openString = GetOpenString();
    Log(LogId, Name + ".OpenDevice: " + openString);
    std::shared_ptr<TQTR_BaseSensorDevice> previous;
    {
        std::lock_guard<std::mutex> g(FDeviceLock);
        // From here until the new device is open the session has none, so GetReport returns false
        // and commands are refused.
        previous = std::move(Device);
    }
    // Cleared for the new connection, because CloseDevice leaves out its disconnect message while
    // this is set.
    ConnectionLost = false;
    std::string parameter;
    std::shared_ptr<TQTR_BaseSensorDevice> device = CreateDevice(openString, parameter);
    if (!device) {
        errorText = "Unknown Device: " + openString;
        Connected = false;
        LogError(LogId, Name + ".OpenDevice END: " + errorText);
        return false;
    }
    if (device->Kind == CDeviceKindDemo) NeedsCounterSession = false;
    // A window may still hold the old device: it must not go on polling.
    if (previous) previous->CloseConnection();
    // The lookup comes before SetupDevice because the resolved parameter also names the debug
    // file.
    if (!ResolveHost(parameter, errorText)) {
        Connected = false;
        LogError(LogId, Name + ".OpenDevice: " + openString + " failed: " + errorText);
        return false;
    }
    SetupDevice(*device, parameter);
    Log(LogId, Name + ".OpenDevice: Device.OpenConnection");
    device->OpenConnection(errorText, parameter);
    // A non-empty error text is the sign of failure. The new device is then held only by the local
    // pointer and goes away on return.
    if (!errorText.empty()) {
        Connected = false;
        LogError(LogId, Name + ".OpenDevice: " + openString + " failed: " + errorText);
        Log(LogId, Name + ".OpenDevice END: " + errorText);
        return false;
    }
    Log(LogId, Name + ".OpenDevice: Device.OpenConnection: ok");
    {
        std::lock_guard<std::mutex> g(FDeviceLock);
        // Published only after a successful open, so the report thread never reads from a device
        // that is still opening.
        Device = device;
    }
    errorText.clear();
    Connected = true;
    OVNMissing = false;
    AddInfo(CMsgConnection, 0,
            (device->Kind == CDeviceKindSnmp ? "Connecting to: " : "Connected to: ") + openString);
    if (OnStateChanged) OnStateChanged(nullptr);
    // The empty text means no message: the call only copies the device's real interval to the
    // session and posts the rate index.
    ThreadReport(*device, "");
    Log(LogId, Name + ".OpenDevice END: ");
    return true;
}

void TSensorSessionItem::CloseDevice(bool) {
    // The report thread (a lost module) and the GUI thread may both close.
    bool connected = true;
    // The exchange lets exactly one of two closing threads through; the other returns, so messages
    // and events are not doubled.
    if (!Connected.compare_exchange_strong(connected, false)) return;
    Log(LogId, Name + ".CloseDevice: " + GetOpenString());
    if (!ConnectionLost)
        AddInfo(CMsgConnection, 0, std::string("Disconnect") + (OVNMissing ? " (missing PHM)" : ""));
    MultiSampler().UpdateSession(Index, IsCopy, CSamplerClosed, "");
    // The device is closed but stays in Device. GetReport gives it up when a read fails on a
    // closed session, otherwise the next OpenDevice takes it out.
    if (const auto device = GetSensorDevice()) {
        Log(LogId, Name + ".CloseDevice: CloseConnection");
        device->CloseConnection();
    }
    if (OnStateChanged) OnStateChanged(nullptr);
}

void TSensorSessionItem::SetOVNmissing() {
    Log(LogId, Name + ".SetOVNmissing");
    // Set before the close, since CloseDevice reads it to word the disconnect message.
    OVNMissing = true;
    CloseDevice(true);
}

std::shared_ptr<TQTR_BaseSensorDevice> TSensorSessionItem::GetSensorDevice() const {
    // The caller gets its own share, so the device stays alive for it even if the session replaces
    // it right afterwards.
    std::lock_guard<std::mutex> g(FDeviceLock);
    return Device;
}

void TSensorSessionItem::SetSensorDevice(std::shared_ptr<TQTR_BaseSensorDevice> device) {
    std::lock_guard<std::mutex> g(FDeviceLock);
    Device = std::move(device);
}

void TSensorSessionItem::ReleaseDevice(const std::shared_ptr<TQTR_BaseSensorDevice>& device) {
    std::lock_guard<std::mutex> g(FDeviceLock);
    // Compared first, because another thread may have opened a new device since the caller fetched
    // this one, and that one must stay.
    if (Device == device) Device.reset();
}

// True means that one record was taken and processed. False covers no device, an empty ring and
// every error.
bool TSensorSessionItem::GetReport() {
    const auto device = GetSensorDevice();
    if (!device) return false;
    std::vector<double> values;
    const OVN_Result result = device->GetReport(values);
    if (result != OVN_No_Err) {
        // A timeout is not reported, but the check for a closed session below still runs.
        if (result != OVN_Err_RequestTimeout) {
            LogError(LogId, Name + ".GetReport failed: " + ResultToText(result));
            if (result == OVN_DeviceNotConnected) {
                AddError(CMsgModuleMissing, 0, device->GetLastErrorText());
                // Set before CloseDevice so that the error just posted is not followed by an
                // ordinary disconnect message.
                ConnectionLost = true;
                CloseDevice(true);
            } else {
                AddError(CMsgRequestFailed, 0, device->GetLastErrorText());
            }
        }
        // Either the branch above or another thread may have closed the session by now.
        if (!Connected) {
            LogError(LogId, Name + ".GetReport free device");
            // Only the session's hold goes: a window reading the device keeps it.
            ReleaseDevice(device);
        }
        return false;
    }
    if (values.empty()) return false;
    ReportAuswerten(*device, values);
    return true;
}

void TSensorSessionItem::ReportAuswerten(TQTR_BaseSensorDevice& device, const std::vector<double>& values) {
    try {
        if (DebugReport) {
            std::string text;
            const char separator = DefaultFormatSettings().DecimalSeparator;
            for (const double v : values)
                text += (text.empty() ? "" : ", ") + FloatToGeneralText(v, separator);
            Log(LogId, Name + ".ReportAuswerten: " + text);
        }
        // The header word goes along with the values, so a record with a new interval first resets
        // the old data and then opens the new.
        if (SensorDM) SensorDM->AddValues(values, device.GetHeaderWord());
        // Asking clears the flag, so each reported change produces one message.
        if (device.TakeIntervalChanged())
            ThreadReport(device, "Interval setting changed to " + device.GetIntervalName());
    } catch (const std::exception& e) {
        LogException(LogId, Name + ".ReportAuswerten failed", e);
        // The exception is only logged here and goes on to the caller of GetReport.
        throw;
    }
}

// Brings the session's interval into line with the device's. The sync record is posted even when
// nothing changed; the message only when there is a text.
void TSensorSessionItem::ThreadReport(TQTR_BaseSensorDevice& device, const std::string& text) {
    const std::int32_t ms = device.GetIntervalMs();
    {
        std::lock_guard<std::mutex> g(FIntervalLock);
        if (ms != Interval) {
            Interval = ms;
            Log(LogId, Name + ".ThreadReport, ms=" + std::to_string(ms));
        }
    }
    AddSync(CSyncRateIndex, device.GetIntervalIndex(), ms, this);
    if (!text.empty()) AddInfo(CMsgIntervalChanged, 0, text);
}

// Sends raw command bytes, shown as hex in the log. When it returns false, the refusal has already
// been logged and posted as an error.
bool TSensorSessionItem::SendToDevice(const std::string& command) {
    const std::string hex = BufferToHex(command);
    const auto device = GetSensorDevice();
    if (!device) {
        const std::string text = "Command " + hex + " ignored: no device";
        LogError(LogId, Name + ".SendCommand " + text);
        AddError(CMsgCommandRefused, 0, text);
        return false;
    }
    Log(LogId, Name + ".SendCommand " + hex);
    // Read before sending so that a real change can be told afterwards. A command that leaves the
    // interval alone keeps the collected data.
    const std::int32_t before = device->GetIntervalMs();
    if (device->SendCommand(command) != OVN_No_Err) {
        const std::string text = device->GetLastErrorText();
        LogError(LogId, Name + ".SendCommand " + hex + " failed: " + text);
        AddError(CMsgCommandRefused, 0, text);
        return false;
    }
    // The data manager takes the new interval's header at once, which clears its data.
    if (device->GetIntervalMs() != before && SensorDM) SensorDM->AddValues({}, device->GetHeaderWord());
    return true;
}

// Called by the data manager through FOnReset, so that the sync readers and the multi-sampler both
// learn that the old data is gone.
void TSensorSessionItem::DoDataReset(std::int32_t code) {
    AddSync(CSyncDataReset, code, 0, this);
    MultiSampler().UpdateSession(Index, IsCopy, CSamplerDataCleared, "");
}

void TSensorSessionItem::DoChannelCount(std::int32_t code, std::int32_t count) {
    AddSync(CSyncChannelCount, code, count, this);
}

void TSensorSessionItem::SetRangeInfo(std::int32_t channel, const TSensorRangeInfo& range) {
    if (channel < 1 || channel > CMaxRanges) return;
    {
        std::lock_guard<std::mutex> g(FAlarmLock);
        FRanges[static_cast<std::size_t>(channel)] = range;
        // Setting channel 5 raises the count to at least 5, so SaveSettings will also write
        // channels 1 to 4, with their defaults if they were never set.
        FRangeCount = std::max(FRangeCount, channel);
    }
    // Without a device the range waits in FRanges until HandRanges passes it on at the next open.
    if (const auto device = GetSensorDevice()) device->SetRangeInfo(channel, range);
}

TSensorRangeInfo TSensorSessionItem::GetRangeInfo(std::int32_t channel) const {
    // The empty range has Warning off, so an invalid channel reads as one that is not watched.
    if (channel < 1 || channel > CMaxRanges) return {};
    std::lock_guard<std::mutex> g(FAlarmLock);
    return FRanges[static_cast<std::size_t>(channel)];
}

bool TSensorSessionItem::ResolveHost(std::string& parameter, std::string& errorText) {
    static const std::string CHostPrefix = "HOST:/";
    if (!StartsWith(parameter, CHostPrefix)) return true;
    // As the connection dialog reads it: the name up to the first ':'.
    const std::string rest = parameter.substr(CHostPrefix.size());
    // "HOST:/lab:502" gives "lab". Without a ':' find returns npos and the whole rest is the name.
    const std::string hostName = rest.substr(0, rest.find(':'));
    std::string lookupError;
    const auto addresses = FNet ? Nslookup(hostName, lookupError, *FNet) : Nslookup(hostName, lookupError);
    // The name must lead to exactly one address; two or more are treated like none.
    if (!addresses || addresses->size() != 1) {
        errorText = "Host name " + hostName + " not found";
        LogError(LogId, Name + ".OpenDevice hostname not found " + hostName +
                            (lookupError.empty() ? std::string() : ": " + lookupError));
        return false;
    }
    parameter = addresses->front();
    Log(LogId, Name + ".OpenDevice hostname " + hostName + " -> " + parameter);
    return true;
}

void TSensorSessionItem::SetAlarmParams(std::int32_t repeatCount, std::int32_t idleMinutes, bool addToLog) {
    std::lock_guard<std::mutex> g(FAlarmLock);
    AlarmParams = {repeatCount, idleMinutes, addToLog};
    // A new setting starts afresh: earlier out-of-range values do not count towards the new repeat
    // count, and the idle time no longer runs.
    OutOfRangeCount = 0;
    LastWarningTick = 0;
}

TSensorAlarmParams TSensorSessionItem::GetAlarmParams() const {
    std::lock_guard<std::mutex> g(FAlarmLock);
    return AlarmParams;
}

void TSensorSessionItem::SetTickSource(TTickSource tick) {
    std::lock_guard<std::mutex> g(FAlarmLock);
    FTick = std::move(tick);
}

void TSensorSessionItem::SetPollClock(TSensorPollClock clock) {
    // Reaches a device only through SetupDevice, so one that is already open keeps its clock.
    FPollClock = std::move(clock);
}

// Called by the data manager for each closed sample. Returns the warning text, or an empty string
// when there is nothing to report or no device.
std::string TSensorSessionItem::CheckRanges(const std::vector<double>& values) {
    std::string text;
    if (!GetSensorDevice()) return text;
    std::lock_guard<std::mutex> g(FAlarmLock);
    // Ten minutes give 600,000 ms. The cast comes before the product because 71,583 minutes would
    // already overflow 32 bits.
    const std::uint64_t idle = static_cast<std::uint64_t>(AlarmParams.IdleMinutes) * 60000u;
    // The 64-bit tick never wraps, so a long run never keeps warnings back.
    const std::uint64_t now = FTick ? FTick() : GetTickMs();
    for (std::size_t k = 0; k < values.size(); ++k) {
        const std::int32_t channel = static_cast<std::int32_t>(k + 1);
        if (channel > CMaxRanges) break;
        const TSensorRangeInfo& range = FRanges[static_cast<std::size_t>(channel)];
        if (!range.Warning) continue;
        // One count serves all watched channels, so an in-range value on any of them restarts it.
        // NaN counts as in range.
        if (!range.IsOutOfRange(values[k])) {
            OutOfRangeCount = 0;
            continue;
        }
        ++OutOfRangeCount;
        // With a repeat count of 3 and one watched channel, two bad samples in a row stay silent
        // and the third warns. Counts of 0 and 1 both warn at once.
        if (OutOfRangeCount < AlarmParams.RepeatCount) continue;
        // Tick 0 stands for no warning so far. During the idle time the count is not reset, so if
        // the values stay out of range the first one after it warns immediately.
        if (LastWarningTick != 0 && now - LastWarningTick < idle) continue;
        const std::string value = FloatToNumberText(values[k]);
        // The first channel opens the sentence; further ones add only their number and value.
        text += text.empty() ? "Sensor warning on channel " + std::to_string(channel) + ": " + value
                             : ", " + std::to_string(channel) + ": " + value;
        OutOfRangeCount = 0;
        LastWarningTick = now;
    }
    return text;
}

void TSensorSessionItem::ReadSettings(TAppSettings& settings, const std::string& prefix) {
    Log(LogId, Name + ".ReadSettings");
    SettingsPrefix = prefix;
    const std::string alarm = settings.ReadString(prefix + "Alarm", "");
    {
        std::lock_guard<std::mutex> g(FAlarmLock);
        // A damaged setting leaves AlarmParams as it was, so the text in the error line shows the
        // values still in force. An empty one is passed over silently.
        if (!alarm.empty() && !SensorAlarmParamsFromText(alarm, AlarmParams))
            LogError(LogId, Name + ".ReadSettings " + prefix + "Alarm=" + alarm +
                                " is no alarm setting, kept " + SensorAlarmParamsToText(AlarmParams));
    }
    {
        std::lock_guard<std::mutex> g(FIntervalLock);
        TSessionItem::ReadSettings(settings, prefix);
    }
    ReadRanges(settings, prefix);
    if (const auto device = GetSensorDevice()) {
        std::int32_t interval = 0;
        {
            std::lock_guard<std::mutex> g(FIntervalLock);
            interval = Interval;
        }
        device->SetInterval(interval);
        HandRanges(*device);
    }
}

void TSensorSessionItem::ReadRanges(TAppSettings& settings, const std::string& prefix) {
    // Only the keys there are: which channels a device has is not known before it opens.
    for (std::int32_t n = 1; n <= CMaxRanges; ++n) {
        const std::string key = prefix + "RangeInfo_" + std::to_string(n);
        // The check is needed because ReadStoredSensorRange would add a missing key to the
        // settings.
        if (settings.IndexOfName(key) < 0) continue;
        // Starting from the current range means that a stored value which is no range changes
        // nothing.
        TSensorRangeInfo range = GetRangeInfo(n);
        ReadStoredSensorRange(settings, key, range);
        std::lock_guard<std::mutex> g(FAlarmLock);
        FRanges[static_cast<std::size_t>(n)] = range;
        FRangeCount = std::max(FRangeCount, n);
    }
}

void TSensorSessionItem::SaveSettings(TAppSettings& settings, const std::string& prefix) {
    Log(LogId, Name + ".SaveSettings");
    const auto device = GetSensorDevice();
    settings.WriteString(prefix + "Alarm", SensorAlarmParamsToText(GetAlarmParams()));
    {
        std::lock_guard<std::mutex> g(FIntervalLock);
        // The device's interval wins, so one that was changed by a command is the one saved.
        if (device) Interval = device->GetIntervalMs();
        TSessionItem::SaveSettings(settings, prefix);
    }
    // With or without a device: a module that was not reached keeps its warnings.
    std::array<TSensorRangeInfo, CMaxRanges + 1> ranges;
    std::int32_t count = 0;
    {
        std::lock_guard<std::mutex> g(FAlarmLock);
        // Copied under the lock, so that the settings are written without holding up the range
        // check.
        ranges = FRanges;
        count = FRangeCount;
    }
    for (std::int32_t n = 1; n <= count; ++n)
        settings.WriteString(prefix + "RangeInfo_" + std::to_string(n),
                             SensorRangeToText(ranges[static_cast<std::size_t>(n)]));
}

// ---------------------------------------------------------------------------

TLabJackSessionItem::TLabJackSessionItem(std::int32_t logId, std::int32_t index,
                                         TSessionStateHandler onStateChanged,
                                         TSessionMessageHandler onMessage)
    : TSensorSessionItem("TLabJackSessionItem", logId, index, std::move(onStateChanged),
                         std::move(onMessage)) {
    SessionType = stLabJack;
    // Replaces the limits set by the base constructor: index 2 in SensorIntervalTable is 5 ms,
    // where other sensors start at 100 ms.
    MinRateIndex = 2;
    MaxRateIndex = 13;
}

std::shared_ptr<TQTR_BaseSensorDevice> TLabJackSessionItem::CreateDevice(const std::string& openString,
                                                                         std::string& parameter) {
    // The base version is not consulted, so the demo and SNMP open strings are unknown devices in
    // this session type.
    if (!StartsWith(openString, CLabJackPrefix)) return nullptr;
    parameter = openString.substr(CLabJackPrefix.size());
    return std::make_shared<TLabJack_Device>();
}
