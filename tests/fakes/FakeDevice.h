#pragma once

// A device without a transport: the test feeds its receive and tools rings,
// sees every command written, and scripts write failures and a closed link.

#include <string>
#include <vector>

#include "devices/OVN_BaseDevice.h"

class TFakeDevice : public TOVN_BaseDevice {
public:
    explicit TFakeDevice(TOVN_DeviceType type = OVN_HID, TOVN_PeerType peer = ptUnknown, std::int32_t logId = -1,
                         TOVN_Event* event = nullptr, std::int32_t index = 0);

    std::string ToString() const override { return "TFakeDevice"; }
    void CheckDeviceClosed() override;
    std::int32_t GetPendingCmdsCount() override { return TransportQueue; }
    void ClosePort() override;
    bool OpenPort(std::string& errorText) override;
    bool DeviceWrite(const std::string& cmd) override;
    void SetTimestampReceived(bool received) override;

    // Appends bytes to the receive ring as a transport thread would.
    bool Feed(const std::string& bytes);

    std::vector<std::string> Written;
    // When false every write fails; WriteErrorCode (when not 0) is then set
    // on the device with WriteErrorText, as a transport would.
    bool WriteSucceeds = true;
    OVN_Result WriteErrorCode = OVN_No_Err;
    std::string WriteErrorText;
    // Set by CheckDeviceClosed when not 0: the link went away.
    OVN_Result ClosedErrorCode = OVN_No_Err;
    int ClosedChecks = 0;
    int Opens = 0;
    int Closes = 0;
    int TimestampsNoted = 0;
    std::int32_t TransportQueue = 0;
};
