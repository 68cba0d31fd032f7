#pragma once

// One decoded report as a value: kind, header code, device time and up to 496 payload bytes.
// It lives only in memory (queued and copied by value between threads), so only its fields are
// fixed, not a byte layout. Its debug text and report text are built once and kept.

#include <array>
#include <cstdint>
#include <string>

#include "core/App_CommonTypes.h"
#include "core/OVN_CommonTypes.h"
#include "core/OVN_PhaseValue.h"

enum TOVN_ReportKind : std::uint8_t {
    rkNone = 0,
    rkError = 1,
    rkMessage = 2,
    rkPhase = 3,
    rkDouble = 4,
    rkInt32 = 5,
};

inline constexpr std::int32_t ReportStructMaxData = 496;
inline constexpr int ReportStructMaxValues = 24;

using TReportPhases = std::array<TOVN_PhaseValue, ReportStructMaxValues>;
using TReportDecimals = std::array<std::uint8_t, ReportStructMaxValues>;
// Each slot holds two 32-bit words, the first in the low half.
using TReportInt32Slots = std::array<std::uint64_t, ReportStructMaxValues>;

std::string ReportKindToText(TOVN_ReportKind kind);

struct TOVN_ReportStruct {
    TOVN_ReportKind Kind = rkNone;
    OVN_Result ErrorCode = OVN_No_Err;
    std::uint16_t Header = 0;
    std::int32_t DataLen = 0;
    std::int64_t Ms = 0;
    // Message payloads are in device order (big-endian); values in the machine's order.
    std::array<std::uint8_t, ReportStructMaxData> Data{};
    TReportDecimals Decimals{};
    std::string DebugText;
    std::string ReportText;

    void Clear();
    TOVN_ReportKind GetKind() const { return Kind; }
    // $FFFF for None and Error records.
    std::uint16_t GetHeader() const;
    OVN_Result GetErrorCode() const;
    std::string GetErrorText() const;
    std::int32_t GetValueCount() const;
    std::string GetDataString() const;
    // -1 with fewer than 4 payload bytes.
    std::int32_t GetDataInt32BE() const;
    // $FFFF with fewer than 2 payload bytes.
    std::uint16_t GetDataWordBE() const;
    std::int64_t GetMs() const { return Ms; }
    // Drops the kept debug text, which shows the time.
    void SetMs(std::int64_t ms);
    const TReportDecimals& GetDecimals() const { return Decimals; }
    void SetDecimals(const TReportDecimals& decimals) { Decimals = decimals; }
    void ClearDecimals() { Decimals.fill(0); }
    void GetPhases(TReportPhases& phases) const;
    void GetDoubles(TChannelValues& values) const;
    void GetInt32Values(TReportInt32Slots& slots) const;
    // The device's time-stamp counter of a $7015 or $7016 record, else -1.
    std::int32_t GetTimestampValue() const;

    // Payloads that do not fit become Error records with OVN_Err_BadFormat.
    void SetError(OVN_Result code, const std::string& text);
    void SetMessage(std::uint16_t header, const std::string& bytes);
    void SetTimestamp7016(std::int32_t counter);
    // count is clamped to 0..24.
    void SetPhases(std::uint16_t header, int count, const TReportPhases& phases);
    void SetDoubles(std::uint16_t header, int count, const TChannelValues& values);
    void SetDoubleBytes(std::uint16_t header, const std::string& bytes);
    void SetInt32Pairs(std::uint16_t header, int count, const TReportInt32Slots& slots);

    const std::string& ToText();
    std::string DoublesToText() const;
    const std::string& BuildReportText(const TFormatSettings& format);
    const std::string& GetReportText(const TFormatSettings& format) { return BuildReportText(format); }

private:
    void SetValues(TOVN_ReportKind kind, std::uint16_t header, const void* values, std::int32_t length);
    void Changed();
    std::string Payload() const;
    double DoubleAt(int index) const;
    std::uint32_t WordAt(int index) const;
};
