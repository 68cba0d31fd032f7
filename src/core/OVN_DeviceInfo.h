#pragma once

// What is known of one physical counter beyond a single connection, kept once per serial
// number in the global DeviceInfoList: the same counter may be open over USB and the network
// at once, or be closed and opened again.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TOVN_DeviceInfoList;

class TOVN_DeviceInfo {
public:
    static constexpr int UserSlotCount = 4;
    static constexpr int ChannelCount = 24;

    TOVN_DeviceInfo();
    TOVN_DeviceInfo(const TOVN_DeviceInfo&) = delete;
    TOVN_DeviceInfo& operator=(const TOVN_DeviceInfo&) = delete;

    // Slots 1 to 4; other slots read empty and are not written.
    std::string GetUserText(int Slot) const;
    std::string GetUserTextAlt(int Slot) const;
    void SetUserText(int Slot, const std::string& Text);
    void SetUserTextAlt(int Slot, const std::string& Text);
    // Channels 1 to 24; other channels read 0.0 and are not written.
    double GetNominalFrequency(int Channel) const;
    void SetNominalFrequency(int Channel, double Value);
    // Every frequency followed by ";", for the logs.
    std::string NominalFrequenciesToText() const;

    // The fields the report thread merges into, under the owning list's lock.
    std::int32_t GetHardFeature() const;
    void SetHardFeature(std::int32_t Value);
    std::int32_t GetListIndex() const;
    std::string GetText() const;
    void SetText(const std::string& Value);
    std::uint8_t GetPeerType() const;
    void SetPeerType(std::uint8_t Value);
    std::int32_t GetSerialNumber() const;
    void SetSerialNumber(std::int32_t Value);

    // Slot n is element n - 1, channel n element n - 1. Once a list owns the
    // entry, the report thread merges into it while sessions read it: reach the
    // fields through the accessors, which hold the list's lock.
    std::array<std::string, UserSlotCount> UserText;
    std::array<std::string, UserSlotCount> UserTextAlt;
    std::int32_t HardFeature = 0;
    std::int32_t ListIndex = 0;
    std::string Text;
    std::array<double, ChannelCount> NominalFrequency{};
    // A TOVN_PeerType value: 0 unknown, 1 ColdFire, 2 ESP, 3 network counter.
    std::uint8_t PeerType = 0;
    std::int32_t SerialNumber = -1;

private:
    friend class TOVN_DeviceInfoList;
    // The lock of the list that owns the entry (borrowed); null while no list owns it.
    std::mutex* FListLock = nullptr;
};

// Owning list with one entry per serial number and none for serial number -1. The report
// thread merges into it outside the source layer's lock, so the list and the accessors of
// its entries share one lock.
class TOVN_DeviceInfoList {
public:
    TOVN_DeviceInfoList() = default;
    TOVN_DeviceInfoList(const TOVN_DeviceInfoList&) = delete;
    TOVN_DeviceInfoList& operator=(const TOVN_DeviceInfoList&) = delete;

    // The first entry with that serial number, its ListIndex updated; null when none.
    TOVN_DeviceInfo* FindBySerial(std::int32_t Serial);
    // Appends Info (the list takes it, Info becomes null) or merges it into the entry of the
    // same serial number; returns the entry's index, -1 for a missing Info or serial number.
    // When Info was not taken, FreeInfo frees it, otherwise the caller keeps it.
    std::int32_t AddOrMerge(std::unique_ptr<TOVN_DeviceInfo>& Info, bool FreeInfo);
    std::int32_t Count() const;
    // The entry at that list position; null outside the list.
    TOVN_DeviceInfo* At(std::int32_t Index);

private:
    TOVN_DeviceInfo* FindLocked(std::int32_t Serial);

    mutable std::mutex FLock;
    std::vector<std::unique_ptr<TOVN_DeviceInfo>> FItems;
};

// Created and freed by the source-management layer together with its source list; null
// outside that lifetime.
extern TOVN_DeviceInfoList* DeviceInfoList;
