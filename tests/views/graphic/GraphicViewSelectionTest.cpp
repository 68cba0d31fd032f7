/*
 * Checks how the controls of a selection form depend on each other when a graphic window is
 * created or changed. FillSources offers the sessions, then the clicks choose the source, the
 * part, the mode and a single or double graphic, and GetChannelSelection returns the resulting
 * mode number for side 1 or 2. A choice can hide or disable others or shorten the right list, so
 * the order of the clicks is part of what is tested. Ok is available while each side in use has a
 * channel.
 */
#include "views/graphic/GraphicViewSelection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "components/OVN_Channels.h"
#include "views/SelectionDialogKit.h"

namespace {

constexpr int CScramblerOff = 0, CScramblerAuto = 1, CScramblerTrim = 2, CScramblerUsed = 3;

class GraphicViewSelectionTest : public SelectionDialogTest {
protected:
    TFormGraphicViewSelection Form;

    // The start value -2 is none of the modes expected here, so a call that leaves mode untouched
    // shows up. -1 is the answer for a side that is not in use.
    std::int32_t Mode(int side) {
        TOVN_ChannelData table;
        std::int32_t mode = -2;
        Form.GetChannelSelection(side, table, mode);
        return mode;
    }
    std::vector<std::string> RightEntries() {
        std::vector<std::string> r;
        for (int i = 0; i < Form.ComboSourceRight->count(); ++i)
            r.push_back(Form.ComboSourceRight->itemText(i).toStdString());
        return r;
    }
    // ModeButtons may hold null entries, which are skipped.
    bool AnyModeEnabled() {
        for (QRadioButton* b : Form.ModeButtons)
            if (b && b->isEnabled()) return true;
        return false;
    }
    // The window kind is set before the sources are filled. A second call on the same form
    // replaces the sessions of the first.
    void NewWindowWith(const std::vector<TSessionItem*>& sessions) {
        Form.SetNewWindow(true);
        Form.FillSources(sessions);
    }
};

TEST_F(GraphicViewSelectionTest, DoubleGraphicNeedsASecondSession) {
    TOVNSessionItem& a = Counter(0, 4, 0);
    NewWindowWith({&a});
    EXPECT_FALSE(Form.rbDouble->isEnabled());
    EXPECT_TRUE(Form.btnOk->isEnabled()) << "one session, its channels and Phase Residual";
    EXPECT_EQ(Mode(1), 6);
    EXPECT_EQ(Mode(2), -1);

    TOVNSessionItem& b = Counter(1, 4, 0);
    NewWindowWith({&a, &b});
    EXPECT_TRUE(Form.rbDouble->isEnabled());
    Click(Form.rbDouble);
    EXPECT_EQ(Form.GetLeftSession(), &a);
    EXPECT_EQ(Form.GetRightSession(), &b);
    // isHidden() reports the widget's own state; isVisible() would be false for any child while
    // the form itself is not shown.
    EXPECT_FALSE(Form.RightChannels->isHidden());
}

TEST_F(GraphicViewSelectionTest, AllanModesAndDoubleGraphicExcludeEachOther) {
    TOVNSessionItem& a = Counter(0, 4, 0);
    TOVNSessionItem& b = Counter(1, 4, 0);
    NewWindowWith({&a, &b});
    Click(Form.rbDouble);
    for (QRadioButton* m : {Form.rbADEVFreq, Form.rbADEVPhaseRes, Form.rbADEVPhaseDiff})
        EXPECT_FALSE(m->isEnabled());
    EXPECT_TRUE(Form.rbFreqAbs->isEnabled());

    Click(Form.rbStandard);
    // Back in the standard graphic the right side no longer counts, although a session was chosen
    // there before.
    EXPECT_EQ(Form.GetRightSession(), nullptr);
    Click(Form.rbADEVFreq);
    EXPECT_TRUE(Form.rbStandard->isChecked());
    EXPECT_FALSE(Form.rbDouble->isEnabled());
    EXPECT_TRUE(Form.cbAdjust256->isHidden());
    // In both cases checked here the mode is 8 plus the Allan mode: 8 with 0, and 10 with 2.
    EXPECT_EQ(Mode(1), 8);
    EXPECT_EQ(Form.GetAllanMode(), 0);
    Click(Form.rbADEVPhaseDiff);
    EXPECT_EQ(Mode(1), 10);
    EXPECT_EQ(Form.GetAllanMode(), 2);
    // Leaving the Allan modes gives back what they blocked, the double graphic and cbAdjust256.
    Click(Form.rbFreqRel);
    EXPECT_TRUE(Form.rbDouble->isEnabled());
    EXPECT_FALSE(Form.cbAdjust256->isHidden());
    EXPECT_EQ(Mode(1), 2);
}

TEST_F(GraphicViewSelectionTest, RightListOffersOnlySessionsWithAMatchingPart) {
    TOVNSessionItem& a = Counter(0, 4, 2);
    TOVNSessionItem& b = Counter(1, 4, 0);
    TOVNSessionItem& c = Counter(2, 4, 2);
    NewWindowWith({&a, &b, &c});
    // The left session A is not offered as its own partner.
    EXPECT_EQ(RightEntries(), (std::vector<std::string>{"B: Lab 1", "C: Lab 2"}));
    // B was made with 0 as its last count and has nothing to match this part, so C remains and
    // becomes the right session below.
    Click(Form.rbIVC);
    EXPECT_EQ(RightEntries(), (std::vector<std::string>{"C: Lab 2"}));
    Click(Form.rbDouble);
    EXPECT_EQ(Form.GetRightSession(), &c);
    EXPECT_EQ(Mode(2), 5);
    EXPECT_FALSE(Form.RightIVCChannels->isHidden());
}

TEST_F(GraphicViewSelectionTest, SensorAndIntervalModesDoNotDependOnTheCheckedModeButton) {
    TSensorSessionItem& sensor = Sensor(0, 6);
    TOVNSessionItem& counter = Counter(1, 4, 2);
    NewWindowWith({&sensor, &counter});
    // A sensor gives mode 3 without any click on a mode button.
    EXPECT_EQ(Mode(1), 3);
    EXPECT_TRUE(Form.SourcePanel->isHidden());
    EXPECT_EQ(Form.LeftChannels->GetMaxChannels(), 6);
    EXPECT_TRUE(Form.btnOk->isEnabled());

    // The left list keeps the order given to FillSources, so index 1 is the counter.
    Form.ComboSourceLeft->setCurrentIndex(1);
    Click(Form.rbFreqAbs);
    EXPECT_EQ(Mode(1), 1);
    Click(Form.rbIVC);
    // The click on rbFreqAbs came before, yet the mode is 5 and not 1: the part overrides the mode
    // button.
    EXPECT_EQ(Mode(1), 5);
    EXPECT_TRUE(Form.gbPHM->isHidden());
    EXPECT_FALSE(Form.rgIVC->isHidden());
    EXPECT_EQ(Form.LeftIVCChannels->GetMaxChannels(), 2);
    EXPECT_TRUE(Form.btnOk->isEnabled());
}

TEST_F(GraphicViewSelectionTest, PhaseTrimOnlyWithATrimmingScrambler) {
    const std::pair<int, bool> cases[] = {
        {CScramblerOff, false}, {CScramblerAuto, false}, {CScramblerTrim, true}, {CScramblerUsed, true}};
    for (auto [scrambler, shown] : cases) {
        TOVNSessionItem& s =
            Counter(static_cast<int>(Counters.size()), 4, 0, HeaderWord(0, CInterval1s, scrambler));
        NewWindowWith({&s});
        EXPECT_EQ(!Form.rbPhaseTrim->isHidden(), shown) << "scrambler " << scrambler;
    }

    TOVNSessionItem& trim = Counter(10, 4, 0, HeaderWord(0, CInterval1s, CScramblerTrim));
    TOVNSessionItem& off = Counter(11, 4, 0, HeaderWord(0, CInterval1s, CScramblerOff));
    NewWindowWith({&trim, &off});
    // Phase trim is chosen while the session allows it. The change of source then hides its
    // button, and the choice has to move to rbPhase, or a mode without a visible button would
    // remain.
    Click(Form.rbPhaseTrim);
    EXPECT_EQ(Mode(1), 4);
    Form.ComboSourceLeft->setCurrentIndex(1);
    EXPECT_TRUE(Form.rbPhaseTrim->isHidden());
    EXPECT_TRUE(Form.rbPhase->isChecked());
    EXPECT_EQ(Mode(1), 6);
}

// An Allan mode chosen before cannot stay with virtual channels, whose buttons
// do not offer it.
TEST_F(GraphicViewSelectionTest, VirtualChoiceHidesPhaseTrimAndAllanModes) {
    TOVNSessionItem& s = Counter(0, 4, 0, HeaderWord(0, CInterval1s, CScramblerTrim));
    AddVirtual(s, false);
    // The description is set before the form is filled, because the button takes its text from it.
    s.VirtualDescription = "Maser - Cs";
    NewWindowWith({&s});
    ASSERT_FALSE(Form.rbPHMvirtual->isHidden());
    EXPECT_EQ(Form.rbPHMvirtual->text().toStdString(), "Maser - Cs");
    Click(Form.rbADEVPhaseRes);
    Click(Form.rbPHMvirtual);
    EXPECT_TRUE(Form.IsVirtual());
    for (QRadioButton* b : {Form.rbPhaseTrim, Form.rbADEVFreq, Form.rbADEVPhaseRes, Form.rbADEVPhaseDiff})
        EXPECT_TRUE(b->isHidden()) << b->objectName().toStdString();
    EXPECT_EQ(Mode(1), 6);
    // The channel list now counts the 2 virtual channels, not the 4 of the session.
    EXPECT_EQ(Form.LeftChannels->GetMaxChannels(), 2);
    EXPECT_TRUE(Form.btnOk->isEnabled());
}

TEST_F(GraphicViewSelectionTest, ChangingAnAllanWindowLeavesOnlyChannelsAndTitle) {
    TOVNSessionItem& s = Counter(0, 4, 2);
    // Presets for an existing window go in after the sources are filled, and SetSessions comes
    // last.
    Form.SetNewWindow(false);
    Form.FillSources({&s});
    TOVN_ChannelData preset = s.Channels;
    // Channel 2 is switched off so that the checks below can tell the preset from a list with
    // everything on.
    preset.SetEnabled(2, false);
    Form.SetChannelSelection(1, preset, 10);
    Form.SetAllanMode(2);
    Form.SetSessions(&s, nullptr);

    EXPECT_FALSE(AnyModeEnabled());
    EXPECT_FALSE(Form.rbPHM->isEnabled());
    EXPECT_FALSE(Form.rbIVC->isEnabled());
    EXPECT_FALSE(Form.ComboSourceLeft->isEnabled());
    EXPECT_FALSE(Form.LabelChildCaption->isHidden());
    // Mode 10 comes from the preset and holds although no mode button is enabled.
    EXPECT_EQ(Mode(1), 10);
    EXPECT_EQ(Form.GetAllanMode(), 2);
    EXPECT_TRUE(Form.LeftChannels->GetEnabled(1));
    EXPECT_FALSE(Form.LeftChannels->GetEnabled(2));
    EXPECT_TRUE(Form.btnOk->isEnabled());
    Click(Form.cbDefaultTitle);
    Form.WindowTitleInput->setText("Allan A");
    EXPECT_EQ(Form.GetWindowTitle(), "Allan A");
}

TEST_F(GraphicViewSelectionTest, OkNeedsAChannelOnEveryUsedSide) {
    TOVNSessionItem& a = Counter(0, 4, 0);
    TOVNSessionItem& b = Counter(1, 4, 0);
    NewWindowWith({&a, &b});
    ASSERT_TRUE(Form.btnOk->isEnabled());
    Click(Form.btnLeftNone);
    EXPECT_FALSE(Form.btnOk->isEnabled());
    ClickChannel(Form.LeftChannels, 3);
    EXPECT_TRUE(Form.btnOk->isEnabled());

    Click(Form.rbDouble);
    // Turning to the double graphic keeps Ok available, so the right side starts with channels
    // already selected.
    ASSERT_TRUE(Form.btnOk->isEnabled());
    Click(Form.btnRightNone);
    EXPECT_FALSE(Form.btnOk->isEnabled());
    ClickChannel(Form.RightChannels, 1);
    EXPECT_TRUE(Form.btnOk->isEnabled());
    // The right side still has channel 1 here, so the left side alone must block Ok.
    Click(Form.btnLeftNone);
    EXPECT_FALSE(Form.btnOk->isEnabled()) << "left side without channel";
    Click(Form.btnLeftAll);
    EXPECT_TRUE(Form.btnOk->isEnabled());
}

TEST_F(GraphicViewSelectionTest, RendersANewDoubleGraphic) {
    TOVNSessionItem& a = Counter(0, 4, 2, HeaderWord(0, CInterval1s, CScramblerTrim));
    // Six channels against four give the two sides lists of different length in the pictures.
    TOVNSessionItem& b = Counter(1, 6, 2);
    AddVirtual(a, false);
    a.VirtualDescription = "A1 - A2";
    NewWindowWith({&a, &b});
    SavePng(Form, "GraphicViewSelection.png");
    Click(Form.rbDouble);
    SavePng(Form, "GraphicViewSelectionDouble.png");
    Click(Form.rbIVC);
    SavePng(Form, "GraphicViewSelectionIVC.png");
}

} // namespace
