/*
 * Brings back sessions, windows, logs and notifications from the settings and writes the sessions
 * and windows there again. The others name sessions by number, so RestoreSessions has to come
 * first; it returns false when the start is to end. Exceptions from creating a session or reading
 * stored settings are logged and the restore goes on. When closing, SaveSessionsAndWindows first
 * renumbers the sessions without gaps, so that sessions, windows and logs agree on the numbers.
 */
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "app/Main.h"
#include "app/QTR_AppStart.h"
#include "app/QTR_Menu.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Settings.h"
#include "logging/QTR_MultiSampler.h"
#include "notify/App_eMail.h"
#include "notify/Notifications.h"
#include "sessions/QTR_CounterSession.h"
#include "sessions/QTR_Sessions.h"
#include "views/ChildWin.h"
#include "views/InfoWin.h"
#include "views/MessageWin.h"
#include "views/QTR_ChildRegistry.h"
#include "views/graphic/GraphicWin.h"
#include "views/tables/IvcWin.h"
#include "views/tables/TextWin.h"

namespace {

constexpr TDebugCategory CMain = 5;
constexpr std::int32_t CLegacyIniVersion = 5;
constexpr std::int32_t CLinCombIniVersion = 6;

bool AnySession() {
    TSessionRegistry* sessions = GetSessionRegistry();
    if (!sessions) return false;
    for (std::int32_t i = 0; i < sessions->Count(); ++i)
        if (sessions->Get(i)) return true;
    return false;
}

// A negative index means no session, like the -1 SaveSessionsAndWindows writes for a window
// without a second one.
TSessionItem* StoredSession(std::int32_t index, bool copy) {
    if (index < 0) return nullptr;
    return copy ? GetSessionCopy(index) : GetSession(index);
}

// A stored number that does not convert counts as missing; the restore goes on.
std::int32_t StoredInteger(const std::string& key, std::int32_t defaultValue) {
    return Settings->ReadIntegerOr(key, defaultValue);
}

// Reads the window's keys and freezes its bounds; a window whose keys cannot
// be read keeps what it has and the restore goes on.
void ReadWindowSettings(TMDIChild& window, const std::string& prefix) {
    try {
        window.ReadSettings(*Settings, prefix);
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException("TMainForm.LosGehts " + prefix + " ReadSettings", e);
    }
    window.FreezeBounds();
}

// The folder of a log file exists or can be made; an exception counts as not.
bool UsableLogFolder(const std::string& fileName) {
    try {
        const std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
        // A bare name such as a.log has no folder and counts as unusable, which sends it to the
        // log root folder in RestoreLogging.
        if (folder.empty()) return false;
        std::error_code ec;
        if (std::filesystem::is_directory(folder, ec)) return true;
        // True only when a folder was made, so an existing one has to be accepted by the line
        // before. The error_code forms report file system failures without throwing.
        return std::filesystem::create_directories(folder, ec) && !ec;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

bool TMainForm::RestoreSessions() {
    // Without the source-management layer there is nothing to restore into.
    if (!Settings || !GetSessionRegistry()) return true;
    // -1 stands for a missing count and is also written when no session was saved; both lead to
    // one default session. A stored 0 creates none and leaves it to the AnySession check.
    const std::int32_t count = StoredInteger("SessionCount", -1);
    TDebugConf::DebugLog(CMain, "TMainForm.LosGehts.SessionCount=" + std::to_string(count));
    auto sourceNew = [this] {
        try {
            SourceNewExecute(true);
        } catch (const std::exception& e) {
            TDebugConf::DebugLogException("TMainForm.LosGehts SourceNew", e);
        }
    };
    if (count != -1) {
        for (std::int32_t i = 0; i < count && !ShutDown; ++i)
            sourceNew();
    } else {
        TDebugConf::DebugLog(CMain, "TMainForm.LosGehts First App start -> create first default session");
        sourceNew();
    }
    if (ShutDown) {
        // Ended from outside (SIGTERM) while a dialog asked for a source.
        TDebugConf::DebugLogError(CMain, "TMainForm.LosGehts: shut down during start, cancel app");
        AppCanceled = true;
        return false;
    }
    // The user gets one more try. AppCanceled is set before close(), so code run by the close
    // already sees it.
    if (!AnySession()) {
        ShowErrorBox("Please choose a connection or app will be canceled", windowTitle().toStdString());
        sourceNew();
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
    const std::int32_t count = StoredInteger(CChildCountKey, -1);
    TDebugConf::DebugLog(CMain, "TMainForm.LosGehts.ChildCount=" + std::to_string(count));
    // The message window is made whatever the count says, and its keys are saved under their own
    // prefix, so the loop below skips vtMessage.
    if (TMDIChild* messages = CreateChildView(vtMessage, nullptr, false)) {
        // Shown already: its frame goes where the stored top put it.
        MoveFrameTo(*messages, QPoint(RightAlignedLeft(*messages), messages->y()));
        messages->FreezeBounds();
    }
    // Nothing stored: the first session gets the default layout, and the loop from 1 to -1 does
    // not run.
    if (count == -1) {
        if (TSessionItem* first = GetSession(0)) RestoreDefaultLayout(*first);
    }
    for (std::int32_t k = 1; k <= count; ++k) {
        const std::string prefix = ViewSettingsPrefix(k);
        std::int32_t viewId = StoredInteger(prefix + "Id", 0);
        // Mapped before the comparisons below, which use the current ids. Version 4 is mapped,
        // version 5 is not.
        if (Settings->IniVersion < CLegacyIniVersion) viewId = MapLegacyViewId(viewId);
        if (viewId == vtMessage || (viewId == vtDebug && !Profi)) continue;
        const std::int32_t index = StoredInteger(prefix + "Session", 0);
        const bool copy = Settings->ReadBool(prefix + "SessionCopy", false);
        TDebugConf::DebugLog(CMain, "TMainForm.LosGehts " + prefix + ", sIndex=" + std::to_string(index) +
                                        ", aCopy=" + (copy ? "True" : "False"));
        TMDIChild* window = nullptr;
        try {
            window = CreateChildView(viewId, StoredSession(index, copy), true);
        } catch (const std::exception& e) {
            TDebugConf::DebugLogException("TMainForm.LosGehts " + prefix + " CreateChildView", e);
        }
        // An exception leaves window null, so a view that fails costs only its own entry.
        if (!window) continue;
        const std::int32_t second = StoredInteger(prefix + "SecondSession", -1);
        const bool secondCopy = Settings->ReadBool(prefix + "SecondSessionCopy", false);
        // Set before the settings are read, so ReadSettings already finds both sessions.
        if (TSessionItem* session = StoredSession(second, secondCopy)) window->SetSecondSession(session);
        ReadWindowSettings(*window, prefix);
        window->show();
    }
    UpdateSameCaptionNumbers();
    if (const std::int32_t active = ActiveChild(); active > 0) SetActiveChild(active);
}

// Arranges windows below the main bar: for a counter session two graphics at the left and two
// tables to their right, otherwise one graphic with a table beside it. A window that could not be
// made is left out and the rest close up.
void TMainForm::RestoreDefaultLayout(TSessionItem& session) {
    const QRect bar = frameGeometry();
    const std::int32_t left = bar.x();
    const std::int32_t top = bar.y();
    const std::int32_t height = bar.height();
    // Each window reads the keys of its position, then is placed.
    auto create = [this](std::int32_t viewId, TSessionItem* base) -> TMDIChild* {
        TMDIChild* window = CreateChildView(viewId, base, false);
        if (window) {
            try {
                window->ReadSettings(*Settings, ViewSettingsPrefix(window->Tag() - 1));
            } catch (const std::exception& e) {
                TDebugConf::DebugLogException("TMainForm.LosGehts default window", e);
            }
        }
        return window;
    };
    auto place = [](TMDIChild* window, std::int32_t atX, std::int32_t atY) {
        // Accepts null, so callers need not test what create returned. Bounds are frozen before
        // show().
        if (!window) return;
        window->move(atX, atY);
        window->FreezeBounds();
        window->show();
    };

    if (session.SessionType != stCounter) {
        TMDIChild* graphic = create(vtGraphic, &session);
        // Comes after create, which has read the stored keys, so the mode set here wins over a
        // stored one. The same holds for SetColumns further down.
        if (auto* g = dynamic_cast<TGraphicChild*>(graphic)) g->SetGraphicMode(gmSensor);
        place(graphic, left, top + height);
        // Qt knows a window's frame only once it is shown, so the width is taken after place.
        const std::int32_t right = graphic ? left + graphic->frameGeometry().width() : left;
        place(create(vtTextSensor, &session), right, top + height);
        return;
    }

    // With a bar at top 0 and 56 high, FCYCaption 30 and CYMenu 20, t1 is 106. A first graphic 400
    // high puts the second at t2 = 106 + 400 + 30 = 536.
    const std::int32_t t1 = top + height + FCYCaption + CYMenu;
    TDebugConf::DebugLog(CMain, "TMainForm.LosGehts.Grafik top=" + std::to_string(t1));
    TMDIChild* freq = create(vtGraphic, &session);
    if (auto* g = dynamic_cast<TGraphicChild*>(freq)) g->SetGraphicMode(gmFreqAbs);
    place(freq, left, t1);
    const std::int32_t freqHeight = freq ? freq->frameGeometry().height() : 0;
    const std::int32_t freqWidth = freq ? freq->frameGeometry().width() : 0;

    TMDIChild* diff = create(vtGraphic, &session);
    if (auto* g = dynamic_cast<TGraphicChild*>(diff)) g->SetGraphicMode(gmIVCdiff);
    if (diff) {
        const std::int32_t t2 = t1 + freqHeight + FCYCaption;
        const QScreen* screen = QGuiApplication::primaryScreen();
        const std::int32_t workBottom =
            screen ? screen->availableGeometry().bottom() + 1 : t2 + diff->height();
        const std::int32_t oldHeight = diff->height();
        // With t2 536, a work area ending at 1040 and a height of 500, 536 + 500 + 30 = 1066 is
        // too far down, so the height becomes 1040 - 30 - 536 = 474, or the minimum height if that
        // is more.
        if (t2 + oldHeight + FCYCaption > workBottom) {
            const std::int32_t newHeight = std::max(diff->minimumHeight(), workBottom - FCYCaption - t2);
            TDebugConf::DebugLog(CMain, "TMainForm.LosGehts.Grafik IVC Höhe begrenzen: alt=" +
                                            std::to_string(oldHeight) + " neu=" + std::to_string(newHeight));
            diff->resize(diff->width(), newHeight);
        }
        place(diff, left, t2);
    }

    TMDIChild* text = create(vtText, &session);
    if (text) text->SetColumns(TTextChild::GetDefaultColumns());
    place(text, left + freqWidth, t1);
    TMDIChild* ivc = create(vtIvc, &session);
    if (ivc) ivc->SetColumns(TIvcChild::GetDefaultColumns());
    place(ivc, left + freqWidth, t1 + (text ? text->frameGeometry().height() : 0) + FCYCaption);

    if (Profi) place(create(vtDebug, &session), left, StatusLabelTop());
}

void TMainForm::RestoreLogging() {
    if (!MultiSampler || !Settings) return;
    TDebugConf::DebugLog(CMain, "TMainForm.LosGehts.MultiSampler");
    MultiSampler->BaseUpdateSessionList(GetSessionRegistry());
    try {
        MultiSampler->BaseReadSettings(*Settings);
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException("TMainForm.LosGehts.MultiSampler", e);
    }
    for (std::int32_t i = 0; i < MultiSampler->DefinitionCount(); ++i) {
        TLogDefinition* definition = MultiSampler->GetLogDefinition(i);
        if (!definition || UsableLogFolder(definition->GetFileName())) continue;
        const std::filesystem::path file(definition->GetFileName());
        TDebugConf::DebugLogError(CMain, "Invalid log file path=" + file.parent_path().string());
        // Keeps the file name and swaps the folder: /old/a.log with the root /logs/ becomes
        // /logs/a.log. The parts are joined as they are, so the root has to end with a separator.
        definition->SetFileName(Settings->GetLogRootFolder() + file.filename().string());
    }

    // Converts settings older than version 6 after the definitions are loaded, since MultiSampler
    // gets the result by session number. Null entries and sessions of another class fail the cast
    // and are skipped.
    if (Settings->IniVersion < CLinCombIniVersion) {
        if (TSessionRegistry* sessions = GetSessionRegistry()) {
            for (std::int32_t i = 0; i < sessions->Count(); ++i) {
                auto* counter = dynamic_cast<TOVNSessionItem*>(sessions->Get(i));
                std::int32_t first = 0;
                std::int32_t second = 0;
                if (counter && counter->TransformLinComb(*Settings, first, second))
                    MultiSampler->TransformLinComb(counter->Index, first, second);
            }
        }
    }

    // Menus are filled last, so they get the corrected file names and converted definitions.
    for (std::int32_t i = 0; i < MultiSampler->DefinitionCount(); ++i)
        if (const TLogDefinition* definition = MultiSampler->GetLogDefinition(i))
            SessionMenus().MenuLogAddDefinition(Logging1, i, *definition);
    MenuLogUpdate();
    UpdateLogIndicator();
}

void TMainForm::RestoreNotifications() {
    if (!NotificationList || !Settings) return;
    TDebugConf::DebugLog(CMain, "TMainForm.LosGehts.Notifications");
    NotificationList->UpdateSessions(GetSessionRegistry());
    try {
        NotificationList->ReadSettings(*Settings);
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException("TMainForm.LosGehts.Notifications", e);
    }
    // The list gets a plain pointer while EMailSender stays the owner; without a sender it gets
    // null and an empty address.
    NotificationList->SetMailSender(EMailSender.get(),
                                    EMailSender ? EMailSender->SenderAddress : std::string());
}

void TMainForm::OpenRestoredSessions() {
    TDebugConf::DebugLog(CMain, "TMainForm.LosGehts.Open sessions");
    TSessionRegistry* sessions = GetSessionRegistry();
    if (!sessions) return;
    for (std::int32_t i = 0; i < sessions->Count(); ++i)
        if (TSessionItem* session = sessions->Get(i); session && !session->GetOpenString().empty())
            OpenDevice(*session, true);
}

// Compares addresses, not numbers, so renumbering does not affect it. Null counts as not removed,
// so a window without a second session is kept.
bool TMainForm::RemovedAtClose(const TSessionItem* session) const {
    return session &&
           std::find(FRemovedAtClose.begin(), FRemovedAtClose.end(), session) != FRemovedAtClose.end();
}

// Numbers the saved sessions 0, 1, 2 and so on in list order and passes the change to
// notifications, logs and copies. With session 1 removed, old number 0 stays 0, 2 becomes 1 and 3
// becomes 2.
void TMainForm::RenumberSessions(TSessionRegistry& sessions,
                                 const std::vector<std::pair<TSessionItem*, std::int32_t>>& saved) {
    std::map<std::int32_t, std::int32_t> numbers;
    // Looked up by the numbers before any changes.
    std::vector<TSessionItem*> copies;
    for (std::size_t j = 0; j < saved.size(); ++j) {
        numbers.emplace(saved[j].second, static_cast<std::int32_t>(j));
        copies.push_back(GetSessionCopy(saved[j].second));
    }
    if (NotificationList) NotificationList->RenumberSessions(numbers);
    // The report thread reads the numbers with the list's lock held: it never
    // meets a log that names a session by the number another one had.
    std::lock_guard<std::recursive_mutex> lock(sessions.Lock());
    if (MultiSampler) MultiSampler->RenumberSessions(numbers);
    for (std::size_t j = 0; j < saved.size(); ++j) {
        const auto number = static_cast<std::int32_t>(j);
        if (copies[j]) copies[j]->BaseUpdateIndex(number);
        saved[j].first->BaseUpdateIndex(number);
    }
}

// Without closing it only writes keys and leaves numbers and windows as they are. With closing it
// also renumbers the sessions, releases their info windows and closes the child windows.
void TMainForm::SaveSessionsAndWindows(bool closing) {
    if (!Settings) return;
    Settings->DeleteKeysWithPrefix("Session_");
    Settings->DeleteKeysWithPrefix("Info_");
    // The sessions saved, each with its number before the close numbers them afresh.
    std::vector<std::pair<TSessionItem*, std::int32_t>> saved;
    TSessionRegistry* sessions = GetSessionRegistry();
    if (sessions) {
        for (std::int32_t i = 0; i < sessions->Count(); ++i)
            if (TSessionItem* session = sessions->Get(i); session && !RemovedAtClose(session))
                saved.emplace_back(session, session->Index);
    }
    // Has to precede the writing: the window keys further down store Index, which must match the
    // numbers in the Session_ keys.
    if (closing && sessions) RenumberSessions(*sessions, saved);
    std::int32_t j = 0;
    // own is the number from before the renumbering. When closing, sessions 0 and 2 are written as
    // Session_0_ and Session_1_ and SessionCount becomes 2; otherwise each is written under its
    // own number.
    for (const auto& [session, own] : saved) {
        if (!closing) j = own;
        session->SaveSettings(*Settings, "Session_" + std::to_string(j) + "_");
        // InfoList is still arranged by the old numbers, hence own and not j; the range test
        // covers a session without an entry.
        if (own >= 0 && own < static_cast<std::int32_t>(InfoList.size())) {
            auto& info = InfoList[static_cast<std::size_t>(own)];
            if (auto* panel = dynamic_cast<TInfoChild*>(info.get()))
                panel->SaveSettings(*Settings, "Info_" + std::to_string(j) + "_");
            if (closing) info.reset();
        }
        ++j;
    }
    Settings->WriteInteger("SessionCount", j == 0 ? -1 : j);

    // These keys survive the deletion of View_ below, because the fifth character differs.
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
            // A removal closes every window that shows the source, on either axis.
            if (RemovedAtClose(item.Child->GetSession()) || RemovedAtClose(item.Child->GetSecondSession()))
                continue;
            // Counted only for windows that are written, so the numbers run from 1 to ChildCount
            // without gaps, as the restore loop expects.
            ++k;
            const std::string prefix = ViewSettingsPrefix(k);
            TMDIChild& window = *item.Child;
            window.SaveSettings(*Settings, prefix);
            Settings->WriteInteger(prefix + "Id", item.ViewId);
            const TSessionItem* base = window.GetSession();
            const TSessionItem* second = window.GetSecondSession();
            // The substitutes 0 and -1 equal the defaults RestoreWindows uses for missing keys.
            Settings->WriteInteger(prefix + "Session", base ? base->Index.load() : 0);
            Settings->WriteBool(prefix + "SessionCopy", base && base->IsCopy);
            Settings->WriteInteger(prefix + "SecondSession", second ? second->Index.load() : -1);
            Settings->WriteBool(prefix + "SecondSessionCopy", second && second->IsCopy);
        }
    }
    // Unlike SessionCount, a 0 is stored as 0: RestoreWindows builds the default layout only for
    // -1.
    Settings->WriteInteger("ChildCount", k);
    // Last, because the loop above reads the live windows.
    if (closing) CloseChildWindows();
}
