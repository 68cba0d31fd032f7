#pragma once

// The only calls of the USB library that the device layer makes, behind one
// interface so that a scripted device can stand in for a counter in tests.
// Results follow the library's convention: 0 or a positive count is success,
// a negative number is one of the TUsbError codes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum TUsbError : int {
    UsbSuccess = 0,
    UsbErrIO = -1,
    UsbErrInvalidParam = -2,
    UsbErrAccess = -3,
    UsbErrNoDevice = -4,
    UsbErrNotFound = -5,
    UsbErrBusy = -6,
    UsbErrTimeout = -7,
    UsbErrOverflow = -8,
    UsbErrPipe = -9,
    UsbErrInterrupted = -10,
    UsbErrNoMem = -11,
    UsbErrNotSupported = -12,
    UsbErrOther = -99,
};

// The library's symbolic name of a result code ("LIBUSB_ERROR_TIMEOUT").
std::string UsbErrorName(int code);

enum class TUsbTransferStatus { Completed, Error, TimedOut, Cancelled, Stall, NoDevice, Overflow };

// One attached device as the device list shows it. Ref keeps the library's
// device object alive for as long as the entry is held.
struct TUsbDeviceEntry {
    std::uint16_t VID = 0;
    std::uint16_t PID = 0;
    std::uint8_t SerialIndex = 0;
    std::uint8_t ProductIndex = 0;
    std::uint8_t ManufacturerIndex = 0;
    std::shared_ptr<void> Ref;
};

struct TUsbVersion {
    int Major = 0, Minor = 0, Micro = 0, Nano = 0;
};

// Completion of an asynchronous transfer: status and the bytes received. It runs
// inside HandleEvents, on whichever thread handles the library's events.
using TUsbTransferCallback = std::function<void(TUsbTransferStatus status, int actualLength)>;

// An opened device. Closed when destroyed; an asynchronous transfer still in
// flight is cancelled and completed first.
class IUsbHandle {
public:
    virtual ~IUsbHandle() = default;

    // A string descriptor as ASCII, at most 255 characters; index 0 gives "".
    virtual int GetStringAscii(std::uint8_t index, std::string& text) = 0;
    virtual int GetConfiguration(int& config) = 0;
    virtual int SetConfiguration(int config) = 0;
    virtual int ClaimInterface(int iface) = 0;
    virtual int ReleaseInterface(int iface) = 0;
    virtual int SetAltSetting(int iface, int alt) = 0;
    // 1 when a kernel driver is bound, 0 when not, negative on failure.
    virtual int KernelDriverActive(int iface) = 0;
    virtual int DetachKernelDriver(int iface) = 0;
    // 0 when the active configuration's interface has the endpoint, else UsbErrNotFound.
    virtual int FindEndpoint(int iface, std::uint8_t endpoint) = 0;

    // Synchronous transfers; transferred is set also on a time-out.
    virtual int BulkTransfer(std::uint8_t endpoint, std::uint8_t* data, int length, int& transferred,
                             unsigned timeoutMs) = 0;
    virtual int InterruptTransfer(std::uint8_t endpoint, std::uint8_t* data, int length, int& transferred,
                                  unsigned timeoutMs) = 0;
    // Result: bytes transferred or a negative code.
    virtual int ControlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                std::uint16_t index, std::uint8_t* data, std::uint16_t length,
                                unsigned timeoutMs) = 0;

    // One asynchronous interrupt IN transfer into buffer (which must outlive it).
    // At most one is in flight per handle.
    virtual int SubmitInterruptIn(std::uint8_t endpoint, std::uint8_t* buffer, int length, unsigned timeoutMs,
                                  TUsbTransferCallback callback) = 0;
    // Safe from any thread; the callback then reports Cancelled.
    virtual int CancelTransfer() = 0;

    virtual int ResetDevice() = 0;
};

// The process-wide library context.
class IUsbBackend {
public:
    virtual ~IUsbBackend() = default;

    // Creates the context on first use; later calls only report whether it exists.
    virtual int Init() = 0;
    virtual bool IsInitialised() const = 0;
    virtual TUsbVersion GetVersion() const = 0;
    virtual int GetDeviceList(std::vector<TUsbDeviceEntry>& list) = 0;
    virtual int Open(const TUsbDeviceEntry& entry, std::unique_ptr<IUsbHandle>& handle) = 0;
    // Handles events for at most timeoutMs, returning early once *completed is
    // non-zero; several threads may call it at once.
    virtual int HandleEvents(unsigned timeoutMs, int* completed) = 0;
};
