// Management requests to the network module's port: their formats, the pattern
// of one request on a connection of its own, and the command path.

#include "devices/network/OVN_NetworkDevice.h"

#include "core/CircularBuffer.h"
#include "core/LogUnit.h"
#include "core/OVN_Utils.h"

namespace {

// BuildCmdRequest sends the length in a single byte, so 255 is the largest command it can
// announce.
constexpr std::size_t CMaxCmdLength = 255;
constexpr std::size_t CErrorLogTextLength = 40;
constexpr std::int32_t CConnectTimeoutMs = 5000;
const std::string CBusyText = "Command execution denied (busy), please repeat CMD";

// A string shorter than n compares as unequal, so callers need no length check of their own.
bool StartsWith(const std::string& s, const char* prefix, std::size_t n) {
    return s.compare(0, n, prefix, n) == 0;
}

bool IsLogin(const std::string& cmd) {
    return StartsWith(cmd, "\x85\x12", 2);
}

// Slots 1 to 4 become '0' to '3', so slot 3 is sent as '2'. Other values, among them 0 and 255,
// become a blank, which keeps the field one character wide.
char SlotChar(std::uint8_t slot) {
    return slot >= 1 && slot <= 4 ? static_cast<char>('0' + slot - 1) : ' ';
}

// Shifting from the lowest byte up turns 0x01020304 into 04 03 02 01, whatever the byte order of
// the host.
std::string LittleEndian32(std::uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// Four raw address bytes, a colon and the port with its high byte first: port 8080 is 0x1F90 and
// is sent as 1F 90. Without exactly four address bytes the field is empty, and the request goes
// out without it.
std::string AddressField(const std::string& ipBytes, std::uint16_t port) {
    if (ipBytes.size() != 4) return {};
    return ipBytes + ":" + static_cast<char>(port >> 8) + static_cast<char>(port & 0xFF);
}

} // namespace

std::string TOVN_NetworkDevice::MaskedHex(const std::string& cmd) const {
    // A login carries the password; its token never reaches a log or a message.
    if (IsLogin(cmd)) return BufferToHex(cmd.substr(0, 2)) + "********";
    return BufferToHex(cmd);
}

// The entry shares FServerLock with the server address and port, since BuildConnectRequest
// combines them.
void TOVN_NetworkDevice::SetMissingDisconnect(const std::string& entry) {
    std::lock_guard<std::mutex> g(FServerLock);
    MissingDisconnect = entry;
}

std::string TOVN_NetworkDevice::GetMissingDisconnect() const {
    std::lock_guard<std::mutex> g(FServerLock);
    return MissingDisconnect;
}

std::string TOVN_NetworkDevice::GetServerAddressBytes() const {
    std::lock_guard<std::mutex> g(FServerLock);
    return AddressField(ServerIPBytes, ServerPort);
}

// Builds a request from kind, the slot character, the address field and CR LF, and a log form of
// the same words with the address in hex. CONNECT uses the saved slot unless that is 255, in which
// case UserID applies; other kinds use the slot from GetCFUserID.
void TOVN_NetworkDevice::BuildConnectRequest(const std::string& kind, std::string& bytes,
                                             std::string& logText) {
    std::uint8_t slot = GetCFUserID();
    if (kind == "CONNECT") slot = SavedUserSlot != 255 ? SavedUserSlot.load() : UserID.load();
    // Fetched before the block below takes FServerLock: GetServerAddressBytes locks the same
    // mutex, which is not recursive.
    std::string address = GetServerAddressBytes();
    if (kind == "DISCONN") {
        std::lock_guard<std::mutex> g(FServerLock);
        // The last four characters of the entry are the port in hex: an entry ending in 1F90 gives
        // the bytes 1F 90 and so port 8080. If they do not convert to two bytes, our own address
        // stays in place.
        if (MissingDisconnect.size() >= 4) {
            // The port of a connection left without DISCONN, in place of ours.
            const std::string port = HexToBytes(MissingDisconnect.substr(MissingDisconnect.size() - 4));
            if (port.size() == 2)
                address = AddressField(ServerIPBytes,
                                       static_cast<std::uint16_t>(static_cast<std::uint8_t>(port[0]) << 8 |
                                                                  static_cast<std::uint8_t>(port[1])));
        }
        // One DISCONN uses the entry up, also when no port could be read from it, so the next one
        // names our own port again.
        MissingDisconnect.clear();
    }
    const std::string words = kind + SlotChar(slot);
    bytes = words + address + "\r\n";
    logText = words + " " + BufferToHex(address);
}

// The command follows its length byte directly, so a three-byte command is sent as 03 and its
// bytes. The cut to 8 bits loses nothing for commands that passed the length check in
// SendServerCmd. The log form goes through MaskedHex, the request itself carries the command
// unmasked.
void TOVN_NetworkDevice::BuildCmdRequest(const std::string& cmd, std::string& bytes, std::string& logText) {
    const std::string address = GetServerAddressBytes();
    const std::string length(1, static_cast<char>(cmd.size() & 0xFF));
    bytes = "CMD.... " + address + " " + length + cmd;
    logText = "CMD.... " + BufferToHex(address) + " " + BufferToHex(length) + MaskedHex(cmd);
}

// Both numbers travel as four bytes, lowest first, but are logged in decimal; lower only changes
// the leading word.
void TOVN_NetworkDevice::BuildBlockRequest(std::uint32_t first, std::uint32_t second, bool lower,
                                           std::string& bytes, std::string& logText) {
    const std::string words = lower ? "BLO.... " : "BLK.... ";
    const std::string address = GetServerAddressBytes();
    bytes = words + address + " " + LittleEndian32(first) + LittleEndian32(second);
    logText = words + BufferToHex(address) + " " + std::to_string(first) + " " + std::to_string(second);
}

// Runs one request on a connection of its own: connect, let build fill the bytes and the log text,
// write, read the answer as kind demands, shut down. After a failed connect build is never called,
// so LogText stays empty and callers must word their error without it.
TOVN_NetworkDevice::TRequestOutcome TOVN_NetworkDevice::ManagementRequest(const std::string& operation,
                                                                          const TRequestBuilder& build,
                                                                          TAnswerKind kind) {
    TRequestOutcome out;
    TSocketResult r;
    // A worker's request can be cut short by the device's close from another
    // thread, from its connect on: a module that never answers the SYN would
    // hold the close for the whole connect time-out. The connect of an open's
    // CONNECT request is cut short the same way by a cancel of the open.
    const bool worker = IsOwnWorkerThread();
    const bool opening = !worker && IsOpeningThread();
    std::unique_ptr<TTcpConnection> client;
    {
        // Declared before connectEnd and therefore destroyed after it: the pointer has left the
        // device's members, under the lock, before the canceller itself goes away.
        TConnectCanceller canceller;
        if (worker) {
            std::lock_guard<std::mutex> g(FWorkerRequestLock);
            // The stop flag is read under the same lock that guards the list. A close that set it
            // before this registration is noticed here, and a later one finds the canceller in the
            // list.
            if (FStopWorkerRequests) canceller.Cancel();
            FWorkerConnects.push_back(&canceller);
        } else if (opening) {
            std::lock_guard<std::mutex> g(FWorkerRequestLock);
            if (FOpenCancelled) canceller.Cancel();
            FOpenConnect = &canceller;
        }
        // A guard object rather than plain code after Connect, so that the registration also ends
        // when Connect throws. A null Canceller marks a request that was never registered.
        struct TConnectEnd {
            TOVN_NetworkDevice& Device;
            TConnectCanceller* Canceller;
            bool Worker;
            ~TConnectEnd() {
                if (Canceller == nullptr) return;
                std::lock_guard<std::mutex> g(Device.FWorkerRequestLock);
                if (Worker)
                    std::erase(Device.FWorkerConnects, Canceller);
                else
                    Device.FOpenConnect = nullptr;
            }
        } connectEnd{*this, worker || opening ? &canceller : nullptr, worker};
        client = TTcpConnection::Connect(IPAddress, ManagementPort, CConnectTimeoutMs, r, std::string(),
                                         connectEnd.Canceller);
    }
    if (!client) {
        out.Status = TRequestStatus::ConnectFailed;
        out.Message = r.Status == TSocketStatus::Error ? SocketError(r.ErrorCode, r.ErrorText)
                                                       : ReplaceLineBreaks(r.ErrorText, ' ');
        return out;
    }
    if (worker) {
        // Between the end of the connect and this point the request is in neither list. Reading
        // the flag again under the lock catches a close that fell into that gap; the write below
        // then runs on a connection already shut down.
        std::lock_guard<std::mutex> g(FWorkerRequestLock);
        FWorkerRequests.push_back(client.get());
        if (FStopWorkerRequests) client->Shutdown();
    }
    // Declared after client, so it is destroyed first and the raw pointer leaves FWorkerRequests
    // while the connection still exists.
    struct TUnregister {
        TOVN_NetworkDevice& Device;
        TTcpConnection* Client;
        bool Worker;
        ~TUnregister() {
            if (!Worker) return;
            std::lock_guard<std::mutex> g(Device.FWorkerRequestLock);
            std::erase(Device.FWorkerRequests, Client);
        }
    } unregister{*this, client.get(), worker};
    std::string bytes;
    build(*client, bytes, out.LogText);
    r = client->WriteAll(bytes);
    if (r.Ok()) {
        Log(LogId, Name + "." + operation + " " + out.LogText + " -> Warte auf Antwort");
        if (kind == TAnswerKind::Connect) {
            std::string raw;
            r = client->ReadAvailable(raw, ConnectAnswerMs);
            // A time-out is turned into a good result with an empty answer. It thus ends as
            // Answered, and the caller has to tell silence from a reply by looking at Answer;
            // SendServerCmd does so.
            if (r.Status == TSocketStatus::Timeout) r = TSocketResult();
            // An answer without its CR LF counts as none.
            const std::size_t end = raw.find("\r\n");
            if (end != std::string::npos) out.Answer = raw.substr(0, end);
            // The unparsed bytes are handed out as well, including those that came without a CR LF
            // or after it.
            out.Raw = raw;
        } else {
            r = client->ReadLine(out.Answer, LineAnswerMs);
            if (r.Status == TSocketStatus::Timeout) r = TSocketResult();
        }
    }
    if (r.Ok()) {
        out.Status = TRequestStatus::Answered;
        Log(LogId, Name + "." + operation + " Antwort=" + out.Answer);
    } else {
        // A connection closed by the other end is kept apart from other failures, because
        // SendServerCmd words the two differently.
        out.Status = r.Status == TSocketStatus::Closed ? TRequestStatus::Closed : TRequestStatus::Failed;
        out.Message = ReplaceLineBreaks(r.ErrorText, ' ');
        LogError(LogId, Name + "." + operation + " failed: " + out.Message);
    }
    if (client->IsConnected()) Log(LogId, "DisconnectSocket");
    client->Shutdown();
    return out;
}

// Returns true only when the module answered "ok"; each path to false has set an error first.
// DeviceWrite relies on this: it reads the error code to decide whether to try again.
bool TOVN_NetworkDevice::SendServerCmd(const std::string& cmd) {
    if (cmd.size() > CMaxCmdLength) {
        const std::string text = "CMD too long (" + std::to_string(cmd.size()) + ")";
        SetError(OVN_Err_BadFormat, text);
        LogError(LogId, Name + ".SendServerCmd failed: " + text);
        return false;
    }
    // Set after a time-out or a failed connect. The next command then checks the address first
    // instead of running into the connect time-out again; while the check fails the flag stays
    // set, so each further command repeats it.
    if (PingNeeded) {
        if (!CheckIP(IPAddress)) {
            std::string text = "No connection to network device " + IPAddress;
            if (const std::string reason = GetPingError(); !reason.empty()) text += ": " + reason;
            SetError(OVN_Err_ConnectFailed, text);
            LogError(LogId, Name + ".SendServerCmd failed " + Address);
            return false;
        }
        PingNeeded = false;
    }
    const bool esp = PeerType == ptESP;
    const std::int32_t delay = GetDelayNextCmdMs();
    // For an ESP a delay of 1 is only reset to 0 and not slept; any other value than 0 is waited
    // for before the request lock is tried.
    if (esp && delay == 1) {
        SetDelayNextCmdMs(0);
    } else if (delay != 0) {
        Log(LogId, Name + ".SendServerCommand: delay cmd [ms] " + std::to_string(delay));
        Sleep(static_cast<std::uint32_t>(delay));
    }
    // A second thread does not wait here but gets OVN_Err_RepeatRequest at once, which DeviceWrite
    // answers with another attempt. The mutex is recursive, so the thread that holds it can enter
    // again.
    std::unique_lock<std::recursive_mutex> busy(FRequestLock, std::try_to_lock);
    if (!busy.owns_lock()) {
        SetError(OVN_Err_RepeatRequest, "Previous Request is running");
        return false;
    }
    // Remembered so that a failed command can put back what was awaited before it. crReadNVS is
    // set ahead of the request, so an NVS report decoded before the answer is read still finds it.
    const TOVN_CmdResponse awaited = CmdResponse;
    if (esp && IsReadNVSCmd(cmd)) SetCmdResponse(crReadNVS);

    const TRequestOutcome out = ManagementRequest(
        "SendServerCmd",
        [&](const TTcpConnection&, std::string& b, std::string& t) { BuildCmdRequest(cmd, b, t); },
        TAnswerKind::Line);
    const std::string logText = out.LogText.substr(0, CErrorLogTextLength);
    OVN_Result code = OVN_No_Err;
    std::string text;
    switch (out.Status) {
    case TRequestStatus::Answered:
        // "ok" is success, an empty answer stands for the time-out, and "bu" or anything starting
        // with "fe" means busy and may be repeated. Every other text is a refusal and is passed on
        // in the error.
        if (out.Answer == "ok") {
            break;
        } else if (out.Answer.empty()) {
            PingNeeded = true;
            code = OVN_Err_RequestTimeout;
            text = "Request " + logText + " timed out -> PingNeeded";
        } else if (out.Answer == "bu" || StartsWith(out.Answer, "fe", 2)) {
            code = OVN_Err_RepeatRequest;
            text = CBusyText;
        } else {
            code = OVN_Err_RequestDenied;
            text = "Request " + logText + " failed: " + out.Answer;
        }
        break;
    case TRequestStatus::ConnectFailed: {
        // At most ten bytes of the command are shown. The cut comes before the masking, which
        // still works because a login is recognised by its first two bytes.
        const std::string shown = cmd.size() > 10 ? MaskedHex(cmd.substr(0, 10)) + "..." : MaskedHex(cmd);
        code = OVN_Err_ConnectFailed;
        text = "Command (" + shown + ") failed: " + out.Message;
        PingNeeded = true;
        break;
    }
    case TRequestStatus::Closed:
        code = OVN_Err_RequestFailed;
        text = "Command (" + MaskedHex(cmd) + ") failed: TCP connection closed";
        break;
    case TRequestStatus::Failed:
        code = OVN_Err_RequestFailed;
        text = "Command (" + MaskedHex(cmd) + ") failed: " + out.Message;
        break;
    }
    if (code != OVN_No_Err) {
        SetError(code, text);
        LogError(LogId, Name + ".SendServerCmd " + text);
        SetCmdResponse(awaited);
        return false;
    }
    // Only the errors of earlier requests are cleared: a data loss that the
    // stream reported meanwhile is still due to the reader.
    switch (GetErrorCode()) {
    case OVN_Err_BadFormat:
    case OVN_Err_ConnectFailed:
    case OVN_Err_RequestTimeout:
    case OVN_Err_RequestDenied:
    case OVN_Err_RequestFailed:
    case OVN_Err_RepeatRequest:
        SetError(OVN_No_Err, "");
        break;
    default:
        break;
    }

    // Certain commands need a pause before the next one: 20 ms after 85 23, 85 43 or a leading 02
    // or 03, and 30 ms after 85 25. The pause is only noted here; the next SendServerCmd waits for
    // it.
    if (StartsWith(cmd, "\x85\x23", 2) || StartsWith(cmd, "\x85\x43", 2) ||
        (!cmd.empty() && (cmd[0] == '\x02' || cmd[0] == '\x03'))) {
        Log(LogId, Name + ".SendServerCmd: FRAM access -> delay next command");
        SetDelayNextCmdMs(20);
    } else if (StartsWith(cmd, "\x85\x25", 2)) {
        Log(LogId, Name + ".SendServerCmd: NVS access -> delay next command");
        SetDelayNextCmdMs(30);
    } else if (StartsWith(cmd, "\x85\x31", 2) || StartsWith(cmd, "\x85\x32", 2)) {
        // Announces that the data connection is about to end because of this command, 85 31 or 85
        // 32.
        DataCloseExpected = true;
        Log(LogId, Name + ".SendServerCmd: disconnect requested");
    }
    if (esp) {
        // The login token stays out of the remembered command, which is logged.
        SetLastCommand(IsLogin(cmd) ? cmd.substr(0, 2) : cmd);
        // The first byte without its top bit selects what the stream has to confirm. Command 0x42
        // falls into 0x40 to 0x4F and sets crMode; SettleCmdResponse later compares its low four
        // bits, 2, with the top four bits of the report header.
        if (Is7020Cmd(cmd)) {
            const auto b = static_cast<std::uint8_t>(cmd[0] & 0x7F);
            if (b == 0x0A) {
                SetCmdResponse(crPhaseReset);
            } else if (b >= 0x20 && b <= 0x2F) {
                SetCmdResponse(crInterval);
            } else if (b >= 0x40 && b <= 0x4F) {
                SetCmdResponse(crMode);
            } else if (b >= 0x50 && b <= 0x5F) {
                const std::uint16_t header = PHMReportHeader;
                // 0xFFFF stands for no known header and is excluded, because its bits would pass
                // the second test too. With both 0x30 bits set in a known header no confirmation
                // is awaited.
                if (header != 0xFFFF && (header & 0x30) == 0x30)
                    Log(LogId, Name + ".SendServerCmd: invalid scrambler cmd -> no wait CmdResponse");
                else
                    SetCmdResponse(crScrambler);
            }
        } else if (IsChannelCmd(cmd)) {
            SetCmdResponse(crChannel);
        }
    }
    return true;
}

// Wraps SendServerCmd with up to four attempts, of which only a busy result leads to the next. It
// also keeps the stream flags in step with the command.
bool TOVN_NetworkDevice::DeviceWrite(const std::string& cmd) {
    const std::uint8_t first = cmd.empty() ? 0 : static_cast<std::uint8_t>(cmd[0]);
    if (IgnoreFirstVersionCmd && PeerType == ptESP && (first == 0x01 || first == 0x80 || first == 0x81)) {
        // The module sends its version by itself after the connect.
        IgnoreFirstVersionCmd = false;
        Log(LogId, Name + ".DeviceWrite(" + MaskedHex(cmd) + "): ignore first version command");
        // Reported as success although nothing was sent. The flag is used up, so a second version
        // command does go out.
        return true;
    }
    if (cmd == std::string("\x85\x42\x01", 3)) Stream.ReadConnectedUsers = true;
    // True for first bytes with the top bit set, except 0x85 and 0xBC to 0xBF: 0x81 qualifies,
    // 0x85 and 0xBD do not.
    const bool setsIgnore = (first & 0x80) != 0 && first != 0x85 && !(first >= 0xBC && first <= 0xBF);
    bool oldIgnore = false;
    // Raised before the command goes out, so that data arriving during the request is already
    // ignored. The old value is kept for the case that the command fails.
    if (setsIgnore) oldIgnore = Stream.IgnoreDataUntilStreamInterrupted.exchange(true);
    bool ok = false;
    for (int attempt = 0; attempt < 4; ++attempt) {
        ok = SendServerCmd(cmd);
        if (ok || GetErrorCode() != OVN_Err_RepeatRequest) break;
        SetDelayNextCmdMs(30);
        Log(LogId, Name + ".DeviceWrite: Repeat");
    }
    if (ok) {
        Log(LogId, "{" + MaskedHex(cmd) + "}");
        if (cmd == std::string("\x85\x50", 2) || cmd == std::string("\x85\x51", 2)) ResetCmdSent = true;
    } else if (IsLogin(cmd) && GetErrorCode() == OVN_Err_RequestDenied) {
        // Only replaces the text; the code stays OVN_Err_RequestDenied.
        SetError(OVN_Err_RequestDenied, "Login failed: invalid password");
    }
    // After a failure the old flag returns. After a success the ring is cleared only if the flag
    // is still set: a decoder that met a cleared buffer meanwhile has reset the flag and emptied
    // the ring itself, and what it stored since then must stay.
    if (setsIgnore) {
        if (!ok)
            Stream.IgnoreDataUntilStreamInterrupted = oldIgnore;
        else if (Stream.IgnoreDataUntilStreamInterrupted)
            ReceiveBuffer->Clear();
    }
    return ok;
}
