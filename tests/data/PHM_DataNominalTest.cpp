/*
 * Checks how the data manager takes over nominal frequencies, correction factors and raw
 * parameters, and how many resets a change triggers. The tests drive dm from the shared fixture
 * and judge the outcome by its getters and by the text it logs. Mark stores the current end of the
 * log and Since counts a phrase behind that point, so a test marks first, then acts, then counts.
 * Run feeds samples beforehand where a test needs a measured frequency or running Allan engines.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "PHM_DataFixture.h"
#include "core/OVN_RSXSettings.h"

using namespace phmtest;

namespace {

const std::string CAllanReset = "TPHM_DataManagement[1/False].ResetAllan";
const std::string CRawReset = "TOVN_RawData.Reset";

struct TNominal : TPHMFixture {
    // Log lines of a kind written since the last call of Since.
    int Since(const std::string& what) {
        // Counting starts at the position stored by Mark and does not move it, so several calls
        // see the same stretch of log and counts add up until the next Mark. The min keeps substr
        // from throwing should the text be shorter than the mark.
        const std::string text = logs.Text();
        const std::string fresh = text.substr(std::min(FMark, text.size()));
        return CountOf(fresh, what);
    }
    void Mark() { FMark = logs.Text().size(); }
    // One channel near 10 MHz until the Allan engines run.
    void Run(int samples) {
        // The fraction grows with the square of the tick, so the frequency drifts slightly: ticks
        // 0 to 1 gain 10000000.001 periods, ticks 1 to 2 gain 10000000.003. FTick goes on across
        // calls, so a second Run continues the same signal. A failing ASSERT leaves Run, not the
        // calling test.
        for (int s = 0; s < samples; ++s, ++FTick)
            ASSERT_TRUE(Step(CPhase1s,
                             {Ph(1000 + 10000000LL * FTick, 0.001 * static_cast<double>(FTick * FTick))},
                             1000 * (FTick + 1)));
    }
    std::size_t FMark = 0;
    std::int64_t FTick = 0;
};

TRSXSettings Correction(std::initializer_list<std::tuple<int, double, double>> active) {
    TRSXSettings settings;
    for (const auto& [channel, nominal, lo] : active) {
        // Channel numbers start at 1 but the array at 0, so the number passed in must be at least
        // 1.
        TRSXChannel& entry = settings.Channels[static_cast<std::size_t>(channel - 1)];
        entry.NominalFrequency = nominal;
        entry.LOFrequency = lo;
        entry.Active = true;
    }
    settings.Calculate();
    return settings;
}

} // namespace

TEST_F(TNominal, NominalFrequencyOfZeroOrOutsideTheChannelsChangesNothing) {
    struct TCase {
        int channel;
        double value;
    };
    Mark();
    for (const TCase& tc : {TCase{3, 0.0}, TCase{0, 5e6}, TCase{25, 5e6},
                            // An empty settings value reads as NaN.
                            TCase{3, std::numeric_limits<double>::quiet_NaN()},
                            TCase{3, std::numeric_limits<double>::infinity()}}) {
        // Channel 3 is read back even for the cases aimed at 0 and 25, which shows that a bad
        // number does not spill into a valid channel.
        dm->SetNom_Frequ(tc.channel, tc.value);
        EXPECT_EQ(dm->GetNom_Frequ(3), 0.0) << tc.channel << " " << tc.value;
    }
    EXPECT_EQ(Since(".SetNom_Frequ"), 0);
    EXPECT_EQ(Since(CAllanReset), 0);
    EXPECT_EQ(dm->GetRSXFactor(0), 1.0L);
    EXPECT_EQ(dm->GetUserNom_Frequ(25), 0.0);
}

TEST_F(TNominal, TheSameValueMarksItAsUserInputWithoutReset) {
    Run(3);
    const double measured = dm->GetNom_Frequ(1);
    ASSERT_NEAR(measured, 10000000.0, 0.01) << "taken from the first frequency";
    EXPECT_EQ(dm->GetUserNom_Frequ(1), 0.0);
    Mark();
    // Equality with the current value is what spares the reset, so the value read back is passed
    // on unrounded.
    dm->SetNom_Frequ(1, measured);
    EXPECT_EQ(dm->GetUserNom_Frequ(1), measured);
    EXPECT_EQ(Since("TPHM_DataManagement[1/False].SetNom_Frequ[1]="), 1);
    EXPECT_EQ(Since(", UserInput=True"), 1);
    EXPECT_EQ(Since(CAllanReset), 0);
    EXPECT_EQ(Since(CRawReset), 0);

    // The mark is still the one set before the first call, so each count of 1 covers both calls.
    dm->SetNom_Frequ(1, 10000000.5);
    EXPECT_EQ(Since(CAllanReset), 1);
    EXPECT_EQ(Since(CRawReset), 1);
}

TEST_F(TNominal, ChangesInsideNestedUpdatesResetOnceAtTheOuterEnd) {
    Run(10);
    // Must be false beforehand: the reset turns this flag on, so it shows at which EndUpdate the
    // reset happens.
    ASSERT_FALSE(dm->GetAllanIgnoreFrequ());
    Mark();
    dm->BeginUpdate();
    dm->BeginUpdate();
    dm->SetNom_Frequ(1, 10000001.0);
    dm->SetNom_Frequ(2, 5000000.0);
    dm->EndUpdate();
    EXPECT_FALSE(dm->GetAllanIgnoreFrequ()) << "the inner end does not react";
    EXPECT_EQ(Since(CAllanReset), 0);
    dm->EndUpdate();
    EXPECT_TRUE(dm->GetAllanIgnoreFrequ());
    EXPECT_EQ(Since(CAllanReset), 1);
    EXPECT_EQ(Since(CRawReset), 1);
    EXPECT_EQ(Since(".EndUpdate Changes done -> react"), 1);

    Mark();
    dm->EndUpdate();
    EXPECT_EQ(Since(".EndUpdate"), 0) << "an unmatched end writes nothing";
    dm->BeginUpdate();
    dm->EndUpdate();
    EXPECT_EQ(Since(CAllanReset), 0) << "nothing pending any more";
}

TEST_F(TNominal, CorrectionDataSetsFactorsAndNominalFrequencies) {
    Run(4);
    ASSERT_NE(dm->GetFrequGltt(1), 0.0);
    // Both 1 MHz above their LO: one factor of 10, but two nominal frequencies.
    const TRSXSettings first = Correction({{1, 10e6, 9e6}, {2, 5e6, 4e6}, {5, 10e6, 9.5e6}});
    Mark();
    EXPECT_TRUE(dm->AddRSXData(first));
    EXPECT_TRUE(dm->GetRSXReceived());
    EXPECT_FALSE(dm->GetRSXUniform());
    // The factors follow 10 MHz / (nominal - LO): 10 / (10 - 9) = 10, 10 / (5 - 4) = 10 and 10 /
    // (10 - 9.5) = 20.
    EXPECT_EQ(dm->GetRSXFactor(1), 10.0L);
    EXPECT_EQ(dm->GetRSXFactor(2), 10.0L);
    EXPECT_EQ(dm->GetRSXFactor(5), 20.0L);
    EXPECT_EQ(dm->GetUserNom_Frequ(2), 5e6);
    EXPECT_EQ(dm->GetFrequGltt(1), 0.0) << "smoothing restarts with the new nominal";
    EXPECT_EQ(Since(".AddRSXData changed -> reset"), 1);
    EXPECT_EQ(Since(CAllanReset), 2) << "one for the collected changes, one for the reset";

    Mark();
    // Equal data still opens and closes an update, as the counter lines show, but leaves no change
    // to react to.
    EXPECT_FALSE(dm->AddRSXData(first));
    EXPECT_EQ(Since(".AddRSXData"), 0);
    EXPECT_EQ(Since(".BeginUpdate Counter=1"), 1);
    EXPECT_EQ(Since(".EndUpdate Counter=0"), 1);
    EXPECT_EQ(Since(".Reset"), 0);

    // Channel 5 drops out.
    Mark();
    EXPECT_TRUE(dm->AddRSXData(Correction({{1, 10e6, 9e6}, {2, 5e6, 4e6}})));
    EXPECT_EQ(dm->GetRSXFactor(5), 1.0L);
    EXPECT_EQ(Since("TPHM_DataManagement[1/False].AddRSXData PHM-Channel 5, RSX-Factor=1.0"), 1);
    EXPECT_EQ(Since(".AddRSXData PHM-Channel"), 1);
    EXPECT_EQ(Since(".AddRSXData changed -> reset"), 1);

    EXPECT_TRUE(dm->AddRSXData(Correction({{1, 10e6, 9e6}, {3, 10e6, 9e6}})));
    EXPECT_TRUE(dm->GetRSXUniform());

    dm->DeviceOpened();
    EXPECT_EQ(dm->GetRSXFactor(1), 1.0L);
    EXPECT_FALSE(dm->GetRSXReceived());
    // Channel 2 was absent from the last correction set and still keeps its 5e6.
    EXPECT_EQ(dm->GetNom_Frequ(2), 5e6) << "nominal frequencies survive an opening";
}

TEST_F(TNominal, RawParametersReachTheConverterOnlyWhenTheyChange) {
    Mark();
    dm->SetRawParams(10, true);
    EXPECT_EQ(Since("TOVN_RawData.SetRawMs: old=0 new=10"), 1);
    EXPECT_EQ(Since("TOVN_RawData.SetRawAvg: old=False new=True"), 1);
    Mark();
    dm->SetRawParams(10, true);
    EXPECT_EQ(Since("TOVN_RawData.Set"), 0);
    dm->SetRawParams(10, false);
    EXPECT_EQ(Since("TOVN_RawData.SetRawMs"), 0);
    EXPECT_EQ(Since("TOVN_RawData.SetRawAvg"), 1);

    Mark();
    dm->SetRef20MHz(false);
    EXPECT_EQ(Since(".SetRef20MHz"), 0);
    dm->SetRef20MHz(true);
    EXPECT_EQ(Since("TPHM_DataManagement[1/False].SetRef20MHz True"), 1);
    EXPECT_EQ(Since(CAllanReset), 1) << "the data manager reset";
}
