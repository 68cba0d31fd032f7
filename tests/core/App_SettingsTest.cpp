/*
 * Exercises the store of key=value settings, from reading and writing to saving and reloading, and
 * the helpers that turn device values into text. The store keeps its lines in order in memory; a
 * reader that misses its key adds it with the default, so even reading changes what Save writes.
 * Save goes through a temporary file next to the target and adds INI_Version if it is not there.
 * The plain number readers throw EConvertError on a bad text, while those ending in Or log the
 * damage, return the default and put it in place of the text. LoadFromFile or FileName has to name
 * the file before Save.
 */
#include "core/App_Settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "core/App_CommonTypes.h"
#include "fakes/DebugLogCapture.h"
#include "fakes/TempFolder.h"

namespace {

// Counts the lines of a saved file that are exactly the given text.
int CountLines(const std::string& content, const std::string& line) {
    int n = 0;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        // The last line may have no line end; it then runs to the end of the text.
        if (end == std::string::npos) end = content.size();
        if (content.compare(start, end - start, line) == 0) ++n;
        start = end + 1;
    }
    return n;
}

// Moves on by one character after a hit, so overlapping hits count as well: "aa" is found twice in
// "aaa".
int Occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Takes int values so that bytes above 127 can be written as 0xFF without a cast, and appends them
// one by one so that zero bytes do not end the string.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

} // namespace

TEST(TAppSettings, MissingKeyReadTwiceIsAddedOnceAndSaved) {
    TTempFolder dir("appsettings");
    TAppSettings store;
    store.LoadFromFile(dir.File("a.ini"));
    EXPECT_EQ(store.ReadString("Colour", "blue"), "blue");
    // The first read has stored "blue", so the second one finds the key in spite of its other
    // letter case and ignores its own default.
    EXPECT_EQ(store.ReadString("colour", "red"), "blue");
    EXPECT_EQ(store.ReadInteger("Count", 3), 3);
    EXPECT_EQ(store.ReadInteger("Count", 4), 3);
    store.Save();
    const std::string saved = dir.Read("a.ini");
    EXPECT_EQ(CountLines(saved, "Colour=blue"), 1);
    EXPECT_EQ(CountLines(saved, "Count=3"), 1);
    EXPECT_EQ(CountLines(saved, "INI_Version=0"), 1);
    // The whole text is compared to fix the order too: keys as they were first asked for, then the
    // version line that Save adds by itself.
    EXPECT_EQ(saved, "Colour=blue\nCount=3\nINI_Version=0\n");
}

TEST(TAppSettings, TypedReadersAddTheirDefaultsAsText) {
    TAppSettings store;
    // A store without a file starts with an AutoSaveSettings line, which would upset the count
    // below.
    store.Clear();
    EXPECT_EQ(store.ReadInteger("I", -5), -5);
    EXPECT_EQ(store.ReadCardinal("C", 4294967295u), 4294967295u);
    EXPECT_TRUE(store.ReadBool("B", true));
    EXPECT_FALSE(store.ReadBoolean("B2", false));
    EXPECT_EQ(store.ReadChar("Ch", 'x'), 'x');
    EXPECT_EQ(store.ReadFloat("F", 12.5), 12.5);
    EXPECT_TRUE(std::isnan(store.ReadFloat("N", std::nan(""))));
    const char sep = store.FormatSettings.DecimalSeparator;
    // Each default is kept as the text its reader would parse: booleans as True and False, the
    // float with the store's own separator, and NaN as an empty value.
    const std::vector<std::string> expected = {
        "I=-5", "C=4294967295", "B=True", "B2=False", "Ch=x", std::string("F=12") + sep + "5", "N="};
    ASSERT_EQ(store.Count(), static_cast<int>(expected.size()));
    for (int i = 0; i < store.Count(); ++i)
        EXPECT_EQ(store.Strings(i), expected[static_cast<std::size_t>(i)]);
}

TEST(TAppSettings, OnlyTheExactTextTrueIsTrue) {
    struct TCase {
        const char* Value;
        bool Expected;
    };
    const TCase cases[] = {{"True", true},   {"true", false},  {"TRUE", false},  {"1", false},
                           {" True", false}, {"True ", false}, {"False", false}, {"", false}};
    for (const TCase& c : cases) {
        TAppSettings store;
        store.WriteString("Flag", c.Value);
        // The default passed in is the opposite of the expected answer, so a reader that fell back
        // on it would fail.
        EXPECT_EQ(store.ReadBool("Flag", !c.Expected), c.Expected) << "value \"" << c.Value << "\"";
    }
}

TEST(TAppSettings, KeysMatchWithoutCaseAndTheFirstLineWins) {
    TTempFolder dir("appsettings");
    // Mixes both kinds of line end, repeats a key in other letters, has a line without "=" and
    // ends without a line end. All six lines are kept.
    dir.Write("k.ini", "Alpha=1\r\nALPHA=2\nnoequals\nUrl=a=b\r\nEmpty=\nlast=9");
    TAppSettings store;
    store.LoadFromFile(dir.File("k.ini"));
    EXPECT_TRUE(store.Loaded);
    EXPECT_EQ(store.Count(), 6);
    EXPECT_EQ(store.ReadString("alpha", "d"), "1");
    // The value starts after the first "=", so one inside the value survives.
    EXPECT_EQ(store.ReadString("URL", "d"), "a=b");
    // An empty value is still a value: the key exists, and the default is not used.
    EXPECT_EQ(store.ReadString("Empty", "d"), "");
    EXPECT_EQ(store.ReadString("LAST", "d"), "9");
    // A line without "=" never matches: asking for it adds a real key.
    EXPECT_EQ(store.ReadString("noequals", "d"), "d");
    EXPECT_EQ(store.Count(), 7);
    EXPECT_EQ(store.IndexOfName("ALPHA"), 0);
    // Saved with plain line ends, the lines in their order.
    store.Save();
    EXPECT_EQ(dir.Read("k.ini"),
              "Alpha=1\nALPHA=2\nnoequals\nUrl=a=b\nEmpty=\nlast=9\nnoequals=d\nINI_Version=0\n");
}

TEST(TAppSettings, WritingAnEqualValueChangesNothingEvenWithAutoSave) {
    TTempFolder dir("appsettings");
    TAppSettings store;
    store.LoadFromFile(dir.File("w.ini"));
    store.AutoSave = true;
    store.WriteString("Name", "one");
    // No Save is called here; with AutoSave on, the write itself brings the file up to date.
    EXPECT_EQ(dir.Read("w.ini"), "Name=one\nINI_Version=0\n");

    // Changes the file behind the store's back, so that any save in the next two writes would show
    // by replacing this text.
    dir.Write("w.ini", "untouched");
    store.WriteString("Name", "one");
    store.WriteString("name", "one");
    EXPECT_EQ(dir.Read("w.ini"), "untouched");
    // The name and the version line that the first save added. The write to "name" found the
    // existing key and made no new one.
    EXPECT_EQ(store.Count(), 2);

    store.WriteString("Name", "two");
    EXPECT_EQ(dir.Read("w.ini"), "Name=two\nINI_Version=0\n");
}

// Dropping the line would make the key look missing, and the next read would then put its default
// in place of the chosen empty value.
TEST(TAppSettings, EmptyValueKeepsItsLine) {
    TAppSettings store;
    store.Clear();
    store.WriteString("Host", "");
    ASSERT_EQ(store.Count(), 1);
    EXPECT_EQ(store.Strings(0), "Host=");
    store.WriteString("Host", "x");
    store.WriteString("Host", "");
    EXPECT_EQ(store.Strings(0), "Host=");
}

TEST(TAppSettings, ReadFloatAcceptsEitherDecimalSeparator) {
    struct TCase {
        char StoreSeparator;
        const char* Value;
        double Expected;
    };
    // A file written with one separator stays readable for a store set to the other: "12,5" gives
    // 12.5 even where the store uses a point. Exponents and blanks around the number are accepted
    // too.
    const TCase cases[] = {{'.', "12,5", 12.5},     {'.', "12.5", 12.5},   {',', "12.5", 12.5},
                           {',', "12,5", 12.5},     {'.', "-0,25", -0.25}, {'.', "1e3", 1000},
                           {',', "1,5E-3", 0.0015}, {'.', "  7.5 ", 7.5},  {'.', "100", 100}};
    for (const TCase& c : cases) {
        TAppSettings store;
        store.FormatSettings.DecimalSeparator = c.StoreSeparator;
        store.WriteString("F", c.Value);
        EXPECT_DOUBLE_EQ(store.ReadFloat("F", 0), c.Expected)
            << c.Value << " with '" << c.StoreSeparator << "'";
    }
}

TEST(TAppSettings, MalformedNumbersRaiseConversionErrors) {
    struct TCase {
        const char* Value;
        const char* Message;
        int Reader; // 0 integer, 1 cardinal, 2 float
    };
    // ReadInteger takes 32 bits, so 2147483648, one more than the largest, is refused with the
    // same message as a text that is no number.
    const TCase cases[] = {{"12x", "\"12x\" is an invalid integer", 0},
                           {"2147483648", "\"2147483648\" is an invalid integer", 0},
                           {"", "\"\" is an invalid integer", 0},
                           {"abc", "\"abc\" is an invalid integer", 1},
                           {"abc", "\"abc\" is an invalid float", 2},
                           {"1.2.3", "\"1.2.3\" is an invalid float", 2}};
    for (const TCase& c : cases) {
        TAppSettings store;
        store.WriteString("V", c.Value);
        try {
            if (c.Reader == 0) store.ReadInteger("V", 0);
            if (c.Reader == 1) store.ReadCardinal("V", 0);
            if (c.Reader == 2) store.ReadFloat("V", 0);
            // Reached only if the reader returned, since a throw leaves the block before it.
            ADD_FAILURE() << "no error for " << c.Value;
        } catch (const EConvertError& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
    }
}

TEST(TAppSettings, DamagedNumbersReadAsTheirDefaultWithOneErrorLineEach) {
    struct TCase {
        const char* Value;
        // 0 integer 1..4, 1 cardinal, 2 float 0..10, 3 float with NaN allowed, 4 int64 0..
        int Reader;
        bool Damaged;
    };
    // A number outside the range counts as damaged just like a word: 0 and 5 both miss 1..4.
    // Reader 1 still takes -1 but refuses 4294967296, which the plain ReadCardinal cuts down to 0.
    // An empty text is NaN for the float readers, and so damaged unless the last argument allows
    // NaN.
    const TCase cases[] = {{"3", 0, false},
                           {" 4", 0, false},
                           {"", 0, true},
                           {"x", 0, true},
                           {"5", 0, true},
                           {"0", 0, true},
                           {"1e999", 0, true},
                           {"12345678901234567890123456789012345678901", 0, true},
                           {"4294967295", 1, false},
                           {"-1", 1, false},
                           {"4294967296", 1, true},
                           {"abc", 1, true},
                           {"2.5", 2, false},
                           {"2,5", 2, false},
                           {"", 2, true},
                           {"1e999", 2, true},
                           {"11", 2, true},
                           {"INF", 2, true},
                           {"", 3, false},
                           {"ten", 3, true},
                           {"5000000000", 4, false},
                           {"-5", 4, true},
                           {"lots", 4, true}};
    for (const TCase& c : cases) {
        TDebugLogCapture log;
        TAppSettings store;
        store.FileName = "damaged.ini";
        store.WriteString("Key", c.Value);
        // The defaults 2, 7, 1.5 and 8 differ from what the undamaged texts of their reader give,
        // so getting one back means that the text was refused.
        bool keptDefault = false;
        if (c.Reader == 0) keptDefault = store.ReadIntegerOr("Key", 2, 1, 4) == 2;
        if (c.Reader == 1) keptDefault = store.ReadCardinalOr("Key", 7) == 7;
        if (c.Reader == 2) keptDefault = store.ReadFloatOr("Key", 1.5, 0, 10) == 1.5;
        if (c.Reader == 3) keptDefault = store.ReadFloatOr("Key", 1.5, 0, 10, true) == 1.5;
        if (c.Reader == 4) keptDefault = store.ReadInt64Or("Key", 8, 0) == 8;
        EXPECT_EQ(keptDefault, c.Damaged) << c.Value;
        const std::string line = "damaged.ini: Key=\"" + std::string(c.Value) + "\" is damaged";
        EXPECT_EQ(log.Contains(line), c.Damaged) << c.Value << "\n" << log.Text();
        if (!c.Damaged) continue;
        // The default replaces the damaged text, so the next read is quiet and a
        // save repairs the file.
        const std::string before = log.Text();
        if (c.Reader == 0) store.ReadIntegerOr("Key", 2, 1, 4);
        // Also rereads the int64 cases: their line now holds 8, which lies within 0..10 and so
        // raises no new message.
        if (c.Reader >= 2) store.ReadFloatOr("Key", 1.5, 0, 10);
        EXPECT_EQ(log.Text(), before) << c.Value;
    }
    TAppSettings store;
    store.WriteString("N", "");
    EXPECT_TRUE(std::isnan(store.ReadFloatOr("N", 1, 0, 10, true)));
    EXPECT_EQ(store.ReadIntegerOr("Missing", 9), 9);
    // The missing key was added as "9" by the read above, so the other default given here is not
    // used.
    EXPECT_EQ(store.ReadString("Missing", "?"), "9");
}

TEST(TAppSettings, SaveReplacesTheFileWholeThroughATemporaryFile) {
    TTempFolder folder("settingsave");
    const std::string name = folder.File("app.ini");
    folder.Write("app.ini", "Old=1\n");
    TAppSettings store;
    store.LoadFromFile(name);
    store.WriteString("New", "2");
    store.Save();
    EXPECT_EQ(folder.Read("app.ini"), "Old=1\nNew=2\nINI_Version=0\n");
    EXPECT_FALSE(std::filesystem::exists(name + ".tmp"));
    // When the temporary file cannot be written the old file stays as it was.
    std::filesystem::create_directory(name + ".tmp");
    // The new key is held in memory while the save fails, and the file keeps the text of the last
    // good save.
    store.WriteString("Lost", "3");
    EXPECT_FALSE(store.Save());
    EXPECT_EQ(folder.Read("app.ini"), "Old=1\nNew=2\nINI_Version=0\n");
}

// Tests may run as root, whom permissions do not stop: a folder in the way of
// the temporary file, or of the file itself, makes the write really fail.
TEST(TAppSettings, AFailingSaveSaysSoOncePerRunOfFailures) {
    // A folder in place of app.ini.tmp stops the first step, creating the temporary file. One in
    // place of app.ini lets that step pass and stops the second, putting the new file in the old
    // one's place.
    struct TCase {
        const char* Blocked; // what a folder takes the place of
        const char* Reason;
    };
    const TCase cases[] = {{"app.ini.tmp", "cannot create "}, {"app.ini", "cannot replace "}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Blocked);
        TTempFolder folder("settingfail");
        const std::string name = folder.File("app.ini");
        TDebugLogCapture log;
        TAppSettings store;
        store.LoadFromFile(name);
        store.WriteString("Kept", "1");
        // A good save comes first, so that app.ini exists and the failures below start a new run.
        ASSERT_TRUE(store.Save());
        EXPECT_FALSE(store.SaveFailing());

        const auto block = [&] {
            // A folder cannot be created where a file stands, so that goes first. The folder
            // within keeps the blocking one from being empty, as an empty folder can be removed
            // like a file.
            std::filesystem::remove(folder.File(c.Blocked));
            std::filesystem::create_directories(folder.File(c.Blocked) + "/inside");
        };
        block();
        // Three failures with three different values must leave a single line in the log, while
        // SaveFailing and SaveErrorText go on telling of the trouble.
        for (int second = 0; second < 3; ++second) {
            store.WriteString("Counter", std::to_string(second));
            EXPECT_FALSE(store.Save());
        }
        EXPECT_TRUE(store.SaveFailing());
        EXPECT_NE(store.SaveErrorText().find(c.Reason), std::string::npos) << store.SaveErrorText();
        EXPECT_EQ(Occurrences(log.Text(), "TAppSettings.Save failed: " + std::string(c.Reason)), 1)
            << log.Text();
        EXPECT_EQ(store.ReadString("Counter", ""), "2"); // nothing of the setup is lost

        // Writable again: the next save keeps everything and ends the run of failures.
        std::filesystem::remove_all(folder.File(c.Blocked));
        ASSERT_TRUE(store.Save());
        // Success resets the flag and the text; without that, the next failure would pass for part
        // of the old run and not be logged.
        EXPECT_FALSE(store.SaveFailing());
        EXPECT_EQ(store.SaveErrorText(), "");
        EXPECT_NE(folder.Read("app.ini").find("Counter=2\n"), std::string::npos);
        block();
        EXPECT_FALSE(store.Save());
        EXPECT_EQ(Occurrences(log.Text(), "TAppSettings.Save failed: "), 2)
            << "a new run of failures is told again";
        std::filesystem::remove_all(folder.File(c.Blocked));
    }
}

TEST(TAppSettings, CardinalKeepsTheLow32Bits) {
    TAppSettings store;
    store.WriteString("A", "-1");
    store.WriteString("B", "4294967296");
    store.WriteString("C", "4294967295");
    // The number is taken modulo 2 to the power of 32: -1 becomes 4294967295, and 4294967296
    // becomes 0 and not the default 7.
    EXPECT_EQ(store.ReadCardinal("A", 0), 4294967295u);
    EXPECT_EQ(store.ReadCardinal("B", 7), 0u);
    EXPECT_EQ(store.ReadCardinal("C", 0), 4294967295u);
}

TEST(TAppSettings, FloatsRoundTripAndNaNIsEmpty) {
    const double values[] = {0.1, -3.25, 1e20, 1.5e-7, 123456789.123456, 0};
    // The value is written and read with the same separator, and the one key is overwritten each
    // time, so a leftover from the value before would show.
    for (char sep : {'.', ','}) {
        TAppSettings store;
        store.FormatSettings.DecimalSeparator = sep;
        for (double v : values) {
            store.WriteFloat("F", v);
            EXPECT_DOUBLE_EQ(store.ReadFloat("F", -1), v) << "separator '" << sep << "'";
        }
        // The key exists with an empty value, which reads as NaN and not as the default 1.
        store.WriteFloat("F", std::nan(""));
        EXPECT_EQ(store.Strings(store.IndexOfName("F")), "F=");
        EXPECT_TRUE(std::isnan(store.ReadFloat("F", 1)));
    }
    TAppSettings comma;
    comma.FormatSettings.DecimalSeparator = ',';
    comma.WriteFloat("F", 2.5);
    EXPECT_EQ(comma.Strings(comma.IndexOfName("F")), "F=2,5");
}

TEST(TAppSettings, EveryFiniteFloatAndInfinityReadBackEqual) {
    const double inf = std::numeric_limits<double>::infinity();
    // These are easily lost in a text with too few digits. The largest double, cut to 15 digits,
    // rounds up to 1.79769313486232e308, which is out of range when read back, and 0.1 + 0.2 needs
    // 17 digits to stay apart from 0.3.
    const double values[] = {std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min(),
                             0.1 + 0.2,
                             1.0 / 3.0,
                             9007199254740993.0,
                             inf,
                             -inf};
    TTempFolder dir("appsettings-floats");
    for (char sep : {'.', ','}) {
        const std::string file = dir.File(std::string("f") + sep + ".ini");
        {
            // The block ends this store before the next one loads, so the values can only come
            // from the file.
            TAppSettings store;
            store.FormatSettings.DecimalSeparator = sep;
            store.FileName = file;
            for (std::size_t i = 0; i < std::size(values); ++i)
                store.WriteFloat("F" + std::to_string(i), values[i]);
            // A default takes the same way to the file as a written value, so it has to survive as
            // well.
            store.ReadFloat("D", inf);
            store.Save();
        }
        // What was written must never make the next start fail.
        TAppSettings next;
        next.FormatSettings.DecimalSeparator = sep;
        next.LoadFromFile(file);
        ASSERT_EQ(next.LoadError, 0);
        for (std::size_t i = 0; i < std::size(values); ++i)
            EXPECT_EQ(next.ReadFloat("F" + std::to_string(i), 0), values[i])
                << "separator '" << sep << "', value " << i;
        // The default 0 would show if the infinity stored as a default had not been saved.
        EXPECT_EQ(next.ReadFloat("D", 0), inf);
    }
    TAppSettings plain;
    plain.WriteFloat("F", 0.1);
    // Exactness must not make simple numbers long: 0.1 is stored as it is and not with 17 digits.
    EXPECT_EQ(plain.Strings(plain.IndexOfName("F")), "F=0.1");
}

TEST(TAppSettings, IniVersionOnlyRises) {
    TAppSettings fresh;
    EXPECT_EQ(fresh.GetINIVersion(), 0);
    // Asking for the version adds its line, just as the other readers add a missing key.
    EXPECT_EQ(fresh.Strings(fresh.IndexOfName("INI_Version")), "INI_Version=0");
    fresh.SetINIVersion(7);
    EXPECT_EQ(fresh.GetINIVersion(), 7); // the file's 0 is below the held version
    // A lower version is ignored, so the held one stays at 7.
    fresh.SetINIVersion(3);
    EXPECT_EQ(fresh.IniVersion, 7);

    // A damaged version is a damaged number like any other: read as none, never a refusal.
    for (const char* damaged : {"abc", "", "-3", "99999999999"}) {
        TDebugLogCapture log;
        TAppSettings store;
        // Nothing is loaded from this name; it is there to appear in the log line.
        store.FileName = "v.ini";
        store.WriteString("INI_Version", damaged);
        // Two of the texts are no numbers at all. -3 and 99999999999 are, but they lie outside the
        // accepted range and are treated the same way.
        EXPECT_EQ(store.GetINIVersion(), 0) << damaged;
        EXPECT_TRUE(log.Contains("v.ini: INI_Version=\"" + std::string(damaged) + "\" is damaged, read as 0"))
            << log.Text();
    }

    TTempFolder dir("appsettings");
    dir.Write("v.ini", "INI_Version=5\n");
    TAppSettings old;
    old.LoadFromFile(dir.File("v.ini"));
    // Reading raises the held version from its start to the file's 5, and the save below keeps
    // that line as it is.
    EXPECT_EQ(old.GetINIVersion(), 5);
    EXPECT_EQ(old.IniVersion, 5);
    old.Save();
    EXPECT_EQ(dir.Read("v.ini"), "INI_Version=5\n");
}

TEST(TAppSettings, DeleteKeysWithPrefixComparesExactBytes) {
    TAppSettings store;
    store.Clear();
    for (const char* line : {"View_1_Id", "View_12_Id", "view_1_Left", "Main_Left", "View_1_Top"})
        store.WriteString(line, "1");
    // Unlike the lookup of keys, this respects letter case, so view_1_Left stays. It is a plain
    // comparison of the beginning, so View_12_Id goes as well; a caller who means view 1 alone has
    // to pass "View_1_".
    store.DeleteKeysWithPrefix("View_1");
    ASSERT_EQ(store.Count(), 2);
    EXPECT_EQ(store.Strings(0), "view_1_Left=1");
    EXPECT_EQ(store.Strings(1), "Main_Left=1");
}

TEST(TAppSettings, MissingFileIsCreatedAndAnUncreatableOneLeavesTheLines) {
    TTempFolder dir("appsettings");
    TAppSettings store;
    store.LoadFromFile(dir.File("new.ini"));
    // No error, because an empty file could be created, but Loaded stays false, as there was
    // nothing to read.
    EXPECT_EQ(store.LoadError, 0);
    EXPECT_FALSE(store.Loaded);
    EXPECT_TRUE(std::filesystem::exists(dir.File("new.ini")));

    store.WriteString("Keep", "me");
    store.LoadFromFile(dir.File("no/such/folder.ini"));
    // The folders are missing, so the file can be neither read nor created. The load then gives up
    // without clearing what the store held before.
    EXPECT_EQ(store.LoadError, ENOENT);
    EXPECT_FALSE(store.Loaded);
    EXPECT_EQ(store.ReadString("Keep", ""), "me");
    // Saving to that place fails quietly and keeps the lines.
    store.Save();
    EXPECT_EQ(store.ReadString("Keep", ""), "me");
}

TEST(TAppSettings, StoreWithoutFileStartsWithAutoSaveSwitchOff) {
    TTempFolder dir("appsettings");
    TAppSettings store;
    EXPECT_FALSE(store.AutoSave);
    store.WriteString("Data", "1");
    store.SaveAs(dir.File("index.ini"));
    // The switch line is there before the first write, so it comes ahead of Data.
    EXPECT_EQ(dir.Read("index.ini"), "AutoSaveSettings=False\nData=1\nINI_Version=0\n");
}

TEST(TAppSettings, LineBreakInAValueCannotAddAKey) {
    TTempFolder dir("appsettings");
    TAppSettings store;
    store.LoadFromFile(dir.File("n.ini"));
    // Written as it is, this value would turn into a second line, INI_Version=99, on the next
    // load. CR and LF each become a blank, hence the two blanks in the text read back.
    store.WriteString("NickName", "box\r\nINI_Version=99");
    // A default is stored too and needs the same treatment.
    store.ReadString("Other", "a\nTempUnit=1");
    store.Save();

    TAppSettings reread;
    reread.LoadFromFile(dir.File("n.ini"));
    // NickName, Other and the version line that Save added; a fourth line would mean that a break
    // got through.
    EXPECT_EQ(reread.Count(), 3);
    EXPECT_EQ(reread.ReadString("NickName", ""), "box  INI_Version=99");
    EXPECT_EQ(reread.ReadString("Other", ""), "a TempUnit=1");
    EXPECT_EQ(reread.GetINIVersion(), 0);
    EXPECT_EQ(reread.IndexOfName("TempUnit"), -1);
}

TEST(App_Settings, BigEndianValuesToText) {
    const char sep = DefaultFormatSettings().DecimalSeparator;
    // Builds a column of 15 characters with the semicolon included: "1.000;" has six, so nine
    // blanks go before it. The text must not be longer than 15, or the count of blanks would wrap
    // around.
    auto value = [sep](const char* whole, const char* decimals) {
        std::string s = std::string(whole) + sep + decimals + ";";
        return std::string(15 - s.size(), ' ') + s;
    };
    struct TCase {
        std::string Bytes;
        std::int32_t Divisor;
        std::string Expected;
    };
    // Four bytes at a time form a signed number, highest byte first, which is divided by the
    // divisor: 0, 0, 3, 0xE8 is 1000 and gives 1.000 with 1000. Four bytes of 0xFF are not shown
    // as -1 but as 0.000, and so is any value here with a divisor of 0. Fewer than four bytes at
    // the end give nothing.
    const TCase cases[] = {
        {Bytes({0, 0, 3, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF}), 1000, value("1", "000") + value("0", "000")},
        {Bytes({0xFF, 0xFF, 0xFC, 0x18}), 1000, value("-1", "000")},
        {Bytes({0, 0, 0x30, 0x39, 0x12}), 1000, value("12", "345")}, // the odd byte is ignored
        {Bytes({0, 0, 0, 0, 0, 0, 0, 0}), 1000, value("0", "000") + value("0", "000")},
        {Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 1, value("0", "000") + value("0", "000")},
        {Bytes({0, 0, 0, 7}), 0, value("0", "000")},
        {Bytes({0, 0, 0}), 1000, ""},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(BigEndianValuesToText(c.Bytes, c.Divisor), c.Expected);

    std::string many;
    // Thirty values go in and the first 24 come out; the other six are dropped without a message.
    for (int i = 0; i < 30; ++i)
        many += Bytes({0, 0, 0, i + 1});
    std::string expected;
    for (int i = 0; i < 24; ++i)
        expected += value(std::to_string(i + 1).c_str(), "000");
    EXPECT_EQ(BigEndianValuesToText(many, 1), expected);
}

TEST(App_Settings, HardwareWordTexts) {
    struct TCase {
        std::uint16_t Word;
        const char* Type;
        const char* Options;
    };
    // 0xFFFF as a whole means unknown, although it has all bits set. Bit 3 adds serial to the
    // options but nothing to the type, as 0x0001 and 0x0009 show. With bit 3 alone, no name comes
    // before it and the options text starts with its comma.
    const TCase cases[] = {
        {0xFFFF, "unknown", "unknown"},
        {0x0000, "", ""},
        {0x0001, "PHM", "PHM"},
        {0x0009, "PHM", "PHM, serial"},
        {0x0008, "ZR9", ", serial"},
        {0x0002, "IVC, U", "IVC, IVC"},
        {0x0003, "PHM, U", "PHM, IVC"},
        {0x40F5, "PHM, S, Bit4, Bit5, Bit6, Bit7, F", "PHM, VBX, analog, CAN, static IP, Bit7"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(HardwareTypeToStr(c.Word), c.Type) << std::hex << c.Word;
        EXPECT_EQ(HardwareOptionsToStr(c.Word), c.Options) << std::hex << c.Word;
    }
    // Bit 13 and bit 0 are both needed; the next two checks each leave one of them out.
    EXPECT_TRUE(HasPhmCommandSet(0x2001));
    EXPECT_FALSE(HasPhmCommandSet(0x2000));
    EXPECT_FALSE(HasPhmCommandSet(0x0001));
    // Bits count from 0, so bit 2 is the value 4.
    EXPECT_TRUE(HwTypeHasBit2(0x0004));
    EXPECT_FALSE(HwTypeHasBit2(0x0003));
}

TEST(App_Settings, SerialRateLimitsByValuesPerLine) {
    // n, limit of a PHM2 line, limit of any other device.
    const int cases[][3] = {{1, 0, 2},  {5, 0, 2},  {6, 1, 2},  {7, 1, 3},  {11, 1, 3},
                            {12, 2, 3}, {14, 2, 3}, {15, 2, 4}, {25, 2, 4}, {0, 2, 4}};
    for (const auto& c : cases) {
        // The tables are indexed by n itself, and at() throws on an n beyond the end where plain
        // indexing would read past it.
        EXPECT_EQ(CSerialMinRatePhm2.at(static_cast<std::size_t>(c[0])), c[1]) << "n=" << c[0];
        EXPECT_EQ(CSerialMinRate.at(static_cast<std::size_t>(c[0])), c[2]) << "n=" << c[0];
    }
    // Names and durations are two arrays tied by position, so a new interval needs its entry at
    // the same place in both. From 1000 ms on the name is in seconds, cut to whole ones: 1500
    // would have to be called "1s".
    for (std::size_t i = 0; i < CIntervalMs.size(); ++i) {
        const std::string name(CIntervalNames[i]);
        const int ms = CIntervalMs[i];
        EXPECT_EQ(name, ms < 1000 ? std::to_string(ms) + "ms" : std::to_string(ms / 1000) + "s");
    }
}
