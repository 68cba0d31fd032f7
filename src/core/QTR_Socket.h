#pragma once

// Blocking IPv4 TCP: a connected socket and a listener. Every wait is bounded
// with poll, so a thread serving a socket notices a stop within one time-out;
// another thread may wake it at once with Shutdown. Failures carry the errno
// value, which the callers turn into their own texts.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

enum class TSocketStatus : std::uint8_t {
    Ok = 0,
    Timeout = 1, // nothing (or no complete line) within the time-out
    Closed = 2,  // the peer closed the connection, or Shutdown was called
    Error = 3,   // a system error; see ErrorCode (EMSGSIZE: a line longer than allowed)
};

struct TSocketResult {
    TSocketStatus Status = TSocketStatus::Ok;
    int ErrorCode = 0; // errno for Error
    std::string ErrorText;
    bool Ok() const { return Status == TSocketStatus::Ok; }
};

// The system's text for an errno value.
std::string SocketErrorText(int code);

// Lets another thread end a Connect that still waits for its peer (a host
// that never answers the SYN) at once instead of at its time-out.
class TConnectCanceller {
public:
    // Any thread. A Connect waiting with this canceller fails at once; one
    // that starts later fails without trying.
    void Cancel();
    bool Cancelled() const;

private:
    friend class TTcpConnection;
    // The descriptor being connected; false when cancelled already.
    bool Attach(int fd);
    void Detach();

    mutable std::mutex FLock;
    int FFd = -1;
    bool FCancelled = false;
};

class TTcpConnection {
public:
    // Takes ownership of a connected descriptor.
    explicit TTcpConnection(int fd);
    ~TTcpConnection();
    TTcpConnection(const TTcpConnection&) = delete;
    TTcpConnection& operator=(const TTcpConnection&) = delete;

    // Connects to an IPv4 address or host name within timeoutMs. A dotted address
    // is read as decimal numbers, leading zeros and all; a text of digits and dots
    // that is no valid address fails. A non-empty localAddress binds the local end
    // first. Null on failure, with result set; a cancelled connect ends with the
    // status Closed.
    static std::unique_ptr<TTcpConnection> Connect(const std::string& host, std::uint16_t port,
                                                   std::int32_t timeoutMs, TSocketResult& result,
                                                   const std::string& localAddress = std::string(),
                                                   TConnectCanceller* canceller = nullptr);

    // False once the peer closed, a read or write failed, or Shutdown ran.
    bool IsConnected() const { return FConnected; }
    // Writes every byte (bounded by the send time-out).
    TSocketResult WriteAll(std::string_view data);
    // Whatever arrives within timeoutMs, at most maxBytes.
    TSocketResult ReadAvailable(std::string& data, std::int32_t timeoutMs, std::size_t maxBytes = 65536);
    // One line ending in LF, the LF and a CR before it dropped. A line of more
    // than maxLength bytes, or as many bytes without their end, fails with
    // EMSGSIZE at once; the connection is then of no further use. Bytes behind
    // the line stay for the next read.
    TSocketResult ReadLine(std::string& line, std::int32_t timeoutMs, std::size_t maxLength = 4096);
    // True once the peer closed or reset its end (nothing is read); for a
    // connection this side only writes to.
    bool PeerGone() const;
    // Wakes every waiting read and marks the socket disconnected; safe from any
    // thread. The descriptor itself is closed by the destructor.
    void Shutdown();
    // The send and receive time-outs of the socket (SO_SNDTIMEO, SO_RCVTIMEO).
    void SetTimeouts(std::int32_t ms);

    std::string PeerAddress() const { return FPeerAddress; }
    std::uint16_t PeerPort() const { return FPeerPort; }
    std::string LocalAddress() const { return FLocalAddress; }
    std::uint16_t LocalPort() const { return FLocalPort; }
    // Milliseconds since the connection was made or accepted.
    std::int64_t AgeMs() const;

private:
    // Waits for input; Ok when some is there.
    TSocketResult WaitReadable(std::int32_t timeoutMs);
    TSocketResult Receive(std::size_t maxBytes);

    int FFd;
    std::atomic<bool> FConnected{true};
    std::string FPending;
    std::string FPeerAddress;
    std::uint16_t FPeerPort = 0;
    std::string FLocalAddress;
    std::uint16_t FLocalPort = 0;
    const std::int64_t FCreatedMs;
};

// The local address by which this machine reaches host (no packet is sent);
// empty when host cannot be reached.
std::string LocalAddressTowards(const std::string& host);

class TTcpListener {
public:
    TTcpListener() = default;
    ~TTcpListener();
    TTcpListener(const TTcpListener&) = delete;
    TTcpListener& operator=(const TTcpListener&) = delete;

    // Listens on every local IPv4 address (or on address when given); port 0
    // lets the system choose, Port() gives the one bound.
    TSocketResult Listen(std::uint16_t port, const std::string& address = std::string());
    bool IsListening() const { return FListening; }
    std::uint16_t Port() const { return FPort; }
    // The next connection within timeoutMs; null on time-out, after Shutdown or on a failure.
    std::unique_ptr<TTcpConnection> Accept(std::int32_t timeoutMs, TSocketResult& result);
    // Wakes a waiting Accept and stops listening; safe from any thread.
    void Shutdown();

private:
    int FFd = -1;
    std::atomic<bool> FListening{false};
    std::uint16_t FPort = 0;
};
