#pragma once

// The measuring-data store: the binary reports a data server passes on are kept
// in one file per minute, joined into one archive file per hour, and read back
// by period. An index file carries an unfinished minute and hour over a restart;
// a lock file keeps two installations from writing into one store root.
//
// No lock of its own: the owner calls a store from one thread at a time. The
// loader and the file-name getters change nothing and may serve request threads.

#include <cstdint>
#include <functional>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/App_CommonTypes.h"

// One record of a data file: the items of one minute. On disk: StartTime and
// EndTime (8-byte little-endian doubles), the length of Data (4 bytes, unsigned,
// little-endian), then Data.
struct TStoreDataRecord {
    TDateTime StartTime = 0;
    TDateTime EndTime = 0;
    std::string Data;
};

// Bytes before Data in a record on disk.
inline constexpr std::size_t CStoreRecordHeaderSize = 20;

// Raised by the store's creation when another installation holds the root.
class EStoreExclusiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TAppSettings;

// Current local time in whole seconds; tests hand in a clock of their own.
using TStoreClock = std::function<TDateTime()>;

class TStoreDataLoader {
public:
    explicit TStoreDataLoader(int logId);

    bool ReadFileToString(const std::string& fileName, std::string& content);
    // Both read the records straight from the open file, header by header:
    // counting never reads a record's data, and neither holds the whole file.
    bool CountRecords(const std::string& fileName, int& count);
    // Fills records[0..highIndex] from the first record on; highIndex is clamped
    // to the array.
    bool ReadRecords(const std::string& fileName, std::vector<TStoreDataRecord>& records, int highIndex);
    // Goes through the records in file order holding one record's data at a
    // time: wanted sees a record's times (its data not read yet) and says whether
    // to read them; take gets each wanted record (its data may be moved out) and
    // returns false to stop. False when the file cannot be read to its end (logged).
    bool ReadEachRecord(const std::string& fileName,
                        const std::function<bool(const TStoreDataRecord&)>& wanted,
                        const std::function<bool(TStoreDataRecord&)>& take);
    // Reads one record at the stream position. A length that reaches past the end
    // of the stream, or a record cut short, throws std::runtime_error.
    void ReadRecord(std::istream& stream, TStoreDataRecord& record);
    void Error(const std::string& text);

    int LogId;
};

class TStoreDataClass {
public:
    // Throws EStoreExclusiveError when another owner holds the root.
    TStoreDataClass(int logId, const std::string& rootPath, TStoreClock clock = {});
    ~TStoreDataClass();
    TStoreDataClass(const TStoreDataClass&) = delete;
    TStoreDataClass& operator=(const TStoreDataClass&) = delete;

    // Switching on creates the folders and the lock file; errors of either reach
    // the caller as exceptions.
    void SetActive(bool value);
    // Does nothing while storing is off or for an empty item.
    void AddData(const std::string& item);

    std::string GetArchiveFileName(TDateTime time) const;
    std::string GetCurrentFileName(TDateTime time) const;
    bool ArchiveFileExists(TDateTime time) const;

    void CheckExclusive(std::string& errorText);
    void LockExclusive();
    void UnLockExclusive();
    std::string LockFileName() const;

    bool SaveToFile(const std::vector<std::string>& list, const std::string& fileName, TDateTime beginTime);
    bool SaveArchive(const std::vector<std::string>& fileNames, const std::string& archiveFileName,
                     bool deleteSources);
    void SaveIni();
    void LoadIni();
    void Error(const std::string& text);

    // "YYYYMMDD_HHmmss.dat"
    static std::string TimeToFileName(TDateTime time);
    // False and 0 for an empty or short name, a non-number or an impossible date.
    static bool FileNameToTime(const std::string& name, TDateTime& time);

    int LogId;
    // Finished minute files not yet in an archive file.
    std::vector<std::string> ArchiveList;
    // Items of the open minute.
    std::vector<std::string> DataList;
    std::string ArchiveFileName;
    std::string ArchivePath;
    std::string CurrentFileName;
    std::string CurrentPath;
    std::string RootPath;
    bool Active = false;
    TDateTime CurrentStart = 0;
    TDateTime SavedStart = 0;
    TDateTime CurrentOpened = 0;
    TStoreDataLoader Loader;
    bool Locked = false;

private:
    TDateTime Now() const;
    void OpenMinute();
    void SettleSavedState();
    // A path of the index file, rebuilt from its time stamp inside our folder.
    bool ListedMinuteFile(const std::string& listed, std::string& path);
    void RestoreOpenMinute();

    TStoreClock FClock;
};

inline constexpr TDateTime OneMinute = 1.0 / (24.0 * 60.0);
inline constexpr TDateTime OneHour = 1.0 / 24.0;

// $HOME + "/Orvane"
std::string DefaultStoreRoot();
// Start and end as date and time (no time at midnight), joined by "-".
std::string StoreRecordPeriodText(const TStoreDataRecord& record);
// Splits record data back into items by their length bytes; a last item cut
// short keeps only the bytes there are, and the result is False.
bool SplitStoreItems(const std::string& data, std::vector<std::string>& items);
