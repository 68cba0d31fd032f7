/*
 * Checks a table in which one centre value per channel is edited. SetValues builds the rows from a
 * list and a number format, the tests change the cell texts, and a click on Ok reads them back
 * into the values that GetValue returns. Until that click the edits live in the grid alone, so
 * cells and GetValue are compared separately. Message boxes go to a recorder, so a refused input
 * can be checked without a user.
 */
#include "views/graphic/GraphCenterOVNDialog.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/RecordingMessageBoxes.h"
#include "views/ViewTestKit.h"

namespace {

class GraphCenterOVNDialogTest : public ::testing::Test {
protected:
    GraphCenterOVNDialogTest() {
        Dialog.setAttribute(Qt::WA_DontShowOnScreen);
        SetMessageBoxes(&Boxes);
        Channels.Init(0);
    }
    // The body runs before the members are destroyed, so the global pointer is cleared while Boxes
    // still exists.
    ~GraphCenterOVNDialogTest() override { SetMessageBoxes(nullptr); }

    std::string Cell(int row, int col) const {
        const QTableWidgetItem* item = Dialog.Grid->item(row, col);
        return item ? item->text().toStdString() : std::string("<none>");
    }
    // Row 0 is the header, so the row equals the channel number. The item must exist, as it is not
    // checked for null.
    void SetCell(int row, const char* text) { Dialog.Grid->item(row, 1)->setText(text); }
    void SavePng(const char* name) {
        // show() and the event pass let Qt finish the layout before the grab.
        Dialog.show();
        QApplication::processEvents();
        ASSERT_TRUE(Dialog.grab().toImage().save(QDir::current().filePath(name)));
    }

    TRecordingMessageBoxes Boxes;
    TOVN_ChannelData Channels;
    TFormGraphCenterOVN Dialog;
};

TEST(CenterValueText, FormatsByKind) {
    struct Case {
        double Value;
        int Kind;
        const char* Text;
    };
    // Kind 2 gives two decimals, kind 1 seven decimals with an exponent, kind 0 eleven decimals,
    // and kind 7 comes out like kind 0. The half in -0.005 goes away from zero, to -0.01.
    const Case cases[] = {
        {0.5, 2, "0.50"},          {123456.789, 2, "123456.79"},           {-0.005, 2, "-0.01"},
        {0.5, 1, "5.0000000E-01"}, {-1.23456789e-12, 1, "-1.2345679E-12"}, {1e100, 1, "1.0000000E+100"},
        {1.5, 0, "1.50000000000"}, {-3.25e-7, 0, "-0.00000032500"},        {2.0, 7, "2.00000000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CenterValueText(c.Value, c.Kind), c.Text) << c.Value << " kind " << c.Kind;
}

TEST_F(GraphCenterOVNDialogTest, TableHasAHeaderAndOneRowPerChannelAndTheDialogFitsIt) {
    EXPECT_EQ(Dialog.windowTitle().toStdString(), "Center");
    Dialog.SetSource(nullptr, Channels);
    Dialog.SetValues({0.5, -1.25, 1000.0}, 2);
    ASSERT_EQ(Dialog.Count, 3);
    ASSERT_EQ(Dialog.Grid->rowCount(), 4);
    EXPECT_EQ(Cell(0, 0), "Ch");
    EXPECT_EQ(Cell(0, 1), "Center Value");
    EXPECT_EQ(Cell(1, 0), "1");
    EXPECT_EQ(Cell(3, 0), "3");
    EXPECT_EQ(Cell(1, 1), "0.50 ");
    EXPECT_EQ(Cell(2, 1), "-1.25 ");
    EXPECT_EQ(Cell(3, 1), "1000.00 ");
    EXPECT_EQ(Dialog.Grid->columnWidth(0), 24);
    EXPECT_EQ(Dialog.Grid->columnWidth(1), 220);
    EXPECT_EQ(Dialog.width(), 244);

    // Just tall enough: every row inside the grid, the panels right below it.
    const auto fits = [this] {
        const int rows = Dialog.Grid->rowCount();
        EXPECT_EQ(Dialog.Grid->height(), rows * 24);
        EXPECT_EQ(Dialog.Grid->rowViewportPosition(rows - 1) + Dialog.Grid->rowHeight(rows - 1),
                  Dialog.Grid->height());
        EXPECT_EQ(Dialog.height(), Dialog.ColorPanel->height() + Dialog.Grid->height() +
                                       Dialog.BottomPanel->height() + Dialog.ButtonPanel->height());
        // QRect::bottom() is one less than top plus height, hence the + 1.
        EXPECT_EQ(Dialog.ButtonPanel->geometry().bottom() + 1, Dialog.height());
    };
    fits();
    SavePng("GraphCenterOVNDialog_3.png");
    const int small = Dialog.height();

    Dialog.SetValues(std::vector<double>(24, 1e-9), 1);
    EXPECT_EQ(Dialog.Grid->rowCount(), 25);
    EXPECT_EQ(Cell(24, 0), "24");
    EXPECT_EQ(Cell(24, 1), "1.0000000E-09 ");
    fits();
    // 25 rows instead of 4 are 21 more, so the dialog grows by 21 * 24 = 504 pixels.
    EXPECT_EQ(Dialog.height() - small, 21 * 24);
    SavePng("GraphCenterOVNDialog_24.png");
}

TEST_F(GraphCenterOVNDialogTest, SessionColourFillsTheStrip) {
    TTestCounterSession session(0);
    // The red part sits in the low byte, so 0x0000FF is red, not blue.
    session.SetParams("DemoData", "Lab", 0x0000FF);
    Dialog.SetSource(&session, Channels);
    EXPECT_EQ(Dialog.ColorPanel->palette().color(QPalette::Window), QColor(Qt::red));
}

TEST_F(GraphCenterOVNDialogTest, OkTakesEditedValuesAndCancelLeavesThem) {
    Dialog.SetValues({1.0, 2.0, 3.0}, 0);
    SetCell(1, " 2.5 ");
    SetCell(3, "-4e-3");
    // Cancel leaves the typed texts in the grid; the later Ok on the same dialog still picks them
    // up, without a second edit.
    Dialog.CancelBtn->click();
    EXPECT_EQ(Dialog.result(), QDialog::Rejected);
    EXPECT_DOUBLE_EQ(Dialog.GetValue(1), 1.0);

    Dialog.OkBtn->click();
    EXPECT_EQ(Dialog.result(), QDialog::Accepted);
    EXPECT_DOUBLE_EQ(Dialog.GetValue(1), 2.5);
    EXPECT_DOUBLE_EQ(Dialog.GetValue(2), 2.0);
    EXPECT_DOUBLE_EQ(Dialog.GetValue(3), -4e-3);
    EXPECT_TRUE(Boxes.Calls.empty());
}

TEST_F(GraphCenterOVNDialogTest, ClearThenOkGivesZeroEverywhere) {
    Dialog.SetValues({1.5, -2.0, 7e10, 0.25}, 1);
    // Clear writes a bare "0", not the exponent form of kind 1 and without the trailing space.
    Dialog.ClearBtn->click();
    for (int row = 1; row <= 4; ++row)
        EXPECT_EQ(Cell(row, 1), "0");
    Dialog.OkBtn->click();
    EXPECT_EQ(Dialog.result(), QDialog::Accepted);
    for (int ch = 1; ch <= 4; ++ch)
        EXPECT_EQ(Dialog.GetValue(ch), 0.0) << ch;
}

TEST_F(GraphCenterOVNDialogTest, CellThatIsNoNumberKeepsTheDialogOpenWithTheError) {
    for (const char* bad : {"1x", "", "2,5", "nan", "1e400", "ten"}) {
        SCOPED_TRACE(bad);
        Boxes.Calls.clear();
        Dialog.SetValues({1.0, 2.0, 3.0}, 0);
        // The result is preset to Accepted, so the check below passes only if the refused click
        // itself changes it.
        Dialog.setResult(QDialog::Accepted);
        SetCell(1, "9");
        SetCell(2, bad);
        SetCell(3, "8");
        Dialog.OkBtn->click();
        EXPECT_NE(Dialog.result(), QDialog::Accepted);
        ASSERT_EQ(Boxes.Calls.size(), 1u);
        EXPECT_EQ(Boxes.Calls[0].Kind, "error");
        EXPECT_EQ(Boxes.Calls[0].Text, std::string("'") + bad +
                                           "' is not a valid floating point value\nCenter Value of channel 2 "
                                           "takes a number.");
        // Rows before the bad one are taken, the rest not.
        EXPECT_EQ(Dialog.GetValue(1), 9.0);
        EXPECT_EQ(Dialog.GetValue(3), 3.0);
        EXPECT_EQ(Dialog.Grid->currentRow(), 2);
    }
    // Exponent forms and grouped digits are numbers, read whole.
    SetCell(1, "2.5e-7 ");
    // A comma before three digits is a grouping mark, while the "2,5" above is refused.
    SetCell(2, "1,234.75");
    Dialog.OkBtn->click();
    EXPECT_EQ(Dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Dialog.GetValue(1), 2.5e-7);
    EXPECT_EQ(Dialog.GetValue(2), 1234.75);
}

TEST_F(GraphCenterOVNDialogTest, ValueOutsideTheChannelsIsZero) {
    Dialog.SetValues({1.0, 2.0, 3.0}, 0);
    // Channels count from 1, so with three values 0 and 4 are the nearest numbers outside.
    for (int ch : {-1, 0, 4, 25})
        EXPECT_EQ(Dialog.GetValue(ch), 0.0) << ch;
    EXPECT_EQ(Dialog.GetValue(3), 3.0);
    // An empty list leaves the header row, and Ok accepts since there is no cell to read.
    Dialog.SetValues({}, 0);
    EXPECT_EQ(Dialog.Count, 0);
    EXPECT_EQ(Dialog.Grid->rowCount(), 1);
    EXPECT_EQ(Dialog.GetValue(1), 0.0);
    Dialog.OkBtn->click();
    EXPECT_EQ(Dialog.result(), QDialog::Accepted);
}

} // namespace
