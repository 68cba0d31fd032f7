// The digital-input window feeds every card panel its input word on each display
// tick: eight cards of 32 lamps, each with a new word and a repaint.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFont>
#include <QWidget>

#include <array>
#include <cstdint>

#include "components/OVN_Signals.h"
#include "core/OVN_DGXData.h"

namespace {

// Widgets need an application object; the benchmark runner owns main(). It is
// never destroyed: at exit Qt's own statics may already be gone.
int gSignalsArgc = 1;
char gSignalsName[] = "qtr_bench";
char* gSignalsArgv[] = {gSignalsName, nullptr};

void EnsureSignalsBenchApplication() {
    if (QApplication::instance() != nullptr) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(gSignalsArgc, gSignalsArgv);
}

void BM_SignalsEightCardsSetValueAndRepaint(benchmark::State& state) {
    EnsureSignalsBenchApplication();
    QWidget window;
    window.setFont(QFont("DejaVu Sans", 7));
    window.resize(583, 8 * 57);
    std::array<TDGXData, CDGXCardCount> cards;
    std::array<TDGXPanel*, CDGXCardCount> panels{};
    for (int i = 0; i < CDGXCardCount; ++i) {
        cards[static_cast<std::size_t>(i)].SetName(1, "Input 1");
        auto* panel = new TDGXPanel(&window);
        panel->SetLowBitFirst(i % 2 == 0);
        panel->SetInputData(&cards[static_cast<std::size_t>(i)]);
        panel->setGeometry(0, i * 57, 583, panel->height());
        panels[static_cast<std::size_t>(i)] = panel;
    }
    window.show();

    std::uint32_t word = 0x12AB00FF;
    for (auto _ : state) {
        // A walking bit keeps every panel's word changing.
        word = (word << 1) | (word >> 31);
        for (TDGXPanel* panel : panels) {
            panel->SetValue(word);
            panel->repaint();
        }
    }
    state.SetItemsProcessed(state.iterations() * CDGXCardCount);
}
BENCHMARK(BM_SignalsEightCardsSetValueAndRepaint)->Unit(benchmark::kMicrosecond);

} // namespace
