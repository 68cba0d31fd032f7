/*
 * Covers the text table of a counter session, from the layout functions up to the drawn window.
 * The window tests share a fixture with a test counter: they feed phases or frequencies, call
 * UpdateDisplay, and read cells or pixels of the rendered image. A channel switched off leaves the
 * rows at the next update, while a column switched off goes at once. Other tests cover stored
 * columns and the closing of a window whose session no longer suits it. The layout tests at the
 * end need no window and pass in their own text measure.
 */
#include "views/tables/TextWin.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "components/OVN_Channels.h"
#include "data/ClockAlarmDefs.h"
#include "fakes/DebugLogCapture.h"
#include "fakes/FormatSeparators.h"
#include "views/ViewTestKit.h"

namespace {

using TField = TTestCounterSession::TPhaseField;

// Counts matches that don't overlap, as the search goes on behind each hit. The text looked for
// must not be empty, or p would never advance.
int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size()))
        ++n;
    return n;
}

// A TColor has red in its lowest byte, a QRgb in its third. So 0x20A5DA has red DA, green A5 and
// blue 20 and becomes 0xDAA520. The mask drops the alpha byte that qRgb sets, since the pixels are
// compared without theirs.
QRgb Rgb(TColor color) {
    return qRgb(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF) & 0xFFFFFF;
}

// Scope is declared before Session and so outlives it. Windows get the address of Session, so a
// test must be rid of them before the fixture goes.
class TextWinTest : public ::testing::Test {
protected:
    TextWinTest() { Session.SetParams("USB:1", "", 0x00FF00); }

    // Fixed-width measure where a test counts widths, the window's font elsewhere.
    std::unique_ptr<TTextChild> Make(const std::vector<bool>& columns, bool fixedWidth = false) {
        auto child = std::make_unique<TTextChild>(nullptr, 1, &Session, nullptr);
        if (fixedWidth) child->DataGrid->TextWidth = FixedWidth;
        // Counts the beeps instead of sounding them, so that a refused click can be checked.
        child->Beep = [this] { ++Beeps; };
        child->resize(700, 260);
        child->show();
        // A vector shorter than the six columns is enough; the columns left out are off.
        child->SetColumns(columns);
        return child;
    }
    static std::string Cell(TTextChild& child, int col, int row) { return child.DataGrid->Cell(col, row); }
    // The event is handled before sendEvent returns, so the next line of a test can check its
    // effect.
    static void PressCell(TTextChild& child, int col, int row) {
        TTableGrid& grid = *child.DataGrid;
        const QPoint pos = grid.visualRect(grid.model()->index(row, col)).center();
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos), grid.viewport()->mapToGlobal(QPointF(pos)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grid.viewport(), &press);
    }
    // The colour near the cell's top left corner, away from its right-aligned text and the strip.
    static QRgb CellColor(TTextChild& child, const QImage& image, int col, int row) {
        TTableGrid& grid = *child.DataGrid;
        const QRect r = grid.visualRect(grid.model()->index(row, col));
        // The image shows the whole window, so the point is mapped from the viewport to the
        // window. An offset of 6 lies just beyond the strip, which covers offsets 0 to 4.
        const QPoint p = grid.viewport()->mapTo(&child, QPoint(r.left() + 6, r.top() + 1));
        return image.pixel(p) & 0xFFFFFF;
    }
    // Searches the whole cell for one exact match, because the edges of drawn letters may be
    // blended with the background.
    static bool HasPixel(TTextChild& child, const QImage& image, int col, int row, QRgb color) {
        TTableGrid& grid = *child.DataGrid;
        const QRect r = grid.visualRect(grid.model()->index(row, col));
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if ((image.pixel(grid.viewport()->mapTo(&child, QPoint(x, y))) & 0xFFFFFF) ==
                    (color & 0xFFFFFF))
                    return true;
        return false;
    }

    TSeparators Separators; // window ',', log '.'
    TCounterPartsScope Scope;
    TTestCounterSession Session{0};
    int Beeps = 0;
};

TEST_F(TextWinTest, DecimalSeparatorsOfAColumnLineUpAndEmptyPaddedValuesShowDashes) {
    auto child = Make({true, false, false, true}, true);
    // Each pair is a value and the decimals it is shown with: 11 in the first row and 7 in the
    // second, which leaves four to pad.
    Session.FeedPhases(0, {{1234.5, 11}, {1.25, 7}});
    child->UpdateDisplay(nullptr);
    EXPECT_EQ(Cell(*child, 1, 1), " 1234,50000000000");
    EXPECT_EQ(Cell(*child, 1, 2), " 1,2500000" + std::string(4, ' ')) << "as wide as the four missing zeros";
    // The column arrays are indexed by the six column kinds, counted from 1, and not by grid
    // column: the relative frequency is grid column 2 here but entry 4 below.
    EXPECT_EQ(child->ColTextLen[1], 5 + 11);
    // No nominal frequency yet in either row: a lone blank, drawn as nothing.
    EXPECT_EQ(Cell(*child, 2, 1), "-");
    EXPECT_EQ(Cell(*child, 2, 2), "-");

    // Channel 1 gets a nominal frequency (its frequency is still 0), channel 2 none:
    // channel 2's padding shows as dashes, the first one dropped when drawn.
    Session.PHM->SetNom_Frequ(1, 1e7);
    child->UpdateDisplay(nullptr);
    // A frequency of 0 against the nominal 1e7 gives (0 - 1e7) / 1e7 = -1.
    EXPECT_EQ(Cell(*child, 2, 1), " -1,0000000E+00");
    // One lone blank and the padding for eleven decimals make twelve dashes.
    EXPECT_EQ(Cell(*child, 2, 2), std::string(12, '-'));
    // What follows the separator counts as decimals, the exponent included: "0000000E+00" has 11
    // characters.
    EXPECT_EQ(child->ColDecimals[4], 11);
    Rendered(*child, "TextWinAligned.png");
}

TEST_F(TextWinTest, ColumnsAReportModeLacksTurnGreyAndKeepTheLayoutBusy) {
    // Layouts are counted by their lines in the log, so the capture is in place before the window
    // is made.
    TDebugLogCapture log("TextChild=True\n");
    auto child = Make({true, true, true, true, true, true});
    // Wide enough for all six captions without scrolling.
    child->resize(1300, 260);
    Session.FeedFrequencies(2, {10000.0, 10000.001});
    child->UpdateDisplay(nullptr);
    const std::vector<std::string> headers = {"Phase [Pd] (-)",
                                              "Phase Difference (\u0394 Chan. 1) [Pd] (-)",
                                              "Absolute Frequency [Hz]",
                                              "Relative Frequency Offset",
                                              "Phase Difference (\u0394 Chan. n-1) [Pd] (-)",
                                              "Phase Residual [ns] (-)"};
    for (int c = 1; c <= 6; ++c)
        EXPECT_EQ(Cell(*child, c, 0), headers[static_cast<std::size_t>(c - 1)]) << c;
    const QImage image = Rendered(*child, "TextWinFrequencyMode.png");
    // This mode delivers the two frequency columns, 3 and 4. The other four are marked twice, by
    // "(-)" in the caption and by grey cells.
    for (const int c : {1, 2, 5, 6}) {
        EXPECT_EQ(CellColor(*child, image, c, 0), Rgb(0x808080)) << "header " << c;
        EXPECT_EQ(CellColor(*child, image, c, 1), Rgb(0x808080)) << "value " << c;
    }
    EXPECT_EQ(CellColor(*child, image, 3, 0), Rgb(0xC0C0C0));
    EXPECT_EQ(CellColor(*child, image, 3, 1), Rgb(0xFFFFFF));

    const std::string layout = ".DoSizeChanged FontSize=";
    // Taken after the resize and the first update, so that just the two cycles below add to it.
    const int before = CountOf(log.Text(), layout);
    child->UpdateDisplay(nullptr);
    child->UpdateDisplay(nullptr);
    EXPECT_EQ(CountOf(log.Text(), layout), before + 2) << "recomputed on every cycle in a lacking mode";

    Session.FeedPhases(0, {{100.0, 11}, {200.0, 11}});
    Session.FeedPhases(0, {{100.0 + 1e7, 11}, {200.0 + 1e7, 11}});
    child->UpdateDisplay(nullptr);
    EXPECT_EQ(Cell(*child, 1, 0), "Phase [Pd]");
    // The update that brings the columns back may itself lay out once more, so the count is taken
    // after it.
    const int settled = CountOf(log.Text(), layout);
    child->UpdateDisplay(nullptr);
    EXPECT_EQ(CountOf(log.Text(), layout), settled) << "no layout once the mode delivers every column";
}

// The six captions don't fit side by side into 700 pixels. They are not shortened; their columns
// stay wide enough and the grid gets a range to scroll.
TEST_F(TextWinTest, LongCaptionsKeepTheirWholeColumnsAndTheGridScrollsSideways) {
    auto child = Make({true, true, true, true, true, true});
    Session.FeedFrequencies(2, {10000.0, 10000.001});
    child->UpdateDisplay(nullptr);
    QApplication::processEvents();
    TTableGrid& grid = *child->DataGrid;
    QFont header = grid.font();
    // Captions have a size of their own, so measuring them with the grid's font would give the
    // wrong widths.
    header.setPointSize(child->CaptionFontSize);
    for (int c = 1; c <= 6; ++c)
        EXPECT_LT(QFontMetrics(header).horizontalAdvance(QString::fromStdString(Cell(*child, c, 0))),
                  grid.columnWidth(c))
            << Cell(*child, c, 0);
    EXPECT_GT(grid.horizontalScrollBar()->maximum(), 0);
    Rendered(*child, "TextWinLongCaptions.png");
    grid.horizontalScrollBar()->setValue(grid.horizontalScrollBar()->maximum());
    Rendered(*child, "TextWinLongCaptionsRight.png");
}

// Row 2 carries two marks that must not be mixed up: red text for the clock alarm, in the
// frequency cells, and a gold strip at the left edge for RSXActive. Row 1 has neither and serves
// as the counterpart.
TEST_F(TextWinTest, ClockAlarmRedOnFrequencyCellsOfRealChannelsAndGoldStripForCorrectionData) {
    TClockAlarmDefs alarms;
    alarms.SetAlarm(2, true);
    alarms.SetFreq(2, 1e7);
    alarms.SetEps(2, 0.5);
    Session.PHM->SetClockAlarmDefs(&alarms);
    Session.PHM->SetNom_Frequ(1, 1e7);
    Session.PHM->SetNom_Frequ(2, 1e7);
    Session.RSXActive[2] = true;
    // The second factor is the only one that is not zero, so the virtual channel is built from the
    // alarmed channel and must stay unmarked all the same.
    TVirtualFactors second{};
    second[1] = 1.0;
    Session.PHM->SetVirtualFactors(1, second);

    auto child = Make({true, false, true, true});
    Session.FeedFrequencies(2, {10000.0, 10000.001});
    // If the alarm were not raised, the checks for missing red would prove nothing, so the test
    // stops here.
    ASSERT_TRUE(Session.PHM->IsClockAlarm(2));
    child->UpdateDisplay(nullptr);
    // The first character is the alarm mark: "A" in an alarmed cell, a blank otherwise.
    for (const int c : {2, 3}) {
        EXPECT_EQ(Cell(*child, c, 2).substr(0, 1), "A") << c;
        EXPECT_EQ(Cell(*child, c, 1).substr(0, 1), " ") << c;
    }
    const QImage image = Rendered(*child, "TextWinClockAlarm.png");
    EXPECT_TRUE(HasPixel(*child, image, 2, 2, Rgb(0x0000FF)));
    EXPECT_TRUE(HasPixel(*child, image, 3, 2, Rgb(0x0000FF)));
    EXPECT_FALSE(HasPixel(*child, image, 2, 1, Rgb(0x0000FF)));
    EXPECT_FALSE(HasPixel(*child, image, 1, 2, Rgb(0x0000FF))) << "the phase cell of the same channel";
    EXPECT_EQ(CellColor(*child, image, 1, 2), Rgb(0x808080)) << "the strip covers only 5 pixels";
    const QRect phase2 = child->DataGrid->visualRect(child->DataGrid->model()->index(2, 1));
    const QRect phase1 = child->DataGrid->visualRect(child->DataGrid->model()->index(1, 1));
    // Reads the pixel at half the cell's height, dx pixels from its left edge: 2 lies in the strip
    // and 6 beyond it, where the grey of a column without data shows again.
    auto at = [&](const QRect& r, int dx) {
        return image.pixel(
                   child->DataGrid->viewport()->mapTo(child.get(), QPoint(r.left() + dx, r.center().y()))) &
               0xFFFFFF;
    };
    EXPECT_EQ(at(phase2, 2), Rgb(0x20A5DA));
    EXPECT_EQ(at(phase2, 6), Rgb(0x808080));
    EXPECT_NE(at(phase1, 2), Rgb(0x20A5DA));

    auto virt = Make({false, false, true, true});
    virt->SetVirtualChannels(true);
    virt->UpdateDisplay(nullptr);
    EXPECT_EQ(Cell(*virt, 1, 1).substr(0, 1), " ") << "virtual channels never alarm";
    EXPECT_EQ(virt->DataGrid->Cell(1, 0), "Frequency [Hz]");
    const QImage virtImage = Rendered(*virt, "TextWinVirtual.png");
    EXPECT_FALSE(HasPixel(*virt, virtImage, 1, 1, Rgb(0x0000FF)));
    EXPECT_FALSE(HasPixel(*virt, virtImage, 1, 1, Rgb(0x20A5DA)));
    // The alarms object is local and goes before the fixture's Session, so the session must let go
    // of the pointer first.
    Session.PHM->SetClockAlarmDefs(nullptr);
}

// Each case also makes the way back: whatever version was read, saving writes six digits under the
// View_1_Columns key.
TEST_F(TextWinTest, ColumnsFromSettingsOfEitherVersion) {
    struct TCase {
        std::vector<std::string> lines;
        std::vector<bool> columns;
    };
    // A column is on where its character is "1": in "1x01" the "x" counts as off, and so do the
    // two characters missing at the end. In the version 4 case the key of column 3 is absent, and
    // column 3 is the one shown by default.
    const std::vector<TCase> cases = {
        {{"INI_Version=5", "View_1_Columns=001000"}, {false, false, true, false, false, false}},
        {{"INI_Version=6", "View_1_Columns=1x01"}, {true, false, false, true, false, false}},
        // The old keys: a missing one keeps the kind shown.
        {{"INI_Version=4", "View_1_Column_1=False", "View_1_Column_2=False", "View_1_Column_4=False",
          "View_1_Column_5=False", "View_1_Column_6=False"},
         {false, false, true, false, false, false}},
        // A fresh key shows no column until the main window sets them.
        {{"INI_Version=5"}, {false, false, false, false, false, false}},
    };
    for (const TCase& tc : cases) {
        TAppSettings settings;
        for (const std::string& line : tc.lines) {
            const std::size_t eq = line.find('=');
            settings.WriteString(line.substr(0, eq), line.substr(eq + 1));
        }
        // Make is not used because it sets columns itself and would hide what ReadSettings does to
        // a fresh window.
        auto child = std::make_unique<TTextChild>(nullptr, 1, &Session, nullptr);
        child->ReadSettings(settings, "View_1_");
        EXPECT_EQ(child->GetColumns(), tc.columns) << tc.lines.back();
        int shown = 0;
        for (const bool b : tc.columns)
            shown += b;
        // The extra column is the one with the channel numbers.
        EXPECT_EQ(child->DataGrid->ColCount(), shown + 1) << tc.lines.back();
        child->SaveSettings(settings, "View_1_");
        std::string digits;
        for (const bool b : tc.columns)
            digits += b ? '1' : '0';
        EXPECT_EQ(settings.ReadString("View_1_Columns", "?"), digits);
    }
    EXPECT_EQ(TTextChild::GetDefaultColumns(), (std::vector<bool>{false, false, true, false, false, false}));
}

// Three of eight channels stay on, so rows 1 to 3 show channels 1, 3 and 5. Presses on the fixed
// cells then switch a column, a channel or the view, depending on where they land.
TEST_F(TextWinTest, RowsFollowEnabledChannelsAndClicksOnFixedCells) {
    auto child = Make({false, false, true});
    child->OVNChannels->SetMaxChannels(8);
    for (const int n : {2, 4, 6, 7, 8})
        child->OVNChannels->SetEnabled(n, false);
    Session.FeedFrequencies(2, std::vector<double>(8, 10000.0));
    child->UpdateDisplay(nullptr);
    ASSERT_EQ(child->DataGrid->RowCount(), 4);
    EXPECT_EQ(Cell(*child, 0, 1), "1");
    EXPECT_EQ(Cell(*child, 0, 2), "3");
    EXPECT_EQ(Cell(*child, 0, 3), "5");
    EXPECT_EQ(child->ChannelAtRow(3), 5);
    // Eight although three rows are shown: channels that are switched off count too.
    EXPECT_EQ(child->ShownChannelCount, 8);

    PressCell(*child, 1, 0);
    EXPECT_EQ(Beeps, 1) << "the only shown column stays";
    EXPECT_EQ(child->GetColumns(), (std::vector<bool>{false, false, true, false, false, false}));

    // Row 2 stands for channel 3. The channel is off at once, but the grid keeps its row until the
    // next update.
    PressCell(*child, 0, 2);
    EXPECT_FALSE(child->OVNChannels->GetEnabled(3));
    EXPECT_EQ(child->DataGrid->RowCount(), 4) << "the row goes at the next cycle";
    child->UpdateDisplay(nullptr);
    ASSERT_EQ(child->DataGrid->RowCount(), 3);
    EXPECT_EQ(Cell(*child, 0, 2), "5");

    // Grid column 2 is now the fourth column kind, so the press has to clear the fourth flag. No
    // update is needed for this.
    child->SetColumns({false, false, true, true});
    PressCell(*child, 2, 0);
    EXPECT_EQ(child->GetColumns(), (std::vector<bool>{false, false, true, false, false, false}));
    EXPECT_EQ(child->DataGrid->ColCount(), 2);
    EXPECT_EQ(child->windowTitle().toStdString(), "[A] Text: Absolute Frequency [Hz] ");

    QAction action(nullptr);
    std::vector<QObject*> senders;
    // The property is read while the action is triggered and tells the receiver which window the
    // press came from.
    QObject::connect(&action, &QAction::triggered,
                     [&] { senders.push_back(action.property(CActionComponentProperty).value<QObject*>()); });
    child->ViewTextAction = &action;
    PressCell(*child, 0, 0);
    EXPECT_EQ(senders, std::vector<QObject*>{child.get()});
}

TEST_F(TextWinTest, WindowClosesWhenItsSessionNoLongerSuitsIt) {
    TVirtualFactors first{};
    first[0] = 1.0;
    Session.PHM->SetVirtualFactors(1, first);
    // The window deletes itself, so release() gives up ownership, and the QPointer turns null once
    // it is gone.
    QPointer<TTextChild> virt = Make({true}).release();
    virt->SetVirtualChannels(true);
    virt->UpdateSession(1);
    // Pending deletions are run even though the window should stay; a wrong close would otherwise
    // go unnoticed.
    ProcessDeferredDeletes();
    ASSERT_FALSE(virt.isNull()) << "a virtual channel is left";
    // With all factors zero no virtual channel is left, so a window for virtual channels has
    // nothing more to show.
    Session.PHM->SetVirtualFactors(1, TVirtualFactors{});
    virt->UpdateSession(1);
    ProcessDeferredDeletes();
    EXPECT_TRUE(virt.isNull());

    QPointer<TTextChild> ivcOnly = Make({true}).release();
    Session.IVCOnly = true;
    ivcOnly->UpdateSession(1);
    ProcessDeferredDeletes();
    EXPECT_TRUE(ivcOnly.isNull());
}

// UpdateDisplay is not called, so these texts are there as soon as a window is constructed.
TEST_F(TextWinTest, NoConnectionIsShownInTheFirstValueCell) {
    TTestCounterSession none(1);
    none.SetParams("none", "", 0x00FF00);
    auto child = std::make_unique<TTextChild>(nullptr, 2, &none, nullptr);
    EXPECT_EQ(Cell(*child, 1, 1), " no connection");
    EXPECT_EQ(Cell(*child, 0, 0), "+");
    auto data = std::make_unique<TTextChild>(nullptr, 3, &Session, nullptr);
    EXPECT_EQ(Cell(*data, 1, 1), " no data");
}

TEST(TextWinLayout, FontFillsTheWidthAndValuesFit) {
    TTextFitInput in;
    in.ClientWidth = 490;
    in.Width = 490;
    in.ColCount = 2;
    in.FontSize = 10;
    in.Zeros = {std::string(16, '0')};
    in.Captions = {"Phase [Pd]"};
    const TTextFitResult fit = FitTextLayout(in, FixedWidth);
    // Captions at 70 % would allow 52; sixteen zeros need the font at 27.
    EXPECT_EQ(fit.FontSize, 27);
    EXPECT_EQ(fit.RowHeight, 43);
    EXPECT_EQ(fit.Col0Width, 43);
    EXPECT_EQ(fit.ColWidths, std::vector<int>{432 + 12});
    // 0.7 x 27 = 18.9 gives a caption size of 19, and 1.6 x 19 = 30.4 gives the header height of
    // 30.
    EXPECT_EQ(fit.CaptionFontSize, 19);
    EXPECT_EQ(fit.HeaderHeight, 30);
    EXPECT_FALSE(fit.Corrected);

    // Size 26 would fit, as 416 + 42 + 3 = 461, but a client width below the window's width costs
    // one size, so 25 is expected.
    in.ClientWidth = 470; // a scroll bar
    in.Width = 490;
    EXPECT_EQ(FitTextLayout(in, FixedWidth).FontSize, 25);
}

// The values shrink to CMinFontSize, while the captions keep a floor of 8. A caption of 37
// characters takes 37 x 8 = 296 pixels, and 6 more make 302, so the six columns need 1812 pixels
// in a client area of 200.
TEST(TextWinLayout, NarrowWindowsEndAtFontSizeOne) {
    TTextFitInput in;
    in.ClientWidth = 200;
    in.Width = 220;
    in.ColCount = 7;
    in.FontSize = 10;
    for (int k = 0; k < 6; ++k) {
        in.Zeros.push_back(std::string(27, '0'));
        in.Captions.push_back("Phase Difference (Chan. n-1) [Pd] (-)");
    }
    const TTextFitResult fit = FitTextLayout(in, FixedWidth);
    EXPECT_EQ(fit.FontSize, CMinFontSize);
    EXPECT_EQ(fit.CaptionFontSize, 8);
    ASSERT_EQ(fit.ColWidths.size(), 6U);
    // Captions are never cut: their columns widen and the grid scrolls.
    for (const int width : fit.ColWidths)
        EXPECT_EQ(width, 37 * 8 + 6);
}

// The blanks must cover the zeros they stand for: four zeros of 6 are 24 pixels, or eight blanks
// of 3, and one zero of 7 takes three blanks, as two cover just 6. A blank without width can't be
// divided by; then one blank per missing zero is used, whereas AlignSensorDecimals adds none.
TEST(TextWinLayout, PaddingBlanksAsWideAsTheMissingZeros) {
    struct TCase {
        int zero;
        int blank;
        int missing;
        int blanks;
    };
    const std::vector<TCase> cases = {
        {6, 6, 4, 4}, {6, 3, 4, 8}, {7, 3, 1, 3}, {7, 3, 0, 0}, {7, 0, 2, 2},
    };
    for (const TCase& tc : cases) {
        const TTextWidthFunc width = [&](const std::string& t, int) {
            int w = 0;
            for (const char c : t)
                w += c == ' ' ? tc.blank : tc.zero;
            return w;
        };
        EXPECT_EQ(PaddingBlanks(tc.missing, width, 10), tc.blanks)
            << tc.zero << "/" << tc.blank << "/" << tc.missing;
    }
}

} // namespace
