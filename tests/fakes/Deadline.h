#pragma once

// Waits of the tests end by a deadline of the steady clock, not after a count
// of rounds: on a loaded machine a round of sleeping and handling events takes
// many times its sleep, and a counted bound is over before the work is done.

#include <QCoreApplication>

#include <chrono>
#include <thread>

// Generous for a checking build on a machine shared with other builds; only a
// fault makes a wait run this long.
inline constexpr std::chrono::milliseconds CLoadedMachineWait{60000};

// A point on the steady clock that a wait (or several in a row) must not pass.
class TDeadline {
public:
    explicit TDeadline(std::chrono::milliseconds within = CLoadedMachineWait)
        : FEnd(std::chrono::steady_clock::now() + within) {}
    bool Passed() const { return std::chrono::steady_clock::now() >= FEnd; }
    // What is left, at least 0.
    std::chrono::milliseconds Left() const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(FEnd - std::chrono::steady_clock::now());
        return left.count() > 0 ? left : std::chrono::milliseconds(0);
    }

private:
    std::chrono::steady_clock::time_point FEnd;
};

// Polls until done() holds; false when the deadline passed first (done() is
// asked once more then). Sleeps step between polls; with Events, the events of
// this (the GUI) thread are handled there too, so that queued signals and
// timers of the code under test go on while the test waits. The deadline is
// no plain duration, so that it cannot be taken for the step.
enum class TPoll { Sleep, Events };
template <class F>
bool PollUntil(F&& done, const TDeadline& deadline = TDeadline(), TPoll poll = TPoll::Sleep,
               std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
    while (!done()) {
        if (deadline.Passed()) return done();
        if (poll == TPoll::Events) QCoreApplication::processEvents();
        std::this_thread::sleep_for(step);
    }
    return true;
}

// PollUntil with the GUI thread's events handled between polls.
template <class F>
bool AwaitWithEvents(F&& done, const TDeadline& deadline = TDeadline(),
                     std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
    return PollUntil(done, deadline, TPoll::Events, step);
}
