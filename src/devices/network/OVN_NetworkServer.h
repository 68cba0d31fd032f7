#pragma once

// The data server of a network module device: a listener with one thread per
// accepted connection. Each connection thread calls the connect handler, then
// the execute handler until the connection is gone or the server stops, then
// the disconnect handler.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/QTR_Socket.h"

class TOVN_NetworkServer {
public:
    using TConnection = std::shared_ptr<TTcpConnection>;
    using THandler = std::function<void(const TConnection&)>;

    struct THandlers {
        THandler Connect;
        THandler Execute;
        THandler Disconnect;
    };

    explicit TOVN_NetworkServer(THandlers handlers);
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

    THandlers FHandlers;
    TTcpListener FListener;
    std::atomic<bool> FActive{false};
    std::atomic<bool> FStopping{false};
    std::thread FAcceptThread;
    mutable std::mutex FLock;
    std::vector<std::unique_ptr<TWorker>> FWorkers;
};
