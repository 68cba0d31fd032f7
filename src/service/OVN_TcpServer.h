#pragma once

// The data server of a source: answers requests of other instances on its
// request port, connects back to each registered client's data port and hands
// it the source's report lines, log lines or stored archive data; while storing
// is on it keeps the source's binary reports in the measuring-data store.
//
// Threads: the listener's accept thread, one thread per request connection and
// one writer per client. The source's thread hands over lines and store items
// and starts and stops the server. Handing a line over only queues it, so a
// slow or hostile client costs only its own data.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/OVN_CommonTypes.h"
#include "devices/network/OVN_NetworkServer.h"
#include "service/OVN_TcpDataClient.h"
#include "service/StoreData.h"
#include "sessions/OVN_SourceDevices.h"

struct TDataServerOptions {
    // The local address the request port listens on; "0.0.0.0" for all.
    std::string BindAddress = "127.0.0.1";
    // Folder of the store roots; empty for the default.
    std::string DataPath;
    // The store's clock; empty for the system clock.
    TStoreClock StoreClock;
    // A request connection that sends no complete line for this long is closed.
    std::int32_t RequestReadTimeoutMs = 30000;
    // A request connection carries a request or two; one open this long is closed
    // after its current request, however busy.
    std::int32_t RequestLifeMs = 60000;
    // Connecting back to a client's data port.
    std::int32_t ConnectTimeoutMs = 5000;
    // Request connections at once, in all and from one address.
    std::size_t MaxConnections = 64;
    std::size_t MaxConnectionsPerPeer = 16;
    // Registered clients, in all and of one address; more are refused.
    std::size_t MaxClients = 32;
    std::size_t MaxClientsPerPeer = 8;
};

class TOVN_TcpServer final : public TOVN_LocalDataServer {
public:
    // Application-data texts queued at the most.
    static constexpr std::size_t CMaxAppData = 101;

    explicit TOVN_TcpServer(std::int32_t logId, TDataServerOptions options = {});
    ~TOVN_TcpServer() override;
    TOVN_TcpServer(const TOVN_TcpServer&) = delete;
    TOVN_TcpServer& operator=(const TOVN_TcpServer&) = delete;

    void SetLowLevelLog(bool on) override { FVerboseLog = on; }
    void SetStorageEnabled(bool on) override;
    bool StartServer(std::uint16_t port) override;
    bool StopServer() override;
    std::uint16_t GetPort() const override { return FPort; }
    std::string GetStatusText() const override { return GetErrorText(); }
    void TakeDllData(const std::string& line) override;
    void TakeLogData(const std::string& line, std::int32_t logType, TDateTime deviceTime) override;
    void AddStoreData(const std::string& item) override;
    std::string GetAppData() override;
    void SetOnAppData(TAppDataHandler handler) override;

    void AddAppData(const std::string& text);
    bool DefaultAppData(const std::string& data, std::string& response);
    // The response to one request line from peerAddress; empty for an unknown
    // client of DISCONN.
    std::string DoRequest(const std::string& line, const std::string& peerAddress);

    bool IsListening();
    std::size_t ClientCount() const;
    std::string GetErrorText() const;
    OVN_Result GetLastResult() const;
    std::string GetStorePath() const;

private:
    using TClient = std::shared_ptr<TTcpDataClient>;

    void ServerConnect(const TOVN_NetworkServer::TConnection& c);
    void ServerExecute(const TOVN_NetworkServer::TConnection& c);
    void ServerDisconnect(const TOVN_NetworkServer::TConnection& c);

    std::string DoConnect(const std::string& address, std::uint16_t port, const std::string& data);
    std::string DoDisconnect(const std::string& address, std::uint16_t port);
    std::string DoTry(const std::string& address, std::uint16_t port);
    std::string DoArchive(const std::string& address, std::uint16_t port, const std::string& data);
    std::string DoGet(const std::string& address, std::uint16_t port, const std::string& data);
    std::string DoAppData(const std::string& address, std::uint16_t port, const std::string& data);

    std::string StartClient(const TClient& client);
    std::string StopClient(const TClient& client);
    void StopAllClients();
    // Removes the clients whose writer failed or whose connection the client closed.
    void DropGoneClients();
    // The reason a new client of address is refused, or empty; reserves its place when not.
    std::string ReserveClient(const std::string& address);
    // With the control lock held.
    bool StopLocked();
    TClient FindClient(const std::string& address, std::uint16_t port) const;
    // Hands a line to every client of mode; clients whose writes failed are dropped.
    void ServeLine(std::uint8_t mode, const std::string& line, TDateTime deviceTime, const char* dropText);
    OVN_Result SendData(TTcpDataClient& client, const TClientThread::TLine& line, TDateTime deviceTime);
    OVN_Result SendArchive(TTcpDataClient& client, TDateTime startTime, std::string& errorText);
    void ClientsRefused(const std::string& text);
    std::shared_ptr<TStoreDataClass> Store() const;
    void SetError(OVN_Result result, const std::string& text);

    const std::int32_t FLogId;
    const TDataServerOptions FOptions;
    std::atomic<bool> FVerboseLog{false};
    std::atomic<std::uint16_t> FPort{0};

    // Starting and stopping.
    std::mutex FControlLock;
    std::unique_ptr<TOVN_NetworkServer> FServer;

    mutable std::mutex FErrorLock;
    std::string FErrorText;
    OVN_Result FLastResult = OVN_No_Err;

    // Registered clients; a client is freed by whoever drops it last, after the list
    // let go of it, so no thread frees one that another is writing to.
    mutable std::mutex FClientsLock;
    std::vector<TClient> FClients;
    // Addresses of clients being started (counted against the limits).
    std::vector<std::string> FStarting;
    // A refusal episode is logged once.
    bool FRefusingClients = false;

    // Only the thread that hands over report lines uses these.
    std::uint8_t FReportGroup = 0;
    std::string FSaved7901;
    std::string FSaved7902;
    std::atomic<std::uint8_t> FLogTypesAvailable{0};

    std::mutex FAppLock;
    std::deque<std::string> FAppDataQueue;
    TAppDataHandler FOnAppData;

    // The store is called by one thread at a time under this lock; request
    // threads only read archive files through a reference of their own.
    mutable std::mutex FStoreLock;
    std::shared_ptr<TStoreDataClass> FStore;
    bool FStorageEnabled = false;
    std::string FStorePath;
};
