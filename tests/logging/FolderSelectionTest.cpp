/*
 * Checks the folder dialog and the ChooseWritableFolder function, with hooks standing in for the
 * picker and the beep. A choice runs through the picker, the creation of a missing folder and the
 * write test; a refusal beeps and a cancelled picker stays silent, and both keep the previous
 * folder. The last test lets the default hooks supply the write test and runs it on the disk.
 */
#include "logging/ui/QTR_FolderSelection.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>

#include "fakes/TempFolder.h"

namespace {

class FolderSelectionTest : public ::testing::Test {
protected:
    TFolderChoiceHooks Hooks() {
        TFolderChoiceHooks hooks;
        hooks.ChooseFolder = [this](const std::string& title, const std::string& start) {
            Titles.push_back(title);
            Starts.push_back(start);
            return Chosen;
        };
        // Passes only if the folder exists by the time it is asked about, so the dialog has to
        // create a missing folder before testing it. With Writable false the disk is not looked
        // at.
        hooks.CanWrite = [this](const std::string& folder) { return Writable && CheckWrite(folder); };
        hooks.Beep = [this] { ++Beeps; };
        return hooks;
    }
    static bool CheckWrite(const std::string& folder) { return std::filesystem::is_directory(folder); }

    TTempFolder Folder{"folderselection"};
    std::string Chosen;
    bool Writable = true;
    int Beeps = 0;
    std::vector<std::string> Titles;
    std::vector<std::string> Starts;
};

TEST_F(FolderSelectionTest, ShowsTheFolderOnlyForDisplayAndGivesItWithATrailingDelimiter) {
    TFormFolderSelection dialog(nullptr, Hooks());
    EXPECT_EQ(dialog.windowTitle(), "Select Folder");
    EXPECT_FALSE(dialog.FolderName->isEnabled());
    EXPECT_EQ(dialog.btnBrowse->text(), "Browse ...");
    // Folder and the edit keep the text just as it was set; GetFolder alone adds the delimiter. An
    // empty folder stays empty, as adding one would turn it into the root "/".
    for (const auto& [set, got] : std::vector<std::pair<std::string, std::string>>{
             {"/data/Logs", "/data/Logs/"}, {"/data/Logs/", "/data/Logs/"}, {"", ""}}) {
        dialog.SetFolder(set);
        EXPECT_EQ(dialog.Folder, set);
        EXPECT_EQ(dialog.FolderName->text().toStdString(), set);
        EXPECT_EQ(dialog.GetFolder(), got) << set;
    }
    dialog.SetFolder(Folder.Dir());
    dialog.adjustSize();
    EXPECT_TRUE(dialog.grab().toImage().save(QDir::current().filePath("FolderSelection.png")));
}

TEST_F(FolderSelectionTest, BrowseCreatesAMissingFolderAndTakesItOnceWritable) {
    TFormFolderSelection dialog(nullptr, Hooks());
    dialog.SetFolder(Folder.Dir());
    Chosen = Folder.File("run 1/deep");
    dialog.btnBrowse->click();
    EXPECT_EQ(Titles, std::vector<std::string>{"Select Root Folder for Log Files"});
    EXPECT_EQ(Starts, std::vector<std::string>{Folder.Dir()});
    EXPECT_TRUE(std::filesystem::is_directory(Chosen));
    // The picker's answer had no trailing delimiter; browsing stores it with one, unlike
    // SetFolder.
    EXPECT_EQ(dialog.Folder, Chosen + "/");
    EXPECT_EQ(dialog.GetFolder(), Chosen + "/");
    EXPECT_EQ(Beeps, 0);
    // The next choice starts where the last one ended.
    Chosen.clear();
    dialog.btnBrowse->click();
    EXPECT_EQ(Starts.back(), Folder.File("run 1/deep") + "/");
}

TEST_F(FolderSelectionTest, RefusedChoicesLeaveThePreviousFolder) {
    // A plain file where a parent folder would be needed, so "plain/sub" cannot be created.
    Folder.Write("plain", "a file, not a folder");
    struct Case {
        const char* what;
        std::string chosen;
        bool writable;
        int beeps;
    };
    const Case cases[] = {
        {"cancelled", "", true, 0},
        {"cannot be created", Folder.File("plain/sub"), true, 1},
        {"no write access", Folder.File("readonly"), false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TFormFolderSelection dialog(nullptr, Hooks());
        const std::string previous = Folder.File("previous") + "/";
        dialog.SetFolder(previous);
        Chosen = c.chosen;
        Writable = c.writable;
        // The cases share one fixture, so the count restarts for each.
        Beeps = 0;
        dialog.btnBrowseClick();
        EXPECT_EQ(Beeps, c.beeps);
        EXPECT_EQ(dialog.Folder, previous);
        EXPECT_EQ(dialog.GetFolder(), previous);
    }
}

TEST(FolderChoice, TheRealWriteTestRefusesAFolderThatIsAFile) {
    TTempFolder folder("folderchoice");
    folder.Write("plain", "x");
    TFolderChoiceHooks hooks;
    int beeps = 0;
    std::string chosen = folder.Dir();
    hooks.ChooseFolder = [&](const std::string&, const std::string&) { return chosen; };
    hooks.Beep = [&] { ++beeps; };
    // Called after the two hooks above are set and leaves them in place, as the results below
    // show; the write test is the one it supplies.
    SetDefaultFolderChoiceHooks(hooks, nullptr);
    EXPECT_EQ(ChooseWritableFolder(hooks, "t", "", "test"), folder.Dir());
    chosen = folder.File("plain");
    // A refusal is told by an empty string. The picker hook captures chosen by reference, so it
    // now answers with the file.
    EXPECT_EQ(ChooseWritableFolder(hooks, "t", "", "test"), "");
    EXPECT_EQ(beeps, 1);
    // The write test leaves nothing behind.
    EXPECT_FALSE(std::filesystem::exists(folder.File("test.txt")));
}

} // namespace
