#pragma once

// The shared CDC thread: the single reader and writer of one physical USB CDC
// counter. Up to four users (one TOVN_UsbDevice per session) share it; the
// thread sends their queued commands one at a time, switching the counter to
// the user a command belongs to, and routes every received block (ColdFire)
// or transmit report (ESP32) to the receive or tools ring of its user.
//
// Lifetime: the thread is created by the USB device that opens the counter
// first (its owner), joined and freed by whichever user is the owner when it
// ends. Users that leave are taken out under Lock; after RemoveDevice returns
// the thread never touches that device again.

#include "devices/usb/OVN_LibUsbBackend.h"
#include "devices/usb/OVN_UsbThreadApi.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

class TOVN_UsbDevice;
class TOVN_LibUsbDeviceCDC;
struct TCDCHeaderBlock;
struct TTransmitReport;

// Monotonic milliseconds and the pauses of the command path; replaceable so
// that the 5 ms switch waits, the login wait and the reconnect watch can be
// driven without waiting. Empty members take the system clock and sleep.
struct TOVN_UsbThreadTiming {
    std::function<std::uint64_t()> Now;
    std::function<void(std::uint32_t ms)> Sleep;
};

class TOVN_UsbThread final : public TOVN_UsbThreadApi {
public:
    // Opens the counter of owner (borrowed). A thread created suspended never
    // runs its loop: its owner drives it with PumpCommand and Read.
    TOVN_UsbThread(TOVN_UsbDevice* owner, bool isReconnected, bool createSuspended,
                   IUsbBackend& backend = GetLibUsbBackend(), TOVN_UsbThreadTiming timing = {});
    ~TOVN_UsbThread() override;
    TOVN_UsbThread(const TOVN_UsbThread&) = delete;
    TOVN_UsbThread& operator=(const TOVN_UsbThread&) = delete;

    bool IsTerminated() const override { return FTerminated.load(); }
    void Terminate() override { FTerminated = true; }
    TOVN_UsbDevice* GetOwner() const override { return FOwner.load(); }
    void WithOwner(const std::function<void(TOVN_UsbDevice* owner)>& fn) override;
    void WithLock(const std::function<void()>& fn) override;
    std::int32_t GetLastError() const override { return FLastError.load(); }
    std::string GetLastErrorText() const override;

    bool HasDevice(TOVN_UsbDevice* device) override;
    std::int32_t AddDevice(TOVN_UsbDevice* device) override;
    std::int32_t RemoveDevice(TOVN_UsbDevice* device) override;

    bool OpenUSB();
    bool GetUSBOpened() override;
    void CloseUSB() override;
    void Close() override;
    void WithHandle(const std::function<void(TOVN_LibUsbDeviceCDC* handle)>& fn) override;
    void SetDeviceResetted();

    bool Read() override;
    bool PumpCommand() override;

    void AddCommand(const std::string& entry, TOVN_UsbDevice* sender) override;
    void DeleteCommands(TOVN_UsbDevice* device) override;
    std::int32_t GetPendingCommandCount() const override { return FCommandCount.load(); }
    void RequestHardFeature() override;

    void LogDevices();
    void LogNewDevices();

    // Snapshots for callers that show or check the thread's state.
    std::int32_t GetDeviceCount() const { return DeviceCount.load(); }
    std::int32_t GetLogId() const { return LogId.load(); }
    // The user bound to slot 1 to 4, or null.
    TOVN_UsbDevice* GetBoundDevice(int slot) const;
    std::vector<TOVN_UsbDevice*> GetNewDevices() const;
    std::vector<std::string> GetMissingDisconnects() const;
    // Queued entries in order: the bytes, or the "UserID=" text of a disconnect.
    std::vector<std::string> GetCommands() const;
    std::int32_t GetTimeoutCountLimit() const { return FTimeoutCountLimit; }
    std::uint8_t GetClosedDevices() const;
    bool IsIgnoringData(int slot) const;
    bool IsHardFeatureRequested() const { return HardFeatureRequested.load(); }
    bool IsConnectedUsersRequested() const { return ConnectedUsersRequested.load(); }

    // The largest block body a ColdFire counter sends; longer ones are damaged.
    static constexpr std::uint32_t MaxCDCBlockSize = 1024;

private:
    // One bulk read; Handle is false when there was no handle to read from.
    struct TTransfer {
        bool Handle = false;
        bool Ok = false;
        std::uint32_t Count = 0;
        int Error = 0;
        std::string ErrorText;
    };

    struct TCommand {
        std::string Entry;
        TOVN_UsbDevice* Sender; // borrowed; null for a disconnect order
        std::uint64_t Id;
    };

    void Execute();
    bool OwnerIsESP();
    void Fail(const std::string& text);
    // Terminates and writes the banner on the report log.
    void StopThread();
    void SetLastError(std::int32_t code, const std::string& text);
    void ClearLastError();
    // Reads without data, after the pending-command rule of each reader.
    void CountReadWithoutData(bool esp);

    bool Open_Linux();
    TTransfer ReadTransfer(std::span<std::uint8_t> buffer);
    // The first new user the counter did not refuse: the target of data that
    // belongs to no slot. Lists the users when there is none.
    TOVN_UsbDevice* NewUserWithSlotLeft(const std::string& notFound);
    bool IsUser(const TOVN_UsbDevice* device) const;
    void SetNewOwner(TOVN_UsbDevice* device, TOVN_UsbDevice* leaving);
    TOVN_UsbDevice* HighestBoundOrNew() const;
    void DropCommandsOf(TOVN_UsbDevice* device);
    void EraseCommand(std::uint64_t id);
    bool IsQueued(const std::string& text) const;

    // Command path.
    void SendNextCommand();
    bool SwitchToUser(TOVN_UsbDevice* sender);
    bool SendCommandDisconnect(int slot);
    bool SendCommandIntern(TOVN_UsbDevice* sender, const std::string& entry);
    void SetAwaitedResponse(TOVN_UsbDevice* sender, const std::string& cmd);

    // ColdFire blocks.
    void ReadCDCBlock();
    TOVN_UsbDevice* BindCDCUser(int slot);
    bool ReadCDCBody(const std::string& first, std::uint32_t size, std::string& body, TOVN_UsbDevice* target,
                     const TCDCHeaderBlock& header);
    void DeliverCDCPayload(TOVN_UsbDevice* target, int slot, bool tools, std::string payload);

    // ESP32 transmit reports.
    bool ReadESP();
    void ReadESPNoReceive();
    // Works through PendingReport and the read's bytes; true when a report was accepted.
    bool AssembleESP(const std::uint8_t* data, std::size_t count);
    bool ProcessESPReport(const TTransmitReport& report);
    void RouteESPReport(const TTransmitReport& report, TOVN_UsbDevice* target, int slot);
    void ConfirmESPResponse(TOVN_UsbDevice* target, std::uint16_t oldHeader, std::uint16_t newHeader);
    void DisconnectOrphans();
    void SetHardFeatureOfAll(std::uint32_t value);

    // Writes into a user's receive ring; a full ring is cleared as an
    // overflow and written again. Nothing is written for empty data.
    void WriteRing(TOVN_UsbDevice* target, const std::string& data, bool insert,
                   const std::string& overflowText = std::string());
    // Writes into a user's tools ring; a full ring is cleared as an overflow.
    // Nothing is written for an empty payload.
    void WriteTools(TOVN_UsbDevice* target, const std::string& payload);
    void LogTo(const TOVN_UsbDevice* target, const std::string& text, bool error = false);
    void LogLowLevel(const TOVN_UsbDevice* target, const std::string& text);

    IUsbBackend& FBackend; // borrowed: the process-wide context unless a test gives another
    TOVN_UsbThreadTiming FTiming;

    // Guards the user lists, the owner, the queue and the replacement of the
    // handle. Re-entrant: the command path and the readers call the listings.
    mutable std::recursive_mutex Lock;
    // Held around every transfer, so that the handle is never freed under one.
    // Taken after Lock, never the other way round.
    std::mutex FHandleLock;
    // Serialises the read steps of the loop and of a driving user.
    std::mutex FReadLock;

    std::atomic<std::int32_t> LogId{-1};
    std::atomic<TOVN_UsbDevice*> FOwner{nullptr};
    std::vector<TOVN_UsbDevice*> FNewDevices;
    std::array<TOVN_UsbDevice*, 5> FDevices{}; // slots 1 to 4
    std::atomic<std::int32_t> DeviceCount{0};
    TOVN_UsbDevice* CurrentUser = nullptr;
    std::uint8_t DisconnectUser = 0;
    TOVN_UsbDevice* ToolsTarget = nullptr;
    std::vector<std::string> MissingDisconnects;
    std::uint8_t FClosedDevices = 0;
    std::unique_ptr<TOVN_LibUsbDeviceCDC> FLibDeviceCDC;
    std::array<bool, 5> IgnoreDataUntilStreamInterrupted{};
    mutable std::mutex FErrorLock;
    std::string LastErrorText;
    std::atomic<std::int32_t> FLastError{0};
    std::uint64_t LoginTicks = 0;
    std::uint64_t RepeatTicks = 0;
    bool OpenErrorLogged = false;
    std::int32_t TimeoutCount = 0;
    std::int32_t FTimeoutCountLimit = 5;
    std::atomic<bool> TerminateOnTimeout{false};
    std::atomic<bool> QuietStop{false};
    std::deque<TCommand> Commands;
    std::atomic<std::int32_t> FCommandCount{0};
    std::uint64_t FNextCommandId = 0;
    bool FirstReceive = true;
    std::array<std::uint8_t, 8192> ReadBuffer{};
    std::string PendingReport;
    std::atomic<bool> IsReconnected{false};
    std::atomic<bool> HardFeatureRequested{false};
    std::atomic<bool> ConnectedUsersRequested{false};

    std::atomic<bool> FTerminated{false};
    std::thread FThread;
};

// How the USB devices get their CDC thread; installed at program start.
TOVN_UsbThreadFactory MakeUsbThreadFactory(IUsbBackend& backend = GetLibUsbBackend(),
                                           TOVN_UsbThreadTiming timing = {});
void InstallUsbThreadFactory();
