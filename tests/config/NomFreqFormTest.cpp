/*
 * Exercises the grid dialog that edits one number per channel: nominal frequencies in mode 0,
 * calibration values in mode 1. The first tests check the static conversions between numbers and
 * cell texts. The fixture tests prepare a counter, open the dialog on it, then type, copy or click
 * and read the outcome through GetChannelValue and the recorded message boxes. The order matters
 * when opening: channel count and values go into the counter first, then SetMode, then SetSession,
 * which fills the grid from them.
 */
#include "config/ui/NomFreqForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <gtest/gtest.h>

#include "config/ConfigCounter.h"
#include "config/ui/QTR_ConfigGridKit.h"
#include "core/QTR_Messages.h"
#include "fakes/RecordingMessageBoxes.h"

namespace {

// The decimal separator comes first, the thousands separator second; the two formats swap them.
const TFormatSettings CPoint{'.', ',', "yyyy-mm-dd", "hh:nn:ss"};
const TFormatSettings CComma{',', '.', "yyyy-mm-dd", "hh:nn:ss"};

class NomFreqFormTest : public ::testing::Test {
protected:
    // The recorder is a member of the fixture, so the destructor has to take it out again.
    // Otherwise the global pointer would outlive it.
    NomFreqFormTest() { SetMessageBoxes(&Boxes); }
    ~NomFreqFormTest() override { SetMessageBoxes(nullptr); }

    // Mode 0 for a session with the given channel count.
    void OpenNominal(std::int32_t channels) {
        // Set before SetSession, because the dialog takes its number of rows from the session when
        // it is opened.
        Counter.PHM_DM->BaseSetChannelCount(channels);
        Dialog.SetMode(0);
        Dialog.SetSession(&Counter);
    }
    void OpenCalibration(std::int32_t channels, bool received) {
        Counter.IVC_DM->BaseSetChannelCount(channels);
        // After the first field come the channels: 1 is "x", 2 is 2.5, 3 is -3.25 and 4 is 4. The
        // decimals use a comma here although the fixture's window format uses a point.
        if (received) Counter.IVC_DM->AddCalibration("7901;x;2,5;-3,25;4");
        Dialog.SetMode(1);
        Dialog.SetSession(&Counter);
    }
    // Delivers the key straight to the widget and returns after it was handled, so the test needs
    // no keyboard focus for it.
    void Key(QWidget& target, int key, const QString& text = QString()) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(&target, &press);
    }
    // Sends press and release, since a widget needs both to see a click. The point is in the
    // target's own coordinates.
    void Click(QWidget& target, const QPoint& at) {
        const QPointF global = target.mapToGlobal(QPointF(at));
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&target, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(&target, &release);
    }
    // Rows count from 1 as in CellText, grid rows from 0. Column 1 holds the editable value. The
    // returned editor belongs to the grid, so use it before the edit ends.
    QLineEdit& EditCell(int row) {
        Dialog.Grid->setCurrentCell(row - 1, 1);
        Dialog.Grid->editItem(Dialog.Grid->item(row - 1, 1));
        QLineEdit* editor = OpenCellEditor(*Dialog.Grid);
        EXPECT_NE(editor, nullptr);
        return *editor;
    }

    // Declared first, so it is constructed before the counter and the dialog and destroyed after
    // them.
    TWindowFormat Format{'.', ','};
    TRecordingMessageBoxes Boxes;
    TConfigCounter Counter{1};
    TFormNomFreq Dialog;
};

TEST(NomFreqTexts, ValuesBecomeCellTextsInTheWindowFormat) {
    // Mode 0 shows 11 decimals with thousands groups, and "----" outside 4000 to 131072000; 0 is
    // an exception and shows as "0". Mode 1 shows 3 decimals without groups, so -1234.5678 is
    // rounded to -1234.568.
    const struct {
        std::int32_t Mode;
        double Value;
        const TFormatSettings& Format;
        const char* Text;
    } cases[] = {
        {0, 10e6, CPoint, "10,000,000.00000000000"},
        {0, 10e6, CComma, "10.000.000,00000000000"},
        {0, 10000000.1, CPoint, "10,000,000.10000000000"},
        {0, 4000, CPoint, "4,000.00000000000"},
        {0, 3999, CPoint, "----"},
        {0, 131072000, CPoint, "131,072,000.00000000000"},
        {0, 131072001, CPoint, "----"},
        {0, -5e6, CPoint, "----"},
        {0, 0, CPoint, "0"},
        {1, 0, CPoint, "0"},
        {1, 12.5, CComma, "12,500"},
        {1, -1234.5678, CPoint, "-1234.568"},
        {1, 250000000, CPoint, "250000000.000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TFormNomFreq::ValueToText(c.Mode, c.Value, c.Format), c.Text) << c.Mode << " " << c.Value;
    }
}

TEST(NomFreqTexts, CellTextsBecomeValuesOrAreRefused) {
    // The placeholder "----" and an empty cell both read as 0. An overflowing number such as 1e400
    // is refused rather than turned into infinity, and so is "nan".
    const struct {
        const char* Text;
        const TFormatSettings& Format;
        bool Ok;
        double Value;
    } cases[] = {
        {"----", CPoint, true, 0},
        {"", CPoint, true, 0},
        {" 10,000,000.5 ", CPoint, true, 10000000.5},
        {"10.000.000,5", CComma, true, 10000000.5},
        {"-12.25", CPoint, true, -12.25},
        {"1.2.3", CPoint, false, 0},
        {"--5", CPoint, false, 0},
        {"nan", CPoint, false, 0},
        {"12,5", CPoint, false, 0}, // a comma in a '.' format is no thousands group: never 125
        {"1e7", CPoint, true, 1e7},
        {"1e400", CPoint, false, 0},
        {"ten MHz", CPoint, false, 0},
    };
    for (const auto& c : cases) {
        // Starts at a value that no accepted case expects, so a call that reports success without
        // writing a result is caught.
        double value = -1;
        EXPECT_EQ(TFormNomFreq::TextToValue(c.Text, c.Format, value), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_EQ(value, c.Value) << c.Text;
        }
    }
}

TEST_F(NomFreqFormTest, PresetsTheSessionsValuesAndKeepsThemExactOnOk) {
    Counter.SetNomFreq(1, 10e6);
    Counter.SetNomFreq(2, 10000000.123456789);
    OpenNominal(4);

    EXPECT_EQ(Dialog.windowTitle().toStdString(), "[B: Lab] Nominal Frequencies");
    EXPECT_EQ(Dialog.Grid->rowCount(), 4);
    // CellText takes the column first, then the row. Column 0 is the channel number, 1 the value,
    // 2 the arrow and 3 the current value; rows count from 1.
    EXPECT_EQ(Dialog.CellText(1, 1), "10,000,000.00000000000");
    EXPECT_EQ(Dialog.CellText(2, 1), "\u2190");
    EXPECT_EQ(Dialog.CellText(0, 3), "3");
    Dialog.btnOkClick();
    EXPECT_EQ(Dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Dialog.GetChannelValue(1), 10e6);
    // More digits than the cell shows survive an untouched row.
    EXPECT_EQ(Dialog.GetChannelValue(2), 10000000.123456789);
    // Channels run from 1 to 24; a number outside gives 0.
    EXPECT_EQ(Dialog.GetChannelValue(0), 0.0);
    EXPECT_EQ(Dialog.GetChannelValue(25), 0.0);
}

// What a user types as the nominal frequency of channel 3 (5 MHz before):
// what "Ok" says and the value kept. A frequency of 0 would leave the
// channel as it is, so a typed one is refused like any other out of range.
TEST_F(NomFreqFormTest, TypedFrequenciesAreTakenOrRefusedWithAMessageAndNeverChanged) {
    // Two kinds of refusal: text that is no number is quoted back together with the accepted
    // range, while a number outside the limits gets the short range message. An empty cell reads
    // as 0 and so falls under the second kind.
    const std::string range = "Frequency out of range (4kHz ... 130 MHz)";
    const std::string invalid = "Invalid floating point input ";
    const std::string takes = "\nNominal Frequency [Hz] of channel 3 takes a number from 4000 to 131072000.";
    const struct {
        std::string Typed;
        std::string Error; // empty: accepted
        double Value;
    } cases[] = {
        {"131,072,000", "", 131072000},
        {"4000", "", 4000},
        {"1e7", "", 1e7},
        {" 10000000.5 ", "", 10000000.5},
        {"ten MHz", invalid + "ten MHz" + takes, 5e6},
        {"1e400", invalid + "1e400" + takes, 5e6},
        {"12,5", invalid + "12,5" + takes, 5e6},
        {"10.000.000,5", invalid + "10.000.000,5" + takes, 5e6},
        {"1.2.3", invalid + "1.2.3" + takes, 5e6},
        {"0", range, 5e6},
        {"", range, 5e6},
        {"-5", range, 5e6},
        {"3999.99", range, 5e6},
        {"131072001", range, 5e6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Typed);
        // Loaded again for each case, so a kept 5e6 comes from this opening and not from the case
        // before.
        Counter.SetNomFreq(3, 5e6);
        OpenNominal(4);
        Boxes.Calls.clear();
        Dialog.SetCellText(1, 3, c.Typed);
        Dialog.btnOkClick();
        // Checked for refused texts too: the channel must still hold the value it had before
        // typing.
        EXPECT_EQ(Dialog.GetChannelValue(3), c.Value);
        if (c.Error.empty()) {
            EXPECT_EQ(Dialog.result(), QDialog::Accepted);
            EXPECT_TRUE(Boxes.Calls.empty());
            continue;
        }
        EXPECT_EQ(Dialog.result(), QDialog::Rejected);
        // Ends the test when the count is wrong, because the next lines read the first entry.
        ASSERT_EQ(Boxes.Calls.size(), 1u);
        EXPECT_EQ(Boxes.Calls[0].Kind, "error");
        EXPECT_EQ(Boxes.Calls[0].Text, c.Error);
        EXPECT_EQ(Boxes.Calls[0].Caption, "[B: Lab] Nominal Frequencies");
    }
    // In a ',' format the locale's comma is the decimal separator.
    Settings->WinFormatSettings.DecimalSeparator = ',';
    Settings->WinFormatSettings.ThousandSeparator = '.';
    // The same text "10.000.000,5" was refused above under the '.' format; here it is 10000000.5.
    Counter.SetNomFreq(3, 5e6);
    OpenNominal(4);
    Dialog.SetCellText(1, 3, "10.000.000,5");
    Dialog.btnOkClick();
    EXPECT_EQ(Dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Dialog.GetChannelValue(3), 10000000.5);
}

TEST_F(NomFreqFormTest, MoreThanTwelveChannelsScrollAndWidenTheForm) {
    // The width of the bar depends on the style, so it is asked for instead of being written as a
    // fixed number.
    const int extent = Dialog.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    OpenNominal(16);
    EXPECT_EQ(Dialog.Grid->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(Dialog.width(), 416 + extent);
    EXPECT_EQ(Dialog.Grid->rowCount(), 16);
    SaveRendering(Dialog, "NomFreqForm_16.png");

    // Opening the same dialog again with 12 channels must take back both the scroll bar and the
    // extra width.
    OpenNominal(12);
    EXPECT_EQ(Dialog.Grid->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(Dialog.width(), 416);
    // A session without a channel count yet shows all 24.
    OpenNominal(0);
    EXPECT_EQ(Dialog.ChannelCount, 24);
}

TEST_F(NomFreqFormTest, CalibrationEditsOnlyWithReceivedValuesANewFirmwareAndTheBoxChecked) {
    // The checkbox starts unchecked from this setting, so no row can be edited although values
    // were received.
    Counter.UseDeviceCalibration = false;
    OpenCalibration(4, true);
    EXPECT_EQ(Dialog.windowTitle().toStdString(), "[B: Lab] Calibration Values");
    EXPECT_EQ(Dialog.width(), 304);
    EXPECT_FALSE(Dialog.CalibPanel->isHidden());
    // Channel 1 was received as "x" and has no arrow to copy with; it also stays read-only once
    // the others can be edited.
    EXPECT_EQ(Dialog.CellText(2, 1), "");
    EXPECT_EQ(Dialog.CellText(2, 2), "\u2190");
    for (int row = 1; row <= 4; ++row)
        EXPECT_FALSE(Dialog.RowEditable(row)) << row;

    // The simulator's firmware is older than 61: checked still leaves it read-only.
    Dialog.cbUseDeviceCalib->setChecked(true);
    // Called directly because setChecked emits toggled but not clicked.
    Dialog.cbUseDeviceCalibClick();
    EXPECT_FALSE(Dialog.WriteDevice);
    EXPECT_FALSE(Dialog.Editable);
    EXPECT_EQ(Dialog.CellText(1, 2), "2.500");
    EXPECT_EQ(Dialog.GetChannelValue(3), -3.25);

    // Set by hand in place of a newer firmware. The handler has to run again, since it is what
    // works out Editable from this flag and the checkbox.
    Dialog.WriteDevice = true;
    Dialog.cbUseDeviceCalibClick();
    EXPECT_TRUE(Dialog.Editable);
    EXPECT_FALSE(Dialog.RowEditable(1));
    EXPECT_TRUE(Dialog.RowEditable(2));
    EXPECT_FALSE(Dialog.GridSelectCell(1, 1));
    EXPECT_TRUE(Dialog.GridSelectCell(1, 3));
    // Grid row 1 is channel 2. Apply copies the 7.125 typed there to channels 3 and 4 but passes
    // over the read-only channel 1.
    Dialog.Grid->setCurrentCell(1, 1);
    Dialog.SetCellText(1, 2, "7.125");
    Dialog.btnApplyClick();
    EXPECT_EQ(Dialog.CellText(1, 1), "0");
    EXPECT_EQ(Dialog.CellText(1, 3), "7.125");
    EXPECT_EQ(Dialog.CellText(1, 4), "7.125");
    SaveRendering(Dialog, "NomFreqForm_calibration.png");

    // Out of the device's range is refused with the value; text that is no
    // number is named, never read as 0.
    Dialog.SetCellText(1, 4, "1000000000");
    Dialog.btnOkClick();
    ASSERT_EQ(Boxes.Calls.size(), 1u);
    EXPECT_EQ(Boxes.Calls[0].Text, "Calibration value 1000000000 out of range");
    Dialog.SetCellText(1, 4, "xyz");
    Dialog.btnOkClick();
    ASSERT_EQ(Boxes.Calls.size(), 2u);
    EXPECT_EQ(Boxes.Calls[1].Text, "Invalid floating point input xyz\nCalibration [ns] of channel 4 takes a "
                                   "number from -1000000000 to 1000000000.");
    // Neither refused Ok has touched the channel: it still holds the 4 that was received.
    EXPECT_EQ(Dialog.GetChannelValue(4), 4.0);
    // Inside the accepted range but above 5e8, so a full 1e9 is taken off: 600000000 - 1000000000
    // = -400000000.
    Dialog.SetCellText(1, 4, "600000000");
    Dialog.btnOkClick();
    EXPECT_EQ(Dialog.result(), QDialog::Accepted);
    // Wrapped into +-5e8 as the device takes it.
    EXPECT_EQ(Dialog.GetChannelValue(4), -400000000.0);
    EXPECT_EQ(Dialog.GetChannelValue(3), 7.125);
}

TEST_F(NomFreqFormTest, EachModeShowsTheChannelsOfItsOwnViews) {
    // Channel 2 gets a different colour and name in each of the two views, so reading the wrong
    // one cannot pass. Items counts from 0, which makes Items[1] channel 2.
    Counter.Channels.SetColor(2, 0x0080FF);
    Counter.Channels.SetName(2, "Ref");
    Counter.FIVCChannels.SetColor(2, 0x808000);
    Counter.FIVCChannels.SetName(2, "Start");
    OpenNominal(4);
    EXPECT_EQ(Dialog.Items[1].Color, 0x0080FF);
    EXPECT_EQ(Dialog.Items[1].Name, "Ref");
    OpenCalibration(4, true);
    EXPECT_EQ(Dialog.Items[1].Color, 0x808000);
    EXPECT_EQ(Dialog.Items[1].Name, "Start");
}

TEST_F(NomFreqFormTest, RSXChannelsKeepTheirNominalFrequencyAgainstEveryCopy) {
    TRSXSettings rsx;
    // Index 1 is channel 2; the fields are nominal frequency, LO frequency, factor and active. The
    // counter takes them before OpenNominal, because new RSX data reset the channel count.
    rsx.Channels[1] = {10e6, 9e6, 1.0L, true};
    Counter.TakeRSX(rsx);
    OpenNominal(4);
    ASSERT_TRUE(Dialog.RSXActive(2));
    const std::string kept = Dialog.CellText(1, 2);
    // Fills the current values, the source that CopyCurrentToAll copies from.
    for (int row = 1; row <= 4; ++row)
        Dialog.SetCellText(3, row, "5,000,000.00000000000");

    Dialog.CopyCurrentToAll();
    EXPECT_EQ(Dialog.CellText(1, 1), "5,000,000.00000000000");
    EXPECT_EQ(Dialog.CellText(1, 2), kept);
    // The second way to copy: Apply takes the text of the current row, here row 4, to the others
    // exactly as typed. Row 2 must be left out again.
    Dialog.Grid->setCurrentCell(3, 1);
    Dialog.SetCellText(1, 4, "6000000");
    Dialog.btnApplyClick();
    EXPECT_EQ(Dialog.CellText(1, 3), "6000000");
    EXPECT_EQ(Dialog.CellText(1, 2), kept);
    // Neither the value nor the arrow of an RSX row can be selected, so a single-row copy cannot
    // start there.
    EXPECT_FALSE(Dialog.GridSelectCell(1, 2));
    EXPECT_FALSE(Dialog.GridSelectCell(2, 2));
    EXPECT_EQ(Dialog.CellText(1, 2), kept);
    SaveRendering(Dialog, "NomFreqForm_rsx.png");
}

TEST_F(NomFreqFormTest, TypingNormalisesOnEnterMovesOnAndRevertsOnEsc) {
    Counter.SetNomFreq(3, 5e6);
    OpenNominal(6);
    QLineEdit& editor = EditCell(3);
    editor.setText("7");
    // Every key reaches the cell: "7e6" is a number, never "76".
    Key(editor, Qt::Key_E, "e");
    Key(editor, Qt::Key_6, "6");
    EXPECT_EQ(editor.text().toStdString(), "7e6");
    // Return turns "7e6" into the full cell format and moves on to the next row, which is grid row
    // 3 for channel 4.
    Key(editor, Qt::Key_Return, "\r");
    EXPECT_EQ(Dialog.CellText(1, 3), "7,000,000.00000000000");
    EXPECT_EQ(Dialog.Grid->currentRow(), 3);

    // A text that is no number, or a frequency out of range, stays as typed
    // (never "----") and does not get past "Ok".
    QLineEdit& second = EditCell(4);
    second.setText("-5");
    Key(second, Qt::Key_Return, "\r");
    EXPECT_EQ(Dialog.CellText(1, 4), "-5");
    QLineEdit& third = EditCell(4);
    third.setText("1.2.3");
    Key(third, Qt::Key_Return, "\r");
    EXPECT_EQ(Dialog.CellText(1, 4), "1.2.3");
    // Escape is sent to the grid itself with no editor open. It puts back the value the row was
    // opened with, which is 0 for channel 4.
    Dialog.Grid->setCurrentCell(3, 1);
    Key(*Dialog.Grid, Qt::Key_Escape);
    EXPECT_EQ(Dialog.CellText(1, 4), "0");

    // Left arrow takes the current value over.
    Dialog.SetCellText(3, 5, "8,000,000.00000000000");
    Dialog.Grid->setCurrentCell(4, 1);
    Key(*Dialog.Grid, Qt::Key_Left);
    EXPECT_EQ(Dialog.CellText(1, 5), "8,000,000.00000000000");
    // Accepted although channel 4 shows "0": a row put back to its preset is not checked like a
    // typed 0, which would be refused.
    Dialog.btnOkClick();
    EXPECT_EQ(Dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Dialog.GetChannelValue(3), 7e6);
    EXPECT_EQ(Dialog.GetChannelValue(5), 8e6);
}

TEST_F(NomFreqFormTest, OnlyAClickOnTheArrowCopiesTheCurrentValue) {
    OpenNominal(4);
    Dialog.show();
    // The window has to be laid out first, since the clicks below are aimed at positions taken
    // from cells and header.
    QApplication::processEvents();
    for (int row = 1; row <= 4; ++row)
        Dialog.SetCellText(3, row, "8,000,000.00000000000");
    // Tab and Shift+Tab walk into and through the arrow column: nothing is copied.
    Dialog.Grid->setCurrentCell(1, 1);
    Dialog.Grid->setFocus();
    Key(*Dialog.Grid, Qt::Key_Tab, "\t");
    EXPECT_EQ(Dialog.Grid->currentColumn(), 2);
    Key(*Dialog.Grid, Qt::Key_Tab, "\t");
    // Built by hand because Key sends no modifiers, and stepping back needs Shift.
    QKeyEvent back(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
    QApplication::sendEvent(Dialog.Grid, &back);
    EXPECT_EQ(Dialog.Grid->currentColumn(), 2);
    EXPECT_EQ(Dialog.CellText(1, 2), "0");
    // A click on the arrow of row 2 copies that row only; one on its header every row.
    const QRect arrow = Dialog.Grid->visualItemRect(Dialog.Grid->item(1, 2));
    Click(*Dialog.Grid->viewport(), arrow.center());
    EXPECT_EQ(Dialog.CellText(1, 2), "8,000,000.00000000000");
    EXPECT_EQ(Dialog.CellText(1, 3), "0");
    const QHeaderView* header = Dialog.Grid->horizontalHeader();
    Click(*header->viewport(),
          QPoint(header->sectionViewportPosition(2) + header->sectionSize(2) / 2, header->height() / 2));
    // Row 3 was still "0" after the click on the arrow of row 2, so this value comes from the
    // header click.
    EXPECT_EQ(Dialog.CellText(1, 3), "8,000,000.00000000000");
}

TEST_F(NomFreqFormTest, AllDevicesCountsOnlyInExpertModeAndModeZero) {
    OpenNominal(4);
    // The choice is remembered but not reported yet: it takes effect as soon as expert mode is on,
    // without being set a second time. Calibration mode hides it again.
    Dialog.SetAllDevices(true);
    EXPECT_FALSE(Dialog.GetAllDevices());
    Dialog.SetProfiMode(true);
    EXPECT_TRUE(Dialog.GetAllDevices());
    Dialog.SetMode(1);
    EXPECT_FALSE(Dialog.GetAllDevices());

    // An unknown mode only clears the calibration state.
    Dialog.cbUseDeviceCalib->setChecked(true);
    Dialog.WriteDevice = true;
    Dialog.SetMode(7);
    EXPECT_EQ(Dialog.Mode, 1);
    EXPECT_FALSE(Dialog.cbUseDeviceCalib->isChecked());
    EXPECT_FALSE(Dialog.WriteDevice);
    EXPECT_FALSE(Dialog.Editable);
}

} // namespace
