#pragma once

// The multi-sampler's live form of one log definition: the file it writes, the
// names of its files, when a new file begins (new day of the main session, size
// limit, decimal separator, configuration change) and the writing of header and
// data lines. And the progress record that a multi-sampler session keeps for each
// definition and stream it feeds.
//
// No lock of their own: the multi-sampler calls them with its lock held.

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/App_CommonTypes.h"
#include "logging/App_LogDefinition.h"
#include "logging/App_PairMoves.h"

class TMultiSampler;
class TMultiSamplerSession;

// A log file that cannot be created or written. Reason is the system's text.
class ELogFileError : public std::runtime_error {
public:
    ELogFileError(const std::string& fileName, int errorNumber);
    ELogFileError(const std::string& fileName, const std::string& reason);

    std::string FileName;
    std::string Reason;
    int ErrorNumber = 0;
};

// One definition's progress in one stream of one session. Positions count ring
// entries, ten per sample.
class TMultiProtocolItem {
public:
    TMultiProtocolItem() = default;
    virtual ~TMultiProtocolItem() = default;

    // False for n outside 0..31.
    bool HasLogType(std::int32_t n) const;
    // The ring position of the sample to read, a multiple of 10; -1 while not placed.
    std::int32_t GetDataIndex() const;
    // Positions and samples taken move by multiples of 1/Denominator of an
    // entry; kept on that grid they carry no rounding error, however long the
    // log runs. Denominator 0: not known, the float rules apply.
    void SetPositionGrid(double reportFactor);
    // Puts a position or a count of samples back on the grid.
    double OnGrid(double value) const;
    void StartTimeSynchro(bool on);
    void ResetProgress();
    // A device time stamp counted for the synchronisation.
    void CountTimeStamp(std::int64_t value);
    virtual std::string ToString() const;

    std::int32_t FDefIndex = -1;
    // Still needed after the last recomputation; made afresh by it (else it
    // kept its progress).
    bool Valid = false;
    bool Fresh = false;
    TSamplerStringClass StringClass = sscStandard;
    std::uint32_t LogTypes = 0;
    // -1: not yet placed.
    double NextDataIndex = -1;
    // Samples of this session per line.
    double Needed = 0;
    // Samples taken and not yet released from the ring.
    double Done = 0;
    // Ring position of the sample that came with the last device time stamp; -1 none.
    std::int32_t TimeIndex = -1;
    std::int32_t TimeStampCount = 0;
    // -1: none seen.
    std::int64_t TimeStampStartValue = -1;
    // The last stamp counted; -1 none. Stamps are values in 100 ms units that
    // step by 1 or, from devices that send whole seconds only, by 10.
    std::int64_t TimeStampLastValue = -1;
    // The smallest step between two stamps counted; 0 while unknown.
    std::int64_t TimeStampStep = 0;
    // The stamp its samples are counted from in the open file: its first
    // sample's in a line, set on the first device's count when it joined
    // later; -1 while it has had no sample in a line.
    std::int64_t LineStampStart = -1;
    bool UsesTimeStamps = false;
    // A time stamp came and no line has followed yet.
    bool SynchroWait = false;
    std::int32_t SerialNumber = -1;
    // The newest sample stays in the ring after a line, for the next line to use.
    bool KeepLastReport = false;
    bool FirstLineDone = false;
    // The denominator of the report factor as a fraction; 0 when not known.
    std::int64_t Denominator = 0;
    // The engine picks this item's sample of each line by the sample's time
    // (a contribution other than a definition's first): LinePosition is the
    // ring position of the line's sample, -1 for none; the line takes LineTake
    // samples from there (0: the sample serves later lines too). Everything
    // before the position it reads from is done with (Done counts it).
    bool Paired = false;
    std::int32_t LinePosition = -1;
    std::int32_t LineTake = 0;
    // The device time stamp the line's sample came after; -1 none. And the
    // sample's count time, NaN when not known.
    std::int64_t LineStamp = -1;
    double LineCountTime = std::numeric_limits<double>::quiet_NaN();
    // In a synchronised log: how the count of its samples stands against their
    // device time stamps (count time less stamp time, seconds) in the open
    // file, from its first line there; NaN while not known.
    double StampCountBase = std::numeric_limits<double>::quiet_NaN();
};

// What a contribution of a definition was when its protocol items were made.
// A recomputation that finds every contribution alike leaves the definition's
// alignment and positions as they are.
struct TContributionShape {
    std::int32_t SessionIndex = 0;
    bool SourceCopy = false;
    TSamplerStringClass StringClass = sscStandard;
    std::uint32_t LogTypes = 0;
    TLogChannelGroups Enabled{};
    double ReportFactor = 0;
    // It had a multi-sampler session, and that session's interval in ms. A
    // session made anew has no items yet: that tells it from the one before.
    bool HasSession = false;
    std::int32_t Interval = 0;
    bool operator==(const TContributionShape&) const = default;
};

// How one contribution of a definition fared in the line being built and in
// the open file.
struct TContributionProgress {
    // No sample of it goes into the line being built: its columns get placeholders.
    bool Absent = false;
    // Its placeholders in the line being built come from what the user did
    // (the line was written at an event that ends what may be waited for, or
    // its source was closed, or left the program), not from a silence of its
    // stream: the line does not count as one it missed.
    bool Excused = false;
    // Its stream stopped delivering to the lines; when it delivers again its
    // clock is set against the first one's afresh.
    bool Silent = false;
    // Its source left the program while lines of a file that finishes still
    // had its columns: they get placeholders, and no session is read for it.
    bool Gone = false;
    // It came back with what was known of its stream (a change took the
    // stream in again): the recomputation keeps it.
    bool Restored = false;
    // Set by the line builder for the line being built: its columns take their
    // texts from its samples; the line carries one of its samples.
    bool Fills = false;
    bool Sampled = false;
    // Of the open file: a line had columns its samples fill; a line took one
    // of its samples.
    bool Expected = false;
    bool Delivered = false;
    // The user was told of a file without its samples, or of its stop; again
    // only after it has delivered since.
    bool Told = false;
    // The count of samples its stream had received when it went silent.
    std::uint64_t SilentAdded = 0;
    // Its samples are paired with the first contribution's by their counts on
    // both device clocks: CountOffset takes its count time onto the first
    // one's. Set once, when it is aligned; a delay or the PC clock never moves
    // it, only a realignment.
    bool Aligned = false;
    double CountOffset = 0;
    // The clock epochs of both streams it was aligned in: a device clock that
    // jumps starts a new epoch, and the stream is aligned afresh.
    std::uint32_t AlignEpoch = 0;
    std::uint32_t MainEpoch = 0;
    // The samples of its stream noted so far (GetAdded).
    std::uint64_t Noted = 0;
    // The first two samples it gave this definition: arrival order and count
    // time of the first, arrival order of the second (0: not yet).
    std::uint64_t FirstSeq = 0;
    double FirstCountTime = 0;
    double FirstArrival = 0;
    bool FirstBegins = false;
    std::uint64_t SecondSeq = 0;
    // The first samples were judged (or it was aligned otherwise): they pair
    // it no more.
    bool StartDone = false;
    // When its pairs move: a clock that paused, a link that queued and drained.
    TPairMoves Moves;
    // Its samples from this one on tell its clock against the first one's
    // (those before a realignment do not); while its samples may be a paused
    // clock's, those from here on stay for the lines that wait.
    std::uint64_t LeadFrom = 0;
    // The count offset the arrivals told last (NaN: none yet), and how many
    // samples its stream had then: it is taken once a later one tells the
    // same, so that a PC clock step among the samples it was read from does
    // not pair it for good.
    double Candidate = std::numeric_limits<double>::quiet_NaN();
    std::uint64_t CandidateAdded = 0;
    // The first of the samples that told the candidate; and the first of its
    // samples that may be paired: those before told another clock than the
    // one it was aligned by (its device paused as its log began).
    std::uint64_t CandidateFrom = 0;
    std::uint64_t PairFrom = 0;
};

class TMultiSamplerDefinition {
public:
    // Takes the definition; a null one is replaced by an empty definition. Name
    // is the debug-text prefix a subclass gives.
    TMultiSamplerDefinition(std::int32_t logId, std::unique_ptr<TLogDefinition> logDefinition,
                            TMultiSampler* sampler, const std::string& name = "TMultiSamplerDefinition");
    // Closes the file without a message.
    virtual ~TMultiSamplerDefinition();
    TMultiSamplerDefinition(const TMultiSamplerDefinition&) = delete;
    TMultiSamplerDefinition& operator=(const TMultiSamplerDefinition&) = delete;

    void SetIndex(std::int32_t index);
    // A null definition changes nothing. The file closes. Where the first
    // contribution stays (the same stream of the same session), the data go
    // on: what is kept of each contribution that stays goes along with it;
    // else the definition starts afresh.
    void ChangeDef(std::unique_ptr<TLogDefinition> newDefinition);
    // A definition just made as the finishing part of From (see Origin) takes
    // From's open file and everything its waiting lines are made with; From
    // has no file afterwards and begins its next one afresh.
    void TakeLinesFrom(TMultiSamplerDefinition& from);
    bool IsFinishing() const { return Origin >= 0; }
    // Text: the reason of an error close ("Log closed (Text)"), empty for a plain one.
    void SetEnabled(bool value, const std::string& text);
    void SetAddHeader(bool value);

    bool IsOpen() const { return FFile >= 0; }
    // Open, or its file went to a finishing part and the next one, whose
    // lines may wait, is not open yet: an event that ends a file ends this one
    // as it ends an open one, one file per event.
    bool HasFile() const { return IsOpen() || FHandedOn; }
    // Deletes a file without lines and, with Rewind, puts the definition's
    // progress in every session back to the start. Raises no message. A file
    // that follows on (a new day, the size limit, another decimal separator, a
    // failed write) keeps the progress: the data go on in the next file.
    void Close(bool rewind = true);
    // Before a data line of an open file: true when the file was closed for a new
    // day of the main session or its size limit.
    bool CheckNewFile();
    // Creates the file (never an existing one) and holds it locked against other
    // writers. ELogFileError when that fails. The file is announced with its
    // first data line: a disk that takes no line gets no "Log opened".
    void OpenFile(const std::string& fileName);
    // Opens the next file when none is open, then writes the lines (null: none).
    // ELogFileError when that fails; the definition is then closed.
    void OpenWithHeader(const std::vector<std::string>* lines);
    // Text and CR LF at the end of the open file. A failed write takes back what
    // it wrote (the whole file while no data line stands in it), closes the file
    // and throws ELogFileError.
    void WriteLine(const std::string& text);
    // Writes TimePrefix and Line. A comment takes no part in the decimal-separator
    // check. True when the line showed another decimal separator than the file's:
    // the file was closed and the line was not written, the caller opens the next
    // file and writes the line there.
    bool WriteData(const std::string& line, bool comment = false);
    // The first free name of the main session's day.
    std::string GetNewFileName();
    // The main session's date-time; the PC's local time while it has none.
    TDateTime GetDateTime();
    // The date-time of the line being written (its main sample's), else GetDateTime.
    TDateTime GetLineDateTime();
    // Bytes in the open file.
    std::int64_t GetFileBytes() const { return FSize; }
    // The progress record of contribution i (0-based), made when first asked for.
    TContributionProgress& Progress(std::int32_t i) {
        const auto at = static_cast<std::size_t>(i < 0 ? 0 : i);
        if (FProgress.size() <= at) FProgress.resize(at + 1);
        return FProgress[at];
    }
    bool IsAbsent(std::int32_t i) const {
        return i >= 0 && static_cast<std::size_t>(i) < FProgress.size() &&
               FProgress[static_cast<std::size_t>(i)].Absent;
    }
    // Forgets which contributions stopped delivering (their next samples are
    // waited for again) and how their clocks stand: the alignment starts afresh.
    void ClearSilent();
    // The same for contribution I alone: its stream begins afresh, the others
    // go on as they are.
    void ClearSilent(std::int32_t i);
    // The contributions changed: what was kept of them no longer applies.
    void ForgetContributions() {
        FProgress.clear();
        FileShape.clear();
        ItemShape.clear();
        KnownColumns.clear();
        Remembered.clear();
        ContributionsRemoved = false;
    }
    // The data of a session begin afresh: what was remembered of its streams
    // no longer holds.
    void ForgetRemembered(std::int32_t sessionIndex, bool isCopy);
    // Contribution I was removed; what is kept of the others stays with them.
    void ForgetContribution(std::int32_t i);

    std::int32_t LogId;
    std::unique_ptr<TLogDefinition> LogDefinition;
    std::int32_t Index = -1;
    // An event that ends a file while lines of it still wait for late streams
    // (the definition changed, a name, the time settings, a source that left)
    // hands the file and those lines to a finishing part: a definition of the
    // engine's own, with the log definition as it stood, that writes the lines
    // whose first-contribution sample came up to FinishSeq (arrival order),
    // each as its samples come within its wait, and then closes the file with
    // FinishReason. Origin: the index of the definition it came from; -1 for
    // a definition of the user's.
    std::int32_t Origin = -1;
    std::uint64_t FinishSeq = 0;
    std::string FinishReason;
    TDateTime OpenDateTime = 0;
    // Ends in a path separator.
    std::string Dir;
    std::string BaseName;
    // With its dot; ".txt" when the name has none.
    std::string Ext;
    std::string CurrentFileName;
    TMultiSampler* Sampler; // borrowed: the owner
    bool TimeSynchro = false;
    std::string Name;
    bool WriteHeaderPending = false;
    std::string Reason;
    // 0: none fixed yet.
    char DecimalSep = 0;
    std::string TimePrefix;
    // A failure of this definition was reported; the next written line ends the episode.
    bool Failing = false;
    // Samples of the main contribution that arrived since the last line.
    std::int32_t MainSamplesSinceLine = 0;
    // While the first line waits for the time synchronisation: the main ring's
    // position of the sample it first waited with; -1 none.
    std::int32_t SynchroWaitFrom = -1;
    // It waits there for the samples of other contributions, not for the time
    // check: it keeps that position; else it moves on to the newest stamped
    // sample, for the check to pass there.
    bool SynchroPairing = false;
    // The date-time of the main sample of the line being made; NaN: not known
    // per sample. And its ring position.
    TDateTime LineDateTime = std::numeric_limits<double>::quiet_NaN();
    std::int32_t LinePosition = -1;
    // The device time stamp it came after; -1 none. Its count time.
    std::int64_t LineStamp = -1;
    double LineCountTime = std::numeric_limits<double>::quiet_NaN();
    // The time check of a synchronised log failed past the wait, and lines go
    // on without it until it passes again; the user was told.
    bool SynchroLost = false;
    // The user was told that the first contribution has no columns.
    bool MainColumnsTold = false;
    // Of the first contribution's stream: the samples noted so far, the count
    // time of the newest, and the arrival order of its first two samples for
    // this definition (0: not yet).
    std::uint64_t MainNoted = 0;
    double MainCountTime = std::numeric_limits<double>::quiet_NaN();
    // And when it came (the monotonic clock, seconds).
    double MainSteady = std::numeric_limits<double>::quiet_NaN();
    std::uint64_t MainFirstSeq = 0;
    double MainFirstCountTime = 0;
    double MainFirstArrival = 0;
    bool MainFirstBegins = false;
    std::uint64_t MainSecondSeq = 0;
    // Samples of other contributions since the first one's last.
    std::int32_t ArrivalsWithoutMain = 0;
    // The contributions as the protocol items were last made for them; empty
    // while none were made (a new, changed or disabled definition).
    std::vector<TContributionShape> ItemShape;
    // The last recomputation made the items afresh: the time synchronisation
    // is decided for it again.
    bool ItemsMade = false;
    // Contributions were removed or changed since the items were made: the
    // next recomputation decides the time synchronisation again.
    bool ContributionsRemoved = false;
    // The column shape the open file's lines have (its captions, when it has a
    // header); empty while the file has no data line.
    std::vector<std::int32_t> FileShape;
    // How many channels and digital-input cards each contribution last had
    // while its session knew them (0: none known).
    struct TKnownColumns {
        std::size_t Channels = 0;
        std::int32_t DigitalInputCards = 0;
    };
    std::vector<TKnownColumns> KnownColumns;
    // What was known of each stream whose contributions a change took out
    // (how its clock stands against the first one's): a later change that
    // takes the stream in again goes on with it.
    struct TRemembered {
        std::int32_t SessionIndex = 0;
        bool SourceCopy = false;
        TSamplerStringClass StringClass = sscStandard;
        TContributionProgress Progress;
        TKnownColumns Known;
    };
    std::vector<TRemembered> Remembered;

private:
    void SplitFileName();
    std::string FileNameFor(TDateTime date, std::int32_t number) const;
    // The first name from number on that no file takes; number is set to its number.
    std::string FreeFileName(TDateTime date, std::int32_t& number) const;
    void CloseForNewFile(const std::string& reason);
    // What is kept of each contribution moves to the place of the one of Next
    // that reads the same stream of the same session; the others of Next have
    // nothing kept.
    void KeepContributions(const TLogDefinition& next);

    // Tells the user of each expected contribution that gave this file no sample.
    void ReportContributionsWithoutData();

    int FFile = -1;
    bool FHandedOn = false;
    std::int64_t FSize = 0;
    // Data lines in the open file.
    std::int64_t FDataLines = 0;
    std::vector<TContributionProgress> FProgress;
    // Set while the destructor closes the file: no message then.
    bool FDestroying = false;
    // The open file holds a data line and was announced.
    bool FAnnounced = false;
    // The file name the folder, base name and extension were split from.
    std::string FSplitFrom;
    std::string FLineBuffer;
};
