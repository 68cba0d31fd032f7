#pragma once

// Thin classes over the USB backend: find one counter by vendor id, product id
// and full serial-number string, open it, and move bytes over its endpoints.
// Transfers never throw: they answer false and leave FLastError and ErrorText.
// Only construction throws (ELibUsb).

#include "devices/usb/OVN_LibUsbBackend.h"
#include "devices/usb/OVN_UsbBackend.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>

bool OVN_IsHIDDevice(std::uint16_t VID, std::uint16_t PID);
bool OVN_IsColdfireCDCDevice(std::uint16_t VID, std::uint16_t PID);
bool OVN_IsESPDevice(std::uint16_t VID, std::uint16_t PID);
bool OVN_IsSupportedUsbDevice(std::uint16_t VID, std::uint16_t PID);

// For a device the library may not open (its access error): the user needs
// access rights to the device node, which a udev rule or a group gives.
inline constexpr const char* OVN_UsbAccessDeniedText =
    "Access to USB device denied. Please check the access rights of the USB device (udev rule or group "
    "membership)";

class ELibUsb : public std::runtime_error {
public:
    ELibUsb(int code, const std::string& message) : std::runtime_error(message), FCode(code) {}
    int Code() const { return FCode; }

private:
    int FCode;
};

// Number of attached devices with these ids and exactly this serial string
// (case-sensitive; a device without one has ""). The first match is left open
// in *first when first is given. Throws ELibUsb when a library call fails.
int OVN_FindUsbDevices(IUsbBackend& backend, std::uint16_t VID, std::uint16_t PID, const std::string& serial,
                       std::unique_ptr<IUsbHandle>* first);

class TOVN_LibUsbBase {
public:
    explicit TOVN_LibUsbBase(int LogId) : LogId(LogId) {}
    virtual ~TOVN_LibUsbBase() = default;
    TOVN_LibUsbBase(const TOVN_LibUsbBase&) = delete;
    TOVN_LibUsbBase& operator=(const TOVN_LibUsbBase&) = delete;

    // The last failure as a positive number (4 no device, 7 time-out); 0 = none.
    int GetLastError() const { return FLastError < 0 ? -FLastError : 0; }
    void SetError(int Code, const std::string& Prefix);
    std::uint32_t GetReadTimeout(std::uint32_t n) const {
        return n * ReadTimeoutMultiplier + ReadTimeoutConstant;
    }
    std::uint32_t GetWriteTimeout(std::uint32_t n) const {
        return n * WriteTimeoutMultiplier + WriteTimeoutConstant;
    }

    int LogId;
    int FLastError = 0;
    std::string ErrorText;
    std::uint16_t VID = 0;
    std::uint16_t PID = 0;
    std::string SerialNumber;
    std::uint32_t ReadTimeoutMultiplier = 0;
    std::uint32_t ReadTimeoutConstant = 1;
    std::uint32_t WriteTimeoutMultiplier = 20;
    std::uint32_t WriteTimeoutConstant = 0;

protected:
    void SetDefaultTimeouts();
};

class TOVN_LibUsbDevice : public TOVN_LibUsbBase {
public:
    // Opens the one attached device with these ids and exactly this serial string.
    TOVN_LibUsbDevice(int LogId, std::uint16_t VID, std::uint16_t PID, const std::string& SerialNumber,
                      IUsbBackend& Backend = GetLibUsbBackend());
    ~TOVN_LibUsbDevice() override;

    // Resets the USB device; throws ELibUsb when the library refuses.
    void ResetDevice();

protected:
    // Claims iface, detaching a bound kernel driver when the first claim fails.
    void ClaimInterface(int iface);
    void RequireEndpoint(int iface, std::uint8_t endpoint);
    [[noreturn]] void Fail(int code, const std::string& operation);

    IUsbBackend& Context; // borrowed: the process-wide context
    std::unique_ptr<IUsbHandle> Device;
};

class TOVN_LibUsbDeviceCDC : public TOVN_LibUsbDevice {
public:
    TOVN_LibUsbDeviceCDC(int LogId, std::uint16_t VID, std::uint16_t PID, const std::string& SerialNumber,
                         IUsbBackend& Backend = GetLibUsbBackend());
    ~TOVN_LibUsbDeviceCDC() override;

    // One bulk IN transfer of at most Count bytes (and never more than Buffer holds).
    bool Read(std::span<std::uint8_t> Buffer, int Count, std::uint32_t& Transferred);
    // One bulk OUT transfer of the first Count bytes of Data.
    bool Write(const std::string& Data, int Count, std::uint32_t& Transferred);

    const int Interface = 1;
    const std::uint8_t BulkIn = 0x82;
    std::uint8_t BulkOut = 0x03;

private:
    bool FInterfaceClaimed = false;
};

class TOVN_LibUsbDeviceHID : public TOVN_LibUsbDevice {
public:
    TOVN_LibUsbDeviceHID(int LogId, std::uint16_t VID, std::uint16_t PID, const std::string& SerialNumber,
                         IUsbBackend& Backend = GetLibUsbBackend());
    ~TOVN_LibUsbDeviceHID() override;

    // One report: the report-id byte 0 and then BytesToRead - 1 data bytes.
    bool Read(std::string& Data, int BytesToRead, std::uint32_t& BytesRead);
    // Data[0] is the report id; id 0 is not sent.
    bool Write(const std::string& Data, int Count, int& BytesWritten);
    // Ends a read waiting in another thread; safe from any thread.
    void CancelTransfer();

    int InputReportLength = 129;
    int OutputReportLength = 129;
    const int Interface = 0;
    const std::uint8_t InterruptIn = 0x81;
    static constexpr unsigned TransferTimeoutMs = 1000;

protected:
    int hid_read(std::string& Data, int Count);

private:
    void read_callback(TUsbTransferStatus status, int actualLength);
    // Turns the last completion into FLastError and its log lines, on the reading thread.
    void ReportCompletion();
    void DrainTransfer();

    std::array<std::uint8_t, 64> Buffer{};
    // The completion may run on any thread that handles the library's events:
    // everything it touches is guarded by FLock.
    std::mutex FLock;
    std::string Pending;
    bool TransferCanceled = false;
    bool TransferCompleted = false;
    bool FInFlight = false;
    int FEventDone = 0;
    TUsbTransferStatus FStatus = TUsbTransferStatus::Completed;
    int FReceived = 0;
    bool FInterfaceClaimed = false;
};
