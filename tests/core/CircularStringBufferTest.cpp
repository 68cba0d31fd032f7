/*
 * Checks a ring of strings with a fixed capacity: what it holds after adding, removing, clearing
 * and wrapping, how its storage follows the number of held strings, and how it behaves between two
 * threads. Get counts positions from the oldest held string, while Add returns the physical slot
 * it wrote, so the two numberings drift apart once strings are overwritten or removed. A
 * consistent view needs the ring's lock around counting, reading and removing, as the helper and
 * the threaded test show.
 */
#include "core/CircularStringBuffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

using ::testing::ElementsAre;

namespace {

// Copies the strings oldest first. The lock spans the count and the reads, so a writer that also
// takes it cannot shift positions halfway through.
std::vector<std::string> Held(TCircularStringBuffer& ring) {
    std::vector<std::string> held;
    ring.Lock();
    for (std::int32_t i = 0; i < ring.GetCount(); ++i)
        held.push_back(ring.Get(i));
    ring.Unlock();
    return held;
}

TEST(TCircularStringBuffer, FullRingOverwritesTheOldest) {
    TCircularStringBuffer ring(3, 0);
    std::vector<std::int32_t> slots;
    for (const char* s : {"A", "B", "C", "D"})
        slots.push_back(ring.Add(s));
    EXPECT_THAT(slots, ElementsAre(0, 1, 2, 0));
    EXPECT_EQ(ring.GetCount(), 3);
    EXPECT_EQ(ring.Get(0), "B");
    EXPECT_THAT(Held(ring), ElementsAre("B", "C", "D"));
}

TEST(TCircularStringBuffer, RemoveClampsToCountAndAddingContinues) {
    TCircularStringBuffer ring(4, 0);
    for (const char* s : {"A", "B", "C"})
        ring.Add(s);
    ring.Remove(1);
    EXPECT_THAT(Held(ring), ElementsAre("B", "C"));
    ring.Remove(10);
    EXPECT_EQ(ring.GetCount(), 0);
    // Remove moves only the reading end. A, B and C used slots 0 to 2, so the next write lands in
    // slot 3 although the ring is empty, and F wraps to slot 0. Clear, further down, does restart
    // at slot 0.
    EXPECT_EQ(ring.Add("E"), 3);
    EXPECT_EQ(ring.Add("F"), 0);
    EXPECT_THAT(Held(ring), ElementsAre("E", "F"));
    ring.Remove(-1);
    EXPECT_EQ(ring.GetCount(), 2);

    ring.Clear();
    EXPECT_EQ(ring.GetCount(), 0);
    EXPECT_EQ(ring.Add("G"), 0);
}

TEST(TCircularStringBuffer, PositionsOutsideTheHeldStringsGiveEmpty) {
    TCircularStringBuffer ring(3, 0);
    EXPECT_EQ(ring.Get(0), "");
    ring.Add("A");
    ring.Add("B");
    for (std::int32_t i : {-1, 2, 3, 1000})
        EXPECT_EQ(ring.Get(i), "") << i;
    EXPECT_EQ(ring.Get(1), "B");
}

TEST(TCircularStringBuffer, CapacityBelowOneBecomesOneSlot) {
    for (std::int32_t capacity : {0, -5}) {
        TCircularStringBuffer ring(capacity, 0);
        EXPECT_EQ(ring.GetCapacity(), 1);
        EXPECT_EQ(ring.Add("A"), 0);
        EXPECT_EQ(ring.Add("B"), 0);
        EXPECT_THAT(Held(ring), ElementsAre("B"));
        EXPECT_EQ(ring.WrapIndex(-7), 0);
    }
}

TEST(TCircularStringBuffer, WrapIndexBringsAnyIndexIntoRange) {
    TCircularStringBuffer ring(5, 0);
    // The result is never negative: -11 in five slots gives 4, where the C++ % operator would give
    // -1. The last input exceeds 32 bits, so it has to be reduced before it is narrowed.
    const struct {
        std::int64_t in;
        std::int32_t out;
    } cases[] = {{0, 0}, {4, 4}, {5, 0}, {12, 2}, {-1, 4}, {-5, 0}, {-11, 4}, {5000000001LL, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(ring.WrapIndex(c.in), c.out) << c.in;
}

// The log writer keeps rings of 500,000 entries per session and stream; storage
// follows what is held, never the capacity.
TEST(TCircularStringBuffer, StorageFollowsTheHeldStringsUpToTheCapacity) {
    TCircularStringBuffer ring(1000, 0);
    EXPECT_EQ(ring.GetAllocated(), 0);
    for (int i = 0; i < 100; ++i)
        ring.Add(std::to_string(i));
    EXPECT_GE(ring.GetAllocated(), 100);
    EXPECT_LE(ring.GetAllocated(), 200);

    // Removing from the front after a wrap, then growing again, keeps the order.
    ring.Remove(90);
    EXPECT_LE(ring.GetAllocated(), 64);
    for (int i = 100; i < 1500; ++i)
        ring.Add(std::to_string(i));
    // The ten strings left plus 1,400 new ones exceed the capacity, so 500 to 1499 remain and the
    // storage stops at 1,000.
    EXPECT_EQ(ring.GetAllocated(), 1000);
    EXPECT_EQ(ring.GetCount(), 1000);
    EXPECT_EQ(ring.Get(0), "500");
    EXPECT_EQ(ring.Get(999), "1499");

    ring.Remove(998);
    EXPECT_THAT(Held(ring), ElementsAre("1498", "1499"));
    EXPECT_LE(ring.GetAllocated(), 16);
    ring.Clear();
    EXPECT_EQ(ring.GetAllocated(), 0);
}

// A reader that counts, reads and removes under one lock hold sees the strings in
// order, each once; only overwritten ones are missing.
TEST(TCircularStringBuffer, ReaderUnderLockSeesIncreasingSequence) {
    constexpr int Total = 20000;
    TCircularStringBuffer ring(64, 0);
    std::thread writer([&] {
        for (int i = 0; i < Total; ++i) {
            ring.Lock();
            ring.Add(std::to_string(i));
            ring.Unlock();
        }
    });
    int last = -1;
    bool increasing = true;
    // This ends because the final string, 19999, has no successor that could overwrite it. Once it
    // is read, Remove has also emptied the ring.
    while (last < Total - 1) {
        ring.Lock();
        const std::int32_t n = ring.GetCount();
        for (std::int32_t i = 0; i < n; ++i) {
            const int v = std::stoi(ring.Get(i));
            increasing = increasing && v > last;
            last = v;
        }
        ring.Remove(n);
        ring.Unlock();
    }
    writer.join();
    EXPECT_TRUE(increasing);
    EXPECT_EQ(ring.GetCount(), 0);
}

} // namespace
