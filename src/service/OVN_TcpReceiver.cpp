/*
 * Receives a data server's output over TCP in two directions: each request goes out on a short
 * connection of its own, and the server connects back to a local listening port to deliver the
 * data. OpenPort starts that listener and then sends CONNECT or ARCHIVE; the connection that
 * presents the authentication line becomes FDataConnection, and its lines or archive items go to
 * FSink. CheckDataTransferInterrupted is polled to start archive requests, notice silence, probe
 * the server and reopen. FOpenLock serialises open, close and poll; the smaller locks guard single
 * groups of fields and are taken after it.
 */
#include "service/OVN_TcpReceiver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "core/DateTimeUtils.h"
#include "core/LogUnit.h"
#include "core/OVN_Utils.h"
#include "protocol/OVN_ReportText.h"
#include "service/OVN_TcpProtocol.h"

namespace {

// A connection thread wakes this often to notice that its receiver stops.
constexpr std::int32_t CReadWakeMs = 200;
// Below this much room the archive reader waits rather than reading scraps.
constexpr std::uint32_t CMinArchiveRead = 512;
// The data port takes the server's connection; a few more are kept (and their
// data ignored), the rest closed at once.
constexpr std::size_t CMaxDataPortConnections = 8;
// Half of the total, so that one address cannot take up all places.
constexpr std::size_t CMaxDataPortPerPeer = 4;

std::string SocketText(const TTcpConnection& c) {
    return "Peer=" + c.PeerAddress() + ":" + std::to_string(c.PeerPort()) + ", IP=" + c.LocalAddress() + ":" +
           std::to_string(c.LocalPort());
}

std::string BoolText(bool b) {
    return b ? "True" : "False";
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Block times are raw bits from the network and may be NaN, which has no calendar text.
std::string TimeText(TDateTime t) {
    return std::isnan(t) ? std::string("NaN") : DateTimeToStr(t, TFormatSettings());
}

// The steady clock does not jump when the system time is set, so silence and pauses are measured
// correctly across such a change.
std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Only stores the settings; the network is first used by an open. The address is brought to its
// canonical form because CheckPeer compares it as text.
TOVN_TcpReceiver::TOVN_TcpReceiver(std::int32_t logId, const std::string& serverAddress,
                                   std::uint16_t requestPort, TLineSink sink, TReceiverTiming timing)
    : FLogId(logId), FServerAddress(CanonicalIPv4(serverAddress)), FRequestPort(requestPort),
      FSink(std::move(sink)), FTiming(timing), FFormatSettings(DefaultFormatSettings()) {
    Log(FLogId,
        "TcpReceiver.CreateManagementClient, Peer=" + FServerAddress + ":" + std::to_string(FRequestPort));
    Log(FLogId, "Created TcpReceiver: " + ToString());
}

TOVN_TcpReceiver::~TOVN_TcpReceiver() {
    // An archive request waiting for its answer gives up.
    FClosing = true;
    // ClosePort returns early when the port is not open, so StopServer is called separately for a
    // listener that is still there. The handlers hold this object's pointer, hence the listener
    // must be gone before the members are.
    ClosePort();
    StopServer();
    {
        std::lock_guard<std::mutex> g(FRequestLock);
        for (TRunningRequest* r : FRequests)
            Cut(*r);
    }
    // Comes after the cuts, because a worker still waiting for an answer would hold the join. The
    // workers use the members, so they must have ended before these are destroyed.
    JoinWorkers();
}

// Not locked, while Tick is called from connection and worker threads: set the source before
// opening.
void TOVN_TcpReceiver::SetTickSource(TTickSource tick) {
    FTick = std::move(tick);
}

std::int64_t TOVN_TcpReceiver::Tick() const {
    return FTick ? FTick() : SteadyMs();
}

// Poll, workers and connection threads all report here. Code and text change under one lock, and
// the last report wins.
void TOVN_TcpReceiver::SetError(OVN_Result code, const std::string& text) {
    std::lock_guard<std::mutex> g(FErrorLock);
    FErrorCode = code;
    FErrorText = text;
}

void TOVN_TcpReceiver::ClearError() {
    SetError(OVN_No_Err, std::string());
}

OVN_Result TOVN_TcpReceiver::GetErrorCode() const {
    std::lock_guard<std::mutex> g(FErrorLock);
    return FErrorCode;
}

std::string TOVN_TcpReceiver::GetErrorText() const {
    std::lock_guard<std::mutex> g(FErrorLock);
    return FErrorText;
}

std::string TOVN_TcpReceiver::GetListenAddress() const {
    const std::string local = LocalAddressTowards(FServerAddress);
    return local.empty() ? std::string("0.0.0.0") : local;
}

// The address the requests name for the server to connect to. The IP is filled from a request's
// own connection, so before the first one it reads 0.0.0.0. Takes FDataLock, which a caller must
// therefore not hold.
std::string TOVN_TcpReceiver::GetDataAddress() const {
    std::lock_guard<std::mutex> g(FDataLock);
    return (FLocalIP.empty() ? std::string("0.0.0.0") : FLocalIP) + ":" + std::to_string(FDataPort);
}

std::string TOVN_TcpReceiver::ToString() const {
    std::string text = "OVN_TcpReceiver: Peer=" + FServerAddress + ":" + std::to_string(FRequestPort);
    bool listening = false;
    bool exists = false;
    {
        // The lock ends with this block because GetDataAddress, called next, takes the same
        // non-recursive mutex.
        std::lock_guard<std::mutex> g(FDataLock);
        exists = FDataServer != nullptr;
        listening = exists && FDataServer->IsActive();
    }
    if (exists) text += ", DataServer=" + GetDataAddress() + ", active=" + BoolText(listening);
    std::lock_guard<std::mutex> g(FArchiveLock);
    if (FArchiveMode) text += ", ARCHIVE " + FArchiveStartStamp;
    return text;
}

void TOVN_TcpReceiver::SetDataPort(std::uint16_t port) {
    Log(FLogId,
        "TcpReceiver.SetDataPort: old=" + std::to_string(FDataPort) + ", new=" + std::to_string(port));
    // The server was told the port when the connection was requested, so it stays fixed while
    // open. StartServer calls this before FOpened is set, so its own call gets through.
    if (FOpened) {
        LogError(FLogId, "TcpReceiver: DataPort kann im laufenden Betrieb nicht ge\xC3\xA4ndert werden");
        return;
    }
    FDataPort = port;
}

// The text returned becomes the request's error; the log keeps the numeric code, which the two
// short texts leave out.
std::string TOVN_TcpReceiver::SocketErrorText(int code, const std::string& message) {
    std::string text;
    switch (code) {
    case 101:
        text = "No connection to network";
        break;
    case 113:
        text = "No connection to TCP-Server";
        break;
    default:
        text = "TcpReceiver.SocketError(" + std::to_string(code) + "): " + message;
        break;
    }
    LogError(FLogId, "TcpReceiver.SocketError=" + std::to_string(code) + " -> " + text);
    return text;
}

// ---------------------------------------------------------------- open and close

bool TOVN_TcpReceiver::OpenPort(const std::string& options, bool utc, const std::string& utcPattern, bool phm,
                                const std::string& phmPattern) {
    // The mutex is recursive because OpenArchive and RecoverFromTCPError call this method while
    // they hold it.
    std::lock_guard<std::recursive_mutex> g(FOpenLock);
    // An open receiver reports success and keeps its running options; the new arguments are not
    // taken over.
    if (FOpened) return true;
    // A cancel counts for the open it met, or for the next one.
    struct TOpenEnd {
        TOVN_TcpReceiver& Receiver;
        ~TOpenEnd() {
            std::lock_guard<std::mutex> r(Receiver.FRequestLock);
            Receiver.FOpenCancelled = false;
        }
    } openEnd{*this};
    {
        // A cancel that arrived before this open ends it here. The inner block releases the lock
        // before openEnd takes it again to clear the flag. ToString takes the data and archive
        // locks meanwhile, so nobody holding one of those may wait for FRequestLock.
        std::lock_guard<std::mutex> r(FRequestLock);
        if (FOpenCancelled) {
            SetError(OVN_Err_RequestFailed, "Open cancelled");
            LogError(FLogId, "### Failed Open TcpReceiver " + ToString() + ": cancelled ###");
            return false;
        }
    }
    FOptions = options;
    FUTC = utc;
    FUTCPattern = utcPattern;
    FPHM = phm;
    FPHMPattern = phmPattern;
    Log(FLogId, "### Open TcpReceiver " + ToString() + " ###");
    // Stops the silence check until StartData or the authentication line sets a fresh tick.
    FHaveData = false;
    // The listener comes first: the request names its port, and the server may connect back before
    // it answers. If either step fails, the listener is taken down again.
    const bool ok = StartServer() && StartData();
    if (!ok) StopServer();
    FOpened = ok;
    if (ok) {
        ClearError();
        Log(FLogId, "### Opened TcpReceiver " + ToString() + " ###");
    } else {
        LogError(FLogId, "### Failed Open TcpReceiver " + ToString() + " ###");
    }
    return ok;
}

// Resets the archive state to the first hour and then opens like a live receiver, with the options
// kept from before. The archive lock is released before OpenPort, whose ToString takes it.
bool TOVN_TcpReceiver::OpenArchive(TFreeSpace freeSpace, TDateTime start, TDateTime end) {
    std::lock_guard<std::recursive_mutex> g(FOpenLock);
    {
        std::lock_guard<std::mutex> a(FArchiveLock);
        // Replaced even when the port is already open; the running archive's other state is then
        // left alone.
        FFreeSpace = std::move(freeSpace);
        if (FOpened) return true;
        FArchiveMode = true;
        FArchiveStart = start;
        FArchiveEnd = end;
        FArchiveStartStamp = DateTimeToArchiveStamp(start);
        FArchiveComplete = false;
        FArchiveLastAsked = false;
        FArchiveError = OVN_No_Err;
        FArchiveErrorText.clear();
    }
    return OpenPort(FOptions, FUTC, FUTCPattern, FPHM, FPHMPattern);
}

bool TOVN_TcpReceiver::ClosePort() {
    // Before the lock: the poll holds it while a reopen of its own waits for
    // the server. A probe or an archive request that waits for a server that
    // does not answer would hold the device's end just as long.
    {
        std::lock_guard<std::mutex> r(FRequestLock);
        CutWaitingRequests();
    }
    std::lock_guard<std::recursive_mutex> g(FOpenLock);
    if (!FOpened) return true;
    Log(FLogId, "### Close TcpReceiver " + ToString() + " ###");
    // Set before the DISCONN goes out, so that ServerDisconnect does not report the expected end
    // as a lost server and waiting loops give up.
    FClosing = true;
    {
        // Catches requests that started between the first cut and the moment the open lock was
        // obtained.
        std::lock_guard<std::mutex> r(FRequestLock);
        CutWaitingRequests();
    }
    // After an accepted DISCONN the server is given CloseRounds times 10 ms to close the data
    // connection itself; with 50 rounds that is about half a second. A failed DISCONN skips the
    // wait.
    if (StopData()) {
        for (std::int32_t i = 1; i <= FTiming.CloseRounds && DataConnection(); ++i) {
            Log(FLogId, "### TcpReceiver.ClosePort: " + std::to_string(i) + ". Sleep 10 ms");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!DataConnection())
            Log(FLogId, "### TcpReceiver.ClosePort: TCP-Server hat Datenverbindung geschlossen");
    }
    // StopServer joins the connection threads, so their disconnect handlers still see FClosing,
    // which is reset only afterwards.
    const bool ok = StopServer();
    FOpened = false;
    FClosing = false;
    return ok;
}

// Does not take FOpenLock, because the open it is meant to end holds that lock while it waits. The
// flag covers an open that has not yet listed its request; the loop covers one that has.
void TOVN_TcpReceiver::CancelOpen() {
    std::lock_guard<std::mutex> g(FRequestLock);
    FOpenCancelled = true;
    for (TRunningRequest* r : FRequests)
        if (r->Kind == TRequestKind::Start) Cut(*r);
}

// The caller holds FRequestLock. The flag, the connect's cancel and the shutdown cover the phases
// a request can be in: not yet connecting, connecting, or waiting for the answer.
void TOVN_TcpReceiver::Cut(TRunningRequest& request) {
    request.Cut = true;
    request.Connect.Cancel();
    if (request.Connection) request.Connection->Shutdown();
}

// Needs FRequestLock held. DISCONN is spared because a close still wants to deliver it; it has its
// own, separate time limit.
void TOVN_TcpReceiver::CutWaitingRequests() {
    for (TRunningRequest* r : FRequests)
        if (r->Kind != TRequestKind::Stop) Cut(*r);
}

bool TOVN_TcpReceiver::StartServer() {
    TOVN_NetworkServer* server = nullptr;
    {
        std::lock_guard<std::mutex> g(FDataLock);
        if (!FDataServer) {
            Log(FLogId, "TcpReceiver.CreateServer");
            // The handlers capture this object, so the listener must be stopped before the
            // receiver goes away.
            TOVN_NetworkServer::THandlers handlers;
            handlers.Connect = [this](const TOVN_NetworkServer::TConnection& c) { ServerConnect(c); };
            handlers.Execute = [this](const TOVN_NetworkServer::TConnection& c) { ServerExecute(c); };
            handlers.Disconnect = [this](const TOVN_NetworkServer::TConnection& c) { ServerDisconnect(c); };
            TOVN_NetworkServer::TLimits limits;
            limits.MaxConnections = CMaxDataPortConnections;
            limits.MaxPerPeer = CMaxDataPortPerPeer;
            limits.LogId = FLogId;
            limits.Name = "TcpReceiver.DataServer";
            limits.ThreadName = "RecvAccept";
            FDataServer = std::make_unique<TOVN_NetworkServer>(std::move(handlers), limits);
        }
        if (FDataServer->IsActive()) return true;
        // The listener is started outside the lock, since handlers on its connection threads take
        // FDataLock themselves. The pointer stays valid meanwhile: the opening code holds
        // FOpenLock, as does a close that would remove the listener.
        server = FDataServer.get();
    }
    Log(FLogId, "TcpReceiver.StartServer");
    const TSocketResult r = server->Start(FDataPort, GetListenAddress());
    if (!r.Ok()) {
        const std::string text = ReplaceLineBreaks(r.ErrorText, ' ');
        SetError(OVN_Err_StartServerFailed, text);
        LogError(FLogId, "TcpReceiver.StartServer failed (ESocketError): " + text);
        std::lock_guard<std::mutex> g(FDataLock);
        // A listener that failed to start is dropped, so that the next open builds a new one.
        FDataServer.reset();
        return false;
    }
    // Takes over the port actually in use; GetDataAddress names it in the requests, and a later
    // open asks for the same one.
    SetDataPort(server->Port());
    char hex[5];
    std::snprintf(hex, sizeof hex, "%04X", server->Port());
    Log(FLogId, "TcpReceiver.Server started on port: " + std::to_string(server->Port()) + " = 0x" + hex);
    return true;
}

bool TOVN_TcpReceiver::StopServer() {
    {
        std::lock_guard<std::mutex> g(FDataLock);
        if (!FDataServer) return true;
    }
    Log(FLogId, "TcpReceiver.StopServer");
    // Sends DISCONN if that is still owed. After ClosePort has done so, FDataStarted is false and
    // nothing goes out a second time.
    StopData();
    std::unique_ptr<TOVN_NetworkServer> server;
    {
        std::lock_guard<std::mutex> g(FDataLock);
        // Moved out under the lock, so that ToString no longer finds a listener while it is being
        // stopped.
        server = std::move(FDataServer);
    }
    // Joins the connection threads, which take the data lock themselves.
    server->Stop();
    server.reset();
    {
        std::lock_guard<std::mutex> g(FDataLock);
        // Done after the join: until then a connection thread could still have stored a connection
        // here.
        FDataConnection.reset();
    }
    Log(FLogId, "TcpReceiver.StopServer: Server stopped: " + GetDataAddress());
    return true;
}

// ---------------------------------------------------------------- requests

TOVN_TcpReceiver::TRequestResult TOVN_TcpReceiver::Request(TRequestKind kind, const std::string& keyword,
                                                           const std::string& data) {
    // One request is one connection: connect, send keyword, data address and data, read one answer
    // line, shut down. "OK" gives OVN_No_Err, an empty answer or a timeout OVN_Err_RequestTimeout,
    // and other text OVN_Err_RequestDenied with the text kept in Response. The request is listed
    // in FRequests meanwhile, so that close and cancel can reach it from other threads.
    const char* name = kind == TRequestKind::Start  ? "TcpReceiver.StartData"
                       : kind == TRequestKind::Stop ? "TcpReceiver.StopData"
                       : kind == TRequestKind::Try  ? "TcpReceiver.TestDataConnected"
                                                    : "TcpReceiver.GetArchiveData";
    TRequestResult out;
    Log(FLogId, std::string(name) + ": Peer=" + FServerAddress + ":" + std::to_string(FRequestPort));
    TRunningRequest running(kind);
    std::unique_ptr<TTcpConnection> c;
    // Leaves the list before the connection goes, so that no cut reaches it freed.
    struct TRequestEnd {
        TOVN_TcpReceiver& Receiver;
        TRunningRequest& Running;
        ~TRequestEnd() {
            std::lock_guard<std::mutex> g(Receiver.FRequestLock);
            std::erase(Receiver.FRequests, &Running);
        }
    } requestEnd{*this, running};
    {
        std::lock_guard<std::mutex> g(FRequestLock);
        // A cancel may fall between the check in OpenPort and this point, where it found no
        // request to cut.
        if (kind == TRequestKind::Start && FOpenCancelled) Cut(running);
        FRequests.push_back(&running);
    }
    // A silent server must not hold the caller: connecting and answering are
    // bounded, a close's DISCONN more tightly.
    const std::int32_t limitMs =
        kind == TRequestKind::Stop ? FTiming.CloseRequestMs : FTiming.RequestTimeoutMs;
    TSocketResult r;
    c = TTcpConnection::Connect(FServerAddress, FRequestPort, limitMs, r, std::string(), &running.Connect);
    // Fills the result for a request that was cut. It is asked before a failure is judged, because
    // a cut otherwise looks like a failed connect or a server that closed.
    const auto cancelled = [&] {
        std::lock_guard<std::mutex> g(FRequestLock);
        if (!running.Cut) return false;
        out.Code = OVN_Err_RequestFailed;
        out.Text = "Request " + keyword + " cancelled";
        LogError(FLogId, std::string(name) + " " + out.Text);
        return true;
    };
    if (!c && cancelled()) return out;
    if (!c) {
        out.Code = OVN_Err_ConnectFailed;
        out.Text = r.Status == TSocketStatus::Error ? SocketErrorText(r.ErrorCode, r.ErrorText)
                                                    : ReplaceLineBreaks(r.ErrorText, ' ');
        LogError(FLogId, std::string(name) + ".Connect failed: " + out.Text);
        return out;
    }
    {
        std::lock_guard<std::mutex> g(FRequestLock);
        running.Connection = c.get();
        // A cut that came after the connect returned but before the connection was entered here
        // had nothing to shut down, so that is made up for now.
        if (running.Cut) c->Shutdown();
    }
    {
        std::lock_guard<std::mutex> g(FDataLock);
        // A Start takes the local address anew, since the way to the server may have changed since
        // the last open; other requests fill it only if it is missing. It must be set before the
        // request text is built from GetDataAddress.
        if (kind == TRequestKind::Start || FLocalIP.empty()) {
            FLocalIP = c->LocalAddress();
            Log(FLogId, std::string(name) + ": LocalIP=" + FLocalIP);
        }
    }
    c->SetTimeouts(limitMs);
    const std::string request = keyword + " " + GetDataAddress() + (data.empty() ? "" : " " + data);
    TSocketResult io = c->WriteAll(request + "\r\n");
    if (io.Ok()) {
        Log(FLogId, request + "  -> Warte auf Antwort");
        // This read is bounded by the request limit. For GETDATA the loop below repeats it as long
        // as the receiver is open, so the limit then only sets how often closing is noticed.
        io = c->ReadLine(out.Response, limitMs, CTcpMaxLineLength);
        // The server answers GETDATA once it has handed over the hour, which takes
        // as long as this side needs to take the data: it is waited for while open.
        while (kind == TRequestKind::Get && io.Status == TSocketStatus::Timeout && FOpened && !FClosing)
            io = c->ReadLine(out.Response, limitMs, CTcpMaxLineLength);
        // No answer in time reads as the empty answer of a server that has none.
        if (io.Status == TSocketStatus::Timeout) {
            out.Response.clear();
            io = TSocketResult();
        }
    }
    c->Shutdown();
    // A cut counts only without an answer: a response that arrived before it is still evaluated.
    // The test stands before the error branch because the shutdown of a cut ends the read just as
    // a closing server does.
    if (out.Response.empty() && cancelled()) return out;
    if (!io.Ok()) {
        out.Code = OVN_Err_RequestFailed;
        // A reset is the server closing the connection on a request it did not read.
        if (io.Status == TSocketStatus::Closed ||
            (io.Status == TSocketStatus::Error && (io.ErrorCode == ECONNRESET || io.ErrorCode == EPIPE))) {
            switch (kind) {
            case TRequestKind::Start:
                out.Text = "Start Data failed: TCP-Server closed connection";
                break;
            case TRequestKind::Stop:
                out.Text = "Stop Data failed: TCP-Server closed connection";
                break;
            case TRequestKind::Try:
                out.Text = "Test Data Connected failed: TCP-Server closed connection";
                break;
            case TRequestKind::Get:
                out.Text = "GetArchiveData failed: TCP-Server closed connection";
                break;
            }
        } else {
            out.Text = ReplaceLineBreaks(io.ErrorText, ' ');
        }
        LogError(FLogId, std::string(name) + " failed (ESocketError): " + out.Text);
        return out;
    }
    Log(FLogId, "Antwort=" + out.Response);
    if (out.Response == "OK") return out;
    if (out.Response.empty()) {
        out.Code = OVN_Err_RequestTimeout;
        switch (kind) {
        case TRequestKind::Start:
            out.Text = FArchiveMode ? "ARCHIVE-Request timed out" : "CONNECT-Request timed out";
            break;
        case TRequestKind::Get:
            out.Text = "GET-Request timed out";
            break;
        default:
            out.Text = "Request " + request + " timed out";
            break;
        }
    } else {
        out.Code = OVN_Err_RequestDenied;
        out.Text = "Request " + request + " failed: " + out.Response;
    }
    LogError(FLogId, std::string(name) + " " + out.Text);
    return out;
}

bool TOVN_TcpReceiver::StartData() {
    // The authentication line may come before the answer.
    FWaitingForAuth = true;
    // The data part of an archive request starts with the stamp, as in "20240131_100000" followed
    // by the options.
    std::string keyword = "CONNECT";
    std::string data;
    if (FArchiveMode) {
        keyword = "ARCHIVE";
        std::lock_guard<std::mutex> g(FArchiveLock);
        data = FArchiveStartStamp;
    }
    // The time patterns go out only together with non-empty options. Without options the server
    // may send raw records, which ServerExecuteLine converts.
    if (!FOptions.empty()) {
        data += (data.empty() ? "" : " ") + FOptions;
        if (FUTC) data += " UTC-Time=" + FUTCPattern;
        if (FPHM) data += " PHM-Time=" + FPHMPattern;
    }
    const TRequestResult r = Request(TRequestKind::Start, keyword, data);
    if (r.Code != OVN_No_Err) {
        SetError(r.Code, r.Text);
        return false;
    }
    // From here on a DISCONN is owed to the server, and silence leads to a probe instead of giving
    // up.
    FDataStarted = true;
    Log(FLogId, "TcpReceiver.StartData successful");
    // The tick is renewed before FHaveData allows the silence check; in the other order the poll
    // could measure against an old tick.
    FLastDataTick = Tick();
    FHaveData = true;
    return true;
}

bool TOVN_TcpReceiver::StopData() {
    if (!FDataStarted) return true;
    const TRequestResult r = Request(TRequestKind::Stop, "DISCONN", std::string());
    // Cleared whatever the answer was, so an unreachable server is asked once and not again by the
    // StopServer that follows.
    FDataStarted = false;
    Log(FLogId, "TcpReceiver.StopData connection closed");
    if (r.Code != OVN_No_Err) {
        SetError(r.Code, r.Text);
        return false;
    }
    Log(FLogId, "TcpReceiver.StopData successful");
    return true;
}

void TOVN_TcpReceiver::JoinWorkers() {
    if (FProbeThread.joinable()) FProbeThread.join();
    if (FArchiveThread.joinable()) FArchiveThread.join();
}

void TOVN_TcpReceiver::StartProbe() {
    // The previous probe has ended: its result was evaluated before this one starts.
    if (FProbeThread.joinable()) FProbeThread.join();
    // The probe state is 0 for none, 1 for running and 2 for a result to evaluate. It is set
    // before the thread starts, because a quick probe's 2 would otherwise be overwritten.
    FTryState = 1;
    FProbeThread = std::thread([this] { TestDataConnected(); });
}

bool TOVN_TcpReceiver::TestDataConnected() {
    // An exception leaving a thread function would end the process, so it is turned into a failed
    // probe here.
    try {
        const TRequestResult r = Request(TRequestKind::Try, "TRYBABY", std::string());
        FTryErrorText = r.Text;
        FTryError = r.Code;
        if (r.Code == OVN_No_Err) Log(FLogId, "TcpReceiver.TestDataConnected successful");
        FConnectionAlive = r.Code == OVN_No_Err;
    } catch (const std::exception& e) {
        FTryErrorText = e.what();
        FTryError = OVN_Err_RequestFailed;
        FConnectionAlive = false;
    }
    // Set last: the poll reads the error and the alive flag only after it sees 2, when both are
    // complete.
    FTryState = 2;
    return FConnectionAlive;
}

void TOVN_TcpReceiver::StartArchiveRequest() {
    // When the previous request itself asked for this one, it set FGetDataPending just before
    // returning, so the join is short.
    if (FArchiveThread.joinable()) FArchiveThread.join();
    FArchiveThread = std::thread([this] { GetArchiveData(); });
}

// Asks for one hour of the archive on the archive thread; the data itself comes over the data
// connection. Afterwards it either moves the stamp on by an hour, marks the last hour as asked, or
// records the error with which the poll ends the archive.
bool TOVN_TcpReceiver::GetArchiveData() {
    std::string stamp;
    {
        std::lock_guard<std::mutex> g(FArchiveLock);
        stamp = FArchiveStartStamp;
    }
    TRequestResult r;
    // Only a failed connect is repeated. With ArchiveRetries at 3, the attempts 0 to 2 are
    // followed by another one, which makes four requests at most.
    for (std::int32_t attempt = 0;; ++attempt) {
        try {
            r = Request(TRequestKind::Get, "GETDATA", stamp);
        } catch (const std::exception& e) {
            r.Code = OVN_Err_RequestFailed;
            r.Text = e.what();
        }
        // A server that cannot be reached for a moment gets a few more tries.
        if (r.Code != OVN_Err_ConnectFailed || attempt >= FTiming.ArchiveRetries) break;
        Log(FLogId,
            "TcpReceiver.GetArchiveData: try again in " + std::to_string(FTiming.ArchiveRetryMs) + " ms");
        // Against the clock: on a busy machine each short sleep takes longer
        // than asked, and counted sleeps would stretch the pause.
        const auto retryAt =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(FTiming.ArchiveRetryMs);
        while (std::chrono::steady_clock::now() < retryAt && FOpened && !FClosing)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The receiver is being closed, so no archive error is recorded.
        if (!FOpened || FClosing) return false;
    }
    // A server that went away closes the data connection as well, whose "TCP-Server
    // has closed" is the truer reason: it is given a moment to arrive (a second: on
    // a busy machine the data connection's thread may take that long to see it).
    if (r.Code == OVN_Err_ConnectFailed || r.Code == OVN_Err_RequestFailed) {
        const auto givenUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < givenUpAt && DataConnection() && !FClosing)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // ServerDisconnect has handled the loss of the data connection by now; an error recorded
        // here would hide its reason.
        if (!DataConnection()) return false;
    }
    // An hour the server kept nothing of is skipped like an empty one.
    const bool emptyHour = r.Code == OVN_Err_RequestDenied && r.Response == "ERR no archive data";
    std::lock_guard<std::mutex> g(FArchiveLock);
    if (r.Code != OVN_No_Err && !emptyHour) {
        // The archive cannot go on: it ends with the reason, never as if complete.
        FArchiveError = r.Code;
        FArchiveErrorText = r.Text;
        return false;
    }
    if (r.Code == OVN_No_Err) Log(FLogId, "TcpReceiver.GetArchiveData successful");
    // Start of the final silence: after the last hour, the poll counts the waiting time from this
    // tick as well as from the last data.
    FArchiveLastAnswer = Tick();
    if (FArchiveEnd != 0) {
        // One hour is 1/24 of a day. With a start of 10:00 and an end of 11:30, 11:00 is asked
        // next; 12:00 is no longer below the end, so the asking stops there. An end of 0 stops
        // after the first hour.
        FArchiveStart = TimeAtMinute(0, FArchiveStart) + 1.0 / 24.0;
        if (FArchiveStart < FArchiveEnd) {
            FArchiveStartStamp = DateTimeToArchiveStamp(FArchiveStart);
            Log(FLogId, "TcpReceiver.GetArchiveData next time stamp=" + FArchiveStartStamp);
            // Only a flag is set, because this thread cannot join itself. The next poll joins it
            // and starts the request for the new stamp.
            FGetDataPending = true;
            return true;
        }
    }
    FArchiveLastAsked = true;
    return true;
}

// ---------------------------------------------------------------- polling and recovery

bool TOVN_TcpReceiver::ReceiveTimeExceeded() {
    // A silence of exactly SilenceMs is still accepted. Before the first start or authentication
    // there is no tick to measure against.
    if (!FHaveData || Tick() - FLastDataTick <= FTiming.SilenceMs) return false;
    Log(FLogId, "### TcpReceiver: ReceiveTimeExceeded ###");
    return true;
}

// The poll: true means that the connection is given up and the caller should close, with the
// reason in the error fields. False means to go on, even while a probe runs.
bool TOVN_TcpReceiver::CheckDataTransferInterrupted() {
    std::lock_guard<std::recursive_mutex> g(FOpenLock);
    if (!FOpened) return false;
    if (FVerbose) Log(FLogId, "TOVN_TcpReceiver.CheckDataTransferInterrupted");
    // Reads and clears the flag in one step, so a request asked for at the same moment is not
    // lost.
    if (FGetDataPending.exchange(false)) {
        StartArchiveRequest();
        return false;
    }
    if (FArchiveMode) {
        std::unique_lock<std::mutex> a(FArchiveLock);
        if (FArchiveError != OVN_No_Err) {
            const OVN_Result code = FArchiveError;
            const std::string text = FArchiveErrorText;
            a.unlock();
            SetError(code, text);
            return true;
        }
        const std::int64_t now = Tick();
        // All hours were asked for and answered, and nothing came for as long as
        // silence means a lost connection: the stored data ended before the
        // wanted end. A slow link may pause between blocks for a while; a data
        // connection the server closed is no end but a loss, and says so.
        const bool allAsked = FArchiveLastAsked && !FInBlock && FDataStarted;
        // Both times must have run out. With SilenceMs at 10000, data last seen at 4000 and the
        // last answer at 9000, the archive is complete at 19000.
        if (!FArchiveComplete && allAsked && now - FArchiveLastAnswer >= FTiming.SilenceMs &&
            now - FLastDataTick >= FTiming.SilenceMs)
            FArchiveComplete = true;
        if (FArchiveComplete) {
            a.unlock();
            Log(FLogId, "TcpReceiver all archive data received");
            SetError(OVN_Err_EndOfFile, "End of archive data");
            return true;
        }
        // Every hour was answered: silence is the end coming, not a lost server
        // (one that goes away closes the data connection, which says so).
        if (allAsked) return false;
    }
    if (!ReceiveTimeExceeded()) return false;
    // If the server closed the data connection, FDataStarted is false and there is nothing to
    // recover: the error ServerDisconnect set stands. Otherwise only a failed reopen makes this
    // true.
    return !FDataStarted || !RecoverFromTCPError();
}

// One step per call, without waiting for the probe: start it, let it run, or evaluate it. The
// result is false only if the server denied the probe and opening anew failed as well.
bool TOVN_TcpReceiver::RecoverFromTCPError() {
    Log(FLogId, "##### RecoverFromTCPError #####");
    switch (FTryState.load()) {
    case 0:
        // Only the first probe of an interruption announces it. The error is set before the empty
        // text goes to the sink, so code reacting to that text finds the new error.
        if (FInterruptCount == 0) {
            SetError(OVN_Err_DataTransferInterrupted,
                     "TcpReceiver data transfer interrupted. Please wait...");
            Log(FLogId, "### TCP-Server antwortet nicht -> 1. TRY-Request ausf\xC3\xBChren");
            if (FSink) FSink(std::string());
        }
        StartProbe();
        // Restarts the silence time, so the poll returns here only after another SilenceMs; that
        // is when the probe's result is looked at.
        FLastDataTick = Tick();
        return true;
    case 1:
        FLastDataTick = Tick();
        Log(FLogId, "##### RecoverFromTCPError END, TryIsRunning #####");
        return true;
    default:
        break;
    }
    const OVN_Result tryError = FTryError;
    // The server still knows this client and merely had nothing to send, so the connection stays
    // as it is.
    if (FConnectionAlive) {
        FInterruptCount = 0;
        FLastDataTick = Tick();
        ClearError();
        if (FSink) FSink(std::string());
        Log(FLogId, "##### RecoverFromTCPError END, Verbindung besteht noch #####");
        FTryState = 0;
        return true;
    }
    if (tryError == OVN_Err_ConnectFailed || tryError == OVN_Err_RequestTimeout ||
        tryError == OVN_Err_RequestFailed) {
        FTryState = 0;
        // Asked again because a connection thread may have received data since the poll's own
        // check.
        if (!ReceiveTimeExceeded()) {
            FInterruptCount = 0;
            ClearError();
            Log(FLogId, "##### RecoverFromTCPError END, Messdaten empfangen #####");
            return true;
        }
        // The tick is not renewed here, so the next poll starts another probe at once if nothing
        // has come by then. The first three failures ask to wait, the fourth and later ones to
        // check device and network.
        const std::int32_t n = ++FInterruptCount;
        SetError(tryError, "TcpReceiver data transfer interrupted (" + std::to_string(n) + "). " +
                               (n < 4 ? "Please wait..." : "Please check device and network."));
        Log(FLogId, "### TCP-Server antwortet nicht (" + std::to_string(n) + ") -> weiter warten ###");
        LogError(FLogId, "(" + ResultToText(tryError) + ") " + GetErrorText());
        Log(FLogId, "##### RecoverFromTCPError END #####");
        // The connection is kept: a server that answers again goes on sending on it.
        if (FSink) FSink(std::string());
        return true;
    }

    // The server answered but no longer knows this client: open anew.
    FTryState = 0;
    // Keeps ClosePort from sending a DISCONN to a server that has just denied knowing this client.
    FDataStarted = false;
    if (const auto c = DataConnection()) {
        Log(FLogId, "#### RecoverFromTCPError: Disconnect DeviceDataConnection ####");
        c->Shutdown();
    }
    {
        std::lock_guard<std::mutex> d(FDataLock);
        // With the connection forgotten, ClosePort does not wait for the server to close it.
        FDataConnection.reset();
    }
    Log(FLogId, "### Close Device ");
    // Needed before opening anew: it clears FOpened, without which OpenPort would return at once
    // and StartServer could not store its port.
    ClosePort();
    FInterruptCount = 0;
    bool ok = false;
    // The archive goes on with the hour in FArchiveStartStamp; OpenArchive would begin again at a
    // given start. The next authentication line then triggers the GETDATA.
    if (FArchiveMode) {
        ok = StartServer() && StartData();
        if (!ok) StopServer();
        FOpened = ok;
    } else {
        ok = OpenPort(FOptions, FUTC, FUTCPattern, FPHM, FPHMPattern);
    }
    if (ok) {
        Log(FLogId, "##### RecoverFromTCPError: reopened  #####################");
        Log(FLogId, "### Open Device ");
        ClearError();
    } else {
        // Keeps the code of the failed open and replaces only its text.
        SetError(GetErrorCode(), "TCP-Server lost, connection closed!");
    }
    LogError(FLogId, "(" + ResultToText(GetErrorCode()) + ") " + GetErrorText());
    Log(FLogId, "##### RecoverFromTCPError END #####");
    return ok;
}

// ---------------------------------------------------------------- data connection

std::shared_ptr<TTcpConnection> TOVN_TcpReceiver::DataConnection() const {
    // Returns a shared pointer, so the connection object outlives a reset by another thread while
    // the caller uses it.
    std::lock_guard<std::mutex> g(FDataLock);
    return FDataConnection;
}

bool TOVN_TcpReceiver::IsDataConnection(const TOVN_NetworkServer::TConnection& c) const {
    std::lock_guard<std::mutex> g(FDataLock);
    return FDataConnection == c;
}

bool TOVN_TcpReceiver::CheckPeer(const TTcpConnection& c) {
    // The loopback exception holds only if both ends are loopback, that is, for a server on this
    // machine that is configured under another address.
    if (c.PeerAddress() == FServerAddress ||
        (c.PeerAddress() == "127.0.0.1" && c.LocalAddress() == "127.0.0.1"))
        return true;
    LogError(FLogId,
             "TcpReceiver.CheckPeer FALSE, socket=" + SocketText(c) + ", TCP-Server-IP=" + FServerAddress);
    return false;
}

void TOVN_TcpReceiver::ServerConnect(const TOVN_NetworkServer::TConnection& c) {
    Log(FLogId, "TcpReceiver.ServerConnect: Peer=" + c->PeerAddress() + ":" + std::to_string(c->PeerPort()) +
                    ", Local=" + c->LocalAddress() + ":" + std::to_string(c->LocalPort()));
}

void TOVN_TcpReceiver::ServerDisconnect(const TOVN_NetworkServer::TConnection& c) {
    Log(FLogId, "TcpReceiver.ServerDisconnect: Peer=" + c->PeerAddress() + ":" +
                    std::to_string(c->PeerPort()) + ", Local=" + c->LocalAddress() + ":" +
                    std::to_string(c->LocalPort()));
    bool failed = false;
    {
        std::lock_guard<std::mutex> g(FDataLock);
        // Entries are bare addresses. A later connection may be created at the same one, and its
        // first ignored line would then not be logged.
        std::erase(FIgnoredLogged, c.get());
        if (FDataConnection != c) {
            Log(FLogId, "TcpReceiver.ServerDisconnect: NOT DataConnection");
            return;
        }
        Log(FLogId, "TcpReceiver.ServerDisconnect: Disconnect DataConnection");
        c->Shutdown();
        Log(FLogId, "TcpReceiver.ServerDisconnect: DataConnection.Disconnect ok");
        FDataConnection.reset();
        // Taken and cleared together with the connection, so the mark applies to this one and not
        // to its successor.
        failed = FDataFailed;
        FDataFailed = false;
    }
    // No DISCONN is owed any more, and the poll gives up after the silence time instead of
    // probing.
    FDataStarted = false;
    // A failure of the data connection itself was reported already.
    if (FClosing || failed) return;
    SetError(OVN_Err_ServerDown, "TCP-Server has closed");
    LogError(FLogId, "TcpReceiver.ServerDisconnect TCP-Server has closed");
    if (FSink) FSink(std::string());
}

// The callers shut the connection down after this. The mark is set first, so that the
// ServerDisconnect that follows does not replace this error with "TCP-Server has closed".
void TOVN_TcpReceiver::FailDataConnection(const std::string& text) {
    {
        std::lock_guard<std::mutex> g(FDataLock);
        FDataFailed = true;
    }
    SetError(OVN_Err_ReceiveServerFailed, text);
    LogError(FLogId, text);
    if (FSink) FSink(std::string());
}

void TOVN_TcpReceiver::ServerExecute(const TOVN_NetworkServer::TConnection& c) {
    // The authentication line is text in both modes, so an archive connection starts with the line
    // reader too. One call handles at most one line or one block.
    if (FWaitingForAuth || !FArchiveMode)
        ServerExecuteLine(c);
    else
        ServerExecuteArchive(c);
}

void TOVN_TcpReceiver::ServerExecuteLine(const TOVN_NetworkServer::TConnection& c) {
    std::string line;
    try {
        const TSocketResult r = c->ReadLine(line, CReadWakeMs, CTcpMaxLineLength);
        if (r.Status == TSocketStatus::Timeout) return;
        // Not reported as an error here: ServerDisconnect tells the end of the data connection
        // from that of others.
        if (r.Status == TSocketStatus::Closed) {
            Log(FLogId, "TcpReceiver.ServerExecuteLine ignore Exception " + r.ErrorText);
            return;
        }
        const bool data = IsDataConnection(c);
        if (r.Status == TSocketStatus::Error) {
            const std::string text =
                r.ErrorCode != EMSGSIZE
                    ? "TcpReceiver.ServerExecuteLine.SocketException: " + ReplaceLineBreaks(r.ErrorText, ' ')
                    : "TcpReceiver.ServerExecuteLine: line longer than " + std::to_string(CTcpMaxLineLength) +
                          " bytes, " + SocketText(*c);
            if (data)
                FailDataConnection(text);
            else
                LogError(FLogId, text);
            c->Shutdown();
            return;
        }
        if (line.empty()) {
            LogError(FLogId, "TcpReceiver.ServerExecuteLine: empty data, Timeout=False");
            return;
        }
        if (FWaitingForAuth) {
            // The peer is checked before the line, because the authentication text is the same for
            // each server and does not tell one from another.
            if (!CheckPeer(*c)) {
                // Nothing from there is ever taken.
                c->Shutdown();
                return;
            }
            Log(FLogId, "TcpReceiver.ServerExecuteLine: is TCP-Server " + SocketText(*c));
            if (!StartsWith(line, CTcpAuthLine)) {
                LogError(FLogId, "TcpReceiver.ServerExecuteLine: not an AUTH-String=" + line.substr(0, 200));
                return;
            }
            Log(FLogId, "TcpReceiver.ServerExecuteLine: AUTH-String received");
            {
                std::lock_guard<std::mutex> g(FDataLock);
                FDataConnection = c;
                FDataFailed = false;
            }
            // Falls only after FDataConnection is stored; otherwise another connection's thread
            // could already be in the data phase with no data connection known.
            FWaitingForAuth = false;
            FLastDataTick = Tick();
            FHaveData = true;
            // An archive's first GETDATA waits for this point, since the hours arrive over this
            // connection. The poll starts it.
            FGetDataPending = FArchiveMode.load();
            return;
        }
        if (!data) {
            // Logged once per connection: a chatty peer must not fill the log.
            bool logged = false;
            {
                std::lock_guard<std::mutex> g(FDataLock);
                logged =
                    std::find(FIgnoredLogged.begin(), FIgnoredLogged.end(), c.get()) != FIgnoredLogged.end();
                if (!logged) FIgnoredLogged.push_back(c.get());
            }
            if (!logged)
                LogError(FLogId,
                         "TcpReceiver.ServerExecuteLine: ignore data, NOT from TCP-Server, Connection=" +
                             SocketText(*c) + ", data=" + line.substr(0, 200));
            return;
        }
        // Only without options can a line be a raw record in hex, marked by a 1 as its fourth
        // digit. Lines starting with 7001 or 7901 have that digit too but are passed on unchanged.
        if (FOptions.empty() && line.size() >= 4 && line[3] == '1' && !StartsWith(line, "7001") &&
            !StartsWith(line, "7901"))
            line = GetFromFpgaString(line);
        if (FVerbose) Log(FLogId, "TcpReceiver.ServerExecuteLine Received: " + line);
        FLastDataTick = Tick();
        if (FSink) FSink(line);
    } catch (const std::exception& e) {
        // The conversion and the sink run inside this block as well, so an exception from either
        // ends the connection and not the process.
        const std::string text = "TcpReceiver.ServerExecuteLine.Exception(" + ExceptionClassName(e) +
                                 "): " + ReplaceLineBreaks(e.what(), ' ') + ", Socket=" + SocketText(*c);
        if (IsDataConnection(c))
            FailDataConnection(text);
        else
            LogError(FLogId, text);
        c->Shutdown();
    }
}

std::string TOVN_TcpReceiver::GetFromFpgaString(const std::string& line) {
    if (FVerbose) Log(FLogId, "TcpReceiver.GetFromFpgaString Received: " + line);
    // Only whole phase records are converted; a short or odd line would make the
    // conversion read bytes that are not there.
    const std::string bytes = HexToBytes(line);
    // Two header bytes and whole records of 16: 34 bytes hold two records, 20 are refused since 18
    // is no multiple of 16. The first test keeps the unsigned subtraction from wrapping.
    if (bytes.size() < 2 || (bytes.size() - 2) % 16 != 0) {
        LogError(FLogId, "TcpReceiver.GetFromFpgaString: no phase record line, passed as it is: " +
                             line.substr(0, 200));
        return line;
    }
    // The marker bit is cleared from the header: the bytes 70 and 11 give 0x7010.
    const std::uint16_t header = static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[0]) << 8 |
                                                            (static_cast<std::uint8_t>(bytes[1]) & 0xFE));
    return ConvertFPGAPhaseReport(bytes, header, FFormatSettings, FLogId);
}

// Waits through timeouts until count bytes are there or the connection ends; closing ends it by
// shutting the connection down. On failure bytes keeps what had arrived, by which the caller tells
// a head cut short from an end between two blocks.
bool TOVN_TcpReceiver::ReadExact(TTcpConnection& c, std::size_t count, std::string& bytes) {
    bytes.clear();
    std::string piece;
    while (bytes.size() < count) {
        // Asks for no more than is missing, so that no byte of the next block is taken.
        const TSocketResult r = c.ReadAvailable(piece, CReadWakeMs, count - bytes.size());
        if (r.Status == TSocketStatus::Timeout) continue;
        if (!r.Ok()) return false;
        bytes += piece;
    }
    return true;
}

void TOVN_TcpReceiver::ServerExecuteArchive(const TOVN_NetworkServer::TConnection& c) {
    std::string bytes;
    if (!IsDataConnection(c)) {
        // Data from another connection is read and thrown away, so that it never mixes with the
        // blocks.
        if (c->ReadAvailable(bytes, CReadWakeMs).Ok() && !bytes.empty())
            LogError(FLogId,
                     "TcpReceiver.ServerExecuteArchive: ignore data, NOT from TCP-Server, Connection=" +
                         SocketText(*c));
        return;
    }
    if (!ReadExact(*c, CStoreRecordHeaderSize, bytes)) {
        if (!bytes.empty()) LogError(FLogId, "TcpReceiver.ServerExecuteArchive: block head cut short");
        return;
    }
    // While this is set the poll does not take silence for the end of the archive, for instance
    // when a full ring delays the reading.
    FInBlock = true;
    const TArchiveBlockHead head = DecodeArchiveBlockHead(bytes);
    Log(FLogId, "TOVN_TcpReceiver.ServerExecuteArchive startTime=" + TimeText(head.StartTime) +
                    ", endTime=" + TimeText(head.EndTime) + ", dataLen=" + std::to_string(head.DataLength));
    bool endReached = false;
    TFreeSpace freeSpace;
    {
        std::lock_guard<std::mutex> g(FArchiveLock);
        // Copied under the lock and called without it, so a slow answer does not hold up the poll.
        freeSpace = FFreeSpace;
        // A block that starts after the wanted end marks the archive as complete. Its data is
        // still read to the end but goes nowhere, so no room in the ring is needed for it.
        if (FArchiveEnd != 0 && !std::isnan(FArchiveEnd) && FArchiveEnd < head.StartTime) {
            Log(FLogId, "TcpReceiver ignore received data; end time stamp reached");
            FArchiveComplete = true;
            endReached = true;
        }
    }
    std::uint32_t left = head.DataLength;
    // Items reach the ring whole: the start of an item cut by a chunk waits here.
    std::string pending;
    while (left > 0) {
        std::uint32_t chunk = std::min(left, CArchiveChunk);
        if (!endReached) {
            const std::uint32_t free = freeSpace ? freeSpace() : 0xFFFFFFFFu;
            // The pending bytes go out with the next piece and need room too. With 700 free and
            // 100 pending, room is 600 and a larger chunk shrinks to 600; with 600 free it is 500,
            // below the minimum, and the loop waits. A chunk that fits is read even if it is
            // small.
            const std::uint32_t room =
                free > pending.size() ? free - static_cast<std::uint32_t>(pending.size()) : 0;
            if (room < chunk) {
                if (room < CMinArchiveRead) {
                    // Without this test a ring that stays full would keep the thread here and hold
                    // up the join in StopServer.
                    if (FClosing || !c->IsConnected()) break;
                    Log(FLogId, "TOVN_TcpReceiver.ServerExecuteArchive.Sleep(" +
                                    std::to_string(FTiming.RoomWaitMs) +
                                    "), freeSpace=" + std::to_string(free));
                    std::this_thread::sleep_for(std::chrono::milliseconds(FTiming.RoomWaitMs));
                    continue;
                }
                chunk = room;
            }
        }
        // Leaving here keeps left above zero, by which the code after the loop recognises a block
        // cut short.
        if (!ReadExact(*c, chunk, bytes)) break;
        left -= chunk;
        FLastDataTick = Tick();
        if (FVerbose && chunk < 3000)
            Log(FLogId, "TcpReceiver Received(" + std::to_string(chunk) + ") " + BufferToHex(bytes));
        else
            Log(FLogId, "TcpReceiver Received(" + std::to_string(chunk) + ")");
        if (endReached) continue;
        pending += bytes;
        const std::size_t whole = WholeItemsLength(pending);
        if (whole > 0 && FSink) FSink(pending.substr(0, whole));
        // What remains is less than one item, so at most 255 bytes: the length byte and 254 of up
        // to 255 data bytes.
        pending.erase(0, whole);
    }
    if (left > 0)
        LogError(FLogId, "TcpReceiver.ServerExecuteArchive: block cut short, " + std::to_string(left) +
                             " bytes missing, " + std::to_string(pending.size()) +
                             " bytes of an item dropped");
    else if (!pending.empty())
        LogError(FLogId, "TcpReceiver.ServerExecuteArchive: item cut short at the end of the block dropped");
    FInBlock = false;
}
