/*
 * Passes bytes from a writer to a reader through a fixed-size ring and wakes the reader by an
 * event that each successful write sets. Writes end in WriteBytes, which takes a block whole or
 * not at all; reading takes two steps, a peek that copies from the head and a confirm that moves
 * past it. The amount kept in Statistic, not the two indexes, tells a full ring from an empty one,
 * so whoever moves an index must update it too. After a clear that dropped bytes, peeks deliver
 * nothing until GetBufferCleared has fetched the flag.
 */
#include "core/CircularBuffer.h"

#include "core/DateTimeUtils.h"
#include "core/LogUnit.h"
#include "core/OVN_TransferUtils.h"

#include <algorithm>
#include <cstring>

namespace {

// End bytes of a device frame; they never occur inside one.
bool IsEndByte(std::uint8_t b) {
    return b == 0xBD || b == 0xBF;
}

} // namespace

std::string WaitResultToText(TOVN_WaitResult result) {
    switch (result) {
    case wrSignaled:
        return "Signaled";
    case wrTimeout:
        return "Timeout";
    case wrAbandoned:
        return "Abandoned";
    case wrError:
        return "Error";
    }
    // A value outside the four names is shown as its number.
    return std::to_string(static_cast<int>(result));
}

// ---------------------------------------------------------------- TOVN_Event

TOVN_Event::TOVN_Event(void*, bool, bool, const std::string&) {}

// The flag stays set until a wait consumes it, so a set that comes before the wait is not lost.
// Several sets before one wait count as one.
void TOVN_Event::SetEvent() {
    {
        std::lock_guard<std::mutex> g(FMutex);
        FSignaled = true;
    }
    // Notified after the mutex is released, so the woken thread does not run straight into a held
    // lock.
    FCondition.notify_one();
}

void TOVN_Event::ResetEvent() {
    std::lock_guard<std::mutex> g(FMutex);
    FSignaled = false;
}

TOVN_WaitResult TOVN_Event::WaitFor(std::uint32_t TimeoutMs) {
    std::unique_lock<std::mutex> g(FMutex);
    // The result follows the event, not the elapsed time: a set event that is
    // consumed here must never be reported as a time-out.
    const bool signaled =
        FCondition.wait_for(g, std::chrono::milliseconds(TimeoutMs), [this] { return FSignaled; });
    // Still under the mutex, so no SetEvent can slip in between the test and this reset and be
    // wiped out.
    FSignaled = false;
    return signaled ? wrSignaled : wrTimeout;
}

// ---------------------------------------------------------------- TCircularBuffer

class TCircularBuffer::TGuard {
public:
    // A null mutex, as in a ring created without ThreadSafe, makes the guard do nothing.
    explicit TGuard(std::recursive_mutex* m) : M(m) {
        if (M) M->lock();
    }
    ~TGuard() {
        if (M) M->unlock();
    }
    TGuard(const TGuard&) = delete;
    TGuard& operator=(const TGuard&) = delete;

private:
    std::recursive_mutex* M;
};

// Mask replaces a modulo and works only for a power of two: with Size 8 it is 7, and index 6
// advanced by 3 becomes 9 & 7 = 1.
TCircularBuffer::TCircularBuffer(std::int32_t LogId, TOVN_Event* DataEvent, std::uint32_t Size,
                                 bool ThreadSafe)
    : LogId(LogId), Data(Size), BufferSize(Size), Mask(Size - 1),
      Lock(ThreadSafe ? std::make_unique<std::recursive_mutex>() : nullptr), DataEvent(DataEvent) {
    Statistic.Clear();
    Log(LogId, "CircularBuffer.Create BufferSize=" + std::to_string(Size) + "=0x" +
                   IntToHexText(static_cast<std::int32_t>(Size), 8));
}

std::uint32_t TCircularBuffer::GetAmount() {
    TGuard g(Lock.get());
    return Amount();
}

std::uint32_t TCircularBuffer::GetFreeSpace() {
    TGuard g(Lock.get());
    return BufferSize - Amount();
}

// Fetching the flag is also what lets the peeks deliver again, so the reader has to call this
// after a clear.
bool TCircularBuffer::GetBufferCleared() {
    TGuard g(Lock.get());
    const bool cleared = BufferCleared;
    BufferCleared = false;
    return cleared;
}

TOVN_BufferStatistic TCircularBuffer::GetStatistic() {
    TGuard g(Lock.get());
    return Statistic;
}

TDateTime TCircularBuffer::GetLastWriteTime() {
    TGuard g(Lock.get());
    // The default time point means nothing was written yet, reported as 0.0.
    if (LastWriteTime == std::chrono::system_clock::time_point{}) return 0.0;
    return DateTimeFromSystemClock(LastWriteTime, true);
}

// Runs when a peek finds too little, so that the next wait blocks until more data comes. Callers
// hold the ring's lock, as writers do when they set the event, so in a thread-safe ring a new
// write's signal is not erased.
void TCircularBuffer::ResetEventIfWanted() {
    if (DataEvent != nullptr && ResetEventWhenEmpty) DataEvent->ResetEvent();
}

// Copies in up to two pieces around the end of the ring: with BufferSize 8, from 6 and n 5, two
// bytes come from 6 and 7, then three from 0. The caller makes sure that n bytes are held.
void TCircularBuffer::CopyOut(std::uint32_t from, std::uint8_t* to, std::uint32_t n) const {
    const std::uint32_t first = std::min(n, BufferSize - from);
    std::memcpy(to, Data.data() + from, first);
    std::memcpy(to + first, Data.data(), n - first);
}

bool TCircularBuffer::PeekChar(std::uint8_t& C) {
    TGuard g(Lock.get());
    if (Amount() == 0 || BufferCleared) {
        if (BufferCleared) Log(LogId, "CircularBuffer.PeekChar nichts liefern, BufferCleared");
        ResetEventIfWanted();
        return false;
    }
    C = Data[ReadIndex];
    return true;
}

void TCircularBuffer::PeekAnsiString(std::string& S, std::int32_t Length) {
    S.clear();
    if (Length <= 0) return;
    TGuard g(Lock.get());
    const auto n = static_cast<std::uint32_t>(Length);
    if (Amount() < n || BufferCleared) {
        if (BufferCleared) Log(LogId, "CircularBuffer.PeekAnsiString nichts liefern, BufferCleared");
        ResetEventIfWanted();
        return;
    }
    S.resize(n);
    CopyOut(ReadIndex, reinterpret_cast<std::uint8_t*>(S.data()), n);
}

bool TCircularBuffer::Confirm(std::uint32_t Length) {
    TGuard g(Lock.get());
    return ConfirmHeld(Length);
}

// Expects the lock to be held. Asking for more than is held moves nothing, and BufferCleared is
// not looked at.
bool TCircularBuffer::ConfirmHeld(std::uint32_t Length) {
    if (Amount() < Length) return false;
    ReadIndex = (ReadIndex + Length) & Mask;
    Statistic.SetAmount(Amount() - Length);
    return true;
}

bool TCircularBuffer::PeekFrame(std::string& S, std::size_t (*Length)(std::uint8_t, std::uint8_t)) {
    TGuard g(Lock.get());
    // Length needs both header bytes, so it is not called with fewer held.
    if (Amount() < 2 || BufferCleared) return false;
    const std::size_t n = Length(Data[ReadIndex], Data[(ReadIndex + 1) & Mask]);
    if (Amount() < n) return false;
    S.resize(n);
    CopyOut(ReadIndex, reinterpret_cast<std::uint8_t*>(S.data()), static_cast<std::uint32_t>(n));
    return true;
}

TFrameEnd TCircularBuffer::ConfirmFrame(std::uint32_t Length, std::uint8_t& Next) {
    TGuard g(Lock.get());
    ConfirmHeld(Length);
    if (Amount() == 0 || BufferCleared) return feNone;
    // Next is set only when a byte is there; on feNone it keeps its old value.
    Next = Data[ReadIndex];
    if (!IsEndByte(Next)) return feOther;
    ConfirmHeld(1);
    return feEndTaken;
}

// The outer lock joins peek and confirm into one step, so no clear can come between them; the
// inner calls lock the same mutex again.
void TCircularBuffer::ReadAnsiString(std::string& S, std::int32_t Length) {
    TGuard g(Lock.get());
    PeekAnsiString(S, Length);
    if (!S.empty()) Confirm(static_cast<std::uint32_t>(S.size()));
}

bool TCircularBuffer::WriteBytes(const std::uint8_t* p, std::uint32_t n) {
    // Added in 64 bits, because a 32-bit sum could wrap round and pass the test.
    if (static_cast<std::uint64_t>(n) + Amount() > BufferSize) return false;
    LastWriteTime = std::chrono::system_clock::now();
    // An empty write still renews the write time and wakes the reader.
    if (n == 0) {
        if (DataEvent != nullptr) DataEvent->SetEvent();
        return true;
    }
    const std::uint32_t first = std::min(n, BufferSize - WriteIndex);
    std::memcpy(Data.data() + WriteIndex, p, first);
    std::memcpy(Data.data(), p + first, n - first);
    WriteIndex = (WriteIndex + n) & Mask;
    Statistic.SetAmount(Amount() + n);
    if (DataEvent != nullptr) DataEvent->SetEvent();
    return true;
}

bool TCircularBuffer::WriteIntern(const std::string& S, std::int32_t Pos, std::int32_t Count) {
    if (Pos < 1 || Count < 0) return false;
    const std::size_t start = static_cast<std::size_t>(Pos) - 1;
    // Never read past the caller's string, whatever count it asks for.
    const std::size_t available = start < S.size() ? S.size() - start : 0;
    // With 5 bytes in S, Pos 4 and Count 10, start is 3 and the count is cut to 2. A Pos behind
    // the end leaves 0 bytes, which counts as a successful empty write.
    if (static_cast<std::size_t>(Count) > available) {
        LogError(LogId, "TCircularBuffer.WriteAnsiIntern count " + std::to_string(Count) +
                            " beyond data, cut to " + std::to_string(available));
        Count = static_cast<std::int32_t>(available);
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(S.data()) + std::min(start, S.size());
    return WriteBytes(p, static_cast<std::uint32_t>(Count));
}

// Writes directly, without placing the frames waiting in PendingInsert.
bool TCircularBuffer::WriteAnsiIntern(const std::string& S, std::int32_t Pos, std::int32_t Count) {
    TGuard g(Lock.get());
    try {
        return WriteIntern(S, Pos, Count);
    } catch (const std::exception& e) {
        LogException(LogId, "TCircularBuffer.WriteAnsiIntern failed", e);
        throw;
    }
}

bool TCircularBuffer::WriteAnsiString(const std::string& S, std::int32_t Pos, std::int32_t Count) {
    if (Pos == 0 || Count == 0) return false;
    TGuard g(Lock.get());
    try {
        if (PendingInsert.empty()) return WriteIntern(S, Pos, Count);
        // Nothing is held, so the waiting frames go in ahead of S. If they do not fit, they stay
        // waiting and S is refused.
        if (Amount() == 0) {
            if (!WriteIntern(PendingInsert, 1, static_cast<std::int32_t>(PendingInsert.size()))) return false;
            PendingInsert.clear();
            return WriteIntern(S, Pos, Count);
        }
        if (Pos < 1 || Count < 0) return false;
        const std::size_t start = static_cast<std::size_t>(Pos) - 1;
        const std::size_t end = std::min(start + static_cast<std::size_t>(Count), S.size());
        std::int32_t k = -1;
        for (std::size_t i = start; i < end; ++i)
            if (IsEndByte(static_cast<std::uint8_t>(S[i]))) {
                k = static_cast<std::int32_t>(i - start);
                break;
            }
        // The arriving frame has not ended yet, so the waiting frames keep waiting.
        if (k < 0) return WriteIntern(S, Pos, Count);
        // Room for all three parts is checked up front, so none of the writes below can fail for
        // lack of space halfway through.
        if (PendingInsert.size() + static_cast<std::uint64_t>(Count) + Amount() > BufferSize) return false;
        // The frame that was arriving ends at k: the waiting frames go right behind it.
        WriteIntern(S, Pos, k + 1);
        const std::string pending = std::move(PendingInsert);
        PendingInsert.clear();
        WriteIntern(pending, 1, static_cast<std::int32_t>(pending.size()));
        // The rest of S follows: for five bytes from Pos 1 with the end byte third, k is 2, three
        // bytes went in before the waiting frames and two go in from Pos 4.
        return WriteIntern(S, Pos + k + 1, Count - k - 1);
    } catch (const std::exception& e) {
        LogException(LogId, "TCircularBuffer.WriteAnsiString failed", e);
        throw;
    }
}

bool TCircularBuffer::WriteString(const std::string& S) {
    return WriteAnsiString(S, 1, static_cast<std::int32_t>(S.size()));
}

bool TCircularBuffer::InsertAnsiString(const std::string& F) {
    TGuard g(Lock.get());
    try {
        if (F.size() + static_cast<std::uint64_t>(Amount()) > BufferSize) return false;
        const auto frameLength = static_cast<std::int32_t>(F.size());
        // Without end bytes to look for, or with nothing held, the frame is simply appended.
        if (Amount() == 0 || NoEOL) return WriteIntern(F, 1, frameLength);
        std::uint32_t back = 0; // held bytes after the newest end byte
        // The unsigned index may go below zero; the mask brings it back, so WriteIndex 0 looks at
        // the last byte of the ring first.
        while (back < Amount() && !IsEndByte(Data[(WriteIndex - 1 - back) & Mask]))
            ++back;
        if (back == Amount()) {
            // Only part of a frame is held: F waits until that frame is complete.
            PendingInsert += F;
            return true;
        }
        // The newest byte ends a frame, so F can follow directly.
        if (back == 0) return WriteIntern(F, 1, frameLength);
        // The unfinished frame is lifted out, F written in its place and the tail put back behind
        // it: A, $BF, B, C becomes A, $BF, F, B, C. The check at the top left room for F, so both
        // writes fit.
        std::string tail(back, '\0');
        const std::uint32_t tailStart = (WriteIndex - back) & Mask;
        CopyOut(tailStart, reinterpret_cast<std::uint8_t*>(tail.data()), back);
        WriteIndex = tailStart;
        Statistic.SetAmount(Amount() - back);
        WriteIntern(F, 1, frameLength);
        return WriteIntern(tail, 1, static_cast<std::int32_t>(back));
    } catch (const std::exception& e) {
        LogException(LogId, "TCircularBuffer.InsertAnsiString failed", e);
        throw;
    }
}

void TCircularBuffer::Clear() {
    TGuard g(Lock.get());
    ReadIndex = 0;
    WriteIndex = 0;
    // The amount is tested before it is set to 0, since only a clear that drops bytes raises the
    // flag.
    if (Amount() > 0) {
        BufferCleared = true;
        Log(LogId, "CircularBuffer.Clear: set BufferCleared");
    } else if (!BufferCleared) {
        Log(LogId, "CircularBuffer.Clear: without set BufferCleared");
    }
    Statistic.SetAmount(0);
    ResetEventIfWanted();
}

void TCircularBuffer::ClearOverflow() {
    TGuard g(Lock.get());
    Statistic.AddOverflow();
    Clear();
}

// The held bytes stay in the ring, but peeks refuse them until the flag is fetched.
void TCircularBuffer::SetReceivedDataIgnored() {
    TGuard g(Lock.get());
    if (!BufferCleared) Log(LogId, "CircularBuffer.SetReceivedDataIgnored: set BufferCleared");
    BufferCleared = true;
}

void TCircularBuffer::SetNoEOL() {
    Log(LogId, "CircularBuffer.SetNoEOL");
    TGuard g(Lock.get());
    NoEOL = true;
}

// With false, the event is left as it is when a peek finds too little or the ring is cleared.
void TCircularBuffer::SetResetEventWhenEmpty(bool Value) {
    TGuard g(Lock.get());
    ResetEventWhenEmpty = Value;
}
