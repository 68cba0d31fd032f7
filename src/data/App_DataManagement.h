#pragma once

// Base of the per-session measurement stores: the lock, the current measurement
// header, the channel count, the virtual-channel coefficients, the positions of
// the ring buffers at three sample levels, the sync mark of the sample being
// built, the log column types the loggers want, and the events that tell the
// owning session about errors, warnings, resets and changed counts. The rings
// themselves belong to the subclasses, which index them with the positions kept
// here.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TOVNHeader;

// Sample levels of the rings.
enum THistState : std::uint8_t { hsNone = 0, hsShort = 1, hsLong = 2 };
constexpr int CHistStateCount = 3;

// "hsNone", "hsShort", "hsLong"; any other value gives "hsNone".
std::string HistStateToText(int level);

constexpr int MaxChannels = 24;
constexpr std::int32_t RingSize = 2048;
constexpr std::int32_t RingMask = RingSize - 1;

// One row of the virtual-channel matrix: the weight of real channel 1..24.
using TVirtualFactors = std::array<double, MaxChannels>;

using TDMCountEvent = std::function<void(std::int32_t code, std::int32_t value)>;
using TDMMessageEvent = std::function<void(std::int32_t code, std::int32_t subCode, const std::string& text)>;
class TDataManagement;

// Holds a data manager's (re-entrant) lock for a scope.
class TDataManagementLock {
public:
    explicit TDataManagementLock(TDataManagement& dm);
    ~TDataManagementLock();
    TDataManagementLock(const TDataManagementLock&) = delete;
    TDataManagementLock& operator=(const TDataManagementLock&) = delete;

private:
    TDataManagement& FDm;
};

using TDMResetEvent = std::function<void(std::int32_t code, TDataManagement* sender)>;

class TDataManagement {
public:
    virtual ~TDataManagement();
    TDataManagement(const TDataManagement&) = delete;
    TDataManagement& operator=(const TDataManagement&) = delete;

    // Raises FOnChannelCount (2, Count) and answers True when the count changed.
    virtual bool BaseSetChannelCount(std::int32_t count);
    virtual void BaseSetSessIsCopy(bool isCopy);
    // Rows 1..24; other rows are ignored.
    virtual void SetVirtualFactors(std::int32_t row, const TVirtualFactors& factors);
    // Completes the sample at the level's write position.
    virtual void NextSample(std::int32_t level);
    // A slot for subclasses; nothing calls it yet.
    virtual void SampleLevelHook(std::int32_t level);
    // Subclass overrides end by calling this one.
    virtual void Reset();

    // True when a valid header was replaced by a different word; that also resets.
    bool SetHeader(std::uint16_t word);
    std::uint16_t GetHeaderWord();
    // All zeros for rows outside 1..24.
    void GetVirtualFactors(std::int32_t row, TVirtualFactors& factors);
    // Rows 1..24 with a coefficient other than 0 (NaN included); cached.
    std::int32_t GetVirtualChannelCount();
    std::int32_t GetChannelCount() const { return FChannelCount.load(); }
    // The header word and the virtual-channel count as last set, read without
    // the lock: for readers that hold a lock ordered after it (the multi-sampler
    // writing a log header).
    std::uint16_t PeekHeaderWord() const { return FHeaderWordPeek.load(); }
    std::int32_t PeekVirtualChannelCount() const { return FVirtualChannelCountPeek.load(); }

    std::int32_t GetWriteIndex(std::int32_t level);
    std::int32_t GetScaleFactor(std::int32_t level);
    void BaseSetScaleFactor(std::int32_t level, std::int32_t factor);
    // Pos -1: the level's count; otherwise GetSampleCountAfter.
    std::int32_t GetSampleCount(std::int32_t pos, std::int32_t level);
    // Entries written after ring position Pos.
    std::int32_t GetSampleCountAfter(std::int32_t pos, std::int32_t level);
    // 0, and ReaderCount lowered to the level's count, when the rings were reset
    // since the reader's last look.
    std::int32_t GetNewSampleCount(std::int32_t& readerCount, std::int32_t pos, std::int32_t level);
    std::int32_t GetSampleStart(std::int32_t level);
    static std::int32_t AddRingIndex(std::int32_t pos, std::int32_t offset) {
        return (pos + offset) & RingMask;
    }

    // Re-entrant. Events raised while the calling thread holds the lock are held
    // back and raised, in order, once it has left its outermost Lock.
    // Lock order: the session list's lock before this one (the report thread
    // holds it around every session call); after it the multi-sampler's lock,
    // and each logger's own lock innermost. Holding it, take no session-list lock.
    void Lock();
    void Unlock();

    void SetDefaultSyncMark(const std::string& text);
    std::string GetSyncMark();
    void SetSyncMark(const std::string& text);

    void SetSamplerLogTypes(std::uint32_t types) { FSamplerLogTypes = types; }
    std::uint32_t GetSamplerLogTypes() const { return FSamplerLogTypes; }
    bool IsSamplerLogType(std::int32_t type) const;

    void BaseAddError(std::int32_t code, const std::string& text);
    void BaseAddWarning(std::int32_t code, const std::string& text);

    void SetLogId(std::int32_t logId) { FLogId = logId; }
    std::int32_t GetLogId() const { return FLogId; }
    std::int32_t GetSessionIndex() const { return FSessionIndex; }
    bool GetIsCopy() const { return FIsCopy; }
    std::string GetName();

    // Assigned by the owner right after creation, on the thread that creates it.
    TDMCountEvent FOnChannelCount;
    TDMMessageEvent FOnError;
    TDMMessageEvent FOnWarning;
    TDMResetEvent FOnReset;
    TDMCountEvent FOnScaleFactor;

protected:
    TDataManagement();
    // Called by subclass constructors once their own fields are set; ends with Reset.
    void BaseCreate(std::int32_t logId, std::int32_t sessionIndex, bool isCopy);
    // Runs Handler now, or after the outermost Unlock when this thread holds the lock.
    void RaiseEvent(std::function<void()> handler);
    void BaseReset();
    bool ValidLevel(std::int32_t level) const { return level >= 0 && level < CHistStateCount; }

    std::atomic<std::int32_t> FChannelCount{0};
    std::atomic<std::int32_t> FLogId{-1};
    std::int32_t FSessionIndex = 0;
    std::atomic<bool> FIsCopy{false};
    std::unique_ptr<TOVNHeader> FHeader;
    std::int32_t FVirtualChannelCount = -1;
    std::array<TVirtualFactors, MaxChannels> FVirtualFactors{};
    std::array<std::int32_t, CHistStateCount> FSampleCount{};
    std::array<std::int32_t, CHistStateCount> FSampleStart{};
    std::array<std::int32_t, CHistStateCount> FSampleWrite{};
    std::array<std::int32_t, CHistStateCount> FScaleFactor{1, 1, 1};
    std::string FName;
    std::string FSyncMark;
    std::string FDefaultSyncMark = "0";
    std::atomic<std::uint32_t> FSamplerLogTypes{0};

private:
    std::atomic<std::uint16_t> FHeaderWordPeek{0};
    std::atomic<std::int32_t> FVirtualChannelCountPeek{0};

    std::mutex FLock;
    std::atomic<std::thread::id> FLockOwner{};
    int FLockDepth = 0;
    std::vector<std::function<void()>> FPendingEvents;
};
