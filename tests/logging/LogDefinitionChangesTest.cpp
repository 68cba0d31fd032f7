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


namespace {

// "Change Log Configuration..." on a running log at 0.1 s whose first
// contribution is the own counter A, beside another counter B: B's
// contribution added (also under a new file name), removed, given a second
// channel, or put first; in a synchronised log (A's and B's frequencies,
// stamps on each device's whole seconds, each counted from its own start or
// both on one time base and compared) and in one in PC time (B's interval
// counter, a copy session); B on time, or its link 3 s slower from 10 s on.
// The old file ends with A's last sample that came, the next one begins with
// A's next sample: every sample of A once across the two files, in order.
// Where B becomes the first contribution, the next file begins with B's next
// sample. Beside each line the other counter's sample of the same count or
// placeholders; and a log of A and B beside the changed one runs on in one
// file.
TEST(LogDefinitionChanges, AChangedDefinitionGoesOnWithTheFirstCountersNextSample) {
    enum class TChange { Added, AddedRenamed, Removed, ChannelAdded, PutFirst };
    enum class TTime { PC, Synchronised, OneTimeBase };
    struct Case {
        TChange change;
        const char* what;
        TTime time;
        double late;
    };
    std::vector<Case> cases;
    for (const auto& [change, what] : {std::pair{TChange::Added, "B added"},
                                       {TChange::AddedRenamed, "B added, file renamed"},
                                       {TChange::Removed, "B removed"},
                                       {TChange::ChannelAdded, "B's channel 2 added"},
                                       {TChange::PutFirst, "B put first"}})
        for (TTime time : {TTime::PC, TTime::Synchronised, TTime::OneTimeBase})
            for (double late : {0.0, 3.0})
                cases.push_back({change, what, time, late});
    constexpr double CPeriod = 0.1;
    constexpr std::int64_t CSamples = 400;
    constexpr std::int64_t CLateFrom = 100;
    // Between two whole seconds, while A's sample waits for B's.
    constexpr std::int64_t CChangeAt = 203;
    std::int64_t checked = 0;
    for (const Case& c : cases) {
        const bool synchronised = c.time != TTime::PC;
        const bool differentDevices = c.time != TTime::OneTimeBase;
        const char* times[] = {"PC time", "synchronised", "synchronised on one time base"};
        const std::string what = std::string(c.what) + ", " + times[static_cast<int>(c.time)] +
                                 (c.late > 0 ? ", B 3 s late" : ", B on time");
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
        a.Interval = 100;
        b.Interval = 100;
        if (!synchronised) rig.AddIvcCopy(b).Interval = 100;
        // Connected and measuring: their channels are known.
        a.PHM_DM->BaseSetChannelCount(1);
        b.PHM_DM->BaseSetChannelCount(2);
        b.IVC_DM->BaseSetChannelCount(2);
        const TSimpleLogDefinition partA(0, 1u << 1, false, sscStandard, RigChannels({1}));
        const auto partB = [&](std::initializer_list<int> channels) {
            return synchronised ? TSimpleLogDefinition(1, 1u << 1, false, sscStandard, RigChannels(channels))
                                : TSimpleLogDefinition(1, 1u << 4, true, sscStandard, RigChannels(channels));
        };
        std::vector<TSimpleLogDefinition> before = {partA, partB({1})};
        std::vector<TSimpleLogDefinition> after = before;
        switch (c.change) {
        case TChange::Added:
        case TChange::AddedRenamed:
            before = {partA};
            break;
        case TChange::Removed:
            after = {partA};
            break;
        case TChange::ChannelAdded:
            after = {partA, partB({1, 2})};
            break;
        case TChange::PutFirst:
            after = {partB({1}), partA};
            break;
        }
        const bool renamed = c.change == TChange::AddedRenamed;
        const bool bFirst = c.change == TChange::PutFirst;
        const std::int32_t beside = rig.Log("Beside.txt", {partA, partB({1})}, true, differentDevices);
        const std::int32_t d = rig.Log("Run.txt", before, true, differentDevices);

        // Sample k of each comes 10 ms (A) or 20 ms (B) after it was measured,
        // B's from CLateFrom on Late later; B sends its samples of A's last
        // instants too.
        struct TArrival {
            double At;
            bool A;
            std::int64_t Count;
        };
        std::vector<TArrival> arrivals;
        for (std::int64_t k = 0; k < CSamples; ++k)
            arrivals.push_back({static_cast<double>(k) * CPeriod + 0.01, true, k});
        const std::int64_t bSamples = CSamples + std::llround(c.late / CPeriod) + 5;
        for (std::int64_t k = 0; k < bSamples; ++k)
            arrivals.push_back({static_cast<double>(k) * CPeriod + 0.02 + (k >= CLateFrom ? c.late : 0), false, k});
        std::stable_sort(arrivals.begin(), arrivals.end(),
                         [](const TArrival& x, const TArrival& y) { return x.At < y.At; });
        std::int64_t lastB = -1;
        std::int64_t bAtChange = -1;
        for (const TArrival& arrival : arrivals) {
            now = arrival.At;
            const std::int64_t k = arrival.Count;
            const std::string time = DeviceTimeAt(static_cast<double>(k) * CPeriod);
            if (arrival.A) {
                if (synchronised && k % 10 == 0) rig.Sampler->BaseAddTimeStamp(0, false, k);
                TLogEngineRig::FeedFrequency(a, k, time, 1, CRigFrequency100ms);
                if (k != CChangeAt) continue;
                // As the dialog hands it over.
                auto next = std::make_unique<TLogDefinition>(rig.Folder.File(renamed ? "Renamed.txt" : "Run.txt"));
                for (const TSimpleLogDefinition& part : after)
                    next->AddSimple(std::make_unique<TSimpleLogDefinition>(part));
                next->AddHeader = true;
                next->DifferentDevices = differentDevices;
                next->Enabled = true;
                rig.Sampler->BaseChangeDefinition(d, std::move(next));
                bAtChange = lastB;
            } else {
                if (synchronised) {
                    if (k % 10 == 0) rig.Sampler->BaseAddTimeStamp(1, false, k + (differentDevices ? 50000 : 0));
                    TLogEngineRig::FeedFrequency(b, k, time, 2, CRigFrequency100ms);
                } else {
                    TLogEngineRig::FeedInterval(b, k, time, 2);
                }
                lastB = k;
            }
        }
        now = static_cast<double>(bSamples) * CPeriod + 5;
        rig.Sampler->BaseSetEnabled(d, false);
        rig.Sampler->BaseSetEnabled(beside, false);

        // The first column's count and the second one's (-1: placeholders, or
        // none) of each data line of a file of the contributions Parts.
        struct TLine {
            std::int64_t Main = -1;
            bool HasSecond = false;
            std::int64_t Second = -1;
            std::string Text;
        };
        const auto read = [&](const std::string& name, const std::vector<TSimpleLogDefinition>& parts,
                              const std::string& message) {
            SCOPED_TRACE(name);
            const TLogFileText file = rig.Read(name);
            EXPECT_THAT(file.Lines, ::testing::Contains("#Message:   " + message));
            std::vector<TLine> lines;
            for (const std::string& text : file.Data()) {
                TLine line;
                line.Text = name + ": " + text;
                EXPECT_EQ(text.size(), file.LabelLine().size()) << line.Text;
                // The time, the first contribution's one channel, the second
                // one's first channel: a frequency after its sync mark, or an
                // interval-counter value.
                std::size_t at = 17;
                for (std::size_t p = 0; p < parts.size() && p < 2; ++p) {
                    const bool ivc = parts[p].SourceCopy;
                    const std::string field = text.substr(std::min(at, text.size()), ivc ? 15 : 24);
                    const bool placeholder = field.find("---") != std::string::npos ||
                                             field.find_first_of("0123456789") == std::string::npos;
                    const std::int64_t n = placeholder ? -1
                                           : ivc       ? FieldValue(field) - 1
                                                       : FieldValue(field.substr(2), 1000.0) - 10000;
                    (p == 0 ? line.Main : line.Second) = n;
                    line.HasSecond = p == 1;
                    at += field.size();
                }
                lines.push_back(line);
            }
            return lines;
        };
        // The counts of the first column one after the other from From (-1:
        // any up to 10) to To. With Pairs, a second column holds the same
        // count, or placeholders in the last Held lines only.
        const auto check = [&](const std::vector<TLine>& lines, std::int64_t from, std::int64_t to, bool pairs,
                               std::int64_t held) {
            ASSERT_FALSE(lines.empty());
            if (from >= 0)
                EXPECT_EQ(lines.front().Main, from) << lines.front().Text;
            else
                EXPECT_LE(lines.front().Main, 10) << lines.front().Text;
            std::int64_t expected = lines.front().Main;
            std::int64_t wrong = 0;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                const TLine& line = lines[i];
                ++checked;
                const bool dashed = line.Second == -1 && static_cast<std::int64_t>(lines.size() - i) <= held;
                const bool right =
                    line.Main == expected && (!pairs || !line.HasSecond || line.Second == line.Main || dashed);
                if (!right && ++wrong <= 5) ADD_FAILURE() << "count " << expected << " due: " << line.Text;
                expected = line.Main + 1;
            }
            EXPECT_EQ(expected, to + 1) << "the last line: " << lines.back().Text;
            EXPECT_EQ(wrong, 0);
        };

        const std::vector<std::string> run = InOrder(rig.Files("Run_"));
        const std::vector<std::string> renamedFiles = InOrder(rig.Files("Renamed_"));
        ASSERT_EQ(run.size() + renamedFiles.size(), 2u)
            << ::testing::PrintToString(run) << ::testing::PrintToString(renamedFiles);
        const std::string nextFile = renamed ? renamedFiles[0] : run[1];
        // The lines still waiting for B when the log changed stay in its file
        // and get B's samples as they come.
        check(read(run[0], before, "First create"), -1, CChangeAt, true, 0);
        // A late stream aligned afresh is paired by how its samples arrive:
        // nothing tells a link 3 s slow from a device clock 3 s behind.
        const bool afresh = c.change != TChange::Removed && c.change != TChange::ChannelAdded;
        const std::vector<TLine> changed = read(nextFile, after, renamed ? "First create" : "Definition changed");
        // B's samples after A's last have no partner.
        check(changed, bFirst ? bAtChange + 1 : CChangeAt + 1, bFirst ? bSamples - 1 : CSamples - 1,
              !(afresh && c.late > 0), bFirst ? bSamples - CSamples : 0);

        // The log beside: one file, every sample of A once.
        ASSERT_THAT(rig.Files("Beside_"), ::testing::SizeIs(1));
        check(read(rig.Files("Beside_")[0], {partA, partB({1})}, "First create"), -1, CSamples - 1, true, 0);
    }
    std::printf("[ lines    ] %lld lines of %zu cases checked\n", static_cast<long long>(checked), cases.size());
}

} // namespace

