// "Re-Open Source" of a source whose server never answers, in the built
// program on a real desktop (Xvfb and openbox): while the open waits for its
// answer the user opens a menu, then closes the main window with its X. The
// menu opens, and the program ends at once without telling of the open it
// gave up. Each step waits for what the desktop shows, not for a fixed time:
// a busy machine answers late.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/RunningCopy.h"
#include "app/ServingPort.h"
#include "app/XDesktop.h"
#include "core/QTR_Socket.h"
#include "fakes/TempFolder.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* CMainCaption = "QTR_App  Version";
// The caption of the program's message boxes.
constexpr const char* CBoxCaption = "QTR_App_64";
// How long the program's open waits for the server's answer to its CONNECT.
constexpr std::int64_t CConnectTimeOutMs = 5000;
// What a close may take that does not wait for the open.
constexpr std::int64_t CCloseMs = 1000;

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Polls until done holds; false after the bound.
bool Await(const std::function<bool()>& done, std::int64_t boundMs) {
    for (const std::int64_t end = NowMs() + boundMs; NowMs() < end;) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

class UserOpenUnderWindowManager : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "not in the thread-checking build: the X platform's reader thread is the toolkit's";
#endif
        if (FindProgram("Xvfb").empty())
            GTEST_SKIP()
                << "Xvfb is not installed (Debian package xvfb): no X server to start the program in";
        ASSERT_FALSE(FindProgram("openbox").empty())
            << "openbox is missing; scripts/install-deps.sh installs it";
        ASSERT_FALSE(FindProgram("xdotool").empty())
            << "xdotool is missing; scripts/install-deps.sh installs it";
        ASSERT_TRUE(std::filesystem::exists(ProgramBesideTheTests()));
        const std::string problem = Desktop.Start();
        ASSERT_TRUE(problem.empty()) << problem;
    }

    std::vector<std::string> ProgramVariables() const {
        std::vector<std::string> variables{"DISPLAY=" + Desktop.Display(), "QT_QPA_PLATFORM=xcb"};
        if (const char* asan = std::getenv("ASAN_OPTIONS"))
            variables.push_back(std::string("ASAN_OPTIONS=") + asan + ":strict_string_checks=0");
        return variables;
    }

    QRect MainFrame() {
        for (const auto& [caption, r] : Desktop.Frames())
            if (caption.rfind(CMainCaption, 0) == 0) return r;
        return QRect();
    }
    // A box besides the status label, which is captioned alike.
    bool BoxShown() {
        int shown = 0;
        for (const auto& [caption, r] : Desktop.FrameList())
            if (caption == CBoxCaption) ++shown;
        return shown > 1;
    }
    std::string Captions() {
        std::string text;
        for (const auto& [caption, r] : Desktop.Frames())
            text += "\n  " + caption;
        return text;
    }

    TTempFolder Logs{"qtrdesktop"};
    TDesktop Desktop{Logs};
    TTempFolder App{"qtruseropen"};
};

TEST_F(UserOpenUnderWindowManager, AMenuOpensAndTheWindowsCloseEndsTheProgramWhileAReOpenWaits) {
    // Nobody listens yet: the start's own open is refused at once.
    const std::uint16_t port = FreePort();
    App.Write("QTR_App_64.ini", "INI_Version=7\nDebug_LogMain=2\n"
                                "SessionCount=1\nSession_0_SessionType=0\n"
                                "Session_0_OpenString=TCP:127.0.0.1:" +
                                    std::to_string(port) +
                                    "\nSession_0_ConnectionType=3\n"
                                    "Main_DefaultSettings=False\nMain_Left=37\nMain_Top=53\n"
                                    "Main_Width=1200\nMain_Height=26\nChildCount=0\n");
    TRunningCopy program(App, ProgramVariables());
    ASSERT_GT(program.Pid(), 0);
    ASSERT_TRUE(program.WaitForLog("TMainForm.LosGehts END")) << program.DebugLog();
    QRect bar;
    Await(
        [&] {
            bar = MainFrame();
            return bar.isValid() || !Desktop.Problem().empty();
        },
        CLoadedMachineWait.count());
    ASSERT_TRUE(bar.isValid()) << "no main window framed within " << CLoadedMachineWait.count() << " ms"
                               << Desktop.Problem();
    // The keys go to the main window, not to the message window that tells of
    // the start's failed open: the Source menu opens on them. The message
    // window may take the focus late on a busy machine, so the click is made
    // again until the menu opens.
    bool sourceMenu = false;
    for (int attempt = 0; attempt < 5 && !sourceMenu; ++attempt) {
        ASSERT_TRUE(Desktop.Click(QPoint(bar.left() + 200, bar.top() + 10)));
        ASSERT_TRUE(Desktop.Keys({"alt+s"}));
        sourceMenu = Await([&] { return !Desktop.Popups().empty(); }, 2000);
    }
    ASSERT_TRUE(sourceMenu) << "the Source menu did not open" << Captions();
    ASSERT_FALSE(BoxShown()) << Captions();

    // Now a server takes the connection and never answers.
    TTcpListener silent;
    ASSERT_TRUE(silent.Listen(port, "127.0.0.1").Ok());
    // "Re-Open Source": the last item of the source's group, before "New Source...".
    ASSERT_TRUE(Desktop.Keys({"Up", "Up", "Return"}));
    TSocketResult accepted;
    const auto connection = silent.Accept(10000, accepted);
    ASSERT_NE(connection, nullptr) << "no open reached the server" << program.DebugLog();
    const std::int64_t opening = NowMs();
    EXPECT_TRUE(program.WaitForLog("TMainForm.SourceReOpenExecute.Session=0"));

    // A menu during the open.
    ASSERT_TRUE(Desktop.Keys({"alt+h"}));
    const bool menu = Await([&] { return !Desktop.Popups().empty(); }, 2000);
    Desktop.SaveScreen("UserOpenMenu.png");
    EXPECT_TRUE(menu) << "no menu opened while the open waited";
    ASSERT_TRUE(Desktop.Keys({"Escape"}));
    // The click goes to the window's X, not to the menu.
    EXPECT_TRUE(Await([&] { return Desktop.Popups().empty(); }, 2000)) << "the menu stayed open";

    // The user's close while the open waits, early enough that a close which
    // waited for the open's time-out would show.
    bar = MainFrame();
    ASSERT_TRUE(bar.isValid());
    const std::int64_t clicked = NowMs();
    ASSERT_LT(clicked - opening, CConnectTimeOutMs - CCloseMs)
        << "the close comes too late in the open to tell whether it waits for it";
    ASSERT_TRUE(Desktop.Click(QPoint(bar.right() - 10, bar.top() + 10)));
    std::int64_t gone = 0;
    bool box = false;
    while (NowMs() - clicked < 8000 && program.Running()) {
        if (gone == 0 && !MainFrame().isValid()) gone = NowMs();
        box = box || BoxShown();
        std::this_thread::sleep_for(20ms);
    }
    Desktop.SaveScreen("UserOpenClosed.png");
    if (gone == 0 && !program.Running()) gone = NowMs();
    EXPECT_NE(gone, 0) << "the main window stayed";
    EXPECT_LT(gone - clicked, CCloseMs) << "the close waited for the open";
    EXPECT_FALSE(box) << "a box after the close";
    EXPECT_EQ(program.WaitForEnd(), 0) << program.DebugLog();
    EXPECT_EQ(program.DebugLog().find("DoSig"), std::string::npos) << "ended by the user's close";
}

} // namespace
