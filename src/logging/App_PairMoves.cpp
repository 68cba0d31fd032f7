#include "logging/App_PairMoves.h"

#include <algorithm>
#include <cmath>

namespace {

// The middle value; 0 for none.
template <typename TValues> double Median(TValues values, std::size_t count) {
    if (count == 0) return 0;
    auto first = values.begin();
    auto last = first + static_cast<std::ptrdiff_t>(count);
    const auto middle = first + static_cast<std::ptrdiff_t>(count / 2);
    std::nth_element(first, middle, last);
    if (count % 2 == 1) return *middle;
    return (*middle + *std::max_element(first, middle)) / 2;
}

} // namespace

double TPairMoves::OnTime() const {
    return Median(FKept, FKeptCount);
}

double TPairMoves::Moved() const {
    double moved = 0;
    for (const double move : FMoves)
        moved += move;
    return moved;
}

double TPairMoves::Scatter(const TTimes& times) const {
    // From one sample to the next, as the links and the machine jitter; a
    // clock at another rate or a link that slowly gets faster adds nearly
    // nothing here.
    std::array<double, CKept> steps{};
    std::size_t count = 0;
    for (std::size_t k = 1; k < FKeptCount; ++k) {
        const double newer = FKept[(FKeptNext + CKept - k) % CKept];
        const double older = FKept[(FKeptNext + CKept - k - 1) % CKept];
        steps[count++] = std::abs(newer - older);
    }
    return std::max(std::max(times.Interval, times.MainInterval) / 2, 3 * Median(steps, count));
}

void TPairMoves::KeepOnTime(double lateness) {
    FKept[FKeptNext] = lateness;
    FKeptNext = (FKeptNext + 1) % CKept;
    FKeptCount = std::min(FKeptCount + 1, CKept);
}

void TPairMoves::RestartOnTime(double shift) {
    FKeptCount = 0;
    FKeptNext = 0;
    for (std::size_t k = 0; k < FRunCount; ++k)
        KeepOnTime(FRunLate[k] - shift);
}

TPairMoves::TDecision TPairMoves::Note(double lateness, const TTimes& times) {
    TDecision decision;
    const double onTime = OnTime();
    const double scatter = Scatter(times);
    const TRun kind = lateness > times.Wait                                              ? TRun::Late
                      : !FMoves.empty() && FKeptCount > 0 && lateness < onTime - scatter ? TRun::Early
                                                                                         : TRun::None;
    if (kind == TRun::None) {
        FRun = TRun::None;
        FRunCount = 0;
        KeepOnTime(lateness);
        return decision;
    }
    // Off its line: steadily so, over a whole run, or only late.
    if (kind != FRun || FRunCount == 0 ||
        std::max(FRunMost, lateness) - std::min(FRunLeast, lateness) > scatter) {
        FRun = kind;
        FRunCount = 0;
        FRunLeast = FRunMost = lateness;
        decision.RunStarts = true;
    }
    FRunLeast = std::min(FRunLeast, lateness);
    FRunMost = std::max(FRunMost, lateness);
    FRunLate[FRunCount++] = lateness;
    if (FRunCount < CRunSamples) return decision;

    const double level = Median(FRunLate, FRunCount);
    decision.Lateness = level;
    decision.OnTime = onTime;
    const double interval = times.Interval;
    if (kind == TRun::Late) {
        // Its clock stood still: by as many of its intervals as the samples
        // came later than on time. Where its measuring kept its place on the
        // grid, by whole intervals; where it moved (a serving program's
        // simulator that hung goes on at another instant of its cycle), the
        // sample nearest by arrival is paired.
        const double steps = (level - onTime) / interval;
        const double shift = std::abs(steps - std::round(steps)) < 0.25
                                 ? std::round(steps) * interval
                                 : (std::round(level / interval) - std::round(onTime / interval)) * interval;
        if (shift > 0) {
            if (FMoves.size() == CMovesKept) FMoves.erase(FMoves.begin());
            FMoves.push_back(shift);
        }
        decision.Shift = std::max(shift, 0.0);
    } else {
        // A link that had queued them drained: the moves go back, newest
        // first, each wholly where the samples then come within a line's wait.
        // Where none does, a link that got faster within the wait moves
        // nothing: the run is on time from now on.
        double back = 0;
        double left = level;
        while (!FMoves.empty() && left + FMoves.back() <= times.Wait) {
            left += FMoves.back();
            back += FMoves.back();
            FMoves.pop_back();
        }
        const double early = onTime - level;
        if (back == 0 && !FMoves.empty() && early > times.Wait) {
            // Still later than a line waits without the move: the rest stands
            // as a paused clock's.
            back = std::min(FMoves.back(), std::round(early / interval) * interval);
            FMoves.back() -= back;
            if (FMoves.back() <= 0) FMoves.pop_back();
        }
        decision.Shift = -back;
    }
    RestartOnTime(decision.Shift);
    FRun = TRun::None;
    FRunCount = 0;
    return decision;
}
