/*
 * Checks the dialog in which a source, a kind of table, its columns and its channels are chosen.
 * The tests create sessions through the base class, hand them to one Form, click, and compare the
 * state of the widgets with the choice read back. A new window is prepared with SetNewWindow(true)
 * and FillSources, a change to an existing one with SetNewWindow(false) and SetSession. The chosen
 * kind sets the length of the column vector, and columns and channels together decide whether Ok
 * is enabled.
 */
#include "views/tables/TextViewSelection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "components/OVN_Channels.h"
#include "views/SelectionDialogKit.h"

namespace {

class TextViewSelectionTest : public SelectionDialogTest {
protected:
    TFormTextViewSelection Form;

    // findChild returns nullptr when no check box has exactly this object name, so the names used
    // here have to match the form.
    QCheckBox* Box(const char* name) { return Form.findChild<QCheckBox*>(name); }
    // Asks isHidden because isVisible is false for the children of a form that is not on the
    // screen. isHidden tells what the form itself has switched.
    std::vector<bool> Visible(std::initializer_list<QWidget*> ws) {
        std::vector<bool> r;
        for (QWidget* w : ws)
            r.push_back(!w->isHidden());
        return r;
    }
};

// The tau boxes follow a 1-2-5 series, three boxes to a decade, so box 18 lies six decades above
// box 0: 100 ms x 1000000 = 100000 s, and 5 s leads to 5000000 s.
TEST_F(TextViewSelectionTest, TauCaptionsFollowTheMeasurementInterval) {
    struct Case {
        int intervalIndex;
        std::vector<std::pair<int, const char*>> captions; // tau box index 0..18
    };
    const Case cases[] = {
        {CInterval100ms,
         {{0, "100 ms"}, {1, "200 ms"}, {2, "500 ms"}, {3, "1 s"}, {4, "2 s"}, {18, "100000 s"}}},
        {CInterval5s, {{0, "5 s"}, {18, "5000000 s"}}},
    };
    for (const Case& c : cases) {
        TOVNSessionItem& s = Counter(static_cast<int>(Counters.size()), 4, 0, HeaderWord(0, c.intervalIndex));
        Form.SetNewWindow(true);
        Form.FillSources({&s});
        // The tau boxes start at index 10, behind the six phase columns and the four interval
        // columns.
        for (auto [i, text] : c.captions)
            EXPECT_EQ(Form.ColumnBoxes[10 + i]->text().toStdString(), text) << "interval " << c.intervalIndex;
    }
}

TEST_F(TextViewSelectionTest, IntervalOnlyCounterOffersOnlyTheTwoReachableIntervalColumns) {
    TOVNSessionItem& s = Counter(0, 0, 3);
    Form.SetNewWindow(true);
    Form.FillSources({&s});
    EXPECT_FALSE(Form.rbSourcePHM->isEnabled());
    EXPECT_TRUE(Form.rbSourceIVC->isChecked());
    EXPECT_EQ(Visible({Form.gbColumnsPHM, Form.gbColumnsIVC, Form.gbColumnsADEV, Form.gbPHMType}),
              (std::vector<bool>{false, true, false, false}));
    EXPECT_FALSE(Form.ivcChannels->isHidden());
    EXPECT_TRUE(Form.ovnChannels->isHidden());
    EXPECT_EQ(Form.ivcChannels->GetMaxChannels(), 3);
    // The two boxes out of reach are not hidden but lie below the group's lower edge, so their
    // geometry is what has to be checked. A child's geometry is relative to its parent, hence the
    // comparison with the group's own rect.
    const QRect group = Form.gbColumnsIVC->rect();
    for (const char* name : {"cbIVC", "cbIVCDiff"}) {
        EXPECT_TRUE(Box(name)->isEnabled()) << name;
        EXPECT_TRUE(group.contains(Box(name)->geometry())) << name;
    }
    for (const char* name : {"cbIVCDiffShort", "cbIVCDiffLong"})
        EXPECT_GE(Box(name)->y(), group.height()) << name << " reachable";

    EXPECT_FALSE(Form.btnOk->isEnabled());
    Click(Box("cbIVCDiff"));
    EXPECT_TRUE(Form.btnOk->isEnabled());
    // The vector keeps four entries, with places for the two boxes out of reach.
    EXPECT_EQ(Form.GetColumns(), (std::vector<bool>{false, true, false, false}));
    EXPECT_TRUE(Form.IsIvcStandard());
}

TEST_F(TextViewSelectionTest, RawDataIsOfferedOnlyInExpertModeAndNeedsNoColumn) {
    TOVNSessionItem& s = Counter(0, 4, 0, HeaderWord(6, CInterval1s));
    Form.SetRawDataEnabled(false);
    Form.SetNewWindow(true);
    Form.FillSources({&s});
    EXPECT_TRUE(Form.rbPHMRaw->isHidden());

    Form.SetRawDataEnabled(true);
    Form.SetNewWindow(true);
    Form.FillSources({&s});
    ASSERT_TRUE(Form.rbPHMRaw->isEnabled());
    EXPECT_FALSE(Form.btnOk->isEnabled());
    Click(Form.rbPHMRaw);
    EXPECT_EQ(Visible({Form.gbColumnsPHM, Form.gbColumnsIVC, Form.gbColumnsADEV}),
              (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(Form.btnOk->isEnabled());
    EXPECT_TRUE(Form.IsRawData());
    // Raw data has no columns to choose, so a single true stands for the choice.
    EXPECT_EQ(Form.GetColumns(), std::vector<bool>{true});
}

TEST_F(TextViewSelectionTest, ColumnsHaveTheLengthOfTheChosenKind) {
    TOVNSessionItem& s = Counter(0, 4, 2);
    TSensorSessionItem& sensor = Sensor(1, 6);
    Form.SetNewWindow(true);
    // The null entry is passed over, so positions in the vector and in the list part: the sensor
    // is third here but has index 1 in the combo box.
    Form.FillSources({&s, nullptr, &sensor});
    ASSERT_EQ(Form.ComboSource->count(), 2);
    EXPECT_EQ(Form.ComboSource->itemText(0).toStdString(), "A: Lab 0");
    EXPECT_EQ(Form.GetColumns().size(), 6u);
    Click(Form.rbADEV);
    EXPECT_EQ(Form.GetColumns().size(), 19u);
    Click(Form.rbSourceIVC);
    EXPECT_EQ(Form.GetColumns().size(), 4u);

    Form.ComboSource->setCurrentIndex(1);
    EXPECT_TRUE(Form.IsSensorSource());
    EXPECT_TRUE(Form.SourcePanel->isHidden());
    EXPECT_EQ(Visible({Form.gbColumnsPHM, Form.gbColumnsIVC, Form.gbColumnsADEV}),
              (std::vector<bool>{false, false, false}));
    EXPECT_EQ(Form.ovnChannels->GetMaxChannels(), 6);
    EXPECT_TRUE(Form.btnOk->isEnabled());
    EXPECT_EQ(Form.GetColumns(), std::vector<bool>{true});

    // Without a source there is no session and the vector is empty, so a caller can't count on a
    // first element.
    Form.FillSources({});
    EXPECT_EQ(Form.ChosenSession, nullptr);
    EXPECT_TRUE(Form.GetColumns().empty());
}

// Ok needs a column and a channel at the same time. The first half changes the columns while
// channels are on; the second keeps cbPhase checked and changes just the channels.
TEST_F(TextViewSelectionTest, OkNeedsAColumnAndAChannel) {
    TOVNSessionItem& s = Counter(0, 4, 0);
    Form.SetNewWindow(true);
    Form.FillSources({&s});
    EXPECT_FALSE(Form.btnOk->isEnabled());
    Click(Box("cbPhaseDiff"));
    Click(Box("cbFreqAbs"));
    EXPECT_TRUE(Form.btnOk->isEnabled());
    Click(Box("cbPhaseDiff"));
    EXPECT_TRUE(Form.btnOk->isEnabled());
    Click(Box("cbFreqAbs"));
    EXPECT_FALSE(Form.btnOk->isEnabled()) << "last column unchecked";

    Click(Box("cbPhase"));
    Click(Form.btnNone);
    EXPECT_FALSE(Form.btnOk->isEnabled());
    ClickChannel(Form.ovnChannels, 2);
    EXPECT_TRUE(Form.ovnChannels->GetEnabled(2));
    EXPECT_TRUE(Form.btnOk->isEnabled());
    ClickChannel(Form.ovnChannels, 2);
    EXPECT_FALSE(Form.btnOk->isEnabled());
    Click(Form.btnAll);
    EXPECT_TRUE(Form.btnOk->isEnabled());
}

// A box the report mode no longer delivers may stay checked from before; it must
// not count, or Ok would make a table without columns.
TEST_F(TextViewSelectionTest, DisabledCheckedColumnDoesNotMakeTheChoiceValid) {
    TOVNSessionItem& s = Counter(0, 4, 0, HeaderWord(0, CInterval1s));
    Form.SetNewWindow(true);
    Form.FillSources({&s});
    Click(Box("cbPhase"));
    ASSERT_TRUE(Form.btnOk->isEnabled());
    // The device switched to frequency mode: phase is no longer delivered.
    s.PHM_DM->SetHeader(HeaderWord(2, CInterval1s));
    // Setting the same session again makes the form take over the new header; the check mark of
    // cbPhase survives this.
    Form.SetSession(&s);
    EXPECT_FALSE(Box("cbPhase")->isEnabled());
    EXPECT_TRUE(Box("cbPhase")->isChecked());
    EXPECT_FALSE(Form.btnOk->isEnabled());
    Click(Box("cbFreqAbs"));
    EXPECT_TRUE(Form.btnOk->isEnabled());
    Click(Box("cbFreqAbs"));
    EXPECT_FALSE(Form.btnOk->isEnabled());
    // The still checked cbPhase comes out as false, so the result agrees with the disabled Ok
    // button.
    EXPECT_EQ(Form.GetColumns(), std::vector<bool>(6, false));
}

TEST_F(TextViewSelectionTest, AllanButtonsAreNeverShownTogether) {
    TOVNSessionItem& s = Counter(0, 4, 0);
    AddVirtual(s, false);
    // The pair is (rbADEV shown, rbADEVVirtual shown), and exactly one of the two may be true.
    auto shown = [&] { return std::make_pair(!Form.rbADEV->isHidden(), !Form.rbADEVVirtual->isHidden()); };
    EXPECT_EQ(shown(), std::make_pair(true, false));
    Form.SetNewWindow(false);
    Form.SetSession(&s);
    Form.SelectADEVVirtual();
    EXPECT_EQ(shown(), std::make_pair(false, true));
    // Filling the form for a new window does not fall back to the real channels: the counter has
    // four, but the two virtual ones are offered, and the 19 columns show that an Allan kind is
    // still chosen.
    Form.SetNewWindow(true);
    Form.FillSources({&s});
    EXPECT_EQ(shown(), std::make_pair(false, true)) << "the last one stays";
    EXPECT_EQ(Form.ovnChannels->GetMaxChannels(), 2) << "virtual channels";
    EXPECT_EQ(Form.GetColumns().size(), 19u);
    Form.SelectADEV();
    EXPECT_EQ(shown(), std::make_pair(true, false));
}

// The presets come after the session and the kind, because the 19 column flags belong to the tau
// boxes; the phase kind would have six.
TEST_F(TextViewSelectionTest, ChangingAnAllanTableKeepsSourceAndTypeAndTakesThePresets) {
    TOVNSessionItem& s = Counter(0, 4, 2);
    Form.SetNewWindow(false);
    Form.SetSession(&s);
    Form.SelectADEV();
    Form.SetAllanMode(2);
    TOVN_ChannelData table = s.Channels;
    table.SetEnabled(1, false);
    Form.SetChannelSelection(table);
    std::vector<bool> taus(19, false);
    taus[3] = true;
    Form.SetColumns(taus);
    Form.SetWindowTitle("Maser");

    // The kind of an existing table is fixed, so the buttons are locked although this counter has
    // both phase and interval channels.
    for (QRadioButton* b : {Form.rbSourcePHM, Form.rbSourceIVC, Form.rbPHMstandard, Form.rbADEV})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_TRUE(Form.gbSource->isHidden());
    EXPECT_TRUE(Form.IsADEV());
    EXPECT_EQ(Form.GetAllanMode(), 2);
    EXPECT_EQ(Form.GetColumns(), taus);
    EXPECT_FALSE(Form.ovnChannels->GetEnabled(1));
    EXPECT_TRUE(Form.ovnChannels->GetEnabled(2));
    EXPECT_TRUE(Form.btnOk->isEnabled());
    EXPECT_EQ(Form.GetWindowTitle(), "Maser");
    Click(Form.btnColNone);
    EXPECT_FALSE(Form.btnOk->isEnabled());
    // An empty title stands for the default one, so the text set before is no longer returned once
    // the box is clicked.
    Click(Form.cbDefaultTitle);
    EXPECT_EQ(Form.GetWindowTitle(), "");
    EXPECT_FALSE(Form.WindowTitleInput->isEnabled());
}

// Nothing is compared here; the test draws the form once for each of three kinds, with the raw
// data choice enabled.
TEST_F(TextViewSelectionTest, RendersTheNewWindowChoice) {
    TOVNSessionItem& s = Counter(0, 4, 2, HeaderWord(0, CInterval100ms));
    Form.SetRawDataEnabled(true);
    Form.SetNewWindow(true);
    Form.FillSources({&s});
    Click(Box("cbPhaseRes"));
    SavePng(Form, "TextViewSelection.png");
    Click(Form.rbADEV);
    SavePng(Form, "TextViewSelectionADEV.png");
    Click(Form.rbSourceIVC);
    SavePng(Form, "TextViewSelectionIVC.png");
}

} // namespace
