// Two counters whose devices' clocks are 0.3-0.5 s apart, at 0.1, 0.5 and
// 1 s, while the PC clock is stepped or runs slow or fast, one stream comes a
// steady fraction of an interval or seconds after the other, or the second
// device pauses and goes on: each line holds the second counter's sample of
// its own count (its own measuring instant) or placeholders, never a
// neighbour, and the user hears of a realignment only when a device's time
// really moved.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "logging/LogScheduleRig.h"

namespace {

constexpr std::int32_t CIntervals[] = {100, 500, 1000};

std::string IntervalName(std::int32_t ms) {
    return ms == 1000 ? "1 s" : "0." + std::to_string(ms / 100) + " s";
}

// A plan at the interval, B's device clock Offset seconds off A's; both on
// time (10 ms from measuring to the PC), B's first samples may be waited for.
TSchedule Plan(const std::string& what, std::int32_t ms, bool synchronised, double offset) {
    TSchedule plan;
    plan.What = what + ", " + IntervalName(ms) + (synchronised ? ", synchronised" : ", PC time") + ", B's clock " +
                std::to_string(offset) + " s off";
    plan.IntervalMs = ms;
    plan.Synchronised = synchronised;
    plan.Offset = offset;
    plan.StartLines = 2;
    // A synchronised log starts at a whole second of the stamps.
    plan.FirstLineBy = synchronised ? std::max<std::int64_t>(3, 2500 / ms) : 0;
    plan.Bounded = true;
    plan.Settle = 0;
    plan.Connected = true;
    return plan;
}

std::int64_t Counts(double seconds, std::int32_t ms) {
    return static_cast<std::int64_t>(std::ceil(seconds * 1000 / ms - 1e-9));
}

struct TRun {
    TSchedule Plan;
    std::int64_t Samples;
};

// Runs each plan, tells what went wrong in how many lines, and the lines
// checked; gives the lines with both counters' samples.
std::int64_t RunAll(const std::vector<TRun>& runs, const char* what) {
    std::int64_t lines = 0;
    std::int64_t filled = 0;
    int failed = 0;
    for (const TRun& run : runs) {
        const TScheduleResult r = RunSchedule(run.Plan, run.Samples);
        EXPECT_EQ(r.Failures, 0) << run.Plan.What;
        EXPECT_GT(r.Filled, 0) << run.Plan.What;
        lines += r.Lines;
        filled += r.Filled;
        if (r.Failures > 0) {
            ++failed;
            std::printf("[ wrong    ] %s: %lld of %lld lines beside another sample of B, %lld dashed, %lld main "
                        "off, %lld sync times off, %zu files, %zu \"out of step\", %zu \"realigned\"\n",
                        run.Plan.What.c_str(), static_cast<long long>(r.Wrong), static_cast<long long>(r.Lines),
                        static_cast<long long>(r.Dashed), static_cast<long long>(r.MainOff),
                        static_cast<long long>(r.SyncTimeOff), r.Files, r.OutOfStep, r.Realigned);
        }
    }
    std::printf("[ lines    ] %lld lines of %zu schedules (%s) checked, %lld with both counters, %d schedules "
                "failed\n",
                static_cast<long long>(lines), runs.size(), what, static_cast<long long>(filled), failed);
    return filled;
}

double Offset(std::size_t i) {
    static const double offsets[] = {0.3, -0.4, 0.5};
    return offsets[i % 3];
}

// B's samples a steady fraction of an interval after or before A's (a served
// or network counter beside a local one), from the start; at 0.1 s 70 ms
// late for the whole run.
TEST(LogClock, ASteadyDelayBetweenTheStreamsNeverMovesAPair) {
    std::vector<TRun> runs;
    std::size_t i = 0;
    for (const std::int32_t ms : CIntervals)
        for (const bool synchronised : {false, true}) {
            for (const double delay : {-0.9, -0.5, -0.2, 0.2, 0.5, 0.9}) {
                TSchedule plan = Plan("B " + std::to_string(delay) + " of an interval after A", ms, synchronised,
                                      Offset(i++));
                plan.Delay = delay * ms / 1000.0;
                runs.push_back({plan, Counts(40, ms) < 120 ? 120 : Counts(40, ms)});
            }
            if (ms == 100) {
                TSchedule plan = Plan("B 70 ms late", ms, synchronised, Offset(i++));
                plan.Delay = 0.07;
                runs.push_back({plan, 600});
            }
            // The log started before either counter told its channels: their
            // first samples do.
            if (ms < 1000)
                for (const double delay : {0.2, 0.5}) {
                    TSchedule plan = Plan("B " + std::to_string(delay) + " of an interval after A, channels told by "
                                          "the first samples", ms, synchronised, Offset(i++));
                    plan.Delay = delay * ms / 1000.0;
                    plan.Connected = false;
                    runs.push_back({plan, 200});
                }
        }
    RunAll(runs, "delays");
}

// The PC clock stepped back or forward mid-run (a time service), or running
// 1 ms a second slow or fast against both counters, while both deliver on
// time; and a synchronised log at 0.1 s after a 70 ms correction.
TEST(LogClock, APcClockSteppedOrSlewingNeverMovesAPair) {
    std::vector<TRun> runs;
    std::size_t i = 0;
    for (const std::int32_t ms : CIntervals)
        for (const bool synchronised : {false, true}) {
            const double interval = ms / 1000.0;
            const std::int64_t samples = std::max<std::int64_t>(120, Counts(60, ms));
            const double middle = static_cast<double>(samples) * interval / 2 + interval / 3;
            std::vector<double> steps = {-0.9, -0.3, -0.15, 0.15, 0.9};
            if (ms == 100) steps.insert(steps.end(), {-0.07, 0.07});
            for (const double step : steps) {
                TSchedule plan = Plan("PC clock stepped by " + std::to_string(step) + " s", ms, synchronised,
                                      Offset(i++));
                plan.Delay = 0.2 * interval;
                plan.PcClock = [middle, step](double t) { return t < middle ? t : t + step; };
                runs.push_back({plan, samples});
            }
            for (const double slew : {-0.001, 0.001}) {
                TSchedule plan = Plan("PC clock " + std::string(slew < 0 ? "slow" : "fast") + " by 1 ms/s", ms,
                                      synchronised, Offset(i++));
                plan.Delay = 0.2 * interval;
                plan.PcClock = [slew](double t) { return t * (1 + slew); };
                runs.push_back({plan, 1200});
            }
        }
    RunAll(runs, "PC clock");
}

// Two counters 10 ppm apart: B's samples, a little ahead of A's at first,
// come ever so slightly later against A's over a long run, each counter on its
// own clock.
TEST(LogClock, CountersTenPpmApartKeepTheirPairs) {
    std::vector<TRun> runs;
    std::size_t i = 0;
    for (const bool synchronised : {false, true})
        for (const auto& [ms, samples] : {std::pair<std::int32_t, std::int64_t>{100, 6000}, {1000, 1800}}) {
            TSchedule plan = Plan("B's clock 10 ppm slow, " + std::to_string(samples * ms / 60000) + " min", ms,
                                  synchronised, Offset(i++));
            const double interval = ms / 1000.0;
            plan.B = [interval](std::int64_t k) {
                return static_cast<double>(k) * interval * (1 + 10e-6) + 0.01 - 0.3 * interval;
            };
            runs.push_back({plan, samples});
        }
    RunAll(runs, "drift");
}

// B's samples all late by the same 0.2-5 s for 10-60 s (a link that queues
// them), evenly spaced, then caught up in a bunch or late to the end: lines
// wait for it, and where they could not, B is in the lines again within its
// lateness and 3 s.
TEST(LogClock, SteadyLatenessIsWaitedForNeverTakenForAClock) {
    struct TCase {
        double late;
        double seconds;
        bool catchesUp;
    };
    const TCase cases[] = {{0.2, 10, true}, {0.6, 20, true}, {2.7, 20, true}, {2.7, 0, false},
                           {5.0, 60, true}, {1.3, 0, false}};
    std::vector<TRun> runs;
    std::size_t i = 0;
    for (const std::int32_t ms : CIntervals)
        for (const bool synchronised : {false, true})
            for (const TCase& c : cases) {
                const double interval = ms / 1000.0;
                const std::int64_t from = Counts(10, ms);
                const std::int64_t to = c.catchesUp ? from + Counts(c.seconds, ms) : -1;
                const std::int64_t samples = c.catchesUp ? to + Counts(20, ms) : from + Counts(30, ms);
                TSchedule plan = Plan("B " + std::to_string(c.late) + " s late from 10 s" +
                                          (c.catchesUp ? " for " + std::to_string(c.seconds) + " s, caught up"
                                                       : ", late to the end"),
                                      ms, synchronised, Offset(i++));
                const double late = c.late;
                plan.B = [=](std::int64_t k) {
                    const bool isLate = k >= from && (to < 0 || k < to);
                    return static_cast<double>(k) * interval + 0.01 + 0.2 * interval + (isLate ? late : 0);
                };
                const std::int64_t bound = Counts(late + 3, ms);
                plan.Disturbed = {{from, from + bound}};
                if (to >= 0) plan.Disturbed.push_back({to, to + bound});
                runs.push_back({plan, samples});
            }
    RunAll(runs, "lateness");
}

// B's device stops for 12-60 s and goes on where it stopped (a serving
// program that hung): no samples meanwhile, then its device time and its
// stamps set back by the pause. B is in the lines again within 10 of its
// samples and 3 s, beside the sample nearest in time, and the user is told
// once.
TEST(LogClock, ADevicePauseRealignsOnceAndFillsAgain) {
    std::vector<TRun> runs;
    std::size_t i = 0;
    for (const std::int32_t ms : CIntervals)
        for (const bool synchronised : {false, true})
            for (const double pause : {12.0, 27.0, 60.0}) {
                if (ms == 100 && pause > 30) continue;
                const double interval = ms / 1000.0;
                const std::int64_t from = Counts(10, ms);
                const std::int64_t back = from + Counts(pause, ms);
                const std::int64_t samples = back + Counts(25, ms);
                const double offset = Offset(i++);
                TSchedule plan = Plan("B's device paused " + std::to_string(pause) + " s", ms, synchronised, offset);
                plan.B = [=](std::int64_t k) {
                    return k >= from && k < back ? CNever : static_cast<double>(k) * interval + 0.01 + 0.2 * interval;
                };
                plan.BTime = [=](std::int64_t k) {
                    return static_cast<double>(k) * interval + offset - (k >= back ? pause : 0);
                };
                plan.BSyncMs = [=](std::int64_t k) {
                    return static_cast<std::int64_t>(std::llround((static_cast<double>(k) * interval -
                                                                   (k >= back ? pause : 0)) * 1000));
                };
                plan.Disturbed = {{from, back + 10 + Counts(3, ms)}};
                // Told once: a synchronised log starts a new file for stamps out
                // of step, a log in PC time says it realigned.
                plan.OutOfStep = synchronised ? 1 : 0;
                plan.Realigned = synchronised ? 0 : 1;
                runs.push_back({plan, samples});
            }
    RunAll(runs, "pauses");
}

// A synchronised log whose lines wait for B (late by 2.7 s, or 0.7 of an
// interval): each contribution's "Sync Time" field is its own sample's, not
// the one current when the line is written.
TEST(LogClock, EachSyncTimeFieldIsItsOwnSamples) {
    std::vector<TRun> runs;
    std::size_t i = 0;
    for (const std::int32_t ms : CIntervals)
        for (const double late : {0.7 * ms / 1000.0, 2.7}) {
            TSchedule plan = Plan("B " + std::to_string(late) + " s late, sync time column", ms, true, Offset(i++));
            plan.SyncTimeColumn = true;
            // B counts its sync time from its own start.
            plan.BSyncMs = [ms](std::int64_t k) { return k * ms + 5000 * 1000; };
            const double interval = ms / 1000.0;
            const std::int64_t from = Counts(5, ms);
            plan.B = [=](std::int64_t k) {
                return static_cast<double>(k) * interval + 0.01 + (k >= from ? late : 0.2 * interval);
            };
            plan.Disturbed = {{from, from + Counts(late + 3, ms)}};
            runs.push_back({plan, from + Counts(30, ms)});
        }
    RunAll(runs, "sync time");
}

// A second definition added beside a running log at 0.1 s: the running log
// loses none of its samples at the recomputation, in PC time and synchronised.
TEST(LogClock, ADefinitionAddedLeavesARunningLogWhole) {
    std::vector<TRun> runs;
    std::size_t i = 0;
    for (const std::int32_t ms : {100, 1000})
        for (const bool synchronised : {false, true})
            for (const bool pair : {false, true}) {
                TSchedule plan = Plan(std::string("a definition of ") + (pair ? "A and B" : "A alone") +
                                          " added at 10.35 s",
                                      ms, synchronised, Offset(i++));
                // B a little before A: paired alike by every rule.
                plan.Delay = -0.2 * ms / 1000.0;
                plan.Events.push_back({Counts(10.35, ms), [pair](TLogEngineRig& rig) {
                                           std::vector<TSimpleLogDefinition> parts = {TSimpleLogDefinition(
                                               0, 1u << 1, false, sscStandard, RigChannels({1}))};
                                           if (pair)
                                               parts.push_back(TSimpleLogDefinition(1, 1u << 1, false, sscStandard,
                                                                                    RigChannels({1})));
                                           rig.Log("Other.txt", parts, true, true);
                                       }});
                runs.push_back({plan, Counts(25, ms)});
            }
    RunAll(runs, "a definition added");
}

} // namespace

namespace {

// Many seeded random mixes at 0.1, 0.5 and 1 s: B's device clock off by
// 0.3-0.5 s, a steady delay of B against A within 0.8 of an interval and a
// little jitter, the PC clock stepped back and forward and slewing, and
// stretches of steady lateness (caught up) and device pauses of B. And the log
// defined before the first sample or while both run (the first definition of
// the run or a later one; the delay then within 0.4 of an interval, which the
// arrivals tell), a few of B's reports repeated, and at 0.1 s in a
// synchronised log B's whole seconds at another phase than A's (its samples on
// its whole seconds paired with A's).
TEST(LogClock, RandomClocksDelaysLatenessAndPausesNeverPairAnotherSample) {
    // 40 seeds here; 200 were run by hand.
    constexpr int CSeeds = 40;
    std::vector<TRun> runs;
    std::int64_t samplesAll = 0;
    for (int seed = 1; seed <= CSeeds; ++seed) {
        std::mt19937 random(static_cast<std::uint32_t>(seed));
        const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
        const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
        const std::int32_t ms = CIntervals[pick(3)];
        const double interval = ms / 1000.0;
        const bool synchronised = seed % 2 == 0;
        const double offset = (pick(2) ? 1 : -1) * uniform(0.3, 0.5);
        TSchedule plan = Plan("seed " + std::to_string(seed), ms, synchronised, offset);
        const double seconds = ms == 1000 ? 300 : ms == 500 ? 200 : 100;
        const std::int64_t samples = Counts(seconds, ms);
        // When the log is defined: before the first sample, or 5-15 s in.
        const int defined = pick(3);
        double definedAt = 0;
        if (defined > 0) {
            definedAt = uniform(5, 15);
            plan.DefineAfter = Counts(definedAt, ms);
            plan.Earlier = defined == 2;
            plan.FirstLineBy += plan.DefineAfter + 1;
            plan.StartLines = Counts(1.5, ms) + 4;
            plan.What += plan.Earlier ? ", defined while running" : ", first definition while running";
        }
        const double delay = uniform(-1, 1) * (defined > 0 ? 0.4 : 0.8) * interval;
        plan.What += ", B " + std::to_string(delay) + " s after A";
        // B's whole seconds Phase seconds before A's, on the 100 ms grid.
        const double phase = ms == 100 && synchronised ? std::vector<double>{0, 0.1, 0.3, 0.7, 0.9}[pick(5)] : 0;
        const std::int64_t shift = std::llround((phase < 0.5 ? -phase : 1 - phase) / interval);
        if (phase > 0) {
            plan.What += ", B's whole seconds " + std::to_string(phase) + " s before A's";
            // Its first whole second, which pairs it, comes up to a second later.
            plan.StartLines = Counts(1.5, ms) + 4;
        }
        std::vector<std::int64_t> repeated;
        for (int r = 0; r < 3; ++r)
            repeated.push_back(Counts(uniform(2, seconds - 2), ms));
        plan.BRepeated = [repeated](std::int64_t k) {
            return std::find(repeated.begin(), repeated.end(), k) != repeated.end();
        };
        plan.Pairs = [shift](std::int64_t m, std::int64_t n) { return n == m + shift; };

        // B's arrivals and how far its device time is set back (whole seconds);
        // B sends a second more than A, its samples of A's last instants.
        plan.BExtra = Counts(1, ms) + 1;
        const std::int64_t bSamples = samples + plan.BExtra;
        std::vector<double> bAt(static_cast<std::size_t>(bSamples));
        std::vector<double> setBack(static_cast<std::size_t>(bSamples), 0);
        for (std::int64_t k = 0; k < bSamples; ++k)
            bAt[static_cast<std::size_t>(k)] =
                static_cast<double>(k) * interval + 0.01 + delay + uniform(-0.05, 0.05) * interval;
        std::size_t pauses = 0;
        // Disturbed only once the log, defined while running, has paired B:
        // a stream late from the start is one with another delay.
        for (double t = std::max(15 + uniform(0, 10), definedAt + 8); t < seconds - 50; t += 20 + uniform(0, 20)) {
            const std::int64_t from = Counts(t, ms);
            if (pick(2)) {
                // Steadily late, then caught up.
                const double late = uniform(0.2, 5);
                const double length = uniform(10, 40);
                const std::int64_t to = std::min(samples, from + Counts(length, ms));
                for (std::int64_t k = from; k < to; ++k)
                    bAt[static_cast<std::size_t>(k)] += late;
                plan.Disturbed.push_back({from, from + Counts(late + 3, ms)});
                plan.Disturbed.push_back({to, to + Counts(late + 3, ms)});
                plan.What += ", late " + std::to_string(late) + " s at " + std::to_string(t) + " s";
                t += length + late;
            } else {
                // Paused, and its clock set back by the pause.
                const double pause = 12 + pick(24);
                const std::int64_t back = std::min(samples, from + Counts(pause, ms));
                for (std::int64_t k = from; k < bSamples; ++k) {
                    if (k < back) bAt[static_cast<std::size_t>(k)] = CNever;
                    setBack[static_cast<std::size_t>(k)] += pause;
                }
                plan.Disturbed.push_back({from, back + 10 + Counts(3, ms)});
                plan.What += ", paused " + std::to_string(pause) + " s at " + std::to_string(t) + " s";
                ++pauses;
                t += pause;
            }
        }
        // B's disturbances in the lines its samples go into.
        for (auto& [from, to] : plan.Disturbed) {
            from = std::max<std::int64_t>(0, from - shift);
            to -= shift;
        }
        plan.B = [bAt](std::int64_t k) { return bAt[static_cast<std::size_t>(k)]; };
        plan.BTime = [=](std::int64_t k) {
            return static_cast<double>(k) * interval + offset - setBack[static_cast<std::size_t>(k)];
        };
        plan.BSyncMs = [=](std::int64_t k) {
            return k * ms - std::llround((setBack[static_cast<std::size_t>(k)] - phase) * 1000);
        };
        plan.OutOfStep = synchronised ? pauses : 0;
        plan.Realigned = synchronised ? 0 : pauses;

        // The PC clock: steps of 0.15-0.9 s back or forward, and a slew.
        std::vector<std::pair<double, double>> steps;
        for (double t = uniform(5, 40); t < seconds; t += uniform(20, 80))
            steps.push_back({t, (pick(2) ? 1 : -1) * uniform(0.15, 0.9)});
        const double slew = std::vector<double>{0, -0.001, 0.001}[static_cast<std::size_t>(pick(3))];
        plan.PcClock = [steps, slew](double t) {
            double pc = t * (1 + slew);
            for (const auto& [at, step] : steps)
                if (t >= at) pc += step;
            return pc;
        };
        plan.What += ", " + std::to_string(steps.size()) + " PC clock steps, slew " + std::to_string(slew);

        runs.push_back({plan, samples});
        samplesAll += samples;
    }
    // Most lines hold both counters, the disturbed stretches apart.
    EXPECT_GT(RunAll(runs, "random"), samplesAll / 2);
}

} // namespace
