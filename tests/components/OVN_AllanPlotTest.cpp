// The chart drawn offscreen: scale handling, curves, captions, error text,
// repaint wiring and the JPEG export, checked at known pixels.
#include "components/OVN_AllanPlot.h"
#include "core/App_Settings.h"

#include <QColor>
#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t kGreen = 0x00C000; // $BBGGRR
constexpr std::uint32_t kBlue = 0xFF0000;
const QColor kGreenRgb(0, 0xC0, 0);
const QColor kBlueRgb(0, 0, 0xFF);

// Row r of the -12..-8 scale at 690 x 400 (77 pixels per decade, bottom 350).
double ValueAtRow(int row) {
    return -12.0 + (350 - row) / 77.0;
}

class AllanPlotTest : public ::testing::Test {
protected:
    void SetUp() override {
        plot = std::make_unique<TOVN_AllanPlot>();
        plot->setFont(QFont("DejaVu Sans", 9));
        plot->resize(690, 400);
        plot->show(); // delivers the resize event
    }

    void SetRange(std::int32_t min, std::int32_t max, std::int32_t lastTau = 18) {
        plot->BeginMinMax();
        plot->SetMinMax(lastTau, min, max);
        plot->EndMinMax();
    }

    QColor Pixel(int x, int y) const { return plot->Bitmap().pixelColor(x, y); }

    // Pixels of the colour in column x between rows top and bottom.
    int CountInColumn(int x, int top, int bottom, const QColor& colour) const {
        int n = 0;
        for (int y = top; y <= bottom; ++y)
            n += Pixel(x, y) == colour ? 1 : 0;
        return n;
    }
    int CountInRow(int y, int left, int right, const QColor& colour) const {
        int n = 0;
        for (int x = left; x <= right; ++x)
            n += Pixel(x, y) == colour ? 1 : 0;
        return n;
    }
    int CountInRect(const QRect& r, const QColor& colour) const {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            n += CountInRow(y, r.left(), r.right(), colour);
        return n;
    }
    // Text is smoothed: count its dark core pixels.
    static bool IsRedText(const QColor& c) { return c.red() > 150 && c.green() < 100 && c.blue() < 100; }
    int CountInk(const QRect& r) const {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += Pixel(x, y).lightness() < 100 ? 1 : 0;
        return n;
    }

    void SavePng(const QString& name) const { plot->Bitmap().save(QDir::current().filePath(name), "PNG"); }

    std::unique_ptr<TOVN_AllanPlot> plot;
};

TEST_F(AllanPlotTest, ClientOf690x400GivesTheReferenceAxes) {
    EXPECT_EQ(plot->AxisLeft(), 60);
    EXPECT_EQ(plot->AxisRight(), 660);
    EXPECT_EQ(plot->AxisTop(), 40);
    EXPECT_EQ(plot->AxisBottom(), 350);
    EXPECT_EQ(plot->FxPixel()[1], 90);
    EXPECT_EQ(plot->FxPixel()[3] - plot->FxPixel()[0], 100);
    EXPECT_EQ(plot->Bitmap().size(), QSize(690, 400));

    plot->resize(400, 300);
    EXPECT_EQ(plot->Bitmap().size(), QSize(400, 300));
    EXPECT_EQ(plot->AxisRight(), 366);
    EXPECT_EQ(plot->AxisBottom(), 250);
}

TEST_F(AllanPlotTest, RangeMinus12ToMinus8DrawsDecadeAndDottedRows) {
    SetRange(-12, -8);
    EXPECT_EQ(plot->Scale().AnzDekaden, 4);
    EXPECT_EQ(plot->Scale().PixelPerDekade, 77);
    ASSERT_EQ(plot->FyPixel().size(), 13u);
    EXPECT_EQ(plot->FyPixel().back(), 42);

    plot->BeginDraw();
    plot->EndDraw();
    SavePng("AllanPlot_grid.png");

    const QColor black(Qt::black);
    const QColor silver(192, 192, 192);
    // Decade rows are solid black from axis to axis (x 300 lies between tau lines).
    for (const int row : {350, 273, 196, 119, 42}) {
        EXPECT_EQ(Pixel(300, row), black) << row;
        EXPECT_EQ(CountInRow(row, 61, 659, black), 599) << row;
    }
    // The 2 and 5 rows are dotted silver: silver and white alternate, no black
    // apart from the crossing decade tau lines.
    for (const int row : {327, 296}) {
        EXPECT_GT(CountInRow(row, 61, 659, silver), 150) << row;
        EXPECT_GT(CountInRow(row, 61, 659, QColor(Qt::white)), 150) << row;
        EXPECT_LE(CountInRow(row, 61, 659, black), 6) << row;
    }
    // Nothing between the top decade line and the area top.
    EXPECT_EQ(Pixel(300, 41), QColor(Qt::white));
    // Decade tau lines reach 5 pixels beyond the area, the 2 and 5 lines only the bottom.
    EXPECT_EQ(Pixel(160, 36), black);
    EXPECT_EQ(Pixel(160, 354), black);
    EXPECT_EQ(Pixel(90, 36), QColor(Qt::white));
    // Power labels left of the axis, the top one just above its line.
    EXPECT_GT(CountInk(QRect(5, 340, 50, 20)), 10);
    EXPECT_GT(CountInk(QRect(5, 34, 50, 16)), 10);
}

TEST_F(AllanPlotTest, CollectedRangesReplaceTheScaleOnlyBeyondOneDecade) {
    struct Case {
        std::int32_t min, max, expectMin, expectMax;
    };
    const Case cases[] = {
        {-11, -8, -12, -8}, // ignored
        {-10, -8, -10, -8},
        {-13, -8, -13, -8},
        {-12, -7, -12, -7},
    };
    for (const Case& c : cases) {
        SetRange(-12, -8);
        SetRange(c.min, c.max);
        EXPECT_EQ(plot->Scale().PowerMin, c.expectMin) << c.min << ".." << c.max;
        EXPECT_EQ(plot->Scale().PowerMax, c.expectMax) << c.min << ".." << c.max;
        EXPECT_EQ(plot->FyPixel().size(), 3u * static_cast<std::size_t>(c.expectMax - c.expectMin) + 1u);
    }
}

TEST_F(AllanPlotTest, SeveralChannelsWidenTheCollectedRange) {
    plot->BeginMinMax();
    plot->SetMinMax(4, -11, -9);
    plot->SetMinMax(7, -13, -10);
    plot->EndMinMax();
    EXPECT_EQ(plot->Scale().PowerMin, -13);
    EXPECT_EQ(plot->Scale().PowerMax, -9);
    EXPECT_EQ(plot->LastTau(), 7); // the last channel's wins
}

TEST_F(AllanPlotTest, ManualModeKeepsItsRangeAndAutomaticShowsTheLastCollectedOne) {
    SetRange(-12, -8);
    plot->SetManualScale(-15, -5);
    EXPECT_EQ(plot->Scale().PowerMin, -12); // manual range waits for the mode
    EXPECT_EQ(plot->ManualScale().AnzDekaden, 10);
    EXPECT_EQ(plot->ManualScale().PixelPerDekade, 31);

    plot->SetScale(stManual);
    EXPECT_EQ(plot->ScaleType(), stManual);
    EXPECT_EQ(plot->Scale().PowerMin, -15);
    EXPECT_EQ(plot->FyPixel().size(), 31u);

    SetRange(-20, -2);
    SetRange(-11, -7);
    EXPECT_EQ(plot->Scale().PowerMin, -15);
    EXPECT_EQ(plot->Scale().PowerMax, -5);

    plot->SetManualScale(-14, -6);
    EXPECT_EQ(plot->Scale().PowerMin, -14);
    EXPECT_EQ(plot->Scale().PowerMax, -6);

    plot->SetScale(stAuto);
    EXPECT_EQ(plot->Scale().PowerMin, -11);
    EXPECT_EQ(plot->Scale().PowerMax, -7);
    EXPECT_EQ(plot->Scale().PixelPerDekade, 77);
}

TEST_F(AllanPlotTest, EmptyChannelRangeInAutomaticModeDropsTheScale) {
    SetRange(-12, -8, 6);
    plot->BeginMinMax();
    plot->SetMinMax(5, CAllanNoPowerMin, CAllanNoPowerMax);
    EXPECT_EQ(plot->LastTau(), 5);
    EXPECT_FALSE(plot->Scale().HasMin());
    EXPECT_TRUE(plot->FyPixel().empty());
    plot->EndMinMax(); // nothing collected: stays without scale
    EXPECT_EQ(plot->Scale().AnzDekaden, 0);

    // Without decades: three black rows, no curve.
    plot->BeginDraw();
    plot->DrawMeasurement(std::vector<double>(19, -10.0), kGreen);
    plot->EndDraw();
    const QColor black(Qt::black);
    EXPECT_EQ(Pixel(300, 345), black);
    EXPECT_EQ(Pixel(300, 40), black);
    EXPECT_EQ(Pixel(300, (345 - 40) / 2 + 40), black);
    EXPECT_EQ(CountInRect(QRect(60, 30, 601, 330), kGreenRgb), 0);

    // The next channel with values brings a scale back.
    SetRange(-12, -8);
    EXPECT_EQ(plot->Scale().AnzDekaden, 4);

    // In manual mode an empty channel keeps the scale.
    plot->SetManualScale(-13, -9);
    plot->SetScale(stManual);
    plot->BeginMinMax();
    plot->SetMinMax(5, CAllanNoPowerMin, CAllanNoPowerMax);
    EXPECT_EQ(plot->Scale().PowerMin, -13);
}

TEST_F(AllanPlotTest, PointsOnTheAreaEdgesGetMarkersOnePixelBeyondBreaksTheLine) {
    // Point 0 at 10^-10, point 1 at the tested row, point 2 back at 10^-10;
    // the segment 0 -> 1 is the only thing crossing column 75.
    struct Case {
        int row;
        bool marker;
    };
    const Case cases[] = {{40, true}, {39, false}, {350, true}, {351, false}};
    for (const Case& c : cases) {
        SetRange(-12, -8, 2);
        plot->BeginDraw();
        const std::vector<double> values = {-10.0, ValueAtRow(c.row), -10.0};
        plot->DrawMeasurement(values, kGreen);
        plot->EndDraw();
        ASSERT_EQ(plot->ValuesY()[1], c.row);
        EXPECT_EQ(Pixel(90 - 3, c.row) == kGreenRgb, c.marker) << c.row;
        EXPECT_EQ(CountInColumn(75, 30, 360, kGreenRgb) > 0, c.marker) << c.row;
        // From the edge the curve goes on to point 2 either way.
        EXPECT_GT(CountInColumn(110, 30, 360, kGreenRgb), 0) << c.row;
    }
}

TEST_F(AllanPlotTest, ShortValueArraysNonNumbersAndMissingScalesDrawSafely) {
    SetRange(-12, -8, 18);
    plot->BeginDraw();
    plot->DrawMeasurement(std::vector<double>{-11.0, -11.0, -11.0}, kGreen); // LastTau says 19
    const double nan = std::numeric_limits<double>::quiet_NaN();
    plot->DrawMeasurement(std::vector<double>{-9.0, nan, -9.0, -9.0}, kBlue);
    plot->DrawMeasurement({}, kBlue);
    plot->EndDraw();
    // Drawn up to the third point, nothing right of it.
    EXPECT_GT(CountInColumn(110, 30, 360, kGreenRgb), 0);
    EXPECT_EQ(CountInRect(QRect(140, 30, 520, 330), kGreenRgb), 0);
    // The NaN point leaves a gap: no line from point 0 into it or out of it.
    const int row9 = plot->FyPixel()[9];
    EXPECT_EQ(CountInColumn(75, 30, 360, kBlueRgb), 0);
    EXPECT_EQ(CountInColumn(110, 30, 360, kBlueRgb), 0);
    EXPECT_EQ(Pixel(145, row9), kBlueRgb); // the segment from point 2 to 3

    // An inverted manual range has no decades and draws no curve.
    plot->SetManualScale(-8, -12);
    plot->SetScale(stManual);
    EXPECT_EQ(plot->Scale().AnzDekaden, 0);
    EXPECT_EQ(plot->ManualScale().AnzDekaden, 0);
    plot->BeginDraw();
    plot->DrawMeasurement(std::vector<double>(19, -10.0), kGreen);
    plot->EndDraw();
    EXPECT_EQ(CountInRect(QRect(0, 0, 690, 400), kGreenRgb), 0);

    // So does a plot too low for one pixel per decade.
    plot->SetScale(stAuto);
    plot->resize(690, 60);
    SetRange(-20, 0);
    EXPECT_EQ(plot->Scale().AnzDekaden, 0);
    plot->BeginDraw();
    plot->DrawMeasurement(std::vector<double>(19, -10.0), kGreen);
    plot->EndDraw();
    EXPECT_EQ(CountInRect(QRect(0, 0, 690, 60), kGreenRgb), 0);
}

TEST_F(AllanPlotTest, PersistedRangeIsDashedAndSkipsMissingBounds) {
    SetRange(-12, -8, 18);
    TPersistArray entries;
    for (int i = 0; i < 25; ++i) { // more than 19: the rest is ignored
        auto entry = std::make_unique<TAllanPersistEntry>(i);
        entry->Min = -11.5;
        entry->Max = -9.5;
        entries.push_back(std::move(entry));
    }
    entries[10].reset();                                         // no entry
    entries[14]->Max = std::numeric_limits<double>::quiet_NaN(); // no value yet
    plot->BeginDraw();
    plot->DrawPersist(entries, kBlue);
    plot->EndDraw();
    SavePng("AllanPlot_persist.png");

    EXPECT_EQ(plot->PersistMinY()[0], 312); // 38.5 pixels round to 38
    EXPECT_EQ(plot->PersistMaxY()[0], 158); // 192.5 round to 192
    // Dashed: coloured and white pixels alternate along the minimum row.
    const int x9 = plot->FxPixel()[9];
    EXPECT_GT(CountInRow(312, 61, x9 - 1, kBlueRgb), 100);
    EXPECT_GT(CountInRow(312, 61, x9 - 1, QColor(Qt::white)), 60);
    // Entry 10 is missing: no line from tau 9 to 10 nor from 10 to 11.
    EXPECT_EQ(CountInRow(312, x9 + 1, plot->FxPixel()[11] - 1, kBlueRgb), 0);
    EXPECT_GT(CountInRow(312, plot->FxPixel()[11] + 1, plot->FxPixel()[12] - 1, kBlueRgb), 0);
    // The maximum is missing at tau 14 only.
    EXPECT_GT(CountInRow(158, plot->FxPixel()[12] + 1, plot->FxPixel()[13] - 1, kBlueRgb), 0);
    EXPECT_EQ(CountInRow(158, plot->FxPixel()[13] + 1, plot->FxPixel()[15] - 1, kBlueRgb), 0);
    // No markers on persisted curves.
    EXPECT_NE(Pixel(plot->FxPixel()[1] - 3, 312 - 2), kBlueRgb);
}

TEST_F(AllanPlotTest, TauCaptionsFollowTheInterval) {
    TOVN_AllanPlot fresh;
    fresh.SetIntervalMs(0);
    for (const std::string& text : fresh.TimeMilliStrings())
        EXPECT_TRUE(text.empty());

    plot->SetIntervalMs(1000);
    EXPECT_EQ(plot->IntervalMs(), 1000);
    EXPECT_EQ(plot->TimeMilliStrings()[0], "1.0E+0");
    EXPECT_EQ(plot->TimeMilliStrings()[3], "1.0E+1");
    EXPECT_EQ(plot->TimeMilliStrings()[18], "1.0E+6");

    SetRange(-12, -8);
    plot->BeginDraw();
    plot->EndDraw();
    // "1.0E+1" centred under tau 10 s at the bottom + 15, in black.
    EXPECT_GT(CountInk(QRect(140, 365, 41, 14)), 10);
    // The small captions at 2 s and 5 s sit just below the axis, in grey.
    const QRect small(80, 352, 60, 10);
    int grey = 0;
    for (int y = small.top(); y <= small.bottom(); ++y)
        for (int x = small.left(); x <= small.right(); ++x) {
            const QColor c = Pixel(x, y);
            grey += (c != QColor(Qt::white) && c != QColor(192, 192, 192) && c.lightness() > 60 &&
                     c.red() == c.green() && c.green() == c.blue())
                        ? 1
                        : 0;
        }
    EXPECT_GT(grey, 20);

    // The axis title "τ(s)" ends before "1.0E+0", which is centred on the axis start.
    QFont captionFont = plot->font();
    captionFont.setPointSize(10);
    const int firstCaption = 60 - QFontMetrics(captionFont).horizontalAdvance("1.0E+0") / 2;
    EXPECT_EQ(CountInk(QRect(firstCaption - 2, 361, 2, 22)), 0);
    EXPECT_GT(CountInk(QRect(5, 361, firstCaption - 8, 22)), 20) << "the title is there";
    SavePng("AllanPlot_tauTitle.png");
}

TEST_F(AllanPlotTest, ErrorTextStaysOnEveryRepaintUntilCleared) {
    SetRange(-12, -8);
    plot->DrawErrorText("no connection");
    EXPECT_EQ(plot->ErrorText(), "no connection");

    auto leftmostRed = [this]() {
        const QImage& image = plot->Bitmap();
        for (int x = 0; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y)
                if (IsRedText(image.pixelColor(x, y))) return x;
        return -1;
    };
    const int left = plot->FxPixel()[1] + 10;
    EXPECT_GE(leftmostRed(), left);
    EXPECT_LE(leftmostRed(), left + 2);

    plot->Paint(); // a full rebuild draws it again
    EXPECT_GE(leftmostRed(), left);
    SavePng("AllanPlot_error.png");

    plot->ClearErrorText();
    EXPECT_TRUE(plot->ErrorText().empty());
    plot->Paint();
    EXPECT_EQ(leftmostRed(), -1);
}

TEST_F(AllanPlotTest, RepaintAsksTheOwnerToRedrawButAFinishedPictureIsOnlyCopied) {
    int calls = 0;
    TOVN_AllanPlot* sender = nullptr;
    plot->OnDrawMeasurement = [&](TOVN_AllanPlot* s) {
        ++calls;
        sender = s;
        // The owner's redraw inside the repaint.
        s->BeginMinMax();
        s->SetMinMax(18, -12, -8);
        s->EndMinMax();
        s->BeginDraw();
        s->DrawMeasurement(std::vector<double>(19, -10.0), kGreen);
        s->EndDraw();
    };

    const QImage repainted = plot->grab().toImage();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sender, plot.get());
    EXPECT_EQ(repainted.pixelColor(300, 196), kGreenRgb);

    // The owner finished a picture itself: the next paint only copies it.
    plot->OnDrawMeasurement(plot.get());
    calls = 0;
    const QImage copied = plot->grab().toImage();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(copied.pixelColor(300, 196), kGreenRgb);

    // Any other paint rebuilds it through the owner again.
    plot->grab();
    EXPECT_EQ(calls, 1);
}

TEST_F(AllanPlotTest, ClearPlotDropsScaleAndCurves) {
    SetRange(-12, -8, 18);
    plot->BeginDraw();
    plot->DrawMeasurement(std::vector<double>(19, -10.0), kGreen);
    plot->EndDraw();
    plot->ClearPlot();
    EXPECT_EQ(plot->LastTau(), -1);
    EXPECT_EQ(plot->Scale().AnzDekaden, 0);
    EXPECT_EQ(CountInRect(QRect(0, 0, 690, 400), kGreenRgb), 0);
}

TEST_F(AllanPlotTest, SaveToJpegWritesThePlotAtItsSize) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SetRange(-12, -8);
    plot->BeginDraw();
    plot->EndDraw();

    const std::string file = dir.filePath("ADEV_A.jpg").toStdString();
    std::string error = "old";
    EXPECT_TRUE(plot->SaveToJpeg(file, error));
    EXPECT_TRUE(error.empty());
    QImageReader reader(QString::fromStdString(file));
    EXPECT_EQ(reader.format(), "jpeg");
    EXPECT_EQ(reader.size(), QSize(690, 400));

    const std::string missing = dir.filePath("no/such/folder/ADEV_A.jpg").toStdString();
    EXPECT_FALSE(plot->SaveToJpeg(missing, error));
    EXPECT_FALSE(error.empty());
}

// A realistic chart for the eye: three channels, one with its persisted range,
// the start text and captions at a 1 s interval.
TEST_F(AllanPlotTest, RendersALabChart) {
    plot->SetIntervalMs(1000);
    plot->StartedAt = "2026-03-05 14:07:09";
    struct Channel {
        double level, slope;
        std::uint32_t colour;
    };
    const Channel channels[] = {{-11.2, -0.5, 0x0000FF}, {-10.6, -0.9, 0x008000}, {-11.8, -0.25, 0xFF0000}};
    const std::int32_t lastTau = 15;
    auto values = [&](const Channel& c) {
        std::vector<double> v;
        for (std::int32_t i = 0; i <= lastTau; ++i)
            v.push_back(c.level + c.slope * std::log10(CFloatSteps125[static_cast<std::size_t>(i)]));
        return v;
    };
    auto draw = [&](TOVN_AllanPlot* p) {
        p->BeginMinMax();
        for (const Channel& c : channels) {
            const std::vector<double> v = values(c);
            const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
            p->SetMinMax(lastTau, static_cast<std::int32_t>(std::floor(*lo)),
                         static_cast<std::int32_t>(std::ceil(*hi)));
        }
        p->EndMinMax();
        p->BeginDraw();
        TPersistArray persist;
        for (std::int32_t i = 0; i <= lastTau; ++i) {
            auto e = std::make_unique<TAllanPersistEntry>(i);
            const double v = values(channels[0])[static_cast<std::size_t>(i)];
            e->Min = v - 0.3;
            e->Max = v + 0.25;
            persist.push_back(std::move(e));
        }
        p->DrawPersist(persist, 0x8080FF);
        for (const Channel& c : channels)
            p->DrawMeasurement(values(c), c.colour);
        p->EndDraw();
    };
    plot->OnDrawMeasurement = draw;
    draw(plot.get());
    SavePng("AllanPlot_chart.png");
    EXPECT_EQ(plot->Scale().PowerMin, -16);
    EXPECT_EQ(plot->Scale().PowerMax, -10);

    // A narrow plot keeps every decade caption and drops crowded small ones.
    plot->resize(420, 300);
    draw(plot.get());
    SavePng("AllanPlot_narrow.png");
    EXPECT_EQ(plot->AxisRight(), 60 + 330);
}

} // namespace
