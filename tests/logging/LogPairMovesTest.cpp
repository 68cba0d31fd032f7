// A second counter's stream disturbed as devices and links disturb it: its
// device pauses (its clock stops and goes on where it stopped), its link
// queues samples and drains wholly or part-way, gets slower or faster, or
// stalls and delivers what it held in a bunch. Each line holds B's sample of
// its own instant (after a pause within a line's wait: of the same count) or
// placeholders, never another; every main sample once; B's sample wherever it
// came within a line's wait.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "logging/LogRunPlans.h"

namespace {

// A line's wait beyond how late a stream usually comes.
constexpr double CWaitSeconds = TMultiSampler::CLateSeconds;

// How B's samples are measured and travel, in seconds of true time.
struct TStream {
    double Interval = 1;
    // Its device stops measuring at First for Second seconds and goes on where
    // its clock stopped: its count and clock lag by the pauses since.
    std::vector<std::pair<double, double>> Pauses;
    // How much faster its clock runs than the first counter's (below 0: slower).
    double Rate = 0;
    // The link's delay for a sample measured at a moment.
    std::function<double(double)> Delay = [](double) { return 0.0; };
    // The link holds what comes from First until Second, then delivers it.
    std::vector<std::pair<double, double>> Stalls;

    double Lag(double t) const {
        double lag = 0;
        for (const auto& [from, length] : Pauses)
            if (t >= from) lag += length;
        return lag;
    }
    bool Measures(double t) const {
        return std::none_of(Pauses.begin(), Pauses.end(), [&](const auto& p) {
            return t >= p.first - 1e-9 && t < p.first + p.second - 1e-9;
        });
    }
    // When its sample k was measured. Its samples are counted in true time:
    // sample k is the one measured at k intervals, none is measured while its
    // device pauses, and its clock lags by the pauses. A clock at another rate
    // is counted on that clock: sample k at k of its intervals, later by the
    // pauses before.
    double Measured(std::int64_t k) const {
        const double t = static_cast<double>(k) * Interval;
        if (Rate == 0) return t;
        const double own = t / (1 + Rate);
        return own + Lag(own);
    }
    // Sets B's times in a plan.
    void Into(TSchedule& plan) const {
        const TStream stream = *this;
        const double interval = Interval;
        plan.B = [stream](std::int64_t k) {
            const double t = stream.Measured(k);
            if (stream.Rate == 0 && !stream.Measures(t)) return CNever;
            double at = t + 0.01 + stream.Delay(t);
            for (const auto& [from, to] : stream.Stalls)
                if (at >= from && at < to) at = to + 0.001;
            return at;
        };
        if (Rate != 0) return;
        plan.BTime = [stream, interval](std::int64_t k) {
            const double t = static_cast<double>(k) * interval;
            return t - stream.Lag(t);
        };
        plan.BSyncMs = [stream, interval](std::int64_t k) {
            const double t = static_cast<double>(k) * interval;
            return std::llround((t - stream.Lag(t)) * 1000);
        };
    }
};

// A link 0.2 of an interval late that queues Queue seconds more from From to
// To, and is Rest seconds later than before after.
std::function<double(double)> Queue(double interval, double from, double to, double queue, double rest) {
    return [=](double t) { return 0.2 * interval + (t < from ? 0 : t < to ? queue : rest); };
}

// One stream disturbed as devices and links disturb it, each case at 0.1 and
// 1 s, synchronised and in PC time: a device pause (the pairs move by it), a
// queue that drains however slowly (moved, and moved back), a link slower or
// faster within a line's wait (nothing moves, before a move or after, nor for
// a step just before a pause), pauses within the wait that add up (the lines
// wait beyond how late B now comes: nothing that came is lost, events between
// them included), A's link slower and faster and the PC clock stepped or
// drifting (B's pairs move for B's pause alone), stalls beyond a line's wait
// (every line whose sample came within its wait holds it), a clock that runs
// slow. Once each has settled, every line holds B's sample of its own instant
// (after pauses within the wait: of its count).
TEST(LogPairMoves, EachStreamIsWaitedForBeyondItsOwnUsualLatenessAndMovedByItsOwnSamplesAlone) {
    struct TCase {
        std::string What;
        std::int32_t Ms;
        TStream Stream;
        // A's link delay for its sample measured at a moment; unset: 10 ms.
        std::function<double(double)> MainDelay;
        // What the PC clock reads at a moment; unset: the true time.
        std::function<double(double)> PcClock;
        // Where set, B measures on its own clock's grid and pauses at these
        // moments for so long (Stream is not used): its sample k has the
        // device time of k intervals and comes later by the pauses before.
        std::vector<std::pair<double, double>> Grid;
        std::vector<std::pair<double, std::function<void(TLogEngineRig&)>>> Events;
        // From First on, B's sample of the line's count lags by Second
        // seconds (pauses within the wait).
        std::vector<std::pair<double, double>> Lags;
        // Lines that may hold B's sample moved by Moved seconds, from when to when.
        double Moved = 0;
        double MovedFrom = 0;
        double MovedTo = 0;
        std::size_t Told = 0;
        // Lines that may lack B.
        std::vector<std::pair<double, double>> Gaps;
        double Seconds = 150;
        TDefined Defined = TDefined::Before;
        // Told may be 0 as well: nothing to move where the alignment itself
        // came after the disturbance.
        bool AtMostTold = false;
    };
    std::vector<TCase> cases;
    for (const std::int32_t ms : {100, 1000}) {
        const double interval = ms / 1000.0;
        const double on = 0.2 * interval;
        const double run = TMultiSampler::CResumeSamples * interval + 3;
        {
            // The link 0.5 s late from 10 s (5 s at 1 s), the device pauses 12
            // s at 30 s, from 60 s the link is only 0.1 s late.
            const double before = ms == 100 ? 0.5 : 5;
            TCase c;
            c.What = "link " + std::to_string(before) + " s late, B paused 12 s, link then 0.1 s late";
            c.Ms = ms;
            c.Stream.Interval = interval;
            c.Stream.Pauses = {{30, 12}};
            c.Stream.Delay = [before, interval](double t) {
                return t < 10 ? 0.2 * interval : t < 60 ? before : 0.1;
            };
            c.Told = 1;
            c.Gaps = {{10, 10 + before}, {30, 42 + before + run}};
            cases.push_back(c);
        }
        for (const double rest : {3.0, 6.0, 9.0}) {
            // Queued 12 s for 30 s, then as late as the rest.
            TCase c;
            c.What = "link queued 12 s for 30 s, then " + std::to_string(rest) + " s late";
            c.Ms = ms;
            c.Stream.Interval = interval;
            c.Stream.Delay = Queue(interval, 20, 50, 12, rest);
            c.Moved = 12;
            c.MovedFrom = 20;
            c.MovedTo = 50 + 12 + 20;
            c.Told = 2;
            c.Gaps = {{20, 32 + run}};
            cases.push_back(c);
        }
        {
            // A pause, moved for right; later a queue, moved for, that drains to
            // 3 s: only the queue's move goes back.
            TCase c;
            c.What = "B paused 12 s at 20 s, its link queued 20 s for 30 s at 60 s, then 3 s late";
            c.Ms = ms;
            c.Stream.Interval = interval;
            c.Stream.Pauses = {{20, 12}};
            c.Stream.Delay = Queue(interval, 60, 90, 20, 3);
            c.Moved = 20;
            c.MovedFrom = 60;
            c.MovedTo = 90 + 20 + 20;
            c.Told = 3;
            c.Gaps = {{20, 32 + run}, {60, 80 + run}};
            c.Seconds = 180;
            cases.push_back(c);
        }
        {
            // A clock 1 % slow (a simulator on a busy machine): its samples
            // come ever later for their lines after the move, slowly; that is
            // its rate, not another pause.
            TCase c;
            c.What = "B's clock 1 % slow, paused 12 s";
            c.Ms = ms;
            c.Stream.Interval = interval;
            c.Stream.Rate = -0.01;
            c.Stream.Pauses = {{30, 12}};
            c.Told = 1;
            // Its sample of the line of 29.7 s by count was measured at 30 s.
            c.Gaps = {{29.7, 42 + run}};
            c.Seconds = 200;
            cases.push_back(c);
        }
        {
            TCase c;
            c.What = "B paused 12 s, the link unchanged";
            c.Ms = ms;
            c.Stream.Interval = interval;
            c.Stream.Pauses = {{30, 12}};
            c.Told = 1;
            c.Gaps = {{30, 42 + run}};
            cases.push_back(c);
        }
        {
            // Late for good: taken for a paused clock, as nothing tells it from one.
            TCase c;
            c.What = "link 12 s late for good from 30 s";
            c.Ms = ms;
            c.Stream.Interval = interval;
            c.Stream.Delay = [interval](double t) { return 0.2 * interval + (t >= 30 ? 12 : 0); };
            c.Moved = 12;
            c.MovedFrom = 30;
            c.MovedTo = 1e9;
            c.Told = 1;
            c.Gaps = {{30, 42 + run}};
            cases.push_back(c);
        }
        {
            // The user's afternoon: the serving program stopped 3, 5, 5 s (A
            // renamed meanwhile), 4.5 s (new time settings meanwhile), 9 and
            // 15 s. Its simulator measures on its own clock's grid, which the
            // pauses put behind: each sample of it beside the line of its
            // count, from the long pause's move on beside the line 15 s later.
            TCase c;
            c.What = "B paused 3, 5, 5, 4.5, 9 and 15 s, with a rename and new time settings";
            c.Ms = ms;
            c.Grid = {{20, 3}, {50, 5}, {80, 5}, {110, 4.5}, {140, 9}, {170, 15}};
            c.Events = {{82, RenameFirstSource}, {112, TimeZoneToUtc}};
            // The long pause begins at this count of B's.
            const double count = 170 - (3 + 5 + 5 + 4.5 + 9);
            c.Moved = 15;
            c.MovedFrom = count;
            c.MovedTo = 1e9;
            c.Gaps = {{count, count + 15 + run}};
            c.Told = 1;
            c.Seconds = 230;
            cases.push_back(c);
        }
        for (const double slower : {1.0, 3.0, 5.0})
            for (const double from : {30 - 0.8, 60.0}) {
                // A's link slower for 30 s and then as fast again, 0.8 s before
                // B's pause of 12 s or after it.
                TCase c;
                c.What = "A's link " + std::to_string(slower) + " s slower from " + std::to_string(from) +
                         " s for 30 s, B paused 12 s at 30 s";
                c.Ms = ms;
                c.Stream.Interval = interval;
                c.Stream.Pauses = {{30, 12}};
                c.Stream.Delay = [on](double) { return on; };
                c.MainDelay = [=](double t) { return t >= from && t < from + 30 ? 0.01 + slower : 0.01; };
                c.Told = 1;
                c.Gaps = {{30, 42 + run}};
                cases.push_back(c);
            }
        for (const double before : {6 * interval, 10 * interval, 2.0, 9.0}) {
            if (before < 6 * interval - 1e-9 || (ms == 1000 && before == 2.0)) continue;
            // B's link 5 s slower a little before its device pauses 12 s.
            TCase c;
            c.What = "B's link 5 s slower " + std::to_string(before) + " s before it paused 12 s";
            c.Ms = ms;
            c.Stream.Interval = interval;
            c.Stream.Pauses = {{30, 12}};
            c.Stream.Delay = [=](double t) { return on + (t >= 30 - before ? 5 : 0); };
            c.Told = 1;
            c.Gaps = {{30 - before, 42 + 5 + run}};
            cases.push_back(c);
        }
        for (const double drain : {60.0, 150.0, 300.0}) {
            // B's link queues 12 s from 20 s and drains from 50 s over Drain s.
            TCase c;
            c.What = "B's link queued 12 s, draining over " + std::to_string(drain) + " s";
            c.Ms = ms;
            c.Stream.Interval = interval;
            c.Stream.Delay = [=](double t) {
                return on + (t < 20 ? 0 : std::max(0.0, 12 - std::max(0.0, t - 50) * 12 / drain));
            };
            c.Moved = 12;
            c.MovedFrom = 20;
            // Back once it comes within a line's wait of on time (after a
            // sixth of the drain), a run of its samples and a wait later.
            c.MovedTo = 50 + drain / 6 + CWaitSeconds + run + 10;
            c.Told = 2;
            c.Gaps = {{20, 32 + run}};
            c.Seconds = 50 + drain + 40;
            cases.push_back(c);
        }
        for (const int clock : {0, 1, 2}) {
            // The PC clock stepped an hour ahead and back, or back 30 s, or
            // drifting 1 % fast, while B pauses 12 s and later stalls 15 s:
            // as if it ran true.
            const char* what[] = {"stepped an hour ahead and back", "stepped 30 s back", "1 % fast"};
            TCase c;
            c.What = std::string("PC clock ") + what[clock] + ", B paused 12 s, then stalled 15 s";
            c.Ms = ms;
            c.Stream.Interval = interval;
            c.Stream.Pauses = {{30, 12}};
            c.Stream.Stalls = {{80, 95}};
            c.Stream.Delay = [on](double) { return on; };
            c.PcClock = [clock](double t) {
                switch (clock) {
                case 0:
                    return t + (t >= 25 && t < 85 ? 3600 : 0);
                case 1:
                    return t - (t >= 35 ? 30 : 0);
                default:
                    return t * 1.01;
                }
            };
            c.Told = 1;
            c.Gaps = {{30, 42 + run}, {80 - on - 0.01, 95 - CWaitSeconds - on - 0.01}};
            cases.push_back(c);
        }
        for (const TDefined defined : {TDefined::FirstWhileRunning, TDefined::LaterWhileRunning}) {
            // The log defined at 10 s while both run, and B's device pausing
            // 12 s a moment later, before its samples have paired it: its
            // first samples after the pause are a paused clock's.
            TCase c;
            c.Ms = ms;
            c.Stream.Interval = interval;
            c.Stream.Delay = [on](double) { return on; };
            c.Told = 1;
            c.AtMostTold = true;
            c.Defined = defined;
            for (const double at : {10.5, 12.5, 14.5}) {
                c.What = "B paused 12 s at " + std::to_string(at) + " s, just after the log was defined";
                c.Stream.Pauses = {{at, 12}};
                c.Gaps = {{10, at + 12 + run}};
                cases.push_back(c);
            }
        }
        {
            // Two stalls that overlap: what the first held comes 12 s late,
            // what the second held later still, in a bunch that drains.
            TCase c;
            c.What = "B's link stalled 12 s, and from 0.8 s on 16.9 s";
            c.Ms = ms;
            c.Stream.Interval = interval;
            c.Stream.Delay = [on](double) { return on; };
            c.Stream.Stalls = {{40.8, 57.7}, {40, 52}};
            c.Gaps = {{40 - on - 0.01, 57.7 - CWaitSeconds - on - 0.01}};
            cases.push_back(c);
        }
        for (const double stall : {10.5, 12.0, 15.0, 20.0}) {
            // B's link holds its samples from 40 s and delivers them at once:
            // those that then came later than their lines wait (10 s beyond
            // on time) get placeholders, no other.
            TCase c;
            c.What = "B's link stalled " + std::to_string(stall) + " s";
            c.Ms = ms;
            c.Stream.Interval = interval;
            c.Stream.Delay = [on](double) { return on; };
            c.Stream.Stalls = {{40, 40 + stall}};
            c.Gaps = {{40 - on - 0.01, 40 + stall - CWaitSeconds - on - 0.01}};
            cases.push_back(c);
        }
    }
    std::vector<TRun> runs;
    for (const TCase& c : cases)
        for (const bool synchronised : {false, true}) {
            const double interval = c.Ms / 1000.0;
            TSchedule plan = Plan(c.What, c.Ms, synchronised, c.Defined);
            c.Stream.Into(plan);
            if (!c.Grid.empty()) {
                const auto pauses = c.Grid;
                plan.B = [=](std::int64_t k) {
                    const double count = static_cast<double>(k) * interval;
                    double lag = 0;
                    for (const auto& [from, seconds] : pauses)
                        if (count + lag >= from) lag += seconds;
                    return count + lag + 0.01 + 0.2 * interval;
                };
                plan.BTime = nullptr;
                plan.BSyncMs = nullptr;
            }
            plan.PcClock = c.PcClock;
            if (c.MainDelay) {
                const auto delay = c.MainDelay;
                plan.A = [=](std::int64_t k) {
                    const double t = static_cast<double>(k) * interval;
                    return t + delay(t);
                };
            }
            for (const auto& [at, event] : c.Events)
                plan.Events.push_back({Counts(at, c.Ms), event});
            const auto lags = c.Lags;
            const double moved = c.Moved;
            const double from = c.MovedFrom;
            const double to = c.MovedTo;
            const double rate = c.Stream.Rate;
            const TStream stream = c.Stream;
            plan.Pairs = [=](std::int64_t m, std::int64_t n) {
                const double line = static_cast<double>(m) * interval;
                // A clock at another rate: its count drifts from the instants by the rate.
                if (rate != 0)
                    return std::abs(stream.Measured(n) - line) <= std::abs(rate) * line + 1.5 * interval;
                double lag = 0;
                for (const auto& [since, by] : lags)
                    if (line >= since) lag = by;
                const std::int64_t same = m + std::llround(lag / interval);
                return n == same || (line >= from && line < to && n == same - std::llround(moved / interval));
            };
            for (const auto& [gapFrom, gapTo] : c.Gaps)
                plan.Disturbed.push_back({Counts(gapFrom, c.Ms), Counts(gapTo, c.Ms)});
            plan.BExtra = Counts(20, c.Ms);
            if (!c.Grid.empty()) plan.BSamples = Counts(c.Seconds + 2, c.Ms);
            plan.OutOfStep = synchronised ? c.Told : 0;
            plan.Realigned = synchronised ? 0 : c.Told;
            runs.push_back({plan, Counts(c.Seconds, c.Ms), false,
                            c.AtMostTold ? 0 : 1 + c.Events.size() + (synchronised ? c.Told : 0)});
        }
    RunAll(runs, "pauses, queues, stalls and link steps");
}

// B's device pauses beyond a line's wait and its samples come back unevenly,
// as a program stopped and let go again sends them: a step of 0.6 to 0.9 of an
// interval after a few of its first samples (the link only ever adds), or 38
// ms after the second and 61 ms after the seventh; one sample that slips (the
// next comes with it); or its last samples before the pause come in a bunch
// as it goes on. Every sample of B that came within
// its line's wait stands in a line, the first after the pause beside the line
// of its own instant; exactly the lines of the samples not measured (or that
// came later than their lines wait) lack B; every later line holds B's sample
// of its own instant, no line another one.
TEST(LogPairMoves, ACounterBackFromALongPauseKeepsEverySampleThatCame) {
    struct TReturn {
        std::string What;
        // Each: from this sample after the pause on, B comes this much later
        // (in intervals, or seconds where Seconds is set).
        std::vector<std::pair<int, double>> Steps;
        bool Seconds = false;
        // Its last samples before the pause, held back by the link and sent
        // at once as it goes on: sent before the pause, they came later than
        // their lines wait.
        int HeldBack = 0;
        // Back for so many samples, it pauses as long again: decided only
        // after the second pause, later than their lines wait, those samples
        // get no line, and the pairs move by both pauses at once.
        int Again = 0;
    };
    const std::vector<TReturn> returns = {
        {"even", {}},
        {"0.6 of an interval later from the 4th sample", {{3, 0.6}}},
        {"0.9 of an interval later from the 6th sample", {{5, 0.9}}},
        {"0.7 of an interval later from the 8th sample", {{7, 0.7}}},
        {"0.8 of an interval later from the 10th sample", {{9, 0.8}}},
        {"38 ms later from the 3rd sample, 61 ms from the 8th", {{2, 0.038}, {7, 0.061}}, true},
        {"after its last 5 samples before the pause, held back", {}, false, 5},
        {"after its last 5 samples, held back, 0.7 of an interval later from the 4th", {{3, 0.7}}, false, 5},
        {"for 4 samples, then pausing as long again", {}, false, 0, 4},
        {"its 4th sample alone 2 intervals late (the 5th comes with it)", {{3, 2.0}, {4, 0.0}}},
        {"its 4th sample alone 0.8 of an interval late", {{3, 0.8}, {4, 0.0}}},
    };
    constexpr double CPauseAt = 30;
    std::int64_t lines = 0;
    int schedules = 0;
    int failed = 0;
    for (const std::int32_t ms : {100, 1000})
        for (const double pause : {12.0, 15.0, 30.0})
            for (const TReturn& back : returns)
                for (const bool synchronised : {false, true}) {
                    const double interval = ms / 1000.0;
                    const double on = 0.2 * interval;
                    const double end = CPauseAt + pause;
                    TStream stream;
                    stream.Interval = interval;
                    stream.Pauses = {{CPauseAt, pause}};
                    const double again = end + back.Again * interval;
                    if (back.Again > 0) stream.Pauses.push_back({again, pause});
                    const double heldFrom = CPauseAt - back.HeldBack * interval;
                    if (back.HeldBack > 0) stream.Stalls = {{heldFrom, end}};
                    std::vector<std::pair<double, double>> steps;
                    for (const auto& [sample, by] : back.Steps)
                        steps.push_back({end + (sample - 0.5) * interval, back.Seconds ? by : by * interval});
                    stream.Delay = [on, steps](double t) {
                        double delay = on;
                        for (const auto& [from, by] : steps)
                            if (t >= from) delay = on + by;
                        return delay;
                    };
                    char what[160];
                    std::snprintf(what, sizeof what, "B paused %.0f s, back %s", pause, back.What.c_str());
                    TSchedule plan = Plan(what, ms, synchronised, TDefined::Before);
                    if (std::getenv("RIG_ONLY") && plan.What.find(std::getenv("RIG_ONLY")) == std::string::npos)
                        continue;
                    stream.Into(plan);
                    plan.Pairs = [](std::int64_t m, std::int64_t n) { return n == m; };
                    const double resumed = back.Again > 0 ? again + pause : end;
                    plan.Disturbed = {{Counts(heldFrom, ms), Counts(resumed, ms)}};
                    // The move is told once: a new file of a synchronised log.
                    plan.OutOfStep = synchronised ? 1 : 0;
                    plan.Realigned = synchronised ? 0 : 1;
                    const std::int64_t samples = Counts(end + (back.Again > 0 ? pause : 0) + 60, ms);
                    const TScheduleResult r = RunSchedule(plan, samples);
                    ++schedules;
                    lines += r.Lines;
                    // Every sample of B that came while A's lines run is in one.
                    std::set<std::int64_t> written;
                    for (const auto& [m, n] : r.PairOf)
                        written.insert(n);
                    std::int64_t missing = 0;
                    std::int64_t first = -1;
                    const std::int64_t from =
                        std::max(plan.StartLines + 1, r.FileFirst.empty() ? samples : r.FileFirst.front());
                    for (std::int64_t k = from; k < samples; ++k)
                        if (stream.Measures(static_cast<double>(k) * interval) && !written.count(k) &&
                            (k < Counts(heldFrom, ms) || k >= Counts(back.Again > 0 ? resumed : CPauseAt, ms)) &&
                            missing++ == 0)
                            first = k;
                    EXPECT_EQ(r.Failures, 0) << plan.What;
                    EXPECT_EQ(missing, 0) << plan.What << ": B's samples that came in no line, the first " << first;
                    EXPECT_EQ(r.Files, synchronised ? 2u : 1u) << plan.What;
                    if (r.Failures > 0 || missing > 0) {
                        ++failed;
                        std::printf("[ wrong    ] %s: %lld of %lld lines beside another sample of B, %lld dashed, "
                                    "%lld of B's samples in no line\n",
                                    plan.What.c_str(), static_cast<long long>(r.Wrong),
                                    static_cast<long long>(r.Lines), static_cast<long long>(r.Dashed),
                                    static_cast<long long>(missing));
                    }
                }
    std::printf("[ lines    ] %lld lines of %d schedules (uneven returns) checked, %d failed\n",
                static_cast<long long>(lines), schedules, failed);
}

} // namespace

namespace {

// What a random schedule did, for the checks: where B's lines may lack it,
// where they may hold its sample of a queue taken for a pause, and the count
// its samples lag by after pauses within a line's wait, each from the line
// whose sample by count was measured when it began; A's link delay; the
// events while the log runs.
struct TDisturbances {
    TStream Stream;
    std::vector<std::pair<double, double>> Gaps;
    // A queue of Second seconds from First.first until First.second.
    std::vector<std::pair<std::pair<double, double>, double>> Queues;
    // From First on, B's sample of the same count lags by Second seconds.
    std::vector<std::pair<double, double>> Lags;
    // From First on, A's link is Second seconds slower than at first.
    std::vector<std::pair<double, double>> MainSteps;
    std::vector<std::pair<double, std::function<void(TLogEngineRig&)>>> Events;
    std::size_t Moves = 0;
    std::string What;
};

TDisturbances RandomDisturbances(std::uint32_t seed, double interval, double seconds) {
    std::mt19937 random(seed);
    std::mt19937 uneven(seed * 7919u + 17u);
    const auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(random);
    };
    const auto whole = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    const auto text = [](double value) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.3g", value);
        return std::string(buffer);
    };
    TDisturbances d;
    d.Stream.Interval = interval;
    const double run = TMultiSampler::CResumeSamples * interval + 3;
    // B's link delay steps (from, to the delay), queues (from, to, queue);
    // each step within a line's wait of how late B then comes.
    std::vector<std::pair<double, double>> steps;
    std::vector<std::tuple<double, double, double>> queues;
    // How late B comes by its count beyond on time: the pauses within a
    // line's wait, which add up, and its link's delay.
    double lag = 0;
    double delay = 0;
    double mainDelay = 0;
    for (double t = 20; t < seconds - 40;) {
        const double late = lag + delay;
        // Events may come from Quiet on (not while a long pause or a queue
        // settles), until the next disturbance.
        double quiet = t;
        double next = t;
        switch (whole(0, 6)) {
        case 0: { // a pause beyond a line's wait
            const double length = whole(12, 30);
            d.Stream.Pauses.push_back({t, length});
            d.Gaps.push_back({t - lag, t + length + late + run});
            d.What += " pause " + text(length) + " s at " + text(t);
            // Back unevenly now and then: its link later by a step after a
            // few of its first samples (drawn apart, so that the rest of
            // the schedule stays as it was).
            if (std::uniform_int_distribution<int>(0, 1)(uneven) == 1) {
                const int after = std::uniform_int_distribution<int>(1, 9)(uneven);
                const double step = std::uniform_real_distribution<double>(0.6, 0.9)(uneven) * interval;
                const double back = std::ceil((t + length) / interval - 1e-9) * interval;
                steps.push_back({back + (after - 0.5) * interval, delay + step});
                delay += step;
                d.What += " back " + text(step) + " s later after " + std::to_string(after) + " samples";
            }
            ++d.Moves;
            quiet = t + length + late + run + CWaitSeconds;
            next = std::max(t + length + 30, quiet + 5);
            break;
        }
        case 1: { // a pause within it; they add up
            if (lag > 40) continue;
            const double length = whole(1, 8);
            d.Stream.Pauses.push_back({t, length});
            d.Lags.push_back({t - lag, lag + length});
            lag += length;
            d.What += " short pause " + text(length) + " s at " + text(t);
            next = t + length + 25;
            break;
        }
        case 2: { // a queue that drains wholly or to a rest within the wait,
                  // longer than what B's link held before, so that its drain
                  // tells itself from that delay going
            const double rest = whole(0, 1) == 0 || delay > 4 ? 0 : whole(1, 8);
            const double queue = whole(std::max(12, static_cast<int>(std::ceil(late + rest + 2))),
                                       std::max(30, static_cast<int>(std::ceil(late + rest + 10))));
            const double length = whole(20, 40);
            queues.push_back({t, t + length, queue});
            steps.push_back({t + length, delay + rest});
            // Back once what it queued has come, as late as B comes then.
            d.Queues.push_back({{t - lag, t + length + queue + late + rest + 20}, queue});
            d.Gaps.push_back({t - lag, t + queue + late + run});
            d.What +=
                " queue " + text(queue) + " s for " + text(length) + " s at " + text(t) + " to " + text(rest);
            d.Moves += 2;
            delay += rest;
            quiet = t + length + queue + 30;
            next = quiet + 5;
            break;
        }
        case 3: { // B's link slower or faster
            const double to = std::max(0.0, std::min(12.0, delay + (whole(0, 1) ? 1 : -1) * uniform(1, 8)));
            steps.push_back({t, to});
            d.What += " delay " + text(to) + " s at " + text(t);
            delay = to;
            next = t + 25;
            break;
        }
        case 4: { // a stall within the wait
            const double length = uniform(1, 9);
            d.Stream.Stalls.push_back({t, t + length});
            d.What += " stall " + text(length) + " s at " + text(t);
            next = t + length + 25;
            break;
        }
        case 5: { // a stall beyond it: the samples that then came later than
                  // their lines wait get placeholders
            const double length = uniform(10, 20);
            const double due = late + 0.2 * interval;
            d.Stream.Stalls.push_back({t, t + length});
            d.Gaps.push_back({t - due - 0.01, t + length - CWaitSeconds - due + interval});
            d.What += " long stall " + text(length) + " s at " + text(t);
            quiet = t + length + 5;
            next = t + length + 25;
            break;
        }
        default: { // A's link slower or faster, within 3 s
            const double to = (static_cast<int>(mainDelay) + whole(1, 3)) % 4;
            d.MainSteps.push_back({t, to});
            d.What += " A's delay " + text(to) + " s at " + text(t);
            mainDelay = to;
            next = t + 20;
            break;
        }
        }
        // Now and then the user renames A or changes the time settings, a
        // few intervals apart.
        if (whole(0, 2) == 0 && next - 1 > quiet) {
            double at = uniform(quiet, next - 1);
            for (int k = whole(1, 3); k > 0 && at < next - 1; --k) {
                static const std::pair<const char*, void (*)(TLogEngineRig&)> kinds[] = {
                    {"A renamed", RenameFirstSource},
                    {"time settings", TimeZoneToUtc},
                    {"decimal comma", DecimalComma}};
                const auto& kind = kinds[whole(0, 2)];
                d.Events.push_back({at, kind.second});
                d.What += std::string(" ") + kind.first + " at " + text(at);
                at += whole(6, 20) * interval;
            }
        }
        t = next;
    }
    d.Stream.Delay = [interval, steps, queues](double t) {
        double delay = 0.2 * interval;
        for (const auto& [from, to] : steps)
            if (t >= from) delay = 0.2 * interval + to;
        for (const auto& [from, to, queue] : queues)
            if (t >= from && t < to) delay += queue;
        return delay;
    };
    return d;
}

// Seeded random mixes of device pauses beyond a line's wait and within it
// (adding up beyond it), queues that drain wholly or part-way, B's link
// slower and faster, stalls within a line's wait and beyond it, A's link
// slower and faster, and events a few intervals apart, over minutes: once
// each long disturbance has settled, every line holds B's sample of its own
// instant (after pauses within the wait: of its count), and B's sample
// wherever it came within its wait; every main sample once.
TEST(LogPairMoves, RandomDisturbancesNeverPairAnotherSample) {
    // By hand: RIG_SEEDS=<n> runs n seeds.
    const int CSeeds = std::getenv("RIG_SEEDS") ? std::atoi(std::getenv("RIG_SEEDS")) : 30;
    std::vector<TRun> runs;
    for (int seed = 1; seed <= CSeeds; ++seed)
        for (const std::int32_t ms : {100, 1000})
            for (const bool synchronised : {false, true}) {
                const double interval = ms / 1000.0;
                const double seconds = ms == 100 ? 300 : 600;
                const TDisturbances d =
                    RandomDisturbances(static_cast<std::uint32_t>(seed), interval, seconds);
                // Defined before the first sample, or while both run (the
                // first definition of the run, or beside another).
                const TDefined defined = seed % 3 == 0   ? TDefined::FirstWhileRunning
                                         : seed % 3 == 1 ? TDefined::Before
                                                         : TDefined::LaterWhileRunning;
                TSchedule plan =
                    Plan("seed " + std::to_string(seed) + ":" + d.What, ms, synchronised, defined);
                d.Stream.Into(plan);
                const auto mainSteps = d.MainSteps;
                plan.A = [=](std::int64_t k) {
                    const double t = static_cast<double>(k) * interval;
                    double delay = 0;
                    for (const auto& [from, to] : mainSteps)
                        if (t >= from) delay = to;
                    return t + 0.01 + delay;
                };
                for (const auto& [at, event] : d.Events)
                    plan.Events.push_back({Counts(at, ms), event});
                plan.BExtra = Counts(80, ms);
                const auto lags = d.Lags;
                const auto queues = d.Queues;
                plan.Pairs = [=](std::int64_t m, std::int64_t n) {
                    const double line = static_cast<double>(m) * interval;
                    double lag = 0;
                    for (const auto& [from, by] : lags)
                        if (line >= from) lag = by;
                    const std::int64_t same = m + std::llround(lag / interval);
                    if (n == same) return true;
                    for (const auto& [window, queue] : queues)
                        if (line >= window.first && line < window.second &&
                            n == same - std::llround(queue / interval))
                            return true;
                    return false;
                };
                for (const auto& [from, to] : d.Gaps)
                    plan.Disturbed.push_back({Counts(from, ms), Counts(to, ms)});
                plan.OutOfStep = synchronised ? d.Moves : 0;
                plan.Realigned = synchronised ? 0 : d.Moves;
                runs.push_back({plan, Counts(seconds, ms), false, 0});
            }
    RunAll(runs, "random disturbances");
}

} // namespace

namespace {

// B's link stalls and then delivers what it held in a bunch, or B's device
// pauses and goes on where its clock stopped (its samples then come that much
// later, paired by their count): within a line's wait, every line holds B's
// sample, none gets placeholders.
TEST(LogPairMoves, AStreamBackWithinALinesWaitHasEverySampleWritten) {
    std::vector<TRun> runs;
    for (const std::int32_t ms : {100, 1000})
        for (const bool synchronised : {false, true})
            for (const double seconds : {2.0, 5.0, 8.0})
                for (const bool paused : {false, true}) {
                    const double interval = ms / 1000.0;
                    TStream stream;
                    stream.Interval = interval;
                    if (paused)
                        stream.Pauses = {{30, seconds}};
                    else
                        stream.Stalls = {{30, 30 + seconds}};
                    TSchedule plan = Plan(std::string(paused ? "B's device paused " : "B's link stalled ") +
                                              std::to_string(seconds) + " s",
                                          ms, synchronised, TDefined::Before);
                    stream.Into(plan);
                    plan.BExtra = Counts(seconds + 2, ms);
                    const double lag = paused ? seconds : 0;
                    plan.Pairs = [=](std::int64_t m, std::int64_t n) {
                        return n == m + (static_cast<double>(m) * interval >= 30
                                             ? std::llround(lag / interval)
                                             : 0);
                    };
                    runs.push_back({plan, Counts(60, ms), false, 1});
                }
    RunAll(runs, "a stream back within a line's wait");
}

// B 0.5 s or 3 s late when A is renamed, the time settings or the temperature
// unit change, or a third source (a sensor) is removed: the file closes after
// the lines that wait for B, each with B's sample beside it, and the next one
// goes on with A's next sample: every sample of A once, one file for the
// event, no line without B.
TEST(LogPairMoves, LinesWaitingForALateStreamStayWithTheirFileAtAnEvent) {
    const auto removed = [](TLogEngineRig& rig) { rig.Sampler->RemoveSession(2); };
    const std::vector<std::pair<std::string, std::function<void(TLogEngineRig&)>>> events = {
        {"A renamed", RenameFirstSource},
        {"the time zone changed", TimeZoneToUtc},
        {"the decimal separator changed", DecimalComma},
        {"the temperature unit changed", OtherTemperatureUnit},
        {"the sensor removed", removed},
    };
    std::int64_t lines = 0;
    for (const auto& [what, event] : events)
        for (const double late : {0.5, 3.0})
            for (const std::int32_t ms : {100, 1000})
                for (const bool synchronised : {false, true}) {
                    const double interval = ms / 1000.0;
                    TStream stream;
                    stream.Interval = interval;
                    // Late from 10 s on, once the pairs are set.
                    stream.Delay = [=](double t) { return t < 10 ? 0.2 * interval : late; };
                    TSchedule plan = Plan(what + ", B " + std::to_string(late) + " s late", ms, synchronised,
                                          TDefined::Before);
                    stream.Into(plan);
                    plan.Sensor = true;
                    plan.BExtra = Counts(late + 2, ms);
                    plan.Events.push_back({Counts(20.35, ms), event});
                    const TScheduleResult r = RunSchedule(plan, Counts(40, ms));
                    EXPECT_EQ(r.Failures, 0) << plan.What;
                    EXPECT_EQ(r.Offsets.size(), 1u) << plan.What;
                    // The next file begins with the first sample of A after the event.
                    EXPECT_THAT(r.FileFirst, testing::ElementsAre(testing::_, Counts(20.35, ms)))
                        << plan.What;
                    lines += r.Lines;
                }
    std::printf("[ lines    ] %lld lines checked\n", static_cast<long long>(lines));
}

// B stops for good at 30 s: each line waits for it a line's wait, once (not
// one after the other), then goes out with placeholders for it, told once;
// every sample of A in a line.
TEST(LogPairMoves, AStreamThatStopsCostsEachLineItsWaitAndIsToldOnce) {
    for (const std::int32_t ms : {100, 1000})
        for (const bool synchronised : {false, true}) {
            const double interval = ms / 1000.0;
            TSchedule plan = Plan("B stops at 30 s", ms, synchronised, TDefined::Before);
            plan.B = [=](std::int64_t k) {
                const double t = static_cast<double>(k) * interval;
                return t < 30 ? t + 0.01 + 0.2 * interval : CNever;
            };
            plan.Disturbed = {{Counts(30, ms), Counts(100, ms)}};
            // Just before A's sample of 50 s: the lines have gone out up to
            // those of 10 s before, each after its own wait.
            std::size_t written = 0;
            plan.Events.push_back({Counts(50, ms), [&written](TLogEngineRig& rig) {
                                       for (const std::string& name : rig.Files("Pair_"))
                                           written += rig.Read(name).Data().size();
                                   }});
            const TScheduleResult r = RunSchedule(plan, Counts(60, ms));
            EXPECT_GE(written, static_cast<std::size_t>(Counts(39 - 2 * interval, ms))) << plan.What;
            EXPECT_LE(written, static_cast<std::size_t>(Counts(40, ms))) << plan.What;
            EXPECT_EQ(r.Failures, 0) << plan.What;
            EXPECT_EQ(r.Stopped, 1u) << plan.What;
            EXPECT_EQ(r.Lines, Counts(60, ms)) << plan.What;
        }
}

} // namespace
