#include "logging/App_MultiSampler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>

#include "core/App_Settings.h"
#include "core/DateTimeUtils.h"
#include "core/LogUnit.h"
#include "core/OVN_Utils.h"
#include "core/OVN_TransferUtils.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "sessions/App_Sessions.h"
#include "sessions/QTR_Sessions.h"

namespace {

constexpr TDebugCategory CSamplerCategory = 8;
constexpr double CSecondsPerDay = 86400.0;

// Lines of one definition written for one arriving sample at most: a backlog
// of main samples drains over several arrivals rather than in one long hold of
// the lock.
constexpr std::int32_t CMaxLinesPerCall = 1000;

const char* BoolText(bool value) {
    return value ? "True" : "False";
}

std::string SessionText(std::int32_t sessionIndex, bool isCopy) {
    return "[" + std::to_string(sessionIndex) + "/" + BoolText(isCopy) + "]";
}

} // namespace

TMultiSampler::TMultiSampler(std::int32_t logId, const std::string& name) : FName(name), FLogId(logId) {
    Debug(".BaseCreate");
}

TMultiSampler::~TMultiSampler() {
    TGuard guard(FLock);
    Debug(".BaseDestroy");
    // Sessions first: at program end the session objects may be gone already, and
    // a definition that closes its file would look them up.
    while (!FSessionList.empty())
        FSessionList.pop_back();
    while (!FFinishing.empty())
        FFinishing.pop_back();
    while (!FDefinitions.empty())
        FDefinitions.pop_back();
}

void TMultiSampler::Debug(const std::string& text) {
    if (FLogId >= 0) Log(FLogId, FName + text);
}

TDateTime TMultiSampler::PCDateTime(bool utc) const {
    return DateTimeFromSystemClock(Clock(), !utc);
}

// ---------------------------------------------------------------- definitions

std::unique_ptr<TMultiSamplerDefinition>
TMultiSampler::CreateDefinition(std::int32_t logId, std::unique_ptr<TLogDefinition> definition) {
    return std::make_unique<TMultiSamplerDefinition>(logId, std::move(definition), this);
}

TMultiSamplerDefinition* TMultiSampler::GetDefinition(std::int32_t index) {
    TGuard guard(FLock);
    if (index < 0 || index >= static_cast<std::int32_t>(FDefinitions.size())) return nullptr;
    return FDefinitions[static_cast<std::size_t>(index)].get();
}

TLogDefinition* TMultiSampler::GetLogDefinition(std::int32_t index) {
    TGuard guard(FLock);
    TMultiSamplerDefinition* definition = GetDefinition(index);
    return definition ? definition->LogDefinition.get() : nullptr;
}

bool TMultiSampler::IsLogEnabled() {
    TGuard guard(FLock);
    return std::any_of(FDefinitions.begin(), FDefinitions.end(),
                       [](const auto& d) { return d && d->LogDefinition->Enabled; });
}

std::int32_t TMultiSampler::GetFreeDefinitionIndex() {
    TGuard guard(FLock);
    for (std::size_t i = 0; i < FDefinitions.size(); ++i)
        if (!FDefinitions[i]) return static_cast<std::int32_t>(i);
    return static_cast<std::int32_t>(FDefinitions.size());
}

std::int32_t TMultiSampler::DefinitionCount() {
    TGuard guard(FLock);
    return static_cast<std::int32_t>(FDefinitions.size());
}

std::int32_t TMultiSampler::BaseAddDefinition(std::unique_ptr<TLogDefinition> definition) {
    if (!definition) return -1;
    TGuard guard(FLock);
    const std::string fileName = definition->GetFileName();
    std::unique_ptr<TMultiSamplerDefinition> created = CreateDefinition(FLogId, std::move(definition));
    const std::int32_t index = GetFreeDefinitionIndex();
    Debug(".BaseAddDefinition " + std::to_string(index));
    if (index == static_cast<std::int32_t>(FDefinitions.size()))
        FDefinitions.push_back(std::move(created));
    else
        FDefinitions[static_cast<std::size_t>(index)] = std::move(created);
    FDefinitions[static_cast<std::size_t>(index)]->SetIndex(index);
    const std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
    std::error_code error;
    if (!folder.empty() && !std::filesystem::exists(folder, error)) {
        std::filesystem::create_directories(folder, error);
        if (error)
            TDebugConf::DebugLogError(CSamplerCategory, FName + ".BaseAddDefinition cannot create " +
                                                            folder.string() + ": " + error.message());
    }
    if (FUpdateCounter <= 0)
        BaseLogDefinitionsChanged(-1, false);
    else
        FChangedWhileUpdating = true;
    return index;
}

void TMultiSampler::BaseChangeDefinition(std::int32_t index, std::unique_ptr<TLogDefinition> definition) {
    TGuard guard(FLock);
    TMultiSamplerDefinition* current = GetDefinition(index);
    if (!current || !definition) return;
    Debug(".BaseChangeDefinition " + std::to_string(index));
    // The lines that wait for late streams are finished in the file as it
    // is, with the columns they were begun with, each beside its samples as
    // they come.
    Finish(*current, "Definition changed");
    current->ChangeDef(std::move(definition));
    BaseLogDefinitionsChanged(-1, false);
    // The next file begins with the first contribution's next sample: where
    // it stayed, every one of its samples is in one file once; where it is
    // another, none that came before the change.
    const TSimpleLogDefinition* first = current->LogDefinition->GetSimple(0);
    TMultiSamplerSession* main = first ? FindSession(*first) : nullptr;
    if (TMultiProtocolItem* item = main ? main->FindProtocolItem(index, first->StringClass) : nullptr)
        main->PlaceAtNextSample(*item);
}

void TMultiSampler::BaseRemoveDefinition(std::int32_t index) {
    TGuard guard(FLock);
    if (!GetDefinition(index)) return;
    Debug(".BaseRemoveDefinition " + std::to_string(index));
    BaseSetEnabled(index, false);
    FDefinitions[static_cast<std::size_t>(index)].reset();
    BaseLogDefinitionsChanged(-1, false);
}

void TMultiSampler::BaseSetEnabled(std::int32_t index, bool value) {
    TGuard guard(FLock);
    TMultiSamplerDefinition* definition = GetDefinition(index);
    if (!definition) return;
    Debug(".BaseSetEnabled " + std::to_string(index) + " " + BoolText(value));
    if (!value) FlushHeldLines(*definition);
    definition->SetEnabled(value, "");
    BaseLogDefinitionsChanged(-1, false);
}

void TMultiSampler::BaseSetAddHeader(std::int32_t index, bool value) {
    TGuard guard(FLock);
    TMultiSamplerDefinition* definition = GetDefinition(index);
    if (!definition || value == definition->LogDefinition->AddHeader) return;
    // The data go on in the next file; the lines that wait are finished in
    // this one.
    CloseToGoOn(*definition, "Header changed");
    definition->SetAddHeader(value);
}

void TMultiSampler::BeginUpdate() {
    ++FUpdateCounter;
    Debug(".BeginUpdate Counter=" + std::to_string(FUpdateCounter));
}

void TMultiSampler::EndUpdate() {
    if (FUpdateCounter <= 0) return;
    --FUpdateCounter;
    Debug(".EndUpdate Counter=" + std::to_string(FUpdateCounter));
    if (FUpdateCounter > 0) return;
    Debug(".EndUpdate Changes done -> react");
    if (FChangedWhileUpdating) {
        FChangedWhileUpdating = false;
        BaseLogDefinitionsChanged(-1, false);
    }
}

void TMultiSampler::BaseReadSettings(TAppSettings& settings) {
    Debug(".BaseReadSettings");
    struct TUpdate {
        TMultiSampler& Sampler;
        ~TUpdate() { Sampler.EndUpdate(); }
    } update{*this};
    BeginUpdate();
    const std::int32_t count = settings.ReadIntegerOr("Log_DefsCount", 0, 0, CMaxStoredDefinitions);
    for (std::int32_t i = 1; i <= count; ++i)
        BaseAddDefinition(TLogDefinition::CreateFromSettings(settings, "Log_" + std::to_string(i) + "_"));
    Debug(".BaseReadSettings END");
}

void TMultiSampler::BaseSaveSettings(TAppSettings& settings) {
    TGuard guard(FLock);
    settings.DeleteKeysWithPrefix("Log_");
    std::int32_t written = 0;
    for (const auto& definition : FDefinitions) {
        if (!definition) continue;
        ++written;
        definition->LogDefinition->SaveSettings(settings, "Log_" + std::to_string(written) + "_");
    }
    settings.WriteInteger("Log_DefsCount", written);
}

void TMultiSampler::SetLogId(std::int32_t logId) {
    // Locked, unlike the rest of the GUI-only operations: the report thread uses
    // the ids while it writes.
    TGuard guard(FLock);
    if (logId == FLogId) return;
    FLogId = logId;
    for (const auto& definition : FDefinitions)
        if (definition) definition->LogId = logId;
    for (const auto& part : FFinishing)
        part->LogId = logId;
    for (const auto& session : FSessionList)
        session->LogId = logId;
}

std::int32_t TMultiSampler::GetLogId() {
    TGuard guard(FLock);
    return FLogId;
}

void TMultiSampler::SetTimeSynchro(std::int32_t index, bool value) {
    TGuard guard(FLock);
    if (TMultiSamplerDefinition* definition = GetDefinition(index)) definition->TimeSynchro = value;
}

// ---------------------------------------------------------------- recomputation

void TMultiSampler::BaseLogDefinitionsChanged(std::int32_t sessionIndex, bool isCopy) {
    TGuard guard(FLock);
    Debug(".BaseLogDefinitionsChanged ProtocolFileCount=" + std::to_string(FDefinitions.size()));
    for (const auto& session : FSessionList) {
        if (sessionIndex != -1 && (session->GetIndex() != sessionIndex || session->GetIsCopy() != isCopy))
            continue;
        session->SetProtocolsInvalid();
        if (session->Session) session->Session->BaseResetSamplerLogTypes();
    }
    for (std::size_t slot = 0; slot < FDefinitions.size(); ++slot) {
        const auto d = static_cast<std::int32_t>(slot);
        TMultiSamplerDefinition* definition = FDefinitions[slot].get();
        if (definition) definition->ItemsMade = false;
        if (!definition || !definition->LogDefinition->Enabled) {
            for (const auto& session : FSessionList)
                session->RemoveProtocolItems(d);
            if (definition) definition->ItemShape.clear();
            continue;
        }
        TLogDefinition& log = *definition->LogDefinition;
        if (sessionIndex != -1 && !log.HasChannel(sessionIndex, isCopy, -1, -1)) {
            Debug(".BaseLogDefinitionsChanged skip dIndex=" + std::to_string(d) +
                  ": no sIndex=" + std::to_string(sessionIndex));
            continue;
        }
        const TSimpleLogDefinition* first = log.GetSimple(0);
        TMultiSamplerSession* main = first ? FindSession(*first) : nullptr;
        if (!main || !main->Session) {
            // Its items, if any, go with the invalid ones.
            definition->ItemShape.clear();
            continue;
        }
        const std::int32_t mainInterval = main->Session->GetInterval();
        std::vector<TContributionShape> shape;
        // Which contributions still have their items from before: a session
        // that was made anew has none.
        std::vector<bool> hadItem;
        for (std::int32_t i = 0; i < log.SimpleCount(); ++i) {
            TSimpleLogDefinition& simple = *log.GetSimple(i);
            TMultiSamplerSession* session = FindSession(simple);
            std::int32_t interval = 0;
            if (session) {
                if (session->Session) {
                    session->Session->AddSamplerLogTypes(simple.LogTypes);
                    interval = session->Session->GetInterval();
                }
                double factor = 1;
                if (mainInterval > 0 && interval > 0) {
                    factor = static_cast<double>(mainInterval) / interval;
                } else {
                    TDebugConf::DebugLogError(CSamplerCategory, FName + ".BaseLogDefinitionsChanged dIndex=" +
                                                                    std::to_string(d) + ", simple=" +
                                                                    std::to_string(i) +
                                                                    ": no interval, one sample a line");
                }
                // Written only when it changes: the GUI reads these definitions.
                if (simple.ReportFactor != factor) simple.ReportFactor = factor;
            }
            hadItem.push_back(session && session->FindProtocolItem(d, simple.StringClass));
            shape.push_back({simple.SessionIndex, simple.SourceCopy, simple.StringClass, simple.LogTypes,
                             simple.Enabled, simple.ReportFactor, session != nullptr, interval});
        }
        // A definition whose contributions are as they were keeps its alignment:
        // logs that run beside a changed one lose no sample. Where only
        // contributions after the first changed (another session's interval),
        // those are aligned afresh and the first one goes on.
        const std::vector<TContributionShape>& before = definition->ItemShape;
        const bool keepFirst =
            !shape.empty() && shape.size() == before.size() && shape.front() == before.front() && hadItem.front();
        std::vector<bool> kept(shape.size(), false);
        for (std::size_t i = 0; keepFirst && i < shape.size(); ++i)
            kept[i] = shape[i] == before[i] && hadItem[i];
        // Contributions that went take the time synchronisation's decision
        // along: it is made again for those left.
        const bool keep = std::all_of(kept.begin(), kept.end(), [](bool k) { return k; }) &&
                          !definition->ContributionsRemoved;
        definition->ContributionsRemoved = false;
        definition->ItemShape = std::move(shape);
        definition->ItemsMade = !keep;
        if (!keepFirst) {
            definition->TimeSynchro = false;
            // The alignment starts afresh: every stream is waited for again.
            definition->ClearSilent();
            definition->MainSamplesSinceLine = 0;
            definition->SynchroWaitFrom = -1;
            definition->SynchroPairing = false;
        } else if (!keep) {
            // Decided again for the changed contributions; one that came back
            // with what was known of its stream goes on with it.
            definition->TimeSynchro = false;
            for (std::size_t i = 1; i < kept.size(); ++i)
                if (!kept[i] && !definition->Progress(static_cast<std::int32_t>(i)).Restored)
                    definition->ClearSilent(static_cast<std::int32_t>(i));
        }
        for (std::int32_t i = 0; i < log.SimpleCount(); ++i)
            definition->Progress(i).Restored = false;
        for (std::int32_t i = 0; i < log.SimpleCount(); ++i) {
            const TSimpleLogDefinition& simple = *log.GetSimple(i);
            TMultiSamplerSession* session = FindSession(simple);
            if (!session) continue;
            const bool keepItem = kept[static_cast<std::size_t>(i)];
            Debug(".BaseLogDefinitionsChanged dIndex=" + std::to_string(d) + ", simple=" + std::to_string(i) +
                  ": " + simple.ToString() + " (mainInterval=" + std::to_string(mainInterval) +
                  ", simpleInterval=" +
                  std::to_string(definition->ItemShape[static_cast<std::size_t>(i)].Interval) + ")" +
                  (keepItem ? " kept" : ""));
            session->AddProtocolItem(d, simple, !keepItem);
        }
    }
    // The finishing parts keep their items, and the streams they read go on.
    for (const auto& part : FFinishing) {
        const TLogDefinition& log = *part->LogDefinition;
        for (std::int32_t i = 0; i < log.SimpleCount(); ++i) {
            const TSimpleLogDefinition& simple = *log.GetSimple(i);
            TMultiSamplerSession* session = FindSession(simple);
            TMultiProtocolItem* item = session ? session->FindProtocolItem(part->Index, simple.StringClass) : nullptr;
            if (!item) continue;
            item->Valid = true;
            if (session->Session) session->Session->AddSamplerLogTypes(simple.LogTypes);
        }
    }
    for (const auto& session : FSessionList)
        session->UpdateHasLogCount();
    UpdateTimeSynchro();
    Debug(".BaseLogDefinitionsChanged END");
}

// ---------------------------------------------------------------- samples

namespace {

constexpr double CNoTime = std::numeric_limits<double>::quiet_NaN();

const char* AddText(TSamplerStringClass stringClass) {
    switch (stringClass) {
    case sscVirtual:
        return ".BaseAddStringsVirtual";
    case sscSpecial:
        return ".BaseAddStringsSpecial";
    case sscStandard:
    case sscAvgShort:
    case sscAvgLong:
        break;
    }
    return ".BaseAddStrings";
}

} // namespace

void TMultiSampler::BaseAddStrings(std::int32_t sessionIndex, bool isCopy,
                                   const TMultiSamplerStrings& strings) {
    AddStringsOf(sscStandard, ".BaseAddStrings", sessionIndex, isCopy, strings, CNoTime);
}

void TMultiSampler::BaseAddStringsVirtual(std::int32_t sessionIndex, bool isCopy,
                                          const TMultiSamplerStrings& strings) {
    AddStringsOf(sscVirtual, ".BaseAddStringsVirtual", sessionIndex, isCopy, strings, CNoTime);
}

void TMultiSampler::BaseAddStringsSpecial(std::int32_t sessionIndex, bool isCopy,
                                          const TMultiSamplerStrings& strings) {
    AddStringsOf(sscSpecial, ".BaseAddStringsSpecial", sessionIndex, isCopy, strings, CNoTime);
}

void TMultiSampler::BaseAddTimedStrings(TSamplerStringClass stringClass, std::int32_t sessionIndex, bool isCopy,
                                        const TMultiSamplerStrings& strings, double ownTime) {
    AddStringsOf(stringClass, AddText(stringClass), sessionIndex, isCopy, strings, ownTime);
}

void TMultiSampler::BaseAddSingleString(std::int32_t sessionIndex, bool isCopy, const std::string& text) {
    TMultiSamplerStrings strings;
    strings[0] = text;
    BaseAddStrings(sessionIndex, isCopy, strings);
}

void TMultiSampler::AddStringsOf(TSamplerStringClass stringClass, const char* what, std::int32_t sessionIndex,
                                 bool isCopy, const TMultiSamplerStrings& strings, double ownTime) {
    try {
        TGuard guard(FLock);
        TMultiSamplerSession* session = GetMultiSession(sessionIndex, isCopy);
        if (!session) return;
        // Strings no enabled definition reads are dropped here; the stream runs
        // all the same, also before the first definition of a run: a log
        // defined now does not begin with it.
        if (FDefinitions.empty() || !session->HasStringClass(stringClass)) {
            session->MarkRunning(stringClass);
            return;
        }
        TSampleTimes times;
        // A device time counts from the PC clock of its session's start: a day
        // count far past zero.
        if (std::isfinite(ownTime) && ownTime > 1) times.Own = ownTime * CSecondsPerDay;
        times.Arrival = std::chrono::duration<double>(Clock().time_since_epoch()).count();
        times.Steady = std::chrono::duration<double>(Steady().time_since_epoch()).count();
        FNow = times.Steady;
        times.DateTime = session->SampleDateTime();
        times.Stamp = session->StampOfNewSample();
        times.Seq = ++FArrivals;
        times.SyncTime = session->SampleSyncTime();
        if (strings[TMultiSamplerSession::CSampleEntries - 1].empty()) {
            // A sample without a time text of its own is stamped with the PC time
            // it arrived at: a line that waits for another stream keeps the time
            // of its sample.
            TMultiSamplerStrings stamped = strings;
            stamped[TMultiSamplerSession::CSampleEntries - 1] = GetSampleTimeString(strings);
            if (!session->AddSample(stringClass, stamped, times)) return;
        } else if (!session->AddSample(stringClass, strings, times)) {
            return;
        }
        if (FLogId >= 0) {
            std::string text = FName + what + SessionText(sessionIndex, isCopy) + " report count=" +
                               std::to_string(session->GetStrings(stringClass)->GetCount()) + ": ";
            for (const std::string& s : strings)
                text += s + " - ";
            Log(FLogId, text);
        }
        BaseCheckLogging(*session, stringClass);
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException(FName + what + SessionText(sessionIndex, isCopy) + " failed", e);
    }
}

void TMultiSampler::BaseCheckLogging(TMultiSamplerSession& session, TSamplerStringClass stringClass) {
    // The files that finish first: their lines come before the next ones.
    if (!FFinishing.empty()) {
        std::vector<TMultiSamplerDefinition*> parts;
        for (const auto& part : FFinishing)
            parts.push_back(part.get());
        for (TMultiSamplerDefinition* part : parts) {
            if (!session.FindProtocolItem(part->Index, stringClass)) continue;
            CheckLines(*part, session, stringClass);
            if (!LinesLeft(*part)) EndFinishing(*part);
        }
    }
    for (std::size_t slot = 0; slot < FDefinitions.size(); ++slot) {
        TMultiSamplerDefinition* definition = FDefinitions[slot].get();
        if (definition && session.FindProtocolItem(static_cast<std::int32_t>(slot), stringClass))
            CheckLines(*definition, session, stringClass);
    }
}

void TMultiSampler::CheckLines(TMultiSamplerDefinition& definition, TMultiSamplerSession& session,
                               TSamplerStringClass stringClass) {
    try {
        // One line per main sample. Lines that waited for a stream which then
        // stayed silent go out together, each with its own main sample.
        const std::int32_t d = definition.Index;
        const TSimpleLogDefinition* first = definition.LogDefinition->GetSimple(0);
        TMultiSamplerSession* main = first ? FindSession(*first) : nullptr;
        TMultiProtocolItem* item = main ? main->FindProtocolItem(d, first->StringClass) : nullptr;
        if (main == &session && first->StringClass == stringClass) ++definition.MainSamplesSinceLine;
        if (main) NoteArrivals(definition, *main, session, stringClass);
        TCircularStringBuffer* ring = item ? main->GetStrings(first->StringClass) : nullptr;
        // Entries of the main stream not yet in a line; a line that took none
        // ends the run.
        const auto unread = [&] { return ring->GetCount() - std::max(item->GetDataIndex(), 0); };
        if (!main) return;
        std::int32_t lines = 0;
        for (; lines < CMaxLinesPerCall && NextLineDue(definition, *main, item); ++lines) {
            const std::int32_t before = ring ? unread() : 0;
            BaseGenerateLogStrings(definition);
            const std::int32_t after = ring ? unread() : 0;
            if (after >= before || after < TMultiSamplerSession::CSampleEntries) break;
        }
        // Other streams deliver and the first contribution has had nothing
        // for a while: it may have lost its columns.
        if (main == &session && first->StringClass == stringClass) {
            definition.ArrivalsWithoutMain = 0;
        } else if (lines == 0 && !definition.IsFinishing() &&
                   ++definition.ArrivalsWithoutMain % (4 * definition.LogDefinition->SimpleCount()) == 0) {
            CheckMainColumns(definition);
        }
    } catch (const std::exception& e) {
        ReportFailure(definition, definition.CurrentFileName, e.what());
    }
}

std::string TMultiSampler::GetSampleTimeString(const TMultiSamplerStrings&) {
    return GetTimeString();
}

bool TMultiSampler::ContributionFillsColumns(const TSimpleLogDefinition&, TMultiSamplerSession&) {
    return true;
}

void TMultiSampler::DoContributionWithoutData(const std::string&, const TSimpleLogDefinition&) {}

void TMultiSampler::ContributionWithoutData(TMultiSamplerDefinition& definition, std::int32_t i) {
    const TSimpleLogDefinition* simple = definition.LogDefinition->GetSimple(i);
    if (!simple) return;
    const std::string text = FName + ".ContributionWithoutData dIndex=" + std::to_string(definition.Index) +
                             ", simple=" + std::to_string(i) + ": no sample in the whole file " +
                             definition.CurrentFileName;
    if (FLogId >= 0)
        LogError(FLogId, text);
    else
        TDebugConf::DebugLogError(CSamplerCategory, text);
    DoContributionWithoutData(definition.CurrentFileName, *simple);
}

bool TMultiSampler::BaseCheckLogStrings(const TSimpleLogDefinition& simple, bool isMainSimple,
                                        std::int32_t defIndex) {
    TMultiSamplerSession* session = FindSession(simple);
    if (!session) return false;
    double factor;
    if (isMainSimple)
        factor = simple.ReportFactor;
    else if (session->IsNonCounterSession())
        factor = 1;
    else
        factor = simple.ReportFactor < 1 ? 0 : simple.ReportFactor;
    const double need = TMultiSamplerSession::CSampleEntries * factor;
    const TMultiProtocolItem* item = session->FindProtocolItem(defIndex, simple.StringClass);
    const std::int32_t placed = item ? item->GetDataIndex() : -1;
    std::int32_t next = 0;
    if (isMainSimple && placed != -1) next = placed;
    TCircularStringBuffer* ring = session->GetStrings(simple.StringClass);
    const std::int32_t count = ring ? ring->GetCount() : 0;
    bool ready = need <= count - next;
    // A counter at least as fast as the main session also needs the sample where
    // it reads next: what the ring holds beyond may be samples another
    // definition has not taken yet, or come in bunches. Slower sessions and
    // sensors keep their newest sample for the next line.
    if (!isMainSimple && placed != -1 && factor >= 1 && !session->IsNonCounterSession())
        ready = ready && placed + TMultiSamplerSession::CSampleEntries <= count;
    if (!ready && FLogId >= 0)
        Log(FLogId, FName + ".BaseCheckLogStrings: Count=" + std::to_string(count) + ", next=" +
                        std::to_string(next) + ", soll=" + std::to_string(need) + " missing strings");
    return ready;
}

void TMultiSampler::BaseGenerateLogStrings(TMultiSamplerDefinition& definition) {
    const TLogDefinition& log = *definition.LogDefinition;
    if (definition.TimeSynchro && !definition.IsOpen()) {
        Debug(".BaseGenerateLogStrings dIndex=" + std::to_string(definition.Index) +
              " reset time stamp counts");
        RestartTimeStampCounts(definition);
    }
    Debug(".BaseGenerateLogStrings dIndex=" + std::to_string(definition.Index));
    definition.MainSamplesSinceLine = 0;
    definition.SynchroWaitFrom = -1;
    definition.SynchroPairing = false;
    definition.MainColumnsTold = false;
    // Composed before a file is opened: the line builder closes a file whose
    // columns no longer match the line, and the header of the next one is made
    // for this line. Composed also when the file fails: the contributions move
    // on, and the next try writes the newest data instead of an ever older
    // backlog.
    if (definition.IsOpen()) definition.CheckNewFile();
    const std::string line = GetSampleData(definition);
    if (!definition.IsOpen()) {
        const auto header = definition.WriteHeaderPending ? WriteHeader(log, definition.Reason) : nullptr;
        try {
            definition.OpenWithHeader(header.get());
        } catch (const ELogFileError& e) {
            ReportFailure(definition, e.FileName, e.Reason);
            return;
        }
    }
    try {
        if (definition.WriteData(line)) {
            // The decimal separator changed: the line starts the next file.
            const auto header = definition.WriteHeaderPending ? WriteHeader(log, definition.Reason) : nullptr;
            definition.OpenWithHeader(header.get());
            definition.WriteData(line);
        }
        definition.Failing = false;
    } catch (const ELogFileError& e) {
        ReportFailure(definition, e.FileName, e.Reason);
    }
}

void TMultiSampler::ReportFailure(TMultiSamplerDefinition& definition, const std::string& fileName,
                                  const std::string& reason) {
    if (definition.Failing) return;
    definition.Failing = true;
    const std::string text = FName + ".BaseGenerateLogStrings dIndex=" + std::to_string(definition.Index) +
                             " failed: " + reason + ": " + fileName;
    if (FLogId >= 0)
        LogError(FLogId, text);
    else
        TDebugConf::DebugLogError(CSamplerCategory, text);
    DoLogClosed(fileName, reason);
}

void TMultiSampler::WriteComment(TMultiSamplerDefinition& definition, const std::string& text) {
    try {
        // A device's or sensor's text may hold line breaks; the comment stays
        // one line, so that nothing after a break reads as a data line.
        definition.WriteData(ReplaceLineBreaks(text, ' '), true);
    } catch (const ELogFileError& e) {
        ReportFailure(definition, e.FileName, e.Reason);
    }
}

void TMultiSampler::BaseAddTimeStamp(std::int32_t sessionIndex, bool isCopy, std::int64_t value) {
    try {
        TGuard guard(FLock);
        if (FDefinitions.empty()) return;
        TMultiSamplerSession* session = GetMultiSession(sessionIndex, isCopy);
        if (!session) return;
        Debug(".BaseAddTimeStamp" + SessionText(sessionIndex, isCopy) +
              " TimeStamp=" + std::to_string(value));
        session->SetTimeStamp(value);
        for (std::int32_t i = 0; i < session->ProtocolCount(); ++i) {
            TMultiProtocolItem* item = session->GetProtocolItem(i);
            if (!item || !item->UsesTimeStamps) continue;
            // The position the stream's next sample takes in the item's own ring:
            // a Virtual ring need not hold as many entries as the Standard one.
            TCircularStringBuffer* ring = session->GetStrings(item->StringClass);
            item->TimeIndex = ring ? ring->GetCount() : 0;
            item->CountTimeStamp(value);
            item->SynchroWait = true;
        }
        if (FLogId >= 0) Debug(".BaseAddTimeStamp: " + session->ToString());
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException(FName + ".BaseAddTimeStamp failed", e);
    }
}

void TMultiSampler::BaseAddWarning(std::int32_t sessionIndex, bool isCopy, const std::string& text) {
    try {
        TGuard guard(FLock);
        if (FDefinitions.empty()) return;
        Debug(".BaseAddWarning[" + std::to_string(sessionIndex) + "] " + text);
        for (const auto& definition : FDefinitions) {
            if (!definition) continue;
            const TLogDefinition& log = *definition->LogDefinition;
            if (!log.Enabled || !log.HasChannel(sessionIndex, isCopy, -1, -1)) continue;
            if (log.AddHeader) {
                if (definition->IsOpen()) DoLogClosedText(definition->CurrentFileName, text);
                // The data go on in the next file.
                definition->Close(false);
                definition->Reason = text;
                definition->WriteHeaderPending = true;
            } else {
                WriteComment(*definition, "# # " + text + " #");
            }
        }
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException(FName + ".BaseAddWarning failed", e);
    }
}

void TMultiSampler::SetSessionSyncTime(std::int32_t, bool, const std::string&) {}

// ---------------------------------------------------------------- sessions

TMultiSamplerSession* TMultiSampler::GetMultiSession(std::int32_t sessionIndex, bool isCopy) {
    TGuard guard(FLock);
    for (const auto& session : FSessionList)
        if (session->GetIndex() == sessionIndex && session->GetIsCopy() == isCopy) return session.get();
    return nullptr;
}

TMultiSamplerSession* TMultiSampler::FindSession(const TSimpleLogDefinition& simple) {
    return GetMultiSession(simple.SessionIndex, simple.SourceCopy);
}

TMultiSamplerSession* TMultiSampler::GetSession(std::int32_t i) {
    TGuard guard(FLock);
    if (i < 0 || i >= static_cast<std::int32_t>(FSessionList.size())) return nullptr;
    return FSessionList[static_cast<std::size_t>(i)].get();
}

std::int32_t TMultiSampler::SessionCount() {
    TGuard guard(FLock);
    return static_cast<std::int32_t>(FSessionList.size());
}

std::unique_ptr<TMultiSamplerSession> TMultiSampler::CreateSession(std::int32_t logId,
                                                                   TSessionItem* session) {
    return std::make_unique<TMultiSamplerSession>(logId, session);
}

bool TMultiSampler::AddSession(TSessionItem* session) {
    TGuard guard(FLock);
    if (!session) return false;
    for (const auto& s : FSessionList)
        if (s->Session == session) return false;
    FSessionList.push_back(CreateSession(FLogId, session));
    FSessionList.back()->Clock = Clock;
    return true;
}

void TMultiSampler::EraseSession(std::size_t i) {
    FSessionList.erase(FSessionList.begin() + static_cast<std::ptrdiff_t>(i));
}

bool TMultiSampler::RemoveContributions(const char* where,
                                        const std::function<bool(const TSimpleLogDefinition&)>& gone) {
    bool changed = false;
    for (std::size_t slot = FDefinitions.size(); slot-- > 0;) {
        TMultiSamplerDefinition* definition = FDefinitions[slot].get();
        if (!definition) continue;
        TLogDefinition& log = *definition->LogDefinition;
        std::int32_t going = 0;
        for (std::int32_t i = 0; i < log.SimpleCount(); ++i)
            if (gone(*log.GetSimple(i))) ++going;
        if (going == 0) continue;
        changed = true;
        // Only a definition that loses its last contribution here goes; one that
        // keeps others starts a new file, whose captions match its lines. Its
        // file closes while the contributions still stand as they were written.
        // Where the first contribution stays, its data go on in the next file,
        // and the lines that wait are finished with the columns they have.
        const bool keeps = going < log.SimpleCount();
        const bool firstStays = !gone(*log.GetSimple(0));
        if (keeps && firstStays)
            CloseToGoOn(*definition, "Definition changed");
        else if (keeps)
            CloseForReopen(*definition, "Definition changed");
        for (std::int32_t i = log.SimpleCount(); i-- > 0;) {
            const TSimpleLogDefinition* simple = log.GetSimple(i);
            if (!gone(*simple)) continue;
            Debug(std::string(where) + " remove simple: sIndex=" + std::to_string(simple->SessionIndex) +
                  ", types=" + IntToHexText(static_cast<std::int32_t>(simple->LogTypes), 8));
            log.RemoveSimple(simple);
            if (firstStays) definition->ForgetContribution(i);
        }
        if (!firstStays) definition->ForgetContributions();
        if (!keeps) {
            Debug(std::string(where) + " remove definition " + std::to_string(slot));
            BaseRemoveDefinition(static_cast<std::int32_t>(slot));
        }
    }
    for (const auto& definition : FDefinitions)
        if (definition)
            std::erase_if(definition->Remembered, [&](const TMultiSamplerDefinition::TRemembered& r) {
                return gone(
                    TSimpleLogDefinition(r.SessionIndex, 0u, r.SourceCopy, r.StringClass, TLogChannelGroups{}));
            });
    // A finishing file keeps the columns of a source that leaves: they get
    // placeholders in its lines. One whose first source leaves takes its
    // lines along: they are written now.
    std::vector<TMultiSamplerDefinition*> parts;
    for (const auto& part : FFinishing)
        parts.push_back(part.get());
    for (TMultiSamplerDefinition* part : parts) {
        TLogDefinition& log = *part->LogDefinition;
        if (log.SimpleCount() > 0 && gone(*log.GetSimple(0))) {
            EndFinishing(*part);
            continue;
        }
        for (std::int32_t i = 1; i < log.SimpleCount(); ++i) {
            TSimpleLogDefinition& simple = *log.GetSimple(i);
            TContributionProgress& progress = part->Progress(i);
            if (progress.Gone || !gone(simple)) continue;
            KeepGoneColumns(*part, i);
            if (TMultiSamplerSession* session = FindSession(simple)) session->RemoveProtocolItems(part->Index);
            progress.Gone = true;
            progress.Fills = false;
            // No session is read for it any more, whatever number another
            // source takes.
            simple.SessionIndex = -1;
            Debug(std::string(where) + " finishing dIndex=" + std::to_string(part->Index) +
                  " keeps the columns of simple " + std::to_string(i));
        }
    }
    return changed;
}

void TMultiSampler::BaseUpdateSessionList(TSessionRegistry* registry) {
    std::vector<TSessionItem*> sessions;
    if (registry) {
        for (std::int32_t i = 0; i < registry->Count(); ++i) {
            TSessionItem* session = registry->Get(i);
            if (!session) continue;
            sessions.push_back(session);
            if (TSessionItem* copy = registry->FindCopy(session->Index)) sessions.push_back(copy);
        }
    }
    BaseUpdateSessionList(sessions);
}

void TMultiSampler::BaseUpdateSessionList(const std::vector<TSessionItem*>& list) {
    std::vector<TSessionItem*> sessions;
    std::copy_if(list.begin(), list.end(), std::back_inserter(sessions),
                 [](auto* s) { return s != nullptr; });
    TGuard guard(FLock);
    if (sessions.empty()) {
        FlushHeldLines();
        Debug(".BaseUpdateSessionList no sessions -> delete sessions");
        while (!FSessionList.empty())
            FSessionList.pop_back();
        while (!FFinishing.empty())
            FFinishing.pop_back();
        Debug(".BaseUpdateSessionList no sessions -> delete definitions");
        while (!FDefinitions.empty())
            FDefinitions.pop_back();
        return;
    }
    Debug(".BaseUpdateSessionList Count: ist=" + std::to_string(FSessionList.size()) +
          ", soll=" + std::to_string(sessions.size()));
    const auto listed = [&sessions](std::int32_t index, bool isCopy) {
        return std::any_of(sessions.begin(), sessions.end(),
                           [&](const TSessionItem* s) { return s->Index == index && s->IsCopy == isCopy; });
    };
    bool changed = RemoveContributions(".BaseUpdateSessionList", [&](const TSimpleLogDefinition& simple) {
        return !listed(simple.SessionIndex, simple.SourceCopy);
    });
    for (std::size_t i = FSessionList.size(); i-- > 0;) {
        if (std::find(sessions.begin(), sessions.end(), FSessionList[i]->Session) != sessions.end()) continue;
        Debug(".BaseUpdateSessionList remove session " + std::to_string(i));
        EraseSession(i);
    }
    for (TSessionItem* session : sessions)
        if (AddSession(session)) changed = true;
    if (changed) BaseLogDefinitionsChanged(-1, false);
}

void TMultiSampler::RemoveSession(std::int32_t sessionIndex) {
    TGuard guard(FLock);
    Debug(".RemoveSession Index " + std::to_string(sessionIndex));
    const bool changed = RemoveContributions(".RemoveSession", [&](const TSimpleLogDefinition& simple) {
        return simple.SessionIndex == sessionIndex;
    });
    for (std::size_t i = FSessionList.size(); i-- > 0;) {
        if (FSessionList[i]->GetIndex() != sessionIndex) continue;
        Debug(".RemoveSession remove session " + FSessionList[i]->Name);
        EraseSession(i);
    }
    // A log that goes on with the contributions left decides its time
    // synchronisation for them (one counter left waits for no stamps); the
    // others keep their alignment.
    if (changed) BaseLogDefinitionsChanged(-1, false);
}

void TMultiSampler::RenumberSessions(const std::map<std::int32_t, std::int32_t>& numbers) {
    TGuard guard(FLock);
    Debug(".RenumberSessions");
    // Taken out while every number still names the session it did.
    const bool changed = RemoveContributions(".RenumberSessions", [&](const TSimpleLogDefinition& simple) {
        return !numbers.contains(simple.SessionIndex);
    });
    if (changed) BaseLogDefinitionsChanged(-1, false);
    const auto renumber = [&](TLogDefinition& log) {
        for (std::int32_t i = 0; i < log.SimpleCount(); ++i) {
            TSimpleLogDefinition& simple = *log.GetSimple(i);
            const auto number = numbers.find(simple.SessionIndex);
            if (number != numbers.end()) simple.SessionIndex = number->second;
        }
    };
    for (const auto& part : FFinishing)
        renumber(*part->LogDefinition);
    for (const auto& definition : FDefinitions) {
        if (!definition) continue;
        std::erase_if(definition->Remembered, [&](const TMultiSamplerDefinition::TRemembered& r) {
            return !numbers.contains(r.SessionIndex);
        });
        for (TMultiSamplerDefinition::TRemembered& r : definition->Remembered)
            r.SessionIndex = numbers.at(r.SessionIndex);
    }
    for (const auto& definition : FDefinitions) {
        if (!definition) continue;
        TLogDefinition& log = *definition->LogDefinition;
        for (std::int32_t i = 0; i < log.SimpleCount(); ++i) {
            TSimpleLogDefinition& simple = *log.GetSimple(i);
            const auto number = numbers.find(simple.SessionIndex);
            if (number == numbers.end()) continue;
            simple.SessionIndex = number->second;
        }
    }
}

void TMultiSampler::CloseForReopen(TMultiSamplerDefinition& definition, const std::string& reason,
                                   bool rewind) {
    // The lines that wait for a late stream belong to this file.
    if (rewind) FlushHeldLines(definition);
    if (definition.IsOpen()) DoLogClosedText(definition.CurrentFileName, reason);
    definition.Close(rewind);
    definition.Reason = reason;
    definition.WriteHeaderPending = definition.LogDefinition->AddHeader;
}

void TMultiSampler::CloseToGoOn(TMultiSamplerDefinition& definition, const std::string& reason,
                                char decimalSep) {
    if (!Finish(definition, reason)) CloseForReopen(definition, reason, false);
    if (decimalSep != 0) definition.DecimalSep = decimalSep;
}

void TMultiSampler::KeepGoneColumns(TMultiSamplerDefinition&, std::int32_t) {}

bool TMultiSampler::ClearsData(std::int32_t eventType) {
    switch (eventType) {
    case 3:  // measurement settings changed: measuring starts afresh
    case 4:  // data cleared
    case 7:  // lines lost
    case 11: // interval-counter data cleared
    case 12: // closed
    case 13: // reference clock error
    case 16: // loss of data
        return true;
    default:
        return false;
    }
}

void TMultiSampler::CloseForReopenOf(TMultiSamplerDefinition& definition, const std::string& reason,
                                     std::int32_t sessionIndex, bool isCopy, bool cleared) {
    const TLogDefinition& log = *definition.LogDefinition;
    const TSimpleLogDefinition* first = log.GetSimple(0);
    if (!first || (first->SessionIndex == sessionIndex && first->SourceCopy == isCopy)) {
        if (cleared)
            CloseForReopen(definition, reason);
        else
            CloseToGoOn(definition, reason);
        return;
    }
    // Another session's data that begin afresh: the lines that wait for it
    // go out first, and its contributions are aligned afresh. Data left as
    // they were keep their pairs.
    if (!cleared) {
        CloseToGoOn(definition, reason);
        return;
    }
    FlushHeldLines(definition);
    CloseToGoOn(definition, reason);
    for (std::int32_t i = 1; i < log.SimpleCount(); ++i) {
        const TSimpleLogDefinition& simple = *log.GetSimple(i);
        if (simple.SessionIndex != sessionIndex || simple.SourceCopy != isCopy) continue;
        definition.ClearSilent(i);
        if (TMultiSamplerSession* session = FindSession(simple)) session->ResetProtocolItem(definition.Index);
    }
}

void TMultiSampler::ForgetRememberedOf(std::int32_t sessionIndex, bool isCopy) {
    for (const auto& definition : FDefinitions)
        if (definition) definition->ForgetRemembered(sessionIndex, isCopy);
}

void TMultiSampler::BaseSessionClosed(std::int32_t sessionIndex, bool isCopy) {
    TGuard guard(FLock);
    ForgetRememberedOf(sessionIndex, isCopy);
    const std::string reason = std::string("Source ") + SessionLetter(sessionIndex) + " closed";
    for (const auto& definition : FDefinitions)
        if (definition && definition->LogDefinition->HasChannel(sessionIndex, isCopy, -1, -1))
            CloseForReopenOf(*definition, reason, sessionIndex, isCopy, true);
}

std::string TMultiSampler::GetEventText(std::int32_t sessionIndex, std::int32_t eventType) {
    const char* text = nullptr;
    switch (eventType) {
    case 1:
    case 2:
        text = "Header changed";
        break;
    case 3:
        text = "Measurement settings changed";
        break;
    case 4:
        text = "Data cleared";
        break;
    case 6:
        text = "Virtual definitions changed";
        break;
    default:
        return "";
    }
    return std::string("Source ") + SessionLetter(sessionIndex) + " " + text;
}

void TMultiSampler::UpdateSession(std::int32_t sessionIndex, bool isCopy, std::int32_t eventType,
                                  const std::string& text) {
    try {
        TGuard guard(FLock);
        if (FDefinitions.empty()) return;
        bool recompute = false;
        const std::string reason = text.empty() ? GetEventText(sessionIndex, eventType) : text;
        TMultiSamplerSession* session = GetMultiSession(sessionIndex, isCopy);
        if (!session) return;
        // Cleared data would take the lines waiting for them along.
        if (ClearsData(eventType)) {
            EndFinishingOf(*session);
            ForgetRememberedOf(sessionIndex, isCopy);
        }
        if (eventType == 4) FlushHeldLinesOf(*session);
        for (std::size_t slot = 0; slot < FDefinitions.size(); ++slot) {
            const auto d = static_cast<std::int32_t>(slot);
            TMultiSamplerDefinition* definition = FDefinitions[slot].get();
            if (!definition || !session->HasProtocolItems(d)) continue;
            const TLogDefinition& log = *definition->LogDefinition;
            // A log before its first file has none to end; one whose file went
            // to a finishing part ends the next one, whose lines have begun.
            if (eventType != 3 && eventType != 4 && !definition->HasFile()) continue;
            if (eventType == 4) {
                session->ClearReportStrings();
                if (!definition->HasFile()) continue;
            }
            if (eventType == 3) {
                recompute = true;
                if (!definition->HasFile()) continue;
            }
            if (eventType == 6 && log.HasStringClass(sessionIndex, isCopy, sscVirtual))
                CloseForReopenOf(*definition, reason, sessionIndex, isCopy, false);
            if (eventType == 2 && !log.AddHeader) continue;
            if (eventType == 5 && !log.AddHeader) {
                WriteComment(*definition, "# # " + reason + " #");
                continue;
            }
            if (MatchSimpleDefinition(*definition, sessionIndex, isCopy, eventType))
                CloseForReopenOf(*definition, reason, sessionIndex, isCopy, ClearsData(eventType));
        }
        if (recompute) BaseLogDefinitionsChanged(sessionIndex, isCopy);
        // Channels may have gone with the event (virtual channels removed).
        for (const auto& definition : FDefinitions)
            if (definition && session->HasProtocolItems(definition->Index)) CheckMainColumns(*definition);
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException(
            FName + ".UpdateSession" + SessionText(sessionIndex, isCopy) + " failed", e);
    }
}
