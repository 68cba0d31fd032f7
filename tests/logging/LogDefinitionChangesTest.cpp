// Log definitions added, removed or changed while other logs run: a running
// log whose own contributions stay as they were goes on without losing or
// repeating a sample; a log whose contributions changed starts afresh.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "logging/LogEngineRig.h"

namespace {

// Header word of frequency data measured every 100 ms.
constexpr std::uint16_t CRigFrequency100ms = 0x2600;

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

// Files of a stem in the order they were written (_2 before _10).
std::vector<std::string> InOrder(std::vector<std::string> files) {
    std::stable_sort(files.begin(), files.end(), [](const std::string& x, const std::string& y) {
        return x.size() < y.size() || (x.size() == y.size() && x < y);
    });
    return files;
}

// The main sample and the second counter's sample (-1: placeholders) of each
// data line of a log of two counters; A's frequencies first, then B's
// frequencies (Synchronised) or B's interval counter.
struct TPairLine {
    std::int64_t Main = -1;
    std::int64_t Second = -1;
    std::string Text;
};

std::vector<TPairLine> PairLines(const TLogEngineRig& rig, const std::string& stem, bool synchronised) {
    std::vector<TPairLine> lines;
    for (const std::string& name : InOrder(rig.Files(stem)))
        for (const std::string& line : rig.Read(name).Data()) {
            TPairLine pair;
            pair.Text = name + ": " + line;
            if (line.size() >= 17 + 24) {
                pair.Main = FieldValue(line.substr(17 + 2, 22), 1000.0) - 10000;
                const std::string second = line.substr(17 + 24);
                const bool placeholder = second.find("---") != std::string::npos ||
                                         second.find_first_of("0123456789") == std::string::npos;
                if (!placeholder)
                    pair.Second = synchronised ? FieldValue(second.substr(2), 1000.0) - 10000 : FieldValue(second) - 1;
            }
            lines.push_back(pair);
        }
    return lines;
}

// Beside a log of two counters that runs, a second definition is added, later
// removed, and a third one added into the freed slot; then a source that no
// log reads is opened. The running log holds
// every main sample once and in order in one file, with the second counter's
// sample of the same count beside it; the added logs start with the data that
// came after them.
TEST(LogDefinitionChanges, ALogAddedOrRemovedBesideARunningOneCostsItNoSample) {
    enum class TShape { MainOnly, SamePair };
    struct Case {
        bool synchronised;
        std::int32_t intervalMs;
        TShape added;
    };
    std::vector<Case> cases;
    for (bool synchronised : {false, true})
        for (std::int32_t interval : {100, 1000})
            for (TShape added : {TShape::MainOnly, TShape::SamePair})
                cases.push_back({synchronised, interval, added});
    constexpr std::int64_t CSamples = 200;
    constexpr std::int64_t CAddAt = 63;
    constexpr std::int64_t CRemoveAt = 117;
    constexpr std::int64_t CAddAgainAt = 154;
    constexpr std::int64_t CNewSourceAt = 177;
    std::int64_t checked = 0;
    for (const Case& c : cases) {
        const std::string what = std::string(c.synchronised ? "synchronised" : "PC time") + ", " +
                                 std::to_string(c.intervalMs) + " ms, adding " +
                                 (c.added == TShape::MainOnly ? "A alone" : "the same pair");
        SCOPED_TRACE(what);
        TLogEngineRig rig;
        const auto start = DateTimeToSystemClock(At(2025, 3, 7, 12), true);
        double now = 0;
        rig.Sampler->Clock = [&] {
            return start + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                               std::chrono::microseconds(std::llround(now * 1e6)));
        };
        TOVNSessionItem& a = rig.AddCounter(0, 0x1111);
        TOVNSessionItem& b = rig.AddCounter(1, 0x2222);
        a.Interval = c.intervalMs;
        b.Interval = c.intervalMs;
        if (!c.synchronised) rig.AddIvcCopy(b).Interval = c.intervalMs;
        const auto parts = [&] {
            if (c.synchronised)
                return std::vector<TSimpleLogDefinition>{
                    TSimpleLogDefinition(0, 1u << 1, false, sscStandard, RigChannels({1})),
                    TSimpleLogDefinition(1, 1u << 1, false, sscStandard, RigChannels({1}))};
            return std::vector<TSimpleLogDefinition>{
                TSimpleLogDefinition(0, 1u << 1, false, sscStandard, RigChannels({1})),
                TSimpleLogDefinition(1, 1u << 4, true, sscStandard, RigChannels({1}))};
        };
        const auto addedParts = [&] {
            if (c.added == TShape::SamePair) return parts();
            return std::vector<TSimpleLogDefinition>{
                TSimpleLogDefinition(0, 1u << 1, false, sscStandard, RigChannels({1}))};
        };
        const std::int32_t running = rig.Log("Run.txt", parts(), true, true);
        ASSERT_EQ(rig.Sampler->GetDefinition(running)->TimeSynchro, c.synchronised);

        const double period = c.intervalMs / 1000.0;
        const std::uint16_t header = c.intervalMs == 100 ? CRigFrequency100ms : CRigFrequency1s;
        // Stamps in 100 ms units, sent with the samples of whole seconds only;
        // B's device counts from its own start and its clock runs 0.4 s behind
        // A's.
        const std::int64_t stampStep = c.intervalMs / 100;
        const std::int64_t perSecond = 1000 / c.intervalMs;
        std::int32_t added = -1;
        std::int32_t again = -1;
        for (std::int64_t k = 0; k < CSamples; ++k) {
            const double t = static_cast<double>(k) * period;
            now = t + 0.005;
            if (c.synchronised && k % perSecond == 0) rig.Sampler->BaseAddTimeStamp(0, false, stampStep * k);
            TLogEngineRig::FeedFrequency(a, k, DeviceTimeAt(t), 1, header);
            // The definitions change while A's sample waits for B's.
            now = t + 0.01;
            if (k == CAddAt) added = rig.Log("Added.txt", addedParts(), true, true);
            if (k == CRemoveAt) rig.Sampler->BaseRemoveDefinition(added);
            if (k == CAddAgainAt) {
                again = rig.Log("Again.txt", addedParts(), true, true);
                EXPECT_EQ(again, added) << "the freed slot is taken again";
            }
            // A source that no log reads is opened.
            if (k == CNewSourceAt) rig.AddCounter(2, 0x3333);
            now = t + 0.02;
            const std::string bTime = DeviceTimeAt(t - 0.4);
            if (c.synchronised) {
                if (k % perSecond == 0) rig.Sampler->BaseAddTimeStamp(1, false, stampStep * k + 50000);
                TLogEngineRig::FeedFrequency(b, k, bTime, 1, header);
            } else {
                TLogEngineRig::FeedInterval(b, k, bTime, 1);
            }
        }
        now = static_cast<double>(CSamples) * period + 5;
        rig.Sampler->BaseSetEnabled(again, false);
        rig.Sampler->BaseSetEnabled(running, false);

        // The running log: one file, every main sample from its first on once
        // and in order, B's sample of the same count beside it.
        EXPECT_THAT(rig.Files("Run_"), ::testing::SizeIs(1));
        const std::vector<TPairLine> lines = PairLines(rig, "Run_", c.synchronised);
        ASSERT_FALSE(lines.empty());
        EXPECT_LE(lines.front().Main, 2) << lines.front().Text;
        std::int64_t expected = lines.front().Main;
        std::int64_t wrong = 0;
        for (const TPairLine& line : lines) {
            ++checked;
            // Placeholders only before B's first sample and in the lines that
            // still waited for it when the log was switched off.
            const bool right = line.Main == expected && (line.Second == line.Main || line.Second == -1) &&
                               (line.Second != -1 || line.Main < 3 || line.Main >= CSamples - 2);
            if (!right && ++wrong <= 5) ADD_FAILURE() << "sample " << expected << " due: " << line.Text;
            expected = line.Main + 1;
        }
        EXPECT_EQ(expected, CSamples) << "the last line holds sample " << expected - 1;
        EXPECT_EQ(wrong, 0);

        // The added logs begin with the data that came after them, the one in
        // the reused slot too (a synchronised one at the next stamped sample),
        // and run without a gap until they go.
        const std::int64_t startWithin = c.synchronised && c.added == TShape::SamePair ? perSecond + 1 : 2;
        const auto checkAdded = [&](const std::string& stem, std::int64_t from, std::int64_t to) {
            SCOPED_TRACE(stem);
            const std::vector<TPairLine> own = PairLines(rig, stem, c.synchronised);
            ASSERT_FALSE(own.empty());
            EXPECT_GE(own.front().Main, from) << own.front().Text;
            EXPECT_LE(own.front().Main, from + startWithin) << own.front().Text;
            std::int64_t next = own.front().Main;
            for (const TPairLine& line : own) {
                ++checked;
                EXPECT_EQ(line.Main, next) << line.Text;
                next = line.Main + 1;
            }
            // Switched off after A's sample To came.
            EXPECT_GE(next, to - 1);
            EXPECT_LE(next, to + 1);
        };
        checkAdded("Added_", CAddAt, CRemoveAt);
        checkAdded("Again_", CAddAgainAt, CSamples);
    }
    std::printf("[ lines    ] %lld lines of %zu cases checked\n", static_cast<long long>(checked), cases.size());
}

// A session's interval changes (its measurement settings): every log that
// reads it takes the new report factor and starts afresh, also one whose file
// the change leaves open; a synchronised one stays synchronised.
TEST(LogDefinitionChanges, AChangedIntervalStillRecomputesTheLogsOfTheSession) {
    TLogEngineRig rig;
    TOVNSessionItem& a = rig.AddCounter(0, 0x1111);
    TOVNSessionItem& b = rig.AddCounter(1, 0x2222);
    TOVNSessionItem& copy = rig.AddIvcCopy(b);
    a.Interval = 100;
    b.Interval = 100;
    copy.Interval = 100;
    const std::int32_t d = rig.Log("Pair.txt",
                                   {TSimpleLogDefinition(0, 1u << 1, false, sscStandard, RigChannels({1})),
                                    TSimpleLogDefinition(1, 1u << 1, false, sscStandard, RigChannels({1}))},
                                   true, true);
    const std::int32_t intervals =
        rig.Log("Intervals.txt", {TSimpleLogDefinition(1, 1u << 4, true, sscStandard, RigChannels({1}))});
    for (std::int64_t k = 0; k < 20; ++k) {
        const std::string time = DeviceTimeAt(0.1 * static_cast<double>(k));
        rig.Sampler->BaseAddTimeStamp(0, false, k);
        TLogEngineRig::FeedFrequency(a, k, time, 1, CRigFrequency100ms);
        rig.Sampler->BaseAddTimeStamp(1, false, k + 50000);
        TLogEngineRig::FeedFrequency(b, k, time, 1, CRigFrequency100ms);
        TLogEngineRig::FeedInterval(b, k, time, 1);
    }
    TMultiSamplerSession* second = rig.Sampler->GetMultiSession(1, false);
    TMultiSamplerSession* secondIvc = rig.Sampler->GetMultiSession(1, true);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(secondIvc, nullptr);
    ASSERT_NE(secondIvc->FindProtocolItem(intervals, sscStandard), nullptr);
    ASSERT_GE(secondIvc->FindProtocolItem(intervals, sscStandard)->GetDataIndex(), 0) << "the log had begun";
    ASSERT_THAT(rig.Files("Intervals_"), ::testing::SizeIs(1));

    b.Interval = 200;
    copy.Interval = 200;
    rig.Sampler->UpdateSession(1, false, 3, "");
    rig.Sampler->UpdateSession(1, true, 3, "");
    EXPECT_EQ(rig.Sampler->GetLogDefinition(d)->GetSimple(1)->ReportFactor, 0.5);
    const TMultiProtocolItem* item = second->FindProtocolItem(d, sscStandard);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Needed, 0.5);
    EXPECT_TRUE(item->UsesTimeStamps);
    EXPECT_TRUE(rig.Sampler->GetDefinition(d)->TimeSynchro);
    // The interval log's file stays open; it goes on with the next sample.
    const TMultiProtocolItem* own = secondIvc->FindProtocolItem(intervals, sscStandard);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->GetDataIndex(), -1);
    EXPECT_TRUE(rig.Sampler->GetDefinition(intervals)->IsOpen());
}

} // namespace
