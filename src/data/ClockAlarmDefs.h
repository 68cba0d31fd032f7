#pragma once

// The clock warnings of one counter session: every channel is watched against a
// nominal frequency and a tolerance, and two or more reference channels leaving
// their tolerance on the same side at once point at the common reference clock.
// The session owns the defs and lends them to its data manager, which checks
// every sample on the report thread; the dialog edits a copy on the GUI thread
// and hands it back with AssignTo. A leaf lock keeps the check from seeing a
// half-copied definition: items are read as copies and written only through
// the setters, all under that lock.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/App_CommonTypes.h"
#include "core/OVN_ChannelData.h"

class TAppSettings;

struct TClockAlarmItem {
    std::int32_t Channel = 0;
    std::string Name;
    TColor Color = 0;
    // Nominal frequency and the tolerance on either side of it, in Hz.
    double Freq = 10000000.0;
    double Eps = 0.001;
    // Channel warnings are raised for this channel.
    bool Alarm = false;
    // The channel takes part in the test of the common reference clock.
    bool RefAlarm = false;
    // Alarm or RefAlarm.
    bool Active = false;
    // Running state, touched by the check only.
    std::int32_t OutCount = 0;
    std::int32_t OkCount = 0;
    // Millisecond tick of the last warning; 0 = never.
    std::uint32_t LastWarnTick = 0;
    bool Warned = false;

    // The settings into Target; its running state starts again.
    void AssignTo(TClockAlarmItem& target) const;
    bool IsEqual(const TClockAlarmItem& other) const;
};

class TClockAlarmDefs {
public:
    static constexpr std::int32_t ItemCount = 24;
    static constexpr std::int32_t DefaultRepeat = 5;
    static constexpr std::int32_t DefaultIdle = 5;
    // Minutes whose milliseconds still fit the 32-bit tick.
    static constexpr std::int32_t MaxIdle = 71582;

    TClockAlarmDefs();
    virtual ~TClockAlarmDefs() = default;
    TClockAlarmDefs(const TClockAlarmDefs&) = delete;
    TClockAlarmDefs& operator=(const TClockAlarmDefs&) = delete;

    // A copy of the item of channel 1..24; an empty item (Channel 0) for any other.
    TClockAlarmItem GetItem(std::int32_t channel) const;
    // Channels outside 1..24 are ignored. Setting Alarm or RefAlarm takes effect
    // at the next sample; the running state of the channel stays.
    void SetChannelInfo(std::int32_t channel, const std::string& name, TColor color);
    void SetName(std::int32_t channel, const std::string& name);
    void SetFreq(std::int32_t channel, double freq);
    void SetEps(std::int32_t channel, double eps);
    void SetAlarm(std::int32_t channel, bool alarm);
    void SetRefAlarm(std::int32_t channel, bool refAlarm);

    // Reads every setting under the key prefix and returns all channels and the
    // reference test to quiet.
    void ReadSettings(TAppSettings& settings, const std::string& prefix);
    void SaveSettings(TAppSettings& settings, const std::string& prefix) const;

    // The settings into Target, whose running state starts again. True when the
    // two differed before.
    bool AssignTo(TClockAlarmDefs& target) const;
    bool IsEqual(const TClockAlarmDefs& other) const;

    // One sample: frequencies in Hz from channel 1 on (at most 24 are looked
    // at). Gives the warning text and the all-clear text of this sample, each
    // empty when there is nothing to tell.
    void CheckFrequencies(const TDoubleArray& frequencies, std::string& warningText, std::string& okText);

    // False outside 1..24, for a channel not watched, and for NaN or 0.
    bool IsOutOfRange(std::int32_t channel, double frequency) const;

    // Consecutive samples needed for a warning and for an all-clear.
    std::int32_t Repeat = DefaultRepeat;
    // Minutes after a warning before the same channel (or the reference) warns again.
    std::int32_t Idle = DefaultIdle;
    // Warnings are also written into the measurement log.
    bool LogAlarm = false;

    // Reference-test state: RefCount is the number of reference channels.
    std::int32_t RefCount = 0;
    std::int32_t RefOutCount = 0;
    std::int32_t RefOkCount = 0;
    std::uint32_t RefLastWarnTick = 0;
    bool RefWarned = false;

    // Millisecond tick for the idle time; the monotonic clock when empty. Not
    // copied by AssignTo.
    std::function<std::uint32_t()> TickSource;

private:
    bool IsEqualLocked(const TClockAlarmDefs& other) const;
    void ResetReference();
    std::uint32_t Now() const;
    // Runs the change on the item of a channel 1..24 under the lock.
    template <typename TChange> void Change(std::int32_t channel, TChange change);

    std::array<TClockAlarmItem, ItemCount> FItems;
    mutable std::mutex FLock;
};
