/*
 * Checks how frequency samples become warning and all-clear texts, and how the alarm settings
 * survive a trip through a settings store. In the first half a sample array goes through Feed and
 * Check into CheckFrequencies, with time taken from the fixture's Tick. Sample order matters
 * there: out counts, standing warnings and the last warning tick carry over from one Feed to the
 * next within a test. The second half sends settings through SaveSettings and ReadSettings and
 * compares both the stored text and the items read back. Copying or reading settings also resets
 * the running alarm state, which both halves rely on.
 */
#include "data/ClockAlarmDefs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/App_Settings.h"
#include "fakes/DebugLogCapture.h"
#include "fakes/ReadBackValues.h"

namespace {

constexpr double F0 = 10000000.0;
constexpr double In = F0;
// High and Low lie 1 Hz off, twice the fixture's 0.5 Hz tolerance, so they are clearly out, one on
// each side.
constexpr double High = F0 + 1.0;
constexpr double Low = F0 - 1.0;
// In milliseconds, the unit of Tick; the Idle setting counts in minutes.
constexpr std::uint32_t Minute = 60000;

struct TTexts {
    std::string Warning;
    std::string Ok;
};

// Defs with a hand-driven clock; every channel 10 MHz +- 0.5 Hz.
class ClockAlarmDefsTest : public ::testing::Test {
protected:
    ClockAlarmDefsTest() {
        // The lambda reads Tick at each call, so a test moves time just by assigning Tick.
        Defs.TickSource = [this] { return Tick; };
        for (std::int32_t c = 1; c <= TClockAlarmDefs::ItemCount; ++c) {
            Defs.SetFreq(c, F0);
            Defs.SetEps(c, 0.5);
        }
    }

    // Either flag makes a channel take part: alarm gives it a place in the channel list of the
    // texts, ref makes it count for the reference clock test.
    void Watch(std::int32_t channel, bool alarm, bool ref) {
        Defs.SetAlarm(channel, alarm);
        Defs.SetRefAlarm(channel, ref);
    }

    TTexts Check(const TDoubleArray& frequencies) {
        // Both texts start non-empty, so a check that left an output untouched would show up as
        // "stale" in the results.
        TTexts t{"stale", "stale"};
        Defs.CheckFrequencies(frequencies, t.Warning, t.Ok);
        return t;
    }

    // Feeds the sample n times and collects every non-empty text.
    std::vector<std::string> Feed(const TDoubleArray& frequencies, int n) {
        std::vector<std::string> texts;
        for (int i = 0; i < n; ++i) {
            const TTexts t = Check(frequencies);
            if (!t.Warning.empty()) texts.push_back("W:" + t.Warning);
            if (!t.Ok.empty()) texts.push_back("O:" + t.Ok);
            // Time moves after the check, so the first sample sees exactly the Tick a test has
            // set, and later ones follow 1 s apart.
            Tick += 1000;
        }
        return texts;
    }

    using TList = std::vector<std::string>;

    TClockAlarmDefs Defs;
    std::uint32_t Tick = 1000;
};

// Repeat is not set here, so its default of 5 applies. Without the reset by the inside sample, the
// four High samples would add to the Low ones and the warning would come at the first Low. High
// and Low count together because either side is out.
TEST_F(ClockAlarmDefsTest, AWarningNeedsRepeatOutSamplesInARowAndAnAllClearAsManyInside) {
    Watch(1, true, false);
    EXPECT_EQ(Feed({High}, 4), TList{});
    EXPECT_EQ(Feed({In}, 1), TList{}) << "one sample inside starts the count again";
    EXPECT_EQ(Feed({Low}, 4), TList{});
    EXPECT_EQ(Feed({Low}, 1), TList{"W:Frequency warning on channel 1"});
    EXPECT_EQ(Feed({High}, 10), TList{}) << "a standing warning is not repeated";

    EXPECT_EQ(Feed({In}, 4), TList{});
    EXPECT_EQ(Feed({High}, 1), TList{}) << "an out sample restarts the all-clear count";
    EXPECT_EQ(Feed({In}, 4), TList{});
    EXPECT_EQ(Feed({In}, 1), TList{"O:Frequency ok on channel 1"});
    EXPECT_EQ(Feed({In}, 20), TList{});
    EXPECT_FALSE(Defs.GetItem(1).Warned);
}

// F0 - 0.5 and F0 + 0.5 are exact in a double, so this really tests the boundary: a deviation
// equal to the tolerance is still inside. Repeat is 1, so a single wrong verdict would give a text
// at once.
TEST_F(ClockAlarmDefsTest, TheEdgesOfTheToleranceAndNonNumbersAreInside) {
    Watch(1, true, false);
    Defs.Repeat = 1;
    for (const double f : {F0 - 0.5, F0 + 0.5, std::nan(""), In})
        EXPECT_EQ(Feed({f}, 1), TList{}) << f;
    EXPECT_EQ(Feed({0.0}, 1), TList{"W:Frequency warning on channel 1"}) << "a dead input is far below";
}

// Index 0 of the sample array is channel 1. Channels 2 and 7 change state on the same sample, so
// their numbers are joined in rising order in one text.
TEST_F(ClockAlarmDefsTest, SeveralChannelsShareOneTextAndUnwatchedOnesAreLeftAlone) {
    Watch(2, true, false);
    Watch(7, true, false);
    Defs.Repeat = 1;
    TDoubleArray f(8, Low);
    f[0] = High; // channel 1 is not watched
    EXPECT_EQ(Feed(f, 1), TList{"W:Frequency warning on channel 2, 7"});
    EXPECT_EQ(Defs.GetItem(1).OutCount, 0);
    EXPECT_EQ(Feed(TDoubleArray(8, In), 1), TList{"O:Frequency ok on channel 2, 7"});
}

// The samples run at 1000 and 2000, so the warning falls at 2000 and the five idle minutes end at
// 302000. The sample at 301999 stays quiet and the next one, at 302999, warns.
TEST_F(ClockAlarmDefsTest, AChannelWarnsAgainOnlyAfterTheIdleTime) {
    Watch(1, true, false);
    Defs.Repeat = 2;
    Defs.Idle = 5;
    EXPECT_EQ(Feed({High}, 2), TList{"W:Frequency warning on channel 1"});
    const std::uint32_t warnedAt = Defs.GetItem(1).LastWarnTick;
    EXPECT_EQ(Feed({In}, 2), TList{"O:Frequency ok on channel 1"});
    EXPECT_EQ(Feed({High}, 10), TList{}) << "inside the idle time, even after the all-clear";
    Tick = warnedAt + 5 * Minute - 1;
    EXPECT_EQ(Feed({High}, 1), TList{});
    // The out count reached Repeat long ago: the first sample after the idle time warns.
    EXPECT_EQ(Feed({High}, 1), TList{"W:Frequency warning on channel 1"});
}

// The elapsed time must be an unsigned 32-bit difference; comparing against warning tick plus idle
// time would fail once the tick wraps.
TEST_F(ClockAlarmDefsTest, TheIdleTimeHoldsAcrossAWrapOfTheTick) {
    Watch(1, true, false);
    Defs.Repeat = 1;
    Defs.Idle = 1;
    // This is 1001 ms before the wrap to 0, so a later tick t is t + 1001 ms after the warning.
    Tick = 0xFFFFFFFFu - 1000;
    EXPECT_EQ(Feed({High}, 1), TList{"W:Frequency warning on channel 1"});
    EXPECT_EQ(Feed({In}, 1), TList{"O:Frequency ok on channel 1"});
    Tick = 30000; // 32 s after the warning, past the wrap
    EXPECT_EQ(Feed({High}, 1), TList{});
    // 58999 + 1001 gives exactly 60000 ms, one minute: the idle time is over as soon as it is
    // reached, not one tick later.
    Tick = 60000 - 1001;
    EXPECT_EQ(Feed({High}, 1), TList{"W:Frequency warning on channel 1"});
}

// LastWarnTick is 0 after this warning, the same value as after a reset, so that tick alone cannot
// tell whether a channel has warned before. The last High comes at 2000 ms, well inside the
// default five minutes.
TEST_F(ClockAlarmDefsTest, AWarningAtTickZeroStillCountsAsAWarning) {
    Watch(1, true, false);
    Defs.Repeat = 1;
    Tick = 0;
    EXPECT_EQ(Feed({High}, 1), TList{"W:Frequency warning on channel 1"});
    EXPECT_EQ(Feed({In}, 1), TList{"O:Frequency ok on channel 1"});
    EXPECT_EQ(Feed({High}, 1), TList{}) << "the idle time runs from the warning";
}

// Repeat values of 0 and -3 act like 1: one sample out warns and one inside clears.
TEST_F(ClockAlarmDefsTest, SettingsOutsideTheirRangeAreClampedWhenChecking) {
    Watch(1, true, false);
    for (const std::int32_t repeat : {0, -3}) {
        SCOPED_TRACE(repeat);
        Defs.Repeat = repeat;
        EXPECT_EQ(Feed({In}, 3), TList{}) << "no all-clear on every sample";
        EXPECT_EQ(Feed({High}, 1), TList{"W:Frequency warning on channel 1"});
        EXPECT_EQ(Feed({In}, 1), TList{"O:Frequency ok on channel 1"});
        // Ten minutes exceed the default idle time, so the warning of the next round is not held
        // back by this one.
        Tick += 10 * Minute;
    }
    Defs.Repeat = 1;
    // 71583 minutes overflow 32 bits of milliseconds into some 13 seconds.
    Defs.Idle = 71583;
    EXPECT_EQ(Feed({High}, 1), TList{}) << "ten minutes after the last warning";
    Defs.Idle = -5;
    EXPECT_EQ(Feed({High}, 1), TList{"W:Frequency warning on channel 1"});
}

// The array is longer than the 24 channels on purpose: entries past the last channel must not be
// used as item indexes. An empty array is valid too and gives no text.
TEST_F(ClockAlarmDefsTest, OnlyTheFirst24FrequenciesAreLookedAt) {
    for (std::int32_t c = 1; c <= TClockAlarmDefs::ItemCount; ++c)
        Watch(c, true, false);
    Defs.Repeat = 1;
    const std::vector<std::string> texts = Feed(TDoubleArray(40, High), 1);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].substr(texts[0].size() - 8), ", 23, 24");
    EXPECT_EQ(Feed({}, 1), TList{});
}

// The reference is blamed when at least two reference channels exist, all of them are out on the
// same side, and no other watched channel is out on the opposite side.
TEST_F(ClockAlarmDefsTest, TheReferenceIsOutWhenAllReferenceChannelsLeaveOnOneSide) {
    Watch(1, true, true);
    Watch(3, true, true);
    Watch(4, true, false);
    Defs.Repeat = 2;
    // Channels 1 and 3 are high together, but watched channel 4 is low, which a drifting reference
    // could not explain. The text comes with the second sample; the third adds nothing.
    EXPECT_EQ(Feed({High, In, High, Low}, 3), TList{"W:Frequency warning on channel 1, 3, 4"})
        << "another watched channel on the other side: not the reference";
    EXPECT_EQ(Defs.RefOutCount, 0);
    EXPECT_EQ(Feed({In, In, In, In}, 2), TList{"O:Frequency ok on channel 1, 3, 4"});
    // Lets the idle time of the channels run out, so the next block can warn again.
    Tick += 10 * Minute;

    EXPECT_EQ(Feed({High, In, In, In}, 2), TList{"W:Frequency warning on channel 1"}) << "not all of them";
    EXPECT_EQ(Feed({In, In, In, In}, 2), TList{"O:Frequency ok on channel 1"});
    Tick += 10 * Minute;

    // Channel 2 is high here while 1 and 3 are low, but it has neither flag and so cannot veto the
    // reference warning. The reference part follows the channel list after an arrow.
    EXPECT_EQ(Feed({Low, High, Low, In}, 2),
              TList{"W:Frequency warning on channel 1, 3 -> Reference clock warning"})
        << "an unwatched channel does not count for the side";
    EXPECT_EQ(Feed({In, In, In, In}, 2), TList{"O:Frequency ok on channel 1, 3 -> Reference clock ok"});
}

// With no alarm flag the channels never enter the channel list, so the text holds the reference
// part alone, without the arrow.
TEST_F(ClockAlarmDefsTest, ReferenceChannelsWithoutAlarmOnlyFeedTheReferenceTest) {
    Watch(1, false, true);
    Watch(2, false, true);
    Defs.Repeat = 1;
    EXPECT_EQ(Feed({High}, 3), TList{}) << "one reference channel of two";
    EXPECT_EQ(Feed({High, High}, 1), TList{"W:Reference clock warning"});
    EXPECT_EQ(Feed({In, In}, 1), TList{"O:Reference clock ok"});
    EXPECT_FALSE(Defs.GetItem(1).Warned);
    Tick += 10 * Minute;

    // Dropping the flag lowers RefCount to 1. One channel cannot separate its own fault from that
    // of the reference, so the reference test stays silent.
    Watch(2, false, false);
    EXPECT_EQ(Feed({High, High}, 5), TList{}) << "a single reference channel is a channel matter";
    EXPECT_EQ(Defs.RefCount, 1);
}

TEST_F(ClockAlarmDefsTest, IsOutOfRange) {
    Watch(3, false, true);
    Defs.SetEps(3, 10.0);
    struct TCase {
        std::int32_t channel;
        double frequency;
        bool out;
    };
    for (const TCase& tc : {TCase{3, F0 + 10.5, true}, TCase{3, F0 - 10.5, true}, TCase{3, F0 + 10.0, false},
                            TCase{3, 0.0, false}, TCase{3, std::nan(""), false}, TCase{2, 1.0, false},
                            TCase{0, 1.0, false}, TCase{25, 1.0, false}, TCase{-1, 1.0, false}})
        EXPECT_EQ(Defs.IsOutOfRange(tc.channel, tc.frequency), tc.out) << tc.channel << " " << tc.frequency;
}

// AssignTo copies from the object it is called on into its argument and returns whether the
// settings differed. The target loses its running state in either case, so the result tells about
// settings, not about whether anything was touched.
TEST_F(ClockAlarmDefsTest, AssignToCopiesTheSettingsAndQuietsTheTarget) {
    TClockAlarmDefs edited;
    Watch(1, true, true);
    Defs.Repeat = 1;
    // Leaves a standing warning in Defs, which the copy back below has to clear.
    Feed({High}, 1);
    ASSERT_TRUE(Defs.GetItem(1).Warned);

    Defs.AssignTo(edited);
    EXPECT_TRUE(edited.IsEqual(Defs));
    EXPECT_FALSE(edited.AssignTo(Defs)) << "nothing differed";
    EXPECT_FALSE(Defs.GetItem(1).Warned) << "even an equal copy starts the state again";
    EXPECT_EQ(Defs.GetItem(1).LastWarnTick, 0u);

    // The dialog picks two new reference channels: the next samples use them.
    edited.SetRefAlarm(1, false);
    edited.SetRefAlarm(5, true);
    edited.SetRefAlarm(6, true);
    edited.SetName(6, "PHM_A6");
    edited.LogAlarm = true;
    EXPECT_TRUE(edited.AssignTo(Defs));
    // RefCount and Active are derived from the flags and must be worked out again in the target; a
    // stale count would make the reference test below use the wrong channels.
    EXPECT_EQ(Defs.RefCount, 2);
    EXPECT_TRUE(Defs.GetItem(6).Active);
    EXPECT_EQ(Defs.GetItem(6).Name, "PHM_A6");
    EXPECT_TRUE(Defs.LogAlarm);
    // Positions 5 and 6 are the new reference channels. They have no alarm flag, so only the
    // reference part appears.
    EXPECT_EQ(Feed({In, In, In, In, High, High}, 1), TList{"W:Reference clock warning"});
    EXPECT_FALSE(edited.GetItem(5).Warned) << "the source is not changed";
    EXPECT_FALSE(edited.RefWarned);
}

// The report thread checks every sample while the GUI thread edits and reads
// the items: every write goes through a locked setter, every read is a copy.
TEST_F(ClockAlarmDefsTest, TheCheckAndTheSettersMayRunOnTwoThreads) {
    Watch(1, true, true);
    Watch(2, true, true);
    std::atomic<bool> stop{false};
    // The checking thread reads Tick through TickSource, so the loop below must not call Feed,
    // which writes Tick without a lock.
    std::thread check([&] {
        std::string warning, ok;
        while (!stop.load())
            Defs.CheckFrequencies({High, Low, In}, warning, ok);
    });
    for (int i = 0; i < 500; ++i) {
        Defs.SetFreq(1, F0 + i);
        Defs.SetEps(2, 0.5 + i);
        Defs.SetAlarm(3, i % 2 == 0);
        Defs.SetName(1, "PHM_A" + std::to_string(i));
        const TClockAlarmItem item = Defs.GetItem(1);
        // EXPECT rather than ASSERT matters while the thread runs: a fatal assertion would return
        // before join, and destroying a joinable std::thread ends the program.
        EXPECT_EQ(item.Name, "PHM_A" + std::to_string(i));
    }
    stop.store(true);
    check.join();
    // The last pass has i = 499, so the tolerance ends at 0.5 + 499. The number of checks done
    // meanwhile is left open.
    EXPECT_EQ(Defs.GetItem(2).Eps, 499.5);
    EXPECT_EQ(Defs.GetItem(0).Channel, 0) << "no item outside 1..24";
    EXPECT_EQ(Defs.GetItem(25).Channel, 0);
}

TEST(ClockAlarmItem, IsEqualComparesTheSettingsOnly) {
    TClockAlarmItem a;
    TClockAlarmItem b;
    // Counters and warning flags are running state; if they took part, an object would seem edited
    // merely because samples had come in.
    b.OutCount = 4;
    b.Warned = true;
    EXPECT_TRUE(a.IsEqual(b));
    // Each entry changes one setting of a fresh item. A setting added to the item needs an entry
    // here, or IsEqual could miss it unnoticed. The step of 1e-8 still changes a double near 10
    // MHz, where neighbours lie about 1.9e-9 apart, so the comparison has to be exact.
    const std::vector<void (*)(TClockAlarmItem&)> changes = {
        [](TClockAlarmItem& i) { i.Channel = 2; },     [](TClockAlarmItem& i) { i.Name = "x"; },
        [](TClockAlarmItem& i) { i.Color = 0xFF; },    [](TClockAlarmItem& i) { i.Freq += 1e-8; },
        [](TClockAlarmItem& i) { i.Eps = 0.002; },     [](TClockAlarmItem& i) { i.Alarm = true; },
        [](TClockAlarmItem& i) { i.RefAlarm = true; },
    };
    for (std::size_t k = 0; k < changes.size(); ++k) {
        TClockAlarmItem c;
        changes[k](c);
        EXPECT_FALSE(a.IsEqual(c)) << k;
    }
}

// ---- settings

class ClockAlarmSettingsTest : public ::testing::Test {
protected:
    // Returns the raw stored text, split at the first '='. A missing key gives a marker, so it can
    // be told from a key with an empty value.
    std::string Value(const std::string& key) {
        const int i = Store.IndexOfName(key);
        if (i < 0) return "<missing>";
        const std::string& line = Store.Strings(i);
        return line.substr(line.find('=') + 1);
    }

    TAppSettings Store;
    TClockAlarmDefs Defs;
};

// A channel is stored under one key as frequency, tolerance, alarm, reference, separated by a
// comma and a blank. Saving also raises the store's version to at least 2, which marks this form
// for the reader.
TEST_F(ClockAlarmSettingsTest, SavedValuesReadBackAndHaveTheirFileForm) {
    Defs.SetFreq(1, 5000000.25);
    Defs.SetEps(1, 0.001);
    Defs.SetAlarm(1, true);
    Defs.SetRefAlarm(24, true);
    Defs.SetFreq(24, 1e7);
    Defs.Repeat = 7;
    Defs.Idle = 30;
    Defs.LogAlarm = true;
    Defs.SaveSettings(Store, "S1_");

    EXPECT_GE(Store.GetINIVersion(), 2);
    EXPECT_EQ(Value("S1_Alarm_Def1"), "5000000.25, 0.001, True, False");
    EXPECT_EQ(Value("S1_Alarm_Def2"), "10000000, 0.001, False, False");
    EXPECT_EQ(Value("S1_Alarm_Def24"), "10000000, 0.001, False, True");
    EXPECT_EQ(Value("S1_Alarm_Repeat"), "7");
    EXPECT_EQ(Value("S1_Alarm_Idle"), "30");
    EXPECT_EQ(Value("S1_Alarm_LogAlarm"), "True");

    TClockAlarmDefs back;
    back.ReadSettings(Store, "S1_");
    EXPECT_TRUE(back.IsEqual(Defs));
    EXPECT_EQ(back.RefCount, 1);
    EXPECT_TRUE(back.GetItem(1).Active);
    EXPECT_FALSE(back.GetItem(2).Active);
}

// Saving must write enough digits to restore the same double, with either decimal separator.
// Saving what was read must then give identical lines, so repeated round trips cannot drift.
TEST_F(ClockAlarmSettingsTest, EveryFrequencyAndToleranceReadsBackToTheLastDigit) {
    constexpr std::size_t n = std::size(CReadBackValues);
    for (const char separator : {'.', ','}) {
        SCOPED_TRACE(separator);
        TAppSettings first;
        first.FormatSettings.DecimalSeparator = separator;
        TClockAlarmDefs saved;
        for (std::int32_t i = 1; i <= TClockAlarmDefs::ItemCount; ++i) {
            saved.SetFreq(i, CReadBackValues[static_cast<std::size_t>(i) % n]);
            // The shift by 3 gives the tolerance a different table entry from the frequency, so
            // swapped fields would be noticed.
            saved.SetEps(i, CReadBackValues[static_cast<std::size_t>(i + 3) % n]);
        }
        saved.SaveSettings(first, "S_");
        TClockAlarmDefs read;
        read.ReadSettings(first, "S_");
        for (std::int32_t i = 1; i <= TClockAlarmDefs::ItemCount; ++i) {
            SCOPED_TRACE(i);
            for (auto field : {&TClockAlarmItem::Freq, &TClockAlarmItem::Eps}) {
                const double want = saved.GetItem(i).*field;
                const double got = read.GetItem(i).*field;
                EXPECT_TRUE(SameDouble(want, got)) << want << " read as " << got;
            }
        }
        TAppSettings second;
        second.FormatSettings.DecimalSeparator = separator;
        read.SaveSettings(second, "S_");
        EXPECT_EQ(StoreLines(second), StoreLines(first));
    }
}

// In "10000000, 0,25, False, False" the comma inside 0,25 has no blank after it, and that is what
// keeps it apart from the field separators. A value with decimal points still reads in a comma
// store.
TEST_F(ClockAlarmSettingsTest, ACommaStoreWritesCommasAndEitherSeparatorReads) {
    Store.FormatSettings.DecimalSeparator = ',';
    Defs.SetEps(1, 0.25);
    Defs.SaveSettings(Store, "");
    EXPECT_EQ(Value("Alarm_Def1"), "10000000, 0,25, False, False");
    Store.WriteString("Alarm_Def2", "5000000.5, 0.125, True, True");
    TClockAlarmDefs back;
    back.ReadSettings(Store, "");
    EXPECT_EQ(back.GetItem(1).Eps, 0.25);
    EXPECT_EQ(back.GetItem(2).Freq, 5000000.5);
    EXPECT_EQ(back.GetItem(2).Eps, 0.125);
}

// Fewer than four fields, or an empty value, gives the defaults without a report. An unreadable
// number drops the whole line, flags included. An unknown flag word reads as False and leaves the
// other fields alone, and surplus fields are ignored.
TEST_F(ClockAlarmSettingsTest, ShortOrBrokenValuesReadAsTheyShould) {
    Store.SetINIVersion(2);
    struct TCase {
        const char* value;
        double freq;
        double eps;
        bool alarm;
        bool ref;
        bool damaged;
    };
    // The item held 1 Hz, 2 Hz, alarm, reference and a standing warning before the reading.
    for (const TCase& tc : {
             TCase{"10000000, 0.001, True", 1e7, 0.001, false, false, false},
             TCase{"", 1e7, 0.001, false, false, false},
             TCase{"abc, 0.5, True, True", 1e7, 0.001, false, false, true},
             TCase{"4000, xyz, True, True", 1e7, 0.001, false, false, true},
             TCase{"4000, 0.5, yes, True", 4000.0, 0.5, false, true, false},
             TCase{"4000, 0.5, True, True, extra", 4000.0, 0.5, true, true, false},
         }) {
        SCOPED_TRACE(tc.value);
        Defs.SetFreq(3, 1.0);
        Defs.SetEps(3, 2.0);
        Defs.SetAlarm(3, true);
        Defs.SetRefAlarm(3, true);
        // Set again in each round because ReadSettings also loads Repeat.
        Defs.Repeat = 1;
        std::string warning, ok;
        // 5 Hz is 4 Hz away from 1 Hz and beyond the tolerance of 2 Hz, so channel 3 warns at
        // once. The reading before has cleared its last warning, so no idle time holds it back.
        Defs.CheckFrequencies({0, 0, 5.0}, warning, ok);
        ASSERT_TRUE(Defs.GetItem(3).Warned);
        Store.WriteString("P_Alarm_Def3", tc.value);
        TDebugLogCapture log;
        Defs.ReadSettings(Store, "P_");
        const TClockAlarmItem item = Defs.GetItem(3);
        EXPECT_EQ(item.Freq, tc.freq);
        EXPECT_EQ(item.Eps, tc.eps);
        EXPECT_EQ(item.Alarm, tc.alarm);
        EXPECT_EQ(item.RefAlarm, tc.ref);
        EXPECT_EQ(item.Active, tc.alarm || tc.ref);
        EXPECT_FALSE(item.Warned);
        // A damaged number is named once and replaced by the channel's defaults.
        EXPECT_EQ(log.Contains("P_Alarm_Def3=\"" + std::string(tc.value) + "\" is damaged"), tc.damaged);
        if (tc.damaged) {
            // The repaired line goes back into the store, so the next reading finds a valid value.
            EXPECT_EQ(Value("P_Alarm_Def3"), "10000000, 0.001, False, False");
        }
    }
}

// The fields are first set to values other than the defaults, so a reading that skipped a key
// would show. An idle time of 99999999 is a number but too large; it becomes the default 5, not
// the nearest limit, and is written back.
TEST_F(ClockAlarmSettingsTest, MissingKeysAreAddedWithTheirDefaultsAndBadNumbersGiveDefaults) {
    Store.SetINIVersion(2);
    Store.WriteString("Alarm_Repeat", "many");
    Store.WriteString("Alarm_Idle", "99999999");
    Defs.Repeat = 1;
    Defs.Idle = 1;
    Defs.LogAlarm = true;
    Defs.ReadSettings(Store, "");
    EXPECT_EQ(Defs.Repeat, 5);
    EXPECT_EQ(Defs.Idle, 5);
    EXPECT_FALSE(Defs.LogAlarm);
    // A missing channel key is added with an empty value, which reads as the channel's defaults.
    EXPECT_EQ(Value("Alarm_Def24"), "");
    EXPECT_EQ(Value("Alarm_Idle"), "5");
    EXPECT_EQ(Value("Alarm_LogAlarm"), "False");
}

// Version 1 makes the reader look for separate Freq, Eps, Alarm and RefAlarm keys. Missing ones
// are added in that same form, and the next save moves the store to the one-key form.
TEST_F(ClockAlarmSettingsTest, OlderFilesHoldFourKeysPerChannel) {
    Store.WriteString("INI_Version", "1");
    Store.WriteString("P_Alarm_Def2_Freq", "5000000,5");
    Store.WriteString("P_Alarm_Def2_Eps", "0.01");
    Store.WriteString("P_Alarm_Def2_Alarm", "True");
    Store.WriteString("P_Alarm_Def3_Freq", "garbage");
    Defs.SetFreq(3, 123.0);
    Defs.ReadSettings(Store, "P_");
    EXPECT_EQ(Defs.GetItem(2).Freq, 5000000.5);
    EXPECT_EQ(Defs.GetItem(2).Eps, 0.01);
    EXPECT_TRUE(Defs.GetItem(2).Alarm);
    EXPECT_FALSE(Defs.GetItem(2).RefAlarm);
    EXPECT_EQ(Defs.GetItem(3).Freq, 1e7) << "a damaged value reads as its default";
    EXPECT_EQ(Value("P_Alarm_Def1_Eps"), "0.001");
    EXPECT_EQ(Value("P_Alarm_Def1_RefAlarm"), "False");

    Defs.SaveSettings(Store, "P_");
    EXPECT_GE(Store.GetINIVersion(), 2);
    EXPECT_EQ(Value("P_Alarm_Def2"), "5000000.5, 0.01, True, False");
}

TEST_F(ClockAlarmSettingsTest, ReadingQuietsEveryChannelAndTheReference) {
    TClockAlarmDefs running;
    // Time stands still, so the second warning below can come only from the reset, never from the
    // idle time running out.
    running.TickSource = [] { return 5000u; };
    running.SetRefAlarm(1, true);
    running.SetRefAlarm(2, true);
    running.SetAlarm(1, true);
    running.Repeat = 1;
    // Saved before the check so that reading brings back the same settings; Repeat stays 1 and one
    // sample is enough to warn again.
    running.SaveSettings(Store, "");
    std::string w, o;
    running.CheckFrequencies({High, High}, w, o);
    ASSERT_TRUE(running.RefWarned);
    running.ReadSettings(Store, "");
    EXPECT_FALSE(running.RefWarned);
    EXPECT_EQ(running.RefLastWarnTick, 0u);
    EXPECT_EQ(running.RefCount, 2);
    EXPECT_FALSE(running.GetItem(1).Warned);
    EXPECT_EQ(running.GetItem(1).OutCount, 0);
    running.CheckFrequencies({High, High}, w, o);
    EXPECT_EQ(w, "Frequency warning on channel 1 -> Reference clock warning")
        << "no idle time after a reading";
}

} // namespace
