/*
 * Calls RunProgram inside the test process and checks what a start returns, shows and leaves on
 * disk. TStartOptions carries the hooks: RunEventLoop takes the place of the Qt loop, looks at the
 * running program and closes the main form, while RunModal answers the connection dialog. The
 * settings file in the temporary folder selects the case: with a stored session nothing is asked,
 * without one the dialog appears. What exists just during the run has to be copied out in the loop
 * hook; files, boxes and globals are checked after RunProgram has returned.
 */
#include "app/QTR_AppStart.h"

#include <gtest/gtest.h>

#include <QDialog>

#include <filesystem>
#include <sys/stat.h>

#include "app/AppFixture.h"
#include "sensors/LJM_Library.h"
#include "sessions/QTR_Sessions.h"
#include "views/graphic/GraphicWin.h"
#include "views/QTR_ChildRegistry.h"

namespace {

// One stored session without a connection and no windows: the start asks nothing.
constexpr const char* CStoredSession = "SessionCount=1\nSession_0_OpenString=none\nChildCount=0\n";

class AppStartTest : public ::testing::Test {
protected:
    // Both hooks capture this and write to the fixture's members, so the options must not be used
    // after the test has ended. The counters add up if a test runs the program more than once.
    TStartOptions Options() {
        TStartOptions options;
        options.MainForm = App.Options();
        options.RunEventLoop = [this](TAppForms& forms) {
            ++LoopRuns;
            LockDuringLoop = std::filesystem::exists(App.Folder.File("QTR_App_64.lock"));
            VisibleDuringLoop = forms.MainForm->isVisible();
            StartedDuringLoop = forms.MainForm->Started;
            // The main form reaches the device form through an atomic pointer, which must be bound
            // to the very object that TAppForms owns.
            ConfigDeviceBound = forms.MainForm->FormConfigDevice.load() == forms.FormConfigDevice.get();
            // Closing the form is what saves the settings, so a hook that just returned would
            // leave out that part of the run.
            forms.MainForm->close();
            return 0;
        };
        // The connection dialog takes Answer; an empty one cancels it.
        options.MainForm.RunModal = [this](QDialog& dialog) {
            // The cast picks out the connection dialog; other dialogs are rejected and do not
            // count in Asked.
            auto* connection = dynamic_cast<TFormConnectionSettings*>(&dialog);
            if (!connection) return int(QDialog::Rejected);
            ++Asked;
            if (Answer.empty()) return int(QDialog::Rejected);
            connection->SetOpenParams(Answer, ctDemoNone, 0x0000FF, "Lab", stCounter);
            return int(QDialog::Accepted);
        };
        return options;
    }

    // The main debug log of the last run (the settings ask for the full log).
    std::string LastDebugLog() const {
        // Joins the files of the Debug folder in whatever order the directory gives them, so the
        // text is good for searching but not for checking a sequence. The folder must exist,
        // because directory_iterator throws otherwise.
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(App.Folder.Dir() + "Debug"))
            text += App.Folder.Read("Debug/" + entry.path().filename().string());
        return text;
    }

    TAppFolder App;
    int LoopRuns = 0;
    bool LockDuringLoop = false;
    bool VisibleDuringLoop = false;
    bool StartedDuringLoop = false;
    bool ConfigDeviceBound = false;
    std::string Answer = "none";
    int Asked = 0;
};

} // namespace

TEST_F(AppStartTest, AnOrdinaryRunHoldsTheLockUntilItsEnd) {
    App.Folder.Write("QTR_App_64.ini", std::string("INI_Version=7\nDebug_LogMain=2\n") + CStoredSession);
    EXPECT_EQ(RunProgram(Options()), 0);
    EXPECT_EQ(LoopRuns, 1);
    EXPECT_TRUE(LockDuringLoop);
    EXPECT_TRUE(VisibleDuringLoop);
    EXPECT_TRUE(StartedDuringLoop);
    EXPECT_TRUE(ConfigDeviceBound);
    EXPECT_FALSE(std::filesystem::exists(App.Folder.File("QTR_App_64.lock")));
    EXPECT_TRUE(App.Boxes.Calls.empty());
    // The globals must be released when RunProgram returns, or the next start in this process
    // would meet the old ones.
    EXPECT_EQ(Settings, nullptr);
    EXPECT_EQ(DebugConf, nullptr);
    EXPECT_FALSE(LJM_IsLoaded());
    EXPECT_NE(LastDebugLog().find("QTR_App_64 finalize"), std::string::npos);
}

TEST_F(AppStartTest, ALockFileLeftByACrashDoesNotStopTheStart) {
    App.Folder.Write("QTR_App_64.ini", std::string("INI_Version=7\nDebug_LogMain=2\n") + CStoredSession);
    // The file exists but no running process stands behind it, so its mere presence must not count
    // as a second program.
    App.Folder.Write("QTR_App_64.lock", "");
    EXPECT_EQ(RunProgram(Options()), 0);
    EXPECT_EQ(LoopRuns, 1);
    EXPECT_FALSE(std::filesystem::exists(App.Folder.File("QTR_App_64.lock")));
    EXPECT_NE(LastDebugLog().find("Lock file " + App.Folder.File("QTR_App_64.lock") +
                                  " of an ended run taken over"),
              std::string::npos);
}

TEST_F(AppStartTest, AnUnwritableProgramFolderCancelsTheStart) {
    // Not even the super-user may create a file here.
    SetAppDir("/proc/");
    TStartOptions options = Options();
    // The program folder and the executable path are both moved, so that they name the same place.
    options.MainForm.ExePath = "/proc/QTR_App_64";
    EXPECT_EQ(RunProgram(std::move(options)), CExitRefused);
    EXPECT_EQ(LoopRuns, 0);
    ASSERT_EQ(App.Boxes.Calls.size(), 1u);
    EXPECT_EQ(App.Boxes.Calls[0].Kind, "error");
    EXPECT_EQ(App.Boxes.Calls[0].Text, "No write permission for /proc/ App will be canceled");
    EXPECT_EQ(App.Boxes.Calls[0].Caption, "QTR_App_64");
    EXPECT_EQ(Settings, nullptr);
}

TEST_F(AppStartTest, ARejectedLibraryVersionRunsNoEventLoop) {
    // 19.9.9 is below 20.2.0 because its first number is smaller, although the later ones are
    // larger.
    App.DllInfo = "19.9.9";
    EXPECT_EQ(RunProgram(Options()), CExitRefused);
    EXPECT_EQ(LoopRuns, 0);
    ASSERT_EQ(App.Boxes.Calls.size(), 1u);
    EXPECT_EQ(App.Boxes.Calls[0].Text,
              "Invalid version of OVN library: 19.9.9, minimal version needed: 20.2.0");
    // The refusal comes with an orderly end too: no lock file stays to be taken over by the next
    // start.
    EXPECT_FALSE(std::filesystem::exists(App.Folder.File("QTR_App_64.lock")));
    // No close ran, so nothing was saved over the settings.
    EXPECT_EQ(App.Folder.Read("QTR_App_64.ini"), "");
}

TEST_F(AppStartTest, ARenamedExecutableRenamesTheLockButNotTheSettings) {
    TStartOptions options = Options();
    options.MainForm.ExePath = App.Folder.File("QTR_Lab_2");
    bool renamedLock = false;
    // Replaces the fixture's hook, so LoopRuns and the other members stay untouched and this hook
    // has to close the form itself.
    options.RunEventLoop = [&](TAppForms& forms) {
        // Checked inside the loop because the lock file is gone after the run. For QTR_Lab_2 the
        // lock is QTR_Lab_2.lock, while the settings stay in QTR_App_64.ini.
        renamedLock = std::filesystem::exists(App.Folder.File("QTR_Lab_2.lock")) &&
                      !std::filesystem::exists(App.Folder.File("QTR_App_64.lock"));
        forms.MainForm->close();
        return 0;
    };
    EXPECT_EQ(RunProgram(std::move(options)), 0);
    EXPECT_TRUE(renamedLock);
    EXPECT_FALSE(std::filesystem::exists(App.Folder.File("QTR_Lab_2.lock")));
    EXPECT_NE(App.Folder.Read("QTR_App_64.ini").find("INI_Version=7"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(App.Folder.File("QTR_Lab_2.ini")));
}

TEST(AppFirstStart, AsksForTheSourceAndLaysOutTheCounterWindowsAroundTheBar) {
    struct TCase {
        const char* ExeName;
        std::vector<std::int32_t> ViewIds;
    };
    const TCase cases[] = {
        {"QTR_App_64", {vtMessage, vtGraphic, vtGraphic, vtText, vtIvc}},
        // Expert mode adds the heartbeat window.
        {"QTR_App_Profi", {vtMessage, vtGraphic, vtGraphic, vtText, vtIvc, vtDebug}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.ExeName);
        // Each case needs a folder of its own: the first one saves its session on closing, and a
        // second start there would no longer be a first start.
        TAppFolder app;
        TStartOptions options;
        options.MainForm = app.Options(c.ExeName);
        int asked = 0;
        options.MainForm.RunModal = [&](QDialog& dialog) {
            auto* connection = dynamic_cast<TFormConnectionSettings*>(&dialog);
            if (!connection) return int(QDialog::Rejected);
            ++asked;
            connection->SetOpenParams("none", ctDemoNone, 0x0000FF, "Lab", stCounter);
            return int(QDialog::Accepted);
        };
        std::vector<std::int32_t> viewIds;
        std::vector<TGraphicMode> modes;
        QRect bar, freq, diff, text, ivc;
        options.RunEventLoop = [&](TAppForms& forms) {
            TMainForm& form = *forms.MainForm;
            // Geometry is read while the loop hook runs, since the windows are destroyed before
            // RunProgram returns.
            bar = form.frameGeometry();
            for (const TChildItem& item : form.ChildRegistry().Items()) {
                // A registry slot can be without a window and is passed over.
                if (!item.Child) continue;
                viewIds.push_back(item.ViewId);
                if (auto* graphic = dynamic_cast<TGraphicChild*>(item.Child))
                    modes.push_back(graphic->GetGraphicMode());
            }
            auto bounds = [&](std::int32_t position) {
                // Positions follow the order in ViewIds: 0 is the message window, 1 and 2 are the
                // graphics, 3 is the value table and 4 the interval table. ChildAt gives null for
                // an empty position, so these four windows must exist.
                return form.ChildRegistry().ChildAt(position)->frameGeometry();
            };
            freq = bounds(1);
            diff = bounds(2);
            text = bounds(3);
            ivc = bounds(4);
            form.close();
            return 0;
        };
        EXPECT_EQ(RunProgram(std::move(options)), 0);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(viewIds, c.ViewIds);
        EXPECT_EQ(modes, (std::vector<TGraphicMode>{gmFreqAbs, gmIVCdiff}));
        // Frequencies below the bar, interval differences below them; the tables
        // to their right, the interval table below the value table.
        EXPECT_EQ(freq.left(), bar.left());
        EXPECT_GT(freq.top(), bar.bottom());
        EXPECT_EQ(diff.left(), bar.left());
        EXPECT_GT(diff.top(), freq.bottom());
        // QRect::right() is left + width - 1, the last column inside the window. With left 0 and
        // width 400 it is 399, so the tables begin at 400, with neither gap nor overlap.
        EXPECT_EQ(text.left(), freq.right() + 1);
        EXPECT_EQ(text.top(), freq.top());
        EXPECT_EQ(ivc.left(), text.left());
        EXPECT_GT(ivc.top(), text.bottom());

        const std::string ini = app.Folder.Read("QTR_App_64.ini");
        EXPECT_NE(ini.find("SessionCount=1"), std::string::npos);
        EXPECT_NE(ini.find("Session_0_OpenString=none"), std::string::npos);
        // The stored count is one less than the number of windows: 4 for the five of the ordinary
        // start, 5 with the heartbeat window.
        EXPECT_NE(ini.find("ChildCount=" + std::to_string(c.ViewIds.size() - 1)), std::string::npos);
    }
}

TEST_F(AppStartTest, AStartWithoutAnySourceIsCancelledAndWritesNothing) {
    const std::string stored = "INI_Version=7\nDebug_LogMain=2\n";
    App.Folder.Write("QTR_App_64.ini", stored);
    // An empty answer makes the hook reject the connection dialog each time it is shown.
    Answer.clear();
    EXPECT_EQ(RunProgram(Options()), CExitRefused);
    // The start asks twice before it gives up, but shows the message box just once.
    EXPECT_EQ(Asked, 2);
    EXPECT_EQ(LoopRuns, 0);
    ASSERT_EQ(App.Boxes.Calls.size(), 1u);
    EXPECT_EQ(App.Boxes.Calls[0].Text, "Please choose a connection or app will be canceled");
    // The whole text is compared, so even a rewrite with added defaults would fail here.
    EXPECT_EQ(App.Folder.Read("QTR_App_64.ini"), stored);
    EXPECT_FALSE(std::filesystem::exists(App.Folder.File("QTR_App_64.lock")));
}
