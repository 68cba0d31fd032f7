/*
 * Puts libusb behind the backend and handle interfaces. The backend owns the one context, lists
 * devices and opens them; each opened device becomes a handle object that closes itself.
 * Synchronous calls pass straight through, while an interrupt read is submitted and reports later
 * through a callback. That callback runs only while some thread handles events on the shared
 * context, so whoever submits must see to it that HandleEvents is called.
 */
#include "devices/usb/OVN_LibUsbBackend.h"

#include <libusb.h>

#include <atomic>
#include <mutex>
#include <sys/time.h>

std::string UsbErrorName(int code) {
    // Error codes are zero or negative; a positive value, such as a byte count, is named like
    // success.
    return libusb_error_name(code > 0 ? 0 : code);
}

namespace {

// Splits into whole seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
timeval MsToTimeval(unsigned ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return tv;
}

TUsbTransferStatus ToStatus(libusb_transfer_status status) {
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return TUsbTransferStatus::Completed;
    case LIBUSB_TRANSFER_ERROR:
        return TUsbTransferStatus::Error;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return TUsbTransferStatus::TimedOut;
    case LIBUSB_TRANSFER_CANCELLED:
        return TUsbTransferStatus::Cancelled;
    case LIBUSB_TRANSFER_STALL:
        return TUsbTransferStatus::Stall;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return TUsbTransferStatus::NoDevice;
    case LIBUSB_TRANSFER_OVERFLOW:
        return TUsbTransferStatus::Overflow;
    }
    // Reached only by a value outside the listed ones; it counts as an error.
    return TUsbTransferStatus::Error;
}

// Owns the libusb handle and borrows the context. It keeps one transfer object for asynchronous
// reads, so at most one such read can run per handle.
class TLibUsbHandle final : public IUsbHandle {
public:
    TLibUsbHandle(libusb_context* ctx, libusb_device_handle* handle) : FContext(ctx), FHandle(handle) {}

    ~TLibUsbHandle() override {
        {
            // A late completion must not call into an owner that is going away.
            std::lock_guard<std::mutex> guard(FCallbackLock);
            FCallback = nullptr;
        }
        if (FTransfer != nullptr) {
            // The library still owns a transfer in flight: it must complete before
            // its memory and this handle go away.
            if (FInFlight.load()) libusb_cancel_transfer(FTransfer);
            // The completion is delivered only by event handling, so the destructor handles events
            // itself, for at most 100 rounds of 100 ms, about ten seconds.
            for (int round = 0; FInFlight.load() && round < 100; ++round) {
                timeval tv = MsToTimeval(100);
                int done = 0;
                libusb_handle_events_timeout_completed(FContext, &tv, &done);
            }
            // A transfer that is still in flight is not freed, because the library may yet use its
            // memory.
            if (!FInFlight.load()) libusb_free_transfer(FTransfer);
        }
        libusb_close(FHandle);
    }

    int GetStringAscii(std::uint8_t index, std::string& text) override {
        text.clear();
        // In USB descriptors index 0 means that there is no string, so the result is an empty text
        // and no error.
        if (index == 0) return 0;
        unsigned char buf[256];
        const int r = libusb_get_string_descriptor_ascii(FHandle, index, buf, sizeof(buf) - 1);
        if (r < 0) return r;
        text.assign(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(r));
        return r;
    }

    int GetConfiguration(int& config) override { return libusb_get_configuration(FHandle, &config); }
    int SetConfiguration(int config) override { return libusb_set_configuration(FHandle, config); }
    int ClaimInterface(int iface) override { return libusb_claim_interface(FHandle, iface); }
    int ReleaseInterface(int iface) override { return libusb_release_interface(FHandle, iface); }
    int SetAltSetting(int iface, int alt) override {
        return libusb_set_interface_alt_setting(FHandle, iface, alt);
    }
    int KernelDriverActive(int iface) override { return libusb_kernel_driver_active(FHandle, iface); }
    int DetachKernelDriver(int iface) override { return libusb_detach_kernel_driver(FHandle, iface); }

    // Looks through all alternate settings of the interface in the active configuration and
    // returns 0 when the address occurs, else UsbErrNotFound. The address includes the direction
    // bit, so 0x81 does not match 0x01. An interface number outside the configuration also ends as
    // not found.
    int FindEndpoint(int iface, std::uint8_t endpoint) override {
        libusb_config_descriptor* config = nullptr;
        const int r = libusb_get_active_config_descriptor(libusb_get_device(FHandle), &config);
        if (r < 0) return r;
        int result = UsbErrNotFound;
        if (iface >= 0 && iface < config->bNumInterfaces) {
            const libusb_interface& itf = config->interface[iface];
            for (int a = 0; a < itf.num_altsetting && result != 0; ++a)
                for (int e = 0; e < itf.altsetting[a].bNumEndpoints; ++e)
                    if (itf.altsetting[a].endpoint[e].bEndpointAddress == endpoint) result = 0;
        }
        // The descriptor was allocated by the library, so both outcomes of the search have to pass
        // here.
        libusb_free_config_descriptor(config);
        return result;
    }

    int BulkTransfer(std::uint8_t endpoint, std::uint8_t* data, int length, int& transferred,
                     unsigned timeoutMs) override {
        // Zeroed first, so that a call that fails early leaves no old count with the caller.
        transferred = 0;
        return libusb_bulk_transfer(FHandle, endpoint, data, length, &transferred, timeoutMs);
    }

    int InterruptTransfer(std::uint8_t endpoint, std::uint8_t* data, int length, int& transferred,
                          unsigned timeoutMs) override {
        transferred = 0;
        return libusb_interrupt_transfer(FHandle, endpoint, data, length, &transferred, timeoutMs);
    }

    int ControlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                        std::uint16_t index, std::uint8_t* data, std::uint16_t length,
                        unsigned timeoutMs) override {
        return libusb_control_transfer(FHandle, requestType, request, value, index, data, length, timeoutMs);
    }

    // Starts one read and returns at once. The buffer must stay valid until the callback has run;
    // a second submit before that gets UsbErrBusy. The transfer object is allocated at the first
    // call and then reused.
    int SubmitInterruptIn(std::uint8_t endpoint, std::uint8_t* buffer, int length, unsigned timeoutMs,
                          TUsbTransferCallback callback) override {
        std::lock_guard<std::mutex> transferGuard(FTransferLock);
        if (FInFlight.load()) return UsbErrBusy;
        if (FTransfer == nullptr) {
            FTransfer = libusb_alloc_transfer(0);
            if (FTransfer == nullptr) return UsbErrNoMem;
        }
        {
            // The callback has a lock of its own because Completed reads it on the event thread,
            // without FTransferLock.
            std::lock_guard<std::mutex> guard(FCallbackLock);
            FCallback = std::move(callback);
        }
        libusb_fill_interrupt_transfer(FTransfer, FHandle, endpoint, buffer, length,
                                       &TLibUsbHandle::Completed, this, timeoutMs);
        // Set before submitting: another thread may handle the completion before the submit call
        // returns, and setting the flag afterwards would leave it true for good.
        FInFlight.store(true);
        const int r = libusb_submit_transfer(FTransfer);
        if (r < 0) FInFlight.store(false);
        return r;
    }

    int CancelTransfer() override {
        std::lock_guard<std::mutex> transferGuard(FTransferLock);
        if (FTransfer == nullptr || !FInFlight.load()) return UsbErrNotFound;
        // This only asks for the cancellation. The transfer stays in flight until Completed has
        // been called for it.
        return libusb_cancel_transfer(FTransfer);
    }

    int ResetDevice() override { return libusb_reset_device(FHandle); }

private:
    // Called by libusb on whichever thread is handling events. The callback is copied under the
    // lock but run outside it, since it may submit again and SubmitInterruptIn takes the same
    // lock.
    static void LIBUSB_CALL Completed(libusb_transfer* transfer) {
        auto* self = static_cast<TLibUsbHandle*>(transfer->user_data);
        const TUsbTransferStatus status = ToStatus(transfer->status);
        const int actual = transfer->actual_length;
        TUsbTransferCallback cb;
        {
            std::lock_guard<std::mutex> guard(self->FCallbackLock);
            cb = self->FCallback;
        }
        // Cleared before the callback: the owner may submit again as soon as it
        // learns of the completion, possibly on another thread.
        self->FInFlight.store(false);
        if (cb) cb(status, actual);
    }

    libusb_context* FContext;
    libusb_device_handle* FHandle;
    // Submit and cancel may come from different threads (a reader and its stopper).
    std::mutex FTransferLock;
    // Null until the first submit; freed in the destructor.
    libusb_transfer* FTransfer = nullptr;
    // True from just before a submit until its completion; while it is set, the transfer must be
    // neither refilled nor freed.
    std::atomic<bool> FInFlight{false};
    std::mutex FCallbackLock;
    TUsbTransferCallback FCallback;
};

class TLibUsbBackend final : public IUsbBackend {
public:
    int Init() override {
        std::lock_guard<std::mutex> guard(FLock);
        // Further calls succeed without making a second context.
        if (FContext != nullptr) return 0;
        return libusb_init(&FContext);
    }

    bool IsInitialised() const override {
        std::lock_guard<std::mutex> guard(FLock);
        return FContext != nullptr;
    }

    TUsbVersion GetVersion() const override {
        const libusb_version* v = libusb_get_version();
        return TUsbVersion{v->major, v->minor, v->micro, static_cast<int>(v->nano)};
    }

    // Initialises the library if needed and replaces the contents of list. A device whose
    // descriptor cannot be read is left out and does not fail the call.
    int GetDeviceList(std::vector<TUsbDeviceEntry>& list) override {
        list.clear();
        const int r = Init();
        if (r < 0) return r;
        libusb_device** devices = nullptr;
        const ssize_t count = libusb_get_device_list(Context(), &devices);
        if (count < 0) return static_cast<int>(count);
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor desc{};
            if (libusb_get_device_descriptor(devices[i], &desc) < 0) continue;
            TUsbDeviceEntry entry;
            entry.VID = desc.idVendor;
            entry.PID = desc.idProduct;
            entry.SerialIndex = desc.iSerialNumber;
            entry.ProductIndex = desc.iProduct;
            entry.ManufacturerIndex = desc.iManufacturer;
            // Each entry holds a reference of its own, dropped when the last copy of Ref goes. The
            // device can therefore still be opened after the library's list has been freed.
            entry.Ref = std::shared_ptr<void>(libusb_ref_device(devices[i]), [](void* d) {
                libusb_unref_device(static_cast<libusb_device*>(d));
            });
            list.push_back(std::move(entry));
        }
        // The 1 makes the library drop its own reference to each device in the list.
        libusb_free_device_list(devices, 1);
        return 0;
    }

    int Open(const TUsbDeviceEntry& entry, std::unique_ptr<IUsbHandle>& handle) override {
        // Cleared first, so after a failure the caller holds no handle.
        handle.reset();
        if (!entry.Ref) return UsbErrInvalidParam;
        libusb_device_handle* h = nullptr;
        const int r = libusb_open(static_cast<libusb_device*>(entry.Ref.get()), &h);
        if (r < 0) return r;
        handle = std::make_unique<TLibUsbHandle>(Context(), h);
        return 0;
    }

    int HandleEvents(unsigned timeoutMs, int* completed) override {
        libusb_context* ctx = Context();
        if (ctx == nullptr) return UsbErrNotFound;
        timeval tv = MsToTimeval(timeoutMs);
        // A non-zero value in completed makes the call return early, even if another thread
        // handled the event; a waiting reader thus need not sit out the whole time-out.
        return libusb_handle_events_timeout_completed(ctx, &tv, completed);
    }

private:
    libusb_context* Context() const {
        // The lock covers only reading the pointer. It can be used after that because a context,
        // once created, is not replaced.
        std::lock_guard<std::mutex> guard(FLock);
        return FContext;
    }

    mutable std::mutex FLock;
    libusb_context* FContext = nullptr;
};

} // namespace

IUsbBackend& GetLibUsbBackend() {
    // Never destroyed: threads may still use the context while the process exits.
    static TLibUsbBackend* backend = new TLibUsbBackend;
    return *backend;
}
