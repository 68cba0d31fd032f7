// Opening, closing and commanding the device of a counter session.

#include <mutex>

#include "core/App_CommonTypes.h"
#include "core/LogUnit.h"
#include "core/OVN_Utils.h"
#include "data/QTR_SamplerSink.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_CounterSession.h"

namespace {

// Commands are raw byte strings, not text, so each code is packed as one char; a value above 0x7F
// keeps its bit pattern through the cast.
std::string Byte(std::uint8_t value) {
    return std::string(1, static_cast<char>(value));
}

std::string Num(std::int64_t value) {
    return std::to_string(value);
}

// Two upper-case digits per byte; the token of a login command stays out of the log.
std::string CommandLogText(const std::string& command) {
    static const char* const digits = "0123456789ABCDEF";
    // A login needs more than its two code bytes. A longer command starting 85 12 is logged as
    // "8512****", while the one-byte raw command "F" appears as "46".
    const bool login = command.size() > 2 && static_cast<std::uint8_t>(command[0]) == 0x85 &&
                       static_cast<std::uint8_t>(command[1]) == 0x12;
    const std::size_t shown = login ? 2 : command.size();
    std::string text;
    for (std::size_t i = 0; i < shown; ++i) {
        const auto b = static_cast<std::uint8_t>(command[i]);
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    if (login) text += "****";
    return text;
}

constexpr std::uint8_t CmdGetVersion = 0x01;
// The same code as CmdGetVersion with the top bit set: 0x01 + 0x80 = 0x81. OpenDevice uses this
// form when the transmit buffer is to be cleared as well.
constexpr std::uint8_t CmdGetVersionClear = 0x81;
constexpr std::uint8_t CmdInterval = 0x20;
constexpr std::uint8_t CmdMode = 0x40;
constexpr std::uint8_t CmdPPI = 0x60;
// Interval indexes run from 0 to 13, so the interval commands are 0x20 to 0x2D. The index also
// selects an entry of CIntervalMs.
constexpr std::int32_t CLastIntervalIndex = 13;

} // namespace

// Only a single byte counts: 0x25 is an interval command with index 5, but 0x2E or a longer
// command that begins with 0x25 is not.
bool TOVNSessionItem::IsIntervalCommand(const std::string& command) {
    if (command.size() != 1) return false;
    const auto b = static_cast<std::uint8_t>(command[0]);
    return b >= CmdInterval && b <= CmdInterval + CLastIntervalIndex;
}

bool TOVNSessionItem::IsRawModeCommand(const std::string& command) {
    return command == "F" || command == "G";
}

std::int32_t TOVNSessionItem::OpenConnection(const std::string& connection, std::string& errorText) {
    // ApiOpenConnection takes the connection string and hands its error message back in the same
    // variable, so it works on a copy and the caller's string stays as it was.
    std::string text = connection;
    FOpeningSource = true;
    // The destructor resets the flag on every way out, an exception included. CloseDevice reads
    // the flag to decide whether there is an open to cancel, so it must not stay set.
    struct TOpened {
        std::atomic<bool>& Opening;
        ~TOpened() { Opening = false; }
    } opened{FOpeningSource};
    const std::int32_t result = ApiOpenConnection(text);
    if (result != msrOk) errorText = text;
    return result;
}

bool TOVNSessionItem::OpenDevice(std::string& errorText) {
    // The mutex is recursive because the commands sent at the end may fail with an exception, and
    // SendCommand then calls CloseDevice, which takes the same lock again on this thread.
    std::lock_guard<std::recursive_mutex> use(UseLock());
    if (IsCopy) {
        errorText = "The interval-counter copy has no device of its own";
        return false;
    }
    const std::string open = GetOpenString();
    Log(LogId, Name + ".OpenDevice: " + open);
    std::string base = open;
    std::string suffix;
    FDeviceInterruptedError = false;
    // The user slot is split off so that a port can be put in front of it: "ABC USERID=4" with
    // port 5000 is opened as "ABC:5000 USERID=4". The base alone also serves for the second
    // attempt without a slot.
    const std::size_t p = open.find(" USERID=");
    if (p != std::string::npos && p > 0) {
        suffix = open.substr(p);
        base = open.substr(0, p);
    }
    // The port is the one stored by an earlier successful open. An open string that already
    // contains a colon is left alone.
    if (ConnectionType == ctNetwork && TCPDataPort != 0 && open.find(':') == std::string::npos) {
        base += ":" + Num(TCPDataPort);
        Log(LogId, Name + ".OpenDevice: ServerPort anhängen " + base + suffix);
    }
    // 255 means that no slot is remembered. Any other number asks for the slot CloseDevice stored,
    // unless the open string names one itself.
    if (UserID != 255 && open.find("USERID=") == std::string::npos) {
        suffix = " USERID=" + Num(UserID);
        Log(LogId, Name + ".OpenDevice: UserID anhängen " + base + suffix);
    }
    FReCenterPending = false;
    FIsPHM2 = false;
    FReportRead = false;
    WaitRawTimestamp = true;
    FVersionText.clear();

    std::string error;
    std::int32_t result = OpenConnection(base + suffix, error);
    if (result != msrOk) {
        // The code "7FFA: " is six characters long and is cut out of the message, so "7FFA: text"
        // becomes "text" behind the new introduction with the open string.
        const std::size_t slot = error.find("7FFA: ");
        if (slot != std::string::npos) {
            Log(LogId, Name + ".OpenDevice: Fehlermeldung ändern: " + error);
            const std::string rest = error.substr(0, slot) + error.substr(slot + 6);
            error = "Error open Orvane device \"" + open + "\": " + rest;
        } else if (error.find(" already in use") != std::string::npos &&
                   open.find("USERID=") == std::string::npos) {
            Log(LogId, Name + ".OpenDevice: ohne USERID nochmal öffnen");
            // The remembered slot is given up before the second attempt. It must be 255 from here
            // on, or the next open would ask for the occupied slot again. A slot written in the
            // open string never gets here.
            UserID = 255;
            std::string retryError;
            result = OpenConnection(base, retryError);
        }
    }
    if (result != msrOk) {
        errorText = error;
        LogError(LogId, Name + ".OpenDevice: " + base + " failed: " + errorText);
        Connected = false;
        return false;
    }

    errorText.clear();
    Connected = true;
    DeviceClosed = false;
    // The twin shares this device, so its closed flag has to follow in both OpenDevice and
    // CloseDevice.
    if (FTwin) FTwin->DeviceClosed = false;
    SetDataInterrupted(false);
    if (ConnectionType == ctNetwork) {
        // The port the source reports is kept for the next open, where it is appended to the base.
        TCPDataPort = Multi_GetServerPort(MultiID);
        Log(LogId, Name + ".OpenDevice: TCP-DataServerPort=" + Num(TCPDataPort));
    }
    SetDecimalSeparator(DecimalSeparator);
    Multi_SetKeep7016(MultiID, true);
    if (RunLocalTcpServer && !Checked) StartLocalTcpServer();
    if (PHM_DM) PHM_DM->DeviceOpened();
    if (IVC_DM) IVC_DM->DeviceOpened();
    // With no header known, the first measurement report differs from the last one in any case,
    // and DataPath passes it to SetDataHeader as a first header, not as a change.
    FLastHeaderWord = CNoHeader;

    std::string name = OpenStringWithoutMarkers(open);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Such an open string is shown together with the address found; without an address the name
    // stays empty.
    if (open.rfind("HOST:/", 0) == 0) {
        const std::string address = Multi_GetIPAddress(MultiID);
        name = address.empty() ? std::string() : open + " -> " + address;
    }
    std::string info = "Connected to: " + name;
    if (GetSessionProfi() && ReportStruct) info += " ReportStruct";
    AddInfo(71, 0, info);
    StateChanged(nullptr);

    const bool demo = open == "DemoData";
    // It measures in its own mode until the commands below take effect: a log
    // must not begin a file with those samples (and end it at the mode change).
    FWaitStartSettings = demo;
    // Start of the time limit in DataPath. Should the demo settings not take effect in time, the
    // log strings are enabled without them.
    FStartSettingsWaitStart = demo ? Tick() : 0;
    if (demo && PHM_DM) PHM_DM->SetAddLogStrings(false);
    // A TCP server or a file is sent no version command, so there is no answer to wait for and
    // both waits are ended at once.
    if (ConnectionType != ctTCPServer && ConnectionType != ctFile) {
        // The simulator has no transmit buffer to clear.
        if (demo) {
            if (ClearBuffer) Log(LogId, Name + ".OpenDevice Demo -> KEIN ClearBuffer");
            ClearBuffer = false;
        }
        if (ClearBuffer) {
            Log(LogId, Name + ".OpenDevice: " + open + " get version, clear transmit buffer");
            SendCommand(Byte(CmdGetVersionClear));
            // From here Evaluate drops measurement data and time stamps. Report 0x7022 ends the
            // first wait; the second ends through ResetWaitRSXData, at the latest after the
            // repeated timeouts in MonitorRSXRead.
            FWaitBufferCleared = true;
            FWaitRSXData = true;
        } else {
            Log(LogId, Name + ".OpenDevice: " + open + " get version");
            // Each reset tries to enable the log strings. For the demo source FWaitStartSettings
            // must already be set at this point, or they would be switched on before the demo mode
            // and rate are sent.
            ResetWaitBufferCleared();
            ResetWaitRSXData();
            SendCommand(Byte(CmdGetVersion));
        }
    } else {
        ResetWaitBufferCleared();
        ResetWaitRSXData();
    }
    if (demo) {
        // The number is an index into CChannelItems, which SendChannelSelection uses unchecked.
        // Anything outside 0 to 23 falls back to entry 0.
        if (DemoChannels > 23 || DemoChannels < 0) DemoChannels = 0;
        Log(LogId, Name + ".OpenDevice: DemoData set channel count=" + Num(DemoChannels));
        SendChannelSelection(DemoChannels);
        Log(LogId, Name + ".OpenDevice: DemoData set" + " mode=" + Num(DemoMode) + ", rate=" + Num(DemoRate));
        // Mode and rate are added to the base code of their command: mode 2 gives 0x42 and, in the
        // next line, rate 5 gives 0x25.
        SendCommand(Byte(static_cast<std::uint8_t>(CmdMode + DemoMode)));
        SendCommand(Byte(static_cast<std::uint8_t>(CmdInterval + DemoRate)));
    }
    return true;
}

void TOVNSessionItem::SendChannelSelection(std::int32_t entry) {
    const TOVN_ChannelItem& item = CChannelItems[static_cast<std::size_t>(entry)];
    std::string command = Byte(item.Code[0]);
    // A second code byte of 0 means the selection is a one-byte command; sending the 0 along would
    // make it a different command.
    if (item.Code[1] != 0) command += Byte(item.Code[1]);
    SendCommand(command);
}

void TOVNSessionItem::CloseDevice(bool stopServer) {
    std::unique_lock<std::recursive_mutex> use(UseLock(), std::defer_lock);
    // A reopen of the report thread is cancelled, so that it gives up waiting
    // for the module; it then closes the session itself, or leaves it open for
    // the close below.
    bool cancelled = false;
    // The function given to LockUnless always returns false, so closing never gives up waiting for
    // the lock. It serves to try the cancel while waiting, until one cancel has succeeded.
    LockUnless(use, [&] {
        if (!cancelled && FOpeningSource && Multi_CancelOpen(MultiID)) {
            cancelled = true;
            Log(LogId, Name + ".CloseDevice: open cancelled");
        }
        return false;
    });
    // Tested only once the lock is held, because the report thread may have closed the session
    // itself during the wait.
    if (!Connected) return;
    Log(LogId, Name + ".CloseDevice: " + GetOpenString() + ", stopServer=" + (stopServer ? "True" : "False"));
    // The slot has to be read while the connection still exists. It is kept so that the next
    // OpenDevice asks for the same one; 255 leaves the remembered slot unchanged.
    const std::uint8_t slot = Multi_GetUserID(MultiID);
    if (slot == 255) {
        Log(LogId, Name + ".CloseDevice: UserID beibehalten " + Num(UserID));
    } else {
        UserID = slot;
        Log(LogId, Name + ".CloseDevice: UserID=" + Num(UserID));
    }
    if (stopServer) StopLocalTcpServer();
    AddInfo(71, 0, "Disconnect");
    Log(LogId, Name + ".CloseDevice: close connection");
    // A failing close is only reported. The steps below still run, so the session ends up as
    // disconnected either way and can be opened again.
    try {
        Multi_CloseConnection(MultiID);
    } catch (const std::exception& e) {
        LogError(LogId, Name + ".CloseDevice: close connection failed");
        AddError(71, 0, std::string("Disconnect failed: ") + e.what());
    }
    if (FTwin) MultiSampler().UpdateSession(FTwin->Index, FTwin->IsCopy, 12, std::string());
    MultiSampler().UpdateSession(Index, IsCopy, 12, std::string());
    Connected = false;
    DeviceClosed = true;
    if (FTwin) FTwin->DeviceClosed = true;
    StateChanged(nullptr);
}

void TOVNSessionItem::CheckUsbAttached(const std::string& deviceName) {
    const std::string open = GetOpenString();
    if (Connected || open.empty() || IsCopy) return;
    // Compared is the part before the user slot: "ABC USERID=4" gives "ABC". If no slot is named,
    // find returns npos and the whole string is used.
    const std::string key = Trim(open.substr(0, open.find("USERID=")));
    // An open string of a user slot only names no device.
    if (key.empty() || deviceName.find(key) == std::string::npos) return;
    Log(LogId, Name + ".CheckUsbAttached: auto open");
    std::string error;
    if (OpenDevice(error))
        Log(LogId, Name + ".CheckUsbAttached: auto open ok");
    else
        LogError(LogId, Name + ".CheckUsbAttached: auto open failed");
}

bool TOVNSessionItem::SendCommand(const std::string& command) {
    if (IsCopy) return false;
    Log(LogId, Name + ".SendCommand " + CommandLogText(command));
    try {
        // ApiSetCommand writes its error message into the string it is given, hence the copy; the
        // original is still needed for the test of the first byte below.
        std::string text = command;
        // Not under the use lock: a network module may take seconds to answer,
        // and the session's own reports go on being evaluated meanwhile.
        if (ApiSetCommand(text) != msrOk) {
            AddError(76, 0, text);
            return false;
        }
        if (FIsPHM2 && !command.empty() && static_cast<std::uint8_t>(command[0]) == CmdPPI) {
            Log(LogId, Name + ".SendCommand  PPI cmd");
            // A source opened again meanwhile answers afresh.
            std::unique_lock<std::recursive_mutex> use(UseLock(), std::defer_lock);
            // The flag makes DataPath post the value with the next measurement report, even if the
            // header word has not changed.
            if (LockUnless(use, [this] { return Multi_IsOpening(MultiID); })) FPPIPending = true;
        }
        return true;
    } catch (const std::exception& e) {
        AddError(77, 0, "Send Command Failed: (" + ExceptionClassName(e) + ") " + e.what());
        LogException(LogId, Name + ".SendCommand  failed -> Close", e);
        // An exception costs the whole connection, whereas a plain refusal above only returns
        // false. CloseDevice waits for the use lock, which SetCommand has released before it calls
        // in here.
        CloseDevice(true);
        return false;
    }
}

void TOVNSessionItem::SetCommand(const std::string& command, const std::string& caption) {
    // The session's state is changed under the use lock; the commands are sent
    // outside it (see SendCommand). While the report thread reopens the source
    // a command is refused at once, as the source refuses it then; a reopen
    // after the command went out starts the session afresh.
    std::unique_lock<std::recursive_mutex> use(UseLock(), std::defer_lock);
    const auto lock = [&] { return LockUnless(use, [this] { return Multi_IsOpening(MultiID); }); };
    if (!lock()) {
        AddError(76, 0, NoConnectionCommandText(command));
        return;
    }
    if (IsRawModeCommand(command)) {
        // "F" and "G" differ only on this side: the device is sent "F" for both, and RawAvg
        // carries the choice on to PHM_DM.
        RawAvg = command == "G";
        if (IsRawDataMode()) {
            Log(LogId, Name + ".SetCommand: switch mode to " + caption);
            use.unlock();
            if (!SendCommand("F")) return;
            AddInfo(75, 0, "Cmd " + caption);
            // The lock was released for sending, so it has to be taken again before the mode
            // fields are touched. If the source is being reopened, the rest is dropped.
            if (!lock()) return;
            // A played file has no device that would confirm the mode.
            if (ConnectionType == ctFile) {
                FModeIndex = RawAvg ? 7 : 6;
                if (PHM_DM) PHM_DM->SetRawParams(Interval, RawAvg);
                PostSync(7, FModeIndex, 0);
            }
        } else {
            Log(LogId, Name + ".SetCommand: switch mode to RawMode");
            use.unlock();
            if (!SendCommand("F")) return;
            AddInfo(75, 0, "Cmd " + caption);
            // The device measures at 1 ms; the chosen interval is applied to the raw data here.
            Log(LogId, Name + ".SetCommand: switch interval to 1ms");
            SendCommand(Byte(CmdInterval));
        }
        return;
    }
    // In raw mode the interval is a matter of this side alone, so nothing is sent to the device.
    // 0x25 gives index 5 and the milliseconds from CIntervalMs[5].
    if (IsIntervalCommand(command) && IsRawDataMode()) {
        FIntervalIndex = static_cast<std::uint8_t>(command[0]) & 0x0F;
        Interval = CIntervalMs[static_cast<std::size_t>(FIntervalIndex)];
        Log(LogId, Name + ".SetCommand: switch interval to " + caption +
                       " FIntervalIndex=" + Num(FIntervalIndex) + " FIntervalMs=" + Num(Interval));
        AddInfo(75, 0, "Cmd " + caption);
        if (PHM_DM) PHM_DM->SetRawParams(Interval, RawAvg);
        PostSync(6, FIntervalIndex, Interval);
        // The index goes into the second hex digit of a raw header word: index 5 gives 5 * 256 +
        // 0x6000 = 0x6500.
        if (PHM_DM) PHM_DM->SetNewHeader(static_cast<std::uint16_t>(FIntervalIndex * 256 + 0x6000));
        return;
    }
    use.unlock();
    if (!SendCommand(command)) return;
    AddInfo(75, 0, "Cmd " + caption);
    const auto first = static_cast<std::uint8_t>(command[0]);
    if (!lock()) return;
    // Raw mode left the device at 1 ms. When one of the modes 0x40 to 0x45 is chosen, the interval
    // selected meanwhile must be sent too, or the device would go on at 1 ms.
    if (first >= CmdMode && first <= CmdMode + 5 && IsRawDataMode() && FIntervalIndex >= 0 &&
        FIntervalIndex <= CLastIntervalIndex) {
        // Copied under the lock, since the field may change once the lock is released for sending.
        const auto index = static_cast<std::uint8_t>(FIntervalIndex);
        Log(LogId, Name + ".SetCommand: switch interval back to " + Num(Interval) +
                       "ms  FIntervalIndex=" + Num(FIntervalIndex));
        use.unlock();
        SendCommand(Byte(static_cast<std::uint8_t>(CmdInterval + index)));
    }
}
