#pragma once

// The byte ring that carries received bytes from a transport thread to the report
// thread, and the wake-up event that every write into a ring sets.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/App_CommonTypes.h"
#include "core/OVN_CommonTypes.h"

enum TOVN_WaitResult : std::uint8_t { wrSignaled = 0, wrTimeout = 1, wrAbandoned = 2, wrError = 3 };

// "Signaled", "Timeout", "Abandoned", "Error".
std::string WaitResultToText(TOVN_WaitResult result);

// Auto-clearing event: a set event is consumed by exactly one wait.
class TOVN_Event {
public:
    // The arguments are accepted for the callers' sake and ignored: every event
    // starts cleared and clears itself when a wait returns.
    explicit TOVN_Event(void* EventAttributes = nullptr, bool ManualReset = false, bool InitialState = false,
                        const std::string& Name = std::string());
    TOVN_Event(const TOVN_Event&) = delete;
    TOVN_Event& operator=(const TOVN_Event&) = delete;

    void SetEvent();
    void ResetEvent();
    // Signaled when the event was set (and is now consumed), Timeout otherwise.
    TOVN_WaitResult WaitFor(std::uint32_t TimeoutMs);

private:
    std::mutex FMutex;
    std::condition_variable FCondition;
    bool FSignaled = false;
};

// The byte behind a confirmed frame: none held (or the ring was cleared), an
// end byte (taken with the frame) or another byte (left in the ring).
enum TFrameEnd : std::uint8_t { feNone, feEndTaken, feOther };

// Power-of-two byte ring without overwrite: a write that does not fit changes
// nothing and returns false. One writer (the transport thread) and one reader (the
// report thread); either may clear. Created thread-safe, every operation is atomic
// towards the others.
class TCircularBuffer {
public:
    // Size must be a power of two (the caller's duty). DataEvent is borrowed.
    TCircularBuffer(std::int32_t LogId, TOVN_Event* DataEvent, std::uint32_t Size, bool ThreadSafe);
    TCircularBuffer(const TCircularBuffer&) = delete;
    TCircularBuffer& operator=(const TCircularBuffer&) = delete;

    std::uint32_t GetAmount();
    std::uint32_t GetFreeSpace();
    std::uint32_t GetBufferSize() const { return BufferSize; }
    // Returns the flag and clears it.
    bool GetBufferCleared();
    TOVN_BufferStatistic GetStatistic();
    TDateTime GetLastWriteTime();

    bool PeekChar(std::uint8_t& C);
    // Exactly Length bytes from the head, or empty; consumes nothing.
    void PeekAnsiString(std::string& S, std::int32_t Length);
    bool Confirm(std::uint32_t Length);
    // A frame at the head whose first two bytes tell its whole length
    // (Length(first, second), those two included): true with S holding it
    // whole, or false with S as it was when fewer bytes are held or the ring
    // was cleared. Consumes nothing and logs nothing, so a caller may follow a
    // false with the usual peeks.
    bool PeekFrame(std::string& S, std::size_t (*Length)(std::uint8_t, std::uint8_t));
    // Confirm(Length), then in the same hold the byte PeekChar would give
    // (Next): taken as well when it is an end byte. feNone when no byte is
    // held or the ring was cleared; nothing is logged then.
    TFrameEnd ConfirmFrame(std::uint32_t Length, std::uint8_t& Next);
    void ReadAnsiString(std::string& S, std::int32_t Length);

    // Pos is 1-based into S; a range beyond S is cut to the bytes S has.
    bool WriteAnsiIntern(const std::string& S, std::int32_t Pos, std::int32_t Count);
    bool WriteAnsiString(const std::string& S, std::int32_t Pos, std::int32_t Count);
    bool WriteString(const std::string& S);
    // Puts one complete frame (ending with $BF) into the stream without splitting a
    // frame that is still arriving.
    bool InsertAnsiString(const std::string& F);

    void Clear();
    void ClearOverflow();
    void SetReceivedDataIgnored();
    void SetNoEOL();
    void SetResetEventWhenEmpty(bool Value);

private:
    class TGuard;

    bool ConfirmHeld(std::uint32_t Length);
    bool WriteIntern(const std::string& S, std::int32_t Pos, std::int32_t Count);
    bool WriteBytes(const std::uint8_t* p, std::uint32_t n);
    void CopyOut(std::uint32_t from, std::uint8_t* to, std::uint32_t n) const;
    void ResetEventIfWanted();
    std::uint32_t Amount() const { return Statistic.Amount; }

    std::int32_t LogId;
    std::vector<std::uint8_t> Data;
    bool BufferCleared = false;
    std::uint32_t BufferSize;
    std::uint32_t Mask;
    std::uint32_t ReadIndex = 0;
    std::uint32_t WriteIndex = 0;
    bool NoEOL = false;
    std::string PendingInsert;
    // Re-entrant because the operations call each other while holding it.
    std::unique_ptr<std::recursive_mutex> Lock;
    TOVN_Event* DataEvent;
    std::chrono::system_clock::time_point LastWriteTime{};
    bool ResetEventWhenEmpty = true;
    TOVN_BufferStatistic Statistic;
};
