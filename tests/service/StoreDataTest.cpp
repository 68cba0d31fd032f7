/*
 * Exercises a store that collects items in memory, writes them to minute files and merges those
 * into hour archives, along with the loader and the text helpers around it. The fixture gives the
 * store a temporary folder and a clock the test sets by hand, so a scenario is a list of times and
 * items, and the clock decides when a file is closed. Ending the scope of one store and opening
 * another on the same folder plays a restart: what the first leaves on disk is what the second
 * starts from. Results are checked through the store's own fields and by reading the files back
 * with the loader.
 */
#include "service/StoreData.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "core/DateTimeUtils.h"
#include "core/OVN_Utils.h"
#include "fakes/LogCapture.h"
#include "fakes/TempFolder.h"

namespace fs = std::filesystem;

namespace {

TDateTime At(int day, int hour, int minute, int second) {
    TDateTime dt = 0;
    // EXPECT is used because the ASSERT macros need a function returning void.
    EXPECT_TRUE(TryEncodeDateTime(2024, 1, day, hour, minute, second, 0, dt));
    return dt;
}

// One stored item: its length byte, then the bytes.
std::string Item(const std::string& payload) {
    // The size is narrowed to one byte, so payloads must stay at 255 bytes or less; 256 would give
    // a length of 0.
    return std::string(1, static_cast<char>(payload.size())) + payload;
}

// Lowest byte first, whatever the byte order of the machine: Le(2, 4) gives the bytes 02 00 00 00.
std::string Le(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

class StoreDataTest : public ::testing::Test {
protected:
    StoreDataTest() : Folder("storedata") {}

    // The lambda captures the fixture and reads Now on each call, so a later change of Now reaches
    // a store that is already open. The store must therefore not outlive the fixture. With active
    // set to false it is constructed but not switched on.
    std::unique_ptr<TStoreDataClass> Open(bool active = true) {
        auto store =
            std::make_unique<TStoreDataClass>(Logs.Id(), Folder.Dir() + "4711", [this] { return Now; });
        if (active) store->SetActive(true);
        return store;
    }
    std::string Current(const std::string& name) const {
        return Folder.Dir() + "4711/MeasuringData_Current/" + name;
    }
    std::string Archive(const std::string& name) const {
        return Folder.Dir() + "4711/MeasuringData_Archive/" + name;
    }
    // Counts first to size the vector, then reads up to the last index, count - 1. An empty file
    // gives a count of 0 and so an index of -1.
    std::vector<TStoreDataRecord> Records(const std::string& file) {
        TStoreDataLoader loader(Logs.Id());
        int count = 0;
        EXPECT_TRUE(loader.CountRecords(file, count)) << file;
        std::vector<TStoreDataRecord> records(static_cast<std::size_t>(count));
        EXPECT_TRUE(loader.ReadRecords(file, records, count - 1));
        return records;
    }
    // Flattens the records of a file into one list in file order. This relies on SplitStoreItems
    // appending to its output instead of clearing it. The items keep their length byte, so they
    // compare equal to Item(...).
    std::vector<std::string> Items(const std::string& file) {
        std::vector<std::string> items;
        for (const TStoreDataRecord& r : Records(file))
            EXPECT_TRUE(SplitStoreItems(r.Data, items));
        return items;
    }
    void AddAt(TStoreDataClass& store, TDateTime time, const std::string& item) {
        // The clock has to move before the item is added, since its time decides which minute and
        // hour the item falls into.
        Now = time;
        store.AddData(item);
    }

    TLogCapture Logs;
    TTempFolder Folder;
    TDateTime Now = At(31, 10, 58, 10);
};

TEST(StoreDataNames, FileNameAndTimeRoundTrip) {
    EXPECT_EQ(TStoreDataClass::TimeToFileName(At(31, 14, 5, 0)), "20240131_140500.dat");
    struct Case {
        const char* name;
        bool ok;
    };
    // The extension is optional, but the date must exist: 30 February and hour 24 are refused, and
    // so is a sign in the place of a digit.
    const Case cases[] = {{"20240131_140500.dat", true},
                          {"20240131_140500", true},
                          {"", false},
                          {"2024013", false},
                          {"2024013x_140500", false},
                          {"20240230_140500", false},
                          {"20240131_246000", false},
                          {"-0240131_140500", false}};
    for (const Case& c : cases) {
        // Starts at a value no case expects, which proves that a refused name sets the result to 0
        // instead of leaving it alone.
        TDateTime t = 99;
        EXPECT_EQ(TStoreDataClass::FileNameToTime(c.name, t), c.ok) << c.name;
        EXPECT_EQ(t, c.ok ? At(31, 14, 5, 0) : 0.0) << c.name;
    }
}

TEST_F(StoreDataTest, RootGetsOneDelimiterAndFoldersBelowIt) {
    // A slash is added where no delimiter ends the root; a trailing slash or backslash is kept and
    // not doubled.
    const std::pair<std::string, std::string> cases[] = {{"a", "a/"}, {"b/", "b/"}, {"c\\", "c\\"}};
    for (const auto& [given, expected] : cases) {
        TStoreDataClass store(Logs.Id(), Folder.Dir() + given, [this] { return Now; });
        EXPECT_EQ(store.RootPath, Folder.Dir() + expected);
        EXPECT_EQ(store.ArchivePath, Folder.Dir() + expected + "MeasuringData_Archive/");
        EXPECT_EQ(store.CurrentPath, Folder.Dir() + expected + "MeasuringData_Current/");
        // Minutes and seconds are cut off, so 14:05:33 belongs to the archive named 140000.
        EXPECT_EQ(store.GetArchiveFileName(At(31, 14, 5, 33)),
                  Folder.Dir() + expected + "MeasuringData_Archive/20240131_140000.dat");
    }
    // An empty root falls back to the default one rather than the file-system root.
    const char* home = std::getenv("HOME");
    // Copied before setenv runs, because changing the variable may invalidate the pointer that
    // getenv returned.
    const std::string savedHome = home ? home : "";
    ::setenv("HOME", (Folder.Dir() + "home").c_str(), 1);
    EXPECT_EQ(DefaultStoreRoot(), Folder.Dir() + "home/Orvane");
    {
        TStoreDataClass store(Logs.Id(), "", [this] { return Now; });
        EXPECT_EQ(store.RootPath, Folder.Dir() + "home/Orvane/");
    }
    ::setenv("HOME", savedHome.c_str(), 1);
}

// The lock file holds the path of the program that owns the folder. A foreign path makes the
// constructor throw and leaves the file in place. A lock with this program's own path is deleted
// by the constructor, written again on switching on, kept on switching off and removed by the
// destructor.
TEST_F(StoreDataTest, LockFileOfOtherOwnerRefusesAndOwnOldOneIsTakenOver) {
    const std::string lock = Folder.Dir() + "4711/Measuring Data Write Access is exclusive";
    fs::create_directories(Folder.Dir() + "4711");
    Folder.Write("4711/Measuring Data Write Access is exclusive", "/opt/other/app");
    try {
        Open(false);
        FAIL() << "creation must fail";
    } catch (const EStoreExclusiveError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Storage Root Directory " + Folder.Dir() + "4711/ is already used by /opt/other/app");
    }
    EXPECT_TRUE(fs::exists(lock));

    Folder.Write("4711/Measuring Data Write Access is exclusive", GetExeName());
    {
        auto store = Open(false);
        EXPECT_FALSE(fs::exists(lock));
        store->SetActive(true);
        EXPECT_EQ(Folder.Read("4711/Measuring Data Write Access is exclusive"), GetExeName());
        store->SetActive(false);
        EXPECT_TRUE(fs::exists(lock)) << "switching off keeps the lock";
    }
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_NE(Logs.Text().find("### Store.CheckExclusive: Delete own old exclusive file "),
              std::string::npos);
}

TEST_F(StoreDataTest, MinuteFilesRotateAndMinuteZeroWritesTheHourArchive) {
    auto store = Open();
    // The length is passed explicitly because the data starts with a zero byte, at which a plain C
    // string would end. The line feed and carriage return would show up a text-mode conversion.
    const std::string binary("\x00\x0a\x0d\xff", 4);
    AddAt(*store, At(31, 10, 58, 10), Item("a"));
    AddAt(*store, At(31, 10, 58, 50), Item(binary));
    // Both items fall into 10:58, so they are still in memory; the file is written when an item of
    // another minute arrives.
    EXPECT_FALSE(fs::exists(Current("20240131_105800.dat")));
    // The first item of the next minute still belongs to the file it closes.
    AddAt(*store, At(31, 10, 59, 50), Item("b"));
    ASSERT_TRUE(fs::exists(Current("20240131_105800.dat")));
    EXPECT_EQ(Items(Current("20240131_105800.dat")),
              (std::vector<std::string>{Item("a"), Item(binary), Item("b")}));
    const auto first = Records(Current("20240131_105800.dat"));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].StartTime, At(31, 10, 58, 10));
    EXPECT_EQ(first[0].EndTime, At(31, 10, 59, 50));
    // The closing item at 10:59:50 went into the 10:58 file but named the next one 10:59, so the
    // new list starts with this item alone.
    AddAt(*store, At(31, 10, 59, 55), Item("c"));
    EXPECT_EQ(store->DataList, std::vector<std::string>{Item("c")});

    // This item closes the 10:59 file with c and d, and as it arrives in minute 0 it also triggers
    // the archive. Both minute files become one record each in the 10:00 archive and are deleted,
    // and the archive name moves on to 11:00. The item d thus lies in the archive of the hour
    // before its own time.
    AddAt(*store, At(31, 11, 0, 5), Item("d"));
    ASSERT_TRUE(fs::exists(Archive("20240131_100000.dat")));
    const auto archived = Records(Archive("20240131_100000.dat"));
    ASSERT_EQ(archived.size(), 2u);
    EXPECT_EQ(Items(Archive("20240131_100000.dat")),
              (std::vector<std::string>{Item("a"), Item(binary), Item("b"), Item("c"), Item("d")}));
    EXPECT_FALSE(fs::exists(Current("20240131_105800.dat")));
    EXPECT_FALSE(fs::exists(Current("20240131_105900.dat")));
    EXPECT_EQ(store->ArchiveFileName, Archive("20240131_110000.dat"));
    // Any time within the hour finds the archive: 10:12 maps to the 10:00 file.
    EXPECT_TRUE(store->ArchiveFileExists(At(31, 10, 12, 0)));
}

TEST_F(StoreDataTest, WithoutItemInMinuteZeroTheFilesWaitForTheNextHourChange) {
    auto store = Open();
    AddAt(*store, At(31, 10, 58, 10), Item("a"));
    AddAt(*store, At(31, 11, 1, 10), Item("b")); // closes 10:58, opens 11:01
    AddAt(*store, At(31, 11, 30, 0), Item("c")); // closes 11:01
    EXPECT_FALSE(fs::exists(Archive("20240131_100000.dat")));
    EXPECT_FALSE(fs::exists(Archive("20240131_110000.dat")));
    AddAt(*store, At(31, 12, 0, 1), Item("d")); // closes 11:30, minute 0
    // The archive keeps the name of the hour it was begun for. Its three records are the 10:58
    // file with a and b, the 11:01 file with c and the 11:30 file with d, which is why no 11:00
    // archive appears.
    EXPECT_EQ(Records(Archive("20240131_100000.dat")).size(), 3u);
    EXPECT_FALSE(fs::exists(Archive("20240131_110000.dat")));
}

TEST_F(StoreDataTest, SwitchedOffStoresNothingAndWritesNoIndexFile) {
    {
        auto store = Open(false);
        AddAt(*store, At(31, 10, 58, 10), Item("a"));
        AddAt(*store, At(31, 11, 0, 10), Item("b"));
        EXPECT_TRUE(store->DataList.empty());
        store->AddData("");
    }
    // Even the destructor leaves no trace on disk when the store was not switched on.
    EXPECT_FALSE(fs::exists(Folder.Dir() + "4711/MeasuringData_Current"));
    auto store = Open();
    // An empty item is ignored by an active store too.
    store->AddData("");
    EXPECT_TRUE(store->DataList.empty());
}

TEST_F(StoreDataTest, RestartInTheSameMinuteKeepsItemsInOneMinuteFile) {
    {
        auto store = Open();
        AddAt(*store, At(31, 10, 58, 10), Item("a"));
        AddAt(*store, At(31, 10, 59, 10), Item("b"));
        AddAt(*store, At(31, 10, 59, 20), Item("c"));
        // The destructor runs at this time: it saves c as the 10:59 file and writes an archive for
        // the unfinished hour.
        Now = At(31, 10, 59, 30);
    }
    EXPECT_TRUE(fs::exists(Archive("20240131_100000.dat")));
    {
        auto store = Open();
        // The clock still stands in 10:59, so the saved minute is taken back into memory. Later
        // items then join c in the same file instead of replacing it.
        EXPECT_EQ(store->DataList, std::vector<std::string>{Item("c")});
        EXPECT_FALSE(fs::exists(Archive("20240131_100000.dat"))) << "rebuilt later from the minute files";
        AddAt(*store, At(31, 10, 59, 40), Item("d"));
        AddAt(*store, At(31, 11, 0, 2), Item("e"));
    }
    EXPECT_EQ(Items(Archive("20240131_100000.dat")),
              (std::vector<std::string>{Item("a"), Item("b"), Item("c"), Item("d"), Item("e")}));
    EXPECT_FALSE(fs::exists(Current("20240131_105900.dat")));
}

TEST_F(StoreDataTest, RestartLaterInTheHourArchivesEveryMinuteFileOnce) {
    {
        auto store = Open();
        AddAt(*store, At(31, 10, 10, 0), Item("a"));
        AddAt(*store, At(31, 10, 11, 0), Item("b"));
        AddAt(*store, At(31, 10, 11, 2), Item("b2")); // saved at shutdown
        Now = At(31, 10, 11, 5);
    }
    Now = At(31, 10, 40, 0);
    {
        auto store = Open();
        EXPECT_TRUE(store->DataList.empty());
        // The 10:10 file with a and b and the 10:11 file with b2 wait for the archive. Since 10:40
        // is another minute, b2 is not loaded back into memory.
        EXPECT_EQ(store->ArchiveList.size(), 2u);
        AddAt(*store, At(31, 10, 40, 1), Item("c"));
        EXPECT_EQ(store->CurrentFileName, Current("20240131_104000.dat"));
        AddAt(*store, At(31, 11, 0, 1), Item("d"));
    }
    // One record for each of the minutes 10:10, 10:11 and 10:40. A fourth would mean that a minute
    // file was archived twice across the restart.
    EXPECT_EQ(Records(Archive("20240131_100000.dat")).size(), 3u);
    EXPECT_EQ(Items(Archive("20240131_100000.dat")),
              (std::vector<std::string>{Item("a"), Item("b"), Item("b2"), Item("c"), Item("d")}));
}

TEST_F(StoreDataTest, RestartInALaterHourCompletesTheEarlierArchive) {
    {
        auto store = Open();
        AddAt(*store, At(31, 10, 10, 0), Item("a"));
        AddAt(*store, At(31, 10, 11, 0), Item("b"));
        Now = At(31, 10, 11, 5);
    }
    // The archive written at shutdown is gone: the restart must build it again.
    fs::remove(Archive("20240131_100000.dat"));
    Now = At(31, 13, 0, 0);
    {
        auto store = Open();
        // The constructor or the switching on has already finished the 10:00 hour from the minute
        // files that outlived the shutdown, so nothing is pending and the next item begins a fresh
        // file.
        EXPECT_TRUE(store->ArchiveList.empty());
        EXPECT_TRUE(store->CurrentFileName.empty());
        AddAt(*store, At(31, 13, 0, 1), Item("c"));
        EXPECT_EQ(store->CurrentFileName, Current("20240131_130000.dat"));
    }
    EXPECT_EQ(Items(Archive("20240131_100000.dat")), (std::vector<std::string>{Item("a"), Item("b")}));
    EXPECT_FALSE(fs::exists(Current("20240131_101000.dat")));
    EXPECT_FALSE(fs::exists(Current("20240131_101100.dat")));
}

// Counterpart to a restart within the same hour, where the archive is removed to be rebuilt: here
// the hour is over, so its archive must stay as it is. New items must not be added to it either,
// though the index file still refers to that hour.
TEST_F(StoreDataTest, RestartInTheNextHourKeepsTheEarlierArchiveWholeAndFilesNewItemsInTheirOwnHour) {
    {
        auto store = Open();
        AddAt(*store, At(31, 10, 10, 0), Item("a"));
        AddAt(*store, At(31, 10, 11, 0), Item("b"));
        Now = At(31, 10, 11, 5);
    }
    const std::vector<std::string> earlier = {Item("a"), Item("b")};
    ASSERT_EQ(Items(Archive("20240131_100000.dat")), earlier);
    Now = At(31, 11, 30, 0);
    {
        auto store = Open();
        EXPECT_TRUE(fs::exists(Archive("20240131_100000.dat"))) << "the earlier hour is not the present one";
        EXPECT_TRUE(store->ArchiveList.empty());
        AddAt(*store, At(31, 11, 30, 1), Item("c"));
        // The archive name follows the first item after the restart, not the hour in which the
        // previous run stopped.
        EXPECT_EQ(store->ArchiveFileName, Archive("20240131_110000.dat"));
        AddAt(*store, At(31, 11, 31, 1), Item("d")); // closes 11:30
        AddAt(*store, At(31, 12, 0, 1), Item("e"));  // closes 11:31 in minute 0: the 11:00 archive
    }
    EXPECT_EQ(Items(Archive("20240131_100000.dat")), earlier);
    EXPECT_EQ(Items(Archive("20240131_110000.dat")),
              (std::vector<std::string>{Item("c"), Item("d"), Item("e")}));
}

TEST_F(StoreDataTest, RestartInTheNextMinuteDoesNotReopenTheSavedOne) {
    {
        auto store = Open();
        AddAt(*store, At(31, 10, 10, 0), Item("a"));
        AddAt(*store, At(31, 10, 10, 30), Item("b")); // saved at shutdown as the 10:10 file
        Now = At(31, 10, 10, 40);
    }
    Now = At(31, 10, 11, 20);
    auto store = Open();
    // The saved minute 10:10 is over at 10:11:20. Taking it back would put c into the 10:10 file,
    // so the list and the current name stay empty until the next item.
    EXPECT_TRUE(store->DataList.empty());
    EXPECT_TRUE(store->CurrentFileName.empty());
    AddAt(*store, At(31, 10, 11, 21), Item("c"));
    EXPECT_EQ(store->CurrentFileName, Current("20240131_101100.dat"));
    EXPECT_EQ(Items(Current("20240131_101000.dat")), (std::vector<std::string>{Item("a"), Item("b")}));
}

TEST_F(StoreDataTest, RestoredMinuteSurvivesAStoreThatIsNeverSwitchedOn) {
    {
        auto store = Open();
        AddAt(*store, At(31, 10, 10, 0), Item("a"));
        Now = At(31, 10, 10, 5);
    }
    { auto idle = Open(false); }
    // The clock has not moved from 10:10:05, so this is a restart in the same minute. The idle
    // store in between must have left the saved minute and its index entry as they were.
    auto store = Open();
    EXPECT_EQ(store->DataList, std::vector<std::string>{Item("a")});
}

// The index file lists an absolute path and a relative one that both lead out of the store, along
// with a count that is no number and one far above the two entries present. Opening must cope with
// all of it and leave the outside file unchanged.
TEST_F(StoreDataTest, IndexFileCannotPointOutsideTheStore) {
    fs::create_directories(Current(""));
    const std::string outside = Folder.Dir() + "victim/20240131_100000.dat";
    fs::create_directories(Folder.Dir() + "victim");
    Folder.Write("victim/20240131_100000.dat", "keep");
    Folder.Write("4711/MeasuringData_Current/StoreData.ini",
                 "CurrentStartTime=20240131_095900\nDataListCount=abc\nArchivFileName=" + outside +
                     "\nArchivListCount=2000000000\nCurrentFile1=" + outside + "\nCurrentFile2=../../x\n");
    // A later hour than the one in the index makes opening complete the old archive, the step that
    // writes the archive and deletes the listed minute files.
    Now = At(31, 13, 0, 0);
    auto store = Open();
    EXPECT_EQ(Folder.Read("victim/20240131_100000.dat"), "keep");
    EXPECT_TRUE(store->ArchiveList.empty());
    EXPECT_NE(Logs.Text().find("### Store.LoadIni: Invalid file name: ../../x"), std::string::npos);
}

TEST_F(StoreDataTest, DamagedDataFilesAreReportedNotRead) {
    // A record starts with two 8-byte times and a 4-byte data length, 20 bytes in all. The cases
    // append the length and the data themselves.
    const std::string head = Le(0, 8) + Le(0, 8);
    struct Case {
        const char* what;
        std::string content;
        int records;
    };
    // A record count of -1 marks content that must be refused. The length 0xFFFFFFFF would turn
    // into -1 in a signed 32-bit integer and slip past a simple size comparison. In the last two
    // cases the first record is whole, yet the file is refused as a whole; an empty file is valid
    // and has no records.
    const Case cases[] = {
        {"empty", "", 0},
        {"whole", head + Le(2, 4) + "xy", 1},
        {"length past the end", head + Le(0xFFFFFFFF, 4) + "xy", -1},
        {"header cut short", head + Le(2, 4) + "xy" + head, -1},
        {"data cut short", head + Le(2, 4) + "xy" + head + Le(5, 4) + "ab", -1},
    };
    TStoreDataLoader loader(Logs.Id());
    for (const Case& c : cases) {
        Folder.Write("f.dat", c.content);
        int count = -7;
        std::vector<TStoreDataRecord> records(4);
        EXPECT_EQ(loader.CountRecords(Folder.File("f.dat"), count), c.records >= 0) << c.what;
        // The last index 99 lies beyond both the file and the four slots, so reading has to stop
        // at the end of the data.
        EXPECT_EQ(loader.ReadRecords(Folder.File("f.dat"), records, 99), c.records >= 0) << c.what;
        if (c.records >= 0) {
            EXPECT_EQ(count, c.records) << c.what;
        }
    }
    int count = 0;
    EXPECT_FALSE(loader.CountRecords(Folder.File("missing.dat"), count));
    EXPECT_NE(Logs.Text().find("### StoreDataLoader Error on reading file: " + Folder.File("missing.dat")),
              std::string::npos);
}

TEST_F(StoreDataTest, ArchiveSkipsAnUnreadableMinuteFile) {
    auto store = Open();
    Folder.Write("4711/MeasuringData_Current/one.dat", "AAA");
    // The missing file is logged and left out, and the call still succeeds with what could be
    // read.
    ASSERT_TRUE(store->SaveArchive({Current("one.dat"), Current("gone.dat")}, Archive("x.dat"), false));
    EXPECT_EQ(Folder.Read("4711/MeasuringData_Archive/x.dat"), "AAA");
    EXPECT_NE(Logs.Text().find("### Store.SaveArchive: Can't read file: " + Current("gone.dat")),
              std::string::npos);
    // The target folder does not exist; saving reports the failure instead of creating it.
    EXPECT_FALSE(store->SaveToFile({Item("a")}, Folder.Dir() + "nofolder/x.dat", At(31, 1, 0, 0)));
    EXPECT_NE(Logs.Text().find("### Store Error on saving current file: "), std::string::npos);
}

TEST_F(StoreDataTest, FileHeldByAnotherWriterIsNotTouchedAndTheNextItemRetries) {
    auto store = Open();
    AddAt(*store, At(31, 10, 58, 10), Item("a"));
    Folder.Write("4711/MeasuringData_Current/20240131_105800.dat", "other");
    const int fd = ::open(Current("20240131_105800.dat").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A flock lock belongs to the open file description, so the store's own open of the same file
    // conflicts with it even within one process.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    AddAt(*store, At(31, 10, 59, 1), Item("b"));
    // The old content is intact, so the file was not truncated before the lock was obtained. Both
    // items stay in memory for another attempt.
    EXPECT_EQ(Folder.Read("4711/MeasuringData_Current/20240131_105800.dat"), "other");
    EXPECT_EQ(store->DataList, (std::vector<std::string>{Item("a"), Item("b")}));
    std::string content;
    EXPECT_FALSE(store->Loader.ReadFileToString(Current("20240131_105800.dat"), content));
    ::close(fd);

    // With the lock gone, the next item triggers the write again. The file keeps its 10:58 name
    // although c arrives in 10:59, and the content "other" is replaced.
    AddAt(*store, At(31, 10, 59, 2), Item("c"));
    EXPECT_TRUE(store->DataList.empty());
    EXPECT_EQ(Items(Current("20240131_105800.dat")),
              (std::vector<std::string>{Item("a"), Item("b"), Item("c")}));
}

TEST_F(StoreDataTest, ArchiveCutShortByAFullDiskKeepsEveryMinuteFile) {
    auto store = Open();
    // Against the limit of 5000 bytes the first 3000 fit and the second file breaks off after
    // 2000, which leaves a partial archive to clean up. SIGXFSZ is ignored because it would
    // otherwise end the process instead of letting the write fail.
    const std::string big(3000, 'x');
    Folder.Write("4711/MeasuringData_Current/1.dat", big);
    Folder.Write("4711/MeasuringData_Current/2.dat", big);
    // A file-size limit stands in for a full disk: the second write fails.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Lowering just the soft limit allows it to be raised again afterwards without special rights.
    small.rlim_cur = 5000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = store->SaveArchive({Current("1.dat"), Current("2.dat")}, Archive("a.dat"), true);
    // Restored before the result is checked, as the limit applies to the whole process and would
    // also hit later writes.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_FALSE(saved);
    EXPECT_TRUE(fs::exists(Current("1.dat")));
    EXPECT_TRUE(fs::exists(Current("2.dat")));
    EXPECT_FALSE(fs::exists(Archive("a.dat"))) << "a partial archive would later count as complete";

    // The same call succeeds once there is room, which shows that the failed attempt left nothing
    // in the way. The minute files go after the archive is complete.
    EXPECT_TRUE(store->SaveArchive({Current("1.dat"), Current("2.dat")}, Archive("a.dat"), true));
    EXPECT_EQ(Folder.Read("4711/MeasuringData_Archive/a.dat"), big + big);
    EXPECT_FALSE(fs::exists(Current("1.dat")));
}

TEST(StoreDataItems, SplitKeepsBytesAndClampsACutLastItem) {
    // Item("") is a single zero byte, a valid item with no data, and must not be dropped.
    const std::string items = Item(std::string("\x00\r\n", 3)) + Item("");
    std::vector<std::string> out;
    EXPECT_TRUE(SplitStoreItems(items, out));
    EXPECT_EQ(out, (std::vector<std::string>{Item(std::string("\x00\r\n", 3)), Item("")}));
    out.clear();
    // The length byte announces 5 bytes but 2 follow: the result is false, yet the bytes present
    // are still delivered. The literal is split because a and b are hex digits and would be read
    // as part of the \x escape.
    EXPECT_FALSE(SplitStoreItems("\x05"
                                 "ab",
                                 out));
    EXPECT_EQ(out, std::vector<std::string>{"\x05"
                                            "ab"});
}

TEST(StoreDataText, PeriodLeavesOutMidnight) {
    TStoreDataRecord r;
    r.StartTime = At(31, 0, 0, 0);
    r.EndTime = At(31, 14, 5, 7);
    // This local name hides the file-system alias fs within the test.
    const TFormatSettings& fs = DefaultFormatSettings();
    // The start is exactly midnight and shows its date alone, while the end shows date and time.
    EXPECT_EQ(StoreRecordPeriodText(r), FormatDateTime(fs.ShortDateFormat, r.StartTime, fs) + "-" +
                                            FormatDateTime(fs.ShortDateFormat, r.EndTime, fs) + " " +
                                            FormatDateTime(fs.LongTimeFormat, r.EndTime, fs));
}

} // namespace
