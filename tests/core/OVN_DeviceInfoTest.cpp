/*
 * Tests the device record and the list that collects such records by serial number. Slots and
 * channels count from 1 while their arrays start at 0; numbers out of range read as neutral values
 * and writes to them have no effect. AddOrMerge takes a unique_ptr by reference: an unknown serial
 * number moves the record into the list, a known one fills gaps in the stored entry, and the flag
 * decides whether a merged or rejected record is freed. The last test lets one thread merge while
 * another reads and resets the same entry.
 */
#include "core/OVN_DeviceInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Callers keep the result in a named variable, because AddOrMerge takes the pointer by reference
// and may empty it.
std::unique_ptr<TOVN_DeviceInfo> MakeInfo(std::int32_t serial) {
    auto info = std::make_unique<TOVN_DeviceInfo>();
    info->SerialNumber = serial;
    return info;
}

} // namespace

TEST(TOVN_DeviceInfo, SlotsAndChannelsOutsideTheirRangeAreIgnored) {
    TOVN_DeviceInfo info;
    // The first and last slot: an untouched one reads "unknown", an invalid one reads as an empty
    // text, which keeps the two cases apart.
    for (int slot : {1, 4}) {
        EXPECT_EQ(info.GetUserText(slot), "unknown");
        EXPECT_EQ(info.GetUserTextAlt(slot), "unknown");
    }
    for (int slot : {-1, 0, 5}) {
        info.SetUserText(slot, "x");
        info.SetUserTextAlt(slot, "x");
        EXPECT_EQ(info.GetUserText(slot), "");
        EXPECT_EQ(info.GetUserTextAlt(slot), "");
    }
    info.SetUserText(4, "192.168.1.2");
    info.SetUserTextAlt(1, "USB");
    EXPECT_EQ(info.UserText[3], "192.168.1.2");
    EXPECT_EQ(info.UserTextAlt[0], "USB");

    info.SetNominalFrequency(24, 5e6);
    for (int channel : {0, 25}) {
        info.SetNominalFrequency(channel, 1.0);
        EXPECT_EQ(info.GetNominalFrequency(channel), 0.0);
    }
    EXPECT_EQ(info.GetNominalFrequency(24), 5e6);
    EXPECT_EQ(info.GetNominalFrequency(1), 0.0);
}

TEST(TOVN_DeviceInfo, NominalFrequenciesTextEndsEveryValueWithASemicolon) {
    TOVN_DeviceInfo info;
    std::string zeros;
    for (int i = 0; i < 24; ++i) zeros += "0;";
    EXPECT_EQ(info.NominalFrequenciesToText(), zeros);
    info.SetNominalFrequency(1, 10e6);
    info.SetNominalFrequency(2, 5000000.25);
    // 21 characters cover two values with their semicolons and the start of the third: 9 + 11 + 1.
    EXPECT_EQ(info.NominalFrequenciesToText().substr(0, 21), "10000000;5000000.25;0");
}

TEST(TOVN_DeviceInfoList, AddOrMergeKeepsOneEntryPerSerialNumber) {
    TOVN_DeviceInfoList list;
    auto first = MakeInfo(1001);
    first->Text = "10.0.0.5";
    first->SetNominalFrequency(1, 10e6);
    first->SetUserText(1, "own");
    // Taken before the call empties first. The merge has to work on this same object, so
    // FindBySerial must still return this address afterwards.
    TOVN_DeviceInfo* stored = first.get();
    EXPECT_EQ(list.AddOrMerge(first, true), 0);
    EXPECT_EQ(first, nullptr); // the list owns it now
    auto unrelated = MakeInfo(2002);
    EXPECT_EQ(list.AddOrMerge(unrelated, true), 1);

    auto second = MakeInfo(1001);
    second->HardFeature = 0x0B;
    second->Text = "other";
    second->PeerType = 2;
    second->SetNominalFrequency(1, 5e6);
    second->SetNominalFrequency(2, 5e6);
    second->SetUserText(1, "theirs");
    second->SetUserTextAlt(2, "theirs");
    // Returns the index of the existing entry. Hard feature, peer type and frequency 2 were still
    // unset and are taken over, while the text and frequency 1 keep their values. The alternative
    // text of slot 2 is not merged, although it was unset here.
    EXPECT_EQ(list.AddOrMerge(second, true), 0);
    EXPECT_EQ(second, nullptr); // freed as asked
    EXPECT_EQ(list.Count(), 2);

    ASSERT_EQ(list.FindBySerial(1001), stored);
    EXPECT_EQ(stored->HardFeature, 0x0B);
    EXPECT_EQ(stored->PeerType, 2);
    EXPECT_EQ(stored->Text, "10.0.0.5");
    EXPECT_EQ(stored->GetNominalFrequency(1), 10e6);
    EXPECT_EQ(stored->GetNominalFrequency(2), 5e6);
    EXPECT_EQ(stored->GetUserText(1), "own");
    EXPECT_EQ(stored->GetUserTextAlt(2), "unknown");

    // What the entry already has is not replaced by a later merge.
    auto third = MakeInfo(1001);
    third->HardFeature = 0x01;
    third->PeerType = 1;
    EXPECT_EQ(list.AddOrMerge(third, false), 0);
    ASSERT_NE(third, nullptr); // not asked to free it: the caller keeps it
    EXPECT_EQ(stored->HardFeature, 0x0B);
    EXPECT_EQ(stored->PeerType, 2);
}

TEST(TOVN_DeviceInfoList, InfoWithoutSerialNumberIsNeverAdded) {
    TOVN_DeviceInfoList list;
    for (bool freeInfo : {true, false}) {
        auto info = MakeInfo(-1);
        EXPECT_EQ(list.AddOrMerge(info, freeInfo), -1);
        // A rejected record is freed as well when asked, so a result of -1 does not mean that the
        // caller still owns it.
        EXPECT_EQ(info == nullptr, freeInfo);
    }
    std::unique_ptr<TOVN_DeviceInfo> none;
    EXPECT_EQ(list.AddOrMerge(none, true), -1);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.FindBySerial(-1), nullptr);
}

TEST(TOVN_DeviceInfoList, FindBySerialReportsTheIndex) {
    TOVN_DeviceInfoList list;
    for (std::int32_t serial : {7, 8, 9}) {
        auto info = MakeInfo(serial);
        list.AddOrMerge(info, true);
    }
    TOVN_DeviceInfo* entry = list.FindBySerial(9);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->ListIndex, 2);
    EXPECT_EQ(list.FindBySerial(10), nullptr);
}

// The report thread merges into an entry while a session reads and writes it.
TEST(TOVN_DeviceInfoList, EntriesAreReadAndWrittenUnderTheListLock) {
    TOVN_DeviceInfoList list;
    auto first = MakeInfo(5);
    ASSERT_EQ(list.AddOrMerge(first, true), 0);
    TOVN_DeviceInfo* entry = list.FindBySerial(5);
    ASSERT_NE(entry, nullptr);
    const std::string address = "192.168.100.200 (a text longer than any short-string buffer)";
    std::atomic<bool> stop{false};
    std::thread merger([&] {
        while (!stop) {
            auto info = MakeInfo(5);
            info->SetText(address);
            info->SetHardFeature(0x0B);
            info->SetPeerType(2);
            list.AddOrMerge(info, true);
        }
    });
    // The checks in this loop are EXPECT and not ASSERT: an early return would destroy a thread
    // that is still joinable, which terminates the program.
    for (int i = 0; i < 20000; ++i) {
        const std::string text = entry->GetText();
        // Either thread may have written last, so the empty and the full text are both valid; a
        // mixture of them would be a torn read.
        EXPECT_TRUE(text.empty() || text == address) << text;
        const std::int32_t feature = entry->GetHardFeature();
        EXPECT_TRUE(feature == 0 || feature == 0x0B) << feature;
        // Emptying the fields reopens them for the next merge. Once filled they would not be
        // replaced again, and the threads would stop competing for them.
        entry->SetText("");
        entry->SetHardFeature(0);
        entry->SetPeerType(0);
        EXPECT_EQ(entry->GetListIndex(), 0);
        EXPECT_EQ(entry->GetSerialNumber(), 5);
    }
    stop = true;
    // The thread uses list, stop and address by reference, so it has to end before they leave
    // scope.
    merger.join();
    EXPECT_EQ(list.Count(), 1);
}
