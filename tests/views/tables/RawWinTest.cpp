/*
 * Checks the raw data window in two layers. The layout arithmetic is tested as a plain function
 * with a measuring function that can be followed by hand, and the window is tested through the
 * texts, widths and colours of its table. The fixture owns a counter session with eight prepared
 * raw texts; a test builds the window with Make, changes the session or the channel choices and
 * then runs UpdateDisplay, which brings the change into the table. Cell takes the column first and
 * the row second, and row 0 is the header.
 */
#include "views/tables/RawWin.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTableWidget>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "components/OVN_Channels.h"
#include "views/QTR_ChildRegistry.h"
#include "views/ViewTestKit.h"

namespace {

// Every character 0.6 of the font size wide, truncated: easy to follow by hand.
int MonoWidth(const std::string& text, int size) {
    // Multiplies before dividing, so only the final result is cut: 13 characters at size 31 give
    // 2418 / 10 = 241.
    return static_cast<int>(text.size()) * size * 6 / 10;
}

const std::string CCaption = "T1   T2   T3";

// Each case must give the same result from any start size, so 10 and 40 appear with equal
// expectations: the search has to grow as well as shrink. The 3 passed to the fit is the number of
// pixels that belong to neither column.
TEST(RawLayout, FontFollowsTheWidthOfTheFittingText) {
    struct TCase {
        int Width;
        bool Narrowed;
        int StartSize;
        std::int32_t ColTextLen;
        TRawLayout Expected;
    };
    // Expected values are font size, row height, first and second column width, and the corrected
    // flag. In the 80 px cases the second column gets 80 - 18 - 3 = 59 px, while fifteen zeros
    // need 72 px at size 8 and still 63 px at size 7, which is why the flag is set.
    const std::vector<TCase> cases = {
        // Before data "T1   T2   T3 " decides: 241 px < 300 - 50 - 3 at size 31, not at 32.
        {300, false, 10, 0, {31, 50, 50, 247, false}},
        {300, false, 40, 0, {31, 50, 50, 247, false}},
        // Fourteen characters of raw text: fifteen zeros, 243 px < 254 at 27.
        {300, false, 10, 14, {27, 43, 43, 254, false}},
        // A scroll bar takes one size off.
        {300, true, 10, 0, {30, 48, 48, 249, false}},
        // Too narrow: the search stops at 8, one more step because the zeros still
        // do not fit, another one for the scroll bar.
        {80, false, 10, 14, {7, 13, 18, 59, true}},
        {80, true, 10, 14, {6, 11, 18, 59, true}},
    };
    for (const TCase& c : cases) {
        const TRawLayout layout =
            FitRawLayout(c.Width, 3, c.Narrowed, c.StartSize, c.ColTextLen, CCaption, MonoWidth);
        EXPECT_EQ(layout.FontSize, c.Expected.FontSize)
            << c.Width << "/" << c.Narrowed << "/" << c.ColTextLen;
        EXPECT_EQ(layout.RowHeight, c.Expected.RowHeight) << c.Width << "/" << c.ColTextLen;
        EXPECT_EQ(layout.Col0Width, c.Expected.Col0Width) << c.Width << "/" << c.ColTextLen;
        EXPECT_EQ(layout.Col1Width, c.Expected.Col1Width) << c.Width << "/" << c.ColTextLen;
        EXPECT_EQ(layout.Corrected, c.Expected.Corrected) << c.Width << "/" << c.ColTextLen;
        // The raw column ends at the client width.
        EXPECT_EQ(layout.Col0Width + layout.Col1Width + 3, c.Width);
    }
    // The measured text is one character longer than the longest raw text, so a length of 0 still
    // gives something to measure.
    EXPECT_EQ(RawFittingText(14), std::string(15, '0'));
    EXPECT_EQ(RawFittingText(0), "0");
}

// With a width of 0 any text fits at any size, so the measurement can never end the search; the
// upper bound of 96 has to do it.
TEST(RawLayout, AFontThatMeasuresNothingStopsGrowing) {
    const TRawLayout layout =
        FitRawLayout(500, 3, false, 10, 0, CCaption, [](const std::string&, int) { return 0; });
    EXPECT_LE(layout.FontSize, 96);
    EXPECT_GE(layout.Col1Width, 1);
}

class RawWinTest : public ::testing::Test {
protected:
    // The raw texts are stored from index 1, like the channel numbers. Each starts with two blanks
    // that the window must drop: channel 2 holds "  0002 00FF 7FFF" and shows as "0002 00FF 7FFF",
    // 14 characters.
    RawWinTest() : Session(0) {
        Session.SetParams("USB:1", "", 0x00FF00);
        Session.PHM->FakeRaw = true;
        Session.PHM->SetCount(8);
        for (int c = 1; c <= 8; ++c)
            Session.PHM->RawTexts[static_cast<std::size_t>(c)] =
                FormatNumberText('.', "  %04X 00FF 7FFF", static_cast<unsigned>(c));
    }
    // Runs before the members go, so the window is deleted while its session still exists. If the
    // window has already closed itself, the QPointer is null and the delete does nothing. The
    // installed function is global and would otherwise reach the next test.
    ~RawWinTest() override {
        delete Child.data();
        SetRawIVCOnlyFunc(nullptr);
    }
    // Overwrites Child without deleting the previous window, so a test that calls it twice must
    // first have closed or deleted the first one.
    TRawChild& Make(TSessionItem* session = nullptr) {
        Child = new TRawChild(nullptr, 1, session ? session : &Session, nullptr);
        return *Child;
    }
    void Shown(int width, int height) {
        Child->resize(width, height);
        Child->show();
        QApplication::processEvents();
    }
    // Qt leaves deferred deletions in the queue until control returns to an event loop, which a
    // test body never does; they are sent by hand here so that Child can become null.
    static void Closed() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    std::vector<std::string> Column(int col) const {
        std::vector<std::string> texts;
        for (int row = 0; row < Child->DataGrid->rowCount(); ++row)
            texts.push_back(Child->Cell(col, row));
        return texts;
    }

    // Declared before Session, so it is constructed first and destroyed last.
    TCounterPartsScope Parts;
    TTestCounterSession Session;
    QPointer<TRawChild> Child;
};

// A window that has not yet run an update already has two rows. The session number picks the
// letter in the title, 1 giving B, and a connection named "none" changes the text of the data row.
TEST_F(RawWinTest, FreshWindowShowsTheHeaderAndNoData) {
    TTestCounterSession empty(1);
    Make(&empty);
    EXPECT_EQ(Child->windowTitle().toStdString(), "[B] Text: Raw Data");
    EXPECT_EQ(Child->Cell(0, 0), "+");
    EXPECT_EQ(Child->Cell(1, 0), CCaption);
    EXPECT_EQ(Child->Cell(0, 1), "1");
    EXPECT_EQ(Child->Cell(1, 1), "no data");
    EXPECT_EQ(Child->DataGrid->columnWidth(0), 18);
    EXPECT_TRUE(Child->OVNChannels->isHidden());
    EXPECT_EQ(Child->GetColumns(), std::vector<bool>{true});
    EXPECT_EQ(Child->ChannelGrids[1]->GetMaxChannels(), 24);
    EXPECT_EQ(Child->RowColor[0], 0xC0C0C0);

    TTestCounterSession none(2);
    none.SetParams("none", "", 0x00FF00);
    TRawChild unconfigured(nullptr, 2, &none, nullptr);
    EXPECT_EQ(unconfigured.Cell(1, 1), "no connection");
}

// ColTextLen only grows: the 14 characters of the first text fix the width, and the later "01"
// neither shrinks it nor marks the layout dirty. The expected 43 + 254 + 3 fills the 300 px
// exactly.
TEST_F(RawWinTest, RawTextsWithoutBlanksAndTheColumnWidthFollowsTheLongest) {
    Make();
    Child->TextWidth = MonoWidth;
    Shown(300, 400);
    Session.PHM->RawTexts[1] = "  0A1B 00FF 7FFF";
    Session.PHM->SetCount(1);
    Child->UpdateDisplay(nullptr);
    EXPECT_EQ(Child->Cell(1, 1), "0A1B 00FF 7FFF");
    EXPECT_EQ(Child->ColTextLen, 14);
    EXPECT_EQ(Child->ShownChannelCount, 1);
    EXPECT_FALSE(Child->LayoutDirty);
    EXPECT_EQ(Child->DataGrid->font().pointSize(), 27);
    EXPECT_EQ(Child->DataGrid->columnWidth(0), 43);
    EXPECT_EQ(Child->DataGrid->columnWidth(1), 254);
    EXPECT_EQ(Child->DataGrid->rowHeight(1), 43);

    // Shorter texts leave the width alone; a resize fits again.
    Session.PHM->RawTexts[1] = "  01";
    Child->UpdateDisplay(nullptr);
    EXPECT_EQ(Child->Cell(1, 1), "01");
    EXPECT_EQ(Child->ColTextLen, 14);
    EXPECT_FALSE(Child->LayoutDirty);
    // The resize itself only marks the layout; the new widths come with the next UpdateDisplay.
    Child->resize(200, 400);
    QApplication::processEvents();
    EXPECT_TRUE(Child->LayoutDirty);
    Child->UpdateDisplay(nullptr);
    EXPECT_EQ(Child->DataGrid->columnWidth(0) + Child->DataGrid->columnWidth(1) + 3, 200);
}

// Two channels exist but their texts are empty, so ColTextLen stays 0 and the size is 31, as in
// the first layout case.
TEST_F(RawWinTest, BeforeDataTheHeaderDecidesTheFontSize) {
    Session.PHM->SetCount(2);
    Session.PHM->RawTexts = {};
    Make();
    Child->TextWidth = MonoWidth;
    Shown(300, 400);
    Child->UpdateDisplay(nullptr);
    EXPECT_EQ(Child->ColTextLen, 0);
    EXPECT_EQ(Child->DataGrid->font().pointSize(), 31);
}

// Enabled channels are packed into consecutive rows in channel order. ChannelRow maps a channel to
// its row, with 0 for a channel that has none, since row 0 is the header.
TEST_F(RawWinTest, RowsOfTheEnabledChannelsOnly) {
    Session.Channels.SetColor(2, 0x112233);
    Session.Channels.SetColor(5, 0x445566);
    Make();
    for (int n = 1; n <= 8; ++n)
        Child->SetChannelEnabled(n, n == 2 || n == 5);
    Child->UpdateDisplay(nullptr);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"+", "2", "5"}));
    EXPECT_EQ(Column(1), (std::vector<std::string>{CCaption, "0002 00FF 7FFF", "0005 00FF 7FFF"}));
    EXPECT_EQ(Child->ChannelRow[2], 1);
    EXPECT_EQ(Child->ChannelRow[5], 2);
    EXPECT_EQ(Child->ChannelRow[1], 0);
    EXPECT_EQ(Child->RowColor[1], 0x112233);
    EXPECT_EQ(Child->RowColor[2], 0x445566);

    // Another pair of the same size gets its own numbers.
    Child->SetChannelEnabled(2, false);
    Child->SetChannelEnabled(7, true);
    Child->UpdateDisplay(nullptr);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"+", "5", "7"}));
    EXPECT_EQ(Column(1)[2], "0007 00FF 7FFF");

    // A count outside 1..24 leaves the rows.
    Child->SetChannelCount(0);
    Child->SetChannelCount(25);
    EXPECT_EQ(Child->DataGrid->rowCount(), 3);
}

TEST_F(RawWinTest, TheTopLeftCellShowsAndHidesTheChannelGridAndAChannelBoxSwitchesOff) {
    Make();
    Shown(400, 300);
    Child->UpdateDisplay(nullptr);
    // A real press on the top-left cell.
    const QRect cell = Child->DataGrid->visualRect(Child->DataGrid->model()->index(0, 0));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(cell.center()), QPointF(cell.center()),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Child->DataGrid->viewport(), &press);
    EXPECT_FALSE(Child->OVNChannels->isHidden());
    EXPECT_EQ(Child->Cell(0, 0), "-");
    Child->DataGridFixedCellClick(0, 0);
    EXPECT_TRUE(Child->OVNChannels->isHidden());
    EXPECT_EQ(Child->Cell(0, 0), "+");

    // The header of the text column does not react: all eight channels and the header remain. A
    // click on the first column of row 3 switches off the channel shown there, after which channel
    // 4 moves up into row 3.
    Child->DataGridFixedCellClick(1, 0);
    EXPECT_EQ(Child->DataGrid->rowCount(), 9);
    Child->DataGridFixedCellClick(0, 3);
    EXPECT_FALSE(Child->OVNChannels->GetEnabled(3));
    Child->UpdateDisplay(nullptr);
    EXPECT_EQ(Child->DataGrid->rowCount(), 8);
    EXPECT_EQ(Child->Cell(0, 3), "4");
    EXPECT_EQ(Child->Cell(1, 3), "0004 00FF 7FFF");
}

// Once the bases are marked as changed, an update must not read the old session, so the cell keeps
// "no data" although that session has texts. After SessionChanged and the two UpdateSession steps
// the window reads the new counter.
TEST_F(RawWinTest, ReplacedByANonCounterSessionOrOneWithoutPhasePartTheWindowCloses) {
    Make();
    TTestCounterSession counter(0);
    counter.PHM->FakeRaw = true;
    counter.PHM->SetCount(1);
    counter.PHM->RawTexts[1] = "  ABCD 0000 0001";
    Child->MarkBasesChanged();
    Child->UpdateDisplay(nullptr);
    EXPECT_EQ(Child->Cell(1, 1), "no data");
    Child->SessionChanged(&counter);
    Child->UpdateSession(1);
    Child->UpdateSession(2);
    EXPECT_EQ(Child->PHMData, counter.PHM.get());
    Child->UpdateDisplay(nullptr);
    EXPECT_EQ(Child->Cell(1, 1), "ABCD 0000 0001");

    // For a session without a counter, UpdateSession(1) is enough to make the window close; the
    // second step must not be needed.
    TTestCounterSession sensor(0, false);
    Child->MarkBasesChanged();
    Child->SessionChanged(&sensor);
    Child->UpdateSession(1);
    Closed();
    EXPECT_TRUE(Child.isNull());

    Make();
    // Captures the fixture, which is one more reason for the destructor to remove it.
    SetRawIVCOnlyFunc([this](TSessionItem* session) { return session == &Session; });
    Child->UpdateSession(1);
    Closed();
    EXPECT_TRUE(Child.isNull());
}

// The new text is set while reading fails, so seeing the old one proves the failed cycle wrote
// nothing. The next good cycle must pick it up without any reset.
TEST_F(RawWinTest, AFailingCycleKeepsTheLastTexts) {
    Make();
    Child->UpdateDisplay(nullptr);
    Session.PHM->BrokenRaw = true;
    Session.PHM->RawTexts[1] = "  FFFF FFFF FFFF";
    Child->UpdateDisplay(nullptr);
    EXPECT_EQ(Child->Cell(1, 1), "0001 00FF 7FFF");
    Session.PHM->BrokenRaw = false;
    Child->UpdateDisplay(nullptr);
    EXPECT_EQ(Child->Cell(1, 1), "FFFF FFFF FFFF");
}

// Here the texts come from a received line and not from the prepared ones. The header is set
// first, and the line repeats it as its first field; the two fields after it become channels 1 and
// 2.
TEST_F(RawWinTest, RawLinesOfTheCounterReachTheWindow) {
    TTestCounterSession session(0);
    session.PHM->SetNewHeader(0x6000);
    ASSERT_TRUE(session.PHM->ExtractRawData("6000; 0A1B 00FF 7FFF; 0001 0002 0003", 1));
    Make(&session);
    Child->UpdateDisplay(nullptr);
    EXPECT_EQ(Column(1), (std::vector<std::string>{CCaption, "0A1B 00FF 7FFF", "0001 0002 0003"}));
    EXPECT_EQ(Child->ColTextLen, 14);
}

TEST_F(RawWinTest, ChannelChoicesSurviveARestart) {
    Make();
    Child->SetChannelEnabled(3, false);
    TAppSettings settings;
    Child->SaveSettings(settings, "View_2_");
    // Deleted by hand because Make would lose the pointer. Only the settings object carries the
    // choice over to the second window, under the same key prefix.
    delete Child.data();

    Make();
    Child->ReadSettings(settings, "View_2_");
    Child->UpdateDisplay(nullptr);
    EXPECT_FALSE(Child->OVNChannels->GetEnabled(3));
    EXPECT_EQ(Child->DataGrid->rowCount(), 8);
    EXPECT_EQ(Child->Cell(0, 3), "4");
}

TEST_F(RawWinTest, RegisteredAsViewTypeFour) {
    TAppSettings settings;
    TChildRegistry registry(settings);
    RegisterRawView(registry);
    // The cast gives null for any other window class, which the next check catches. The first
    // window of a new registry gets tag 2.
    Child = dynamic_cast<TRawChild*>(registry.CreateChildView(vtRaw, &Session, false));
    ASSERT_FALSE(Child.isNull());
    EXPECT_EQ(Child->Tag(), 2);
}

TEST_F(RawWinTest, Rendering) {
    Session.SetParams("USB:1", "Lab PHM", 0xFF8000);
    for (const auto& [channel, color] :
         {std::pair{1, 0x0000FF}, std::pair{2, 0x00C000}, std::pair{3, 0xFF0000}, std::pair{4, 0x00FFFF},
          std::pair{6, 0x000000}})
        Session.Channels.SetColor(channel, color);
    Make();
    Child->setFont(QFont("DejaVu Sans", 8));
    Child->SetChannelEnabled(5, false);
    Shown(420, 320);
    Child->UpdateDisplay(nullptr);
    // Opens the channel grid, which takes room from the table. The events and a second update must
    // follow, or the picture would show a layout fitted before the change.
    Child->DataGridFixedCellClick(0, 0);
    QApplication::processEvents();
    Child->UpdateDisplay(nullptr);
    SaveWindowPng(*Child, "RawWin.png");
    EXPECT_EQ(Child->DataGrid->rowCount(), 8);
    // The rows need a scroll bar; the words still end inside the table.
    EXPECT_TRUE(Child->DataGrid->verticalScrollBar()->isVisible());
    // The viewport is narrower than the table by the scroll bar, so comparing with it shows that
    // the bar covers no text.
    EXPECT_LE(Child->DataGrid->columnWidth(0) + Child->DataGrid->columnWidth(1) + 3,
              Child->DataGrid->viewport()->width());
}

} // namespace
