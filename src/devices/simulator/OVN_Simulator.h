#pragma once

// The simulated counter: a phase counter with four channels (24 at most) whose
// timing thread writes report frames into the receive ring at the pace of the
// chosen measurement interval, and which answers the commands it understands.
// Its frames take the same road as a counter's bytes: receive ring, report
// device, source.
//
// Frame layout: FB FB FB, then FB (data frame, N doubles least significant
// byte first) or FC (status frame, N bytes), the code high byte first, N, the
// payload.

#include <pthread.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "devices/OVN_BaseDevice.h"
#include "protocol/OVN_Commands.h"

class TOVN_SimulDevice;

// The pause before each cycle of the simulator thread. Wake is called after
// stop was set and must end a running pause at once.
class TOVN_SimulPacer {
public:
    virtual ~TOVN_SimulPacer() = default;
    virtual void Pause(std::uint32_t ms, const std::atomic<bool>& stop) = 0;
    virtual void Wake() = 0;
};

// Real time.
class TOVN_SimulClockPacer : public TOVN_SimulPacer {
public:
    void Pause(std::uint32_t ms, const std::atomic<bool>& stop) override;
    void Wake() override;

private:
    std::mutex FLock;
    std::condition_variable FWake;
};

// The timing thread of one open simulator. Settings written by the command
// sender (SetRate, SetMode) wait as pending values until the thread switches
// over on the device's 100 ms grid.
class TOVN_SimulThread {
public:
    // device is borrowed: it owns this thread and stops it before it goes.
    // Starts at 1000 ms in mode 0; the thread itself runs from Start on.
    TOVN_SimulThread(TOVN_SimulDevice& device, std::shared_ptr<TOVN_SimulPacer> pacer);
    ~TOVN_SimulThread();
    TOVN_SimulThread(const TOVN_SimulThread&) = delete;
    TOVN_SimulThread& operator=(const TOVN_SimulThread&) = delete;

    // A 4 MiB stack; false when the system refuses the thread.
    bool Start();
    // Requests the stop, wakes the pause and joins.
    void Terminate();

    void SetRate(std::uint8_t intervalIndex);
    void SetInterval(std::int32_t ms);
    void SetMode(std::uint8_t mode);

    std::uint8_t GetMode() const;
    std::uint8_t GetRate() const;
    std::int32_t GetInterval() const;

private:
    static void* ThreadMain(void* self);
    void Execute();
    // One cycle after its pause.
    void Cycle();
    bool SwitchDue() const;
    void Switch();
    void SetIntervalLocked(std::int32_t ms);
    // Pending pace (stamps per data frame or the reverse, interval, rate)
    // becomes the running one.
    void TakePendingPace();
    std::string StatusText() const;

    TOVN_SimulDevice& FDevice;
    std::shared_ptr<TOVN_SimulPacer> FPacer;
    std::atomic<bool> FTerminated{false};
    pthread_t FHandle{};
    bool FStarted = false;

    // Current and pending settings; the command sender and the thread meet here.
    mutable std::mutex FLock;
    std::uint8_t FMode = 0;
    std::uint8_t FNewMode = 255;
    std::uint8_t FRate = 9;
    std::uint8_t FNewRate = 255;
    std::int32_t FInterval = 0;
    std::int32_t FNewInterval = 0;
    std::int32_t FTimestampPerData = 0;
    std::int32_t FNewTimestampPerData = -1;
    std::int32_t FDataPerTimestamp = 0;
    std::int32_t FNewDataPerTimestamp = -1;
    std::int32_t FTimestampCounter = 0;
    std::int32_t FDataCounter = 0;
    bool FDo7020 = false;
    bool FNewDo7020 = false;
    std::uint32_t FnextWaitMs = 100;
    bool FFirstCycle = true;
};

class TOVN_SimulDevice : public TOVN_BaseDevice {
public:
    static constexpr std::int32_t MaxChannels = 24;

    struct TChannelParams {
        double NominalFrequency = 10000000.0;  // Hz
        double FrequencyNoise = 0.001;         // standard deviation
        double IntervalValue = 3300000.0;
        double IntervalNoise = 10000.15;  // standard deviation
    };

    TOVN_SimulDevice(std::int32_t logId, std::int32_t index, TOVN_Event* receiveEvent, bool bufferOption);
    // Stops a thread that is still running.
    ~TOVN_SimulDevice() override;

    std::string ToString() const override { return "TOVN_SimulDevice"; }
    void CheckDeviceClosed() override;
    void ClosePort() override;
    bool OpenPort(std::string& errorText) override;
    bool DeviceWrite(const std::string& cmd) override;

    // Takes effect at the next OpenPort; null gives real time.
    void SetPacer(std::shared_ptr<TOVN_SimulPacer> pacer);

    // Frame writers, called on the simulator thread.
    void Generate7020(std::uint8_t mode, std::uint8_t rate);
    void GenerateData(std::uint8_t mode, std::uint8_t rate, std::int32_t intervalMs);
    void GenerateDGX();
    void GenerateIVC();
    void GenerateTimeStamp();
    void ResetAccumulators();
    void BuildFrames();
    std::int64_t GetDeviceMs() const;

    TOVN_CommandInterpreter CommandInterpreter;
    std::atomic<std::uint8_t> Scrambler{0};
    std::array<TChannelParams, MaxChannels> ChannelParams{};
    // Counts the time stamps for the lifetime of the device, across reopening.
    std::atomic<std::uint32_t> TimeStampCounter{0};
    std::atomic<std::uint32_t> DGXState{0xFFFFFFFF};
    std::atomic<std::uint32_t> DGXCounter{0};
    // Flash blocks written and not yet reported: block 0, and bit n - 1 for block n.
    std::atomic<bool> PendingBlock0{false};
    std::atomic<std::uint8_t> PendingBlocks{0};

private:
    void WriteFrame(const std::string& frame, const char* generator, bool values);
    void WriteFlashBlock(std::uint8_t block);

    std::mutex FThreadLock;
    std::unique_ptr<TOVN_SimulThread> FThread;
    std::shared_ptr<TOVN_SimulPacer> FPacer;

    // Layout of the frames: changed by the command sender, read by the thread.
    mutable std::mutex FFrameLock;
    std::int32_t FFrameChannels = 4;
    std::string FVersionText;

    // Only the simulator thread (or OpenPort before it starts) touches these.
    std::array<double, MaxChannels> FPhase{};
    // A flash block read that waits behind written blocks; 0 = none.
    std::uint8_t FReadBlockRequest = 0;
    bool FFrameLost = false;
};
