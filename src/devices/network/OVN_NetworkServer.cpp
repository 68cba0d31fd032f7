#include "devices/network/OVN_NetworkServer.h"

namespace {

constexpr std::int32_t CAcceptWakeMs = 200;

} // namespace

TOVN_NetworkServer::TOVN_NetworkServer(THandlers handlers) : FHandlers(std::move(handlers)) {}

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
        if ((*it)->Finished && (*it)->Thread.joinable()) {
            (*it)->Thread.join();
            it = FWorkers.erase(it);
        } else {
            ++it;
        }
    }
}

void TOVN_NetworkServer::AcceptLoop() {
    while (!FStopping) {
        TSocketResult r;
        std::unique_ptr<TTcpConnection> c = FListener.Accept(CAcceptWakeMs, r);
        JoinFinished();
        if (!c) continue;
        auto worker = std::make_unique<TWorker>();
        worker->Connection = TConnection(std::move(c));
        TWorker* w = worker.get();
        std::lock_guard<std::mutex> g(FLock);
        if (FStopping) {
            w->Connection->Shutdown();
            break;
        }
        FWorkers.push_back(std::move(worker));
        w->Thread = std::thread([this, w] { Serve(w); });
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
    worker->Finished = true;
}
