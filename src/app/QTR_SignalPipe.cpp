/*
 * Turns SIGTERM into a call from the Qt event loop. Install makes a socket pair and hooks the
 * signal; DoSig writes one byte into end 0, and the notifier on end 1 lets ReadSignal pass it on.
 * The descriptors are process-wide because a signal handler receives no object.
 */
#include "app/QTR_SignalPipe.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int gSignalFds[2] = {-1, -1};
struct sigaction gPreviousAction {};

// Runs in signal context: only async-signal-safe calls.
extern "C" void DoSig(int signal) {
    // The interrupted code may be about to read errno, which write can change.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    if (gSignalFds[0] >= 0) (void)!::write(gSignalFds[0], &byte, 1);
    errno = savedErrno;
}

void CloseFds() {
    for (int& fd : gSignalFds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

} // namespace

TSignalPipe::TSignalPipe(THandler handler, QObject* parent) : QObject(parent), FHandler(std::move(handler)) {}

TSignalPipe::~TSignalPipe() {
    // An object whose Install returned EBUSY must leave the other pipe's descriptors alone.
    if (!FInstalled) return;
    ::sigaction(SIGTERM, &gPreviousAction, nullptr);
    // The notifier goes before the descriptor it watches is closed.
    FNotifier.reset();
    CloseFds();
}

int TSignalPipe::Install() {
    if (FInstalled || gSignalFds[0] >= 0) return EBUSY;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gSignalFds) != 0) {
        const int error = errno;
        gSignalFds[0] = gSignalFds[1] = -1;
        return error;
    }
    struct sigaction action {};
    action.sa_handler = DoSig;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, &gPreviousAction) != 0) {
        const int error = errno;
        CloseFds();
        return error;
    }
    FInstalled = true;
    FNotifier = std::make_unique<QSocketNotifier>(gSignalFds[1], QSocketNotifier::Read);
    connect(FNotifier.get(), &QSocketNotifier::activated, this, [this] { ReadSignal(); });
    return 0;
}

void TSignalPipe::ReadSignal() {
    unsigned char byte = 0;
    // The socket is non-blocking, so the loop drains what is queued and then ends.
    while (::read(gSignalFds[1], &byte, 1) == 1)
        if (FHandler) FHandler(byte);
}
