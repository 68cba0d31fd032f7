// A running log of A and B whose file ends while B's samples of its last lines
// are on their way (B comes some seconds after A, as a served counter does):
// the user changes the log's definition, renames a source, chooses other time
// settings, closes or removes B's source; or B stops while its source stays
// open. The lines begun before such an event stay in its file, each with the
// columns it was begun with and B's sample as it comes; the next file begins
// with the first counter's next sample; and "No data from" is told only for a
// stream that stopped while its source stayed open.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "logging/LogScheduleRig.h"

namespace {

// The contributions of a version of the log: the session, its channels; a
// counter's frequencies (synchronised) or its interval counter (PC time).
struct TPart {
    std::int32_t Session;
    std::vector<int> Channels;
    // The session's virtual channels (A's: each the channel of its number).
    bool Virtual = false;
};
using TVersion = std::vector<TPart>;

enum class TAction {
    Change,
    RenameA,
    TimeSettings,
    CloseB,
    RemoveB,
    StopB,
    RenameB,
    VirtualA,
    IvcChannelsB,
    SwitchHeader
};

struct TAct {
    double At;
    TAction Action;
    // Change: the version the log takes.
    TVersion Version;
};

// A and C (session 2) come 10 and 15 ms after they were measured, B 20 ms
// and from LateFrom on Lag later. Samples of A at Period from 0 on; the user
// switches the log off right after A's last one.
struct TChangePlan {
    std::string What;
    double Period = 0.1;
    bool Synchronised = false;
    double Lag = 0;
    // B's link holds what it is to deliver from First for Second seconds, then
    // delivers it in a bunch.
    std::vector<std::pair<double, double>> Stalls;
    // What the PC clock reads at a moment (seconds from the start); unset: the
    // moment. The monotonic clock runs with true time.
    std::function<double(double)> PcClock;
    std::int64_t Samples = 0;
    std::int64_t LateFrom = 0;
    // The log begins with its header (SwitchHeader switches it).
    bool Header = true;
    TVersion First;
    std::vector<TAct> Acts;
};

struct TChangeResult {
    std::int64_t Lines = 0;
    std::int64_t Wrong = 0;
    std::size_t Files = 0;
    std::vector<std::string> Messages;
    std::vector<std::string> Silences;
};

std::int64_t Count(const std::string& field, bool ivc) {
    if (field.find("---") != std::string::npos || field.find_first_of("0123456789") == std::string::npos)
        return -1;
    return ivc ? FieldValue(field) - 1 : FieldValue(field.substr(2), 1000.0) - 10000;
}

TChangeResult RunChanges(const TChangePlan& plan) {
    SCOPED_TRACE(plan.What);
    TChangeResult result;
    TLogEngineRig rig;
    const auto start = DateTimeToSystemClock(At(2025, 3, 7, 12), true);
    double now = 0;
    rig.Sampler->Clock = [&] {
        const double pc = plan.PcClock ? plan.PcClock(now) : now;
        return start + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                           std::chrono::microseconds(std::llround(pc * 1e6)));
    };
    rig.Sampler->Steady = [&] {
        return std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::microseconds(std::llround(now * 1e6))));
    };
    RigDebugLog(rig);
    const auto ms = static_cast<std::int32_t>(std::llround(plan.Period * 1000));
    const std::uint16_t header = RigFrequencyHeader(ms);
    TOVNSessionItem& a = rig.AddCounter(0, 0x1111);
    TOVNSessionItem& b = rig.AddCounter(1, 0x2222);
    TOVNSessionItem& c = rig.AddCounter(2, 0x3333);
    for (TOVNSessionItem* counter : {&a, &b, &c})
        counter->Interval = ms;
    if (!plan.Synchronised) {
        rig.AddIvcCopy(b).Interval = ms;
        rig.AddIvcCopy(c).Interval = ms;
    }
    // Connected and measuring: their channels are known.
    a.PHM_DM->BaseSetChannelCount(1);
    b.PHM_DM->BaseSetChannelCount(2);
    b.IVC_DM->BaseSetChannelCount(2);
    c.PHM_DM->BaseSetChannelCount(1);
    c.IVC_DM->BaseSetChannelCount(1);
    // Where the log takes A's virtual channel 1: its channel 1.
    if (std::any_of(plan.First.begin(), plan.First.end(), [](const TPart& part) { return part.Virtual; })) {
        TVirtualFactors own{};
        own[0] = 1;
        a.PHM_DM->SetVirtualFactors(1, own);
    }
    const auto ivc = [&](const TPart& part) { return part.Session != 0 && !plan.Synchronised; };
    const auto definitionOf = [&](const TVersion& version) {
        auto log = std::make_unique<TLogDefinition>(rig.Folder.File("Run.txt"));
        for (const TPart& part : version) {
            TLogChannelGroups groups{};
            for (int channel : part.Channels)
                groups[0][static_cast<std::size_t>(channel - 1)] = true;
            if (part.Virtual)
                log->AddSimple(
                    std::make_unique<TSimpleLogDefinition>(part.Session, 1u << 11, false, sscVirtual, groups));
            else
                log->AddSimple(std::make_unique<TSimpleLogDefinition>(
                    part.Session, ivc(part) ? 1u << 4 : 1u << 1, ivc(part), sscStandard, groups));
        }
        log->AddHeader = plan.Header;
        log->DifferentDevices = true;
        log->Enabled = true;
        return log;
    };
    std::vector<TVersion> versions = {plan.First};
    const std::int32_t d = rig.Sampler->BaseAddDefinition(definitionOf(plan.First));
    EXPECT_EQ(rig.Sampler->GetDefinition(d)->TimeSynchro, plan.Synchronised);

    struct TArrival {
        double At;
        std::int32_t Session;
        std::int64_t Count;
    };
    std::vector<TArrival> arrivals;
    const std::int64_t lagged = std::llround(plan.Lag / plan.Period) + 5;
    for (std::int64_t k = 0; k < plan.Samples; ++k) {
        const double t = static_cast<double>(k) * plan.Period;
        arrivals.push_back({t + 0.01, 0, k});
        arrivals.push_back({t + 0.015, 2, k});
    }
    // How late each of B's samples comes after A's of the same count, as
    // usual, and as it came.
    const auto usualLag = [&](std::int64_t k) { return k >= plan.LateFrom ? plan.Lag : 0.01; };
    std::vector<double> bLate;
    for (std::int64_t k = 0; k < plan.Samples + lagged; ++k) {
        const double measured = static_cast<double>(k) * plan.Period;
        double at = measured + 0.01 + usualLag(k);
        for (const auto& [from, length] : plan.Stalls)
            if (at >= from && at < from + length) at = from + length;
        arrivals.push_back({at, 1, k});
        bLate.push_back(at - measured - 0.01);
    }
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const TArrival& x, const TArrival& y) { return x.At < y.At; });
    // Switched off right after A's last sample: what still waits then is cut
    // by the switch, not by a silence.
    const double endTime = static_cast<double>(plan.Samples - 1) * plan.Period + 0.011;

    // The version in force when each of A's and B's samples came; which of B's
    // came; B's last one before it became the first counter.
    std::vector<std::vector<std::size_t>> versionAt(3);
    std::vector<bool> bCame;
    std::int64_t bLast = -1;
    std::int64_t bFirstFrom = -1;
    bool bEnded = false;
    bool stopped = false;
    std::size_t act = 0;
    const auto doActs = [&](double until) {
        for (; act < plan.Acts.size() && plan.Acts[act].At < until; ++act) {
            const TAct& next = plan.Acts[act];
            now = next.At;
            switch (next.Action) {
            case TAction::Change:
                if (next.Version.front().Session == 1 && versions.back().front().Session != 1)
                    bFirstFrom = bLast + 1;
                versions.push_back(next.Version);
                rig.Sampler->BaseChangeDefinition(d, definitionOf(next.Version));
                break;
            case TAction::RenameA:
                rig.Sampler->UpdateSession(0, false, 2, "Header changed");
                break;
            case TAction::TimeSettings:
                Settings->SetLogTimeFormat(Settings->LogTimeFormat == "YYMMDD HHNNSS.ZZZ"
                                               ? "YYMMDD HHNNSS ZZZ"
                                               : "YYMMDD HHNNSS.ZZZ");
                rig.Sampler->UpdateOptions(8);
                break;
            case TAction::CloseB:
            case TAction::RemoveB:
                // As the session's close reports it: the interval counter first.
                if (!plan.Synchronised) rig.Sampler->UpdateSession(1, true, 12, "");
                rig.Sampler->UpdateSession(1, false, 12, "");
                if (next.Action == TAction::RemoveB) {
                    rig.Sampler->RemoveSession(1);
                    TVersion left;
                    for (const TPart& part : versions.back())
                        if (part.Session != 1) left.push_back(part);
                    if (left.size() < versions.back().size()) versions.push_back(left);
                }
                bEnded = true;
                break;
            case TAction::StopB:
                bEnded = true;
                stopped = true;
                break;
            case TAction::RenameB:
                rig.Sampler->UpdateSession(1, false, 2, "Header changed");
                break;
            case TAction::VirtualA:
                rig.Sampler->UpdateSession(0, false, 6, "Virtual definitions changed");
                break;
            case TAction::IvcChannelsB:
                // As its interval counter's data tell it.
                rig.Sampler->UpdateSession(1, true, 10, "");
                break;
            case TAction::SwitchHeader:
                rig.Sampler->BaseSetAddHeader(d, !rig.Sampler->GetDefinition(d)->LogDefinition->AddHeader);
                // The same columns; the lines begun from now on go into the
                // next file.
                versions.push_back(versions.back());
                break;
            }
        }
    };
    for (const TArrival& arrival : arrivals) {
        if (arrival.At > endTime) break;
        doActs(arrival.At);
        now = arrival.At;
        const std::int64_t k = arrival.Count;
        const std::string time = DeviceTimeAt(static_cast<double>(k) * plan.Period);
        const bool whole = (k * ms) % 1000 == 0;
        auto& at = versionAt[static_cast<std::size_t>(arrival.Session)];
        switch (arrival.Session) {
        case 0:
            if (plan.Synchronised && whole) rig.Sampler->BaseAddTimeStamp(0, false, k * ms / 100);
            TLogEngineRig::FeedFrequency(a, k, time, 1, header);
            break;
        case 1:
            if (bEnded) continue;
            if (plan.Synchronised) {
                if (whole) rig.Sampler->BaseAddTimeStamp(1, false, k * ms / 100 + 50000);
                TLogEngineRig::FeedFrequency(b, k, time, 2, header);
            } else {
                TLogEngineRig::FeedInterval(b, k, time, 2);
            }
            bCame.resize(static_cast<std::size_t>(k + 1), false);
            bCame[static_cast<std::size_t>(k)] = true;
            bLast = k;
            break;
        default:
            if (plan.Synchronised) {
                if (whole) rig.Sampler->BaseAddTimeStamp(2, false, k * ms / 100 + 70000);
                TLogEngineRig::FeedFrequency(c, k, time, 1, header);
            } else {
                TLogEngineRig::FeedInterval(c, k, time, 1);
            }
            break;
        }
        at.resize(static_cast<std::size_t>(k + 1), versions.size() - 1);
        at[static_cast<std::size_t>(k)] = versions.size() - 1;
    }
    now = endTime;
    rig.Sampler->BaseSetEnabled(d, false);

    const auto fail = [&](const std::string& text) {
        if (++result.Wrong <= 6) ADD_FAILURE() << text;
    };
    const auto widthOf = [&](const TVersion& version) {
        std::size_t width = 17;
        for (const TPart& part : version)
            width += ivc(part) ? 15 * part.Channels.size() : 2 + 22 * part.Channels.size();
        return width;
    };
    // A line's counts, contribution by contribution (-1: placeholders).
    const auto countsOf = [&](const std::string& line, const TVersion& version) {
        std::vector<std::int64_t> counts;
        std::size_t at = 17;
        for (const TPart& part : version) {
            counts.push_back(Count(line.substr(std::min(at, line.size()), ivc(part) ? 15 : 24), ivc(part)));
            at += ivc(part) ? 15 * part.Channels.size() : 2 + 22 * part.Channels.size();
        }
        return counts;
    };
    const auto versionOf = [&](std::int32_t session, std::int64_t k) -> std::size_t {
        const auto& at = versionAt[static_cast<std::size_t>(session)];
        return k >= 0 && static_cast<std::size_t>(k) < at.size() ? at[static_cast<std::size_t>(k)]
                                                                 : versions.size();
    };
    // Pairs made afresh by arrival (another first counter) tell nothing where
    // B comes late: nothing tells a slow link from a clock behind. B taken
    // out of the log and in again goes on as it was paired.
    std::vector<bool> afresh(versions.size(), false);
    for (std::size_t v = 1; v < versions.size(); ++v)
        afresh[v] = afresh[v - 1] || versions[v].front().Session != versions[v - 1].front().Session;
    const bool lagTold = plan.Lag <= (plan.Synchronised ? 0.45 : 0.02);

    std::vector<std::string> names = rig.Files("Run_");
    std::stable_sort(names.begin(), names.end(), [](const std::string& x, const std::string& y) {
        return x.size() < y.size() || (x.size() == y.size() && x < y);
    });
    result.Files = names.size();
    std::int32_t firstSession = plan.First.front().Session;
    std::int64_t expected = -1;
    std::size_t previous = 0;
    for (const std::string& name : names) {
        const TLogFileText text = rig.Read(name);
        const std::vector<std::string> data = text.Data();
        // By hand: RIG_DUMP prints every line read back.
        if (std::getenv("RIG_DUMP"))
            for (const std::string& line : text.Lines)
                std::printf("%s| %s\n", name.c_str(), line.c_str());
        if (data.empty()) {
            fail(name + ": no data line");
            continue;
        }
        // Its version: the one whose columns it has, in force when its first
        // line's first sample came; a later one than the file before where a
        // change began it.
        std::string message;
        for (const std::string& line : text.Lines)
            if (line.rfind("#Message:", 0) == 0)
                message = line.substr(std::min(line.size(), line.find_first_not_of(' ', 9)));
        const std::size_t earliest = previous + (message == "Definition changed" ? 1 : 0);
        // Without header: as wide as its first line.
        const std::size_t width = text.LabelLine().empty() ? data.front().size() : text.LabelLine().size();
        std::size_t version = versions.size();
        for (std::size_t v = earliest; v < versions.size() && version == versions.size(); ++v)
            if (widthOf(versions[v]) == width &&
                versionOf(versions[v].front().Session, countsOf(data.front(), versions[v]).front()) == v)
                version = v;
        if (version == versions.size()) {
            fail(name + ": its first line was begun with other columns: " + data.front());
            continue;
        }
        previous = version;
        const TVersion& v = versions[version];
        if (v.front().Session != firstSession) {
            firstSession = v.front().Session;
            expected = bFirstFrom;
        }
        for (const std::string& line : data) {
            ++result.Lines;
            const std::string where = name + ": " + line;
            if (line.size() != width) {
                fail("not under its captions: " + where);
                continue;
            }
            const std::vector<std::int64_t> counts = countsOf(line, v);
            const std::int64_t m = counts.front();
            // Every sample of the first counter once and in order; each line
            // written with the columns it was begun with.
            if (expected >= 0 && m != expected) fail("sample " + std::to_string(expected) + " due: " + where);
            expected = m + 1;
            if (versionOf(v.front().Session, m) != version) fail("begun with other columns: " + where);
            for (std::size_t p = 1; p < v.size(); ++p) {
                const std::int64_t n = counts[p];
                if (afresh[version] && !lagTold) continue;
                if (n != -1 && n != m) fail("another sample beside " + std::to_string(m) + ": " + where);
                // B's placeholders only where its sample never came within the
                // line's wait.
                if (n == -1 && v[p].Session == 1 && v.front().Session == 0 && m >= 0 &&
                    static_cast<std::size_t>(m) < bCame.size() && bCame[static_cast<std::size_t>(m)] &&
                    bLate[static_cast<std::size_t>(m)] < usualLag(m) + TMultiSampler::CLateSeconds - 1)
                    fail("B's sample " + std::to_string(m) + " came, not written: " + where);
            }
        }
    }
    const std::int64_t last = firstSession == 0 ? plan.Samples : bLast + 1;
    if (expected != last)
        fail("the lines end before sample " + std::to_string(expected) + ", " + std::to_string(last) +
             " due");
    // B's stop is told where a line of it lacks its sample for good and its
    // wait ran out before the end.
    bool silence = false;
    const auto hasB = [](const TVersion& version) {
        return std::any_of(version.begin(), version.end(), [](const TPart& p) { return p.Session == 1; });
    };
    for (std::int64_t m = 0; stopped && m < plan.Samples; ++m)
        if (hasB(versions[versionOf(0, m)]) &&
            !(static_cast<std::size_t>(m) < bCame.size() && bCame[static_cast<std::size_t>(m)]) &&
            static_cast<double>(m) * plan.Period + plan.Lag + TMultiSampler::CLateSeconds + 1 < endTime)
            silence = true;
    // A stall that holds B's samples for about a line's wait or longer is a
    // silence too, told once each (and may move B's pairs for a while, told).
    std::size_t stalls = 0;
    const auto held = [&](std::size_t k) {
        return bLate[k] - usualLag(static_cast<std::int64_t>(k)) > TMultiSampler::CLateSeconds - 1;
    };
    for (std::size_t k = 0; k < bLate.size(); ++k)
        if (held(k) && (k == 0 || !held(k - 1))) ++stalls;
    result.Messages = rig.Messages;
    for (const std::string& message : rig.Messages)
        if (message.find("No data from") != std::string::npos) result.Silences.push_back(message);
    const std::size_t told = result.Silences.size();
    if (stalls == 0 ? told != (silence ? 1u : 0u)
                    : told > stalls + (silence ? 1u : 0u) || (silence && told == 0))
        fail(std::to_string(told) + " silences told: " + ::testing::PrintToString(rig.Messages));
    for (const std::string& message : rig.Messages)
        if (stalls == 0 && (message.find("out of step") != std::string::npos ||
                            message.find("realigned") != std::string::npos))
            fail("told: " + message);
    return result;
}

const TVersion CPair = {{0, {1}}, {1, {1}}};

// A's and B's log from the start, B Lag behind A from a little on; Samples of
// A. Events come from EventAt on, right after one of A's samples.
TChangePlan EventPlan(const std::string& what, double period, bool synchronised, double lag) {
    TChangePlan plan;
    char text[64];
    std::snprintf(text, sizeof text, ", %.1f s, %s, B %.2f s behind", period,
                  synchronised ? "synchronised" : "PC time", lag);
    plan.What = what + text;
    plan.Period = period;
    plan.Synchronised = synchronised;
    plan.Lag = lag;
    plan.Samples = period < 0.5 ? 500 : 120;
    plan.LateFrom = period < 0.5 ? 100 : 30;
    plan.First = CPair;
    return plan;
}

double EventAt(double period) {
    return static_cast<double>(period < 0.5 ? 203 : 80) * period + 0.0105;
}

// Each event right after one of A's samples, while B's samples of the last
// lines are on their way (B 0.01, 0.4, 3 or 9 s behind A); two changes 0.5 s
// apart; at 0.1 and 1 s, synchronised and in PC time. And B's stop, told
// once.
TEST(LogFinishing, ALogChangedOrASourceClosedWhileASampleIsOnItsWayKeepsItsLines) {
    enum class TEvent {
        ChannelAdded,
        Removed,
        ThirdAdded,
        PutFirst,
        TwoChanges,
        Closed,
        SourceRemoved,
        Stops
    };
    std::int64_t lines = 0;
    std::size_t runs = 0;
    for (const auto& [event, what] : {std::pair{TEvent::ChannelAdded, "a channel of B added"},
                                      {TEvent::Removed, "B removed from the log"},
                                      {TEvent::ThirdAdded, "C added"},
                                      {TEvent::PutFirst, "B put first"},
                                      {TEvent::TwoChanges, "B's channel added, C added 0.5 s later"},
                                      {TEvent::Closed, "B's source closed"},
                                      {TEvent::SourceRemoved, "B's source closed and removed"},
                                      {TEvent::Stops, "B stops, its source open"}})
        for (double period : {0.1, 1.0})
            for (bool synchronised : {false, true})
                for (double lag : {0.01, 0.4, 3.0, 9.0}) {
                    TChangePlan plan = EventPlan(what, period, synchronised, lag);
                    const double at = EventAt(period);
                    switch (event) {
                    case TEvent::ChannelAdded:
                        plan.Acts = {{at, TAction::Change, {{0, {1}}, {1, {1, 2}}}}};
                        break;
                    case TEvent::Removed:
                        plan.Acts = {{at, TAction::Change, {{0, {1}}}}};
                        break;
                    case TEvent::ThirdAdded:
                        plan.Acts = {{at, TAction::Change, {{0, {1}}, {1, {1}}, {2, {1}}}}};
                        break;
                    case TEvent::PutFirst:
                        plan.Acts = {{at, TAction::Change, {{1, {1}}, {0, {1}}}}};
                        break;
                    case TEvent::TwoChanges:
                        plan.Acts = {{at, TAction::Change, {{0, {1}}, {1, {1, 2}}}},
                                     {at + 0.5, TAction::Change, {{0, {1}}, {1, {1, 2}}, {2, {1}}}}};
                        break;
                    case TEvent::Closed:
                        plan.Acts = {{at, TAction::CloseB, {}}};
                        break;
                    case TEvent::SourceRemoved:
                        plan.Acts = {{at, TAction::RemoveB, {}}};
                        break;
                    case TEvent::Stops:
                        plan.Acts = {{at, TAction::StopB, {}}};
                        break;
                    }
                    const TChangeResult r = RunChanges(plan);
                    ++runs;
                    lines += r.Lines;
                    // The file before the event closes with its reason.
                    const bool changed =
                        event != TEvent::Closed && event != TEvent::SourceRemoved && event != TEvent::Stops;
                    EXPECT_THAT(r.Messages, ::testing::Contains(::testing::HasSubstr(
                                                changed                  ? "Log closed (Definition changed): "
                                                : event == TEvent::Stops ? "No data from Source B"
                                                                         : "Log closed (Source B closed): ")))
                        << plan.What;
                    EXPECT_EQ(r.Files, event == TEvent::Stops                        ? 1u
                                       : event == TEvent::TwoChanges && period < 0.5 ? 3u
                                                                                     : 2u)
                        << plan.What;
                }
    std::printf("[ lines    ] %lld lines of %zu schedules checked\n", static_cast<long long>(lines), runs);
}

// Seeded random schedules of the same family: at random moments (some within
// one interval of each other) a channel of B added or removed, B or C added to
// or removed from the log, A renamed, the time format changed; and at most
// once B's source closed, closed and removed, or B stopped. B behind A by a
// random lag up to 9 s; its link stalling up to twice, mostly within a line's
// wait, now and then longer; the PC clock stepping 30 s or an hour back or
// ahead, or running 1 % fast. By hand: RIG_SEEDS=<n> runs more.
TEST(LogFinishing, RandomChangesAndClosesKeepEveryLineWithItsColumnsAndSamples) {
    const int seeds = std::getenv("RIG_SEEDS") ? std::atoi(std::getenv("RIG_SEEDS")) : 20;
    std::int64_t lines = 0;
    std::size_t runs = 0;
    for (int seed = 1; seed <= seeds; ++seed)
        for (double period : {0.1, 1.0})
            for (bool synchronised : {false, true}) {
                std::mt19937 random(
                    static_cast<std::uint32_t>(seed * 4 + (period < 0.5 ? 0 : 2) + (synchronised ? 1 : 0)));
                const auto uniform = [&](double from, double to) {
                    return std::uniform_real_distribution<double>(from, to)(random);
                };
                TChangePlan plan;
                plan.Period = period;
                plan.Synchronised = synchronised;
                const double lags[] = {0.01, 0.4, uniform(0.5, 9)};
                plan.Lag = lags[std::uniform_int_distribution<int>(0, 2)(random)];
                plan.Samples = period < 0.5 ? 700 : 150;
                plan.LateFrom = period < 0.5 ? 20 : 10;
                plan.First = CPair;
                // Events once B's lateness has settled (ten of its samples have
                // come that late), and until a line's wait and its lag before
                // the end.
                const double from = static_cast<double>(plan.LateFrom + 12) * period + plan.Lag + 1;
                const double to = static_cast<double>(plan.Samples) * period - 12 - plan.Lag;
                std::vector<int> bChannels = {1};
                bool bIn = true;
                bool cIn = false;
                bool bEnded = false;
                std::string what;
                double t = uniform(from, from + 5);
                const int count = std::uniform_int_distribution<int>(4, 10)(random);
                for (int e = 0; e < count && t < to; ++e) {
                    TAct act{t, TAction::Change, {}};
                    const int kind = std::uniform_int_distribution<int>(0, 99)(random);
                    if (kind < 30) {
                        bChannels = bChannels.size() == 1 ? std::vector<int>{1, 2} : std::vector<int>{1};
                        what +=
                            bIn ? "B's channels " + std::to_string(bChannels.size()) : "B's channels (out)";
                    } else if (kind < 50) {
                        cIn = !cIn;
                        what += cIn ? "C in" : "C out";
                    } else if (kind < 65 && !bEnded) {
                        bIn = !bIn;
                        what += bIn ? "B in" : "B out";
                    } else if (kind < 65) {
                        cIn = !cIn;
                        what += cIn ? "C in" : "C out";
                    } else if (kind < 77) {
                        act.Action = TAction::RenameA;
                        what += "rename";
                    } else if (kind < 89) {
                        act.Action = TAction::TimeSettings;
                        what += "time settings";
                    } else if (!bEnded) {
                        const TAction ends[] = {TAction::CloseB, TAction::RemoveB, TAction::StopB};
                        act.Action = ends[std::uniform_int_distribution<int>(0, 2)(random)];
                        what += act.Action == TAction::CloseB    ? "B closed"
                                : act.Action == TAction::RemoveB ? "B removed"
                                                                 : "B stops";
                        bEnded = true;
                        // A source that left is in no later version.
                        if (act.Action == TAction::RemoveB) bIn = false;
                    } else {
                        act.Action = TAction::RenameA;
                        what += "rename";
                    }
                    if (act.Action == TAction::Change) {
                        act.Version = {{0, {1}}};
                        if (bIn) act.Version.push_back({1, bChannels});
                        if (cIn) act.Version.push_back({2, {1}});
                    }
                    char at[32];
                    std::snprintf(at, sizeof at, " at %.3f s; ", t);
                    what += at;
                    plan.Acts.push_back(act);
                    // Some within one interval of the one before.
                    t += std::uniform_int_distribution<int>(0, 2)(random) == 0 ? uniform(0, period)
                                                                               : uniform(0.5, 8);
                }
                // B's link stalls now and then, mostly within a line's wait.
                const int stallCount = std::uniform_int_distribution<int>(0, 2)(random);
                for (int n = 0; n < stallCount; ++n) {
                    const double at = uniform(from, to);
                    const double length = std::uniform_int_distribution<int>(0, 3)(random) == 0
                                              ? uniform(12, 20)
                                              : uniform(1, 8);
                    plan.Stalls.push_back({at, length});
                    char text[64];
                    std::snprintf(text, sizeof text, "B's link stalls %.1f s at %.3f s; ", length, at);
                    what += text;
                }
                // The PC clock steps back or ahead, or runs fast.
                const int clock = std::uniform_int_distribution<int>(0, 5)(random);
                const double stepAt = uniform(from, to);
                const double steps[] = {0, 30, -30, 3600, -3600};
                if (clock > 0 && clock < 5) {
                    const double step = steps[clock];
                    plan.PcClock = [stepAt, step](double t) { return t >= stepAt ? t + step : t; };
                    char text[64];
                    std::snprintf(text, sizeof text, "PC clock %+.0f s at %.3f s; ", step, stepAt);
                    what += text;
                } else if (clock == 5) {
                    plan.PcClock = [](double t) { return t * 1.01; };
                    what += "PC clock 1 % fast; ";
                }
                char head[128];
                std::snprintf(head, sizeof head, "seed %d, %.1f s, %s, B %.2f s behind: ", seed, period,
                              synchronised ? "synchronised" : "PC time", plan.Lag);
                plan.What = head + what;
                // By hand: RIG_ONLY=<part of a schedule's text> runs those only.
                if (std::getenv("RIG_ONLY") && plan.What.find(std::getenv("RIG_ONLY")) == std::string::npos)
                    continue;
                const TChangeResult r = RunChanges(plan);
                ++runs;
                lines += r.Lines;
                if (r.Wrong > 0) std::printf("[ wrong    ] %s\n", plan.What.c_str());
            }
    std::printf("[ lines    ] %lld lines of %zu random schedules checked\n", static_cast<long long>(lines),
                runs);
}

// An event that ends a file comes 1 s after one that handed the file and its
// waiting lines on (new time settings, a changed definition, a rename), while
// B is 0.4 or 3 s behind, so that the next file may still wait for its first
// line: a rename of A or of B, A's virtual channels changed, B's interval-
// counter channels changed. Each event that concerns the log ends a file of
// its own, closed with its own reason; no line is lost or moved.
TEST(LogFinishing, AnEventWhileTheNextFileWaitsForItsFirstLineEndsAFileOfItsOwn) {
    struct TFirst {
        const char* What;
        TAction Action;
        const char* Reason;
    };
    struct TSecond {
        const char* What;
        TAction Action;
        const char* Reason;
        // Whether it concerns the log: B's own stream and A's virtual
        // channels are in a synchronised log, B's interval counter in one in
        // PC time.
        bool Synchronised;
        bool PcTime;
    };
    const TVersion withVirtual = {{0, {1}}, {0, {1}, true}, {1, {1}}};
    const TFirst firsts[] = {{"new time settings", TAction::TimeSettings, "Time settings changed"},
                             {"a changed definition", TAction::Change, "Definition changed"},
                             {"A renamed", TAction::RenameA, "Header changed"}};
    const TSecond seconds[] = {
        {"A renamed", TAction::RenameA, "Header changed", true, true},
        {"B renamed", TAction::RenameB, "Header changed", true, false},
        {"A's virtual channels changed", TAction::VirtualA, "Virtual definitions changed", true, false},
        {"B's interval-counter channels changed", TAction::IvcChannelsB, "Source B IVC Channels changed", false,
         true}};
    std::int64_t lines = 0;
    std::size_t runs = 0;
    for (const TFirst& first : firsts)
        for (const TSecond& second : seconds)
            for (const double period : {0.1, 1.0})
                for (const bool synchronised : {false, true})
                    for (const double lag : {0.4, 3.0}) {
                        TChangePlan plan = EventPlan(std::string(first.What) + ", " + second.What + " 1 s later",
                                                     period, synchronised, lag);
                        // A's virtual channels in a synchronised log (A's two
                        // streams would make one in PC time synchronised too).
                        if (synchronised) plan.First = withVirtual;
                        const double at = EventAt(period);
                        TVersion next = plan.First;
                        next.back().Channels = {1, 2};
                        plan.Acts = {{at, first.Action, first.Action == TAction::Change ? next : TVersion{}},
                                     {at + 1, second.Action, {}}};
                        const TChangeResult r = RunChanges(plan);
                        ++runs;
                        lines += r.Lines;
                        const bool concerns = synchronised ? second.Synchronised : second.PcTime;
                        EXPECT_EQ(r.Files, concerns ? 3u : 2u) << plan.What;
                        // Each file closed with the reason of the event that ended it.
                        std::vector<std::string> closed;
                        for (const std::string& message : r.Messages)
                            if (const auto at = message.find("Log closed"); at != std::string::npos)
                                closed.push_back(message.substr(at));
                        std::vector<::testing::Matcher<std::string>> due = {
                            ::testing::AllOf(::testing::StartsWith(std::string("Log closed (") + first.Reason + "): "),
                                             ::testing::EndsWith("_1.txt"))};
                        if (concerns)
                            due.push_back(::testing::AllOf(
                                ::testing::StartsWith(std::string("Log closed (") + second.Reason + "): "),
                                ::testing::EndsWith("_2.txt")));
                        due.push_back(::testing::EndsWith(concerns ? "_3.txt" : "_2.txt"));
                        EXPECT_THAT(closed, ::testing::ElementsAreArray(due)) << plan.What;
                    }
    std::printf("[ lines    ] %lld lines of %zu schedules checked\n", static_cast<long long>(lines), runs);
}

// The header switched off, on, or off and on again 1 s later, each right after
// one of A's samples while B comes 3 s behind A; at 0.1 and 1 s, synchronised
// and in PC time. The lines begun before a switch are finished in the file
// open then, each beside B's own sample; the next file goes on with A's next
// sample, B paired as it was.
TEST(LogFinishing, AHeaderSwitchedWhileASampleIsOnItsWayKeepsTheLinesAndThePairs) {
    struct TCase {
        const char* What;
        bool Header;
        std::vector<double> Switches;
    };
    const TCase cases[] = {{"the header switched off", true, {0}},
                           {"the header switched on", false, {0}},
                           {"the header switched off and on again 1 s later", true, {0, 1}}};
    for (const TCase& c : cases)
        for (double period : {0.1, 1.0})
            for (bool synchronised : {false, true}) {
                TChangePlan plan = EventPlan(c.What, period, synchronised, 3);
                plan.Header = c.Header;
                const double at = EventAt(period);
                for (double after : c.Switches)
                    plan.Acts.push_back({at + after, TAction::SwitchHeader, {}});
                const TChangeResult r = RunChanges(plan);
                EXPECT_THAT(r.Messages,
                            ::testing::Contains(::testing::HasSubstr("Log closed (Header changed): ")))
                    << plan.What;
                EXPECT_EQ(r.Files, c.Switches.size() + 1) << plan.What;
            }
}

// B taken out of the log by a change and put back 1 or 5 s later, while it
// comes 3 or 9 s behind A; at 0.1 and 1 s, synchronised and in PC time. Put
// back, B goes on as it was paired: each of its samples beside its own line
// from the first line on. And a file closed one interval after B came back
// (C added) tells no silence of B, whose samples of its lines come later.
TEST(LogFinishing, AStreamTakenOutOfALogAndPutBackGoesOnAsItWasPaired) {
    struct TCase {
        const char* What;
        double Back;
        // C added this many intervals after B came back; 0: never.
        int CAfter;
    };
    const TCase cases[] = {{"B out, in 1 s later", 1, 0},
                           {"B out, in 5 s later", 5, 0},
                           {"B out, in 1 s later, C in one interval after that", 1, 1}};
    const TVersion withC = {{0, {1}}, {1, {1}}, {2, {1}}};
    for (const TCase& c : cases)
        for (double period : {0.1, 1.0})
            for (bool synchronised : {false, true})
                for (double lag : {3.0, 9.0}) {
                    TChangePlan plan = EventPlan(c.What, period, synchronised, lag);
                    const double at = EventAt(period);
                    plan.Acts = {{at, TAction::Change, {{0, {1}}}}, {at + c.Back, TAction::Change, CPair}};
                    if (c.CAfter > 0)
                        plan.Acts.push_back(
                            {at + c.Back + static_cast<double>(c.CAfter) * period, TAction::Change, withC});
                    const TChangeResult r = RunChanges(plan);
                    EXPECT_EQ(r.Files, c.CAfter > 0 ? 4u : 3u) << plan.What;
                }
}

} // namespace
