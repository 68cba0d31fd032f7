#pragma once

// The reader thread of a counter on USB HID: sends queued commands one
// 128-byte chunk at a time and moves the stream bytes of every received report
// into the device's receive ring. It suspends itself after a read that brought
// nothing and runs again with the next queued command.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class TOVN_BaseDevice;

class THIDThread {
public:
    // Report[0] = number n of stream bytes, Report[1 .. n] = the stream bytes.
    using TReadFn = std::function<bool(std::string& Report)>;
    // Writes one chunk of ReportSize bytes.
    using TWriteFn = std::function<bool(const std::string& Chunk)>;

    // Device is borrowed; its owner stops this thread before freeing it.
    THIDThread(TOVN_BaseDevice* Device, bool CreateSuspended, TReadFn ReadFn, TWriteFn WriteFn,
               int ReportSize);
    // Terminates, resumes and joins. A read waiting in the USB library must be
    // cancelled by the owner first, or the join waits for its time-out.
    ~THIDThread();
    THIDThread(const THIDThread&) = delete;
    THIDThread& operator=(const THIDThread&) = delete;

    // The length byte, the command and zeros up to the next multiple of
    // reportSize (at least one chunk).
    static std::string BuildFrame(const std::string& Command, int reportSize);

    // Queues a command; callable from any thread.
    bool WriteCommand(const std::string& Command);
    void DeleteCommands();
    // Queued chunks.
    std::int32_t GetPendingCount() const;

    void Terminate();
    bool IsTerminated() const { return FTerminated.load(); }
    void Resume();
    bool IsSuspended() const;
    bool IsFinished() const { return FFinished.load(); }
    // True once the loop has finished; waits at most ms.
    bool WaitFinished(unsigned ms);

    const int ReportSize;
    std::atomic<bool> Overflow{false};
    std::atomic<bool> IgnoreDataUntilStreamInterrupted{false};

private:
    struct TChunk {
        std::string Bytes;
        bool FrameStart = false;
    };

    void Execute();
    void Loop();
    // Under FLock: writes the first queued chunk; first chunks of stream-
    // interrupting commands start ignoring data when ignoreRule is set.
    void SendFirstChunk(bool ignoreRule);
    void HandleReport(const std::string& Report);
    // Waits until resumed or terminated, unless a wake-up came since the last one.
    void Suspend();

    TOVN_BaseDevice* Device;
    const int LogId;
    TReadFn ReadFn;
    TWriteFn WriteFn;

    // Guards the queue, the suspension state and the ring writes of the thread.
    mutable std::mutex FLock;
    std::condition_variable FWakeUp;
    std::deque<TChunk> Pending;
    bool FSuspended;
    bool FWakeRequested = false;

    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::mutex FFinishLock;
    std::condition_variable FFinishedEvent;
    std::thread FThread;
};
