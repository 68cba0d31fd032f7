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

double TPairMoves::Usual() const {
    std::array<double, CKept> values{};
    for (std::size_t k = 0; k < FKeptCount; ++k)
        values[k] = FKept[k].Own;
    return Median(values, FKeptCount);
}

double TPairMoves::UsualRelative() const {
    std::array<double, CKept> values{};
    for (std::size_t k = 0; k < FKeptCount; ++k)
        values[k] = FKept[k].Relative;
    return Median(values, FKeptCount);
}

double TPairMoves::Moved() const {
    double moved = 0;
    for (const TMove& move : FMoves)
        moved += move.Shift;
    return moved;
}

double TPairMoves::Limit() const {
    return std::max(Usual(), FOnTime) + FTimes.Wait;
}

bool TPairMoves::Pausing() const {
    return FRunCount > 0 && FRunPause;
}

bool TPairMoves::WaitUntil(double& lateness) const {
    if (!FKnown) return false;
    lateness = Limit();
    return true;
}

double TPairMoves::Scatter() const {
    // From one sample to the next, as the links and the machine jitter; a
    // clock at another rate or a link that slowly drains adds nearly nothing
    // here.
    std::array<double, CKept> steps{};
    std::size_t count = 0;
    for (std::size_t k = 1; k < FKeptCount; ++k) {
        const double newer = FKept[(FKeptNext + CKept - k) % CKept].Own;
        const double older = FKept[(FKeptNext + CKept - k - 1) % CKept].Own;
        steps[count++] = std::abs(newer - older);
    }
    return std::max(std::max(FTimes.Interval, FTimes.MainInterval) / 2, 3 * Median(steps, count));
}

void TPairMoves::Keep(const TSample& sample) {
    FKept[FKeptNext] = sample;
    FKeptNext = (FKeptNext + 1) % CKept;
    FKeptCount = std::min(FKeptCount + 1, CKept);
}

void TPairMoves::TakeRun() {
    FKeptCount = 0;
    FKeptNext = 0;
    for (std::size_t k = 0; k < FRunCount; ++k)
        Keep(FRun[k]);
    FRunCount = 0;
}

double TPairMoves::Steps(double step) const {
    // Its clock stood still: by as many of its intervals as the pause is long.
    // Where its measuring kept its place on the grid, by whole intervals;
    // where it moved (a serving program's simulator that hung goes on at
    // another instant of its cycle), the lines nearest by arrival.
    const double interval = FTimes.Interval;
    const double steps = step / interval;
    if (std::abs(steps - std::round(steps)) < 0.25) return std::round(steps) * interval;
    const double relative = UsualRelative();
    return (std::round((relative + step) / interval) - std::round(relative / interval)) * interval;
}

void TPairMoves::Push(double shift, double before, double after) {
    if (FMoves.size() == CMovesKept) FMoves.erase(FMoves.begin());
    FMoves.push_back({shift, before, after, std::max(0.0, before - FOnTime)});
    FOnTime += shift;
}

void TPairMoves::Shifted(double shift) {
    for (std::size_t k = 0; k < FKeptCount; ++k)
        FKept[k].Relative -= shift;
    for (std::size_t k = 0; k < FRunCount; ++k)
        FRun[k].Relative -= shift;
}

double TPairMoves::Settle() {
    const double usual = Usual();
    const double wait = FTimes.Wait;
    double shift = 0;
    // A link drains only what it holds: a fall no more than the lateness it
    // had before the move (beyond on time) may be that delay going.
    const double scatter = Scatter();
    while (!FMoves.empty() && usual <= FMoves.back().Before + wait &&
           FMoves.back().After - usual > FMoves.back().Held + scatter) {
        shift -= FMoves.back().Shift;
        FOnTime -= FMoves.back().Shift;
        FMoves.pop_back();
    }
    if (shift == 0 && !FMoves.empty() && usual < FMoves.back().After - wait) {
        TMove& move = FMoves.back();
        const double cut =
            std::min(move.Shift, std::round((move.After - usual) / FTimes.Interval) * FTimes.Interval);
        if (cut > 0) {
            move.Shift -= cut;
            move.After -= cut;
            FOnTime -= cut;
            shift -= cut;
            if (move.Shift <= 1e-9) FMoves.pop_back();
        }
    }
    if (usual - FOnTime > CMaxLate) {
        const double bound = std::round((usual - FOnTime) / FTimes.Interval) * FTimes.Interval;
        if (bound > 0) {
            Push(bound, FOnTime, usual);
            shift += bound;
        }
    }
    if (shift != 0) Shifted(shift);
    return shift;
}

TPairMoves::TDecision TPairMoves::Note(double own, double relative, const TTimes& times) {
    FTimes = times;
    TDecision decision;
    if (!FKnown) {
        // Its samples are judged from on time first: one that comes after a
        // pause before it was aligned is late as a paused clock's.
        FKnown = true;
        FOnTime = own - relative;
        Keep({FOnTime, 0});
    }
    TSample sample{own, relative};
    for (int pass = 0; pass < 2; ++pass) {
        const double scatter = Scatter();
        if (std::abs(own - Usual()) <= scatter) {
            // At its level: a run that left it was only late.
            FRunCount = 0;
            Keep(sample);
            const double shift = Settle();
            if (shift != 0) decision.Lateness = UsualRelative() + shift;
            decision.Shift += shift;
            return decision;
        }
        if (FRunCount == 0) break;
        // Later ones belong to a pause's run, however unevenly they come; to
        // another run, those that agree with it.
        if (FRunPause ? own >= FRunLeast - scatter && own <= FRunLeast + FTimes.Wait && own > Limit()
                      : std::max(FRunMost, own) - std::min(FRunLeast, own) <= scatter)
            break;
        // Off the run: a run that held a level is the usual one just before
        // this; fewer samples were only late. A pause's is begun afresh (or
        // ends within the wait): those before were held back by the link, or
        // another pause followed them before their own was decided.
        if (FRunPause || FRunCount < CLevelSamples) {
            FRunCount = 0;
            break;
        }
        sample.Relative -= Conclude(decision);
    }
    // A run whose newest sample fell is draining a bunch: it holds no level
    // yet, however many samples it has.
    bool falling = false;
    if (FRunCount == 0) {
        FRunLeast = FRunMost = own;
        FRunPause = own > Limit();
        decision.PauseStarts = FRunPause;
    } else {
        falling = own < FRun[FRunCount - 1].Own - Scatter();
    }
    FRunLeast = std::min(FRunLeast, own);
    FRunMost = std::max(FRunMost, own);
    // The newest CRunSamples of it are kept.
    if (FRunCount == CRunSamples) {
        std::move(FRun.begin() + 1, FRun.end(), FRun.begin());
        --FRunCount;
    }
    FRun[FRunCount++] = sample;
    if (FRunCount == CRunSamples && !falling) Conclude(decision);
    return decision;
}

double TPairMoves::Conclude(TDecision& decision) {
    double shift = 0;
    if (FRunPause) {
        // A pause moves the pairs by its least lateness beyond the usual.
        std::array<double, CRunSamples> owns{};
        std::array<double, CRunSamples> relatives{};
        for (std::size_t k = 0; k < FRunCount; ++k) {
            owns[k] = FRun[k].Own;
            relatives[k] = FRun[k].Relative;
        }
        decision.Lateness = Median(relatives, FRunCount);
        const double usual = Usual();
        shift = Steps(FRunLeast - usual);
        if (shift > 0) {
            Push(shift, usual, Median(owns, FRunCount));
            Shifted(shift);
        } else {
            shift = 0;
        }
    }
    TakeRun();
    const double settled = Settle();
    if (settled != 0 && shift == 0) decision.Lateness = UsualRelative() + settled;
    shift += settled;
    decision.Shift += shift;
    return shift;
}
