/*
 * Drives the clock alarm dialog the way a user would and compares what it shows, keeps and
 * reports. The fixture fills one set of definitions, Open hands it to the dialog, and the tests
 * then type into cells or click them before reading the dialog's own Defs. Refusals arrive as
 * message boxes recorded by the kit, so a test reads their text from there. The fixture's Session
 * doubles as a witness: it has to stay as it was while the dialog edits its copy.
 */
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
    // Channels count from 1. Channel 2 alone gets its alarm set here, which is why the tests find
    // "Yes" in row 2 and click that row.
    ClockAlarmFormTest() {
        for (int n = 1; n <= TClockAlarmDefs::ItemCount; ++n) {
            Session.SetName(n, "PHM_B" + std::to_string(n));
            Session.SetFreq(n, 10000000.0);
            Session.SetEps(n, 0.5);
        }
        Session.SetAlarm(2, true);
        Session.Repeat = 3;
        Session.Idle = 15;
        Session.LogAlarm = true;
    }

    // The length of the colour vector is what sets the number of channels. A test may call this
    // again on the same dialog, which starts over from Session and drops earlier edits.
    void Open(int channels) {
        Dialog.SetSession(TAlarmSession{1, 0x00FF00},
                          std::vector<TColor>(static_cast<std::size_t>(channels), 0x0000FF), Session);
    }

    // Members are destroyed in reverse order, so the kit that records the message boxes outlives
    // the dialog.
    TAlarmFormTestKit Kit;
    TClockAlarmDefs Session;
    TFormClockAlarm Dialog;
};

TEST(ClockAlarmText, FrequenciesShowWithGroupsTwoDecimalsAndTheUnit) {
    TFormatSettings format;
    // Both separators are set by hand, so the expected texts do not depend on the machine's
    // locale.
    format.DecimalSeparator = '.';
    format.ThousandSeparator = ',';
    EXPECT_EQ(ClockAlarmFreqText(10000000.0, format), "10,000,000.00 Hz");
    // The third decimal is rounded, not cut off: 4000.126 becomes 4,000.13.
    EXPECT_EQ(ClockAlarmFreqText(4000.126, format), "4,000.13 Hz");
    // With the separators swapped, the displayed text still reads back.
    format.DecimalSeparator = ',';
    format.ThousandSeparator = '.';
    EXPECT_EQ(ClockAlarmFreqText(10000000.5, format), "10.000.000,50 Hz");
    // Starting from 0 shows that the reader really wrote the result. The half is exact in binary,
    // so a plain comparison is enough.
    double value = 0;
    EXPECT_EQ(ReadTypedNumber(ClockAlarmFreqText(10000000.5, format), ClockAlarmFreqField(1), format, value),
              TTypedNumber::Taken);
    EXPECT_EQ(value, 10000000.5);
}

TEST_F(ClockAlarmFormTest, ShowsOneRowPerChannelAndScrollsOnlyBeyondTen) {
    Open(4);
    EXPECT_EQ(Dialog.windowTitle().toStdString(), "[B] Clock Warnings");
    ASSERT_EQ(Dialog.Grid->rowCount(), 4);
    // GetCell takes the column first and counts the header as row 0, so channel 4 is row 4. The
    // Grid calls further down take the row first and count from 0 without the header.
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
    // The layout has to run before scroll bar visibility and heights mean anything.
    QApplication::processEvents();
    EXPECT_FALSE(Dialog.Grid->verticalScrollBar()->isVisible());
    const int small = Dialog.height();
    TAlarmFormTestKit::SavePng(Dialog, "ClockAlarmForm4.png");

    Open(24);
    QApplication::processEvents();
    EXPECT_EQ(Dialog.Grid->rowCount(), 24);
    EXPECT_TRUE(Dialog.Grid->verticalScrollBar()->isVisible());
    EXPECT_GT(Dialog.height(), small);
    // The grid stays lower than its 24 rows together, so the surplus is reached by scrolling.
    EXPECT_LT(Dialog.Grid->height(), 24 * Dialog.Grid->rowHeight(0));
    TAlarmFormTestKit::SavePng(Dialog, "ClockAlarmForm24.png");

    // A second, smaller session shrinks the dialog again.
    Open(4);
    EXPECT_EQ(Dialog.height(), small);
}

// What a user types into each number of the dialog: what "Ok" says and what is
// kept. Row 3 starts at 10 MHz with a margin of 0.5 Hz, the options at 3 and 15.
TEST_F(ClockAlarmFormTest, TypedNumbersAreTakenOrRefusedWithAMessageAndNeverChanged) {
    enum TInput { Freq, Margin, Repeat, Idle };
    struct TCase {
        TInput Input;
        std::string Text;
        std::string Error; // empty: taken
        double Value;      // the value afterwards
    };
    const std::string freqTakes = "\nNominal Frequency of channel 3 takes a number from 4000 to 131072000.";
    const std::string marginTakes = "\nMargin of channel 3 takes a number of at least 0.";
    const std::string range = "Frequency out of range (4kHz ... 130 MHz)";
    // Two kinds of refusal are told apart. Text that does not read as a number gets the "Invalid"
    // line plus the accepted range, and 1e400, too big for a double, counts among these. A number
    // that reads but lies outside gets the range message: 3999 is refused while 4000 passes,
    // 131072000.01 is refused while 131072000 passes. A comma passes between groups, as in
    // 5,000,000.50, but not in 5000000,5.
    const std::vector<TCase> cases = {
        {Freq, "ten MHz", "Invalid floating point input ten MHz" + freqTakes, 1e7},
        {Freq, "10 MHz", "Invalid floating point input 10 MHz" + freqTakes, 1e7},
        {Freq, "", "Invalid floating point input " + freqTakes, 1e7},
        {Freq, "1e400", "Invalid floating point input 1e400" + freqTakes, 1e7},
        {Freq, "5000000,5", "Invalid floating point input 5000000,5" + freqTakes, 1e7},
        {Freq, "3999", range, 1e7},
        {Freq, "131072000.01", range, 1e7},
        {Freq, "-5", range, 1e7},
        {Freq, "4000", "", 4000},
        {Freq, "131072000", "", 131072000},
        {Freq, "5e6", "", 5e6},
        {Freq, "5,000,000.50 Hz", "", 5000000.5},
        {Freq, "5000000 hz", "", 5e6},
        {Margin, "-0.5", "Margin of channel 3: \"-0.5\" is not accepted; enter a number of at least 0.", 0.5},
        {Margin, "wide", "Invalid floating point input wide" + marginTakes, 0.5},
        {Margin, "0,25", "Invalid floating point input 0,25" + marginTakes, 0.5},
        {Margin, "2.5E-3 Hz", "", 0.0025},
        {Margin, "0", "", 0},
        {Repeat, "0", "", 0},
        {Repeat, "-1",
         "Min. count before warning: \"-1\" is not accepted; enter a whole number from 0 to 2147483647.", 3},
        {Repeat, "2.5",
         "Invalid integer input 2.5\nMin. count before warning takes a whole number from 0 to 2147483647.",
         3},
        {Repeat, "",
         "Invalid integer input \nMin. count before warning takes a whole number from 0 to 2147483647.", 3},
        {Repeat, "1e1", "", 10},
        {Idle, "-1",
         "Next warning after (minutes): \"-1\" is not accepted; enter a whole number from 0 to 71582.", 15},
        {Idle, "71583",
         "Next warning after (minutes): \"71583\" is not accepted; enter a whole number from 0 to 71582.",
         15},
        {Idle, "0", "", 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        // Opening again puts the starting values back, so no case sees what an earlier one stored.
        Open(4);
        Kit.Boxes.Calls.clear();
        // An accepted case would otherwise leave its result standing for the next one.
        Dialog.setResult(QDialog::Rejected);
        if (c.Input == Freq) Dialog.SetCell(1, 3, c.Text);
        if (c.Input == Margin) Dialog.SetCell(2, 3, c.Text);
        if (c.Input == Repeat) Dialog.RepeatCountInput->setText(QString::fromStdString(c.Text));
        if (c.Input == Idle) Dialog.IdleTimeInput->setText(QString::fromStdString(c.Text));
        Dialog.btnOkClick();
        EXPECT_EQ(Kit.LastError(), c.Error);
        EXPECT_EQ(Dialog.result(), c.Error.empty() ? QDialog::Accepted : QDialog::Rejected);
        if (!c.Error.empty()) {
            EXPECT_EQ(Kit.Boxes.Calls.back().Caption, "[B] Clock Warnings");
        }
        // The whole-number options widen to double without loss, so one comparison serves the four
        // inputs.
        const double value = c.Input == Freq     ? Dialog.Defs.GetItem(3).Freq
                             : c.Input == Margin ? Dialog.Defs.GetItem(3).Eps
                             : c.Input == Repeat ? Dialog.Defs.Repeat
                                                 : Dialog.Defs.Idle;
        EXPECT_EQ(value, c.Value);
    }
}

// "Ok" reads the rows from the top and gives up at the first fault, then still reads the options.
// Row 1 is therefore stored, row 2 up to its frequency, and the 7 typed into row 3 never arrives.
TEST_F(ClockAlarmFormTest, AFaultyRowStopsTheRowsButTheOptionsAreStillTaken) {
    Open(4);
    Dialog.SetCell(2, 1, "1.25 Hz");
    Dialog.show();
    QApplication::processEvents();
    // Grid row 0, column 4 is the reference clock warning of channel 1; the click switches it on
    // in Defs.
    TAlarmFormTestKit::Click(Dialog.Grid, 0, 4);
    Dialog.SetCell(1, 2, "5000000");
    Dialog.SetCell(2, 2, "wide");
    Dialog.SetCell(2, 3, "7");
    Dialog.RepeatCountInput->setText("5");
    Dialog.IdleTimeInput->setText("30");
    Dialog.cbAddLog->setChecked(false);

    Dialog.btnOkClick();

    ASSERT_EQ(Kit.Boxes.Calls.size(), 1u);
    EXPECT_EQ(Kit.LastError(),
              "Invalid floating point input wide\nMargin of channel 2 takes a number of at least 0.");
    EXPECT_NE(Dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Dialog.Defs.GetItem(1).Eps, 1.25);
    EXPECT_TRUE(Dialog.Defs.GetItem(1).RefAlarm);
    // The faulty row keeps what was read before the fault; later rows are not read.
    EXPECT_EQ(Dialog.Defs.GetItem(2).Freq, 5000000.0);
    EXPECT_EQ(Dialog.Defs.GetItem(3).Eps, 0.5);
    EXPECT_EQ(Dialog.Defs.Repeat, 5);
    EXPECT_EQ(Dialog.Defs.Idle, 30);
    EXPECT_FALSE(Dialog.Defs.LogAlarm);
    // Row 1 was taken into Defs as 1.25, yet the caller's definitions still hold 0.5.
    EXPECT_EQ(Session.GetItem(1).Eps, 0.5);
}

TEST_F(ClockAlarmFormTest, AFaultyRepeatCountEndsTheOptionsStep) {
    Open(2);
    Dialog.RepeatCountInput->setText("many");
    Dialog.IdleTimeInput->setText("also none");
    Dialog.btnOkClick();
    // The first refusal ends the step: the idle time is not read.
    ASSERT_EQ(Kit.Boxes.Calls.size(), 1u);
    // Searching backwards from position 0 can match at the start alone, which makes this a "starts
    // with" check.
    EXPECT_EQ(Kit.LastError().rfind("Invalid integer input many\n", 0), 0u);
    EXPECT_NE(Dialog.result(), QDialog::Accepted);
}

TEST_F(ClockAlarmFormTest, CheckBoxCellsFlipOnTheCopyAndAreNeverEdited) {
    Open(4);
    Dialog.show();
    QApplication::processEvents();
    // Grid row 1 is channel 2, read back below as GetCell row 2. The flip reaches Defs at once,
    // without "Ok".
    TAlarmFormTestKit::Click(Dialog.Grid, 1, 3);
    EXPECT_EQ(Dialog.GetCell(3, 2), "No");
    EXPECT_FALSE(Dialog.Defs.GetItem(2).Alarm);
    EXPECT_TRUE(Session.GetItem(2).Alarm);
    EXPECT_FALSE(Dialog.Grid->item(1, 3)->isSelected());
    TAlarmFormTestKit::Click(Dialog.Grid, 1, 3);
    EXPECT_EQ(Dialog.GetCell(3, 2), "Yes");
    EXPECT_TRUE(Dialog.Defs.GetItem(2).Alarm);
    EXPECT_FALSE(Dialog.Grid->item(1, 3)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(Dialog.Grid->item(1, 1)->flags() & Qt::ItemIsEditable);

    Dialog.btnCancel->click();
    EXPECT_EQ(Dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(Session.GetItem(2).Alarm);
}

TEST_F(ClockAlarmFormTest, TheChannelCellHintsTheChannelName) {
    Open(4);
    Dialog.show();
    QApplication::processEvents();
    TAlarmFormTestKit::MoveOver(Dialog.Grid, 2, 0);
    EXPECT_EQ(Dialog.Grid->toolTip().toStdString(), "PHM_B3");
    TAlarmFormTestKit::MoveOver(Dialog.Grid, 1, 0);
    EXPECT_EQ(Dialog.Grid->toolTip().toStdString(), "PHM_B2");
    // Leaving the channel column has to clear the hint, or the name of the last channel would stay
    // up over other cells.
    TAlarmFormTestKit::MoveOver(Dialog.Grid, 1, 1);
    EXPECT_TRUE(Dialog.Grid->toolTip().isEmpty());
}

} // namespace
