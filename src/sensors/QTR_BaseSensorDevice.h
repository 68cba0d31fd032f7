#pragma once

// The acquisition side of a sensor session: a device polled at a fixed rate by
// its own thread, one value record per poll in its receive ring.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/CircularBuffer.h"
#include "core/LogUnit.h"
#include "core/OVN_CommonTypes.h"
#include "protocol/OVN_Header.h"

class TAppSettings;

// Display defaults of one kind of sensor channel. The default axis scale is
// DefaultFactor x 10^DefaultExponent units per division.
struct TSensorSignalInfo {
    std::string Name;
    std::string UnitName;
    double DefaultCenter = 0.0;
    std::int32_t DefaultFactor = 2;
    std::int32_t DefaultExponent = -2;
};

// The warning range of one sensor channel. NaN is never out of range.
struct TSensorRangeInfo {
    double Min = 0.0;
    double Max = 0.0;
    bool Warning = false;

    bool IsOutOfRange(double value) const { return value < Min || value > Max; }
};

// "Min, Max, True|False" with the default decimal separator.
std::string SensorRangeToText(const TSensorRangeInfo& range);
// False (range unchanged) unless the text has exactly three ", " parts; either
// decimal separator is read. EConvertError for a number part that is no number.
bool SensorRangeFromText(const std::string& text, TSensorRangeInfo& range);
// The range stored under the key (a missing key is added empty); a value that is
// no range keeps the given one, a damaged number also leaves one error line.
void ReadStoredSensorRange(TAppSettings& settings, const std::string& key, TSensorRangeInfo& range);

// Polling intervals by index 0..13 in ms, the same index as the header word's
// interval bits.
inline constexpr std::array<std::int32_t, 14> SensorIntervalTable = {
    1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};

// Monotonic milliseconds and the sleep between polls. Replaced in tests so the
// schedule runs without real time; an empty member takes the system one.
struct TSensorPollClock {
    std::function<std::int64_t()> Now;
    // Sleeps ms, or less once Stop is set; may return early.
    std::function<void(std::uint32_t ms, const std::atomic<bool>& stop)> Sleep;
    // Called after Stop was set, so that a sleep in progress ends.
    std::function<void()> Wake;
};

class TQTR_BaseSensorDevice;

// Calls the device's GenerateData at a fixed rate without catching up missed polls.
// Started by its constructor; the destructor stops and joins it.
class TQTR_BaseSensorThread {
public:
    TQTR_BaseSensorThread(TQTR_BaseSensorDevice& device, std::uint32_t waitMs, TSensorPollClock clock = {});
    ~TQTR_BaseSensorThread();
    TQTR_BaseSensorThread(const TQTR_BaseSensorThread&) = delete;
    TQTR_BaseSensorThread& operator=(const TQTR_BaseSensorThread&) = delete;

    // Takes effect when the next poll is scheduled.
    void SetWaitMs(std::uint32_t ms);
    std::uint32_t GetWaitMs() const { return FWaitMs.load(); }
    // Asks the thread to end and wakes it from its sleep.
    void Terminate();
    bool Terminated() const { return FTerminated.load(); }
    // Blocks until the thread has left its loop.
    void WaitFor();
    bool Finished() const { return FFinished.load(); }

private:
    void Execute();
    void Sleep(std::uint32_t ms);
    std::int64_t Now() const;

    TQTR_BaseSensorDevice& FDevice;
    TSensorPollClock FClock;
    std::int64_t FNextTick = 0;
    std::atomic<std::uint32_t> FWaitMs;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::string FName = "TQTR_BaseSensorThread";
    std::mutex FSleepLock;
    std::condition_variable FSleepWake;
    std::thread FThread;
};

class TQTR_BaseSensorDevice {
public:
    static constexpr std::int32_t CMaxSensorChannels = 24;
    static constexpr std::int32_t CMaxSignalKinds = 5;
    static constexpr std::uint32_t CReceiveBufferSize = 524288;

    // A subclass whose GenerateData can run must close the connection in its own
    // destructor: by the time this one runs the thread would call a destroyed object.
    virtual ~TQTR_BaseSensorDevice();
    TQTR_BaseSensorDevice(const TQTR_BaseSensorDevice&) = delete;
    TQTR_BaseSensorDevice& operator=(const TQTR_BaseSensorDevice&) = delete;

    virtual void SetDebugLowLevel(bool flag) { DebugLowLevel = flag; }
    virtual void SetDebugReport(bool flag) { DebugReport = flag; }
    virtual void UpdateTemperatureUnit() = 0;
    // Starts polling; "Already open" while a polling thread exists.
    virtual void OpenConnection(std::string& errorText, const std::string& parameter);
    virtual void CloseConnection();
    // Runs on the polling thread.
    virtual void GenerateData() = 0;
    // One record, or values empty when none is waiting. Always OVN_No_Err.
    virtual OVN_Result GetReport(std::vector<double>& values);
    // One-byte interval (0x2i) and channel-count (0x3n) commands.
    virtual OVN_Result SendCommand(const std::string& command);
    virtual void ReadSettings(TAppSettings& settings, const std::string& prefix);
    virtual void SaveSettings(TAppSettings& settings, const std::string& prefix);

    // Kind 1..5 of channel 1..24, else 0.
    std::int32_t GetChannelKind(std::int32_t channel) const;
    // Empty outside 1..5.
    std::string GetKindName(std::int32_t kind) const;
    std::string GetChannelKindName(std::int32_t channel) const;
    std::string GetChannelUnit(std::int32_t channel) const;
    // A kind outside 1..5 reads as kind 1.
    TSensorSignalInfo GetSignalInfo(std::int32_t kind) const;
    // An empty range outside 1..24.
    TSensorRangeInfo GetRangeInfo(std::int32_t channel) const;
    // Channels outside 1..24 are ignored.
    void SetRangeInfo(std::int32_t channel, const TSensorRangeInfo& range);
    std::int32_t GetIntervalMs() const;
    std::int32_t GetIntervalIndex() const;
    // The measurement header word of the records (it carries the interval).
    std::uint16_t GetHeaderWord() const;
    std::string GetIntervalName() const;
    // Returns the flag and clears it.
    bool TakeIntervalChanged();

    // False (nothing changed) for a value not in SensorIntervalTable.
    bool SetInterval(std::int32_t ms);
    void SetWaitMs(std::uint32_t ms);
    bool IsOpen() const;

    void SetDebugRootFolder(const std::string& folder);
    void SetDebugLogType(TLogType logType, std::uint32_t limit);
    void SetDebugFile(std::string& errorText, bool open, const std::string& name, bool errorsOnly);
    std::string GetDebugFileName() const;

    // Used by the next OpenConnection.
    void SetPollClock(TSensorPollClock clock) { FPollClock = std::move(clock); }

    std::int32_t LogId = -1;
    std::string Name;
    std::uint8_t Kind = 0;
    std::atomic<bool> DebugLowLevel{false};
    std::atomic<bool> DebugReport{false};
    // Channels transmitted per record, 1..MaxChannels.
    std::atomic<std::int32_t> ChannelCount{0};
    std::int32_t MaxChannels = 0;
    std::int32_t SignalKindCount = 0;

    // The error fields, written on the polling thread and read and reset on the
    // report thread: every access takes the device's error lock.
    std::uint8_t GetLastErrorCode() const;
    std::string GetLastErrorText() const;

protected:
    // Subclasses pass their kind and class name, then fill the tables below.
    TQTR_BaseSensorDevice(std::uint8_t kind, std::string name);

    // Appends one record (count, then the values) to the receive ring in one write.
    void WriteValues(const std::vector<double>& values);
    void SetLastError(std::uint8_t code, const std::string& text);
    void SetLastErrorCode(std::uint8_t code);
    void SetLastErrorText(const std::string& text);
    // The code and text in one step; a code other than Sticky is reset to 0.
    std::uint8_t TakeLastError(std::string& text, std::uint8_t sticky);

    std::string DebugRootFolder;
    // Guards the tables, ranges and the interval state against the readers of other threads.
    mutable std::mutex FLock;
    std::array<TSensorSignalInfo, CMaxSignalKinds + 1> SignalInfo{};  // [1..5]
    std::array<std::int32_t, CMaxSensorChannels + 1> ChannelKind{};   // [1..24]
    std::array<TSensorRangeInfo, CMaxSensorChannels + 1> RangeInfo{}; // [1..24]

private:
    void StopThread();

    mutable std::mutex FErrorLock;
    std::uint8_t LastErrorCode = 0;
    std::string LastErrorText;

    TOVN_Event ReceiveEvent{nullptr, true, false, "BaseReceiveEvent"};
    TCircularBuffer ReceiveBuffer;
    TOVNHeader Header{0x0900};
    std::int32_t IntervalIndex = 9;
    bool IntervalChanged = false;
    bool FDropping = false;
    TSensorPollClock FPollClock;
    mutable std::mutex FThreadLock;
    std::unique_ptr<TQTR_BaseSensorThread> PollingThread;
};

// A simulated sensor: two voltages (noise around 8 V and a ramp), two temperatures
// and two humidities.
class TQTR_DemoSensorDevice : public TQTR_BaseSensorDevice {
public:
    TQTR_DemoSensorDevice();
    ~TQTR_DemoSensorDevice() override;

    void UpdateTemperatureUnit() override;
    void GenerateData() override;

private:
    double Random();

    double Ramp = 0.0;
    std::atomic<bool> FFahrenheit{false};
    std::mt19937_64 FRandom;
    std::uniform_real_distribution<double> FUniform{0.0, 1.0};
};
