/*
 * Loads, saves, copies and queries the definition of a log file and the session contributions it
 * owns. Loading and saving run from the file level down: TLogDefinition handles its own keys, then
 * hands each contribution a numbered key prefix under which TSimpleLogDefinition reads or writes
 * its part. Both directions must agree on key names, numbering and the store version, which
 * decides how column types are read. The query methods scan the contributions in memory for a
 * session and source, and need no settings store.
 */
#include "logging/App_LogDefinition.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "core/App_CommonTypes.h"
#include "core/App_Settings.h"
#include "core/QTR_DebugConf.h"

namespace {

constexpr TDebugCategory CSamplerCategory = 8;
// Stores before this version kept one column type per contribution ("LogType").
constexpr std::int32_t CLogTypesIniVersion = 4;
// Highest bit of the 32-bit LogTypes mask; a shift by 32 or more would be undefined behaviour.
constexpr std::int32_t CMaxLogType = 31;

// Numbers are appended without padding: prefix "Log_", name "Simple" and 2 give "Log_Simple2".
std::string Numbered(const std::string& prefix, const char* name, std::int32_t n) {
    return prefix + name + std::to_string(n);
}

} // namespace

// The switch has no default, so a value cast from outside the enumerators drops through to the
// empty string.
std::string SamplerStringClassName(TSamplerStringClass stringClass) {
    switch (stringClass) {
    case sscStandard:
        return "Standard";
    case sscAvgShort:
        return "AvgShort";
    case sscAvgLong:
        return "AvgLong";
    case sscVirtual:
        return "Virtual";
    case sscSpecial:
        return "Special";
    }
    return "";
}

TSimpleLogDefinition::TSimpleLogDefinition(std::int32_t sessionIndex, std::uint32_t logTypes, bool sourceCopy,
                                           TSamplerStringClass stringClass, const TLogChannelGroups& enabled)
    : SessionIndex(sessionIndex), SourceCopy(sourceCopy), LogTypes(logTypes), StringClass(stringClass),
      Enabled(enabled) {}

std::unique_ptr<TSimpleLogDefinition> TSimpleLogDefinition::CreateFromSettings(TAppSettings& settings,
                                                                               const std::string& prefix) {
    auto simple = std::make_unique<TSimpleLogDefinition>();
    simple->SessionIndex = settings.ReadIntegerOr(prefix + "SessionIndex", 0);
    simple->SourceCopy = settings.ReadBool(prefix + "SourceCopy", false);
    // The engine keeps one ring per stream: an unknown stream would index past them.
    simple->StringClass = static_cast<TSamplerStringClass>(
        settings.ReadIntegerOr(prefix + "StringClass", sscStandard, 0, CSamplerStringClassCount - 1));
    // The store version picks the key. An older store holds one type number, which becomes a
    // single bit: "LogType" 5 gives the mask 0x20.
    if (settings.GetINIVersion() >= CLogTypesIniVersion)
        simple->LogTypes = settings.ReadCardinalOr(prefix + "LogTypes", 0);
    else
        simple->AddLogType(settings.ReadIntegerOr(prefix + "LogType", 0, 0, CMaxLogType));
    // An absent key reads as an empty string, which SetEnabledString turns into a group with all
    // channels off.
    for (std::int32_t group = 1; group <= CLogChannelGroups; ++group)
        simple->SetEnabledString(group, settings.ReadString(Numbered(prefix, "Enabled", group), ""));
    return simple;
}

void TSimpleLogDefinition::SaveSettings(TAppSettings& settings, const std::string& prefix) const {
    // Marks the store as holding the "LogTypes" mask. If an older version stayed in place,
    // CreateFromSettings would look for "LogType" and the mask would be lost.
    settings.SetINIVersion(CLogTypesIniVersion);
    settings.WriteInteger(prefix + "SessionIndex", SessionIndex);
    settings.WriteBool(prefix + "SourceCopy", SourceCopy);
    settings.WriteInteger(prefix + "StringClass", static_cast<std::int32_t>(StringClass));
    // Signed, as the key has always been read as an integer; reading takes the low 32 bits.
    settings.WriteInteger(prefix + "LogTypes", static_cast<std::int32_t>(LogTypes));
    for (std::int32_t group = 1; group <= CLogChannelGroups; ++group)
        settings.WriteString(Numbered(prefix, "Enabled", group), GetEnabledString(group));
}

bool TSimpleLogDefinition::HasLogType(std::int32_t n) const {
    // The range test has to come first, because shifting by a negative count or by 32 and more is
    // undefined. The unsigned 1 keeps bit 31 valid.
    return n >= 0 && n <= CMaxLogType && (LogTypes & (std::uint32_t{1} << n)) != 0;
}

void TSimpleLogDefinition::AddLogType(std::int32_t n) {
    if (n >= 0 && n <= CMaxLogType) LogTypes |= std::uint32_t{1} << n;
}

// Starts with all zeros and flips the channels that are on, so channels 1 and 3 give "101"
// followed by 21 zeros. SetEnabledString reads the same format back.
std::string TSimpleLogDefinition::GetEnabledString(std::int32_t group) const {
    if (group < 1 || group > CLogChannelGroups) return "";
    std::string text(CLogGroupChannels, '0');
    const auto& channels = Enabled[static_cast<std::size_t>(group - 1)];
    for (std::size_t c = 0; c < channels.size(); ++c)
        if (channels[c]) text[c] = '1';
    return text;
}

void TSimpleLogDefinition::SetEnabledString(std::int32_t group, const std::string& text) {
    if (group < 1 || group > CLogChannelGroups) return;
    auto& channels = Enabled[static_cast<std::size_t>(group - 1)];
    for (std::size_t c = 0; c < channels.size(); ++c)
        channels[c] = c < text.size() && text[c] == '1';
}

bool TSimpleLogDefinition::AnyEnabled(std::int32_t group) const {
    if (group < 1 || group > CLogChannelGroups) return false;
    const auto& channels = Enabled[static_cast<std::size_t>(group - 1)];
    return std::any_of(channels.begin(), channels.end(), [](bool on) { return on; });
}

std::string TSimpleLogDefinition::ToString() const {
    // Eight hex digits plus the terminating null.
    char types[9];
    std::snprintf(types, sizeof types, "%08X", static_cast<unsigned>(LogTypes));
    char factor[32];
    // Without a precision, to_chars gives the shortest text that reads back as the same double,
    // independent of the locale. It writes no terminator, so the string below is built from the
    // returned end pointer.
    const auto result =
        std::to_chars(factor, factor + sizeof factor, ReportFactor, std::chars_format::general);
    std::string text = "Session=" + std::to_string(SessionIndex) + "/" + (SourceCopy ? "True" : "False") +
                       " StringClass=" + SamplerStringClassName(StringClass) + " Types=" + types +
                       " ReportFactor=" + std::string(factor, result.ptr);
    for (std::int32_t group = 1; group <= CLogChannelGroups; ++group)
        text += " Enabled[" + std::to_string(group) + "]=" + GetEnabledString(group);
    return text;
}

TLogDefinition::TLogDefinition(std::unique_ptr<TSimpleLogDefinition> firstSimple) {
    AddSimple(std::move(firstSimple));
}

// Members are copied by hand because the unique_ptr list cannot be copied. A new field must be
// added here too, or copies and copy assignments silently lose it.
TLogDefinition::TLogDefinition(const TLogDefinition& other)
    : PrependDate(other.PrependDate), AddHeader(other.AddHeader), Enabled(other.Enabled),
      DifferentDevices(other.DifferentDevices), SyncTime(other.SyncTime), FFileName(other.FFileName),
      FFileSize(other.FFileSize) {
    FSimples.reserve(other.FSimples.size());
    for (const auto& simple : other.FSimples)
        FSimples.push_back(std::make_unique<TSimpleLogDefinition>(*simple));
}

TLogDefinition& TLogDefinition::operator=(const TLogDefinition& other) {
    // Copies into a temporary and then moves it in, so a failed copy leaves this object unchanged.
    // The temporary selects the defaulted move assignment; without that overload this line would
    // call itself endlessly.
    if (this != &other) *this = TLogDefinition(other);
    return *this;
}

std::unique_ptr<TLogDefinition> TLogDefinition::CreateFromSettings(TAppSettings& settings,
                                                                   const std::string& prefix) {
    auto definition = std::make_unique<TLogDefinition>();
    // Header and enabled default to true for absent keys, unlike a default-constructed definition,
    // where both are false.
    definition->AddHeader = settings.ReadBool(prefix + "AddHeader", true);
    definition->Enabled = settings.ReadBool(prefix + "Enabled", true);
    definition->FFileName = settings.ReadString(prefix + "FileName", "");
    definition->DifferentDevices = settings.ReadBool(prefix + "DifferentDevices", false);
    // 64-bit: a 2 GB limit does not fit the 32-bit integer reader.
    definition->SetFileSize(settings.ReadInt64Or(prefix + "FileSize", 0, 0));
    definition->PrependDate = settings.ReadBool(prefix + "PrependDate", false);
    // SyncTime is stored under the key "Option"; SaveSettings uses the same name.
    definition->SyncTime = settings.ReadBool(prefix + "Option", false);
    const std::string countKey = prefix + "Count";
    const std::int32_t count = settings.ReadIntegerOr(countKey, 0, 0, CMaxStoredSimples);
    for (std::int32_t i = 1; i <= count; ++i) {
        // The trailing underscore keeps the prefixes apart: "Simple1_" does not match the keys of
        // "Simple10_".
        const std::string simplePrefix = Numbered(prefix, "Simple", i) + "_";
        // A damaged count must not fill the file with defaults of contributions it never held.
        if (!settings.HasKeysWithPrefix(simplePrefix)) {
            TDebugConf::DebugLogError(
                CSamplerCategory, "TLogDefinition: " + countKey + " " + std::to_string(count) + ", but no " +
                                      simplePrefix + " keys: " + std::to_string(i - 1) + " read");
            break;
        }
        definition->AddSimple(TSimpleLogDefinition::CreateFromSettings(settings, simplePrefix));
    }
    return definition;
}

void TLogDefinition::SaveSettings(TAppSettings& settings, const std::string& prefix) const {
    settings.WriteBool(prefix + "AddHeader", AddHeader);
    settings.WriteBool(prefix + "Enabled", Enabled);
    settings.WriteString(prefix + "FileName", FFileName);
    settings.WriteBool(prefix + "DifferentDevices", DifferentDevices);
    // Written as decimal text because the largest offered limit, 2147483648, is one above the
    // 32-bit signed maximum.
    settings.WriteString(prefix + "FileSize", std::to_string(FFileSize));
    settings.WriteBool(prefix + "PrependDate", PrependDate);
    settings.WriteBool(prefix + "Option", SyncTime);
    // No keys are removed here. After the list shrinks from 3 to 2, this count is what makes
    // loading stop before any leftover "Simple3_" keys.
    settings.WriteInteger(prefix + "Count", SimpleCount());
    for (std::int32_t i = 1; i <= SimpleCount(); ++i)
        FSimples[static_cast<std::size_t>(i - 1)]->SaveSettings(settings,
                                                                Numbered(prefix, "Simple", i) + "_");
}

void TLogDefinition::AddSimple(std::unique_ptr<TSimpleLogDefinition> simple) {
    if (simple) FSimples.push_back(std::move(simple));
}

// Compares addresses, not contents, so an equal copy is not found. Erasing destroys the object,
// leaves pointers to it dangling and moves later contributions down one index.
void TLogDefinition::RemoveSimple(const TSimpleLogDefinition* simple) {
    const auto it = std::find_if(FSimples.begin(), FSimples.end(),
                                 [simple](const auto& entry) { return entry.get() == simple; });
    if (it != FSimples.end()) FSimples.erase(it);
}

// The list keeps ownership. The pointer survives AddSimple, as only the unique_ptrs move when the
// vector grows, but not removal of the entry or assignment to this definition.
TSimpleLogDefinition* TLogDefinition::GetSimple(std::int32_t index) {
    if (index < 0 || index >= SimpleCount()) return nullptr;
    return FSimples[static_cast<std::size_t>(index)].get();
}

const TSimpleLogDefinition* TLogDefinition::GetSimple(std::int32_t index) const {
    if (index < 0 || index >= SimpleCount()) return nullptr;
    return FSimples[static_cast<std::size_t>(index)].get();
}

void TLogDefinition::SetFileName(const std::string& fileName) {
    FFileName = fileName;
}

void TLogDefinition::SetFileSize(std::int64_t size) {
    FFileSize = size < 0 ? 0 : size;
}

// One single contribution must meet all conditions: type 3 in one and the wanted channel in
// another do not add up to a match. A failed entry does not end the search, as several may share a
// session and source.
bool TLogDefinition::HasChannel(std::int32_t sessionIndex, bool sourceCopy, std::int32_t logType,
                                std::int32_t group) const {
    for (const auto& simple : FSimples) {
        if (simple->SessionIndex != sessionIndex || simple->SourceCopy != sourceCopy) continue;
        if (logType != -1 && !simple->HasLogType(logType)) continue;
        // Must precede AnyEnabled, which returns false for such groups. Here they match even when
        // the contribution has no channel on.
        if (group < 1 || group > CLogChannelGroups) return true;
        if (simple->AnyEnabled(group)) return true;
    }
    return false;
}

// One shared bit is enough: mask 0x6 matches LogTypes 0x4. A mask of 0 matches nothing, and
// channel selections are not considered.
bool TLogDefinition::HasLogTypes(std::int32_t sessionIndex, bool sourceCopy, std::uint32_t mask) const {
    return std::any_of(FSimples.begin(), FSimples.end(), [&](const auto& simple) {
        return simple->SessionIndex == sessionIndex && simple->SourceCopy == sourceCopy &&
               (simple->LogTypes & mask) != 0;
    });
}

// Looks at the stream alone, so a contribution without column types or channels still counts.
bool TLogDefinition::HasStringClass(std::int32_t sessionIndex, bool sourceCopy,
                                    TSamplerStringClass stringClass) const {
    return std::any_of(FSimples.begin(), FSimples.end(), [&](const auto& simple) {
        return simple->SessionIndex == sessionIndex && simple->SourceCopy == sourceCopy &&
               simple->StringClass == stringClass;
    });
}
