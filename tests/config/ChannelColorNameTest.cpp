/*
 * Drives the channel colour and name dialog through its own widgets and handlers and compares what
 * it then holds with what the session holds. A test builds a session with known names and channel
 * counts, passes it to SetSession, acts on tables, palette or buttons, and reads the outcome
 * through GetPHMChannels and GetIVCChannels. Those two return the dialog's edited tables, while
 * the session itself stays as it was. The multi-session layer is started anew around each fixture
 * test, and sessions must live as long as the dialog that points at them.
 */
#include "config/ui/QTR_ChannelColorName.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "components/OVN_Channels.h"
#include "components/OVN_Colors.h"
#include "sessions/FakeSession.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_CounterSession.h"

namespace {

// The grid takes one row more than there are channels, and at least 7. Six channels give just 7
// rows, ten give 11; 24 channels need 25 rows, so the height is 8 + 25 * 24 + 22 + 4 = 634.
TEST(ChannelColorNameRules, HeightFitsTheLargerTableAndAtLeastSevenRows) {
    struct THeight {
        int Count;
        int Rows;
    };
    for (const THeight& c : {THeight{0, 7}, THeight{5, 7}, THeight{6, 7}, THeight{10, 11}, THeight{24, 25}})
        EXPECT_EQ(ChannelColorNameClientHeight(8, c.Count, 22), 8 + c.Rows * 24 + 22 + 4) << c.Count;
}

class ChannelColorNameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Finalizing first ends whatever an earlier test in the same process left running, so that
        // the initialization starts from nothing.
        Multi_Finalize();
        Multi_Initialize();
        Dialog = std::make_unique<TFormChannelColorName>();
        // With this attribute show() does its full work, editors and layout included, but no
        // window appears on the screen.
        Dialog->setAttribute(Qt::WA_DontShowOnScreen);
    }
    void TearDown() override {
        // The dialog goes first because it was given plain pointers to the sessions. Left to the
        // members' own destruction, which runs in reverse order of declaration, the sessions would
        // end before it.
        Dialog.reset();
        Sessions.clear();
        Multi_Finalize();
    }

    // A counter session B; phm/ivc are the channel counts its data managers report.
    TOVNSessionItem& Counter(bool connected, int phm, int ivc, bool ivcOnly = false) {
        // The index 1 is what the window title shows as [B]; index 0 would be A.
        auto session = std::make_unique<TOVNSessionItem>(-1, 1, nullptr, nullptr);
        TOVNSessionItem& s = *session;
        s.SetOpenParams("none", ctDemoNone, 0x0000FF, "Lab");
        s.Connected = connected;
        s.FIVCOnly = ivcOnly;
        s.PHM_DM->BaseSetChannelCount(phm);
        s.IVC_DM->BaseSetChannelCount(ivc);
        for (int n = 1; n <= 24; ++n) {
            s.Channels.SetName(n, "P" + std::to_string(n));
            s.FIVCChannels.SetName(n, "I" + std::to_string(n));
        }
        // The vector takes over the pointer only; the session stays where it is on the heap, so
        // the returned reference holds even when more sessions are added.
        Sessions.push_back(std::move(session));
        return s;
    }
    std::string Cell(QTableWidget* grid, int row, int col) {
        QTableWidgetItem* item = grid->item(row - 1, col);
        return item ? item->text().toStdString() : "<none>";
    }
    // Sets the item's text directly, without opening an editor. The row must exist, since the item
    // is used unchecked.
    void Type(QTableWidget* grid, int row, const std::string& text) {
        grid->item(row - 1, 1)->setText(QString::fromStdString(text));
    }
    // sendEvent delivers at once, so the click has had its whole effect when this returns. The
    // release reports no button as held, as Qt does once the only pressed button is up.
    void ClickPalette(int col, int row) {
        const QPoint at = Dialog->ColorBox->CellRect(col, row).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, Dialog->ColorBox->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, Dialog->ColorBox->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(Dialog->ColorBox, &press);
        QApplication::sendEvent(Dialog->ColorBox, &release);
    }

    std::unique_ptr<TFormChannelColorName> Dialog;
    std::vector<std::unique_ptr<TSessionItem>> Sessions;
};

TEST_F(ChannelColorNameTest, TablesRowsAndSizeFollowTheSessionsParts) {
    struct TCase {
        const char* Name;
        bool Connected;
        int PHM, IVC;
        bool IVCOnly;
        int Rows1, Rows2;
        bool FirstIsIVC;
        std::string FirstName; // channel 1 of the single or first table
        int Width;
        int Height; // grid rows
        const char* Label;
    };
    // One dialog runs through all cases, so each also checks that nothing of the case before
    // remains: after "both parts" the second table has to vanish again. The larger table sets the
    // height: 4 and 8 channels give 9 grid rows.
    const TCase cases[] = {
        {"not connected shows 24", false, 4, 0, false, 24, 0, false, "P1", 421, 25,
         "Select color for PHM channel 1"},
        {"both parts", true, 4, 8, false, 4, 8, false, "P1", 653, 9, "Select color for PHM channel 1"},
        {"phase part only", true, 6, 0, false, 6, 0, false, "P1", 421, 7, "Select color for PHM channel 1"},
        {"ten channels", true, 10, 0, false, 10, 0, false, "P1", 421, 11, "Select color for PHM channel 1"},
        {"interval part only", true, 0, 3, true, 3, 0, true, "I1", 421, 7, "Select color for IVC channel 1"},
        {"no part yet", true, 0, 0, false, 0, 0, false, "", 421, 7, "Select color for PHM channel 1"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Dialog->SetSession(&Counter(c.Connected, c.PHM, c.IVC, c.IVCOnly));
        EXPECT_EQ(Dialog->windowTitle().toStdString(), "[B] Channel Color and Name");
        // The session's colour 0x0000FF has its red part in the lowest byte, so it shows as pure
        // red.
        EXPECT_EQ(Dialog->ColorPanel->palette().color(QPalette::Window), QColor(255, 0, 0));
        EXPECT_EQ(Dialog->Grid->rowCount(), c.Rows1);
        EXPECT_EQ(Dialog->ChannelCounts[1], c.Rows2);
        EXPECT_EQ(Dialog->FirstIsIVC, c.FirstIsIVC);
        if (c.Rows1 > 0) {
            EXPECT_EQ(Cell(Dialog->Grid, 1, 0), "1");
            EXPECT_EQ(Cell(Dialog->Grid, 1, 1), c.FirstName);
        }
        const bool two = c.Rows2 > 0;
        // The dialog is not shown here, so isVisible() would be false for every widget.
        // isVisibleTo() tells what would be seen if it were.
        EXPECT_EQ(Dialog->GridSecond->isVisibleTo(Dialog.get()), two);
        EXPECT_EQ(Dialog->cbLikePHM->isVisibleTo(Dialog.get()), two);
        EXPECT_EQ(Dialog->Label2->isVisibleTo(Dialog.get()), two);
        if (two) {
            EXPECT_EQ(Cell(Dialog->GridSecond, c.Rows2, 1), "I" + std::to_string(c.Rows2));
        }
        EXPECT_EQ(Dialog->width(), c.Width);
        EXPECT_EQ(Dialog->height(), 8 + c.Height * 24 + 22 + 4);
        EXPECT_EQ(Dialog->LabelColor->text().toStdString(), c.Label);
        // The main window writes the interval table back for every counter:
        // shown or not, it must hold the session's names.
        TOVN_ChannelData ivc;
        Dialog->GetIVCChannels(ivc);
        EXPECT_EQ(ivc.GetName(24), "I24");
    }
}

TEST_F(ChannelColorNameTest, ASessionOtherThanACounterShowsItsDataManagersChannels) {
    TFakeSession sensor(-1, 2, stSensor);
    sensor.Connect(ctDemoNone);
    sensor.Channels.SetName(5, "Humidity");
    sensor.GetDataManager()->BaseSetChannelCount(5);
    Dialog->SetSession(&sensor);
    EXPECT_EQ(Dialog->windowTitle().toStdString(), "[C] Channel Color and Name");
    EXPECT_EQ(Dialog->Grid->rowCount(), 5);
    EXPECT_EQ(Cell(Dialog->Grid, 5, 1), "Humidity");
    EXPECT_FALSE(Dialog->GridSecond->isVisibleTo(Dialog.get()));
}

TEST_F(ChannelColorNameTest, PaletteColoursTheSelectedChannelOfTheCurrentTableOnly) {
    TOVNSessionItem& s = Counter(true, 4, 8);
    Dialog->SetSession(&s);
    // Kept for comparison: table 1 has a channel 3 too, and it must not take the colour picked for
    // channel 3 of table 2.
    const TColor phm3 = s.Channels.GetColor(3);

    Dialog->SelectCell(2, 3, 0);
    EXPECT_EQ(Dialog->LabelColor->text().toStdString(), "Select color for IVC channel 3");
    ClickPalette(2, 1); // channel 9 of the palette
    const TColor chosen = Dialog->ColorBox->GetCellColor(2, 1);
    TOVN_ChannelData ivc;
    Dialog->GetIVCChannels(ivc);
    EXPECT_EQ(ivc.GetColor(3), chosen);
    // The dark shade follows from the chosen colour, so a pick has to renew both values together.
    EXPECT_EQ(ivc.GetDarkColor(3), AdjustColorLightness(chosen, -50));
    TOVN_ChannelData phm;
    Dialog->GetPHMChannels(phm);
    EXPECT_EQ(phm.GetColor(3), phm3);
    // The session keeps its colour until the main window applies the tables.
    EXPECT_NE(s.FIVCChannels.GetColor(3), chosen);

    // Selection colours the row of the current table; the other table's row stays white.
    EXPECT_EQ(Dialog->CellBackground(2, 3),
              ColorToQColor(static_cast<TColor>(0x8000001C), Dialog->palette()));
    EXPECT_EQ(Dialog->CellBackground(1, 1), QColor(255, 255, 255));

    // A colour change alone is no name change.
    Dialog->OkBtnClick();
    EXPECT_EQ(Dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(Dialog->NamesChanged);
    Dialog->GetIVCChannels(ivc);
    EXPECT_EQ(ivc.GetColor(3), chosen);
}

TEST_F(ChannelColorNameTest, LikePHMCopiesThePhaseNamesOnEveryClick) {
    TOVNSessionItem& s = Counter(true, 4, 8);
    Dialog->SetSession(&s);
    Type(Dialog->Grid, 2, "Maser");

    Dialog->cbLikePHM->click();
    ASSERT_TRUE(Dialog->cbLikePHM->isChecked());
    // The copy covers all 8 rows of the interval table, though the phase table shows only 4.
    // "Maser" is the text just typed; P5 to P8 come from phase names that have no row on screen.
    const std::vector<std::string> copied = {"P1", "Maser", "P3", "P4", "P5", "P6", "P7", "P8"};
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(Cell(Dialog->GridSecond, n, 1), copied[static_cast<std::size_t>(n - 1)]) << n;

    Type(Dialog->GridSecond, 1, "Start");
    // The second click clears the box and copies all the same, so "Start" gives way to "P1".
    Dialog->cbLikePHM->click();
    EXPECT_FALSE(Dialog->cbLikePHM->isChecked());
    EXPECT_EQ(Cell(Dialog->GridSecond, 1, 1), "P1");

    Dialog->OkBtnClick();
    EXPECT_TRUE(Dialog->NamesChanged);
    TOVN_ChannelData phm, ivc;
    Dialog->GetPHMChannels(phm);
    Dialog->GetIVCChannels(ivc);
    EXPECT_EQ(phm.GetName(2), "Maser");
    EXPECT_EQ(ivc.GetName(2), "Maser");
    EXPECT_EQ(ivc.GetName(8), "P8");
    // Rows beyond the shown count keep their names.
    EXPECT_EQ(ivc.GetName(9), "I9");
}

TEST_F(ChannelColorNameTest, OkTakesTheTextOfAnEditorStillOpen) {
    TOVNSessionItem& s = Counter(true, 4, 0);
    Dialog->SetSession(&s);
    Dialog->show();
    // The table counts rows from 0 and SelectedRows holds channel numbers, so row 2 is channel 3.
    Dialog->Grid->setCurrentCell(2, 1);
    EXPECT_EQ(Dialog->SelectedRows[0], 3);
    auto* editor = Dialog->Grid->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr) << "selecting a name cell opens its editor";
    // The text is now in the editor alone, not yet in the cell. click() does not move the focus,
    // so nothing closes the editor beforehand and the OK handler itself has to fetch the text.
    editor->setText("Cs clock");

    Dialog->OkBtn->click();
    EXPECT_TRUE(Dialog->NamesChanged);
    TOVN_ChannelData phm;
    Dialog->GetPHMChannels(phm);
    EXPECT_EQ(phm.GetName(3), "Cs clock");
    EXPECT_EQ(Dialog->result(), QDialog::Accepted);
}

TEST_F(ChannelColorNameTest, RendersBothTablesReadably) {
    TOVNSessionItem& s = Counter(true, 8, 4);
    Dialog->SetSession(&s);
    Dialog->SelectCell(1, 2, 0);
    // grab() paints the dialog without showing it. Only the width for two tables and the saving
    // are checked; how readable the picture is has to be judged by eye.
    const QImage image = Dialog->grab().toImage();
    EXPECT_EQ(image.width(), 653);
    EXPECT_TRUE(image.save(QDir::current().filePath("ChannelColorName.png")));
}

} // namespace
