#pragma once

// The source-management layer with real network module devices, made against
// the scripted module on loopback: their clock, pings and waits under the
// test's control.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "devices/network/FakeModule.h"
#include "devices/network/OVN_NetworkDevice.h"
#include "sessions/MultiSourceRig.h"

class TNetworkSourceRig : public MultiSourceTest {
protected:
    void SetUp() override {
        MultiSourceTest::SetUp();
        Module.ConnectBack = true;
        Factory.F.NetworkDevice = [this](const TSourceDeviceArgs& a, const std::string& ip,
                                         const std::string& host,
                                         std::uint16_t serverPort) -> TSourceDeviceFactory::TDevicePtr {
            auto d = std::make_unique<TOVN_NetworkDevice>(a.LogId, a.Index, a.ReceiveEvent, a.BufferFlag, ip,
                                                          host);
            d->SetServerPort(serverPort);
            d->ManagementPort = ModulePort != 0 ? ModulePort.load() : Module.Port();
            d->ConnectAnswerMs = netdev_test::CAnswerMs;
            d->SetTickSource([this] { return Now.load(); });
            d->SetPinger([this](const std::string&, std::string& error) {
                if (OnPing) OnPing();
                if (!PingAnswers) error = "unreachable";
                return PingAnswers.load();
            });
            TOVN_NetworkDevice* device = d.get();
            d->SetSleeper([this, device](std::uint32_t ms) { Sleep(*device, ms); });
            return d;
        };
        Factory.F.ServerAddress = FSavedFactory.ServerAddress;
        Factory.F.ServerPort = FSavedFactory.ServerPort;
        InstallFactory();
    }
    void TearDown() override {
        MultiSourceTest::TearDown();
        TOVN_NetworkDevice::ClearMissingDisconnects();
    }

    // The device's waits follow the module: a connect back, a dropped connection.
    void Sleep(TOVN_NetworkDevice& d, std::uint32_t ms) {
        Now += ms;
        if (ms == 100 && Module.HasData()) netdev_test::WaitUntil([&] { return d.HasDataConnection(); });
        if (ms == 10 && !Module.HasData()) netdev_test::WaitUntil([&] { return !d.IsDataConnectionHeld(); });
    }

    netdev_test::TFakeModule Module;
    // Where the devices made from now on send their requests; 0: the module.
    std::atomic<std::uint16_t> ModulePort{0};
    std::atomic<std::uint64_t> Now{1000};
    std::function<void()> OnPing;
    std::atomic<bool> PingAnswers{true};
};
