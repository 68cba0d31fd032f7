/*
 * Keeps the samples of one session as text entries, with one ring per string class, and tracks how
 * far each log definition has read into each ring. AddSample appends a sample and its times; a
 * reader asks GetNextDataIndex where to read and reports with SetLogDone, after which the samples
 * that no reader of that class still needs leave the front. Positions count entries from the front
 * of the ring, so every RemoveFront must be paired with a ShiftPositions of the same class and
 * amount. The sample times also feed an evenly stepped count time, the whole-second marks and the
 * comparison of device clock and arrival clock.
 */
#include "logging/App_MultiSamplerSession.h"

#include <algorithm>
#include <cmath>

#include "core/DateTimeUtils.h"
#include "core/LogUnit.h"
#include "core/QTR_DebugConf.h"
#include "logging/App_LogDefinition.h"
#include "sessions/App_Sessions.h"

namespace {

// Used for errors when LogId is negative and the session therefore has no log of its own to write
// to.
constexpr TDebugCategory CSamplerCategory = 8;

const char* BoolText(bool value) {
    return value ? "True" : "False";
}

} // namespace

TMultiSamplerSession::TMultiSamplerSession(std::int32_t logId, TSessionItem* session, const std::string& name)
    : Session(session), Strings(CRingCapacity, logId), StringsAvgShort(CRingCapacity, logId),
      StringsAvgLong(CRingCapacity, logId), VirtualStrings(CRingCapacity, logId),
      StringsSpecial(CRingCapacity, logId), Name(name), LogId(logId) {
    // NaN means that no whole second has been seen; zero could be a real count time.
    // AwaitsWholeSecond tests for it with isfinite.
    FWholeCountTime.fill(std::numeric_limits<double>::quiet_NaN());
    // The fallback name is built from Session, which is already initialised here. Without a
    // session it reads TMultiSamplerSession[-1/False].
    if (Name.empty())
        Name = "TMultiSamplerSession[" + std::to_string(GetIndex()) + "/" + BoolText(GetIsCopy()) + "]";
    Log(LogId, Name + ".Create");
}

TMultiSamplerSession::~TMultiSamplerSession() {
    Log(LogId, Name + ".Destroy");
}

std::int32_t TMultiSamplerSession::GetIndex() const {
    return Session ? Session->Index.load() : -1;
}

bool TMultiSamplerSession::GetIsCopy() const {
    return Session && Session->IsCopy;
}

std::int32_t TMultiSamplerSession::GetSerialNumber() const {
    // The field, not the session's reading routine: that one may ask the device
    // layer, which must not happen under the sampler's lock.
    return Session ? Session->SerialNumber.load() : -1;
}

TDateTime TMultiSamplerSession::GetDateTime() {
    return DateTimeFromSystemClock(Clock(), true);
}

// ClearReportStrings runs through the numbers from 0 to below CSamplerStringClassCount and uses
// the result unchecked, so each of those needs a case here. Any other number gives null, which the
// other callers test for.
TCircularStringBuffer* TMultiSamplerSession::GetStrings(std::int32_t stringClass) {
    switch (stringClass) {
    case sscStandard:
        return &Strings;
    case sscAvgShort:
        return &StringsAvgShort;
    case sscAvgLong:
        return &StringsAvgLong;
    case sscVirtual:
        return &VirtualStrings;
    case sscSpecial:
        return &StringsSpecial;
    default:
        return nullptr;
    }
}

bool TMultiSamplerSession::HasStringClass(TSamplerStringClass stringClass) const {
    return std::any_of(ProtocolList.begin(), ProtocolList.end(),
                       [&](const auto& item) { return item && item->StringClass == stringClass; });
}

bool TMultiSamplerSession::HasProtocolItems(std::int32_t defIndex) const {
    return std::any_of(ProtocolList.begin(), ProtocolList.end(),
                       [&](const auto& item) { return item && item->FDefIndex == defIndex; });
}

// Null is returned for an index out of range and also for a slot that has been emptied. The list
// owns the item, so the pointer ends with RemoveProtocolItems or UpdateHasLogCount, but not when
// the list grows.
TMultiProtocolItem* TMultiSamplerSession::GetProtocolItem(std::int32_t i) {
    if (i < 0 || i >= ProtocolCount()) return nullptr;
    return ProtocolList[static_cast<std::size_t>(i)].get();
}

// Definition and string class together identify a reader. The first matching slot wins, so
// CopyProtocolItems, which does not look for existing items, expects a target definition without
// items in the copied classes.
TMultiProtocolItem* TMultiSamplerSession::FindProtocolItem(std::int32_t defIndex,
                                                           TSamplerStringClass stringClass) {
    for (const auto& item : ProtocolList)
        if (item && item->FDefIndex == defIndex && item->StringClass == stringClass) return item.get();
    return nullptr;
}

bool TMultiSamplerSession::IsNonCounterSession() const {
    return Session && Session->SessionType > 0;
}

void TMultiSamplerSession::AddProtocolItem(std::int32_t defIndex, const TSimpleLogDefinition& simple,
                                           bool restart) {
    TMultiProtocolItem* item = FindProtocolItem(defIndex, simple.StringClass);
    // Without a restart the reader keeps its position and progress; only validity and log types
    // are refreshed. A changed ReportFactor therefore takes effect only with a restart or a new
    // item.
    if (item && !restart) {
        item->Valid = true;
        item->Fresh = false;
        item->LogTypes = simple.LogTypes;
        return;
    }
    if (!item) {
        auto created = std::make_unique<TMultiProtocolItem>();
        item = created.get();
        // An emptied slot is taken again, so that the list does not grow with
        // every change of definitions.
        const auto free = std::find(ProtocolList.begin(), ProtocolList.end(), nullptr);
        if (free != ProtocolList.end())
            *free = std::move(created);
        else
            ProtocolList.push_back(std::move(created));
    }
    item->FDefIndex = defIndex;
    item->Valid = true;
    item->Fresh = true;
    item->StringClass = simple.StringClass;
    item->LogTypes = simple.LogTypes;
    // -1 means no position yet. GetNextDataIndex chooses the starting sample when the first line
    // is made.
    item->NextDataIndex = -1;
    // Needed is how many samples a report must have taken before GetCountProtocolReady lets any of
    // them go. It may be a fraction when several reports share one sample.
    item->Needed = simple.ReportFactor;
    item->SetPositionGrid(simple.ReportFactor);
    item->Done = 0;
    item->TimeIndex = -1;
    item->TimeStampCount = 0;
    item->TimeStampStartValue = -1;
    item->TimeStampLastValue = -1;
    item->TimeStampStep = 0;
    item->LineStampStart = -1;
    item->StampCountBase = std::numeric_limits<double>::quiet_NaN();
    item->UsesTimeStamps = false;
    item->SynchroWait = false;
    item->SerialNumber = GetSerialNumber();
    // With a factor below 1 the same sample serves several reports, and a non-counter session may
    // deliver more slowly than lines are made. In both cases the newest sample has to stay
    // readable after use.
    item->KeepLastReport = simple.ReportFactor < 1 || IsNonCounterSession();
    item->FirstLineDone = false;
    item->Paired = false;
    item->LinePosition = -1;
    item->LineTake = 0;
}

// Slots are emptied rather than erased, so the other items keep their index for GetProtocolItem.
// Loops over the list must therefore skip null entries.
void TMultiSamplerSession::RemoveProtocolItems(std::int32_t defIndex) {
    for (std::size_t i = ProtocolList.size(); i-- > 0;)
        if (ProtocolList[i] && ProtocolList[i]->FDefIndex == defIndex) ProtocolList[i].reset();
}

void TMultiSamplerSession::CopyProtocolItems(std::int32_t from, std::int32_t to) {
    // The copies are gathered first because push_back on ProtocolList during the loop over it
    // would invalidate the iterators.
    std::vector<std::unique_ptr<TMultiProtocolItem>> copies;
    for (const auto& item : ProtocolList)
        if (item && item->FDefIndex == from) {
            // The whole item is copied with its progress, so the new definition goes on at the
            // sample where the old one stands.
            copies.push_back(std::make_unique<TMultiProtocolItem>(*item));
            copies.back()->FDefIndex = to;
        }
    for (auto& copy : copies) {
        const auto free = std::find(ProtocolList.begin(), ProtocolList.end(), nullptr);
        if (free != ProtocolList.end())
            *free = std::move(copy);
        else
            ProtocolList.push_back(std::move(copy));
    }
}

// Returns a definition's readers to their starting state but keeps what AddProtocolItem
// configured, such as Needed, KeepLastReport and the log types.
void TMultiSamplerSession::ResetProtocolItem(std::int32_t defIndex) {
    for (const auto& item : ProtocolList) {
        if (!item || item->FDefIndex != defIndex) continue;
        item->NextDataIndex = -1;
        item->Done = 0;
        item->TimeIndex = -1;
        item->TimeStampCount = 0;
        item->TimeStampStartValue = -1;
        item->TimeStampLastValue = -1;
        item->LineStampStart = -1;
        item->StampCountBase = std::numeric_limits<double>::quiet_NaN();
        // A reader that works with time stamps has to synchronise again; SetLogDone clears the
        // flag when a line is done.
        item->SynchroWait = item->UsesTimeStamps;
        item->FirstLineDone = false;
        item->Paired = false;
        item->LinePosition = -1;
    }
}

// First step of a change of definitions: mark all items invalid, let AddProtocolItem revalidate
// those still wanted, then call UpdateHasLogCount to drop the rest.
void TMultiSamplerSession::SetProtocolsInvalid() {
    for (const auto& item : ProtocolList)
        if (item) item->Valid = false;
    HasLog.fill(false);
}

// Drops the items still invalid and collects the log types of the others. Flags are only ever set
// here, so a type no longer used disappears only because SetProtocolsInvalid cleared HasLog
// beforehand.
void TMultiSamplerSession::UpdateHasLogCount() {
    for (auto& item : ProtocolList) {
        if (!item) continue;
        if (!item->Valid) {
            item.reset();
            continue;
        }
        for (std::int32_t n = 0; n < 32; ++n)
            if (item->HasLogType(n)) HasLog[static_cast<std::size_t>(n)] = true;
    }
}

std::string TMultiSamplerSession::RingCounts() {
    return std::to_string(Strings.GetCount()) + "/" + std::to_string(StringsAvgShort.GetCount()) + "/" +
           std::to_string(StringsAvgLong.GetCount()) + "/" + std::to_string(VirtualStrings.GetCount()) + "/" +
           std::to_string(StringsSpecial.GetCount());
}

void TMultiSamplerSession::ClearReportStrings() {
    Log(LogId, Name + ".ClearReportStrings: anz=" + RingCounts());
    // Ring and times are cleared together, since GetSampleTimes matches the two by their sizes.
    for (std::int32_t s = 0; s < CSamplerStringClassCount; ++s) {
        GetStrings(s)->Clear();
        FTimes[static_cast<std::size_t>(s)].clear();
    }
    FLosing.fill(false);
    // The next sample of each class is marked with Begins again. The count base, steps and epoch
    // are left alone, so count time runs on across a clear.
    FBegun.fill(false);
    // The data begin afresh, perhaps on a device whose clock was set anew: what
    // its earlier samples told of its clock no longer holds.
    FLeadCount.fill(0);
    // A stamp that came before is no stamp of the samples to come.
    FStampsSinceClear = false;
    FStampsAtLast.fill(FStamps);
    // With no mark and zero samples since, AwaitsWholeSecond answers true again and gives the new
    // data time to show a whole second.
    FWholeCountTime.fill(std::numeric_limits<double>::quiet_NaN());
    FSinceWhole.fill(0);
    for (const auto& item : ProtocolList)
        if (item) item->ResetProgress();
}

// Moves the readers of one class after count entries have left the front; count has to be a
// multiple of CSampleEntries. If three samples leave, a reader at sample 5 with Done 5 ends at
// sample 2 with Done 2.
void TMultiSamplerSession::ShiftPositions(TSamplerStringClass stringClass, std::int32_t count) {
    const double samples = static_cast<double>(count / CSampleEntries);
    for (const auto& item : ProtocolList) {
        if (!item || item->StringClass != stringClass) continue;
        // A position inside the removed part becomes -1, meaning none, since its sample is gone. A
        // position that was already -1 stays so.
        item->NextDataIndex =
            item->NextDataIndex - count < 0 ? -1 : item->OnGrid(item->NextDataIndex - count);
        item->Done = item->OnGrid(std::max(0.0, item->Done - samples));
        item->TimeIndex = item->TimeIndex - count < 0 ? -1 : item->TimeIndex - count;
        item->LinePosition = item->LinePosition - count < 0 ? -1 : item->LinePosition - count;
    }
}

// Returns false, with the ring unchanged, for an unknown class or a repeated sample. The strings
// must make up exactly one sample of CSampleEntries entries, because positions and times are
// calculated with that size.
bool TMultiSamplerSession::AddSample(TSamplerStringClass stringClass, const TMultiSamplerStrings& strings,
                                     const TSampleTimes& times) {
    TCircularStringBuffer* ring = GetStrings(stringClass);
    if (!ring) return false;
    if (Repeated(stringClass, times)) {
        // Reported once per run of repeats; the next accepted sample clears the flag.
        if (!FRepeating[stringClass]) {
            FRepeating[stringClass] = true;
            const std::string text = Name + ".AddSample " + SamplerStringClassName(stringClass) +
                                     " a sample of the device time before again, not taken: " + strings[9];
            if (LogId >= 0)
                LogError(LogId, text);
            else
                TDebugConf::DebugLogError(CSamplerCategory, text);
        }
        return false;
    }
    FRepeating[stringClass] = false;
    SourceClosed = false;
    // The number of entries that would not fit. When the ring is filled to capacity this is
    // CSampleEntries, so the oldest sample makes way for the new one.
    const std::int32_t overflow = ring->GetCount() + CSampleEntries - ring->GetCapacity();
    if (overflow > 0) {
        // The loss is logged once and not for every sample; the flag falls when readers release
        // samples or the rings are cleared.
        bool& losing = FLosing[stringClass];
        if (!losing) {
            const std::string text = Name + ".AddSample " + SamplerStringClassName(stringClass) +
                                     " ring full, the oldest samples are lost: " + ToString();
            if (LogId >= 0)
                LogError(LogId, text);
            else
                TDebugConf::DebugLogError(CSamplerCategory, text);
            losing = true;
        }
        // Dropped here rather than overwritten by the ring itself, so that every
        // position still names the sample it named before.
        RemoveFront(stringClass, overflow);
        ShiftPositions(stringClass, overflow);
    }
    for (const std::string& text : strings)
        ring->Add(text);
    FTimes[stringClass].push_back(times);
    TSampleTimes& added = FTimes[stringClass].back();
    added.Begins = !FBegun[stringClass];
    FBegun[stringClass] = true;
    // Must run before NoteWholeSecond, which reads the CountTime and Epoch that are filled in
    // here.
    CountSample(stringClass, added);
    NoteWholeSecond(stringClass, added);
    ++FAdded[stringClass];
    if (std::isfinite(times.Own) && std::isfinite(times.Arrival)) {
        auto& leads = FLeads[stringClass];
        std::size_t& count = FLeadCount[stringClass];
        // Oldest first: shifted along, CLeadSamples entries are few.
        if (count == CLeadSamples)
            std::move(leads.begin() + 1, leads.end(), leads.begin());
        else
            ++count;
        // The entry carries the sample's running number, which equals GetAdded just before it was
        // added. A caller can thus remember GetAdded and pass it to GetClockLead as from, to use
        // later samples only.
        leads[count - 1] = {times.Own, times.Arrival, FAdded[stringClass] - 1};
    }
    return true;
}

bool TMultiSamplerSession::Repeated(TSamplerStringClass stringClass, const TSampleTimes& times) const {
    // Raw data come every millisecond, whatever interval the session has.
    if (stringClass == sscSpecial || !std::isfinite(times.Own) || !FCounting[stringClass]) return false;
    // On its interval grid the same place as the last one.
    const double step = times.Own - FLastOwn[stringClass];
    // Half an interval either way counts as the same place. At 100 ms the limit is 0.05 s: after
    // 10.00 a sample at 10.02 is a repeat and one at 10.10 is new. A larger step back is accepted
    // and CountSample treats it as a clock jump.
    return std::abs(step) < IntervalOf() / 2;
}

// The interval in seconds. A missing session or an interval of zero gives 1 second, which also
// keeps CountSample from dividing by zero.
double TMultiSamplerSession::IntervalOf() const {
    const std::int32_t ms = Session ? Session->GetInterval() : 0;
    return ms > 0 ? ms / 1000.0 : 1.0;
}

void TMultiSamplerSession::NoteWholeSecond(TSamplerStringClass stringClass, const TSampleTimes& times) {
    // The first sample after a time stamp belongs to it; a stamp of a whole
    // second (in 100 ms units) marks the device's whole second.
    const bool whole = times.Stamp >= 0 && times.Stamp % 10 == 0 && FStamps != FStampsAtLast[stringClass] &&
                       std::isfinite(times.CountTime);
    // Updated for every sample, whole or not, so one stamp can mark at most one sample per class.
    // A stamp of 120 marks the whole second 12, while 123 marks nothing.
    FStampsAtLast[stringClass] = FStamps;
    if (whole) {
        FWholeCountTime[stringClass] = times.CountTime;
        FWholeEpoch[stringClass] = times.Epoch;
        FSinceWhole[stringClass] = 0;
    } else if (FSinceWhole[stringClass] < std::numeric_limits<std::uint32_t>::max()) {
        ++FSinceWhole[stringClass];
    }
}

// True while no whole second has been found but one may still come. At 0.1 s the limit is 1.05 s,
// so ten samples still wait and the eleventh ends it; at 2 s the limit is 3 s, which one sample
// meets and two exceed.
bool TMultiSamplerSession::AwaitsWholeSecond(TSamplerStringClass stringClass) const {
    if (stringClass >= CSamplerStringClassCount) return false;
    const double interval = IntervalOf();
    return !std::isfinite(FWholeCountTime[stringClass]) &&
           FSinceWhole[stringClass] * interval <= std::max(1.0, interval) + interval / 2;
}

// Gives NaN when there is no mark or the last one is too old by the limit of AwaitsWholeSecond.
// The epoch is meaningful only with a finite result.
double TMultiSamplerSession::WholeSecondCountTime(TSamplerStringClass stringClass, std::uint32_t& epoch) const {
    constexpr double CNone = std::numeric_limits<double>::quiet_NaN();
    if (stringClass >= CSamplerStringClassCount) return CNone;
    const double interval = IntervalOf();
    // A stream on whole seconds has one at least every second.
    const double since = FSinceWhole[stringClass] * interval;
    if (since > std::max(1.0, interval) + interval / 2) return CNone;
    epoch = FWholeEpoch[stringClass];
    return FWholeCountTime[stringClass];
}

// Takes entries and their times off the front but does not touch the readers' positions; the
// caller has to follow with ShiftPositions.
void TMultiSamplerSession::RemoveFront(TSamplerStringClass stringClass, std::int32_t entries) {
    TCircularStringBuffer* ring = GetStrings(stringClass);
    if (!ring || entries <= 0) return;
    ring->Remove(entries);
    // Every sample came with its times: they leave with it.
    auto& times = FTimes[stringClass];
    // Capped at the number of times held, since erasing past the end of the deque is undefined.
    times.erase(times.begin(), times.begin() + std::min<std::ptrdiff_t>(entries / CSampleEntries,
                                                                       static_cast<std::ptrdiff_t>(times.size())));
}

const TSampleTimes* TMultiSamplerSession::GetSampleTimes(TSamplerStringClass stringClass,
                                                        std::int32_t position) {
    TCircularStringBuffer* ring = GetStrings(stringClass);
    return ring ? GetSampleTimes(stringClass, position, ring->GetCount()) : nullptr;
}

// A position anywhere within a sample finds that sample's times, as the division rounds down. The
// pointer stays good until the sample leaves the ring.
const TSampleTimes* TMultiSamplerSession::GetSampleTimes(TSamplerStringClass stringClass, std::int32_t position,
                                                        std::int32_t entries) const {
    if (stringClass >= CSamplerStringClassCount || position < 0) return nullptr;
    const auto& times = FTimes[stringClass];
    const std::int64_t samples = entries / CSampleEntries;
    // The deque holds the newest samples' times: sample j of the ring is entry
    // j - (samples - size).
    const std::int64_t at = position / CSampleEntries - (samples - static_cast<std::int64_t>(times.size()));
    // With 10 samples in the ring and 8 times, sample 5 is entry 3, while sample 1 gives -1 and
    // has no times.
    if (at < 0 || at >= static_cast<std::int64_t>(times.size())) return nullptr;
    return &times[static_cast<std::size_t>(at)];
}

TClockLead TMultiSamplerSession::GetClockLead(TSamplerStringClass stringClass, std::uint64_t from,
                                              double since) const {
    TClockLead lead;
    if (stringClass >= CSamplerStringClassCount) return lead;
    const auto& leads = FLeads[stringClass];
    const std::size_t count = FLeadCount[stringClass];
    for (std::size_t i = 0; i < count; ++i) {
        const TLeadEntry& entry = leads[i];
        // Leaves out samples numbered before from and those that arrived before since, so that a
        // caller can ignore what came before some event.
        if (entry.Added < from || entry.Arrival < since) continue;
        const double ahead = entry.Own - entry.Arrival;
        if (!lead.Valid) {
            lead = {true, ahead, entry.Arrival, entry.Arrival, false};
            continue;
        }
        // A delayed arrival makes the difference smaller, so the largest one comes closest to the
        // true lead. Differences of 1.7 and 1.8 give 1.8.
        lead.Lead = std::max(lead.Lead, ahead);
        lead.FirstArrival = std::min(lead.FirstArrival, entry.Arrival);
        lead.LastArrival = std::max(lead.LastArrival, entry.Arrival);
        // The index is at least 1 here, because the first accepted entry took the branch above.
        const TLeadEntry& before = leads[i - 1];
        const double measured = entry.Own - before.Own;
        // Samples delivered in a burst say little about the clocks. One pair whose arrivals lie at
        // least a quarter of their measured distance apart is enough: for samples 0.1 s apart,
        // 0.025 s.
        if (measured > 0 && entry.Arrival - before.Arrival >= measured / 4) lead.Spaced = true;
    }
    return lead;
}

std::uint64_t TMultiSamplerSession::GetAdded(TSamplerStringClass stringClass) const {
    return stringClass < CSamplerStringClassCount ? FAdded[stringClass] : 0;
}

// Gives each sample a time on an even grid of intervals and an epoch that changes when the device
// clock jumps. A sample without a finite own time gets neither and does not move the count.
void TMultiSamplerSession::CountSample(TSamplerStringClass stringClass, TSampleTimes& times) {
    if (!std::isfinite(times.Own)) return;
    const double interval = IntervalOf();
    double& lastOwn = FLastOwn[stringClass];
    double& base = FCountBase[stringClass];
    std::int64_t& steps = FCountSteps[stringClass];
    double& counted = FCountInterval[stringClass];
    std::uint32_t& epoch = FEpoch[stringClass];
    if (!FCounting[stringClass]) {
        FCounting[stringClass] = true;
        base = times.Own;
        steps = 0;
        counted = interval;
    } else {
        const double step = times.Own - lastOwn;
        std::int64_t samples = 1;
        // The forward limit is the time a full ring covers at this interval. A jump counts as one
        // sample, so CountTime keeps rising even if the device clock went back.
        if (step < -interval / 2 || step > CRingCapacity / CSampleEntries * interval) {
            // The device clock jumped: back, or further ahead than the ring
            // reaches. Its samples go on counting; who pairs with whom is
            // decided afresh.
            ++epoch;
        } else if (step > 1.5 * interval) {
            // A gap advances by the intervals missed: at 0.1 s, a step of 0.3 s counts as 3.
            samples = std::llround(step / interval);
        }
        // Counted in whole intervals from a base: a sum of a week of tenths of
        // a second, each rounded at a day count's magnitude, would lag by half
        // a second.
        if (interval != counted) {
            // The steps so far are fixed at their old length before the new one applies. From base
            // 50, 20 steps of 0.1 s make the base 52, and one step of 1 s then gives 53.
            base += static_cast<double>(steps) * counted;
            steps = 0;
            counted = interval;
        }
        steps += samples;
    }
    lastOwn = times.Own;
    times.CountTime = base + static_cast<double>(steps) * counted;
    times.Epoch = epoch;
}

std::string TMultiSamplerSession::SampleSyncTime() const {
    return std::string();
}

TDateTime TMultiSamplerSession::SampleDateTime() {
    return std::numeric_limits<double>::quiet_NaN();
}

void TMultiSamplerSession::Release(TSamplerStringClass stringClass) {
    TCircularStringBuffer* ring = GetStrings(stringClass);
    // Without a reader this is -1 and nothing is released; the ring then fills until AddSample
    // drops the oldest samples. The call can also set FirstLineDone on the readers.
    const std::int32_t released = GetCountProtocolReady(stringClass);
    if (!ring || released <= 0) return;
    RemoveFront(stringClass, released);
    FLosing[stringClass] = false;
    ShiftPositions(stringClass, released);
}

// Moves a reader to a chosen sample and frees what no reader needs before it. The release can
// shift the ring, so the position passed in may no longer name the same sample afterwards.
void TMultiSamplerSession::PlacePaired(TMultiProtocolItem& item, std::int32_t position) {
    if (position < 0) return;
    const double done = static_cast<double>(position / CSampleEntries);
    if (item.NextDataIndex == position && item.Done == done) return;
    item.NextDataIndex = position;
    item.Done = done;
    Release(item.StringClass);
}

void TMultiSamplerSession::PlaceAtNextSample(TMultiProtocolItem& item) {
    TCircularStringBuffer* ring = GetStrings(item.StringClass);
    if (!ring) return;
    // Placed, so no stamped sample is waited for: its stamps are counted from
    // the line's sample as after an event.
    item.FirstLineDone = true;
    // One past the newest sample, which is where the next one will be added. Release may move this
    // place towards the front.
    item.NextDataIndex = ring->GetCount();
    item.Done = static_cast<double>(ring->GetCount() / CSampleEntries);
    Release(item.StringClass);
}

// Gives the entry index at which the definition's next sample starts, or -1 when there is nothing
// to read. The result is also stored as the reader's position.
std::int32_t TMultiSamplerSession::GetNextDataIndex(std::int32_t defIndex, TSamplerStringClass stringClass) {
    TCircularStringBuffer* ring = GetStrings(stringClass);
    TMultiProtocolItem* item = FindProtocolItem(defIndex, stringClass);
    if (!ring || !item) return -1;
    const std::int32_t count = ring->GetCount();
    // Chosen by the engine for the line being made.
    if (item->Paired)
        return item->LinePosition >= 0 && item->LinePosition + CSampleEntries <= count ? item->LinePosition : -1;
    double p;
    if (count == 0) {
        // Storing -1 loses nothing once a first line is done: the next call then starts at 0,
        // where the next sample arrives.
        p = -1;
    } else if (item->UsesTimeStamps && !item->FirstLineDone) {
        // Until its first line is done, a reader with time stamps waits for the sample at
        // TimeIndex and gets -1 as long as that is not in the ring.
        p = count > item->TimeIndex && item->TimeIndex >= 0 ? item->TimeIndex : -1;
    } else if (item->NextDataIndex == -1) {
        if (item->UsesTimeStamps || item->FirstLineDone) {
            p = 0;
        } else {
            // A reader without time stamps starts at the newest sample and skips older ones: with
            // five samples in the ring it begins at the fifth.
            p = count - CSampleEntries < 0 ? 0 : count - CSampleEntries;
            if (LogId >= 0)
                Log(LogId, Name + ".GetNextDataIndex dIndex=" + std::to_string(defIndex) +
                               " p=" + std::to_string(static_cast<std::int32_t>(p)) + " -> actual item");
        }
    } else {
        p = item->NextDataIndex;
    }
    item->NextDataIndex = p;
    // A kept sample serves again: a slower session or a sensor, whose next sample
    // has not come yet, is read at its newest sample rather than past the ring.
    if (p != -1 && item->KeepLastReport && item->GetDataIndex() >= count) {
        p = count - CSampleEntries;
        item->NextDataIndex = p;
    }
    return p == -1 ? -1 : item->GetDataIndex();
}

// Tells how many entries at the front all readers of the class have finished with: the minimum
// over them, 0 if one still lacks samples, -1 if there is no reader.
std::int32_t TMultiSamplerSession::GetCountProtocolReady(TSamplerStringClass stringClass) {
    TCircularStringBuffer* ring = GetStrings(stringClass);
    const std::int32_t count = ring ? ring->GetCount() : 0;
    std::int32_t result = -1;
    for (const auto& item : ProtocolList) {
        if (!item || item->StringClass != stringClass) continue;
        if (item->Paired) {
            // Done counts exactly the samples before its position.
            const std::int32_t v = item->Done < 1 ? 0 : CSampleEntries * static_cast<std::int32_t>(std::trunc(item->Done));
            if (result == -1 || v < result) result = v;
        } else if (item->Needed > item->Done) {
            result = 0;
            if (LogId >= 0)
                Log(LogId,
                    Name + ".GetCountProtocolReady(" + std::to_string(item->FDefIndex) + ") -> clear 0");
        } else {
            std::int32_t v;
            if (item->UsesTimeStamps && !item->FirstLineDone) {
                // The first stamped line frees everything up to and including its samples, if they
                // are there. With Needed 3 and the line at sample 2, that is 5 samples if the ring
                // holds them, otherwise 3.
                v = item->GetDataIndex() + (item->Needed >= 1 ? CSampleEntries : 0);
                const std::int32_t extra =
                    item->Needed > 1
                        ? (static_cast<std::int32_t>(std::trunc(item->Needed)) - 1) * CSampleEntries
                        : 0;
                if (v + extra <= count) v += extra;
            } else {
                // Only whole samples are freed: with Done 2.75 two may go, as the third is still
                // in use.
                v = item->Done < 1 ? 0 : CSampleEntries * static_cast<std::int32_t>(std::trunc(item->Done));
                // The newest sample is held back for the next report: with four samples, all done,
                // only three are released.
                if (item->KeepLastReport && v > 0 && v >= count) {
                    v = std::max(0, count - CSampleEntries);
                    if (LogId >= 0) Log(LogId, Name + ".GetCountProtocolReady KeepLastReport!");
                }
            }
            if (result == -1 || v < result) result = v;
        }
        // Set after the amount was worked out, so the stamped branch above still applies to the
        // first line itself.
        if (item->Done > 0 && !item->FirstLineDone) item->FirstLineDone = true;
    }
    // Never more than the ring holds: a release past it would shift positions
    // of samples that are still there.
    return std::min(result, count);
}

void TMultiSamplerSession::SetLogDone(std::int32_t defIndex, TSamplerStringClass stringClass, double count) {
    SetLogDoneIntern(defIndex, stringClass, count);
}

void TMultiSamplerSession::SetLogDoneIntern(std::int32_t defIndex, TSamplerStringClass stringClass,
                                            double count) {
    TMultiProtocolItem* item = FindProtocolItem(defIndex, stringClass);
    TCircularStringBuffer* ring = GetStrings(stringClass);
    if (!item || !ring) return;
    if (item->Paired) {
        // What the line takes of its sample was planned with the choice.
        if (item->LinePosition >= 0) {
            // A LineTake of 0 leaves the reader on the same sample for the next line, while 1
            // moves it one sample on. Done follows, so that it equals the samples before the
            // position.
            item->NextDataIndex = item->LinePosition + CSampleEntries * item->LineTake;
            item->Done = static_cast<double>(item->LinePosition / CSampleEntries + item->LineTake);
        }
        item->SynchroWait = false;
        item->FirstLineDone = true;
        Release(stringClass);
        return;
    }
    item->Done = item->OnGrid(item->Done + count);
    item->SynchroWait = false;
    // Worked out before the positions move on, because the stamped branch there needs the position
    // at which the line began.
    const std::int32_t released = GetCountProtocolReady(stringClass);
    if (released > 0) {
        RemoveFront(stringClass, released);
        FLosing[stringClass] = false;
    }
    // The advance has to come before the shift. For a sole reader at 0 that takes one sample, the
    // position goes to CSampleEntries and back to 0; shifted first, it would become -1 and then
    // advance from there.
    for (const auto& b : ProtocolList)
        if (b && b->StringClass == stringClass && b->FDefIndex == defIndex)
            b->NextDataIndex = b->OnGrid(b->NextDataIndex + CSampleEntries * count);
    // Every reader of the stream, not only this definition: the entries left the
    // front under all of them.
    if (released > 0) ShiftPositions(stringClass, released);
}

// Counts every stamp, even one with an unchanged value, since NoteWholeSecond asks whether a stamp
// came and not whether it differs. Each reader whose start value is still -1 takes this stamp as
// its start.
void TMultiSamplerSession::SetTimeStamp(std::int64_t value) {
    TimeStamp = value;
    HasTimeStamp = true;
    FStampsSinceClear = true;
    ++FStamps;
    for (const auto& item : ProtocolList)
        if (item && item->TimeStampStartValue == -1) item->TimeStampStartValue = value;
}

// A negative defIndex leaves out the reader's part, which is how ToString gets the common text.
// The HasLog digits stand in order of log type, starting at 0.
std::string TMultiSamplerSession::ToStringProt(std::int32_t defIndex, TSamplerStringClass stringClass) {
    std::string text = "TMultiSamplerSession[" + std::to_string(GetIndex()) + "/" + BoolText(GetIsCopy()) +
                       "] Strings.Count: " + std::to_string(Strings.GetCount()) +
                       ", StringsAvgShort.Count: " + std::to_string(StringsAvgShort.GetCount()) +
                       ", StringsAvgLong.Count: " + std::to_string(StringsAvgLong.GetCount()) +
                       ", StringsSpecial.Count: " + std::to_string(StringsSpecial.GetCount()) +
                       ", VirtualStrings.Count: " + std::to_string(VirtualStrings.GetCount()) + " HasLog: ";
    for (bool on : HasLog)
        text += on ? '1' : '0';
    text += " TimeStamp: " + std::to_string(TimeStamp);
    if (defIndex < 0) return text;
    const TMultiProtocolItem* item = FindProtocolItem(defIndex, stringClass);
    return text + " Prot[" + std::to_string(defIndex) + "]: " + (item ? item->ToString() : "nil ");
}

std::string TMultiSamplerSession::ToString() {
    std::string text = ToStringProt(-1, sscStandard) + " ProtocolList: ";
    for (std::size_t j = 0; j < ProtocolList.size(); ++j)
        text += "[" + std::to_string(j) + "] " + (ProtocolList[j] ? ProtocolList[j]->ToString() : "nil ");
    return text;
}
