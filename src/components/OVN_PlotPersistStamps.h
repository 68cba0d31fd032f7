#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// When the owner's persistence pictures changed. Every writer takes a new
// time from Clock: a write to some columns stamps them with it, any other
// change (clear, new buffers) stamps all of them through AllChanged.
struct TOVN_PlotPersistStamps {
    std::uint64_t Clock = 0;
    std::uint64_t AllChanged = 0;
    // Time of the last write per column; a column without one was last
    // changed at AllChanged.
    std::vector<std::uint64_t> Column;

    void TouchAll() { AllChanged = ++Clock; }
    // Starts a write: the time its columns are stamped with.
    std::uint64_t BeginWrite() { return ++Clock; }
    void Stamp(std::size_t column, std::uint64_t time) {
        if (column >= Column.size()) Column.resize(column + 1, AllChanged);
        Column[column] = time;
    }
};
