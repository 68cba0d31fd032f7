#pragma once

// A listener with one thread per accepted connection. Each connection thread
// calls the connect handler, then the execute handler until the connection is
// gone or the server stops, then the disconnect handler.
//
// What peers can open is bounded: beyond the limits a connection is accepted
// and closed at once; a failed accept or thread start is survived after a short
// pause. Each such episode is logged once, when it begins and when it ends.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/QTR_Socket.h"

struct TNetworkServerLimits {
    // Live connections at once, in all and from one peer address.
    std::size_t MaxConnections = 64;
    std::size_t MaxPerPeer = 16;
    // Logger of the refusals and failures, and the name in their lines.
    std::int32_t LogId = -1;
    std::string Name = "TCP-Server";
    // Name of the accept thread (at most 15 characters).
    std::string ThreadName = "TcpAccept";
};

class TOVN_NetworkServer {
public:
    using TConnection = std::shared_ptr<TTcpConnection>;
    using THandler = std::function<void(const TConnection&)>;

    struct THandlers {
        THandler Connect;
        THandler Execute;
        THandler Disconnect;
    };

    using TLimits = TNetworkServerLimits;

    explicit TOVN_NetworkServer(THandlers handlers, TLimits limits = {});
    // Stops; joins every thread, so it must not run on one of its own connection threads.
    ~TOVN_NetworkServer();
    TOVN_NetworkServer(const TOVN_NetworkServer&) = delete;
    TOVN_NetworkServer& operator=(const TOVN_NetworkServer&) = delete;

    // Listens on every local IPv4 address, or on address when one is given.
    TSocketResult Start(std::uint16_t port, const std::string& address = std::string());
    bool IsActive() const { return FActive; }
    std::uint16_t Port() const { return FListener.Port(); }
    std::size_t ConnectionCount() const;
    // Wakes every connection so that its thread ends (the handlers still run).
    void DropConnections();
    // Stops accepting and drops every connection. Joins the threads except the
    // caller's own, which ends by itself once its handler returns.
    void Stop();
    // True on one of this server's connection threads.
    bool IsOwnThread() const;

private:
    struct TWorker {
        TConnection Connection;
        std::thread Thread;
        std::atomic<bool> Finished{false};
    };

    void AcceptLoop();
    void Serve(TWorker* worker);
    void JoinFinished();
    // With FLock held: the reason a new connection from peer is refused, or empty.
    std::string OverLimit(const std::string& peer) const;
    // Logs the first refusal or failure of an episode; ends the episode on success.
    void Refused(const std::string& text);
    void Failed(const std::string& text);
    void Served();

    THandlers FHandlers;
    const TLimits FLimits;
    TTcpListener FListener;
    std::atomic<bool> FActive{false};
    std::atomic<bool> FStopping{false};
    std::thread FAcceptThread;
    mutable std::mutex FLock;
    std::vector<std::unique_ptr<TWorker>> FWorkers;
    // Accept thread only: the episode running and what it cost.
    bool FRefusing = false;
    bool FFailing = false;
    std::size_t FRefusedCount = 0;
};
