#pragma once

// The data manager of a sensor session: the last 2,048 values of up to 24
// channels and the current value of each. Every sample becomes one log line for
// the multi-sampler and is checked against the session's warning ranges.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "data/App_DataManagement.h"

class TSensorSessionItem;

// Fixed point with two decimals; beyond five integer digits the value goes to
// exponent form, so that a text never grows past its log field.
std::string SensorValueText(double value, char decimalSeparator);

class TQTR_SensorDM : public TDataManagement {
public:
    // Width of one channel's field in the log line.
    static constexpr std::size_t CLogFieldWidth = 26;

    TQTR_SensorDM(std::int32_t logId, std::int32_t sessionIndex, bool isCopy);

    // Report thread for a record; also the GUI thread with no values, so that a
    // changed interval (header word) resets the data. Values beyond channel 24
    // are dropped.
    void AddValues(const std::vector<double>& values, std::uint16_t headerWord);
    void NextSample(std::int32_t level) override;
    // Count values of channel 1..24 from ring position Start on; a run past the
    // newest sample is filled with the newest value. Takes no lock: callers that
    // need a consistent picture hold Lock() around it.
    void GetValues(std::vector<double>& values, std::int32_t channel, std::int32_t start, std::int32_t count);
    // The current value of every channel, taken under the lock.
    std::vector<double> GetCurrentValues();

    // The session whose ranges each sample is checked against and which raises
    // the warnings; borrowed, null for none.
    void SetSensorSession(TSensorSessionItem* session) { FSession = session; }
    // The decimal separator of the log line.
    void SetLogSeparator(char separator) { FLogSeparator.store(separator); }

private:
    using TRing = std::array<double, RingSize>;

    // The closed sample's values: its log line, the range check and the warning.
    // Outside the lock, as every call into the session and the sampler.
    void SampleClosed(const std::vector<double>& values);

    std::vector<double> Scratch;
    std::array<TRing, MaxChannels + 1> Rings{}; // [1..24]
    std::array<double, MaxChannels + 1> Current{};
    std::atomic<char> FLogSeparator{'.'};
    TSensorSessionItem* FSession = nullptr; // borrowed
};
