/*
 * Turns incoming reports into records of phases, doubles or a message. Measurements are sorted by
 * header range: below 0x2000 phases, 0x2000 to 0x3FFF frequencies, 0x4000 to 0x5FFF signed phase
 * values, and above that no measurement values are converted. The conversion state supplies the
 * header or report code, which must be set before a Convert call, and holds the last values and
 * decimals per channel. The Process functions start from a ready record instead, copy it and
 * replace only the content they convert.
 */
#include "protocol/OVN_ReportConversions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/LogUnit.h"
#include "core/OVN_PhaseValue.h"
#include "core/OVN_TransferUtils.h"
#include "core/OVN_Utils.h"
#include "protocol/OVN_ReportText.h"

namespace {

constexpr std::size_t CDoubleSize = 8;

TReportDecimals AllDecimals(std::uint8_t decimals) {
    TReportDecimals d;
    d.fill(decimals);
    return d;
}

void ConnectedUsersMessage(TOVN_ReportStruct& record, TReportConversionState& source,
                           const std::string& payload) {
    record.SetMessage(0x7030, "Connected users:" + source.GetHost().GetConnectedUsersText(payload));
}

void SetPhasesWithDecimals(TOVN_ReportStruct& record, std::uint16_t header, int n,
                           const TReportPhases& phases, const TReportDecimals& decimals) {
    record.SetPhases(header, n, phases);
    record.SetDecimals(decimals);
}

void SetDoublesWithDecimals(TOVN_ReportStruct& record, std::uint16_t header, int n,
                            const TChannelValues& values, const TReportDecimals& decimals) {
    record.SetDoubles(header, n, values);
    record.SetDecimals(decimals);
}

// Covers modes 2 and 3. Bit 15 must already be off: 0xA900 fails the range test although its mode
// is 2.
bool IsFrequencyHeader(std::int32_t header) {
    return header >= 0x2000 && header <= 0x3FFF;
}

// The convertible measurement records of the network modules: doubles below mode 6.
bool IsModuleMeasurement(const TOVN_ReportStruct& in) {
    return in.GetKind() == rkDouble && in.GetHeader() < 0x6000;
}

// Counts the characters behind the separator: "12.345" gives 6 - 2 - 1 = 3, and a field without a
// separator gives 0.
std::size_t DecimalsBehind(const std::string& field, char separator) {
    const std::size_t at = field.find(separator);
    return at == std::string::npos ? 0 : field.size() - at - 1;
}

// Caps instead of wrapping, as a plain cast would turn 256 into 0.
std::uint8_t AsDecimals(std::size_t count) {
    return static_cast<std::uint8_t>(std::min<std::size_t>(count, 255));
}

} // namespace

// The ReadPacked functions return the number of channels and leave the unpacked values in source,
// from where they are copied here. Channels from n upwards stay at zero. A header of 0x6000 or
// more leaves the record cleared apart from its decimals.
void ConvertBinMeasurementReport(TOVN_ReportStruct& record, TReportConversionState& source,
                                 const std::string& payload) {
    record.Clear();
    const std::int32_t header = source.DataHeader;
    TReportPhases phases{};
    TChannelValues values{};
    if (header < 0x2000) {
        const int n = ReadPackedPhases(source, payload);
        for (int i = 0; i < n; ++i) {
            const auto idx = static_cast<std::size_t>(i);
            phases[idx] = MakePhase(source.PeriodOffset[idx], source.LastValue[idx]);
        }
        record.SetPhases(static_cast<std::uint16_t>(header), n, phases);
    } else if (header < 0x4000) {
        const int n = ReadPackedFrequencies(source, payload);
        // LastValue is in kHz and the record in Hz, so 10000.5 is stored as 10000500.
        for (int i = 0; i < n; ++i)
            values[static_cast<std::size_t>(i)] = source.LastValue[static_cast<std::size_t>(i)] * 1000.0;
        record.SetDoubles(static_cast<std::uint16_t>(header), n, values);
    } else if (header < 0x6000) {
        const int n = ReadPackedSigned(source, payload);
        for (int i = 0; i < n; ++i) {
            const auto idx = static_cast<std::size_t>(i);
            const double magnitude = source.LastValue[idx];
            // LastValue is taken as the magnitude. The sign comes from LastTopNibble, where zero
            // counts as positive.
            phases[idx] = MakePhase(0, source.LastTopNibble[idx] < 0 ? -magnitude : magnitude);
        }
        record.SetPhases(static_cast<std::uint16_t>(header), n, phases);
    }
    record.SetDecimals(source.ChannelDecimals);
}

// Ends in one of three ways: values under the current report code, a sync error message when
// nothing was read and the code is 0x7F90, or a record that stays cleared.
void ConvertBinIVCMeasurementReport(TOVN_ReportStruct& record, TReportConversionState& source,
                                    const std::string& payload) {
    record.Clear();
    const int n = ReadIVC(source, payload);
    if (n > 0) {
        TChannelValues values{};
        for (int i = 0; i < n; ++i)
            values[static_cast<std::size_t>(i)] = source.IVCValue[static_cast<std::size_t>(i)];
        SetDoublesWithDecimals(record, static_cast<std::uint16_t>(source.ReportCode), n, values,
                               source.ChannelDecimals);
    } else if (source.ReportCode == 0x7F90) {
        record.SetMessage(0x7F90, "7F90: Sync Error with IVC data");
    }
}

// Only 0x7901, 0x7902 and 0x7030 need work. Other codes keep their payload bytes unchanged as the
// message.
void ConvertBinMessageReport(TOVN_ReportStruct& record, TReportConversionState& source,
                             const std::string& payload) {
    record.Clear();
    switch (source.ReportCode) {
    case 0x7901: {
        TChannelValues values{};
        BytesToChannelValues(values, payload, source.Divisor7901, source.LogId);
        SetDoublesWithDecimals(record, 0x7901, OVN_ChannelCount, values, AllDecimals(3));
        break;
    }
    case 0x7902: {
        // An empty answer leaves the record cleared. The min below keeps substr from throwing
        // std::out_of_range on an answer shorter than five characters, whose message is then
        // empty.
        const std::string text = source.GetHost().Check7902Report(payload);
        // Without its "7902;" the read result is the message.
        if (!text.empty()) record.SetMessage(0x7902, text.substr(std::min<std::size_t>(5, text.size())));
        break;
    }
    case 0x7030:
        ConnectedUsersMessage(record, source, payload);
        break;
    default:
        record.SetMessage(static_cast<std::uint16_t>(source.ReportCode), payload);
        break;
    }
}

// Fields are separated by semicolons, and DataHeader decides whether they are read as frequencies
// or as phases. The values are gathered in local arrays and set at the end, so a frequency field
// that is no number leaves the record cleared, while ChannelDecimals already has the new counts of
// the fields before it.
void ConvertAsciiPHMMeasurmentReport(TOVN_ReportStruct& record, TReportConversionState& source,
                                     const std::string& text) {
    source.Log("ConvertAsciiPHMMeasurmentReport " + text);
    record.Clear();
    const std::vector<std::string> fields = SplitToList(text, ";");
    const int n = ClampedValueCount(source, "ConvertAsciiPHMMeasurmentReport", fields.size(), 1);
    const char sep = source.FormatSettings.DecimalSeparator;
    const auto header = static_cast<std::uint16_t>(source.DataHeader);
    if (IsFrequencyHeader(source.DataHeader)) {
        TChannelValues values{};
        for (int k = 0; k < n; ++k) {
            const auto idx = static_cast<std::size_t>(k);
            const std::string field = Trim(fields[idx]);
            double v = 0;
            if (!TryStrToFloat(field, v, sep))
                throw EConvertError("\"" + field + "\" is not a valid floating point value");
            values[idx] = v * 1000.0;
            // Counts the digits as they were sent, before the change to Hz: "10000.0001" gives 4,
            // although the stored value is 10000000.1.
            source.ChannelDecimals[idx] = AsDecimals(DecimalsBehind(field, sep));
        }
        SetDoublesWithDecimals(record, header, n, values, source.ChannelDecimals);
    } else {
        TReportPhases phases{};
        for (int k = 0; k < n; ++k) {
            const auto idx = static_cast<std::size_t>(k);
            int decimals = 0;
            phases[idx] = StrToPhase(Trim(fields[idx]), decimals);
            source.ChannelDecimals[idx] = AsDecimals(static_cast<std::size_t>(decimals));
        }
        SetPhasesWithDecimals(record, header, n, phases, source.ChannelDecimals);
    }
}

void ConvertAsciiIVCMeasurmentReport(TOVN_ReportStruct& record, TReportConversionState& source,
                                     const std::string& text) {
    source.Log("ConvertAsciiIVCMeasurmentReport " + text);
    record.Clear();
}

void ConvertAsciiMessageReport(TOVN_ReportStruct& record, TReportConversionState& source,
                               const std::string& text) {
    source.Log("ConvertAsciiMessageReport " + text);
    record.Clear();
    const auto code = static_cast<std::uint16_t>(source.ReportCode);
    switch (source.ReportCode) {
    case 0x7015:
    case 0x7016: {
        std::int64_t v = 0;
        // The value must fit a signed 32-bit integer. It is then stored as four big-endian bytes,
        // the form a binary time stamp payload has, so "258" becomes 00 00 01 02.
        if (!TryStrToInt64(text, v) || v < INT32_MIN || v > INT32_MAX)
            throw EConvertError("\"" + text + "\" is not a valid integer value");
        record.SetMessage(code, LongToBytesBE(static_cast<std::uint32_t>(v)));
        break;
    }
    case 0x7901: {
        TChannelValues values{};
        TextToChannelValues(values, text, source.FormatSettings);
        SetDoublesWithDecimals(record, 0x7901, OVN_ChannelCount, values, AllDecimals(3));
        break;
    }
    default:
        record.SetMessage(code, text);
        break;
    }
}

// Anything but doubles below 0x6000 is passed on as the plain copy. Frequencies come in kHz and
// are scaled to Hz, and other values become phases with a period offset of 0. The decimals are
// fixed for each kind and kept in a local array, so ChannelDecimals in source is not touched,
// unlike in ProcessESPreport.
void ProcessCFreport(TOVN_ReportStruct& record, TReportConversionState& source, const TOVN_ReportStruct& in) {
    record = in;
    if (!IsModuleMeasurement(in)) return;
    const std::uint16_t header = in.GetHeader();
    const std::string data = in.GetDataString();
    const int n = ClampedValueCount(source, "ProcessCFreport", data.size(), CDoubleSize);
    TReportDecimals decimals{};
    if (IsFrequencyHeader(header)) {
        TChannelValues values{};
        for (int i = 0; i < n; ++i) {
            const auto idx = static_cast<std::size_t>(i);
            values[idx] = ReadDoubleLE(data, idx * CDoubleSize) * 1000.0;
            decimals[idx] = 15;
        }
        SetDoublesWithDecimals(record, header, n, values, decimals);
    } else {
        TReportPhases phases{};
        for (int i = 0; i < n; ++i) {
            const auto idx = static_cast<std::size_t>(i);
            phases[idx] = MakePhase(0, ReadDoubleLE(data, idx * CDoubleSize));
            decimals[idx] = 11;
        }
        SetPhasesWithDecimals(record, header, n, phases, decimals);
    }
}

// Each 8-byte value also yields a range index, which selects the number of decimals. Frequencies
// are stored without scaling, unlike in ProcessCFreport. Modes 4 and 5 are stored directly with
// their sign, while modes 0 and 1 go through RestoreESPPhase and TrackESPPhase.
void ProcessESPreport(TOVN_ReportStruct& record, TReportConversionState& source,
                      const TOVN_ReportStruct& in) {
    record = in;
    if (!IsModuleMeasurement(in)) return;
    const std::uint16_t header = in.GetHeader();
    const std::string data = in.GetDataString();
    const int n = ClampedValueCount(source, "ProcessESPreport", data.size(), CDoubleSize);
    TChannelValues values{};
    TReportPhases phases{};
    for (int i = 0; i < n; ++i) {
        const auto idx = static_cast<std::size_t>(i);
        // The view points into data, which therefore has to stay alive and unchanged through the
        // loop.
        const std::string_view bytes = std::string_view(data).substr(idx * CDoubleSize, CDoubleSize);
        const std::uint8_t range = ESPRangeIndex(bytes);
        source.ChannelDecimals[idx] = DecimalsByRange[range];
        if (IsFrequencyHeader(header)) {
            values[idx] = ReadDoubleLE(bytes, 0);
        } else if (header >= 0x4000) {
            phases[idx] = MakePhase(0, ReadDoubleLE(bytes, 0));
        } else {
            const std::string label = "ProcessESPreport Phase[" + std::to_string(i + 1) + "]";
            double v = RestoreESPPhase(bytes);
            // A negative phase is logged and replaced by 0, so TrackESPPhase is not handed a value
            // below zero.
            if (v < 0) {
                source.LogError(label + " Double < 0 =" + ExtendedToText(v));
                v = 0;
            }
            phases[idx] = TrackESPPhase(source, idx, v, range, label, false);
        }
    }
    if (IsFrequencyHeader(header))
        SetDoublesWithDecimals(record, header, n, values, source.ChannelDecimals);
    else
        SetPhasesWithDecimals(record, header, n, phases, source.ChannelDecimals);
}

// One NaN discards the whole report. Once IVCDataSeen is set the record becomes a sync error
// message; before that the report is only logged and the record cleared.
void ProcessESP_IVCreport(TOVN_ReportStruct& record, TReportConversionState& source,
                          const TOVN_ReportStruct& in) {
    record = in;
    // Only doubles hold the 8-byte interval-counter values.
    if (in.GetKind() != rkDouble || in.GetHeader() != 0x7900) return;
    const std::string data = in.GetDataString();
    const int n = static_cast<int>(data.size() / CDoubleSize);
    // The result is left unused on purpose of the offsets below: they are reckoned from the last
    // value, so n has to stay the full count, and a reduced n would read channel 1 from the wrong
    // place.
    ClampedValueCount(source, "ProcessESP_IVCreport", data.size(), CDoubleSize);
    TChannelValues values{};
    // The last value belongs to channel 1.
    for (int i = 1; i <= n; ++i) {
        // With 24 bytes n is 3, so channel 1 is read at offset 16 and channel 3 at offset 0.
        const std::size_t at = static_cast<std::size_t>(n - i) * CDoubleSize;
        // Only the first seven of the eight bytes go into the value, and NaN is the sign of lost
        // sync.
        const double v = ReadIVCValue(std::string_view(data).substr(at, 7), i);
        if (std::isnan(v)) {
            if (source.IVCDataSeen) {
                source.LogError(".ProcessESP_IVCreport: IVC[" + std::to_string(i) + "] Sync error");
                record.SetMessage(0x7F90, "Sync Error with IVC data");
            } else {
                TOVN_ReportStruct shown = in;
                source.Log(".ProcessESP_IVCreport: ignore first 7900 SyncError (Length): " + shown.ToText());
                record.Clear();
            }
            return;
        }
        // Surplus values have no slot in the arrays, but they were read above, so a sync error
        // among them still counts.
        if (i > OVN_ChannelCount) continue;
        values[static_cast<std::size_t>(i - 1)] = v;
        source.ChannelDecimals[static_cast<std::size_t>(i - 1)] = 2;
    }
    SetDoublesWithDecimals(record, 0x7900, std::min(n, OVN_ChannelCount), values, source.ChannelDecimals);
    TReportConversionHost& host = source.GetHost();
    // Sets the seconds to 1 only while they are 0, so a time already received is kept.
    if (host.GetReceivedSec() == 0) host.SetReceivedSec(1);
}

// A header other than 0x7030 leaves the plain copy.
void ProcessESP_UsersReport(TOVN_ReportStruct& record, TReportConversionState& source,
                            const TOVN_ReportStruct& in) {
    record = in;
    if (in.GetHeader() == 0x7030) ConnectedUsersMessage(record, source, in.GetDataString());
}
