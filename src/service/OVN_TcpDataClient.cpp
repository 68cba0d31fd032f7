#include "service/OVN_TcpDataClient.h"

#include <chrono>
#include <cmath>

#include "core/DateTimeUtils.h"
#include "core/LogUnit.h"
#include "core/OVN_Utils.h"

namespace {

// The send time-out of a data connection bounds how long one write may block on
// a client that does not read.
constexpr std::int32_t CSendTimeoutMs = 500;
// Lines queued together go out in writes of about this size.
constexpr std::size_t CChunkBytes = 64 * 1024;
// A writer with nothing to do looks at its queue every CPollMs for CIdlePolls
// rounds before it sleeps until woken; a queue this full wakes it at once.
constexpr int CPollMs = 2;
constexpr int CIdlePolls = 50;
constexpr std::size_t CWakeItems = 64;
constexpr std::size_t CWakeBytes = 16 * 1024;
// A sleeping writer looks this often whether its client has closed its end: a
// client that is written to seldom (a log type, an archive) would hold its
// thread and socket long after its receiver went.
constexpr int CSleepCheckMs = 1000;

} // namespace

std::string DataClientSocketErrorText(std::int32_t logId, int code, const std::string& message) {
    std::string text;
    switch (code) {
    case 101:
        text = "No connection to network";
        break;
    case 110:
    case 113:
        text = "No connection to data server";
        break;
    default:
        text = "SocketError(" + std::to_string(code) + "): " + message;
        break;
    }
    LogError(logId, "SocketError=" + std::to_string(code) + " -> " + text);
    return text;
}

// ---------------------------------------------------------------- writer thread

TClientThread::TClientThread(std::int32_t logId, TTcpConnection& connection, const std::string& name)
    : FLogId(logId), FConnection(connection), FName(name) {
    FThread = std::thread([this] { Execute(); });
}

TClientThread::~TClientThread() {
    Stop();
    Join();
}

std::string TClientThread::GetErrorText() const {
    std::lock_guard<std::mutex> g(FLock);
    return FErrorText;
}

void TClientThread::Fail(const std::string& text) {
    std::lock_guard<std::mutex> g(FLock);
    FErrorText = text;
    FErrorCode = OVN_WriteError;
}

OVN_Result TClientThread::Send(TLine line) {
    if (Terminated()) {
        Log(FLogId, "TcpClientThread(" + FName + ").Send already terminated, ignore data=" + *line);
        return FErrorCode;
    }
    const std::size_t bytes = line->empty() ? 0 : line->size() + 2;
    std::unique_lock<std::mutex> g(FLock);
    if (FErrorCode != OVN_No_Err) return FErrorCode;
    if (FQueuedBytes + FWritingBytes + bytes > CMaxQueuedBytes) {
        FErrorText = "Send queue full";
        FErrorCode = OVN_WriteError;
        g.unlock();
        LogError(FLogId, "TcpClientThread(" + FName + ").Send queue full, client does not read");
        return OVN_WriteError;
    }
    FQueuedBytes += bytes;
    FQueue.push_back({std::move(line), true});
    // A writer that is polling takes the line within one poll; it is woken only
    // from its deep sleep or for a full batch, so a busy source pays no wake-up per line.
    const bool wake = FSleeping || FQueue.size() >= CWakeItems || FQueuedBytes >= CWakeBytes;
    g.unlock();
    if (wake) FWriteEvent.notify_one();
    return FErrorCode;
}

OVN_Result TClientThread::SendRecord(TStoreDataRecord&& record) {
    if (Terminated()) {
        Log(FLogId, "TcpClientThread(" + FName + ").Send already terminated, ignore rec=" +
                        DateTimeToStr(record.StartTime, TFormatSettings()));
        return FErrorCode;
    }
    TItem head{std::make_shared<const std::string>(EncodeArchiveBlockHead(record)), false};
    TItem data{std::make_shared<const std::string>(std::move(record.Data)), false};
    const std::size_t bytes = head.Bytes->size() + data.Bytes->size();
    std::unique_lock<std::mutex> g(FLock);
    // One block larger than the whole queue still goes, alone.
    ++FRoomWaiters;
    FRoomEvent.wait(g, [&] {
        const std::size_t held = FQueuedBytes + FWritingBytes;
        return Terminated() || FErrorCode != OVN_No_Err || held == 0 || held + bytes <= CMaxQueuedBytes;
    });
    --FRoomWaiters;
    if (Terminated() || FErrorCode != OVN_No_Err) return FErrorCode;
    FQueuedBytes += bytes;
    FQueue.push_back(std::move(head));
    FQueue.push_back(std::move(data));
    g.unlock();
    FWriteEvent.notify_one();
    return FErrorCode;
}

void TClientThread::Stop() {
    {
        std::lock_guard<std::mutex> g(FLock);
        if (FTerminated) return;
        FTerminated = true;
    }
    FWriteEvent.notify_one();
    FRoomEvent.notify_all();
}

void TClientThread::Join() {
    // Two joins of one thread would throw; the second caller waits here instead.
    std::lock_guard<std::mutex> g(FJoinLock);
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TClientThread::Execute() {
    Log(FLogId, "TcpClientThread(" + FName + "): Execute START");
    try {
        std::deque<TItem> work;
        // Kept with its capacity from batch to batch.
        std::string chunk;
        chunk.reserve(2 * CChunkBytes);
        int idlePolls = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> g(FLock);
                while (!Terminated() && FQueue.empty() && FErrorCode == OVN_No_Err) {
                    if (idlePolls < CIdlePolls) {
                        FWriteEvent.wait_for(g, std::chrono::milliseconds(CPollMs));
                        ++idlePolls;
                    } else {
                        // Quiet for a while: sleep until a line comes.
                        FSleeping = true;
                        const bool woken =
                            FWriteEvent.wait_for(g, std::chrono::milliseconds(CSleepCheckMs),
                                                 [&] { return Terminated() || !FQueue.empty(); });
                        FSleeping = false;
                        if (!woken && FConnection.PeerGone()) {
                            g.unlock();
                            LogError(FLogId,
                                     "TcpClientThread(" + FName + "): data connection closed by the client");
                            Fail("Connection closed by the client");
                            FRoomEvent.notify_all();
                            g.lock();
                        }
                    }
                }
                if (Terminated() || FErrorCode != OVN_No_Err) break;
                idlePolls = 0;
                work.swap(FQueue);
                FWritingBytes = FQueuedBytes;
                FQueuedBytes = 0;
            }
            // Items are written in order; small ones share one write, so a busy
            // client costs one system call per batch rather than one per line.
            std::size_t lines = 0;
            const auto write = [&](std::string_view bytes) {
                if (bytes.empty() || FErrorCode != OVN_No_Err) return;
                const TSocketResult r = FConnection.WriteAll(bytes);
                if (r.Ok()) return;
                // After a failed write the connection is gone; what follows is dropped.
                const std::string text = r.Status == TSocketStatus::Error
                                             ? DataClientSocketErrorText(FLogId, r.ErrorCode, r.ErrorText)
                                             : ReplaceLineBreaks(r.ErrorText, ' ');
                Fail(text);
                LogError(FLogId,
                         "TcpClientThread(" + FName + ").WriteLn failed: " + text +
                             ", content=" + std::to_string(lines) + " items, " +
                             std::to_string(bytes.size()) + " bytes, first=" +
                             std::string(bytes.substr(0, std::min<std::size_t>(bytes.find('\r'), 200))));
            };
            const auto flush = [&] {
                write(chunk);
                chunk.clear();
                lines = 0;
            };
            for (const TItem& item : work) {
                if (Terminated()) break;
                const std::string& bytes = *item.Bytes;
                if (item.Line && bytes.empty()) {
                    if (IsLogOpen(FLogId)) Log(FLogId, "TcpClientThread(" + FName + "): no content");
                    continue;
                }
                if (!item.Line && bytes.size() >= CChunkBytes) {
                    // A large archive block goes out as it is, without a copy.
                    flush();
                    lines = 1;
                    write(bytes);
                    continue;
                }
                chunk += bytes;
                if (item.Line) chunk += "\r\n";
                ++lines;
                if (chunk.size() >= CChunkBytes) flush();
            }
            if (!Terminated()) flush();
            work.clear();
            FWritingBytes = 0;
            // Only an archive hand-over waits for room, looking under the lock: a
            // line costs no lock here.
            if (FRoomWaiters > 0) {
                { std::lock_guard<std::mutex> g(FLock); }
                FRoomEvent.notify_all();
            }
        }
    } catch (const std::exception& e) {
        LogError(FLogId, "TcpClientThread(" + FName + ").Execute Exception (" + ExceptionClassName(e) +
                             "): " + ReplaceLineBreaks(e.what(), ' '));
        Fail(e.what());
    }
    Log(FLogId, "TcpClientThread(" + FName + "): Execute END");
}

// ---------------------------------------------------------------- data client

TTcpDataClient::TTcpDataClient(std::int32_t logId, const std::string& host, std::uint16_t port,
                               const TTcpConnectOptions& options)
    : LogId(logId), Host(host), Port(port), Options(options) {}

TTcpDataClient::~TTcpDataClient() {
    StopWriter();
}

void TTcpDataClient::StopWriter() {
    // A DISCONN and a server stop may stop one client at once.
    std::lock_guard<std::mutex> g(FStopLock);
    if (FStopped) return;
    if (FWriter) FWriter->Stop();
    // A writer blocked on a client that does not read wakes at once.
    if (FConnection) FConnection->Shutdown();
    if (FWriter) FWriter->Join();
    FStopped = true;
}

bool TTcpDataClient::Gone() const {
    return !FWriter || FWriter->Terminated() || FWriter->GetErrorCode() != OVN_No_Err;
}

std::string TTcpDataClient::ToString() const {
    return "TcpDataClient: Peer=" + Host + ":" + std::to_string(Port) +
           ", Mode=" + TcpClientModeName(Options.Mode);
}

std::string TTcpDataClient::GetErrorText() const {
    std::lock_guard<std::mutex> g(FErrorLock);
    return FErrorText;
}

void TTcpDataClient::SetErrorText(const std::string& text) {
    std::lock_guard<std::mutex> g(FErrorLock);
    FErrorText = text;
}

OVN_Result TTcpDataClient::StartData(std::string& response, std::int32_t connectTimeoutMs) {
    TSocketResult r;
    FConnection = TTcpConnection::Connect(Host, Port, connectTimeoutMs, r);
    if (!FConnection) {
        const std::string text = r.Status == TSocketStatus::Error
                                     ? DataClientSocketErrorText(LogId, r.ErrorCode, r.ErrorText)
                                     : ReplaceLineBreaks(r.ErrorText, ' ');
        SetErrorText(text);
        LogError(LogId, "TcpDataClient.StartData.Connect failed: " + text);
        response = "ERR Connect to data server failed: " + text;
        Log(LogId, "TcpDataClient.StartData response=" + response);
        return OVN_Err_ConnectFailed;
    }
    response = "OK";
    // The server never reads a data connection, so the receive time-out does not matter.
    FConnection->SetTimeouts(CSendTimeoutMs);
    FWriter = std::make_unique<TClientThread>(LogId, *FConnection, Host + ":" + std::to_string(Port));
    Log(LogId, "TcpDataClient.StartData AUTH-String senden");
    const OVN_Result result = FWriter->Send(CTcpAuthLine);
    Log(LogId, "TcpDataClient.StartData response=" + response);
    return result;
}

OVN_Result TTcpDataClient::StopData(std::string& response) {
    Log(LogId, "TcpDataClient.StopData: stop thread");
    StopWriter();
    response = "OK";
    return OVN_No_Err;
}

template <class F> OVN_Result TTcpDataClient::Hand(const char* what, F send) {
    if (!FWriter) return OVN_WriteError;
    try {
        const OVN_Result result = send();
        if (result == OVN_WriteError) {
            WriteFailed = true;
            SetErrorText(FWriter->GetErrorText());
        }
        return result;
    } catch (const std::exception& e) {
        const std::string text = ReplaceLineBreaks(e.what(), ' ');
        SetErrorText(text);
        LogError(LogId,
                 std::string("TcpDataClient.") + what + " failed (" + ExceptionClassName(e) + "): " + text);
        return OVN_Err_RequestFailed;
    }
}

OVN_Result TTcpDataClient::SendData(const TClientThread::TLine& payload, TDateTime deviceTime) {
    return Hand("SendData.WriteLn", [&] {
        if (!Options.UTCTime && !Options.PHMTime) return FWriter->Send(payload);
        return FWriter->Send(TcpTimePrefix(Options, CurrentDateTime(), deviceTime) + *payload);
    });
}

OVN_Result TTcpDataClient::SendArchiv(TStoreDataRecord&& record) {
    return Hand("SendArchiv.Write", [&] { return FWriter->SendRecord(std::move(record)); });
}
