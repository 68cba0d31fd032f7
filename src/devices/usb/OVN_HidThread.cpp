/*
 * Runs the worker thread between a counter's USB reads and writes and the device's receive ring.
 * WriteCommand cuts a command into fixed-size chunks, queues them and wakes the thread. Each pass
 * of Loop sends at most one queued chunk, then makes one read and hands the report to
 * HandleReport. A read that brings nothing parks the thread in Suspend until Resume or Terminate.
 * The queue and the suspension flags are shared under FLock, while the finish state has its own
 * lock so that WaitFinished does not hold up the loop.
 */
#include "devices/usb/OVN_HidThread.h"

#include "core/CircularBuffer.h"
#include "core/LogUnit.h"
#include "core/OVN_Utils.h"
#include "devices/OVN_BaseDevice.h"
#include "protocol/OVN_Commands.h"

#include <algorithm>
#include <chrono>

// The floor of 2 leaves room in a chunk for the length byte and one command byte. The thread is
// started in the body, when the members it uses have been initialised.
THIDThread::THIDThread(TOVN_BaseDevice* Device, bool CreateSuspended, TReadFn ReadFn, TWriteFn WriteFn,
                       int ReportSize)
    : ReportSize(std::max(ReportSize, 2)), Device(Device), LogId(Device->LogId), ReadFn(std::move(ReadFn)),
      WriteFn(std::move(WriteFn)), FSuspended(CreateSuspended) {
    FThread = std::thread([this] { Execute(); });
}

THIDThread::~THIDThread() {
    // The order matters: with the stop flag already set, the loop that Resume wakes goes to its
    // end instead of reading again.
    Terminate();
    Resume();
    if (FThread.joinable()) FThread.join();
}

std::string THIDThread::BuildFrame(const std::string& Command, int reportSize) {
    std::string frame(1, static_cast<char>(Command.size() & 0xFF));
    frame += Command;
    // Whole chunks only: a longer command must not shift the frames behind it.
    const std::size_t size = static_cast<std::size_t>(std::max(reportSize, 1));
    // Rounds up to whole chunks: with 128-byte chunks a 130-byte command makes 131 bytes with its
    // length byte, so the frame grows to 256.
    frame.resize((frame.size() + size - 1) / size * size, '\0');
    return frame;
}

bool THIDThread::WriteCommand(const std::string& Command) {
    Log(LogId, "### HIDThread.WriteCommand " + CommandToHex(Command));
    const std::string frame = BuildFrame(Command, ReportSize);
    {
        // One lock covers all chunks of the frame, so chunks from another sender cannot get in
        // between.
        std::lock_guard<std::mutex> guard(FLock);
        const std::size_t size = static_cast<std::size_t>(ReportSize);
        for (std::size_t pos = 0; pos < frame.size(); pos += size)
            Pending.push_back(TChunk{frame.substr(pos, size), pos == 0});
    }
    Resume();
    return true;
}

void THIDThread::DeleteCommands() {
    std::lock_guard<std::mutex> guard(FLock);
    if (Pending.empty()) return;
    std::string hex;
    for (const TChunk& chunk : Pending)
        hex += chunk.FrameStart ? CommandToHex(chunk.Bytes) : BufferToHex(chunk.Bytes);
    Log(LogId, "THIDThread.DeleteCommands " + hex);
    Pending.clear();
}

std::int32_t THIDThread::GetPendingCount() const {
    std::lock_guard<std::mutex> guard(FLock);
    return static_cast<std::int32_t>(Pending.size());
}

void THIDThread::Terminate() {
    FTerminated.store(true);
    // Without the lock the notification could fall between a waiter's test of the flag and its
    // sleep, and be lost.
    std::lock_guard<std::mutex> guard(FLock);
    FWakeUp.notify_all();
}

void THIDThread::Resume() {
    std::lock_guard<std::mutex> guard(FLock);
    // Stays set if the thread is not waiting just now; the next Suspend then returns at once.
    FWakeRequested = true;
    FSuspended = false;
    FWakeUp.notify_all();
}

bool THIDThread::IsSuspended() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FSuspended;
}

bool THIDThread::WaitFinished(unsigned ms) {
    std::unique_lock<std::mutex> lock(FFinishLock);
    return FFinishedEvent.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FFinished.load(); });
}

void THIDThread::Suspend() {
    std::unique_lock<std::mutex> lock(FLock);
    // A command queued between the failed read and here must not be left waiting.
    if (FWakeRequested) {
        FWakeRequested = false;
        return;
    }
    FSuspended = true;
    FWakeUp.wait(lock, [this] { return !FSuspended || FTerminated.load(); });
    FWakeRequested = false;
}

void THIDThread::SendFirstChunk(bool ignoreRule) {
    if (Pending.empty()) return;
    const TChunk chunk = Pending.front();
    // A chunk leaves the queue only after a successful write. A failed one stays in front and is
    // tried again on a later pass.
    if (!WriteFn(chunk.Bytes)) return;
    Pending.pop_front();
    if (!ignoreRule || !chunk.FrameStart || chunk.Bytes.size() < 2) return;
    // Byte 0 of a first chunk is the length, so byte 1 is the first command byte. 0x90 starts the
    // ignoring, while 0x20 (high bit clear) and 0x85 do not.
    const auto first = static_cast<std::uint8_t>(chunk.Bytes[1]);
    if ((first & 0x80) == 0 || first == 0x85) return;
    // The counter interrupts its stream after such a command; what still comes
    // belongs to the old stream.
    IgnoreDataUntilStreamInterrupted.store(true);
    Log(LogId, "### HIDThread: IgnoreDataUntilStreamInterrupted ###");
    Device->ReceiveBuffer->Clear();
}

void THIDThread::HandleReport(const std::string& Report) {
    // The count is limited to the bytes present: a report of 128 bytes that claims 200 yields 127.
    const std::size_t n =
        Report.empty() ? 0 : std::min<std::size_t>(static_cast<std::uint8_t>(Report[0]), Report.size() - 1);
    const std::string data = n == 0 ? std::string() : Report.substr(1, n);
    // Also true for empty data, so a report with count 0 has the same effect as one of zeros: it
    // clears the ring and ends the ignoring.
    if (std::all_of(data.begin(), data.end(), [](char c) { return c == '\0'; })) {
        Device->ReceiveBuffer->Clear();
        Log(LogId, "################### HIDThread: Null-String empfangen -> Empfangspuffer gelöscht "
                   "#####################");
        if (IgnoreDataUntilStreamInterrupted.exchange(false))
            Log(LogId, "################### HIDThread: Reset IgnoreDataUntilStreamInterrupted");
        return;
    }
    if (IgnoreDataUntilStreamInterrupted.load()) {
        Log(LogId, "################### HIDThread: IgnoreDataUntilStreamInterrupted (" +
                       std::to_string(data.size()) + "): " + BufferToHex(data));
        Device->ReceiveBuffer->SetReceivedDataIgnored();
        return;
    }
    std::lock_guard<std::mutex> guard(FLock);
    Device->AddTotalBytes(static_cast<std::int64_t>(data.size()));
    if (!Device->ReceiveBuffer->WriteString(data)) {
        // Overflow stays set as a sign to others; the same data is then written a second time
        // after ClearOverflow.
        Overflow.store(true);
        Device->ReceiveBuffer->ClearOverflow();
        LogError(LogId, "################### HIDThread: Buffer overflow -> Buffer cleared");
        Device->ReceiveBuffer->WriteString(data);
    }
    if (Device->LowLevelLog.load())
        Log(LogId, "####   HIDThread: read(" + std::to_string(data.size()) + ")=" + BufferToHex(data));
}

void THIDThread::Loop() {
    {
        // Created suspended: nothing happens before the first command.
        std::unique_lock<std::mutex> lock(FLock);
        FWakeUp.wait(lock, [this] { return !FSuspended || FTerminated.load(); });
    }
    while (!FTerminated.load()) {
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (!Pending.empty()) {
                Log(LogId, "### HIDThread: zuerst Kommando senden ###");
                SendFirstChunk(true);
            }
        }
        std::string report;
        if (ReadFn(report)) {
            HandleReport(report);
        } else if (!FTerminated.load()) {
            Log(LogId, "################### HIDThread.Suspend ####################");
            Suspend();
        }
    }
    // At the end one more queued chunk is sent, without starting to ignore data, since no further
    // read follows.
    Log(LogId, "################### HIDThread.Terminated ####################");
    std::lock_guard<std::mutex> guard(FLock);
    if (!Pending.empty()) {
        Log(LogId, "################### HIDThread Abschluss-Kdo ####################");
        SendFirstChunk(false);
    }
}

void THIDThread::Execute() {
    try {
        Loop();
    } catch (const std::exception& e) {
        LogException(LogId, "THIDThread.Execute failed", e);
    } catch (...) {
        LogError(LogId, "THIDThread.Execute failed");
    }
    // Set here as well because the loop may have ended by an exception, without a call of
    // Terminate.
    FTerminated.store(true);
    {
        // Changing the flag under the lock keeps WaitFinished from missing the notification.
        std::lock_guard<std::mutex> guard(FFinishLock);
        FFinished.store(true);
    }
    FFinishedEvent.notify_all();
}
