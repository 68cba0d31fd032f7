/*
 * Keeps strings in a vector used as a ring: Head is the slot of the oldest, and the others follow
 * it modulo the vector's size. Add enlarges the vector through Resize and overwrites only at full
 * capacity; Remove drops from Head and may give storage back through the same Resize. Resize takes
 * no lock itself, so it must be called with FLock held, as both do.
 */
#include "core/CircularStringBuffer.h"

#include <algorithm>

namespace {

// Storage below this is never shrunk: small rings stay put.
constexpr std::size_t CMinStorage = 16;

} // namespace

TCircularStringBuffer::TCircularStringBuffer(std::int32_t Capacity, std::int32_t LogId)
    : LogId(LogId), Capacity(std::max<std::int32_t>(Capacity, 1)) {}

std::int32_t TCircularStringBuffer::Add(const std::string& S) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    const auto capacity = static_cast<std::size_t>(Capacity);
    // Doubles up to the capacity: with a capacity of 100 the storage goes 0, 16, 32, 64, 100.
    if (static_cast<std::size_t>(Count) == Items.size() && Items.size() < capacity)
        Resize(std::min(capacity, std::max(CMinStorage, Items.size() * 2)));
    const auto size = static_cast<std::int64_t>(Items.size());
    std::int32_t slot;
    // Count never exceeds the storage, so at this point the storage has all Capacity slots; the
    // oldest one is reused and Count stays.
    if (Count == Capacity) {
        slot = Head;
        Head = static_cast<std::int32_t>((Head + 1) % size);
    } else {
        slot = static_cast<std::int32_t>((Head + static_cast<std::int64_t>(Count)) % size);
        ++Count;
    }
    Items[static_cast<std::size_t>(slot)] = S;
    return slot;
}

void TCircularStringBuffer::Clear() {
    std::lock_guard<std::recursive_mutex> g(FLock);
    std::vector<std::string>().swap(Items);
    Head = 0;
    Count = 0;
}

void TCircularStringBuffer::Remove(std::int32_t N) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (N <= 0 || Count == 0) return;
    const std::int32_t n = std::min(N, Count);
    const auto size = static_cast<std::int64_t>(Items.size());
    for (std::int32_t i = 0; i < n; ++i) {
        // Assigning an empty string keeps the old buffer; swapping frees it.
        std::string().swap(Items[static_cast<std::size_t>(Head)]);
        Head = static_cast<std::int32_t>((Head + 1) % size);
    }
    Count -= n;
    std::size_t target = Items.size();
    // Shrinking waits for a quarter, not a half, so the result has free slots and alternating Add
    // and Remove calls do not resize each time: 64 slots holding 16 strings become 32.
    while (target > CMinStorage && static_cast<std::size_t>(Count) <= target / 4)
        target /= 2;
    // Halving 100 slots of an empty ring gives 50, 25, 12, raised here to 16. A ring of 10 slots
    // also gets 16, which fails the next test and leaves it alone.
    target = std::max(target, CMinStorage);
    if (target < Items.size()) Resize(target);
}

// Moves the held strings to the front of a storage of the given size.
void TCircularStringBuffer::Resize(std::size_t size) {
    std::vector<std::string> items(size);
    const auto old = static_cast<std::int64_t>(Items.size());
    for (std::int32_t i = 0; i < Count; ++i)
        items[static_cast<std::size_t>(i)] = std::move(Items[static_cast<std::size_t>((Head + i) % old)]);
    Items.swap(items);
    Head = 0;
}

std::int32_t TCircularStringBuffer::WrapIndex(std::int64_t I) const {
    // The remainder takes the sign of I: with a capacity of 10, -3 gives -3 and then 7.
    const std::int64_t r = I % Capacity;
    return static_cast<std::int32_t>(r < 0 ? r + Capacity : r);
}

void TCircularStringBuffer::Lock() {
    FLock.lock();
}

void TCircularStringBuffer::Unlock() {
    FLock.unlock();
}

std::int32_t TCircularStringBuffer::GetCount() {
    std::lock_guard<std::recursive_mutex> g(FLock);
    return Count;
}

std::string TCircularStringBuffer::Get(std::int32_t I) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (I < 0 || I >= Count) return Default;
    return Items[static_cast<std::size_t>((Head + static_cast<std::int64_t>(I)) % Items.size())];
}

std::int32_t TCircularStringBuffer::GetAllocated() {
    std::lock_guard<std::recursive_mutex> g(FLock);
    return static_cast<std::int32_t>(Items.size());
}
