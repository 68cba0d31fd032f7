/*
 * Puts log lines together from the sample rings of several sessions and gives each file a header
 * whose captions match its lines. DescribeContribution turns a session's present state into a
 * TLogContribution, from which captions and fields are both made. GetSampleData leaves the columns
 * of its line in FLineColumns, FLineGone and FLineOf, and WriteHeader reads them for the file that
 * starts with that line. UpdateSession and OptionsChanged flush, close or restart files on events,
 * while UpdateTimeSynchro and CheckTimeSynchro decide whether samples of several counters may
 * share a line. The definitions and sessions are shared state under FLock, which the line building
 * expects to be held already.
 */
#include "logging/QTR_MultiSampler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/DateTimeUtils.h"
#include "core/LogUnit.h"
#include "core/OVN_TransferUtils.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Settings.h"
#include "data/App_DataManagement.h"
#include "data/PHM_DataManagement.h"
#include "data/QTR_SamplerSink.h"
#include "protocol/OVN_Header.h"
#include "sessions/QTR_CounterSession.h"

namespace {

// Not owned. The constructor sets it and the destructor clears it only if it still points to
// itself, so a sampler made later stays registered when the older one goes.
TQTR_MultiSampler* GInstance = nullptr;

// Errors are written even when the sampler has no log of its own: a negative id sends them to the
// debug log.
void ErrorLine(std::int32_t logId, const std::string& text) {
    if (logId >= 0)
        LogError(logId, text);
    else
        TDebugConf::DebugLogError(8, text);
}

// Kind argument of FOnMessage. Several messages share the code CMessageLogClosed, so the kind is
// what separates an error, a warning and a normal close.
constexpr std::int32_t CKindError = 0;
constexpr std::int32_t CKindWarning = 1;
constexpr std::int32_t CKindInfo = 2;

const char* BoolText(bool value) {
    return value ? "True" : "False";
}

// The Special stream counts as averaging here, so UpdateTimeSynchro neither counts it nor starts
// synchronisation for its items.
bool IsAverageClass(TSamplerStringClass stringClass) {
    return stringClass == sscAvgShort || stringClass == sscAvgLong || stringClass == sscSpecial;
}

// Null for a missing session, for a sensor and for an item that is not of the counter class;
// callers test the result before using it.
TOVNSessionItem* Counter(TSessionItem* session) {
    return session && session->SessionType == stCounter ? dynamic_cast<TOVNSessionItem*>(session) : nullptr;
}

// A counter carries interval-counter data when it is its own IVC session. One that refers to
// another session, or to none, is treated as a PHM counter.
bool CarriesIvcData(TSessionItem* session) {
    TOVNSessionItem* counter = Counter(session);
    return counter && counter->GetIVCSession() == counter;
}

// One entry per channel; the names only where captions are built.
std::vector<std::string> ChannelNames(const TOVN_ChannelData& table, std::int32_t count, bool withNames) {
    // The size of the result is the channel count the columns are made from, so the entries exist
    // also when their names stay empty. A negative count gives no channels.
    std::vector<std::string> names(static_cast<std::size_t>(std::clamp(count, 0, CChannelDataChannels)));
    if (withNames)
        for (std::size_t c = 0; c < names.size(); ++c)
            names[c] = table.GetName(static_cast<int>(c + 1));
    return names;
}

} // namespace

// Null before a sampler exists and after the registered one is destroyed, so callers have to check
// it.
TQTR_MultiSampler* QTRMultiSampler() {
    return GInstance;
}

// ---------------------------------------------------------------- companions

TQTR_MultiSamplerSession::TQTR_MultiSamplerSession(std::int32_t logId, TSessionItem* session,
                                                   TQTR_MultiSampler* sampler)
    : TMultiSamplerSession(logId, session,
                           "TQTR_MultiSamplerSession[" +
                               std::to_string(session ? session->Index.load() : -1) + "/" +
                               BoolText(session && session->IsCopy) + "]"),
      FSampler(sampler), FCounter(Counter(session)) {}

// A counter answers with its own PHM time, any other source with the time of the PC.
// SampleDateTime below makes no such substitution.
TDateTime TQTR_MultiSamplerSession::GetDateTime() {
    const TDateTime time = FCounter ? FCounter->GetPHMTime() : FSampler->PCTime();
    if (LogId >= 0) Log(LogId, Name + ".GetDateTime " + std::to_string(time));
    return time;
}

// NaN says that the source has no clock of its own. It compares unequal even to itself, so a
// caller has to test it with std::isnan or std::isfinite.
TDateTime TQTR_MultiSamplerSession::SampleDateTime() {
    return FCounter ? FCounter->GetPHMTime() : std::numeric_limits<double>::quiet_NaN();
}

TQTR_MultiSamplerDefinition::TQTR_MultiSamplerDefinition(std::int32_t logId,
                                                         std::unique_ptr<TLogDefinition> logDefinition,
                                                         TQTR_MultiSampler* sampler, char decimalSeparator)
    : TMultiSamplerDefinition(logId, std::move(logDefinition), sampler, "TQTR_MultiSamplerDefinition") {
    // The separator is taken over at creation and does not follow the options by itself;
    // OptionsChanged hands a new one to CloseToGoOn when the time settings change.
    DecimalSep = decimalSeparator;
}

// ---------------------------------------------------------------- sampler

TQTR_MultiSampler::TQTR_MultiSampler(std::int32_t logId, TSessionMessageHandler onMessage)
    : TMultiSampler(logId, "TQTR_MultiSampler"), FOnMessage(std::move(onMessage)) {
    // The options are read before the instance is published, so that whoever reaches the sampler
    // through QTRMultiSampler finds them filled.
    ReadOptions();
    GInstance = this;
}

TQTR_MultiSampler::~TQTR_MultiSampler() {
    if (GInstance == this) GInstance = nullptr;
    // Normally uninstalled by the owner once the report thread has stopped; a
    // sampler replaced while installed must not be reached afterwards.
    if (IsMultiSamplerInstalled() && &::MultiSampler() == static_cast<TMultiSamplerSink*>(this))
        SetMultiSampler(nullptr);
}

void TQTR_MultiSampler::ReadOptions() {
    // OptionsChanged calls this with FLock already held, so the lock has to let the same thread in
    // twice. Without Settings the present options stay as they are.
    TGuard guard(FLock);
    if (Settings) Options = Settings->LogOptions();
}

TDateTime TQTR_MultiSampler::PCTime() {
    return PCDateTime(Options.UTC);
}

std::unique_ptr<TMultiSamplerDefinition>
TQTR_MultiSampler::CreateDefinition(std::int32_t logId, std::unique_ptr<TLogDefinition> definition) {
    // The definition takes ownership of the log definition and starts with the decimal separator
    // valid now.
    return std::make_unique<TQTR_MultiSamplerDefinition>(logId, std::move(definition), this,
                                                         Options.FormatSettings.DecimalSeparator);
}

std::unique_ptr<TMultiSamplerSession> TQTR_MultiSampler::CreateSession(std::int32_t logId,
                                                                       TSessionItem* session) {
    return std::make_unique<TQTR_MultiSamplerSession>(logId, session, this);
}

// A null session, or one whose session item is gone, is no counter; callers can pass the result of
// FindSession unchecked.
bool TQTR_MultiSampler::IsCounter(const TMultiSamplerSession* session) {
    return session && session->Session && session->Session->SessionType == stCounter;
}

// ---------------------------------------------------------------- messages

void TQTR_MultiSampler::DoLogClosed(const std::string& fileName, const std::string& text) {
    // All messages of this group are dropped silently when no handler was given to the
    // constructor.
    if (FOnMessage)
        FOnMessage(-2, CMessageLogClosed, 0, "Log closed (" + text + "): " + fileName, CKindError, true);
}

// Reports an intended close as information, where DoLogClosed reports an error. Without a reason
// the brackets are left out.
void TQTR_MultiSampler::DoLogClosedText(const std::string& fileName, const std::string& reason) {
    if (!FOnMessage) return;
    FOnMessage(-2, CMessageLogClosed, 0,
               reason.empty() ? "Log closed " + fileName : "Log closed (" + reason + "): " + fileName,
               CKindInfo, true);
}

void TQTR_MultiSampler::DoLogOpened(const std::string& fileName) {
    if (FOnMessage) FOnMessage(-2, CMessageLogOpened, 0, "Log opened " + fileName, CKindInfo, true);
}

std::string TQTR_MultiSampler::ContributionText(const TSimpleLogDefinition& simple) {
    std::string columns;
    for (std::int32_t type = 0; type < CLogTypeBitCount; ++type) {
        const std::string caption = LogTypeCaption(type);
        // Types without a caption, such as 7 and 13, say nothing to the user and are passed over.
        // LogTypes 0x3 gives "Phase [Pd], Frequency [Hz]".
        if (!((simple.LogTypes >> type) & 1u) || caption.empty()) continue;
        columns += (columns.empty() ? "" : ", ") + caption;
    }
    // With no captioned type at all, the name of the stream stands in the brackets instead.
    if (columns.empty()) columns = SamplerStringClassName(simple.StringClass);
    return std::string("Source ") + SessionLetter(simple.SessionIndex) + " (" + columns + ")";
}

void TQTR_MultiSampler::DoContributionWithoutData(const std::string& fileName, const TSimpleLogDefinition& simple) {
    if (!FOnMessage) return;
    FOnMessage(-2, CMessageLogClosed, 0,
               "No data from " + ContributionText(simple) + " in the whole file: " + fileName, CKindWarning, true);
}

// The log need not be closed: the message uses the code CMessageLogClosed, but its kind is a
// warning. The same holds for the other contribution messages here.
void TQTR_MultiSampler::DoContributionStopped(const std::string& fileName, const TSimpleLogDefinition& simple,
                                              const std::string& since) {
    if (!FOnMessage) return;
    FOnMessage(-2, CMessageLogClosed, 0,
               "No data from " + ContributionText(simple) + " since " + since + ": " + fileName, CKindWarning,
               true);
}

void TQTR_MultiSampler::DoContributionRealigned(const std::string& fileName, const TSimpleLogDefinition& simple,
                                                const std::string& why) {
    if (!FOnMessage) return;
    FOnMessage(-2, CMessageLogClosed, 0, ContributionText(simple) + " realigned, " + why + ": " + fileName,
               CKindWarning, true);
}

void TQTR_MultiSampler::DoMainWithoutColumns(const std::string& log, const TSimpleLogDefinition& simple) {
    if (!FOnMessage) return;
    FOnMessage(-2, CMessageLogClosed, 0,
               "No lines: " + ContributionText(simple) + ", the first contribution, has no columns: " + log,
               CKindWarning, true);
}

void TQTR_MultiSampler::DoLogWarning(const std::string& log, const std::string& text) {
    if (FOnMessage) FOnMessage(-2, CMessageLogClosed, 0, text + ": " + log, CKindWarning, true);
}

std::string TQTR_MultiSampler::SynchroLostReason(TMultiSamplerDefinition&) {
    // CheckTimeSynchro leaves the session it stopped at in this member, and -1 after a check that
    // passed. The member is shared by all definitions, so the reason has to be asked for before
    // another definition is checked.
    if (FSynchroFailedSession < 0) return "Time stamps out of step";
    return std::string("Source ") + SessionLetter(FSynchroFailedSession) + " time stamps out of step";
}

namespace {

// A counter in the raw-data mode feeds only the Special stream, in any other
// mode never. Mode 7: no measurement header yet.
bool FedInMode(TSamplerStringClass stringClass, TLogSourceKind kind, const TDataManagement* manager) {
    // Only PHM counters split their streams by mode. Other sources, and a counter without a data
    // manager, count as fed.
    if (kind != TLogSourceKind::PhmCounter || !manager) return true;
    // The mode is in bits 12 to 14 of the header word: 0x3000 gives 3, and 0xFFFF gives 7.
    const int mode = (manager->PeekHeaderWord() >> 12) & 7;
    // The comparison holds when both sides are true or both false: raw mode with the Special
    // stream, or another mode with any other stream. Mode 7 lets every stream pass, because the
    // true mode is not known yet.
    return mode == 7 || IsRawMode(mode) == (stringClass == sscSpecial);
}

} // namespace

// A session without its item counts as fed, so a missing source is not taken for one in the wrong
// mode.
bool TQTR_MultiSampler::StreamFedInMode(const TSimpleLogDefinition& simple, TMultiSamplerSession& session) {
    TSessionItem* item = session.Session;
    return !item || FedInMode(simple.StringClass, SourceKind(item), item->GetDataManager());
}

bool TQTR_MultiSampler::ContributionFillsColumns(const TSimpleLogDefinition& simple,
                                                 TMultiSamplerSession& session) {
    // Nothing feeds the averaging streams: no sample is ever due.
    if (simple.StringClass == sscAvgShort || simple.StringClass == sscAvgLong) return false;
    // Names are not needed to decide whether columns exist, so they are not fetched.
    const TLogContribution columns = DescribeContribution(simple, session, false);
    if (LogFieldsFromSample(columns)) return true;
    if (!StreamFedInMode(simple, session)) return false;
    // A data manager learns its channels from its first sample: none known yet
    // is no reason not to wait. Virtual channels are what the user defined.
    const std::uint32_t learned = simple.LogTypes & ~(CVirtualPhmLogTypes | (1u << 14));
    // Types 0 and 11 selected leave type 0 as learned, so an empty channel table is worth waiting
    // for. With type 11 alone nothing is left, and missing virtual channels mean that no column
    // will come.
    return learned != 0 && columns.Channels.empty();
}

// Events 15 to 17 carry no source prefix. Numbers not handled here go to the base class, among
// them 1 and 6, which ShapeChange asks for as reasons.
std::string TQTR_MultiSampler::GetEventText(std::int32_t sessionIndex, std::int32_t eventType) {
    const std::string prefix = std::string("Source ") + SessionLetter(sessionIndex) + " ";
    switch (eventType) {
    case 7:
        return prefix + "One or more lines lost due to PHM transmit buffer overflow";
    case 9:
        return prefix + "Device error message received";
    case 10:
        return prefix + "IVC Channels changed";
    case 11:
        return prefix + "IVC Data cleared";
    case 12:
        return prefix + "closed";
    case 13:
        return prefix + "Reference clock error";
    case 14:
        return prefix + "IVC Calibration Data changed";
    case 15:
        return "First create";
    case 16:
        return "Loss of data";
    case 17:
        return "RSX Data changed";
    default:
        return TMultiSampler::GetEventText(sessionIndex, eventType);
    }
}

// ---------------------------------------------------------------- events

bool TQTR_MultiSampler::MatchSimpleDefinition(TMultiSamplerDefinition& definition, std::int32_t sessionIndex,
                                              bool isCopy, std::int32_t eventType) {
    // Event numbers below 1 match no definition.
    if (eventType < 1) return false;
    bool result = false;
    const TLogDefinition& log = *definition.LogDefinition;
    for (std::int32_t i = 0; i < log.SimpleCount(); ++i) {
        const TSimpleLogDefinition& simple = *log.GetSimple(i);
        // A session and its copy have the same index and are told apart by the copy flag only;
        // both have to agree.
        if (simple.SessionIndex != sessionIndex || simple.SourceCopy != isCopy) continue;
        const bool phm = (simple.LogTypes & CPhmLogTypes) != 0;
        // Events 2, 5 and 16 concern every contribution of the session, 1 only those with PHM
        // types, 3 and 7 those that also come from a counter, 9 any counter whatever its types,
        // and 10 interval-counter types. One fitting contribution is enough for the whole
        // definition.
        switch (eventType) {
        case 1:
            if (phm) return true;
            break;
        case 2:
        case 5:
        case 16:
            result = true;
            break;
        case 3:
        case 7:
            if (phm && IsCounter(FindSession(simple))) return true;
            break;
        case 9:
            if (IsCounter(FindSession(simple))) return true;
            break;
        case 10:
            if (simple.LogTypes & CIvcLogTypes) return true;
            break;
        default:
            break;
        }
    }
    return result;
}

void TQTR_MultiSampler::UpdateSession(std::int32_t sessionIndex, bool isCopy, std::int32_t eventType,
                                      const std::string& text) {
    // A text from the caller wins over the standard one. The reason made here goes into the
    // messages and into the next file.
    const std::string reason = text.empty() ? GetEventText(sessionIndex, eventType) : text;
    try {
        TGuard guard(FLock);
        TMultiSamplerSession* session = GetMultiSession(sessionIndex, isCopy);
        // A session that the sampler does not know feeds no log, so the event has nothing to act
        // on.
        if (!session) return;
        Debug(".UpdateSession[" + std::to_string(sessionIndex) + "/" + BoolText(isCopy) + "] " +
              (reason.empty() ? std::to_string(eventType) : reason));
        // The definitions that read this session, each once.
        std::vector<TMultiSamplerDefinition*> logs;
        for (std::int32_t i = 0; i < session->ProtocolCount(); ++i) {
            const TMultiProtocolItem* item = session->GetProtocolItem(i);
            // A definition can have several items in one session, one for each stream it reads,
            // and would be closed several times if it were not looked up in the list first.
            TMultiSamplerDefinition* definition = item ? GetDefinition(item->FDefIndex) : nullptr;
            if (definition && std::find(logs.begin(), logs.end(), definition) == logs.end())
                logs.push_back(definition);
        }
        // Lines that wait for a late stream go out before the data they would
        // take are cleared or the file closes.
        switch (eventType) {
        case 4:
        case 7:
        case 11:
        case 12:
        case 13:
        case 15:
        case 16:
            // Runs for all events that clear the session's strings below, and for 15. It has to
            // stay ahead of the second switch, because ClearReportStrings there removes the
            // samples that held lines still need.
            EndFinishingOf(*session);
            ForgetRememberedOf(sessionIndex, isCopy);
            for (TMultiSamplerDefinition* definition : logs)
                FlushHeldLines(*definition);
            break;
        default:
            break;
        }
        switch (eventType) {
        case 7:
            session->ClearReportStrings();
            // Here only open files are closed. Events 12, 13 and 16 call CloseForReopenOf for
            // every definition that reads the session, open or not.
            for (TMultiSamplerDefinition* definition : logs)
                if (definition->IsOpen()) CloseForReopenOf(*definition, reason, sessionIndex, isCopy, true);
            break;
        case 4:
        case 11:
            // The old samples are dropped but the files stay open: lines go on in the same file
            // with what comes next.
            session->ClearReportStrings();
            break;
        case 12:
        case 13:
        case 16:
            session->ClearReportStrings();
            for (TMultiSamplerDefinition* definition : logs)
                CloseForReopenOf(*definition, reason, sessionIndex, isCopy, true);
            // A closed source delivers nothing: the lines do not wait for it,
            // and what they lack of it is no silence.
            if (eventType == 12) session->SourceClosed = true;
            break;
        case 14:
        case 15:
            for (TMultiSamplerDefinition* definition : logs) {
                const TLogDefinition& log = *definition->LogDefinition;
                // Types 4 and 5 are the two of CIvcLogTypes. A log that takes neither from this
                // session does not depend on its calibration and is left alone.
                if (!log.HasChannel(sessionIndex, isCopy, 4, -1) &&
                    !log.HasChannel(sessionIndex, isCopy, 5, -1))
                    continue;
                if (eventType == 14) {
                    CloseForReopenOf(*definition, reason, sessionIndex, isCopy, false);
                } else {
                    // Measured lines are never deleted: a file with data lines is
                    // closed and kept, one without is removed by the close.
                    Debug(".UpdateSession[" + std::to_string(sessionIndex) + "] close " +
                          definition->CurrentFileName);
                    definition->Close();
                    // Prepares the next file: it gets this reason, and a header again if the
                    // definition asks for one.
                    definition->Reason = reason;
                    definition->WriteHeaderPending = log.AddHeader;
                }
            }
            break;
        case 17:
            // Only logs with PHM or virtual PHM types of this session are closed; one that takes
            // nothing but types 4, 5 or 14 from it goes on.
            for (TMultiSamplerDefinition* definition : logs)
                if (definition->LogDefinition->HasLogTypes(sessionIndex, isCopy,
                                                           CPhmLogTypes | CVirtualPhmLogTypes))
                    CloseForReopenOf(*definition, reason, sessionIndex, isCopy, false);
            break;
        default:
            // The base class gets the caller's text as it came, which may be empty, and not the
            // reason made up above.
            TMultiSampler::UpdateSession(sessionIndex, isCopy, eventType, text);
            break;
        }
    } catch (const std::exception& e) {
        // An exception ends here and does not reach the caller that reported the event.
        // Definitions later in the list are then not handled for this event.
        ErrorLine(FLogId, FName + ".UpdateSession failed: " + e.what());
    }
}

void TQTR_MultiSampler::OptionsChanged(std::uint32_t flags) {
    TGuard guard(FLock);
    ReadOptions();
    // Compares the whole value, not one bit. Flags 12 (4 and 8) skip this branch and take the next
    // one, which closes the files of all definitions, those with sensors included.
    if (flags == 4) {
        for (std::int32_t d = 0; d < static_cast<std::int32_t>(FDefinitions.size()); ++d) {
            TMultiSamplerDefinition* definition = GetDefinition(d);
            if (!definition) continue;
            const TLogDefinition& log = *definition->LogDefinition;
            bool sensor = false;
            for (std::int32_t i = 0; i < log.SimpleCount() && !sensor; ++i) {
                const TMultiSamplerSession* session = FindSession(*log.GetSimple(i));
                // Any existing source that is not a counter counts as a sensor. A session without
                // its item does not, as there is nothing to ask for its type.
                sensor = session && session->Session && !IsCounter(session);
            }
            // Logs with counters only hold no temperatures, so their files go on undisturbed.
            if (sensor) CloseToGoOn(*definition, "Temperature unit changed");
        }
    } else if (flags & (8u | 16u | 32u)) {
        for (const auto& definition : FDefinitions) {
            if (!definition) continue;
            // The separator goes with the time format: the next file takes the
            // new one from its first line on, in place of a file begun for it.
            CloseToGoOn(*definition, "Time settings changed", Options.FormatSettings.DecimalSeparator);
        }
    }
}

void TQTR_MultiSampler::UpdateOptions(std::uint32_t changes) {
    ReadOptions();
    OptionsChanged(changes);
}

void TQTR_MultiSampler::SetSessionSyncTime(std::int32_t sessionIndex, bool isCopy,
                                           const std::string& syncTime) {
    TGuard guard(FLock);
    // With no log defined there is no line the sync time could go into.
    if (FDefinitions.empty()) return;
    // The cast also covers a session that is not found, as casting null gives null.
    auto* session = dynamic_cast<TQTR_MultiSamplerSession*>(GetMultiSession(sessionIndex, isCopy));
    if (!session) return;
    // Padded once here. PadSyncTime leaves a text of 12 characters as it is, so the second call in
    // AppendLogFields changes nothing.
    session->SyncTime = PadSyncTime(syncTime);
    if (FLogId >= 0)
        Debug(".SetSessionSyncTime[" + std::to_string(sessionIndex) + "/" + BoolText(isCopy) +
              "] syncTime=" + session->SyncTime);
}

// ---------------------------------------------------------------- time synchronisation

void TQTR_MultiSampler::UpdateTimeSynchro() {
    // For each definition this counts the contributions that need matching stamps, and then either
    // releases its items from waiting or starts their synchronisation. Which counters have to
    // agree is judged later, line by line, in CheckTimeSynchro.
    for (std::int32_t d = 0; d < static_cast<std::int32_t>(FDefinitions.size()); ++d) {
        TMultiSamplerDefinition* definition = GetDefinition(d);
        // A definition the recomputation left as it was keeps its decision and
        // its items' synchronisation.
        if (!definition || !definition->LogDefinition->Enabled || !definition->ItemsMade) continue;
        const TLogDefinition& log = *definition->LogDefinition;
        std::int32_t count = 0;
        for (std::int32_t i = 0; i < log.SimpleCount(); ++i) {
            const TSimpleLogDefinition& simple = *log.GetSimple(i);
            if (IsAverageClass(simple.StringClass)) {
                Debug(".UpdateTimeSynchro skip StringClass " + SamplerStringClassName(simple.StringClass));
                continue;
            }
            // Contributions are counted, not devices: the Standard and the Virtual stream of one
            // counter make two and are synchronised with each other.
            if ((simple.LogTypes & (CPhmLogTypes | CVirtualPhmLogTypes)) && IsCounter(FindSession(simple)))
                ++count;
        }
        if (count < 2) {
            // Not (or no longer) synchronised: an item that kept its progress
            // waits for no stamps, also when its data begin afresh.
            for (const auto& session : FSessionList)
                for (std::int32_t i = 0; i < session->ProtocolCount(); ++i)
                    if (TMultiProtocolItem* item = session->GetProtocolItem(i);
                        item && item->FDefIndex == d) {
                        // Both flags have to go: an item still marked as using stamps would be
                        // held to its first stamp in CheckTimeSynchro, though there is no second
                        // stream to match.
                        item->UsesTimeStamps = false;
                        item->SynchroWait = false;
                    }
            continue;
        }
        Debug(".UpdateTimeSynchro dIndex=" + std::to_string(d) + ", phmCount=" + std::to_string(count) +
              " -> TimeSynchroNeeded");
        for (const auto& session : FSessionList) {
            // Sensors and counters with interval-counter data have no part in the matching of
            // stamps.
            if (!IsCounter(session.get()) || CarriesIvcData(session->Session)) continue;
            if (!log.HasChannel(session->GetIndex(), session->GetIsCopy(), -1, -1)) continue;
            for (std::int32_t i = 0; i < session->ProtocolCount(); ++i) {
                TMultiProtocolItem* item = session->GetProtocolItem(i);
                if (!item || item->FDefIndex != d || IsAverageClass(item->StringClass)) continue;
                // -1 means that the item has no serial number yet. The session may not know it
                // either; then it stays -1 and CheckTimeSynchro tries again.
                if (item->SerialNumber == -1) {
                    item->SerialNumber = session->GetSerialNumber();
                    Debug(".UpdateTimeSynchro, set serial number=" +
                          IntToHexText(static_cast<std::int32_t>(item->SerialNumber), 8));
                }
                // An item that kept its progress through the recomputation
                // goes on synchronised as it was.
                if (!item->Fresh && item->UsesTimeStamps) continue;
                item->StartTimeSynchro(true);
                Debug(".UpdateTimeSynchro TimeSynchroNeeded");
            }
        }
        SetTimeSynchro(d, true);
    }
}

// Decides whether the samples chosen for the next line belong to the same time. Contributions of
// one device are compared by their time stamps, a device without a counterpart in the log by its
// stamps against its own sample count. False means that the line cannot be written now, and
// FSynchroFailedSession then names the source it failed at.
bool TQTR_MultiSampler::CheckTimeSynchro(TMultiSamplerDefinition& definition) {
    const std::int32_t d = definition.Index;
    const TLogDefinition& log = *definition.LogDefinition;
    const std::string head = ".CheckTimeSynchro dIndex=" + std::to_string(d);
    std::int64_t refSerial = -1;
    std::int64_t ts = -1;
    std::int64_t tsStart = -1;
    std::int64_t tsMax = -1;
    bool first = true;
    // A failed check changes nothing: serial numbers and count bases the check
    // would take are only set once it passes.
    std::vector<std::pair<TMultiProtocolItem*, std::int32_t>> serials;
    std::vector<std::pair<TMultiProtocolItem*, double>> bases;
    for (std::int32_t i = 0; i < log.SimpleCount(); ++i) {
        const TSimpleLogDefinition& simple = *log.GetSimple(i);
        if (!(simple.LogTypes & (CPhmLogTypes | CVirtualPhmLogTypes))) continue;
        // A contribution that goes into this line without a sample has no time
        // to agree on.
        if (definition.IsAbsent(i)) continue;
        TMultiSamplerSession* session = FindSession(simple);
        if (!IsCounter(session)) continue;
        const std::string where =
            ", simple=" + std::to_string(i) + ", session=" + std::to_string(simple.SessionIndex);
        // Set before the tests, so that whichever return false follows leaves the right source for
        // SynchroLostReason. Passing the whole check resets it to -1.
        FSynchroFailedSession = simple.SessionIndex;
        const std::int32_t sessionSerial = session->GetSerialNumber();
        // Without a serial number it cannot be told whether two contributions come from the same
        // device.
        if (sessionSerial == -1) {
            Debug(head + ", sIndex=" + std::to_string(simple.SessionIndex) + ", missing serial number");
            return false;
        }
        TCircularStringBuffer* ring = session->GetStrings(simple.StringClass);
        TMultiProtocolItem* item = session->FindProtocolItem(d, simple.StringClass);
        if (!ring || !item) return false;
        std::int64_t serial = item->SerialNumber;
        // The serial number is used for this check at once but stored in the item only at the end,
        // when all contributions have passed.
        if (serial == -1) {
            serial = sessionSerial;
            serials.emplace_back(item, sessionSerial);
        }
        // The stamp the line's sample came after; the newest one where that is
        // not known.
        const std::int64_t lineStamp = LineTimeStamp(definition, simple, *item);
        const std::int64_t stamp = lineStamp >= 0 ? lineStamp : session->TimeStamp;
        if (!log.DifferentDevices) {
            // The range runs to the last stamp counted, a value: stamps that
            // step by 10 are as many as those stepping by 1 in a tenth the time.
            if (first) {
                // The first contribution sets the stamp, the device and the range that the later
                // ones are compared with.
                ts = stamp;
                refSerial = serial;
                tsStart = item->TimeStampStartValue;
                tsMax = std::max(item->TimeStampLastValue, stamp);
            } else {
                // Keeps the oldest stamp and the range that started last. A first contribution
                // with stamp 120 and range 100 to 120, then one with stamp 110 and range 105 to
                // 118, give stamp 110 in 105 to 118 and pass; a second range from 115 on would
                // fail.
                if (stamp < ts) ts = stamp;
                if (item->TimeStampStartValue > tsStart) {
                    tsStart = item->TimeStampStartValue;
                    tsMax = item->TimeStampLastValue;
                }
            }
        }
        first = false;
        const std::int32_t count = ring->GetCount();
        if (item->Paired) {
            // Its sample of the line was chosen by its count and is there: a
            // device whose first stamp is still to come (its whole second
            // later than the first one's) has nothing to be judged by yet.
            if (item->UsesTimeStamps && !item->FirstLineDone && item->TimeStampCount == 0) {
                Debug(head + where + ": no timestamp yet");
                continue;
            }
        } else if (item->UsesTimeStamps && !item->FirstLineDone) {
            // A first line needs a stamp to start at; a negative index says that none has been
            // found for this item.
            if (item->TimeIndex < 0) {
                Debug(head + where + ": no timestamp");
                return false;
            }
            // The sample at the stamp has to be complete in the ring. With ten entries per sample,
            // a TimeIndex of 20 needs a count of at least 30.
            if (count < item->TimeIndex + TMultiSamplerSession::CSampleEntries) {
                Debug(head + where + ": missing report for timestamp: soll(need)=" +
                      std::to_string(item->TimeIndex + TMultiSamplerSession::CSampleEntries) + " TimeIndex=" +
                      std::to_string(item->TimeIndex) + ", ist(Count)=" + std::to_string(count));
                return false;
            }
        } else if (item->GetDataIndex() >= count) {
            // The next sample of this item has not arrived yet, so the line has to wait.
            Debug(head + where + ": missing report: soll(NextDataIndex)=" +
                  std::to_string(item->GetDataIndex()) + ", ist(Count)=" + std::to_string(count));
            return false;
        }
        if (log.DifferentDevices) {
            // Looks for an earlier contribution of the same device. The loop does not stop at a
            // hit, so the first one in the definition supplies stamp and range. Without a hit the
            // value stays -1 and the device is judged by its own clock below.
            refSerial = -1;
            for (std::int32_t j = i - 1; j >= 0; --j) {
                const TSimpleLogDefinition& before = *log.GetSimple(j);
                TMultiSamplerSession* other = FindSession(before);
                if (!IsCounter(other)) continue;
                const TMultiProtocolItem* otherItem = other->FindProtocolItem(d, before.StringClass);
                if (!otherItem || otherItem->SerialNumber != serial) continue;
                refSerial = serial;
                const std::int64_t otherStamp = LineTimeStamp(definition, before, *otherItem);
                // The same fallback as above: the newest stamp of the session where that of the
                // line's sample is not known.
                ts = otherStamp >= 0 ? otherStamp : other->TimeStamp;
                tsStart = otherItem->TimeStampStartValue;
                tsMax = otherItem->TimeStampLastValue;
            }
        }
        if (refSerial != serial) {
            // Before the file is open no line has set a base for this device, so there is nothing
            // to measure a drift against.
            if (!definition.IsOpen()) continue;
            // A device of its own: its line's samples are paired by their counts
            // on its own clock, so its stamps are judged against that count, not
            // against another device's stamps (whose whole seconds may lie at
            // another phase, whose clock may run at another rate). Count time
            // less stamp time stays within a second (stamps of whole seconds)
            // and an interval while the stamps keep up with the samples.
            const double countTime = LineCountTime(definition, simple, *item);
            // Without a stamp or a usable count time for this sample nothing can be judged, and
            // the line is not held up for it.
            if (lineStamp < 0 || !std::isfinite(countTime)) continue;
            // Stamps count tenths of a second. A count time of 50.0 s and the stamp 200 give the
            // base 30.0.
            const double base = countTime - static_cast<double>(lineStamp) / 10;
            // The first judged line sets the base; later lines are measured against it and do not
            // move it, so a slow drift adds up until it is noticed.
            if (!std::isfinite(item->StampCountBase)) {
                bases.emplace_back(item, base);
                continue;
            }
            // An unknown interval is taken as one second, which allows a drift of 1.5 s.
            const std::int32_t ms = session->Session ? session->Session->GetInterval() : 0;
            const double interval = ms > 0 ? ms / 1000.0 : 1.0;
            const double drift = base - item->StampCountBase;
            // At an interval of 500 ms the limit is 1.25 s. With the base 30.0, a count time of
            // 61.5 s at stamp 300 gives 31.5, a drift of 1.5 s, and the check fails.
            if (std::abs(drift) <= 1 + interval / 2) continue;
            Debug(head + where + ": time stamps out of step with its samples by " + std::to_string(drift) +
                  " s: stamp=" + std::to_string(lineStamp) + ", count time=" + std::to_string(countTime));
            return false;
        }
        // The oldest stamp has to lie inside the range that started last; otherwise one of the
        // streams has no sample for that time.
        if (!(tsStart <= ts && ts <= tsMax)) {
            Debug(head + where + ": ungleiche Zeitstempel: soll=" + std::to_string(tsStart) + "..." +
                  std::to_string(tsMax) + " ist=" + std::to_string(ts));
            return false;
        }
    }
    for (auto& [item, serial] : serials)
        item->SerialNumber = serial;
    for (auto& [item, base] : bases)
        item->StampCountBase = base;
    // From here on SynchroLostReason names no source, until the next check sets one.
    FSynchroFailedSession = -1;
    Debug(head + " ok");
    return true;
}

// ---------------------------------------------------------------- lines

// Everything below reads the sessions and their data managers while this
// sampler's lock is held, on the thread that may hold a data manager's lock
// below it: counts and header words come from the managers' lock-free readers,
// the calibration from its own lock, which is taken last (nothing nests in it).

TLogSourceKind TQTR_MultiSampler::SourceKind(TSessionItem* item) {
    // Everything that is not a counter is handled as a sensor, a missing item included.
    if (!item || item->SessionType != stCounter) return TLogSourceKind::Sensor;
    return CarriesIvcData(item) ? TLogSourceKind::IvcCounter : TLogSourceKind::PhmCounter;
}

TLogContribution TQTR_MultiSampler::DescribeContribution(const TSimpleLogDefinition& simple,
                                                         TMultiSamplerSession& session, bool withNames) {
    TLogContribution c;
    c.LogTypes = simple.LogTypes;
    c.Enabled = simple.Enabled;
    TSessionItem* item = session.Session;
    // Without the item the tables stay empty, so the contribution has no channel columns, though
    // its types and selection are filled in.
    if (!item) return c;
    c.Kind = SourceKind(item);
    TOVNSessionItem* counter = Counter(item);
    const bool ivc = c.Kind == TLogSourceKind::IvcCounter;
    // On interval-counter data both the count and the names come from the IVC side. The pointer
    // cannot be null then, as only a counter gets that kind.
    TDataManagement* manager = ivc ? counter->IVC_DM : item->GetDataManager();
    const TOVN_ChannelData& channels = ivc ? counter->FIVCChannels : item->Channels;
    // Without a data manager the count is 0, and the contribution has no channel columns.
    c.Channels = ChannelNames(channels, manager ? manager->GetChannelCount() : 0, withNames);
    // The table is filled only when a selected type uses it. Its size is part of the line's shape,
    // so otherwise a virtual channel this log does not use would start a new file.
    if (simple.LogTypes & CVirtualPhmLogTypes)
        c.VirtualChannels =
            ChannelNames(item->VirtualChannels, manager ? manager->PeekVirtualChannelCount() : 0, withNames);
    // Type 14 takes its channels from the IVC data manager whatever the kind of the source, so it
    // is not tied to the ivc flag.
    if (counter && (simple.LogTypes & (1u << 14)) && counter->IVC_DM)
        c.IvcVirtualChannels =
            ChannelNames(counter->FIVCVirtualChannels, counter->IVC_DM->PeekVirtualChannelCount(), withNames);
    // Only PHM samples carry card fields; the other kinds keep a count of 0 and get no card
    // columns.
    if (counter && c.Kind == TLogSourceKind::PhmCounter) c.DigitalInputCards = counter->FDGXCount;
    // A counter in the raw-data mode feeds only the Special stream, in any other
    // mode never: the columns of a stream its mode does not feed are gone.
    if (!FedInMode(simple.StringClass, c.Kind, manager)) {
        c.Channels.clear();
        c.VirtualChannels.clear();
        c.IvcVirtualChannels.clear();
        c.DigitalInputCards = 0;
    }
    return c;
}

TLogSourceHeader TQTR_MultiSampler::DescribeSource(const TSimpleLogDefinition& simple,
                                                   TMultiSamplerSession& session) {
    TLogSourceHeader h;
    h.SessionIndex = simple.SessionIndex;
    TSessionItem* item = session.Session;
    if (!item) return h;
    h.Kind = SourceKind(item);
    h.FriendlyName = item->GetFriendlyName();
    h.OpenString = item->GetOpenString();
    TOVNSessionItem* counter = Counter(item);
    TDataManagement* manager = item->GetDataManager();
    switch (h.Kind) {
    case TLogSourceKind::PhmCounter: {
        // Without a data manager the header word 0xFFFF stands in, whose mode bits read 7, the
        // value for no measurement header yet.
        const TOVNHeader header(manager ? manager->PeekHeaderWord() : 0xFFFF);
        h.Mode = counter && counter->IsRawDataAvgMode() ? "Raw Data Avg." : header.GetModeName();
        h.Interval = header.GetIntervalName();
        h.Scrambler = header.GetScramblerName();
        // Makes the sixth header line give the number of virtual channels instead of a bare "#".
        h.VirtualContribution = simple.StringClass == sscVirtual;
        h.VirtualChannelCount = manager ? manager->PeekVirtualChannelCount() : 0;
        break;
    }
    case TLogSourceKind::IvcCounter:
        h.LogsIvc = (simple.LogTypes & CIvcLogTypes) != 0;
        if (h.LogsIvc && counter->IVC_DM) {
            // Taken as a copy, so the loop below works on one consistent set of values while the
            // data manager goes on.
            const TChannelValues calibration = counter->IVC_DM->GetAppliedCalibration();
            // The channel count and the calibration are read separately; the clamp keeps the loop
            // inside the array whatever the count says.
            const std::int32_t count = std::clamp(counter->IVC_DM->GetChannelCount(), 0,
                                                  static_cast<std::int32_t>(calibration.size()));
            for (std::int32_t k = 0; k < count; ++k)
                h.Calibration.push_back(FloatToGeneralText(calibration[static_cast<std::size_t>(k)],
                                                           Options.FormatSettings.DecimalSeparator));
        }
        break;
    case TLogSourceKind::Sensor:
        // A sensor's header shows only the interval; without a data manager that text stays empty.
        if (manager) h.Interval = TOVNHeader(manager->PeekHeaderWord()).GetIntervalName();
        break;
    }
    return h;
}

std::unique_ptr<std::vector<std::string>> TQTR_MultiSampler::WriteHeader(const TLogDefinition& definition,
                                                                         const std::string& reason) {
    // Null means that the definition wants no header, not that writing it failed.
    if (!definition.AddHeader) return nullptr;
    auto lines = std::make_unique<std::vector<std::string>>();
    AppendLogGeneralHeader(*lines, definition.GetFileName(), reason, Options.PHMTime, Options.UTC);
    TLogCaptionLines captions = LogCaptionStart(Options.TimeFormat, Options.PHMTime, Options.UTC);
    // The stored columns are used only if GetSampleData last worked on this very definition and
    // the number of contributions still agrees. Otherwise the captions come from the present state
    // of the sessions.
    const bool forLine = FLineOf == &definition &&
                         FLineColumns.size() == static_cast<std::size_t>(definition.SimpleCount());
    for (std::int32_t i = 0; i < definition.SimpleCount(); ++i) {
        const TSimpleLogDefinition& simple = *definition.GetSimple(i);
        TMultiSamplerSession* session = FindSession(simple);
        // A missing source has no header block, since there is no session left to describe.
        if (!session) {
            // A source that left: its columns stand in the lines all the same.
            if (forLine && static_cast<std::size_t>(i) < FLineGone.size() && FLineGone[static_cast<std::size_t>(i)])
                AppendLogCaptions(captions, FLineColumns[static_cast<std::size_t>(i)], definition.SyncTime);
            continue;
        }
        AppendLogSourceHeader(*lines, DescribeSource(simple, *session));
        TLogContribution columns = DescribeContribution(simple, *session, true);
        if (forLine) {
            // The counts of the line this file starts with, should a data manager
            // have changed them meanwhile: captions and lines match.
            const TLogContribution& line = FLineColumns[static_cast<std::size_t>(i)];
            columns.Kind = line.Kind;
            // If the line was built with 4 channels and the data manager knows 8 by now, the table
            // is cut back to 4. If it knows fewer, empty names fill it up.
            columns.Channels.resize(line.Channels.size());
            columns.VirtualChannels.resize(line.VirtualChannels.size());
            columns.IvcVirtualChannels.resize(line.IvcVirtualChannels.size());
            columns.DigitalInputCards = line.DigitalInputCards;
        }
        AppendLogCaptions(captions, columns, definition.SyncTime);
    }
    // The two caption lines go last, after the blocks of all sources, so that they stand right
    // above the first data line.
    lines->push_back(captions.TypeLine);
    lines->push_back(captions.LabelLine);
    return lines;
}

void TQTR_MultiSampler::ColumnShape(const std::vector<TLogContribution>& columns,
                                    std::vector<std::int32_t>& shape) {
    // Writes five numbers for each contribution. ShapeChange steps through them by five and reads
    // them by position, so their count and order have to be changed in both places. Names are not
    // part of the shape: a renamed channel does not start a new file.
    shape.clear();
    for (const TLogContribution& c : columns) {
        shape.push_back(static_cast<std::int32_t>(c.Kind));
        shape.push_back(static_cast<std::int32_t>(c.Channels.size()));
        shape.push_back(static_cast<std::int32_t>(c.VirtualChannels.size()));
        shape.push_back(static_cast<std::int32_t>(c.IvcVirtualChannels.size()));
        shape.push_back(c.DigitalInputCards);
    }
}

std::string TQTR_MultiSampler::ShapeChange(const TLogDefinition& log, const std::vector<std::int32_t>& before,
                                           const std::vector<std::int32_t>& after) {
    // A different length means a different number of contributions, and the groups of five can no
    // longer be compared pair by pair.
    if (before.size() != after.size()) return "Definition changed";
    for (std::size_t at = 0; at + 5 <= after.size(); at += 5) {
        if (std::equal(after.begin() + static_cast<std::ptrdiff_t>(at),
                       after.begin() + static_cast<std::ptrdiff_t>(at + 5),
                       before.begin() + static_cast<std::ptrdiff_t>(at)))
            continue;
        // Each group of five belongs to the contribution at / 5: a difference in the group at
        // position 5 concerns the second one.
        const TSimpleLogDefinition* simple = log.GetSimple(static_cast<std::int32_t>(at / 5));
        const std::int32_t index = simple ? simple->SessionIndex : 0;
        // Offsets 2 and 3 hold the virtual channel counts. They are tested first, so a
        // contribution where both kinds of channels changed reports the virtual ones.
        if (after[at + 2] != before[at + 2] || after[at + 3] != before[at + 3])
            return GetEventText(index, 6);
        // A channel count that changed while the source stayed an interval counter has its own
        // text. All the rest, a changed kind or card count included, falls to event 1.
        if (after[at] == before[at] && after[at] == static_cast<std::int32_t>(TLogSourceKind::IvcCounter) &&
            after[at + 1] != before[at + 1])
            return GetEventText(index, 10);
        return GetEventText(index, 1);
    }
    return std::string();
}

// Works in two passes. The first finds the columns of all contributions and closes the file if
// their shape changed; the second writes the fields and moves the read positions on. They cannot
// be merged, because the whole shape has to be known before the first field goes into a file.
std::string TQTR_MultiSampler::GetSampleData(TMultiSamplerDefinition& definition) {
    std::string line;
    // Filled again only from a sample of the first contribution; without one it stays empty and
    // does not keep the time of the line before.
    definition.TimePrefix.clear();
    const TLogDefinition& log = *definition.LogDefinition;
    const std::int32_t d = definition.Index;
    const std::int32_t count = log.SimpleCount();
    FLineSessions.assign(static_cast<std::size_t>(count), nullptr);
    FLineGone.assign(static_cast<std::size_t>(count), false);
    // Marks the columns below as those of this definition. WriteHeader compares this pointer
    // before it uses them.
    FLineOf = &log;
    FLineColumns.resize(static_cast<std::size_t>(count));
    const auto* own = dynamic_cast<const TQTR_MultiSamplerDefinition*>(&definition);
    for (std::int32_t i = 0; i < count; ++i) {
        const TSimpleLogDefinition& simple = *log.GetSimple(i);
        definition.Progress(i).Sampled = false;
        TLogContribution& columns = FLineColumns[static_cast<std::size_t>(i)];
        if (own) {
            // A source that has left keeps the columns stored by KeepGoneColumns, so the file goes
            // on in the same shape with placeholders in its place.
            if (const auto gone = own->GoneColumns.find(i); gone != own->GoneColumns.end()) {
                columns = gone->second;
                FLineGone[static_cast<std::size_t>(i)] = true;
                continue;
            }
        }
        auto* session = dynamic_cast<TQTR_MultiSamplerSession*>(FindSession(simple));
        FLineSessions[static_cast<std::size_t>(i)] = session;
        // The temporary description has table sizes but empty names; the names are fetched only
        // when WriteHeader needs captions.
        columns = session ? DescribeContribution(simple, *session, false) : TLogContribution{};
        // A source just opened knows neither its channels nor its digital-input
        // cards until its first samples: while it gives the lines none, it
        // keeps the columns it had, with placeholders, rather than a file
        // without them and another one when the same ones come back.
        if (definition.KnownColumns.size() < static_cast<std::size_t>(count))
            definition.KnownColumns.resize(static_cast<std::size_t>(count));
        TMultiSamplerDefinition::TKnownColumns& known = definition.KnownColumns[static_cast<std::size_t>(i)];
        // Remembered counts stand in only while the contribution gives this line no sample. Once
        // it delivers, its real counts hold, also when they are 0.
        const bool keep = session && definition.IsAbsent(i);
        // The line's columns carry no names: placeholders need the count only.
        if (!columns.Channels.empty())
            known.Channels = columns.Channels.size();
        else if (keep)
            columns.Channels.resize(known.Channels);
        // The card count is remembered like the channels but on its own, so either can fall back
        // when only one of them is unknown.
        if (columns.DigitalInputCards > 0)
            known.DigitalInputCards = columns.DigitalInputCards;
        else if (keep)
            columns.DigitalInputCards = known.DigitalInputCards;
    }
    // A file holds lines of one shape, the shape of its captions: channels that
    // came or went (virtual channels removed, a card taken out) start the next
    // file, and the data go on there.
    char lineSeparator = 0;
    ColumnShape(FLineColumns, FLineShape);
    if (definition.FileShape != FLineShape) {
        if (definition.IsOpen() && !definition.FileShape.empty()) {
            // Has to be asked before FileShape is overwritten below, as it compares the two. With
            // an empty FileShape no line has been shaped yet, so there is nothing to close.
            const std::string reason = ShapeChange(log, definition.FileShape, FLineShape);
            Debug(".GetSampleData dIndex=" + std::to_string(d) + " columns changed: " + reason);
            CloseForReopen(definition, reason, false);
        }
        definition.FileShape = FLineShape;
        // Which contributions' columns wait for their samples changes with the shape only.
        for (std::int32_t i = 0; i < count; ++i)
            definition.Progress(i).Fills = FLineSessions[static_cast<std::size_t>(i)] &&
                                           LogFieldsFromSample(FLineColumns[static_cast<std::size_t>(i)]);
    }

    for (std::int32_t i = 0; i < count; ++i) {
        const TSimpleLogDefinition& simple = *log.GetSimple(i);
        if (FLineGone[static_cast<std::size_t>(i)]) {
            // A null sample makes placeholders in every column, the sync column included, so the
            // empty sync text is not used.
            AppendLogFields(line, FLineColumns[static_cast<std::size_t>(i)], log.SyncTime, nullptr, std::string());
            continue;
        }
        TQTR_MultiSamplerSession* session = FLineSessions[static_cast<std::size_t>(i)];
        TCircularStringBuffer* ring = session ? session->GetStrings(simple.StringClass) : nullptr;
        const auto failed = [&](const char* what) {
            ErrorLine(FLogId, FName + ".GetSampleData dIndex=" + std::to_string(d) + " failed: " + what +
                                  ", session=" + std::to_string(simple.SessionIndex) + "/" +
                                  BoolText(simple.SourceCopy));
        };
        if (!session || !ring) {
            failed("report=nil");
            continue;
        }
        // The first contribution gives the line its time, so an empty ring there is reported as an
        // error.
        if (i == 0 && ring->GetCount() == 0) {
            failed("keine main reports");
            continue;
        }
        // A contribution whose stream has nothing for this line keeps its place:
        // placeholders, and its read position stays where it is.
        const std::int32_t dataIndex =
            i > 0 && definition.IsAbsent(i) ? -1 : session->GetNextDataIndex(d, simple.StringClass);
        std::string sample[TMultiSamplerSession::CSampleEntries];
        if (dataIndex >= 0) {
            // A sample lies in the ring as consecutive entries starting at its data index.
            for (std::int32_t e = 0; e < TMultiSamplerSession::CSampleEntries; ++e)
                sample[e] = ring->Get(dataIndex + e);
            // The time of the line is that of the first contribution's sample, held in its tenth
            // text; the times of the others are not written.
            if (i == 0) {
                definition.TimePrefix = sample[9];
                if (FLogId >= 0) Debug(".GetSampleData TimeString=" + sample[9]);
            }
        }
        // Marks where this contribution's fields begin, so that the separator is later exchanged
        // in them alone.
        const std::size_t from = line.size();
        // The sync time of the sample in the line, not the newest one's: the
        // line may have waited.
        const TSampleTimes* times = log.SyncTime && dataIndex >= 0
                                        ? session->GetSampleTimes(simple.StringClass, dataIndex, ring->GetCount())
                                        : nullptr;
        AppendLogFields(line, FLineColumns[static_cast<std::size_t>(i)], log.SyncTime,
                        dataIndex >= 0 ? sample : nullptr, times ? times->SyncTime : session->SyncTime);
        // Samples of other streams may have been written just before or after the
        // user switched the decimal separator: a line takes the one of its first
        // sample throughout. Fields hold nothing but numbers.
        if (dataIndex >= 0) {
            // Gives 0 for a sample without a separator, and the next contribution then decides. If
            // the first sample has "1.5" and a later one "2,5", the line gets "2.5".
            const char separator = SampleSeparator(sample);
            if (lineSeparator == 0)
                lineSeparator = separator;
            else if (separator != 0 && separator != lineSeparator)
                std::replace(line.begin() + static_cast<std::ptrdiff_t>(from), line.end(), separator,
                             lineSeparator);
        }
        if (dataIndex >= 0) {
            // The read position moves on only after the fields were copied. A contribution that
            // gave placeholders is not moved, so its next sample is not lost.
            session->SetLogDone(d, simple.StringClass, simple.ReportFactor);
            definition.Progress(i).Sampled = true;
        }
    }
    return line;
}

void TQTR_MultiSampler::KeepGoneColumns(TMultiSamplerDefinition& part, std::int32_t i) {
    auto* own = dynamic_cast<TQTR_MultiSamplerDefinition*>(&part);
    const TSimpleLogDefinition* simple = part.LogDefinition->GetSimple(i);
    // The session has to be known still, so this must run before the source is removed; afterwards
    // there is nothing left to describe, and the call does nothing.
    TMultiSamplerSession* session = simple ? FindSession(*simple) : nullptr;
    if (!own || !session) return;
    // Its columns as the file's lines have them.
    TLogContribution columns = DescribeContribution(*simple, *session, true);
    if (static_cast<std::size_t>(i) < part.KnownColumns.size()) {
        const TMultiSamplerDefinition::TKnownColumns& known = part.KnownColumns[static_cast<std::size_t>(i)];
        // If the data manager has forgotten its channels, the count the lines were written with is
        // used, with empty names.
        if (columns.Channels.empty()) columns.Channels.resize(known.Channels);
        if (columns.DigitalInputCards == 0) columns.DigitalInputCards = known.DigitalInputCards;
    }
    own->GoneColumns[i] = std::move(columns);
    Debug(".KeepGoneColumns dIndex=" + std::to_string(part.Index) + ", simple=" + std::to_string(i));
}

char TQTR_MultiSampler::SampleSeparator(const std::string* sample) {
    // Leaves out the last entry: that is the time text, whose separator follows the time format
    // and says nothing about the fields.
    for (std::int32_t e = 0; e + 1 < TMultiSamplerSession::CSampleEntries; ++e)
        for (const char c : sample[e])
            if (c == ',' || c == '.') return c;
    return 0;
}

std::string TQTR_MultiSampler::GetSampleTimeString(const TMultiSamplerStrings& sample) {
    // The decimal separator the sample's fields were written with: the user may
    // have switched it since, and the time text of a line goes with its fields.
    const char separator = Options.FormatSettings.DecimalSeparator;
    const char other = separator == ',' ? '.' : ',';
    // The usual time text is right when the fields use the present separator or hold none at all.
    if (SampleSeparator(sample.data()) != other) return GetTimeString();
    // As the settings change the time format with the separator: its first one.
    std::string format = Options.TimeFormat;
    // With a comma set now and points in the sample, "hh:nn:ss,zzz" becomes "hh:nn:ss.zzz". Only
    // the first match is exchanged; a format without the separator stays as it is.
    const std::size_t at = format.find(separator);
    if (at != std::string::npos) format[at] = other;
    // Changes a copy, so the options themselves keep the user's separator for the next lines.
    TFormatSettings settings = Options.FormatSettings;
    settings.DecimalSeparator = other;
    return FormatDateTime(format, PCTime(), settings);
}

std::string TQTR_MultiSampler::GetTimeString() {
    const std::string text = FormatDateTime(Options.TimeFormat, PCTime(), Options.FormatSettings);
    Debug(".GetTimeString=" + text);
    return text;
}

// ---------------------------------------------------------------- older settings

void TQTR_MultiSampler::TransformLinComb(std::int32_t sessionIndex, std::int32_t first, std::int32_t second) {
    // Turns selections in group 2 of Standard contributions into virtual channels of type 11.
    // Holds the lock throughout, so that no line is built from a half-changed definition.
    TGuard guard(FLock);
    Debug(".TransformLinComb[" + std::to_string(sessionIndex) +
          "/False] DefinitionList.Count=" + std::to_string(FDefinitions.size()));
    const std::string zeros(CLogGroupChannels, '0');
    for (std::int32_t d = 0; d < static_cast<std::int32_t>(FDefinitions.size()); ++d) {
        TLogDefinition* log = GetLogDefinition(d);
        if (!log) continue;
        std::vector<TSimpleLogDefinition*> old;
        TSimpleLogDefinition* virt = nullptr;
        for (std::int32_t i = 0; i < log->SimpleCount(); ++i) {
            TSimpleLogDefinition* simple = log->GetSimple(i);
            // Only the session itself is converted; contributions of its copy are left as they
            // are.
            if (simple->SessionIndex != sessionIndex || simple->SourceCopy) continue;
            if (simple->StringClass == sscStandard && (simple->Enabled[1][0] || simple->Enabled[1][1]))
                old.push_back(simple);
            // The first Virtual contribution of the session is extended, rather than a second one
            // made beside it.
            if (simple->StringClass == sscVirtual && !virt) virt = simple;
        }
        if (old.empty()) {
            Debug(".TransformLinComb no LinComb definitione for dIndex=" + std::to_string(d));
            continue;
        }
        // The selection is kept twice: as groups for a contribution made new and as text for one
        // that exists. Both start from the present selection, so channels already chosen stay on.
        TLogChannelGroups groups = virt ? virt->Enabled : TLogChannelGroups{};
        std::string text = virt ? virt->GetEnabledString(1) : zeros;
        for (std::int32_t v : {first, second}) {
            // A channel number of 0 or below, or beyond the group, is left out. Channel 3 sets the
            // third character of the text, at index 2.
            if (v <= 0 || v > CLogGroupChannels) continue;
            groups[0][static_cast<std::size_t>(v - 1)] = true;
            text[static_cast<std::size_t>(v - 1)] = '1';
            Debug(".TransformLinComb enable virtual channel " + std::to_string(v));
        }
        Debug(".TransformLinComb logEnabledString=" + text);
        if (virt) {
            virt->SetEnabledString(1, text);
            // Added also to a contribution that exists, as its types need not include 11; without
            // it the channels enabled above would get no such column.
            virt->AddLogType(11);
        } else {
            auto created =
                std::make_unique<TSimpleLogDefinition>(sessionIndex, 0u, false, sscVirtual, groups);
            created->AddLogType(11);
            Debug(".TransformLinComb[" + std::to_string(sessionIndex) +
                  "/False] create new virtual channel definition for dIndex=" + std::to_string(d));
            // Ownership goes to the log definition; the local pointer is empty afterwards.
            log->AddSimple(std::move(created));
        }
        for (TSimpleLogDefinition* simple : old) {
            // Clearing group 2 completes the conversion: a second call finds no old selection in
            // this definition and skips it.
            simple->SetEnabledString(2, zeros);
            Debug(".TransformLinComb clear LinComb dIndex=" + std::to_string(d) +
                  " simple=" + simple->ToString());
        }
    }
    // Called once after all definitions, also when none was converted, so that the sampler
    // rebuilds from the finished set and not from steps in between.
    BaseLogDefinitionsChanged(sessionIndex, false);
}
