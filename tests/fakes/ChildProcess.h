#pragma once

// A program started by a test as a child process, with pipes to its standard
// input and output; killed and reaped when the object goes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "fakes/Deadline.h"

extern char** environ;

// A child started with posix_spawn reads nothing and writes into Log, and gets
// no other descriptor of the test: a child that outlived a test ended by a
// crash would otherwise keep the test runner's output pipe open, and the
// runner would wait for it until its time-out.
inline void OwnDescriptors(posix_spawn_file_actions_t& actions, const std::string& log,
                           int lowestClosed = 3) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, lowestClosed);
}

// The exit status once the child ended within the deadline; -1 when a signal
// ended it, or when it did not end in time: then it is killed.
inline int ReapWithin(pid_t pid, const TDeadline& deadline) {
    int status = 0;
    const bool ended = PollUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, deadline,
                                 TPoll::Sleep, std::chrono::milliseconds(20));
    if (!ended) {
        ::kill(pid, SIGKILL);
        // Killed, it ends at once; the bound only guards against a process the
        // kernel cannot take down.
        if (!PollUntil([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; },
                       TDeadline(std::chrono::milliseconds(10000))))
            std::cerr << "process " << pid << " did not end after SIGKILL\n";
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TChildProcess {
public:
    explicit TChildProcess(const std::vector<std::string>& args) {
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (::posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        FIn = in[1];
        FOut = out[0];
    }
    ~TChildProcess() {
        if (FIn >= 0) ::close(FIn);
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        if (FOut >= 0) ::close(FOut);
    }
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    bool Running() const { return FPid > 0; }
    pid_t Pid() const { return FPid; }
    void Signal(int sig) const {
        if (FPid > 0) ::kill(FPid, sig);
    }
    // SIGKILL and reap.
    void Kill() {
        if (FPid <= 0) return;
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, nullptr, 0);
        FPid = -1;
    }
    bool WriteLine(const std::string& line) const {
        const std::string bytes = line + "\n";
        return FIn >= 0 && ::write(FIn, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // The next line of its output within timeoutMs; false on time-out or end.
    bool ReadLine(std::string& line, int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const std::size_t lf = FBuffer.find('\n');
            if (lf != std::string::npos) {
                line = FBuffer.substr(0, lf);
                FBuffer.erase(0, lf + 1);
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || FOut < 0) return false;
            pollfd p{FOut, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(FOut, buf, sizeof buf);
            if (n <= 0) return false;
            FBuffer.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t FPid = -1;
    int FIn = -1;
    int FOut = -1;
    std::string FBuffer;
};
