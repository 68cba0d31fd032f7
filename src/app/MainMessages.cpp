/*
 * Collects errors, warnings and infos in FMessageList and brings them to the message window and
 * the popups. Calls on the GUI thread store the message and refresh the window at once. The Thread
 * variants touch no window: they store the message, set a pending flag and queue one check for the
 * GUI thread. MessagesUpdate later clears the flags, shows the popups and updates the window. On
 * both routes the notification list sees a message before it is stored.
 */
#include "app/Main.h"

#include <QThread>

#include <cstdio>
#include <thread>

#include "core/LogUnit.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "notify/Notifications.h"
#include "sessions/QTR_Sessions.h"
#include "views/MessageWin.h"
#include "views/QTR_ChildRegistry.h"

namespace {

constexpr TDebugCategory CMessages = 7;
// Stored as SessionId for a message that belongs to no session. It is negative, so it cannot be
// mistaken for a session index.
constexpr std::int32_t CApplicationSession = -2;
constexpr std::int32_t CApplicationColor = 0xFFFFFF;
constexpr std::int32_t CCodeInternalException = 51;
// Tries for the session list's lock from a worker thread before the message
// goes out as the application's: the GUI thread may hold the lock while it
// waits for that very thread.
constexpr int CSessionLockTries = 1000;

std::string Hex2(std::int32_t code) {
    char buffer[16];
    // At least two digits, more when needed: 92 gives "5C" and 300 gives "12C". A negative code
    // prints as eight digits, which still fit the buffer.
    std::snprintf(buffer, sizeof buffer, "%02X", static_cast<unsigned>(code));
    return buffer;
}

std::string PlainLine(const char* routine, std::int32_t sessionIndex, std::int32_t code,
                      const std::string& text) {
    // Session 1 and code 76 in AddError give "TMainForm.AddError[1]: (76) " and the text.
    return std::string("TMainForm.") + routine + "[" + std::to_string(sessionIndex) + "]: (" +
           std::to_string(code) + ") " + text;
}

std::string HexLine(const char* routine, std::int32_t sessionIndex, std::int32_t code,
                    const std::string& text) {
    // Like PlainLine with the code in hex as well, so 92 appears as "(92=0x5C)".
    return std::string("TMainForm.") + routine + "[" + std::to_string(sessionIndex) + "]: (" +
           std::to_string(code) + "=0x" + Hex2(code) + ") " + text;
}

void WriteDebugLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        TDebugConf::DebugLog(CMessages, line);
}

// The session's colour when the index names a session.
bool SessionColor(std::int32_t index, bool guiThread, std::int32_t& color) {
    TSessionRegistry* sessions = index >= 0 ? GetSessionRegistry() : nullptr;
    if (!sessions) return false;
    // Created unlocked; only a thread other than the GUI thread tries to take it.
    std::unique_lock<std::recursive_mutex> lock(sessions->Lock(), std::defer_lock);
    // The GUI thread is the list's only writer; the report thread holds the lock already.
    if (!guiThread) {
        // The count is tested before try_lock, so the loop ends either with the lock or after 1000
        // failed tries, and owns_lock tells which. The mutex is recursive: a thread that already
        // holds it succeeds at the first try.
        for (int attempt = 0; attempt < CSessionLockTries && !lock.try_lock(); ++attempt)
            std::this_thread::yield();
        if (!lock.owns_lock()) return false;
    }
    TSessionItem* session = sessions->Get(index);
    if (!session) return false;
    // The colour is copied out while the lock is held, so no pointer to the session leaves this
    // function. On every false return the caller's value stays as it was.
    color = session->GetColor();
    return true;
}

} // namespace

TMessageItem TMainForm::BuildMessage(std::int32_t sessionIndex, std::int32_t code, std::int32_t subCode,
                                     const std::string& text, TMessageClass messageClass,
                                     bool viaThread) const {
    TMessageItem item;
    std::int32_t color = CApplicationColor;
    // The form lives in the GUI thread, so comparing with thread() tells whether the caller runs
    // there.
    const bool known = SessionColor(sessionIndex, QThread::currentThread() == thread(), color);
    // An index without a session, or a lock that could not be had, turns the message into one of
    // the application: SessionId -2 and white. The message itself is not lost.
    item.SessionId = known ? sessionIndex : CApplicationSession;
    item.Color = known ? color : CApplicationColor;
    item.Text = text;
    item.MessageClass = messageClass;
    item.Code = code;
    item.SubCode = subCode;
    item.Time = FOptions.Now();
    item.Count = 1;
    item.ViaThread = viaThread;
    return item;
}

// Takes a reference because the notification list may write its popup item into the message.
void TMainForm::NotifyMessage(TMessageItem& message) {
    if (!NotificationList) return;
    NotificationList->NotifyMessage(message);
}

// The kinds are the same numbers as the message classes: 0 error, 1 warning, 2 info. Other kinds
// are ignored.
void TMainForm::AddMessage(std::int32_t sessionIndex, std::int32_t code, std::int32_t subCode,
                           const std::string& text, std::int32_t kind, bool viaThread) {
    switch (kind) {
    case 0:
        viaThread ? AddErrorThread(sessionIndex, code, subCode, text)
                  : AddError(sessionIndex, code, subCode, text);
        break;
    case 1:
        viaThread ? AddWarningThread(sessionIndex, code, subCode, text)
                  : AddWarning(sessionIndex, code, subCode, text);
        break;
    case 2:
        viaThread ? AddInfoThread(sessionIndex, code, subCode, text)
                  : AddInfo(sessionIndex, code, subCode, text);
        break;
    default:
        break;
    }
}

void TMainForm::StoreMessage(TMessageItem message) {
    // Notified first, so that the stored entry carries its popup item.
    NotifyMessage(message);
    // Filled by the list for errors and infos and written to the debug log after the message is
    // stored; a warning adds no lines.
    std::vector<std::string> lines;
    switch (message.MessageClass) {
    case 0:
        FMessageList.AddError(std::move(message), lines);
        break;
    case 1:
        FMessageList.AddWarning(std::move(message));
        break;
    // A class other than 0 and 1 is stored as an info.
    default:
        FMessageList.AddInfo(std::move(message), lines);
        break;
    }
    WriteDebugLines(lines);
}

void TMainForm::AddErrorIntern(std::int32_t sessionIndex, std::int32_t code, std::int32_t subCode,
                               const std::string& text, bool viaThread) {
    StoreMessage(BuildMessage(sessionIndex, code, subCode, text, 0, viaThread));
}

void TMainForm::AddInfoIntern(std::int32_t sessionIndex, std::int32_t code, std::int32_t subCode,
                              const std::string& text, bool viaThread) {
    StoreMessage(BuildMessage(sessionIndex, code, subCode, text, 2, viaThread));
}

void TMainForm::AddError(std::int32_t sessionIndex, std::int32_t code, std::int32_t subCode,
                         const std::string& text) {
    AddErrorAt(sessionIndex, code, subCode, text, FOptions.Now());
}

void TMainForm::AddErrorAt(std::int32_t sessionIndex, std::int32_t code, std::int32_t subCode,
                           const std::string& text, TDateTime time) {
    TDebugConf::DebugLog(CMessages, PlainLine("AddError", sessionIndex, code, text));
    TMessageItem message = BuildMessage(sessionIndex, code, subCode, text, 0, false);
    // Replaces the time set by BuildMessage before the message is stored, so the popup and the
    // list both see the caller's time.
    message.Time = time;
    StoreMessage(std::move(message));
    // Until the form has started, an error is only stored; a later update of the window shows it
    // from the list.
    if (Started) ShowMessages(true);
}

void TMainForm::AddWarning(std::int32_t sessionIndex, std::int32_t code, std::int32_t subCode,
                           const std::string& text) {
    TDebugConf::DebugLog(CMessages, HexLine("AddWarning", sessionIndex, code, text));
    StoreMessage(BuildMessage(sessionIndex, code, subCode, text, 1, false));
    ShowMessages(true);
}

void TMainForm::AddInfo(std::int32_t sessionIndex, std::int32_t code, std::int32_t subCode,
                        const std::string& text) {
    TDebugConf::DebugLog(CMessages, HexLine("AddInfo", sessionIndex, code, text));
    AddInfoIntern(sessionIndex, code, subCode, text, false);
    // An info refreshes a message window that is already there but does not open one.
    ShowMessages(false);
}

void TMainForm::AddErrorThread(std::int32_t sessionIndex, std::int32_t code, std::int32_t subCode,
                               const std::string& text) {
    TDebugConf::DebugLog(CMessages, PlainLine("AddErrorThread", sessionIndex, code, text));
    AddErrorIntern(sessionIndex, code, subCode, text, true);
    // Set after the message is stored. The other way round, the GUI thread could clear the flag
    // before the message was in the list, and it would stay unseen until the next one.
    ThreadErrorPending = true;
    RequestRunningConnections();
}

void TMainForm::AddWarningThread(std::int32_t sessionIndex, std::int32_t code, std::int32_t subCode,
                                 const std::string& text) {
    TDebugConf::DebugLog(CMessages, HexLine("AddWarningThread", sessionIndex, code, text));
    StoreMessage(BuildMessage(sessionIndex, code, subCode, text, 1, true));
    // Warnings share the error flag, because that is the flag that lets MessagesUpdate open the
    // window.
    ThreadErrorPending = true;
    RequestRunningConnections();
}

void TMainForm::AddInfoThread(std::int32_t sessionIndex, std::int32_t code, std::int32_t subCode,
                              const std::string& text) {
    TDebugConf::DebugLog(CMessages, HexLine("AddInfoThread", sessionIndex, code, text));
    AddInfoIntern(sessionIndex, code, subCode, text, true);
    // The info flag leads to a refresh only; it does not open a window.
    ThreadInfoPending = true;
    RequestRunningConnections();
}

void TMainForm::RequestRunningConnections() {
    // One queued check covers every message raised before it runs.
    if (FRunningConnectionsQueued.exchange(true)) return;
    PostToGui([this] {
        // Cleared before the check starts, so that a message raised during it can queue another.
        FRunningConnectionsQueued = false;
        // While the display timer is active, the work is left to it.
        if (DisplayTimer && !DisplayTimer->IsActive()) UpdateRunningConnections();
    });
}

void TMainForm::PostToGui(std::function<void()> call) {
    FGuiCalls.Post(std::move(call));
}

void TMainForm::ShowThreadPopups(const std::vector<TMessageItem>& messages) {
    if (!NotificationList) return;
    // In arrival order; the list shows an item only while it is still there.
    for (const TMessageItem& message : messages)
        if (message.PopupNotification != 0)
            NotificationList->ShowThreadPopup(message.PopupNotification, message.Time);
}

TMessageChild* TMainForm::MessageChild() const {
    // The registry keeps a general child pointer, so this cast relies on that slot holding nothing
    // but a TMessageChild. Null before the registry or the window exists.
    return FChildRegistry ? static_cast<TMessageChild*>(FChildRegistry->MessageChild) : nullptr;
}

void TMainForm::ShowMessages(bool create) {
    if (create && !MessageChild()) CreateChildView(vtMessage, nullptr, false);
    // Looked up again, because a window created in the line above is reached through the registry.
    if (TMessageChild* window = MessageChild()) window->UpdateDisplay(&FMessageList);
}

void TMainForm::MessagesUpdate() {
    if (!ThreadErrorPending && !ThreadInfoPending) return;
    try {
        // Only errors and warnings open the window. With infos alone and no window, the flags are
        // still cleared and the messages wait in the list.
        if (ThreadErrorPending && !MessageChild()) {
            TDebugConf::DebugLog(CMessages, "TMainForm.DisplayTimer Create MessageChild");
            CreateChildView(vtMessage, nullptr, false);
        }
        TDebugConf::DebugLog(CMessages, "TMainForm.DisplayTimer reset message flags");
        // Cleared before the list is read: a message raised meanwhile sets them again.
        ThreadErrorPending = false;
        ThreadInfoPending = false;
        ShowThreadPopups(FMessageList.TakeViaThreadMarks());
        if (TMessageChild* window = MessageChild()) {
            TDebugConf::DebugLog(CMessages, "TMainForm.DisplayTimer MessageChild.UpdateDisplay");
            window->UpdateDisplay(&FMessageList);
            TDebugConf::DebugLog(CMessages, "TMainForm.DisplayTimer MessageChild.UpdateDisplay finished");
        }
    } catch (const std::exception& e) {
        // If creating the window failed, the flags are still set and the next call tries again.
        // After a failure further down they are already cleared, but the messages remain in the
        // list for the next update.
        TDebugConf::DebugLogException("TMainForm.DisplayTimerTimer Messages Update", e);
        AddError(0, CCodeInternalException, 0,
                 "Internal Exception DisplayTimer Messages Update(" + ExceptionClassName(e) +
                     "): " + e.what());
    }
}
