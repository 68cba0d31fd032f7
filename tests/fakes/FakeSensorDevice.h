#pragma once

// A sensor device with six channels that never polls: channels 1-3 (and 7-24)
// are of kind 1, channels 4-6 of kind 2, with the display defaults given.

#include <string>
#include <utility>

#include "sensors/QTR_BaseSensorDevice.h"

class TFakeSensorDevice : public TQTR_BaseSensorDevice {
public:
    explicit TFakeSensorDevice(TSensorSignalInfo kind1 = {"Temperature", "°C", 22.0, 5, -1},
                               TSensorSignalInfo kind2 = {"Humidity", "%rH", 45.0, 2, 0})
        : TQTR_BaseSensorDevice(0, "TFakeSensorDevice") {
        SignalInfo[1] = std::move(kind1);
        SignalInfo[2] = std::move(kind2);
        for (int n = 1; n <= CMaxSensorChannels; ++n)
            ChannelKind[static_cast<std::size_t>(n)] = n >= 4 && n <= 6 ? 2 : 1;
        SignalKindCount = 2;
        MaxChannels = 6;
        ChannelCount.store(6);
    }
    void UpdateTemperatureUnit() override {}
    void GenerateData() override {}
};
