/*
 * Plays the part of a USB stack in memory. A test scripts a device, and the code under test finds
 * it through the device list and opens a handle on it. Synchronous transfers are answered at once
 * from the scripted queue or added to the OUT record, whereas asynchronous ones wait in FInFlight
 * until HandleEvents takes one out and runs its callback. FLock guards the queues, records and
 * counters, and FChanged wakes a waiting HandleEvents when they change. Handles keep plain
 * references to backend and device, so they must be destroyed before the backend.
 */
#include "fakes/FakeUsbBackend.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

using TClock = std::chrono::steady_clock;

// ---------------------------------------------------------------- device

void TFakeUsbDevice::QueueIn(std::uint8_t endpoint, const std::string& bytes) {
    {
        std::lock_guard<std::mutex> guard(FBackend->FLock);
        FIn[endpoint].push_back(TIn{bytes, false, TUsbTransferStatus::Completed, 0});
    }
    // Notified after the inner scope has released FLock, so a woken HandleEvents can take the lock
    // straight away.
    FBackend->FChanged.notify_all();
}

void TFakeUsbDevice::QueueInStatus(std::uint8_t endpoint, TUsbTransferStatus status, int syncCode) {
    {
        std::lock_guard<std::mutex> guard(FBackend->FLock);
        // Holds both outcomes because the reader is not known yet: an asynchronous transfer takes
        // status, a synchronous read returns syncCode. Either one uses up the entry.
        FIn[endpoint].push_back(TIn{"", true, status, syncCode});
    }
    FBackend->FChanged.notify_all();
}

// Counts queue entries, not bytes: a packet that a synchronous read has taken only in part still
// counts as one, and so does a queued status.
std::size_t TFakeUsbDevice::PendingIn(std::uint8_t endpoint) const {
    std::lock_guard<std::mutex> guard(FBackend->FLock);
    const auto it = FIn.find(endpoint);
    return it == FIn.end() ? 0 : it->second.size();
}

void TFakeUsbDevice::FailNext(TFakeUsbOp op, int code, int times) {
    std::lock_guard<std::mutex> guard(FBackend->FLock);
    // Codes are appended, so repeated calls build a sequence that is used up in order. With times
    // at 0 or below nothing is queued.
    for (int i = 0; i < times; ++i)
        FFailures[op].push_back(code);
}

void TFakeUsbDevice::ShortWrite(int n) {
    std::lock_guard<std::mutex> guard(FBackend->FLock);
    // There is a single slot: a second call before the next OUT transfer replaces the first value.
    FShortWrite = n;
}

void TFakeUsbDevice::Disappear() {
    {
        std::lock_guard<std::mutex> guard(FBackend->FLock);
        FGone = true;
    }
    // Wakes a blocked HandleEvents, which then ends the transfers of this device with NoDevice
    // instead of waiting for their deadlines.
    FBackend->FChanged.notify_all();
}

void TFakeUsbDevice::SetBlockWhenEmpty(bool on) {
    std::lock_guard<std::mutex> guard(FBackend->FLock);
    // No wake-up is sent, so a HandleEvents call that is already waiting sees the new setting only
    // when it next wakes.
    FBlockWhenEmpty = on;
}

void TFakeUsbDevice::SetKernelDriverBound(bool on) {
    std::lock_guard<std::mutex> guard(FBackend->FLock);
    FKernelDriverBound = on;
}

void TFakeUsbDevice::SetConfigurationValue(int config) {
    std::lock_guard<std::mutex> guard(FBackend->FLock);
    FConfiguration = config;
}

void TFakeUsbDevice::RemoveEndpoint(std::uint8_t endpoint) {
    std::lock_guard<std::mutex> guard(FBackend->FLock);
    // Only FindEndpoint looks at this set; the transfer methods do not consult it.
    FMissingEndpoints.insert(endpoint);
}

std::vector<TFakeUsbOut> TFakeUsbDevice::Outs() const {
    std::lock_guard<std::mutex> guard(FBackend->FLock);
    // Returns a copy made under the lock, so the caller can go through it while other threads keep
    // writing.
    return FOuts;
}

void TFakeUsbDevice::ClearOuts() {
    std::lock_guard<std::mutex> guard(FBackend->FLock);
    FOuts.clear();
}

#define FAKE_USB_GETTER(name, field)                                                                         \
    int TFakeUsbDevice::name() const {                                                                       \
        std::lock_guard<std::mutex> guard(FBackend->FLock);                                                  \
        return field;                                                                                        \
    }
FAKE_USB_GETTER(OpenHandles, FOpenHandles)
FAKE_USB_GETTER(OpenCount, FOpenCount)
FAKE_USB_GETTER(ResetCount, FResetCount)
FAKE_USB_GETTER(SetConfigurationCount, FSetConfigurationCount)
FAKE_USB_GETTER(DetachCount, FDetachCount)
FAKE_USB_GETTER(CancelCount, FCancelCount)
FAKE_USB_GETTER(Configuration, FConfiguration)
#undef FAKE_USB_GETTER

bool TFakeUsbDevice::IsClaimed(int iface) const {
    std::lock_guard<std::mutex> guard(FBackend->FLock);
    return FClaimed.count(iface) != 0;
}

// Returns 0 when the call may go on. A vanished device wins over scripted codes and leaves them in
// the queue. Otherwise one code is used per call: after FailNext(op, code, 2) two calls get the
// code and the third gets 0. The caller must hold FLock, since the mutex is not recursive and is
// not taken here.
int TFakeUsbDevice::TakeFailure(TFakeUsbOp op) {
    if (FGone) return UsbErrNoDevice;
    auto it = FFailures.find(op);
    if (it == FFailures.end() || it->second.empty()) return 0;
    const int code = it->second.front();
    it->second.pop_front();
    return code;
}

int TFakeUsbDevice::TakeShortWrite(int length) {
    if (!FShortWrite) return length;
    // The limit never exceeds the request: ShortWrite(10) before a 4-byte transfer gives 4, a full
    // write, and is used up all the same. Callers ask only when no failure applies, so a failed
    // write keeps the limit for the next one.
    const int n = std::clamp(*FShortWrite, 0, length);
    FShortWrite.reset();
    return n;
}

// ---------------------------------------------------------------- handle

class TFakeUsbHandle final : public IUsbHandle {
public:
    TFakeUsbHandle(TFakeUsbBackend& backend, TFakeUsbDevice& device) : FBackend(backend), FDevice(device) {}

    ~TFakeUsbHandle() override {
        {
            std::lock_guard<std::mutex> guard(FBackend.FLock);
            auto& list = FBackend.FInFlight;
            // Drops a transfer that is still pending without running its callback, so HandleEvents
            // cannot write into its buffer later. If nothing was submitted, FAsync is null and
            // matches no entry.
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [this](const auto& t) { return t.get() == FAsync.get(); }),
                       list.end());
            FDevice.FClaimed.clear();
            --FDevice.FOpenHandles;
        }
        FBackend.FChanged.notify_all();
    }

    int GetStringAscii(std::uint8_t index, std::string& text) override {
        std::lock_guard<std::mutex> guard(FBackend.FLock);
        text.clear();
        // Index 0 means that the device has no such string. It is answered before TakeFailure, so
        // it does not use up a scripted GetString failure.
        if (index == 0) return 0;
        if (const int f = FDevice.TakeFailure(TFakeUsbOp::GetString)) return f;
        switch (index) {
        case 1:
            text = FDevice.Manufacturer;
            break;
        case 2:
            text = FDevice.Product;
            break;
        case 3:
            text = FDevice.Serial.value_or("");
            break;
        default:
            return UsbErrInvalidParam;
        }
        // Success gives the text length, so callers must treat only negative values as errors; an
        // empty string gives 0.
        return static_cast<int>(text.size());
    }

    int GetConfiguration(int& config) override {
        std::lock_guard<std::mutex> guard(FBackend.FLock);
        if (const int f = FDevice.TakeFailure(TFakeUsbOp::GetConfiguration)) return f;
        config = FDevice.FConfiguration;
        return 0;
    }

    int SetConfiguration(int config) override {
        std::lock_guard<std::mutex> guard(FBackend.FLock);
        if (const int f = FDevice.TakeFailure(TFakeUsbOp::SetConfiguration)) return f;
        ++FDevice.FSetConfigurationCount;
        FDevice.FConfiguration = config;
        return 0;
    }

    int ClaimInterface(int iface) override {
        std::lock_guard<std::mutex> guard(FBackend.FLock);
        if (const int f = FDevice.TakeFailure(TFakeUsbOp::Claim)) return f;
        // Another handle holding the interface keeps it, as on the wire.
        if (FDevice.FKernelDriverBound || FDevice.FClaimed.count(iface) != 0) return UsbErrBusy;
        FDevice.FClaimed.insert(iface);
        return 0;
    }

    int ReleaseInterface(int iface) override {
        std::lock_guard<std::mutex> guard(FBackend.FLock);
        if (FDevice.FGone) return UsbErrNoDevice;
        return FDevice.FClaimed.erase(iface) != 0 ? 0 : UsbErrNotFound;
    }

    int SetAltSetting(int, int) override {
        std::lock_guard<std::mutex> guard(FBackend.FLock);
        return FDevice.TakeFailure(TFakeUsbOp::SetAlt);
    }

    int KernelDriverActive(int) override {
        std::lock_guard<std::mutex> guard(FBackend.FLock);
        if (FDevice.FGone) return UsbErrNoDevice;
        // Three outcomes share the return value: 1 for bound, 0 for free, and an error code for a
        // vanished device.
        return FDevice.FKernelDriverBound ? 1 : 0;
    }

    int DetachKernelDriver(int) override {
        std::lock_guard<std::mutex> guard(FBackend.FLock);
        if (const int f = FDevice.TakeFailure(TFakeUsbOp::Detach)) return f;
        ++FDevice.FDetachCount;
        FDevice.FKernelDriverBound = false;
        return 0;
    }

    int FindEndpoint(int, std::uint8_t endpoint) override {
        std::lock_guard<std::mutex> guard(FBackend.FLock);
        if (FDevice.FGone) return UsbErrNoDevice;
        return FDevice.FMissingEndpoints.count(endpoint) != 0 ? UsbErrNotFound : 0;
    }

    int BulkTransfer(std::uint8_t endpoint, std::uint8_t* data, int length, int& transferred,
                     unsigned timeoutMs) override {
        return SyncTransfer(TFakeUsbOut::Bulk, endpoint, data, length, transferred, timeoutMs);
    }

    int InterruptTransfer(std::uint8_t endpoint, std::uint8_t* data, int length, int& transferred,
                          unsigned timeoutMs) override {
        return SyncTransfer(TFakeUsbOut::Interrupt, endpoint, data, length, transferred, timeoutMs);
    }

    int ControlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                        std::uint16_t index, std::uint8_t* data, std::uint16_t length,
                        unsigned timeoutMs) override {
        std::lock_guard<std::mutex> guard(FBackend.FLock);
        // Bit 7 of the request type marks a device-to-host transfer. Only the OUT direction is
        // played here, and a refused request leaves no record.
        if ((requestType & 0x80) != 0) return UsbErrNotSupported;
        TFakeUsbOut out;
        out.Kind = TFakeUsbOut::Control;
        out.RequestType = requestType;
        out.Request = request;
        out.Value = value;
        out.Index = index;
        out.Data.assign(reinterpret_cast<const char*>(data), length);
        out.TimeoutMs = timeoutMs;
        const int f = FDevice.TakeFailure(TFakeUsbOp::ControlOut);
        // The attempt is recorded even when it fails, with Written at 0. Success returns the bytes
        // taken: 8 bytes offered after ShortWrite(3) return 3, not an error as in SyncTransfer.
        out.Written = f != 0 ? 0 : FDevice.TakeShortWrite(length);
        FDevice.FOuts.push_back(out);
        return f != 0 ? f : out.Written;
    }

    int SubmitInterruptIn(std::uint8_t endpoint, std::uint8_t* buffer, int length, unsigned timeoutMs,
                          TUsbTransferCallback callback) override {
        {
            std::lock_guard<std::mutex> guard(FBackend.FLock);
            if (const int f = FDevice.TakeFailure(TFakeUsbOp::Submit)) return f;
            // A handle carries one asynchronous transfer at a time. It counts as busy until
            // TakeReady has removed it from the list, so a cancelled transfer also blocks a new
            // one until HandleEvents has picked it up.
            if (FAsync && std::find(FBackend.FInFlight.begin(), FBackend.FInFlight.end(), FAsync) !=
                              FBackend.FInFlight.end())
                return UsbErrBusy;
            // Each submit gets a new object, because HandleEvents may still hold the previous one
            // while its callback runs.
            FAsync = std::make_shared<TFakeUsbBackend::TAsync>();
            FAsync->Device = &FDevice;
            FAsync->Endpoint = endpoint;
            // Only the pointer is kept, so the caller's buffer must stay valid until the transfer
            // has ended or the handle is destroyed.
            FAsync->Buffer = buffer;
            FAsync->Length = length;
            FAsync->TimeoutMs = timeoutMs;
            FAsync->Deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
            FAsync->Callback = std::move(callback);
            FBackend.FInFlight.push_back(FAsync);
        }
        FBackend.FChanged.notify_all();
        return 0;
    }

    int CancelTransfer() override {
        {
            std::lock_guard<std::mutex> guard(FBackend.FLock);
            const auto& list = FBackend.FInFlight;
            if (!FAsync || std::find(list.begin(), list.end(), FAsync) == list.end()) return UsbErrNotFound;
            // Only marks the transfer. It stays in flight until HandleEvents reports Cancelled
            // through the callback, so the caller has to keep running events after this returns 0.
            FAsync->Cancelled = true;
            ++FDevice.FCancelCount;
        }
        FBackend.FChanged.notify_all();
        return 0;
    }

    int ResetDevice() override {
        std::lock_guard<std::mutex> guard(FBackend.FLock);
        if (const int f = FDevice.TakeFailure(TFakeUsbOp::Reset)) return f;
        ++FDevice.FResetCount;
        return 0;
    }

private:
    int SyncTransfer(TFakeUsbOut::TKind kind, std::uint8_t endpoint, std::uint8_t* data, int length,
                     int& transferred, unsigned timeoutMs) {
        std::lock_guard<std::mutex> guard(FBackend.FLock);
        transferred = 0;
        if ((endpoint & 0x80) != 0) {
            if (FDevice.FGone) return UsbErrNoDevice;
            auto& queue = FDevice.FIn[endpoint];
            // Synchronous reads never wait: an empty queue is a time-out at once, whatever
            // timeoutMs says. FailNext has no effect on reads either; their errors come from
            // QueueInStatus.
            if (queue.empty()) return UsbErrTimeout;
            auto& in = queue.front();
            if (in.IsStatus) {
                const int code = in.SyncCode;
                queue.pop_front();
                return code;
            }
            // A stream endpoint: what does not fit stays for the next read.
            const int n = std::min<int>(length, static_cast<int>(in.Bytes.size()));
            std::memcpy(data, in.Bytes.data(), static_cast<std::size_t>(n));
            in.Bytes.erase(0, static_cast<std::size_t>(n));
            if (in.Bytes.empty()) queue.pop_front();
            transferred = n;
            return 0;
        }
        TFakeUsbOut out;
        out.Kind = kind;
        out.Endpoint = endpoint;
        out.Data.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(std::max(length, 0)));
        out.TimeoutMs = timeoutMs;
        // Bulk and interrupt writes share the BulkOut failures, so a scripted code hits whichever
        // of them comes first.
        const int f = FDevice.TakeFailure(TFakeUsbOp::BulkOut);
        out.Written = f != 0 ? 0 : FDevice.TakeShortWrite(length);
        FDevice.FOuts.push_back(out);
        transferred = out.Written;
        if (f != 0) return f;
        // A short write is reported as a time-out with the partial count: 8 bytes offered after
        // ShortWrite(3) give transferred 3 and UsbErrTimeout.
        return out.Written < length ? UsbErrTimeout : 0;
    }

    TFakeUsbBackend& FBackend;
    TFakeUsbDevice& FDevice;
    std::shared_ptr<TFakeUsbBackend::TAsync> FAsync;
};

// ---------------------------------------------------------------- backend

TFakeUsbBackend::~TFakeUsbBackend() = default;

TFakeUsbDevice& TFakeUsbBackend::AddDevice(std::uint16_t vid, std::uint16_t pid,
                                           std::optional<std::string> serial, std::string product,
                                           std::string manufacturer) {
    auto device = std::make_unique<TFakeUsbDevice>();
    device->VID = vid;
    device->PID = pid;
    device->Serial = std::move(serial);
    device->Product = std::move(product);
    device->Manufacturer = std::move(manufacturer);
    device->FBackend = this;
    std::lock_guard<std::mutex> guard(FLock);
    FDevices.push_back(std::move(device));
    // The list holds pointers, so this reference stays valid when more devices are added and until
    // the backend is destroyed.
    return *FDevices.back();
}

int TFakeUsbBackend::Init() {
    std::lock_guard<std::mutex> guard(FLock);
    // Checked before FInitResult, so a failure set after a successful start has no effect.
    if (FInitialised) return 0;
    if (FInitResult < 0) return FInitResult;
    FInitialised = true;
    return 0;
}

int TFakeUsbBackend::InFlightCount() const {
    std::lock_guard<std::mutex> guard(FLock);
    return static_cast<int>(FInFlight.size());
}

bool TFakeUsbBackend::IsInitialised() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FInitialised;
}

int TFakeUsbBackend::GetDeviceList(std::vector<TUsbDeviceEntry>& list) {
    list.clear();
    // Init takes FLock itself, so it must run before the guard below; the other way round the
    // thread would block on its own lock.
    if (const int r = Init(); r < 0) return r;
    std::lock_guard<std::mutex> guard(FLock);
    for (const auto& device : FDevices) {
        if (device->FGone) continue;
        TUsbDeviceEntry entry;
        entry.VID = device->VID;
        entry.PID = device->PID;
        // These numbers must match the cases in GetStringAscii. A serial that is present but empty
        // still gets index 3, unlike an empty product or manufacturer name.
        entry.ManufacturerIndex = device->Manufacturer.empty() ? 0 : 1;
        entry.ProductIndex = device->Product.empty() ? 0 : 2;
        entry.SerialIndex = device->Serial ? 3 : 0;
        // The empty deleter leaves ownership with the backend: an entry may outlive its list but
        // must not be used after the backend is gone.
        entry.Ref = std::shared_ptr<void>(device.get(), [](void*) {});
        list.push_back(std::move(entry));
    }
    return 0;
}

int TFakeUsbBackend::Open(const TUsbDeviceEntry& entry, std::unique_ptr<IUsbHandle>& handle) {
    handle.reset();
    std::lock_guard<std::mutex> guard(FLock);
    auto* device = static_cast<TFakeUsbDevice*>(entry.Ref.get());
    if (device == nullptr) return UsbErrInvalidParam;
    // An entry listed before the device disappeared still points to it; TakeFailure then answers
    // UsbErrNoDevice.
    if (const int f = device->TakeFailure(TFakeUsbOp::Open)) return f;
    ++device->FOpenCount;
    ++device->FOpenHandles;
    handle = std::make_unique<TFakeUsbHandle>(*this, *device);
    return 0;
}

// Goes through the transfers in submit order and passes over those that still have to wait, so a
// later one can end first. The order of the tests matters: a cancelled transfer leaves queued
// input untouched, and a vanished device hides input that was queued before. The caller must hold
// FLock.
std::shared_ptr<TFakeUsbBackend::TAsync> TFakeUsbBackend::TakeReady(TUsbTransferStatus& status, int& actual) {
    const auto now = TClock::now();
    for (auto it = FInFlight.begin(); it != FInFlight.end(); ++it) {
        auto t = *it;
        TFakeUsbDevice& d = *t->Device;
        auto& queue = d.FIn[t->Endpoint];
        actual = 0;
        if (t->Cancelled) {
            status = TUsbTransferStatus::Cancelled;
        } else if (d.FGone) {
            status = TUsbTransferStatus::NoDevice;
        } else if (!queue.empty()) {
            // Copied, because pop_front destroys the queue entry before its bytes are used.
            const auto in = queue.front();
            queue.pop_front();
            if (in.IsStatus) {
                status = in.Status;
            } else {
                // A packet longer than the transfer is an overflow, as on the wire.
                actual = std::min<int>(t->Length, static_cast<int>(in.Bytes.size()));
                std::memcpy(t->Buffer, in.Bytes.data(), static_cast<std::size_t>(actual));
                status = static_cast<int>(in.Bytes.size()) > t->Length ? TUsbTransferStatus::Overflow
                                                                       : TUsbTransferStatus::Completed;
            }
        } else if (!d.FBlockWhenEmpty || now >= t->Deadline) {
            status = TUsbTransferStatus::TimedOut;
        } else {
            continue;
        }
        // This makes the iterator invalid, so the loop must be left right after it; t keeps the
        // transfer alive for the caller.
        FInFlight.erase(it);
        return t;
    }
    return nullptr;
}

// Delivers at most one transfer per call. It also returns 0 when *completed is already set or the
// time is up, so a caller cannot tell from the result whether a callback ran.
int TFakeUsbBackend::HandleEvents(unsigned timeoutMs, int* completed) {
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(FLock);
    for (const auto& t : FInFlight)
        if (const int f = t->Device->TakeFailure(TFakeUsbOp::HandleEvents); f < 0 && !t->Device->FGone)
            return f;
    for (;;) {
        {
            std::lock_guard<std::mutex> events(FEventLock);
            if (completed != nullptr && *completed != 0) return 0;
        }
        TUsbTransferStatus status = TUsbTransferStatus::Completed;
        int actual = 0;
        if (auto t = TakeReady(status, actual)) {
            // FLock is released for the callback, so other threads can go on using handles and
            // devices. The callback must not call HandleEvents, which would lock FEventLock a
            // second time.
            lock.unlock();
            {
                std::lock_guard<std::mutex> events(FEventLock);
                t->Callback(status, actual);
            }
            // Taking FLock orders this wake-up after a waiter's check of *completed.
            { std::lock_guard<std::mutex> relock(FLock); }
            FChanged.notify_all();
            return 0;
        }
        // Sleeps until the nearest deadline: with a 100 ms call and a transfer due in 30 ms it
        // wakes after 30, and the next round ends that transfer as TimedOut.
        auto wakeAt = deadline;
        for (const auto& t : FInFlight)
            wakeAt = std::min(wakeAt, t->Deadline);
        // Tested after TakeReady, so a call with timeoutMs 0 still delivers a transfer that is
        // ready.
        if (TClock::now() >= deadline) return 0;
        FChanged.wait_until(lock, wakeAt);
    }
}

// ---------------------------------------------------------------- test helpers

std::string usb_test::Bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

bool usb_test::WaitUntil(const std::function<bool()>& pred) {
    const auto end = TClock::now() + std::chrono::seconds(10);
    // The condition is tested before the clock, so one that already holds succeeds without
    // sleeping. It runs on the calling thread with no lock held here, so it may call the locking
    // getters.
    while (!pred()) {
        if (TClock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
