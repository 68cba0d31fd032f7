#pragma once

// The abstract device: the contract between a transport (serial, USB, network
// module, file, simulator, network counter, TCP) and the report device that
// frames its byte stream. A transport thread fills the receive and tools rings;
// the report thread reads them through the peek/confirm/read operations.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/App_CommonTypes.h"
#include "core/CircularBuffer.h"
#include "core/OVN_CommonTypes.h"
#include "core/OVN_DeviceInfo.h"
#include "core/OVN_RSXSettings.h"
#include "protocol/OVN_Commands.h"

class TCircularBuffer;
class TOVN_Event;
class TOVN_ReportDevice;

// Start state of the counter as its first time stamp tells.
enum TOVN_DeviceStartState : std::uint8_t {
    dssUnknown = 0,
    dssColdStart = 1,
    dssWarmStart = 2,
};
// "unknown", "ColdStart", "WarmStart"; empty for other values.
std::string DeviceStartStateToText(std::uint8_t state);

// Milliseconds of a monotonic clock; replaceable so that command pacing can be
// tested without sleeping.
using TOVN_TickSource = std::function<std::uint64_t()>;

// Told about every blocking wait for received bytes, on the waiting thread:
// the report device lets go of its command lock for the wait, so that a
// command from another thread is queued at once.
class IReceiveWaitListener {
public:
    virtual ~IReceiveWaitListener() = default;
    // Returns what WaitEnded gets back.
    virtual int WaitStarts() = 0;
    virtual void WaitEnded(int token) = 0;
};

class TOVN_BaseDevice {
public:
    // receiveEvent is borrowed; without one the device makes its own. A
    // subclass passes its type here when the ring size depends on it (the
    // network module gets the larger receive ring).
    TOVN_BaseDevice(std::int32_t logId, std::int32_t index, TOVN_Event* receiveEvent, bool resetEventWhenEmpty,
                    TOVN_DeviceType deviceType = OVN_Serial);
    virtual ~TOVN_BaseDevice();
    TOVN_BaseDevice(const TOVN_BaseDevice&) = delete;
    TOVN_BaseDevice& operator=(const TOVN_BaseDevice&) = delete;

    // Readable device name for "Device=" texts; the class name in the base.
    virtual std::string ToString() const;

    virtual void GetHostName(std::string& text);
    virtual void GetIPAddress(std::string& text);
    virtual void SetDeviceStartState(std::uint8_t state);
    virtual void SetReceivedSec(std::uint32_t value);
    virtual void SetReferenceClockError(bool flag);
    virtual std::int32_t GetSerialNumberValue();
    virtual void SetLowLevelLog(bool flag);
    // Each transport notices a closed or silent connection here and sets the error state.
    virtual void CheckDeviceClosed() = 0;
    virtual std::int32_t GetPendingCmdsCount();
    virtual void SetBlockingIO(bool flag);
    virtual void SetReadTimeoutMs(std::uint32_t ms);
    virtual std::int32_t GetDelayNextCmdMs();
    virtual void SetDelayNextCmdMs(std::int32_t ms);
    virtual void DeleteCommands();
    virtual void ResetDevice();
    virtual void SetDeviceBufferAmount(std::uint32_t count);
    virtual void ClearError();
    virtual void ClosePort() = 0;
    virtual bool OpenPort(std::string& errorText) = 0;
    // Any thread, while OpenPort runs on another: the open gives up where it
    // waits for a peer (and fails), instead of waiting its time out. A device
    // whose open never waits long keeps this default, which does nothing.
    virtual void CancelOpen() {}

    // Receive path. A read or peek gives exactly the asked bytes or nothing; a
    // peek never consumes. With BlockingIO an empty result waits once for the
    // receive event, at most ReadTimeoutMs.
    virtual void DeviceRead(std::string& data, std::uint8_t length);
    virtual bool DeviceWrite(const std::string& cmd) = 0;
    virtual void ToolsRead(std::string& data, std::uint8_t length);
    void ReadToolsBuffer(std::string& data, std::uint8_t length);
    virtual bool ConfirmPeekedData(std::uint16_t count);
    virtual void PeekData(std::string& data, std::int32_t count);
    virtual bool PeekChar(std::uint8_t& b);
    // A whole frame straight from the receive ring in one hold (see
    // TCircularBuffer::PeekFrame), for USB HID and CDC only: their peeks and
    // confirms add nothing while the ring holds the bytes asked for. False,
    // with nothing logged or waited for, when the frame is not there whole or
    // the transport is another one: the caller then takes the peeks above.
    bool PeekRingFrame(std::string& frame, std::size_t (*length)(std::uint8_t, std::uint8_t));
    // After a frame from PeekRingFrame: its confirmation and the byte behind
    // it in one hold (TCircularBuffer::ConfirmFrame).
    TFrameEnd ConfirmRingFrame(std::uint16_t count, std::uint8_t& next);
    virtual bool IsSameDevice(const TOVN_BaseDevice* other) const;
    // A played-back file noted a time stamp; only file devices care.
    virtual void SetTimestampReceived(bool received);
    // The next value of a network counter: NaN when none is pending. Only
    // the network-counter device has values to give.
    virtual OVN_Result GetData(double& value);

    std::uint32_t GetReceiveAmount() const;
    bool TakeBufferCleared();
    bool WaitReceiveEvent();
    // Runs a transport read that may block (a port read in the reading thread)
    // with the listener told, as around WaitReceiveEvent.
    void RunBlockingRead(const std::function<void()>& read);
    // listener is borrowed until it is removed again (RemoveReceiveWaitListener).
    void SetReceiveWaitListener(IReceiveWaitListener* listener);
    // Removes listener only when it is the one installed.
    void RemoveReceiveWaitListener(IReceiveWaitListener* listener);
    bool IsInUse() const;
    // Everything the tools ring holds, in chunks of at most 255 bytes.
    std::string ReadAllToolsData();

    // Command pacing.
    void SetCmdResponse(TOVN_CmdResponse k);
    void SetLastCommand(const std::string& c);
    std::string GetLastCommand() const;
    std::uint64_t GetLastCommandTick() const;
    static bool Is7020Cmd(const std::string& c);
    static bool IsChannelCmd(const std::string& c);
    static bool IsReadNVSCmd(const std::string& c);

    // Errors. The transport thread sets them while the report thread takes
    // them, so they are reached through these calls only.
    OVN_Result GetErrorCode() const;
    std::string GetErrorText() const;
    std::int32_t GetOSError() const;
    // Code and text; the operating-system number stays as it is.
    void SetError(OVN_Result code, const std::string& text);
    // A system error: OVN_System_Err, the number, and context + ": (" + number + ")=" + description.
    void SetOSError(std::int32_t number, const std::string& context, const std::string& description);
    void SetOSError(std::int32_t number, const std::string& context);
    // A system error whose text is already complete (a transport thread's own text).
    void SetSystemError(std::int32_t number, const std::string& text);
    // Takes the pending error and clears it in one step, so that an error set
    // by the transport thread meanwhile is neither lost nor reported twice.
    OVN_Result TakeError(std::string& text);

    void SetPHMReportHeader(std::uint16_t w);
    void SetDemoData(bool b);
    void ContextTool(bool b);
    void SetUserID(std::uint8_t u);
    void SetPeerType(TOVN_PeerType p);

    // Identity of the counter, its flash block and its calibration and
    // correction data (OVN_DeviceIdentity.cpp).
    void SetSerialNumberValue(std::int32_t value);
    void SetFirmwareVersionNumber(std::int32_t value);
    void SetESPFirmwareVersion(std::int32_t major, std::int32_t minor);
    void SetFFPGAVersion(const std::string& text);
    void SetHardFeature(std::uint16_t w);
    void SetHardFeature32(std::uint32_t w);
    void SetCFUserID(std::uint8_t u);
    std::uint8_t GetCFUserID() const { return CFUserID; }
    // Null while the serial number is unknown.
    std::unique_ptr<TOVN_DeviceInfo> GetDeviceInfo() const;
    // data: the 16 bytes of a connected-users report.
    void SetUserConnected(const std::string& data);
    void GetConnectedUsersText(std::string& text, const std::string& data, const std::string& own) const;
    void CheckTimeStampBytes(const std::string& bytes);
    // One step of the flash block read; called again until FlashReadStatus is 3.
    void ReadFlash();
    void SetCalibFactorFloatToInt(std::int32_t factor);
    bool SetCalibrationDataString(const std::string& text);
    void SetCalibrationData(const TChannelValues& values);
    // Asks for correction-data slice RSXReadCount + 1 through rd (borrowed).
    virtual bool ReadRSXData(TOVN_ReportDevice* rd);
    void Check7902Report(std::string& result, const std::string& payload);
    void SetRSXData(const TRSXSettings& settings);
    bool SetRSXDataString(const std::string& text);

    bool IsSerialDevice() const { return DeviceType == OVN_Serial; }
    bool IsUsbDevice() const { return DeviceType == OVN_HID || DeviceType == OVN_CDC; }
    bool IsRemoteDevice() const { return DeviceType == OVN_Remote; }
    bool IsCANDevice() const { return DeviceType == OVN_CAN_Torin; }
    std::string GetComPortName() const;

    // Recording of the received byte stream. SaveBinaryData throws
    // std::system_error when the file cannot be created or opened.
    bool SaveBinaryData(const std::string& fileName);
    // True when a recording was running.
    bool StopSaveBinaryData();
    void WriteBinaryData(std::string_view data, std::size_t count);

    TOVN_Statistics GetStatistics();
    // A new connection: its counts start again from now (the server state stays).
    void RestartStatistics();
    void ClearTransmitBufferStatistic();
    void AddTotalBytes(std::int64_t n);
    void AddReSync();
    void AddTransmitBufferOverflow();
    void UpdateRunningSince(std::int64_t ms);
    std::uint32_t GetTransmitBufferAmount() const;
    void IncReceivedCount() { ++ReceivedReportCount; }

    void WaitSleep(std::uint32_t ms);

    void SetTickSource(TOVN_TickSource source);
    std::uint64_t TickNow() const;

    std::int32_t LogId;
    std::int32_t CalibFactorFloatToInt = 0;
    std::atomic<TOVN_CmdResponse> CmdResponse{crNone};
    std::atomic<std::uint16_t> PHMReportHeader{0xFFFF};
    // Fourth byte of the last command that began $85 $45 $62; 255 otherwise.
    std::atomic<std::uint8_t> LastNVSIndex{0};
    std::atomic<bool> ToolsContext{false};
    std::atomic<std::uint8_t> DeviceStartState{dssUnknown};
    std::atomic<bool> ReferenceClockError{false};
    std::atomic<std::uint8_t> UserID{255};
    std::int32_t ESPFirmwareMajor = -1;
    std::int32_t ESPFirmwareMinor = -1;
    std::atomic<std::int32_t> FirmwareVersion{0};
    std::uint8_t FlagVersion = 255;
    const std::int32_t Index;
    std::atomic<std::uint16_t> HardFeature{0};
    // Written by the transport threads, read by the sessions' threads.
    std::atomic<std::uint32_t> HardFeature32{0};
    std::atomic<bool> Opt7019{false};
    std::string ConnectedText;
    std::atomic<bool> DemoData{false};
    std::atomic<bool> LowLevelLog{false};
    // The report device through which correction data are being read; borrowed.
    TOVN_ReportDevice* RSXReportDevice = nullptr;
    std::int32_t RSXReadCount = 0;
    std::int32_t LastRSXReadCount = -1;
    // Requests repeated for a slice the counter answered as not stored.
    std::int32_t RSXEmptyRepeats = 0;
    TRSXSettings RSXSettings;
    std::uint8_t FlashReadLength = 0;
    std::int32_t FlashReadStatus = 0;
    std::uint64_t FlashReadStartTick = 0;
    TFormatSettings FormatSettings;
    std::uint8_t FPGAType = 0;
    std::string FPGAVersion;
    const bool ResetEventWhenEmpty;
    bool OwnsReceiveEvent = false;
    TOVN_Event* ReceiveEvent = nullptr;
    std::atomic<std::uint32_t> ReceivedSec{0};
    std::unique_ptr<TCircularBuffer> ReceiveBuffer;
    bool FlashDataValid = false;
    std::unique_ptr<TCircularBuffer> ToolsBuffer;
    // The recording takes raw transfer blocks instead of report bytes.
    std::atomic<bool> SaveRawData{false};
    std::atomic<std::uint8_t> CFUserID{255};
    std::string DevicePath;
    TOVN_DeviceType DeviceType = OVN_Serial;
    std::atomic<std::int32_t> ChannelCount{0};
    std::atomic<std::uint32_t> RepeatPosition{0};
    std::atomic<TOVN_PeerType> PeerType{ptUnknown};
    std::atomic<std::int32_t> ReceivedReportCount{0};
    std::atomic<bool> ResetCmdSent{false};
    std::atomic<std::int32_t> SerialNumberValue{-1};
    std::string FlashData;
    std::atomic<bool> PortOpened{false};
    std::atomic<bool> ForcedClose{false};
    std::atomic<bool> BlockingIO{false};
    // The report device may hand a command straight to DeviceWrite while its
    // command list is empty; otherwise it queues the command for its read turn.
    std::atomic<bool> DirectWrite{false};
    std::atomic<std::uint32_t> ReadTimeoutMs{200};

private:
    std::unique_ptr<TOVN_Event> FOwnedEvent;
    TOVN_TickSource FTickSource;
    std::atomic<IReceiveWaitListener*> FWaitListener{nullptr};

    // Error state, last command and the command delay are written by the
    // transport thread and read by the report thread.
    mutable std::mutex FStateLock;
    OVN_Result FErrorCode = OVN_No_Err;
    std::int32_t FOSError = 0;
    std::string FErrorText;
    std::string FLastCommand;
    std::uint64_t FLastCommandTick = 0;
    std::int32_t FDelayNextCmdMs = 0;
    std::uint64_t FDelayNextCmdStart = 0;

    mutable std::mutex FStatLock;
    TOVN_Statistics FStatistics;

    // The recording is started and stopped by the GUI thread while the
    // transport thread writes into it.
    mutable std::mutex FRecordLock;
    int FBinaryFile = -1;
};
