/*
 * Checks the ring bookkeeping, resets, events and locking of TDataManagement without any measured
 * values. A small subclass runs BaseCreate on construction and counts calls of Reset, and a
 * recorder turns the callbacks into strings, so one comparison covers content and order. Tests
 * advance a level through NextSample and read count, start and write index back. The recorder
 * hooks itself into the engine it is given and must stay in place while that engine can raise
 * events. The tests with threads rely on readers waiting for a lock held elsewhere.
 */
#include "data/App_DataManagement.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "fakes/LogCapture.h"

namespace {

class TTestDM : public TDataManagement {
public:
    // BaseCreate runs in the constructor body, when the object is already a TTestDM and Resets is
    // already 0, so its call of the virtual Reset lands in the override below and is counted. That
    // is why a new object shows Resets == 1.
    explicit TTestDM(int logId = -1, int index = 0, bool isCopy = false) { BaseCreate(logId, index, isCopy); }
    void Reset() override {
        ++Resets;
        TDataManagement::Reset();
    }
    void Fill(int level, int samples) {
        for (int i = 0; i < samples; ++i)
            NextSample(level);
    }
    int Resets = 0;
};

// Records every event as a short text, in the order raised.
struct TEventLog {
    // The handlers keep this and dm by address, so the recorder may be neither moved nor copied
    // while hooked in. It replaces whatever handlers dm had.
    explicit TEventLog(TDataManagement& dm) {
        dm.FOnChannelCount = [this](int code, int value) { Add("count", code, value); };
        dm.FOnReset = [this, &dm](int code, TDataManagement* sender) {
            // A reset event from a sender other than dm becomes "reset?", which makes the string
            // comparison fail and so checks the sender too.
            Add(sender == &dm ? "reset" : "reset?", code, 0);
        };
        dm.FOnScaleFactor = [this](int code, int value) { Add("scale", code, value); };
        dm.FOnError = [this](int code, int sub, const std::string& text) { Add("error " + text, code, sub); };
        dm.FOnWarning = [this](int code, int sub, const std::string& text) {
            Add("warning " + text, code, sub);
        };
    }
    void Add(const std::string& what, int a, int b) {
        Events.push_back(what + "(" + std::to_string(a) + "," + std::to_string(b) + ")");
    }
    std::vector<std::string> Events;
};

TVirtualFactors Row(double first, int at = 0) {
    TVirtualFactors f{};
    f[static_cast<std::size_t>(at)] = first;
    return f;
}

} // namespace

TEST(THistState, TextOfEachLevel) {
    EXPECT_EQ(HistStateToText(hsNone), "hsNone");
    EXPECT_EQ(HistStateToText(hsShort), "hsShort");
    EXPECT_EQ(HistStateToText(hsLong), "hsLong");
    EXPECT_EQ(HistStateToText(3), "hsNone");
    EXPECT_EQ(HistStateToText(-1), "hsNone");
}

TEST(TDataManagement, CreationNamesLogsAndResetsOnce) {
    TLogCapture log;
    TTestDM dm(log.Id(), 2, true);
    EXPECT_EQ(dm.Resets, 1);
    EXPECT_EQ(dm.GetName(), "TDataManagement[2/True]");
    EXPECT_NE(log.Text().find("TDataManagement[2/True].BaseCreate"), std::string::npos);
    EXPECT_EQ(dm.GetSyncMark(), "0");
    for (int level = 0; level < 3; ++level)
        EXPECT_EQ(dm.GetScaleFactor(level), 1);
    dm.BaseSetSessIsCopy(false);
    EXPECT_EQ(dm.GetName(), "TDataManagement[2/False]");
    EXPECT_FALSE(dm.GetIsCopy());
}

TEST(TDataManagement, RingsFillToTheirSizeThenRoll) {
    TTestDM dm;
    dm.Fill(hsNone, 5);
    EXPECT_EQ(dm.GetSampleCount(-1, hsNone), 5);
    EXPECT_EQ(dm.GetSampleStart(hsNone), 0);
    EXPECT_EQ(dm.GetWriteIndex(hsNone), 5);
    EXPECT_EQ(dm.GetSampleCount(-1, hsShort), 0);

    // 5 + (RingSize - 5) entries fill the ring exactly. The write index wraps to 0 and equals the
    // start, as in an empty ring, so the count has to tell the two apart.
    dm.Fill(hsNone, RingSize - 5);
    EXPECT_EQ(dm.GetSampleCount(-1, hsNone), RingSize);
    EXPECT_EQ(dm.GetSampleStart(hsNone), 0);
    EXPECT_EQ(dm.GetWriteIndex(hsNone), 0);

    dm.NextSample(hsNone);
    EXPECT_EQ(dm.GetSampleCount(-1, hsNone), RingSize);
    EXPECT_EQ(dm.GetSampleStart(hsNone), 1);
    EXPECT_EQ(dm.GetWriteIndex(hsNone), 1);

    // Levels outside the three are refused, not indexed.
    dm.NextSample(3);
    dm.NextSample(-1);
    EXPECT_EQ(dm.GetSampleCount(-1, 3), 0);
    EXPECT_EQ(dm.GetWriteIndex(7), 0);
    // Positions wrap at 2048 both ways: 2047 + 3 = 2050 gives 2, and 5 - 6 = -1 gives 2047.
    EXPECT_EQ(TDataManagement::AddRingIndex(2047, 3), 2);
    EXPECT_EQ(TDataManagement::AddRingIndex(5, -6), 2047);
}

TEST(TDataManagement, CountsAfterAPositionOnPartAndFullLevels) {
    TTestDM partial;
    partial.Fill(hsLong, 10);
    TTestDM full;
    full.Fill(hsLong, RingSize + 5); // start 5
    struct TCase {
        TTestDM* Dm;
        int Pos;
        int Expected;
    };
    // A part-filled level counts up to its write index: 10 - 3 = 7. The full one has its newest
    // entry just before 5, so position 2 gives 5 - 2 = 3, while 100 lies ahead and takes a lap: 5
    // - 100 + 2048 = 1953.
    const TCase cases[] = {
        {&partial, 3, 7}, {&partial, 10, 0}, {&full, 2, 3}, {&full, 5, 0}, {&full, 100, 5 - 100 + RingSize},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(c.Dm->GetSampleCountAfter(c.Pos, hsLong), c.Expected) << c.Pos;
        EXPECT_EQ(c.Dm->GetSampleCount(c.Pos, hsLong), c.Expected) << c.Pos;
    }
}

TEST(TDataManagement, NewSampleCountOfAReaderSurvivesResetAndWrap) {
    TTestDM dm;
    dm.Fill(hsNone, 20);
    int reader = 3;
    EXPECT_EQ(dm.GetNewSampleCount(reader, 10, hsNone), 7);
    EXPECT_EQ(reader, 3);

    dm.Fill(hsNone, RingSize);
    // 2068 samples have wrapped the ring, so a reader ahead of the write position is a lap behind:
    // 1 - 2040 + 2048 = 9.
    reader = 2040;
    EXPECT_EQ(dm.GetNewSampleCount(reader, 1, hsNone), 1 - 2040 + RingSize);

    dm.Reset();
    dm.Fill(hsNone, 4);
    // Just 4 entries exist since the reset and 100 is past them, so the position belongs to the
    // old contents: nothing is new, and the reader is put at 4.
    reader = 100;
    EXPECT_EQ(dm.GetNewSampleCount(reader, 4, hsNone), 0);
    EXPECT_EQ(reader, 4);
}

TEST(TDataManagement, OnlyAChangedHeaderAfterTheFirstResets) {
    TLogCapture log;
    TTestDM dm(log.Id());
    dm.Fill(hsNone, 3);
    // The first header is adopted without a reset; the one reset counted is that of creation.
    EXPECT_FALSE(dm.SetHeader(0x2A00));
    EXPECT_EQ(dm.Resets, 1);
    EXPECT_FALSE(dm.SetHeader(0x2A00));
    // The overflow bit is no change of the header.
    EXPECT_FALSE(dm.SetHeader(0xAA00));
    EXPECT_EQ(dm.GetSampleCount(-1, hsNone), 3);
    // Losing 0x2000 is a real change, so the entries go. The log names the old header as 2A00
    // although AA00 was passed last: the top bit is left out.
    EXPECT_TRUE(dm.SetHeader(0x0A00));
    EXPECT_EQ(dm.Resets, 2);
    EXPECT_EQ(dm.GetSampleCount(-1, hsNone), 0);
    EXPECT_NE(log.Text().find(".Base Header changed: old=2A00, new=0A00"), std::string::npos);
    EXPECT_FALSE(dm.SetHeader(0x0A00));
    EXPECT_EQ(dm.Resets, 2);
}

TEST(TDataManagement, ResetRaisesCountThenResetOnlyWhenRingsHeldEntries) {
    TTestDM dm;
    TEventLog events(dm);
    dm.Reset();
    EXPECT_TRUE(events.Events.empty());

    dm.BaseSetChannelCount(5);
    dm.Fill(hsShort, 1);
    events.Events.clear();
    dm.Reset();
    EXPECT_EQ(events.Events, (std::vector<std::string>{"count(2,0)", "reset(3,0)"}));

    // Count changed but rings empty: the count event only.
    dm.BaseSetChannelCount(4);
    events.Events.clear();
    dm.Reset();
    EXPECT_EQ(events.Events, (std::vector<std::string>{"count(2,0)"}));
}

TEST(TDataManagement, EventsArisingUnderTheLockWaitForItsRelease) {
    TTestDM dm;
    TEventLog events(dm);
    dm.BaseSetChannelCount(7);
    dm.Fill(hsNone, 2);
    events.Events.clear();

    // Two holds: the first Unlock leaves one open, so the events still wait. The second hands them
    // out in the order they arose.
    dm.Lock();
    dm.Lock();
    dm.Reset();
    dm.BaseSetScaleFactor(hsShort, 5);
    dm.BaseAddWarning(41, "w");
    dm.Unlock();
    EXPECT_TRUE(events.Events.empty());
    dm.Unlock();
    EXPECT_EQ(events.Events,
              (std::vector<std::string>{"count(2,0)", "reset(3,0)", "scale(1,5)", "warning w(41,0)"}));

    // A handler may hand work to another thread that reads the rings.
    int seen = -1;
    dm.FOnChannelCount = [&](int, int) {
        std::thread reader([&] { seen = dm.GetSampleCount(-1, hsNone); });
        // The handler blocks until the other thread has read. If the event came while the lock was
        // still held, that read would wait for the lock and the join for the read, and the test
        // would hang.
        reader.join();
    };
    dm.Fill(hsNone, 3);
    dm.Lock();
    dm.BaseSetChannelCount(9);
    dm.Unlock();
    EXPECT_EQ(seen, 3);
    // Unbalanced unlocks are ignored.
    dm.Unlock();
    // Shows that the surplus Unlock has not upset the hold count: the lock can still be taken and
    // given back.
    dm.Lock();
    dm.Unlock();
}

TEST(TDataManagement, ANestedHoldKeepsOtherThreadsOutUntilTheLastRelease) {
    TTestDM dm;
    dm.Fill(hsNone, 4);
    dm.Lock();
    dm.Lock();
    dm.Unlock();
    std::atomic<int> seen{-1};
    std::thread reader([&] { seen = dm.GetSampleCount(-1, hsNone); });
    // Gives the reader time to get past the lock if it could. A slow thread start does no harm, as
    // seen is then -1 too.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(seen.load(), -1);
    dm.Unlock();
    reader.join();
    EXPECT_EQ(seen.load(), 4);
    // The other thread's hold, nested too, keeps this one out in turn.
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        dm.Lock();
        dm.Lock();
        held = true;
        while (!release)
            std::this_thread::yield();
        dm.Unlock();
        dm.Unlock();
    });
    // The foreign Unlock below proves something only once holder really has the lock.
    while (!held)
        std::this_thread::yield();
    // Not the holder: its release is ignored and leaves the lock held.
    dm.Unlock();
    std::atomic<bool> done{false};
    // Fill runs in a thread of its own because calling it here would block this one before release
    // is set.
    std::thread second([&] {
        dm.Fill(hsNone, 1);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    release = true;
    holder.join();
    second.join();
    EXPECT_TRUE(done.load());
}

TEST(TDataManagement, ChannelCountAndScaleFactorRaiseOnlyOnChange) {
    TTestDM dm;
    TEventLog events(dm);
    EXPECT_TRUE(dm.BaseSetChannelCount(3));
    EXPECT_FALSE(dm.BaseSetChannelCount(3));
    EXPECT_EQ(dm.GetChannelCount(), 3);
    dm.BaseSetScaleFactor(hsLong, 1);
    dm.BaseSetScaleFactor(hsLong, 10);
    dm.BaseSetScaleFactor(hsLong, 10);
    dm.BaseSetScaleFactor(9, 10);
    EXPECT_EQ(dm.GetScaleFactor(hsLong), 10);
    EXPECT_EQ(events.Events, (std::vector<std::string>{"count(2,3)", "scale(2,10)"}));
}

TEST(TDataManagement, VirtualChannelsAreNumberedUpToTheLastRowWithACoefficient) {
    TLogCapture log;
    TTestDM dm(log.Id());
    EXPECT_EQ(dm.GetVirtualChannelCount(), 0);
    dm.SetVirtualFactors(1, Row(1.0));
    dm.SetVirtualFactors(2, Row(-0.5, 23));
    EXPECT_EQ(dm.GetVirtualChannelCount(), 2);
    // NaN is not equal to 0 and so counts as a coefficient.
    dm.SetVirtualFactors(3, Row(std::numeric_limits<double>::quiet_NaN(), 4));
    EXPECT_EQ(dm.GetVirtualChannelCount(), 3);
    // Row 3 keeps its number when row 2 is emptied: it is still computed in its place.
    dm.SetVirtualFactors(2, Row(0.0));
    EXPECT_EQ(dm.GetVirtualChannelCount(), 3);
    dm.SetVirtualFactors(3, Row(0.0));
    EXPECT_EQ(dm.GetVirtualChannelCount(), 1);
    EXPECT_NE(log.Text().find(".Base GetVirtualChannelCount=1"), std::string::npos);
    dm.SetVirtualFactors(2, Row(-0.5, 23));

    // Rows outside 1..24 are neither written nor read.
    dm.SetVirtualFactors(0, Row(1.0));
    dm.SetVirtualFactors(25, Row(1.0));
    EXPECT_EQ(dm.GetVirtualChannelCount(), 2);
    // Starting from 7.0 shows that reading a row outside the range clears the target instead of
    // leaving it as it was.
    TVirtualFactors got = Row(7.0);
    dm.GetVirtualFactors(25, got);
    EXPECT_EQ(got, TVirtualFactors{});
    dm.GetVirtualFactors(3, got);
    EXPECT_EQ(got, TVirtualFactors{});
    dm.GetVirtualFactors(1, got);
    EXPECT_EQ(got, Row(1.0));
}

TEST(TDataManagement, SyncMarkReturnsToTheDefaultAfterEachStandardSample) {
    TTestDM dm;
    dm.SetSyncMark("1");
    dm.SetDefaultSyncMark("0");
    EXPECT_EQ(dm.GetSyncMark(), "1");
    dm.NextSample(hsShort);
    EXPECT_EQ(dm.GetSyncMark(), "1");
    dm.NextSample(hsNone);
    EXPECT_EQ(dm.GetSyncMark(), "0");
    // A new default carries the mark with it while it still holds the old one.
    dm.SetDefaultSyncMark("S");
    EXPECT_EQ(dm.GetSyncMark(), "S");
    dm.SetSyncMark("1");
    dm.SetDefaultSyncMark("T");
    EXPECT_EQ(dm.GetSyncMark(), "1");
    dm.Reset();
    EXPECT_EQ(dm.GetSyncMark(), "T");
}

TEST(TDataManagement, SamplerLogTypesAreBitsZeroToThirtyOne) {
    TTestDM dm;
    EXPECT_FALSE(dm.IsSamplerLogType(0));
    // Bits 0 and 31 are set. 32 and -1 have to be turned away before a shift, as shifting a 32-bit
    // value by them is undefined.
    dm.SetSamplerLogTypes(0x80000001u);
    struct TCase {
        int Type;
        bool Expected;
    };
    for (const TCase& c :
         {TCase{0, true}, TCase{1, false}, TCase{31, true}, TCase{32, false}, TCase{-1, false}})
        EXPECT_EQ(dm.IsSamplerLogType(c.Type), c.Expected) << c.Type;
}

TEST(TDataManagement, MessagesAreLoggedThenRaised) {
    TLogCapture log;
    TTestDM dm(log.Id(), 1);
    TEventLog events(dm);
    dm.BaseAddError(31, "Data Loss");
    dm.BaseAddWarning(41, "Clock");
    EXPECT_EQ(events.Events, (std::vector<std::string>{"error Data Loss(31,0)", "warning Clock(41,0)"}));
    const std::string text = log.Text();
    EXPECT_NE(text.find("ERROR: TDataManagement[1/False].BaseAddError: Data Loss"), std::string::npos);
    EXPECT_NE(text.find("TDataManagement[1/False].BaseAddWarning: Clock"), std::string::npos);
}
