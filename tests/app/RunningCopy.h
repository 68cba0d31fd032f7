#pragma once

// The built program itself, copied into a folder of its own and run as a
// process of its own (offscreen, with the tests' environment, or with the
// variables given instead).

#include <chrono>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fakes/TempFolder.h"

extern char** environ;

inline std::string ProgramBesideTheTests() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "QTR_App_64";
}

// The tests' environment, each of Variables ("NAME=value") replacing or adding
// one entry.
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string>& variables) {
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

// Pointers into Entries, null-terminated, for posix_spawn.
inline std::vector<char*> PointersTo(std::vector<std::string>& entries) {
    std::vector<char*> pointers;
    for (std::string& entry : entries)
        pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    return pointers;
}

class TRunningCopy {
public:
    explicit TRunningCopy(const TTempFolder& folder, const std::vector<std::string>& variables = {})
        : FFolder(folder) {
        const std::string exe = folder.File("QTR_App_64");
        std::filesystem::copy_file(ProgramBesideTheTests(), exe);
        std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
        std::vector<std::string> env = EnvironmentWith(variables);
        std::vector<char*> envp = PointersTo(env);
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        if (::posix_spawn(&FPid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) FPid = -1;
    }
    ~TRunningCopy() {
        if (FPid > 0 && !FEnded) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
    }
    TRunningCopy(const TRunningCopy&) = delete;
    TRunningCopy& operator=(const TRunningCopy&) = delete;

    pid_t Pid() const { return FPid; }

    // The whole main debug log so far.
    std::string DebugLog() const {
        std::string text;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(FFolder.Dir() + "Debug", ec))
            text += FFolder.Read("Debug/" + entry.path().filename().string());
        return text;
    }

    // False once it ended.
    bool Running() {
        if (FEnded) return false;
        if (::waitpid(FPid, &FStatus, WNOHANG) == FPid) FEnded = true;
        return !FEnded;
    }

    // Waits for the line while the program runs; false when it ended first or
    // the generous bound (a sanitizer build starts slowly) passed.
    bool WaitForLog(const std::string& line) {
        for (int round = 0; round < 3000; ++round) {
            if (DebugLog().find(line) != std::string::npos) return true;
            if (!Running()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The exit status once it ended, -1 when it did not end within the bound.
    int WaitForEnd() {
        for (int round = 0; round < 3000 && Running(); ++round)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!FEnded || !WIFEXITED(FStatus)) return -1;
        return WEXITSTATUS(FStatus);
    }

private:
    const TTempFolder& FFolder;
    pid_t FPid = -1;
    int FStatus = 0;
    bool FEnded = false;
};
