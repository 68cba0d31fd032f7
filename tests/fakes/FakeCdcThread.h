#pragma once

// A CDC thread whose end, error, user list and command queue the test controls,
// standing in for the real thread behind the USB device.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "devices/usb/OVN_UsbThreadApi.h"

class TOVN_UsbDevice;

// What a fake thread was asked to do; kept by the test beyond the thread.
struct TCdcThreadRecord {
    // Queued entries: the length byte and the command.
    std::vector<std::string> Sent;
    int Removed = 0;
    int ResetMarks = 0;
};

class TFakeCdcThread : public TOVN_UsbThreadApi {
public:
    // alive and record belong to the test: they outlive the thread.
    TFakeCdcThread(TOVN_UsbDevice* owner, bool suspended, int* alive, TCdcThreadRecord* record);
    ~TFakeCdcThread() override;

    bool IsTerminated() const override { return Terminated; }
    void Terminate() override { Terminated = true; }
    TOVN_UsbDevice* GetOwner() const override { return Owner; }
    void WithLock(const std::function<void()>& fn) override;
    std::int32_t GetLastError() const override { return LastError; }
    std::string GetLastErrorText() const override { return LastErrorText; }
    bool HasDevice(TOVN_UsbDevice* device) override;
    std::int32_t AddDevice(TOVN_UsbDevice* device) override;
    // The real thread ends at its next read without data after its last user left.
    std::int32_t RemoveDevice(TOVN_UsbDevice* device) override;
    bool GetUSBOpened() override { return Opened; }
    void CloseUSB() override { Opened = false; }
    void Close() override { Terminated = !KeepRunning; }
    void SetDeviceResetted() override;
    void WithHandle(const std::function<void(TOVN_LibUsbDeviceCDC*)>& fn) override { fn(nullptr); }
    bool Read() override;
    bool PumpCommand() override;
    // A stop command marks its sender as stopped, as the real thread does once it went out.
    void AddCommand(const std::string& entry, TOVN_UsbDevice* sender) override;
    void DeleteCommands(TOVN_UsbDevice*) override {}
    std::int32_t GetPendingCommandCount() const override { return StuckCommands; }
    void RequestHardFeature() override { ++HardFeatureRequests; }

    TOVN_UsbDevice* Owner;
    const bool CreatedSuspended;
    int* Alive;
    TCdcThreadRecord* Rec;
    std::vector<TOVN_UsbDevice*> Users;
    bool Terminated = false;
    bool Opened = true;
    bool PumpResult = true;
    bool KeepRunning = false; // ignores Close, as a thread stuck in a transfer would
    std::int32_t StuckCommands = 0;
    int HardFeatureRequests = 0;
    int Reads = 0;
    int LockedRuns = 0;
    bool InLock = false;
    int Pumps = 0;
    // Runs on each driven read, as the real thread's reads fill the rings.
    std::function<void()> OnRead;
    std::int32_t LastError = 0;
    std::string LastErrorText = "scripted";
};
