// Cost of the time plot's two drawing paths: a full rebuild (every resize,
// scale change or persistence switch redraws all channels from the owner's
// rings) must stay well inside one 16 ms frame, and the per-cycle increment
// is paid at every display tick.

#include "components/OVN_Plot.h"

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include "BenchQt.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int CChannels = 24;
constexpr int CPoints = 2048;
constexpr int CScreenHeight = 1080;
constexpr std::uint32_t CGrey = 0x808080;

// What a graphic window holds: per channel and axis 2,048 pixel offsets and a
// persistence picture of 2,048 columns as tall as the screen.
struct TOwnerData {
    std::vector<std::vector<double>> Values[2];
    std::vector<std::vector<TOVN_Plot::TPersistColumn>> Persist;
    TOVN_Plot::TPersistStamps Stamps;

    TOwnerData() {
        constexpr std::size_t words = CScreenHeight / 32 + 1;
        for (auto& axis : Values) {
            axis.resize(CChannels);
            for (int c = 0; c < CChannels; ++c) {
                axis[c].resize(CPoints);
                for (int x = 0; x < CPoints; ++x)
                    axis[c][x] = 200.0 * std::sin(x / (20.0 + c)) + 5.0 * c;
            }
        }
        Persist.assign(CChannels,
                       std::vector<TOVN_Plot::TPersistColumn>(CPoints, TOVN_Plot::TPersistColumn(words)));
        for (int c = 0; c < CChannels; ++c)
            for (int x = 0; x < CPoints; ++x)
                WriteBand(c, x);
        Stamps.TouchAll();
    }

    // A band of about 80 rows around a slow wave: full words in the middle,
    // partial words at its edges.
    void WriteBand(int c, int x) {
        const int centre = CScreenHeight / 2 + static_cast<int>(150.0 * std::sin(x / (60.0 + c)));
        for (int r = centre - 40; r < centre + 40; ++r)
            Persist[c][x][static_cast<std::size_t>(r / 32)] |= 1u << (r % 32);
    }

    // One display tick: every channel writes column x again (the same band,
    // so the picture stays as it was) and stamps it.
    void Tick(int x) {
        const std::uint64_t time = Stamps.BeginWrite();
        for (int c = 0; c < CChannels; ++c)
            WriteBand(c, x);
        Stamps.Stamp(static_cast<std::size_t>(x), time);
    }
};

std::unique_ptr<TOVN_Plot> MakePlot(const TOwnerData& data) {
    BenchApp();
    auto plot = std::make_unique<TOVN_Plot>(nullptr, CScreenHeight);
    plot->SetAdjustWidth(256);
    plot->SetRightAxis(true);
    plot->SetAxisCaption(1, "Hz");
    plot->SetAxisCaption(2, "Hz");
    plot->SetAxisUnitsPerDiv(1, 0.002);
    plot->SetAxisUnitsPerDiv(2, 0.5);
    plot->OnDrawMeasurement = [&data](TOVN_Plot* p) {
        p->ResetLineStarts();
        // All channels' persistence in one call, as the graphic window draws it.
        std::array<TOVN_Plot::TPersistLayer, CChannels> layers;
        for (int c = 0; c < CChannels; ++c)
            layers[static_cast<std::size_t>(c)] = {&data.Persist[c], CGrey};
        p->DrawPersistLayers(1, layers, 0, CPoints, &data.Stamps);
        for (int axis = 1; axis <= 2; ++axis)
            for (int c = 0; c < CChannels; ++c)
                p->DrawValues(axis, data.Values[axis - 1][c], 0, c + 1, 0x0000FF + 0x10 * c);
        p->DrawPositionLine(CPoints);
    };
    plot->resize(2144, 600);
    plot->show();
    return plot;
}

// 2,048 usable columns: 2 x 24 channels x 2,048 points and 24 persistence
// pictures. The persistence did not change since the last rebuild: its
// composited runs are drawn from the plot's cache (the "hits" counter is the
// share of columns drawn from it).
void BM_PlotFullRebuild(benchmark::State& state) {
    const TOwnerData data;
    const auto plot = MakePlot(data);
    if (plot->GetPlotWidth() != CPoints) state.SkipWithError("unexpected plot width");
    plot->ResetDraw();
    const std::int64_t hits = plot->PersistCacheHits();
    for (auto _ : state) {
        plot->ResetDraw();
        benchmark::DoNotOptimize(plot->Bitmap().constBits());
    }
    state.counters["hits"] = static_cast<double>(plot->PersistCacheHits() - hits) /
                             (static_cast<double>(state.iterations()) * CPoints);
    state.counters["digest"] = PictureDigest(plot->Bitmap());
}
BENCHMARK(BM_PlotFullRebuild)->Unit(benchmark::kMillisecond);

// The same rebuild after one display tick: one column of every channel's
// persistence was written again and is composited anew from the pictures.
void BM_PlotTickRebuild(benchmark::State& state) {
    TOwnerData data;
    const auto plot = MakePlot(data);
    if (plot->GetPlotWidth() != CPoints) state.SkipWithError("unexpected plot width");
    plot->ResetDraw();
    int x = 0;
    for (auto _ : state) {
        data.Tick(x);
        x = (x + 1) % CPoints;
        plot->ResetDraw();
        benchmark::DoNotOptimize(plot->Bitmap().constBits());
    }
    state.counters["digest"] = PictureDigest(plot->Bitmap());
}
BENCHMARK(BM_PlotTickRebuild)->Unit(benchmark::kMillisecond);

// The same rebuild after a change to every column (clear, new buffers): all
// persistence is composited anew from the 24 pictures.
void BM_PlotColdRebuild(benchmark::State& state) {
    TOwnerData data;
    const auto plot = MakePlot(data);
    if (plot->GetPlotWidth() != CPoints) state.SkipWithError("unexpected plot width");
    for (auto _ : state) {
        data.Stamps.TouchAll();
        plot->ResetDraw();
        benchmark::DoNotOptimize(plot->Bitmap().constBits());
    }
    state.counters["digest"] = PictureDigest(plot->Bitmap());
}
BENCHMARK(BM_PlotColdRebuild)->Unit(benchmark::kMillisecond);

// One display cycle with one new column per channel on both axes.
void BM_PlotIncrementalColumn(benchmark::State& state) {
    const TOwnerData data;
    const auto plot = MakePlot(data);
    std::int64_t position = 0;
    for (auto _ : state) {
        const auto column = static_cast<int>(position % CPoints);
        plot->ClearStrip(position, 1);
        for (int c = 0; c < CChannels; ++c)
            plot->DrawPersistColumns(1, data.Persist[c], column, 1, CGrey);
        for (int axis = 1; axis <= 2; ++axis)
            for (int c = 0; c < CChannels; ++c)
                plot->DrawValues(axis, std::span<const double>(&data.Values[axis - 1][c][column], 1),
                                 position, c + 1, 0x0000FF + 0x10 * c);
        plot->DrawPositionLine(position + 1);
        plot->PaintBitmap();
        ++position;
        benchmark::DoNotOptimize(plot->Bitmap().constBits());
    }
    state.counters["digest"] = PictureDigest(plot->Bitmap());
}
BENCHMARK(BM_PlotIncrementalColumn)->Unit(benchmark::kMicrosecond);

} // namespace
