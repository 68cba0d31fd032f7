#pragma once

// Replays arbitrary bytes through the report processors and record conversions
// the way a source item drives them, for replay tests and fuzzers.
//
// Byte 0 chooses the source: bits 0-1 the path (0 ColdFire, 1 ESP32, 2 FPGA,
// 3 simulator), bit 2 expert mode, bit 3 interval-counter data seen, bit 4 the
// 7016 option, bit 5 "," as decimal separator, bits 6-7 the interval-counter
// format. Then reports follow, each one length byte and that many bytes.

#include <string>
#include <string_view>
#include <vector>

#include "core/OVN_ReportStruct.h"

struct TReportReplayResult {
    // Every non-empty text line, in the order produced.
    std::vector<std::string> Lines;
    std::vector<TOVN_ReportStruct> Records;
    // Conversions refused as the source's report reading would (bad text fields).
    int ConversionErrors = 0;
};

// Never throws.
TReportReplayResult ReplayReportBytes(std::string_view bytes);
