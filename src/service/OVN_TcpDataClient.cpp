#include "service/OVN_TcpDataClient.h"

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

OVN_Result TClientThread::Send(const std::string& line) {
    if (Terminated()) {
        Log(FLogId, "TcpClientThread(" + FName + ").Send already terminated, ignore data=" + line);
        return FErrorCode;
    }
    std::string item;
    if (!line.empty()) {
        item.reserve(line.size() + 2);
        item += line;
        item += "\r\n";
    }
    std::unique_lock<std::mutex> g(FLock);
    if (FErrorCode != OVN_No_Err) return FErrorCode;
    if (FQueuedBytes + item.size() > CMaxQueuedBytes) {
        FErrorText = "Send queue full";
        FErrorCode = OVN_WriteError;
        g.unlock();
        LogError(FLogId, "TcpClientThread(" + FName + ").Send queue full, client does not read");
        return OVN_WriteError;
    }
    const bool wasEmpty = FQueue.empty();
    FQueuedBytes += item.size();
    FQueue.push_back(std::move(item));
    g.unlock();
    // A writer with work in hand looks at the queue again before it waits.
    if (wasEmpty) FWriteEvent.notify_all();
    return FErrorCode;
}

OVN_Result TClientThread::SendRecord(const TStoreDataRecord& record) {
    if (Terminated()) {
        Log(FLogId, "TcpClientThread(" + FName + ").Send already terminated, ignore rec=" +
                        DateTimeToStr(record.StartTime, TFormatSettings()));
        return FErrorCode;
    }
    std::string block = EncodeArchiveBlock(record);
    std::unique_lock<std::mutex> g(FLock);
    FWriteEvent.wait(g, [&] {
        return Terminated() || FErrorCode != OVN_No_Err || FQueuedBytes == 0 ||
               FQueuedBytes + block.size() <= CMaxQueuedBytes;
    });
    if (Terminated() || FErrorCode != OVN_No_Err) return FErrorCode;
    FQueuedBytes += block.size();
    FQueue.push_back(std::move(block));
    g.unlock();
    FWriteEvent.notify_all();
    return FErrorCode;
}

void TClientThread::Stop() {
    {
        std::lock_guard<std::mutex> g(FLock);
        if (FTerminated) return;
        FTerminated = true;
    }
    FWriteEvent.notify_all();
}

void TClientThread::Join() {
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TClientThread::Execute() {
    Log(FLogId, "TcpClientThread(" + FName + "): Execute START");
    try {
        std::deque<std::string> work;
        for (;;) {
            {
                std::unique_lock<std::mutex> g(FLock);
                FWriteEvent.wait(g, [&] { return Terminated() || !FQueue.empty(); });
                if (Terminated()) break;
                work.swap(FQueue);
                FQueuedBytes = 0;
            }
            // Wakes an archive hand-over waiting for room.
            FWriteEvent.notify_all();
            // Items are written in order; small ones share one write, so a busy
            // client costs one system call per batch rather than one per line.
            std::string chunk;
            std::size_t lines = 0;
            const auto flush = [&] {
                if (chunk.empty() || FErrorCode != OVN_No_Err) return;
                const TSocketResult r = FConnection.WriteAll(chunk);
                if (!r.Ok()) {
                    // After a failed write the connection is gone; what follows is dropped.
                    const std::string text = ReplaceLineBreaks(r.ErrorText, ' ');
                    Fail(text);
                    LogError(FLogId, "TcpClientThread(" + FName + ").WriteLn failed: " + text +
                                         ", content=" + std::to_string(lines) + " items, " +
                                         std::to_string(chunk.size()) + " bytes, first=" +
                                         chunk.substr(0, std::min<std::size_t>(chunk.find('\r'), 200)));
                }
                chunk.clear();
                lines = 0;
            };
            for (std::string& item : work) {
                if (Terminated()) break;
                if (item.empty()) {
                    if (IsLogOpen(FLogId)) Log(FLogId, "TcpClientThread(" + FName + "): no content");
                    continue;
                }
                if (item.size() >= CChunkBytes) {
                    flush();
                    chunk.swap(item);
                    lines = 1;
                    flush();
                    continue;
                }
                chunk += item;
                ++lines;
                if (chunk.size() >= CChunkBytes) flush();
            }
            if (!Terminated()) flush();
            work.clear();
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
    if (FWriter) FWriter->Stop();
    // A writer blocked on a client that does not read wakes at once.
    if (FConnection) FConnection->Shutdown();
    if (FWriter) FWriter->Join();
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

OVN_Result TTcpDataClient::Hand(const char* what, const std::function<OVN_Result()>& send) {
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

OVN_Result TTcpDataClient::SendData(const std::string& payload, TDateTime deviceTime) {
    return Hand("SendData.WriteLn", [&] {
        if (!Options.UTCTime && !Options.PHMTime) return FWriter->Send(payload);
        return FWriter->Send(TcpTimePrefix(Options, CurrentDateTime(), deviceTime) + payload);
    });
}

OVN_Result TTcpDataClient::SendArchiv(const TStoreDataRecord& record) {
    return Hand("SendArchiv.Write", [&] { return FWriter->SendRecord(record); });
}
