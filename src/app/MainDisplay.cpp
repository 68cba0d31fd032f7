/*
 * Runs the main window's periodic refresh and decides when its two timers run. A display tick
 * handles source requests, passes on new serial numbers, empties the queue of sync records through
 * DispatchSync and then updates windows, messages and info panels, so the redraw comes after the
 * dispatched changes. UpdateRunningConnections starts or stops that tick by connection state and
 * pending work, and shares DisplayTimerLastRun with it. CheckSensorConnections and CheckTimerTimer
 * work as a pair on the second timer: sensors that need a counter session are told it is missing
 * when none has connected in time.
 */
#include "app/Main.h"

#include <QWidget>

#include "app/QTR_MainAction.h"
#include "core/LogUnit.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Sync.h"
#include "sensors/QTR_SensorSession.h"
#include "sessions/QTR_CounterSession.h"
#include "sessions/QTR_Sessions.h"
#include "views/allan/AllanWin.h"
#include "views/DebugWin.h"
#include "views/graphic/GraphicWin.h"
#include "views/tables/IvcWin.h"
#include "views/MessageWin.h"
#include "views/QTR_ChildRegistry.h"
#include "views/allan/TextAllanWin.h"
#include "views/tables/TextWin.h"

namespace {

constexpr TDebugCategory CMain = 5;
constexpr std::int32_t CCodeInternalException = 51;

// Compared with What of a sync record, so the numbers must agree with those the senders use. They
// run from 1 to 15 and then jump to 20; a name inserted in between shifts those after it up to
// syRSXData.
enum : std::int32_t {
    syDataReset = 1,
    syDataResetIVC,
    syChannelCount,
    syIVCChannels,
    syDGXCards,
    syRateIndex,
    syMode,
    syScrambler,
    syPhaseDiffReset,
    syReSync,
    syPHMOnly,
    syIVCOnly,
    syIVCCalibration,
    syPeer,
    syRSXData,
    syPPI = 20,
    syDevices = 21
};

// The open windows at this moment; a handler may close or open windows.
std::vector<TMDIChild*> OpenChildren(TChildRegistry& registry) {
    // The copy keeps a loop valid when the registry changes under it, but it holds bare pointers:
    // a window must not be deleted while a loop still has it ahead.
    std::vector<TMDIChild*> children;
    for (const TChildItem& item : registry.Items())
        if (item.Child) children.push_back(item.Child);
    return children;
}

// Session and mode have to match on the same side of the graphic. With the session on the left in
// gmSensor and another on the right in gmIVCdiff, ivcDiff gives false, though both conditions
// occur in the window.
bool ShowsInMode(TGraphicChild& graphic, const TSessionItem* session, bool ivcDiff) {
    auto matches = [ivcDiff](TGraphicMode mode) {
        return ivcDiff ? mode == gmIVCdiff : (mode != gmSensor && mode != gmIVCdiff);
    };
    return (graphic.GetSession() == session && matches(graphic.GetGraphicMode())) ||
           (graphic.GetSecondSession() == session && matches(graphic.GetGraphicModeRight()));
}

} // namespace

void TMainForm::UpdateRunningConnections() {
    // Voids a last run planned earlier; otherwise a session that connects in the meantime would
    // lose the timer after one tick.
    DisplayTimerLastRun = false;
    std::int32_t connected = 0;
    if (TSessionRegistry* sessions = GetSessionRegistry()) {
        for (std::int32_t i = 0; i < sessions->Count(); ++i)
            if (TSessionItem* session = sessions->Get(i); session && session->Connected) ++connected;
    }
    TDebugConf::DebugLog(CMain, "TMainForm.UpdateRunningConnections anz=" + std::to_string(connected));
    if (!DisplayTimer) return;
    // After the close the windows are going: no tick any more.
    if (FClosed) {
        DisplayTimer->Stop();
        return;
    }
    if (connected > 0) {
        DisplayTimer->Start();
    } else if (DisplayTimer->IsActive() || SyncCount() > 0 || ThreadErrorPending || ThreadInfoPending ||
               !SourceRequests.empty()) {
        // A source change or removal asked for is done by one more tick. So is
        // the showing of a source that closed since the last tick: its windows
        // mark its values stale, also when its messages were shown before.
        DisplayTimer->Start();
        // The next tick that has no source requests waiting clears this and stops the timer.
        // Example: nothing connected and one record queued starts the timer, one tick dispatches
        // the record, and the timer stands.
        DisplayTimerLastRun = true;
    } else {
        DisplayTimer->Stop();
    }
}

void TMainForm::DisplayTimerTimer() {
    if (!Started || FClosed) return;
    // A locked tick returns before the queue and DisplayTimerLastRun are touched, so the work and
    // a planned last run wait for the first tick after the lock is gone.
    if (LockDisplayTimer > 0) {
        TDebugConf::DebugLog(CMain, "TMainForm.DisplayTimerTimer locked " + std::to_string(LockDisplayTimer));
        return;
    }
    // The tick runs inside a user's open too: no session is freed or replaced
    // under it; the removals and changes wait for a later tick.
    const bool waiting = RunSourceRequests();
    // Closed during a replacement's open: the windows are going.
    if (FClosed) return;
    // Stopped before the steps below, not after them, so that a step which starts the timer again
    // is not overruled. While source requests are waiting the last run is put off.
    if (DisplayTimerLastRun && !waiting) {
        DisplayTimerLastRun = false;
        DisplayTimer->Stop();
        TDebugConf::DebugLog(CMain, "TMainForm.DisplayTimerTimer last run");
    }
    // Each part has its own catch, so that a std::exception in one does not keep the later parts
    // from running; it is logged and put among the errors.
    auto guarded = [this](const char* part, const std::function<void()>& step) {
        try {
            step();
        } catch (const std::exception& e) {
            TDebugConf::DebugLogException(std::string("TMainForm.DisplayTimerTimer ") + part, e);
            AddError(0, CCodeInternalException, 0,
                     std::string("Internal Exception DisplayTimer ") + part + "(" + ExceptionClassName(e) +
                         "): " + e.what());
        }
    };

    guarded("Session.SerialNumber", [this] {
        TSessionRegistry* sessions = GetSessionRegistry();
        if (!sessions) return;
        for (std::int32_t i = 0; i < sessions->Count(); ++i) {
            auto* counter = dynamic_cast<TOVNSessionItem*>(sessions->Get(i));
            // A positive SerialNumber is already known. When GetSerialNumber gives zero or less
            // there is none yet, and the session is asked again on the next tick.
            if (!counter || counter->SerialNumber > 0) continue;
            const std::int32_t serial = counter->GetSerialNumber();
            if (serial <= 0) continue;
            TDebugConf::DebugLog(CMain, "TMainForm.DisplayTimerTimer SerialNumber[" + std::to_string(i) +
                                            "]=" + std::to_string(serial));
            for (TSessionItem* copy : SessionListCopy)
                if (copy->IsCopy && copy->Index == counter->Index) copy->BaseSetSerialNumber(serial);
        }
    });

    guarded("Synchronize", [this] {
        if (const std::size_t count = SyncCount(); count > 0)
            TDebugConf::DebugLog(CMain,
                                 "TMainForm.DisplayTimerTimer SyncList.Count=" + std::to_string(count));
        // Lives for one tick: several syDevices records in the queue rebuild the device menu once.
        bool devicesDone = false;
        // The record goes at the end of each round, also when its handler throws;
        // what is left waits for the next tick.
        while (std::unique_ptr<TMainSyncData> sync = TakeSync()) {
            TDebugConf::DebugLog(CMain, "TMainForm.DisplayTimerTimer " + sync->ToString());
            DispatchSync(*sync, devicesDone);
        }
    });

    guarded("Child.UpdateDisplay", [this] {
        // By position: a window may open another one and so grow the registry.
        for (std::size_t i = 0; i < FChildRegistry->Items().size(); ++i) {
            TMDIChild* child = FChildRegistry->Items()[i].Child;
            if (child && child != FChildRegistry->MessageChild) child->UpdateDisplay(nullptr);
        }
    });
    MessagesUpdate();
    guarded("Info.UpdatePanel", [this] {
        if (!InfoUpdateStatus) return;
        for (std::size_t i = 0; i < InfoList.size(); ++i)
            if (InfoList[i]) InfoUpdateStatus(static_cast<std::int32_t>(i));
    });
}

// Applies one record to the windows, menus and panels it concerns. Without a sending session only
// syDevices goes on, with n = -1; the other cases may therefore dereference session.
void TMainForm::DispatchSync(const TMainSyncData& sync, bool& devicesDone) {
    auto* session = dynamic_cast<TSessionItem*>(sync.Sender);
    if (!session && sync.What != syDevices) return;
    const std::int32_t n = session ? static_cast<std::int32_t>(session->Index) : -1;
    TChildRegistry& registry = *FChildRegistry;
    // Windows bound to session n by index, so that a copy's windows count too.
    auto isN = [n](const TSessionItem* s) { return s && s->Index == n; };
    auto infoStatus = [this, n] {
        if (InfoUpdateStatus && GetInfoPanel(n)) InfoUpdateStatus(n);
    };

    switch (sync.What) {
    case syDataReset:
    case syDataResetIVC: {
        const bool ivc = sync.What == syDataResetIVC;
        TDebugConf::DebugLog(CMain,
                             std::string(ivc ? "TMainForm.SetDataResetIVC[" : "TMainForm.SetDataReset[") +
                                 std::to_string(n) + "]");
        // Each side is judged by its own interval base: syDataResetIVC needs a side where
        // IsIntervalBase is true, syDataReset one where it is false. A window with both sides
        // matching is still reset once.
        for (TMDIChild* child : OpenChildren(registry))
            if ((isN(child->GetSession()) && child->IsIntervalBase(1) == ivc) ||
                (isN(child->GetSecondSession()) && child->IsIntervalBase(2) == ivc))
                child->DataReset();
        break;
    }
    case syChannelCount:
        for (TMDIChild* child : OpenChildren(registry)) {
            // Two separate tests, no else: a window with session n on both sides gets both calls.
            if (isN(child->GetSession())) child->ChannelCount();
            if (isN(child->GetSecondSession())) child->ChannelCount2nd();
        }
        infoStatus();
        break;
    case syIVCChannels:
        for (TMDIChild* child : OpenChildren(registry)) {
            if (auto* graphic = dynamic_cast<TGraphicChild*>(child)) {
                if ((isN(graphic->GetSession()) && graphic->GetGraphicMode() == gmIVCdiff) ||
                    (isN(graphic->GetSecondSession()) && graphic->GetGraphicModeRight() == gmIVCdiff))
                    graphic->ChannelCount();
            } else if (dynamic_cast<TIvcChild*>(child) && isN(child->GetSession())) {
                child->ChannelCount();
            }
        }
        infoStatus();
        break;
    case syDGXCards:
        for (TMDIChild* child : OpenChildren(registry))
            if (isN(child->GetSession())) child->DGXCount();
        infoStatus();
        UpdateDGXAction();
        break;
    case syRateIndex:
        // aInt is the new interval. It goes to windows with n as first session; a graphic with n
        // only as second gets ClearPersist instead. With n on both sides the first branch alone
        // runs.
        for (TMDIChild* child : OpenChildren(registry)) {
            if (isN(child->GetSession())) {
                if (auto* graphic = dynamic_cast<TGraphicChild*>(child))
                    graphic->SetIntervalMs(sync.aInt);
                else if (auto* allan = dynamic_cast<TAllanChild*>(child))
                    allan->SetIntervalMs(sync.aInt);
                else if (auto* table = dynamic_cast<TTextAllanChild*>(child))
                    table->SetIntervalMs(sync.aInt);
            } else if (auto* graphic = dynamic_cast<TGraphicChild*>(child);
                       graphic && isN(child->GetSecondSession())) {
                graphic->ClearPersist(2, 0);
            }
        }
        break;
    case syMode:
        for (TMDIChild* child : OpenChildren(registry))
            if (isN(child->GetSession()) || isN(child->GetSecondSession())) child->UpdateCaption();
        registry.MenuUpdateWindow();
        break;
    case syReSync: {
        // The named action is the template; its tag and the session index lead to the session's
        // own action, whose check mark was set by the ActionSyncEnableExecute handler.
        TMainAction* templ = ActionByName("ActionSyncEnable");
        TMainAction* action =
            templ ? FindAction(n, templ->Tag, THandlerId::ActionSyncEnableExecute) : nullptr;
        if (action) {
            SetActionChecked(*action, false);
            TDebugConf::DebugLog(CMain, "TMainForm.SetReSync[" + std::to_string(n) + "]");
        } else {
            TDebugConf::DebugLogError(CMain, "TMainForm.SetReSync[" + std::to_string(n) +
                                                 "]: ActionSyncEnable not found");
        }
        break;
    }
    case syPHMOnly:
    case syIVCOnly:
        RemoveSessionCopy(*session, nullptr, false);
        UpdateSession(*session);
        UpdateSessionDependents();
        if (sync.What == syPHMOnly && MenuUpdatePHMSession) MenuUpdatePHMSession(*session);
        if (sync.What == syIVCOnly && MenuUpdateIVCSession) {
            TDebugConf::DebugLog(CMain, "MenuUpdateIVCSession " + std::to_string(n) + "/" +
                                            (session->IsCopy ? "True" : "False"));
            MenuUpdateIVCSession(*session);
        }
        break;
    case syIVCCalibration:
    case syRSXData:
        // These cases compare session pointers, not indexes as isN does, so windows bound to a
        // copy are not touched by its original's record. Calibration clears graphics in gmIVCdiff
        // mode, RSX data those in modes other than gmSensor and gmIVCdiff.
        for (TMDIChild* child : OpenChildren(registry)) {
            if (auto* graphic = dynamic_cast<TGraphicChild*>(child)) {
                if (ShowsInMode(*graphic, session, sync.What == syIVCCalibration)) graphic->ClearGraph();
            } else if (sync.What == syRSXData && dynamic_cast<TTextChild*>(child) &&
                       child->GetSession() == session) {
                child->UpdateSession(1);
            }
        }
        break;
    case syPeer:
        if (sync.Code == 0) {
            // This network module sends no heartbeats.
            if (CloseHeartbeatWindows(registry, session) > 0)
                TDebugConf::DebugLog(CMain,
                                     "TMainForm.DisplayTimerTimer CSyncPeer Coldfire -> close DebugWin");
            // Disabled so that the window just closed can't be opened again through this action;
            // nothing in this method enables it again.
            TMainAction* templ = ActionByName("ActionViewDebug");
            if (TMainAction* action =
                    templ ? FindAction(n, templ->Tag, THandlerId::ActionViewDebugExecute) : nullptr)
                action->setEnabled(false);
            TDebugConf::DebugLog(CMain, "TMainForm.DisplayTimerTimer CSyncPeer Coldfire -> update menu");
            if (MenuUpdateCFSession) MenuUpdateCFSession(*session);
        }
        break;
    case syPhaseDiffReset:
        for (TMDIChild* child : OpenChildren(registry))
            if (auto* graphic = dynamic_cast<TGraphicChild*>(child);
                graphic && (isN(graphic->GetSession()) || isN(graphic->GetSecondSession())))
                graphic->PhaseDiffResetted();
        break;
    case syDevices:
        if (!devicesDone && MenuDevicesRebuild) MenuDevicesRebuild();
        devicesDone = true;
        break;
    default:
        // Scrambler and PPI only reach the info window.
        break;
    }
    // Reached after the windows are done, so a new case must end with break: a return would keep
    // the record from the info window.
    if (InfoSync && session && sync.What != syDevices) InfoSync(n, sync.What, sync.Code, sync.aInt);
}

// True means time is up, not that all is well: a sensor needs a counter, none is connected, and
// CheckTimer was already running. The first such call starts the timer and returns false, which
// gives a counter one interval to connect.
bool TMainForm::CheckSensorConnections() {
    bool counterPresent = false;
    bool counterNeeded = false;
    if (TSessionRegistry* sessions = GetSessionRegistry()) {
        for (std::int32_t i = 0; i < sessions->Count(); ++i) {
            TSessionItem* session = sessions->Get(i);
            if (!session) continue;
            if (session->SessionType == stCounter && session->Connected) {
                counterPresent = true;
                TDebugConf::DebugLog(CMain, "TMainForm.CheckSensorConnections session " + std::to_string(i) +
                                                " has OVN");
            }
            if (auto* sensor = dynamic_cast<TSensorSessionItem*>(session);
                sensor && sensor->NeedsCounterSession) {
                counterNeeded = true;
                TDebugConf::DebugLog(CMain, "TMainForm.CheckSensorConnections sensor " + std::to_string(i) +
                                                " needs OVN");
            }
        }
    }
    if (!counterNeeded || counterPresent) {
        TDebugConf::DebugLog(CMain, "TMainForm.CheckSensorConnections stop CheckTimer");
        if (CheckTimer) CheckTimer->Stop();
        return false;
    }
    // CheckTimerTimer depends on this: the timer must still report active inside its own tick, or
    // the tick would start it anew and close no sensor.
    if (CheckTimer && CheckTimer->IsActive()) return true;
    TDebugConf::DebugLog(CMain, "TMainForm.CheckSensorConnections start CheckTimer");
    if (CheckTimer) CheckTimer->Start();
    return false;
}

void TMainForm::CheckTimerTimer() {
    TDebugConf::DebugLog(CMain, "TMainForm.CheckTimerTimer");
    if (CheckSensorConnections()) {
        if (TSessionRegistry* sessions = GetSessionRegistry()) {
            for (std::int32_t i = 0; i < sessions->Count(); ++i) {
                auto* sensor = dynamic_cast<TSensorSessionItem*>(sessions->Get(i));
                if (!sensor || !sensor->NeedsCounterSession || !sensor->Connected) continue;
                TDebugConf::DebugLog(CMain, "TMainForm.CheckTimerTimer close sensor " + std::to_string(i));
                sensor->SetOVNmissing();
            }
        }
    }
    // One tick per start: after this, a new check needs another call of CheckSensorConnections
    // from elsewhere.
    if (CheckTimer) CheckTimer->Stop();
    TDebugConf::DebugLog(CMain, "TMainForm.CheckTimerTimer END -> disabled");
}
