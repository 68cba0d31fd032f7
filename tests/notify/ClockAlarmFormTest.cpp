#include "notify/ui/ClockAlarmForm.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notify/AlarmFormTestKit.h"

namespace {

class ClockAlarmFormTest : public ::testing::Test {
protected:
    ClockAlarmFormTest() {
        for (int n = 1; n <= TClockAlarmDefs::ItemCount; ++n) {
            TClockAlarmItem& item = *Session.GetItem(n);
            item.Name = "PHM_B" + std::to_string(n);
            item.Freq = 10000000.0;
            item.Eps = 0.5;
        }
        Session.GetItem(2)->Alarm = true;
        Session.Repeat = 3;
        Session.Idle = 15;
        Session.LogAlarm = true;
    }

    void Open(int channels) {
        Dialog.SetSession(TAlarmSession{1, 0x00FF00},
                          std::vector<TColor>(static_cast<std::size_t>(channels), 0x0000FF), Session);
    }

    TAlarmFormTestKit Kit;
    TClockAlarmDefs Session;
    TFormClockAlarm Dialog;
};

TEST(ClockAlarmText, FrequenciesAreReadInEveryFormTheUserMayType) {
    TFormatSettings format;
    format.DecimalSeparator = '.';
    format.ThousandSeparator = ',';
    EXPECT_EQ(ClockAlarmFreqText(10000000.0, format), "10,000,000.00 Hz");
    EXPECT_EQ(ClockAlarmFreqText(4000.126, format), "4,000.13 Hz");

    struct TCase {
        std::string Text;
        bool Ok;
        double Value;
    };
    for (const TCase& c : std::vector<TCase>{{"10000000", true, 1e7},
                                             {"10,000,000.00 Hz", true, 1e7},
                                             {"10000000hz", true, 1e7},
                                             {" 10000000 Hz ", true, 1e7},
                                             {"10 MHz", false, 0},
                                             {"Hz", false, 0},
                                             {"", false, 0},
                                             {"nan", false, 0}}) {
        SCOPED_TRACE(c.Text);
        double value = 0;
        EXPECT_EQ(ClockAlarmTextToFloat(c.Text, value, format), c.Ok);
        if (c.Ok) {
            EXPECT_EQ(value, c.Value);
        }
    }

    // With the separators swapped, the displayed text still reads back.
    format.DecimalSeparator = ',';
    format.ThousandSeparator = '.';
    double value = 0;
    ASSERT_TRUE(ClockAlarmTextToFloat(ClockAlarmFreqText(10000000.5, format), value, format));
    EXPECT_EQ(value, 10000000.5);
    EXPECT_EQ(ClockAlarmFreqText(10000000.5, format), "10.000.000,50 Hz");
}

TEST_F(ClockAlarmFormTest, ShowsOneRowPerChannelAndScrollsOnlyBeyondTen) {
    Open(4);
    EXPECT_EQ(Dialog.windowTitle().toStdString(), "[B] Clock Warnings");
    ASSERT_EQ(Dialog.Grid->rowCount(), 4);
    EXPECT_EQ(Dialog.GetCell(0, 4), "4");
    EXPECT_EQ(Dialog.GetCell(1, 1), "10,000,000.00 Hz");
    EXPECT_EQ(Dialog.GetCell(2, 1), "0.5 Hz");
    EXPECT_EQ(Dialog.GetCell(3, 1), "No");
    EXPECT_EQ(Dialog.GetCell(3, 2), "Yes");
    EXPECT_EQ(Dialog.GetCell(4, 0), "Warning\nReference clock");
    EXPECT_EQ(Dialog.RepeatCountInput->text(), "3");
    EXPECT_EQ(Dialog.IdleTimeInput->text(), "15");
    EXPECT_TRUE(Dialog.cbAddLog->isChecked());
    Dialog.show();
    QApplication::processEvents();
    EXPECT_FALSE(Dialog.Grid->verticalScrollBar()->isVisible());
    const int small = Dialog.height();
    TAlarmFormTestKit::SavePng(Dialog, "ClockAlarmForm4.png");

    Open(24);
    QApplication::processEvents();
    EXPECT_EQ(Dialog.Grid->rowCount(), 24);
    EXPECT_TRUE(Dialog.Grid->verticalScrollBar()->isVisible());
    EXPECT_GT(Dialog.height(), small);
    EXPECT_LT(Dialog.Grid->height(), 24 * Dialog.Grid->rowHeight(0));
    TAlarmFormTestKit::SavePng(Dialog, "ClockAlarmForm24.png");

    // A second, smaller session shrinks the dialog again.
    Open(4);
    EXPECT_EQ(Dialog.height(), small);
}

TEST_F(ClockAlarmFormTest, NominalFrequenciesOutsideTheCounterRangeAreRefused) {
    struct TCase {
        std::string Text;
        std::string Error;
    };
    const std::string range = "Frequency out of range (4kHz ... 130 MHz)";
    for (const TCase& c : std::vector<TCase>{{"3999", range},
                                             {"4000", ""},
                                             {"131072000", ""},
                                             {"131072000.01", range},
                                             {"10 MHz", "Invalid floating point input 10 MHz"},
                                             {"10000000 hz", ""}}) {
        SCOPED_TRACE(c.Text);
        Open(4);
        Kit.Boxes.Calls.clear();
        Dialog.setResult(QDialog::Rejected);
        Dialog.SetCell(1, 3, c.Text);
        Dialog.btnOkClick();
        EXPECT_EQ(Kit.LastError(), c.Error);
        EXPECT_EQ(Dialog.result(), c.Error.empty() ? QDialog::Accepted : QDialog::Rejected);
        if (c.Error.empty()) {
            double expected = 0;
            ASSERT_TRUE(ClockAlarmTextToFloat(c.Text, expected, Settings->WinFormatSettings));
            EXPECT_EQ(Dialog.Defs.GetItem(3)->Freq, expected);
        } else {
            EXPECT_EQ(Kit.Boxes.Calls.back().Caption, "[B] Clock Warnings");
        }
    }
}

TEST_F(ClockAlarmFormTest, AFaultyRowStopsTheRowsButTheOptionsAreStillTaken) {
    Open(4);
    Dialog.SetCell(2, 1, "1.25 Hz");
    Dialog.show();
    QApplication::processEvents();
    TAlarmFormTestKit::Click(Dialog.Grid, 0, 4);
    Dialog.SetCell(1, 2, "5000000");
    Dialog.SetCell(2, 2, "wide");
    Dialog.SetCell(2, 3, "7");
    Dialog.RepeatCountInput->setText("5");
    Dialog.IdleTimeInput->setText("30");
    Dialog.cbAddLog->setChecked(false);

    Dialog.btnOkClick();

    ASSERT_EQ(Kit.Boxes.Calls.size(), 1u);
    EXPECT_EQ(Kit.LastError(), "Invalid floating point input wide");
    EXPECT_NE(Dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Dialog.Defs.GetItem(1)->Eps, 1.25);
    EXPECT_TRUE(Dialog.Defs.GetItem(1)->RefAlarm);
    // The faulty row keeps what was read before the fault; later rows are not read.
    EXPECT_EQ(Dialog.Defs.GetItem(2)->Freq, 5000000.0);
    EXPECT_EQ(Dialog.Defs.GetItem(3)->Eps, 0.5);
    EXPECT_EQ(Dialog.Defs.Repeat, 5);
    EXPECT_EQ(Dialog.Defs.Idle, 30);
    EXPECT_FALSE(Dialog.Defs.LogAlarm);
    EXPECT_EQ(Session.GetItem(1)->Eps, 0.5);
}

TEST_F(ClockAlarmFormTest, OptionsThatAreNoIntegersAreRefused) {
    for (const std::string typed : {"many", "2.5", "99999999999", ""}) {
        SCOPED_TRACE(typed);
        Open(2);
        Kit.Boxes.Calls.clear();
        Dialog.RepeatCountInput->setText(QString::fromStdString(typed));
        Dialog.IdleTimeInput->setText("also none");
        Dialog.btnOkClick();
        // The first refusal ends the step: the idle time is not read.
        ASSERT_EQ(Kit.Boxes.Calls.size(), 1u);
        EXPECT_EQ(Kit.LastError(), "Invalid integer input " + typed);
        EXPECT_EQ(Dialog.Defs.Repeat, 3);
        EXPECT_NE(Dialog.result(), QDialog::Accepted);
    }
}

TEST_F(ClockAlarmFormTest, CheckBoxCellsFlipOnTheCopyAndAreNeverEdited) {
    Open(4);
    Dialog.show();
    QApplication::processEvents();
    TAlarmFormTestKit::Click(Dialog.Grid, 1, 3);
    EXPECT_EQ(Dialog.GetCell(3, 2), "No");
    EXPECT_FALSE(Dialog.Defs.GetItem(2)->Alarm);
    EXPECT_TRUE(Session.GetItem(2)->Alarm);
    EXPECT_FALSE(Dialog.Grid->item(1, 3)->isSelected());
    TAlarmFormTestKit::Click(Dialog.Grid, 1, 3);
    EXPECT_EQ(Dialog.GetCell(3, 2), "Yes");
    EXPECT_TRUE(Dialog.Defs.GetItem(2)->Alarm);
    EXPECT_FALSE(Dialog.Grid->item(1, 3)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(Dialog.Grid->item(1, 1)->flags() & Qt::ItemIsEditable);

    Dialog.btnCancel->click();
    EXPECT_EQ(Dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(Session.GetItem(2)->Alarm);
}

TEST_F(ClockAlarmFormTest, TheChannelCellHintsTheChannelName) {
    Open(4);
    Dialog.show();
    QApplication::processEvents();
    TAlarmFormTestKit::MoveOver(Dialog.Grid, 2, 0);
    EXPECT_EQ(Dialog.Grid->toolTip().toStdString(), "PHM_B3");
    TAlarmFormTestKit::MoveOver(Dialog.Grid, 1, 0);
    EXPECT_EQ(Dialog.Grid->toolTip().toStdString(), "PHM_B2");
    TAlarmFormTestKit::MoveOver(Dialog.Grid, 1, 1);
    EXPECT_TRUE(Dialog.Grid->toolTip().isEmpty());
}

} // namespace
