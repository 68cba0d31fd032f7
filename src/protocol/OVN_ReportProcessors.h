#pragma once

// Processors that turn one framed report into its report text line, keep the
// source's data and time-stamp bookkeeping and write the status lines. An empty
// line means the report is not passed on.

#include <string>

#include "protocol/OVN_SourceState.h"

// The whole line of a raw-data report outside expert mode.
inline constexpr const char* CUnsupportedModeLine = "7FF0; unsupported mode";
inline constexpr const char* CIVCSyncErrorLine = "7F90: Sync Error with IVC data";

// ColdFire counters, and ESP32 peers (peer type 2) through ProcessESPBinData.
std::string ProcessBinReport(TReportConversionState& source, const std::string& report);
std::string ProcessBinData(TReportConversionState& source, const std::string& payload);
std::string ProcessESPBinData(TReportConversionState& source, const std::string& payload);
std::string ProcessFPGAReport(TReportConversionState& source, const std::string& report);
std::string ProcessDemoReport(TReportConversionState& source, const std::string& report);
// The next report of a packed group; call while PackedCount is above 0.
std::string ProcessPackedReport(TReportConversionState& source);
// Bookkeeping of a text line that is passed on unchanged. Throws EConvertError
// when the line does not open with a hexadecimal report code.
void ProcessTxtReport(TReportConversionState& source, const std::string& line);
