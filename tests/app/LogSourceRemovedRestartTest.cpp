// Logs of sources A, B and C, and A removed by "Remove Source": while it
// measures, or while its own open waits for a server that never answers (a
// "Re-Open Source" or a "Change Source"), which the close carries out. The
// close numbers the sources left from 0, and every log follows its source: at
// the next start a log of B writes B's values, a log of A and C goes on with
// C's, and a log of A alone is gone; so do the notifications bound to them.

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/ProgramState.h"
#include "app/QTR_MainAction.h"
#include "app/SimulatedProgram.h"
#include "config/ui/QTR_ConfigDialogs.h"
#include "core/QTR_Socket.h"
#include "devices/simulator/OVN_Simulator.h"
#include "service/OVN_DataService.h"
#include "sessions/QTR_CounterSession.h"

namespace {

// How A goes, and how the program ends.
enum class TWhen { Measuring, DuringItsReOpen, DuringItsChange };
struct TRemoval {
    const char* Name;
    TWhen When;
    bool Sigterm;
};

void PrintTo(const TRemoval& removal, std::ostream* os) {
    *os << removal.Name;
}

// The channels each simulator measures: the count of values in a log line
// tells whose they are.
constexpr int CChannelsOfA = 1;
constexpr int CChannelsOfB = 3;
constexpr int CChannelsOfC = 2;

// A simulator's own pacer, stepped only while its thread runs.
class TOwnPacer : public TStepPacer {
public:
    void Pause(std::uint32_t ms, const std::atomic<bool>& stop) override {
        Running = true;
        TStepPacer::Pause(ms, stop);
        if (stop) Running = false;
    }
    // Called once the thread's stop is set; its owner joins it next.
    void Wake() override {
        Running = false;
        TStepPacer::Wake();
    }
    std::atomic<bool> Running{false};
};

class LogSourceRemovedRestart : public TSimulatedProgram, public ::testing::WithParamInterface<TRemoval> {
protected:
    void SetUp() override {
        TSimulatedProgram::SetUp();
        // The program's own TCP client device, as its start installs it.
        InstallDataService(DefaultSourceDeviceFactory(), TDataServiceSettings{});
        // The fixture's pacer serves one simulator thread: each gets its own.
        TSourceDeviceFactory& factory = DefaultSourceDeviceFactory();
        factory.Simulator = [this, simulator = factory.Simulator](const TSourceDeviceArgs& args) {
            TSourceDeviceFactory::TDevicePtr device = simulator(args);
            if (auto* simul = dynamic_cast<TOVN_SimulDevice*>(device.get())) {
                Pacers.push_back(std::make_shared<TOwnPacer>());
                simul->SetPacer(Pacers.back());
            }
            return device;
        };
    }
    void TearDown() override {
        DefaultSourceDeviceFactory() = KeptFactory;
        TSimulatedProgram::TearDown();
    }

    // Simulated seconds of every simulator that runs, each cycle followed by a
    // display tick; then until the report thread has taken what they sent.
    void Measure(int seconds) {
        for (int cycle = 0; cycle < seconds * CCyclesPerSecond; ++cycle) {
            for (const auto& pacer : Pacers)
                if (pacer->Running) pacer->Step();
            Tick();
        }
        for (TOVNSessionItem* session : Counters())
            AwaitDrained(*session);
    }
    // Until every counter measures phase averages every second, with samples.
    bool MeasureUntilPhaseAverages() {
        auto running = [this] {
            const std::vector<TOVNSessionItem*> counters = Counters();
            return std::all_of(counters.begin(), counters.end(), [](TOVNSessionItem* s) {
                return s->PHM_DM->GetHeaderWord() == CPhaseAverage1s && Samples(*s) > 2;
            });
        };
        for (int second = 0; second < 20 && !running(); ++second)
            Measure(1);
        return running();
    }
    static std::vector<TOVNSessionItem*> Counters() {
        std::vector<TOVNSessionItem*> counters;
        for (std::int32_t i = 0; i < GetSessionRegistry()->Count(); ++i)
            if (auto* counter = dynamic_cast<TOVNSessionItem*>(GetSession(i));
                counter && counter->GetOpenString() == "DemoData")
                counters.push_back(counter);
        return counters;
    }

    static std::string Session(int n, const std::string& open, int connectionType, const std::string& name,
                               int channels) {
        const std::string p = "Session_" + std::to_string(n) + "_";
        return p + "SessionType=0\n" + p + "OpenString=" + open + "\n" + p +
               "ConnectionType=" + std::to_string(connectionType) + "\n" + p + "FriendlyName=" + name + "\n" +
               p + "DemoChannels=" + std::to_string(channels) + "\n";
    }
    // A running log with header; each contribution: session, copy, column types.
    struct TPart {
        int Session;
        bool Copy;
        int LogTypes;
    };
    std::string Log(int n, const std::string& file, const std::vector<TPart>& parts) const {
        const std::string p = "Log_" + std::to_string(n) + "_";
        std::string lines = p + "FileName=" + App.Folder.File(file) + "\n" + p + "Enabled=True\n" + p +
                            "AddHeader=True\n" + p + "Count=" + std::to_string(parts.size()) + "\n";
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const std::string s = p + "Simple" + std::to_string(i + 1) + "_";
            lines += s + "SessionIndex=" + std::to_string(parts[i].Session) + "\n" + s +
                     "SourceCopy=" + (parts[i].Copy ? "True" : "False") + "\n" + s + "StringClass=0\n" + s +
                     "LogTypes=" + std::to_string(parts[i].LogTypes) + "\n" + s +
                     "Enabled1=111000000000000000000000\n";
        }
        return lines;
    }

    // The stored contributions: "Log_<n>_Simple<i>_SessionIndex=<k>" and the
    // copy flag, sorted.
    std::vector<std::string> StoredContributions() const {
        static const std::regex key(R"(^(Log_\d+_Simple\d+_(SessionIndex|SourceCopy)=\w+)\r?$)");
        std::stringstream lines(App.Folder.Read("QTR_App_64.ini"));
        std::vector<std::string> found;
        for (std::string line; std::getline(lines, line);)
            if (std::smatch m; std::regex_match(line, m, key)) found.push_back(m[1]);
        std::sort(found.begin(), found.end());
        return found;
    }

    // A mail notification of one source's errors, named by its subject.
    static std::string Notification(int n, int source, const std::string& subject) {
        const std::string p = "Notification_" + std::to_string(n);
        return p + "=True, 0, " + std::to_string(source) + ", 0, lab@example.com, " + subject + ", 0\n" + p +
               "_Codes=-1\n" + p + "_LinesCount=0\n";
    }
    // The stored notifications' sources and subjects, sorted.
    std::vector<std::string> StoredNotifications() const {
        static const std::regex key(
            R"(^Notification_\d+=True, 0, (-?\d+), 0, lab@example\.com, (.*), 0\r?$)");
        std::stringstream lines(App.Folder.Read("QTR_App_64.ini"));
        std::vector<std::string> found;
        for (std::string line; std::getline(lines, line);)
            if (std::smatch m; std::regex_match(line, m, key))
                found.push_back(m[2].str() + " of " + m[1].str());
        std::sort(found.begin(), found.end());
        return found;
    }

    // The log files whose names begin with Stem.
    std::vector<std::string> Files(const std::string& stem) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(App.Folder.Dir()))
            if (entry.path().filename().string().rfind(stem, 0) == 0) names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    void RemoveLogFiles() const {
        for (const char* stem : {"OfA", "OfB"})
            for (const std::string& name : Files(stem))
                std::filesystem::remove(name);
    }
    static std::vector<std::string> Lines(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.empty() || line.back() != '\r' ? line : line.substr(0, line.size() - 1));
        return lines;
    }

    // A log file as its reader sees whose data it holds: the sources its
    // header names, and how many frequencies its data lines carry (lines
    // without any, as the first one, left out).
    struct TLogRead {
        std::vector<std::string> Sources;
        std::set<int> FrequenciesPerLine;
        bool operator==(const TLogRead&) const = default;
        friend void PrintTo(const TLogRead& r, std::ostream* os) {
            *os << "{sources " << ::testing::PrintToString(r.Sources) << ", frequencies per line "
                << ::testing::PrintToString(r.FrequenciesPerLine) << "}";
        }
    };
    static TLogRead Read(const std::string& name) {
        TLogRead read;
        int lines = 0;
        for (const std::string& line : Lines(name)) {
            if (line.rfind("#Source:    ", 0) == 0) read.Sources.push_back(line.substr(12));
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            int frequencies = 0;
            for (std::string field; fields >> field;)
                if (char* end = nullptr; std::abs(std::strtod(field.c_str(), &end) - 1e7) < 1 && *end == 0)
                    ++frequencies;
            if (frequencies > 0) {
                read.FrequenciesPerLine.insert(frequencies);
                ++lines;
            }
        }
        // A few seconds of data.
        EXPECT_GE(lines, 3) << name;
        return read;
    }

    const TSourceDeviceFactory KeptFactory = DefaultSourceDeviceFactory();
    std::vector<std::shared_ptr<TOwnPacer>> Pacers;
};

TEST_P(LogSourceRemovedRestart, EveryLogReadsItsOwnSourceAtTheNextStart) {
    const TRemoval& removal = GetParam();
    TTcpListener silent;
    ASSERT_TRUE(silent.Listen(0, "127.0.0.1").Ok());
    const std::string target = "TCP:127.0.0.1:" + std::to_string(silent.Port());
    // A re-opened is at the silent server already: the start's own open of it
    // gives up after its wait.
    App.Folder.Write(
        "QTR_App_64.ini",
        "INI_Version=7\nDebug_LogMain=2\nSessionCount=3\nChildCount=3\n" +
            (removal.When == TWhen::DuringItsReOpen ? Session(0, target, 3, "Aye", CChannelsOfA)
                                                    : Session(0, "DemoData", 8, "Aye", CChannelsOfA)) +
            Session(1, "DemoData", 8, "Bee", CChannelsOfB) + Session(2, "DemoData", 8, "Cee", CChannelsOfC) +
            "View_1_Id=3\nView_1_Session=0\nView_2_Id=3\nView_2_Session=1\n"
            "View_3_Id=3\nView_3_Session=2\n"
            "Log_DefsCount=3\n" +
            Log(1, "OfA.txt", {{0, false, 1 << 1}}) +
            // Frequencies of B, interval values of its copy.
            Log(2, "OfB.txt", {{1, false, 1 << 1}, {1, true, 1 << 4}}) +
            Log(3, "OfAC.txt", {{0, false, 1 << 1}, {2, false, 1 << 1}}) + "Notification_Count=2\n" +
            Notification(1, 0, "A failed") + Notification(2, 2, "C failed"));
    bool closed = false;
    auto end = [&] {
        closed = true;
        App.Boxes.Answer = mrYes;
        if (removal.Sigterm)
            Form->DoEndSession();
        else
            Form->close();
    };
    EXPECT_EQ(RunProgram(Options([&](TAppForms&) {
                  EXPECT_TRUE(MeasureUntilPhaseAverages());
                  if (removal.When == TWhen::Measuring) {
                      Form->ActionByName("SourceRemove")->trigger();
                      Tick();
                      EXPECT_EQ(GetSession(0), nullptr);
                      Measure(2);
                      // Saved while running, the numbers keep their gap.
                      Form->SaveSettings(false);
                      EXPECT_EQ(StoredContributions(),
                                (std::vector<std::string>{
                                    "Log_1_Simple1_SessionIndex=1", "Log_1_Simple1_SourceCopy=False",
                                    "Log_1_Simple2_SessionIndex=1", "Log_1_Simple2_SourceCopy=True",
                                    "Log_2_Simple1_SessionIndex=2", "Log_2_Simple1_SourceCopy=False"}));
                      EXPECT_EQ(StoredNotifications(),
                                (std::vector<std::string>{"A failed of 0", "C failed of 2"}));
                      end();
                      return 0;
                  }
                  int waited = 0;
                  QTimer user;
                  user.setInterval(100);
                  QObject::connect(&user, &QTimer::timeout, [&] {
                      if (closed || !Form->OpeningByUser(0) || ++waited < 3) return;
                      Form->ActionByName("SourceRemove")->trigger();
                      end();
                  });
                  user.start();
                  if (removal.When == TWhen::DuringItsReOpen) {
                      Form->ActionByName("SourceReOpen")->trigger();
                  } else {
                      WhenAsked<TFormConnectionSettings>([&](TFormConnectionSettings& d) {
                          d.SetOpenParams(target, ctTCPServer, 0x0000FF, "Silent", stCounter);
                          return int(QDialog::Accepted);
                      });
                      Form->ActionByName("SourceChange")->trigger();
                      for (int tick = 0; tick < 50 && !closed; ++tick)
                          Tick();
                  }
                  user.stop();
                  return 0;
              })),
              0);
    ASSERT_TRUE(closed);
    // The close left the toolkit quitting; the next start runs event loops.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();

    const std::string saved = App.Folder.Read("QTR_App_64.ini");
    EXPECT_NE(saved.find("Log_DefsCount=2"), std::string::npos) << saved;
    EXPECT_EQ(StoredContributions(),
              (std::vector<std::string>{"Log_1_Simple1_SessionIndex=0", "Log_1_Simple1_SourceCopy=False",
                                        "Log_1_Simple2_SessionIndex=0", "Log_1_Simple2_SourceCopy=True",
                                        "Log_2_Simple1_SessionIndex=1", "Log_2_Simple1_SourceCopy=False"}));
    // A notification follows its source; one of the source removed goes.
    EXPECT_EQ(StoredNotifications(), std::vector<std::string>{"C failed of 1"});
    RemoveLogFiles();
    silent.Shutdown();

    EXPECT_EQ(RunProgram(Options([&](TAppForms&) {
                  EXPECT_EQ(SessionStates(), (std::vector<TSessionState>{{0, stCounter, "DemoData", "Bee"},
                                                                         {1, stCounter, "DemoData", "Cee"}}));
                  EXPECT_TRUE(MeasureUntilPhaseAverages());
                  Measure(4);
                  App.Boxes.Answer = mrYes;
                  Form->close();
                  return 0;
              })),
              0);
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();

    // At the next start: B is source A, C is source B.
    EXPECT_TRUE(Files("OfA_").empty());
    const std::vector<std::string> ofB = Files("OfB_");
    const std::vector<std::string> ofAC = Files("OfAC_");
    EXPECT_EQ(ofB.size(), 1u);
    EXPECT_EQ(ofAC.size(), 1u);
    if (ofB.size() == 1) {
        EXPECT_EQ(Read(ofB[0]), (TLogRead{{"[A: Bee]", "[A: Bee]"}, {CChannelsOfB}}));
    }
    if (ofAC.size() == 1) {
        EXPECT_EQ(Read(ofAC[0]), (TLogRead{{"[B: Cee]"}, {CChannelsOfC}}));
    }
}

INSTANTIATE_TEST_SUITE_P(Removals, LogSourceRemovedRestart,
                         ::testing::Values(TRemoval{"WhileMeasuring", TWhen::Measuring, false},
                                           TRemoval{"DuringItsReOpenThenX", TWhen::DuringItsReOpen, false},
                                           TRemoval{"DuringItsReOpenThenSigterm", TWhen::DuringItsReOpen,
                                                    true},
                                           TRemoval{"DuringItsChangeThenX", TWhen::DuringItsChange, false}),
                         [](const ::testing::TestParamInfo<TRemoval>& info) { return info.param.Name; });

} // namespace
