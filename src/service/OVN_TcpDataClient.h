#pragma once

// One registered client of a data server: the data connection back to the
// client's data port and the writer thread that alone writes to it, so that a
// slow client delays only its own lines.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/OVN_CommonTypes.h"
#include "core/QTR_Socket.h"
#include "service/OVN_TcpProtocol.h"
#include "service/StoreData.h"

// Writes what it is handed, lines and archive blocks in one queue, in order.
class TClientThread {
public:
    // Bytes queued and being written at most; a client that lets more pile up
    // counts as failed.
    static constexpr std::size_t CMaxQueuedBytes = 16u << 20;

    // connection is borrowed and must outlive the thread (the owner joins it first).
    TClientThread(std::int32_t logId, TTcpConnection& connection, const std::string& name);
    ~TClientThread();
    TClientThread(const TClientThread&) = delete;
    TClientThread& operator=(const TClientThread&) = delete;

    // A line shared by the writers of several clients.
    using TLine = std::shared_ptr<const std::string>;

    // Queues one line (CR LF is added when it is written); never waits. The result
    // is OVN_WriteError once any write failed or the queue overflowed.
    OVN_Result Send(TLine line);
    OVN_Result Send(const std::string& line) { return Send(std::make_shared<const std::string>(line)); }
    // Queues one archive block after the lines before it; its data are taken over.
    // Waits while the queue is full, until the writer has caught up, failed or stopped.
    OVN_Result SendRecord(TStoreDataRecord&& record);
    // Marks the thread terminated and wakes it; queued data is dropped.
    void Stop();
    bool Terminated() const { return FTerminated; }
    // Safe from several threads at once: a later caller waits for the first.
    void Join();

    OVN_Result GetErrorCode() const { return FErrorCode; }
    std::string GetErrorText() const;

private:
    void Execute();
    void Fail(const std::string& text);

    const std::int32_t FLogId;
    TTcpConnection& FConnection;
    const std::string FName;
    std::atomic<OVN_Result> FErrorCode{OVN_No_Err};
    std::atomic<bool> FTerminated{false};
    mutable std::mutex FLock;
    std::condition_variable FWriteEvent;
    // Wakes an archive hand-over that waits for room in the queue.
    std::condition_variable FRoomEvent;
    // The writer sleeps until woken (under FLock).
    bool FSleeping = false;
    // A line (written with CR LF; an empty one is not written) or a piece of an
    // archive block (its 20-byte head, then its data, queued together).
    struct TItem {
        TLine Bytes;
        bool Line = true;
    };
    std::deque<TItem> FQueue;
    // Bytes waiting in FQueue, and bytes the writer took and has not written yet.
    std::size_t FQueuedBytes = 0;
    std::atomic<std::size_t> FWritingBytes{0};
    // Archive hand-overs waiting for room (changed under FLock).
    std::atomic<int> FRoomWaiters{0};
    std::string FErrorText;
    std::mutex FJoinLock;
    std::thread FThread;
};

class TTcpDataClient {
public:
    TTcpDataClient(std::int32_t logId, const std::string& host, std::uint16_t port,
                   const TTcpConnectOptions& options);
    // Stops the writer, shuts the connection down and joins the writer.
    ~TTcpDataClient();
    TTcpDataClient(const TTcpDataClient&) = delete;
    TTcpDataClient& operator=(const TTcpDataClient&) = delete;

    // Connects back within connectTimeoutMs and queues the authentication line.
    // The response is "OK" or "ERR Connect to data server failed: " + reason.
    OVN_Result StartData(std::string& response, std::int32_t connectTimeoutMs);
    // Stops the writer, shuts the connection down and joins the writer. Any
    // number of threads may stop a client at once: the first does it, the others
    // wait for it.
    OVN_Result StopData(std::string& response);
    // The writer failed (a write, an overflow, or the client closed its end) or
    // was stopped: the client serves nothing more.
    bool Gone() const;
    // payload with the client's time prefix; deviceTime NaN for report lines.
    OVN_Result SendData(const TClientThread::TLine& payload, TDateTime deviceTime);
    OVN_Result SendArchiv(TStoreDataRecord&& record);
    std::string ToString() const;
    std::string GetErrorText() const;

    const std::int32_t LogId;
    const std::string Host;
    const std::uint16_t Port;
    const TTcpConnectOptions Options;
    std::atomic<bool> WriteFailed{false};
    // Used by the thread that hands over report lines only.
    bool Sent7901 = false;
    bool Sent7902 = false;
    // Held while an archive hour is handed over: a second request waits for the first.
    std::mutex ArchiveLock;

private:
    void SetErrorText(const std::string& text);
    void StopWriter();
    // Runs one hand-over to the writer; a failed write marks the client for removal.
    template <class F> OVN_Result Hand(const char* what, F send);

    std::unique_ptr<TTcpConnection> FConnection;
    std::unique_ptr<TClientThread> FWriter;
    std::mutex FStopLock;
    bool FStopped = false;
    mutable std::mutex FErrorLock;
    std::string FErrorText;
};

// Texts of socket errors towards a data client: 101 "No connection to network",
// 110 and 113 "No connection to data server", else "SocketError(n): " + message.
// Logs "SocketError=" + n + " -> " + text as an error.
std::string DataClientSocketErrorText(std::int32_t logId, int code, const std::string& message);
