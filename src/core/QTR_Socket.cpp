/*
 * Provides IPv4 TCP connections and a listener with time-outs on blocking sockets. Connect and
 * Accept create a TTcpConnection that owns its descriptor; its reads go through the buffer
 * FPending, so bytes received beyond one line are kept for the next read. Outcomes come back as a
 * TSocketResult, and a lasting failure while sending or receiving clears FConnected, after which
 * writes and waits report Closed. Shutdown only ends waiting calls, while the destructor closes
 * the descriptor, so the object must outlive every call on it.
 */
#include "core/QTR_Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "core/OVN_Utils.h"

namespace {

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TSocketResult Failure(int code) {
    TSocketResult r;
    r.Status = TSocketStatus::Error;
    r.ErrorCode = code;
    r.ErrorText = SocketErrorText(code);
    return r;
}

TSocketResult WithStatus(TSocketStatus status, const std::string& text) {
    TSocketResult r;
    r.Status = status;
    r.ErrorText = text;
    return r;
}

void AddressOf(const sockaddr_in& a, std::string& text, std::uint16_t& port) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, buf, sizeof(buf));
    text = buf;
    port = ntohs(a.sin_port);
}

bool ResolveIPv4(const std::string& host, in_addr& out) {
    // The resolver would read "010" as octal: dotted numbers are only ever decimal.
    if (IsValidIPv4(host)) return inet_pton(AF_INET, CanonicalIPv4(host).c_str(), &out) == 1;
    // Digits, dots and blanks that form no valid address stop here, because getaddrinfo also takes
    // short forms and would turn "1.2.3" into 1.2.0.3.
    if (!host.empty() && host.find_first_not_of("0123456789. ") == std::string::npos) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) return false;
    out = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
    freeaddrinfo(list);
    return true;
}

// Waits for events on fd; 0 on time-out, -1 with errno on failure.
int PollFor(int fd, short events, std::int32_t timeoutMs, short& revents) {
    pollfd p{fd, events, 0};
    for (;;) {
        // poll takes a negative time-out as endless, so such values become 0, a check without
        // waiting.
        const int n = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        revents = p.revents;
        return n;
    }
}

} // namespace

std::string SocketErrorText(int code) {
    return std::strerror(code);
}

void TConnectCanceller::Cancel() {
    // The lock is held across the shutdown, so Detach has to wait and the descriptor cannot be
    // closed, nor its number reused, in the meantime.
    std::lock_guard<std::mutex> g(FLock);
    FCancelled = true;
    // Ends a connect still waiting for its SYN's answer and wakes its poll.
    if (FFd >= 0) ::shutdown(FFd, SHUT_RDWR);
}

bool TConnectCanceller::Cancelled() const {
    std::lock_guard<std::mutex> g(FLock);
    return FCancelled;
}

// Flag and descriptor share one lock, so no cancel is lost: either Attach sees the flag and
// refuses, or Cancel finds the descriptor and shuts it down.
bool TConnectCanceller::Attach(int fd) {
    std::lock_guard<std::mutex> g(FLock);
    if (FCancelled) return false;
    FFd = fd;
    return true;
}

void TConnectCanceller::Detach() {
    std::lock_guard<std::mutex> g(FLock);
    FFd = -1;
}

TTcpConnection::TTcpConnection(int fd) : FFd(fd), FCreatedMs(SteadyMs()) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) AddressOf(a, FPeerAddress, FPeerPort);
    len = sizeof(a);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) AddressOf(a, FLocalAddress, FLocalPort);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    SetTimeouts(10000);
}

TTcpConnection::~TTcpConnection() {
    if (FFd >= 0) ::close(FFd);
}

// Starts a non-blocking connect, waits for its end with poll and hands the descriptor on in its
// former mode. timeoutMs limits only that wait; the name lookup before it is covered neither by
// the time-out nor by the canceller.
std::unique_ptr<TTcpConnection> TTcpConnection::Connect(const std::string& host, std::uint16_t port,
                                                        std::int32_t timeoutMs, TSocketResult& result,
                                                        const std::string& localAddress,
                                                        TConnectCanceller* canceller) {
    result = TSocketResult();
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    if (!ResolveIPv4(host, target.sin_addr)) {
        result = Failure(EHOSTUNREACH);
        result.ErrorText = "Host not found: " + host;
        return nullptr;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        result = Failure(errno);
        return nullptr;
    }
    // Let go before the descriptor closes: its number may be reused at once.
    const auto detach = [canceller] {
        if (canceller != nullptr) canceller->Detach();
    };
    const auto cancelled = [&] {
        detach();
        result = WithStatus(TSocketStatus::Closed, "Connect cancelled");
        ::close(fd);
        return nullptr;
    };
    // A cancel makes the pending connect fail too, so the canceller is asked first and the caller
    // gets Closed instead of a misleading error code.
    auto fail = [&](int code) {
        if (canceller != nullptr && canceller->Cancelled()) return cancelled();
        detach();
        result = Failure(code);
        ::close(fd);
        return nullptr;
    };
    if (canceller != nullptr && canceller->Cancelled()) return cancelled();
    if (!localAddress.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, localAddress.c_str(), &local.sin_addr) != 1) return fail(EADDRNOTAVAIL);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) return fail(errno);
    }
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
        if (errno != EINPROGRESS) return fail(errno);
        // Attached only now: a shutdown ends a connect in progress, not one
        // that has yet to start.
        if (canceller != nullptr && !canceller->Attach(fd)) return cancelled();
        short revents = 0;
        const int n = PollFor(fd, POLLOUT, timeoutMs, revents);
        if (n < 0) return fail(errno);
        if (n == 0) return fail(ETIMEDOUT);
        // POLLOUT only says that the attempt has ended; SO_ERROR tells how, for example with
        // ECONNREFUSED.
        int code = 0;
        socklen_t len = sizeof(code);
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &len);
        if (code != 0) return fail(code);
    }
    // Catches a cancel that arrived while the connect was succeeding or that left no error on the
    // socket.
    if (canceller != nullptr && canceller->Cancelled()) return cancelled();
    detach();
    // SO_RCVTIMEO and SO_SNDTIMEO need blocking mode; otherwise recv would return EAGAIN at once,
    // which Receive reports as a time-out.
    fcntl(fd, F_SETFL, flags);
    return std::make_unique<TTcpConnection>(fd);
}

// 1500 ms becomes 1 s and 500000 microseconds. With 0 the system applies no limit, and a call may
// block indefinitely.
void TTcpConnection::SetTimeouts(std::int32_t ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(FFd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

// send may take only part of the data: if 4000 of 10000 bytes are taken, the next round sends 6000
// from offset 4000. A failure, even a time-out, ends the use of the connection, because the peer
// may have received a fragment.
TSocketResult TTcpConnection::WriteAll(std::string_view data) {
    if (!FConnected) return WithStatus(TSocketStatus::Closed, "Connection closed");
    std::size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE, which
        // by default ends the process.
        const ssize_t n = ::send(FFd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            FConnected = false;
            if (code == EAGAIN || code == EWOULDBLOCK) return Failure(ETIMEDOUT);
            if (code == EPIPE) return WithStatus(TSocketStatus::Closed, "Connection closed gracefully");
            return Failure(code);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// Watches the socket only, so ReadAvailable and ReadLine look into FPending first. The peer's
// close also counts as readable, and the Receive that follows reports it.
TSocketResult TTcpConnection::WaitReadable(std::int32_t timeoutMs) {
    if (!FConnected) return WithStatus(TSocketStatus::Closed, "Connection closed");
    short revents = 0;
    const int n = PollFor(FFd, POLLIN, timeoutMs, revents);
    if (n < 0) return Failure(errno);
    // Shutdown on another thread may have ended the wait, so the flag is checked before the result
    // counts.
    if (!FConnected) return WithStatus(TSocketStatus::Closed, "Connection closed");
    if (n == 0) return WithStatus(TSocketStatus::Timeout, std::string());
    return {};
}

TSocketResult TTcpConnection::Receive(std::size_t maxBytes) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(FFd, buf, std::min(sizeof(buf), maxBytes), 0);
        if (n > 0) {
            FPending.append(buf, static_cast<std::size_t>(n));
            return {};
        }
        if (n == 0) {
            FConnected = false;
            return WithStatus(TSocketStatus::Closed, "Connection closed gracefully");
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return WithStatus(TSocketStatus::Timeout, std::string());
        const int code = errno;
        FConnected = false;
        return Failure(code);
    }
}

TSocketResult TTcpConnection::ReadAvailable(std::string& data, std::int32_t timeoutMs, std::size_t maxBytes) {
    data.clear();
    // With a size of 0 recv would return 0, which Receive would take for the peer's close.
    if (maxBytes == 0) return {};
    // Buffered bytes are handed out without touching the socket: with 10 pending and maxBytes 4,
    // the call returns 4 and leaves 6.
    if (FPending.empty()) {
        TSocketResult r = WaitReadable(timeoutMs);
        if (r.Ok()) r = Receive(maxBytes);
        if (!r.Ok()) return r;
    }
    const std::size_t n = std::min(maxBytes, FPending.size());
    data = FPending.substr(0, n);
    FPending.erase(0, n);
    return {};
}

// Returns one line without its LF or CR LF and leaves what follows in FPending. The time-out
// covers the whole line; when it runs out, the partial line stays buffered and a later call
// continues it.
TSocketResult TTcpConnection::ReadLine(std::string& line, std::int32_t timeoutMs, std::size_t maxLength) {
    line.clear();
    const std::uint64_t deadline = static_cast<std::uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    const std::int64_t start = SteadyMs();
    // Bytes already looked at for a line end.
    std::size_t searched = 0;
    for (;;) {
        const std::size_t lf = FPending.find('\n', searched);
        if (lf != std::string::npos) {
            // For "AB" with CR LF the LF is at index 3: the line has 2 bytes, and 4 are removed.
            const std::size_t length = lf > 0 && FPending[lf - 1] == '\r' ? lf - 1 : lf;
            if (length > maxLength) break;
            line = FPending.substr(0, length);
            FPending.erase(0, lf + 1);
            return {};
        }
        // With maxLength 4, five bytes without an LF are given up at once, unless the fifth is a
        // CR.
        searched = FPending.size();
        // No line end within the limit (a CR may still be followed by its LF):
        // the line is too long however it ends.
        if (FPending.size() > maxLength + 1 || (FPending.size() == maxLength + 1 && FPending.back() != '\r'))
            break;
        const auto elapsed = static_cast<std::uint64_t>(SteadyMs() - start);
        if (elapsed >= deadline && deadline > 0) return WithStatus(TSocketStatus::Timeout, std::string());
        // With 300 of 1000 ms spent, 700 remain; the min keeps the unsigned subtraction from
        // wrapping. A limit of 0 takes what has already arrived and gets its Timeout from
        // WaitReadable.
        TSocketResult r = WaitReadable(static_cast<std::int32_t>(deadline - std::min(elapsed, deadline)));
        if (r.Ok()) r = Receive(4096);
        if (!r.Ok()) return r;
    }
    // The rest of the long line may still arrive and would pass for a new one, so the buffer is
    // dropped and the connection counts as closed.
    FPending.clear();
    FConnected = false;
    TSocketResult r = Failure(EMSGSIZE);
    r.ErrorText = "Line longer than " + std::to_string(maxLength) + " bytes";
    return r;
}

// Checks without waiting or consuming data. POLLRDHUP also reports a peer that closed only its
// sending side, even while unread bytes remain.
bool TTcpConnection::PeerGone() const {
    if (!FConnected) return true;
    pollfd p{FFd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

std::int64_t TTcpConnection::AgeMs() const {
    return SteadyMs() - FCreatedMs;
}

// Finds the own address used to reach the host. Connecting a datagram socket sends nothing but
// fixes the route, and getsockname then gives the source address; a failure yields an empty text.
std::string LocalAddressTowards(const std::string& host) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    // Any port will do: a datagram socket only picks its route when connected.
    target.sin_port = htons(9);
    if (!ResolveIPv4(host, target.sin_addr)) return {};
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    std::string text;
    sockaddr_in local{};
    socklen_t len = sizeof(local);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
        std::uint16_t port = 0;
        AddressOf(local, text, port);
    }
    ::close(fd);
    return text;
}

// The flag falls first, so a wait ended by the shutdown finds it cleared and reports Closed. The
// descriptor stays open because another call may still be using its number.
void TTcpConnection::Shutdown() {
    FConnected = false;
    if (FFd >= 0) ::shutdown(FFd, SHUT_RDWR);
}

TTcpListener::~TTcpListener() {
    if (FFd >= 0) ::close(FFd);
}

// Succeeds once per object: FFd stays set even after Shutdown, so a further call gives EISCONN.
TSocketResult TTcpListener::Listen(std::uint16_t port, const std::string& address) {
    if (FFd >= 0) return Failure(EISCONN);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Failure(errno);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!address.empty() && inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
        ::close(fd);
        return Failure(EADDRNOTAVAIL);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 64) != 0) {
        const int code = errno;
        ::close(fd);
        return Failure(code);
    }
    // For port 0 the system chooses a free one, and getsockname yields the real number.
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    FFd = fd;
    FListening = true;
    return {};
}

std::unique_ptr<TTcpConnection> TTcpListener::Accept(std::int32_t timeoutMs, TSocketResult& result) {
    result = TSocketResult();
    if (!FListening) {
        result = WithStatus(TSocketStatus::Closed, "Listener stopped");
        return nullptr;
    }
    short revents = 0;
    const int n = PollFor(FFd, POLLIN, timeoutMs, revents);
    // Tested before n, because Shutdown also ends the poll; a stop is then reported as Closed and
    // accept4 is not reached.
    if (!FListening) {
        result = WithStatus(TSocketStatus::Closed, "Listener stopped");
        return nullptr;
    }
    if (n < 0) {
        result = Failure(errno);
        return nullptr;
    }
    if (n == 0) {
        result = WithStatus(TSocketStatus::Timeout, std::string());
        return nullptr;
    }
    const int fd = ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        result = Failure(errno);
        return nullptr;
    }
    return std::make_unique<TTcpConnection>(fd);
}

void TTcpListener::Shutdown() {
    FListening = false;
    if (FFd >= 0) ::shutdown(FFd, SHUT_RDWR);
}
