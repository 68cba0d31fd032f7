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

namespace {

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
    if (inet_pton(AF_INET, host.c_str(), &out) == 1) return true;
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
    std::lock_guard<std::mutex> g(FLock);
    FCancelled = true;
    // Ends a connect still waiting for its SYN's answer and wakes its poll.
    if (FFd >= 0) ::shutdown(FFd, SHUT_RDWR);
}

bool TConnectCanceller::Cancelled() const {
    std::lock_guard<std::mutex> g(FLock);
    return FCancelled;
}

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

TTcpConnection::TTcpConnection(int fd) : FFd(fd) {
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
        int code = 0;
        socklen_t len = sizeof(code);
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &len);
        if (code != 0) return fail(code);
    }
    if (canceller != nullptr && canceller->Cancelled()) return cancelled();
    detach();
    fcntl(fd, F_SETFL, flags);
    return std::make_unique<TTcpConnection>(fd);
}

void TTcpConnection::SetTimeouts(std::int32_t ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(FFd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

TSocketResult TTcpConnection::WriteAll(std::string_view data) {
    if (!FConnected) return WithStatus(TSocketStatus::Closed, "Connection closed");
    std::size_t done = 0;
    while (done < data.size()) {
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

TSocketResult TTcpConnection::WaitReadable(std::int32_t timeoutMs) {
    if (!FConnected) return WithStatus(TSocketStatus::Closed, "Connection closed");
    short revents = 0;
    const int n = PollFor(FFd, POLLIN, timeoutMs, revents);
    if (n < 0) return Failure(errno);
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
    if (maxBytes == 0) return {};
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

TSocketResult TTcpConnection::ReadLine(std::string& line, std::int32_t timeoutMs, std::size_t maxLength) {
    line.clear();
    const std::uint64_t deadline = static_cast<std::uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        const std::size_t lf = FPending.find('\n');
        if (lf != std::string::npos) {
            line = FPending.substr(0, std::min(lf, maxLength));
            FPending.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return {};
        }
        // A peer that never ends its line cannot make the buffer grow without bound.
        if (FPending.size() > maxLength) FPending.erase(maxLength);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const auto elapsed = static_cast<std::uint64_t>((now.tv_sec - start.tv_sec) * 1000 +
                                                        (now.tv_nsec - start.tv_nsec) / 1000000);
        if (elapsed >= deadline && deadline > 0) return WithStatus(TSocketStatus::Timeout, std::string());
        TSocketResult r = WaitReadable(static_cast<std::int32_t>(deadline - std::min(elapsed, deadline)));
        if (r.Ok()) r = Receive(4096);
        if (!r.Ok()) return r;
    }
}

void TTcpConnection::Shutdown() {
    FConnected = false;
    if (FFd >= 0) ::shutdown(FFd, SHUT_RDWR);
}

TTcpListener::~TTcpListener() {
    if (FFd >= 0) ::close(FFd);
}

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
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 8) != 0) {
        const int code = errno;
        ::close(fd);
        return Failure(code);
    }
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
