/*
 * Opens, reads and closes a measurement module over two channels: requests go out to its
 * management port, and the module connects back to a server run here to deliver data. OpenPort
 * starts the server before it sends CONNECT, then waits until ServerConnect has stored the data
 * connection. From there ServerExecute receives on the connection's thread, finds out the kind of
 * peer and feeds the matching decoder, while callers read from the receive buffer on their own
 * threads. Silence noticed by a read leads to the recovery, an unexpected end of the connection to
 * the teardown in ServerDisconnect. FRequestLock serialises open, close and recovery; where stream
 * and connection are locked together, FStreamLock comes before FDataLock.
 */
#include "devices/network/OVN_NetworkDevice.h"

#include <algorithm>

#include "core/CircularBuffer.h"
#include "core/LogUnit.h"
#include "core/OVN_PhaseValue.h"
#include "core/OVN_TransferUtils.h"
#include "core/OVN_TransmitReport.h"
#include "core/OVN_Utils.h"
#include "core/QTR_Network.h"

namespace {

// Also the rhythm in which ServerExecute wakes up without data, which it needs to notice a reset
// module.
constexpr std::int32_t CDataReadTimeoutMs = 1000;
// Bounds the ping in CheckIP, which open and close run while they hold FRequestLock.
constexpr std::int32_t CPingTimeoutMs = 1500;

std::mutex GMissingLock;
// Shared by all devices of the process, so an entry outlives the device that added it and can be
// used by the next one that asks for the same slot.
std::vector<std::string> GMissingDisconnects;

// The device whose open runs its CONNECT request on this thread.
thread_local const TOVN_NetworkDevice* tOpeningOf = nullptr;

// Marks this thread as opening the device while StartData runs, and removes the mark on every way
// out, exceptions included. Scopes do not nest: the inner one would clear the mark of the outer
// one.
class TOpeningScope {
public:
    explicit TOpeningScope(const TOVN_NetworkDevice& device) { tOpeningOf = &device; }
    ~TOpeningScope() { tOpeningOf = nullptr; }
    TOpeningScope(const TOpeningScope&) = delete;
    TOpeningScope& operator=(const TOpeningScope&) = delete;
};

std::string Hex4(std::uint32_t v) {
    return IntToHexText(static_cast<std::int32_t>(v), 4);
}

// Slot 2 and port 4096 give "UserID=2Port=1000", the port in hexadecimal. StartData searches for
// the part up to "Port=", so the format must stay the same in both places.
std::string MissingEntry(std::uint8_t slot, std::uint16_t port) {
    return "UserID=" + std::to_string(slot) + "Port=" + Hex4(port);
}

} // namespace

// Only sets up the object; no server, ping or request starts before OpenPort.
TOVN_NetworkDevice::TOVN_NetworkDevice(std::int32_t logId, std::int32_t index, TOVN_Event* receiveEvent,
                                       bool resetEventWhenEmpty, const std::string& ipAddress,
                                       const std::string& hostName)
    : TOVN_BaseDevice(logId, index, receiveEvent, resetEventWhenEmpty, OVN_Remote), HostName(hostName),
      IPAddress(ipAddress) {
    if (Name.empty()) Name = "TOVN_NetworkDevice";
    DeviceType = OVN_Remote;
    Address = IPAddress + ":" + std::to_string(ManagementPort);
    // A command goes out as a request of its own at once, so that its refusal
    // is the answer of the call that sent it.
    DirectWrite = true;
    // Sleep and CheckIP go through these two functions, so SetSleeper and SetPinger can replace
    // the waits between retries and the ping.
    FSleeper = [this](std::uint32_t ms) { WaitSleep(ms); };
    FPinger = [](const std::string& ip, std::string& error) { return PingHost(ip, CPingTimeoutMs, error); };
    Log(LogId, Name + ".Created: " + ToString() + ", Self=" + PtrToStr(this));
}

TOVN_NetworkDevice::~TOVN_NetworkDevice() {
    Log(LogId, Name + ".Destroy: ");
    EndThreads();
    Log(LogId, Name + " Destroyed");
}

// Ends everything that still uses this object: first the workers, then the port, then the servers.
// It has to finish before any member is destroyed, because workers and server handlers hold a
// plain pointer to the device.
void TOVN_NetworkDevice::EndThreads() {
    // The workers use this device: their requests are cut short, then waited for.
    ShutdownWorkerRequests();
    WaitForWorkers();
    // Called from the destructor, where an exception that escapes would end the process. After a
    // failed close the server still has to be taken down below.
    try {
        ClosePort();
    } catch (const std::exception& e) {
        LogException(LogId, Name + ".Destroy: ClosePort failed", e);
    }
    std::unique_ptr<TOVN_NetworkServer> server;
    {
        // A connection thread that lost its module may be stopping this very
        // server; two stops at once would join the same threads twice.
        std::lock_guard<std::mutex> stopping(FStopLock);
        std::lock_guard<std::mutex> g(FServerLock);
        server = std::move(FServer);
    }
    // Destroyed after both locks are released, because the server's handlers take FServerLock
    // themselves and could not finish while it is held here.
    server.reset();
    FRetiredServers.clear();
}

std::string TOVN_NetworkDevice::ToString() const {
    std::string text = "OVN_Network: Device=" + Address;
    bool hasServer;
    {
        // Held for the pointer test only. GetServerAddress and IsServerActive below take the same
        // mutex, which is not recursive.
        std::lock_guard<std::mutex> g(FServerLock);
        hasServer = FServer != nullptr;
    }
    if (hasServer)
        text += ", Server=" + GetServerAddress() + ", active=" + (IsServerActive() ? "True" : "False");
    const TOVN_PeerType peer = PeerType;
    text += std::string(", PeerType=") + (peer == ptColdfire ? "Coldfire"
                                          : peer == ptESP    ? "ESP"
                                                             : "unknown");
    if (peer == ptESP && !HostName.empty()) text += ", Host=" + HostName;
    return text;
}

// Pings, starts the server, sends CONNECT up to four times and waits for the data connection. An
// open port returns true at once. On failure the server is stopped again, errorText is filled and
// the device error holds the reason.
bool TOVN_NetworkDevice::OpenPort(std::string& errorText) {
    std::lock_guard<std::recursive_mutex> busy(FRequestLock);
    if (PortOpened) return true;
    Log(LogId, Name + ".OpenPort " + Address + (BlockingIO ? " (BlockingIO)" : ""));
    // Zero switches the daily renewal off until the open has succeeded.
    OpenTick = 0;
    if (!CheckIP(IPAddress)) {
        std::string text = "No connection to network device " + IPAddress;
        if (const std::string reason = GetPingError(); !reason.empty()) text += ": " + reason;
        SetError(OVN_Err_ConnectFailed, text);
        LogError(LogId, Name + ".OpenPort failed " + Address);
        errorText = text;
        return false;
    }
    const std::string cancelledText = "Opening " + Address + " cancelled";
    // Asked after the ping, which may have taken its whole time-out while CancelOpen was called.
    if (OpenCancelled()) {
        SetError(OVN_DeviceNotConnected, cancelledText);
        LogError(LogId, Name + ".OpenPort cancelled " + Address);
        errorText = cancelledText;
        return false;
    }
    // 255 stands for no slot; the slot of an earlier connection must not end up in a
    // missing-disconnect entry of this one.
    CFUserID = 255;
    ClearTransmitBufferStatistic();
    ChannelCount = 0;
    // Switches the silence check off until StartData stamps the accepted request, so that an old
    // stamp does not trigger a recovery.
    Stream.LastReceiveTime = 0.0;
    {
        std::lock_guard<std::mutex> g(FWorkerRequestLock);
        // Undoes the ShutdownWorkerRequests of an earlier ClosePort, whose flag would otherwise
        // still be set for the workers of this connection.
        FStopWorkerRequests = false;
    }

    // The server has to listen before CONNECT goes out, since the module connects back to it.
    bool ok = StartServer();
    if (ok) {
        ok = false;
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (attempt > 0) Sleep(100);
            if (OpenCancelled()) break;
            {
                TOpeningScope scope(*this);
                ok = StartData();
            }
            if (ok) {
                // Provisional while the peer is unknown; CheckPeer sets it again from the first
                // data.
                IgnoreFirstVersionCmd = PeerType != ptColdfire;
                bool connected = false;
                bool cancelled = false;
                // Waits up to 50 * 100 ms, about five seconds, for the module to connect back. The
                // connection is set by ServerConnect on another thread.
                for (int i = 0; i < 50; ++i) {
                    if (HasDataConnection()) {
                        Log(LogId, Name + ".OpenPort DataConnection connected");
                        connected = true;
                        break;
                    }
                    cancelled = OpenCancelled();
                    if (cancelled) break;
                    Sleep(100);
                }
                if (!connected) {
                    ok = false;
                    // Cancelled too: the module was asked for the connection and is told to forget it.
                    if (!cancelled)
                        SetError(OVN_Err_RequestFailed,
                                 "No Data connection to " + IPAddress + ". Please check firewall settings");
                    DeviceDisconnectNeccessary = true;
                    Log(LogId, Name + ".OpenPort -> Abmeldung senden");
                }
            }
            if (!ok && DeviceDisconnectNeccessary) {
                if (GetErrorCode() == OVN_TooManyUser)
                    Log(LogId, Name + ".OpenPort fehlende Abmeldung wiederholen");
                Sleep(50);
                StopData();
                // A successful StopData sets no error, so the code left by StartData is still
                // readable here. Too many users or already connected then becomes a repeat. On the
                // last attempt, number 3, the original code is kept for the caller.
                const OVN_Result code = GetErrorCode();
                if ((code == OVN_TooManyUser || code == OVN_Err_AlreadyConnected) && attempt < 3) {
                    Log(LogId, Name + ".OpenPort Too many user/ Already connected -> retry StopData");
                    SetError(OVN_Err_RepeatRequest, GetErrorText());
                }
                if (ToolsContext) break;
            }
            // Only OVN_Err_RepeatRequest starts another round; success and other errors leave the
            // loop.
            if (ok || GetErrorCode() != OVN_Err_RepeatRequest) break;
        }
        // The request that was cut short left an error of its own, which would hide from the
        // caller that the open was cancelled.
        if (!ok && OpenCancelled()) {
            SetError(OVN_DeviceNotConnected, cancelledText);
            LogError(LogId, Name + ".OpenPort cancelled " + Address);
        }
        if (!ok) {
            StopServer();
        } else if (ToolsContext) {
            if (PeerType == ptColdfire) {
                Log(LogId, Name + ".OpenPort ToolsMode -> send ClearBuffer cmd");
                ok = DeviceWrite(std::string(1, '\x80'));
            }
            // In tools mode the port counts as open only once the module has accepted these
            // commands; a refused one stops the server like a failed connect.
            if (ok) ok = DeviceWrite(std::string("\x85\x10", 2));
            if (!ok) StopServer();
        }
    }
    // Set last. CloseNetworkPort does nothing while this is false, which is why the failure paths
    // above stop the server themselves.
    PortOpened = ok;
    if (ok) {
        ClearError();
        Log(LogId, Name + ".OpenPort ok " + Address);
        OpenTick = TickNow();
        return true;
    }
    LogError(LogId, Name + ".OpenPort failed " + Address);
    if (GetErrorCode() == OVN_Err_RepeatRequest)
        SetError(OVN_Err_RepeatRequest, "Connect to " + Address + " failed - command execution denied");
    errorText = GetErrorText();
    return false;
}

// Meant for another thread while OpenPort is running. It does not take FRequestLock, which
// OpenPort holds to its end, and would otherwise wait for the open it is to stop. OpenPort does
// not clear the flag, so a later open is cancelled too.
void TOVN_NetworkDevice::CancelOpen() {
    {
        std::lock_guard<std::mutex> g(FWorkerRequestLock);
        FOpenCancelled = true;
        // Cancels a connect in progress. The lock keeps the pointer valid during the call.
        if (FOpenConnect != nullptr) FOpenConnect->Cancel();
    }
    Log(LogId, Name + ".CancelOpen " + Address);
}

bool TOVN_NetworkDevice::OpenCancelled() {
    std::lock_guard<std::mutex> g(FWorkerRequestLock);
    return FOpenCancelled;
}

bool TOVN_NetworkDevice::IsOpeningThread() const {
    return tOpeningOf == this;
}

void TOVN_NetworkDevice::ClosePort() {
    // A TRYBABY or hardware-feature read waiting for a silent module would hold
    // the close (and whoever closes) for its whole time-out.
    ShutdownWorkerRequests();
    CloseNetworkPort();
}

// Does the close without cutting worker requests, as the recovery and the daily renewal need it.
// Returns true if the port was already closed and false if the module does not answer the ping;
// CheckReconnect then does not reopen.
bool TOVN_NetworkDevice::CloseNetworkPort() {
    std::lock_guard<std::recursive_mutex> busy(FRequestLock);
    if (!PortOpened) return true;
    Log(LogId, "### Close NetworkDevice " + Address + " ###");
    if (!CheckIP(IPAddress)) {
        LogError(LogId,
                 "TOVN_NetworkDevice.ClosePort " + Address + ": no connection -> do not send DISCONNECT");
        // A reset module has forgotten the connection by itself.
        if (!ResetCmdSent) {
            // Remembers the slot and port that the module still holds. If a later CONNECT is
            // answered with "ab", StartData finds the entry and the DISCONN can be made up for.
            const std::string entry = MissingEntry(CFUserID, ServerPort);
            AddMissingDisconnect(entry);
            Log(LogId, "TOVN_NetworkDevice.ClosePort added missing disconnect " + entry);
        }
        PortOpened = false;
        if (IsDataConnectionHeld()) {
            // Set before the disconnect, so that ServerDisconnect does not treat it as a loss and
            // add a second entry.
            DataCloseExpected = true;
            LogError(LogId, "TOVN_NetworkDevice.ClosePort disconnect DeviceDataConnection");
            DisconnectDataConnection();
        }
        GiveUpKeptStart("at the close");
        // The server keeps running on this path; the next StartServer finds it and uses it again.
        return false;
    }
    // A reply that is still awaited will not come once the connection is closed, and the
    // expectation must not carry over to the next one.
    if (const TOVN_CmdResponse awaited = CmdResponse; awaited != crNone) {
        Log(LogId, Name + ".ClosePort: clear CmdResponse=" + CmdResponseToText(awaited));
        SetCmdResponse(crNone);
    }
    if (ToolsContext) DeviceWrite(std::string("\x85\x11", 2));
    if (ForcedClose) {
        LogError(LogId, "TOVN_NetworkDevice.ClosePort ForcedClose -> DeviceDisconnectNeccessary");
        // Carries StopData past its early return when no data connection is left. ForcedClose
        // holds for this one close.
        DeviceDisconnectNeccessary = true;
        ForcedClose = false;
    }
    bool stopped = false;
    for (int i = 0; i < 4; ++i) {
        stopped = StopData();
        if (stopped || GetErrorCode() != OVN_Err_RepeatRequest) break;
    }
    if (stopped) {
        bool gone = false;
        // Gives the module up to 20 * 10 ms to close its side. The pointer is cleared by
        // ServerDisconnect on the connection's thread.
        for (int n = 1; n <= 20; ++n) {
            if (!IsDataConnectionHeld()) {
                gone = true;
                break;
            }
            Log(LogId, "### NetworkDevice.ClosePort: " + std::to_string(n) + ". Sleep 10 ms");
            Sleep(10);
        }
        // Tested once more, since the connection may have gone during the last sleep. Held means
        // that the pointer is still set; HasDataConnection also requires a live socket, and only
        // that one can be forced.
        if (gone || !IsDataConnectionHeld()) {
            Log(LogId, "### NetworkDevice.ClosePort: DeviceDataConnection closed");
        } else if (HasDataConnection()) {
            LogError(LogId, "### NetworkDevice.ClosePort: DeviceDataConnection NOT closed -> force");
            DisconnectDataConnection();
        } else {
            LogError(LogId, "### NetworkDevice.ClosePort: DeviceDataConnection disconnected but not nil");
        }
    }
    const bool result = StopServer();
    PortOpened = false;
    GiveUpKeptStart("at the close");
    return result;
}

// Drops the start of a block that waits for its rest, which would otherwise be joined to bytes of
// another connection. The lock waits for a decode in progress.
void TOVN_NetworkDevice::GiveUpKeptStart(const std::string& why) {
    std::lock_guard<std::mutex> decoding(FStreamLock);
    GiveUpRemainingData(*this, Stream, why);
}

// ---- reads

void TOVN_NetworkDevice::EndInterruption() {
    // The error is cleared only if the recovery counted an interruption, so errors from other
    // causes survive a successful read.
    if (InterruptionCount == 0) return;
    Log(LogId, "### NetworkDevice: Fehler Empfangsunterbrechung zurücksetzen ###");
    InterruptionCount = 0;
    ClearError();
}

// Decides what an empty read means. True tells the caller to read once more, because a blocking
// wait has just ended; false means that there is nothing to gain from a second try.
bool TOVN_NetworkDevice::NothingReceived() {
    if (ToolsContext) return false;
    if (ReceiveTimeExceeded()) {
        // At zero the silence is reported as a hardware fault and no reconnect is tried.
        if (ReceivedSec != 0) {
            RecoverFromTCPError();
        } else {
            const std::string text =
                "NetworkDevice does not send measurement data: Please check measurement hardware!";
            SetError(OVN_HardwareFault, text);
            LogError(LogId, text + " -> no recover");
        }
        return false;
    }
    if (!BlockingIO) return false;
    WaitReceiveEvent();
    return true;
}

// A read that finds nothing checks for silence and, with BlockingIO, waits for the receive event
// and tries once more. The result may still be empty.
void TOVN_NetworkDevice::DeviceRead(std::string& data, std::uint8_t length) {
    TOVN_BaseDevice::DeviceRead(data, length);
    if (data.empty()) {
        if (ToolsContext) Log(LogId, "NetworkDevice.DeviceRead: ToolsModus nichts gelesen");
        if (NothingReceived()) ReceiveBuffer->ReadAnsiString(data, length);
    }
    if (!data.empty()) EndInterruption();
    CheckReconnect();
}

// Peeking neither ends an interruption nor renews the connection. Both wait for ConfirmPeekedData,
// when the bytes are really taken.
void TOVN_NetworkDevice::PeekData(std::string& data, std::int32_t count) {
    TOVN_BaseDevice::PeekData(data, count);
    if (data.empty() && NothingReceived()) ReceiveBuffer->PeekAnsiString(data, count);
}

bool TOVN_NetworkDevice::PeekChar(std::uint8_t& b) {
    if (TOVN_BaseDevice::PeekChar(b)) return true;
    return NothingReceived() && ReceiveBuffer->PeekChar(b);
}

bool TOVN_NetworkDevice::ConfirmPeekedData(std::uint16_t count) {
    const bool ok = TOVN_BaseDevice::ConfirmPeekedData(count);
    if (ok && count > 0) {
        EndInterruption();
        // Framed reads never come through DeviceRead; a taken frame counts as a read.
        CheckReconnect();
    }
    return ok;
}

void TOVN_NetworkDevice::ToolsRead(std::string& data, std::uint8_t length) {
    if (FlashReadStatus == 1 || FlashReadStatus == 2) {
        Log(LogId, "NetworkDevice.ToolsRead -> ReadFlash");
        ReadFlash();
    }
    TOVN_BaseDevice::ToolsRead(data, length);
}

std::int32_t TOVN_NetworkDevice::GetSerialNumberValue() {
    // An ESP module names its serial number in its reports.
    if (SerialNumberValue == -1 && FlashReadStatus != 3 && PeerType == ptColdfire) ReadFlash();
    return SerialNumberValue;
}

void TOVN_NetworkDevice::SetPinger(TOVN_Pinger pinger) {
    FPinger = std::move(pinger);
}
void TOVN_NetworkDevice::SetSleeper(TOVN_Sleeper sleeper) {
    FSleeper = std::move(sleeper);
}
void TOVN_NetworkDevice::Sleep(std::uint32_t ms) {
    FSleeper(ms);
}

// Pings the module; a pinger that throws counts as a failed ping, so callers have one result to
// test. The reason is kept for GetPingError.
bool TOVN_NetworkDevice::CheckIP(const std::string& ip) {
    const std::uint64_t start = TickNow();
    std::string error;
    bool ok = false;
    try {
        ok = FPinger(ip, error);
        if (!ok)
            LogError(LogId, Name + ".CheckIP(" + ip + "): Ping failed (" + error +
                                ") after ticks=" + std::to_string(TickNow() - start));
    } catch (const std::exception& e) {
        error = e.what();
        LogException(LogId, Name + ".CheckIP failed", e);
    }
    // The TRYBABY worker pings too.
    std::lock_guard<std::mutex> g(FPingLock);
    // A successful ping also removes the text of an earlier failure.
    PingError = ok ? std::string() : error;
    return ok;
}

std::string TOVN_NetworkDevice::GetPingError() const {
    std::lock_guard<std::mutex> g(FPingLock);
    return PingError;
}

std::string TOVN_NetworkDevice::SocketError(int code, const std::string& message) {
    std::string text;
    if (code == 101)
        text = "No connection to network";
    else if (code == 113)
        text = "No connection to network device";
    else
        text = "NetworkDevice.SocketError(" + std::to_string(code) + "): " + message;
    LogError(LogId, "NetworkDevice.SocketError=" + std::to_string(code) + " -> " + text);
    return text;
}

// Duplicates are kept in the order they come. StartData takes all entries of a slot and goes by
// the last one.
void TOVN_NetworkDevice::AddMissingDisconnect(const std::string& entry) {
    std::lock_guard<std::mutex> g(GMissingLock);
    GMissingDisconnects.push_back(entry);
}

std::vector<std::string> TOVN_NetworkDevice::GetMissingDisconnects() {
    std::lock_guard<std::mutex> g(GMissingLock);
    return GMissingDisconnects;
}

// Searches and removes under one lock, so two devices cannot both take the same entry. The prefix
// "UserID=2Port=" takes the entries of slot 2 for whatever port; an empty prefix would take the
// whole list.
std::vector<std::string> TOVN_NetworkDevice::TakeMissingDisconnects(const std::string& prefix) {
    std::lock_guard<std::mutex> g(GMissingLock);
    std::vector<std::string> taken;
    std::erase_if(GMissingDisconnects, [&](const std::string& entry) {
        if (entry.compare(0, prefix.size(), prefix) != 0) return false;
        taken.push_back(entry);
        return true;
    });
    return taken;
}

void TOVN_NetworkDevice::ClearMissingDisconnects() {
    std::lock_guard<std::mutex> g(GMissingLock);
    GMissingDisconnects.clear();
}

// ---- data server

std::string TOVN_NetworkDevice::GetServerAddress() const {
    // Not to be called with FServerLock held, since the mutex is not recursive.
    std::lock_guard<std::mutex> g(FServerLock);
    return (ServerIP.empty() ? std::string("0.0.0.0") : ServerIP) + ":" + std::to_string(ServerPort);
}

void TOVN_NetworkDevice::SetServerIP(const std::string& ip) {
    const std::string bytes = IPv4ToBytes(ip);
    {
        // Text and bytes change together, so a reader under the lock never gets the address of one
        // and the bytes of the other.
        std::lock_guard<std::mutex> g(FServerLock);
        ServerIP = ip;
        ServerIPBytes = bytes;
    }
    Log(LogId, Name + ".ServerIP: " + ip + " = 0x" + BufferToHex(bytes));
}

// Takes effect only while the port is still 0. After the first start the port is fixed; setting
// the same value again is accepted silently.
void TOVN_NetworkDevice::SetServerPort(std::uint16_t port) {
    const std::uint16_t old = ServerPort;
    Log(LogId, Name + ".SetServerPort: old=" + std::to_string(old) + ", new=" + std::to_string(port));
    if (old == 0)
        ServerPort = port;
    else if (port != old)
        LogError(LogId, Name + ".SetServerPort failed, already running");
}

bool TOVN_NetworkDevice::IsServerActive() const {
    std::lock_guard<std::mutex> g(FServerLock);
    return FServer != nullptr && FServer->IsActive();
}

// Stricter than IsDataConnectionHeld: after the socket has ended, the pointer stays set until
// ServerDisconnect or StopServer clears it. In between this returns false and the other true.
bool TOVN_NetworkDevice::HasDataConnection() const {
    std::lock_guard<std::mutex> g(FDataLock);
    return DeviceDataConnection != nullptr && DeviceDataConnection->IsConnected();
}

bool TOVN_NetworkDevice::IsDataConnectionHeld() const {
    std::lock_guard<std::mutex> g(FDataLock);
    return DeviceDataConnection != nullptr;
}

// Returns true if the connection is still up afterwards, so true means failure and false covers
// the case that there was none. The copy keeps the connection alive while Shutdown runs outside
// the lock.
bool TOVN_NetworkDevice::DisconnectDataConnection() {
    TOVN_NetworkServer::TConnection c;
    {
        std::lock_guard<std::mutex> g(FDataLock);
        c = DeviceDataConnection;
    }
    if (!c) return false;
    c->Shutdown();
    return c->IsConnected();
}

bool TOVN_NetworkDevice::HasServer() const {
    std::lock_guard<std::mutex> g(FServerLock);
    return FServer != nullptr;
}

bool TOVN_NetworkDevice::IsOwnServerThread() const {
    std::lock_guard<std::mutex> g(FServerLock);
    return FServer != nullptr && FServer->IsOwnThread();
}

// Does nothing if a server exists. The lock is held until FServer is set, so that a handler of a
// very early connection waits for it and does not find an empty pointer.
bool TOVN_NetworkDevice::StartServer() {
    std::lock_guard<std::mutex> g(FServerLock);
    if (FServer) return true;
    // Servers retired by their own connection thread have ended by now or end soon.
    FRetiredServers.clear();
    DataCloseExpected = false;
    Log(LogId, Name + ".StartServer");
    TOVN_NetworkServer::THandlers handlers;
    // The handlers hold the plain device pointer, so the server has to be gone before the device;
    // EndThreads sees to that.
    handlers.Connect = [this](const auto& c) { ServerConnect(c); };
    handlers.Execute = [this](const auto& c) { ServerExecute(c); };
    handlers.Disconnect = [this](const auto& c) { ServerDisconnect(c); };
    TOVN_NetworkServer::TLimits limits;
    limits.LogId = LogId;
    limits.Name = Name + ".Server";
    limits.ThreadName = "NetDevAccept";
    auto server = std::make_unique<TOVN_NetworkServer>(std::move(handlers), limits);
    Log(LogId, Name + ".StartServer.activate");
    const TSocketResult r = server->Start(ServerPort);
    if (!r.Ok()) {
        const std::string text = ReplaceLineBreaks(r.ErrorText, ' ');
        SetError(OVN_Err_StartServerFailed, text);
        LogError(LogId, Name + ".StartServer.activate failed: " + text);
        return false;
    }
    const std::uint16_t port = server->Port();
    // With port 0 the server reports the port it really got. It is kept, so later starts listen on
    // the same one.
    if (ServerPort == 0) ServerPort = port;
    FServer = std::move(server);
    Log(LogId, Name + " Server started on port: " + std::to_string(port) + " = 0x" + Hex4(port));
    return true;
}

// Sends a due DISCONN, drops the remaining connections and stops the server. It may run on a
// caller's thread or on the server's own connection thread, and the two must not wait for each
// other. Returns true also when another stop is already at work.
bool TOVN_NetworkDevice::StopServer() {
    TOVN_NetworkServer* server;
    {
        std::lock_guard<std::mutex> g(FServerLock);
        server = FServer.get();
    }
    if (server == nullptr || !server->IsActive()) return true;
    const bool ownThread = server->IsOwnThread();
    std::unique_lock<std::mutex> stopping(FStopLock, std::defer_lock);
    // A caller's stop joins this very thread, so the connection thread never waits for it.
    if (ownThread) {
        if (!stopping.try_lock()) return true;
    } else {
        stopping.lock();
    }
    {
        std::lock_guard<std::mutex> g(FServerLock);
        // While this thread waited for the lock, another stop may have finished. The pointer is
        // only compared here, because the server behind it may be gone.
        if (FServer.get() != server) return true;
    }
    Log(LogId, Name + ".StopServer");
    // Must be read before StopData, which can clear the flag and end the connection. It decides
    // whether waiting for the module to close is worthwhile.
    const bool disconnectDue = DeviceDisconnectNeccessary || HasDataConnection();
    StopData();
    // On the connection thread its own connection cannot end before this call returns, so it is
    // not counted: one connection gives 0 there and 1 on a caller's thread.
    auto held = [&] {
        const std::size_t n = server->ConnectionCount();
        return ownThread && n > 0 ? n - 1 : n;
    };
    if (disconnectDue)
        for (int i = 1; i <= 20 && held() > 0; ++i) {
            Log(LogId, Name + ".StopServer: " + std::to_string(i) + ". Sleep 10 ms");
            Sleep(10);
        }
    // From here on the loss of the data connection is our own doing.
    DataCloseExpected = true;
    if (const std::size_t n = held(); n > 0) {
        LogError(LogId,
                 Name + ".StopServer: Server has still connections(" + std::to_string(n) + ") -> clear it");
        server->DropConnections();
    }
    server->Stop();
    {
        std::lock_guard<std::mutex> g(FDataLock);
        DeviceDataConnection.reset();
    }
    Log(LogId, Name + ".StopServer: Server stopped: " + GetServerAddress());
    std::unique_ptr<TOVN_NetworkServer> owned;
    {
        std::lock_guard<std::mutex> g(FServerLock);
        owned = std::move(FServer);
        if (ownThread) {
            // A thread cannot join itself, so the connection thread only puts its server aside.
            // The next StartServer or EndThreads frees it.
            FRetiredServers.push_back(std::move(owned));
            return true;
        }
    }
    // Freed after FServerLock has been released, for the handlers may still want that lock.
    owned.reset();
    return true;
}

std::string TOVN_NetworkDevice::SocketPeerText(const TOVN_NetworkServer::TConnection& c) const {
    if (!c) return {};
    return "Peer=" + c->PeerAddress() + ":" + std::to_string(c->PeerPort()) + ", IP=" + c->LocalAddress() +
           ":" + std::to_string(c->LocalPort());
}

// Runs on the connection's thread and makes an accepted connection the current one, which is what
// OpenPort waits for. A connection from another address is shut down and never stored.
void TOVN_NetworkDevice::ServerConnect(const TOVN_NetworkServer::TConnection& c) {
    std::size_t count;
    {
        std::lock_guard<std::mutex> g(FServerLock);
        if (!FServer) {
            LogError(LogId, Name + ".ServerConnect: FServer schon freigegeben");
            return;
        }
        count = FServer->ConnectionCount();
    }
    Log(LogId, Name + ".ServerConnect: FServer.Contexts.Count=" + std::to_string(count));
    Log(LogId, Name + ".ServerConnect: Peer=" + c->PeerAddress() + ":" + std::to_string(c->PeerPort()) +
                   ", Me=" + c->LocalAddress() + ":" + std::to_string(c->LocalPort()));
    // Only the module itself may deliver data into the device.
    if (c->PeerAddress() != IPAddress) {
        LogError(LogId,
                 Name + ".ServerConnect: refused peer " + c->PeerAddress() + ", expected " + IPAddress);
        c->Shutdown();
        return;
    }
    {
        // No rest of a start kept from an older connection comes on this one.
        std::lock_guard<std::mutex> decoding(FStreamLock);
        {
            std::lock_guard<std::mutex> g(FDataLock);
            if (DeviceDataConnection && DeviceDataConnection != c)
                LogError(LogId, Name + ".ServerConnect: another DeviceDataConnection");
            // The newest connection wins. An older one may go on reading, but ServerExecute drops
            // its bytes.
            DeviceDataConnection = c;
        }
        GiveUpRemainingData(*this, Stream, "at the new data connection");
    }
    Log(LogId, Name + ".ServerConnect: set ReadTimeout " + std::to_string(CDataReadTimeoutMs) + "ms");
}

// Tells a planned end from a loss. A planned one only clears the pointer; a loss also ends the
// connection at the module, stops the server and reports OVN_Err_Disconnected.
void TOVN_NetworkDevice::ServerDisconnect(const TOVN_NetworkServer::TConnection& c) {
    std::size_t count;
    {
        std::lock_guard<std::mutex> g(FServerLock);
        if (!FServer) {
            LogError(LogId, Name + ".ServerDisconnect: FServer schon freigegeben");
            return;
        }
        count = FServer->ConnectionCount();
    }
    if (count > 1)
        LogError(LogId, Name + ".ServerDisconnect: FServer.Contexts.Count=" + std::to_string(count));
    Log(LogId, Name + ".ServerDisconnect: Peer=" + c->PeerAddress() + ":" + std::to_string(c->PeerPort()) +
                   ", Me=" + c->LocalAddress() + ":" + std::to_string(c->LocalPort()));
    {
        std::lock_guard<std::mutex> g(FDataLock);
        // The end of a connection that was replaced, or already cleared by StopServer, must not
        // tear down the current one.
        if (DeviceDataConnection != c) {
            LogError(LogId, Name + ".ServerDisconnect: not DeviceDataConnection!");
            return;
        }
    }
    Log(LogId, Name + ".ServerDisconnect: DeviceDataConnection");
    if (!DataCloseExpected) {
        LogError(LogId, Name + ".ServerDisconnect: unexpected -> StopData");
        // The socket is already gone, so without the flag StopData would send nothing. It is
        // cleared afterwards so that StopServer does not send and wait a second time.
        DeviceDisconnectNeccessary = true;
        StopData();
        DeviceDisconnectNeccessary = false;
        LogError(LogId, Name + ".ServerDisconnect: unexpected -> StopServer");
        StopServer();
        PortOpened = false;
        // Set after StopData and StopServer, whose own errors would otherwise replace the one the
        // caller has to see.
        SetError(OVN_Err_Disconnected, "Data connection of " + Address + " lost");
        LogError(LogId, Name + ".ServerDisconnect -> OVN_Err_Disconnected");
        const std::string entry = MissingEntry(CFUserID, ServerPort);
        AddMissingDisconnect(entry);
        Log(LogId, "TOVN_NetworkDevice.ServerDisconnect added missing disconnect " + entry);
    }
    {
        std::lock_guard<std::mutex> g(FDataLock);
        // Compared again, because the lock was released in between and a newer connection may have
        // taken the place.
        if (DeviceDataConnection == c) DeviceDataConnection.reset();
    }
    DataCloseExpected = false;
}

// Does one read and decodes what it brought, on the connection's thread. Bytes are accepted from
// the current connection only; an incomplete block is kept in Stream and put in front of the next
// receive.
void TOVN_NetworkDevice::ServerExecute(const TOVN_NetworkServer::TConnection& c) {
    {
        std::lock_guard<std::mutex> g(FServerLock);
        if (!FServer) {
            LogError(LogId, Name + ".ServerExecute: FServer schon freigegeben");
            c->Shutdown();
            return;
        }
    }
    std::string received;
    const TSocketResult r = c->ReadAvailable(received, CDataReadTimeoutMs);
    // An ended connection is not reported as an error here; whether it was expected is decided in
    // ServerDisconnect.
    if (r.Status == TSocketStatus::Closed || (r.Status == TSocketStatus::Error && r.ErrorCode == 104)) {
        Log(LogId, Name + ".ServerExecute ignore Exception in ReadBytes: " + r.ErrorText);
        return;
    }
    if (r.Status == TSocketStatus::Error) {
        const std::string text = Name + ".ServerExecute read failed: " + r.ErrorText;
        // Keeps the present error code and changes only the text.
        SetError(GetErrorCode(), text);
        LogError(LogId, text);
        return;
    }
    // Held through the whole decode, so that a close or a new connection cannot discard the kept
    // bytes while they are in use.
    std::lock_guard<std::mutex> decoding(FStreamLock);
    {
        // A replaced connection may still deliver; only the current one feeds the
        // stream, and no newer one replaces it while it does.
        std::lock_guard<std::mutex> g(FDataLock);
        if (DeviceDataConnection != c) {
            if (!received.empty())
                LogError(LogId, Name + ".ServerExecute: not DeviceDataConnection, dropped " +
                                    std::to_string(received.size()) + " bytes");
            return;
        }
    }
    // Set before decoding, so that ReceiveTimeExceeded sees pending work and not silence. An empty
    // read sets it to 0.
    Stream.UnprocessedBytes = static_cast<std::int64_t>(received.size());
    AddTotalBytes(static_cast<std::int64_t>(received.size()));
    if (LowLevelLog) Log(LogId, Name + ".ServerExecute: received len=" + std::to_string(received.size()));
    Log(LogId + 1, "received len=" + std::to_string(received.size()));
    if (received.empty() && ResetCmdSent) {
        LogError(LogId, Name + ".ServerExecute: device resetted");
        // Moves the stamp back by one day and ten seconds, 86410000 ms, far beyond the limit of
        // 10000. The next silence check then answers at once, without waiting out the limit.
        Stream.LastReceiveTime = NetReceiveNow(*this) - (1.0 + 10.0 / 86400.0);
    }
    // Kept bytes wait for new ones; on their own they decode the same again.
    if (received.empty()) return;
    std::string data = TakeRemainingData(*this, Stream);
    const bool prepended = !data.empty();
    data += received;
    Stream.UnprocessedBytes = static_cast<std::int64_t>(data.size());
    if (prepended && LowLevelLog)
        Log(LogId,
            Name + ".ServerExecute: prepend remaining data, total length=" + std::to_string(data.size()));
    try {
        if (PeerType == ptUnknown) {
            // Only a header's worth is looked at per position, so garbage costs linear time.
            CheckPeer(data.substr(0, CDCHeaderSize));
            std::size_t dropped = 0;
            // Moves on byte by byte until a header is recognised or one byte is left; dropped then
            // counts the garbage in front of it.
            while (PeerType == ptUnknown && dropped + 1 < data.size()) {
                ++dropped;
                CheckPeer(data.substr(dropped, CDCHeaderSize));
            }
            if (PeerType == ptUnknown) {
                // A block header may begin in the last bytes and end in the next receive.
                const std::size_t keep = std::min(data.size(), CDCHeaderSize - 1);
                // Takes off the discarded bytes only; the kept ones still count as unprocessed.
                Stream.UnprocessedBytes -= static_cast<std::int64_t>(data.size() - keep);
                KeepRemainingData(Stream, data.substr(data.size() - keep));
                data.clear();
            } else {
                data.erase(0, dropped);
            }
        }
        if (PeerType == ptColdfire)
            ServerExecute_CF(data);
        else if (PeerType == ptESP)
            ServerExecute_ESP(data);
    } catch (const std::exception& e) {
        std::string text = "NetworkDevice.ServerExecute.Exception(" + ExceptionClassName(e) +
                           "): " + ReplaceLineBreaks(e.what(), ' ');
        text += ", Socket=" + SocketPeerText(c);
        // The exception ends here, so one undecodable block is reported as a device error and the
        // handler returns normally.
        SetError(OVN_Err_ReceiveServerFailed, text);
        LogException(LogId, text, e);
    }
}

void TOVN_NetworkDevice::ServerExecute_CF(const std::string& data) {
    DecodeCDCStream(*this, Name, Stream, data);
}

void TOVN_NetworkDevice::ServerExecute_ESP(const std::string& data) {
    DecodeESPStream(*this, Name, Stream, data);
}

// Recognises the peer by the header at the start of data, first the Coldfire block and then the
// ESP report. If neither fits, PeerType stays unknown and ServerExecute tries the next position.
void TOVN_NetworkDevice::CheckPeer(const std::string& data) {
    TCDCHeaderBlock header;
    if (ParseCDCHeaderBlock(data, header) == 0) {
        PeerType = ptColdfire;
        if (LowLevelLog) Log(LogId, Name + ".CheckPeer: Coldfire");
        Log(LogId + 1, "Magic     Size      ByteCount Offset    Flags     WritePtr  ReadPtr   Reserved");
        return;
    }
    TTransmitReport tr;
    if (data.size() >= TransmitReportHeaderSize &&
        tr.LoadFromString(data.substr(0, TransmitReportHeaderSize), true)) {
        PeerType = ptESP;
        if (LowLevelLog) Log(LogId, Name + ".CheckPeer: ESP");
        Log(LogId + 1, "Magic    t  c  FPGA  Flags   Chk U S Ptr   Values");
        IgnoreFirstVersionCmd = true;
        ReceiveBuffer->SetNoEOL();
        // Set before the worker starts, so that the pending state cannot be entered after the read
        // has already ended.
        Stream.HardFeaturePending = true;
        // Done by a worker because this is the connection's thread: waiting here for the
        // management answer would stop the reception of data.
        StartReadHardFeature();
        return;
    }
    if (LowLevelLog) Log(LogId, Name + ".CheckPeer: unknown=" + BufferToHex(data.substr(0, CDCHeaderSize)));
    IgnoreFirstVersionCmd = false;
}
