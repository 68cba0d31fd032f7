// The data connection that the module opens back to our server: asking for it
// (CONNECT), ending it (DISCONN), testing it (TRYBABY), the hardware-feature
// read, the daily renewal and the recovery of a silent connection.

#include "devices/network/OVN_NetworkDevice.h"

#include "core/LogUnit.h"
#include "core/OVN_TransferUtils.h"
#include "core/OVN_Utils.h"
#include "core/QTR_Network.h"

namespace {

// Limit for ReceiveTimeExceeded. The comparison there is strict, so exactly 10000 ms of silence
// still passes and 10001 ms does not.
constexpr double CSilenceMs = 10000.0;
// Time stamps count in days, so a difference is multiplied by this to get milliseconds: 0.0001 day
// is 8640 ms and still within the silence limit, 0.0002 day is 17280 ms and beyond it.
constexpr double CDayMs = 86400000.0;
constexpr std::uint64_t CReconnectAfterMs = 86400000;
// Length of an "ab" answer that carries the user table: CUsersOffset leading bytes and then four
// slots of four address bytes, 4 + 4 * 4 = 20.
constexpr std::size_t CUsersAnswerSize = 20;
constexpr std::size_t CUsersOffset = 4;

// An answer that starts with "fe" means the request is to be sent again. An empty or one-character
// answer yields false, so time-outs have to be told apart by the caller.
bool StartsWithFe(const std::string& answer) {
    return answer.compare(0, 2, "fe") == 0;
}

std::string Hex2(std::uint8_t v) {
    return IntToHexText(v, 2);
}

// The device whose one-shot worker runs on this thread.
thread_local const TOVN_NetworkDevice* tWorkerOf = nullptr;

} // namespace

// Sends CONNECT and turns the answer into a device error code that steers OpenPort. "ok" only
// means that the request was accepted; the data connection itself arrives later through
// ServerConnect. OVN_Err_RepeatRequest asks for another attempt, and DeviceDisconnectNeccessary
// asks for a DISCONN before it.
bool TOVN_NetworkDevice::StartData() {
    Log(LogId, Name + ".StartData: Peer=" + IPAddress + ":" + std::to_string(ManagementPort));
    // 255 stands for no slot. A slot saved by Reconnect wins over the configured UserID, so that a
    // lost device asks for the place it had before.
    const std::uint8_t slot = SavedUserSlot != 255 ? SavedUserSlot.load() : UserID.load();
    const TRequestOutcome out = ManagementRequest(
        "StartData",
        [&](const TTcpConnection& client, std::string& bytes, std::string& logText) {
            // The module is told the address through which we reached it.
            SetServerIP(client.LocalAddress());
            BuildConnectRequest("CONNECT", bytes, logText);
            Log(LogId + 1, "{" + logText + "}");
        },
        TAnswerKind::Connect);
    std::string text;
    switch (out.Status) {
    case TRequestStatus::ConnectFailed:
        SetError(OVN_Err_ConnectFailed, out.Message);
        LogError(LogId, Name + ".StartData.Connect failed: " + out.Message);
        return false;
    case TRequestStatus::Closed:
        text = "CONNECT-Request failed: TCP-connection closed";
        SetError(OVN_Err_RequestFailed, text);
        LogError(LogId, Name + ".StartData failed: " + text);
        return false;
    case TRequestStatus::Failed:
        SetError(OVN_Err_RequestFailed, out.Message);
        LogError(LogId, Name + ".CONNECT-Request failed: " + out.Message);
        return false;
    case TRequestStatus::Answered:
        break;
    }
    const std::string& answer = out.Answer;
    Log(LogId + 1, "-> " + answer);
    if (answer == "ok") {
        Log(LogId, Name + ".StartData successful");
        // OpenPort set the stamp to 0.0, which switches the silence check off. From here the
        // module has the full silence limit to deliver its first bytes.
        Stream.LastReceiveTime = NetReceiveNow(*this);
        return true;
    }
    if (answer == "sv") {
        SetError(OVN_Err_AlreadyConnected, "Already connected");
        LogError(LogId, Name + ".StartData failed: already connected");
        // Makes OpenPort send DISCONN even though no data connection exists here; without the flag
        // StopData would return at once.
        DeviceDisconnectNeccessary = true;
        return false;
    }
    // Stays in force for an answer that matches none of the cases below, such as an unknown error
    // text.
    OVN_Result code = OVN_Err_RequestDenied;
    if (answer.empty()) {
        code = OVN_Err_RequestTimeout;
        text = "CONNECT-Request timed out";
    } else if (answer == "ta" || StartsWithFe(answer)) {
        code = OVN_Err_RepeatRequest;
        text = "Please repeat CONNECT-Request(" + answer + ")";
    } else if (answer.compare(0, 2, "ab") == 0) {
        code = OVN_TooManyUser;
        std::string found;
        // Only slots 1 to 4 have an entry in the user table. This flag guards the table offset
        // further down, which is meaningless for 0 or 255.
        const bool ownSlot = slot >= 1 && slot <= 4;
        if (ownSlot) {
            // "UserID=2Port=" only: an entry without a slot ("UserID=255Port=") is no slot 2.
            const std::string prefix = "UserID=" + std::to_string(slot) + "Port=";
            // A copy, used to log what matches and what does not. The binding step is the take
            // below, which searches and removes under one lock.
            const std::vector<std::string> entries = GetMissingDisconnects();
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (entries[i].compare(0, prefix.size(), prefix) == 0) {
                    found = entries[i];
                    Log(LogId, Name + ".StartData found misssing disconnect " + found);
                } else {
                    Log(LogId,
                        Name + ".StartData missing " + std::to_string(i) + " passt nicht: " + entries[i]);
                }
            }
            // Taking removes the entries from the list that all devices share. They are used up by
            // this attempt, even if the address check below then finds another user in the slot.
            const std::vector<std::string> taken = TakeMissingDisconnects(prefix);
            // The later of several entries is the one in use.
            if (!taken.empty()) found = taken.back();
        }
        const std::string users = slot == 255 ? std::string("Too many users")
                                              : "UserID " + std::to_string(slot) + " already in use";
        Log(LogId, Name + ".StartData response ab -> " + users);
        text = "CONNECT-Request to " + Address + " failed: " + users;
        // The table holds raw address bytes, which may contain CR LF themselves:
        // it is taken from the bytes before the answer's last line end.
        const std::size_t end = out.Raw.rfind("\r\n");
        // Twenty bytes followed by CR LF give a raw length of 22 and an end of 20, so whole has
        // the expected size even if an address byte in the table equals CR or LF. Without a line
        // end the already trimmed answer is used.
        const std::string whole = end == std::string::npos ? answer : out.Raw.substr(0, end);
        if (whole.size() == CUsersAnswerSize) {
            const std::string table = whole.substr(CUsersOffset);
            SetUserConnected(table);
            text += ". " + ConnectedText;
            // Slot 3 gives offset 8, bytes 8 to 11 of the 16-byte table. For a slot outside 1 to 4
            // the value is not used, because ownSlot is tested before the substr.
            const std::size_t at = static_cast<std::size_t>(slot - 1) * 4;
            std::string serverIP;
            {
                std::lock_guard<std::mutex> g(FServerLock);
                serverIP = ServerIP;
            }
            // Our own address in the slot: an earlier connection of ours was never ended.
            if (!found.empty() && ownSlot && BytesToIPv4(table.substr(at, 4)) == serverIP) {
                // The flag makes OpenPort call StopData. That leaves OVN_TooManyUser in place when
                // it succeeds, and OpenPort turns this code into a repeat of CONNECT.
                DeviceDisconnectNeccessary = true;
                SetMissingDisconnect(found);
                Log(LogId, Name + ".StartData Abmeldung zu missingDisconnect=" + found + " wiederholen");
            }
        }
    } else {
        text = "CONNECT-Request to " + Address + " failed: " + answer;
    }
    SetError(code, text);
    LogError(LogId, Name + ".StartData " + text);
    return false;
}

// Sends DISCONN and returns true when the module answered "ok" or when there was nothing to end.
// Callers repeat it while the error code is OVN_Err_RepeatRequest; other failures are final for
// this close.
bool TOVN_NetworkDevice::StopData() {
    if (!DeviceDisconnectNeccessary && !HasDataConnection()) return true;
    // Another request on the device's own client: this one goes on a client of its own.
    std::unique_lock<std::recursive_mutex> own(FRequestLock, std::try_to_lock);
    if (!own.owns_lock()) Log(LogId, Name + ".StopData temporären Client erzeugt");
    Log(LogId, Name + ".StopData: Peer=" + IPAddress + ":" + std::to_string(ManagementPort));
    const TRequestOutcome out = ManagementRequest(
        "StopData",
        [&](const TTcpConnection&, std::string& bytes, std::string& logText) {
            BuildConnectRequest("DISCONN", bytes, logText);
            // Before the request leaves: the module may drop the connection before it answers.
            DataCloseExpected = true;
            Log(LogId + 1, "{" + logText + "}");
        },
        TAnswerKind::Line);
    bool result = false;
    std::string text;
    switch (out.Status) {
    case TRequestStatus::ConnectFailed:
        SetError(OVN_Err_ConnectFailed, out.Message);
        LogError(LogId, Name + ".StopData.Connect failed: " + out.Message);
        break;
    case TRequestStatus::Closed:
        text = "DISCONN-Request failed: TCP connection closed";
        SetError(OVN_Err_RequestFailed, text);
        LogError(LogId, Name + ".StopData failed: " + text);
        // The module did not confirm, so a later loss of the data connection has to count as
        // unexpected again and run the full teardown in ServerDisconnect.
        DataCloseExpected = false;
        break;
    case TRequestStatus::Failed:
        SetError(OVN_Err_RequestFailed, out.Message);
        LogError(LogId, Name + ".StopData failed: " + out.Message);
        DataCloseExpected = false;
        break;
    case TRequestStatus::Answered:
        Log(LogId + 1, "-> " + out.Answer);
        if (out.Answer == "ok") {
            // DataCloseExpected stays true here, so that ServerDisconnect takes the coming end of
            // the data connection as planned.
            result = true;
            Log(LogId, Name + ".StopData successful");
        } else if (StartsWithFe(out.Answer)) {
            // DataCloseExpected is left set as well, since the caller is expected to send the same
            // DISCONN again.
            text = "repeat DISCONN-Request(" + out.Answer + ")";
            SetError(OVN_Err_RepeatRequest, text);
            LogError(LogId, Name + ".StopData " + text);
        } else {
            if (out.Answer.empty()) {
                text = "Request " + out.LogText + " timed out";
                SetError(OVN_Err_RequestTimeout, text);
            } else {
                text = "Request " + out.LogText + " failed: " + out.Answer;
                SetError(OVN_Err_RequestDenied, text);
            }
            LogError(LogId, Name + ".StopData " + text);
            DataCloseExpected = false;
        }
        break;
    }
    // The flag survives only while the module asks for a repeat. It is what lets the next StopData
    // get past its early return when no data connection is left.
    if (result || GetErrorCode() != OVN_Err_RepeatRequest) DeviceDisconnectNeccessary = false;
    if (!own.owns_lock()) Log(LogId, Name + ".StopData temporären Client freigeben");
    return result;
}

// Runs on a worker started by RecoverFromTCPError and asks the module whether it still knows the
// data connection. The outcome goes through the Try fields; the return value only serves the
// worker. It changes neither the device error nor the stream, which is left to the thread that
// evaluates the result.
bool TOVN_NetworkDevice::TestDataConnected() {
    TryState = 1;
    Log(LogId, Name + ".TestDataConnected: Peer=" + IPAddress + ":" + std::to_string(ManagementPort));
    Log(LogId, Name + ".TestDataConnected check IP via ping");
    bool result = false;
    OVN_Result code = OVN_No_Err;
    std::string text;
    // The ping comes first, so that an unreachable module is reported as OVN_Err_PingFailed
    // without waiting for a TCP connect.
    if (!CheckIP(IPAddress)) {
        LogError(LogId, Name + ".TestDataConnected ping " + Address + " failed -> do not send request");
        code = OVN_Err_PingFailed;
        text = "No connection to " + Address;
    } else {
        std::uint16_t localPort = 0;
        const TRequestOutcome out = ManagementRequest(
            "TestDataConnected",
            [&](const TTcpConnection& client, std::string& bytes, std::string& logText) {
                bool known;
                {
                    std::lock_guard<std::mutex> g(FServerLock);
                    known = !ServerIP.empty();
                }
                // An address that is already known is kept, because the running data connection
                // was requested with it; it is filled in only when none was set.
                if (!known) SetServerIP(client.LocalAddress());
                localPort = client.LocalPort();
                BuildConnectRequest("TRYBABY", bytes, logText);
            },
            TAnswerKind::Line);
        switch (out.Status) {
        case TRequestStatus::ConnectFailed:
            code = OVN_Err_ConnectFailed;
            text = out.Message;
            LogError(LogId, Name + ".TestDataConnected.Connect failed: " + text);
            break;
        case TRequestStatus::Closed:
            code = OVN_Err_RequestFailed;
            text = "Test Data Connected failed: TCP connection closed";
            break;
        case TRequestStatus::Failed:
            code = OVN_Err_RequestFailed;
            text = out.Message;
            break;
        case TRequestStatus::Answered:
            if (out.Answer == "ok") {
                result = true;
                Log(LogId, Name + ".TestDataConnected successful");
            } else if (out.Answer.empty()) {
                code = OVN_Err_RequestTimeout;
                text = "Request " + out.LogText + " timed out";
            } else if (StartsWithFe(out.Answer)) {
                code = OVN_Err_RepeatRequest;
                text = "repeat TRYBABY-Request(" + out.Answer + ")";
            } else {
                code = OVN_Err_RequestDenied;
                text = "Request " + out.LogText + " failed: " + out.Answer;
                // A plain refusal withdraws a pending DISCONN. A time-out or a request to repeat
                // says nothing certain about the module's state and leaves the flag alone.
                DeviceDisconnectNeccessary = false;
            }
            break;
        }
        if (!result && out.Status != TRequestStatus::ConnectFailed)
            LogError(LogId, Name + ".TestDataConnected " + text);
        if (out.Status != TRequestStatus::ConnectFailed) {
            Log(LogId, Name + ".TestDataConnected disconnect, local port=" + std::to_string(localPort));
            Log(LogId, Name + ".TestDataConnected disconnected");
        }
    }
    // The three result fields must be written before TryState becomes 2. The release store pairs
    // with the acquire load in RecoverFromTCPError, so a reader that sees 2 also sees these
    // values.
    TryResult = result;
    TryErrorCode = code;
    TryErrorText = text;
    TryState.store(2, std::memory_order_release);
    return result;
}

// Sends the hardware-feature command as a management request. On success CmdResponse stays at
// crReadNVS for the reply that follows; on failure the previous expectation is put back.
bool TOVN_NetworkDevice::ReadHardFeature() {
    const std::string cmd("\x85\x45\x69\x05", 4);
    const TOVN_CmdResponse awaited = CmdResponse;
    // Set before the request leaves, so that a fast reply already finds the right expectation.
    SetCmdResponse(crReadNVS);
    Log(LogId, Name + ".ReadHardFeature: Peer=" + IPAddress + ":" + std::to_string(ManagementPort));
    const TRequestOutcome out = ManagementRequest(
        "ReadHardFeature",
        [&](const TTcpConnection&, std::string& bytes, std::string& logText) {
            BuildCmdRequest(cmd, bytes, logText);
        },
        TAnswerKind::Line);
    std::string text;
    switch (out.Status) {
    case TRequestStatus::ConnectFailed:
        LogError(LogId, Name + ".ReadHardFeature.Connect failed: " + out.Message);
        break;
    case TRequestStatus::Closed:
        LogError(LogId, Name + ".ReadHardFeature Connected failed: TCP connection closed");
        break;
    case TRequestStatus::Failed:
        LogError(LogId, Name + ".ReadHardFeature failed: " + out.Message);
        break;
    case TRequestStatus::Answered:
        Log(LogId + 1, "{" + BufferToHex(cmd) + "} -> " + out.Answer);
        if (out.Answer == "ok") {
            Log(LogId, Name + ".ReadHardFeature successful");
            Log(LogId + 1, "{" + BufferToHex(cmd) + "}");
            SetLastCommand(cmd);
            return true;
        }
        if (out.Answer.empty())
            text = "Request " + out.LogText + " timed out";
        else if (StartsWithFe(out.Answer))
            text = "repeat CMD-Request(" + out.Answer + ")";
        else
            text = "Request " + out.LogText + " failed: " + out.Answer;
        LogError(LogId, Name + ".ReadHardFeature " + text);
        break;
    }
    // Reached on every failure. Without it the device would go on waiting for a reply to a command
    // that was not accepted.
    SetCmdResponse(awaited);
    return false;
}

// Runs a job on a thread of its own and counts it in the shared gate, so that EndThreads can wait
// for its end. Returns false if the thread could not be created; the count is then taken back by
// the destructor of TDone.
bool TOVN_NetworkDevice::StartWorker(const std::string& name, std::function<bool()> job) {
    std::shared_ptr<TWorkerGate> gate = FWorkers;
    {
        std::lock_guard<std::mutex> g(gate->Lock);
        // Counted before the thread exists. If the thread counted itself, WaitForWorkers could see
        // zero between creation and start and let the device be destroyed under the job.
        ++gate->Running;
    }
    // Opens the gate when the last copy goes: the job ended, or never ran.
    struct TDone {
        explicit TDone(std::shared_ptr<TWorkerGate> g) : Gate(std::move(g)) {}
        // A copy would lower the count twice for one worker, so the object is shared through a
        // shared_ptr instead.
        TDone(const TDone&) = delete;
        TDone& operator=(const TDone&) = delete;
        ~TDone() {
            std::lock_guard<std::mutex> g(Gate->Lock);
            --Gate->Running;
            Gate->Ended.notify_all();
        }
        // Shared ownership keeps the gate alive for the notifying thread, even if the waiting
        // destructor has already gone on to free the device.
        std::shared_ptr<TWorkerGate> Gate;
    };
    auto done = std::make_shared<TDone>(gate);
    return TTCPThread::Create(
        LogId,
        [this, job = std::move(job), done]() mutable {
            tWorkerOf = this;
            const bool ok = job();
            tWorkerOf = nullptr;
            // Releases the worker's share while the thread still runs. After this the device may
            // be gone, so nothing behind this line may touch it; ok is a local value.
            done.reset();
            return ok;
        },
        name);
}

bool TOVN_NetworkDevice::IsOwnWorkerThread() const {
    return tWorkerOf == this;
}

// Cuts short the management requests that workers are waiting in. The device stays closed to
// worker requests until the next OpenPort clears the flag.
void TOVN_NetworkDevice::ShutdownWorkerRequests() {
    std::lock_guard<std::mutex> g(FWorkerRequestLock);
    // The flag and both lists share one lock, which also keeps the listed pointers valid while
    // they are used here.
    FStopWorkerRequests = true;
    for (TTcpConnection* c : FWorkerRequests)
        c->Shutdown();
    for (TConnectCanceller* c : FWorkerConnects)
        c->Cancel();
}

// Returns at once when no worker runs. It must not be called from a worker of this device, which
// would wait for its own end, and it should follow ShutdownWorkerRequests, or it lasts as long as
// their time-outs.
void TOVN_NetworkDevice::WaitForWorkers() {
    std::unique_lock<std::mutex> g(FWorkers->Lock);
    FWorkers->Ended.wait(g, [this] { return FWorkers->Running == 0; });
}

void TOVN_NetworkDevice::StartReadHardFeature() {
    if (!StartWorker("ReadHardFeature", [this] { return ReadHardFeature(); }))
        LogError(LogId, Name + ".ReadHardFeature not started");
}

// Renews the connection once it is more than a day old, for peers other than ESP. It is called
// from the reads, so the renewal runs on the reading thread and delays that read.
void TOVN_NetworkDevice::CheckReconnect() {
    if (PeerType == ptESP || OpenTick == 0) return;
    if (TickNow() - OpenTick <= CReconnectAfterMs) return;
    std::lock_guard<std::recursive_mutex> busy(FRequestLock);
    // Checked again under the lock: another thread may have closed or renewed the connection while
    // this one waited, and a second renewal would cut the fresh one.
    if (OpenTick == 0 || TickNow() - OpenTick <= CReconnectAfterMs) return;
    Log(LogId, Name + "CheckReconnect: more than one day elapsed");
    if (!CloseNetworkPort()) {
        LogError(LogId, Name + "CheckReconnect: close failed");
        return;
    }
    // Set before the open, because data may already arrive while OpenPort is still running; taken
    // back if the open fails.
    Stream.AfterRequestedReconnect = true;
    std::string error;
    if (!OpenPort(error)) {
        LogError(LogId, Name + "CheckReconnect: open failed " + error);
        Stream.AfterRequestedReconnect = false;
    }
}

// Tells whether the stream has been silent for too long. A stamp of 0.0 means that no connection
// has been accepted yet and gives no verdict.
bool TOVN_NetworkDevice::ReceiveTimeExceeded() {
    const TDateTime last = Stream.LastReceiveTime;
    if (last <= 0.0) return false;
    if ((NetReceiveNow(*this) - last) * CDayMs <= CSilenceMs) return false;
    // Bytes that were received but not yet decoded prove that the link works, so slow decoding is
    // not taken for a lost module.
    const std::int64_t unprocessed = Stream.UnprocessedBytes;
    if (unprocessed > 0) {
        LogError(LogId,
                 "NetworkDevice: ReceiveTimeExceeded BUT unprocessedBytes=" + std::to_string(unprocessed));
        return false;
    }
    LogError(LogId, "NetworkDevice: ReceiveTimeExceeded");
    // Counts verdicts, not separate silences: NothingReceived and the failed-test branch of
    // RecoverFromTCPError both ask, so one silence may add more than one.
    ++Stream.SilenceVerdicts;
    return true;
}

// One step of the recovery per call, without waiting for the test. TryState leads from 0 (start a
// TRYBABY test) through 1 (test running) to 2 (evaluate the result). True means that the device
// may go on, false that reopening failed.
bool TOVN_NetworkDevice::RecoverFromTCPError() {
    std::lock_guard<std::recursive_mutex> busy(FRequestLock);
    if (ToolsContext) return true;
    const std::string prefix = Name + ".RecoverFromTCPError";
    if (ResetCmdSent) {
        SetError(OVN_Err_DeviceResetted, "Device Resetted");
        // The first call after a reset only marks the recovery and returns. The next one finds a
        // flag set and reconnects.
        if (Stream.ErrorFlags == 0) {
            Stream.ErrorFlags |= CNetErrRecovery;
            Log(LogId, prefix + " device resetted");
            return true;
        }
        return Reconnect();
    }
    Stream.ErrorFlags |= CNetErrRecovery;
    Log(LogId, prefix + " FErrorFlags=" + Hex2(Stream.ErrorFlags) + " #####");
    // Without a data connection there is nothing to test, so the TRYBABY round is skipped.
    if (!IsDataConnectionHeld()) {
        Log(LogId, prefix + " connection for measurement data already closed");
        return Reconnect();
    }
    switch (TryState.load(std::memory_order_acquire)) {
    case 0:
        if (InterruptionCount == 0) {
            SetError(OVN_Err_DataTransferInterrupted,
                     "Network device: Data transfer interrupted. Please wait...");
            Log(LogId,
                prefix +
                    " Peer antwortet nicht (OVN_Err_DataTransferInterrupted) -> 1. TRY-Request ausführen");
        }
        // Set before the worker starts; set afterwards, it could overwrite the 2 of a test that
        // finished quickly. If no worker starts, 0 lets the next call try again.
        TryState = 1;
        if (!StartWorker("TestDataConnected", [this] { return TestDataConnected(); })) TryState = 0;
        // Restarts the silence clock, so that the next call comes only after another silence limit
        // and gives the test time to answer.
        Stream.LastReceiveTime = NetReceiveNow(*this);
        return true;
    case 1:
        Stream.LastReceiveTime = NetReceiveNow(*this);
        Log(LogId, "##### RecoverFromTCPError END, TryIsRunning #####");
        return true;
    default:
        break;
    }
    if (TryResult) {
        // The first "ok" is believed and gives the stream one more silence limit. If silence
        // returns while the mark is still set, the module claims a connection that delivers
        // nothing, and it is closed and opened anew.
        if ((Stream.ErrorFlags & CNetErrTryOk) == 0) {
            Stream.ErrorFlags |= CNetErrTryOk;
            InterruptionCount = 0;
            Stream.LastReceiveTime = NetReceiveNow(*this);
            ClearError();
            Log(LogId, "##### RecoverFromTCPError END, Verbindung besteht noch #####");
            TryState = 0;
            return true;
        }
        Log(LogId, prefix + " FErrorFlags=" + Hex2(Stream.ErrorFlags) +
                       " TRY-Request antwortet ok, aber kein Empfang -> ClosePort");
        if (!HasServer()) {
            Log(LogId, prefix + " Server=nil -> force close");
            // Makes CloseNetworkPort request a DISCONN even when no data connection is counted
            // here any more.
            ForcedClose = true;
        }
        CloseNetworkPort();
        return Reconnect();
    }
    // A failed test removes the mark, so that a later "ok" is believed once again. The cast is
    // needed because the complement is computed as int.
    Stream.ErrorFlags &= static_cast<std::uint8_t>(~CNetErrTryOk);
    switch (TryErrorCode) {
    case OVN_Err_ConnectFailed:
    case OVN_Err_RequestTimeout:
    case OVN_Err_RequestFailed:
    case OVN_Err_RepeatRequest:
    case OVN_Err_PingFailed:
        // No answer, busy, or unreachable: the module may come back by itself.
        if (ReceiveTimeExceeded()) {
            // Counts 1 to 3 tell the user to wait, from 4 on the text asks to check device and
            // network. EndInterruption sets the count back once data is read.
            const std::int32_t count = ++InterruptionCount;
            const std::string text = "Network device: Data transfer interrupted (" + std::to_string(count) +
                                     "). " +
                                     (count < 4 ? "Please wait..." : "Please check device and network.");
            SetError(TryErrorCode, text);
            Log(LogId, "### Peer antwortet nicht (" + std::to_string(count) +
                           ") -> weiter warten, ErrorCode=" + ResultToText(TryErrorCode) + " ###");
            Stream.LastReceiveTime = NetReceiveNow(*this);
            LogError(LogId, "(" + ResultToText(TryErrorCode) + ") " + text);
        } else {
            InterruptionCount = 0;
            ClearError();
            Log(LogId, "##### RecoverFromTCPError END, Messdaten empfangen #####");
        }
        TryState = 0;
        return true;
    // Here the module did answer but refused, for example with OVN_Err_RequestDenied. Waiting
    // would not help, so the connection is rebuilt at once.
    default:
        Log(LogId, "##### RecoverFromTCPError TRY-Request failed -> CF lost connection");
        TryState = 0;
        return Reconnect();
    }
}

// Closes what is left of the connection and opens it again, at most four times.
// RecoverFromTCPError calls it with FRequestLock held; the close and the open inside take the
// recursive lock once more.
bool TOVN_NetworkDevice::Reconnect() {
    const std::string prefix = Name + ".RecoverFromTCPError";
    LogError(LogId, prefix + " connection lost");
    TryState = 0;
    if (HasDataConnection()) {
        Log(LogId, prefix + ": Disconnect DeviceDataConnection ####");
        // Must be set before the disconnect. Otherwise ServerDisconnect would take it for a loss
        // and run its own StopData and StopServer alongside this one.
        DataCloseExpected = true;
        if (DisconnectDataConnection())
            LogError(LogId, prefix + ".DeviceDataConnection NOT disconnected");
        else
            Log(LogId, prefix + ".DeviceDataConnection disconnected");
    }
    Log(LogId, prefix + ": Close Device ");
    CloseNetworkPort();
    if (ResetCmdSent) {
        Log(LogId, prefix + " after reset wait before re-Open");
        // The module needs this long to start again after a reset.
        Sleep(PeerType == ptESP ? 3000 : 1000);
        Log(LogId, prefix + " clear ResetCmdSent");
        ResetCmdSent = false;
    }
    InterruptionCount = 0;
    // Saved before the loop, because OpenPort resets CFUserID to 255. StartData prefers the saved
    // slot and so asks for the same one again.
    SavedUserSlot = CFUserID.load();
    bool ok = false;
    for (int i = 0; i < 4; ++i) {
        Log(LogId, prefix + " -> OpenPort");
        std::string error;
        ok = OpenPort(error);
        if (ok) {
            Log(LogId, "##### RecoverFromTCPError: reopened  #####################");
            Log(LogId, "### Open Device ");
            ClearError();
            Stream.AfterReconnect = true;
            break;
        }
        // Only a request to repeat leads to another round. Any other error ends the loop, with its
        // code kept and the text replaced by the final one.
        if (GetErrorCode() == OVN_Err_RepeatRequest) {
            Log(LogId, "#### RecoverFromTCPError: retry reopen");
            continue;
        }
        SetError(GetErrorCode(), "Network device lost, connection closed!");
        break;
    }
    LogError(LogId, "(" + ResultToText(GetErrorCode()) + ") " + GetErrorText());
    Log(LogId, prefix + " END #####");
    return ok;
}
