/*
 * Tests the dialog that edits nominal and LO frequency per high resolution channel and derives a
 * factor from them. The fixture hands RSX data to a counter, opens the dialog on it and types into
 * grid items as a finished edit would. Each typed text is checked as soon as the cell is
 * committed, whereas Ok checks the two frequencies of a channel against each other. GetRSXSettings
 * gives the edited record after an accepted Ok and a cleared one otherwise.
 */
#include "config/ui/RSX_SettingsForm.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableWidget>
#include <gtest/gtest.h>

#include <vector>

#include "config/ConfigCounter.h"
#include "config/ui/QTR_ConfigGridKit.h"
#include "core/QTR_Messages.h"
#include "fakes/RecordingMessageBoxes.h"

namespace {

class RSXSettingsFormTest : public ::testing::Test {
protected:
    // Messages go to the recorder, which lets a refused input be checked without a real box
    // waiting for an answer. The destructor removes it before the member is gone.
    RSXSettingsFormTest() { SetMessageBoxes(&Boxes); }
    ~RSXSettingsFormTest() override { SetMessageBoxes(nullptr); }

    void Open(std::int32_t channels, const TRSXSettings& device = TRSXSettings()) {
        // New RSX data reset the data manager, and with it its channel count.
        Counter.TakeRSX(device);
        Counter.PHM_DM->BaseSetChannelCount(channels);
        Dialog.SetSession(&Counter);
    }
    // As the grid commits a finished edit.
    void Type(int col, int row, const char* text) {
        // Rows count from 1, columns are those of the grid: 1 nominal frequency, 2 LO frequency, 3
        // factor.
        Dialog.Grid->item(row - 1, col)->setText(QString::fromUtf8(text));
    }

    TWindowFormat Format{'.', ','};
    TRecordingMessageBoxes Boxes;
    TConfigCounter Counter{2};
    TFormRSX Dialog;
};

TEST_F(RSXSettingsFormTest, ShowsTheSessionsEntriesAndComputesTheFactorOfAnEdit) {
    TRSXSettings device;
    device.Channels[0] = {5e6, 4.9e6, 1.0L, true};
    Open(4, device);
    EXPECT_EQ(Dialog.windowTitle().toStdString(), "[C: Lab] PHM High Resolution Channels");
    EXPECT_EQ(Dialog.Grid->rowCount(), 4);
    EXPECT_EQ(Dialog.CellText(1, 1), "5,000,000.000000000000");
    // Worked out from the frequencies, not taken from the 1.0 in the record: 1e7 / (5e6 - 4.9e6) =
    // 100. The edit below fits the same rule with 1e7 / (10000000 - 9999000) = 10000.
    EXPECT_EQ(Dialog.CellText(3, 1), "100.000000000000");
    EXPECT_EQ(Dialog.CellText(1, 2), "");

    Type(1, 2, "10000000");
    // With the LO frequency still missing there is no difference to compute from, so the factor
    // stays empty.
    EXPECT_EQ(Dialog.CellText(3, 2), "");
    Type(2, 2, "9,999,000");
    EXPECT_EQ(Dialog.CellText(2, 2), "9,999,000.000000000000");
    EXPECT_EQ(Dialog.CellText(3, 2), "10,000.000000000000");
    EXPECT_EQ(Dialog.EditedSettings.Channels[1].Factor, 10000.0L);
    // Editing never switches a channel on.
    EXPECT_FALSE(Dialog.EditedSettings.Channels[1].Active);
    SaveRendering(Dialog, "RSXSettingsForm.png");

    Dialog.OkBtnClick();
    EXPECT_EQ(Dialog.result(), QDialog::Accepted);
    TRSXSettings result;
    Dialog.GetRSXSettings(result);
    EXPECT_TRUE(result.Channels[0].IsEqual(device.Channels[0]));
    EXPECT_EQ(result.Channels[1].NominalFrequency, 10e6);
    EXPECT_EQ(result.Channels[1].LOFrequency, 9999000.0);
}

TEST_F(RSXSettingsFormTest, OkChecksEveryEntryAndStaysOpenOnTheFirstError) {
    // One missing frequency is an error on an active channel; on an inactive one Ok clears the
    // pair to 0. An LO frequency that is not below the nominal one is refused, for 6e6 against 5e6
    // even while inactive. Two zeros switch an active channel off without a message.
    const struct {
        double Nominal, LO;
        bool Active;
        const char* Error; // none: accepted
        double NominalAfter, LOAfter;
        bool ActiveAfter;
    } cases[] = {
        {0, 0, true, nullptr, 0, 0, false},
        {0, 5e6, true, "Nominal Frequency missing", 0, 0, false},
        {0, 5e6, false, nullptr, 0, 0, false},
        {5e6, 0, true, "LO Frequency missing", 0, 0, false},
        {5e6, 0, false, nullptr, 0, 0, false},
        {5e6, 5e6, true, "LO Frequency too large", 0, 0, false},
        {5e6, 6e6, false, "LO Frequency too large", 0, 0, false},
        {10e6, 9e6, true, nullptr, 10e6, 9e6, true},
    };
    Open(4);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Nominal) + "/" + std::to_string(c.LO) + "/" + std::to_string(c.Active));
        // Loads the session's settings again, so neither the entry nor the result of the case
        // before is left over.
        Dialog.SetSession(&Counter);
        Boxes.Calls.clear();
        // Written straight into the edited record, past the checks made on typed cells, so that Ok
        // alone has to judge channel 3.
        Dialog.EditedSettings.Channels[2] = {c.Nominal, c.LO, 1.0L, c.Active};
        Dialog.OkBtnClick();
        if (c.Error) {
            EXPECT_EQ(Dialog.result(), QDialog::Rejected);
            ASSERT_EQ(Boxes.Calls.size(), 1u);
            EXPECT_EQ(Boxes.Calls[0].Text, c.Error);
            // A refused Ok hands back no settings, so there is nothing further to compare.
            continue;
        }
        EXPECT_TRUE(Boxes.Calls.empty());
        TRSXSettings result;
        Dialog.GetRSXSettings(result);
        EXPECT_EQ(result.Channels[2].NominalFrequency, c.NominalAfter);
        EXPECT_EQ(result.Channels[2].LOFrequency, c.LOAfter);
        EXPECT_EQ(result.Channels[2].Active, c.ActiveAfter);
    }
}

TEST_F(RSXSettingsFormTest, ClearingBothCellsOfAnActiveChannelSwitchesItOff) {
    TRSXSettings device;
    device.Channels[1] = {10e6, 9e6, 1.0L, true};
    Open(4, device);
    Type(1, 2, "");
    // A cell holding just a blank counts as empty.
    Type(2, 2, " ");
    EXPECT_EQ(Dialog.CellText(3, 2), "");
    Dialog.OkBtnClick();
    EXPECT_EQ(Dialog.result(), QDialog::Accepted);
    TRSXSettings result;
    Dialog.GetRSXSettings(result);
    EXPECT_FALSE(result.Channels[1].Active);

    // Clearing only the nominal frequency is refused.
    Open(4, device);
    Type(1, 2, "");
    Dialog.OkBtnClick();
    EXPECT_EQ(Dialog.result(), QDialog::Rejected);
    ASSERT_FALSE(Boxes.Calls.empty());
    // The last message is the one wanted here, because the list was not cleared during this test.
    EXPECT_EQ(Boxes.Calls.back().Text, "Nominal Frequency missing");
}

// What a user types as the nominal frequency of channel 1 (10 MHz before):
// the message shown and the value kept.
TEST_F(RSXSettingsFormTest, TypedFrequenciesAreTakenOrRefusedWithAMessageAndNeverChanged) {
    // Ending for text that is no number. A negative number is readable but not allowed, and has a
    // message of its own.
    const std::string takes = "\nNominal Frequency [Hz] of channel 1 takes a number of at least 0.";
    const struct {
        const char* Typed;
        std::string Error; // empty: taken
        double Value;
    } cases[] = {
        {"1e7", "", 1e7},
        {"2.5E6", "", 2.5e6},
        {"10,000,000.5", "", 10000000.5},
        {"", "", 0}, // an empty cell clears the entry
        {"1e400", "Invalid floating point input 1e400" + takes, 10e6},
        {"abc", "Invalid floating point input abc" + takes, 10e6},
        {"1--2", "Invalid floating point input 1--2" + takes, 10e6},
        {"12,5", "Invalid floating point input 12,5" + takes, 10e6},
        {"-5", "Nominal Frequency [Hz] of channel 1: \"-5\" is not accepted; enter a number of at least 0.",
         10e6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Typed);
        TRSXSettings device;
        device.Channels[0] = {10e6, 9e6, 1.0L, true};
        Open(2, device);
        Boxes.Calls.clear();
        // Committing the cell is enough to trigger the check; Ok is not clicked in this test.
        Type(1, 1, c.Typed);
        EXPECT_EQ(Dialog.EditedSettings.Channels[0].NominalFrequency, c.Value);
        if (c.Error.empty()) {
            EXPECT_TRUE(Boxes.Calls.empty());
            continue;
        }
        // After a refusal the cell goes back to the old value in full format instead of keeping
        // the typed text.
        EXPECT_EQ(Dialog.CellText(1, 1), "10,000,000.000000000000");
        ASSERT_EQ(Boxes.Calls.size(), 1u);
        EXPECT_EQ(Boxes.Calls[0].Text, c.Error);
    }
}

TEST_F(RSXSettingsFormTest, TheDecimalKeyFollowsTheWindowFormat) {
    // Set before Open, so the grid is filled and read with a decimal comma from the start.
    Settings->WinFormatSettings = {',', '.', "yyyy-mm-dd", "hh:nn:ss"};
    Open(2);
    // Opens the editor in the first row, sends the keys one at a time and returns the text without
    // ending the edit. The caller commits it or leaves it open.
    const auto edit = [this](int col, const std::vector<const char*>& keys) {
        Dialog.Grid->setCurrentCell(0, col);
        Dialog.Grid->editItem(Dialog.Grid->item(0, col));
        QLineEdit* editor = OpenCellEditor(*Dialog.Grid);
        EXPECT_NE(editor, nullptr);
        if (!editor) return std::string();
        editor->clear();
        for (const char* key : keys) {
            // The key code is 0, so the editor has just the character to go by.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromLatin1(key));
            QApplication::sendEvent(editor, &press);
        }
        return editor->text().toStdString();
    };
    // Letters reach the cell: "1e7" is never 17.
    EXPECT_EQ(edit(1, {"1", "e", "7"}), "1e7");
    QKeyEvent commit(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    // The editor is looked up again because the lambda returned its text and not the widget.
    QApplication::sendEvent(OpenCellEditor(*Dialog.Grid), &commit);
    QApplication::processEvents();
    EXPECT_EQ(Dialog.EditedSettings.Channels[0].NominalFrequency, 1e7);
    // The '.' key arrives in the cell as the decimal separator of the window format, so "12.5" as
    // typed becomes "12,5".
    EXPECT_EQ(edit(1, {"1", "2", ".", "5"}), "12,5");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(OpenCellEditor(*Dialog.Grid), &enter);
    // The grid commits an Enter from its event queue.
    QApplication::processEvents();
    EXPECT_EQ(Dialog.EditedSettings.Channels[0].NominalFrequency, 12.5);
    EXPECT_EQ(Dialog.CellText(1, 1), "12,500000000000");

    // "Ok" takes an edit still open.
    EXPECT_EQ(edit(2, {"1", ","}), "1,");
    // The open text "1," is read as 1. That is below the nominal 12.5, so the pair also passes the
    // check made by Ok.
    Dialog.OkBtnClick();
    EXPECT_EQ(Dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Dialog.EditedSettings.Channels[0].LOFrequency, 1.0);
}

TEST_F(RSXSettingsFormTest, CancelHandsBackAClearedRecord) {
    TRSXSettings device;
    device.Channels[0] = {10e6, 9e6, 1.0L, true};
    Open(2, device);
    Dialog.reject();
    TRSXSettings result;
    // Marks an entry that was never in the dialog, so the loop shows that the whole record is
    // overwritten and not just the channels in use.
    result.Channels[5].NominalFrequency = 1;
    Dialog.GetRSXSettings(result);
    for (const TRSXChannel& entry : result.Channels) {
        EXPECT_EQ(entry.NominalFrequency, 0.0);
        EXPECT_FALSE(entry.Active);
    }
    // A fresh preset forgets an earlier "Ok".
    Dialog.OkBtnClick();
    // Channel 1 is active in the session, yet it comes back inactive, since no Ok has followed
    // this new preset.
    Dialog.SetSession(&Counter);
    Dialog.GetRSXSettings(result);
    EXPECT_FALSE(result.Channels[0].Active);
}

} // namespace
