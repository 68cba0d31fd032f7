#pragma once

// The main window's timers behind a small interface, so that tests run a tick
// by calling it instead of waiting for it.

#include <cstdint>
#include <functional>
#include <memory>

class TMainTimer {
public:
    virtual ~TMainTimer() = default;
    virtual void SetInterval(std::int32_t ms) = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;
    // Runs on the GUI thread at every tick.
    std::function<void()> OnTimer;
};

using TMainTimerFactory = std::function<std::unique_ptr<TMainTimer>()>;

// A QTimer on the GUI thread.
std::unique_ptr<TMainTimer> CreateQtMainTimer();
