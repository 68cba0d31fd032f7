#pragma once

// The interval-counter part of a counter session: up to 24 time-interval values
// in ns per sample, their differences to channel 1, short and long averages,
// virtual interval channels and the per-channel calibration offsets. The report
// thread feeds it one interval report per sample; windows, the calibration dialog
// and the measurement logging read it.
//
// Lock order: the applied calibration has a lock of its own, the innermost: nothing
// else is taken while it is held (a log header reads it under other locks).

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/App_CommonTypes.h"
#include "core/OVN_CommonTypes.h"
#include "data/App_DataManagement.h"

struct TOVN_ReportStruct;

// Hands a log line to the local data server of a source: source id, line, log
// type, sample time.
using TIVCTakeLogData =
    std::function<void(std::int32_t sourceId, const std::string& line, std::int32_t logType, TDateTime time)>;

class TIVC_DataManagement : public TDataManagement {
public:
    // A value at or below it marks a channel without measurement.
    static constexpr double CInvalidValue = -9.99;
    // A report body holds at most 24 fields of 14 characters.
    static constexpr std::size_t CMaxBodyLength = 336;
    static constexpr std::size_t CFieldLength = 14;
    // The current offset moves by 1/30 of the gap per sample.
    static constexpr double CSmoothing = 30.0;
    // The differences are taken to channel 1, whose own calibration stays as it is.
    static constexpr bool FirstChannelIsReference = true;

    TIVC_DataManagement(std::int32_t logId, std::int32_t sessionIndex, bool isCopy);
    ~TIVC_DataManagement() override;

    void Reset() override;

    virtual double GetCalibratedValue(std::int32_t channel, double value);
    virtual double ConvertIntervalValue(double value) { return value; }
    virtual double GetIntervalOffset() { return 0.0; }
    // Not called by anything in the system yet; a Count of 0 or less adds nothing.
    virtual void AddShort(const std::vector<double>& sums, std::int32_t count);
    virtual void AddLong(const std::vector<double>& sums, std::int32_t count);
    virtual std::string GetLongSamplerString();
    virtual std::string GetShortSamplerString();
    virtual std::string GenerateSamplerStringIVC();
    virtual std::string GenerateSamplerStringIVCDiff();
    virtual std::string GenerateSamplerVirtualStringIVC();

    // One sample from a report text line: "7900;" and one 14-character field per
    // channel. A field that is no number throws EConvertError; the values taken
    // before it stay and the sample is not closed.
    virtual bool ExtractData(const std::string& line);
    // One sample from a report record of doubles.
    virtual bool ExtractReport(const TOVN_ReportStruct& report);

    // Runs of Count values from ring position Pos on; empty for Channel outside
    // 1..24 or Count <= 0. With Virtual, Channel is the virtual row.
    virtual std::vector<double> GetLongAvgValues(bool isVirtual, std::int32_t channel, std::int32_t pos,
                                                 std::int32_t count);
    virtual std::vector<double> GetShortAvgValues(bool isVirtual, std::int32_t channel, std::int32_t pos,
                                                  std::int32_t count);
    virtual std::vector<double> GetDiffValues(bool isVirtual, std::int32_t channel, std::int32_t pos,
                                              std::int32_t count);
    // Newest values of channels 1..channel count.
    virtual std::vector<double> GetLastDiffValues(bool isVirtual);
    std::vector<double> GetLastShortAvgValues(bool isVirtual);
    std::vector<double> GetLastLongAvgValues(bool isVirtual);

    // Columns: 0 interval, 1 difference to channel 1, 2 and 3 its short and long average.
    virtual std::string GetCaption(std::uint8_t column);
    virtual bool IsTypeAvailable(std::uint8_t column);

    // Kinds: 0 interval, 1 difference to channel 1, 2 short and 3 long average;
    // NaN when a weighted term has no measurement.
    double GetVirtualValue(std::int32_t kind, std::int32_t row, std::int32_t pos);
    std::string GetValueString(std::int32_t column, std::int32_t channel);
    std::string GetVirtualValueString(std::int32_t kind, std::int32_t row);

    // Calibration: the values of the device (received) and those in use (applied).
    bool AddCalibration(const std::string& text);
    TChannelValues GetCalibration();
    // True, and a reset, when the values in use changed.
    bool SetCalibrationData(const TChannelValues& values);
    TChannelValues GetAppliedCalibration();
    double GetCurrentOffset(std::int32_t channel);
    bool GetCalibrationReceived() const { return FCalibrationReceived.load(); }

    void BufferCleared(std::uint16_t header);
    void DeviceOpened();

    void SetAddLogStrings(bool on);
    bool GetAddLogStrings() const { return FAddLogStrings.load(); }
    void SetSourceId(std::int32_t sourceId) { FSourceId = sourceId; }
    // Set by the session on the report thread before each data report, with the
    // log decimal separator the text was written with (0: none); a text with a
    // separator binds the fields of the next samples to it.
    void SetSampleTime(const std::string& text, TDateTime time, char separator = 0);

    // Assigned by the owner right after creation; called after the lock is left.
    TIVCTakeLogData FOnTakeLogData;

private:
    using TRing = std::array<double, RingSize>;
    using TChannelRings = std::array<TRing, MaxChannels>;

    // Values are stored and their sample closed under the data-manager lock.
    void AddIntervalValue(std::int32_t channel, double x, double calibration);
    void FinishSample(std::int32_t count);
    void TakeSampleSeparator();
    void AddAverage(std::int32_t level, const std::vector<double>& sums, std::int32_t count);
    std::string SamplerAverageString(const std::array<std::string, MaxChannels>& texts);
    double Difference(std::int32_t channel, std::int32_t pos) const;
    std::vector<double> ReadRun(std::int32_t kind, bool isVirtual, std::int32_t channel, std::int32_t pos,
                                std::int32_t count);
    std::vector<double> ReadNewest(std::int32_t kind, bool isVirtual);
    std::int32_t NewestPos(std::int32_t level) const;
    static std::size_t Ix(std::int32_t channel) { return static_cast<std::size_t>(channel - 1); }

    std::atomic<bool> FAddLogStrings{false};
    std::atomic<std::int32_t> FSourceId{-1};
    double FIntervalOffset = 0.0;
    TChannelValues FCurrentOffset{};
    TChannelValues FAppliedCalibration{};
    TChannelValues FReceivedCalibration{};
    std::atomic<bool> FCalibrationReceived{false};
    std::mutex FCalibLock;
    std::string FSampleTimeText;
    TDateTime FSampleTime = 0.0;
    char FSampleTimeSeparator = 0;
    // The log decimal separator of the sample being built, taken once as it
    // starts: all its fields, in every record, carry the same.
    char FSampleSeparator = '.';
    std::int32_t FIntervalCount = 0;
    double FInvalidValue = CInvalidValue;
    TChannelValues FIntervalValue{};
    TChannelValues FLongAvg{};
    TChannelValues FShortAvg{};
    std::array<std::string, MaxChannels> FLongAvgText;
    std::array<std::string, MaxChannels> FShortAvgText;
    TChannelRings FIntervalRing{};
    TChannelRings FShortAvgRing{};
    TChannelRings FLongAvgRing{};
};
