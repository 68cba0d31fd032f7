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

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/RunningCopy.h"
#include "fakes/TempFolder.h"

namespace {

using namespace std::chrono_literals;

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(dir) / name;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::string();
}

// A process of the arguments, the tests' environment with Variables, its
// output into Log; Passed (when not -1) becomes its descriptor 3.
pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& variables, const std::string& log,
            int passed = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (passed >= 0) posix_spawn_file_actions_adddup2(&actions, passed, 3);
    std::vector<std::string> env = EnvironmentWith(variables);
    std::vector<char*> envp = PointersTo(env);
    std::vector<char*> argv = PointersTo(args);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits, bounded, for the process to end; kills it when it does not.
void Reap(pid_t pid) {
    for (int round = 0; round < 250; ++round) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

template <class T> using TReply = std::unique_ptr<T, decltype(&std::free)>;
template <class T> TReply<T> Reply(T* reply) {
    return TReply<T>(reply, &std::free);
}

// An X server of its own on a free display, with a window manager.
class TDesktop {
public:
    explicit TDesktop(const TTempFolder& folder) : FFolder(folder) {}
    ~TDesktop() {
        if (FWm > 0) {
            ::kill(FWm, SIGCONT);
            ::kill(FWm, SIGTERM);
            Reap(FWm);
        }
        if (FConnection) xcb_disconnect(FConnection);
        if (FServer > 0) {
            ::kill(FServer, SIGTERM);
            Reap(FServer);
        }
    }
    TDesktop(const TDesktop&) = delete;
    TDesktop& operator=(const TDesktop&) = delete;

    // Empty once the server and the window manager run; else what failed.
    std::string Start() {
        // The server picks a free display itself and writes its number.
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) return "no pipe";
        const int passed = ::fcntl(pipe[1], F_DUPFD_CLOEXEC, 10);
        ::close(pipe[1]);
        FServer = Spawn(
            {FindProgram("Xvfb"), "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, {},
            FFolder.File("xvfb.log"), passed);
        ::close(passed);
        std::string number;
        pollfd wait{pipe[0], POLLIN, 0};
        for (char c = 0; c != '\n' && ::poll(&wait, 1, 20000) == 1 && ::read(pipe[0], &c, 1) == 1;)
            if (c >= '0' && c <= '9') number += c;
        ::close(pipe[0]);
        if (FServer <= 0 || number.empty()) return "Xvfb did not start: " + FFolder.Read("xvfb.log");
        FDisplay = ":" + number;
        FConnection = xcb_connect(FDisplay.c_str(), nullptr);
        if (xcb_connection_has_error(FConnection)) return "no connection to the X server " + FDisplay;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data;
        FRoot = screen->root;
        FSize = QSize(screen->width_in_pixels, screen->height_in_pixels);
        // Its own configuration folder: the window manager's defaults, not a user's.
        std::filesystem::create_directories(FFolder.File("config"));
        FWm = Spawn({FindProgram("openbox")},
                    {"DISPLAY=" + FDisplay, "XDG_CONFIG_HOME=" + FFolder.File("config")},
                    FFolder.File("openbox.log"));
        // Running once it has framed a window of ours: stopped earlier, in its
        // start, it would frame none afterwards.
        const xcb_window_t probe = xcb_generate_id(FConnection);
        xcb_create_window(FConnection, XCB_COPY_FROM_PARENT, probe, FRoot, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(FConnection, probe);
        xcb_flush(FConnection);
        bool framed = false;
        for (int round = 0; round < 1000 && !framed; ++round) {
            std::this_thread::sleep_for(20ms);
            auto tree = Reply(xcb_query_tree_reply(FConnection, xcb_query_tree(FConnection, probe), nullptr));
            framed = tree && tree->parent != FRoot;
        }
        xcb_destroy_window(FConnection, probe);
        xcb_flush(FConnection);
        return framed ? std::string() : "openbox did not start: " + FFolder.Read("openbox.log");
    }

    std::string Display() const { return FDisplay; }
    void StopWm() { ::kill(FWm, SIGSTOP); }
    void ContinueWm() { ::kill(FWm, SIGCONT); }

    // The frame of each window the window manager shows, by its caption.
    std::map<std::string, QRect> Frames() {
        std::map<std::string, QRect> frames;
        for (xcb_window_t top : Children(FRoot)) {
            auto attributes = Reply(xcb_get_window_attributes_reply(
                FConnection, xcb_get_window_attributes(FConnection, top), nullptr));
            if (!attributes || attributes->override_redirect ||
                attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            for (xcb_window_t client : Children(top)) {
                const std::string caption = Caption(client);
                if (caption.empty()) continue;
                auto g =
                    Reply(xcb_get_geometry_reply(FConnection, xcb_get_geometry(FConnection, top), nullptr));
                if (g)
                    frames[caption] =
                        QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
                break;
            }
        }
        return frames;
    }

    // The fixed height a top-level window asks the window manager for; 0 while
    // there is no such window.
    int FixedHeight(const std::string& caption) {
        for (xcb_window_t top : Children(FRoot)) {
            std::vector<xcb_window_t> candidates{top};
            for (xcb_window_t child : Children(top))
                candidates.push_back(child);
            for (xcb_window_t window : candidates) {
                if (Caption(window) != caption) continue;
                auto hints = Reply(
                    xcb_get_property_reply(FConnection,
                                           xcb_get_property(FConnection, 0, window, XCB_ATOM_WM_NORMAL_HINTS,
                                                            XCB_ATOM_WM_SIZE_HINTS, 0, 18),
                                           nullptr));
                if (!hints || hints->format != 32 || xcb_get_property_value_length(hints.get()) < 9 * 4)
                    return 0;
                const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(hints.get()));
                constexpr std::uint32_t CMaxSize = 0x20;
                return (values[0] & CMaxSize) ? static_cast<int>(values[8]) : 0;
            }
        }
        return 0;
    }

    // The whole screen as a picture in the build folder.
    bool SaveScreen(const std::string& name) {
        auto image = Reply(xcb_get_image_reply(FConnection,
                                               xcb_get_image(FConnection, XCB_IMAGE_FORMAT_Z_PIXMAP, FRoot, 0,
                                                             0, static_cast<std::uint16_t>(FSize.width()),
                                                             static_cast<std::uint16_t>(FSize.height()), ~0u),
                                               nullptr));
        if (!image || xcb_get_image_data_length(image.get()) < FSize.width() * FSize.height() * 4)
            return false;
        const QImage picture(xcb_get_image_data(image.get()), FSize.width(), FSize.height(),
                             FSize.width() * 4, QImage::Format_RGB32);
        return picture.copy().save(QDir::current().filePath(QString::fromStdString(name)), "PNG");
    }

    // A click of the first mouse button where the user points.
    bool Click(const QPoint& at) {
        const pid_t pid = Spawn({FindProgram("xdotool"), "mousemove", std::to_string(at.x()),
                                 std::to_string(at.y()), "click", "1"},
                                {"DISPLAY=" + FDisplay}, FFolder.File("xdotool.log"));
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    xcb_atom_t Atom(const char* name) {
        auto reply = Reply(xcb_intern_atom_reply(
            FConnection, xcb_intern_atom(FConnection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    std::vector<xcb_window_t> Children(xcb_window_t window) {
        auto tree = Reply(xcb_query_tree_reply(FConnection, xcb_query_tree(FConnection, window), nullptr));
        if (!tree) return {};
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
    }
    std::string Text(xcb_window_t window, xcb_atom_t property) {
        auto reply = Reply(xcb_get_property_reply(
            FConnection,
            xcb_get_property(FConnection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr));
        if (!reply || reply->format != 8) return std::string();
        return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                           static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    }
    std::string Caption(xcb_window_t window) {
        if (!FNetWmName) FNetWmName = Atom("_NET_WM_NAME");
        std::string caption = Text(window, FNetWmName);
        return caption.empty() ? Text(window, XCB_ATOM_WM_NAME) : caption;
    }

    const TTempFolder& FFolder;
    pid_t FServer = -1;
    pid_t FWm = -1;
    std::string FDisplay;
    xcb_connection_t* FConnection = nullptr;
    xcb_window_t FRoot = 0;
    xcb_atom_t FNetWmName = XCB_ATOM_NONE;
    QSize FSize;
};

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

    // Until the frames have stood still for a second; bounded.
    TScreen Settled(const TRunningCopy& program) {
        TScreen last;
        int still = 0;
        for (int round = 0; round < 600 && still < 10; ++round) {
            std::this_thread::sleep_for(100ms);
            TScreen now{Desktop.Frames()};
            // A message's popup is captioned with the message's time and
            // centred anew each time.
            std::erase_if(now.Frames, [](const auto& entry) {
                static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)");
                return std::regex_match(entry.first, stamp);
            });
            const bool complete = now.Frames.count(CInfo) && MainFrame(now).isValid() &&
                                  std::any_of(now.Frames.begin(), now.Frames.end(), [](const auto& entry) {
                                      return entry.first.rfind(CMeasuring, 0) == 0;
                                  });
            still = complete && now == last ? still + 1 : 0;
            last = now;
        }
        EXPECT_EQ(still, 10) << "the windows did not come to rest measuring"
                             << ::testing::PrintToString(last) << ModeLines(program);
        return last;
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
            ASSERT_TRUE(Desktop.Click(QPoint(bar.right() - 10, bar.top() + 10)));
        } else {
            ASSERT_EQ(::kill(program.Pid(), SIGTERM), 0);
        }
        EXPECT_EQ(program.WaitForEnd(), 0) << program.DebugLog();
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
            if (lateWm) Desktop.StopWm();
            TRunningCopy program(App, ProgramVariables());
            ASSERT_GT(program.Pid(), 0);
            if (lateWm) {
                // The info window opens at the height of the panels known
                // then and grows once its session has bound the rest.
                int opened = 0;
                int now = 0;
                for (int round = 0; round < 3000 && program.Running() && (opened == 0 || now == opened);
                     ++round) {
                    now = Desktop.FixedHeight(CInfo);
                    if (opened == 0) opened = now;
                    std::this_thread::sleep_for(10ms);
                }
                Desktop.ContinueWm();
                ASSERT_NE(opened, 0) << "no info window" << program.DebugLog();
                ASSERT_NE(now, opened) << "the info window did not grow while shown";
            }
            screens.push_back(Settled(program));
            Desktop.SaveScreen("RestartUnderWm" + name + std::to_string(run + 1) + ".png");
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
