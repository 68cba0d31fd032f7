// The settings are saved once a second while the user changes the setup: a
// folder that stops taking the file must not leave the user believing the
// setup is kept.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/MainSessionRig.h"

namespace {

class MainSettingsSaveTest : public ::testing::Test, public TMainSessionRig {
protected:
    MainSettingsSaveTest() { Form->Started = true; }
    ~MainSettingsSaveTest() override { Unblock(); }

    // The folder goes read-only. Tests may run as root, whom that does not stop,
    // so a folder also takes the place of the temporary file the save writes
    // first: then the write fails for every user.
    void Block() {
        std::filesystem::create_directories(Temporary() + "/inside");
        ::chmod(App.Folder.Dir().c_str(), 0555);
    }
    void Unblock() {
        ::chmod(App.Folder.Dir().c_str(), 0755);
        std::filesystem::remove_all(Temporary());
    }
    std::string Temporary() const { return App.Folder.File("QTR_App_64.ini.tmp"); }

    // A change of the setup and the save the settings timer makes of it.
    void ChangeAndSave(const std::string& name) {
        Settings->WriteString("Test_Change", name);
        Form->RequestSaveSettings();
        Form->SettingsTimerTimer();
    }
    // Repeats of a message are merged into one entry that counts them.
    int SaveMessages() const {
        int n = 0;
        for (const TMessageItem& m : Form->MessagesCopy())
            if (m.Code == 61 && m.Text.rfind("Settings not saved: ", 0) == 0) n += m.Count;
        return n;
    }
    static int Occurrences(const std::string& text, const std::string& part) {
        int n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
};

TEST_F(MainSettingsSaveTest, AFolderThatStopsTakingTheFileIsToldOncePerRunOfFailures) {
    ChangeAndSave("first");
    EXPECT_NE(App.Folder.Read("QTR_App_64.ini").find("Test_Change=first"), std::string::npos);
    EXPECT_EQ(SaveMessages(), 0);

    Block();
    for (const char* change : {"a", "b", "c", "d"})
        ChangeAndSave(change);
    EXPECT_EQ(SaveMessages(), 1) << ::testing::PrintToString(MessageTexts());
    EXPECT_EQ(Occurrences(App.DebugText(), "TAppSettings.Save failed: "), 1);
    EXPECT_EQ(App.Folder.Read("QTR_App_64.ini").find("Test_Change=d"), std::string::npos);

    // Writable again: the setup of the whole time is kept, and a new failure
    // is a new run that is told again.
    Unblock();
    ChangeAndSave("e");
    EXPECT_NE(App.Folder.Read("QTR_App_64.ini").find("Test_Change=e"), std::string::npos);
    EXPECT_EQ(SaveMessages(), 1);
    Block();
    ChangeAndSave("f");
    ChangeAndSave("g");
    EXPECT_EQ(SaveMessages(), 2);
    Unblock();
}

} // namespace
