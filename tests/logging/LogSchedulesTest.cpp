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

#include "logging/LogEngineRig.h"

namespace {

constexpr double CNever = std::numeric_limits<double>::quiet_NaN();

// The device time text of a moment, in seconds from 12:00:00.
std::string DeviceTimeAt(double seconds) {
    const auto ms = static_cast<std::int64_t>(std::llround((12 * 3600 + seconds) * 1000));
    char text[32];
    std::snprintf(text, sizeof text, "250307 %02d%02d%02d.%03d", static_cast<int>(ms / 3600000),
                  static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
    return text;
}

std::int64_t FieldValue(const std::string& field, double scale = 1.0) {
    char* end = nullptr;
    const double value = std::strtod(field.c_str(), &end);
    return end == field.c_str() ? -1 : std::llround(value / scale);
}

// How the samples of the two counters travel. A: the first contribution, its
// frequencies; B: another counter, its interval counter (a log in PC time) or
// its frequencies (a log synchronised by the devices' time stamps).
struct TSchedule {
    std::string What;
    bool Synchronised = false;
    // B's device clock against A's, in seconds; or, where set, B's device time
    // of its sample of second k.
    double Offset = 0;
    std::function<double(std::int64_t)> BTime;
    // When sample k arrives, in seconds from the start; NaN: never sent. Each
    // stream is delivered in order: a sample never overtakes an earlier one.
    std::function<double(std::int64_t)> A;
    std::function<double(std::int64_t)> B;
    // Seconds whose lines may have B's placeholders: where B is disturbed, and
    // a few seconds after.
    std::vector<std::pair<std::int64_t, std::int64_t>> Disturbed;
    // The time stamps (100 ms units) the devices send before their sample of
    // second k; each counts from its own start. And the messages "out of step"
    // that they cause.
    std::function<std::int64_t(std::int64_t)> AStamp = [](std::int64_t k) { return 10 * k; };
    std::function<std::int64_t(std::int64_t)> BStamp = [](std::int64_t k) { return 10 * (k + 5000); };
    std::size_t OutOfStep = 0;
};

struct TScheduleResult {
    std::int64_t Lines = 0;
    std::int64_t Filled = 0;
    std::int64_t Failures = 0;
};

constexpr std::int64_t CSettle = 3;

TScheduleResult RunSchedule(const TSchedule& plan, std::int64_t seconds) {
    SCOPED_TRACE(plan.What);
    TScheduleResult result;
    TLogEngineRig rig;
    // The PC clock in microseconds: two streams' samples may come a fraction
    // of a millisecond apart.
    const auto start = DateTimeToSystemClock(At(2025, 3, 7, 12), true);
    double now = 0;
    rig.Sampler->Clock = [&] {
        return start + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                           std::chrono::microseconds(std::llround(now * 1e6)));
    };
    TOVNSessionItem& a = rig.AddCounter(0, 0x1111);
    TOVNSessionItem& b = rig.AddCounter(1, 0x2222);
    std::int32_t d;
    if (plan.Synchronised) {
        d = rig.Log("Pair.txt",
                    {TSimpleLogDefinition(0, 1u << 1, false, sscStandard, RigChannels({1})),
                     TSimpleLogDefinition(1, 1u << 1, false, sscStandard, RigChannels({1}))},
                    true, true);
        EXPECT_TRUE(rig.Sampler->GetDefinition(d)->TimeSynchro);
    } else {
        rig.AddIvcCopy(b);
        d = rig.Log("Pair.txt",
                    {TSimpleLogDefinition(0, 1u << 1, false, sscStandard, RigChannels({1})),
                     TSimpleLogDefinition(1, 1u << 4, true, sscStandard, RigChannels({1}))},
                    true, true);
        EXPECT_FALSE(rig.Sampler->GetDefinition(d)->TimeSynchro);
    }

    struct TArrival {
        double At;
        int Stream;
        std::int64_t Second;
    };
    std::vector<TArrival> arrivals;
    std::int64_t lastA = -1;
    for (int stream = 0; stream < 2; ++stream) {
        double previous = -1e9;
        for (std::int64_t k = 0; k < seconds; ++k) {
            const double at = stream == 0 ? plan.A(k) : plan.B(k);
            if (std::isnan(at)) continue;
            previous = std::max(previous, at);
            arrivals.push_back({previous, stream, k});
            if (stream == 0) lastA = k;
        }
    }
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const TArrival& x, const TArrival& y) { return x.At < y.At; });
    for (const TArrival& arrival : arrivals) {
        now = arrival.At;
        const std::int64_t k = arrival.Second;
        if (arrival.Stream == 0) {
            if (plan.Synchronised) rig.Sampler->BaseAddTimeStamp(0, false, plan.AStamp(k));
            TLogEngineRig::FeedFrequency(a, k, DeviceTimeAt(static_cast<double>(k)), 1);
        } else {
            // B counts its stamps from its own start.
            const std::string time =
                DeviceTimeAt(plan.BTime ? plan.BTime(k) : static_cast<double>(k) + plan.Offset);
            if (plan.Synchronised) {
                rig.Sampler->BaseAddTimeStamp(1, false, plan.BStamp(k));
                TLogEngineRig::FeedFrequency(b, k, time, 1);
            } else {
                TLogEngineRig::FeedInterval(b, k, time, 1);
            }
        }
    }
    // Switched off: the lines that still wait go out.
    now = static_cast<double>(seconds) + 5;
    rig.Sampler->BaseSetEnabled(d, false);

    const auto disturbed = [&](std::int64_t m) {
        return std::any_of(plan.Disturbed.begin(), plan.Disturbed.end(),
                           [m](const auto& r) { return m >= r.first && m < r.second + CSettle; });
    };
    std::int64_t expected = -1;
    const auto fail = [&](const std::string& text) {
        if (++result.Failures <= 5) ADD_FAILURE() << text;
    };
    // In the order they were written: Pair_250307_1.txt, ..._2.txt, ..._10.txt.
    std::vector<std::string> files = rig.Files("Pair_");
    std::stable_sort(files.begin(), files.end(), [](const std::string& x, const std::string& y) {
        return x.size() < y.size() || (x.size() == y.size() && x < y);
    });
    std::size_t realigned = 0;
    for (const std::string& name : files) {
        const TLogFileText file = rig.Read(name);
        if (file.Lines.size() > 1 && file.Lines[1] == "#Message:   Source A and B time stamps out of step") ++realigned;
        const std::size_t width = file.LabelLine().size();
        for (const std::string& line : file.Data()) {
            ++result.Lines;
            // Time, A's sync mark and frequency, then B's columns.
            if (line.size() != width || line.size() < 17 + 24) {
                fail(name + ": not under its captions: " + line);
                continue;
            }
            const std::int64_t m = FieldValue(line.substr(17 + 2, 22), 1000.0) - 10000;
            if (expected < 0) {
                // A synchronised log starts at a stamped sample once the second
                // counter has had its chance.
                if (m > (plan.Synchronised ? 3 : 0)) fail(name + ": first line late: " + line);
                expected = m;
            }
            if (m != expected) fail(name + ": main second " + std::to_string(m) + " where " +
                                    std::to_string(expected) + " was due: " + line);
            expected = m + 1;
            // Placeholders; or no columns at all while B's channels are not known
            // yet (before its first sample).
            const std::string second = line.substr(17 + 24);
            const bool placeholder = second.find("---") != std::string::npos ||
                                     second.find_first_of("0123456789") == std::string::npos;
            const std::int64_t n = placeholder                ? -1
                                   : plan.Synchronised ? FieldValue(second.substr(2), 1000.0) - 10000
                                                       : FieldValue(second) - 1;
            if (!placeholder) ++result.Filled;
            if (!placeholder && n != m)
                fail(name + ": second " + std::to_string(m) + " beside B's sample of " + std::to_string(n) + ": " +
                     line);
            if (placeholder && !disturbed(m)) fail(name + ": B missing in second " + std::to_string(m) + ": " + line);
        }
    }
    // Stamps that run on with their samples, however these travel, are never
    // out of step.
    std::vector<std::string> outOfStep;
    for (const std::string& message : rig.Messages)
        if (message.find("out of step") != std::string::npos) outOfStep.push_back(message);
    // The file that follows says why it began.
    if (realigned != plan.OutOfStep) fail(std::to_string(realigned) + " files begun for stamps out of step");
    if (outOfStep.size() != plan.OutOfStep)
        fail(std::to_string(outOfStep.size()) + " messages out of step: " + ::testing::PrintToString(outOfStep));
    if (expected != lastA + 1)
        fail("the lines end with second " + std::to_string(expected - 1) + ", A's last sample is " +
             std::to_string(lastA));
    return result;
}

// On time: A's sample a little after the full second, B's before or after it.
double OnTime(std::int64_t k, double early) {
    return static_cast<double>(k) + (k % 2 ? early : -early);
}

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
                EXPECT_THAT(warnings, ::testing::SizeIs(1));
                if (c.end == TEnd::SourceCloses) {
                    EXPECT_THAT(rig.Messages, ::testing::Contains(::testing::HasSubstr("Log closed (Source B closed)")));
                }
            }
    std::printf("[ lines    ] %lld lines checked\n", static_cast<long long>(lines));
}

} // namespace
