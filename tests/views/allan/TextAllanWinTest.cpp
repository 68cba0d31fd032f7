/*
 * Exercises the table of Allan deviations, with one column for each chosen averaging time and one
 * row for each enabled channel. Three free tests pin down the text helpers for captions, column
 * lists and cell values; the window tests then rely on them for their expected texts. Clicks and
 * settings change which columns and channels are wanted, and the grid itself follows at the next
 * UpdateDisplay, so a test has to call that before it counts columns or rows. Row 0 holds the
 * captions and column 0 the channels, and cells are addressed as column, then row.
 */
#include "views/allan/TextAllanWin.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTableWidget>
#include <gmock/gmock.h>

#include <memory>

#include "components/OVN_Channels.h"
#include "core/QTR_Settings.h"
#include "views/QTR_ChildRegistry.h"
#include "views/ViewTestKit.h"
#include "views/allan/AllanWin.h"

namespace {

// The tau numbers 1 to 19 stand for the factors 1, 2, 5, 10 and so on up to 1000000, multiplied by
// the report interval. At 20 ms number 5 is 20 * 20 = 400 ms, and number 6 is 50 * 20 = 1000 ms
// and changes to "1 s". Number 19 at 20000 ms is 20000000000 ms, more than 32 bits can hold.
// Numbers outside 1 to 19 give an empty caption.
TEST(AllanColumnCaption, MillisecondsBelowOneSecondWholeSecondsFromThere) {
    struct Case {
        int Tau, IntervalMs;
        std::string Expected;
    };
    for (const Case& c : std::vector<Case>{{1, 1000, "1 s"},
                                           {4, 1000, "10 s"},
                                           {19, 1000, "1000000 s"},
                                           {1, 20, "20 ms"},
                                           {2, 20, "40 ms"},
                                           {3, 20, "100 ms"},
                                           {5, 20, "400 ms"},
                                           {6, 20, "1 s"},
                                           {7, 20, "2 s"},
                                           {3, 1, "5 ms"},
                                           {1, 0, "0 ms"},
                                           {19, 20000, "20000000 s"},
                                           {0, 1000, ""},
                                           {20, 1000, ""}})
        EXPECT_EQ(AllanColumnCaption(c.Tau, c.IntervalMs), c.Expected) << c.Tau << " at " << c.IntervalMs;
}

TEST(AllanColumnsText, MissingAndOtherCharactersAreHidden) {
    // Only a '1' shows a column: the 'x' counts as hidden, and so do the positions after the end
    // of the short text. That leaves the indexes 0 and 3.
    const auto columns = AllanColumnsFromText("1x01");
    for (int j = 0; j < CAllanTableTaus; ++j)
        EXPECT_EQ(columns[static_cast<std::size_t>(j)], j == 0 || j == 3) << j;
    EXPECT_EQ(AllanColumnsToText(AllanColumnsFromText(CAllanDefaultColumns)), CAllanDefaultColumns);
}

// Zero is the exception to the fixed form of three decimals and an exponent of at least two
// digits. The separator is a parameter, so the text does not depend on a global setting.
TEST(AllanCellText, ZeroStaysZeroOthersInExponentForm) {
    EXPECT_EQ(AllanCellText(0.0, '.'), "0");
    EXPECT_EQ(AllanCellText(2.345e-12, '.'), "2.345E-12");
    EXPECT_EQ(AllanCellText(2.345e-12, ','), "2,345E-12");
    EXPECT_EQ(AllanCellText(1e-5, '.'), "1.000E-05");
}

// The fixture replaces the window's beep by a counter, which is how a refused click is noticed.
class TextAllanWinTest : public ::testing::Test {
protected:
    std::unique_ptr<TTextAllanChild> Make() {
        auto child = std::make_unique<TTextAllanChild>(nullptr, 1, &Session, nullptr);
        child->setAttribute(Qt::WA_DontShowOnScreen);
        child->Beep = [this] { ++Beeps; };
        return child;
    }
    // Starts at column 1, because column 0 belongs to the channels.
    static std::vector<std::string> Header(TTextAllanChild& child) {
        std::vector<std::string> texts;
        for (int c = 1; c < child.DataGrid->columnCount(); ++c)
            texts.push_back(child.Cell(c, 0));
        return texts;
    }
    // The background the window paints for a cell.
    static QRgb Background(TTextAllanChild& child, int col, int row) {
        QImage image(60, 20, QImage::Format_RGB32);
        // Black is neither of the expected backgrounds, so a cell that was not painted cannot pass
        // for a painted one.
        image.fill(Qt::black);
        QPainter painter(&image);
        // Empties the cell in the window itself, so that no character covers the sampled pixel. A
        // test that also needs the cell's text must read it before this call.
        child.SetCell(col, row, "");
        child.DataGridDrawCell(col, row, QRect(0, 0, 60, 20), painter);
        painter.end();
        // Samples the middle of the cell, away from lines at its edges, and drops the alpha byte.
        return image.pixel(30, 10) & 0xFFFFFF;
    }

    phmtest::TSeparators Separators;
    TCounterPartsScope Parts;
    TTestCounterSession Session{0};
    int Beeps = 0;
};

// The default column text has a '1' at each third position, so the taus 1, 4, 7 up to 19 are
// shown: seven decades from 1 s to 1000000 s.
TEST_F(TextAllanWinTest, NewWindowShowsTheDecadesAndCaptionsThemByTheInterval) {
    auto child = Make();
    TAppSettings ini;
    child->ReadSettings(ini, "View_1_");
    EXPECT_EQ(child->windowTitle().toStdString(), "[A] Text: ADEV[Freq]");
    EXPECT_EQ(child->Cell(0, 0), "+");
    EXPECT_EQ(child->Cell(1, 1), "no data");
    // With an interval of 0 every factor gives 0, so all captions read the same until the interval
    // is known.
    EXPECT_THAT(Header(*child), ::testing::Each(std::string("0 ms"))) << "no interval yet";
    child->SetIntervalMs(1000);
    Session.Feed(3, 2);
    child->UpdateDisplay(nullptr);
    EXPECT_THAT(Header(*child),
                ::testing::ElementsAre("1 s", "10 s", "100 s", "1000 s", "10000 s", "100000 s", "1000000 s"));
    child->SaveSettings(ini, "View_1_");
    EXPECT_EQ(ini.ReadString("View_1_Columns", "-"), "1001001001001001001");
    EXPECT_EQ(ini.ReadString("View_1_AllanMode", "-"), "0");
}

TEST_F(TextAllanWinTest, StoredColumnsChooseTheTausAndAreSavedBack) {
    auto child = Make();
    TAppSettings ini;
    // Selects the tau numbers 1, 2 and 4. At 20 ms their factors 1, 2 and 10 give 20, 40 and 200
    // ms. The fifteen positions missing from the text count as hidden.
    ini.WriteString("View_1_Columns", "1101");
    ini.WriteInteger("View_1_AllanMode", 2);
    child->ReadSettings(ini, "View_1_");
    child->SetIntervalMs(20);
    Session.Feed(1, 2);
    child->UpdateDisplay(nullptr);
    EXPECT_THAT(Header(*child), ::testing::ElementsAre("20 ms", "40 ms", "200 ms"));
    EXPECT_EQ(child->windowTitle().toStdString(), "[A] Text: ADEV[PhaseDiff]");

    // The first and the last tau mark both ends of the saved text, which must again be written
    // with its full length of 19.
    std::vector<bool> columns(19, false);
    columns[0] = columns[18] = true;
    child->SetColumns(columns);
    child->SaveSettings(ini, "View_1_");
    EXPECT_EQ(ini.ReadString("View_1_Columns", "-"), "1" + std::string(17, '0') + "1");
    EXPECT_EQ(child->GetColumns(), columns);
    // An empty list hides every tau, and only the column with the channels remains.
    child->SetColumns({});
    EXPECT_EQ(child->DataGrid->columnCount(), 1);
}

TEST_F(TextAllanWinTest, ValuesFillTheRowsOfEnabledChannels) {
    Settings->WinFormatSettings.DecimalSeparator = ',';
    auto child = Make();
    child->SetColumns(std::vector<bool>(19, true));
    Session.Feed(40, 4);
    // Switching channel 2 off closes the gap in the table: rows 1, 2 and 3 now belong to the
    // channels 1, 3 and 4.
    child->SetChannelEnabled(2, false);
    child->UpdateDisplay(nullptr);
    ASSERT_EQ(child->DataGrid->rowCount(), 4);
    const int last = Session.PHM->GetAllanTauCount(0);
    // Index 18 is the last tau. Staying below it guarantees that at least one column has no
    // estimation, so the empty cells are tested as well.
    ASSERT_LT(last, 18);
    // Indexed by row; the 0 at the front only fills the place of the caption row.
    const int rowChannels[] = {0, 1, 3, 4};
    for (int row = 1; row <= 3; ++row) {
        const int channel = rowChannels[row];
        EXPECT_EQ(child->ChannelAtRow(row), channel);
        TDoubleArray values;
        Session.PHM->GetAllanValues(values, 0, channel);
        // Averaging times not reached yet show nothing, not a zero.
        for (int tau = 1; tau <= 19; ++tau)
            EXPECT_EQ(child->Cell(tau, row),
                      tau - 1 <= last ? AllanCellText(values[static_cast<std::size_t>(tau - 1)], ',') : "")
                << "channel " << channel << " tau " << tau;
    }
    // The mantissa has one digit before the separator, so the comma must be the second character.
    EXPECT_EQ(child->Cell(1, 1).find(','), 1u) << "window decimal separator";
}

// All 19 taus are shown, so column n holds tau index n - 1. With a last index of 4, for example,
// the columns 1 to 5 are white and those from 6 on are grey.
TEST_F(TextAllanWinTest, ColumnsWithoutEstimationsAreGreyAndTurnWhiteFromTheLeft) {
    auto child = Make();
    child->SetColumns(std::vector<bool>(19, true));
    Session.Feed(1, 2);
    child->UpdateDisplay(nullptr);
    // -1 means that not even the first averaging time has an estimation, so every value column
    // must be grey.
    ASSERT_EQ(child->FLastTau, -1);
    for (int col = 1; col <= 19; ++col)
        EXPECT_EQ(Background(*child, col, 1), 0x808080u) << col;
    Session.Feed(30, 2);
    child->UpdateDisplay(nullptr);
    const int last = Session.PHM->GetAllanTauCount(0);
    ASSERT_GE(last, 1);
    ASSERT_EQ(child->FLastTau, last);
    for (int col = 1; col <= 19; ++col) {
        // Checked first: the background is painted without the cell's text.
        EXPECT_EQ(child->Cell(col, 1).empty(), col > last + 1) << col;
        EXPECT_EQ(Background(*child, col, 1), col <= last + 1 ? 0xFFFFFFu : 0x808080u) << col;
    }
    EXPECT_EQ(Background(*child, 1, 0), 0xC0C0C0u) << "header";
}

TEST_F(TextAllanWinTest, HeaderAndChannelClicksHideColumnsAndChannels) {
    auto child = Make();
    Session.Feed(5, 3);
    child->UpdateDisplay(nullptr);
    // One column for the channels and the seven default taus.
    ASSERT_EQ(child->DataGrid->columnCount(), 8);
    ASSERT_EQ(child->DataGrid->rowCount(), 4);
    // Column 2 shows tau number 4, which has the index 3 in the column list. The flag is cleared
    // at once, while the grid still has the column until the next update.
    child->DataGridFixedCellClick(2, 0);
    EXPECT_FALSE(child->GetColumns()[3]) << "tau number 4 is column 2";
    child->UpdateDisplay(nullptr);
    EXPECT_EQ(child->DataGrid->columnCount(), 7);
    child->DataGridFixedCellClick(1, 0);
    EXPECT_EQ(child->DataGrid->columnCount(), 7) << "not before the next cycle";
    // Six taus were left after the first hidden one. The click just before and the four in this
    // loop hide five of them, always the leftmost, so only the last tau remains.
    for (int n = 0; n < 4; ++n) {
        child->UpdateDisplay(nullptr);
        child->DataGridFixedCellClick(1, 0);
    }
    child->UpdateDisplay(nullptr);
    ASSERT_EQ(child->DataGrid->columnCount(), 2);
    // Hiding the only remaining tau is refused with a beep, which keeps a caption to click on.
    child->DataGridFixedCellClick(1, 0);
    EXPECT_EQ(Beeps, 1);
    EXPECT_EQ(child->GetColumns()[18], true) << "the last column stays";

    // A click in the channel column switches off the channel of that row. After the update row 2
    // is taken by channel 3.
    child->DataGridFixedCellClick(0, 2);
    EXPECT_FALSE(child->OVNChannels->GetEnabled(2));
    child->UpdateDisplay(nullptr);
    EXPECT_EQ(child->DataGrid->rowCount(), 3);
    EXPECT_EQ(child->ChannelAtRow(2), 3);

    // The "+" cell runs the main window's action with the window as its component.
    QAction action(nullptr);
    // The property is set only while the action runs, so the slot has to copy it; after the click
    // it is invalid again.
    QObject* sender = nullptr;
    QObject::connect(&action, &QAction::triggered,
                     [&] { sender = action.property(CActionComponentProperty).value<QObject*>(); });
    child->ViewTextAction = &action;
    child->DataGridFixedCellClick(0, 0);
    EXPECT_EQ(sender, child.get());
    EXPECT_FALSE(action.property(CActionComponentProperty).isValid()) << "a menu run has no component";
}

// The hint takes the place of a value in the first cell, and AllanModeError keeps it as the
// window's current state.
TEST_F(TextAllanWinTest, HintOfTheModeGoesIntoTheFirstValueCell) {
    auto child = Make();
    Session.Feed(2, 2, phmtest::CPhaseDiff1s);
    child->UpdateCaption();
    EXPECT_EQ(child->Cell(1, 1), Session.PHM->GetAllanHint(0));
    EXPECT_FALSE(child->AllanModeError.empty());
}

TEST_F(TextAllanWinTest, NoConnectionAndClosing) {
    // Set before the window is created, as the text is expected without any update.
    Session.SetParams("none", "");
    auto child = Make();
    EXPECT_EQ(child->Cell(1, 1), "no connection");
    // The window deletes itself on closing. The QPointer takes it over from the unique_ptr and
    // shows by becoming null that it is gone.
    QPointer<TTextAllanChild> closing = child.release();
    closing->SetVirtualChannels(true);
    closing->UpdateSession(1);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closing.isNull()) << "virtual channels shown, none defined";

    // A device without phase part, or the counter's interval-counter copy.
    closing = Make().release();
    Session.IVCOnly = true;
    closing->UpdateSession(1);
    Session.IVCOnly = false;
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closing.isNull()) << "interval counter only";
}

// The events are processed after each resize, so UpdateDisplay sees the new width, and again after
// it, so the changed font has been applied when it is read.
TEST_F(TextAllanWinTest, FontGrowsWithTheWidthAndRendersReadably) {
    auto child = Make();
    child->SetIntervalMs(1000);
    Session.Feed(60, 5);
    child->resize(500, 200);
    child->show();
    QApplication::processEvents();
    child->UpdateDisplay(nullptr);
    QApplication::processEvents();
    const int narrow = child->DataGrid->font().pointSize();
    child->resize(1200, 300);
    QApplication::processEvents();
    child->UpdateDisplay(nullptr);
    QApplication::processEvents();
    EXPECT_GT(child->DataGrid->font().pointSize(), narrow);
    // Even the narrow window must keep a font of at least 8 points.
    EXPECT_GE(narrow, 8);
    child->resize(800, 220);
    QApplication::processEvents();
    child->UpdateDisplay(nullptr);
    QApplication::processEvents();
    child->grab().toImage().save(QDir::current().filePath("TextAllanWin.png"), "PNG");
}

// Goes through the registry, as the program's own windows do, and checks the class that comes
// back; the test then owns the window and deletes it.
TEST_F(TextAllanWinTest, RegisteredAsViewTypeFive) {
    TAppSettings ini;
    TChildRegistry registry(ini);
    RegisterTextAllanView(registry);
    TMDIChild* child = registry.CreateChildView(vtAllanText, &Session, false);
    ASSERT_NE(dynamic_cast<TTextAllanChild*>(child), nullptr);
    delete child;
}

} // namespace
