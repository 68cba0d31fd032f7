#pragma once

// A multi-sampler for the tests of log files and sample rings: fake sessions
// whose clock the test sets, the PC clock fixed, and the messages it would post
// kept in a list.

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

class TTestSampler : public TMultiSampler {
public:
    TTestSampler() : TMultiSampler(-1, nullptr) { Clock = FixedClock(At(2025, 3, 7)); }

    // A fake session of that index and its multi-sampler session.
    TClockedSamplerSession& AddFakeSession(std::int32_t index, bool isCopy = false) {
        auto session = std::make_unique<TFakeSession>(-1, index);
        session->IsCopy = isCopy;
        FFakes.push_back(std::move(session));
        FSessions.push_back(std::make_unique<TClockedSamplerSession>(-1, FFakes.back().get()));
        return *FSessions.back();
    }

    TMultiSamplerSession* FindSession(const TSimpleLogDefinition& simple) override {
        for (const auto& s : FSessions)
            if (s->GetIndex() == simple.SessionIndex && s->GetIsCopy() == simple.SourceCopy) return s.get();
        return nullptr;
    }
    std::string GetTimeString() override { return "PC "; }
    void DoLogClosed(const std::string& fileName, const std::string& text) override {
        Messages.push_back("closed (" + text + "): " + fileName);
    }
    void DoLogClosedText(const std::string& fileName, const std::string& reason) override {
        Messages.push_back("closed [" + reason + "]: " + fileName);
    }
    void DoLogOpened(const std::string& fileName) override { Messages.push_back("opened " + fileName); }

    std::vector<std::string> Messages;

private:
    std::vector<std::unique_ptr<TFakeSession>> FFakes;
    std::vector<std::unique_ptr<TClockedSamplerSession>> FSessions;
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
