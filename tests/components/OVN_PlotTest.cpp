/*
 * Draws with a real plot widget and checks single pixels, pixel counts and row lists of its
 * bitmap. The fixture builds and shows a plot before each test and lets events run so that the
 * picture exists; a test that needs another size or step calls MakePlot again. At, CountIn and
 * RowsOf compare colours exactly, CountNear tolerantly, and TPaintCounter counts paint events.
 * Data position p lies at x = 4 + p until it wraps at the plot width, and value v at y = CenterY -
 * v; the expected coordinates follow from these two sums. Several tests also save their picture as
 * a PNG.
 */
#include "components/OVN_Plot.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Colours are written as $BBGGRR, the order the drawing calls take, so red is 0x0000FF.
constexpr std::uint32_t CWhite = 0xFFFFFF;
constexpr std::uint32_t CBlack = 0x000000;
constexpr std::uint32_t CSilver = 0xC0C0C0;
constexpr std::uint32_t CPurple = 0x800080;
constexpr std::uint32_t CRed = 0x0000FF;
constexpr std::uint32_t CBlue = 0xFF0000;
constexpr std::uint32_t CGreen = 0x008000;
constexpr double CNaN = std::numeric_limits<double>::quiet_NaN();

// Screen height handed in: persistence row 500 lies on the centre line.
constexpr int CScreenHeight = 1000;

// Pixels whose colour is near the given one (text is antialiased).
int CountNear(const QImage& image, const QRect& rect, std::uint32_t color) {
    // Clipping keeps pixel() inside the image; a rectangle wholly outside becomes empty, the loops
    // do not run and the count is 0.
    const QRect r = rect.intersected(image.rect());
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            // The condition is a bool added as 0 or 1; red, green and blue must each differ by
            // less than 60.
            n += std::abs(qRed(p) - static_cast<int>(color & 0xFF)) < 60 &&
                 std::abs(qGreen(p) - static_cast<int>((color >> 8) & 0xFF)) < 60 &&
                 std::abs(qBlue(p) - static_cast<int>((color >> 16) & 0xFF)) < 60;
        }
    return n;
}

// Event filter that counts the paint events sent to the plot. It shows whether a setter asked for
// a repaint even when the bitmap stays the same.
class TPaintCounter : public QObject {
public:
    int Paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++Paints;
        // The base class returns false, so the event still reaches the plot.
        return QObject::eventFilter(watched, event);
    }
};

// PlotBottom is the height less 30 and CenterY half of that: 430 gives 400 and 200, 220 gives 190
// and 95. Tests work out their rows from this.
class OVN_PlotTest : public ::testing::Test {
protected:
    // Client 600 x 430: PlotBottom 400, CenterY 200.
    void MakePlot(int width = 600, int height = 430, int step = 0) {
        // A second call destroys the plot made by SetUp, so no drawing, axis setting or handler
        // carries over.
        Plot = std::make_unique<TOVN_Plot>(nullptr, CScreenHeight);
        // Set before the widget is shown, so the first picture is already built with this step.
        Plot->SetAdjustWidth(step);
        Plot->resize(width, height);
        Plot->installEventFilter(&Paints);
        Plot->show();
        QCoreApplication::processEvents();
    }
    void SetUp() override { MakePlot(); }

    // $BBGGRR of a pixel, as the plot's colours are given.
    std::uint32_t At(int x, int y) const {
        const QRgb p = Plot->Bitmap().pixel(x, y);
        return static_cast<std::uint32_t>(qRed(p) | qGreen(p) << 8 | qBlue(p) << 16);
    }
    // Both corners are inclusive: 516 to 591 counts 76 columns.
    int CountIn(int x0, int y0, int x1, int y1, std::uint32_t color) const {
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                n += At(x, y) == color;
        return n;
    }
    // Scans the whole bitmap height downwards, so front() is the highest row on screen and back()
    // the lowest.
    std::vector<int> RowsOf(int x, std::uint32_t color) const {
        std::vector<int> rows;
        for (int y = 0; y < Plot->Bitmap().height(); ++y)
            if (At(x, y) == color) rows.push_back(y);
        return rows;
    }
    void Save(const char* name) const {
        // The file goes next to the test program; if it cannot be written there, the test fails.
        const QString file = QCoreApplication::applicationDirPath() + "/OVN_PlotTest_" + name + ".png";
        EXPECT_TRUE(Plot->Bitmap().save(file)) << file.toStdString();
    }
    // Counts only the paints delivered during this call, including those pending from earlier.
    // Calling it and ignoring the result therefore flushes old repaints.
    int PaintsAfterEvents() {
        Paints.Paints = 0;
        QCoreApplication::processEvents();
        return Paints.Paints;
    }

    // Declared before Plot and so destroyed after it: the filter outlives the widget it watches.
    TPaintCounter Paints;
    std::unique_ptr<TOVN_Plot> Plot;
};

} // namespace

TEST_F(OVN_PlotTest, CreationDefaultsAndGeometry) {
    // Not shown, so it has no picture yet. Half of 1081 is rounded down to 540.
    TOVN_Plot fresh(nullptr, 1081);
    EXPECT_EQ(fresh.width(), 320);
    EXPECT_EQ(fresh.height(), 250);
    EXPECT_FALSE(fresh.HasBitmap());
    EXPECT_EQ(fresh.GetIntervalMs(), 1);
    EXPECT_EQ(fresh.PersistCenter(), 540);

    ASSERT_TRUE(Plot->HasBitmap());
    EXPECT_EQ(Plot->Bitmap().size(), QSize(600, 430));
    EXPECT_EQ(Plot->PlotBottom(), 400);
    EXPECT_EQ(Plot->CenterY(), 200);
    EXPECT_EQ(Plot->GetPlotWidth(), 592);
    EXPECT_EQ(At(4, 100), CBlack);
    EXPECT_EQ(At(300, 8), CBlack);
    EXPECT_EQ(At(300, 400), CBlack);
    EXPECT_EQ(At(596, 100), CBlack);
}

TEST_F(OVN_PlotTest, WidthStepsLeaveASilverBandOrCloseTheFrame) {
    // Two steps of 256 fit into the 592 usable columns, and the 80 left over go to the band and
    // the frame line.
    MakePlot(600, 430, 256);
    EXPECT_EQ(Plot->PlotRight(), 516);
    EXPECT_EQ(Plot->FrameRight(), 592);
    EXPECT_EQ(Plot->GetPlotWidth(), 512);
    // The band fills 516 .. 591 inside the frame lines.
    EXPECT_EQ(CountIn(516, 9, 591, 399, CSilver), 76 * 391);
    EXPECT_NE(At(515, 9), CSilver);
    EXPECT_EQ(At(592, 100), CBlack);
    EXPECT_EQ(At(550, 8), CBlack);
    Save("Step256");

    // With step 20 only 12 columns are left over, and the frame closes at 4 + 29 * 20 = 584.
    MakePlot(600, 430, 20);
    EXPECT_EQ(Plot->PlotRight(), 584);
    EXPECT_EQ(Plot->FrameRight(), 584);
    EXPECT_EQ(At(584, 100), CBlack);
    EXPECT_EQ(CountIn(585, 9, 599, 399, CSilver), 0);
}

TEST_F(OVN_PlotTest, RebuildsAskTheOwnerToDrawAgainAfterTheFrame) {
    int calls = 0;
    // Starts as white, so black can only come from the frame pixel read inside the handler.
    std::uint32_t frameSeen = CWhite;
    Plot->OnDrawMeasurement = [&](TOVN_Plot* sender) {
        EXPECT_EQ(sender, Plot.get());
        ++calls;
        frameSeen = At(4, 100);
        // Positions 100 to 102 with value 50 give x 104 to 106 at y 200 - 50 = 150.
        Plot->DrawValues(1, std::vector<double>{50, 50, 50}, 100, 1, CBlue);
    };
    Plot->ResetDraw();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(frameSeen, CBlack);
    EXPECT_EQ(At(105, 150), CBlue);

    // Wipes x 104 to 108 without calling the owner; the data comes back only when Paint rebuilds
    // the picture and the second call is counted.
    Plot->ClearStrip(100, 5);
    EXPECT_EQ(At(105, 150), CWhite);
    Plot->Paint();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(At(105, 150), CBlue);

    Plot->resize(500, 330); // synchronous while shown
    EXPECT_EQ(calls, 3);
    // 330 - 30 = 300 halves to 150, so the value 50 now lies at y 100.
    EXPECT_EQ(Plot->CenterY(), 150);
    EXPECT_EQ(At(105, 100), CBlue);

    Plot->SetRightAxis(true);
    EXPECT_EQ(calls, 4);
    // Setting what is already set must not rebuild, or the owner would draw all its data again for
    // nothing.
    Plot->SetRightAxis(true);
    EXPECT_EQ(calls, 4);
}

// The inner ResetDraw rebuilds the picture while the handler is still running. Calling the handler
// again from there would recurse without end, so the count must grow by one for each outer
// rebuild.
TEST_F(OVN_PlotTest, AnOwnerRebuildingInsideItsHandlerIsNotCalledAgain) {
    int calls = 0;
    Plot->OnDrawMeasurement = [&](TOVN_Plot* p) {
        ++calls;
        p->ResetLineStarts();
        p->ResetDraw(); // clears what was drawn so far, then draws on
        // 600 values on 592 columns wrap once. Value 2 lies at y 198 and so runs through the label
        // of the centre line.
        p->DrawValues(1, std::vector<double>(600, 2.0), 0, 1, CRed);
    };
    Plot->ResetDraw();
    EXPECT_EQ(calls, 1);
    Plot->Paint();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(At(300, 198), CRed);
    // The scale comes back over the line once the owner has finished.
    EXPECT_NE(At(8, 198), CRed);
}

TEST_F(OVN_PlotTest, ValuesAreClippedOneRowPerChannel) {
    // 192 lands on the top frame line at y 8, and -201 one row below the bottom line at 401. Both
    // are clipped, to 8 + channel and to 400 - channel, so that channels at the limit stay apart.
    const double top = Plot->CenterY() - 8;
    const double below = Plot->CenterY() - Plot->PlotBottom() - 1;
    for (int c : {1, 2, 24}) {
        Plot->DrawValues(1, std::vector<double>{top, top, top}, 100, c, CBlue);
        Plot->DrawValues(2, std::vector<double>{below, std::numeric_limits<double>::infinity() * -1}, 120, c,
                         CGreen);
    }
    for (int c : {1, 2, 24}) {
        EXPECT_EQ(At(105, 8 + c), CBlue) << c;
        EXPECT_EQ(At(125, Plot->PlotBottom() - c), CGreen) << c;
    }
    // Three columns in three rows, one row per channel. A higher count would mean a line between
    // channels, a lower one that two of them share a row.
    EXPECT_EQ(CountIn(104, 9, 106, 399, CBlue), 3 * 3);
    Save("Clipped");
}

TEST_F(OVN_PlotTest, ARunPastTheRightEndGoesOnAtTheLeftWithoutALineAcross) {
    MakePlot(600, 430, 256); // columns 4 .. 515
    std::vector<double> values(6);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = 100.0 - 20.0 * static_cast<double>(i); // y = 100, 120, ..., 200
    Plot->DrawValues(1, values, 509, 3, CRed);
    // Columns 513, 514, 515 take the first three values, 4 .. 6 the rest.
    EXPECT_EQ(At(515, 140), CRed);
    EXPECT_EQ(CountIn(516, 9, 591, 399, CRed), 0);
    // The line goes down from 160 towards the next point, so a red row above 160 at x 4 could only
    // come from a line back to x 515.
    const std::vector<int> left = RowsOf(4, CRed);
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left.front(), 160); // nothing between 140 and 160: no line across
    EXPECT_EQ(At(5, 180), CRed);
    EXPECT_EQ(At(6, 200), CRed);
    // The pen goes on from the last point of the previous call.
    Plot->DrawValues(1, std::vector<double>{0}, 3, 3, CRed);
    EXPECT_EQ(At(7, 200), CRed);
    Save("Wrap");
}

TEST_F(OVN_PlotTest, LineStartsAndNaNGapsBreakTheLine) {
    // The first point of a channel only marks its pixel; the next one joins
    // it, the rows split between the two columns.
    Plot->DrawValues(1, std::vector<double>{0, 40}, 100, 1, CRed);
    // The climb from y 200 at x 104 to y 160 at x 105 is shared: rows 200 up to 180 belong to the
    // first column, 179 up to 160 to the second.
    EXPECT_EQ(RowsOf(104, CRed).front(), 180);
    EXPECT_EQ(RowsOf(104, CRed).back(), 200);
    EXPECT_EQ(RowsOf(105, CRed).front(), 160);
    EXPECT_EQ(RowsOf(105, CRed).back(), 179);
    // A NaN leaves its column empty and no line across it.
    Plot->DrawValues(1, std::vector<double>{40, CNaN, -40, -40}, 102, 1, CRed);
    // Position 102 goes on from the last point, also at y 160, so the join is flat and x 106 holds
    // a single row.
    EXPECT_EQ(RowsOf(106, CRed), std::vector<int>{160});
    EXPECT_TRUE(RowsOf(107, CRed).empty());
    // After the gap the line starts anew: x 108 holds only its own row, 200 + 40 = 240.
    EXPECT_EQ(RowsOf(108, CRed), std::vector<int>{240});
    EXPECT_EQ(RowsOf(109, CRed), std::vector<int>{240});
    // After a restart of all lines no line joins the last point either.
    Plot->ResetLineStarts();
    Plot->DrawValues(1, std::vector<double>{100}, 106, 1, CRed);
    EXPECT_EQ(RowsOf(110, CRed), std::vector<int>{100});
}

TEST_F(OVN_PlotTest, PersistenceColumnsDrawRunsAndSingleRows) {
    // PersistCenter 500 lies on CenterY 200: word w starts at y = 32 w - 300.
    EXPECT_EQ(Plot->PersistCenter(), 500);
    // 154 columns of 32 words hold 1024 rows each, all empty at first; column 153 is the last one.
    std::vector<TOVN_Plot::TPersistColumn> columns(154, TOVN_Plot::TPersistColumn(32, 0));
    columns[150].assign(32, 0xFFFFFFFFu);      // everything set
    // Row 500 is bit 20 of word 15.
    columns[151][500 / 32] = 1u << (500 % 32); // the centre row only
    columns[152][10] = 0xFFFFFFFFu;            // rows 320 .. 351: y 20 .. 51
    columns[152][12] = 0xFFFFFFFFu;            // rows 384 .. 415: y 84 .. 115
    columns[153] = columns[151];
    Plot->DrawPersistColumns(2, columns, 150, 1, CBlue); // right axis hidden: still drawn
    Plot->DrawPersistColumns(1, columns, 151, 2, CGreen);
    // Nine columns are asked for, but the vector ends after the first of them: x 157 is drawn and
    // x 158 stays empty.
    Plot->DrawPersistColumns(1, columns, 153, 9, CRed); // only column 153 exists

    const std::vector<int> full = RowsOf(154, CBlue);
    EXPECT_EQ(full.front(), 8);
    EXPECT_EQ(full.back(), Plot->PlotBottom() - 1);
    // 392 rows from 8 to 399 mean that there is no gap where one word meets the next.
    EXPECT_EQ(full.size(), static_cast<std::size_t>(Plot->PlotBottom() - 8));
    EXPECT_EQ(At(154, Plot->PlotBottom()), CBlack);
    EXPECT_EQ(RowsOf(155, CGreen), std::vector<int>{200});
    std::vector<int> runs;
    for (int y = 20; y <= 51; ++y)
        runs.push_back(y);
    for (int y = 84; y <= 115; ++y)
        runs.push_back(y);
    EXPECT_EQ(RowsOf(156, CGreen), runs);
    EXPECT_EQ(RowsOf(157, CRed), std::vector<int>{200});
    EXPECT_TRUE(RowsOf(158, CRed).empty());
    Save("Persistence");
}

TEST_F(OVN_PlotTest, SmallPlotsDrawGridLinesEveryFiftyPixels) {
    MakePlot(600, 220); // PlotBottom 190, CenterY 95
    ASSERT_EQ(Plot->CenterY(), 95);
    for (int y : {45, 95, 145})
        EXPECT_EQ(At(300, y), CSilver) << y;
    // The grid lines are dotted, so the pixel next to a dot is white.
    EXPECT_EQ(At(301, 45), CWhite);
    // Without the halving only the centre line would exist.
    EXPECT_EQ(At(300, 70), CWhite);
    // Each of the three lines has its label at the left anchor.
    for (int y : {45, 95, 145})
        EXPECT_GT(CountNear(Plot->Bitmap(), QRect(8, y - 8, 30, 16), CBlack), 3) << y;
    Save("Small");
}

TEST_F(OVN_PlotTest, SettingAnAxisToWhatItHoldsChangesNoPixel) {
    Plot->SetRightAxis(true);
    Plot->SetAxisCaption(1, "Hz");
    Plot->SetAxisColor(1, 0x00FFFF);
    Plot->SetAxisExponent(2, true);
    Plot->SetAxisUnitsPerDiv(2, 0.002);
    // Flushes the repaints of the setup calls above, which would otherwise be counted for the
    // first setter below.
    PaintsAfterEvents();
    // Each entry repeats a held value or names an axis that is not there: axes are 1 and 2, so the
    // calls for 3 and 0 must be ignored. The interval 1 is the creation default.
    const std::vector<std::function<void()>> again = {
        [&] { Plot->SetAxisCaption(1, "Hz"); },    [&] { Plot->SetAxisColor(1, 0x00FFFF); },
        [&] { Plot->SetAxisExponent(2, true); },   [&] { Plot->SetAxisUnitsPerDiv(2, 0.002); },
        [&] { Plot->SetAxisCenter(1, false, 3); }, [&] { Plot->SetIntervalMs(1); },
        [&] { Plot->SetAxisCaption(3, "kHz"); },   [&] { Plot->SetAxisUnitsPerDiv(0, 5); },
    };
    for (std::size_t i = 0; i < again.size(); ++i) {
        // A deep copy, so that later drawing into the plot's own picture cannot change what is
        // compared.
        const QImage before = Plot->Bitmap().copy();
        again[i]();
        EXPECT_EQ(Plot->Bitmap(), before) << "setter " << i;
        // Taking the centre off an uncentred axis draws its scale again, unchanged.
        const int paints = PaintsAfterEvents();
        if (i != 4) {
            EXPECT_EQ(paints, 0) << "setter " << i;
        }
    }
    // The counter-check: a new caption must cause a repaint, or the zeros above would prove
    // nothing.
    Plot->SetAxisCaption(1, "kHz");
    EXPECT_NE(PaintsAfterEvents(), 0);
}

TEST_F(OVN_PlotTest, SettersStoreWithoutAPictureAndTakeEffectAtTheFirstRebuild) {
    // This plot is not shown, so the setters meet it without a picture and can only store.
    TOVN_Plot hidden(nullptr, CScreenHeight);
    // A negative interval falls back to 1, while 0 is kept as a value of its own that labels the
    // axis with column numbers.
    hidden.SetIntervalMs(-5);
    EXPECT_EQ(hidden.GetIntervalMs(), 1);
    hidden.SetIntervalMs(0);
    EXPECT_EQ(hidden.GetIntervalMs(), 0);
    hidden.SetAxisUnitsPerDiv(1, 0.002);
    hidden.SetAxisCenter(1, true, 10);
    hidden.SetAxisCaption(2, "s");
    // There is no axis 7; the call must leave the two real axes as they are, which the units of
    // axis 2 show below.
    hidden.SetAxisUnitsPerDiv(7, 1);
    EXPECT_FALSE(hidden.HasBitmap());
    // The setters derive these at once, without waiting for a picture: 0.002 per division gives "
    // m", the factor 1000 and 3 decimals.
    EXPECT_EQ(hidden.GetAxis(1).Prefix, " m");
    EXPECT_EQ(hidden.GetAxis(1).Factor, 1000);
    EXPECT_EQ(hidden.GetAxis(1).Decimals, 3);
    EXPECT_EQ(hidden.GetAxis(2).Caption, "s");
    EXPECT_EQ(hidden.GetAxis(2).UnitsPerDiv, 1);
    // Drawing needs a picture.
    hidden.DrawValues(1, std::vector<double>{1, 2}, 0, 1, CRed);
    hidden.ClearStrip(0, 10);
    hidden.DrawPositionLine(0);
    EXPECT_FALSE(hidden.HasBitmap());
    // A message makes the picture first.
    hidden.DrawMessage(1, "no connection");
    ASSERT_TRUE(hidden.HasBitmap());
    // At the default size of 320 x 250 the centre line is at y (250 - 30) / 2 = 110; the rows 95
    // to 124 searched here lie around it.
    EXPECT_GT(CountNear(hidden.Bitmap(), QRect(18, 95, 200, 30), CRed), 10);
}

TEST_F(OVN_PlotTest, StripsEraseAcrossTheWrapAndKeepFrameAndGrid) {
    MakePlot(600, 430, 20); // columns 4 .. 583
    // 580 values fill each column once, at y 200 - 30 = 170.
    std::vector<double> line(580, 30.0);
    Plot->DrawValues(1, line, 0, 2, CRed);
    ASSERT_EQ(At(300, 170), CRed);
    Plot->ClearStrip(575, 10); // columns 579 .. 583, then 4 .. 8
    EXPECT_EQ(CountIn(579, 9, 583, 399, CRed), 0);
    // Starts at x 5 because x 4 is the frame line, which is checked in black below.
    EXPECT_EQ(CountIn(5, 160, 8, 180, CRed), 0);
    EXPECT_EQ(At(578, 170), CRed);
    // x 9 lies just outside the strip. It is still red unless a scale label was drawn over it
    // again, and then black text is found around it; both results are accepted.
    EXPECT_EQ(At(9, 170) == CRed || CountNear(Plot->Bitmap(), QRect(8, 160, 2, 20), CBlack) > 0, true);
    // The run also crossed the frame line at x 4, so the strip has to restore that line in full: y
    // 8 to 400 are 393 rows.
    EXPECT_EQ(RowsOf(4, CBlack).size(), static_cast<std::size_t>(400 - 8 + 1));
    EXPECT_EQ(At(584, 100), CBlack);

    // A strip over a grid column puts its dots back, and only there.
    Plot->ClearStrip(100, 1); // column 104
    EXPECT_EQ(At(104, 170), CSilver);
    EXPECT_EQ(At(204, 170), CRed);
    Plot->DrawPositionLine(100);
    // The position line covers y 9 to 399 and leaves the frame lines at 8 and 400 alone.
    EXPECT_EQ(RowsOf(104, CPurple).size(), static_cast<std::size_t>(399 - 9 + 1));
    // Beyond the columns nothing is touched, however wide the strip.
    Plot->ClearStrip(0, 100000);
    EXPECT_EQ(CountIn(4, 9, 583, 399, CRed), 0);
    EXPECT_EQ(At(584, 100), CBlack);
    EXPECT_EQ(At(4, 100), CBlack);
}

TEST_F(OVN_PlotTest, LabelsCrossedByLinesAreDrawnAgain) {
    MakePlot(600, 430, 20);
    Plot->SetRightAxis(true);
    // Both axes show " 500" one division above the centre: the left one as it stands, the right
    // one because 0.5 is scaled by 1000 with the prefix " m".
    Plot->SetAxisUnitsPerDiv(1, 500);
    Plot->SetAxisUnitsPerDiv(2, 0.5);
    Plot->SetAxisCaption(1, "Hz");
    Plot->SetAxisCaption(2, "s");
    // Left labels begin at x 8 and right ones end 8 pixels before the frame; LabelWidth gives the
    // inner edge of each.
    const int left1 = 8;
    const int right1 = 8 + Plot->GetAxis(1).LabelWidth;
    const int right2 = Plot->FrameRight() - 8;
    const int left2 = right2 - Plot->GetAxis(2).LabelWidth;
    ASSERT_GT(right1, left1);
    ASSERT_GT(right2, left2);
    // Rows around the grid line 100 above the centre, where labels sit.
    const double through = 100.0 - 2.0;
    // A line of base 1 across the right axis's labels, and one of base 2
    // across the left axis's labels, both ending inside the label columns.
    Plot->DrawValues(1, std::vector<double>(50, through), left2 - 30 - 4, 5, CRed);
    Plot->DrawValues(2, std::vector<double>(right1 + 10, through), 0, 6, CGreen);
    // The label " 500" covers at least the ten columns next to its anchor.
    const int row = Plot->CenterY() - 100 + 2;
    // The value 98 lies at y 102, two rows below the grid line at 100 and so across its label. No
    // line colour here means that the label was drawn over the line again, although the line
    // belongs to the other axis.
    EXPECT_EQ(CountIn(right2 - 10, row, right2 - 1, row, CRed), 0);
    EXPECT_EQ(CountIn(left1, row, left1 + 9, row, CGreen), 0);
    // Beside the labels the lines must survive; otherwise wiping too much would pass the checks
    // above.
    EXPECT_EQ(At(right2 - 40, row), CRed);
    EXPECT_EQ(At(right1 + 5, row), CGreen);
    Save("Labels");
}

TEST_F(OVN_PlotTest, NothingIsDrawnWhereNoColumnFits) {
    // A width of 6 less the 8 pixels at the sides leaves no column, but the widget still has an
    // area and therefore a picture.
    Plot->resize(6, 40);
    ASSERT_TRUE(Plot->HasBitmap());
    EXPECT_LT(Plot->GetPlotWidth(), 1);
    const QImage before = Plot->Bitmap().copy();
    Plot->DrawValues(1, std::vector<double>{1, 2, 3}, 5, 1, CRed);
    Plot->DrawPersistColumns(1, {TOVN_Plot::TPersistColumn(64, 0xFFFFFFFFu)}, 0, 1, CRed);
    Plot->ClearStrip(3, 4);
    Plot->DrawPositionLine(7);
    EXPECT_EQ(Plot->Bitmap(), before);
    // An empty area drops the picture, and neither Paint nor DrawMessage may create one for it.
    Plot->resize(0, 0);
    EXPECT_FALSE(Plot->HasBitmap());
    Plot->Paint();
    Plot->DrawMessage(2, "no connection");
    EXPECT_FALSE(Plot->HasBitmap());
}

TEST_F(OVN_PlotTest, WrongAxisOrChannelDrawsNothing) {
    const QImage before = Plot->Bitmap().copy();
    // Axes run from 1 to 2 and channels from 1 to 24. The calls use the values just outside, and
    // the picture must stay the same pixel for pixel.
    Plot->DrawValues(0, std::vector<double>{1, 2}, 100, 1, CRed);
    Plot->DrawValues(3, std::vector<double>{1, 2}, 100, 1, CRed);
    Plot->DrawValues(1, std::vector<double>{1, 2}, 100, 0, CRed);
    Plot->DrawValues(1, std::vector<double>{1, 2}, 100, 25, CRed);
    Plot->DrawPersistColumns(-1, {TOVN_Plot::TPersistColumn(32, 0xFFFFFFFFu)}, 0, 1, CRed);
    // A negative first column drops the whole call: column 0 is not drawn either, although the two
    // columns asked for would include it.
    Plot->DrawPersistColumns(1, {TOVN_Plot::TPersistColumn(32, 0xFFFFFFFFu)}, -1, 2, CRed);
    Plot->SetAxisColor(0, CRed);
    Plot->SetAxisExponent(5, true);
    Plot->SetAxisCenter(-2, true, 4);
    EXPECT_EQ(Plot->Bitmap(), before);
}

TEST_F(OVN_PlotTest, UnitCaptionsLeaveTheLabelsAloneAndStayInThePicture) {
    const int captionHeight = QFontMetrics(Plot->font()).height();
    // The label one division above the centre stands just below the caption
    // on the top frame line: it is left out rather than half covered.
    const int row = 8 + captionHeight / 2 + 3;
    // Works back from the wanted label row: the centre lies 100 below it, PlotBottom is twice the
    // centre and the window 30 higher. With a caption 16 high, row is 19, the centre 119 and
    // PlotBottom 238.
    const int plotBottom = 2 * (row + 100);
    MakePlot(600, plotBottom + 30);
    ASSERT_EQ(Plot->CenterY(), row + 100);
    // A red caption beside black labels, so that black pixels counted near the caption can only
    // belong to a label.
    Plot->SetAxisColor(1, CRed);
    Plot->SetAxisCaption(1, "Hz");
    Plot->SetAxisUnitsPerDiv(1, 1.0);
    // The caption is centred on the frame line at y 8, but starts at 0 if it would otherwise stick
    // out of the picture.
    const int captionBottom = std::max(0, 8 - captionHeight / 2) + captionHeight;
    EXPECT_EQ(
        CountNear(Plot->Bitmap(), QRect(8, captionBottom, 30, row + captionHeight - captionBottom), CBlack),
        0);
    // The label below the centre keeps its place.
    EXPECT_GT(CountNear(Plot->Bitmap(), QRect(8, row + 200 - 8, 30, 16), CBlack), 3);
    Save("CaptionNearLabel");

    // A large font: both captions whole inside the picture, the lower one
    // above the time labels.
    QFont large = Plot->font();
    large.setPixelSize(24);
    Plot->setFont(large);
    Plot->ResetDraw();
    const QFontMetrics fm(large);
    const QRect top(12, 0, fm.horizontalAdvance(" Hz"), fm.height());
    // Every row of the box must hold some red, so a caption cut off at the upper edge fails.
    for (int y = top.top(); y <= top.bottom(); ++y)
        EXPECT_GT(CountNear(Plot->Bitmap(), QRect(top.left(), y, top.width(), 1), CRed), 0) << y;
    const int timeLabels = Plot->PlotBottom() + 6;
    // No red among the time labels, but red in the 8 rows just above them: the lower caption has
    // to move up, not disappear.
    EXPECT_EQ(CountNear(Plot->Bitmap(), QRect(12, timeLabels, 40, 20), CRed), 0);
    EXPECT_GT(CountNear(Plot->Bitmap(), QRect(12, timeLabels - 8, 40, 8), CRed), 10);
    Save("LargeFontCaptions");
}

TEST_F(OVN_PlotTest, ExportDrawsThePictureAtTheGivenRow) {
    Plot->DrawValues(1, std::vector<double>{0, 0, 0}, 200, 1, CRed);
    QImage target(600, 500, QImage::Format_RGB32);
    target.fill(Qt::black);
    // Picture row 0 goes to image row 15, so the line at y 200 turns up at 215 while row 14 keeps
    // its black fill.
    Plot->DrawToImage(&target, 15);
    EXPECT_EQ(target.pixel(205, 215), qRgb(255, 0, 0));
    EXPECT_EQ(target.pixel(300, 14), qRgb(0, 0, 0));
    EXPECT_EQ(target.pixel(300, 15 + 200 + 1), Plot->Bitmap().pixel(300, 201));
    // A null target has to be accepted without drawing.
    Plot->DrawToImage(nullptr, 0);
}

TEST_F(OVN_PlotTest, TimeAxisFollowsTheIntervalAndTheSeparator) {
    // Pixels of the label area below the frame, before and after each change.
    const QRect area(0, Plot->PlotBottom() + 1, 600, 29);
    auto axisImage = [&] { return Plot->Bitmap().copy(area); };
    const QImage ms1 = axisImage();
    // At 2 ms the labels read 0.2s, 0.4s and so on; they need a decimal so that the change of
    // separator below is visible.
    Plot->SetIntervalMs(2);
    const QImage ms2 = axisImage();
    EXPECT_NE(ms2, ms1);
    TFormatSettings comma;
    comma.DecimalSeparator = ',';
    Plot->SetFormatSettings(comma);
    EXPECT_NE(axisImage(), ms2);
    // An interval of 0 switches to column numbers, and the labels must not vanish.
    Plot->SetIntervalMs(0);
    EXPECT_GT(CountNear(Plot->Bitmap(), area, CBlack), 20);
    Plot->SetIntervalMs(-5);
    EXPECT_EQ(Plot->GetIntervalMs(), 1);
    Save("TimeAxis");
}

TEST_F(OVN_PlotTest, LabView) {
    // A picture as a graphic window shows it: two bases, centred right axis,
    // persistence behind the lines, the position line after the last column.
    MakePlot(900, 460, 256);
    Plot->SetRightAxis(true);
    Plot->SetIntervalMs(100);
    Plot->SetAxisColor(1, 0x0000FF);
    Plot->SetAxisColor(2, 0xFFFF80);
    Plot->SetAxisCaption(1, "Hz");
    Plot->SetAxisCaption(2, "Hz");
    Plot->SetAxisUnitsPerDiv(1, 0.002);
    Plot->SetAxisCenter(2, true, 10);
    Plot->SetAxisUnitsPerDiv(2, 0.5);
    std::vector<TOVN_Plot::TPersistColumn> persist(600, TOVN_Plot::TPersistColumn(40, 0));
    // The wave swings 40 rows around row 440, which is 60 above the centre row 500. Each column
    // gets the 13 rows from row - 6 to row + 6, every one set as bit r % 32 of word r / 32.
    for (std::size_t x = 0; x < persist.size(); ++x) {
        const int row = 500 - 60 + static_cast<int>(40.0 * std::sin(static_cast<double>(x) / 40.0));
        for (int r = row - 6; r <= row + 6; ++r)
            persist[x][static_cast<std::size_t>(r / 32)] |= 1u << (r % 32);
    }
    Plot->OnDrawMeasurement = [&](TOVN_Plot* p) {
        // Each draw begins again at position 0, so its first points must not be joined to the last
        // ones of the draw before.
        p->ResetLineStarts();
        p->DrawPersistColumns(1, persist, 0, 600, 0x808080);
        for (int c = 1; c <= 3; ++c) {
            std::vector<double> v(600);
            for (std::size_t x = 0; x < v.size(); ++x)
                v[x] = 60.0 * c * std::sin(static_cast<double>(x) / (30.0 + 10 * c));
            p->DrawValues(c == 3 ? 2 : 1, v, 0, c, c == 1 ? CRed : c == 2 ? CBlue : CGreen);
        }
        p->DrawPositionLine(600);
    };
    Plot->ResetDraw();
    // Position 600 is x 604. With PlotBottom at 430 the line covers y 9 to 429, which makes 421
    // rows.
    EXPECT_EQ(RowsOf(604, CPurple).size(), static_cast<std::size_t>(Plot->PlotBottom() - 1 - 9 + 1));
    EXPECT_GT(CountNear(Plot->Bitmap(), QRect(12, 0, 40, 16), CRed), 10); // unit caption box
    Save("LabView");
}

TEST_F(OVN_PlotTest, KeptPersistenceRunsMatchAFreshPicture) {
    // Three overlapping bands in three colours on 600 of the plot's columns,
    // drawn with stamps as a graphic window draws them. After each change the
    // picture drawn with the kept runs must equal the one composited anew
    // from the layers.
    MakePlot(700, 430);
    // The ring has 600 columns and the plot 692. A plot narrower than the ring does not use kept
    // runs, as the last case shows, so the other cases need this width.
    ASSERT_GE(Plot->GetPlotWidth(), 600);
    std::vector<std::vector<TOVN_Plot::TPersistColumn>> pictures(
        4, std::vector<TOVN_Plot::TPersistColumn>(600, TOVN_Plot::TPersistColumn(40, 0)));
    // Sets the rows from centre - half to centre + half in one column, cut to the 1280 rows that
    // 40 words hold. It only adds bits and does not stamp; that is left to the caller.
    const auto band = [&](std::size_t layer, std::size_t x, int centre, int half) {
        for (int r = std::max(centre - half, 0); r <= std::min(centre + half, 40 * 32 - 1); ++r)
            pictures[layer][x][static_cast<std::size_t>(r / 32)] |= 1u << (r % 32);
    };
    // Each layer swings wider and more slowly than the one before, by 90 rows for layer 0 up to
    // 180 for layer 3, so the bands cross and the drawing order matters.
    for (std::size_t x = 0; x < 600; ++x)
        for (std::size_t l = 0; l < 4; ++l)
            band(l, x,
                 500 +
                     static_cast<int>((90.0 + 30.0 * l) * std::sin(static_cast<double>(x) / (25.0 + 9 * l))),
                 10 + 4 * static_cast<int>(l));
    TOVN_Plot::TPersistStamps stamps;
    TOVN_Plot::TPersistStamps otherStamps;
    // The handler reads this pointer, layers and first anew at each draw, so a case can change
    // them and the next ResetDraw sees the change.
    TOVN_Plot::TPersistStamps* shownStamps = &stamps;
    // The bands above were written without stamps, so all columns are marked as changed before the
    // first draw.
    stamps.TouchAll();
    // The layers point at elements of pictures, so that outer vector must not grow from here on;
    // resizing the columns inside one picture leaves the pointers valid.
    std::vector<TOVN_Plot::TPersistLayer> layers{
        {&pictures[0], CRed}, {&pictures[1], CBlue}, {&pictures[2], CGreen}};
    int first = 0;
    Plot->OnDrawMeasurement = [&](TOVN_Plot* p) {
        // Two calls around the ring's end when the picture starts at first.
        if (first > 0) p->DrawPersistLayers(1, layers, first, 600 - first, shownStamps);
        // With first at 0 this call draws the whole ring. With 250 the call before draws columns
        // 250 to 599 and this one 0 to 249.
        p->DrawPersistLayers(1, layers, 0, first > 0 ? first : 600, shownStamps);
    };
    // Keeps the order for writing a column: take a time with BeginWrite, change the bits, then
    // stamp the column with that time. The stamp is what tells the plot that its kept runs for x
    // are out of date.
    const auto tick = [&](std::size_t x, int centre) {
        const std::uint64_t time = stamps.BeginWrite();
        band(1, x, centre, 3);
        stamps.Stamp(x, time);
    };
    struct Case {
        const char* Change;
        std::function<void()> Apply;
        std::int64_t Hits; // columns drawn from kept runs
    };
    // The cases run in this order, and each builds on the state the one before left. A stamped
    // column costs one hit out of 600, even when written twice; a change to the layers, their
    // colours, order or owner costs all of them.
    const std::vector<Case> cases{
        {"nothing", [] {}, 600},
        {"one column written", [&] { tick(17, 320); }, 599},
        {"columns written twice between draws",
         [&] {
             tick(18, 330);
             tick(18, 680);
             tick(40, 690);
         },
         598},
        {"column beyond the stamped ones",
         [&] {
             const std::uint64_t time = stamps.BeginWrite();
             band(2, 599, 400, 5);
             stamps.Stamp(599, time);
         },
         599},
        {"one layer cleared",
         [&] {
             // Clearing touches every column of the layer, so a single TouchAll takes the place of
             // 600 stamps.
             for (auto& column : pictures[2])
                 std::fill(column.begin(), column.end(), 0u);
             stamps.TouchAll();
         },
         0},
        {"colour", [&] { layers[1].Color = CPurple; }, 0},
        {"order", [&] { std::swap(layers[0], layers[1]); }, 0},
        {"layer off", [&] { layers.pop_back(); }, 0},
        {"layer on",
         [&] {
             layers.push_back({&pictures[3], 0x40A0A0});
         },
         0},
        {"other picture in a layer", [&] { layers[0].Columns = &pictures[0]; }, 0},
        {"shorter buffer",
         [&] {
             // Columns 450 to 599 now have no data in this layer, while the other layers still
             // reach across them.
             pictures[3].resize(450);
             stamps.TouchAll();
         },
         0},
        {"other owner", [&] { shownStamps = &otherStamps; }, 0},
        {"back to the first owner", [&] { shownStamps = &stamps; }, 0},
        {"wrapped at the ring's end", [&] { first = 250; }, 600},
        // A resize draws at once: its own draw and the one after it.
        {"wider plot", [&] { Plot->resize(800, 430); }, 1200},
        {"taller plot (other centre)", [&] { Plot->resize(800, 520); }, 600},
        // Drawn layer by layer without kept runs.
        {"narrower plot: fewer columns than the ring",
         [&] {
             // A width of 500 leaves 492 columns for a ring of 600.
             first = 0;
             Plot->resize(500, 520);
         },
         0},
    };
    for (const Case& c : cases) {
        // Fills the kept runs for the state before the change, since the previous round ended with
        // a draw made without them. Hits counted from here on belong to Apply and the draw after
        // it.
        Plot->ResetDraw();
        const std::int64_t hits = Plot->PersistCacheHits();
        c.Apply();
        Plot->ResetDraw();
        const QImage kept = Plot->Bitmap().copy();
        EXPECT_EQ(Plot->PersistCacheHits() - hits, c.Hits) << c.Change;
        // The kept picture was copied beforehand because this draw overwrites the bitmap. Keeping
        // is switched on again afterwards for the next round.
        Plot->SetPersistCache(false);
        Plot->ResetDraw();
        const QImage fresh = Plot->Bitmap().copy();
        Plot->SetPersistCache(true);
        int differ = 0;
        for (int y = 0; y < fresh.height(); ++y)
            for (int x = 0; x < fresh.width(); ++x)
                differ += kept.pixel(x, y) != fresh.pixel(x, y);
        EXPECT_EQ(differ, 0) << c.Change;
        // Two empty pictures would also be equal, so a good amount of persistence must be visible
        // above the bottom line.
        int persistence = 0;
        for (const TOVN_Plot::TPersistLayer& l : layers)
            persistence += CountIn(0, 0, fresh.width() - 1, Plot->PlotBottom() - 1, l.Color);
        EXPECT_GT(persistence, 10000) << c.Change;
    }
    Save("KeptPersistence");
}
