/*
 * Feeds data received over TCP from another instance into the base device's ring buffer. A
 * receiver object owns the connection and reports back through one callback, which stores live
 * texts as framed messages and archive items unchanged. The same callback carries status changes,
 * marked by an empty text. Opening, closing and the periodic check drive the receiver and mirror
 * its outcome in the device's open flag and error.
 */
#include "service/OVN_TcpDevice.h"

#include <atomic>

#include "core/CircularBuffer.h"
#include "core/DateTimeUtils.h"
#include "core/LogUnit.h"
#include "core/OVN_Utils.h"

namespace {

// Every live device of the process gets a serial-number value of its own.
std::atomic<std::int32_t> GLiveDevices{0};

} // namespace

std::int32_t TOVN_TcpDevice::LiveDeviceCount() {
    return GLiveDevices;
}

TOVN_TcpDevice::TOVN_TcpDevice(std::int32_t logId, std::int32_t index, TOVN_Event* receiveEvent,
                               bool bufferFlag, TOVN_DeviceType type, const std::string& serverAddress,
                               std::uint16_t requestPort, TReceiverTiming timing)
    : TOVN_BaseDevice(logId, index, receiveEvent, bufferFlag, type) {
    // Commands are refused at once instead of waiting in a queue.
    DirectWrite = true;
    // The callback captures this device, so the receiver must never outlive it.
    FReceiver = std::make_unique<TOVN_TcpReceiver>(
        LogId, serverAddress, requestPort, [this](const std::string& text) { ReceiverCallBack(text); },
        timing);
    FReceiver->SetVerbose(LowLevelLog);
}

TOVN_TcpDevice::TOVN_TcpDevice(std::int32_t logId, std::int32_t index, TOVN_Event* receiveEvent,
                               bool bufferFlag, const std::string& serverAddress, std::uint16_t requestPort,
                               TReceiverTiming timing)
    : TOVN_TcpDevice(logId, index, receiveEvent, bufferFlag, OVN_TCP_Device, serverAddress, requestPort,
                     timing) {
    Log(LogId, "Created TcpDevice: " + ToString() + ", Self=" + PtrToStr(this));
    // The atomic increment gives devices built at the same time different numbers, 1, 2 and so on.
    // Archives go through the other constructor and take none.
    SerialNumberValue = ++GLiveDevices;
}

std::unique_ptr<TOVN_TcpDevice> TOVN_TcpDevice::CreateArchive(
    std::int32_t logId, std::int32_t index, TOVN_Event* receiveEvent, bool bufferFlag, TDateTime start,
    TDateTime end, const std::string& serverAddress, std::uint16_t requestPort, TReceiverTiming timing) {
    std::unique_ptr<TOVN_TcpDevice> device(new TOVN_TcpDevice(
        logId, index, receiveEvent, bufferFlag, OVN_TCP_Archive, serverAddress, requestPort, timing));
    // The period must be set before OpenPort, which hands it to the receiver.
    device->FStart = start;
    device->FEnd = end;
    // Archive items go into the ring as they come.
    device->ReceiveBuffer->SetNoEOL();
    Log(logId, "Created TcpArchive: " + device->ToString() + ", Self=" + PtrToStr(device.get()));
    return device;
}

TOVN_TcpDevice::~TOVN_TcpDevice() {
    // Its threads call back into this device.
    FReceiver.reset();
}

std::string TOVN_TcpDevice::ToString() const {
    return std::string(IsArchive() ? "OVN_TCP_Archive" : "OVN_TCP_Device") +
           ": Receiver=" + (FReceiver ? FReceiver->ToString() : std::string());
}

void TOVN_TcpDevice::SetLowLevelLog(bool flag) {
    TOVN_BaseDevice::SetLowLevelLog(flag);
    if (FReceiver) FReceiver->SetVerbose(flag);
}

bool TOVN_TcpDevice::OpenPort(std::string& errorText) {
    errorText.clear();
    // Opening an open device succeeds without restarting the statistics or touching the
    // connection.
    if (PortOpened) return true;
    Log(LogId, "### Open " + ToString() + (BlockingIO ? " (BlockingIO)" : "") + " ###");
    UserID = 255;
    RestartStatistics();
    // An archive also passes a way to ask for the ring's free space, since its items are stored
    // there as they come.
    const bool ok =
        IsArchive() ? FReceiver->OpenArchive([this] { return ReceiveBuffer->GetFreeSpace(); }, FStart, FEnd)
                    : FReceiver->OpenPort();
    PortOpened = ok;
    if (ok) {
        ClearError();
        Log(LogId, "### Opened " + ToString() + " ###");
        return true;
    }
    errorText = FReceiver->GetErrorText();
    SetError(FReceiver->GetErrorCode(), errorText);
    LogError(LogId, "### Failed Open " + ToString() + " ###");
    return false;
}

void TOVN_TcpDevice::CancelOpen() {
    Log(LogId, "### Cancel open " + ToString() + " ###");
    FReceiver->CancelOpen();
}

void TOVN_TcpDevice::ClosePort() {
    // Closing twice is harmless. The flag drops even if the receiver reports a failed close, so
    // the device can be opened again while the error stays readable.
    if (!PortOpened) return;
    Log(LogId, "### Close TcpDevice " + ToString() + " ###");
    const bool ok = FReceiver->ClosePort();
    PortOpened = false;
    if (!ok) SetError(FReceiver->GetErrorCode(), FReceiver->GetErrorText());
}

void TOVN_TcpDevice::CheckDeviceClosed() {
    if (!PortOpened || !FReceiver->CheckDataTransferInterrupted()) return;
    LogError(LogId, "TOVN_TcpDevice.CheckDeviceClosed: close connection");
    // Why the connection ends is what the user must learn, not how its DISCONN
    // fared with a server that is gone.
    const OVN_Result code = FReceiver->GetErrorCode();
    // Both values are copied before ClosePort, which may set an error of its own; setting them
    // again afterwards makes the original cause win.
    const std::string text = FReceiver->GetErrorText();
    ClosePort();
    SetError(code, text);
}

bool TOVN_TcpDevice::DeviceWrite(const std::string& cmd) {
    LogError(LogId, "TcpDevice do not send cmd to TCP server: " + BufferToHex(cmd));
    return false;
}

void TOVN_TcpDevice::ReceiverCallBack(const std::string& text) {
    // An empty text means the receiver's state changed. The code is passed on even when it is
    // OVN_No_Err, and only a real error is logged.
    if (text.empty()) {
        const OVN_Result code = FReceiver->GetErrorCode();
        const std::string errorText = FReceiver->GetErrorText();
        SetError(code, errorText);
        if (code != OVN_No_Err)
            LogError(LogId, "TcpDevice.ReceiverCallBack (" + ResultToText(code) + "): " + errorText);
        return;
    }
    // A live text is framed as byte 1, its length in decimal, byte 2 and the text: "abc" becomes
    // 01 "3" 02 "abc". The length counts the bytes of the text alone.
    const std::string frame = IsArchive() ? text : "\x01" + std::to_string(text.size()) + "\x02" + text;
    if (ReceiveBuffer->WriteString(frame)) return;
    SetError(OVN_Err_ReceiveBufferOverflow, "TcpDevice: Receive buffer overflow, buffer cleared");
    LogError(LogId, "TcpDevice: Receive buffer overflow, buffer cleared");
    // The ring is emptied before the retry, so older unread data is given up in favour of the
    // newest frame.
    ReceiveBuffer->ClearOverflow();
    ReceiveBuffer->WriteString(frame);
}
