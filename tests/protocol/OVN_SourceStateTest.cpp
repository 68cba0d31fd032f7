/*
 * Checks the conversion state kept for one source: its starting values, what ResetPhaseData clears
 * and keeps, and which report codes count as data. The reset also reaches outside the state, to
 * the host and to the log, so fakes stand in for both.
 */
#include "protocol/OVN_SourceState.h"

#include <gtest/gtest.h>

#include "fakes/FakeReportHost.h"
#include "fakes/LogCapture.h"

TEST(TReportConversionState, StartsWithoutAHeader) {
    const TReportConversionState s;
    // 0x10000 needs 17 bits, so no two-byte header such as 0x0900 can equal it.
    EXPECT_EQ(s.DataHeader, 0x10000);
    EXPECT_EQ(s.LastDataCode, 0x10000);
    EXPECT_EQ(s.Divisor7901, 1000);
    EXPECT_EQ(s.GetHost().GetUserID(), 255) << "without a device the user id is none";
}

TEST(TReportConversionState, ResetPhaseDataClearsWrapTrackingOnly) {
    TLogCapture log;
    TFakeReportHost host;
    TReportConversionState s;
    // Each field gets a value other than its reset value, or a reset that skipped it would go
    // unnoticed.
    s.Name = "TSourceItem[3]";
    s.LogId = log.Id();
    s.Host = &host;
    s.PeriodOffset[23] = 5;
    s.LastValue[0] = 1.5;
    s.LastExponent[4] = 3;
    s.LastTopNibble[5] = 8;
    s.LastPhase[6] = 2.5;
    s.IVCValue[0] = 7.0;
    s.ChannelDecimals[0] = 9;
    s.DataHeader = 0x0900;
    s.LastDataCode = 0x0900;
    s.FirstDataReceived = true;
    s.dataCounter = 4;

    s.ResetPhaseData();
    EXPECT_EQ(s.PeriodOffset[23], 0);
    EXPECT_EQ(s.LastValue[0], 0.0);
    EXPECT_EQ(s.LastExponent[4], 0);
    EXPECT_EQ(s.LastTopNibble[5], 0);
    EXPECT_EQ(s.LastPhase[6], 0.0);
    EXPECT_EQ(s.DataHeader, 0x10000);
    EXPECT_EQ(s.LastDataCode, 0x10000);
    EXPECT_FALSE(s.FirstDataReceived);
    EXPECT_EQ(s.dataCounter, 0);
    EXPECT_EQ(host.DataChecksResets, 1);
    // Input values and channel decimals must outlive a reset.
    EXPECT_EQ(s.IVCValue[0], 7.0);
    EXPECT_EQ(s.ChannelDecimals[0], 9);
    EXPECT_NE(log.Text().find("TSourceItem[3].ResetPhaseData -> reset data/timestamp checks"),
              std::string::npos);
}

TEST(TReportConversionState, IsDataReport) {
    // Codes below 0x7000 are data; from there on only the listed 0x7015, 0x7016, 0x7114 and 0x7115
    // are.
    const struct {
        std::int32_t Code;
        bool Data;
    } cases[] = {{0x0000, true}, {0x6FFF, true}, {0x7000, false}, {0x7015, true},  {0x7016, true},
                 {0x7114, true}, {0x7115, true}, {0x7900, false}, {0x7F90, false}, {0x8900, false}};
    for (const auto& c : cases) {
        TReportConversionState s;
        s.ReportCode = c.Code;
        EXPECT_EQ(s.IsDataReport(), c.Data) << std::hex << c.Code;
    }
}
