// The rule that moves a contribution's pairs, fed the lateness a stream's
// samples have as a link and a device make it: pauses of the device clock,
// queues that drain wholly or part-way, delay steps, stalls, clocks at
// another rate, jitter. The pairs follow each move the rule makes, as the log
// engine does.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "logging/App_PairMoves.h"

namespace {

struct TCase {
    std::string What;
    double Interval;
    double Seconds;
    // How much later than its count says sample c was measured (a device
    // clock that paused lags by the pause), and the link's delay for it.
    std::function<double(double)> Lag;
    std::function<double(double)> Delay;
    // The moves the rule must make, in order (seconds).
    std::vector<double> Moves;
    // The first contribution's link delay for the main sample of a count.
    std::function<double(double)> MainDelay = [](double) { return 0.01; };
};

struct TOutcome {
    std::vector<double> Moves;
};

TOutcome Follow(const TCase& plan) {
    TPairMoves rule;
    const TPairMoves::TTimes times{plan.Interval, plan.Interval, 10};
    TOutcome outcome;
    double moved = 0;
    double arrived = -1e9;
    const auto samples = static_cast<long>(std::llround(plan.Seconds / plan.Interval));
    for (long c = 0; c < samples; ++c) {
        const double count = static_cast<double>(c) * plan.Interval;
        // In order: a sample never overtakes an earlier one.
        arrived = std::max(arrived, count + plan.Lag(count) + plan.Delay(count));
        // On its own count; and for its line, the main sample of its count
        // moved by the pairs' moves.
        const double line = count + moved;
        const TPairMoves::TDecision decision =
            rule.Note(arrived - count, arrived - line - plan.MainDelay(line), times);
        if (decision.Shift != 0) {
            outcome.Moves.push_back(decision.Shift);
            moved += decision.Shift;
        }
    }
    return outcome;
}

std::function<double(double)> Step(double from, double before, double after) {
    return [=](double t) { return t < from ? before : after; };
}

// A device that pauses Seconds at each moment: its later samples lag by the
// pauses before them.
std::function<double(double)> Pauses(std::vector<std::pair<double, double>> pauses) {
    return [=](double t) {
        double lag = 0;
        for (const auto& [from, seconds] : pauses)
            if (t + lag >= from) lag += seconds;
        return lag;
    };
}

TEST(PairMoves, MovesForAPausedClockAndTakesBackWhatADrainedLinkQueued) {
    const auto none = [](double) { return 0.0; };
    std::vector<TCase> cases;
    for (const double interval : {0.1, 1.0}) {
        const std::string at = interval < 1 ? ", 0.1 s" : ", 1 s";
        const double on = 0.2 * interval;
        const auto onTime = [=](double) { return on; };
        cases.push_back({"on time" + at, interval, 200, none, onTime, {}});
        cases.push_back({"device paused 12 s" + at, interval, 200, Step(30, 0, 12), onTime, {12}});
        cases.push_back(
            {"device paused 5 s, within a line's wait" + at, interval, 200, Step(30, 0, 5), onTime, {}});
        // Pauses within a line's wait add up; the lines wait beyond how late
        // the stream now comes, so only the pause beyond that moves the pairs.
        cases.push_back({"device paused 3, 5, 5, 4.5, 9 and 15 s" + at,
                         interval,
                         260,
                         Pauses({{20, 3}, {50, 5}, {80, 5}, {110, 4.5}, {140, 9}, {170, 15}}),
                         onTime,
                         {15}});
        // What the lines wait for stays bounded: pauses within the wait that
        // add up beyond a minute move the pairs once.
        cases.push_back(
            {"device paused 8 s nine times" + at,
             interval,
             300,
             Pauses({{10, 8}, {40, 8}, {70, 8}, {100, 8}, {130, 8}, {160, 8}, {190, 8}, {220, 8}, {250, 8}}),
             onTime,
             {64}});
        cases.push_back({"link late 12 s for good" + at, interval, 200, none, Step(30, on, 12 + on), {12}});
        for (const double rest : {0.0, 3.0, 6.0, 9.0})
            cases.push_back({"link queued 12 s for 30 s, drained to " + std::to_string(rest) + " s" + at,
                             interval,
                             200,
                             none,
                             [=](double t) { return t < 20   ? on
                                                    : t < 50 ? 12 + on
                                                             : rest + on; },
                             {12, -12}});
        cases.push_back({"link queued 25 s for 30 s, drained to 12 s" + at,
                         interval,
                         240,
                         none,
                         [=](double t) { return t < 20   ? on
                                                : t < 50 ? 25 + on
                                                         : 12 + on; },
                         {25, -13}});
        // However slowly a queue drains, its move goes back.
        for (const double drain : {60.0, 150.0, 300.0})
            cases.push_back({"link queued 12 s, draining over " + std::to_string(drain) + " s" + at,
                             interval,
                             80 + drain,
                             none,
                             [=](double t) {
                                 return t < 20 ? on
                                               : on + std::max(0.0, 12 - std::max(0.0, t - 50) * 12 / drain);
                             },
                             {12, -12}});
        // A pause, then a queue that drains to 3 s: only the queue's move goes back.
        cases.push_back({"device paused 12 s, then the link queued 20 s and drained to 3 s" + at,
                         interval,
                         300,
                         Step(20, 0, 12),
                         [=](double t) { return t < 80    ? on
                                                : t < 110 ? 20 + on
                                                          : 3 + on; },
                         {12, 20, -20}});
        // Pauses within a line's wait that add up, then a queue that drains
        // wholly or to a rest: its move goes back, the lag stays.
        for (const double rest : {0.0, 3.0})
            cases.push_back({"device paused 3, 5 and 4 s, then the link queued 20 s and drained to " +
                                 std::to_string(rest) + " s" + at,
                             interval,
                             300,
                             Pauses({{20, 3}, {50, 5}, {80, 4}}),
                             [=](double t) { return t < 110   ? on
                                                    : t < 140 ? 20 + on
                                                              : rest + on; },
                             {20, -20}});
        // The link gets slower or faster within a line's wait: nothing moves,
        // before a move or after one.
        cases.push_back({"link 5 s slower, then faster again" + at,
                         interval,
                         200,
                         none,
                         [=](double t) { return t < 50    ? on
                                                : t < 100 ? 5 + on
                                                          : on; },
                         {}});
        cases.push_back({"link 0.5 s late, device paused 12 s, link then 0.1 s late" + at,
                         interval,
                         200,
                         Step(30, 0, 12),
                         [=](double t) { return t < 60 ? 0.5 : 0.1; },
                         {12}});
        cases.push_back({"link 5 s late, device paused 12 s, link then 0.1 s late" + at,
                         interval,
                         200,
                         Step(30, 0, 12),
                         [=](double t) { return t < 60 ? 5 : 0.1; },
                         {12}});
        cases.push_back({"link 2 s late, device paused 12 s, link then 9 s late" + at,
                         interval,
                         200,
                         Step(30, 0, 12),
                         [=](double t) { return t < 60 ? 2 : 9; },
                         {12}});
        // A step of the link just before a pause is the level the pause is
        // judged from, however few samples it had; or as many as make a level.
        for (const double before : {6.0, 8.0, 10.0})
            cases.push_back(
                {"link 5 s slower " + std::to_string(before) + " samples before a pause of 12 s" + at,
                 interval,
                 200,
                 Step(30, 0, 12),
                 Step(30 - before * interval, on, 5 + on),
                 {12}});
        // The first contribution's link, slower for 30 s and then as fast as
        // before, moves nothing of this one's, before its pause or after.
        for (const double slower : {1.0, 3.0, 5.0})
            for (const double from : {30 - 0.8, 60.0})
                cases.push_back(
                    {"first link " + std::to_string(slower) + " s slower at " + std::to_string(from) +
                         " s for 30 s, device paused 12 s at 30 s" + at,
                     interval,
                     200,
                     Step(30, 0, 12),
                     onTime,
                     {12},
                     [=](double t) { return t >= from && t < from + 30 ? 0.01 + slower : 0.01; }});
        // Back from a pause unevenly: later by most of an interval after a
        // few of its first samples, as a link only ever adds. The move is
        // the pause the first ones show.
        for (const int after : {1, 3, 6, 9})
            cases.push_back({"device paused 15 s, back " + std::to_string(after) +
                                 " samples on time, then 0.8 of an interval later" + at,
                             interval,
                             200,
                             Step(30, 0, 15),
                             Step(30 + (after - 0.5) * interval, on, on + 0.8 * interval),
                             {15}});
        // Back for a few samples and paused again before the first pause was
        // decided: the pairs move by both at once.
        for (const int back : {3, 6})
            cases.push_back({"device paused 15 s, back for " + std::to_string(back) +
                                 " samples, paused 15 s again" + at,
                             interval,
                             200,
                             Pauses({{30, 15}, {45 + back * interval, 15}}),
                             onTime,
                             {30}});
        // Stalls: the held samples come in a bunch.
        for (const double stall : {8.0, 10.5, 15.0, 20.0})
            cases.push_back({"link stalled " + std::to_string(stall) + " s" + at,
                             interval,
                             200,
                             none,
                             [=](double t) { return t >= 40 && t < 40 + stall ? 40 + stall - t + on : on; },
                             {}});
        // Two stalls that overlap: what the first held comes 12 s late,
        // what the second held in a bunch later still, draining. Nothing
        // there is a pause.
        cases.push_back({"link stalled 12 s, and from 0.8 s on 16.9 s" + at,
                         interval,
                         200,
                         none,
                         [=](double t) { return t >= 40 && t < 40.8 ? 52 - t + on
                                                : t >= 40.8 && t < 57.7 ? 57.7 - t + on
                                                                        : on; },
                         {}});
        // A clock that runs slow after a pause (a simulator on a busy
        // machine): its samples come ever later for their lines, slowly.
        cases.push_back({"clock 1 % slow, paused 12 s" + at,
                         interval,
                         300,
                         [=](double t) { return (t < 20 ? 0 : 12) + 0.01 * t; },
                         onTime,
                         {12}});
    }
    for (const TCase& plan : cases) {
        const TOutcome outcome = Follow(plan);
        EXPECT_EQ(outcome.Moves.size(), plan.Moves.size())
            << plan.What << ": " << testing::PrintToString(outcome.Moves);
        if (outcome.Moves.size() != plan.Moves.size()) continue;
        for (std::size_t k = 0; k < plan.Moves.size(); ++k)
            EXPECT_NEAR(outcome.Moves[k], plan.Moves[k], plan.Interval / 2 + 1e-9)
                << plan.What << ", move " << k;
    }
}

// Links and machines jitter: a stream on time whose samples scatter by more
// than half an interval moves nothing, however long it runs; paused, it moves
// once, and a queue it drains is taken back.
TEST(PairMoves, JitterMovesNothingAndHidesNoPauseOrDrain) {
    for (int seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(static_cast<std::uint32_t>(seed));
        std::vector<double> jitter(4000);
        for (double& value : jitter)
            value = std::uniform_real_distribution<double>(-0.3, 0.3)(random);
        const auto jittered = [&](double base) {
            return [&, base](double t) {
                return base + jitter[static_cast<std::size_t>(t) % jitter.size()] + 0.3;
            };
        };
        const TOutcome still = Follow({"on time", 1, 1000, [](double) { return 0.0; }, jittered(0), {}});
        EXPECT_TRUE(still.Moves.empty()) << "seed " << seed << ": " << testing::PrintToString(still.Moves);
        const TOutcome paused = Follow({"paused", 1, 300, Step(100, 0, 15), jittered(0), {}});
        ASSERT_EQ(paused.Moves.size(), 1u) << "seed " << seed << ": " << testing::PrintToString(paused.Moves);
        EXPECT_NEAR(paused.Moves[0], 15, 1) << "seed " << seed;
        const auto queued = [&](double t) {
            return (t >= 100 && t < 130 ? 14 : 0) + jitter[static_cast<std::size_t>(t) % jitter.size()] + 0.3;
        };
        const TOutcome drained = Follow({"queued", 1, 300, [](double) { return 0.0; }, queued, {}});
        ASSERT_EQ(drained.Moves.size(), 2u)
            << "seed " << seed << ": " << testing::PrintToString(drained.Moves);
        EXPECT_NEAR(drained.Moves[0] + drained.Moves[1], 0, 1e-9) << "seed " << seed;
    }
}

// Only a few moves are kept to be taken back: a stream that pauses again and
// again over weeks holds no more.
TEST(PairMoves, MovesKeptStayBounded) {
    TPairMoves rule;
    const TPairMoves::TTimes times{1, 1, 10};
    double moved = 0;
    int moves = 0;
    double lag = 0;
    for (long c = 0; c < 20000; ++c) {
        if (c % 200 == 100) lag += 12;
        const double shift = rule.Note(lag + 0.2, lag - moved + 0.2, times).Shift;
        if (shift != 0) ++moves;
        moved += shift;
    }
    EXPECT_EQ(moves, 100);
    EXPECT_NEAR(rule.Moved(), 8 * 12, 1e-9);
    EXPECT_NEAR(moved, lag, 1e-9);
}

} // namespace
