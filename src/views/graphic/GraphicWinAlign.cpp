/*
 * Brings two bases of the plot to a common point in time and re-samples base 2 onto the columns of
 * base 1. SetCommonStartPosition takes one snapshot per base, lets FindCommonStart decide and
 * copies the outcome back into the window. CalculateZoom then lends the window's zoom members to
 * CalculateZoomState, which writes one base 2 ring index per column, and ZoomResultArray turns
 * fetched samples into column values through these indices. The balance carried between cycles
 * belongs to one start, so a new start resets it.
 */
#include "views/graphic/GraphicWinAlign.h"

#include <algorithm>

#include "data/PHM_DataManagement.h"
#include "sessions/App_Sessions.h"
#include "views/graphic/GraphicWin.h"

namespace {

const char* Flag(bool value) {
    return value ? "True" : "False";
}

std::string Pair(std::int64_t a, std::int64_t b) {
    return std::to_string(a) + "/" + std::to_string(b);
}

// Masking also brings negative indices back into the ring: 5 - 30 = -25 becomes 2023.
std::int32_t Wrap(std::int32_t index) {
    return index & CAlignRingMask;
}

} // namespace

// Both starts are set to -1 first and written at the very end, so an early return leaves the pair
// without a start and the caller can try again.
std::vector<std::string> FindCommonStart(std::array<TAlignBase, 2>& bases, std::int32_t level,
                                         const TAlignPairing& pairing) {
    std::vector<std::string> lines;
    const std::string head = ".SetCommonStartPosition";
    std::array<std::int64_t, 2> stamps{};
    for (std::size_t b = 0; b < 2; ++b) {
        bases[b].DataX = -1;
        if (bases[b].TimeStamped && level == 0) stamps[b] = bases[b].TimeStampCount;
    }
    if (!pairing.HasSecond) return lines;
    lines.push_back(head + " FSameTimeCountNeeded=" + Flag(pairing.SameTimeCountNeeded) +
                    ", FSameTimestampsNeeded=" + Flag(pairing.SameTimestampsNeeded));

    if (pairing.SameTimeCountNeeded) {
        // One device has no stamps yet while the other has some: the difference is kept as an
        // offset. Counts of 0 and 5 give session 1 the offset 5, and later counts of 3 and 8 still
        // match as 8 and 8. This runs before the returns below, so the offset survives a failed
        // attempt.
        if (stamps[0] == 0 && stamps[1] >= 1) {
            bases[0].TimeCountOffset = static_cast<std::int32_t>(stamps[1]);
            lines.push_back(head + " Session 1 TimeCountOffset=" + std::to_string(bases[0].TimeCountOffset));
        } else if (stamps[1] == 0 && stamps[0] >= 1) {
            bases[1].TimeCountOffset = static_cast<std::int32_t>(stamps[0]);
            lines.push_back(head + " Session 2 TimeCountOffset=" + std::to_string(bases[1].TimeCountOffset));
        }
        stamps[0] += bases[0].TimeCountOffset;
        stamps[1] += bases[1].TimeCountOffset;
    }

    if (pairing.SerialUnknown) {
        lines.push_back(head + " Abbruch Seriennummer unbekannt");
        return lines;
    }
    if (pairing.SameTimestampsNeeded && bases[0].LastTimeStamp != bases[1].LastTimeStamp) {
        lines.push_back(head + " Abbruch verschiedene Timestamps: " +
                        Pair(bases[0].LastTimeStamp, bases[1].LastTimeStamp));
        return lines;
    }
    if (pairing.SameTimeCountNeeded && stamps[0] != stamps[1]) {
        lines.push_back(head + " Abbruch Anzahl Timestamps verschieden: " + Pair(stamps[0], stamps[1]));
        return lines;
    }

    std::array<std::int64_t, 2> count{};
    std::array<std::int64_t, 2> ms{};
    std::array<std::int64_t, 2> interval{};
    for (std::size_t b = 0; b < 2; ++b) {
        const TAlignBase& base = bases[b];
        // A stamped base on level 0 counts from its last stamp, where it will start; otherwise
        // everything stored counts, from the oldest sample on.
        if (!base.HasDataManager)
            count[b] = 0;
        else if (base.TimeStamped && level == 0)
            count[b] = base.NewCountTimeStamp;
        else
            count[b] = base.StoredCount;
        interval[b] = base.IntervalMs;
        ms[b] = count[b] * interval[b];
    }
    if (count[0] <= 0 || count[1] <= 0) {
        lines.push_back(head + " Abbruch keine Daten: anzData=" + Pair(count[0], count[1]));
        return lines;
    }
    lines.push_back(head + ": anzData=" + Pair(count[0], count[1]) + ", ms=" + Pair(ms[0], ms[1]));

    std::array<std::int32_t, 2> dataX{};
    for (std::size_t b = 0; b < 2; ++b) {
        const TAlignBase& base = bases[b];
        dataX[b] = base.TimeStamped && level == 0 ? base.TimeStampIndex : base.OldestIndex;
    }
    // The oldest samples of the longer stretch go. At least one sample stays,
    // which also ends the loop for an interval of 0.
    auto drop = [&](std::size_t b) {
        --count[b];
        dataX[b] = Wrap(dataX[b] + 1);
        ms[b] = interval[b] * count[b];
    };
    const bool stamped1 = bases[0].TimeStamped;
    const bool stamped2 = bases[1].TimeStamped;
    // A stamped base keeps its stamp as the start, so the other one gives way; with two stamped
    // bases nothing is dropped. For 1000 ms in base 1 and 30 samples of 50 ms in base 2, ten go
    // and base 2 starts ten indices later.
    if (stamped1 && !stamped2) {
        while (count[1] > 1 && ms[1] - ms[0] >= interval[1])
            drop(1);
    } else if (!stamped1 && stamped2) {
        // Here a surplus of exactly one interval stays: 30 samples of 50 ms against 1000 ms shrink
        // to 21, not 20.
        while (count[0] > 1 && ms[0] - ms[1] > interval[0])
            drop(0);
    } else if (!stamped1 && !stamped2) {
        if (ms[0] < ms[1]) {
            while (count[1] > 1 && ms[1] - ms[0] > interval[1])
                drop(1);
        } else if (ms[1] < ms[0]) {
            while (count[0] > 1 && ms[0] - ms[1] > interval[0])
                drop(0);
        }
    }
    bases[0].DataX = dataX[0];
    bases[1].DataX = dataX[1];
    return lines;
}

// The new samples of both bases become milliseconds, t1 and t2, which are paid off against each
// other. What is left goes to Carry, so columns that base 2 cannot fill yet are owed to later
// cycles.
TZoomResult CalculateZoomState(TZoomState& state, std::int32_t r, std::int32_t m1, std::int32_t m2,
                               std::int32_t i1, std::int32_t i2) {
    TZoomResult result;
    // An interval of 0 would never use up the time; a millisecond keeps the loops finite.
    i1 = std::max(i1, 1);
    i2 = std::max(i2, 1);
    m1 = std::max(m1, 0);
    m2 = std::max(m2, 0);
    const std::int32_t r0 = Wrap(r);
    r = r0;
    const std::int32_t newCount = m2;
    std::int64_t t1 = static_cast<std::int64_t>(m1) * i1;
    std::int64_t t2 = static_cast<std::int64_t>(m2) * i2;
    // The newest base 2 sample at hand. Without new samples it is the one before the read
    // position, which a sensor then repeats.
    const std::int32_t e = Wrap(r + m2 - 1);
    std::int32_t z = Wrap(state.FirstIndex);
    auto EmitColumn = [&] {
        state.Ring[static_cast<std::size_t>(z)] = r;
        result.Values.push_back(r);
        z = Wrap(z + 1);
        ++result.Columns;
    };
    auto advance = [&] {
        if (r != e) r = Wrap(r + 1);
    };

    if (state.SensorOnCounter && m2 == 0) r = e;

    // Base 2 is the faster one: a gathers time until a column of i1 ms is full, and samples in
    // between are consumed unseen. Take i1=100, i2=50, m1=2, m2=4, r=10 with a column due: index
    // 10 is written at once, 12 after 100 ms, and four samples are consumed. Time then equals i1
    // at a balance of 0, so it restarts at 0 with a column due and the next cycle opens with index
    // 14.
    if (i2 < i1) {
        std::int64_t a = state.Time;
        // A shortage from the last cycle shortens base 2's time. A surplus needs no correction:
        // its samples were not consumed and are counted again in m2.
        if (state.Carry < 0) {
            t2 += state.Carry;
        } else if (a != 0 && !state.ColumnDue && a >= i1) {
            a -= i1;
            state.ColumnDue = true;
        }
        bool even = false;
        while (t1 > 0 && t2 > 0) {
            if (state.ColumnDue) {
                EmitColumn();
                --m1;
                even = t1 == t2;
            }
            state.ColumnDue = false;
            a += i2;
            t1 -= i2;
            t2 -= i2;
            ++result.Consumed;
            advance();
            --m2;
            if (a >= i1 && m1 > 0) {
                EmitColumn();
                a -= i1;
                --m1;
                even = t1 != 0 && t2 != 0;
            }
        }
        // For a sensor the open column is filled up with base 1's time, using samples while there
        // are some, so the curve does not wait for late values.
        if (state.SensorOnCounter && m1 > 0) {
            while (a < i1 && t1 >= 1) {
                a += i2;
                t1 -= i2;
                if (m2 > 0) {
                    ++result.Consumed;
                    --m2;
                    advance();
                }
            }
            if (a >= i1) {
                EmitColumn();
                a -= i1;
            }
        }
        if (state.SensorOnCounter && t2 >= i1) {
            while (t2 >= i2) {
                t2 -= i2;
                ++result.Consumed;
            }
        }
        state.Time = static_cast<std::int32_t>(a);
        state.Carry = static_cast<std::int32_t>(t2 - t1);
        if (even && state.Carry >= 0) {
            if (state.Time == i1) state.Time = 0;
            if (state.Time == 0) state.ColumnDue = true;
        }
    } else {
        // Base 2 is equally fast or slower: a sample is held over several columns, and a is the
        // part of it already shown. With i1=100, i2=300, two columns and one waiting sample per
        // cycle, sample 5 gives two columns and a balance of 100; the next cycle writes its third
        // column, consumes it and owes 100; the one after adds the owed column and writes sample 6
        // three times.
        std::int64_t c = state.Carry;
        std::int64_t a = 0;
        if (c < 0) {
            while (-c >= i1) {
                t1 += i1;
                c += i1;
            }
            if (c < 0) {
                t2 += c;
                a = -c;
            }
        } else if (c > 0) {
            // The held sample is counted in full in m2, so its time is replaced by the unused
            // part: i2=300 and a balance of 100 give a=200.
            t2 = t2 - i2 + c;
            a = i2 - c;
        }
        while (t1 >= 1 && t2 >= 1) {
            a += i1;
            t1 -= i1;
            t2 -= i1;
            EmitColumn();
            if (a >= i2) {
                a -= i2;
                r = Wrap(r + 1);
                ++result.Consumed;
            }
        }
        if (state.SensorOnCounter && t1 > 0) {
            // Past the newest value: repeat the newest one (ring-aware, so a
            // wrap of the positions does not count as being behind).
            if (newCount == 0 || Wrap(r - r0) >= newCount) r = e;
            while (t1 > 0) {
                EmitColumn();
                t1 -= i1;
            }
            t2 = 0;
        }
        if (state.SensorOnCounter && t2 >= i1) {
            while (t2 >= i2) {
                t2 -= i2;
                ++result.Consumed;
            }
        }
        state.Carry = static_cast<std::int32_t>(t2 - t1);
    }
    state.FirstIndex = z;
    if (!result.Values.empty()) {
        // The span is a distance along the ring, not a number of values: 2046, 2047, 0 give 3,
        // while 5, 5, 6 give 2. The caller fetches that many samples.
        const std::int32_t first = result.Values.front();
        std::int32_t last = 0;
        for (const std::int32_t v : result.Values)
            last = std::max(last, Wrap(v - first));
        result.Span = last + 1;
    }
    return result;
}

// The difference is taken on the ring: start 2046 and zoom value 0 pick values[2].
std::vector<double> MapZoomValues(const std::vector<std::int32_t>& zoomValues, std::int32_t start,
                                  const std::vector<double>& values, std::string& error) {
    error.clear();
    std::vector<double> result;
    result.reserve(zoomValues.size());
    for (std::size_t k = 0; k < zoomValues.size(); ++k) {
        const auto index = static_cast<std::size_t>(Wrap(zoomValues[k] - start));
        if (index >= values.size()) {
            error = ".ZoomResultArray failed at i=" + std::to_string(k) +
                    ", laufData=" + std::to_string(index) + ", sollAnz=" + std::to_string(values.size()) +
                    ", FZoomValues[" + std::to_string(k) + "]=" + std::to_string(zoomValues[k]);
            break;
        }
        result.push_back(values[index]);
    }
    return result;
}

namespace {

// One consistent look at a base's data manager: the stamp values are read under
// one hold of its lock, since the report thread moves them together.
TAlignBase ReadAlignBase(const TGraphInfo& info, std::int32_t level) {
    TAlignBase base;
    base.TimeCountOffset = info.TimeCountOffset;
    if (info.Session) base.IntervalMs = info.Session->GetInterval();
    TDataManagement* dm = info.ModeDataManager;
    if (!dm) return base;
    base.HasDataManager = true;
    if (auto* phm = dynamic_cast<TPHM_DataManagement*>(dm)) {
        base.TimeStamped = true;
        struct THold {
            TDataManagement& Dm;
            explicit THold(TDataManagement& dm) : Dm(dm) { Dm.Lock(); }
            ~THold() { Dm.Unlock(); }
        } hold(*phm);
        base.LastTimeStamp = phm->GetLastTimeStamp();
        base.TimeStampCount = phm->GetTimeStampCount();
        base.NewCountTimeStamp = phm->GetNewCountTimeStamp(-1);
        // The mark lies NewCount samples before the write index (the newest
        // sample is the one before it).
        base.TimeStampIndex = Wrap(phm->GetWriteIndex(0) - base.NewCountTimeStamp);
    }
    base.StoredCount = dm->GetSampleCount(-1, level);
    base.OldestIndex = dm->GetSampleStart(level);
    return base;
}

} // namespace

// With no second session FDataX stays at -1 here, and UpdateDisplay then picks base 1's start
// itself.
void TGraphicChild::SetCommonStartPosition() {
    const std::int32_t level = GetSampleLevel();
    std::array<TAlignBase, 2> bases{ReadAlignBase(GraphInfo[1], level), ReadAlignBase(GraphInfo[2], level)};
    for (int b = 1; b <= 2; ++b) {
        FDataX[b][level] = -1;
        const TAlignBase& base = bases[static_cast<std::size_t>(b - 1)];
        if (base.TimeStamped && level == 0) {
            GraphInfo[b].LastTimeStamp = static_cast<std::int32_t>(base.LastTimeStamp);
            DebugLine(".SetCommonStartPosition base=" + std::to_string(b) +
                      ", LastTimeStamp=" + std::to_string(base.LastTimeStamp));
        }
    }
    ZoomCarry = ZoomTime = 0;
    FFirstZoomIndex = 0;
    // The first base 2 sample fills a column at once instead of waiting for i1 ms to pass.
    ZoomColumnDue = true;
    TAlignPairing pairing;
    pairing.HasSecond = GraphInfo[2].Session != nullptr;
    pairing.SerialUnknown = SerialUnknown;
    pairing.SameTimestampsNeeded = FSameTimestampsNeeded;
    pairing.SameTimeCountNeeded = FSameTimeCountNeeded;
    for (const std::string& line : FindCommonStart(bases, level, pairing))
        DebugLine(line);
    if (!pairing.HasSecond) return;
    GraphInfo[1].TimeCountOffset = bases[0].TimeCountOffset;
    GraphInfo[2].TimeCountOffset = bases[1].TimeCountOffset;
    FDataX[1][level] = bases[0].DataX;
    FDataX[2][level] = bases[1].DataX;
    // Zoom entries share base 1's ring indices from here on; Redraw relies on that to find the
    // entry for a base 1 sample.
    if (FDataX[1][level] != -1 && FDataX[2][level] != -1) FFirstZoomIndex = FDataX[1][level];
    DebugLine(".SetCommonStartPosition: FDataX=" + Pair(FDataX[1][level], FDataX[2][level]) +
              ", FPlotX=" + Pair(FPlotX[1][level], FPlotX[2][level]) +
              " FirstZoomIndex=" + std::to_string(FFirstZoomIndex));
}

TZoomResult TGraphicChild::CalculateZoom(std::int32_t m1, std::int32_t m2) {
    const std::int32_t level = GetSampleLevel();
    // Ring, position and balances are bound by reference, so the call moves the window's own state
    // on.
    TZoomState state{ZoomRing, FFirstZoomIndex, ZoomCarry, ZoomTime, ZoomColumnDue, SensorOnCounter};
    const std::int32_t i1 = GraphInfo[1].Session ? GraphInfo[1].Session->GetInterval() : 0;
    const std::int32_t i2 = GraphInfo[2].Session ? GraphInfo[2].Session->GetInterval() : 0;
    TZoomResult result = CalculateZoomState(state, FDataX[2][level], m1, m2, i1, i2);
    FZoomValues = result.Values;
    return result;
}

void TGraphicChild::ZoomResultArray(std::int32_t start) {
    std::string error;
    ResultArray = MapZoomValues(FZoomValues, start, ResultArray, error);
    if (!error.empty()) ErrorLine(error);
}
