/*
 * Drives a TChildRegistry, which creates child windows by view type, keeps them by position and
 * looks after their menu entries, caption numbers, settings keys and shared actions. The fixture
 * registers factories that build TTestChild windows, which record the calls made to them. Control
 * runs both ways: a test creates windows through the registry, and the windows report activation
 * and destruction back to it. A tag is the position plus one; position 0 belongs to the message
 * window and the others start at 1. The registry does not own its windows, so whoever creates them
 * has to delete them.
 */
#include "views/QTR_ChildRegistry.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <gmock/gmock.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes/DebugLogCapture.h"
#include "views/ViewTestKit.h"

using ::testing::ElementsAre;

namespace {

class ChildRegistryTest : public ::testing::Test {
protected:
    ChildRegistryTest() : Registry(std::make_unique<TChildRegistry>(Settings)) {
        Registry->WindowMenu = &WindowMenu;
        Registry->GraphCenter = &GraphCenter;
        Registry->MessageClear = &MessageClear;
        Registry->MessageSave = &MessageSave;
        Registry->ViewChange = &ViewChange;
        Registry->MessageList = MessageList;
        Registry->OnWire = [this](std::int32_t viewType, TMDIChild&) { Wired.push_back(viewType); };
        // Every type but the heartbeat window has a class here.
        for (std::int32_t type = 1; type <= CViewTypeCount; ++type) {
            if (type == vtDebug) continue;
            // The type is captured by value because the factory runs long after this loop. It also
            // shows in the caption, so a vtText window is called "Kind3".
            Registry->SetViewFactory(type,
                                     [type](std::int32_t index, TSessionItem* session, TChildEvent onEvent) {
                                         TTestChildOptions options;
                                         options.ViewText = "Kind" + std::to_string(type);
                                         return new TTestChild(index, session, std::move(onEvent), options);
                                     });
        }
    }
    ~ChildRegistryTest() override {
        // The pointers are copied first because deleting a window reports to the registry, which
        // changes the items being walked. The registry may already be gone when a test has reset
        // it.
        std::vector<TMDIChild*> open;
        if (Registry) {
            for (const TChildItem& item : Registry->Items())
                if (item.Child) open.push_back(item.Child);
        }
        for (TMDIChild* child : open)
            delete child;
    }

    // The cast holds because the fixture's factories build only TTestChild. Without a session
    // argument the window gets the fixture's Session, whose captions begin with "[A]".
    TTestChild* Create(std::int32_t type, TSessionItem* session = nullptr, bool restored = false) {
        return static_cast<TTestChild*>(
            Registry->CreateChildView(type, session ? session : &Session, restored));
    }
    // Names come in menu order, so tests can also see where an entry was put.
    std::vector<std::string> MenuNames() const {
        std::vector<std::string> names;
        for (const QAction* action : WindowMenu.actions())
            names.push_back(action->objectName().toStdString());
        return names;
    }
    std::vector<std::string> MenuTexts() const {
        std::vector<std::string> texts;
        for (const QAction* action : WindowMenu.actions())
            texts.push_back(action->text().toStdString());
        return texts;
    }

    TCounterPartsScope Parts;
    TTestCounterSession Session{0};
    TAppSettings Settings;
    QMenu WindowMenu;
    QAction GraphCenter{"GraphCenter"};
    QAction MessageClear{"MessageClear"};
    QAction MessageSave{"MessageSave"};
    QAction ViewChange{"ViewChange"};
    // The message list's class belongs to the main window; here only its address is compared.
    int MessageListTag = 0;
    TMessageList* MessageList = reinterpret_cast<TMessageList*>(&MessageListTag);
    std::vector<std::int32_t> Wired;
    // Declared last, so the settings, menu and actions it refers to exist before it and outlive
    // it.
    std::unique_ptr<TChildRegistry> Registry;
};

TEST_F(ChildRegistryTest, MessageWindowAtZeroAndTheTwentiethWindowDoublesTheArray) {
    TDebugLogCapture log;
    TTestChild* message = Create(vtMessage);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->Tag(), 1);
    EXPECT_EQ(message->objectName(), "MessageChild_1");
    // Create passed the fixture's session, yet the message window ends up without one.
    EXPECT_EQ(message->GetSession(), nullptr);
    EXPECT_EQ(Registry->MessageChild, message);
    // The message window reads its settings under a fixed prefix and is filled once as part of its
    // creation.
    EXPECT_THAT(message->ReadPrefixes, ElementsAre("ViewMessage_"));
    EXPECT_EQ(message->DisplayCalls, 1);
    EXPECT_EQ(message->LastMessages, MessageList);
    // These take positions 1 to 19 with tags 2 to 20; with the message window at 0 all 20 places
    // are in use, and the array has not grown yet.
    for (int i = 1; i <= 19; ++i)
        ASSERT_EQ(Create(vtText)->Tag(), i + 1);
    EXPECT_EQ(Registry->Items().size(), 20u);
    EXPECT_FALSE(log.Contains("verdoppeln"));

    // The next position is 20, which does not fit, so the array grows from 20 to 40 and the window
    // gets tag 21.
    TTestChild* twentieth = Create(vtGraphic);
    EXPECT_EQ(Registry->Items().size(), 40u);
    EXPECT_TRUE(log.Contains("TMainForm.CreateChildView FChildArray verdoppeln, alt=20"));
    EXPECT_EQ(twentieth->Tag(), 21);
    EXPECT_EQ(twentieth->objectName(), "GraphicChild_21");
    EXPECT_EQ(Registry->ChildAt(20), twentieth);
    EXPECT_EQ(Registry->Items()[20].ViewId, vtGraphic);
    EXPECT_EQ(Registry->MaxChildIndex, 20);
    // The places added by the growth must be empty, or a later search would take them for open
    // windows.
    for (std::size_t p = 21; p < 40; ++p)
        EXPECT_EQ(Registry->Items()[p].Child, nullptr);
    // Windows created now read nothing themselves; the caller does.
    EXPECT_TRUE(twentieth->ReadPrefixes.empty());
}

TEST_F(ChildRegistryTest, AReusedPositionDropsTheOldKeysAndGetsANewMenuEntry) {
    TTestChild* first = Create(vtGraphic);
    TTestChild* second = Create(vtText);
    TTestChild* third = Create(vtAllan, nullptr, true);
    EXPECT_EQ(first->objectName(), "GraphicChild_2");
    EXPECT_TRUE(Registry->Items()[3].Restored);
    // Menu names and settings keys use the position, object names the tag: the window at position
    // 1 is GraphicChild_2 and has the entry ShowView_1.
    EXPECT_THAT(MenuNames(), ElementsAre("ShowView_1", "ShowView_2", "ShowView_3"));
    Settings.WriteString("View_2_Left", "5");
    Settings.WriteString("View_2_Channel1_", "1");
    // Begins with "View_2" but not with "View_2_". It must survive when the keys of position 2 are
    // dropped.
    Settings.WriteString("View_20_Left", "6");
    Settings.WriteString("View_3_Left", "7");

    delete second;
    EXPECT_EQ(Registry->ChildAt(2), nullptr);
    // Closing empties only the window pointer. The view type and the stored keys stay until the
    // position is used again.
    EXPECT_EQ(Registry->Items()[2].ViewId, vtText);
    EXPECT_THAT(MenuNames(), ElementsAre("ShowView_1", "ShowView_3"));
    EXPECT_EQ(Settings.IndexOfName("View_2_Left") >= 0, true);

    // Position 2 is the lowest free one, so the tag is 3 again. Only now do its old keys go, so
    // that the new window cannot take over settings of the closed one.
    TTestChild* again = Create(vtStatistic);
    EXPECT_EQ(again->Tag(), 3);
    EXPECT_EQ(again->objectName(), "StatisticChild_3");
    EXPECT_EQ(Settings.IndexOfName("View_2_Left"), -1);
    EXPECT_EQ(Settings.IndexOfName("View_2_Channel1_"), -1);
    EXPECT_GE(Settings.IndexOfName("View_20_Left"), 0);
    EXPECT_GE(Settings.IndexOfName("View_3_Left"), 0);
    // The new entry goes to the end of the menu, not to the place the old one had.
    EXPECT_THAT(MenuNames(), ElementsAre("ShowView_1", "ShowView_3", "ShowView_2"));
    EXPECT_FALSE(Registry->Items()[2].Restored);
    EXPECT_EQ(Registry->ChildAt(3), third);
}

TEST_F(ChildRegistryTest, PositionsAboveMaxChildIndexKeepTheirStoredKeys) {
    // Restoring windows needs keys that were stored before the windows exist. Each Left holds the
    // window's own number, so x() equal to n shows that creating the window did not drop them.
    for (int n = 1; n <= 3; ++n)
        Settings.WriteString(ViewSettingsPrefix(n) + "Left", std::to_string(n));
    for (int n = 1; n <= 3; ++n) {
        TTestChild* child = Create(vtText, nullptr, true);
        child->ReadSettings(Settings, ViewSettingsPrefix(n));
        EXPECT_EQ(child->x(), n);
    }
    EXPECT_EQ(Registry->MaxChildIndex, 3);
}

TEST_F(ChildRegistryTest, TypesWithoutAClassGiveNoneAndLeaveTheRegistryAlone) {
    TDebugLogCapture log;
    // No factory is registered for any of these, vtDebug having been left out by the fixture.
    for (const std::int32_t type : {0, -1, 12, static_cast<int>(vtDebug)}) {
        EXPECT_EQ(Registry->CreateChildView(type, &Session, false), nullptr) << type;
        EXPECT_TRUE(log.Contains("no window for view type " + std::to_string(type)));
    }
    for (const TChildItem& item : Registry->Items()) {
        EXPECT_EQ(item.Child, nullptr);
        EXPECT_EQ(item.ViewId, 0);
    }
    EXPECT_TRUE(MenuNames().empty());
    // Tag 2 is the first ordinary position, so the failed attempts have used none.
    EXPECT_EQ(Create(vtText)->Tag(), 2);
}

TEST_F(ChildRegistryTest, AFailedConstructionLeavesThePositionFree) {
    Registry->SetViewFactory(vtRaw, [](std::int32_t, TSessionItem*, TChildEvent) -> TMDIChild* {
        throw std::runtime_error("no raw data");
    });
    // The factory's exception reaches the caller, and neither a position nor a menu entry is left
    // behind.
    EXPECT_THROW(Registry->CreateChildView(vtRaw, &Session, false), std::runtime_error);
    EXPECT_EQ(Registry->ChildAt(1), nullptr);
    EXPECT_TRUE(MenuNames().empty());
    EXPECT_EQ(Create(vtText)->Tag(), 2);
}

TEST_F(ChildRegistryTest, EqualCaptionsAreNumberedInRegistryOrder) {
    TTestCounterSession other(1);
    TTestChild* a = Create(vtText);
    TTestChild* unique = Create(vtText, &other);
    TTestChild* b = Create(vtText);
    TTestChild* c = Create(vtText);
    // Numbers follow the position and count only equal captions: the window of the other session
    // stands between the first two but gets no number.
    EXPECT_EQ(a->windowTitle(), "[A] Kind3   (1)");
    EXPECT_EQ(b->windowTitle(), "[A] Kind3   (2)");
    EXPECT_EQ(c->windowTitle(), "[A] Kind3   (3)");
    EXPECT_EQ(unique->windowTitle(), "[B] Kind3");
    EXPECT_THAT(MenuTexts(),
                ElementsAre("[A] Kind3   (1)", "[B] Kind3", "[A] Kind3   (2)", "[A] Kind3   (3)"));

    // Closing one of them renumbers the rest at once, and the last one left loses its number. The
    // menu texts follow.
    delete a;
    EXPECT_EQ(b->windowTitle(), "[A] Kind3   (1)");
    EXPECT_EQ(c->windowTitle(), "[A] Kind3   (2)");
    delete b;
    EXPECT_EQ(c->windowTitle(), "[A] Kind3");
    EXPECT_THAT(MenuTexts(), ElementsAre("[B] Kind3", "[A] Kind3"));

    // A title changes what counts as equal once the numbers are made again.
    c->SetTitle("[B] Kind3");
    Registry->UpdateSameCaptionNumbers();
    // The window of the other session has the lower position and therefore gets (1), although its
    // caption was there unchanged all along.
    EXPECT_EQ(unique->windowTitle(), "[B] Kind3   (1)");
    EXPECT_EQ(c->windowTitle(), "[B] Kind3   (2)");
}

TEST(ChildRegistry, MapLegacyViewIdTranslatesOldIdsOnly) {
    // Ids from 1 to 17 are translated, several of them to the same type: 4, 5, 6, 7 and 14 all
    // become 3. Anything outside stays as it is. The mapping may be applied only once to a stored
    // id: 10 becomes 4, and a second pass would turn that into 3.
    const std::map<std::int32_t, std::int32_t> expected = {
        {1, 1},  {2, 1},  {3, 1},   {4, 3},   {5, 3},       {6, 3},      {7, 3},  {8, 8},
        {9, 9},  {10, 4}, {11, 7},  {12, 1},  {13, 1},      {14, 3},     {15, 6}, {16, 2},
        {17, 5}, {0, 0},  {18, 18}, {-1, -1}, {-100, -100}, {1000, 1000}};
    for (const auto& [old, now] : expected)
        EXPECT_EQ(MapLegacyViewId(old), now) << old;
}

TEST(ChildRegistry, KeyNames) {
    EXPECT_EQ(ViewSettingsPrefix(2), "View_2_");
    EXPECT_EQ(ShowViewName(20), "ShowView_20");
}

TEST_F(ChildRegistryTest, EventsOtherThanActivationAndDestructionChangeNothing) {
    TTestChild* first = Create(vtGraphic);
    // Kind 1 is activation; the tag 2 it carries becomes the active child.
    Registry->ChildEvent(1, first->Tag());
    EXPECT_EQ(Registry->ActiveChild, 2);
    TTestChild* second = Create(vtText);
    GraphCenter.setEnabled(true);
    // Both windows send each kind, so a reaction would show whether it concerned the active or the
    // other window.
    for (const std::int32_t kind : {2, -1}) {
        Registry->ChildEvent(kind, second->Tag());
        Registry->ChildEvent(kind, first->Tag());
    }
    EXPECT_EQ(Registry->ActiveChild, 2);
    EXPECT_TRUE(GraphCenter.isEnabled());
    EXPECT_EQ(Registry->ChildAt(1), first);
    EXPECT_EQ(Registry->ChildAt(2), second);
    EXPECT_EQ(first->InactiveCalls, 0);
}

TEST_F(ChildRegistryTest, ActivationSetsTheActionsByWindowKind) {
    struct Expect {
        bool GraphCenter;
        bool Message;
        bool ViewChange;
    };
    const std::map<std::int32_t, Expect> table = {
        {vtGraphic, {true, false, true}},     {vtAllan, {false, false, true}},
        {vtText, {false, false, true}},       {vtRaw, {false, false, true}},
        {vtAllanText, {false, false, true}},  {vtIvc, {false, false, true}},
        {vtTextSensor, {false, false, true}}, {vtMessage, {false, true, false}},
        {vtDGX, {false, false, false}},       {vtStatistic, {false, false, false}},
    };
    // The windows are activated one after the other, so each step must also switch off what the
    // previous window had enabled.
    for (const auto& [type, expect] : table) {
        TTestChild* child = Create(type);
        child->FormActivate();
        EXPECT_EQ(Registry->ActiveChild, child->Tag());
        EXPECT_EQ(GraphCenter.isEnabled(), expect.GraphCenter) << type;
        EXPECT_EQ(MessageClear.isEnabled(), expect.Message) << type;
        EXPECT_EQ(MessageSave.isEnabled(), expect.Message) << type;
        EXPECT_EQ(ViewChange.isEnabled(), expect.ViewChange) << type;
    }
}

TEST_F(ChildRegistryTest, ThePreviousWindowIsToldOnceAndAClosedActiveWindowKeepsItsTag) {
    TTestChild* graphic = Create(vtGraphic);
    TTestChild* stats = Create(vtStatistic);
    graphic->FormActivate();
    stats->FormActivate();
    // Activating the window that is already active must not tell the previous one again.
    stats->FormActivate();
    EXPECT_EQ(graphic->InactiveCalls, 1);
    EXPECT_EQ(stats->InactiveCalls, 0);
    EXPECT_FALSE(GraphCenter.isEnabled());

    const std::int32_t tag = stats->Tag();
    delete stats;
    // The tag of the closed window remains, so code using ActiveChild has to expect an empty
    // position behind it.
    EXPECT_EQ(Registry->ActiveChild, tag);
    EXPECT_FALSE(GraphCenter.isEnabled());
    // The empty position keeps the actions as they were.
    Registry->SetActiveChild(tag);
    EXPECT_FALSE(GraphCenter.isEnabled());
    graphic->FormActivate();
    // The previous position is empty, so nobody is told, and the count stays at the 1 from before.
    EXPECT_EQ(graphic->InactiveCalls, 1);
    EXPECT_TRUE(GraphCenter.isEnabled());
}

TEST_F(ChildRegistryTest, WiringRunsForEveryKindAndDigitalInputsCountOnce) {
    QAction viewText("ViewText");
    Registry->ViewText = &viewText;
    TTestChild* text = Create(vtText);
    TTestChild* dgx = Create(vtDGX);
    EXPECT_THAT(Wired, ElementsAre(vtText, vtDGX));
    EXPECT_EQ(text->DGXCalls, 0);
    EXPECT_EQ(dgx->DGXCalls, 1);
    // Only the table windows open the text view dialog themselves.
    for (std::int32_t type = 1; type <= CViewTypeCount; ++type) {
        if (type == vtDebug || type == vtMessage) continue;
        const bool takesIt = type == vtText || type == vtAllanText || type == vtIvc;
        TMDIChild* child = Create(type);
        EXPECT_EQ(child->ViewTextAction, takesIt ? &viewText : nullptr) << type;
        // Deleting each window frees its position for the next type.
        delete child;
    }
    // None of the other kinds may have been taken for the message window.
    EXPECT_EQ(Registry->MessageChild, nullptr);

    TTestChild* message = Create(vtMessage);
    EXPECT_EQ(Registry->MessageChild, message);
    delete message;
    EXPECT_EQ(Registry->MessageChild, nullptr);
}

TEST_F(ChildRegistryTest, MenuEntryShowsItsWindow) {
    TTestChild* child = Create(vtText);
    ASSERT_FALSE(child->isVisible());
    WindowMenu.actions().at(0)->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(child->isVisible());
}

TEST_F(ChildRegistryTest, ADetachedWindowIsOutOfReachButKeepsItsEntry) {
    TTestChild* first = Create(vtText);
    TTestChild* kept = Create(vtGraphic);
    TTestChild* third = Create(vtText);
    ASSERT_EQ(kept->Tag(), 3);

    // The result tells whether anything changed: a second Detach, like a second Reattach below,
    // returns false.
    EXPECT_TRUE(Registry->Detach(*kept));
    EXPECT_FALSE(Registry->Detach(*kept));
    EXPECT_EQ(Registry->ChildAt(2), nullptr);
    for (const TChildItem& item : Registry->Items())
        EXPECT_NE(item.Child, kept);
    // Its position is not given away while it waits, and its menu entry stays.
    EXPECT_EQ(Create(vtText)->Tag(), 5);
    EXPECT_EQ(MenuNames(),
              (std::vector<std::string>{"ShowView_1", "ShowView_2", "ShowView_3", "ShowView_4"}));

    EXPECT_TRUE(Registry->Reattach(*kept));
    EXPECT_FALSE(Registry->Reattach(*kept));
    EXPECT_EQ(Registry->ChildAt(2), kept);

    // A detached window that is destroyed frees its entry for the next one.
    Registry->Detach(*kept);
    delete kept;
    // The registry hears of the destruction even while the window is detached, so position 2 is
    // free again and gives tag 3.
    EXPECT_EQ(Create(vtText)->Tag(), 3);
    EXPECT_EQ(Registry->ChildAt(1), first);
    EXPECT_EQ(Registry->ChildAt(3), third);
}

TEST_F(ChildRegistryTest, NewClosedMovedAndResizedWindowsAreChanges) {
    int changes = 0;
    Registry->OnChange = [&changes] { ++changes; };
    TTestChild* child = Create(vtText);
    EXPECT_EQ(changes, 1);
    // A hidden window being placed is no change of the user's.
    child->move(child->x() + 10, child->y());
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 1);

    child->show();
    QCoreApplication::processEvents();
    // Showing the window may count as a change itself, so the counter starts again before the
    // move.
    changes = 0;
    child->move(child->x() + 10, child->y());
    QCoreApplication::processEvents();
    // At least one, because a single move or resize may arrive as several events.
    EXPECT_GE(changes, 1);
    changes = 0;
    child->resize(child->width() + 10, child->height());
    QCoreApplication::processEvents();
    EXPECT_GE(changes, 1);

    changes = 0;
    delete child;
    EXPECT_EQ(changes, 1);
}

TEST_F(ChildRegistryTest, WindowsOutlivingTheRegistryNoLongerReportToIt) {
    TTestChild* child = Create(vtText);
    Registry.reset();
    // The registry must clear the callback when it goes; otherwise deleting the window would call
    // into a destroyed object. With the registry gone the fixture finds no windows to delete, so
    // the test does it.
    EXPECT_FALSE(child->OnEvent);
    delete child;
}

} // namespace
