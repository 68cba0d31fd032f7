/*
 * Checks how text lines of raw counter words become samples, and what happens to lines that cannot
 * be used. Line builds a line whose counts grow steadily with FLine and hands it to
 * ExtractRawData; the tests then look at the sample count, channel values, reported errors, the
 * log and the sampler calls. The fixture sets header and log strings up front, so a test mainly
 * has to choose the raw parameters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PHM_DataFixture.h"

using namespace phmtest;

namespace {

struct TRawLines : TPHMFixture {
    TRawLines() {
        dm->SetNewHeader(CRaw1ms);
        dm->SetAddLogStrings(true);
    }
    // Every channel counts Step periods per line (1 ms), channel c ahead by Skew x (c - 1) per line.
    bool Line(int channels, std::uint16_t skew = 0) {
        std::string line = "6000";
        ++FLine;
        for (int c = 0; c < channels; ++c)
            line += RawField(0, 0, static_cast<std::uint16_t>(FLine * (10000 + skew * c) & 0xFFFF));
        return dm->ExtractRawData(line, FLine);
    }
    std::int64_t FLine = 0;
};

} // namespace

TEST_F(TRawLines, BlocksOfLinesBecomeSamplesAcrossCounterWraps) {
    struct TCase {
        std::uint16_t header; // its interval is the block length
        std::int32_t rawMs;
        int lines;
        std::int32_t samples;
    };
    for (const TCase& tc : {TCase{CRaw1ms, 1, 30, 30}, TCase{0x6300, 10, 100, 10}}) {
        dm->SetNewHeader(tc.header);
        dm->SetRawParams(tc.rawMs, true);
        // Both cases share one data manager, so samples and line counter start over together.
        dm->Reset();
        FLine = 0;
        for (int i = 0; i < tc.lines; ++i)
            ASSERT_TRUE(Line(2)) << i;
        // Samples are lines divided by the block length: 30 / 1 = 30 and 100 / 10 = 10.
        EXPECT_EQ(Samples(), tc.samples) << tc.rawMs;
        EXPECT_EQ(dm->GetChannelCount(), 2);
        // 10,000 periods per ms, through a wrap of the 16-bit count every seven lines.
        EXPECT_DOUBLE_EQ(dm->GetChannelValues(1).Frequency, 10000000.0) << tc.rawMs;
        EXPECT_DOUBLE_EQ(dm->GetChannelValues(2).Frequency, 10000000.0) << tc.rawMs;
    }
    EXPECT_NE(logs.Text().find(".ExtractRawData skip no channels"), std::string::npos)
        << "the first line after a reset is fed, not evaluated";
    EXPECT_TRUE(Errors.empty());
}

TEST_F(TRawLines, LinesOfBadLengthOrWordsAreRefused) {
    dm->SetRawParams(1, false);
    ASSERT_TRUE(Line(2));
    ASSERT_TRUE(Line(2));
    const std::int32_t before = Samples();

    // A channel takes 16 characters after the four of the header, so the length of this line is
    // valid. X is no hex digit, and the good first field must not be taken either.
    const std::string bad = "6000" + RawField(1, 2, 3) + "; 00X1 0002 0003";
    struct TCase {
        std::string line;
        std::string error;
    };
    for (const TCase& tc : {TCase{"6000; 0001 0002", "31 Transfer error. Data lost: %6000; 0001 0002%"},
                            TCase{"60", "31 Transfer error. Data lost: %60%"},
                            TCase{bad, "51 Internal Exception ExtractRawData(EConvertError): "}}) {
        Errors.clear();
        sampler.Calls.clear();
        EXPECT_FALSE(dm->ExtractRawData(tc.line, 5000)) << tc.line;
        ASSERT_EQ(Errors.size(), 1u) << tc.line;
        // Compares just the beginning, which leaves the tail of the conversion message open.
        EXPECT_EQ(Errors[0].substr(0, tc.error.size()), tc.error);
        // Nothing of a refused line is taken: no sample, no record, no channel count.
        EXPECT_EQ(Samples(), before) << tc.line;
        EXPECT_EQ(sampler.Count("special"), 0) << tc.line;
        EXPECT_EQ(dm->GetChannelCount(), 2) << tc.line;
    }
    // Refused lines did not advance FLine, so this count is 10000 above the last accepted one.
    ASSERT_TRUE(Line(2));
    EXPECT_DOUBLE_EQ(dm->GetChannelValues(1).Frequency, 10000000.0) << "the converter kept its state";

    // More than 24 channels: cut with a message.
    Errors.clear();
    // 24 fields of 16 characters make 384; the X is the 385th, and cutting it leaves 24 whole
    // channels.
    std::string longLine = "6000";
    for (int c = 0; c < 24; ++c)
        longLine += RawField(0, 0, 100);
    ASSERT_TRUE(dm->ExtractRawData(longLine + "X", 6000));
    EXPECT_EQ(Errors, (std::vector<std::string>{"31 Raw data too long! Truncated to 384 Bytes!"}));
    EXPECT_EQ(dm->GetChannelCount(), 24);
}

TEST_F(TRawLines, DuringAPLLErrorChangedLinesAreDroppedWithALogLineOnly) {
    dm->SetRawParams(1, false);
    ASSERT_TRUE(Line(2));
    dm->SetPLLError(true);
    EXPECT_FALSE(Line(3));
    // The 17 in the expected message is one field of 16 characters plus the semicolon.
    EXPECT_FALSE(dm->ExtractRawData("6000" + RawField(1, 2, 3) + ";", 10));
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(dm->GetChannelCount(), 2);
    const std::string log = logs.Text();
    EXPECT_NE(log.find(".ExtractRawData invalid channel count old=2, new=3 -> ignore during PLL error"),
              std::string::npos);
    EXPECT_NE(log.find(".ExtractRawData invalid data length17 -> ignore during PLL error"),
              std::string::npos);
    // The PLL error is still set, yet a line with the known two channels is accepted.
    EXPECT_TRUE(Line(2));
}

TEST_F(TRawLines, PhaseDifferenceResetReachesTheRawColumns) {
    dm->SetRawParams(1, false);
    dm->SetSamplerLogTypes(LogTypes({2}));
    // Channel 1 gains 10000 periods per line and channel 2 gains 10001, so the third line is 2
    // ahead of the first. After ResetPhaseDiff the next line becomes the new zero and the one
    // after it shows 1.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Line(2, 1));
    // Channel 2 runs one period per line ahead of channel 1.
    // Eight decimals for a 10 MHz signal.
    EXPECT_EQ(sampler.Last("special")[2].substr(26), "                2.00000000");
    dm->ResetPhaseDiff();
    ASSERT_TRUE(Line(2, 1));
    EXPECT_EQ(sampler.Last("special")[2].substr(26), "                0.00000000");
    ASSERT_TRUE(Line(2, 1));
    EXPECT_EQ(sampler.Last("special")[2].substr(26), "                1.00000000");
}
