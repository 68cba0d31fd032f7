/*
 * Reports USB arrivals and departures through libusb. Register opens a private context, hooks one
 * callback for both events and starts a thread that pumps them; Callback runs there and calls the
 * matching handler with vendor and product number. Unregister undoes this in reverse, and a
 * non-null FContext marks the registered state.
 */
#include "app/QTR_UsbHotplug.h"

#include <libusb.h>

#include <atomic>
#include <sys/time.h>
#include <thread>

#include "core/QTR_DebugConf.h"

namespace {

class TLibUsbHotplug final : public TUsbHotplug {
public:
    ~TLibUsbHotplug() override { Unregister(); }

    bool Register(TUsbHotplugHandler attached, TUsbHotplugHandler detached) override {
        Unregister();
        if (libusb_init(&FContext) != 0) {
            FContext = nullptr;
            return false;
        }
        // Not every platform build of libusb supports hot-plug events.
        if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
            Exit();
            return false;
        }
        // Set before the callback is registered and the thread started, so the thread reads them
        // without a lock.
        FAttached = std::move(attached);
        FDetached = std::move(detached);
        const int events = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
        // With flags 0, devices that are already plugged in are not reported.
        if (libusb_hotplug_register_callback(FContext, events, 0, LIBUSB_HOTPLUG_MATCH_ANY,
                                             LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &Callback,
                                             this, &FHandle) != LIBUSB_SUCCESS) {
            Exit();
            return false;
        }
        FStop = false;
        FThread = std::thread([this] { Run(); });
        return true;
    }

    // Must not be called from a handler, since the event thread would then join itself. A second
    // call returns at once.
    void Unregister() override {
        if (FContext == nullptr) return;
        // Set before the wake-up below, so the woken thread finds it and leaves its loop.
        FStop = true;
        // Deregistering wakes the event thread; its waits are bounded besides.
        libusb_hotplug_deregister_callback(FContext, FHandle);
        if (FThread.joinable()) FThread.join();
        Exit();
    }

private:
    static int LIBUSB_CALL Callback(libusb_context*, libusb_device* device, libusb_hotplug_event event,
                                    void* self) {
        // An exception must not travel through libusb's C code.
        try {
            libusb_device_descriptor descriptor{};
            if (libusb_get_device_descriptor(device, &descriptor) != 0) return 0;
            auto* hotplug = static_cast<TLibUsbHotplug*>(self);
            const TUsbHotplugHandler& handler =
                event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? hotplug->FAttached : hotplug->FDetached;
            if (handler) handler(descriptor.idVendor, descriptor.idProduct);
        } catch (const std::exception& e) {
            TDebugConf::DebugLogException("TLibUsbHotplug.Callback", e);
        } catch (...) {
            TDebugConf::DebugLogError(0, "TLibUsbHotplug.Callback: unknown exception");
        }
        // Zero keeps the callback registered; 1 would remove it.
        return 0;
    }

    void Run() {
        while (!FStop) {
            // 200000 microseconds: even without an event, FStop is checked about every 0.2
            // seconds.
            timeval tv{0, 200000};
            libusb_handle_events_timeout_completed(FContext, &tv, nullptr);
        }
    }

    // The thread must have ended, or never have started, because Run uses the context.
    void Exit() {
        libusb_exit(FContext);
        FContext = nullptr;
    }

    libusb_context* FContext = nullptr;
    libusb_hotplug_callback_handle FHandle = 0;
    TUsbHotplugHandler FAttached;
    TUsbHotplugHandler FDetached;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

} // namespace

std::unique_ptr<TUsbHotplug> CreateLibUsbHotplug() {
    return std::make_unique<TLibUsbHotplug>();
}
