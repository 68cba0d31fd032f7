/*
 * Fills the main form's callback members with lambdas, through which the session code reaches the
 * menus and the info windows. A new session first gets its info window, which the caller stores
 * under the session's index; the menu hook then looks it up there and hands it the created
 * actions. The later hooks find the window by index afresh at each call, so a window that was
 * freed or never created is skipped.
 */
#include <QAction>
#include <QMenu>

#include <memory>
#include <string>

#include "app/Main.h"
#include "app/QTR_MainAction.h"
#include "app/QTR_Menu.h"
#include "core/QTR_Settings.h"
#include "sessions/App_Sessions.h"
#include "views/InfoWin.h"

// The main window's session code knows neither the menu builder's sequences
// nor the info window; these hooks join the three.

namespace {

// The sync record kinds that reach an info window.
enum : std::int32_t { syRateIndex = 6, syMode = 7, syScrambler = 8, syReSync = 10, syPeer = 14, syPPI = 20 };

// Yields null for an index out of range, an empty slot or a panel of another type, so callers test
// the result.
TInfoChild* Info(const TMainForm& form, std::int32_t index) {
    return dynamic_cast<TInfoChild*>(form.GetInfoPanel(index));
}

// Session n's actions go to its info window, if it has one.
TMenuInfoWindow InfoBinder(TInfoChild* info) {
    if (!info) return nullptr;
    // The window is captured as a bare pointer without ownership: the binder must not be called
    // once that window is freed.
    return [info](TMenuRegistration kind, std::int32_t tag, TMainAction& action) {
        switch (kind) {
        case TMenuRegistration::Command:
            info->SetCommandAction(tag, &action);
            break;
        case TMenuRegistration::Mode:
            info->SetModeAction(tag, &action);
            break;
        case TMenuRegistration::Rate:
            info->SetRateAction(tag, &action);
            break;
        case TMenuRegistration::Scrambler:
            info->SetScramblerAction(tag, &action);
            break;
        case TMenuRegistration::PPI:
            info->SetPPIAction(&action);
            break;
        case TMenuRegistration::ShowPanel:
            info->SetShowPanelAction(tag, &action);
            break;
        case TMenuRegistration::Allan:
            info->SetAllanAction(tag, &action);
            break;
        }
    };
}

// The session index sits in the tag's second byte: 773 = 3 * 256 + 5 gives 3. Without an action
// the result is -1, which matches no session index.
std::int32_t SessionOfAction(const TMainAction* action) {
    return action ? (action->Tag / 256) % 256 : -1;
}

} // namespace

// The lambdas hold the form by reference, so it must outlive them. Menus and settings are read
// when a hook runs, not here, and may still be null at this point.
void InstallSessionMenuHooks(TMainForm& form) {
    form.CreateInfoPanel = [&form](TSessionItem& session) -> QWidget* {
        const std::string n = std::to_string(session.Index);
        // Owned here until the end: if a later step throws, the window is freed, and
        // CreateSessionControls logs the error and goes on without it.
        std::unique_ptr<TInfoChild> info = TInfoChild::CreateChild(nullptr, &session);
        if (!info) return nullptr;
        // Session 2 reads its keys under "Info_2_"; RemoveSession deletes those under
        // "Info_2_Panel_".
        if (Settings) info->ReadSettings(*Settings, "Info_" + n + "_");
        info->CreateLogBoxes();
        info->show();
        if (form.Window1) {
            auto* item = new QAction(form.Window1);
            item->setObjectName(QString::fromStdString("ShowInfoView_" + n));
            QObject::connect(item, &QAction::triggered, &form, [&form, item] {
                // MenuClick is tested at the click, so it may be set after this hook has run. The
                // form as context ends the connection with it.
                if (form.MenuClick) form.MenuClick(*item);
            });
            form.Window1->addAction(item);
            info->SetShowMenuItem(item);
        }
        // Ownership passes to the caller, which keeps the window in InfoList.
        return info.release();
    };
    form.MenuAddNewSession = [&form](TSessionItem& session) {
        const std::int32_t n = session.Index;
        // CreateSessionControls has stored the panel by now. If its creation failed, the binder is
        // empty and the menus are still built.
        const TMenuInfoWindow info = InfoBinder(Info(form, n));
        TSessionMenus& menus = form.SessionMenus();
        menus.MenuActionAddSession(form.Action1, n, info);
        menus.MenuLoggingAddSession(form.cmdLogShowInfo, n, info);
        menus.MenuSourceAddSession(form.Source1, n, info);
    };
    form.MenuDeleteSession = [&form](std::int32_t n) {
        TSessionMenus& menus = form.SessionMenus();
        menus.MenuLoggingRemoveSession(form.cmdLogShowInfo, n);
        if (menus.MenuRemoveSession(n)) {
            // The last other session's entries may still stand flat in "&Action".
            QMenu* action = form.Action1;
            // A flat menu has no submenu to tell whose entries it holds, so the first entry's tag
            // decides: 258 belongs to session 1. The test for an empty menu must precede first().
            if (action && TSessionMenus::IsFlatSessionMenu(action) && !action->actions().isEmpty() &&
                SessionOfAction(TSessionMenus::ItemAction(action->actions().first())) == n)
                menus.MenuClear(action);
        } else {
            menus.MenuClear(form.Action1);
            menus.MenuSourceClear(form.Source1);
        }
    };
    form.MenuUpdateSessionItems = [&form](TSessionItem& session) {
        form.SessionMenus().MenuUpdateSessionCaption(session.Index);
        // UpdateSession may have just freed this window, for a counter with FIVCOnly set, so the
        // lookup can yield null.
        if (TInfoChild* info = Info(form, session.Index)) info->UpdateSession();
    };
    form.MenuUpdatePHMSession = [&form](TSessionItem& session) {
        form.SessionMenus().MenuSourceUpdatePHMSession(form.Source1, session.Index);
    };
    form.MenuUpdateIVCSession = [&form](TSessionItem& session) {
        TSessionMenus& menus = form.SessionMenus();
        menus.MenuActionUpdateSession(form.Action1, session.Index);
        menus.MenuLoggingRemoveSession(form.cmdLogShowInfo, session.Index);
        menus.MenuSourceUpdateIVCSession(form.Source1, session.Index);
    };
    form.MenuUpdateCFSession = [&form](TSessionItem& session) {
        form.SessionMenus().MenuSourceUpdateCFSession(form.Source1, session.Index);
    };
    form.MenuDevicesRebuild = [&form] { form.SessionMenus().MenuDevicesUpdate(form.Devices1); };
    form.InfoUpdateStatus = [&form](std::int32_t n) {
        if (TInfoChild* info = Info(form, n)) info->UpdateStatus();
    };
    // The meaning of code depends on the record kind; resync and peer records ignore it. Kinds not
    // listed change nothing.
    form.InfoSync = [&form](std::int32_t n, std::int32_t what, std::int32_t code, std::int32_t) {
        TInfoChild* info = Info(form, n);
        if (!info) return;
        switch (what) {
        case syRateIndex:
            info->SetRateIndex(code);
            break;
        case syMode:
            info->SetMode(code);
            break;
        case syScrambler:
            info->SetScramblerIndex(code);
            break;
        case syPPI:
            info->SetPPIindex(code);
            break;
        case syReSync:
            info->SetReSync();
            break;
        case syPeer:
            info->UpdateSession();
            break;
        default:
            break;
        }
    };
    form.InfoPPIoffset = [&form](std::int32_t n, std::int16_t& offset) {
        TInfoChild* info = Info(form, n);
        // False tells the caller that offset was left untouched.
        if (!info) return false;
        offset = info->GetPPIoffset();
        return true;
    };
    form.InfoShowPanel = [&form](std::int32_t n, std::int32_t panel, bool visible) {
        if (TInfoChild* info = Info(form, n)) info->ShowPanel(panel, visible);
    };
}
