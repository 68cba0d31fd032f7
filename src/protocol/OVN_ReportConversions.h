#pragma once

// Reports as report records: from payload bytes (code taken off by CheckHeader
// or ExtractReportHeader), from text lines (code taken off by CheckASCIIHeader)
// and from records built by the report devices of network modules. Records
// carry phases in periods and frequencies in Hz.

#include <string>

#include "core/OVN_ReportStruct.h"
#include "protocol/OVN_SourceState.h"

void ConvertBinMeasurementReport(TOVN_ReportStruct& record, TReportConversionState& source,
                                 const std::string& payload);
void ConvertBinIVCMeasurementReport(TOVN_ReportStruct& record, TReportConversionState& source,
                                    const std::string& payload);
void ConvertBinMessageReport(TOVN_ReportStruct& record, TReportConversionState& source,
                             const std::string& payload);

// The text conversions throw EConvertError for a field that is no number.
void ConvertAsciiPHMMeasurmentReport(TOVN_ReportStruct& record, TReportConversionState& source,
                                     const std::string& text);
void ConvertAsciiIVCMeasurmentReport(TOVN_ReportStruct& record, TReportConversionState& source,
                                     const std::string& text);
void ConvertAsciiMessageReport(TOVN_ReportStruct& record, TReportConversionState& source,
                               const std::string& text);

void ProcessCFreport(TOVN_ReportStruct& record, TReportConversionState& source, const TOVN_ReportStruct& in);
void ProcessESPreport(TOVN_ReportStruct& record, TReportConversionState& source, const TOVN_ReportStruct& in);
void ProcessESP_IVCreport(TOVN_ReportStruct& record, TReportConversionState& source,
                          const TOVN_ReportStruct& in);
void ProcessESP_UsersReport(TOVN_ReportStruct& record, TReportConversionState& source,
                            const TOVN_ReportStruct& in);
