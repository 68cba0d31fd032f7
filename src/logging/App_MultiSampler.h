#pragma once

// The multi-sampler's bookkeeping of log definitions: numbered slots, each
// holding the live form of a definition (its files), which of them write a file,
// and the sessions they log. The merging of session columns into lines builds on
// it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "logging/App_LogDefinition.h"
#include "logging/App_MultiSamplerDefinition.h"
#include "logging/App_MultiSamplerSession.h"
#include "sessions/App_Sessions.h"

class TAppSettings;
class TSessionRegistry;

class TMultiSampler {
public:
    static constexpr std::int32_t CMaxDefinitions = 10;

    TMultiSampler(std::int32_t logId, TSessionMessageHandler onMessage);
    virtual ~TMultiSampler();
    TMultiSampler(const TMultiSampler&) = delete;
    TMultiSampler& operator=(const TMultiSampler&) = delete;

    void SetLogId(std::int32_t logId);
    std::int32_t GetLogId() const { return FLogId; }
    // Borrowed.
    void BaseUpdateSessionList(TSessionRegistry* sessions);
    virtual void BaseReadSettings(TAppSettings& settings);
    virtual void BaseSaveSettings(TAppSettings& settings);

    // Null for an empty slot or one outside the slots. The sampler keeps it.
    TLogDefinition* GetLogDefinition(std::int32_t index);
    // The first empty slot, else the number of slots.
    std::int32_t GetFreeDefinitionIndex();
    // The slot it got; -1 when every slot is taken (the definition is then freed).
    std::int32_t BaseAddDefinition(std::unique_ptr<TLogDefinition> definition);
    void BaseChangeDefinition(std::int32_t index, std::unique_ptr<TLogDefinition> definition);
    void BaseRemoveDefinition(std::int32_t index);
    void BaseSetEnabled(std::int32_t index, bool enabled);
    void BaseSetAddHeader(std::int32_t index, bool addHeader);
    // True while any definition writes its file.
    bool IsLogEnabled();
    virtual void BaseSessionClosed(std::int32_t sessionIndex, bool isCopy);
    virtual void RemoveSession(std::int32_t sessionIndex);

    std::int32_t DefinitionCount() const { return CMaxDefinitions; }
    // Null for an empty slot or one outside the slots.
    TMultiSamplerDefinition* GetDefinition(std::int32_t index);

    // What the definitions ask of their owner.
    virtual TMultiSamplerSession* FindSession(const TSimpleLogDefinition& simple);
    virtual std::string GetTimeString();
    virtual void DoLogClosed(const std::string& fileName, const std::string& text);
    virtual void DoLogClosedText(const std::string& fileName, const std::string& reason);
    virtual void DoLogOpened(const std::string& fileName);
    // The PC's time from Clock, in UTC or local time.
    TDateTime PCDateTime(bool utc) const;

    TPCClock Clock = [] { return std::chrono::system_clock::now(); };

protected:
    virtual std::unique_ptr<TMultiSamplerDefinition>
    CreateDefinition(std::int32_t logId, std::unique_ptr<TLogDefinition> definition);

    std::recursive_mutex FLock;
    std::int32_t FLogId;
    TSessionMessageHandler FOnMessage;
    TSessionRegistry* FSessions = nullptr; // borrowed
    std::vector<std::unique_ptr<TMultiSamplerDefinition>> FDefinitions;
};
