#include "core/CircularBuffer.h"

#include "core/LogUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

// Everything held, without consuming it (and without the cleared-flag gate).
std::string Held(TCircularBuffer& ring) {
    std::string s;
    ring.PeekAnsiString(s, static_cast<std::int32_t>(ring.GetAmount()));
    return s;
}

std::string Pattern(std::size_t n, std::size_t from = 0) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((from + i) * 31 + ((from + i) >> 9));
    return s;
}

TEST(TCircularBuffer, FillsCompletelyAndRefusesWhatDoesNotFit) {
    TCircularBuffer ring(-1, nullptr, 4096, true);
    EXPECT_TRUE(ring.WriteString(Pattern(4096)));
    EXPECT_EQ(ring.GetAmount(), 4096u);
    EXPECT_EQ(ring.GetFreeSpace(), 0u);
    const TOVN_BufferStatistic before = ring.GetStatistic();
    EXPECT_FALSE(ring.WriteString("x"));
    EXPECT_EQ(ring.GetStatistic().Amount, before.Amount);
    EXPECT_EQ(ring.GetStatistic().High, 4096u);
    EXPECT_EQ(Held(ring), Pattern(4096));
}

TEST(TCircularBuffer, PeekGivesExactlyTheAskedBytesOrNothing) {
    TCircularBuffer ring(-1, nullptr, 16, false);
    ring.WriteString(Pattern(10));
    const struct {
        std::int32_t length;
        std::string expected;
    } cases[] = {{11, ""}, {10, Pattern(10)}, {3, Pattern(3)}, {0, ""}, {-4, ""}};
    for (const auto& c : cases) {
        std::string s = "stale";
        ring.PeekAnsiString(s, c.length);
        EXPECT_EQ(s, c.expected) << c.length;
        EXPECT_EQ(ring.GetAmount(), 10u);
    }
    std::uint8_t b = 0;
    EXPECT_TRUE(ring.PeekChar(b));
    EXPECT_EQ(b, static_cast<std::uint8_t>(Pattern(1)[0]));
}

TEST(TCircularBuffer, WrapsAroundTheEndInOrder) {
    TCircularBuffer ring(-1, nullptr, 16, true);
    ASSERT_TRUE(ring.WriteString(Pattern(12)));
    ASSERT_TRUE(ring.Confirm(10));
    ASSERT_TRUE(ring.WriteString(Pattern(12, 12)));
    std::string s;
    ring.ReadAnsiString(s, 14);
    EXPECT_EQ(s, Pattern(14, 10));
    EXPECT_EQ(ring.GetAmount(), 0u);
    std::uint8_t b;
    EXPECT_FALSE(ring.PeekChar(b));
}

TEST(TCircularBuffer, ConfirmMoreThanHeldConsumesNothing) {
    TCircularBuffer ring(-1, nullptr, 16, true);
    ring.WriteString("abcd");
    EXPECT_FALSE(ring.Confirm(5));
    EXPECT_EQ(ring.GetAmount(), 4u);
    EXPECT_TRUE(ring.Confirm(1));
    EXPECT_EQ(Held(ring), "bcd");
    std::string s = "stale";
    ring.ReadAnsiString(s, 4);
    EXPECT_EQ(s, "");
    EXPECT_EQ(ring.GetAmount(), 3u);
}

// A read longer than 65,535 bytes must consume exactly what it returned.
TEST(TCircularBuffer, ReadsLongerThanSixteenBitsConsumeExactly) {
    TCircularBuffer ring(-1, nullptr, 1 << 17, true);
    ASSERT_TRUE(ring.WriteString(Pattern(70000)));
    std::string s;
    ring.ReadAnsiString(s, 70000);
    EXPECT_EQ(s, Pattern(70000));
    EXPECT_EQ(ring.GetAmount(), 0u);
    EXPECT_FALSE(ring.Confirm(1));
}

// A frame of test bytes: its second byte is its whole length.
std::size_t SecondByteLength(std::uint8_t, std::uint8_t length) { return length; }

// A ring of 16 whose reading starts at start, so that what it holds may wrap
// around the end; then Clear (with refill written after it) or the held
// bytes marked ignored, as the case says.
struct TRingState {
    const char* Name;
    std::size_t Start;
    std::string Held;
    enum { Plain, Cleared, Ignored } Gate;
    std::string Refill;

    std::unique_ptr<TCircularBuffer> Make() const {
        auto ring = std::make_unique<TCircularBuffer>(-1, nullptr, 16, true);
        ring->WriteString(std::string(Start, '-'));
        ring->Confirm(static_cast<std::uint32_t>(Start));
        ring->WriteString(Held);
        if (Gate == Cleared) ring->Clear();
        if (Gate == Ignored) ring->SetReceivedDataIgnored();
        ring->WriteString(Refill);
        return ring;
    }
};

TEST(TCircularBuffer, FramePeekGivesWhatHeadAndFramePeeksGiveOrNothing) {
    const std::string frame = Bytes({0x00, 0x06, 'a', 'b', 'c', 0xBF});
    const TRingState states[] = {
        {"empty", 3, "", TRingState::Plain, ""},
        {"one byte", 3, frame.substr(0, 1), TRingState::Plain, ""},
        {"head only", 3, frame.substr(0, 2), TRingState::Plain, ""},
        {"one byte short", 3, frame.substr(0, 5), TRingState::Plain, ""},
        {"whole", 3, frame, TRingState::Plain, ""},
        {"whole, wrapping", 13, frame, TRingState::Plain, ""},
        {"head wrapping", 15, frame + "xy", TRingState::Plain, ""},
        {"more behind", 0, frame + frame, TRingState::Plain, ""},
        {"cleared and refilled", 3, frame, TRingState::Cleared, frame},
        {"ignored", 3, frame, TRingState::Ignored, ""},
    };
    for (const TRingState& c : states) {
        SCOPED_TRACE(c.Name);
        const auto steps = c.Make();
        std::string head;
        std::string expected;
        steps->PeekAnsiString(head, 2);
        if (head.size() == 2) {
            const auto n = static_cast<std::int32_t>(
                SecondByteLength(static_cast<std::uint8_t>(head[0]), static_cast<std::uint8_t>(head[1])));
            steps->PeekAnsiString(expected, n);
        }
        const auto ring = c.Make();
        std::string got = "stale";
        EXPECT_EQ(ring->PeekFrame(got, SecondByteLength), !expected.empty());
        EXPECT_EQ(got, expected.empty() ? "stale" : expected);
        EXPECT_EQ(ring->GetAmount(), steps->GetAmount());
        EXPECT_EQ(ring->GetBufferCleared(), c.Gate != TRingState::Plain);
    }
}

// In one hold, what Confirm, PeekChar and (for an end byte) Confirm(1) give
// one after the other.
TEST(TCircularBuffer, FrameConfirmIsConfirmThenTheByteBehindIt) {
    const std::string frame = Bytes({0x00, 0x06, 'a', 'b', 'c', 0xBF});
    const struct {
        TRingState State;
        std::uint32_t Length;
    } cases[] = {
        {{"frame and end byte", 3, frame + Bytes({0xBF}), TRingState::Plain, ""}, 6},
        {{"frame and $BD, more behind", 3, frame + Bytes({0xBD}) + "xy", TRingState::Plain, ""}, 6},
        {{"end byte past the wrap", 10, frame + Bytes({0xBF}) + "z", TRingState::Plain, ""}, 6},
        {{"another byte behind", 11, frame + frame, TRingState::Plain, ""}, 6},
        {{"nothing behind", 3, frame, TRingState::Plain, ""}, 6},
        {{"cleared", 3, frame + Bytes({0xBF}), TRingState::Cleared, ""}, 6},
        {{"cleared, refilled shorter", 3, frame, TRingState::Cleared, "abc"}, 6},
        {{"cleared, refilled longer", 3, frame, TRingState::Cleared, frame + Bytes({0xBF})}, 6},
        {{"ignored", 3, frame + Bytes({0xBF}), TRingState::Ignored, ""}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.State.Name);
        const auto steps = c.State.Make();
        steps->Confirm(c.Length);
        std::uint8_t b = 0;
        TFrameEnd expected = feNone;
        if (steps->PeekChar(b)) {
            expected = b == 0xBF || b == 0xBD ? feEndTaken : feOther;
            if (expected == feEndTaken) steps->Confirm(1);
        }
        const auto ring = c.State.Make();
        std::uint8_t next = 0;
        EXPECT_EQ(ring->ConfirmFrame(c.Length, next), expected);
        if (expected != feNone) EXPECT_EQ(next, b);
        EXPECT_EQ(ring->GetAmount(), steps->GetAmount());
        EXPECT_EQ(ring->GetBufferCleared(), steps->GetBufferCleared());
        EXPECT_EQ(Held(*ring), Held(*steps));
    }
}

TEST(TCircularBuffer, ClearedDataStaysHiddenUntilTheFlagIsTaken) {
    TCircularBuffer ring(-1, nullptr, 64, true);
    ring.WriteString("old");
    ring.Clear();
    std::uint8_t b;
    std::string s;
    ring.WriteString("new");
    EXPECT_FALSE(ring.PeekChar(b));
    ring.PeekAnsiString(s, 3);
    EXPECT_EQ(s, "");
    EXPECT_TRUE(ring.GetBufferCleared());
    EXPECT_FALSE(ring.GetBufferCleared());
    ring.ReadAnsiString(s, 3);
    EXPECT_EQ(s, "new");

    ring.Clear(); // empty: no data dropped, so no flag
    EXPECT_FALSE(ring.GetBufferCleared());
}

TEST(TCircularBuffer, IgnoredDataIsKeptButHiddenAndConfirmStillWorks) {
    TCircularBuffer ring(-1, nullptr, 64, true);
    ring.WriteString("abc");
    ring.SetReceivedDataIgnored();
    std::uint8_t b;
    EXPECT_FALSE(ring.PeekChar(b));
    EXPECT_EQ(ring.GetAmount(), 3u);
    EXPECT_TRUE(ring.Confirm(1));
    EXPECT_TRUE(ring.GetBufferCleared());
    std::string s;
    ring.ReadAnsiString(s, 2);
    EXPECT_EQ(s, "bc");
}

TEST(TCircularBuffer, OverflowIsCountedAndEverythingHeldDropped) {
    TCircularBuffer ring(-1, nullptr, 8, true);
    ring.WriteString("12345678");
    ring.ClearOverflow();
    const TOVN_BufferStatistic st = ring.GetStatistic();
    EXPECT_EQ(st.Overflows, 1);
    EXPECT_EQ(st.Amount, 0u);
    EXPECT_TRUE(ring.WriteString("9"));
    EXPECT_TRUE(ring.GetBufferCleared());
    EXPECT_EQ(Held(ring), "9");
}

TEST(TCircularBuffer, WriteRangesAreCheckedAgainstTheString) {
    TCircularBuffer ring(-1, nullptr, 64, true);
    const struct {
        std::int32_t pos, count;
        bool result;
        std::string held;
    } cases[] = {
        {0, 2, false, ""},  {1, 0, false, ""},   {-3, 2, false, ""},
        {2, 2, true, "BC"}, {2, 50, true, "BC"}, {9, 1, true, ""},
    };
    for (const auto& c : cases) {
        ring.Clear();
        ring.GetBufferCleared();
        EXPECT_EQ(ring.WriteAnsiString("ABC", c.pos, c.count), c.result) << c.pos << "," << c.count;
        EXPECT_EQ(Held(ring), c.held) << c.pos << "," << c.count;
    }
    ring.Clear();
    EXPECT_TRUE(ring.WriteAnsiIntern("ABC", 1, 0));
    EXPECT_EQ(ring.GetAmount(), 0u);
}

TEST(TCircularBuffer, InsertKeepsFramesWhole) {
    const int BF = 0xBF, BD = 0xBD;
    const struct {
        const char* name;
        std::string held;
        bool noEol;
        std::string expected;
    } cases[] = {
        {"behind the last complete frame", Bytes({0x41, 0x42, BF, 0x43, 0x44}), false,
         Bytes({0x41, 0x42, BF, 0x58, BF, 0x43, 0x44})},
        {"after $BD ends a frame", Bytes({0x41, BD, 0x43}), false, Bytes({0x41, BD, 0x58, BF, 0x43})},
        {"appended after a complete frame", Bytes({0x41, BF}), false, Bytes({0x41, BF, 0x58, BF})},
        {"appended to an empty ring", "", false, Bytes({0x58, BF})},
        {"appended without end bytes", Bytes({0x43, 0x44}), true, Bytes({0x43, 0x44, 0x58, BF})},
        {"appended without end bytes, end byte held", Bytes({0x41, BF, 0x43}), true,
         Bytes({0x41, BF, 0x43, 0x58, BF})},
    };
    for (const auto& c : cases) {
        TCircularBuffer ring(-1, nullptr, 16, true);
        // Start off the ring's origin so the search runs across the wrap.
        ring.WriteString("0123456789ab");
        ring.Confirm(12);
        if (c.noEol) ring.SetNoEOL();
        ring.WriteString(c.held);
        EXPECT_TRUE(ring.InsertAnsiString(Bytes({0x58, BF}))) << c.name;
        EXPECT_EQ(Held(ring), c.expected) << c.name;
        EXPECT_EQ(ring.GetAmount(), c.expected.size()) << c.name;
    }
}

TEST(TCircularBuffer, InsertWaitsBehindAPartlyReceivedFrame) {
    const int BF = 0xBF;
    TCircularBuffer ring(-1, nullptr, 64, true);
    ring.WriteString(Bytes({0x43, 0x44}));
    EXPECT_TRUE(ring.InsertAnsiString(Bytes({0x58, BF})));
    EXPECT_EQ(Held(ring), Bytes({0x43, 0x44}));
    ring.WriteString(Bytes({0x46})); // still no end byte: the frame keeps waiting
    ring.WriteString(Bytes({0x45, BF, 0x47}));
    EXPECT_EQ(Held(ring), Bytes({0x43, 0x44, 0x46, 0x45, BF, 0x58, BF, 0x47}));
    ring.WriteString(Bytes({0x48, BF}));
    EXPECT_EQ(Held(ring), Bytes({0x43, 0x44, 0x46, 0x45, BF, 0x58, BF, 0x47, 0x48, BF}));

    // When the reader has taken everything, the waiting frame goes first.
    TCircularBuffer drained(-1, nullptr, 64, true);
    drained.WriteString(Bytes({0x43}));
    drained.InsertAnsiString(Bytes({0x58, BF}));
    drained.Confirm(1);
    drained.WriteString(Bytes({0x49}));
    EXPECT_EQ(Held(drained), Bytes({0x58, BF, 0x49}));
}

TEST(TCircularBuffer, InsertAndPendingFramesRespectTheSize) {
    const int BF = 0xBF;
    TCircularBuffer ring(-1, nullptr, 8, true);
    ring.WriteString("abcdefg");
    EXPECT_FALSE(ring.InsertAnsiString(Bytes({0x58, BF})));
    EXPECT_EQ(Held(ring), "abcdefg");

    TCircularBuffer small(-1, nullptr, 8, true);
    small.WriteString("abc");
    EXPECT_TRUE(small.InsertAnsiString(Bytes({0x58, 0x59, BF}))); // waits: no end byte held
    EXPECT_FALSE(small.WriteString(Bytes({0x64, BF, 0x65})));     // 3 + 3 + 3 > 8
    EXPECT_EQ(Held(small), "abc");
    EXPECT_TRUE(small.WriteString(Bytes({BF})));
    EXPECT_EQ(Held(small), "abc" + Bytes({BF, 0x58, 0x59, BF}));
}

TEST(TCircularBuffer, WritesSetTheEventAndEmptyReadsResetIt) {
    TOVN_Event event;
    TCircularBuffer ring(-1, &event, 64, true);
    ring.WriteString("a");
    EXPECT_EQ(event.WaitFor(0), wrSignaled);
    EXPECT_TRUE(ring.WriteAnsiIntern("a", 1, 0)); // an empty write still wakes the reader
    EXPECT_EQ(event.WaitFor(0), wrSignaled);

    std::uint8_t b;
    std::string s;
    const struct {
        const char* name;
        std::function<void()> emptyAccess;
    } accesses[] = {
        {"PeekChar", [&] { ring.PeekChar(b); }},
        {"PeekAnsiString", [&] { ring.PeekAnsiString(s, 5); }},
        {"Clear", [&] { ring.Clear(); }},
    };
    for (bool resetWhenEmpty : {true, false}) {
        ring.SetResetEventWhenEmpty(resetWhenEmpty);
        for (const auto& a : accesses) {
            ring.Clear();
            ring.GetBufferCleared();
            event.SetEvent();
            a.emptyAccess();
            EXPECT_EQ(event.WaitFor(0), resetWhenEmpty ? wrTimeout : wrSignaled) << a.name << resetWhenEmpty;
        }
    }
}

TEST(TCircularBuffer, LogsItsSizeAndClears) {
    const std::string file =
        (fs::temp_directory_path() / ("ringlog_" + std::to_string(::getpid()) + ".txt")).string();
    const int id = CreateLogger();
    SetLogFile(id, file, false);
    {
        TCircularBuffer ring(id, nullptr, 4096, true);
        ring.Clear();
        ring.WriteString("x");
        ring.Clear();
        ring.SetReceivedDataIgnored();
        ring.SetNoEOL();
    }
    SetLogFile(id, "", false);
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    fs::remove(file);
    std::string text = ss.str();
    std::size_t at = 0;
    for (const char* line : {"CircularBuffer.Create BufferSize=4096=0x00001000\r\n",
                             "CircularBuffer.Clear: without set BufferCleared\r\n",
                             "CircularBuffer.Clear: set BufferCleared\r\n", "CircularBuffer.SetNoEOL\r\n"}) {
        at = text.find(line, at);
        EXPECT_NE(at, std::string::npos) << line;
    }
    // The flag was already up, so ignoring the data again says nothing.
    EXPECT_EQ(text.find("SetReceivedDataIgnored"), std::string::npos);
}

// One transport thread writes a million bytes in random chunks into a small ring;
// the report thread peeks and confirms random amounts. Every byte must arrive
// exactly once and in order.
TEST(TCircularBuffer, OneWriterOneReaderCarryEveryByteInOrder) {
    constexpr std::size_t Total = 1000000;
    const std::string source = Pattern(Total);
    TOVN_Event event;
    TCircularBuffer ring(-1, &event, 4096, true);
    ring.SetResetEventWhenEmpty(false);

    std::atomic<bool> readerFailed{false};
    std::thread writer([&] {
        std::mt19937 rnd(1);
        std::size_t sent = 0;
        while (sent < Total && !readerFailed) {
            const std::size_t n = std::min<std::size_t>(1 + rnd() % 700, Total - sent);
            if (ring.WriteAnsiString(source, static_cast<std::int32_t>(sent + 1),
                                     static_cast<std::int32_t>(n)))
                sent += n;
            else
                std::this_thread::yield();
        }
    });

    std::mt19937 rnd(2);
    std::string received;
    received.reserve(Total);
    std::string chunk;
    while (received.size() < Total) {
        const auto want = static_cast<std::int32_t>(1 + rnd() % 900);
        ring.PeekAnsiString(chunk, want);
        if (chunk.empty()) {
            std::uint8_t b;
            if (ring.PeekChar(b) && ring.Confirm(1))
                received.push_back(static_cast<char>(b));
            else
                event.WaitFor(5);
            continue;
        }
        if (!ring.Confirm(static_cast<std::uint32_t>(chunk.size()))) {
            readerFailed = true;
            break;
        }
        received += chunk;
    }
    writer.join();
    EXPECT_FALSE(readerFailed);
    EXPECT_EQ(ring.GetAmount(), 0u);
    EXPECT_FALSE(ring.GetBufferCleared());
    ASSERT_EQ(received.size(), Total);
    const auto mismatch = std::mismatch(received.begin(), received.end(), source.begin());
    EXPECT_EQ(mismatch.first - received.begin(), static_cast<std::ptrdiff_t>(Total));
}

TEST(TOVN_Event, SetEventIsConsumedByOneWait) {
    TOVN_Event event;
    event.SetEvent();
    // Would run into its long time-out if the set event were not seen at once.
    EXPECT_EQ(event.WaitFor(60000), wrSignaled);
    EXPECT_EQ(event.WaitFor(0), wrTimeout);

    event.SetEvent();
    event.ResetEvent();
    EXPECT_EQ(event.WaitFor(0), wrTimeout);

    // A zero time-out still takes a set event as signaled.
    event.SetEvent();
    EXPECT_EQ(event.WaitFor(0), wrSignaled);
}

TEST(TOVN_Event, WaitEndsAfterTheTimeoutWhenNobodySets) {
    TOVN_Event event;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(event.WaitFor(100), wrTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

TEST(TOVN_Event, AnotherThreadWakesTheWait) {
    TOVN_Event event(nullptr, true, true, "BaseReceiveEvent"); // arguments are ignored
    EXPECT_EQ(event.WaitFor(0), wrTimeout);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        event.SetEvent();
    });
    EXPECT_EQ(event.WaitFor(60000), wrSignaled);
    setter.join();
}

TEST(TOVN_Event, WaitResultTexts) {
    EXPECT_EQ(WaitResultToText(wrSignaled), "Signaled");
    EXPECT_EQ(WaitResultToText(wrTimeout), "Timeout");
    EXPECT_EQ(WaitResultToText(wrAbandoned), "Abandoned");
    EXPECT_EQ(WaitResultToText(wrError), "Error");
}

} // namespace
