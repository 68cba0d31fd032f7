// The Allan window rebuilds its whole chart whenever a new estimation arrives at
// any averaging time: range collection, grid, persisted extremes and curves of
// up to 24 channels.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFont>

#include <cmath>
#include <memory>
#include <vector>

#include "components/OVN_AllanPlot.h"
#include "core/App_Settings.h"

namespace {

// Widgets need an application object; the benchmark runner owns main(). It is
// never destroyed: at exit Qt's own statics may already be gone.
int gBenchArgc = 1;
char gBenchName[] = "qtr_bench";
char* gBenchArgv[] = {gBenchName, nullptr};
QApplication* gBenchApp = nullptr;

void EnsureAllanBenchApplication() {
    if (QApplication::instance() != nullptr) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    gBenchApp = new QApplication(gBenchArgc, gBenchArgv);
}

struct TBenchChannel {
    std::vector<double> Values;
    TPersistArray Persist;
    std::uint32_t Colour = 0;
};

std::vector<TBenchChannel> MakeChannels(int count) {
    std::vector<TBenchChannel> channels(static_cast<std::size_t>(count));
    for (int c = 0; c < count; ++c) {
        TBenchChannel& channel = channels[static_cast<std::size_t>(c)];
        channel.Colour = static_cast<std::uint32_t>(0x101010 * (c % 12) + 0x3F);
        for (int i = 0; i < CAllanTauCount; ++i) {
            const double v = -10.5 - 0.05 * c - 0.5 * std::log10(CFloatSteps125[static_cast<std::size_t>(i)]);
            channel.Values.push_back(v);
            auto entry = std::make_unique<TAllanPersistEntry>(i);
            entry->Min = v - 0.2;
            entry->Max = v + 0.2;
            channel.Persist.push_back(std::move(entry));
        }
    }
    return channels;
}

void BM_AllanPlotFullRedraw(benchmark::State& state) {
    EnsureAllanBenchApplication();
    TOVN_AllanPlot plot;
    plot.setFont(QFont("DejaVu Sans", 9));
    plot.resize(1280, 800);
    plot.SetIntervalMs(1000);
    plot.StartedAt = "2026-03-05 14:07:09";
    const std::vector<TBenchChannel> channels = MakeChannels(24);
    for (auto _ : state) {
        plot.BeginMinMax();
        for (std::size_t c = 0; c < channels.size(); ++c)
            plot.SetMinMax(CAllanTauCount - 1, -15, -10);
        plot.EndMinMax();
        plot.BeginDraw();
        for (const TBenchChannel& channel : channels) {
            plot.DrawPersist(channel.Persist, channel.Colour);
            plot.DrawMeasurement(channel.Values, channel.Colour);
        }
        plot.EndDraw();
        benchmark::DoNotOptimize(plot.Bitmap().constBits());
    }
    state.SetItemsProcessed(state.iterations() * 24);
}
BENCHMARK(BM_AllanPlotFullRedraw)->Unit(benchmark::kMillisecond);

} // namespace
