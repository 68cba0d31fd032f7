/*
 * Checks the texts, sizes and window flags of the about box and the splash window on real widgets.
 * The about box is built through the application's forms from the fixture's settings, the splash
 * window on its own. Both tests also save a picture into the current directory, whose result is
 * not checked.
 */
#include <QDir>
#include <QLabel>
#include <gtest/gtest.h>

#include "app/AppFixture.h"
#include "app/QTR_AppStart.h"
#include "app/QTR_Splash.h"
#include "app/about.h"
#include "core/App_Settings.h"

TEST(AboutBox, TheStartWritesProgramAndLayerVersions) {
    TAppFolder app("about");
    app.LoadSettings();
    // Declared after the folder, so the forms are destroyed before the folder resets the settings
    // and message boxes.
    TAppForms forms(app.Options());
    TAboutBox& box = *forms.AboutBox;
    EXPECT_EQ(box.windowTitle(), "Info");
    EXPECT_EQ(box.size(), QSize(339, 265));
    EXPECT_EQ(box.ProductName->text(), "QTR_App_64");
    EXPECT_EQ(box.Version->text(), "Version 3.4.0 - 2025-06-10");
    // The fixture's DllInfo text with "Version " in front.
    EXPECT_EQ(box.DllInfo->text(), "Version 21.1.0 25-06-03");
    EXPECT_EQ(box.DllName->text().toStdString(), GetLibraryFileName());
    EXPECT_EQ(box.Comments->text(), "Multi Source GUI for Orvane Phase + Frequency Counters");
    // Stops the test on a null pixmap, before its size is compared.
    ASSERT_NE(box.ProgramIcon->pixmap().isNull(), true);
    EXPECT_EQ(box.ProgramIcon->pixmap().size(), QSize(64, 64));
    // The box is not shown yet, so plain isVisible() would be false for any child; isVisibleTo()
    // tells whether the panel would appear with the box.
    EXPECT_FALSE(box.CaptionPanel->isVisibleTo(&box));
    EXPECT_TRUE(box.windowFlags() & Qt::WindowStaysOnTopHint);
    box.show();
    box.grab().save(QDir::current().filePath("AboutBox.png"), "PNG");
}

TEST(SplashForm, ShowsATextFittedAroundItsLabelAndHidesWithoutOne) {
    TSplashForm splash;
    EXPECT_TRUE(splash.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(splash.palette().color(QPalette::Window), QColor(0, 255, 0));

    splash.ShowText("Logging");
    EXPECT_TRUE(splash.isVisible());
    // Kept for comparison: the longer second text must widen the window.
    const int loggingWidth = splash.width();
    EXPECT_EQ(splash.Label1->pos(), QPoint(4, 4));
    EXPECT_EQ(loggingWidth, 2 * 4 + splash.Label1->width());

    splash.ShowText("Debug Logging");
    EXPECT_EQ(splash.Label1->text(), "Debug Logging");
    EXPECT_EQ(splash.width(), 2 * 4 + splash.Label1->width());
    EXPECT_EQ(splash.height(), 2 * 4 + splash.Label1->height());
    EXPECT_GT(splash.width(), loggingWidth);
    // The width sums above would also hold for a label that cuts its text off; this one requires
    // room for the whole text.
    EXPECT_GE(splash.Label1->width(), splash.Label1->fontMetrics().horizontalAdvance("Debug Logging"));
    splash.grab().save(QDir::current().filePath("SplashForm.png"), "PNG");

    splash.ShowText("");
    EXPECT_FALSE(splash.isVisible());
}
