/*
 * Drives the logger through its id-based functions and compares the files it leaves with the
 * expected text. Each test gets its own logger, a folder and a clock it moves by hand, so time
 * stamps, file names and half-hour limits come out exactly. A log line starts with time and thread
 * id, 30 characters in all, blanked where they repeat the line before; the tests therefore cut at
 * position 30. Files are often read back while the log is still open, which works only if a line
 * has reached the file when the call returns.
 */
#include "core/LogUnit.h"

#include "core/DateTimeUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TDateTime MakeTime(int y, int mo, int d, int h, int mi, int s, int ms) {
    TDateTime t = 0;
    EXPECT_TRUE(TryEncodeDateTime(y, mo, d, h, mi, s, ms, t));
    return t;
}

// Clock steps as fractions of a day, the unit of TDateTime.
constexpr double OneMs = 1.0 / 86400000.0;
constexpr double OneMinute = 1.0 / 1440.0;

// Binary mode keeps the CR LF pairs that SplitCrLf looks for. A file that cannot be opened reads
// as an empty string.
std::string ReadAll(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A final CR LF adds no empty line, an unterminated rest counts as a line, and two CR LF in a row
// give an empty line between them.
std::vector<std::string> SplitCrLf(const std::string& s) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t pos; (pos = s.find("\r\n", start)) != std::string::npos; start = pos + 2)
        lines.push_back(s.substr(start, pos - start));
    if (start < s.size()) lines.push_back(s.substr(start));
    return lines;
}

// Must run on the thread whose lines are checked, since it formats the caller's own id. 16 digits
// and the terminating zero fill the array.
std::string ThreadHex() {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(pthread_self()));
    return hex;
}

// A fully blanked prefix: 12 characters of time, a space, 16 of thread id and a space.
const std::string Blank30(30, ' ');

// A fresh logger on a private folder, driven by a settable clock.
class LogUnit : public ::testing::Test {
protected:
    // Process id and counter together keep test processes that run side by side, and tests within
    // one process, out of each other's folders.
    void SetUp() override {
        Dir = fs::temp_directory_path() /
              ("logunit_" + std::to_string(::getpid()) + "_" + std::to_string(Counter++));
        fs::remove_all(Dir);
        fs::create_directories(Dir);
        Id = CreateLogger();
        SetLogClock(Id, [this] { return Now; });
    }
    // The file is closed while the clock still works, because closing writes a stamped line. The
    // clock captures this fixture and must be detached before the object dies, since the logger
    // outlives it. The folder goes last, once the log file in it is closed.
    void TearDown() override {
        SetLogFile(Id, "", false);
        SetMemoryLog(Id, false);
        SetLogClock(Id, nullptr);
        fs::remove_all(Dir);
    }
    std::string Path(const std::string& name) const { return (Dir / name).string(); }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static inline int Counter = 0;
    fs::path Dir;
    int Id = -1;
    TDateTime Now = MakeTime(2024, 3, 5, 13, 4, 5, 678);
};

TEST_F(LogUnit, LineLayoutBlanksUnchangedTimeAndThread) {
    SetLogHeader(Id, std::make_unique<std::vector<std::string>>(std::vector<std::string>{"Program 1.0"}));
    const std::string name = Path("layout.txt");
    SetLogFile(Id, name, false);
    ASSERT_TRUE(IsLogOpen(Id));
    Log(Id, "first");
    LogWarning(Id, "second");
    Now += OneMs;
    LogError(Id, "third");
    std::thread([&] { Log(Id, "fourth"); }).join();
    // The two appends join into one line on this thread, whose id shows again after the other
    // thread's line. The first LogNewLine ends that line; the second finds itself at a line start
    // and adds nothing, so "fifth" follows directly.
    LogAppend(Id, "abc");
    LogAppend(Id, "def");
    LogNewLine(Id);
    LogNewLine(Id);
    Log(Id, "fifth");

    const std::string tid = ThreadHex();
    const std::vector<std::string> expected = {
        "13:04:05.678 " + tid + " 2024-03-05 13:04:05 Log file opened: " + name,
        Blank30 + "ID=" + std::to_string(Id) + ", SizeLimit=0, Type=logUnlimited, errorLog=False",
        Blank30 + "Program 1.0",
        "", // a new logger is not at a line start
        Blank30 + "first",
        Blank30 + "WARN:  second",
        "13:04:05.679" + std::string(18, ' ') + "ERROR: third",
    };
    const auto lines = SplitCrLf(ReadAll(name));
    ASSERT_EQ(lines.size(), expected.size() + 3);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]) << "line " << i;
    // Another thread: same time, so only its id shows.
    EXPECT_EQ(lines[7].substr(0, 13), std::string(13, ' '));
    EXPECT_NE(lines[7].substr(13, 16), tid);
    EXPECT_EQ(lines[7].substr(29), " fourth");
    EXPECT_EQ(lines[8], std::string(13, ' ') + tid + " abcdef");
    EXPECT_EQ(lines[9], Blank30 + "fifth");
}

TEST_F(LogUnit, UnknownIdsDoNothing) {
    const std::string name = Path("never.txt");
    // Ids below and far above the range in use: setters are ignored, getters answer with null,
    // false or an empty string, and no file appears.
    for (int id : {-1, -100, 1 << 30}) {
        EXPECT_EQ(GetLogger(id), nullptr);
        SetLogType(id, logCreateNew, 0);
        SetLogHeader(id, std::make_unique<std::vector<std::string>>());
        SetMemoryLog(id, true);
        SetExceptionFolder(id, Path("exc"));
        SetLogClock(id, [] { return 0.0; });
        SetLogFile(id, name, true);
        Log(id, "x");
        LogWarning(id, "x");
        LogError(id, "x");
        LogException(id, "x", std::runtime_error("x"));
        LogAppend(id, "x");
        LogNewLine(id);
        EXPECT_FALSE(IsLogOpen(id));
        EXPECT_EQ(GetLogFileName(id), "");
        EXPECT_EQ(GetLogLastError(id), "");
        EXPECT_EQ(GetLogHeader(id), nullptr);
    }
    EXPECT_TRUE(Files().empty());
}

TEST_F(LogUnit, TypeAndLimitAppearInTheOpeningLine) {
    struct Case {
        TLogType type;
        std::uint32_t limit;
        const char* shown;
    };
    // A limit of 0 becomes 20 * 1024 * 1024 = 20971520 bytes for the two limited types, while
    // logUnlimited drops the given 5000 and shows 0.
    const Case cases[] = {
        {logCreateNew, 0, "SizeLimit=20971520, Type=logCreateNew, errorLog=True"},
        {logUnlimited, 5000, "SizeLimit=0, Type=logUnlimited, errorLog=True"},
        {logOverwrite, 4096, "SizeLimit=4096, Type=logOverwrite, errorLog=True"},
        {logOverwrite, 0, "SizeLimit=20971520, Type=logOverwrite, errorLog=True"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SetLogType(Id, c.type, c.limit);
        SetLogFile(Id, Path("type" + std::to_string(n++) + ".txt"), true);
        const std::string text = ReadAll(GetLogFileName(Id));
        EXPECT_NE(text.find(", " + std::string(c.shown) + "\r\n"), std::string::npos) << c.shown;
        // An error log without an error is deleted on closing; this entry keeps the file.
        LogError(Id, "keep it");
    }
}

TEST_F(LogUnit, CreateNewInsertsTimeStampBeforeTheExtension) {
    SetLogType(Id, logCreateNew, 0);
    // Only the last dot of the file name starts an extension: in a.b.log the stamp goes before
    // .log, and the dot in the folder name sub.d does not count.
    const struct {
        std::string given, opened;
    } cases[] = {
        {"debug.txt", "debug_20240305_130405.txt"},
        {"debug", "debug_20240305_130405"},
        {"a.b.log", "a.b_20240305_130405.log"},
        {"sub.d/plain", "sub.d/plain_20240305_130405"},
    };
    fs::create_directories(Dir / "sub.d");
    for (const auto& c : cases) {
        SetLogFile(Id, Path(c.given), false);
        EXPECT_EQ(GetLogFileName(Id), Path(c.opened));
        EXPECT_TRUE(fs::exists(Path(c.opened)));
        Log(Id, "content");
    }
}

TEST_F(LogUnit, SizeLimitContinuesInANewFile) {
    SetLogType(Id, logCreateNew, 2000);
    SetLogFile(Id, Path("big.txt"), false);
    const std::string first = GetLogFileName(Id);
    Now += 1.0 / 86400; // next second, so the next name differs
    // An entry takes 132 bytes: 30 of prefix, 100 of text and CR LF. The limit of 2000 is
    // therefore reached within 16 entries, and the bound of 100 ends the loop if no new file is
    // started.
    for (int i = 0; i < 100 && GetLogFileName(Id) == first; ++i)
        Log(Id, std::string(100, 'x'));
    const std::string second = GetLogFileName(Id);
    // The next name is built from the given big.txt with a new stamp, not from the first file's
    // stamped name.
    EXPECT_EQ(second, Path("big_20240305_130406.txt"));
    const std::string text = ReadAll(first);
    // The limit acts after a write, so the finished file may be larger than 2000 bytes.
    EXPECT_GE(text.size(), 2000u);
    EXPECT_NE(text.find("LogSizeLimit (2000) reached 2024-03-05 13:04:06"), std::string::npos);
    EXPECT_NE(text.find("Continue in next Log file: " + second), std::string::npos);
    EXPECT_NE(text.find("Log file closed, "), std::string::npos);
    EXPECT_TRUE(IsLogOpen(Id));
}

TEST_F(LogUnit, OverwriteKeepsTheFileBelowItsLimitAndNeverRotatesByTime) {
    SetLogType(Id, logOverwrite, 3000);
    const std::string name = Path("ring.txt");
    SetLogFile(Id, name, true);
    // 200 entries of about 80 bytes far exceed the limit, so the file starts over several times.
    // The clock advances 2,000 minutes in all, which shows that the half-hour limit of error logs
    // does not apply to this type.
    for (int i = 0; i < 200; ++i) {
        Log(Id, "line " + std::to_string(i) + std::string(40, '.'));
        Now += 10 * OneMinute;
    }
    EXPECT_EQ(GetLogFileName(Id), name);
    const std::string text = ReadAll(name);
    EXPECT_LT(text.size(), 3300u);
    EXPECT_NE(text.find("Log file overwritten: " + name), std::string::npos);
    EXPECT_NE(text.find("line 199"), std::string::npos);
    EXPECT_EQ(text.find("LogTimeLimit"), std::string::npos);
    EXPECT_EQ(Files().size(), 1u);
}

TEST_F(LogUnit, ErrorLogKeepsOnlyHalfHoursWithAnError) {
    SetLogType(Id, logCreateNew, 0);
    SetLogFile(Id, Path("err.txt"), true);
    const std::string quiet1 = GetLogFileName(Id);
    Log(Id, "nothing wrong");
    // The clock starts at 13:04:05, so the segments open at 13:04, 13:35, 14:06 and 14:37. The
    // entry after 29 minutes stays in the same file; the one after 31 minutes causes the change.
    Now += 29 * OneMinute;
    Log(Id, "still the first segment");
    EXPECT_EQ(GetLogFileName(Id), quiet1);
    Now += 2 * OneMinute;
    Log(Id, "ends the first segment");
    const std::string faulty = GetLogFileName(Id);
    ASSERT_NE(faulty, quiet1);
    EXPECT_FALSE(fs::exists(quiet1));

    LogError(Id, "something failed");
    Now += 31 * OneMinute;
    Log(Id, "ends the second segment");
    const std::string quiet2 = GetLogFileName(Id);
    Now += 31 * OneMinute;
    Log(Id, "ends the third segment");
    EXPECT_FALSE(fs::exists(quiet2));

    const std::string kept = ReadAll(faulty);
    EXPECT_NE(kept.find("ERROR: something failed"), std::string::npos);
    EXPECT_NE(kept.find("LogTimeLimit (half an hour) reached"), std::string::npos);
    const std::string open = GetLogFileName(Id);
    EXPECT_NE(ReadAll(open).find("Log file opened: " + open), std::string::npos);

    SetLogFile(Id, "", false); // closing an error-free segment deletes it too
    std::vector<std::string> expected = {fs::path(faulty).filename().string()};
    EXPECT_EQ(Files(), expected);
}

TEST_F(LogUnit, ClosingAFileWithOnlyItsOpeningLinesDeletesIt) {
    const std::string empty = Path("empty.txt"), used = Path("used.txt");
    // The opening lines alone do not count as content. One entry is enough to keep the file, even
    // without an error, because this is not an error log.
    SetLogFile(Id, empty, false);
    SetLogFile(Id, "", false);
    EXPECT_FALSE(fs::exists(empty));
    SetLogFile(Id, used, false);
    Log(Id, "something");
    SetLogFile(Id, "", false);
    EXPECT_FALSE(IsLogOpen(Id));
    const auto lines = SplitCrLf(ReadAll(used));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().substr(30), "Log file closed, 2024-03-05 13:04:05");
}

TEST_F(LogUnit, SameNameReopensOnlyAfterTypeOrLimitChange) {
    const std::string name = Path("same.txt");
    SetLogFile(Id, name, false);
    Log(Id, "before");
    // Same name and nothing changed: the open file simply goes on.
    SetLogFile(Id, name, false);
    EXPECT_NE(ReadAll(name).find("before"), std::string::npos);

    // After a change of type or limit the same name is opened afresh, which starts the file empty.
    SetLogType(Id, logOverwrite, 100000);
    SetLogFile(Id, name, false);
    const std::string text = ReadAll(name);
    EXPECT_EQ(text.find("before"), std::string::npos);
    EXPECT_NE(text.find("Type=logOverwrite"), std::string::npos);
}

TEST_F(LogUnit, WriteErrorClosesAndSameNameDoesNotReopen) {
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // On Linux /dev/full can be opened but fails its writes for lack of space, so the opening
    // lines already close the log. Giving a different name gets it going again.
    SetLogFile(Id, "/dev/full", false);
    EXPECT_FALSE(IsLogOpen(Id));
    SetLogFile(Id, "/dev/full", false);
    EXPECT_FALSE(IsLogOpen(Id));
    const std::string name = Path("after.txt");
    SetLogFile(Id, name, false);
    EXPECT_TRUE(IsLogOpen(Id));
}

// A log pointed at something other than a plain file (a pipe here, a device node in
// the field) is never unlinked by the clean-up of empty or error-free logs.
TEST_F(LogUnit, CleanUpDeletesOnlyPlainFiles) {
    const std::string fifo = Path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reading end has to exist first, or opening the pipe for writing would block. It stays
    // open until the log is closed, because writing to a pipe without a reader raises SIGPIPE.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // An error log with no error and nothing but its opening lines: both reasons for deletion
    // apply.
    SetLogFile(Id, fifo, true);
    EXPECT_TRUE(IsLogOpen(Id));
    SetLogFile(Id, "", false);
    EXPECT_TRUE(fs::is_fifo(fifo));
    ::close(reader);
}

TEST_F(LogUnit, FailedOpenClearsNamesAndSetsLastError) {
    const std::string name = Path("missing/folder/x.txt");
    SetLogFile(Id, name, false);
    EXPECT_FALSE(IsLogOpen(Id));
    EXPECT_EQ(GetLogLastError(Id), "Logfile not created: " + name);
    EXPECT_EQ(GetLogFileName(Id), "");
    SetLogFile(Id, Path("ok.txt"), false);
    EXPECT_EQ(GetLogLastError(Id), "");
}

TEST_F(LogUnit, ExceptionDumpsTheLastThousandLinesOldestFirst) {
    SetMemoryLog(Id, true);
    SetExceptionFolder(Id, Path("exc/deeper/"));
    for (int i = 1; i <= 1001; ++i)
        Log(Id, "line " + std::to_string(i));
    LogException(Id, "Worker failed", std::runtime_error("boom"));

    const std::string dump =
        Path("exc/deeper/ExceptionLog_" + std::to_string(Id) + "_20240305_130405.678.txt");
    ASSERT_TRUE(fs::exists(dump));
    const auto lines = SplitCrLf(ReadAll(dump));
    ASSERT_EQ(lines.size(), 1000u);
    // 1,004 lines went in (three are the exception's own); the oldest four are gone.
    EXPECT_EQ(lines.front().substr(30), "line 5");
    EXPECT_EQ(lines[996].substr(30), "line 1001");
    EXPECT_EQ(lines[997].substr(30), "ERROR: Worker failed");
    EXPECT_EQ(lines[998].substr(30), "EXCEP: std::runtime_error boom");
    EXPECT_EQ(lines[999].substr(30, 11), "ExceptAdr: ");
}

TEST_F(LogUnit, ExceptionDumpOnlyWithMemoryLogAndNoFile) {
    SetExceptionFolder(Id, Path("exc"));
    Log(Id, "dropped");
    LogException(Id, "no memory log", std::logic_error("a"));
    // is_empty throws for a missing folder, so this also shows that the folder was created
    // although no dump was written.
    EXPECT_TRUE(fs::is_empty(Dir / "exc"));

    SetMemoryLog(Id, true);
    Log(Id, "kept");
    LogException(Id, "short ring", std::logic_error("b"));
    ASSERT_EQ(std::distance(fs::directory_iterator(Dir / "exc"), fs::directory_iterator()), 1);
    const auto lines = SplitCrLf(ReadAll(fs::directory_iterator(Dir / "exc")->path().string()));
    // These are "kept" and the three lines of the exception; "dropped" came before the memory log
    // was switched on.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(30), "kept");

    // Dump names carry the time, so in a new second an unwanted dump would raise the count instead
    // of replacing the first one.
    Now += 1.0 / 86400;
    SetLogFile(Id, Path("open.txt"), false);
    LogException(Id, "file open", std::logic_error("c"));
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir / "exc"), fs::directory_iterator()), 1);
    EXPECT_NE(ReadAll(Path("open.txt")).find("EXCEP: std::logic_error c"), std::string::npos);
}

TEST_F(LogUnit, ConcurrentWritersAndNewLoggersKeepLinesWhole) {
    const std::string name = Path("threads.txt");
    SetLogFile(Id, name, false);
    constexpr int Threads = 4, Lines = 500;
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([this, t] {
            for (int i = 0; i < Lines; ++i) {
                Log(Id, "T" + std::to_string(t) + " " + std::to_string(i));
                // Adds loggers while other threads write, so a growing set of loggers must not
                // disturb the use of existing ids.
                if (i % 100 == 0) Log(CreateLogger(), "new logger");
            }
        });
    for (auto& w : workers)
        w.join();
    SetLogFile(Id, "", false);
    std::vector<int> next(Threads, 0);
    // The character after the prefix tells the workers' entries from the opening and closing
    // lines. next[t] is the number expected from thread t, so a torn, lost or reordered entry
    // makes the test fail.
    for (const auto& line : SplitCrLf(ReadAll(name))) {
        if (line.size() < 31 || line[30] != 'T') continue;
        const int t = line[31] - '0';
        ASSERT_EQ(line.substr(30), "T" + std::to_string(t) + " " + std::to_string(next[t]));
        ++next[t];
    }
    EXPECT_EQ(next, std::vector<int>(Threads, Lines));
}

TEST_F(LogUnit, ProgramEndClosesEveryLogger) {
    // The fast style forks the running process. The threadsafe style would start the program
    // again, where the process id and with it the folder would differ.
    GTEST_FLAG_SET(death_test_style, "fast"); // the child must share this fixture
    const std::string name = Path("end.txt");
    EXPECT_EXIT(
        {
            SetLogFile(Id, name, false);
            Log(Id, "last words");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const auto lines = SplitCrLf(ReadAll(name));
    ASSERT_GE(lines.size(), 3u);
    // The exit handlers ran in the child alone; the parent reads what they left, the destroy line
    // and then the closing line.
    EXPECT_EQ(lines[lines.size() - 2].substr(30), "TLogger.Destroy(" + std::to_string(Id) + ")");
    EXPECT_EQ(lines.back().substr(30, 17), "Log file closed, ");
    // This line is expected in logger 0 alone, an id the fixture does not get when loggers were
    // created earlier in the process.
    if (Id == 0) {
        EXPECT_EQ(lines[lines.size() - 3].substr(30), "LogUnit.finalization");
    }
}

TEST_F(LogUnit, CheckWritePermission) {
    const fs::path dir = Dir;
    EXPECT_TRUE(CheckWritePermission(dir.string()));
    EXPECT_TRUE(CheckWritePermission(dir.string() + "/"));
    EXPECT_FALSE(CheckWritePermission((dir / "absent").string()));
    // A file of the probe's name that was already there is left alone.
    std::ofstream(dir / "test.txt") << "user data";
    EXPECT_TRUE(CheckWritePermission(dir.string()));
    EXPECT_EQ(ReadAll((dir / "test.txt").string()), "user data");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(LogUnit, LogTypeNames) {
    EXPECT_EQ(LogTypeToStr(logUnlimited), "logUnlimited");
    EXPECT_EQ(LogTypeToStr(logOverwrite), "logOverwrite");
    EXPECT_EQ(LogTypeToStr(logCreateNew), "logCreateNew");
    // A value outside the enumeration comes out as its number.
    EXPECT_EQ(LogTypeToStr(static_cast<TLogType>(7)), "7");
}

} // namespace
