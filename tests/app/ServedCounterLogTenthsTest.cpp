// Two programs at 100 ms, as a user runs them: the first serves its
// simulator, the second logs its own simulator beside the served counter in
// two logs defined while both run (the first definition of its run, with the
// "Sync Time" column; a few seconds later a second one without), both
// synchronised by the devices' time stamps. The two simulators' whole seconds
// lie at other phases and their clocks run at other rates. After three minutes
// the serving program hangs for 25 s and goes on; then the served source is
// re-opened; then the serving program ends and starts again, and the source is
// re-opened once more. Every file is read back: a new file and an "out of
// step" message only at those events, at most one each; every sample of the
// own counter once across the files; every served field a sample the serving
// program measured, or placeholders.

#include <QLineEdit>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/ServedLogRig.h"
#include "config/ui/QTR_ConnectionSettings.h"
#include "logging/QTR_MultiSampler.h"
#include "logging/ui/QTR_LogTimeFormat.h"
#include "sessions/QTR_CounterSession.h"

namespace {

// Phase averages every 100 ms: mode 1, interval index 6.
constexpr std::uint16_t CPhaseAverage100ms = 0x1600;
constexpr int CRunSeconds = 180;
constexpr int CHangSeconds = 25;
// After each event the program runs on this long.
constexpr int CAfterSeconds = 20;

struct TLogOf {
    std::string Stem;
    TPairColumns Columns;
};

class ServedCounterLogTenths : public TServedLogProgram {
protected:
    // Lines of a log for main samples after the moment that hold the served
    // counter's values.
    std::size_t ServedAfter(const TLogOf& log, double moment) const {
        std::size_t n = 0;
        for (const TLogFile& file : ReadLogFiles(LogFolder, log.Stem))
            for (const std::string& line : file.Data)
                if (line.size() == log.Columns.Line() && LogTimeSeconds(line.substr(0, CTimeWidth)) > moment &&
                    !log.Columns.Frequencies(line, 1).empty())
                    ++n;
        return n;
    }
    // "New Log Configuration...": A's and B's frequencies, channels 1 and 2.
    bool Define(bool syncTime, std::vector<TLogOf>& logs) {
        WhenAsked<TFormLogFileDefinition>([syncTime](TFormLogFileDefinition& d) {
            const bool chosen = ChooseFrequencyOf(d, 'A') && ChooseFrequencyOf(d, 'B');
            EXPECT_TRUE(chosen);
            if (!chosen) return int(QDialog::Rejected);
            if (d.cbSyncTime->isChecked() != syncTime) d.cbSyncTime->click();
            d.btnOk->click();
            return d.result();
        });
        const std::int32_t index = Form->MultiSampler->GetFreeDefinitionIndex();
        Click("cmdLogNewDef");
        const TLogDefinition* defined = Form->MultiSampler->GetLogDefinition(index);
        if (!defined) return false;
        EXPECT_TRUE(defined->DifferentDevices);
        EXPECT_EQ(defined->SyncTime, syncTime);
        EXPECT_TRUE(Form->MultiSampler->GetDefinition(index)->TimeSynchro);
        const std::filesystem::path name(defined->GetFileName());
        LogFolder = name.parent_path().string();
        TLogOf log;
        log.Stem = name.stem().string();
        log.Columns.SyncTime = syncTime;
        logs.push_back(log);
        return true;
    }

    std::string LogFolder;
    // The named events and the moments waited for, on the lines' clock.
    TLineClock Clock;
};

TEST_F(ServedCounterLogTenths, TwoLogsDefinedWhileBothRunKeepEverySampleThroughAHangAReOpenAndARestart) {
    ASSERT_TRUE(std::filesystem::exists(ProgramBesideTheTests()));
    const std::uint16_t port = FreePort();
    TTempFolder serving("qtrtenthserver");
    const std::string tenths = "Session_0_DemoRate=6\n";
    WriteTwoSourceSettings(port, tenths);
    auto server = std::make_unique<TServingWithLog>(serving, port, tenths);
    ASSERT_TRUE(server->AwaitServing()) << server->Copy->DebugLog();

    std::vector<TLogOf> logs;
    // The named events: when each began, on the lines' clock.
    struct TEvent {
        std::string What;
        double At;
    };
    std::vector<TEvent> events;
    double defined = 0;
    const int run = RunProgram(Options([&](TAppForms&) {
        TCloseAtEnd end{*this};
        TOVNSessionItem* own = nullptr;
        TOVNSessionItem* served = nullptr;
        if (!AwaitBothMeasuring(CPhaseAverage100ms, 20, 90000, own, served)) return 0;
        // The first definition of the run, then a second one a little later.
        defined = Clock.Now();
        if (!Define(true, logs)) {
            ADD_FAILURE() << "no log defined";
            return 0;
        }
        Pass(7300);
        if (!Define(false, logs)) {
            ADD_FAILURE() << "no second log defined";
            return 0;
        }
        const TLogOf& plain = logs.back();
        if (!Await([&] { return ServedAfter(plain, 0) >= 20; }, 60000)) {
            ADD_FAILURE() << "no lines with both counters" << App.DebugText();
            return 0;
        }
        Pass(CRunSeconds * 1000);

        // The serving program hangs, and goes on.
        events.push_back({"hang", Clock.Now()});
        {
            TContinueAtEnd goesOn{server->Copy->Pid()};
            EXPECT_EQ(::kill(server->Copy->Pid(), SIGSTOP), 0);
            Pass(CHangSeconds * 1000);
        }
        const double continued = Clock.Now();
        EXPECT_TRUE(Await([&] { return ServedAfter(plain, continued + 2) >= 20; }, 60000))
            << "the served counter's values do not come back after the hang";
        Pass(CAfterSeconds * 1000);

        // "Re-Open Source" of the served counter.
        events.push_back({"re-open", Clock.Now()});
        Click("cmdSourceReOpen_1");
        const double reopened = Clock.Now();
        EXPECT_TRUE(Await([&] { return served->Connected && ServedAfter(plain, reopened + 2) >= 20; }, 60000))
            << "the served counter's values do not come back after the re-open";
        Pass(CAfterSeconds * 1000);

        // The serving program ends, starts again, and once its counter
        // measures (its own log writes) the source is re-opened.
        events.push_back({"end", Clock.Now()});
        EXPECT_EQ(::kill(server->Copy->Pid(), SIGTERM), 0);
        EXPECT_EQ(server->Copy->WaitForEnd(), 0);
        EXPECT_TRUE(Await([&] { return !served->Connected.load(); }, 15000));
        const std::size_t measuredBefore = server->Measured().size();
        server.reset();
        server = std::make_unique<TServingWithLog>(serving, port, tenths);
        EXPECT_TRUE(server->AwaitServing()) << server->Copy->DebugLog();
        EXPECT_TRUE(Await([&] { return server->Measured().size() > measuredBefore + 20; }, 60000));
        events.push_back({"restart", Clock.Now()});
        Click("cmdSourceReOpen_1");
        const double restarted = Clock.Now();
        EXPECT_TRUE(Await([&] { return served->Connected && ServedAfter(plain, restarted + 2) >= 20; }, 90000))
            << "the served counter's values do not come back after the restart";
        Pass(CAfterSeconds * 1000);
        return 0;
    }));
    EXPECT_EQ(run, 0);
    // A step of the PC clock while the test ran moved the serving program's
    // times (its log is in PC time), not the lines'.
    if (const double step = NowSeconds() - Clock.Now(); std::abs(step) > 1)
        std::printf("[ clock    ] the PC clock stepped by %.1f s while the test ran\n", step);
    if (server) {
        EXPECT_EQ(::kill(server->Copy->Pid(), SIGTERM), 0);
        EXPECT_EQ(server->Copy->WaitForEnd(), 0);
    }
    if (HasFatalFailure() || logs.size() != 2 || events.size() != 4) return;

    // The serving program's samples in the order it wrote them (its times are
    // those of the PC clock, which may step), and where each values stand.
    const std::vector<std::pair<std::string, double>> served = server->Served();
    ASSERT_FALSE(served.empty());
    std::multimap<std::string, std::size_t> measured;
    for (std::size_t k = 0; k < served.size(); ++k)
        measured.emplace(served[k].first, k);
    for (const TLogOf& log : logs) {
        SCOPED_TRACE(log.Stem);
        const std::vector<TLogFile> files = ReadLogFiles(LogFolder, log.Stem);
        ASSERT_FALSE(files.empty());
        std::size_t lines = 0, filled = 0, failures = 0, missing = 0, doubled = 0;
        double first = std::nan(""), last = std::nan(""), farthest = 0;
        // The served sample in the line before, by the order written.
        std::ptrdiff_t lastServed = -1;
        const auto fail = [&](const std::string& text) {
            if (++failures <= 8) ADD_FAILURE() << text;
        };
        // Each file after the first began at a named event, each event at most
        // one file.
        std::vector<int> filesAt(events.size(), 0);
        // And one file for each midnight the run crossed, begun at the first
        // line of the new day.
        std::set<std::string> days;
        int newDays = 0;
        for (std::size_t f = 0; f < files.size(); ++f) {
            const TLogFile& file = files[f];
            for (const std::string& line : file.Data)
                days.insert(line.substr(0, 6));
            if (f > 0 && !file.Data.empty() && file.Message == "New Day") {
                ++newDays;
                const std::vector<std::string>& before = files[f - 1].Data;
                if (before.empty() || before.back().substr(0, 6) == file.Data.front().substr(0, 6))
                    fail(file.Name + " begun as a new day on the same day");
            } else if (f > 0 && !file.Data.empty()) {
                const double from = LogTimeSeconds(file.Data.front().substr(0, CTimeWidth));
                // The event the file began at: the last one before its first
                // line, whose time (the own counter's device time, its time
                // base a whole second of the PC clock) may lag it by half a
                // second.
                int at = -1;
                for (std::size_t e = 0; e < events.size(); ++e)
                    if (events[e].At <= from + 1.5) at = static_cast<int>(e);
                if (at < 0 || from - events[static_cast<std::size_t>(at)].At > 60)
                    fail(file.Name + " begun at no named event (" + file.Message + ")");
                else
                    ++filesAt[static_cast<std::size_t>(at)];
            }
            for (const std::string& line : file.Data) {
                ++lines;
                // A file's lines have the shape of its captions: the served
                // counter's columns while its channels are not known yet (a
                // source just opened) are its placeholders only.
                if (line.size() != file.Data.front().size()) {
                    fail(file.Name + ": not under its captions: " + line);
                    continue;
                }
                const double t = LogTimeSeconds(line.substr(0, CTimeWidth));
                if (log.Columns.Frequencies(line, 0).empty()) fail(file.Name + ": no own sample: " + line);
                // The own counter's samples 100 ms apart on its device clock:
                // each one once, none left out.
                if (!std::isnan(last)) {
                    const double step = t - last;
                    if (step < 0.05) {
                        ++doubled;
                        fail(file.Name + ": own sample again or out of order: " + line);
                    } else if (step > 0.15) {
                        missing += static_cast<std::size_t>(std::llround(step / 0.1)) - 1;
                        std::printf("[ gap      ] %s: %lld own samples left out before %s\n", file.Name.c_str(),
                                    std::llround(step / 0.1) - 1, line.substr(0, CTimeWidth).c_str());
                    }
                }
                if (std::isnan(first)) first = t;
                last = t;
                const std::string values =
                    line.size() == log.Columns.Line() ? log.Columns.Frequencies(line, 1) : std::string();
                if (values.empty()) continue;
                ++filled;
                // The frequencies of a 100 ms simulator come from phases of
                // a few hundred million periods: over minutes two samples may
                // read alike. Of its samples with these values, the first one
                // measured after the one in the line before.
                const auto [from, to] = measured.equal_range(values);
                if (from == to) {
                    fail(file.Name + ": not a sample of the served counter: " + line);
                    continue;
                }
                auto it = to;
                for (auto c = from; c != to; ++c)
                    if (static_cast<std::ptrdiff_t>(c->second) > lastServed && (it == to || c->second < it->second))
                        it = c;
                if (it == to) {
                    fail(file.Name + ": served sample taken twice or measured before the one in the line before: " +
                         line);
                    continue;
                }
                farthest = std::max(farthest, std::abs(served[it->second].second - t));
                lastServed = static_cast<std::ptrdiff_t>(it->second);
            }
        }
        std::printf("[ figures  ] %s: %zu lines in %zu files, %zu with the served counter, %.1f s of own samples, "
                    "%zu left out, %zu doubled; served samples up to %.1f s from their line\n",
                    log.Stem.c_str(), lines, files.size(), filled, last - first, missing, doubled, farthest);
        for (const TLogFile& file : files)
            std::printf("[ file     ] %s: %zu lines from %.1f s, \"%s\"\n", file.Name.c_str(), file.Data.size(),
                        file.Data.empty() ? 0.0 : LogTimeSeconds(file.Data.front().substr(0, CTimeWidth)) - defined,
                        file.Message.c_str());
        for (std::size_t e = 0; e < events.size(); ++e) {
            EXPECT_LE(filesAt[e], 1) << "files begun at the " << events[e].What;
            std::printf("[ event    ] %s at %.1f s: %d new file\n", events[e].What.c_str(), events[e].At - defined,
                        filesAt[e]);
        }
        EXPECT_EQ(newDays + 1, static_cast<int>(days.size())) << "files begun at midnight";
        if (days.size() > 1) std::printf("[ event    ] midnight: %d new file\n", newDays);
        // The log ran from its definition to the close, every own sample in it.
        EXPECT_EQ(missing, 0u);
        EXPECT_EQ(doubled, 0u);
        EXPECT_GT(last - first, CRunSeconds + CHangSeconds + 3 * CAfterSeconds);
        EXPECT_GT(filled, lines / 2);
    }
    int outOfStep = 0;
    for (const TMessageItem& m : Messages) {
        if (m.Text.find(LogFolder) == std::string::npos && m.Text.find("TcpReceiver") == std::string::npos)
            continue;
        std::printf("[ message  ] %dx %s\n", m.Count, m.Text.c_str());
        if (m.Text.find("out of step") != std::string::npos) outOfStep += m.Count;
    }
    // At most the hang, in each log.
    EXPECT_LE(outOfStep, 2);
}

// The same two logs, and while both run the user renames the own source
// ("Change Source..." with only a new name) and then chooses another log time
// format. Each closes the files of both logs, and the next ones go on with the
// own counter's next sample: every own sample once across the files, one new
// file per event, its header naming it, and the served counter's samples in
// the lines again. A suite of its own, which runs beside the long one.
class ServedCounterLogTenthsEvents : public ServedCounterLogTenths {};

TEST_F(ServedCounterLogTenthsEvents, ARenameAndNewTimeSettingsCostTheOwnCounterNoSample) {
    ASSERT_TRUE(std::filesystem::exists(ProgramBesideTheTests()));
    const std::uint16_t port = FreePort();
    TTempFolder serving("qtrtenthrename");
    const std::string tenths = "Session_0_DemoRate=6\n";
    WriteTwoSourceSettings(port, tenths);
    auto server = std::make_unique<TServingWithLog>(serving, port, tenths);
    ASSERT_TRUE(server->AwaitServing()) << server->Copy->DebugLog();

    std::vector<TLogOf> logs;
    struct TEvent {
        std::string What;
        std::string Message;
        double At;
    };
    std::vector<TEvent> events;
    const int run = RunProgram(Options([&](TAppForms&) {
        TCloseAtEnd end{*this};
        TOVNSessionItem* own = nullptr;
        TOVNSessionItem* served = nullptr;
        if (!AwaitBothMeasuring(CPhaseAverage100ms, 20, 90000, own, served)) return 0;
        if (!Define(true, logs)) {
            ADD_FAILURE() << "no log defined";
            return 0;
        }
        Pass(3000);
        if (!Define(false, logs)) {
            ADD_FAILURE() << "no second log defined";
            return 0;
        }
        const TLogOf& plain = logs.back();
        if (!Await([&] { return ServedAfter(plain, 0) >= 20; }, 60000)) {
            ADD_FAILURE() << "no lines with both counters" << App.DebugText();
            return 0;
        }
        Pass(CAfterSeconds * 1000);

        // "Change Source..." of the own source: the same simulator, a new name.
        events.push_back({"rename", "Header changed", Clock.Now()});
        WhenAsked<TFormConnectionSettings>([](TFormConnectionSettings& d) {
            d.EditFriendlyName->setText("Own counter");
            d.OkBtn->click();
            return d.result();
        });
        Click("cmdSourceChange_0");
        EXPECT_EQ(own->GetFriendlyName(), "Own counter");
        const double renamed = Clock.Now();
        EXPECT_TRUE(Await([&] { return ServedAfter(plain, renamed + 2) >= 20; }, 60000))
            << "the served counter's values do not come back after the rename";
        Pass(CAfterSeconds * 1000);

        // "Time settings...": another format of the lines' time, as wide.
        events.push_back({"time settings", "Time settings changed", Clock.Now()});
        WhenAsked<TFormLogTimeFormat>([](TFormLogTimeFormat& d) {
            d.SetFormat("YYMMDD HHNNSS ZZZ");
            d.btnOk->click();
            return d.result();
        });
        Click("cmdLogTimeSettings");
        EXPECT_EQ(Settings->LogTimeFormat, "YYMMDD HHNNSS ZZZ");
        const double changed = Clock.Now();
        EXPECT_TRUE(Await([&] { return ServedAfter(plain, changed + 2) >= 20; }, 60000))
            << "the served counter's values do not come back after the new time settings";
        Pass(CAfterSeconds * 1000);
        return 0;
    }));
    EXPECT_EQ(run, 0);
    EXPECT_EQ(::kill(server->Copy->Pid(), SIGTERM), 0);
    EXPECT_EQ(server->Copy->WaitForEnd(), 0);
    if (HasFatalFailure() || logs.size() != 2 || events.size() != 2) return;

    std::set<std::string> measured;
    for (const auto& [values, at] : server->Served())
        measured.insert(values);
    for (const TLogOf& log : logs) {
        SCOPED_TRACE(log.Stem);
        const std::vector<TLogFile> files = ReadLogFiles(LogFolder, log.Stem);
        ASSERT_FALSE(files.empty());
        std::size_t lines = 0, filled = 0, failures = 0, missing = 0, doubled = 0;
        double last = std::nan("");
        const auto fail = [&](const std::string& text) {
            if (++failures <= 8) ADD_FAILURE() << text;
        };
        // Files begun at each event, and at midnight.
        std::vector<int> filesAt(events.size(), 0);
        int newDays = 0;
        for (std::size_t f = 1; f < files.size(); ++f) {
            const TLogFile& file = files[f];
            if (file.Message == "New Day") {
                ++newDays;
                continue;
            }
            int at = -1;
            for (std::size_t e = 0; e < events.size(); ++e)
                if (events[e].Message == file.Message) at = static_cast<int>(e);
            if (at < 0 || file.Data.empty())
                fail(file.Name + " begun at no event (" + file.Message + "), " +
                     std::to_string(file.Data.size()) + " lines");
            else
                ++filesAt[static_cast<std::size_t>(at)];
        }
        for (const TLogFile& file : files)
            for (const std::string& line : file.Data) {
                ++lines;
                if (line.size() != file.Data.front().size()) {
                    fail(file.Name + ": not under its captions: " + line);
                    continue;
                }
                const double t = LogTimeSeconds(line.substr(0, CTimeWidth));
                if (log.Columns.Frequencies(line, 0).empty()) fail(file.Name + ": no own sample: " + line);
                // The own counter's samples 100 ms apart on its device clock,
                // across the files: each one once, none left out.
                if (!std::isnan(last)) {
                    const double step = t - last;
                    if (step < 0.05) {
                        ++doubled;
                        fail(file.Name + ": own sample again or out of order: " + line);
                    } else if (step > 0.15) {
                        missing += static_cast<std::size_t>(std::llround(step / 0.1)) - 1;
                        fail(file.Name + ": " + std::to_string(std::llround(step / 0.1) - 1) +
                             " own samples left out before " + line);
                    }
                }
                last = t;
                const std::string values =
                    line.size() == log.Columns.Line() ? log.Columns.Frequencies(line, 1) : std::string();
                if (values.empty()) continue;
                ++filled;
                if (!measured.count(values))
                    fail(file.Name + ": not a sample of the served counter: " + line);
            }
        std::printf(
            "[ figures  ] %s: %zu lines in %zu files, %zu with the served counter, %zu own samples left "
            "out, %zu doubled\n",
            log.Stem.c_str(), lines, files.size(), filled, missing, doubled);
        for (const TLogFile& file : files)
            std::printf("[ file     ] %s: %zu lines, \"%s\"\n", file.Name.c_str(), file.Data.size(),
                        file.Message.c_str());
        for (std::size_t e = 0; e < events.size(); ++e)
            EXPECT_EQ(filesAt[e], 1) << "files begun at the " << events[e].What;
        EXPECT_EQ(files.size(), 1 + events.size() + static_cast<std::size_t>(newDays));
        EXPECT_EQ(missing, 0u);
        EXPECT_EQ(doubled, 0u);
        EXPECT_GT(filled, lines / 2);
    }
}

} // namespace

namespace {

// The serving program stopped (SIGSTOP, SIGCONT) while a log of both counters
// runs, and what the log wrote of its samples.
class ServedCounterLogTenthsStopped : public ServedCounterLogTenths {
protected:
    struct TStopsRun {
        bool Done = false;
        std::size_t Lines = 0;
        // The served counter's values in the lines.
        std::set<std::string> Written;
        // Each sample the serving program logged, with its own time.
        std::vector<std::pair<std::string, double>> Served;
        double Defined = 0;
        double Closing = 0;
        // The serving program's last sample before its last stop (its time).
        double BeforeLastStop = 0;
    };
    // A log of both defined while both run; Before seconds later the first
    // stop, each stop Stops[k] seconds, Between seconds apart; After seconds
    // after the last one the program closes.
    TStopsRun RunWithStops(const char* folder, const std::vector<int>& stops, int before, int between, int after) {
        TStopsRun result;
        const std::uint16_t port = FreePort();
        TTempFolder serving(folder);
        const std::string tenths = "Session_0_DemoRate=6\n";
        WriteTwoSourceSettings(port, tenths);
        auto server = std::make_unique<TServingWithLog>(serving, port, tenths);
        EXPECT_TRUE(server->AwaitServing()) << server->Copy->DebugLog();
        if (HasFailure()) return result;
        std::vector<TLogOf> logs;
        const int run = RunProgram(Options([&](TAppForms&) {
            TCloseAtEnd end{*this};
            TOVNSessionItem* own = nullptr;
            TOVNSessionItem* served = nullptr;
            if (!AwaitBothMeasuring(CPhaseAverage100ms, 20, 90000, own, served)) return 0;
            result.Defined = NowSeconds();
            if (!Define(false, logs)) {
                ADD_FAILURE() << "no log defined";
                return 0;
            }
            if (!Await([&] { return ServedAfter(logs.back(), 0) >= 20; }, 60000)) {
                ADD_FAILURE() << "no lines with both counters" << App.DebugText();
                return 0;
            }
            for (std::size_t k = 0; k < stops.size(); ++k) {
                Pass((k == 0 ? before : between) * 1000);
                TContinueAtEnd goesOn{server->Copy->Pid()};
                EXPECT_EQ(::kill(server->Copy->Pid(), SIGSTOP), 0);
                if (k + 1 == stops.size()) {
                    const auto sofar = server->Served();
                    if (!sofar.empty()) result.BeforeLastStop = sofar.back().second;
                }
                Pass(stops[k] * 1000);
            }
            Pass(after * 1000);
            result.Closing = NowSeconds();
            return 0;
        }));
        EXPECT_EQ(run, 0);
        EXPECT_EQ(::kill(server->Copy->Pid(), SIGTERM), 0);
        EXPECT_EQ(server->Copy->WaitForEnd(), 0);
        if (HasFatalFailure() || logs.size() != 1 || result.Closing == 0) return result;
        for (const TLogFile& file : ReadLogFiles(LogFolder, logs.front().Stem))
            for (const std::string& line : file.Data) {
                ++result.Lines;
                if (line.size() == logs.front().Columns.Line())
                    if (const std::string values = logs.front().Columns.Frequencies(line, 1); !values.empty())
                        result.Written.insert(values);
            }
        result.Served = server->Served();
        result.Done = true;
        return result;
    }
};

// The serving program stops for 5 s: its samples come that much late, or in
// a bunch, within a line's wait. Every served sample that came is written,
// beside its line. A suite of its own, which runs beside the long one.
class ServedCounterLogTenthsShortHang : public ServedCounterLogTenthsStopped {};

TEST_F(ServedCounterLogTenthsShortHang, EveryServedSampleThatCameIsWritten) {
    ASSERT_TRUE(std::filesystem::exists(ProgramBesideTheTests()));
    const TStopsRun r = RunWithStops("qtrtenthshort", {5}, 10, 0, 30);
    if (!r.Done) return;
    // Each sample the serving program measured from a little after the log's
    // definition until a line's wait before the close (those after may be
    // flushed without it).
    std::size_t due = 0;
    std::vector<std::string> lost;
    for (const auto& [values, at] : r.Served) {
        if (at < r.Defined + 5 || at > r.Closing - 15) continue;
        ++due;
        if (!r.Written.count(values)) lost.push_back(values);
    }
    std::printf("[ figures  ] %zu lines, %zu served samples due, %zu not written\n", r.Lines, due, lost.size());
    EXPECT_GT(due, 150u);
    EXPECT_TRUE(lost.empty()) << lost.size() << " served samples not written, the first "
                              << (lost.empty() ? std::string() : lost.front());
}

// The serving program stops 3 s, 5 s, 5 s, 9 s and 15 s, about half a minute
// apart: its simulator loses the time of each stop, so its samples come
// later and later, beyond a line's wait from on time after the third. The
// lines wait beyond how late it now comes: every served sample is written
// but the few the stopped program still held when it stopped for 15 s, which
// came later than any line waits.
class ServedCounterLogTenthsStops : public ServedCounterLogTenthsStopped {};

TEST_F(ServedCounterLogTenthsStops, StopsThatAddUpLoseNoServedSample) {
    ASSERT_TRUE(std::filesystem::exists(ProgramBesideTheTests()));
    const TStopsRun r = RunWithStops("qtrtenthstops", {3, 5, 5, 9, 15}, 25, 25, 30);
    if (!r.Done) return;
    // From a little after the definition until a while before the close (the
    // serving program's clock lags by the stops).
    std::size_t due = 0;
    std::size_t held = 0;
    std::vector<std::pair<std::string, double>> lost;
    for (const auto& [values, at] : r.Served) {
        if (at < r.Defined + 5 || at > r.Closing - 15 - 37) continue;
        ++due;
        if (r.Written.count(values)) continue;
        lost.emplace_back(values, at);
        if (r.BeforeLastStop > 0 && at > r.BeforeLastStop - 1.5 && at <= r.BeforeLastStop + 0.5) ++held;
    }
    std::printf("[ figures  ] %zu lines, %zu served samples due, %zu not written, %zu of them held by the "
                "program stopped 15 s\n",
                r.Lines, due, lost.size(), held);
    EXPECT_GT(due, 1000u);
    EXPECT_EQ(lost.size(), held) << "the first not written: " << lost.front().first << " at "
                                 << lost.front().second - r.Defined << " s";
    EXPECT_LE(held, 10u);
}

} // namespace

namespace {

// The log of both changed while it runs, as a user does it: "Change Log
// Configuration..." adds channel 3 of the served counter, takes the served
// counter out of the log, puts it back; then "Re-Open Source" of the served
// counter. The serving program stopped for 3 s before: its simulator lost
// that time, and its samples come 3 s after the own counter's of the same
// count, so that at each change the served samples of 30 lines are on their
// way. No "No data from" is told; every served sample measured while it was
// in the log is written, those of the lines begun before a change in the file
// that was open then; every own sample once across the files. A suite of its
// own, which runs beside the long one.
class ServedCounterLogTenthsChanges : public ServedCounterLogTenths {};

TEST_F(ServedCounterLogTenthsChanges, ChangesAndAReOpenWhileTheLogRunsLoseNoServedSampleAndTellNoSilence) {
    ASSERT_TRUE(std::filesystem::exists(ProgramBesideTheTests()));
    const std::uint16_t port = FreePort();
    TTempFolder serving("qtrtenthchange");
    const std::string tenths = "Session_0_DemoRate=6\n";
    WriteTwoSourceSettings(port, tenths);
    auto server = std::make_unique<TServingWithLog>(serving, port, tenths);
    ASSERT_TRUE(server->AwaitServing()) << server->Copy->DebugLog();

    std::vector<TLogOf> logs;
    // When each event began: on the PC clock (the serving program's times)
    // and on the lines' clock; and when the served counter was back.
    struct TEvent {
        std::string What;
        double Pc;
        double Line;
        double BackPc = 0;
    };
    std::vector<TEvent> events;
    double defined = 0;
    double closing = 0;
    // The log's names: the program names it by its columns.
    std::set<std::string> stems;
    const int run = RunProgram(Options([&](TAppForms&) {
        TCloseAtEnd end{*this};
        TOVNSessionItem* own = nullptr;
        TOVNSessionItem* served = nullptr;
        if (!AwaitBothMeasuring(CPhaseAverage100ms, 20, 90000, own, served)) return 0;
        defined = NowSeconds();
        if (!Define(false, logs)) {
            ADD_FAILURE() << "no log defined";
            return 0;
        }
        const std::int32_t index = Form->MultiSampler->DefinitionCount() - 1;
        const TLogOf log = logs.back();
        stems.insert(log.Stem);
        if (!Await([&] { return ServedAfter(log, 0) >= 20; }, 60000)) {
            ADD_FAILURE() << "no lines with both counters" << App.DebugText();
            return 0;
        }
        {
            TContinueAtEnd goesOn{server->Copy->Pid()};
            EXPECT_EQ(::kill(server->Copy->Pid(), SIGSTOP), 0);
            Pass(3000);
        }
        Pass(15000);
        // The served counter's values in lines after a moment, whatever its
        // columns.
        const auto servedAfter = [&](double moment) {
            std::size_t n = 0;
            for (const std::string& stem : stems)
                for (const TLogFile& file : ReadLogFiles(LogFolder, stem))
                    for (const std::string& line : file.Data)
                        if (LogTimeSeconds(line.substr(0, CTimeWidth)) > moment &&
                            !log.Columns.Frequencies(line, 1).empty())
                            ++n;
            return n;
        };
        const auto change = [&](const char* what, const std::function<bool(TFormLogFileDefinition&)>& edit) {
            events.push_back({what, NowSeconds(), Clock.Now()});
            WhenAsked<TFormLogFileDefinition>([edit](TFormLogFileDefinition& d) {
                const bool done = edit(d);
                EXPECT_TRUE(done);
                if (!done) return int(QDialog::Rejected);
                d.btnOk->click();
                return d.result();
            });
            Form->MenuLogChangeDef(index);
            if (const TLogDefinition* changed = Form->MultiSampler->GetLogDefinition(index))
                stems.insert(std::filesystem::path(changed->GetFileName()).stem().string());
        };
        change("channel 3 of B added", [](TFormLogFileDefinition& d) {
            auto* channels = d.findChild<TOVN_Channels*>("B_PHM_Channels");
            if (!channels) return false;
            channels->SetEnabled(3, true);
            return true;
        });
        Pass(CAfterSeconds * 1000);
        change("B taken out", [](TFormLogFileDefinition& d) {
            for (int i = 0; i < d.comboSource->count(); ++i)
                if (d.comboSource->itemText(i).startsWith(QChar('B'))) d.comboSource->setCurrentIndex(i);
            d.btnRemove->click();
            return d.PanelCount() == 1;
        });
        EXPECT_EQ(Form->MultiSampler->GetLogDefinition(index)->SimpleCount(), 1);
        Pass(CAfterSeconds * 1000);
        change("B put back", [](TFormLogFileDefinition& d) { return ChooseFrequencyOf(d, 'B'); });
        EXPECT_EQ(Form->MultiSampler->GetLogDefinition(index)->SimpleCount(), 2);
        const double back = Clock.Now();
        EXPECT_TRUE(Await([&] { return servedAfter(back + 2) >= 20; }, 60000))
            << "the served counter's values do not come back after it was put back";
        events.back().BackPc = NowSeconds();
        Pass(CAfterSeconds * 1000);

        events.push_back({"re-open", NowSeconds(), Clock.Now()});
        Click("cmdSourceReOpen_1");
        const double reopened = Clock.Now();
        EXPECT_TRUE(Await([&] { return served->Connected && servedAfter(reopened + 2) >= 20; }, 60000))
            << "the served counter's values do not come back after the re-open";
        events.back().BackPc = NowSeconds();
        Pass(CAfterSeconds * 1000);
        closing = NowSeconds();
        return 0;
    }));
    EXPECT_EQ(run, 0);
    EXPECT_EQ(::kill(server->Copy->Pid(), SIGTERM), 0);
    EXPECT_EQ(server->Copy->WaitForEnd(), 0);
    if (HasFatalFailure() || logs.size() != 1 || events.size() != 4 || closing == 0) return;

    // The serving program's times are those of the PC clock: after a step of
    // it nothing here tells which of its samples was measured when.
    if (const double step = NowSeconds() - Clock.Now(); std::abs(step) > 0.5)
        GTEST_SKIP() << "the PC clock stepped by " << step << " s while the test ran";
    // How far the lines' time (the own counter's device time) runs ahead of
    // the PC clock.
    const double lead = DeviceTimeLead(0);
    ASSERT_FALSE(std::isnan(lead)) << "the own counter's time base is not in the debug log";
    const TLogOf& log = logs.front();
    // The files of all its names, in the order of their lines.
    std::vector<TLogFile> files;
    for (const std::string& stem : stems)
        for (TLogFile& file : ReadLogFiles(LogFolder, stem))
            if (!file.Data.empty()) files.push_back(std::move(file));
    std::stable_sort(files.begin(), files.end(), [](const TLogFile& x, const TLogFile& y) {
        return LogTimeSeconds(x.Data.front().substr(0, CTimeWidth)) <
               LogTimeSeconds(y.Data.front().substr(0, CTimeWidth));
    });
    ASSERT_FALSE(files.empty());
    // Where each served value stands: the line's time, and its file.
    struct TWritten {
        double Line;
        std::size_t File;
    };
    std::multimap<std::string, TWritten> written;
    std::size_t lines = 0, missing = 0, doubled = 0, failures = 0;
    double last = std::nan("");
    const auto fail = [&](const std::string& text) {
        if (++failures <= 8) ADD_FAILURE() << text;
    };
    for (std::size_t f = 0; f < files.size(); ++f) {
        const TLogFile& file = files[f];
        for (const std::string& line : file.Data) {
            ++lines;
            if (line.size() != file.Data.front().size())
                fail(file.Name + ": not under its captions: " + line);
            const double t = LogTimeSeconds(line.substr(0, CTimeWidth));
            if (!std::isnan(last)) {
                const double step = t - last;
                if (step < 0.05) {
                    ++doubled;
                    fail(file.Name + ": own sample again or out of order: " + line);
                } else if (step > 0.15) {
                    missing += static_cast<std::size_t>(std::llround(step / 0.1)) - 1;
                    fail(file.Name + ": own samples left out before " + line);
                }
            }
            last = t;
            if (const std::string values = log.Columns.Frequencies(line, 1); !values.empty())
                written.emplace(values, TWritten{t, f});
        }
    }
    // The file open at a moment of the lines' time: the last one begun by then.
    const auto fileAt = [&](double moment) {
        std::size_t at = 0;
        for (std::size_t f = 0; f < files.size(); ++f)
            if (!files[f].Data.empty() &&
                LogTimeSeconds(files[f].Data.front().substr(0, CTimeWidth)) <= moment)
                at = f;
        return at;
    };
    // Each served sample measured while the served counter was in the log and
    // connected, a few seconds after the definition until a line's wait before
    // the close: written. Out of the log: those of lines after its removal
    // (measured from 2 s after it on, its clock 3 s behind) until a little
    // after it was put back; and from the re-open until its values came back.
    // Those of the lines begun in the last seconds before a change (measured
    // until 2 s after it) stand in the file that was open then.
    std::size_t due = 0, atChange = 0;
    std::vector<std::string> lost;
    for (const auto& [values, at] : server->Served()) {
        if (at < defined + 10 || at > closing - 15) continue;
        if (at > events[1].Pc + 2 && at < events[2].BackPc) continue;
        if (at > events[3].Pc - 0.5 && at < events[3].BackPc) continue;
        ++due;
        const auto found = written.find(values);
        if (found == written.end()) {
            lost.push_back(values);
            continue;
        }
        for (const std::size_t e : {0u, 1u, 3u})
            if (at > events[e].Pc - 3 && at < events[e].Pc + (e == 3 ? -0.5 : 2)) {
                ++atChange;
                if (found->second.File != fileAt(events[e].Line + lead))
                    fail("served " + values + " of " + std::to_string(at - events[e].Pc) + " s before the " +
                         events[e].What + " in " + files[found->second.File].Name);
            }
    }
    std::printf("[ figures  ] %zu lines in %zu files, %zu served samples due, %zu not written, %zu of them "
                "before a change\n",
                lines, files.size(), due, lost.size(), atChange);
    for (const TLogFile& file : files)
        std::printf("[ file     ] %s: %zu lines, \"%s\"\n", file.Name.c_str(), file.Data.size(),
                    file.Message.c_str());
    for (const TMessageItem& m : Messages)
        if (m.Text.find(LogFolder) != std::string::npos)
            std::printf("[ message  ] %dx %s\n", m.Count, m.Text.c_str());
    EXPECT_GT(due, 300u);
    EXPECT_TRUE(lost.empty()) << lost.size() << " served samples not written, the first " << lost.front();
    EXPECT_EQ(Told("No data from"), 0);
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(doubled, 0u);
}

} // namespace
