#pragma once

// A counter reached through its network module. Management requests go to the
// module's port 1024, each on a TCP connection of its own; the module streams
// its data back into a server that the device runs, one thread per connection.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/QTR_Socket.h"
#include "devices/OVN_BaseDevice.h"
#include "devices/network/OVN_NetworkServer.h"
#include "devices/network/OVN_NetworkStream.h"

// Pings a host; false with the reason in error when it does not answer.
using TOVN_Pinger = std::function<bool(const std::string& ip, std::string& error)>;
// Waits ms milliseconds.
using TOVN_Sleeper = std::function<void(std::uint32_t ms)>;

class TOVN_NetworkDevice : public TOVN_BaseDevice {
public:
    // receiveEvent is borrowed (null: the device makes its own).
    TOVN_NetworkDevice(std::int32_t logId, std::int32_t index, TOVN_Event* receiveEvent,
                       bool resetEventWhenEmpty, const std::string& ipAddress, const std::string& hostName);
    ~TOVN_NetworkDevice() override;

    std::string ToString() const override;
    void GetHostName(std::string& text) override { text = HostName; }
    void GetIPAddress(std::string& text) override { text = IPAddress; }
    // A silent module is noticed through its receive time instead.
    void CheckDeviceClosed() override {}
    // Opening asks the module for its data connection (CONNECT) and waits
    // until it has connected back; closing ends it with DISCONN.
    bool OpenPort(std::string& errorText) override;
    // Cuts short the CONNECT request's connect and the waits of a running
    // open, and keeps any later open of this device from asking again: a
    // module gone from the network would hold the open for the whole connect
    // time-out. A ping in progress runs its course.
    void CancelOpen() override;
    void ClosePort() override;
    // ClosePort with its outcome: false when the module could not be told.
    bool CloseNetworkPort();
    bool DeviceWrite(const std::string& cmd) override;

    // An empty read looks for a silent module and recovers from it.
    void DeviceRead(std::string& data, std::uint8_t length) override;
    void PeekData(std::string& data, std::int32_t count) override;
    bool PeekChar(std::uint8_t& b) override;
    bool ConfirmPeekedData(std::uint16_t count) override;
    void ToolsRead(std::string& data, std::uint8_t length) override;
    std::int32_t GetSerialNumberValue() override;

    // One command as a CMD request, with its pacing and waiting rules.
    bool SendServerCmd(const std::string& cmd);

    // Request builders: the bytes on the wire and a text for the log.
    virtual void BuildConnectRequest(const std::string& kind, std::string& bytes, std::string& logText);
    virtual void BuildBlockRequest(std::uint32_t first, std::uint32_t second, bool lower, std::string& bytes,
                                   std::string& logText);
    virtual void BuildCmdRequest(const std::string& cmd, std::string& bytes, std::string& logText);
    // ServerIP as four bytes, ":" and ServerPort high byte first; empty while ServerIP is unknown.
    std::string GetServerAddressBytes() const;

    // The data server.
    std::string GetServerAddress() const;
    void SetServerIP(const std::string& ip);
    void SetServerPort(std::uint16_t port);
    std::uint16_t GetServerPort() const { return ServerPort; }
    bool IsServerActive() const;
    bool StartServer();
    bool StopServer();
    bool HasDataConnection() const;
    // The data connection is still held, connected or not.
    bool IsDataConnectionHeld() const;

    // Pings the module; GetPingError gives the reason of a failure.
    bool CheckIP(const std::string& ip);
    std::string GetPingError() const;
    // Text for a socket error number.
    std::string SocketError(int code, const std::string& message);

    // Control of the data connection.
    bool StartData();
    bool StopData();
    // TRYBABY and the hardware-feature read; they run on one-shot workers.
    bool TestDataConnected();
    bool ReadHardFeature();
    void StartReadHardFeature();
    // Renews the data connection of a ColdFire module once a day.
    void CheckReconnect();
    bool ReceiveTimeExceeded();
    bool RecoverFromTCPError();

    void SetPinger(TOVN_Pinger pinger);
    void SetSleeper(TOVN_Sleeper sleeper);

    // Entries "UserID=" + slot + "Port=" + four hex digits, shared by all network devices.
    static void AddMissingDisconnect(const std::string& entry);
    static std::vector<std::string> GetMissingDisconnects();
    static void ClearMissingDisconnects();
    // Takes every entry that begins with prefix out of the list, in list order.
    static std::vector<std::string> TakeMissingDisconnects(const std::string& prefix);

    std::string Name;
    std::string HostName;
    std::string IPAddress;
    std::string Address;
    std::uint16_t ManagementPort = 1024;
    // Answer time-outs of the management requests.
    std::int32_t ConnectAnswerMs = 100;
    std::int32_t LineAnswerMs = 10000;
    std::atomic<bool> DeviceDisconnectNeccessary{false};
    // The MissingDisconnects entry whose port the next DISCONN carries; empty normally.
    // A DISCONN may be built on a connection thread while the caller's CONNECT sets it.
    void SetMissingDisconnect(const std::string& entry);
    std::string GetMissingDisconnect() const;
    std::atomic<bool> DataCloseExpected{false};
    std::atomic<bool> PingNeeded{false};
    std::atomic<std::uint8_t> SavedUserSlot{255};
    std::atomic<bool> IgnoreFirstVersionCmd{false};
    std::atomic<std::int32_t> InterruptionCount{0};
    std::atomic<std::uint64_t> OpenTick{0};
    TOVN_NetStreamState Stream;

    // Outcome of the last TRYBABY: the worker fills the results before it
    // stores TryState 2 (release); readers look at them after seeing 2 (acquire).
    std::atomic<std::uint8_t> TryState{0};
    bool TryResult = false;
    OVN_Result TryErrorCode = OVN_No_Err;
    std::string TryErrorText;

protected:
    // How a request ended.
    enum class TRequestStatus : std::uint8_t { Answered, ConnectFailed, Closed, Failed };
    enum class TAnswerKind : std::uint8_t {
        Connect, // whatever arrives within ConnectAnswerMs, up to its CR LF
        Line,    // one line within LineAnswerMs
    };
    struct TRequestOutcome {
        TRequestStatus Status = TRequestStatus::Failed;
        std::string Answer;
        // Connect answers: every byte that arrived, line ends included.
        std::string Raw;
        std::string LogText;
        // Connect failures: the SocketError text; others: the failure's message.
        std::string Message;
    };
    using TRequestBuilder =
        std::function<void(const TTcpConnection& c, std::string& bytes, std::string& logText)>;

    // One management request on a connection of its own: connect, build and
    // write the request, read and log the answer, disconnect.
    TRequestOutcome ManagementRequest(const std::string& operation, const TRequestBuilder& build,
                                      TAnswerKind kind);
    void Sleep(std::uint32_t ms);
    // Ends every thread that calls into the device: cuts the workers' requests
    // short and waits for them, closes the port and stops the data server.
    // The destructor calls it. The threads make virtual calls, so a derived
    // class calls it in its own destructor, before its part of the object goes.
    void EndThreads();

    // Serialises the management requests that use the device's own client.
    // Re-entrant, so that an open or close holding it may send commands itself.
    std::recursive_mutex FRequestLock;

    // Data server handlers, on the connection's thread.
    void ServerConnect(const TOVN_NetworkServer::TConnection& c);
    void ServerDisconnect(const TOVN_NetworkServer::TConnection& c);
    virtual void ServerExecute(const TOVN_NetworkServer::TConnection& c);
    virtual void ServerExecute_CF(const std::string& data);
    virtual void ServerExecute_ESP(const std::string& data);
    void CheckPeer(const std::string& data);

private:
    // Runs job on a one-shot thread that the destructor waits for.
    bool StartWorker(const std::string& name, std::function<bool()> job);
    void WaitForWorkers();
    bool Reconnect();
    // Shuts the data connection down; true when it is still connected afterwards.
    bool DisconnectDataConnection();
    void EndInterruption();
    // An empty read: true when it is worth reading once more.
    bool NothingReceived();
    bool HasServer() const;

    struct TWorkerGate {
        std::mutex Lock;
        std::condition_variable Ended;
        int Running = 0;
    };
    std::shared_ptr<TWorkerGate> FWorkers = std::make_shared<TWorkerGate>();
    // Cuts the requests of the workers short (Shutdown is safe from any thread),
    // so that waiting for them takes no request time-out; later worker requests
    // end at once until the next open.
    void ShutdownWorkerRequests();
    bool IsOwnWorkerThread() const;
    // The live request connections of the worker threads and their connects
    // still waiting for the module, under FWorkerRequestLock.
    std::mutex FWorkerRequestLock;
    std::vector<TTcpConnection*> FWorkerRequests;
    std::vector<TConnectCanceller*> FWorkerConnects;
    bool FStopWorkerRequests = false;
    // The open's cancel and the connect of its CONNECT request, under
    // FWorkerRequestLock too; the flag is never cleared (a cancelled open
    // fails, and the source frees the device).
    bool FOpenCancelled = false;
    TConnectCanceller* FOpenConnect = nullptr;
    bool OpenCancelled();
    // The thread runs the CONNECT request of an open of this device.
    bool IsOpeningThread() const;

    std::string SocketPeerText(const TOVN_NetworkServer::TConnection& c) const;
    std::string MaskedHex(const std::string& cmd) const;
    bool IsOwnServerThread() const;

    mutable std::mutex FPingLock;
    std::string PingError;
    mutable std::mutex FServerLock;
    std::string MissingDisconnect;
    std::unique_ptr<TOVN_NetworkServer> FServer;
    // Servers stopped from one of their own connection threads; freed later.
    std::vector<std::unique_ptr<TOVN_NetworkServer>> FRetiredServers;
    std::mutex FStopLock;
    std::string ServerIP;
    std::string ServerIPBytes;
    std::atomic<std::uint16_t> ServerPort{0};
    mutable std::mutex FDataLock;
    // Guards the stream state (Stream's plain fields): one connection thread
    // decodes at a time, also while the newest replaces the older, and a
    // connection decodes only while it is DeviceDataConnection. Taken before
    // FDataLock, never while FStopLock or FServerLock is held.
    std::mutex FStreamLock;
    // The start kept for its rest came on a data connection that is gone.
    void GiveUpKeptStart(const std::string& why);
    TOVN_NetworkServer::TConnection DeviceDataConnection;
    TOVN_Pinger FPinger;
    TOVN_Sleeper FSleeper;
};
