/*
 * Accepts TCP connections on one thread and serves each on a thread of its own, passing it to the
 * connect, execute and disconnect handlers. The accept thread alone adds workers, and between
 * accepts it also joins and removes finished ones. FLock guards the worker list, while the two
 * atomic flags tell the loops when to end. Refusals and failures are counted as episodes by fields
 * that only the accept thread touches. Stopping must end the accept thread first and the
 * connections after it, otherwise a late connection could escape.
 */
#include "devices/network/OVN_NetworkServer.h"

#include <pthread.h>

#include <chrono>
#include <system_error>

#include "core/LogUnit.h"

namespace {

// Longest wait in one accept, and so the longest time finished workers wait for their join while
// no connection arrives.
constexpr std::int32_t CAcceptWakeMs = 200;
// After a failed accept (no descriptor left, say) the pending connection keeps
// the listener readable: without a pause the accept thread would spin.
constexpr std::int32_t CFailurePauseMs = 100;

} // namespace

TOVN_NetworkServer::TOVN_NetworkServer(THandlers handlers, TLimits limits)
    : FHandlers(std::move(handlers)), FLimits(std::move(limits)) {}

// Stop leaves out a worker on whose thread it was called; such a worker is still joinable and is
// joined here.
TOVN_NetworkServer::~TOVN_NetworkServer() {
    Stop();
    std::lock_guard<std::mutex> g(FLock);
    for (auto& w : FWorkers)
        if (w->Thread.joinable()) w->Thread.join();
}

TSocketResult TOVN_NetworkServer::Start(std::uint16_t port, const std::string& address) {
    TSocketResult r = FListener.Listen(port, address);
    if (!r.Ok()) return r;
    FActive = true;
    FAcceptThread = std::thread([this] { AcceptLoop(); });
    return r;
}

// Finished workers stay in the list until the accept thread removes them, so the size of the list
// would count too many.
std::size_t TOVN_NetworkServer::ConnectionCount() const {
    std::lock_guard<std::mutex> g(FLock);
    std::size_t n = 0;
    for (const auto& w : FWorkers)
        if (!w->Finished) ++n;
    return n;
}

void TOVN_NetworkServer::DropConnections() {
    std::lock_guard<std::mutex> g(FLock);
    for (auto& w : FWorkers)
        w->Connection->Shutdown();
}

bool TOVN_NetworkServer::IsOwnThread() const {
    const auto self = std::this_thread::get_id();
    std::lock_guard<std::mutex> g(FLock);
    for (const auto& w : FWorkers)
        if (w->Thread.get_id() == self) return true;
    return false;
}

void TOVN_NetworkServer::Stop() {
    FStopping = true;
    FActive = false;
    // Shutting the listener down comes before the join, so the accept thread need not sit out its
    // wait. Only after that join are the connections dropped, when no new worker can appear behind
    // the loop.
    FListener.Shutdown();
    if (FAcceptThread.joinable()) FAcceptThread.join();
    DropConnections();
    const auto self = std::this_thread::get_id();
    std::vector<std::thread*> toJoin;
    {
        std::lock_guard<std::mutex> g(FLock);
        for (auto& w : FWorkers)
            if (w->Thread.joinable() && w->Thread.get_id() != self) toJoin.push_back(&w->Thread);
    }
    // Workers are only added by the accept thread, which has ended, so the
    // pointers stay valid while joining without the lock.
    for (std::thread* t : toJoin)
        t->join();
}

void TOVN_NetworkServer::JoinFinished() {
    std::lock_guard<std::mutex> g(FLock);
    for (auto it = FWorkers.begin(); it != FWorkers.end();) {
        // Finished is the last thing a worker sets, so the join under the lock has hardly anything
        // left to wait for.
        if ((*it)->Finished && (*it)->Thread.joinable()) {
            (*it)->Thread.join();
            it = FWorkers.erase(it);
        } else {
            ++it;
        }
    }
}

// The new connection is not in the list yet, hence >=: with a limit of 16 per peer and 16 live
// ones, the seventeenth is refused.
std::string TOVN_NetworkServer::OverLimit(const std::string& peer) const {
    std::size_t all = 0;
    std::size_t fromPeer = 0;
    for (const auto& w : FWorkers) {
        if (w->Finished) continue;
        ++all;
        if (w->Connection->PeerAddress() == peer) ++fromPeer;
    }
    if (all >= FLimits.MaxConnections) return std::to_string(all) + " connections";
    if (fromPeer >= FLimits.MaxPerPeer) return std::to_string(fromPeer) + " connections from " + peer;
    return {};
}

// Counts each refusal but logs only the first; Served reports the total and starts afresh.
void TOVN_NetworkServer::Refused(const std::string& text) {
    ++FRefusedCount;
    if (FRefusing) return;
    FRefusing = true;
    LogError(FLimits.LogId, FLimits.Name + ": " + text + ", further connections are closed at once");
}

void TOVN_NetworkServer::Failed(const std::string& text) {
    if (FFailing) return;
    FFailing = true;
    LogError(FLimits.LogId, FLimits.Name + ": " + text);
}

void TOVN_NetworkServer::Served() {
    if (FRefusing)
        Log(FLimits.LogId, FLimits.Name + ": connections accepted again, " + std::to_string(FRefusedCount) +
                               " closed at once meanwhile");
    else if (FFailing)
        Log(FLimits.LogId, FLimits.Name + ": connections accepted again");
    FRefusing = false;
    FFailing = false;
    FRefusedCount = 0;
}

void TOVN_NetworkServer::AcceptLoop() {
    // Linux takes at most 15 characters plus the terminator and rejects a longer name as a whole,
    // hence the cut.
    pthread_setname_np(pthread_self(), FLimits.ThreadName.substr(0, 15).c_str());
    while (!FStopping) {
        TSocketResult r;
        std::unique_ptr<TTcpConnection> c = FListener.Accept(CAcceptWakeMs, r);
        JoinFinished();
        if (!c) {
            if (r.Status == TSocketStatus::Error && !FStopping) {
                Failed("accept failed: " + r.ErrorText + ", retried after " +
                       std::to_string(CFailurePauseMs) + " ms");
                std::this_thread::sleep_for(std::chrono::milliseconds(CFailurePauseMs));
            }
            continue;
        }
        // Held until the worker is in the list. A new thread that calls IsOwnThread at once waits
        // for it, and so finds its Thread member assigned and itself listed.
        std::unique_lock<std::mutex> g(FLock);
        if (FStopping) {
            c->Shutdown();
            break;
        }
        if (const std::string over = OverLimit(c->PeerAddress()); !over.empty()) {
            g.unlock();
            // Closed before a thread or a handler is spent on it.
            c->Shutdown();
            c.reset();
            Refused("connection limit reached (" + over + ")");
            continue;
        }
        auto worker = std::make_unique<TWorker>();
        worker->Connection = TConnection(std::move(c));
        TWorker* w = worker.get();
        try {
            w->Thread = std::thread([this, w] { Serve(w); });
        } catch (const std::system_error& e) {
            // The worker was not added to the list, so it is freed on leaving this pass; only its
            // connection has to be shut down.
            g.unlock();
            worker->Connection->Shutdown();
            Failed(std::string("no thread for a connection: ") + e.what());
            std::this_thread::sleep_for(std::chrono::milliseconds(CFailurePauseMs));
            continue;
        }
        FWorkers.push_back(std::move(worker));
        g.unlock();
        Served();
    }
}

void TOVN_NetworkServer::Serve(TWorker* worker) {
    const TConnection& c = worker->Connection;
    // The handlers catch their own failures; this only keeps the thread alive.
    try {
        if (FHandlers.Connect) FHandlers.Connect(c);
        while (!FStopping && c->IsConnected() && FHandlers.Execute)
            FHandlers.Execute(c);
        if (FHandlers.Disconnect) FHandlers.Disconnect(c);
    } catch (...) {
    }
    // Must stay the last step: from here on JoinFinished may join the thread and delete the
    // worker.
    worker->Finished = true;
}
