#pragma once

// What the USB device needs of the shared CDC thread: one thread per physical
// CDC counter, serving up to four users. The thread unit implements this
// interface and installs its factory in the thread list at program start.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TOVN_UsbDevice;
class TOVN_LibUsbDeviceCDC;

class TOVN_UsbThreadApi {
public:
    // Stops the thread's loop and waits for it; frees the handle.
    virtual ~TOVN_UsbThreadApi() = default;

    virtual bool IsTerminated() const = 0;
    virtual void Terminate() = 0;
    // The user that created the thread, or the user that took over when it left.
    virtual TOVN_UsbDevice* GetOwner() const = 0;
    // Runs fn with the owner (or nullptr) while the owner cannot leave and be
    // freed: a co-user that reaches into the owner must go through here.
    virtual void WithOwner(const std::function<void(TOVN_UsbDevice* owner)>& fn) { fn(GetOwner()); }
    // Runs fn under the thread's lock, the one its readers hold while they
    // fill the rings (and continue a user's flash read).
    virtual void WithLock(const std::function<void()>& fn) { fn(); }
    virtual std::int32_t GetLastError() const = 0;
    virtual std::string GetLastErrorText() const = 0;

    // device is the same physical device as the owner (ids and full serial string).
    virtual bool HasDevice(TOVN_UsbDevice* device) = 0;
    virtual std::int32_t AddDevice(TOVN_UsbDevice* device) = 0;
    // Users left; the thread closes itself with the last one.
    virtual std::int32_t RemoveDevice(TOVN_UsbDevice* device) = 0;

    virtual bool GetUSBOpened() = 0;
    virtual void CloseUSB() = 0;
    // Marks every user as reset after a reset command ended the stream.
    virtual void SetDeviceResetted() {}
    // End at the next read without data.
    virtual void Close() = 0;
    // Runs fn with the open handle (nullptr when closed) under the thread's lock.
    virtual void WithHandle(const std::function<void(TOVN_LibUsbDeviceCDC* handle)>& fn) = 0;

    // One read step and one command step driven by a user in the tools context;
    // both answer whether the thread still runs.
    virtual bool Read() = 0;
    virtual bool PumpCommand() = 0;

    // entry is the length byte followed by the command; sender may be null.
    virtual void AddCommand(const std::string& entry, TOVN_UsbDevice* sender) = 0;
    virtual void DeleteCommands(TOVN_UsbDevice* device) = 0;
    virtual std::int32_t GetPendingCommandCount() const = 0;
    virtual void RequestHardFeature() = 0;
};

// Creates (and, unless createSuspended, starts) the thread for owner.
using TOVN_UsbThreadFactory = std::function<std::unique_ptr<TOVN_UsbThreadApi>(
    TOVN_UsbDevice* owner, bool isReconnected, bool createSuspended)>;
