/*
 * Drives the main window's menu commands and checks what they do to settings, sessions, windows,
 * log definitions, mail setup and the debug log. Start writes the configuration, builds the forms
 * and routes modal dialogs to the Answer callback, so it must run before anything that uses Form.
 * Click then triggers a menu action, and a test plays the user by filling in the dialog inside
 * Answer and returning Accepted or Rejected. Effects are read back through Settings, the
 * MultiSampler, the session registry and the message boxes recorded by App.
 */
#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "app/AppFixture.h"
#include "app/InternSendCommand.h"
#include "app/MainCommands.h"
#include "app/QTR_AppStart.h"
#include "app/QTR_Splash.h"
#include "fakes/Deadline.h"
#include "logging/QTR_MultiSampler.h"
#include "notify/App_eMail.h"
#include "notify/Notifications.h"
#include "sessions/FakeSession.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_CounterSession.h"
#include "sessions/QTR_Sessions.h"
#include "views/ChildWin.h"
#include "views/QTR_ChildRegistry.h"

namespace {

// Records the option changes in one list shared with the windows, to show the order.
class TOptionSession : public TFakeSession {
public:
    // The list is held by reference and must exist whenever UpdateOptions is called. Each call
    // adds one line of index and change bits, such as "session 0: 32".
    TOptionSession(int index, std::vector<std::string>& log) : TFakeSession(-1, index), FLog(log) {}
    void UpdateOptions(std::uint32_t changes) override {
        FLog.push_back("session " + std::to_string(Index) + ": " + std::to_string(changes));
    }

private:
    std::vector<std::string>& FLog;
};

class TOptionChild : public TMDIChild {
public:
    // The tag is the index the view factory receives, and it identifies the window in the shared
    // list.
    TOptionChild(int tag, std::vector<std::string>& log, TChildEvent onEvent = nullptr)
        : TMDIChild(nullptr, tag, nullptr, std::move(onEvent)), FLog(log) {}
    void UpdateOptions(std::uint32_t changes) override {
        FLog.push_back("window " + std::to_string(Tag()) + ": " + std::to_string(changes));
    }

private:
    std::vector<std::string>& FLog;
};

// Sets PATH for the test's life.
class TPathScope {
public:
    // The old value is copied into FOld before setenv runs, since setenv may invalidate the
    // pointer getenv returned.
    explicit TPathScope(const std::string& path) : FOld(std::getenv("PATH") ? std::getenv("PATH") : "") {
        ::setenv("PATH", path.c_str(), 1);
    }
    ~TPathScope() { ::setenv("PATH", FOld.c_str(), 1); }

private:
    std::string FOld;
};

class MainCommandsTest : public ::testing::Test {
protected:
    // The configuration is written and loaded before the options are taken and the forms are
    // built. Tests that need other settings pass them here instead of changing them afterwards.
    void Start(const std::string& settings = "Debug_LogMain=2\n") {
        App.Folder.Write("QTR_DebugConf.ini", "Menu=True\n");
        App.LoadSettings(settings);
        TMainFormOptions options = App.Options();
        // Answer is looked up at each call, not captured, so a test can set or replace it after
        // Start. While it is unset, a dialog counts as cancelled.
        options.RunModal = [this](QDialog& dialog) {
            return Answer ? Answer(dialog) : int(QDialog::Rejected);
        };
        Forms = std::make_unique<TAppForms>(std::move(options));
        // A plain pointer for short access; Forms keeps the ownership.
        Form = Forms->MainForm.get();
    }
    // Finds the action by its object name. If it is missing, the assertion leaves only Click, and
    // the calling test goes on to its next line.
    void Click(const char* item) {
        auto* action = Form->findChild<QAction*>(item);
        ASSERT_NE(action, nullptr) << item;
        action->trigger();
    }
    bool InLog(const std::string& text) const { return App.DebugText().find(text) != std::string::npos; }

    // A log definition's submenu as the per-source menus add it.
    QMenu* AddLogSubmenu(std::int32_t index) {
        auto* sub = new QMenu("log", Form->Logging1);
        sub->menuAction()->setProperty(CMenuTagProperty, index);
        sub->addAction("Open Log File");
        sub->addAction("Change Log Configuration...");
        sub->addAction("Remove Log Configuration");
        Form->Logging1->addMenu(sub);
        return sub;
    }
    // Returns the index the sampler assigned, which the menu entries and the MenuLog calls use. A
    // new definition starts disabled.
    std::int32_t AddDefinition(const std::string& fileName) {
        return Form->MultiSampler->BaseAddDefinition(std::make_unique<TLogDefinition>(fileName));
    }

    // Declared before Forms, so the forms are destroyed while the application folder still exists.
    TAppFolder App{"commands"};
    std::unique_ptr<TAppForms> Forms;
    TMainForm* Form = nullptr;
    std::function<int(QDialog&)> Answer;
};

} // namespace

TEST_F(MainCommandsTest, ManualsOpenThroughXdgOpenWithThePathAsTheOnlyArgument) {
    Start();
    const std::string manual = App.Folder.File("QTR Manual.pdf");
    // The manual does not exist yet, so the command must report the full path in an error box.
    Click("cmdUserManualEn");
    ASSERT_EQ(App.Boxes.Calls.size(), 1u);
    EXPECT_EQ(App.Boxes.Calls[0].Kind, "error");
    EXPECT_EQ(App.Boxes.Calls[0].Text, "File " + manual + " not found");
    EXPECT_EQ(App.Boxes.Calls[0].Caption, "");

    App.Folder.Write("QTR Manual.pdf", "%PDF");
    App.Folder.Write("QTR Handbuch.pdf", "%PDF");
    TTempFolder bin("fakebin");
    const std::string record = bin.File("args.txt");
    bin.Write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record + "'\n");
    std::filesystem::permissions(bin.File("xdg-open"), std::filesystem::perms::owner_all);
    {
        // The fake folder comes first, so its xdg-open is found before one installed in the system
        // folders.
        TPathScope path(bin.Dir() + ":/usr/bin:/bin");
        for (const char* item : {"cmdUserManualEn", "cmdUsermanualDe"}) {
            App.Boxes.Calls.clear();
            Click(item);
            // The menu returned at once; the viewer is waited for only here.
            int status = 0;
            pid_t viewer = 0;
            // With WNOHANG, waitpid gives 0 while the viewer runs, its process id once it has
            // ended, and -1 if there is no child. Polling stops at either non-zero value, and the
            // assertion below then tells a finished viewer from -1 or a timeout. Only after the
            // viewer has ended is args.txt sure to be complete.
            PollUntil([&] { return (viewer = ::waitpid(-1, &status, WNOHANG)) != 0; });
            ASSERT_GT(viewer, 0) << "no viewer started, or it did not end within "
                                 << CLoadedMachineWait.count() << " ms";
            const std::string file = App.Folder.File(
                std::string(item) == "cmdUserManualEn" ? "QTR Manual.pdf" : "QTR Handbuch.pdf");
            EXPECT_EQ(bin.Read("args.txt"), "1\n" + file + "\n") << item;
            EXPECT_TRUE(App.Boxes.Calls.empty());
        }
    }
    // The manuals exist by now, so with a PATH that holds no xdg-open the only thing left to fail
    // is starting the viewer.
    TTempFolder empty("nobin");
    TPathScope path(empty.Dir());
    App.Boxes.Calls.clear();
    Click("cmdUserManualEn");
    ASSERT_EQ(App.Boxes.Calls.size(), 1u);
    EXPECT_EQ(App.Boxes.Calls[0].Text, "xdg-open " + manual + " failed");
}

TEST_F(MainCommandsTest, TimeSettingsPassOnlyWhatChanged) {
    Start("Debug_LogMain=2\nLogTimeZoneSystem=False\nLogTimeSourcePHM=False\n");
    std::vector<std::string> log;
    GetSessionRegistry()->Add(std::make_unique<TOptionSession>(0, log));
    GetSessionRegistry()->Add(std::make_unique<TOptionSession>(1, log));
    // Replaces the view for this type by a recording one, so the window writes into the same list
    // as the sessions and the order between them can be compared.
    Form->ChildRegistry().SetViewFactory(
        vtStatistic, [&log](std::int32_t index, TSessionItem*, TChildEvent onEvent) {
            return new TOptionChild(index, log, std::move(onEvent));
        });
    TMDIChild* window = Form->CreateChildView(vtStatistic, nullptr, false);
    ASSERT_NE(window, nullptr);
    // 32 is the change value expected when UTC alone changes. The tag is read from the window
    // because the registry chose it.
    const std::string windowLine = "window " + std::to_string(window->Tag()) + ": 32";
    const std::string format = Settings->LogTimeFormat;

    // The cast relies on the clicked command opening exactly this dialog type, as do the casts in
    // the other Answer callbacks.
    Answer = [](QDialog& dialog) {
        static_cast<TFormLogTimeFormat&>(dialog).SetUTC(true);
        return int(QDialog::Accepted);
    };
    Click("cmdLogTimeSettings");
    // The whole list is compared, so this fixes the order as well: sessions by index first, then
    // the window, with one call for each.
    EXPECT_EQ(log, (std::vector<std::string>{"session 0: 32", "session 1: 32", windowLine}));
    EXPECT_TRUE(Settings->LogTimeZoneSystem);
    EXPECT_EQ(Settings->ReadString("LogTimeZoneSystem", ""), "True");
    EXPECT_TRUE(
        InLog("Change time settings for logging files to format=" + format + " PHMTime=False, UTC=True"));

    // Ok without a change, and Cancel with one, pass nothing.
    log.clear();
    Answer = [](QDialog&) { return int(QDialog::Accepted); };
    Click("cmdLogTimeSettings");
    Answer = [](QDialog& dialog) {
        static_cast<TFormLogTimeFormat&>(dialog).SetFormat("HHNNSS");
        return int(QDialog::Rejected);
    };
    Click("cmdLogTimeSettings");
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(Settings->LogTimeFormat, format);

    // Format and PHM time change together and arrive as one combined value, 24. The 32 of the
    // first round is not in it, because UTC is already on and stays as it is.
    Answer = [](QDialog& dialog) {
        auto& d = static_cast<TFormLogTimeFormat&>(dialog);
        d.SetFormat("HHNNSS");
        d.SetPHMTime(true);
        return int(QDialog::Accepted);
    };
    Click("cmdLogTimeSettings");
    EXPECT_EQ(log.front(), "session 0: 24");
}

TEST_F(MainCommandsTest, LogEntriesFollowTheDefinitions) {
    Start();
    // The three names cover a file below the program folder, a bare relative name and a name with
    // an ampersand.
    AddDefinition(App.Folder.File("Logs/first.txt"));
    AddDefinition("relative.txt");
    const std::int32_t third = AddDefinition(App.Folder.File("Logs/run & test.txt"));
    ASSERT_EQ(third, 2);
    QMenu* subs[] = {AddLogSubmenu(0), AddLogSubmenu(1), AddLogSubmenu(2)};
    Form->MultiSampler->BaseSetEnabled(2, true);
    Form->MenuLogUpdate();
    EXPECT_EQ(subs[0]->menuAction()->text(), "&1 Log Logs/first.txt");
    EXPECT_EQ(subs[1]->menuAction()->text(), "&2 Log relative.txt");
    // Qt takes a single ampersand in a menu text as the mark of a shortcut key, so one in a file
    // name has to be doubled to be shown.
    EXPECT_EQ(subs[2]->menuAction()->text(), "&3 Log Logs/run && test.txt");
    EXPECT_EQ(subs[0]->actions().first()->text(), "Open Log File");
    EXPECT_EQ(subs[2]->actions().first()->text(), "Close Log File");

    // Switches the definition and refreshes the entry's text without another MenuLogUpdate.
    Form->MenuLogEnableClick(0);
    EXPECT_TRUE(Form->MultiSampler->GetLogDefinition(0)->Enabled);
    EXPECT_EQ(subs[0]->actions().first()->text(), "Close Log File");

    // A definition gone from the sampler loses its entry; the others stay.
    Form->MultiSampler->BaseRemoveDefinition(1);
    // Taken before the check, which may delete the submenu. Afterwards the pointer is only
    // compared, not dereferenced.
    QAction* second = subs[1]->menuAction();
    Form->MenuLogCheckRemovedDefinitions();
    EXPECT_FALSE(Form->Logging1->actions().contains(second));
    EXPECT_TRUE(Form->Logging1->actions().contains(subs[0]->menuAction()));
    EXPECT_TRUE(
        InLog("TMainForm.MenuLogCheckRemovedDefinitions removed definition 1 -> remove Logging item 1"));

    QAction* last = subs[2]->menuAction();
    // Unlike the removal through the sampler above, this one call drops both the definition and
    // its menu entry.
    Form->MenuLogRemoveClick(2);
    EXPECT_EQ(Form->MultiSampler->GetLogDefinition(2), nullptr);
    EXPECT_FALSE(Form->Logging1->actions().contains(last));
    EXPECT_EQ(Form->Logging1->actions().last(), subs[0]->menuAction());
}

TEST_F(MainCommandsTest, InfoWindowsShowTheLogDefinitionsAndSwitchThem) {
    Start();
    TSessionItem* session = Form->CreateSession(stCounter, 0);
    ASSERT_NE(session, nullptr);
    session->SetOpenParams("none", 8, 0x00FF00, "");
    // The registry takes ownership here; the raw pointer stays in use below only because the
    // registry keeps the session alive.
    GetSessionRegistry()->Put(0, std::unique_ptr<TSessionItem>(session));
    Form->CreateSessionControls(*session);
    QWidget* info = Form->GetInfoPanel(0);
    ASSERT_NE(info, nullptr);
    auto* none = info->findChild<QLabel*>("LabelNoLogs");
    ASSERT_NE(none, nullptr);
    // Asks isHidden instead of isVisible, because isVisible is also false for a label whose parent
    // window is not shown.
    EXPECT_FALSE(none->isHidden());

    // Definitions read after the info window exists, as at every start.
    AddDefinition(App.Folder.File("Logs/first.txt"));
    AddDefinition(App.Folder.File("Logs/second.txt"));
    // Updating the menu also refreshes the info windows that are already open: the "no logs" label
    // goes and a box for each definition appears. The box names count from 0, so LogBox_1 belongs
    // to second.txt.
    Form->MenuLogUpdate();
    EXPECT_TRUE(none->isHidden());
    auto* box = info->findChild<QCheckBox*>("LogBox_1");
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isChecked());

    // The box's own click rebuilds the boxes.
    box->click();
    // Boxes waiting for their deferred deletion would still be found by name. Delivering those
    // deletions now makes the search below return the rebuilt box, and the old pointer must not be
    // used any more.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Form->MultiSampler->GetLogDefinition(1)->Enabled);
    box = info->findChild<QCheckBox*>("LogBox_1");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked());
}

TEST(LogMenuCaption, RelativeToTheProgramFolderOrTheFileName) {
    // The number is the index plus one, so index 9 gives "&10". An absolute path is shown relative
    // to the program folder, even when it lies outside: from /opt/qtr/ two steps up lead to
    // ../../data/d.txt. A path that is already relative is cut down to its file name, so
    // Logs/f.txt becomes f.txt.
    const struct {
        std::int32_t Index;
        const char* File;
        const char* Caption;
    } cases[] = {
        {0, "/opt/qtr/Logs/a.txt", "&1 Log Logs/a.txt"},
        {2, "/opt/qtr/Logs/sub/b.txt", "&3 Log Logs/sub/b.txt"},
        {9, "/opt/qtr/c.txt", "&10 Log c.txt"},
        {0, "/data/d.txt", "&1 Log ../../data/d.txt"},
        {1, "e.txt", "&2 Log e.txt"},
        {1, "Logs/f.txt", "&2 Log f.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogMenuCaption(c.Index, c.File, "/opt/qtr/"), c.Caption) << c.File;
}

TEST_F(MainCommandsTest, ChangingADefinitionThroughItsDialog) {
    Start();
    AddDefinition(App.Folder.File("Logs/a.txt"));
    QMenu* sub = AddLogSubmenu(0);
    Answer = [](QDialog& dialog) {
        auto& d = static_cast<TFormLogFileDefinition&>(dialog);
        // Set by the test itself, together with the boxes that hold the new values.
        d.Changed = true;
        d.cbEnabled->setChecked(true);
        d.cbAddHeader->setChecked(false);
        return int(QDialog::Accepted);
    };
    Form->MenuLogChangeDefClick(0);
    const TLogDefinition* definition = Form->MultiSampler->GetLogDefinition(0);
    ASSERT_NE(definition, nullptr);
    EXPECT_TRUE(definition->Enabled);
    EXPECT_FALSE(definition->AddHeader);
    EXPECT_EQ(sub->actions().first()->text(), "Close Log File");

    // No definition has index 5, so the call must end with a log line instead of opening the
    // dialog.
    Form->MenuLogChangeDef(5);
    EXPECT_TRUE(InLog("TMainForm.MenuLogChangeDef failed: Def 5 not found"));
}

TEST_F(MainCommandsTest, TheStatusLabelSaysDebugLoggingBeforeLogging) {
    // Debug logging is off at the start, so that at first the label has nothing to say and stays
    // hidden.
    Start("Debug_LogMain=0\n");
    TSplashForm& label = *Forms->SplashForm;
    Form->show();
    Form->UpdateLogIndicator();
    EXPECT_FALSE(label.isVisible());

    AddDefinition(App.Folder.File("Logs/a.txt"));
    AddLogSubmenu(0);
    Form->ToggleLogDefinition(0);
    EXPECT_TRUE(label.isVisible());
    EXPECT_EQ(label.Label1->text(), "Logging");
    // The label sits 30 pixels below the bottom given by the main window's position and height.
    EXPECT_EQ(label.y(), Form->y() + Form->height() + 30);

    auto session = std::make_unique<TFakeSession>(-1, 0);
    // Kept because the registry takes over the session in the next line while the loop still has
    // to change its debug level.
    TFakeSession* counter = session.get();
    GetSessionRegistry()->Add(std::move(session));
    bool writes = false;
    Form->CounterWritesDebugData = [&](TSessionItem&) { return writes; };
    // Each row turns on exactly one of the three causes: the global level, a session's own level,
    // or a counter that writes debug data. The log definition stays enabled all the while, so
    // every row also shows that "Debug Logging" wins over "Logging".
    const struct {
        std::int32_t DebugLogMain;
        std::int32_t SessionLevel;
        bool WritesData;
    } debugOn[] = {{1, 0, false}, {0, 1, false}, {0, 0, true}};
    for (const auto& d : debugOn) {
        Settings->SetDebugLogMain(d.DebugLogMain);
        counter->DebugLevel = d.SessionLevel;
        writes = d.WritesData;
        Form->UpdateLogIndicator();
        EXPECT_TRUE(Form->DebugLoggingActive);
        EXPECT_EQ(label.Label1->text(), "Debug Logging");
    }
    // All three causes are cleared first, so that the label then depends on the log definition
    // alone.
    Settings->SetDebugLogMain(0);
    counter->DebugLevel = 0;
    writes = false;
    // Removing the last enabled definition leaves nothing to say.
    Form->MenuLogRemoveClick(0);
    EXPECT_FALSE(Form->DebugLoggingActive);
    EXPECT_FALSE(label.isVisible());
}

TEST_F(MainCommandsTest, RootFolderAndMailServerFromTheirDialogs) {
    Start("Debug_LogMain=2\n");
    const std::string folder = App.Folder.Dir() + "Elsewhere/";
    Answer = [&](QDialog& dialog) {
        static_cast<TFormFolderSelection&>(dialog).SetFolder(folder);
        return int(QDialog::Accepted);
    };
    Click("cmdOutputPath");
    EXPECT_EQ(Settings->GetLogRootFolder(), folder);
    EXPECT_TRUE(InLog("Change root folder for logging files to " + folder));

    Answer = [](QDialog& dialog) {
        auto& d = static_cast<TFormConfigEmailServer&>(dialog);
        d.SetDefaultServer(false);
        d.SetHostName("smtp.lab.example");
        d.PortInput->setText("587");
        d.SetAuthNeeded(true);
        d.SetUserName("lab");
        d.SetPassword("s3cret-pass");
        d.SenderNameInput->setText("lab@lab.example");
        return int(QDialog::Accepted);
    };
    // The key must be set before the command runs, because the password is enciphered while the
    // accepted dialog is being processed. The expected value below is computed with the same key.
    SetMailCipherKey("Lab12345");
    Click("cmdConfigEmailServer");
    SetMailCipherKey("");
    // A new password is kept in its enciphered form, not dropped.
    EXPECT_EQ(Settings->ReadString("eMail_Config_Pass", ""), EncipherMailPassword("s3cret-pass", "Lab12345"));
    EXPECT_FALSE(Settings->EMailIsDefault);
    // The account has to reach several places: the stored settings, the sender's login, its SMTP
    // settings and the sender address of the notification list. The port is typed as text and must
    // arrive as the number 587.
    const TEMailServerLogin* login = Form->EMailSender->GetServerLogin();
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->Host, "smtp.lab.example");
    EXPECT_EQ(Settings->ReadString("eMail_Config_Host", ""), "smtp.lab.example");
    EXPECT_EQ(Form->NotificationList->GetSenderAddress(), "lab@lab.example");
    EXPECT_EQ(login->Port, 587);
    EXPECT_EQ(Form->EMailSender->GetSmtpSettings().Port, 587);
    EXPECT_EQ(Settings->ReadString("eMail_Config_Port", ""), "587");
    // The form lives on between openings, so the password field has to be emptied after each one,
    // whether accepted or cancelled.
    EXPECT_TRUE(Forms->FormConfigEmailServer->PasswordInput->text().isEmpty());

    // The next opening shows the stored account; "Cancel" changes nothing.
    Answer = [](QDialog& dialog) {
        // These checks run inside the callback, at the moment the user would see the filled
        // dialog. The password comes back in plain form behind masked echo, and the last change is
        // one that the rejection must discard.
        auto& d = static_cast<TFormConfigEmailServer&>(dialog);
        EXPECT_FALSE(d.GetDefaultServer());
        EXPECT_EQ(d.GetHostName(), "smtp.lab.example");
        EXPECT_EQ(d.PortInput->text().toStdString(), "587");
        EXPECT_EQ(d.GetPassword(), "s3cret-pass");
        EXPECT_EQ(d.PasswordInput->echoMode(), QLineEdit::Password);
        d.SetDefaultServer(true);
        return int(QDialog::Rejected);
    };
    SetMailCipherKey("Lab12345");
    Click("cmdConfigEmailServer");
    SetMailCipherKey("");
    EXPECT_FALSE(Settings->EMailIsDefault);
    EXPECT_EQ(Form->EMailSender->GetServerLogin()->Host, "smtp.lab.example");
    EXPECT_TRUE(Forms->FormConfigEmailServer->PasswordInput->text().isEmpty());
    // Saving brings the settings into the ini file, so the search below covers what is really on
    // disk.
    Settings->Save();
    const std::string stored = App.Folder.Read("QTR_App_64.ini");
    EXPECT_EQ(stored.find("s3cret-pass"), std::string::npos);
    EXPECT_EQ(App.DebugText().find("s3cret-pass"), std::string::npos);
}

TEST_F(MainCommandsTest, NotificationDialogsReplaceTheListOnlyAfterOk) {
    BuildMessageCatalogue(); // the dialogs take their code groups from it when created
    Start("Debug_LogMain=2\n");
    TMessageItem popup;
    popup.Code = 17;
    // Adds a popup item to the notification list as a side effect, which gives the list one entry
    // before the first dialog opens.
    Form->NotificationList->NotifyBigMessage(popup);
    Forms->FormBigMessage->hide();
    // Accepts only if the dialog really took the entry, so a failed add shows up later as a list
    // that was not replaced.
    auto addMail = [](QDialog& dialog) {
        auto& d = static_cast<TFormEmailNotify2&>(dialog);
        d.EmailInput->setText("lab@lab.example");
        d.ClickCode(0);
        d.btnAddClick();
        return d.GetNotificationCount() == 1 ? int(QDialog::Accepted) : int(QDialog::Rejected);
    };
    // The entry is added just as in the accepted case, but the dialog is rejected, so the list
    // must stay untouched.
    Answer = [&](QDialog& dialog) {
        addMail(dialog);
        return int(QDialog::Rejected);
    };
    Click("cmdEmailNotifications");
    EXPECT_EQ(Form->NotificationList->Count(), 1u); // "Cancel": the popup item alone

    Answer = addMail;
    Click("cmdEmailNotifications");
    const std::vector<TNotification> items = Form->NotificationList->Snapshot();
    ASSERT_EQ(items.size(), 1u); // popup items go with the replacement
    EXPECT_EQ(items.front().Address, "lab@lab.example");
    // Clicking code row 0 is stored as the single code -1.
    EXPECT_EQ(items.front().Codes, std::vector<std::int32_t>{-1});

    TMessageItem again = popup;
    // The replacement removed the popup item, so it has to be created again for the next dialog.
    Form->NotificationList->NotifyBigMessage(again);
    Forms->FormBigMessage->hide();
    Answer = [](QDialog& dialog) {
        auto& d = static_cast<TFormBigNotify&>(dialog);
        // The list now holds a mail item and a popup item, and this dialog shows the popup item
        // alone. Clearing its check mark must turn into Enabled being false after OK.
        EXPECT_EQ(d.ListView->topLevelItemCount(), 1);
        d.ListView->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
        return int(QDialog::Accepted);
    };
    Click("cmdBigNotifications");
    for (const TNotification& item : Form->NotificationList->Snapshot())
        if (item.Mode == nmBig) {
            EXPECT_FALSE(item.Enabled);
        }
    FreeMessageCatalogue();
}

TEST_F(MainCommandsTest, ExpertEntriesResetCounterZeroAndOpenTheConsole) {
    Start("Debug_LogMain=2\n");
    // Without any session the entry must do nothing, not even write its log line.
    Click("cmdIntern");
    EXPECT_FALSE(InLog("cmdIntern -> RequestConnectedUser"));

    GetSessionRegistry()->Add(std::make_unique<TFakeSession>(-1, 0));
    // A sensor beside the counter, so the registry holds more than the session at index 0 that the
    // console is checked against.
    GetSessionRegistry()->Add(std::make_unique<TFakeSession>(-1, 1, stSensor));
    Form->CounterSourceId = [](TSessionItem&) { return 4711; };
    Click("cmdIntern");
    EXPECT_TRUE(InLog("TMainForm.MenuClick cmdIntern -> RequestConnectedUser"));
    // Matched only up to "failed=", which leaves the error value open.
    EXPECT_TRUE(InLog("TMainForm cmdIntern ResetDevice failed="));

    // The console is not modal: it is still visible after Click returns, although no Answer is
    // set.
    Click("cmdInternSendCmd");
    TFormIntern& console = *Forms->FormIntern;
    EXPECT_TRUE(console.isVisible());
    EXPECT_EQ(console.Session, GetSession(0));
    EXPECT_TRUE(console.BtnSend->isEnabled());
    console.hide();
    Multi_Finalize();
}
