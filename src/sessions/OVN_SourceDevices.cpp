/*
 * Builds the table of functions through which sources create and query their devices. It is filled
 * once, on first use, and then shared by reference. Creating slots pass the log id, index, event
 * and buffer flag on to a concrete device and return it as an owned base pointer. Query slots take
 * a base device, test its real type and give a neutral answer when it is of another family. Slots
 * not assigned here stay empty until someone installs them through that reference.
 */
#include "sessions/OVN_SourceDevices.h"

#include "devices/file/OVN_FileDevices.h"
#include "devices/netcounter/OVN_NTD_Device.h"
#include "devices/network/OVN_NetworkDevice.h"
#include "devices/serial/OVN_SerialDevice.h"
#include "devices/simulator/OVN_Simulator.h"
#include "devices/usb/OVN_UsbDevice.h"
#include "sessions/MultiSource.h"

namespace {

using TDevicePtr = TSourceDeviceFactory::TDevicePtr;

TSourceDeviceFactory MakeDefaultFactory() {
    TSourceDeviceFactory f;
    f.Simulator = [](const TSourceDeviceArgs& a) -> TDevicePtr {
        return std::make_unique<TOVN_SimulDevice>(a.LogId, a.Index, a.ReceiveEvent, a.BufferFlag);
    };
    // Throws when the client library cannot be loaded; the source reports that.
    f.NetworkCounter = [](const TSourceDeviceArgs& a, const std::string& ip) -> TDevicePtr {
        return std::make_unique<TOVN_NTDDevice>(a.LogId, a.Index, a.ReceiveEvent, a.BufferFlag, ip);
    };

    f.FindLocalDevice = [](const std::string& name, std::string& errorText) {
        return Multi_FindLocalDevice(name, errorText);
    };
    f.RemoveLocalDevice = [](TOVN_BaseDevice& device) { RemoveLocalDevice(device); };
    // The listed entry is only read as a pattern; the caller gets a separate device of its own.
    f.SerialDevice = [](const TSourceDeviceArgs& a, const TOVN_BaseDevice& listed,
                        std::int32_t baud) -> TDevicePtr {
        return TOVN_SerialDevice::CreateFromDevice(a.LogId, a.Index, a.ReceiveEvent, a.BufferFlag, listed,
                                                   baud);
    };
    f.UsbDevice = [](const TSourceDeviceArgs& a, const TOVN_BaseDevice& listed) -> TDevicePtr {
        // The pointer form of the cast yields null for an entry that is not a USB device, where a
        // reference cast would throw. The caller must therefore expect a null device.
        const auto* usb = dynamic_cast<const TOVN_UsbDevice*>(&listed);
        if (usb == nullptr) return nullptr;
        return TOVN_UsbDevice::CreateFromDevice(a.LogId, a.Index, a.ReceiveEvent, a.BufferFlag, *usb);
    };

    // Throws when the file cannot be opened; the source reports that.
    f.FileDevice = [](const TSourceDeviceArgs& a, const std::string& fileName,
                      bool loopForEver) -> TDevicePtr {
        auto device =
            std::make_unique<TOVN_FileDeviceItem>(a.LogId, a.Index, a.ReceiveEvent, a.BufferFlag, fileName);
        // Set while the concrete type is still at hand, since the caller receives only the base
        // pointer.
        device->LoopForEver = loopForEver;
        return device;
    };
    // A device that is not a file playback is left as it is.
    f.SetPlaybackWaitMs = [](TOVN_BaseDevice& device, std::uint32_t ms) {
        if (auto* file = dynamic_cast<TOVN_FileDeviceItem*>(&device)) file->SetWaitMs(ms);
    };
    f.PlaybackTimestampReceived = [](TOVN_BaseDevice& device) {
        const auto* file = dynamic_cast<const TOVN_FileDeviceItem*>(&device);
        // False can mean either no time stamp so far or no playback device at all.
        return file != nullptr && file->GetTimestampReceived();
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
        // Port 0 stands for a device that is not a network module, as the empty address does
        // above.
        const auto* network = dynamic_cast<const TOVN_NetworkDevice*>(&d);
        return network != nullptr ? network->GetServerPort() : 0;
    };
    return f;
}

} // namespace

TSourceDeviceFactory& DefaultSourceDeviceFactory() {
    // Initialised once even if several threads arrive together. Sources keep a reference to their
    // factory, so a slot replaced later also affects those already created with this one.
    static TSourceDeviceFactory factory = MakeDefaultFactory();
    return factory;
}
