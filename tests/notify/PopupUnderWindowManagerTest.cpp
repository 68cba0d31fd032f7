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
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/OVN_Utils.h"
#include "fakes/TempFolder.h"
#include "notify/AlarmFormTestKit.h"
#include "notify/ui/QTR_NotifyDialogs.h"

namespace {

using namespace std::chrono_literals;

const char* const CTestName = "PopupUnderWindowManager.AnOpenMenuStaysOpenAndTheFocusStaysWhereItWas";

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(dir) / name;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::string();
}

// The process's environment with these entries put in place of their names.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& variables) {
    std::vector<std::string> env = variables;
    auto name = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e; ++e) {
        bool replaced = false;
        for (const std::string& v : variables)
            replaced = replaced || name(v) == name(*e);
        if (!replaced) env.emplace_back(*e);
    }
    return env;
}

// Spawned with posix_spawn, not the toolkit's process class: that one runs the
// child's steps before exec in this process's memory, which the thread
// sanitizer takes for this process's own.
pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& variables, const std::string& log,
            int passed = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (passed >= 0) posix_spawn_file_actions_adddup2(&actions, passed, 3);
    std::vector<std::string> env = EnvironmentWith(variables);
    std::vector<char*> argv, envp;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits, bounded, for the process to end; kills it when it does not. Its exit
// status, -1 when killed.
int Reap(pid_t pid, std::chrono::milliseconds bound) {
    int status = 0;
    for (auto waited = 0ms; waited < bound; waited += 20ms) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// An X server on a free display with openbox on it, both ended with the object.
class TDesktop {
public:
    explicit TDesktop(const TTempFolder& folder) : FFolder(folder) {}
    ~TDesktop() {
        for (pid_t pid : {FWm, FServer}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGTERM);
            Reap(pid, 5000ms);
        }
    }
    TDesktop(const TDesktop&) = delete;
    TDesktop& operator=(const TDesktop&) = delete;

    // Empty once both run; else what failed.
    std::string Start() {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) return "no pipe";
        const int passed = ::fcntl(pipe[1], F_DUPFD_CLOEXEC, 10);
        ::close(pipe[1]);
        FServer = Spawn({FindProgram("Xvfb"), "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                        {}, FFolder.File("xvfb.log"), passed);
        ::close(passed);
        std::string number;
        pollfd wait{pipe[0], POLLIN, 0};
        for (char c = 0; c != '\n' && ::poll(&wait, 1, 20000) == 1 && ::read(pipe[0], &c, 1) == 1;)
            if (c >= '0' && c <= '9') number += c;
        ::close(pipe[0]);
        if (FServer <= 0 || number.empty()) return "Xvfb did not start: " + FFolder.Read("xvfb.log");
        FDisplay = ":" + number;
        // Its own configuration folder: the window manager's defaults, not a user's.
        std::filesystem::create_directories(FFolder.File("config"));
        FWm = Spawn({FindProgram("openbox")}, {"DISPLAY=" + FDisplay, "XDG_CONFIG_HOME=" + FFolder.File("config")},
                    FFolder.File("openbox.log"));
        return FWm > 0 ? std::string() : "openbox did not start";
    }
    std::string Display() const { return FDisplay; }

private:
    const TTempFolder& FFolder;
    pid_t FServer = -1;
    pid_t FWm = -1;
    std::string FDisplay;
};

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
        Spawn({program, std::string("--gtest_filter=") + CTestName}, variables, folder.File("run.log"));
    ASSERT_GT(run, 0) << "the run on the X server did not start";
    const int status = Reap(run, 120000ms);
    const std::string output = folder.Read("run.log");
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}
