/*
 * Checks the settings store through real files: a test writes an ini text into a temporary folder,
 * opens a TQTRSettings on it, calls getters and setters, then looks at the result on disk. The
 * result is read either as single keys from a plain store or through a second TQTRSettings, which
 * shows that a value survives a restart. TSettingsFolder redirects the application folder while it
 * lives, so default paths and the installation's mail file resolve inside the temporary folder.
 * The last tests use TEMailServerLogin directly on a plain TAppSettings, with a key prefix in
 * place of a whole settings file.
 */
#include "core/QTR_Settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "core/AppPaths.h"
#include "fakes/DebugLogCapture.h"
#include "fakes/ReadBackValues.h"
#include "fakes/TempFolder.h"

namespace {

// The executable's folder moved into a private one; the settings file lives there.
class TSettingsFolder {
public:
    // The Folder member is built before this body runs, so its path is valid when it becomes the
    // application folder. The tests form default roots as Dir() + "Debug/", so Dir() has to end
    // with a slash.
    TSettingsFolder() : Folder("qtrsettings") { SetAppDir(Folder.Dir()); }
    // This body runs before the Folder member is destroyed, so the application folder stops
    // pointing there first. Two of these objects alive together would overwrite each other's
    // setting.
    ~TSettingsFolder() { SetAppDir(std::string()); }
    // A copy's destructor would reset the application folder while the first object still depends
    // on it.
    TSettingsFolder(const TSettingsFolder&) = delete;
    TSettingsFolder& operator=(const TSettingsFolder&) = delete;

    std::string IniName() const { return Folder.File("QTR_App_64.ini"); }
    std::unique_ptr<TQTRSettings> Open() const { return std::make_unique<TQTRSettings>(IniName()); }
    // The saved file as a plain store, for looking at single keys.
    std::unique_ptr<TAppSettings> Saved() const {
        auto store = std::make_unique<TAppSettings>();
        // The file is loaded anew at each call, so callers see what is on disk and not what an
        // open TQTRSettings still holds in memory.
        store->LoadFromFile(IniName());
        return store;
    }
    // Strings(i) is the whole "key=value" line, so the key's length plus one is cut off: from
    // "TempUnit=0" nine characters go and "0" remains. "<missing>" keeps an absent key apart from
    // a key that is present with an empty value.
    std::string SavedValue(const std::string& key) const {
        auto store = Saved();
        const int i = store->IndexOfName(key);
        return i < 0 ? std::string("<missing>") : store->Strings(i).substr(key.size() + 1);
    }
    // Only the nine permission bits are kept, so the result compares with octal literals such as
    // 0600. For a file that does not exist, status() gives perms::unknown, which masks to 0777, so
    // a check that group and others have no access fails instead of passing by accident.
    unsigned Mode() const {
        return static_cast<unsigned>(std::filesystem::status(IniName()).permissions()) & 0777;
    }

    // Public, so that tests can write and read other files beside the settings file, such as
    // QTR_Deploy.ini.
    TTempFolder Folder;
};

} // namespace

TEST(TQTRSettings, NewFileSavedFromDefaultsHoldsVersion7AndEveryKeyRead) {
    TSettingsFolder f;
    auto settings = f.Open();
    EXPECT_EQ(settings->IniVersion, 7);
    // The separator comes from the system's format settings, so the expected texts are built from
    // it and hold under a comma locale too.
    const char sep = DefaultFormatSettings().DecimalSeparator;
    EXPECT_EQ(settings->LogTimeFormat, std::string("YYMMDD HHNNSS") + sep + "ZZZ");
    EXPECT_EQ(settings->AppDir, f.Folder.Dir());
    EXPECT_EQ(settings->GetDebugRootFolder(), f.Folder.Dir() + "Debug/");
    EXPECT_EQ(settings->GetLogRootFolder(), f.Folder.Dir() + "Logs/");
    // No setter was called before this, so what the file holds afterwards comes from the defaults
    // alone.
    settings->Save();

    // Whole lines are compared, which also pins the spelling of values: booleans as True and
    // False, TestOptions as eight digits, and empty texts as a key with nothing after the equals
    // sign.
    const std::pair<const char*, std::string> expected[] = {
        {"INI_Version", "7"},
        {"DecSepWin", std::string(1, sep)},
        {"DecSepLog", std::string(1, sep)},
        {"LogTimeSourcePHM", "False"},
        {"LogTimeFormat", std::string("YYMMDD HHNNSS") + sep + "ZZZ"},
        {"LogTimeZoneSystem", "False"},
        {"TempUnit", "0"},
        {"eMail_isDefault", "True"},
        {"eMail_Default_Host", ""},
        {"eMail_Default_Auth", "True"},
        {"eMail_Default_User", ""},
        {"eMail_Default_Pass", ""},
        {"GlobalNomFrequ", "False"},
        {"NomFreq1_4", ""},
        {"NomFreq21_24", ""},
        {"TestOptions", "00000000"},
        {"DebugRootFolder", f.Folder.Dir() + "Debug/"},
        {"LogRootFolder", f.Folder.Dir() + "Logs/"},
    };
    auto saved = f.Saved();
    for (const auto& [key, value] : expected) {
        const int i = saved->IndexOfName(key);
        // A missing key has a negative index, which must not reach Strings(i) below; the assertion
        // ends the test first and names the key.
        ASSERT_GE(i, 0) << key;
        EXPECT_EQ(saved->Strings(i), std::string(key) + "=" + value);
    }
    // Every key once: the store lists nothing twice.
    for (int i = 0; i < saved->Count(); ++i) {
        const std::string& line = saved->Strings(i);
        // If a name stood on two lines, IndexOfName would give the same index for both, so at
        // least one of the two would differ from its own i.
        EXPECT_EQ(saved->IndexOfName(line.substr(0, line.find('='))), i) << line;
    }
}

TEST(TQTRSettings, AnOlderFileKeepsItsVersion) {
    TSettingsFolder f;
    // No other key is given, so the test also covers a file that is only partly filled.
    f.Folder.Write("QTR_App_64.ini", "INI_Version=5\nTempUnit=1\n");
    auto settings = f.Open();
    EXPECT_EQ(settings->IniVersion, 5);
    EXPECT_EQ(settings->TempUnit, 1);
    // The degree sign is the two UTF-8 bytes C2 B0. The literal is split before the letter because
    // F and C are hex digits and would otherwise be read as part of the \x escape.
    EXPECT_EQ(settings->GetTempUnitText(), "\xC2\xB0"
                                           "F");
    settings->SetTempUnit(0);
    EXPECT_EQ(settings->GetTempUnitText(), "\xC2\xB0"
                                           "C");
    settings->Save();
    // Saving does not raise the version to 7. That matters because the stored form of
    // Debug_LogMain is read according to the version, as the tests on the main log level show.
    EXPECT_EQ(f.SavedValue("INI_Version"), "5");
    EXPECT_EQ(f.SavedValue("TempUnit"), "0");
}

TEST(TQTRSettings, MalformedTempUnitAndMainLogLevelReadAsTheirDefaults) {
    // The capture has to exist before the file is opened, since the messages checked below appear
    // while the settings are read.
    TDebugLogCapture log;
    TSettingsFolder f;
    // "warm" is no number at all, while 1e999 is well formed but beyond the range of a double.
    // Both must end in the default and a log line, not in an exception.
    f.Folder.Write("QTR_App_64.ini", "INI_Version=7\nTempUnit=warm\nDebug_LogMain=1e999\n");
    // Declared outside the macro because ASSERT_NO_THROW runs its statement in a block of its own,
    // and the object is needed afterwards.
    std::unique_ptr<TQTRSettings> settings;
    ASSERT_NO_THROW(settings = f.Open());
    EXPECT_EQ(settings->TempUnit, 0);
    EXPECT_EQ(settings->GetDebugLogMain(), 1);
    EXPECT_TRUE(log.Contains("TempUnit=\"warm\" is damaged, read as 0")) << log.Text();
    EXPECT_TRUE(log.Contains("Debug_LogMain=\"1e999\" is damaged, read as 1"));
}

TEST(TQTRSettings, DecSepLogSwitchRewritesTheLogTimeFormat) {
    TSettingsFolder f;
    // Only the separator is given. The default time format is then built with it, which is why a
    // comma stands before ZZZ below.
    f.Folder.Write("QTR_App_64.ini", "DecSepLog=,\n");
    auto settings = f.Open();
    EXPECT_EQ(settings->LogTimeFormat, "YYMMDD HHNNSS,ZZZ");
    EXPECT_EQ(settings->FormatSettings.DecimalSeparator, ',');

    // The result tells whether LogTimeFormat was rewritten: the comma in front of ZZZ became a
    // point.
    EXPECT_TRUE(settings->SetDecSepLog('.'));
    EXPECT_EQ(settings->LogTimeFormat, "YYMMDD HHNNSS.ZZZ");
    EXPECT_EQ(settings->LogFormatSettings.DecimalSeparator, '.');
    // The thousands separator moves to the other character, so the two can never be the same after
    // a switch between point and comma.
    EXPECT_EQ(settings->LogFormatSettings.ThousandSeparator, ',');

    // Setting the separator already in use changes nothing, so the answer is false and the format
    // stays.
    EXPECT_FALSE(settings->SetDecSepLog('.'));
    EXPECT_EQ(settings->LogTimeFormat, "YYMMDD HHNNSS.ZZZ");
    // Only the point and the comma are tried as accepted values in this test; a semicolon is
    // refused and the point stays in force.
    EXPECT_FALSE(settings->SetDecSepLog(';'));
    EXPECT_EQ(settings->LogFormatSettings.DecimalSeparator, '.');

    // A format without the old separator stays as it is, the separator changes.
    settings->SetLogTimeFormat("hh:nn:ss");
    // False here does not mean refused: the separator does change, as the next lines show, but
    // "hh:nn:ss" holds no point to replace. Callers cannot use the result to learn whether the
    // separator was taken.
    EXPECT_FALSE(settings->SetDecSepLog(','));
    EXPECT_EQ(settings->LogTimeFormat, "hh:nn:ss");
    EXPECT_EQ(settings->LogFormatSettings.DecimalSeparator, ',');
    EXPECT_EQ(settings->LogFormatSettings.ThousandSeparator, '.');

    settings->SetDecSepLog('.');
    settings->Save();
    EXPECT_EQ(f.SavedValue("DecSepLog"), ".");
}

TEST(TQTRSettings, WindowDecimalSeparator) {
    TSettingsFolder f;
    // A semicolon is taken when it comes from the file, although the log separator's setter
    // refuses it. It has no natural counterpart, so the thousands separator keeps the system's
    // value.
    f.Folder.Write("QTR_App_64.ini", "DecSepWin=;\n");
    auto settings = f.Open();
    EXPECT_EQ(settings->WinFormatSettings.DecimalSeparator, ';');
    EXPECT_EQ(settings->WinFormatSettings.ThousandSeparator, DefaultFormatSettings().ThousandSeparator);

    // Choosing the comma also turns the thousands separator into a point, as with the log
    // separator.
    settings->SetDecSepWin(',');
    EXPECT_EQ(settings->WinFormatSettings.DecimalSeparator, ',');
    EXPECT_EQ(settings->WinFormatSettings.ThousandSeparator, '.');
    // An unusable character is ignored and leaves the previous choice in place, so the comma is
    // what gets saved.
    settings->SetDecSepWin('x');
    EXPECT_EQ(settings->WinFormatSettings.DecimalSeparator, ',');
    settings->Save();
    EXPECT_EQ(f.SavedValue("DecSepWin"), ",");
}

TEST(TQTRSettings, EmptySeparatorKeysTakeTheSystemSeparator) {
    TSettingsFolder f;
    // The keys are present but empty, which must count the same as absent; there is no first
    // character to take as a separator.
    f.Folder.Write("QTR_App_64.ini", "DecSepWin=\nDecSepLog=\n");
    auto settings = f.Open();
    EXPECT_EQ(settings->WinFormatSettings.DecimalSeparator, DefaultFormatSettings().DecimalSeparator);
    EXPECT_EQ(settings->LogFormatSettings.DecimalSeparator, DefaultFormatSettings().DecimalSeparator);
}

TEST(TQTRSettings, NominalFrequenciesAreWrittenWithTheWindowSeparator) {
    TSettingsFolder f;
    // The two separators differ on purpose: "5,5" in the saved file can then only come from
    // DecSepWin.
    f.Folder.Write("QTR_App_64.ini", "DecSepWin=,\nDecSepLog=.\n");
    auto settings = f.Open();
    settings->SetNomFreq(1, 10e6);
    settings->SetNomFreq(2, 5.5);
    settings->SetNomFreq(24, 1234.25);
    // Channels run from 1 to 24. Writes to 25 and 0 are ignored, and reading them further down
    // gives 0, so an index out of range never touches a neighbouring channel.
    settings->SetNomFreq(25, 99);
    settings->SetNomFreq(0, 99);
    settings->Save();

    // The shortest text that reads back the same.
    EXPECT_EQ(f.SavedValue("NomFreq1_4"), "10000000; 5,5; 0; 0; ");
    // Each key holds four channels, so channel 24 is the fourth number of NomFreq21_24. Every
    // number is followed by "; ", the last one included, and unset channels are written as 0.
    EXPECT_EQ(f.SavedValue("NomFreq21_24"), "0; 0; 0; 1234,25; ");

    auto reread = f.Open();
    EXPECT_DOUBLE_EQ(reread->GetNomFreq(1), 10e6);
    EXPECT_DOUBLE_EQ(reread->GetNomFreq(2), 5.5);
    EXPECT_DOUBLE_EQ(reread->GetNomFreq(24), 1234.25);
    EXPECT_EQ(reread->GetNomFreq(0), 0);
    EXPECT_EQ(reread->GetNomFreq(25), 0);
}

TEST(TQTRSettings, NominalFrequenciesReadBackToTheBit) {
    // Both separators are tried, since the numbers are written with the window separator and must
    // be read back under the same one.
    for (const char* separator : {".", ","}) {
        SCOPED_TRACE(separator);
        TSettingsFolder f;
        f.Folder.Write("QTR_App_64.ini", std::string("DecSepWin=") + separator + "\n");
        auto settings = f.Open();
        // Counted up before use, so the first value goes to channel 1. CReadBackValues may hold at
        // most 24 values here, because later channels would be ignored and read back as 0.
        int channel = 0;
        for (const double v : CReadBackValues)
            settings->SetNomFreq(++channel, v);
        settings->Save();
        const std::string saved = f.Folder.Read("QTR_App_64.ini");

        auto reread = f.Open();
        channel = 0;
        for (const double v : CReadBackValues) {
            ++channel;
            EXPECT_TRUE(SameDouble(reread->GetNomFreq(channel), v)) << channel;
        }
        // Saving what was just read must give the identical file. Otherwise the text would drift a
        // little with each start and save of the program.
        reread->Save();
        EXPECT_EQ(f.Folder.Read("QTR_App_64.ini"), saved);
    }
}

TEST(TQTRSettings, ShortOrMalformedNominalFrequenciesReadAsZero) {
    TSettingsFolder f;
    // NomFreq5_8 mixes a point and a comma and has extra blanks; both numbers are still read. It
    // has only two pieces, so channels 7 and 8 become 0.
    f.Folder.Write("QTR_App_64.ini", "NomFreq5_8=  5.5;   6,25\nNomFreq9_12=1;x;;4; 5; \n");
    auto settings = f.Open();
    // The second key splits at "; " only: "1;x;;4" is one malformed piece, "5" the second.
    const std::pair<int, double> expected[] = {{5, 5.5}, {6, 6.25}, {7, 0},  {8, 0},
                                               {9, 0},   {10, 5},   {11, 0}, {12, 0}};
    for (const auto& [channel, value] : expected)
        EXPECT_DOUBLE_EQ(settings->GetNomFreq(channel), value) << channel;

    f.Folder.Write("QTR_App_64.ini", "NomFreq9_12=1; x; ; 4; 5; \n");
    auto pieces = f.Open();
    // With a blank after each semicolon the same text falls into separate pieces. The bad and the
    // empty piece give 0 without shifting the rest, so 4 lands on channel 12, and the fifth piece
    // has no channel left.
    const std::pair<int, double> split[] = {{9, 1}, {10, 0}, {11, 0}, {12, 4}};
    for (const auto& [channel, value] : split)
        EXPECT_DOUBLE_EQ(pieces->GetNomFreq(channel), value) << channel;
}

TEST(TQTRSettings, MainDebugLogMode) {
    TSettingsFolder f;
    struct TCase {
        const char* File;
        bool Profi;
        int Expected;
    };
    // In a version 5 file the key is a boolean: False means 1, True means 2, and another text such
    // as "2" gives 1 even with Profi set. Without the key, Profi decides between 2 and 1. In a
    // version 7 file the number is taken as it stands, and an empty file follows the rule for the
    // missing key.
    const TCase cases[] = {
        {"INI_Version=5\nDebug_LogMain=False\n", false, 1},
        {"INI_Version=5\nDebug_LogMain=False\n", true, 1},
        {"INI_Version=5\nDebug_LogMain=True\n", false, 2},
        {"INI_Version=5\nDebug_LogMain=2\n", true, 1},
        {"INI_Version=5\n", true, 2},
        {"INI_Version=5\n", false, 1},
        {"INI_Version=7\nDebug_LogMain=0\n", true, 0},
        {"INI_Version=7\nDebug_LogMain=2\n", false, 2},
        {"", false, 1},
        {"", true, 2},
    };
    for (const TCase& c : cases) {
        f.Folder.Write("QTR_App_64.ini", c.File);
        auto settings = f.Open();
        // Set after opening and before the first GetDebugLogMain, and it still counts, so the
        // fallback is chosen when the level is asked for and not while the file is loaded.
        settings->Profi = c.Profi;
        EXPECT_EQ(settings->GetDebugLogMain(), c.Expected) << c.File << " Profi=" << c.Profi;
    }
}

TEST(TQTRSettings, MainDebugLogModeSurvivesARestartInAnOlderFile) {
    TSettingsFolder f;
    // Mode 2 is the critical one: the table in the test before shows that a plain "2" in a version
    // 5 file reads as 1, so the setter has to store the form that belongs to the file's version.
    // Mode 0 is left to the current format below.
    for (int mode : {1, 2}) {
        f.Folder.Write("QTR_App_64.ini", "INI_Version=5\n");
        auto settings = f.Open();
        settings->SetDebugLogMain(mode);
        settings->Save();
        EXPECT_EQ(f.Open()->GetDebugLogMain(), mode);
    }
    // An empty file counts as the current version, where the number itself is stored and 0 is
    // possible.
    f.Folder.Write("QTR_App_64.ini", "");
    auto current = f.Open();
    current->SetDebugLogMain(0);
    current->Save();
    EXPECT_EQ(f.SavedValue("Debug_LogMain"), "0");
    EXPECT_EQ(f.Open()->GetDebugLogMain(), 0);
}

TEST(TQTRSettings, TestOptionsTakeUpToEightCharacters) {
    TSettingsFolder f;
    // The leftmost character is bit 0: "10100001" sets bits 0, 2 and 7, which is 1 + 4 + 128 =
    // 0x85. Characters other than 1 count as 0, so "x1y1" sets bits 1 and 3, giving 0x0A. Anything
    // after the eighth character is ignored, which makes "000000001111" zero.
    const std::pair<const char*, int> cases[] = {{"00000000", 0}, {"10100001", 0x85},  {"1", 0x01},
                                                 {"x1y1", 0x0A},  {"000000001111", 0}, {"11111111", 0xFF}};
    for (const auto& [text, mask] : cases) {
        f.Folder.Write("QTR_App_64.ini", std::string("TestOptions=") + text + "\n");
        EXPECT_EQ(f.Open()->TestOptions, mask) << text;
    }
}

TEST(TQTRSettings, SettersWriteTheirKeys) {
    TSettingsFolder f;
    auto settings = f.Open();
    // Every value set here is the opposite of its default or a different path, so a setter that
    // failed to write its key would show up after the reread.
    settings->SetLogTimeSourcePHM(true);
    settings->SetLogTimeZoneSystem(true);
    settings->SetEMailIsDefault(false);
    settings->SetGlobalNomFrequ(true);
    settings->SetDebugRootFolder("/tmp/dbg/");
    settings->SetLogRootFolder("/tmp/logs/");
    settings->Save();
    auto reread = f.Open();
    EXPECT_TRUE(reread->LogTimeSourcePHM);
    EXPECT_TRUE(reread->LogTimeZoneSystem);
    EXPECT_FALSE(reread->EMailIsDefault);
    EXPECT_TRUE(reread->GlobalNomFrequ);
    EXPECT_EQ(reread->GetDebugRootFolder(), "/tmp/dbg/");
    EXPECT_EQ(reread->GetLogRootFolder(), "/tmp/logs/");
}

TEST(TQTRSettings, DefaultMailAccountComesFromTheInstallation) {
    TSettingsFolder f;
    f.Folder.Write("QTR_Deploy.ini",
                   "eMail_Default_Host=smtp.example.org\neMail_Default_User=notify@example.org\n"
                   "eMail_Default_Pass=0A1B2C3D4E5F607182\nDefaultSenderAddress=qtr@example.org\n");
    // Kept for the comparison at the end of the test, which covers the whole file and not just the
    // keys read from it.
    const std::string deployment = f.Folder.Read("QTR_Deploy.ini");
    auto settings = f.Open();
    const TEMailServerLogin* login = settings->GetEMailDefaultLogin();
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->Host, "smtp.example.org");
    EXPECT_EQ(login->User, "notify@example.org");
    EXPECT_EQ(login->Pass, "0A1B2C3D4E5F607182");
    EXPECT_TRUE(login->ClearPassword.empty());
    // The installation's file has no Auth key. Authentication is on because both user and password
    // are given.
    EXPECT_TRUE(login->Auth);
    EXPECT_EQ(login->Sender, "qtr@example.org");
    settings->Save();
    EXPECT_EQ(f.SavedValue("eMail_Default_Host"), "smtp.example.org");
    EXPECT_EQ(f.SavedValue("eMail_Default_Auth"), "True");
    EXPECT_EQ(f.SavedValue("eMail_Default_Pass"), "0A1B2C3D4E5F607182");
    // DefaultSenderAddress carries no account prefix in the installation's file, but it ends up
    // under the account's own Sender key in the settings.
    EXPECT_EQ(f.SavedValue("eMail_Default_Sender"), "qtr@example.org");
    // The installation's file is only read.
    EXPECT_EQ(f.Folder.Read("QTR_Deploy.ini"), deployment);
}

TEST(TQTRSettings, WithoutAnInstalledHostThereIsNoDefaultAccountAndStartGoesOn) {
    TSettingsFolder f;
    TDebugLogCapture log;
    // What an earlier installation left behind is cleared.
    f.Folder.Write("QTR_App_64.ini",
                   "eMail_Default_Host=old.example.org\neMail_Default_User=old@example.org\n"
                   "eMail_Default_Pass=A1B2C3\n");
    std::unique_ptr<TQTRSettings> settings;
    ASSERT_NO_THROW(settings = f.Open());
    // The member is checked before the getter is called, so opening alone must have left it empty,
    // and the getter must not build an account from the stale keys.
    EXPECT_EQ(settings->EMailDefaultLogin, nullptr);
    EXPECT_EQ(settings->GetEMailDefaultLogin(), nullptr);
    EXPECT_TRUE(log.Contains("no default mail account")) << log.Text();
    // A normal state: no error line, so that error-free logs stay error-free.
    EXPECT_FALSE(log.Contains("ERROR")) << log.Text();
    settings->Save();
    // The keys stay in the file with empty values; had they been removed, SavedValue would return
    // "<missing>".
    EXPECT_EQ(f.SavedValue("eMail_Default_Host"), "");
    EXPECT_EQ(f.SavedValue("eMail_Default_User"), "");
    EXPECT_EQ(f.SavedValue("eMail_Default_Pass"), "");
}

TEST(TQTRSettings, ClearPasswordOfTheInstallationIsNeverStored) {
    TSettingsFolder f;
    TDebugLogCapture log;
    f.Folder.Write("QTR_Deploy.ini", "eMail_Default_Host=smtp.example.org\neMail_Default_User=u\n"
                                     "eMail_Default_Pass=secret!\n");
    // "secret!" contains characters that are not hex digits. The account is still created, with
    // host and user but an empty password.
    auto settings = f.Open();
    ASSERT_NE(settings->GetEMailDefaultLogin(), nullptr);
    EXPECT_EQ(settings->GetEMailDefaultLogin()->Pass, "");
    settings->Save();
    // The whole file is searched rather than one key, so the text may not turn up under any other
    // name either. The log gets the same check below.
    EXPECT_EQ(f.Folder.Read("QTR_App_64.ini").find("secret!"), std::string::npos);
    EXPECT_TRUE(log.Contains("not in enciphered form"));
    EXPECT_EQ(log.Text().find("secret!"), std::string::npos);
}

TEST(TQTRSettings, FileHoldingAPasswordIsReadableByItsOwnerOnly) {
    TSettingsFolder f;
    f.Folder.Write("QTR_App_64.ini", "TempUnit=0\n");
    // The file starts out readable by everyone, so 0600 after Save proves that the rights of an
    // existing file are tightened, not merely chosen at creation.
    std::filesystem::permissions(f.IniName(), std::filesystem::perms(0644));
    auto settings = f.Open();
    auto login = std::make_unique<TEMailServerLogin>();
    login->Host = "mail.example.org";
    login->Pass = "00FF";
    settings->SetEMailConfigLogin(std::move(login));
    settings->Save();
    EXPECT_EQ(f.Mode(), 0600u);
    EXPECT_EQ(f.SavedValue("eMail_Config_Pass"), "00FF");

    std::filesystem::remove(f.IniName());
    // The temporary object is gone at the end of this statement. Without any explicit Save the
    // file must exist by then, because Mode() would give 0777 for a missing one.
    f.Open();
    EXPECT_EQ(f.Mode() & 0077, 0u); // a new file too
}

TEST(TQTRSettings, UserAccountIsBuiltOnFirstUseAndRetriedWhileItFails) {
    TSettingsFolder f;
    auto settings = f.Open();
    // Without a host no account can be built. The second call gives null as well, and the failure
    // is not remembered: once the host is written below, the next call succeeds.
    EXPECT_EQ(settings->GetEMailConfigLogin(), nullptr);
    EXPECT_EQ(settings->GetEMailConfigLogin(), nullptr);
    settings->WriteString("eMail_Config_Host", "mail.example.org");
    TEMailServerLogin* login = settings->GetEMailConfigLogin();
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->Host, "mail.example.org");
    // The same pointer comes back, so the account is built once and kept by the settings; callers
    // must not delete it.
    EXPECT_EQ(settings->GetEMailConfigLogin(), login);
    EXPECT_FALSE(login->Auth);

    // A null account is ignored, so the existing one stays and pointers handed out earlier remain
    // valid.
    settings->SetEMailConfigLogin(nullptr);
    EXPECT_EQ(settings->GetEMailConfigLogin(), login);
}

TEST(TEMailServerLogin, ReadsItsKeysWithTheirDefaults) {
    TSettingsFolder f;
    struct TCase {
        const char* Lines;
        bool Auth;
    };
    // Without an Auth key, authentication is on only if both user and password are present. An
    // explicit key wins in either direction: False despite both, True with neither.
    const TCase cases[] = {
        {"P_Host=h\nP_User=u\nP_Pass=AB\n", true}, {"P_Host=h\nP_User=u\n", false},
        {"P_Host=h\nP_Pass=AB\n", false},          {"P_Host=h\nP_User=u\nP_Pass=AB\nP_Auth=False\n", false},
        {"P_Host=h\nP_Auth=True\n", true},
    };
    for (const TCase& c : cases) {
        f.Folder.Write("m.ini", c.Lines);
        TAppSettings store;
        store.LoadFromFile(f.Folder.File("m.ini"));
        auto login = TEMailServerLogin::CreateFromSettings(store, "P_", "from@example.org");
        EXPECT_EQ(login->Auth, c.Auth) << c.Lines;
        EXPECT_EQ(login->Sender, "from@example.org");
        // Reading also records the defaults: neither key was in the text of every case, yet both
        // are in the store afterwards.
        EXPECT_GE(store.IndexOfName("P_Auth"), 0);
        EXPECT_EQ(store.ReadString("P_Sender", ""), "from@example.org");
    }
}

TEST(TEMailServerLogin, EmptyHostIsASettingsErrorRightAfterReadingIt) {
    TSettingsFolder f;
    TAppSettings store;
    store.Clear();
    // Written as try and catch instead of EXPECT_THROW, because the message is checked too.
    try {
        TEMailServerLogin::CreateFromSettings(store, "P_", "");
        ADD_FAILURE() << "no error";
    } catch (const EMailServerLoginError& e) {
        EXPECT_STREQ(e.what(), "EMailServerLogin settings error");
    }
    // The host is read first and the error comes straight away. Only that one key was recorded, so
    // a failed attempt leaves no further defaults behind.
    ASSERT_EQ(store.Count(), 1);
    EXPECT_EQ(store.Strings(0), "P_Host=");
}

TEST(TEMailServerLogin, SavesItsKeysButNeverAuthOrTheClearPassword) {
    TSettingsFolder f;
    TAppSettings store;
    store.Clear();
    TEMailServerLogin login;
    login.Host = "h";
    login.User = "u";
    login.Pass = "0102";
    login.ClearPassword = "clear";
    login.Sender = "s";
    login.Auth = true;
    login.Port = 587;
    login.SaveSettings(store, "eMail_Config_");
    // The order is part of the check. With exactly five lines expected, neither Auth nor
    // ClearPassword can have been written, although both are set above.
    const std::vector<std::string> expected = {"eMail_Config_User=u", "eMail_Config_Host=h",
                                               "eMail_Config_Pass=0102", "eMail_Config_Sender=s",
                                               "eMail_Config_Port=587"};
    ASSERT_EQ(store.Count(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(store.Strings(i), expected[static_cast<std::size_t>(i)]);
}
