// When the next line of a log is due, and which sample of each contribution
// goes into it.
//
// A line belongs to a sample of the definition's first contribution. Every
// other contribution gives it its sample of the line's own time, or
// placeholders: never an older or a newer one, however its samples come (late,
// in bunches, after a pause).
//
// Counter data are counted on their own device clock (a step of the device
// time over one and a half intervals counts the samples lost), and paired by
// count: once a stream is aligned with the first one, neither the PC clock nor
// a delay between the streams moves a pair. The alignment: a counter's copy and
// virtual streams share its clock; two streams that began with the log pair
// their first samples; else the arrival of both streams' samples sets the
// clocks against each other. A synchronised log then puts the devices' whole
// seconds (by their time stamps) together. It is made again only when a
// device clock jumps; the pairs move as TPairMoves decides from how late each
// stream's samples come on its own count (a clock that paused, a link that
// queued and drained), and a line waits for a counter CLateSeconds beyond how
// late its samples usually come, on the monotonic clock. Data without a time
// of their own (sensors) are timed by their arrival.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "core/LogUnit.h"
#include "core/QTR_Messages.h"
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

// Into the sampler's own log, or without one into the debug log.
void LogTo(std::int32_t logId, const std::string& text, bool error = true) {
    if (logId >= 0)
        error ? LogError(logId, text) : Log(logId, text);
    else
        (error ? TDebugConf::DebugLogError : TDebugConf::DebugLog)(CSamplerCategory, text);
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
        // A synchronised log's first line is the newest stamped sample; while
        // it waits there for other contributions' samples it stays, and moves
        // on only while the time check fails. Nothing leaves the ring
        // meanwhile, so the position it first waited with stays valid.
        if (synchronising) {
            if (definition.SynchroWaitFrom < 0 || !definition.SynchroPairing)
                definition.SynchroWaitFrom = item->TimeIndex;
            position = definition.SynchroWaitFrom;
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
    // A finishing part's lines end with the main sample that came by its event.
    if (definition.IsFinishing() && line.Seq > definition.FinishSeq) return false;
    definition.Progress(0).Absent = false;
    definition.Progress(0).Excused = false;
    bool wait = false;
    for (std::int32_t i = 1; i < log.SimpleCount(); ++i) {
        TContributionProgress& progress = definition.Progress(i);
        progress.Absent = false;
        progress.Excused = false;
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
    definition.SynchroPairing = synchronising && wait;
    if (wait) return false;
    // Files are numbered in the order of their lines: a line ready before the
    // earlier lines of a finishing file have opened it waits for them (its
    // samples are chosen meanwhile, as they come).
    if (!final && EarlierFileAwaited(definition)) return false;
    // The line reads the main stream at its stamp: the one it waited with.
    if (synchronising) item->TimeIndex = definition.SynchroWaitFrom;
    definition.LineDateTime = line.DateTime;
    definition.LineStamp = line.Stamp;
    definition.LineCountTime = line.CountTime;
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
        Debug(".NextLineDue dIndex=" + std::to_string(d) + ", simple=" + std::to_string(i) + ": delivers again");
    }
    // A source that was closed has nothing for the lines until it delivers
    // again; what they lack of it is no silence.
    if (session->SourceClosed) {
        progress.Excused = true;
        return TPairing::None;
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
    // Counter data are paired by their counts on both device clocks (also
    // while none of its samples is buffered, once it was aligned).
    const bool own =
        !sensor && Known(line.CountTime) && (newest ? Known(newest->CountTime) : progress.Aligned);
    double offset = 0;
    // Not aligned yet: its samples cannot be placed.
    bool unplaced = false;
    if (own && newest) {
        if (progress.Aligned && (newest->Epoch != progress.AlignEpoch || line.Epoch != progress.MainEpoch))
            Realign(definition, i, "a device clock jumped", true);
        const auto align = [&](double countOffset, const char* how) {
            progress.Aligned = true;
            progress.CountOffset = countOffset;
            progress.AlignEpoch = newest->Epoch;
            progress.MainEpoch = line.Epoch;
            progress.StartDone = true;
            if (FLogId >= 0)
                Debug(".NextLineDue dIndex=" + std::to_string(d) + ", simple=" + std::to_string(i) + ": aligned " +
                      how + ", count offset " + std::to_string(countOffset) + " s");
        };
        // A synchronised log lines two devices up by their time stamps: the
        // samples on their whole seconds together, the whole seconds paired as
        // the first samples or the arrivals tell, so that a delay between the
        // streams of up to half a second moves no pair, and a log defined at
        // any moment gets the same pairs.
        const bool byStamps = definition.TimeSynchro && !keeps && !SameDevice(main, *session);
        const auto alignOnWholeSeconds = [&](double countOffset, const char* how) {
            double snapped = countOffset;
            switch (byStamps ? WholeSecondOffset(main, first.StringClass, line, *session, stream, *newest, interval,
                                                 snapped)
                             : TWholeSeconds::None) {
            case TWholeSeconds::Known:
                align(snapped, (std::string(how) + " on the whole seconds of the time stamps").c_str());
                return true;
            case TWholeSeconds::Awaited:
                return false;
            case TWholeSeconds::None:
                break;
            }
            align(countOffset, how);
            return true;
        };
        // The count time against the device time, of the line's sample and of
        // the stream's newest: how a device time offset becomes a count offset.
        const double countShift = (newest->CountTime - newest->Own) - (line.CountTime - line.Own);
        if (progress.Aligned) {
            // Aligned already.
        } else if (SameDevice(main, *session)) {
            // One device, one clock.
            align(countShift, "by the device time");
        } else if (!progress.StartDone && !keeps && std::abs(factor - 1) < 1e-9 &&
                   definition.MainFirstSeq != 0 && progress.FirstSeq != 0) {
            // Both streams began with this log (the sources were opened): when
            // each one's first sample came before the other's second, the first
            // samples belong together, whatever the delay between the streams.
            // (Samples that all came at one instant tell nothing by their order;
            // streams that were running already may have been cut anywhere.)
            const bool together = definition.MainFirstBegins && progress.FirstBegins &&
                                  (definition.MainSecondSeq == 0 || progress.FirstSeq < definition.MainSecondSeq) &&
                                  (progress.SecondSeq == 0 || definition.MainFirstSeq < progress.SecondSeq) &&
                                  progress.FirstArrival != definition.MainFirstArrival;
            if (together) {
                double first = progress.FirstCountTime - definition.MainFirstCountTime;
                // Which of the devices' whole seconds go together, the first
                // samples tell to an interval, the arrivals to a little more
                // than the delays: where both agree, the finer one decides
                // (first samples half an interval apart fit two whole seconds).
                double estimate = 0;
                const bool told = !byStamps || EstimateOffset(definition, i, main, *session, progress.LeadFrom, estimate);
                if (byStamps && told && std::abs(estimate + countShift - first) < interval / 2)
                    first = estimate + countShift;
                if (told) alignOnWholeSeconds(first, "by the first samples");
            } else {
                progress.StartDone = true;
            }
        }
        if (!progress.Aligned && (progress.StartDone || keeps || std::abs(factor - 1) >= 1e-9)) {
            // Set against the first one's by how the samples of both arrive:
            // once the samples since one reading tell the same again (a PC
            // clock step among the samples of one reading shows as two that
            // differ).
            const bool confirming = !keeps && Known(progress.Candidate);
            const std::uint64_t from =
                confirming ? std::max(progress.LeadFrom, progress.CandidateAdded) : progress.LeadFrom;
            double estimate = 0;
            const bool told = EstimateOffset(definition, i, main, *session, from, estimate);
            const double byArrival = estimate + countShift;
            if (told && keeps) {
                alignOnWholeSeconds(byArrival, "by the arrival of the samples");
            } else if (told) {
                if (confirming &&
                    std::abs(byArrival - progress.Candidate) <= std::max(interval, mainInterval) / 4) {
                    if (alignOnWholeSeconds(byArrival, "by the arrival of the samples"))
                        progress.PairFrom = progress.CandidateFrom;
                } else {
                    progress.Candidate = byArrival;
                    progress.CandidateAdded = session->GetAdded(stream);
                    progress.CandidateFrom = from;
                }
            } else if (keeps) {
                offset = byArrival;
            }
        }
    }
    if (own) {
        if (progress.Aligned)
            offset = progress.CountOffset;
        else if (!keeps && newest)
            unplaced = true;
    }
    // Samples of another clock than the one it was aligned by are no pair.
    const std::uint64_t firstAdded = session->GetAdded(stream) - static_cast<std::uint64_t>(count);
    if (progress.PairFrom > firstAdded)
        start = std::max(start, static_cast<std::int32_t>(std::min<std::uint64_t>(progress.PairFrom - firstAdded,
                                                                                  static_cast<std::uint64_t>(count))));
    const double lineAt = own ? line.CountTime : line.Arrival;
    constexpr double CTooOld = -std::numeric_limits<double>::infinity();
    // A sample's time on the first contribution's clock. Where neither side has
    // one, the order of arrival decides: the sample counts as of the line's time.
    const auto timeOf = [&](std::int32_t j) {
        const TSampleTimes* times = session->GetSampleTimes(stream, j * CEntries, entries);
        if (!times || !Known(lineAt)) return lineAt;
        if (own) return Known(times->CountTime) ? times->CountTime - offset : CTooOld;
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
    }
    // Its samples may be a paused clock's: none is paired by the old count
    // until that is decided.
    if (own && !keeps && progress.Moves.Pausing() && !final && state == TPairing::Ready) {
        state = TPairing::Pending;
        chosen = -1;
    }
    if (state == TPairing::Pending) {
        if (!ContributionFillsColumns(simple, *session)) {
            // Nothing of it would stand in the line: no reason to wait.
            state = TPairing::None;
        } else {
            const bool waitedEnough = WaitedEnough(definition, i, line, own && !keeps, unplaced, mainSamples, waited,
                                                   count > 0 ? lineAt - timeOf(count - 1) : CTooOld,
                                                   own && !keeps ? mainInterval : interval);
            if (final || waitedEnough) {
                state = chosen >= 0 ? TPairing::Ready : TPairing::None;
                // Written before its wait ran out (an event, the log switched
                // off): what did not come yet is no silence of its stream.
                silent = chosen < 0 && waitedEnough;
                progress.Excused = chosen < 0 && !waitedEnough;
            }
        }
    }

    // Samples before the line's time are done with: their lines have gone
    // out. So is everything before the sample a line takes.
    std::int32_t to = state == TPairing::Ready ? chosen : current;
    // Samples that may be a paused clock's stay until that is decided: then
    // the lines that waited take them.
    if (progress.Moves.Pausing() && state != TPairing::Ready) {
        const std::uint64_t added = session->GetAdded(stream);
        const auto behind = static_cast<std::int64_t>(added - std::min(added, progress.LeadFrom));
        to = std::min(to, std::max(start, static_cast<std::int32_t>(std::max<std::int64_t>(0, count - behind))));
    }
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
        item->LineCountTime = chosenTimes ? chosenTimes->CountTime : std::numeric_limits<double>::quiet_NaN();
    }
    if (silent) {
        TCircularStringBuffer* mainRing = main.GetStrings(first.StringClass);
        GoSilent(definition, i, *session, mainRing ? mainRing->Get(linePosition + CEntries - 1) : std::string());
    }
    return state;
}

TMultiSampler::TWholeSeconds TMultiSampler::WholeSecondOffset(TMultiSamplerSession& main, TSamplerStringClass mainStream,
                                                              const TSampleTimes& line, TMultiSamplerSession& session,
                                                              TSamplerStringClass stream, const TSampleTimes& newest,
                                                              double interval, double& offset) {
    const double mainInterval = IntervalSeconds(main, 1);
    // Whole seconds recur every second on both only at intervals up to one.
    if (interval > 1 + 1e-9 || mainInterval > 1 + 1e-9) return TWholeSeconds::None;
    std::uint32_t mainEpoch = 0;
    std::uint32_t epoch = 0;
    const double mainWhole = main.WholeSecondCountTime(mainStream, mainEpoch);
    const double whole = session.WholeSecondCountTime(stream, epoch);
    if (Known(mainWhole) && Known(whole) && mainEpoch == line.Epoch && epoch == newest.Epoch) {
        // The offsets that put the streams' whole seconds together, one a
        // second apart: the one nearest to what the arrivals tell.
        const double phase = whole - mainWhole;
        offset = phase + std::round(offset - phase);
        return TWholeSeconds::Known;
    }
    // A stream without a sample on a whole second yet: it follows within a
    // second, where the device sends stamps.
    return main.AwaitsWholeSecond(mainStream) || session.AwaitsWholeSecond(stream) ? TWholeSeconds::Awaited
                                                                                  : TWholeSeconds::None;
}

bool TMultiSampler::EstimateOffset(TMultiSamplerDefinition& definition, std::int32_t i, TMultiSamplerSession& main,
                                   TMultiSamplerSession& session, std::uint64_t from, double& offset) {
    const TLogDefinition& log = *definition.LogDefinition;
    const TClockLead b = session.GetClockLead(log.GetSimple(i)->StringClass, from);
    offset = 0;
    if (!b.Valid) return false;
    // The first one's samples of the same stretch, from its sample before: a
    // step of the PC clock before it moves neither, one within it the
    // arrivals of both alike.
    const TClockLead a =
        main.GetClockLead(log.GetSimple(0)->StringClass, 0, b.FirstArrival - IntervalSeconds(main, 1));
    if (!a.Valid) return false;
    // Arrivals all at one instant tell nothing: the device times are taken as
    // they are.
    if (std::max(a.LastArrival, b.LastArrival) <= std::min(a.FirstArrival, b.FirstArrival)) return true;
    // Each device time starts from the PC clock, so both run close to it; how
    // far, the samples that arrived with the least delay tell. Not while all of
    // them came in one bunch: delay and offset would look alike.
    offset = b.Lead - a.Lead;
    return a.Spaced && b.Spaced;
}

void TMultiSampler::NoteArrivals(TMultiSamplerDefinition& definition, TMultiSamplerSession& main,
                                 TMultiSamplerSession& arrived, TSamplerStringClass stream) {
    const TLogDefinition& log = *definition.LogDefinition;
    const TSimpleLogDefinition* first = log.GetSimple(0);
    if (!first) return;
    // The samples a stream took since the last call, oldest first. A stream
    // not noted yet starts with its newest: what came before is no arrival
    // of this definition's.
    const auto walk = [](TMultiSamplerSession& session, TSamplerStringClass stream, std::uint64_t& noted,
                         const auto& take) {
        const std::uint64_t added = session.GetAdded(stream);
        TCircularStringBuffer* ring = session.GetStrings(stream);
        if (added == noted || !ring) return;
        const std::int32_t entries = ring->GetCount();
        const auto samples = static_cast<std::uint64_t>(entries / CEntries);
        std::uint64_t from = noted == 0 || noted > added ? added - 1 : noted;
        from = std::max(from, added - std::min(added, samples));
        for (std::uint64_t a = from; a < added; ++a) {
            const auto position = static_cast<std::int32_t>((samples - (added - a)) * CEntries);
            if (const TSampleTimes* times = session.GetSampleTimes(stream, position, entries)) take(a, *times);
        }
        noted = added;
    };
    // Only the stream that took a sample has news.
    if (&arrived == &main && stream == first->StringClass) {
        walk(main, stream, definition.MainNoted, [&](std::uint64_t, const TSampleTimes& times) {
            if (definition.MainFirstSeq == 0) {
                definition.MainFirstSeq = times.Seq;
                definition.MainFirstCountTime = times.CountTime;
                definition.MainFirstArrival = times.Arrival;
                definition.MainFirstBegins = times.Begins;
            } else if (definition.MainSecondSeq == 0) {
                definition.MainSecondSeq = times.Seq;
            }
            if (Known(times.CountTime)) definition.MainCountTime = times.CountTime;
            definition.MainSteady = times.Steady;
        });
        return;
    }
    const double mainInterval = IntervalSeconds(main, 1);
    for (std::int32_t i = 1; i < log.SimpleCount(); ++i) {
        const TSimpleLogDefinition& simple = *log.GetSimple(i);
        if (simple.StringClass != stream || simple.SessionIndex != arrived.GetIndex() ||
            simple.SourceCopy != arrived.GetIsCopy())
            continue;
        TMultiSamplerSession* session = &arrived;
        TContributionProgress& progress = definition.Progress(i);
        const double factor = simple.ReportFactor > 0 ? simple.ReportFactor : 1;
        const double interval = mainInterval / factor;
        const bool paired = !session->IsNonCounterSession() && factor >= 1;
        const TPairMoves::TTimes times{interval, mainInterval,
                                       std::max(CLateSeconds, CResumeSamples * interval)};
        walk(*session, simple.StringClass, progress.Noted,
             [&](std::uint64_t added, const TSampleTimes& sample) {
                 if (progress.FirstSeq == 0) {
                     progress.FirstSeq = sample.Seq;
                     progress.FirstCountTime = sample.CountTime;
                     progress.FirstArrival = sample.Arrival;
                     progress.FirstBegins = sample.Begins;
                 } else if (progress.SecondSeq == 0) {
                     progress.SecondSeq = sample.Seq;
                 }
                 if (!paired || !progress.Aligned || !Known(sample.CountTime) || !Known(sample.Steady) ||
                     !Known(definition.MainCountTime))
                     return;
                 // How late it came on its own count; and for its line: the line
                 // has been due this long on the first stream's count (less than
                 // nothing: it came before), and the newest main sample came that
                 // much after the line's.
                 const double own = sample.Steady - sample.CountTime;
                 const double due = definition.MainCountTime - (sample.CountTime - progress.CountOffset);
                 const double relative =
                     due + (Known(definition.MainSteady) ? sample.Steady - definition.MainSteady : 0);
                 const TPairMoves::TDecision decision = progress.Moves.Note(own, relative, times);
                 if (decision.PauseStarts) progress.LeadFrom = added;
                 if (decision.Shift != 0) MovePairs(definition, i, decision, sample.Epoch);
             });
    }
}

void TMultiSampler::MovePairs(TMultiSamplerDefinition& definition, std::int32_t i,
                              const TPairMoves::TDecision& decision, std::uint32_t epoch) {
    TContributionProgress& progress = definition.Progress(i);
    char detail[160];
    std::snprintf(detail, sizeof detail,
                  ".NextLineDue dIndex=%d, simple=%d: moved by %.2f s (late for its lines by %.2f s, %.2f s "
                  "moved in all)",
                  static_cast<int>(definition.Index), static_cast<int>(i), decision.Shift, decision.Lateness,
                  progress.Moves.Moved());
    LogTo(FLogId, FName + detail, false);
    progress.Aligned = true;
    progress.StartDone = true;
    progress.CountOffset -= decision.Shift;
    progress.AlignEpoch = epoch;
    progress.Candidate = std::numeric_limits<double>::quiet_NaN();
    char text[96];
    std::snprintf(text, sizeof text, "its samples came %.1f s %s their lines", std::abs(decision.Lateness),
                  decision.Lateness < 0 ? "before" : "after");
    TellRealigned(definition, i, text);
}

void TMultiSampler::Realign(TMultiSamplerDefinition& definition, std::int32_t i, const std::string& why, bool told) {
    TContributionProgress& progress = definition.Progress(i);
    const std::uint64_t leadFrom = progress.Moves.Pausing() ? progress.LeadFrom : 0;
    progress.Aligned = false;
    progress.StartDone = true;
    progress.Moves.Clear();
    progress.Candidate = std::numeric_limits<double>::quiet_NaN();
    // Its clock is read afresh from the samples since the change.
    progress.LeadFrom = leadFrom;
    const std::string text = FName + ".NextLineDue dIndex=" + std::to_string(definition.Index) +
                             ", simple=" + std::to_string(i) + ": aligned afresh, " + why;
    LogTo(FLogId, text);
    if (told) TellRealigned(definition, i, why);
}

void TMultiSampler::TellRealigned(TMultiSamplerDefinition& definition, std::int32_t i,
                                  const std::string& why) {
    const TSimpleLogDefinition* first = definition.LogDefinition->GetSimple(0);
    const TSimpleLogDefinition* simple = definition.LogDefinition->GetSimple(i);
    if (!simple) return;
    // A finishing file's streams are the definition's own: it tells of them.
    if (!definition.TimeSynchro) {
        if (!definition.IsFinishing())
            DoContributionRealigned(definition.IsOpen() ? definition.CurrentFileName
                                                        : definition.LogDefinition->GetFileName(),
                                    *simple, why);
        return;
    }
    // A synchronised log goes on in a new file whose stamps count from its
    // first line.
    std::string reason = "Time stamps out of step";
    if (first)
        reason = first->SessionIndex == simple->SessionIndex
                     ? std::string("Source ") + SessionLetter(first->SessionIndex) + " time stamps out of step"
                     : std::string("Source ") + SessionLetter(first->SessionIndex) + " and " +
                           SessionLetter(simple->SessionIndex) + " time stamps out of step";
    if (definition.IsOpen()) {
        CloseForReopen(definition, reason, false);
    } else {
        definition.Reason = reason;
        if (!definition.IsFinishing()) DoLogWarning(definition.LogDefinition->GetFileName(), reason);
    }
    definition.SynchroLost = false;
}

bool TMultiSampler::WaitedEnough(TMultiSamplerDefinition& definition, std::int32_t i, const TSampleTimes& line,
                                 bool counted, bool unplaced, std::int32_t mainSamples, std::int32_t waited,
                                 double newestAge, double interval) {
    const TContributionProgress& progress = definition.Progress(i);
    if (counted && !unplaced) {
        // A line waits a line's wait beyond how late the stream usually
        // comes, whether it has just gone quiet or not: what comes within it
        // is written, and a stream that is gone costs each line its wait.
        double until = 0;
        if (progress.Moves.WaitUntil(until) && Known(line.CountTime))
            return FNow > line.CountTime + progress.CountOffset + until;
        if (Known(line.Steady)) return FNow > line.Steady + CLateSeconds;
    }
    // Counted in main samples: a line's wait of them for a counter that
    // delivers and is not aligned yet, a few for the rest.
    const std::int32_t wait =
        counted && !progress.Silent
            ? std::max(CMainSamplesWaited, static_cast<std::int32_t>(std::ceil(CLateSeconds / interval - 1e-9)))
            : CMainSamplesWaited;
    return mainSamples > wait || (waited > wait && !(newestAge < wait * interval));
}

void TMultiSampler::DoContributionRealigned(const std::string&, const TSimpleLogDefinition&, const std::string&) {}

void TMultiSampler::GoSilent(TMultiSamplerDefinition& definition, std::int32_t i, TMultiSamplerSession& session,
                             const std::string& lineTime) {
    TContributionProgress& progress = definition.Progress(i);
    if (progress.Silent) return;
    const TSimpleLogDefinition& simple = *definition.LogDefinition->GetSimple(i);
    progress.Silent = true;
    progress.SilentAdded = session.GetAdded(simple.StringClass);
    const std::string text = FName + ".NextLineDue dIndex=" + std::to_string(definition.Index) +
                             ", simple=" + std::to_string(i) + ": no sample for the line of " + lineTime +
                             ", its columns get placeholders: " + definition.CurrentFileName;
    LogTo(FLogId, text);
    // A stream that stopped in the middle of a file; one that never delivered
    // to it is told of when the file closes.
    if (definition.IsOpen() && progress.Fills && progress.Delivered && !progress.Told &&
        ClaimTelling(definition, i))
        DoContributionStopped(definition.CurrentFileName, simple, lineTime);
}

namespace {

bool IsMainStream(TMultiSamplerDefinition& definition, const TSimpleLogDefinition& simple) {
    const TSimpleLogDefinition* first = definition.LogDefinition->GetSimple(0);
    return first && simple.SessionIndex == first->SessionIndex && simple.SourceCopy == first->SourceCopy &&
           simple.StringClass == first->StringClass;
}

} // namespace

std::int64_t TMultiSampler::LineTimeStamp(TMultiSamplerDefinition& definition, const TSimpleLogDefinition& simple,
                                          const TMultiProtocolItem& item) {
    if (IsMainStream(definition, simple)) return definition.LineStamp;
    return item.Paired && item.LinePosition >= 0 ? item.LineStamp : -1;
}

double TMultiSampler::LineCountTime(TMultiSamplerDefinition& definition, const TSimpleLogDefinition& simple,
                                    const TMultiProtocolItem& item) {
    if (IsMainStream(definition, simple)) return definition.LineCountTime;
    return item.Paired && item.LinePosition >= 0 ? item.LineCountTime : std::numeric_limits<double>::quiet_NaN();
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
            item->StampCountBase = std::numeric_limits<double>::quiet_NaN();
        }
    }
}

void TMultiSampler::LoseSynchro(TMultiSamplerDefinition& definition) {
    definition.SynchroLost = true;
    const std::string reason = SynchroLostReason(definition);
    const std::string text = FName + ".NextLineDue dIndex=" + std::to_string(definition.Index) +
                             " time check failed for " + std::to_string(CMainSamplesWaited) +
                             " main samples, aligned afresh: " + reason;
    LogTo(FLogId, text);
    if (definition.IsOpen()) {
        // The data go on in the next file, whose stamps are counted from there.
        CloseForReopen(definition, reason, false);
    } else {
        definition.Reason = reason;
        if (!definition.IsFinishing()) DoLogWarning(definition.LogDefinition->GetFileName(), reason);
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
    // Its finishing files first: their lines are the earlier ones.
    if (!definition.IsFinishing()) EndFinishingFor(definition.Index);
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
    EndFinishingOf(session);
    for (const auto& definition : FDefinitions)
        if (definition && session.HasProtocolItems(definition->Index)) FlushHeldLines(*definition);
}

void TMultiSampler::FlushHeldLines() {
    TGuard guard(FLock);
    for (const auto& definition : FDefinitions)
        if (definition) FlushHeldLines(*definition);
    while (!FFinishing.empty())
        EndFinishing(*FFinishing.front());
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
    LogTo(FLogId, text);
    DoMainWithoutColumns(log.GetFileName(), *first);
}
