// "Change Source..." from the simulator to "Test data", as a lab user does it
// through the menus and the connection dialog: a measurement log of the source
// goes with it and the log menus follow, and a file that holds no reports says
// so while the tables stay readable.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/SimulatedProgram.h"
#include "components/OVN_Channels.h"
#include "config/ui/QTR_ConfigDialogs.h"
#include "core/QTR_Settings.h"
#include "fakes/Deadline.h"
#include "logging/QTR_MultiSampler.h"
#include "logging/ui/LogFileDefinition.h"
#include "sessions/QTR_CounterSession.h"
#include "views/tables/IvcWin.h"
#include "views/tables/TextWin.h"
#include "views/tables/TextWinGrid.h"

namespace {

// Every header at the header font and every value at the grid's font fit
// their columns, and the columns fit the grid's width.
void ExpectWhole(const TTableGrid& grid, int headerFont) {
    int sum = grid.columnWidth(0);
    for (int col = 1; col < grid.ColCount(); ++col) {
        sum += grid.columnWidth(col);
        EXPECT_LE(grid.MeasureText(grid.Cell(col, 0), headerFont), grid.columnWidth(col))
            << grid.Cell(col, 0);
        for (int row = 1; row < grid.RowCount(); ++row)
            EXPECT_LE(grid.MeasureText(grid.Cell(col, row), grid.FontSize()), grid.columnWidth(col))
                << grid.Cell(col, row);
    }
    EXPECT_LE(sum, grid.ClientWidth());
}

class ChangeSourceToTestData : public TSimulatedProgram {
protected:
    TOVNSessionItem* Counter() const { return dynamic_cast<TOVNSessionItem*>(GetSession(0)); }

    // "New Log Configuration...": source A, "Frequency", channels 1 and 2.
    void DefineFrequencyLog() {
        WhenAsked<TFormLogFileDefinition>([](TFormLogFileDefinition& d) {
            if (!ChooseFrequencyOfA(d)) {
                ADD_FAILURE() << "no frequency box for source A";
                return int(QDialog::Rejected);
            }
            d.btnOk->click();
            return d.result();
        });
        Click("cmdLogNewDef");
    }

    // Source > "Change Source..." > "Test data" with the file > Ok; the
    // replacement runs at the next display tick.
    void ChangeToTestData(const std::string& file) {
        WhenAsked<TFormConnectionSettings>([file](TFormConnectionSettings& d) {
            d.rbFile->click();
            d.LocalFilename->setText(QString::fromStdString(file));
            d.OkBtn->click();
            return d.result();
        });
        Click("SourceChange");
        Tick();
    }

    // The "&Logging" entries below the separator, one per log definition.
    std::vector<QAction*> LogEntries() const {
        const QList<QAction*> actions = Form->Logging1->actions();
        const qsizetype start = actions.indexOf(Form->cmdLineLogFile);
        return start < 0 ? std::vector<QAction*>{}
                         : std::vector<QAction*>(actions.begin() + start + 1, actions.end());
    }

    std::vector<std::string> MessagesOf(std::int32_t messageClass) const {
        std::vector<std::string> texts;
        for (const TMessageItem& m : Form->MessagesCopy())
            if (m.MessageClass == messageClass) texts.push_back(m.Text);
        return texts;
    }

    void SavePng(QWidget& widget, const std::string& name) {
        widget.grab().toImage().save(QDir::current().filePath(QString::fromStdString(name)), "PNG");
    }

    // Each time a first start, as the last run's settings are dropped.
    void StartOnTheSimulatorThen(const std::function<void()>& steps) {
        std::filesystem::remove(App.Folder.File("QTR_App_64.ini"));
        Answer = [](QDialog& dialog) {
            auto* connection = dynamic_cast<TFormConnectionSettings*>(&dialog);
            if (!connection) return int(QDialog::Rejected);
            connection->SetOpenParams("DemoData", ctDemoNone, 0x00FF00, "Demo PHM", stCounter);
            return int(QDialog::Accepted);
        };
        const int result = RunProgram(Options([&](TAppForms&) {
            TOVNSessionItem* demo = Counter();
            EXPECT_TRUE(demo && RunUntilPhaseAverages(*demo));
            if (demo && !HasFailure()) steps();
            Form->close();
            return 0;
        }));
        EXPECT_EQ(result, 0);
    }
};

// Whether the source is changed to a recording or removed, a log that read
// only from it goes with it: its "&Logging" entry, whose commands would reach
// nothing, goes too, and the user is told once.
TEST_F(ChangeSourceToTestData, ALogThatWentWithItsSourceLeavesTheLoggingMenuAndTheUserIsTold) {
    const std::string recording = App.Folder.Dir() + "Bench_OVN_ReportData.txt";
    App.Folder.Write("Bench_OVN_ReportData.txt",
                     "7016;10\r\n0900; 10000000.00000000000; 10000000.00000000000\r\n"
                     "7016;11\r\n0900; 10000000.00000000001; 10000000.00000000002\r\n");
    for (const char* how : {"SourceChange", "SourceRemove"}) {
        SCOPED_TRACE(how);
        const std::string way = how;
        StartOnTheSimulatorThen([&] {
            DefineFrequencyLog();
            ASSERT_EQ(LogEntries().size(), 1u);
            const TLogDefinition* defined = Form->MultiSampler->GetLogDefinition(0);
            ASSERT_NE(defined, nullptr);
            const std::string file = defined->GetFileName();
            QMenu* sub = LogEntries().front()->menu();
            ASSERT_NE(sub, nullptr);
            EXPECT_EQ(sub->actions().front()->text(), "Close Log File");

            if (way == "SourceChange") {
                ChangeToTestData(recording);
                ASSERT_NE(Counter(), nullptr);
                EXPECT_EQ(Counter()->GetOpenString(), recording);
            } else {
                Click("SourceRemove");
                Tick();
                EXPECT_EQ(GetSession(0), nullptr);
            }
            EXPECT_EQ(Form->MultiSampler->GetLogDefinition(0), nullptr);
            EXPECT_TRUE(LogEntries().empty());
            EXPECT_FALSE(Form->LoggingActive());
            const std::vector<std::string> warnings = MessagesOf(1);
            EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                                 "Log configuration removed with Source A: " + file),
                      1)
                << ::testing::PrintToString(warnings);
            Click("cmdSaveSettings");
            EXPECT_EQ(Settings->ReadString("Log_DefsCount", ""), "0");
        });
    }
}

// A plain text file, shorter than any report header, chosen as test data: the
// user hears that it holds no readable reports, and the tables drop the
// simulator's values and keep the font they had, with every header whole.
TEST_F(ChangeSourceToTestData, APlainTextFileIsToldAsHoldingNoReportsAndTheTablesStayReadable) {
    const std::string hello = App.Folder.Dir() + "hello.txt";
    App.Folder.Write("hello.txt", "hello\n");
    StartOnTheSimulatorThen([&] {
        Run(3);
        auto* text = FirstWindow<TTextChild>();
        auto* ivc = FirstWindow<TIvcChild>();
        ASSERT_TRUE(text && ivc);
        SavePng(*text, "TestDataTextBefore.png");
        SavePng(*ivc, "TestDataIvcBefore.png");
        const int textFont = text->DataGrid->FontSize();
        const int ivcFont = ivc->DataGrid->FontSize();

        ChangeToTestData(hello);
        TOVNSessionItem* played = Counter();
        ASSERT_NE(played, nullptr);
        EXPECT_EQ(played->GetOpenString(), hello);
        PollUntil(
            [&] {
                if (!played->Connected) return true;
                Tick();
                return false;
            },
            TDeadline(), TPoll::Sleep, std::chrono::milliseconds(5));
        EXPECT_FALSE(played->Connected);
        for (int round = 0; round < 10; ++round)
            Tick();
        const std::vector<std::string> errors = MessagesOf(0);
        EXPECT_EQ(std::count(errors.begin(), errors.end(), "The file holds no readable reports: " + hello), 1)
            << ::testing::PrintToString(errors);
        SavePng(*text, "TestDataTextAfter.png");
        SavePng(*ivc, "TestDataIvcAfter.png");
        // The simulator's values went with it; what the tables show fits.
        EXPECT_EQ(text->DataGrid->Cell(1, 1), " no data");
        EXPECT_EQ(ivc->DataGrid->Cell(1, 1), "no data");
        ExpectWhole(*text->DataGrid, text->CaptionFontSize);
        ExpectWhole(*ivc->DataGrid, ivc->HeaderFontSize);
        EXPECT_EQ(text->DataGrid->FontSize(), textFont);
        EXPECT_EQ(ivc->DataGrid->FontSize(), ivcFont);
    });
}

// The "Interval Difference" plot of a source's default windows stays what it
// is when the source is changed to another connection: the simulator to its
// own recording as test data, and the recording back to the simulator, each
// time with the same caption and scales, showing the new session's intervals,
// and so again after a restart. A counter without interval counter (the
// simulator with its interval part switched off) closes it, once it tells so.
TEST_F(ChangeSourceToTestData, TheIntervalDifferencePlotKeepsItsKindThroughAChangeAndARestart) {
    // The plot's session runs (the simulator steps, a recording plays) until
    // the plot has interval differences to show; bounded.
    auto showsIntervals = [this](TGraphicChild& plot) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            TOVNSessionItem* counter = Counter();
            if (plot.GraphInfo[1].Available && counter && counter->IVC_DM->GetSampleCount(-1, hsNone) >= 5)
                return true;
            // The pacer waits for a simulator that runs: a played file only ticks.
            if (counter && counter->GetOpenString() == "DemoData") {
                Run(1);
                AwaitDrained(*counter);
            } else {
                Tick();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return false;
    };
    auto restart = [this](const std::function<void()>& steps) {
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
        QCoreApplication::exec();
        EXPECT_EQ(RunProgram(Options([&](TAppForms&) {
                      steps();
                      Form->close();
                      return 0;
                  })),
                  0);
    };
    auto toSimulator = [this] {
        WhenAsked<TFormConnectionSettings>([](TFormConnectionSettings& d) {
            d.SetOpenParams("DemoData", ctDemoNone, d.GetColor(), d.GetFriendlyName(), stCounter);
            return int(QDialog::Accepted);
        });
        Click("SourceChange");
        Tick();
    };

    TPlotState first{};
    // As at first, under the source's name now (leaving the simulator, the
    // connection dialog renames "Demo PHM" to "PHM").
    auto asFirst = [&first, this] {
        TPlotState expected = first;
        expected.Caption = "[A: " + Counter()->GetFriendlyName() + "] Graph: Interval Difference";
        return expected;
    };
    std::string recording;
    {
        SCOPED_TRACE("the simulator to its recording");
        StartOnTheSimulatorThen([&] {
            TGraphicChild* plot = GraphicWindow(gmIVCdiff);
            ASSERT_NE(plot, nullptr);
            ASSERT_TRUE(showsIntervals(*plot));
            first = PlotStateOf(*plot);
            EXPECT_EQ(first.Caption, "[A: Demo PHM] Graph: Interval Difference");
            EXPECT_EQ(first.Scales.size(), 4u) << ::testing::PrintToString(first);
            // The info window's test-data switch records the reports as text.
            Form->DebugEnable(0, 0, 0, true);
            Run(15);
            AwaitDrained(*Counter());
            Form->DebugEnable(0, 0, 0, false);
            for (const auto& entry : std::filesystem::directory_iterator(App.Folder.Dir() + "Debug"))
                if (entry.path().filename().string().ends_with("_A_OVN_ReportData.txt"))
                    recording = entry.path();
            ASSERT_FALSE(recording.empty());

            ChangeToTestData(recording);
            ASSERT_TRUE(Counter() && Counter()->GetOpenString() == recording);
            EXPECT_EQ(GraphicWindow(gmIVCdiff), plot);
            EXPECT_EQ(PlotStateOf(*plot), asFirst());
            EXPECT_TRUE(showsIntervals(*plot));
            SavePng(*plot, "IntervalPlotOnTestData.png");
        });
    }
    if (HasFailure()) return;
    {
        SCOPED_TRACE("restarted on the recording, then back to the simulator");
        restart([&] {
            TGraphicChild* plot = GraphicWindow(gmIVCdiff);
            ASSERT_NE(plot, nullptr);
            EXPECT_EQ(PlotStateOf(*plot), asFirst());
            toSimulator();
            ASSERT_TRUE(Counter() && Counter()->GetOpenString() == "DemoData");
            EXPECT_EQ(GraphicWindow(gmIVCdiff), plot);
            EXPECT_EQ(PlotStateOf(*plot), asFirst());
            EXPECT_TRUE(showsIntervals(*plot));
            SavePng(*plot, "IntervalPlotOnSimulator.png");
        });
    }
    {
        SCOPED_TRACE("restarted on the simulator, then to a counter without interval counter");
        restart([&] {
            QPointer<TGraphicChild> plot = GraphicWindow(gmIVCdiff);
            ASSERT_FALSE(plot.isNull());
            EXPECT_EQ(PlotStateOf(*plot), asFirst());
            ChangeToTestData(recording);
            EXPECT_EQ(GraphicWindow(gmIVCdiff), plot);
            // The counter without interval counter: the simulator made with
            // its interval part switched off.
            TSourceDeviceFactory& factory = DefaultSourceDeviceFactory();
            const auto withIntervals = factory.Simulator;
            factory.Simulator = [withIntervals](const TSourceDeviceArgs& args) {
                SimulState().SetDemoOptions(true, false);
                return withIntervals(args);
            };
            toSimulator();
            factory.Simulator = withIntervals;
            ASSERT_TRUE(Counter() && Counter()->GetOpenString() == "DemoData");
            for (int second = 0; second < 20 && plot && !plot->Closing(); ++second)
                Run(1);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Told: its interval-counter copy is gone.
            EXPECT_EQ(GetSessionCopy(0), nullptr);
            EXPECT_TRUE(plot.isNull()) << ::testing::PrintToString(PlotStateOf(*plot));
            EXPECT_NE(GraphicWindow(gmFreqAbs), nullptr);
        });
    }
}

} // namespace
