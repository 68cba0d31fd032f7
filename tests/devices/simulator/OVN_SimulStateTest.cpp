/*
 * Checks the simulator state's flash image at its bounds and after a reset, then its noise
 * generator by statistics over a seeded run. Each test builds its own state, so no flash content,
 * serial counter or seed carries over.
 */
#include "devices/simulator/OVN_SimulState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

TEST(TOVN_SimulState, FlashImageNeverReachesPastItsEnd)
{
    TOVN_SimulState state;
    // The image holds 640 bytes, so only the first 40 of these 128 land; the rest are dropped.
    state.WriteFlash(600, std::string(128, '\x5A'));
    EXPECT_EQ(state.ReadFlash(0, 640), std::string(600, '\0') + std::string(40, '\x5A'));
    EXPECT_EQ(state.ReadFlash(512, 128), std::string(88, '\0') + std::string(40, '\x5A'));
    EXPECT_EQ(state.ReadFlash(600, 1000).size(), 40u);
    EXPECT_TRUE(state.ReadFlash(640, 128).empty());
    state.WriteFlash(640, "x");
    state.WriteFlash(100000, "x");
    EXPECT_EQ(state.ReadFlash(0, 640).size(), 640u);

    state.SetDemoOptions(false, false);
    EXPECT_EQ(state.NextFileSerial(), 0x11000001);
    // Reset zeroes the image, turns both demo options back on and restarts the file serials, so
    // 0x11000001 comes again.
    state.Reset(3);
    EXPECT_EQ(state.ReadFlash(0, 640), std::string(640, '\0'));
    EXPECT_TRUE(state.DemoDGX());
    EXPECT_TRUE(state.DemoIVC());
    EXPECT_EQ(state.NextFileSerial(), 0x11000001);
    EXPECT_EQ(state.NextSimulSerial(), 0x10000001);
}

TEST(TOVN_SimulState, NoiseIsNormalWithTheAskedDeviationAndRepeatsWithItsSeed)
{
    TOVN_SimulState state;
    state.Seed(17);
    constexpr int n = 40000;
    double sum = 0.0;
    double squares = 0.0;
    int beyondTwoSigma = 0;
    for (int i = 0; i < n; ++i) {
        const double g = state.Gauss(2.5);
        sum += g;
        squares += g * g;
        if (std::fabs(g) > 5.0)
            ++beyondTwoSigma;
    }
    const double mean = sum / n;
    const double sd = std::sqrt(squares / n - mean * mean);
    // The mean's standard error is 2.5 / sqrt(40000) = 0.0125, so the tolerance spans four of
    // them.
    EXPECT_NEAR(mean, 0.0, 0.05);
    EXPECT_NEAR(sd, 2.5, 0.05);
    // About 4.6 % of a normal distribution lies beyond two deviations.
    EXPECT_NEAR(static_cast<double>(beyondTwoSigma) / n, 0.0455, 0.005);

    // Reseeding must also discard state left by the 40000 draws.
    state.Seed(17);
    const double first = state.Gauss(1.0);
    state.Seed(17);
    EXPECT_EQ(state.Gauss(1.0), first);
    EXPECT_EQ(state.Gauss(0.0), 0.0);
}
