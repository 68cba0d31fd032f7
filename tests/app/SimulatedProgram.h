#pragma once

// The whole program in a program folder of its own, on the simulator's own
// clock: the simulator runs exactly the 100 ms cycles a test asks for, each
// followed by a display tick stepped by hand, and recorded files are played
// back without waiting.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/AppFixture.h"
#include "app/MainSessionRig.h"
#include "app/QTR_AppStart.h"
#include "components/OVN_Channels.h"
#include "components/OVN_Plot.h"
#include "devices/file/OVN_FileDevices.h"
#include "devices/simulator/OVN_SimulState.h"
#include "fakes/Deadline.h"
#include "fakes/SimulStepPacer.h"
#include "logging/ui/LogFileDefinition.h"
#include "sessions/MultiSource.h"
#include "sessions/OVN_SourceDevices.h"
#include "sessions/QTR_CounterSession.h"
#include "views/QTR_ChildRegistry.h"
#include "views/graphic/GraphicWin.h"

// What a plot shows of its own session: its kind, the window's caption, the
// left axis and the scales of the channels in use (those the settings keep).
struct TPlotState {
    TGraphicMode Mode;
    std::string Caption;
    std::string Axis;
    std::vector<std::string> Scales;
    bool operator==(const TPlotState&) const = default;
};

inline void PrintTo(const TPlotState& p, std::ostream* os) {
    *os << "{mode " << static_cast<int>(p.Mode) << ", \"" << p.Caption << "\", axis " << p.Axis << ", scales";
    // Runs of equal scales once, with their length.
    for (std::size_t i = 0; i < p.Scales.size();) {
        std::size_t run = 1;
        while (i + run < p.Scales.size() && p.Scales[i + run] == p.Scales[i])
            ++run;
        *os << " " << run << " x " << p.Scales[i];
        i += run;
    }
    *os << "}";
}

inline TPlotState PlotStateOf(TGraphicChild& plot) {
    TPlotState state{plot.GetGraphicMode(), plot.windowTitle().toStdString(), {}, {}};
    const TOVN_PlotAxis& axis = plot.Grafik->GetAxis(1);
    std::ostringstream text;
    text << axis.UnitsPerDiv << " " << axis.Caption;
    state.Axis = text.str();
    for (std::int32_t channel = 1; channel <= plot.GraphInfo[1].ScaleChannelCount; ++channel) {
        const TScaleInfo& scale = plot.GraphInfo[1].Scale(channel);
        state.Scales.push_back(std::to_string(scale.DivFactor) + "e" + std::to_string(scale.DivExponent) +
                               " " + scale.UnitName);
    }
    return state;
}

// The simulator runs on the test's pacer, played files never wait.
class TDeviceScope {
public:
    explicit TDeviceScope(std::shared_ptr<TStepPacer> pacer)
        : FFactory(DefaultSourceDeviceFactory()), FSimulator(FFactory.Simulator), FFile(FFactory.FileDevice) {
        FFactory.Simulator = [this, pacer](const TSourceDeviceArgs& args) {
            TSourceDeviceFactory::TDevicePtr device = FSimulator(args);
            if (auto* simulator = dynamic_cast<TOVN_SimulDevice*>(device.get())) simulator->SetPacer(pacer);
            return device;
        };
        FFactory.FileDevice = [this](const TSourceDeviceArgs& args, const std::string& name, bool loop) {
            TSourceDeviceFactory::TDevicePtr device = FFile(args, name, loop);
            device->SetTickSource([this] { return FTicks += 100000; });
            if (auto* file = dynamic_cast<TOVN_FileDeviceItem*>(device.get()))
                file->SetSleeper([](std::uint32_t) {});
            return device;
        };
    }
    ~TDeviceScope() {
        FFactory.Simulator = FSimulator;
        FFactory.FileDevice = FFile;
    }
    TDeviceScope(const TDeviceScope&) = delete;
    TDeviceScope& operator=(const TDeviceScope&) = delete;

private:
    TSourceDeviceFactory& FFactory;
    decltype(TSourceDeviceFactory::Simulator) FSimulator;
    decltype(TSourceDeviceFactory::FileDevice) FFile;
    std::atomic<std::uint64_t> FTicks{0};
};

class TSimulatedProgram : public ::testing::Test {
protected:
    static constexpr double CTick = 0.1 / 86400.0;
    static constexpr int CCyclesPerSecond = 10;

    void SetUp() override {
        Multi_Initialize();
        SimulState().Reset(4711);
    }
    void TearDown() override { Multi_Finalize(); }

    TStartOptions Options(std::function<int(TAppForms&)> loop) {
        TStartOptions options;
        options.MainForm = App.Options();
        options.MainForm.Now = [this] { return Clock.load(); };
        // Stepped by hand through Tick.
        options.MainForm.CreateTimer = []() -> std::unique_ptr<TMainTimer> {
            return std::make_unique<TStepTimer>();
        };
        options.MainForm.RunModal = [this](QDialog& dialog) {
            ++Asked;
            return Answer ? Answer(dialog) : int(QDialog::Rejected);
        };
        options.RunEventLoop = [this, loop](TAppForms& forms) {
            Form = forms.MainForm.get();
            const int result = loop(forms);
            Form = nullptr;
            return result;
        };
        return options;
    }

    TStepTimer& DisplayTimer() { return *static_cast<TStepTimer*>(Form->DisplayTimer.get()); }

    // One display tick as the timer would run it, 100 ms on.
    void Tick() {
        Clock.store(Clock.load() + CTick);
        QApplication::processEvents();
        if (DisplayTimer().IsActive()) Form->DisplayTimerTimer();
    }

    // The report thread works on its own: wait, bounded, until it has passed
    // the samples on.
    static bool AwaitSamples(const TOVNSessionItem& session, std::int32_t wanted) {
        return AwaitWithEvents([&] { return Samples(session) >= wanted; }, TDeadline(),
                               std::chrono::milliseconds(5));
    }

    // Simulated seconds: the simulator runs its 100 ms cycles, each followed by
    // a display tick.
    void Run(int seconds) {
        for (int cycle = 0; cycle < seconds * CCyclesPerSecond; ++cycle) {
            Pacer->Step();
            Tick();
        }
    }
    // Until the report thread has taken every byte the simulator wrote; bounded.
    static void AwaitDrained(const TOVNSessionItem& session) {
        TSourceItem* source = Multi_GetSource(session.MultiID);
        if (!source) return;
        PollUntil(
            [&] {
                auto* device = source->GetDevice();
                return !device || device->GetReceiveAmount() == 0;
            },
            TDeadline(), TPoll::Sleep, std::chrono::milliseconds(5));
    }
    static std::int32_t Samples(const TOVNSessionItem& session) {
        return session.PHM_DM->GetSampleCount(-1, hsNone);
    }

    // The simulator, a few seconds on, in the mode the session asks for:
    // phase averages every second, with samples.
    static constexpr std::uint16_t CPhaseAverage1s = 0x1900;
    bool RunUntilPhaseAverages(const TOVNSessionItem& demo) {
        auto running = [&] { return demo.PHM_DM->GetHeaderWord() == CPhaseAverage1s && Samples(demo) > 2; };
        for (int second = 0; second < 20 && !running(); ++second) {
            Run(1);
            AwaitDrained(demo);
        }
        return running();
    }

    // A menu entry or action of the main window, by name.
    void Click(const char* name) {
        auto* item = Form->findChild<QAction*>(name);
        ASSERT_NE(item, nullptr) << name;
        item->trigger();
    }

    // In "New Log Configuration...": source A's counter part, "Frequency",
    // channels 1 and 2. False when the dialog offers no such box.
    static bool ChooseFrequencyOfA(TFormLogFileDefinition& d) {
        for (int i = 0; i < d.comboSource->count(); ++i)
            if (d.comboSource->itemText(i).startsWith(QChar('A'))) d.comboSource->setCurrentIndex(i);
        if (!d.cbSourcePHM->isChecked()) d.cbSourcePHM->click();
        d.btnAdd->click();
        auto* frequency = d.findChild<QCheckBox*>("A_PHM_cbFrequency");
        auto* channels = d.findChild<TOVN_Channels*>("A_PHM_Channels");
        if (!frequency || !channels) return false;
        EXPECT_TRUE(frequency->isEnabled());
        frequency->click();
        channels->SetEnabled(1, true);
        channels->SetEnabled(2, true);
        return true;
    }

    // The dialog of the given class answers; any other is cancelled.
    template <class TDialog> void WhenAsked(std::function<int(TDialog&)> user) {
        Answer = [user](QDialog& dialog) {
            auto* wanted = dynamic_cast<TDialog*>(&dialog);
            if (!wanted) {
                ADD_FAILURE() << "unexpected dialog " << dialog.metaObject()->className();
                return int(QDialog::Rejected);
            }
            // "Ok" that refuses leaves the dialog open, not accepted.
            wanted->setResult(QDialog::Rejected);
            return user(*wanted);
        };
    }

    TGraphicChild* GraphicWindow(TGraphicMode mode) const {
        for (const TChildItem& item : Form->ChildRegistry().Items())
            if (auto* graphic = dynamic_cast<TGraphicChild*>(item.Child);
                graphic && graphic->GetGraphicMode() == mode && graphic->GetSession() == GetSession(0))
                return graphic;
        return nullptr;
    }
    template <class T> T* FirstWindow() const {
        for (const TChildItem& item : Form->ChildRegistry().Items())
            if (auto* window = dynamic_cast<T*>(item.Child)) return window;
        return nullptr;
    }

    TAppFolder App{"simulated"};
    TCounterPartsScope Parts;
    std::shared_ptr<TStepPacer> Pacer = std::make_shared<TStepPacer>();
    TDeviceScope Devices{Pacer};
    // Read by the report thread, which stamps its messages with it.
    std::atomic<double> Clock{46000.5};
    std::function<int(QDialog&)> Answer;
    int Asked = 0;
    TMainForm* Form = nullptr;
};
