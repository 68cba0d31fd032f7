#pragma once

// A phase-counter data manager with a multi-sampler that records what it is
// handed, log files that a test can read, and log and window number formats
// with different decimal separators ('.' and ','), so that a test sees which
// format a text took.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/AppPaths.h"
#include "core/OVN_PhaseValue.h"
#include "core/QTR_Settings.h"
#include "data/PHM_DataManagement.h"
#include "fakes/LogCapture.h"
#include "fakes/TempFolder.h"

namespace phmtest {

// Header words: mode in bits 12-14, interval index in bits 8-11.
constexpr std::uint16_t CPhase1s = 0x0900;
constexpr std::uint16_t CFrequency1s = 0x2900;
constexpr std::uint16_t CPhaseDiff1s = 0x4900;
constexpr std::uint16_t CRaw1ms = 0x6000;

struct TSamplerCall {
    std::string kind; // "std", "virt", "special", "warning", "sync"
    TMultiSamplerStrings strings;
    std::string text;
};

class TRecordingSampler : public TMultiSamplerSink {
public:
    TRecordingSampler() { SetMultiSampler(this); }
    ~TRecordingSampler() override { SetMultiSampler(nullptr); }
    void BaseAddStrings(std::int32_t, bool, const TMultiSamplerStrings& s) override {
        Calls.push_back({"std", s, {}});
    }
    void BaseAddStringsVirtual(std::int32_t, bool, const TMultiSamplerStrings& s) override {
        Calls.push_back({"virt", s, {}});
    }
    void BaseAddStringsSpecial(std::int32_t, bool, const TMultiSamplerStrings& s) override {
        Calls.push_back({"special", s, {}});
    }
    void BaseAddTimeStamp(std::int32_t, bool, std::int64_t) override {}
    void BaseAddWarning(std::int32_t, bool, const std::string& text) override {
        Calls.push_back({"warning", {}, text});
    }
    void SetSessionSyncTime(std::int32_t, bool, const std::string& text) override {
        Calls.push_back({"sync", {}, text});
    }
    void UpdateSession(std::int32_t, bool, std::int32_t event, const std::string& text) override {
        Updates.push_back(std::to_string(event) + " " + text);
    }
    // The newest record of a kind; fails the test when there is none.
    TMultiSamplerStrings Last(const std::string& kind) const {
        for (auto it = Calls.rbegin(); it != Calls.rend(); ++it)
            if (it->kind == kind) return it->strings;
        ADD_FAILURE() << "no " << kind << " record";
        return {};
    }
    int Count(const std::string& kind) const {
        int n = 0;
        for (const TSamplerCall& c : Calls)
            n += c.kind == kind;
        return n;
    }
    std::vector<TSamplerCall> Calls;
    std::vector<std::string> Updates;
};

class TSeparators {
public:
    TSeparators() : FFolder("phmsettings") {
        SetAppDir(FFolder.Dir());
        Settings = std::make_unique<TQTRSettings>(std::string());
        Settings->SetDecSepLog('.');
        Settings->WinFormatSettings.DecimalSeparator = ',';
    }
    ~TSeparators() {
        Settings.reset();
        SetAppDir(std::string());
    }
    TSeparators(const TSeparators&) = delete;
    TSeparators& operator=(const TSeparators&) = delete;

private:
    TTempFolder FFolder;
};

inline TOVN_PhaseValue Ph(std::int64_t periods, double fraction = 0.0) {
    return MakePhase(periods, fraction);
}

// A text data line: the header word, then per channel ";" and 26 characters.
inline std::string PhaseLine(std::uint16_t header, const std::vector<TOVN_PhaseValue>& phases) {
    std::string line = FormatNumberText('.', "%04X", header);
    for (const TOVN_PhaseValue& p : phases)
        line += ";" + PhaseToText(p.Periods, p.Fraction, 11, TFormatSettings{});
    return line;
}

inline std::string FrequencyLine(std::uint16_t header, const std::vector<double>& kHz) {
    std::string line = FormatNumberText('.', "%04X", header);
    for (const double f : kHz)
        line += ";" + FormatNumberText('.', "%26.9f", f);
    return line;
}

// One field of a raw-data line: a separator, one further character and the three words.
inline std::string RawField(std::uint16_t t1, std::uint16_t t2, std::uint16_t t3) {
    return FormatNumberText('.', "; %04X %04X %04X", t1, t2, t3);
}

inline std::uint32_t LogTypes(std::initializer_list<int> types) {
    std::uint32_t set = 0;
    for (const int t : types)
        set |= 1u << t;
    return set;
}

inline int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size()))
        ++n;
    return n;
}

struct TPHMFixture : ::testing::Test {
    TPHMFixture() {
        dm->FOnError = [this](int code, int, const std::string& text) {
            Errors.push_back(std::to_string(code) + " " + text);
        };
        dm->FOnReset = [this](int, TDataManagement*) { ++Resets; };
    }
    bool Step(std::uint16_t header, const std::vector<TOVN_PhaseValue>& phases, std::int64_t ms = 1000) {
        return dm->ExtractData(PhaseLine(header, phases), ms);
    }
    std::int32_t Samples() { return dm->GetSampleCount(-1, hsNone); }

    TSeparators separators;
    TLogCapture logs;
    TRecordingSampler sampler;
    std::unique_ptr<TPHM_DataManagement> dm = std::make_unique<TPHM_DataManagement>(logs.Id(), 1, false);
    std::vector<std::string> Errors;
    int Resets = 0;
};

} // namespace phmtest
