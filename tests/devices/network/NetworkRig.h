#pragma once

// A network module device wired to a scripted module: injected ping, clock and
// sleeper, loggers that the test reads back.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/network/FakeModule.h"
#include "devices/network/OVN_NetworkDevice.h"
#include "fakes/LogCapture.h"

namespace netdev_test {

// Opens the request lock to the tests, as the data-connection control holding it would.
class TTestNetworkDevice : public TOVN_NetworkDevice {
public:
    using TOVN_NetworkDevice::FRequestLock;
    using TOVN_NetworkDevice::ManagementRequest;
    using TOVN_NetworkDevice::TAnswerKind;
    using TOVN_NetworkDevice::TOVN_NetworkDevice;
    using TOVN_NetworkDevice::TRequestStatus;
};

struct TNetRig {
    TLogCapture Logs{3};
    TFakeModule Module;
    std::uint64_t Now = 1000;
    std::vector<std::uint32_t> Sleeps;
    int Pings = 0;
    bool PingOk = true;
    std::unique_ptr<TTestNetworkDevice> Device;

    explicit TNetRig(TOVN_PeerType peer = ptUnknown) {
        Device = std::make_unique<TTestNetworkDevice>(Logs.Id(), 0, nullptr, true, "127.0.0.1", "");
        Device->ManagementPort = Module.Port();
        Device->PeerType = peer;
        Device->SetTickSource([this] { return Now; });
        Device->SetSleeper([this](std::uint32_t ms) {
            Sleeps.push_back(ms);
            Now += ms;
        });
        Device->SetPinger([this](const std::string&, std::string& error) {
            ++Pings;
            if (!PingOk) error = "unreachable";
            return PingOk;
        });
    }
    ~TNetRig() { TOVN_NetworkDevice::ClearMissingDisconnects(); }
};

} // namespace netdev_test
