/*
 * Turns result and command codes into text for logs and keeps the running figures of the transfer
 * buffers. The code lookups go through the two NameOf overloads, whose null answer the public
 * functions replace with a fallback text. TOVN_BufferStatistic follows the fill level of one
 * buffer, its peaks and its overflows; TOVN_Statistics holds one such record for each direction
 * and adds byte, resync and run-time figures. SetAmount and AddOverflow raise a change flag that
 * TakeAllChanged reads and lowers. Nothing here locks, so updates and reads of one record must be
 * serialised by the caller.
 */
#include "core/OVN_CommonTypes.h"

#include "core/DateTimeUtils.h"
#include "core/OVN_Utils.h"

namespace {

// A value without a case leaves the switch and yields null, so the result must be tested before it
// is made into a string. A new enumerator needs its case here, or ResultToText treats it as
// unknown.
const char* NameOf(OVN_Result code) {
    switch (code) {
    case OVN_No_Err:
        return "OVN_No_Err";
    case OVN_No_Err_Recovered:
        return "OVN_No_Err_Recovered";
    case OVN_System_Err:
        return "OVN_System_Err";
    case OVN_Err_BadFormat:
        return "OVN_Err_BadFormat";
    case OVN_Err_BadFormatIgnore:
        return "OVN_Err_BadFormatIgnore";
    case OVN_Err_ReceiveBufferCleared:
        return "OVN_Err_ReceiveBufferCleared";
    case OVN_Err_ReceiveBufferOverflow:
        return "OVN_Err_ReceiveBufferOverflow";
    case OVN_Err_DataTransferInterrupted:
        return "OVN_Err_DataTransferInterrupted";
    case OVN_DLL_internalError:
        return "OVN_DLL_internalError";
    case OVN_CmdIgnored:
        return "OVN_CmdIgnored";
    case OVN_WriteError:
        return "OVN_WriteError";
    case OVN_DeviceNotConnected:
        return "OVN_DeviceNotConnected";
    case OVN_DeviceNotFound:
        return "OVN_DeviceNotFound";
    case OVN_TooManyUser:
        return "OVN_TooManyUser";
    case OVN_HardwareFault:
        return "OVN_HardwareFault";
    case OVN_Err_Exception:
        return "OVN_Err_Exception";
    case OVN_Err_SourceNotFound:
        return "OVN_Err_SourceNotFound";
    case OVN_Err_DeviceResetted:
        return "OVN_Err_DeviceResetted";
    case OVN_CAN_Err:
        return "OVN_CAN_Err";
    case OVN_Err_EndOfFile:
        return "OVN_Err_EndOfFile";
    case OVN_FTDI_ConfigError:
        return "OVN_FTDI_ConfigError";
    case OVN_FTDI_LoadError:
        return "OVN_FTDI_LoadError";
    case OVN_FTDI_ReadError:
        return "OVN_FTDI_ReadError";
    case OVN_FTDI_VCPError:
        return "OVN_FTDI_VCPError";
    case OVN_Err_ServerDown:
        return "OVN_Err_ServerDown";
    case OVN_RpcCallFailed:
        return "OVN_RpcCallFailed";
    case OVN_RpcCallDenied:
        return "OVN_RpcCallDenied";
    case OVN_RpcResponseBadFormat:
        return "OVN_RpcResponseBadFormat";
    case OVN_ServerNotConnected:
        return "OVN_ServerNotConnected";
    case OVN_NetworkNotConnected:
        return "OVN_NetworkNotConnected";
    case OVN_SocketError:
        return "OVN_SocketError";
    case OVN_Err_CreateServerFailed:
        return "OVN_Err_CreateServerFailed";
    case OVN_Err_StartServerFailed:
        return "OVN_Err_StartServerFailed";
    case OVN_Err_StopServerFailed:
        return "OVN_Err_StopServerFailed";
    case OVN_Err_ConnectFailed:
        return "OVN_Err_ConnectFailed";
    case OVN_Err_RequestTimeout:
        return "OVN_Err_RequestTimeout";
    case OVN_Err_RequestDenied:
        return "OVN_Err_RequestDenied";
    case OVN_Err_RequestFailed:
        return "OVN_Err_RequestFailed";
    case OVN_Err_ReceiveServerFailed:
        return "OVN_Err_ReceiveServerFailed";
    case OVN_Err_RepeatRequest:
        return "OVN_Err_RepeatRequest";
    case OVN_Err_PingFailed:
        return "OVN_Err_PingFailed";
    case OVN_Err_Reconnected:
        return "OVN_Err_Reconnected";
    case OVN_Err_Disconnected:
        return "OVN_Err_Disconnected";
    case OVN_Err_AlreadyConnected:
        return "OVN_Err_AlreadyConnected";
    case OVN_Err_NoWatch:
        return "OVN_Err_NoWatch";
    case OVN_Err_WatchErrorMsg:
        return "OVN_Err_WatchErrorMsg";
    }
    return nullptr;
}

// Works like the overload above, with null for values without a case. The spellings differ from
// the enumerator names, so they have to be kept by hand.
const char* NameOf(TOVN_CmdResponse kind) {
    switch (kind) {
    case crNone:
        return "none";
    case crInterval:
        return "interval";
    case crMode:
        return "mode";
    case crScrambler:
        return "scrambler";
    case crChannel:
        return "channel";
    case crPhaseReset:
        return "PhaseReset";
    case crLogin:
        return "Login";
    case crReadNVS:
        return "readNVS";
    }
    return nullptr;
}

std::string BoolText(bool b) {
    return b ? "True" : "False";
}

std::string DateText(TDateTime dt) {
    return DateTimeToStr(dt, DefaultFormatSettings());
}

} // namespace

// Code 1 has no enumerator but counts as success, so it is answered before the lookup. Codes 45 to
// 48 pass the range check, find no case and end in the fallback text.
std::string ResultToText(int code) {
    if (code == 1) return "OVN_No_Err";
    // The enum is stored in one byte, so the range is checked before the cast: 256 would otherwise
    // become 0 and read as OVN_No_Err.
    const char* name = code >= 0 && code <= 255 ? NameOf(static_cast<OVN_Result>(code)) : nullptr;
    return name ? name : "kein OVN_Result";
}

std::string CmdResponseToText(int kind) {
    // The same guard against one-byte wrapping: without it 256 would read as "none". An unused
    // value such as 8 gives "unknown 8".
    const char* name = kind >= 0 && kind <= 255 ? NameOf(static_cast<TOVN_CmdResponse>(kind)) : nullptr;
    return name ? name : "unknown " + std::to_string(kind);
}

void ClearChannelValues(TChannelValues& values) {
    values.fill(0.0);
}

std::string ChannelValuesToText(const TChannelValues& values) {
    const char sep = DefaultFormatSettings().DecimalSeparator;
    std::string text;
    // The blank after each number keeps the values apart even when the decimal separator is a
    // comma.
    for (const double v : values)
        text += FloatToGeneralText(v, sep) + ' ';
    return text;
}

void TOVN_BufferStatistic::Clear() {
    *this = TOVN_BufferStatistic{};
}

// High is the peak since the buffer was last empty, AllTimeHigh the peak since the last overflow
// or Clear. The amounts 10, 50, 0, 30 leave High at 30 and AllTimeHigh at 50.
void TOVN_BufferStatistic::SetAmount(std::uint32_t amount) {
    Amount = amount;
    if (amount == 0)
        High = 0;
    else if (amount > High)
        High = amount;
    // Merely reaching the old record again changes neither the date nor the flag.
    if (High > AllTimeHigh) {
        AllTimeHigh = High;
        AllTimeHighDate = CurrentDateTime();
        AllChanged = true;
    }
}

// An overflow restarts the all-time peak but leaves High alone. With High at 50, a following
// SetAmount(20) therefore records 50 as the new peak, while SetAmount(0) clears High and records
// nothing.
void TOVN_BufferStatistic::AddOverflow() {
    ++Overflows;
    OverflowDate = CurrentDateTime();
    AllTimeHigh = 0;
    AllTimeHighDate = 0.0;
    AllChanged = true;
}

// Reading consumes the flag, so of several readers only the first learns of a change.
bool TOVN_BufferStatistic::TakeAllChanged() {
    const bool changed = AllChanged;
    AllChanged = false;
    return changed;
}

// The change flag is copied as well and stays set in the source, so both records can report the
// same change.
void TOVN_BufferStatistic::Assign(const TOVN_BufferStatistic& source) {
    *this = source;
}

std::string TOVN_BufferStatistic::ToText() const {
    // The first Date belongs to the all-time peak, the second to the last overflow.
    return "Amount=" + UIntToGroupedStr(Amount, '.') + ", High=" + UIntToGroupedStr(High, '.') +
           ", AllTimeHigh=" + UIntToGroupedStr(AllTimeHigh, '.') + ", Date=" + DateText(AllTimeHighDate) +
           ", AllChanged=" + BoolText(AllChanged) + ", Overflows=" + std::to_string(Overflows) +
           ", Date=" + DateText(OverflowDate);
}

// Assigning a fresh record brings back the member defaults, among them -1 for DeviceMs, which
// SetDeviceMs relies on.
void TOVN_Statistics::Clear() {
    *this = TOVN_Statistics{};
}

// Only ServerRunning survives a restart; the client count and the server data text are cleared
// with the rest. It has to be saved before Clear and put back afterwards.
void TOVN_Statistics::Restart() {
    const bool serverRunning = ServerRunning;
    Clear();
    ServerRunning = serverRunning;
    RunningSince = CurrentDateTime();
}

void TOVN_Statistics::AddTotalBytes(std::int64_t n) {
    TotalBytes += n;
}

void TOVN_Statistics::AddReSync() {
    ++ReSyncs;
    LastReSync = CurrentDateTime();
}

void TOVN_Statistics::SetDeviceMs(std::int64_t ms) {
    // The first value is kept until Clear or Restart, because -1 stands for not yet set; later
    // calls have no effect.
    if (DeviceMs == -1) DeviceMs = ms;
}

// The server fields are not part of this text.
std::string TOVN_Statistics::ToText() const {
    return "ReceiveBuffer: " + ReceiveBuffer.ToText() + ", TotalBytes=" + IntToGroupedStr(TotalBytes, '.') +
           " TransmitBuffer: " + TransmitBuffer.ToText() + " ReSyncs=" + std::to_string(ReSyncs) + " at " +
           DateText(LastReSync) + " RunningSince " + DateText(RunningSince) +
           " DeviceMs=" + IntToGroupedStr(DeviceMs, '.');
}
