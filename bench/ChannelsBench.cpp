// Every view repaints its channel grid whenever a channel is switched, selected
// or recoloured; a full repaint draws all 24 cells with Ids and marks.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>

#include "components/OVN_Channels.h"

namespace {

// Widgets need an application object; the benchmark runner owns main(). It is
// never destroyed: at exit Qt's own statics may already be gone.
int gChannelsBenchArgc = 1;
char gChannelsBenchName[] = "qtr_bench";
char* gChannelsBenchArgv[] = {gChannelsBenchName, nullptr};
QApplication* gChannelsBenchApp = nullptr;

void EnsureChannelsBenchApplication() {
    if (QApplication::instance() != nullptr) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    gChannelsBenchApp = new QApplication(gChannelsBenchArgc, gChannelsBenchArgv);
}

void BM_ChannelsFullRepaint(benchmark::State& state) {
    EnsureChannelsBenchApplication();
    TOVN_Channels grid;
    grid.setFont(QFont("DejaVu Sans", 8));
    grid.SetCellSize(static_cast<int>(state.range(0)));
    TOVN_ChannelData data = grid.GetChannelData();
    for (int n = 1; n <= 24; n += 5)
        data.SetEnabled(n, false);
    for (int n = 2; n <= 24; n += 4)
        data.SetPersist(n, true);
    data.Selected = 3;
    grid.SetChannelData(data);
    QImage image(grid.size(), QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&image);
        grid.PaintGrid(painter);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(state.iterations() * 24);
}
BENCHMARK(BM_ChannelsFullRepaint)->Arg(15)->Arg(40)->Unit(benchmark::kMicrosecond);

} // namespace
