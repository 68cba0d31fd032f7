/*
 * Drives TMultiSamplerDefinition, which names, opens, fills and closes the files of one log,
 * against real files in a temporary folder. A test sampler supplies the PC's clock, fake sessions
 * with device times, and a list of the messages sent on opening and closing. The usual order is
 * CheckNewFile, which closes a file whose day or size is over, then OpenWithHeader for the next
 * one, then WriteData. Reason keeps why the file was changed, and after a failed or forced close
 * WriteHeaderPending says that a header is still due.
 */
#include "logging/App_MultiSamplerDefinition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/AppPaths.h"
#include "fakes/TempFolder.h"
#include "logging/SamplerTestKit.h"

using ::testing::ElementsAre;

namespace {

bool Exists(const std::string& file) {
    return std::filesystem::exists(file);
}

TEST(TMultiProtocolItem, DataIndexRoundsDownToTheSampleUnlessAHairBelowTheNext) {
    const struct {
        double next;
        // Positions count texts, ten to a sample, and the result is the start of a sample: 19.5
        // lies in the second one and gives 10, while 19.95 is close enough to 20 to count as
        // reached. -1 means no position and stays -1.
        std::int32_t index;
    } cases[] = {{19.5, 10}, {19.95, 20}, {25, 20}, {-1, -1}, {0, 0}, {9.9999999, 10}, {30, 30}};
    for (const auto& c : cases) {
        TMultiProtocolItem item;
        item.NextDataIndex = c.next;
        EXPECT_EQ(item.GetDataIndex(), c.index) << c.next;
    }
}

TEST(TMultiSamplerDefinition, FileNamesTakeTheMainSessionsDayAndTheFirstFreeNumber) {
    TTempFolder folder("msdef_names");
    folder.Write("Meas_250307_1.txt", "x");
    folder.Write("Meas_250307_2.txt", "x");
    TTestSampler sampler;
    // The PC's year differs from the device's, so a file name shows which of the two clocks it was
    // taken from.
    sampler.Clock = FixedClock(At(2031, 1, 1));
    sampler.AddFakeSession(0).Time = At(2025, 3, 7, 9, 30);

    TMultiSamplerDefinition meas(-1, OneSessionLog(folder.Dir() + "Meas.txt"), &sampler);
    // Numbers 1 and 2 of that day exist already, so 3 is the first free one.
    EXPECT_EQ(meas.GetNewFileName(), folder.File("Meas_250307_3.txt"));

    auto prepended = OneSessionLog(folder.Dir() + "Meas.txt");
    prepended->PrependDate = true;
    TMultiSamplerDefinition dated(-1, std::move(prepended), &sampler);
    // The date and number now stand in front, and no file of that form exists, so counting starts
    // at 1 despite the two files above.
    EXPECT_EQ(dated.GetNewFileName(), folder.File("250307_1_Meas.txt"));

    // No folder and no extension: the program's folder and ".txt". Without a main
    // session the PC's date names the file.
    SetAppDir(folder.Dir());
    auto data = OneSessionLog("Data");
    // The sampler has no session 5, which leaves this log without a main session.
    data->GetSimple(0)->SessionIndex = 5;
    TMultiSamplerDefinition plain(-1, std::move(data), &sampler);
    EXPECT_EQ(plain.GetNewFileName(), folder.File("Data_310101_1.txt"));
    // The program folder is shared by the whole process and is put back for later tests. The
    // definition keeps the folder it worked out earlier.
    SetAppDir("");
    EXPECT_EQ(plain.Dir, folder.Dir());
    EXPECT_EQ(plain.Ext, ".txt");
}

TEST(TMultiSamplerDefinition, MainSessionWithoutTimeNamesByThePCsDay) {
    TTempFolder folder("msdef_nan");
    TTestSampler sampler;
    sampler.AddFakeSession(0); // no device time yet
    TMultiSamplerDefinition definition(-1, OneSessionLog(folder.Dir() + "Meas.txt"), &sampler);
    EXPECT_EQ(definition.GetNewFileName(), folder.File("Meas_250307_1.txt"));
    definition.OpenWithHeader(nullptr);
    // A device time that is still missing is no new day; otherwise each check would close the
    // file.
    EXPECT_FALSE(definition.CheckNewFile());
}

TEST(TMultiSamplerDefinition, NewDayOfTheMainSessionStartsTheNextFile) {
    TTempFolder folder("msdef_day");
    TTestSampler sampler; // the PC stays on 7 March all along
    TClockedSamplerSession& main = sampler.AddFakeSession(0);
    main.Time = At(2025, 3, 7, 23, 59, 59);
    TMultiSamplerDefinition definition(-1, OneSessionLog(folder.Dir() + "Meas.txt"), &sampler);

    definition.OpenWithHeader(nullptr);
    definition.TimePrefix = "23:59:59 ";
    definition.WriteData(" 1.5");
    // Times count days, so 0.9 / 86400 is nine tenths of a second: 23:59:59.9, still the old day.
    // Rounding to whole seconds would change the file too early.
    main.Time = At(2025, 3, 7, 23, 59, 59) + 0.9 / 86400;
    EXPECT_FALSE(definition.CheckNewFile());
    definition.TimePrefix = "23:59:59.9 ";
    definition.WriteData(" 2.5");

    main.Time = At(2025, 3, 8, 0, 0, 0);
    // CheckNewFile only closes the old file. The caller has to open the next one, whose number
    // starts at 1 again for the new day.
    EXPECT_TRUE(definition.CheckNewFile());
    EXPECT_FALSE(definition.IsOpen());
    EXPECT_EQ(definition.Reason, "New Day");
    definition.OpenWithHeader(nullptr);
    definition.TimePrefix = "00:00:00 ";
    definition.WriteData(" 3.5");

    EXPECT_EQ(folder.Read("Meas_250307_1.txt"), "23:59:59  1.5\r\n23:59:59.9  2.5\r\n");
    EXPECT_EQ(folder.Read("Meas_250308_1.txt"), "00:00:00  3.5\r\n");
    EXPECT_THAT(sampler.Messages, ElementsAre("opened " + folder.File("Meas_250307_1.txt"),
                                              "closed [New Day]: " + folder.File("Meas_250307_1.txt"),
                                              "opened " + folder.File("Meas_250308_1.txt")));
}

TEST(TMultiSamplerDefinition, LineThatFindsTheSizeLimitReachedGoesToTheNextFile) {
    TTempFolder folder("msdef_size");
    TTestSampler sampler;
    sampler.AddFakeSession(0).Time = At(2025, 3, 7);
    auto log = OneSessionLog(folder.Dir() + "Meas.txt");
    // Room for exactly two lines: "PC  1.5" with its line end makes 9 bytes.
    log->SetFileSize(18);
    TMultiSamplerDefinition definition(-1, std::move(log), &sampler);

    for (const char* value : {" 1.5", " 2.5", " 3.5"}) { // 9 bytes a line
        // The size is checked before a line is written, never in the middle of one. The third line
        // finds 18 bytes reached, so it opens file 2; a file may thus end at or above its limit,
        // but its lines stay whole.
        if (!definition.IsOpen() || definition.CheckNewFile()) definition.OpenWithHeader(nullptr);
        definition.WriteData(value);
    }
    EXPECT_EQ(folder.Read("Meas_250307_1.txt"), "PC  1.5\r\nPC  2.5\r\n");
    EXPECT_EQ(folder.Read("Meas_250307_2.txt"), "PC  3.5\r\n");
    EXPECT_EQ(definition.Reason, "File size reached");
}

TEST(TMultiSamplerDefinition, ClosingDeletesAnEmptyFileAndRewindsTheSessions) {
    TTempFolder folder("msdef_close");
    TTestSampler sampler;
    TClockedSamplerSession& session = sampler.AddFakeSession(0);
    session.Time = At(2025, 3, 7);
    TMultiSamplerDefinition definition(-1, OneSessionLog(folder.Dir() + "Meas.txt"), &sampler);
    // Must be the same number as in AddProtocolItem, because the definition finds its reading
    // positions in the sessions by its index.
    definition.SetIndex(3);
    session.AddProtocolItem(3, *definition.LogDefinition->GetSimple(0));
    session.FindProtocolItem(3, sscStandard)->NextDataIndex = 20;

    definition.OpenWithHeader(nullptr);
    // Kept before closing, so that the deletion can be checked by name.
    const std::string empty = definition.CurrentFileName;
    ASSERT_TRUE(Exists(empty));
    definition.SetEnabled(false, "");
    EXPECT_FALSE(Exists(empty));
    EXPECT_EQ(session.FindProtocolItem(3, sscStandard)->NextDataIndex, -1);
    EXPECT_EQ(sampler.Messages.back(), "closed []: " + empty);

    // A file with lines stays; a close with a text is an error message.
    definition.SetEnabled(true, "");
    definition.OpenWithHeader(nullptr);
    definition.WriteData(" 1");
    const std::string kept = definition.CurrentFileName;
    definition.SetEnabled(false, "Device gone");
    // The name has number 1 again, since deleting the empty file freed it.
    EXPECT_EQ(folder.Read("Meas_250307_1.txt"), "PC  1\r\n");
    EXPECT_EQ(sampler.Messages.back(), "closed (Device gone): " + kept);
    // The error text appears in the message alone; Reason is set back for the next start.
    EXPECT_EQ(definition.Reason, "First create");
}

TEST(TMultiSamplerDefinition, ChangedDecimalSeparatorMovesTheLineToTheNextFile) {
    TTempFolder folder("msdef_sep");
    TTestSampler sampler;
    sampler.AddFakeSession(0).Time = At(2025, 3, 7);
    TMultiSamplerDefinition definition(-1, OneSessionLog(folder.Dir() + "Meas.txt", true), &sampler);

    definition.OpenWithHeader(nullptr);
    // The first value with a separator fixes ',' for this file.
    EXPECT_FALSE(definition.WriteData("  12,5"));
    EXPECT_FALSE(definition.WriteData(" -")); // neither separator: no say
    EXPECT_TRUE(definition.IsOpen());
    // True means that the line was not written and the file is closed. The caller must open the
    // next file and write the same line again, as done below; the first file therefore ends
    // without 13.5.
    EXPECT_TRUE(definition.WriteData("  13.5"));
    EXPECT_FALSE(definition.IsOpen());
    EXPECT_EQ(definition.Reason, "Floating point format changed");
    EXPECT_TRUE(definition.WriteHeaderPending);
    EXPECT_EQ(sampler.Messages.back(),
              "closed [Floating point format changed]: " + folder.File("Meas_250307_1.txt"));

    definition.OpenWithHeader(nullptr);
    EXPECT_FALSE(definition.WriteData("  13.5"));
    // A warning's comment holds ", " and must not close a "." log.
    EXPECT_FALSE(definition.WriteData("# # Frequency warning on channel 1, 3 #", true));
    EXPECT_TRUE(definition.IsOpen());
    EXPECT_EQ(definition.DecimalSep, '.');

    EXPECT_EQ(folder.Read("Meas_250307_1.txt"), "PC   12,5\r\nPC  -\r\n");
    EXPECT_EQ(folder.Read("Meas_250307_2.txt"),
              "PC   13.5\r\nPC # # Frequency warning on channel 1, 3 #\r\n");
}

TEST(TMultiSamplerDefinition, FileThatCannotBeCreatedLeavesTheDefinitionClosedUntilTheNextTry) {
    TTempFolder folder("msdef_fail");
    TTestSampler sampler;
    sampler.AddFakeSession(0).Time = At(2025, 3, 7);
    TMultiSamplerDefinition definition(-1, OneSessionLog(folder.Dir() + "gone/Meas.txt", true), &sampler);

    try {
        definition.OpenWithHeader(nullptr);
        // Reached only when no exception was thrown, so a silent failure does not pass the test.
        ADD_FAILURE() << "no error";
    } catch (const ELogFileError& e) {
        EXPECT_EQ(e.Reason, "No such file or directory");
        EXPECT_EQ(e.FileName, folder.File("gone/Meas_250307_1.txt"));
    }
    // The failed try leaves the object as it was before opening, so the same call can simply be
    // repeated once the folder exists.
    EXPECT_FALSE(definition.IsOpen());
    EXPECT_TRUE(definition.WriteHeaderPending);

    std::filesystem::create_directory(folder.File("gone"));
    // The caller supplies the header lines; passing null, as elsewhere, opens the file without
    // writing any.
    const std::vector<std::string> header = {"#Filename:  x"};
    definition.OpenWithHeader(&header);
    EXPECT_TRUE(definition.IsOpen());
    EXPECT_FALSE(definition.WriteHeaderPending);
    EXPECT_EQ(folder.Read("gone/Meas_250307_1.txt"), "#Filename:  x\r\n");
}

TEST(TMultiSamplerDefinition, ChangedDefinitionStartsOverWithItsNewName) {
    TTestSampler sampler;
    TMultiSamplerDefinition definition(-1, OneSessionLog("/logs/a/Meas.dat"), &sampler);
    EXPECT_EQ(definition.Dir, "/logs/a/");
    EXPECT_EQ(definition.BaseName, "Meas");
    EXPECT_EQ(definition.Ext, ".dat");
    definition.TimeSynchro = true;

    definition.ChangeDef(OneSessionLog("/logs/a/Meas.dat", true));
    // The file name is unchanged here, so this counts as a change of a running log. Time
    // synchronisation is dropped and has to be started anew.
    EXPECT_EQ(definition.Reason, "Definition changed");
    EXPECT_TRUE(definition.WriteHeaderPending);
    EXPECT_FALSE(definition.TimeSynchro);

    definition.ChangeDef(OneSessionLog("/logs/b/Other"));
    // Another name makes it a new log: the reason falls back to the first one, and folder, base
    // name and extension are split again.
    EXPECT_EQ(definition.Reason, "First create");
    EXPECT_EQ(definition.Dir, "/logs/b/");
    EXPECT_EQ(definition.BaseName, "Other");
    EXPECT_EQ(definition.Ext, ".txt");
}

} // namespace
