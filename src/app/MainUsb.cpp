/*
 * Connects the main form to USB hotplug events. UsbRegister sets up the callbacks; an event is
 * logged, filtered by vendor and product id and, for a supported device, passed to the
 * configuration dialog if there is one. UsbUnregister ends this and must run while the form still
 * exists, because the callbacks hold its pointer.
 */
#include "app/Main.h"

#include <cstdio>

#include "config/ui/QTR_ConfigDialogs.h"
#include "core/QTR_DebugConf.h"
#include "devices/usb/OVN_LibUsbClasses.h"

namespace {

constexpr TDebugCategory CMain = 5;

// Pads to four digits: 0x1A2 gives "01A2".
std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof(text), "%04X", value);
    return text;
}

} // namespace

void TMainForm::UsbRegister() {
    TDebugConf::DebugLog(CMain, "TMainForm.UsbRegister -> RegisterHotplugCallback");
    if (FOptions.CreateHotplug) FHotplug = FOptions.CreateHotplug();
    const bool registered =
        FHotplug &&
        FHotplug->Register([this](std::uint16_t vid, std::uint16_t pid) { UsbAttached(vid, pid); },
                           [this](std::uint16_t vid, std::uint16_t pid) { UsbDetached(vid, pid); });
    if (registered) return;
    // A failed registration is not fatal; without the object UsbUnregister has nothing to do.
    FHotplug.reset();
    TDebugConf::DebugLog(CMain, "TMainForm.UsbRegister failed");
}

void TMainForm::UsbUnregister() {
    if (!FHotplug) return;
    TDebugConf::DebugLog(CMain, "TMainForm.FormDestroy -> UnregisterHotplugCallback");
    FHotplug->Unregister();
    FHotplug.reset();
}

void TMainForm::UsbAttached(std::uint16_t vid, std::uint16_t pid) {
    TDebugConf::DebugLog(CMain, "TMainForm.UsbAttached(Linux): VID=" + Hex4(vid) + " PID=" + Hex4(pid));
    if (!OVN_IsSupportedUsbDevice(vid, pid)) {
        TDebugConf::DebugLog(CMain, "TMainForm.UsbAttached(Linux): no OVN device");
        return;
    }
    // Loaded once, so the test and the call use the same pointer.
    if (TFormConfigDevice* dialog = FormConfigDevice.load()) dialog->UsbAttached(vid, pid);
}

void TMainForm::UsbDetached(std::uint16_t vid, std::uint16_t pid) {
    TDebugConf::DebugLog(CMain, "TMainForm.UsbDetached(Linux): VID=" + Hex4(vid) + " PID=" + Hex4(pid));
    if (!OVN_IsSupportedUsbDevice(vid, pid)) {
        TDebugConf::DebugLog(CMain, "TMainForm.UsbDetached(Linux): no OVN device");
        return;
    }
    if (TFormConfigDevice* dialog = FormConfigDevice.load()) dialog->UsbDetached(vid, pid);
}
