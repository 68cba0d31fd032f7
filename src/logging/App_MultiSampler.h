#pragma once

// The engine that writes the measurement log files. It owns the log definitions
// and one multi-sampler session per measuring session, takes every sample of
// every session from the report thread, and writes a line of a definition as soon
// as each contributing session has buffered enough samples for one interval of the
// definition's main session. What a line, a header, a time text and a message look
// like comes from the subclass.
//
// One re-entrant lock guards everything, taken for the whole run of every public
// operation; file writing and the subclass's operations run under it. Lock order:
// session registry, then a data manager's lock, then this lock. Holding it, the
// engine takes no registry or data-manager lock and never waits for the GUI
// thread: the message operations only post. A failure in one definition costs
// that definition its line, never the others theirs, and nothing throws back into
// a data manager.

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "data/QTR_SamplerSink.h"
#include "logging/App_LogDefinition.h"
#include "logging/App_MultiSamplerDefinition.h"
#include "logging/App_MultiSamplerSession.h"

class TAppSettings;
class TSessionItem;
class TSessionRegistry;

class TMultiSampler : public TMultiSamplerSink {
public:
    // A stored "Log_DefsCount" above this reads as damaged: every definition read
    // adds its keys to the store.
    static constexpr std::int32_t CMaxStoredDefinitions = 1024;

    // Name: the debug-text prefix a subclass gives.
    explicit TMultiSampler(std::int32_t logId, const std::string& name = "TMultiSampler");
    // Frees the sessions, then the definitions, which close their files.
    ~TMultiSampler() override;
    TMultiSampler(const TMultiSampler&) = delete;
    TMultiSampler& operator=(const TMultiSampler&) = delete;

    // ---- Definitions (GUI thread)
    // Takes the definition; the slot it got (-1 for none given).
    std::int32_t BaseAddDefinition(std::unique_ptr<TLogDefinition> definition);
    // Without a definition at Index the given one is freed.
    void BaseChangeDefinition(std::int32_t index, std::unique_ptr<TLogDefinition> definition);
    void BaseRemoveDefinition(std::int32_t index);
    void BaseSetEnabled(std::int32_t index, bool value);
    void BaseSetAddHeader(std::int32_t index, bool value);
    // The engine's own definition (callers only read it); null for an empty slot.
    TLogDefinition* GetLogDefinition(std::int32_t index);
    TMultiSamplerDefinition* GetDefinition(std::int32_t index);
    bool IsLogEnabled();
    // The first empty slot, else the slot count.
    std::int32_t GetFreeDefinitionIndex();
    std::int32_t DefinitionCount();
    // Additions between these recompute once, at the end. GUI thread only.
    void BeginUpdate();
    void EndUpdate();
    // Adds the stored definitions after those present; numbers that are damaged
    // read as their defaults.
    void BaseReadSettings(TAppSettings& settings);
    // Replaces every "Log_" key by the definitions, empty slots closed up.
    void BaseSaveSettings(TAppSettings& settings);
    void SetLogId(std::int32_t logId);
    std::int32_t GetLogId();

    // ---- Data (report thread)
    void BaseAddStrings(std::int32_t sessionIndex, bool isCopy, const TMultiSamplerStrings& strings) override;
    void BaseAddStringsVirtual(std::int32_t sessionIndex, bool isCopy,
                               const TMultiSamplerStrings& strings) override;
    void BaseAddStringsSpecial(std::int32_t sessionIndex, bool isCopy,
                               const TMultiSamplerStrings& strings) override;
    void BaseAddSingleString(std::int32_t sessionIndex, bool isCopy, const std::string& text) override;
    void BaseAddTimedStrings(TSamplerStringClass stringClass, std::int32_t sessionIndex, bool isCopy,
                             const TMultiSamplerStrings& strings, double ownTime) override;
    void BaseAddTimeStamp(std::int32_t sessionIndex, bool isCopy, std::int64_t value) override;
    void BaseAddWarning(std::int32_t sessionIndex, bool isCopy, const std::string& text) override;
    // Kept by the counter subclass; nothing here.
    void SetSessionSyncTime(std::int32_t sessionIndex, bool isCopy, const std::string& syncTime) override;

    // Writes the lines that wait for late streams, with placeholders for what
    // did not come: before logging stops, while every session still exists.
    void FlushHeldLines();

    // ---- Sessions and events
    // Sessions are borrowed; every one the engine keeps must stay alive until the
    // next list without it (or RemoveSession) has been handed over. Null entries
    // are passed over; an empty list frees every definition.
    void BaseUpdateSessionList(const std::vector<TSessionItem*>& sessions);
    // The registry's sessions and their copies. GUI thread.
    void BaseUpdateSessionList(TSessionRegistry* registry);
    // Session and its copy leave: their contributions, and definitions left empty.
    void RemoveSession(std::int32_t sessionIndex);
    // The sessions are about to take new numbers (Numbers: old to new, a copy
    // with its session): every contribution takes its session's. One of a
    // session not among them goes, as at RemoveSession.
    void RenumberSessions(const std::map<std::int32_t, std::int32_t>& numbers);
    void BaseSessionClosed(std::int32_t sessionIndex, bool isCopy);
    void UpdateSession(std::int32_t sessionIndex, bool isCopy, std::int32_t eventType,
                       const std::string& text) override;
    TMultiSamplerSession* GetMultiSession(std::int32_t sessionIndex, bool isCopy);
    // Null outside the list.
    TMultiSamplerSession* GetSession(std::int32_t i);
    std::int32_t SessionCount();
    // True when a multi-sampler session was made for it.
    bool AddSession(TSessionItem* session);

    // ---- What the subclass supplies or changes
    virtual bool MatchSimpleDefinition(TMultiSamplerDefinition& definition, std::int32_t sessionIndex,
                                       bool isCopy, std::int32_t eventType) = 0;
    virtual std::unique_ptr<TMultiSamplerDefinition>
    CreateDefinition(std::int32_t logId, std::unique_ptr<TLogDefinition> definition);
    virtual bool CheckTimeSynchro(TMultiSamplerDefinition& definition) = 0;
    virtual void UpdateTimeSynchro() = 0;
    virtual bool BaseCheckLogStrings(const TSimpleLogDefinition& simple, bool isMainSimple,
                                     std::int32_t defIndex);
    // True when columns of the contribution take their texts from its samples,
    // so that a line waits a little for them; one whose columns are gone (no
    // channels) is never waited for.
    virtual bool ContributionFillsColumns(const TSimpleLogDefinition& simple, TMultiSamplerSession& session);
    // Null: no header.
    virtual std::unique_ptr<std::vector<std::string>> WriteHeader(const TLogDefinition& definition,
                                                                  const std::string& reason) = 0;
    virtual std::string GetSampleData(TMultiSamplerDefinition& definition) = 0;
    virtual std::string GetTimeString() = 0;
    // The time text a sample without one of its own is stamped with as it
    // arrives; here GetTimeString.
    virtual std::string GetSampleTimeString(const TMultiSamplerStrings& sample);
    virtual std::unique_ptr<TMultiSamplerSession> CreateSession(std::int32_t logId, TSessionItem* session);
    virtual TMultiSamplerSession* FindSession(const TSimpleLogDefinition& simple);
    virtual std::string GetEventText(std::int32_t sessionIndex, std::int32_t eventType);
    // The three message operations are called with the lock held on either
    // thread: they must only post.
    virtual void DoLogClosed(const std::string& fileName, const std::string& text) = 0;
    virtual void DoLogClosedText(const std::string& fileName, const std::string& reason) = 0;
    virtual void DoLogOpened(const std::string& fileName) = 0;
    // A file closed in which the contribution's columns never had a sample. Only
    // posts, as the three above.
    virtual void DoContributionWithoutData(const std::string& fileName, const TSimpleLogDefinition& simple);
    // The contribution is aligned afresh with the first one in a log in PC
    // time (its clock was set back, or jumped); Why says why. Only posts.
    virtual void DoContributionRealigned(const std::string& fileName, const TSimpleLogDefinition& simple,
                                         const std::string& why);
    // The contribution stopped delivering to the open file; Since is the time
    // text of the first line without it. Only posts.
    virtual void DoContributionStopped(const std::string& fileName, const TSimpleLogDefinition& simple,
                                       const std::string& since);
    // The first contribution of a log has no columns: the log writes nothing.
    // Only posts.
    virtual void DoMainWithoutColumns(const std::string& log, const TSimpleLogDefinition& simple);
    // A warning about a log that has no file open (Log: its configured name). Only posts.
    virtual void DoLogWarning(const std::string& log, const std::string& text);
    // Why a synchronised log's time check keeps failing, after CheckTimeSynchro
    // said False.
    virtual std::string SynchroLostReason(TMultiSamplerDefinition& definition);
    virtual void OptionsChanged(std::uint32_t flags) = 0;

    // The definition closed a file in which contribution I never had a sample.
    void ContributionWithoutData(TMultiSamplerDefinition& definition, std::int32_t i);
    // Contribution I of the definition is about to be told of (no data): true
    // when neither it nor the same stream of its finishing parts, or of the
    // definition it finishes for, was told of since it last delivered; they
    // count as told from now on.
    bool ClaimTelling(TMultiSamplerDefinition& definition, std::int32_t i);
    // The PC's time from Clock, in UTC or local time.
    TDateTime PCDateTime(bool utc) const;

    // A line waits for a second contribution's sample until the main
    // contribution has brought this many further samples; then the line is
    // written with placeholders for it. A slower stream and a sensor, which no
    // line waits for, serve with a sample for this many of their own intervals
    // at most. And a synchronised log whose time check keeps failing this long
    // aligns afresh.
    static constexpr std::int32_t CMainSamplesWaited = 2;
    // How many samples in a row must show a device clock that paused before
    // its stream is paired afresh. Fewer, and it was only late.
    static constexpr std::int32_t CResumeSamples = static_cast<std::int32_t>(TPairMoves::CRunSamples);
    // A line waits for a counter's sample this many seconds beyond how late
    // its samples usually come (and not less than beyond on time), however
    // suddenly they stop. A stream whose samples come later than that (and
    // later than CResumeSamples of its intervals), steadily over
    // CResumeSamples of them, runs on a clock that paused: its pairs move.
    static constexpr double CLateSeconds = 10;
    // The PC clock of names and time texts; set before sessions are added.
    TPCClock Clock = [] { return std::chrono::system_clock::now(); };
    // The monotonic clock that times arrivals and waits; tests set their own.
    using TSteadyClock = std::function<std::chrono::steady_clock::time_point()>;
    TSteadyClock Steady = [] { return std::chrono::steady_clock::now(); };
    // Writes bytes into a log file as write(2) does; tests put a full disk behind it.
    using TLogFileWrite = std::function<ssize_t(int file, const void* data, std::size_t size)>;
    TLogFileWrite FileWrite = [](int file, const void* data, std::size_t size) {
        return ::write(file, data, size);
    };

protected:
    using TGuard = std::lock_guard<std::recursive_mutex>;

    // SessionIndex -1: all sessions.
    void BaseLogDefinitionsChanged(std::int32_t sessionIndex, bool isCopy);
    void SetTimeSynchro(std::int32_t index, bool value);
    // Closes the file (with a message when one was open) so that the next line
    // starts a new one whose header carries the reason. Rewind: the next line
    // starts the definition's alignment afresh; else the data go on.
    void CloseForReopen(TMultiSamplerDefinition& definition, const std::string& reason, bool rewind = true);
    // The same for an event that leaves the data as they are (the definition
    // changed, a name, the time settings, a source that left): the lines that
    // wait for a late stream are finished in this file by a finishing part
    // with the definition as it stands now (Finish), and the next file goes
    // on with the first contribution's next sample. DecimalSep: the separator
    // the next file takes (0: as it is).
    void CloseToGoOn(TMultiSamplerDefinition& definition, const std::string& reason, char decimalSep = 0);
    // Hands the file and the lines that wait in it to a new finishing part;
    // false when no line waits (nothing was done).
    bool Finish(TMultiSamplerDefinition& definition, const std::string& reason);
    // Writes what the finishing part still holds at once (placeholders for
    // what has not come), closes its file and lets it go.
    void EndFinishing(TMultiSamplerDefinition& part);
    // Of every finishing part that reads the session (its data are about to
    // be cleared), of every one that finishes for definition Origin.
    void EndFinishingOf(TMultiSamplerSession& session);
    void EndFinishingFor(std::int32_t origin);
    // The finishing part has lines left to write.
    bool LinesLeft(TMultiSamplerDefinition& part);
    // A finishing part with lines before the definition's that has not opened
    // its file yet: the definition opens none before it, so that files are
    // numbered in the order of their lines.
    bool EarlierFileAwaited(TMultiSamplerDefinition& definition);
    // The session's source left while finishing part Part's lines still have
    // contribution I's columns: they keep them, with placeholders.
    virtual void KeepGoneColumns(TMultiSamplerDefinition& part, std::int32_t i);
    // The same for an event of one session. Where it Cleared the session's
    // data (closed, re-opened, measuring afresh), an event of the first
    // contribution's session rewinds it all, one of another session aligns the
    // contributions it feeds afresh and the others go on, the first one's
    // samples each in a line. One that left them as they are (a name, a
    // header) lets it all go on.
    void CloseForReopenOf(TMultiSamplerDefinition& definition, const std::string& reason,
                          std::int32_t sessionIndex, bool isCopy, bool cleared);
    // Whether a session event clears the session's data for the logs.
    static bool ClearsData(std::int32_t eventType);
    // The session's data begin afresh: no definition goes on with what it
    // remembered of its streams.
    void ForgetRememberedOf(std::int32_t sessionIndex, bool isCopy);
    // The device time stamp that contribution I's sample in the line being
    // made came after; -1 when not known. And that sample's count time, NaN
    // when not known.
    std::int64_t LineTimeStamp(TMultiSamplerDefinition& definition, const TSimpleLogDefinition& simple,
                               const TMultiProtocolItem& item);
    double LineCountTime(TMultiSamplerDefinition& definition, const TSimpleLogDefinition& simple,
                         const TMultiProtocolItem& item);
    // Writes the lines that wait for late streams, with placeholders for them.
    void FlushHeldLines(TMultiSamplerDefinition& definition);
    // Of every definition that reads the session.
    void FlushHeldLinesOf(TMultiSamplerSession& session);
    // Writes a comment line into the open file.
    void WriteComment(TMultiSamplerDefinition& definition, const std::string& text);
    void Debug(const std::string& text);

    std::recursive_mutex FLock;
    std::string FName;
    std::int32_t FLogId;
    // Slot i holds the definition with Index i, or is empty.
    std::vector<std::unique_ptr<TMultiSamplerDefinition>> FDefinitions;
    // The finishing parts, oldest first. Their indices lie above every slot's
    // and are never taken again.
    std::vector<std::unique_ptr<TMultiSamplerDefinition>> FFinishing;
    static constexpr std::int32_t CFinishingIndexBase = 1 << 24;
    std::int32_t FNextFinishingIndex = CFinishingIndexBase;
    std::vector<std::unique_ptr<TMultiSamplerSession>> FSessionList;

private:
    void AddStringsOf(TSamplerStringClass stringClass, const char* what, std::int32_t sessionIndex,
                      bool isCopy, const TMultiSamplerStrings& strings, double ownTime);
    void BaseCheckLogging(TMultiSamplerSession& session, TSamplerStringClass stringClass);
    // The lines of one definition that the sample of Session's stream made due.
    void CheckLines(TMultiSamplerDefinition& definition, TMultiSamplerSession& session,
                    TSamplerStringClass stringClass);
    // True when the next line of the definition can be written now; marks the
    // contributions that go into it without a sample.
    // Main: the session of its first contribution; Item: its progress there.
    // Final: nothing is waited for any more (the lines go out before a close).
    bool NextLineDue(TMultiSamplerDefinition& definition, TMultiSamplerSession& main, TMultiProtocolItem* item,
                     bool final = false);
    enum class TPairing { Ready, None, Pending };
    // Chooses contribution I's sample of the line whose main sample has the
    // times Line: the one of the line's own time by its clock, or none.
    // MainSamples: main samples from the line's on; Waited: those that came
    // while the line waited. A stream that delivers is waited for by the first
    // count, one that has nothing near the line's time by the second.
    // LinePosition: the main sample's ring position.
    TPairing PairContribution(TMultiSamplerDefinition& definition, std::int32_t i, TMultiSamplerSession& main,
                              const TSampleTimes& line, std::int32_t linePosition, std::int32_t mainSamples,
                              std::int32_t waited, bool final);
    // How contribution I's device clock stands against the first one's, in
    // seconds, by its samples from its From-th on. False while the arrivals do
    // not tell it yet (Offset: the best guess).
    bool EstimateOffset(TMultiSamplerDefinition& definition, std::int32_t i, TMultiSamplerSession& main,
                        TMultiSamplerSession& session, std::uint64_t from, double& offset);
    enum class TWholeSeconds { Known, Awaited, None };
    // Takes Offset (a count offset as the arrivals tell it) to the nearest one
    // that puts both streams' whole seconds together. Known: done; Awaited: a
    // stream has had no sample on a whole second yet, but may within its
    // first second; None: the streams do not tell their whole seconds (no
    // stamps, or intervals above a second).
    TWholeSeconds WholeSecondOffset(TMultiSamplerSession& main, TSamplerStringClass mainStream,
                                    const TSampleTimes& line, TMultiSamplerSession& session,
                                    TSamplerStringClass stream, const TSampleTimes& newest, double interval,
                                    double& offset);
    // Notes the samples that came since the last call: the first ones of each
    // stream for this definition, how late each other stream's samples come
    // for their lines, and whether a stream must be aligned afresh.
    // Arrived: the session and stream that took the sample.
    void NoteArrivals(TMultiSamplerDefinition& definition, TMultiSamplerSession& main, TMultiSamplerSession& arrived,
                      TSamplerStringClass stream);
    // Contribution I is aligned afresh with the first one: Why says why, for
    // the debug log; Told: the user hears of it.
    void Realign(TMultiSamplerDefinition& definition, std::int32_t i, const std::string& why, bool told);
    // Contribution I's pairs move as Decision says (its samples from Epoch on).
    void MovePairs(TMultiSamplerDefinition& definition, std::int32_t i, const TPairMoves::TDecision& decision,
                   std::uint32_t epoch);
    // The user hears that contribution I was aligned afresh: a synchronised log
    // goes on in a new file, one in PC time says so.
    void TellRealigned(TMultiSamplerDefinition& definition, std::int32_t i, const std::string& why);
    // Whether the line whose main sample has the times Line has waited long
    // enough for contribution I. Counted: a counter paired by its count
    // (Unplaced: not aligned yet). MainSamples, Waited: main samples from the
    // line's on, and those that came while it waited; NewestAge: how far the
    // stream's newest sample lies before the line; Interval: of the samples
    // that count the wait.
    bool WaitedEnough(TMultiSamplerDefinition& definition, std::int32_t i, const TSampleTimes& line, bool counted,
                      bool unplaced, std::int32_t mainSamples, std::int32_t waited, double newestAge,
                      double interval);
    // Contribution I has nothing for lines any more; told once per episode.
    void GoSilent(TMultiSamplerDefinition& definition, std::int32_t i, TMultiSamplerSession& session,
                  const std::string& lineTime);
    // The time check failed past the wait: the open file closes, the stamps
    // are counted afresh, the user is told once.
    void LoseSynchro(TMultiSamplerDefinition& definition);
    void RestartTimeStampCounts(TMultiSamplerDefinition& definition);
    // Tells once when the definition's first contribution has no columns: no
    // line can come.
    void CheckMainColumns(TMultiSamplerDefinition& definition);
    void BaseGenerateLogStrings(TMultiSamplerDefinition& definition);
    // One error line and one message per failure episode of the definition.
    void ReportFailure(TMultiSamplerDefinition& definition, const std::string& fileName,
                       const std::string& reason);
    void EraseSession(std::size_t i);
    // Removes the contributions Gone picks; true when any went.
    bool RemoveContributions(const char* where, const std::function<bool(const TSimpleLogDefinition&)>& gone);

    // Samples taken, in the order they came; when the newest came (the
    // monotonic clock, seconds).
    std::uint64_t FArrivals = 0;
    double FNow = 0;
    std::int32_t FUpdateCounter = 0;
    bool FChangedWhileUpdating = false;
};
