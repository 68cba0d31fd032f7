/*
 * Items are gathered in memory, written out as one record per minute file, joined byte for byte
 * into hour archives and read back record by record. TStoreDataClass holds the state: its
 * constructor checks the lock file and loads the index, SetActive(true) must come before storing,
 * and from then on AddData closes minutes and hours as items arrive. SaveIni and LoadIni carry an
 * unfinished minute and hour over a restart through the index file. File contents, apart from the
 * index, pass through TLockedFile, while TRecordReader walks the records for the loader without
 * holding a whole file.
 */
#include "service/StoreData.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/App_Settings.h"
#include "core/DateTimeUtils.h"
#include "core/LogUnit.h"
#include "core/OVN_Utils.h"

namespace fs = std::filesystem;

namespace {

const char* const CLockFileName = "Measuring Data Write Access is exclusive";
const char* const CIniFileName = "StoreData.ini";
const char* const CCRLF = "\r\n";

// Day counts of whole seconds built from their parts differ from a sum of
// minutes in the last bits; half a second keeps the comparisons on the grid.
constexpr TDateTime HalfSecond = 0.5 / 86400.0;

// AddData tests this for 0 to notice that a newly opened minute begins an hour.
int MinuteOf(TDateTime dt) {
    TSystemTime st;
    DecodeDateTime(dt, st);
    return st.Minute;
}

// Puts a clock handed in by the owner on a whole-second grid: the time is taken apart and rebuilt
// with 0 milliseconds.
TDateTime WholeSeconds(TDateTime dt) {
    TSystemTime st;
    DecodeDateTime(dt, st);
    TDateTime out = 0;
    TryEncodeDateTime(st.Year, st.Month, st.Day, st.Hour, st.Minute, st.Second, 0, out);
    return out;
}

// Appends the lowest byte first whatever the byte order of the machine: 300 in 4 bytes becomes 44,
// 1, 0, 0. Bits above the given byte count are dropped silently, so the caller checks the range
// first, as SaveToFile does for the data length.
void PutLE(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Reverses PutLE by going from the highest byte down: 44, 1, 0, 0 gives 1, then 1 * 256 + 44 =
// 300. At most 8 bytes fit the result.
std::uint64_t GetLE(const unsigned char* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes; i-- > 0;)
        value = (value << 8) | p[i];
    return value;
}

// A name without a slash comes back unchanged; one that ends in a slash gives an empty string,
// which FileNameToTime then rejects.
std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Does not check the length of text: the caller must make sure that pos + count lies within it.
// After a failure value holds the digits read so far and is not to be used.
bool ParseDigits(const std::string& text, std::size_t pos, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// The files of a store are shared between this program's own instances: a
// reader holds a shared lock and a writer an exclusive one, so that a conflicting
// open fails at once and is reported by the operation.
class TLockedFile {
public:
    TLockedFile(const std::string& fileName, bool write) {
        // O_TRUNC is left out on purpose, since it would empty the file before the lock is tested.
        // O_CLOEXEC keeps a started child program from inheriting the descriptor, and with it the
        // lock.
        FFd = write ? ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)
                    : ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
        if (FFd < 0) throw std::runtime_error(std::strerror(errno));
        if (::flock(FFd, (write ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) CloseAndFail("File is in use: ");
        // Truncated only once the lock is ours: another writer's file stays whole.
        if (write && ::ftruncate(FFd, 0) != 0) CloseAndFail("");
    }
    // Closing the descriptor also releases the lock. After Close it is -1, so it is not closed a
    // second time.
    ~TLockedFile() {
        if (FFd >= 0) ::close(FFd);
    }
    TLockedFile(const TLockedFile&) = delete;
    TLockedFile& operator=(const TLockedFile&) = delete;

    void Write(const std::string& bytes) {
        std::size_t done = 0;
        // write may accept fewer bytes than offered, so the loop goes on from what is done; a call
        // interrupted by a signal is simply repeated.
        while (done < bytes.size()) {
            const ssize_t n = ::write(FFd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) Fail();
            done += static_cast<std::size_t>(n);
        }
    }
    // Reads to the end; a file that shrinks meanwhile gives the bytes there were.
    std::string ReadAll() {
        struct stat st {};
        if (::fstat(FFd, &st) != 0) Fail();
        // The size is taken once, so bytes appended after this point are not part of the result.
        std::string content(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)), '\0');
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t n = ::read(FFd, content.data() + done, content.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) Fail();
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        content.resize(done);
        return content;
    }
    std::uint64_t Size() {
        struct stat st {};
        if (::fstat(FFd, &st) != 0) Fail();
        return static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    }
    // Exactly count bytes or an exception.
    void ReadExact(char* buffer, std::size_t count) {
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::read(FFd, buffer + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) Fail();
            if (n == 0) throw std::runtime_error("Record cut short");
            done += static_cast<std::size_t>(n);
        }
    }
    // lseek moves past the end of a file without an error. What keeps the position inside is the
    // length check in ParseRecordHeader, which has to come first.
    void Skip(std::uint64_t count) {
        if (::lseek(FFd, static_cast<off_t>(count), SEEK_CUR) < 0) Fail();
    }
    // Unlike the destructor, this reports a failed close, so a writer can treat it as a failed
    // save. FFd is reset before the call, so the destructor leaves the descriptor alone even when
    // this throws.
    void Close() {
        const int fd = FFd;
        FFd = -1;
        if (::close(fd) != 0) throw std::runtime_error(std::strerror(errno));
    }

private:
    // Reads errno, so it must directly follow the failed call.
    [[noreturn]] static void Fail() { throw std::runtime_error(std::strerror(errno)); }
    // The constructor's failures: no destructor runs for them.
    [[noreturn]] void CloseAndFail(const char* what) {
        // Kept before close, which may set errno itself and so hide the real cause.
        const int err = errno;
        ::close(FFd);
        FFd = -1;
        throw std::runtime_error(what + std::string(std::strerror(err)));
    }
    int FFd = -1;
};

// Start, end and data length of a record header; throws when the length
// reaches past the bytes left after the header.
std::uint64_t ParseRecordHeader(const unsigned char* header, std::uint64_t left, TStoreDataRecord& record) {
    // Bytes 0 to 7 hold the start, 8 to 15 the end and 16 to 19 the length. With 200 bytes left
    // after the header, a length of 200 is accepted and 201 throws. The times are taken bit for
    // bit and not checked, so a damaged record may carry NaN or infinity.
    record.StartTime = std::bit_cast<double>(GetLE(header, 8));
    record.EndTime = std::bit_cast<double>(GetLE(header + 8, 8));
    const std::uint64_t length = GetLE(header + 16, 4);
    // A damaged length must not size a buffer beyond the file.
    if (length > left)
        throw std::runtime_error("Record length " + std::to_string(length) + " exceeds the " +
                                 std::to_string(left) + " bytes left in the file");
    return length;
}

// Reads the records of an open file one at a time: never the whole file, and
// never more than one record's data at once (an hour's archive at 1 ms and 24
// channels is about 0.6 GB).
class TRecordReader {
public:
    // Keeps a reference, so the file must outlive the reader, and it must still stand at its
    // beginning because FPos counts from 0. The size is fixed here.
    explicit TRecordReader(TLockedFile& file) : FFile(file), FSize(file.Size()) {}
    bool AtEnd() const { return FPos >= FSize; }
    // The next record; its data is read only when wanted.
    void Next(TStoreDataRecord& record, bool withData) {
        // A bool argument fits both overloads exactly and the non-template one wins; the lambda
        // passed on then selects the template, so this does not call itself.
        Next(record, [withData](const TStoreDataRecord&) { return withData; });
    }
    // The same, wanted deciding from the record's times.
    template <class F> void Next(TStoreDataRecord& record, F wanted) {
        // Starts from an empty record, because the receiver may have moved the data out of the
        // last one and skipped data must not leave old bytes behind.
        record = TStoreDataRecord();
        FHadData = false;
        // The unsigned difference cannot wrap, since FPos grows by lengths already checked against
        // the rest. One to 19 stray bytes at the end count as damage, not as the end of the file.
        if (FSize - FPos < CStoreRecordHeaderSize) throw std::runtime_error("Record header cut short");
        unsigned char header[CStoreRecordHeaderSize];
        FFile.ReadExact(reinterpret_cast<char*>(header), sizeof header);
        FPos += sizeof header;
        const std::uint64_t length = ParseRecordHeader(header, FSize - FPos, record);
        // At this point the times are filled in and Data is still empty.
        FHadData = wanted(static_cast<const TStoreDataRecord&>(record));
        if (FHadData) {
            record.Data.resize(static_cast<std::size_t>(length));
            FFile.ReadExact(record.Data.data(), record.Data.size());
        } else {
            FFile.Skip(length);
        }
        // Advances by the full length whether the data were read or skipped, which keeps FPos
        // equal to the real file position.
        FPos += length;
    }

    // The last record's data were read.
    bool HadData() const { return FHadData; }

private:
    TLockedFile& FFile;
    std::uint64_t FSize;
    std::uint64_t FPos = 0;
    bool FHadData = false;
};

std::string ReadWholeFile(const std::string& fileName) {
    TLockedFile file(fileName, false);
    return file.ReadAll();
}

// Ignores errors: it cleans up after a failure that has already been logged.
void RemoveFile(const std::string& fileName) {
    std::error_code ec;
    fs::remove(fileName, ec);
}

} // namespace

// ---------------------------------------------------------------------------

TStoreDataLoader::TStoreDataLoader(int logId) : LogId(logId) {}

void TStoreDataLoader::Error(const std::string& text) {
    LogError(LogId, "### StoreDataLoader " + text);
}

bool TStoreDataLoader::ReadFileToString(const std::string& fileName, std::string& content) {
    try {
        content = ReadWholeFile(fileName);
        return true;
    } catch (const std::exception& e) {
        content.clear();
        Error("Error on reading file: " + fileName + CCRLF + e.what());
        return false;
    }
}

void TStoreDataLoader::ReadRecord(std::istream& stream, TStoreDataRecord& record) {
    // Measures the stream by going to its end and back, so the stream must be seekable. The record
    // is taken from the position found on entry.
    record = TStoreDataRecord();
    const std::streamoff pos = stream.tellg();
    stream.seekg(0, std::ios::end);
    const std::streamoff end = stream.tellg();
    stream.seekg(pos);
    if (pos < 0 || end < pos) throw std::runtime_error("Cannot get the stream position");

    unsigned char header[CStoreRecordHeaderSize];
    stream.read(reinterpret_cast<char*>(header), sizeof(header));
    // Must come before the length check below: only with a complete header is the unsigned "end -
    // pos - 20" sure not to wrap to a huge number.
    if (stream.gcount() != static_cast<std::streamsize>(sizeof(header)))
        throw std::runtime_error("Record header cut short");
    const std::uint64_t length =
        ParseRecordHeader(header, static_cast<std::uint64_t>(end - pos) - sizeof(header), record);
    record.Data.resize(static_cast<std::size_t>(length));
    stream.read(record.Data.data(), static_cast<std::streamsize>(length));
    if (static_cast<std::uint64_t>(stream.gcount()) != length)
        throw std::runtime_error("Record data cut short");
}

// On a damaged file the result is False, and count holds the number of records passed before the
// damage.
bool TStoreDataLoader::CountRecords(const std::string& fileName, int& count) {
    count = 0;
    try {
        TLockedFile file(fileName, false);
        TRecordReader reader(file);
        TStoreDataRecord record;
        while (!reader.AtEnd()) {
            reader.Next(record, false);
            ++count;
        }
        return true;
    } catch (const std::exception& e) {
        Error("Error on reading file: " + fileName + CCRLF + e.what());
        return false;
    }
}

bool TStoreDataLoader::ReadRecords(const std::string& fileName, std::vector<TStoreDataRecord>& records,
                                   int highIndex) {
    try {
        TLockedFile file(fileName, false);
        TRecordReader reader(file);
        // A highIndex of 5 with three elements gives 2; an empty vector gives -1, so nothing is
        // read and the result is True. A file with fewer records than asked for is no error
        // either: the remaining elements keep their contents.
        const int last = std::min(highIndex, static_cast<int>(records.size()) - 1);
        for (int i = 0; i <= last && !reader.AtEnd(); ++i)
            reader.Next(records[static_cast<std::size_t>(i)], true);
        return true;
    } catch (const std::exception& e) {
        Error("Error on reading file: " + fileName + CCRLF + e.what());
        return false;
    }
}

bool TStoreDataLoader::ReadEachRecord(const std::string& fileName,
                                      const std::function<bool(const TStoreDataRecord&)>& wanted,
                                      const std::function<bool(TStoreDataRecord&)>& take) {
    try {
        TLockedFile file(fileName, false);
        TRecordReader reader(file);
        TStoreDataRecord record;
        // The shared lock is held while the callbacks run, so writing the same file from inside
        // them fails as in use. A std::exception thrown by a callback ends up in the handler below
        // like a read error, whereas a stop asked for by take returns True.
        while (!reader.AtEnd()) {
            reader.Next(record, [&](const TStoreDataRecord& head) { return wanted(head); });
            if (reader.HadData() && !take(record)) break;
        }
        return true;
    } catch (const std::exception& e) {
        Error("Error on reading file: " + fileName + CCRLF + e.what());
        return false;
    }
}

// ---------------------------------------------------------------------------

TStoreDataClass::TStoreDataClass(int logId, const std::string& rootPath, TStoreClock clock)
    : LogId(logId), Loader(logId), FClock(std::move(clock)) {
    // An empty root would put the store at the file-system root.
    RootPath = rootPath.empty() ? DefaultStoreRoot() : rootPath;
    if (RootPath.back() != '/' && RootPath.back() != '\\') RootPath += '/';
    Log(LogId, "### Store.RootPath=" + RootPath);

    // Must precede LoadIni, which deletes and rewrites files and so may not touch a root held by
    // another owner. As the exception leaves the constructor, the destructor does not run and
    // saves nothing.
    std::string errorText;
    CheckExclusive(errorText);
    if (!errorText.empty()) throw EStoreExclusiveError(errorText);

    ArchivePath = RootPath + "MeasuringData_Archive" + "/";
    CurrentPath = RootPath + "MeasuringData_Current" + "/";
    LoadIni();
}

TStoreDataClass::~TStoreDataClass() {
    try {
        // Never activated: no index file may be written, but a minute restored at
        // start-up had its file deleted and must not be lost.
        if (!Locked && SavedStart > 0 && !DataList.empty() && !CurrentFileName.empty())
            SaveToFile(DataList, CurrentFileName, CurrentOpened);
        // The state is saved while the lock file still stands; in the other order SaveIni would
        // find Locked false and return at once. The handler keeps exceptions from leaving the
        // destructor.
        SaveIni();
        UnLockExclusive();
    } catch (const std::exception& e) {
        Error(std::string(".Destroy: ") + e.what());
    }
}

TDateTime TStoreDataClass::Now() const {
    return FClock ? WholeSeconds(FClock()) : NowWholeSeconds();
}

void TStoreDataClass::Error(const std::string& text) {
    LogError(LogId, "### Store" + text);
}

std::string TStoreDataClass::TimeToFileName(TDateTime time) {
    return DateTimeToArchiveStamp(time) + ".dat";
}

bool TStoreDataClass::FileNameToTime(const std::string& name, TDateTime& time) {
    time = 0;
    // Fifteen characters cover the stamp up to the seconds, which makes the digit reads below stay
    // in range. The separator at index 8 and whatever follows the stamp are not looked at, so the
    // index file's bare stamp is accepted as well as a name with its extension.
    if (name.size() < 15) return false;
    int year, month, day, hour, minute, second;
    if (!ParseDigits(name, 0, 4, year) || !ParseDigits(name, 4, 2, month) || !ParseDigits(name, 6, 2, day) ||
        !ParseDigits(name, 9, 2, hour) || !ParseDigits(name, 11, 2, minute) ||
        !ParseDigits(name, 13, 2, second))
        return false;
    TDateTime out = 0;
    if (!TryEncodeDateTime(year, month, day, hour, minute, second, 0, out)) return false;
    time = out;
    return true;
}

// The minute is set to 0 first, so 14:07 and 14:59 lead to the same archive name.
std::string TStoreDataClass::GetArchiveFileName(TDateTime time) const {
    return ArchivePath + TimeToFileName(TimeAtMinute(0, time));
}

// Uses the time as given, unlike GetArchiveFileName. Callers therefore pass the start of a minute
// or a stamp taken from a listed name.
std::string TStoreDataClass::GetCurrentFileName(TDateTime time) const {
    return CurrentPath + TimeToFileName(time);
}

bool TStoreDataClass::ArchiveFileExists(TDateTime time) const {
    std::error_code ec;
    return fs::is_regular_file(GetArchiveFileName(time), ec);
}

std::string TStoreDataClass::LockFileName() const {
    return RootPath + CLockFileName;
}

// An empty errorText means that the root is free. A lock file that names this program is taken as
// left over from a run that did not reach UnLockExclusive and is deleted; one that names another
// program or cannot be read blocks the root.
void TStoreDataClass::CheckExclusive(std::string& errorText) {
    errorText.clear();
    const std::string lockFile = LockFileName();
    std::error_code ec;
    if (!fs::exists(lockFile, ec)) return;
    std::string owner;
    if (!Loader.ReadFileToString(lockFile, owner)) {
        errorText = "Storage Root Directory " + RootPath + " is already used by " + owner;
        Error("." + errorText);
        return;
    }
    if (owner != GetExeName()) {
        errorText = "Storage Root Directory " + RootPath + " is already used by " + owner;
        Error("." + errorText);
        return;
    }
    Error(".CheckExclusive: Delete own old exclusive file " + owner);
    fs::remove(lockFile, ec);
}

// Ownership is marked by the file's existence and the program name in it, which CheckExclusive
// compares; the flock taken for writing ends with Close. Locked is set last, so a failed write
// does not count as owning the root.
void TStoreDataClass::LockExclusive() {
    const std::string lockFile = LockFileName();
    try {
        TLockedFile file(lockFile, true);
        Log(LogId, "### Store.LockExclusive File created: " + lockFile);
        file.Write(GetExeName());
        file.Close();
    } catch (const std::exception& e) {
        throw std::runtime_error("Cannot write " + lockFile + ": " + e.what());
    }
    Locked = true;
}

// The Locked test keeps a store that was not activated from deleting a lock file it did not
// create.
void TStoreDataClass::UnLockExclusive() {
    if (!Locked) return;
    const std::string lockFile = LockFileName();
    std::error_code ec;
    fs::remove(lockFile, ec);
    Log(LogId, "### Store.UnLockExclusive File deleted: " + lockFile);
    Locked = false;
}

void TStoreDataClass::SetActive(bool value) {
    if (value == Active) return;
    // Switching off just makes AddData ignore items. The open minute, the lock file and Locked
    // stay until destruction, which is why switching on again does not lock a second time.
    if (!value) {
        Active = false;
        return;
    }
    if (!fs::is_directory(ArchivePath)) {
        fs::create_directories(ArchivePath);
        Log(LogId, "### Store.Archivepath created: " + ArchivePath);
    }
    if (!fs::is_directory(CurrentPath)) {
        fs::create_directories(CurrentPath);
        Log(LogId, "### Store.Currentpath created: " + CurrentPath);
    }
    if (!Locked) LockExclusive();
    // Only now: a store whose folders or lock failed must not write.
    Active = true;
}

// At 14:07:23 the minute starts at 14:07:00 and its file is named after that, while CurrentOpened
// keeps 14:07:23 as the start time of the record. The clock is read once so that the values belong
// together.
void TStoreDataClass::OpenMinute() {
    const TDateTime now = Now();
    CurrentStart = TimeAtSecond(0, now);
    CurrentFileName = GetCurrentFileName(CurrentStart);
    CurrentOpened = now;
}

// Turns what LoadIni left into the running state, on the first AddData or in SaveIni. A SavedStart
// above 0 marks that this is still to be done; setting it to 0 at the end makes it happen once.
void TStoreDataClass::SettleSavedState() {
    if (!DataList.empty() && !CurrentFileName.empty()) {
        // The restored minute goes on under its own name, so its items land in
        // exactly one minute file.
        CurrentStart = SavedStart;
        // The negated comparison also catches NaN, for which every ordering test is false.
        if (!(CurrentOpened > 0) || !std::isfinite(CurrentOpened)) CurrentOpened = SavedStart;
    } else {
        // A listed (already finished) file must never take new items.
        CurrentFileName.clear();
    }
    SavedStart = 0;
}

void TStoreDataClass::AddData(const std::string& item) {
    if (!Active || item.empty()) return;
    if (SavedStart > 0) SettleSavedState();
    if (CurrentFileName.empty()) OpenMinute();
    // Set from the first item's minute and then kept, so later minutes do not change the name
    // before the archive is saved.
    if (ArchiveFileName.empty()) ArchiveFileName = GetArchiveFileName(CurrentStart);
    DataList.push_back(item);

    // No timer closes a minute, an arriving item does. With a start of 14:07:00, an item at
    // 14:07:59 just joins the list; the first one at 14:08:00 or later still goes into the 14:07
    // file and then closes it. If saving fails, the list is kept and the next item tries again.
    if (Now() + HalfSecond >= CurrentStart + OneMinute &&
        SaveToFile(DataList, CurrentFileName, CurrentOpened)) {
        DataList.clear();
        // A clock set back may reopen a listed minute: its name goes in once.
        if (std::find(ArchiveList.begin(), ArchiveList.end(), CurrentFileName) == ArchiveList.end())
            ArchiveList.push_back(CurrentFileName);
        OpenMinute();
        // Closing 14:59 at 15:00:00 opens minute 0, so the 14:00 archive is written and the name
        // moves on to 15:00. If that fails, the list and the name stay as they are.
        if (MinuteOf(CurrentStart) == 0 && SaveArchive(ArchiveList, ArchiveFileName, true)) {
            ArchiveList.clear();
            ArchiveFileName = GetArchiveFileName(CurrentStart);
        }
    }
}

bool TStoreDataClass::SaveToFile(const std::vector<std::string>& list, const std::string& fileName,
                                 TDateTime beginTime) {
    // Tells a failed open from a failed write: a file that could not be locked may belong to
    // another writer and must not be removed below.
    bool opened = false;
    try {
        std::uint64_t count = 0;
        for (const std::string& item : list)
            count += item.size();
        // The length field has 4 bytes; a larger count would lose its upper bits in PutLE and the
        // record could not be read back.
        if (count > std::numeric_limits<std::uint32_t>::max())
            throw std::runtime_error("Data of " + std::to_string(count) + " bytes exceed a record");
        TLockedFile file(fileName, true);
        opened = true;
        Log(LogId, "### Store.SaveToFile: " + fileName);
        std::string content;
        content.reserve(CStoreRecordHeaderSize + static_cast<std::size_t>(count));
        PutLE(content, std::bit_cast<std::uint64_t>(beginTime), 8);
        PutLE(content, std::bit_cast<std::uint64_t>(Now()), 8);
        PutLE(content, count, 4);
        // Items are joined without separators. SplitStoreItems finds their ends by the length byte
        // each must begin with.
        for (const std::string& item : list)
            content += item;
        file.Write(content);
        // Closed explicitly so that an error at this point still makes the save fail, before the
        // caller clears its list.
        file.Close();
        return true;
    } catch (const std::exception& e) {
        Error(" Error on saving current file: " + fileName + CCRLF + e.what());
        // The items stay in memory for the next try; a cut record must not.
        if (opened) RemoveFile(fileName);
        return false;
    }
}

bool TStoreDataClass::SaveArchive(const std::vector<std::string>& fileNames,
                                  const std::string& archiveFileName, bool deleteSources) {
    bool opened = false;
    try {
        TLockedFile file(archiveFileName, true);
        opened = true;
        Log(LogId, "### Store.SaveArchive: " + archiveFileName);
        std::vector<std::string> archived;
        std::string content;
        for (const std::string& name : fileNames) {
            // Each source is already a complete record with its own length, so plain joining gives
            // a readable archive. A file that cannot be read is skipped and, as it is missing from
            // archived, stays on disk.
            if (!Loader.ReadFileToString(name, content)) {
                Error(".SaveArchive: Can't read file: " + name);
                continue;
            }
            file.Write(content);
            archived.push_back(name);
        }
        file.Close();
        // Sources go only once the archive is whole: a failed write is retried
        // from all of them.
        if (deleteSources) {
            for (const std::string& name : archived) {
                std::error_code ec;
                fs::remove(name, ec);
                Log(LogId, "### SaveArchive: File deleted: " + name);
            }
        }
        return true;
    } catch (const std::exception& e) {
        Error(" Error on saving archive file: " + archiveFileName + CCRLF + e.what());
        // A partial archive would pass for a complete one after a restart.
        if (opened) RemoveFile(archiveFileName);
        return false;
    }
}

void TStoreDataClass::SaveIni() {
    if (!Locked) return;
    // Without this, state loaded but not yet taken over by an item would be saved with
    // CurrentStart still 0 and lost to the next start.
    if (SavedStart > 0) SettleSavedState();
    TAppSettings ini;
    if (CurrentStart > 0) ini.WriteString("CurrentStartTime", DateTimeToArchiveStamp(CurrentStart));
    // Written before the save below empties the list: a count of at least 1 tells LoadIni that the
    // last minute was still open and may be continued.
    ini.WriteInteger("DataListCount", static_cast<std::int32_t>(DataList.size()));
    if (!DataList.empty() && SaveToFile(DataList, CurrentFileName, CurrentOpened)) {
        DataList.clear();
        if (std::find(ArchiveList.begin(), ArchiveList.end(), CurrentFileName) == ArchiveList.end())
            ArchiveList.push_back(CurrentFileName);
    }
    ini.WriteString("ArchivFileName", ArchiveFileName);
    ini.WriteInteger("ArchivListCount", static_cast<std::int32_t>(ArchiveList.size()));
    for (std::size_t i = 0; i < ArchiveList.size(); ++i)
        ini.WriteString("CurrentFile" + std::to_string(i + 1), ArchiveList[i]);
    // The minute files stay, so that a restart within the hour rebuilds the
    // archive from them.
    if (!ArchiveFileName.empty() && SaveArchive(ArchiveList, ArchiveFileName, false)) ArchiveList.clear();
    std::error_code ec;
    if (fs::is_directory(CurrentPath, ec)) ini.SaveAs(CurrentPath + CIniFileName);
}

// Takes nothing but the time stamp from the listed entry; an entry without a valid one is logged
// and left out by the caller.
bool TStoreDataClass::ListedMinuteFile(const std::string& listed, std::string& path) {
    TDateTime time = 0;
    if (!FileNameToTime(BaseName(listed), time)) {
        Error(".LoadIni: Invalid file name: " + listed);
        return false;
    }
    path = GetCurrentFileName(time);
    return true;
}

void TStoreDataClass::RestoreOpenMinute() {
    const std::string fileName = GetCurrentFileName(SavedStart);
    std::vector<TStoreDataRecord> records(1);
    // An unreadable file leaves everything as it was. An empty one gives a default record and no
    // items, and SettleSavedState then drops the file name.
    if (!Loader.ReadRecords(fileName, records, 0)) return;
    CurrentOpened = std::isfinite(records[0].StartTime) ? records[0].StartTime : SavedStart;
    if (!SplitStoreItems(records[0].Data, DataList)) Error(".LoadIni: Last item cut short in " + fileName);
    std::error_code ec;
    // The items now live in memory and will be written again under the same name, so the file and
    // its list entry go; otherwise the minute would be listed while it is still open. The entry
    // matches because LoadIni builds its paths with the same function.
    fs::remove(fileName, ec);
    std::erase(ArchiveList, fileName);
    CurrentFileName = fileName;
}

void TStoreDataClass::LoadIni() {
    std::error_code ec;
    if (!fs::is_directory(CurrentPath, ec)) return;
    TAppSettings ini;
    ini.LoadFromFile(CurrentPath + CIniFileName);
    if (!ini.Loaded) return;

    // Paths are rebuilt from the time stamps of the listed names, so that the
    // index file can never point the store outside its own folders.
    const std::int32_t dataCount = ini.ReadIntegerOr("DataListCount", 0, 0);
    const std::int32_t listCount = ini.ReadIntegerOr("ArchivListCount", 0, 0);
    // A missing or invalid stamp gives 0, which means that there is no minute to continue.
    if (!FileNameToTime(ini.ReadString("CurrentStartTime", ""), SavedStart)) SavedStart = 0;
    if (SavedStart > 0) SavedStart = TimeAtSecond(0, SavedStart);

    const std::string listedArchive = ini.ReadString("ArchivFileName", "");
    TDateTime archiveTime = 0;
    if (!listedArchive.empty()) {
        if (FileNameToTime(BaseName(listedArchive), archiveTime))
            ArchiveFileName = GetArchiveFileName(archiveTime);
        else
            Error(".LoadIni: Invalid file name: " + listedArchive);
    }
    for (std::int32_t i = 1; i <= listCount; ++i) {
        const std::string key = "CurrentFile" + std::to_string(i);
        // A count larger than the keys present ends at the first gap instead of running on.
        if (ini.IndexOfName(key) < 0) break;
        std::string path;
        if (ListedMinuteFile(ini.ReadString(key, ""), path)) {
            ArchiveList.push_back(path);
            CurrentFileName = path;
        }
    }

    // "The saved minute (hour) is the present one": it starts no earlier than the
    // present minute (hour). The half second only absorbs rounding; on the other
    // side it would take the whole minute (hour) before for the present one.
    const TDateTime now = Now();
    // At 14:07:40 a saved 14:07:00 plus half a second lies after 14:07:00 and is continued, a
    // saved 14:06:00 is not. A later minute, as after a clock set back, also counts as present.
    if (SavedStart > 0 && SavedStart + HalfSecond > TimeAtSecond(0, now) && dataCount >= 1)
        RestoreOpenMinute();
    else
        CurrentFileName.clear();

    // Within the same hour, say saved 14:07 and now 14:50, the archive written at shutdown is only
    // partial. It is deleted, and the kept ArchiveList lets it be rebuilt from the minute files
    // when the hour closes.
    if (SavedStart > 0 && TimeAtMinute(0, SavedStart) + HalfSecond > TimeAtMinute(0, now)) {
        if (!ArchiveFileName.empty())
            fs::remove(ArchiveFileName, ec);
        else
            ArchiveFileName = GetArchiveFileName(SavedStart);
        return;
    }
    // An earlier hour: its archive file is complete or is built now.
    if (ArchiveFileName.empty() && !ArchiveList.empty()) {
        TDateTime first = 0;
        FileNameToTime(BaseName(ArchiveList.front()), first);
        ArchiveFileName = GetArchiveFileName(first);
    }
    if (!ArchiveFileName.empty()) {
        // SaveArchive removes an archive it could not finish, so an existing one is taken as
        // complete and its minute files are deleted. If there is none, it is built from them here.
        if (fs::is_regular_file(ArchiveFileName, ec)) {
            for (const std::string& name : ArchiveList)
                fs::remove(name, ec);
        } else if (!ArchiveList.empty()) {
            SaveArchive(ArchiveList, ArchiveFileName, true);
        }
    }
    // No restored minute is lost here: if the saved minute is the present one, so is its hour, and
    // the function has returned above.
    ArchiveList.clear();
    ArchiveFileName.clear();
    CurrentFileName.clear();
}

// ---------------------------------------------------------------------------

std::string DefaultStoreRoot() {
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/" + "Orvane";
}

std::string StoreRecordPeriodText(const TStoreDataRecord& record) {
    // This local fs hides the file-system alias of the same name inside the function.
    const TFormatSettings& fs = DefaultFormatSettings();
    return FormatDateTime("c", record.StartTime, fs) + "-" + FormatDateTime("c", record.EndTime, fs);
}

bool SplitStoreItems(const std::string& data, std::vector<std::string>& items) {
    std::size_t pos = 0;
    while (pos < data.size()) {
        // The first byte counts the bytes after it, and 1 is added for itself: the bytes 2, a, b,
        // 0, 1, c give items of 3, 1 and 2 bytes. The cast keeps lengths above 127 from turning
        // negative. Items are appended, so what the vector held before stays.
        const std::size_t length = static_cast<unsigned char>(data[pos]) + 1u;
        if (length > data.size() - pos) {
            items.push_back(data.substr(pos));
            return false;
        }
        items.push_back(data.substr(pos, length));
        pos += length;
    }
    return true;
}
