/*
 * Runs the interval text window against test sessions and checks headers, cell texts, fonts and
 * column widths. Intervals are fed into an owner session and reach the window through a copy of
 * it; ChannelCount and UpdateDisplay then bring them into the grid. Source states such as closed
 * or interrupted are set on both sessions, and the headers show them with a "(-)" mark. The last
 * tests call the layout calculation FitIvcLayout directly, without a window or session.
 */
#include "views/tables/IvcWin.h"

#include <QCoreApplication>
#include <QPointer>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "components/OVN_Channels.h"
#include "fakes/DebugLogCapture.h"
#include "fakes/FormatSeparators.h"
#include "views/ViewTestKit.h"

namespace {

class IvcWinTest : public ::testing::Test {
protected:
    IvcWinTest() { Owner.SetParams("USB:1", "", 0x00FF00); }

    // Builds a visible window with the default columns, interval and difference. With fixedWidth
    // the grid measures text by a fixed rule instead of the real font, so tests that compare font
    // sizes do not depend on the fonts installed.
    std::unique_ptr<TIvcChild> Make(TSessionItem& session, bool fixedWidth = false) {
        auto child = std::make_unique<TIvcChild>(nullptr, 1, &session, nullptr);
        if (fixedWidth) child->DataGrid->TextWidth = FixedWidth;
        child->resize(398, 220);
        child->show();
        child->SetColumns(TIvcChild::GetDefaultColumns());
        return child;
    }
    static std::string Cell(TIvcChild& child, int col, int row) { return child.DataGrid->Cell(col, row); }
    static std::vector<std::string> Headers(TIvcChild& child) {
        std::vector<std::string> headers;
        // Column 0 holds the channel numbers and row 0 the captions, so the headers start at
        // column 1.
        for (int c = 1; c < child.DataGrid->ColCount(); ++c)
            headers.push_back(Cell(child, c, 0));
        return headers;
    }

    TSeparators Separators; // window ','
    TCounterPartsScope Scope;
    TTestCounterSession Owner{0};
    // Made from Owner, so it has to be declared after it. The window takes its interval data from
    // here, which is why tests that change a source's state set it on both.
    TTestCounterSession Copy{Owner};
};

TEST_F(IvcWinTest, OneIntervalChannelLeavesTheDifferenceColumnsUnavailable) {
    auto child = Make(Owner);
    EXPECT_EQ(child->IVCSession, &Copy) << "the owner's interval data come through its copy";
    EXPECT_TRUE(child->IsIntervalBase(1));
    EXPECT_FALSE(child->IsIntervalBase(2));
    child->SetColumns({true, true, true, true});
    // One channel has no partner to subtract, so the three difference columns are marked while the
    // interval itself is not.
    Owner.FeedIntervals({12.5});
    child->ChannelCount();
    child->UpdateDisplay(nullptr);
    EXPECT_EQ(Headers(*child), (std::vector<std::string>{"Time Interval [ns]", "Interval Difference [ns] (-)",
                                                         "Interval Diff. Short Average [ns] (-)",
                                                         "Interval Diff. Long Average [ns] (-)"}));
    // The comma comes from the separators of the fixture, and the value is filled up to two
    // decimals.
    EXPECT_EQ(Cell(*child, 1, 1), "12,50");

    Owner.FeedIntervals({12.5, 20.25});
    child->ChannelCount();
    child->UpdateDisplay(nullptr);
    EXPECT_EQ(Headers(*child)[1], "Interval Difference [ns]");
    // Row 2 is channel 2, and its difference is taken against channel 1: 20.25 - 12.5 = 7.75.
    EXPECT_EQ(Cell(*child, 2, 2), "7,75");
    EXPECT_EQ(Cell(*child, 1, 2), "20,25") << "shown as the data manager formats it";
    EXPECT_EQ(child->windowTitle().toStdString(),
              "[A] Text: Time Interval [ns] Interval Difference [ns] Interval Diff. Short Average [ns] "
              "Interval Diff. Long Average [ns] ");
    Rendered(*child, "IvcWinTwoChannels.png");
}

// A source whose device was closed (a lost server) keeps its last values on
// show, marked and grey like values its mode lacks, until it opens again.
TEST_F(IvcWinTest, AClosedSourcesValuesShowAsStale) {
    auto child = Make(Owner);
    Owner.FeedIntervals({12.5, 20.25});
    child->ChannelCount();
    child->UpdateDisplay(nullptr);
    const std::vector<std::string> live = Headers(*child);
    EXPECT_EQ(live[0], "Time Interval [ns]");
    QImage image = Rendered(*child, "IvcWinLive.png");
    // Takes one pixel of the first value cell, at a fixed offset from the cell's corner. The mask
    // drops the alpha byte so that plain RGB values can be compared.
    const auto valueColor = [&](const QImage& shot) {
        TTableGrid& grid = *child->DataGrid;
        const QRect r = grid.visualRect(grid.model()->index(1, 1));
        return shot.pixel(grid.viewport()->mapTo(child.get(), QPoint(r.left() + 6, r.top() + 1))) & 0xFFFFFF;
    };
    EXPECT_NE(valueColor(image), 0x808080u);

    // The session's close marks the copy that carries the interval data too.
    Owner.DeviceClosed = true;
    Copy.DeviceClosed = true;
    child->UpdateDisplay(nullptr);
    // Both captions get the mark, while the check after the loop shows that the last value stays
    // in its cell.
    for (std::size_t c = 0; c < live.size(); ++c)
        EXPECT_EQ(Headers(*child)[c], live[c] + " (-)") << c;
    EXPECT_EQ(Cell(*child, 1, 2), "20,25");
    image = Rendered(*child, "IvcWinStale.png");
    EXPECT_EQ(valueColor(image), 0x808080u);

    Owner.DeviceClosed = false;
    Copy.DeviceClosed = false;
    child->UpdateDisplay(nullptr);
    EXPECT_EQ(Headers(*child), live);

    // Lost, opened again while the session's update lays the columns anew (the
    // display cycle passes a changed session by), and lost again: marked again.
    const auto closed = [&](bool value) {
        Owner.DeviceClosed = value;
        Copy.DeviceClosed = value;
    };
    closed(true);
    child->UpdateDisplay(nullptr);
    closed(false);
    // Lays out unmarked headers without a display cycle in between. A window that remembered just
    // "stale" from the last cycle would see no change at the next loss and leave the new headers
    // unmarked.
    child->SetColumns(TIvcChild::GetDefaultColumns());
    EXPECT_EQ(Headers(*child), live);
    closed(true);
    child->UpdateDisplay(nullptr);
    EXPECT_EQ(Headers(*child)[0], live[0] + " (-)");
}

// A source whose data transfer is interrupted stays open; its last values are
// stale all the same until data come again.
TEST_F(IvcWinTest, AnInterruptedSourcesValuesShowAsStaleUntilDataComeAgain) {
    auto child = Make(Owner);
    Owner.FeedIntervals({12.5, 20.25});
    child->ChannelCount();
    child->UpdateDisplay(nullptr);
    const std::vector<std::string> live = Headers(*child);
    // The second pass takes the flag back without feeding anything, so the mark has to go by the
    // flag and not by the arrival of new values.
    for (const bool interrupted : {true, false}) {
        Owner.DataInterrupted = interrupted;
        Copy.DataInterrupted = interrupted;
        child->UpdateDisplay(nullptr);
        EXPECT_EQ(Headers(*child)[0], live[0] + (interrupted ? " (-)" : "")) << interrupted;
        EXPECT_EQ(Cell(*child, 1, 2), "20,25");
    }
}

TEST_F(IvcWinTest, ColumnsSettingRoundTripsAndAnEmptyOneKeepsTheColumns) {
    // One round trip: the stored text, the columns before and after reading, and the text written
    // back.
    struct TCase {
        std::string stored;
        std::vector<bool> before;
        std::vector<bool> after;
        std::string saved;
    };
    // The cases are a full list, no list and a short one. With "1, 0" the columns that are not
    // named are switched off, not left as they were. Saving writes all four, with a separator
    // after the last one too.
    const std::vector<TCase> cases = {
        {"0, 1, 1, 0, ", {true, true, false, false}, {false, true, true, false}, "0, 1, 1, 0, "},
        {"", {true, false, true, false}, {true, false, true, false}, "1, 0, 1, 0, "},
        {"1, 0", {false, true, true, true}, {true, false, false, false}, "1, 0, 0, 0, "},
    };
    for (const TCase& tc : cases) {
        TAppSettings settings;
        // For the empty case the key is not written at all, so the window reads a missing setting
        // and keeps its columns.
        if (!tc.stored.empty()) settings.WriteString("View_2_Columns", tc.stored);
        auto child = Make(Owner);
        child->SetColumns(tc.before);
        child->ReadSettings(settings, "View_2_");
        EXPECT_EQ(child->GetColumns(), tc.after) << tc.stored;
        child->SaveSettings(settings, "View_2_");
        EXPECT_EQ(settings.ReadString("View_2_Columns", "?"), tc.saved) << tc.stored;
    }
    EXPECT_EQ(TIvcChild::GetDefaultColumns(), (std::vector<bool>{true, true, false, false}));
}

TEST_F(IvcWinTest, PhaseOnlySessionReadsNothingAndCloses) {
    // Set before the window is built, because the window must already find a session without
    // intervals when it reads its settings.
    Owner.PHMOnly = true;
    // The window deletes itself, so it is held by a guard and not by an owning pointer.
    QPointer<TIvcChild> child = new TIvcChild(nullptr, 1, &Owner, nullptr);
    TAppSettings settings;
    const int lines = settings.Count();
    child->ReadSettings(settings, "View_1_");
    // Reading must not add lines to the store either, so the count before and after is compared.
    EXPECT_EQ(settings.Count(), lines) << "not even the base keys";
    ProcessDeferredDeletes();
    EXPECT_TRUE(child.isNull()) << "closed at its first UpdateSession";
}

TEST_F(IvcWinTest, AllChannelsOffKeepTheRowsAndWriteAnErrorLine) {
    // Switches on the log output of text windows and has to exist before the window writes its
    // line. The message is compared word for word.
    TDebugLogCapture log("TextChild=True\n");
    auto child = Make(Owner);
    Owner.FeedIntervals(std::vector<double>(8, 5.0));
    child->UpdateDisplay(nullptr);
    // Eight channels and the caption row.
    ASSERT_EQ(child->DataGrid->RowCount(), 9);
    for (int n = 1; n <= 8; ++n)
        child->SetChannelEnabled(n, false);
    EXPECT_EQ(child->DataGrid->RowCount(), 9) << "the rows follow only at the next cycle";
    // With no channel left the cycle keeps the former rows instead of an empty table, and writes
    // the error line.
    child->UpdateDisplay(nullptr);
    EXPECT_EQ(child->DataGrid->RowCount(), 9);
    EXPECT_EQ(Cell(*child, 0, 8), "8");
    EXPECT_TRUE(log.Contains("TIvcChild[1].SetChannelCount 8: alle Kanäle disabled!"));

    child->SetChannelEnabled(3, true);
    child->UpdateDisplay(nullptr);
    // Rows are closed up: channel 3 stands in row 1 under its own number, with just the caption
    // row above it.
    ASSERT_EQ(child->DataGrid->RowCount(), 2);
    EXPECT_EQ(Cell(*child, 0, 1), "3");
}

TEST_F(IvcWinTest, ALowerWindowLowersTheValueFont) {
    auto child = Make(Owner, true);
    child->resize(600, 400);
    // Delivers the resize, from which the window works out its largest font.
    QCoreApplication::processEvents();
    Owner.FeedIntervals(std::vector<double>(4, 123.25));
    child->ChannelCount();
    child->UpdateDisplay(nullptr);
    const int tallMax = child->MaxFontSize;
    const int tallFont = child->DataGrid->FontSize();
    ASSERT_GT(tallMax, 0);

    child->resize(600, 130);
    QCoreApplication::processEvents();
    EXPECT_LT(child->MaxFontSize, tallMax);
    // Fed again so that the next cycle has values to fit into the lower window.
    Owner.FeedIntervals(std::vector<double>(4, 123.25));
    child->UpdateDisplay(nullptr);
    EXPECT_LT(child->DataGrid->FontSize(), tallFont);
    // The fit may go one size above the limit that follows from the height; FontsFitWidthAndHeight
    // shows the same with 12 and 13.
    EXPECT_LE(child->DataGrid->FontSize(), child->MaxFontSize + 1);
    Rendered(*child, "IvcWinLow.png");
}

TEST_F(IvcWinTest, TwentyFourChannelsInTheSmallestWindowKeepAFont) {
    auto child = Make(Owner, true);
    child->SetColumns({true, true, true, true});
    // Asks for a height of 60 for 24 channels and a caption row, less than three pixels each,
    // together with long values in four columns. Both directions are then too tight, and the font
    // must stop at its minimum rather than reach zero.
    child->resize(child->minimumWidth(), 60);
    QCoreApplication::processEvents();
    Owner.FeedIntervals(std::vector<double>(24, -1234567.5));
    child->ChannelCount();
    child->UpdateDisplay(nullptr);
    EXPECT_LE(child->MaxFontSize, 1) << "the rows barely fit the height";
    EXPECT_GE(child->DataGrid->FontSize(), CMinFontSize);
    EXPECT_EQ(child->DataGrid->RowCount(), 25);
}

TEST_F(IvcWinTest, NoConnectionAndLostVirtualChannels) {
    TTestCounterSession none(1);
    none.SetParams("none", "", 0x00FF00);
    TTestCounterSession noneCopy(none);
    auto child = std::make_unique<TIvcChild>(nullptr, 2, &none, nullptr);
    // The text is there right after construction, before any display cycle. MaxFontSize is still
    // -1 then, a value the layout calculation has to cope with as well.
    EXPECT_EQ(Cell(*child, 1, 1), "no connection");
    EXPECT_EQ(Cell(*child, 2, 1), "no connection");
    EXPECT_EQ(Cell(*child, 1, 0), "Time Interval [ns]");
    EXPECT_EQ(child->MaxFontSize, -1);

    // Ownership is given up because the window closes and deletes itself; a unique_ptr would
    // delete it once more.
    QPointer<TIvcChild> virt = Make(Owner).release();
    virt->SetVirtualChannels(true);
    virt->UpdateSession(1);
    ProcessDeferredDeletes();
    EXPECT_TRUE(virt.isNull()) << "no virtual interval channel is defined";
}

// Before any interval arrives (no device configured, or connected and not
// yet measuring) the captions and the first cell's text are whole.
TEST_F(IvcWinTest, CaptionsAreWholeBeforeTheFirstValue) {
    struct TCase {
        const char* OpenString;
        const char* FirstCell;
        const char* Png;
    };
    // The two cases differ in the open string alone: "none" means that no device is configured,
    // the other has a device that has not delivered yet.
    for (const TCase& tc : {TCase{"none", "no connection", "IvcWinNoConnection.png"},
                            TCase{"USB:1", "no data", "IvcWinNoData.png"}}) {
        SCOPED_TRACE(tc.OpenString);
        TTestCounterSession session(1);
        session.SetParams(tc.OpenString, "PHM", 0x00FFFF00);
        // Not used by name, but needed: a window gets its interval data through a copy of the
        // session, as in the fixture.
        TTestCounterSession copy(session);
        // As the main window makes it: settings, default columns, a few display cycles.
        auto child = std::make_unique<TIvcChild>(nullptr, 2, &session, nullptr);
        TAppSettings settings;
        child->ReadSettings(settings, "View_4_");
        child->SetColumns(TIvcChild::GetDefaultColumns());
        child->resize(398, 220);
        child->show();
        QCoreApplication::processEvents();
        child->UpdateSession(1);
        // Several cycles, each followed by the events it caused, so that a later pass which
        // narrowed the columns again would be noticed.
        for (int tick = 0; tick < 3; ++tick) {
            child->UpdateDisplay(nullptr);
            QCoreApplication::processEvents();
        }
        TTableGrid& grid = *child->DataGrid;
        ASSERT_EQ(grid.ColCount(), 3);
        EXPECT_EQ(Cell(*child, 1, 1), tc.FirstCell);
        for (int c = 1; c < grid.ColCount(); ++c) {
            const std::string caption = Cell(*child, c, 0);
            // Text is measured with the font size the header really uses, so a caption may shrink
            // but must not be cut.
            EXPECT_GE(grid.columnWidth(c), grid.MeasureText(caption, child->HeaderFontSize))
                << caption << " at " << child->HeaderFontSize;
        }
        EXPECT_GE(grid.columnWidth(1), grid.MeasureText(tc.FirstCell, grid.FontSize()));
        EXPECT_GE(grid.FontSize(), 8) << "the first cell stays readable";
        Rendered(*child, tc.Png);

        // The first value lays the table out for the values.
        session.FeedIntervals({12.5, 20.25});
        child->ChannelCount();
        child->UpdateDisplay(nullptr);
        EXPECT_EQ(Cell(*child, 1, 2), "20,25");
        for (int c = 1; c < grid.ColCount(); ++c)
            EXPECT_GE(grid.columnWidth(c), grid.MeasureText(Cell(*child, c, 0), child->HeaderFontSize));

        // A source changed to one without intervals takes the old values away.
        TTestCounterSession next(1);
        next.SetParams("USB:2", "PHM", 0x00FFFF00);
        TTestCounterSession nextCopy(next);
        child->SessionChanged(&next);
        // The window moves to the new source here. That one has no values, so the old ones must
        // vanish and the message returns in the first cell alone.
        child->UpdateSession(1);
        child->UpdateDisplay(nullptr);
        EXPECT_EQ(Cell(*child, 1, 1), "no data");
        EXPECT_EQ(Cell(*child, 2, 1), "");
        EXPECT_EQ(Cell(*child, 1, 2), "");
        // The window now refers to sessions declared after it, which would be destroyed before it
        // at the end of the block, so it is destroyed here by hand.
        child.reset();
    }
}

TEST(IvcWinLayout, FontsFitWidthAndHeight) {
    TIvcFitInput in;
    in.ClientWidth = 398;
    in.Width = 398;
    in.ColCount = 3;
    in.MaxFontSize = 12;
    // Stand for the widest value of each column, nine digits. They are equal, so the different
    // widths below, 162 and 210, come from the captions of 19 and 25 characters.
    in.Zeros = {std::string(9, '0'), std::string(9, '0')};
    in.Captions = {"Time Interval [ns] ", "Interval Difference [ns] "};
    const TIvcFitResult fit = FitIvcLayout(in, FixedWidth);
    // The width leaves room for this: 21 + 162 + 210 = 393 of the 398 available.
    EXPECT_EQ(fit.FontSize, 13) << "one above the height's limit";
    EXPECT_EQ(fit.HeaderFontSize, 8);
    EXPECT_EQ(fit.Col0Width, 21);
    EXPECT_EQ(fit.ColWidths, (std::vector<int>{162, 210}));
    EXPECT_EQ(fit.HeaderHeight, 13);
    EXPECT_EQ(fit.RowHeight, 21);
}

TEST(IvcWinLayout, NarrowOrLowWindowsEndAtFontSizeOne) {
    // Runs from no limit known yet (-1) over limits below the header size to one far too large for
    // the width.
    for (const int maxFont : {-1, 0, 3, 7, 40}) {
        TIvcFitInput in;
        in.ClientWidth = 200;
        in.Width = 220;
        in.ColCount = 5;
        in.MaxFontSize = maxFont;
        for (int k = 0; k < 4; ++k) {
            in.Zeros.push_back(std::string(12, '0'));
            in.Captions.push_back("Interval Diff. Short Average [ns] (-) ");
        }
        const TIvcFitResult fit = FitIvcLayout(in, FixedWidth);
        EXPECT_GE(fit.FontSize, CMinFontSize) << maxFont;
        // The bound is 8 for a limit of 7 or less, and one above the limit otherwise, so 40 allows
        // at most 41. The header stays at 8 in all five cases.
        EXPECT_LE(fit.FontSize, std::max(8, maxFont + 1)) << maxFont;
        EXPECT_EQ(fit.HeaderFontSize, 8) << maxFont;
    }
}

} // namespace
