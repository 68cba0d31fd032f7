/*
 * Feeds a sampler with fake sessions by hand, on one thread, and compares the exact text of the
 * files it writes, its close messages and the settings it stores. Log builds a definition,
 * BaseAddDefinition takes it over and returns its slot, and Feed pushes samples until a line is
 * complete. The first contribution is the main one: a line bears its time text, then one text for
 * each contribution, with a dash where none has come. File names end in a running number that
 * rises when a closed log writes again, so _2 in an expected name means that the first file was
 * closed.
 */
#include "logging/App_MultiSampler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/App_Settings.h"
#include "fakes/TempFolder.h"
#include "logging/SamplerTestKit.h"

using ::testing::ElementsAre;

namespace {

// An aggregate, so the order of the fields counts: {0} is the standard stream of session 0 itself,
// {0, sscVirtual} its virtual stream, and {2, sscStandard, true} the copy of session 2.
struct TPart {
    std::int32_t Session;
    TSamplerStringClass Stream = sscStandard;
    bool Copy = false;
};

// The order of the parts is the order of the texts in a line, and the first part sets the pace.
// The log starts enabled; a test that wants it off clears Enabled before it hands the definition
// over.
std::unique_ptr<TLogDefinition> Log(const std::string& fileName, std::initializer_list<TPart> parts,
                                    bool addHeader = false) {
    auto log = std::make_unique<TLogDefinition>(fileName);
    for (const TPart& part : parts)
        log->AddSimple(std::make_unique<TSimpleLogDefinition>(part.Session, std::uint32_t{2}, part.Copy,
                                                              part.Stream, TLogChannelGroups{}));
    log->AddHeader = addHeader;
    log->Enabled = true;
    return log;
}

// A sample whose first text is Tag and whose time text is "t" + Tag.
TMultiSamplerStrings Sample(const std::string& tag) {
    TMultiSamplerStrings strings;
    strings[0] = tag;
    // The prefix shows whose time a line took: "tA2 A2 B20" bears the main session's time, not
    // tB20.
    strings[9] = "t" + tag;
    return strings;
}

// Feeds the standard stream of the session itself, never its copy; other streams are fed by direct
// calls.
void Feed(TMultiSampler& sampler, std::int32_t session, const std::string& tag) {
    sampler.BaseAddStrings(session, false, Sample(tag));
}

// Both ends are included: 1 to 9 feeds nine samples. A from above to feeds none.
void FeedSeries(TMultiSampler& sampler, std::int32_t session, const std::string& name, int from, int to) {
    for (int k = from; k <= to; ++k)
        Feed(sampler, session, name + std::to_string(k));
}

bool Exists(const std::string& file) {
    return std::filesystem::exists(file);
}

// The keys of the store that begin with the prefix.
std::vector<std::string> KeysWith(const TAppSettings& settings, const std::string& prefix) {
    std::vector<std::string> keys;
    for (int i = 0; i < settings.Count(); ++i) {
        const std::string& line = settings.Strings(i);
        // rfind from position 0 matches only at the start of the line. A line without an equals
        // sign is taken whole, since find then returns npos.
        if (line.rfind(prefix, 0) == 0) keys.push_back(line.substr(0, line.find('=')));
    }
    return keys;
}

TEST(TMultiSampler, FasterSessionFillsEachLineWithItsFactorOfSamples) {
    TTempFolder folder("ms_faster");
    TTestSampler sampler;
    sampler.AddFakeSession(0, false, 1000);
    sampler.AddFakeSession(1, false, 100);
    const std::int32_t d = sampler.BaseAddDefinition(Log(folder.File("AB.txt"), {{0}, {1}}));
    // The factor is the main session's interval divided by the contribution's: 1000 / 1000 = 1 and
    // 1000 / 100 = 10.
    EXPECT_EQ(sampler.GetLogDefinition(d)->GetSimple(0)->ReportFactor, 1);
    EXPECT_EQ(sampler.GetLogDefinition(d)->GetSimple(1)->ReportFactor, 10);

    // Nine samples are one short of the factor, so A1 has to wait. The file is created with its
    // first line, hence its absence proves that nothing was written.
    FeedSeries(sampler, 1, "B", 1, 9);
    Feed(sampler, 0, "A1");
    EXPECT_FALSE(Exists(folder.File("AB_250307_1.txt"))); // nine of ten
    Feed(sampler, 1, "B10");
    Feed(sampler, 0, "A2");
    FeedSeries(sampler, 1, "B", 11, 20); // the line comes with the tenth
    FeedSeries(sampler, 1, "B", 21, 30);
    Feed(sampler, 0, "A3"); // ... or with the main session's sample
    // Of each ten samples the line shows the last: B10, B20 and B30.
    EXPECT_EQ(folder.Read("AB_250307_1.txt"), "tA1 A1 B10\r\ntA2 A2 B20\r\ntA3 A3 B30\r\n");
}

TEST(TMultiSampler, SlowerOrSensorSessionsHoldNoLineBackOnceTheyHaveASample) {
    TTempFolder folder("ms_slower");
    TTestSampler sampler;
    sampler.AddFakeSession(0, false, 1000);
    sampler.AddFakeSession(1, false, 2000);
    sampler.AddFakeSession(2, false, 1000, stSensor);
    const std::int32_t slow = sampler.BaseAddDefinition(Log(folder.File("Slow.txt"), {{0}, {1}}));
    sampler.BaseAddDefinition(Log(folder.File("Sensor.txt"), {{0}, {2}}));
    // 1000 / 2000 is exactly 0.5 in binary, so a plain comparison will do.
    EXPECT_EQ(sampler.GetLogDefinition(slow)->GetSimple(1)->ReportFactor, 0.5);

    // The order of these feeds decides the expected texts. A1 comes before any sample of the slow
    // session, and its line in Slow.txt keeps the dash although B1 follows at once. In Sensor.txt
    // the line of A1 bears C1, which comes later, so that line waited for the sensor's first
    // sample.
    Feed(sampler, 0, "A1");
    Feed(sampler, 1, "B1");
    Feed(sampler, 2, "C1");
    Feed(sampler, 0, "A2");
    Feed(sampler, 0, "A3");
    Feed(sampler, 1, "B2");
    Feed(sampler, 0, "A4");
    // Half a sample a line: each sample of the slow session serves two lines.
    EXPECT_EQ(folder.Read("Slow_250307_1.txt"), "tA1 A1 -\r\ntA2 A2 B1\r\ntA3 A3 B1\r\ntA4 A4 B2\r\n");
    // A sensor's newest sample serves until a newer one comes.
    EXPECT_EQ(folder.Read("Sensor_250307_1.txt"), "tA1 A1 C1\r\ntA2 A2 C1\r\ntA3 A3 C1\r\ntA4 A4 C1\r\n");
}

TEST(TMultiSampler, StringsNoEnabledDefinitionReadsAreDropped) {
    TTempFolder folder("ms_drop");
    TTestSampler sampler;
    sampler.AddFakeSession(0);
    TClockedSamplerSession& unread = sampler.AddFakeSession(1);
    TClockedSamplerSession& disabled = sampler.AddFakeSession(2);
    sampler.BaseAddDefinition(Log(folder.File("A.txt"), {{0}}));
    auto off = Log(folder.File("C.txt"), {{2}});
    // Has to be cleared before the move, as the sampler owns the definition afterwards.
    off->Enabled = false;
    sampler.BaseAddDefinition(std::move(off));

    Feed(sampler, 1, "B1");
    Feed(sampler, 2, "C1");
    // Session 0 is logged, but only its standard stream: reading one stream of a session must not
    // make the others collect.
    sampler.BaseAddStringsVirtual(0, false, Sample("V1"));
    sampler.BaseAddStringsSpecial(0, false, Sample("S1"));
    auto lock = sampler.Locked();
    // Checks the allocation rather than the count, so an unread stream costs no memory at all, not
    // merely no samples.
    EXPECT_EQ(unread.Strings.GetAllocated(), 0);
    EXPECT_EQ(disabled.Strings.GetAllocated(), 0);
    EXPECT_EQ(sampler.GetSession(0)->VirtualStrings.GetAllocated(), 0);
    EXPECT_EQ(sampler.GetSession(0)->StringsSpecial.GetAllocated(), 0);
    // Even the enabled A.txt has no file, since its session got no standard sample. The distance
    // to the end iterator counts the entries of the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Dir()),
                            std::filesystem::directory_iterator()),
              0);
}

TEST(TMultiSampler, SlotsAreReusedAndSavedClosedUp) {
    TTempFolder folder("ms_slots");
    TTestSampler sampler;
    sampler.AddFakeSession(0);
    EXPECT_EQ(sampler.BaseAddDefinition(Log(folder.File("a.txt"), {{0}})), 0);
    EXPECT_EQ(sampler.BaseAddDefinition(Log(folder.File("b.txt"), {{0}})), 1);
    sampler.BaseRemoveDefinition(1);
    // A removed slot is the next one handed out, so c.txt takes index 1 and a.txt keeps index 0.
    EXPECT_EQ(sampler.GetFreeDefinitionIndex(), 1);
    EXPECT_EQ(sampler.BaseAddDefinition(Log(folder.File("c.txt"), {{0}})), 1);

    sampler.BaseRemoveDefinition(0);
    // The empty slot 0 still counts, because c.txt must keep its index 1.
    EXPECT_EQ(sampler.DefinitionCount(), 2);
    TAppSettings settings;
    // Saving must clear keys of definitions that no longer exist, yet touch only those with the
    // "Log_" prefix: LogRootFolder begins with "Log" alone and has to survive.
    settings.WriteString("Log_7_FileName", "left over");
    settings.WriteString("LogRootFolder", "/logs/");
    sampler.BaseSaveSettings(settings);
    const std::vector<std::string> logKeys = KeysWith(settings, "Log_");
    EXPECT_EQ(settings.ReadInteger("Log_DefsCount", -1), 1);
    // Stored numbers start at 1 and skip empty slots: c.txt sits in slot 1 and would be Log_2 if
    // slot 0 were saved too.
    EXPECT_EQ(settings.ReadString("Log_1_FileName", ""), folder.File("c.txt"));
    for (const std::string& key : logKeys)
        EXPECT_TRUE(key == "Log_DefsCount" || key.rfind("Log_1_", 0) == 0) << key;
    EXPECT_EQ(settings.ReadString("LogRootFolder", ""), "/logs/");
}

TEST(TMultiSampler, StoredDefinitionsComeBackWithOneRecomputation) {
    TTempFolder folder("ms_settings");
    TAppSettings settings;
    {
        TTestSampler first;
        first.AddFakeSession(0);
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            first.BaseAddDefinition(Log(folder.File(name), {{0}}, true));
        first.BaseSetEnabled(1, false);
        first.BaseSaveSettings(settings);
    }
    TTestSampler restarted;
    restarted.AddFakeSession(0);
    // Taken after the session was added, so that only the recomputations of the reading are
    // counted.
    const int before = restarted.Recomputations;
    restarted.BaseReadSettings(settings);
    // Three definitions are read but the factors are worked out once, after all of them, not once
    // for each.
    EXPECT_EQ(restarted.Recomputations, before + 1);
    ASSERT_EQ(restarted.DefinitionCount(), 3);
    EXPECT_EQ(restarted.GetLogDefinition(2)->GetFileName(), folder.File("c.txt"));
    EXPECT_FALSE(restarted.GetLogDefinition(1)->Enabled);
    EXPECT_TRUE(restarted.GetLogDefinition(0)->AddHeader);
    EXPECT_EQ(restarted.GetLogDefinition(0)->GetSimple(0)->ReportFactor, 1); // recomputed

    // A damaged count reads as none and is reported, never a refused start.
    TAppSettings damaged;
    damaged.WriteString("Log_DefsCount", "many");
    TTestSampler third;
    third.BaseReadSettings(damaged);
    EXPECT_EQ(third.DefinitionCount(), 0);
}

TEST(TMultiSampler, WarningIsACommentLineOrTheNextHeadersMessage) {
    TTempFolder folder("ms_warning");
    TTestSampler sampler;
    sampler.AddFakeSession(0);
    sampler.BaseAddDefinition(Log(folder.File("Plain.txt"), {{0}}));
    sampler.BaseAddDefinition(Log(folder.File("Head.txt"), {{0}}, true));

    Feed(sampler, 0, "A1");
    sampler.BaseAddWarning(0, false, "Frequency warning on channel 1, 3");
    Feed(sampler, 0, "A2");
    // Without a header the warning goes between the lines as a comment, under the time text of the
    // last sample written, here tA1.
    EXPECT_EQ(folder.Read("Plain_250307_1.txt"),
              "tA1 A1\r\ntA1# # Frequency warning on channel 1, 3 #\r\ntA2 A2\r\n");
    EXPECT_EQ(folder.Read("Head_250307_1.txt"), "#Message:   First create\r\ntA1 A1\r\n");
    // With a header the warning closes the first file, and the next line, A2, opens the second
    // with the warning as its message. "First create" is the message when no reason came before.
    EXPECT_EQ(folder.Read("Head_250307_2.txt"),
              "#Message:   Frequency warning on channel 1, 3\r\ntA2 A2\r\n");
    EXPECT_THAT(sampler.Messages, testing::Contains("closed [Frequency warning on channel 1, 3]: " +
                                                    folder.File("Head_250307_1.txt")));
}

TEST(TMultiSampler, SessionEventsClearRingsCloseLogsOrRecompute) {
    TTempFolder folder("ms_events");
    TTestSampler sampler;
    sampler.AddFakeSession(0);
    TClockedSamplerSession& b = sampler.AddFakeSession(1);
    sampler.BaseAddDefinition(Log(folder.File("Std.txt"), {{0}, {1}}));
    // Both logs read session 0, but only this one reads its virtual stream; event 6 below relies
    // on that difference.
    sampler.BaseAddDefinition(Log(folder.File("Virt.txt"), {{0}, {0, sscVirtual}}));

    // 4: rings emptied while no file is open, an open file stays open.
    Feed(sampler, 1, "B1");
    // B1 is still in the ring here: a definition reads it, but without a sample of the main
    // session no line was written and no file opened.
    sampler.UpdateSession(1, false, 4, "");
    {
        // The block gives the lock back before the next feed enters the sampler.
        auto lock = sampler.Locked();
        EXPECT_EQ(b.Strings.GetCount(), 0);
    }
    Feed(sampler, 1, "B2");
    Feed(sampler, 0, "A1");
    // Completes the first line of Virt.txt, which opens its file. Event 6 could not be seen to
    // close it otherwise.
    sampler.BaseAddStringsVirtual(0, false, Sample("V1"));
    ASSERT_TRUE(sampler.GetDefinition(0)->IsOpen());
    sampler.UpdateSession(1, false, 4, "");
    EXPECT_TRUE(sampler.GetDefinition(0)->IsOpen());
    EXPECT_THAT(sampler.Messages, testing::Not(testing::Contains(testing::HasSubstr("closed"))));

    // 3: the factors are worked out again.
    const int before = sampler.Recomputations;
    sampler.UpdateSession(1, false, 3, "");
    EXPECT_EQ(sampler.Recomputations, before + 1);

    // 6: only the logs that read the session's virtual stream.
    ASSERT_TRUE(sampler.GetDefinition(1)->IsOpen());
    sampler.UpdateSession(0, false, 6, "");
    // Std.txt reads session 0 as well, but its standard stream only, so it stays open.
    EXPECT_TRUE(sampler.GetDefinition(0)->IsOpen());
    EXPECT_FALSE(sampler.GetDefinition(1)->IsOpen());
    EXPECT_EQ(sampler.Messages.back(),
              "closed [Source A Virtual definitions changed]: " + folder.File("Virt_250307_1.txt"));
}

TEST(TMultiSampler, ClosedRemovedAndVanishedSessions) {
    TTempFolder folder("ms_sessions");
    TTestSampler sampler;
    sampler.AddFakeSession(0);
    sampler.AddFakeSession(2);
    // The copy shares index 2 with its original; only the flag tells them apart.
    sampler.AddFakeSession(2, true);
    sampler.BaseAddDefinition(Log(folder.File("AC.txt"), {{0}, {2}}, true));
    sampler.BaseAddDefinition(Log(folder.File("Copy.txt"), {{2, sscStandard, true}}));

    // C1 goes first so that A1 completes the line and opens the file that the close below needs.
    Feed(sampler, 2, "C1");
    Feed(sampler, 0, "A1");
    // Closing a session ends the file but keeps the session and its contribution: C2 is still
    // taken, and the next file names the reason in its header.
    sampler.BaseSessionClosed(2, false);
    EXPECT_EQ(sampler.Messages.back(), "closed [Source C closed]: " + folder.File("AC_250307_1.txt"));
    Feed(sampler, 2, "C2");
    Feed(sampler, 0, "A2");
    EXPECT_EQ(folder.Read("AC_250307_2.txt"), "#Message:   Source C closed\r\ntA2 A2 C2\r\n");

    // Session 2 and its copy leave; a definition left without contributions goes.
    sampler.RemoveSession(2);
    EXPECT_EQ(sampler.SessionCount(), 1);
    EXPECT_EQ(sampler.GetMultiSession(2, true), nullptr);
    EXPECT_EQ(sampler.GetLogDefinition(0)->SimpleCount(), 1);
    // Copy.txt read nothing but the copy of session 2, so its slot is empty now, while AC.txt
    // lives on with session 0.
    EXPECT_EQ(sampler.GetLogDefinition(1), nullptr);

    // No sessions at all: every definition goes, without a message.
    TAppSettings settings;
    sampler.BaseSaveSettings(settings);
    const std::vector<std::string> stored = KeysWith(settings, "Log_");
    // Counted just before the list is emptied, to show that these definitions go silently, unlike
    // the close of a session above.
    const std::size_t messages = sampler.Messages.size();
    sampler.BaseUpdateSessionList(std::vector<TSessionItem*>{});
    EXPECT_EQ(sampler.DefinitionCount(), 0);
    EXPECT_EQ(sampler.SessionCount(), 0);
    EXPECT_EQ(sampler.Messages.size(), messages);
    // The keys saved before stay as they were: losing all sessions must not wipe the stored logs.
    EXPECT_EQ(KeysWith(settings, "Log_"), stored);
}

TEST(TMultiSampler, SessionListDropsContributionsOfSessionsThatLeftIt) {
    TTempFolder folder("ms_list");
    TTestSampler sampler;
    sampler.AddFakeSession(0);
    sampler.AddFakeSession(1);
    sampler.BaseAddDefinition(Log(folder.File("AB.txt"), {{0}, {1}}));
    sampler.BaseAddDefinition(Log(folder.File("B.txt"), {{1}}));

    sampler.BaseUpdateSessionList(std::vector<TSessionItem*>{&sampler.Fake(0)});
    EXPECT_EQ(sampler.SessionCount(), 1);
    EXPECT_EQ(sampler.GetLogDefinition(0)->SimpleCount(), 1);
    EXPECT_EQ(sampler.GetLogDefinition(1), nullptr);
    Feed(sampler, 0, "A1");
    // With its contribution gone, session 1 neither holds the line back nor leaves a dash in it.
    EXPECT_EQ(folder.Read("AB_250307_1.txt"), "tA1 A1\r\n");
}

// The close numbers the sessions afresh: 0 stays, 2 and its copy become 1,
// and 5 is not saved. Its contributions go, and a log of it alone with them;
// the others name their sessions' new numbers and go on writing.
TEST(TMultiSampler, RenumberedSessionsTakeTheirContributionsAlong) {
    TTempFolder folder("ms_renumber");
    TTestSampler sampler;
    sampler.AddFakeSession(0);
    sampler.AddFakeSession(2);
    sampler.AddFakeSession(2, true);
    sampler.AddFakeSession(5);
    sampler.BaseAddDefinition(Log(folder.File("AC.txt"), {{0}, {2}, {5}}));
    sampler.BaseAddDefinition(Log(folder.File("Copy.txt"), {{2, sscStandard, true}}));
    sampler.BaseAddDefinition(Log(folder.File("F.txt"), {{5}}));
    Feed(sampler, 2, "C1");
    Feed(sampler, 5, "F1");
    Feed(sampler, 0, "A1");

    // Maps old numbers to new ones; session 5 is absent from the map and therefore dropped.
    sampler.RenumberSessions({{0, 0}, {2, 1}});
    // Fake counts the sessions in the order they were added, so 1 and 2 are the old session 2 and
    // its copy. Both take the new index 1, to agree with the contributions renumbered just before.
    sampler.Fake(1).BaseUpdateIndex(1);
    sampler.Fake(2).BaseUpdateIndex(1);
    TAppSettings settings;
    sampler.BaseSaveSettings(settings);
    EXPECT_EQ(settings.ReadInteger("Log_DefsCount", -1), 2);
    std::vector<std::string> stored;
    for (const std::string& key : KeysWith(settings, "Log_"))
        if (key.find("_Simple") != std::string::npos &&
            (key.ends_with("SessionIndex") || key.ends_with("SourceCopy")))
            stored.push_back(key + "=" + settings.ReadString(key, ""));
    // Contributions are numbered from 1 within each log. The copy flag has to survive the
    // renumbering, or Copy.txt would read the original session instead.
    EXPECT_THAT(stored, ElementsAre("Log_1_Simple1_SessionIndex=0", "Log_1_Simple1_SourceCopy=False",
                                    "Log_1_Simple2_SessionIndex=1", "Log_1_Simple2_SourceCopy=False",
                                    "Log_2_Simple1_SessionIndex=1", "Log_2_Simple1_SourceCopy=True"));

    // The former session 2 now feeds under its new number.
    Feed(sampler, 1, "C2");
    Feed(sampler, 0, "A2");
    EXPECT_EQ(folder.Read("AC_250307_1.txt"), "tA1 A1 C1 F1\r\n");
    // The line has one text fewer than in the first file, F1's place being gone, so it goes to a
    // new file.
    EXPECT_EQ(folder.Read("AC_250307_2.txt"), "tA2 A2 C2\r\n");
}

TEST(TMultiSampler, BrokenLogCostsOnlyItsOwnLines) {
    TTempFolder folder("ms_broken");
    TTestSampler sampler;
    sampler.AddFakeSession(0);
    sampler.BaseAddDefinition(Log(folder.File("gone/A.txt"), {{0}}));
    sampler.BaseAddDefinition(Log(folder.File("kept/A.txt"), {{0}}));
    // Removed after the definition was added, so that opening the file fails when the first line
    // is due.
    std::filesystem::remove_all(folder.File("gone"));

    FeedSeries(sampler, 0, "A", 1, 3);
    EXPECT_EQ(folder.Read("kept/A_250307_1.txt"), "tA1 A1\r\ntA2 A2\r\ntA3 A3\r\n");
    std::vector<std::string> closed;
    for (const std::string& m : sampler.Messages)
        if (m.rfind("closed", 0) == 0) closed.push_back(m);
    // Three lines failed but one message came: the failure is reported once, not for each line.
    // The text in brackets is the system's own error text.
    EXPECT_THAT(closed,
                ElementsAre("closed (No such file or directory): " + folder.File("gone/A_250307_1.txt")));

    // Back again: the next line writes the newest sample, not a backlog.
    std::filesystem::create_directory(folder.File("gone"));
    Feed(sampler, 0, "A4");
    // A1 to A3 are lost for this log, not written late. The number is still 1, as the failed
    // attempts left no file.
    EXPECT_EQ(folder.Read("gone/A_250307_1.txt"), "tA4 A4\r\n");
}

TEST(TMultiSampler, LoggingIsActiveWhileAnyDefinitionWrites) {
    TTempFolder folder("ms_active");
    TTestSampler sampler;
    EXPECT_FALSE(sampler.IsLogEnabled());
    // No session exists here: whether logging is active depends on the definitions alone.
    auto a = Log(folder.File("a.txt"), {{0}});
    auto b = Log(folder.File("b.txt"), {{0}});
    a->Enabled = false;
    b->Enabled = false;
    const std::int32_t first = sampler.BaseAddDefinition(std::move(a));
    const std::int32_t second = sampler.BaseAddDefinition(std::move(b));
    sampler.BaseSetEnabled(first, true);
    sampler.BaseSetEnabled(second, true);
    sampler.BaseSetEnabled(first, false);
    // The second log still writes, so the answer must come from all definitions, not from the last
    // switch made.
    EXPECT_TRUE(sampler.IsLogEnabled());
    sampler.BaseRemoveDefinition(second);
    EXPECT_FALSE(sampler.IsLogEnabled());
    // One index below the slots and one above: the lookup returns null, and the changes are
    // ignored without failing.
    for (std::int32_t index : {-1, 5}) {
        EXPECT_EQ(sampler.GetLogDefinition(index), nullptr);
        sampler.BaseSetEnabled(index, true);
        sampler.BaseRemoveDefinition(index);
    }
}

} // namespace
