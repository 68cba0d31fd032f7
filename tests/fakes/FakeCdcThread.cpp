/*
 * Keeps the user list and the terminated flag of a scripted CDC thread and counts what is asked of
 * it. No thread is started here: Read and PumpCommand do one step per call and return false once
 * Terminated is set. Removals, reset marks and queued entries go into the caller's record, so they
 * can still be read after this object is destroyed.
 */
#include "fakes/FakeCdcThread.h"

#include <algorithm>

#include "devices/usb/OVN_UsbDevice.h"

TFakeCdcThread::TFakeCdcThread(TOVN_UsbDevice* owner, bool suspended, int* alive, TCdcThreadRecord* record)
    : Owner(owner), CreatedSuspended(suspended), Alive(alive), Rec(record) {
    Users.push_back(owner);
    ++*Alive;
}

TFakeCdcThread::~TFakeCdcThread() {
    --*Alive;
}

void TFakeCdcThread::WithLock(const std::function<void()>& fn) {
    ++LockedRuns;
    InLock = true;
    fn();
    InLock = false;
}

bool TFakeCdcThread::HasDevice(TOVN_UsbDevice* device) {
    const bool same = device->IsSamePhysicalDevice(*Owner);
    if (same && Owner->MultiUSB) device->SetMultiUSB();
    return same;
}

std::int32_t TFakeCdcThread::AddDevice(TOVN_UsbDevice* device) {
    Users.push_back(device);
    return static_cast<std::int32_t>(Users.size());
}

std::int32_t TFakeCdcThread::RemoveDevice(TOVN_UsbDevice* device) {
    ++Rec->Removed;
    Users.erase(std::remove(Users.begin(), Users.end(), device), Users.end());
    // The earliest remaining user takes over as owner, so HasDevice goes on comparing with a
    // registered device. With KeepRunning set, the Close below leaves Terminated false.
    if (device == Owner && !Users.empty()) Owner = Users.front();
    if (Users.empty()) Close();
    return static_cast<std::int32_t>(Users.size());
}

void TFakeCdcThread::SetDeviceResetted() {
    ++Rec->ResetMarks;
    for (TOVN_UsbDevice* user : Users)
        user->SetDeviceResetted();
}

bool TFakeCdcThread::Read() {
    ++Reads;
    if (OnRead) OnRead();
    return !Terminated;
}

bool TFakeCdcThread::PumpCommand() {
    ++Pumps;
    return PumpResult && !Terminated;
}

void TFakeCdcThread::AddCommand(const std::string& entry, TOVN_UsbDevice* sender) {
    Rec->Sent.push_back(entry);
    if (sender != nullptr && entry == std::string("\x02\x85\x60", 3)) sender->StopSent = true;
}
