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

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/RunningCopy.h"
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

// A process of the arguments, the tests' environment with Variables, its
// output into Log; Passed (when not -1) becomes its descriptor 3. Spawned with
// posix_spawn, not the toolkit's process class: that one runs the child's
// steps before exec in this process's memory, which the thread sanitizer takes
// for this process's own.
inline pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& variables, const std::string& log,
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

// Waits, bounded, for the process to end; kills it when it does not. Its exit
// status, -1 when killed.
inline int Reap(pid_t pid, std::chrono::milliseconds bound = 5000ms) {
    int status = 0;
    for (auto waited = 0ms; waited < bound; waited += 20ms) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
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
        for (const auto& [caption, r] : FrameList())
            frames[caption] = r;
        return frames;
    }

    // The frames with their captions, also those of windows captioned alike.
    std::vector<std::pair<std::string, QRect>> FrameList() {
        std::vector<std::pair<std::string, QRect>> frames;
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

    // Keys as the user types them (xdotool's names: "alt+s", "Down", "Return").
    bool Keys(const std::vector<std::string>& keys) {
        std::vector<std::string> args{FindProgram("xdotool"), "key", "--delay", "150"};
        args.insert(args.end(), keys.begin(), keys.end());
        const pid_t pid = Spawn(args, {"DISPLAY=" + FDisplay}, FFolder.File("xdotool.log"));
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // The popups on the screen (menus): shown windows the window manager
    // does not frame, larger than a tooltip's shadow.
    std::vector<QRect> Popups() {
        std::vector<QRect> popups;
        for (xcb_window_t top : Children(FRoot)) {
            auto attributes = Reply(xcb_get_window_attributes_reply(
                FConnection, xcb_get_window_attributes(FConnection, top), nullptr));
            if (!attributes || !attributes->override_redirect ||
                attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            auto g = Reply(xcb_get_geometry_reply(FConnection, xcb_get_geometry(FConnection, top), nullptr));
            if (g && g->width > 20 && g->height > 20) popups.emplace_back(g->x, g->y, g->width, g->height);
        }
        return popups;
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

} // namespace xdesktop_detail

using xdesktop_detail::FindProgram;
using xdesktop_detail::Reap;
using xdesktop_detail::Reply;
using xdesktop_detail::Spawn;
using xdesktop_detail::TDesktop;
