#pragma once

// A source's device that takes its reports from another instance's data
// server: live report lines (device type 8) or the stored binary reports of a
// past period (type 9). Its receiver does all network work; the device puts
// what arrives into its receive ring, where the report device frames it. It
// sends nothing to the other instance.

#include <cstdint>
#include <memory>
#include <string>

#include "devices/OVN_BaseDevice.h"
#include "service/OVN_TcpReceiver.h"

class TOVN_TcpDevice : public TOVN_BaseDevice {
public:
    // Live device. receiveEvent is borrowed (null: the device makes its own).
    TOVN_TcpDevice(std::int32_t logId, std::int32_t index, TOVN_Event* receiveEvent, bool bufferFlag,
                   const std::string& serverAddress, std::uint16_t requestPort, TReceiverTiming timing = {});
    // Archive device from start to end (0: the hour of start only).
    static std::unique_ptr<TOVN_TcpDevice>
    CreateArchive(std::int32_t logId, std::int32_t index, TOVN_Event* receiveEvent, bool bufferFlag,
                  TDateTime start, TDateTime end, const std::string& serverAddress, std::uint16_t requestPort,
                  TReceiverTiming timing = {});
    // Frees the receiver (and with it its threads) before the base device.
    ~TOVN_TcpDevice() override;

    std::string ToString() const override;
    void SetLowLevelLog(bool flag) override;
    // Asks the receiver; a connection it gives up is closed here, with its reason.
    void CheckDeviceClosed() override;
    void ClosePort() override;
    bool OpenPort(std::string& errorText) override;
    // Any thread: the open stops waiting for a server that does not answer.
    void CancelOpen() override;
    // Refused: the other instance takes no commands from here.
    bool DeviceWrite(const std::string& cmd) override;

    // The receiver's sink, on its connection threads.
    void ReceiverCallBack(const std::string& text);
    TOVN_TcpReceiver& Receiver() { return *FReceiver; }
    // Live devices created in this process so far.
    static std::int32_t LiveDeviceCount();

private:
    TOVN_TcpDevice(std::int32_t logId, std::int32_t index, TOVN_Event* receiveEvent, bool bufferFlag,
                   TOVN_DeviceType type, const std::string& serverAddress, std::uint16_t requestPort,
                   TReceiverTiming timing);
    bool IsArchive() const { return DeviceType == OVN_TCP_Archive; }

    TDateTime FStart = 0;
    TDateTime FEnd = 0;
    std::unique_ptr<TOVN_TcpReceiver> FReceiver;
};
