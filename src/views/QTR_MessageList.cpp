/*
 * Keeps the user messages in order of arrival behind one mutex and hands out copies, never
 * references. A new error, and an information of two particular codes, first absorbs a recent
 * repeat, which is erased while its count passes to the new message at the end. The public methods
 * take the lock themselves and it is not recursive, so none of them may call another. Debug lines
 * are collected for the caller instead of being logged under the lock.
 */
#include "views/QTR_MessageList.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/DateTimeUtils.h"

namespace {

// Repeats of these stay apart: each one is a lost block of data.
constexpr std::int32_t CodeNeverMerged1 = 0x7F21;
constexpr std::int32_t CodeNeverMerged2 = 0x7FF24;
constexpr std::int64_t CMergeAgeMs = 60000;
constexpr std::int64_t CReferenceAgeMs = 5000;

// Whole milliseconds, so that ages are compared exactly.
std::int64_t Milliseconds(TDateTime time) {
    // A day fraction times the milliseconds of a day can land just beside a whole number; rounding
    // keeps 60000 from turning into 59999.
    return std::llround(time * MSecsPerDay);
}

// Entry + age is later than the new message's time.
bool YoungerThan(const TMessageItem& entry, const TMessageItem& message, std::int64_t ageMs) {
    // The limit itself is too old: with 60000 ms, an entry 59999 ms older passes and one 60000 ms
    // older does not. An entry dated after the message passes too.
    return Milliseconds(entry.Time) + ageMs > Milliseconds(message.Time);
}

bool IsError(const TMessageItem& item) {
    return item.MessageClass == 0;
}

} // namespace

// The caller must hold FLock. The search runs from the newest entry and stops at the first match,
// so one call absorbs at most one entry; earlier repeats are already in its Count, and 3 plus a
// new 1 gives 4.
void TMessageList::MergeRepeat(TMessageItem& message, bool withExceptions, const std::string& logPrefix,
                               std::vector<std::string>& debugLines) {
    for (std::size_t i = FItems.size(); i-- > 0;) {
        const TMessageItem& entry = FItems[i];
        if (withExceptions && (entry.Code == CodeNeverMerged1 || entry.Code == CodeNeverMerged2)) continue;
        if (!entry.IsSameMessage(message) || !YoungerThan(entry, message, CMergeAgeMs)) continue;
        message.Count += entry.Count;
        if (withExceptions)
            debugLines.push_back(logPrefix + "(" + std::to_string(i) + ": " + entry.ToText(nullptr) + ")");
        else
            debugLines.push_back(logPrefix + " " + entry.ToText(nullptr));
        // Entry refers into FItems, so its count and text are read before this erase.
        FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
}

void TMessageList::AddError(TMessageItem message, std::vector<std::string>& debugLines) {
    std::lock_guard<std::mutex> guard(FLock);
    // An invalid reference replaces the same session's PLL and interrupted-transfer errors of the
    // last 5 seconds. Other sessions are passed over before the age test, so an old entry of
    // theirs does not end the search.
    if (message.Code == CodeReferenceInvalid) {
        for (std::size_t i = FItems.size(); i-- > 0;) {
            const TMessageItem& entry = FItems[i];
            if (entry.SessionId != message.SessionId) continue;
            if (!YoungerThan(entry, message, CReferenceAgeMs)) break;
            if (entry.Code == CodePllUnlocked) {
                debugLines.push_back("TMainForm.AddErrorIntern delete PLL error");
            } else if (entry.Text.find("Data transfer interrupted") != std::string::npos) {
                debugLines.push_back("TMainForm.AddErrorIntern delete Data transfer interrupted error");
            } else {
                continue;
            }
            // Walking downwards keeps the indices still to be visited valid after an erase.
            FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    MergeRepeat(message, true, "TMainForm.AddErrorIntern delete duplicate msg", debugLines);
    FItems.push_back(std::move(message));
}

void TMessageList::AddInfo(TMessageItem message, std::vector<std::string>& debugLines) {
    std::lock_guard<std::mutex> guard(FLock);
    // Other informations are appended unmerged, however often they repeat.
    if (message.Code == CodeConnectionAgain || message.Code == CodeReferenceOk)
        MergeRepeat(message, false, "TMainForm.AddInfoIntern delete duplicate msg", debugLines);
    FItems.push_back(std::move(message));
}

void TMessageList::AddWarning(TMessageItem message) {
    std::lock_guard<std::mutex> guard(FLock);
    FItems.push_back(std::move(message));
}

void TMessageList::Clear() {
    std::lock_guard<std::mutex> guard(FLock);
    FItems.clear();
}

std::size_t TMessageList::Count() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FItems.size();
}

std::vector<TMessageItem> TMessageList::Copy() const {
    std::lock_guard<std::mutex> guard(FLock);
    // The copy is complete before the guard releases the lock.
    return FItems;
}

bool TMessageList::HasErrors() const {
    std::lock_guard<std::mutex> guard(FLock);
    for (const TMessageItem& item : FItems)
        if (IsError(item)) return true;
    return false;
}

void TMessageList::SetSessionColor(std::int32_t sessionId, std::int32_t color) {
    std::lock_guard<std::mutex> guard(FLock);
    for (TMessageItem& item : FItems)
        if (item.SessionId == sessionId) item.Color = color;
}

// Hands out each marked message once, oldest first. The copy is made before the mark is cleared,
// so the returned items still carry it.
std::vector<TMessageItem> TMessageList::TakeViaThreadMarks() {
    std::vector<TMessageItem> marked;
    std::lock_guard<std::mutex> guard(FLock);
    for (TMessageItem& item : FItems) {
        if (!item.ViaThread) continue;
        marked.push_back(item);
        item.ViaThread = false;
    }
    return marked;
}

// Count covers the whole list, hidden classes included, while maxCount limits only the shown
// messages and 0 means no limit.
TMessageList::TNewest TMessageList::Newest(std::size_t maxCount, TMessageClasses shown,
                                           std::size_t lastCount) const {
    TNewest result;
    std::lock_guard<std::mutex> guard(FLock);
    result.Count = FItems.size();
    auto isShown = [shown](const TMessageItem& item) {
        // One bit per class: class 2 is shown when the mask contains 4. The bound keeps the shift
        // within the mask.
        return item.MessageClass < 8 && (shown & (1u << item.MessageClass)) != 0;
    };
    // After a Clear, lastCount may exceed the size; the loop then finds nothing new.
    for (std::size_t i = lastCount; i < FItems.size(); ++i) {
        if (isShown(FItems[i]) && FItems[i].MessageClass != 2) {
            result.NewErrorOrWarning = true;
            break;
        }
    }
    // Collecting from the newest end makes the limit drop the oldest; the reversal restores oldest
    // first.
    for (std::size_t i = FItems.size(); i-- > 0;) {
        if (maxCount > 0 && result.Messages.size() >= maxCount) break;
        if (isShown(FItems[i])) result.Messages.push_back(FItems[i]);
    }
    std::reverse(result.Messages.begin(), result.Messages.end());
    return result;
}
