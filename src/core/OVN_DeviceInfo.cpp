/*
 * Keeps one record per device serial number and lets several threads read and change it. An entry
 * starts out on its own without a lock; once AddOrMerge has put it into the list, its accessors
 * take the list's mutex through FListLock. That mutex is not recursive, so code already holding
 * it, such as FindLocked and AddOrMerge, works on the fields directly and must not call the
 * accessors. The list owns its entries and hands out plain pointers to them.
 */
#include "core/OVN_DeviceInfo.h"

#include "core/OVN_TransferUtils.h"

// Null until a list is assigned, so users must be prepared for that.
TOVN_DeviceInfoList* DeviceInfoList = nullptr;

namespace {

// Holds the owning list's lock, when a list owns the entry.
std::unique_lock<std::mutex> LockOf(std::mutex* listLock) {
    // For an entry outside a list the returned lock is empty and holds nothing, so the accessors
    // work the same way but without protection.
    return listLock ? std::unique_lock<std::mutex>(*listLock) : std::unique_lock<std::mutex>();
}

bool ValidSlot(int slot) {
    return slot >= 1 && slot <= TOVN_DeviceInfo::UserSlotCount;
}

bool ValidChannel(int channel) {
    return channel >= 1 && channel <= TOVN_DeviceInfo::ChannelCount;
}

} // namespace

TOVN_DeviceInfo::TOVN_DeviceInfo() {
    UserText.fill("unknown");
    UserTextAlt.fill("unknown");
}

// The text is returned as a copy made under the lock, so it stays valid when another thread sets
// the slot afterwards. Slots count from 1; others give an empty text.
std::string TOVN_DeviceInfo::GetUserText(int Slot) const {
    const auto lock = LockOf(FListLock);
    return ValidSlot(Slot) ? UserText[static_cast<std::size_t>(Slot - 1)] : std::string();
}

std::string TOVN_DeviceInfo::GetUserTextAlt(int Slot) const {
    const auto lock = LockOf(FListLock);
    return ValidSlot(Slot) ? UserTextAlt[static_cast<std::size_t>(Slot - 1)] : std::string();
}

void TOVN_DeviceInfo::SetUserText(int Slot, const std::string& Text) {
    const auto lock = LockOf(FListLock);
    if (ValidSlot(Slot)) UserText[static_cast<std::size_t>(Slot - 1)] = Text;
}

void TOVN_DeviceInfo::SetUserTextAlt(int Slot, const std::string& Text) {
    const auto lock = LockOf(FListLock);
    if (ValidSlot(Slot)) UserTextAlt[static_cast<std::size_t>(Slot - 1)] = Text;
}

double TOVN_DeviceInfo::GetNominalFrequency(int Channel) const {
    const auto lock = LockOf(FListLock);
    return ValidChannel(Channel) ? NominalFrequency[static_cast<std::size_t>(Channel - 1)] : 0.0;
}

// A value of 0 counts as not set when AddOrMerge combines two records.
void TOVN_DeviceInfo::SetNominalFrequency(int Channel, double Value) {
    const auto lock = LockOf(FListLock);
    if (ValidChannel(Channel)) NominalFrequency[static_cast<std::size_t>(Channel - 1)] = Value;
}

// The lock is held over the whole loop, so the text shows the frequencies of one moment. A
// semicolon follows the last value too.
std::string TOVN_DeviceInfo::NominalFrequenciesToText() const {
    const auto lock = LockOf(FListLock);
    std::string text;
    for (double f : NominalFrequency) text += ExtendedToText(f) + ";";
    return text;
}

std::int32_t TOVN_DeviceInfo::GetHardFeature() const {
    const auto lock = LockOf(FListLock);
    return HardFeature;
}

void TOVN_DeviceInfo::SetHardFeature(std::int32_t Value) {
    const auto lock = LockOf(FListLock);
    HardFeature = Value;
}

// Set by the list when the entry is added or found.
std::int32_t TOVN_DeviceInfo::GetListIndex() const {
    const auto lock = LockOf(FListLock);
    return ListIndex;
}

std::string TOVN_DeviceInfo::GetText() const {
    const auto lock = LockOf(FListLock);
    return Text;
}

void TOVN_DeviceInfo::SetText(const std::string& Value) {
    const auto lock = LockOf(FListLock);
    Text = Value;
}

std::uint8_t TOVN_DeviceInfo::GetPeerType() const {
    const auto lock = LockOf(FListLock);
    return PeerType;
}

void TOVN_DeviceInfo::SetPeerType(std::uint8_t Value) {
    const auto lock = LockOf(FListLock);
    PeerType = Value;
}

std::int32_t TOVN_DeviceInfo::GetSerialNumber() const {
    const auto lock = LockOf(FListLock);
    return SerialNumber;
}

// An entry's serial number is its key in the list: changed only under the list's lock.
void TOVN_DeviceInfo::SetSerialNumber(std::int32_t Value) {
    const auto lock = LockOf(FListLock);
    SerialNumber = Value;
}

// The caller must hold FLock. The search is linear, returns the first match and refreshes its
// ListIndex, which AddOrMerge then reads.
TOVN_DeviceInfo* TOVN_DeviceInfoList::FindLocked(std::int32_t Serial) {
    for (std::size_t i = 0; i < FItems.size(); ++i) {
        if (FItems[i]->SerialNumber == Serial) {
            FItems[i]->ListIndex = static_cast<std::int32_t>(i);
            return FItems[i].get();
        }
    }
    return nullptr;
}

// The lock ends with the call, but the pointer outlives growth of the list, since the vector moves
// its unique_ptrs and not the entries. The caller must not delete it.
TOVN_DeviceInfo* TOVN_DeviceInfoList::FindBySerial(std::int32_t Serial) {
    std::lock_guard<std::mutex> lock(FLock);
    return FindLocked(Serial);
}

// Returns the entry's index, or -1 when Info is null or its serial number is -1. For a new serial
// number the list takes Info over and the caller's pointer becomes null; after a merge or a
// refusal the record stays with the caller unless FreeInfo is set.
std::int32_t TOVN_DeviceInfoList::AddOrMerge(std::unique_ptr<TOVN_DeviceInfo>& Info, bool FreeInfo) {
    std::int32_t result = -1;
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (Info && Info->SerialNumber != -1) {
            if (TOVN_DeviceInfo* entry = FindLocked(Info->SerialNumber)) {
                result = entry->ListIndex;
                // User texts stay the entry's own: they belong to the connections that set them.
                if (entry->HardFeature == 0) entry->HardFeature = Info->HardFeature;
                if (entry->Text.empty()) entry->Text = Info->Text;
                // Only gaps are filled: an entry with 10 and 0 merged with 5 and 20 ends up with
                // 10 and 20.
                for (std::size_t i = 0; i < entry->NominalFrequency.size(); ++i)
                    if (entry->NominalFrequency[i] == 0.0) entry->NominalFrequency[i] = Info->NominalFrequency[i];
                if (entry->PeerType == 0) entry->PeerType = Info->PeerType;
            } else {
                // The size before the push is the position the new entry will take.
                result = static_cast<std::int32_t>(FItems.size());
                Info->ListIndex = result;
                // From here on the entry's accessors lock this list's mutex, which is why it is
                // set before the entry becomes reachable.
                Info->FListLock = &FLock;
                FItems.push_back(std::move(Info));
            }
        }
    }
    // Has no effect on a record the list took over, because the move left Info null.
    if (FreeInfo) Info.reset();
    return result;
}

std::int32_t TOVN_DeviceInfoList::Count() const {
    std::lock_guard<std::mutex> lock(FLock);
    return static_cast<std::int32_t>(FItems.size());
}

TOVN_DeviceInfo* TOVN_DeviceInfoList::At(std::int32_t Index) {
    std::lock_guard<std::mutex> lock(FLock);
    // The negative test must precede the cast to size_t below, which would turn -1 into a huge
    // index.
    if (Index < 0 || Index >= static_cast<std::int32_t>(FItems.size())) return nullptr;
    return FItems[static_cast<std::size_t>(Index)].get();
}
