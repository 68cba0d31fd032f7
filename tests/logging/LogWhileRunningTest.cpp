// Logs of two counters defined while both deliver, as a user defines them: the
// first definition of a run or a later one, at any moment, also between the
// arrivals of the two counters' samples of one instant. Devices whose whole
// seconds lie at other phases, whose clocks run at other rates, whose streams
// come at other delays; a repeated report, a link that queues its samples and
// drains, the other source closed and re-opened; a rename, new time settings
// and the other source removed while the log runs. Every file is read back:
// each main sample once and in order, beside it the other counter's sample of
// the same instant or placeholders, and new files only for real events.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "logging/LogRunPlans.h"

namespace {

// B's whole seconds P seconds before A's (0 to 0.9; two counters without a
// common pulse per second): its sample k measured at k intervals less P, its
// stamps on its own whole seconds, its device time set to the PC's nearest
// second as a session sets it. Both deliver soon after measuring. In a log in
// PC time B's sample measured nearest to A's is paired; a synchronised log
// pairs the samples on the devices' whole seconds, the whole seconds nearest
// in time (for P above half a second, B's next one).
TEST(LogWhileRunning, WholeSecondsAtOtherPhasesStartNoNewFile) {
    std::vector<TRun> runs;
    for (const std::int32_t ms : CIntervals)
        for (const bool synchronised : {false, true})
            for (const TDefined defined :
                 {TDefined::Before, TDefined::FirstWhileRunning, TDefined::LaterWhileRunning})
                for (const double phase : {0.0, 0.1, 0.3, 0.6, 0.9}) {
                    const double interval = ms / 1000.0;
                    TSchedule plan = Plan("B's whole seconds " + std::to_string(phase) + " s before A's", ms,
                                          synchronised, defined);
                    // B starts measuring with A: its first sample is the one
                    // nearest A's first.
                    const std::int64_t first = std::llround(phase / interval);
                    plan.B = [=](std::int64_t k) {
                        return k < first ? CNever : static_cast<double>(k) * interval - phase + 0.012;
                    };
                    plan.BTime = [=](std::int64_t k) { return static_cast<double>(k) * interval - std::round(phase); };
                    // B's sample of the same instant by its measuring; the one
                    // of the whole seconds of a synchronised log.
                    const double shift = synchronised ? (phase > 0.5 ? 1.0 : 0.0) : phase;
                    plan.Pairs = [=](std::int64_t m, std::int64_t n) {
                        return std::abs(static_cast<double>(n - m) * interval - shift) < interval / 2 + 1e-9 ||
                               // Halfway between two of B's samples: either.
                               std::abs(std::abs(static_cast<double>(n - m) * interval - shift) - interval / 2) < 1e-9;
                    };
                    runs.push_back({plan, Counts(40, ms)});
                }
    RunAll(runs, "whole seconds at other phases");
}

// B's device clock 0.5 % slow or fast against A's (two simulators on a busy
// machine): pairs follow each device's count and never move; the sample of
// the same instant drifts by the rate, and no file is begun for it.
TEST(LogWhileRunning, ClocksAtOtherRatesKeepTheirPairs) {
    std::vector<TRun> runs;
    for (const std::int32_t ms : CIntervals)
        for (const bool synchronised : {false, true})
            for (const TDefined defined : {TDefined::Before, TDefined::FirstWhileRunning})
                for (const double rate : {-0.005, 0.005}) {
                    const double interval = ms / 1000.0;
                    TSchedule plan = Plan("B's clock " + std::to_string(rate * 100) + " % fast", ms, synchronised,
                                          defined);
                    // B's sample k is measured at k of its intervals, on its
                    // clock: k / (1 + rate) intervals of true time.
                    plan.B = [=](std::int64_t k) { return static_cast<double>(k) * interval / (1 + rate) + 0.01; };
                    // B stamps its own whole seconds (its sync time runs with it).
                    plan.Pairs = [=](std::int64_t m, std::int64_t n) {
                        const double at = static_cast<double>(n) * interval / (1 + rate);
                        const double line = static_cast<double>(m) * interval;
                        // Within the rates since the start, and a sample.
                        return std::abs(at - line) <= std::abs(rate) * line + 1.5 * interval;
                    };
                    runs.push_back({plan, Counts(ms == 100 ? 60 : 200, ms)});
                }
    RunAll(runs, "rates");
}

// B's samples a steady 0.05-0.45 s after A's, both devices on the same whole
// seconds, the log defined while both run: a synchronised log pairs by the
// whole seconds of the stamps, whatever the delay below half a second; a log
// in PC time by the arrival, which tells it while the delay is below half an
// interval; beyond, nothing tells, and the pairs stay as they are.
TEST(LogWhileRunning, DelaysUpToHalfASecondInASynchronisedLog) {
    std::vector<TRun> runs;
    for (const std::int32_t ms : CIntervals)
        for (const bool synchronised : {false, true})
            for (const TDefined defined : {TDefined::FirstWhileRunning, TDefined::LaterWhileRunning})
                for (const double delay : {0.05, 0.07, 0.2, 0.3, 0.45}) {
                    TSchedule plan = Plan("B " + std::to_string(delay) + " s after A", ms, synchronised, defined);
                    plan.Delay = delay;
                    const bool told = synchronised || delay < ms / 2000.0;
                    if (!told) plan.Pairs = [](std::int64_t, std::int64_t) { return true; };
                    runs.push_back({plan, Counts(30, ms)});
                }
    RunAll(runs, "delays");
}

// The first definition of a run made between the arrivals of A's and B's
// samples of one instant (B 0.3 of an interval after A, the chance of a
// network counter beside a USB one): each line holds B's sample of its own
// instant, as a later definition's do.
TEST(LogWhileRunning, TheFirstDefinitionBetweenTwoArrivalsPairsRight) {
    std::vector<TRun> runs;
    for (const std::int32_t ms : CIntervals)
        for (const bool synchronised : {false, true})
            for (const TDefined defined : {TDefined::FirstWhileRunning, TDefined::LaterWhileRunning}) {
                TSchedule plan = Plan("B 0.3 of an interval after A, defined between", ms, synchronised, defined);
                plan.Delay = 0.3 * ms / 1000.0;
                runs.push_back({plan, Counts(30, ms)});
            }
    RunAll(runs, "first definition");
}

// A main counter at 1 s beside one at 0.1 s whose samples come 0.3 s later:
// each line holds the faster counter's sample of its own second. And two logs
// of the same counters, one defined at 10 s, one at 25 s, hold the same pairs.
TEST(LogWhileRunning, AFasterCounterAndASecondLogPairAlike) {
    for (const bool synchronised : {false, true}) {
        TSchedule plan = Plan("B at 0.1 s, 0.3 s after A", 1000, synchronised, TDefined::FirstWhileRunning);
        plan.BIntervalMs = 100;
        plan.BExtra = 20;
        plan.Delay = 0.3;
        // In PC time the arrivals cannot tell a delay of three of B's
        // intervals: any of B's samples, the pairs fixed.
        if (!synchronised) plan.Pairs = [](std::int64_t, std::int64_t) { return true; };
        plan.Second = "Second";
        plan.Events.push_back({25, [synchronised](TLogEngineRig& rig) {
                                   rig.Log("Second.txt",
                                           {TSimpleLogDefinition(0, 1u << 1, false, sscStandard, RigChannels({1})),
                                            synchronised ? TSimpleLogDefinition(1, 1u << 1, false, sscStandard,
                                                                                RigChannels({1}))
                                                         : TSimpleLogDefinition(1, 1u << 4, true, sscStandard,
                                                                                RigChannels({1}))},
                                           true, true);
                               }});
        const TScheduleResult r = RunSchedule(plan, 60);
        EXPECT_EQ(r.Failures, 0) << plan.What;
        EXPECT_EQ(r.Offsets.size(), 1u) << plan.What;
        std::size_t compared = 0;
        for (const auto& [m, n] : r.SecondPairOf) {
            const auto it = r.PairOf.find(m);
            if (it == r.PairOf.end()) continue;
            ++compared;
            EXPECT_EQ(it->second, n) << plan.What << ": line of " << m;
        }
        EXPECT_GT(compared, 20u) << plan.What;
        std::printf("[ lines    ] %s: %lld lines, %zu compared with the second log\n", plan.What.c_str(),
                    static_cast<long long>(r.Lines), compared);
    }
}

// B's report of count 50 comes twice (the same device time and values
// again): it is the same sample, every later line still holds B's sample of
// its own instant, and no file is begun for it.
TEST(LogWhileRunning, ARepeatedSampleIsTheSameSample) {
    std::vector<TRun> runs;
    for (const std::int32_t ms : CIntervals)
        for (const bool synchronised : {false, true})
            for (const TDefined defined : {TDefined::Before, TDefined::FirstWhileRunning}) {
                TSchedule plan = Plan("B's sample 120 repeated", ms, synchronised, defined);
                plan.Delay = 0.2 * ms / 1000.0;
                plan.BRepeated = [](std::int64_t k) { return k == 120; };
                runs.push_back({plan, 200});
            }
    RunAll(runs, "a repeated sample");
}

// A main counter at 1 s beside one at 10 ms, for ten minutes: each line holds
// the faster counter's sample of its own instant to the end, the hundred
// thousandth as the first (its count does not lag by the rounding of a long
// sum).
TEST(LogWhileRunning, AFastCounterKeepsItsPairsOverALongRun) {
    std::vector<TRun> runs;
    for (const bool synchronised : {false, true}) {
        TSchedule plan = Plan("B at 10 ms", 1000, synchronised, TDefined::Before);
        plan.BIntervalMs = 10;
        plan.BExtra = 100;
        runs.push_back({plan, Counts(600, 1000)});
    }
    RunAll(runs, "a fast counter over ten minutes");
}

// B's link queues its samples 12 s late for 30 s, its device clock running
// on, and then drains: taken for a paused clock first (the pairs move by the
// lateness, told once), the pairs move back when its samples come as much
// before their lines, told once again; every line after holds B's sample of
// its own instant.
TEST(LogWhileRunning, ALinkThatQueuedAndDrainedGetsItsPairsBack) {
    std::vector<TRun> runs;
    for (const std::int32_t ms : CIntervals)
        for (const bool synchronised : {false, true}) {
            const double interval = ms / 1000.0;
            TSchedule plan = Plan("B 12 s late for 30 s", ms, synchronised, TDefined::Before);
            const std::int64_t from = Counts(20, ms);
            const std::int64_t to = from + Counts(30, ms);
            plan.B = [=](std::int64_t k) {
                return static_cast<double>(k) * interval + 0.01 + 0.2 * interval + (k >= from && k < to ? 12 : 0);
            };
            // Where it was taken for a paused clock, its sample 12 s older: from
            // its first late sample until the queue has drained (its last
            // late sample came 12 s after its time) and CResumeSamples of
            // them came early.
            const std::int64_t back = Counts(12, ms);
            const std::int64_t until = to + back + Counts(3, ms) + TMultiSampler::CResumeSamples;
            plan.Pairs = [=](std::int64_t m, std::int64_t n) {
                return n == m || (m >= from && m < until && n == m - back);
            };
            plan.Disturbed = {{from, from + back + Counts(3, ms) + TMultiSampler::CResumeSamples},
                              {to + back, until}};
            // Moved and moved back: a synchronised log starts a file for each,
            // a log in PC time says so.
            plan.OutOfStep = synchronised ? 2 : 0;
            plan.Realigned = synchronised ? 0 : 2;
            runs.push_back({plan, to + Counts(40, ms), false, synchronised ? 3u : 1u});
        }
    RunAll(runs, "a link that drains");
}

// B's link queues its samples for 30 s and then drains only part-way: they
// stay late for good, by less. Taken for a paused clock first, the pairs move
// back by as much as its samples then come before their lines, in whole
// intervals and at most the move; wholly where a line waits for samples as
// late as they still come (6 s), else to what a paused clock that late is
// given (12 s). From 20 s after the drain every line holds B's sample of that
// pairing, and none after the drain lacks one; each move told once.
TEST(LogWhileRunning, ALinkThatDrainsPartWayGetsItsPairsBack) {
    std::vector<TRun> runs;
    for (const auto& [queued, remains, moved] : {std::tuple{12, 6, 0}, {25, 12, 12}})
        for (const std::int32_t ms : CIntervals)
            for (const bool synchronised : {false, true}) {
                const double interval = ms / 1000.0;
                TSchedule plan = Plan("B " + std::to_string(queued) + " s late for 30 s, then " +
                                          std::to_string(remains) + " s late",
                                      ms, synchronised, TDefined::Before);
                const std::int64_t from = Counts(20, ms);
                const std::int64_t to = from + Counts(30, ms);
                plan.B = [=](std::int64_t k) {
                    return static_cast<double>(k) * interval + 0.01 + 0.2 * interval +
                           (k < from ? 0
                            : k < to ? queued
                                     : remains);
                };
                // The queue shrinks once the last sample it held is out.
                const std::int64_t drained = to + Counts(queued, ms);
                const std::int64_t back = drained + Counts(20, ms);
                const std::int64_t first = Counts(queued, ms);
                const std::int64_t last = Counts(moved, ms);
                plan.Pairs = [=](std::int64_t m, std::int64_t n) {
                    if (m < from) return n == m;
                    if (m < back) return n == m - first || n == m - last;
                    return n == m - last;
                };
                plan.Disturbed = {{from, from + first + Counts(3, ms) + TMultiSampler::CResumeSamples}};
                // Moved, and moved back: a synchronised log starts a file for
                // each, a log in PC time says so.
                plan.OutOfStep = synchronised ? 2 : 0;
                plan.Realigned = synchronised ? 0 : 2;
                plan.BExtra = Counts(remains + 2, ms);
                runs.push_back({plan, back + Counts(20, ms), false, synchronised ? 3u : 1u});
            }
    RunAll(runs, "a link that drains part-way");
}

// B's link queues its samples 12 s late for 30 s and then drains slowly,
// 8 % faster than B measures (as slowly as a clock at another rate would bring
// its samples before their lines): the pairs moved for the queue go back
// once its samples come early by the whole move.
TEST(LogWhileRunning, ALinkThatDrainsSlowlyGetsItsPairsBackOnceDrained) {
    std::vector<TRun> runs;
    for (const std::int32_t ms : {100, 1000})
        for (const bool synchronised : {false, true}) {
            const double interval = ms / 1000.0;
            TSchedule plan =
                Plan("B 12 s late for 30 s, draining 8 % faster", ms, synchronised, TDefined::Before);
            const std::int64_t from = Counts(20, ms);
            const std::int64_t to = from + Counts(30, ms);
            plan.B = [=](std::int64_t k) {
                const double t = static_cast<double>(k) * interval;
                const double draining = std::max(0.0, t - static_cast<double>(to) * interval);
                return t + 0.01 + 0.2 * interval + (k < from ? 0 : std::max(0.0, 12 - draining * 0.08));
            };
            const std::int64_t back = Counts(12, ms);
            // Drained at 200 s.
            const std::int64_t until = Counts(220, ms);
            plan.Pairs = [=](std::int64_t m, std::int64_t n) {
                return n == m || (m >= from && m < until && n == m - back);
            };
            plan.Disturbed = {{from, from + back + Counts(3, ms) + TMultiSampler::CResumeSamples}};
            plan.OutOfStep = synchronised ? 2 : 0;
            plan.Realigned = synchronised ? 0 : 2;
            runs.push_back({plan, until + Counts(20, ms), false, synchronised ? 3u : 1u});
        }
    RunAll(runs, "a link that drains slowly");
}

// B's device pauses 12 s and goes on where its clock stopped, its clock 1 %
// slow against A's (a simulator on a busy machine): the pairs move once for
// the pause; that its samples then come ever later for their lines is its
// rate, never another pause: the pairs follow its count.
TEST(LogWhileRunning, ASlowClockAfterAPauseKeepsItsPairs) {
    std::vector<TRun> runs;
    constexpr double CRate = -0.01;
    for (const std::int32_t ms : CIntervals)
        for (const bool synchronised : {false, true}) {
            const double interval = ms / 1000.0;
            TSchedule plan = Plan("B's clock 1 % slow, paused 12 s", ms, synchronised, TDefined::Before);
            const std::int64_t pause = Counts(20, ms);
            const auto measured = [=](std::int64_t k) {
                return static_cast<double>(k) * interval / (1 + CRate) + (k >= pause ? 12 : 0);
            };
            plan.B = [=](std::int64_t k) { return measured(k) + 0.01 + 0.2 * interval; };
            const std::int64_t samples = Counts(150, ms);
            plan.BSamples = static_cast<std::int64_t>((150 - 12 + 2) * (1 + CRate) / interval);
            plan.Pairs = [=](std::int64_t m, std::int64_t n) {
                const double line = static_cast<double>(m) * interval;
                return std::abs(measured(n) - line) <= std::abs(CRate) * line + 1.5 * interval;
            };
            plan.Disturbed = {
                {pause, pause + Counts(12, ms) + TMultiSampler::CResumeSamples + Counts(3, ms)}};
            plan.OutOfStep = synchronised ? 1 : 0;
            plan.Realigned = synchronised ? 0 : 1;
            runs.push_back({plan, samples, false, synchronised ? 2u : 1u});
        }
    RunAll(runs, "a fast clock after a pause");
}

// B's source closed at 20.35 s and re-opened 3 s later (its device goes on), or
// its program ended and started again (its stamps begin anew) and the source
// was re-opened while closed (its channels unknown until its data come):
// every sample of A once, in the one file that goes on after the close; B in
// the lines again soon, beside its sample of the same instant.
TEST(LogWhileRunning, TheOtherSourceClosedCostsTheMainNoSample) {
    std::vector<TRun> runs;
    for (const std::int32_t ms : CIntervals)
        for (const bool synchronised : {false, true})
            for (const bool restarted : {false, true}) {
                const double interval = ms / 1000.0;
                TSchedule plan = Plan(restarted ? "B's program ended and started again" : "B's source re-opened", ms,
                                      synchronised, TDefined::FirstWhileRunning);
                // Closed between the whole seconds of A's stamps.
                const std::int64_t close = Counts(20.35, ms);
                const std::int64_t open = Counts(23.35, ms);
                // As the counter's close tells it: its interval-counter twin, then itself.
                plan.Events.push_back({close, [](TLogEngineRig& rig) {
                                           rig.Sampler->UpdateSession(1, true, 12, "");
                                           rig.Sampler->UpdateSession(1, false, 12, "");
                                       }});
                plan.B = [=](std::int64_t k) {
                    return k >= close && k < open ? CNever : static_cast<double>(k) * interval + 0.01 + 0.2 * interval;
                };
                if (restarted) {
                    // Re-opened half a second before its data come: its data
                    // managers know no channels until then.
                    plan.Events.push_back({open - Counts(0.5, ms), [](TLogEngineRig& rig) {
                                               rig.Counters[1]->PHM_DM->BaseSetChannelCount(0);
                                               rig.Counters[1]->IVC_DM->BaseSetChannelCount(0);
                                           }});
                    // Its stamps count from its new start.
                    plan.BStamp = [=](std::int64_t k) -> std::int64_t {
                        const std::int64_t ms100 = std::llround(static_cast<double>(k) * interval * 10);
                        if (ms100 % 10 != 0) return -1;
                        return k < open ? ms100 + 50000 : ms100 - 230;
                    };
                }
                plan.Disturbed = {{close, open + Counts(1.5, ms)}};
                // The file closes with the source; the next one goes on at once.
                runs.push_back({plan, Counts(40, ms), false, 2});
            }
    RunAll(runs, "the other source closed");
}

// B, a counter at 1 s beside the main one at 0.1 s, is switched to 0.1 s at
// 20.35 s (its measurement settings changed): the file closes for it, and the
// next one goes on with every sample of A; B is aligned afresh and then gives
// each line its sample of the same instant.
TEST(LogWhileRunning, AnotherSourcesIntervalChangedCostsTheMainNoSample) {
    std::vector<TRun> runs;
    for (const bool synchronised : {false, true}) {
        TSchedule plan = Plan("B from 1 s to 0.1 s at 20.35 s", 100, synchronised, TDefined::FirstWhileRunning);
        plan.BIntervalMs = 1000;
        // B's sample k: one a second up to 20 s, then ten a second.
        const auto at = [](std::int64_t k) {
            return k <= 20 ? static_cast<double>(k) : 20 + static_cast<double>(k - 20) * 0.1;
        };
        plan.BSamples = 20 + 200 + 20;
        plan.B = [at](std::int64_t k) { return at(k) + 0.012; };
        plan.BTime = [at](std::int64_t k) { return at(k) + 0.3; };
        plan.BSyncMs = [at](std::int64_t k) { return std::llround(at(k) * 1000); };
        plan.Events.push_back({204, [](TLogEngineRig& rig) {
                                   rig.Counters[1]->Interval = 100;
                                   for (const auto& copy : rig.Copies)
                                       copy->Interval = 100;
                                   rig.Sampler->UpdateSession(1, true, 3, "");
                                   rig.Sampler->UpdateSession(1, false, 3, "");
                               }});
        // At 1 s, B serves its newest sample for the lines of its second; at
        // 0.1 s its sample of the line's instant.
        plan.Pairs = [at](std::int64_t m, std::int64_t n) {
            const double line = static_cast<double>(m) * 0.1;
            if (m < 204) return at(n) <= line + 0.05 && at(n) > line - 1.05;
            return std::abs(at(n) - line) < 0.05;
        };
        plan.Disturbed = {{204, 204 + Counts(1.5, 100)}};
        // The event closes a file that takes B's frequencies, not one that
        // takes its interval counter.
        runs.push_back({plan, 400, false, synchronised ? 2u : 1u});
    }
    RunAll(runs, "another source's interval changed");
}

} // namespace

namespace {

// B's device stops for 12 s and goes on where its clock stopped, but at
// another instant of its measuring cycle (a serving program's simulator that
// hung: A.Before of an interval after A's samples before, After of one
// after): its samples are paired again with the lines nearest to when they
// were measured.
TEST(LogWhileRunning, ADevicePausedGoesOnBesideTheLinesNearestInTime) {
    std::vector<TRun> runs;
    for (const std::int32_t ms : CIntervals)
        for (const bool synchronised : {false, true})
            for (const auto& [before, after] : {std::pair{0.0, 0.3}, {0.0, 0.6}, {0.3, 0.7}, {0.3, 0.9}, {-0.3, 0.4}}) {
                const double interval = ms / 1000.0;
                TSchedule plan = Plan("B measuring " + std::to_string(before) + " of an interval after A, paused 12 s, " +
                                          std::to_string(after) + " after",
                                      ms, synchronised, TDefined::Before);
                const std::int64_t from = Counts(10, ms);
                const std::int64_t back = from + Counts(12, ms);
                const auto measured = [=](std::int64_t k) {
                    return (static_cast<double>(k) + (k < back ? before : after)) * interval;
                };
                plan.B = [=](std::int64_t k) { return k >= from && k < back ? CNever : measured(k) + 0.012; };
                plan.BTime = [=](std::int64_t k) { return static_cast<double>(k) * interval - (k >= back ? 12 : 0); };
                plan.BSyncMs = [=](std::int64_t k) {
                    return std::llround((static_cast<double>(k) * interval - (k >= back ? 12 : 0)) * 1000);
                };
                plan.Pairs = [=](std::int64_t m, std::int64_t n) {
                    return std::abs(measured(n) - static_cast<double>(m) * interval) <= interval / 2 + 1e-9;
                };
                plan.Disturbed = {{from, back + TMultiSampler::CResumeSamples + Counts(3, ms)}};
                // Told once: a synchronised log in a new file, one in PC time by a message.
                plan.OutOfStep = synchronised ? 1 : 0;
                plan.Realigned = synchronised ? 0 : 1;
                runs.push_back({plan, back + Counts(20, ms), false, synchronised ? 2u : 1u});
            }
    RunAll(runs, "a device paused, going on at another instant");
}

} // namespace

namespace {

// Events that leave the first counter's data as they are: its source renamed
// ("Change Source..." with a new name only) at 20.35 s, then the time zone,
// the log decimal separator or the temperature unit changed at 30.35 s; or
// the second source removed at 20.35 s, the log going on with the first
// counter alone. Each closes the file, and the next one goes on with the first
// counter's next sample: every one of them once across the files, one file
// per event, and B beside its own sample in every line while it is there. A
// log left with one counter is synchronised no more: when the first source is
// re-opened at 30.35 s, its next sample starts the next file, not its next
// whole second.
TEST(LogWhileRunning, EventsThatKeepTheMainDataCostItNoSample) {
    struct TEvents {
        std::string What;
        std::vector<std::pair<double, std::function<void(TLogEngineRig&)>>> At;
        // B is gone from this moment on (seconds; -1 never).
        double Removed = -1;
        // A sensor in the log after B.
        bool Sensor = false;
    };
    // "Remove Source" of B; or B's source gone from the list the sampler is
    // handed (its session replaced), its copy with it.
    const auto removed = [](TLogEngineRig& rig) { rig.Sampler->RemoveSession(1); };
    const auto unlisted = [](TLogEngineRig& rig) {
        rig.Sampler->BaseUpdateSessionList(std::vector<TSessionItem*>{rig.Counters[0].get()});
    };
    // "Re-Open Source" of A, its device going on: its data begin afresh.
    const auto reopened = [](TLogEngineRig& rig) { rig.Sampler->UpdateSession(0, false, 12, ""); };
    const std::vector<TEvents> table = {
        {"A renamed, then the time zone changed", {{20.35, RenameFirstSource}, {30.35, TimeZoneToUtc}}},
        {"A renamed, then the decimal separator changed",
         {{20.35, RenameFirstSource}, {30.35, DecimalComma}}},
        {"A renamed, then the temperature unit changed (a sensor in the log)",
         {{20.35, RenameFirstSource}, {30.35, OtherTemperatureUnit}},
         -1,
         true},
        // Left with one counter, the log is no longer synchronised: A's data
        // that begin afresh wait for none of its stamps.
        {"B removed, then A re-opened", {{20.35, removed}, {30.35, reopened}}, 20.35},
        {"B gone from the session list, then A re-opened", {{20.35, unlisted}, {30.35, reopened}}, 20.35},
    };
    std::vector<TRun> runs;
    for (const TEvents& events : table)
        for (const std::int32_t ms : CIntervals)
            for (const bool synchronised : {false, true}) {
                TSchedule plan = Plan(events.What, ms, synchronised, TDefined::FirstWhileRunning);
                plan.Delay = 0.2 * ms / 1000.0;
                plan.Sensor = events.Sensor;
                for (const auto& [at, event] : events.At)
                    plan.Events.push_back({Counts(at, ms), event});
                if (events.Removed >= 0)
                    plan.Disturbed.push_back({Counts(events.Removed, ms), Counts(100, ms)});
                runs.push_back({plan, Counts(40, ms), true, 1 + events.At.size()});
            }
    RunAll(runs, "events that keep the main data");
}

} // namespace
