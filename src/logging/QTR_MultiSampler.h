#pragma once

// The application's one multi-sampler, owned by the main window: the engine with
// what depends on counters. Which session events close a log, the alignment of
// several counters by their devices' time stamps, the header and data lines of
// the log files, the time text of a line and the messages to the main window.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/App_CommonTypes.h"
#include "core/QTR_Settings.h"
#include "logging/App_MultiSampler.h"
#include "logging/QTR_LogFormat.h"
#include "sessions/App_Sessions.h"

class TOVNSessionItem;
class TQTR_MultiSampler;

class TQTR_MultiSamplerSession : public TMultiSamplerSession {
public:
    TQTR_MultiSamplerSession(std::int32_t logId, TSessionItem* session, TQTR_MultiSampler* sampler);
    // A counter's device time of the current sample, any other session's PC time.
    TDateTime GetDateTime() override;
    // A counter's device time of the sample that arrives; NaN for other sessions.
    TDateTime SampleDateTime() override;
    // SyncTime: the data manager sets it before it hands the sample.
    std::string SampleSyncTime() const override { return SyncTime; }

    // The padded sync time of the session's current sample.
    std::string SyncTime;

private:
    TQTR_MultiSampler* FSampler;
    // The session as a counter; null for any other session.
    TOVNSessionItem* FCounter;
};

class TQTR_MultiSamplerDefinition : public TMultiSamplerDefinition {
public:
    TQTR_MultiSamplerDefinition(std::int32_t logId, std::unique_ptr<TLogDefinition> logDefinition,
                                TQTR_MultiSampler* sampler, char decimalSeparator);

    // Of a finishing part: the columns of contributions whose source left,
    // as its lines have them, by contribution.
    std::map<std::int32_t, TLogContribution> GoneColumns;
};

class TQTR_MultiSampler : public TMultiSampler {
public:
    static constexpr std::int32_t CMessageLogOpened = 91;
    static constexpr std::int32_t CMessageLogClosed = 92;

    // OnMessage: the main window's message entry; it must only queue.
    TQTR_MultiSampler(std::int32_t logId, TSessionMessageHandler onMessage);
    ~TQTR_MultiSampler() override;

    // One-time conversion of the linear combinations of older settings files into
    // a Virtual contribution of type 11. A number of 0 is none.
    void TransformLinComb(std::int32_t sessionIndex, std::int32_t first, std::int32_t second);
    // The main window's entry for option changes.
    virtual void UpdateOptions(std::uint32_t changes);
    void SetSessionSyncTime(std::int32_t sessionIndex, bool isCopy, const std::string& syncTime) override;
    void UpdateSession(std::int32_t sessionIndex, bool isCopy, std::int32_t eventType,
                       const std::string& text) override;

    bool MatchSimpleDefinition(TMultiSamplerDefinition& definition, std::int32_t sessionIndex, bool isCopy,
                               std::int32_t eventType) override;
    std::unique_ptr<TMultiSamplerDefinition>
    CreateDefinition(std::int32_t logId, std::unique_ptr<TLogDefinition> definition) override;
    std::unique_ptr<TMultiSamplerSession> CreateSession(std::int32_t logId, TSessionItem* session) override;
    bool CheckTimeSynchro(TMultiSamplerDefinition& definition) override;
    void UpdateTimeSynchro() override;
    std::unique_ptr<std::vector<std::string>> WriteHeader(const TLogDefinition& definition,
                                                          const std::string& reason) override;
    std::string GetSampleData(TMultiSamplerDefinition& definition) override;
    void KeepGoneColumns(TMultiSamplerDefinition& part, std::int32_t i) override;
    std::string GetTimeString() override;
    std::string GetSampleTimeString(const TMultiSamplerStrings& sample) override;
    std::string GetEventText(std::int32_t sessionIndex, std::int32_t eventType) override;
    void DoLogClosed(const std::string& fileName, const std::string& text) override;
    void DoLogClosedText(const std::string& fileName, const std::string& reason) override;
    void DoLogOpened(const std::string& fileName) override;
    void DoContributionWithoutData(const std::string& fileName, const TSimpleLogDefinition& simple) override;
    void DoContributionRealigned(const std::string& fileName, const TSimpleLogDefinition& simple,
                                 const std::string& why) override;
    void DoContributionStopped(const std::string& fileName, const TSimpleLogDefinition& simple,
                               const std::string& since) override;
    void DoMainWithoutColumns(const std::string& log, const TSimpleLogDefinition& simple) override;
    void DoLogWarning(const std::string& log, const std::string& text) override;
    std::string SynchroLostReason(TMultiSamplerDefinition& definition) override;
    bool ContributionFillsColumns(const TSimpleLogDefinition& simple, TMultiSamplerSession& session) override;
    // 4: the temperature unit changed; bits 8, 16, 32: the log time settings did.
    void OptionsChanged(std::uint32_t flags) override;

    // The PC time as the log time settings say.
    TDateTime PCTime();
    // Takes the log options of the application settings, when they exist.
    void ReadOptions();
    // The log settings this sampler follows.
    TLogOptions Options;

protected:
    // What the columns and the header block of a contribution need from its
    // session. Called under the lock; reads no device and takes no data
    // manager's lock. The channel names only WithNames (captions).
    virtual TLogContribution DescribeContribution(const TSimpleLogDefinition& simple,
                                                  TMultiSamplerSession& session, bool withNames);
    virtual TLogSourceHeader DescribeSource(const TSimpleLogDefinition& simple,
                                            TMultiSamplerSession& session);
    static bool IsCounter(const TMultiSamplerSession* session);
    // False when the session's measuring mode feeds no samples to the stream the
    // contribution reads.
    static bool StreamFedInMode(const TSimpleLogDefinition& simple, TMultiSamplerSession& session);
    static TLogSourceKind SourceKind(TSessionItem* session);

private:
    // "Source A (Frequency [Hz])": the session and the columns of a contribution.
    static std::string ContributionText(const TSimpleLogDefinition& simple);
    // The session whose time stamps failed the last time check; -1 none.
    std::int32_t FSynchroFailedSession = -1;
    // The shape of a line's columns; a file holds lines of one shape only.
    // The decimal separator of a sample's ten texts, the first one there is; 0 none.
    static char SampleSeparator(const std::string* sample);
    static void ColumnShape(const std::vector<TLogContribution>& columns, std::vector<std::int32_t>& shape);
    // The event text for the first contribution whose columns differ; empty when none does.
    std::string ShapeChange(const TLogDefinition& log, const std::vector<std::int32_t>& before,
                            const std::vector<std::int32_t>& after);

    TSessionMessageHandler FOnMessage;
    // The columns of the line built last, and its definition: a header made for
    // that line gets the same columns.
    std::vector<TLogContribution> FLineColumns;
    std::vector<TQTR_MultiSamplerSession*> FLineSessions;
    // Contributions of the line whose source left (their columns kept).
    std::vector<bool> FLineGone;
    std::vector<std::int32_t> FLineShape;
    const TLogDefinition* FLineOf = nullptr;
};

// The one instance while it exists, else null.
TQTR_MultiSampler* QTRMultiSampler();
