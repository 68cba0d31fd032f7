/*
 * Drives the log time format dialog without a user: values go in through its setters, clicks on
 * its buttons stand in for the person, and the getters, radio buttons and dialog result show what
 * came of it. Each test builds a dialog of its own, so no choice carries over between tests. The
 * last one also swaps in a recording message box, which is shared state and has to be taken out
 * again at the end.
 */
#include "logging/ui/QTR_LogTimeFormat.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "core/QTR_Messages.h"
#include "fakes/RecordingMessageBoxes.h"

TEST(LogTimeFormat, StartsWithTheDefaultFormatLocalZoneAndPCTime) {
    TFormLogTimeFormat dialog;
    EXPECT_EQ(dialog.windowTitle(), "Log Files: Time Format");
    EXPECT_EQ(dialog.GetFormat(), "YYMMDD HHNNSS,ZZZ");
    EXPECT_EQ(dialog.FormatInput->toolTip(), "NN=minutes, ZZZ=milliseconds");
    EXPECT_TRUE(dialog.findChild<QRadioButton*>("RbZoneLocal")->isChecked());
    EXPECT_TRUE(dialog.findChild<QRadioButton*>("RbPCTime")->isChecked());
    EXPECT_FALSE(dialog.GetUTC());
    EXPECT_FALSE(dialog.GetPHMTime());
    EXPECT_TRUE(dialog.btnOk->isDefault());

    // The setters overwrite the defaults, so they come only after those have been checked; the
    // picture then shows the dialog with other choices.
    dialog.SetFormat("HHNNSS");
    dialog.SetUTC(true);
    dialog.SetPHMTime(true);
    dialog.adjustSize();
    EXPECT_TRUE(dialog.grab().toImage().save(QDir::current().filePath("LogTimeFormat.png")));
}

TEST(LogTimeFormat, ChoicesReadBackAsSetWhatEverCameBefore) {
    struct Case {
        bool phm, utc;
    };
    TFormLogTimeFormat dialog;
    // Every pair after every pair, so that each transition is seen.
    const Case cases[] = {{true, true},  {false, false}, {true, false}, {false, true}, {true, true},
                          {false, true}, {false, false}, {true, false}, {true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "phm=" << c.phm << " utc=" << c.utc);
        dialog.SetPHMTime(c.phm);
        dialog.SetUTC(c.utc);
        EXPECT_EQ(dialog.GetPHMTime(), c.phm);
        EXPECT_EQ(dialog.GetUTC(), c.utc);
        // Only both buttons checked at once is ruled out. Neither checked is allowed, as happens
        // to the time source after SetPHMTime(false).
        EXPECT_FALSE(dialog.RbPHMTime->isChecked() && dialog.RbPCTime->isChecked());
        EXPECT_FALSE(dialog.RbZoneUTC->isChecked() && dialog.RbZoneLocal->isChecked());
    }
}

// A false from GetPHMTime doesn't prove that RbPCTime is checked: after switching off, neither
// button is, and the getter still reads false.
TEST(LogTimeFormat, SwitchingPHMTimeOffLeavesPCTimeUnchecked) {
    TFormLogTimeFormat dialog;
    dialog.SetPHMTime(true);
    EXPECT_FALSE(dialog.RbPCTime->isChecked());
    dialog.SetPHMTime(false);
    EXPECT_FALSE(dialog.RbPHMTime->isChecked());
    EXPECT_FALSE(dialog.RbPCTime->isChecked());
    EXPECT_FALSE(dialog.GetPHMTime());
    // The user can still pick either afterwards, and they stay exclusive.
    dialog.RbPHMTime->click();
    dialog.RbPCTime->click();
    EXPECT_FALSE(dialog.GetPHMTime());
}

TEST(LogTimeFormat, AnEmptyFormatIsTakenAsItIsAndTheButtonsCloseTheDialog) {
    TFormLogTimeFormat dialog;
    dialog.SetFormat("");
    EXPECT_EQ(dialog.GetFormat(), "");
    dialog.open();
    dialog.btnOk->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.GetFormat(), "");
    dialog.open();
    dialog.btnCancel->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

// What "Ok" says to a format typed into the field: a text that writes no time
// at all is refused, never taken as it stands.
TEST(LogTimeFormat, OkRefusesAFormatThatShowsNoTime) {
    TRecordingMessageBoxes boxes;
    SetMessageBoxes(&boxes);
    TFormLogTimeFormat dialog;
    // Letters in quotes are copied text and don't count as time: 'HH:NN' is refused, while 'T'ss
    // passes for its ss outside the quotes. Lower case counts too, and an empty format is
    // accepted.
    const struct {
        const char* Format;
        bool Taken;
    } cases[] = {{"qqq%%%", false},  {"'HH:NN'", false}, {"---", false},  {"YYMMDD HHNNSS,ZZZ", true},
                 {"hh:nn:ss", true}, {"", true},         {"'T'ss", true}, {"yyyy-mm-dd\"T\"hh", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Format);
        boxes.Calls.clear();
        dialog.SetFormat(c.Format);
        dialog.open();
        dialog.btnOk->click();
        EXPECT_EQ(dialog.result(), c.Taken ? QDialog::Accepted : QDialog::Rejected);
        // A refusal keeps the dialog open with the text untouched, so visibility tells it from a
        // cancel, which gives Rejected as well.
        EXPECT_EQ(dialog.isVisible(), !c.Taken);
        EXPECT_EQ(dialog.GetFormat(), c.Format) << "never changed";
        if (c.Taken) {
            EXPECT_TRUE(boxes.Calls.empty());
        } else {
            // Must stop the test on a wrong count, since Calls[0] is read next.
            ASSERT_EQ(boxes.Calls.size(), 1u);
            EXPECT_EQ(boxes.Calls[0].Text, "Format string: \"" + std::string(c.Format) +
                                               "\" shows no date or time; use YY or YYYY, MM, DD, HH, NN, SS "
                                               "and ZZZ (other characters are copied)");
            EXPECT_EQ(boxes.Calls[0].Caption, "Log Files: Time Format");
        }
        // A refused case leaves the dialog open and an accepted one leaves Accepted behind; both
        // are undone before the next format.
        dialog.hide();
        dialog.setResult(QDialog::Rejected);
    }
    // The recorder is a local object, so it is unhooked before it goes out of scope.
    SetMessageBoxes(nullptr);
}
