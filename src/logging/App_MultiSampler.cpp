#include "logging/App_MultiSampler.h"

TMultiSampler::TMultiSampler(std::int32_t logId, TSessionMessageHandler onMessage)
    : FLogId(logId), FOnMessage(std::move(onMessage)), FDefinitions(CMaxDefinitions) {}

void TMultiSampler::SetLogId(std::int32_t logId) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FLogId = logId;
}

void TMultiSampler::BaseUpdateSessionList(TSessionRegistry* sessions) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FSessions = sessions;
}

void TMultiSampler::BaseReadSettings(TAppSettings&) {}

void TMultiSampler::BaseSaveSettings(TAppSettings&) {}

TLogDefinition* TMultiSampler::GetLogDefinition(std::int32_t index) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (index < 0 || index >= CMaxDefinitions) return nullptr;
    return FDefinitions[static_cast<std::size_t>(index)].get();
}

std::int32_t TMultiSampler::GetFreeDefinitionIndex() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    for (std::int32_t i = 0; i < CMaxDefinitions; ++i)
        if (!FDefinitions[static_cast<std::size_t>(i)]) return i;
    return CMaxDefinitions;
}

std::int32_t TMultiSampler::BaseAddDefinition(std::unique_ptr<TLogDefinition> definition) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    const std::int32_t index = GetFreeDefinitionIndex();
    if (index >= CMaxDefinitions || !definition) return -1;
    FDefinitions[static_cast<std::size_t>(index)] = std::move(definition);
    return index;
}

void TMultiSampler::BaseChangeDefinition(std::int32_t index, std::unique_ptr<TLogDefinition> definition) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (index < 0 || index >= CMaxDefinitions) return;
    FDefinitions[static_cast<std::size_t>(index)] = std::move(definition);
}

void TMultiSampler::BaseRemoveDefinition(std::int32_t index) {
    BaseChangeDefinition(index, nullptr);
}

void TMultiSampler::BaseSetEnabled(std::int32_t index, bool enabled) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (TLogDefinition* definition = GetLogDefinition(index)) definition->Enabled = enabled;
}

void TMultiSampler::BaseSetAddHeader(std::int32_t index, bool addHeader) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (TLogDefinition* definition = GetLogDefinition(index)) definition->AddHeader = addHeader;
}

bool TMultiSampler::IsLogEnabled() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    for (const auto& definition : FDefinitions)
        if (definition && definition->Enabled) return true;
    return false;
}

void TMultiSampler::BaseSessionClosed(std::int32_t, bool) {}

void TMultiSampler::RemoveSession(std::int32_t) {}
