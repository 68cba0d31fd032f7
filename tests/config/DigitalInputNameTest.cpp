/*
 * Drives the dialog that edits digital input names, four cards of 32 inputs each, against a
 * session object. The fixture gives each input a name made from its card and number, so a text
 * from the wrong card or row shows at once. The tests load the dialog with SetSession, type into
 * the grids, change cards with the board buttons and end with Ok or Cancel. They then compare the
 * session's names with what was typed, because edits stay inside the dialog until Ok.
 */
#include "config/ui/QTR_DigitalInputName.h"

#include <QButtonGroup>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/App_Settings.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_CounterSession.h"

namespace {

class DigitalInputNameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Finalize also runs before Initialize, not just in TearDown, so each test begins with a
        // new initialisation.
        Multi_Finalize();
        Multi_Initialize();
        Session = std::make_unique<TOVNSessionItem>(-1, 0, nullptr, nullptr);
        Session->SetOpenParams("none", ctDemoNone, 0x00FF00, "Lab");
        // Cards and inputs count from 1, the card array from 0: card 3, input 9 becomes "c3i9" in
        // FDGXData[2].
        for (int c = 1; c <= 4; ++c)
            for (int n = 1; n <= 32; ++n)
                Session->FDGXData[static_cast<std::size_t>(c - 1)].SetName(n, Original(c, n));
        Dialog = std::make_unique<TFormDigitalInputName>();
        // Lets the dialog be shown and rendered without a window on the screen.
        Dialog->setAttribute(Qt::WA_DontShowOnScreen);
    }
    void TearDown() override {
        // Reverse order of SetUp: the dialog was handed a raw pointer to the session, so it goes
        // first.
        Dialog.reset();
        Session.reset();
        Multi_Finalize();
    }

    static std::string Original(int card, int input) {
        return "c" + std::to_string(card) + "i" + std::to_string(input);
    }
    // The grid and row that show input 1..32.
    QTableWidget* GridOf(int input) { return Dialog->NameGrids[static_cast<std::size_t>((input - 1) / 8)]; }
    // Input 17 is in grid (17 - 1) / 8 = 2 at row 16 % 8 = 0.
    int RowOf(int input) { return (input - 1) % 8; }
    std::string Shown(int input) { return GridOf(input)->item(RowOf(input), 1)->text().toStdString(); }
    // Sets the item's text without opening a cell editor, which is how a finished edit reaches the
    // dialog.
    void Type(int input, const std::string& text) {
        GridOf(input)->item(RowOf(input), 1)->setText(QString::fromStdString(text));
    }
    // A click, not just a checked state, so the dialog's handling of a card change runs. Button
    // ids count from 0, so card 3 has id 2.
    void ChooseCard(int card) { Dialog->BoardButtons->button(card - 1)->click(); }
    const std::string& SessionName(int card, int input) {
        return Session->FDGXData[static_cast<std::size_t>(card - 1)].Name(input);
    }

    std::unique_ptr<TOVNSessionItem> Session;
    std::unique_ptr<TFormDigitalInputName> Dialog;
};

TEST_F(DigitalInputNameTest, GridsShowBitsZeroToThirtyOneAndTheCardsNames) {
    Dialog->SetSession(Session.get());
    EXPECT_EQ(Dialog->windowTitle().toStdString(), "[A] Digital Input Names");
    // Pure green reads the same whether red or blue comes first in the session's colour value.
    EXPECT_EQ(Dialog->ColorPanel->palette().color(QPalette::Window), QColor(0, 255, 0));
    const char* names[] = {"Grid_0_7", "Grid_8_15", "Grid_16_23", "Grid_24_31"};
    for (int g = 0; g < 4; ++g) {
        auto* grid = Dialog->findChild<QTableWidget*>(names[g]);
        // Stops the test here on a mismatch, since the pointer is dereferenced right after.
        ASSERT_EQ(grid, Dialog->NameGrids[static_cast<std::size_t>(g)]) << names[g];
        EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), "Bit");
        EXPECT_EQ(grid->horizontalHeaderItem(1)->text(), "Name");
        EXPECT_EQ(grid->rowCount(), 8);
        EXPECT_EQ(grid->item(0, 0)->text().toInt(), 8 * g);
        EXPECT_EQ(grid->item(7, 0)->text().toInt(), 8 * g + 7);
        EXPECT_FALSE(grid->item(0, 0)->flags() & Qt::ItemIsEditable);
    }
    // Input n is bit n - 1.
    EXPECT_EQ(Shown(1), Original(1, 1));
    EXPECT_EQ(Shown(17), Original(1, 17));
    EXPECT_EQ(Shown(32), Original(1, 32));
    EXPECT_TRUE(Dialog->grab().toImage().save(QDir::current().filePath("DigitalInputName.png")));
}

TEST_F(DigitalInputNameTest, OkKeepsTheEditsOfEveryCardVisited) {
    Dialog->SetSession(Session.get());
    Type(1, "PPS in");
    Type(32, "Door");
    ChooseCard(3);
    EXPECT_EQ(Dialog->CurrentCard, 3);
    EXPECT_EQ(Shown(1), Original(3, 1));
    Type(9, "Alarm");
    // Nothing reaches the session before Ok.
    EXPECT_EQ(SessionName(1, 1), Original(1, 1));

    Dialog->BtnOk->click();
    EXPECT_EQ(Dialog->result(), QDialog::Accepted);
    EXPECT_EQ(SessionName(1, 1), "PPS in");
    EXPECT_EQ(SessionName(1, 32), "Door");
    EXPECT_EQ(SessionName(3, 9), "Alarm");
    EXPECT_EQ(SessionName(3, 1), Original(3, 1));
    EXPECT_EQ(SessionName(2, 5), Original(2, 5));
    // Indexed from 0 in both dimensions: [2][8] is card 3, input 9. Ok has to update this list
    // together with FDGXData.
    EXPECT_EQ(Session->FDGXSignalNames[2][8], "Alarm");
}

TEST_F(DigitalInputNameTest, CancelLeavesEveryNameOfTheSession) {
    // Copied before SetSession, so a change made by merely opening the dialog would be noticed
    // too.
    const TDGXCards before = Session->FDGXData;
    const auto signalsBefore = Session->FDGXSignalNames;
    Dialog->SetSession(Session.get());
    ChooseCard(2);
    Type(4, "changed");
    ChooseCard(1);
    Type(4, "changed too");
    Dialog->BtnCancel->click();
    EXPECT_EQ(Dialog->result(), QDialog::Rejected);
    for (std::size_t c = 0; c < before.size(); ++c)
        EXPECT_EQ(Session->FDGXData[c].Names, before[c].Names) << c;
    EXPECT_EQ(Session->FDGXSignalNames, signalsBefore);
}

TEST_F(DigitalInputNameTest, TheCardOfThePreviousOpeningStaysChosenAndShowsFreshNames) {
    Dialog->SetSession(Session.get());
    ChooseCard(4);
    Type(2, "dropped");
    Dialog->BtnCancel->click();

    // Opening the same dialog again reloads the names from the session, which is why "dropped" is
    // gone while card 4 is still chosen.
    Dialog->SetSession(Session.get());
    EXPECT_EQ(Dialog->CurrentCard, 4);
    EXPECT_TRUE(Dialog->BoardButtons->button(3)->isChecked());
    EXPECT_EQ(Shown(2), Original(4, 2));
}

TEST_F(DigitalInputNameTest, AnEditorStillOpenCountsForTheCardItWasOn) {
    Dialog->SetSession(Session.get());
    Dialog->show();
    QTableWidget* grid = GridOf(3);
    // Making the cell current is enough to open its editor; the test makes no separate call to
    // start editing.
    grid->setCurrentCell(RowOf(3), 1);
    auto* editor = grid->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText("typed");
    // The typed text is still in the editor at this point. It must be stored for card 1 before the
    // grid is filled with the names of card 2.
    ChooseCard(2);
    EXPECT_EQ(Dialog->InputName(1, 3), "typed");
    EXPECT_EQ(Shown(3), Original(2, 3));
    Dialog->BtnOk->click();
    EXPECT_EQ(SessionName(1, 3), "typed");
    EXPECT_EQ(SessionName(2, 3), Original(2, 3));
}

// The session keeps a card's names as one ", " separated list.
TEST_F(DigitalInputNameTest, NamesSurviveTheSessionsSettingsEvenWithTheListSeparator) {
    Dialog->SetSession(Session.get());
    Type(1, "North, East");
    Type(2, "South");
    Dialog->BtnOk->click();
    // The blank after the comma is dropped. With ", " left inside a name, the saved list would
    // split it in two and move "South" from input 2 to input 3.
    EXPECT_EQ(SessionName(1, 1), "North,East");

    TAppSettings store;
    store.WriteInteger("INI_Version", 7);
    Session->SaveSettings(store, "Session_0_");
    // A second session reads the same key prefix, so its names can come only from the store. The
    // last input of card 4 is checked as well, since a shifted list would show there.
    TOVNSessionItem restored(-1, 1, nullptr, nullptr);
    restored.ReadSettings(store, "Session_0_");
    EXPECT_EQ(restored.FDGXData[0].Name(1), "North,East");
    EXPECT_EQ(restored.FDGXData[0].Name(2), "South");
    EXPECT_EQ(restored.FDGXData[0].Name(3), Original(1, 3));
    EXPECT_EQ(restored.FDGXData[3].Name(32), Original(4, 32));
}

TEST_F(DigitalInputNameTest, ASessionWithoutCardsShowsEmptyNamesAndOkChangesNothing) {
    Dialog->SetSession(nullptr);
    EXPECT_EQ(Dialog->windowTitle().toStdString(), "Digital Input Names");
    EXPECT_EQ(Shown(5), "");
    Type(5, "x");
    Dialog->BtnOk->click();
    EXPECT_EQ(Dialog->result(), QDialog::Accepted);
    // The dialog keeps the text even without a session to write it to. Card 0 and input 33 are out
    // of range and give an empty name.
    EXPECT_EQ(Dialog->InputName(1, 5), "x");
    EXPECT_EQ(Dialog->InputName(0, 5), "");
    EXPECT_EQ(Dialog->InputName(1, 33), "");
}

} // namespace
