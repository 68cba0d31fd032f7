#include "core/CircularStringBuffer.h"

#include <algorithm>

TCircularStringBuffer::TCircularStringBuffer(std::int32_t Capacity, std::int32_t LogId)
    : LogId(LogId), Capacity(std::max<std::int32_t>(Capacity, 1)) {
    Items.resize(static_cast<std::size_t>(this->Capacity));
    Clear();
}

std::int32_t TCircularStringBuffer::Add(const std::string& S) {
    const std::int32_t slot = WriteIndex;
    Items[static_cast<std::size_t>(slot)] = S;
    WriteIndex = WrapIndex(WriteIndex + 1);
    if (Count == Capacity)
        Head = WrapIndex(Head + 1);
    else
        ++Count;
    return slot;
}

void TCircularStringBuffer::Clear() {
    Head = 0;
    WriteIndex = 0;
    Count = 0;
    for (auto& s : Items)
        s.clear();
}

void TCircularStringBuffer::Remove(std::int32_t N) {
    for (std::int32_t n = std::min(N, Count); n > 0; --n) {
        Items[static_cast<std::size_t>(Head)].clear();
        Head = WrapIndex(Head + 1);
        --Count;
    }
}

std::int32_t TCircularStringBuffer::WrapIndex(std::int64_t I) const {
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
    return Items[static_cast<std::size_t>(WrapIndex(static_cast<std::int64_t>(Head) + I))];
}
