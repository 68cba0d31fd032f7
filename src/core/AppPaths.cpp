/*
 * Answers one folder for the whole process: an override if one is set, otherwise the folder of the
 * running executable. The mutex guards the override, which is looked at on each call, so SetAppDir
 * also takes effect after earlier calls.
 */
#include "core/AppPaths.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace {

std::mutex gAppDirLock;
std::string gAppDirOverride;

std::string WithTrailingDelimiter(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

std::string ExecutableDir() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) {
        // Without /proc the working folder is the best remaining guess.
        const std::filesystem::path cwd = std::filesystem::current_path(ec);
        return ec ? std::string("./") : WithTrailingDelimiter(cwd.string());
    }
    return WithTrailingDelimiter(exe.parent_path().string());
}

} // namespace

std::string GetAppDir() {
    {
        std::lock_guard<std::mutex> guard(gAppDirLock);
        if (!gAppDirOverride.empty()) return gAppDirOverride;
    }
    // Worked out on the first call that finds no override, then kept; a later change of working
    // folder does not move it.
    static const std::string exeDir = ExecutableDir();
    return exeDir;
}

void SetAppDir(const std::string& dir) {
    std::lock_guard<std::mutex> guard(gAppDirLock);
    gAppDirOverride = dir.empty() ? std::string() : WithTrailingDelimiter(dir);
}
