/*
 * Packs typed values into one fixed byte buffer, reads them back by kind, and renders the record
 * as debug or report text. The setters pass their data through SetValues, apart from SetError,
 * which fills the fields itself; both ways end in Changed, which drops the kept texts and the
 * decimals. Decimals therefore have to be set after the payload and before the report text is
 * first built. Reads are bounded by DataLen, because bytes of an earlier, longer payload stay in
 * the buffer behind the current one.
 */
#include "core/OVN_ReportStruct.h"

#include <algorithm>
#include <cstring>

#include "core/OVN_TransferUtils.h"
#include "core/OVN_Utils.h"

namespace {

// Eight bytes of Periods followed by eight of Fraction; 24 phases take 384 bytes and so fit the
// 496.
constexpr std::int32_t PhaseSize = 16;
constexpr std::int32_t DoubleSize = 8;
constexpr std::int32_t WordSize = 4;

// Used by both text builders, but at different points: ToText tests for lengths 2 and 4 first,
// BuildReportText tests this first. A four-byte payload under 0x7001 is thus hex in the debug text
// and plain text in the report text.
bool PayloadShownAsText(std::uint16_t header) {
    switch (header) {
    case 0x7001:
    case 0x7022:
    case 0x7030:
    case 0x7F23:
    case 0x7F40:
        return true;
    default:
        return header >= 0x7FF0;
    }
}

} // namespace

std::string ReportKindToText(TOVN_ReportKind kind) {
    switch (kind) {
    case rkNone:
        return "None";
    case rkError:
        return "Error";
    case rkMessage:
        return "Message";
    case rkPhase:
        return "Phase";
    case rkDouble:
        return "Double";
    case rkInt32:
        return "Int32";
    }
    // Reached only when the byte behind the enum holds a value outside the listed kinds.
    return {};
}

void TOVN_ReportStruct::Clear() {
    *this = TOVN_ReportStruct{};
}

std::uint16_t TOVN_ReportStruct::GetHeader() const {
    return Kind == rkNone || Kind == rkError ? 0xFFFF : Header;
}

OVN_Result TOVN_ReportStruct::GetErrorCode() const {
    return Kind == rkError ? ErrorCode : OVN_No_Err;
}

std::string TOVN_ReportStruct::GetErrorText() const {
    return Kind == rkError ? Payload() : std::string();
}

// Whole values in the payload, by the value size of the kind. 48 bytes are 3 phases, while 20
// bytes of doubles are no whole number of values and count as 0. The result may exceed 24 (496
// bytes hold 62 doubles or 124 words), so callers that fill 24-entry arrays cap it themselves.
std::int32_t TOVN_ReportStruct::GetValueCount() const {
    std::int32_t size = 0;
    switch (Kind) {
    case rkPhase:
        size = PhaseSize;
        break;
    case rkDouble:
        size = DoubleSize;
        break;
    case rkInt32:
        size = WordSize;
        break;
    default:
        return 0;
    }
    // DataLen is a public field, so it is forced into the buffer's range before it is used.
    const std::int32_t len = std::clamp(DataLen, 0, ReportStructMaxData);
    return len % size == 0 ? len / size : 0;
}

std::string TOVN_ReportStruct::GetDataString() const {
    return Payload();
}

// Looks at the length only, not at Kind. The bytes 00 01 00 00 give 65536; a payload of four FF
// bytes gives -1 too, so -1 alone does not prove a short payload.
std::int32_t TOVN_ReportStruct::GetDataInt32BE() const {
    if (DataLen < 4) return -1;
    return static_cast<std::int32_t>((std::uint32_t{Data[0]} << 24) | (std::uint32_t{Data[1]} << 16) |
                                     (std::uint32_t{Data[2]} << 8) | std::uint32_t{Data[3]});
}

std::uint16_t TOVN_ReportStruct::GetDataWordBE() const {
    if (DataLen < 2) return 0xFFFF;
    return static_cast<std::uint16_t>((Data[0] << 8) | Data[1]);
}

// The report text does not show the time and can stay.
void TOVN_ReportStruct::SetMs(std::int64_t ms) {
    Ms = ms;
    DebugText.clear();
}

// Slots behind the last phase, or all of them for another kind, hold default values, so the
// caller's old contents do not survive.
void TOVN_ReportStruct::GetPhases(TReportPhases& phases) const {
    phases.fill(TOVN_PhaseValue{});
    if (Kind != rkPhase) return;
    const int n = std::min(GetValueCount(), ReportStructMaxValues);
    for (int i = 0; i < n; ++i) {
        std::memcpy(&phases[i].Periods, &Data[static_cast<std::size_t>(i * PhaseSize)], 8);
        std::memcpy(&phases[i].Fraction, &Data[static_cast<std::size_t>(i * PhaseSize + 8)], 8);
    }
}

void TOVN_ReportStruct::GetDoubles(TChannelValues& values) const {
    values.fill(0.0);
    if (Kind != rkDouble) return;
    const int n = std::min(GetValueCount(), ReportStructMaxValues);
    for (int i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = DoubleAt(i);
}

// Packs two words into each slot: the words 1 and 2 give 0x0000000200000001. The slots must be
// zero first because the words are combined by OR.
void TOVN_ReportStruct::GetInt32Values(TReportInt32Slots& slots) const {
    slots.fill(0);
    if (Kind != rkInt32) return;
    const int n = std::min(GetValueCount(), 2 * ReportStructMaxValues);
    for (int i = 0; i < n; ++i) {
        // Held in 64 bits because shifting a 32-bit value by 32 is undefined.
        const std::uint64_t word = WordAt(i);
        slots[static_cast<std::size_t>(i / 2)] |= i % 2 ? word << 32 : word;
    }
}

// Goes by the header alone. Error records give -1 because SetError stores header 0.
std::int32_t TOVN_ReportStruct::GetTimestampValue() const {
    return Header == 0x7015 || Header == 0x7016 ? GetDataInt32BE() : -1;
}

// A text that does not fit is replaced as a whole, not cut, and its code is replaced with it: 600
// characters are stored as "Error text too long (600)" with OVN_Err_BadFormat. Ms keeps its value.
void TOVN_ReportStruct::SetError(OVN_Result code, const std::string& text) {
    std::string stored = text;
    if (static_cast<std::int64_t>(text.size()) > ReportStructMaxData) {
        stored = "Error text too long (" + std::to_string(text.size()) + ")";
        code = OVN_Err_BadFormat;
    }
    Kind = rkError;
    ErrorCode = code;
    Header = 0;
    DataLen = static_cast<std::int32_t>(stored.size());
    std::memcpy(Data.data(), stored.data(), stored.size());
    Changed();
}

void TOVN_ReportStruct::SetMessage(std::uint16_t header, const std::string& bytes) {
    if (static_cast<std::int64_t>(bytes.size()) > ReportStructMaxData) {
        SetError(OVN_Err_BadFormat, "Message too long (" + std::to_string(bytes.size()) + ")");
        return;
    }
    SetValues(rkMessage, header, bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

void TOVN_ReportStruct::SetTimestamp7016(std::int32_t counter) {
    SetMessage(0x7016, LongToBytesBE(static_cast<std::uint32_t>(counter)));
}

// Copies field by field into a byte array, so the stored layout does not depend on padding or
// further members of TOVN_PhaseValue. A count of 30 is stored as 24; a negative one gives a phase
// record without values.
void TOVN_ReportStruct::SetPhases(std::uint16_t header, int count, const TReportPhases& phases) {
    const int n = std::clamp(count, 0, ReportStructMaxValues);
    std::array<std::uint8_t, ReportStructMaxValues * PhaseSize> bytes{};
    for (int i = 0; i < n; ++i) {
        std::memcpy(&bytes[static_cast<std::size_t>(i * PhaseSize)], &phases[i].Periods, 8);
        std::memcpy(&bytes[static_cast<std::size_t>(i * PhaseSize + 8)], &phases[i].Fraction, 8);
    }
    SetValues(rkPhase, header, bytes.data(), n * PhaseSize);
}

void TOVN_ReportStruct::SetDoubles(std::uint16_t header, int count, const TChannelValues& values) {
    const int n = std::clamp(count, 0, ReportStructMaxValues);
    SetValues(rkDouble, header, values.data(), n * DoubleSize);
}

// The bytes are taken over as they are and must already be doubles in the machine's order. 12
// bytes become an error record, an empty string a record without values. Up to 62 doubles are
// stored, though GetDoubles and the texts stop at 24.
void TOVN_ReportStruct::SetDoubleBytes(std::uint16_t header, const std::string& bytes) {
    const auto n = static_cast<std::int64_t>(bytes.size());
    if (n > ReportStructMaxData || n % DoubleSize != 0) {
        SetError(OVN_Err_BadFormat, "Invalid data len " + std::to_string(n));
        return;
    }
    SetValues(rkDouble, header, bytes.data(), static_cast<std::int32_t>(n));
}

// count means pairs, so a count of 3 is stored as 24 bytes and GetValueCount then answers 6.
void TOVN_ReportStruct::SetInt32Pairs(std::uint16_t header, int count, const TReportInt32Slots& slots) {
    const int n = std::clamp(count, 0, ReportStructMaxValues);
    SetValues(rkInt32, header, slots.data(), n * 8);
}

// Does not check length: callers must have limited it to 0..496. Ms is left alone, so time and
// payload can be set in either order.
void TOVN_ReportStruct::SetValues(TOVN_ReportKind kind, std::uint16_t header, const void* values,
                                  std::int32_t length) {
    Kind = kind;
    ErrorCode = OVN_No_Err;
    Header = header;
    DataLen = length;
    if (length > 0) std::memcpy(Data.data(), values, static_cast<std::size_t>(length));
    Changed();
}

// The decimals belong to the values just replaced, so they go together with the texts built from
// them.
void TOVN_ReportStruct::Changed() {
    DebugText.clear();
    ReportText.clear();
    Decimals.fill(0);
}

// Built with an explicit length, so zero bytes inside the payload are kept.
std::string TOVN_ReportStruct::Payload() const {
    const auto n = static_cast<std::size_t>(std::clamp(DataLen, 0, ReportStructMaxData));
    return std::string(reinterpret_cast<const char*>(Data.data()), n);
}

// Unchecked: index must be below GetValueCount. The copy avoids reading a double through a byte
// address that may not be aligned for it.
double TOVN_ReportStruct::DoubleAt(int index) const {
    double v = 0.0;
    std::memcpy(&v, &Data[static_cast<std::size_t>(index * DoubleSize)], sizeof v);
    return v;
}

std::uint32_t TOVN_ReportStruct::WordAt(int index) const {
    std::uint32_t v = 0;
    std::memcpy(&v, &Data[static_cast<std::size_t>(index * WordSize)], sizeof v);
    return v;
}

// An empty DebugText means "not built yet". The reference returned is to the member, so the next
// setter call changes what the caller sees.
const std::string& TOVN_ReportStruct::ToText() {
    if (!DebugText.empty() || Kind == rkNone) return DebugText;
    if (Kind == rkError) {
        DebugText = "Error " + ResultToText(ErrorCode) + ": " + GetErrorText();
        return DebugText;
    }
    std::string t = ReportKindToText(Kind) + " ms=" + IntToGroupedStr(Ms, '.') + " header=0x" +
                    IntToHexText(Header, 4) + " len=" + std::to_string(DataLen);
    const char sep = DefaultFormatSettings().DecimalSeparator;
    const int count = GetValueCount();
    switch (Kind) {
    case rkMessage:
        if (DataLen == 2)
            t += " 0x" + IntToHexText(GetDataWordBE(), 4);
        else if (DataLen == 4)
            t += " 0x" + IntToHexText(GetDataInt32BE(), 8);
        else if (PayloadShownAsText(Header))
            t += " " + Payload();
        else
            t += " " + BufferToHex(Payload());
        break;
    case rkPhase: {
        TReportPhases phases;
        GetPhases(phases);
        t += " Phases: ";
        for (int i = 0; i < std::min(count, ReportStructMaxValues); ++i) t += " " + PhaseToStr(phases[i]);
        break;
    }
    case rkDouble:
        t += " Doubles:";
        for (int i = 0; i < std::min(count, ReportStructMaxValues); ++i)
            t += " " + FloatToGeneralText(DoubleAt(i), sep);
        break;
    case rkInt32:
        t += " Int32:  ";
        // Needs no cap at 24, since the words are read straight from the buffer and count already
        // stays inside it.
        for (int i = 0; i < count; ++i) t += " " + IntToHexText(static_cast<std::int32_t>(WordAt(i)), 8);
        break;
    case rkNone:
    case rkError:
        break;
    }
    DebugText = t;
    return DebugText;
}

// Unlike the other two texts this one is built anew on each call. Each number is padded to 14
// characters and followed by a semicolon, the last one included.
std::string TOVN_ReportStruct::DoublesToText() const {
    if (Kind != rkDouble) return {};
    const char sep = DefaultFormatSettings().DecimalSeparator;
    std::string t;
    for (int i = 0; i < std::min(GetValueCount(), ReportStructMaxValues); ++i)
        t += FormatNumberText(sep, "%14.3f;", DoubleAt(i));
    return t;
}

// The format takes effect only when the text is built; later calls return the kept text whatever
// format they pass.
const std::string& TOVN_ReportStruct::BuildReportText(const TFormatSettings& format) {
    if (!ReportText.empty() || Kind == rkNone) return ReportText;
    if (Kind == rkError) {
        ReportText = "ERROR " + ResultToText(ErrorCode) + ": " + GetErrorText();
        return ReportText;
    }
    std::string t = IntToHexText(Header, 4);
    if (Header != 0x7001) t += "; ";
    const char sep = format.DecimalSeparator;
    const int count = GetValueCount();
    switch (Kind) {
    case rkMessage: {
        // Two bytes widen to 0..65535 and four keep their sign. Any other length leaves 0, which a
        // 0x7015 or 0x7016 record then prints.
        const std::int32_t v = DataLen == 2 ? GetDataWordBE() : DataLen == 4 ? GetDataInt32BE() : 0;
        if (Header == 0x7015 || Header == 0x7016)
            t += std::to_string(v);
        else if (PayloadShownAsText(Header) || Header == 0x7902)
            t += Payload();
        else if (DataLen == 2)
            t += IntToHexText(v, 4);
        else if (DataLen == 4)
            t += IntToHexText(v, 8);
        else
            t += BufferToHex(Payload());
        break;
    }
    case rkPhase: {
        TReportPhases phases;
        GetPhases(phases);
        for (int i = 0; i < std::min(count, ReportStructMaxValues); ++i) {
            if (i > 0) t += "; ";
            // Decimals runs parallel to the phases; after a setter it is 0 for each until
            // SetDecimals is called.
            t += PhaseToText(phases[i].Periods, phases[i].Fraction, Decimals[i], format);
        }
        break;
    }
    case rkDouble:
        for (int i = 0; i < std::min(count, ReportStructMaxValues); ++i) {
            if (i > 0) t += "; ";
            // The header picks the scale as well as the precision: 2500.0 reads 2500.00 under
            // 0x7900 and 2500.000 under 0x7901, but 2.50000000000 under other headers, which are
            // divided by 1000.
            const double v = DoubleAt(i);
            if (Header == 0x7900)
                t += FormatNumberText(sep, "%13.2f", v);
            else if (Header == 0x7901)
                t += FormatNumberText(sep, "%14.3f", v);
            else
                t += FormatNumberText(sep, "%22.11f", v / 1000.0);
        }
        break;
    case rkInt32:
        for (int i = 0; i < count; ++i) {
            if (i > 0) t += "; ";
            t += IntToHexText(static_cast<std::int32_t>(WordAt(i)), 8);
        }
        break;
    case rkNone:
    case rkError:
        break;
    }
    ReportText = t;
    return ReportText;
}
