/*
 * Checks a small dialog that holds one centre value as text and an offset on a slider. SetCenter
 * and SetOffset preset both, and GetCenter and GetOffset read them back. Text that is no number is
 * treated in two ways: GetCenter quietly returns and shows the previous centre, while a click on
 * Ok reports it and keeps the dialog open.
 */
#include "views/graphic/GraphCenterSensorDialog.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <gtest/gtest.h>

#include <string>

#include "core/QTR_Messages.h"
#include "fakes/RecordingMessageBoxes.h"

namespace {

TEST(GraphCenterSensorDialog, PresetsShowTheCentreAndKeepTheOffsetInRange) {
    TFormGraphCenterSensor dialog;
    dialog.setAttribute(Qt::WA_DontShowOnScreen);
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Set center value");
    EXPECT_EQ(dialog.width(), 295);
    EXPECT_EQ(dialog.TrackBarOffset->minimum(), -4);
    EXPECT_EQ(dialog.TrackBarOffset->maximum(), 4);
    EXPECT_EQ(dialog.TrackBarOffset->pageStep(), 1);

    // The offset is set first on purpose: SetCenter has to put it back to 0, so callers who want
    // both must set the centre before the offset.
    dialog.SetOffset(3);
    dialog.SetCenter(23.5);
    EXPECT_EQ(dialog.EditCenterValue->text().toStdString(), "23.5");
    EXPECT_EQ(dialog.GetOffset(), 0) << "a new centre starts without offset";
    struct Case {
        int In;
        int Out;
    };
    // An offset outside -4 to 4 becomes 0 and is not moved to the nearer end: 7 gives 0, not 4.
    for (const Case c : {Case{2, 2}, Case{-4, -4}, Case{4, 4}, Case{7, 0}, Case{-5, 0}}) {
        dialog.SetOffset(c.In);
        EXPECT_EQ(dialog.GetOffset(), c.Out) << c.In;
    }

    dialog.SetCenter(-0.000125);
    EXPECT_EQ(dialog.EditCenterValue->text().toStdString(), "-0.000125");

    dialog.LabelChildCaption->setText("Temperature [°C]");
    dialog.SetCenter(23.5);
    dialog.SetOffset(2);
    dialog.show();
    QApplication::processEvents();
    EXPECT_TRUE(dialog.grab().toImage().save(QDir::current().filePath("GraphCenterSensorDialog.png")));
}

TEST(GraphCenterSensorDialog, TextThatIsNoNumberGivesThePreviousCentre) {
    TFormGraphCenterSensor dialog;
    dialog.SetCenter(23.5);
    for (const char* bad : {"", "abc", "21,5", "1e"}) {
        dialog.EditCenterValue->setText(bad);
        // GetCenter also writes the old centre back into the edit, so it has to run before the
        // text is compared.
        EXPECT_EQ(dialog.GetCenter(), 23.5) << bad;
        EXPECT_EQ(dialog.EditCenterValue->text().toStdString(), "23.5") << bad;
    }
    dialog.EditCenterValue->setText(" 21.25 ");
    EXPECT_EQ(dialog.GetCenter(), 21.25);
    dialog.EditCenterValue->setText("-1.5e2");
    EXPECT_EQ(dialog.GetCenter(), -150.0);
}

// What "Ok" says to a centre typed into the edit: a text that is no number
// never falls back to the old centre without a word.
TEST(GraphCenterSensorDialog, OkRefusesACentreThatIsNoNumberAndStaysOpen) {
    TRecordingMessageBoxes boxes;
    SetMessageBoxes(&boxes);
    TFormGraphCenterSensor dialog;
    dialog.setAttribute(Qt::WA_DontShowOnScreen);
    // Value counts only where Taken is true. "1e400" is refused because it exceeds the range of a
    // double.
    const struct {
        const char* Text;
        bool Taken;
        double Value;
    } cases[] = {{"abc", false, 0},        {"", false, 0},           {"21,5", false, 0},
                 {"1e400", false, 0},      {"1e", false, 0},         {"-1.5e2", true, -150},
                 {" 21.25 ", true, 21.25}, {"1,021.5", true, 1021.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        boxes.Calls.clear();
        // An accepted case replaces the centre, so each pass starts again from 23.5.
        dialog.SetCenter(23.5);
        // An accepted Ok closes the dialog, so it is shown anew; otherwise isVisible() would say
        // nothing about this click.
        dialog.show();
        dialog.EditCenterValue->setText(c.Text);
        dialog.btnOk->click();
        EXPECT_EQ(dialog.isVisible(), !c.Taken);
        if (c.Taken) {
            EXPECT_TRUE(boxes.Calls.empty());
            EXPECT_EQ(dialog.GetCenter(), c.Value);
            continue;
        }
        ASSERT_EQ(boxes.Calls.size(), 1u);
        EXPECT_EQ(boxes.Calls[0].Text,
                  "Center value: \"" + Trim(c.Text) + "\" is not accepted; enter a number.");
        dialog.hide();
    }
    // The recorder is a local object, so the global pointer must not outlive this test.
    SetMessageBoxes(nullptr);
}

} // namespace
