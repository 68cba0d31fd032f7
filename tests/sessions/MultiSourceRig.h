#pragma once

// The source-management layer started afresh for each test, with the default
// device factory replaced by recording fakes, and a latch through which a
// test holds a device call on another thread until it lets it go.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "sessions/MultiSource.h"
#include "sessions/SourceRig.h"

// One gate: callers of Pass wait in it until Open; the test sees how many wait.
class TLatch {
public:
    void Pass() {
        std::unique_lock<std::mutex> l(FLock);
        ++FWaiting;
        FChanged.notify_all();
        FChanged.wait(l, [&] { return FOpen; });
        --FWaiting;
    }
    // Until n callers wait in the gate; false after a generous bound, so a caller
    // that never comes fails the test instead of hanging it.
    [[nodiscard]] bool AwaitWaiting(int n) {
        std::unique_lock<std::mutex> l(FLock);
        return FChanged.wait_for(l, std::chrono::seconds(20), [&] { return FWaiting >= n; });
    }
    void Open() {
        std::lock_guard<std::mutex> g(FLock);
        FOpen = true;
        FChanged.notify_all();
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    int FWaiting = 0;
    bool FOpen = false;
};

// A played text file whose reads may wait in a latch first.
class TLatchedTextFile : public TFakeTextFile {
public:
    TLatchedTextFile(std::int32_t logId, TLatch* latch) : TFakeTextFile(logId), FLatch(latch) {}
    void DeviceRead(std::string& data, std::uint8_t length) override {
        if (FLatch != nullptr) {
            TLatch* latch = FLatch;
            FLatch = nullptr;
            latch->Pass();
        }
        TFakeTextFile::DeviceRead(data, length);
    }

private:
    TLatch* FLatch;
};

class MultiSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        Multi_Finalize();
        // Reads of several sources run at once; pacing is not under test here.
        Factory.F.SetPlaybackWaitMs = [](TOVN_BaseDevice&, std::uint32_t) {};
        FSavedFactory = DefaultSourceDeviceFactory();
        DefaultSourceDeviceFactory() = Factory.F;
        Multi_Initialize();
    }
    void TearDown() override {
        Multi_Finalize();
        DefaultSourceDeviceFactory() = FSavedFactory;
    }

    // Replaces the default factory's slots after a test changed Factory.F.
    void InstallFactory() { DefaultSourceDeviceFactory() = Factory.F; }

    // The simulator slot hands out this device for "DemoData".
    void NextDevice(std::function<std::unique_ptr<TOVN_BaseDevice>(const TSourceDeviceArgs&)> make) {
        Factory.F.Simulator = std::move(make);
        InstallFactory();
    }

    // A fake device of that kind opened on a new source; its id.
    std::int32_t OpenFake(TOVN_DeviceType type, TOVN_PeerType peer, std::int32_t firmware,
                          TFakeDevice** device = nullptr) {
        NextDevice([=](const TSourceDeviceArgs& a) {
            auto d = std::make_unique<TFakeDevice>(type, peer, a.LogId);
            d->FirmwareVersion = firmware;
            if (device != nullptr) *device = d.get();
            return d;
        });
        const std::int32_t id = Multi_CreateSource();
        std::string connection = "DemoData";
        EXPECT_EQ(Multi_OpenConnection(id, connection, false), msrOk) << connection;
        return id;
    }

    // A played text file with these lines on a new source; its id. The first
    // read waits in latch when one is given.
    std::int32_t OpenTextFile(const std::vector<std::string>& lines, TLatch* latch = nullptr) {
        const std::string name = Folder.File("lines_" + std::to_string(FFiles++) + ".txt");
        Folder.Write(name.substr(Folder.Dir().size()), "");
        Factory.F.FileDevice = [=](const TSourceDeviceArgs& a, const std::string&,
                                   bool) -> TSourceDeviceFactory::TDevicePtr {
            auto d = std::make_unique<TLatchedTextFile>(a.LogId, latch);
            d->Lines.assign(lines.begin(), lines.end());
            return d;
        };
        InstallFactory();
        const std::int32_t id = Multi_CreateSource();
        std::string connection = name;
        EXPECT_EQ(Multi_OpenConnection(id, connection, false), msrOk) << connection;
        return id;
    }

    static std::string Report(std::int32_t id, std::int32_t* result = nullptr) {
        std::string text;
        std::int64_t ms = 0;
        const std::int32_t r = Multi_GetReportEx(id, text, ms);
        if (result != nullptr) *result = r;
        return text;
    }

    TTempFolder Folder{"multisource"};
    TRecordingFactory Factory;
    // The process's own factory, as it was before the test.
    TSourceDeviceFactory FSavedFactory;

private:
    int FFiles = 0;
};
