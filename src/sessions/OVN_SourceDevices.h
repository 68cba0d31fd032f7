#pragma once

// Where a source item gets its devices and its local data server from. Each
// device family is one replaceable slot: the families that live in higher
// layers (network module, network counter, TCP clients, data server) or in
// units built later are installed by whoever owns them, and tests install
// recording fakes. An empty slot means the family is not available here.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/App_CommonTypes.h"
#include "devices/OVN_BaseDevice.h"

class TNetSystem;
class TOVN_Event;

// The arguments every device constructor takes.
struct TSourceDeviceArgs {
    std::int32_t LogId = -1;
    std::int32_t Index = 0;
    // Borrowed: the shared wake-up event.
    TOVN_Event* ReceiveEvent = nullptr;
    bool BufferFlag = false;
};

// The local data server through which a source serves its reports and log
// lines to other instances of the program.
class TOVN_LocalDataServer {
public:
    // Answers one application-data text of a client; false hands it on to the
    // server's own handling.
    using TAppDataHandler = std::function<bool(const std::string& data, std::string& response)>;

    virtual ~TOVN_LocalDataServer() = default;
    virtual void SetLowLevelLog(bool on) = 0;
    virtual void SetStorageEnabled(bool on) = 0;
    // port 0: one chosen by the system; the port in use is GetPort() afterwards.
    virtual bool StartServer(std::uint16_t port) = 0;
    virtual bool StopServer() = 0;
    virtual std::uint16_t GetPort() const = 0;
    virtual std::string GetStatusText() const = 0;
    virtual void TakeDllData(const std::string& line) = 0;
    virtual void TakeLogData(const std::string& line, std::int32_t logType, TDateTime time) = 0;
    // One stored item: a length byte and one binary report.
    virtual void AddStoreData(const std::string& item) = 0;
    // The oldest queued application-data line; empty when none.
    virtual std::string GetAppData() = 0;
    // An empty handler restores the server's own handling.
    virtual void SetOnAppData(TAppDataHandler handler) = 0;
};

struct TSourceDeviceFactory {
    using TDevicePtr = std::unique_ptr<TOVN_BaseDevice>;

    // Another instance's data service, live (device type 8) and archive (9;
    // end 0 = open end).
    std::function<TDevicePtr(const TSourceDeviceArgs&, const std::string& ip, std::uint16_t port)> TcpDevice;
    std::function<TDevicePtr(const TSourceDeviceArgs&, TDateTime start, TDateTime end, const std::string& ip,
                             std::uint16_t port)>
        ArchiveDevice;
    std::function<TDevicePtr(const TSourceDeviceArgs&)> Simulator;
    // May throw when the client library cannot be used.
    std::function<TDevicePtr(const TSourceDeviceArgs&, const std::string& ip)> NetworkCounter;
    // The counter's network module; serverPort 0 lets the system choose.
    std::function<TDevicePtr(const TSourceDeviceArgs&, const std::string& ip, const std::string& hostName,
                             std::uint16_t serverPort)>
        NetworkDevice;
    // The own data server address and port of a network module device.
    std::function<std::string(TOVN_BaseDevice&)> ServerAddress;
    std::function<std::uint16_t(TOVN_BaseDevice&)> ServerPort;

    // The list of locally attached devices: an unopened entry (borrowed) or
    // null with the reason in errorText; and the hand-back of a freed device.
    std::function<const TOVN_BaseDevice*(const std::string& name, std::string& errorText)> FindLocalDevice;
    std::function<void(TOVN_BaseDevice&)> RemoveLocalDevice;
    // Devices made from a listed entry.
    std::function<TDevicePtr(const TSourceDeviceArgs&, const TOVN_BaseDevice& listed, std::int32_t baud)>
        SerialDevice;
    std::function<TDevicePtr(const TSourceDeviceArgs&, const TOVN_BaseDevice& listed)> UsbDevice;

    // Playback of a recorded file and its pacing.
    std::function<TDevicePtr(const TSourceDeviceArgs&, const std::string& fileName, bool loopForEver)>
        FileDevice;
    std::function<void(TOVN_BaseDevice&, std::uint32_t ms)> SetPlaybackWaitMs;
    std::function<bool(TOVN_BaseDevice&)> PlaybackTimestampReceived;

    std::function<std::unique_ptr<TOVN_LocalDataServer>(std::int32_t logId)> DataServer;
    // A serving source passes its binary reports to its data server's store.
    bool StoreReports = false;

    // Host names are resolved through this system's tools; borrowed, null for the real one.
    TNetSystem* Net = nullptr;
};

// The process-wide factory that new sources use: the local, simulated, played
// and network-counter devices are filled in; the network module, the TCP
// clients and the data server are installed by the units that provide them,
// before the first source opens.
TSourceDeviceFactory& DefaultSourceDeviceFactory();
