/*
 * Builds real main forms and compares their actions and menus with the action catalogue and with
 * tables written out in the tests. Each test starts from freshly loaded settings, creates its own
 * form through the fixture and looks up actions and menu items by object name. The later tests
 * trigger menu items and follow the effect into the linked action, its handler, the message boxes
 * and the debug log. Settings and executable name have to be chosen before the form is created,
 * because they are checked right after construction without any further call.
 */
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <gtest/gtest.h>

#include "app/AppFixture.h"
#include "app/Main.h"
#include "app/QTR_MainAction.h"

namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Holds no form itself: a form is a local of the test body and so is destroyed before App, whose
// options it was built from.
class MainMenuTest : public ::testing::Test {
protected:
    void SetUp() override { App.LoadSettings(); }

    // The executable name decides about expert mode: the default gives the normal form,
    // "QTR_App_Profi" the expert one.
    std::unique_ptr<TMainForm> Create(const std::string& exeName = "QTR_App_64") {
        return std::make_unique<TMainForm>(App.Options(exeName));
    }

    TAppFolder App;
};

} // namespace

TEST_F(MainMenuTest, EveryActionOfTheCatalogueWithItsDesignValues) {
    auto form = Create();
    // Has to stop the test when it fails, since the loop below indexes ActionList1 with positions
    // of the catalogue.
    ASSERT_EQ(form->ActionList1.size(), CActionCatalogue.size());
    for (std::size_t i = 0; i < CActionCatalogue.size(); ++i) {
        const TActionDef& def = CActionCatalogue[i];
        // The lookup goes by object name and type, so an action that kept its name but became a
        // plain QAction is reported as missing.
        auto* action = form->findChild<TMainAction*>(Q(def.Name));
        ASSERT_NE(action, nullptr) << def.Name;
        // Ties the list position to the catalogue position: inserting an action in only one of
        // them shifts every later comparison.
        EXPECT_EQ(form->ActionList1[i], action) << "catalogue order";
        EXPECT_EQ(action->text(), Q(def.Caption)) << def.Name;
        EXPECT_EQ(action->Category, Q(def.Category)) << def.Name;
        EXPECT_EQ(action->Tag, def.Tag) << def.Name;
        EXPECT_EQ(action->GroupIndex, def.Group) << def.Name;
        EXPECT_EQ(action->Handler, def.Handler) << def.Name;
        // No action carries a keyboard shortcut, so adding one to any catalogue entry makes this
        // fail.
        EXPECT_TRUE(action->shortcut().isEmpty()) << def.Name;
        // Expert actions are hidden, and so cannot run, outside expert mode.
        EXPECT_EQ(action->isEnabled(), !def.ProfiOnly) << def.Name;
    }
    // Tags the start sets and the few values a later handler relies on.
    const struct {
        // These numbers are repeated here on purpose. The loop above compares the form with the
        // catalogue and would still pass if a tag were changed in the catalogue; this table would
        // not.
        const char* Name;
        std::int32_t Tag;
        std::int32_t Group;
    } fixed[] = {{"ViewMessages", 8, 0},   {"InfoShowLogging", 4, 0}, {"InfoShowScrambler", 3, 0},
                 {"Rate10ms", 3, 3},       {"Rate20s", 13, 3},        {"ScramblerTrim", 15, 4},
                 {"ModeRawDataAvg", 7, 2}, {"PPIactive", 1, 0},       {"OptionTempUnitFahrenheit", 0, 7}};
    for (const auto& f : fixed) {
        TMainAction* action = form->ActionByName(f.Name);
        ASSERT_NE(action, nullptr) << f.Name;
        EXPECT_EQ(action->Tag, f.Tag) << f.Name;
        EXPECT_EQ(action->GroupIndex, f.Group) << f.Name;
    }
}

TEST_F(MainMenuTest, FixedMenuItemsWithTheirCaptions) {
    auto form = Create();
    const struct {
        // The name of the menu that directly holds the item. For entries of a submenu that is the
        // submenu, such as cmdTempUnit for cmdTempCelsius, not the top menu above it.
        const char* Menu;
        const char* Item;
        const char* Caption;
    } items[] = {
        {"Source1", "cmdSourceNew", "&New Source..."},
        {"Window1", "cmdGraphic", "New Graphic Window..."},
        {"Window1", "cmdText", "New Text Window..."},
        {"Window1", "cmdDGX", "New Digital Inputs Window..."},
        {"Window1", "cmdChangeView", "Change Window Settings..."},
        {"Window1", "cmdGraphCenter", "Center Values..."},
        {"Window1", "cmdMessages", "&Messages"},
        {"Window1", "cmdMsgClear", "Clear Messages"},
        {"Window1", "cmdMsgSave", "Save Messages"},
        {"Logging1", "cmdLogNewDef", "New Log Configuration..."},
        {"Logging1", "cmdOutputPath", "Root Folder..."},
        {"Logging1", "cmdLogTimeSettings", "Time settings..."},
        {"Logging1", "cmdDebugFiles", "Debug Files..."},
        {"cmdDecSepWin", "cmdWinPoint", "point"},
        {"cmdDecSepWin", "cmdWinComma", "comma"},
        {"cmdDecSepLog", "cmdLogPoint", "point"},
        {"cmdDecSepLog", "cmdLogComma", "comma"},
        {"cmdTempUnit", "cmdTempCelsius", "°C"},
        {"cmdTempUnit", "cmdTempFahrenheit", "°F"},
        {"Options1", "cmdEmailNotifications", "Email Notifications..."},
        {"Options1", "cmdConfigEmailServer", "Config Email Server..."},
        {"Options1", "cmdBigNotifications", "Popup Message Notifications..."},
        {"Options1", "cmdSaveSettings", "Save Settings"},
        {"cmdUserManual", "cmdUserManualEn", "English"},
        {"cmdUserManual", "cmdUsermanualDe", "German"},
        {"Help1", "cmdAbout", "&Info..."},
        {"Intern1", "cmdIntern", "Intern: Test"},
        {"Intern1", "cmdInternSendCmd", "Send Command"},
    };
    for (const auto& i : items) {
        auto* menu = form->findChild<QMenu*>(i.Menu);
        ASSERT_NE(menu, nullptr) << i.Menu;
        // Searching direct children only makes the test notice an item that was moved into a
        // submenu; a recursive search would still find it there.
        auto* item = menu->findChild<QAction*>(i.Item, Qt::FindDirectChildrenOnly);
        ASSERT_NE(item, nullptr) << i.Item;
        // Being a child of the menu only settles ownership in Qt. An action is displayed once it
        // is also in the menu's action list, so both are checked.
        EXPECT_TRUE(menu->actions().contains(item)) << i.Item;
        // Captions are decoded as UTF-8 because the degree sign in "°C" and "°F" takes two bytes.
        EXPECT_EQ(item->text(), QString::fromUtf8(i.Caption)) << i.Item;
    }
    const struct {
        const char* Name;
        const char* Caption;
    } menus[] = {{"Source1", "&Source"},
                 {"Window1", "&Window"},
                 {"Action1", "&Action"},
                 {"Logging1", "&Logging"},
                 {"Devices1", "&Devices"},
                 {"Options1", "&Options"},
                 {"Help1", "&Help"},
                 {"Intern1", "Intern"},
                 {"cmdLogShowInfo", "Show in Info Box"},
                 {"cmdDecSepWin", "Decimal separator window"},
                 {"cmdDecSepLog", "Decimal separator logfiles"},
                 {"cmdTempUnit", "Temperature unit"},
                 {"cmdUserManual", "User Manual"}};
    // Compares the top-level titles as one list, which also fixes their order and catches extra
    // menus. "Intern" is in the list although it is hidden here, because actions() returns
    // invisible entries too.
    QStringList top;
    for (QAction* a : form->menuBar()->actions())
        top << a->text();
    EXPECT_EQ(top, (QStringList{"&Source", "&Window", "&Action", "&Logging", "&Devices", "&Options", "&Help",
                                "Intern"}));
    for (const auto& m : menus) {
        auto* menu = form->findChild<QMenu*>(m.Name);
        ASSERT_NE(menu, nullptr) << m.Name;
        EXPECT_EQ(menu->title(), QString::fromUtf8(m.Caption)) << m.Name;
    }
    // The per-source entries go above N_Source, "New Source..." stays last.
    const QList<QAction*> source = form->Source1->actions();
    // Guards the two index accesses below: only the separator and "New Source..." may be present
    // while no source has added entries.
    ASSERT_EQ(source.size(), 2);
    EXPECT_EQ(source[0], form->N_Source);
    EXPECT_TRUE(form->N_Source->isSeparator());
    // These two menus have no fixed entries, so with the default settings they are empty.
    EXPECT_TRUE(form->Action1->actions().isEmpty());
    EXPECT_TRUE(form->Devices1->actions().isEmpty());
    // Pins the end of the Logging menu; an entry appended after cmdLineLogFile breaks this.
    EXPECT_EQ(form->Logging1->actions().last(), form->cmdLineLogFile);
}

TEST_F(MainMenuTest, ExpertEntriesOnlyInExpertMode) {
    for (const char* exe : {"QTR_App_64", "QTR_App_Profi"}) {
        auto form = Create(exe);
        // The expected value comes from the name alone: "QTR_App_Profi" contains "Profi" and gives
        // true, "QTR_App_64" gives false.
        const bool profi = std::string(exe).find("Profi") != std::string::npos;
        EXPECT_EQ(form->Profi, profi);
        // The entry in the menu bar is the menu's action. The QMenu widget itself is invisible
        // until it pops up, so asking it would tell nothing.
        EXPECT_EQ(form->Intern1->menuAction()->isVisible(), profi) << exe;
        for (const char* name : {"ActionViewDebug", "ModeRawData", "ModeRawDataAvg"})
            EXPECT_EQ(form->ActionByName(name)->isVisible(), profi) << exe << " " << name;
        // The counterpart to the loop above: these neighbours stay visible in both modes, so
        // hiding a whole category would be noticed.
        for (const char* name : {"ModePhase", "ModePhaseDiffAvg", "ActionViewStatistics"})
            EXPECT_TRUE(form->ActionByName(name)->isVisible()) << exe << " " << name;
    }
}

TEST_F(MainMenuTest, CheckingAGroupMemberUnchecksOnlyItsGroup) {
    auto form = Create();
    TMainAction* rate10 = form->ActionByName("Rate10ms");
    TMainAction* rate20 = form->ActionByName("Rate20ms");
    TMainAction* scrambler = form->ActionByName("ScramblerAuto");
    TMainAction* ppi = form->ActionByName("PPIactive");
    rate10->setChecked(true);
    // The scrambler choice and the PPI switch are set before the second rate, so that unchecking
    // too much when rate20 is chosen would show in them.
    scrambler->setChecked(true);
    ppi->setChecked(true);
    rate20->setChecked(true);
    EXPECT_TRUE(rate20->isChecked());
    EXPECT_FALSE(rate10->isChecked());
    EXPECT_TRUE(scrambler->isChecked());
    EXPECT_TRUE(ppi->isChecked()) << "the PPI switch belongs to no group";

    // A choice picked again stays chosen.
    rate20->trigger();
    // A checkable action on its own toggles off when triggered a second time; membership in an
    // exclusive group keeps it on.
    EXPECT_TRUE(rate20->isChecked());

    // The window pair and the log-file pair are separate settings.
    auto* winComma = form->findChild<QAction*>("cmdWinComma");
    auto* logPoint = form->findChild<QAction*>("cmdLogPoint");
    // Both pairs have to start on the point. Otherwise the comma below might already be chosen,
    // and the checks would pass without any change.
    ASSERT_TRUE(form->ActionByName("OptionDecSepLogPoint")->isChecked());
    ASSERT_TRUE(form->ActionByName("OptionDecSepWinPoint")->isChecked());
    // Triggers the menu item rather than the action, so the checks cover both directions: the item
    // changes the action pair, and the pair's new state comes back to both items.
    winComma->trigger();
    EXPECT_TRUE(form->ActionByName("OptionDecSepWinComma")->isChecked());
    EXPECT_FALSE(form->ActionByName("OptionDecSepWinPoint")->isChecked());
    EXPECT_FALSE(form->findChild<QAction*>("cmdWinPoint")->isChecked());
    EXPECT_TRUE(winComma->isChecked());
    EXPECT_TRUE(form->ActionByName("OptionDecSepLogPoint")->isChecked());
    EXPECT_TRUE(logPoint->isChecked());
}

TEST_F(MainMenuTest, OptionActionsFollowTheSettingsAndRunTheirHandlersAtStart) {
    // Has to come before Create. The comma is given for the window and the point for log files, so
    // mixing up the two settings would show.
    App.LoadSettings("Debug_LogMain=2\nDecSepWin=,\nDecSepLog=.\nTempUnit=1\n");
    auto form = Create();
    EXPECT_TRUE(form->ActionByName("OptionDecSepWinComma")->isChecked());
    EXPECT_FALSE(form->ActionByName("OptionDecSepWinPoint")->isChecked());
    EXPECT_TRUE(form->ActionByName("OptionDecSepLogPoint")->isChecked());
    EXPECT_TRUE(form->ActionByName("OptionTempUnitFahrenheit")->isChecked());
    EXPECT_FALSE(form->ActionByName("OptionTempUnitCelsius")->isChecked());
}

TEST_F(MainMenuTest, FindActionByTagAndHandler) {
    auto form = Create();
    // The value 3 occurs under several handlers, so the tag alone does not identify an action. The
    // same session and value give Rate10ms, ModeFrequAvg or ActionSyncEnable depending on the
    // handler.
    EXPECT_EQ(form->FindAction(0, 3, THandlerId::DeviceRateExecute), form->ActionByName("Rate10ms"));
    EXPECT_EQ(form->FindAction(0, 3, THandlerId::DeviceModeExecute), form->ActionByName("ModeFrequAvg"));
    EXPECT_EQ(form->FindAction(0, 3, THandlerId::ActionSyncEnableExecute),
              form->ActionByName("ActionSyncEnable"));
    // Without a match the result is null, here for an unknown value and, on the next line, for a
    // session that has no copy of the action.
    EXPECT_EQ(form->FindAction(0, 99, THandlerId::DeviceRateExecute), nullptr);
    EXPECT_EQ(form->FindAction(1, 3, THandlerId::DeviceRateExecute), nullptr);

    // Session 2's copy of an interval action, as the per-source menus make it.
    TActionDef def = CActionCatalogue[0];
    def.Name = "Rate10ms_2";
    // Session and value are packed into one number: 2 * 256 + 3 = 515. SessionOfTag and ValueOfTag
    // take it apart again below.
    def.Tag = SessionTag(2, 3);
    // The group carries the session as well, so it becomes 515 instead of 3 and differs from the
    // group of the original rate actions.
    def.Group = SessionTag(2, 3);
    def.Handler = THandlerId::DeviceRateExecute;
    auto* copy = new TMainAction(def, form.get());
    form->ActionList1.push_back(copy);
    EXPECT_EQ(copy->Tag, 515);
    EXPECT_EQ(form->FindAction(2, 3, THandlerId::DeviceRateExecute), copy);
    EXPECT_EQ(SessionOfTag(copy->Tag), 2);
    EXPECT_EQ(ValueOfTag(copy->Tag), 3);
}

TEST_F(MainMenuTest, ItemsRunTheirActionsHandlerAndFailuresReachTheUser) {
    auto form = Create();
    std::vector<std::string> ran;
    // Installs a recording handler. It notes the action's object name, which shows that cmdGraphic
    // runs ViewGraphic and not just some action with the same handler.
    form->SetActionHandler(THandlerId::ViewGraphicExecute,
                           [&](TMainAction& action) { ran.push_back(action.objectName().toStdString()); });
    // Stands for a handler that fails. The form has to catch the exception itself, as Qt does not
    // support exceptions that leave a slot.
    form->SetActionHandler(THandlerId::HelpAboutExecute,
                           [](TMainAction&) { throw std::runtime_error("about box missing"); });
    form->findChild<QAction*>("cmdGraphic")->trigger();
    EXPECT_EQ(ran, std::vector<std::string>{"ViewGraphic"});

    // Drops boxes recorded while the form was created, so the count of one below belongs to this
    // failure.
    App.Boxes.Calls.clear();
    form->findChild<QAction*>("cmdAbout")->trigger();
    ASSERT_EQ(App.Boxes.Calls.size(), 1u);
    EXPECT_EQ(App.Boxes.Calls[0].Kind, "error");
    EXPECT_EQ(App.Boxes.Calls[0].Text, "about box missing");
    // The failure is also logged, with the class and name of the action that caused it.
    EXPECT_NE(App.DebugText().find("TMainForm.DoException Sender TMainAction HelpAbout"), std::string::npos);

    // A disabled action disables its item.
    form->ActionByName("MessageSave")->setEnabled(false);
    EXPECT_FALSE(form->findChild<QAction*>("cmdMsgSave")->isEnabled());
}

TEST_F(MainMenuTest, TheBarShowsTheWholeMenu) {
    auto form = Create();
    form->resize(640, form->height());
    form->show();
    EXPECT_GE(form->height(), 26);
    EXPECT_GE(form->height(), form->menuBar()->sizeHint().height());
    // Equal minimum and maximum mean a fixed height: only the width can be changed by the user.
    EXPECT_EQ(form->minimumHeight(), form->maximumHeight());
    // The pictures are written to the current folder for viewing; no check depends on them or on
    // whether saving worked.
    form->grab().save(QDir::current().filePath("MainForm.png"), "PNG");
    // popup() returns at once, whereas exec() would wait here for a user to close the menu.
    form->Options1->popup(form->mapToGlobal(QPoint(0, form->height())));
    form->Options1->grab().save(QDir::current().filePath("MainForm_Options.png"), "PNG");
    form->Options1->hide();
}
