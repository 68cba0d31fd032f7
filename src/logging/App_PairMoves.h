#pragma once

// How long a log's lines wait for a contribution's samples, and when its pairs
// with the first contribution's lines move: one model of its own stream.
//
// A sample's lateness is its arrival (on a monotonic clock) less its own count
// time: offset-free and judged on its stream alone, so neither another
// contribution's link nor a step of the PC clock counts. Its usual lateness is
// the level its samples hold: the newest that agree within the stream's
// scatter. Samples off that level make a new one once CRunSamples of them
// agree; where at least CLevelSamples agreed and the next leaves them too,
// they were the level just before it, never a mix of two.
//
// On time is how late it came arriving with its lines as it was aligned (its
// usual lateness until its samples hold another level); it moves with the
// pairs. A line waits for the contribution a line's wait beyond its usual
// lateness, and not less than beyond on time; whatever comes within that wait
// moves nothing.
//
// A sample later than that begins a pause: its clock may have stood still.
// From it on every sample is held (none pairs by the old count) until the move
// is decided, or until one comes within the wait again (they were only late:
// a link that stalled). The pause's run is its samples from its least
// lateness on: a link only ever adds delay, so later ones belong to it however
// unevenly they come, a sample that slipped and those that came with it
// included. One earlier than the least by more than the scatter shows that
// those before it were a bunch the link held back (sent before the pause: they
// go by the old count), and one later than the least by more than a line's
// wait is another pause before this one was decided: either begins the run
// and its hold afresh. Once CRunSamples belong to it and its newest did not
// fall (a bunch that drains from above holds no level), the pairs move by its
// least lateness beyond the usual: in whole intervals where the device kept
// its place on the grid, else to the lines nearest by arrival; its newest
// samples become the level.
//
// With each level, and each sample that drifts it, the moves are weighed
// again, newest first: one is taken back once the level is within a line's
// wait of the usual lateness before it, by a fall larger than what that usual
// lateness held beyond on time (a link drains only what it holds; a smaller
// fall may be a delay from before the move going); a level that fell more than
// a line's wait below the move's own cuts it by as much. A usual lateness more
// than CMaxLate beyond on time moves the pairs as a paused clock does, so that
// what lines wait for stays bounded.

#include <array>
#include <cstddef>
#include <vector>

class TPairMoves {
public:
    // Seconds. Interval: the stream's own; MainInterval: the first
    // contribution's; Wait: a line's wait beyond the usual lateness.
    struct TTimes {
        double Interval = 1;
        double MainInterval = 1;
        double Wait = 10;
    };
    // What one sample decided.
    struct TDecision {
        // It begins a pause's run: the samples from it on are held.
        bool PauseStarts = false;
        // The pairs move by this many seconds: later for a paused clock, back
        // (below 0) where a move is taken back; 0 none.
        double Shift = 0;
        // How late for their lines (as they were paired) the samples of the
        // new level came.
        double Lateness = 0;
    };

    // Samples that agree make a new level (or decide a pause's move); fewer,
    // and they were only late.
    static constexpr std::size_t CRunSamples = 10;
    // Fewer than this that agree are no level, however another run follows.
    static constexpr std::size_t CLevelSamples = 3;
    // The most a usual lateness may stand beyond on time (seconds).
    static constexpr double CMaxLate = 60;

    // Own: the sample's arrival less its count time; Relative: its arrival
    // less its line's main arrival, as the pairs stand.
    TDecision Note(double own, double relative, const TTimes& times);
    // A pause is under way: its samples may be a paused clock's, and pair by
    // the old count only when that is decided.
    bool Pausing() const;
    // The own lateness up to which a line waits for the sample paired with it
    // (the line's count time plus the count offset gives the rest); false
    // while no sample has told it.
    bool WaitUntil(double& lateness) const;
    // The moves made and not taken back, in seconds.
    double Moved() const;
    // Aligned afresh: nothing of before holds.
    void Clear() { *this = TPairMoves(); }

private:
    struct TSample {
        double Own = 0;
        double Relative = 0;
    };
    struct TMove {
        double Shift = 0;
        // The usual lateness before the move, the level it moved for, and
        // how much later than on time the stream came before it.
        double Before = 0;
        double After = 0;
        double Held = 0;
    };
    double Usual() const;
    double UsualRelative() const;
    // The lateness beyond which a sample begins a pause.
    double Limit() const;
    // How far the samples of the level scatter from one to the next.
    double Scatter() const;
    void Keep(const TSample& sample);
    void TakeRun();
    // The run becomes the level; a pause's moves the pairs. The shift it
    // makes, with what the level then takes back or cuts.
    double Conclude(TDecision& decision);
    // The whole intervals by which the pairs move for a pause Step later:
    // where it went on at another instant of its cycle, to the lines nearest
    // by arrival.
    double Steps(double step) const;
    // Takes back or cuts the moves the level no longer bears, and bounds the
    // usual lateness; the shift this makes.
    double Settle();
    void Push(double shift, double before, double after);
    // The pairs moved by Shift: the relative lateness kept moves with them.
    void Shifted(double shift);

    TTimes FTimes;
    bool FKnown = false;
    double FOnTime = 0;
    // The samples of the usual level, the newest at FKeptNext - 1.
    static constexpr std::size_t CKept = 2 * CRunSamples;
    std::array<TSample, CKept> FKept{};
    std::size_t FKeptCount = 0;
    std::size_t FKeptNext = 0;
    // The run of samples off it (its newest CRunSamples); a pause's, where its
    // first sample came later than a line waits.
    std::array<TSample, CRunSamples> FRun{};
    std::size_t FRunCount = 0;
    double FRunLeast = 0;
    double FRunMost = 0;
    bool FRunPause = false;
    // The moves, the newest last. A few are kept: a link that queued drains
    // within minutes; older moves stand for good.
    static constexpr std::size_t CMovesKept = 8;
    std::vector<TMove> FMoves;
};
