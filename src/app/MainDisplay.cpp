#include "app/Main.h"

#include "core/LogUnit.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Sync.h"
#include "sessions/QTR_Sessions.h"
#include "views/MessageWin.h"
#include "views/QTR_ChildRegistry.h"

namespace {

constexpr TDebugCategory CMain = 5;
constexpr std::int32_t CCodeInternalException = 51;

} // namespace

void TMainForm::UpdateRunningConnections() {
    DisplayTimerLastRun = false;
    std::int32_t connected = 0;
    if (TSessionRegistry* sessions = GetSessionRegistry()) {
        for (std::int32_t i = 0; i < sessions->Count(); ++i)
            if (TSessionItem* session = sessions->Get(i); session && session->Connected) ++connected;
    }
    TDebugConf::DebugLog(CMain, "TMainForm.UpdateRunningConnections anz=" + std::to_string(connected));
    if (!DisplayTimer) return;
    if (connected > 0) {
        DisplayTimer->Start();
    } else if (SyncCount() > 0 || ThreadErrorPending || ThreadInfoPending) {
        DisplayTimer->Start();
        DisplayTimerLastRun = true;
    } else {
        DisplayTimer->Stop();
    }
}

void TMainForm::DisplayTimerTimer() {
    if (!Started) return;
    if (DisplayTimerLastRun) {
        DisplayTimerLastRun = false;
        DisplayTimer->Stop();
        TDebugConf::DebugLog(CMain, "TMainForm.DisplayTimerTimer last run");
    }
    try {
        // By position: a window may open another one and so grow the registry.
        for (std::size_t i = 0; i < FChildRegistry->Items().size(); ++i) {
            TMDIChild* child = FChildRegistry->Items()[i].Child;
            if (child && child != FChildRegistry->MessageChild) child->UpdateDisplay(nullptr);
        }
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException("TMainForm.DisplayTimerTimer Child.UpdateDisplay", e);
        AddError(0, CCodeInternalException, 0,
                 "Internal Exception DisplayTimer Child.UpdateDisplay(" + ExceptionClassName(e) +
                     "): " + e.what());
    }
    MessagesUpdate();
}
