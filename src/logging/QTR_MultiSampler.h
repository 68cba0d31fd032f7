#pragma once

// The application's one multi-sampler, owned by the main window. Until the
// counter line builder exists it keeps, reads and saves the definitions and
// follows the sessions, but holds every line back: no file is written.

#include <cstdint>
#include <string>

#include "logging/App_MultiSampler.h"
#include "sessions/App_Sessions.h"

class TQTR_MultiSampler : public TMultiSampler {
public:
    // LogId -1: no debug lines.
    TQTR_MultiSampler(std::int32_t logId, TSessionMessageHandler onMessage);

    void TransformLinComb(std::int32_t sessionIndex, std::int32_t first, std::int32_t second);
    // The main window's entry for option changes.
    virtual void UpdateOptions(std::uint32_t changes);

    bool MatchSimpleDefinition(TMultiSamplerDefinition& definition, std::int32_t sessionIndex, bool isCopy,
                               std::int32_t eventType) override;
    bool CheckTimeSynchro(TMultiSamplerDefinition& definition) override;
    void UpdateTimeSynchro() override;
    std::unique_ptr<std::vector<std::string>> WriteHeader(const TLogDefinition& definition,
                                                          const std::string& reason) override;
    std::string GetSampleData(TMultiSamplerDefinition& definition) override;
    std::string GetTimeString() override;
    void DoLogClosed(const std::string& fileName, const std::string& text) override;
    void DoLogClosedText(const std::string& fileName, const std::string& reason) override;
    void DoLogOpened(const std::string& fileName) override;
    void OptionsChanged(std::uint32_t flags) override;

private:
    TSessionMessageHandler FOnMessage;
};
