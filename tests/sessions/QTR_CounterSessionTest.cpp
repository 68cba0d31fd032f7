/*
 * Checks the behaviour of a counter session outside its settings: what it logs and posts, how its
 * state answers queries, and how it shares things with a copy. Make and MakeOpen hand out sessions
 * that are held in Sessions, while CopyIVCPart yields a second session on the same source and data
 * managers. Since owner and copy can be freed in either order, several tests look at what is left
 * after one has gone. Events from the data managers end up as sync records, which DrainSync
 * collects in the order they were posted.
 */
#include "sessions/QTR_CounterSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "core/QTR_Settings.h"

#include "sessions/QTR_CounterSessionTestRig.h"

namespace {

TEST_F(CounterSessionTest, NewSessionNamesItsFourChannelTablesByLetterAndLogsItsSource) {
    TProbeSession& s = Make(0);
    for (int n = 1; n <= 24; ++n) {
        const std::string suffix = "A" + std::to_string(n);
        EXPECT_EQ(s.Channels.GetName(n), "PHM_" + suffix);
        EXPECT_EQ(s.VirtualChannels.GetName(n), "VPHM_" + suffix);
        EXPECT_EQ(s.FIVCChannels.GetName(n), "IVC_" + suffix);
        EXPECT_EQ(s.FIVCVirtualChannels.GetName(n), "VIVC_" + suffix);
        EXPECT_EQ(s.GetClockAlarms()->GetItem(n).Name, "PHM_" + suffix);
    }
    // The brackets hold the session's index and whether it is a copy; the copy in the next test
    // calls itself [0/True].
    EXPECT_TRUE(Logged("TOVNSessionItem[0/False].Created: MultiID=" + std::to_string(s.MultiID)));
    EXPECT_GE(s.MultiID, 0);
    EXPECT_EQ(Make(1).Channels.GetName(3), "PHM_B3");
}

// Owner and copy split the work: the owner serves PHM_DM and the copy IVC_DM, both under one
// MultiID. Opening the device and fetching reports are refused on the copy.
TEST_F(CounterSessionTest, CopySharesTheIntervalManagerAndThePairLinksBothWays) {
    TProbeSession& owner = Make();
    EXPECT_EQ(owner.GetDataManager(), owner.PHM_DM);
    EXPECT_EQ(owner.GetIVCSession(), nullptr);
    auto copy = TOVNSessionItem::CopyIVCPart(owner);
    EXPECT_TRUE(copy->IsCopy);
    EXPECT_EQ(copy->Name, "TOVNSessionItem[0/True]");
    EXPECT_EQ(copy->GetDataManager(), owner.IVC_DM);
    EXPECT_EQ(copy->MultiID, owner.MultiID);
    EXPECT_TRUE(owner.IVC_DM->GetIsCopy());
    EXPECT_EQ(owner.GetIVCSession(), copy.get());
    EXPECT_EQ(copy->GetIVCSession(), copy.get());
    std::string error;
    EXPECT_FALSE(copy->OpenDevice(error));
    EXPECT_FALSE(copy->GetReport());
    // Freeing the copy has to clear the owner's link and the manager's copy flag. Otherwise the
    // owner would keep a pointer to a freed session.
    copy.reset();
    EXPECT_EQ(owner.GetIVCSession(), nullptr);
    EXPECT_FALSE(owner.IVC_DM->GetIsCopy());
}

// Either may go first; the sanitizers watch the one left behind.
TEST_F(CounterSessionTest, OwnerFreedBeforeItsCopyLeavesTheCopyWithLiveDataManagers) {
    // Built directly instead of through Make, so that the test alone decides when the owner is
    // freed.
    auto owner = std::make_unique<TProbeSession>(Logs.Id(), 0, nullptr, nullptr);
    auto copy = TOVNSessionItem::CopyIVCPart(*owner);
    // Set while the owner lives. Reading 2 after its end shows that the copy still reaches the
    // same manager and not a new one.
    owner->IVC_DM->BaseSetChannelCount(2);
    owner.reset();
    EXPECT_EQ(copy->GetIVCSession(), copy.get());
    EXPECT_EQ(copy->GetDataManager()->GetChannelCount(), 2);
    // Events of the shared managers no longer reach the freed owner.
    copy->IVC_DM->BaseSetChannelCount(5);
    copy->IVC_DM->Reset();
    copy.reset();
}

TEST_F(CounterSessionTest, PredicatesFollowTheDataHeaderModeAndAreFalseWithoutOne) {
    TProbeSession& s = Make();
    EXPECT_FALSE(s.HasFrequencyData() || s.HasPhaseTheoData() || s.HasPhaseData() || s.IsAverageMode() ||
                 s.IsRawDataMode() || s.IsRawDataAvgMode() || s.HasIVCDiffData() || s.HasPHMPart() ||
                 s.HasIVCPart());
    struct TCase {
        std::uint8_t Mode;
        bool Frequency, PhaseTheo, Phase, Average, Raw;
    };
    // Modes 0 to 3 and 6 carry frequency, while 0, 1 and 4 to 6 carry phase. Theoretical phase
    // needs both, the odd modes are averages, and 6 is raw data.
    const TCase cases[] = {
        {0, true, true, true, false, false},   {1, true, true, true, true, false},
        {2, true, false, false, false, false}, {3, true, false, false, true, false},
        {4, false, false, true, false, false}, {5, false, false, true, true, false},
        {6, true, true, true, false, true},
    };
    for (const TCase& c : cases) {
        s.FHeaderMode = c.Mode;
        EXPECT_EQ(s.HasFrequencyData(), c.Frequency) << int(c.Mode);
        EXPECT_EQ(s.HasPhaseTheoData(), c.PhaseTheo) << int(c.Mode);
        EXPECT_EQ(s.HasPhaseData(), c.Phase) << int(c.Mode);
        EXPECT_EQ(s.IsAverageMode(), c.Average) << int(c.Mode);
        EXPECT_EQ(s.IsRawDataMode(), c.Raw) << int(c.Mode);
    }
    // The averaged raw mode is recognised through FModeIndex; FHeaderMode still holds 6 from the
    // last case.
    s.FModeIndex = 7;
    EXPECT_TRUE(s.IsRawDataAvgMode());
    s.IVC_DM->BaseSetChannelCount(2);
    EXPECT_TRUE(s.HasIVCDiffData());
    EXPECT_TRUE(s.HasIVCPart());
    // This flag outranks the channel count: two IVC channels are still set, yet the session
    // reports no IVC part.
    s.FPHMOnly = true;
    EXPECT_TRUE(s.HasPHMPart());
    EXPECT_FALSE(s.HasIVCPart());
}

// The GUI thread asks while the report thread applies data headers.
TEST_F(CounterSessionTest, PredicatesCanBeAskedWhileHeadersArrive) {
    TProbeSession& s = MakeOpen(ctSerial);
    // Atomic because both threads touch it; a plain bool would itself be a data race.
    std::atomic<bool> stop{false};
    std::thread gui([&] {
        // The answers are dropped on purpose. What counts is that the reads overlap with the
        // header changes in GetReport.
        while (!stop) {
            s.HasFrequencyData();
            s.HasPhaseData();
            s.IsRawDataMode();
        }
    });
    // The two headers alternate. The last pass has i = 199, which is odd, so $4600 is in force
    // afterwards: phase data without frequency data.
    for (int i = 0; i < 200; ++i) {
        s.ReadScript.push_back({1, i % 2 == 0 ? "7020; $2600" : "7020; $4600", -1});
        s.GetReport();
    }
    stop = true;
    gui.join();
    EXPECT_TRUE(s.HasPhaseData());
    EXPECT_FALSE(s.HasFrequencyData());
}

TEST_F(CounterSessionTest, AGoneSessionLeavesNoSourceBehind) {
    // Kept as a number, because the session it comes from is gone by the time the id is looked up
    // again.
    const std::int32_t id = Make().MultiID;
    ASSERT_NE(Multi_GetSource(id), nullptr);
    auto copy = TOVNSessionItem::CopyIVCPart(*Sessions.back());
    copy.reset();
    EXPECT_NE(Multi_GetSource(id), nullptr) << "a copy only borrows the source";
    Sessions.clear();
    EXPECT_EQ(Multi_GetSource(id), nullptr);
    EXPECT_EQ(Multi_GetUserID(id), 255);
    // An id is never given out again.
    EXPECT_GT(Multi_CreateSource(), id);
}

TEST_F(CounterSessionTest, RefusedCommandMessagePostsTheIntervalStillInForceOnce) {
    TProbeSession& s = Make();
    // Both values come back in the record: the index 6 as Code and the interval 100 as aInt. Of
    // the four messages below, error 76 alone posts one; error 21 does not.
    s.FIntervalIndex = 6;
    s.Interval = 100;
    s.AddError(76, 0, "refused");
    s.AddError(21, 0, "read failed");
    s.AddWarning(45, 1, "w");
    s.AddInfo(71, 0, "i");
    const auto records = DrainSync();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].What, 6);
    EXPECT_EQ(records[0].Code, 6);
    EXPECT_EQ(records[0].aInt, 100);
    EXPECT_EQ(records[0].Sender, &s);
    // The last field gives the kind of message: 0 for an error, 1 for a warning, 2 for info.
    EXPECT_EQ(Messages,
              (std::vector<TMessage>{
                  {76, 0, "refused", 0}, {21, 0, "read failed", 0}, {45, 1, "w", 1}, {71, 0, "i", 2}}));
    EXPECT_TRUE(Logged(".AddError Code=76/0: refused"));
}

TEST_F(CounterSessionTest, SerialNumberOfANoneSessionIsNeverAskedAndReachesTheCopy) {
    TProbeSession& s = Make();
    s.SetOpenParams("none", ctDemoNone, 0, "");
    s.SerialNumber = 0x1234;
    auto copy = TOVNSessionItem::CopyIVCPart(s);
    // Asked twice to show that the answer is repeated while the log line is not.
    EXPECT_EQ(s.GetSerialNumber(), 0x1234);
    EXPECT_EQ(s.GetSerialNumber(), 0x1234);
    const std::string log = Logs.Text();
    const std::string line = ".GetSerialNumber no connection";
    // First and last position agree if the line occurs once, but also if it is missing; the next
    // check rules that out.
    EXPECT_EQ(log.find(line), log.rfind(line));
    EXPECT_NE(log.find(line), std::string::npos);
    EXPECT_EQ(log.find("from device"), std::string::npos);
    EXPECT_EQ(copy->GetSerialNumber(), 0x1234);
}

TEST_F(CounterSessionTest, StateChangeOnlyWhenStringColourOrNameDiffer) {
    TProbeSession& s = Make();
    s.SetOpenParams("COM1", ctSerial, 5, "Lab");
    ASSERT_EQ(StateChanges.size(), 1u);
    EXPECT_EQ(StateChanges[0], &s);
    // Here the connection type alone changes, from serial to USB, which is no state change; the
    // colour in the following call is one.
    s.SetOpenParams("COM1", ctUSB, 5, "Lab");
    EXPECT_EQ(StateChanges.size(), 1u);
    s.SetOpenParams("COM1", ctUSB, 6, "Lab");
    EXPECT_EQ(StateChanges.size(), 2u);
}

TEST_F(CounterSessionTest, TimeZoneChangeBeforeTheFirstStampChangesNothing) {
    TProbeSession& s = Make();
    const std::string before = Logs.Text();
    // The start is still NaN, so there is nothing to shift. Neither the value nor the log may
    // change.
    s.UpdateOptions(0x20);
    EXPECT_TRUE(std::isnan(s.FPHMDateTimeStart));
    EXPECT_EQ(Logs.Text(), before);
}

TEST_F(CounterSessionTest, TimeZoneChangeMovesAKnownStartIntoTheNewZone) {
    // EST5 lies five hours behind UTC with no summer time, which keeps the shift the same on any
    // machine and date.
    const TFixedZone zone("EST5");
    Settings = std::make_unique<TQTRSettings>(std::string());
    Settings->LogTimeFormat = "hh:nn:ss";
    TProbeSession& s = Make();
    s.FPHMDateTimeStart = 46000.5;
    Settings->LogTimeZoneSystem = false;
    s.UpdateOptions(0x20);
    // 46000.5 is noon in the local zone. Leaving the system zone moves it to UTC, 5/24 of a day
    // later, hence 17:00:00 in the log.
    EXPECT_NEAR(s.FPHMDateTimeStart, 46000.5 + 5.0 / 24, 1e-9);
    EXPECT_TRUE(Logged(".UpdateOptions LogTimeZone: old=12:00:00 new=17:00:00"));
    Settings->LogTimeZoneSystem = true;
    s.UpdateOptions(0x20 | 0x01);
    EXPECT_NEAR(s.FPHMDateTimeStart, 46000.5, 1e-9);
    // Without bit 0x20 the zone is not looked at, so the start stays as it is.
    s.UpdateOptions(0x01);
    EXPECT_NEAR(s.FPHMDateTimeStart, 46000.5, 1e-9);
    Settings.reset();
}

TEST_F(CounterSessionTest, FailedDebugSettingsKeepThePreviousOnes) {
    TProbeSession& s = Make();
    std::string error;
    s.SetDebugPath(error, Folder.Dir());
    EXPECT_EQ(error, "");
    s.Debug(error, 2);
    EXPECT_EQ(error, "");
    EXPECT_EQ(s.DebugLevel, 2);
    EXPECT_TRUE(Logged(".DebugFileName="));
    s.DebugFlags(true, true);
    s.SetDebugStream(1);
    EXPECT_TRUE(s.DebugReport && s.DebugLowLevel);
    EXPECT_EQ(s.FDebugStream, 1);

    const std::int32_t own = s.MultiID;
    // From here on each call has to fail and leave the earlier setting in place: level 2, both
    // flags, stream 1 and the path.
    s.MultiID = 999; // a source the layer does not know
    s.Debug(error, 0);
    EXPECT_NE(error, "");
    EXPECT_EQ(s.DebugLevel, 2);
    s.DebugFlags(false, false);
    EXPECT_TRUE(s.DebugReport && s.DebugLowLevel);
    EXPECT_TRUE(Logged(".DebugFlags failed: invalid MultiId=999"));
    s.SetDebugStream(0);
    EXPECT_EQ(s.FDebugStream, 1);
    EXPECT_TRUE(Logged(".SetDebugStream failed: "));
    s.SetDebugPath(error, "/elsewhere");
    EXPECT_NE(error, "");
    EXPECT_EQ(s.DebugPath, Folder.Dir());
    // Gives the session its own source back before it is freed.
    s.MultiID = own;
}

TEST_F(CounterSessionTest, DataManagerEventsBecomeSyncRecordsAndSamplerEvents) {
    TProbeSession& s = Make();
    s.IVC_DM->BaseSetChannelCount(3);
    s.PHM_DM->BaseSetChannelCount(4);
    EXPECT_TRUE(s.PHM_DM->AddDGX("7100; 0000000F 00000001"));
    EXPECT_EQ(s.FDGXCount, 2);
    // Cleared by hand, so the 2 checked at the end can only come from the reset.
    s.FDGXCount = 0;
    s.IVC_DM->FOnReset(3, s.IVC_DM);
    s.PHM_DM->FOnReset(3, s.PHM_DM);
    std::vector<std::pair<std::int32_t, std::int32_t>> kinds;
    for (const TMainSyncData& r : DrainSync()) {
        EXPECT_EQ(r.Sender, &s);
        kinds.emplace_back(r.What, r.aInt);
    }
    // Pairs of What and aInt in posting order: 3 IVC channels, 4 PHM channels and 2 cards, then
    // the IVC reset as kind 2 and the PHM reset as kind 1, both with 0.
    EXPECT_EQ(kinds,
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{4, 3}, {3, 4}, {5, 2}, {2, 0}, {1, 0}}));
    EXPECT_EQ(s.FDGXCount, 2) << "a reset takes the card count of the data manager";
    EXPECT_EQ(Sampler.Events, (std::vector<std::string>{"0:11", "0:4"}));
    EXPECT_TRUE(Logged(".SetIVCs 3"));
}

} // namespace
