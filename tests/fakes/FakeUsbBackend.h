#pragma once

// A scripted stand-in for the USB library: devices with scripted IN packets per
// endpoint, a record of every OUT transfer, injectable failures, short writes
// and devices that disappear while in use.

#include "devices/usb/OVN_UsbBackend.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

enum class TFakeUsbOp {
    Open,
    GetString,
    GetConfiguration,
    SetConfiguration,
    Claim,
    SetAlt,
    Detach,
    BulkOut,
    ControlOut,
    Submit,
    Reset,
    HandleEvents,
};

struct TFakeUsbOut {
    enum TKind { Bulk, Interrupt, Control } Kind = Bulk;
    std::uint8_t Endpoint = 0;
    std::uint8_t RequestType = 0;
    std::uint8_t Request = 0;
    std::uint16_t Value = 0;
    std::uint16_t Index = 0;
    std::string Data; // the bytes offered
    int Written = 0;  // the bytes the device took
    unsigned TimeoutMs = 0;
};

class TFakeUsbBackend;

class TFakeUsbDevice {
public:
    // Scripted input: a packet, or a transfer that ends with status (asynchronous)
    // or the code (synchronous) instead of data.
    void QueueIn(std::uint8_t endpoint, const std::string& bytes);
    void QueueInStatus(std::uint8_t endpoint, TUsbTransferStatus status, int syncCode);
    std::size_t PendingIn(std::uint8_t endpoint) const;

    // The next `times` calls of op fail with code.
    void FailNext(TFakeUsbOp op, int code, int times = 1);
    // The next OUT transfer takes only n bytes.
    void ShortWrite(int n);
    // Unplugged: every call answers "no device", transfers end with NoDevice and
    // the device leaves the device list.
    void Disappear();
    // An empty IN endpoint keeps an asynchronous transfer waiting (up to its
    // time-out) instead of timing it out at once.
    void SetBlockWhenEmpty(bool on);
    void SetKernelDriverBound(bool on);
    void SetConfigurationValue(int config);
    void RemoveEndpoint(std::uint8_t endpoint);

    std::vector<TFakeUsbOut> Outs() const;
    void ClearOuts();
    int OpenHandles() const;
    int OpenCount() const;
    int ResetCount() const;
    int SetConfigurationCount() const;
    int DetachCount() const;
    int CancelCount() const;
    bool IsClaimed(int iface) const;
    int Configuration() const;

    std::uint16_t VID = 0;
    std::uint16_t PID = 0;
    std::optional<std::string> Serial;
    std::string Product;
    std::string Manufacturer;

private:
    friend class TFakeUsbBackend;
    friend class TFakeUsbHandle;

    struct TIn {
        std::string Bytes;
        bool IsStatus = false;
        TUsbTransferStatus Status = TUsbTransferStatus::Completed;
        int SyncCode = 0;
    };

    // Both under the backend's lock.
    int TakeFailure(TFakeUsbOp op);
    int TakeShortWrite(int length);

    TFakeUsbBackend* FBackend = nullptr;
    std::map<std::uint8_t, std::deque<TIn>> FIn;
    std::map<TFakeUsbOp, std::deque<int>> FFailures;
    std::optional<int> FShortWrite;
    std::vector<TFakeUsbOut> FOuts;
    std::set<int> FClaimed;
    std::set<std::uint8_t> FMissingEndpoints;
    bool FGone = false;
    bool FBlockWhenEmpty = false;
    bool FKernelDriverBound = false;
    int FConfiguration = 1;
    int FOpenHandles = 0;
    int FOpenCount = 0;
    int FResetCount = 0;
    int FSetConfigurationCount = 0;
    int FDetachCount = 0;
    int FCancelCount = 0;
};

class TFakeUsbBackend final : public IUsbBackend {
public:
    TFakeUsbBackend() = default;
    TFakeUsbBackend(const TFakeUsbBackend&) = delete;
    TFakeUsbBackend& operator=(const TFakeUsbBackend&) = delete;
    ~TFakeUsbBackend() override;

    // A device without serial string has serial == nullopt.
    TFakeUsbDevice& AddDevice(std::uint16_t vid, std::uint16_t pid, std::optional<std::string> serial,
                              std::string product = "", std::string manufacturer = "");
    void FailInit(int code) { FInitResult = code; }
    // Asynchronous transfers submitted and not yet completed.
    int InFlightCount() const;

    int Init() override;
    bool IsInitialised() const override;
    TUsbVersion GetVersion() const override { return TUsbVersion{1, 0, 99, 0}; }
    int GetDeviceList(std::vector<TUsbDeviceEntry>& list) override;
    int Open(const TUsbDeviceEntry& entry, std::unique_ptr<IUsbHandle>& handle) override;
    int HandleEvents(unsigned timeoutMs, int* completed) override;

private:
    friend class TFakeUsbDevice;
    friend class TFakeUsbHandle;

    struct TAsync {
        TFakeUsbDevice* Device = nullptr;
        std::uint8_t Endpoint = 0;
        std::uint8_t* Buffer = nullptr;
        int Length = 0;
        unsigned TimeoutMs = 0;
        std::chrono::steady_clock::time_point Deadline;
        bool Cancelled = false;
        TUsbTransferCallback Callback;
    };

    // Under FLock: the first transfer that can end now, taken out of the list.
    std::shared_ptr<TAsync> TakeReady(TUsbTransferStatus& status, int& actual);

    mutable std::mutex FLock;
    // Held while a completion runs and while *completed is read, as the
    // library's event lock is; never taken before FLock.
    std::mutex FEventLock;
    std::condition_variable FChanged;
    std::vector<std::unique_ptr<TFakeUsbDevice>> FDevices;
    std::vector<std::shared_ptr<TAsync>> FInFlight;
    bool FInitialised = false;
    int FInitResult = 0;
};

// Ids of the counters the tests attach.
namespace usb_test {

constexpr std::uint16_t CVidOvn = 0x16D0;
constexpr std::uint16_t CPidColdfire = 0x0610;
constexpr std::uint16_t CPidEsp = 0x0612;
constexpr std::uint16_t CVidHid = 0xC1CA;
constexpr std::uint16_t CPidHid = 0x0003;

// A byte string from byte values.
std::string Bytes(std::initializer_list<int> list);

// Polls pred until it holds; false after ten seconds. A guard against a hanging
// thread, not a speed goal.
bool WaitUntil(const std::function<bool()>& pred);

} // namespace usb_test
