#pragma once

// A pacer for the simulated counter that lets its thread run exactly the
// cycles a test asks for: the simulator stepped on its own clock.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "devices/simulator/OVN_Simulator.h"

// Lets the simulator thread run exactly the cycles a test asks for.
class TStepPacer : public TOVN_SimulPacer {
public:
    void Pause(std::uint32_t ms, const std::atomic<bool>& stop) override {
        std::unique_lock<std::mutex> l(FLock);
        FWaits.push_back(ms);
        ++FPauses;
        FInPause = true;
        FChanged.notify_all();
        FChanged.wait(l, [&] { return FGranted > 0 || stop.load(); });
        FInPause = false;
        if (FGranted > 0) --FGranted;
    }
    void Wake() override {
        { std::lock_guard<std::mutex> g(FLock); }
        FChanged.notify_all();
    }
    // Each cycle ends when the thread is back in its pause.
    void Step(int cycles = 1) {
        for (int i = 0; i < cycles; ++i) {
            std::unique_lock<std::mutex> l(FLock);
            FChanged.wait(l, [&] { return FInPause; });
            const int target = FPauses + 1;
            ++FGranted;
            FChanged.notify_all();
            FChanged.wait(l, [&] { return FPauses >= target; });
        }
    }
    std::uint32_t LastWait() {
        std::lock_guard<std::mutex> g(FLock);
        return FWaits.empty() ? 0 : FWaits.back();
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<std::uint32_t> FWaits;
    int FPauses = 0;
    int FGranted = 0;
    bool FInPause = false;
};
