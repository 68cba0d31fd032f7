// What a lab user sees after a first start on a 1920 x 1080 screen with the
// simulator as source: the bar, the info panel, the status label and the
// windows of the counter, a few seconds after the data began.

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/QTR_Splash.h"
#include "app/SimulatedProgram.h"
#include "components/OVN_Plot.h"
#include "components/OVN_PlotScale.h"
#include "config/ui/QTR_ConfigDialogs.h"
#include "fakes/Deadline.h"
#include "fakes/TempFolder.h"
#include "views/MessageWin.h"
#include "views/tables/TextWin.h"

namespace {

const QSize CLabScreen(1920, 1080);
// Header word of the phase averages every second that the session asks for.
constexpr std::uint16_t CPhaseAverage1s = 0x1900;

bool OnLabScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen && screen->geometry().size() == CLabScreen;
}

// The screen of a process is fixed when it starts: the test runs again in a
// process of its own whose offscreen screen has the lab size. The child is
// spawned by posix_spawn, not by the toolkit's process class: that one starts
// it as a vfork child in this process's memory, whose steps before exec the
// thread sanitizer takes for this process's own.
void RunOnLabScreen(const std::string& test) {
    TTempFolder folder("labscreen");
    folder.Write("screen.json",
                 "{\"screens\": [{\"name\": \"lab\", \"x\": 0, \"y\": 0, \"width\": 1920, "
                 "\"height\": 1080, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("QT_QPA_PLATFORM=", 0) != 0) env.emplace_back(*e);
    env.push_back("QT_QPA_PLATFORM=offscreen:configfile=" + folder.File("screen.json"));
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    std::vector<std::string> args{program, "--gtest_filter=" + test};
    std::vector<char*> argv, envp;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string outputFile = folder.File("output.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(rc, 0) << "the run on the lab screen did not start";
    int status = 0;
    pid_t ended = 0;
    constexpr std::chrono::milliseconds CRunWait = 4 * CLoadedMachineWait;
    PollUntil([&] { return (ended = ::waitpid(pid, &status, WNOHANG)) != 0; }, TDeadline(CRunWait),
              TPoll::Sleep, std::chrono::milliseconds(100));
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        FAIL() << "the run on the lab screen did not end within " << CRunWait.count() << " ms";
    }
    const std::string output = folder.Read("output.txt");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

// Every shown window where it stands, tool windows (info panels, status
// label) over the others, each with the 2-pixel frame of the platform.
QImage LabScreenImage() {
    QImage screen(CLabScreen, QImage::Format_RGB32);
    screen.fill(QColor(0x3A, 0x4A, 0x5A));
    QPainter painter(&screen);
    std::vector<QWidget*> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !(w->windowType() == Qt::Tool)) windows.push_back(w);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowType() == Qt::Tool) windows.push_back(w);
    for (QWidget* w : windows) {
        painter.fillRect(w->frameGeometry(), QColor(0x20, 0x20, 0x20));
        painter.drawImage(w->geometry().topLeft(), w->grab().toImage());
    }
    return screen;
}

void SavePng(const QImage& image, const QString& name) {
    image.save(QDir::current().filePath(name), "PNG");
}

std::string Describe(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// Where a plot draws a channel from a column on: the columns with its
// colour, and those of them that reach the frame lines, where values off the
// scale are cut.
struct TCurve {
    int Columns = 0;
    int AtFrame = 0;
    int LastColumn = -1;
};

TCurve FindCurve(const TOVN_Plot& plot, const QColor& color, int fromColumn) {
    const QImage& image = plot.Bitmap();
    TCurve curve;
    for (int x = std::max(fromColumn, CPlotLeft + 1); x < plot.FrameRight(); ++x) {
        bool drawn = false;
        bool atFrame = false;
        for (int y = CPlotTop + 1; y < plot.PlotBottom(); ++y) {
            if ((image.pixel(x, y) & 0xFFFFFF) != (color.rgb() & 0xFFFFFF)) continue;
            drawn = true;
            if (y <= CPlotTop + 2 || y >= plot.PlotBottom() - 2) atFrame = true;
        }
        if (!drawn) continue;
        ++curve.Columns;
        curve.AtFrame += atFrame ? 1 : 0;
        curve.LastColumn = x;
    }
    return curve;
}

QColor ChannelColor(TMDIChild& window, int channel) {
    const auto c = static_cast<std::uint32_t>(window.GetChannelData().GetColor(channel));
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}

class FirstStartLayout : public TSimulatedProgram {
protected:
    // The first start with the simulator chosen in the connection dialog;
    // Then runs once its phase averages arrive.
    int StartWithSimulator(const std::function<void(TAppForms&, TOVNSessionItem&)>& then) {
        Answer = [](QDialog& dialog) {
            auto* connection = dynamic_cast<TFormConnectionSettings*>(&dialog);
            if (!connection) return int(QDialog::Rejected);
            connection->SetOpenParams("DemoData", 8, 0x0000FF, "Demo PHM", 0);
            return int(QDialog::Accepted);
        };
        return RunProgram(Options([&](TAppForms& forms) {
            auto* demo = dynamic_cast<TOVNSessionItem*>(GetSession(0));
            if (!demo) {
                ADD_FAILURE() << "no session after the first start";
            } else {
                // The session switches the simulator to phase averages, which
                // resets the data; the user's first seconds begin there.
                for (int second = 0; second < 15 && !Running(*demo); ++second)
                    Seconds(*demo, 1);
                EXPECT_TRUE(Running(*demo));
                then(forms, *demo);
            }
            Form->close();
            return 0;
        }));
    }
    static bool Running(const TOVNSessionItem& session) {
        return session.PHM_DM->GetHeaderWord() == CPhaseAverage1s && Samples(session) > 0;
    }
    void Seconds(const TOVNSessionItem& session, int count) {
        for (int second = 0; second < count; ++second) {
            const bool running = Running(session);
            const std::int32_t before = Samples(session);
            Run(1);
            AwaitDrained(session);
            // An empty ring only says the report thread has taken the last
            // report; its sample may still be on the way.
            if (running) AwaitSamples(session, before + 1);
        }
        Tick();
    }
};

TEST_F(FirstStartLayout, TheSimulatorsWindowsFitTheScreenUncovered) {
    if (!OnLabScreen()) {
        RunOnLabScreen("FirstStartLayout.TheSimulatorsWindowsFitTheScreenUncovered");
        return;
    }
    const int result = StartWithSimulator([&](TAppForms& forms, TOVNSessionItem& demo) {
        Seconds(demo, 4);
        SavePng(LabScreenImage(), "FirstStartLayout.png");
        TGraphicChild* freq = GraphicWindow(gmFreqAbs);
        TGraphicChild* diff = GraphicWindow(gmIVCdiff);
        auto* text = FirstWindow<TTextChild>();
        if (freq) {
            SavePng(freq->grab().toImage(), "FirstStartFrequencies.png");
            SavePng(freq->ExportImage(), "FirstStartFrequenciesExport.png");
        }
        if (diff) SavePng(diff->grab().toImage(), "FirstStartIntervalDifferences.png");
        if (text) SavePng(text->grab().toImage(), "FirstStartText.png");

        const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect bar = Form->frameGeometry();
        std::vector<QWidget*> windows;
        for (const TChildItem& item : Form->ChildRegistry().Items())
            if (item.Child) windows.push_back(item.Child);
        for (const auto& info : Form->InfoList)
            windows.push_back(info.get());
        for (QWidget* w : windows) {
            const std::string name = w->windowTitle().toStdString() + " at " + Describe(w->frameGeometry());
            EXPECT_GT(w->frameGeometry().top(), bar.bottom()) << name << " covers the bar";
            EXPECT_TRUE(work.contains(w->frameGeometry())) << name << " leaves the screen";
        }
        EXPECT_FALSE(Form->InfoList.empty());
        const QRect info = Form->InfoList.empty() ? QRect() : Form->InfoList.front()->frameGeometry();
        if (TMDIChild* messages = Form->MessageChild()) {
            EXPECT_FALSE(messages->frameGeometry().intersects(info))
                << "messages " << Describe(messages->frameGeometry()) << ", info " << Describe(info);
        }
        if (forms.SplashForm && forms.SplashForm->isVisible()) {
            EXPECT_FALSE(forms.SplashForm->frameGeometry().intersects(info))
                << "status label " << Describe(forms.SplashForm->frameGeometry()) << ", info "
                << Describe(info);
        }
    });
    EXPECT_EQ(result, 0);
}

TEST_F(FirstStartLayout, TheFirstSecondsAreReadableAndCenterBringsTheDifferencesIn) {
    const int result = StartWithSimulator([&](TAppForms&, TOVNSessionItem& demo) {
        TGraphicChild* freq = GraphicWindow(gmFreqAbs);
        TGraphicChild* diff = GraphicWindow(gmIVCdiff);
        ASSERT_TRUE(freq && diff);
        Seconds(demo, 8);
        // The simulator's frequencies, a few mHz off, show as curves at the
        // default scale of a new plot, 1 mHz per division, cut where they
        // stray further.
        for (int channel = 1; channel <= 4; ++channel) {
            const TCurve curve = FindCurve(*freq->Grafik, ChannelColor(*freq, channel), 0);
            EXPECT_GE(curve.Columns, 6) << "frequency channel " << channel;
            EXPECT_GT(curve.Columns, curve.AtFrame) << "frequency channel " << channel;
        }
        SavePng(freq->Grafik->Bitmap(), "FirstSecondsFrequencies.png");

        // Its interval differences, tens of microseconds off and as far apart
        // from one second to the next, are cut at the default 10 ns per
        // division: "Range ++" four times gives 100 µs, "Center" then moves
        // the next columns onto the centre line.
        int drawnBefore = 0;
        for (int channel = 2; channel <= 4; ++channel) {
            const TCurve curve = FindCurve(*diff->Grafik, ChannelColor(*diff, channel), 0);
            EXPECT_GE(curve.Columns, 6) << "difference channel " << channel;
            drawnBefore = std::max(drawnBefore, curve.LastColumn);
        }
        EXPECT_GT(FindCurve(*diff->Grafik, ChannelColor(*diff, 2), 0).AtFrame, 0);
        SavePng(diff->Grafik->Bitmap(), "FirstSecondsDifferences.png");
        for (int click = 0; click < 4; ++click)
            diff->findChild<QPushButton*>("BtnRange_pp")->click();
        EXPECT_DOUBLE_EQ(diff->Grafik->GetAxis(1).UnitsPerDiv, 1e-4);
        diff->findChild<QPushButton*>("BtnCenter")->click();
        Seconds(demo, 8);
        for (int channel = 2; channel <= 4; ++channel) {
            // The first new column may still join the last cut value.
            const TCurve curve = FindCurve(*diff->Grafik, ChannelColor(*diff, channel), drawnBefore + 2);
            EXPECT_GE(curve.Columns, 6) << "difference channel " << channel;
            EXPECT_EQ(curve.AtFrame, 0) << "difference channel " << channel;
        }
        SavePng(diff->Grafik->Bitmap(), "FirstSecondsDifferencesCentered.png");
    });
    EXPECT_EQ(result, 0);
}

} // namespace

// Expert mode by the access code as start parameter: the first start makes the
// heartbeat window below the bar; the simulator reports no second-generation
// counter, whose module alone sends heartbeats, so its version closes it.
TEST_F(FirstStartLayout, AnAccessCodeStartMakesTheHeartbeatWindowTheSimulatorClosesIt) {
    Answer = [](QDialog& dialog) {
        auto* connection = dynamic_cast<TFormConnectionSettings*>(&dialog);
        if (!connection) return int(QDialog::Rejected);
        connection->SetOpenParams("DemoData", 8, 0x0000FF, "Demo PHM", 0);
        return int(QDialog::Accepted);
    };
    using TIds = std::vector<std::int32_t>;
    auto ids = [this] {
        TIds result;
        for (const TChildItem& item : Form->ChildRegistry().Items())
            if (item.Child) result.push_back(item.ViewId);
        return result;
    };
    TStartOptions options = Options([&](TAppForms&) {
        EXPECT_TRUE(Form->Profi);
        EXPECT_EQ(ids(), (TIds{vtMessage, vtGraphic, vtGraphic, vtText, vtIvc, vtDebug}));
        if (auto* demo = dynamic_cast<TOVNSessionItem*>(GetSession(0))) {
            // The display tick takes the version's news from the session.
            for (int second = 0; second < 8 && ids().size() == 6; ++second)
                Seconds(*demo, 1);
            EXPECT_FALSE(demo->FVersionText.empty());
        } else {
            ADD_FAILURE() << "no session after the first start";
        }
        EXPECT_EQ(ids(), (TIds{vtMessage, vtGraphic, vtGraphic, vtText, vtIvc}));
        Form->close();
        return 0;
    });
    options.MainForm.Params = {"Rq7m?Lw/Tz"};
    EXPECT_EQ(RunProgram(std::move(options)), 0);
}
