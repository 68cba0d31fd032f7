/*
 * Feeds phase and frequency records into a data manager and checks the texts it returns: captions,
 * value strings, raw data and hints. The fixture gives each test a fresh manager whose log uses a
 * point and whose window uses a comma as decimal separator, so an expected text also shows which
 * separator was used. Tests either set a header alone, which is enough for captions and hints, or
 * feed complete samples first, which values need. The mode in the header then decides which kinds
 * have a text and which return an empty string.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "PHM_Probe.h"
#include "data/PHM_DataManagement.h"
#include "fakes/FormatSeparators.h"
#include "fakes/LogCapture.h"

namespace {

TOVN_PhaseValue Ph(std::int64_t periods, double fraction = 0.0) {
    return MakePhase(periods, fraction);
}

std::string Padded(const std::string& text, std::size_t width) {
    // The text must not be longer than width, because the subtraction is unsigned and would wrap
    // to a huge count.
    return std::string(width - text.size(), ' ') + text;
}

struct TTexts : ::testing::Test {
    // Two 10 MHz channels. In the fourth sample channel 1 runs 0.5 Hz fast and
    // channel 2 1/1024 Hz slow (exact binary fractions); each has moved that far
    // from its ideal phase, and channel 2 lags channel 1 by 0.5009765625 periods
    // more than at the start.
    void FeedTwoChannels() {
        ASSERT_TRUE(FeedPhases(dm, ModeHeader(0), {Ph(1000), Ph(2000)}));
        ASSERT_TRUE(FeedPhases(dm, ModeHeader(0), {Ph(1000 + 10000000), Ph(2000 + 10000000)}));
        ASSERT_TRUE(FeedPhases(dm, ModeHeader(0), {Ph(1000 + 20000000), Ph(2000 + 20000000)}));
        // Channel 2 loses one whole period and gets 0.9990234375 back, a net move of -1/1024
        // period. Against channel 1, which gained 0.5, the difference is -0.0009765625 - 0.5 =
        // -0.5009765625.
        ASSERT_TRUE(
            FeedPhases(dm, ModeHeader(0), {Ph(1000 + 30000000, 0.5), Ph(2000 + 30000000 - 1, 0.9990234375)}));
    }
    TSeparators separators; // log '.', window ','
    TLogCapture logs;
    // Declared last because it takes the id of the log capture. Members are destroyed in reverse
    // order, so the manager goes before the log and the separators.
    TPHMProbe dm{logs.Id(), 0, false};
};

} // namespace

TEST_F(TTexts, KindsExistOnlyInTheirReportModes) {
    for (std::int32_t kind = -1; kind <= 6; ++kind)
        EXPECT_FALSE(dm.IsTypeAvailable(kind)) << "no header yet: " << kind;
    // Per mode 0..6, the kinds 0..6 that exist.
    const std::vector<std::string> table = {"1111110", "1111110", "0011000", "0011000",
                                            "0100100", "0100100", "1111110"};
    // Character n of a row answers for kind n. Modes 0, 1 and 6 share the full set, 2 and 3 have
    // only kinds 2 and 3, 4 and 5 only kinds 1 and 4, and kind 6 exists nowhere.
    for (int mode = 0; mode < 7; ++mode) {
        dm.SetHeader(ModeHeader(mode));
        for (std::int32_t kind = 0; kind <= 6; ++kind)
            EXPECT_EQ(dm.IsTypeAvailable(kind), table[static_cast<std::size_t>(mode)][kind] == '1')
                << "mode " << mode << " kind " << kind;
        EXPECT_EQ(dm.IsRawMode(), mode == 6) << mode;
    }
}

TEST_F(TTexts, CaptionsTakeTheirAveragedFormInAveragingModes) {
    struct TCase {
        int mode;
        bool rawAveraging;
        std::int32_t kind;
        std::string caption;
        std::string frequencyCaption;
    };
    // Modes 1, 3 and 5 use the averaged wording by themselves, while mode 6 does so only when raw
    // averaging is on. The mode 2 row turns raw averaging on as well and still expects the plain
    // caption, so the flag must not leak into other modes.
    const std::vector<TCase> cases = {
        {0, false, vkPhaseDiff, "Phase Difference (\u0394 Chan. 1) [Pd]",
         "Phase Difference (\u0394 Chan. 1) [Pd]"},
        {1, false, vkPhase, "Phase Average [Pd]", "Phase Average [Pd]"},
        {6, true, vkPhase, "Phase Average [Pd]", "Phase Average [Pd]"},
        {6, false, vkPhase, "Phase [Pd]", "Phase [Pd]"},
        {2, true, vkFreqAbs, "Absolute Frequency [Hz]", "Frequency [Hz]"},
        {3, false, vkFreqAbs, "Absolute Frequency Avg. [Hz]", "Frequency Avg. [Hz]"},
        {2, false, vkFreqRel, "Relative Frequency Offset", "Relative Frequency Offset"},
        {5, false, vkPhasePrev, "Phase Avg. Difference (\u0394 Chan. n-1) [Pd]",
         "Phase Avg. Difference (\u0394 Chan. n-1) [Pd]"},
        {1, false, vkPhaseRes, "Phase Avg. Residual [ns]", "Phase Avg. Residual [ns]"},
        {0, false, 6, "", ""},
    };
    for (const TCase& tc : cases) {
        dm.SetHeader(ModeHeader(tc.mode));
        dm.RawAveraging = tc.rawAveraging;
        EXPECT_EQ(dm.GetCaption(tc.kind), tc.caption) << tc.mode << "/" << tc.kind;
        EXPECT_EQ(dm.GetCaptionFrequency(tc.kind), tc.frequencyCaption) << tc.mode << "/" << tc.kind;
    }
    EXPECT_EQ(dm.GetRawDataCaption(), "T1   T2   T3");
}

TEST_F(TTexts, ValueTextsOfRealChannels) {
    FeedTwoChannels();
    struct TCase {
        std::int32_t kind;
        std::int32_t channel;
        std::string text;
    };
    // Phase kinds are padded to 26 characters and absolute frequency to 22, while relative
    // frequency is unpadded and always signed. Channel 1 gained 0.5 period in the last second:
    // 10000000.5 Hz, 0.5 / 1e7 = 5E-08 relative, and 0.5 * 100 ns = 50 ns residual. Residuals and
    // the difference to the previous channel keep the point even though the window uses a comma.
    // Kind 6 and channels 0 and 3 lie outside the valid ranges and give an empty text.
    const std::vector<TCase> cases = {
        {vkPhase, 1, Padded("30001000,5000000", 26)},
        {vkFreqAbs, 1, Padded("10000000,50000000000", 22)},
        {vkFreqRel, 1, "+5,0000000E-08"},
        {vkFreqRel, 2, "-9,7656250E-11"},
        {vkPhaseDiff, 2, Padded("-0,5009766", 26)},
        {vkPhasePrev, 2, Padded("-0.5009766", 26)}, // log separator
        {vkPhaseRes, 1, Padded("50.00000", 26)},
        {vkPhaseRes, 2, Padded("-0.09766", 26)},
        {vkPhaseDiff, 1, Padded("0,0000000", 26)},
        {6, 1, ""},
        {vkPhase, 3, ""},
        {vkPhase, 0, ""},
    };
    for (const TCase& tc : cases)
        EXPECT_EQ(dm.GetValueString(tc.kind, tc.channel), tc.text) << tc.kind << "/" << tc.channel;

    // Frequency modes have no phase difference, but the stored one is still shown
    // as the difference to the previous channel (with the 11 decimals a reset sets).
    ASSERT_TRUE(FeedFrequencies(dm, ModeHeader(3), {1e7, 1e7}));
    EXPECT_EQ(dm.GetValueString(vkPhaseDiff, 2), "");
    EXPECT_EQ(dm.GetValueString(vkPhasePrev, 2), Padded("-0.50097656250", 26));
}

TEST_F(TTexts, AbsoluteFrequencyOfZeroAndRelativeWithoutNominalAreEmpty) {
    ASSERT_TRUE(FeedPhases(dm, ModeHeader(0), {Ph(1000)}));
    EXPECT_EQ(dm.GetValueString(vkFreqAbs, 1), "") << "no frequency from the first phase";
    EXPECT_EQ(dm.GetValueString(vkFreqRel, 1), "") << "no nominal frequency yet";
    // The first sample defines the ideal phase, so its residual is a real zero and is shown,
    // unlike the missing frequency.
    EXPECT_EQ(dm.GetValueString(vkPhaseRes, 1), Padded("0.00000", 26));
}

TEST_F(TTexts, VirtualValueTexts) {
    FeedTwoChannels();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A NaN weight makes the result of row 1 NaN, while weight 1 on the first channel makes row 2
    // a copy of channel 1. Both rows are set before the fifth sample so that this sample is
    // computed with them.
    dm.SetVirtualRow(1, {nan});
    dm.SetVirtualRow(2, {1});
    ASSERT_TRUE(
        FeedPhases(dm, ModeHeader(0), {Ph(1000 + 40000000, 1.0), Ph(2000 + 40000000 - 1, 0.998046875)}));
    // A result that is not a number shows as five dashes, which keeps it apart from the empty text
    // of a row without a value.
    for (const std::int32_t kind : {vkFreqAbs, vkFreqRel, vkPhaseRes})
        EXPECT_EQ(dm.GetVirtualValueString(kind, 1), "-----") << kind;
    EXPECT_EQ(dm.GetVirtualValueString(vkFreqAbs, 2), Padded("10000000,50000000000", 22));
    EXPECT_EQ(dm.GetVirtualValueString(vkFreqRel, 2), "+5,0000000E-08");
    // The fraction 1.0 fed for channel 1 is carried into the whole periods: 40001000 + 1.0 reads
    // 40001001. One full period at 10 MHz is also the 100 ns residual below.
    EXPECT_EQ(dm.GetVirtualValueString(vkPhase, 2), Padded("40001001,0000000", 26));
    EXPECT_EQ(dm.GetVirtualValueString(vkPhaseRes, 2), Padded("100.00000", 26));
    // Row 3 never got any factors, and rows 0 and 25 must be turned away as well.
    for (const std::int32_t row : {0, 3, 25})
        EXPECT_EQ(dm.GetVirtualValueString(vkPhase, row), "") << row;
    EXPECT_EQ(dm.GetVirtualValueString(7, 2), "");
}

TEST_F(TTexts, ChannelAboveTheCountIsEmptyWithoutWaitingForTheLock) {
    FeedTwoChannels();
    std::promise<void> locked;
    std::promise<void> asked;
    std::atomic<bool> released{false};
    std::thread holder([&] {
        dm.Lock();
        locked.set_value();
        // Bounded, so that a reader that waits for the lock fails instead of hanging.
        asked.get_future().wait_for(std::chrono::seconds(5));
        // Set before the unlock, so a reader that got in only after waiting for the lock is
        // certain to find it true.
        released = true;
        dm.Unlock();
    });
    locked.get_future().wait();
    const std::string text = dm.GetValueString(vkPhase, 3);
    const std::string raw = dm.GetRawDataString(3);
    // Must be read before asked is fulfilled; afterwards the holder may set released at any moment
    // and the result would be random.
    const bool answeredWhileHeld = !released;
    asked.set_value();
    holder.join();
    EXPECT_TRUE(answeredWhileHeld);
    EXPECT_EQ(text, "");
    EXPECT_EQ(raw, "");
}

TEST_F(TTexts, RawDataStringOfChannelsOfTheSample) {
    FeedTwoChannels();
    EXPECT_EQ(dm.GetRawDataString(2), "  raw 2");
    // The probe would build a text for any number, such as "  raw 0", so the empty results prove
    // that the manager checks the channel before it asks for the text.
    EXPECT_EQ(dm.GetRawDataString(0), "");
    EXPECT_EQ(dm.GetRawDataString(3), "");
}

TEST_F(TTexts, HintsExplainWhatTheModeOrTheChannelLacks) {
    // Only channel 1 gets a nominal frequency. It has to survive the header changes in the loop,
    // since the mode 4 row still expects no phase difference hint for it.
    dm.SetNominal(1, 1e7);
    const std::string missing = "Nominal frequency missing";
    struct TCase {
        int mode;
        std::int32_t channel;
        std::string frequency;
        std::string phaseDiff;
        std::string phaseTheo;
    };
    // A value that the mode lacks is explained before a missing nominal frequency: channel 2 in
    // mode 3 gets the mode text although its nominal is missing too. Channels 0 and 25 are
    // answered like a channel without a nominal frequency.
    const std::vector<TCase> cases = {
        {0, 1, "", "", ""},
        {0, 2, "", missing, missing},
        {1, 25, "", missing, missing},
        {6, 0, "", missing, missing},
        {2, 1, "", "No phase difference value in frequency report mode",
         "No ideal phase value in frequency report mode"},
        {3, 2, "", "No phase difference value in frequency report mode",
         "No ideal phase value in frequency report mode"},
        {4, 1, "No frequency value in phase difference report mode", "",
         "No ideal phase value in phase Difference report mode"},
        {5, 2, "No frequency value in phase difference report mode", missing,
         "No ideal phase value in phase Difference report mode"},
    };
    for (const TCase& tc : cases) {
        dm.SetHeader(ModeHeader(tc.mode));
        EXPECT_EQ(dm.GetFrequencyHint(), tc.frequency) << tc.mode;
        EXPECT_EQ(dm.GetPhaseDiffHint(tc.channel), tc.phaseDiff) << tc.mode << "/" << tc.channel;
        EXPECT_EQ(dm.GetPhaseTheoHint(tc.channel), tc.phaseTheo) << tc.mode << "/" << tc.channel;
    }
}
