/*
 * Runs one counter connection as a session on top of the Multi_ routines. The constructor obtains
 * a source id, MultiID, and opening, commands, debug settings and report reads all go through it
 * until the destructor frees it. Errors, warnings and notices leave through the OnMessage handler,
 * while callbacks installed on the data manager turn resets and channel counts into sync records.
 * Reports are fetched one at a time; error records are passed on, once per distinct text, and
 * measured values are dropped. A successful open clears the remembered error texts, so each
 * connection starts reporting afresh.
 */
#include "sessions/NTD_Sessions.h"

#include <exception>

#include "core/LogUnit.h"
#include "core/OVN_ReportStruct.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Sync.h"
#include "data/QTR_SamplerSink.h"
#include "protocol/OVN_Commands.h"
#include "sessions/MultiSource.h"

namespace {

// Message catalogue codes.
constexpr std::int32_t CMsgReadReport = 21;
// Shared by the connect notice, the disconnect notice and a failed disconnect; the severity passed
// to OnMessage tells the failure apart.
constexpr std::int32_t CMsgConnection = 71;
constexpr std::int32_t CMsgCommandSent = 75;
// Used when Multi_SetCommand returns anything but msrOk; the next code is for a call that threw.
constexpr std::int32_t CMsgCommandRefused = 76;
constexpr std::int32_t CMsgCommandException = 77;

// Multi-sampler events.
constexpr std::int32_t CSamplerDataCleared = 4;
constexpr std::int32_t CSamplerClosed = 12;

// Sync record kinds.
constexpr std::int32_t CSyncDataReset = 1;
constexpr std::int32_t CSyncChannelCount = 3;

// Distinct error texts remembered per connection; a counter inventing new
// texts without end must not grow the set without end.
constexpr std::size_t CShownErrorsMax = 64;

const char* BoolText(bool value) {
    return value ? "True" : "False";
}

} // namespace

TNTDSessionItem::TNTDSessionItem(std::int32_t logId, std::int32_t index, TSessionStateHandler onStateChanged,
                                 TSessionMessageHandler onMessage) {
    SessionType = stNetCounter;
    OnStateChanged = std::move(onStateChanged);
    OnMessage = std::move(onMessage);
    // The base sets Index only in BaseCreate; the name must carry it already.
    Index = index;
    if (Name.empty()) Name = BuildName();
    Log(logId, Name + ".Create");
    // Drawn before BaseCreate, so that a data manager created from then on is given a real source
    // id.
    MultiID = Multi_CreateSource();
    BaseCreate(logId, index);
    // With session letter A, channel 1 becomes NTD_A1 and its virtual counterpart VNTD_A1.
    const std::string letter(1, SessionLetter(index));
    for (int n = 1; n <= CChannelDataChannels; ++n) {
        Channels.SetName(n, "NTD_" + letter + std::to_string(n));
        VirtualChannels.SetName(n, "VNTD_" + letter + std::to_string(n));
    }
    Log(LogId, Name + ".Created: MultiID=" + std::to_string(MultiID));
}

// The base is torn down first, while the source still exists. Multi_FreeSource then waits for a
// running read or open to end, and the id is not given out again.
TNTDSessionItem::~TNTDSessionItem() {
    BaseDestroy();
    // The source was made for this session alone.
    Multi_FreeSource(MultiID);
}

// Index 2 on a session that is no copy gives "TNTDSessionItem[2/False]". Callers store the result
// only while Name is empty, so a later change of IsCopy does not show in it.
std::string TNTDSessionItem::BuildName() const {
    return "TNTDSessionItem[" + std::to_string(Index.load()) + "/" + BoolText(IsCopy) + "]";
}

// Replaces the default names set by the constructor; VirtualChannels keep theirs.
void TNTDSessionItem::SetChannels(const TOVN_ChannelData& channels) {
    for (int n = 1; n <= CChannelDataChannels; ++n) {
        Channels.SetColor(n, channels.GetColor(n));
        Channels.SetName(n, channels.GetName(n));
    }
}

// The callbacks capture this session by raw pointer, so the returned manager must not outlive it.
std::unique_ptr<TDataManagement> TNTDSessionItem::CreateDatamanager() {
    if (Name.empty()) Name = BuildName();
    Log(LogId, Name + ".CreateDatamanager");
    auto dm = std::make_unique<TPHM_DataManagement>(LogId, Index, IsCopy);
    dm->SetSourceId(MultiID);
    dm->SetDefaultSyncMark("0");
    dm->FOnError = [this](std::int32_t code, std::int32_t subCode, const std::string& text) {
        AddError(code, subCode, text);
    };
    dm->FOnWarning = [this](std::int32_t code, std::int32_t subCode, const std::string& text) {
        AddWarning(code, subCode, text);
    };
    // A reset goes two ways: as a sync record handed over to AddSync, and directly to the
    // multi-sampler under this session's Index and IsCopy.
    dm->FOnReset = [this](std::int32_t code, TDataManagement*) {
        auto record = std::make_unique<TMainSyncData>();
        record->What = CSyncDataReset;
        record->Code = code;
        record->Sender = this;
        AddSync(std::move(record));
        MultiSampler().UpdateSession(Index, IsCopy, CSamplerDataCleared, "");
    };
    dm->FOnChannelCount = [this](std::int32_t code, std::int32_t count) {
        auto record = std::make_unique<TMainSyncData>();
        record->What = CSyncChannelCount;
        record->Code = code;
        record->aInt = count;
        record->Sender = this;
        AddSync(std::move(record));
    };
    // Only borrowed: the caller owns the manager, so this pointer is good just as long as the
    // caller keeps it alive.
    PHM_DM = dm.get();
    return dm;
}

// Severity 0 marks an error, 1 a warning and 2 a notice. Of the three, only errors are also
// written to the log here.
void TNTDSessionItem::AddError(std::int32_t code, std::int32_t subCode, const std::string& text) {
    LogError(LogId,
             Name + ".AddError Code=" + std::to_string(code) + "/" + std::to_string(subCode) + ": " + text);
    if (OnMessage) OnMessage(Index, code, subCode, text, 0, true);
}

void TNTDSessionItem::AddInfo(std::int32_t code, std::int32_t subCode, const std::string& text) {
    if (OnMessage) OnMessage(Index, code, subCode, text, 2, true);
}

void TNTDSessionItem::AddWarning(std::int32_t code, std::int32_t subCode, const std::string& text) {
    if (OnMessage) OnMessage(Index, code, subCode, text, 1, true);
}

bool TNTDSessionItem::SendCommand(const std::string& command) {
    // A login command carries its token; the log shows it masked.
    Log(LogId, Name + ".SendCommand " + CommandToHex(command));
    try {
        // Multi_SetCommand overwrites its argument with the reason on failure, hence the copy;
        // every result but msrOk, msrCmdIgnored included, counts as refused.
        std::string buffer = command;
        if (Multi_SetCommand(MultiID, buffer) != msrOk) {
            AddError(CMsgCommandRefused, 0, buffer);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        // Reported before the close, so that the cause reaches the user ahead of the "Disconnect"
        // notice.
        AddError(CMsgCommandException, 0,
                 "Send Command Failed: (" + ExceptionClassName(e) + ") " + std::string(e.what()));
        LogException(LogId, Name + ".SendCommand  failed -> Close", e);
        CloseDevice(true);
        return false;
    }
}

// Silent on failure, because SendCommand has already reported the reason.
void TNTDSessionItem::SetCommand(const std::string& command, const std::string& caption) {
    if (SendCommand(command)) AddInfo(CMsgCommandSent, 0, "Cmd " + caption);
}

void TNTDSessionItem::Debug(std::string& errorText, std::int32_t level) {
    Log(LogId, Name + ".Debug " + std::to_string(level));
    Multi_SetDebugLogType(MultiID, 2, 0);
    // Names the debug file after the session letter; without a name the source layer would use the
    // decimal Source-ID.
    const std::string letter(1, SessionLetter(Index));
    std::string error;
    switch (level) {
    case 0:
        error = Multi_DebugFileAll(MultiID, false, letter);
        break;
    case 1:
        error = Multi_DebugFileErrors(MultiID, true, letter);
        break;
    case 2:
        error = Multi_DebugFileAll(MultiID, true, letter);
        break;
    default:
        break;
    }
    if (!error.empty()) {
        errorText = error;
        LogError(LogId, Name + ".Debug failed: " + errorText);
        return;
    }
    errorText.clear();
    // Reached only without an error, so a failed switch leaves the previous level recorded.
    DebugLevel = level;
    Log(LogId, Name + ".DebugFileName=" + Multi_GetDebugFileName(MultiID));
}

void TNTDSessionItem::DebugFlags(bool reportLog, bool lowLevelLog) {
    Log(LogId,
        Name + ".DebugFlags:" + " Report=" + BoolText(reportLog) + ", LowLevel=" + BoolText(lowLevelLog));
    // The two fields mirror what the source accepted, so they change only on msrOk.
    if (Multi_DebugFlags(MultiID, reportLog, lowLevelLog) == msrOk) {
        DebugReport = reportLog;
        DebugLowLevel = lowLevelLog;
    } else {
        LogError(LogId, Name + ".DebugFlags failed: " + "invalid MultiId=" + std::to_string(MultiID));
    }
}

void TNTDSessionItem::SetDebugPath(std::string& errorText, const std::string& path) {
    Log(LogId, Name + ".SetDebugPath " + path);
    errorText = Multi_SetOutputPath(MultiID, path);
    if (errorText.empty()) {
        // Kept with its trailing '/', as every session keeps it.
        std::string folder = path;
        // Both "/tmp/log" and "/tmp/log/" end up as "/tmp/log/"; a single trailing separator of
        // either kind is replaced.
        if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
        DebugPath = folder + "/";
    }
    // After a failure DebugPath still holds the earlier folder, and that one is used here.
    SetExceptionFolder(LogId, DebugPath);
}

void TNTDSessionItem::SetOpenParams(const std::string& openString, std::int32_t connectionType, TColor color,
                                    const std::string& friendlyName) {
    // Compared before the base call, which replaces the stored values. A different connectionType
    // alone does not notify the handler.
    const bool changed =
        openString != GetOpenString() || color != GetColor() || friendlyName != GetFriendlyName();
    TSessionItem::SetOpenParams(openString, connectionType, color, friendlyName);
    if (changed && OnStateChanged) OnStateChanged(this);
}

bool TNTDSessionItem::OpenDevice(std::string& errorText) {
    const std::string openString = GetOpenString();
    Log(LogId, Name + ".OpenDevice: " + openString);
    // Carries the connection string in and, on failure, the reason out; openString stays intact
    // for the messages.
    std::string buffer = openString;
    if (Multi_OpenConnection(MultiID, buffer, false) == msrOk) {
        errorText.clear();
        {
            // FirstTimeShown uses the same set under this lock, possibly from another thread.
            std::lock_guard<std::mutex> lock(FShownLock);
            FShownErrors.clear();
        }
        Connected = true;
        AddInfo(CMsgConnection, 0, "Connected to: " + openString);
        return true;
    }
    errorText = buffer;
    LogError(LogId, Name + ".OpenDevice: " + openString + " failed: " + errorText);
    Connected = false;
    return false;
}

// Does nothing when not connected, so a repeated call gives no second "Disconnect" notice.
void TNTDSessionItem::CloseDevice(bool stopServer) {
    if (!Connected) return;
    // This session runs no local data server, so stopServer changes nothing.
    Log(LogId, Name + ".CloseDevice: " + GetOpenString() + ", stopServer=" + BoolText(stopServer));
    AddInfo(CMsgConnection, 0, "Disconnect");
    Log(LogId, Name + ".CloseDevice: close connection");
    try {
        Multi_CloseConnection(MultiID);
    } catch (const std::exception& e) {
        // Swallowed so that the sampler, Connected and the state handler are still brought up to
        // date.
        LogException(LogId, Name + ".CloseDevice: close connection failed", e);
        AddError(CMsgConnection, 0, "Disconnect failed: " + std::string(e.what()));
    }
    MultiSampler().UpdateSession(Index, IsCopy, CSamplerClosed, "");
    Connected = false;
    // Passes null, unlike SetOpenParams, which passes the session; a handler must accept both.
    if (OnStateChanged) OnStateChanged(nullptr);
}

// Test and insert share one lock, so two threads cannot both report the same text. When 64 texts
// are held, a new one empties the set and becomes its only entry, after which earlier texts can be
// shown again.
bool TNTDSessionItem::FirstTimeShown(const std::string& text) {
    std::lock_guard<std::mutex> lock(FShownLock);
    if (FShownErrors.count(text) != 0) return false;
    if (FShownErrors.size() >= CShownErrorsMax) FShownErrors.clear();
    FShownErrors.insert(text);
    return true;
}

// The result tells whether a record was fetched, not whether it was good: only rkNone gives false.
bool TNTDSessionItem::GetReport() {
    TOVN_ReportStruct record;
    Multi_GetReportStruct(record, MultiID);
    switch (record.GetKind()) {
    case rkNone:
        return false;
    case rkError: {
        const std::string text = record.GetErrorText();
        // A repeated error is suppressed but still counts as a fetched record.
        if (FirstTimeShown(text)) AddError(CMsgReadReport, record.GetErrorCode(), text);
        return true;
    }
    case rkMessage:
    case rkPhase:
    case rkDouble:
    case rkInt32:
        // Fetched, not evaluated: which channel, unit and time a value
        // carries is not defined for these counters yet.
        return true;
    }
    return true;
}
