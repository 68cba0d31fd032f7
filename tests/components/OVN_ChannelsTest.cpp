// The grid drawn offscreen and driven by mouse events: cell colours and marks at
// known pixels, click actions, events, layout and settings.
#include "components/OVN_Channels.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <gtest/gtest.h>

#include "fakes/DebugLogCapture.h"

#include <memory>
#include <tuple>
#include <vector>

namespace {

const QColor kWhite(255, 255, 255);
const QColor kRed(255, 0, 0);
const QColor kYellow(255, 255, 0);
const QColor kSilver(192, 192, 192);
const QColor kGrey(128, 128, 128);

// Channel events keep their firing order, so a test can compare the whole sequence. Layout changes
// and beeps are counted apart and do not disturb that comparison.
struct TEventLog {
    std::vector<std::tuple<char, int, bool>> Events; // 'E'nabled, 'P'ersist, 'S'elected
    int DimChanges = 0;
    int Beeps = 0;
};

// Googletest builds a new fixture for each test, so grid, handlers and log start fresh. Tests that
// change the grid in their setup clear the log before the step they check, because the setters
// fire the same events as clicks.
class ChannelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        grid = std::make_unique<TOVN_Channels>();
        // The tests count text pixels, so the font family and size are fixed here instead of being
        // left to the platform's default.
        grid->setFont(QFont("DejaVu Sans", 7));
        grid->OnChannelEnabled = [this](TOVN_Channels*, int n, bool v) {
            log.Events.emplace_back('E', n, v);
        };
        grid->OnPersistEnabled = [this](TOVN_Channels*, int n, bool v) {
            log.Events.emplace_back('P', n, v);
        };
        grid->OnChannelSelected = [this](TOVN_Channels*, int n, bool v) {
            log.Events.emplace_back('S', n, v);
        };
        grid->OnDimChanged = [this](TOVN_Channels*) { ++log.DimChanges; };
        grid->Beep = [this] { ++log.Beeps; };
        grid->show(); // resizes reach the grid at once
    }

    // The image starts black, so a pixel the grid leaves unpainted cannot pass for white, silver
    // or grey. Its size is taken from the grid at the time of the call; render again after a
    // resize or a state change.
    QImage Render() const {
        QImage image(grid->size(), QImage::Format_RGB32);
        image.fill(Qt::black);
        grid->render(&image);
        return image;
    }
    void SavePng(const QImage& image, const QString& name) const {
        // The enlarged copy is for looking at. The pixel checks use the unscaled image, where
        // coordinates match CellRect.
        image.scaled(image.size() * 4).save(QDir::current().filePath(name), "PNG");
    }

    // Inner part of a cell, inside any white line or frame.
    QRect Core(int col, int row, int margin = 4) const {
        // The margin comes off all four sides: a 15-pixel cell with margin 2 leaves 11x11 = 121
        // pixels, with margin 1 it leaves 13x13 = 169. The thresholds in the tests refer to these
        // areas.
        return grid->CellRect(col, row).adjusted(margin, margin, -margin, -margin);
    }
    // Text is smoothed: count its light or dark core.
    static int CountLight(const QImage& image, const QRect& r) {
        int n = 0;
        // QRect's bottom() and right() are the last pixels inside, hence <=. The limit of 160
        // suits dark fills: dark grey is 63 and pure green 127, but silver is 192 and would be
        // counted as text.
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += image.pixelColor(x, y).lightness() > 160 ? 1 : 0;
        return n;
    }
    // Compares exactly, so the blended edge pixels of smoothed text do not count. That makes it
    // right for fills, lines and frames; text is checked by lightness or by what differs from the
    // fill.
    static int Count(const QImage& image, const QRect& r, const QColor& colour) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += image.pixelColor(x, y) == colour ? 1 : 0;
        return n;
    }

    void Mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
        // The state of held buttons differs by type: Qt includes the pressed button during a press
        // and leaves out the released one during a release.
        QMouseEvent event(type, QPointF(pos), grid->mapToGlobal(QPointF(pos)), button,
                          type == QEvent::MouseButtonPress ? button : Qt::NoButton, Qt::NoModifier);
        // sendEvent delivers at once, so the click's effects can be checked on return. It does not
        // take ownership, which allows an event on the stack.
        QApplication::sendEvent(grid.get(), &event);
    }
    void Click(int col, int row, Qt::MouseButton button = Qt::LeftButton) {
        // Taken once, so press and release hit the same point even if the press were to change the
        // layout.
        const QPoint centre = grid->CellRect(col, row).center();
        Mouse(QEvent::MouseButtonPress, centre, button);
        Mouse(QEvent::MouseButtonRelease, centre, button);
    }

    std::unique_ptr<TOVN_Channels> grid;
    TEventLog log;
};

} // namespace

TEST_F(ChannelsTest, NewGridIsSixByFourCellsOf15WithEveryChannelOn) {
    EXPECT_EQ(grid->ColCount(), 6);
    EXPECT_EQ(grid->RowCount(), 4);
    EXPECT_EQ(grid->GetCellSize(), 15);
    // Six and four cells of 15 pixels plus two pixels of border: 6 * 15 + 2 = 92 and 4 * 15 + 2 =
    // 62.
    EXPECT_EQ(grid->size(), QSize(92, 62));
    EXPECT_EQ(grid->GetChannelFontSize(), 7);
    EXPECT_EQ(grid->GetMaxChannels(), 24);
    EXPECT_EQ(grid->GetVisibleCount(), 24);
    EXPECT_EQ(grid->GetSelectedChannel(), 0);
    EXPECT_EQ(grid->GetSelectedColor1(), clRed);
    EXPECT_EQ(grid->GetSelectedColor2(), clYellow);
    EXPECT_EQ(grid->PersistMark, "P");
    EXPECT_EQ(grid->GetOrientation(), coFixed);
    EXPECT_EQ(grid->MouseClickAction, mcaToggleEnabled);
    EXPECT_EQ(grid->GetCellColor(5, 0), 0x22B14C);

    const QImage image = Render();
    SavePng(image, "Channels_default.png");
    // Channel 1: its colour, a white line along the top and the left edge only.
    const QRect c1 = grid->CellRect(0, 0);
    EXPECT_EQ(Count(image, QRect(c1.left(), c1.top(), 15, 1), kWhite), 15);
    EXPECT_EQ(Count(image, QRect(c1.left(), c1.top(), 1, 15), kWhite), 15);
    EXPECT_EQ(image.pixelColor(c1.right(), c1.bottom()), QColor(63, 63, 63));
    // The bottom pixel of the second column already has the fill, which shows that the left line
    // is one pixel wide and that no line runs along the bottom.
    EXPECT_EQ(image.pixelColor(c1.left() + 1, c1.bottom()), QColor(63, 63, 63));
    // Its Id "1" in white on the dark grey, channel 2's in black on green.
    EXPECT_GT(CountLight(image, Core(0, 0, 2)), 3);
    const QRect c2 = Core(1, 0, 2);
    int dark = 0;
    for (int y = c2.top(); y <= c2.bottom(); ++y)
        for (int x = c2.left(); x <= c2.right(); ++x)
            dark += image.pixelColor(x, y).lightness() < 80 ? 1 : 0;
    EXPECT_GT(dark, 3);
    // Channel 3 is red itself: not selected, it keeps its white line.
    EXPECT_EQ(image.pixelColor(grid->CellRect(2, 0).topLeft()), kWhite);
    EXPECT_EQ(image.pixelColor(grid->CellRect(2, 0).bottomRight()), kRed);
}

TEST_F(ChannelsTest, OffChannelsAreSilverAndCellsWithoutChannelGreyWithoutText) {
    grid->SetEnabled(2, false);
    grid->SetMaxChannels(4);
    grid->GridCalculateColsRows();
    EXPECT_EQ(grid->ColCount(), 6);
    // Four channels in six fixed columns need one row, which leaves two cells without a channel.
    EXPECT_EQ(grid->RowCount(), 1);
    const QImage image = Render();
    SavePng(image, "Channels_four_of_six.png");
    // Off: silver with its Id in bold grey.
    EXPECT_GT(Count(image, Core(1, 0, 2), kSilver), 60);
    EXPECT_GT(Count(image, Core(1, 0, 2), kGrey) + Count(image, Core(1, 0, 2), QColor(96, 96, 96)), 0);
    int text = 0;
    for (int x = Core(1, 0, 2).left(); x <= Core(1, 0, 2).right(); ++x)
        for (int y = Core(1, 0, 2).top(); y <= Core(1, 0, 2).bottom(); ++y)
            text += image.pixelColor(x, y) != kSilver ? 1 : 0;
    EXPECT_GT(text, 3);
    // Cells 5 and 6: plain grey.
    for (int col : {4, 5}) {
        // Leaves out the left line only. With a single row there is no top line, so the top pixels
        // must be grey as well.
        const QRect inner = grid->CellRect(col, 0).adjusted(1, 0, 0, 0);
        EXPECT_EQ(Count(image, inner, kGrey), inner.width() * inner.height()) << col;
    }
    // A single row: the white line is on the left edge only.
    const QRect c1 = grid->CellRect(0, 0);
    EXPECT_EQ(image.pixelColor(c1.left() + 5, c1.top()), QColor(63, 63, 63));
    EXPECT_EQ(image.pixelColor(c1.left(), c1.top() + 5), kWhite);
}

TEST_F(ChannelsTest, SelectedCellGetsAFourPixelFrameThatStandsOutFromItsFill) {
    struct TCase {
        int Channel; // channel 2 green, 3 red, 7 orange, 8 blue
        QColor Frame;
    };
    const TCase cases[] = {{2, kRed}, {3, kYellow}, {7, kYellow}, {8, kRed}};
    for (const TCase& c : cases) {
        grid->SetSelectedChannel(c.Channel);
        const QImage image = Render();
        if (c.Channel == 3) SavePng(image, "Channels_selected_red.png");
        // Undoes the row-by-row numbering of six columns: channel 8 gives column 7 % 6 = 1 and row
        // 7 / 6 = 1.
        const int col = (c.Channel - 1) % 6;
        const int row = (c.Channel - 1) / 6;
        const QRect cell = grid->CellRect(col, row);
        const QRect band(cell.left(), cell.top(), 4, cell.height());
        EXPECT_EQ(Count(image, band, c.Frame), band.width() * band.height()) << c.Channel;
        // bottom() is the last row inside the cell, so starting at bottom() - 3 with height 4
        // covers exactly the four lowest rows.
        const QRect bottom(cell.left(), cell.bottom() - 3, cell.width(), 4);
        EXPECT_EQ(Count(image, bottom, c.Frame), bottom.width() * bottom.height()) << c.Channel;
        // Offset 4 is the first pixel past the frame on both axes. If it had the frame colour, the
        // frame would be too thick or the cell filled.
        EXPECT_NE(image.pixelColor(cell.left() + 4, cell.top() + 4), c.Frame) << c.Channel;
        // The frame replaces the white line; the neighbour keeps its own.
        EXPECT_EQ(image.pixelColor(cell.topLeft()), c.Frame) << c.Channel;
        EXPECT_EQ(image.pixelColor(cell.right() + 1, cell.top() + 5), kWhite) << c.Channel;
    }
    // Other selection colours apply to the grid's own cells.
    grid->SetSelectedColor1(0x00FF00);
    grid->SetSelectedColor2(0xFF0000);
    grid->SetSelectedChannel(2); // green cell: second colour
    const QImage image = Render();
    // The first selection colour equals the green fill, so the second one is used. 0xFF0000 is
    // blue here because the high byte holds blue, the reverse of QColor's argument order.
    EXPECT_EQ(image.pixelColor(grid->CellRect(1, 0).topLeft()), QColor(0, 0, 255));
}

TEST_F(ChannelsTest, SelectionMinusOneFramesTheWholeGridAndZeroNothing) {
    grid->SetSelectedChannel(-1);
    EXPECT_TRUE(grid->SelectedNone());
    QImage image = Render();
    SavePng(image, "Channels_none_selected.png");
    // Two pixels of the 4-pixel pen lie on the outer cells.
    const QRect all(1, 1, 90, 60);
    // right() and bottom() are inclusive, so the far bands start one pixel before them: columns 89
    // to 90 and rows 59 to 60.
    for (const QRect& band :
         {QRect(all.left(), all.top(), all.width(), 2), QRect(all.left(), all.top(), 2, 60),
          QRect(all.right() - 1, all.top(), 2, 60), QRect(all.left(), all.bottom() - 1, 90, 2)})
        EXPECT_EQ(Count(image, band, kRed), band.width() * band.height());
    // Columns 1 and 2 belong to the frame, so x = 3 is the first free one. y = 30 gives (30 - 1)
    // div 15 = row 1, whose first cell is channel 7.
    EXPECT_EQ(image.pixelColor(3, 30), QColor(255, 128, 0)); // channel 7 beside the frame
    // In a control wider than its cells the outer half shows beside the last column.
    grid->SetFixedSize(true);
    // With a fixed size the resize keeps the 6x4 cells of 15 pixels, so columns 91 onwards become
    // free space.
    grid->resize(120, 62);
    image = Render();
    // The full pen width shows here: columns 89 and 90 lie on the last cells, 91 and 92 beside
    // them. Column 93 is background again.
    EXPECT_EQ(Count(image, QRect(89, 1, 4, 60), kRed), 4 * 60);
    EXPECT_EQ(image.pixelColor(93, 30), grid->palette().color(QPalette::Base));
    // Red whatever the selection colour.
    grid->SetSelectedColor1(0x00FF00);
    EXPECT_EQ(Render().pixelColor(2, 30), kRed);

    grid->SetSelectedChannel(0);
    EXPECT_FALSE(grid->SelectedNone());
    image = Render();
    // These points lay under the frame before. They must show channel colours again, which proves
    // that selection 0 leaves no trace of it.
    EXPECT_EQ(image.pixelColor(2, 30), QColor(255, 128, 0));  // channel 7
    EXPECT_EQ(image.pixelColor(30, 2), QColor(0, 255, 0));    // channel 2
    EXPECT_EQ(image.pixelColor(89, 59), QColor(128, 0, 128)); // channel 24
}

TEST_F(ChannelsTest, PersistMarkIsABlackPOnYellowInTheBottomRightThird) {
    grid->setFont(QFont("DejaVu Sans", 14));
    grid->SetCellSize(30);
    grid->SetPersist(5, true);
    grid->SetEnabled(6, false);
    grid->SetPersist(6, true); // off: refused
    const QImage image = Render();
    SavePng(image, "Channels_persist.png");
    const QRect cell = grid->CellRect(4, 0);
    const QRect inner = cell.adjusted(1, 1, 0, 0);
    // The inner area is 29 pixels wide, its third is 9 by integer division, and the mark starts at
    // offset 18. It runs to the last pixel, 28, and so takes the remainder: 11 pixels instead of
    // 9.
    const QRect mark(QPoint(inner.left() + 2 * (inner.width() / 3), inner.top() + 2 * (inner.height() / 3)),
                     inner.bottomRight());
    EXPECT_EQ(mark.width(), 11);
    const int yellow = Count(image, mark, kYellow);
    EXPECT_GT(yellow, mark.width() * mark.height() / 2);
    int ink = 0;
    for (int y = mark.top(); y <= mark.bottom(); ++y)
        for (int x = mark.left(); x <= mark.right(); ++x)
            ink += image.pixelColor(x, y).lightness() < 100 ? 1 : 0;
    EXPECT_GT(ink, 3);
    // Just outside the third: the channel's cyan.
    EXPECT_EQ(image.pixelColor(mark.left() - 1, mark.bottom()), QColor(0, 255, 255));
    EXPECT_EQ(image.pixelColor(mark.right(), mark.top() - 1), QColor(0, 255, 255));
    // Channel 6 was switched off before its persist flag was set, so no yellow may appear in its
    // cell.
    EXPECT_EQ(Count(image, grid->CellRect(5, 0), kYellow), 0);
    EXPECT_EQ(grid->GetChannelFontSize(), 14);
}

TEST_F(ChannelsTest, ColourDialogGridsShowColourOnly) {
    grid->MouseClickAction = mcaNone;
    grid->SetEnabled(2, false);
    // SetEnabled has just reported channel 2. Without clearing, the final check for an empty log
    // would fail.
    log.Events.clear();
    const QImage image = Render();
    const QRect c1 = grid->CellRect(0, 0).adjusted(1, 1, 0, 0);
    // Every pixel inside the white lines has the channel's colour, so not even a smoothed edge of
    // a number was drawn.
    EXPECT_EQ(Count(image, c1, QColor(63, 63, 63)), c1.width() * c1.height());
    const QRect c2 = grid->CellRect(1, 0).adjusted(1, 1, 0, 0);
    EXPECT_EQ(Count(image, c2, kSilver), c2.width() * c2.height());
    Click(0, 0);
    EXPECT_TRUE(log.Events.empty());
}

TEST_F(ChannelsTest, HiddenChannelsCloseUpAndTheLastVisibleKeepsItsLabel) {
    grid->SetVisibleMask(~0x1u); // channel 1 hidden
    EXPECT_EQ(grid->GetVisibleCount(), 23);
    EXPECT_EQ(grid->CellToChannel(0, 0), 2);
    // Column 4, row 3 is position 23, and with channel 1 hidden the 23rd visible channel is 24.
    EXPECT_EQ(grid->CellToChannel(4, 3), 24);
    grid->SetEnabled(24, false);
    const QImage image = Render();
    SavePng(image, "Channels_hidden_first.png");
    // Channel 24 is the 23rd visible channel: silver with its Id, not grey.
    const QRect c24 = Core(4, 3, 1);
    EXPECT_GT(Count(image, c24, kSilver), 60);
    // Fewer silver pixels than the area means that something is drawn on the fill: the Id.
    EXPECT_LT(Count(image, c24, kSilver), c24.width() * c24.height());
    // The 24th cell has no channel.
    const QRect last = grid->CellRect(5, 3).adjusted(1, 1, 0, 0);
    EXPECT_EQ(Count(image, last, kGrey), last.width() * last.height());
    // Forcing one channel on counts visible channels only.
    grid->ForceOneEnabled = true;
    TOVN_ChannelData d = grid->GetChannelData();
    d.Enabled.fill(false);
    d.Enabled[0] = true; // hidden
    d.Enabled[4] = true; // channel 5
    grid->SetChannelData(d);
    // Channel 1 is on but hidden, so channel 5 is the last visible one that is on. The refusal
    // also applies to a call from code, not just to clicks.
    grid->SetEnabled(5, false);
    EXPECT_EQ(log.Beeps, 1);
    EXPECT_TRUE(grid->GetEnabled(5));
}

TEST_F(ChannelsTest, PressAndReleaseOnDifferentCellsDoNothing) {
    Mouse(QEvent::MouseButtonPress, grid->CellRect(0, 0).center());
    Mouse(QEvent::MouseButtonRelease, grid->CellRect(1, 0).center());
    // A press outside the cells and a release there neither.
    grid->SetFixedSize(true);
    // The fixed size keeps the cells within the first 92x62 pixels, so (150, 50) hits none. Press
    // and release then both find \"no cell\", and that match must not count as a click.
    grid->resize(200, 100);
    Mouse(QEvent::MouseButtonPress, QPoint(150, 50));
    Mouse(QEvent::MouseButtonRelease, QPoint(150, 50));
    EXPECT_TRUE(log.Events.empty());
    EXPECT_TRUE(grid->GetEnabled(1));
    EXPECT_TRUE(grid->GetEnabled(2));
    // The remembered cell is forgotten after a release.
    Mouse(QEvent::MouseButtonPress, grid->CellRect(2, 0).center());
    Mouse(QEvent::MouseButtonRelease, grid->CellRect(3, 0).center());
    // This release is over the cell pressed first, but the release on the neighbour has already
    // used up that press.
    Mouse(QEvent::MouseButtonRelease, grid->CellRect(2, 0).center());
    EXPECT_TRUE(log.Events.empty());
    // Any button clicks.
    Click(2, 0, Qt::RightButton);
    EXPECT_FALSE(grid->GetEnabled(3));
}

TEST_F(ChannelsTest, ToggleEnabledKeepsThePersistFlag) {
    grid->SetPersist(4, true);
    Click(3, 0);
    EXPECT_FALSE(grid->GetEnabled(4));
    // While the channel is off, IsPersist answers false although the stored flag survives.
    // Switching on brings it back without another persist event, as the log below shows.
    EXPECT_FALSE(grid->IsPersist(4));
    Click(3, 0);
    EXPECT_TRUE(grid->IsPersist(4));
    using E = std::tuple<char, int, bool>;
    EXPECT_EQ(log.Events, (std::vector<E>{{'P', 4, true}, {'E', 4, false}, {'E', 4, true}}));
    EXPECT_GT(Count(Render(), grid->CellRect(3, 0), kYellow), 4);
}

TEST_F(ChannelsTest, ToggleEnabledPersistCyclesOnThenPersistThenOff) {
    grid->MouseClickAction = mcaToggleEnabledPersist;
    grid->SetEnabled(3, false);
    log.Events.clear();
    Click(2, 0);
    EXPECT_TRUE(grid->GetEnabled(3));
    EXPECT_FALSE(grid->IsPersist(3));
    EXPECT_EQ(Count(Render(), grid->CellRect(2, 0), kYellow), 0);
    Click(2, 0);
    EXPECT_TRUE(grid->IsPersist(3));
    EXPECT_GT(Count(Render(), grid->CellRect(2, 0), kYellow), 4);
    Click(2, 0);
    EXPECT_FALSE(grid->GetEnabled(3));
    // Reads the stored flag itself, since IsPersist would be false for any channel that is off.
    // Unlike the plain toggle, this action really clears it.
    EXPECT_FALSE(grid->GetChannelData().Persist[2]);
    using E = std::tuple<char, int, bool>;
    // On the last click the persist flag goes first, while the channel is still on, and the
    // channel follows. Handlers see the two events in that order.
    EXPECT_EQ(log.Events, (std::vector<E>{{'E', 3, true}, {'P', 3, true}, {'P', 3, false}, {'E', 3, false}}));
}

TEST_F(ChannelsTest, TogglePersistOnlyForChannelsThatAreOn) {
    grid->MouseClickAction = mcaTogglePersist;
    grid->SetEnabled(2, false);
    log.Events.clear();
    Click(1, 0);
    Click(0, 0);
    Click(0, 0);
    using E = std::tuple<char, int, bool>;
    // The click on channel 2, which is off, leaves no entry at all; the two on channel 1 set the
    // flag and clear it again.
    EXPECT_EQ(log.Events, (std::vector<E>{{'P', 1, true}, {'P', 1, false}}));
}

TEST_F(ChannelsTest, SelectedToggleEnabledSelectsSwitchesOnAndOff) {
    grid->MouseClickAction = mcaSelectedToggleEnabled;
    using E = std::tuple<char, int, bool>;
    // Selection 0: a click on an enabled channel selects it.
    Click(1, 0);
    EXPECT_EQ(grid->GetSelectedChannel(), 2);
    EXPECT_TRUE(grid->GetEnabled(2));
    // A click on the selected one switches it off and clears the selection.
    Click(1, 0);
    EXPECT_FALSE(grid->GetEnabled(2));
    EXPECT_EQ(grid->GetSelectedChannel(), 0);
    // A click on an off channel switches it on without selecting it.
    Click(1, 0);
    EXPECT_TRUE(grid->GetEnabled(2));
    EXPECT_EQ(grid->GetSelectedChannel(), 0);
    // Clearing the selection is reported as channel 0 with true, so the flag does not tell
    // selecting from clearing; the number does. Switching off is reported before the selection is
    // cleared.
    EXPECT_EQ(log.Events, (std::vector<E>{{'S', 2, true}, {'E', 2, false}, {'S', 0, true}, {'E', 2, true}}));

    // Selection -1: the same click switches the channel off.
    grid->SetSelectedChannel(-1);
    log.Events.clear();
    Click(2, 0);
    EXPECT_FALSE(grid->GetEnabled(3));
    EXPECT_EQ(grid->GetSelectedChannel(), 0);
    // Selection -1 does not survive the click: the channel goes off first, then the selection
    // falls back to 0.
    EXPECT_EQ(log.Events, (std::vector<E>{{'E', 3, false}, {'S', 0, true}}));

    // Refused by ForceOneEnabled: the selection stays.
    TOVN_ChannelData d = grid->GetChannelData();
    d.Enabled.fill(false);
    d.Enabled[0] = true;
    d.Selected = 1;
    grid->SetChannelData(d);
    grid->ForceOneEnabled = true;
    log.Events.clear();
    Click(0, 0);
    EXPECT_EQ(log.Beeps, 1);
    // The selection is given up only after the channel has really been switched off, so a refusal
    // leaves both as they were and reports nothing.
    EXPECT_TRUE(log.Events.empty());
    EXPECT_EQ(grid->GetSelectedChannel(), 1);
}

TEST_F(ChannelsTest, ForceOneEnabledRefusesTheLastChannelWithABeep) {
    grid->ForceOneEnabled = true;
    // Leaves channel 1 as the only one on. None of these 23 calls removes the last channel, so no
    // beep is due yet.
    for (int n = 2; n <= 24; ++n)
        grid->SetEnabled(n, false);
    EXPECT_EQ(log.Beeps, 0);
    log.Events.clear();
    Click(0, 0);
    EXPECT_EQ(log.Beeps, 1);
    EXPECT_TRUE(log.Events.empty());
    EXPECT_TRUE(grid->GetEnabled(1));
    // Switching on stays free, and then the first one may go.
    Click(1, 0);
    Click(0, 0);
    EXPECT_FALSE(grid->GetEnabled(1));
    EXPECT_EQ(log.Beeps, 1);
}

TEST_F(ChannelsTest, ClickOnACellBeyondTheCountFiresButStaysGrey) {
    grid->SetMaxChannels(4);
    grid->GridCalculateColsRows();
    Click(4, 0);
    Click(4, 0);
    using E = std::tuple<char, int, bool>;
    // A channel above the count reads as off although its stored flag is on, so the second click
    // reports \"on\" again instead of toggling back.
    EXPECT_EQ(log.Events, (std::vector<E>{{'E', 5, true}, {'E', 5, true}}));
    EXPECT_TRUE(grid->GetChannelData().Enabled[4]);
    EXPECT_FALSE(grid->GetEnabled(5));
    const QRect inner = grid->CellRect(4, 0).adjusted(1, 0, 0, 0);
    EXPECT_EQ(Count(Render(), inner, kGrey), inner.width() * inner.height());

    // A cell past channel 24 has no channel to report.
    grid->SetMaxChannels(24);
    grid->SetColRowCount(6, 5);
    grid->SetCellSize(15);
    log.Events.clear();
    Click(0, 4);
    // The fifth row starts at position 4 * 6 + 1 = 25, one past the table. The number is still
    // computed, but the click has to drop it.
    EXPECT_EQ(grid->CellToChannel(0, 4), 25);
    EXPECT_TRUE(log.Events.empty());
}

TEST_F(ChannelsTest, SettersReportOnlyChanges) {
    grid->SetEnabled(1, true);
    grid->SetPersist(1, false);
    grid->SetSelectedChannel(0);
    EXPECT_TRUE(log.Events.empty());
    grid->SetSelectedChannel(4);
    grid->SetSelectedChannel(4);
    grid->SetSelectedChannel(-1);
    using E = std::tuple<char, int, bool>;
    EXPECT_EQ(log.Events, (std::vector<E>{{'S', 4, true}, {'S', -1, true}}));
    // Out of range: nothing changes, nothing is reported.
    log.Events.clear();
    const TOVN_ChannelData before = grid->GetChannelData();
    // 0 and -1 mean something as a selection but are no channel numbers, so they are tested
    // together with numbers above 24.
    for (int n : {0, -1, 25, 99}) {
        grid->SetEnabled(n, true);
        grid->SetPersist(n, true);
        grid->SetColor(n, 0x123456);
        EXPECT_EQ(grid->GetColor(n), clBtnFace);
    }
    EXPECT_TRUE(log.Events.empty());
    // Comparing the complete arrays also catches a write that lands on a neighbouring entry.
    EXPECT_EQ(grid->GetChannelData().Color, before.Color);
    EXPECT_EQ(grid->GetChannelData().Enabled, before.Enabled);
    grid->SetColor(2, 0x3F3F3F);
    // Each component of 0x3F is 63. The light shade has 143, which is 80 more, and the dark one
    // 13, which is 50 less.
    EXPECT_EQ(grid->GetLightColor(2), 0x8F8F8F);
    EXPECT_EQ(grid->GetDarkColor(2), 0x0D0D0D);
}

TEST_F(ChannelsTest, HorizontalGridIn200PixelsBreaksIntoTwoRowsOf12) {
    grid->resize(200, 40);
    grid->SetOrientation(coHorizontal);
    // 198 usable pixels hold 13 cells of the smallest size, too few for 24, so the row breaks in
    // two. 198 div 12 div 2 = 8 is then raised to the minimum of 15.
    EXPECT_EQ(grid->ColCount(), 12);
    EXPECT_EQ(grid->RowCount(), 2);
    EXPECT_EQ(grid->GetCellSize(), 15);
    // The resize before it left the fixed grid at 6x4 and reported nothing; the one change comes
    // from the new orientation.
    EXPECT_EQ(log.DimChanges, 1);
    EXPECT_EQ(grid->CellToChannel(0, 1), 13);
    const QImage image = Render();
    SavePng(image, "Channels_horizontal_200.png");
    EXPECT_EQ(image.pixelColor(grid->CellRect(11, 1).bottomRight()), QColor(128, 0, 128)); // channel 24
    // A wider control takes one row of bigger cells.
    grid->resize(602, 40);
    EXPECT_EQ(grid->ColCount(), 24);
    EXPECT_EQ(grid->RowCount(), 1);
    EXPECT_EQ(grid->GetCellSize(), 25);
    EXPECT_EQ(grid->GetChannelFontSize(), 8);
    EXPECT_EQ(log.DimChanges, 2);
    SavePng(Render(), "Channels_horizontal_602.png");
    // Fewer channels in use: one row again in the narrow control.
    grid->resize(200, 40);
    EXPECT_EQ(log.DimChanges, 3);
    grid->SetMaxChannels(8);
    // Eight cells need 8 * 15 = 120 of the 198 pixels and fit in one row, where each gets 198 div
    // 8 = 24.
    EXPECT_EQ(grid->ColCount(), 8);
    EXPECT_EQ(grid->RowCount(), 1);
    EXPECT_EQ(log.DimChanges, 4);
    // A fixed-size grid keeps its layout.
    grid->SetFixedSize(true);
    grid->resize(602, 40);
    // Without the fixed size, 602x40 would allow 38 pixels, limited by the height. The cells keep
    // the 24 from before.
    EXPECT_EQ(grid->GetCellSize(), 24);
}

TEST_F(ChannelsTest, VerticalGridNumbersColumnByColumn) {
    grid->resize(40, 200);
    grid->SetOrientation(coVertical);
    EXPECT_FALSE(grid->GetHorizontal());
    EXPECT_EQ(grid->ColCount(), 2);
    EXPECT_EQ(grid->RowCount(), 12);
    // Numbers run down the first column through 12, so the top of the second column is 1 * 12 + 1
    // = 13.
    EXPECT_EQ(grid->CellToChannel(1, 0), 13);
    EXPECT_EQ(grid->CellToChannel(0, 11), 12);
    const QImage image = Render();
    SavePng(image, "Channels_vertical.png");
    EXPECT_EQ(image.pixelColor(grid->CellRect(1, 0).bottomRight()), QColor(14, 201, 255)); // channel 13
}

TEST_F(ChannelsTest, CellSizeSetsTheControlSizeAndTheSameSizeOnlyRepaints) {
    grid->SetCellSize(20);
    EXPECT_EQ(grid->size(), QSize(6 * 20 + 2, 4 * 20 + 2));
    EXPECT_EQ(grid->GetChannelFontSize(), 8);
    grid->SetCellSize(3);
    // Sizes below the minimum are raised to 15, and control size and font follow the raised value,
    // not the 3 asked for.
    EXPECT_EQ(grid->GetCellSize(), 15);
    EXPECT_EQ(grid->size(), QSize(92, 62));
    EXPECT_EQ(grid->GetChannelFontSize(), 7);
    grid->SetCellSize(15);
    EXPECT_EQ(grid->size(), QSize(92, 62));
    // OnDimChanged concerns the numbers of columns and rows. Both stayed the same through all
    // these size changes.
    EXPECT_EQ(log.DimChanges, 0);
    // Switching to column numbering in a fixed grid keeps the rows.
    grid->SetHorizontal(false);
    EXPECT_EQ(grid->RowCount(), 4);
    EXPECT_EQ(grid->ColCount(), 6);
    EXPECT_EQ(grid->CellToChannel(0, 1), 2);
}

TEST_F(ChannelsTest, VisibleMaskRelaysAndFitsTheControlToItsCells) {
    grid->resize(200, 40);
    grid->SetOrientation(coHorizontal);
    grid->SetVisibleMask(0x0000FFu);
    EXPECT_EQ(grid->GetVisibleCount(), 8);
    EXPECT_TRUE(grid->IsChannelVisible(8));
    EXPECT_FALSE(grid->IsChannelVisible(9));
    EXPECT_EQ(grid->ColCount(), 8);
    EXPECT_EQ(grid->RowCount(), 1);
    // In the 200x40 control the eight cells get 198 div 8 = 24 pixels each, so the control shrinks
    // to 194x26, without the spare space it had before.
    EXPECT_EQ(grid->size(), QSize(8 * grid->GetCellSize() + 2, grid->GetCellSize() + 2));
}

TEST_F(ChannelsTest, ChannelDataReplacesTheTableOrOnlyItsContents) {
    TOVN_ChannelData a;
    a.Init(3);
    a.Count = 10;
    a.Selected = 2;
    grid->resize(200, 40);
    grid->SetOrientation(coHorizontal);
    // The change of orientation has already been counted; resetting leaves just the layout change
    // caused by the new table.
    log.DimChanges = 0;
    grid->SetChannelData(a);
    EXPECT_EQ(grid->GetMaxChannels(), 10);
    EXPECT_EQ(grid->GetVisibleCount(), 10);
    EXPECT_EQ(grid->ColCount(), 10);
    EXPECT_EQ(log.DimChanges, 1);
    EXPECT_EQ(grid->GetSelectedChannel(), 2);
    EXPECT_EQ(grid->GetColor(1), 0x808000);

    TOVN_ChannelData b;
    b.Init(0);
    b.Enabled[0] = false;
    b.Persist[1] = true;
    a.Count = 4;
    // The first table supplies colours and count, the second the enabled and persist states. That
    // is why channel 1 keeps its colour from a but is off as in b.
    grid->SetChannelDataWithStates(a, b);
    EXPECT_FALSE(grid->GetEnabled(1));
    EXPECT_TRUE(grid->IsPersist(2));
    EXPECT_EQ(grid->GetColor(1), 0x808000);
    EXPECT_EQ(grid->GetMaxChannels(), 4);
    EXPECT_EQ(grid->GetVisibleCount(), 10); // no recount
    EXPECT_EQ(grid->ColCount(), 10);
    // Replacing the table fires no channel events, even though states and selection changed. Code
    // that relies on the handlers has to refresh itself after such a call.
    EXPECT_TRUE(log.Events.empty());
}

TEST_F(ChannelsTest, SettingsHoldStatesAndSelectionColours) {
    // Has to exist before ReadSettings runs, because the message about the damaged colour is
    // written during that call.
    TDebugLogCapture debug;
    TAppSettings s;
    // The prefix alone is the key of the enabled states, one character per channel from channel 1
    // on. The other keys add a suffix to the prefix.
    s.WriteString("View_1_Channel1_", "1101");
    s.WriteString("View_1_Channel1_Persist", "01");
    s.WriteString("View_1_Channel1_SelectedColor1", "65280");
    s.WriteString("View_1_Channel1_SelectedColor2", "blue");
    grid->SetMaxChannels(4);
    grid->ReadSettings(s, "View_1_Channel1_");
    EXPECT_TRUE(grid->GetEnabled(1));
    EXPECT_TRUE(grid->GetEnabled(2));
    EXPECT_FALSE(grid->GetEnabled(3));
    EXPECT_TRUE(grid->GetEnabled(4));
    // The stored string has four characters; channels past its end are read as off and do not keep
    // their earlier state.
    EXPECT_FALSE(grid->GetChannelData().Enabled[4]);
    EXPECT_TRUE(grid->IsPersist(2));
    EXPECT_EQ(grid->GetSelectedColor1(), 0x00FF00);
    EXPECT_EQ(grid->GetSelectedColor2(), clYellow); // broken value: kept
    EXPECT_TRUE(debug.Contains("View_1_Channel1_SelectedColor2=\"blue\" is damaged, read as 65535"));
    EXPECT_EQ(grid->RowCount(), 1); // relaid out for the four channels
    EXPECT_TRUE(log.Events.empty());

    TAppSettings out;
    grid->SaveSettings(out, "P_");
    // All 24 channels are written, although four are in use. Colours are stored as decimal
    // numbers: 65280 is 0x00FF00 and 65535 is 0x00FFFF.
    EXPECT_EQ(out.ReadString("P_", "?"), "110100000000000000000000");
    EXPECT_EQ(out.ReadString("P_Persist", "?"), "010000000000000000000000");
    EXPECT_EQ(out.ReadString("P_SelectedColor1", "?"), "65280");
    EXPECT_EQ(out.ReadString("P_SelectedColor2", "?"), "65535");
}

TEST_F(ChannelsTest, DrawChannelCellFillsTheWholeRectangleWithTheNumber) {
    grid->setFont(QFont("DejaVu Sans", 8));
    TOVN_ChannelData d = grid->GetChannelData();
    d.SetId(1, "X");
    d.SetEnabled(2, false);
    d.SetPersist(1, true);
    d.Selected = 3;
    d.Count = 5;
    grid->SetChannelData(d);
    // Five cells of 20 pixels at a spacing of 22, which leaves two black columns between
    // neighbours.
    QImage image(5 * 22, 20, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        // The inner block ends the painter before the image is saved and read.
        QPainter painter(&image);
        for (int ch = 1; ch <= 5; ++ch)
            grid->DrawChannelCell(ch == 5 ? 6 : ch, QRect((ch - 1) * 22, 0, 20, 20), painter);
    }
    SavePng(image, "Channels_draw_cell.png");
    // Channel 1: filled to the corner, no white line, no persist mark.
    EXPECT_EQ(image.pixelColor(0, 0), QColor(63, 63, 63));
    EXPECT_EQ(image.pixelColor(19, 19), QColor(63, 63, 63));
    EXPECT_EQ(Count(image, QRect(0, 0, 20, 20), kYellow), 0);
    EXPECT_GT(CountLight(image, QRect(0, 0, 20, 20)), 3); // "1", not the Id "X"
    // Channel 2 off: silver. Channel 3 selected and red: a yellow frame.
    EXPECT_EQ(image.pixelColor(22, 0), kSilver);
    EXPECT_EQ(Count(image, QRect(44, 0, 4, 20), kYellow), 80);
    // Channel 6 is beyond the count: grey, no text.
    EXPECT_EQ(Count(image, QRect(88, 0, 20, 20), kGrey), 400);
}
