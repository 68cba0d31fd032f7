// Two counters in one log while the second one's samples come late, in
// bunches, stop and come back, or the first one stalls: every line holds the
// main sample of its own second, once and in order, and beside it the second
// counter's sample of the same second or placeholders, never another one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "logging/LogScheduleRig.h"

namespace {

// A table of what links and devices do, each in a log in PC time and in a
// log synchronised by time stamps.
TEST(LogSchedules, EachLineHoldsTheSecondStreamsSampleOfItsOwnSecondOrPlaceholders) {
    constexpr std::int64_t CSeconds = 40;
    const auto a = [](std::int64_t k) { return static_cast<double>(k) + 0.05; };
    std::vector<TSchedule> plans;
    const auto add = [&](std::string what, double offset, std::function<double(std::int64_t)> bAt,
                         std::vector<std::pair<std::int64_t, std::int64_t>> disturbed,
                         std::function<double(std::int64_t)> aAt = nullptr) {
        for (bool synchronised : {false, true}) {
            TSchedule plan;
            plan.What = what + (synchronised ? ", synchronised" : ", PC time");
            plan.Synchronised = synchronised;
            plan.Offset = offset;
            plan.A = aAt ? aAt : a;
            plan.B = bAt;
            plan.Disturbed = disturbed;
            plans.push_back(plan);
        }
    };
    for (double offset : {0.0, -1.0, -0.4, 1.0})
        add("B's clock off by " + std::to_string(offset) + " s", offset, [](std::int64_t k) { return OnTime(k, 0.2); },
            {});
    for (int late = 1; late <= 5; ++late)
        add("B late by " + std::to_string(late) + " s from second 8, then caught up", 0,
            [late](std::int64_t k) { return k >= 8 && k < 12 ? k + late + 0.2 : OnTime(k, 0.2); },
            {{8, 12 + late}});
    for (int bunch = 2; bunch <= 5; ++bunch)
        add("B in bunches of " + std::to_string(bunch), 0,
            [bunch](std::int64_t k) { return (k / bunch + 1) * bunch - 1 + 0.3; }, {{0, CSeconds}});
    add("B stops for 5 s and resumes just before A", 0.0,
        [](std::int64_t k) { return k >= 10 && k < 15 ? CNever : static_cast<double>(k) - 0.2; }, {{10, 15}});
    add("B stops for 5 s and resumes just after A", 0.0,
        [](std::int64_t k) { return k >= 10 && k < 15 ? CNever : static_cast<double>(k) + 0.2; }, {{10, 15}});
    add("B's clock a second ahead, stops and resumes just after A", 1.0,
        [](std::int64_t k) { return k >= 10 && k < 15 ? CNever : static_cast<double>(k) + 0.2; }, {{10, 15}});
    add("A stalls for 5 s and resumes", 0.0, [](std::int64_t k) { return OnTime(k, 0.2); }, {},
        [](std::int64_t k) { return k >= 10 && k < 15 ? 15.05 : static_cast<double>(k) + 0.05; });
    add("A's samples of two seconds before B's first", 0.0,
        [](std::int64_t k) { return k < 2 ? CNever : static_cast<double>(k) + 0.2; }, {{0, 2}});
    add("B's first samples bunched after two seconds", 0.0,
        [](std::int64_t k) { return k < 2 ? 2.2 : static_cast<double>(k) + 0.2; }, {{0, 2}});
    // B's device stops for 12 s and goes on where it stopped (a serving program
    // that hung): its clock is 12 s behind from then on, and so are its stamps.
    for (bool synchronised : {false, true}) {
        TSchedule plan;
        plan.What = std::string("B's device pauses for 12 s, ") + (synchronised ? "synchronised" : "PC time");
        plan.Synchronised = synchronised;
        plan.A = a;
        plan.B = [](std::int64_t k) { return k >= 8 && k < 20 ? CNever : static_cast<double>(k) + 0.2; };
        plan.BTime = [](std::int64_t k) { return static_cast<double>(k < 20 ? k : k - 12); };
        plan.BStamp = [](std::int64_t k) { return 10 * ((k < 20 ? k : k - 12) + 5000); };
        plan.Disturbed = {{8, 20 + TMultiSampler::CResumeSamples + 1}};
        plan.OutOfStep = synchronised ? 1 : 0;
        plans.push_back(plan);
    }

    std::int64_t lines = 0;
    for (const TSchedule& plan : plans) {
        const TScheduleResult result = RunSchedule(plan, CSeconds);
        EXPECT_EQ(result.Failures, 0) << plan.What;
        EXPECT_GT(result.Filled, 0) << plan.What;
        lines += result.Lines;
    }
    std::printf("[ lines    ] %lld lines of %zu schedules checked\n", static_cast<long long>(lines), plans.size());
}

// Many seeded random mixes of on-time, stalled, bunched, late and lost
// stretches of the second stream over minutes, stalls of the first one, and a
// constant offset of the second device's clock.
TEST(LogSchedules, RandomSchedulesNeverPairAnotherSecond) {
    constexpr std::int64_t CSeconds = 240;
    constexpr int CSeeds = 24;
    std::int64_t lines = 0;
    std::int64_t filled = 0;
    for (int seed = 1; seed <= CSeeds; ++seed) {
        std::mt19937 random(static_cast<std::uint32_t>(seed));
        const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
        const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
        TSchedule plan;
        plan.Synchronised = seed % 2 == 0;
        const double offsets[] = {0.0, -1.0, -0.4, 1.0, 0.3};
        plan.Offset = offsets[pick(5)];
        plan.What = "seed " + std::to_string(seed);
        std::vector<double> aAt(CSeconds), bAt(CSeconds);
        for (std::int64_t k = 0; k < CSeconds; ++k) {
            aAt[static_cast<std::size_t>(k)] = static_cast<double>(k) + uniform(0.0, 0.1);
            bAt[static_cast<std::size_t>(k)] = static_cast<double>(k) + uniform(-0.3, 0.3);
        }
        // Stretches of the second stream, after ten seconds in step.
        for (std::int64_t k = 10; k < CSeconds - 20;) {
            const int kind = pick(6);
            const std::int64_t length = 1 + pick(8);
            const std::int64_t end = std::min(CSeconds - 20, k + length);
            switch (kind) {
            case 0: // on time
                break;
            case 1: // stalled: held, then delivered with the current sample
            case 2: // bunched the same way, shorter
                for (std::int64_t j = k; j < end; ++j)
                    bAt[static_cast<std::size_t>(j)] = static_cast<double>(end) + uniform(-0.3, 0.3);
                plan.Disturbed.push_back({k, end + 1});
                break;
            case 3: // lost
                for (std::int64_t j = k; j < end; ++j)
                    bAt[static_cast<std::size_t>(j)] = CNever;
                plan.Disturbed.push_back({k, end + 1});
                break;
            case 4: // the first stream stalls
                for (std::int64_t j = k; j < end; ++j)
                    aAt[static_cast<std::size_t>(j)] = static_cast<double>(end) + 0.05;
                break;
            case 5: { // late by a few seconds, then caught up
                const double late = 1 + pick(4);
                for (std::int64_t j = k; j < std::min(end, k + 4); ++j)
                    bAt[static_cast<std::size_t>(j)] += late;
                plan.Disturbed.push_back({k, end + static_cast<std::int64_t>(late) + 1});
                break;
            }
            }
            k = end + (kind == 0 ? 0 : pick(4));
        }
        plan.A = [aAt](std::int64_t k) { return aAt[static_cast<std::size_t>(k)]; };
        plan.B = [bAt](std::int64_t k) { return bAt[static_cast<std::size_t>(k)]; };
        plan.What += plan.Synchronised ? ", synchronised" : ", PC time";
        plan.What += ", offset " + std::to_string(plan.Offset);
        const TScheduleResult result = RunSchedule(plan, CSeconds);
        EXPECT_EQ(result.Failures, 0) << plan.What;
        lines += result.Lines;
        filled += result.Filled;
    }
    EXPECT_GT(filled, lines / 2);
    std::printf("[ lines    ] %lld lines of %d random schedules checked, %lld with both counters\n",
                static_cast<long long>(lines), CSeeds, static_cast<long long>(filled));
}

} // namespace

namespace {

// A device's time stamps restart or jump without any event, while the samples
// go on: the log writes lines again within the wait, in a new file, and the
// user is told once.
TEST(LogSchedules, StampsThatRestartOrJumpAreToldOnceAndTheLogGoesOn) {
    constexpr std::int64_t CSeconds = 40;
    std::vector<TSchedule> plans;
    const auto add = [&](std::string what, std::function<std::int64_t(std::int64_t)> aStamp,
                         std::function<std::int64_t(std::int64_t)> bStamp) {
        TSchedule plan;
        plan.What = what;
        plan.Synchronised = true;
        plan.A = [](std::int64_t k) { return static_cast<double>(k) + 0.05; };
        plan.B = [](std::int64_t k) { return OnTime(k, 0.2); };
        if (aStamp) plan.AStamp = aStamp;
        if (bStamp) plan.BStamp = bStamp;
        plan.OutOfStep = 1;
        plans.push_back(plan);
    };
    add("B's stamps restart", nullptr, [](std::int64_t k) { return k < 10 ? 10 * (k + 5000) : 10 * (k - 10); });
    add("B's stamps jump 25 s ahead", nullptr,
        [](std::int64_t k) { return 10 * (k + 5000 + (k < 10 ? 0 : 25)); });
    add("A's stamps jump 25 s back", [](std::int64_t k) { return 10 * (k + 100 - (k < 10 ? 0 : 25)); }, nullptr);
    std::int64_t lines = 0;
    for (const TSchedule& plan : plans) {
        const TScheduleResult result = RunSchedule(plan, CSeconds);
        EXPECT_EQ(result.Failures, 0) << plan.What;
        lines += result.Lines;
    }
    std::printf("[ lines    ] %lld lines checked\n", static_cast<long long>(lines));
}

// A counter of 2 s or 10 s beside the main one of 1 s: no line ever waits for
// it, each line takes the sample that covers its second, a sample is repeated
// for two of its intervals at most, and the user hears of its silence once.
TEST(LogSchedules, ASlowerCounterThatNeverSendsStopsOrClosesLeavesNoGap) {
    enum class TEnd { NeverSends, Stops, SourceCloses };
    constexpr std::int64_t CSeconds = 60;
    constexpr std::int64_t CStop = 30;
    struct Case {
        const char* what;
        TEnd end;
    };
    const Case cases[] = {{"never sends", TEnd::NeverSends}, {"stops", TEnd::Stops},
                          {"source closes", TEnd::SourceCloses}};
    std::int64_t lines = 0;
    for (const Case& c : cases)
        for (const std::int64_t period : {2, 10})
            for (const bool synchronised : {false, true}) {
                const std::string what = std::string(c.what) + ", " + std::to_string(period) + " s, " +
                                          (synchronised ? "synchronised" : "PC time");
                SCOPED_TRACE(what);
                TLogEngineRig rig;
                TDateTime now = At(2025, 3, 7, 12);
                rig.Sampler->Clock = [&now] { return DateTimeToSystemClock(now, true); };
                TOVNSessionItem& a = rig.AddCounter(0, 0x1111);
                TOVNSessionItem& b = rig.AddCounter(1, 0x2222);
                b.Interval = static_cast<std::int32_t>(period * 1000);
                // Connected: it has told its channels, whether it sends or not.
                b.PHM_DM->BaseSetChannelCount(1);
                b.IVC_DM->BaseSetChannelCount(1);
                std::int32_t d;
                if (synchronised) {
                    d = rig.Log("Slow.txt",
                                {TSimpleLogDefinition(0, 1u << 1, false, sscStandard, RigChannels({1})),
                                 TSimpleLogDefinition(1, 1u << 1, false, sscStandard, RigChannels({1}))},
                                true, true);
                    EXPECT_TRUE(rig.Sampler->GetDefinition(d)->TimeSynchro);
                } else {
                    rig.AddIvcCopy(b).Interval = b.Interval.load();
                    rig.HandOver();
                    d = rig.Log("Slow.txt",
                                {TSimpleLogDefinition(0, 1u << 1, false, sscStandard, RigChannels({1})),
                                 TSimpleLogDefinition(1, 1u << 4, true, sscStandard, RigChannels({1}))},
                                true, true);
                }
                ASSERT_EQ(rig.Sampler->GetLogDefinition(d)->GetSimple(1)->ReportFactor, 1.0 / period);
                const TDateTime start = now;
                const std::int64_t delivers = c.end == TEnd::NeverSends ? 0 : CStop;
                for (std::int64_t k = 0; k < CSeconds; ++k) {
                    now = start + (static_cast<double>(k) + 0.05) / 86400.0;
                    if (synchronised) rig.Sampler->BaseAddTimeStamp(0, false, 10 * k);
                    TLogEngineRig::FeedFrequency(a, k, DeviceTimeAt(static_cast<double>(k)), 1);
                    now = start + (static_cast<double>(k) + 0.2) / 86400.0;
                    if (k < delivers && k % period == 0) {
                        const std::int64_t j = k / period;
                        if (synchronised) {
                            rig.Sampler->BaseAddTimeStamp(1, false, 10 * (k + 5000));
                            TLogEngineRig::FeedFrequency(b, j, DeviceTimeAt(static_cast<double>(k)), 1);
                        } else {
                            TLogEngineRig::FeedInterval(b, j, DeviceTimeAt(static_cast<double>(k)), 1);
                        }
                    }
                    if (c.end == TEnd::SourceCloses && k == CStop) {
                        rig.Sampler->UpdateSession(1, true, 12, "");
                        rig.Sampler->UpdateSession(1, false, 12, "");
                    }
                }
                rig.Sampler->BaseSetEnabled(d, false);

                std::vector<std::string> files = rig.Files("Slow_");
                std::stable_sort(files.begin(), files.end(), [](const std::string& x, const std::string& y) {
                    return x.size() < y.size() || (x.size() == y.size() && x < y);
                });
                std::int64_t expected = -1;
                std::int64_t wrong = 0;
                const std::int64_t lastSample = delivers > 0 ? (delivers - 1) / period : -1;
                for (const std::string& name : files) {
                    const TLogFileText file = rig.Read(name);
                    for (const std::string& line : file.Data()) {
                        ++lines;
                        const std::int64_t m = FieldValue(line.substr(17 + 2, 22), 1000.0) - 10000;
                        if (expected < 0) expected = m;
                        if (m != expected) ADD_FAILURE() << name << ": second " << m << " where " << expected
                                                         << " was due: " << line;
                        expected = m + 1;
                        const std::string field = line.substr(std::min(line.size(), std::size_t{17 + 24}));
                        const bool placeholder = field.find("---") != std::string::npos ||
                                                 field.find_first_of("0123456789") == std::string::npos;
                        const std::int64_t j = placeholder      ? -1
                                               : synchronised ? FieldValue(field.substr(2), 1000.0) - 10000
                                                              : FieldValue(field) - 1;
                        // Never a sample of a later time, none older than two of its
                        // intervals; one in every line while it delivers (its newest
                        // until the next comes), none two intervals after its last.
                        bool right = j == -1 || (j * period <= m && m < (j + 2) * period);
                        if (m >= 1 && m < delivers) right = right && j != -1;
                        if (lastSample >= 0 && m >= (lastSample + 2) * period) right = right && j == -1;
                        if (!right && ++wrong <= 3) ADD_FAILURE() << name << ": " << line;
                    }
                }
                EXPECT_EQ(expected, CSeconds);
                EXPECT_GT(expected, 0);
                std::vector<std::string> warnings;
                for (const std::string& message : rig.Messages) {
                    if (message.find("No data") != std::string::npos) warnings.push_back(message);
                    EXPECT_EQ(message.find("out of step"), std::string::npos) << message;
                }
                // A silence is told once; a source that was closed is told by
                // the close, not as a silence.
                EXPECT_THAT(warnings, ::testing::SizeIs(c.end == TEnd::SourceCloses ? 0 : 1));
                if (c.end == TEnd::SourceCloses) {
                    EXPECT_THAT(rig.Messages, ::testing::Contains(::testing::HasSubstr("Log closed (Source B closed)")));
                }
            }
    std::printf("[ lines    ] %lld lines checked\n", static_cast<long long>(lines));
}

} // namespace
