#include "app/QTR_AppStart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "app/AppFixture.h"
#include "sensors/LJM_Library.h"

namespace {

class AppStartTest : public ::testing::Test {
protected:
    TStartOptions Options() {
        TStartOptions options;
        options.MainForm = App.Options();
        options.RunEventLoop = [this](TAppForms& forms) {
            ++LoopRuns;
            LockDuringLoop = std::filesystem::exists(App.Folder.File("QTR_App_64.lock"));
            VisibleDuringLoop = forms.MainForm->isVisible();
            StartedDuringLoop = forms.MainForm->Started;
            ConfigDeviceBound = forms.MainForm->FormConfigDevice.load() == forms.FormConfigDevice.get();
            forms.MainForm->close();
            return 0;
        };
        return options;
    }

    // The main debug log of the last run (the settings ask for the full log).
    std::string LastDebugLog() const {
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
};

} // namespace

TEST_F(AppStartTest, AnOrdinaryRunHoldsTheLockUntilItsEnd) {
    App.Folder.Write("QTR_App_64.ini", "INI_Version=7\nDebug_LogMain=2\n");
    EXPECT_EQ(RunProgram(Options()), 0);
    EXPECT_EQ(LoopRuns, 1);
    EXPECT_TRUE(LockDuringLoop);
    EXPECT_TRUE(VisibleDuringLoop);
    EXPECT_TRUE(StartedDuringLoop);
    EXPECT_TRUE(ConfigDeviceBound);
    EXPECT_FALSE(std::filesystem::exists(App.Folder.File("QTR_App_64.lock")));
    EXPECT_TRUE(App.Boxes.Calls.empty());
    EXPECT_EQ(Settings, nullptr);
    EXPECT_EQ(DebugConf, nullptr);
    EXPECT_FALSE(LJM_IsLoaded());
    EXPECT_NE(LastDebugLog().find("QTR_App_64 finalize"), std::string::npos);
}

TEST_F(AppStartTest, ALockFileLeftByACrashDoesNotStopTheStart) {
    App.Folder.Write("QTR_App_64.ini", "INI_Version=7\nDebug_LogMain=2\n");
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
    App.DllInfo = "19.9.9";
    EXPECT_EQ(RunProgram(Options()), CExitRefused);
    EXPECT_EQ(LoopRuns, 0);
    ASSERT_EQ(App.Boxes.Calls.size(), 1u);
    EXPECT_EQ(App.Boxes.Calls[0].Text,
              "Invalid version of OVN library: 19.9.9, minimal version needed: 20.2.0");
    EXPECT_FALSE(std::filesystem::exists(App.Folder.File("QTR_App_64.lock")));
    // No close ran, so nothing was saved over the settings.
    EXPECT_EQ(App.Folder.Read("QTR_App_64.ini"), "");
}

TEST_F(AppStartTest, ARenamedExecutableRenamesTheLockButNotTheSettings) {
    TStartOptions options = Options();
    options.MainForm.ExePath = App.Folder.File("QTR_Lab_2");
    bool renamedLock = false;
    options.RunEventLoop = [&](TAppForms& forms) {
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
