// Placeholder: keeps the log routines linkable until the logger is complete.
#include "core/LogUnit.h"

#include <mutex>

class TLogger {
public:
    int Id = -1;
};

namespace {
std::mutex gLoggersLock;
std::vector<std::unique_ptr<TLogger>> gLoggers;
} // namespace

int CreateLogger() {
    std::lock_guard<std::mutex> g(gLoggersLock);
    gLoggers.push_back(std::make_unique<TLogger>());
    gLoggers.back()->Id = static_cast<int>(gLoggers.size()) - 1;
    return gLoggers.back()->Id;
}

TLogger* GetLogger(int LogId) {
    std::lock_guard<std::mutex> g(gLoggersLock);
    if (LogId < 0 || LogId >= static_cast<int>(gLoggers.size())) return nullptr;
    return gLoggers[LogId].get();
}

void Log(int, const std::string&) {}
void LogWarning(int, const std::string&) {}
void LogError(int, const std::string&) {}
void LogException(int, const std::string&, const std::exception&) {}
void LogAppend(int, const std::string&) {}
void LogNewLine(int) {}
bool IsLogOpen(int) { return false; }
std::string GetLogFileName(int) { return {}; }
void SetLogFile(int, const std::string&, bool) {}
std::string GetLogLastError(int) { return {}; }
std::vector<std::string>* GetLogHeader(int) { return nullptr; }
void SetLogHeader(int, std::unique_ptr<std::vector<std::string>>) {}
void SetLogType(int, TLogType, std::uint32_t) {}
void SetMemoryLog(int, bool) {}
void SetExceptionFolder(int, const std::string&) {}
bool CheckWritePermission(const std::string&) { return false; }
std::string LogTypeToStr(TLogType t) { return std::to_string(static_cast<int>(t)); }
