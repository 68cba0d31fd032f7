#pragma once

// A network module device wired to a scripted module: injected ping, clock and
// sleeper, loggers that the test reads back.

#include <atomic>
#include <cstdint>
#include <functional>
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
    // The device's server and worker threads call it virtually: they end while
    // the object is still whole.
    ~TTestNetworkDevice() override { EndThreads(); }
    using TOVN_NetworkDevice::FRequestLock;
    using TOVN_NetworkDevice::ManagementRequest;
    using TOVN_NetworkDevice::TAnswerKind;
    using TOVN_NetworkDevice::TOVN_NetworkDevice;
    using TOVN_NetworkDevice::TRequestStatus;
};

struct TNetRig {
    TLogCapture Logs{3};
    TFakeModule Module;
    std::atomic<std::uint64_t> Now{1000};
    std::vector<std::uint32_t> Sleeps;
    int Pings = 0;
    bool PingOk = true;
    // Told about every wait after it is counted, on the waiting thread.
    std::function<void(std::uint32_t)> OnSleep;
    std::unique_ptr<TTestNetworkDevice> Device;

    explicit TNetRig(TOVN_PeerType peer = ptUnknown) {
        Device = std::make_unique<TTestNetworkDevice>(Logs.Id(), 0, nullptr, true, "127.0.0.1", "");
        Device->ManagementPort = Module.Port();
        Device->ConnectAnswerMs = CAnswerMs;
        Device->LineAnswerMs = CAnswerMs;
        Device->PeerType = peer;
        Device->SetTickSource([this] { return Now.load(); });
        Device->SetSleeper([this](std::uint32_t ms) {
            Sleeps.push_back(ms);
            Now += ms;
            if (OnSleep) OnSleep(ms);
        });
        Device->SetPinger([this](const std::string&, std::string& error) {
            ++Pings;
            if (!PingOk) error = "unreachable";
            return PingOk;
        });
    }
    // The device goes first: its close may still record a missing disconnect.
    ~TNetRig() {
        Device.reset();
        TOVN_NetworkDevice::ClearMissingDisconnects();
    }
};

// Waits until the device's server has taken total bytes so far and decoded
// them: whatever of them it could not frame waits for its rest, and no byte
// is left to be processed.
inline bool WaitDecoded(TOVN_NetworkDevice& d, std::int64_t total) {
    return WaitUntil([&] { return d.GetStatistics().TotalBytes == total && d.Stream.UnprocessedBytes == 0; });
}

// The module connects back on CONNECT and drops the data connection on
// DISCONN; the device's waits for either last until its server has seen it.
inline void FollowModule(TNetRig& rig) {
    rig.Module.ConnectBack = true;
    // The device itself: the hook also runs while the device closes in its destructor.
    TOVN_NetworkDevice* d = rig.Device.get();
    TFakeModule* module = &rig.Module;
    rig.OnSleep = [d, module](std::uint32_t ms) {
        if (ms == 100 && module->HasData()) WaitUntil([&] { return d->HasDataConnection(); });
        if (ms == 10 && !module->HasData()) WaitUntil([&] { return !d->IsDataConnectionHeld(); });
    };
}

} // namespace netdev_test
