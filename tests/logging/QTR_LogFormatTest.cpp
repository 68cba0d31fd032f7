/*
 * Pins the fixed-width text of a log file character by character: the two caption lines, the data
 * lines and the header blocks. One contribution describes what a source puts into the log, and
 * both the caption and the field functions read it, so a column has to come out equally wide in
 * both or the numbers slip from under their labels. These functions append to what the caller
 * hands them. A source therefore continues where the one before it ended, and a test that reuses a
 * line has to clear it first.
 */
#include "logging/QTR_LogFormat.h"

#include <gtest/gtest.h>

namespace {

// Takes channel and card numbers as a user counts them, from 1, and sets the flag one lower:
// channel 2 is groups[0][1], card 1 is groups[2][0]. A number of 0 would wrap to a huge index.
TLogChannelGroups Channels(std::initializer_list<int> group1, std::initializer_list<int> group3 = {}) {
    TLogChannelGroups groups{};
    for (int c : group1)
        groups[0][static_cast<std::size_t>(c - 1)] = true;
    for (int k : group3)
        groups[2][static_cast<std::size_t>(k - 1)] = true;
    return groups;
}

// Right-aligns a text as the columns do. The value must not be longer than the width: the unsigned
// difference would wrap and the string constructor throw.
std::string Field(const std::string& value, std::size_t width) {
    return std::string(width - value.size(), ' ') + value;
}

TEST(LogFormat, ColumnTableCaptionsWidthsSlotsAndMasks) {
    struct Case {
        int type;
        const char* caption;
        // The slot counts from 1, while the sample texts are indexed from 0: frequency, slot 2, is
        // read from sample[1] in the field tests below. Types may share a slot, as 4 and 8 do, and
        // then print the same text.
        int width, slot;
    };
    const Case cases[] = {
        {0, "Phase [Pd]", 26, 1},
        {1, "Frequency [Hz]", 22, 2},
        {2, "Phase Difference", 26, 3},
        {3, "RawData 1ms", 16, 4},
        {4, "IVC", 15, 1},
        {5, "IVCDiff", 15, 2},
        {6, "Phase Difference", 26, 7},
        {7, "", 0, 8},
        {8, "Short avg", 26, 1},
        {9, "Long avg", 26, 1},
        {10, "V Phase Residual [ns]", 26, 1},
        {11, "V FreqAbs", 22, 2},
        {12, "V FreqRel", 22, 3},
        {13, "", 0, 4},
        {14, "V IVC", 15, 1},
        {15, "Phase Residual [ns]", 26, 9},
        {16, "V Phase Difference", 26, 5},
        {17, "V Phase Difference", 26, 6},
        {18, "", 0, 1},
        {31, "", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(LogTypeCaption(c.type), c.caption);
        EXPECT_EQ(LogTypeWidth(c.type), c.width);
        // Indexed directly, so the table needs an entry for each type up to 31, the unused ones
        // included.
        EXPECT_EQ(CLogColumnSpecs[static_cast<std::size_t>(c.type)].Slot, c.slot);
    }
    // Averages take the interval counter's width on its data; nothing else changes.
    EXPECT_EQ(LogTypeWidth(8, true), 15);
    EXPECT_EQ(LogTypeWidth(9, true), 15);
    EXPECT_EQ(LogTypeWidth(1, true), 22);
    // Types outside 0 to 31 have no table entry; they give width 0 and an empty caption instead of
    // reading past the table.
    EXPECT_EQ(LogTypeWidth(-1), 0);
    EXPECT_EQ(LogTypeWidth(32), 0);
    EXPECT_EQ(LogTypeCaption(32), "");

    // Bit n stands for type n. Types 8, 9 and 14 are in none of the three masks.
    EXPECT_EQ(CPhmLogTypes, (1u << 0 | 1u << 1 | 1u << 2 | 1u << 3 | 1u << 6 | 1u << 7 | 1u << 15));
    EXPECT_EQ(CVirtualPhmLogTypes, (1u << 10 | 1u << 11 | 1u << 12 | 1u << 13 | 1u << 16 | 1u << 17));
    EXPECT_EQ(CIvcLogTypes, (1u << 4 | 1u << 5));
}

TEST(LogFormat, ChannelLabelsFallBackAndAreCutToTheWidth) {
    const std::vector<std::string> names = {"Ref", "DUT", "", "AVeryLongChannelNameIndeed"};
    struct Case {
        int type, width, channel;
        const char* label;
    };
    // An exact fit counts differently by type. "DUT - Ref" has nine characters: type 6 prints it
    // at width 9, type 5 at the same width already falls back to "DUT - 1". For a plain label at
    // width 5, "Ref" is not shorter than 5 - 2, so the number is dropped; at width 6 it stays.
    const Case cases[] = {
        // Number and name while the name is shorter than width - 2, else the name alone.
        {1, 22, 1, "1:Ref"},
        {1, 22, 3, "3:"},
        {1, 8, 4, "AVeryLon"},
        {1, 5, 1, "Ref"},
        {1, 6, 1, "1:Ref"},
        // Difference to channel 1: names, then "name - 1", then the number.
        {2, 26, 2, "DUT - Ref"},
        {5, 9, 2, "DUT - 1"},
        {16, 7, 2, "2 - 1"},
        {2, 9, 4, "4 - 1"},
        // Difference to the preceding channel; channel 1 to itself.
        {6, 26, 2, "DUT - Ref"},
        {17, 26, 1, "Ref - Ref"},
        {6, 9, 2, "DUT - Ref"},
        {6, 8, 2, "2 - 1"},
        {17, 8, 1, "1 - 1"},
        // A channel beyond the table has an empty name.
        {1, 22, 9, "9:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << "/" << c.width << "/" << c.channel);
        // Whatever form is chosen, the label is filled with blanks on the left to the full width,
        // so the next column starts in its place.
        EXPECT_EQ(LogChannelLabel(c.type, c.width, c.channel, names),
                  Field(c.label, static_cast<std::size_t>(c.width)));
    }
}

TEST(LogFormat, CaptionLinesFollowTheColumns) {
    // Short time format: both starts stay 11 characters; the long caption of
    // type 10 on a narrow-named column pushes the type line, which is filled up
    // to the label line after each type.
    TLogCaptionLines lines = LogCaptionStart("HHNNSS", true, true);
    EXPECT_EQ(lines.TypeLine, "#zone UTC  ");
    EXPECT_EQ(lines.LabelLine, "#PHM time  ");

    TLogContribution phm;
    phm.LogTypes = 1u << 1 | 1u << 7;
    phm.Channels = {"Ref", "DUT"};
    phm.Enabled = Channels({2}, {1, 3});
    phm.DigitalInputCards = 2; // card 3 is selected but not there
    AppendLogCaptions(lines, phm, true);
    // After the 11 characters of the start come 13 for the sync time and 9 for the one card
    // present. The two blanks at the end are type 7, which has no column of its own but still
    // takes this gap; the type line must show the same gap.
    const std::string afterPhm = "#PHM time      Sync Time  DGX1   " + Field("2:DUT", 22) + "  ";
    EXPECT_EQ(lines.LabelLine, afterPhm);
    EXPECT_EQ(lines.TypeLine, "#zone UTC  " + std::string(13 + 9, ' ') + Field("Frequency [Hz]", 22) + "  ");

    // No channel selected: the caption still stands and runs ahead.
    TLogContribution ivc;
    ivc.Kind = TLogSourceKind::IvcCounter;
    ivc.LogTypes = 1u << 4 | 1u << 8;
    ivc.Channels = {"A", "B"};
    ivc.Enabled = Channels({});
    AppendLogCaptions(lines, ivc, true);
    EXPECT_EQ(lines.LabelLine, afterPhm);
    // Two captions of 15 characters each, though the label line has not grown. The sync time is
    // asked for here too, but interval-counter data add no column for it.
    EXPECT_EQ(lines.TypeLine.size(), afterPhm.size() + 30);
    EXPECT_EQ(lines.TypeLine.substr(afterPhm.size()), Field("IVC", 15) + Field("Short avg", 15));

    // A sensor: "Sensor" as caption, no sync column.
    TLogCaptionLines sensorLines = LogCaptionStart("YYYY-MM-DD HH:NN:SS.ZZZ", false, false);
    // The start is as wide as the time format, here 23 characters: 8 + 15 for this line, 11 + 12
    // for the other. Shorter formats, even an empty one, leave it at 11.
    EXPECT_EQ(sensorLines.LabelLine, "#PC time" + std::string(15, ' '));
    EXPECT_EQ(sensorLines.TypeLine, "#zone local" + std::string(12, ' '));
    TLogContribution sensor;
    sensor.Kind = TLogSourceKind::Sensor;
    sensor.LogTypes = 1u << 0;
    sensor.Channels = {"T"};
    sensor.Enabled = Channels({1});
    AppendLogCaptions(sensorLines, sensor, true);
    EXPECT_EQ(sensorLines.TypeLine, "#zone local" + std::string(12, ' ') + Field("Sensor", 26));
    EXPECT_EQ(sensorLines.LabelLine, "#PC time" + std::string(15, ' ') + Field("1:T", 26));

    // Virtual types, with the gap of type 13.
    TLogContribution virt;
    virt.LogTypes = 1u << 10 | 1u << 13;
    virt.VirtualChannels = {"v"};
    virt.Enabled = Channels({1});
    TLogCaptionLines v = LogCaptionStart("", false, false);
    AppendLogCaptions(v, virt, false);
    // Without the sync time a counter gets a two-character column for its sync mark, headed " S":
    // 11 + 2 characters stand before the first label.
    EXPECT_EQ(v.LabelLine, "#PC time    S" + Field("1:v", 26) + "  ");
    EXPECT_EQ(v.TypeLine, "#zone local  " + Field("V Phase Residual [ns]", 26) + "  ");
}

TEST(LogFormat, WorkedExampleCaptionsAndLine) {
    TLogContribution lab;
    lab.LogTypes = 1u << 1;
    lab.Channels = {"Ref", "DUT"};
    lab.Enabled = Channels({1, 2});
    TLogCaptionLines lines = LogCaptionStart("YYMMDD HHNNSS,ZZZ", false, false);
    AppendLogCaptions(lines, lab, false);
    // The caption stands over the first channel only; the 22 blanks after it cover the second
    // channel, so both lines end at 17 + 2 + 44 = 63 characters.
    EXPECT_EQ(lines.TypeLine, "#zone local                Frequency [Hz]" + std::string(22, ' '));
    EXPECT_EQ(lines.LabelLine, "#PC time          S                 1:Ref                 2:DUT");

    std::string sample[10];
    sample[1] = "  10000000,12500000000   9999999,50000000000";
    // The first character of sample[0] is the sync mark, and the phase texts follow it, here two
    // blank ones of 26. It is needed even where no phase is logged, since the mark is read from
    // it.
    sample[0] = "1" + std::string(52, ' ');
    std::string line = "231213 214357,123";
    AppendLogFields(line, lab, false, sample, "");
    EXPECT_EQ(line, "231213 214357,123 1  10000000,12500000000   9999999,50000000000");
}

TEST(LogFormat, FieldsPlaceholdersAndShortTexts) {
    TLogContribution phm;
    phm.LogTypes = 1u << 0 | 1u << 1 | 1u << 7;
    phm.Channels = {"a", "b", "c"};
    phm.Enabled = Channels({1, 3}, {2});
    phm.DigitalInputCards = 2;
    std::string sample[10];
    sample[0] = "1" + Field("p1", 26) + Field("p2", 26) + Field("p3", 26);
    // Frequency text short of its third channel.
    sample[1] = Field("f1", 22) + Field("f2", 22) + "  123";
    // Each card's text is 9 characters wide, so card 2 is cut out from character 9 on. It is
    // printed before the channel columns, although type 7 comes after them.
    sample[5] = "card1____card2____";
    std::string line;
    // Channel 3 would begin at character 44 of the frequency text, where only five characters are
    // left. A field cut short is replaced by placeholders, never printed in part.
    AppendLogFields(line, phm, false, sample, "");
    EXPECT_EQ(line, " 1card2____" + Field("p1", 26) + Field("p3", 26) + Field("f1", 22) + " " +
                        std::string(21, '-') + "  ");

    line.clear();
    AppendLogFields(line, phm, true, sample, PadSyncTime("12,5"));
    // A blank and the sync time padded to 12 characters: the same 13 as in the caption line.
    EXPECT_EQ(line.substr(0, 13), "         12,5");

    // No sample: every column keeps its width.
    line.clear();
    AppendLogFields(line, phm, true, nullptr, "");
    EXPECT_EQ(line, " ------------ --------" + (" " + std::string(25, '-')) + (" " + std::string(25, '-')) +
                        (" " + std::string(21, '-')) + (" " + std::string(21, '-')) + "  ");
    line.clear();
    AppendLogFields(line, phm, false, nullptr, "");
    EXPECT_EQ(line.substr(0, 11), " - --------");

    // Interval-counter data: no sync column, no sync mark taken off, averages 15 wide.
    TLogContribution ivc;
    ivc.Kind = TLogSourceKind::IvcCounter;
    ivc.LogTypes = 1u << 4 | 1u << 8;
    ivc.Channels = {"x", "y"};
    ivc.Enabled = Channels({2});
    std::string ivcSample[10];
    ivcSample[0] = Field("1.00", 15) + Field("2.00", 15);
    line.clear();
    AppendLogFields(line, ivc, true, ivcSample, "");
    // Channel 2 is read from character 15, as no mark precedes the texts. Both types read slot 1,
    // hence the same value twice.
    EXPECT_EQ(line, Field("2.00", 15) + Field("2.00", 15));

    // An empty slot text is no sample; a type without channels adds nothing.
    TLogContribution virt;
    virt.LogTypes = 1u << 11 | 1u << 14;
    virt.VirtualChannels = {"v1"};
    virt.Enabled = Channels({1});
    std::string empty[10];
    line.clear();
    AppendLogFields(line, virt, false, empty, "");
    EXPECT_EQ(line, " -" + (" " + std::string(21, '-')));
    // A channel without a value: placeholders, not a blank field.
    std::string blank[10];
    blank[0] = "1";
    blank[1] = std::string(22, ' ');
    line.clear();
    AppendLogFields(line, virt, false, blank, "");
    // The mark is still printed: it comes from sample[0] and does not depend on the channel having
    // a value.
    EXPECT_EQ(line, " 1" + (" " + std::string(21, '-')));

    EXPECT_EQ(PadSyncTime(""), std::string(12, ' '));
    // A sync time longer than 12 characters is kept whole, at the cost of the alignment, rather
    // than cut.
    EXPECT_EQ(PadSyncTime("1234567890123"), "1234567890123");
}

TEST(LogFormat, HeaderBlocksOfEveryKindOfSource) {
    std::vector<std::string> lines;
    AppendLogGeneralHeader(lines, "/data/log/x.txt", "New Day", true, true);
    EXPECT_EQ(lines, (std::vector<std::string>{"#Filename:  /data/log/x.txt", "#Message:   New Day",
                                               "#Time:      PHM time, time zone UTC", "#"}));

    struct Case {
        TLogSourceHeader source;
        std::vector<std::string> lines;
    };
    TLogSourceHeader virt{
        TLogSourceKind::PhmCounter, 1, "", "usb:1", "Phase", "10ms", "Auto", true, 3, false, {}};
    TLogSourceHeader ivc{
        TLogSourceKind::IvcCounter, 2, "Lab", "usb:2", "", "", "", false, 0, true, {"1,5", "-2"}};
    TLogSourceHeader ivcNoCalib = ivc;
    // Calibration values are written only where the interval counter itself is logged; without it
    // they are left out even though they are set.
    ivcNoCalib.LogsIvc = false;
    TLogSourceHeader sensor{TLogSourceKind::Sensor, 3, "T1", "snmp://h", "", "10s", "", false, 0, false, {}};
    // Every block is eight lines long. An entry that does not apply leaves a bare "#" in its
    // place, so the later entries keep their line. The mode of an interval counter reads IVC
    // although its mode text is empty.
    const Case cases[] = {
        {virt,
         {"#Source:    [B]", "#Device:    usb:1", "#Mode:      Phase", "#Interval:  10ms", "#Scrambler: Auto",
          "#Virtual channels: 3", "#", "#"}},
        {ivc,
         {"#Source:    [C: Lab]", "#Device:    usb:2", "#Mode:      IVC", "#", "#", "#IVC-Calib: 1,5  -2  ",
          "#", "#"}},
        {ivcNoCalib,
         {"#Source:    [C: Lab]", "#Device:    usb:2", "#Mode:      IVC", "#", "#", "#", "#", "#"}},
        {sensor, {"#Source:    [D: T1]", "#Device:    snmp://h", "#", "#Interval:  10s", "#", "#", "#", "#"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        AppendLogSourceHeader(got, c.source);
        EXPECT_EQ(got, c.lines);
    }
}

} // namespace
