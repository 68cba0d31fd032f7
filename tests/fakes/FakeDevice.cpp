/*
 * Counts port calls and keeps written commands in memory in place of real traffic, so a test sets
 * the outcome fields first and reads the records afterwards.
 */
#include "fakes/FakeDevice.h"

#include "core/CircularBuffer.h"

TFakeDevice::TFakeDevice(TOVN_DeviceType type, TOVN_PeerType peer, std::int32_t logId, TOVN_Event* event,
                         std::int32_t index)
    : TOVN_BaseDevice(logId, index, event, false, type)
{
    PeerType = peer;
}

void TFakeDevice::CheckDeviceClosed()
{
    ++ClosedChecks;
    if (ClosedErrorCode != OVN_No_Err)
        SetError(ClosedErrorCode, "link closed");
}

void TFakeDevice::ClosePort()
{
    ++Closes;
    PortOpened = false;
}

bool TFakeDevice::OpenPort(std::string& errorText)
{
    ++Opens;
    errorText.clear();
    PortOpened = true;
    return true;
}

bool TFakeDevice::DeviceWrite(const std::string& cmd)
{
    // A failed write leaves Written and the last command as they were. While WriteErrorCode is
    // still OVN_No_Err, the caller gets false and no error is set on the device.
    if (!WriteSucceeds) {
        if (WriteErrorCode != OVN_No_Err)
            SetError(WriteErrorCode, WriteErrorText);
        return false;
    }
    Written.push_back(cmd);
    SetLastCommand(cmd);
    return true;
}

void TFakeDevice::SetTimestampReceived(bool received)
{
    if (received)
        ++TimestampsNoted;
}

bool TFakeDevice::Feed(const std::string& bytes) { return ReceiveBuffer->WriteString(bytes); }
