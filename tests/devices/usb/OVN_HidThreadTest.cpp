/*
 * Runs the HID thread against a scripted report source and a chunk sink, without hardware, and
 * checks framing, suspension, dropped data and shutdown. Start wires both callbacks to a shared
 * TScript: the thread takes reports from it, stores their bytes in the fake device's ring and
 * hands command chunks back. A failed read suspends the thread and WriteCommand wakes it, so tests
 * usually queue reports, write a command and wait with Idle before looking at the ring. The script
 * is used from both threads and guards its queues with a lock.
 */
#include "devices/usb/OVN_HidThread.h"

#include "core/CircularBuffer.h"
#include "fakes/FakeDevice.h"
#include "fakes/FakeUsbBackend.h"
#include "fakes/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <thread>

using testing::HasSubstr;

using namespace usb_test;

namespace {

// One decoded report as the device's read routine hands it over.
std::string Report(const std::string& stream) {
    // The count is a single byte, so a stream may have at most 255 bytes: "abc" becomes 03 61 62
    // 63.
    return std::string(1, static_cast<char>(stream.size())) + stream;
}

// Scripted report source and chunk sink behind a thread. A read of an empty
// script (or of a nullopt entry) fails, which suspends the thread.
struct TScript {
    std::mutex Lock;
    std::deque<std::optional<std::string>> Reports;
    std::vector<std::string> Chunks;
    bool WriteOk = true;
    int Reads = 0;
    // Runs on the HID thread at the start of its first read. It is assigned without the lock, so
    // it must be set before that read can begin.
    std::function<void()> OnFirstRead;

    void Queue(std::optional<std::string> report) {
        std::lock_guard<std::mutex> guard(Lock);
        Reports.push_back(std::move(report));
    }
    std::size_t Left() {
        std::lock_guard<std::mutex> guard(Lock);
        return Reports.size();
    }
    std::vector<std::string> Written() {
        std::lock_guard<std::mutex> guard(Lock);
        return Chunks;
    }
    bool Read(std::string& report) {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> guard(Lock);
            // The hook is copied under the lock but called without it. It may wait for the test
            // thread, which would block on any call into the script if the lock were still held.
            if (Reads++ == 0) hook = OnFirstRead;
        }
        if (hook) hook();
        std::lock_guard<std::mutex> guard(Lock);
        if (Reports.empty()) return false;
        auto next = Reports.front();
        Reports.pop_front();
        // A nullopt entry is used up by the failed read, so the next read goes on with the entry
        // behind it. The report stays untouched on failure.
        if (!next) return false;
        report = *next;
        return true;
    }
    bool Write(const std::string& chunk) {
        std::lock_guard<std::mutex> guard(Lock);
        // A refused chunk is not recorded, so Written shows just what the sink accepted.
        if (!WriteOk) return false;
        Chunks.push_back(chunk);
        return true;
    }
};

} // namespace

namespace hid_thread_fixture {

// Named after the class so that the suite carries its name.
class THIDThread : public testing::Test {
protected:
    // The callbacks capture the fixture, so the thread must end before it does; the tests keep the
    // thread in a local variable for that. The last argument is the chunk size.
    std::unique_ptr<::THIDThread> Start(bool suspended = true) {
        return std::make_unique<::THIDThread>(
            &Device, suspended, [this](std::string& r) { return Script.Read(r); },
            [this](const std::string& c) { return Script.Write(c); }, 128);
    }
    // Everything scripted has been read and the thread waits again.
    bool Idle(::THIDThread& thread) {
        // Both conditions are needed. An empty script alone may mean that the last report has been
        // taken but not yet stored, and suspension alone also holds before a thread has been
        // woken.
        return WaitUntil([&] { return Script.Left() == 0 && thread.IsSuspended(); });
    }
    std::string Ring() {
        // Peeks instead of reading, so looking at the ring does not change what later checks find.
        std::string s;
        Device.ReceiveBuffer->PeekAnsiString(s, static_cast<std::int32_t>(Device.GetReceiveAmount()));
        return s;
    }

    // The log comes first because the device is constructed with its id.
    TLogCapture Log;
    TFakeDevice Device{OVN_HID, ptColdfire, Log.Id()};
    TScript Script;
};

// A frame is one length byte plus the command, filled with zeros up to a multiple of 128. A
// command of 127 bytes just fits; 128 bytes make 129 and need a second chunk. For 300 the length
// byte keeps the low eight bits, 0x2C.
TEST_F(THIDThread, FramesArePaddedToWholeChunks) {
    struct TCase {
        std::size_t commandLength;
        std::size_t frameLength;
    };
    for (const TCase& c : {TCase{0, 128}, TCase{1, 128}, TCase{127, 128}, TCase{128, 256}, TCase{300, 384}}) {
        const std::string command(c.commandLength, '\x55');
        const std::string frame = ::THIDThread::BuildFrame(command, 128);
        ASSERT_EQ(frame.size(), c.frameLength) << c.commandLength;
        EXPECT_EQ(static_cast<std::uint8_t>(frame[0]), c.commandLength & 0xFF);
        EXPECT_EQ(frame.substr(1, c.commandLength), command);
        EXPECT_EQ(frame.find_first_not_of('\0', 1 + c.commandLength), std::string::npos);
    }
    const std::string version = ::THIDThread::BuildFrame(Bytes({0x01}), 128);
    EXPECT_EQ(version, Bytes({0x01, 0x01}) + std::string(126, '\0'));
}

TEST_F(THIDThread, CreatedSuspendedItRunsWithTheFirstCommand) {
    Script.Queue(Report("abc"));
    auto thread = Start();
    EXPECT_TRUE(thread->IsSuspended());
    EXPECT_EQ(Script.Left(), 1u); // nothing read before the first command
    ASSERT_TRUE(thread->WriteCommand(Bytes({0x01})));
    ASSERT_TRUE(Idle(*thread));
    ASSERT_EQ(Script.Written().size(), 1u);
    EXPECT_EQ(Script.Written()[0], Bytes({0x01, 0x01}) + std::string(126, '\0'));
    EXPECT_EQ(Ring(), "abc");
    // Every byte that reached the ring counts for the statistics window.
    EXPECT_EQ(Device.GetStatistics().TotalBytes, 3);
}

// Started with an empty script, the thread suspends on its first read. The report is queued after
// that, so it can reach the ring only if the command wakes the thread.
TEST_F(THIDThread, SuspendsAfterAReadWithoutDataAndResumesWithACommand) {
    auto thread = Start(false);
    ASSERT_TRUE(WaitUntil([&] { return thread->IsSuspended(); }));
    Script.Queue(Report("xyz"));
    thread->WriteCommand(Bytes({0x05}));
    ASSERT_TRUE(Idle(*thread));
    EXPECT_EQ(Ring(), "xyz");
    EXPECT_EQ(Script.Written().size(), 1u);
}

TEST_F(THIDThread, ACommandQueuedDuringAFailedReadIsNotLeftWaiting) {
    // The command arrives while the read that is about to fail runs.
    std::atomic<::THIDThread*> started{nullptr};
    Script.OnFirstRead = [&] {
        // The thread may get here before Start has returned, so the hook waits until the test has
        // published the pointer.
        while (started.load() == nullptr)
            std::this_thread::yield();
        started.load()->WriteCommand(Bytes({0x07}));
    };
    auto thread = Start(false);
    started = thread.get();
    // The script is empty, so no later read can bring the thread back: the command goes out only
    // if the thread notices it after the failed read.
    ASSERT_TRUE(WaitUntil([&] { return Script.Written().size() == 1; }));
    EXPECT_EQ(static_cast<std::uint8_t>(Script.Written()[0][1]), 0x07);
}

// After 0x8A, reports are logged and thrown away until an empty or all-zero one marks the end of
// the old stream. Here "old1" is dropped (6F6C6431 in the log) and "new" passes.
TEST_F(THIDThread, StreamInterruptingCommandDropsDataUntilAnEmptyReport) {
    Script.Queue(Report("old1"));
    Script.Queue(Report(std::string(20, '\0'))); // the counter cleared its stream
    Script.Queue(Report("new"));
    auto thread = Start();
    thread->WriteCommand(Bytes({0x8A}));
    ASSERT_TRUE(Idle(*thread));
    EXPECT_TRUE(Device.TakeBufferCleared()); // the reader learns of the dropped data first
    EXPECT_EQ(Ring(), "new");
    EXPECT_FALSE(thread->IgnoreDataUntilStreamInterrupted);
    const std::string log = Log.Text();
    EXPECT_THAT(log, HasSubstr("### HIDThread: IgnoreDataUntilStreamInterrupted ###"));
    EXPECT_THAT(log, HasSubstr("HIDThread: IgnoreDataUntilStreamInterrupted (4): 6F6C6431"));
    EXPECT_THAT(log, HasSubstr("HIDThread: Reset IgnoreDataUntilStreamInterrupted"));
}

TEST_F(THIDThread, OnlyTheFirstChunkOfAFrameDecidesAboutIgnoring) {
    struct TCase {
        const char* name;
        std::string command;
        bool ignores;
    };
    std::string longConfig = Bytes({0x85, 0x20}) + std::string(200, '\x11');
    longConfig[127] = '\x8A'; // lands on byte 1 of the second chunk
    const TCase cases[] = {
        {"Stop85", Bytes({0x85, 0x10}), false},
        {"Version", Bytes({0x01}), false},
        {"Interrupting", Bytes({0x8A}), true},
        {"LongConfiguration", longConfig, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The ring and its cleared flag belong to the fixture and are emptied for each case, while
        // the ignore flag belongs to the thread, which is created anew.
        Device.ReceiveBuffer->Clear();
        Device.TakeBufferCleared();
        Script.Queue(Report("data"));
        auto thread = Start();
        thread->WriteCommand(c.command);
        ASSERT_TRUE(Idle(*thread));
        EXPECT_EQ(Ring(), c.ignores ? "" : "data");
        // In the interrupting case no empty report follows, so the flag is still set at the end.
        EXPECT_EQ(thread->IgnoreDataUntilStreamInterrupted.load(), c.ignores);
    }
}

TEST_F(THIDThread, EmptyOrAllZeroReportClearsTheRing) {
    // The first report is a lone zero count, the second a count of 12 followed by 12 zeros; both
    // must also remove the bytes that were waiting before.
    for (const std::string& report : {Report(""), Report(std::string(12, '\0'))}) {
        Device.Feed("held");
        Script.Queue(report);
        auto thread = Start();
        thread->WriteCommand(Bytes({0x01}));
        ASSERT_TRUE(Idle(*thread));
        EXPECT_EQ(Device.GetReceiveAmount(), 0u);
    }
    EXPECT_THAT(Log.Text(), HasSubstr("HIDThread: Null-String empfangen -> Empfangspuffer gel"));
}

TEST_F(THIDThread, ACountBeyondTheReportIsCutToTheBytesPresent) {
    // Trusting the count would read past the end of the string.
    Script.Queue(std::string(1, '\xFF') + "abc"); // says 255, holds 3
    auto thread = Start();
    thread->WriteCommand(Bytes({0x01}));
    ASSERT_TRUE(Idle(*thread));
    EXPECT_EQ(Ring(), "abc");
}

TEST_F(THIDThread, FullRingIsClearedAndTheReportWrittenAgain) {
    const std::uint32_t size = Device.ReceiveBuffer->GetBufferSize();
    // At most five bytes stay free, too few for the twelve of the report. The old content is given
    // up, the reader is told by the cleared flag, and the new report is kept whole.
    ASSERT_TRUE(Device.Feed(std::string(size - 5, 'f')));
    Script.Queue(Report("0123456789AB"));
    auto thread = Start();
    thread->WriteCommand(Bytes({0x01}));
    ASSERT_TRUE(Idle(*thread));
    EXPECT_TRUE(Device.TakeBufferCleared());
    EXPECT_EQ(Ring(), "0123456789AB");
    EXPECT_TRUE(thread->Overflow);
    EXPECT_EQ(Device.ReceiveBuffer->GetStatistic().Overflows, 1);
    EXPECT_THAT(Log.Text(), HasSubstr("HIDThread: Buffer overflow -> Buffer cleared"));
}

TEST_F(THIDThread, UnsentChunksAreCountedAndDeleted) {
    Script.WriteOk = false;
    auto thread = Start();
    thread->WriteCommand(Bytes({0x01}));
    thread->WriteCommand(std::string(200, '\x22'));
    ASSERT_TRUE(WaitUntil([&] { return thread->IsSuspended(); }));
    // The first command is one chunk; the second needs 201 bytes with its length byte and
    // therefore two. A failed write leaves them all in the count.
    EXPECT_EQ(thread->GetPendingCount(), 3);
    thread->DeleteCommands();
    EXPECT_EQ(thread->GetPendingCount(), 0);
    EXPECT_THAT(Log.Text(), HasSubstr("THIDThread.DeleteCommands 0101"));
}

TEST_F(THIDThread, TheStopCommandQueuedLastIsSentAfterTermination) {
    Script.Queue(Report("a"));
    auto thread = Start();
    // Setting the hook after Start is fine here, as the suspended thread does not read before the
    // first command.
    Script.OnFirstRead = [&] {
        // The close path: the stop command is queued and the thread terminated
        // while a read is running.
        thread->WriteCommand(Bytes({0x85, 0x60}));
        // The order matters: the stop command is already queued when the thread is told to end,
        // and it must still be sent.
        thread->Terminate();
    };
    thread->WriteCommand(Bytes({0x01}));
    ASSERT_TRUE(thread->WaitFinished(10000));
    const auto written = Script.Written();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1].substr(0, 3), Bytes({0x02, 0x85, 0x60}));
    EXPECT_THAT(Log.Text(), HasSubstr("HIDThread Abschluss-Kdo"));
}

// Covers a thread that has never run and one that suspended itself after a failed read. The
// destructor has to wake and end both; a hang would be the failure, so there is nothing to
// compare.
TEST_F(THIDThread, DestroyingASuspendedThreadReturns) {
    auto thread = Start();
    thread.reset();
    auto running = Start(false);
    ASSERT_TRUE(WaitUntil([&] { return running->IsSuspended(); }));
    running.reset();
    SUCCEED();
}

} // namespace hid_thread_fixture
