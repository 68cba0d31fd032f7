/*
 * Turns request lines, connect options, time prefixes and archive records into values and back;
 * the only state kept between calls is the buffer of TArchiveBlockStream. ParseRequest splits a
 * line into keyword, address, port and data, and ParseConnectOptions takes the data text of a
 * CONNECT apart into the mode and the patterns that TcpTimePrefix later formats. Encoder, decoder
 * and block stream share one 20-byte little-endian head in front of the data. A stream is used by
 * calling Feed for each piece and then Next until it returns false. ReplayTcpProtocolBytes sends
 * the same bytes down both paths.
 */
#include "service/OVN_TcpProtocol.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/DateTimeUtils.h"
#include "core/OVN_Utils.h"

namespace {

// Each keyword is exactly seven characters long. ParseRequest expects the first blank at index 7,
// so a keyword of another length added here could never match.
constexpr std::array<const char*, 6> CKeywords = {"CONNECT", "DISCONN", "TRYBABY",
                                                  "ARCHIVE", "GETDATA", "APPDATA"};
constexpr std::size_t CKeywordLength = 7;
// "1.2.3.4" is the shortest address.
constexpr std::size_t CMinAddressLength = 7;

// Empty text is no number, which keeps the conversions in the callers from ever seeing an empty
// string; signs and blanks fail as well.
bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Four decimal numbers below 256, nothing else.
bool IsDottedIPv4(std::string_view text) {
    int parts = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // The digit and length tests come before std::stoi, so it converts at most three digits
        // and cannot throw. Leading zeros pass.
        if (!AllDigits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

bool ParsePort(std::string_view text, std::uint16_t& port) {
    // Five digits limit the value to 99999, which std::stol holds without overflow. 65535 passes,
    // 65536 fails below, and port 0 is accepted.
    if (!AllDigits(text) || text.size() > 5) return false;
    const long value = std::stol(std::string(text));
    if (value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Works by shifts, lowest byte first, so the result does not depend on the machine's byte order:
// 300 in 4 bytes becomes 2C 01 00 00.
void PutLE(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Goes from the highest byte down and shifts each one in. There is no range check: the caller must
// hold at + count bytes.
std::uint64_t GetLE(std::string_view bytes, std::size_t at, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

} // namespace

std::string TcpClientModeName(std::uint8_t mode) {
    switch (mode) {
    case 0:
        return "PHASE";
    case 2:
        return "FREQ";
    case 4:
        return "PHASEDIFF";
    case CTcpModeReports:
        return "all Reports";
    default:
        break;
    }
    // Modes 16 to 23 select the names 0 to 7; 18, for example, gives index 2, "PHASEDIFFLOG".
    if (mode >= CTcpModeLogBase && mode < CTcpModeLogBase + CTcpLogTypeCount)
        return CTcpLogTypeNames[mode - CTcpModeLogBase];
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", mode);
    return hex;
}

bool IsTcpRequestKeyword(const std::string& keyword) {
    for (const char* k : CKeywords)
        if (keyword == k) return true;
    return false;
}

TTcpParsedRequest ParseRequest(const std::string& line, const std::string& peerAddress) {
    TTcpParsedRequest out;
    // A line without a blank yields npos and fails here too. Past this test the line has at least
    // eight characters, so the substr below cannot throw.
    if (line.find(' ') != CKeywordLength) {
        out.Response = "ERR unknown request: " + line;
        return out;
    }
    const std::string rest = line.substr(CKeywordLength + 1);
    const std::string badFormat = "ERR bad format (IP:Port): " + rest;
    const std::size_t colon = rest.find(':');
    if (colon == std::string::npos || colon < CMinAddressLength || !IsDottedIPv4(rest.substr(0, colon))) {
        out.Response = badFormat;
        return out;
    }
    const std::string afterColon = rest.substr(colon + 1);
    const std::size_t blank = afterColon.find(' ');
    // A blank right after the colon leaves it in the port text, which then fails.
    const bool hasData = blank != std::string::npos && blank >= 1;
    // With "4000 MODE=FREQLOG" after the colon, blank is 4: the port text is "4000" and the data
    // "MODE=FREQLOG".
    const std::string portText = hasData ? afterColon.substr(0, blank) : afterColon;
    TTcpRequest& r = out.Request;
    if (!ParsePort(portText, r.Port)) {
        out.Response = badFormat;
        return out;
    }
    r.Address = rest.substr(0, colon);
    // Compared as text: an address with leading zeros passes IsDottedIPv4 but still differs from a
    // peer address written without them.
    if (r.Address != peerAddress) {
        out.Response = badFormat;
        return out;
    }
    r.Data = hasData ? afterColon.substr(blank + 1) : std::string();
    r.Keyword = line.substr(0, CKeywordLength);
    // The keyword is checked last, so an unknown seven-letter keyword with a bad address is
    // answered with the format error.
    if (!IsTcpRequestKeyword(r.Keyword)) {
        out.Response = "ERR request not supported: " + r.Keyword;
        return out;
    }
    out.Ok = true;
    return out;
}

// Splits the text at blanks. A time pattern may itself contain one blank, so a token that is no
// option is joined to a pattern still waiting for its second half: "UTC-Time=dd.mm hh:nn" arrives
// as two tokens and ends as "dd.mm hh:nn". When the result is false, options may already be partly
// filled.
bool ParseConnectOptions(const std::string& data, TTcpConnectOptions& options) {
    options = TTcpConnectOptions();
    bool utcWaits = false;
    bool phmWaits = false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t blank = data.find(' ', start);
        const std::string token = data.substr(start, blank == std::string::npos ? blank : blank - start);
        if (StartsWith(token, "UTC-Time=")) {
            options.UTCTime = true;
            options.UTCPattern = token.substr(9);
            utcWaits = true;
        } else if (StartsWith(token, "PHM-Time=")) {
            options.PHMTime = true;
            options.PHMPattern = token.substr(9);
            phmWaits = true;
        } else if (!token.empty()) {
            // Names are compared whole, and a later MODE token replaces an earlier one.
            // "MODE=FREQLOG" gives type 1 and mode 17. Empty tokens from doubled blanks never get
            // here.
            int logType = -1;
            for (int n = 0; n < CTcpLogTypeCount; ++n)
                if (token == std::string("MODE=") + CTcpLogTypeNames[static_cast<std::size_t>(n)])
                    logType = n;
            if (logType >= 0) {
                options.LogType = logType;
                options.Mode = static_cast<std::uint8_t>(CTcpModeLogBase + logType);
            } else if (utcWaits) {
                options.UTCPattern += " " + token;
                utcWaits = false;
            } else if (phmWaits) {
                options.PHMPattern += " " + token;
                phmWaits = false;
            } else {
                return false;
            }
        }
        if (blank == std::string::npos) break;
        start = blank + 1;
    }
    return true;
}

std::string TcpTimePrefix(const TTcpConnectOptions& options, TDateTime now, TDateTime deviceTime) {
    static const TFormatSettings format;
    std::string prefix;
    if (options.UTCTime) prefix = FormatDateTime(options.UTCPattern, now, format) + " ";
    if (options.PHMTime) {
        const std::string phm =
            (std::isnan(deviceTime) ? std::string(options.PHMPattern.size(), '-')
                                    : FormatDateTime(options.PHMPattern, deviceTime, format)) +
            " ";
        // The first time already ends in a blank, so with both options two blanks separate the
        // times.
        prefix = prefix.empty() ? phm : prefix + " " + phm;
    }
    return prefix;
}

bool ParseArchiveStamp(const std::string& text, TDateTime& time) {
    // The length is tested first, which makes index 8 and the substr from 9 valid. Digits that
    // form no real time are left to the conversion, whose exception turns into false.
    if (text.size() != 15 || text[8] != '_' || !AllDigits(std::string_view(text).substr(0, 8)) ||
        !AllDigits(std::string_view(text).substr(9)))
        return false;
    try {
        time = ArchiveStampToDateTime(text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The times travel as the raw bits of the double, so they come back exactly, NaN included.
std::string EncodeArchiveBlockHead(const TStoreDataRecord& record) {
    std::string out;
    PutLE(out, std::bit_cast<std::uint64_t>(record.StartTime), 8);
    PutLE(out, std::bit_cast<std::uint64_t>(record.EndTime), 8);
    PutLE(out, static_cast<std::uint32_t>(record.Data.size()), 4);
    return out;
}

std::string EncodeArchiveBlock(const TStoreDataRecord& record) {
    std::string out = EncodeArchiveBlockHead(record);
    out.reserve(CStoreRecordHeaderSize + record.Data.size());
    out += record.Data;
    return out;
}

TArchiveBlockHead DecodeArchiveBlockHead(std::string_view bytes) {
    TArchiveBlockHead head;
    // Too few bytes give an all-zero head, which looks like an empty block; callers check the size
    // beforehand.
    if (bytes.size() < CStoreRecordHeaderSize) return head;
    head.StartTime = std::bit_cast<double>(GetLE(bytes, 0, 8));
    head.EndTime = std::bit_cast<double>(GetLE(bytes, 8, 8));
    head.DataLength = static_cast<std::uint32_t>(GetLE(bytes, 16, 4));
    return head;
}

void TArchiveBlockStream::Feed(std::string_view bytes) {
    // Drop what was read before growing, so the buffer holds at most one block and a piece.
    if (FRead > 0) {
        FBuffer.erase(0, FRead);
        FRead = 0;
    }
    FBuffer.append(bytes);
}

bool TArchiveBlockStream::Next(TStoreDataRecord& record) {
    const std::string_view held = std::string_view(FBuffer).substr(FRead);
    if (held.size() < CStoreRecordHeaderSize) return false;
    const TArchiveBlockHead head = DecodeArchiveBlockHead(held);
    // Subtracting after the size test above, instead of adding to DataLength, keeps a huge length
    // from wrapping where size_t has 32 bits. With a length of 5, 24 held bytes return false and
    // 25 give the block; until then nothing is consumed.
    if (held.size() - CStoreRecordHeaderSize < head.DataLength) return false;
    record.StartTime = head.StartTime;
    record.EndTime = head.EndTime;
    record.Data.assign(held.substr(CStoreRecordHeaderSize, head.DataLength));
    FRead += CStoreRecordHeaderSize + head.DataLength;
    return true;
}

std::size_t WholeItemsLength(std::string_view data) {
    std::size_t at = 0;
    while (at < data.size()) {
        // Without the cast a length byte above 127 could turn negative. For 02 A B 03 C the
        // position goes from 0 to 3; the next item would end at 7, beyond the 5 bytes, so the
        // result is 3.
        const std::size_t next = at + 1 + static_cast<std::uint8_t>(data[at]);
        if (next > data.size()) break;
        at = next;
    }
    return at;
}

TTcpReplayResult ReplayTcpProtocolBytes(std::string_view bytes) {
    TTcpReplayResult result;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t lf = bytes.find('\n', start);
        if (lf == std::string_view::npos) lf = bytes.size();
        std::string line(bytes.substr(start, std::min(lf - start, CTcpMaxLineLength)));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Continues after the full line even when it was cut to the maximum length, so the cut-off
        // rest is not taken for another request.
        start = lf + 1;
        if (line.empty()) continue;
        const TTcpParsedRequest parsed = ParseRequest(line, "127.0.0.1");
        if (!parsed.Ok) {
            result.Responses.push_back(parsed.Response);
            continue;
        }
        TTcpConnectOptions options;
        TDateTime stamp = 0;
        if (parsed.Request.Keyword == "CONNECT") {
            // Fixed times are passed instead of the clock, so the answer follows from the input.
            result.Responses.push_back(ParseConnectOptions(parsed.Request.Data, options)
                                           ? TcpClientModeName(options.Mode) + TcpTimePrefix(options, 0, NAN)
                                           : "ERR mode not available: " + parsed.Request.Data);
        } else if (parsed.Request.Keyword == "ARCHIVE" || parsed.Request.Keyword == "GETDATA") {
            result.Responses.push_back(ParseArchiveStamp(parsed.Request.Data, stamp)
                                           ? DateTimeToArchiveStamp(stamp)
                                           : "ERR bad format (StartTime): " + parsed.Request.Data);
        } else {
            result.Responses.push_back("OK");
        }
    }
    TArchiveBlockStream stream;
    stream.Feed(bytes);
    TStoreDataRecord record;
    while (stream.Next(record))
        result.Blocks.push_back(record);
    return result;
}
