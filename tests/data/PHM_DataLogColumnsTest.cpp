/*
 * Feeds phase, frequency and raw lines into the data management and compares the text records that
 * reach the recording sampler, and the lines sent to the local server, character by character. A
 * test picks the columns with SetSamplerLogTypes, passes lines in, and then reads the last record
 * of kind "std", "virt" or "special" by element index. Nominal frequencies, virtual factors and
 * log types have to be set before the samples they shall affect, because a record is built while
 * its line is taken in. The last test feeds samples while the separator is being switched and
 * looks for mixed separators within one sample.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "PHM_DataFixture.h"
#include "SeparatorSwitcher.h"

using namespace phmtest;

namespace {

// Fixture for the column tests. The sample time is set once and stays for later samples, so
// element 9 can be compared with a literal.
struct TLogColumns : TPHMFixture {
    TLogColumns() {
        dm->SetAddLogStrings(true);
        dm->SetSampleTime("2026-12-14 12:00:02", 46000.5);
    }
    // Two channels at 10 MHz: channel 1 half a period ahead in the second sample.
    void TwoSamples(std::uint16_t header = CPhase1s) {
        // A failing ASSERT leaves just this helper; the test that called it goes on, then with a
        // sample too few.
        ASSERT_TRUE(Step(header, {Ph(1000), Ph(2000)}, 1000));
        // At one second per sample the advance is the frequency: 10001000.5 - 1000 gives
        // 10000000.5 Hz on channel 1, and 10002000 - 2000 gives 10000000 Hz on channel 2.
        ASSERT_TRUE(Step(header, {Ph(10001000, 0.5), Ph(10002000)}, 2000));
    }
};

// An empty field of a 26-character column. The frequency columns are 22 wide and need their own
// blank.
const std::string CBlank26(26, ' ');

} // namespace

TEST_F(TLogColumns, StandardRecordHoldsOneFixedFieldPerChannelInTheLogFormat) {
    // Nominals are fixed beforehand, because otherwise the first measured frequency would become
    // the nominal. Channel 1 would then be judged against 10000000.5 Hz and its half period would
    // not show up as a residual.
    dm->SetNom_Frequ(1, 10000000.0);
    dm->SetNom_Frequ(2, 10000000.0);
    dm->SetSamplerLogTypes(LogTypes({0, 1, 2, 3, 6, 15}));
    TwoSamples();

    const TMultiSamplerStrings r = sampler.Last("std");
    struct TCase {
        std::size_t element;
        std::string expected;
    };
    // Element 0 starts with the sync mark, followed by one 26-character field per channel; element
    // 1 uses 22 characters. In element 2 the difference is zeroed at the first sample: channel 2
    // minus channel 1 was 1000 there and is 10002000 - 10001000.5 = 999.5 now, which leaves -0.5.
    for (const TCase& tc : {
             TCase{0, "1"
                      "      10001000.50000000000"
                      "      10002000.00000000000"},
             TCase{1, "  10000000.50000000000"
                      "  10000000.00000000000"},
             TCase{2, "             0.00000000000"
                      "            -0.50000000000"},
             TCase{3, ""}, // no raw words outside the raw modes
             TCase{4, ""},
             TCase{5, ""},
             TCase{6, "             0.00000000000"
                      "            -0.50000000000"},
             TCase{7, ""},
             // Half a period at 10 MHz is 50 ns.
             TCase{8, std::string(18, ' ') + "50.00000" + std::string(19, ' ') + "0.00000"},
             TCase{9, "2026-12-14 12:00:02"},
         })
        EXPECT_EQ(r[tc.element], tc.expected) << "element " << tc.element;

    // The sync time of the sample goes first; there is no virtual record.
    ASSERT_GE(sampler.Calls.size(), 2u);
    // Counting from the end works since the standard record is the last call of the sample. Device
    // time 2000 ms appears as "2.0" seconds.
    EXPECT_EQ(sampler.Calls[sampler.Calls.size() - 2].kind, "sync");
    EXPECT_EQ(sampler.Calls[sampler.Calls.size() - 2].text, "2.0");
    EXPECT_EQ(sampler.Count("virt"), 0);
}

// The number of decimals gives way, not the width: blank, 15 digits, point and 9 decimals make 26
// characters, where channel 2 still has 11 decimals. The mark is "0" because 1500 ms is not a full
// second.
TEST_F(TLogColumns, PhaseFillingItsFieldKeepsALeadingBlank) {
    dm->SetSamplerLogTypes(LogTypes({0}));
    // Fifteen digits of periods leave no room for a blank in 26 characters.
    ASSERT_TRUE(Step(CPhase1s, {Ph(123456789012345, 0.25), Ph(7)}, 1500));
    EXPECT_EQ(sampler.Last("std")[0], "0"
                                      " 123456789012345.250000000"
                                      "             7.00000000000");
}

// Without a SetSamplerLogTypes call a record still goes out per sample, so the count is 2 although
// the columns stay empty.
TEST_F(TLogColumns, NothingRequestedGivesTheSyncMarkAndSampleTimeOnly) {
    TwoSamples();
    const TMultiSamplerStrings r = sampler.Last("std");
    EXPECT_EQ(r[0], "1");
    EXPECT_EQ(r[9], "2026-12-14 12:00:02");
    for (std::size_t e = 1; e < 9; ++e)
        EXPECT_EQ(r[e], "") << e;
    EXPECT_EQ(sampler.Count("std"), 2);
}

TEST_F(TLogColumns, LocalServerGetsTheFirstFourColumnsBehindSyncMarkAndInputs) {
    // The callback keeps a reference to this local vector while dm belongs to the fixture, so
    // samples may be fed only while the test body runs.
    std::vector<std::pair<int, std::string>> sent;
    dm->FOnTakeLogData = [&sent](std::int32_t, const std::string& text, std::int32_t type, TDateTime) {
        sent.emplace_back(type, text);
    };
    dm->SetLocalServerActive(true);
    ASSERT_TRUE(dm->AddDGX("7100; 0000000F"));
    TwoSamples();
    // The first sample has no frequency yet: only three columns go out.
    ASSERT_EQ(sent.size(), 3u + 4u);
    // Skips the three lines of the first sample and keeps the four of the second. The type numbers
    // run 0, 1, 2 and then 5, so a type is not the position in this list.
    const std::vector<std::pair<int, std::string>> last(sent.begin() + 3, sent.end());
    EXPECT_EQ(last[0].first, 0);
    EXPECT_EQ(last[1].first, 1);
    EXPECT_EQ(last[2].first, 2);
    EXPECT_EQ(last[3].first, 5);
    // The input text of the first sample was turned into dashes after it.
    const std::string prefix = "1 --------";
    EXPECT_EQ(last[0].second, prefix + "      10001000.50000000000      10002000.00000000000");
    EXPECT_EQ(last[1].second, prefix + "  10000000.50000000000  10000000.00000000000");
    EXPECT_EQ(last[3].second.substr(0, prefix.size()), prefix);
    EXPECT_EQ(last[3].second.size(), prefix.size() + 52);
    // Not requested by a logger, still built for the server.
    EXPECT_EQ(sampler.Last("std")[0].size(), 1u + 52u);
}

// The same log types are requested throughout; the mode of the header decides which of them get
// text. Frequency lines carry kHz, so 10000.0 comes out as 10000000 Hz.
TEST_F(TLogColumns, ColumnsFollowTheReportMode) {
    dm->SetSamplerLogTypes(LogTypes({0, 1, 2, 6, 15}));
    ASSERT_TRUE(dm->ExtractData(FrequencyLine(CFrequency1s, {10000.0, 5000.0}), 1000));
    TMultiSamplerStrings r = sampler.Last("std");
    EXPECT_EQ(r[0], "1") << "no phases in frequency modes";
    EXPECT_EQ(r[1], "  10000000.00000000000   5000000.00000000000");
    EXPECT_EQ(r[2], "");
    EXPECT_EQ(r[6], "");
    EXPECT_EQ(r[8], "");

    // Switching the header resets the channels, which is why the frequency column is empty
    // afterwards. The first line after this switch already yields a record, and its difference
    // 3.25 is shown as it stands instead of being zeroed as in a phase mode.
    dm->SetNewHeader(CPhaseDiff1s);
    ASSERT_TRUE(Step(CPhaseDiff1s, {Ph(0), Ph(3, 0.25)}, 1100));
    r = sampler.Last("std");
    EXPECT_EQ(r[0], "0");
    EXPECT_EQ(r[1], "") << "channel 1 has no frequency after the reset";
    EXPECT_EQ(r[2], "             0.00000000000             3.25000000000");
}

TEST_F(TLogColumns, VirtualRecordBlanksRowsWithoutValue) {
    // Row 1 is channel 1 minus channel 2. Row 2 has a NaN factor, so it is defined but can never
    // give a value.
    TVirtualFactors difference{};
    difference[0] = 1;
    difference[1] = -1;
    TVirtualFactors broken{};
    broken[0] = std::numeric_limits<double>::quiet_NaN();
    dm->SetVirtualFactors(1, difference);
    dm->SetVirtualFactors(2, broken);
    dm->SetNom_Frequ(1, 10000000.0);
    dm->SetNom_Frequ(2, 10000000.0);
    dm->SetSamplerLogTypes(LogTypes({10, 11, 12, 13, 16, 17}));
    TwoSamples();

    const TMultiSamplerStrings v = sampler.Last("virt");
    const std::string blank22(22, ' ');
    struct TCase {
        std::size_t element;
        std::string expected;
    };
    // The comparison covers as many characters as the expected text has. Row 1 gives 10000000.5 -
    // 10000000 = 0.5 Hz, and 0.5 Hz over 10 MHz is the +5.0E-08 of the relative column.
    for (const TCase& tc : {
             TCase{0, "1" + std::string(18, ' ') + "50.00000" + CBlank26},
             TCase{1, "         0.50000000000" + blank22},
             // Log separator and sign in every virtual column.
             TCase{2, "        +5.0000000E-08" + blank22},
             TCase{3, ""},
             TCase{5, "             0.50000000000"},
             TCase{9, "2026-12-14 12:00:02"},
         })
        EXPECT_EQ(v[tc.element].substr(0, tc.expected.size()), tc.expected) << "element " << tc.element;
    // Two rows of 22 characters: the row without value keeps its width, so later columns stay
    // aligned, and rows behind the last defined one add nothing.
    EXPECT_EQ(v[1].size(), 44u);
    EXPECT_EQ(v[4].substr(0, 26), "             0.50000000000");
    EXPECT_EQ(v[5].size(), 52u);
    EXPECT_TRUE(sampler.Last("std")[0] == "1") << "no real column requested";
    EXPECT_NE(logs.Text().find(".GenerateSamplerVirtualStringFreqAbs=         0.50000000000"),
              std::string::npos);
}

// Rows 1 and 3 defined, row 2 left empty: row 3 is computed and logged in its
// own place, row 2 is no value.
TEST_F(TLogColumns, AVirtualRowAfterAnEmptyOneIsComputedInItsOwnPlace) {
    TVirtualFactors difference{};
    difference[0] = 1;
    difference[1] = -1;
    TVirtualFactors second{};
    // Row 3 is channel 2 alone with weight 1, so it has to read exactly like channel 2 itself.
    second[1] = 1;
    dm->SetVirtualFactors(1, difference);
    dm->SetVirtualFactors(3, second);
    dm->SetNom_Frequ(1, 10000000.0);
    dm->SetNom_Frequ(2, 10000000.0);
    dm->SetSamplerLogTypes(LogTypes({11}));
    TwoSamples();

    const std::string blank22(22, ' ');
    EXPECT_EQ(sampler.Last("virt")[1], "         0.50000000000" + blank22 + "  10000000.00000000000");
    // The table shows dashes for a row without value, whereas the log fills the field with blanks.
    EXPECT_EQ(dm->GetVirtualValueString(vkFreqAbs, 2), "-----");
    EXPECT_EQ(dm->GetVirtualValueString(vkFreqAbs, 3), dm->GetValueString(vkFreqAbs, 2));
    EXPECT_DOUBLE_EQ(dm->GetVirtualValues(3).Frequency, 10000000.0);
}

// A virtual row that weights a channel without nominal frequency has no
// frequency: the table, the log and the plot all show none.
TEST_F(TLogColumns, VirtualFrequencyOverAChannelWithoutNominalIsNoValueAnywhere) {
    TVirtualFactors sum{};
    sum[0] = 1;
    sum[1] = 1;
    dm->SetVirtualFactors(1, sum);
    dm->SetNom_Frequ(1, 10000000.0);
    dm->SetSamplerLogTypes(LogTypes({11, 12}));
    // One sample is enough and a second one would spoil the case: it would give channel 2 its
    // first frequency and with it a nominal.
    ASSERT_TRUE(Step(CPhase1s, {Ph(1000), Ph(2000)}, 1000));
    ASSERT_EQ(dm->GetNom_Frequ(2), 0.0) << "the first phase gives no frequency yet";

    EXPECT_EQ(dm->GetVirtualValueString(vkFreqAbs, 1), "-----");
    EXPECT_EQ(dm->GetVirtualValueString(vkFreqRel, 1), "-----");
    const TMultiSamplerStrings v = sampler.Last("virt");
    EXPECT_EQ(v[1], std::string(22, ' '));
    EXPECT_EQ(v[2], std::string(22, ' '));
    TDoubleArray values;
    // The write index names the slot of the next sample, so the one before it holds the sample
    // just fed.
    const std::int32_t newest = dm->GetWriteIndex(hsNone) - 1;
    dm->GetFreqAbsValues(values, true, 1, newest, 1);
    ASSERT_EQ(values.size(), 1u);
    // The plot still gets its point, marked as NaN; a 0 would be drawn as a real frequency.
    EXPECT_TRUE(std::isnan(values[0]));
    dm->GetFreqRelValues(values, true, 1, newest, 1);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_TRUE(std::isnan(values[0]));
}

TEST_F(TLogColumns, RawModeHandsTheSpecialRecord) {
    dm->SetNewHeader(CRaw1ms);
    dm->SetRawParams(1, false);
    dm->SetSamplerLogTypes(LogTypes({3, 15}));
    // After the header word comes one field of three 16-bit words per channel. Element 3 repeats
    // them in hex, two blanks before a channel and one between its words.
    const std::string line = "6000" + RawField(0x0010, 0x0020, 0x0100) + RawField(0x0011, 0x0021, 0x0200);
    ASSERT_TRUE(dm->ExtractRawData(line, 5000));
    const TMultiSamplerStrings r = sampler.Last("special");
    EXPECT_EQ(r[0], "1") << "the sync mark alone without phase column";
    EXPECT_EQ(r[1], "");
    EXPECT_EQ(r[3], "  0010 0020 0100  0011 0021 0200");
    // No nominal frequency yet: no residual.
    EXPECT_EQ(r[8], CBlank26 + CBlank26);
    EXPECT_EQ(r[9], "2026-12-14 12:00:02");
    EXPECT_NE(logs.Text().find(".GenerateSamplerStringRawPhaseRes=" + CBlank26 + CBlank26),
              std::string::npos);
}

// The user switches the log separator while the report thread builds samples:
// each sample keeps one separator in every field it hands out (the standard,
// virtual and raw records, the sync time and the data server's lines), so that
// no log line mixes "." and ",".
TEST_F(TLogColumns, EachSampleKeepsOneSeparatorWhileTheUserSwitchesIt) {
    TVirtualFactors difference{};
    difference[0] = 1;
    difference[1] = -1;
    dm->SetVirtualFactors(1, difference);
    dm->SetNom_Frequ(1, 10000000.0);
    dm->SetNom_Frequ(2, 10000000.0);
    dm->SetSamplerLogTypes(LogTypes({0, 1, 2, 6, 10, 11, 12, 15, 16, 17}));
    // Emptied before each sample like sampler.Calls, so that the separators found below belong to
    // one sample.
    std::vector<std::string> served;
    dm->FOnTakeLogData = [&served](std::int32_t, const std::string& text, std::int32_t, TDateTime) {
        served.push_back(text);
    };

    struct TCase {
        const char* lines;
        std::uint16_t header;
        std::function<bool(std::int64_t)> feed;
        const char* record; // the record beside the standard one
    };
    const TCase cases[] = {
        // 10 MHz on both channels, channel 1 a quarter period ahead; 100 ms apart,
        // so that every sample has a sync time.
        {"phase", CPhase1s,
         [this](std::int64_t k) {
             return Step(CPhase1s, {Ph(1000000 * k + 1000, 0.25), Ph(1000000 * k + 2000)}, 100 * k);
         },
         "virt"},
        // 10,000 periods per ms on both channels.
        {"raw", CRaw1ms,
         [this](std::int64_t k) {
             // The counter word is cut to 16 bits and wraps: k = 7 gives 70000, sent as 70000 -
             // 65536 = 4464. The steady advance of 10,000 periods continues across the wrap.
             std::string line = "6000";
             for (int c = 0; c < 2; ++c)
                 line += RawField(0, 0, static_cast<std::uint16_t>(k * 10000 & 0xFFFF));
             return dm->ExtractRawData(line, 100 * k);
         },
         "special"},
    };
    for (const TCase& tc : cases) {
        dm->SetNewHeader(tc.header);
        dm->SetRawParams(1, false);
        TSeparatorSwitcher user;
        int mixed = 0;
        long records = 0;
        std::string example;
        for (std::int64_t k = 1; user.Feeding(); ++k) {
            sampler.Calls.clear();
            served.clear();
            ASSERT_TRUE(tc.feed(k)) << tc.lines << " " << k;
            int found = 0;
            std::string texts;
            for (const TSamplerCall& call : sampler.Calls) {
                records += call.kind == tc.record;
                // The separators are gathered as bits over the whole sample, from call texts,
                // record elements and server lines alike. One separator sets one bit, so 3 means
                // that both occurred.
                found |= SeparatorsIn(call.text);
                texts += call.kind + " " + call.text;
                for (const std::string& element : call.strings) {
                    found |= SeparatorsIn(element);
                    texts += "|" + element;
                }
                texts += "\n";
            }
            for (const std::string& line : served) {
                found |= SeparatorsIn(line);
                texts += "server " + line + "\n";
            }
            user.Sampled(found);
            // mixed++ is evaluated only when found is 3, so it counts the mixing samples, and
            // example keeps the texts of the first one.
            if (found == 3 && mixed++ == 0) example = texts;
        }
        user.Stop();
        EXPECT_EQ(mixed, 0) << tc.lines << " lines; the first sample that mixes:\n" << example;
        // Finding no mixed sample proves little unless the switching really met samples, hence
        // this check and the next one, which wants the second record in over three quarters of
        // them.
        EXPECT_TRUE(user.Enough()) << tc.lines << " lines: " << user.Report();
        EXPECT_GT(records, user.Samples() * 3 / 4) << tc.lines;
    }
}
