#pragma once

// What the sessions and data managers hand to the multi-sampler, which merges
// their log-column strings into the measurement log files. The sampler lives
// above this layer; it installs itself here, and until it does every call goes
// to a sink that does nothing. Sessions are addressed by index and copy flag.

#include <array>
#include <cstdint>
#include <string>

// One sample's log-column strings of one string class.
using TMultiSamplerStrings = std::array<std::string, 10>;

enum TSamplerStringClass : std::uint8_t {
    sscStandard = 0,
    sscAvgShort = 1,
    sscAvgLong = 2,
    sscVirtual = 3,
    sscSpecial = 4
};

// Log column types 0..17: the bit numbers of a session's sampler log-type set.
using TLogColumnType = std::int32_t;
constexpr TLogColumnType CLogColumnTypeCount = 18;

class TMultiSamplerSink {
public:
    virtual ~TMultiSamplerSink() = default;

    virtual void BaseAddStrings(std::int32_t sessionIndex, bool isCopy,
                                const TMultiSamplerStrings& strings) = 0;
    virtual void BaseAddStringsVirtual(std::int32_t sessionIndex, bool isCopy,
                                       const TMultiSamplerStrings& strings) = 0;
    virtual void BaseAddStringsSpecial(std::int32_t sessionIndex, bool isCopy,
                                       const TMultiSamplerStrings& strings) = 0;
    // One sample of a stream with its own time: the device time of counter
    // data as a day count, NaN (or 0) when it has none. By default it goes to the
    // entry of its stream.
    virtual void BaseAddTimedStrings(TSamplerStringClass stringClass, std::int32_t sessionIndex, bool isCopy,
                                     const TMultiSamplerStrings& strings, double ownTime);
    // A sensor's one text per sample; a sink that keeps no sensor samples leaves it.
    virtual void BaseAddSingleString(std::int32_t /*sessionIndex*/, bool /*isCopy*/,
                                     const std::string& /*text*/) {}
    // Device time stamp in units of 100 ms.
    virtual void BaseAddTimeStamp(std::int32_t sessionIndex, bool isCopy, std::int64_t value) = 0;
    virtual void BaseAddWarning(std::int32_t sessionIndex, bool isCopy, const std::string& text) = 0;
    virtual void SetSessionSyncTime(std::int32_t sessionIndex, bool isCopy, const std::string& syncTime) = 0;
    // Event types: 1 channel count, 3 header changed, 4 data cleared, 5 message,
    // 7 lines lost, 9 device error, 10 interval-counter channels, 11 interval-counter
    // data cleared, 12 closed, 13 reference clock error, 14 interval calibration,
    // 16 loss of data, 17 correction data.
    virtual void UpdateSession(std::int32_t sessionIndex, bool isCopy, std::int32_t eventType,
                               const std::string& text) = 0;
};

// Borrowed; null uninstalls. The sampler installs itself before the report thread
// starts and uninstalls after it has stopped, so no call is in flight meanwhile.
void SetMultiSampler(TMultiSamplerSink* sampler);
// The installed sampler, or the inert sink.
TMultiSamplerSink& MultiSampler();
bool IsMultiSamplerInstalled();
