/*
 * Checks the debug category switches and the static logging calls that consult them. Some tests
 * build a private TDebugConf on an ini file in a temporary folder; the others work through the
 * global DebugConf, set up by TDebugLogCapture or by hand. That global is shared by the whole test
 * program, as are the error lines kept while there is no log to write to, so a test has to put
 * both into a known state first.
 */
#include "core/QTR_DebugConf.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/LogUnit.h"
#include "fakes/DebugLogCapture.h"
#include "fakes/TempFolder.h"

TEST(TDebugConf, WithoutAFileTheDefaultCategoriesAreOnAndListedOnSave) {
    TTempFolder dir("debugconf");
    TDebugConf conf(dir.File("QTR_DebugConf.ini"));
    conf.ReadCategories();
    // Category 0 and the numbers outside the table, -1 and 16, must read as off here, although the
    // front ends do write category 0.
    const std::set<int> on = {4, 5, 7, 9, 10, 12, 13, 14};
    for (int category = -1; category <= 16; ++category)
        EXPECT_EQ(conf.IsEnabled(category), on.count(category) == 1) << "category " << category;

    conf.Save();
    // The expected text is built from the table, so the saved file must follow its order, with
    // INI_Version as the last line.
    std::string expected;
    for (const TDebugCategoryKey& c : CDebugCategories)
        expected += std::string(c.Key) + "=" + (c.Default ? "True" : "False") + "\n";
    expected += "INI_Version=0\n";
    EXPECT_EQ(dir.Read("QTR_DebugConf.ini"), expected);
}

TEST(TDebugConf, OnlyTheExactTextTrueSwitchesACategoryOn) {
    TTempFolder dir("debugconf");
    // Key names match in any case, but values do not: main=False turns off category 5, which is on
    // by default, while AllanChild=true leaves category 1 off.
    dir.Write("QTR_DebugConf.ini", "AllanChild=true\nChildWin=True\nmain=False\nSYNC=True\nMenu=TRUE\n");
    TDebugConf conf(dir.File("QTR_DebugConf.ini"));
    conf.ReadCategories();
    EXPECT_FALSE(conf.IsEnabled(1));
    EXPECT_TRUE(conf.IsEnabled(2));
    EXPECT_FALSE(conf.IsEnabled(5));
    EXPECT_FALSE(conf.IsEnabled(6));
    EXPECT_TRUE(conf.IsEnabled(10));
}

TEST(TDebugConf, FrontEndsWriteByCategory) {
    TDebugLogCapture log("Main=False\nAllanChild=True\n");
    struct TCase {
        TDebugCategory Category;
        bool Written;
    };
    // 0 is written without any switch, 1 is on and 5 off through the text above, 9 and 2 keep
    // their defaults, and 16 and -1 lie outside the categories.
    const TCase cases[] = {{0, true}, {1, true}, {9, true}, {5, false}, {2, false}, {16, false}, {-1, false}};
    for (const TCase& c : cases) {
        const std::string line = "line of category " + std::to_string(c.Category);
        const std::string error = "error of category " + std::to_string(c.Category);
        TDebugConf::DebugLog(c.Category, line);
        TDebugConf::DebugLogError(c.Category, error);
        EXPECT_EQ(log.Contains(line), c.Written) << line;
        EXPECT_EQ(log.Contains("ERROR: " + error), c.Written) << error;
    }
    // Exceptions are logged whatever the categories say.
    TDebugConf::DebugLogException("while testing", std::runtime_error("boom"));
    EXPECT_TRUE(log.Contains("ERROR: while testing"));
    EXPECT_TRUE(log.Contains("boom"));
}

TEST(TDebugConf, FrontEndsAreSafeWithoutDebugConf) {
    DebugConf.reset();
    TDebugConf::DebugLog(0, "nowhere");
    TDebugConf::DebugLogError(5, "nowhere");
    TDebugConf::DebugLogException("nowhere", std::runtime_error("nowhere"));
    FreeDebugConf();
    EXPECT_EQ(DebugConf, nullptr);
}

TEST(TDebugConf, ErrorLinesBeforeTheMainLogHasAFileAreWrittenIntoItLater) {
    {
        // Lines other tests left behind go elsewhere first.
        TDebugLogCapture earlier;
        TDebugConf::FlushPendingErrors();
    }
    DebugConf.reset();
    TDebugConf::FlushPendingErrors(); // nothing to write to yet: kept
    // Two threads report while there is no debug configuration yet.
    std::thread other([] {
        for (int i = 0; i < 3; ++i)
            TDebugConf::DebugLogError(0, "early from a thread " + std::to_string(i));
    });
    TDebugConf::DebugLogError(0, "early damaged key");
    // Without a configuration nothing says that category 5 is on, so this line is dropped; only
    // the errors of category 0 are kept.
    TDebugConf::DebugLogError(5, "early of a category");
    other.join();

    TTempFolder dir("pendingerrors");
    const int logId = CreateLogger();
    DebugConf = std::make_unique<TDebugConf>(dir.File("QTR_DebugConf.ini"));
    DebugConf->ReadCategories();
    // The log exists but has no file yet, so the next error must still be kept until the flush
    // after SetLogFile.
    DebugConf->MainLogId = logId;
    TDebugConf::DebugLogError(0, "before the file");
    SetLogFile(logId, dir.File("debug.txt"), false);
    TDebugConf::FlushPendingErrors();
    TDebugConf::FlushPendingErrors(); // written once
    const std::string text = dir.Read("debug.txt");
    auto count = [&](const std::string& line) {
        std::size_t n = 0;
        // Moving on by one character finds repeats too, which shows whether the second flush wrote
        // a line again.
        for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("ERROR: early damaged key"), 1u) << text;
    EXPECT_EQ(count("ERROR: before the file"), 1u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(count("early from a thread " + std::to_string(i)), 1u);
    EXPECT_EQ(count("early of a category"), 0u);
    DebugConf.reset();
    SetLogFile(logId, std::string(), false);
}

TEST(TDebugConf, FreeWritesTheClosingLineThenFrees) {
    TDebugLogCapture log;
    FreeDebugConf();
    EXPECT_EQ(DebugConf, nullptr);
    EXPECT_TRUE(log.Contains("QTR_DebugConf.finalization"));
    // Category 0 is normally written, so its absence proves that nothing reaches the log once the
    // configuration is gone.
    TDebugConf::DebugLog(0, "after the end");
    EXPECT_FALSE(log.Contains("after the end"));
}

TEST(TDebugConf, ReloadReadsTheChangedFile) {
    TTempFolder dir("debugconf");
    TDebugConf conf(dir.File("QTR_DebugConf.ini"));
    conf.ReadCategories();
    ASSERT_FALSE(conf.IsEnabled(15));
    ASSERT_TRUE(conf.IsEnabled(14));
    dir.Write("QTR_DebugConf.ini", "AllanData=True\nSteering=False\n");
    conf.Reload();
    EXPECT_TRUE(conf.IsEnabled(15));
    EXPECT_FALSE(conf.IsEnabled(14));
    // Category 5 is not in the new file and must fall back to its default.
    EXPECT_TRUE(conf.IsEnabled(5));
    // The store holds the file's lines and the keys read again, nothing older.
    EXPECT_EQ(conf.Count(), 15);
    // The file has two lines; the other 13 entries come from reading the missing keys, and they go
    // in behind the file's own lines.
    EXPECT_EQ(conf.IndexOfName("AllanData"), 0);
}
