/*
 * Checks the rules behind the log definition dialog: which data types a counter offers, how
 * checked boxes become an automatic file name, what a source panel contributes to a log, which
 * boxes the templates offer, and how a long path is shortened. The first four tests walk tables of
 * cases, one call and its expected result per row, so a new rule is usually a new row. A type is
 * known by its box's tag throughout, and that tag is also the bit number in a contribution's mask.
 * The tests share no state; the last one measures text, so Qt's application object must exist
 * before it runs.
 */
#include "logging/ui/LogFileDefinition.h"

#include <QApplication>
#include <QFontMetrics>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Four adjacent bools: swapped arguments still compile, so keep to the order theo, freq, phase,
// raw. The facts are marked as a counter's, because without that mark every type is available and
// a row would prove nothing.
TLogTypeFacts Counter(bool theo, bool freq, bool phase, bool raw, int ivc) {
    TLogTypeFacts f;
    f.Counter = true;
    f.PhaseTheoData = theo;
    f.FrequencyData = freq;
    f.PhaseData = phase;
    f.RawDataMode = raw;
    // A count, not a flag: one channel is enough for type 4, while type 5 needs two.
    f.IVCChannels = ivc;
    return f;
}

} // namespace

// Types 0 and 15 hang on the theo phase data, 1 on frequency data, 2 and 6 on phase data, 3 on raw
// data mode, 4 and 5 on the number of interval-counter channels.
TEST(LogFileDefinitionRules, TypeAvailabilityFollowsTheCountersData) {
    const TLogTypeFacts none = Counter(false, false, false, false, 0);
    const struct {
        TLogTypeFacts Facts;
        int Type;
        bool Available;
    } cases[] = {
        // Anything that is no counter offers every type.
        {TLogTypeFacts{}, 0, true},
        {TLogTypeFacts{}, 4, true},
        {none, -1, true},
        {none, 0, false},
        {Counter(true, false, false, false, 0), 0, true},
        {Counter(true, false, false, false, 0), 15, true},
        {none, 15, false},
        {none, 1, false},
        {Counter(false, true, false, false, 0), 1, true},
        {Counter(false, false, true, false, 0), 2, true},
        {Counter(false, false, true, false, 0), 6, true},
        {none, 6, false},
        {none, 3, false},
        {Counter(false, false, false, true, 0), 3, true},
        {Counter(false, false, false, false, 1), 4, true},
        {Counter(false, false, false, false, 1), 5, false},
        {Counter(false, false, false, false, 2), 5, true},
        {none, 4, false},
        // Virtual and unknown types are always there.
        {none, 10, true},
        {none, 17, true},
        {none, 31, true},
    };
    // The message shows only the counter mark and the type, so the two rows for type 5, with one
    // and with two channels, are told apart by the expected value alone.
    for (const auto& c : cases)
        EXPECT_EQ(LogTypeAvailable(c.Facts, c.Type), c.Available)
            << "counter=" << c.Facts.Counter << " type " << c.Type;
}

// The names follow the order of the boxes, not of their tags: 10, 13, 11 gives PhaseResV, ADEVV,
// FreqAbsV. Different tags may share a name, as 2 and 6 do with PhaseDiff, and 16 and 17 with
// PhaseDiffV.
TEST(LogFileDefinitionRules, TypeNamesInBoxOrderOfCheckedAndEnabledBoxes) {
    using B = TLogTypeBoxState;
    const struct {
        // Each box is its name, its tag, whether it is checked and whether it is enabled, in that
        // order.
        std::vector<B> Boxes;
        // Tells apart tags 8 and 9, which both counter panels use: AvgShort when true, IVCAvgShort
        // when false.
        bool Phm;
        const char* Names;
    } cases[] = {
        {{{"A_PHM_cbPhase", 0, false, true}, {"A_PHM_cbFrequency", 1, true, true}}, true, "Freq"},
        {{{"A_PHM_cbPhase", 0, true, true}, {"A_PHM_cbFrequency", 1, true, true}}, true, "PhaseFreq"},
        // A disabled box does not count, checked or not.
        {{{"A_PHM_cbPhase", 0, true, false}, {"A_PHM_cbPhaseDiff", 2, true, true}}, true, "PhaseDiff"},
        {{{"A_PHM_cbPhasePredecessor", 6, true, true}, {"A_PHM_cbRaw1ms", 3, true, true}}, true,
         "PhaseDiffRaw1ms"},
        {{{"A_PHM_cbPhaseResiduum", 15, true, true}, {"A_PHM_cbADEV", 7, true, true}}, true, "PhaseResADEV"},
        {{{"A_PHM_cbAvgShort", 8, true, true}, {"A_PHM_cbAvgLong", 9, true, true}}, true, "AvgShortAvgLong"},
        {{{"A_IVC_cbIVCAvgShort", 8, true, true}, {"A_IVC_cbIVCAvgLong", 9, true, true}}, false,
         "IVCAvgShortIVCAvgLong"},
        {{{"A_IVC_cbIVC", 4, true, true}, {"A_IVC_cbIVCdiff", 5, true, true}}, false, "IVCIVCdiff"},
        {{{"A_PHMV_cbPhaseResVirtual", 10, true, true},
          {"A_PHMV_cbADEVVirtual", 13, true, true},
          {"A_PHMV_cbFreqAbsVirtual", 11, true, true},
          {"A_PHMV_cbFreqRelVirtual", 12, true, true},
          {"A_PHMV_cbPhaseDiffVirtual", 16, true, true},
          {"A_PHMV_cbPhasePrevVirtual", 17, true, true}},
         false,
         "PhaseResVADEVVFreqAbsVFreqRelVPhaseDiffVPhaseDiffV"},
        {{{"A_IVCV_cbIVCVirtual", 14, true, true}}, false, "IVCV"},
        // The sensor box goes by its name (its tag is 0), even in a disabled group.
        {{{"B_cbSensor", 0, true, true}}, false, "Sensor"},
        // Tags from 18 on name nothing; nothing checked names nothing.
        {{{"x", 18, true, true}, {"y", 31, true, true}}, true, ""},
        {{{"A_PHM_cbPhase", 0, false, true}}, true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogTypeNames(c.Boxes, c.Phm), c.Names) << c.Names;
}

// Without types or without source letters the name is empty, rather than a fragment such as
// "_A_1.txt".
TEST(LogFileDefinitionRules, AutomaticFileNameNeedsTypesAndSources) {
    const struct {
        const char* Types;
        const char* Letters;
        // Counted from 0, while the name counts from 1: index 9 ends in "_10.txt".
        int DefIndex;
        const char* Name;
    } cases[] = {
        {"Freq", "A", 0, "Freq_A_1.txt"},
        {"PhaseFreq", "AB", 9, "PhaseFreq_AB_10.txt"},
        {"Sensor", "C", 2, "Sensor_C_3.txt"},
        {"", "A", 0, ""},
        {"Freq", "", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AutoLogFileName(c.Types, c.Letters, c.DefIndex), c.Name) << c.Types << "/" << c.Letters;
}

// Each counted box sets the bit of its tag, so tags 4 and 5 give 0x10 + 0x20 = 0x30. The mask
// alone does not settle the string class: 0x2 is standard from the PHM panel but virtual from the
// PHMV panel.
TEST(LogFileDefinitionRules, PanelGivesItsContribution) {
    using B = TLogTypeBoxState;
    struct TCase {
        const char* Name;
        std::vector<B> Boxes;
        std::vector<bool> Cards;
        const char* Prefix;
        std::uint32_t Types;
        TSamplerStringClass Class;
    };
    const TCase cases[] = {
        {"A_PHM_Panel", {{"A_PHM_cbFrequency", 1, true, true}, {"A_PHM_cbPhase", 0, false, true}}, {}, "A_PHM_",
         0x2u, sscStandard},
        // Only boxes that are checked and enabled count.
        {"A_PHM_Panel", {{"A_PHM_cbFrequency", 1, true, false}, {"A_PHM_cbPhase", 0, true, true}}, {}, "A_PHM_",
         0x1u, sscStandard},
        {"A_PHM_Panel", {{"A_PHM_cbRaw1ms", 3, true, true}}, {}, "A_PHM_", 0x8u, sscSpecial},
        {"A_PHM_Panel", {{"A_PHM_cbAvgShort", 8, true, true}}, {}, "A_PHM_", 0x100u, sscAvgShort},
        {"A_IVC_Panel", {{"A_IVC_cbIVCAvgLong", 9, true, true}}, {}, "A_IVC_", 0x200u, sscAvgLong},
        {"A_IVC_Panel", {{"A_IVC_cbIVC", 4, true, true}, {"A_IVC_cbIVCdiff", 5, true, true}}, {}, "A_IVC_", 0x30u,
         sscStandard},
        {"A_PHMV_Panel", {{"A_PHMV_cbFreqAbsVirtual", 11, true, true}}, {}, "A_PHMV_", 0x800u, sscVirtual},
        {"C_IVCV_Panel", {{"C_IVCV_cbIVCVirtual", 14, true, true}}, {}, "C_IVCV_", 0x4000u, sscVirtual},
        {"B_Panel", {{"B_cbSensor", 0, true, true}}, {}, "B_", 0x1u, sscStandard},
        // A tag beyond 31 lands on its bit modulo 32.
        {"A_PHMV_Panel", {{"x", 33, true, true}}, {}, "A_PHMV_", 0x2u, sscVirtual},
        {"A_PHM_Panel", {{"A_PHM_cbFrequency", 1, true, true}}, {true, false, true}, "A_PHM_", 0x2u,
         sscStandard},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLogPanelContent panel;
        panel.PanelName = c.Name;
        // Neither 0 nor false, so that a contribution which left these fields zeroed would be
        // noticed.
        panel.SessionIndex = 2;
        panel.SourceCopy = true;
        panel.Boxes = c.Boxes;
        // The first and the last of the 24 channels, which catches an index shifted by one at
        // either end.
        panel.Channels[0] = true;
        panel.Channels[23] = true;
        panel.DigitalInputs = c.Cards;
        EXPECT_EQ(LogPanelNamePrefix(c.Name), c.Prefix);
        const TSimpleLogDefinition simple = LogContribution(panel);
        EXPECT_EQ(simple.SessionIndex, 2);
        EXPECT_TRUE(simple.SourceCopy);
        EXPECT_EQ(simple.LogTypes, c.Types);
        EXPECT_EQ(simple.StringClass, c.Class);
        EXPECT_EQ(simple.GetEnabledString(1), "100000000000000000000001");
        // A row may list fewer cards than the 24 places, and the rest stay 0: true, false, true
        // gives "101" and 21 zeros. More than 24 would write past the string.
        std::string cards = "000000000000000000000000";
        for (std::size_t k = 0; k < c.Cards.size(); ++k)
            cards[k] = c.Cards[k] ? '1' : '0';
        EXPECT_EQ(simple.GetEnabledString(3), cards);
        // Channels belong in group 1 and digital inputs in group 3; the other two groups must stay
        // empty.
        EXPECT_EQ(simple.GetEnabledString(2), std::string(24, '0'));
        EXPECT_EQ(simple.GetEnabledString(4), std::string(24, '0'));
    }
}

TEST(LogFileDefinitionRules, TemplatesOfferNoAverageBoxAndRawDataOnlyToExperts) {
    for (std::int32_t k = 0; k < CLogPanelKinds; ++k) {
        const TLogPanelTemplate& t = LogPanelTemplate(static_cast<TLogPanelKind>(k));
        // A template has to sit under its own kind, or a panel would be built with another one's
        // boxes.
        EXPECT_EQ(t.Kind, k);
        for (std::int32_t i = 0; i < t.BoxCount; ++i) {
            const TLogTypeBoxTemplate& box = t.Boxes[i];
            SCOPED_TRACE(box.Name);
            // Averages go by tag, since their box names differ between panels. The other two go by
            // the exact name, so that a virtual ADEV box is not taken for cbADEV.
            const bool average = box.Tag == 8 || box.Tag == 9;
            const bool adev = std::string(box.Name) == "cbADEV";
            const bool raw = std::string(box.Name) == "cbRaw1ms";
            EXPECT_EQ(IsLogBoxOffered(box, false), !average && !adev && !raw);
            EXPECT_EQ(IsLogBoxOffered(box, true), !average && !adev);
        }
    }
    EXPECT_EQ(LogPanelPrefix('A', lpkPHM), "A_PHM_");
    // A sensor has no kind part, and its prefix must not end in a double underscore.
    EXPECT_EQ(LogPanelPrefix('B', lpkSensor), "B_");
    EXPECT_EQ(LogPanelPrefix('C', lpkIVCVirtual), "C_IVCV_");
    // Only the sensor group is disabled, and its one box starts checked.
    EXPECT_FALSE(LogPanelTemplate(lpkSensor).TypesEnabled);
    // In a disabled group the user cannot tick the box, so it has to start checked.
    EXPECT_TRUE(LogPanelTemplate(lpkSensor).Boxes[0].Checked);
    EXPECT_TRUE(LogPanelTemplate(lpkPHM).TypesEnabled);
}

TEST(LogFileDefinitionRules, LongPathsAreShortenedInTheMiddle) {
    const QFont font = QApplication::font();
    const std::string path = "/home/lab/measurements/2026/december/long-term/Freq_A_1.txt";
    // The limits come from the measured width, so the test does not depend on which font is
    // installed.
    const int full = QFontMetrics(font).horizontalAdvance(QString::fromStdString(path));
    EXPECT_EQ(ShortenLogPath(path, font, full + 10), path);
    const std::string shown = ShortenLogPath(path, font, full / 2);
    // Filling the given width exactly is allowed, one pixel more is not.
    EXPECT_LT(QFontMetrics(font).horizontalAdvance(QString::fromStdString(shown)), full / 2 + 1);
    EXPECT_EQ(shown.front(), '/');
    EXPECT_EQ(shown.substr(shown.size() - 4), ".txt");
    // The ellipsis character in UTF-8, three bytes.
    EXPECT_NE(shown.find("\xE2\x80\xA6"), std::string::npos) << shown;
}
