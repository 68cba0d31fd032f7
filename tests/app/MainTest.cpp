#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/Main.h"

TEST(TMainForm, OpensWithProgramTitleAndClosesCleanly) {
    TMainForm form;
    form.show();
    EXPECT_EQ(form.windowTitle().toStdString(), "QTR_App_64");
    EXPECT_TRUE(form.isVisible());
    QTimer::singleShot(0, &form, &QWidget::close);
    QTimer::singleShot(0, qApp, &QApplication::quit);
    QApplication::exec();
    EXPECT_FALSE(form.isVisible());
}
