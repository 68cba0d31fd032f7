/*
 * Builds the session menus of a TMainForm and compares captions, object names, tags and action
 * copies with what is expected. A test first adds sessions with AddCounter or AddSensor, then
 * calls AddSessionMenus with a session index, and may afterwards change the session's flags and
 * call an update or remove method. Session 0 works with the form's template actions; later
 * sessions get copies whose names end in the session index. The form's ActionList1 holds templates
 * and copies alike, so its size shows whether copies were made or freed.
 */
#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

#include <memory>

#include "app/AppFixture.h"
#include "app/Main.h"
#include "app/QTR_MainAction.h"
#include "app/QTR_Menu.h"
#include "app/SessionMenuRig.h"
#include "core/OVN_DeviceInfo.h"
#include "logging/App_LogDefinition.h"

namespace {

// Item captions without "&"; separators as "-".
QStringList Captions(const QMenu* menu) {
    // The list has one caption per action, separators included, so an index into it is also valid
    // for menu->actions(). The menu must not be null.
    QStringList captions;
    for (const QAction* item : menu->actions())
        captions << (item->isSeparator() ? QString("-") : QString(item->text()).remove('&'));
    return captions;
}

// Searches the direct entries by object name, not deeper levels. The result is null when no entry
// has the name and also when the entry has no submenu.
QMenu* SubMenu(const QMenu* menu, const QString& name) {
    for (QAction* item : menu->actions())
        if (item->objectName() == name) return item->menu();
    return nullptr;
}

// An empty subclass gives these tests a suite name of their own while the rig supplies the form
// and the helpers.
class SessionMenusTest : public TSessionMenuRig {};

} // namespace

TEST_F(SessionMenusTest, FirstCounterSessionIsFlat) {
    AddCounter();
    AddSessionMenus(0);

    EXPECT_EQ(Captions(Form->Action1),
              QStringList({"Sync Enable", "Diff Reset", "Clear Buffer", "Version", "Show Statistics"}));
    for (QAction* item : Form->Action1->actions()) {
        EXPECT_EQ(item->property(CMenuImageProperty).toInt(), Form->FirstSessionImage)
            << item->text().toStdString();
        EXPECT_FALSE(item->icon().isNull());
    }
    EXPECT_EQ(Form->Action1->actions().first()->objectName(), "cmdActionSyncEnable_0");
    // Session 0 uses the templates themselves: no copies are made.
    EXPECT_EQ(Form->ActionList1.size(), CActionCatalogue.size());

    const QStringList source = Captions(Form->Source1);
    // Stops the test before the fixed indexes below could reach past a shorter list.
    ASSERT_GE(source.size(), 8);
    EXPECT_EQ(source.mid(0, 7),
              QStringList({"Mode", "Interval", "Scrambler", "PPI", "-", "Run Local Server...", "-"}));
    EXPECT_EQ(source[7], "Channel Colors/Names...");
    EXPECT_EQ(source.mid(source.size() - 4),
              QStringList({"Change Source...", "Re-Open Source", "-", "New Source..."}));
    EXPECT_FALSE(source.contains("Remove Source"));
    // The last entry is New Source..., so size - 2 is the separator before it, which must be the
    // form's own N_Source.
    EXPECT_EQ(Form->Source1->actions()[source.size() - 2], Form->N_Source);

    EXPECT_EQ(Captions(SubMenu(Form->Source1, "cmdSourceMode_0")),
              QStringList({"Phase", "Phase Average", "Frequency", "Frequency Average", "Phase Difference",
                           "Phase Avg Difference"}));
    EXPECT_EQ(Captions(SubMenu(Form->Source1, "cmdSourceScrambler_0")),
              QStringList({"in use", "Off", "Auto", "Trim", "-", "Show in Info Box"}));
    EXPECT_EQ(Captions(SubMenu(Form->Source1, "cmdSourcePPI_0")),
              QStringList({"Active", "-", "Show in Info Box"}));
    EXPECT_EQ(Captions(SubMenu(Form->Source1, "cmdSourceAllan_0")),
              QStringList({"Restart Calculation", "Clear Min-/Max Values", "Configuration...", "-",
                           "Show in Info Box"}));
    // The counter's interval menu has 14 entries; other session kinds offer a different range.
    EXPECT_EQ(Captions(SubMenu(Form->Source1, "cmdSourceRate_0")).size(), 14);

    // The session follows its local server through the action.
    ASSERT_NE(Counter(0)->Action, nullptr);
    // Session 0 has no copy of its own, so checking the session's action must show on the template
    // LocalServer.
    Counter(0)->Action->SetChecked(true);
    EXPECT_TRUE(Form->ActionByName("LocalServer")->isChecked());
}

TEST_F(SessionMenusTest, ExpertModeAddsHeartbeatsAndRawModes) {
    Form->Profi = true;
    AddCounter();
    AddSessionMenus(0);
    EXPECT_EQ(Captions(Form->Action1).last(), "Show Heartbeats");
    // mid(6) skips the six modes that the ordinary menu has too and leaves those that expert mode
    // adds.
    EXPECT_EQ(Captions(SubMenu(Form->Source1, "cmdSourceMode_0")).mid(6),
              QStringList({"Raw Data", "Raw Data Average"}));
}

TEST_F(SessionMenusTest, SecondSessionMovesTheFirstIntoSubmenus) {
    AddCounter();
    AddSessionMenus(0);
    AddCounter("Lab");
    AddSessionMenus(1);

    // A session without a name is shown by its letter, index 0 giving A; the name Lab takes the
    // place of the letter B.
    EXPECT_EQ(Captions(Form->Action1), QStringList({"Source A", "Source Lab"}));
    EXPECT_EQ(Form->Action1->actions()[0]->objectName(), "cmdAction_Source_0");
    EXPECT_EQ(Form->Action1->actions()[1]->objectName(), "cmdAction_Source_1");
    EXPECT_EQ(Captions(Form->Source1).mid(0, 2), QStringList({"Source A", "Source Lab"}));
    // The entries of session 0 were built flat, so both submenus are checked: the moved one must
    // have the same shape as the new one. Remove Source appears now that there is more than one
    // session.
    for (const char* name : {"cmdSource_0", "cmdSource_1"}) {
        QMenu* sub = SubMenu(Form->Source1, name);
        ASSERT_NE(sub, nullptr) << name;
        EXPECT_EQ(Captions(sub).last(), "Remove Source") << name;
        EXPECT_EQ(Captions(sub).first(), "Mode") << name;
    }
    // Session 0 moved, its templates did not: its submenu still reaches them.
    EXPECT_EQ(TSessionMenus::ItemAction(SubMenu(Form->Action1, "cmdAction_Source_0")->actions().first()),
              Form->ActionByName("ActionSyncEnable"));

    // The tags of session 1 lie from 256 upwards: 259 is 256 + 3 and 270 is 256 + 14. Groups are
    // raised in the same way, as 258 is 256 + 2, but an action without a group keeps 0.
    struct {
        const char* Name;
        std::int32_t Tag;
        std::int32_t Group;
    } const copies[] = {{"ActionSyncEnable_1", 259, 0},
                        {"Rate10ms_1", 259, 259},
                        {"ScramblerAuto_1", 270, 260},
                        {"ModePhaseDiff_1", 260, 258},
                        {"InfoShowPPI_1", 263, 0}};
    for (const auto& c : copies) {
        TMainAction* action = Form->ActionByName(c.Name);
        ASSERT_NE(action, nullptr) << c.Name;
        EXPECT_EQ(action->Tag, c.Tag) << c.Name;
        EXPECT_EQ(action->GroupIndex, c.Group) << c.Name;
        // The form is the parent of the copies, so they are destroyed with it if their session is
        // never removed.
        EXPECT_EQ(action->parent(), Form) << c.Name;
    }
    // Picking session 1's interval leaves session 0's choice alone.
    Form->ActionByName("Rate1s")->setChecked(true);
    // Rate10ms_1 is in group 259, apart from the group of the templates. With a shared group,
    // checking it would uncheck Rate1s.
    Form->ActionByName("Rate10ms_1")->setChecked(true);
    EXPECT_TRUE(Form->ActionByName("Rate1s")->isChecked());
}

TEST_F(SessionMenusTest, SubmenusStayInSessionOrder) {
    for (int i = 0; i < 3; ++i)
        AddCounter();
    AddSessionMenus(0);
    AddSessionMenus(2);
    // Session 1 comes last, so its submenu has to be inserted between the two present ones and not
    // appended.
    AddSessionMenus(1);
    EXPECT_EQ(Captions(Form->Action1), QStringList({"Source A", "Source B", "Source C"}));
    // The fourth caption is the separator, which shows that the submenus stand before the common
    // entries at the end.
    EXPECT_EQ(Captions(Form->Source1).mid(0, 4), QStringList({"Source A", "Source B", "Source C", "-"}));
}

TEST_F(SessionMenusTest, IntervalRangeAndEntriesFollowTheSessionKind) {
    AddSensor(stSensor, 6);
    AddSensor(stLabJack, 2);
    AddSessionMenus(0);
    AddSessionMenus(1);
    // Sensors have no device actions.
    EXPECT_TRUE(Form->Action1->actions().isEmpty());

    QMenu* sensor = SubMenu(Form->Source1, "cmdSource_0");
    QMenu* labJack = SubMenu(Form->Source1, "cmdSource_1");
    ASSERT_TRUE(sensor && labJack);
    // The range depends on the kind of session: a sensor starts at 100ms, while a LabJack goes
    // from 5ms to 20s.
    EXPECT_EQ(Captions(SubMenu(sensor, "cmdSourceRate_0")).first(), "100ms");
    EXPECT_EQ(Captions(SubMenu(labJack, "cmdSourceRate_1")).first(), "5ms");
    EXPECT_EQ(Captions(SubMenu(labJack, "cmdSourceRate_1")).last(), "20s");
    // Mode, Scrambler, PPI and the local server belong to counters and must be missing here, and
    // the separators must not pile up where they would stand.
    EXPECT_EQ(Captions(sensor), QStringList({"Interval", "-", "Channel Colors/Names...", "Sensor Warnings...",
                                             "-", "Change Source...", "Re-Open Source", "Remove Source"}));
}

TEST_F(SessionMenusTest, IntervalCounterOnlySessionHasNoMeasuringControls) {
    AddCounter();
    // The flag is set before the menus are built, so this covers the build itself; the updating of
    // finished menus has a test of its own.
    Counter(0)->FIVCOnly = true;
    AddSessionMenus(0);
    // Compared with an ordinary counter, Sync Enable and Diff Reset are gone.
    EXPECT_EQ(Captions(Form->Action1), QStringList({"Clear Buffer", "Version", "Show Statistics"}));
    const QStringList source = Captions(Form->Source1);
    EXPECT_EQ(source.mid(0, 4),
              QStringList({"Run Local Server...", "-", "Channel Colors/Names...", "IVC Calibration..."}));
    for (const char* absent :
         {"Mode", "Interval", "Scrambler", "PPI", "Allan Deviation", "Virtual PHM Channels..."})
        EXPECT_FALSE(source.contains(absent)) << absent;
}

TEST_F(SessionMenusTest, NarrowerDeviceKindsPruneTheBuiltMenus) {
    AddCounter();
    AddCounter();
    AddSessionMenus(0);
    AddSessionMenus(1);
    // A PHM2 keeps PPI, the other loses it.
    Counter(0)->FIsPHM2 = true;
    // Both calls get the top menu Source1; the index tells the method which session's submenu to
    // prune.
    Form->SessionMenus().MenuSourceUpdateCFSession(Form->Source1, 0);
    Form->SessionMenus().MenuSourceUpdateCFSession(Form->Source1, 1);
    EXPECT_NE(SubMenu(SubMenu(Form->Source1, "cmdSource_0"), "cmdSourcePPI_0"), nullptr);
    EXPECT_EQ(SubMenu(SubMenu(Form->Source1, "cmdSource_1"), "cmdSourcePPI_1"), nullptr);

    // Turning IVC-only afterwards gives the same entries a fresh IVC-only build has.
    Counter(1)->FIVCOnly = true;
    // The source and action menus are updated by separate calls, and both are needed after the
    // flag has changed.
    Form->SessionMenus().MenuSourceUpdateIVCSession(Form->Source1, 1);
    Form->SessionMenus().MenuActionUpdateSession(Form->Action1, 1);
    const QStringList updated = Captions(SubMenu(Form->Source1, "cmdSource_1"));
    const QStringList updatedActions = Captions(SubMenu(Form->Action1, "cmdAction_Source_1"));
    // A third session built with the flag already set serves as the reference. Comparing with it
    // keeps pruning and building in step, without a second list of captions to maintain.
    AddCounter();
    Counter(2)->FIVCOnly = true;
    AddSessionMenus(2);
    EXPECT_EQ(updated, Captions(SubMenu(Form->Source1, "cmdSource_2")));
    EXPECT_EQ(updatedActions, Captions(SubMenu(Form->Action1, "cmdAction_Source_2")));

    // Session 0 now loses the interval counter entries, while the virtual PHM channels have to
    // stay.
    Counter(0)->FPHMOnly = true;
    Form->SessionMenus().MenuSourceUpdatePHMSession(Form->Source1, 0);
    const QStringList phmOnly = Captions(SubMenu(Form->Source1, "cmdSource_0"));
    EXPECT_FALSE(phmOnly.contains("IVC Calibration..."));
    EXPECT_FALSE(phmOnly.contains("Virtual IVC Channels..."));
    EXPECT_TRUE(phmOnly.contains("Virtual PHM Channels..."));
}

TEST_F(SessionMenusTest, RemovingSessionsFreesSubmenusAndCopiesButNotTemplates) {
    AddCounter();
    AddCounter();
    AddSessionMenus(0);
    AddSessionMenus(1);
    // Taken while session 1 has its copies; the assertion makes sure there is something to free,
    // or the size check after the removal would prove nothing.
    const std::size_t withCopies = Form->ActionList1.size();
    ASSERT_GT(withCopies, CActionCatalogue.size());

    // The logging entry has a remove call of its own, made before MenuRemoveSession drops the
    // session's action copies.
    Form->SessionMenus().MenuLoggingRemoveSession(Form->cmdLogShowInfo, 1);
    EXPECT_TRUE(Form->SessionMenus().MenuRemoveSession(1));
    EXPECT_EQ(Form->ActionList1.size(), CActionCatalogue.size());
    EXPECT_EQ(Form->ActionByName("ActionSyncEnable_1"), nullptr);
    EXPECT_EQ(Captions(Form->Action1), QStringList({"Source A"}));
    EXPECT_EQ(Captions(Form->cmdLogShowInfo), QStringList({"Source A"}));

    Form->SessionMenus().MenuLoggingRemoveSession(Form->cmdLogShowInfo, 0);
    EXPECT_TRUE(Form->SessionMenus().MenuRemoveSession(0));
    EXPECT_EQ(Form->ActionList1.size(), CActionCatalogue.size());
    // Removing session 0 takes the templates out of the menus but must not delete them, because
    // the next session 0 uses them again.
    EXPECT_NE(Form->ActionByName("ActionSyncEnable"), nullptr);
    EXPECT_NE(Form->ActionByName("InfoShowLogging"), nullptr);
    EXPECT_TRUE(Form->Action1->actions().isEmpty());
    // Without sessions, the separator and New Source... are what remains.
    EXPECT_EQ(Captions(Form->Source1), QStringList({"-", "New Source..."}));
    EXPECT_TRUE(Form->SessionMenus().SessionsItems().empty());
    // The session is already gone, so a second removal reports false.
    EXPECT_FALSE(Form->SessionMenus().MenuRemoveSession(0));

    // A later session 1 gets new copies, not the freed ones.
    AddSessionMenus(0);
    AddSessionMenus(1);
    EXPECT_EQ(Form->ActionByName("ActionSyncEnable_1")->Tag, 259);
}

TEST_F(SessionMenusTest, SensorFirstThenTwoCounters) {
    AddSensor(stSensor, 6);
    AddCounter();
    AddCounter();
    for (int i = 0; i < 3; ++i)
        AddSessionMenus(i);
    // The sensor at index 0 has no device actions, so the first action submenu belongs to session
    // 1. Letters follow the session index and not the place in the menu, hence B and C.
    EXPECT_EQ(Captions(Form->Action1), QStringList({"Source B", "Source C"}));

    // An unknown index is refused with false, and the menus stay as they are.
    EXPECT_FALSE(Form->SessionMenus().MenuRemoveSession(99));
    Form->SessionMenus().MenuRemoveSession(0);
    EXPECT_EQ(Captions(Form->Action1), QStringList({"Source B", "Source C"}));
    Form->SessionMenus().MenuRemoveSession(1);
    // The last session left keeps its submenu and is not turned back into the flat form.
    EXPECT_EQ(Captions(Form->Action1), QStringList({"Source C"}));

    GetSession(2)->SetOpenParams("none", -1, 0x0000FF, "Bench");
    // After the rename the captions are refreshed in both menus, and the name Bench takes the
    // place of the letter C.
    Form->SessionMenus().MenuUpdateSessionCaption(2);
    EXPECT_EQ(Captions(Form->Action1), QStringList({"Source Bench"}));
    EXPECT_EQ(Captions(Form->Source1).first(), "Source Bench");
}

TEST_F(SessionMenusTest, ShowInInfoBoxEntriesInSessionOrder) {
    for (int i = 0; i < 3; ++i)
        AddCounter();
    GetSession(1)->SetOpenParams("none", -1, 0x00FF00, "Lab");
    auto& menus = Form->SessionMenus();
    std::vector<std::int32_t> registered;
    // Records the tags of ShowPanel registrations and ignores other kinds.
    const TMenuInfoWindow info = [&](TMenuRegistration kind, std::int32_t tag, TMainAction&) {
        if (kind == TMenuRegistration::ShowPanel) registered.push_back(tag);
    };
    // Sessions 2 and 0 are added without a callback, so just session 1 can register, and the order
    // 2, 0, 1 tests insertion at the front and in the middle.
    menus.MenuLoggingAddSession(Form->cmdLogShowInfo, 2, nullptr);
    menus.MenuLoggingAddSession(Form->cmdLogShowInfo, 0, nullptr);
    menus.MenuLoggingAddSession(Form->cmdLogShowInfo, 1, info);
    // With a name set, this menu shows letter and name together, Source B: Lab, where the session
    // submenus show the name alone.
    EXPECT_EQ(Captions(Form->cmdLogShowInfo), QStringList({"Source A", "Source B: Lab", "Source C"}));
    EXPECT_TRUE(Form->ActionByName("InfoShowLogging_1")->isChecked());
    // A single registration is expected, for session 1: 260 is 256 + 4.
    EXPECT_EQ(registered, std::vector<std::int32_t>({260}));
}

TEST_F(SessionMenusTest, DevicesMenuNamesEachKnownDeviceOnce) {
    // The device list lives as long as the source layer, so it may hold earlier devices.
    TDeviceListScope devices;
    const std::int32_t first = devices.Add(1234);
    const std::int32_t second = devices.Add(0x7FFFFFFF);
    // The expected captions rely on the two devices having neighbouring indexes.
    ASSERT_EQ(second, first + 1);
    auto& menus = Form->SessionMenus();
    menus.MenuDevicesUpdate(Form->Devices1);
    // The second call must rebuild or keep the list; if it appended, the count below would be too
    // high.
    menus.MenuDevicesUpdate(Form->Devices1);
    const QStringList captions = Captions(Form->Devices1);
    // Entries run from index 0 to second, which makes second + 1 of them, whatever devices were
    // there before.
    ASSERT_EQ(captions.size(), second + 1);
    // Serials are shown as eight hexadecimal digits with leading zeros: 1234 is 0x4D2 and becomes
    // 000004D2.
    EXPECT_EQ(captions.mid(first), QStringList({"Orvane device 000004D2", "Orvane device 7FFFFFFF"}));
    EXPECT_EQ(Form->Devices1->actions()[second]->objectName(), QString("cmdDevicesInfo_%1").arg(second));
    // The tag of an entry is its index in the device list, so menu order and list order must
    // agree.
    for (std::int32_t i = 0; i <= second; ++i)
        EXPECT_EQ(TSessionMenus::ItemAction(Form->Devices1->actions()[i])->Tag, i);
    devices.Add(99);
    menus.MenuDevicesUpdate(Form->Devices1);
    EXPECT_EQ(Captions(Form->Devices1).size(), second + 2);
}

TEST_F(SessionMenusTest, LogDefinitionSubmenuCaptionsAndTags) {
    TLogDefinition definition;
    // The file lies below the program folder, so the captions show the path without that folder,
    // as Logs/run.log.
    definition.SetFileName(GetAppDir() + "Logs/run.log");
    Form->SessionMenus().MenuLogAddDefinition(Form->Logging1, 0, definition);
    // The same definition is added again, now enabled, which turns the first entry of its submenu
    // from Open Log File into Close Log File.
    definition.Enabled = true;
    Form->SessionMenus().MenuLogAddDefinition(Form->Logging1, 1, definition);

    // New definitions go to the end of Logging1, so they are found by counting from the back, past
    // the entries the menu already has.
    QAction* first = Form->Logging1->actions().at(Form->Logging1->actions().size() - 2);
    QAction* second = Form->Logging1->actions().last();
    // The caption counts from 1 while the tag counts from 0: index 1 gives &2 and Tag 1. The &
    // makes the digit the shortcut key.
    EXPECT_EQ(first->text(), "&1 Log Logs/run.log");
    EXPECT_EQ(second->text(), "&2 Log Logs/run.log");
    EXPECT_EQ(Captions(first->menu()),
              QStringList({"Open Log File", "Change Log Configuration...", "Remove Log Configuration"}));
    EXPECT_EQ(Captions(second->menu()).first(), "Close Log File");
    EXPECT_EQ(second->property("Tag").toInt(), 1);
    // The entries inside the submenu carry the definition's index too, not just the submenu
    // itself.
    EXPECT_EQ(second->menu()->actions().last()->property("Tag").toInt(), 1);
}

TEST(MenuDebugTexts, BoundsAndObjects) {
    QWidget widget;
    widget.setGeometry(10, 20, 300, 40);
    // The order is left, top, width, height, so the last two numbers are a size and not the right
    // and bottom edges.
    EXPECT_EQ(BoundsToStr(&widget), "10,20,300,40");
    EXPECT_EQ(ObjectToStr(nullptr), "nil");
    QMenu menu;
    // Without an object name the class name stands alone, with no trailing space.
    EXPECT_EQ(ObjectToStr(&menu), "QMenu");
    menu.setObjectName("Source1");
    EXPECT_EQ(ObjectToStr(&menu), "QMenu Source1");
}
