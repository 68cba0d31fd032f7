/*
 * Drives the three-tab channel dialog without putting it on the screen, and checks both what a
 * user can switch there and how the dialog sizes itself. The fixture holds one dialog, one channel
 * table and a beep counter. Preset hands layout, count and table to the dialog; mouse events or
 * the All and None buttons then change the grids, and the tests read the grids back. EnabledCount
 * follows the first tab alone and decides whether Ok and leaving are allowed. Tests call Preset
 * before they click, because the grids take their layout, count and marks from it.
 */
#include "views/graphic/PersistSelection.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <gtest/gtest.h>

#include <string>

#include "components/OVN_Channels.h"

namespace {

class PersistSelectionTest : public ::testing::Test {
protected:
    PersistSelectionTest() {
        // With this attribute show() still makes isVisible() true and allows grabbing, but no
        // window appears on the screen.
        Dialog.setAttribute(Qt::WA_DontShowOnScreen);
        // Replaces the audible signal by a counter, so that a refused attempt to leave the dialog
        // can be asserted.
        Dialog.Beep = [this] { ++Beeps; };
        Table.Init(0);
        Table.Count = 8;
        for (int n = 1; n <= 24; ++n) {
            // Channels 1 to 4 and 7 are on, which gives the EnabledCount of 5 expected after a
            // preset. The gap at 5 and 6 shows up a grid that merely fills from the left.
            Table.SetEnabled(n, n <= 4 || n == 7);
            Table.SetName(n, "Name " + std::to_string(n));
        }
        Table.SetPersist(1, true);
        Table.SetPersist(7, true);
    }

    // The window's order of calls.
    void Preset(bool small, int count) {
        Dialog.SetSmallLayout(small);
        Dialog.SetChannelCount(count);
        Dialog.SetChannels(Table);
        Dialog.PageControl1->setCurrentWidget(Dialog.tsPersist);
        Dialog.LabelChildCaption->setText("Graphic 1: A Phase");
        Dialog.FitHeight();
    }
    static void ClickChannel(TOVN_Channels* grid, int n) {
        // Channels count from 1 and run row by row. With six columns channel 7 gives column 6 % 6
        // = 0 and row 6 / 6 = 1, the first cell of the second row.
        const QPointF at = grid->CellRect((n - 1) % grid->ColCount(), (n - 1) / grid->ColCount()).center();
        for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            // Qt's buttons argument is the state after the event, so the left button is held for
            // the press and gone for the release.
            QMouseEvent e(type, at, grid->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(grid, &e);
        }
    }
    void SavePng(const char* name) {
        Dialog.show();
        QApplication::processEvents();
        // A failing ASSERT returns from this helper only; the calling test goes on.
        ASSERT_TRUE(Dialog.grab().toImage().save(QDir::current().filePath(name)));
    }

    TFormPersistSelection Dialog;
    TOVN_ChannelData Table;
    int Beeps = 0;
};

TEST_F(PersistSelectionTest, PresetMarksNothingToClearAndLetsEveryPersistenceBeToggled) {
    EXPECT_EQ(Dialog.windowTitle().toStdString(), "Channel Selection");
    EXPECT_EQ(Dialog.PageControl1->tabText(0).toStdString(), "Channel On/Off");
    EXPECT_EQ(Dialog.PageControl1->tabText(1).toStdString(), "Persist On/Off");
    EXPECT_EQ(Dialog.PageControl1->tabText(2).toStdString(), "Clear Persist");
    Preset(false, 8);
    EXPECT_EQ(Dialog.EnabledCount, 5);
    EXPECT_TRUE(Dialog.btnOk->isEnabled());
    for (TOVN_Channels* g : {Dialog.ChannelOnOff, Dialog.PersistOnOff, Dialog.ClearPersist}) {
        EXPECT_EQ(g->GetMaxChannels(), 8) << "the count set for the base wins over the table's";
        EXPECT_EQ(g->GetColor(3), Table.GetColor(3));
    }
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        // Each grid gives the same two flags its own use. The first copies the enabled state and
        // hides persistence, the second enables all channels and marks 1 and 7, and the third
        // starts with nothing chosen for clearing.
        EXPECT_EQ(Dialog.ChannelOnOff->GetEnabled(n), Table.GetEnabled(n));
        EXPECT_FALSE(Dialog.ChannelOnOff->IsPersist(n));
        EXPECT_TRUE(Dialog.PersistOnOff->GetEnabled(n));
        EXPECT_EQ(Dialog.PersistOnOff->IsPersist(n), n == 1 || n == 7);
        EXPECT_FALSE(Dialog.ClearPersist->GetEnabled(n));
        EXPECT_FALSE(Dialog.ClearPersist->IsPersist(n));
    }
    SavePng("PersistSelection_large.png");

    // Clicks reach the grid of each tab with its own meaning.
    ClickChannel(Dialog.PersistOnOff, 2);
    EXPECT_TRUE(Dialog.PersistOnOff->IsPersist(2));
    EXPECT_TRUE(Dialog.PersistOnOff->GetEnabled(2));
    Dialog.PageControl1->setCurrentWidget(Dialog.tsClear);
    ClickChannel(Dialog.ClearPersist, 7);
    EXPECT_TRUE(Dialog.ClearPersist->GetEnabled(7));
    // Choosing a channel to clear sets the enabled flag of the third grid, which must not be
    // counted as a channel switched on.
    EXPECT_EQ(Dialog.EnabledCount, 5);

    // The next call starts from the presets again.
    Preset(false, 8);
    EXPECT_FALSE(Dialog.ClearPersist->GetEnabled(7));
    EXPECT_FALSE(Dialog.PersistOnOff->IsPersist(2));
}

TEST_F(PersistSelectionTest, NoneOnTheFirstTabDisablesOkAndTheDialogCannotBeLeft) {
    Preset(false, 8);
    Dialog.show();
    Dialog.PageControl1->setCurrentWidget(Dialog.tsChannel);
    Dialog.btnNone->click();
    EXPECT_EQ(Dialog.EnabledCount, 0);
    EXPECT_FALSE(Dialog.btnOk->isEnabled());
    for (int n = 1; n <= 8; ++n)
        EXPECT_FALSE(Dialog.ChannelOnOff->GetEnabled(n)) << n;

    // Closing, rejecting and accepting are each refused while no channel is on. Each costs one
    // beep, hence three, and the dialog stays visible.
    EXPECT_FALSE(Dialog.close());
    Dialog.reject();
    Dialog.accept();
    EXPECT_EQ(Beeps, 3);
    EXPECT_TRUE(Dialog.isVisible());

    ClickChannel(Dialog.ChannelOnOff, 5);
    EXPECT_EQ(Dialog.EnabledCount, 1);
    EXPECT_TRUE(Dialog.btnOk->isEnabled());
    // A second click on the same channel takes the count from 1 back to 0, so Ok has to follow in
    // both directions and not just after the None button.
    ClickChannel(Dialog.ChannelOnOff, 5);
    EXPECT_FALSE(Dialog.btnOk->isEnabled());
    ClickChannel(Dialog.ChannelOnOff, 2);
    Dialog.btnOk->click();
    EXPECT_FALSE(Dialog.isVisible());
    EXPECT_EQ(Dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Beeps, 3);
}

TEST_F(PersistSelectionTest, AllAndNoneActOnlyOnTheActiveTab) {
    Preset(false, 3);
    Dialog.PageControl1->setCurrentWidget(Dialog.tsChannel);
    Dialog.btnAll->click();
    EXPECT_EQ(Dialog.EnabledCount, 24) << "counted for all 24 even with three channels";
    EXPECT_TRUE(Dialog.btnOk->isEnabled());
    for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(Dialog.ChannelOnOff->GetEnabled(n)) << n;

    Dialog.PageControl1->setCurrentWidget(Dialog.tsPersist);
    Dialog.btnAll->click();
    for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(Dialog.PersistOnOff->IsPersist(n)) << n;
    Dialog.btnNone->click();
    for (int n = 1; n <= 3; ++n)
        EXPECT_FALSE(Dialog.PersistOnOff->IsPersist(n)) << n;

    Dialog.PageControl1->setCurrentWidget(Dialog.tsClear);
    Dialog.btnAll->click();
    for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(Dialog.ClearPersist->GetEnabled(n)) << n;
    Dialog.btnNone->click();
    EXPECT_FALSE(Dialog.ClearPersist->GetEnabled(1));

    // The All and None clicks on the other two tabs leave the first tab's count and flags as they
    // were.
    EXPECT_EQ(Dialog.EnabledCount, 24);
    EXPECT_TRUE(Dialog.btnOk->isEnabled());
    EXPECT_TRUE(Dialog.ChannelOnOff->GetEnabled(1));
    EXPECT_FALSE(Dialog.ChannelOnOff->IsPersist(1));
}

TEST_F(PersistSelectionTest, CompactLayoutForIntervalDifferencesAndBack) {
    struct Layout {
        bool Small;
        int Cols, Rows, Cell, Font;
    };
    int heights[2] = {};
    // The small layout comes first so that the second pass also proves the way back. The frame
    // adds 2 pixels to the cells: 12 * 19 + 2 = 230 by 40 when small, 6 * 40 + 2 = 242 by 162 when
    // large.
    for (const Layout l : {Layout{true, 12, 2, 19, 8}, Layout{false, 6, 4, 40, 14}}) {
        SCOPED_TRACE(l.Small);
        Preset(l.Small, 12);
        for (TOVN_Channels* g : {Dialog.ChannelOnOff, Dialog.PersistOnOff, Dialog.ClearPersist}) {
            EXPECT_EQ(g->ColCount(), l.Cols);
            EXPECT_EQ(g->RowCount(), l.Rows);
            EXPECT_EQ(g->GetCellSize(), l.Cell);
            EXPECT_EQ(g->GetChannelFontSize(), l.Font);
            EXPECT_EQ(g->width(), l.Cols * l.Cell + 2);
            EXPECT_EQ(g->height(), l.Rows * l.Cell + 2);
        }
        EXPECT_EQ(Dialog.width(), 283);
        EXPECT_EQ(Dialog.PageControl1->height(), Dialog.ChannelOnOff->height() + Dialog.PageControlHeight);
        // QRect::bottom() is top + height - 1, so the 1 is needed to reach the row where the
        // bottom panel starts.
        EXPECT_EQ(Dialog.height(),
                  Dialog.PageControl1->geometry().bottom() + 1 + Dialog.BottomPanel->height());
        // The grid lies wholly inside its page and the dialog.
        const QRect grid(Dialog.ChannelOnOff->mapTo(&Dialog, QPoint(0, 0)), Dialog.ChannelOnOff->size());
        EXPECT_TRUE(Dialog.rect().contains(grid));
        EXPECT_LE(grid.bottom(), Dialog.BottomPanel->geometry().top());
        int tabs = 0;
        for (int i = 0; i < 3; ++i)
            tabs += Dialog.PageControl1->tabBar()->tabRect(i).width();
        EXPECT_LE(tabs, Dialog.PageControl1->width()) << "every tab caption readable";
        heights[l.Small ? 0 : 1] = Dialog.height();
        SavePng(l.Small ? "PersistSelection_small.png" : "PersistSelection_large12.png");
    }
    EXPECT_LT(heights[0], heights[1]);
}

TEST_F(PersistSelectionTest, HintNamesTheChannelUnderTheMouse) {
    for (const bool small : {false, true}) {
        Preset(small, 24);
        TOVN_Channels* grid = Dialog.PersistOnOff;
        const int cols = grid->ColCount();
        // These are the first cell, its neighbour, the first cell of the second row (7 with six
        // columns, 13 with twelve) and the last cell. A mix-up of rows and columns would name a
        // wrong channel in at least one of them.
        for (const int n : {1, 2, cols + 1, 24}) {
            const QPointF at = grid->CellRect((n - 1) % cols, (n - 1) / cols).center();
            QMouseEvent move(QEvent::MouseMove, at, grid->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                             Qt::NoModifier);
            QApplication::sendEvent(grid, &move);
            EXPECT_EQ(grid->toolTip().toStdString(), "Name " + std::to_string(n)) << small << " " << n;
        }
    }
}

} // namespace
