/*
 * Drives the sensor warning form as a user would and checks what it shows, refuses and keeps. The
 * fixture fills one session with three signals; SetSession loads it, the tests change cells and
 * inputs, btnOkClick commits them, and GetRange and GetOptions read back what was kept. The kit
 * records message boxes, so error texts can be compared afterwards. GetCell and SetCell take the
 * column first and a signal number from 1, while the Qt grid takes the row first and counts from
 * 0.
 */
#include "notify/ui/SensorRangeForm.h"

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

class SensorRangeFormTest : public ::testing::Test {
protected:
    SensorRangeFormTest() {
        Source.Session = TAlarmSession{2, 0x00FFFF};
        Source.HasDevice = true;
        // The degree sign is two UTF-8 bytes. The literal is split because C is a hex digit and
        // would otherwise be read as part of the \xB0 escape.
        Source.Signals = {{0x0000FF, "Temperature",
                           "\xC2\xB0"
                           "C",
                           15.0, 30.0, true},
                          {0x00FF00, "Humidity", "%", 20.0, 80.0, false},
                          {0xFF0000, "Voltage", "V", 0.0, 5.0, false}};
        Source.RepeatCount = 4;
        Source.IdleMinutes = 60;
        Source.LogAlarms = true;
    }

    struct TRange {
        double Min = 0;
        double Max = 0;
        bool Warning = false;
    };
    // Reads the limits the form holds, not the cell text. It uses EXPECT_TRUE because the ASSERT
    // macros need a function that returns void; after a failed read the test goes on with whatever
    // is in r.
    TRange Range(int signal) const {
        TRange r;
        EXPECT_TRUE(Dialog.GetRange(signal, r.Min, r.Max, r.Warning));
        return r;
    }

    // Members are built in this order and destroyed in reverse, so the kit exists before the form
    // and outlives it.
    TAlarmFormTestKit Kit;
    TSensorRangeSource Source;
    TFormSensorRange Dialog;
};

TEST_F(SensorRangeFormTest, ShowsEverySignalOfTheDeviceWithoutScrolling) {
    Dialog.SetSession(Source);
    Dialog.show();
    // Pending show and layout events must run first, or the cell rectangles below would be
    // measured before the layout has settled.
    QApplication::processEvents();
    EXPECT_EQ(Dialog.windowTitle().toStdString(), "[C] Sensor Warnings");
    ASSERT_EQ(Dialog.GetRangeCount(), 3);
    ASSERT_EQ(Dialog.Grid->rowCount(), 3);
    EXPECT_EQ(Dialog.GetCell(1, 2), "Humidity");
    EXPECT_EQ(Dialog.GetCell(2, 1), "15 \xC2\xB0"
                                    "C");
    EXPECT_EQ(Dialog.GetCell(3, 3), "5 V");
    EXPECT_EQ(Dialog.GetCell(4, 1), "Yes");
    // Header and three signal rows fit.
    const QRect last = Dialog.Grid->visualRect(Dialog.Grid->model()->index(2, 4));
    // visualRect uses viewport coordinates, which leave out the header. Row 2, column 4 is the
    // last cell of signal 3.
    EXPECT_LE(last.bottom(), Dialog.Grid->viewport()->height());
    EXPECT_LE(last.right(), Dialog.Grid->viewport()->width());
    EXPECT_FALSE(Dialog.Grid->verticalScrollBar()->isVisible());
    TAlarmFormTestKit::SavePng(Dialog, "SensorRangeForm.png");

    std::int32_t repeat = 0;
    std::int32_t idle = 0;
    bool log = false;
    Dialog.GetOptions(repeat, idle, log);
    EXPECT_EQ(repeat, 4);
    EXPECT_EQ(idle, 60);
    EXPECT_TRUE(log);
    double min = 0;
    double max = 0;
    bool warning = false;
    // Signal numbers run from 1 to 3 here, so 4 and 0 probe just outside both ends.
    EXPECT_FALSE(Dialog.GetRange(4, min, max, warning));
    EXPECT_FALSE(Dialog.GetRange(0, min, max, warning));
}

// What a user types as the limits of signal 2 (20 % to 80 %): what "Ok" says
// and the limits kept.
TEST_F(SensorRangeFormTest, TypedLimitsAreTakenOrRefusedWithAMessageAndNeverChanged) {
    struct TCase {
        std::string Min;
        std::string Max;
        std::string Error; // empty: taken
        double KeptMin;
        double KeptMax;
    };
    // Serves Min and Max alike: the typed text follows the equals sign, and for the empty Max
    // nothing does.
    const std::string noMin = "Channel 2: Invalid floating point input = ";
    const std::string minTakes = "\nMin of channel 2 takes a number.";
    const std::string maxTakes = "\nMax of channel 2 takes a number.";
    // The signal's own unit may follow the number, so "20 %" passes and "20 V" does not. A comma
    // groups thousands: "-1,000.5" gives -1000.5, but "12,5" is refused. 1e400 is too large for a
    // double. Equal limits pass. In the last row 81 is a valid number and is kept although the
    // comparison with 80 then fails, so an error does not imply that the old limits remain.
    for (const TCase& c : std::vector<TCase>{
             {"20 %", "80 %", "", 20, 80},
             {"20", "20", "", 20, 20},
             {" 12.5 ", "9e1 %", "", 12.5, 90},
             {"20%", "80 %", "", 20, 80},
             {"-1,000.5", "1,000", "", -1000.5, 1000},
             {"20 V", "80 %", noMin + "20 V" + minTakes, 20, 80},
             {"20 abc", "80 %", noMin + "20 abc" + minTakes, 20, 80},
             {"twenty", "80 %", noMin + "twenty" + minTakes, 20, 80},
             {"12,5", "80 %", noMin + "12,5" + minTakes, 20, 80},
             {"1e400", "80 %", noMin + "1e400" + minTakes, 20, 80},
             {"20 %", "", noMin + maxTakes, 20, 80},
             {"81", "80 %", "Channel 2: Min(81) > Max(80)", 81, 80},
         }) {
        SCOPED_TRACE(c.Min + " / " + c.Max);
        Dialog.SetSession(Source);
        // The kit and the form serve all cases of the loop, so boxes and the dialog result of the
        // previous case must be cleared or they would be taken for this one's.
        Kit.Boxes.Calls.clear();
        Dialog.setResult(QDialog::Rejected);
        Dialog.SetCell(2, 2, c.Min);
        Dialog.SetCell(3, 2, c.Max);
        Dialog.btnOkClick();
        EXPECT_EQ(Kit.LastError(), c.Error);
        EXPECT_EQ(Dialog.result(), c.Error.empty() ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(Range(2).Min, c.KeptMin);
        EXPECT_EQ(Range(2).Max, c.KeptMax);
        // back() needs at least one recorded box, which only a refused case has.
        if (!c.Error.empty()) {
            EXPECT_EQ(Kit.Boxes.Calls.back().Caption, "[C] Sensor Warnings");
        }
    }
}

TEST_F(SensorRangeFormTest, AFaultStopsTheRowsButNotTheOptions) {
    Dialog.SetSession(Source);
    // Signal 1 gets a valid Max of 40, signal 2 fails because 85 is above its Max of 80, and the 1
    // typed for signal 3 is not reached, so its Min stays 0.
    Dialog.SetCell(3, 1, "40");
    Dialog.SetCell(2, 2, "85");
    Dialog.SetCell(2, 3, "1");
    Dialog.RepeatCountInput->setText("2");
    Dialog.IdleTimeInput->setText("soon");
    Dialog.cbAddLog->setChecked(false);

    Dialog.btnOkClick();

    // The rows report their first fault and the options report their own, in that order. The bad
    // idle time keeps the old 60, while the repeat count before it and the log box after it are
    // still taken.
    ASSERT_EQ(Kit.Boxes.Calls.size(), 2u);
    EXPECT_EQ(Kit.Boxes.Calls[0].Text, "Channel 2: Min(85) > Max(80)");
    EXPECT_EQ(
        Kit.Boxes.Calls[1].Text,
        "Invalid integer input soon\nNext warning after (minutes) takes a whole number from 0 to 71582.");
    EXPECT_NE(Dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Range(1).Max, 40.0);
    EXPECT_EQ(Range(3).Min, 0.0);
    std::int32_t repeat = 0;
    std::int32_t idle = 0;
    bool log = true;
    Dialog.GetOptions(repeat, idle, log);
    EXPECT_EQ(repeat, 2);
    EXPECT_EQ(idle, 60);
    EXPECT_FALSE(log);
}

TEST_F(SensorRangeFormTest, ANewSessionsOwnOptionsAreAccepted) {
    // A sensor session starts with no repeat count and no idle time.
    Source.RepeatCount = 0;
    Source.IdleMinutes = 0;
    Source.LogAlarms = false;
    Dialog.SetSession(Source);
    Dialog.btnOkClick();
    EXPECT_TRUE(Kit.Boxes.Calls.empty());
    EXPECT_EQ(Dialog.result(), QDialog::Accepted);
    // The start values differ from the expected ones, so a GetOptions that wrote nothing would
    // fail the test.
    std::int32_t repeat = -1;
    std::int32_t idle = -1;
    bool log = true;
    Dialog.GetOptions(repeat, idle, log);
    EXPECT_EQ(repeat, 0);
    EXPECT_EQ(idle, 0);
    EXPECT_FALSE(log);
}

TEST_F(SensorRangeFormTest, OnlyTheLimitsAreEditedAndAWarningCellFlips) {
    Dialog.SetSession(Source);
    Dialog.show();
    QApplication::processEvents();
    TAlarmFormTestKit::Click(Dialog.Grid, 0, 4);
    EXPECT_EQ(Dialog.GetCell(4, 1), "No");
    // The click changes the stored range at once, without btnOkClick, unlike typed limits.
    EXPECT_FALSE(Range(1).Warning);
    TAlarmFormTestKit::Click(Dialog.Grid, 0, 4);
    EXPECT_TRUE(Range(1).Warning);
    for (int column = 0; column < 5; ++column) {
        SCOPED_TRACE(column);
        EXPECT_EQ(bool(Dialog.Grid->item(0, column)->flags() & Qt::ItemIsEditable),
                  column == 2 || column == 3);
    }
}

TEST_F(SensorRangeFormTest, ASessionWithoutDeviceKeepsNoRangesOfTheSessionBefore) {
    Dialog.SetSession(Source);
    TSensorRangeSource none;
    none.Session = TAlarmSession{0, 0};
    none.RepeatCount = 1;
    // Loading a second session over the first must drop its three ranges and rows; an empty grid
    // is then still accepted by Ok.
    Dialog.SetSession(none);
    EXPECT_EQ(Dialog.GetRangeCount(), 0);
    EXPECT_EQ(Dialog.Grid->rowCount(), 0);
    EXPECT_EQ(Dialog.windowTitle().toStdString(), "[A] Sensor Warnings");
    Dialog.btnOkClick();
    EXPECT_EQ(Dialog.result(), QDialog::Accepted);
    std::int32_t repeat = 0;
    std::int32_t idle = 0;
    bool log = true;
    Dialog.GetOptions(repeat, idle, log);
    EXPECT_EQ(repeat, 1);
    EXPECT_FALSE(log);
}

} // namespace
