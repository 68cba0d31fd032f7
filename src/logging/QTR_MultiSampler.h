#pragma once

// The application's one multi-sampler, owned by the main window.

#include <cstdint>
#include <string>

#include "logging/App_MultiSampler.h"

class TQTR_MultiSampler : public TMultiSampler {
public:
    // LogId -1: no debug lines.
    TQTR_MultiSampler(std::int32_t logId, TSessionMessageHandler onMessage);

    void TransformLinComb(std::int32_t sessionIndex, std::int32_t first, std::int32_t second);
    // Reason 2: the session's header changed; 6: its virtual definitions did.
    virtual void UpdateSession(std::int32_t index, bool isCopy, std::int32_t reason, const std::string& text);
    virtual void UpdateOptions(std::uint32_t changes);
};
