/*
 * Answers questions about counter sessions for the views and the main form.
 * InstallCounterSessionHooks registers the functions and the CounterAccess object, and
 * RemoveCounterSessionHooks takes back those given to the views. The answers work alike: AsCounter
 * narrows the session, and one that is not a counter gets a neutral result such as false, an empty
 * value or -1, so callers need not test the type first.
 */
#include "app/Main.h"

#include "sessions/MultiSource.h"
#include "sessions/QTR_CounterSession.h"
#include "views/ChildWin.h"
#include "views/graphic/GraphicWin.h"
#include "views/tables/RawWin.h"
#include "views/tables/StatisticWin.h"
#include "views/tables/TextWinCounter.h"

// The views may not see the counter-session class; these answers reach them
// through the hooks they offer.

namespace {

// Yields null for another kind of session and for a null pointer, so the hooks may be given
// either.
TOVNSessionItem* AsCounter(TSessionItem* session) {
    return dynamic_cast<TOVNSessionItem*>(session);
}

class TCounterAccess : public TCounterViewAccess {
public:
    bool ShowsOnlyPHM(TSessionItem& session) override {
        const TOVNSessionItem* counter = AsCounter(&session);
        return counter && counter->FPHMOnly;
    }
    bool ShowsOnlyIVC(TSessionItem& session) override {
        const TOVNSessionItem* counter = AsCounter(&session);
        return counter && counter->FIVCOnly;
    }
    TSessionItem* IVCSession(TSessionItem& session) override {
        TOVNSessionItem* counter = AsCounter(&session);
        // Another kind of session stands for itself; a counter's answer comes from GetIVCSession.
        return counter ? counter->GetIVCSession() : &session;
    }
    TOVN_ChannelData IVCChannels(TSessionItem& session, bool isVirtual) override {
        const TOVNSessionItem* counter = AsCounter(&session);
        if (!counter) return TOVN_ChannelData();
        return isVirtual ? counter->FIVCVirtualChannels : counter->FIVCChannels;
    }
    std::string IVCVirtualDescription(TSessionItem& session) override {
        const TOVNSessionItem* counter = AsCounter(&session);
        return counter ? counter->FIVCVirtualDescription : std::string();
    }
    // The correction data live in the device object, which only the report
    // thread may touch; no entry is shown as active until the session keeps a copy.
    bool RSXActive(TSessionItem&, std::int32_t) override { return false; }
};

// Static storage, since SetCounterViewAccess is given its address and the object has to stay valid
// until the hook is taken back.
TCounterAccess CounterAccess;

} // namespace

void InstallCounterSessionHooks(TMainForm& form) {
    SetCounterPartsFunc([](TSessionItem* session) {
        TCounterParts parts;
        if (TOVNSessionItem* counter = AsCounter(session)) {
            parts.Session = counter;
            parts.PHM = counter->PHM_DM;
            parts.IVC = counter->IVC_DM;
        }
        return parts;
    });
    SetCounterStatisticsFunc([](TSessionItem* session, TOVN_Statistics& statistics) {
        // Cleared first, so a session that is no counter or has a negative MultiID does not leave
        // the caller's earlier values standing.
        statistics = TOVN_Statistics();
        const TOVNSessionItem* counter = AsCounter(session);
        if (counter && counter->MultiID >= 0) Multi_GetStatistics(statistics, counter->MultiID);
    });
    SetRawIVCOnlyFunc([](TSessionItem* session) {
        const TOVNSessionItem* counter = AsCounter(session);
        return counter && counter->FIVCOnly;
    });
    SetCounterViewAccess(&CounterAccess);
    SetGraphicCounterStateFunc([](TSessionItem* session) {
        TGraphicCounterState state;
        const TOVNSessionItem* counter = AsCounter(session);
        if (!counter) return state;
        state.HasFrequencyData = counter->HasFrequencyData();
        state.HasPhaseData = counter->HasPhaseData();
        state.HasPhaseTheoData = counter->HasPhaseTheoData();
        state.HasIVCDiffData = counter->HasIVCDiffData();
        state.IsAverageMode = counter->IsAverageMode();
        state.PHMOnly = counter->FPHMOnly;
        state.IVCOnly = counter->FIVCOnly;
        state.IVCChannels = counter->FIVCChannels;
        return state;
    });
    form.CounterSourceId = [](TSessionItem& session) {
        const TOVNSessionItem* counter = AsCounter(&session);
        return counter ? counter->MultiID : -1;
    };
    form.CounterWritesDebugData = [](TSessionItem& session) {
        const TOVNSessionItem* counter = AsCounter(&session);
        // One of the three is enough: an FDebugStream above 0 or either save flag.
        return counter && (counter->FDebugStream > 0 || counter->FSaveBinaryData || counter->FSaveReportData);
    };
}

// Takes back the view hooks, CounterAccess included. CounterSourceId and CounterWritesDebugData
// stay set in the form; they capture nothing, so they depend on no object that could go away.
void RemoveCounterSessionHooks() {
    SetCounterPartsFunc(nullptr);
    SetCounterStatisticsFunc(nullptr);
    SetRawIVCOnlyFunc(nullptr);
    SetCounterViewAccess(nullptr);
    SetGraphicCounterStateFunc(nullptr);
}
