#pragma once

// The name=value settings store and the shared vocabulary tables that go with it
// (1-2-5 steps, measurement intervals, serial rate limits, hardware word texts).

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/App_CommonTypes.h"

// The text a float is stored as, also inside a list value: reads back as the same
// double (15 significant digits when they do, else 17). NaN is the empty text,
// infinity "INF" or "-INF".
std::string StoredFloatText(double value, char decimalSeparator);

// In-memory store of one settings file: ordered lines of key=value. Keys match
// without regard to letter case and the first line of a key wins; a line without
// "=" is kept but never matches. Every reader adds a missing key with its default,
// so a saved file lists every key that was asked for; writers change a line only
// when the value differs. No lock: its owner keeps it on one thread.
class TAppSettings {
public:
    TAppSettings();
    virtual ~TAppSettings() = default;
    TAppSettings(const TAppSettings&) = delete;
    TAppSettings& operator=(const TAppSettings&) = delete;

    // A missing file is created empty; when that (or reading) fails the lines stay
    // as they were and LoadError holds the system's error number.
    void LoadFromFile(const std::string& fileName);

    std::string ReadString(const std::string& key, const std::string& defaultValue);
    // EConvertError for a value that is no decimal number.
    std::int32_t ReadInteger(const std::string& key, std::int32_t defaultValue);
    // The low 32 bits of the decimal value; EConvertError as above.
    std::uint32_t ReadCardinal(const std::string& key, std::uint32_t defaultValue);
    // Only the exact text "True" is true.
    bool ReadBool(const std::string& key, bool defaultValue);
    bool ReadBoolean(const std::string& key, bool defaultValue);
    // The first character of the value; the default for an empty value.
    char ReadChar(const std::string& key, char defaultValue);
    // Either decimal separator is accepted; an empty value is NaN; EConvertError
    // for a value that is no number.
    double ReadFloat(const std::string& key, double defaultValue);

    // The readers every stored number goes through: they never throw. A value that
    // is no number or lies outside min..max reads as the default, which replaces it
    // in the store, and leaves one error line naming the file and the key. A missing
    // key is added with its default, as above. ReadFloatOr reads an empty value as
    // NaN only when allowNaN is set, else as damaged.
    std::int32_t ReadIntegerOr(const std::string& key, std::int32_t defaultValue,
                               std::int32_t min = std::numeric_limits<std::int32_t>::min(),
                               std::int32_t max = std::numeric_limits<std::int32_t>::max());
    std::uint32_t ReadCardinalOr(const std::string& key, std::uint32_t defaultValue);
    // For values past 32 bits (file sizes).
    std::int64_t ReadInt64Or(const std::string& key, std::int64_t defaultValue,
                             std::int64_t min = std::numeric_limits<std::int64_t>::min(),
                             std::int64_t max = std::numeric_limits<std::int64_t>::max());
    double ReadFloatOr(const std::string& key, double defaultValue,
                       double min = -std::numeric_limits<double>::infinity(),
                       double max = std::numeric_limits<double>::infinity(), bool allowNaN = false);

    // The one error line of a damaged value, naming the file and the key; the
    // default text replaces the value. For readers of values made of several parts.
    void ReportDamaged(const std::string& key, const std::string& value, const std::string& defaultText);

    void WriteString(const std::string& key, const std::string& value);
    void WriteInteger(const std::string& key, std::int32_t value);
    void WriteCardinal(const std::string& key, std::uint32_t value);
    void WriteBool(const std::string& key, bool value);
    // General format, 15 significant digits, the store's separator; NaN is empty.
    void WriteFloat(const std::string& key, double value);

    // Writes "INI_Version", then the file when FileName is set: into a temporary
    // file beside it that is renamed over the old one, so a crash or power cut
    // leaves the old file or the new one, never half of one. False when the file
    // could not be written: the old file and the lines stay, and the first
    // failure after a good save leaves one error line.
    bool Save();
    bool SaveAs(const std::string& fileName);
    // The last save failed; SaveErrorText says why.
    bool SaveFailing() const { return FSaveFailing; }
    const std::string& SaveErrorText() const { return FSaveErrorText; }

    // True when a key begins with the prefix (letter case aside); a line without "=" is no key.
    bool HasKeysWithPrefix(const std::string& prefix) const;
    // Whole lines that begin with the prefix (exact bytes): "View_1" also takes "View_12".
    void DeleteKeysWithPrefix(const std::string& prefix);

    std::int32_t GetINIVersion();
    void SetINIVersion(std::int32_t version);

    // The lines as a list.
    int Count() const { return static_cast<int>(FLines.size()); }
    const std::string& Strings(int index) const { return FLines.at(static_cast<std::size_t>(index)); }
    // Index of the first line of the key, -1 when there is none.
    int IndexOfName(const std::string& key) const;
    void Clear() { FLines.clear(); }

    bool AutoSave = false;
    std::string FileName;
    bool Loaded = false;
    std::int32_t IniVersion = 0;
    TFormatSettings FormatSettings;
    std::int32_t LoadError = 0;
    // The file holds a secret (an enciphered password): it is created and written
    // readable by its owner only.
    bool OwnerOnly = false;

private:
    bool FindValue(const std::string& key, std::string& value) const;
    void AddLine(const std::string& key, const std::string& value);

    std::vector<std::string> FLines;
    bool FSaveFailing = false;
    std::string FSaveErrorText;
};

// Mantissas of the 1-2-5 scale.
inline constexpr std::array<std::int32_t, 3> CSteps125 = {1, 2, 5};
// The 19 averaging-time multiples of the Allan deviation, 1 to 1,000,000.
inline constexpr std::array<double, 19> CFloatSteps125 = {1,     2,      5,      10,     20,     50,    100,
                                                          200,   500,    1000,   2000,   5000,   10000, 20000,
                                                          50000, 100000, 200000, 500000, 1000000};
inline constexpr std::array<std::int32_t, 19> CIntSteps125 = {
    1,    2,    5,     10,    20,    50,     100,    200,    500,    1000,
    2000, 5000, 10000, 20000, 50000, 100000, 200000, 500000, 1000000};

// Measurement interval by rate index 0 to 13.
inline constexpr std::array<std::int32_t, 14> CIntervalMs = {1,   2,   5,    10,   20,   50,    100,
                                                             200, 500, 1000, 2000, 5000, 10000, 20000};
inline constexpr std::array<std::string_view, 14> CIntervalNames = {
    "1ms", "2ms", "5ms", "10ms", "20ms", "50ms", "100ms", "200ms", "500ms", "1s", "2s", "5s", "10s", "20s"};

// Smallest rate index a serial line carries for n values per measurement line,
// indexed by n = 1 to 25; a line without values counts as 25, so index 0 holds the
// value of 25.
inline constexpr std::array<std::int32_t, 26> CSerialMinRatePhm2 = {2, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2,
                                                                    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
inline constexpr std::array<std::int32_t, 26> CSerialMinRate = {4, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3,
                                                                3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};

std::string HardwareTypeToStr(std::uint16_t hardwareType);
std::string HardwareOptionsToStr(std::uint16_t options);
bool HasPhmCommandSet(std::uint16_t hardwareType);
bool HwTypeHasBit2(std::uint16_t hardwareType);
std::string GetLibraryFileName();

// Signed 32-bit big-endian values divided by the divisor, each "%14.3f;", at most
// 24. An all-zero or all-$FF input, and the value $FFFFFFFF, count as 0; so does
// every value while the divisor is not above 0.
std::string BigEndianValuesToText(const std::string& bytes, std::int32_t divisor);
