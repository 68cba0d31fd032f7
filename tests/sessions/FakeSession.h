/*
 * Stands in for a real device behind the session base class. The constructors and the destructor
 * run the base's create, copy and destroy steps, and the overrides either note what the base
 * passes them or return what a test has set in a public field. A test sets fields such as
 * DebugError, OnReport or DeviceSerial before the call that uses them, then reads the lists and
 * counters.
 */
#pragma once

// A session with a scripted report source and a plain data manager, for the
// tests of the session base, the session lists and the report thread.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/App_DataManagement.h"
#include "sessions/App_Sessions.h"

class TFakeDataManagement : public TDataManagement {
public:
    TFakeDataManagement(int logId, int index, bool isCopy) { BaseCreate(logId, index, isCopy); }
};

class TFakeSession : public TSessionItem {
public:
    // The type is set before BaseCreate so that it is already there while the base sets itself up.
    explicit TFakeSession(int logId = -1, int index = 0, std::int32_t sessionType = stCounter) {
        SessionType = sessionType;
        BaseCreate(logId, index);
    }
    // A copy of Original.
    explicit TFakeSession(TFakeSession& original) { BaseCreateCopy(original); }
    // BaseDestroy has to run here, while the overrides still exist; from the destructor of the
    // base class, a virtual call would no longer reach CloseDevice below.
    ~TFakeSession() override { BaseDestroy(); }

    void SetChannels(const TOVN_ChannelData& channels) override { Channels = channels; }
    std::unique_ptr<TDataManagement> CreateDatamanager() override {
        return std::make_unique<TFakeDataManagement>(LogId, Index, IsCopy);
    }
    void AddError(std::int32_t code, std::int32_t, const std::string& text) override {
        Messages.push_back("E" + std::to_string(code) + " " + text);
    }
    void AddInfo(std::int32_t code, std::int32_t, const std::string& text) override {
        Messages.push_back("I" + std::to_string(code) + " " + text);
    }
    void AddWarning(std::int32_t code, std::int32_t, const std::string& text) override {
        Messages.push_back("W" + std::to_string(code) + " " + text);
    }
    void UpdateOptions(std::uint32_t) override {}
    void SetCommand(const std::string&, const std::string&) override {}
    // Takes over the level as given and always replaces the caller's error text, with an empty one
    // unless the test has set DebugError.
    void Debug(std::string& errorText, std::int32_t level) override {
        DebugCalls.push_back(level);
        DebugLevel = level;
        errorText = DebugError;
    }
    void DebugFlags(bool reportLog, bool lowLevelLog) override {
        // A capital letter means on: "Rl" is the report log without the low-level log.
        FlagCalls.push_back(std::string(reportLog ? "R" : "r") + (lowLevelLog ? "L" : "l"));
    }
    bool OpenDevice(std::string&) override {
        Connected = true;
        return true;
    }
    void CloseDevice(bool) override {
        ++CloseCalls;
        // CloseCalls vanishes with the session, so closes made during destruction can be counted
        // only through this outside counter.
        if (CloseCounter) ++*CloseCounter;
        Connected = false;
    }
    bool GetReport() override {
        ++Reports;
        // Without a script there is never a report, but the attempt is counted all the same.
        return OnReport ? OnReport() : false;
    }
    bool IsPHM2() const override { return PHM2; }
    // A DeviceSerial of 0 means not set, and the session's own number is returned.
    std::int32_t GetSerialNumber() override { return DeviceSerial ? DeviceSerial : SerialNumber.load(); }

    // Connected on the given connection; OpenString as the connection kind.
    void Connect(std::int32_t connectionType, const std::string& openString = "USB:1") {
        SetOpenParams(openString, connectionType, 0xFFFF00, "");
        Connected = true;
    }

    std::vector<std::string> Messages;
    std::vector<std::int32_t> DebugCalls;
    std::vector<std::string> FlagCalls;
    std::string DebugError;
    int CloseCalls = 0;
    int* CloseCounter = nullptr; // outlives the session
    std::atomic<int> Reports{0};
    std::function<bool()> OnReport;
    bool PHM2 = false;
    std::int32_t DeviceSerial = 0;
};

// A sensor and a class derived from it, to tell classes apart in the lists.
class TFakeSensorSession : public TFakeSession {
public:
    explicit TFakeSensorSession(int index, std::int32_t type = stSensor) : TFakeSession(-1, index, type) {}
};
class TFakeLabJackSession : public TFakeSensorSession {
public:
    explicit TFakeLabJackSession(int index) : TFakeSensorSession(index, stLabJack) {}
};
