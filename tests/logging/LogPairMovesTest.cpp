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
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "logging/LogRunPlans.h"

namespace {

// How B's samples are measured and travel, in seconds of true time.
struct TStream {
    double Interval = 1;
    // Its device stops measuring at First for Second seconds and goes on where
    // its clock stopped: its count and clock lag by the pauses since.
    std::vector<std::pair<double, double>> Pauses;
    // How much faster its clock runs than the first counter's.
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

// Items: a device pause, a queue that drains, a link that gets faster: the
// pairs move for a paused clock, back for a drained queue, never for a link
// within a line's wait. From 20 s after each disturbance every line holds B's
// sample of its own instant.
TEST(LogPairMoves, PausesQueuesAndLinkStepsMoveThePairsByOneRule) {
    struct TCase {
        std::string What;
        std::int32_t Ms;
        TStream Stream;
        // Lines that may hold B's sample moved by Moved seconds, from when to
        // when; and the moves told.
        double Moved = 0;
        double MovedFrom = 0;
        double MovedTo = 0;
        std::size_t Told = 0;
        // Lines that may lack B: a pause and the run that shows it, a queue's
        // start.
        std::vector<std::pair<double, double>> Gaps;
        double Seconds = 150;
    };
    std::vector<TCase> cases;
    for (const std::int32_t ms : {100, 1000}) {
        const double interval = ms / 1000.0;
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
            // A clock 0.5 % fast: its samples come ever earlier for their lines
            // after the move, slowly; that is its rate, not a drain.
            TCase c;
            c.What = "B's clock 0.5 % fast, paused 12 s";
            c.Ms = ms;
            c.Stream.Interval = interval;
            c.Stream.Rate = 0.005;
            c.Stream.Pauses = {{30, 12}};
            c.Told = 1;
            c.Gaps = {{30, 42 + run}};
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
    }
    std::vector<TRun> runs;
    for (const TCase& c : cases)
        for (const bool synchronised : {false, true}) {
            const double interval = c.Ms / 1000.0;
            TSchedule plan = Plan(c.What, c.Ms, synchronised, TDefined::Before);
            c.Stream.Into(plan);
            const double moved = c.Moved;
            const double from = c.MovedFrom;
            const double to = c.MovedTo;
            const double rate = c.Stream.Rate;
            const TStream stream = c.Stream;
            plan.Pairs = [=](std::int64_t m, std::int64_t n) {
                const double line = static_cast<double>(m) * interval;
                // A clock at another rate: its count drifts from the instants by the rate.
                if (rate != 0) return std::abs(stream.Measured(n) - line) <= rate * line + 1.5 * interval;
                return n == m || (line >= from && line < to && n == m - std::llround(moved / interval));
            };
            for (const auto& [gapFrom, gapTo] : c.Gaps)
                plan.Disturbed.push_back({Counts(gapFrom, c.Ms), Counts(gapTo, c.Ms)});
            // A synchronised log starts a file for each move, a log in PC time says so.
            plan.OutOfStep = synchronised ? c.Told : 0;
            plan.Realigned = synchronised ? 0 : c.Told;
            runs.push_back({plan, Counts(c.Seconds, c.Ms), false, synchronised ? c.Told + 1 : 1u});
        }
    RunAll(runs, "pauses, queues and link steps");
}

} // namespace

namespace {

// What a random schedule did to B, for the checks: where its lines may lack
// it, where they may hold its sample of a queue taken for a pause, and the
// count its samples lag by after pauses within a line's wait. Each from the
// line whose sample by count was measured when it began.
struct TDisturbances {
    TStream Stream;
    std::vector<std::pair<double, double>> Gaps;
    // A queue of Second seconds from First.first until First.second.
    std::vector<std::pair<std::pair<double, double>, double>> Queues;
    // From First on, B's sample of the same count lags by Second seconds.
    std::vector<std::pair<double, double>> Lags;
    std::size_t Moves = 0;
    std::string What;
};

TDisturbances RandomDisturbances(std::uint32_t seed, double interval, double seconds) {
    std::mt19937 random(seed);
    const auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(random);
    };
    const auto whole = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    TDisturbances d;
    d.Stream.Interval = interval;
    const double run = TMultiSampler::CResumeSamples * interval + 3;
    // Link delay steps (from, to the delay), queues (from, to, queue, rest):
    // all within a line's wait but for the queue itself.
    std::vector<std::pair<double, double>> steps;
    std::vector<std::tuple<double, double, double>> queues;
    // How late B comes by its count beyond its usual delay: the pauses within
    // a line's wait and the link's delay; kept within 8 s.
    double lag = 0;
    double delay = 0;
    for (double t = 20; t < seconds - 40;) {
        const double late = lag + delay;
        switch (whole(0, 5)) {
        case 0: { // a pause beyond a line's wait
            const double length = whole(12, 30);
            d.Stream.Pauses.push_back({t, length});
            d.Gaps.push_back({t - lag, t + length + late + run});
            d.What += " pause " + std::to_string(static_cast<int>(length)) + " s at " + std::to_string(t);
            ++d.Moves;
            t += length + 30;
            break;
        }
        case 1: { // a pause within it
            if (late > 7) continue;
            const double length = whole(1, static_cast<int>(8 - late));
            d.Stream.Pauses.push_back({t, length});
            // Lines from the one whose sample by count it would have measured.
            d.Lags.push_back({t - lag, lag + length});
            lag += length;
            d.What +=
                " short pause " + std::to_string(static_cast<int>(length)) + " s at " + std::to_string(t);
            t += length + 25;
            break;
        }
        case 2: { // a queue that drains wholly or to a rest within the wait
            const double queue = whole(12, 30);
            const double length = whole(20, 40);
            const double rest = whole(0, 1) == 0 || late > 7 ? 0 : whole(1, static_cast<int>(8 - late));
            queues.push_back({t, t + length, queue});
            steps.push_back({t + length, delay + rest});
            d.Queues.push_back({{t - lag, t + length + queue + 20}, queue});
            d.Gaps.push_back({t - lag, t + queue + late + run});
            d.What += " queue " + std::to_string(static_cast<int>(queue)) + " s for " +
                      std::to_string(static_cast<int>(length)) + " s at " + std::to_string(t) + " to " +
                      std::to_string(static_cast<int>(rest));
            d.Moves += 2;
            delay += rest;
            t += length + queue + 30;
            break;
        }
        case 3: { // the link slower or faster
            const double to =
                std::max(0.0, std::min(8 - lag, delay + (whole(0, 1) ? 1 : -1) * uniform(1, 8)));
            steps.push_back({t, to});
            d.What += " delay " + std::to_string(to) + " s at " + std::to_string(t);
            delay = to;
            t += 25;
            break;
        }
        default: { // a stall within the wait
            if (late > 8) continue;
            const double length = uniform(1, std::min(9.0, 9 - late));
            d.Stream.Stalls.push_back({t, t + length});
            d.What += " stall " + std::to_string(length) + " s at " + std::to_string(t);
            t += length + 25;
            break;
        }
        }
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

// Seeded random mixes of device pauses beyond and within a line's wait, queues
// that drain wholly or part-way, link delay steps up and down and stalls, over
// minutes: once each has settled, every line holds B's sample of its own
// instant (after a pause within the wait: of the same count), and B's sample
// wherever it came within a line's wait; every main sample once.
TEST(LogPairMoves, RandomDisturbancesNeverPairAnotherSample) {
    constexpr int CSeeds = 25;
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
                plan.BExtra = Counts(12, ms);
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

// B stops for good at 30 s: the lines wait for it once, a line's wait, then
// go on with placeholders for it, told once; every sample of A in a line.
TEST(LogPairMoves, AStreamThatStopsCostsTheLinesOneWaitAndIsToldOnce) {
    for (const std::int32_t ms : {100, 1000})
        for (const bool synchronised : {false, true}) {
            const double interval = ms / 1000.0;
            TSchedule plan = Plan("B stops at 30 s", ms, synchronised, TDefined::Before);
            plan.B = [=](std::int64_t k) {
                const double t = static_cast<double>(k) * interval;
                return t < 30 ? t + 0.01 + 0.2 * interval : CNever;
            };
            plan.Disturbed = {{Counts(30, ms), Counts(100, ms)}};
            // At 50 s the lines have gone on past B's stop and its wait, not
            // waiting for it line by line.
            std::size_t written = 0;
            plan.Events.push_back({Counts(50, ms), [&written](TLogEngineRig& rig) {
                                       for (const std::string& name : rig.Files("Pair_"))
                                           written += rig.Read(name).Data().size();
                                   }});
            const TScheduleResult r = RunSchedule(plan, Counts(60, ms));
            EXPECT_GE(written, static_cast<std::size_t>(Counts(47, ms))) << plan.What;
            EXPECT_EQ(r.Failures, 0) << plan.What;
            EXPECT_EQ(r.Stopped, 1u) << plan.What;
            EXPECT_EQ(r.Lines, Counts(60, ms)) << plan.What;
        }
}

} // namespace
