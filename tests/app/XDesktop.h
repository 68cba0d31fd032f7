#pragma once

// An X server of its own (Xvfb) with a window manager (openbox) for tests that
// run the built program on a real desktop: where the window manager framed
// each window, a picture of the screen, and the user's mouse and keys
// (xdotool).

#include <QDir>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/RunningCopy.h"
#include "fakes/Deadline.h"
#include "fakes/TempFolder.h"

namespace xdesktop_detail {
using namespace std::chrono_literals;

inline std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(dir) / name;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::string();
}

// How long the X server may take to answer a request on a loaded machine. It
// answers no client at all while another one holds a grab of it.
inline constexpr std::chrono::milliseconds CServerWait{20000};

// A process of the arguments, the tests' environment with Variables, its
// output into Log; Passed (when not -1) becomes its descriptor 3. Spawned with
// posix_spawn, not the toolkit's process class: that one runs the child's
// steps before exec in this process's memory, which the thread sanitizer takes
// for this process's own.
inline pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& variables,
                   const std::string& log, int passed = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (passed >= 0) posix_spawn_file_actions_adddup2(&actions, passed, 3);
    OwnDescriptors(actions, log, passed >= 0 ? 4 : 3);
    std::vector<std::string> env = EnvironmentWith(variables);
    std::vector<char*> envp = PointersTo(env);
    std::vector<char*> argv = PointersTo(args);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits, bounded, for the process to end; kills it when it does not. Its exit
// status, -1 when killed.
inline int Reap(pid_t pid, std::chrono::milliseconds bound = 5000ms) {
    return ReapWithin(pid, TDeadline(bound));
}

template <class T> using TReply = std::unique_ptr<T, decltype(&std::free)>;
template <class T> TReply<T> Reply(T* reply) {
    return TReply<T>(reply, &std::free);
}

// The reply type of each request the desktop asks (only named, never called).
xcb_query_tree_reply_t* ReplyTypeOf(xcb_query_tree_cookie_t);
xcb_get_window_attributes_reply_t* ReplyTypeOf(xcb_get_window_attributes_cookie_t);
xcb_get_geometry_reply_t* ReplyTypeOf(xcb_get_geometry_cookie_t);
xcb_get_property_reply_t* ReplyTypeOf(xcb_get_property_cookie_t);
xcb_get_image_reply_t* ReplyTypeOf(xcb_get_image_cookie_t);
xcb_intern_atom_reply_t* ReplyTypeOf(xcb_intern_atom_cookie_t);

// An X server of its own on a free display, with a window manager.
class TDesktop {
public:
    explicit TDesktop(const TTempFolder& folder) : FFolder(folder) {}
    ~TDesktop() {
        if (FWm > 0) {
            ::kill(FWm, SIGCONT);
            if (!FAttached) {
                ::kill(FWm, SIGTERM);
                Reap(FWm);
            }
        }
        if (FConnection) xcb_disconnect(FConnection);
        if (FServer > 0 && !FAttached) {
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
        const TDeadline started;
        pollfd wait{pipe[0], POLLIN, 0};
        for (char c = 0; c != '\n' && ::poll(&wait, 1, static_cast<int>(started.Left().count())) == 1 &&
                         ::read(pipe[0], &c, 1) == 1;)
            if (c >= '0' && c <= '9') number += c;
        ::close(pipe[0]);
        if (FServer <= 0 || number.empty())
            return "Xvfb did not tell its display within " + Seconds(CLoadedMachineWait) + ": " +
                   FFolder.Read("xvfb.log");
        FDisplay = ":" + number;
        FConnection = xcb_connect(FDisplay.c_str(), nullptr);
        if (xcb_connection_has_error(FConnection)) return "no connection to the X server " + FDisplay;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data;
        FRoot = screen->root;
        FSize = QSize(screen->width_in_pixels, screen->height_in_pixels);
        // Its own configuration and cache folders: the window manager's
        // defaults, not a user's, and a log of its own.
        std::filesystem::create_directories(FFolder.File("config"));
        std::filesystem::create_directories(FFolder.File("cache"));
        FWm = Spawn({FindProgram("openbox")},
                    {"DISPLAY=" + FDisplay, "XDG_CONFIG_HOME=" + FFolder.File("config"),
                     "XDG_CACHE_HOME=" + FFolder.File("cache")},
                    FFolder.File("openbox.log"));
        // Running once it has framed a window of ours: stopped earlier, in its
        // start, it would frame none afterwards.
        const xcb_window_t probe = FramedWindow();
        DestroyWindow(probe);
        if (!FProblem.empty()) return FProblem;
        return probe ? std::string()
                     : "openbox framed no window within " + Seconds(CLoadedMachineWait) + ": " + WmLog();
    }

    // The desktop another process of the test started, for the part of the
    // test that runs on it: its window manager stopped and continued as one
    // that Start started, both left running at the end. Empty once connected;
    // else what failed.
    std::string Attach(const std::string& display, pid_t wm) {
        FAttached = true;
        FDisplay = display;
        FWm = wm;
        if (wm <= 0) return "no window manager to attach to";
        FConnection = xcb_connect(FDisplay.c_str(), nullptr);
        if (xcb_connection_has_error(FConnection)) return "no connection to the X server " + FDisplay;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data;
        FRoot = screen->root;
        FSize = QSize(screen->width_in_pixels, screen->height_in_pixels);
        return std::string();
    }
    pid_t Wm() const { return FWm; }

    // A small window of this test's own, mapped; returned once the window
    // manager has framed it, 0 when it did not within the time.
    xcb_window_t FramedWindow() {
        const xcb_window_t window = xcb_generate_id(FConnection);
        xcb_create_window(FConnection, XCB_COPY_FROM_PARENT, window, FRoot, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(FConnection, window);
        xcb_flush(FConnection);
        const bool framed = PollUntil(
            [&] {
                auto tree = Await(xcb_query_tree(FConnection, window));
                return !FProblem.empty() || (tree && tree->parent != FRoot);
            },
            TDeadline(), TPoll::Sleep, 0ms);
        if (framed && FProblem.empty()) return window;
        DestroyWindow(window);
        return 0;
    }
    void DestroyWindow(xcb_window_t window) {
        if (!window) return;
        xcb_destroy_window(FConnection, window);
        xcb_flush(FConnection);
    }

    std::string Display() const { return FDisplay; }

    // Empty while the X server answers; else how it failed. Once it failed to
    // answer, every question gets an empty answer at once.
    const std::string& Problem() const { return FProblem; }

    // Stops the window manager, as a busy desktop that frames new windows
    // late; empty once stopped, else what failed. It grabs the server while
    // it frames a window, and the server then serves no other client:
    // stopped inside such a grab, it would keep the program (at its start)
    // and this test waiting for the server for ever. So it is only left
    // stopped where the server still answers.
    std::string StopWm() {
        const TDeadline deadline;
        for (;;) {
            ::kill(FWm, SIGSTOP);
            if (!PollUntil([this] { return State(FWm) == 'T'; }, deadline, TPoll::Sleep, 1ms))
                return "openbox did not stop within " + Seconds(CLoadedMachineWait);
            // Twice: a grab it sent just before it stopped is carried out by
            // the server no later than in the round after the first answer.
            if (Answers(500ms) && Answers(500ms)) return std::string();
            ::kill(FWm, SIGCONT);
            if (deadline.Passed())
                return "openbox was not stopped outside a grab of the X server within " +
                       Seconds(CLoadedMachineWait) + ": " + WmLog();
            // Let it finish what it was doing.
            std::this_thread::sleep_for(20ms);
        }
    }
    void ContinueWm() { ::kill(FWm, SIGCONT); }

    // True when the server answered a request within the time: no other
    // client holds a grab of it.
    bool Answers(std::chrono::milliseconds within) {
        void* reply = nullptr;
        const bool answered = AwaitReply(xcb_get_input_focus(FConnection).sequence, reply, within);
        std::free(reply);
        return answered;
    }

    // The frame of each window the window manager shows, by its caption.
    std::map<std::string, QRect> Frames() {
        std::map<std::string, QRect> frames;
        for (const auto& [caption, r] : FrameList())
            frames[caption] = r;
        return frames;
    }

    // The frames with their captions, also those of windows captioned alike.
    std::vector<std::pair<std::string, QRect>> FrameList() {
        std::vector<std::pair<std::string, QRect>> frames;
        for (xcb_window_t top : Children(FRoot)) {
            auto attributes = Await(xcb_get_window_attributes(FConnection, top));
            if (!attributes || attributes->override_redirect ||
                attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            for (xcb_window_t client : Children(top)) {
                const std::string caption = Caption(client);
                if (caption.empty()) continue;
                auto g = Await(xcb_get_geometry(FConnection, top));
                if (g)
                    frames.emplace_back(caption, QRect(g->x, g->y, g->width + 2 * g->border_width,
                                                       g->height + 2 * g->border_width));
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
                auto hints = Await(xcb_get_property(FConnection, 0, window, XCB_ATOM_WM_NORMAL_HINTS,
                                                    XCB_ATOM_WM_SIZE_HINTS, 0, 18));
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
        auto image = Await(xcb_get_image(FConnection, XCB_IMAGE_FORMAT_Z_PIXMAP, FRoot, 0, 0,
                                         static_cast<std::uint16_t>(FSize.width()),
                                         static_cast<std::uint16_t>(FSize.height()), ~0u));
        if (!image || xcb_get_image_data_length(image.get()) < FSize.width() * FSize.height() * 4)
            return false;
        const QImage picture(xcb_get_image_data(image.get()), FSize.width(), FSize.height(),
                             FSize.width() * 4, QImage::Format_RGB32);
        return picture.copy().save(QDir::current().filePath(QString::fromStdString(name)), "PNG");
    }

    // A click of the first mouse button where the user points.
    bool Click(const QPoint& at) {
        return Xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
    }

    // Keys as the user types them (xdotool's names: "alt+s", "Down", "Return").
    bool Keys(const std::vector<std::string>& keys) {
        std::vector<std::string> args{"key", "--delay", "150"};
        args.insert(args.end(), keys.begin(), keys.end());
        return Xdotool(args);
    }

    // The popups on the screen (menus): shown windows the window manager
    // does not frame, larger than a tooltip's shadow.
    std::vector<QRect> Popups() {
        std::vector<QRect> popups;
        for (xcb_window_t top : Children(FRoot)) {
            auto attributes = Await(xcb_get_window_attributes(FConnection, top));
            if (!attributes || !attributes->override_redirect ||
                attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            auto g = Await(xcb_get_geometry(FConnection, top));
            if (g && g->width > 20 && g->height > 20) popups.emplace_back(g->x, g->y, g->width, g->height);
        }
        return popups;
    }

private:
    static std::string Seconds(std::chrono::milliseconds ms) {
        return std::to_string(ms.count() / 1000) + " s";
    }

    // The process's state letter ('T' stopped), 0 when it is gone.
    static char State(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::size_t end = stat.rfind(')');
        return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : 0;
    }

    std::string WmLog() const { return FFolder.Read("openbox.log"); }

    // xdotool with the arguments, on this display; true when it ended well.
    // It waits for the server like any client: one that does not end in the
    // server's time is killed, and Problem() tells so.
    bool Xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> command{FindProgram("xdotool")};
        command.insert(command.end(), args.begin(), args.end());
        const pid_t pid = Spawn(command, {"DISPLAY=" + FDisplay}, FFolder.File("xdotool.log"));
        if (pid <= 0) return false;
        int status = 0;
        if (!PollUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, TDeadline(CServerWait),
                       TPoll::Sleep, 20ms)) {
            ReapWithin(pid, TDeadline(0ms));
            if (FProblem.empty())
                FProblem = "xdotool " + args.front() + " did not end within " + Seconds(CServerWait) + ": " +
                           FFolder.Read("xdotool.log");
            return false;
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // The reply to a request, or null: the server sent an error, or no reply
    // within its time. Then Problem() tells so, and every later request is
    // given up at once: a grabbed server answers none.
    template <class TCookie, class TReplyType = std::remove_pointer_t<decltype(ReplyTypeOf(TCookie{}))>>
    TReply<TReplyType> Await(TCookie cookie) {
        void* reply = nullptr;
        if (FProblem.empty() && !AwaitReply(cookie.sequence, reply, CServerWait))
            FProblem = "the X server " + FDisplay + " answered no request within " + Seconds(CServerWait) +
                       " (a client holds a grab of it?); openbox: " + WmLog();
        else if (!FProblem.empty())
            xcb_discard_reply(FConnection, cookie.sequence);
        return Reply(static_cast<TReplyType*>(reply));
    }
    // True once the reply (or an error) came within the time; else the reply
    // is left to the library to drop when it comes.
    bool AwaitReply(unsigned int sequence, void*& reply, std::chrono::milliseconds within) {
        xcb_flush(FConnection);
        xcb_generic_error_t* error = nullptr;
        int got = 0;
        PollUntil(
            [&] {
                got = xcb_poll_for_reply(FConnection, sequence, &reply, &error);
                if (got) return true;
                pollfd readable{xcb_get_file_descriptor(FConnection), POLLIN, 0};
                ::poll(&readable, 1, 5);
                return false;
            },
            TDeadline(within), TPoll::Sleep, 0ms);
        std::free(error);
        if (!got) xcb_discard_reply(FConnection, sequence);
        return got != 0;
    }

    xcb_atom_t Atom(const char* name) {
        auto reply =
            Await(xcb_intern_atom(FConnection, 0, static_cast<std::uint16_t>(std::strlen(name)), name));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    std::vector<xcb_window_t> Children(xcb_window_t window) {
        auto tree = Await(xcb_query_tree(FConnection, window));
        if (!tree) return {};
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
    }
    std::string Text(xcb_window_t window, xcb_atom_t property) {
        auto reply =
            Await(xcb_get_property(FConnection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256));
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
    std::string FProblem;
    bool FAttached = false;
};

} // namespace xdesktop_detail

using xdesktop_detail::FindProgram;
using xdesktop_detail::Reap;
using xdesktop_detail::Reply;
using xdesktop_detail::Spawn;
using xdesktop_detail::TDesktop;
