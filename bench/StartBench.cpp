// Time from a restart of the program to the first frequency of the simulator
// in the value table, on the program's own clock and with its real timers. A
// first start in a folder of its own chooses the simulator and saves its
// windows; each measured run starts again in that folder.

#include <QApplication>
#include <QDialog>

#include <benchmark/benchmark.h>

#include "BenchQt.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

#include "app/Main.h"
#include "app/QTR_AppStart.h"
#include "config/ui/QTR_ConnectionSettings.h"
#include "core/AppPaths.h"
#include "sessions/MultiSource.h"
#include "views/QTR_ChildRegistry.h"
#include "views/tables/TextWin.h"
#include "views/tables/TextWinGrid.h"

namespace {

bool ShowsFrequency(TMainForm& form) {
    for (const TChildItem& item : form.ChildRegistry().Items()) {
        auto* text = dynamic_cast<TTextChild*>(item.Child);
        if (!text) continue;
        for (int row = 1; row < text->DataGrid->RowCount(); ++row)
            for (int col = 1; col < text->DataGrid->ColCount(); ++col) {
                const std::string value = QString::fromStdString(text->DataGrid->Cell(col, row)).trimmed().toStdString();
                if (value.rfind("1000000", 0) == 0 || value.rfind("9999999", 0) == 0) return true;
            }
    }
    return false;
}

TStartOptions Options(const std::string& dir, std::function<int(TAppForms&)> loop) {
    TStartOptions options;
    options.MainForm = DefaultMainFormOptions(dir + "QTR_App_64", {});
    options.MainForm.InstallSignalHandler = false;
    options.MainForm.CreateHotplug = nullptr;
    options.MainForm.RunModal = [](QDialog& dialog) {
        auto* connection = dynamic_cast<TFormConnectionSettings*>(&dialog);
        if (!connection) return int(QDialog::Rejected);
        connection->SetOpenParams("DemoData", 8, 0x0000FF, "Demo PHM", 0);
        return int(QDialog::Accepted);
    };
    options.RunEventLoop = std::move(loop);
    return options;
}

void BM_StartToFirstFrequency(benchmark::State& state) {
    BenchApp();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qtr_start_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string folder = dir.string() + "/";
    SetAppDir(folder);
    Multi_Initialize();
    // The first start: the simulator is chosen, the windows are made and saved.
    RunProgram(Options(folder, [](TAppForms& forms) {
        forms.MainForm->close();
        return 0;
    }));
    Multi_Finalize();
    double seconds = -1;
    for (auto _ : state) {
        Multi_Initialize();
        const auto begin = std::chrono::steady_clock::now();
        RunProgram(Options(folder, [&](TAppForms& forms) {
            // Bounded: 20 s of event loop.
            while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(20)) {
                QApplication::processEvents(QEventLoop::AllEvents, 5);
                if (ShowsFrequency(*forms.MainForm)) {
                    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
                    break;
                }
            }
            forms.MainForm->close();
            return 0;
        }));
        Multi_Finalize();
        state.SetIterationTime(seconds);
    }
    state.counters["seconds"] = seconds;
    SetAppDir(std::string());
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_StartToFirstFrequency)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
