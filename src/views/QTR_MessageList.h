#pragma once

// The application's user messages, oldest first: recent repeats merge into one
// entry with a count, an invalid reference clock takes the errors it caused with
// it. Worker threads add while the GUI thread shows, recolours, clears and saves,
// so every walk and change runs under one mutex; nothing outside the list is
// called while it is held. Readers get copies, never references into the list.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/QTR_Messages.h"

// Class bits of a shown-classes set: 1 << class.
using TMessageClasses = std::uint8_t;
inline constexpr TMessageClasses CAllMessageClasses = 0b111;

class TMessageList {
public:
    static constexpr std::int32_t CodePllUnlocked = 0x7FFF;
    static constexpr std::int32_t CodeReferenceInvalid = 0x7FF9;
    static constexpr std::int32_t CodeReferenceOk = 0x7FF8;
    static constexpr std::int32_t CodeConnectionAgain = 23;

    TMessageList() = default;
    TMessageList(const TMessageList&) = delete;
    TMessageList& operator=(const TMessageList&) = delete;

    // An error: an invalid reference clock first removes the PLL and transfer
    // errors of its session from the last 5 s, then a repeat within 60 s is
    // merged, then it is appended. DebugLines receives what was removed.
    void AddError(TMessageItem message, std::vector<std::string>& debugLines);
    // An information: only the reconnect and reference-clock-ok codes merge.
    void AddInfo(TMessageItem message, std::vector<std::string>& debugLines);
    // Warnings never merge.
    void AddWarning(TMessageItem message);

    void Clear();
    std::size_t Count() const;
    std::vector<TMessageItem> Copy() const;
    bool HasErrors() const;
    // A session's new colour reaches its stored messages.
    void SetSessionColor(std::int32_t sessionId, std::int32_t color);
    // The GUI thread has taken note of the messages raised from worker threads:
    // clears their marks and hands them back, oldest first.
    std::vector<TMessageItem> TakeViaThreadMarks();

    struct TNewest {
        // The list's count when the copy was taken.
        std::size_t Count = 0;
        // Oldest first.
        std::vector<TMessageItem> Messages;
        // An error or warning of a shown class is among the entries beyond LastCount.
        bool NewErrorOrWarning = false;
    };
    // Up to MaxCount newest messages of the shown classes (0 = all of them).
    TNewest Newest(std::size_t maxCount, TMessageClasses shown, std::size_t lastCount) const;

private:
    // Under FLock.
    void MergeRepeat(TMessageItem& message, bool withExceptions, const std::string& logPrefix,
                     std::vector<std::string>& debugLines);

    mutable std::mutex FLock;
    std::vector<TMessageItem> FItems;
};
