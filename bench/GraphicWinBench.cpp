// Cost of the graphic window's two drawing paths with real data managers: the
// full redraw (two bases of 24 channels, 2,048 samples each, persistence on
// everywhere, the widest window) must stay well inside a 16 ms frame, and one
// 100 ms tick with one new sample per channel must be cheap.

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include "BenchQt.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "components/OVN_Channels.h"
#include "components/OVN_Plot.h"
#include "core/App_CommonTypes.h"
#include "data/PHM_DataManagement.h"
#include "sessions/App_Sessions.h"
#include "views/graphic/GraphicWin.h"

namespace {

class TBenchCounter : public TSessionItem {
public:
    explicit TBenchCounter(int index) {
        PHM = std::make_unique<TPHM_DataManagement>(-1, index, false);
        BaseCreate(-1, index);
        SetOpenParams("usb:" + std::to_string(index), 0, 0x00FF00, "Counter");
        SerialNumber = 1000 + index;
    }
    ~TBenchCounter() override { BaseDestroy(); }
    void SetChannels(const TOVN_ChannelData& channels) override { Channels = channels; }
    std::unique_ptr<TDataManagement> CreateDatamanager() override { return nullptr; }
    TDataManagement* GetDataManager() override { return PHM.get(); }
    void AddError(std::int32_t, std::int32_t, const std::string&) override {}
    void AddInfo(std::int32_t, std::int32_t, const std::string&) override {}
    void AddWarning(std::int32_t, std::int32_t, const std::string&) override {}
    void UpdateOptions(std::uint32_t) override {}
    void SetCommand(const std::string&, const std::string&) override {}
    void Debug(std::string&, std::int32_t) override {}
    void DebugFlags(bool, bool) override {}
    bool OpenDevice(std::string&) override { return true; }
    void CloseDevice(bool) override {}
    bool GetReport() override { return false; }

    // Frequency samples of 24 channels, one a second; the second one carries
    // the only full-second mark, so that the window starts with nearly all.
    void Feed(int samples) {
        for (int s = 0; s < samples; ++s) {
            std::string line = FormatNumberText('.', "%04X", 0x2900);
            for (int c = 0; c < 24; ++c)
                line += ";" + FormatNumberText('.', "%26.9f", 10000.0 + 1e-7 * std::sin((N + 5 * c) / 30.0));
            if (++N == 2) PHM->MarkTimeStamp(10);
            PHM->ExtractData(line, Ms += 1000);
        }
    }

    std::unique_ptr<TPHM_DataManagement> PHM;
    std::int64_t Ms = 0;
    int N = 0;
};

struct TSetup {
    TSetup() {
        BenchApp();
        SetCounterPartsFunc([](TSessionItem* session) {
            TCounterParts parts;
            if (auto* c = dynamic_cast<TBenchCounter*>(session)) {
                parts.Session = c;
                parts.PHM = c->PHM.get();
            }
            return parts;
        });
        SetGraphicCounterStateFunc([](TSessionItem*) {
            TGraphicCounterState state;
            state.HasFrequencyData = true;
            return state;
        });
        A.Feed(2048);
        B.Feed(2048);
        Window = std::make_unique<TGraphicChild>(nullptr, 1, &A, nullptr);
        Window->resize(2144, 900);
        Window->SetGraphicMode(gmFreqAbs);
        Window->SetSecondSession(&B);
        Window->SetGraphicModeRight(gmFreqAbs);
        Window->show();
        QApplication::processEvents();
        for (TOVN_Channels* grid : {Window->LeftChannels, Window->RightChannels})
            for (int c = 1; c <= 24; ++c)
                grid->SetPersist(c, true);
        // Two ticks: the first starts both bases, the second fills the picture.
        Window->UpdateDisplay(nullptr);
        Window->CheckPersistBuffer(1);
        Window->CheckPersistBuffer(2);
        for (int k = 0; k < 3; ++k) {
            A.Feed(1);
            B.Feed(1);
            Window->UpdateDisplay(nullptr);
        }
    }
    ~TSetup() {
        Window.reset();
        SetCounterPartsFunc(nullptr);
        SetGraphicCounterStateFunc(nullptr);
    }
    TBenchCounter A{0};
    TBenchCounter B{1};
    std::unique_ptr<TGraphicChild> Window;
};

void BM_GraphicRedraw(benchmark::State& state) {
    TSetup setup;
    for (auto _ : state)
        setup.Window->Redraw();
    state.counters["columns"] = setup.Window->FAnzX;
    state.counters["started"] = setup.Window->FDataX[2][0] != -1;
    state.counters["digest"] = PictureDigest(setup.Window->Grafik->Bitmap());
}
BENCHMARK(BM_GraphicRedraw)->Unit(benchmark::kMillisecond);

// The same window after the ring came round once, so that every channel's
// persistence has a history and is drawn (48 layers). Argument 0 draws
// every persistence column anew from the pictures, 1 from the plot's kept
// runs, as the window does.
void BM_GraphicRedrawPersist(benchmark::State& state) {
    TSetup setup;
    // Five seconds a tick: more at once would count as a gap and restart the picture.
    for (int tick = 0; tick < 420; ++tick) {
        setup.A.Feed(5);
        setup.B.Feed(5);
        setup.Window->UpdateDisplay(nullptr);
    }
    setup.Window->Grafik->SetPersistCache(state.range(0) != 0);
    setup.Window->Redraw();
    const std::int64_t hits = setup.Window->Grafik->PersistCacheHits();
    for (auto _ : state)
        setup.Window->Redraw();
    // Persistence columns drawn from kept runs per redraw (the pictures are
    // as wide as the widest screen, here narrower than the plot).
    state.counters["hit_columns"] = static_cast<double>(setup.Window->Grafik->PersistCacheHits() - hits) /
                                    static_cast<double>(state.iterations());
    state.counters["persist_columns"] = 2.0 * static_cast<double>(setup.Window->MaxPixelX);
    state.counters["digest"] = PictureDigest(setup.Window->Grafik->Bitmap());
}
BENCHMARK(BM_GraphicRedrawPersist)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GraphicTick(benchmark::State& state) {
    TSetup setup;
    for (auto _ : state) {
        state.PauseTiming();
        setup.A.Feed(1);
        setup.B.Feed(1);
        state.ResumeTiming();
        setup.Window->UpdateDisplay(nullptr);
    }
}
BENCHMARK(BM_GraphicTick)->Unit(benchmark::kMicrosecond);

} // namespace
