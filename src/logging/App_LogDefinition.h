#pragma once

// One user-defined measurement log file and, for every session that feeds it,
// which sample stream, column types and channels go into it. Plain objects: the
// owner (the multi-sampler's lock, or the dialog on the GUI thread) serialises
// every access.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/QTR_SamplerSink.h"

class TAppSettings;

inline constexpr std::int32_t CSamplerStringClassCount = 5;

// Empty for a value outside the five streams.
std::string SamplerStringClassName(TSamplerStringClass stringClass);

inline constexpr std::int32_t CLogChannelGroups = 4;
inline constexpr std::int32_t CLogGroupChannels = 24;
// Channel selection, [group - 1][channel - 1].
using TLogChannelGroups = std::array<std::array<bool, CLogGroupChannels>, CLogChannelGroups>;

// One session's contribution to a log file.
class TSimpleLogDefinition {
public:
    TSimpleLogDefinition() = default;
    TSimpleLogDefinition(std::int32_t sessionIndex, std::uint32_t logTypes, bool sourceCopy,
                         TSamplerStringClass stringClass, const TLogChannelGroups& enabled);
    virtual ~TSimpleLogDefinition() = default;
    TSimpleLogDefinition(const TSimpleLogDefinition&) = default;
    TSimpleLogDefinition& operator=(const TSimpleLogDefinition&) = default;

    static std::unique_ptr<TSimpleLogDefinition> CreateFromSettings(TAppSettings& settings,
                                                                    const std::string& prefix);
    void SaveSettings(TAppSettings& settings, const std::string& prefix) const;

    // False for n outside 0..31.
    bool HasLogType(std::int32_t n) const;
    // Ignores n outside 0..31.
    void AddLogType(std::int32_t n);
    // 24 characters of "0"/"1" for group 1..4, empty for any other group.
    std::string GetEnabledString(std::int32_t group) const;
    // Channel c is on exactly when character c is "1"; missing characters turn
    // channels off, characters beyond the 24th are ignored. Other groups: no change.
    void SetEnabledString(std::int32_t group, const std::string& text);
    // True when at least one channel of group 1..4 is on.
    bool AnyEnabled(std::int32_t group) const;

    virtual std::string ToString() const;

    // The session's letter is 'A' + SessionIndex.
    std::int32_t SessionIndex = 0;
    // Fed by the copy of the source, not the original.
    bool SourceCopy = false;
    // Bit n: column type n is logged.
    std::uint32_t LogTypes = 0;
    TSamplerStringClass StringClass = sscStandard;
    TLogChannelGroups Enabled{};
    // Samples of this session per log line; set by the engine, never stored.
    double ReportFactor = 0;
};

// One log file configuration. Owns its contributions; copies are deep.
class TLogDefinition {
public:
    // The size limits the dialog offers, in bytes (0 = unlimited).
    static constexpr std::array<std::int64_t, 6> CFileSizes = {0,         134217728,  268435456,
                                                               536870912, 1073741824, 2147483648};
    // A stored "Count" above this is cut: each contribution read adds its keys
    // to the store, so a damaged count must not grow it without bound.
    static constexpr std::int32_t CMaxStoredSimples = 1024;

    TLogDefinition() = default;
    explicit TLogDefinition(std::unique_ptr<TSimpleLogDefinition> firstSimple);
    explicit TLogDefinition(const std::string& fileName) : FFileName(fileName) {}
    virtual ~TLogDefinition() = default;
    TLogDefinition(const TLogDefinition& other);
    TLogDefinition& operator=(const TLogDefinition& other);
    TLogDefinition(TLogDefinition&&) = default;
    TLogDefinition& operator=(TLogDefinition&&) = default;

    // Values that are no number read as their default and are reported.
    static std::unique_ptr<TLogDefinition> CreateFromSettings(TAppSettings& settings,
                                                              const std::string& prefix);
    void SaveSettings(TAppSettings& settings, const std::string& prefix) const;

    // Takes ownership; a null pointer is ignored.
    void AddSimple(std::unique_ptr<TSimpleLogDefinition> simple);
    // Frees it; a pointer not in the list changes nothing.
    void RemoveSimple(const TSimpleLogDefinition* simple);
    std::int32_t SimpleCount() const { return static_cast<std::int32_t>(FSimples.size()); }
    // Null outside 0..SimpleCount()-1.
    TSimpleLogDefinition* GetSimple(std::int32_t index);
    const TSimpleLogDefinition* GetSimple(std::int32_t index) const;

    const std::string& GetFileName() const { return FFileName; }
    void SetFileName(const std::string& fileName);
    void SetEnabled(bool enabled) { Enabled = enabled; }
    void SetPrependDate(bool prependDate) { PrependDate = prependDate; }
    std::int64_t GetFileSize() const { return FFileSize; }
    // A negative size is stored as 0 (unlimited).
    void SetFileSize(std::int64_t size);

    // logType -1 takes any column type; a group outside 1..4 takes any channel.
    bool HasChannel(std::int32_t sessionIndex, bool sourceCopy, std::int32_t logType,
                    std::int32_t group) const;
    bool HasLogTypes(std::int32_t sessionIndex, bool sourceCopy, std::uint32_t mask) const;
    bool HasStringClass(std::int32_t sessionIndex, bool sourceCopy, TSamplerStringClass stringClass) const;

    // File names put the date before the base name.
    bool PrependDate = false;
    // Every new file starts with header lines.
    bool AddHeader = false;
    // The log file is being written.
    bool Enabled = false;
    bool DifferentDevices = false;
    bool SyncTime = false;

private:
    std::vector<std::unique_ptr<TSimpleLogDefinition>> FSimples;
    std::string FFileName;
    std::int64_t FFileSize = 0;
};
