/*
 * Pins down the decisions made around a program start: whether a library version is new enough,
 * whether the executable's name or an access code among the parameters opens the Profi mode, and
 * whether a lock file shows a copy already running. The hash that ReadProfiCodeHash gets from the
 * ini file goes on to IsProfiMode, so those tests follow a setting from file to decision. Tests
 * that write files do so in a TTempFolder of their own.
 */
#include "app/QTR_StartChecks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "fakes/TempFolder.h"

namespace {

constexpr const char* CDefaultCode = "Rq7m?Lw/Tz";
constexpr const char* COtherCode = "Other#Code1";
// Must stay the hash of COtherCode: a test stores this value in the ini file and then expects
// COtherCode to be accepted, so change both together.
constexpr const char* COtherCodeHash = "48EAE7446BB6A9DE14A2C44B62E40D0B11CF4634AD7AD12419062DB9AFDCB799";

} // namespace

// A missing part is not simply read as zero: "20.2" fails although "20.2.0" passes. "20.3" and
// "21" pass because an earlier part already exceeds the minimum.
TEST(IsLibraryVersionOK, AcceptsFrom20_2_0WithAllPartsAt20_2) {
    const struct {
        const char* Info;
        bool Ok;
    } cases[] = {
        {"21.1.0 25-06-03", true},
        {"20.3", true},
        {"20.2.0", true},
        {"20.2.7", true},
        {"21", true},
        {"20.2", false},
        {"20", false},
        {"19.9.9", false},
        {"x.1.0", false},
        {"", false},
        {"20.x.0", false},
        {"20.2.x", false},
        {"20.1.9", false},
        {" 21.1.0", false},
        {"20.2.-1", false},
    };
    // The quotes in the failure text make the empty string and the leading blank visible.
    for (const auto& c : cases)
        EXPECT_EQ(IsLibraryVersionOK(c.Info), c.Ok) << '"' << c.Info << '"';
}

TEST(IsProfiMode, ExecutableNameOrTheWholeAccessCode) {
    TTempFolder folder("profi");
    std::string error;
    // No ini file is written here, so this also shows that a missing file gives a usable default
    // hash and no error.
    const std::string defaultHash = ReadProfiCodeHash(folder.File("QTR_Deploy.ini"), error);
    EXPECT_TRUE(error.empty());
    // The code may stand at any position among the parameters, but it must match whole and in its
    // exact case; one extra character before or after it fails.
    const struct {
        const char* Exe;
        std::vector<std::string> Params;
        bool Profi;
    } cases[] = {
        {"QTR_App_Profi", {}, true},
        {"QTR_App_profi", {}, false},
        {"QTR_App_64", {CDefaultCode}, true},
        {"QTR_App_64", {"-x", CDefaultCode}, true},
        {"QTR_App_64", {std::string("x") + CDefaultCode}, false},
        {"QTR_App_64", {std::string(CDefaultCode) + " "}, false},
        {"QTR_App_64", {"rq7m?lw/tz"}, false},
        {"QTR_App_64", {"Profi"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsProfiMode(c.Exe, c.Params, defaultHash), c.Profi) << c.Exe;
}

TEST(ReadProfiCodeHash, TheInstallationsHashReplacesTheDefaultCode) {
    TTempFolder folder("profi");
    // Another key comes first, so the reader has to find the hash beyond the first line.
    folder.Write("QTR_Deploy.ini", std::string("DefaultSenderAddress=lab@example.org\n") + CProfiCodeHashKey +
                                       "=" + COtherCodeHash + "\n");
    std::string error;
    const std::string hash = ReadProfiCodeHash(folder.File("QTR_Deploy.ini"), error);
    EXPECT_TRUE(error.empty());
    EXPECT_TRUE(IsProfiMode("QTR_App_64", {COtherCode}, hash));
    EXPECT_FALSE(IsProfiMode("QTR_App_64", {CDefaultCode}, hash));
}

TEST(ReadProfiCodeHash, AValueThatIsNoHashLetsNoCodeIn) {
    TTempFolder folder("profi");
    // The code itself stands where its hash belongs.
    folder.Write("QTR_Deploy.ini", std::string(CProfiCodeHashKey) + "=" + CDefaultCode + "\n");
    std::string error;
    const std::string hash = ReadProfiCodeHash(folder.File("QTR_Deploy.ini"), error);
    EXPECT_TRUE(hash.empty());
    EXPECT_NE(error.find(CProfiCodeHashKey), std::string::npos);
    EXPECT_FALSE(IsProfiMode("QTR_App_64", {CDefaultCode}, hash));
    // An empty hash must not be matched by an empty parameter either.
    EXPECT_FALSE(IsProfiMode("QTR_App_64", {""}, hash));
    EXPECT_TRUE(IsProfiMode("QTR_App_Profi", {}, hash));
}

TEST(LockFileName, ExtensionReplacedByLock) {
    EXPECT_EQ(LockFileName("/opt/qtr/QTR_App_64"), "/opt/qtr/QTR_App_64.lock");
    EXPECT_EQ(LockFileName("/opt/qtr/QTR_App_Profi.bin"), "/opt/qtr/QTR_App_Profi.lock");
}

TEST(TLockFile, HeldWhileRunningDeletedAtTheEnd) {
    TTempFolder folder("lock");
    const std::string name = folder.File("QTR_App_64.lock");
    {
        TLockFile lock;
        EXPECT_EQ(lock.Acquire(name), TLockFile::lfAcquired);
        EXPECT_TRUE(std::filesystem::exists(name));
        EXPECT_EQ(std::filesystem::file_size(name), 0u);

        // A second open of the same file, as a second start would make.
        TLockFile second;
        EXPECT_EQ(second.Acquire(name), TLockFile::lfRunning);
        EXPECT_FALSE(second.Held());
        // The refused second attempt must leave the holder's file in place.
        EXPECT_TRUE(std::filesystem::exists(name));
    }
    EXPECT_FALSE(std::filesystem::exists(name));
}

TEST(TLockFile, AFileLeftByACrashIsTakenOver) {
    TTempFolder folder("lock");
    // The file exists with content but nobody holds it, which gives lfTakenOver instead of
    // lfRunning; taking it over also empties it.
    folder.Write("QTR_App_64.lock", "left behind");
    TLockFile lock;
    EXPECT_EQ(lock.Acquire(folder.File("QTR_App_64.lock")), TLockFile::lfTakenOver);
    EXPECT_EQ(std::filesystem::file_size(folder.File("QTR_App_64.lock")), 0u);
    lock.Release();
    EXPECT_FALSE(std::filesystem::exists(folder.File("QTR_App_64.lock")));
}

TEST(TLockFile, AFolderWithoutTheFileFails) {
    TLockFile lock;
    // Linux lets no one create ordinary files in /proc, not even root, so this fails under any
    // account.
    EXPECT_EQ(lock.Acquire("/proc/QTR_App_64.lock"), TLockFile::lfFailed);
    EXPECT_NE(lock.ErrorNumber, 0);
    EXPECT_FALSE(lock.Held());
}
