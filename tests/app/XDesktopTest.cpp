// The desktop the window tests run the program on. Its window manager is
// stopped to play a busy desktop; it grabs the X server while it frames a
// window, and stopped inside that grab it would leave the server answering no
// other client: the program would hang at its start and the test with it.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/XDesktop.h"
#include "fakes/TempFolder.h"

namespace {

using namespace std::chrono_literals;

TEST(XDesktop, AWindowManagerStoppedJustAfterItFramedAWindowLeavesTheServerAnswering) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "not in the thread-checking build: only processes and the X server are checked here";
#endif
    if (FindProgram("Xvfb").empty() || FindProgram("openbox").empty())
        GTEST_SKIP() << "Xvfb or openbox is not installed (scripts/install-deps.sh)";
    TTempFolder folder("qtrxdesktop");
    TDesktop desktop(folder);
    ASSERT_EQ(desktop.Start(), "");
    // The manager grabs the server once more just after it framed a window;
    // a stop right then lands inside that grab more often than not.
    for (int window = 0; window < 50; ++window) {
        SCOPED_TRACE("window " + std::to_string(window + 1));
        const xcb_window_t framed = desktop.FramedWindow();
        ASSERT_NE(framed, 0u) << desktop.Problem();
        // The manager's next grab comes a little later, how much later
        // depends on the machine: the stops sweep that time.
        std::this_thread::sleep_for(std::chrono::microseconds(100 * (window % 25)));
        ASSERT_EQ(desktop.StopWm(), "");
        const bool answered = desktop.Answers(5000ms);
        desktop.ContinueWm();
        ASSERT_TRUE(answered) << "the X server answered nothing while the window manager was stopped";
        desktop.DestroyWindow(framed);
    }
    EXPECT_EQ(desktop.Problem(), "");
}

} // namespace
