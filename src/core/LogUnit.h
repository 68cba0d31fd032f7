#pragma once

// Diagnostic logging: plain routines that address a logger by its integer id.
// Every routine is a no-op (or returns the empty value) for an unknown id.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

enum TLogType : std::uint8_t { logUnlimited = 0, logOverwrite = 1, logCreateNew = 2 };

class TLogger;

int CreateLogger();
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

bool CheckWritePermission(const std::string& folder);
std::string LogTypeToStr(TLogType logType);
