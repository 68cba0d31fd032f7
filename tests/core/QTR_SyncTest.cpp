/*
 * Checks the queue that carries TMainSyncData records from any thread to the one that handles
 * them. AddSync takes ownership of a record, logs it and appends it; TakeSync hands the oldest one
 * back, or null when there is none. The queue is shared by the whole process and exists between
 * CreateSyncList and FreeSyncList, so each test opens it for itself. A record may point to a
 * TSyncSender, and the records of a sender disappear when that sender is destroyed.
 */
#include "core/QTR_Sync.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fakes/DebugLogCapture.h"

namespace {

// Gives fixed answers for the two values that ToString prints as "Session 2/False". Removing the
// queued records on destruction is left to the base class.
class TTestSender : public TSyncSender {
public:
    TTestSender(std::int32_t index, bool isCopy) : FIndex(index), FIsCopy(isCopy) {}
    std::int32_t GetSyncIndex() const override { return FIndex; }
    bool GetSyncIsCopy() const override { return FIsCopy; }

private:
    std::int32_t FIndex;
    bool FIsCopy;
};

// Sender is a plain pointer that the record does not own, so it must outlive the record or be
// withdrawn from the queue.
std::unique_ptr<TMainSyncData> Record(std::int32_t what, std::int32_t code, std::int32_t aInt,
                                      TSyncSender* sender = nullptr) {
    auto r = std::make_unique<TMainSyncData>();
    r->What = what;
    r->Code = code;
    r->aInt = aInt;
    r->Sender = sender;
    return r;
}

// The queue exists for the lifetime of the object, as while the main window lives.
class TSyncQueue {
public:
    TSyncQueue() { CreateSyncList(); }
    ~TSyncQueue() { FreeSyncList(); }
    // A copy would free the shared queue a second time.
    TSyncQueue(const TSyncQueue&) = delete;
    TSyncQueue& operator=(const TSyncQueue&) = delete;
};

} // namespace

TEST(TMainSyncData, ToStringNamesKindAndSender) {
    TTestSender original(2, false);
    TTestSender copy(3, true);
    struct TCase {
        std::int32_t What;
        TSyncSender* Sender;
        const char* Expected;
    };
    // Kinds outside the known ones, here 0 and 22, are printed with their number instead of
    // failing. The gap between the two commas is a text field that these records leave empty.
    const TCase cases[] = {
        {1, nullptr, "TMainSyncData DataReset Code=5, aInt=-7, , Sender=nil"},
        {11, &original, "TMainSyncData PHM only Code=5, aInt=-7, , Sender=Session 2/False"},
        {21, &copy, "TMainSyncData Devices Code=5, aInt=-7, , Sender=Session 3/True"},
        {0, nullptr, "TMainSyncData Unknown what=0 Code=5, aInt=-7, , Sender=nil"},
        {22, nullptr, "TMainSyncData Unknown what=22 Code=5, aInt=-7, , Sender=nil"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Record(c.What, 5, -7, c.Sender)->ToString(), c.Expected);
    EXPECT_EQ(SyncWhatToText(16), "Clock Precedence");
    EXPECT_EQ(SyncWhatToText(20), "PPI");
}

TEST(QTR_Sync, RecordsFromSeveralThreadsAreHandledOnceInPostingOrder) {
    TDebugLogCapture log; // "Sync" is on by default: every post is also logged
    TSyncQueue queue;
    constexpr int CThreads = 4;
    constexpr int CPerThread = 1500;
    std::vector<std::thread> posters;
    for (int t = 0; t < CThreads; ++t)
        posters.emplace_back([t] {
            // What runs from 1 to 22 and is derived from i, so the receiver can recompute it and
            // notice a mixed-up record. Code names the thread and aInt the position within it.
            for (int i = 0; i < CPerThread; ++i)
                AddSync(Record(1 + i % 22, t, i));
        });

    // The GUI side drains while the posters run, taking one record at a time.
    std::vector<int> next(CThreads, 0);
    int handled = 0;
    while (handled < CThreads * CPerThread) {
        std::unique_ptr<TMainSyncData> r = TakeSync();
        // Null only means that the queue is empty at this moment; the posters may still be
        // running, so the loop counts records instead of stopping here.
        if (!r) {
            std::this_thread::yield();
            continue;
        }
        // Code is used as an index below, so its range is checked first.
        ASSERT_GE(r->Code, 0);
        ASSERT_LT(r->Code, CThreads);
        // Order is only fixed within one thread, as the threads interleave freely. A lost, doubled
        // or swapped record breaks the count of its own thread.
        ASSERT_EQ(r->aInt, next[static_cast<std::size_t>(r->Code)]) << "thread " << r->Code;
        ASSERT_EQ(r->What, 1 + r->aInt % 22);
        ++next[static_cast<std::size_t>(r->Code)];
        ++handled;
    }
    for (std::thread& p : posters)
        p.join();
    EXPECT_EQ(TakeSync(), nullptr);
    EXPECT_EQ(SyncCount(), 0u);
    EXPECT_TRUE(log.Contains("QTR_Sync.AddSync TMainSyncData Unknown what=22 Code=3, aInt=21, , Sender=nil"));
}

TEST(QTR_Sync, SingleThreadKeepsPostingOrderAndCount) {
    TSyncQueue queue;
    for (int i = 0; i < 5; ++i)
        AddSync(Record(6, i, 10 * i));
    EXPECT_EQ(SyncCount(), 5u);
    for (int i = 0; i < 5; ++i) {
        auto r = TakeSync();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->Code, i);
        // A handler may post again: nothing is locked while it runs.
        if (i == 0) AddSync(Record(9, 99, 0));
    }
    // The record posted from inside the loop was queued behind the four still waiting, so it comes
    // out last.
    auto last = TakeSync();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->Code, 99);
    EXPECT_EQ(SyncCount(), 0u);
}

TEST(QTR_Sync, RecordsOfAFreedSenderAreNeverHandled) {
    TSyncQueue queue;
    TTestSender kept(1, false);
    {
        TTestSender freed(0, false);
        AddSync(Record(1, 1, 0, &freed));
        AddSync(Record(3, 2, 0, &kept));
        AddSync(Record(6, 3, 0, &freed));
        // This record has no sender and must survive. When the block ends, codes 1 and 3 go with
        // their sender, and codes 2 and 4 remain in their order.
        AddSync(Record(21, 4, 0));
        EXPECT_EQ(SyncCount(), 4u);
    }
    EXPECT_EQ(SyncCount(), 2u);
    auto first = TakeSync();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Sender, &kept);
    EXPECT_EQ(first->ToString(), "TMainSyncData ChannelCount Code=2, aInt=0, , Sender=Session 1/False");
    auto second = TakeSync();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Sender, nullptr);
    EXPECT_EQ(TakeSync(), nullptr);
}

TEST(QTR_Sync, QueuedRecordsGoWithTheQueueAndLaterPostsAreDropped) {
    TDebugLogCapture log;
    // Called directly instead of through TSyncQueue, because the test goes on after the queue has
    // been freed.
    CreateSyncList();
    // Outlives the queue, so its destruction also has to work when there is no queue left to
    // search.
    TTestSender sender(0, false);
    AddSync(Record(1, 0, 0, &sender));
    AddSync(Record(2, 0, 0, &sender));
    FreeSyncList(); // the sanitizer's leak check sees whether they were freed
    EXPECT_EQ(SyncCount(), 0u);
    EXPECT_EQ(TakeSync(), nullptr);

    // A late post is not an exception: the record is freed, and an error line says what was lost.
    AddSync(Record(7, 4, 0));
    EXPECT_EQ(SyncCount(), 0u);
    EXPECT_TRUE(log.Contains("ERROR: QTR_Sync.AddSync without queue, dropped: TMainSyncData Mode Code=4"));
}

TEST(QTR_Sync, PostsAreLoggedOnlyWhileTheSyncCategoryIsOn) {
    TSyncQueue queue;
    {
        TDebugLogCapture log("Sync=False\n");
        AddSync(Record(10, 1, 2));
        EXPECT_FALSE(log.Contains("QTR_Sync.AddSync"));
    }
    TDebugLogCapture log;
    AddSync(Record(10, 1, 2));
    EXPECT_TRUE(log.Contains("QTR_Sync.AddSync TMainSyncData ReSync Code=1, aInt=2, , Sender=nil"));
    // Both records are queued. The category switches only the logging, never the posting.
    EXPECT_EQ(SyncCount(), 2u);
}
