#include "data/OVN_RawData.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct TWords {
    std::uint16_t t1, t2, t3;
};

// One line of one channel per entry.
void FeedLines(TOVN_RawData& raw, const std::vector<TWords>& lines) {
    for (const TWords& w : lines) {
        raw.BeginRawLine();
        raw.Calculate(1, w.t1, w.t2, w.t3);
        raw.EndRawLine();
    }
}

double Value(const TOVN_PhaseValue& p) {
    return static_cast<double>(p.Periods) + p.Fraction;
}

} // namespace

TEST(TOVN_RawData, PhaseIsTheEventCountInterpolatedToTheSamplingMoment) {
    // Line 1 gives no frequency, line 2 measures 10,000 periods per ms (10 MHz).
    // In line 3 the event lies 50 coarse periods minus T1 fine steps before the
    // sampling moment, so the phase is the count minus that time at 10 MHz.
    struct TCase {
        bool ref20;
        double phase3; // hand-computed
    };
    for (const TCase& tc : {
             // 10 MHz: 50 - 4096/8192 = 49.5 reference periods of 100 ns: 49.5 periods.
             TCase{false, 20950.5},
             // 20 MHz: 50 - 4096/4096 = 49 reference periods of 50 ns: 24.5 periods.
             TCase{true, 20975.5},
         }) {
        TOVN_RawData raw(-1);
        raw.SetRef20MHz(tc.ref20);
        raw.SetRawMs(1);
        FeedLines(raw, {{0, 0, 1000}, {0, 0, 11000}});
        EXPECT_EQ(raw.GetFrequency(1), 10000000.0);
        FeedLines(raw, {{4096, 50, 21000}});
        EXPECT_DOUBLE_EQ(Value(raw.GetLastPhase(1)), tc.phase3) << tc.ref20;
        EXPECT_DOUBLE_EQ(Value(raw.GetPhase(1)), tc.phase3) << "a block of one line";
        EXPECT_EQ(raw.GetRawDataString(1), "  1000 0032 5208");
    }
}

TEST(TOVN_RawData, EventCounterWrapsAtSixteenOrSeventeenBits) {
    struct TCase {
        const char* name;
        std::uint16_t t2;
        std::int64_t expected; // periods after the second of two equal counts
    };
    for (const TCase& tc : {TCase{"16 bit", 0x0000, 65536 + 500}, TCase{"17 bit", 0x8000, 131072 + 500},
                            TCase{"17 bit, bit 16 set", 0xA000, 131072 + 65536 + 500}}) {
        TOVN_RawData raw(-1);
        raw.SetRawMs(1);
        for (int line = 0; line < 2; ++line) {
            raw.BeginRawLine();
            // Channel 2 carries no width flag: it follows channel 1 of its group.
            raw.Calculate(1, 0, tc.t2, 500);
            raw.Calculate(2, 0, static_cast<std::uint16_t>(tc.t2 & 0x2000), 500);
            raw.EndRawLine();
        }
        EXPECT_EQ(raw.GetLastPhase(1).Periods, tc.expected) << tc.name;
        EXPECT_EQ(raw.GetLastPhase(2).Periods, raw.GetLastPhase(1).Periods) << tc.name;
    }
}

TEST(TOVN_RawData, BlockGivesTheMeanOfItsPhasesOrItsLastOne) {
    for (const bool average : {true, false}) {
        TOVN_RawData raw(-1);
        raw.SetRawMs(10);
        raw.SetRawAvg(average);
        EXPECT_TRUE(raw.IsPhaseValid()) << "nothing pending before the first line";
        for (std::uint16_t k = 1; k <= 10; ++k) {
            FeedLines(raw, {{0, 0, static_cast<std::uint16_t>(1000 * k)}});
            EXPECT_EQ(raw.IsPhaseValid(), k == 10) << k;
        }
        EXPECT_DOUBLE_EQ(Value(raw.GetPhase(1)), average ? 5500.0 : 10000.0);
        // The next block starts its own sum.
        for (std::uint16_t k = 11; k <= 20; ++k)
            FeedLines(raw, {{0, 0, static_cast<std::uint16_t>(1000 * k)}});
        EXPECT_DOUBLE_EQ(Value(raw.GetPhase(1)), average ? 15500.0 : 20000.0);
    }
}

TEST(TOVN_RawData, WithoutBlockLengthNoPhaseBecomesValid) {
    TOVN_RawData raw(-1);
    for (std::uint16_t k = 1; k <= 5; ++k)
        FeedLines(raw, {{0, 0, static_cast<std::uint16_t>(1000 * k)}});
    EXPECT_FALSE(raw.IsPhaseValid());
    EXPECT_TRUE(PhaseIsZero(raw.GetPhase(1)));
    EXPECT_EQ(raw.GetFrequency(1), 1000000.0) << "frequencies are still measured";
}

TEST(TOVN_RawData, ResidualAgainstTheNominalPhaseAndCorrectionFactor) {
    struct TCase {
        long double factor;
        double residual;
    };
    // T1 = 2048 at 10 MHz is a quarter period; a factor of 2 halves the
    // deviation from the ideal 10 MHz phase.
    for (const TCase& tc : {TCase{1.0L, 0.25}, TCase{2.0L, 0.125}}) {
        TOVN_RawData raw(-1);
        raw.SetRawMs(1);
        raw.SetNom_Frequ(1, 10000000.0);
        raw.SetRSXFactor(1, tc.factor);
        FeedLines(raw, {{0, 0, 1000}, {0, 0, 11000}, {0, 0, 21000}, {0, 0, 31000}});
        EXPECT_NEAR(Value(raw.GetPhaseRel(1)), 0.0, 1e-9);
        FeedLines(raw, {{2048, 0, 41000}});
        EXPECT_NEAR(Value(raw.GetPhaseRel(1)), tc.residual, 1e-9);
        EXPECT_NEAR(Value(raw.GetPhaseRes(1)), tc.residual, 1e-9);
    }
}

TEST(TOVN_RawData, PhaseDifferencesAreZeroedOnRequest) {
    TOVN_RawData raw(-1);
    raw.SetRawMs(1);
    const auto line = [&raw](std::uint16_t c1, std::uint16_t c2) {
        raw.BeginRawLine();
        raw.Calculate(1, 0, 0, c1);
        raw.Calculate(2, 0, 0, c2);
        raw.EndRawLine();
    };
    line(1000, 3000);
    EXPECT_TRUE(PhaseIsZero(raw.GetPhaseDiff(2))) << "the first line takes the zeros";
    line(11000, 13005);
    EXPECT_DOUBLE_EQ(Value(raw.GetPhaseDiff(2)), 5.0);
    EXPECT_DOUBLE_EQ(Value(raw.GetPhasePrev(2)), 5.0);
    EXPECT_TRUE(PhaseIsZero(raw.GetPhaseDiff(1)));
    raw.RequestPhaseDiffZero();
    line(21000, 23012);
    EXPECT_TRUE(PhaseIsZero(raw.GetPhaseDiff(2)));
    EXPECT_TRUE(PhaseIsZero(raw.GetPhasePrev(2)));
    line(31000, 33013);
    EXPECT_DOUBLE_EQ(Value(raw.GetPhaseDiff(2)), 1.0);
}

TEST(TOVN_RawData, DifferencesOfTheFirstBlockStartAtZero) {
    // Zeros taken inside the first block, before any output exists, would leave
    // the difference at the channels' whole count difference (2000 periods).
    TOVN_RawData raw(-1);
    raw.SetRawMs(10);
    for (std::uint16_t k = 1; k <= 20; ++k) {
        raw.BeginRawLine();
        raw.Calculate(1, 0, 0, static_cast<std::uint16_t>(1000 * k));
        raw.Calculate(2, 0, 0, static_cast<std::uint16_t>(2000 + 1000 * k + (k > 10 ? 3 : 0)));
        raw.EndRawLine();
        if (k == 10) {
            EXPECT_TRUE(PhaseIsZero(raw.GetPhaseDiff(2)));
        }
    }
    EXPECT_DOUBLE_EQ(Value(raw.GetPhaseDiff(2)), 3.0);
}

TEST(TOVN_RawData, ReadersOutsideTheChannelsAreEmpty) {
    TOVN_RawData raw(-1);
    raw.SetRawMs(1);
    raw.Calculate(0, 1, 2, 3);
    raw.Calculate(25, 1, 2, 3);
    for (const int c : {0, 25, -1}) {
        EXPECT_TRUE(PhaseIsZero(raw.GetPhase(c)));
        EXPECT_EQ(raw.GetFrequency(c), 0.0);
        EXPECT_EQ(raw.GetRawDataString(c), "");
        EXPECT_EQ(raw.GetNom_Frequ(c), 0.0);
    }
}
