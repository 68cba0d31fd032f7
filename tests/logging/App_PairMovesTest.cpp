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
        // Its line: the main sample of its count, moved by the pairs' moves,
        // came 10 ms after it was measured.
        const double lateness = arrived - (count + moved) - 0.01;
        const TPairMoves::TDecision decision = rule.Note(lateness, times);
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

TEST(PairMoves, MovesForAPausedClockAndTakesBackWhatADrainedLinkQueued) {
    const auto none = [](double) { return 0.0; };
    std::vector<TCase> cases;
    for (const double interval : {0.1, 1.0}) {
        const std::string at = interval < 1 ? ", 0.1 s" : ", 1 s";
        const double on = 0.2 * interval;
        cases.push_back({"on time" + at, interval, 200, none, [=](double) { return on; }, {}});
        cases.push_back(
            {"device paused 12 s" + at, interval, 200, Step(30, 0, 12), [=](double) { return on; }, {12}});
        cases.push_back({"device paused 5 s, within a line's wait" + at,
                         interval,
                         200,
                         Step(30, 0, 5),
                         [=](double) { return on; },
                         {}});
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
        // A pause, then a queue that drains to 3 s: only the queue's move goes back.
        cases.push_back({"device paused 12 s, then the link queued 20 s and drained to 3 s" + at,
                         interval,
                         300,
                         Step(20, 0, 12),
                         [=](double t) { return t < 80    ? on
                                                : t < 110 ? 20 + on
                                                          : 3 + on; },
                         {12, 20, -20}});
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
        // A stall within a line's wait: the held samples come in a bunch.
        cases.push_back({"link stalled 8 s" + at,
                         interval,
                         200,
                         none,
                         [=](double t) { return t >= 40 && t < 48 ? 48 - t + on : on; },
                         {}});
        // A clock at another rate after a pause: its samples come ever
        // earlier for their lines, slowly; that is its rate, never a drain.
        for (const double rate : {0.005, 0.02})
            cases.push_back({"clock " + std::to_string(rate * 100) + " % fast, paused 12 s" + at,
                             interval,
                             300,
                             [=](double t) { return (t < 20 ? 0 : 12) - rate * t; },
                             [=](double) { return on; },
                             {12}});
        // A link that drains slowly, 8 % faster than the samples come.
        cases.push_back(
            {"link queued 12 s, draining slowly" + at,
             interval,
             300,
             none,
             [=](double t) { return t < 20 ? on : on + std::max(0.0, 12 - std::max(0.0, t - 50) * 0.08); },
             {12, -12}});
    }
    for (const TCase& plan : cases) {
        const TOutcome outcome = Follow(plan);
        ASSERT_EQ(outcome.Moves.size(), plan.Moves.size())
            << plan.What << ": " << testing::PrintToString(outcome.Moves);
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
        const double lateness = lag - moved + 0.2;
        const double shift = rule.Note(lateness, times).Shift;
        if (shift != 0) ++moves;
        moved += shift;
    }
    EXPECT_EQ(moves, 100);
    EXPECT_NEAR(rule.Moved(), 8 * 12, 1e-9);
    EXPECT_NEAR(moved, lag, 1e-9);
}

} // namespace
