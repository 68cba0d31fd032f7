/*
 * Answers one-line requests from other instances and feeds the clients they register with report
 * lines, log lines or archive records. A request line runs from ServerExecute through DoRequest to
 * a handler for its keyword, and CONNECT or ARCHIVE ends in StartClient, which opens the client
 * and adds it to FClients. Lines from the source enter through TakeDllData or TakeLogData and
 * reach the clients of the matching mode through ServeLine. FClientsLock, FStoreLock, FAppLock and
 * FErrorLock guard separate state, while FControlLock makes starting and stopping exclude each
 * other. Slow work such as connecting, joining and archive reading is done after the list and
 * store locks are released.
 */
#include "service/OVN_TcpServer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "core/DateTimeUtils.h"
#include "core/LogUnit.h"
#include "core/OVN_Utils.h"

namespace {

// Half a millisecond: stored end times and stamps are whole seconds, so a record
// that ended at the very second asked for is never lost to rounding.
constexpr TDateTime CTimeTolerance = 0.5 / MSecsPerDay;

std::string SocketText(const TTcpConnection& c) {
    return "Peer=" + c.PeerAddress() + ":" + std::to_string(c.PeerPort()) + ", Local=" + c.LocalAddress() +
           ":" + std::to_string(c.LocalPort());
}

// Default-constructed format settings are passed on purpose of this helper's callers: the text
// goes to the log only and is not parsed here.
std::string TimeText(TDateTime t) {
    return DateTimeToStr(t, TFormatSettings());
}

// Group of the first character of a report line; 0 for none.
std::uint8_t ReportGroupOf(char first) {
    // The result is compared with the group before it to notice a change of report format. '0' and
    // '9' both give 1, so moving between them is no change, while '0' to '2' gives 1 to 2. A line
    // such as "7901..." gives 0 and leaves the remembered group alone.
    switch (first) {
    case '0':
    case '1':
    case '8':
    case '9':
        return 1;
    case '2':
    case '3':
    case 'A':
    case 'B':
        return 2;
    case '4':
    case '5':
    case 'C':
    case 'D':
        return 4;
    default:
        return 0;
    }
}

bool StartsWith(const std::string& text, const char* prefix) {
    // With start position 0, rfind can match only at the very beginning, so a long line is not
    // searched further. A text shorter than the prefix gives false.
    return text.rfind(prefix, 0) == 0;
}

} // namespace

// Only keeps the options; the port is opened and the store created by StartServer.
TOVN_TcpServer::TOVN_TcpServer(std::int32_t logId, TDataServerOptions options)
    : FLogId(logId), FOptions(std::move(options)) {
    Log(FLogId, "TOVN_TcpServer.Create");
}

TOVN_TcpServer::~TOVN_TcpServer() {
    Log(FLogId, "TOVN_TcpServer.Destroy");
    // The handlers given to the listener capture this, and members declared after FServer are
    // destroyed before it. Stopping here ends the request threads while the locks and lists they
    // use still exist.
    StopServer();
}

void TOVN_TcpServer::SetError(OVN_Result result, const std::string& text) {
    // Result and text are written under one lock, but the two getters lock separately, so a caller
    // of both can see values from two different errors. The mutex is not recursive: GetErrorText
    // must not be called while it is held.
    std::lock_guard<std::mutex> g(FErrorLock);
    FLastResult = result;
    FErrorText = text;
}

std::string TOVN_TcpServer::GetErrorText() const {
    std::lock_guard<std::mutex> g(FErrorLock);
    return FErrorText;
}

OVN_Result TOVN_TcpServer::GetLastResult() const {
    std::lock_guard<std::mutex> g(FErrorLock);
    return FLastResult;
}

std::string TOVN_TcpServer::GetStorePath() const {
    // The path is set by a successful StartServer, even if the store itself could not be created,
    // and it stays readable after the server stops.
    std::lock_guard<std::mutex> g(FStoreLock);
    return FStorePath;
}

bool TOVN_TcpServer::IsListening() {
    // Takes the control lock because StartServer and StopLocked replace FServer, so the call waits
    // for a start or stop in progress.
    std::lock_guard<std::mutex> control(FControlLock);
    return FServer && FServer->IsActive();
}

std::size_t TOVN_TcpServer::ClientCount() const {
    // Counts registered clients only; those still connecting are in FStarting.
    std::lock_guard<std::mutex> g(FClientsLock);
    return FClients.size();
}

std::shared_ptr<TStoreDataClass> TOVN_TcpServer::Store() const {
    // Hands out a shared reference so that callers can read archive files without holding
    // FStoreLock. The store then lives until the last holder lets go, even if StopLocked has
    // already cleared FStore.
    std::lock_guard<std::mutex> g(FStoreLock);
    return FStore;
}

// ---------------------------------------------------------------- start and stop

bool TOVN_TcpServer::StartServer(std::uint16_t port) {
    std::lock_guard<std::mutex> control(FControlLock);
    // A running server moves only when another nonzero port is asked for. Listening on 5000, a
    // call with 5000 or 0 returns true at once, while 6000 stops it, clients included, before the
    // new port is opened. StopLocked is used because the control lock is already held and is not
    // recursive.
    if (FServer && port != 0 && port != FPort) StopLocked();
    if (FServer && FServer->IsActive()) return true;
    if (port != 0) FPort = port;
    Log(FLogId, "TOVN_TcpServer.StartServer aPort=" + std::to_string(port));
    try {
        Log(FLogId, "TOVN_TcpServer.CreateServer");
        TOVN_NetworkServer::THandlers handlers;
        handlers.Connect = [this](const TOVN_NetworkServer::TConnection& c) { ServerConnect(c); };
        handlers.Execute = [this](const TOVN_NetworkServer::TConnection& c) { ServerExecute(c); };
        handlers.Disconnect = [this](const TOVN_NetworkServer::TConnection& c) { ServerDisconnect(c); };
        TOVN_NetworkServer::TLimits limits;
        limits.MaxConnections = FOptions.MaxConnections;
        limits.MaxPerPeer = FOptions.MaxConnectionsPerPeer;
        limits.LogId = FLogId;
        limits.ThreadName = "DataSrvAccept";
        FServer = std::make_unique<TOVN_NetworkServer>(std::move(handlers), limits);
    } catch (const std::exception& e) {
        const std::string text = ReplaceLineBreaks(e.what(), ' ');
        SetError(OVN_Err_CreateServerFailed, text);
        LogError(FLogId, "TOVN_TcpServer.CreateServer failed (" + ExceptionClassName(e) + "): " + text);
        FServer.reset();
        return false;
    }

    // The argument is passed on rather than FPort, so 0 reaches the listener as 0 even when an
    // earlier start left a port in FPort.
    const TSocketResult r = FServer->Start(port, FOptions.BindAddress);
    if (!r.Ok()) {
        const std::string text = ReplaceLineBreaks(r.ErrorText, ' ') + " (" + FOptions.BindAddress + ":" +
                                 std::to_string(port) + ")";
        SetError(OVN_Err_StartServerFailed, text);
        LogError(FLogId, "TOVN_TcpServer.StartServer failed (ESocketError): " + text);
        FServer.reset();
        return false;
    }
    // The listener tells the real port, which the argument does not when it was 0. It must be
    // known before the store path is built from it.
    FPort = FServer->Port();
    Log(FLogId, "TCP-Server started on port: " + std::to_string(FPort) + " (" + FOptions.BindAddress + ")");

    std::string root = FOptions.DataPath.empty() ? DefaultStoreRoot() : FOptions.DataPath;
    if (root.empty() || (root.back() != '/' && root.back() != '\\')) root += "/";
    // The port gives servers under one root separate folders: with the data path "/data" and port
    // 5000 the store lies in "/data/5000/".
    const std::string storePath = root + std::to_string(FPort) + "/";
    std::shared_ptr<TStoreDataClass> store;
    try {
        store = std::make_shared<TStoreDataClass>(FLogId, storePath, FOptions.StoreClock);
        std::lock_guard<std::mutex> g(FStoreLock);
        // Applies a setting that SetStorageEnabled may have recorded before there was a store.
        store->SetActive(FStorageEnabled);
    } catch (const std::exception& e) {
        // Another installation holds the root, or the folders cannot be made:
        // live data is still served, archive requests get "ERR no archive".
        LogException(FLogId, "TCP-Server-Archiv failed on path " + storePath, e);
        store.reset();
    }
    // The store is published last, after its construction and activation, so request threads see
    // either no store or a finished one. The listener already runs by then, and an early archive
    // request is answered with "ERR no archive".
    std::lock_guard<std::mutex> g(FStoreLock);
    FStorePath = storePath;
    FStore = std::move(store);
    return true;
}

bool TOVN_TcpServer::StopServer() {
    std::lock_guard<std::mutex> control(FControlLock);
    return StopLocked();
}

bool TOVN_TcpServer::StopLocked() {
    // Without a listener there is nothing to undo, which makes repeated stops harmless, such as
    // StopServer followed by the destructor.
    if (!FServer) return true;
    Log(FLogId, "TOVN_TcpServer.StopServer");
    // Clients first: their writers wake any request thread waiting to hand over archive data.
    StopAllClients();
    FServer->Stop();
    // Requests that were running may have registered a client meanwhile.
    StopAllClients();
    Log(FLogId, "TOVN_TcpServer.StopServer: Server stopped on port: " + std::to_string(FPort));
    std::shared_ptr<TStoreDataClass> store;
    {
        std::lock_guard<std::mutex> g(FStoreLock);
        // Moving the pointer out empties FStore, so Store() returns null from here on.
        store = std::move(FStore);
    }
    // Freed outside the lock; the store saves its state.
    store.reset();
    FServer.reset();
    return true;
}

void TOVN_TcpServer::SetStorageEnabled(bool on) {
    std::lock_guard<std::mutex> g(FStoreLock);
    if (on == FStorageEnabled) return;
    Log(FLogId, std::string("TOVN_TcpServer.SetStorageEnabled ") + (on ? "True" : "False"));
    // The wish is kept even without a store; StartServer applies it to the store it creates.
    FStorageEnabled = on;
    if (!FStore) return;
    try {
        FStore->SetActive(on);
    } catch (const std::exception& e) {
        LogException(FLogId, "TOVN_TcpServer.SetStorageEnabled failed on path " + FStorePath, e);
    }
}

void TOVN_TcpServer::AddStoreData(const std::string& item) {
    std::lock_guard<std::mutex> g(FStoreLock);
    // Items arriving without a store are dropped without a log entry. Exceptions from the store
    // end in the log below and do not reach the source's thread.
    if (!FStore) return;
    try {
        FStore->AddData(item);
    } catch (const std::exception& e) {
        LogException(FLogId, "TOVN_TcpServer.AddStoreData failed", e);
    }
}

// ---------------------------------------------------------------- request connections

void TOVN_TcpServer::ServerConnect(const TOVN_NetworkServer::TConnection& c) {
    Log(FLogId, "TCP-Server.ServerConnect: " + SocketText(*c));
}

void TOVN_TcpServer::ServerDisconnect(const TOVN_NetworkServer::TConnection& c) {
    Log(FLogId, "TCP-Server.ServerDisconnect: " + SocketText(*c));
    Log(FLogId, "TCP-Server.ServerDisconnect: Disconnect Client-Connection");
    c->Shutdown();
    Log(FLogId, "TCP-Server.ServerDisconnect: Disconnect Client-Connection ok");
}

void TOVN_TcpServer::ServerExecute(const TOVN_NetworkServer::TConnection& c) {
    // The time left bounds the read below as well. With the default limits a connection 45 s old
    // has 15 s left, so the read waits 15 s instead of 30 s and cannot outlast the connection's
    // life.
    const std::int64_t life = FOptions.RequestLifeMs - c->AgeMs();
    if (life <= 0) {
        LogError(FLogId, "TCP-Server.ServerExecute: request connection open for " +
                             std::to_string(c->AgeMs() / 1000) + " s, " + SocketText(*c));
        Log(FLogId, "TCP-Server.ServerExecute: close connection");
        c->Shutdown();
        return;
    }
    std::string line;
    const TSocketResult r = c->ReadLine(
        line, static_cast<std::int32_t>(std::min<std::int64_t>(FOptions.RequestReadTimeoutMs, life)),
        CTcpMaxLineLength);
    switch (r.Status) {
    case TSocketStatus::Ok:
        break;
    case TSocketStatus::Timeout:
        // At the end of its life the next run closes the connection.
        if (c->AgeMs() >= FOptions.RequestLifeMs) return;
        LogError(FLogId, "TCP-Server.ServerExecute: empty request, Timeout=True");
        Log(FLogId, "TCP-Server.ServerExecute: close connection");
        c->Shutdown();
        return;
    case TSocketStatus::Closed:
        Log(FLogId, "TCP-Server.ServerExecute ignore Exception " + r.ErrorText);
        c->Shutdown();
        return;
    case TSocketStatus::Error: {
        // A line longer than allowed fails the connection without an answer.
        const std::string text =
            r.ErrorCode == EMSGSIZE
                ? "TCP-Server.ServerExecute: request longer than " + std::to_string(CTcpMaxLineLength) +
                      " bytes, close connection " + SocketText(*c)
                : "TCP-Server.ServerExecute.SocketException: " + ReplaceLineBreaks(r.ErrorText, ' ');
        // SetError makes the failure visible through GetStatusText; the timeout and closed cases
        // above are only logged, so they do not overwrite an earlier error.
        SetError(OVN_Err_ReceiveServerFailed, text);
        LogError(FLogId, text);
        c->Shutdown();
        return;
    }
    }
    // A blank line gets no answer but leaves the connection open, so the peer may still send a
    // request on it.
    if (line.empty()) {
        LogError(FLogId, "TCP-Server.ServerExecute: empty request, Timeout=False");
        return;
    }
    // Exceptions from a handler are caught here, so a failing request costs its own connection and
    // nothing else. The peer sees the connection close and gets no error text.
    try {
        Log(FLogId, "TCP-Server.ServerExecute: request=" + line);
        const std::string response = DoRequest(line, c->PeerAddress());
        Log(FLogId, "TCP-Server.ServerExecute: response=" + response);
        const TSocketResult w = c->WriteAll(response + "\r\n");
        // A failed write is only logged here; what the request changed, such as a newly registered
        // client, stays in force.
        if (!w.Ok()) LogError(FLogId, "TCP-Server.ServerExecute: response not sent: " + w.ErrorText);
    } catch (const std::exception& e) {
        const std::string text = "TCP-Server.ServerExecute.Exception(" + ExceptionClassName(e) +
                                 "): " + ReplaceLineBreaks(e.what(), ' ') + ", Socket=" + SocketText(*c);
        SetError(OVN_Err_ReceiveServerFailed, text);
        LogError(FLogId, text);
        c->Shutdown();
    }
}

std::string TOVN_TcpServer::DoRequest(const std::string& line, const std::string& peerAddress) {
    // ParseRequest gets the peer's address along with the line, and the handlers below work with
    // the address in the parsed request. On failure its ready-made response goes back unchanged.
    const TTcpParsedRequest parsed = ParseRequest(line, peerAddress);
    if (!parsed.Ok) {
        LogError(FLogId, "TCP-Server.DoRequest: " + parsed.Response + ", peer=" + peerAddress);
        return parsed.Response;
    }
    const TTcpRequest& r = parsed.Request;
    // Done before the handlers run, so that dead clients neither use up places in ReserveClient
    // nor make TRYBABY answer "OK".
    DropGoneClients();
    Log(FLogId, "TCP-Server.DoRequest: req=" + r.Keyword);
    Log(FLogId, "TCP-Server.DoRequest: ip=" + r.Address);
    Log(FLogId, "TCP-Server.DoRequest: port=" + std::to_string(r.Port));
    Log(FLogId, "TCP-Server.DoRequest: data=" + r.Data);
    if (r.Keyword == "CONNECT") return DoConnect(r.Address, r.Port, r.Data);
    if (r.Keyword == "DISCONN") return DoDisconnect(r.Address, r.Port);
    if (r.Keyword == "TRYBABY") return DoTry(r.Address, r.Port);
    if (r.Keyword == "ARCHIVE") return DoArchive(r.Address, r.Port, r.Data);
    if (r.Keyword == "GETDATA") return DoGet(r.Address, r.Port, r.Data);
    // Whatever other keyword ParseRequest lets through is treated as application data.
    return DoAppData(r.Address, r.Port, r.Data);
}

std::string TOVN_TcpServer::DoConnect(const std::string& address, std::uint16_t port,
                                      const std::string& data) {
    // Without data the default options apply and no availability check is made.
    TTcpConnectOptions options;
    if (!data.empty()) {
        const std::string refused = "ERR mode not available: " + data;
        if (!ParseConnectOptions(data, options)) return refused;
        // A log type is offered once TakeLogData has delivered a line of it. Type 2 tests bit 4:
        // with a mask of 3 (types 0 and 1 seen) it is refused. The peer gets the same text as for
        // options that cannot be parsed.
        if (options.LogType >= 0 && (FLogTypesAvailable.load() & (1u << options.LogType)) == 0)
            return refused;
    }
    return StartClient(std::make_shared<TTcpDataClient>(FLogId, address, port, options));
}

void TOVN_TcpServer::ClientsRefused(const std::string& text) {
    {
        std::lock_guard<std::mutex> g(FClientsLock);
        // Only the first refusal of an episode is logged, so a peer that keeps trying cannot flood
        // the log. StartClient ends the episode with the next client that starts successfully.
        if (FRefusingClients) return;
        FRefusingClients = true;
    }
    LogError(FLogId, "TCP-Server.StartData: " + text + ", further clients are refused");
}

std::string TOVN_TcpServer::ReserveClient(const std::string& address) {
    // Counting and reserving happen under one lock, so two simultaneous requests cannot both take
    // the last place. Clients still connecting count too: with a limit of 8 per address, 5
    // registered and 3 starting make 8, and the next one is refused.
    std::lock_guard<std::mutex> g(FClientsLock);
    std::size_t ofPeer = 0;
    for (const TClient& c : FClients)
        if (c->Host == address) ++ofPeer;
    for (const std::string& starting : FStarting)
        if (starting == address) ++ofPeer;
    const std::size_t all = FClients.size() + FStarting.size();
    if (all >= FOptions.MaxClients) return "Too many clients (" + std::to_string(all) + ")";
    if (ofPeer >= FOptions.MaxClientsPerPeer)
        return "Too many clients (" + std::to_string(ofPeer) + ") of " + address;
    // After an empty return the caller must take this entry out again, whether the start succeeds
    // or fails; otherwise the place stays occupied.
    FStarting.push_back(address);
    return {};
}

std::string TOVN_TcpServer::StartClient(const TClient& client) {
    if (const std::string refused = ReserveClient(client->Host); !refused.empty()) {
        ClientsRefused(refused);
        SetError(OVN_Err_ConnectFailed, refused);
        return "ERR Connect to data server failed: " + refused;
    }
    Log(FLogId, "TCP-Server.StartData: Client created" + client->ToString());
    std::string response;
    // Connecting can take up to ConnectTimeoutMs, so it runs without FClientsLock; holding it
    // would block ServeLine and with it the source's thread. The reservation keeps the place
    // meanwhile.
    const OVN_Result result = client->StartData(response, FOptions.ConnectTimeoutMs);
    // Success resets the result but keeps the earlier error text. GetErrorText has released the
    // error lock before SetError takes it.
    SetError(result, result == OVN_No_Err ? GetErrorText() : client->GetErrorText());
    {
        std::lock_guard<std::mutex> g(FClientsLock);
        // The entry was added by ReserveClient, so find succeeds. An address may be listed several
        // times, and removing any one of its entries is right because only their number matters.
        // Release and registration share one lock, so the client is not missing from the count in
        // between.
        FStarting.erase(std::find(FStarting.begin(), FStarting.end(), client->Host));
        if (result == OVN_No_Err) {
            FClients.push_back(client);
            FRefusingClients = false;
        }
    }
    return response;
}

std::string TOVN_TcpServer::StopClient(const TClient& client) {
    Log(FLogId, "TCP-Server.StopData: " + client->ToString());
    {
        std::lock_guard<std::mutex> g(FClientsLock);
        // The client leaves the list before it is stopped, so ServeLine hands it no further lines.
        // The parameter must not refer to an element of FClients, which this erase would move or
        // destroy; callers pass a reference of their own. A client no longer listed is stopped all
        // the same.
        FClients.erase(std::remove(FClients.begin(), FClients.end(), client), FClients.end());
    }
    std::string response;
    const OVN_Result result = client->StopData(response);
    if (result != OVN_No_Err) SetError(result, client->GetErrorText());
    return response;
}

void TOVN_TcpServer::StopAllClients() {
    std::vector<TClient> clients;
    {
        std::lock_guard<std::mutex> g(FClientsLock);
        // The list is emptied in one step because StopClient takes FClientsLock itself. The
        // clients are then stopped in reverse order of registration, and the erase in StopClient
        // finds nothing to remove.
        clients.swap(FClients);
    }
    for (auto it = clients.rbegin(); it != clients.rend(); ++it)
        StopClient(*it);
}

void TOVN_TcpServer::DropGoneClients() {
    std::vector<TClient> gone;
    {
        std::lock_guard<std::mutex> g(FClientsLock);
        for (auto it = FClients.begin(); it != FClients.end();) {
            if ((*it)->Gone()) {
                // Gone clients are only collected under the lock; StopData follows after it is
                // released, so the list stays available to the source's thread.
                gone.push_back(std::move(*it));
                it = FClients.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const TClient& client : gone) {
        LogError(FLogId, "TCP-Server: client gone, removed " + client->ToString());
        std::string response;
        client->StopData(response);
    }
}

TOVN_TcpServer::TClient TOVN_TcpServer::FindClient(const std::string& address, std::uint16_t port) const {
    // Returns a shared reference, so the client stays valid for the caller even if another thread
    // removes it from the list. Addresses are compared as text, and with two entries of the same
    // address and port the earlier one is found.
    std::lock_guard<std::mutex> g(FClientsLock);
    for (const TClient& c : FClients)
        if (c->Host == address && c->Port == port) return c;
    return nullptr;
}

std::string TOVN_TcpServer::DoDisconnect(const std::string& address, std::uint16_t port) {
    const TClient client = FindClient(address, port);
    // An unknown client gives an empty string, which ServerExecute sends as a bare line end.
    return client ? StopClient(client) : std::string();
}

std::string TOVN_TcpServer::DoTry(const std::string& address, std::uint16_t port) {
    return FindClient(address, port) ? "OK" : "Unknown client: " + address + ":" + std::to_string(port);
}

std::string TOVN_TcpServer::DoArchive(const std::string& address, std::uint16_t port,
                                      const std::string& data) {
    const std::shared_ptr<TStoreDataClass> store = Store();
    if (!store) {
        LogError(FLogId, "TOVN_TcpServer.DoArchive: ERR no archive");
        return "ERR no archive";
    }
    TDateTime start = 0;
    if (!ParseArchiveStamp(data, start)) {
        const std::string response = "ERR bad format (StartTime): " + data;
        LogError(FLogId, "TOVN_TcpServer.DoArchive: " + response);
        return response;
    }
    // The start time is only checked here, so that no client is opened for an hour without a file.
    // It is not kept with the client; GETDATA brings its own stamp.
    if (!store->ArchiveFileExists(start)) {
        LogError(FLogId, "TOVN_TcpServer.DoArchive: ERR no archive data");
        return "ERR no archive data";
    }
    Log(FLogId, "TOVN_TcpServer.DoArchive: start=" + TimeText(start));
    TTcpConnectOptions options;
    options.Mode = CTcpModeArchive;
    return StartClient(std::make_shared<TTcpDataClient>(FLogId, address, port, options));
}

std::string TOVN_TcpServer::DoGet(const std::string& address, std::uint16_t port, const std::string& data) {
    std::string response;
    const std::shared_ptr<TStoreDataClass> store = Store();
    TDateTime start = 0;
    if (!store) {
        response = "ERR no archive";
    } else if (!ParseArchiveStamp(data, start)) {
        response = "ERR bad format (StartTime): " + data;
    } else if (!store->ArchiveFileExists(start)) {
        response = "ERR no archive data";
        LogError(FLogId, "TOVN_TcpServer.DoGet: " + response + ", UTC=" + TimeText(start));
        // Returns here because this case logs the requested time as well; the other failures share
        // the log line at the end.
        return response;
    } else if (const TClient client = FindClient(address, port); !client) {
        response = "ERR unknown client: " + address + ":" + std::to_string(port);
    } else {
        // A second request of one client waits until the first hour is handed over.
        std::lock_guard<std::mutex> g(client->ArchiveLock);
        std::string errorText;
        // Runs in the request thread, so "OK" is sent only after the records have been handed to
        // the client's writer, not when the peer has received them.
        if (SendArchive(*client, start, errorText) == OVN_No_Err) return "OK";
        response = "ERR sending archive data failed: " + errorText;
    }
    LogError(FLogId, "TOVN_TcpServer.DoGet: " + response);
    return response;
}

OVN_Result TOVN_TcpServer::SendArchive(TTcpDataClient& client, TDateTime startTime, std::string& errorText) {
    const std::shared_ptr<TStoreDataClass> store = Store();
    if (!store) return OVN_DLL_internalError;
    const std::string fileName = store->GetArchiveFileName(startTime);
    // Records go to the writer as they are read: an hour at 1 ms can be far more
    // than memory should hold, and the writer's queue bounds what waits.
    OVN_Result result = OVN_No_Err;
    const bool read = store->Loader.ReadEachRecord(
        fileName,
        [&](const TStoreDataRecord& record) {
            // The first callback decides which records are wanted. Asked for 10:00:00, a record
            // ending at 10:00:00 passes even if rounding left it a fraction of a millisecond
            // short, while one ending at 09:59:59 is skipped. NaN needs its own test because
            // comparing with it is false, which would drop a record without an end time.
            if (std::isnan(record.EndTime) || record.EndTime >= startTime - CTimeTolerance) return true;
            Log(FLogId, "TOVN_TcpServer.SendArchive ignore record " + StoreRecordPeriodText(record));
            return false;
        },
        [&](TStoreDataRecord& record) {
            result = client.SendArchiv(std::move(record));
            // A client can stop after it accepted the record. Turning that into an error ends the
            // reading instead of going through the rest of the hour for nobody.
            if (result == OVN_No_Err && client.Gone()) result = OVN_Err_RequestFailed;
            return result == OVN_No_Err;
        });
    // Tested before read, so that a client failure is reported as such and not as an unreadable
    // file. A client that merely stopped may have no error text, hence the substitute.
    if (result != OVN_No_Err) {
        errorText = client.GetErrorText();
        if (errorText.empty()) errorText = "client stopped";
        LogError(FLogId, "TOVN_TcpServer.SendArchive break after error");
        return result;
    }
    if (!read) {
        // The peer learns the hour, the log the whole path.
        const std::size_t slash = fileName.find_last_of('/');
        errorText =
            "archive file not readable: " + fileName.substr(slash == std::string::npos ? 0 : slash + 1);
        LogError(FLogId, "TOVN_TcpServer.SendArchive: archive file not readable: " + fileName);
        return OVN_DLL_internalError;
    }
    return OVN_No_Err;
}

// ---------------------------------------------------------------- application data

std::string TOVN_TcpServer::DoAppData(const std::string& address, std::uint16_t port,
                                      const std::string& data) {
    std::string response;
    // Application data is accepted from registered clients only; for others the response stays
    // empty and becomes the error below.
    if (FindClient(address, port)) {
        TAppDataHandler handler;
        {
            std::lock_guard<std::mutex> g(FAppLock);
            // The handler is copied and called without the lock. It may therefore call AddAppData,
            // GetAppData or SetOnAppData, which take the same non-recursive lock. If it returns
            // false, the text goes to the default queue.
            handler = FOnAppData;
        }
        if (!handler || !handler(data, response)) DefaultAppData(data, response);
    }
    if (response.empty()) {
        response = "ERR: Unknown client: " + address + ":" + std::to_string(port);
        LogError(FLogId, "TOVN_TcpServer.DoAppData: " + response);
    }
    return response;
}

bool TOVN_TcpServer::DefaultAppData(const std::string& data, std::string& response) {
    Log(FLogId, "TOVN_TcpServer.DefaultAppData " + data);
    {
        std::lock_guard<std::mutex> g(FAppLock);
        // Text number 101 is still accepted and number 102 refused until GetAppData takes one out.
        // The text is pushed here directly because AddAppData would lock FAppLock a second time.
        if (FAppDataQueue.size() < CMaxAppData) {
            Log(FLogId, "TOVN_TcpServer.AddAppData " + data);
            FAppDataQueue.push_back(data);
            response = "OK";
        } else {
            response = "ERR: Too many strings";
        }
    }
    LogError(FLogId, "TOVN_TcpServer.DefaultAppData: " + response);
    // True means handled, also when the queue was full; the outcome is in the response.
    return true;
}

void TOVN_TcpServer::AddAppData(const std::string& text) {
    std::lock_guard<std::mutex> g(FAppLock);
    Log(FLogId, "TOVN_TcpServer.AddAppData " + text);
    FAppDataQueue.push_back(text);
}

std::string TOVN_TcpServer::GetAppData() {
    std::lock_guard<std::mutex> g(FAppLock);
    // Texts come out oldest first. An empty result stands for an empty queue, so a queued empty
    // text cannot be told from none.
    if (FAppDataQueue.empty()) return {};
    std::string text = std::move(FAppDataQueue.front());
    FAppDataQueue.pop_front();
    Log(FLogId, "TOVN_TcpServer.GetAppData " + text);
    return text;
}

void TOVN_TcpServer::SetOnAppData(TAppDataHandler handler) {
    // An empty handler restores the default queueing. The log call comes first because the handler
    // is moved from below. A request that has already copied the old handler may still call it
    // after this method returns.
    Log(FLogId, handler ? "TOVN_TcpServer.SetOnAppData user defined handling"
                        : "TOVN_TcpServer.SetOnAppData default handling");
    std::lock_guard<std::mutex> g(FAppLock);
    FOnAppData = std::move(handler);
}

// ---------------------------------------------------------------- report and log lines

OVN_Result TOVN_TcpServer::SendData(TTcpDataClient& client, const TClientThread::TLine& line,
                                    TDateTime deviceTime) {
    if (FVerboseLog) Log(FLogId, "TcpServer.SendData=" + *line + " to client=" + client.ToString());
    // ServeLine calls this with FClientsLock held, so nothing in here may take that lock or wait
    // for the client.
    const OVN_Result result = client.SendData(line, deviceTime);
    if (result != OVN_No_Err) {
        const std::string text = client.GetErrorText();
        SetError(result, text);
        LogError(FLogId, "TcpServer.SendData meldet " + text);
    }
    return result;
}

void TOVN_TcpServer::ServeLine(std::uint8_t mode, const std::string& line, TDateTime deviceTime,
                               const char* dropText) {
    const bool reports = mode == CTcpModeReports;
    bool failed = false;
    std::vector<TClient> dropped;
    // One copy of the line serves every client.
    TClientThread::TLine shared;
    {
        std::lock_guard<std::mutex> g(FClientsLock);
        // The lock is held for the whole round, so a client sees lines in the order they were
        // handed over, and no client is added or removed midway.
        for (const TClient& client : FClients) {
            if (client->Options.Mode != mode) continue;
            TTcpDataClient& c = *client;
            // A new client learns the kept version and correction reports first.
            const auto sendKept = [&](const std::string& kept, bool& sent, const char* name) {
                // Nothing is sent ahead if the current line is itself the kept report, since it
                // follows anyway and its flag is set further down. Without that test a client
                // would get the same report twice.
                if (line == kept || kept.empty() || sent) return;
                Log(FLogId,
                    std::string("TcpServer.TakeDllData: send ") + name + " to client " + c.ToString());
                // Kept reports carry no device time, hence NAN. The flag is set only on success,
                // so a failed attempt is repeated with the next line if the client stays.
                if (SendData(c, std::make_shared<const std::string>(kept), NAN) != OVN_No_Err)
                    failed = true;
                else
                    sent = true;
            };
            if (reports) {
                sendKept(FSaved7901, c.Sent7901, "7901");
                sendKept(FSaved7902, c.Sent7902, "7902");
            }
            // Made for the first client of this mode, so a line nobody wants is not copied.
            if (!shared) shared = std::make_shared<const std::string>(line);
            if (SendData(c, shared, deviceTime) != OVN_No_Err) {
                failed = true;
            } else if (reports) {
                if (line == FSaved7901) c.Sent7901 = true;
                if (line == FSaved7902) c.Sent7902 = true;
            }
        }
        if (failed) {
            // A failed send only prompts this search; WriteFailed decides who goes, so a client
            // that refused a line for another reason stays. Going backwards, erase returns the
            // position after the removed entry, and the next step down reaches the one before it.
            for (auto it = FClients.end(); it != FClients.begin();) {
                --it;
                if (!(*it)->WriteFailed) continue;
                LogError(FLogId, dropText + (*it)->ToString());
                dropped.push_back(std::move(*it));
                it = FClients.erase(it);
            }
        }
    }
    // Joined outside the list's lock: their connections are shut down first, so
    // this never waits on a client that does not read.
    dropped.clear();
}

void TOVN_TcpServer::TakeDllData(const std::string& line) {
    if (line.empty()) return;
    if (StartsWith(line, "7901")) {
        // Stored before ServeLine runs, which recognises the current line as the kept report by
        // comparing the two. A later report of the same kind replaces the earlier one, so new
        // clients learn the latest.
        FSaved7901 = line;
        Log(FLogId, "TcpServer.TakeDllData: bewahre 7901-Report " + line);
    } else if (StartsWith(line, "7902")) {
        FSaved7902 = line;
        Log(FLogId, "TcpServer.TakeDllData: bewahre 7902-Report " + line);
    }
    const std::uint8_t group = ReportGroupOf(line[0]);
    if (group != 0 && group != FReportGroup) {
        // Phase, frequency and phase-difference lines must come anew before a
        // client may ask for them.
        FLogTypesAvailable.fetch_and(static_cast<std::uint8_t>(~0x07u));
        FReportGroup = group;
    }
    ServeLine(CTcpModeReports, line, NAN, "TcpServer.TakeDllData: l\xC3\xB6sche Client ");
}

void TOVN_TcpServer::TakeLogData(const std::string& line, std::int32_t logType, TDateTime deviceTime) {
    if (line.empty()) return;
    // The range must be checked before the type is used as a shift count and as an offset for the
    // mode below.
    if (logType < 0 || logType >= CTcpLogTypeCount) {
        LogError(FLogId, "TOVN_TcpServer.TakeLogData logType(" + std::to_string(logType) + ") abgewiesen");
        return;
    }
    if (FVerboseLog) Log(FLogId, "TOVN_TcpServer.TakeLogData(" + std::to_string(logType) + "): " + line);
    // Type 2 sets bit 4, and the line goes to clients of mode CTcpModeLogBase + 2. The first line
    // of a type thus opens it for CONNECT, and a client that registers afterwards starts with a
    // later line.
    FLogTypesAvailable.fetch_or(static_cast<std::uint8_t>(1u << logType));
    ServeLine(static_cast<std::uint8_t>(CTcpModeLogBase + logType), line, deviceTime,
              "TOVN_TcpServer.TakeLogData: l\xC3\xB6sche Client ");
}
