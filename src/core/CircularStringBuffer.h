#pragma once

// Ring of strings between the data managers and the log writer, with a fixed
// capacity. A full ring overwrites its oldest string, so a stalled reader loses old
// samples instead of blocking the writer.
//
// Storage grows as the ring fills and shrinks again as it empties: the log writer
// keeps several rings of 500,000 entries per session, nearly all of them nearly
// empty.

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

    // The storage slot the string went to.
    std::int32_t Add(const std::string& S);
    // Empties the ring and frees its storage.
    void Clear();
    // Drops up to N strings from the oldest end; N below 1 changes nothing.
    void Remove(std::int32_t N);
    std::int32_t WrapIndex(std::int64_t I) const;

    // Several calls in a row see one state between Lock and Unlock; each call also
    // locks on its own.
    void Lock();
    void Unlock();
    std::int32_t GetCount();
    // I = 0 is the oldest; empty outside 0 .. Count - 1.
    std::string Get(std::int32_t I);

    std::int32_t GetCapacity() const { return Capacity; }
    // Strings the storage can hold without growing (test and debug use).
    std::int32_t GetAllocated();

private:
    void Resize(std::size_t size);

    std::int32_t LogId;
    // Re-entrant: GetCount and Get lock again inside an owner's Lock/Unlock.
    std::recursive_mutex FLock;
    // Ring storage of Items.size() slots (0 until the first Add, at most Capacity).
    std::vector<std::string> Items;
    std::int32_t Capacity;
    std::int32_t Head = 0;
    std::int32_t Count = 0;
    const std::string Default;
};
