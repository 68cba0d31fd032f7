/*
 * Turns what a session does to its surroundings into plain text lists that tests can compare
 * exactly. The sampler and the event recorder collect under a mutex, since calls may come from
 * several threads, and their Take methods empty the list they return, so each call gives only what
 * is new. The sampler and the sync recorder set up global state for their lifetime, so they must
 * exist before the session runs and outlast it. The scripted session hands out a device the test
 * also holds, through which results and values are fed in.
 */
#pragma once

// What the sensor session tests share: a multi-sampler that records what it
// is handed, the messages and state changes a session reports, and a sensor
// device whose reports come from a script.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/QTR_Sync.h"
#include "data/QTR_SamplerSink.h"
#include "sensors/QTR_SensorSession.h"

// Installs itself as the multi-sampler for its life.
class TRecordingSampler : public TMultiSamplerSink {
public:
    // There is one global slot and the destructor sets it to null whoever holds it, so only one
    // instance should live at a time.
    TRecordingSampler() { SetMultiSampler(this); }
    ~TRecordingSampler() override { SetMultiSampler(nullptr); }

    // These overrides leave no trace, so batches, time stamps and sync times do not appear in
    // Calls.
    void BaseAddStrings(std::int32_t, bool, const TMultiSamplerStrings&) override {}
    void BaseAddStringsVirtual(std::int32_t, bool, const TMultiSamplerStrings&) override {}
    void BaseAddStringsSpecial(std::int32_t, bool, const TMultiSamplerStrings&) override {}
    void BaseAddTimeStamp(std::int32_t, bool, std::int64_t) override {}
    void SetSessionSyncTime(std::int32_t, bool, const std::string&) override {}
    // Kept twice: Calls shows the order among lines, warnings and events, Lines the bare text.
    // Index 2 with text "a" gives "2 line a" and "a".
    void BaseAddSingleString(std::int32_t index, bool, const std::string& text) override {
        std::lock_guard<std::mutex> g(FLock);
        Calls.push_back(std::to_string(index) + " line " + text);
        Lines.push_back(text);
    }
    void BaseAddWarning(std::int32_t index, bool, const std::string& text) override {
        std::lock_guard<std::mutex> g(FLock);
        Calls.push_back(std::to_string(index) + " warning " + text);
    }
    void UpdateSession(std::int32_t index, bool, std::int32_t event, const std::string&) override {
        std::lock_guard<std::mutex> g(FLock);
        Calls.push_back(std::to_string(index) + " event " + std::to_string(event));
    }

    // Leaves Lines alone, so the same text can still be fetched with TakeLines.
    std::vector<std::string> TakeCalls() {
        std::lock_guard<std::mutex> g(FLock);
        std::vector<std::string> calls;
        calls.swap(Calls);
        return calls;
    }
    std::vector<std::string> TakeLines() {
        std::lock_guard<std::mutex> g(FLock);
        std::vector<std::string> lines;
        lines.swap(Lines);
        return lines;
    }

private:
    std::mutex FLock;
    std::vector<std::string> Calls;
    std::vector<std::string> Lines;
};

// Messages as "<code> <e|w|i> <text>" and state changes, from any thread.
class TSessionEvents {
public:
    // The handler keeps a pointer to this object, which must outlive its use. The kind picks a
    // letter from "ewi" and must be 0 to 2: code 5, kind 1 and text "x" give "5 w x".
    TSessionMessageHandler Messages() {
        return [this](std::int32_t, std::int32_t code, std::int32_t, const std::string& text,
                      std::int32_t kind, bool viaThread) {
            std::lock_guard<std::mutex> g(FLock);
            FMessages.push_back(std::to_string(code) + " " + "ewi"[kind] + " " + text);
            // The suffix makes an exact comparison fail when a message arrives directly where one
            // via the thread was expected.
            if (!viaThread) FMessages.back() += " (not via thread)";
        };
    }
    TSessionStateHandler States() {
        return [this](TSessionItem* session) {
            std::lock_guard<std::mutex> g(FLock);
            FStates.push_back(session);
        };
    }
    std::vector<std::string> TakeMessages() {
        std::lock_guard<std::mutex> g(FLock);
        std::vector<std::string> messages;
        messages.swap(FMessages);
        return messages;
    }
    std::vector<TSessionItem*> TakeStates() {
        std::lock_guard<std::mutex> g(FLock);
        std::vector<TSessionItem*> states;
        states.swap(FStates);
        return states;
    }

private:
    std::mutex FLock;
    std::vector<std::string> FMessages;
    std::vector<TSessionItem*> FStates;
};

// The sync records posted meanwhile, as "<what> <code> <value>".
class TSyncRecorder {
public:
    TSyncRecorder() { CreateSyncList(); }
    ~TSyncRecorder() { FreeSyncList(); }
    // Removes records until none is left, so the next call returns only later ones.
    std::vector<std::string> Take() {
        std::vector<std::string> records;
        while (auto record = TakeSync())
            records.push_back(std::to_string(record->What) + " " + std::to_string(record->Code) + " " +
                              std::to_string(record->aInt));
        return records;
    }
};

// A module-like sensor (kind 1) with two channels, never polled: GetReport
// answers the scripted results in turn, then the records written.
class TScriptedSensorDevice : public TQTR_BaseSensorDevice {
public:
    TScriptedSensorDevice() : TQTR_BaseSensorDevice(1, "TScriptedSensorDevice") {
        SignalInfo[1] = {"Temperature",
                         "\xC2\xB0"
                         "C",
                         21.0, 2, -1};
        // Channels count from 1. Both have kind 1 and so share the one signal entry above.
        ChannelKind[1] = 1;
        ChannelKind[2] = 1;
        SignalKindCount = 1;
        MaxChannels = 2;
        ChannelCount.store(2);
    }
    // Closes while this class's overrides are still in force; in the base destructor they no
    // longer would be.
    ~TScriptedSensorDevice() override { CloseConnection(); }
    void UpdateTemperatureUnit() override {}
    void GenerateData() override {}
    // Scripted results come first and carry no values. The error is set before returning, so code
    // and text match.
    OVN_Result GetReport(std::vector<double>& values) override {
        values.clear();
        if (!Results.empty()) {
            const std::pair<OVN_Result, std::string> next = Results.front();
            Results.pop_front();
            SetLastError(static_cast<std::uint8_t>(next.first), next.second);
            return next.first;
        }
        return TQTR_BaseSensorDevice::GetReport(values);
    }
    // Values written here are not reported until Results is used up.
    void Write(const std::vector<double>& values) { WriteValues(values); }

    // Each GetReport call uses one entry; an OVN_No_Err entry gives an empty report without an
    // error.
    std::deque<std::pair<OVN_Result, std::string>> Results;
};

// A sensor session that opens "Scripted" with the device it is given.
class TScriptedSensorSession : public TSensorSessionItem {
public:
    using TSensorSessionItem::TSensorSessionItem;

    // Exists from the start, so a test can script it before opening. A reopen gets the same device
    // unless the test replaces it.
    std::shared_ptr<TScriptedSensorDevice> Next = std::make_shared<TScriptedSensorDevice>();

protected:
    std::shared_ptr<TQTR_BaseSensorDevice> CreateDevice(const std::string& openString,
                                                        std::string& parameter) override {
        if (openString != "Scripted") return TSensorSessionItem::CreateDevice(openString, parameter);
        parameter = openString;
        return Next;
    }
};
