#include "data/ClockAlarmDefs.h"

#include <cmath>

TClockAlarmDefs::TClockAlarmDefs() {
    for (std::int32_t i = 0; i < ItemCount; ++i)
        FItems[static_cast<std::size_t>(i)].Channel = i + 1;
}

TClockAlarmItem* TClockAlarmDefs::GetItem(std::int32_t channel) {
    if (channel < 1 || channel > ItemCount) return nullptr;
    return &FItems[static_cast<std::size_t>(channel - 1)];
}

void TClockAlarmDefs::AssignTo(TClockAlarmDefs& target) const {
    if (&target == this) return;
    target.FItems = FItems;
    target.LogAlarms = LogAlarms;
    target.RepeatCount = RepeatCount;
    target.IdleMinutes = IdleMinutes;
}

void TClockAlarmDefs::CheckFrequencies(const TDoubleArray&, std::string& alarmText,
                                       std::string& referenceText) {
    alarmText.clear();
    referenceText.clear();
}

bool TClockAlarmDefs::IsOutOfRange(std::int32_t channel, double frequency) const {
    if (channel < 1 || channel > ItemCount) return false;
    const TClockAlarmItem& item = FItems[static_cast<std::size_t>(channel - 1)];
    if (!item.Watched || std::isnan(frequency) || frequency == 0.0) return false;
    return frequency < item.NominalFrequency - item.Tolerance ||
           frequency > item.NominalFrequency + item.Tolerance;
}
