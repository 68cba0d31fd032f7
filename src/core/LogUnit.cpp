/*
 * Writes log lines with time and thread to a file per logger or, while none is open and MemoryLog
 * is on, to a ring in memory. The free routines look a logger up by its number under the
 * registry's lock, let go of that lock and then call a method that takes the logger's own. A line
 * goes through FormatLine to WriteRaw, which runs CheckLimits after a finished line; this may
 * overwrite the file or move on to a new one through SetLogFile. That path writes lines itself, so
 * it depends on the re-entrant lock and on the InCheckLimits guard.
 */
#include "core/LogUnit.h"

#include "core/DateTimeUtils.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <shared_mutex>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

namespace {

// A TDateTime counts days, so 30 of 1440 minutes are 1/48.
constexpr double HalfAnHour = 1.0 / 48.0;
// Must stay above LogUnitFinalizer: objects of one source file are destroyed in reverse order, and
// loggers freed by the finalizer still write this text.
const std::string Asterisks(57, '*');

TDateTime SystemLocalNow() {
    return DateTimeFromSystemClock(std::chrono::system_clock::now(), true);
}

std::string FormatTime(const char* format, TDateTime t) {
    return FormatDateTime(format, t, DefaultFormatSettings());
}

std::string DateTimeText(TDateTime t) {
    return DateTimeToStr(t, DefaultFormatSettings());
}

const char* BoolText(bool b) {
    return b ? "True" : "False";
}

bool FileExists(const std::string& name) {
    struct stat st {};
    return !name.empty() && ::stat(name.c_str(), &st) == 0;
}

// Deletes a log file when it exists and clears the name on success. Only regular
// files: a log pointed at a device node must never unlink it.
void DeleteAndForget(std::string& name) {
    struct stat st {};
    if (name.empty() || ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (::unlink(name.c_str()) == 0) name.clear();
}

// A single write may take only part of the bytes, so the loop goes on from where it stopped and
// repeats a call interrupted by a signal. On false, some of the bytes may already be in the file.
bool WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

std::uint64_t CurrentThreadId() {
    return static_cast<std::uint64_t>(pthread_self());
}

// Loggers are only appended; the registry itself is never destroyed so that code
// running during static destruction finds an empty list instead of a dead one.
struct TLoggerRegistry {
    // Shared for look-ups; exclusive where the list itself changes, in CreateLogger and the
    // finalizer.
    std::shared_mutex Lock;
    std::vector<std::shared_ptr<TLogger>> Loggers;
};

TLoggerRegistry& Registry() {
    // Built on first use, so a logger can be created from another source file's static
    // initialisation, whatever the order.
    static auto* registry = new TLoggerRegistry;
    return *registry;
}

// The registry's entry of LogId, or null; the caller holds the registry's lock.
const std::shared_ptr<TLogger>* Entry(const TLoggerRegistry& r, int LogId) {
    if (LogId < 0 || static_cast<std::size_t>(LogId) >= r.Loggers.size()) return nullptr;
    return &r.Loggers[static_cast<std::size_t>(LogId)];
}

// The shared pointer is copied while the lock is held, so the logger outlives the call made on it
// even if the finalizer empties the list meanwhile.
std::shared_ptr<TLogger> Find(int LogId) {
    if (LogId < 0) return nullptr;
    auto& r = Registry();
    std::shared_lock<std::shared_mutex> g(r.Lock);
    const std::shared_ptr<TLogger>* entry = Entry(r, LogId);
    return entry ? *entry : nullptr;
}

struct TLogUnitFinalizer {
    // The closing lines at program end format dates: the format settings must be
    // built before this object so that they are destroyed after it.
    TLogUnitFinalizer() { DefaultFormatSettings(); }
    ~TLogUnitFinalizer() {
        Log(0, "LogUnit.finalization");
        std::vector<std::shared_ptr<TLogger>> loggers;
        {
            auto& r = Registry();
            std::unique_lock<std::shared_mutex> g(r.Lock);
            // From here on a Log call finds no entry and does nothing. A logger that another
            // thread still holds through Find is destroyed with that last copy.
            loggers.swap(r.Loggers);
        }
        // Freed outside the registry lock: each destructor still writes its closing lines.
    }
} LogUnitFinalizer;

std::string BacktraceText(void* address) {
    if (address == nullptr) return "$0000000000000000";
    void* frames[1] = {address};
    std::string text;
    if (char** symbols = backtrace_symbols(frames, 1)) {
        text = symbols[0];
        // backtrace_symbols returns the array and its strings as one block, so this frees both;
        // the text must be copied first.
        std::free(symbols);
    }
    return text;
}

} // namespace

// ---------------------------------------------------------------- TLogger

TLogger::TLogger(int id) : Id(id), Ring(RingSize), Clock(SystemLocalNow) {}

TLogger::~TLogger() {
    std::lock_guard<std::recursive_mutex> g(Lock);
    WriteLineLocked("TLogger.Destroy(" + std::to_string(Id) + ")");
    SetLogFile(std::string());
}

TDateTime TLogger::Now() const {
    return Clock();
}

// Puts the time in columns 0 to 11, the thread in 13 to 28 and the text from 30 on. Time and
// thread stay blank when they equal those of the line before, so every result has to be written,
// and in the order of the calls. It also sets LineEnded, which WriteRaw reads to decide whether
// the limits may be checked.
std::string TLogger::FormatLine(const std::string& text, bool withLineEnd) {
    std::string buf(text.size() + 30 + (withLineEnd ? 2 : 0), ' ');
    const TDateTime now = Now();
    TSystemTime st;
    DecodeDateTime(now, st);
    // Compared at the shown resolution: two lines in one millisecond share the time.
    const double timeOfDay =
        static_cast<double>(((st.Hour * 60LL + st.Minute) * 60 + st.Second) * 1000 + st.Millisecond) /
        MSecsPerDay;
    // Equality of doubles works here: the same millisecond count divided by the same number gives
    // the same value.
    if (timeOfDay != LastTime) {
        const std::string t = FormatTime("hh:nn:ss.zzz", now);
        buf.replace(0, t.size(), t);
        LastTime = timeOfDay;
    }
    const std::uint64_t tid = CurrentThreadId();
    if (tid != LastThreadId) {
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(tid));
        buf.replace(13, 16, hex);
        LastThreadId = tid;
    }
    buf.replace(30, text.size(), text);
    if (withLineEnd) buf.replace(buf.size() - 2, 2, "\r\n");
    LineEnded = withLineEnd;
    return buf;
}

// Stream = -1 is the mark of a closed log that the writing methods test for.
void TLogger::ReleaseStream() {
    if (Stream >= 0) ::close(Stream);
    Stream = -1;
    Position = 0;
}

void TLogger::WriteRaw(const std::string& bytes, bool allowLimitCheck) {
    if (Stream < 0) return;
    if (!WriteAll(Stream, bytes.data(), bytes.size())) {
        // A broken stream closes the log silently; FileName is kept so the same
        // name does not reopen it by accident.
        ReleaseStream();
        return;
    }
    Position += bytes.size();
    // OpenFile sets this back to true after its own opening lines, so only later output counts.
    NothingLogged = false;
    // Text left open by Append has LineEnded false, so a file is not changed in the middle of a
    // line.
    if (LineEnded && allowLimitCheck) CheckLimits();
}

void TLogger::AddMemoryLine(const std::string& line) {
    Ring[static_cast<std::size_t>(RingIndex)] = line;
    // Once RingFull is set, RingIndex is both the next slot to write and the oldest line.
    if (++RingIndex >= RingSize) {
        RingIndex = 0;
        RingFull = true;
    }
}

// The caller holds Lock. An open file takes precedence over the memory ring, and a line left open
// by Append is ended first. Ring lines carry no line end; DumpMemoryRing adds it.
void TLogger::WriteLineLocked(const std::string& text) {
    if (Stream >= 0) {
        if (!AtLineStart) WriteRaw("\r\n");
        WriteRaw(FormatLine(text, true));
        AtLineStart = true;
    } else if (MemoryLog) {
        AddMemoryLine(FormatLine(text, false));
    }
}

void TLogger::WriteLine(const std::string& text) {
    std::lock_guard<std::recursive_mutex> g(Lock);
    WriteLineLocked(text);
}

void TLogger::WriteError(const std::string& text) {
    std::lock_guard<std::recursive_mutex> g(Lock);
    // Set before the line is written: that line may itself reach a limit, and CheckLimits reads
    // the flag to decide which files to keep.
    if (Stream >= 0) ErrorOccurred = true;
    WriteLineLocked("ERROR: " + text);
}

void TLogger::Append(const std::string& text) {
    std::lock_guard<std::recursive_mutex> g(Lock);
    if (Stream < 0) return;
    // Only the first piece of a line gets time and thread; later pieces follow it bare.
    WriteRaw(AtLineStart ? FormatLine(text, false) : text);
    AtLineStart = false;
}

void TLogger::NewLine() {
    std::lock_guard<std::recursive_mutex> g(Lock);
    if (Stream < 0 || AtLineStart) return;
    WriteRaw("\r\n");
    AtLineStart = true;
}

void TLogger::WriteException(const std::string& text, const std::string& className,
                             const std::string& message, const std::string& address) {
    // Held over all three lines so that no other thread's line comes between them. WriteError
    // takes the same lock again and marks the file as holding an error.
    std::lock_guard<std::recursive_mutex> g(Lock);
    WriteError(text);
    WriteLineLocked("EXCEP: " + className + " " + message);
    WriteLineLocked("ExceptAdr: " + address);
    if (Stream < 0 && MemoryLog) DumpMemoryRing();
}

// Under the logger's lock: writers must not move the ring while it is dumped.
void TLogger::DumpMemoryRing() {
    const std::string name = ExceptionFolder + "ExceptionLog_" + std::to_string(Id) + "_" +
                             FormatTime("yyyymmdd_hhnnss.zzz", Now()) + ".txt";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string content;
    auto add = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            content += Ring[static_cast<std::size_t>(i)] + "\r\n";
    };
    // In a full ring with RingIndex 3 the oldest line is in slot 3, so slots 3 to the end come
    // first and then 0 to 2. Otherwise slots 0 up to RingIndex are all there is.
    if (RingFull) add(RingIndex, RingSize);
    add(0, RingIndex);
    WriteAll(fd, content.data(), content.size());
    ::close(fd);
}

std::string TLogger::MakeFileName(const std::string& name) {
    if (LogType != logCreateNew) return name;
    const std::string stamp = "_" + FormatTime("yyyymmdd_hhnnss", Now());
    const std::size_t slash = name.find_last_of('/');
    const std::size_t dot = name.find_last_of('.');
    // A dot before the last slash belongs to a folder: logs.d/app gets the stamp at its end, while
    // logs.d/app.txt gets it before .txt.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + stamp;
    return name.substr(0, dot) + stamp + name.substr(dot);
}

bool TLogger::OpenFile() {
    LastError.clear();
    // An empty name means no file and counts as success; CurrentFileName keeps the name of the
    // file just closed, which SetLogFile needs for its clean-up.
    if (FileName.empty()) return true;
    CurrentFileName = MakeFileName(FileName);
    bool ok = true;
    // A file already there is not probed, since the probe ends in a delete; it is emptied by
    // O_TRUNC below.
    if (!FileExists(CurrentFileName)) {
        // Probe that we may also delete here, so rotation can clean up later.
        const int probe = ::open(CurrentFileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ok = probe >= 0;
        if (ok) {
            ::close(probe);
            ok = ::unlink(CurrentFileName.c_str()) == 0;
        }
    }
    if (ok) {
        Stream = ::open(CurrentFileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ok = Stream >= 0;
        Position = 0;
    }
    if (!ok) {
        LastError = "Logfile not created: " + CurrentFileName;
        ReleaseStream();
        CurrentFileName.clear();
        // With the name forgotten, a later SetLogFile with the same name tries again instead of
        // returning early.
        FileName.clear();
        return false;
    }
    ErrorOccurred = false;
    OpenTime = Now();
    WriteRaw(FormatLine(DateTimeText(OpenTime) + " Log file opened: " + CurrentFileName, true));
    WriteRaw(FormatLine("ID=" + std::to_string(Id) + ", SizeLimit=" + std::to_string(SizeLimit) +
                            ", Type=" + LogTypeToStr(LogType) + ", errorLog=" + BoolText(ErrorLog),
                        true));
    if (Header)
        for (const auto& line : *Header)
            WriteRaw(FormatLine(line, true));
    // Has to come after the opening lines, because WriteRaw clears it for each of them.
    NothingLogged = true;
    // The stream can be gone again by now if writing one of the opening lines failed.
    return Stream >= 0;
}

void TLogger::CloseFile() {
    if (Stream >= 0) {
        const std::string closed = "Log file closed, " + DateTimeText(Now());
        // The closing lines never start a rotation of their own.
        if (LogType == logOverwrite) {
            LineEnded = false;
            WriteRaw("\r\n" + Asterisks + "\r\n" + Asterisks + "\r\n", false);
            WriteRaw(FormatLine(closed, true), false);
            WriteRaw(Asterisks + "\r\n" + Asterisks + "\r\n", false);
        } else {
            WriteRaw(FormatLine(closed, true), false);
        }
        ReleaseStream();
    }
    // Makes the first line of the next file show its thread and time instead of leaving them blank
    // as unchanged.
    LastThreadId = 0;
    LastTime = 0;
}

void TLogger::SetLogFile(const std::string& name, bool errorLog) {
    std::lock_guard<std::recursive_mutex> g(Lock);
    // An empty name closes the log; the setting must then stay as it was, since the clean-up in
    // the other SetLogFile still depends on it.
    if (!name.empty()) ErrorLog = errorLog;
    SetLogFile(name);
}

void TLogger::SetLogFile(const std::string& name) {
    std::lock_guard<std::recursive_mutex> g(Lock);
    // The same name is a no-op unless SetLogType has asked for a reopen.
    if (name == FileName && !ReopenNeeded) return;
    // Saved before CloseFile, whose closing lines clear the flag.
    const bool nothingLogged = NothingLogged;
    CloseFile();
    FileName = name;
    if (OpenFile()) ReopenNeeded = false;
    // Clean-up runs when the log is closed or the new file could not be opened, not on a direct
    // change from one name to another.
    if (!FileName.empty()) return;
    if (ErrorLog && !PreviousErrorOccurred && !PreviousFileName.empty()) DeleteAndForget(PreviousFileName);
    // An error log is kept for its errors: without one, the file just closed is deleted, as the
    // line above does for the previous file.
    if (ErrorLog && !ErrorOccurred) DeleteAndForget(CurrentFileName);
    // A file holding nothing but its opening lines is not kept.
    if (nothingLogged && !CurrentFileName.empty()) DeleteAndForget(CurrentFileName);
}

void TLogger::CheckLimits() {
    // The lines written below come back here through WriteRaw, as do the opening lines of the next
    // file; the guard ends that recursion.
    if (InCheckLimits) return;
    InCheckLimits = true;
    const TDateTime now = Now();
    const bool timeUp = ErrorLog && now - OpenTime > HalfAnHour && LogType != logOverwrite;
    // Checked after the line is written, so with a limit of 1000 a line that ends at byte 1040
    // still goes into this file.
    const bool sizeUp = LogType != logUnlimited && Position >= SizeLimit;
    const std::string when = DateTimeText(now);
    if (sizeUp)
        WriteRaw(FormatLine("LogSizeLimit (" + std::to_string(SizeLimit) + ") reached " + when, true));
    else if (timeUp)
        WriteRaw(FormatLine("LogTimeLimit (half an hour) reached " + when, true));
    if ((sizeUp || timeUp) && Stream >= 0) {
        if (LogType == logOverwrite) {
            // Cuts off what an earlier round left behind the current position, then goes back to
            // the start. The lines of this round stay in the file until new ones cover them.
            if (::ftruncate(Stream, static_cast<off_t>(Position)) != 0 || ::lseek(Stream, 0, SEEK_SET) != 0) {
                ReleaseStream();
            } else {
                Position = 0;
                LastThreadId = 0;
                LastTime = 0;
                WriteRaw(FormatLine("Log file overwritten: " + CurrentFileName + ", " + when, true));
            }
        } else {
            // A copy, because SetLogFile with an empty name clears FileName before it is needed
            // again.
            const std::string name = FileName;
            WriteRaw(FormatLine("Continue in next Log file: " + MakeFileName(name), true));
            if (timeUp) {
                if (!PreviousFileName.empty()) {
                    if (ErrorOccurred || PreviousErrorOccurred) {
                        WriteRaw(FormatLine("keep Previous logfile: " + PreviousFileName +
                                                " ErrorOccurred: actual=" + BoolText(ErrorOccurred) +
                                                " Previous=" + BoolText(PreviousErrorOccurred),
                                            true));
                    } else {
                        const bool deleted = ::unlink(PreviousFileName.c_str()) == 0;
                        WriteRaw(FormatLine(
                            (deleted ? "Previous logfile deleted: " : "Previous logfile delete failed: ") +
                                PreviousFileName,
                            true));
                    }
                }
                // Handed over before the change of file: the SetLogFile calls below read
                // PreviousErrorOccurred, and OpenFile resets ErrorOccurred for the new file.
                PreviousFileName = CurrentFileName;
                PreviousErrorOccurred = ErrorOccurred;
            }
            // Closing with an empty name first runs the clean-up, and makes the second call see a
            // different name so that it really opens a file.
            SetLogFile(std::string());
            LastThreadId = 0;
            LastTime = 0;
            SetLogFile(name);
        }
    }
    InCheckLimits = false;
}

void TLogger::SetLogType(TLogType logType, std::uint32_t sizeLimit) {
    std::lock_guard<std::recursive_mutex> g(Lock);
    if (logType == logUnlimited)
        sizeLimit = 0;
    else if (sizeLimit == 0)
        sizeLimit = DefaultSizeLimit;
    // Type and limit count for the open file at once, while its opening lines show the old ones;
    // this flag makes the next SetLogFile reopen even under the same name.
    if (logType != LogType || sizeLimit != SizeLimit) ReopenNeeded = true;
    LogType = logType;
    SizeLimit = sizeLimit;
}

void TLogger::SetHeader(std::unique_ptr<std::vector<std::string>> header) {
    std::lock_guard<std::recursive_mutex> g(Lock);
    // Frees the earlier header, so a pointer obtained from GetHeader ends here. The new lines
    // appear when a file is next opened.
    Header = std::move(header);
}

std::vector<std::string>* TLogger::GetHeader() {
    std::lock_guard<std::recursive_mutex> g(Lock);
    return Header.get();
}

void TLogger::SetMemoryLog(bool on) {
    std::lock_guard<std::recursive_mutex> g(Lock);
    MemoryLog = on;
}

void TLogger::SetExceptionFolder(const std::string& folder) {
    if (folder.empty()) return;
    std::string f = folder;
    if (f.size() > 1 && f.back() == '/') f.pop_back();
    std::error_code ec;
    // A failure is not reported; it shows only when DumpMemoryRing cannot create its file.
    std::filesystem::create_directories(f, ec);
    // DumpMemoryRing puts the file name straight behind the folder, so the slash is required: logs
    // and logs/ are both stored as logs/.
    if (f.back() != '/') f += '/';
    std::lock_guard<std::recursive_mutex> g(Lock);
    ExceptionFolder = f;
}

void TLogger::SetClock(TLogClock clock) {
    std::lock_guard<std::recursive_mutex> g(Lock);
    Clock = clock ? std::move(clock) : TLogClock(SystemLocalNow);
}

bool TLogger::IsOpen() {
    std::lock_guard<std::recursive_mutex> g(Lock);
    return Stream >= 0;
}

std::string TLogger::GetCurrentFileName() {
    std::lock_guard<std::recursive_mutex> g(Lock);
    return CurrentFileName;
}

std::string TLogger::GetLastError() {
    std::lock_guard<std::recursive_mutex> g(Lock);
    return LastError;
}

// ---------------------------------------------------------------- routines

int CreateLogger() {
    auto& r = Registry();
    std::unique_lock<std::shared_mutex> g(r.Lock);
    // Taken under the exclusive lock, so the id equals the logger's index in the list, which Entry
    // relies on. The first logger gets 0, the one the finalizer writes to.
    const int id = static_cast<int>(r.Loggers.size());
    r.Loggers.push_back(std::make_shared<TLogger>(id));
    return id;
}

// Without a shared pointer's count going up and down: many steps only ask
// whether there is a logger. A logger lives as long as the registry.
TLogger* GetLogger(int LogId) {
    if (LogId < 0) return nullptr;
    auto& r = Registry();
    std::shared_lock<std::shared_mutex> g(r.Lock);
    const std::shared_ptr<TLogger>* entry = Entry(r, LogId);
    return entry ? entry->get() : nullptr;
}

// An unknown LogId writes nothing; the routines below that return a value for a logger then give
// false, an empty string or null.
void Log(int LogId, const std::string& text) {
    if (auto l = Find(LogId)) l->WriteLine(text);
}

void LogWarning(int LogId, const std::string& text) {
    // Goes through WriteLine, so unlike an error a warning does not keep an error log from being
    // deleted.
    if (auto l = Find(LogId)) l->WriteLine("WARN:  " + text);
}

void LogError(int LogId, const std::string& text) {
    if (auto l = Find(LogId)) l->WriteError(text);
}

// The return address lies in the caller of this routine, so the logged address tells where the
// exception was reported, not where it was thrown.
void LogException(int LogId, const std::string& text, const std::exception& e) {
    if (auto l = Find(LogId))
        l->WriteException(text, ExceptionClassName(e), e.what(), BacktraceText(__builtin_return_address(0)));
}

void LogAppend(int LogId, const std::string& text) {
    if (auto l = Find(LogId)) l->Append(text);
}

void LogNewLine(int LogId) {
    if (auto l = Find(LogId)) l->NewLine();
}

bool IsLogOpen(int LogId) {
    auto l = Find(LogId);
    return l && l->IsOpen();
}

std::string GetLogFileName(int LogId) {
    auto l = Find(LogId);
    return l ? l->GetCurrentFileName() : std::string();
}

void SetLogFile(int LogId, const std::string& fileName, bool errorLog) {
    if (auto l = Find(LogId)) l->SetLogFile(fileName, errorLog);
}

std::string GetLogLastError(int LogId) {
    auto l = Find(LogId);
    return l ? l->GetLastError() : std::string();
}

std::vector<std::string>* GetLogHeader(int LogId) {
    auto l = Find(LogId);
    return l ? l->GetHeader() : nullptr;
}

void SetLogHeader(int LogId, std::unique_ptr<std::vector<std::string>> header) {
    if (auto l = Find(LogId)) l->SetHeader(std::move(header));
}

void SetLogType(int LogId, TLogType logType, std::uint32_t sizeLimit) {
    if (auto l = Find(LogId)) l->SetLogType(logType, sizeLimit);
}

void SetMemoryLog(int LogId, bool on) {
    if (auto l = Find(LogId)) l->SetMemoryLog(on);
}

void SetExceptionFolder(int LogId, const std::string& folder) {
    if (auto l = Find(LogId)) l->SetExceptionFolder(folder);
}

void SetLogClock(int LogId, TLogClock clock) {
    if (auto l = Find(LogId)) l->SetClock(std::move(clock));
}

// Probes with "test.txt", but never truncates or deletes a file of that name that
// was already there: a unique probe name is used instead.
bool CheckWritePermission(const std::string& folder) {
    std::string dir = folder;
    if (dir.empty() || dir.back() != '/') dir += '/';
    std::string name = dir + "test.txt";
    // O_EXCL makes the call fail with EEXIST instead of opening a file that is already there.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) {
        name = dir + "test.txt.XXXXXX";
        // mkostemp writes the chosen name over the X letters in place, so name is the right one to
        // delete afterwards.
        fd = ::mkostemp(name.data(), O_CLOEXEC);
    }
    if (fd < 0) return false;
    ::close(fd);
    // Creating alone is not enough: a folder where the probe cannot be deleted counts as not
    // writable.
    return ::unlink(name.c_str()) == 0;
}

std::string LogTypeToStr(TLogType logType) {
    switch (logType) {
    case logUnlimited:
        return "logUnlimited";
    case logOverwrite:
        return "logOverwrite";
    case logCreateNew:
        return "logCreateNew";
    }
    // Reached for a number cast to TLogType that is none of the three.
    return std::to_string(static_cast<int>(logType));
}

std::string ExceptionClassName(const std::exception& e) {
    // typeid of a reference to a polymorphic class gives the type of the actual object, so a
    // derived exception is named as such.
    const char* raw = typeid(e).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    // Copied before the buffer is freed; if demangling fails, the raw name is used.
    std::string name = (status == 0 && demangled != nullptr) ? demangled : raw;
    std::free(demangled);
    return name;
}
