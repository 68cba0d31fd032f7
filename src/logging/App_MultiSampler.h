#pragma once

// The multi-sampler's bookkeeping of log definitions: numbered slots, which of
// them write a file, and the sessions they log. It keeps the definitions in
// memory; the merging of session columns into files builds on it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "logging/App_LogDefinition.h"
#include "sessions/App_Sessions.h"

class TAppSettings;
class TSessionRegistry;

class TMultiSampler {
public:
    static constexpr std::int32_t CMaxDefinitions = 10;

    TMultiSampler(std::int32_t logId, TSessionMessageHandler onMessage);
    virtual ~TMultiSampler() = default;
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

protected:
    std::recursive_mutex FLock;
    std::int32_t FLogId;
    TSessionMessageHandler FOnMessage;
    TSessionRegistry* FSessions = nullptr; // borrowed
    std::vector<std::unique_ptr<TLogDefinition>> FDefinitions;
};
