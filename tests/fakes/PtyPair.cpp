/*
 * Opens a raw pseudo-terminal pair and moves bytes over its master side. The constructor makes the
 * master non-blocking, so that Write sees a full line as EAGAIN and polls for room; Read polls
 * before it reads, and Drain repeats Read. CloseMaster sets the descriptor to -1, after which Read
 * returns an empty string at once.
 */
#include "fakes/PtyPair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

TPtyPair::TPtyPair()
{
    char name[256] = {};
    termios tio{};
    ::cfmakeraw(&tio);
    if (::openpty(&FMaster, &FSlave, name, &tio, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    FSlavePath = name;
    ::fcntl(FMaster, F_SETFL, ::fcntl(FMaster, F_GETFL) | O_NONBLOCK);
}

TPtyPair::~TPtyPair()
{
    CloseMaster();
    if (FSlave >= 0)
        ::close(FSlave);
    FSlave = -1;
}

// Hangs the line up. Our own slave descriptor stays open until the pair is
// destroyed, so the pts number cannot be handed to a pty of a test running in
// parallel, which the device under test would then happily re-open.
void TPtyPair::CloseMaster()
{
    if (FMaster >= 0)
        ::close(FMaster);
    FMaster = -1;
}

bool TPtyPair::Write(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(FMaster, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The limit of one second starts anew at each stall, so a long text may take longer as
            // a whole.
            pollfd p{FMaster, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

std::string TPtyPair::Read(std::size_t count, int timeoutMs)
{
    std::string data;
    // One deadline covers all rounds: with 100 ms and a first byte after 60, the next poll gets
    // about 40.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[512];
    while (data.size() < count && FMaster >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{FMaster, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        // Takes no more than asked, so a surplus stays queued for the next call.
        const std::size_t want = count - data.size() < sizeof(buf) ? count - data.size() : sizeof(buf);
        const ssize_t n = ::read(FMaster, buf, want);
        if (n <= 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
}

std::string TPtyPair::Drain(int quietMs)
{
    std::string all;
    for (;;) {
        // Read uses its whole window unless 4096 bytes come first, so it takes a window without a
        // single byte to end the loop.
        const std::string part = Read(4096, quietMs);
        if (part.empty())
            return all;
        all += part;
    }
}
