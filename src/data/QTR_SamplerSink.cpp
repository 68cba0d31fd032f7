/*
 * Routes log strings and session events to one installed multi-sampler, or to an object that
 * ignores them. SetMultiSampler stores a borrowed pointer that every MultiSampler call loads
 * afresh, so callers get a reference and need no null test. Timed samples fall back to the untimed
 * entries unless a sampler overrides that.
 */
#include "data/QTR_SamplerSink.h"

#include <atomic>

namespace {

class TInertSampler final : public TMultiSamplerSink {
public:
    void BaseAddStrings(std::int32_t, bool, const TMultiSamplerStrings&) override {}
    void BaseAddStringsVirtual(std::int32_t, bool, const TMultiSamplerStrings&) override {}
    void BaseAddStringsSpecial(std::int32_t, bool, const TMultiSamplerStrings&) override {}
    void BaseAddTimeStamp(std::int32_t, bool, std::int64_t) override {}
    void BaseAddWarning(std::int32_t, bool, const std::string&) override {}
    void SetSessionSyncTime(std::int32_t, bool, const std::string&) override {}
    void UpdateSession(std::int32_t, bool, std::int32_t, const std::string&) override {}
};

TInertSampler InertSampler;
std::atomic<TMultiSamplerSink*> InstalledSampler{nullptr};

} // namespace

void TMultiSamplerSink::BaseAddTimedStrings(TSamplerStringClass stringClass, std::int32_t sessionIndex,
                                            bool isCopy, const TMultiSamplerStrings& strings, double) {
    switch (stringClass) {
    case sscStandard:
        BaseAddStrings(sessionIndex, isCopy, strings);
        break;
    case sscVirtual:
        BaseAddStringsVirtual(sessionIndex, isCopy, strings);
        break;
    case sscSpecial:
        BaseAddStringsSpecial(sessionIndex, isCopy, strings);
        break;
    // The interface has no untimed entry for averages, so the default drops them.
    case sscAvgShort:
    case sscAvgLong:
        break;
    }
}

void SetMultiSampler(TMultiSamplerSink* sampler) {
    InstalledSampler = sampler;
}

TMultiSamplerSink& MultiSampler() {
    // Loaded once, so the null test and the dereference see the same pointer.
    TMultiSamplerSink* sampler = InstalledSampler.load();
    return sampler ? *sampler : InertSampler;
}

bool IsMultiSamplerInstalled() {
    return InstalledSampler.load() != nullptr;
}
