/*
 * Checks where the main bar ends up on the screen and how dependent windows follow it. A table
 * first drives CheckScreenPosition with made-up monitors, so no real screen is involved. The
 * fixture tests then build real main windows on a temporary settings folder and compare them with
 * the primary screen's work area. They go through the global Settings object: what one window
 * saves, or what LoadSettings is given, decides where the next window opens. The last two tests
 * cover child windows across minimise and restore, and the status label below the bar.
 */
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

#include "app/AppFixture.h"
#include "app/MainPlacement.h"
#include "app/QTR_AppStart.h"
#include "app/QTR_Splash.h"
#include "views/ChildWin.h"
#include "views/QTR_ChildRegistry.h"

namespace {

// Compares whole lines, so an expected text has to be complete, including the
// "TMainForm.CheckScreenPosition " prefix that the table test puts in front.
bool HasLine(const TScreenFit& fit, const std::string& line) {
    for (const std::string& l : fit.Lines)
        if (l == line) return true;
    return false;
}

// Read from the running platform at each call, so the fixture tests state positions relative to
// this area and hold for different screen sizes.
QRect PrimaryWorkArea() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

} // namespace

TEST(CheckScreenPosition, FitsTheBarOntoAMonitorsWorkArea) {
    // A primary monitor whose work area starts below a panel, and one to its right.
    const std::vector<TMonitorArea> two = {{QRect(0, 30, 1920, 1010), true, 96},
                                           {QRect(1920, 0, 1280, 1000), false, 120}};
    const std::vector<TMonitorArea> secondPrimary = {{QRect(-1280, 0, 1280, 1000), false, 96},
                                                     {QRect(0, 0, 1600, 900), true, 96}};
    // The two cases near the right end bracket the tolerance. The primary work area ends at
    // x=1920: a left edge at 1910 leaves 10 px visible and is moved to 0, while 1900 leaves 20 px
    // and stays. The latter still logs that no monitor matched, so that line alone doesn't mean
    // the bounds changed.
    const struct {
        const char* What;
        const std::vector<TMonitorArea>* Monitors;
        QRect Bounds;
        QRect Expected;
        // One line that must occur somewhere in the log; a case that adjusts several values may
        // log more.
        const char* Line;
    } cases[] = {
        {"inside the primary", &two, QRect(100, 36, 1024, 26), QRect(100, 36, 1024, 26), "Monitors[0 passt"},
        {"inside the second", &two, QRect(2000, 100, 800, 26), QRect(2000, 100, 800, 26), "Monitors[1 passt"},
        {"exactly the work area", &two, QRect(0, 30, 1920, 26), QRect(0, 30, 1920, 26), "Monitors[0 passt"},
        {"monitor gone", &two, QRect(5000, 3000, 1024, 26), QRect(0, 30, 1024, 26),
         "keinen passenden Monitor gefunden"},
        {"monitor gone, primary second", &secondPrimary, QRect(5000, 3000, 1024, 26), QRect(0, 0, 1024, 26),
         "adjust top: old=3000, new=0"},
        {"wider than the work area", &two, QRect(0, 30, 2500, 26), QRect(0, 30, 1920, 26),
         "adjust width: old=2500, new=1920"},
        {"left 10 px inside the right end", &two, QRect(1910, 36, 1024, 26), QRect(0, 36, 1024, 26),
         "adjust left: old=1910, new=0"},
        {"left 20 px inside the right end stays", &two, QRect(1900, 36, 1024, 26), QRect(1900, 36, 1024, 26),
         "keinen passenden Monitor gefunden"},
        {"above the work area", &two, QRect(0, 10, 800, 26), QRect(0, 30, 800, 26),
         "adjust top: old=10, new=30"},
        {"higher than the work area", &two, QRect(0, 30, 800, 2000), QRect(0, 30, 800, 1010),
         "adjust height: old=2000, new=1010"},
        {"left of every monitor", &two, QRect(-50, 36, 800, 26), QRect(0, 36, 800, 26),
         "adjust left: old=-50, new=0"},
    };
    for (const auto& c : cases) {
        const TScreenFit fit = CheckScreenPosition(c.Bounds, *c.Monitors, QSize(1920, 1080));
        EXPECT_EQ(fit.Bounds, c.Expected) << c.What;
        EXPECT_EQ(fit.Changed, c.Bounds != c.Expected) << c.What;
        EXPECT_TRUE(HasLine(fit, std::string("TMainForm.CheckScreenPosition ") + c.Line)) << c.What;
        // A changed result must end its log with the final bounds. For the bar 2500 px wide that
        // is l=0, t=30, w=1920, h=26.
        if (fit.Changed) {
            const QRect& e = c.Expected;
            EXPECT_EQ(fit.Lines.back(),
                      "TMainForm.CheckScreenPosition set bounds l=" + std::to_string(e.x()) +
                          ", t=" + std::to_string(e.y()) + ", w=" + std::to_string(e.width()) +
                          ", h=" + std::to_string(e.height()))
                << c.What;
        }
    }
    // Without monitors there is nothing to fit onto, so even bounds far outside come back
    // untouched and unflagged.
    const TScreenFit none = CheckScreenPosition(QRect(5000, 5000, 10, 10), {}, QSize());
    EXPECT_FALSE(none.Changed);
    EXPECT_EQ(none.Bounds, QRect(5000, 5000, 10, 10));
}

class MainPlacementTest : public ::testing::Test {
protected:
    // Googletest builds a new fixture object for each test, so settings and debug log aren't
    // shared between tests.
    TAppFolder App{"placement"};
};

TEST_F(MainPlacementTest, FirstStartFillsThePrimaryWorkAreasWidthAndTheNextStartKeepsTheSavedBounds) {
    App.LoadSettings();
    const QRect wa = PrimaryWorkArea();
    {
        // The inner scope destroys the first window before the second is built, so the second can
        // take its bounds only from the settings.
        TMainForm form(App.Options());
        EXPECT_EQ(form.pos(), wa.topLeft());
        EXPECT_EQ(form.width(), wa.width());
        form.move(wa.x() + 40, wa.y() + 50);
        form.resize(600, form.height());
        form.SaveSettings(false);
    }
    // The fallbacks "" and -1 differ from the expected values, so a key that was not written fails
    // the test.
    EXPECT_EQ(Settings->ReadString("Main_DefaultSettings", ""), "False");
    EXPECT_EQ(Settings->ReadInteger("Main_Left", -1), wa.x() + 40);
    EXPECT_EQ(Settings->ReadInteger("Main_Width", -1), 600);
    TMainForm again(App.Options());
    EXPECT_EQ(again.pos(), QPoint(wa.x() + 40, wa.y() + 50));
    EXPECT_EQ(again.width(), 600);
}

// Position and size are corrected independently: 9000/7000 lies on no screen and falls back to the
// work area's top left, and the width of 90000 is then cut to the work area's width. Both steps
// must show up in the debug log.
TEST_F(MainPlacementTest, StoredBoundsOnAMonitorThatIsGoneMoveToThePrimaryTopLeft) {
    App.LoadSettings("Debug_LogMain=2\nMain_DefaultSettings=False\nMain_Left=9000\nMain_Top=7000\n"
                     "Main_Width=90000\nMain_Height=26\n");
    const QRect wa = PrimaryWorkArea();
    TMainForm form(App.Options());
    EXPECT_EQ(form.pos(), wa.topLeft());
    EXPECT_EQ(form.width(), wa.width());
    EXPECT_NE(App.DebugText().find("TMainForm.CheckScreenPosition keinen passenden Monitor gefunden"),
              std::string::npos);
    EXPECT_NE(App.DebugText().find("TMainForm.CheckScreenPosition adjust width: old=90000, new=" +
                                   std::to_string(wa.width())),
              std::string::npos);
}

TEST_F(MainPlacementTest, MinimisingHidesNormalChildrenAndRestoringShowsOnlyThose) {
    App.LoadSettings();
    TMainForm form(App.Options());
    form.show();
    // A plain TMDIChild stands in for the statistic view, so the test depends on window states
    // alone and needs no session.
    form.ChildRegistry().SetViewFactory(vtStatistic, [](std::int32_t index, TSessionItem*, TChildEvent onEvent) {
        return new TMDIChild(nullptr, index, nullptr, std::move(onEvent));
    });
    TMDIChild* normal = form.CreateChildView(vtStatistic, nullptr, false);
    TMDIChild* minimised = form.CreateChildView(vtStatistic, nullptr, false);
    TMDIChild* closedMeanwhile = form.CreateChildView(vtStatistic, nullptr, false);
    ASSERT_TRUE(normal && minimised && closedMeanwhile);
    normal->setWindowTitle("Graphic A");
    minimised->setWindowTitle("Text A");
    normal->show();
    minimised->showMinimized();
    closedMeanwhile->show();
    auto* info = new QWidget(nullptr, Qt::Window);
    form.InfoList.emplace_back(info);
    info->show();

    // The states have to be recorded before the children are hidden, because restoring relies on
    // them. Qt counts a minimised window as visible, which is why the second child is expected to
    // be both.
    form.setWindowState(Qt::WindowMinimized);
    EXPECT_FALSE(normal->isVisible());
    EXPECT_TRUE(minimised->isVisible());
    EXPECT_TRUE(minimised->isMinimized());
    EXPECT_FALSE(info->isVisible());
    EXPECT_NE(App.DebugText().find("child[0] Graphic A WindowState=wsNormal"), std::string::npos);
    EXPECT_NE(App.DebugText().find("child[1] Text A WindowState=wsMinimized"), std::string::npos);

    // Deleting a child while the bar is minimised checks that restoring copes with a recorded
    // window that no longer exists.
    delete closedMeanwhile;
    form.setWindowState(Qt::WindowNoState);
    EXPECT_TRUE(normal->isVisible());
    EXPECT_FALSE(normal->isMinimized());
    EXPECT_TRUE(minimised->isMinimized());
    EXPECT_TRUE(info->isVisible());
    EXPECT_NE(App.DebugText().find("TMainForm.FormWindowStateChange normal -> restore child states"),
              std::string::npos);
}

TEST_F(MainPlacementTest, TheStatusLabelFollowsTheBar) {
    App.LoadSettings("Debug_LogMain=0\n");
    TAppForms forms(App.Options());
    TMainForm& form = *forms.MainForm;
    TSplashForm& label = *forms.SplashForm;
    form.show();
    form.UpdateLogIndicator();
    EXPECT_FALSE(label.isVisible());
    label.ShowText("Logging");
    // Two positions are needed to show that the label is moved again on every move of the bar, not
    // just placed once. Pending events are processed before the check so that the follow-up move
    // has happened.
    for (const QPoint& to : {QPoint(40, 60), QPoint(120, 300)}) {
        form.move(to);
        QApplication::processEvents();
        // The right edges are aligned and the label's top is 30 px below the bar's bottom. x() +
        // width() is used because QRect-style right() would be one pixel less.
        EXPECT_EQ(label.x() + label.width(), form.x() + form.width()) << to.x();
        EXPECT_EQ(label.y(), form.y() + form.height() + 30) << to.x();
    }
    // A resize has to move the label too, since it hangs on the right edge: with the bar at x=120,
    // that edge is now at 620.
    form.resize(500, form.height());
    QApplication::processEvents();
    EXPECT_EQ(label.x() + label.width(), form.x() + 500);
}
