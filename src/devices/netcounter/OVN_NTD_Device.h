#pragma once

// A network counter, reached only through its vendor client library. It has
// no transport and no thread: opening pings the counter, connects and starts
// the measurement job; the report device then takes one value per report
// request through GetData. The receive ring stays empty.

#include <cstdint>
#include <memory>
#include <string>

#include "devices/OVN_BaseDevice.h"
#include "devices/netcounter/NTD_Library.h"

class TNetSystem;

// Library result to device result; 45 to 48 have no name of their own.
OVN_Result MapLibError(std::uint8_t libResult);

class TOVN_NTDDevice : public TOVN_BaseDevice {
public:
    // Throws ENTDLibException when the library cannot be loaded. net is
    // borrowed and runs the ping; it must outlive the device.
    TOVN_NTDDevice(std::int32_t logId, std::int32_t index, TOVN_Event* receiveEvent, bool resetEventWhenEmpty,
                   const std::string& address, TNetSystem& net);
    TOVN_NTDDevice(std::int32_t logId, std::int32_t index, TOVN_Event* receiveEvent, bool resetEventWhenEmpty,
                   const std::string& address);
    // Does not close the connection: ClosePort comes first.
    ~TOVN_NTDDevice() override;

    std::string ToString() const override;
    // The library tells of a lost counter through its results, never here.
    void CheckDeviceClosed() override {}
    void DeleteCommands() override {}
    void ResetDevice() override {}
    void ClosePort() override;
    bool OpenPort(std::string& errorText) override;
    // The counter takes no commands; they are accepted and dropped.
    bool DeviceWrite(const std::string&) override { return true; }
    // NaN with OVN_No_Err: no value now.
    OVN_Result GetData(double& value) override;

    bool CheckIP(const std::string& address);
    using TOVN_BaseDevice::SetError;
    void SetError(TNTDLibResult libResult);

    std::string Name = "TOVN_NTDDevice";
    const std::string Address;
    std::string PingError;
    std::int32_t LastLibError = 0;

private:
    TNetSystem& FNet;
    std::unique_ptr<TNTDLib> FLib;
};
