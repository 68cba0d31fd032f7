#pragma once

// A program that logs its own simulator beside the counter of a second program
// received over TCP: the serving program with a log of its own samples (when
// each was measured, by its values), the own simulator on a clock that does
// not drift, display ticks in real time, and the log files read back.

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/RunningCopy.h"
#include "app/ServingPort.h"
#include "app/SimulatedProgram.h"
#include "devices/simulator/OVN_Simulator.h"
#include "logging/ui/LogFileDefinition.h"

inline double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The PC clock as it read when the object was made, carried on by the steady
// clock: the clock of the own counter's lines, whose simulator runs on the
// steady clock from a time base the PC clock gave at its start. A step of the
// system clock (a time sync, a virtual machine resumed from a snapshot) moves
// neither, so a moment read here stands beside the lines' time.
class TLineClock {
public:
    double Now() const {
        return FStart + std::chrono::duration<double>(std::chrono::steady_clock::now() - FSteadyStart).count();
    }

private:
    double FStart = NowSeconds();
    std::chrono::steady_clock::time_point FSteadyStart = std::chrono::steady_clock::now();
};

// A log time "YYMMDD HHNNSS,ZZZ" (local time) in seconds since the epoch; NaN
// when it is none.
inline double LogTimeSeconds(const std::string& text) {
    std::tm tm{};
    int ms = 0;
    char separator = 0;
    if (text.size() != 17 ||
        std::sscanf(text.c_str(), "%2d%2d%2d %2d%2d%2d%c%3d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &separator, &ms) != 8)
        return std::nan("");
    tm.tm_year += 100;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm)) + ms / 1000.0;
}

inline std::string Trimmed(const std::string& text) {
    const std::size_t from = text.find_first_not_of(' ');
    return from == std::string::npos ? std::string() : text.substr(from, text.find_last_not_of(' ') - from + 1);
}

// The data lines of the files of a log, in the order they were written
// (Name_YYMMDD_1.txt, ..._2.txt, ..._10.txt); whole lines only, the log may
// be writing the next one. Message: the file's "#Message:" header line.
struct TLogFile {
    std::string Name;
    std::vector<std::string> Data;
    std::string Message;
};

inline std::vector<TLogFile> ReadLogFiles(const std::string& folder, const std::string& stem) {
    struct TNamed {
        std::string Day;
        long Number;
        std::filesystem::path Path;
    };
    std::vector<TNamed> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(stem + "_", 0) != 0) continue;
        const std::string rest = entry.path().stem().string().substr(stem.size() + 1);
        const std::size_t cut = rest.find('_');
        if (cut == std::string::npos) continue;
        names.push_back({rest.substr(0, cut), std::atol(rest.c_str() + cut + 1), entry.path()});
    }
    std::sort(names.begin(), names.end(), [](const TNamed& x, const TNamed& y) {
        return x.Day != y.Day ? x.Day < y.Day : x.Number < y.Number;
    });
    std::vector<TLogFile> files;
    for (const TNamed& named : names) {
        std::ifstream in(named.Path, std::ios::binary);
        std::stringstream whole;
        whole << in.rdbuf();
        const std::string text = whole.str();
        std::istringstream lines(text.substr(0, text.rfind('\n') + 1));
        TLogFile file{named.Path.filename().string(), {}, {}};
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("#Message:", 0) == 0) file.Message = Trimmed(line.substr(9));
            if (!line.empty() && line[0] != '#') file.Data.push_back(line);
        }
        files.push_back(std::move(file));
    }
    return files;
}

constexpr std::size_t CTimeWidth = 17;
constexpr std::size_t CFieldWidth = 22;

// The columns of a log of two counters' frequencies, channels 1 and 2: the
// time, then per contribution its sync column (the mark, or with SyncTime the
// sync time) and the two fields.
struct TPairColumns {
    bool SyncTime = false;
    std::size_t Sync() const { return SyncTime ? 13 : 2; }
    std::size_t Contribution() const { return Sync() + 2 * CFieldWidth; }
    std::size_t Line() const { return CTimeWidth + 2 * Contribution(); }
    // The frequencies of channels 1 and 2 of a contribution, "" for placeholders.
    std::string Frequencies(const std::string& line, std::size_t contribution) const {
        const std::size_t at = CTimeWidth + contribution * Contribution() + Sync();
        if (line.size() < at + 2 * CFieldWidth) return std::string();
        const std::string one = Trimmed(line.substr(at, CFieldWidth));
        const std::string two = Trimmed(line.substr(at + CFieldWidth, CFieldWidth));
        if (one.empty() || two.empty() || one.find("---") != std::string::npos ||
            two.find("---") != std::string::npos)
            return std::string();
        return one + " " + two;
    }
};

// The serving program with a log of its frequencies in PC time: when each of
// its samples was measured, by their values. More adds to its settings.
class TServingWithLog : public TServingProgram {
public:
    TServingWithLog(const TTempFolder& folder, std::uint16_t port, const std::string& more = std::string())
        : TServingProgram(folder, port,
                          "Log_DefsCount=1\n"
                          "Log_1_FileName=" +
                              folder.File("Served.txt") +
                              "\n"
                              "Log_1_Enabled=True\n"
                              "Log_1_AddHeader=True\n"
                              "Log_1_Count=1\n"
                              "Log_1_Simple1_SessionIndex=0\n"
                              "Log_1_Simple1_SourceCopy=False\n"
                              "Log_1_Simple1_StringClass=0\n"
                              "Log_1_Simple1_LogTypes=2\n"
                              "Log_1_Simple1_Enabled1=110000000000000000000000\n" +
                              more),
          Folder(folder) {}
    // Each sample's frequencies and when the serving program logged it; the
    // first one where two read alike.
    std::map<std::string, double> Measured() const {
        std::map<std::string, double> measured;
        for (const auto& [values, at] : MeasuredAll())
            measured.emplace(values, at);
        return measured;
    }
    // The same, each time taken back to when the sample was measured: the
    // serving program writes a line once it has processed the sample, late
    // by whatever its busy machine kept it from; its device measures at a
    // steady interval, so the least delayed of the samples around one tell
    // its instant.
    std::map<std::string, double> MeasuredSteady() const {
        const std::vector<std::pair<std::string, double>> ordered = Served();
        std::map<std::string, double> measured;
        constexpr std::size_t CAround = 10;
        for (std::size_t i = 0; i < ordered.size(); ++i) {
            // The samples around it that came without a pause between.
            std::size_t from = i, to = i;
            std::vector<double> steps;
            while (from > 0 && i - from < CAround) {
                const double step = ordered[from].second - ordered[from - 1].second;
                if (step > 3 || step <= 0) break;
                steps.push_back(step);
                --from;
            }
            while (to + 1 < ordered.size() && to - i < CAround) {
                const double step = ordered[to + 1].second - ordered[to].second;
                if (step > 3 || step <= 0) break;
                steps.push_back(step);
                ++to;
            }
            double at = ordered[i].second;
            if (steps.size() >= 4) {
                std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2),
                                 steps.end());
                const double interval = steps[steps.size() / 2];
                for (std::size_t j = from; j <= to; ++j)
                    at = std::min(at, ordered[j].second - (static_cast<double>(j) - static_cast<double>(i)) * interval);
            }
            measured.emplace(ordered[i].first, at);
        }
        return measured;
    }
    std::multimap<std::string, double> MeasuredAll() const {
        std::multimap<std::string, double> measured;
        for (const auto& [values, at] : Served())
            measured.emplace(values, at);
        return measured;
    }
    // The serving program's log lines with a sample, in the order written:
    // the sample's values and the line's time.
    std::vector<std::pair<std::string, double>> Served() const {
        std::vector<std::pair<std::string, double>> served;
        const TPairColumns columns;
        for (const TLogFile& file : ReadLogFiles(Folder.Dir(), "Served"))
            for (const std::string& line : file.Data)
                if (line.size() == CTimeWidth + columns.Contribution())
                    if (const std::string values = columns.Frequencies(line, 0); !values.empty())
                        served.emplace_back(values, LogTimeSeconds(line.substr(0, CTimeWidth)));
        return served;
    }
    const TTempFolder& Folder;
};

// A stopped program goes on before it is ended, also when the test fails.
struct TContinueAtEnd {
    pid_t Pid;
    ~TContinueAtEnd() {
        if (Pid > 0) ::kill(Pid, SIGCONT);
    }
};

// The own simulator on a clock that does not drift, as a counter's: each cycle
// on its own 100 ms step of the PC clock, however late the one before ran. The
// served counter's samples, by the PC time the serving program logged them
// at, are set against the lines' device time of the main counter.
class TSteadyPacer : public TOVN_SimulPacer {
public:
    void Pause(std::uint32_t ms, const std::atomic<bool>& stop) override {
        std::unique_lock<std::mutex> l(FLock);
        const auto step = std::chrono::milliseconds(ms);
        FNext = FStarted ? FNext + step : std::chrono::steady_clock::now() + step;
        FStarted = true;
        FWake.wait_until(l, FNext, [&stop] { return stop.load(); });
    }
    void Wake() override {
        { std::lock_guard<std::mutex> g(FLock); }
        FWake.notify_all();
    }

private:
    std::mutex FLock;
    std::condition_variable FWake;
    std::chrono::steady_clock::time_point FNext;
    bool FStarted = false;
};

class TSteadySimulator {
public:
    TSteadySimulator() : FFactory(DefaultSourceDeviceFactory()), FSimulator(FFactory.Simulator) {
        FFactory.Simulator = [this](const TSourceDeviceArgs& args) {
            TSourceDeviceFactory::TDevicePtr device = FSimulator(args);
            if (auto* simulator = dynamic_cast<TOVN_SimulDevice*>(device.get()))
                simulator->SetPacer(std::make_shared<TSteadyPacer>());
            return device;
        };
    }
    ~TSteadySimulator() { FFactory.Simulator = FSimulator; }
    TSteadySimulator(const TSteadySimulator&) = delete;
    TSteadySimulator& operator=(const TSteadySimulator&) = delete;

private:
    TSourceDeviceFactory& FFactory;
    decltype(TSourceDeviceFactory::Simulator) FSimulator;
};

// The whole program on the PC clock beside a serving program: display ticks
// in real time, the user's dialogs answered by the test.
class TServedLogProgram : public TSimulatedProgram {
protected:
    // Display ticks in real time: both counters measure on the PC clock.
    bool Await(const std::function<bool()>& done, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    }
    void Pass(int ms) {
        Await([] { return false; }, ms);
    }

    // In "New Log Configuration...": the counter part of the source, "Frequency",
    // channels 1 and 2.
    static bool ChooseFrequencyOf(TFormLogFileDefinition& d, char letter) {
        for (int i = 0; i < d.comboSource->count(); ++i)
            if (d.comboSource->itemText(i).startsWith(QChar(letter))) d.comboSource->setCurrentIndex(i);
        if (!d.cbSourcePHM->isChecked()) d.cbSourcePHM->click();
        d.btnAdd->click();
        const std::string prefix(1, letter);
        auto* frequency = d.findChild<QCheckBox*>(QString::fromStdString(prefix + "_PHM_cbFrequency"));
        auto* channels = d.findChild<TOVN_Channels*>(QString::fromStdString(prefix + "_PHM_Channels"));
        if (!frequency || !channels) return false;
        frequency->click();
        channels->SetEnabled(1, true);
        channels->SetEnabled(2, true);
        return true;
    }

    // How far the device time of session Index (its lines' time) runs ahead of
    // the PC clock: its time base is the PC's nearest whole second, read from
    // the program's debug log where the session set it (the device time then
    // against the time of that line). NaN when the log does not tell.
    double DeviceTimeLead(std::int32_t index) const {
        const std::string session = "TOVNSessionItem[" + std::to_string(index) + "/False].ReportAuswerten: ";
        double lead = std::nan("");
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(App.Folder.Dir() + "Debug", ec)) {
            std::ifstream in(entry.path());
            std::string time;
            for (std::string line; std::getline(in, line);) {
                // A line's time stands only where it changed from the line before.
                if (line.size() > 12 && line[2] == ':' && line[5] == ':' && line[8] == '.') time = line.substr(0, 12);
                const std::size_t at = line.find(session + "PHMDateTimeStart=");
                const std::size_t now = line.find("PHMDateTime=");
                if (at == std::string::npos || now == std::string::npos || time.empty()) continue;
                const std::string device = line.substr(now + 12, 17);
                const double deviceAt = LogTimeSeconds(device);
                // The PC time of that line, on the device time's day.
                const double pcAt = LogTimeSeconds(device.substr(0, 7) + time.substr(0, 2) + time.substr(3, 2) +
                                                   time.substr(6, 2) + "." + time.substr(9, 3));
                if (!std::isnan(deviceAt) && !std::isnan(pcAt)) lead = deviceAt - pcAt;
            }
        }
        return lead;
    }

    // The program's settings: session A its own simulator (Session0Extra adds
    // to its keys), session B the counter served on Port; the sampler's debug
    // lines on, the lines' time the counters' own.
    void WriteTwoSourceSettings(std::uint16_t port, const std::string& session0Extra = std::string()) {
        App.Folder.Write("QTR_DebugConf.ini", "INI_Version=7\nSampler=True\n");
        App.Folder.Write("QTR_App_64.ini", "INI_Version=7\n"
                                           "Debug_LogMain=2\n"
                                           "LogTimeSourcePHM=True\n"
                                           "SessionCount=2\n"
                                           "Session_0_SessionType=0\n"
                                           "Session_0_OpenString=DemoData\n"
                                           "Session_0_ConnectionType=8\n" +
                                               session0Extra +
                                               "Session_1_SessionType=0\n"
                                               "Session_1_OpenString=TCP:127.0.0.1:" +
                                               std::to_string(port) +
                                               "\n"
                                               "Session_1_ConnectionType=3\n"
                                               "ChildCount=0\n");
    }

    // Ends the program's run where it goes out of scope, however the run is
    // left: the user messages kept for Told, "Logging is active" answered yes,
    // the window closed.
    struct TCloseAtEnd {
        TServedLogProgram& Program;
        ~TCloseAtEnd() {
            Program.Messages = Program.Form->MessagesCopy();
            Program.App.Boxes.Answer = mrYes;
            Program.Form->close();
        }
    };

    // Waits until both sessions, A the own simulator and B the served
    // counter, measure with the header word and have delivered more than
    // Samples samples each; a failure says which did not, with the program's
    // debug lines.
    bool AwaitBothMeasuring(std::uint16_t header, std::int32_t samples, int ms, TOVNSessionItem*& own,
                            TOVNSessionItem*& served) {
        own = dynamic_cast<TOVNSessionItem*>(GetSession(0));
        served = dynamic_cast<TOVNSessionItem*>(GetSession(1));
        if (!own || !served) {
            ADD_FAILURE() << "no sessions";
            return false;
        }
        const auto measuring = [header, samples](const TOVNSessionItem& s) {
            return s.PHM_DM->GetHeaderWord() == header && Samples(s) > samples;
        };
        if (!Await([&] { return measuring(*own) && served->Connected && measuring(*served); }, ms)) {
            ADD_FAILURE() << "not measuring: " << std::hex << own->PHM_DM->GetHeaderWord() << " "
                          << served->PHM_DM->GetHeaderWord() << App.DebugText();
            return false;
        }
        return true;
    }

    // The user messages with the text part, each merged one counted.
    int Told(const std::string& part) const {
        int n = 0;
        for (const TMessageItem& m : Messages)
            if (m.Text.find(part) != std::string::npos) n += m.Count;
        return n;
    }

    std::vector<TMessageItem> Messages;
    TSteadySimulator Steady;
};
