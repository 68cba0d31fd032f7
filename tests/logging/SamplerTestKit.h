#pragma once

// A multi-sampler for the tests of log files and sample rings: fake sessions
// whose clock the test sets, the PC clock fixed, and the messages it would post
// kept in a list.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/DateTimeUtils.h"
#include "logging/App_MultiSampler.h"
#include "logging/App_MultiSamplerSession.h"
#include "sessions/FakeSession.h"

// A multi-sampler session whose samples carry the time the test sets.
class TClockedSamplerSession : public TMultiSamplerSession {
public:
    using TMultiSamplerSession::TMultiSamplerSession;
    TDateTime GetDateTime() override { return Time; }
    TDateTime Time = std::nan("");
};

inline TDateTime At(int year, int month, int day, int hour = 12, int minute = 0, int second = 0) {
    TDateTime t = 0;
    TryEncodeDateTime(year, month, day, hour, minute, second, 0, t);
    return t;
}

inline TPCClock FixedClock(TDateTime localTime) {
    return [localTime] { return DateTimeToSystemClock(localTime, true); };
}

// An engine with a line builder simple enough to read back: per contribution a
// blank and the first text of its sample (" -" without one), the main sample's
// time text in front.
class TTestSampler : public TMultiSampler {
public:
    TTestSampler() : TMultiSampler(-1) { Clock = FixedClock(At(2025, 3, 7)); }

    // A fake session of that index, handed to the engine, and its multi-sampler session.
    TClockedSamplerSession& AddFakeSession(std::int32_t index, bool isCopy = false,
                                           std::int32_t interval = 1000,
                                           std::int32_t sessionType = stCounter) {
        FFakes.push_back(std::make_unique<TFakeSession>(-1, index, sessionType));
        TFakeSession& session = *FFakes.back();
        session.IsCopy = isCopy;
        session.Interval = interval;
        AddSession(&session);
        return static_cast<TClockedSamplerSession&>(*GetSession(SessionCount() - 1));
    }
    TFakeSession& Fake(std::size_t i) { return *FFakes.at(i); }
    std::vector<TSessionItem*> Fakes() const {
        std::vector<TSessionItem*> list;
        for (const auto& f : FFakes)
            list.push_back(f.get());
        return list;
    }

    std::unique_ptr<TMultiSamplerSession> CreateSession(std::int32_t logId, TSessionItem* session) override {
        return std::make_unique<TClockedSamplerSession>(logId, session);
    }
    bool MatchSimpleDefinition(TMultiSamplerDefinition&, std::int32_t, bool,
                               std::int32_t eventType) override {
        return std::find(MatchingEvents.begin(), MatchingEvents.end(), eventType) != MatchingEvents.end();
    }
    bool CheckTimeSynchro(TMultiSamplerDefinition&) override { return SynchroPasses; }
    void UpdateTimeSynchro() override { ++Recomputations; }
    std::unique_ptr<std::vector<std::string>> WriteHeader(const TLogDefinition& definition,
                                                          const std::string& reason) override {
        if (!definition.AddHeader) return nullptr;
        return std::make_unique<std::vector<std::string>>(1, "#Message:   " + reason);
    }
    std::string GetSampleData(TMultiSamplerDefinition& definition) override {
        std::string line;
        definition.TimePrefix.clear();
        const TLogDefinition& log = *definition.LogDefinition;
        for (std::int32_t i = 0; i < log.SimpleCount(); ++i) {
            const TSimpleLogDefinition& simple = *log.GetSimple(i);
            TMultiSamplerSession* session = FindSession(simple);
            if (!session) continue;
            const std::int32_t at = session->GetNextDataIndex(definition.Index, simple.StringClass);
            if (at < 0) {
                line += " -";
                continue;
            }
            TCircularStringBuffer& ring = *session->GetStrings(simple.StringClass);
            if (i == 0) definition.TimePrefix = ring.Get(at + 9);
            line += " " + ring.Get(at);
            session->SetLogDone(definition.Index, simple.StringClass, simple.ReportFactor);
        }
        return line;
    }
    std::string GetTimeString() override { return "PC "; }
    void DoLogClosed(const std::string& fileName, const std::string& text) override {
        Messages.push_back("closed (" + text + "): " + fileName);
    }
    void DoLogClosedText(const std::string& fileName, const std::string& reason) override {
        Messages.push_back("closed [" + reason + "]: " + fileName);
    }
    void DoLogOpened(const std::string& fileName) override { Messages.push_back("opened " + fileName); }
    void OptionsChanged(std::uint32_t) override {}

    // Keeps the lock for the test's own looks into the rings.
    std::unique_lock<std::recursive_mutex> Locked() { return std::unique_lock<std::recursive_mutex>(FLock); }

    std::vector<std::string> Messages;
    std::vector<std::int32_t> MatchingEvents;
    bool SynchroPasses = true;
    int Recomputations = 0;

private:
    std::vector<std::unique_ptr<TFakeSession>> FFakes;
};

// A definition of one contribution of session 0 writing FileName.
inline std::unique_ptr<TLogDefinition> OneSessionLog(const std::string& fileName, bool addHeader = false) {
    auto definition = std::make_unique<TLogDefinition>(
        std::make_unique<TSimpleLogDefinition>(0, std::uint32_t{2}, false, sscStandard, TLogChannelGroups{}));
    definition->SetFileName(fileName);
    definition->AddHeader = addHeader;
    definition->Enabled = true;
    return definition;
}
