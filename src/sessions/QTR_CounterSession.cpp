/*
 * Ties one measuring source to the phase and interval data managers that hold its results, and
 * relays their events to the main window's queue and in part to the sampler. The source is created
 * first, because its MultiID goes into both managers and into the later calls to the source layer.
 * Manager events come back through callbacks that hold a bare pointer to the session. An interval
 * copy borrows source and managers from its owner, and the two point at each other through FTwin,
 * so teardown has to detach callbacks and clear that link. The debug setters keep a new value once
 * the source layer has accepted it.
 */
#include "sessions/QTR_CounterSession.h"

#include <cmath>
#include <utility>

#include "core/DateTimeUtils.h"
#include "core/LogUnit.h"
#include "core/OVN_Utils.h"
#include "core/QTR_Settings.h"
#include "core/QTR_Sync.h"
#include "data/QTR_SamplerSink.h"
#include "sessions/MultiSource.h"

namespace {

const char* BoolText(bool value) {
    return value ? "True" : "False";
}

std::string Num(std::int64_t value) {
    return std::to_string(value);
}

} // namespace

TOVNSessionItem::TOVNSessionItem(std::int32_t logId, std::int32_t index, TSessionStateHandler onStateChanged,
                                 TSessionMessageHandler onMessage)
    : FOnStateChanged(std::move(onStateChanged)), FOnMessage(std::move(onMessage)) {
    SessionType = stCounter;
    Index = index;
    if (Name.empty()) Name = "TOVNSessionItem[" + Num(index) + "/" + BoolText(IsCopy) + "]";
    Log(logId, Name + ".Create");
    // Must come before the data managers are made, because CreateDatamanager hands MultiID to both
    // of them.
    MultiID = Multi_CreateSource();
    BaseCreate(logId, index);
    // -1 means not read yet; GetCalibrationScale asks the device as long as it finds this value.
    FCalibrationScale = -1;
    FIVCChannels.Init(3);
    FIVCVirtualChannels.Init(5);
    const std::string letter = Letter();
    // Channel numbers start at 1. With session letter A, n = 3 gives PHM_A3, VPHM_A3, IVC_A3 and
    // VIVC_A3, so default names stay distinct between the four lists.
    for (int n = 1; n <= CChannelDataChannels; ++n) {
        const std::string suffix = letter + Num(n);
        Channels.SetName(n, "PHM_" + suffix);
        VirtualChannels.SetName(n, "VPHM_" + suffix);
        FIVCChannels.SetName(n, "IVC_" + suffix);
        FIVCVirtualChannels.SetName(n, "VIVC_" + suffix);
    }
    FHeader = std::make_unique<TOVNHeader>(0xFFFF);
    FClockAlarms = std::make_unique<TClockAlarmDefs>();
    for (int n = 1; n <= CChannelDataChannels; ++n)
        FClockAlarms->SetName(n, Channels.GetName(n));
    // The manager gets a bare pointer while this session keeps ownership, so the destructor has to
    // withdraw it before the alarms are freed.
    if (PHM_DM) PHM_DM->SetClockAlarmDefs(FClockAlarms.get());
    Multi_SetDemoOptions(DemoDGX, DemoIVC);
    Log(LogId, Name + ".Created: MultiID=" + Num(MultiID));
}

std::unique_ptr<TOVNSessionItem> TOVNSessionItem::CopyIVCPart(TOVNSessionItem& owner) {
    // Uses new directly because the tagged constructor is private, out of reach for
    // std::make_unique.
    return std::unique_ptr<TOVNSessionItem>(new TOVNSessionItem(TCopyTag{}, owner));
}

// Builds the interval copy without creating a source or managers: MultiID and PHM_DM are borrowed,
// and the interval manager is held through a second shared pointer. FOnMessage is taken over but
// FOnStateChanged is not, so StateChanged does nothing on a copy.
TOVNSessionItem::TOVNSessionItem(TCopyTag, TOVNSessionItem& owner) {
    Log(owner.LogId, owner.Name + ".CopyIVCPart");
    Name = "TOVNSessionItem[" + Num(owner.Index) + "/True]";
    BaseCreateCopy(owner);
    MultiID = owner.MultiID;
    // Both directions are linked here; the destructor of whichever session goes first clears the
    // pointer in the other.
    owner.FTwin = this;
    FTwin = &owner;
    PHM_DM = owner.PHM_DM;
    FIVCShared = owner.FIVCShared;
    IVC_DM = FIVCShared.get();
    if (IVC_DM) IVC_DM->BaseSetSessIsCopy(true);
    // Takes over whether the serial number was already read. A copy never asks the device itself;
    // a number read later arrives from the owner's GetSerialNumber.
    FSerialNumberRead = owner.FSerialNumberRead;
    FHardFeature = owner.FHardFeature;
    // These two flags decide HasPHMPart and HasIVCPart for a copy: the first is false and the
    // second true, whatever channel counts the managers report.
    FPHMOnly = false;
    FIVCOnly = true;
    FOnMessage = owner.FOnMessage;
    FIVCChannels = owner.FIVCChannels;
    FIVCVirtualChannels = owner.FIVCVirtualChannels;
    FIVCVirtualDescription = owner.FIVCVirtualDescription;
    UseDeviceCalibration = owner.UseDeviceCalibration;
    DecimalSeparator = owner.DecimalSeparator;
    Interval = 1000;
}

// Teardown order matters: outside pointers into this session are withdrawn first, then the base is
// destroyed, then the interval manager's share is dropped, and the source goes last because the
// earlier steps may still use MultiID.
TOVNSessionItem::~TOVNSessionItem() {
    Log(LogId, Name + ".Destroy: MultiID=" + Num(MultiID));
    if (!IsCopy && PHM_DM) {
        // A copy may keep the phase data manager alive; it must not reach the
        // alarms or the source of this session any more.
        PHM_DM->SetClockAlarmDefs(nullptr);
        PHM_DM->FOnTakeLogData = nullptr;
        PHM_DM->FOnDGX = nullptr;
    }
    BaseDestroy();
    if (IsCopy) {
        // A non-null FTwin means the owner is still there, so the shared manager goes back to
        // serving an ordinary session. If the owner went first, the flag is left alone.
        if (FTwin && IVC_DM) IVC_DM->BaseSetSessIsCopy(false);
    } else {
        // The base freed or handed on the phase data manager; the server stop must not reach it.
        PHM_DM = nullptr;
        StopLocalTcpServer();
        FClockAlarms.reset();
        Log(LogId, Name + ".Destroy: Free IVC_DM");
        // A copy's shared pointer can keep this manager alive after the owner. Two of these
        // callbacks capture the owner, and the third writes to the source that is freed below, so
        // all three are removed.
        if (IVC_DM) {
            IVC_DM->FOnReset = nullptr;
            IVC_DM->FOnChannelCount = nullptr;
            IVC_DM->FOnTakeLogData = nullptr;
        }
    }
    // Gives up this session's share; the manager is freed here unless the twin still holds it.
    // IVC_DM is cleared next because it would otherwise point at an object this session no longer
    // keeps alive.
    FIVCShared.reset();
    IVC_DM = nullptr;
    if (FTwin) FTwin->FTwin = nullptr;
    FTwin = nullptr;
    // The source was made for this session alone ("Change Source" and a cancelled
    // new source leave nothing behind); a copy only borrows it.
    if (!IsCopy) Multi_FreeSource(MultiID);
}

// ---------------------------------------------------------------- channels

void TOVNSessionItem::SetChannels(const TOVN_ChannelData& channels) {
    // Takes over colours and names alone; Id and Count of the given list are not copied, unlike in
    // SetIVCVirtualChannels.
    for (int n = 1; n <= CChannelDataChannels; ++n) {
        Channels.SetColor(n, channels.GetColor(n));
        Channels.SetName(n, channels.GetName(n));
        // Keeps the alarm names in step with the channel names. A copy has no alarm definitions,
        // hence the test.
        if (FClockAlarms) FClockAlarms->SetName(n, channels.GetName(n));
    }
}

void TOVNSessionItem::SetIVCChannels(const TOVN_ChannelData& channels) {
    for (int n = 1; n <= CChannelDataChannels; ++n) {
        FIVCChannels.SetColor(n, channels.GetColor(n));
        FIVCChannels.SetName(n, channels.GetName(n));
    }
}

void TOVNSessionItem::SetIVCVirtualChannels(const TOVN_ChannelData& channels) {
    for (int n = 1; n <= CChannelDataChannels; ++n) {
        FIVCVirtualChannels.SetId(n, channels.GetId(n));
        FIVCVirtualChannels.SetColor(n, channels.GetColor(n));
        FIVCVirtualChannels.SetName(n, channels.GetName(n));
    }
    // The number of virtual channels in use varies, so Count is copied too, while the loop above
    // still covers all slots.
    FIVCVirtualChannels.Count = channels.Count;
}

std::int32_t TOVNSessionItem::GetIVCVirtualChannelCount() {
    return IVC_DM ? IVC_DM->GetVirtualChannelCount() : 0;
}

void TOVNSessionItem::GetIVCVirtualFactors(std::int32_t row, TVirtualFactors& factors) {
    // Cleared first so that the caller gets zeros, not stale factors, when there is no interval
    // manager.
    factors.fill(0.0);
    if (IVC_DM) IVC_DM->GetVirtualFactors(row, factors);
}

void TOVNSessionItem::SetIVCVirtualFactors(std::int32_t row, const TVirtualFactors& factors) {
    if (IVC_DM) IVC_DM->SetVirtualFactors(row, factors);
}

// ---------------------------------------------------------------- data managers

std::unique_ptr<TDataManagement> TOVNSessionItem::CreateDatamanager() {
    // The same fallback name as in the constructor; whichever runs first fills it, so the log line
    // below has a name.
    if (Name.empty()) Name = "TOVNSessionItem[" + Num(Index) + "/" + BoolText(IsCopy) + "]";
    Log(LogId, Name + ".CreateDatamanager");
    // The phase manager's ownership passes to the caller through the return value, while PHM_DM
    // keeps a borrowed pointer. The interval manager stays here in FIVCShared, where a copy can
    // join in.
    auto phm = std::make_unique<TPHM_DataManagement>(LogId, Index, IsCopy);
    phm->SetSourceId(MultiID);
    phm->SetDefaultSyncMark("0");
    // The callbacks that capture this are valid only while the session exists.
    phm->FOnError = [this](std::int32_t code, std::int32_t subCode, const std::string& text) {
        AddError(code, subCode, text);
    };
    phm->FOnWarning = [this](std::int32_t code, std::int32_t subCode, const std::string& text) {
        AddWarning(code, subCode, text);
    };
    phm->FOnReset = [this](std::int32_t code, TDataManagement*) { PHMDataReset(code); };
    phm->FOnChannelCount = [this](std::int32_t code, std::int32_t count) { PHMChannelCount(code, count); };
    phm->FOnDGX = [this](std::int32_t code, std::int32_t count) { DGXCardCount(code, count); };
    // Captures nothing and works from the source id it is given, so it depends on the source and
    // not on this session object.
    phm->FOnTakeLogData = [](std::int32_t sourceId, const std::string& text, std::int32_t logType,
                             TDateTime time) { Multi_TakeLogData(sourceId, text, logType, time); };

    FIVCShared = std::make_shared<TIVC_DataManagement>(LogId, Index, IsCopy);
    IVC_DM = FIVCShared.get();
    IVC_DM->SetSourceId(MultiID);
    IVC_DM->FOnReset = [this](std::int32_t code, TDataManagement*) { IVCDataReset(code); };
    IVC_DM->FOnChannelCount = [this](std::int32_t code, std::int32_t count) { SetIVCs(code, count); };
    IVC_DM->FOnTakeLogData = [](std::int32_t sourceId, const std::string& text, std::int32_t logType,
                                TDateTime time) { Multi_TakeLogData(sourceId, text, logType, time); };
    // Has to be taken before the return, which moves the pointer out of phm.
    PHM_DM = phm.get();
    return phm;
}

TDataManagement* TOVNSessionItem::GetDataManager() {
    // A copy shows interval data, so its main manager is the interval one.
    if (IsCopy) return IVC_DM;
    return PHM_DM;
}

void TOVNSessionItem::SetScaleFactor(std::int32_t level, std::int32_t factor) {
    if (PHM_DM) PHM_DM->BaseSetScaleFactor(level, factor);
    if (IVC_DM) IVC_DM->BaseSetScaleFactor(level, factor);
}

// Queues a record for the main window; ownership of the record moves into AddSync. What is 1 for a
// phase data reset, 2 for an interval data reset, 3 for the phase channel count, 4 for the
// interval channel count, 5 for the card count and 6 for a refused interval change.
void TOVNSessionItem::PostSync(std::int32_t what, std::int32_t code, std::int32_t value) {
    auto record = std::make_unique<TMainSyncData>();
    record->What = what;
    record->Code = code;
    record->aInt = value;
    record->Sender = this;
    AddSync(std::move(record));
}

void TOVNSessionItem::SamplerEvent(std::int32_t eventType, const std::string& text) {
    MultiSampler().UpdateSession(Index, IsCopy, eventType, text);
}

void TOVNSessionItem::PHMDataReset(std::int32_t code) {
    // Refreshed before the record is posted, so that whoever handles the reset finds the new card
    // count.
    if (PHM_DM) FDGXCount = PHM_DM->GetDGXCount();
    PostSync(1, code, 0);
    SamplerEvent(4, std::string());
}

void TOVNSessionItem::IVCDataReset(std::int32_t code) {
    PostSync(2, code, 0);
    SamplerEvent(11, std::string());
}

void TOVNSessionItem::PHMChannelCount(std::int32_t code, std::int32_t count) {
    PostSync(3, code, count);
}

void TOVNSessionItem::DGXCardCount(std::int32_t code, std::int32_t count) {
    FDGXCount = count;
    PostSync(5, code, count);
}

void TOVNSessionItem::SetIVCs(std::int32_t code, std::int32_t count) {
    Log(LogId, Name + ".SetIVCs " + Num(count));
    PostSync(4, code, count);
}

// ---------------------------------------------------------------- logging and debugging

void TOVNSessionItem::SetLogId(std::int32_t logId) {
    // The base goes first because the calls below work with the LogId it has stored.
    TSessionItem::SetLogId(logId);
    if (IVC_DM) IVC_DM->SetLogId(logId);
    SetMemoryLog(LogId, true);
    SetExceptionFolder(LogId, DebugPath);
}

// Selects the source's debug file by level: 0 and 2 use the full file with a different flag, 1 the
// error file. On failure errorText receives the reason and DebugLevel keeps its old value; on
// success errorText is emptied.
void TOVNSessionItem::Debug(std::string& errorText, std::int32_t level) {
    Log(LogId, Name + ".Debug " + Num(level));
    Multi_SetDebugLogType(MultiID, 2, 0);
    std::string error;
    switch (level) {
    case 0:
        error = Multi_DebugFileAll(MultiID, false, Letter());
        break;
    case 1:
        error = Multi_DebugFileErrors(MultiID, true, Letter());
        break;
    case 2:
        error = Multi_DebugFileAll(MultiID, true, Letter());
        break;
    // Other levels make no file call, so error stays empty and the level is still stored: level 5
    // ends with DebugLevel at 5.
    default:
        break;
    }
    if (!error.empty()) {
        errorText = error;
        LogError(LogId, Name + ".Debug failed: " + error);
        return;
    }
    errorText.clear();
    DebugLevel = level;
    Log(LogId, Name + ".DebugFileName=" + Multi_GetDebugFileName(MultiID));
}

void TOVNSessionItem::DebugFlags(bool reportLog, bool lowLevelLog) {
    // The members change only when the source accepted the flags, so they keep showing what is in
    // force.
    if (Multi_DebugFlags(MultiID, reportLog, lowLevelLog) == msrOk) {
        DebugReport = reportLog;
        DebugLowLevel = lowLevelLog;
    } else {
        LogError(LogId, Name + ".DebugFlags failed: " + "invalid MultiId=" + Num(MultiID));
    }
}

void TOVNSessionItem::SetDebugPath(std::string& errorText, const std::string& path) {
    Log(LogId, Name + ".SetDebugPath " + path);
    errorText = Multi_SetOutputPath(MultiID, path);
    // A refused path leaves DebugPath as it was, and the exception folder is then set to that old
    // path again.
    if (errorText.empty()) DebugPath = path;
    SetExceptionFolder(LogId, DebugPath);
}

void TOVNSessionItem::SetDebugStream(std::int32_t level) {
    Log(LogId, Name + ".SetDebugStream " + Num(level));
    // Level 0 switches the stream off, 1 switches it on with the last argument true, and 2 or more
    // switches it on with that argument false. FDebugStream follows only on success.
    const std::string error = Multi_SetDebugStream(MultiID, level > 0, Letter(), level == 1);
    if (!error.empty()) {
        LogError(LogId, Name + ".SetDebugStream failed: " + error);
        return;
    }
    FDebugStream = level;
}

// ---------------------------------------------------------------- open parameters and options

void TOVNSessionItem::SetOpenParams(const std::string& openString, std::int32_t connectionType, TColor color,
                                    const std::string& friendlyName) {
    // Compared before the base call, which overwrites the old values. The connection type is not
    // compared, so changing it alone raises no state event.
    const bool changed =
        openString != GetOpenString() || color != GetColor() || friendlyName != GetFriendlyName();
    TSessionItem::SetOpenParams(openString, connectionType, color, friendlyName);
    if (changed) StateChanged(this);
}

void TOVNSessionItem::UpdateOptions(std::uint32_t options) {
    // Nothing to convert when the time-zone bit is clear, when no measurement start is known (NaN)
    // or when there are no settings.
    if ((options & 0x20) == 0 || std::isnan(FPHMDateTimeStart) || !Settings) return;
    const TDateTime old = FPHMDateTimeStart;
    // The stored start is in the zone the option selected before the change.
    const bool nowLocal = Settings->LogTimeZoneSystem;
    // Reads the old value in the previous zone and writes the same instant in the new one. With
    // local time two hours ahead of UTC and the option now off, 14:00 local becomes 12:00. The
    // flag must therefore be passed once per actual change; a second call would shift the start
    // again.
    const TDateTime changed = DateTimeFromSystemClock(DateTimeToSystemClock(old, !nowLocal), nowLocal);
    FPHMDateTimeStart = changed;
    Log(LogId, Name + ".UpdateOptions LogTimeZone:" + " old=" +
                   FormatDateTime(Settings->LogTimeFormat, old, Settings->LogFormatSettings) +
                   " new=" + FormatDateTime(Settings->LogTimeFormat, changed, Settings->LogFormatSettings));
}

void TOVNSessionItem::SetDecimalSeparator(char separator) {
    Log(LogId, Name + ".SetDecimalSeparator " + std::string(1, separator));
    DecimalSeparator = separator;
    Multi_SetDecimalSeparator(MultiID, separator);
}

void TOVNSessionItem::SetSaveBinaryData(bool on) {
    if (on) {
        // Stores the result of the start, so the flag stays false when saving could not begin.
        FSaveBinaryData = StartSaveBinaryData();
    } else {
        Multi_StopSaveBinaryData(MultiID);
        FSaveBinaryData = false;
    }
}

void TOVNSessionItem::SetSaveReportData(bool on) {
    if (on) {
        FSaveReportData = StartSaveReportData();
    } else {
        Multi_StopSaveReportData(MultiID);
        FSaveReportData = false;
    }
}

// ---------------------------------------------------------------- accessors

std::uint8_t TOVNSessionItem::GetUserID() {
    return Multi_GetUserID(MultiID);
}

std::int32_t TOVNSessionItem::GetFirmwareVersion() {
    return Multi_GetFirmwareVersion(MultiID);
}

std::uint16_t TOVNSessionItem::GetHardFeature() {
    return Multi_GetHardFeature(MultiID) & 0xFFFF;
}

std::int32_t TOVNSessionItem::GetCalibrationScale() {
    // Asks the device once and keeps the answer; a result of -1 is not distinguished from unread,
    // so the next call tries again.
    if (FCalibrationScale == -1) FCalibrationScale = Multi_GetCalibrationScale(MultiID);
    return FCalibrationScale;
}

std::int32_t TOVNSessionItem::GetSerialNumber() {
    // A copy answers with the number its owner passed on, and an owner asks the device until one
    // read has succeeded.
    if (IsCopy || FSerialNumberRead) return SerialNumber;
    if (GetOpenString() != "none") {
        const std::int32_t number = Multi_GetSerialNumber(MultiID);
        Log(LogId, Name + ".GetSerialNumber from device=" +
                       FormatNumberText('.', "%08X", static_cast<std::uint32_t>(number)));
        SerialNumber = number;
        // -1 counts as a failed read: it is returned, but the flag stays false and the next call
        // asks again. The nominal frequencies are updated only for a number that was really read.
        FSerialNumberRead = number != -1;
        if (FSerialNumberRead) UpdateNominalFrequencies();
    } else {
        Log(LogId, Name + ".GetSerialNumber no connection");
        // Without a connection there is nobody to ask, so the stored number counts as read and
        // later calls return at once.
        FSerialNumberRead = true;
    }
    // Passes number and flag to the copy, which has no other way to learn them; a failed read is
    // passed on as well.
    if (FTwin) {
        FTwin->BaseSetSerialNumber(SerialNumber);
        FTwin->FSerialNumberRead = FSerialNumberRead;
    }
    return SerialNumber;
}

TDateTime TOVNSessionItem::GetPHMTime() const {
    // The copy reads no reports itself, so it shows its owner's time; once the owner is gone it
    // falls back on its own value.
    if (IsCopy && FTwin) return FTwin->FPHMDateTime;
    return FPHMDateTime;
}

TOVNSessionItem* TOVNSessionItem::GetIVCSession() {
    if (IsCopy || FIVCOnly) return this;
    // Null for an owner without a copy, so callers have to test the result.
    return FTwin;
}

bool TOVNSessionItem::TakeDeviceInterruptedError() {
    // Reads and clears in one atomic step, so each time the error is set it is handed to a single
    // caller.
    return FDeviceInterruptedError.exchange(false);
}

// ---------------------------------------------------------------- predicates

// The predicates run on the GUI thread while the report thread applies headers.
bool TOVNSessionItem::HasFrequencyData() const {
    // The atomic is read once into m so that all comparisons see the same mode. Reading it anew
    // each time could miss: if mode 3 turned into 0 after the test for 0, the remaining tests
    // would fail although both modes have frequency data. With no header m is -1 and matches
    // nothing.
    const int m = FHeaderMode;
    return m == 0 || m == 1 || m == 2 || m == 3 || m == 6;
}

bool TOVNSessionItem::HasPhaseTheoData() const {
    const int m = FHeaderMode;
    return m == 0 || m == 1 || m == 6;
}

bool TOVNSessionItem::HasPhaseData() const {
    const int m = FHeaderMode;
    return m == 0 || m == 1 || m == 4 || m == 5 || m == 6;
}

bool TOVNSessionItem::IsAverageMode() const {
    const int m = FHeaderMode;
    return m == 1 || m == 3 || m == 5;
}

bool TOVNSessionItem::IsRawDataMode() const {
    return FHeaderMode == 6;
}

bool TOVNSessionItem::HasIVCDiffData() const {
    // A difference needs two channels, so a single interval channel is not enough.
    return IVC_DM && IVC_DM->GetChannelCount() > 1;
}

bool TOVNSessionItem::HasPHMPart() const {
    // FIVCOnly rules the phase part out first, then FPHMOnly rules it in even with no channels;
    // without either flag the manager's channel count decides. HasIVCPart mirrors this with the
    // flags swapped.
    return !FIVCOnly && (FPHMOnly || (PHM_DM && PHM_DM->GetChannelCount() > 0));
}

bool TOVNSessionItem::HasIVCPart() const {
    return !FPHMOnly && (FIVCOnly || (IVC_DM && IVC_DM->GetChannelCount() > 0));
}

bool TOVNSessionItem::IsCalibrationChangeSafe() {
    // For a PHM2 the answer is settled without querying the hardware features.
    return FIsPHM2 || (GetHardFeature() & 0x4000) != 0;
}

// ---------------------------------------------------------------- messages

void TOVNSessionItem::Message(std::int32_t kind, std::int32_t code, std::int32_t subCode,
                              const std::string& text) {
    // The kind is 0 for an error, 1 for a warning and 2 for information. Without a handler the
    // message is dropped.
    if (FOnMessage) FOnMessage(Index, code, subCode, text, kind, true);
}

void TOVNSessionItem::StateChanged(TSessionItem* sender) {
    if (FOnStateChanged) FOnStateChanged(sender);
}

void TOVNSessionItem::AddError(std::int32_t code, std::int32_t subCode, const std::string& text) {
    // Errors are written to the log as well; AddInfo and AddWarning only pass their text on.
    LogError(LogId, Name + ".AddError Code=" + Num(code) + "/" + Num(subCode) + ": " + text);
    Message(0, code, subCode, text);
    // The main window shows the interval still in force after a refused change.
    if (code == 76) PostSync(6, FIntervalIndex, Interval);
}

void TOVNSessionItem::AddInfo(std::int32_t code, std::int32_t subCode, const std::string& text) {
    Message(2, code, subCode, text);
}

void TOVNSessionItem::AddWarning(std::int32_t code, std::int32_t subCode, const std::string& text) {
    Message(1, code, subCode, text);
}

// ---------------------------------------------------------------- source calls

std::int32_t TOVNSessionItem::ApiOpenConnection(std::string& connection) {
    return Multi_OpenConnection(MultiID, connection, false);
}

std::int32_t TOVNSessionItem::ApiSetCommand(std::string& command) {
    return Multi_SetCommand(MultiID, command);
}

std::int32_t TOVNSessionItem::ApiGetReport(std::string& text, std::int64_t& deviceMs) {
    // The same FLinePhases member is handed over for each report, so its content belongs to the
    // line just read and has to be used before the next call.
    return Multi_GetReportEx(MultiID, text, deviceMs, &FLinePhases);
}

void TOVNSessionItem::ApiGetReportStruct(TOVN_ReportStruct& report) {
    Multi_GetReportStruct(report, MultiID);
}
