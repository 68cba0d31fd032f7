#include "logging/QTR_MultiSampler.h"

TQTR_MultiSampler::TQTR_MultiSampler(std::int32_t logId, TSessionMessageHandler onMessage)
    : TMultiSampler(logId, std::move(onMessage)) {}

void TQTR_MultiSampler::TransformLinComb(std::int32_t, std::int32_t, std::int32_t) {}

void TQTR_MultiSampler::UpdateSession(std::int32_t, bool, std::int32_t, const std::string&) {}

void TQTR_MultiSampler::UpdateOptions(std::uint32_t) {}
