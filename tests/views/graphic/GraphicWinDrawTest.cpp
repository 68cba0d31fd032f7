/*
 * Drives TGraphicChild through its per-tick drawing and checks the plot counters, log lines and
 * pixels it leaves behind. On the usual path a simulated counter gets samples and stamps, Make
 * builds a window with known scales around its session, and UpdateDisplay then fetches what is new
 * and draws it. Counter state and screen list come from global hooks that the fixture sets for the
 * length of one test. Other tests call a single step directly, such as the pixel mapping, the zoom
 * mapping or the persistence bitmaps. Two tests also save a PNG of the window.
 */
#include <QApplication>
#include <QImage>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "components/OVN_Channels.h"
#include "components/OVN_Plot.h"
#include "data/PHM_DataFixture.h"
#include "fakes/DebugLogCapture.h"
#include "views/ViewTestKit.h"
#include "views/graphic/GraphicWin.h"

namespace {

// The state hook reports all three kinds of data for any session, so its answer does not depend on
// what a test has fed. The single fixed 1920 x 1080 screen keeps window placement independent of
// the machine the tests run on.
class GraphicWinDrawTest : public ::testing::Test {
protected:
    GraphicWinDrawTest() {
        SetGraphicCounterStateFunc([](TSessionItem*) {
            TGraphicCounterState state;
            state.HasFrequencyData = state.HasPhaseData = state.HasPhaseTheoData = true;
            return state;
        });
        SetGraphicScreenListFunc([] { return std::vector<QRect>{QRect(0, 0, 1920, 1080)}; });
    }
    ~GraphicWinDrawTest() override {
        // Both hooks are global, so they are taken back here; otherwise they would reach into
        // later tests of the same process.
        SetGraphicCounterStateFunc(nullptr);
        SetGraphicScreenListFunc(nullptr);
    }

    // A counter on four channels near 10 MHz, one sample a second of device
    // time; every tenth call of Stamp marks a full second.
    struct TCounter {
        // Counters built with the default serial number count as the same device, which matters
        // once two sessions share a window. Tests that want two separate devices pass another
        // serial, such as 99.
        explicit TCounter(int index, std::int32_t serial = 1234) : Session(index) {
            Session.SetParams("usb:" + std::to_string(index), "Counter " + std::to_string(index), 0x00FF00);
            Session.SerialNumber = serial;
            Session.Interval = 1000;
        }
        // Sends one line per sample with a value for each of the four channels. N runs on across
        // calls, so the drift continues smoothly from one Feed to the next. Channel 4 swings by
        // 4e-7 kHz, ten times the standard deviation of the noise.
        void Feed(int samples) {
            std::normal_distribution<double> noise(0.0, 4e-8);
            for (int s = 0; s < samples; ++s) {
                std::vector<double> kHz;
                for (int c = 0; c < 4; ++c) {
                    // A slow drift per channel with measurement noise.
                    const double drift = (c + 1) * 1e-7 * std::sin((N + 7 * c) / 40.0);
                    kHz.push_back(10000.0 + drift + noise(Gen));
                }
                ++N;
                Session.PHM->ExtractData(phmtest::FrequencyLine(phmtest::CFrequency1s, kHz), Ms += 1000);
            }
        }
        // The stamps carry 10, 20, 30 and so on. A stamp belongs to the position reached so far,
        // so samples meant to lie behind the mark have to be fed after this call.
        void Stamp() { Session.PHM->MarkTimeStamp(10 * ++Stamps); }
        TTestCounterSession Session;
        // The fixed seed makes the noise repeatable. Each counter owns its generator, so two
        // counters fed in the same way get the same noise.
        std::mt19937_64 Gen{5};
        // Device time of the newest sample. Feed advances it before sending, so the first sample
        // carries 101000; tests set it directly to align or separate two counters.
        std::int64_t Ms = 100000;
        int N = 0;
        int Stamps = 0;
    };

    // Builds a window with one column per second, matching the one sample per second that Feed
    // delivers. The scales are written after the mode, so that nothing the mode sets for them can
    // win over the 2e-4 per division used here.
    std::unique_ptr<TGraphicChild> Make(TSessionItem* session, TGraphicMode mode = gmFreqAbs) {
        auto w = std::make_unique<TGraphicChild>(nullptr, 1, session, nullptr);
        w->resize(900, 520);
        w->SetIntervalMs(1000);
        w->SetGraphicMode(mode);
        for (int c = 1; c <= 24; ++c) {
            TScaleInfo& s = w->GraphInfo[1].Scale(c);
            s.CenterValue = 0.0;
            s.SetScale(2, -4);
        }
        w->SetUnitsPerDiv(1, 2e-4);
        return w;
    }

    // Frequencies of First on the left and of Second on the right, both
    // centred on 0 at 2e-4 per division.
    std::unique_ptr<TGraphicChild> MakeTwoBases(TSessionItem& first, TSessionItem& second) {
        // The second session and the right-hand mode come first and the scales of base 2 last, in
        // the same order as Make uses for base 1.
        auto w = Make(&first);
        w->SetSecondSession(&second);
        w->SetGraphicModeRight(gmFreqAbs);
        for (int c = 1; c <= 24; ++c) {
            TScaleInfo& s = w->GraphInfo[2].Scale(c);
            s.CenterValue = 0.0;
            s.SetScale(2, -4);
        }
        w->SetUnitsPerDiv(2, 2e-4);
        return w;
    }

    // Draws into a fresh image of the plot's size instead of grabbing the window, so two calls
    // give pictures that can be compared pixel by pixel.
    static QImage PlotImage(TGraphicChild& w) {
        QImage image(w.Grafik->size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        w.Grafik->DrawToImage(&image, 0);
        return image;
    }
    // Columns where the picture changed to the colour.
    static std::vector<int> NewColumns(const QImage& before, const QImage& after, QRgb color) {
        // The result is ascending and holds a column once, because the scan leaves a column at its
        // first match. Both images must have the same size, since one set of coordinates is used
        // for both. Alpha is masked out of the colour comparison.
        std::vector<int> columns;
        for (int x = 0; x < after.width(); ++x)
            for (int y = 0; y < after.height(); ++y)
                if (after.pixel(x, y) != before.pixel(x, y) &&
                    (after.pixel(x, y) & 0xFFFFFF) == (color & 0xFFFFFF)) {
                    columns.push_back(x);
                    break;
                }
        return columns;
    }

    // As a fixture member this outlives the counters and windows, which are locals of the test
    // bodies.
    TCounterPartsScope Parts;
};

} // namespace

// 27 samples lie before the stamp and 8 behind it. Fetching therefore ends at index 35, while the
// plot has advanced only 35 - 27 = 8 columns.
TEST_F(GraphicWinDrawTest, FirstTickStartsAtTheLastFullSecondStamp) {
    TDebugLogCapture log("GraphicChild=True\n");
    TCounter counter(0);
    counter.Feed(27);
    counter.Stamp();
    counter.Feed(8);
    auto w = Make(&counter.Session);
    w->show();
    QApplication::processEvents();
    // Taken before the first UpdateDisplay, so that the later comparison finds just what this tick
    // has drawn.
    const QImage before = PlotImage(*w);
    const QRect bounds = w->geometry();
    w->UpdateDisplay(nullptr);
    EXPECT_EQ(w->FDataX[1][0], 35);
    // The nudge after the first data grows by 2 px and shrinks back.
    EXPECT_EQ(w->FLinuxSpecial, 2);
    EXPECT_EQ(w->geometry(), bounds);
    EXPECT_TRUE(log.Contains(".UpdateDisplay Bounds ändern"));
    EXPECT_TRUE(log.Contains(".UpdateDisplay Bounds zurückändern"));
    EXPECT_EQ(w->FPlotX[1][0], 8);
    EXPECT_TRUE(log.Contains(".UpdateDisplay Hauptsession FDataX=FFirstZoomIndex=27"));

    // Channel 1's line covers the first eight columns only.
    const QRgb c1 = ColorToQColor(w->LeftChannels->GetColor(1)).rgb();
    const std::vector<int> cols = NewColumns(before, PlotImage(*w), c1);
    ASSERT_FALSE(cols.empty());
    EXPECT_LE(cols.back() - cols.front(), 8);

    // One new sample: one more column, nothing fetched twice.
    counter.Feed(1);
    w->UpdateDisplay(nullptr);
    EXPECT_EQ(w->FDataX[1][0], 36);
    EXPECT_EQ(w->FPlotX[1][0], 9);
    // No sample has arrived since the last call, so the plot position must stay at 9.
    w->UpdateDisplay(nullptr);
    EXPECT_EQ(w->FPlotX[1][0], 9);
}

// Both counters have the default serial number and so count as one device. Their newest samples
// must then belong to the same second before either base may start; until that happens both fetch
// positions stay at -1.
TEST_F(GraphicWinDrawTest, SameDeviceWithDifferentNewestStampsDoesNotStart) {
    TDebugLogCapture log("GraphicChild=True\n");
    TCounter a(0), b(1);
    a.Feed(5);
    a.Stamp();
    a.Feed(5);
    // Counter a ends at 110000 ms. Counter b begins 3 s later and receives ten samples, ending at
    // 123000 ms, so the log line reads 110/123.
    b.Ms = a.Ms + 3000;
    b.Feed(5);
    b.Stamp();
    b.Feed(5);
    auto w = Make(&a.Session);
    w->SetSecondSession(&b.Session);
    w->SetGraphicModeRight(gmFreqAbs);
    w->UpdateDisplay(nullptr);
    EXPECT_EQ(w->FDataX[1][0], -1);
    EXPECT_EQ(w->FDataX[2][0], -1);
    EXPECT_TRUE(log.Contains(".SetCommonStartPosition Abbruch verschiedene Timestamps: " +
                             std::to_string(a.Ms / 1000) + "/" + std::to_string(b.Ms / 1000)));

    // Once both have reached the same second they start at their marks.
    a.Ms = b.Ms - 1000;
    // This sample lands on 123000 ms, level with b. Counter a now holds 11 samples with its mark
    // at 5, which gives 11 - 5 = 6 columns; b holds 10 samples, all fetched.
    a.Feed(1);
    w->UpdateDisplay(nullptr);
    EXPECT_EQ(w->FPlotX[1][0], 6);
    EXPECT_EQ(w->FDataX[2][0], 10);
}

// Without a restart the second update would carry on from column 4 to column 11. Instead the graph
// is cleared and begins again at the newest stamp.
TEST_F(GraphicWinDrawTest, DisplayFarBehindTheDeviceClearsAndRealigns) {
    TDebugLogCapture log("GraphicChild=True\n");
    TCounter a(0), b(1);
    b.Ms = a.Ms;
    for (TCounter* c : {&a, &b}) {
        c->Feed(3);
        c->Stamp();
        c->Feed(4);
    }
    auto w = Make(&a.Session);
    w->SetSecondSession(&b.Session);
    w->UpdateDisplay(nullptr);
    ASSERT_EQ(w->FPlotX[1][0], 4);
    // Seven seconds more than the interval plus five arrive on both at once.
    for (TCounter* c : {&a, &b}) {
        // The limit is 1 s of interval plus 5 s, so six seconds; the seven samples added here
        // exceed it.
        c->Feed(3);
        c->Stamp();
        c->Feed(4);
    }
    w->UpdateDisplay(nullptr);
    EXPECT_TRUE(log.Contains(".UpdateDisplay zu viele Daten: base=1"));
    EXPECT_TRUE(log.Contains(".ClearGraph END"));
    // The 4 is counted anew: 14 samples less the second mark at 10. It only happens to equal the 7
    // - 3 of the first start.
    EXPECT_EQ(w->FPlotX[1][0], 4);
    EXPECT_EQ(w->FDataX[1][0], 14);
}

// Two reasons for an empty plot. A session whose address is "none" is logged and never starts
// fetching, while a counter that sends only frequency lines yields no result array in gmPhase and
// puts a text in the window.
TEST_F(GraphicWinDrawTest, NoConnectionAndMissingValuesAreShownNotDrawn) {
    TDebugLogCapture log("GraphicChild=True\n");
    TCounter none(0);
    none.Session.SetParams("none", "Nothing", 0x00FF00);
    auto w = Make(&none.Session);
    w->UpdateDisplay(nullptr);
    EXPECT_TRUE(log.Contains(".UpdateDisplay(1) no connection"));
    EXPECT_EQ(w->FDataX[1][0], -1);

    // Phase differences in frequency report mode.
    TCounter counter(1);
    // Stamping before the first sample puts the mark at index 0, so all six samples lie behind it.
    counter.Stamp();
    counter.Feed(6);
    auto p = Make(&counter.Session, gmPhase);
    p->UpdateDisplay(nullptr);
    EXPECT_EQ(p->NoDataText, "No phase difference value in frequency report mode");
    EXPECT_TRUE(log.Contains(".DrawChannels base=1, kanal=1, ResultArray=nil"));
}

// The offset is 100 pixels per division. Phase modes multiply the distance from CenterValue by
// 1e-12 first: 4e12 becomes 4, which is two divisions of 2.0 and so 200. gmIVCdiff uses 1e-9
// instead, and gmSensor measures from BaseValue: (24 - 20) / 2 * 100 = 200.
TEST_F(GraphicWinDrawTest, PixelOffsetsByMode) {
    TScaleInfo s;
    s.CenterValue = 10.0;
    s.BaseValue = 20.0;
    s.DivValue = 2.0;
    struct Case {
        TGraphicMode mode;
        double value, offset;
    };
    const Case cases[] = {
        {gmPhase, 10.0 + 4e12, 200.0},   {gmPhaseTrim, 10.0 - 2e12, -100.0}, {gmPhaseTheo, 10.0 + 1e12, 50.0},
        {gmPhasePredecessor, 10.0, 0.0}, {gmIVCdiff, 10.0 + 4e9, 200.0},     {gmSensor, 24.0, 200.0},
        {gmFreqAbs, 14.0, 200.0},        {gmFreqRel, 8.0, -100.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(GraphicPixelOffset(c.mode, s, c.value), c.offset) << static_cast<int>(c.mode);
    // NaN has to come through unchanged, because WritePersist takes it as a gap.
    EXPECT_TRUE(std::isnan(GraphicPixelOffset(gmPhase, s, std::numeric_limits<double>::quiet_NaN())));
}

// Columns is indexed by channel less one, then by picture column, then by 32-bit word.
// CheckPersistBuffer has to run after the channel is switched to persistence and before the first
// write, since it creates these columns.
TEST_F(GraphicWinDrawTest, PersistenceClipsJoinsAndRemembersHistory) {
    TCounter counter(0);
    counter.Feed(2);
    auto w = Make(&counter.Session);
    w->LeftChannels->SetPersist(3, true);
    w->LeftChannels->SetEnabled(3, true);
    w->CheckPersistBuffer(1);
    TPersistInfo& p = w->PersistInfo[1];
    ASSERT_EQ(p.Columns[2].size(), static_cast<std::size_t>(w->MaxPixelX));
    w->FAnzX = 4;
    // A row is one bit: row 3 is bit 3 of word 0, and row 40 would be bit 8 of word 1.
    const auto bit = [&](int x, int row) {
        return (p.Columns[2][static_cast<std::size_t>(x)][static_cast<std::size_t>(row / 32)] >> (row % 32)) &
               1u;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The four offsets go to columns 0 to 3. Positive offsets lie above the centre line Mitte and
    // so have smaller row numbers.
    w->WritePersist(1, 3, 0, {1e9, -1e9, nan, 2.5});
    EXPECT_EQ(bit(0, 3), 1u) << "far above: row j";
    EXPECT_EQ(bit(1, w->MaxPixelY - 3), 1u) << "far below: row MaxPixelY - j";
    EXPECT_EQ(bit(1, 3), 1u) << "joined to the previous point";
    EXPECT_EQ(std::count(p.Columns[2][2].begin(), p.Columns[2][2].end(), 0u),
              static_cast<std::ptrdiff_t>(p.Columns[2][2].size()))
        << "NaN sets nothing";
    // The run after the gap is not joined; 2.5 rounds to even.
    EXPECT_EQ(bit(3, w->Mitte - 2), 1u);
    EXPECT_EQ(bit(3, w->Mitte - 3), 0u);
    EXPECT_FALSE(p.HasHistory[2]);
    // The write position comes round to used columns.
    w->WritePersist(1, 3, 0, {0.0});
    EXPECT_TRUE(p.HasHistory[2]);
    // Clearing removes the drawn bits and the previous point but leaves HasHistory standing.
    w->ClearPersistIntern(1, -1);
    EXPECT_TRUE(p.HasHistory[2]);
    EXPECT_EQ(bit(0, 3), 0u);
    EXPECT_EQ(p.LastRow[2], -1);
    // A column outside the picture is skipped.
    w->FAnzX = w->MaxPixelX + 10;
    // FAnzX was raised past the buffer so that this start column still lies below it, although
    // Columns has only MaxPixelX entries. The call passes if it returns without touching memory
    // outside them.
    w->WritePersist(1, 3, w->MaxPixelX + 2, {0.0, 0.0});
}

// 180 ticks of five samples make 900 columns. The whole window is 900 pixels wide and the plot is
// narrower, so the position wraps and FirstPass ends.
TEST_F(GraphicWinDrawTest, TwoSessionsOfRealDataLookLikeALabPlot) {
    TCounter a(0), b(1, 99);
    b.Ms = a.Ms;
    auto w = MakeTwoBases(a.Session, b.Session);
    w->LeftChannels->SetPersist(1, true);
    w->CheckPersistBuffer(1);
    w->show();
    QApplication::processEvents();
    // Five seconds of device time per tick keeps the display within the
    // interval plus five seconds.
    for (int tick = 0; tick < 180; ++tick) {
        for (TCounter* c : {&a, &b}) {
            c->Stamp();
            c->Feed(5);
        }
        w->UpdateDisplay(nullptr);
    }
    EXPECT_FALSE(w->FirstPass) << w->FPlotX[1][0] << " " << w->FAnzX << " " << w->FDataX[1][0] << " "
                               << w->FDataX[2][0];
    EXPECT_NE(w->FDataX[2][0], -1);
    w->Redraw();
    const QImage image = SaveWindowPng(*w, "GraphicWinDraw.png");
    EXPECT_FALSE(image.isNull());
}

// The mapping subtracts the first index: 10, 11 and 13 become 0, 1 and 3. With three fetched
// values 3 is out of range, so the array is cut to the two entries mapped before it.
TEST_F(GraphicWinDrawTest, ZoomIndexOutsideTheFetchedValuesDrawsOnlyWhatWasMapped) {
    TDebugLogCapture log("GraphicChild=True\n");
    TCounter counter(0);
    auto w = Make(&counter.Session);
    w->FZoomValues = {10, 11, 13};
    w->ResultArray = {1.0, 2.0, 3.0};
    w->ZoomResultArray(10);
    EXPECT_EQ(w->ResultArray, (std::vector<double>{1.0, 2.0}));
    EXPECT_TRUE(log.Contains(".ZoomResultArray failed at i=2, laufData=3, sollAnz=3, FZoomValues[2]=13"));
}

TEST_F(GraphicWinDrawTest, PersistenceIsDrawnInTheChannelsShade) {
    TCounter counter(0);
    counter.Feed(2);
    auto w = Make(&counter.Session);
    w->show();
    QApplication::processEvents();
    TOVN_ChannelData data = w->LeftChannels->GetChannelData();
    // The two colours are picked to fall on different sides of the shade choice: the dark grey of
    // channel 1 is drawn in its light variant, the colour of channel 2 in its dark one.
    data.SetColor(1, 0x3F3F3F);
    data.SetColor(2, 0x0000FF);
    w->LeftChannels->SetChannelDataWithStates(data, data);
    w->LeftChannels->SetMaxChannels(4);
    for (int ch : {1, 2}) {
        w->LeftChannels->SetEnabled(ch, true);
        w->LeftChannels->SetPersist(ch, true);
    }
    w->GraphInfo[1].ScaleChannelCount = 4;
    w->CheckPersistBuffer(1);
    // Channel 1 well above the centre, channel 2 below; a second pass over the
    // same columns gives both a history.
    for (int pass = 0; pass < 2; ++pass) {
        w->WritePersist(1, 1, 0, std::vector<double>(20, 150.0));
        w->WritePersist(1, 2, 0, std::vector<double>(20, -150.0));
    }
    const QImage before = PlotImage(*w);
    // Twenty columns are drawn, and the checks below ask for at least 15 of them in the expected
    // shade.
    w->DrawPersist(1, 0, 20);
    const QImage after = PlotImage(*w);
    const QRgb light = ColorToQColor(w->LeftChannels->GetLightColor(1)).rgb();
    const QRgb dark = ColorToQColor(w->LeftChannels->GetDarkColor(2)).rgb();
    EXPECT_GE(NewColumns(before, after, light).size(), 15u);
    EXPECT_GE(NewColumns(before, after, dark).size(), 15u);
    EXPECT_TRUE(NewColumns(before, after, ColorToQColor(w->LeftChannels->GetDarkColor(1)).rgb()).empty());
}

// HScale 1 asks for short averages in all three cases. Only gmPhaseTheo has separate positions for
// them and advances level 1; the other modes stay on level 0. The position of the other level, 1 -
// level, must still be -1.
TEST_F(GraphicWinDrawTest, ShortAveragesKeepTheirOwnPositionsOnlyWhereTheModeHasThem) {
    struct Case {
        TGraphicMode mode;
        std::int32_t level;
    };
    for (const Case c : {Case{gmFreqAbs, 0}, Case{gmPhase, 0}, Case{gmPhaseTheo, 1}}) {
        TCounter counter(0);
        counter.Stamp();
        counter.Feed(12);
        auto w = Make(&counter.Session, c.mode);
        w->HScale = 1;
        w->UpdateDisplay(nullptr);
        EXPECT_EQ(w->GetSampleLevel(), c.level) << static_cast<int>(c.mode);
        EXPECT_NE(w->FDataX[1][static_cast<std::size_t>(c.level)], -1) << static_cast<int>(c.mode);
        EXPECT_EQ(w->FDataX[1][static_cast<std::size_t>(1 - c.level)], -1) << static_cast<int>(c.mode);
    }
}

TEST_F(GraphicWinDrawTest, KeptPersistenceMatchesAFreshPictureAfterEveryChange) {
    // Both bases with persistence on a wrapped ring. After each change the
    // redraw from the plot's kept persistence must equal a redraw that
    // composites every column anew.
    TCounter a(0), b(1, 99);
    b.Ms = a.Ms;
    auto w = MakeTwoBases(a.Session, b.Session);
    w->show();
    QApplication::processEvents();
    const auto ticks = [&](int n) {
        for (int tick = 0; tick < n; ++tick) {
            for (TCounter* c : {&a, &b}) {
                c->Stamp();
                c->Feed(5);
            }
            w->UpdateDisplay(nullptr);
        }
    };
    ticks(1);
    for (int ch = 1; ch <= 4; ++ch)
        w->LeftChannels->SetPersist(ch, true);
    for (int ch = 1; ch <= 2; ++ch)
        w->RightChannels->SetPersist(ch, true);
    w->CheckPersistBuffer(1);
    w->CheckPersistBuffer(2);
    // At five samples a tick this adds 900 columns, more than the plot is wide, so old and new
    // persistence share the ring.
    ticks(180);
    ASSERT_FALSE(w->FirstPass);
    const auto recolour = [&](TOVN_Channels* grid, int channel, TColor color) {
        TOVN_ChannelData data = grid->GetChannelData();
        data.SetColor(channel, color);
        grid->SetChannelDataWithStates(data, data);
    };
    struct Case {
        const char* Change;
        std::function<void()> Apply;
    };
    // The cases build on each other and their order counts: "persistence on" undoes the case
    // before it, and the cases with ticks draw over what the preceding change left.
    const std::vector<Case> cases{
        {"nothing", [] {}},
        {"one tick", [&] { ticks(1); }},
        {"channel colour", [&] { recolour(w->LeftChannels, 2, 0x3F3F3F); }},
        {"right channel colour", [&] { recolour(w->RightChannels, 1, 0x00FFFF); }},
        {"persistence off", [&] { w->LeftChannels->SetPersist(3, false); }},
        {"persistence on", [&] { w->LeftChannels->SetPersist(3, true); }},
        {"channel hidden", [&] { w->LeftChannels->SetVisibleMask(~0u & ~(1u << 1)); }},
        {"channel shown", [&] { w->LeftChannels->SetVisibleMask(~0u); }},
        {"channel off", [&] { w->LeftChannels->SetEnabled(4, false); }},
        {"wider window",
         [&] {
             w->resize(1000, 520);
             QApplication::processEvents();
         }},
        {"taller window",
         [&] {
             w->resize(1000, 640);
             QApplication::processEvents();
         }},
        {"one channel cleared", [&] { w->ClearPersist(1, 2); }},
        {"ticks after the clear", [&] { ticks(20); }},
        {"mode switch right", [&] { w->SetGraphicModeRight(gmFreqRel); }},
        {"scale", [&] { w->SetUnitsPerDiv(1, 5e-4); }},
        {"ticks after the scale", [&] { ticks(20); }},
        {"centre", [&] { w->CenterCounter(1, true); }},
        {"interval", [&] { w->SetIntervalMs(2000); }},
        {"ticks after the interval", [&] { ticks(20); }},
    };
    for (const Case& c : cases) {
        // Brings the kept runs up to date first, so that the hits counted afterwards come from the
        // change and the redraw behind it.
        w->Redraw();
        const std::int64_t hits = w->Grafik->PersistCacheHits();
        c.Apply();
        w->Redraw();
        // A deep copy is needed because the next Redraw paints into the same bitmap.
        const QImage kept = w->Grafik->Bitmap().copy();
        // At least the base the change left alone comes from kept runs.
        EXPECT_GT(w->Grafik->PersistCacheHits(), hits) << c.Change;
        w->Grafik->SetPersistCache(false);
        w->Redraw();
        const QImage fresh = w->Grafik->Bitmap().copy();
        w->Grafik->SetPersistCache(true);
        // Stops here on different sizes, since the loop below reads both images at the coordinates
        // of the fresh one.
        ASSERT_EQ(kept.size(), fresh.size()) << c.Change;
        int differ = 0;
        for (int y = 0; y < fresh.height(); ++y)
            for (int x = 0; x < fresh.width(); ++x)
                differ += kept.pixel(x, y) != fresh.pixel(x, y);
        EXPECT_EQ(differ, 0) << c.Change;
    }
    const QImage image = SaveWindowPng(*w, "GraphicWinKeptPersistence.png");
    EXPECT_FALSE(image.isNull());
}
