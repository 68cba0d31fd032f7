/*
 * Keeps the state shared by data managers under one re-entrant lock: ring positions per history
 * level, channel count, header, virtual factors, scale factors and sync mark. Methods that change
 * something others listen for pass a callback to RaiseEvent, which holds it back until the
 * thread's outermost Unlock, so handlers run without this lock. BaseCreate has to come before the
 * header methods, because it creates the header object they use. A changed header word leads to
 * Reset, which clears the ring positions and the channel count.
 */
#include "data/App_DataManagement.h"

#include "core/App_CommonTypes.h"
#include "core/LogUnit.h"
#include "protocol/OVN_Header.h"

namespace {

// A header word that was never set: 0xFFFF is kept without its overflow bit.
constexpr std::uint16_t CNoHeader = 0x7FFF;

const char* BoolText(bool value) {
    return value ? "True" : "False";
}

using TDMGuard = TDataManagementLock;

// The number of the last row with a coefficient other than 0 (NaN too). Rows
// are numbered, not counted: with rows 1 and 3 defined, row 3 is computed and
// logged in its own place, and the empty row 2 is no value.
std::int32_t CountVirtualRows(const std::array<TVirtualFactors, MaxChannels>& factors) {
    std::int32_t last = 0;
    for (std::size_t row = 0; row < factors.size(); ++row) {
        for (double f : factors[row])
            if (f != 0.0) {
                last = static_cast<std::int32_t>(row) + 1;
                // Leaves the inner loop alone; the rows after it are still scanned, so a later row
                // with a factor replaces this number.
                break;
            }
    }
    return last;
}

} // namespace

std::string HistStateToText(int level) {
    switch (level) {
    case hsShort:
        return "hsShort";
    case hsLong:
        return "hsLong";
    default:
        return "hsNone";
    }
}

TDataManagementLock::TDataManagementLock(TDataManagement& dm) : FDm(dm) {
    FDm.Lock();
}

// Leaving the outermost guard may run queued handlers. They run inside a destructor, so an
// exception escaping from one would end the program.
TDataManagementLock::~TDataManagementLock() {
    FDm.Unlock();
}

TDataManagement::TDataManagement() = default;

TDataManagement::~TDataManagement() {
    Log(FLogId, GetName() + ".BaseDestroy");
}

void TDataManagement::BaseCreate(std::int32_t logId, std::int32_t sessionIndex, bool isCopy) {
    FLogId = logId;
    FSessionIndex = sessionIndex;
    FIsCopy = isCopy;
    // A name set earlier is kept. The "/" before the copy flag is what BaseSetSessIsCopy later
    // looks for.
    if (FName.empty())
        FName = "TDataManagement[" + std::to_string(sessionIndex) + "/" + BoolText(isCopy) + "]";
    Log(FLogId, FName + ".BaseCreate");
    FHeader = std::make_unique<TOVNHeader>(0xFFFF);
    FHeaderWordPeek = FHeader->HeaderWord;
    // -1 marks the count as not yet computed; GetVirtualChannelCount fills it in on its next call.
    FVirtualChannelCount = -1;
    // Has to be set before Reset, which copies it into the current sync mark.
    FDefaultSyncMark = "0";
    FScaleFactor = {1, 1, 1};
    Reset();
}

std::string TDataManagement::GetName() {
    TDMGuard guard(*this);
    return FName;
}

// The thread that holds the lock counts its nested holds itself: the data
// managers' own steps take it again many times per sample. Only the holder can
// find its own id as the owner, so the check needs no ordering.
void TDataManagement::Lock() {
    const std::thread::id me = std::this_thread::get_id();
    if (FLockOwner.load(std::memory_order_relaxed) == me) {
        ++FLockDepth;
        return;
    }
    // Owner and depth are written after the mutex is taken, so the depth, a plain count, is
    // touched by the holder alone.
    FLock.lock();
    FLockDepth = 1;
    FLockOwner = me;
}

void TDataManagement::Unlock() {
    // Leaving a lock this thread does not hold would corrupt the mutex.
    if (FLockOwner.load(std::memory_order_relaxed) != std::this_thread::get_id() || FLockDepth <= 0) return;
    if (--FLockDepth > 0) return;
    if (FPendingEvents.empty()) {
        FLockOwner = std::thread::id();
        FLock.unlock();
        return;
    }
    std::vector<std::function<void()>> pending;
    // Taken out while the lock is still held. A handler may then lock again and raise further
    // events without changing the list being walked.
    pending.swap(FPendingEvents);
    // Cleared before the mutex is released; afterwards another thread may already have entered
    // itself as owner, and this write would wipe that out.
    FLockOwner = std::thread::id();
    FLock.unlock();
    for (const auto& handler : pending)
        handler();
}

// Without the lock the handler runs at once on the calling thread. With it, the handler waits in
// order for the outermost Unlock, so it can wait for another thread that needs this lock.
void TDataManagement::RaiseEvent(std::function<void()> handler) {
    if (FLockOwner.load() == std::this_thread::get_id())
        FPendingEvents.push_back(std::move(handler));
    else
        handler();
}

bool TDataManagement::BaseSetChannelCount(std::int32_t count) {
    TDMGuard guard(*this);
    if (count == FChannelCount) return false;
    Log(FLogId, FName + ".BaseSetChannelCount " + std::to_string(count));
    FChannelCount = count;
    // The count is captured by value, since FChannelCount may have changed again by the time the
    // event runs.
    RaiseEvent([this, count] {
        if (FOnChannelCount) FOnChannelCount(2, count);
    });
    return true;
}

void TDataManagement::BaseSetSessIsCopy(bool isCopy) {
    TDMGuard guard(*this);
    Log(FLogId, FName + ".BaseSetSessIsCopy " + BoolText(isCopy));
    FIsCopy = isCopy;
    const std::size_t slash = FName.find('/');
    // Replaces what follows the slash: "TDataManagement[2/False]" becomes
    // "TDataManagement[2/True]". A name without a slash stays as it is.
    if (slash != std::string::npos) FName = FName.substr(0, slash + 1) + BoolText(isCopy) + "]";
}

bool TDataManagement::SetHeader(std::uint16_t word) {
    TDMGuard guard(*this);
    const std::uint16_t old = FHeader->HeaderWord;
    // Every report brings its header again, nearly always the one it had: a
    // word decoded as it stands (no bit 15) decodes to what the header holds.
    if (word == old && !FHeader->Flag15) {
        FHeaderWordPeek = old;
        return false;
    }
    FHeader->SetHeader(word);
    const std::uint16_t now = FHeader->HeaderWord;
    FHeaderWordPeek = now;
    // The first word after BaseCreate is no change, so samples are not reset for it. Decoded words
    // are compared, so 0x9234 after 0x1234 counts as the same header.
    if (old == CNoHeader || old == now) return false;
    Log(FLogId, FName + ".Base Header changed: old=" + FormatNumberText('.', "%04X", old) +
                    ", new=" + FormatNumberText('.', "%04X", now));
    // Called with the lock held, so the events it raises wait until the outermost guard is left.
    Reset();
    return true;
}

std::uint16_t TDataManagement::GetHeaderWord() {
    TDMGuard guard(*this);
    return FHeader->HeaderWord;
}

void TDataManagement::SetVirtualFactors(std::int32_t row, const TVirtualFactors& factors) {
    if (row < 1 || row > MaxChannels) return;
    TDMGuard guard(*this);
    FVirtualFactors[static_cast<std::size_t>(row - 1)] = factors;
    // Drops the cached count so that the next GetVirtualChannelCount computes and logs it anew,
    // while the peek value is brought up to date here.
    FVirtualChannelCount = -1;
    FVirtualChannelCountPeek = CountVirtualRows(FVirtualFactors);
}

void TDataManagement::GetVirtualFactors(std::int32_t row, TVirtualFactors& factors) {
    // Done before the range check, so a row outside the range reads as an empty one.
    factors.fill(0.0);
    if (row < 1 || row > MaxChannels) return;
    TDMGuard guard(*this);
    factors = FVirtualFactors[static_cast<std::size_t>(row - 1)];
}

std::int32_t TDataManagement::GetVirtualChannelCount() {
    TDMGuard guard(*this);
    if (FVirtualChannelCount != -1) return FVirtualChannelCount;
    const std::int32_t count = CountVirtualRows(FVirtualFactors);
    Log(FLogId, FName + ".Base GetVirtualChannelCount=" + std::to_string(count));
    FVirtualChannelCount = count;
    return count;
}

std::int32_t TDataManagement::GetWriteIndex(std::int32_t level) {
    if (!ValidLevel(level)) return 0;
    TDMGuard guard(*this);
    return FSampleWrite[static_cast<std::size_t>(level)];
}

std::int32_t TDataManagement::GetSampleStart(std::int32_t level) {
    if (!ValidLevel(level)) return 0;
    TDMGuard guard(*this);
    return FSampleStart[static_cast<std::size_t>(level)];
}

void TDataManagement::NextSample(std::int32_t level) {
    if (!ValidLevel(level)) return;
    TDMGuard guard(*this);
    const auto l = static_cast<std::size_t>(level);
    // Until the ring is full the start stays put and the count grows. After that the count stays
    // and the start moves with the write position, giving up the oldest sample. With a ring of 8,
    // the eighth call wraps the write position to 0; the ninth moves both start and write position
    // to 1.
    if (FSampleCount[l] >= RingSize)
        FSampleStart[l] = (FSampleStart[l] + 1) & RingMask;
    else
        ++FSampleCount[l];
    FSampleWrite[l] = (FSampleWrite[l] + 1) & RingMask;
    // A mark set with SetSyncMark thus lasts until the next step of the hsNone level.
    if (level == hsNone) FSyncMark = FDefaultSyncMark;
}

void TDataManagement::SampleLevelHook(std::int32_t) {}

std::int32_t TDataManagement::GetScaleFactor(std::int32_t level) {
    if (!ValidLevel(level)) return 1;
    TDMGuard guard(*this);
    return FScaleFactor[static_cast<std::size_t>(level)];
}

void TDataManagement::BaseSetScaleFactor(std::int32_t level, std::int32_t factor) {
    if (!ValidLevel(level)) return;
    TDMGuard guard(*this);
    auto& current = FScaleFactor[static_cast<std::size_t>(level)];
    // An unchanged factor raises no event and writes no log line.
    if (current == factor) return;
    Log(FLogId, FName + ".BaseSetScaleFactor[" + HistStateToText(level) + "]=" + std::to_string(factor));
    current = factor;
    RaiseEvent([this, level, factor] {
        if (FOnScaleFactor) FOnScaleFactor(level, factor);
    });
}

std::int32_t TDataManagement::GetSampleCount(std::int32_t pos, std::int32_t level) {
    // A pos of -1 asks for all samples held at the level.
    if (pos == -1) {
        if (!ValidLevel(level)) return 0;
        TDMGuard guard(*this);
        return FSampleCount[static_cast<std::size_t>(level)];
    }
    return GetSampleCountAfter(pos, level);
}

std::int32_t TDataManagement::GetSampleCountAfter(std::int32_t pos, std::int32_t level) {
    if (!ValidLevel(level)) return 0;
    TDMGuard guard(*this);
    const auto l = static_cast<std::size_t>(level);
    const std::int32_t count = FSampleCount[l];
    // While the ring fills, samples lie at 0 to count - 1, so count 10 and pos 4 give 6, pos
    // itself included. Once full, the distance to the start is taken around the ring: size 8,
    // start 3 and pos 5 give -2 + 8 = 6. A pos equal to the start then gives 0.
    if (count < RingSize) return count - pos;
    std::int32_t n = FSampleStart[l] - pos;
    if (n < 0) n += count;
    return n;
}

std::int32_t TDataManagement::GetNewSampleCount(std::int32_t& readerCount, std::int32_t pos,
                                                std::int32_t level) {
    if (!ValidLevel(level)) return 0;
    TDMGuard guard(*this);
    const std::int32_t count = FSampleCount[static_cast<std::size_t>(level)];
    // Fewer samples than the reader has noted means the ring was reset since; the reader's figure
    // is brought down and nothing counts as new. Otherwise readerCount is left for the caller to
    // advance.
    if (count < readerCount) {
        readerCount = count;
        return 0;
    }
    // A negative distance has wrapped: with count 100, pos 5 and readerCount 90 give -85 + 100 =
    // 15.
    std::int32_t n = pos - readerCount;
    if (n < 0) n += count;
    return n;
}

void TDataManagement::Reset() {
    BaseReset();
}

void TDataManagement::BaseReset() {
    Log(FLogId, GetName() + ".BaseReset");
    bool hadEntries = false;
    {
        TDMGuard guard(*this);
        for (std::size_t l = 0; l < FSampleCount.size(); ++l) {
            hadEntries = hadEntries || FSampleCount[l] > 0;
            FSampleCount[l] = 0;
            FSampleStart[l] = 0;
            FSampleWrite[l] = 0;
        }
        FSyncMark = FDefaultSyncMark;
        // Comes before the reset event is raised, so listeners learn of the channel count first,
        // whether or not the caller holds the lock.
        BaseSetChannelCount(0);
    }
    // Resetting levels that were already empty raises no reset event.
    if (hadEntries)
        RaiseEvent([this] {
            if (FOnReset) FOnReset(3, this);
        });
}

void TDataManagement::SetDefaultSyncMark(const std::string& text) {
    TDMGuard guard(*this);
    // Must precede the assignment below, as it compares with the old default. A current mark still
    // equal to that default follows the new one; a mark set to something else stays.
    if (text != FDefaultSyncMark && FSyncMark == FDefaultSyncMark) FSyncMark = text;
    FDefaultSyncMark = text;
}

std::string TDataManagement::GetSyncMark() {
    TDMGuard guard(*this);
    return FSyncMark;
}

void TDataManagement::SetSyncMark(const std::string& text) {
    TDMGuard guard(*this);
    FSyncMark = text;
}

bool TDataManagement::IsSamplerLogType(std::int32_t type) const {
    const std::uint32_t types = FSamplerLogTypes;
    // Each type is one bit of the mask, so type 3 is on in 0x8. The range check also keeps the
    // shift below 32, beyond which it is undefined.
    if (types == 0 || type < 0 || type > 31) return false;
    return (types >> type) & 1U;
}

void TDataManagement::BaseAddError(std::int32_t code, const std::string& text) {
    LogError(FLogId, GetName() + ".BaseAddError: " + text);
    // The log line is written at once, but the event may wait for the lock to be released, so code
    // and text are captured as copies.
    RaiseEvent([this, code, text] {
        if (FOnError) FOnError(code, 0, text);
    });
}

void TDataManagement::BaseAddWarning(std::int32_t code, const std::string& text) {
    Log(FLogId, GetName() + ".BaseAddWarning: " + text);
    RaiseEvent([this, code, text] {
        if (FOnWarning) FOnWarning(code, 0, text);
    });
}
