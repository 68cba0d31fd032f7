/*
 * Drives a LabJack T4 as a polled sensor. Opening obtains a library handle and then starts the
 * base class's polling thread, which calls GenerateData once per period; each successful read goes
 * into the base's ring as one record, and GetReport takes records out again. The last error code
 * links the two sides: a failed read sets it and delivery pauses until it changes. Closing runs in
 * the reverse order of opening, thread first and handle second.
 */
#include "sensors/LabJack_Device.h"

#include <algorithm>
#include <exception>

#include "core/OVN_Utils.h"
#include "sensors/LJM_Library.h"

namespace {

constexpr std::int32_t CKindVoltage = 1;
// The library's identifier of its simulated device.
constexpr const char* CDemoIdentifier = "-2";

} // namespace

TLabJack_Device::TLabJack_Device() : TQTR_BaseSensorDevice(2, "TLabJack_Device") {
    for (std::size_t i = 0; i < Addresses.size(); ++i) {
        // A 32-bit float takes two 16-bit Modbus registers, so the inputs lie two addresses apart:
        // AIN0 at 0, AIN1 at 2, up to AIN7 at 14.
        Addresses[i] = static_cast<std::int32_t>(2 * i);
        Types[i] = CLJMFloat32;
    }
    {
        std::lock_guard<std::mutex> g(FLock);
        SignalInfo[CKindVoltage] = {"Voltage", "V", 0.0, 2, -1};
        for (std::int32_t n = 1; n <= CChannels; ++n)
            ChannelKind[static_cast<std::size_t>(n)] = CKindVoltage;
    }
    SignalKindCount = 1;
    MaxChannels = CChannels;
    ChannelCount.store(CChannels);
}

TLabJack_Device::~TLabJack_Device() {
    // Needed here because the polling thread calls this class's GenerateData and reads its arrays,
    // which are gone by the time the base destructor runs.
    CloseConnection();
}

void TLabJack_Device::OpenConnection(std::string& errorText, const std::string& parameter) {
    if (IsOpen()) {
        // A second handle would leak: the base refuses the open as it is.
        TQTR_BaseSensorDevice::OpenConnection(errorText, parameter);
        return;
    }
    errorText.clear();
    Log(LogId, Name + ".OpenConnection " + parameter);
    try {
        std::int32_t handle = -1;
        std::int32_t error = 0;
        if (parameter == "DemoSensor") {
            error = LJM_Open(CLJMDeviceAny, CLJMConnectionAny, CDemoIdentifier, handle);
        } else {
            // A dotted IPv4 address selects Ethernet; a serial number or a device name is looked
            // for on USB.
            const std::int32_t connection =
                IsValidIPv4(parameter) ? CLJMConnectionEthernet : CLJMConnectionUSB;
            error = LJM_Open(CLJMDeviceT4, connection, parameter, handle);
        }
        if (error != 0) {
            SetLastErrorText("Open LabJack device failed: " + LJM_ErrorToString(error));
            errorText = GetLastErrorText();
            LogError(LogId, Name + ".OpenConnection " + errorText);
            Handle.store(-1);
            return;
        }
        // Stored before the base starts the thread, because GenerateData takes the handle from
        // here.
        Handle.store(handle);
        Identifier = parameter;
        TQTR_BaseSensorDevice::OpenConnection(errorText, parameter);
    } catch (const std::exception& e) {
        SetLastErrorText("Open " + parameter + " failed: " + e.what());
        errorText = GetLastErrorText();
        LogError(LogId, Name + ".OpenConnection " + errorText);
    }
}

void TLabJack_Device::CloseConnection() {
    const std::int32_t handle = Handle.load();
    // Makes closing repeatable: the destructor after an explicit close, or a close after a failed
    // open, ends here.
    if (handle == -1) return;
    Log(LogId, Name + ".CloseConnection");
    // A poll in flight still reads through the handle: it ends before the handle goes.
    TQTR_BaseSensorDevice::CloseConnection();
    try {
        const std::int32_t error = LJM_Close(handle);
        if (error != 0) {
            SetLastErrorText("Close LabJack device failed: " + LJM_ErrorToString(error));
            LogError(LogId, Name + ".CloseConnection " + GetLastErrorText());
        }
    } catch (const std::exception& e) {
        SetLastErrorText("Close " + Identifier + " failed: " + e.what());
        LogError(LogId, Name + ".CloseConnection " + GetLastErrorText());
    }
    Handle.store(-1);
}

void TLabJack_Device::GenerateData() {
    // Only the leading inputs are read: a count of 3 covers addresses 0, 2 and 4, and the record
    // then holds three values.
    const auto count = static_cast<std::size_t>(std::clamp(ChannelCount.load(), 0, CChannels));
    std::vector<double> values(count, 0.0);
    Log(LogId, Name + ".GenerateDatat VOR read");
    std::int32_t errorAddress = -1;
    // A returned error is only recorded and polling goes on. An ELabJackException is not caught
    // here: it reaches the thread's Execute, which ends the polling.
    const std::int32_t error =
        LJM_eReadAddresses(Handle.load(), std::span<const std::int32_t>(Addresses.data(), count),
                           std::span<const std::int32_t>(Types.data(), count), values, errorAddress);
    Log(LogId, Name + ".GenerateData NACH read");
    if (error != 0) {
        SetLastError(OVN_System_Err, "Reading from LabJack device failed: " + LJM_ErrorToString(error) +
                                     ", error address=" + std::to_string(errorAddress));
        LogError(LogId, Name + ".GetReport " + GetLastErrorText());
        return;
    }
    WriteValues(values);
    // Cleared only after the new record is in the ring, so GetReport resumes with fresh data
    // behind the older records. The error text stays.
    SetLastErrorCode(OVN_No_Err);
}

OVN_Result TLabJack_Device::GetReport(std::vector<double>& values) {
    values.clear();
    // Older records wait in the ring until a read succeeds again.
    if (GetLastErrorCode() == OVN_System_Err) return OVN_No_Err;
    return TQTR_BaseSensorDevice::GetReport(values);
}
