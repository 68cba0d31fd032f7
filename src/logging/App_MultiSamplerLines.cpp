// When the next line of a log is due, and which sample of each contribution
// goes into it.
//
// A line belongs to a sample of the definition's first contribution. Every
// other contribution gives it its sample of the line's own time, or
// placeholders: never an older or a newer one, however its samples come (late,
// in bunches, after a pause). Each stream's samples are timed on its own clock:
// the device time of counter data, else their arrival at the PC. A counter's
// copy and virtual streams share its clock; another device's clock is set
// against the first one's by how the samples of both arrive, so that a device
// whose time runs a second ahead is neither shifted nor dashed.

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/LogUnit.h"
#include "core/QTR_DebugConf.h"
#include "logging/App_MultiSampler.h"
#include "sessions/App_Sessions.h"

namespace {

constexpr TDebugCategory CSamplerCategory = 8;
constexpr std::int32_t CEntries = TMultiSamplerSession::CSampleEntries;

bool Known(double value) {
    return std::isfinite(value);
}

// The session's interval in seconds; Fallback when it reports none.
double IntervalSeconds(const TMultiSamplerSession& session, double fallback) {
    const std::int32_t ms = session.Session ? session.Session->GetInterval() : 0;
    return ms > 0 ? ms / 1000.0 : fallback;
}

// A counter and its copy (the interval counter) are one device with one clock.
bool SameDevice(const TMultiSamplerSession& a, const TMultiSamplerSession& b) {
    return &a == &b || (a.Session && b.Session && !a.IsNonCounterSession() && !b.IsNonCounterSession() &&
                        a.GetIndex() == b.GetIndex());
}

} // namespace

bool TMultiSampler::NextLineDue(TMultiSamplerDefinition& definition, TMultiSamplerSession& main,
                                TMultiProtocolItem* item, bool final) {
    const TLogDefinition& log = *definition.LogDefinition;
    const std::int32_t d = definition.Index;
    const TSimpleLogDefinition* first = log.GetSimple(0);
    if (!first || !BaseCheckLogStrings(*first, true, d)) return false;
    TCircularStringBuffer* ring = main.GetStrings(first->StringClass);
    const bool synchronising = item && item->UsesTimeStamps && !item->FirstLineDone;
    // Main samples from the line's on, and those that arrived while the line
    // waited: a first synchronised line moves on to the newest stamped sample.
    std::int32_t mainSamples = 0;
    std::int32_t waited = 0;
    std::int32_t position = -1;
    std::int32_t entries = 0;
    if (item && ring) {
        // A definition's first line takes the newest sample there is when it
        // becomes due, and keeps it while the line waits.
        if (item->NextDataIndex == -1 && !synchronising) main.GetNextDataIndex(d, first->StringClass);
        // Waiting for the time synchronisation, the line moves on to the newest
        // stamped sample: count the arrivals instead. Nothing leaves the ring
        // meanwhile, so the position it first waited with stays valid.
        if (synchronising) {
            if (definition.SynchroWaitFrom < 0) definition.SynchroWaitFrom = item->TimeIndex;
            position = item->TimeIndex;
            waited = definition.MainSamplesSinceLine;
            entries = ring->GetCount();
            // No stamped sample yet: nothing to line the others up with.
            if (position < 0 || position + CEntries > entries) {
                Debug(".BaseCheckLogging dIndex=" + std::to_string(d) + " CheckTimeSynchro missing strings");
                return false;
            }
        } else {
            position = item->GetDataIndex();
            entries = ring->GetCount();
        }
        mainSamples = (entries - std::max(position, 0)) / CEntries;
        if (!synchronising) waited = mainSamples;
    }
    TSampleTimes line;
    if (position >= 0)
        if (const TSampleTimes* times = main.GetSampleTimes(first->StringClass, position, entries)) line = *times;
    definition.Progress(0).Absent = false;
    bool wait = false;
    for (std::int32_t i = 1; i < log.SimpleCount(); ++i) {
        TContributionProgress& progress = definition.Progress(i);
        progress.Absent = false;
        switch (PairContribution(definition, i, main, line, position, mainSamples, waited, final)) {
        case TPairing::Ready:
            break;
        case TPairing::None:
            progress.Absent = true;
            break;
        case TPairing::Pending:
            wait = true;
            break;
        }
    }
    if (wait) return false;
    // The main contribution alone after all: nothing to synchronise it with, and
    // its lines start with the sample the first one waited with.
    if (synchronising && log.SimpleCount() > 1 && definition.SynchroWaitFrom >= 0 &&
        definition.SynchroWaitFrom < item->TimeIndex) {
        bool alone = true;
        for (std::int32_t i = 1; i < log.SimpleCount() && alone; ++i)
            alone = definition.IsAbsent(i) || !FindSession(*log.GetSimple(i));
        if (alone) {
            item->TimeIndex = definition.SynchroWaitFrom;
            if (const TSampleTimes* times = main.GetSampleTimes(first->StringClass, item->TimeIndex, entries))
                line = *times;
        }
    }
    definition.LineDateTime = line.DateTime;
    definition.LineStamp = line.Stamp;
    definition.LinePosition = synchronising ? item->TimeIndex : position;
    if (definition.TimeSynchro) {
        if (CheckTimeSynchro(definition)) {
            definition.SynchroLost = false;
        } else if (!final && !definition.SynchroLost) {
            if (waited <= CMainSamplesWaited) {
                Debug(".BaseCheckLogging dIndex=" + std::to_string(d) + " CheckTimeSynchro missing strings");
                return false;
            }
            LoseSynchro(definition);
        }
        // Lost: the lines go on without the check until it passes again.
    }
    return true;
}

TMultiSampler::TPairing TMultiSampler::PairContribution(TMultiSamplerDefinition& definition, std::int32_t i,
                                                        TMultiSamplerSession& main, const TSampleTimes& line,
                                                        std::int32_t linePosition, std::int32_t mainSamples,
                                                        std::int32_t waited, bool final) {
    const std::int32_t d = definition.Index;
    const TLogDefinition& log = *definition.LogDefinition;
    const TSimpleLogDefinition& simple = *log.GetSimple(i);
    const TSimpleLogDefinition& first = *log.GetSimple(0);
    TContributionProgress& progress = definition.Progress(i);
    TMultiSamplerSession* session = FindSession(simple);
    const TSamplerStringClass stream = simple.StringClass;
    TMultiProtocolItem* item = session ? session->FindProtocolItem(d, stream) : nullptr;
    TCircularStringBuffer* ring = session ? session->GetStrings(stream) : nullptr;
    if (!item || !ring) return TPairing::None;
    // The first contribution's own stream: the line's sample itself.
    if (session == &main && stream == first.StringClass) return TPairing::Ready;
    item->Paired = true;
    item->LinePosition = -1;
    item->LineTake = 0;
    if (progress.Silent && session->GetAdded(stream) != progress.SilentAdded) {
        progress.Silent = false;
        // A device that paused may come back with its clock set back; its
        // samples since are judged until that is clear.
        if (!progress.Resumed) {
            progress.Resumed = progress.OffsetKnown;
            progress.ResumedFrom = progress.SilentAdded;
        }
        Debug(".NextLineDue dIndex=" + std::to_string(d) + ", simple=" + std::to_string(i) + ": delivers again");
    }

    const bool sensor = session->IsNonCounterSession();
    const double factor = simple.ReportFactor > 0 ? simple.ReportFactor : 1;
    // Slower counters and sensors serve with their newest sample; no line waits
    // for them once they have one.
    const bool keeps = sensor || factor < 1;
    const double mainInterval = IntervalSeconds(main, 1);
    const double interval = mainInterval / factor;
    const std::int32_t count = ring->GetCount() / CEntries;
    std::int32_t start = std::max(item->GetDataIndex(), 0) / CEntries;
    start = std::min(start, count);

    const std::int32_t entries = count * CEntries;
    const TSampleTimes* newest = count > 0 ? session->GetSampleTimes(stream, entries - CEntries, entries) : nullptr;
    const bool own = !sensor && Known(line.Own) && newest && Known(newest->Own);
    double offset = 0;
    // Another device whose clock is not known yet against the first one's: its
    // samples cannot be placed.
    bool unplaced = false;
    if (own && !SameDevice(main, *session)) {
        double estimate = 0;
        const bool told = EstimateOffset(definition, i, main, *session, progress.LeadFrom, estimate);
        // Its own lead: how far its clock runs ahead of its arrival.
        const TClockLead lead = session->GetClockLead(stream, progress.LeadFrom);
        const auto learn = [&](double offset, double ownLead) {
            progress.Offset = offset;
            progress.OwnLead = ownLead;
            progress.OffsetKnown = true;
            progress.Misses = 0;
            if (FLogId >= 0)
                Debug(".NextLineDue dIndex=" + std::to_string(d) + ", simple=" + std::to_string(i) +
                      ": clock offset " + std::to_string(offset) + " s");
        };
        if (!progress.OffsetKnown) {
            if (told) learn(estimate, lead.Lead);
        } else if (lead.Valid && lead.Spaced && lead.Lead - progress.OwnLead > interval / 2) {
            // Its samples came with less delay than any it was learned from: the
            // offset was taken too small. (The first stream's delays, which a
            // stall of its own changes, do not move it.)
            learn(progress.Offset + lead.Lead - progress.OwnLead, lead.Lead);
        }
        // Of the last samples since it came back.
        const TClockLead back = progress.Resumed ? session->GetClockLead(stream, progress.ResumedFrom, CResumeSamples)
                                                 : TClockLead();
        if (progress.OffsetKnown && back.Valid && back.Spaced) {
            // Back after a silence. Samples that stand where they stood before
            // end it (a late stream caught up). Enough of them set lower, coming
            // as steadily as a stream on time, mean a clock set back (a device
            // that paused); a late stream comes in bunches and catches up.
            if (back.Lead > progress.OwnLead - interval / 2) {
                progress.Resumed = false;
            } else if (back.Count >= CResumeSamples && back.Lead - back.LeastLead < interval) {
                progress.Resumed = false;
                progress.LeadFrom = progress.ResumedFrom;
                learn(progress.Offset + back.Lead - progress.OwnLead, back.Lead);
            }
        }
        if (progress.OffsetKnown)
            offset = progress.Offset;
        else if (keeps)
            offset = estimate;
        else
            unplaced = true;
    }
    const double lineAt = own ? line.Own : line.Arrival;
    constexpr double CTooOld = -std::numeric_limits<double>::infinity();
    // A sample's time on the first contribution's clock. Where neither side has
    // one, the order of arrival decides: the sample counts as of the line's time.
    const auto timeOf = [&](std::int32_t j) {
        const TSampleTimes* times = session->GetSampleTimes(stream, j * CEntries, entries);
        if (!times || !Known(lineAt)) return lineAt;
        if (own) return Known(times->Own) ? times->Own - offset : CTooOld;
        return Known(times->Arrival) ? times->Arrival : lineAt;
    };

    std::int32_t chosen = -1;
    // The first sample not before the line's time; a sample after it is there.
    std::int32_t current = count;
    bool later = false;
    bool complete = false;
    if (unplaced) {
        // Waited for like a sample that is not there yet.
        current = start;
    } else if (!keeps) {
        // The sample nearest the line's time, within half its own interval. A
        // faster stream gives the line the first of its samples of the line's
        // interval; the line is whole once the interval is (or enough of them).
        const double from = lineAt - interval / 2;
        const double to = lineAt + interval / 2;
        const double groupEnd = from + mainInterval;
        std::int32_t fromLine = 0;
        for (std::int32_t j = start; j < count; ++j) {
            const double at = timeOf(j);
            if (at < from) continue;
            current = std::min(current, j);
            ++fromLine;
            if (at < to)
                chosen = j;
            else
                later = true;
            if (at >= groupEnd) complete = true;
        }
        complete = complete || factor <= 1 || fromLine >= static_cast<std::int32_t>(std::ceil(factor - 1e-9));
    } else {
        const double to = lineAt + mainInterval / 2;
        for (std::int32_t j = start; j < count; ++j)
            if (timeOf(j) < to)
                chosen = j;
            else
                later = true;
        current = chosen >= 0 ? chosen : start;
    }
    // What the line gets of it: its sample (Take: how many samples the line
    // takes from there), none, or not yet.
    TPairing state = TPairing::Pending;
    std::int32_t take = 1;
    bool silent = false;
    if (keeps) {
        take = 0;
        if (chosen >= 0) {
            // For lines within two of its intervals from its own time; then it
            // is a value no longer measured.
            const double bound = CMainSamplesWaited * (sensor ? std::max(interval, mainInterval) : interval);
            const double age = lineAt - timeOf(chosen);
            state = !(age >= bound - mainInterval / 2) ? TPairing::Ready : TPairing::None;
            silent = state == TPairing::None;
        } else if (later) {
            state = TPairing::None;
        } else if (!sensor || count > 0) {
            state = TPairing::None;
            silent = true;
        }
        // Else a sensor with nothing buffered: its first sample is waited for a little.
    } else if (unplaced) {
        // Waited for.
    } else if (chosen >= 0 && complete) {
        state = TPairing::Ready;
    } else if (chosen < 0 && later) {
        // Its sample of this second is missing; later ones are there. Only past
        // the line's time, line after line: its clock was set anew.
        state = TPairing::None;
        if (own && !SameDevice(main, *session) && ++progress.Misses > 2 * CMainSamplesWaited) {
            progress.OffsetKnown = false;
            progress.Misses = 0;
        }
    }
    if (state == TPairing::Pending) {
        if (!ContributionFillsColumns(simple, *session)) {
            // Nothing of it would stand in the line: no reason to wait.
            state = TPairing::None;
        } else if (final || mainSamples > CMainSamplesWaited ||
                   (waited > CMainSamplesWaited &&
                    !(count > 0 && lineAt - timeOf(count - 1) < CMainSamplesWaited * interval))) {
            // Waited long enough.
            state = chosen >= 0 ? TPairing::Ready : TPairing::None;
            silent = chosen < 0;
        }
    }

    // Samples before the line's time are done with: their lines have gone
    // out. So is everything before the sample a line takes.
    const std::int32_t to = state == TPairing::Ready ? chosen : current;
    const TSampleTimes* chosenTimes =
        state == TPairing::Ready ? session->GetSampleTimes(stream, chosen * CEntries, entries) : nullptr;
    const std::int64_t chosenStamp = chosenTimes ? chosenTimes->Stamp : -1;
    if (to > start && FLogId >= 0 && (factor <= 1 || to - start > static_cast<std::int32_t>(std::ceil(factor))))
        Debug(".NextLineDue dIndex=" + std::to_string(d) + ", simple=" + std::to_string(i) + ": " +
              std::to_string(to - start) + " samples before the line's time passed over");
    session->PlacePaired(*item, to * CEntries);
    if (state == TPairing::Ready) {
        item->LinePosition = item->GetDataIndex();
        item->LineTake = take;
        item->LineStamp = chosenStamp;
        progress.Misses = 0;
    }
    if (silent) {
        TCircularStringBuffer* mainRing = main.GetStrings(first.StringClass);
        GoSilent(definition, i, *session, mainRing ? mainRing->Get(linePosition + CEntries - 1) : std::string());
    }
    return state;
}

bool TMultiSampler::EstimateOffset(TMultiSamplerDefinition& definition, std::int32_t i, TMultiSamplerSession& main,
                                   TMultiSamplerSession& session, std::uint64_t from, double& offset) {
    const TLogDefinition& log = *definition.LogDefinition;
    const TClockLead a = main.GetClockLead(log.GetSimple(0)->StringClass);
    const TClockLead b = session.GetClockLead(log.GetSimple(i)->StringClass, from);
    offset = 0;
    if (!a.Valid || !b.Valid) return false;
    // Arrivals all at one instant tell nothing: the device times are taken as
    // they are.
    if (std::max(a.LastArrival, b.LastArrival) <= std::min(a.FirstArrival, b.FirstArrival)) return true;
    // Each device time starts from the PC clock, so both run close to it; how
    // far, the samples that arrived with the least delay tell. Not while all of
    // them came in one bunch: delay and offset would look alike.
    offset = b.Lead - a.Lead;
    return a.Spaced && b.Spaced;
}

void TMultiSampler::GoSilent(TMultiSamplerDefinition& definition, std::int32_t i, TMultiSamplerSession& session,
                             const std::string& lineTime) {
    TContributionProgress& progress = definition.Progress(i);
    if (progress.Silent) return;
    const TSimpleLogDefinition& simple = *definition.LogDefinition->GetSimple(i);
    progress.Silent = true;
    progress.SilentAdded = session.GetAdded(simple.StringClass);
    progress.Misses = 0;
    // Still judged after it came back: told when it first went silent.
    if (progress.Resumed) return;
    const std::string text = FName + ".NextLineDue dIndex=" + std::to_string(definition.Index) +
                             ", simple=" + std::to_string(i) + ": no sample for the line of " + lineTime +
                             ", its columns get placeholders: " + definition.CurrentFileName;
    if (FLogId >= 0)
        LogError(FLogId, text);
    else
        TDebugConf::DebugLogError(CSamplerCategory, text);
    // A stream that stopped in the middle of a file; one that never delivered
    // to it is told of when the file closes.
    if (definition.IsOpen() && progress.Fills && progress.Delivered && !progress.Told) {
        progress.Told = true;
        DoContributionStopped(definition.CurrentFileName, simple, lineTime);
    }
}

std::int64_t TMultiSampler::LineTimeStamp(TMultiSamplerDefinition& definition, const TSimpleLogDefinition& simple,
                                          const TMultiProtocolItem& item) {
    const TSimpleLogDefinition* first = definition.LogDefinition->GetSimple(0);
    const bool main = first && simple.SessionIndex == first->SessionIndex &&
                      simple.SourceCopy == first->SourceCopy && simple.StringClass == first->StringClass;
    if (main) return definition.LineStamp;
    return item.Paired && item.LinePosition >= 0 ? item.LineStamp : -1;
}

void TMultiSampler::RestartTimeStampCounts(TMultiSamplerDefinition& definition) {
    const TLogDefinition& log = *definition.LogDefinition;
    for (std::int32_t i = 0; i < log.SimpleCount(); ++i) {
        const TSimpleLogDefinition& simple = *log.GetSimple(i);
        TMultiSamplerSession* session = FindSession(simple);
        TMultiProtocolItem* item = session ? session->FindProtocolItem(definition.Index, simple.StringClass) : nullptr;
        if (item && item->UsesTimeStamps) {
            // Counted from the stamp of the line's sample: devices compare the
            // time each counted since.
            const std::int64_t stamp = LineTimeStamp(definition, simple, *item);
            item->TimeStampCount = 1;
            item->TimeStampStartValue = stamp >= 0 ? stamp : session->TimeStamp;
            item->TimeStampLastValue = item->TimeStampStartValue;
            item->LineStampStart = stamp;
        }
    }
}

void TMultiSampler::LoseSynchro(TMultiSamplerDefinition& definition) {
    definition.SynchroLost = true;
    const std::string reason = SynchroLostReason(definition);
    const std::string text = FName + ".NextLineDue dIndex=" + std::to_string(definition.Index) +
                             " time check failed for " + std::to_string(CMainSamplesWaited) +
                             " main samples, aligned afresh: " + reason;
    if (FLogId >= 0)
        LogError(FLogId, text);
    else
        TDebugConf::DebugLogError(CSamplerCategory, text);
    if (definition.IsOpen()) {
        // The data go on in the next file, whose stamps are counted from there.
        CloseForReopen(definition, reason, false);
    } else {
        definition.Reason = reason;
        DoLogWarning(definition.LogDefinition->GetFileName(), reason);
    }
    RestartTimeStampCounts(definition);
    if (CheckTimeSynchro(definition)) definition.SynchroLost = false;
}

std::string TMultiSampler::SynchroLostReason(TMultiSamplerDefinition&) {
    return "Time stamps out of step";
}

void TMultiSampler::DoContributionStopped(const std::string&, const TSimpleLogDefinition&, const std::string&) {}

void TMultiSampler::DoLogWarning(const std::string&, const std::string&) {}

void TMultiSampler::DoMainWithoutColumns(const std::string&, const TSimpleLogDefinition&) {}

void TMultiSampler::FlushHeldLines(TMultiSamplerDefinition& definition) {
    if (!definition.LogDefinition->Enabled) return;
    const TSimpleLogDefinition* first = definition.LogDefinition->GetSimple(0);
    TMultiSamplerSession* main = first ? FindSession(*first) : nullptr;
    if (!main) return;
    TMultiProtocolItem* item = main->FindProtocolItem(definition.Index, first->StringClass);
    TCircularStringBuffer* ring = item ? main->GetStrings(first->StringClass) : nullptr;
    if (!ring) return;
    try {
        for (std::int32_t lines = 0; lines < 1000000 && NextLineDue(definition, *main, item, true); ++lines) {
            const std::int32_t before = ring->GetCount() - std::max(item->GetDataIndex(), 0);
            BaseGenerateLogStrings(definition);
            const std::int32_t after = ring->GetCount() - std::max(item->GetDataIndex(), 0);
            if (after >= before || after < CEntries) break;
        }
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException(FName + ".FlushHeldLines dIndex=" + std::to_string(definition.Index), e);
    }
}

void TMultiSampler::FlushHeldLinesOf(TMultiSamplerSession& session) {
    for (const auto& definition : FDefinitions)
        if (definition && session.HasProtocolItems(definition->Index)) FlushHeldLines(*definition);
}

void TMultiSampler::FlushHeldLines() {
    TGuard guard(FLock);
    for (const auto& definition : FDefinitions)
        if (definition) FlushHeldLines(*definition);
}

void TMultiSampler::CheckMainColumns(TMultiSamplerDefinition& definition) {
    const TLogDefinition& log = *definition.LogDefinition;
    const TSimpleLogDefinition* first = log.GetSimple(0);
    TMultiSamplerSession* main = first ? FindSession(*first) : nullptr;
    if (!log.Enabled || !main || !main->Session) return;
    if (ContributionFillsColumns(*first, *main)) {
        definition.MainColumnsTold = false;
        return;
    }
    if (definition.MainColumnsTold) return;
    definition.MainColumnsTold = true;
    const std::string text = FName + ".CheckMainColumns dIndex=" + std::to_string(definition.Index) +
                             ": the first contribution has no columns, no line can be written: " +
                             log.GetFileName();
    if (FLogId >= 0)
        LogError(FLogId, text);
    else
        TDebugConf::DebugLogError(CSamplerCategory, text);
    DoMainWithoutColumns(log.GetFileName(), *first);
}
