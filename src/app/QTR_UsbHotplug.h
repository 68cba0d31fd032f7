#pragma once

// Arrival and departure of USB devices, reported on a thread of the hot-plug
// source's own. The main window registers once at start and unregisters before
// anything its handlers reach is freed.

#include <cstdint>
#include <functional>
#include <memory>

using TUsbHotplugHandler = std::function<void(std::uint16_t vid, std::uint16_t pid)>;

class TUsbHotplug {
public:
    virtual ~TUsbHotplug() = default;
    // False when the platform offers no hot-plug events; nothing is then called.
    virtual bool Register(TUsbHotplugHandler attached, TUsbHotplugHandler detached) = 0;
    // On return no handler runs and none will.
    virtual void Unregister() = 0;
};

// libusb's hot-plug callbacks on a context and an event thread of their own.
std::unique_ptr<TUsbHotplug> CreateLibUsbHotplug();
