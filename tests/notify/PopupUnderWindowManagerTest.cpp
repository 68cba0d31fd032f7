// A popup comes while the user has a menu open, on a real desktop: an X
// server of its own (Xvfb) with a window manager (openbox), which decides
// itself whether a new window takes the focus. The offscreen platform of the
// other tests activates every window it shows, so it cannot tell.
//
// The test runs again in a process of its own on that X server; there the
// menu must stay open and the focus where the user left it, for a first
// popup, a popup refilled in place and one shown again after "Ok". Beside a
// dialog or box that waits for the user, the popup stands where it covers
// none of them, whichever came first, and once they are closed where it stood,
// also when the window manager tells of its moves late.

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
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "app/XDesktop.h"
#include "config/ui/QTR_ConnectionSettings.h"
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
    message.Text =
        "Network device: Data transfer interrupted (" + std::to_string(count) + "). Please wait...";
    return message;
}

// The popup with its list of messages and the program's main window, as the
// program has them; the popup is handed back before the list goes.
struct TPopupDesk {
    TPopupDesk() {
        Popup.SetNotifications(&List);
        List.SetPopupWindow(&Popup);
        Work.setWindowTitle("QTR_App_64");
    }
    ~TPopupDesk() { List.SetPopupWindow(nullptr); }

    // The main window shown, once the window manager framed and focused it:
    // then it is running.
    ::testing::AssertionResult ShowWork(const QRect& geometry) {
        Work.setGeometry(geometry);
        Work.show();
        if (RunUntil([&] { return Work.frameGeometry() != Work.geometry() && Work.isActiveWindow(); }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the window manager did not take up the window";
    }

    TAlarmFormTestKit Kit;
    TNotificationList List;
    TFormBigMessage Popup;
    QMainWindow Work;
};

// The part of the test that runs on the X server.
void PopupsWhileAMenuIsOpen() {
    TPopupDesk desk;
    TNotificationList& list = desk.List;
    TFormBigMessage& popup = desk.Popup;
    QMainWindow& work = desk.Work;

    auto* edit = new QLineEdit(&work);
    work.setCentralWidget(edit);
    QMenu* menu = work.menuBar()->addMenu("Sources");
    for (const char* caption : {"Re-Open Source", "Change Source...", "Remove Source"})
        menu->addAction(caption);
    ASSERT_TRUE(desk.ShowWork(QRect(100, 100, 500, 300)));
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
    TPopupDesk desk;
    TNotificationList& list = desk.List;
    TFormBigMessage& popup = desk.Popup;
    QMainWindow& work = desk.Work;
    ASSERT_TRUE(desk.ShowWork(QRect(100, 100, 500, 300)));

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
}

// Shows the dialog modally, as the program does, and runs whileOpen in its
// event loop; closes it afterwards if whileOpen left it open.
void RunModal(QDialog& dialog, const std::function<void()>& whileOpen) {
    QTimer::singleShot(0, &dialog, [&] {
        whileOpen();
        if (dialog.isVisible()) dialog.done(QDialog::Rejected);
    });
    dialog.exec();
}

// Framed, placed and given the focus by the window manager, as a window the
// user answers is. (The frame of a window shown again is known before it is
// framed anew.)
bool AwaitTakenUp(const QWidget& window) {
    return RunUntil(
        [&] { return window.isVisible() && Frame(window) != window.geometry() && window.isActiveWindow(); });
}

std::string Describe(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// The popup's frame covers none of the windows' frames, within the bound: the
// window manager frames and places a window whenever it gets to it.
::testing::AssertionResult ClearOf(const QWidget& popup, std::initializer_list<const QWidget*> windows) {
    const auto clear = [&] {
        for (const QWidget* window : windows)
            if (Frame(popup).intersects(Frame(*window))) return false;
        return true;
    };
    if (RunUntil(clear, 5000)) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "popup " << Describe(Frame(popup));
    for (const QWidget* window : windows)
        failure << ", " << window->windowTitle().toStdString() << " " << Describe(Frame(*window));
    return failure;
}

// The user's click at a point of the screen and the text typed after it.
bool ClickAndType(const QPoint& at, const std::string& text) {
    TTempFolder folder("popupclick");
    const std::string xdotool = FindProgram("xdotool");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{xdotool, "mousemove", std::to_string(at.x()), std::to_string(at.y()),
                                   "click", "1"},
          std::vector<std::string>{xdotool, "type", "--delay", "50", text}}) {
        const pid_t pid = Spawn(args, {}, folder.File("xdotool.log"));
        if (pid <= 0 || Reap(pid, 20000ms) != 0) return false;
    }
    return true;
}

enum class TWaiting { Dialog, BoxOfTheDialog, BoxOfTheMainWindow };

// The part of the test that runs on the X server: "New Source..." (the
// connection dialog, as the main window shows it), a box the dialog shows on
// a refused "Ok", and a box of the main window (an open's time-out), each
// opened while a popup is up or with the popup coming while it is open. The
// popup first stands in the middle of the screen, where the window manager
// puts a new window and where the dialog and the boxes come too. It moves
// where it covers none of the windows that wait for the user, the dialog
// beneath a box included, so that the user's click reaches the dialog; and
// once they are closed it stands where it stood again.
void DialogsAndBoxesBesidePopups() {
    TPopupDesk desk;
    TNotificationList& list = desk.List;
    TFormBigMessage& popup = desk.Popup;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_TRUE(
        desk.ShowWork(QRect(QPoint(0, 0), QSize(800, 500)).translated(screen.center() - QPoint(400, 250))));

    // The program's boxes: modal, above the window active at the time.
    const auto box = [](const std::string& text) {
        auto* b = new QMessageBox(QMessageBox::Critical, "QTR_App_64", QString::fromStdString(text),
                                  QMessageBox::Ok, QApplication::activeWindow());
        b->setAttribute(Qt::WA_DeleteOnClose);
        return b;
    };
    TConnectionSettingsHooks hooks;
    hooks.EnumerateDevices = [](std::string& names, std::uint32_t) {
        names.clear();
        return std::uint8_t{0};
    };
    QPointer<QMessageBox> dialogBox;
    hooks.ErrorBox = [&](const std::string& text, const std::string& caption) {
        dialogBox = box(text);
        dialogBox->setWindowTitle(QString::fromStdString(caption));
        dialogBox->exec();
    };
    TFormConnectionSettings dialog(nullptr, hooks);

    struct TCase {
        const char* Name;
        TWaiting Waiting;
        bool PopupFirst;
        const char* Png;
    };
    const TCase cases[] = {
        {"popup, then New Source", TWaiting::Dialog, true, "PopupBesideNewSourceOpenedAfter.png"},
        {"New Source, then popup", TWaiting::Dialog, false, "PopupBesideNewSourceOpenedBefore.png"},
        {"popup, then New Source and its box", TWaiting::BoxOfTheDialog, true,
         "PopupBesideNewSourceBoxAfter.png"},
        {"New Source and its box, then popup", TWaiting::BoxOfTheDialog, false,
         "PopupBesideNewSourceBoxBefore.png"},
        {"popup, then a box", TWaiting::BoxOfTheMainWindow, true, "PopupBesideTimeOutBoxOpenedAfter.png"},
        {"a box, then popup", TWaiting::BoxOfTheMainWindow, false, "PopupBesideTimeOutBoxOpenedBefore.png"},
    };
    int count = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The popup's own place, in the middle of the screen.
        const QPoint place = screen.center() - QPoint(popup.width() / 2, popup.height() / 2);
        popup.move(place);
        const auto popupComes = [&] {
            TMessageItem message = Interrupted(++count);
            list.NotifyBigMessage(message);
            ASSERT_TRUE(RunUntil([&] { return popup.isVisible(); }));
        };
        // Where the window manager put it.
        QPoint home = place;
        if (c.PopupFirst) {
            popupComes();
            ASSERT_TRUE(RunUntil([&] { return Frame(popup) != popup.geometry(); }))
                << "the popup was not framed";
            Settle(300);
            home = Frame(popup).topLeft();
        }
        // Its place lies under the window that waits: it has to move.
        const auto underIt = [&](const QWidget& window) {
            return QRect(home, Frame(popup).size()).intersects(Frame(window));
        };
        const auto saveScreen = [&] {
            QGuiApplication::primaryScreen()->grabWindow(0).save(QDir::current().filePath(c.Png), "PNG");
        };
        // The user's click into the name field reaches the dialog.
        const auto nameReachable = [&] {
            dialog.EditFriendlyName->clear();
            ASSERT_TRUE(RunUntil([&] { return dialog.isActiveWindow(); })) << "the dialog is not active";
            const QPoint field =
                dialog.EditFriendlyName->mapToGlobal(dialog.EditFriendlyName->rect().center());
            ASSERT_TRUE(ClickAndType(field, "Lab")) << "xdotool failed";
            EXPECT_TRUE(RunUntil([&] { return dialog.EditFriendlyName->text() == "Lab"; }, 5000))
                << "the click meant for the name field did not reach it: \""
                << dialog.EditFriendlyName->text().toStdString() << "\"";
        };

        if (c.Waiting == TWaiting::BoxOfTheMainWindow) {
            QPointer<QMessageBox> timeOut = box("CONNECT-Request timed out");
            RunModal(*timeOut, [&] {
                ASSERT_TRUE(AwaitTakenUp(*timeOut)) << "the box was not taken up";
                ASSERT_TRUE(underIt(*timeOut));
                if (!c.PopupFirst) popupComes();
                EXPECT_TRUE(ClearOf(popup, {timeOut}));
                Settle(300);
                saveScreen();
            });
        } else {
            dialog.SetOpenParams("", 0, TFormConnectionSettings::CColorAqua, "", 0);
            RunModal(dialog, [&] {
                ASSERT_TRUE(AwaitTakenUp(dialog)) << "the dialog was not taken up";
                ASSERT_TRUE(underIt(dialog));
                if (c.Waiting == TWaiting::Dialog) {
                    if (!c.PopupFirst) popupComes();
                    EXPECT_TRUE(ClearOf(popup, {&dialog}));
                    Settle(300);
                    saveScreen();
                    nameReachable();
                    return;
                }
                // "Ok" with no device chosen: the dialog says why in a box.
                QTimer::singleShot(0, &dialog, [&] {
                    const auto whileBoxOpen = [&] {
                        ASSERT_TRUE(RunUntil([&] { return dialogBox && dialogBox->isVisible(); }));
                        QMessageBox& refusal = *dialogBox;
                        ASSERT_TRUE(AwaitTakenUp(refusal)) << "the box was not taken up";
                        ASSERT_TRUE(underIt(refusal));
                        if (!c.PopupFirst) popupComes();
                        EXPECT_TRUE(ClearOf(popup, {&refusal, &dialog}));
                        Settle(300);
                        saveScreen();
                    };
                    whileBoxOpen();
                    if (dialogBox) dialogBox->done(QMessageBox::Ok);
                });
                dialog.OkBtn->click();
                ASSERT_TRUE(dialog.isVisible());
                // The box is gone; the dialog still waits.
                EXPECT_TRUE(ClearOf(popup, {&dialog}));
                nameReachable();
            });
        }
        // All closed: the popup stands at its own place again.
        if (c.PopupFirst) {
            EXPECT_TRUE(RunUntil([&] { return Frame(popup).topLeft() == home; }, 5000))
                << "popup at " << Describe(Frame(popup)) << ", its place " << home.x() << "," << home.y();
        }
        popup.BtnOk->click();
        Settle(300);
    }
}

// The variable that hands the window manager's process to the part of a test
// that runs on the X server.
constexpr const char* CWmVariable = "QTR_TEST_WM_PID";

// The part of the test that runs on the X server: a box comes up where the
// popup stands, and the popup moves aside at once. The program is busy a
// moment, in which the window manager carries out that move; then the window
// manager is busy itself, and a box of the box comes up where the popup now
// stands: it moves aside again. The window manager's word of the first move
// is read while the popup already stands at its second place: no new place of
// the popup's own. Once the boxes are closed the popup stands where it stood.
void PopupMovesToldLate() {
    const char* wm = std::getenv(CWmVariable);
    ASSERT_NE(wm, nullptr) << "no window manager handed over";
    TTempFolder folder("popuplate");
    TDesktop desktop(folder);
    const std::string attached = desktop.Attach(std::getenv("DISPLAY"), static_cast<pid_t>(std::atoi(wm)));
    ASSERT_TRUE(attached.empty()) << attached;

    TPopupDesk desk;
    TNotificationList& list = desk.List;
    TFormBigMessage& popup = desk.Popup;
    QMainWindow& work = desk.Work;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_TRUE(desk.ShowWork(QRect(100, 100, 500, 300)));

    popup.move(screen.center() - QPoint(popup.width() / 2, popup.height() / 2));
    TMessageItem message = Interrupted(1);
    list.NotifyBigMessage(message);
    ASSERT_TRUE(RunUntil([&] { return popup.isVisible() && Frame(popup) != popup.geometry(); }))
        << "the popup was not framed";
    Settle(300);
    const QPoint home = Frame(popup).topLeft();

    const QPoint before = popup.pos();
    QMessageBox box(QMessageBox::Critical, "QTR_App_64", "CONNECT-Request timed out", QMessageBox::Ok, &work);
    box.setWindowModality(Qt::ApplicationModal);
    box.move(before);
    box.show();
    const QPoint aside = popup.pos();
    ASSERT_NE(aside, before) << "the popup did not move aside at once";
    std::this_thread::sleep_for(1s);
    const std::string stopped = desktop.StopWm();
    ASSERT_TRUE(stopped.empty()) << stopped;
    QMessageBox inner(QMessageBox::Warning, "QTR_App_64", "Source is being opened", QMessageBox::Ok, &box);
    inner.setWindowModality(Qt::ApplicationModal);
    inner.move(aside);
    inner.show();
    const bool movedAgain = popup.pos() != aside;
    Settle(500);
    desktop.ContinueWm();
    ASSERT_TRUE(movedAgain) << "the popup did not move aside again at once";

    EXPECT_TRUE(RunUntil([&] { return Frame(inner) != inner.geometry(); })) << "the box was not framed";
    EXPECT_TRUE(ClearOf(popup, {&box, &inner}));
    Settle();
    inner.hide();
    box.hide();
    EXPECT_TRUE(RunUntil([&] { return Frame(popup).topLeft() == home; }, 5000))
        << "popup at " << Describe(Frame(popup)) << ", its place " << home.x() << "," << home.y();
    popup.BtnOk->click();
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
    std::vector<std::string> variables{"QT_QPA_PLATFORM=xcb", "DISPLAY=" + desktop.Display(),
                                       std::string(CWmVariable) + "=" + std::to_string(desktop.Wm())};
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

// The test's body when it runs on the X server; else the whole test again
// there, in a process of its own.
void OnDesktop(const std::string& testName, void (*body)(), bool types = false) {
#if defined(__SANITIZE_THREAD__)
    // The X connection is read by the toolkit's own thread, which hands its
    // events over through a queue the thread checker cannot see.
    GTEST_SKIP() << "not in the thread-checking build: the X platform's reader thread is the toolkit's";
#endif
    if (QGuiApplication::platformName() == "xcb") {
        body();
        return;
    }
    if (types) {
        ASSERT_FALSE(FindProgram("xdotool").empty())
            << "xdotool is missing; scripts/install-deps.sh installs it";
    }
    RunOnDesktop("PopupUnderWindowManager." + testName);
}

} // namespace

TEST(PopupUnderWindowManager, AnOpenMenuStaysOpenAndTheFocusStaysWhereItWas) {
    OnDesktop("AnOpenMenuStaysOpenAndTheFocusStaysWhereItWas", PopupsWhileAMenuIsOpen);
}

TEST(PopupUnderWindowManager, AModalBoxIsNeverHiddenByAPopup) {
    OnDesktop("AModalBoxIsNeverHiddenByAPopup", AModalBoxBesidePopups);
}

TEST(PopupUnderWindowManager, ADialogOrBoxWaitingForTheUserIsNotCoveredWhicheverCameFirst) {
    OnDesktop("ADialogOrBoxWaitingForTheUserIsNotCoveredWhicheverCameFirst", DialogsAndBoxesBesidePopups,
              true);
}

TEST(PopupUnderWindowManager, APopupMovedAsideTwiceWhileTheProgramIsBusyKeepsItsPlace) {
    OnDesktop("APopupMovedAsideTwiceWhileTheProgramIsBusyKeepsItsPlace", PopupMovesToldLate);
}
