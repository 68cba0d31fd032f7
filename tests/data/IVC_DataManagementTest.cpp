/*
 * Exercises the interval data manager from outside: samples go in as text lines or binary records,
 * and the results are checked where they come out. These are the getters for strings and numbers,
 * the callbacks collected as short texts, the records handed to a registered sampler, and the
 * captured log. Window strings are expected with a decimal comma, while log columns carry a point.
 * Log columns flow only after they are switched on, so tests of them call SetAddLogStrings(true)
 * before feeding. Channels count from 1, but value and factor arrays start at 0, so index 1
 * belongs to channel 2.
 */
#include "data/IVC_DataManagement.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/AppPaths.h"
#include "core/OVN_ReportStruct.h"
#include "core/QTR_Settings.h"
#include "data/QTR_SamplerSink.h"
#include "data/SeparatorSwitcher.h"
#include "fakes/FormatSeparators.h"
#include "fakes/LogCapture.h"
#include "fakes/TempFolder.h"

namespace {

// Stands in as the registered sampler for its own lifetime: the constructor registers it and the
// destructor clears the registration, so no pointer to a dead object stays behind for the next
// test. Standard and virtual records are kept in separate lists, because several tests check that
// one arrives without the other.
class TSampler : public TMultiSamplerSink {
public:
    TSampler() { SetMultiSampler(this); }
    ~TSampler() override { SetMultiSampler(nullptr); }
    void BaseAddStrings(std::int32_t, bool, const TMultiSamplerStrings& s) override { Standard.push_back(s); }
    void BaseAddStringsVirtual(std::int32_t, bool, const TMultiSamplerStrings& s) override {
        Virtual.push_back(s);
    }
    void BaseAddStringsSpecial(std::int32_t, bool, const TMultiSamplerStrings&) override {}
    void BaseAddTimeStamp(std::int32_t, bool, std::int64_t) override {}
    void BaseAddWarning(std::int32_t, bool, const std::string&) override {}
    void SetSessionSyncTime(std::int32_t, bool, const std::string&) override {}
    void UpdateSession(std::int32_t index, bool isCopy, std::int32_t event,
                       const std::string& text) override {
        // Flattens a call into one comparable text: "1 10 " is index 1, not a copy, event 10 and
        // an empty text, which is why the trailing blank belongs to the expected value.
        Events.push_back(std::to_string(index) + (isCopy ? "c " : " ") + std::to_string(event) + " " + text);
    }
    std::vector<TMultiSamplerStrings> Standard;
    std::vector<TMultiSamplerStrings> Virtual;
    std::vector<std::string> Events;
};

// An interval report line: header, then 13 characters of value and ';' per channel.
std::string Line(const std::vector<double>& values) {
    // Each channel takes 13 characters plus ';', so 14 in all. A missing value is written as
    // -9.990, which the parser must recognise as its marker.
    std::string line = "7900;";
    for (double v : values)
        line += FormatNumberText('.', "%13.3f;", v);
    return line;
}

// Builds a fresh manager per test. Member order matters: members are constructed as declared, so
// Log must stand before Dm, whose constructor takes Log.Id(), and the sampler is already
// registered by then. The callbacks turn events into texts in one list, which lets tests check
// their order as well as their content.
class IVC : public ::testing::Test {
protected:
    IVC() : Dm(std::make_unique<TIVC_DataManagement>(Log.Id(), 1, false)) {
        Dm->FOnChannelCount = [this](int code, int value) {
            DmEvents.push_back("count " + std::to_string(code) + "/" + std::to_string(value));
        };
        Dm->FOnReset = [this](int code, TDataManagement*) {
            DmEvents.push_back("reset " + std::to_string(code));
        };
        Dm->FOnError = [this](int code, int, const std::string& text) {
            DmEvents.push_back("error " + std::to_string(code) + " " + text);
        };
    }
    // ASSERT_TRUE leaves only this helper on failure; the calling test runs on with the sample
    // missing, so later failures may be consequences of the first.
    void Feed(const std::vector<double>& values) { ASSERT_TRUE(Dm->ExtractData(Line(values))); }
    std::string LogText() const { return Log.Text(); }

    TSeparators Separators;
    TSampler Sampler;
    TLogCapture Log;
    std::unique_ptr<TIVC_DataManagement> Dm;
    std::vector<std::string> DmEvents;
};

// Values fill the array from channel 1 on and the rest stays 0: {7.0, 2.0} gives 7 to channel 1
// and 2 to channel 2. The list must not be longer than the array, as the index is not checked.
TChannelValues Calibration(std::initializer_list<double> values) {
    TChannelValues c{};
    std::size_t i = 0;
    for (double v : values)
        c[i++] = v;
    return c;
}

} // namespace

TEST_F(IVC, InvalidMarkerAndFieldFormsShownInWindowFormat) {
    struct Case {
        std::string field;
        std::string shown;
    };
    // The marker is a limit, not one exact value: -9.99 and anything below count as missing, while
    // -9.98 is still a measurement. Padding may stand on either side of the number, and a decimal
    // comma is read like a point.
    const std::vector<Case> cases = {
        {"        -9.99", "---"},   {"      -9.9900", "---"},     {"       -12.00", "---"},
        {"        -9.98", "-9,98"}, {"     1234,567", "1234,57"}, {"  0.004      ", "0,00"},
    };
    for (const Case& c : cases) {
        // Guards the table itself, so that a miscounted blank fails here and not as a puzzling
        // parser result.
        ASSERT_EQ(c.field.size(), 13U);
        ASSERT_TRUE(Dm->ExtractData("7900;" + c.field + ";"));
        // The first argument picks the column: 0 is the interval itself, 1 the difference to
        // channel 1, 2 the short average and 3 the long average.
        EXPECT_EQ(Dm->GetValueString(0, 1), c.shown) << c.field;
    }
    EXPECT_NE(LogText().find("TIVC_DataManagement[1/False].Create"), std::string::npos);
}

TEST_F(IVC, CurrentOffsetFollowsRawDifferenceToChannelOne) {
    ASSERT_TRUE(Dm->SetCalibrationData(Calibration({7.0, 2.0, 0.0})));
    // The offset uses raw values, 130 - 100 = 30, although the stored value of channel 2 is
    // already calibrated to 130 - 2 = 128. Taking it from the stored values would give 28.
    Feed({100.0, 130.0, -9.99});
    EXPECT_DOUBLE_EQ(Dm->GetCurrentOffset(2), 30.0); // the first difference directly
    EXPECT_EQ(Dm->GetValueString(0, 1), "100,00");   // channel 1 is never calibrated
    EXPECT_EQ(Dm->GetValueString(0, 2), "128,00");   // stored calibrated
    // The raw difference is now 60, so the gap to the offset is 30 and a thirtieth of it moves the
    // offset from 30 to 31.
    Feed({100.0, 160.0, -9.99});
    EXPECT_DOUBLE_EQ(Dm->GetCurrentOffset(2), 31.0); // then by 1/30 of the gap
    EXPECT_DOUBLE_EQ(Dm->GetCurrentOffset(1), 0.0);
    EXPECT_DOUBLE_EQ(Dm->GetCurrentOffset(3), 0.0); // never measured
    // The 7.0 passed for channel 1 was dropped: it is the reference of the differences and keeps a
    // calibration of 0.
    EXPECT_DOUBLE_EQ(Dm->GetAppliedCalibration()[0], 0.0);

    // Without channel 1 in a sample there is no difference to take.
    Feed({-9.99, 500.0, 40.0});
    EXPECT_DOUBLE_EQ(Dm->GetCurrentOffset(2), 31.0);
    EXPECT_DOUBLE_EQ(Dm->GetCurrentOffset(3), 0.0);
    EXPECT_EQ(Dm->GetValueString(1, 2), "---");
    // Channels outside 1 to 24 read as 0 and are no error.
    EXPECT_DOUBLE_EQ(Dm->GetCurrentOffset(0), 0.0);
    EXPECT_DOUBLE_EQ(Dm->GetCurrentOffset(25), 0.0);
}

TEST_F(IVC, RecordValuesThatAreNoNumbersCountAsMissing) {
    TOVN_ReportStruct record;
    const double nan = std::nan("");
    record.SetDoubles(0x7900, 3, Calibration({10.0, 12.0, 0.0}));
    ASSERT_TRUE(Dm->ExtractReport(record));
    record.SetDoubles(0x7900, 3, Calibration({10.0, nan, INFINITY}));
    ASSERT_TRUE(Dm->ExtractReport(record));
    // The offset stays at 12 - 10 = 2 from the first record. A NaN let into it would never leave,
    // since each step builds on the previous offset.
    EXPECT_DOUBLE_EQ(Dm->GetCurrentOffset(2), 2.0);
    EXPECT_EQ(Dm->GetValueString(0, 2), "---");
    EXPECT_EQ(Dm->GetValueString(0, 3), "---");
    // Missing values still occupy their channels, so the count follows the record's length and not
    // the number of usable values.
    EXPECT_EQ(Dm->GetChannelCount(), 3);
}

TEST_F(IVC, RecordsBeyondTwentyFourValuesAndOfOtherKindsAreNotStoredBlindly) {
    std::string bytes;
    for (int i = 1; i <= 30; ++i) {
        const double v = i;
        bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    TOVN_ReportStruct record;
    record.SetDoubleBytes(0x7900, bytes);
    // The record keeps all 30 values, which shows that the cut to 24 is made by the manager and
    // not by the record.
    ASSERT_EQ(record.GetValueCount(), 30);
    ASSERT_TRUE(Dm->ExtractReport(record));
    EXPECT_EQ(Dm->GetChannelCount(), 24);
    EXPECT_EQ(Dm->GetValueString(0, 24), "24,00");

    TOVN_ReportStruct message;
    message.SetMessage(0x7900, "\x01\x02");
    EXPECT_FALSE(Dm->ExtractReport(message));
    // The refused message added no sample; the one counted comes from the first record.
    EXPECT_EQ(Dm->GetSampleCount(-1, hsNone), 1);
}

TEST_F(IVC, OverlongReportIsCutToTwentyFourChannels) {
    std::vector<double> values;
    for (int i = 1; i <= 25; ++i)
        values.push_back(i);
    Feed(values);
    EXPECT_EQ(Dm->GetChannelCount(), 24);
    EXPECT_EQ(Dm->GetValueString(0, 24), "24,00");
    ASSERT_FALSE(DmEvents.empty());
    // The limit follows from the line format: 24 channels of 14 characters are 336, while 25 need
    // 350. The error must also come before the channel count event, hence front().
    EXPECT_EQ(DmEvents.front(), "error 31 IVC data too long! Truncated to 336 Bytes!");
}

TEST_F(IVC, ChannelCountChangeTellsTheSamplerExceptTheFirstAfterReset) {
    Feed({1, 2, 3, 4});
    Feed({1, 2, 3, 4});
    Feed({1, 2, 3, 4, 5, 6});
    // The second line repeats four channels and causes no event. The sampler hears only of the
    // change from 4 to 6, as the step from none to 4 is no change for it.
    EXPECT_EQ(DmEvents, (std::vector<std::string>{"count 2/4", "count 2/6"}));
    EXPECT_EQ(Sampler.Events, (std::vector<std::string>{"1 10 "}));
    EXPECT_NE(LogText().find(": IVCCount=6"), std::string::npos);

    // Opening the device makes the next count a first one again. The sampler's list is cleared
    // afterwards, so the empty list speaks for the feed alone.
    Dm->DeviceOpened();
    Sampler.Events.clear();
    Feed({1, 2});
    EXPECT_TRUE(Sampler.Events.empty());
    EXPECT_EQ(Dm->GetChannelCount(), 2);
}

TEST_F(IVC, FieldThatIsNoNumberRaisesWithBothLocksFree) {
    Feed({1, 2});
    // Fields are stored as they are read: 5.000 is already in place when the second field throws.
    // The sample is never closed, so the count stays at 1 although channel 1 shows the new value.
    EXPECT_THROW(Dm->ExtractData("7900;        5.000;          abc;"), EConvertError);
    EXPECT_EQ(Dm->GetSampleCount(-1, hsNone), 1); // not closed
    // Another thread gets both locks; a leaked one would hang here.
    std::thread other([this] {
        EXPECT_EQ(Dm->GetValueString(0, 1), "5,00"); // taken before the bad field
        EXPECT_TRUE(Dm->SetCalibrationData(Calibration({0.0, 1.0})));
    });
    other.join();
}

TEST_F(IVC, LogColumnsGoToSamplerAndDataServer) {
    struct Taken {
        std::int32_t source;
        std::string line;
        std::int32_t type;
        TDateTime time;
    };
    std::vector<Taken> taken;
    Dm->FOnTakeLogData = [&](std::int32_t source, const std::string& line, std::int32_t type,
                             TDateTime time) {
        // Handed over with the data-manager lock left: another thread can read.
        std::thread reader([this] { Dm->GetValueString(0, 1); });
        reader.join();
        taken.push_back({source, line, type, time});
    };
    Dm->SetSourceId(7);
    // Columns are off by default: this sample must reach neither the sampler nor the data server.
    Feed({1, 2});
    EXPECT_TRUE(Sampler.Standard.empty());
    EXPECT_TRUE(taken.empty());
    EXPECT_NE(LogText().find(": FAddLogStrings=False"), std::string::npos);

    Dm->SetAddLogStrings(true);
    Dm->SetSampleTime("12:00:01", 45000.5);
    // Each number gets 15 characters and two decimals. Differences come from the unrounded values:
    // 130.256 - 100 = 30.256 gives 30.26. The missing channel 3 appears as -9.99 in both columns.
    Feed({100.0, 130.256, -9.99, 123456789.126});
    ASSERT_EQ(Sampler.Standard.size(), 1U);
    const TMultiSamplerStrings& s = Sampler.Standard[0];
    EXPECT_EQ(s[0], "         100.00         130.26          -9.99   123456789.13");
    EXPECT_EQ(s[1], "           0.00          30.26          -9.99   123456689.13");
    EXPECT_EQ(s[9], "12:00:01");
    EXPECT_TRUE(Sampler.Virtual.empty());
    // The data server gets the same texts as the sampler, one call per column: type 3 carries the
    // intervals and type 4 the differences, both with the source id and the time of the sample.
    ASSERT_EQ(taken.size(), 2U);
    EXPECT_EQ(taken[0].source, 7);
    EXPECT_EQ(taken[0].line, s[0]);
    EXPECT_EQ(taken[0].type, 3);
    EXPECT_EQ(taken[1].line, s[1]);
    EXPECT_EQ(taken[1].type, 4);
    EXPECT_DOUBLE_EQ(taken[1].time, 45000.5);

    // A difference to a missing channel 1 is logged as missing, not as a number.
    Feed({-9.99, 130.0});
    // With channel 1 missing even its own difference is -9.99, not 0.00.
    EXPECT_EQ(Sampler.Standard.back()[1], "          -9.99          -9.99");
}

// The user switches the log separator while interval samples come in: each
// sample keeps one separator in its standard and virtual records and in the
// lines for the data server.
TEST_F(IVC, EachSampleKeepsOneSeparatorWhileTheUserSwitchesIt) {
    TVirtualFactors difference{};
    difference[0] = -1.0;
    difference[1] = 1.0;
    Dm->SetVirtualFactors(1, difference);
    Dm->SetVirtualFactors(2, difference);
    Dm->SetAddLogStrings(true);
    std::vector<std::string> served;
    Dm->FOnTakeLogData = [&served](std::int32_t, const std::string& line, std::int32_t, TDateTime) {
        served.push_back(line);
    };
    TSeparatorSwitcher user;
    int mixed = 0;
    std::string example;
    for (std::int64_t k = 1; user.Feeding(); ++k) {
        // All lists are emptied before each feed, so whatever is found belongs to exactly one
        // sample.
        Sampler.Standard.clear();
        Sampler.Virtual.clear();
        served.clear();
        Feed({k + 0.25, k + 1.5, k + 2.75});
        ASSERT_EQ(Sampler.Virtual.size(), 1U);
        int found = 0;
        std::string texts;
        for (const auto* records : {&Sampler.Standard, &Sampler.Virtual})
            for (const TMultiSamplerStrings& record : *records)
                for (const std::string& element : record) {
                    // The separators seen are gathered as bits, one per kind, over all texts of
                    // the sample; 3 means that both occurred. Only the first such sample is kept
                    // as an example, because mixed is 0 just once.
                    found |= SeparatorsIn(element);
                    texts += element + "|";
                }
        for (const std::string& line : served) {
            found |= SeparatorsIn(line);
            texts += "server " + line + "|";
        }
        user.Sampled(found);
        if (found == 3 && mixed++ == 0) example = texts;
    }
    user.Stop();
    EXPECT_EQ(mixed, 0) << "the first sample that mixes: " << example;
    // No mixture proves little unless the switches really met the samples, so the switcher must
    // also confirm that the run was sufficient.
    EXPECT_TRUE(user.Enough()) << user.Report();
}

TEST_F(IVC, ValuesTooWideForTheirFifteenCharactersTakeTheExponentForm) {
    TVirtualFactors sum{};
    sum[0] = 1.0;
    sum[1] = 1.0;
    Dm->SetVirtualFactors(1, sum);
    Dm->SetAddLogStrings(true);
    // Written plainly, 999999999999.00 would fill all 15 characters and touch its neighbour. The
    // exponent form keeps a leading blank, so a minus sign costs one decimal: eight for the value,
    // seven for the negative difference.
    ASSERT_TRUE(Dm->ExtractData("7900; 999999999999;            1;"));
    ASSERT_EQ(Sampler.Standard.size(), 1U);
    EXPECT_EQ(Sampler.Standard[0][0], " 1.00000000E+12           1.00");
    EXPECT_EQ(Sampler.Standard[0][1], "           0.00 -1.0000000E+12");
    ASSERT_EQ(Sampler.Virtual.size(), 1U);
    EXPECT_EQ(Sampler.Virtual[0][0], " 1.00000000E+12");
}

TEST_F(IVC, VirtualLogColumnLeavesMissingRowsBlankAndKeepsEveryRowInItsPlace) {
    TVirtualFactors sum{};
    sum[0] = 1.0;
    sum[1] = 1.0;
    TVirtualFactors third{};
    third[2] = 0.5;
    Dm->SetVirtualFactors(1, sum);
    Dm->SetVirtualFactors(2, third);
    Dm->SetAddLogStrings(true);
    Dm->SetSampleTime("t", 0.0);
    Feed({1.5, 2.25, -9.99});
    ASSERT_EQ(Sampler.Virtual.size(), 1U);
    // Row 2 needs the missing channel 3 and is logged as 15 blanks, not as -9.99. In the window it
    // shows "---", whereas row 3, not defined yet, gives an empty string.
    EXPECT_EQ(Sampler.Virtual[0][0], "           3.75" + std::string(15, ' '));
    EXPECT_EQ(Sampler.Virtual[0][9], "t");
    EXPECT_EQ(Dm->GetVirtualValueString(0, 1), "3,75");
    EXPECT_EQ(Dm->GetVirtualValueString(0, 2), "---");
    EXPECT_EQ(Dm->GetVirtualValueString(0, 3), "");

    // Row 2 emptied, row 3 defined: row 3 is logged in its own place.
    Dm->SetVirtualFactors(2, TVirtualFactors{});
    TVirtualFactors twice{};
    twice[1] = 2.0;
    Dm->SetVirtualFactors(3, twice);
    Feed({1.5, 2.25, 4.0});
    ASSERT_EQ(Sampler.Virtual.size(), 2U);
    // The blanks of the emptied row 2 hold the place of row 3, 2 * 2.25 = 4.50. Dropping them
    // would shift row 3 into the column of row 2.
    EXPECT_EQ(Sampler.Virtual[1][0], "           3.75" + std::string(15, ' ') + "           4.50");
    EXPECT_EQ(Dm->GetVirtualValueString(0, 2), "---");
    EXPECT_EQ(Dm->GetVirtualValueString(0, 3), "4,50");
}

TEST_F(IVC, DeviceCalibrationIsTakenFieldByField) {
    EXPECT_FALSE(Dm->GetCalibrationReceived());
    EXPECT_TRUE(Dm->AddCalibration("7901;1.5;2.5;x;-4.25"));
    EXPECT_TRUE(Dm->GetCalibrationReceived());
    const TChannelValues received = Dm->GetCalibration();
    EXPECT_DOUBLE_EQ(received[0], 0.0); // channel 1 never has one
    EXPECT_DOUBLE_EQ(received[1], 2.5);
    EXPECT_DOUBLE_EQ(received[2], 0.0); // unreadable
    EXPECT_DOUBLE_EQ(received[3], -4.25);
    // Received again but without effect: the 9 for channel 1 is ignored and the 0 equals what the
    // unreadable x had left. The result reports a change, not a successful read.
    EXPECT_FALSE(Dm->AddCalibration("7901;9;2.5;0;-4.25"));
    EXPECT_NE(LogText().find(".AddCalibration 0 2.5 0 -4.25 0 "), std::string::npos);
    EXPECT_NE(LogText().find(", changed=False"), std::string::npos);
}

TEST_F(IVC, AppliedCalibrationResetsOnlyWhenItChanges) {
    Feed({1, 2});
    DmEvents.clear();
    EXPECT_FALSE(Dm->SetCalibrationData(Calibration({5.0}))); // channel 1 stays 0: nothing changed
    EXPECT_EQ(Dm->GetSampleCount(-1, hsNone), 1);
    EXPECT_TRUE(DmEvents.empty());

    // The sampler's log header reads the calibration while the reset is told.
    TChannelValues seen{};
    // Reading back inside the callback checks two things: the new calibration is in place before
    // the reset is told, and the getter can be called from there without blocking.
    Dm->FOnReset = [&](int, TDataManagement*) { seen = Dm->GetAppliedCalibration(); };
    EXPECT_TRUE(Dm->SetCalibrationData(Calibration({5.0, 1.25})));
    EXPECT_EQ(Dm->GetSampleCount(-1, hsNone), 0);
    EXPECT_DOUBLE_EQ(seen[1], 1.25);
    EXPECT_DOUBLE_EQ(seen[0], 0.0);
    // Compared with what is in force, this is the same calibration, so no further reset is due.
    EXPECT_FALSE(Dm->SetCalibrationData(Calibration({0.0, 1.25})));
}

TEST_F(IVC, BufferClearedResetsAndTellsOfLostLines) {
    struct Case {
        std::uint16_t header;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {0x7F22, {}},
        {0x7F23, {"1 5 Source B One or more lines lost due to receive buffer overflow"}},
    };
    for (const Case& c : cases) {
        // Feeds anew in each pass, so that the clearing has a sample and a channel count to
        // remove.
        Feed({1, 2});
        Sampler.Events.clear();
        Dm->BufferCleared(c.header);
        EXPECT_EQ(Dm->GetSampleCount(-1, hsNone), 0);
        EXPECT_EQ(Dm->GetChannelCount(), 0);
        EXPECT_EQ(Sampler.Events, c.events);
    }
    EXPECT_NE(LogText().find(".BufferCleared header=7F23"), std::string::npos);
}

TEST_F(IVC, DifferenceRunsMarkMissingValuesAndWrapTheRing) {
    // Fills the ring once, with a difference of i at position i for channel 2 and a missing value
    // at odd positions for channel 3.
    for (int i = 0; i < RingSize; ++i)
        Feed({10.0, 10.0 + i, i % 2 == 0 ? 1.0 : -9.99});
    Feed({20.0, 25.0, 1.0}); // overwrites position 0
    // The run starts at the last position and wraps: 2047 from the fill, then 25 - 20 = 5 from the
    // overwritten position 0, then 1 from position 1.
    const std::vector<double> run = Dm->GetDiffValues(false, 2, 2047, 3);
    ASSERT_EQ(run.size(), 3U);
    EXPECT_DOUBLE_EQ(run[0], 2047.0);
    EXPECT_DOUBLE_EQ(run[1], 5.0);
    EXPECT_DOUBLE_EQ(run[2], 1.0);
    const std::vector<double> third = Dm->GetDiffValues(false, 3, 0, 2);
    EXPECT_DOUBLE_EQ(third[0], -19.0);
    EXPECT_TRUE(std::isnan(third[1]));
    // A request for more than the ring holds is cut to its size, so no position is returned twice.
    EXPECT_EQ(Dm->GetDiffValues(false, 2, 0, RingSize + 10).size(), static_cast<std::size_t>(RingSize));

    for (const auto& [channel, count] : std::vector<std::pair<int, int>>{{0, 5}, {25, 5}, {2, 0}, {2, -1}})
        EXPECT_TRUE(Dm->GetDiffValues(false, channel, 0, count).empty()) << channel << "/" << count;
}

TEST_F(IVC, NewestValuesFollowTheChannelCount) {
    EXPECT_TRUE(Dm->GetLastDiffValues(false).empty());
    EXPECT_TRUE(Dm->GetLastShortAvgValues(false).empty());
    Feed({10.0, 12.5, -9.99});
    const std::vector<double> last = Dm->GetLastDiffValues(false);
    ASSERT_EQ(last.size(), 3U);
    EXPECT_DOUBLE_EQ(last[0], 0.0);
    EXPECT_DOUBLE_EQ(last[1], 2.5);
    EXPECT_TRUE(std::isnan(last[2]));

    TVirtualFactors weights{};
    weights[1] = 2.0;
    weights[2] = 1.0;
    Dm->SetVirtualFactors(1, weights);
    // One missing channel with a weight other than 0 makes the whole row NaN. Once the weight is 0
    // the channel no longer matters, and the new factors act on the sample already stored: 2 * 2.5
    // = 5 for the difference and 2 * 12.5 = 25 for the interval.
    EXPECT_TRUE(std::isnan(Dm->GetVirtualValue(1, 1, 0))); // channel 3 has no measurement
    EXPECT_TRUE(std::isnan(Dm->GetLastDiffValues(true)[0]));
    weights[2] = 0.0;
    Dm->SetVirtualFactors(1, weights);
    EXPECT_DOUBLE_EQ(Dm->GetLastDiffValues(true)[0], 5.0);
    EXPECT_DOUBLE_EQ(Dm->GetVirtualValue(0, 1, 0), 25.0);
    // An unknown column gives 0, not NaN.
    EXPECT_DOUBLE_EQ(Dm->GetVirtualValue(9, 1, 0), 0.0);
}

TEST_F(IVC, AveragesStayEmptyUntilAdded) {
    Feed({10.0, 12.0});
    Feed({10.0, 12.0}); // the standard level now runs ahead of the average levels
    for (int column = 2; column <= 3; ++column)
        EXPECT_EQ(Dm->GetValueString(column, 2), "---");
    // Average positions never written read as 0 in a run, while the window shows "---" for them.
    EXPECT_EQ(Dm->GetShortAvgValues(false, 1, 0, 2), (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(Dm->GetShortSamplerString(), "");

    // The values are sums and the second argument is their number: 30 / 3 = 10 and 45 / 3 = 15.
    // The sampler string gives each average 26 characters and three decimals.
    Dm->AddShort({30.0, 45.0}, 3);
    EXPECT_EQ(Dm->GetValueString(2, 2), "15,00");
    EXPECT_EQ(Dm->GetValueString(3, 2), "---");
    EXPECT_EQ(Dm->GetLastShortAvgValues(false), (std::vector<double>{10.0, 15.0}));
    EXPECT_EQ(Dm->GetShortAvgValues(false, 2, 0, 1), (std::vector<double>{15.0}));
    EXPECT_EQ(Dm->GetShortSamplerString(), std::string(20, ' ') + "10.000" + std::string(20, ' ') + "15.000");
    EXPECT_EQ(Dm->GetSampleCount(-1, hsShort), 1);
    Dm->AddLong({1.0}, 0); // nothing to divide by
    EXPECT_EQ(Dm->GetSampleCount(-1, hsLong), 0);

    Feed({10.0, 12.0}); // a new sample drops the average strings
    EXPECT_EQ(Dm->GetShortSamplerString(), "");
    // After a reset the old average of 15 must not reappear with the next sample.
    Dm->Reset();
    Feed({10.0, 12.0});
    EXPECT_EQ(Dm->GetValueString(2, 2), "---");
}

TEST_F(IVC, CaptionsAndAvailableColumns) {
    const std::vector<std::string> captions = {"Time Interval [ns]", "Interval Difference [ns]",
                                               "Interval Diff. Short Average [ns]",
                                               "Interval Diff. Long Average [ns]", ""};
    for (std::size_t c = 0; c < captions.size(); ++c)
        EXPECT_EQ(Dm->GetCaption(static_cast<std::uint8_t>(c)), captions[c]);

    // Differences and their averages need a second channel, so a single one offers the interval
    // column alone. A line with only a header is accepted and leaves nothing available.
    const std::vector<std::pair<std::vector<double>, std::vector<bool>>> cases = {
        {{}, {false, false, false, false, false}},
        {{1.0}, {true, false, false, false, false}},
        {{1.0, 2.0}, {true, true, true, true, false}},
    };
    for (const auto& [values, available] : cases) {
        Feed(values);
        for (std::size_t c = 0; c < available.size(); ++c)
            EXPECT_EQ(Dm->IsTypeAvailable(static_cast<std::uint8_t>(c)), available[c])
                << values.size() << " channels, column " << c;
    }
    // The last case left two channels, so channel 3 lies beyond the count and gives an empty
    // string, not the "---" of a missing value.
    EXPECT_EQ(Dm->GetValueString(0, 3), "");
    EXPECT_EQ(Dm->GetValueString(0, 0), "");
    EXPECT_EQ(Dm->GetValueString(4, 1), "");
}

TEST_F(IVC, ReaderSeesOnlyWholeSamples) {
    // Every sample holds channel c = k + c, so every whole sample has the
    // differences 0, 1, 2, 3 to channel 1.
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            // A torn read would show here: channel 1 of a new sample beside channel 4 of the one
            // before gives 2 instead of 3. Before the first sample the list is empty and the loop
            // has nothing to check.
            const std::vector<double> last = Dm->GetLastDiffValues(false);
            for (std::size_t i = 0; i < last.size(); ++i)
                ASSERT_DOUBLE_EQ(last[i], static_cast<double>(i));
            const std::vector<double> run = Dm->GetDiffValues(false, 4, 0, 64);
            for (double v : run)
                ASSERT_TRUE(v == 3.0 || v == 0.0) << v; // written or not yet
        }
    });
    // More samples than the ring has positions, so the reader also meets positions being
    // overwritten.
    for (int k = 0; k < 3000; ++k)
        Feed({k + 1.0, k + 2.0, k + 3.0, k + 4.0});
    // Must precede the join, as the reader loops until it sees the flag.
    done = true;
    reader.join();
}
