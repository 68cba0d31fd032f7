// A program logs its own simulator together with the counter of a second
// program received over TCP, the two synchronised by the devices' time stamps.
// The serving program hangs (SIGSTOP) and goes on (SIGCONT), as when its
// machine stalls: the log writes on within a few seconds, every second of the
// main counter once and in order across its files, the served counter's
// fields its own second's sample or placeholders, and the user hears of the
// stamps that no longer agree once.

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "app/ServedLogRig.h"
#include "logging/QTR_MultiSampler.h"
#include "sessions/QTR_CounterSession.h"

namespace {

// Long enough for the receiver to find the data silent and probe the server;
// a hang of a few seconds stopped the log as well. And one longer than a
// log waits for a late stream.
constexpr int CHangSeconds = 12;
constexpr int CLongHangSeconds = 25;
// After the served counter's return its values are in the lines again within
// this many seconds.
constexpr double CBackWithin = 15;

const TPairColumns CColumns;

class ServedCounterHangLog : public TServedLogProgram {
protected:
    // Lines of the log for main samples after the moment; with Filled only
    // those with the served counter's values.
    std::size_t LinesAfter(double moment, bool filled) const {
        std::size_t n = 0;
        for (const TLogFile& file : ReadLogFiles(LogFolder, LogStem))
            for (const std::string& line : file.Data)
                if (line.size() == CColumns.Line() && LogTimeSeconds(line.substr(0, CTimeWidth)) > moment &&
                    (!filled || !CColumns.Frequencies(line, 1).empty()))
                    ++n;
        return n;
    }

    std::string LogFolder;
    std::string LogStem;

    void HangAndGoOn(int hangSeconds);
};

TEST_F(ServedCounterHangLog, TheLogWritesOnAfterTheServingProgramHungAndWentOn) {
    HangAndGoOn(CHangSeconds);
}

TEST_F(ServedCounterHangLog, TheServedValuesComeBackSoonAfterALongHang) {
    HangAndGoOn(CLongHangSeconds);
}

void ServedCounterHangLog::HangAndGoOn(int hangSeconds) {
    ASSERT_TRUE(std::filesystem::exists(ProgramBesideTheTests()));
    const std::uint16_t port = FreePort();
    TTempFolder serving("qtrhungserver");
    WriteTwoSourceSettings(port);
    TServingWithLog server(serving, port);
    TContinueAtEnd goesOn{server.Copy->Pid()};
    ASSERT_TRUE(server.AwaitServing()) << server.Copy->DebugLog();
    const TLineClock clock;

    double stopped = 0;
    double continued = 0;
    const int run = RunProgram(Options([&](TAppForms&) {
        TCloseAtEnd end{*this};
        // Both measure phase averages every second.
        TOVNSessionItem* own = nullptr;
        TOVNSessionItem* served = nullptr;
        if (!AwaitBothMeasuring(CPhaseAverage1s, 3, 60000, own, served)) return 0;

        // "New Log Configuration...": A's and B's frequencies, channels 1 and 2.
        WhenAsked<TFormLogFileDefinition>([](TFormLogFileDefinition& d) {
            const bool chosen = ChooseFrequencyOf(d, 'A') && ChooseFrequencyOf(d, 'B');
            EXPECT_TRUE(chosen);
            if (!chosen) return int(QDialog::Rejected);
            EXPECT_TRUE(d.cbEnabled->isChecked());
            d.btnOk->click();
            return d.result();
        });
        Click("cmdLogNewDef");
        const TLogDefinition* defined = Form->MultiSampler->GetLogDefinition(0);
        if (!defined) {
            ADD_FAILURE() << "no log defined";
            return 0;
        }
        EXPECT_TRUE(defined->DifferentDevices);
        EXPECT_EQ(defined->SimpleCount(), 2);
        const std::filesystem::path name(defined->GetFileName());
        LogFolder = name.parent_path().string();
        LogStem = name.stem().string();
        EXPECT_TRUE(Form->MultiSampler->GetDefinition(0)->TimeSynchro);

        // Lines with both counters, then the serving program hangs.
        if (!Await([&] { return LinesAfter(0, true) >= 4; }, 60000)) {
            ADD_FAILURE() << "no lines with both counters" << App.DebugText();
            return 0;
        }
        EXPECT_EQ(::kill(server.Copy->Pid(), SIGSTOP), 0);
        stopped = NowSeconds();
        Pass(hangSeconds * 1000);
        EXPECT_EQ(::kill(server.Copy->Pid(), SIGCONT), 0);
        continued = NowSeconds();

        // The log goes on, and the served counter's values come back; the
        // bounds only keep a broken build from waiting long.
        const bool again = Await([&] { return LinesAfter(continued + 2, false) > 0; }, 30000);
        EXPECT_TRUE(again) << "no line since the serving program went on";
        if (again) {
            EXPECT_TRUE(Await([&] { return LinesAfter(continued, true) >= 3; }, 45000))
                << "the served counter's values do not come back";
        }
        // A few more seconds in step.
        Pass(5000);
        return 0;
    }));
    EXPECT_EQ(run, 0);
    EXPECT_EQ(::kill(server.Copy->Pid(), SIGTERM), 0);
    EXPECT_EQ(server.Copy->WaitForEnd(), 0);
    if (HasFatalFailure() || continued == 0) return;
    // The serving program's times are those of the PC clock: after a step of
    // it (a time sync, a virtual machine resumed from a snapshot) nothing here
    // tells which of its samples was measured nearest a line.
    if (const double step = NowSeconds() - clock.Now(); std::abs(step) > 0.5)
        GTEST_SKIP() << "the PC clock stepped by " << step << " s while the test ran";

    // Every main sample once and in order across the files; the served
    // counter's fields a sample it measured in the same second, each sample
    // at most once, or placeholders.
    // When each served sample was measured, by the PC clock; and how far the
    // lines' time (the own counter's device time) runs ahead of it.
    const std::map<std::string, double> measured = server.MeasuredSteady();
    ASSERT_FALSE(measured.empty());
    const double lead = DeviceTimeLead(0);
    ASSERT_FALSE(std::isnan(lead)) << "the own counter's time base is not in the debug log";
    const std::vector<TLogFile> files = ReadLogFiles(LogFolder, LogStem);
    ASSERT_FALSE(files.empty());
    // The served counter's first sample after the hang.
    double back = std::nan("");
    for (const auto& [values, at] : measured)
        if (at > stopped + 0.5 && !(at >= back)) back = at;
    double expected = std::nan("");
    double lastServed = -1;
    std::size_t lines = 0, filled = 0, failures = 0, dashedSinceBack = 0, notNearest = 0;
    bool filledSinceBack = false;
    // The time of the first line with the served counter's values after its return.
    double filledAgainAt = std::nan("");
    // How far the served sample nearest in time to a moment was measured from it.
    const auto nearest = [&measured](double t) {
        double best = std::numeric_limits<double>::infinity();
        for (const auto& [values, at] : measured)
            best = std::min(best, std::abs(at - t));
        return best;
    };
    const auto fail = [&](const std::string& text) {
        if (++failures <= 8) ADD_FAILURE() << text;
    };
    for (const TLogFile& file : files) {
        for (const std::string& line : file.Data) {
            ++lines;
            if (line.size() != CColumns.Line()) {
                fail(file.Name + ": not under its captions: " + line);
                continue;
            }
            const double lineTime = LogTimeSeconds(line.substr(0, CTimeWidth));
            // Its main sample's instant by the PC clock.
            const double t = lineTime - lead;
            if (!std::isnan(expected) && std::abs(lineTime - expected) > 0.01)
                fail(file.Name + ": main sample of " + std::to_string(lineTime - expected) +
                     " s after the one due: " + line);
            expected = lineTime + 1;
            if (CColumns.Frequencies(line, 0).empty()) fail(file.Name + ": no main sample: " + line);
            const std::string values = CColumns.Frequencies(line, 1);
            if (t > back && !filledSinceBack) {
                filledSinceBack = !values.empty();
                if (!filledSinceBack) ++dashedSinceBack;
                if (filledSinceBack) filledAgainAt = t;
            }
            if (values.empty()) continue;
            ++filled;
            const auto it = measured.find(values);
            if (it == measured.end()) {
                fail(file.Name + ": not a sample of the served counter: " + line);
                continue;
            }
            // The served sample nearest to the line's instant was measured
            // within about half a second of it.
            if (std::abs(t - it->second) > 2.0)
                fail(file.Name + ": beside the served sample of " + std::to_string(it->second - t) +
                     " s later: " + line);
            // Once it is back, the one nearest in time (of two about as near,
            // either: a simulator that went on half an interval off its grid
            // is told from its arrivals, and on a loaded machine both
            // programs' times scatter by a tenth of a second and more).
            if (t > back && std::abs(t - it->second) > nearest(t) + 0.25 && ++notNearest <= 3)
                ADD_FAILURE() << file.Name << ": beside the served sample of " << it->second - t
                              << " s later, one of " << nearest(t) << " s was there: " << line;
            if (it->second <= lastServed) fail(file.Name + ": served sample taken twice or late: " + line);
            lastServed = it->second;
        }
    }
    std::printf("[ lines    ] %zu lines in %zu files, %zu with both counters; the lines' time %.3f s ahead of the PC "
                "clock\n",
                lines, files.size(), filled, lead);
    if (filledSinceBack)
        std::printf("[ lines    ] after the %d s hang, %zu lines with placeholders from the served counter's "
                    "first sample until its values were in the log again\n",
                    hangSeconds, dashedSinceBack);
    std::printf("[ lines    ] the served counter's values in the lines %.1f s after its return, %zu lines beside a "
                "served sample not the nearest in time since\n",
                filledAgainAt - continued, notNearest);
    for (const TMessageItem& m : Messages)
        if (m.Text.find(LogStem) != std::string::npos || m.Text.find("TcpReceiver") != std::string::npos)
            std::printf("[ message  ] %dx %s\n", m.Count, m.Text.c_str());
    EXPECT_LE(Told("out of step"), 1);
    // Its clock came back set back by the hang: its samples are taken again
    // once enough of them have shown it, not for good placeholders.
    EXPECT_TRUE(filledSinceBack);
    EXPECT_LE(dashedSinceBack, static_cast<std::size_t>(TMultiSampler::CResumeSamples + 3));
    // What it delivered after its return is in the lines soon, beside the main
    // samples of its time.
    EXPECT_LT(dashedSinceBack, 10u);
    EXPECT_LE(filledAgainAt - continued, CBackWithin)
        << "the served counter's values in the lines " << filledAgainAt - continued << " s after its return";
    EXPECT_EQ(notNearest, 0u);
}

} // namespace
