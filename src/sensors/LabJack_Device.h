#pragma once

// The LabJack T4: its eight analog inputs AIN0..AIN7 in volts, read in one
// library call per poll. Opened by the identifier the library accepts (a
// serial number, a device name or a dotted IPv4 address); "DemoSensor" opens
// the library's simulated device.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "sensors/QTR_BaseSensorDevice.h"

class TLabJack_Device : public TQTR_BaseSensorDevice {
public:
    static constexpr std::int32_t CChannels = 8;

    TLabJack_Device();
    ~TLabJack_Device() override;

    void UpdateTemperatureUnit() override {}
    void OpenConnection(std::string& errorText, const std::string& parameter) override;
    // Stops polling before the handle is closed; the handle is -1 afterwards
    // whatever the library answers.
    void CloseConnection() override;
    // Runs on the polling thread.
    void GenerateData() override;
    // Delivers nothing while the last read failed.
    OVN_Result GetReport(std::vector<double>& values) override;

    std::int32_t GetHandle() const { return Handle.load(); }
    std::string GetIdentifier() const { return Identifier; }

private:
    std::string Identifier;
    std::atomic<std::int32_t> Handle{-1};
    // Modbus addresses and data types of AIN0..AIN7.
    std::array<std::int32_t, CChannels> Addresses{};
    std::array<std::int32_t, CChannels> Types{};
};
