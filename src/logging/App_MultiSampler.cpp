#include "logging/App_MultiSampler.h"

#include "core/DateTimeUtils.h"

TMultiSampler::TMultiSampler(std::int32_t logId, TSessionMessageHandler onMessage)
    : FLogId(logId), FOnMessage(std::move(onMessage)), FDefinitions(CMaxDefinitions) {}

TMultiSampler::~TMultiSampler() {
    // The definitions close their files and are gone before the sampler they call.
    std::lock_guard<std::recursive_mutex> guard(FLock);
    for (auto& definition : FDefinitions)
        definition.reset();
}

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

std::unique_ptr<TMultiSamplerDefinition>
TMultiSampler::CreateDefinition(std::int32_t logId, std::unique_ptr<TLogDefinition> definition) {
    return std::make_unique<TMultiSamplerDefinition>(logId, std::move(definition), this);
}

TMultiSamplerDefinition* TMultiSampler::GetDefinition(std::int32_t index) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (index < 0 || index >= CMaxDefinitions) return nullptr;
    return FDefinitions[static_cast<std::size_t>(index)].get();
}

TLogDefinition* TMultiSampler::GetLogDefinition(std::int32_t index) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    TMultiSamplerDefinition* definition = GetDefinition(index);
    return definition ? definition->LogDefinition.get() : nullptr;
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
    auto& slot = FDefinitions[static_cast<std::size_t>(index)];
    slot = CreateDefinition(FLogId, std::move(definition));
    slot->SetIndex(index);
    return index;
}

void TMultiSampler::BaseChangeDefinition(std::int32_t index, std::unique_ptr<TLogDefinition> definition) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (TMultiSamplerDefinition* current = GetDefinition(index)) current->ChangeDef(std::move(definition));
}

void TMultiSampler::BaseRemoveDefinition(std::int32_t index) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (!GetDefinition(index)) return;
    BaseSetEnabled(index, false);
    FDefinitions[static_cast<std::size_t>(index)].reset();
}

void TMultiSampler::BaseSetEnabled(std::int32_t index, bool enabled) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (TMultiSamplerDefinition* definition = GetDefinition(index)) definition->SetEnabled(enabled, "");
}

void TMultiSampler::BaseSetAddHeader(std::int32_t index, bool addHeader) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (TMultiSamplerDefinition* definition = GetDefinition(index)) definition->SetAddHeader(addHeader);
}

bool TMultiSampler::IsLogEnabled() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    for (const auto& definition : FDefinitions)
        if (definition && definition->LogDefinition->Enabled) return true;
    return false;
}

void TMultiSampler::BaseSessionClosed(std::int32_t, bool) {}

void TMultiSampler::RemoveSession(std::int32_t) {}

TMultiSamplerSession* TMultiSampler::FindSession(const TSimpleLogDefinition&) {
    return nullptr;
}

std::string TMultiSampler::GetTimeString() {
    return FormatDateTime("YYMMDD HHNNSS.ZZZ", PCDateTime(false), DefaultFormatSettings());
}

void TMultiSampler::DoLogClosed(const std::string&, const std::string&) {}

void TMultiSampler::DoLogClosedText(const std::string&, const std::string&) {}

void TMultiSampler::DoLogOpened(const std::string&) {}

TDateTime TMultiSampler::PCDateTime(bool utc) const {
    return DateTimeFromSystemClock(Clock(), !utc);
}
