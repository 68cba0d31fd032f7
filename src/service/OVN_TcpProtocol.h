#pragma once

// What travels between a data server and its receivers: request lines and their
// parsing, the CONNECT options, the time prefixes of data lines, archive stamps
// and archive blocks. Pure functions, shared by both sides and by the replay
// target that tests and fuzzers drive with arbitrary bytes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/App_CommonTypes.h"
#include "service/StoreData.h"

// First line of every data connection; both sides must agree on it. It tells a
// receiver that the connection comes from a data server, and nothing more.
inline constexpr const char* CTcpAuthLine = "OVN-TCP-DATA-AUTH1";
static_assert(std::char_traits<char>::length(CTcpAuthLine) == 18);

// Longest line either side reads; a longer one fails the connection.
inline constexpr std::size_t CTcpMaxLineLength = 16384;

// Client modes: report lines, one log type (base + type) or archive data.
inline constexpr std::uint8_t CTcpModeReports = 7;
inline constexpr std::uint8_t CTcpModeLogBase = 16;
inline constexpr std::uint8_t CTcpModeArchive = 255;
inline constexpr int CTcpLogTypeCount = 8;

// The log types a client may ask for: its MODE token is "MODE=" + name.
inline constexpr std::array<const char*, CTcpLogTypeCount> CTcpLogTypeNames = {
    "PHASELOG", "FREQLOG", "PHASEDIFFLOG", "IVCLOG", "IVCDIFFLOG", "PHASEPREDECESSORLOG",
    "USERLOG1", "USERLOG2"};

// "PHASE", "FREQ", "PHASEDIFF", "all Reports", a log type's name, else two hex digits.
std::string TcpClientModeName(std::uint8_t mode);

struct TTcpRequest {
    std::string Keyword;
    std::string Address;
    std::uint16_t Port = 0;
    std::string Data;
};

struct TTcpParsedRequest {
    bool Ok = false;
    TTcpRequest Request;
    // The exact response when parsing failed.
    std::string Response;
};

// Parses a non-empty request line that came from peerAddress. A request acts only
// for the client that sends it, so the named address must be the peer's.
TTcpParsedRequest ParseRequest(const std::string& line, const std::string& peerAddress);

// The six keywords a server answers.
bool IsTcpRequestKeyword(const std::string& keyword);

struct TTcpConnectOptions {
    std::uint8_t Mode = CTcpModeReports;
    // -1 for report lines.
    int LogType = -1;
    bool UTCTime = false;
    std::string UTCPattern;
    bool PHMTime = false;
    std::string PHMPattern;
};

// The data text of a CONNECT request; false for a token that is neither an
// option nor a pattern's continuation (the caller then answers
// "ERR mode not available: " + data).
bool ParseConnectOptions(const std::string& data, TTcpConnectOptions& options);

// The time prefix of one data line: the server's local time and/or the sample's
// device time in the client's patterns, each followed by a blank; a line without
// device time (NaN) gets one '-' per pattern character instead.
std::string TcpTimePrefix(const TTcpConnectOptions& options, TDateTime now, TDateTime deviceTime);

// "YYYYMMDD_hhmmss"; false for any other text.
bool ParseArchiveStamp(const std::string& text, TDateTime& time);

// One record as it goes over a data connection: start and end time, data length
// (little-endian) and the data.
std::string EncodeArchiveBlock(const TStoreDataRecord& record);
// The 20 bytes before the data.
std::string EncodeArchiveBlockHead(const TStoreDataRecord& record);

struct TArchiveBlockHead {
    TDateTime StartTime = 0;
    TDateTime EndTime = 0;
    std::uint32_t DataLength = 0;
};
// The head from exactly CStoreRecordHeaderSize bytes.
TArchiveBlockHead DecodeArchiveBlockHead(std::string_view bytes);

// Archive blocks from a byte stream that arrives in pieces of any size.
class TArchiveBlockStream {
public:
    void Feed(std::string_view bytes);
    // The next complete block; false until one is whole.
    bool Next(TStoreDataRecord& record);
    // Bytes held that are not yet a whole block.
    std::size_t Pending() const { return FBuffer.size() - FRead; }

private:
    std::string FBuffer;
    std::size_t FRead = 0;
};

// Length of the leading whole items (one length byte L, then L bytes) of
// stored data; the rest is an item cut short.
std::size_t WholeItemsLength(std::string_view data);

struct TTcpReplayResult {
    std::vector<std::string> Responses;
    std::vector<TStoreDataRecord> Blocks;
};

// Replay target: the bytes as request lines (each answered by parsing from the
// loopback peer, CONNECT options included) and as an archive block stream.
// Never throws and never reads outside the bytes.
TTcpReplayResult ReplayTcpProtocolBytes(std::string_view bytes);
