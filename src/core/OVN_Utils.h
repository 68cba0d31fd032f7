#pragma once

// Stateless routines and constant tables used nearly everywhere: channel colours
// and selections, byte strings and hex text, IPv4 texts, text splitting, decimal
// separators, archive time stamps, byte order and the internal report frames.
// Byte strings are std::string holding raw bytes. Safe on any thread.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/App_CommonTypes.h"
#include "core/DateTimeUtils.h"

// Colours are $BBGGRR: red in the lowest byte.
constexpr std::int32_t clWhite = 0xFFFFFF;
constexpr std::int32_t clBlack = 0x000000;

constexpr int CChannelColorTableCount = 5;
using TChannelColorTable = std::array<std::int32_t, 24>;
extern const std::array<TChannelColorTable, CChannelColorTableCount> CChannelColors;

// One channel selection: the command byte, then an extra byte sent after it
// only when it is not 0.
struct TOVN_ChannelItem {
    std::array<std::uint8_t, 2> Code;
    std::string_view Name;
};
extern const std::array<TOVN_ChannelItem, 24> CChannelItems;

// White for the dark colours of the channel tables, black for everything else
// (system colours, negative, included).
std::int32_t ContrastTextColor(std::int32_t color);

std::string GetExeName();
// The executable's folder with a trailing '/'.
std::string GetAppPath();

void CopyRawBytes(const std::string& source, std::string& dest);
std::string RawBytesOf(const std::string& source);
std::string ByteArrayToStr(const TArrayOfByte& bytes);

std::string BufferToHex(const std::string& bytes);
void StringToHex(const std::string& bytes, std::string& hex);
std::string BytesToHex(const TArrayOfByte& bytes);
// The 8 bytes of the double in memory order, least significant first.
std::string DoubleToHex(double value);
// "AABB CCDD rest..." of a frame of at least 4 bytes (a shorter one gives what it has).
std::string FrameToSpacedHex(const std::string& frame);
// Empty for an empty or odd-length text or any character that is no hex digit.
std::string HexToBytes(const std::string& hex);

std::uint16_t Swap16(std::uint16_t value);
std::uint32_t Swap32(std::uint32_t value);
std::string WordToBytesBE(std::uint16_t value);
std::string LongToBytesBE(std::uint32_t value);

// Address values hold the first number of the dotted text in their lowest byte
// unless said otherwise; numbers of a dotted text are taken modulo 256.
std::string IntToIPv4(std::uint32_t value); // most significant byte first
std::string AddrToIPv4(std::uint32_t addr);
std::string InAddrToIPv4(std::uint32_t addr);
std::string BytesToIPv4(const std::string& bytes); // empty unless exactly 4 bytes
// Throws EConvertError for fewer than four pieces or a piece that is no number.
std::uint32_t IPv4ToAddr(const std::string& text);
// 0xFFFFFFFF for an empty text or a missing dot; EConvertError for a non-number.
std::uint32_t ParseIPv4(const std::string& text);
// Empty when a dot is missing; EConvertError for a non-number.
std::string IPv4ToBytes(const std::string& text);
bool IsValidByteStr(const std::string& text);
bool IsValidPortStr(const std::string& text);
bool IsValidIPv4(const std::string& text);
bool IsValidIPv4Port(const std::string& text);
// A valid address in plain dotted decimal (blanks and leading zeros dropped:
// "192.168.001.020" is 192.168.1.20, never an octal reading); other texts unchanged.
std::string CanonicalIPv4(const std::string& text);

// Appends the pieces between separators (an empty piece between two adjacent
// separators included, none after a trailing one, none for an empty text).
bool SplitToList(const std::string& text, const std::string& separator, std::vector<std::string>& list);
std::vector<std::string> SplitToList(const std::string& text, const std::string& separator);
// A piece of a list joined with ", " that reads back whole: a comma followed by a
// blank or a backslash gets a backslash after it, so the piece holds no ", ".
// A list written before (without the backslash) reads the same unless a piece
// held ",\ " or ",\\".
std::string ListPieceText(const std::string& piece);
std::string ListPieceOfText(const std::string& text);
void WrapTextToList(const std::string& text, int width, std::vector<std::string>& list);
std::string ReplaceLineBreaks(const std::string& text, char replacement);
std::string RemoveChar(const std::string& text, char c);
std::string NormalizeDecimalSeparator(const std::string& text, char decimalSeparator);
int CountDecimals(const std::string& text);
// Thousands separators, 9 significant digits, 2 decimals, default format.
std::string FloatToNumberText(double value);
std::string PtrToStr(const void* object);

void GetLocalSystemTime(TSystemTime& st);
TDateTime CurrentDateTime();
TDateTime NowWholeSeconds();
TDateTime TimeAtMinute(int minute, TDateTime dt);
TDateTime TimeAtSecond(int second, TDateTime dt);
// "YYYYMMDD_hhnnss"
std::string DateTimeToArchiveStamp(TDateTime dt);
// Throws EConvertError "Invalid archiv data time string: " + text.
TDateTime ArchiveStampToDateTime(const std::string& text);

// A report frame in the device's escaped frame format: count of escapes, the
// escaped length byte, payload and checksum, then the end byte $BF.
std::string BuildInternalFrame(const std::string& payload);
// Status report $7021 with the low 24 bits of the selection.
std::string BuildChannelSelectionFrame(std::uint32_t selection);
// Status report $7F21, data loss on USB.
std::string BuildUsbFramesLostFrame();
// Readable text of a record frame: bytes 5 and 6 the report code, byte 7 the
// count, the payload from byte 8 (counted from 1).
std::string ReportToText(const std::string& frame);
std::string DataReportToText(const std::string& frame);
