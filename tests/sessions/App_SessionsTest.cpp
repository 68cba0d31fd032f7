/*
 * Drives a session item through its fake subclass and checks its settings, debug paths, copies,
 * loggers and channel tables. The settings tests fill a TAppSettings store with keys under a
 * prefix, let ReadSettings carry them into the item and look at its getters, or go the other way
 * with SaveSettings and look at the store. Calls the item makes to its device side show up in the
 * lists and counters of the fake. Tests that check log text create the capture first and hand its
 * id to the session. The profi switch belongs to no single session, so the test that changes it
 * sets it back.
 */
#include "sessions/App_Sessions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/QTR_Messages.h"
#include "fakes/LogCapture.h"
#include "fakes/ReadBackValues.h"
#include "fakes/TempFolder.h"
#include "sessions/FakeSession.h"

namespace {

// The braces zero the whole array first, so a test names only the leading factors: {1, -1} stands
// for 1, -1 and then zeros. The list must not be longer than the array, as the loop does not
// check.
TVirtualFactors Factors(std::initializer_list<double> first) {
    TVirtualFactors f{};
    std::size_t i = 0;
    for (double v : first)
        f[i++] = v;
    return f;
}

// Turns the out parameter into a return value, so that a row can stand directly inside EXPECT_EQ.
TVirtualFactors FactorsOf(TSessionItem& s, int row) {
    TVirtualFactors f;
    s.GetVirtualFactors(row, f);
    return f;
}

// Asking rfind to start at position 0 lets it match only at the beginning of a line, so a prefix
// in the middle of a key or in a value does not count.
bool HasKeyWithPrefix(const TAppSettings& s, const std::string& prefix) {
    for (int i = 0; i < s.Count(); ++i)
        if (s.Strings(i).rfind(prefix, 0) == 0) return true;
    return false;
}

// Keeps the marks in the order they arrive, so a test sees both the values and how often the
// session called.
class TRecordingAction : public TSessionAction {
public:
    void SetChecked(bool checked) override { Calls.push_back(checked); }
    std::vector<bool> Calls;
};

} // namespace

// Index 1 has to reach the name, the letter B in the channel names and on the bitmap, and the data
// manager's own index. A session that has read no settings must already be complete in this way.
TEST(TSessionItem, CreationGivesNamesTablesAndDefaults) {
    TFakeSession s(-1, 1);
    EXPECT_FALSE(s.IsCopy);
    EXPECT_EQ(s.Name, "TSessionItem[1/False]");
    EXPECT_EQ(s.Channels.GetName(1), "Channel_B1");
    EXPECT_EQ(s.VirtualChannels.GetName(24), "VChannel_B24");
    EXPECT_EQ(s.Channels.GetColor(1), 0x3F3F3F);
    EXPECT_EQ(s.VirtualChannels.GetColor(1), 0xFFFF80);
    EXPECT_EQ(s.ConnectionType, -1);
    EXPECT_EQ(s.GetInterval(), 1000);
    EXPECT_EQ(s.MinRateIndex, 0);
    EXPECT_EQ(s.MaxRateIndex, 13);
    EXPECT_EQ(s.SerialNumber, -1);
    EXPECT_EQ(s.SerialNumberINI, -1);
    EXPECT_EQ(s.GetColor(), 0xFFFF00);
    ASSERT_NE(s.GetDataManager(), nullptr);
    EXPECT_EQ(s.GetDataManager()->GetSessionIndex(), 1);
    ASSERT_NE(s.Bitmap, nullptr);
    EXPECT_EQ(s.Bitmap->Letter, 'B');
    EXPECT_EQ(s.Bitmap->Color, 0xFFFF00);
    EXPECT_EQ(s.Bitmap->TextColor, 0x000000);
}

// The letter is 'A' plus the index, kept in one char: 65 + 26 = 91 gives '[', and 65 + 256 = 321
// wraps round to 65, which is 'A' again.
TEST(TSessionItem, LettersRunFromAOnAndPastZ) {
    struct TCase {
        int Index;
        char Letter;
    };
    for (const TCase& c : {TCase{0, 'A'}, TCase{1, 'B'}, TCase{25, 'Z'}, TCase{26, '['}, TCase{256, 'A'}})
        EXPECT_EQ(SessionLetter(c.Index), c.Letter) << c.Index;
}

// The open string's separator is there even while the string is empty, whereas the friendly name
// brings its own separator and is left out altogether when empty.
TEST(TSessionItem, TextFormNamesOpenStringAndFriendlyName) {
    TLogCapture log;
    TFakeSession s(log.Id(), 0);
    EXPECT_EQ(s.ToString(), "TSessionItem[0/False], ");
    s.SetOpenParams("none", ctDemoNone, 0x0000FF, "");
    EXPECT_EQ(s.ToString(), "TSessionItem[0/False], none");
    s.SetOpenParams("USB:4711", ctUSB, 0x800000, "Lab");
    EXPECT_EQ(s.ToString(), "TSessionItem[0/False], USB:4711, Lab");
    EXPECT_EQ(SessionToString(&s), s.ToString());
    EXPECT_EQ(SessionToString(nullptr), "nil");
    EXPECT_EQ(s.ConnectionType, ctUSB);
    // The bitmap follows the colour; white on the dark colours.
    EXPECT_EQ(s.Bitmap->Color, 0x800000);
    EXPECT_EQ(s.Bitmap->TextColor, 0xFFFFFF);
    // The log holds the numeric connection type and the colour as eight hex digits, so 0x800000
    // appears as 00800000.
    EXPECT_NE(
        log.Text().find("TSessionItem[0/False].BaseSetOpenParams: OpenString=USB:4711, ConnectionType=0, "
                        "Color=00800000, FriendlyName=Lab"),
        std::string::npos);
}

// A version 6 store has one shared key: True gives 2 and False gives 1, even in profi mode. If the
// key in charge is missing or damaged, the default is used, which is 2 in profi mode and 1
// otherwise. The level 0 can be reached here only through a session's own key.
TEST(TSessionItem, DebugLevelComesFromTheOldSharedKeyOrTheSessionKey) {
    struct TCase {
        const char* Content; // lines of the store
        bool Profi;
        std::int32_t Expected;
    };
    const TCase cases[] = {
        {"INI_Version=6\nDebug_Log=True\n", false, 2},
        {"INI_Version=6\nDebug_Log=False\n", true, 1},
        {"INI_Version=6\n", true, 2},
        {"INI_Version=6\n", false, 1},
        // From version 7 on the shared key no longer counts.
        {"INI_Version=7\nDebug_Log=True\nSession_0_Debug_Log=0\nSession_1_Debug_Log=0\n", false, 0},
        {"INI_Version=7\n", true, 2},
        {"INI_Version=7\nSession_0_Debug_Log=x\nSession_1_Debug_Log=x\n", false, 1},
        // Out of 0..2 counts as damaged: the default.
        {"INI_Version=7\nSession_0_Debug_Log=9\nSession_1_Debug_Log=9\n", false, 1},
    };
    for (const TCase& c : cases) {
        TTempFolder folder("sessions");
        folder.Write("s.ini", c.Content);
        TAppSettings settings;
        settings.LoadFromFile(folder.File("s.ini"));
        SetSessionProfi(c.Profi);
        // Two sessions read the same store, which shows that the shared key of a version 6 store
        // reaches each of them, not just the first.
        for (int index : {0, 1}) {
            TFakeSession s(-1, index);
            // The fake's Debug hands this text back as its error. Finding it in DebugErrorText
            // afterwards proves that the read keeps the error instead of dropping it.
            s.DebugError = "cannot open";
            s.ReadSettings(settings, "Session_" + std::to_string(index) + "_");
            EXPECT_EQ(s.DebugLevel, c.Expected) << c.Content;
            EXPECT_EQ(s.DebugCalls, std::vector<std::int32_t>{c.Expected});
            EXPECT_EQ(s.DebugErrorText, "cannot open");
            // None of the stores has a key for the report flag, and both flags arrive switched on,
            // so a missing key counts as on.
            EXPECT_EQ(s.FlagCalls, std::vector<std::string>{"RL"});
        }
    }
    // The checks in the loop are EXPECT, which do not leave the test when they fail, so this reset
    // is reached and later tests find the switch off.
    SetSessionProfi(false);
}

// One store mixes good, short and unusable values. A list that ends early leaves the remaining
// entries at their defaults, so channel 2 is still Channel_A2 after a names list with a single
// name.
TEST(TSessionItem, ReadSettingsTakesConnectionTablesFactorsScaleAndInterval) {
    TAppSettings settings;
    settings.WriteInteger("INI_Version", 7);
    settings.WriteString("Session_0_OpenString", "SERIAL:/dev/ttyUSB0");
    settings.WriteString("Session_0_ConnectionType", "1");
    settings.WriteString("Session_0_Color", "255");
    settings.WriteString("Session_0_FriendlyName", "Lab");
    settings.WriteString("Session_0_Debug_Report", "False");
    settings.WriteString("Session_0_Names", "Maser, ");
    settings.WriteString("Session_0_V_Names", "Diff, ");
    settings.WriteString("Session_0_V_Description", "maser - rb");
    settings.WriteString("Session_0_V_1_Factors", "1;-1;");
    // The x cannot be read as a number and becomes 0, while the 1 and 2 before it are kept.
    settings.WriteString("Session_0_V_3_Factors", "1;2;x");
    // A single number sets the short scale only; the long one stays at 1.
    settings.WriteString("Session_0_HorizontalScale", "5");
    // Zero is no usable interval, so the default of 1000 is expected below.
    settings.WriteString("Session_0_Interval", "0");

    TFakeSession s;
    s.ReadSettings(settings, "Session_0_");
    EXPECT_EQ(s.GetOpenString(), "SERIAL:/dev/ttyUSB0");
    EXPECT_EQ(s.ConnectionType, 1);
    EXPECT_EQ(s.GetColor(), 255);
    EXPECT_EQ(s.Bitmap->Color, 255);
    EXPECT_EQ(s.GetFriendlyName(), "Lab");
    // The small r comes from Debug_Report=False; the other flag has no key in the store and stays
    // on.
    EXPECT_EQ(s.FlagCalls, std::vector<std::string>{"rL"});
    EXPECT_EQ(s.Channels.GetName(1), "Maser");
    EXPECT_EQ(s.Channels.GetName(2), "Channel_A2");
    EXPECT_EQ(s.VirtualChannels.GetName(1), "Diff");
    EXPECT_EQ(s.VirtualDescription, "maser - rb");
    EXPECT_EQ(FactorsOf(s, 1), Factors({1, -1}));
    EXPECT_EQ(FactorsOf(s, 2), TVirtualFactors{});
    EXPECT_EQ(FactorsOf(s, 3), Factors({1, 2}));
    // Numbered, not counted: row 3 keeps its place after the empty row 2.
    EXPECT_EQ(s.GetVirtualChannelCount(), 3);
    EXPECT_EQ(s.VirtualChannels.Count, 3);
    EXPECT_EQ(s.GetScaleFactor(hsShort), 5);
    EXPECT_EQ(s.GetScaleFactor(hsLong), 1);
    EXPECT_EQ(s.GetInterval(), 1000);
    // Every row's key is there afterwards, the empty ones included.
    EXPECT_EQ(settings.ReadString("Session_0_V_24_Factors", "?"), "");
}

// Each number is judged by itself: in "0;7" the 0 is refused and becomes 1, but the 7 is still
// taken as the long scale, and in "2;4;9" the surplus 9 is ignored. For the interval, text and
// negative numbers give 1000, while 250 and 20000 pass unchanged.
TEST(TSessionItem, BrokenNumbersFallBackWithoutStoppingTheRead) {
    struct TCase {
        const char* Scale;
        const char* Interval;
        std::int32_t Short, Long, ExpectedInterval;
    };
    const TCase cases[] = {
        {"3;x", "abc", 3, 1, 1000},
        {"", "-5", 1, 1, 1000},
        {"0;7", "250", 1, 7, 250},
        {"2;4;9", "20000", 2, 4, 20000},
    };
    for (const TCase& c : cases) {
        TAppSettings settings;
        settings.WriteInteger("INI_Version", 7);
        // The channel list understands a colour name, so green becomes 0x00FF00. The session's own
        // colour does not: blue leaves it at the default 0xFFFF00.
        settings.WriteString("P_Colors", "1, green, ");
        settings.WriteString("P_Color", "blue");
        settings.WriteString("P_HorizontalScale", c.Scale);
        settings.WriteString("P_Interval", c.Interval);
        TFakeSession s;
        s.ReadSettings(settings, "P_");
        EXPECT_EQ(s.Channels.GetColor(1), 1);
        EXPECT_EQ(s.Channels.GetColor(2), 0x00FF00);
        EXPECT_EQ(s.GetColor(), 0xFFFF00);
        EXPECT_EQ(s.GetScaleFactor(hsShort), c.Short) << c.Scale;
        EXPECT_EQ(s.GetScaleFactor(hsLong), c.Long) << c.Scale;
        EXPECT_EQ(s.GetInterval(), c.ExpectedInterval) << c.Interval;
    }
}

// Values are separated by semicolons, which leaves the comma free as decimal sign. With the comma
// set, "0,5" is 0.5 and "-1,25" is -1.25, but "1.5" is no number any more and becomes 0.
TEST(TSessionItem, FactorsUseTheStoresDecimalSeparator) {
    TAppSettings settings;
    settings.FormatSettings.DecimalSeparator = ',';
    settings.WriteString("P_V_1_Factors", "0,5;-1,25;1.5");
    TFakeSession s;
    s.ReadSettings(settings, "P_");
    EXPECT_EQ(FactorsOf(s, 1), Factors({0.5, -1.25, 0}));
    s.SaveSettings(settings, "P_");
    // A saved row holds 24 values, each followed by a semicolon. Two are written here, and the
    // loop from 2 to 23 adds the 22 zeros.
    std::string expected = "0,5;-1,25;";
    for (int i = 2; i < 24; ++i)
        expected += "0;";
    EXPECT_EQ(settings.ReadString("P_V_1_Factors", "?"), expected);
}

// With no row filled the virtual count is 0, and the save must clear out what an earlier save left
// behind, including keys it would not write itself. Sessions 1 and 10 share the store and must
// keep theirs.
TEST(TSessionItem, SavingWithoutVirtualChannelsDropsEveryVirtualKeyOfTheSession) {
    TAppSettings settings;
    settings.WriteString("Session_0_V_Description", "old");
    settings.WriteString("Session_0_V_Ids", "1, ");
    settings.WriteString("Session_0_V_3_Factors", "");
    settings.WriteString("Session_1_V_1_Factors", "1;");
    settings.WriteString("Session_10_V_1_Factors", "1;");
    TFakeSession s;
    // A description alone does not make a virtual channel, so it must not bring a V_ key back into
    // the store.
    s.VirtualDescription = "kept in memory";
    s.SaveSettings(settings, "Session_0_");
    EXPECT_FALSE(HasKeyWithPrefix(settings, "Session_0_V_"));
    EXPECT_TRUE(HasKeyWithPrefix(settings, "Session_1_V_1_Factors"));
    EXPECT_TRUE(HasKeyWithPrefix(settings, "Session_10_V_1_Factors"));
    EXPECT_EQ(settings.ReadString("Session_0_SessionType", "?"), "0");
    // The first 12 characters are exactly "Channel_A1, ", the first entry with its separator.
    EXPECT_EQ(settings.ReadString("Session_0_Names", "?").substr(0, 12), "Channel_A1, ");
    EXPECT_EQ(settings.ReadString("Session_0_HorizontalScale", "?"), "1;1");
    EXPECT_EQ(settings.ReadString("Session_0_Interval", "?"), "1000");
}

// The count is the number of the last row that is not empty. Clearing rows 2 and 3 lowers it from
// 3 to 1, and the save then has to delete their old keys, or the next read would find rows that no
// longer exist.
TEST(TSessionItem, SavingKeepsOnlyTheRowsUpToTheVirtualCount) {
    TAppSettings settings;
    settings.WriteString("P_V_1_Factors", "1;");
    settings.WriteString("P_V_2_Factors", "0;1;");
    settings.WriteString("P_V_3_Factors", "0;0;1;");
    TFakeSession s;
    s.ReadSettings(settings, "P_");
    ASSERT_EQ(s.GetVirtualChannelCount(), 3);
    s.SetVirtualFactors(2, TVirtualFactors{});
    s.SetVirtualFactors(3, TVirtualFactors{});
    s.SaveSettings(settings, "P_");
    // The 1 is followed by 23 times ";0", and the closing semicolon is added in the comparison,
    // which makes 24 values.
    std::string row1 = "1";
    for (int i = 1; i < 24; ++i)
        row1 += ";0";
    EXPECT_EQ(settings.IndexOfName("P_V_2_Factors"), -1);
    EXPECT_EQ(settings.IndexOfName("P_V_3_Factors"), -1);
    EXPECT_EQ(settings.ReadString("P_V_1_Factors", "?"), row1 + ";");
    EXPECT_NE(settings.IndexOfName("P_V_Names"), -1);

    TFakeSession again(-1, 0);
    again.ReadSettings(settings, "P_");
    EXPECT_EQ(again.GetVirtualChannelCount(), 1);
    EXPECT_EQ(FactorsOf(again, 1), Factors({1}));
}

TEST(TSessionItem, VirtualFactorsAndRowsReadBackExactlyWhateverRowsAreEmpty) {
    // Rows 1, 3 and 7 empty; row 24 is the last one.
    const int filled[] = {2, 4, 5, 6, 24};
    for (const char separator : {'.', ','}) {
        SCOPED_TRACE(separator);
        TAppSettings first;
        first.FormatSettings.DecimalSeparator = separator;
        first.WriteInteger("INI_Version", 7); // a current store, as the program writes it
        TFakeSession saved;
        std::size_t next = 0;
        // The counter next runs on from row to row and wraps at the end of the list, so five rows
        // of 24 factors draw 120 values in sequence instead of each starting at the first.
        for (int row : filled) {
            TVirtualFactors f{};
            for (double& v : f)
                v = CReadBackValues[next++ % std::size(CReadBackValues)];
            saved.SetVirtualFactors(row, f);
        }
        saved.SaveSettings(first, "P_");
        // Reading adds the keys it misses to the store it reads: compare with the file as saved.
        const std::vector<std::string> savedLines = StoreLines(first);

        TFakeSession read(-1, 0);
        read.ReadSettings(first, "P_");
        EXPECT_EQ(read.GetVirtualChannelCount(), 24) << "the last row's number";
        for (int row = 1; row <= MaxChannels; ++row) {
            const TVirtualFactors want = FactorsOf(saved, row);
            const TVirtualFactors got = FactorsOf(read, row);
            // The bytes are compared rather than the numbers, because == would let 0.0 pass for
            // -0.0. Every bit of a factor has to survive the trip through text.
            EXPECT_EQ(std::memcmp(want.data(), got.data(), sizeof want), 0) << "row " << row;
        }
        // Saving what was read must give the same lines again. The second store gets the same
        // separator and version as the first, so that a difference can come only from the session.
        TAppSettings second;
        second.FormatSettings.DecimalSeparator = separator;
        second.WriteInteger("INI_Version", 7);
        read.SaveSettings(second, "P_");
        EXPECT_EQ(StoreLines(second), savedLines);
    }
}

// The values differ from the defaults, so a key that is not saved or not read shows up as a
// default in the new session.
TEST(TSessionItem, SavedSettingsReadBackIntoANewSession) {
    TAppSettings settings;
    TFakeSession s(-1, 2);
    s.SetOpenParams("TCP:10.0.0.7:5000", ctTCPServer, 0x22B14C, "Rb");
    s.DebugLevel = 0;
    s.DebugReport = false;
    s.Interval = 20000;
    s.SetScaleFactor(hsShort, 10);
    s.SetScaleFactor(hsLong, 100);
    s.SetVirtualFactors(1, Factors({0.5, -0.5}));
    s.VirtualChannels.SetName(1, "Half");
    s.Channels.SetColor(3, 0x123456);
    s.SaveSettings(settings, "Session_2_");
    // With version 7 the level is read from the session's own key, so the saved 0 comes back. A
    // version 6 store would be asked for the shared key instead.
    settings.WriteInteger("INI_Version", 7);

    TFakeSession r(-1, 2);
    r.ReadSettings(settings, "Session_2_");
    EXPECT_EQ(r.GetOpenString(), "TCP:10.0.0.7:5000");
    EXPECT_EQ(r.ConnectionType, ctTCPServer);
    EXPECT_EQ(r.GetColor(), 0x22B14C);
    EXPECT_EQ(r.GetFriendlyName(), "Rb");
    EXPECT_EQ(r.DebugLevel, 0);
    EXPECT_EQ(r.FlagCalls, std::vector<std::string>{"rl"});
    EXPECT_EQ(r.GetInterval(), 20000);
    EXPECT_EQ(r.GetScaleFactor(hsShort), 10);
    EXPECT_EQ(r.GetScaleFactor(hsLong), 100);
    EXPECT_EQ(FactorsOf(r, 1), Factors({0.5, -0.5}));
    EXPECT_EQ(r.VirtualChannels.GetName(1), "Half");
    EXPECT_EQ(r.VirtualChannels.Count, 1);
    EXPECT_EQ(r.Channels.GetColor(3), 0x123456);
    EXPECT_EQ(r.Channels.GetDarkColor(3), s.Channels.GetDarkColor(3));
}

TEST(TSessionItem, DebugPathIsCreatedProvedAndTakenOnce) {
    TTempFolder root("debugpath");
    TLogCapture log;
    TFakeSession s(log.Id(), 0);
    s.DebugLevel = 2;
    std::string error = "stale";
    // Both missing folders are created, the backslash at the end becomes a slash, and the stale
    // error text is emptied on success.
    s.SetDebugPath(error, root.Dir() + "a/b\\");
    EXPECT_EQ(error, "");
    EXPECT_EQ(s.DebugPath, root.Dir() + "a/b/");
    EXPECT_TRUE(std::filesystem::is_directory(root.Dir() + "a/b"));
    EXPECT_EQ(s.DebugCalls, std::vector<std::int32_t>{2});

    const std::string before = log.Text();
    // With or without the final slash this is the path already set, so neither call may start the
    // debug file again or write to the log.
    s.SetDebugPath(error, root.Dir() + "a/b/");
    s.SetDebugPath(error, root.Dir() + "a/b");
    EXPECT_EQ(s.DebugCalls.size(), 1u);
    EXPECT_EQ(log.Text(), before);

    // Switched off: the path is taken without touching the debug file.
    TFakeSession off(-1, 1);
    off.DebugLevel = 0;
    off.SetDebugPath(error, root.Dir() + "c");
    EXPECT_EQ(off.DebugPath, root.Dir() + "c/");
    EXPECT_TRUE(off.DebugCalls.empty());
}

// A regular file stands where the path needs a folder, so the folder cannot be created. Debug has
// been called once, for the first path, and must not be called again for the refused one.
TEST(TSessionItem, DebugPathThatCannotBeMadeKeepsTheOldOne) {
    TTempFolder root("debugpath");
    root.Write("file", "x");
    TLogCapture log;
    TFakeSession s(log.Id(), 0);
    s.DebugLevel = 1;
    std::string error;
    s.SetDebugPath(error, root.Dir() + "ok");
    s.SetDebugPath(error, root.Dir() + "file/sub");
    // Only the start of the message is compared; the text after the colon is left open and printed
    // if the check fails.
    EXPECT_EQ(error.rfind("Invalid path(" + root.Dir() + "file/sub/): ", 0), 0u) << error;
    EXPECT_EQ(s.DebugPath, root.Dir() + "ok/");
    EXPECT_NE(log.Text().find(".BaseSetDebugPath(" + root.Dir() + "file/sub/) failed"), std::string::npos);
    EXPECT_EQ(s.DebugCalls.size(), 1u);
}

TEST(TSessionItem, DebugPathWithoutWritePermissionIsRefused) {
    // A folder that exists but takes no files, for root too.
    TLogCapture log;
    TFakeSession s(log.Id(), 0);
    std::string error;
    s.SetDebugPath(error, "/proc/self");
    // This refusal has its own wording, without the brackets used when a folder cannot be created,
    // so the two cases can be told apart.
    EXPECT_EQ(error, "Invalid path: /proc/self/");
    EXPECT_EQ(s.DebugPath, "");
    EXPECT_NE(log.Text().find("ERROR: TSessionItem[0/False].BaseSetDebugPath: path invalid /proc/self/"),
              std::string::npos);
}

TEST(TSessionItem, CopySharesDataManagerBitmapAndLoggerAndOutlivesItsOriginal) {
    TLogCapture log;
    int closes = 0;
    // The original is held by pointer so that it can be destroyed while the copy is still in use.
    auto original = std::make_unique<TFakeSession>(log.Id(), 3);
    original->CloseCounter = &closes;
    original->SetOpenParams("USB:1", ctUSB, 0x0000FF, "Lab");
    original->SerialNumberINI = 0x1234;
    // The fake reports this as the device's number while the SerialNumber field of the original
    // stays -1. The copy therefore gets 0xABCD by asking the original, not by copying the field.
    original->DeviceSerial = 0xABCD;
    original->Interval = 500;
    original->Channels.SetName(2, "Rb");

    TFakeSession copy(*original);
    copy.CloseCounter = &closes;
    EXPECT_TRUE(copy.IsCopy);
    EXPECT_EQ(copy.Name, "TSessionItem[3/True]");
    EXPECT_EQ(copy.Index, 3);
    EXPECT_EQ(copy.LogId, log.Id());
    EXPECT_EQ(copy.GetDataManager(), original->GetDataManager());
    EXPECT_EQ(copy.Bitmap, original->Bitmap);
    EXPECT_EQ(copy.ToString(), "TSessionItem[3/True], USB:1, Lab");
    EXPECT_EQ(copy.Channels.GetName(2), "Rb");
    EXPECT_EQ(copy.Interval, 500);
    EXPECT_EQ(copy.SerialNumber, 0xABCD);
    EXPECT_EQ(copy.SerialNumberINI, 0x1234);
    EXPECT_NE(log.Text().find("TSessionItem[3/False].BaseCreateCopy aSession=3/False"), std::string::npos);
    EXPECT_NE(log.Text().find("TSessionItem[3/True].BaseCreateCopy SerialNumber=0000ABCD, INI=00001234"),
              std::string::npos);

    // Only a copy accepts a serial number this way: the original stays at -1, whereas the copy
    // changes to 0x55.
    original->BaseSetSerialNumber(7);
    EXPECT_EQ(original->SerialNumber, -1);
    copy.BaseSetSerialNumber(0x55);
    EXPECT_EQ(copy.SerialNumber, 0x55);

    int resets = 0;
    // The handler is put on the shared data manager through the original. It has to be gone once
    // the original is destroyed, or the Reset through the copy would raise the counter.
    original->GetDataManager()->FOnReset = [&](int, TDataManagement*) { ++resets; };
    original.reset();
    EXPECT_EQ(closes, 1);
    // The data manager lives on with the copy, without the original's handlers.
    copy.GetDataManager()->NextSample(hsNone);
    copy.GetDataManager()->Reset();
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(copy.Bitmap->Color, 0x0000FF);
}

TEST(TSessionItem, CopyNeverClosesTheDevice) {
    // Declared before the session on purpose: the original closes the device in its destructor and
    // still writes to this counter then.
    int closes = 0;
    TFakeSession original;
    original.CloseCounter = &closes;
    {
        TFakeSession copy(original);
        copy.CloseCounter = &closes;
    }
    EXPECT_EQ(closes, 0);
    EXPECT_NE(original.GetDataManager(), nullptr);
}

// The old logger is told which id comes next, and the new one that the change has been made.
// Setting the same id again must add nothing to the new log.
TEST(TSessionItem, LogIdMovesWithItsDataManagerAndIsAnnouncedOnBothLoggers) {
    TLogCapture log(2);
    TFakeSession s(log.Id(), 0);
    s.SetLogId(log.Id() + 1);
    EXPECT_EQ(s.GetDataManager()->GetLogId(), log.Id() + 1);
    EXPECT_NE(log.Text(0).find(".BaseSetLogId change LogId to " + std::to_string(log.Id() + 1)),
              std::string::npos);
    EXPECT_NE(log.Text(1).find("TSessionItem[0/False].BaseSetLogId LogId changed"), std::string::npos);
    const std::string second = log.Text(1);
    s.SetLogId(log.Id() + 1);
    EXPECT_EQ(log.Text(1), second);
}

// The types are bits that are combined: 0x5 and 0x100 give 0x105. Type 8 is the bit 0x100, and
// type 0 the lowest bit of 0x5, which the reset clears.
TEST(TSessionItem, SamplerLogTypesAccumulateIntoTheDataManager) {
    TLogCapture log;
    TFakeSession s(log.Id(), 0);
    s.AddSamplerLogTypes(0x5);
    s.AddSamplerLogTypes(0x100);
    EXPECT_EQ(s.SamplerLogTypes, 0x105u);
    EXPECT_TRUE(s.GetDataManager()->IsSamplerLogType(8));
    EXPECT_NE(log.Text().find(".AddSamplerLogTypes 00000100 -> 00000105"), std::string::npos);
    s.BaseResetSamplerLogTypes();
    EXPECT_EQ(s.SamplerLogTypes, 0u);
    EXPECT_FALSE(s.GetDataManager()->IsSamplerLogType(0));
}

// Binding an action hands it the current mark at once, so the first true comes from SetAction and
// not from the SetChecked before it. After unbinding, the mark still changes but the action hears
// nothing.
TEST(TSessionItem, CheckMarkIsMirroredIntoTheBoundAction) {
    TFakeSession s;
    TRecordingAction action;
    s.SetChecked(true);
    s.SetAction(&action);
    s.SetChecked(false);
    s.SetAction(nullptr);
    s.SetChecked(true);
    EXPECT_EQ(action.Calls, (std::vector<bool>{true, false}));
    EXPECT_TRUE(s.Checked);
}

TEST(TSessionItem, VirtualChannelTableIsTakenOverWithItsCount) {
    TFakeSession s;
    TOVN_ChannelData table;
    table.Init(5);
    table.SetName(1, "A-B");
    table.SetId(1, "v1");
    table.Count = 2;
    s.SetVirtualChannels(table);
    EXPECT_EQ(s.VirtualChannels.GetName(1), "A-B");
    EXPECT_EQ(s.VirtualChannels.GetId(1), "v1");
    // The session's own table starts with 0xFFFF80 for this channel, so this value shows that the
    // colours are taken over along with names, ids and count.
    EXPECT_EQ(s.VirtualChannels.GetColor(1), 0xEFC4B0);
    EXPECT_EQ(s.VirtualChannels.GetLightColor(1), table.GetLightColor(1));
    EXPECT_EQ(s.VirtualChannels.Count, 2);
}
