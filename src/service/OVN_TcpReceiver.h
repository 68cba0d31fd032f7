#pragma once

// The receiving side of the data service: runs a data-port listener, asks the
// data server over short request connections for live lines or stored hours,
// accepts the server's data connection after checking its peer and
// authentication line, and hands what arrives to its sink. It notices silence
// and lost connections, probes the server and recovers.
//
// Threads: the listener's accept thread and one thread per accepted connection
// (they call the sink), one probe thread and one archive-request thread at a
// time (joined by the receiver), and the caller's thread (the report thread),
// which opens, closes and polls.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/App_CommonTypes.h"
#include "core/OVN_CommonTypes.h"
#include "core/QTR_Socket.h"
#include "devices/network/OVN_NetworkServer.h"

// Time-outs and waits; tests shorten them.
struct TReceiverTiming {
    // Data older than this is overdue and starts a probe; an archive whose hours
    // are all asked for ends after this long without data.
    std::int32_t SilenceMs = 10000;
    // Connecting a request connection and waiting for its response.
    std::int32_t RequestTimeoutMs = 5000;
    // One wait of the archive reader for room in the receive ring.
    std::int32_t RoomWaitMs = 100;
    // An archive request that cannot connect is tried again this often, after
    // this pause, before the archive ends with the failure.
    std::int32_t ArchiveRetries = 3;
    std::int32_t ArchiveRetryMs = 1000;
    // Wait of ClosePort for the server to close the data connection: rounds of 10 ms.
    std::int32_t CloseRounds = 20;
    // A close connects and waits for the answer to its DISCONN this long at most:
    // a server that does not answer must not hold the close, and it learns of
    // the end from its closed data connection all the same.
    std::int32_t CloseRequestMs = 250;
};

class TOVN_TcpReceiver {
public:
    // The sink takes each received line or archive chunk; an empty text reports
    // a failure whose code and text the receiver holds.
    using TLineSink = std::function<void(const std::string& text)>;
    // Free bytes of the receive ring that archive data go to.
    using TFreeSpace = std::function<std::uint32_t()>;
    // Monotonic milliseconds.
    using TTickSource = std::function<std::int64_t()>;

    // Bytes read from the data connection at once in archive mode.
    static constexpr std::uint32_t CArchiveChunk = 10240;

    TOVN_TcpReceiver(std::int32_t logId, const std::string& serverAddress, std::uint16_t requestPort,
                     TLineSink sink, TReceiverTiming timing = {});
    ~TOVN_TcpReceiver();
    TOVN_TcpReceiver(const TOVN_TcpReceiver&) = delete;
    TOVN_TcpReceiver& operator=(const TOVN_TcpReceiver&) = delete;

    // Live data; options empty for report lines without time prefixes.
    bool OpenPort(const std::string& options = std::string(), bool utc = false,
                  const std::string& utcPattern = std::string(), bool phm = false,
                  const std::string& phmPattern = std::string());
    // Stored data from start to end (0: the hour of start only).
    bool OpenArchive(TFreeSpace freeSpace, TDateTime start, TDateTime end);
    // Also ends a probe or an archive request that waits for the server.
    bool ClosePort();
    // Any thread: a running open stops waiting for the server (its connect and
    // the answer to its request) and fails; so does an open that begins later.
    void CancelOpen();
    // The caller's poll: true when the connection must be closed (the code and
    // text say why).
    bool CheckDataTransferInterrupted();
    std::string ToString() const;
    void SetDataPort(std::uint16_t port);

    OVN_Result GetErrorCode() const;
    std::string GetErrorText() const;
    std::int32_t GetInterruptCount() const { return FInterruptCount; }
    // Probe: 0 none, 1 running, 2 answered and not yet looked at.
    std::uint8_t GetTryState() const { return FTryState; }
    bool IsOpened() const { return FOpened; }
    std::uint16_t GetDataPort() const { return FDataPort; }
    // The local address by which the server is reached: the only one the server
    // connects back to, so the data port listens there alone.
    std::string GetListenAddress() const;
    void SetVerbose(bool on) { FVerbose = on; }
    void SetTickSource(TTickSource tick);

    // A hex-coded phase line as its report text line; anything else unchanged.
    std::string GetFromFpgaString(const std::string& line);

private:
    struct TRequestResult {
        OVN_Result Code = OVN_No_Err;
        std::string Text;
        std::string Response;
    };
    enum class TRequestKind { Start, Stop, Try, Get };
    // A request waiting for the server, which a close or a cancelled open cuts short.
    struct TRunningRequest {
        explicit TRunningRequest(TRequestKind kind) : Kind(kind) {}
        const TRequestKind Kind;
        TConnectCanceller Connect;
        TTcpConnection* Connection = nullptr;
        bool Cut = false;
    };

    std::int64_t Tick() const;
    void SetError(OVN_Result code, const std::string& text);
    void ClearError();
    bool StartServer();
    bool StopServer();
    bool StartData();
    bool StopData();
    // One request line on a connection of its own, with connect and read time-outs.
    TRequestResult Request(TRequestKind kind, const std::string& keyword, const std::string& data);
    bool TestDataConnected();
    bool GetArchiveData();
    bool RecoverFromTCPError();
    bool ReceiveTimeExceeded();
    std::string GetDataAddress() const;
    std::string SocketErrorText(int code, const std::string& message);
    // Under FRequestLock.
    static void Cut(TRunningRequest& request);
    // Every running request but a DISCONN.
    void CutWaitingRequests();
    void StartProbe();
    void StartArchiveRequest();
    void JoinWorkers();

    void ServerConnect(const TOVN_NetworkServer::TConnection& c);
    void ServerExecute(const TOVN_NetworkServer::TConnection& c);
    void ServerDisconnect(const TOVN_NetworkServer::TConnection& c);
    void ServerExecuteLine(const TOVN_NetworkServer::TConnection& c);
    void ServerExecuteArchive(const TOVN_NetworkServer::TConnection& c);
    bool CheckPeer(const TTcpConnection& c);
    // Exactly count bytes, waiting while the connection lives; false when it ended first.
    bool ReadExact(TTcpConnection& c, std::size_t count, std::string& bytes);
    void FailDataConnection(const std::string& text);
    std::shared_ptr<TTcpConnection> DataConnection() const;
    bool IsDataConnection(const TOVN_NetworkServer::TConnection& c) const;

    const std::int32_t FLogId;
    const std::string FServerAddress;
    const std::uint16_t FRequestPort;
    const TLineSink FSink;
    const TReceiverTiming FTiming;
    TTickSource FTick;
    TFormatSettings FFormatSettings;
    std::atomic<bool> FVerbose{false};

    mutable std::mutex FErrorLock;
    OVN_Result FErrorCode = OVN_No_Err;
    std::string FErrorText;
    std::atomic<std::int32_t> FInterruptCount{0};

    // Open, close and the poll run on the caller's thread, one at a time.
    std::recursive_mutex FOpenLock;
    std::atomic<bool> FOpened{false};
    std::atomic<bool> FClosing{false};
    std::atomic<bool> FDataStarted{false};
    std::atomic<bool> FWaitingForAuth{false};
    std::string FOptions;
    bool FUTC = false;
    std::string FUTCPattern;
    bool FPHM = false;
    std::string FPHMPattern;

    // Archive state, shared by the caller, the data connection's thread and the
    // archive request.
    mutable std::mutex FArchiveLock;
    std::atomic<bool> FArchiveMode{false};
    std::string FArchiveStartStamp;
    TDateTime FArchiveStart = 0;
    TDateTime FArchiveEnd = 0;
    bool FArchiveComplete = false;
    // All hours asked for: the archive ends once the data have stopped.
    bool FArchiveLastAsked = false;
    std::int64_t FArchiveLastAnswer = 0;
    OVN_Result FArchiveError = OVN_No_Err;
    std::string FArchiveErrorText;
    TFreeSpace FFreeSpace;
    std::atomic<bool> FGetDataPending{false};
    std::atomic<bool> FInBlock{false};

    std::atomic<std::uint8_t> FTryState{0};
    std::atomic<bool> FConnectionAlive{false};
    std::atomic<OVN_Result> FTryError{OVN_No_Err};
    // Written by the probe before TryState 2.
    std::string FTryErrorText;

    std::mutex FRequestLock;
    std::vector<TRunningRequest*> FRequests;
    bool FOpenCancelled = false;

    std::thread FProbeThread;
    std::thread FArchiveThread;

    mutable std::mutex FDataLock;
    std::unique_ptr<TOVN_NetworkServer> FDataServer;
    std::shared_ptr<TTcpConnection> FDataConnection;
    // Other connections whose ignored data were logged once.
    std::vector<const TTcpConnection*> FIgnoredLogged;
    // The data connection's thread reported the failure already.
    bool FDataFailed = false;
    std::string FLocalIP;
    std::atomic<std::uint16_t> FDataPort{0};
    std::atomic<std::int64_t> FLastDataTick{0};
    std::atomic<bool> FHaveData{false};
};
