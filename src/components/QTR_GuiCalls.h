#pragma once

// Calls handed from any thread to the GUI thread, which runs them in posting
// order, one at a time: a call may open a modal dialog, whose event loop runs
// the next ones. The calls wait in a queue of our own under our lock, not in
// toolkit functors whose hand-over between the threads the thread checker
// cannot follow. Made on the GUI thread; a call still queued when the object
// goes is dropped.

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

class TGuiCalls : public QObject {
    Q_OBJECT
public:
    explicit TGuiCalls(QObject* parent = nullptr);

    // Any thread.
    void Post(std::function<void()> call);

private:
    Q_INVOKABLE void RunPosted();

    std::mutex FLock;
    std::deque<std::function<void()>> FCalls;
};
