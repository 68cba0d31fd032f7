#pragma once

// The application's multi-sampler installed as the sink of the data managers,
// with counter and sensor sessions whose real data managers a test feeds: the
// strings reach the engine on the road a device's samples take, and the log
// files are read back byte for byte.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/AppPaths.h"
#include "core/DateTimeUtils.h"
#include "core/QTR_Settings.h"
#include "data/QTR_SamplerSink.h"
#include "fakes/TempFolder.h"
#include "logging/QTR_MultiSampler.h"
#include "logging/SamplerTestKit.h"
#include "sensors/QTR_SensorDM.h"
#include "sensors/QTR_SensorSession.h"
#include "sessions/FakeSession.h"
#include "sessions/QTR_CounterSession.h"

// Header words: mode in bits 12-14, interval index in bits 8-11.
inline constexpr std::uint16_t CRigFrequency1s = 0x2900;
inline constexpr std::uint16_t CRigFrequency10ms = 0x2300;

inline TLogChannelGroups RigChannels(std::initializer_list<int> channels) {
    TLogChannelGroups groups{};
    for (int c : channels)
        groups[0][static_cast<std::size_t>(c - 1)] = true;
    return groups;
}

// The date-time of a device time text "YYMMDD HHNNSS.ZZZ" (the rig's time
// format); 0, no time, for any other text.
inline TDateTime RigDeviceTime(const std::string& text) {
    int f[7] = {};
    if (text.size() != 17 ||
        std::sscanf(text.c_str(), "%2d%2d%2d %2d%2d%2d.%3d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6]) != 7)
        return 0;
    TDateTime t = 0;
    if (!TryEncodeDateTime(2000 + f[0], f[1], f[2], f[3], f[4], f[5], f[6], t)) return 0;
    return t;
}

// The lines of a text, without their CR LF; Broken counts lines without CR.
struct TLogFileText {
    std::vector<std::string> Lines;
    int Broken = 0;
    std::vector<std::string> Data() const {
        std::vector<std::string> data;
        for (const std::string& line : Lines)
            if (!line.empty() && line[0] != '#') data.push_back(line);
        return data;
    }
    // The label line (the second caption line), empty without header.
    std::string LabelLine() const {
        for (std::size_t i = 1; i < Lines.size(); ++i)
            if (Lines[i - 1].rfind("#zone ", 0) == 0) return Lines[i];
        return std::string();
    }
};

inline TLogFileText SplitLogText(const std::string& text) {
    TLogFileText file;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        else
            ++file.Broken;
        file.Lines.push_back(line);
        at = end + 1;
    }
    return file;
}

class TLogEngineRig {
public:
    // Time: the PC clock of the sampler (local time).
    explicit TLogEngineRig(TDateTime time = At(2025, 3, 7, 12)) : Folder("logrig") {
        SetAppDir(Folder.Dir());
        Settings = std::make_unique<TQTRSettings>(std::string());
        Settings->SetDecSepLog('.');
        Settings->SetLogTimeFormat("YYMMDD HHNNSS.ZZZ");
        Sampler =
            std::make_unique<TQTR_MultiSampler>(-1, [this](std::int32_t, std::int32_t code, std::int32_t,
                                                           const std::string& text, std::int32_t kind, bool) {
                Messages.push_back(std::to_string(code) + " " + std::to_string(kind) + " " + text);
            });
        Sampler->Clock = FixedClock(time);
        // Waits are timed on the clock a test sets, unless it sets a steady
        // one of its own.
        Sampler->Steady = [sampler = Sampler.get()] {
            return std::chrono::steady_clock::time_point(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    sampler->Clock().time_since_epoch()));
        };
        SetMultiSampler(Sampler.get());
    }
    ~TLogEngineRig() {
        // Files closed and sessions forgotten before the sessions go.
        Sampler->BaseUpdateSessionList(std::vector<TSessionItem*>{});
        SetMultiSampler(nullptr);
        Sampler.reset();
        Sensors.clear();
        Plain.clear();
        Copies.clear();
        Counters.clear();
        Settings.reset();
        SetAppDir(std::string());
    }
    TLogEngineRig(const TLogEngineRig&) = delete;
    TLogEngineRig& operator=(const TLogEngineRig&) = delete;

    // A counter session that is not connected; its data managers are real and
    // hand their samples to the sampler.
    TOVNSessionItem& AddCounter(std::int32_t index, std::int32_t serial = 0x1000) {
        Counters.push_back(std::make_unique<TOVNSessionItem>(-1, index, nullptr, nullptr));
        TOVNSessionItem& counter = *Counters.back();
        counter.SetOpenParams("usb:" + std::to_string(index), 0, 0, "");
        counter.SerialNumber = serial;
        counter.PHM_DM->SetAddLogStrings(true);
        counter.IVC_DM->SetAddLogStrings(true);
        HandOver();
        return counter;
    }
    // The interval-counter copy of Owner.
    TOVNSessionItem& AddIvcCopy(TOVNSessionItem& owner) {
        Copies.push_back(TOVNSessionItem::CopyIVCPart(owner));
        HandOver();
        return *Copies.back();
    }
    TSensorSessionItem& AddSensor(std::int32_t index) {
        Sensors.push_back(std::make_unique<TSensorSessionItem>(-1, index, nullptr, nullptr));
        TSensorSessionItem& sensor = *Sensors.back();
        sensor.SetOpenParams("demo", 8, 0, "");
        HandOver();
        return sensor;
    }
    // A counter session with a plain data manager of one channel, fed by the test
    // through the sampler's entries as its data manager would.
    TFakeSession& AddPlainCounter(std::int32_t index, std::int32_t interval) {
        Plain.push_back(std::make_unique<TFakeSession>(-1, index, stCounter));
        TFakeSession& session = *Plain.back();
        session.Interval = interval;
        session.DataManager->BaseSetChannelCount(1);
        HandOver();
        return session;
    }
    void HandOver() {
        std::vector<TSessionItem*> list;
        for (const auto& p : Plain)
            list.push_back(p.get());
        for (const auto& c : Counters)
            list.push_back(c.get());
        for (const auto& c : Copies)
            list.push_back(c.get());
        for (const auto& s : Sensors)
            list.push_back(s.get());
        Sampler->BaseUpdateSessionList(list);
    }

    std::int32_t Log(const std::string& name, const std::vector<TSimpleLogDefinition>& parts,
                     bool addHeader = true, bool differentDevices = false) {
        auto log = std::make_unique<TLogDefinition>(Folder.File(name));
        for (const TSimpleLogDefinition& part : parts)
            log->AddSimple(std::make_unique<TSimpleLogDefinition>(part));
        log->AddHeader = addHeader;
        log->DifferentDevices = differentDevices;
        log->Enabled = true;
        return Sampler->BaseAddDefinition(std::move(log));
    }

    // Sample k of a counter in frequency mode: every channel reads k kHz above
    // 10 MHz, and the sample carries the device time text Time.
    static void FeedFrequency(TOVNSessionItem& counter, std::int64_t k, const std::string& time,
                              std::int32_t channels = 2, std::uint16_t header = CRigFrequency1s) {
        counter.PHM_DM->SetSampleTime(time, RigDeviceTime(time));
        char text[64];
        std::string line;
        std::snprintf(text, sizeof text, "%04X", header);
        line = text;
        for (std::int32_t c = 0; c < channels; ++c) {
            std::snprintf(text, sizeof text, ";%26.9f", 10000.0 + static_cast<double>(k));
            line += text;
        }
        counter.PHM_DM->ExtractData(line, 1000 * k);
    }
    // Sample k of the interval counter: channel c reads k + c ns.
    static void FeedInterval(TOVNSessionItem& counter, std::int64_t k, const std::string& time,
                             std::int32_t channels = 2) {
        counter.IVC_DM->SetSampleTime(time, RigDeviceTime(time));
        std::string line = "7900;";
        char field[32];
        for (std::int32_t c = 1; c <= channels; ++c) {
            std::snprintf(field, sizeof field, "%13.3f;", static_cast<double>(k + c));
            line += field;
        }
        counter.IVC_DM->ExtractData(line);
    }
    static void FeedSensor(TSensorSessionItem& sensor, double value) {
        sensor.GetSensorDM()->AddValues({value}, 0x0900);
    }

    // Every file of the folder whose name starts with Stem, in name order.
    std::vector<std::string> Files(const std::string& stem) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Folder.Dir()))
            if (entry.path().filename().string().rfind(stem, 0) == 0)
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    TLogFileText Read(const std::string& file) const { return SplitLogText(Folder.Read(file)); }

    TTempFolder Folder;
    std::unique_ptr<TQTR_MultiSampler> Sampler;
    std::vector<std::unique_ptr<TOVNSessionItem>> Counters;
    std::vector<std::unique_ptr<TOVNSessionItem>> Copies;
    std::vector<std::unique_ptr<TSensorSessionItem>> Sensors;
    std::vector<std::unique_ptr<TFakeSession>> Plain;
    std::vector<std::string> Messages;
};
