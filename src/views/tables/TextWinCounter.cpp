/*
 * Holds the one installed access object through which the tables query a counter session, with a
 * stand-by that gives neutral answers while none is installed.
 */
#include "views/tables/TextWinCounter.h"

namespace {

class TNoCounterAccess : public TCounterViewAccess {
public:
    bool ShowsOnlyPHM(TSessionItem&) override { return false; }
    bool ShowsOnlyIVC(TSessionItem&) override { return false; }
    TSessionItem* IVCSession(TSessionItem& session) override { return &session; }
    TOVN_ChannelData IVCChannels(TSessionItem&, bool isVirtual) override {
        TOVN_ChannelData data;
        data.Init(isVirtual ? 5 : 3);
        return data;
    }
    std::string IVCVirtualDescription(TSessionItem&) override { return {}; }
    bool RSXActive(TSessionItem&, std::int32_t) override { return false; }
};

// The function-local static is initialised at the first call, so installing works even during
// another unit's static initialisation.
TCounterViewAccess*& Installed() {
    static TCounterViewAccess* access = nullptr;
    return access;
}

} // namespace

void SetCounterViewAccess(TCounterViewAccess* access) {
    Installed() = access;
}

TCounterViewAccess& CounterViewAccess() {
    static TNoCounterAccess none;
    return Installed() ? *Installed() : none;
}
