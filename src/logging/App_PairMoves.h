#pragma once

// When a contribution's pairs with the first contribution's lines move, by one
// rule over how late its samples come for their lines.
//
// Each sample comes some time after its line's main sample: its lateness.
// While the samples come about as late as they did, the on-time lateness
// follows them; a link that gets slower or faster within a line's wait, or a
// clock at another rate, thus moves nothing. A steady run of samples later
// than a line waits is a clock that paused: the pairs move by as much as they
// came later than on time. A steady run earlier than on time by more than the
// stream's own scatter, after such moves, is a link that had queued them and
// drained: the moves are taken back, newest first, each wholly where the
// lateness left is within a line's wait; where none is and the samples came
// earlier by more than a line's wait, the newest one by as much. Any other
// change is the link's: the lateness of the run is the new on-time one.

#include <array>
#include <cstddef>
#include <vector>

class TPairMoves {
public:
    // Seconds. Interval: the stream's own; MainInterval: the first
    // contribution's; Wait: how late a line waits for the stream's samples.
    struct TTimes {
        double Interval = 1;
        double MainInterval = 1;
        double Wait = 10;
    };
    // What one sample decided.
    struct TDecision {
        // It begins a run of samples off their lines.
        bool RunStarts = false;
        // The pairs move by this many seconds: later for a paused clock, back
        // (below 0) for a drained link; 0 none.
        double Shift = 0;
        // How late the run came, and how late samples on time came before it.
        double Lateness = 0;
        double OnTime = 0;
    };

    // Samples in a row that make a steady run; fewer, and they were only late.
    static constexpr std::size_t CRunSamples = 10;

    TDecision Note(double lateness, const TTimes& times);
    // A run of samples later than a line waits is under way: they may be a
    // paused clock's, and pair by the old count only when that is decided.
    bool Pausing() const { return FRun == TRun::Late && FRunCount > 0; }
    // How late its samples on time come (0 while none has come).
    double OnTime() const;
    // The moves made for lateness and not taken back, in seconds.
    double Moved() const;
    // Aligned afresh: nothing of before holds.
    void Clear() { *this = TPairMoves(); }

private:
    enum class TRun { None, Late, Early };
    // How far the samples on time scatter about their lateness.
    double Scatter(const TTimes& times) const;
    void KeepOnTime(double lateness);
    // On time from now on: the run's lateness less the move.
    void RestartOnTime(double shift);

    // The lateness of the newest samples on time; the newest at FKeptNext - 1.
    static constexpr std::size_t CKept = 2 * CRunSamples;
    std::array<double, CKept> FKept{};
    std::size_t FKeptCount = 0;
    std::size_t FKeptNext = 0;
    // The run under way and its samples' lateness.
    TRun FRun = TRun::None;
    std::size_t FRunCount = 0;
    double FRunLeast = 0;
    double FRunMost = 0;
    std::array<double, CRunSamples> FRunLate{};
    // The moves made for lateness, the newest last. A few are kept: a link that
    // queued drains within minutes; older moves stand for good.
    static constexpr std::size_t CMovesKept = 8;
    std::vector<double> FMoves;
};
