#pragma once

// A counter on a serial line (a built-in port or a USB serial adapter). The
// first read finds out who answers: a ColdFire counter is read byte-wise on the
// caller's thread by the report device's serial framing; an ESP32 module sends
// binary transmit reports, which a serial thread of this device reads into the
// receive ring while it writes the queued commands. The device also notices a
// broken, silent or vanished line, re-opens it and asks an ESP32 module to
// resend from where its stream broke off.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/App_CommonTypes.h"
#include "devices/OVN_BaseDevice.h"

class TSerialPort;
class TOVN_SerialDevice;
struct TTransmitReport;

// Reader and writer of an ESP32 peer. Its owner asks it to terminate and joins
// it; the thread itself may only ask (a device that forgets a thread from inside
// that thread joins it later).
class TOVN_SerialThread {
public:
    // device is borrowed and outlives the thread.
    explicit TOVN_SerialThread(TOVN_SerialDevice* device);
    ~TOVN_SerialThread();
    TOVN_SerialThread(const TOVN_SerialThread&) = delete;
    TOVN_SerialThread& operator=(const TOVN_SerialThread&) = delete;

    // A frame is one length byte followed by the command bytes.
    void AddCommand(const std::string& frame);
    void DeleteCommands();
    std::int32_t CommandCount();
    void SendNextCommand();

    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    // The loop has been left.
    bool Finished() const { return FFinished; }
    void Join();

    const std::int32_t LogId;
    TOVN_SerialDevice* const Device;

private:
    void Execute();

    std::mutex FLock;
    std::deque<std::string> Commands;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::thread FThread;
};

class TOVN_SerialDevice : public TOVN_BaseDevice {
public:
    static constexpr std::int32_t DefaultBaud = 115200;

    TOVN_SerialDevice(std::int32_t logId, std::int32_t index, TOVN_Event* receiveEvent, bool bufferFlag);
    TOVN_SerialDevice(std::int32_t logId, std::int32_t index, TOVN_Event* receiveEvent, bool bufferFlag,
                      const std::string& path, std::int32_t baud = DefaultBaud);
    // The path of listedDevice (an unopened device of the enumeration; borrowed).
    static std::unique_ptr<TOVN_SerialDevice> CreateFromDevice(std::int32_t logId, std::int32_t index,
                                                               TOVN_Event* receiveEvent, bool bufferFlag,
                                                               const TOVN_BaseDevice& listedDevice,
                                                               std::int32_t baud = DefaultBaud);
    ~TOVN_SerialDevice() override;

    std::string ToString() const override;
    void SetReceivedSec(std::uint32_t value) override;
    void CheckDeviceClosed() override;
    std::int32_t GetPendingCmdsCount() override;
    void SetBlockingIO(bool on) override;
    void DeleteCommands() override;
    void ClearError() override;
    void ClosePort() override;
    bool OpenPort(std::string& errorText) override;
    void DeviceRead(std::string& data, std::uint8_t length) override;
    bool DeviceWrite(const std::string& cmd) override;
    bool IsSameDevice(const TOVN_BaseDevice* other) const override;

    // CheckDeviceClosed with its answer: true when the device does not deliver.
    bool CheckLineClosed();
    bool IsPortClosed() const { return Handle == -1; }
    std::string GetPortName() const;
    bool SerialOpen();
    bool SetupComm();
    bool ConfigDCB();
    bool SetTimeouts();
    bool CloseSerialPort();
    void CheckPeer();
    void CommandWritten(const std::string& cmd);
    bool SendStopCmd();
    void SetErrorDataTransferInterrupted();
    void ResetErrorDataTransferInterrupted();

    void SerialReadAnsi(std::string& data, std::uint8_t count);
    bool SerialWrite(const std::string& data);
    // One step of the transmit-report reader; serial thread only.
    void ESPRead();

    // The thread of an ESP32 peer is running.
    bool HasThread();
    // Called by a thread that ends itself: the device forgets it and joins it later.
    void ThreadLeft(TOVN_SerialThread* thread);

    std::atomic<std::int32_t> Handle{-1};
    std::atomic<bool> Closing{false};
    std::atomic<TDateTime> LastReceiveTime{0.0};
    std::atomic<std::int32_t> ReadTimeout{0};
    std::atomic<TDateTime> LastReadTime{0.0};
    std::int32_t Baud = DefaultBaud;
    bool OpenErrorLogged = false;
    bool ReOpenLogged = false;
    std::string Name;
    std::atomic<bool> IgnoreEmptyReport{false};
    std::atomic<bool> RecoverAfterReset{false};
    std::atomic<bool> RecoverNeeded{false};
    std::atomic<bool> ResumptionSent{false};
    std::atomic<std::uint32_t> ErrorAddr{0};
    std::string RemainingData;
    std::atomic<std::uint64_t> SleepStart{0};
    std::atomic<std::uint64_t> SleepMs{0};
    std::atomic<bool> HardFeatureRequested{false};
    std::atomic<bool> ConnectedUsersRequested{false};
    std::atomic<bool> IgnoreFirstVersionCmd{false};
    std::atomic<bool> FirstReceive{true};

private:
    std::shared_ptr<TSerialPort> GetPort();
    std::shared_ptr<TOVN_SerialThread> GetThread();
    void StartThread();
    // Marks the running thread terminated and drops the reference; writes the banner.
    void TerminateThread();
    // Joins the threads that were told to end; never from one of them.
    void JoinRetiredThreads();
    void StartRecovery();
    void QueueResumption();
    void AppendToReceiveBuffer(const std::string& bytes);
    void CheckVanishedPort();
    // A measurement report may be the awaited answer to the last command.
    void CheckMeasurementAnswer(const TTransmitReport& report, std::int32_t layout);

    std::mutex FPortLock;
    std::shared_ptr<TSerialPort> Port;
    std::mutex FThreadLock;
    std::shared_ptr<TOVN_SerialThread> Thread;
    std::vector<std::shared_ptr<TOVN_SerialThread>> FRetiredThreads;
};
