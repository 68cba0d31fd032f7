// The whole program in a program folder of its own: a first start on the
// simulator, a minute of measuring on the simulator's own clock with the display
// tick stepped by hand, a recording played back as a second source, and a second
// start that finds everything again.

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/QTR_MainAction.h"
#include "app/ProgramState.h"
#include "app/SimulatedProgram.h"
#include "components/OVN_AllanPlot.h"
#include "components/OVN_Channels.h"
#include "components/OVN_Plot.h"
#include "config/ui/QTR_ConfigDialogs.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_CounterSession.h"
#include "views/allan/AllanWin.h"
#include "views/graphic/GraphicViewSelection.h"
#include "views/graphic/GraphicWin.h"
#include "views/tables/TextWin.h"
#include "views/tables/TextWinGrid.h"

namespace {

// Header word of the phase averages every second that the session asks for.
constexpr std::uint16_t CPhaseAverage1s = 0x1900;

struct TWindowState {
    std::int32_t ViewId;
    std::int32_t Session;
    bool Copy;
    std::int32_t GraphicMode;
    QRect Bounds;
    std::vector<bool> Columns;
    bool operator==(const TWindowState&) const = default;
};

void PrintTo(const TWindowState& w, std::ostream* os) {
    *os << "{view " << w.ViewId << ", session " << w.Session << (w.Copy ? "'" : "") << ", mode "
        << w.GraphicMode << ", " << w.Bounds.x() << "," << w.Bounds.y() << " " << w.Bounds.width() << "x"
        << w.Bounds.height() << ", columns";
    for (bool c : w.Columns)
        *os << (c ? " 1" : " 0");
    *os << "}";
}

class EndToEnd : public TSimulatedProgram {
protected:
    // The widget as the display tick leaves it, saved in the build folder for a look.
    QImage SavePng(QWidget& widget, const QString& name) {
        // A plot painted afresh asks its window for the data again, which the
        // next display tick draws.
        widget.grab();
        Tick();
        const QImage image = widget.grab().toImage();
        image.save(QDir::current().filePath(name), "PNG");
        return image;
    }

    std::vector<TWindowState> Windows() const {
        std::vector<TWindowState> result;
        for (const TChildItem& item : Form->ChildRegistry().Items()) {
            if (!item.Child || item.ViewId == vtMessage) continue;
            const TSessionItem* session = item.Child->GetSession();
            const auto* graphic = dynamic_cast<const TGraphicChild*>(item.Child);
            result.push_back({item.ViewId, session ? session->Index.load() : -1, session && session->IsCopy,
                              graphic ? graphic->GetGraphicMode() : -1,
                              QRect(item.Child->pos(), item.Child->size()), item.Child->GetColumns()});
        }
        return result;
    }
    static std::vector<TSessionState> Sessions() { return SessionStates(); }
    std::vector<QColor> ChannelColors(TMDIChild& window, int count) const {
        std::vector<QColor> colors;
        for (int n = 1; n <= count; ++n)
            colors.push_back(ToQColor(window.GetChannelData().GetColor(n)));
        return colors;
    }

    std::vector<TWindowState> Before;
    std::vector<TSessionState> SessionsBefore;
    std::string Recording;

    void FirstRun();
};

void EndToEnd::FirstRun() {
    EXPECT_EQ(Asked, 1);
    auto* demo = dynamic_cast<TOVNSessionItem*>(GetSession(0));
    if (!demo) {
        ADD_FAILURE() << "no session after the first start";
        return;
    }
    EXPECT_TRUE(demo->Connected);
    EXPECT_EQ(demo->GetFriendlyName(), "Demo PHM");
    EXPECT_TRUE(DisplayTimer().IsActive());
    using TIds = std::vector<std::int32_t>;
    TIds ids;
    for (const TChildItem& item : Form->ChildRegistry().Items())
        if (item.Child) {
            ids.push_back(item.ViewId);
            EXPECT_TRUE(item.Child->isVisible()) << item.Child->windowTitle().toStdString();
        }
    EXPECT_EQ(ids, (TIds{vtMessage, vtGraphic, vtGraphic, vtText, vtIvc}));

    // The info window's test-data switch records the reports as text. The
    // simulator starts in mode 0; the session's commands switch it to phase
    // averages on its own grid, a few seconds on, which resets the data.
    Form->DebugEnable(0, 0, 0, true);
    auto running = [&] { return demo->PHM_DM->GetHeaderWord() == CPhaseAverage1s && Samples(*demo) > 0; };
    for (int second = 0; second < 15 && !running(); ++second) {
        Run(1);
        AwaitDrained(*demo);
    }
    ASSERT_TRUE(running()) << std::hex << demo->PHM_DM->GetHeaderWord();
    const std::int32_t first = Samples(*demo);

    // "New Graphic Window..." with the Allan deviation of the frequencies.
    Answer = [](QDialog& dialog) {
        auto* graphic = dynamic_cast<TFormGraphicViewSelection*>(&dialog);
        if (!graphic) return int(QDialog::Rejected);
        graphic->rbPHM->click();
        graphic->rbADEVFreq->click();
        return int(QDialog::Accepted);
    };
    Form->findChild<QAction*>("ViewGraphic")->trigger();
    auto* allan = FirstWindow<TAllanChild>();
    ASSERT_NE(allan, nullptr) << ::testing::PrintToString(Windows());
    EXPECT_NE(allan->windowTitle().toStdString().find("ADEV[Freq]"), std::string::npos)
        << allan->windowTitle().toStdString();

    Run(60);
    // One a second, give or take the edge of the last one.
    EXPECT_TRUE(AwaitSamples(*demo, first + 59)) << Samples(*demo);
    Tick();
    Form->DebugEnable(0, 0, 0, false);

    TGraphicChild* freq = GraphicWindow(gmFreqAbs);
    ASSERT_NE(freq, nullptr);
    const std::vector<QColor> colors = ChannelColors(*freq, 4);
    SavePng(*freq, "EndToEndFrequencies.png");
    const std::vector<int> plotted = CountColors(SavePng(*freq->Grafik, "EndToEndFrequencyPlot.png"), colors);
    for (std::size_t n = 0; n < plotted.size(); ++n)
        EXPECT_GT(plotted[n], 30) << "channel " << n + 1;

    auto* text = FirstWindow<TTextChild>();
    ASSERT_NE(text, nullptr);
    SavePng(*text, "EndToEndText.png");
    int frequencies = 0;
    for (int row = 1; row < text->DataGrid->RowCount(); ++row)
        for (int col = 1; col < text->DataGrid->ColCount(); ++col) {
            const std::string cell = text->DataGrid->Cell(col, row);
            const std::string value = QString::fromStdString(cell).trimmed().toStdString();
            if (value.rfind("1000000", 0) == 0 || value.rfind("9999999", 0) == 0) ++frequencies;
        }
    EXPECT_GE(frequencies, 4);

    const std::vector<int> curve =
        CountColors(SavePng(*allan->Grafik, "EndToEndAllanPlot.png"), ChannelColors(*allan, 4));
    SavePng(*allan, "EndToEndAllan.png");
    int drawn = 0;
    for (int count : curve)
        drawn += count;
    EXPECT_GT(drawn, 30);

    for (const auto& entry : std::filesystem::directory_iterator(App.Folder.Dir() + "Debug"))
        if (entry.path().filename().string().ends_with("_A_OVN_ReportData.txt")) Recording = entry.path();
    ASSERT_FALSE(Recording.empty());
    // Phase reports of the running mode; the first of them only sets the phase.
    std::int32_t recorded = 0;
    std::ifstream lines(Recording);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("1900;", 0) == 0) ++recorded;
    EXPECT_GE(recorded, 60);

    // The recording as a second source.
    Answer = [&](QDialog& dialog) {
        auto* connection = dynamic_cast<TFormConnectionSettings*>(&dialog);
        if (!connection) return int(QDialog::Rejected);
        connection->SetOpenParams(Recording, 4, 0x00FF00, "Recorded", 0);
        return int(QDialog::Accepted);
    };
    Form->findChild<QAction*>("SourceNew")->trigger();
    auto* played = dynamic_cast<TOVNSessionItem*>(GetSession(1));
    if (played) {
        EXPECT_EQ(played->GetOpenString(), Recording);
        EXPECT_TRUE(AwaitSamples(*played, recorded - 1)) << Samples(*played) << " of " << recorded;
        Tick();
        // The recording of a clean stream plays as one.
        for (const TMessageItem& message : Form->MessagesCopy())
            EXPECT_EQ(message.Text.find("missing"), std::string::npos)
                << "session " << message.SessionId << ": " << message.Text;
    } else {
        ADD_FAILURE() << "the recording was not opened";
    }
}

// One "Change Source..." of the table below: the session it changes, what it
// changes it to and how far the new source gets before the next row.
enum class TAfter { Playing, Ended };
struct TChangeStep {
    std::int32_t Session;
    // "Rec1" is the recording, "Rec2" to "Rec4" are copies of it, "Bad1" to
    // "Bad4" damaged copies.
    std::string Target;
    std::string Markers;
    TAfter After;
};

void PrintTo(const TChangeStep& step, std::ostream* os) {
    *os << "session " << step.Session << " -> " << step.Target << step.Markers
        << (step.After == TAfter::Playing ? ", playing" : ", to its end");
}

// The recording as a file cut by a crash or written over looks: its reports
// with garbage lines among them (binary noise, cut and overlong lines, fields
// that are no numbers, headers of other modes) and a last report cut short.
void WriteDamagedCopy(const std::string& from, const std::string& to, unsigned seed) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    std::mt19937 random(seed);
    const std::vector<std::string> garbage = {
        std::string("\x00\xff\x13\x37 7\x90\x01;", 10),
        "1900;",
        "1900;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;",
        "7FFF;zz;yy",
        std::string(5000, 'A'),
        "1900; 1.5e999; -nan; 0x12; 99999999999999999999999;",
        ";;;;",
        "\r",
        "7001",
        "0900; 1; 2; 3; 4",
        "19000000000000000000;1;2;3",
        "7F51;3;",
    };
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        out << line << "\n";
        if (n % 3 != 0) continue;
        if (random() % 4 == 0) {
            std::string noise(static_cast<std::size_t>(random() % 200), '\0');
            for (char& c : noise) {
                const auto byte = static_cast<char>(random() % 256);
                c = byte == '\n' ? '\0' : byte;
            }
            out << noise << "\n";
        } else {
            out << garbage[random() % garbage.size()] << "\n";
        }
    }
    out << "1900; 12";
}

// Played files on a clock of the test's own, so that a paced file ("Simulate
// report interval") plays exactly as far as the test lets it.
class TPlaybackClock {
public:
    TPlaybackClock() : FFactory(DefaultSourceDeviceFactory()), FFile(FFactory.FileDevice) {
        FFactory.FileDevice = [this](const TSourceDeviceArgs& args, const std::string& name, bool loop) {
            TSourceDeviceFactory::TDevicePtr device = FFile(args, name, loop);
            device->SetTickSource([this] { return FMs.load(); });
            return device;
        };
    }
    ~TPlaybackClock() { FFactory.FileDevice = FFile; }
    TPlaybackClock(const TPlaybackClock&) = delete;
    TPlaybackClock& operator=(const TPlaybackClock&) = delete;
    void Advance(std::uint64_t ms) { FMs += ms; }

private:
    TSourceDeviceFactory& FFactory;
    decltype(TSourceDeviceFactory::FileDevice) FFile;
    std::atomic<std::uint64_t> FMs{1000000};
};

// "Change Source..." of a first and of a second source between two
// recordings, with and without "Simulate report interval", while one plays
// and after its end, to the simulator and back: each time the session object
// is replaced, its windows follow it, the other source's windows stay with
// theirs, and the data keep coming.
TEST_F(EndToEnd, ChangeSourceBetweenRecordingsAndTheSimulator) {
    TPlaybackClock playback;
    auto connectTo = [this](const std::string& openString, std::int32_t type, const std::string& name) {
        Answer = [openString, type, name](QDialog& dialog) {
            auto* connection = dynamic_cast<TFormConnectionSettings*>(&dialog);
            if (!connection) return int(QDialog::Rejected);
            connection->SetOpenParams(openString, type, 0x00FF00, name, 0);
            return int(QDialog::Accepted);
        };
    };
    // A played file is open for one source only: the second source plays copies.
    const std::vector<TChangeStep> steps = {
        // The first source, from the simulator.
        {0, "Rec1", " WAIT_INTERVAL", TAfter::Playing},
        {0, "Rec2", " WAIT_INTERVAL", TAfter::Ended},
        {0, "Rec1", "", TAfter::Ended},
        {0, "Rec2", " LOOP_FOR_EVER", TAfter::Playing},
        {0, "Rec1", "", TAfter::Ended},
        {0, "Rec2", " WAIT_INTERVAL", TAfter::Playing},
        {0, "DemoData", "", TAfter::Playing},
        {0, "Rec1", " LOOP_FOR_EVER WAIT_INTERVAL", TAfter::Playing},
        // Damaged recordings as target and as source, playing and ended, paced or not.
        {0, "Bad1", " WAIT_INTERVAL", TAfter::Playing},
        {0, "Bad2", "", TAfter::Ended},
        {0, "Rec2", " WAIT_INTERVAL", TAfter::Playing},
        {0, "Bad1", " LOOP_FOR_EVER", TAfter::Playing},
        {0, "Bad2", " LOOP_FOR_EVER WAIT_INTERVAL", TAfter::Playing},
        {0, "DemoData", "", TAfter::Playing},
        {0, "Bad1", "", TAfter::Ended},
        {0, "Bad2", " WAIT_INTERVAL", TAfter::Ended},
        {0, "Rec1", " LOOP_FOR_EVER WAIT_INTERVAL", TAfter::Playing},
        // A second source, opened on a looping recording, while the first plays on.
        {1, "Rec4", " WAIT_INTERVAL", TAfter::Playing},
        {1, "Rec3", " WAIT_INTERVAL", TAfter::Ended},
        {1, "Rec4", "", TAfter::Ended},
        {1, "Rec3", " LOOP_FOR_EVER", TAfter::Playing},
        {1, "Rec4", "", TAfter::Ended},
        {1, "DemoData", "", TAfter::Playing},
        {1, "Rec3", " WAIT_INTERVAL", TAfter::Playing},
        {1, "Bad3", " WAIT_INTERVAL", TAfter::Playing},
        {1, "Bad4", "", TAfter::Ended},
        {1, "Bad3", " LOOP_FOR_EVER", TAfter::Playing},
        {1, "Rec4", " LOOP_FOR_EVER", TAfter::Playing},
    };
    connectTo("DemoData", 8, "Demo PHM");
    const int run = RunProgram(Options([&](TAppForms&) {
        auto* demo = dynamic_cast<TOVNSessionItem*>(GetSession(0));
        if (!demo) {
            ADD_FAILURE() << "no session after the first start";
            Form->close();
            return 0;
        }
        // A recording of the simulator in its running mode.
        Form->DebugEnable(0, 0, 0, true);
        for (int s = 0; s < 15 && Samples(*demo) < 10; ++s) {
            Run(1);
            AwaitDrained(*demo);
        }
        Run(5);
        AwaitDrained(*demo);
        Form->DebugEnable(0, 0, 0, false);
        for (const auto& entry : std::filesystem::directory_iterator(App.Folder.Dir() + "Debug"))
            if (entry.path().filename().string().ends_with("_A_OVN_ReportData.txt")) Recording = entry.path();
        if (Recording.empty()) {
            ADD_FAILURE() << "nothing recorded";
            Form->close();
            return 0;
        }
        std::map<std::string, std::string> files{{"Rec1", Recording}};
        for (const char* copy : {"Rec2", "Rec3", "Rec4"}) {
            files[copy] = App.Folder.Dir() + copy + "_OVN_ReportData.txt";
            std::filesystem::copy_file(Recording, files[copy]);
        }
        unsigned seed = 1;
        for (const char* copy : {"Bad1", "Bad2", "Bad3", "Bad4"}) {
            files[copy] = App.Folder.Dir() + copy + "_OVN_ReportData.txt";
            WriteDamagedCopy(Recording, files[copy], seed++);
        }
        auto fileOf = [&](const std::string& target) {
            return files.count(target) ? files[target] : target;
        };

        // The simulator, the played files and the display go on while the
        // test waits, bounded, for what it expects.
        auto await = [&](const std::function<bool()>& done, int rounds = 3000) {
            for (int round = 0; round < rounds; ++round) {
                if (done()) return true;
                playback.Advance(250);
                if (round % 10 == 0) {
                    // The pacer waits for a simulator that runs.
                    bool simulating = false;
                    for (std::int32_t n = 0; n < GetSessionRegistry()->Count(); ++n)
                        if (const TSessionItem* s = GetSession(n))
                            simulating = simulating || (s->Connected && s->GetOpenString() == "DemoData");
                    if (simulating) Pacer->Step();
                    Tick();
                }
                QApplication::processEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return done();
        };
        auto counter = [](std::int32_t n) { return dynamic_cast<TOVNSessionItem*>(GetSession(n)); };
        // Each new session starts with empty data.
        auto playing = [&](std::int32_t n) {
            return await([&] {
                TOVNSessionItem* s = counter(n);
                return s && s->Connected && Samples(*s) >= 3;
            });
        };
        auto ended = [&](std::int32_t n, int rounds) {
            return await(
                [&] {
                    TOVNSessionItem* s = counter(n);
                    return s && !s->Connected;
                },
                rounds);
        };
        // Headers of other modes among a damaged file's garbage clear its data
        // again and again: it plays when it is still being read a while later.
        auto reading = [&](std::int32_t n) {
            await([] { return false; }, 40);
            TOVNSessionItem* s = counter(n);
            return s && s->Connected;
        };

        // A graphic window may take another mode for what the new source measures.
        auto layout = [this] {
            std::vector<TWindowState> windows = Windows();
            for (TWindowState& window : windows)
                window.GraphicMode = -1;
            return windows;
        };
        auto change = [&](const TChangeStep& step) {
            const bool simulator = step.Target == "DemoData";
            const std::string openString = fileOf(step.Target) + step.Markers;
            const std::string name = step.Target;
            const std::vector<TWindowState> windows = layout();
            TSessionItem* otherBefore = GetSession(1 - step.Session);
            connectTo(openString, simulator ? 8 : 4, name);
            const std::string action =
                step.Session == 0 ? "SourceChange" : "SourceChange_" + std::to_string(step.Session);
            auto* trigger = Form->findChild<QAction*>(QString::fromStdString(action));
            ASSERT_NE(trigger, nullptr) << action;
            trigger->trigger();
            Tick();
            TOVNSessionItem* now = counter(step.Session);
            ASSERT_NE(now, nullptr) << "no session after the change";
            // The new session may take the freed one's address: told apart by what it opened.
            EXPECT_EQ(GetSession(1 - step.Session), otherBefore) << "the other source stays";
            EXPECT_EQ(now->GetOpenString(), openString);
            EXPECT_EQ(now->GetFriendlyName(), name);
            // The same windows, bound to the new session or still to the other one.
            EXPECT_EQ(layout(), windows);
            for (const TChildItem& item : Form->ChildRegistry().Items()) {
                if (!item.Child || item.ViewId == vtMessage) continue;
                const TSessionItem* bound = item.Child->GetSession();
                ASSERT_NE(bound, nullptr) << item.Child->windowTitle().toStdString();
                if (bound->Index == step.Session) {
                    EXPECT_TRUE(bound == now || bound == GetSessionCopy(step.Session))
                        << item.Child->windowTitle().toStdString();
                } else {
                    EXPECT_TRUE(bound == otherBefore || bound == GetSessionCopy(bound->Index))
                        << item.Child->windowTitle().toStdString();
                }
            }
            const bool damaged = step.Target.rfind("Bad", 0) == 0;
            if (step.After == TAfter::Playing) {
                EXPECT_TRUE(damaged ? reading(step.Session) : playing(step.Session)) << Samples(*now);
            } else {
                // Garbage read as headers of longer intervals slows a paced damaged file.
                EXPECT_TRUE(ended(step.Session, damaged ? 30000 : 3000));
                if (!damaged) {
                    EXPECT_GE(Samples(*now), 3) << "the whole file was played";
                }
            }
            Tick();
        };

        bool second = false;
        for (const TChangeStep& step : steps) {
            SCOPED_TRACE(::testing::PrintToString(step));
            if (step.Session == 1 && !second) {
                second = true;
                // "New Source..." on a looping recording.
                connectTo(files["Rec3"] + " LOOP_FOR_EVER", 4, "Rec3");
                Form->findChild<QAction*>("SourceNew")->trigger();
                EXPECT_TRUE(playing(1));
            }
            change(step);
            if (HasFatalFailure()) break;
            // The first source plays on beside the second.
            if (second) {
                EXPECT_TRUE(playing(0));
            }
        }
        Form->close();
        return 0;
    }));
    EXPECT_EQ(run, 0);
}

TEST_F(EndToEnd, MeasureRecordPlayBackAndFindItAllAgain) {
    Answer = [](QDialog& dialog) {
        auto* connection = dynamic_cast<TFormConnectionSettings*>(&dialog);
        if (!connection) return int(QDialog::Rejected);
        connection->SetOpenParams("DemoData", 8, 0x0000FF, "Demo PHM", 0);
        return int(QDialog::Accepted);
    };
    const int firstRun = RunProgram(Options([&](TAppForms&) {
        FirstRun();
        Before = Windows();
        SessionsBefore = Sessions();
        Form->close();
        return 0;
    }));
    EXPECT_EQ(firstRun, 0);
    const int askedInFirstRun = Asked;

    std::vector<TWindowState> after;
    std::vector<TSessionState> sessionsAfter;
    const int secondRun = RunProgram(Options([&](TAppForms&) {
        after = Windows();
        sessionsAfter = Sessions();
        Form->close();
        return 0;
    }));
    EXPECT_EQ(secondRun, 0);
    EXPECT_EQ(Asked, askedInFirstRun);
    EXPECT_EQ(sessionsAfter, SessionsBefore);
    EXPECT_EQ(after, Before);
}

} // namespace
