#pragma once

// The multi-sampler's part of one measuring session: a ring per sample stream that
// buffers the session's sample strings until every log definition reading them has
// written them, and one progress record per definition and stream.
//
// Each sample takes ten consecutive ring entries, so positions that begin a sample
// are multiples of 10 from the oldest entry. Whenever entries leave the front (a
// release, or a full ring dropping its oldest sample) every position kept for that
// stream moves with them.
//
// No lock of its own: the multi-sampler calls it with its lock held. The rings'
// own locks only guard counting and reading.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/App_CommonTypes.h"
#include "core/CircularStringBuffer.h"
#include "data/QTR_SamplerSink.h"
#include "logging/App_MultiSamplerDefinition.h"

class TSessionItem;
class TSimpleLogDefinition;

// The PC clock of log names and time texts; tests set their own.
using TPCClock = std::function<std::chrono::system_clock::time_point()>;

// The times of one buffered sample, kept beside its ring entries. Seconds, NaN
// where unknown.
struct TSampleTimes {
    // On the sample's own clock: the device time of counter data.
    double Own = std::numeric_limits<double>::quiet_NaN();
    // The PC clock (UTC) when the sample reached the sampler.
    double Arrival = std::numeric_limits<double>::quiet_NaN();
    // And a monotonic clock: how late a stream comes, and how long a line has
    // waited, are judged on it, whatever the PC clock does.
    double Steady = std::numeric_limits<double>::quiet_NaN();
    // The session's date-time of the sample, as GetDateTime gives it; NaN when
    // only the current one is known.
    TDateTime DateTime = std::numeric_limits<double>::quiet_NaN();
    // The device time stamp the sample came after; -1 none.
    std::int64_t Stamp = -1;
    // Its place among all samples the sampler took, in the order they came;
    // 0 where unknown.
    std::uint64_t Seq = 0;
    // Its count on its own clock, in seconds: the stream's samples counted in
    // its intervals from its first one, a step of its device time over one and
    // a half intervals counting the samples lost. Set by the session from Own.
    double CountTime = std::numeric_limits<double>::quiet_NaN();
    // Counts again after each jump of its device clock.
    std::uint32_t Epoch = 0;
    // The stream's first sample since the session began or its data were
    // cleared.
    bool Begins = false;
    // The sync time text of the sample.
    std::string SyncTime;
};

// How far a stream's own clock runs ahead of its arrival at the PC: the largest
// difference among its recent samples (the ones that came with the least
// delay); and how far apart their arrivals lie.
struct TClockLead {
    bool Valid = false;
    double Lead = 0;
    double FirstArrival = 0;
    double LastArrival = 0;
    // Two samples in a row came at least a quarter as far apart as they were
    // measured: not all of them arrived in one bunch, so the lead is the
    // stream's own.
    bool Spaced = false;
};

class TMultiSamplerSession {
public:
    static constexpr std::int32_t CRingCapacity = 500000;
    static constexpr std::int32_t CSampleEntries = 10;

    // Session is borrowed; it outlives this object. Name is the debug-text prefix
    // a subclass gives, empty for the default.
    TMultiSamplerSession(std::int32_t logId, TSessionItem* session, const std::string& name = "");
    virtual ~TMultiSamplerSession();
    TMultiSamplerSession(const TMultiSamplerSession&) = delete;
    TMultiSamplerSession& operator=(const TMultiSamplerSession&) = delete;

    virtual std::string ToString();
    // The date-time of the session's samples: here the PC's local time.
    virtual TDateTime GetDateTime();

    // Null for a value outside the five streams.
    TCircularStringBuffer* GetStrings(std::int32_t stringClass);
    bool HasStringClass(TSamplerStringClass stringClass) const;
    bool HasProtocolItems(std::int32_t defIndex) const;
    std::int32_t ProtocolCount() const { return static_cast<std::int32_t>(ProtocolList.size()); }
    // Null outside the list and for an empty slot.
    TMultiProtocolItem* GetProtocolItem(std::int32_t i);
    TMultiProtocolItem* FindProtocolItem(std::int32_t defIndex, TSamplerStringClass stringClass);
    // A session that is no counter (a sensor).
    bool IsNonCounterSession() const;
    // The serial number the session's device reported; -1 while unknown.
    std::int32_t GetSerialNumber() const;

    // Restart false: an item the definition has keeps its progress; it is only
    // needed again, for the contribution's columns as they are now.
    void AddProtocolItem(std::int32_t defIndex, const TSimpleLogDefinition& simple, bool restart = true);
    void RemoveProtocolItems(std::int32_t defIndex);
    // The items of definition From again for definition To, as they stand.
    void CopyProtocolItems(std::int32_t from, std::int32_t to);
    void ResetProtocolItem(std::int32_t defIndex);
    void SetProtocolsInvalid();
    // Removes the items left invalid.
    void UpdateHasLogCount();
    // The session's data were cleared: rings empty, every item back to the start.
    void ClearReportStrings();

    // Appends one sample and gives it its count time. A full ring first drops
    // its oldest sample, and the positions of that stream move with it. False
    // when the sample is one the stream has already (its device time again, a
    // repeated report): it is not taken.
    bool AddSample(TSamplerStringClass stringClass, const TMultiSamplerStrings& strings,
                   const TSampleTimes& times = TSampleTimes());
    // A sample of the stream came that no definition reads: the stream runs,
    // and the stamps before it are its. Its whole seconds are not followed
    // meanwhile: a definition that reads it again awaits the next one.
    void MarkRunning(TSamplerStringClass stringClass) {
        SourceClosed = false;
        if (stringClass >= FBegun.size()) return;
        FBegun[stringClass] = true;
        FStampsAtLast[stringClass] = FStamps;
        FWholeCountTime[stringClass] = std::numeric_limits<double>::quiet_NaN();
        FSinceWhole[stringClass] = 0;
    }
    // The times of the sample at a ring position; null when none are known.
    // Entries: the ring's count, when the caller has it.
    const TSampleTimes* GetSampleTimes(TSamplerStringClass stringClass, std::int32_t position);
    const TSampleTimes* GetSampleTimes(TSamplerStringClass stringClass, std::int32_t position,
                                       std::int32_t entries) const;
    // Of the stream's recent samples that had a time of their own; From: only
    // those the stream received as its From-th sample or later (GetAdded);
    // Since: only those that arrived then or later (PC clock, seconds).
    TClockLead GetClockLead(TSamplerStringClass stringClass, std::uint64_t from = 0,
                            double since = -std::numeric_limits<double>::infinity()) const;
    // Samples the stream received since the session began, cleared ones included.
    std::uint64_t GetAdded(TSamplerStringClass stringClass) const;
    // The count time of the stream's newest sample on a whole second of its
    // device (the first sample after a time stamp of a whole second), in its
    // clock epoch Epoch; NaN while the stream has had none since its data
    // began, or none for longer than a second and a sample (a device whose
    // samples never fall on its whole seconds).
    double WholeSecondCountTime(TSamplerStringClass stringClass, std::uint32_t& epoch) const;
    // The stream has had no sample on a whole second since its data began,
    // and the first may still come: within a second of them.
    bool AwaitsWholeSecond(TSamplerStringClass stringClass) const;
    // The date-time of the sample that arrives now, when the session knows it
    // per sample; NaN otherwise (here).
    virtual TDateTime SampleDateTime();
    // The sync time text of the sample that arrives now; empty here.
    virtual std::string SampleSyncTime() const;
    // A paired item (one whose samples the engine chooses by time) is done with
    // every sample before Position; the ring releases what no item needs.
    void PlacePaired(TMultiProtocolItem& item, std::int32_t position);
    // An item of a definition's first contribution reads on from the stream's
    // next sample, done with every one before (a changed definition goes on
    // there, synchronised or not); the ring releases what no item needs.
    void PlaceAtNextSample(TMultiProtocolItem& item);
    // Ring position of the first entry of the sample due for the definition, or -1.
    std::int32_t GetNextDataIndex(std::int32_t defIndex, TSamplerStringClass stringClass);
    // A line used Count samples of this stream.
    void SetLogDone(std::int32_t defIndex, TSamplerStringClass stringClass, double count);
    // Entries at the front that every item of the stream is done with; -1 without items.
    std::int32_t GetCountProtocolReady(TSamplerStringClass stringClass);
    void SetTimeStamp(std::int64_t value);
    std::string ToStringProt(std::int32_t defIndex, TSamplerStringClass stringClass);

    std::int32_t GetIndex() const;
    bool GetIsCopy() const;

    TSessionItem* Session; // borrowed
    // Slots of removed items are empty; lookups skip them.
    std::vector<std::unique_ptr<TMultiProtocolItem>> ProtocolList;
    TCircularStringBuffer Strings;
    TCircularStringBuffer StringsAvgShort;
    TCircularStringBuffer StringsAvgLong;
    TCircularStringBuffer VirtualStrings;
    TCircularStringBuffer StringsSpecial;
    std::array<bool, 32> HasLog{};
    std::int64_t TimeStamp = 0;
    // A time stamp has come since the session was made.
    bool HasTimeStamp = false;
    // Its source was closed, and no sample has come since.
    bool SourceClosed = false;
    // The stamp the sample that arrives now came after: TimeStamp, where it
    // came since the session's data began; -1 otherwise.
    std::int64_t StampOfNewSample() const { return FStampsSinceClear ? TimeStamp : -1; }
    std::string Name;
    std::int32_t LogId;
    TPCClock Clock = [] { return std::chrono::system_clock::now(); };

protected:
    void SetLogDoneIntern(std::int32_t defIndex, TSamplerStringClass stringClass, double count);
    // Count entries left the front of the stream's ring.
    void ShiftPositions(TSamplerStringClass stringClass, std::int32_t count);
    std::string RingCounts();

private:
    // Removes entries from the front of the stream's ring, and their times. The
    // ring and the times hold the same samples: each sample comes with its times.
    void RemoveFront(TSamplerStringClass stringClass, std::int32_t entries);
    // Releases what every item of the stream is done with.
    void Release(TSamplerStringClass stringClass);
    // Gives a sample with a device time its count time and epoch.
    void CountSample(TSamplerStringClass stringClass, TSampleTimes& times);
    // The sample has the place of the stream's last one on its device's
    // interval grid: the same sample again.
    bool Repeated(TSamplerStringClass stringClass, const TSampleTimes& times) const;
    void NoteWholeSecond(TSamplerStringClass stringClass, const TSampleTimes& times);
    // The session's interval in seconds; 1 when it reports none.
    double IntervalOf() const;

    // A full ring is losing samples, a stream repeats samples; one error line
    // per episode.
    std::array<bool, 5> FLosing{};
    std::array<bool, 5> FRepeating{};
    // The times of the newest samples of each ring, oldest first; fewer than
    // the ring holds when samples came without.
    std::array<std::deque<TSampleTimes>, 5> FTimes;
    // Own time minus arrival of the last CLeadSamples samples that had both.
    static constexpr std::size_t CLeadSamples = 16;
    struct TLeadEntry {
        double Own = 0;
        double Arrival = 0;
        std::uint64_t Added = 0;
    };
    std::array<std::array<TLeadEntry, CLeadSamples>, 5> FLeads{};
    std::array<std::size_t, 5> FLeadCount{};
    std::array<std::uint64_t, 5> FAdded{};
    // Of each stream's last sample with a device time: that time and its
    // clock epoch; and its count: intervals of the interval it counts in,
    // from the count time of its first sample (or of its last one in the
    // interval before).
    std::array<double, 5> FLastOwn{};
    std::array<std::uint32_t, 5> FEpoch{};
    std::array<double, 5> FCountBase{};
    std::array<std::int64_t, 5> FCountSteps{};
    std::array<double, 5> FCountInterval{};
    std::array<bool, 5> FCounting{};
    // Stamps that came since the data began; how many came in all, and how
    // many had come at each stream's last sample. The count time and epoch of
    // its last sample on a whole second, and its samples since.
    bool FStampsSinceClear = false;
    std::uint64_t FStamps = 0;
    std::array<std::uint64_t, 5> FStampsAtLast{};
    std::array<double, 5> FWholeCountTime{};
    std::array<std::uint32_t, 5> FWholeEpoch{};
    std::array<std::uint32_t, 5> FSinceWhole{};
    // A sample came since the session began or its data were cleared.
    std::array<bool, 5> FBegun{};
};
