#pragma once

// SIGTERM as an orderly close: the handler only writes the signal number into a
// socket pair; the GUI thread watches the other end and runs the close there.

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

class TSignalPipe : public QObject {
public:
    // Called on the GUI thread with the signal number.
    using THandler = std::function<void(int signal)>;

    explicit TSignalPipe(THandler handler, QObject* parent = nullptr);
    // Restores the previous SIGTERM action.
    ~TSignalPipe() override;
    TSignalPipe(const TSignalPipe&) = delete;
    TSignalPipe& operator=(const TSignalPipe&) = delete;

    // 0 on success, else the system's error number. One pipe at a time.
    int Install();

private:
    void ReadSignal();

    THandler FHandler;
    std::unique_ptr<QSocketNotifier> FNotifier;
    bool FInstalled = false;
};
