#pragma once

// Diagnostic logging: plain routines that address a logger by its integer id.
// Every routine is a no-op (or returns the empty value) for an unknown id.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/App_CommonTypes.h"

enum TLogType : std::uint8_t { logUnlimited = 0, logOverwrite = 1, logCreateNew = 2 };

// Local wall-clock time. Replaceable per logger so that rotation by time and
// time-stamped names can be driven without waiting.
using TLogClock = std::function<TDateTime()>;

class TLogger {
public:
    static constexpr int RingSize = 1000;
    static constexpr std::uint32_t DefaultSizeLimit = 20971520; // 20 MiB

    explicit TLogger(int id);
    ~TLogger();
    TLogger(const TLogger&) = delete;
    TLogger& operator=(const TLogger&) = delete;

    void WriteLine(const std::string& text);
    void WriteError(const std::string& text);
    void Append(const std::string& text);
    void NewLine();
    // The error-log flag is taken only together with a non-empty name.
    void SetLogFile(const std::string& name, bool errorLog);
    void SetLogType(TLogType logType, std::uint32_t sizeLimit);
    void SetHeader(std::unique_ptr<std::vector<std::string>> header);
    std::vector<std::string>* GetHeader();
    void SetMemoryLog(bool on);
    void SetExceptionFolder(const std::string& folder);
    void SetClock(TLogClock clock);
    // The three exception lines, then the memory ring dump when no file is open.
    void WriteException(const std::string& text, const std::string& className, const std::string& message,
                        const std::string& address);

    bool IsOpen();
    std::string GetCurrentFileName();
    std::string GetLastError();

private:
    std::string FormatLine(const std::string& text, bool withLineEnd);
    void WriteLineLocked(const std::string& text);
    void WriteRaw(const std::string& bytes, bool allowLimitCheck = true);
    void AddMemoryLine(const std::string& line);
    void DumpMemoryRing();
    std::string MakeFileName(const std::string& name);
    bool OpenFile();
    void CloseFile();
    void ReleaseStream();
    void SetLogFile(const std::string& name);
    void CheckLimits();
    TDateTime Now() const;

    int Id;
    bool LineEnded = false;
    bool InCheckLimits = false;
    int Stream = -1; // file descriptor; -1 while closed
    std::uint64_t Position = 0;
    std::string FileName;
    std::string CurrentFileName;
    bool NothingLogged = false;
    std::uint64_t LastThreadId = 0;
    double LastTime = 0;
    bool AtLineStart = false;
    std::recursive_mutex Lock;
    TDateTime OpenTime = 0;
    bool ErrorLog = false;
    std::string LastError;
    bool ErrorOccurred = false;
    std::string PreviousFileName;
    bool PreviousErrorOccurred = false;
    std::unique_ptr<std::vector<std::string>> Header;
    std::uint32_t SizeLimit = 0;
    TLogType LogType = logUnlimited;
    bool ReopenNeeded = false;
    std::vector<std::string> Ring;
    int RingIndex = 0;
    bool RingFull = false;
    bool MemoryLog = false;
    std::string ExceptionFolder;
    TLogClock Clock;
};

int CreateLogger();
// Borrowed: loggers live until the end of the program.
TLogger* GetLogger(int LogId);

void Log(int LogId, const std::string& text);
void LogWarning(int LogId, const std::string& text);
void LogError(int LogId, const std::string& text);
void LogException(int LogId, const std::string& text, const std::exception& e);
void LogAppend(int LogId, const std::string& text);
void LogNewLine(int LogId);

bool IsLogOpen(int LogId);
std::string GetLogFileName(int LogId);
void SetLogFile(int LogId, const std::string& fileName, bool errorLog);
std::string GetLogLastError(int LogId);
// The logger keeps ownership of its header list.
std::vector<std::string>* GetLogHeader(int LogId);
void SetLogHeader(int LogId, std::unique_ptr<std::vector<std::string>> header);
void SetLogType(int LogId, TLogType logType, std::uint32_t sizeLimit);
void SetMemoryLog(int LogId, bool on);
void SetExceptionFolder(int LogId, const std::string& folder);
// An empty clock restores the system clock.
void SetLogClock(int LogId, TLogClock clock);

bool CheckWritePermission(const std::string& folder);
std::string LogTypeToStr(TLogType logType);
// Readable (demangled) dynamic type name of an exception, for log and error texts.
std::string ExceptionClassName(const std::exception& e);
