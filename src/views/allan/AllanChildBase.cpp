/*
 * Keeps an Allan window tied to the phase data of base 1's session and closes the window when that
 * data is gone. The derived window calls KeepSession before it uses the session; the call renews
 * PHMData after a session change, or closes the window through CloseSelf and returns false. A new
 * mode set through SetAllanMode leads to UpdateCaption, where TakeAllanHint tells whether the
 * error text has to change.
 */
#include "views/allan/AllanChildBase.h"

#include <QCloseEvent>

#include "core/App_CommonTypes.h"
#include "data/PHM_DataManagement.h"
#include "sessions/App_Sessions.h"
#include "views/tables/TextWinCounter.h"

namespace {

constexpr TDebugCategory CAllanChildCategory = 1;

} // namespace

TAllanChildBase::TAllanChildBase(QWidget* owner, std::int32_t index, TSessionItem* session,
                                 TChildEvent onEvent, TDebugCategory category, std::string windowKind)
    : TMDIChild(owner, index, session, std::move(onEvent)), FCategory(category),
      FWindowKind(std::move(windowKind)) {
    PHMData = BasePHM();
}

void TAllanChildBase::Debug(const std::string& text) const {
    TDebugConf::DebugLog(FCategory, LogName + text);
}

void TAllanChildBase::DebugError(const std::string& text) const {
    TDebugConf::DebugLogError(FCategory, LogName + text);
}

TPHM_DataManagement* TAllanChildBase::BasePHM() const {
    return dynamic_cast<TPHM_DataManagement*>(Base[1].PHMDataManager);
}

void TAllanChildBase::CloseSelf(const std::string& reason) {
    DebugError(reason);
    // Set before close(), so a session update that arrives during closing is turned away by
    // KeepSession.
    FClosing = true;
    close();
}

void TAllanChildBase::closeEvent(QCloseEvent* event) {
    TMDIChild::closeEvent(event);
    // A refused close leaves the window in use, so it keeps its data manager.
    if (event->isAccepted()) PHMData = nullptr;
}

void TAllanChildBase::SetAllanMode(std::int32_t mode) {
    if (mode < 0 || mode > 2 || mode == AllanMode) return;
    AllanMode = static_cast<std::uint8_t>(mode);
    TDebugConf::DebugLog(CAllanChildCategory, LogName + ".SetAllanMode " + AllanTypeToStr(mode));
    UpdateCaption();
}

bool TAllanChildBase::TakeAllanHint(TPHM_DataManagement* phm) {
    // Without a data manager the hint is empty, which clears an older error text.
    const std::string hint = phm ? phm->GetAllanHint(AllanMode) : std::string();
    if (hint == AllanModeError) return false;
    AllanModeError = hint;
    TDebugConf::DebugLog(CAllanChildCategory, LogName + ".UpdateCaption AllanModeError=" + hint);
    return true;
}

bool TAllanChildBase::KeepSession(std::int32_t baseNo) {
    if (baseNo != 1) {
        // A change of base 2 is only acknowledged, since the window draws on base 1 alone.
        if (baseNo == 2) Base[2].ClearChanged();
        return false;
    }
    if (FClosing) return false;
    if (Base[1].SessionChanged) {
        Base[1].ClearChanged();
        if (!Base[1].OVNSession) {
            CloseSelf(".UpdateSession: not a OVNSession -> close " + FWindowKind);
            return false;
        }
        // The old pointer came from the previous session, so it is fetched again before anyone
        // uses it.
        PHMData = BasePHM();
    }
    TSessionItem* session = Base[1].Session;
    if (!session) return false;
    // A counter that shows only its interval-counter part (its copy, or a device
    // without phase part) has no phase data.
    if (Base[1].OVNSession && CounterViewAccess().ShowsOnlyIVC(*session)) {
        CloseSelf(".UpdateSession: IVC only -> close PHM window");
        return false;
    }
    if (VirtualChannels && session->GetVirtualChannelCount() == 0) {
        CloseSelf(".UpdateSession: no more virtual channels -> close " + FWindowKind);
        return false;
    }
    return true;
}
