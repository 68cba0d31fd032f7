// A popup comes while the user has a menu open, on a real desktop: an X
// server of its own (Xvfb) with a window manager (openbox), which decides
// itself whether a new window takes the focus. The offscreen platform of the
// other tests activates every window it shows, so it cannot tell.
//
// The test runs again in a process of its own on that X server; there the
// menu must stay open and the focus where the user left it, for a first
// popup, a popup refilled in place and one shown again after "Ok".

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/XDesktop.h"
#include "core/OVN_Utils.h"
#include "fakes/TempFolder.h"
#include "notify/AlarmFormTestKit.h"
#include "notify/ui/QTR_NotifyDialogs.h"

namespace {

using namespace std::chrono_literals;

// Runs the event loop until done holds; false after the bound.
bool RunUntil(const std::function<bool()>& done, int boundMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > boundMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Gives the window manager time to act on what was just mapped.
void Settle(int ms = 700) {
    RunUntil([] { return false; }, ms);
}

TMessageItem Interrupted(int count) {
    TMessageItem message;
    message.SessionId = 0;
    message.Code = 21;
    message.MessageClass = 0;
    message.Time = CurrentDateTime();
    message.Text = "Network device: Data transfer interrupted (" + std::to_string(count) + "). Please wait...";
    return message;
}

// The part of the test that runs on the X server.
void PopupsWhileAMenuIsOpen() {
    TAlarmFormTestKit kit;
    TNotificationList list;
    TFormBigMessage popup;
    popup.SetNotifications(&list);
    list.SetPopupWindow(&popup);

    QMainWindow work;
    work.setWindowTitle("QTR_App_64");
    auto* edit = new QLineEdit(&work);
    work.setCentralWidget(edit);
    QMenu* menu = work.menuBar()->addMenu("Sources");
    for (const char* caption : {"Re-Open Source", "Change Source...", "Remove Source"})
        menu->addAction(caption);
    work.setGeometry(100, 100, 500, 300);
    work.show();
    // Framed and focused by the window manager: it is running.
    ASSERT_TRUE(RunUntil([&] { return work.frameGeometry() != work.geometry() && work.isActiveWindow(); }))
        << "the window manager did not take up the window";
    edit->setFocus();
    ASSERT_TRUE(RunUntil([&] { return QApplication::focusWidget() == edit; }));

    // Where the popup comes up, over the menu.
    popup.move(130, 150);
    int count = 0;
    const auto check = [&](const std::string& step) {
        SCOPED_TRACE(step);
        menu->popup(work.mapToGlobal(QPoint(0, work.menuBar()->height())));
        ASSERT_TRUE(RunUntil([&] { return menu->isVisible(); }));
        Settle(300);
        TMessageItem message = Interrupted(++count);
        list.NotifyBigMessage(message);
        ASSERT_TRUE(RunUntil([&] { return popup.isVisible(); }));
        Settle();
        EXPECT_TRUE(menu->isVisible()) << "the popup closed the menu";
        EXPECT_EQ(QApplication::activePopupWidget(), menu);
        EXPECT_NE(QGuiApplication::focusWindow(), popup.windowHandle()) << "the popup took the focus";
        if (step == "first") {
            const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
            screen.save(QDir::current().filePath("PopupOverOpenMenu.png"), "PNG");
        }
        menu->hide();
        Settle(300);
        EXPECT_TRUE(work.isActiveWindow()) << "the popup took the focus";
        EXPECT_EQ(QApplication::focusWidget(), edit);
        EXPECT_TRUE(popup.isVisible());
    };
    check("first");
    check("refilled in place");
    popup.BtnOk->click();
    ASSERT_FALSE(popup.isVisible());
    check("shown again after Ok");
    EXPECT_EQ(popup.Memo1->toPlainText().toStdString(),
              "A: Network device: Data transfer interrupted (3). Please wait...");
    list.SetPopupWindow(nullptr);
}

// Where the window manager framed the window, as the X server tells it.
QRect Frame(const QWidget& window) {
    return window.windowHandle() ? window.windowHandle()->frameGeometry() : QRect();
}

// The part of the test that runs on the X server: a modal box (an open's
// time-out) comes up where the popup stands, and a popup comes up where the
// box stands. The window manager keeps the popup above the box; the popup
// moves out of its way, so that the user sees the whole box.
void AModalBoxBesidePopups() {
    TAlarmFormTestKit kit;
    TNotificationList list;
    TFormBigMessage popup;
    popup.SetNotifications(&list);
    list.SetPopupWindow(&popup);
    QMainWindow work;
    work.setWindowTitle("QTR_App_64");
    work.setGeometry(100, 100, 500, 300);
    work.show();
    ASSERT_TRUE(RunUntil([&] { return work.frameGeometry() != work.geometry() && work.isActiveWindow(); }))
        << "the window manager did not take up the window";

    for (const bool popupFirst : {true, false}) {
        SCOPED_TRACE(popupFirst ? "box over the popup" : "popup over the box");
        QMessageBox box(QMessageBox::Critical, "QTR_App_64", "CONNECT-Request timed out", QMessageBox::Ok,
                        &work);
        box.setWindowModality(Qt::ApplicationModal);
        popup.move(300, 300);
        TMessageItem message = Interrupted(popupFirst ? 1 : 2);
        if (popupFirst) {
            list.NotifyBigMessage(message);
            ASSERT_TRUE(RunUntil([&] { return popup.isVisible(); }));
            Settle();
        }
        box.move(280, 290);
        box.show();
        ASSERT_TRUE(RunUntil([&] { return box.isVisible() && Frame(box) != box.geometry(); }))
            << "the box was not framed";
        if (!popupFirst) {
            list.NotifyBigMessage(message);
            ASSERT_TRUE(RunUntil([&] { return popup.isVisible(); }));
        }
        // Framed and placed by the window manager, whenever it gets to it.
        const bool clear = RunUntil([&] { return !Frame(popup).intersects(Frame(box)); }, 5000);
        Settle();
        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
        screen.save(QDir::current().filePath(popupFirst ? "PopupBesideBoxShownAfter.png"
                                                        : "PopupBesideBoxShownBefore.png"),
                    "PNG");
        const QRect p = Frame(popup);
        const QRect b = Frame(box);
        EXPECT_TRUE(clear && !p.intersects(b))
            << "popup " << p.x() << "," << p.y() << " " << p.width() << "x" << p.height() << ", box " << b.x()
            << "," << b.y() << " " << b.width() << "x" << b.height();
        popup.BtnOk->click();
        box.hide();
        Settle(300);
    }
    list.SetPopupWindow(nullptr);
}

// Runs the named test again in a process of its own on an X server with a
// window manager.
void RunOnDesktop(const std::string& testName) {
    if (FindProgram("Xvfb").empty() || FindProgram("openbox").empty()) GTEST_SKIP() << "no Xvfb or openbox";
    TTempFolder folder("popupwm");
    TDesktop desktop(folder);
    const std::string failure = desktop.Start();
    ASSERT_TRUE(failure.empty()) << failure;
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    std::vector<std::string> variables{"QT_QPA_PLATFORM=xcb", "DISPLAY=" + desktop.Display()};
    // The X keyboard library hands a counted, unterminated name to strndup,
    // which the strict string checks of the sanitizer build take for an overflow.
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
        variables.push_back(std::string("ASAN_OPTIONS=") + asan + ":strict_string_checks=0");
    const pid_t run =
        Spawn({program, std::string("--gtest_filter=") + testName}, variables, folder.File("run.log"));
    ASSERT_GT(run, 0) << "the run on the X server did not start";
    const int status = Reap(run, 120000ms);
    const std::string output = folder.Read("run.log");
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

} // namespace

TEST(PopupUnderWindowManager, AnOpenMenuStaysOpenAndTheFocusStaysWhereItWas) {
#if defined(__SANITIZE_THREAD__)
    // The X connection is read by the toolkit's own thread, which hands its
    // events over through a queue the thread checker cannot see.
    GTEST_SKIP() << "not in the thread-checking build: the X platform's reader thread is the toolkit's";
#endif
    if (QGuiApplication::platformName() == "xcb") {
        PopupsWhileAMenuIsOpen();
        return;
    }
    RunOnDesktop("PopupUnderWindowManager.AnOpenMenuStaysOpenAndTheFocusStaysWhereItWas");
}

TEST(PopupUnderWindowManager, AModalBoxIsNeverHiddenByAPopup) {
#if defined(__SANITIZE_THREAD__)
    // The X connection is read by the toolkit's own thread, which hands its
    // events over through a queue the thread checker cannot see.
    GTEST_SKIP() << "not in the thread-checking build: the X platform's reader thread is the toolkit's";
#endif
    if (QGuiApplication::platformName() == "xcb") {
        AModalBoxBesidePopups();
        return;
    }
    RunOnDesktop("PopupUnderWindowManager.AModalBoxIsNeverHiddenByAPopup");
}
