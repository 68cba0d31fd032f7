/*
 * Drives the main form through its named actions and checks what reaches the sessions, child
 * windows, menus, log definitions and message boxes. Fixtures load settings first, then build the
 * form with a RunModal hook, so a test's Answer function plays the user inside a dialog and its
 * return value decides whether the dialog counts as accepted. Sessions are handed to the session
 * registry and the tests keep bare pointers to them. The small recording classes at the top write
 * what they are told into vectors owned by the test or fixture, which makes both the content and
 * the order of notifications comparable.
 */
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/AppFixture.h"
#include "app/Main.h"
#include "app/QTR_AppStart.h"
#include "app/QTR_MainAction.h"
#include "app/QTR_Splash.h"
#include "components/OVN_Channels.h"
#include "core/LogUnit.h"
#include "logging/QTR_MultiSampler.h"
#include "logging/ui/QTR_LogDialogs.h"
#include "sessions/FakeSession.h"
#include "sessions/QTR_Sessions.h"
#include "views/allan/AllanWin.h"
#include "views/graphic/GraphCenterOVNDialog.h"
#include "views/graphic/GraphicViewSelection.h"
#include "views/graphic/GraphicWin.h"
#include "views/InfoWin.h"
#include "views/tables/IvcWin.h"
#include "views/MessageWin.h"
#include "views/QTR_ChildRegistry.h"
#include "views/SelectionDialogKit.h"
#include "views/allan/TextAllanWin.h"
#include "views/tables/TextViewSelection.h"
#include "views/tables/TextWin.h"
#include "views/ViewTestKit.h"

namespace {

// Records the option changes it is told about; with Order, also who was told when.
class TOptionSession : public TTestCounterSession {
public:
    // The vector is held by reference, so it must outlive the session.
    TOptionSession(int index, std::vector<std::uint32_t>& seen) : TTestCounterSession(index), FSeen(seen) {}
    void UpdateOptions(std::uint32_t changes) override {
        FSeen.push_back(changes);
        // Index and change set go into one string, for example "session 0:1", so sessions, windows
        // and the sampler can share a single ordered list.
        if (Order) Order->push_back("session " + std::to_string(Index) + ":" + std::to_string(changes));
    }
    // Null by default: tests that care only about the change sets leave it alone, and nothing is
    // written to a shared list.
    std::vector<std::string>* Order = nullptr;

private:
    std::vector<std::uint32_t>& FSeen;
};

// Child window that logs its tag with each change set it receives. Writing to the same vector as
// the sessions and the sampler shows how the notifications interleave.
class TOptionWindow : public TTestChild {
public:
    TOptionWindow(std::int32_t index, TSessionItem* session, TChildEvent onEvent,
                  std::vector<std::string>& order)
        : TTestChild(index, session, std::move(onEvent)), FOrder(order) {}
    void UpdateOptions(std::uint32_t changes) override {
        FOrder.push_back("window " + std::to_string(Tag()) + ":" + std::to_string(changes));
    }

private:
    std::vector<std::string>& FOrder;
};

// Takes the place of the form's sampler and adds its own entry to the shared list, so its turn in
// the notification order can be checked.
class TOptionSampler : public TQTR_MultiSampler {
public:
    explicit TOptionSampler(std::vector<std::string>& order)
        : TQTR_MultiSampler(-1, nullptr), FOrder(order) {}
    void UpdateOptions(std::uint32_t changes) override {
        FOrder.push_back("sampler:" + std::to_string(changes));
    }

private:
    std::vector<std::string>& FOrder;
};

// A session whose debug switch fails when FailDebug is set.
class TDebugSession : public TTestCounterSession {
public:
    using TTestCounterSession::TTestCounterSession;
    void Debug(std::string& errorText, std::int32_t level) override {
        // The level is recorded before any failure is reported, so a failing session still shows
        // what it was asked for. DebugLevel is not touched here; tests set it themselves as the
        // session's present state.
        Levels.push_back(level);
        // With FailDebug empty the caller's errorText is left as it was, which stands for success.
        if (!FailDebug.empty()) errorText = FailDebug;
    }
    // Both flags are kept as one pair, report log first and low level log second, so a test
    // compares them in one step.
    void DebugFlags(bool reportLog, bool lowLevelLog) override { Flags = {reportLog, lowLevelLog}; }
    std::string FailDebug;
    std::vector<std::int32_t> Levels;
    std::pair<bool, bool> Flags{false, false};
};

class MainDebugFilesTest : public ::testing::Test {
protected:
    // Brings up the form with two debug sessions, index 0 and 1. The settings must be loaded
    // before the form is made, since the form is built from the options of App.
    void Start(const std::string& settings) {
        App.LoadSettings(settings);
        TMainFormOptions options = App.Options();
        options.RunModal = [this](QDialog& dialog) {
            // Without an Answer the dialog is accepted just as it was shown. The result is
            // Accepted either way, so these tests have no cancelled dialog.
            if (Answer) Answer(dialog);
            return int(QDialog::Accepted);
        };
        Forms = std::make_unique<TAppForms>(std::move(options));
        Form = Forms->MainForm.get();
        for (int i = 0; i < 2; ++i) {
            auto session = std::make_unique<TDebugSession>(i);
            session->SetParams("USB:1", "");
            // The bare pointer is taken before the move; afterwards the registry owns the session
            // and the unique_ptr is empty.
            Sessions.push_back(session.get());
            GetSessionRegistry()->Add(std::move(session));
        }
    }
    TAppFolder App{"debugfiles"};
    std::unique_ptr<TAppForms> Forms;
    TMainForm* Form = nullptr;
    std::vector<TDebugSession*> Sessions;
    std::function<void(QDialog&)> Answer;
};

// The two sessions start with different states and the dialog changes controls of the first one
// alone. Session 0 must end with the new choice, while session 1 proves that its shown values come
// back unchanged.
TEST_F(MainDebugFilesTest, TheSessionsGetWhatTheDialogShowedAndTheUserChanged) {
    Start("Debug_LogMain=2\n");
    Sessions[0]->DebugLevel = 0;
    Sessions[1]->DebugLevel = 1;
    Sessions[1]->DebugReport = true;
    // A change of the session list rebuilds the dialog's groups.
    Form->UpdateSessionDependents();
    Answer = [](QDialog& dialog) {
        for (const char* name : {"A_rbSourceDbgAll", "A_cbLowLevel"}) {
            auto* button = dialog.findChild<QAbstractButton*>(name);
            // A failing ASSERT returns from this lambda only, not from the test; it can stand here
            // because the lambda returns void.
            ASSERT_NE(button, nullptr) << name;
            button->click();
        }
    };
    // Drops whatever was recorded during setup, so the checks below see only the calls made by the
    // action.
    for (TDebugSession* session : Sessions)
        session->Levels.clear();
    Form->ActionByName("DebugFiles")->trigger();
    ASSERT_FALSE(Sessions[0]->Levels.empty());
    // Only the last level counts, since a session may be called more than once during one action.
    EXPECT_EQ(Sessions[0]->Levels.back(), 2);
    EXPECT_EQ(Sessions[0]->Flags, std::make_pair(false, true));
    // Untouched choices reach the session as they were shown.
    for (std::int32_t level : Sessions[1]->Levels)
        EXPECT_EQ(level, 1);
    EXPECT_EQ(Sessions[1]->Flags, std::make_pair(true, false));
}

TEST_F(MainDebugFilesTest, DebugLogMainZeroClosesTheMainFileAndAFailingSessionIsItsOwnError) {
    Start("Debug_LogMain=2\n");
    Log(DebugConf->MainLogId, "before");
    // Shows that the log file is really open beforehand; otherwise finding it closed after the
    // action would prove nothing.
    ASSERT_TRUE(IsLogOpen(DebugConf->MainLogId));
    Settings->SetDebugLogMain(0);
    // Both sessions log now; the dialog turns them off.
    for (TDebugSession* session : Sessions) {
        // DebugLevel is changed without a following UpdateSessionDependents(), unlike in the test
        // above. Accepting the dialog untouched must then end with level 0 for both sessions.
        session->DebugLevel = 2;
        session->Levels.clear();
    }
    // From here on every Debug() call of session 0 reports this text, whatever the level.
    Sessions[0]->FailDebug = "folder missing";
    Form->ActionByName("DebugFiles")->trigger();
    EXPECT_FALSE(IsLogOpen(DebugConf->MainLogId));
    // Setting the debug folder re-opens at the old level first; the dialog's level comes last.
    for (TDebugSession* session : Sessions) {
        ASSERT_FALSE(session->Levels.empty());
        EXPECT_EQ(session->Levels.back(), 0);
    }
    // Messages with other codes are left out. Exactly one entry is expected, although session 0
    // fails on each call, and session 1 must add none.
    std::vector<std::pair<std::int32_t, std::string>> errors;
    for (const TMessageItem& message : Form->MessagesCopy())
        if (message.Code == 85) errors.emplace_back(message.SessionId, message.Text);
    EXPECT_EQ(errors, (std::vector<std::pair<std::int32_t, std::string>>{
                          {0, "Session debug log failed: folder missing"}}));
}

// The info windows are first given values that differ from the sessions' state. If the action did
// not push the final choice to them, the stale buttons would still be checked.
TEST_F(MainDebugFilesTest, InfoWindowsShowTheDebugChoiceThatTheSessionsGot) {
    Start("Debug_LogMain=2\n");
    Sessions[1]->DebugLevel = 1;
    for (TDebugSession* session : Sessions) {
        auto info = TInfoChild::CreateChild(nullptr, session);
        // Stale choices the dialog must replace.
        info->SetDebugSelection(2, 2, true);
        // The form's list takes ownership of the info window; below it is reached again through
        // the session index.
        Form->InfoList.push_back(std::move(info));
    }
    Form->ActionByName("DebugFiles")->trigger();
    for (TDebugSession* session : Sessions) {
        SCOPED_TRACE(session->Index.load());
        QWidget* info = Form->GetInfoPanel(session->Index);
        // A session that is no counter shows no stream level and no test reports.
        const char* debugButton = session->DebugLevel == 0   ? "RgDebug_Off"
                                  : session->DebugLevel == 1 ? "RgDebug_Error"
                                                             : "RgDebug_All";
        // The expected button follows from the session's level: session 0 is at 0 and must show
        // Off, session 1 is at 1 and must show Error.
        EXPECT_TRUE(info->findChild<QAbstractButton*>(debugButton)->isChecked());
        EXPECT_TRUE(info->findChild<QAbstractButton*>("RgStream_Off")->isChecked());
        EXPECT_FALSE(info->findChild<QCheckBox*>("cbTestReports")->isChecked());
    }
}

// DebugEnable() takes the session index first and the wanted debug level second. Asking for the
// level a session already has must not call Debug() at all, as a needless call would show up in
// Levels.
TEST_F(MainDebugFilesTest, InfoWindowDebugControlsSwitchOnlyWhatDiffers) {
    Start("Debug_LogMain=2\n");
    Sessions[1]->DebugLevel = 1;
    Sessions[1]->Levels.clear();
    Sessions[0]->Levels.clear();
    // Session 1 is already at level 1, so nothing differs and its list stays empty.
    Form->DebugEnable(1, 1, 0, false);
    EXPECT_TRUE(Sessions[1]->Levels.empty());
    Form->DebugEnable(1, 2, 0, false);
    // Comparing the whole vector also proves that the switch from 1 to 2 takes a single call.
    EXPECT_EQ(Sessions[1]->Levels, std::vector<std::int32_t>{2});
    // No such session: nothing.
    Form->DebugEnable(5, 2, 0, false);
    EXPECT_TRUE(Sessions[0]->Levels.empty());
}

// Fixture for adding log definitions. The main debug log is off and the log root lies inside the
// test's own folder, so the expected file names can be built from it.
class MainLogNewDefTest : public ::testing::Test {
protected:
    void SetUp() override {
        App.LoadSettings("Debug_LogMain=0\nLogRootFolder=" + App.Folder.Dir() + "Logs/\n");
        TMainFormOptions options = App.Options();
        options.RunModal = [this](QDialog& dialog) {
            // Here a test without an Answer cancels its dialogs, the opposite of the debug
            // fixture.
            return Answer ? Answer(dialog) : int(QDialog::Rejected);
        };
        Forms = std::make_unique<TAppForms>(std::move(options));
        Form = Forms->MainForm.get();
    }
    // The log entries below "&Logging"'s separator: caption and first item of each.
    std::vector<std::pair<std::string, std::string>> LogEntries() const {
        std::vector<std::pair<std::string, std::string>> entries;
        const QList<QAction*> actions = Form->Logging1->actions();
        // Counting starts right after cmdLineLogFile, so the fixed entries before it are skipped.
        // Should that action not be in the menu, indexOf() gives -1 and the listing would begin at
        // the first entry.
        for (qsizetype i = actions.indexOf(Form->cmdLineLogFile) + 1; i < actions.size(); ++i) {
            QMenu* sub = actions[i]->menu();
            // An entry without a submenu, or with an empty one, is listed with an empty second
            // string instead of being dropped, so a missing submenu shows up in the comparison.
            entries.emplace_back(actions[i]->text().toStdString(),
                                 sub && !sub->actions().isEmpty()
                                     ? sub->actions().first()->text().toStdString()
                                     : std::string());
        }
        return entries;
    }
    TAppFolder App{"lognewdef"};
    std::function<int(QDialog&)> Answer;
    std::unique_ptr<TAppForms> Forms;
    TMainForm* Form = nullptr;
};

// One definition is taken from creation to switching. The same Answer serves three uses of the
// dialog, steered by result and fileName: a complete definition, a cancel, and an acceptance with
// no definition behind it.
TEST_F(MainLogNewDefTest, NewLogConfigurationGetsItsSubmenuAndTheInfoWindowsSwitchIt) {
    struct TAsked {
        std::string Folder;
        std::int32_t DefIndex;
    };
    std::vector<TAsked> asked;
    std::string fileName = "lab.txt";
    int result = QDialog::Accepted;
    Answer = [&](QDialog& dialog) {
        // A cast to a reference throws std::bad_cast if the action runs some other dialog, so a
        // wrong dialog cannot pass unnoticed.
        auto& definition = dynamic_cast<TFormLogFileDefinition&>(dialog);
        // Each use starts from an empty dialog.
        EXPECT_TRUE(definition.FileName.empty());
        // Recorded before the controls are touched, so these are the values that the form itself
        // handed to the dialog.
        asked.push_back({definition.Folder, definition.DefIndex});
        // Confirmed without a panel, the dialog has no definition to give.
        if (result != QDialog::Accepted || fileName.empty()) return result;
        definition.btnAdd->click();
        definition.findChild<QPushButton*>("A_Select_1")->click();
        // The definition starts disabled. That is why its submenu first offers "Open Log File" and
        // why the first toggle below must enable it.
        definition.cbEnabled->setChecked(false);
        // click() emits clicked() as a user's press would, which setChecked() does not.
        definition.cbFileNameAuto->click();
        definition.editFileName->setText(QString::fromStdString(definition.Folder + fileName));
        definition.btnOk->click();
        // The dialog's own result is returned rather than a fixed Accepted, so the action goes on
        // only if the Ok button really accepted the input.
        return definition.result();
    };
    GetSessionRegistry()->Put(0, std::make_unique<TFakeSession>(-1, 0, stSensor));
    using TEntries = std::vector<std::pair<std::string, std::string>>;
    Form->ActionByName("LogNewDef")->trigger();
    const std::string root = App.Folder.Dir() + "Logs/";
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Folder, root);
    EXPECT_EQ(asked[0].DefIndex, 0);
    ASSERT_NE(Form->MultiSampler->GetLogDefinition(0), nullptr);
    EXPECT_EQ(Form->MultiSampler->GetLogDefinition(0)->GetFileName(), root + "lab.txt");
    // Definition index 0 appears as entry number 1, and the caption holds "Logs/lab.txt" rather
    // than the full path checked above.
    EXPECT_EQ(LogEntries(), (TEntries{{"&1 Log Logs/lab.txt", "Open Log File"}}));

    // Cancelled, or confirmed without a definition: nothing is added.
    result = QDialog::Rejected;
    Form->ActionByName("LogNewDef")->trigger();
    result = QDialog::Accepted;
    fileName.clear();
    Form->ActionByName("LogNewDef")->trigger();
    // The third use is still offered index 1, so the cancelled second use did not take up an
    // index.
    EXPECT_EQ(asked.back().DefIndex, 1);
    EXPECT_EQ(Form->MultiSampler->GetLogDefinition(1), nullptr);
    EXPECT_EQ(LogEntries().size(), 1u);

    // An info window's log box flips it: the menu and the status label follow.
    InfoHooks().ToggleLogDefinition(0);
    // The definition was added disabled, so one toggle turns it on.
    EXPECT_TRUE(Form->MultiSampler->GetLogDefinition(0)->Enabled);
    EXPECT_EQ(LogEntries(), (TEntries{{"&1 Log Logs/lab.txt", "Close Log File"}}));
    EXPECT_EQ(Forms->SplashForm->Label1->text(), "Logging");
    // And the submenu's own entry flips it back.
    Form->Logging1->actions().last()->menu()->actions().first()->trigger();
    EXPECT_FALSE(Form->MultiSampler->GetLogDefinition(0)->Enabled);
    EXPECT_EQ(LogEntries(), (TEntries{{"&1 Log Logs/lab.txt", "Open Log File"}}));
}

// Fixture for the view, option and message actions. Create() makes the form with one recording
// session, AddCounter() adds real counter sessions where a dialog needs them, and Windows() gives
// the open views in a form that can be compared.
class MainViewActionsTest : public ::testing::Test {
protected:
    void Create(const std::string& settingsLines) {
        // A test may call Create() repeatedly. Assigning to Form alone would build the new form
        // while the old one still exists, so the old one is destroyed before the settings are
        // loaded again.
        Form.reset();
        App.LoadSettings("Debug_LogMain=2\n" + settingsLines);
        TMainFormOptions options = App.Options();
        options.RunModal = [this](QDialog& dialog) {
            return Answer ? Answer(dialog) : int(QDialog::Rejected);
        };
        Form = std::make_unique<TMainForm>(std::move(options));
        auto session = std::make_unique<TOptionSession>(0, Seen);
        session->SetParams("USB:1", "");
        // The channel data is edited in a copy and handed back through SetChannels(). Channel
        // numbers start at 1.
        TOVN_ChannelData channels = session->Channels;
        channels.Count = 4;
        for (int n = 1; n <= 4; ++n)
            channels.SetEnabled(n, true);
        session->SetChannels(channels);
        // Borrowed pointer, taken before the registry becomes the owner. It refers to the session
        // of the latest Create() call.
        Session = session.get();
        GetSessionRegistry()->Add(std::move(session));
    }
    // A real counter session, never opened, with four phase channels (and the
    // interval channels asked for), as the
    // graphic dialog offers its modes only for counters.
    TOVNSessionItem* AddCounter(int ivcChannels = 0) {
        // The flag keeps this to one start per test, even when Create() and AddCounter() run
        // several times, and tells TearDown() to finish what was started.
        if (!MultiStarted) Multi_Initialize();
        MultiStarted = true;
        // The list's present length serves as the new session's index, so a further counter gets
        // the next number.
        const std::int32_t index = GetSessionRegistry()->Count();
        // The same header goes to the session and to its phase data. Its one-second interval is
        // what the double graphic test reads back as IntervalMs 1000.
        const std::uint16_t header = HeaderWord(0, CInterval1s);
        auto s = std::make_unique<TOVNSessionItem>(-1, index, nullptr, nullptr);
        s->SetOpenParams("DemoData", 0, 0x00C000, "Lab");
        s->SetDataHeader(header, false, true);
        s->PHM_DM->SetHeader(header);
        s->PHM_DM->BaseSetChannelCount(4);
        if (ivcChannels > 0) s->IVC_DM->BaseSetChannelCount(ivcChannels);
        // Without interval channels the counter shows phase data only. AddCounter(2) makes this
        // false, which the test of the copy session depends on.
        s->FPHMOnly = ivcChannels == 0;
        // All 24 channels are set explicitly, on or off, so the result does not depend on
        // defaults. With ivcChannels 2, phase channels 1 to 4 and interval channels 1 and 2 are
        // on.
        for (int n = 1; n <= 24; ++n) {
            s->Channels.SetEnabled(n, n <= 4);
            s->FIVCChannels.SetEnabled(n, n <= ivcChannels);
        }
        TOVNSessionItem* result = s.get();
        GetSessionRegistry()->Add(std::move(s));
        return result;
    }
    void TearDown() override {
        // Members are destroyed only after TearDown() has returned, so the form must be reset here
        // if it is to be gone before Multi_Finalize() runs.
        Form.reset();
        if (MultiStarted) Multi_Finalize();
    }
    void Trigger(const char* name) { Form->ActionByName(name)->trigger(); }
    // Reads the image number that was stored as a property on the menu's action. A missing
    // property gives 0, which none of the expected images uses.
    int Image(const char* menu) {
        return Form->findChild<QMenu*>(menu)->menuAction()->property("ImageIndex").toInt();
    }

    // Answers the text dialog: Title empty keeps the default title.
    void AnswerText(const std::string& title, std::int32_t switchOff = 0) {
        // Title and channel are captured by value because the function is kept in Answer and runs
        // long after AnswerText() has returned.
        Answer = [this, title, switchOff](QDialog& dialog) {
            auto& text = dynamic_cast<TFormTextViewSelection&>(dialog);
            // Each dialog leaves a trace: "new", or "change" with the caption of the window it was
            // opened for. Tests use it to check both the mode and the target window.
            Dialogs.push_back(text.NewWindow ? "new"
                                             : "change " + text.LabelChildCaption->text().toStdString());
            if (!title.empty()) {
                text.cbDefaultTitle->setChecked(false);
                text.WindowTitleInput->setText(QString::fromStdString(title));
            }
            // Channel numbers start at 1, so 0 can mean that no channel is to be switched off.
            if (switchOff > 0) text.ovnChannels->SetEnabled(switchOff, false);
            return int(QDialog::Accepted);
        };
    }
    // Pairs each open view's kind with its session, in registry order. Positions without a child
    // and the message window are left out, so tests see only data views.
    std::vector<std::pair<std::int32_t, TSessionItem*>> Windows() const {
        std::vector<std::pair<std::int32_t, TSessionItem*>> windows;
        for (const TChildItem& item : Form->ChildRegistry().Items())
            if (item.Child && item.ViewId != vtMessage)
                windows.emplace_back(item.ViewId, item.Child->GetSession());
        return windows;
    }

    TAppFolder App{"viewactions"};
    TCounterPartsScope Parts;
    TSessionItem* Session = nullptr;
    std::function<int(QDialog&)> Answer;
    std::vector<std::string> Dialogs;
    bool MultiStarted = false;
    // The sessions made by this fixture write here through a reference, so the vector has to
    // outlive them.
    std::vector<std::uint32_t> Seen;
    std::unique_ptr<TMainForm> Form;
};

TEST_F(MainViewActionsTest, OptionsSendTheirChangeSetsAndShowTheirImages) {
    struct TCase {
        const char* Settings;
        const char* Action;
        // The change set is a sum of bits: 1 for the window separator, 2 for the log separator, 4
        // for the temperature unit. The first case expects 10 = 2 + 8, because its log time format
        // contains the separator and changes too; the second has no fraction and expects 2.
        std::uint32_t Changes;
        const char* Menu;
        int Image;
    };
    const TCase cases[] = {
        {"DecSepLog=.\nLogTimeFormat=hh:nn:ss.zzz\n", "OptionDecSepLogComma", 10, "cmdDecSepLog", 1},
        {"DecSepLog=.\nLogTimeFormat=hh:nn:ss\n", "OptionDecSepLogComma", 2, "cmdDecSepLog", 1},
        {"DecSepLog=,\nLogTimeFormat=hh:nn:ss\n", "OptionDecSepLogPoint", 2, "cmdDecSepLog", 2},
        {"DecSepWin=.\n", "OptionDecSepWinComma", 1, "cmdDecSepWin", 1},
        {"DecSepWin=,\n", "OptionDecSepWinPoint", 1, "cmdDecSepWin", 2},
        {"TempUnit=0\n", "OptionTempUnitFahrenheit", 4, "cmdTempUnit", 4},
        {"TempUnit=1\n", "OptionTempUnitCelsius", 4, "cmdTempUnit", 3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Action);
        Create(c.Settings);
        // Drops anything sent before the action, including entries from the previous case.
        Seen.clear();
        Trigger(c.Action);
        // The vector must hold one element, so sending the bits of a set in separate calls would
        // fail here.
        EXPECT_EQ(Seen, std::vector<std::uint32_t>{c.Changes});
        EXPECT_EQ(Image(c.Menu), c.Image);
        EXPECT_TRUE(Form->ActionByName(c.Action)->isChecked());
    }
    Create("DecSepLog=.\nLogTimeFormat=hh:nn:ss.zzz\n");
    Trigger("OptionDecSepLogComma");
    // The point inside the time format follows the log separator: "ss.zzz" becomes "ss,zzz".
    EXPECT_EQ(Settings->LogTimeFormat, "hh:nn:ss,zzz");
    EXPECT_FALSE(Form->ActionByName("OptionDecSepLogPoint")->isChecked());
}

TEST_F(MainViewActionsTest, SaveMessagesWithNoMessageOnlyTellsSo) {
    Create("");
    int asked = 0;
    Form->ChooseSaveFile = [&](const TMainForm::TSaveFileRequest&) {
        ++asked;
        return App.Folder.File("Messages.txt");
    };
    Trigger("MessageSave");
    // The empty list has to be noticed before a file name is asked for, so the hook must never
    // run.
    EXPECT_EQ(asked, 0);
    ASSERT_EQ(App.Boxes.Calls.size(), 1u);
    EXPECT_EQ(App.Boxes.Calls[0].Text, "No message to save");
    EXPECT_EQ(App.Boxes.Calls[0].Caption, "Save Messages");
}

// Goes through three outcomes of the save action: a written file without any box, a failed write
// with one box, and a cancelled file choice without a box.
TEST_F(MainViewActionsTest, SaveMessagesWritesOneLinePerMessageAndReportsAFailingWrite) {
    Create("");
    Form->AddInfo(0, 7, 0, "first");
    Form->AddInfo(0, 7, 0, "second");
    const std::vector<TMessageItem> messages = Form->MessagesCopy();
    // An ASSERT, because the code below indexes both messages.
    ASSERT_EQ(messages.size(), 2u);
    TMainForm::TSaveFileRequest asked;
    const std::string file = App.Folder.File("Messages.txt");
    Form->ChooseSaveFile = [&](const TMainForm::TSaveFileRequest& request) {
        asked = request;
        return file;
    };
    App.Boxes.Calls.clear();
    Trigger("MessageSave");
    EXPECT_EQ(asked.Title, "Save Messages");
    EXPECT_EQ(asked.FileName, "Messages.txt");
    // Binary mode avoids any translation of line ends, so the comparison covers the exact bytes
    // written.
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // A message's text is made with its predecessor as context, and the first one gets null. The
    // expected second line must therefore be built with messages[0].
    EXPECT_EQ(ss.str(), messages[0].ToText(nullptr) + "\n" + messages[1].ToText(&messages[0]) + "\n");
    EXPECT_TRUE(App.Boxes.Calls.empty());

    // The parent folders of this path are not created, so opening the file for writing fails.
    const std::string bad = App.Folder.File("missing/dir/Messages.txt");
    Form->ChooseSaveFile = [&](const TMainForm::TSaveFileRequest&) { return bad; };
    Trigger("MessageSave");
    ASSERT_EQ(App.Boxes.Calls.size(), 1u);
    EXPECT_EQ(App.Boxes.Calls[0].Text, "Saving messages to \"" + bad + "\" failed");
    EXPECT_EQ(App.Boxes.Calls[0].Caption, "Save Messages");

    // Cancelled: nothing written, nothing shown.
    App.Boxes.Calls.clear();
    Form->ChooseSaveFile = [](const TMainForm::TSaveFileRequest&) { return std::string(); };
    Trigger("MessageSave");
    EXPECT_TRUE(App.Boxes.Calls.empty());
}

TEST_F(MainViewActionsTest, ClearMessagesEmptiesTheListAndTheMessageWindowShowsAgain) {
    Create("");
    Form->AddInfo(0, 7, 0, "one");
    Trigger("ViewMessages");
    ASSERT_NE(Form->MessageChild(), nullptr);
    EXPECT_EQ(Form->ActiveChild(), Form->MessageChild()->Tag());
    Trigger("MessageClear");
    EXPECT_EQ(Form->MessageList().Count(), 0u);
    // A second call reuses the one window.
    TMessageChild* window = Form->MessageChild();
    Trigger("ViewMessages");
    EXPECT_EQ(Form->MessageChild(), window);
}

TEST_F(MainViewActionsTest, NewTextWindowAndItsChangeKeepPositionAndTag) {
    Create("");
    AnswerText("Lab table");
    Trigger("ViewText");
    using TWindows = std::vector<std::pair<std::int32_t, TSessionItem*>>;
    ASSERT_EQ(Windows(), (TWindows{{vtText, Session}}));
    // ActiveChild() gives a tag, which is one more than the window's position in the registry. Tag
    // 2, for example, is ChildAt(1).
    const std::int32_t tag = Form->ActiveChild();
    TMDIChild* window = Form->ChildRegistry().ChildAt(tag - 1);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Tag(), tag);
    EXPECT_EQ(window->Title, "Lab table");
    // Columns and caption are copied before the change, so they can be compared with the state at
    // that time.
    const std::vector<bool> columns = window->GetColumns();

    const std::string caption = window->CaptionText;
    AnswerText("Other", 2);
    Trigger("ViewChange");
    EXPECT_EQ(Dialogs, (std::vector<std::string>{"new", "change " + caption}));
    ASSERT_EQ(Windows(), (TWindows{{vtText, Session}}));
    // The change has to work on the existing window; closing it and making another one would break
    // pointers and tags held elsewhere.
    EXPECT_EQ(Form->ChildRegistry().ChildAt(tag - 1), window);
    EXPECT_EQ(window->Tag(), tag);
    EXPECT_EQ(window->Title, "Other");
    EXPECT_EQ(window->GetColumns(), columns);
    EXPECT_FALSE(window->GetChannelData().GetEnabled(2));
    EXPECT_TRUE(window->GetChannelData().GetEnabled(3));

    // Channels are switched on the active table window only.
    Form->TextChannelEnable(3, false);
    EXPECT_FALSE(window->GetChannelData().GetEnabled(3));
    // Makes the message window active, so the channel switch that follows has no table to act on
    // and channel 4 must stay on.
    Trigger("ViewMessages");
    Form->TextChannelEnable(4, false);
    EXPECT_TRUE(window->GetChannelData().GetEnabled(4));
}

TEST_F(MainViewActionsTest, ChangeWithoutAnActiveWindowOpensTheNewWindowDialogAndCancelLeavesAll) {
    Create("");
    Answer = [this](QDialog& dialog) {
        Dialogs.push_back(dynamic_cast<TFormTextViewSelection&>(dialog).NewWindow ? "new" : "change");
        return int(QDialog::Rejected);
    };
    Trigger("ViewChange");
    EXPECT_EQ(Dialogs, std::vector<std::string>{"new"});
    EXPECT_TRUE(Windows().empty());
}

TEST_F(MainViewActionsTest, NewGraphicWindowTakesSessionModeAndChannelsAndAnAllanTypeMakesAnAllanWindow) {
    struct TCase {
        std::int32_t Mode;
        std::int32_t ViewType;
    };
    // The mode picked in one and the same dialog decides the kind of window: the two gm modes give
    // a graphic, mode 8 gives an Allan window.
    for (const TCase c : {TCase{gmFreqAbs, vtGraphic}, TCase{gmPhase, vtGraphic}, TCase{8, vtAllan}}) {
        SCOPED_TRACE(c.Mode);
        Create("");
        TSessionItem* counter = AddCounter();
        // Copied before the dialog runs, so the selection starts from the counter's four enabled
        // channels.
        const TOVN_ChannelData table = counter->Channels;
        Answer = [&](QDialog& dialog) {
            auto& graphic = dynamic_cast<TFormGraphicViewSelection&>(dialog);
            EXPECT_TRUE(graphic.NewWindow);
            graphic.SetChannelSelection(1, table, c.Mode);
            graphic.SetSessions(counter, nullptr);
            // Switched off after mode and sessions are set, so the window has to take the dialog's
            // final channel state. Channel 2 stays on as the counterpart.
            graphic.LeftChannels->SetEnabled(3, false);
            graphic.cbDefaultTitle->setChecked(false);
            graphic.WindowTitleInput->setText("Plot");
            return int(QDialog::Accepted);
        };
        Trigger("ViewGraphic");
        using TWindows = std::vector<std::pair<std::int32_t, TSessionItem*>>;
        ASSERT_EQ(Windows(), (TWindows{{c.ViewType, counter}}));
        TMDIChild* window = Form->ChildRegistry().ChildAt(Form->ActiveChild() - 1);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->Title, "Plot");
        EXPECT_FALSE(window->GetChannelData().GetEnabled(3));
        EXPECT_TRUE(window->GetChannelData().GetEnabled(2));
        // The pointer cast yields null for a window of another kind, which then skips the two
        // checks meant for graphics.
        if (auto* graphic = dynamic_cast<TGraphicChild*>(window)) {
            EXPECT_EQ(graphic->GetGraphicMode(), c.Mode);
            EXPECT_EQ(graphic->GetSecondSession(), nullptr);
        }
    }
}

TEST_F(MainViewActionsTest, CenterAndChangeFollowTheActiveWindowKind) {
    Create("");
    // No window activated yet: nothing to centre.
    Trigger("GraphCenter");
    TSessionItem* counter = AddCounter();
    Answer = [&](QDialog& dialog) {
        auto& graphic = dynamic_cast<TFormGraphicViewSelection&>(dialog);
        // The same Answer serves the new and the change dialog, so the recorded words show which
        // of the two was opened.
        Dialogs.push_back(graphic.NewWindow ? "graphic new" : "graphic change");
        graphic.SetChannelSelection(1, counter->Channels, gmFreqRel);
        graphic.SetSessions(counter, nullptr);
        return int(QDialog::Accepted);
    };
    Trigger("ViewGraphic");
    const std::int32_t tag = Form->ActiveChild();
    Trigger("ViewChange");
    EXPECT_EQ(Dialogs, (std::vector<std::string>{"graphic new", "graphic change"}));
    // Still one window under the same tag: the change reused it instead of adding a second
    // graphic.
    EXPECT_EQ(Windows().size(), 1u);
    EXPECT_EQ(Form->ActiveChild(), tag);
    EXPECT_EQ(dynamic_cast<TGraphicChild*>(Form->ChildRegistry().ChildAt(tag - 1))->GetGraphicMode(),
              gmFreqRel);
}

TEST_F(MainViewActionsTest, NewDigitalInputsWindowIsMadeOnlyForACounterWithCards) {
    Create("");
    TOVNSessionItem* counter = AddCounter();
    // Accepts any dialog as it stands, so a window made without a card could not be explained away
    // by a cancelled dialog.
    Answer = [](QDialog&) { return int(QDialog::Accepted); };
    // No session has a card: nothing to choose, nothing made.
    Trigger("ViewDGXNew");
    EXPECT_TRUE(Windows().empty());
    // Gives the counter its first card. The action that made nothing a moment ago must now make a
    // window for this session.
    ASSERT_TRUE(counter->PHM_DM->AddDGX("7100: 00000001"));
    Trigger("ViewDGXNew");
    using TWindows = std::vector<std::pair<std::int32_t, TSessionItem*>>;
    EXPECT_EQ(Windows(), (TWindows{{vtDGX, counter}}));
}

TEST_F(MainViewActionsTest, ANewTextWindowShowsTheColumnsChosenInTheDialog) {
    Create("");
    AddCounter();
    std::vector<bool> chosen;
    Answer = [&](QDialog& dialog) {
        auto& text = dynamic_cast<TFormTextViewSelection&>(dialog);
        // Entry 0 is the session from Create(), entry 1 is the counter added above.
        text.ComboSource->setCurrentIndex(1);
        // Called by hand, because setCurrentIndex() does not emit activated() as a user's pick
        // would.
        text.ComboSourceChange();
        text.rbSourcePHM->click();
        text.rbPHMstandard->click();
        for (const char* name : {"cbPhase", "cbPhaseDiff", "cbFreqAbs", "cbFreqRel"}) {
            auto* box = text.findChild<QCheckBox*>(name);
            // Takes the boxes that are enabled, except cbPhase. A disabled box is left off, since
            // a user could not tick it either.
            box->setChecked(box->isEnabled() && std::string(name) != "cbPhase");
        }
        chosen = text.GetColumns();
        return int(QDialog::Accepted);
    };
    Trigger("ViewText");
    // Guards the comparison below: with no column chosen at all, two empty selections would match
    // and prove nothing.
    ASSERT_NE(std::find(chosen.begin(), chosen.end(), true), chosen.end());
    TMDIChild* window = Form->ChildRegistry().ChildAt(Form->ActiveChild() - 1);
    ASSERT_TRUE(dynamic_cast<TTextChild*>(window));
    // Its keys are read on creation; the dialog's choice is applied after them.
    EXPECT_EQ(window->GetColumns(), chosen);
}

TEST_F(MainViewActionsTest, AnIntervalTableOfACounterShowingBothPartsIsBoundToItsCopySession) {
    Create("");
    // Two interval channels make the counter show both phase and interval data.
    TOVNSessionItem* counter = AddCounter(2);
    TTestCounterSession donor(counter->Index);
    auto copy = std::make_unique<TTestCounterSession>(donor);
    // The registry is given a bare pointer here while the test keeps ownership, so the entry must
    // be removed before copy is destroyed.
    GetSessionRegistry()->AddCopy(copy.get());
    Answer = [&](QDialog& dialog) {
        auto& text = dynamic_cast<TFormTextViewSelection&>(dialog);
        text.ComboSource->setCurrentIndex(1);
        text.ComboSourceChange();
        text.rbSourceIVC->click();
        text.rbIVCstandard->click();
        return int(QDialog::Accepted);
    };
    Trigger("ViewText");
    using TWindows = std::vector<std::pair<std::int32_t, TSessionItem*>>;
    // The dialog named the counter, yet the window's session must be the copy.
    EXPECT_EQ(Windows(), (TWindows{{vtIvc, copy.get()}}));
    // The copy leaves the list before it goes; its window goes with the main window.
    GetSessionRegistry()->RemoveCopy(copy.get());
    // The window still points to the copy. Locals are destroyed before TearDown() runs, so waiting
    // for its reset would leave the window with a dead session.
    Form.reset();
}

TEST_F(MainViewActionsTest, OptionsReachSessionsThenWindowsByPositionThenTheSampler) {
    Create("DecSepWin=.\n");
    std::vector<std::string> order;
    // The static_cast is valid because Create() always makes this session a TOptionSession.
    static_cast<TOptionSession*>(Session)->Order = &order;
    auto second = std::make_unique<TOptionSession>(1, Seen);
    second->Order = &order;
    GetSessionRegistry()->Add(std::move(second));
    // Replaces the factory for one view kind, so the form's normal creation path produces the
    // recording windows.
    Form->ChildRegistry().SetViewFactory(
        vtTextSensor, [&order](std::int32_t index, TSessionItem* session, TChildEvent onEvent) {
            return new TOptionWindow(index, session, std::move(onEvent), order);
        });
    std::vector<TMDIChild*> windows;
    // The windows take positions 1 to 3 and so get the tags 2 to 4. Deleting the first frees
    // position 1 for the refill.
    for (int i = 0; i < 3; ++i)
        windows.push_back(Form->CreateChildView(vtTextSensor, Session, false));
    // The freed first position is taken again: position order is not creation order.
    delete windows[0];
    TMDIChild* refill = Form->CreateChildView(vtTextSensor, Session, false);
    // Position 0 belongs to the message window.
    ASSERT_EQ(refill->Tag(), 2);
    // Swapped in before the action, so the form reaches the recorder where it would reach its own
    // sampler.
    Form->MultiSampler = std::make_unique<TOptionSampler>(order);
    Trigger("OptionDecSepWinComma");
    // The refill was created last but is listed first among the windows as tag 2, which separates
    // position order from creation order. The trailing 1 is the change set for the window
    // separator.
    EXPECT_EQ(order, (std::vector<std::string>{"session 0:1", "session 1:1", "window 2:1", "window 3:1",
                                               "window 4:1", "sampler:1"}));
}

// The active window is deliberately a different one when the cell is clicked. The change must go
// to the clicked table, and that table must become active.
TEST_F(MainViewActionsTest, ThePlusCellOfATableWindowChangesThatWindowNotTheActiveOne) {
    Create("");
    AnswerText("Lab table");
    Trigger("ViewText");
    TMDIChild* window = Form->ChildRegistry().ChildAt(Form->ActiveChild() - 1);
    auto* text = dynamic_cast<TTextChild*>(window);
    ASSERT_NE(text, nullptr);
    const std::string caption = window->CaptionText;
    Trigger("ViewMessages");
    ASSERT_NE(Form->ActiveChild(), window->Tag());

    AnswerText("Other", 2);
    // The fixed cell in the top left corner acts as the plus cell. It must open the change dialog
    // for its own table.
    text->DataGridFixedCellClick(0, 0);
    EXPECT_EQ(Dialogs, (std::vector<std::string>{"new", "change " + caption}));
    using TWindows = std::vector<std::pair<std::int32_t, TSessionItem*>>;
    EXPECT_EQ(Windows(), (TWindows{{vtText, Session}}));
    EXPECT_EQ(window->Title, "Other");
    EXPECT_FALSE(window->GetChannelData().GetEnabled(2));
    EXPECT_EQ(Form->ActiveChild(), window->Tag());

    // From the menu the same action makes a new window again.
    Dialogs.clear();
    // An empty title leaves the default title box alone. The click above must not leave a target
    // behind, or this menu call would open a change dialog again.
    AnswerText("");
    Trigger("ViewText");
    EXPECT_EQ(Dialogs, std::vector<std::string>{"new"});
    EXPECT_EQ(Windows().size(), 2u);
}

TEST_F(MainViewActionsTest, ThePlusCellOfAnAllanTableOpensTheDialogForThatTable) {
    Create("");
    TSessionItem* counter = AddCounter();
    // Created directly, without a dialog, so the only dialog that Answer sees is the one opened by
    // the cell.
    auto* table = dynamic_cast<TTextAllanChild*>(Form->CreateChildView(vtAllanText, counter, false));
    ASSERT_NE(table, nullptr);
    std::vector<bool> asked;
    Answer = [&](QDialog& dialog) {
        auto& text = dynamic_cast<TFormTextViewSelection&>(dialog);
        asked.push_back(text.NewWindow);
        // The dialog must open with the Allan kind already selected, matching the table it was
        // called for.
        EXPECT_TRUE(text.IsADEV());
        return int(QDialog::Rejected);
    };
    table->DataGridFixedCellClick(0, 0);
    // One element with the value false: exactly one dialog, opened to change a window and not to
    // make one.
    EXPECT_EQ(asked, std::vector<bool>{false});
}

TEST_F(MainViewActionsTest, CenterValuesAsksTheActiveGraphicWindowsCentreDialogAndChannelSwitchesLeaveIt) {
    Create("");
    TSessionItem* counter = AddCounter();
    std::vector<std::string> shown;
    Answer = [&](QDialog& dialog) {
        // A pointer cast gives null instead of throwing, so one Answer can serve the graphic
        // selection and the centre dialog.
        if (auto* graphic = dynamic_cast<TFormGraphicViewSelection*>(&dialog)) {
            graphic->SetChannelSelection(1, counter->Channels, gmFreqAbs);
            graphic->SetSessions(counter, nullptr);
            return int(QDialog::Accepted);
        }
        shown.push_back(dynamic_cast<TFormGraphCenterOVN*>(&dialog) ? "centre" : "other");
        return int(QDialog::Rejected);
    };
    Trigger("ViewGraphic");
    TMDIChild* graphic = Form->ChildRegistry().ChildAt(Form->ActiveChild() - 1);
    ASSERT_TRUE(dynamic_cast<TGraphicChild*>(graphic));
    // The table windows' channel switch leaves a graphic window alone.
    Form->TextChannelEnable(2, false);
    EXPECT_TRUE(graphic->GetChannelData().GetEnabled(2));
    Trigger("GraphCenter");
    EXPECT_EQ(shown, std::vector<std::string>{"centre"});
    Trigger("ViewMessages");
    Trigger("GraphCenter");
    // With the message window active no further centre dialog may appear, so the count stays at 1.
    EXPECT_EQ(shown.size(), 1u);
}

TEST_F(MainViewActionsTest, ChangingAGraphicWindowReadsNoKeysButAnAllanWindowReadsItsKeysAgain) {
    // Each pair holds the mode for the dialog and whether the resulting window is expected to read
    // its stored keys again on a change.
    for (const auto& [mode, rereads] : {std::pair{std::int32_t(gmFreqAbs), false}, std::pair{8, true}}) {
        SCOPED_TRACE(mode);
        Create("");
        TSessionItem* counter = AddCounter();
        // The init capture is needed because C++17 does not let a lambda capture a structured
        // binding directly.
        Answer = [&, mode = mode](QDialog& dialog) {
            auto& graphic = dynamic_cast<TFormGraphicViewSelection&>(dialog);
            // Only the new window gets a selection; the change dialog is accepted as shown, so a
            // moved window can be due only to the keys.
            if (graphic.NewWindow) {
                graphic.SetChannelSelection(1, counter->Channels, mode);
                graphic.SetSessions(counter, nullptr);
            }
            return int(QDialog::Accepted);
        };
        Trigger("ViewGraphic");
        TMDIChild* window = Form->ChildRegistry().ChildAt(Form->ActiveChild() - 1);
        ASSERT_NE(window, nullptr);
        const QPoint before = window->pos();
        // The settings prefix is built from the zero-based position, hence the tag minus one.
        const std::string prefix = ViewSettingsPrefix(window->Tag() - 1);
        // Written after the window was placed, and different from its position. If the keys are
        // read again the window moves by exactly (37, 23); if not, it stays where it was.
        Settings->WriteInteger(prefix + "Left", before.x() + 37);
        Settings->WriteInteger(prefix + "Top", before.y() + 23);
        Trigger("ViewChange");
        EXPECT_EQ(Form->ChildRegistry().ChildAt(window->Tag() - 1), window);
        EXPECT_EQ(window->pos(), rereads ? before + QPoint(37, 23) : before);
    }
}

TEST_F(MainViewActionsTest, ADoubleGraphicTakesTheSecondSessionWithItsModeAndTheInterval) {
    Create("");
    TSessionItem* left = AddCounter();
    TSessionItem* right = AddCounter();
    Answer = [&](QDialog& dialog) {
        auto& graphic = dynamic_cast<TFormGraphicViewSelection&>(dialog);
        graphic.SetChannelSelection(1, left->Channels, gmFreqRel);
        graphic.SetSessions(left, nullptr);
        graphic.rbDouble->click();
        // The combo box stores the session pointers as item data. If the right session were not
        // offered, findData() would give -1 and clear the selection, and the check of the second
        // session would fail.
        graphic.ComboSourceRight->setCurrentIndex(
            graphic.ComboSourceRight->findData(QVariant::fromValue<void*>(right)));
        graphic.ComboSourceChange(graphic.ComboSourceRight);
        return int(QDialog::Accepted);
    };
    Trigger("ViewGraphic");
    auto* graphic = dynamic_cast<TGraphicChild*>(Form->ChildRegistry().ChildAt(Form->ActiveChild() - 1));
    ASSERT_NE(graphic, nullptr);
    EXPECT_EQ(graphic->GetSession(), left);
    EXPECT_EQ(graphic->GetSecondSession(), right);
    // Both bases of a double graphic show the one chosen mode.
    EXPECT_EQ(graphic->GetGraphicMode(), gmFreqRel);
    // The dialog was given one mode only, through the left selection, so an equal right mode shows
    // that it was passed on to the second session.
    EXPECT_EQ(graphic->GetGraphicModeRight(), gmFreqRel);
    // 1000 ms is the one-second interval that AddCounter() put into both headers.
    EXPECT_EQ(graphic->IntervalMs, 1000);
}

} // namespace
