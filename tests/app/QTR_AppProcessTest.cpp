// The built program itself, copied into a folder of its own and run offscreen.

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "app/AppFixture.h"
#include "app/QTR_AppStart.h"
#include "app/RunningCopy.h"

TEST(QTR_App_64, ASecondStartIsRefusedAndSigtermEndsTheFirstInOrder) {
    ASSERT_TRUE(std::filesystem::exists(ProgramBesideTheTests()));
    TAppFolder app("qtrprocess");
    // One stored session without a connection and no windows: no dialog at start.
    app.Folder.Write(
        "QTR_App_64.ini",
        "INI_Version=7\nDebug_LogMain=2\nSessionCount=1\nSession_0_OpenString=none\nChildCount=0\n");
    const std::string lockName = app.Folder.File("QTR_App_64.lock");

    TRunningCopy first(app.Folder);
    ASSERT_GT(first.Pid(), 0);
    // The log line shows that the first program is through its start, so its lock file must exist
    // before the stat below and the second start.
    ASSERT_TRUE(first.WaitForLog("TMainForm.LosGehts Started")) << first.DebugLog();
    struct stat before {};
    ASSERT_EQ(::stat(lockName.c_str(), &before), 0);

    // The same executable started again, here in this process.
    TStartOptions second;
    // The second start uses the same folder and executable name, and its message boxes are
    // recorded in app.Boxes where the test can read them.
    second.MainForm = app.Options();
    bool loopRan = false;
    second.RunEventLoop = [&](TAppForms&) {
        loopRan = true;
        return 0;
    };
    EXPECT_EQ(RunProgram(std::move(second)), CExitRefused);
    EXPECT_FALSE(loopRan);
    ASSERT_EQ(app.Boxes.Calls.size(), 1u);
    EXPECT_EQ(app.Boxes.Calls[0].Kind, "error");
    EXPECT_EQ(app.Boxes.Calls[0].Text, "Application is still running");
    EXPECT_EQ(app.Boxes.Calls[0].Caption, "QTR_App_64");
    struct stat after {};
    ASSERT_EQ(::stat(lockName.c_str(), &after), 0);
    // The same inode means the lock was not deleted and created again; the unchanged size and time
    // mean the refused start did not write to it.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, 0);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    ASSERT_EQ(::kill(first.Pid(), SIGTERM), 0);
    EXPECT_EQ(first.WaitForEnd(), 0) << first.DebugLog();
    EXPECT_FALSE(std::filesystem::exists(lockName));
    // The settings written above have no DebugRootFolder, so finding it shows that the signal led
    // to an orderly close that saved them.
    EXPECT_NE(app.Folder.Read("QTR_App_64.ini").find("DebugRootFolder="), std::string::npos);
    const std::string log = first.DebugLog();
    EXPECT_NE(log.find("DoSig 15"), std::string::npos);
    EXPECT_NE(log.find("TMainForm.FormClose"), std::string::npos);
    EXPECT_NE(log.find("QTR_App_64 finalize"), std::string::npos);
}

// The folder starts without stored sessions, so the program is still asking for a source when the
// signal comes. It must end with CExitRefused instead of 0, because the start was never completed.
TEST(QTR_App_64, SigtermWhileTheFirstStartAsksForASourceEndsItAndWritesNothing) {
    TAppFolder app("qtrfirststart");
    TRunningCopy first(app.Folder);
    ASSERT_GT(first.Pid(), 0);
    ASSERT_TRUE(first.WaitForLog("TMainForm.LosGehts First App start")) << first.DebugLog();
    ASSERT_EQ(::kill(first.Pid(), SIGTERM), 0);
    EXPECT_EQ(first.WaitForEnd(), CExitRefused) << first.DebugLog();
    EXPECT_FALSE(std::filesystem::exists(app.Folder.File("QTR_App_64.lock")));
    // Without a SessionCount no session list was saved.
    EXPECT_EQ(app.Folder.Read("QTR_App_64.ini").find("SessionCount"), std::string::npos);
    const std::string log = first.DebugLog();
    EXPECT_NE(log.find("DoSig 15"), std::string::npos);
    EXPECT_NE(log.find("shut down during start"), std::string::npos);
    EXPECT_NE(log.find("QTR_App_64 finalize"), std::string::npos);
}
