#pragma once

// A user who switches the log decimal separator back and forth, on a thread of
// its own, while a test feeds samples; and the separators found in a text.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/QTR_Settings.h"

class TSeparatorSwitcher {
public:
    // Settings must exist for the switcher's whole life.
    TSeparatorSwitcher()
        : FThread([this] {
              bool comma = true;
              while (!FStop.load()) {
                  Settings->SetDecSepLog(comma ? ',' : '.');
                  comma = !comma;
                  Switches.fetch_add(1);
                  // The settings keep every snapshot: a short pause bounds them.
                  std::this_thread::sleep_for(std::chrono::microseconds(20));
              }
          }) {}
    ~TSeparatorSwitcher() { Stop(); }
    TSeparatorSwitcher(const TSeparatorSwitcher&) = delete;
    TSeparatorSwitcher& operator=(const TSeparatorSwitcher&) = delete;

    void Stop() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
    }

    std::atomic<long> Switches{0};

private:
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// Bit 1: the text holds a ".", bit 2: a ",".
inline int SeparatorsIn(const std::string& text) {
    return (text.find('.') != std::string::npos ? 1 : 0) | (text.find(',') != std::string::npos ? 2 : 0);
}
