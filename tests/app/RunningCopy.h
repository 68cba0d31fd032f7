#pragma once

// The built program itself, copied into a folder of its own and run as a
// process of its own (offscreen, with the tests' environment, or with the
// variables given instead).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/ChildProcess.h"
#include "fakes/Deadline.h"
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

// A start or an end of the whole program in a checking build on a loaded
// machine.
inline constexpr std::chrono::milliseconds CProgramWait = 2 * CLoadedMachineWait;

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
        std::filesystem::remove(OutputFile());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        OwnDescriptors(actions, OutputFile());
        if (::posix_spawn(&FPid, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) FPid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Its output goes on in the test's own (a sanitizer's report among it).
    ~TRunningCopy() {
        if (FPid > 0 && !FEnded) {
            ::kill(FPid, SIGKILL);
            ReapWithin(FPid, TDeadline(std::chrono::milliseconds(10000)));
        }
        const std::string output = Output();
        if (!output.empty()) std::cerr << "output of " << FFolder.File("QTR_App_64") << ":\n" << output;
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
    // What it wrote to its standard output and error so far.
    std::string Output() const {
        std::error_code ec;
        return std::filesystem::exists(OutputFile(), ec) ? FFolder.Read("QTR_App_64.out") : std::string();
    }

    // False once it ended.
    bool Running() {
        if (FEnded) return false;
        if (::waitpid(FPid, &FStatus, WNOHANG) == FPid) FEnded = true;
        return !FEnded;
    }

    // Waits for the line while the program runs; false when it ended first or
    // the deadline (generous: a sanitizer build on a loaded machine starts
    // slowly) passed.
    bool WaitForLog(const std::string& line, std::chrono::milliseconds within = CProgramWait) {
        const auto logged = [&] { return DebugLog().find(line) != std::string::npos; };
        PollUntil([&] { return !Running() || logged(); }, TDeadline(within), TPoll::Sleep,
                  std::chrono::milliseconds(20));
        return logged();
    }

    // The exit status once it ended, -1 when a signal ended it or it did not
    // end within the deadline (it runs on then).
    int WaitForEnd(std::chrono::milliseconds within = CProgramWait) {
        PollUntil([&] { return !Running(); }, TDeadline(within), TPoll::Sleep, std::chrono::milliseconds(20));
        if (!FEnded || !WIFEXITED(FStatus)) return -1;
        return WEXITSTATUS(FStatus);
    }

private:
    std::string OutputFile() const { return FFolder.File("QTR_App_64.out"); }

    const TTempFolder& FFolder;
    pid_t FPid = -1;
    int FStatus = 0;
    bool FEnded = false;
};
