/*
 * Gives the conversions their host, clears the counters and channel values carried between
 * reports, and tells data reports from others by their code. The full phase reset ends with the
 * data-check reset, which calls the host only after its counters are zero.
 */
#include "protocol/OVN_SourceState.h"

#include "core/LogUnit.h"

TReportConversionHost& TReportConversionState::GetHost() const {
    static TReportConversionHost noDevice;
    return Host ? *Host : noDevice;
}

void TReportConversionState::ResetDataChecks() {
    FirstTimestampReceived = false;
    timestampCounter = 0;
    FirstDataReceived = false;
    dataCounter = 0;
    GetHost().DataChecksReset();
}

void TReportConversionState::ResetPhaseData() {
    PeriodOffset.fill(0);
    LastValue.fill(0.0);
    LastExponent.fill(0);
    LastTopNibble.fill(0);
    LastPhase.fill(0.0);
    // One above the largest 16-bit value, so no four-digit hexadecimal code equals it.
    DataHeader = 0x10000;
    LastDataCode = 0x10000;
    TenthsStamps = false;
    ResetDataChecks();
    Log(".ResetPhaseData -> reset data/timestamp checks");
}

bool TReportConversionState::IsDataReport() const {
    return ReportCode < 0x7000 || ReportCode == 0x7015 || ReportCode == 0x7016 || ReportCode == 0x7114 ||
           ReportCode == 0x7115;
}

void TReportConversionState::Log(const std::string& text) const {
    ::Log(LogId, Name + text);
}

void TReportConversionState::LogError(const std::string& text) const {
    ::LogError(LogId, Name + text);
}
