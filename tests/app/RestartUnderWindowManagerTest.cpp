// Windows stay where the user left them on a real desktop: the built program in
// an X server of its own (Xvfb), under a window manager (openbox) that puts a
// title bar and a border around each window, ended by a click on the main
// window's X or by SIGTERM and started again. Where the frames stand is read
// from the X server itself, and every one comes back to the pixel.
//
// A busy desktop frames new windows late: while the program starts, the window
// manager is stopped until the info window has asked for the height its
// session's panels need, so that window grows before its frame is known.

#include <QDir>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/RunningCopy.h"
#include "app/XDesktop.h"
#include "fakes/Deadline.h"
#include "fakes/TempFolder.h"

namespace {

using namespace std::chrono_literals;

// What the X server shows once a start has settled.
struct TScreen {
    std::map<std::string, QRect> Frames;
    bool operator==(const TScreen&) const = default;
};

void PrintTo(const TScreen& s, std::ostream* os) {
    for (const auto& [caption, r] : s.Frames)
        *os << "\n  " << caption << ": " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

// The placement keys of the settings file.
std::map<std::string, std::string> Placement(const std::string& ini) {
    static const std::regex key(R"(^((Main|Info_0|ViewMessage|View_\d+)_(Left|Top|Width|Height))=(.*?)\r?$)");
    std::map<std::string, std::string> keys;
    std::stringstream lines(ini);
    for (std::string line; std::getline(lines, line);)
        if (std::smatch m; std::regex_match(line, m, key)) keys[m[1]] = m[4];
    return keys;
}

constexpr const char* CInfo = "Info[A]";
constexpr const char* CMainCaption = "QTR_App  Version";
// The frequency table's caption once the session measures phase averages;
// before, its column and so the caption follow the counter's mode.
constexpr const char* CMeasuring = "[A] Text: Absolute Frequency Avg.";

// The time plot's debug line once its nudge at the first drawing is over;
// its debug category is switched on by the tests' debug configuration.
constexpr const char* CPlotNudged = ".UpdateDisplay Bounds zurückändern";
// How long the frames must stand still.
constexpr auto CStill = 2s;
// A start until the windows have settled, on a loaded machine.
constexpr auto CSettleWait = 2 * CLoadedMachineWait;

enum class TEnding { WindowX, Sigterm };

class RestartUnderWindowManager : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        // The program's X connection is read by the toolkit's own thread, which
        // hands its events over through a queue the thread checker cannot see;
        // what is checked here is where windows stand, in the other builds.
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

    // One session on the simulator, the bar, its info window, two tables and a
    // time plot away from the screen's edges; the message window where it opens.
    std::string Settings(int infoLeft, int infoTop) const {
        std::string ini =
            "INI_Version=7\nDebug_LogMain=2\n"
            "SessionCount=1\nSession_0_SessionType=0\nSession_0_OpenString=DemoData\n"
            "Session_0_ConnectionType=8\n"
            "Main_DefaultSettings=False\nMain_Left=37\nMain_Top=53\nMain_Width=1200\nMain_Height=26\n"
            "ChildCount=3\n"
            "View_1_Id=3\nView_1_Session=0\nView_1_DefaultSettings=False\n"
            "View_1_Left=60\nView_1_Top=200\nView_1_Width=490\nView_1_Height=220\n"
            "View_1_Columns=001000\nView_1_BottomVis=False\n"
            "View_2_Id=6\nView_2_Session=0\nView_2_DefaultSettings=False\n"
            "View_2_Left=60\nView_2_Top=480\nView_2_Width=398\nView_2_Height=220\n"
            "View_2_Columns=1, 1, 0, 0, \n"
            "View_3_Id=1\nView_3_Session=0\nView_3_DefaultSettings=False\n"
            "View_3_Left=600\nView_3_Top=300\nView_3_Width=560\nView_3_Height=320\n";
        return ini + "Info_0_Left=" + std::to_string(infoLeft) + "\nInfo_0_Top=" + std::to_string(infoTop) +
               "\n";
    }

    // The time plot tells of its drawing.
    static constexpr const char* CDebugConf = "GraphicChild=True\n";

    // The program on this display. The X keyboard library hands a counted,
    // unterminated name to strndup, which the strict string checks of the
    // sanitizer build take for an overflow.
    std::vector<std::string> ProgramVariables() const {
        std::vector<std::string> variables{"DISPLAY=" + Desktop.Display(), "QT_QPA_PLATFORM=xcb"};
        if (const char* asan = std::getenv("ASAN_OPTIONS"))
            variables.push_back(std::string("ASAN_OPTIONS=") + asan + ":strict_string_checks=0");
        return variables;
    }

    // The program's own account of its mode and captions, for a failure.
    static std::string ModeLines(const TRunningCopy& program) {
        std::stringstream lines(program.DebugLog());
        std::string shown;
        for (std::string line; std::getline(lines, line);)
            if (line.find("SetMode") != std::string::npos || line.find("UpdateCaption") != std::string::npos ||
                line.find("Header") != std::string::npos)
                shown += "\n  " + line;
        return shown;
    }

    // Until the program has made its own last move (the time plot's nudge at
    // its first drawing) and the frames have then stood still for two seconds;
    // bounded. A busy machine answers late: stillness alone may come before a
    // move the program still has to make, or the window manager to carry out.
    // Nothing (with a failure saying why) when they did not.
    std::optional<TScreen> Settled(TRunningCopy& program) {
        TScreen last;
        bool nudged = false;
        // Since when the screen has been complete and unchanged.
        std::optional<std::chrono::steady_clock::time_point> since;
        const bool settled = PollUntil(
            [&] {
                if (!Desktop.Problem().empty() || !program.Running()) return true;
                TScreen now{Desktop.Frames()};
                // A message's popup is captioned with the message's time and
                // centred anew each time.
                std::erase_if(now.Frames, [](const auto& entry) {
                    static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)");
                    return std::regex_match(entry.first, stamp);
                });
                nudged = nudged || program.DebugLog().find(CPlotNudged) != std::string::npos;
                const bool complete =
                    nudged && now.Frames.count(CInfo) && MainFrame(now).isValid() &&
                    std::any_of(now.Frames.begin(), now.Frames.end(),
                                [](const auto& entry) { return entry.first.rfind(CMeasuring, 0) == 0; });
                if (!complete || now != last)
                    since.reset();
                else if (!since)
                    since = std::chrono::steady_clock::now();
                last = now;
                return since && std::chrono::steady_clock::now() - *since >= CStill;
            },
            TDeadline(CSettleWait), TPoll::Sleep, 100ms);
        if (!Desktop.Problem().empty()) {
            ADD_FAILURE() << Desktop.Problem();
        } else if (!program.Running()) {
            ADD_FAILURE() << "the program ended at its start: " << program.Output() << program.DebugLog();
        } else if (!settled) {
            ADD_FAILURE() << "the windows did not come to rest measuring within " << CSettleWait.count()
                          << " ms" << ::testing::PrintToString(last) << ModeLines(program);
        } else {
            return last;
        }
        return std::nullopt;
    }

    static QRect Frame(const TScreen& screen, const std::string& caption) {
        const auto found = screen.Frames.find(caption);
        return found == screen.Frames.end() ? QRect() : found->second;
    }
    static std::string At(const QRect& frame) {
        return std::to_string(frame.x()) + "," + std::to_string(frame.y());
    }
    static QRect MainFrame(const TScreen& screen) {
        for (const auto& [caption, r] : screen.Frames)
            if (caption.rfind(CMainCaption, 0) == 0) return r;
        return QRect();
    }

    // The user ends the program: a click on the X at the main window's title
    // bar's right end, or SIGTERM.
    void End(TRunningCopy& program, TEnding ending, const TScreen& screen) {
        if (ending == TEnding::WindowX) {
            const QRect bar = MainFrame(screen);
            ASSERT_TRUE(bar.isValid()) << "no main window to close";
            ASSERT_TRUE(Desktop.Click(QPoint(bar.right() - 10, bar.top() + 10))) << Desktop.Problem();
        } else {
            ASSERT_EQ(::kill(program.Pid(), SIGTERM), 0);
        }
        const int status = program.WaitForEnd();
        ASSERT_FALSE(program.Running())
            << "the program did not end within " << CProgramWait.count() << " ms" << program.DebugLog();
        EXPECT_EQ(status, 0) << program.Output() << program.DebugLog();
        const bool signalled = program.DebugLog().find("DoSig 15") != std::string::npos;
        EXPECT_EQ(signalled, ending == TEnding::Sigterm);
    }

    // A start and three restarts, each ended as given; the screen once each
    // start has settled, the placement saved at each end.
    void RunFourTimes(TEnding ending, bool lateWm, const std::string& name, std::vector<TScreen>& screens,
                      std::vector<std::map<std::string, std::string>>& saved) {
        for (int run = 0; run < 4; ++run) {
            SCOPED_TRACE("start " + std::to_string(run + 1));
            std::filesystem::remove(App.File("QTR_App_64"));
            // Each start's own log: the ending shows in it.
            std::filesystem::remove_all(App.File("Debug"));
            if (lateWm) {
                const std::string stopped = Desktop.StopWm();
                ASSERT_EQ(stopped, "");
            }
            TRunningCopy program(App, ProgramVariables());
            ASSERT_GT(program.Pid(), 0);
            if (lateWm) {
                // The info window opens at the height of the panels known
                // then and grows once its session has bound the rest.
                int opened = 0;
                int now = 0;
                PollUntil(
                    [&] {
                        now = Desktop.FixedHeight(CInfo);
                        if (opened == 0) opened = now;
                        return !Desktop.Problem().empty() || !program.Running() ||
                               (opened != 0 && now != opened);
                    },
                    TDeadline(CProgramWait));
                Desktop.ContinueWm();
                ASSERT_EQ(Desktop.Problem(), "");
                ASSERT_TRUE(program.Running())
                    << "the program ended at its start: " << program.Output() << program.DebugLog();
                ASSERT_NE(opened, 0) << "no info window within " << CProgramWait.count() << " ms"
                                     << program.DebugLog();
                ASSERT_NE(now, opened)
                    << "the info window did not grow while shown within " << CProgramWait.count() << " ms";
            }
            const std::optional<TScreen> screen = Settled(program);
            Desktop.SaveScreen("RestartUnderWm" + name + std::to_string(run + 1) + ".png");
            if (!screen) return;
            screens.push_back(*screen);
            End(program, ending, screens.back());
            if (HasFatalFailure()) return;
            saved.push_back(Placement(App.Read("QTR_App_64.ini")));
        }
    }

    // Every frame stands where the last start left it; the settings keep it.
    static void ExpectEachStartLikeTheFirst(const std::vector<TScreen>& screens,
                                            const std::vector<std::map<std::string, std::string>>& saved) {
        ASSERT_EQ(screens.size(), 4u);
        ASSERT_EQ(saved.size(), 4u);
        for (std::size_t k = 1; k < screens.size(); ++k) {
            SCOPED_TRACE("restart " + std::to_string(k));
            EXPECT_EQ(screens[k], screens[0]);
            EXPECT_EQ(saved[k], saved[0]);
        }
        const QRect info = Frame(screens[0], CInfo);
        const std::map<std::string, std::string>& keys = saved[0];
        EXPECT_EQ(keys.count("Info_0_Left") ? keys.at("Info_0_Left") + "," + keys.at("Info_0_Top") : "",
                  At(info));
    }

    // The first start puts each frame where the settings file says.
    static void ExpectFramesAsStored(const TScreen& first) {
        EXPECT_EQ(At(MainFrame(first)), "37,53") << ::testing::PrintToString(first);
        EXPECT_EQ(At(Frame(first, CInfo)), "1310,150");
        std::vector<std::string> tables;
        for (const auto& [caption, r] : first.Frames)
            if (caption.rfind("[A] Text:", 0) == 0) tables.push_back(At(r));
        std::sort(tables.begin(), tables.end());
        EXPECT_EQ(tables, (std::vector<std::string>{"60,200", "60,480"}));
    }

    void RestartThreeTimes(TEnding ending, const std::string& name) {
        App.Write("QTR_App_64.ini", Settings(1310, 150));
        App.Write("QTR_DebugConf.ini", CDebugConf);
        std::vector<TScreen> screens;
        std::vector<std::map<std::string, std::string>> saved;
        RunFourTimes(ending, true, name, screens, saved);
        if (HasFatalFailure()) return;
        ASSERT_FALSE(screens.empty());
        ExpectFramesAsStored(screens[0]);
        ExpectEachStartLikeTheFirst(screens, saved);
    }

    TTempFolder Logs{"qtrdesktop"};
    TDesktop Desktop{Logs};
    TTempFolder App{"qtrrestartwm"};
};

TEST_F(RestartUnderWindowManager, EveryFrameComesBackToThePixelAfterTheMainWindowsX) {
    RestartThreeTimes(TEnding::WindowX, "WindowX");
}

TEST_F(RestartUnderWindowManager, EveryFrameComesBackToThePixelAfterSigterm) {
    RestartThreeTimes(TEnding::Sigterm, "Sigterm");
}

// Kept on the screen at its start, the info window is moved by its frame: it
// comes in from the right edge at the height it was saved.
TEST_F(RestartUnderWindowManager, AnInfoWindowPartlyOffTheScreenComesInAtItsHeight) {
    App.Write("QTR_App_64.ini", Settings(1500, 150));
    App.Write("QTR_DebugConf.ini", CDebugConf);
    std::vector<TScreen> screens;
    std::vector<std::map<std::string, std::string>> saved;
    RunFourTimes(TEnding::WindowX, false, "OffScreen", screens, saved);
    if (HasFatalFailure()) return;
    ASSERT_FALSE(screens.empty());
    const QRect info = Frame(screens[0], CInfo);
    EXPECT_EQ(info.y(), 150);
    EXPECT_LT(info.x(), 1500);
    ExpectEachStartLikeTheFirst(screens, saved);
}

} // namespace
