/*
 * Drives a tty in raw, non-blocking mode and leaves all waiting to poll, with a deadline for each
 * transfer. A port is opened first and then configured, because opening does not touch the line
 * settings; reads and writes follow. Calls leave their outcome in one shared error number, to be
 * read before the next call on the port replaces it. Transfers that stop early still hand over
 * what they have: the bytes read so far, or the count of bytes written.
 */
#include "devices/serial/OVN_SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

namespace {

// An unknown rate gives 0, which is also B0, the termios speed that hangs up the line. Config
// therefore refuses it instead of applying it.
speed_t BaudToSpeed(int baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return 0;
    }
}

using TClock = std::chrono::steady_clock;

// Never negative, because poll takes a negative time-out as an endless wait. Parts of a
// millisecond are cut off: 0.7 ms left gives 0.
int MsLeft(TClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

TSerialPort::~TSerialPort() { Close(); }

// An open port is closed first, so a failed open leaves no handle at all and not the old one.
void TSerialPort::Open(const std::string& path)
{
    Close();
    // Non-blocking so that a line without carrier does not hang the open; reads
    // and writes wait with poll.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetError(errno);
        return;
    }
    FHandle = fd;
    SetError(0);
}

void TSerialPort::SetReceiveBufferSize(int size)
{
    FReceiveBufferSize = size;
    SetError(FHandle < 0 ? ErrPortNotOpen : 0);
}

void TSerialPort::Config(int baud, int dataBits, char parity, int stopBits, bool softFlow, bool hardFlow)
{
    if (FHandle < 0) {
        SetError(ErrPortNotOpen);
        return;
    }
    termios tio{};
    if (::tcgetattr(FHandle, &tio) != 0) {
        SetError(errno);
        return;
    }
    // Looked up before anything is applied, so an unknown rate leaves the line as it was.
    const speed_t speed = BaudToSpeed(baud);
    if (speed == 0) {
        SetError(EINVAL);
        return;
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    // The steps below only set bits. Without this clearing, parity, stop bits or flow control of
    // an earlier setting would remain.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    // Unknown values fall back to 8 data bits, and in the same way below to no parity and one stop
    // bit.
    switch (dataBits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    default: tio.c_cflag |= CS8; break;
    }
    if (parity == 'E')
        tio.c_cflag |= PARENB;
    else if (parity == 'O')
        tio.c_cflag |= PARENB | PARODD;
    if (stopBits == 2)
        tio.c_cflag |= CSTOPB;
    if (hardFlow)
        tio.c_cflag |= CRTSCTS;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (softFlow)
        tio.c_iflag |= IXON | IXOFF;
    // CLOCAL ignores the modem control lines, so no carrier is needed; without CREAD nothing would
    // be received.
    tio.c_cflag |= CLOCAL | CREAD;
    // With both at 0 a read does not wait for bytes, which leaves the time limit to poll alone.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(FHandle, TCSANOW, &tio) != 0) {
        SetError(errno);
        return;
    }
    SetError(0);
}

void TSerialPort::SetRTSToggle(bool /*on*/) { SetError(FHandle < 0 ? ErrPortNotOpen : 0); }

// True means that a read is worth trying; otherwise the error is already set. A hang-up with bytes
// still waiting counts as readable, so those bytes are fetched before the hang-up is reported.
bool TSerialPort::WaitReadable(int timeoutMs)
{
    pollfd p{FHandle, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            SetError(errno);
            return false;
        }
        if (r == 0) {
            SetError(ErrTimeout);
            return false;
        }
        // A hang-up with nothing left to read: the far end is gone.
        if ((p.revents & POLLIN) == 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            // The two numbers lead callers different ways: EBADF is 9, a closed handle, while EIO
            // is 5, which starts the recovery of the device.
            SetError((p.revents & POLLNVAL) != 0 ? EBADF : EIO);
            return false;
        }
        return true;
    }
}

std::uint8_t TSerialPort::RecvByte(int timeoutMs)
{
    const std::string s = RecvBuffer(1, timeoutMs);
    return s.empty() ? 0 : static_cast<std::uint8_t>(s[0]);
}

// The deadline covers the whole buffer: with 100 ms allowed and the first bytes after 60 ms, 40 ms
// remain for the rest. On an error the bytes read so far are still returned.
std::string TSerialPort::RecvBuffer(int count, int timeoutMs)
{
    std::string data;
    if (FHandle < 0) {
        SetError(ErrPortNotOpen);
        return data;
    }
    if (count <= 0) {
        SetError(0);
        return data;
    }
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    char buf[256];
    while (static_cast<int>(data.size()) < count) {
        if (!WaitReadable(MsLeft(deadline)))
            return data;
        const std::size_t want = static_cast<std::size_t>(count) - data.size();
        // Never asks for more than is missing, so bytes after count stay in the kernel for the
        // next call.
        const ssize_t n = ::read(FHandle, buf, want < sizeof(buf) ? want : sizeof(buf));
        if (n < 0) {
            // A wake-up without data is no error; the loop waits again for what is left of the
            // time.
            if (errno == EINTR || errno == EAGAIN)
                continue;
            SetError(errno);
            return data;
        }
        if (n == 0) {
            // End of file on a tty is a hang-up.
            SetError(EIO);
            return data;
        }
        data.append(buf, static_cast<std::size_t>(n));
    }
    SetError(0);
    return data;
}

// The count is dropped, so callers learn of a failure only from LastError.
void TSerialPort::SendByte(std::uint8_t b)
{
    const std::string s(1, static_cast<char>(b));
    SendBuffer(s);
}

// Writes first and polls only when the kernel takes nothing more. The deadline starts with the
// call and is not extended by progress. Empty data gives 0 with no error.
int TSerialPort::SendBuffer(const std::string& data)
{
    if (FHandle < 0) {
        SetError(ErrPortNotOpen);
        return 0;
    }
    const auto deadline = TClock::now() + std::chrono::milliseconds(FDeadlockMs);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(FHandle, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            SetError(errno);
            return static_cast<int>(done);
        }
        pollfd p{FHandle, POLLOUT, 0};
        const int r = ::poll(&p, 1, MsLeft(deadline));
        if (r == 0) {
            // The bytes already taken are not withdrawn: if 6 of 10 went out, 6 is returned and
            // the start of the data is on its way.
            SetError(ErrTxFull);
            return static_cast<int>(done);
        }
        if (r > 0 && (p.revents & POLLOUT) == 0) {
            SetError(EIO);
            return static_cast<int>(done);
        }
    }
    SetError(0);
    return static_cast<int>(done);
}

void TSerialPort::Flush()
{
    if (FHandle < 0) {
        SetError(ErrPortNotOpen);
        return;
    }
    // tcdrain would wait for ever on a line that no longer takes bytes.
    const auto deadline = TClock::now() + std::chrono::milliseconds(FDeadlockMs);
    for (;;) {
        int pending = 0;
        if (::ioctl(FHandle, TIOCOUTQ, &pending) != 0) {
            SetError(errno);
            return;
        }
        // Running out of time ends the wait in the same way as an empty queue, with error 0.
        if (pending <= 0 || MsLeft(deadline) == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    SetError(0);
}

// May be called repeatedly, and leaves the last error as it is, so a cause can still be read after
// closing.
void TSerialPort::Close()
{
    if (FHandle >= 0)
        ::close(FHandle);
    FHandle = -1;
}

std::string TSerialPort::LastErrorDesc() const
{
    // Read once, because another thread may set a new error between the choice of the case and the
    // lookup of the text.
    const int error = LastError();
    switch (error) {
    case 0:
        return "OK";
    case ErrPortNotOpen:
        return "Port not open";
    case ErrTimeout:
        return "Timeout";
    case ErrTxFull:
        return "TX buffer full";
    default:
        return std::system_category().message(error);
    }
}
