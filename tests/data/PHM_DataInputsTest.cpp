/*
 * Checks how the data manager takes in what comes beside the measured phases: digital-input
 * reports, time stamp marks and ready-made averages. Each test gets a new data manager from the
 * fixture, feeds it through calls such as AddDGX, MarkTimeStamp or AddLong, then compares getters,
 * recorded events and log text. Within a test the calls build on each other, because card count,
 * words, marks and ring position persist until Reset, so their order matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PHM_DataFixture.h"

using namespace phmtest;

namespace {

// A digital-input report: the code, its separator, then per card a blank and eight hex digits.
std::string DGXLine(const std::vector<std::uint32_t>& words) {
    std::string line = "7100;";
    // Each word adds nine characters, so {1, 2} gives "7100; 00000001 00000002".
    for (const std::uint32_t w : words)
        line += FormatNumberText('.', " %08X", w);
    return line;
}

struct TInputs : TPHMFixture {
    TInputs() {
        // The base fixture has already built dm when this runs. An event is kept as "code:value",
        // so "5:2" is code 5 with two cards.
        dm->FOnDGX = [this](int code, int value) {
            DGXEvents.push_back(std::to_string(code) + ":" + std::to_string(value));
        };
    }
    std::vector<std::string> DGXEvents;
};

} // namespace

TEST_F(TInputs, DigitalInputCardsAreNineCharactersEach) {
    struct TCase {
        std::string line;
        std::int32_t cards;
        std::vector<std::string> events;
    };
    const std::string two = DGXLine({0x12345678, 0xABCDEF01});
    // The cases share one data manager and must stay in this order: the last expects no event only
    // because the case before it already left the count at 8.
    for (const TCase& tc : {
             TCase{two, 2, {"5:2"}},
             TCase{two.substr(0, two.size() - 1), 1, {"5:1"}}, // an incomplete group is ignored
             TCase{DGXLine({1, 2, 3, 4, 5, 6, 7, 8, 9}), 8, {"5:8"}},
             TCase{DGXLine({1, 2, 3, 4, 5, 6, 7, 8}), 8, {}}, // same count: no event
         }) {
        DGXEvents.clear();
        EXPECT_TRUE(dm->AddDGX(tc.line)) << tc.line;
        EXPECT_EQ(dm->GetDGXCount(), tc.cards) << tc.line;
        EXPECT_EQ(DGXEvents, tc.events) << tc.line;
    }
    EXPECT_EQ(dm->GetDGXValue(1), 1u);
    EXPECT_EQ(dm->GetDGXValue(8), 8u);
    EXPECT_EQ(dm->GetDGXValue(9), 0u) << "a ninth card is never taken";
    EXPECT_EQ(dm->GetDGXValue(0), 0u);
    const std::string log = logs.Text();
    EXPECT_NE(log.find("TPHM_DataManagement[1/False].AddDGX invalid DGXCount9 -> 8"), std::string::npos);
    // The count changed three times, to 2, 1 and 8; the repeated 8 logs nothing more.
    EXPECT_EQ(CountOf(log, ": DGXCount="), 3);
    EXPECT_EQ(CountOf(log, "ERROR: "), 1);
}

TEST_F(TInputs, DuringAPLLErrorAChangedCardCountIsRefusedButTheWordsAreTaken) {
    ASSERT_TRUE(dm->AddDGX(DGXLine({1, 2})));
    dm->SetPLLError(true);
    EXPECT_FALSE(dm->AddDGX(DGXLine({0xA, 0xB, 0xC})));
    // The refused line leaves the count at 2, yet its third word can be read at index 3, so a
    // readable word does not prove that its card is counted.
    EXPECT_EQ(dm->GetDGXCount(), 2);
    EXPECT_EQ(dm->GetDGXValue(1), 0xAu);
    EXPECT_EQ(dm->GetDGXValue(3), 0xCu);
    EXPECT_FALSE(dm->AddDGX(DGXLine({1, 2, 3, 4, 5, 6, 7, 8, 9})));
    EXPECT_EQ(dm->GetDGXValue(4), 0u) << "too many cards during a PLL error: nothing taken";
    // Two cards match the count kept from before the error, so the line is accepted without a
    // second event.
    EXPECT_TRUE(dm->AddDGX(DGXLine({0xD, 0xE})));
    EXPECT_EQ(DGXEvents, (std::vector<std::string>{"5:2"}));
    EXPECT_NE(logs.Text().find(".AddDGX invalid DGXCount3 -> ignore during PLL error"), std::string::npos);
}

TEST_F(TInputs, AWordThatIsNotHexadecimalRaisesAfterTheEarlierCards) {
    EXPECT_THROW(dm->AddDGX("7100; 00000011 0000XY22"), EConvertError);
    EXPECT_EQ(dm->GetDGXValue(1), 0x11u);
    // The exception comes before the count is updated: word 1 is already stored while the count is
    // still 0.
    EXPECT_EQ(dm->GetDGXCount(), 0);
    EXPECT_TRUE(dm->AddDGX(DGXLine({5})));
}

TEST_F(TInputs, InputTextTurnsIntoDashesAfterEachSample) {
    ASSERT_TRUE(dm->AddDGX(DGXLine({1, 2, 3})));
    EXPECT_EQ(dm->GetDGXText(), " 00000001 00000002 00000003");
    // A completed sample blanks the text but keeps one group of dashes for each of the three
    // cards.
    ASSERT_TRUE(Step(CPhase1s, {Ph(1000)}));
    EXPECT_EQ(dm->GetDGXText(), " -------- -------- --------");

    // A reset forgets the count, so the next report counts as new cards.
    DGXEvents.clear();
    dm->Reset();
    EXPECT_EQ(dm->GetDGXCount(), 0);
    ASSERT_TRUE(dm->AddDGX(DGXLine({1, 2, 3})));
    EXPECT_EQ(DGXEvents, (std::vector<std::string>{"5:3"}));
}

TEST_F(TInputs, TimeStampMarksCountTheSamplesSinceTheMark) {
    const auto samples = [this](int n) {
        for (int i = 0; i < n; ++i)
            dm->NextSample(hsNone);
    };
    EXPECT_EQ(dm->GetNewCountTimeStamp(-1), 0);
    EXPECT_NE(logs.Text().find(".GetNewCountTimeStamp keine TimeStamps da -> 0"), std::string::npos);

    samples(90);
    dm->MarkTimeStamp(25);
    EXPECT_EQ(dm->GetTimeStampCount(), 0) << "only counts divisible by 10 mark";
    dm->MarkTimeStamp(30);
    EXPECT_EQ(dm->GetTimeStampCount(), 1);
    samples(10);
    EXPECT_EQ(dm->GetNewCountTimeStamp(-1), 10);

    // A mark on the sample being built has no sample behind it yet.
    dm->MarkTimeStamp(40);
    EXPECT_EQ(dm->GetNewCountTimeStamp(-1), 0);
    EXPECT_NE(logs.Text().find(".GetNewCountTimeStamp TimeStamp da aber Messwert nicht  -> 0"),
              std::string::npos);
    samples(1);
    EXPECT_EQ(dm->GetNewCountTimeStamp(-1), 1);

    // Long after the ring wrapped the count still runs from the mark.
    samples(3000 - 101 - 10);
    dm->MarkTimeStamp(0);
    samples(10);
    EXPECT_EQ(dm->GetSampleCount(-1, hsNone), RingSize);
    EXPECT_EQ(dm->GetNewCountTimeStamp(-1), 10);
    // A mark older than the ring still counts every sample since.
    samples(RingSize + 52);
    EXPECT_EQ(dm->GetNewCountTimeStamp(-1), RingSize + 62);

    dm->Reset();
    EXPECT_EQ(dm->GetTimeStampCount(), 0);
    EXPECT_EQ(dm->GetNewCountTimeStamp(-1), 0);
}

TEST_F(TInputs, LastTimeStampIsTheNewestDeviceTimeInWholeSeconds) {
    EXPECT_EQ(dm->GetLastTimeStamp(), 0);
    EXPECT_EQ(dm->GetNewestDeviceMs(), -1);
    // 1999 ms gives 1, not 2: the seconds are cut off, not rounded.
    ASSERT_TRUE(Step(CPhase1s, {Ph(1000)}, 1999));
    EXPECT_EQ(dm->GetLastTimeStamp(), 1);
    EXPECT_EQ(dm->GetNewestDeviceMs(), 1999);
    ASSERT_TRUE(Step(CPhase1s, {Ph(10001000)}, 3000));
    EXPECT_EQ(dm->GetLastTimeStamp(), 3);
}

TEST_F(TInputs, AveragesFillTheirOwnLevels) {
    std::vector<std::string> events;
    dm->FOnLongAvg = [&events, this](TDataManagement* sender) {
        events.push_back(sender == dm.get() ? "long" : "?");
    };
    dm->FOnShortAvg = [&events, this](TDataManagement* sender) {
        events.push_back(sender == dm.get() ? "short" : "?");
    };
    // More values than channels: the rest is left out, not written past the ring.
    dm->AddLong(TDoubleArray(30, 4.0), 2);
    dm->AddShort({1.0, 2.0}, 1);
    dm->AddShort({1.0, 2.0}, 1);
    // Each level counts its own entries: one long, two short, and no plain sample from either
    // call.
    EXPECT_EQ(dm->GetSampleCount(-1, hsLong), 1);
    EXPECT_EQ(dm->GetSampleCount(-1, hsShort), 2);
    EXPECT_EQ(dm->GetSampleCount(-1, hsNone), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"long", "short", "short"}));
}
