/*
 * Triggers the per-source menu actions of a main form and checks what becomes of the sessions,
 * their windows and the log comments. A handler applies a small change such as a new name at once,
 * but a new connection or a removal only becomes an entry in the request list, which a display
 * tick carries out later. The form's timers are replaced by ones the tests step themselves, so a
 * test can look at the state between the request and the tick. Dialogs are answered by the Answer
 * callback, which must be set before the action runs. The last group lets one source hang while it
 * opens and issues further commands during that wait.
 */
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTableWidget>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "app/MainSessionRig.h"
#include "app/QTR_AppStart.h"
#include "app/QTR_MainAction.h"
#include "config/ui/QTR_ConfigDialogs.h"
#include "core/QTR_Socket.h"
#include "data/PHM_DataFixture.h"
#include "logging/QTR_MultiSampler.h"
#include "notify/ui/QTR_NotifyDialogs.h"
#include "service/OVN_DataService.h"
#include "sessions/OVN_SourceDevices.h"
#include "views/allan/AllanConfigForm.h"

namespace {

// The comments the sampler would write into the log files: "n/reason text".
class TCommentSampler : public TQTR_MultiSampler {
public:
    TCommentSampler() : TQTR_MultiSampler(-1, nullptr) {}
    // Keeps the comment instead of writing it to a log. A copy is marked by an apostrophe: index
    // 1, reason 2 gives "1/2 Header changed", and the same for its copy "1'/2 Header changed".
    void UpdateSession(std::int32_t index, bool isCopy, std::int32_t reason,
                       const std::string& text) override {
        Comments.push_back(std::to_string(index) + (isCopy ? "'" : "") + "/" + std::to_string(reason) + " " +
                           text);
    }
    std::vector<std::string> Comments;
};

// Records the display lock it met while the main window opened it.
class TLockProbeSession : public TScriptSession {
public:
    // Takes the lock by reference, because its value matters at the time of the open and not at
    // the time the session is made.
    TLockProbeSession(int index, const std::string& openString, const std::int32_t& lock)
        : TScriptSession(index, openString), FLock(lock) {}
    bool OpenDevice(std::string& errorText) override {
        // Read before the base class opens, so it is the lock as the caller holds it.
        LockSeen = FLock;
        return TScriptSession::OpenDevice(errorText);
    }
    // Stays -1 when the session was never opened, which is different from an open without the lock
    // (0).
    std::int32_t LockSeen = -1;

private:
    // Refers to a member of the main form, so the form must outlive the session.
    const std::int32_t& FLock;
};

// A sensor session at the address of the last one: the memory of a freed
// session goes to the next session of the same size. It reports its state
// when it opens, as a real device does once connected.
class TRecycledSensor : public TWaitingSensor {
public:
    // The base class is initialised first and gets a copy of onState; only then is the handler
    // moved into FOnState. Moving it in the first place would leave one of the two empty.
    TRecycledSensor(std::int32_t index, TSessionStateHandler onState, TSessionMessageHandler onMessage)
        : TWaitingSensor(index, onState, std::move(onMessage)), FOnState(std::move(onState)) {}
    static void* operator new(std::size_t size);
    // Nothing to free, as the memory is static. The destructor has still run, so the place is
    // ready for the next session.
    static void operator delete(void*) {}
    bool OpenDevice(std::string& error) override {
        TWaitingSensor::OpenDevice(error);
        // The hook runs before the state is reported, so a test sees the windows as they are when
        // the report reaches the main form.
        if (OnOpen) OnOpen(*this);
        FOnState(this);
        return true;
    }
    // Static, because the main form makes the session during the tick and the test has no object
    // to set it on beforehand. A test must clear it before the variables its lambda refers to go
    // out of scope.
    static inline std::function<void(TRecycledSensor&)> OnOpen;

private:
    TSessionStateHandler FOnState;
};

// Room for a single session: the old one has to be destroyed before the next is made, or both
// would share the same bytes.
alignas(TRecycledSensor) unsigned char RecycledStorage[sizeof(TRecycledSensor)];

void* TRecycledSensor::operator new(std::size_t size) {
    // A derived class that does not fit must fail here and not write past the end of the storage.
    if (size > sizeof(RecycledStorage)) throw std::bad_alloc();
    return RecycledStorage;
}

// Counts the refreshes that reach it while it still holds the replaced session.
class TBindingProbe : public TCountingChild {
public:
    using TCountingChild::TCountingChild;
    void UpdateSession(std::int32_t baseNo) override {
        // Data marked as changed without a changed session means the window would draw from the
        // session it still holds, which is the one being replaced.
        if (baseNo == 1 && Base[1].Changed && !Base[1].SessionChanged) ++StaleUpdates;
        // As the window classes do once they took the new session.
        if ((baseNo == 1 || baseNo == 2) && Base[baseNo].SessionChanged) Base[baseNo].ClearChanged();
        // Called last, so the base class counts the refresh with the flags already cleared.
        TCountingChild::UpdateSession(baseNo);
    }
    int StaleUpdates = 0;
};

// The user's part: edits the dialog it is shown and says whether to confirm.
using TAnswer = std::function<bool(QDialog& dialog)>;

TAnswer RenameTo(const std::string& friendlyName) {
    // The name is captured by value, since the answer is stored and runs after this function has
    // returned.
    return [friendlyName](QDialog& dialog) {
        auto& c = dynamic_cast<TFormConnectionSettings&>(dialog);
        // Reads the other values back from the dialog and returns them unchanged, so the main
        // window sees a new name on the same connection and has no reason to replace the session.
        c.SetOpenParams(c.GetOpenString(), c.GetConnectionType(), c.GetColor(), friendlyName,
                        c.GetSessionType());
        return true;
    };
}

// The user's choice of another connection, as the dialog's Ok takes it.
TAnswer ConnectTo(const std::string& openString, std::int32_t connectionType,
                  const std::string& friendlyName) {
    // Captures by value for the same reason as RenameTo: the answer outlives the arguments.
    return [=](QDialog& dialog) {
        dynamic_cast<TFormConnectionSettings&>(dialog).SetOpenParams(openString, connectionType, 0x0000FF,
                                                                     friendlyName, stCounter);
        return true;
    };
}

class MainSourceChangeTest : public ::testing::Test {
protected:
    // The registry and the settings come first, then the form. The sampler and the counting
    // windows are put in last because they replace parts that the finished form already has.
    void SetUp() override {
        Multi_Initialize();
        App.LoadSettings();
        TMainFormOptions options = App.Options();
        // The form gets timers that a test steps by hand. No display tick comes by itself, so a
        // request stays visible until the test calls DisplayTimerTimer.
        options.CreateTimer = StepTimers(Timers);
        options.RunModal = [this](QDialog& dialog) {
            ++Shown;
            // An empty Answer cancels the dialog, so a test that sets none changes nothing.
            return Answer && Answer(dialog) ? int(QDialog::Accepted) : int(QDialog::Rejected);
        };
        Forms = std::make_unique<TAppForms>(std::move(options));
        Form = Forms->MainForm.get();
        Form->Started = true;
        // The counters the script sessions stand for are on the USB list.
        Forms->FormConnectionSettings->Hooks.EnumerateDevices = [](std::string& names, std::uint32_t kind) {
            // Names are given for one kind of device only; the list stays empty for the others.
            names = kind == 2 ? "USB:0,USB:1,USB:2,USB:9" : "";
            return std::uint8_t{0};
        };
        auto sampler = std::make_unique<TCommentSampler>();
        // The form takes ownership in the next line, so the plain pointer is taken first. It is
        // valid as long as the form keeps this sampler.
        Sampler = sampler.get();
        Form->MultiSampler = std::move(sampler);
        // Window() casts to TCountingChild without a check and relies on this call.
        UseCountingGraphics(*Form);
    }
    // The form is destroyed before the session registry, the reverse of SetUp.
    void TearDown() override {
        Forms.reset();
        Multi_Finalize();
    }

    // The unchecked cast holds because SetUp made the form create its timers through StepTimers.
    TStepTimer& DisplayTimer() { return static_cast<TStepTimer&>(*Form->DisplayTimer); }

    // Enters a session as the form would: the registry becomes its owner, then the form makes the
    // menu actions that Run() finds by name. The plain pointer is taken before the move and stays
    // valid until the session is removed or replaced.
    template <class T> T* List(std::unique_ptr<T> session) {
        T* raw = session.get();
        GetSessionRegistry()->Put(raw->Index, std::move(session));
        Form->CreateSessionControls(*raw);
        return raw;
    }
    TScriptSession* Script(int index, const std::string& openString, bool connected) {
        auto* session = List(std::make_unique<TScriptSession>(index, openString));
        // Sets the flag without opening the device, so a session can count as connected while no
        // open was counted.
        session->Connected = connected;
        return session;
    }
    // A real counter session with phase and interval parts, for the dialogs that need more than
    // the script session offers. CreateSession hands out a plain pointer, which List() then puts
    // under the registry's ownership.
    TOVNSessionItem* Counter(int index) {
        auto* session = static_cast<TOVNSessionItem*>(Form->CreateSession(stCounter, index));
        session->SetOpenParams("none", ctDemoNone, 0x00FF00, "Lab");
        return List(std::unique_ptr<TOVNSessionItem>(session));
    }
    TCountingChild* Window(TSessionItem* session) {
        return static_cast<TCountingChild*>(Form->CreateChildView(vtGraphic, session, false));
    }
    // The action the per-source menu made for the session ("SourceChange_1").
    void Run(const std::string& name) {
        TMainAction* action = Form->ActionByName(QString::fromStdString(name));
        // A missing action is reported as a failure under its name and is not triggered; the test
        // goes on after it.
        if (!action) {
            ADD_FAILURE() << "no action " << name;
            return;
        }
        action->trigger();
    }
    // The first source's actions carry no number: index 0 gives "SourceChange", index 1 gives
    // "SourceChange_1".
    static std::string ActionOf(const std::string& name, int index) {
        return index == 0 ? name : name + "_" + std::to_string(index);
    }

    TAppFolder App;
    std::vector<TStepTimer*> Timers;
    std::unique_ptr<TAppForms> Forms;
    TMainForm* Form = nullptr;
    TCommentSampler* Sampler = nullptr;
    TAnswer Answer;
    int Shown = 0;
};

TEST_F(MainSourceChangeTest, ANameOnlyChangeKeepsTheSessionAndReopensOnlyAClosedOne) {
    for (const bool connected : {true, false}) {
        SCOPED_TRACE(connected);
        // Each pass uses its own index, since the session of the first pass stays in the registry.
        const int n = connected ? 0 : 1;
        TScriptSession* session = Script(n, "USB:" + std::to_string(n), connected);
        // The device sends channels 1..4.
        session->Data->BaseSetChannelCount(4);
        // Noted before the command, so the check below counts only the opens that the command
        // caused.
        const int opens = session->Opens;
        Sampler->Comments.clear();
        Answer = RenameTo("Bench");

        Run(ActionOf("SourceChange", n));

        EXPECT_EQ(GetSession(n), session);
        EXPECT_EQ(session->GetFriendlyName(), "Bench");
        EXPECT_EQ(session->GetOpenString(), "USB:" + std::to_string(n));
        EXPECT_EQ(Sampler->Comments, (std::vector<std::string>{std::to_string(n) + "/2 Header changed"}));
        // The connected session is left running, while the closed one is opened exactly once.
        EXPECT_EQ(session->Opens, opens + (connected ? 0 : 1));
        EXPECT_TRUE(session->Connected);
        // The channel choice was left as the device had it: a running device
        // gets nothing, a reopened one gets it again.
        if (connected) {
            EXPECT_TRUE(session->Commands.empty());
        } else {
            ASSERT_EQ(session->Commands.size(), 1u);
            // Only the start of the command is compared, because the text after the colon is not
            // the subject here.
            EXPECT_EQ(session->Commands[0].rfind("Transmit channels 1..4:", 0), 0u) << session->Commands[0];
        }
        // A rename is finished inside the handler and leaves nothing for the display tick.
        EXPECT_TRUE(Requests(*Form).empty());
        EXPECT_EQ(Form->LockDisplayTimer, 0);
    }
}

TEST_F(MainSourceChangeTest, AnotherChannelChoiceIsSentWithoutReplacingTheSession) {
    TScriptSession* session = Script(0, "USB:1", true);
    Answer = [](QDialog& dialog) {
        // Two channels chosen leads to the command for channels 1..2. The connection and the name
        // keep their preset values.
        dynamic_cast<TFormConnectionSettings&>(dialog).SetTransmitChannels(2);
        return true;
    };

    Run("SourceChange");

    EXPECT_EQ(GetSession(0), session);
    ASSERT_EQ(session->Commands.size(), 1u);
    EXPECT_EQ(session->Commands[0].rfind("Transmit channels 1..2:", 0), 0u) << session->Commands[0];
    // The name stayed: no header comment.
    EXPECT_TRUE(Sampler->Comments.empty());
}

TEST_F(MainSourceChangeTest, ANewConnectionStringIsLeftToTheNextTickWhichReplacesTheSession) {
    TScriptSession* old = Script(0, "USB:1", false);
    // Becomes null if the window is deleted, so the check after the tick can tell a kept window
    // from a destroyed one.
    QPointer<TCountingChild> window = Window(old);
    Answer = [](QDialog& dialog) {
        auto& c = dynamic_cast<TFormConnectionSettings&>(dialog);
        c.SetOpenParams("DemoData", ctDemoNone, 0x0000FF, "Sim", stCounter);
        c.UseDefaultCalib = true;
        c.Ref20MHz = true;
        return true;
    };

    Run("SourceChange");

    // The handler only asked for it.
    EXPECT_EQ(GetSession(0), old);
    // The old session is not opened either: it is about to be replaced.
    EXPECT_EQ(old->Opens, 0);
    EXPECT_EQ(Requests(*Form), (std::vector<std::string>{"change 0"}));
    // No source is connected, so the timer would otherwise stand still; the request has to start
    // it, or the change would never be made.
    EXPECT_TRUE(DisplayTimer().Active);
    EXPECT_EQ(Form->LockDisplayTimer, 0);
    // The header comment is not written for a change that has only been asked for.
    EXPECT_TRUE(Sampler->Comments.empty());

    Form->DisplayTimerTimer();

    // The type itself shows the replacement: a script session stood here, and now it is a real
    // counter session.
    auto* now = dynamic_cast<TOVNSessionItem*>(GetSession(0));
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->GetOpenString(), "DemoData");
    EXPECT_EQ(now->GetFriendlyName(), "Sim");
    EXPECT_TRUE(now->Connected);
    // The two options set in the dialog must survive the wait and reach a session that did not
    // exist when they were chosen.
    EXPECT_TRUE(now->UseDeviceCalibration);
    EXPECT_TRUE(now->Ref20MHz);
    ASSERT_TRUE(window);
    // The same window was bound to the new session; it was not closed and made again.
    EXPECT_EQ(window->GetSession(), now);
    EXPECT_TRUE(Requests(*Form).empty());
    EXPECT_EQ(Form->LockDisplayTimer, 0);
}

TEST_F(MainSourceChangeTest, KeptWindowsAreOutOfReachUntilTheNewSessionAtTheOldAddressIsBound) {
    // Gives the form sessions that share one storage place, so the replacement is sure to get the
    // address of the old session. With the normal heap this would happen only now and then.
    Form->SensorSessionFactory = [this](std::int32_t type, std::int32_t,
                                        std::int32_t index) -> std::unique_ptr<TSessionItem> {
        if (type != stSensor) return nullptr;
        return std::make_unique<TRecycledSensor>(
            index, [this](TSessionItem* session) { Form->SessionStateChanged(session); },
            [](std::int32_t, std::int32_t, std::int32_t, const std::string&, std::int32_t, bool) {});
    };
    // Replaces the counting windows of SetUp by ones that notice a refresh through the old
    // binding.
    Form->ChildRegistry().SetViewFactory(vtGraphic,
                                         [](std::int32_t index, TSessionItem* session, TChildEvent onEvent) {
                                             return new TBindingProbe(index, session, std::move(onEvent));
                                         });
    Forms->FormConnectionSettings->Hooks.ChooseFile = [] { return std::string(); };
    TSessionItem* old = List(std::unique_ptr<TSessionItem>(Form->CreateSession(stSensor, 0)));
    ASSERT_NE(old, nullptr);
    auto* window = static_cast<TBindingProbe*>(Form->CreateChildView(vtGraphic, old, false));
    // The registry index of the window. It is kept here because the hook must look the place up
    // while the window may be out of it.
    const std::int32_t entry = window->Tag() - 1;
    // Both variables start with the values the test must not find, so the checks fail if the hook
    // never runs.
    bool seenInRegistry = true;
    TSessionItem* seenSession = old;
    TRecycledSensor::OnOpen = [&](TRecycledSensor&) {
        seenInRegistry = Form->ChildRegistry().ChildAt(entry) == window;
        seenSession = window->GetSession();
    };
    Answer = [](QDialog& dialog) {
        dynamic_cast<TFormConnectionSettings&>(dialog).SetOpenParams("DemoSensor", ctDemoNone, 0x0000FF,
                                                                     "New", stSensor);
        return true;
    };

    Run("SourceChange");
    ASSERT_EQ(Requests(*Form), (std::vector<std::string>{"change 0"}));
    Form->DisplayTimerTimer();
    // The lambda refers to local variables of this test, so it must not outlive them.
    TRecycledSensor::OnOpen = nullptr;

    TSessionItem* now = GetSession(0);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->GetFriendlyName(), "New");
    // The replacement took the old address, so a comparison of addresses
    // cannot tell the windows of the old session from those of the new one.
    ASSERT_EQ(now, old);
    // During the open the window was neither listed in the registry nor bound to a session, so the
    // state report could not reach it.
    EXPECT_FALSE(seenInRegistry);
    EXPECT_EQ(seenSession, nullptr);
    EXPECT_EQ(window->StaleUpdates, 0);
    // After the open it is back in its old place, which keeps its Tag valid.
    EXPECT_EQ(Form->ChildRegistry().ChildAt(entry), window);
    EXPECT_EQ(window->GetSession(), now);
    EXPECT_EQ(window->GetDataManager(), now->GetDataManager());
    // No change mark is left over that would make the window refresh once more.
    EXPECT_FALSE(window->Base[1].Changed);
}

TEST_F(MainSourceChangeTest, TheDisplayLockIsHeldWhileApplyingAndLoweredOnEveryWayOut) {
    // The session is listed as not connected, so the rename reopens it and the probe gets to read
    // the lock.
    auto* probe = List(std::make_unique<TLockProbeSession>(0, "USB:1", Form->LockDisplayTimer));
    Answer = RenameTo("Bench");
    Run("SourceChange");
    // Exactly 1: the lock was raised once while the change was applied.
    EXPECT_EQ(probe->LockSeen, 1);
    EXPECT_EQ(Form->LockDisplayTimer, 0);

    // Cancelled: nothing changes.
    Answer = [](QDialog& dialog) {
        // The dialog is really edited before it is cancelled, so the check shows that the edits
        // are dropped and not merely that there were none.
        RenameTo("Other")(dialog);
        return false;
    };
    Run("SourceChange");
    EXPECT_EQ(probe->GetFriendlyName(), "Bench");
    EXPECT_EQ(Form->LockDisplayTimer, 0);
    EXPECT_TRUE(Requests(*Form).empty());

    // A window that fails to follow the change.
    TCountingChild* window = Window(probe);
    // The window throws when it is told of the change. The lock must come down on this way out
    // too, or the display would stay frozen.
    window->Throwing = true;
    Answer = RenameTo("Third");
    Run("SourceChange");
    window->Throwing = false;
    // The session has its new name although the window threw.
    EXPECT_EQ(probe->GetFriendlyName(), "Third");
    EXPECT_EQ(Form->LockDisplayTimer, 0);
}

TEST_F(MainSourceChangeTest, RemoveIsLeftToOneMoreTickOfAStoppedTimer) {
    TScriptSession* a = Script(0, "USB:1", false);
    TScriptSession* b = Script(1, "USB:2", false);
    QPointer<TCountingChild> window = Window(a);
    // Makes sure the timer is stopped, since the test is about a request that has to start it.
    ASSERT_FALSE(DisplayTimer().Active);

    Run("SourceRemove");

    EXPECT_EQ(GetSession(0), a);
    EXPECT_TRUE(window);
    EXPECT_EQ(Requests(*Form), (std::vector<std::string>{"remove 0"}));
    EXPECT_TRUE(DisplayTimer().Active);
    // Marks the run as the last one: the timer was started for this request and has no connected
    // source to serve.
    EXPECT_TRUE(Form->DisplayTimerLastRun);

    Form->DisplayTimerTimer();
    // Windows are deleted through a posted event. No event loop runs here, so the event is
    // delivered by hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_EQ(GetSession(0), nullptr);
    EXPECT_EQ(GetSession(1), b);
    EXPECT_FALSE(window);
    EXPECT_TRUE(Requests(*Form).empty());
    // The remaining source is not connected, so the timer stops again once the request is done.
    EXPECT_FALSE(DisplayTimer().Active);
}

// A played file that ends between the menu command and the next tick leaves
// no source connected, which stops the display timer: the change or removal
// asked for is still done by one more tick.
TEST_F(MainSourceChangeTest, ASourceThatEndsBeforeTheTickIsStillChangedOrRemoved) {
    for (const bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "remove" : "change");
        TScriptSession* old = Script(0, "USB:1", true);
        Answer = [](QDialog& dialog) {
            auto& c = dynamic_cast<TFormConnectionSettings&>(dialog);
            c.SetOpenParams("DemoData", ctDemoNone, 0x0000FF, "Sim", stCounter);
            return true;
        };
        Run(remove ? "SourceRemove" : "SourceChange");
        EXPECT_TRUE(DisplayTimer().Active);

        // The end of the file as the session reports it.
        old->Connected = false;
        // Tells the form to count its connected sources. It finds none, which would stop the timer
        // if no request were waiting.
        Form->UpdateRunningConnections();
        // An assertion, because the tick called below by hand would otherwise hide a timer that
        // has stopped.
        ASSERT_TRUE(DisplayTimer().Active) << "the request would wait for the next connection";

        Form->DisplayTimerTimer();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(Requests(*Form).empty());
        TSessionItem* now = GetSession(0);
        if (remove) {
            EXPECT_EQ(now, nullptr);
        } else {
            ASSERT_NE(now, nullptr);
            EXPECT_EQ(now->GetOpenString(), "DemoData");
            // Frees index 0 for the next pass, which lists a new session there. The removal pass
            // has already freed it.
            Form->DoSessionRemove(*now);
        }
    }
}

TEST_F(MainSourceChangeTest, ARemovalWinsOverAPendingChangeOfTheSameSession) {
    Script(0, "USB:1", true);
    Answer = [](QDialog& dialog) {
        auto& c = dynamic_cast<TFormConnectionSettings&>(dialog);
        c.SetOpenParams("USB:9", 0, c.GetColor(), "", stCounter);
        return true;
    };
    Run("SourceChange");
    // The change is still queued when the removal is asked for; there is no tick between the two.
    Run("SourceRemove");
    // The removal takes the change still waiting with it.
    ASSERT_EQ(Requests(*Form), (std::vector<std::string>{"remove 0"}));

    Form->DisplayTimerTimer();

    // One tick is enough, and the session is not replaced first.
    EXPECT_EQ(GetSession(0), nullptr);
    EXPECT_TRUE(Requests(*Form).empty());
}

TEST_F(MainSourceChangeTest, ReOpenClosesAndOpensTheSessionAgain) {
    TScriptSession* session = Script(0, "USB:1", true);
    // Counts as opened once before, so that 2 below means one further open.
    session->Opens = 1;
    const int resets = session->Data->Resets;

    Run("SourceReOpen");

    EXPECT_EQ(session->Opens, 2);
    // The data is cleared exactly once per reopen, so old values do not mix with new ones.
    EXPECT_EQ(session->Data->Resets, resets + 1);
    EXPECT_TRUE(session->Connected);
}

TEST_F(MainSourceChangeTest, ChannelTablesGoToTheSessionsTheDialogShows) {
    struct TCase {
        const char* Name;
        bool IVCOnly;
        bool Edit;
        // Expected names of channel 1: phase table, interval table, the copy's interval table.
        std::string Phase;
        std::string Interval;
        std::string CopyInterval;
        std::vector<std::string> Comments;
    };
    // With both parts the interval name also goes to the session's copy. With the interval part
    // only, the first grid holds the interval names, so "Ref" lands there and the copy keeps its
    // own. Unedited tables leave the names and the log alone.
    const std::vector<TCase> cases = {
        {"both parts", false, true, "Ref", "Start", "Start", {"0/2 Header changed"}},
        {"interval part only", true, true, "KeepP", "Ref", "KeepI", {"1/2 Header changed"}},
        {"confirmed unedited", false, false, "KeepP", "KeepI", "KeepI", {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.Name);
        const int n = static_cast<int>(i);
        TOVNSessionItem* counter = Counter(n);
        counter->FIVCOnly = c.IVCOnly;
        // A connected counter whose parts report two channels each.
        counter->Connected = true;
        counter->PHM_DM->BaseSetChannelCount(2);
        counter->IVC_DM->BaseSetChannelCount(2);
        counter->Channels.SetName(1, "KeepP");
        counter->FIVCChannels.SetName(1, "KeepI");
        auto* copy = dynamic_cast<TOVNSessionItem*>(GetSessionCopy(n));
        ASSERT_NE(copy, nullptr);
        // The copy starts with the same name as the original, so a "Start" found there later can
        // only have come from the dialog.
        copy->FIVCChannels.SetName(1, "KeepI");
        Sampler->Comments.clear();
        Answer = [&c](QDialog& dialog) {
            auto& d = dynamic_cast<TFormChannelColorName&>(dialog);
            if (c.Edit) {
                // Row 0 is channel 1, and column 1 holds its name.
                d.Grid->item(0, 1)->setText("Ref");
                // The second grid is edited only when the first one shows the phase channels;
                // otherwise the first one is already the interval table.
                if (!d.FirstIsIVC) d.GridSecond->item(0, 1)->setText("Start");
            }
            // The dialog's own Ok handler takes the cells over; returning true alone would only
            // report the dialog as accepted.
            d.OkBtnClick();
            return true;
        };

        Run(ActionOf("SourceChannel", n));

        EXPECT_EQ(counter->Channels.GetName(1), c.Phase);
        EXPECT_EQ(counter->FIVCChannels.GetName(1), c.Interval);
        EXPECT_EQ(copy->FIVCChannels.GetName(1), c.CopyInterval);
        EXPECT_EQ(Sampler->Comments, c.Comments);
    }
}

TEST_F(MainSourceChangeTest, VirtualChannelsTakeTheIntervalSetFromTheSenderName) {
    // A source at index 0 is present as well, so an action that ignored the number in its name
    // would show the wrong session.
    Counter(0);
    TOVNSessionItem* counter = Counter(1);
    struct TCase {
        const char* Action;
        bool IVCSet;
        bool Changed;
        std::vector<std::string> Comments;
    };
    // The two actions differ in the set they edit and in whether the dialog reports a change. Only
    // the reported change gives a log comment.
    for (const TCase& c :
         {TCase{"SourceVirtualPHMChannels_1", false, true, {"1/6 Virtual definitions changed"}},
          TCase{"SourceVirtualIVCChannels_1", true, false, {}}}) {
        SCOPED_TRACE(c.Action);
        Sampler->Comments.clear();
        TFormVirtualChannels* shown = nullptr;
        Answer = [&](QDialog& dialog) {
            shown = &dynamic_cast<TFormVirtualChannels&>(dialog);
            // Set in place of real editing: this flag is what the handler looks at after the
            // dialog was confirmed.
            shown->Changed = c.Changed;
            return true;
        };

        Run(c.Action);

        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->Session, counter);
        EXPECT_EQ(shown->IsIVC, c.IVCSet);
        EXPECT_EQ(Sampler->Comments, c.Comments);
    }
}

TEST_F(MainSourceChangeTest, AllanActionsReachTheCountersPhaseDataManager) {
    TOVNSessionItem* counter = Counter(0);
    TPHM_DataManagement& data = *counter->PHM_DM;
    // A fixed seed, so the noise and thus the Allan values are the same on every run.
    std::mt19937_64 gen(3);
    std::normal_distribution<double> noise(0.0, 1e-6);
    // Forty lines one second apart, enough for several averaging times. Channel 2 runs 1e-9 above
    // channel 1, with noise on both.
    for (int s = 0; s < 40; ++s)
        data.ExtractData(phmtest::FrequencyLine(phmtest::CFrequency1s,
                                                {10000.0 + noise(gen), 10000.0 * (1 + 1e-9) + noise(gen)}),
                         1000 * (s + 1));
    TPersistArray persist;
    data.GetAllanPersist(persist, 0, 1);
    // Without values here the later check for an empty list would pass even if the action did
    // nothing.
    ASSERT_FALSE(persist.empty());
    ASSERT_GT(data.GetAllanTauCount(0), 0);

    Run("SourceAllanClearPersist");
    data.GetAllanPersist(persist, 0, 1);
    EXPECT_TRUE(persist.empty());
    // Clearing the persistence drops only the kept curves; the averaging goes on with its data.
    EXPECT_GT(data.GetAllanTauCount(0), 0);

    Run("SourceAllanRestart");
    // No averaging time has values any more.
    EXPECT_EQ(data.GetAllanTauCount(0), -1);

    data.SetAllanDecayConst(7);
    std::string preset;
    // 25 is accepted. -5 is refused and leaves 25 in place, so both rows expect the same value.
    for (const auto& [typed, expected] : std::vector<std::pair<std::string, int>>{{"25", 25}, {"-5", 25}}) {
        SCOPED_TRACE(typed);
        // The name is copied by an init-capture, because lambdas before C++20 cannot capture a
        // structured binding.
        Answer = [&, typed = typed](QDialog& dialog) {
            auto& d = dynamic_cast<TFormAllanConfig&>(dialog);
            preset = d.DecayInput->text().toStdString();
            d.DecayInput->setText(QString::fromStdString(typed));
            return true;
        };
        Run("SourceAllanConfig");
        EXPECT_EQ(data.GetAllanDecayConst(), expected);
    }
    // Holds the preset of the second dialog, which shows the value accepted by the first and not
    // the 7 set at the start.
    EXPECT_EQ(preset, "25");
}

TEST_F(MainSourceChangeTest, ClockWarningsAreEditedOnACopyAndTakenOverOnlyAfterOk) {
    TOVNSessionItem* counter = Counter(0);
    TClockAlarmDefs& alarms = *counter->GetClockAlarms();
    alarms.SetEps(1, 5.0);
    alarms.SetAlarm(1, true);
    // The cancelled pass comes first: after the confirmed one the values would already be there,
    // and a leak through Cancel could not be seen.
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm);
        double presetTolerance = 0;
        Answer = [&](QDialog& dialog) {
            auto& d = dynamic_cast<TFormClockAlarm&>(dialog);
            // The dialog's definitions start as a copy of the session's, so the tolerance set
            // above must appear here.
            presetTolerance = d.Defs.GetItem(1).Eps;
            d.Defs.SetEps(2, 1.5);
            d.Defs.SetAlarm(2, true);
            d.Defs.LogAlarm = true;
            return confirm;
        };

        Run("SourceClockAlarm");

        EXPECT_EQ(presetTolerance, 5.0);
        // 0.001 is the tolerance an untouched item has, so after Cancel nothing of the edit may
        // show.
        EXPECT_EQ(alarms.GetItem(2).Eps, confirm ? 1.5 : 0.001);
        EXPECT_EQ(alarms.GetItem(2).Alarm, confirm);
        EXPECT_EQ(alarms.LogAlarm, confirm);
        // Item 1 was not edited and must come back from the copy unchanged.
        EXPECT_EQ(alarms.GetItem(1).Eps, 5.0);
    }
}

TEST_F(MainSourceChangeTest, SensorWarningsArePresetAndEveryRowGoesBack) {
    auto* sensor = List(std::make_unique<TWaitingSensor>(0, nullptr, nullptr));
    sensor->SetSensorDevice(std::make_unique<TQTR_DemoSensorDevice>());
    // Row 1 is given a range and a warning beforehand and is not edited, so it shows whether the
    // confirmed table writes unedited rows back intact.
    sensor->SetRangeInfo(1, {10.0, 20.0, true});
    std::string presetMax;
    Answer = [&](QDialog& dialog) {
        auto& d = dynamic_cast<TFormSensorRange&>(dialog);
        presetMax = d.GetCell(3, 1);
        // Column 3 is the upper limit: row 2 gets 80, and row 6, the last one, gets 55.
        d.SetCell(3, 2, "80");
        d.SetCell(3, 6, "55");
        d.RepeatCountInput->setText("3");
        d.IdleTimeInput->setText("10");
        d.cbAddLog->setChecked(true);
        d.btnOkClick();
        // The dialog's own result decides, so input refused by its Ok handler makes the answer a
        // cancel.
        return d.result() == QDialog::Accepted;
    };

    Run("SourceSensorAlarm");

    // The cell shows the limit with the unit of the sensor, so the number must be read back out of
    // such a text.
    EXPECT_EQ(presetMax, "20 V");
    EXPECT_EQ(sensor->GetRangeInfo(1).Min, 10.0);
    EXPECT_TRUE(sensor->GetRangeInfo(1).Warning);
    EXPECT_EQ(sensor->GetRangeInfo(2).Max, 80.0);
    // Setting a limit does not switch the warning on.
    EXPECT_FALSE(sensor->GetRangeInfo(2).Warning);
    // The last row reaches the device too.
    EXPECT_EQ(sensor->GetSensorDevice()->GetRangeInfo(6).Max, 55.0);
    EXPECT_EQ(sensor->GetAlarmParams().RepeatCount, 3);
    EXPECT_EQ(sensor->GetAlarmParams().IdleMinutes, 10);
    EXPECT_TRUE(sensor->GetAlarmParams().AddToLog);
}

TEST_F(MainSourceChangeTest, DigitalInputNamesShowTheSessionColour) {
    // The first source keeps another colour, so the panel cannot be right by showing the wrong
    // session.
    Counter(0);
    TOVNSessionItem* counter = Counter(1);
    counter->SetOpenParams("none", ctDemoNone, 0x0000FF, "Lab");
    TFormDigitalInputName* shown = nullptr;
    QColor panel;
    Answer = [&](QDialog& dialog) {
        shown = &dynamic_cast<TFormDigitalInputName&>(dialog);
        // Read while the dialog is shown, since the panel is coloured for the session of this one
        // call.
        panel = shown->ColorPanel->palette().color(QPalette::Window);
        return true;
    };

    Run("SourceDigitalInputs_1");

    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->Session, counter);
    // 0x0000FF has its red part in the lowest byte, so the Qt colour is red and not blue.
    EXPECT_EQ(panel, QColor(255, 0, 0));
}

// Source A is changed to a server that takes the connection and never
// answers: the display tick that replaces A waits in the new session's open
// (about 5 s) while the window takes the user's commands to other sources.
class ChangeDuringOpen : public MainSourceChangeTest {
protected:
    void SetUp() override {
        MainSourceChangeTest::SetUp();
        // The program's own TCP client device, as its start installs it.
        InstallDataService(DefaultSourceDeviceFactory(), TDataServiceSettings{});
        // Port 0 lets the system choose a free port, which Port() returns later. The listener
        // takes connections but no code here answers them.
        ASSERT_TRUE(Silent.Listen(0, "127.0.0.1").Ok());
    }
    // The form and its sessions go first, as they may still use devices of the installed factory;
    // only then is the former factory put back.
    void TearDown() override {
        MainSourceChangeTest::TearDown();
        DefaultSourceDeviceFactory() = KeptFactory;
    }

    // A's change to the silent server; During runs once, a few ticks into the
    // open, as the user acts while it waits. The tick carries out A's change
    // and then what was asked meanwhile.
    void ChangeAWhileItsOpenWaits(const std::function<void()>& during) {
        // Source 0 must already be listed, because this change is made through its menu action.
        Answer = ConnectTo("TCP:127.0.0.1:" + std::to_string(Silent.Port()), ctTCPServer, "Silent");
        Run("SourceChange");
        ASSERT_EQ(Requests(*Form), (std::vector<std::string>{"change 0"}));
        bool done = false;
        int waited = 0;
        QTimer user;
        user.setInterval(100);
        QObject::connect(&user, &QTimer::timeout, [&] {
            // Waits until the open of source 0 has been seen three times, at 100 ms apart, so the
            // commands come in the middle of the wait and not at its edge.
            if (done || !Form->OpeningByUser(0) || ++waited < 3) return;
            // Set before the call, so that a further timeout arriving while the commands run
            // cannot start them a second time.
            done = true;
            during();
        });
        user.start();
        // Returns only when the open has ended. The open keeps handling events while it waits,
        // which is how the timer above gets to run.
        Form->DisplayTimerTimer();
        user.stop();
        ASSERT_TRUE(done) << "the open did not wait";
        // The timer ticks on while something waits to be done.
        for (int tick = 0; tick < 10 && DisplayTimer().Active; ++tick)
            Form->DisplayTimerTimer();
        ASSERT_NE(GetSession(0), nullptr);
        // The session keeps its new values although the server never answered.
        EXPECT_EQ(GetSession(0)->GetFriendlyName(), "Silent");
    }

    // Initialised when the fixture is constructed, before SetUp installs the data service, so it
    // holds the factory as it was.
    const TSourceDeviceFactory KeptFactory = DefaultSourceDeviceFactory();
    TTcpListener Silent;
};

// B's change is confirmed while A's open waits; then the user opens D's
// "Change Source...", which presets the one connection dialog with D's
// connection, and cancels it. B becomes what was confirmed for B.
TEST_F(ChangeDuringOpen, AChangeConfirmedMeanwhileKeepsItsOwnValues) {
    Script(0, "USB:0", true);
    TScriptSession* b = Script(1, "USB:1", true);
    TScriptSession* d = Script(2, "USB:2", true);
    d->SetOpenParams("USB:2", 0, 0x00FF00, "Dee");
    std::string presetForD;
    ChangeAWhileItsOpenWaits([&] {
        // Nothing is expected to listen at this address; only the values that B takes over matter.
        Answer = ConnectTo("TCP:127.0.0.1:3", ctTCPServer, "Bee");
        Run("SourceChange_1");
        Answer = [&](QDialog& dialog) {
            presetForD = dynamic_cast<TFormConnectionSettings&>(dialog).GetFriendlyName();
            // Cancelled after the shared dialog was filled with D's values, which are now the last
            // ones in it.
            return false;
        };
        Run("SourceChange_2");
    });
    EXPECT_EQ(presetForD, "Dee");

    TSessionItem* nowB = GetSession(1);
    ASSERT_NE(nowB, nullptr);
    EXPECT_NE(nowB, b);
    // If the values were read from the dialog when the request is carried out, B would get "USB:2"
    // and "Dee" here.
    EXPECT_EQ(nowB->GetOpenString(), "TCP:127.0.0.1:3");
    EXPECT_EQ(nowB->GetFriendlyName(), "Bee");
    EXPECT_EQ(GetSession(2), d);
    EXPECT_EQ(d->GetOpenString(), "USB:2");
    EXPECT_TRUE(Requests(*Form).empty());
    EXPECT_EQ(Form->LockDisplayTimer, 0);
}

// Two removals and two changes asked for while A's open waits: each is
// carried out, in the order asked, once the open has ended.
TEST_F(ChangeDuringOpen, EveryRemovalAndChangeAskedMeanwhileIsCarriedOutInTurn) {
    Script(0, "USB:0", true);
    for (int n = 1; n <= 4; ++n)
        Script(n, "USB:" + std::to_string(n), true);
    ChangeAWhileItsOpenWaits([&] {
        Run("SourceRemove_1");
        Run("SourceRemove_2");
        Answer = ConnectTo("TCP:127.0.0.1:3", ctTCPServer, "Dee");
        Run("SourceChange_3");
        Answer = ConnectTo("none", ctDemoNone, "Eee");
        Run("SourceChange_4");
        // Checked inside the wait: all four are queued and none has been started. The change of
        // source 0 is not in the list any more, since it is the one being carried out.
        EXPECT_EQ(Requests(*Form),
                  (std::vector<std::string>{"remove 1", "remove 2", "change 3", "change 4"}));
    });

    EXPECT_EQ(GetSession(1), nullptr);
    EXPECT_EQ(GetSession(2), nullptr);
    ASSERT_NE(GetSession(3), nullptr);
    EXPECT_EQ(GetSession(3)->GetOpenString(), "TCP:127.0.0.1:3");
    EXPECT_EQ(GetSession(3)->GetFriendlyName(), "Dee");
    ASSERT_NE(GetSession(4), nullptr);
    // The last request in the queue is done as well, so the two removals before it did not disturb
    // the indexes of the others.
    EXPECT_EQ(GetSession(4)->GetOpenString(), "none");
    EXPECT_EQ(GetSession(4)->GetFriendlyName(), "Eee");
    EXPECT_TRUE(Requests(*Form).empty());
}

// While A's open waits, B is changed to another connection and then, in the
// dialog that shows what B is to become, only renamed; C is changed to another
// connection and then back to its own on purpose. Each second change is
// carried out behind the first, and has the last word.
TEST_F(ChangeDuringOpen, ASecondChangeOfASourceComesBehindTheFirstAndHasTheLastWord) {
    Script(0, "USB:0", true);
    Script(1, "USB:1", true)->SetOpenParams("USB:1", 0, 0x00FF00, "Bee");
    Script(2, "none", true)->SetOpenParams("none", ctDemoNone, 0x00FF00, "Cee");
    std::string shownForB;
    std::string shownForC;
    // Notes what the dialog was preset with and then answers it. The target is held by reference,
    // the answer by value, because the local answer is gone when the dialog is shown.
    auto shownThen = [](std::string& shown, TAnswer answer) -> TAnswer {
        return [&shown, answer](QDialog& dialog) {
            auto& c = dynamic_cast<TFormConnectionSettings&>(dialog);
            shown = c.GetOpenString() + " " + c.GetFriendlyName();
            return answer(dialog);
        };
    };
    ChangeAWhileItsOpenWaits([&] {
        Answer = ConnectTo("DemoData", ctDemoNone, "Bee");
        Run("SourceChange_1");
        // Renames within the values the dialog shows, so the connection confirmed here is the one
        // still waiting and not B's present one.
        Answer = shownThen(shownForB, RenameTo("Bee2"));
        Run("SourceChange_1");
        Answer = ConnectTo("DemoData", ctDemoNone, "Cee");
        Run("SourceChange_2");
        // "none" is what C is connected to at this moment. Compared with the live session this
        // would look like no change and be dropped; it has to be compared with the waiting change.
        Answer = shownThen(shownForC, ConnectTo("none", ctDemoNone, "Cee"));
        Run("SourceChange_2");
        EXPECT_EQ(Requests(*Form),
                  (std::vector<std::string>{"change 1", "change 1", "change 2", "change 2"}));
    });
    // The second dialog goes on from the change still waiting.
    EXPECT_EQ(shownForB, "DemoData Bee");
    EXPECT_EQ(shownForC, "DemoData Cee");

    TSessionItem* b = GetSession(1);
    ASSERT_NE(b, nullptr);
    // The connection comes from the first change and the name from the second.
    EXPECT_EQ(b->GetOpenString(), "DemoData");
    EXPECT_EQ(b->GetFriendlyName(), "Bee2");
    EXPECT_TRUE(b->Connected);
    // Renamed on its new connection: the logs are told, as at a rename at once.
    EXPECT_NE(std::find(Sampler->Comments.begin(), Sampler->Comments.end(), "1/2 Header changed"),
              Sampler->Comments.end());
    TSessionItem* c = GetSession(2);
    ASSERT_NE(c, nullptr);
    // Back on its first connection: had the second change been lost, "DemoData" would stand here.
    EXPECT_EQ(c->GetOpenString(), "none");
    EXPECT_EQ(c->GetFriendlyName(), "Cee");
    EXPECT_TRUE(Requests(*Form).empty());
    EXPECT_EQ(Form->LockDisplayTimer, 0);
}

// A's open waits for the server that never answers: a "Re-Open Source" of A
// at that server, or A's change to it. Meanwhile the user changes A to another
// connection or removes it, then removes B and changes C. Nothing is refused,
// and nothing is carried out under the open, whichever the kind of open; once
// it has ended, the display ticks carry out each request in the order asked.
TEST_F(ChangeDuringOpen, ChangesAndRemovalsAskedDuringEitherOpenWaitForItsEnd) {
    const std::string silent = "TCP:127.0.0.1:" + std::to_string(Silent.Port());
    // Four passes: both ways to start the waiting open, each with a change and with a removal of
    // the source that is opening.
    for (const bool reOpen : {true, false}) {
        for (const bool removeA : {false, true}) {
            SCOPED_TRACE(std::string(reOpen ? "Re-Open" : "Change Source") +
                         (removeA ? ", remove A" : ", change A"));
            // Removes what the previous pass left, so that the same three indexes can be used
            // again.
            for (int n = 0; n <= 2; ++n)
                if (TSessionItem* left = GetSession(n)) Form->RemoveSession(*left, nullptr);
            TScriptSession* b = Script(1, "USB:1", true);
            TScriptSession* c = Script(2, "USB:2", true);
            if (reOpen) {
                // "Re-Open Source" needs a session that already points to the silent server, so it
                // is set up directly without the dialog.
                TOVNSessionItem* a = Counter(0);
                a->SetOpenParams(silent, ctTCPServer, 0x00FF00, "Silent");
            } else {
                Script(0, "USB:0", true);
                Answer = ConnectTo(silent, ctTCPServer, "Silent");
                Run("SourceChange");
                ASSERT_EQ(Requests(*Form), (std::vector<std::string>{"change 0"}));
            }
            // The list also holds the messages of earlier passes; only those after this position
            // are checked.
            const std::size_t messagesBefore = Form->MessagesCopy().size();

            // The display timer ticks on while the open waits, as the window's does.
            bool asked = false;
            int waited = 0;
            int changedUnderOpen = 0;
            QTimer user;
            user.setInterval(100);
            QObject::connect(&user, &QTimer::timeout, [&] {
                // Ticks are passed on only while source 0 is opening, so each one tests the
                // display tick under a running open.
                if (!Form->OpeningByUser(0)) return;
                // A tick nested in the open: it may update the display but must leave the queued
                // requests alone.
                if (DisplayTimer().Active) Form->DisplayTimerTimer();
                // Compares addresses without following them, so the check holds even if a session
                // was deleted too early.
                if (GetSession(1) != b || GetSession(2) != c) ++changedUnderOpen;
                if (asked || ++waited < 3) return;
                // Set before the commands, which keeps a nested timeout from issuing them again.
                asked = true;
                if (removeA) {
                    Run("SourceRemove");
                } else {
                    Answer = ConnectTo("none", ctDemoNone, "Moved");
                    Run("SourceChange");
                }
                Run("SourceRemove_1");
                Answer = ConnectTo("none", ctDemoNone, "Cee2");
                Run("SourceChange_2");
                EXPECT_EQ(Requests(*Form), (std::vector<std::string>{removeA ? "remove 0" : "change 0",
                                                                     "remove 1", "change 2"}));
            });
            user.start();
            if (reOpen)
                Run("SourceReOpen");
            else
                Form->DisplayTimerTimer();
            // Stopped as soon as the open has returned; the ticks below are made one by one.
            user.stop();
            ASSERT_TRUE(asked) << "the open did not wait";
            // Shows that the requests waited: B and C were the same objects at every tick during
            // the open.
            EXPECT_EQ(changedUnderOpen, 0);
            for (int tick = 0; tick < 10 && DisplayTimer().Active; ++tick)
                Form->DisplayTimerTimer();

            const std::vector<TMessageItem> messages = Form->MessagesCopy();
            // A command given during the open must be queued and not refused, so no such message
            // may have been added.
            for (std::size_t i = messagesBefore; i < messages.size(); ++i)
                EXPECT_EQ(messages[i].Text.find("Command ignored"), std::string::npos) << messages[i].Text;
            if (removeA) {
                EXPECT_EQ(GetSession(0), nullptr);
            } else {
                ASSERT_NE(GetSession(0), nullptr);
                // The later change wins over the silent server, whichever way the open was
                // started.
                EXPECT_EQ(GetSession(0)->GetOpenString(), "none");
                EXPECT_EQ(GetSession(0)->GetFriendlyName(), "Moved");
            }
            EXPECT_EQ(GetSession(1), nullptr);
            ASSERT_NE(GetSession(2), nullptr);
            EXPECT_EQ(GetSession(2)->GetOpenString(), "none");
            EXPECT_EQ(GetSession(2)->GetFriendlyName(), "Cee2");
            EXPECT_TRUE(Requests(*Form).empty());
            EXPECT_EQ(Form->LockDisplayTimer, 0);
        }
    }
}

} // namespace
