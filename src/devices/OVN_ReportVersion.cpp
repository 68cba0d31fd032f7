// Version reports ($7001): the text a counter or its network module sends in
// answer to the version command, read into the report device's version fields.

#include <array>
#include <cctype>
#include <string_view>

#include "core/LogUnit.h"
#include "core/OVN_TransferUtils.h"
#include "core/OVN_Utils.h"
#include "devices/OVN_Report.h"

namespace {

// Prefix includes the colon, because ReadColdFireVersion compares it with the text up to and
// including the colon.
struct TFamily {
    std::string_view Prefix;
    std::uint16_t Feature;
};
// Compared as a whole, so "RawPHM:" is not taken for "PHM:" and the order of the entries does not
// matter.
constexpr std::array<TFamily, 5> CFamilies{{
    {"PHM:", 0x0001},
    {"ZR9:", 0x0008},
    {"IVC:", 0x0002},
    {"QPX:", 0x2001},
    {"RawPHM:", 0x0001},
}};
// Stands for a family that is not in the table. Option bits are still added to it: with the letter
// U it becomes 0x8002.
constexpr std::uint16_t CUnknownFeature = 0x8000;

// An option letter from the version text and the feature bit it adds to that of the family.
struct TOption {
    char Letter;
    std::uint16_t Bit;
};
// The letters are looked for only in front of "CF ", otherwise the F in "CF" would set 0x4000 in
// every such text.
constexpr std::array<TOption, 3> COptions{{{'U', 0x0002}, {'S', 0x0004}, {'F', 0x4000}}};

// Tests the two raw header bytes 0x70 and 0x01, not the characters "7001" of a text line. The
// casts keep the comparison independent of whether char is signed.
bool IsVersionReport(const std::string& report)
{
    return report.size() >= 2 && static_cast<std::uint8_t>(report[0]) == 0x70 &&
           static_cast<std::uint8_t>(report[1]) == 0x01;
}

// Cuts line ends and other bytes below 0x20, but keeps blanks. Without the cast, bytes from 0x80
// up would be negative where char is signed and would be cut too.
std::string TrimTrailingControls(std::string s)
{
    while (!s.empty() && static_cast<std::uint8_t>(s.back()) < 0x20)
        s.pop_back();
    return s;
}

std::string TrimLeft(const std::string& s)
{
    const std::size_t p = s.find_first_not_of(' ');
    return p == std::string::npos ? std::string() : s.substr(p);
}

// Up to eight hexadecimal digits and nothing else, as a 32-bit pattern.
bool HexToInt32(const std::string& text, std::int32_t& value)
{
    if (text.empty() || text.size() > 8)
        return false;
    // Each digit moves the value up by four bits: "1A" gives 1, then 16 + 10 = 26. The limit of
    // eight digits keeps bits from being shifted out, and patterns from 80000000 up become
    // negative numbers.
    std::uint32_t v = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        v = (v << 4) | static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                       ? c - '0'
                                                       : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
    }
    value = static_cast<std::int32_t>(v);
    return true;
}

bool DecimalToInt32(const std::string& text, std::int32_t& value)
{
    // Converted in 64 bits first, so a number beyond 32 bits is refused instead of cut down. On
    // failure value is left unchanged.
    std::int64_t v = 0;
    if (!TryStrToInt64(text, v) || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

// The version number is major * 100 + minor.
constexpr std::int32_t CMaxFirmwareMajor = 9999;
// Two digits at most, or the minor number would run into the major one: major 3 and minor 7 give
// 307. The largest version number is 999999.
constexpr std::int32_t CMaxFirmwareMinor = 99;

// The leading decimal digits of s.
std::string LeadingDigits(const std::string& s)
{
    // Stops at the first character that is no digit: "19 U" gives "19". A text that starts
    // otherwise gives an empty string.
    std::size_t n = 0;
    while (n < s.size() && std::isdigit(static_cast<unsigned char>(s[n])))
        ++n;
    return s.substr(0, n);
}

std::string Hex8(std::int32_t v) { return IntToHexText(v, 8); }

}  // namespace

// Sets everything to "unknown" before a version text is read, so that nothing from an earlier
// version survives an incomplete one. Unknown is -1 for the numbers, 255 for the user and
// CUnknownFeature for the features.
void TOVN_ReportDevice::ResetVersionFields()
{
    FVersionString.clear();
    FDate.clear();
    FFPGAVersion.clear();
    FFWString.clear();
    FHardFeatureString.clear();
    FFWVersionText.clear();
    FIP.clear();
    FHardFeature = CUnknownFeature;
    FMajor = -1;
    FMinor = -1;
    FFirmwareVersion = -1;
    FSerialNumber = -1;
    FUserID = 255;
}

// The ColdFire text from the family prefix on: "PHM: 19 U CF 2014-03-12 / ...".
// Reads family, version number, option letters and date; true when the
// version number could be read.
static bool ReadColdFireVersion(TOVN_ReportDevice& rd, std::string s, const std::string& logPrefix)
{
    const std::size_t colon = s.find(": ");
    rd.FHardFeature = 0;
    std::uint16_t feature = CUnknownFeature;
    if (colon != std::string::npos) {
        // For "PHM: 19 U CF" the colon is at 3. The prefix is "PHM:", and erasing five characters
        // leaves "19 U CF". The view points into s, so it must not be used after the erase.
        const std::string_view prefix = std::string_view(s).substr(0, colon + 1);
        for (const TFamily& f : CFamilies)
            if (prefix == f.Prefix)
                feature = f.Feature;
        s.erase(0, colon + 2);
    }
    rd.FHardFeature = feature;

    bool ok = false;
    std::int32_t version = -1;
    const std::string digits = LeadingDigits(TrimLeft(s));
    // Without a readable number, FFirmwareVersion stays at -1 from the reset. Options and date are
    // still read, and only the result tells the caller.
    if (DecimalToInt32(digits, version)) {
        rd.FFirmwareVersion = version;
        ok = true;
    }

    // "CF " separates the options from the date. Without it no option letters are evaluated.
    const std::size_t cf = s.find("CF ");
    const std::string options = cf == std::string::npos ? std::string() : s.substr(0, cf);
    for (const TOption& o : COptions)
        if (options.find(o.Letter) != std::string::npos)
            rd.FHardFeature = static_cast<std::uint16_t>(rd.FHardFeature | o.Bit);
    rd.FDevice->SetHardFeature(rd.FHardFeature);

    // Behind "CF " comes the date, which ends at the next blank. Without that mark only the first
    // two characters are removed.
    s.erase(0, cf == std::string::npos ? 2 : cf + 3);
    rd.FDate = s.substr(0, s.find(' '));
    Log(rd.FLogId, rd.FName + logPrefix + " Version: " + std::to_string(rd.FFirmwareVersion.load()) +
                       " Date: " + rd.FDate);
    return ok;
}

bool TOVN_ReportDevice::ExtractFirmware(const std::string& report)
{
    // Reports of another kind return before the reset, so they leave the known version fields as
    // they are.
    if (!IsVersionReport(report))
        return false;
    ResetVersionFields();
    std::string s = report.substr(2);
    const std::size_t word = s.find("VERSION");
    if (word == std::string::npos || s.find(": ") == std::string::npos) {
        FVersionString = s;
        LogError(FLogId, FName + ".ExtractFirmware: unknown version string=" + s);
        return false;
    }
    // Drops everything up to "VERSION" and the one character behind it: seven letters plus one.
    // The minimum covers a text that ends with the word.
    s.erase(0, std::min(s.size(), word + 8));
    s = TrimTrailingControls(s);
    FVersionString = s;
    Log(FLogId, FName + ".GetReport: VERSION" + s);
    // Decides the result alone. A missing FPGA version, serial number or address further down does
    // not turn it into false.
    const bool ok = ReadColdFireVersion(*this, s, ".ExtractFirmware");

    const std::vector<std::string> pieces = SplitToList(FVersionString, "/");
    if (pieces.size() >= 2) {
        FFPGAVersion = Trim(pieces[1]);
        Log(FLogId, FName + ".ExtractFirmware FPGAVersion: " + FFPGAVersion);
    }
    // Only from version 40 on, and with at least four pieces. The first piece from index 2 that is
    // purely hexadecimal, with up to eight digits, becomes the serial number, and others are
    // passed over. An unknown version is -1 and fails the test.
    if (FFirmwareVersion >= 40 && pieces.size() > 3) {
        for (std::size_t i = 2; i < pieces.size(); ++i) {
            std::int32_t serial = 0;
            if (HexToInt32(Trim(pieces[i]), serial)) {
                FSerialNumber = serial;
                Log(FLogId, FName + ".ExtractFirmware SerialNumber: " + Hex8(serial));
                break;
            }
        }
    }
    // From version 50 on, and with at least five pieces, the fourth is kept as the address. It is
    // stored as text without a check.
    if (FFirmwareVersion >= 50 && pieces.size() > 4) {
        FIP = Trim(pieces[3]);
        Log(FLogId, FName + ".ESPExtractFirmware: IP=" + FIP);
    }
    return ok;
}

bool TOVN_ReportDevice::ExtractFirmwareVersionDateTextReport(const std::string& line)
{
    // In text lines the code and the word follow each other without a gap and must open the line.
    // FileGetTextReport passes each line it reads through here, and other lines leave the version
    // fields untouched.
    static const std::string head = "7001VERSION";
    if (line.compare(0, head.size(), head) != 0)
        return false;
    std::string s = Trim(line.substr(head.size()));
    ResetVersionFields();
    if (s.find(": ") == std::string::npos) {
        FVersionString = s;
        LogError(FLogId, FName + ".ExtractFirmwareVersionDateTextReport: unknown version string=" + line);
        return false;
    }
    s = TrimTrailingControls(s);
    FVersionString = s;
    Log(FLogId, FName + ".GetReport: VERSION" + s);
    // Unlike in ExtractFirmware, the pieces behind the slashes are not evaluated, so FPGA version,
    // serial number and address keep their reset values.
    const bool ok = ReadColdFireVersion(*this, s, ".ExtractFirmwareVersionDateTextReport");
    Log(FLogId, FName + ".ExtractFirmwareVersionDateTextReport" + " Version: " +
                    std::to_string(FFirmwareVersion.load()) + " Date: " + FDate +
                    " HardFeature=" + IntToHexText(FHardFeature, 4));
    return ok;
}

bool TOVN_ReportDevice::ESPExtractFirmware(const std::string& report)
{
    if (!IsVersionReport(report))
        return false;
    const std::string text = Trim(TrimTrailingControls(report.substr(2)));
    ResetVersionFields();
    const std::string p = FName + ".ESPExtractFirmware";
    if (text.empty()) {
        LogError(FLogId, p + ": empty VersionString");
        return false;
    }
    FVersionString = text;
    Log(FLogId, p + ": VersionString=" + text);
    // Expected order: feature text, serial number with user, "FW: ", "HW:" and "IP: ". A shorter
    // text ends the reading early, and what was read until then is kept.
    const std::vector<std::string> pieces = SplitToList(text, " / ");

    if (pieces.empty())
        return false;
    FHardFeatureString = pieces[0];
    Log(FLogId, p + " device hardfeature string=" + FHardFeatureString);
    // The reset has set this to unknown. The feature text is only stored, while the bits are taken
    // back from the device.
    FHardFeature = FDevice->HardFeature;

    if (pieces.size() < 2)
        return false;
    {
        const std::string& piece = pieces[1];
        // The first blank separates the serial number from the user: "00A1B2C3 7" gives serial
        // number 00A1B2C3 and user 7. Without a blank the user text is empty. A bad part is logged
        // and the reading continues.
        const std::size_t blank = piece.find(' ');
        const std::string serialText = Trim(piece.substr(0, blank));
        std::int32_t serial = 0;
        if (HexToInt32(serialText, serial)) {
            FSerialNumber = serial;
            Log(FLogId, p + " SerialNumber=" + Hex8(serial));
        } else {
            LogError(FLogId, p + " invalid SerialNumber=" + serialText);
        }
        const std::string userText = blank == std::string::npos ? std::string() : TrimLeft(piece.substr(blank + 1));
        std::int32_t user = 0;
        if (DecimalToInt32(userText, user) && user >= 0 && user <= 255) {
            FUserID = static_cast<std::uint8_t>(user);
            Log(FLogId, p + " UserID=" + userText);
        } else {
            LogError(FLogId, p + " invalid UserID=" + userText);
        }
    }

    bool ok = false;
    if (pieces.size() < 3)
        return ok;
    if (pieces[2].compare(0, 4, "FW: ") == 0) {
        Log(FLogId, p + " FW-String=" + pieces[2]);
        FFWString = pieces[2].substr(4);
        std::string s = FFWString;
        // Anything up to the first dash is a prefix: "abc-3.07 x" becomes "3.07 x". That gives
        // major 3, minor text "07", version 307 and the rest "x" for the date. FFWVersionText
        // keeps the zero as "3.07".
        const std::size_t dash = s.find('-');
        if (dash != std::string::npos)
            s.erase(0, dash + 1);
        const std::size_t dot = s.find('.');
        const std::string majorText = dot == std::string::npos ? std::string() : s.substr(0, dot);
        FFWVersionText = majorText + ".";
        std::int32_t major = 0;
        // A number no firmware carries (a damaged text) would overflow the version number.
        const bool majorOk = DecimalToInt32(majorText, major) && major >= 0 && major <= CMaxFirmwareMajor;
        if (majorOk) {
            FMajor = major;
            // Stored before the minor number is known. If that cannot be read, the version stays
            // at the full hundred, such as 300.
            FFirmwareVersion = major * 100;
            Log(FLogId, p + ": major=" + majorText);
        } else {
            LogError(FLogId, p + ": invalid major=" + majorText);
        }
        if (dot != std::string::npos)
            s.erase(0, dot + 1);
        const std::string minorText = LeadingDigits(s);
        FFWVersionText += minorText;
        std::int32_t minor = 0;
        if (DecimalToInt32(minorText, minor) && minor >= 0 && minor <= CMaxFirmwareMinor) {
            FMinor = minor;
            // Without a major number the version stays unknown.
            if (majorOk)
                FFirmwareVersion = FFirmwareVersion + minor;
            // The result depends on the minor number alone. It is also true when the major number
            // was refused, and FFirmwareVersion is then still -1.
            ok = true;
            Log(FLogId, p + ": minor=" + minorText);
        } else {
            LogError(FLogId, p + ": invalid minor=" + minorText);
        }
        // Removes the minor digits and the one character that follows them. The minimum covers a
        // text that ends with the digits.
        s.erase(0, std::min(s.size(), minorText.size() + 1));
        FDate = Trim(s);
        Log(FLogId, p + ": date=" + FDate);
    } else {
        LogError(FLogId, p + " invalid FW=" + pieces[2]);
    }

    if (pieces.size() < 4)
        return ok;
    // A wrong hardware or address piece is logged, but it does not change the result found above.
    if (pieces[3].compare(0, 3, "HW:") == 0) {
        FFPGAVersion = Trim(pieces[3].substr(3));
        Log(FLogId, p + ": FPGA=" + FFPGAVersion);
    } else {
        LogError(FLogId, p + " invalid HW=" + pieces[3]);
    }

    if (pieces.size() < 5)
        return ok;
    std::int32_t address = 0;
    if (pieces[4].compare(0, 4, "IP: ") == 0 && HexToInt32(Trim(pieces[4].substr(4)), address)) {
        // The module sends its address as a number whose lowest byte comes first.
        const auto a = static_cast<std::uint32_t>(address);
        FIP = std::to_string(a & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) + "." +
              std::to_string((a >> 16) & 0xFF) + "." + std::to_string(a >> 24);
        Log(FLogId, p + ": IP=" + FIP);
    } else {
        LogError(FLogId, p + " invalid IP=" + pieces[4]);
    }
    return ok;
}

// Looks for both words anywhere in the text and takes the character directly behind "User":
// "User7" gives 7, while "User 7" is refused. When the result is false, userID is unchanged.
bool TOVN_ReportDevice::ExtractUserID(const std::string& report, std::uint8_t& userID)
{
    if (report.find("VERSION") == std::string::npos)
        return false;
    const std::size_t user = report.find("User");
    if (user == std::string::npos)
        return false;
    // If the text ends with "User", the position equals its length. substr then returns an empty
    // string instead of throwing, and the zero character fails the digit test.
    const std::string digit = report.substr(user + 4, 1);
    const char c = digit.empty() ? '\0' : digit[0];
    if (c < '0' || c > '9') {
        // The exception object is built only to be logged. It is not thrown, and the caller sees
        // just false.
        LogException(FLogId, FName + ".ExtractUserID failed",
                     EConvertError("'" + digit + "' is not a valid integer value"));
        return false;
    }
    userID = static_cast<std::uint8_t>(c - '0');
    Log(FLogId, FName + ".ExtractUserID: " + std::string(1, c));
    return true;
}
