#pragma once

// Two counters in one log, their samples delivered on a schedule: when each
// sample arrives, what each device's clock reads, and what the PC clock reads
// meanwhile. The files are read back: every line must hold the main sample of
// its own count, once and in order, and beside it the second counter's sample
// of the same count or placeholders, never another one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/LogUnit.h"
#include "core/OVN_TransferUtils.h"
#include "logging/LogEngineRig.h"
#include "logging/QTR_LogFormat.h"

inline constexpr double CNever = std::numeric_limits<double>::quiet_NaN();

// The device time text of a moment, in seconds from 12:00:00.
inline std::string DeviceTimeAt(double seconds) {
    const auto ms = static_cast<std::int64_t>(std::llround((12 * 3600 + seconds) * 1000));
    char text[32];
    std::snprintf(text, sizeof text, "250307 %02d%02d%02d.%03d", static_cast<int>(ms / 3600000),
                  static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
    return text;
}

inline std::int64_t FieldValue(const std::string& field, double scale = 1.0) {
    char* end = nullptr;
    const double value = std::strtod(field.c_str(), &end);
    return end == field.c_str() ? -1 : std::llround(value / scale);
}

// The header word of a frequency sample at the interval: mode 2, the interval
// index of the steps 1, 2, 5 ms ... 1 s in bits 8-11.
inline std::uint16_t RigFrequencyHeader(std::int32_t intervalMs) {
    switch (intervalMs) {
    case 10:
        return CRigFrequency10ms;
    case 100:
        return 0x2600;
    case 200:
        return 0x2700;
    case 500:
        return 0x2800;
    default:
        return CRigFrequency1s;
    }
}

// How the samples of the two counters travel. A: the first contribution, its
// frequencies; B: another counter, its interval counter (a log in PC time) or
// its frequencies (a log synchronised by the devices' time stamps). Sample k
// of each is measured at k intervals from the start (true time, seconds).
struct TSchedule {
    std::string What;
    bool Synchronised = false;
    std::int32_t IntervalMs = 1000;
    // B's device clock against A's, in seconds; or, where set, B's device time
    // of its sample k.
    double Offset = 0;
    std::function<double(std::int64_t)> BTime;
    // When sample k arrives, in seconds of true time from the start; NaN: never
    // sent. Each stream is delivered in order: a sample never overtakes an
    // earlier one. Unset: 10 ms after it was measured, B Delay later than that.
    std::function<double(std::int64_t)> A;
    std::function<double(std::int64_t)> B;
    double Delay = 0;
    // What the PC clock reads at a moment of true time (seconds); unset: the
    // true time.
    std::function<double(double)> PcClock;
    // Counts whose lines may have B's placeholders: where B is disturbed, and
    // Settle counts after.
    std::vector<std::pair<std::int64_t, std::int64_t>> Disturbed;
    std::int64_t Settle = 3;
    // The first lines of the log that may lack B (its first samples are still
    // being waited for), and the count the log's first line must start by
    // (-1: at once in PC time, 3 synchronised).
    std::int64_t StartLines = 0;
    std::int64_t FirstLineBy = -1;
    // The time stamps (100 ms units) the devices send before their sample k,
    // -1 none; each counts from its own start. Unset: one at each whole second
    // of the device's sync time. And the messages "out of step" that they
    // cause.
    std::function<std::int64_t(std::int64_t)> AStamp;
    std::function<std::int64_t(std::int64_t)> BStamp;
    std::size_t OutOfStep = 0;
    // Bounded: OutOfStep is the most there may be, and messages with
    // "realigned" are counted too, Realigned at most.
    bool Bounded = false;
    std::size_t Realigned = 0;
    // B's sync time of its sample k, in ms; unset: k intervals.
    std::function<std::int64_t(std::int64_t)> BSyncMs;
    // The log has the "Sync Time" column: each contribution's field must be
    // the sync time of its own sample in the line.
    bool SyncTimeColumn = false;
    // Both counters have told their channels before the log starts (connected
    // and measuring); else their first samples tell them.
    bool Connected = false;
    // Done just before A's sample of the count is delivered.
    std::vector<std::pair<std::int64_t, std::function<void(TLogEngineRig&)>>> Events;
    // B's interval where it differs from A's (IntervalMs), and how many
    // samples it sends beyond A's last one.
    std::int32_t BIntervalMs = 0;
    std::int64_t BExtra = 0;
    // How many samples B sends, where the count does not follow from the
    // intervals (B's interval changes).
    std::int64_t BSamples = -1;
    // The log is defined just after A's sample of this count came (-1: before
    // the first sample); with Earlier, a log of A alone was defined before
    // the first sample, so it is not the first definition of the run.
    std::int64_t DefineAfter = -1;
    bool Earlier = false;
    // B's sample k comes twice (a repeated report).
    std::function<bool(std::int64_t)> BRepeated;
    // Whether B's sample N may stand in the line of A's sample M; unset: B's
    // sample of the same instant, M * IntervalMs / BIntervalMs.
    std::function<bool(std::int64_t, std::int64_t)> Pairs;
    // A second log of the same two contributions (no "Sync Time"), whose file
    // name begins with "Second"; its lines are read into SecondPairOf.
    std::string Second;
    // A sensor (session 2) in the log after B, a sample of it just before
    // each of A's: its columns stand after B's.
    bool Sensor = false;
};

struct TScheduleResult {
    std::int64_t Lines = 0;
    std::int64_t Filled = 0;
    std::int64_t Failures = 0;
    // Lines with B's sample of another count, lines with B's placeholders
    // outside the disturbed counts, main samples missing, doubled or out of
    // order, wrong sync time fields.
    std::int64_t Wrong = 0;
    std::int64_t Dashed = 0;
    std::int64_t MainOff = 0;
    std::int64_t SyncTimeOff = 0;
    std::size_t Files = 0;
    std::size_t OutOfStep = 0;
    std::size_t Realigned = 0;
    // The main count of each file's first line, in the order of the files.
    std::vector<std::int64_t> FileFirst;
    // Messages that B gave no data (since a moment, or in a whole file).
    std::size_t Stopped = 0;
    // How far B's sample stood from the line's instant (B's measuring time less
    // A's, ms), each value found; one only where no pair ever moved.
    std::set<std::int64_t> Offsets;
    // B's sample in the line of each A sample, of the log and of a second log
    // (TSchedule::Second) where it had one.
    std::map<std::int64_t, std::int64_t> PairOf;
    std::map<std::int64_t, std::int64_t> SecondPairOf;
};

inline constexpr std::int64_t CSettle = 3;

// By hand: RIG_DEBUGLOG=<file> writes the sampler's debug lines of each run
// into <file>.1, .2, ...
inline void RigDebugLog(TLogEngineRig& rig) {
    const char* debug = std::getenv("RIG_DEBUGLOG");
    if (!debug) return;
    static int runs = 0;
    const int id = CreateLogger();
    SetLogFile(id, std::string(debug) + "." + std::to_string(++runs), false);
    rig.Sampler->SetLogId(id);
}

inline TScheduleResult RunSchedule(const TSchedule& plan, std::int64_t samples) {
    SCOPED_TRACE(plan.What);
    TScheduleResult result;
    TLogEngineRig rig;
    const double interval = plan.IntervalMs / 1000.0;
    // The PC clock in microseconds: two streams' samples may come a fraction
    // of a millisecond apart.
    const auto start = DateTimeToSystemClock(At(2025, 3, 7, 12), true);
    double now = 0;
    rig.Sampler->Clock = [&] {
        return start + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                           std::chrono::microseconds(std::llround(now * 1e6)));
    };
    const auto pcAt = [&](double t) { return plan.PcClock ? plan.PcClock(t) : t; };
    // The monotonic clock runs with true time, whatever the PC clock reads.
    double trueNow = 0;
    rig.Sampler->Steady = [&] {
        return std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::microseconds(std::llround(trueNow * 1e6))));
    };
    // By hand: RIG_DUMP prints every file line read back.
    RigDebugLog(rig);
    TOVNSessionItem& a = rig.AddCounter(0, 0x1111);
    TOVNSessionItem& b = rig.AddCounter(1, 0x2222);
    const std::int32_t bMs = plan.BIntervalMs > 0 ? plan.BIntervalMs : plan.IntervalMs;
    const double bInterval = bMs / 1000.0;
    a.Interval = plan.IntervalMs;
    b.Interval = bMs;
    if (plan.Connected) {
        a.PHM_DM->BaseSetChannelCount(1);
        b.PHM_DM->BaseSetChannelCount(1);
        b.IVC_DM->BaseSetChannelCount(1);
    }
    std::int32_t d = -1;
    if (plan.Earlier)
        rig.Log("Earlier.txt", {TSimpleLogDefinition(0, 1u << 1, false, sscStandard, RigChannels({1}))}, true, true);
    TSensorSessionItem* sensor = plan.Sensor ? &rig.AddSensor(2) : nullptr;
    const auto log = [&](std::vector<TSimpleLogDefinition> parts) {
        if (sensor) parts.push_back(TSimpleLogDefinition(2, 1u << 0, false, sscStandard, RigChannels({1})));
        if (!plan.SyncTimeColumn) return rig.Log("Pair.txt", parts, true, true);
        auto definition = std::make_unique<TLogDefinition>(rig.Folder.File("Pair.txt"));
        for (const TSimpleLogDefinition& part : parts)
            definition->AddSimple(std::make_unique<TSimpleLogDefinition>(part));
        definition->AddHeader = true;
        definition->DifferentDevices = true;
        definition->SyncTime = true;
        definition->Enabled = true;
        return rig.Sampler->BaseAddDefinition(std::move(definition));
    };
    if (!plan.Synchronised) {
        // The copy delivers the interval counter's samples at the counter's interval.
        rig.AddIvcCopy(b).Interval = bMs;
        rig.HandOver();
    }
    const auto define = [&] {
        if (plan.Synchronised) {
            d = log({TSimpleLogDefinition(0, 1u << 1, false, sscStandard, RigChannels({1})),
                     TSimpleLogDefinition(1, 1u << 1, false, sscStandard, RigChannels({1}))});
            EXPECT_TRUE(rig.Sampler->GetDefinition(d)->TimeSynchro);
        } else {
            d = log({TSimpleLogDefinition(0, 1u << 1, false, sscStandard, RigChannels({1})),
                     TSimpleLogDefinition(1, 1u << 4, true, sscStandard, RigChannels({1}))});
            EXPECT_FALSE(rig.Sampler->GetDefinition(d)->TimeSynchro);
        }
    };
    if (plan.DefineAfter < 0) define();

    const auto aSyncMs = [&](std::int64_t k) -> std::int64_t { return std::llround(static_cast<double>(k) * plan.IntervalMs); };
    const auto bSyncMs = [&](std::int64_t k) -> std::int64_t {
        return plan.BSyncMs ? plan.BSyncMs(k) : std::llround(static_cast<double>(k) * bMs);
    };
    // A stamp at each whole second of the sync time.
    const auto aStamp = [&](std::int64_t k) -> std::int64_t {
        if (plan.AStamp) return plan.AStamp(k);
        return aSyncMs(k) % 1000 == 0 ? aSyncMs(k) / 100 : -1;
    };
    const auto bStamp = [&](std::int64_t k) -> std::int64_t {
        if (plan.BStamp) return plan.BStamp(k);
        return bSyncMs(k) % 1000 == 0 ? bSyncMs(k) / 100 + 50000 : -1;
    };
    const auto feedFrequency = [&](TOVNSessionItem& counter, std::int64_t k, std::int64_t ms, const std::string& time) {
        counter.PHM_DM->SetSampleTime(time, RigDeviceTime(time));
        char text[64];
        const std::uint16_t header = RigFrequencyHeader(&counter == &a ? plan.IntervalMs : bMs);
        std::snprintf(text, sizeof text, "%04X;%26.9f", header, 10000.0 + static_cast<double>(k));
        counter.PHM_DM->ExtractData(text, ms);
    };

    struct TArrival {
        double At;
        int Stream;
        std::int64_t Count;
    };
    std::vector<TArrival> arrivals;
    std::int64_t lastA = -1;
    for (int stream = 0; stream < 2; ++stream) {
        double previous = -1e9;
        // B's samples over the same time as A's.
        const std::int64_t count =
            stream == 0            ? samples
            : plan.BSamples >= 0 ? plan.BSamples
                                   : static_cast<std::int64_t>(
                                         std::llround(static_cast<double>(samples) * interval / bInterval)) +
                                         plan.BExtra;
        for (std::int64_t k = 0; k < count; ++k) {
            const double measured = static_cast<double>(k) * (stream == 0 ? interval : bInterval);
            const double at = stream == 0 ? (plan.A ? plan.A(k) : measured + 0.01)
                                          : (plan.B ? plan.B(k) : measured + 0.01 + plan.Delay);
            if (std::isnan(at)) continue;
            previous = std::max(previous, at);
            arrivals.push_back({previous, stream, k});
            if (stream == 1 && plan.BRepeated && plan.BRepeated(k)) arrivals.push_back({previous, stream, k});
            if (stream == 0) lastA = k;
        }
    }
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const TArrival& x, const TArrival& y) { return x.At < y.At; });
    std::size_t event = 0;
    std::int64_t lastB = -1;
    for (const TArrival& arrival : arrivals) {
        trueNow = arrival.At;
        now = pcAt(arrival.At);
        const std::int64_t k = arrival.Count;
        if (arrival.Stream == 0) {
            for (; event < plan.Events.size() && plan.Events[event].first <= k; ++event)
                plan.Events[event].second(rig);
            if (sensor) TLogEngineRig::FeedSensor(*sensor, 20.0 + static_cast<double>(k % 10));
            if (plan.Synchronised && aStamp(k) >= 0) rig.Sampler->BaseAddTimeStamp(0, false, aStamp(k));
            const std::string time = DeviceTimeAt(static_cast<double>(k) * interval);
            if (plan.IntervalMs == 1000)
                TLogEngineRig::FeedFrequency(a, k, time, 1);
            else
                feedFrequency(a, k, aSyncMs(k), time);
            if (k == plan.DefineAfter) define();
        } else {
            // B counts its stamps from its own start; a repeated report brings
            // its data again, not its stamp.
            const bool again = k == lastB;
            lastB = k;
            const std::string time =
                DeviceTimeAt(plan.BTime ? plan.BTime(k) : static_cast<double>(k) * bInterval + plan.Offset);
            if (plan.Synchronised) {
                if (bStamp(k) >= 0 && !again) rig.Sampler->BaseAddTimeStamp(1, false, bStamp(k));
                if (bMs == 1000 && !plan.BSyncMs)
                    TLogEngineRig::FeedFrequency(b, k, time, 1);
                else
                    feedFrequency(b, k, bSyncMs(k), time);
            } else {
                TLogEngineRig::FeedInterval(b, k, time, 1);
            }
        }
    }
    if (d < 0) {
        ADD_FAILURE() << "the log was never defined";
        return result;
    }
    // Switched off: the lines that still wait go out.
    trueNow = static_cast<double>(samples) * interval + 5;
    now = pcAt(trueNow);
    rig.Sampler->BaseSetEnabled(d, false);

    const auto disturbed = [&](std::int64_t m) {
        return std::any_of(plan.Disturbed.begin(), plan.Disturbed.end(),
                           [&](const auto& r) { return m >= r.first && m < r.second + plan.Settle; });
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
    result.Files = files.size();
    // Each contribution's sync column: its mark, or its sync time.
    const std::size_t sync = plan.SyncTimeColumn ? 13 : 2;
    const auto syncTimeText = [](std::int64_t ms) { return PadSyncTime(MsToSecondsText(ms, '.')); };
    std::size_t realigned = 0;
    std::int64_t line = 0;
    for (const std::string& name : files) {
        const TLogFileText file = rig.Read(name);
        if (file.Lines.size() > 1 && file.Lines[1].rfind("#Message:   Source ", 0) == 0 &&
            file.Lines[1].find(" time stamps out of step") != std::string::npos)
            ++realigned;
        const std::size_t width = file.LabelLine().size();
        if (std::getenv("RIG_DUMP"))
            for (const std::string& text : file.Lines)
                std::printf("%s| %s\n", name.c_str(), text.c_str());
        bool firstOfFile = true;
        for (const std::string& text : file.Data()) {
            ++result.Lines;
            ++line;
            // Time, A's sync column and frequency, then B's columns.
            if (text.size() != width || text.size() < 17 + sync + 22) {
                fail(name + ": not under its captions: " + text);
                continue;
            }
            const std::int64_t m = FieldValue(text.substr(17 + sync, 22), 1000.0) - 10000;
            if (firstOfFile) result.FileFirst.push_back(m);
            firstOfFile = false;
            if (expected < 0) {
                // A synchronised log starts at a stamped sample once the second
                // counter has had its chance.
                const std::int64_t by = plan.FirstLineBy >= 0 ? plan.FirstLineBy : plan.Synchronised ? 3 : 0;
                if (m > by) {
                    ++result.MainOff;
                    fail(name + ": first line late: " + text);
                }
                expected = m;
            }
            if (m != expected) {
                ++result.MainOff;
                fail(name + ": main count " + std::to_string(m) + " where " + std::to_string(expected) +
                     " was due: " + text);
            }
            expected = m + 1;
            if (plan.SyncTimeColumn && text.substr(18, 12) != syncTimeText(aSyncMs(m))) {
                ++result.SyncTimeOff;
                fail(name + ": A's sync time not its sample's (" + syncTimeText(aSyncMs(m)) + "): " + text);
            }
            // Placeholders; or no columns at all while B's channels are not known
            // yet (before its first sample).
            // B's columns only: a sensor's may follow.
            const std::string second = text.substr(17 + sync + 22, plan.Synchronised ? sync + 22 : 15);
            const bool placeholder = second.find("---") != std::string::npos ||
                                     second.find_first_of("0123456789") == std::string::npos;
            const std::int64_t n = placeholder         ? -1
                                   : plan.Synchronised ? FieldValue(second.substr(sync), 1000.0) - 10000
                                                       : FieldValue(second) - 1;
            if (!placeholder) {
                ++result.Filled;
                result.Offsets.insert(n * bMs - m * plan.IntervalMs);
                result.PairOf[m] = n;
            }
            const bool right = plan.Pairs ? plan.Pairs(m, n) : n * bMs == m * plan.IntervalMs;
            if (!placeholder && !right) {
                ++result.Wrong;
                fail(name + ": count " + std::to_string(m) + " beside B's sample of " + std::to_string(n) + ": " +
                     text);
            }
            if (!placeholder && plan.SyncTimeColumn && second.substr(1, 12) != syncTimeText(bSyncMs(n))) {
                ++result.SyncTimeOff;
                fail(name + ": B's sync time not its sample's (" + syncTimeText(bSyncMs(n)) + "): " + text);
            }
            if (placeholder && !disturbed(m) && line > plan.StartLines) {
                ++result.Dashed;
                fail(name + ": B missing in count " + std::to_string(m) + ": " + text);
            }
        }
    }
    if (!plan.Second.empty()) {
        for (const std::string& name : rig.Files("Second_"))
            for (const std::string& text : rig.Read(name).Data()) {
                if (text.size() < 17 + 2 + 22 + 1) continue;
                const std::int64_t m = FieldValue(text.substr(19, 22), 1000.0) - 10000;
                const std::string second = text.substr(17 + 2 + 22);
                if (second.find("---") != std::string::npos || second.find_first_of("0123456789") == std::string::npos)
                    continue;
                result.SecondPairOf[m] = plan.Synchronised ? FieldValue(second.substr(2), 1000.0) - 10000
                                                           : FieldValue(second) - 1;
            }
    }
    // Stamps that run on with their samples, however these travel, are never
    // out of step.
    std::vector<std::string> outOfStep;
    std::vector<std::string> realignedTold;
    for (const std::string& message : rig.Messages) {
        if (message.find("out of step") != std::string::npos) outOfStep.push_back(message);
        if (message.find("realigned") != std::string::npos) realignedTold.push_back(message);
        if (message.find("No data from") != std::string::npos) ++result.Stopped;
    }
    result.OutOfStep = outOfStep.size();
    result.Realigned = realignedTold.size();
    if (plan.Bounded) {
        if (realigned > plan.OutOfStep) fail(std::to_string(realigned) + " files begun for stamps out of step");
        if (outOfStep.size() > plan.OutOfStep)
            fail(std::to_string(outOfStep.size()) + " messages out of step: " + ::testing::PrintToString(outOfStep));
        if (realignedTold.size() > plan.Realigned)
            fail(std::to_string(realignedTold.size()) +
                 " messages realigned: " + ::testing::PrintToString(realignedTold));
    } else {
        // The file that follows says why it began.
        if (realigned != plan.OutOfStep) fail(std::to_string(realigned) + " files begun for stamps out of step");
        if (outOfStep.size() != plan.OutOfStep)
            fail(std::to_string(outOfStep.size()) + " messages out of step: " + ::testing::PrintToString(outOfStep));
    }
    if (expected != lastA + 1) {
        ++result.MainOff;
        fail("the lines end with count " + std::to_string(expected - 1) + ", A's last sample is " +
             std::to_string(lastA));
    }
    return result;
}

// On time: A's sample a little after the full second, B's before or after it.
inline double OnTime(std::int64_t k, double early) {
    return static_cast<double>(k) + (k % 2 ? early : -early);
}
