#include "sessions/OVN_SourceDevices.h"

#include "devices/network/OVN_NetworkDevice.h"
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
    f.NetworkDevice = [](const TSourceDeviceArgs& a, const std::string& ip, const std::string& hostName,
                         std::uint16_t serverPort) -> TSourceDeviceFactory::TDevicePtr {
        auto device =
            std::make_unique<TOVN_NetworkDevice>(a.LogId, a.Index, a.ReceiveEvent, a.BufferFlag, ip, hostName);
        device->SetServerPort(serverPort);
        return device;
    };
    f.ServerAddress = [](TOVN_BaseDevice& d) {
        const auto* network = dynamic_cast<const TOVN_NetworkDevice*>(&d);
        return network != nullptr ? network->GetServerAddress() : std::string();
    };
    f.ServerPort = [](TOVN_BaseDevice& d) -> std::uint16_t {
        const auto* network = dynamic_cast<const TOVN_NetworkDevice*>(&d);
        return network != nullptr ? network->GetServerPort() : 0;
    };
    return f;
}

} // namespace

TSourceDeviceFactory& DefaultSourceDeviceFactory() {
    static TSourceDeviceFactory factory = MakeDefaultFactory();
    return factory;
}
