#include <QMenu>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/AppFixture.h"
#include "app/Main.h"
#include "app/QTR_MainAction.h"
#include "sessions/QTR_Sessions.h"
#include "views/MessageWin.h"
#include "views/QTR_ChildRegistry.h"
#include "views/TextWin.h"
#include "views/ViewTestKit.h"

namespace {

// Records the option changes it is told about.
class TOptionSession : public TTestCounterSession {
public:
    TOptionSession(int index, std::vector<std::uint32_t>& seen) : TTestCounterSession(index), FSeen(seen) {}
    void UpdateOptions(std::uint32_t changes) override { FSeen.push_back(changes); }

private:
    std::vector<std::uint32_t>& FSeen;
};

class MainViewActionsTest : public ::testing::Test {
protected:
    void Create(const std::string& settingsLines) {
        Form.reset();
        App.LoadSettings("Debug_LogMain=2\n" + settingsLines);
        Form = std::make_unique<TMainForm>(App.Options());
        GetSessionRegistry()->Add(std::make_unique<TOptionSession>(0, Seen));
    }
    void Trigger(const char* name) { Form->ActionByName(name)->trigger(); }
    int Image(const char* menu) {
        return Form->findChild<QMenu*>(menu)->menuAction()->property("ImageIndex").toInt();
    }

    TAppFolder App{"viewactions"};
    std::vector<std::uint32_t> Seen;
    std::unique_ptr<TMainForm> Form;
};

TEST_F(MainViewActionsTest, OptionsSendTheirChangeSetsAndShowTheirImages) {
    struct TCase {
        const char* Settings;
        const char* Action;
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
        Seen.clear();
        Trigger(c.Action);
        EXPECT_EQ(Seen, std::vector<std::uint32_t>{c.Changes});
        EXPECT_EQ(Image(c.Menu), c.Image);
        EXPECT_TRUE(Form->ActionByName(c.Action)->isChecked());
    }
    Create("DecSepLog=.\nLogTimeFormat=hh:nn:ss.zzz\n");
    Trigger("OptionDecSepLogComma");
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
    EXPECT_EQ(asked, 0);
    ASSERT_EQ(App.Boxes.Calls.size(), 1u);
    EXPECT_EQ(App.Boxes.Calls[0].Text, "No message to save");
    EXPECT_EQ(App.Boxes.Calls[0].Caption, "Save Messages");
}

TEST_F(MainViewActionsTest, SaveMessagesWritesOneLinePerMessageAndReportsAFailingWrite) {
    Create("");
    Form->AddInfo(0, 7, 0, "first");
    Form->AddInfo(0, 7, 0, "second");
    const std::vector<TMessageItem> messages = Form->MessagesCopy();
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
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), messages[0].ToText(nullptr) + "\n" + messages[1].ToText(&messages[0]) + "\n");
    EXPECT_TRUE(App.Boxes.Calls.empty());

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

} // namespace
