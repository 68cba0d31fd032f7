#pragma once

// Per-source state of the report conversions. The source item owns one of these
// and hands it to every conversion routine; the routines reach the source item,
// its device and its report device only through TReportConversionHost.

#include <array>
#include <cstdint>
#include <string>

#include "core/App_CommonTypes.h"
#include "core/OVN_CommonTypes.h"
#include "core/OVN_PhaseValue.h"

// The calls the conversions make back into the source item and its devices.
// The defaults do nothing, so a source without a device converts safely.
class TReportConversionHost {
public:
    virtual ~TReportConversionHost() = default;

    // Peer type of the current device: 0 unknown, 1 ColdFire, 2 ESP32.
    virtual std::uint8_t GetPeerType() const { return 0; }

    // Device.
    virtual void AddTransmitBufferOverflow() {}
    virtual std::uint32_t GetReceivedSec() const { return 0; }
    virtual void SetReceivedSec(std::uint32_t /*value*/) {}
    // Read-result text of a 0x7902 payload; may be empty.
    virtual std::string Check7902Report(const std::string& /*payload*/) { return {}; }
    // User-slot text of a 0x7030 payload, with the own slot marked.
    virtual std::string GetConnectedUsersText(const std::string& /*payload*/) { return {}; }
    // User slot the device was given; 255 none.
    virtual std::uint8_t GetUserID() const { return 255; }

    // Report device.
    virtual bool IsIVCOnly() const { return false; }

    // Source item.
    virtual void SetIsIVConly(bool /*flag*/) {}
    // Called after the data and time-stamp counters were cleared.
    virtual void DataChecksReset() {}
    // A "7F22: " line when the last second's counts disagree, else empty.
    virtual std::string CheckDataPerSecondCounter(int /*kind*/) { return {}; }
    virtual void ReSync() {}
    virtual void SetReferenceClockError(bool /*flag*/) {}
    virtual void WriteReportData(const std::string& /*line*/) {}
    // Version text of the source-management interface.
    virtual std::string GetDllInfo() const { return {}; }
};

struct TReportConversionState {
    // Log line prefix, "TSourceItem[" + index + "]".
    std::string Name;
    int LogId = -1;
    bool ReportLog = false;
    TFormatSettings FormatSettings;
    // Borrowed; null means no device calls.
    TReportConversionHost* Host = nullptr;

    std::int32_t ReportCode = 0;
    std::int32_t DataHeader = 0x10000;
    std::int32_t LastDataCode = 0x10000;
    bool IsMeasurement = false;
    bool PackedActive = false;
    std::int32_t PackedCount = 0;
    std::int32_t PackedLength = 0;
    std::string PackedData;
    // The payload of the binary report being converted; kept so that its room
    // is reused from report to report.
    std::string Payload;
    std::int32_t IVCFormat = 0;
    bool IVCDataSeen = false;
    bool ExpertMode = false;
    bool Report7016 = false;
    // The stream carries 100 ms time stamps (0x7016) since the last open.
    bool TenthsStamps = false;
    std::int32_t Divisor7901 = 1000;

    // Channel n is at index n - 1.
    std::array<std::int64_t, OVN_ChannelCount> PeriodOffset{};
    std::array<double, OVN_ChannelCount> LastValue{};
    std::array<std::int32_t, OVN_ChannelCount> LastExponent{};
    std::array<std::int32_t, OVN_ChannelCount> LastTopNibble{};
    std::array<double, OVN_ChannelCount> LastPhase{};
    std::array<double, OVN_ChannelCount> IVCValue{};
    std::array<std::uint8_t, OVN_ChannelCount> ChannelDecimals{};
    // The phases of the last line made, when every field of it was written in
    // the plain form; dropped by every routine that starts a line.
    TLinePhases LinePhases;

    bool FirstDataReceived = false;
    bool FirstTimestampReceived = false;
    std::int32_t dataCounter = 0;
    std::int32_t DataInLastSecond = 0;
    std::int32_t timestampCounter = 0;
    std::int32_t DataCounterAtClear = 0;
    std::int32_t ignoreDataPerSecondCounter = 0;

    TReportConversionHost& GetHost() const;
    void ResetDataChecks();
    void ResetPhaseData();
    bool IsDataReport() const;
    void Log(const std::string& text) const;
    void LogError(const std::string& text) const;
};
