/*
 * Checks the description of one log file, TLogDefinition, and the contributions it owns,
 * TSimpleLogDefinition. The first tests work on objects in memory: channel texts, column type
 * bits, list handling, deep copies and queries. The settings tests fill a TAppSettings store,
 * build a definition from it with CreateFromSettings under a key prefix, and then look at both the
 * object and the store, because reading also adds missing keys. The store's version decides
 * whether column types come from the single number under LogType or from the bit set under
 * LogTypes, so a test that needs the old form sets the version before reading.
 */
#include "logging/App_LogDefinition.h"

#include <gtest/gtest.h>

#include "core/App_Settings.h"

namespace {

// Goes through SetEnabledString, so channels are stated as the same 0/1 texts the class parses:
// "01" switches on the second channel alone. A group left empty stays all off.
TLogChannelGroups Groups(const std::string& g1, const std::string& g2 = "", const std::string& g3 = "",
                         const std::string& g4 = "") {
    TSimpleLogDefinition simple;
    simple.SetEnabledString(1, g1);
    simple.SetEnabledString(2, g2);
    simple.SetEnabledString(3, g3);
    simple.SetEnabledString(4, g4);
    return simple.Enabled;
}

// Unless a test says otherwise, the first channel of group 1 is on. CopiesAreDeep relies on this
// when it asks the original for a group-1 channel after changing the copy.
std::unique_ptr<TSimpleLogDefinition> Simple(std::int32_t session, std::uint32_t types, bool copy = false,
                                             TSamplerStringClass stream = sscStandard,
                                             const TLogChannelGroups& enabled = Groups("1")) {
    return std::make_unique<TSimpleLogDefinition>(session, types, copy, stream, enabled);
}

// Searches the stored lines directly, since reading through CreateFromSettings would add missing
// keys and so alter what is being checked. The cut is at the first '=', so a value holding another
// one, such as "phase, 2=b.txt", comes back whole. "<missing>" keeps an absent key apart from an
// empty value.
std::string Value(const TAppSettings& settings, const std::string& key) {
    const int index = settings.IndexOfName(key);
    if (index < 0) return "<missing>";
    const std::string& line = settings.Strings(index);
    return line.substr(line.find('=') + 1);
}

} // namespace

TEST(SamplerStringClass, NamesTheFiveStreamsAndNothingElse) {
    EXPECT_EQ(SamplerStringClassName(sscStandard), "Standard");
    EXPECT_EQ(SamplerStringClassName(sscAvgShort), "AvgShort");
    EXPECT_EQ(SamplerStringClassName(sscAvgLong), "AvgLong");
    EXPECT_EQ(SamplerStringClassName(sscVirtual), "Virtual");
    EXPECT_EQ(SamplerStringClassName(sscSpecial), "Special");
    // The enum's values run from 0 to 4; 5 and 255 stand for numbers beyond it and must give an
    // empty name instead of a wrong one.
    EXPECT_EQ(SamplerStringClassName(static_cast<TSamplerStringClass>(5)), "");
    EXPECT_EQ(SamplerStringClassName(static_cast<TSamplerStringClass>(255)), "");
}

TEST(TSimpleLogDefinition, ChannelGroupTexts) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"1101", "110100000000000000000000"},
        {"", "000000000000000000000000"},
        {"1x1Y 1", "101001000000000000000000"},       // anything but "1" is off
        {std::string(30, '1'), std::string(24, '1')}, // beyond the 24th is ignored
        {"000000000000000000000001", "000000000000000000000001"},
    };
    for (const Case& c : cases) {
        TSimpleLogDefinition simple;
        // Group 2 starts all on, so each text must also switch off the channels it does not
        // mention. On a fresh, all-off object "1101" would pass even if the rest were left
        // untouched.
        simple.SetEnabledString(2, std::string(24, '1'));
        simple.SetEnabledString(2, c.text);
        EXPECT_EQ(simple.GetEnabledString(2), c.expected) << '"' << c.text << '"';
        EXPECT_EQ(simple.GetEnabledString(1), std::string(24, '0'));
    }

    TSimpleLogDefinition simple;
    simple.SetEnabledString(4, "1");
    // Group numbers in the methods count from 1 while the array counts from 0: group 4 is
    // Enabled[3], and its first channel is [0].
    EXPECT_TRUE(simple.Enabled[3][0]);
    // Groups outside 1 to 4 are ignored on writing and read as an empty text. The checks after the
    // loop prove that no such write landed in a real group.
    for (std::int32_t group : {0, 5, -1}) {
        simple.SetEnabledString(group, std::string(24, '1'));
        EXPECT_EQ(simple.GetEnabledString(group), "") << group;
    }
    EXPECT_EQ(simple.GetEnabledString(4), "100000000000000000000000");
    for (std::int32_t group : {1, 2, 3})
        EXPECT_EQ(simple.GetEnabledString(group), std::string(24, '0'));
}

TEST(TSimpleLogDefinition, LogTypeBitsOnlyInsideTheSet) {
    TSimpleLogDefinition simple;
    // Numbers outside 0 to 31 have no bit in the 32-bit set. Shifting by them would be undefined
    // in C++, so they must be turned away before any shift.
    for (std::int32_t n : {-1, 32, 100})
        simple.AddLogType(n);
    EXPECT_EQ(simple.LogTypes, 0u);
    simple.AddLogType(0);
    simple.AddLogType(17);
    simple.AddLogType(31);
    // Bit 31 is 0x80000000, bit 17 is 0x00020000 and bit 0 is 0x00000001; together they give
    // 0x80020001.
    EXPECT_EQ(simple.LogTypes, 0x80020001u);
    EXPECT_TRUE(simple.HasLogType(31));
    EXPECT_TRUE(simple.HasLogType(17));
    EXPECT_FALSE(simple.HasLogType(16));
    // With all bits set, a shift count that wraps around would show: 32 would be answered from bit
    // 0 and 33 from bit 1, both wrongly true.
    simple.LogTypes = 0xFFFFFFFFu;
    for (std::int32_t n : {-1, 32, 33, 64})
        EXPECT_FALSE(simple.HasLogType(n)) << n;
}

TEST(TSimpleLogDefinition, ToStringShowsEveryField) {
    TSimpleLogDefinition simple(2, 0x2Au, true, sscAvgLong, Groups("11", "", "", "0001"));
    EXPECT_EQ(simple.ReportFactor, 0.0);
    EXPECT_EQ(simple.ToString(), "Session=2/True StringClass=AvgLong Types=0000002A ReportFactor=0"
                                 " Enabled[1]=110000000000000000000000 Enabled[2]=000000000000000000000000"
                                 " Enabled[3]=000000000000000000000000 Enabled[4]=000100000000000000000000");
    // 0.1 has no exact binary form, yet the text must show the short "0.1" and not a long row of
    // digits.
    simple.ReportFactor = 0.1;
    simple.SourceCopy = false;
    simple.LogTypes = 0xABCDEF01u;
    // A stream number without a name leaves the text after "StringClass=" empty; the fields behind
    // it still follow.
    simple.StringClass = static_cast<TSamplerStringClass>(9);
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means
    // that the text starts with this part.
    EXPECT_EQ(simple.ToString().rfind(
                  "Session=2/False StringClass= Types=ABCDEF01 ReportFactor=0.1 Enabled[1]=", 0),
              0u);
    simple.ReportFactor = 2.5;
    EXPECT_NE(simple.ToString().find(" ReportFactor=2.5 "), std::string::npos);
}

TEST(TLogDefinition, CreateHoldsTheFirstContributionWithEverythingOff) {
    auto first = Simple(1, 8);
    // The address is taken before the move, because the unique_ptr is empty afterwards. Ownership
    // passes to the definition, but the object itself stays where it is.
    const TSimpleLogDefinition* firstPtr = first.get();
    TLogDefinition definition(std::move(first));
    EXPECT_EQ(definition.SimpleCount(), 1);
    EXPECT_EQ(definition.GetSimple(0), firstPtr);
    EXPECT_FALSE(definition.AddHeader || definition.Enabled || definition.PrependDate ||
                 definition.DifferentDevices || definition.SyncTime);
    EXPECT_EQ(definition.GetFileName(), "");
    EXPECT_EQ(definition.GetFileSize(), 0);
}

TEST(TLogDefinition, ListOfContributions) {
    TLogDefinition definition(Simple(0, 1));
    definition.AddSimple(Simple(1, 2));
    definition.AddSimple(Simple(2, 4));
    // A null contribution is not stored, so the count stays at three and GetSimple yields null for
    // bad indexes only.
    definition.AddSimple(nullptr);
    ASSERT_EQ(definition.SimpleCount(), 3);
    EXPECT_EQ(definition.GetSimple(-1), nullptr);
    EXPECT_EQ(definition.GetSimple(3), nullptr);

    // Removal goes by address, and the contributions behind the removed one move up: session 2
    // changes from index 2 to index 1. Indexes kept from before a removal are therefore stale.
    definition.RemoveSimple(definition.GetSimple(1));
    ASSERT_EQ(definition.SimpleCount(), 2);
    EXPECT_EQ(definition.GetSimple(0)->SessionIndex, 0);
    EXPECT_EQ(definition.GetSimple(1)->SessionIndex, 2);

    // A contribution that is not in the list leaves it unchanged, even though its type fits, and
    // so does null.
    TSimpleLogDefinition stranger;
    definition.RemoveSimple(&stranger);
    definition.RemoveSimple(nullptr);
    EXPECT_EQ(definition.SimpleCount(), 2);
}

TEST(TLogDefinition, FileSizeNeverNegative) {
    TLogDefinition definition;
    definition.SetFileSize(-1);
    EXPECT_EQ(definition.GetFileSize(), 0);
    // One more than the largest signed 32-bit number, so the size has to be kept in a wider type
    // all the way.
    definition.SetFileSize(2147483648);
    EXPECT_EQ(definition.GetFileSize(), 2147483648);
}

TEST(TLogDefinition, CopiesAreDeep) {
    TLogDefinition original(Simple(0, 1));
    original.AddSimple(Simple(3, 4, true, sscVirtual));
    original.SetFileName("/data/lab.txt");
    original.SetFileSize(268435456);
    original.AddHeader = original.SyncTime = original.PrependDate = true;

    TLogDefinition copy(original);
    ASSERT_EQ(copy.SimpleCount(), 2);
    EXPECT_NE(copy.GetSimple(0), original.GetSimple(0));
    EXPECT_EQ(copy.GetFileName(), "/data/lab.txt");
    EXPECT_EQ(copy.GetFileSize(), 268435456);
    EXPECT_TRUE(copy.AddHeader && copy.SyncTime && copy.PrependDate);
    EXPECT_EQ(copy.GetSimple(1)->ToString(), original.GetSimple(1)->ToString());

    // Changes a channel and the list of the copy; the original must still have two contributions
    // and its group-1 channel. Shared contributions would break one of the two checks.
    copy.GetSimple(0)->SetEnabledString(1, "0");
    copy.RemoveSimple(copy.GetSimple(1));
    EXPECT_EQ(original.SimpleCount(), 2);
    EXPECT_TRUE(original.HasChannel(0, false, -1, 1));

    TLogDefinition assigned;
    assigned = original;
    // Assigning to itself must keep both contributions. An assignment that emptied its own list
    // before copying would have nothing left to copy.
    assigned = assigned;
    ASSERT_EQ(assigned.SimpleCount(), 2);
    EXPECT_NE(assigned.GetSimple(1), original.GetSimple(1));
    EXPECT_TRUE(assigned.HasStringClass(3, true, sscVirtual));
}

TEST(TLogDefinition, QueriesMatchSessionAndCopy) {
    // Session 1 original: column type 3 only in a contribution without group-1 channels.
    TLogDefinition definition(Simple(1, 1u << 5, false, sscStandard, Groups("01")));
    definition.AddSimple(Simple(1, 1u << 3, false, sscAvgShort, Groups("", "1")));
    definition.AddSimple(Simple(2, 1u << 3, true, sscSpecial, Groups("")));

    // A logType of -1 asks for any column type, and a group outside 1 to 4, such as -1 or 7, drops
    // the condition on channels. The session and the copy flag must match in every case.
    struct Case {
        std::int32_t session;
        bool copy;
        std::int32_t logType;
        std::int32_t group;
        bool expected;
    };
    // Type and channel have to be found in the same contribution. Session 1 has type 3 and also a
    // group-1 channel, but type 3 sits with group 2, so type 3 with group 1 is false and type 3
    // with group 2 is true.
    const Case cases[] = {
        {1, false, 5, 1, true},   {1, false, 3, 1, false},   {1, false, 3, 2, true},
        {1, false, 5, 2, false},  {1, false, -1, 1, true},   {1, false, -1, 3, false},
        {1, false, -1, -1, true}, {1, false, 40, 0, false},  {1, true, -1, -1, false},
        {2, true, 3, 7, true},    {2, true, 3, 1, false},    {2, false, -1, -1, false},
        {2, true, 4, 0, false},   {0, false, -1, -1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(definition.HasChannel(c.session, c.copy, c.logType, c.group), c.expected)
            << c.session << "/" << c.copy << " type " << c.logType << " group " << c.group;

    // One shared bit is enough: bit 3 comes from the second contribution although no contribution
    // has bit 9. A mask of 0 shares nothing and is therefore false.
    EXPECT_TRUE(definition.HasLogTypes(1, false, (1u << 3) | (1u << 9)));
    EXPECT_FALSE(definition.HasLogTypes(1, false, 1u << 4));
    EXPECT_FALSE(definition.HasLogTypes(1, true, 0xFFFFFFFFu));
    EXPECT_FALSE(definition.HasLogTypes(1, false, 0));

    EXPECT_TRUE(definition.HasStringClass(1, false, sscAvgShort));
    EXPECT_FALSE(definition.HasStringClass(1, false, sscSpecial));
    EXPECT_TRUE(definition.HasStringClass(2, true, sscSpecial));
    EXPECT_FALSE(definition.HasStringClass(2, false, sscSpecial));
}

TEST(TLogDefinitionSettings, WritesEveryKeyAndReadsItBack) {
    TLogDefinition definition(
        Simple(0, (1u << 0) | (1u << 17), false, sscStandard, Groups("1101", "", "", std::string(24, '1'))));
    definition.AddSimple(Simple(4, 0x80000004u, true, sscSpecial, Groups("", "001")));
    // Set to a value other than 0 so that the missing ReportFactor key below proves it is not
    // saved.
    definition.GetSimple(0)->ReportFactor = 10;
    // Holds a comma, a blank and an equals sign, which must all survive the "name=value" lines of
    // the store.
    definition.SetFileName("/home/lab/logs/phase, 2=b.txt");
    definition.SetFileSize(2147483648);
    definition.AddHeader = false;
    definition.Enabled = true;
    definition.PrependDate = true;
    definition.DifferentDevices = true;
    definition.SyncTime = true;

    TAppSettings settings;
    definition.SaveSettings(settings, "Log_2_");
    EXPECT_EQ(settings.IniVersion, 4);
    // Contributions are numbered from 1 in the keys, so Simple1 is GetSimple(0). LogTypes is
    // stored as a decimal number: bits 17 and 0 give 131072 + 1 = 131073. The old LogType key is
    // not written.
    const std::pair<const char*, const char*> stored[] = {
        {"Log_2_AddHeader", "False"},
        {"Log_2_Enabled", "True"},
        {"Log_2_FileName", "/home/lab/logs/phase, 2=b.txt"},
        {"Log_2_DifferentDevices", "True"},
        {"Log_2_FileSize", "2147483648"},
        {"Log_2_PrependDate", "True"},
        {"Log_2_Option", "True"},
        {"Log_2_Count", "2"},
        {"Log_2_Simple1_SessionIndex", "0"},
        {"Log_2_Simple1_SourceCopy", "False"},
        {"Log_2_Simple1_StringClass", "0"},
        {"Log_2_Simple1_LogTypes", "131073"},
        {"Log_2_Simple1_Enabled1", "110100000000000000000000"},
        {"Log_2_Simple1_Enabled4", "111111111111111111111111"},
        {"Log_2_Simple2_SessionIndex", "4"},
        {"Log_2_Simple2_SourceCopy", "True"},
        {"Log_2_Simple2_StringClass", "4"},
        {"Log_2_Simple2_Enabled2", "001000000000000000000000"},
        {"Log_2_Simple1_LogType", "<missing>"},
        {"Log_2_Simple1_ReportFactor", "<missing>"},
    };
    for (const auto& [key, value] : stored)
        EXPECT_EQ(Value(settings, key), value) << key;
    // Taken before CreateFromSettings runs, since reading may add keys to the same store and the
    // comparison at the end needs the lines as saved.
    std::vector<std::string> lines;
    for (int line = 0; line < settings.Count(); ++line)
        lines.push_back(settings.Strings(line));

    const std::unique_ptr<TLogDefinition> read = TLogDefinition::CreateFromSettings(settings, "Log_2_");
    EXPECT_EQ(read->GetFileName(), "/home/lab/logs/phase, 2=b.txt");
    EXPECT_EQ(read->GetFileSize(), 2147483648);
    EXPECT_FALSE(read->AddHeader);
    EXPECT_TRUE(read->Enabled && read->PrependDate && read->DifferentDevices && read->SyncTime);
    ASSERT_EQ(read->SimpleCount(), 2);
    for (std::int32_t i = 0; i < 2; ++i) {
        TSimpleLogDefinition expected = *definition.GetSimple(i);
        // The factor is not stored and reads back as 0, so it is cleared here before the full
        // texts are compared.
        expected.ReportFactor = 0;
        EXPECT_EQ(read->GetSimple(i)->ToString(), expected.ToString());
    }
    // The top bit makes this number exceed the signed 32-bit range; it must come back unchanged
    // and not be taken for a damaged value.
    EXPECT_EQ(read->GetSimple(1)->LogTypes, 0x80000004u);

    // What was read saves the same lines again.
    TAppSettings again;
    read->SaveSettings(again, "Log_2_");
    std::vector<std::string> againLines;
    for (int line = 0; line < again.Count(); ++line)
        againLines.push_back(again.Strings(line));
    // Compares the complete lists, so the order of the keys counts as well as their values.
    EXPECT_EQ(againLines, lines);
}

TEST(TLogDefinitionSettings, MissingKeysGiveDefaultsAndAreAdded) {
    TAppSettings settings;
    settings.WriteString("Log_1_Count", "1");
    // One key makes the contribution part of the file; a group without any key is not read.
    settings.WriteString("Log_1_Simple1_SessionIndex", "0");
    const std::unique_ptr<TLogDefinition> read = TLogDefinition::CreateFromSettings(settings, "Log_1_");
    // The defaults of a read differ from those of a definition made in code: here a header and an
    // enabled log, there both off.
    EXPECT_TRUE(read->AddHeader);
    EXPECT_TRUE(read->Enabled);
    EXPECT_FALSE(read->PrependDate || read->DifferentDevices || read->SyncTime);
    EXPECT_EQ(read->GetFileName(), "");
    EXPECT_EQ(read->GetFileSize(), 0);
    ASSERT_EQ(read->SimpleCount(), 1);
    // A store without a version is an old one: its missing "LogType" 0 means column type 0.
    TSimpleLogDefinition expected;
    // Column type 0 becomes bit 0, hence 1 << 0 = 1. The other fields equal those of a default
    // contribution.
    expected.LogTypes = 1;
    EXPECT_EQ(read->GetSimple(0)->ToString(), expected.ToString());
    for (const char* key : {"Log_1_AddHeader", "Log_1_Option", "Log_1_FileSize", "Log_1_Simple1_StringClass",
                            "Log_1_Simple1_LogType", "Log_1_Simple1_Enabled4"})
        EXPECT_GE(settings.IndexOfName(key), 0) << key;
}

TEST(TLogDefinitionSettings, OlderStoreKeepsOneColumnTypeAndIsUpgradedOnSave) {
    TAppSettings settings;
    settings.WriteString("INI_Version", "3");
    settings.WriteString("Log_1_Count", "1");
    settings.WriteString("Log_1_Simple1_LogType", "3");
    settings.WriteString("Log_1_Simple1_LogTypes", "255"); // not read by a version-3 store
    std::unique_ptr<TLogDefinition> read = TLogDefinition::CreateFromSettings(settings, "Log_1_");
    ASSERT_EQ(read->SimpleCount(), 1);
    // The single type 3 turns into the set 1 << 3 = 8; had the LogTypes key been used, the result
    // would be 255.
    EXPECT_EQ(read->GetSimple(0)->LogTypes, 8u);

    // Saving into the same store overwrites the ignored 255 with 8 and raises the version to 4, so
    // the next read takes LogTypes and still gets 8.
    read->SaveSettings(settings, "Log_1_");
    EXPECT_EQ(Value(settings, "Log_1_Simple1_LogTypes"), "8");
    EXPECT_EQ(settings.GetINIVersion(), 4);
    EXPECT_EQ(TLogDefinition::CreateFromSettings(settings, "Log_1_")->GetSimple(0)->LogTypes, 8u);
}

TEST(TLogDefinitionSettings, DamagedValuesReadAsTheirDefaults) {
    TAppSettings settings;
    settings.WriteString("INI_Version", "3");
    // Mixes numbers out of range with texts that are no numbers. The version is 3, so column types
    // are read from LogType.
    const std::pair<std::string, std::string> damaged[] = {
        {"Log_1_FileSize", "-5"},
        {"Log_2_FileSize", "lots"},
        {"Log_2_Count", "999999999"},
        {"Log_3_Count", "-2"},
        {"Log_4_Count", "x"},
        {"Log_1_Count", "4"},
        {"Log_1_Simple1_LogType", "40"},
        {"Log_1_Simple2_LogType", "-1"},
        {"Log_1_Simple3_StringClass", "7"},
        {"Log_1_Simple3_LogType", "2"},
        {"Log_1_Simple4_SessionIndex", "two"},
        {"Log_1_Simple4_StringClass", "-1"},
        {"Log_1_Simple4_Enabled1", std::string(100, '1')},
    };
    for (const auto& [key, value] : damaged)
        settings.WriteString(key, value);

    std::unique_ptr<TLogDefinition> first = TLogDefinition::CreateFromSettings(settings, "Log_1_");
    EXPECT_EQ(first->GetFileSize(), 0);
    ASSERT_EQ(first->SimpleCount(), 4);
    // A damaged column type reads as type 0, as a missing one does.
    EXPECT_EQ(first->GetSimple(0)->LogTypes, 1u);
    EXPECT_EQ(first->GetSimple(1)->LogTypes, 1u);
    EXPECT_EQ(first->GetSimple(2)->StringClass, sscStandard);
    // Type 2 gives 1 << 2 = 4: the bad stream in the same contribution falls back alone and does
    // not spoil its neighbours.
    EXPECT_EQ(first->GetSimple(2)->LogTypes, 4u);
    EXPECT_EQ(first->GetSimple(3)->SessionIndex, 0);
    EXPECT_EQ(first->GetSimple(3)->StringClass, sscStandard);
    EXPECT_EQ(first->GetSimple(3)->GetEnabledString(1), std::string(24, '1'));

    std::unique_ptr<TLogDefinition> second = TLogDefinition::CreateFromSettings(settings, "Log_2_");
    EXPECT_EQ(second->GetFileSize(), 0);
    // A count far out of range reads as 0 and is not cut to some maximum, so no contributions are
    // looked for.
    EXPECT_EQ(second->SimpleCount(), 0);
    EXPECT_EQ(TLogDefinition::CreateFromSettings(settings, "Log_3_")->SimpleCount(), 0);
    EXPECT_EQ(TLogDefinition::CreateFromSettings(settings, "Log_4_")->SimpleCount(), 0);
    // Through the shared reader: the default replaces the damaged text.
    EXPECT_EQ(Value(settings, "Log_2_FileSize"), "0");
    EXPECT_EQ(Value(settings, "Log_2_Count"), "0");
}

TEST(TLogDefinitionSettings, ADamagedCountStopsAtTheFirstContributionNotInTheFile) {
    TAppSettings settings;
    TLogDefinition saved;
    saved.AddSimple(Simple(0, 1));
    saved.AddSimple(Simple(3, 6, true, sscStandard, Groups("101", "1")));
    saved.SaveSettings(settings, "Log_1_");
    // A first read adds the keys a reader misses; later reads must add nothing.
    ASSERT_EQ(TLogDefinition::CreateFromSettings(settings, "Log_1_")->SimpleCount(), 2);
    // Overwriting the Count key below adds no line, so any growth from here on would come from the
    // reader.
    const int lines = settings.Count();
    // 3 is one too many and 1024 is many too many; both must end at Simple3, the first number
    // without a key.
    for (const char* count : {"3", "1024"}) {
        SCOPED_TRACE(count);
        settings.WriteString("Log_1_Count", count);
        std::unique_ptr<TLogDefinition> read = TLogDefinition::CreateFromSettings(settings, "Log_1_");
        ASSERT_EQ(read->SimpleCount(), 2);
        EXPECT_EQ(read->GetSimple(1)->SessionIndex, 3);
        EXPECT_EQ(read->GetSimple(1)->GetEnabledString(1), saved.GetSimple(1)->GetEnabledString(1));
        // Had the reader tried the third contribution, its default keys would now be in the store,
        // and the next read would take them for a real one.
        EXPECT_FALSE(settings.HasKeysWithPrefix("Log_1_Simple3_"));
        EXPECT_EQ(settings.Count(), lines);
    }
}
