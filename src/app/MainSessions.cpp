#include "app/Main.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <exception>
#include <iterator>
#include <thread>

#include "app/QTR_AppStart.h"
#include "app/QTR_MainAction.h"
#include "config/ui/QTR_ConfigDialogs.h"
#include "core/LogUnit.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Settings.h"
#include "data/QTR_SamplerSink.h"
#include "logging/QTR_MultiSampler.h"
#include "logging/ui/QTR_DebugSelection.h"
#include "sessions/NTD_Sessions.h"
#include "sessions/QTR_CounterSession.h"
#include "sessions/QTR_ReportThread.h"
#include "sessions/QTR_Sessions.h"
#include "views/ChildWin.h"
#include "views/InfoWin.h"
#include "views/MessageWin.h"
#include "views/QTR_ChildRegistry.h"

namespace {

constexpr TDebugCategory CMain = 5;
constexpr TDebugCategory CSourceDebug = 9;
constexpr std::int32_t CCodeIniError = 61;
constexpr std::int32_t CCodeConnectFailed = 72;
constexpr std::int32_t stNetworkCounter = 4;

bool BoundTo(const TMDIChild* child, const TSessionItem* session) {
    return child && (child->GetSession() == session || child->GetSecondSession() == session);
}

// A change of the same type and connection keeps the session object.
bool KeepsSession(const TSessionItem& session, const TSourceChange& change) {
    return change.SessionType == session.SessionType && change.OpenString == session.GetOpenString();
}

// Keeps the display tick out while a request is carried out.
struct TDisplayLock {
    explicit TDisplayLock(std::int32_t& lock) : Lock(lock) { ++Lock; }
    ~TDisplayLock() { --Lock; }
    TDisplayLock(const TDisplayLock&) = delete;
    TDisplayLock& operator=(const TDisplayLock&) = delete;
    std::int32_t& Lock;
};

std::string SessionText(const TSessionItem* session) {
    return session ? session->ToString() : std::string("nil");
}

// The window loses every reference into the session (or the copy) that is going;
// SessionChanged binds it again once the new session exists.
void DropSession(TMDIChild& child, const TSessionItem* session) {
    for (int baseNo = 1; baseNo <= 2; ++baseNo)
        if (child.Base[baseNo].Session == session) child.Base[baseNo].Bind(nullptr);
}

} // namespace

void TMainForm::EnsureReportThread() {
    if (ReportThread || !GetSessionRegistry()) return;
    // Started with the first session; freed in FormDestroy before the lists go.
    // The sampler is installed before the thread can reach it.
    if (MultiSampler) SetMultiSampler(MultiSampler.get());
    ReportThread = std::make_unique<TQTR_ReportThread>(
        ReceiveEvent.get(), *GetSessionRegistry(), nullptr,
        [this](const std::string& text) { AddErrorThread(0, 0, 0, text); });
}

TSessionItem* TMainForm::CreateSession(std::int32_t sessionType, std::int32_t index) {
    std::int32_t logId = -1;
    if (DebugConf) {
        const bool byDefault = DebugConf->IsEnabled(CSourceDebug);
        if (DebugConf->ReadBoolean("Source" + std::to_string(index), byDefault)) logId = DebugConf->MainLogId;
    }
    auto onState = [this](TSessionItem* session) { SessionStateChanged(session); };
    auto onMessage = [this](std::int32_t session, std::int32_t code, std::int32_t subCode,
                            const std::string& text, std::int32_t kind,
                            bool viaThread) { AddMessage(session, code, subCode, text, kind, viaThread); };
    std::unique_ptr<TSessionItem> session;
    switch (sessionType) {
    case stCounter:
        session = std::make_unique<TOVNSessionItem>(logId, index, onState, onMessage);
        break;
    case stSensor:
    case stLabJack:
        if (SensorSessionFactory) session = SensorSessionFactory(sessionType, logId, index);
        if (!session)
            TDebugConf::DebugLog(CMain, "TMainForm.CreateSession type " + std::to_string(sessionType) +
                                            " not available");
        break;
    case stNetworkCounter:
        session = std::make_unique<TNTDSessionItem>(logId, index, onState, onMessage);
        break;
    default:
        break;
    }
    if (!session) return nullptr;
    std::string errorText;
    if (Settings) {
        session->SetDebugPath(errorText, Settings->GetDebugRootFolder());
        session->ReadSettings(*Settings, "Session_" + std::to_string(index) + "_");
    }
    if (!session->DebugErrorText.empty()) AddError(index, CCodeIniError, 0, session->DebugErrorText);
    return session.release();
}

void TMainForm::CreateSessionControls(TSessionItem& session) {
    const std::int32_t index = session.Index;
    auto at = std::find_if(SessionListCopy.begin(), SessionListCopy.end(),
                           [index](const TSessionItem* s) { return s->Index >= index; });
    at = SessionListCopy.insert(at, &session);
    if (auto* counter = dynamic_cast<TOVNSessionItem*>(&session); counter && !session.IsCopy) {
        std::unique_ptr<TOVNSessionItem> copy = TOVNSessionItem::CopyIVCPart(*counter);
        SessionListCopy.insert(at + 1, copy.get());
        if (TSessionRegistry* sessions = GetSessionRegistry()) sessions->AddCopy(copy.get());
        FCopySessions.push_back(std::move(copy));
    }
    try {
        QWidget* info = CreateInfoPanel ? CreateInfoPanel(session) : nullptr;
        if (info) {
            info->setObjectName(QString("InfoChild_%1").arg(index));
            if (InfoList.size() <= static_cast<std::size_t>(index))
                InfoList.resize(static_cast<std::size_t>(index) + 1);
            InfoList[static_cast<std::size_t>(index)].reset(info);
        }
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException("Info " + std::to_string(index) + " failed", e);
    }
    if (MenuAddNewSession) MenuAddNewSession(session);
    UpdateLogIndicator();
    EnsureReportThread();
}

QWidget* TMainForm::GetInfoPanel(std::int32_t index) const {
    if (index < 0 || index >= static_cast<std::int32_t>(InfoList.size())) return nullptr;
    return InfoList[static_cast<std::size_t>(index)].get();
}

bool TMainForm::OpenDevice(TSessionItem& session, bool quiet) {
    const std::string openString = session.GetOpenString();
    if (openString == "none") return true;
    const std::string index = std::to_string(session.Index);
    TDebugConf::DebugLog(CMain, "TMainForm.OpenDevice for session " + index);
    TDebugConf::DebugLog(CMain, "TMainForm.OpenDevice reset data management");
    if (TDataManagement* data = session.GetDataManager()) data->Reset();
    auto* counter = dynamic_cast<TOVNSessionItem*>(&session);
    if (counter && counter->IVC_DM) counter->IVC_DM->Reset();
    // A user's open runs event loops (its wait, its boxes): the display tick
    // and the menus meanwhile leave this session alone until it is over.
    struct TUserOpen {
        TMainForm& Form;
        TSessionItem& Session;
        const bool Marked;
        TUserOpen(TMainForm& form, TSessionItem& session, bool marked)
            : Form(form), Session(session), Marked(marked) {
            if (Marked) Form.FUserOpens.push_back(&Session);
        }
        ~TUserOpen() {
            if (!Marked) return;
            const auto at = std::find(Form.FUserOpens.rbegin(), Form.FUserOpens.rend(), &Session);
            if (at != Form.FUserOpens.rend()) Form.FUserOpens.erase(std::next(at).base());
            // The removals and changes asked for meanwhile are done by the next tick.
            if (!Form.SourceRequests.empty() && Form.DisplayTimer && !Form.DisplayTimer->IsActive() &&
                !Form.FClosed) {
                Form.DisplayTimer->Start();
                Form.DisplayTimerLastRun = true;
            }
        }
        TUserOpen(const TUserOpen&) = delete;
        TUserOpen& operator=(const TUserOpen&) = delete;
    } userOpen(*this, session, !quiet);
    std::string errorText;
    // The message tells when the open failed: not when the user closed its box,
    // nor when a question asked meanwhile was answered.
    TDateTime failed = 0;
    bool opened = false;
    if (!quiet && counter) {
        opened = OpenOutsideGui(*counter, errorText, failed);
        // A log decimal separator chosen while the open held the source.
        if (Settings && counter->DecimalSeparator != Settings->LogFormatSettings.DecimalSeparator)
            counter->SetDecimalSeparator(Settings->LogFormatSettings.DecimalSeparator);
    } else {
        opened = session.OpenDevice(errorText);
        failed = FOptions.Now();
    }
    // A refusal without a reason is still a refusal.
    if (!opened && errorText.empty()) errorText = "Connection could not be opened: " + openString;
    if (opened && errorText.empty()) {
        if (!quiet && !FClosed) CheckSensorConnections();
        return true;
    }
    TDebugConf::DebugLogError(CMain, "TMainForm.OpenDevice: " + openString + " failed: " + errorText);
    // The program was closed while the open waited: nothing more to show.
    if (FClosed) return false;
    if (!quiet) ShowErrorBox(errorText, CAppName);
    AddErrorAt(session.Index, CCodeConnectFailed, 0, errorText, failed);
    if (!quiet && openString.rfind("IP", 0) == 0 && AskYesNo("Connect server again?", CAppName) == mrYes)
        OpenDevice(session, quiet);
    return false;
}

bool TMainForm::OpeningByUser(std::int32_t sessionIndex) const {
    return std::any_of(FUserOpens.begin(), FUserOpens.end(),
                       [sessionIndex](const TSessionItem* s) { return s->Index == sessionIndex; });
}

bool TMainForm::OpenOutsideGui(TOVNSessionItem& session, std::string& errorText, TDateTime& ended) {
    // The open may wait seconds for a server or a module that does not answer.
    // A counter session's open runs on any thread (the report thread reopens
    // too); the window meanwhile paints, ticks and takes the user's input: a
    // command to this source is refused, and the window's close cancels the
    // open.
    bool opened = false;
    std::exception_ptr failure;
    ended = 0;
    QEventLoop loop;
    // The worker's end reaches the loop through this queue; declared after the
    // loop, it goes first, with a wake-up the loop no longer waits for. A modal
    // loop run meanwhile (a question, a dialog) takes it as well: the time is
    // taken then, while the loop itself returns only after that one.
    TGuiCalls endCalls;
    std::thread worker([&] {
        try {
            opened = session.OpenDevice(errorText);
        } catch (...) {
            failure = std::current_exception();
        }
        endCalls.Post([this, &loop, &ended] {
            ended = FOptions.Now();
            loop.quit();
        });
    });
    FOpenWorkers.push_back(&worker);
    // Also ends when the application quits; the worker is waited for all the
    // same (the close may have done so already).
    loop.exec();
    std::erase(FOpenWorkers, &worker);
    if (worker.joinable()) worker.join();
    if (ended == 0) ended = FOptions.Now();
    if (failure) std::rethrow_exception(failure);
    return opened;
}

void TMainForm::SessionStateChanged(TSessionItem* session) {
    if (QThread::currentThread() != thread()) {
        // A read error closes the device on the report thread; timers and windows
        // are the GUI thread's. The session is looked up again there: it may be gone.
        const std::int32_t index = session ? static_cast<std::int32_t>(session->Index) : -1;
        const bool isCopy = session && session->IsCopy;
        PostToGui([this, index, isCopy] {
            if (index < 0) {
                UpdateRunningConnections();
            } else if (TSessionItem* s = isCopy ? GetSessionCopy(index) : GetSession(index)) {
                UpdateSession(*s);
            }
        });
        return;
    }
    if (session)
        UpdateSession(*session);
    else
        UpdateRunningConnections();
}

void TMainForm::UpdateSession(TSessionItem& session) {
    const std::int32_t n = session.Index;
    try {
        auto* counter = dynamic_cast<TOVNSessionItem*>(&session);
        if (counter && counter->FIVCOnly && !session.IsCopy && n >= 0 &&
            n < static_cast<std::int32_t>(InfoList.size()))
            InfoList[static_cast<std::size_t>(n)].reset();
        const TColor color = session.GetColor();
        FMessageList.SetSessionColor(n, static_cast<std::int32_t>(color));
        if (TMessageChild* messages = MessageChild()) messages->UpdateDisplay(&FMessageList);
        if (FChildRegistry) {
            for (std::size_t i = 0; i < FChildRegistry->Items().size(); ++i) {
                TMDIChild* child = FChildRegistry->Items()[i].Child;
                if (!child) continue;
                if (child->GetSession() == &session)
                    child->UpdateSession(1);
                else if (child->GetSecondSession() == &session)
                    child->UpdateSession(2);
                else
                    continue;
            }
            FChildRegistry->MenuUpdateWindow();
        }
        if (MenuUpdateSessionItems) MenuUpdateSessionItems(session);
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException("TMainForm.UpdateSession failed", e);
        throw;
    }
}

void TMainForm::UpdateDGXAction() {
    bool cards = false;
    if (TSessionRegistry* sessions = GetSessionRegistry())
        for (std::int32_t i = 0; i < sessions->Count(); ++i)
            if (const auto* counter = dynamic_cast<const TOVNSessionItem*>(sessions->Get(i)))
                cards = cards || counter->FDGXCount > 0;
    if (TMainAction* action = ActionByName("ViewDGXNew")) action->setEnabled(cards);
}

void TMainForm::UpdateSessionDependents() {
    UpdateDGXAction();
    if (MultiSampler) MultiSampler->BaseUpdateSessionList(GetSessionRegistry());
    if (Forms && Forms->FormDebugSelection) Forms->FormDebugSelection->SetSources(GetSessionRegistry());
    // The info windows' debug controls show what each session writes.
    if (TSessionRegistry* sessions = GetSessionRegistry()) {
        for (std::int32_t i = 0; i < sessions->Count(); ++i) {
            TSessionItem* session = sessions->Get(i);
            auto* info = dynamic_cast<TInfoChild*>(GetInfoPanel(i));
            if (!session || !info) continue;
            const auto* counter = dynamic_cast<const TOVNSessionItem*>(session);
            info->SetDebugSelection(session->DebugLevel, counter ? counter->FDebugStream : 0,
                                    counter && counter->FSaveReportData);
        }
    }
    if (ReportThread) ReportThread->CheckSerialConnections();
    RequestSaveSettings();
}

void TMainForm::RemoveSessionCopy(TSessionItem& session, std::vector<TMDIChild*>* kept, bool dropOwn) {
    const std::int32_t index = session.Index;
    for (std::size_t i = SessionListCopy.size(); i-- > 0;) {
        TSessionItem* entry = SessionListCopy[i];
        if (entry->Index != index) continue;
        if (entry->IsCopy) {
            TDebugConf::DebugLog(CMain, "TMainForm.RemoveSessionCopy(" + std::to_string(index) + ")");
            if (FChildRegistry) {
                std::vector<TMDIChild*> bound;
                for (const TChildItem& item : FChildRegistry->Items())
                    if (BoundTo(item.Child, entry)) bound.push_back(item.Child);
                for (TMDIChild* child : bound) {
                    if (kept) {
                        child->MarkBasesChanged();
                        DropSession(*child, entry);
                        FChildRegistry->Detach(*child);
                        kept->push_back(child);
                    } else {
                        CloseChild(*child);
                    }
                }
            }
            SessionListCopy.erase(SessionListCopy.begin() + static_cast<std::ptrdiff_t>(i));
            if (TSessionRegistry* sessions = GetSessionRegistry()) {
                // The report thread may be inside a call to the copy's owner.
                std::lock_guard<std::recursive_mutex> lock(sessions->Lock());
                sessions->RemoveCopy(entry);
                // The log sampler looks up every session it knows at each sample:
                // it gets the list without the copy before the copy is freed.
                if (MultiSampler && MultiSampler->GetMultiSession(index, true))
                    MultiSampler->BaseUpdateSessionList(sessions);
                std::erase_if(FCopySessions, [entry](const auto& owned) { return owned.get() == entry; });
            } else {
                std::erase_if(FCopySessions, [entry](const auto& owned) { return owned.get() == entry; });
            }
        } else if (dropOwn) {
            SessionListCopy.erase(SessionListCopy.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

void TMainForm::ClearSessionListCopy() {
    TDebugConf::DebugLog(CMain,
                         "TMainForm.ClearSessionListCopy Count=" + std::to_string(SessionListCopy.size()));
    if (TSessionRegistry* sessions = GetSessionRegistry()) {
        std::lock_guard<std::recursive_mutex> lock(sessions->Lock());
        for (const auto& copy : FCopySessions)
            sessions->RemoveCopy(copy.get());
    }
    while (!FCopySessions.empty())
        FCopySessions.pop_back();
    SessionListCopy.clear();
}

void TMainForm::RemoveSession(TSessionItem& session, std::vector<TMDIChild*>* kept) {
    const std::int32_t n = session.Index;
    const bool isCopy = session.IsCopy;
    TDebugConf::DebugLog(CMain, "TMainForm.RemoveSession " + session.ToString());
    try {
        session.CloseDevice(true);
        if (FChildRegistry) {
            std::vector<std::pair<std::size_t, TMDIChild*>> bound;
            const TChildArray& items = FChildRegistry->Items();
            for (std::size_t i = 1; i < items.size(); ++i)
                if (BoundTo(items[i].Child, &session)) bound.emplace_back(i, items[i].Child);
            for (const auto& [entry, child] : bound) {
                const std::string details =
                    child->windowTitle().toStdString() + " index=" + std::to_string(entry) +
                    ", Tag=" + std::to_string(child->Tag()) + ", id=" + std::to_string(items[entry].ViewId) +
                    ", Sessions=" + SessionText(child->GetSession()) + "/" +
                    SessionText(child->GetSecondSession());
                if (kept) {
                    // The replacement is found by index; a second base bound at run
                    // time carries none yet.
                    for (int baseNo = 1; baseNo <= 2; ++baseNo)
                        if (child->Base[baseNo].Session == &session) child->Base[baseNo].SessionIndex = n;
                    child->MarkBasesChanged();
                    // Out of the registry and without references into the session
                    // before anything can run the event loop: no loop over the
                    // windows and no paint reaches what is freed below.
                    DropSession(*child, &session);
                    FChildRegistry->Detach(*child);
                    kept->push_back(child);
                    TDebugConf::DebugLog(CMain, "TMainForm.RemoveSession: Save MDIChild " + details);
                } else {
                    TDebugConf::DebugLog(CMain, "TMainForm.RemoveSession: Close MDIChild " + details);
                    CloseChild(*child);
                }
            }
        }
        if (n >= 0 && n < static_cast<std::int32_t>(InfoList.size()))
            InfoList[static_cast<std::size_t>(n)].reset();
        if (Settings) Settings->DeleteKeysWithPrefix("Info_" + std::to_string(n) + "_Panel_");
        if (MenuDeleteSession) MenuDeleteSession(n);
        if (MultiSampler) MultiSampler->RemoveSession(n);
        RemoveSessionCopy(session, kept, true);
        if (TSessionRegistry* sessions = GetSessionRegistry()) {
            std::unique_ptr<TSessionItem> gone;
            {
                // No report-thread call may be running into the session while it goes.
                std::lock_guard<std::recursive_mutex> lock(sessions->Lock());
                gone = sessions->Release(n);
                gone.reset();
            }
        }
        UpdateDGXAction();
        // Gone for good: what was asked of it goes with it, and a later source
        // at its index starts without it. A replacement keeps them.
        if (!kept) std::erase_if(SourceRequests, [n](const TSourceRequest& r) { return r.Index == n; });
        UpdateLogIndicator();
        if (Settings) Settings->DeleteKeysWithPrefix("Session_" + std::to_string(n) + "_");
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException("TMainForm.RemoveSession[" + std::to_string(n) + "/" +
                                          (isCopy ? "True" : "False") + "] failed",
                                      e);
        throw;
    }
}

void TMainForm::DoSessionRemove(TSessionItem& session) {
    const std::string index = std::to_string(session.Index);
    TDebugConf::DebugLog(CMain, "TMainForm.DoSessionRemove[" + index + "]");
    const std::int32_t n = session.Index;
    const std::vector<std::string> logs = MultiSampler ? LogDefinitionFiles() : std::vector<std::string>();
    RemoveSession(session, nullptr);
    UpdateSessionDependents();
    MenuLogSourceGone(n, logs);
    TDebugConf::DebugLog(CMain, "TMainForm.DoSessionRemove[" + index + "] END");
}

void TMainForm::TakeBackSetAsideWindows() {
    for (TReplacement* replacement : FReplacements) {
        if (!replacement->Created || !FChildRegistry) continue;
        for (const QPointer<TMDIChild>& child : replacement->Held) {
            if (!child) continue;
            child->SessionChanged(replacement->Created);
            FChildRegistry->Reattach(*child);
        }
    }
}

bool TMainForm::RunSourceRequests() {
    // One at a time from the oldest: carrying one out runs event loops, in
    // which requests come and go.
    while (!FClosed) {
        std::erase_if(SourceRequests, [](const TSourceRequest& r) { return !GetSession(r.Index); });
        if (SourceRequests.empty()) return false;
        // Whatever the open (a re-open, a new source's, a change's), nothing is
        // freed or replaced under it: every request waits for its end and is
        // then carried out in the order asked.
        if (!FUserOpens.empty()) return true;
        const TSourceRequest request = std::move(SourceRequests.front());
        SourceRequests.pop_front();
        TSessionItem& session = *GetSession(request.Index);
        if (request.Remove) {
            TDebugConf::DebugLog(CMain, "TMainForm.DisplayTimerTimer SourceRemove nachholen");
            DoSessionRemove(session);
        } else if (KeepsSession(session, request.Change)) {
            // A change asked behind another of the same source may leave its
            // connection as it is by now: the session stays, as at once.
            TDebugConf::DebugLog(CMain, "TMainForm.DisplayTimerTimer SourceChange nachholen, same session");
            TDisplayLock lock(LockDisplayTimer);
            ApplySourceChange(session, request.Change, true);
        } else {
            TDebugConf::DebugLog(CMain, "TMainForm.DisplayTimerTimer SourceChange nachholen");
            DoSessionChange(session, request.Change);
        }
    }
    return false;
}

void TMainForm::CarryOutSourceRequestsAtClose() {
    while (!SourceRequests.empty()) {
        const TSourceRequest request = std::move(SourceRequests.front());
        SourceRequests.pop_front();
        const std::int32_t n = request.Index;
        TSessionItem* session = GetSession(n);
        if (!session) continue;
        const std::string what =
            std::string(request.Remove ? "SourceRemove" : "SourceChange") + "[" + std::to_string(n) + "]";
        // The open still unwinding holds the session: it stays as it is.
        const bool held = OpeningByUser(n);
        if (request.Remove && !held) {
            TDebugConf::DebugLog(CMain, "TMainForm.FormClose " + what + " nachholen");
            RemoveSession(*session, nullptr);
        } else if (request.Remove) {
            // Its open is cancelled and unwinds through the session, which goes
            // with the program; nothing of it is saved, and nothing asked of it
            // after the removal is done.
            TDebugConf::DebugLog(CMain, "TMainForm.FormClose " + what + " nachholen, not saved");
            FRemovedAtClose.push_back(session);
            if (TSessionItem* copy = GetSessionCopy(n)) FRemovedAtClose.push_back(copy);
            if (MultiSampler) MultiSampler->RemoveSession(n);
            std::erase_if(SourceRequests, [n](const TSourceRequest& r) { return r.Index == n; });
        } else if (!request.Remove && (KeepsSession(*session, request.Change) ||
                                       (held && request.Change.SessionType == session->SessionType))) {
            TDebugConf::DebugLog(CMain, "TMainForm.FormClose " + what + " nachholen, same session");
            ApplySourceChange(*session, request.Change, false);
        } else if (!held) {
            TDebugConf::DebugLog(CMain, "TMainForm.FormClose " + what + " nachholen");
            DoSessionChange(*session, request.Change);
        } else {
            TDebugConf::DebugLogError(CMain,
                                      "TMainForm.FormClose " + what + " left: the source is being opened");
        }
    }
}

void TMainForm::DoSessionChange(TSessionItem& old, const TSourceChange& change) {
    const std::int32_t n = old.Index;
    const bool oldIsCopy = old.IsCopy;
    TDebugConf::DebugLog(CMain, "TMainForm.DoSessionChange old=" + old.ToString());
    std::vector<TMDIChild*> kept;
    // The kept windows as they are set aside; one destroyed meanwhile drops out.
    TReplacement replacement;
    std::vector<QPointer<TMDIChild>>& held = replacement.Held;
    FReplacements.push_back(&replacement);
    ++LockDisplayTimer;
    TDebugConf::DebugLog(CMain,
                         "TMainForm.DoSessionChange LockDisplayTimer=" + std::to_string(LockDisplayTimer));
    struct TUnlock {
        TMainForm& Form;
        std::int32_t Index;
        TReplacement& Replacement;
        ~TUnlock() {
            std::erase(Form.FReplacements, &Replacement);
            // Also on a failure: no window stays out of the registry.
            for (const QPointer<TMDIChild>& child : Replacement.Held)
                if (child && Form.FChildRegistry) Form.FChildRegistry->Reattach(*child);
            --Form.LockDisplayTimer;
            TDebugConf::DebugLog(CMain, "TMainForm.DoSessionChange UnLockDisplayTimer=" +
                                            std::to_string(Form.LockDisplayTimer));
            TDebugConf::DebugLog(CMain, "TMainForm.DoSessionChange[" + std::to_string(Index) + "] END");
        }
    } unlock{*this, n, replacement};

    if (ReportThread) ReportThread->RemoveSession(&old);
    const std::vector<std::string> logs = MultiSampler ? LogDefinitionFiles() : std::vector<std::string>();
    old.CloseDevice(true);
    RemoveSession(old, &kept);
    held.assign(kept.begin(), kept.end());
    // Only the closed windows' deferred deletes; no general event loop here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (MultiSampler) MultiSampler->BaseSessionClosed(n, oldIsCopy);

    TSessionItem* created = CreateSession(change.SessionType, n);
    if (!created) {
        // The source is gone: nothing more asked of it is carried out.
        std::erase_if(SourceRequests, [n](const TSourceRequest& r) { return r.Index == n; });
        if (ReportThread) ReportThread->RemoveSession(nullptr);
        for (const QPointer<TMDIChild>& child : held)
            if (child) CloseChild(*child);
        UpdateSessionDependents();
        if (MultiSampler) MenuLogSourceGone(n, logs);
        return;
    }
    if (TSessionRegistry* sessions = GetSessionRegistry())
        sessions->Put(n, std::unique_ptr<TSessionItem>(created));
    created->SetOpenParams(change.OpenString, change.ConnectionType, static_cast<TColor>(change.Color),
                           change.FriendlyName);
    TDebugConf::DebugLog(CMain, "TMainForm.DoSessionChange new=" + created->ToString());
    if (auto* counter = dynamic_cast<TOVNSessionItem*>(created)) {
        counter->ClearBuffer = change.ClearBuffer;
        counter->SetUseDeviceCalibration(change.UseDeviceCalibration);
        counter->SetRef20MHz(change.Ref20MHz);
    }
    CreateSessionControls(*created);
    replacement.Created = created;
    if (FClosed) {
        // Carried out by the close: saved with its windows, not opened.
        for (const QPointer<TMDIChild>& child : held) {
            if (!child || !FChildRegistry) continue;
            child->SessionChanged(created);
            FChildRegistry->Reattach(*child);
        }
        return;
    }
    const bool opened = OpenDevice(*created, false);
    // Closed while the open waited: the close has saved the windows with the new session.
    if (FClosed) return;
    if (ReportThread) ReportThread->RemoveSession(nullptr);
    if (opened && created->GetOpenString() != "none") {
        const std::int32_t channels = change.TransmitChannels;
        TDataManagement* data = created->GetDataManager();
        if (channels > 0 || (channels == 0 && data && data->GetChannelCount() != 0))
            DoChannelTransmit(n, channels);
    }
    UpdateSessionDependents();
    if (MultiSampler) MenuLogSourceGone(n, logs);
    for (const QPointer<TMDIChild>& child : held) {
        if (!child) continue;
        child->SessionChanged(created);
        child->UpdateSession(1);
        child->UpdateSession(2);
        FChildRegistry->Reattach(*child);
    }
    FChildRegistry->MenuUpdateWindow();
    RequestSaveSettings();
}
