#include "sensors/QTR_SensorDM.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fakes/LogCapture.h"
#include "sensors/SensorSessionKit.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

std::string Field(const std::string& text) {
    return std::string(TQTR_SensorDM::CLogFieldWidth - text.size(), ' ') + text;
}

class SensorDMTest : public ::testing::Test {
protected:
    SensorDMTest() : DM(Log.Id(), 3, false) {
        DM.FOnChannelCount = [this](std::int32_t code, std::int32_t count) {
            Counts.push_back(std::to_string(code) + "/" + std::to_string(count));
        };
        DM.FOnReset = [this](std::int32_t code, TDataManagement*) { Resets.push_back(code); };
    }
    // Channel 1 carries First, First + 1, ... for Count samples.
    void Fill(int first, int count) {
        for (int i = 0; i < count; ++i)
            DM.AddValues({static_cast<double>(first + i)}, 0x0900);
    }
    std::vector<double> Run(std::int32_t channel, std::int32_t start, std::int32_t count) {
        std::vector<double> values{-1.0};
        DM.Lock();
        DM.GetValues(values, channel, start, count);
        DM.Unlock();
        return values;
    }

    TLogCapture Log;
    TRecordingSampler Sampler;
    TQTR_SensorDM DM;
    std::vector<std::string> Counts;
    std::vector<std::int32_t> Resets;
};

} // namespace

TEST_F(SensorDMTest, ChannelCountEventGoesToTheSamplerOnlyWhenACountChanges) {
    EXPECT_TRUE(DM.GetCurrentValues().empty());
    DM.AddValues({1, 2, 3, 4, 5, 6}, 0x0900);
    EXPECT_EQ(DM.GetChannelCount(), 6);
    EXPECT_THAT(DM.GetCurrentValues(), ElementsAre(1, 2, 3, 4, 5, 6));
    DM.AddValues({1, 2, 3, 4, 5, 6}, 0x0900);
    DM.AddValues({7, 8, 9, 10}, 0x0900);
    EXPECT_THAT(DM.GetCurrentValues(), ElementsAre(7, 8, 9, 10));
    EXPECT_THAT(Counts, ElementsAre("2/6", "2/4"));
    const std::vector<std::string> calls = Sampler.TakeCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2], "3 event 1"); // from 6 to 4; not from 0 to 6
    EXPECT_THAT(calls[3], HasSubstr("3 line "));
}

TEST_F(SensorDMTest, EachSampleIsOneLineOfFixedWidthFields) {
    struct TCase {
        char Separator;
        std::vector<double> Values;
        std::string Line;
    };
    const std::vector<TCase> cases = {
        {'.', {1234.5678, -0.004, 21.5}, Field("1234.57") + Field("-0.00") + Field("21.50")},
        {',', {1234.5678}, Field("1234,57")},
        // Beyond five integer digits the exponent form keeps the field readable.
        {'.', {123456.7, -99999.994}, Field("1.2346E+05") + Field("-99999.99")},
        {'.', {1e300, std::nan("")}, Field("1.0000E+300") + Field("NaN")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Line);
        DM.SetLogSeparator(c.Separator);
        DM.AddValues(c.Values, 0x0900);
        EXPECT_THAT(Sampler.TakeLines(), ElementsAre(c.Line));
    }
}

TEST_F(SensorDMTest, ARunPastTheNewestSampleRepeatsItUntilTheRingIsFull) {
    Fill(1, 10); // positions 0..9, the newest at 9
    EXPECT_THAT(Run(1, 7, 10), ElementsAre(8, 9, 10, 10, 10, 10, 10, 10, 10, 10));
    EXPECT_THAT(Log.Text(), HasSubstr("TQTR_SensorDM[3/False].GetValues last index=9 -> keep it"));
    EXPECT_THAT(Run(1, 9, 1), ElementsAre(10));

    Fill(11, RingSize - 10 + 5); // 2,053 samples: the newest (2,053) at position 4
    EXPECT_EQ(DM.GetSampleCount(-1, 0), RingSize);
    EXPECT_THAT(Run(1, 2, 10), ElementsAre(2051, 2052, 2053, 6, 7, 8, 9, 10, 11, 12));
    // A start outside the ring is taken modulo its size.
    EXPECT_THAT(Run(1, RingSize + 2, 3), ElementsAre(2051, 2052, 2053));

    for (const auto& [channel, count] : std::vector<std::pair<int, int>>{{25, 5}, {0, 5}, {1, 0}, {1, -3}})
        EXPECT_TRUE(Run(channel, 0, count).empty()) << channel << "/" << count;
}

TEST_F(SensorDMTest, ANewHeaderClearsTheDataAndTheRecordWithItStarts) {
    Fill(1, 3);
    Sampler.TakeCalls();
    // The interval changed between two records: the ring restarts with this record.
    DM.AddValues({7.25}, 0x0D00);
    EXPECT_EQ(DM.GetHeaderWord(), 0x0D00);
    EXPECT_EQ(DM.GetSampleCount(-1, 0), 1);
    EXPECT_THAT(Run(1, 0, 1), ElementsAre(7.25));
    EXPECT_THAT(Resets, ElementsAre(3));
    EXPECT_THAT(Sampler.TakeCalls(), ElementsAre("3 event 3", "3 line " + Field("7.25")));

    // Without values only the header is taken.
    DM.AddValues({}, 0x0900);
    EXPECT_EQ(DM.GetSampleCount(-1, 0), 0);
    EXPECT_THAT(Sampler.TakeCalls(), ElementsAre("3 event 3"));
    DM.AddValues({}, 0x0900);
    EXPECT_TRUE(Sampler.TakeCalls().empty());
}

TEST_F(SensorDMTest, ARecordOfMoreThan24ValuesKeepsTheFirst24) {
    std::vector<double> values;
    for (int i = 1; i <= 30; ++i)
        values.push_back(i);
    DM.AddValues(values, 0x0900);
    EXPECT_EQ(DM.GetChannelCount(), 24);
    EXPECT_EQ(DM.GetCurrentValues().back(), 24.0);
    EXPECT_EQ(Sampler.TakeLines().at(0).size(), 24 * TQTR_SensorDM::CLogFieldWidth);
    EXPECT_THAT(Log.Text(), HasSubstr("AddValues: 30 values, the first 24 kept"));
}

TEST_F(SensorDMTest, AResetBetweenStoringAndClosingASampleNeverGivesItTheOldContents) {
    // Slot 0 of the rings holds an old sample when the data are reset.
    Fill(1, 3);
    DM.Reset();
    Sampler.TakeLines();
    // The reset of an interval command or a re-open, from the GUI thread, lands
    // right after the record's values went in: the channel-count event of this
    // very record marks that moment.
    bool reset = false;
    DM.FOnChannelCount = [&](std::int32_t, std::int32_t count) {
        if (count == 0 || reset) return;
        reset = true;
        DM.Reset();
    };
    DM.AddValues({7, 8, 9}, 0x0900);
    ASSERT_TRUE(reset);
    EXPECT_THAT(Sampler.TakeLines(), ElementsAre(Field("7.00") + Field("8.00") + Field("9.00")));
    // The reset came after the sample: nothing of it, nor of the old data, is shown.
    EXPECT_EQ(DM.GetSampleCount(-1, 0), 0);
    DM.AddValues({4, 5, 6}, 0x0900);
    EXPECT_THAT(Sampler.TakeLines(), ElementsAre(Field("4.00") + Field("5.00") + Field("6.00")));
    EXPECT_THAT(Run(2, 0, 1), ElementsAre(5.0));
}
