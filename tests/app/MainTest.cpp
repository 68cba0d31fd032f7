#include "app/Main.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QTimer>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>

#include "app/AppFixture.h"
#include "app/MainSessionRig.h"
#include "app/QTR_MainAction.h"
#include "fakes/Deadline.h"
#include "logging/QTR_MultiSampler.h"
#include "sessions/App_Sessions.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_Sessions.h"
#include "views/QTR_ChildRegistry.h"

namespace {

// Forms are locals of the test bodies, so they are destroyed before TearDown resets the source
// layer. App is a member and outlives both, which lets a form use its folder and fakes right
// through its destructor.
class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override { Multi_Initialize(); }
    void TearDown() override {
        // The expert flag is global and survives the form that set it; left on, it would leak into
        // the next test.
        SetSessionProfi(false);
        // The source options of one window stay with the layer until it ends;
        // later tests find it fresh.
        Multi_Finalize();
        Multi_Initialize();
    }

    // Takes the options by value: a temporary is moved through, while a named variable passed
    // without std::move is copied and can build a second form.
    std::unique_ptr<TMainForm> Create(TMainFormOptions options) {
        return std::make_unique<TMainForm>(std::move(options));
    }

    // Lets queued calls (the close a signal asks for) run until done() holds;
    // bounded.
    static void RunPending(const std::function<bool()>& done) { AwaitWithEvents(done); }

    // ASSERT_TRUE returns from this helper only, so a failure here marks the test as failed but
    // the calling test body still runs on.
    void EnableLogging(TMainForm& form) {
        const std::int32_t index = form.MultiSampler->BaseAddDefinition(
            std::make_unique<TLogDefinition>(App.Folder.File("log.txt")));
        form.MultiSampler->BaseSetEnabled(index, true);
        ASSERT_TRUE(form.LoggingActive());
    }

    TAppFolder App;
};

} // namespace

// One pass per setting: 0 opens no main log, 1 opens one whose text has errorLog=True, 2 opens one
// with errorLog=False.
TEST_F(MainFormTest, CaptionAndMainDebugLogByDebugLogMain) {
    const struct {
        const char* Mode;
        bool Open;
        const char* ErrorLog;
    } cases[] = {{"0", false, ""}, {"1", true, "errorLog=True"}, {"2", true, "errorLog=False"}};
    for (const auto& c : cases) {
        App.LoadSettings(std::string("Debug_LogMain=") + c.Mode + "\n");
        auto form = Create(App.Options("QTR_Lab.run"));
        EXPECT_EQ(form->windowTitle().toStdString(), "QTR_App  Version 3.4.0 - 2025-06-10");
        EXPECT_EQ(form->ExeBaseName, "QTR_Lab");
        const int logId = DebugConf->MainLogId;
        ASSERT_EQ(IsLogOpen(logId), c.Open) << c.Mode;
        // Mode 0 has no file, so the checks on its name and text below would have nothing to read.
        if (!c.Open) continue;
        // A new file per start: the name carries the time it was opened.
        const std::string name = GetLogFileName(logId);
        const std::string expectedStart = App.Folder.Dir() + "Debug/QTR_Lab";
        EXPECT_EQ(name.substr(0, expectedStart.size()), expectedStart) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".txt");
        const std::string text = App.DebugText();
        EXPECT_NE(text.find(c.ErrorLog), std::string::npos) << c.Mode;
        EXPECT_NE(text.find("QTR-App: " + App.Folder.File("QTR_Lab.run") + ", Version: 3.4.0 - 2025-06-10"),
                  std::string::npos);
        EXPECT_NE(text.find("TMainForm.FormCreate: LogId=" + std::to_string(logId) +
                            ", Version=QTR_App  Version 3.4.0 - 2025-06-10"),
                  std::string::npos);
        // The form ends before its log is switched off; logId was saved at the start of the pass,
        // so the log can still be addressed once the form is gone.
        form.reset();
        SetLogFile(logId, std::string(), false);
    }
}

// Covers two ways a root folder can fail: /proc/ exists but refuses new files, and the other path
// cannot be created at all. Only the first message carries a reason; both name the replacement
// after the arrow.
TEST_F(MainFormTest, UnusableRootFoldersAreReplacedAndReportedInOrder) {
    // A regular file sits where a folder is needed, so creating plainfile/Logs/ below it must
    // fail, whatever rights the user running the test has.
    App.Folder.Write("plainfile", "x");
    const std::string notAFolder = App.Folder.Dir() + "plainfile/Logs/";
    App.LoadSettings("Debug_LogMain=2\nDebugRootFolder=/proc/\nLogRootFolder=" + notAFolder + "\n");
    auto form = Create(App.Options());

    const std::string dir = App.Folder.Dir();
    const std::vector<std::string> expected = {
        "Invalid path DebugRootFolder=\"/proc/\": no write permission -> " + dir + "Debug/",
        "Invalid path LogRootFolder=\"" + notAFolder + "\" -> " + dir + "Logs/"};
    const std::vector<TMessageItem> messages = form->MessagesCopy();
    // Stops on a wrong count, because the loop indexes messages by the size of expected.
    ASSERT_EQ(messages.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(messages[i].Text, expected[i]);
        EXPECT_EQ(messages[i].Code, 61);
        EXPECT_EQ(messages[i].SubCode, 0);
        EXPECT_EQ(messages[i].MessageClass, 0);
        EXPECT_EQ(messages[i].SessionId, -2);
        EXPECT_EQ(messages[i].Color, 0xFFFFFF);
    }
    EXPECT_EQ(Settings->GetDebugRootFolder(), dir + "Debug/");
    EXPECT_EQ(Settings->GetLogRootFolder(), dir + "Logs/");
    // The replacement is where the main debug log went.
    EXPECT_EQ(GetLogFileName(DebugConf->MainLogId).rfind(dir + "Debug/QTR_App_64", 0), 0u);
    EXPECT_NE(App.DebugText().find("ERROR: " + expected[1]), std::string::npos);
}

// A folder that does not exist yet still counts as usable if it can be made: both new and levels
// are missing beforehand and exist once the form is built.
TEST_F(MainFormTest, UsableRootFoldersRaiseNothing) {
    App.LoadSettings("Debug_LogMain=2\nLogRootFolder=" + App.Folder.Dir() + "new/levels/\n");
    auto form = Create(App.Options());
    EXPECT_TRUE(form->MessagesCopy().empty());
    EXPECT_TRUE(std::filesystem::is_directory(App.Folder.Dir() + "new/levels/"));
    EXPECT_EQ(Settings->GetLogRootFolder(), App.Folder.Dir() + "new/levels/");
}

// Runs an accepted and a rejected library version through the same startup. "21.1.0 25-06-03"
// passes with its trailing date, while "20.2" is refused against the minimum 20.2.0. A refusal
// does not escape from the constructor: the form exists, with LibraryVersionOK false and one error
// box shown.
TEST_F(MainFormTest, VersionGate) {
    for (const char* info : {"21.1.0 25-06-03", "20.2"}) {
        App.LoadSettings();
        App.DllInfo = info;
        App.Boxes.Calls.clear();
        // Clears the count left by the accepted pass; otherwise Registered would still be 1 when
        // the rejected pass expects 0.
        App.Hotplug = {};
        auto form = Create(App.Options());
        EXPECT_EQ(form->DllInfo, info);
        EXPECT_NE(App.DebugText().find(std::string("TMainForm.FormCreate: DllInfo=") + info),
                  std::string::npos);
        // Wrapping info in std::string compares the characters; comparing two const char* values
        // would compare addresses.
        if (std::string(info) == "20.2") {
            const std::string text = "Invalid version of OVN library: 20.2, minimal version needed: 20.2.0";
            EXPECT_FALSE(form->LibraryVersionOK);
            ASSERT_EQ(App.Boxes.Calls.size(), 1u);
            EXPECT_EQ(App.Boxes.Calls[0].Kind, "error");
            EXPECT_EQ(App.Boxes.Calls[0].Text, text);
            EXPECT_EQ(App.Boxes.Calls[0].Caption, "QTR_App_64");
            EXPECT_NE(App.DebugText().find("ERROR: " + text), std::string::npos);
            EXPECT_NE(App.DebugText().find("TMainForm.DoException Sender TMainForm MainForm"),
                      std::string::npos);
            // What follows the gate did not run.
            EXPECT_EQ(App.Hotplug.Registered, 0);
            EXPECT_TRUE(form->LogoBitmap.isNull());
        } else {
            EXPECT_TRUE(form->LibraryVersionOK);
            EXPECT_TRUE(App.Boxes.Calls.empty());
            EXPECT_EQ(App.Hotplug.Registered, 1);
            EXPECT_FALSE(form->LogoBitmap.isNull());
        }
    }
}

// Expert mode has to reach the form, the settings, the session flag and the menu alike, so each is
// checked separately.
TEST_F(MainFormTest, ExpertModeByTheAccessCodeWhichIsNeverLogged) {
    App.LoadSettings("");
    auto form = Create(App.Options("QTR_App_64", {"Rq7m?Lw/Tz"}));
    EXPECT_TRUE(form->Profi);
    EXPECT_TRUE(Settings->Profi);
    EXPECT_TRUE(GetSessionProfi());
    EXPECT_TRUE(form->Intern1->menuAction()->isVisible());
    // Expert mode writes the full main debug log by default.
    EXPECT_EQ(Settings->GetDebugLogMain(), 2);
    const std::string text = App.DebugText();
    EXPECT_NE(text.find("TMainForm.FormCreate Profi"), std::string::npos);
    // Searches for just the start of the code, so even a shortened copy in the log fails the test.
    EXPECT_EQ(text.find("Rq7m"), std::string::npos);
}

// Here the program name switches expert mode on, not an access code. One source is made before the
// form and one after, since the options must reach sources that already exist as well as those
// created later.
TEST_F(MainFormTest, SourcesGetTheExpertOptionOnlyInExpertModeAnd7019Always) {
    App.LoadSettings("");
    for (const bool profi : {false, true}) {
        SCOPED_TRACE(profi);
        // Drops the sources and options of the previous pass, so the expert pass does not start
        // from what the normal one left behind.
        Multi_Finalize();
        Multi_Initialize();
        const std::int32_t before = Multi_CreateSource();
        auto form = Create(App.Options(profi ? "QTR_App_Profi" : "QTR_App_64"));
        const std::int32_t after = Multi_CreateSource();
        for (const std::int32_t id : {before, after}) {
            TSourceItem* source = Multi_GetSource(id);
            ASSERT_NE(source, nullptr);
            EXPECT_EQ(source->FExpertMode, profi);
            // The report conversion shows raw data only in expert mode.
            EXPECT_EQ(source->FState.ExpertMode, profi);
            EXPECT_TRUE(source->FOpt7019);
        }
    }
}

TEST_F(MainFormTest, UserCloseAsksOnlyWhileLoggingRuns) {
    App.LoadSettings();
    {
        auto form = Create(App.Options());
        form->show();
        EXPECT_TRUE(form->close());
        EXPECT_TRUE(App.Boxes.Calls.empty());
    }
    auto form = Create(App.Options());
    form->show();
    EnableLogging(*form);
    // Sets the reply the faked question box gives. With mrNo, close() returns false and the window
    // stays; the later mrYes lets it close, and the count of 2 shows the question was put again.
    App.Boxes.Answer = mrNo;
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(App.Boxes.Calls.size(), 1u);
    EXPECT_EQ(App.Boxes.Calls[0].Kind, "question");
    EXPECT_EQ(App.Boxes.Calls[0].Text, "Logging is active\r\nClose application?");
    EXPECT_EQ(App.Boxes.Calls[0].Caption, "QTR_App_64");

    App.Boxes.Answer = mrYes;
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(App.Boxes.Calls.size(), 2u);
}

TEST_F(MainFormTest, ClosingTheMainWindowEndsTheProgramWhateverElseIsOpen) {
    App.LoadSettings();
    TMainFormOptions options = App.Options();
    options.CreateTimer = []() -> std::unique_ptr<TMainTimer> { return std::make_unique<TStepTimer>(); };
    auto form = Create(std::move(options));
    form->Started = true;
    form->show();
    // The raw command console stands for any other top-level window.
    QWidget console;
    // Qt's own quit on the last closed window does not happen while this one is visible, so exec()
    // can return 0 only if closing the form ends the loop itself.
    console.show();
    bool endedByGuard = false;
    // A zero timer fires once exec() is running. Closing before that would be lost, as a quit
    // request has no effect on a loop that has not started.
    QTimer::singleShot(0, form.get(), [&] { form->close(); });
    // Bounds the test should the loop go on.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        endedByGuard = true;
        QCoreApplication::exit(1);
    });
    guard.start(10000);

    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(endedByGuard);
    EXPECT_FALSE(form->isVisible());
    // Whatever reaches the display cycle after the close finds the registry and does nothing.
    form->UpdateRunningConnections();
    EXPECT_FALSE(form->DisplayTimer->IsActive());
    form->DisplayTimerTimer();
    EXPECT_EQ(form->ChildRegistry().MessageChild, nullptr);
}

TEST_F(MainFormTest, SigtermClosesWithoutAskingAndSavesTheSettings) {
    App.LoadSettings();
    // Removing the ini first means that the one read at the end was written after this point, not
    // left over from the setup.
    std::filesystem::remove(App.Folder.File("QTR_App_64.ini"));
    TMainFormOptions options = App.Options();
    options.InstallSignalHandler = true;
    {
        auto form = Create(std::move(options));
        ASSERT_EQ(App.DebugText().find("FPSigaction failed"), std::string::npos);
        form->show();
        // A program past its start; a close before that saves nothing.
        form->Started = true;
        EnableLogging(*form);
        // raise() returns after the handler has run, but the close it asks for is only queued, so
        // events must be processed before the window disappears.
        ASSERT_EQ(::raise(SIGTERM), 0);
        RunPending([&] { return !form->isVisible(); });
        EXPECT_FALSE(form->isVisible());
        EXPECT_TRUE(form->ShutDown);
        EXPECT_TRUE(App.Boxes.Calls.empty());
        const std::string text = App.DebugText();
        const std::size_t sig = text.find("DoSig 15");
        // The log positions prove the order: signal noted, then DoEndSession, then FormClose.
        ASSERT_NE(sig, std::string::npos);
        EXPECT_LT(sig, text.find("TMainForm.DoEndSession"));
        EXPECT_LT(text.find("TMainForm.DoEndSession"), text.find("TMainForm.FormClose"));
        EXPECT_NE(App.Folder.Read("QTR_App_64.ini").find("DebugRootFolder="), std::string::npos);
    }
    // The handler goes with the window: the previous action is back.
    struct sigaction current {};
    // A null new action makes sigaction a pure query, leaving the installed handler untouched.
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

TEST_F(MainFormTest, HotplugStopsBeforeWhatItsHandlersReachIsFreed) {
    App.LoadSettings();
    bool listsAtUnregister = false;
    // Runs at the moment of unregistering and records whether the session registry still exists
    // then. After the block it must be gone, which places the unregistering before the freeing.
    App.Hotplug.OnUnregister = [&] { listsAtUnregister = GetSessionRegistry() != nullptr; };
    {
        auto form = Create(App.Options());
        ASSERT_EQ(App.Hotplug.Registered, 1);
        ASSERT_TRUE(App.Hotplug.Attached);
        // Plays a device arrival by hand. The ids are logged in hexadecimal, so 0x1234 shows as
        // VID=1234.
        App.Hotplug.Attached(0x1234, 0x5678);
        EXPECT_NE(App.DebugText().find("TMainForm.UsbAttached(Linux): VID=1234 PID=5678"), std::string::npos);
        EXPECT_NE(App.DebugText().find("TMainForm.UsbAttached(Linux): no OVN device"), std::string::npos);
    }
    EXPECT_EQ(App.Hotplug.Unregistered, 1);
    EXPECT_TRUE(listsAtUnregister);
    EXPECT_EQ(GetSessionRegistry(), nullptr);
}

// Losing hotplug is not fatal: there is no box and the version check still passes, just a line in
// the debug log.
TEST_F(MainFormTest, AFailedHotplugRegistrationOnlyLogs) {
    App.LoadSettings();
    App.Hotplug.Refuse = true;
    auto form = Create(App.Options());
    EXPECT_TRUE(form->LibraryVersionOK);
    EXPECT_TRUE(App.Boxes.Calls.empty());
    EXPECT_NE(App.DebugText().find("TMainForm.UsbRegister failed"), std::string::npos);
}

TEST_F(MainFormTest, ASignalHandlerThatCannotBeInstalledIsReported) {
    App.LoadSettings();
    TMainFormOptions options = App.Options();
    options.InstallSignalHandler = true;
    auto first = Create(options);
    // No box may exist yet, so the single one counted below must come from the second form.
    ASSERT_TRUE(App.Boxes.Calls.empty());
    // Only one window at a time can own SIGTERM.
    auto second = Create(options);
    ASSERT_EQ(App.Boxes.Calls.size(), 1u);
    EXPECT_EQ(App.Boxes.Calls[0].Kind, "error");
    EXPECT_EQ(App.Boxes.Calls[0].Text, "FPSigaction failed Error=" + std::to_string(EBUSY));
    // The failed installation is reported but does not stop the second form from completing its
    // version check.
    EXPECT_TRUE(second->LibraryVersionOK);
}

TEST_F(MainFormTest, ModalDialogsGoThroughTheRunnerTestsScript) {
    App.LoadSettings();
    TMainFormOptions options = App.Options();
    std::vector<QString> shown;
    // Takes the place of running the dialog, so no nested event loop waits for a user; the value
    // returned here is what ShowModal hands back. The lambda refers to shown, which is declared
    // before the form and so outlives it.
    options.RunModal = [&](QDialog& dialog) {
        shown.push_back(dialog.objectName());
        return int(QDialog::Accepted);
    };
    auto form = Create(std::move(options));
    QDialog dialog;
    dialog.setObjectName("FormNomFreq");
    EXPECT_EQ(form->ShowModal(dialog), QDialog::Accepted);
    EXPECT_EQ(shown, std::vector<QString>{"FormNomFreq"});
}
