#include <QWidget>

#include "app/Main.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Settings.h"
#include "sessions/QTR_Sessions.h"
#include "views/ChildWin.h"
#include "views/GraphicWin.h"
#include "views/InfoWin.h"
#include "views/MessageWin.h"
#include "views/QTR_ChildRegistry.h"
#include "views/TextWin.h"

namespace {

constexpr TDebugCategory CMain = 5;
constexpr std::int32_t CLegacyIniVersion = 5;

bool AnySession() {
    TSessionRegistry* sessions = GetSessionRegistry();
    if (!sessions) return false;
    for (std::int32_t i = 0; i < sessions->Count(); ++i)
        if (sessions->Get(i)) return true;
    return false;
}

TSessionItem* StoredSession(std::int32_t index, bool copy) {
    if (index < 0) return nullptr;
    return copy ? GetSessionCopy(index) : GetSession(index);
}

} // namespace

bool TMainForm::RestoreSessions() {
    // Without the source-management layer there is nothing to restore into.
    if (!Settings || !GetSessionRegistry()) return true;
    const std::int32_t count = Settings->ReadInteger("SessionCount", -1);
    TDebugConf::DebugLog(CMain, "TMainForm.LosGehts.SessionCount=" + std::to_string(count));
    if (count != -1) {
        for (std::int32_t i = 0; i < count; ++i)
            SourceNewExecute(true);
    } else {
        TDebugConf::DebugLog(CMain, "TMainForm.LosGehts First App start -> create first default session");
        SourceNewExecute(true);
    }
    if (!AnySession()) {
        ShowErrorBox("Please choose a connection or app will be canceled", windowTitle().toStdString());
        SourceNewExecute(true);
        if (!AnySession()) {
            TDebugConf::DebugLogError(CMain, "TMainForm.LosGehts: no connection, cancel app");
            AppCanceled = true;
            close();
            return false;
        }
    }
    return true;
}

void TMainForm::RestoreWindows() {
    if (!Settings || !FChildRegistry) return;
    const std::int32_t count = Settings->ReadInteger("ChildCount", -1);
    TDebugConf::DebugLog(CMain, "TMainForm.LosGehts.ChildCount=" + std::to_string(count));
    if (TMDIChild* messages = CreateChildView(vtMessage, nullptr, false)) {
        messages->move(x() + width() - messages->width(), messages->y());
        messages->FreezeBounds();
    }
    if (count == -1) {
        TSessionItem* first = GetSession(0);
        if (first) OpenDefaultWindows(*first);
    }
    for (std::int32_t k = 1; k <= count; ++k) {
        const std::string prefix = ViewSettingsPrefix(k);
        std::int32_t viewId = Settings->ReadInteger(prefix + "Id", 0);
        if (Settings->IniVersion < CLegacyIniVersion) viewId = MapLegacyViewId(viewId);
        if (viewId == vtMessage || (viewId == vtDebug && !Profi)) continue;
        const std::int32_t index = Settings->ReadInteger(prefix + "Session", 0);
        const bool copy = Settings->ReadBool(prefix + "SessionCopy", false);
        TDebugConf::DebugLog(CMain, "TMainForm.LosGehts " + prefix + ", sIndex=" + std::to_string(index) +
                                        ", aCopy=" + (copy ? "True" : "False"));
        TMDIChild* window = CreateChildView(viewId, StoredSession(index, copy), true);
        if (!window) continue;
        const std::int32_t second = Settings->ReadInteger(prefix + "SecondSession", -1);
        const bool secondCopy = Settings->ReadBool(prefix + "SecondSessionCopy", false);
        if (TSessionItem* session = StoredSession(second, secondCopy)) window->SetSecondSession(session);
        window->ReadSettings(*Settings, prefix);
        window->FreezeBounds();
    }
    UpdateSameCaptionNumbers();
}

void TMainForm::OpenRestoredSessions() {
    TDebugConf::DebugLog(CMain, "TMainForm.LosGehts.Open sessions");
    TSessionRegistry* sessions = GetSessionRegistry();
    if (!sessions) return;
    for (std::int32_t i = 0; i < sessions->Count(); ++i)
        if (TSessionItem* session = sessions->Get(i); session && !session->GetOpenString().empty())
            OpenDevice(*session, true);
}

void TMainForm::SaveSessionsAndWindows(bool closing) {
    if (!Settings) return;
    Settings->DeleteKeysWithPrefix("Session_");
    Settings->DeleteKeysWithPrefix("Info_");
    std::int32_t j = 0;
    if (TSessionRegistry* sessions = GetSessionRegistry()) {
        for (std::int32_t i = 0; i < sessions->Count(); ++i) {
            TSessionItem* session = sessions->Get(i);
            if (!session) continue;
            const std::int32_t own = session->Index;
            if (closing) {
                if (TSessionItem* copy = GetSessionCopy(own)) copy->BaseUpdateIndex(j);
                session->BaseUpdateIndex(j);
            } else {
                j = own;
            }
            session->SaveSettings(*Settings, "Session_" + std::to_string(j) + "_");
            if (own >= 0 && own < static_cast<std::int32_t>(InfoList.size())) {
                auto& info = InfoList[static_cast<std::size_t>(own)];
                if (auto* panel = dynamic_cast<TInfoChild*>(info.get()))
                    panel->SaveSettings(*Settings, "Info_" + std::to_string(j) + "_");
                if (closing) info.reset();
            }
            ++j;
        }
    }
    Settings->WriteInteger("SessionCount", j == 0 ? -1 : j);

    Settings->DeleteKeysWithPrefix("ViewMessage_");
    if (TMessageChild* messages = MessageChild()) {
        messages->SaveSettings(*Settings, "ViewMessage_");
        Settings->WriteInteger("ViewMessage_Session", -1);
        Settings->WriteBool("ViewMessage_SessionCopy", false);
    }
    Settings->DeleteKeysWithPrefix("View_");
    std::int32_t k = 0;
    if (FChildRegistry) {
        for (const TChildItem& item : FChildRegistry->Items()) {
            if (!item.Child || item.ViewId == vtMessage) continue;
            ++k;
            const std::string prefix = ViewSettingsPrefix(k);
            TMDIChild& window = *item.Child;
            window.SaveSettings(*Settings, prefix);
            Settings->WriteInteger(prefix + "Id", item.ViewId);
            const TSessionItem* base = window.GetSession();
            const TSessionItem* second = window.GetSecondSession();
            Settings->WriteInteger(prefix + "Session", base ? base->Index.load() : 0);
            Settings->WriteBool(prefix + "SessionCopy", base && base->IsCopy);
            Settings->WriteInteger(prefix + "SecondSession", second ? second->Index.load() : -1);
            Settings->WriteBool(prefix + "SecondSessionCopy", second && second->IsCopy);
        }
    }
    Settings->WriteInteger("ChildCount", k);
    if (closing) FreeChildWindows();
}
