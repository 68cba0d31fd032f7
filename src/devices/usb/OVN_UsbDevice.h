#pragma once

// A counter attached over USB: HID (its own reader thread) or CDC (the CDC
// thread shared by up to four users of one physical counter). A USB counter is
// identified by vendor id, product id and its full serial-number string.

#include "devices/OVN_BaseDevice.h"
#include "devices/usb/OVN_LibUsbBackend.h"
#include "devices/usb/OVN_LibUsbClasses.h"
#include "devices/usb/OVN_UsbThreadApi.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class THIDThread;

enum TOVN_UsbLoginState : std::uint8_t {
    waitBufferCleared = 0,
    waitVersion = 1,
    registered = 2,
};
// "waitBufferCleared", "waitVersion", "registered", else "unknown " + number.
std::string UsbLoginStateToText(int state);

// What the enumeration learnt of one attached counter.
struct TOVN_UsbDeviceInfo {
    TOVN_DeviceType DeviceType = OVN_HID;
    std::string Path;
    std::uint16_t VID = 0;
    std::uint16_t PID = 0;
    std::string SerialNumber;
    std::string Product;
    std::string Manufacturer;
};

class TOVN_UsbDevice : public TOVN_BaseDevice {
public:
    // Backend is borrowed: the process-wide USB context unless a test gives another.
    TOVN_UsbDevice(std::int32_t LogId, std::int32_t Index, TOVN_Event* ReceiveEvent, bool BufferFlag,
                   const TOVN_UsbDeviceInfo& Info, IUsbBackend& Backend = GetLibUsbBackend());
    static std::unique_ptr<TOVN_UsbDevice> CreateFromDevice(std::int32_t LogId, std::int32_t Index,
                                                            TOVN_Event* ReceiveEvent, bool BufferFlag,
                                                            const TOVN_UsbDevice& Source);
    ~TOVN_UsbDevice() override;

    // Identity.
    bool IsStateValid() const { return !SerialNumber.empty(); }
    std::string GetDisplayName() const;
    bool IsBootloader() const;
    std::string GetUserText() const;
    // The serial number without the friendly name.
    std::string GetSerialPart() const;
    bool IsPortClosed() const;
    bool IsUsbAttached();
    // The same physical counter: same ids and the same full serial string.
    bool IsSamePhysicalDevice(const TOVN_UsbDevice& other) const;

    // Overrides of the abstract device.
    std::string ToString() const override;
    std::int32_t GetSerialNumberValue() override;
    void CheckDeviceClosed() override;
    std::int32_t GetPendingCmdsCount() override;
    void SetReadTimeoutMs(std::uint32_t ms) override;
    std::int32_t GetDelayNextCmdMs() override;
    void SetDelayNextCmdMs(std::int32_t ms) override;
    void DeleteCommands() override;
    void SetDeviceBufferAmount(std::uint32_t count) override;
    void ClearError() override;
    bool ReadRSXData(TOVN_ReportDevice* rd) override;
    void ClosePort() override;
    bool OpenPort(std::string& errorText) override;
    void DeviceRead(std::string& data, std::uint8_t length) override;
    bool DeviceWrite(const std::string& cmd) override;
    void ToolsRead(std::string& data, std::uint8_t length) override;
    void PeekData(std::string& data, std::int32_t count) override;
    bool PeekChar(std::uint8_t& b) override;
    bool IsSameDevice(const TOVN_BaseDevice* other) const override;

    // Closes the transport; false when the close did not work out.
    bool Close();
    bool SendStopCmd();
    void SetNotConnected();
    // Closes and reopens a dead or silent transport and asks the counter to
    // continue its stream; the outcome is left in PortOpened, the error and the flags.
    void RecoverFromUSBError();

    // CDC transport.
    bool CDCOpen(bool ClearBuffer);
    bool CDCClose(bool WaitForStop);
    // True when the CDC thread is gone (and has been freed by its owner).
    bool CDCCheckThreadEnd();
    void CDCRead(std::string& data, std::uint8_t count);
    bool CDCWrite(const std::string& cmd);
    TOVN_UsbThreadApi* GetUsbThread() const { return UsbThread.load(); }

    // HID transport.
    bool HIDOpen();
    bool HIDClose();
    void HIDStartThread();
    void HIDCloseThread();
    bool HIDReadOneReport(std::uint32_t& BytesRead);
    bool HIDReadReport(std::string& Report);
    bool HIDWriteReport(const std::string& Chunk);
    void HIDReadData(std::string& Data, std::uint8_t Count);
    bool HIDWrite(const std::string& Command);
    int GetHIDReportSize() const { return HIDWriteSize; }
    THIDThread* GetHIDThread() const { return HIDThread.get(); }
    // HID end check: true when the transport is dead or silent.
    bool HIDCheckThreadEnd();

    // Called by the CDC thread.
    void SetLoginState(TOVN_UsbLoginState state);
    void SetRepeatPosition(std::uint32_t position) { RepeatPosition.store(position); }
    void SetResetCmdSet();
    void SetBufferOverflow();
    void SetTooManyUsers();
    void SetMultiUSB();
    void SetDeviceResetted();
    void SetReconnectFailed(bool deviceRestarted, bool bufferCleared);
    bool SetTimeouts(TOVN_LibUsbDeviceCDC* handle);

    std::atomic<TOVN_UsbLoginState> LoginState{waitBufferCleared};
    std::unique_ptr<TOVN_LibUsbDeviceHID> HIDDevice;
    std::string FriendlyName;
    const std::string SerialNumber;
    const std::string Product;
    const std::string Manufacturer;
    const std::uint16_t PID;
    const std::uint16_t VID;
    std::atomic<bool> BufferOverflow{false};
    std::atomic<bool> TooManyUsers{false};
    std::atomic<std::int32_t> InterruptCount{0};
    std::atomic<double> LastInterruptTime{0.0};
    std::atomic<bool> MultiUSB{false};
    std::atomic<bool> StopSent{false};
    std::atomic<bool> RecoverNeeded{false};
    std::atomic<bool> Slave{false};
    std::atomic<bool> DeviceResetted{false};
    std::atomic<bool> NotConnectedLogged{false};
    std::atomic<bool> OpenErrorLogged{false};
    std::atomic<bool> ClosedByRecover{false};
    std::atomic<bool> RecoverIsRunning{false};
    std::atomic<bool> Reconnected{false};
    std::atomic<std::int32_t> ReconnectTimeoutMs{7000};
    std::atomic<std::uint64_t> ReconnectTick{0};
    std::atomic<bool> Closing{false};
    std::atomic<bool> IgnoreFirstVersionCmd{false};
    // An owner that could not reopen a counter that is still attached tries
    // again on this schedule: at most CMaxOwnerReopenRetries attempts,
    // CReopenRetryIntervalMs apart (ticks of TickNow).
    static constexpr std::int32_t CMaxOwnerReopenRetries = 10;
    static constexpr std::uint64_t CReopenRetryIntervalMs = 2000;
    std::atomic<std::int32_t> ReopenRetryCount{0};
    std::atomic<std::uint64_t> ReopenRetryTick{0}; // earliest tick of the next attempt; 0 = at once

    // HID read state.
    std::string RawReport;
    int BytesToRead = 0;
    int HIDWriteSize = 128;
    std::int32_t LastReadPointer = -1; // low 16 bits of the last read pointer
    // Stream bytes of a tools-context report beyond what the last read asked for.
    std::string ToolsReport;
    std::string ToolsWritePending;
    std::string LastReportDump;

private:
    enum class THandlers { None, CDC, HIDTools, HIDThread };

    bool IsOwnerOfThread() const;
    TOVN_UsbDevice* ThreadOwner() const;
    std::string OpenErrorText() const;
    std::string LoginCommand() const;
    // Frees a thread this device owns, or forgets a thread it only used.
    void ReleaseThread(bool stopFirst);
    bool WaitForThreadEnd(int retries);
    int CloseRetries() const;

    // End checks and recovery (OVN_UsbRecovery.cpp).
    void CDCThreadEnded(TOVN_UsbThreadApi* thread);
    bool CDCReconnectExpired(TOVN_UsbThreadApi* thread);
    void CountInterruption();
    void ReopenTransport();
    std::string ResumeCommand(bool& slowNext);
    void LeaveThreadAfterFailedReconnect();
    void RecoverNotReopened();

    IUsbBackend& FBackend; // borrowed
    // The shared CDC thread: owned by the device that created it (the thread's
    // owner), only used by the others. Written by the opening and closing
    // threads, read by the report thread.
    std::atomic<TOVN_UsbThreadApi*> UsbThread{nullptr};
    std::unique_ptr<THIDThread> HIDThread;
    std::atomic<THandlers> FHandlers{THandlers::None};
    // Keeps open, close and command writes from overlapping on the transport.
    std::recursive_mutex FTransportLock;
};

// The CDC threads of the program; the list does not own them.
class TOVN_UsbThreadList {
public:
    // The first running thread of the same physical device: a multi-user device
    // joins it, a single-user device gets none. Without one a new thread is
    // created with device as its owner.
    TOVN_UsbThreadApi* GetThread(TOVN_UsbDevice* device, bool IsReconnected, bool CreateSuspended);
    bool CheckThread(TOVN_UsbDevice* device);
    void RemoveThread(TOVN_UsbThreadApi* thread);
    bool IsEmpty() const;
    std::size_t Count() const;
    // The CDC thread unit installs how threads are made.
    void SetFactory(TOVN_UsbThreadFactory factory);

private:
    mutable std::mutex FLock;
    std::vector<TOVN_UsbThreadApi*> FThreads;
    TOVN_UsbThreadFactory FFactory;
};

TOVN_UsbThreadList& UsbThreadList();
