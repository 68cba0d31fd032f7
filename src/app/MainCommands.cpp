/*
 * Carries out the main window's menu entries: MenuCommand picks a branch by the object name of the
 * triggered action, opens a dialog or window and passes the result on to Settings, the mail sender
 * or the notification list. The folder, time, mail server and e-mail notification dialogs are
 * filled from the current values first and applied only after acceptance. StartDetached opens the
 * manuals in an external viewer and keeps a mutex-guarded list of child pids between calls.
 * LogMenuCaption is a pure text helper.
 */
#include "app/MainCommands.h"

#include <QAction>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

#include "app/InternSendCommand.h"
#include "app/Main.h"
#include "app/QTR_AppStart.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Settings.h"
#include "notify/App_eMail.h"
#include "notify/Notifications.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_Sessions.h"

extern char** environ;

namespace {

constexpr TDebugCategory CUserInput = 12;

std::mutex GDetachedLock;
// Children started here and not yet reaped. With WNOHANG, waitpid gives 0 while a child runs; its
// pid or -1 drops the entry, which must go at once because the system may reuse a reaped number
// for another process.
std::vector<pid_t> GDetached;

const char* BoolText(bool value) {
    return value ? "True" : "False";
}

} // namespace

pid_t StartDetached(const std::string& program, const std::string& argument, int& error) {
    std::lock_guard<std::mutex> guard(GDetachedLock);
    // A viewer left running is never waited for; one that ended is reaped here.
    std::erase_if(GDetached, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
    // posix_spawnp wants writable char pointers, so both strings are copied; the file stays one
    // parameter even with spaces, as in "QTR Manual.pdf".
    std::string programArg = program;
    std::string fileArg = argument;
    char* argv[] = {programArg.data(), fileArg.data(), nullptr};
    pid_t pid = -1;
    // The error number is the return value here, not errno. Zero says that the child was created,
    // not that the viewer could show the file.
    error = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (error != 0) return -1;
    GDetached.push_back(pid);
    return pid;
}

std::string LogMenuCaption(std::int32_t index, const std::string& fileName, const std::string& appDir) {
    namespace fs = std::filesystem;
    std::string relative = fs::path(fileName).lexically_relative(fs::path(appDir)).string();
    // The relative form is empty when just one of the two paths is absolute. A file outside appDir
    // is not caught here: "/var/log/x" against "/opt/qtr" gives "../../var/log/x". As an example
    // of the whole, index 0 with "/opt/qtr/logs/a&b.txt" ends as "&1 Log logs/a&&b.txt".
    if (relative.empty() || relative == fileName) relative = fs::path(fileName).filename().string();
    // A "&" of the name must not become the entry's accelerator.
    std::string shown;
    for (char c : relative) {
        shown += c;
        if (c == '&') shown += '&';
    }
    return "&" + std::to_string(index + 1) + " Log " + shown;
}

void TMainForm::MenuCommand(QAction& item) {
    // The folder, time, mail and notification settings are kept in the settings file.
    struct TRequestSave {
        TMainForm& Form;
        // Runs on each way out of MenuCommand, early returns and cancelled dialogs included, so a
        // new branch needs no save request of its own.
        ~TRequestSave() { Form.RequestSaveSettings(); }
    } requestSave{*this};
    const std::string name = item.objectName().toStdString();
    if (name == "cmdUserManualEn" || name == "cmdUsermanualDe") {
        // AppDir is joined without a separator and so must end with one.
        const std::string path =
            Settings->AppDir + (name == "cmdUserManualEn" ? "QTR Manual.pdf" : "QTR Handbuch.pdf");
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            ShowErrorBox("File " + path + " not found", "");
            return;
        }
        int error = 0;
        if (StartDetached("xdg-open", path, error) < 0) {
            TDebugConf::DebugLogError(CUserInput, "TMainForm.MenuClick xdg-open " + path +
                                                      " failed, Error=" + std::to_string(error));
            ShowErrorBox("xdg-open " + path + " failed", "");
        }
        return;
    }
    // The manuals above open without the dialogs; branches below dereference Forms, so this test
    // has to stay ahead of them.
    if (!Forms) return;
    if (name == "cmdOutputPath") {
        TFormFolderSelection& dialog = *Forms->FormFolderSelection;
        dialog.SetFolder(Settings->GetLogRootFolder());
        if (ShowModal(dialog) != QDialog::Accepted) return;
        const std::string folder = dialog.GetFolder();
        Settings->SetLogRootFolder(folder);
        TDebugConf::DebugLog(CUserInput, "Change root folder for logging files to " + folder);
    } else if (name == "cmdLogTimeSettings") {
        TFormLogTimeFormat& dialog = *Forms->FormLogTimeFormat;
        dialog.SetFormat(Settings->LogTimeFormat);
        dialog.SetPHMTime(Settings->LogTimeSourcePHM);
        dialog.SetUTC(Settings->LogTimeZoneSystem);
        if (ShowModal(dialog) != QDialog::Accepted) return;
        const std::string format = dialog.GetFormat();
        const bool phmTime = dialog.GetPHMTime();
        const bool utc = dialog.GetUTC();
        // The new values must be compared before the setters overwrite the old ones, or changes
        // would be 0. A new format and a new zone give 8 | 32 = 40.
        std::uint32_t changes = 0;
        if (format != Settings->LogTimeFormat) changes |= COptionTimeFormat;
        if (phmTime != Settings->LogTimeSourcePHM) changes |= COptionTimeSource;
        if (utc != Settings->LogTimeZoneSystem) changes |= COptionTimeZone;
        Settings->SetLogTimeFormat(format);
        Settings->SetLogTimeSourcePHM(phmTime);
        Settings->SetLogTimeZoneSystem(utc);
        if (changes == 0) return;
        TDebugConf::DebugLog(CUserInput, "Change time settings for logging files to format=" + format +
                                             " PHMTime=" + BoolText(phmTime) + ", UTC=" + BoolText(utc));
        UpdateOptions(changes);
    } else if (name == "cmdConfigEmailServer") {
        TFormConfigEmailServer& dialog = *Forms->FormConfigEmailServer;
        dialog.UseDefault = Settings->EMailIsDefault;
        const TEMailServerLogin* own = Settings->GetEMailConfigLogin();
        if (own) {
            dialog.Host = own->Host;
            dialog.UserName = own->User;
            dialog.Auth = own->Auth;
            dialog.Password = own->ClearPassword;
            dialog.Sender = own->Sender;
        }
        const int result = ShowModal(dialog);
        // The clear password stays in the dialog no longer than needed.
        const std::string password = dialog.Password;
        // Cleared before the result is looked at, so that a cancelled dialog loses the password
        // too.
        dialog.Password.clear();
        if (result != QDialog::Accepted) return;
        Settings->SetEMailIsDefault(dialog.UseDefault);
        const TEMailServerLogin* login = nullptr;
        if (dialog.UseDefault) {
            login = Settings->GetEMailDefaultLogin();
        } else {
            auto account = std::make_unique<TEMailServerLogin>();
            account->User = dialog.UserName;
            account->Host = dialog.Host;
            account->ClearPassword = password;
            account->Sender = dialog.Sender;
            account->Auth = dialog.Auth;
            // Only the enciphered form is ever stored; an unchanged password keeps it.
            if (own && own->ClearPassword == password)
                account->Pass = own->Pass;
            else
                EncryptPassword(*account);
            // Settings takes the account over, so own must not be used after this and the sender
            // gets a pointer fetched anew.
            Settings->SetEMailConfigLogin(std::move(account));
            login = Settings->GetEMailConfigLogin();
        }
        EMailSender->SetServerLogin(login);
        NotificationList->SetSenderAddress(EMailSender->SenderAddress);
    } else if (name == "cmdEmailNotifications") {
        TFormEmailNotify2& dialog = *Forms->FormEmailNotify2;
        dialog.SetNotifications(NotificationList.get());
        if (ShowModal(dialog) != QDialog::Accepted) return;
        // The whole list is copied before ReplaceAll, so an exception while copying leaves the old
        // notifications in place. A null entry ends the loop.
        std::vector<std::unique_ptr<TNotification>> copies;
        for (std::int32_t i = 0; TNotification* entry = dialog.GetNotification(i); ++i)
            copies.push_back(TNotification::CreateCopy(*entry));
        NotificationList->ReplaceAll(std::move(copies));
    } else if (name == "cmdBigNotifications") {
        Forms->FormBigNotify->SetNotifications(NotificationList.get());
        ShowModal(*Forms->FormBigNotify);
    } else if (name == "cmdSaveSettings") {
        SaveSettings(false);
    } else if (name.rfind("ShowInfoView", 0) == 0) {
        const std::size_t sep = name.rfind('_');
        // InfoList.size() stands for "no index". from_chars leaves it untouched when there are no
        // digits or the number overflows, and trailing text is caught by the pointer:
        // "ShowInfoView_2" gives 2, "ShowInfoView_2x" is rejected.
        std::size_t index = InfoList.size();
        if (sep != std::string::npos) {
            const char* first = name.data() + sep + 1;
            const char* last = name.data() + name.size();
            if (std::from_chars(first, last, index).ptr != last) index = InfoList.size();
        }
        if (index < InfoList.size() && InfoList[index]) {
            InfoList[index]->show();
            InfoList[index]->raise();
        }
    } else if (name == "cmdIntern") {
        TDebugConf::DebugLog(CUserInput, "TMainForm.MenuClick cmdIntern");
        // Acts on session 0 alone and does nothing unless that is a counter and the
        // CounterSourceId hook is set.
        TSessionItem* session = GetSession(0);
        if (!session || session->SessionType != stCounter || !CounterSourceId) return;
        TDebugConf::DebugLog(CUserInput, "TMainForm.MenuClick cmdIntern -> RequestConnectedUser");
        const std::int32_t result = Multi_ResetDevice(CounterSourceId(*session));
        if (result != 1)
            TDebugConf::DebugLogError(CUserInput,
                                      "TMainForm cmdIntern ResetDevice failed=" + std::to_string(result));
    } else if (name == "cmdInternSendCmd") {
        Forms->FormIntern->SetSources(GetSessionRegistry());
        Forms->FormIntern->show();
        Forms->FormIntern->raise();
    }
}
