#pragma once

// Result codes of every device, source and session operation, the awaited
// command answers, per-channel value arrays and the buffer statistics.

#include <array>
#include <cstdint>
#include <string>

#include "core/App_CommonTypes.h"

// Values 1 and 45 to 48 have no name: 1 reads as success, 45 to 48 come from the
// network-counter library mapping.
enum OVN_Result : std::uint8_t {
    OVN_No_Err = 0,
    OVN_No_Err_Recovered = 2,
    OVN_System_Err = 3,
    OVN_Err_BadFormat = 4,
    OVN_Err_BadFormatIgnore = 5,
    OVN_Err_ReceiveBufferCleared = 6,
    OVN_Err_ReceiveBufferOverflow = 7,
    OVN_Err_DataTransferInterrupted = 8,
    OVN_DLL_internalError = 9,
    OVN_CmdIgnored = 10,
    OVN_WriteError = 11,
    OVN_DeviceNotConnected = 12,
    OVN_DeviceNotFound = 13,
    OVN_TooManyUser = 14,
    OVN_HardwareFault = 15,
    OVN_Err_Exception = 16,
    OVN_Err_SourceNotFound = 17,
    OVN_Err_DeviceResetted = 18,
    OVN_CAN_Err = 19,
    OVN_Err_EndOfFile = 20,
    OVN_FTDI_ConfigError = 21,
    OVN_FTDI_LoadError = 22,
    OVN_FTDI_ReadError = 23,
    OVN_FTDI_VCPError = 24,
    OVN_Err_ServerDown = 25,
    OVN_RpcCallFailed = 26,
    OVN_RpcCallDenied = 27,
    OVN_RpcResponseBadFormat = 28,
    OVN_ServerNotConnected = 29,
    OVN_NetworkNotConnected = 30,
    OVN_SocketError = 31,
    OVN_Err_CreateServerFailed = 32,
    OVN_Err_StartServerFailed = 33,
    OVN_Err_StopServerFailed = 34,
    OVN_Err_ConnectFailed = 35,
    OVN_Err_RequestTimeout = 36,
    OVN_Err_RequestDenied = 37,
    OVN_Err_RequestFailed = 38,
    OVN_Err_ReceiveServerFailed = 39,
    OVN_Err_RepeatRequest = 40,
    OVN_Err_PingFailed = 41,
    OVN_Err_Reconnected = 42,
    OVN_Err_Disconnected = 43,
    OVN_Err_AlreadyConnected = 44,
    OVN_Err_NoWatch = 49,
    OVN_Err_WatchErrorMsg = 50,
};

// The answer a device waits for after a command.
enum TOVN_CmdResponse : std::uint8_t {
    crNone = 0,
    crInterval = 1,
    crMode = 2,
    crScrambler = 3,
    crChannel = 4,
    crPhaseReset = 5,
    crLogin = 6,
    crReadNVS = 7,
};

std::string ResultToText(int code);
std::string CmdResponseToText(int kind);

constexpr int OVN_ChannelCount = 24;
// Channel 1 is element 0.
using TChannelValues = std::array<double, OVN_ChannelCount>;

void ClearChannelValues(TChannelValues& values);
// Each value in general form followed by a blank; for logging calibration factors.
std::string ChannelValuesToText(const TChannelValues& values);

// Fill level of one buffer. No lock: the owner of the buffer guards it.
struct TOVN_BufferStatistic {
    std::uint32_t Amount = 0;
    std::uint32_t High = 0;
    std::uint32_t AllTimeHigh = 0;
    TDateTime AllTimeHighDate = 0.0;
    bool AllChanged = false;
    std::int32_t Overflows = 0;
    TDateTime OverflowDate = 0.0;

    void Clear();
    void SetAmount(std::uint32_t amount);
    void AddOverflow();
    bool TakeAllChanged();
    void Assign(const TOVN_BufferStatistic& source);
    std::string ToText() const;
};

struct TOVN_Statistics {
    TOVN_BufferStatistic ReceiveBuffer;
    std::int64_t TotalBytes = 0;
    // The counter's own transmit buffer, as the counter reports it.
    TOVN_BufferStatistic TransmitBuffer;
    std::int32_t ReSyncs = 0;
    TDateTime LastReSync = 0.0;
    TDateTime RunningSince = 0.0;
    std::int64_t DeviceMs = -1;
    bool ServerRunning = false;
    std::int32_t ServerClientCount = 0;
    std::string ServerDataText;

    void Clear();
    void Restart();
    void AddTotalBytes(std::int64_t n);
    void AddReSync();
    void SetDeviceMs(std::int64_t ms);
    std::string ToText() const;
};
