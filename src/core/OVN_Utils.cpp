/*
 * Collects stateless helpers: channel colours and menu entries, hex and byte-order conversion,
 * IPv4 text, list splitting and wrapping, number and time formatting, and building and printing
 * counter frames. The public functions are mostly thin layers over the helpers in the unnamed
 * namespace, so a change to one of those reaches several callers. Binary data travels in
 * std::string, where zero bytes are ordinary content. Bad input is answered in different ways, by
 * an empty string, a marker value, false or EConvertError, so callers have to know which one
 * applies.
 */
#include "core/OVN_Utils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/AppPaths.h"

namespace {

constexpr TChannelColorTable CBaseColors = {0x3F3F3F, 0x00FF00, 0x0000FF, 0xFF0000, 0xFFFF00, 0x22B14C,
                                            0x0080FF, 0xFF8000, 0x808000, 0x008040, 0x8080FF, 0xFF00FF,
                                            0xFFC90E, 0x00FF80, 0x00FFFF, 0xFF80C0, 0xFFFF80, 0x00C000,
                                            0x0000A0, 0xFF0080, 0xEFC4B0, 0x30C090, 0xC8BFE7, 0x800080};

// Starts the base table at entry first and wraps round at its end, so a rotated table holds the
// same colours in shifted order. Rotated(20) begins with 0xEFC4B0, and after 0x800080 it goes on
// with 0x3F3F3F.
constexpr TChannelColorTable Rotated(std::size_t first) {
    TChannelColorTable t{};
    for (std::size_t i = 0; i < t.size(); ++i)
        t[i] = CBaseColors[(first + i) % CBaseColors.size()];
    return t;
}

// Looked up by exact value only: a dark shade that is not listed here gets black text. A new dark
// entry in CBaseColors therefore needs an entry here too.
constexpr std::array<std::int32_t, 22> CDarkColors = {
    0x000000, 0x000080, 0x0000A0, 0x0000FF, 0x008000, 0x008040, 0x008080, 0x0080FF,
    0x1E69D2, 0x22B14C, 0x3F3F3F, 0x800000, 0x800080, 0x808000, 0x808080, 0xA09E5F,
    0xA4A0A0, 0xFF0000, 0xFF0080, 0xFF00FF, 0xFF8000, 0xFF80C0};

constexpr char CHexDigits[] = "0123456789ABCDEF";

// Takes both letter cases. The -1 for other characters is what lets HexToBytes refuse a text.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

template <typename Bytes> std::string HexOf(const Bytes& bytes) {
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const auto b : bytes) {
        // Plain char may be signed; without the cast, a byte such as 0xBC would shift to a
        // negative index into CHexDigits.
        const auto v = static_cast<std::uint8_t>(b);
        hex += CHexDigits[v >> 4];
        hex += CHexDigits[v & 0x0F];
    }
    return hex;
}

std::string Dotted(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return std::to_string(a) + '.' + std::to_string(b) + '.' + std::to_string(c) + '.' + std::to_string(d);
}

// Throws only when the piece is no integer. The range is not checked: the low byte is kept, so
// "256" gives 0 and "300" gives 44. Callers that need 0 to 255 have to ask IsValidIPv4 first.
std::uint8_t ByteOfPiece(const std::string& piece) {
    std::int64_t v = 0;
    if (!TryStrToInt64(piece, v)) throw EConvertError("\"" + piece + "\" is not a valid integer value");
    return static_cast<std::uint8_t>(v & 0xFF);
}

// The first number in the lowest byte.
template <typename Pieces> std::uint32_t AddrOfPieces(const Pieces& pieces) {
    std::uint32_t addr = 0;
    for (std::size_t i = 0; i < 4; ++i)
        addr |= static_cast<std::uint32_t>(ByteOfPiece(pieces[i])) << (8 * i);
    return addr;
}

// The four pieces around the first three dots; false when a dot is missing.
bool SplitAtThreeDots(const std::string& text, std::array<std::string, 4>& pieces) {
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string::npos) return false;
        pieces[static_cast<std::size_t>(i)] = text.substr(start, dot - start);
        start = dot + 1;
    }
    // The last piece takes everything behind the third dot, further dots included.
    pieces[3] = text.substr(start);
    return true;
}

bool IsDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The digit test comes first, so signs and blanks are refused whatever the number parser would
// accept, and v cannot be negative.
bool IsDecimalUpTo(const std::string& text, std::int64_t limit) {
    std::int64_t v = 0;
    return IsDigits(text) && TryStrToInt64(text, v) && v <= limit;
}

// The code sits in bytes 4 and 5, high byte first: $70 $16 gives 0x7016. A frame too short to hold
// it yields 0, which the text functions then show as "0000".
std::uint16_t CodeOfFrame(const std::string& frame) {
    if (frame.size() < 6) return 0;
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(frame[4]) << 8 |
                                      static_cast<std::uint8_t>(frame[5]));
}

std::string CodeHex(std::uint16_t code) {
    return FormatNumberText('.', "%04X", code);
}

} // namespace

const std::array<TChannelColorTable, CChannelColorTableCount> CChannelColors = {
    CBaseColors, Rotated(12), Rotated(8), Rotated(16), Rotated(20)};

// For 1 to 11 channels the first number is 0x30 plus the channel count and the second is 0. From
// 12 channels on the first stays 0x3F and the second carries the count, so {0x3F, 12} stands for
// "#1...#12".
const std::array<TOVN_ChannelItem, 24> CChannelItems = {{
    {{0x30, 0}, "    all"},   {{0x31, 0}, "#1 only"},   {{0x32, 0}, "#1 , #2"},   {{0x33, 0}, "#1...#3"},
    {{0x34, 0}, "#1...#4"},   {{0x35, 0}, "#1...#5"},   {{0x36, 0}, "#1...#6"},   {{0x37, 0}, "#1...#7"},
    {{0x38, 0}, "#1...#8"},   {{0x39, 0}, "#1...#9"},   {{0x3A, 0}, "#1...#10"},  {{0x3B, 0}, "#1...#11"},
    {{0x3F, 12}, "#1...#12"}, {{0x3F, 13}, "#1...#13"}, {{0x3F, 14}, "#1...#14"}, {{0x3F, 15}, "#1...#15"},
    {{0x3F, 16}, "#1...#16"}, {{0x3F, 17}, "#1...#17"}, {{0x3F, 18}, "#1...#18"}, {{0x3F, 19}, "#1...#19"},
    {{0x3F, 20}, "#1...#20"}, {{0x3F, 21}, "#1...#21"}, {{0x3F, 22}, "#1...#22"}, {{0x3F, 23}, "#1...#23"},
}};

std::int32_t ContrastTextColor(std::int32_t color) {
    if (color < 0) return clBlack;
    return std::find(CDarkColors.begin(), CDarkColors.end(), color) != CDarkColors.end() ? clWhite : clBlack;
}

std::string GetExeName() {
    std::error_code ec;
    // The link under /proc exists on Linux. With the error_code overload a failed read gives an
    // empty name instead of an exception.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

std::string GetAppPath() {
    return GetAppDir();
}

void CopyRawBytes(const std::string& source, std::string& dest) {
    dest.assign(source);
}

std::string RawBytesOf(const std::string& source) {
    return source;
}

std::string ByteArrayToStr(const TArrayOfByte& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string BufferToHex(const std::string& bytes) {
    return HexOf(bytes);
}

// The result is built completely before it is assigned, so bytes and hex may be the same string.
void StringToHex(const std::string& bytes, std::string& hex) {
    hex = HexOf(bytes);
}

std::string BytesToHex(const TArrayOfByte& bytes) {
    return HexOf(bytes);
}

std::string DoubleToHex(double value) {
    std::string bytes(sizeof(value), '\0');
    std::memcpy(bytes.data(), &value, sizeof(value));
    return HexOf(bytes);
}

std::string FrameToSpacedHex(const std::string& frame) {
    // The check on from keeps substr from throwing on a short frame. The two blanks are written
    // regardless, so the bytes 01 02 03 give "0102 03 " with a blank at the end.
    const auto part = [&](std::size_t from, std::size_t count) {
        return from < frame.size() ? HexOf(frame.substr(from, count)) : std::string();
    };
    return part(0, 2) + ' ' + part(2, 2) + ' ' + part(4, std::string::npos);
}

// One bad digit or an odd length discards the whole text. The empty result looks the same as that
// of an empty input.
std::string HexToBytes(const std::string& hex) {
    if (hex.size() % 2 != 0) return {};
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = HexValue(hex[i]);
        const int lo = HexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) return {};
        bytes += static_cast<char>(hi << 4 | lo);
    }
    return bytes;
}

std::uint16_t Swap16(std::uint16_t value) {
    return __builtin_bswap16(value);
}

std::uint32_t Swap32(std::uint32_t value) {
    return __builtin_bswap32(value);
}

std::string WordToBytesBE(std::uint16_t value) {
    return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

std::string LongToBytesBE(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16 & 0xFF),
            static_cast<char>(value >> 8 & 0xFF), static_cast<char>(value & 0xFF)};
}

std::string IntToIPv4(std::uint32_t value) {
    return Dotted(value >> 24, value >> 16 & 0xFF, value >> 8 & 0xFF, value & 0xFF);
}

std::string AddrToIPv4(std::uint32_t addr) {
    return Dotted(addr & 0xFF, addr >> 8 & 0xFF, addr >> 16 & 0xFF, addr >> 24);
}

std::string InAddrToIPv4(std::uint32_t addr) {
    return AddrToIPv4(addr);
}

std::string BytesToIPv4(const std::string& bytes) {
    if (bytes.size() != 4) return {};
    return Dotted(bytes[0], bytes[1], bytes[2], bytes[3]);
}

// The counterpart of AddrToIPv4. Pieces beyond the fourth are ignored; fewer than four, or one
// that is no integer, raise EConvertError.
std::uint32_t IPv4ToAddr(const std::string& text) {
    const std::vector<std::string> pieces = SplitToList(text, ".");
    if (pieces.size() < 4) throw EConvertError("\"" + text + "\" is not a valid IPv4 address");
    return AddrOfPieces(pieces);
}

std::uint32_t ParseIPv4(const std::string& text) {
    std::array<std::string, 4> pieces;
    if (text.empty() || !SplitAtThreeDots(text, pieces)) return 0xFFFFFFFF;
    return AddrOfPieces(pieces);
}

// Keeps the order of the text, so BytesToIPv4 turns the result back. A missing dot gives an empty
// string, a piece that is no integer an exception.
std::string IPv4ToBytes(const std::string& text) {
    std::array<std::string, 4> pieces;
    if (!SplitAtThreeDots(text, pieces)) return {};
    std::string bytes;
    for (const std::string& p : pieces)
        bytes += static_cast<char>(ByteOfPiece(p));
    return bytes;
}

bool IsValidByteStr(const std::string& text) {
    return IsDecimalUpTo(text, 255);
}

bool IsValidPortStr(const std::string& text) {
    return IsDecimalUpTo(text, 65535);
}

// Blanks around the whole address are accepted, but not inside it, because each piece must consist
// of digits alone.
bool IsValidIPv4(const std::string& text) {
    const std::vector<std::string> pieces = SplitToList(Trim(text), ".");
    // A trailing dot leaves no last piece, so four pieces and three dots are both checked.
    if (pieces.size() != 4 || std::count(text.begin(), text.end(), '.') != 3) return false;
    return std::all_of(pieces.begin(), pieces.end(), IsValidByteStr);
}

bool IsValidIPv4Port(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    // Splitting at the first colon leaves a second one in the port part, where the digit test
    // refuses it.
    return IsValidIPv4(text.substr(0, colon)) && IsValidPortStr(text.substr(colon + 1));
}

// Parsing and printing again drops surrounding blanks and leading zeros. Text that is no valid
// address comes back unchanged, so the exceptions of IPv4ToAddr are not reached with it.
std::string CanonicalIPv4(const std::string& text) {
    if (!IsValidIPv4(text)) return text;
    return AddrToIPv4(IPv4ToAddr(Trim(text)));
}

// Appends to list without clearing it, and returns true in every case. Empty pieces in the middle
// are kept, but a separator at the end adds none: "a..b." gives "a", "" and "b". IsValidIPv4
// counts dots because of this.
bool SplitToList(const std::string& text, const std::string& separator, std::vector<std::string>& list) {
    if (text.empty()) return true;
    if (separator.empty()) {
        list.push_back(text);
        return true;
    }
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            list.push_back(text.substr(start));
            break;
        }
        list.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    return true;
}

std::vector<std::string> SplitToList(const std::string& text, const std::string& separator) {
    std::vector<std::string> list;
    SplitToList(text, separator, list);
    return list;
}

std::string ListPieceText(const std::string& piece) {
    std::string text;
    for (std::size_t i = 0; i < piece.size(); ++i) {
        text += piece[i];
        if (piece[i] == ',' && i + 1 < piece.size() && (piece[i + 1] == ' ' || piece[i + 1] == '\\'))
            text += '\\';
    }
    return text;
}

std::string ListPieceOfText(const std::string& text) {
    std::string piece;
    for (std::size_t i = 0; i < text.size(); ++i) {
        piece += text[i];
        // Only a backslash that ListPieceText would have inserted is skipped. One behind a comma
        // with something else after it stays in the piece.
        if (text[i] == ',' && i + 2 < text.size() && text[i + 1] == '\\' &&
            (text[i + 2] == ' ' || text[i + 2] == '\\'))
            ++i;
    }
    return piece;
}

void WrapTextToList(const std::string& text, int width, std::vector<std::string>& list) {
    std::string rest = text;
    // A width of 0 or less breaks at each blank.
    const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
    while (!rest.empty()) {
        if (rest.size() <= w) {
            list.push_back(rest);
            return;
        }
        // Positions are 0-based here: the last blank at w-1 down to 1, else the
        // first blank from w-1 on, else no break at all.
        std::size_t cut = std::string::npos;
        // Stopping at p = 2 keeps a leading blank from producing an empty line. With width 10,
        // "hello big world" finds the blank at index 9 and gives "hello big" and "world".
        for (std::size_t p = std::min(w, rest.size()); p >= 2; --p) {
            if (rest[p - 1] == ' ') {
                cut = p - 1;
                break;
            }
        }
        // Reached when no blank lies within the width: the line then runs over it up to the next
        // blank, as words are not cut.
        if (cut == std::string::npos) cut = rest.find(' ', w > 0 ? w - 1 : 0);
        if (cut == std::string::npos) {
            list.push_back(rest);
            return;
        }
        list.push_back(rest.substr(0, cut));
        // Removes the blank along with the line, so rest shrinks on each pass and the loop ends.
        rest.erase(0, cut + 1);
    }
}

// Replaces character by character, so a CR LF pair becomes two replacements and the length stays
// the same.
std::string ReplaceLineBreaks(const std::string& text, char replacement) {
    std::string out = text;
    for (char& c : out)
        if (c == '\r' || c == '\n') c = replacement;
    return out;
}

std::string RemoveChar(const std::string& text, char c) {
    std::string out = text;
    out.erase(std::remove(out.begin(), out.end(), c), out.end());
    return out;
}

std::string NormalizeDecimalSeparator(const std::string& text, char decimalSeparator) {
    // A separator in the first place is a sign of something else (".5" stays).
    char found = 0;
    std::size_t p = text.find('.');
    if (p != std::string::npos && p >= 1) {
        found = '.';
    } else {
        p = text.find(',');
        if (p != std::string::npos && p >= 1) found = ',';
    }
    // Needed for more than speed: replacing a separator by itself would keep the loop below
    // running forever.
    if (found == 0 || found == decimalSeparator) return text;
    std::string out = text;
    while ((p = out.find(found)) != std::string::npos && p >= 1)
        out[p] = decimalSeparator;
    return out;
}

// Counts whatever follows the first comma, or the first dot when there is no comma; the characters
// need not be digits. "1,25" gives 2.
int CountDecimals(const std::string& text) {
    std::size_t p = text.find(',');
    if (p == std::string::npos) p = text.find('.');
    return p == std::string::npos ? 0 : static_cast<int>(text.size() - p - 1);
}

std::string FloatToNumberText(double value) {
    const TFormatSettings& fs = DefaultFormatSettings();
    // Infinities, NaN and magnitudes from 1e9 on skip the grouping and the fixed two decimals.
    if (!std::isfinite(value) || std::fabs(value) >= 1e9)
        return FormatNumberText(fs.DecimalSeparator, "%.9g", value);
    // Round to 9 significant digits first, then show 2 decimals.
    double rounded = value;
    // Written and read with a dot whatever the user's separator is. 123456789.126 has its nine
    // digits used up before the decimals, so it becomes 123456789 and is shown with ".00" rather
    // than ".13".
    TryStrToFloat(FormatNumberText('.', "%.8e", value), rounded, '.');
    const std::string s = FormatNumberText('.', "%.2f", rounded);
    const std::size_t dot = s.find('.');
    return InsertThousandSeparators(s.substr(0, dot), fs.ThousandSeparator) + fs.DecimalSeparator +
           s.substr(dot + 1);
}

std::string PtrToStr(const void* object) {
    return std::to_string(reinterpret_cast<std::uintptr_t>(object));
}

void GetLocalSystemTime(TSystemTime& st) {
    DecodeDateTime(CurrentDateTime(), st);
}

TDateTime CurrentDateTime() {
    return DateTimeFromSystemClock(std::chrono::system_clock::now(), true);
}

// Encodes the decoded time again with 0 milliseconds, which cuts the fraction off.
TDateTime NowWholeSeconds() {
    TSystemTime st;
    DecodeDateTime(CurrentDateTime(), st);
    TDateTime dt = 0;
    TryEncodeDateTime(st.Year, st.Month, st.Day, st.Hour, st.Minute, st.Second, 0, dt);
    return dt;
}

// Keeps the date and hour of dt and sets the seconds to 0. A minute outside 0 to 59 is clamped, so
// 75 becomes 59 and does not carry into the next hour.
TDateTime TimeAtMinute(int minute, TDateTime dt) {
    TSystemTime st;
    DecodeDateTime(dt, st);
    TDateTime out = 0;
    TryEncodeDateTime(st.Year, st.Month, st.Day, st.Hour, std::clamp(minute, 0, 59), 0, 0, out);
    return out;
}

TDateTime TimeAtSecond(int second, TDateTime dt) {
    TSystemTime st;
    DecodeDateTime(dt, st);
    TDateTime out = 0;
    TryEncodeDateTime(st.Year, st.Month, st.Day, st.Hour, st.Minute, std::clamp(second, 0, 59), 0, out);
    return out;
}

// The zero padding gives fixed columns, as in "20240305_140709"; ArchiveStampToDateTime reads the
// fields by position and depends on it.
std::string DateTimeToArchiveStamp(TDateTime dt) {
    TSystemTime st;
    DecodeDateTime(dt, st);
    return FormatNumberText('.', "%.4u%.2u%.2u_%.2u%.2u%.2u", st.Year, st.Month, st.Day, st.Hour, st.Minute,
                            st.Second);
}

TDateTime ArchiveStampToDateTime(const std::string& text) {
    const auto fail = [&]() { return EConvertError("Invalid archiv data time string: " + text); };
    // The first underscore must be at index 8 and the length exactly 15, which also keeps the
    // substr calls below within the text.
    if (text.find('_') != 8 || text.size() != 15) throw fail();
    std::int64_t part[6] = {};
    const std::size_t from[6] = {0, 4, 6, 9, 11, 13};
    const std::size_t len[6] = {4, 2, 2, 2, 2, 2};
    for (int i = 0; i < 6; ++i)
        if (!TryStrToInt64(text.substr(from[i], len[i]), part[i])) throw fail();
    TDateTime dt = 0;
    if (!TryEncodeDateTime(static_cast<int>(part[0]), static_cast<int>(part[1]), static_cast<int>(part[2]),
                           static_cast<int>(part[3]), static_cast<int>(part[4]), static_cast<int>(part[5]), 0,
                           dt))
        throw fail();
    return dt;
}

// Layout: escape count, length, payload, checksum, 0xBF. The length counts itself and the checksum
// but no escapes, and only its low byte is sent, so it is exact up to 253 payload bytes. The
// payload 70 21 00 00 03 gives 00 07 70 21 00 00 03 65 BF.
std::string BuildInternalFrame(const std::string& payload) {
    std::string s;
    s.reserve(payload.size() + 2);
    s += static_cast<char>((payload.size() + 2) & 0xFF);
    s += payload;
    unsigned sum = 0;
    for (const char c : s)
        sum += static_cast<std::uint8_t>(c);
    // Makes length, payload and checksum add up to 0 modulo 256. The outer mask turns 0x100 into 0
    // when the sum is already 0.
    s += static_cast<char>((0x100 - (sum & 0xFF)) & 0xFF);

    std::string body;
    body.reserve(s.size() * 2);
    unsigned escapes = 0;
    for (const char c : s) {
        const auto b = static_cast<std::uint8_t>(c);
        // 0xBC to 0xBF are sent as 0xBC and the byte plus 4, so 0xBD becomes BC C1. This keeps
        // 0xBF out of the body, where it would look like the end of the frame. The checksum is
        // escaped too, as it is already part of s.
        if (b >= 0xBC && b <= 0xBF) {
            body += static_cast<char>(0xBC);
            body += static_cast<char>(b + 4);
            ++escapes;
        } else {
            body += c;
        }
    }
    return static_cast<char>(escapes & 0xFF) + body + static_cast<char>(0xBF);
}

std::string BuildChannelSelectionFrame(std::uint32_t selection) {
    // substr(1) drops the highest byte, so only the low 24 bits of the selection are sent.
    return BuildInternalFrame(std::string("\x70\x21", 2) + LongToBytesBE(selection).substr(1));
}

std::string BuildUsbFramesLostFrame() {
    return BuildInternalFrame(std::string("\x7F\x21", 2) + "Read error on USB. USB frames lost");
}

std::string ReportToText(const std::string& frame) {
    const std::uint16_t code = CodeOfFrame(frame);
    // The payload starts at byte 7, behind the code and one more byte that is not shown. A shorter
    // frame has an empty payload, which the cases below all accept.
    const std::string payload = frame.size() > 7 ? frame.substr(7) : std::string();
    std::string text = CodeHex(code);
    switch (code) {
    case 0x7001:
        return text + payload;
    case 0x7015:
    case 0x7016: {
        // A short time stamp is read from the bytes that are there.
        std::uint32_t stamp = 0;
        // Most significant byte first: 00 00 01 02 gives 258, and so does 01 02 alone. An empty
        // payload shows 0.
        for (std::size_t i = 0; i < std::min<std::size_t>(payload.size(), 4); ++i)
            stamp = stamp << 8 | static_cast<std::uint8_t>(payload[i]);
        return text + "; " + std::to_string(stamp);
    }
    case 0x7020: {
        std::uint16_t header = 0;
        for (std::size_t i = 0; i < std::min<std::size_t>(payload.size(), 2); ++i)
            header = static_cast<std::uint16_t>(header << 8 | static_cast<std::uint8_t>(payload[i]));
        return text + "; " + CodeHex(header);
    }
    case 0x7100:
    case 0x7F51:
        return text + "; " + payload;
    default:
        return text + "; " + BufferToHex(payload);
    }
}

std::string DataReportToText(const std::string& frame) {
    std::string text = CodeHex(CodeOfFrame(frame));
    if (frame.size() < 7) return text;
    // Only the values that the frame really holds are shown, whatever its count says.
    const std::size_t count =
        std::min<std::size_t>(static_cast<std::uint8_t>(frame[6]), (frame.size() - 7) / sizeof(double));
    const char sep = DefaultFormatSettings().DecimalSeparator;
    // A frame of 25 bytes that announces 5 values has room for (25 - 7) / 8 = 2, so two are shown.
    for (std::size_t i = 0; i < count; ++i) {
        double v = 0;
        // The values start at odd offset 7, so they are copied out instead of being read through a
        // double pointer. The bytes are taken in the machine's own order.
        std::memcpy(&v, frame.data() + 7 + 8 * i, sizeof(v));
        text += "; " + FloatToGeneralText(v, sep);
    }
    return text;
}
