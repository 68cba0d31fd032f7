/*
 * Checks the info window of a session: which panels it shows, its caption and status lines, the
 * log boxes, debug controls, PPI offset, mode and interval lists, and scrambler and sync buttons.
 * Tests bind counting actions to the window and click its controls, then compare the runs. The
 * opposite path uses the Set methods, which bring in the device's state and must change the
 * display without running an action. Hooks, message boxes and expert mode are shared by the whole
 * process, so the fixture sets them before each test and clears them afterwards.
 */
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/OVN_Colors.h"
#include "core/App_Settings.h"
#include "fakes/RecordingMessageBoxes.h"
#include "sessions/QTR_CounterSession.h"
#include "views/InfoWin.h"
#include "views/InfoWinStatus.h"
#include "views/ViewTestKit.h"

namespace {

// A stand-in for the main window's action: counts its runs; a show action
// toggles itself and shows or hides its panel as the main window's does.
struct TActionCounter {
    std::map<QAction*, int> Runs;
    // The owner deletes the action. The count hangs on triggered, which Qt emits for a click or a
    // trigger but not for setChecked, so showing a state from the program never counts as a run.
    QAction* Make(QObject* owner, const char* text, bool checkable = false) {
        auto* action = new QAction(text, owner);
        action->setCheckable(checkable);
        Runs[action] = 0;
        QObject::connect(action, &QAction::triggered, [this, action] { ++Runs[action]; });
        return action;
    }
    // Comparing the sum as well as a single count proves that no other action ran.
    int Total() const {
        int sum = 0;
        for (const auto& [action, runs] : Runs)
            sum += runs;
        return sum;
    }
};

class InfoWinTest : public ::testing::Test {
protected:
    // Hooks must stand before a test builds its window. The lambdas read the fixture's members
    // when they are called, so a test may change Definitions and build the log boxes again.
    void SetUp() override {
        SetMessageBoxes(&Boxes);
        SetSessionProfi(false);
        TInfoHooks hooks;
        // The main window's lower right corner, from which the settings test derives the default
        // positions.
        hooks.MainRight = 1000;
        hooks.MainBottom = 700;
        hooks.LogDefinitions = [this] { return Definitions; };
        hooks.ToggleLogDefinition = [this](std::int32_t index) { Toggled.push_back(index); };
        hooks.DebugEnable = [this](std::int32_t session, std::int32_t debug, std::int32_t stream, bool test) {
            DebugCalls.push_back({session, debug, stream, test ? 1 : 0});
        };
        SetInfoHooks(hooks);
    }
    // Runs before the members are destroyed, so neither the hooks nor the message box pointer
    // outlive the fixture.
    void TearDown() override {
        SetMessageBoxes(nullptr);
        SetSessionProfi(false);
        SetInfoHooks({});
    }

    // The window gets a plain pointer to the session. Tests therefore declare the session first,
    // so that it is destroyed after the window.
    std::unique_ptr<TOVNSessionItem> Counter(int index, const std::string& friendly = "Lab") {
        auto session = std::make_unique<TOVNSessionItem>(-1, index, nullptr, nullptr);
        session->SetOpenParams("USB:PHM", 0, 0x00C0FF, friendly);
        return session;
    }

    // The show actions of panels 3, 4, 6 and 7 as the per-source menu binds them.
    void BindShowActions(TInfoChild& window) {
        for (int id : {3, 4, 6, 7}) {
            QAction* action = Actions.Make(&window, "Show in Info Box", true);
            // Make has already connected the counter. The action's new check state, which the
            // click has toggled, is passed on as the panel's visibility.
            QObject::connect(action, &QAction::triggered, &window,
                             [&window, id](bool checked) { window.ShowPanel(id, checked); });
            window.SetShowPanelAction(id, action);
        }
    }

    static QFrame* Panel(QWidget& w, const char* name) { return w.findChild<QFrame*>(name); }
    // A child that is not found fails the test by name, but execution goes on and null is
    // returned.
    template <class T> static T* Find(QWidget& w, const char* name) {
        T* child = w.findChild<T*>(name);
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    static QColor TextColor(QWidget* w, QPalette::ColorRole role = QPalette::WindowText) {
        return w->palette().color(role);
    }

    TRecordingMessageBoxes Boxes;
    TActionCounter Actions;
    // One entry per definition slot. An entry without a value is an unused slot: it gets no box,
    // yet the slots after it keep their numbers.
    std::vector<std::optional<bool>> Definitions;
    std::vector<std::int32_t> Toggled;
    // In the order session, debug level, stream level and test reports, the last as 1 or 0.
    std::vector<std::array<int, 4>> DebugCalls;
};

// A key press as the keyboard delivers it; a refused key never reaches the edit.
void Key(QWidget* target, int key, const QString& text = {}) {
    // With key 0 the code comes from the text, which then must not be empty: "x" gives the code of
    // X, the same as Qt's key constant.
    const int code = key ? key : text.at(0).toUpper().unicode();
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

// Names come in the fixed order of this list, not by position on the screen. isHidden also works
// for a window that was never shown, where isVisible would be false for every panel.
std::vector<std::string> ShownPanels(TInfoChild& w) {
    std::vector<std::string> names;
    for (const char* name : {"PanelIntern", "PanelMode", "PanelRate", "PanelScrambler", "PanelLogging",
                             "PanelAllan", "PanelPPI", "PanelStatus"}) {
        auto* panel = w.findChild<QFrame*>(name);
        if (panel && !panel->isHidden()) names.push_back(name);
    }
    return names;
}

TEST_F(InfoWinTest, PanelsFollowTheKindOfSession) {
    using V = std::vector<std::string>;
    auto counter = Counter(0);
    TInfoChild plain(nullptr, counter.get());
    // Without show actions there would be nothing for the button to hide: it acts on the panels
    // that have one, here scrambler and logging.
    BindShowActions(plain);
    EXPECT_EQ(plain.PanelCount, 4);
    EXPECT_EQ(ShownPanels(plain),
              (V{"PanelMode", "PanelRate", "PanelScrambler", "PanelLogging", "PanelStatus"}));
    auto* show = Find<QPushButton>(plain, "btnShow");
    EXPECT_EQ(show->text(), "Show less");
    const int fullHeight = plain.height();
    (show)->click();
    // Mode and interval have no show action and stay.
    EXPECT_EQ(ShownPanels(plain), (V{"PanelMode", "PanelRate", "PanelStatus"}));
    EXPECT_EQ(show->text(), "Show all");
    EXPECT_LT(plain.height(), fullHeight);
    (show)->click();
    EXPECT_EQ(ShownPanels(plain),
              (V{"PanelMode", "PanelRate", "PanelScrambler", "PanelLogging", "PanelStatus"}));
    EXPECT_EQ(plain.height(), fullHeight);

    TTestCounterSession sensor(1, false);
    sensor.SessionType = stSensor;
    // The interval list starts at the session's lowest rate index, so index 6 makes "100ms" the
    // first entry.
    sensor.MinRateIndex = 6;
    TInfoChild sensorWindow(nullptr, &sensor);
    // The Allan panel belongs to the expected set here; the counter window above has no Allan
    // action and does not show it.
    sensorWindow.SetAllanAction(1, Actions.Make(&sensorWindow, "Restart"));
    sensorWindow.UpdateSession();
    EXPECT_EQ(ShownPanels(sensorWindow), (V{"PanelRate", "PanelLogging", "PanelAllan"}));
    for (const char* name : {"btnShow", "SyncEnableBox", "btnReCenter"})
        EXPECT_TRUE(Find<QWidget>(sensorWindow, name)->isHidden()) << name;
    EXPECT_EQ(Find<QComboBox>(sensorWindow, "ComboRate")->itemText(0), "100ms");

    auto ivc = Counter(2);
    // Set before the window is built, as the constructor already chooses the panels by it.
    ivc->FIVCOnly = true;
    TInfoChild ivcWindow(nullptr, ivc.get());
    EXPECT_EQ(ShownPanels(ivcWindow), (V{"PanelLogging", "PanelStatus"}));
    EXPECT_TRUE(Find<QWidget>(ivcWindow, "SyncEnableBox")->isHidden());
}

TEST_F(InfoWinTest, CaptionColourAndStatusLines) {
    auto session = Counter(0);
    TInfoChild window(nullptr, session.get());
    EXPECT_EQ(window.windowTitle(), "Info[A: Lab]");
    EXPECT_EQ(window.palette().color(QPalette::Window), ColorToQColor(0x00C0FF));
    auto* item = new QAction(&window);
    // The menu item takes the caption at once, and UpdateSession later renews both together. An
    // empty friendly name drops the colon too: "Info[A]".
    window.SetShowMenuItem(item);
    EXPECT_EQ(item->text(), "Info[A: Lab]");

    session->SetOpenParams("USB:PHM", 0, 0x00C0FF, "");
    window.UpdateSession();
    EXPECT_EQ(window.windowTitle(), "Info[A]");
    EXPECT_EQ(item->text(), "Info[A]");

    session->SetLastTimeStamp("1234");
    session->PHM_DM->BaseSetChannelCount(4);
    session->IVC_DM->BaseSetChannelCount(2);
    window.UpdateStatus();
    EXPECT_EQ(Find<QLabel>(window, "LabelStatus")->text(), "Sync: 1234  Lost: 0  User: -");
    EXPECT_EQ(Find<QLabel>(window, "LabelStatus2")->text(), "PHM: 4   IVC: 2   DGX: -");

    // Values never set appear as "-", while the count of lost items starts at 0.
    TInfoStatus status;
    status.UserID = 3;
    status.DGXCards = 2;
    EXPECT_EQ(FormatStatusLine(status), "Sync: -  Lost: 0  User: 3");
    EXPECT_EQ(FormatStatusLine2(status), "PHM: -   IVC: -   DGX: 2");
}

TEST_F(InfoWinTest, LogBoxesGoTwoPerRowAndSwitchTheirDefinition) {
    // Slot 2 is unused. The last box is still called LogBox_3 and reads "Log 4", the slot number
    // plus one.
    Definitions = {true, false, std::nullopt, false};
    auto session = Counter(0);
    TInfoChild window(nullptr, session.get());
    window.CreateLogBoxes();
    auto* first = Find<QCheckBox>(window, "LogBox_0");
    auto* second = Find<QCheckBox>(window, "LogBox_1");
    auto* third = Find<QCheckBox>(window, "LogBox_3");
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->text(), "Log 1");
    EXPECT_EQ(second->text(), "Log 2");
    EXPECT_EQ(third->text(), "Log 4");
    EXPECT_TRUE(first->isChecked());
    EXPECT_EQ(first->y(), second->y());
    EXPECT_GT(second->x(), first->x());
    // Places are given by box and not by slot: the third box opens the second row at the left,
    // leaving no gap for the unused slot.
    EXPECT_GT(third->y(), first->y());
    EXPECT_EQ(third->x(), first->x());
    EXPECT_TRUE(Find<QLabel>(window, "LabelNoLogs")->isHidden());
    auto* logging = Panel(window, "PanelLogging");
    // The panel grows with its boxes and keeps at least 20 pixels below the last one.
    EXPECT_GE(logging->height(), third->y() + third->height() + 20);

    (third)->click();
    // The hook receives the slot number 3, not 2, the box's place in the window.
    EXPECT_EQ(Toggled, std::vector<std::int32_t>{3});

    // Rebuilt after the definitions changed: the old boxes go.
    Definitions.clear();
    window.CreateLogBoxes();
    // No events are handled in between, so the old boxes must be gone when CreateLogBoxes returns.
    EXPECT_EQ(window.findChild<QCheckBox*>("LogBox_0"), nullptr);
    EXPECT_FALSE(Find<QLabel>(window, "LabelNoLogs")->isHidden());
}

TEST_F(InfoWinTest, ExpertModeShowsDebugBelowNoneDefinedAndEightModes) {
    // Expert mode is looked at when a window is built. The second window below, built after it is
    // switched off, gets six modes and no intern panel.
    SetSessionProfi(true);
    auto session = Counter(0);
    // These levels are the base for every call expected below, since the recording hook never
    // changes the session.
    session->DebugLevel = 1;
    session->FDebugStream = 2;
    TInfoChild window(nullptr, session.get());
    window.CreateLogBoxes();
    auto* none = Find<QLabel>(window, "LabelNoLogs");
    auto* debug = Panel(window, "SubPanelLoggingDebug");
    EXPECT_EQ(none->text(), "none defined");
    EXPECT_FALSE(none->isHidden());
    EXPECT_FALSE(debug->isHidden());
    EXPECT_GE(debug->y(), none->y() + none->height());
    EXPECT_GE(Panel(window, "PanelLogging")->height(), debug->y() + debug->height());
    EXPECT_FALSE(Panel(window, "PanelIntern")->isHidden());

    auto* modes = Find<QComboBox>(window, "ComboMode");
    ASSERT_EQ(modes->count(), 8);
    EXPECT_EQ(modes->itemText(6), "Raw Data");
    EXPECT_EQ(modes->itemText(7), "Raw Data Avg.");

    // Each debug control replaces only its own level.
    Find<QRadioButton>(window, "RgStream_Off")->click();
    Find<QRadioButton>(window, "RgDebug_All")->click();
    Find<QCheckBox>(window, "cbTestReports")->click();
    ASSERT_EQ(DebugCalls.size(), 3u);
    EXPECT_EQ(DebugCalls[0], (std::array<int, 4>{0, 1, 0, 0}));
    // Stream is 2 again although the click before asked for 0: each call takes the levels it does
    // not change from the session, not from the buttons.
    EXPECT_EQ(DebugCalls[1], (std::array<int, 4>{0, 2, 2, 0}));
    EXPECT_EQ(DebugCalls[2], (std::array<int, 4>{0, 1, 2, 1}));
    // Setting the selection from the program moves the buttons but calls no hook, so the count
    // stays at 3.
    window.SetDebugSelection(2, 1, false);
    EXPECT_EQ(DebugCalls.size(), 3u);
    EXPECT_TRUE(Find<QRadioButton>(window, "RgStream_Error")->isChecked());

    SetSessionProfi(false);
    TInfoChild plain(nullptr, session.get());
    EXPECT_EQ(Find<QComboBox>(plain, "ComboMode")->count(), 6);
    EXPECT_TRUE(Panel(plain, "PanelIntern")->isHidden());
}

TEST_F(InfoWinTest, SettingsPlaceTheWindowAndKeepItsHeight) {
    auto first = Counter(0);
    auto third = Counter(2);
    TInfoChild a(nullptr, first.get());
    TInfoChild c(nullptr, third.get());
    TAppSettings settings;
    // A stored wish to show panel 7 has no effect, as this session has no PPI. Panel 3 is hidden
    // by its stored value.
    settings.WriteBool("Info_2_Panel_7", true);
    settings.WriteBool("Info_2_Panel_3", false);
    a.ReadSettings(settings, "Info_0_");
    c.ReadSettings(settings, "Info_2_");
    // By default the window's right edge meets the main window's at 1000 and its top lies one
    // pixel below 700. The window of session 2 is shifted by 40 to the left and down.
    EXPECT_EQ(a.x(), 1000 - a.width());
    EXPECT_EQ(a.y(), 701);
    EXPECT_EQ(c.x(), a.x() - 40);
    EXPECT_EQ(c.y(), a.y() + 40);
    // ReadSettings writes the position it chose into the store; -1 would mean the key was not
    // added.
    EXPECT_EQ(settings.ReadInteger("Info_2_Left", -1), c.x());
    EXPECT_TRUE(Panel(c, "PanelPPI")->isHidden());
    EXPECT_TRUE(Panel(c, "PanelScrambler")->isHidden());

    c.move(50, 60);
    c.SaveSettings(settings, "Info_2_");
    EXPECT_EQ(settings.ReadInteger("Info_2_Left", -1), 50);
    // Each default is the opposite of the expected value, so an absent key cannot pass. The true
    // stored for panel 7 has been replaced by the real state.
    EXPECT_FALSE(settings.ReadBool("Info_2_Panel_3", true));
    EXPECT_FALSE(settings.ReadBool("Info_2_Panel_7", true));
    EXPECT_TRUE(settings.ReadBool("Info_2_Panel_4", false));

    const int height = c.height();
    EXPECT_EQ(height, c.FFreezedHeight);
    // The height follows from the panels, so a taller size is taken back.
    c.resize(c.width(), height + 80);
    EXPECT_EQ(c.height(), height);

    // The window refuses to close while its session exists.
    c.show();
    EXPECT_FALSE(c.close());
}

TEST_F(InfoWinTest, PpiOffsetInput) {
    auto session = Counter(0);
    // The PPI panel depends on this flag, which must be set before the window is built.
    session->FHasPPI = true;
    TInfoChild window(nullptr, session.get());
    EXPECT_FALSE(Panel(window, "PanelPPI")->isHidden());
    int beeps = 0;
    window.Beep = [&beeps] { ++beeps; };
    QAction* ppi = Actions.Make(&window, "control PPI", true);
    window.SetPPIAction(ppi);
    auto* input = Find<QLineEdit>(window, "PPIoffsetInput");
    auto* use = Find<QCheckBox>(window, "cbUsePPI");
    auto* plus = Find<QPushButton>(window, "btnPlus");
    auto* minus = Find<QPushButton>(window, "btnMinus");
    // Taken before the first input, to check later that the red colour of a pending input goes
    // away.
    const QColor normal = TextColor(input, QPalette::Text);

    // setText goes past the key filter, so texts that cannot be typed still reach the validation
    // on Enter.
    auto enter = [&](const char* text) {
        input->setText(text);
        Key(input, Qt::Key_Return);
    };
    enter("20000");
    EXPECT_EQ(window.GetPPIoffset(), 20000);
    EXPECT_TRUE(Boxes.Calls.empty());
    // Values just outside the range, mixed text and empty text each bring a message box. The box
    // then returns to the last accepted 20000 in its normal colour.
    for (const char* bad : {"20001", "-20001", "12a", ""}) {
        enter(bad);
        ASSERT_FALSE(Boxes.Calls.empty()) << bad;
        EXPECT_EQ(Boxes.Calls.back().Text, std::string("Invalid input PPI offset: ") + bad);
        EXPECT_EQ(input->text(), "20000") << bad;
        EXPECT_EQ(TextColor(input, QPalette::Text), normal);
    }
    EXPECT_EQ(window.GetPPIoffset(), 20000);
    EXPECT_EQ(Actions.Total(), 0) << "the box is off: Enter runs nothing";

    // Typing colours the input red; a letter is refused with a beep.
    input->setText("");
    for (char c : std::string("-1x9"))
        Key(input, 0, QString(QChar(c)));
    EXPECT_EQ(input->text(), "-19");
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(TextColor(input, QPalette::Text), ColorToQColor(clRed));
    Key(input, Qt::Key_Escape);
    EXPECT_EQ(input->text(), "20000");
    EXPECT_EQ(TextColor(input, QPalette::Text), normal);

    // Steps stop short of the limits.
    enter("19999");
    (plus)->click();
    // A step from 19999 would reach 20000. That value is accepted when typed, as shown above, but
    // not by a step, so the offset stays.
    EXPECT_EQ(window.GetPPIoffset(), 19999);
    EXPECT_EQ(input->text(), "19999");
    enter("-19999");
    (minus)->click();
    EXPECT_EQ(window.GetPPIoffset(), -19999);
    (plus)->click();
    EXPECT_EQ(window.GetPPIoffset(), -19998);
    EXPECT_EQ(Actions.Total(), 0);

    // Checking the box takes the shown value and runs the action once; while
    // checked a step sends at once and keeps PPI on.
    input->setText("150");
    (use)->click();
    // No Enter was pressed: the click on the box itself accepts the 150.
    EXPECT_EQ(window.GetPPIoffset(), 150);
    EXPECT_EQ(Actions.Runs[ppi], 1);
    EXPECT_TRUE(ppi->isChecked());
    EXPECT_EQ(TextColor(Find<QLabel>(window, "LabelPPI")), ColorToQColor(clRed));
    (plus)->click();
    EXPECT_EQ(Actions.Runs[ppi], 2);
    // Triggering a checkable action flips its state. The window has to make up for that, or the
    // second run would switch PPI off.
    EXPECT_TRUE(ppi->isChecked());
    EXPECT_EQ(window.GetPPIoffset(), 151);

    // An invalid input while switching on runs nothing and leaves the box off.
    window.SetPPIindex(0);
    input->setText("99999");
    (use)->click();
    EXPECT_EQ(Boxes.Calls.back().Caption, "PPI offset");
    EXPECT_EQ(Actions.Runs[ppi], 2);
    EXPECT_FALSE(use->isChecked());
    EXPECT_EQ(input->text(), "151");

    // Index 3 reports PPI as in use: texts change and the controls are locked. Index 1 unlocks
    // them, checks the box and gives the action its old text back.
    window.SetPPIindex(3);
    EXPECT_EQ(Find<QLabel>(window, "LabelPPI")->text(), "PPI (in use)");
    EXPECT_EQ(ppi->text(), "in use");
    EXPECT_EQ(use->text(), "in use");
    for (QWidget* w : {static_cast<QWidget*>(input), static_cast<QWidget*>(plus),
                       static_cast<QWidget*>(minus), static_cast<QWidget*>(use)})
        EXPECT_FALSE(w->isEnabled());
    EXPECT_EQ(TextColor(Find<QLabel>(window, "LabelPPI")), ColorToQColor(clHighlightText));
    window.SetPPIindex(1);
    EXPECT_TRUE(use->isChecked());
    EXPECT_TRUE(input->isEnabled());
    EXPECT_EQ(ppi->text(), "control PPI");
}

TEST(InfoWinCheck, PpiOffsetValidation) {
    // CheckPPIOffset returns the message to show, so an empty result means valid. Both limits are
    // included. A leading plus or blank is refused although the number itself would fit, and so is
    // a value too large for 32 bits.
    const struct {
        const char* Text;
        bool Valid;
    } cases[] = {{"0", true},    {"-20000", true}, {"20000", true}, {"20001", false}, {"-20001", false},
                 {"12a", false}, {"", false},      {"+5", false},   {" 5", false},    {"99999999999", false}};
    for (const auto& c : cases)
        EXPECT_EQ(TInfoChild::CheckPPIOffset(c.Text).empty(), c.Valid) << c.Text;
    EXPECT_EQ(TInfoChild::CheckPPIOffset("x"), "Invalid input PPI offset: x");
}

TEST_F(InfoWinTest, ModeAndIntervalRunTheirActionsOnlyForTheUser) {
    auto session = Counter(0);
    // Rates 2 to 12 make eleven entries, and entry i stands for rate i + 2. Rate 9 is therefore
    // entry 7.
    session->MinRateIndex = 2;
    session->MaxRateIndex = 12;
    TInfoChild window(nullptr, session.get());
    std::array<QAction*, 8> modes{};
    std::array<QAction*, 14> rates{};
    // Modes are bound by 0x300 plus their number, rates by the plain index. The arrays keep the
    // pointers so that the runs of one action can be looked up.
    for (int i = 0; i < 8; ++i)
        window.SetModeAction(0x300 + i, modes[i] = Actions.Make(&window, "mode", true));
    for (int i = 0; i < 14; ++i)
        window.SetRateAction(i, rates[i] = Actions.Make(&window, "rate", true));
    auto* modeCombo = Find<QComboBox>(window, "ComboMode");
    auto* rateCombo = Find<QComboBox>(window, "ComboRate");
    ASSERT_EQ(rateCombo->count(), 11);
    EXPECT_EQ(rateCombo->itemText(0), "  5ms");
    EXPECT_EQ(rateCombo->itemText(10), "  10s");

    // The list and the check mark follow the program, but no action may run, or the device's own
    // report would send the command again.
    window.SetMode(4);
    EXPECT_EQ(modeCombo->currentIndex(), 4);
    EXPECT_TRUE(modes[4]->isChecked());
    window.SetRateIndex(9);
    EXPECT_EQ(rateCombo->currentIndex(), 7);
    EXPECT_EQ(Actions.Total(), 0);

    // A change without focus or closed list is set back.
    modeCombo->setCurrentIndex(1);
    EXPECT_EQ(modeCombo->currentIndex(), 4);
    EXPECT_EQ(Actions.Total(), 0);

    window.show();
    // A widget gets the keyboard focus only in an active window, so the window is shown and
    // activated and the events handled first.
    window.activateWindow();
    QApplication::processEvents();
    rateCombo->setFocus();
    window.ComboClosed = true; // as when the drop-down list closes
    rateCombo->setCurrentIndex(3);
    // Entry 3 plus the lowest index 2 runs the action of rate 5.
    EXPECT_EQ(Actions.Runs[rates[5]], 1);
    EXPECT_EQ(Actions.Total(), 1);
    // The flag is good for one change and must be set again before the next. The label stays red
    // until the device confirms the rate through SetRateIndex.
    EXPECT_FALSE(window.ComboClosed);
    EXPECT_EQ(TextColor(Find<QLabel>(window, "LabelRate")), ColorToQColor(clRed));
    window.SetRateIndex(5);
    EXPECT_EQ(TextColor(Find<QLabel>(window, "LabelRate")), ColorToQColor(clHighlightText));

    // The focus was given to the interval list, so here the flag alone lets the change of mode
    // through.
    window.ComboClosed = true;
    modeCombo->setCurrentIndex(2);
    EXPECT_EQ(Actions.Runs[modes[2]], 1);
    EXPECT_EQ(TextColor(Find<QLabel>(window, "LabelMode")), ColorToQColor(clRed));
    // The device's answer sets the list without running the action again.
    window.SetMode(2);
    window.SetMode(7); // beyond the list of six: no entry
    EXPECT_EQ(modeCombo->currentIndex(), -1);
    EXPECT_EQ(Actions.Total(), 2);
}

TEST_F(InfoWinTest, ScramblerSyncAndButtons) {
    auto session = Counter(0);
    TInfoChild window(nullptr, session.get());
    QAction* off = Actions.Make(&window, "Off", true);
    QAction* trim = Actions.Make(&window, "Trim", true);
    // Scrambler actions are bound by index: 0 belongs to the Off button and 15 to Trim.
    window.SetScramblerAction(0, off);
    window.SetScramblerAction(15, trim);
    QAction* sync = Actions.Make(&window, "Sync Enable");
    QAction* reset = Actions.Make(&window, "Diff Reset");
    QAction* restart = Actions.Make(&window, "Restart Allan");
    window.SetCommandAction(3, sync);
    window.SetCommandAction(2, reset);
    // No button stands behind number 9. The call must do no harm, and the total at the end shows
    // that its action never runs.
    window.SetCommandAction(9, Actions.Make(&window, "ignored"));
    window.SetAllanAction(1, restart);
    EXPECT_EQ(Find<QPushButton>(window, "btnAllanRestart")->text(), "Restart");

    auto* label = Find<QLabel>(window, "LabelScrambler");
    auto* trimButton = Find<QRadioButton>(window, "rbScramblerTrim");
    (trimButton)->click();
    EXPECT_EQ(Actions.Runs[trim], 1);
    EXPECT_EQ(TextColor(label), ColorToQColor(clRed));
    // Index 3 means in use and locks all three buttons. Index 0 unlocks them and checks Off
    // together with its action, without running it.
    window.SetScramblerIndex(3);
    EXPECT_EQ(label->text(), "Scrambler (in use)");
    for (const char* name : {"rbScramblerOff", "rbScramblerAuto", "rbScramblerTrim"})
        EXPECT_FALSE(Find<QRadioButton>(window, name)->isEnabled()) << name;
    window.SetScramblerIndex(0);
    EXPECT_EQ(label->text(), "Scrambler");
    EXPECT_TRUE(trimButton->isEnabled());
    EXPECT_TRUE(Find<QRadioButton>(window, "rbScramblerOff")->isChecked());
    EXPECT_TRUE(off->isChecked());
    EXPECT_EQ(TextColor(label), ColorToQColor(clHighlightText));
    EXPECT_EQ(Actions.Runs[off], 0);

    auto* box = Find<QPushButton>(window, "SyncEnableBox");
    // The button's own colour is kept for comparison: the yellow must last until SetReSync, even
    // when the button is released before.
    const QColor face = box->palette().color(QPalette::Button);
    (box)->click();
    EXPECT_EQ(Actions.Runs[sync], 1);
    EXPECT_EQ(box->palette().color(QPalette::Button), QColor(0xFF, 0xFF, 0x99));
    (box)->click();
    EXPECT_EQ(Actions.Runs[sync], 1) << "releasing sends nothing";
    EXPECT_EQ(box->palette().color(QPalette::Button), QColor(0xFF, 0xFF, 0x99));
    window.SetReSync();
    EXPECT_EQ(box->palette().color(QPalette::Button), face);

    (Find<QPushButton>(window, "btnReCenter"))->click();
    (Find<QPushButton>(window, "btnAllanRestart"))->click();
    (Find<QPushButton>(window, "btnAllanClearPersist"))->click();
    EXPECT_EQ(Actions.Runs[reset], 1);
    EXPECT_EQ(Actions.Runs[restart], 1);
    // Trim, sync, reset and restart ran once each. The button for clearing has no action bound
    // here, so its click adds nothing.
    EXPECT_EQ(Actions.Total(), 4);
}

TEST_F(InfoWinTest, RendersReadably) {
    // Expert mode, PPI and the Allan action are all needed to bring up the eight panels checked
    // below.
    SetSessionProfi(true);
    Definitions = {true, false, false};
    auto session = Counter(0);
    session->FHasPPI = true;
    session->SetLastTimeStamp("1234");
    session->PHM_DM->BaseSetChannelCount(4);
    TInfoChild window(nullptr, session.get());
    window.SetAllanAction(1, Actions.Make(&window, "Restart"));
    window.SetPPIAction(Actions.Make(&window, "control PPI", true));
    // Called after the actions are bound, so that the panels depending on them are included in the
    // layout.
    window.UpdateSession();
    window.CreateLogBoxes();
    window.UpdateStatus();
    window.SetMode(0);
    window.SetRateIndex(9);
    window.SetScramblerIndex(1);
    window.SetPPIindex(0);
    window.show();
    window.activateWindow();
    QApplication::processEvents();
    const QImage image = window.grab().toImage();
    image.save(QDir::current().filePath("InfoWin.png"), "PNG");
    // Every panel lies inside the window.
    for (const char* name : {"PanelIntern", "PanelMode", "PanelRate", "PanelScrambler", "PanelLogging",
                             "PanelAllan", "PanelPPI", "PanelStatus"}) {
        // The lower edge of each panel is compared with the window's height, which catches a
        // height that was not adapted to the panels shown.
        auto* panel = Panel(window, name);
        EXPECT_FALSE(panel->isHidden()) << name;
        EXPECT_LE(panel->y() + panel->height(), window.height()) << name;
    }
}

} // namespace
