#include "sessions/OVN_SourceDevices.h"

#include "devices/serial/OVN_SerialDevice.h"
#include "devices/usb/OVN_UsbDevice.h"

namespace {

TSourceDeviceFactory MakeDefaultFactory() {
    TSourceDeviceFactory f;
    f.SerialDevice = [](const TSourceDeviceArgs& a, const TOVN_BaseDevice& listed,
                        std::int32_t baud) -> TSourceDeviceFactory::TDevicePtr {
        return TOVN_SerialDevice::CreateFromDevice(a.LogId, a.Index, a.ReceiveEvent, a.BufferFlag, listed,
                                                   baud);
    };
    f.UsbDevice = [](const TSourceDeviceArgs& a,
                     const TOVN_BaseDevice& listed) -> TSourceDeviceFactory::TDevicePtr {
        const auto* usb = dynamic_cast<const TOVN_UsbDevice*>(&listed);
        if (usb == nullptr) return nullptr;
        return TOVN_UsbDevice::CreateFromDevice(a.LogId, a.Index, a.ReceiveEvent, a.BufferFlag, *usb);
    };
    return f;
}

} // namespace

TSourceDeviceFactory& DefaultSourceDeviceFactory() {
    static TSourceDeviceFactory factory = MakeDefaultFactory();
    return factory;
}
