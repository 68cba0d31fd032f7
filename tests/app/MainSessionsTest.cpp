/*
 * Checks how the main window creates, opens, changes and removes sessions, and what happens to
 * their windows, menus, settings and timers. NewSession lets the window create a session, while
 * List takes a scripted one whose opens, data resets and commands can be counted. Opening is
 * judged by return value, message boxes and message log together. Windows are held in QPointer,
 * which turns null once the window is deleted, so deletion can be told from merely leaving the
 * registry. No timer runs by itself; the tests trigger ticks and deferred deletes.
 */
#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <gtest/gtest.h>

#include "app/MainSessionRig.h"
#include "app/QTR_MainAction.h"
#include "app/QTR_Menu.h"
#include "config/ui/QTR_ConfigDialogs.h"
#include "core/QTR_Settings.h"
#include "views/InfoWin.h"

namespace {

class MainSessionsTest : public ::testing::Test, public TMainSessionRig {};

bool HasKey(const std::string& key) {
    return Settings->ReadString(key, "<none>") != "<none>";
}

} // namespace

TEST_F(MainSessionsTest, RemovingTheMiddleSessionLeavesItsEntryFreeForTheNextOne) {
    for (std::int32_t i = 0; i < 3; ++i)
        NewSession(stCounter, i);
    EXPECT_EQ(CopyList(), (std::vector<std::string>{"A", "A'", "B", "B'", "C", "C'"}));
    EXPECT_NE(Form->ReportThread, nullptr);

    // Written after the sessions exist, because creating a session takes over its stored open
    // string. The keys differ in index and prefix to show which of them the removal erases.
    Settings->WriteString("Session_1_OpenString", "DemoData");
    Settings->WriteString("Info_1_Panel_Height", "40");
    Settings->WriteString("Info_1_Left", "10");
    Settings->WriteString("View_1_Session", "1");
    Settings->WriteString("Session_0_OpenString", "none");
    TSessionItem* a = GetSession(0);
    TSessionItem* b = GetSession(1);
    QPointer<TMDIChild> onA = Window(a);
    QPointer<TMDIChild> onB = Window(b);
    QPointer<TMDIChild> onCopyOfB = Window(GetSessionCopy(1));
    QPointer<TMDIChild> onAandB = Window(a);
    onAandB->SetSecondSession(b);

    Form->DoSessionRemove(*b);

    // The count stays at 3 because the registry keeps entry 1 and only empties it. C therefore
    // keeps index 2 and its letter.
    EXPECT_EQ(GetSessionRegistry()->Count(), 3);
    EXPECT_EQ(GetSession(1), nullptr);
    EXPECT_EQ(GetSession(0), a);
    EXPECT_EQ(CopyList(), (std::vector<std::string>{"A", "A'", "C", "C'"}));
    EXPECT_EQ(GetSessionCopy(1), nullptr);
    // Windows of B, of its copy and of A together with B close; A's own stays.
    // They leave the registry at once and are deleted once the handler has returned.
    for (const TChildItem& item : Form->ChildRegistry().Items())
        EXPECT_TRUE(item.Child == nullptr || item.Child == onA);
    // No event loop runs here, so the deferred deletes have to be delivered by hand; until then
    // the pointers to the closed windows may still be set.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(onA);
    EXPECT_FALSE(onB);
    EXPECT_FALSE(onCopyOfB);
    EXPECT_FALSE(onAandB);
    EXPECT_FALSE(HasKey("Session_1_OpenString"));
    EXPECT_FALSE(HasKey("Info_1_Panel_Height"));
    // Only the session's own keys and the panel height go. The window position and the view's
    // session number stay, although they carry the same index.
    EXPECT_TRUE(HasKey("Info_1_Left"));
    EXPECT_TRUE(HasKey("View_1_Session"));
    EXPECT_TRUE(HasKey("Session_0_OpenString"));

    TSessionItem* again = NewSession(stCounter, 1);
    EXPECT_EQ(again->Index, 1);
    EXPECT_EQ(SessionCaption(1, true).substr(0, 8), "Source B");
    // The new session takes its place by index, between A and C, and is not appended at the end.
    EXPECT_EQ(CopyList(), (std::vector<std::string>{"A", "A'", "B", "B'", "C", "C'"}));
}

TEST_F(MainSessionsTest, CreateSessionMakesTheKnownTypesOnly) {
    EXPECT_NE(dynamic_cast<TOVNSessionItem*>(NewSession(stCounter, 0)), nullptr);
    EXPECT_NE(dynamic_cast<TWaitingSensor*>(NewSession(stSensor, 1)), nullptr);
    // A counter is listed with a copy, a sensor without one.
    EXPECT_EQ(CopyList(), (std::vector<std::string>{"A", "A'", "B"}));
    // Calls the form directly, because NewSession would dereference the null result.
    for (std::int32_t type : {-1, 2, 3, 5})
        EXPECT_EQ(Form->CreateSession(type, 2), nullptr) << type;
}

TEST_F(MainSessionsTest, OpenDeviceReportsAFailedConnection) {
    // One call of OpenDevice: the open string, the script and the user's answer go in; the rest is
    // what must come out. Opens and Resets count calls on the session and its data, and Boxes
    // holds kind and text of each box in order.
    struct TCase {
        std::string OpenString;
        std::vector<std::string> Errors;
        bool Quiet;
        int Answer;
        bool Result;
        int Opens;
        int Resets;
        std::vector<std::string> Boxes;
    };
    // "none" succeeds without touching the session, so its scripted error is never used. Otherwise
    // each attempt resets the data once. A failed "IP:" connection also asks whether to connect
    // again, unless the call is quiet, in which case there are no boxes and no retry even with Yes
    // as the answer.
    const std::vector<TCase> cases = {
        {"none", {"never"}, false, mrNo, true, 0, 0, {}},
        {"USB:1", {}, false, mrNo, true, 1, 1, {}},
        {"USB:1", {"no device"}, false, mrNo, false, 1, 1, {"error no device"}},
        {"USB:1", {"no device"}, true, mrNo, false, 1, 1, {}},
        {"IP:10.0.0.5",
         {"refused"},
         false,
         mrNo,
         false,
         1,
         1,
         {"error refused", "question Connect server again?"}},
        // Yes retries once; the retry's result does not change the answer.
        {"IP:10.0.0.5",
         {"refused", ""},
         false,
         mrYes,
         false,
         2,
         2,
         {"error refused", "question Connect server again?"}},
        {"IP:10.0.0.5", {"refused"}, true, mrYes, false, 1, 1, {}},
    };
    // Each case gets a fresh entry, since the sessions of earlier cases stay listed.
    std::int32_t index = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.OpenString + (c.Quiet ? " quiet" : "") + " " + std::to_string(index));
        App.Boxes.Calls.clear();
        App.Boxes.Answer = c.Answer;
        auto* s = List(std::make_unique<TScriptSession>(index, c.OpenString));
        s->Errors = c.Errors;
        // Message count and resets are taken after the session is listed, so that only the effects
        // of OpenDevice are measured.
        const std::size_t before = Form->MessagesCopy().size();
        const int resets = s->Data->Resets;
        EXPECT_EQ(Form->OpenDevice(*s, c.Quiet), c.Result);
        EXPECT_EQ(s->Opens, c.Opens);
        EXPECT_EQ(s->Data->Resets - resets, c.Resets);
        std::vector<std::string> boxes;
        for (const auto& call : App.Boxes.Calls)
            boxes.push_back(call.Kind + " " + call.Text);
        EXPECT_EQ(boxes, c.Boxes);
        const auto messages = Form->MessagesCopy();
        if (!c.Result) {
            ASSERT_GT(messages.size(), before);
            EXPECT_EQ(messages.back().Code, 72);
            // In the retry case the second attempt succeeds, and "refused" from the first must
            // still be the last message.
            EXPECT_EQ(messages.back().Text, c.Errors.front());
        } else {
            EXPECT_EQ(messages.size(), before);
        }
        ++index;
    }
}

TEST_F(MainSessionsTest, ARefusalWithoutReasonIsStillAFailedOpen) {
    auto* s = List(std::make_unique<TScriptSession>(0, "USB:7"));
    // The session returns false with an empty error text, so the window has to form the message
    // itself from the open string.
    s->RefuseSilently = true;
    EXPECT_FALSE(Form->OpenDevice(*s, true));
    EXPECT_EQ(Form->MessagesCopy().back().Code, 72);
    EXPECT_EQ(Form->MessagesCopy().back().Text, "Connection could not be opened: USB:7");
}

TEST_F(MainSessionsTest, ChangingASessionKeepsAndRebindsItsWindows) {
    TSessionItem* old = NewSession(stCounter, 0);
    TSessionItem* other = NewSession(stCounter, 1);
    QPointer<TMDIChild> first = Window(old);
    QPointer<TMDIChild> second = Window(other);
    // This window has the changed session only as its second source, so both bindings are covered.
    second->SetSecondSession(old);
    const std::int32_t firstTag = first->Tag();

    TFormConnectionSettings dialog;
    dialog.SetOpenParams("none", ctDemoNone, 0x123456, "Lab", stSensor);
    Form->DoSessionChange(*old, SourceChangeOf(dialog));

    // Looked up again by index: a new object of another type now stands there, and old must not be
    // used from here on.
    TSessionItem* now = GetSession(0);
    ASSERT_NE(now, nullptr);
    EXPECT_NE(dynamic_cast<TWaitingSensor*>(now), nullptr);
    EXPECT_EQ(now->GetFriendlyName(), "Lab");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->GetSession(), now);
    EXPECT_EQ(second->GetSession(), other);
    EXPECT_EQ(second->GetSecondSession(), now);
    // A window's tag is its registry position plus one. The window must keep its position through
    // the change.
    EXPECT_EQ(Form->ChildRegistry().ChildAt(firstTag - 1), first.data());
    // The sensor has no interval-counter copy.
    EXPECT_EQ(CopyList(), (std::vector<std::string>{"A", "B", "B'"}));
    EXPECT_EQ(Form->LockDisplayTimer, 0);
}

TEST_F(MainSessionsTest, AFailedChangeStillUnlocksTheDisplayTick) {
    TSessionItem* old = NewSession(stCounter, 0);
    TCountingChild* window = Window(old);
    // The exception comes from rebinding the window, in the middle of the change while the display
    // tick is locked. It must reach the caller and still leave the lock count at 0; a lock left
    // behind would outlast the change.
    window->Throwing = true;
    TFormConnectionSettings dialog;
    dialog.SetOpenParams("none", 0, 0, "", stCounter);
    EXPECT_THROW(Form->DoSessionChange(*old, SourceChangeOf(dialog)), std::runtime_error);
    EXPECT_EQ(Form->LockDisplayTimer, 0);
    // Set back so that a later UpdateSession during teardown cannot throw.
    window->Throwing = false;
}

TEST_F(MainSessionsTest, CommandsGoToTheSessionByteForByte) {
    auto* s = List(std::make_unique<TScriptSession>(0, "USB:1"));
    Form->SendSessionCommand(0x46, "Raw Data", 0);
    // The length is given because the command ends in a zero byte, at which a plain C string would
    // stop.
    Form->SendSessionCommandBytes(std::string("\x20\xff\x00", 3), "Interval", 0);
    Form->SendSessionCommand(0x40, "Mode", 5); // no session: nothing sent
    ASSERT_EQ(s->Commands.size(), 2u);
    EXPECT_EQ(s->Commands[0], "Raw Data:\x46");
    // Twelve bytes: nine for "Interval:" and three for the command, the zero included.
    EXPECT_EQ(s->Commands[1], std::string("Interval:\x20\xff\x00", 12));
}

TEST_F(MainSessionsTest, ASimulatedCounterRunsTheDisplayTimerUntilItIsRemoved) {
    auto* demo = static_cast<TOVNSessionItem*>(NewSession(stCounter, 0));
    demo->SetOpenParams("DemoData", ctDemoNone, 0x00FF00, "");
    auto* played = static_cast<TOVNSessionItem*>(NewSession(stCounter, 1));
    // The file does not exist, so this open must fail. As it is no server connection, one error
    // box is expected and no question.
    played->SetOpenParams(App.Folder.File("missing.txt"), ctFile, 0x0000FF, "");

    ASSERT_TRUE(Form->OpenDevice(*demo, true));
    EXPECT_TRUE(demo->Connected);
    Form->UpdateRunningConnections();
    EXPECT_TRUE(DisplayTimer().Active);

    App.Boxes.Calls.clear();
    EXPECT_FALSE(Form->OpenDevice(*played, false));
    EXPECT_FALSE(played->Connected);
    ASSERT_EQ(App.Boxes.Calls.size(), 1u);
    EXPECT_EQ(App.Boxes.Calls[0].Kind, "error");
    EXPECT_EQ(Form->MessagesCopy().back().Code, 72);

    Form->DoSessionRemove(*demo);
    Form->UpdateRunningConnections();
    // What the simulator posted still gets its tick; then the timer stands.
    if (DisplayTimer().Active) {
        EXPECT_TRUE(Form->DisplayTimerLastRun);
        Form->Started = true;
        Form->DisplayTimerTimer();
    }
    EXPECT_FALSE(DisplayTimer().Active);
    EXPECT_EQ(SyncCount(), 0u);
    // The session whose open failed stays listed; only removal takes a session out.
    EXPECT_EQ(CopyList(), (std::vector<std::string>{"B", "B'"}));
}

namespace {

// The item of that name anywhere in the menu, submenus included.
QAction* FindItem(const QMenu* menu, const QString& name) {
    // Also ends the recursion, since QAction::menu() is null for an item without a submenu.
    if (!menu) return nullptr;
    for (QAction* item : menu->actions()) {
        if (item->objectName() == name) return item;
        if (QAction* found = FindItem(item->menu(), name)) return found;
    }
    return nullptr;
}

// Items above the "&Source" menu's fixed part.
qsizetype SessionItemCount(const TMainForm& form) {
    // The index of the first fixed item equals the number of items before it: 0 means that no
    // session entries are left.
    return form.Source1->actions().indexOf(form.N_Source);
}

} // namespace

TEST_F(MainSessionsTest, ACounterSessionBringsItsMenusAndInfoWindowAndTakesThemAlong) {
    // Stored before the sessions are created, so that each starts with "DemoData" as its open
    // string.
    Settings->WriteString("Session_0_OpenString", "DemoData");
    Settings->WriteString("Session_1_OpenString", "DemoData");
    // Baseline for the log menu, which must gain one item per session and return to this size at
    // the end.
    const qsizetype fixedLogItems = Form->cmdLogShowInfo->actions().size();
    TSessionItem* a = NewSession(stCounter, 0);
    ASSERT_EQ(a->GetOpenString(), "DemoData");

    // One session: its entries stand flat in both menus.
    EXPECT_NE(FindItem(Form->Source1, "cmdSourceMode_0"), nullptr);
    EXPECT_NE(FindItem(Form->Action1, "cmdActionSyncEnable_0"), nullptr);
    EXPECT_NE(FindItem(Form->Window1, "ShowInfoView_0"), nullptr);
    EXPECT_EQ(Form->cmdLogShowInfo->actions().size(), fixedLogItems + 1);
    QPointer<TInfoChild> infoA = dynamic_cast<TInfoChild*>(Form->GetInfoPanel(0));
    ASSERT_TRUE(infoA);
    EXPECT_EQ(infoA->objectName(), "InfoChild_0");
    // The window's controls run the very actions the menus show.
    QAction* phase = FindItem(Form->Source1, "cmdSourceMode_0")->menu()->actions().value(0);
    ASSERT_NE(phase, nullptr);
    // Compares addresses, not texts: window and menu must share one action object, or their states
    // could drift apart.
    EXPECT_EQ(infoA->ModeActions[0].data(), static_cast<QAction*>(TSessionMenus::ItemAction(phase)));
    QAction* sync = TSessionMenus::ItemAction(FindItem(Form->Action1, "cmdActionSyncEnable_0"));
    EXPECT_EQ(infoA->SyncAction.data(), sync);

    // A second session turns both menus into one submenu per session.
    NewSession(stCounter, 1);
    EXPECT_NE(FindItem(Form->Source1, "cmdSource_0"), nullptr);
    EXPECT_NE(FindItem(Form->Source1, "cmdSource_1"), nullptr);
    EXPECT_NE(FindItem(Form->Action1, "cmdAction_Source_1"), nullptr);
    QPointer<TInfoChild> infoB = dynamic_cast<TInfoChild*>(Form->GetInfoPanel(1));
    ASSERT_TRUE(infoB);
    EXPECT_NE(FindItem(Form->Window1, "ShowInfoView_1"), nullptr);

    Form->DoSessionRemove(*GetSession(1));
    // Unlike the graphic windows above, the info window is already deleted when DoSessionRemove
    // returns; no deferred delete has to be delivered first.
    EXPECT_FALSE(infoB);
    EXPECT_EQ(FindItem(Form->Window1, "ShowInfoView_1"), nullptr);
    EXPECT_EQ(FindItem(Form->Source1, "cmdSource_1"), nullptr);
    EXPECT_EQ(FindItem(Form->Action1, "cmdAction_Source_1"), nullptr);
    EXPECT_EQ(Form->cmdLogShowInfo->actions().size(), fixedLogItems + 1);
    EXPECT_TRUE(infoA);

    Form->DoSessionRemove(*a);
    EXPECT_FALSE(infoA);
    EXPECT_EQ(Form->GetInfoPanel(0), nullptr);
    EXPECT_EQ(FindItem(Form->Window1, "ShowInfoView_0"), nullptr);
    EXPECT_EQ(SessionItemCount(*Form), 0);
    EXPECT_TRUE(Form->Action1->actions().isEmpty());
    EXPECT_EQ(Form->cmdLogShowInfo->actions().size(), fixedLogItems);
}
