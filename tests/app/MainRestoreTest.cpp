#include <QDialog>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/AppFixture.h"
#include "app/Main.h"
#include "app/QTR_AppStart.h"
#include "config/ui/QTR_ConfigDialogs.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Settings.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_Sessions.h"
#include "views/GraphicWin.h"
#include "views/QTR_ChildRegistry.h"

namespace {

struct TWindowState {
    std::int32_t ViewId;
    std::int32_t Session;
    bool Copy;
    QRect Bounds;
    bool operator==(const TWindowState&) const = default;
};

class MainRestoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        Multi_Initialize();
        App.LoadSettings();
        NewForms();
    }
    void TearDown() override {
        Forms.reset();
        Multi_Finalize();
    }
    void NewForms() {
        Forms.reset();
        TMainFormOptions options = App.Options();
        options.RunModal = [this](QDialog& dialog) {
            auto* connection = dynamic_cast<TFormConnectionSettings*>(&dialog);
            if (!connection) return int(QDialog::Rejected);
            ++Asked;
            connection->SetOpenParams("DemoData", ctDemoNone, 0x00C000, "Lab", stCounter);
            return int(QDialog::Accepted);
        };
        Forms = std::make_unique<TAppForms>(std::move(options));
        Form = Forms->MainForm.get();
    }
    std::vector<TWindowState> WindowStates() const {
        std::vector<TWindowState> result;
        for (const TChildItem& item : Form->ChildRegistry().Items()) {
            if (!item.Child || item.ViewId == vtMessage) continue;
            const TSessionItem* session = item.Child->GetSession();
            result.push_back({item.ViewId, session ? session->Index.load() : -1, session && session->IsCopy,
                              item.Child->geometry()});
        }
        return result;
    }

    TAppFolder App;
    std::unique_ptr<TAppForms> Forms;
    TMainForm* Form = nullptr;
    int Asked = 0;
};

TEST_F(MainRestoreTest, ANewMainWindowFindsTheSavedSessionsAndWindowsAgain) {
    Form->Started = true;
    ASSERT_NE(Form->SourceNewExecute(false), nullptr);
    const std::vector<TWindowState> before = WindowStates();
    ASSERT_EQ(before.size(), 4u);
    Form->SaveSettings(true);
    EXPECT_EQ(Settings->ReadInteger("SessionCount", 0), 1);
    EXPECT_EQ(Settings->ReadInteger("ChildCount", 0), 4);

    NewForms();
    ASSERT_TRUE(Form->RestoreSessions());
    Form->RestoreWindows();

    EXPECT_EQ(Asked, 1);
    TSessionItem* session = GetSession(0);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->GetOpenString(), "DemoData");
    EXPECT_EQ(session->GetFriendlyName(), "Lab");
    EXPECT_EQ(WindowStates(), before);
}

TEST_F(MainRestoreTest, AClosingSaveRenumbersTheSessionsWithoutGapsAPlainOneKeepsThem) {
    Form->Started = true;
    TSessionItem* a = Form->SourceNewExecute(false);
    TSessionItem* b = Form->SourceNewExecute(false);
    ASSERT_TRUE(a && b);
    Form->DoSessionRemove(*a);
    Form->CreateChildView(vtMessage, nullptr, false);

    Form->SaveSettings(false);
    EXPECT_EQ(Settings->ReadInteger("SessionCount", 0), 2);
    EXPECT_NE(Settings->ReadString("Session_1_OpenString", ""), "");
    EXPECT_EQ(Settings->ReadInteger("View_1_Session", -5), 1);
    EXPECT_EQ(Settings->ReadInteger("View_1_SecondSession", -5), -1);

    Form->SaveSettings(true);
    EXPECT_EQ(Settings->ReadInteger("SessionCount", 0), 1);
    EXPECT_EQ(Settings->ReadString("Session_0_OpenString", ""), "DemoData");
    EXPECT_EQ(Settings->ReadString("Session_1_OpenString", "<none>"), "<none>");
    EXPECT_EQ(Settings->ReadInteger("View_1_Session", -5), 0);
    EXPECT_EQ(Settings->ReadInteger("ViewMessage_Session", 0), -1);
}

TEST_F(MainRestoreTest, NoSessionAfterTheSecondAskCancelsTheApplication) {
    Forms.reset();
    TMainFormOptions options = App.Options();
    options.RunModal = [](QDialog&) { return int(QDialog::Rejected); };
    Forms = std::make_unique<TAppForms>(std::move(options));
    Form = Forms->MainForm.get();

    EXPECT_FALSE(Form->RestoreSessions());

    EXPECT_TRUE(Form->AppCanceled);
    EXPECT_EQ(App.Boxes.Calls.size(), 1u);
}

} // namespace
