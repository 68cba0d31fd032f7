/*
 * Checks the arithmetic that puts two sample series with different intervals on one time axis.
 * FindCommonStart writes a start index into DataX of both bases, or -1 when there is no common
 * start, and returns log lines. CalculateZoomState picks ring indexes of the second base for the
 * columns of the first, and MapZoomValues turns such indexes into fetched values. Indexes live in
 * a ring of 2048 entries, so they go from 2047 to 0, and callers advance their read position by
 * Consumed under the ring mask.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "views/graphic/GraphicWinAlign.h"

namespace {

// A base with time stamps starts at index, its mark, and its stretch is newCount * interval: 8
// samples at 100 ms are 800 ms. The 2000 stored samples do not enter into that.
TAlignBase Stamped(std::int64_t last, std::int32_t count, std::int32_t newCount, std::int32_t index,
                   std::int32_t interval = 100) {
    TAlignBase b;
    b.HasDataManager = true;
    b.TimeStamped = true;
    b.LastTimeStamp = last;
    b.TimeStampCount = count;
    b.NewCountTimeStamp = newCount;
    b.TimeStampIndex = index;
    b.StoredCount = 2000;
    b.OldestIndex = 0;
    b.IntervalMs = interval;
    return b;
}

// Without stamps the start is the oldest sample, moved forward if the stretch has to be cut.
TAlignBase Plain(std::int32_t stored, std::int32_t oldest, std::int32_t interval) {
    TAlignBase b;
    b.HasDataManager = true;
    b.StoredCount = stored;
    b.OldestIndex = oldest;
    b.IntervalMs = interval;
    return b;
}

// Looks for the whole line, not a part of it, at any place in the log.
bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& line : lines)
        if (line == text) return true;
    return false;
}

} // namespace

TEST(GraphicWinAlign, SameDeviceNeedsEqualNewestStamps) {
    // The third flag selects the rule for one device, where the newest stamps must be equal; the
    // fourth selects the rule for two paired devices, which compares stamp counts instead.
    TAlignPairing pairing{true, false, true, false};
    std::array<TAlignBase, 2> bases{Stamped(1000, 5, 8, 40), Stamped(1001, 5, 3, 70)};
    auto lines = FindCommonStart(bases, 0, pairing);
    EXPECT_EQ(bases[0].DataX, -1);
    EXPECT_EQ(bases[1].DataX, -1);
    EXPECT_TRUE(HasLine(lines, ".SetCommonStartPosition Abbruch verschiedene Timestamps: 1000/1001"));

    bases = {Stamped(1001, 5, 8, 40), Stamped(1001, 5, 3, 70)};
    lines = FindCommonStart(bases, 0, pairing);
    // Both start at their marks; stamped bases are not cut.
    EXPECT_EQ(bases[0].DataX, 40);
    EXPECT_EQ(bases[1].DataX, 70);
    EXPECT_TRUE(HasLine(lines, ".SetCommonStartPosition: anzData=8/3, ms=800/300"));
}

TEST(GraphicWinAlign, TwoDevicesStartOnlyAfterEqualStampCountsSincePairing) {
    TAlignPairing pairing{true, false, false, true};
    // Paired at 120 and 95: each base's offset is the other's count then.
    std::array<TAlignBase, 2> bases{Stamped(500, 123, 4, 10), Stamped(900, 97, 4, 20)};
    // Count plus offset is compared: 123 + 95 = 218 against 97 + 120 = 217 gives no start. One
    // more stamp on the second base makes it 98 + 120 = 218, and both start at their marks.
    bases[0].TimeCountOffset = 95;
    bases[1].TimeCountOffset = 120;
    auto lines = FindCommonStart(bases, 0, pairing);
    EXPECT_EQ(bases[0].DataX, -1);
    EXPECT_TRUE(HasLine(lines, ".SetCommonStartPosition Abbruch Anzahl Timestamps verschieden: 218/217"));

    bases[1].TimeStampCount = 98;
    lines = FindCommonStart(bases, 0, pairing);
    EXPECT_EQ(bases[0].DataX, 10);
    EXPECT_EQ(bases[1].DataX, 20);
}

TEST(GraphicWinAlign, StampCountOffsetIsTakenWhenOneDeviceHadNoneAtPairing) {
    TAlignPairing pairing{true, false, false, true};
    // The first base has no stamp yet, so it takes the other's count as its offset: 0 + 7 equals 7
    // + 0.
    std::array<TAlignBase, 2> bases{Stamped(0, 0, 0, -1), Stamped(900, 7, 4, 20)};
    auto lines = FindCommonStart(bases, 0, pairing);
    EXPECT_EQ(bases[0].TimeCountOffset, 7);
    EXPECT_TRUE(HasLine(lines, ".SetCommonStartPosition Session 1 TimeCountOffset=7"));
    // 7 against 7, but base 1 has no samples since a stamp yet.
    EXPECT_TRUE(HasLine(lines, ".SetCommonStartPosition Abbruch keine Daten: anzData=0/4"));
    EXPECT_EQ(bases[1].DataX, -1);
}

TEST(GraphicWinAlign, UnknownSerialOrMissingSecondBaseGivesNoStart) {
    std::array<TAlignBase, 2> bases{Stamped(5, 1, 3, 1), Stamped(5, 1, 3, 1)};
    // The second flag stops the search although the stamps are equal and would allow a start.
    auto lines = FindCommonStart(bases, 0, {true, true, true, false});
    EXPECT_EQ(bases[0].DataX, -1);
    EXPECT_TRUE(HasLine(lines, ".SetCommonStartPosition Abbruch Seriennummer unbekannt"));
    // Without a second base there is nothing to align, so the log stays empty too.
    lines = FindCommonStart(bases, 0, {false, false, false, false});
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(bases[0].DataX, -1);
}

TEST(GraphicWinAlign, TheLongerStretchLosesItsOldestSamples) {
    struct Case {
        const char* name;
        TAlignBase b1, b2;
        std::int32_t x1, x2;
    };
    // Samples are dropped from the longer stretch until it exceeds the other by no more than one
    // of its own intervals. 10,000 ms against 4,000 ms loses five, so 100 becomes 105, and 2046 +
    // 5 wraps to 3. In "unequal cut", 2,500 ms against 500 ms loses three. The sensor's 5,000 ms
    // against 800 ms loses four, so 50 becomes 54.
    const Case cases[] = {
        // Ten and four at equal intervals: the cut stops within one interval.
        {"plain 10/4", Plain(10, 100, 1000), Plain(4, 7, 1000), 105, 7},
        {"plain 4/10", Plain(4, 7, 1000), Plain(10, 2046, 1000), 7, 3},
        // 2,000 ms against 2,500 ms of a 500 ms base: within one interval, no cut.
        {"unequal", Plain(20, 0, 100), Plain(5, 0, 500), 0, 0},
        {"unequal cut", Plain(5, 0, 100), Plain(5, 0, 500), 0, 3},
        // A counter at its mark (800 ms) and a 1 s sensor with 5 samples.
        {"counter/sensor", Stamped(1, 1, 8, 30), Plain(5, 50, 1000), 30, 54},
        {"sensor/counter", Plain(5, 50, 1000), Stamped(1, 1, 8, 30), 54, 30},
    };
    for (const Case& c : cases) {
        // The bases are copied because FindCommonStart writes its results into them.
        std::array<TAlignBase, 2> bases{c.b1, c.b2};
        FindCommonStart(bases, 0, {true, false, false, false});
        EXPECT_EQ(bases[0].DataX, c.x1) << c.name;
        EXPECT_EQ(bases[1].DataX, c.x2) << c.name;
    }
}

TEST(GraphicWinAlign, ZeroIntervalsNeverLoopForever) {
    std::array<TAlignBase, 2> bases{Plain(10, 0, 0), Plain(4, 0, 0)};
    FindCommonStart(bases, 0, {true, false, false, false});
    EXPECT_EQ(bases[0].DataX, 0);
    // One sample of 100 ms stands against nine that are worth 0 ms. The test asks that base 2 gets
    // some start, not which one.
    bases = {Plain(1, 0, 100), Plain(9, 0, 0)};
    FindCommonStart(bases, 0, {true, false, false, false});
    EXPECT_NE(bases[1].DataX, -1);
}

namespace {

// Keeps the values that must survive from one zoom call to the next. The TZoomState from State()
// works on these members, so the tests read first and carry here after a call, and the fixture has
// to outlive the state.
struct ZoomFixture {
    std::array<std::int32_t, CAlignRingSize> ring{};
    std::int32_t first = 0;
    std::int32_t carry = 0;
    std::int32_t time = 0;
    bool due = true;
    TZoomState State(bool sensor = false) { return TZoomState{ring, first, carry, time, due, sensor}; }
};

} // namespace

TEST(GraphicWinAlign, ZoomRepeatsASlowerAndThinsAFasterBase) {
    struct Case {
        const char* name;
        std::int32_t m1, m2, i1, i2;
        std::vector<std::int32_t> values;
        std::int32_t consumed;
    };
    // At 200 ms a sample fills 200 / 100 = 2 columns; at 50 ms one column spans two samples, so
    // every second one is shown.
    const Case cases[] = {
        {"200 ms", 10, 5, 100, 200, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4}, 5},
        {"50 ms", 10, 20, 100, 50, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18}, 20},
        {"equal", 4, 4, 100, 100, {0, 1, 2, 3}, 4},
    };
    for (const Case& c : cases) {
        ZoomFixture f;
        TZoomState state = f.State();
        const TZoomResult r = CalculateZoomState(state, 0, c.m1, c.m2, c.i1, c.i2);
        EXPECT_EQ(r.Values, c.values) << c.name;
        EXPECT_EQ(r.Consumed, c.consumed) << c.name;
        EXPECT_EQ(r.Columns, c.m1) << c.name;
        // Span ends at the last index shown, not at the last one consumed: in the 50 ms case it is
        // 18 + 1 = 19, while 20 samples are consumed.
        EXPECT_EQ(r.Span, c.values.back() + 1) << c.name;
        EXPECT_EQ(f.first, c.m1) << c.name;
        EXPECT_EQ(f.carry, 0) << c.name;
    }
}

TEST(GraphicWinAlign, ZoomCarriesTheBalanceAcrossCycles) {
    // 50 ms against 100 ms, fed one base-1 sample and two base-2 samples a cycle,
    // shows every second sample with nothing lost at the cycle borders.
    ZoomFixture f;
    std::int32_t r = 2040;
    std::vector<std::int32_t> shown;
    for (int cycle = 0; cycle < 8; ++cycle) {
        // A new state is made in each cycle, so the balance can pass on only through the fixture.
        TZoomState state = f.State();
        const TZoomResult z = CalculateZoomState(state, r, 1, 2, 100, 50);
        shown.insert(shown.end(), z.Values.begin(), z.Values.end());
        // The mask wraps the read position: 2046 + 2 = 2048 becomes 0.
        r = (r + z.Consumed) & CAlignRingMask;
    }
    EXPECT_EQ(shown, (std::vector<std::int32_t>{2040, 2042, 2044, 2046, 0, 2, 4, 6}));
    EXPECT_EQ(f.first, 8);

    // 200 ms against 100 ms in cycles of different sizes still gives each
    // sample two columns.
    ZoomFixture g;
    r = 0;
    shown.clear();
    // The cycles differ in size but agree in time: 2 columns of 100 ms match one sample of 200 ms,
    // and 4 match two.
    const std::int32_t m1s[] = {2, 4, 2, 2};
    const std::int32_t m2s[] = {1, 2, 1, 1};
    for (int cycle = 0; cycle < 4; ++cycle) {
        TZoomState state = g.State();
        const TZoomResult z = CalculateZoomState(state, r, m1s[cycle], m2s[cycle], 100, 200);
        shown.insert(shown.end(), z.Values.begin(), z.Values.end());
        r = (r + z.Consumed) & CAlignRingMask;
    }
    EXPECT_EQ(shown, (std::vector<std::int32_t>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4}));
}

TEST(GraphicWinAlign, SensorValueFillsTenColumnsAndRepeatsWhileNothingArrives) {
    ZoomFixture f;
    std::int32_t r = 0;
    TZoomState state = f.State(true);
    TZoomResult z = CalculateZoomState(state, r, 10, 1, 100, 1000);
    EXPECT_EQ(z.Values, std::vector<std::int32_t>(10, 0));
    r += z.Consumed;
    // Nothing new from the sensor: its newest value stays.
    for (int cycle = 0; cycle < 3; ++cycle) {
        // A count of 0 for the second base means that no sample arrived, yet the column must be
        // filled.
        z = CalculateZoomState(state, r, 1, 0, 100, 1000);
        EXPECT_EQ(z.Values, std::vector<std::int32_t>{0}) << cycle;
        r += z.Consumed;
    }
    z = CalculateZoomState(state, r, 10, 1, 100, 1000);
    // The repeated columns do not shorten the next sample, which again fills ten.
    EXPECT_EQ(z.Values, std::vector<std::int32_t>(10, 1));
}

TEST(GraphicWinAlign, ZoomSpanCountsAcrossTheRingEnd) {
    ZoomFixture f;
    TZoomState state = f.State();
    const TZoomResult z = CalculateZoomState(state, 2046, 4, 4, 100, 100);
    EXPECT_EQ(z.Values, (std::vector<std::int32_t>{2046, 2047, 0, 1}));
    // The span follows the ring: from 2046 to 1 it is 1 - 2046 + 2048 + 1 = 4.
    EXPECT_EQ(z.Span, 4);
}

TEST(GraphicWinAlign, MappingStopsAtAnIndexOutsideTheFetchedValues) {
    std::string error;
    const std::vector<double> fetched{10.0, 11.0, 12.0};
    // A value's position is its distance from the start index 2047 along the ring: 0, 1, 1, 2, 3.
    // Position 3 is past the three fetched values, so mapping stops there and the four values
    // before it are kept.
    auto mapped = MapZoomValues({2047, 0, 0, 1, 2}, 2047, fetched, error);
    EXPECT_EQ(mapped, (std::vector<double>{10.0, 11.0, 11.0, 12.0}));
    EXPECT_EQ(error, ".ZoomResultArray failed at i=4, laufData=3, sollAnz=3, FZoomValues[4]=2");
    // The same error string is passed again, so a successful call has to empty it.
    mapped = MapZoomValues({5, 6}, 5, {1.0, 2.0}, error);
    EXPECT_EQ(mapped, (std::vector<double>{1.0, 2.0}));
    EXPECT_TRUE(error.empty());
}
