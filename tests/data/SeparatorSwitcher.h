#pragma once

// A user who switches the log decimal separator back and forth, on a thread of
// its own, while a test feeds samples; and the separators found in a text.
//
// The test feeds while Feeding() says so and hands each sample's separators to
// Sampled(). The feed goes on until the user has switched many times and both
// separators showed up in the samples, however the two threads are scheduled;
// a deadline ends a feed that never gets there, and Enough() then is false.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/QTR_Settings.h"

class TSeparatorSwitcher {
public:
    // Switches before a feed may end.
    static constexpr long CEnoughSwitches = 1000;
    // The settings keep every snapshot, so the user stays at most this many
    // switches ahead of the samples fed and stops after CMostSwitches: a slow
    // feeder or a feed that never sees both separators cannot grow them
    // without bound.
    static constexpr long CAhead = 16;
    static constexpr long CMostSwitches = 100000;
    static constexpr std::chrono::seconds CDeadline{60};

    // Settings must exist for the switcher's whole life; the deadline starts here.
    TSeparatorSwitcher()
        : FStart(std::chrono::steady_clock::now()), FThread([this] {
              bool comma = true;
              while (!FStop.load()) {
                  const long switches = Switches.load();
                  if (switches < CMostSwitches && switches < FSamples.load() + CAhead) {
                      Settings->SetDecSepLog(comma ? ',' : '.');
                      comma = !comma;
                      Switches.fetch_add(1);
                  }
                  std::this_thread::sleep_for(std::chrono::microseconds(20));
              }
          }) {}
    ~TSeparatorSwitcher() { Stop(); }
    TSeparatorSwitcher(const TSeparatorSwitcher&) = delete;
    TSeparatorSwitcher& operator=(const TSeparatorSwitcher&) = delete;

    // On the feeding thread: whether to feed another sample.
    bool Feeding() {
        FEnd = std::chrono::steady_clock::now();
        if (Enough() || Switches.load() >= CMostSwitches) return false;
        return FEnd - FStart < CDeadline;
    }
    // On the feeding thread, after each sample: SeparatorsIn of its texts.
    void Sampled(int separators) {
        FSeen |= separators;
        FSamples.fetch_add(1);
    }
    bool Enough() const { return Switches.load() >= CEnoughSwitches && FSeen == 3; }
    long Samples() const { return FSamples.load(); }

    // What the feed got to, for a failure message.
    std::string Report() const {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(FEnd - FStart);
        static const char* const seen[] = {"none", "\".\" only", "\",\" only", "both"};
        return "separators seen: " + std::string(seen[FSeen & 3]) + " in " + std::to_string(Samples()) +
               " samples while the user switched " + std::to_string(Switches.load()) + " times (" +
               std::to_string(CEnoughSwitches) + " wanted) in " + std::to_string(ms.count()) + " ms";
    }

    void Stop() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
    }

    std::atomic<long> Switches{0};

private:
    const std::chrono::steady_clock::time_point FStart;
    std::chrono::steady_clock::time_point FEnd;
    std::atomic<long> FSamples{0};
    int FSeen = 0;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// Bit 1: the text holds a ".", bit 2: a ",".
inline int SeparatorsIn(const std::string& text) {
    return (text.find('.') != std::string::npos ? 1 : 0) | (text.find(',') != std::string::npos ? 2 : 0);
}
