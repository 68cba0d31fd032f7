#pragma once

// The clock-alarm definitions of one counter session: one item per channel with
// the nominal frequency and tolerance it is watched against. The session owns
// them and lends them to its data manager, which checks every sample. The
// notifications that would raise and repeat alarms do not exist yet, so the
// check gives no texts; a session that wants alarms installs a subclass.

#include <array>
#include <cstdint>
#include <string>

#include "core/App_CommonTypes.h"
#include "core/OVN_ChannelData.h"

struct TClockAlarmItem {
    std::int32_t Channel = 0;
    std::string ChannelName;
    TColor Color = 0;
    double NominalFrequency = 10000000.0;
    // Allowed deviation from the nominal frequency in Hz.
    double Tolerance = 0.0;
    bool Watched = false;
    // The channel takes part in the test of the common reference clock.
    bool RefAlarm = false;
};

class TClockAlarmDefs {
public:
    static constexpr std::int32_t ItemCount = 24;

    TClockAlarmDefs();
    virtual ~TClockAlarmDefs() = default;
    TClockAlarmDefs(const TClockAlarmDefs&) = delete;
    TClockAlarmDefs& operator=(const TClockAlarmDefs&) = delete;

    // Channels 1..24; null for any other channel.
    TClockAlarmItem* GetItem(std::int32_t channel);

    // Frequencies in Hz from channel 1 on. Gives the alarm and reference-clock
    // texts to raise for this sample, empty when there is nothing to tell.
    virtual void CheckFrequencies(const TDoubleArray& frequencies, std::string& alarmText,
                                  std::string& referenceText);

    // False outside 1..24, for a channel not watched, and for NaN or 0.
    bool IsOutOfRange(std::int32_t channel, double frequency) const;

    // The item settings and options into Target, whose own check stays; a
    // subclass keeps its alarm state out of this copy.
    void AssignTo(TClockAlarmDefs& target) const;

    // Alarms are also written into the log columns.
    bool LogAlarms = false;
    // How often an alarm is told again, and the minutes between two tellings.
    std::int32_t RepeatCount = 0;
    std::int32_t IdleMinutes = 0;

private:
    std::array<TClockAlarmItem, ItemCount> FItems;
};
