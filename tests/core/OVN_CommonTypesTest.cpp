/*
 * Pins down the text conversions and the running statistics declared in core/OVN_CommonTypes.h.
 * The first four tests compare code-to-text functions with literal strings at the edges of their
 * ranges. The buffer tests drive a statistic through SetAmount, AddOverflow, TakeAllChanged and
 * Clear in sequence, so an expectation depends on the calls before it. The last tests treat the
 * wider statistics object with its two nested buffer statistics the same way and compare its
 * complete text form, whose dates are rendered through DateTimeToStr.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/DateTimeUtils.h"
#include "core/OVN_CommonTypes.h"

TEST(OVN_CommonTypes, ResultTextsAtTheEdges) {
    struct Case {
        int code;
        const char* text;
    };
    // Codes 0 and 1 share one text. 45 to 48 are a gap inside the range and get the same fallback
    // text as codes outside it, such as 51 and -1.
    const Case cases[] = {
        {0, "OVN_No_Err"},
        {1, "OVN_No_Err"},
        {2, "OVN_No_Err_Recovered"},
        {16, "OVN_Err_Exception"},
        {44, "OVN_Err_AlreadyConnected"},
        {45, "kein OVN_Result"},
        {46, "kein OVN_Result"},
        {47, "kein OVN_Result"},
        {48, "kein OVN_Result"},
        {49, "OVN_Err_NoWatch"},
        {50, "OVN_Err_WatchErrorMsg"},
        {51, "kein OVN_Result"},
        {255, "kein OVN_Result"},
        {256, "kein OVN_Result"},
        {-1, "kein OVN_Result"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResultToText(c.code), c.text) << c.code;
}

TEST(OVN_CommonTypes, EveryNamedResultHasItsOwnText) {
    std::set<std::string> texts;
    // Starts at 2 because 0 and 1 share a text, which the insert below would report as a repeat.
    for (int code = 2; code <= 50; ++code) {
        if (code >= 45 && code <= 48) continue;
        const std::string text = ResultToText(code);
        // With start position 0, rfind can match only at the beginning, so this is a prefix test
        // that the fallback text would fail.
        EXPECT_EQ(text.rfind("OVN_", 0), 0u) << code;
        EXPECT_TRUE(texts.insert(text).second) << code << " repeats " << text;
    }
    EXPECT_EQ(ResultToText(OVN_System_Err), "OVN_System_Err");
}

TEST(OVN_CommonTypes, CmdResponseTexts) {
    const char* names[] = {"none",    "interval",   "mode",  "scrambler",
                           "channel", "PhaseReset", "Login", "readNVS"};
    for (int kind = 0; kind < 8; ++kind)
        EXPECT_EQ(CmdResponseToText(kind), names[kind]);
    // Beyond the last name the text carries the number itself, so an unexpected kind can still be
    // recognised.
    EXPECT_EQ(CmdResponseToText(8), "unknown 8");
    EXPECT_EQ(CmdResponseToText(255), "unknown 255");
    EXPECT_EQ(CmdResponseToText(crReadNVS), "readNVS");
}

TEST(OVN_CommonTypes, ChannelValueTexts) {
    TChannelValues values;
    // A nonzero fill first, so that the zeros below must come from ClearChannelValues.
    values.fill(7.0);
    ClearChannelValues(values);
    std::string zeros;
    // The last value is followed by a blank too: 24 values of two characters give the 48 checked
    // below.
    for (int i = 0; i < 24; ++i)
        zeros += "0 ";
    EXPECT_EQ(ChannelValuesToText(values), zeros);
    EXPECT_EQ(zeros.size(), 48u);

    values[0] = 1.5;
    values[23] = 0.1;
    const std::string text = ChannelValuesToText(values);
    // The separator is read from the settings because ChannelValuesToText follows the default
    // format and not a fixed point.
    const char sep = DefaultFormatSettings().DecimalSeparator;
    EXPECT_EQ(text.substr(0, 4), std::string("1") + sep + "5 ");
    EXPECT_EQ(text.substr(text.size() - 4), std::string("0") + sep + "1 ");
}

TEST(TOVN_BufferStatistic, HighFollowsTheFillingAllTimeHighThePeak) {
    TOVN_BufferStatistic s;
    struct Step {
        std::uint32_t amount;
        std::uint32_t high;
    };
    // High keeps 100 while the amount falls to 50, drops to 0 when the buffer is empty, and then
    // climbs again from 30.
    const Step steps[] = {{100, 100}, {50, 100}, {0, 0}, {30, 30}};
    s.SetAmount(steps[0].amount);
    // Taking the flag also clears it, so the second call returns false until a new peak arrives.
    EXPECT_TRUE(s.TakeAllChanged());
    EXPECT_FALSE(s.TakeAllChanged());
    const TDateTime peakDate = s.AllTimeHighDate;
    EXPECT_GT(peakDate, 0.0);
    for (const Step& step : steps) {
        s.SetAmount(step.amount);
        EXPECT_EQ(s.Amount, step.amount);
        EXPECT_EQ(s.High, step.high) << step.amount;
        EXPECT_EQ(s.AllTimeHigh, 100u) << step.amount;
    }
    // The loop began with 100 again: an amount equal to the peak is no new peak, so neither the
    // flag nor the date moves.
    EXPECT_FALSE(s.AllChanged);
    EXPECT_EQ(s.AllTimeHighDate, peakDate);

    s.SetAmount(0xFFFFFFF0u); // comparisons are unsigned
    EXPECT_EQ(s.AllTimeHigh, 0xFFFFFFF0u);
}

TEST(TOVN_BufferStatistic, OverflowRestartsThePeakWatch) {
    TOVN_BufferStatistic s;
    s.SetAmount(500);
    s.TakeAllChanged();
    // The flag was taken just before, so the one seen below comes from the overflow, which also
    // drops the peak of 500 and its date to zero.
    s.AddOverflow();
    EXPECT_EQ(s.Overflows, 1);
    EXPECT_GT(s.OverflowDate, 0.0);
    EXPECT_EQ(s.AllTimeHigh, 0u);
    EXPECT_EQ(s.AllTimeHighDate, 0.0);
    EXPECT_TRUE(s.TakeAllChanged());

    s.SetAmount(0);
    // With the peak back at zero, an amount of 1 is enough to set a new one with a fresh date.
    s.SetAmount(1);
    EXPECT_EQ(s.AllTimeHigh, 1u);
    EXPECT_GT(s.AllTimeHighDate, 0.0);
    EXPECT_TRUE(s.AllChanged);

    TOVN_BufferStatistic copy;
    copy.Assign(s);
    EXPECT_EQ(copy.ToText(), s.ToText());
    s.Clear();
    EXPECT_EQ(s.Overflows, 0);
    EXPECT_EQ(s.OverflowDate, 0.0);
    EXPECT_FALSE(s.AllChanged);
}

TEST(TOVN_BufferStatistic, TextForm) {
    TOVN_BufferStatistic s;
    s.SetAmount(1234567);
    // Read back from the object, because the moment at which SetAmount stamped the peak cannot be
    // known beforehand.
    const std::string date = DateTimeToStr(s.AllTimeHighDate, DefaultFormatSettings());
    EXPECT_EQ(s.ToText(),
              "Amount=1.234.567, High=1.234.567, AllTimeHigh=1.234.567, Date=" + date +
                  ", AllChanged=True, Overflows=0, Date=" + DateTimeToStr(0.0, DefaultFormatSettings()));
}

TEST(TOVN_Statistics, DeviceMsIsSetOnce) {
    TOVN_Statistics s;
    EXPECT_EQ(s.DeviceMs, -1);
    s.SetDeviceMs(5000);
    // The first value stays: 7000 is ignored because DeviceMs has left its unset mark of -1.
    s.SetDeviceMs(7000);
    EXPECT_EQ(s.DeviceMs, 5000);
}

TEST(TOVN_Statistics, RestartKeepsTheServerStateClearDoesNot) {
    TOVN_Statistics s;
    s.ServerRunning = true;
    s.ServerClientCount = 3;
    s.ServerDataText = "x";
    s.AddTotalBytes(10);
    s.AddReSync();
    s.SetDeviceMs(5);
    s.ReceiveBuffer.SetAmount(9);
    s.TransmitBuffer.AddOverflow();
    EXPECT_EQ(s.ReSyncs, 1);
    EXPECT_GT(s.LastReSync, 0.0);

    // Of the server fields set above, the running flag alone survives; the client count and the
    // data text are reset with the counters, and RunningSince gets a new stamp.
    s.Restart();
    EXPECT_TRUE(s.ServerRunning);
    EXPECT_GT(s.RunningSince, 0.0);
    EXPECT_EQ(s.TotalBytes, 0);
    EXPECT_EQ(s.ReSyncs, 0);
    EXPECT_EQ(s.LastReSync, 0.0);
    EXPECT_EQ(s.DeviceMs, -1);
    EXPECT_EQ(s.ServerClientCount, 0);
    EXPECT_EQ(s.ServerDataText, "");
    EXPECT_EQ(s.ReceiveBuffer.AllTimeHigh, 0u);
    EXPECT_EQ(s.TransmitBuffer.Overflows, 0);

    s.Clear();
    EXPECT_FALSE(s.ServerRunning);
    EXPECT_EQ(s.RunningSince, 0.0);
}

TEST(TOVN_Statistics, TextFormLeavesOutTheServer) {
    TOVN_Statistics s;
    s.AddTotalBytes(1234567);
    s.SetDeviceMs(-1);
    s.ServerRunning = true;
    s.ServerDataText = "SERVER";
    const std::string zero = DateTimeToStr(0.0, DefaultFormatSettings());
    const std::string buffer = TOVN_BufferStatistic{}.ToText();
    // Comparing the complete text shows that neither the running flag nor "SERVER" gets into it.
    EXPECT_EQ(s.ToText(), "ReceiveBuffer: " + buffer + ", TotalBytes=1.234.567 TransmitBuffer: " + buffer +
                              " ReSyncs=0 at " + zero + " RunningSince " + zero + " DeviceMs=-1");
}
