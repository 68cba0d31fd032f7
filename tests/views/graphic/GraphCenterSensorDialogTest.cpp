#include "views/graphic/GraphCenterSensorDialog.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <gtest/gtest.h>

namespace {

TEST(GraphCenterSensorDialog, PresetsShowTheCentreAndKeepTheOffsetInRange) {
    TFormGraphCenterSensor dialog;
    dialog.setAttribute(Qt::WA_DontShowOnScreen);
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Set center value");
    EXPECT_EQ(dialog.width(), 295);
    EXPECT_EQ(dialog.TrackBarOffset->minimum(), -4);
    EXPECT_EQ(dialog.TrackBarOffset->maximum(), 4);
    EXPECT_EQ(dialog.TrackBarOffset->pageStep(), 1);

    dialog.SetOffset(3);
    dialog.SetCenter(23.5);
    EXPECT_EQ(dialog.EditCenterValue->text().toStdString(), "23.5");
    EXPECT_EQ(dialog.GetOffset(), 0) << "a new centre starts without offset";
    struct Case {
        int In;
        int Out;
    };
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
        EXPECT_EQ(dialog.GetCenter(), 23.5) << bad;
        EXPECT_EQ(dialog.EditCenterValue->text().toStdString(), "23.5") << bad;
    }
    dialog.EditCenterValue->setText(" 21.25 ");
    EXPECT_EQ(dialog.GetCenter(), 21.25);
    dialog.EditCenterValue->setText("-1.5e2");
    EXPECT_EQ(dialog.GetCenter(), -150.0);
}

} // namespace
