#pragma once

// A poll clock for sensor devices that lets the polling thread run exactly the
// polls a test asks for. Time moves only when a sleep is granted; a stop ends
// any sleep at once, so closing the device never waits for the test.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "sensors/QTR_BaseSensorDevice.h"

class TSensorStepClock {
public:
    static constexpr std::chrono::seconds CWaitLimit{20};

    // The clock must outlive every device that polls with it.
    TSensorPollClock Clock() {
        return {[this] {
                    std::lock_guard<std::mutex> g(FLock);
                    return FTime;
                },
                [this](std::uint32_t ms, const std::atomic<bool>& stop) { Sleep(ms, stop); },
                [this] {
                    { std::lock_guard<std::mutex> g(FLock); }
                    FChanged.notify_all();
                }};
    }

    // One poll: returns once the thread sleeps again; false when it did not
    // reach its sleep in time (it ended, or a poll blocks).
    bool Step(int polls = 1) {
        for (int i = 0; i < polls; ++i) {
            std::unique_lock<std::mutex> l(FLock);
            if (!FChanged.wait_for(l, CWaitLimit, [this] { return FInSleep; })) return false;
            const int target = FSleeps + 1;
            ++FGranted;
            FChanged.notify_all();
            if (!FChanged.wait_for(l, CWaitLimit, [&] { return FSleeps >= target; })) return false;
        }
        return true;
    }
    // Lets one poll start without waiting for it to end.
    bool Grant() {
        std::unique_lock<std::mutex> l(FLock);
        if (!FChanged.wait_for(l, CWaitLimit, [this] { return FInSleep; })) return false;
        ++FGranted;
        FChanged.notify_all();
        return true;
    }
    // True once the thread sleeps; false when it did not come in time.
    bool WaitForSleep() {
        std::unique_lock<std::mutex> l(FLock);
        return FChanged.wait_for(l, CWaitLimit, [this] { return FInSleep; });
    }
    std::int64_t Time() {
        std::lock_guard<std::mutex> g(FLock);
        return FTime;
    }

private:
    void Sleep(std::uint32_t ms, const std::atomic<bool>& stop) {
        std::unique_lock<std::mutex> l(FLock);
        ++FSleeps;
        FInSleep = true;
        FChanged.notify_all();
        FChanged.wait(l, [&] { return FGranted > 0 || stop.load(); });
        FInSleep = false;
        if (FGranted > 0) {
            --FGranted;
            FTime += ms;
        }
    }

    std::mutex FLock;
    std::condition_variable FChanged;
    std::int64_t FTime = 1000000;
    int FSleeps = 0;
    int FGranted = 0;
    bool FInSleep = false;
};
