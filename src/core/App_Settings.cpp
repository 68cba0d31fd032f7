/*
 * Keeps settings as an ordered list of "key=value" lines and converts numbers and flags to and
 * from their texts; the functions at the end turn hardware words and raw bytes into display text.
 * LoadFromFile replaces the list, a read of a missing key appends its default, and the typed
 * writes all go through WriteString. The plain number reads throw EConvertError on a malformed
 * value, while the reads ending in Or log it, store the default and return that. Changes stay in
 * memory until Save, which WriteString calls after a real change when AutoSave is on.
 */
#include "core/App_Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <strings.h>

#include "core/OVN_Utils.h"
#include "core/QTR_DebugConf.h"

namespace {

constexpr const char* CIniVersionKey = "INI_Version";

// The lengths are compared first, so a key that is merely the beginning of another does not match.
// Upper and lower case count as equal.
bool SameKey(const std::string& line, std::size_t keyLength, const std::string& key) {
    return keyLength == key.size() && strncasecmp(line.data(), key.data(), keyLength) == 0;
}

// A line break inside a value would split the line on the next load and could
// smuggle in a key of its own.
std::string SingleLine(const std::string& value) {
    if (value.find_first_of("\r\n") == std::string::npos) return value;
    return ReplaceLineBreaks(value, ' ');
}

// Takes "INF" in any case with an optional sign and blanks around it; for other text value stays
// as it was, so the caller can go on to the number parser.
bool ReadInfinity(const std::string& text, double& value) {
    std::string t = Trim(text);
    const bool negative = !t.empty() && t[0] == '-';
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.erase(0, 1);
    if (strcasecmp(t.c_str(), "INF") != 0) return false;
    value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
}

bool WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // write may accept fewer bytes than offered, so the loop goes on from done; an
        // interruption by a signal is no failure and is repeated.
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

mode_t FileMode(bool ownerOnly) {
    return ownerOnly ? 0600 : 0644;
}

struct TBitText {
    std::uint16_t Mask;
    const char* Text;
};

// The family name followed by the text of every set bit, in the order given.
std::string BitTexts(std::uint16_t word, const char* family, std::initializer_list<TBitText> bits) {
    std::string s = family;
    for (const TBitText& b : bits)
        if (word & b.Mask) s += b.Text;
    return s;
}

} // namespace

// The stored text of a float. 15 significant digits, unless they do not give
// the value back (DBL_MAX rounds past the range): then 17, which always do.
// NaN is the empty text; infinity "INF" or "-INF", which ReadFloat reads back.
std::string StoredFloatText(double value, char decimalSeparator) {
    if (std::isnan(value)) return {};
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    const std::string text = FloatToGeneralText(value, decimalSeparator);
    double back = 0;
    // 0.1 gives "0.1", which reads back equal and is kept. The sum 0.1 + 0.2 gives "0.3", a
    // different double, so it is stored as "0.30000000000000004".
    if (TryStrToFloat(text, back, decimalSeparator) && back == value) return text;
    return FormatNumberText(decimalSeparator, "%.17Lg", static_cast<long double>(value));
}

TAppSettings::TAppSettings() : FormatSettings(DefaultFormatSettings()) {
    // The store is still empty here, so this adds "AutoSaveSettings=False"; a later
    // load replaces the lines and the switch is not read again.
    AutoSave = ReadBool("AutoSaveSettings", false);
}

void TAppSettings::LoadFromFile(const std::string& fileName) {
    FileName = fileName;
    LoadError = 0;
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing file is created empty. That is no error, but Loaded ends up false because there
    // are no lines. The mode applies at creation; an existing file keeps its own.
    if (fd < 0 && errno == ENOENT)
        fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, FileMode(OwnerOnly));
    if (fd < 0) {
        LoadError = errno;
        Loaded = false;
        return;
    }
    // The whole file is collected before FLines is touched, so a failed open or read leaves the
    // earlier lines in place.
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            LoadError = errno;
            Loaded = false;
            ::close(fd);
            return;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);

    FLines.clear();
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::size_t stop = end;
        // Drops the '\r' of a CR LF line end, which would otherwise become part of the value. A
        // last line without a line break is taken as well.
        if (stop > start && content[stop - 1] == '\r') --stop;
        FLines.emplace_back(content, start, stop - start);
        start = end + 1;
    }
    Loaded = !FLines.empty();
}

int TAppSettings::IndexOfName(const std::string& key) const {
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        const std::string& line = FLines[i];
        const std::size_t eq = line.find('=');
        // The first match wins, so a later duplicate of a key is never read or written. Lines
        // without '=' are passed over here but stay in the list, and Save writes them back.
        if (eq != std::string::npos && SameKey(line, eq, key)) return static_cast<int>(i);
    }
    return -1;
}

bool TAppSettings::FindValue(const std::string& key, std::string& value) const {
    const int index = IndexOfName(key);
    if (index < 0) return false;
    const std::string& line = FLines[static_cast<std::size_t>(index)];
    // Split at the first '=', so a value may contain further ones: "a=b=c" has the key "a" and the
    // value "b=c".
    value = line.substr(line.find('=') + 1);
    return true;
}

// Appends without looking for the key, so callers must have found it missing first. It does not
// trigger AutoSave: a default added by a read reaches the file with the next Save.
void TAppSettings::AddLine(const std::string& key, const std::string& value) {
    FLines.push_back(key + "=" + SingleLine(value));
}

std::string TAppSettings::ReadString(const std::string& key, const std::string& defaultValue) {
    std::string value;
    if (FindValue(key, value)) return value;
    AddLine(key, defaultValue);
    return defaultValue;
}

std::int32_t TAppSettings::ReadInteger(const std::string& key, std::int32_t defaultValue) {
    std::string value;
    if (!FindValue(key, value)) {
        AddLine(key, std::to_string(defaultValue));
        return defaultValue;
    }
    std::int64_t v = 0;
    // The text is parsed with 64 bits, so that a number outside the 32-bit range is reported
    // instead of being cut.
    if (!TryStrToInt64(value, v) || v < INT32_MIN || v > INT32_MAX)
        throw EConvertError("\"" + value + "\" is an invalid integer");
    return static_cast<std::int32_t>(v);
}

std::uint32_t TAppSettings::ReadCardinal(const std::string& key, std::uint32_t defaultValue) {
    std::string value;
    if (!FindValue(key, value)) {
        AddLine(key, std::to_string(defaultValue));
        return defaultValue;
    }
    std::int64_t v = 0;
    if (!TryStrToInt64(value, v)) throw EConvertError("\"" + value + "\" is an invalid integer");
    return static_cast<std::uint32_t>(v);
}

bool TAppSettings::ReadBool(const std::string& key, bool defaultValue) {
    std::string value;
    if (!FindValue(key, value)) {
        AddLine(key, defaultValue ? "True" : "False");
        return defaultValue;
    }
    // The comparison is exact: "true" or "1" reads as false, and the default counts for a missing
    // key alone.
    return value == "True";
}

bool TAppSettings::ReadBoolean(const std::string& key, bool defaultValue) {
    return ReadBool(key, defaultValue);
}

char TAppSettings::ReadChar(const std::string& key, char defaultValue) {
    std::string value;
    if (!FindValue(key, value)) {
        AddLine(key, std::string(1, defaultValue));
        return defaultValue;
    }
    return value.empty() ? defaultValue : value[0];
}

double TAppSettings::ReadFloat(const std::string& key, double defaultValue) {
    std::string value;
    if (!FindValue(key, value)) {
        AddLine(key, StoredFloatText(defaultValue, FormatSettings.DecimalSeparator));
        return defaultValue;
    }
    // An empty value is how StoredFloatText writes NaN, so it reads back as NaN and not as an
    // error.
    if (value.empty()) return std::nan("");
    double v = 0;
    if (ReadInfinity(value, v)) return v;
    if (!TryStrToFloat(NormalizeDecimalSeparator(value, FormatSettings.DecimalSeparator), v,
                       FormatSettings.DecimalSeparator))
        throw EConvertError("\"" + value + "\" is an invalid float");
    return v;
}

void TAppSettings::ReportDamaged(const std::string& key, const std::string& value,
                                 const std::string& defaultText) {
    TDebugConf::DebugLogError(
        0, "TAppSettings.Read: " + (FileName.empty() ? std::string("settings") : FileName) + ": " + key +
               "=\"" + value + "\" is damaged, read as " + defaultText);
    // The default replaces the damaged text, so the next read of this key succeeds and the message
    // is not repeated. With AutoSave on, this also saves the file.
    WriteString(key, defaultText);
}

std::int32_t TAppSettings::ReadIntegerOr(const std::string& key, std::int32_t defaultValue, std::int32_t min,
                                         std::int32_t max) {
    // Within min..max the value fits 32 bits.
    return static_cast<std::int32_t>(ReadInt64Or(key, defaultValue, min, max));
}

std::int64_t TAppSettings::ReadInt64Or(const std::string& key, std::int64_t defaultValue, std::int64_t min,
                                       std::int64_t max) {
    std::string value;
    if (!FindValue(key, value)) {
        AddLine(key, std::to_string(defaultValue));
        return defaultValue;
    }
    std::int64_t v = 0;
    // Trimming accepts blanks after the number, which TryStrToInt64 by itself refuses. A readable
    // number outside min..max counts as damaged; the default is returned without being checked
    // against the range.
    if (TryStrToInt64(Trim(value), v) && v >= min && v <= max) return v;
    ReportDamaged(key, value, std::to_string(defaultValue));
    return defaultValue;
}

std::uint32_t TAppSettings::ReadCardinalOr(const std::string& key, std::uint32_t defaultValue) {
    std::string value;
    if (!FindValue(key, value)) {
        AddLine(key, std::to_string(defaultValue));
        return defaultValue;
    }
    // Stored cardinals were written as their unsigned value; older files may hold
    // the same bits as a negative 32-bit number.
    std::int64_t v = 0;
    // "-1" becomes 4294967295, the same 32 bits read as unsigned, while "4294967296" needs a 33rd
    // bit and is reported as damaged.
    if (TryStrToInt64(Trim(value), v) && v >= std::numeric_limits<std::int32_t>::min() &&
        v <= std::numeric_limits<std::uint32_t>::max())
        return static_cast<std::uint32_t>(v);
    ReportDamaged(key, value, std::to_string(defaultValue));
    return defaultValue;
}

double TAppSettings::ReadFloatOr(const std::string& key, double defaultValue, double min, double max,
                                 bool allowNaN) {
    std::string value;
    if (!FindValue(key, value)) {
        AddLine(key, StoredFloatText(defaultValue, FormatSettings.DecimalSeparator));
        return defaultValue;
    }
    // Without allowNaN an empty value goes on to the parser below like any other text.
    if (Trim(value).empty() && allowNaN) return std::nan("");
    double v = 0;
    const bool read = ReadInfinity(value, v) ||
                      TryStrToFloat(NormalizeDecimalSeparator(value, FormatSettings.DecimalSeparator), v,
                                    FormatSettings.DecimalSeparator);
    // Infinity passes if the bounds themselves reach it; with a finite max a stored "INF" is
    // replaced by the default.
    if (read && v >= min && v <= max) return v;
    ReportDamaged(key, value, StoredFloatText(defaultValue, FormatSettings.DecimalSeparator));
    return defaultValue;
}

void TAppSettings::WriteString(const std::string& key, const std::string& value) {
    const std::string stored = SingleLine(value);
    const int index = IndexOfName(key);
    if (index >= 0) {
        std::string& line = FLines[static_cast<std::size_t>(index)];
        // An unchanged value returns before the AutoSave step. This spares needless file writes
        // and also ends the recursion with Save, which itself calls WriteString for the version
        // key.
        if (line.compare(line.find('=') + 1, std::string::npos, stored) == 0) return;
        // The line is rebuilt with the caller's spelling of the key, since the lookup ignores
        // case; its place in the list stays the same.
        line = key + "=" + stored;
    } else {
        FLines.push_back(key + "=" + stored);
    }
    if (AutoSave) Save();
}

void TAppSettings::WriteInteger(const std::string& key, std::int32_t value) {
    WriteString(key, std::to_string(value));
}

void TAppSettings::WriteCardinal(const std::string& key, std::uint32_t value) {
    WriteString(key, std::to_string(value));
}

void TAppSettings::WriteBool(const std::string& key, bool value) {
    WriteString(key, value ? "True" : "False");
}

void TAppSettings::WriteFloat(const std::string& key, double value) {
    WriteString(key, StoredFloatText(value, FormatSettings.DecimalSeparator));
}

bool TAppSettings::Save() {
    // With AutoSave on, a changed version makes WriteString call Save once more. That inner call
    // finds the version already stored and writes the file, after which this one continues and
    // writes it again.
    WriteString(CIniVersionKey, std::to_string(IniVersion));
    // Settings without a file name live in memory alone, and saving them counts as success.
    if (FileName.empty()) return true;
    std::string content;
    for (const std::string& line : FLines) {
        content += line;
        content += '\n';
    }
    // The new content goes to a file beside the old one and is then renamed over it, so a failure
    // midway leaves the previous settings intact. Both names share a folder because rename cannot
    // cross file systems.
    const std::string temporary = FileName + ".tmp";
    std::string failure;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, FileMode(OwnerOnly));
    if (fd < 0) {
        failure = "cannot create " + temporary + ": " + std::strerror(errno);
    } else {
        // A temporary left with wider permissions by an older run is narrowed before
        // the secret goes into it.
        if (OwnerOnly) (void)::fchmod(fd, 0600);
        // fsync comes before the rename, so that the new name does not get to stand for data not
        // yet on the disk. It also brings out write errors that were delayed.
        const bool written = WriteAll(fd, content) && ::fsync(fd) == 0;
        // The error text is taken before close, which may change errno.
        if (!written) failure = "cannot write " + temporary + ": " + std::strerror(errno);
        ::close(fd);
        if (written && ::rename(temporary.c_str(), FileName.c_str()) != 0)
            failure = "cannot replace " + FileName + ": " + std::strerror(errno);
        if (!failure.empty()) ::unlink(temporary.c_str());
    }
    if (failure.empty()) {
        // Ends the run of failures, so that the next failure is logged again.
        FSaveFailing = false;
        FSaveErrorText.clear();
        return true;
    }
    // The owner saves again and again (once a second): one line per run of failures.
    if (!FSaveFailing) TDebugConf::DebugLogError(0, "TAppSettings.Save failed: " + failure);
    FSaveFailing = true;
    FSaveErrorText = failure;
    return false;
}

bool TAppSettings::SaveAs(const std::string& fileName) {
    // The new name stays in force even if this save fails; later saves go there too.
    FileName = fileName;
    return Save();
}

bool TAppSettings::HasKeysWithPrefix(const std::string& prefix) const {
    return std::any_of(FLines.begin(), FLines.end(), [&](const std::string& line) {
        return line.find('=') >= prefix.size() && strncasecmp(line.data(), prefix.data(), prefix.size()) == 0;
    });
}

void TAppSettings::DeleteKeysWithPrefix(const std::string& prefix) {
    // Runs from the back, so erasing a line does not shift those still to be visited. The lines go
    // from memory alone; the file changes with the next Save.
    for (std::size_t i = FLines.size(); i-- > 0;)
        if (FLines[i].compare(0, prefix.size(), prefix) == 0)
            FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(i));
}

std::int32_t TAppSettings::GetINIVersion() {
    const std::int32_t version = ReadIntegerOr(CIniVersionKey, 0, 0);
    // The version only rises. With IniVersion 5 a stored 3 yields 5, while a stored 7 is taken
    // over and returned, so the next Save does not lower it. A missing key is added as 0 by the
    // read.
    if (version < IniVersion) return IniVersion;
    IniVersion = version;
    return version;
}

void TAppSettings::SetINIVersion(std::int32_t version) {
    if (version > IniVersion) IniVersion = version;
}

std::string HardwareTypeToStr(std::uint16_t hardwareType) {
    // Must be tested first, since this value has all bits set and would otherwise list each text
    // below.
    if (hardwareType == 0xFFFF) return "unknown";
    // The first matching bit decides the family, in the order 0x0001, 0x0008, 0x0002. So 0x0005
    // gives "PHM, S" and 0x000A gives "ZR9, U", where bit 0x0002 still adds its own text.
    const char* family = (hardwareType & 0x0001)   ? "PHM"
                         : (hardwareType & 0x0008) ? "ZR9"
                         : (hardwareType & 0x0002) ? "IVC"
                                                   : "";
    return BitTexts(hardwareType, family,
                    {{0x0004, ", S"},
                     {0x0002, ", U"},
                     {0x0010, ", Bit4"},
                     {0x0020, ", Bit5"},
                     {0x0040, ", Bit6"},
                     {0x0080, ", Bit7"},
                     {0x4000, ", F"}});
}

std::string HardwareOptionsToStr(std::uint16_t options) {
    if (options == 0xFFFF) return "unknown";
    const char* family = (options & 0x0001) ? "PHM" : (options & 0x0002) ? "IVC" : "";
    // The texts follow the order of this list, not of the bits; 0x0009 gives "PHM, serial".
    return BitTexts(options, family,
                    {{0x0004, ", VBX"},
                     {0x0002, ", IVC"},
                     {0x0008, ", serial"},
                     {0x0010, ", analog"},
                     {0x0020, ", CAN"},
                     {0x0040, ", static IP"},
                     {0x0080, ", Bit7"}});
}

bool HasPhmCommandSet(std::uint16_t hardwareType) {
    // Both bits are needed: 0x2001 qualifies, 0x0001 or 0x2000 alone does not.
    return (hardwareType & 0x2001) == 0x2001;
}

bool HwTypeHasBit2(std::uint16_t hardwareType) {
    return (hardwareType & 0x0004) != 0;
}

std::string GetLibraryFileName() {
    return "duruda_zivurud_64.so";
}

std::string BigEndianValuesToText(const std::string& bytes, std::int32_t divisor) {
    bool allZero = true;
    bool allOnes = true;
    for (const char c : bytes) {
        allZero = allZero && c == '\0';
        allOnes = allOnes && static_cast<unsigned char>(c) == 0xFF;
    }
    // Bytes that are all 0x00 or all 0xFF count as holding no values. The fields are still
    // written, as zeros, so their number depends on the length alone; this also keeps a divisor of
    // 0 out of the division.
    const bool noValues = allZero || allOnes || divisor <= 0;
    const char separator = DefaultFormatSettings().DecimalSeparator;
    std::string result;
    // At most 24 values of four bytes each; one to three bytes left over at the end are ignored,
    // and empty input gives an empty text.
    const std::size_t count = std::min<std::size_t>(bytes.size() / 4, 24);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t raw = 0;
        for (std::size_t k = 0; k < 4; ++k)
            raw = (raw << 8) | static_cast<unsigned char>(bytes[i * 4 + k]);
        double value = 0;
        // A single field of four 0xFF bytes is shown as 0 while its neighbours keep their values.
        // Others are signed: with divisor 1000, 00 00 03 E8 gives 1.000 and FF FF FC 18 gives
        // -1.000, each padded to 14 characters and closed by ';'.
        if (!noValues && raw != 0xFFFFFFFFu)
            value = static_cast<std::int32_t>(raw) / static_cast<double>(divisor);
        result += FormatNumberText(separator, "%14.3f;", value);
    }
    return result;
}
