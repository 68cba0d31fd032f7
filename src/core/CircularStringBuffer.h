#pragma once

// Fixed-capacity ring of strings between the data managers and the log writer.
// A full ring overwrites its oldest string, so a stalled reader loses old samples
// instead of blocking the writer.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class TCircularStringBuffer {
public:
    // A capacity below 1 is taken as 1: the index wrapping needs a slot.
    TCircularStringBuffer(std::int32_t Capacity, std::int32_t LogId);
    TCircularStringBuffer(const TCircularStringBuffer&) = delete;
    TCircularStringBuffer& operator=(const TCircularStringBuffer&) = delete;

    // Add, Remove and Clear do not lock: the owner calls them between Lock and
    // Unlock (or under its own lock that also covers its reads).
    std::int32_t Add(const std::string& S);
    void Clear();
    void Remove(std::int32_t N);
    std::int32_t WrapIndex(std::int64_t I) const;

    void Lock();
    void Unlock();
    std::int32_t GetCount();
    // I = 0 is the oldest; empty outside 0 .. Count - 1.
    std::string Get(std::int32_t I);

    std::int32_t GetCapacity() const { return Capacity; }

private:
    std::int32_t LogId;
    // Re-entrant: GetCount and Get lock again inside an owner's Lock/Unlock.
    std::recursive_mutex FLock;
    std::vector<std::string> Items;
    std::int32_t Capacity;
    std::int32_t Head = 0;
    std::int32_t WriteIndex = 0;
    std::int32_t Count = 0;
    const std::string Default;
};
