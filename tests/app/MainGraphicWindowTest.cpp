/*
 * Checks that the dialogs a graphic window opens go through the main window that created it. The
 * fixture gives the main window a RunModal function that records each dialog and lets the test
 * answer it, so nothing waits for a user. One test follows the centre and persistence dialogs
 * shared by two windows, the other the choice of an image file.
 */
#include <QApplication>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AppFixture.h"
#include "app/Main.h"
#include "app/QTR_MainAction.h"
#include "data/PHM_DataFixture.h"
#include "views/QTR_ChildRegistry.h"
#include "views/ViewTestKit.h"
#include "views/graphic/GraphCenterOVNDialog.h"
#include "views/graphic/GraphicWin.h"
#include "views/graphic/PersistSelection.h"

namespace {

class MainGraphicWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        App.LoadSettings();
        TMainFormOptions options = App.Options();
        // Set before the options are moved into the main window. Without an Answer each dialog
        // counts as cancelled.
        options.RunModal = [this](QDialog& dialog) {
            Shown.push_back(&dialog);
            // The class name is kept as text, so it can still be compared when the dialog itself
            // has been destroyed.
            ShownClasses.emplace_back(dialog.metaObject()->className());
            return Answer ? Answer(dialog) : int(QDialog::Rejected);
        };
        Form = std::make_unique<TMainForm>(std::move(options));
        // After the main window, which installs the real counter hooks.
        Parts = std::make_unique<TCounterPartsScope>();
        Session.SetParams("usb:1", "Counter", 0x00FF00);
        // Two readings 1000 apart in time, the second 0.001 higher, so that the windows have data
        // to show.
        for (const double kHz : {10000.0, 10000.001})
            Session.PHM->ExtractData(phmtest::FrequencyLine(phmtest::CFrequency1s, {kHz, kHz, kHz}),
                                     Ms += 1000);
    }
    // The reverse of SetUp. The main window, and its child windows with it, must go while Session
    // still exists, because the windows refer to it.
    void TearDown() override {
        Parts.reset();
        Form.reset();
    }
    // A dialog that bypassed the runner would block the test: it is closed
    // from the event loop, so that the test fails instead.
    static void RejectStrayDialogs() {
        // The zero timer fires as soon as an event loop runs, which is the one inside a blocking
        // dialog. If no modal dialog is open at that moment, nothing happens.
        QTimer::singleShot(0, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
        });
    }
    // Gives nullptr when the created view is not a graphic window, which the tests check before
    // they go on.
    TGraphicChild* NewGraphic() {
        auto* window = dynamic_cast<TGraphicChild*>(Form->CreateChildView(vtGraphic, &Session, false));
        if (window) window->SetGraphicMode(gmFreqAbs);
        return window;
    }

    TAppFolder App{"graphicwin"};
    TTestCounterSession Session{0};
    std::int64_t Ms = 100000;
    std::vector<QDialog*> Shown;
    std::vector<std::string> ShownClasses;
    std::function<int(QDialog&)> Answer;
    std::unique_ptr<TMainForm> Form;
    std::unique_ptr<TCounterPartsScope> Parts;
};

} // namespace

TEST_F(MainGraphicWindowTest, CentreDialogOfAWindowIsAnsweredThroughTheMainWindowsRunner) {
    TGraphicChild* window = NewGraphic();
    ASSERT_NE(window, nullptr);
    Answer = [](QDialog& dialog) {
        auto* centre = dynamic_cast<TFormGraphCenterOVN*>(&dialog);
        if (!centre) return int(QDialog::Rejected);
        // Plays the user: the cell in row 2, column 1 comes back below as the centre value of
        // Scale(2) in GraphInfo[1]. The dialog never runs its own loop, so the OK handler is
        // called directly and its result returned.
        centre->Grid->item(2, 1)->setText("12.5");
        centre->OkBtnClick();
        return centre->result();
    };
    RejectStrayDialogs();
    window->Center();
    ASSERT_EQ(Shown.size(), 1U);
    EXPECT_DOUBLE_EQ(window->GraphInfo[1].Scale(2).CenterValue, 12.5);

    // A second window shows the same dialogs.
    TGraphicChild* other = NewGraphic();
    ASSERT_NE(other, nullptr);
    // With no answer set the runner rejects, which is enough here, as only the identity of the
    // dialogs matters from now on.
    Answer = nullptr;
    other->Center();
    ASSERT_EQ(Shown.size(), 2U);
    // The same object again: the windows share one centre dialog, and further down one persistence
    // dialog, instead of creating their own.
    EXPECT_EQ(Shown[1], Shown[0]);
    window->BtnGraphPersist->click();
    other->BtnGraphPersist->click();
    ASSERT_EQ(Shown.size(), 4U);
    EXPECT_NE(dynamic_cast<TFormPersistSelection*>(Shown[2]), nullptr);
    EXPECT_EQ(Shown[3], Shown[2]);
}

TEST_F(MainGraphicWindowTest, ImageFileIsChosenThroughTheMainWindow) {
    TGraphicChild* window = NewGraphic();
    ASSERT_NE(window, nullptr);
    window->ImageName = "Graph_A";
    // A fixed time makes the file name predictable: the stamp 251209_120000 is appended to
    // ImageName.
    window->ImageNow = [] { return 46000.5; }; // 2025-12-09 12:00:00

    std::vector<TMainForm::TSaveFileRequest> requests;
    // Takes the place of the file dialog. The empty name means cancelled, so the request is
    // recorded but no image is written.
    Form->ChooseSaveFile = [&](const TMainForm::TSaveFileRequest& request) {
        requests.push_back(request);
        return std::string(); // cancelled
    };
    RejectStrayDialogs();
    window->BtnSaveImage->click();
    ASSERT_EQ(requests.size(), 1U);
    std::string folder = Settings->GetLogRootFolder();
    // Adds the separator only where it is missing; an empty root folder leaves the bare file name.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    EXPECT_EQ(requests[0].FileName, folder + "Graph_A_251209_120000.jpg");
    EXPECT_EQ(requests[0].DefaultExt, ".jpg");
    // With a chooser set no dialog may reach the runner, so Shown has to be empty before the
    // second half counts dialogs.
    EXPECT_TRUE(Shown.empty());

    // Without the main window's chooser the window's file dialog still goes
    // through the main window's runner.
    Form->ChooseSaveFile = nullptr;
    RejectStrayDialogs();
    window->SaveImage();
    EXPECT_EQ(ShownClasses, std::vector<std::string>{"QFileDialog"});
    EXPECT_TRUE(App.Boxes.Calls.empty());
}
