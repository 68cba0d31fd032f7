#include "logging/QTR_MultiSampler.h"

TQTR_MultiSampler::TQTR_MultiSampler(std::int32_t logId, TSessionMessageHandler onMessage)
    : TMultiSampler(logId, "TQTR_MultiSampler"), FOnMessage(std::move(onMessage)) {}

void TQTR_MultiSampler::TransformLinComb(std::int32_t, std::int32_t, std::int32_t) {}

void TQTR_MultiSampler::UpdateOptions(std::uint32_t flags) {
    OptionsChanged(flags);
}

bool TQTR_MultiSampler::MatchSimpleDefinition(TMultiSamplerDefinition&, std::int32_t, bool, std::int32_t) {
    return false;
}

bool TQTR_MultiSampler::CheckTimeSynchro(TMultiSamplerDefinition&) {
    return false;
}

// Every definition waits for a time synchronisation that never passes: no line
// is written before the line builder exists.
void TQTR_MultiSampler::UpdateTimeSynchro() {
    for (std::int32_t i = 0; i < DefinitionCount(); ++i)
        SetTimeSynchro(i, true);
}

std::unique_ptr<std::vector<std::string>> TQTR_MultiSampler::WriteHeader(const TLogDefinition&,
                                                                         const std::string&) {
    return nullptr;
}

std::string TQTR_MultiSampler::GetSampleData(TMultiSamplerDefinition&) {
    return "";
}

std::string TQTR_MultiSampler::GetTimeString() {
    return "";
}

void TQTR_MultiSampler::DoLogClosed(const std::string&, const std::string&) {}

void TQTR_MultiSampler::DoLogClosedText(const std::string&, const std::string&) {}

void TQTR_MultiSampler::DoLogOpened(const std::string&) {}

void TQTR_MultiSampler::OptionsChanged(std::uint32_t) {}
