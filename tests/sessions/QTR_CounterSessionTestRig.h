/*
 * Runs counter sessions against scripted or faked source results and collects what they send out.
 * Make only constructs a session, while MakeOpen and MakeOnFake also open it and then empty
 * recorders, so that a test compares what follows the opening. Each scripted call takes one entry
 * from the front of its queue. Messages, state changes and sampler updates arrive through
 * callbacks in lists of the fixture, while sync records stay queued until a test drains them. The
 * fixture has to outlive its sessions, because the callbacks point into it.
 */
#pragma once

// A counter session whose calls into the source layer a test can script (open
// results, command results, read results and records) while everything else
// goes to the real layer, and the recorders of what it tells the main window
// and the multi-sampler.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/QTR_Sync.h"
#include "data/QTR_SamplerSink.h"
#include "fakes/LogCapture.h"
#include "sessions/MultiSourceRig.h"
#include "sessions/QTR_CounterSession.h"

// A zone without summer time, so that the shift is the same all year.
class TFixedZone {
public:
    explicit TFixedZone(const char* zone) {
        // The value is copied before setenv, because the pointer from getenv may no longer be
        // valid once the variable changes.
        if (const char* old = std::getenv("TZ")) FOld = old;
        FHadOld = std::getenv("TZ") != nullptr;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TFixedZone() {
        if (FHadOld)
            setenv("TZ", FOld.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string FOld;
    // Tells an unset TZ from an empty one: FOld is empty in both cases, but the destructor has to
    // restore them differently.
    bool FHadOld = false;
};

// One prepared answer: Result goes back to the caller and Text into its string argument. Ms is
// used by ApiGetReport alone.
struct TScripted {
    std::int32_t Result = 1;
    std::string Text;
    std::int64_t Ms = -1;
};

class TProbeSession : public TOVNSessionItem {
public:
    using TOVNSessionItem::ReportAuswerten;
    using TOVNSessionItem::TOVNSessionItem;

    // Strings and commands as they reached the source layer.
    std::vector<std::string> Opens;
    // Filled before a throw or a script takes effect, so failed commands are listed too.
    std::vector<std::string> Commands;
    // Empty scripts forward to the real layer.
    std::deque<TScripted> OpenScript;
    std::deque<TScripted> CommandScript;
    std::deque<TScripted> ReadScript;
    std::deque<TOVN_ReportStruct> RecordScript;
    // When false, a command with no script left is answered with 1 and does not reach the real
    // layer.
    bool ForwardCommands = true;
    bool ThrowOnCommand = false;

protected:
    std::int32_t ApiOpenConnection(std::string& connection) override {
        // The string comes by reference and can be overwritten below, so it is recorded first.
        Opens.push_back(connection);
        if (OpenScript.empty()) return TOVNSessionItem::ApiOpenConnection(connection);
        const TScripted s = OpenScript.front();
        OpenScript.pop_front();
        connection = s.Text;
        return s.Result;
    }
    std::int32_t ApiSetCommand(std::string& command) override {
        Commands.push_back(command);
        if (ThrowOnCommand) throw std::runtime_error("link gone");
        if (!CommandScript.empty()) {
            const TScripted s = CommandScript.front();
            CommandScript.pop_front();
            // A scripted 1 leaves the caller's command as it was; another result replaces it with
            // Text. ApiOpenConnection differs: there a scripted entry replaces the string whatever
            // its result.
            if (s.Result != 1) command = s.Text;
            return s.Result;
        }
        return ForwardCommands ? TOVNSessionItem::ApiSetCommand(command) : 1;
    }
    std::int32_t ApiGetReport(std::string& text, std::int64_t& deviceMs) override {
        if (ReadScript.empty()) return TOVNSessionItem::ApiGetReport(text, deviceMs);
        const TScripted s = ReadScript.front();
        ReadScript.pop_front();
        text = s.Text;
        deviceMs = s.Ms;
        return s.Result;
    }
    void ApiGetReportStruct(TOVN_ReportStruct& report) override {
        // Records and read results have separate queues, so a test that wants both scripted has to
        // fill both.
        if (RecordScript.empty()) return TOVNSessionItem::ApiGetReportStruct(report);
        report = RecordScript.front();
        RecordScript.pop_front();
    }
};

struct TMessage {
    std::int32_t Code;
    std::int32_t SubCode;
    std::string Text;
    std::int32_t Kind;
    bool operator==(const TMessage&) const = default;
};

// Lets GoogleTest print a message in readable form when a comparison fails.
inline std::ostream& operator<<(std::ostream& os, const TMessage& m) {
    return os << "{" << m.Code << "/" << m.SubCode << " '" << m.Text << "' kind " << m.Kind << "}";
}

class TSamplerRecorder : public TMultiSamplerSink {
public:
    void BaseAddStrings(std::int32_t, bool, const TMultiSamplerStrings&) override {}
    void BaseAddStringsVirtual(std::int32_t, bool, const TMultiSamplerStrings&) override {}
    void BaseAddStringsSpecial(std::int32_t, bool, const TMultiSamplerStrings&) override {}
    void BaseAddTimeStamp(std::int32_t, bool, std::int64_t value) override { TimeStamps.push_back(value); }
    void BaseAddWarning(std::int32_t, bool, const std::string&) override {}
    void SetSessionSyncTime(std::int32_t, bool, const std::string&) override {}
    void UpdateSession(std::int32_t index, bool isCopy, std::int32_t eventType,
                       const std::string& text) override {
        // Index 2, a copy, event type 5 and text "x" give "2c:5 x"; without the copy flag and the
        // text it is "2:5".
        Events.push_back(std::to_string(index) + (isCopy ? "c" : "") + ":" + std::to_string(eventType) +
                         (text.empty() ? "" : " " + text));
    }
    std::vector<std::string> Events;
    std::vector<std::int64_t> TimeStamps;
};

// The source layer on recording fakes, the sync queue, the sampler and the
// session's logger, around sessions made by Make.
class CounterSessionTest : public MultiSourceTest {
protected:
    void SetUp() override {
        MultiSourceTest::SetUp();
        CreateSyncList();
        SetMultiSampler(&Sampler);
    }
    void TearDown() override {
        // Sessions go first, while the sampler and the sync list they may still report to exist.
        Sessions.clear();
        SetMultiSampler(nullptr);
        FreeSyncList();
        SetSessionProfi(false);
        MultiSourceTest::TearDown();
    }

    // The session is held by pointer, so the returned reference stays valid when Sessions grows.
    // It ends with TearDown.
    TProbeSession& Make(std::int32_t index = 0) {
        Sessions.push_back(std::make_unique<TProbeSession>(
            Logs.Id(), index, [this](TSessionItem* s) { StateChanges.push_back(s); },
            [this](std::int32_t, std::int32_t code, std::int32_t sub, const std::string& text,
                   std::int32_t kind, bool viaThread) {
                // Checked here for each message, so the flag is not kept in TMessage; neither is
                // the session index.
                EXPECT_TRUE(viaThread);
                Messages.push_back({code, sub, text, kind});
            }));
        return *Sessions.back();
    }

    // A session that the source layer believes open, without any device.
    TProbeSession& MakeOpen(std::int32_t connectionType, const std::string& open = "COM7") {
        TProbeSession& s = Make();
        s.SetOpenParams(open, connectionType, 0, "");
        // Has to come before OpenDevice: commands sent during the opening are then answered with
        // 1, as there is no device to take them.
        s.ForwardCommands = false;
        // One entry covers one open call. A test that opens the session again has to script
        // another or it gets the real layer.
        s.OpenScript.push_back({1, ""});
        std::string error;
        EXPECT_TRUE(s.OpenDevice(error)) << error;
        s.Commands.clear();
        Messages.clear();
        StateChanges.clear();
        Sampler.Events.clear();
        DrainSync();
        return s;
    }

    // A session opened on a fake counter of that firmware and hardware word.
    TProbeSession& MakeOnFake(std::int32_t firmware, std::uint16_t hardFeature) {
        // Has to be set before OpenDevice. The two values are captured by copy, because the
        // function runs later than this statement.
        NextDevice([=](const TSourceDeviceArgs& a) {
            auto d = std::make_unique<TFakeDevice>(OVN_Simul, ptUnknown, a.LogId);
            d->FirmwareVersion = firmware;
            d->SetHardFeature(hardFeature);
            return d;
        });
        TProbeSession& s = Make();
        s.SetOpenParams("DemoData", ctDemoNone, 0, "");
        std::string error;
        EXPECT_TRUE(s.OpenDevice(error)) << error;
        // StateChanges and Sampler.Events are not emptied here, unlike in MakeOpen, so they can
        // still hold entries from the opening.
        s.Commands.clear();
        Messages.clear();
        DrainSync();
        return s;
    }

    // Sync record kinds in posting order.
    std::vector<std::int32_t> SyncKinds() {
        std::vector<std::int32_t> kinds;
        for (const TMainSyncData& r : DrainSync())
            kinds.push_back(r.What);
        return kinds;
    }

    // Takes the records out of the queue, so a second call, also through SyncKinds, returns just
    // what was posted since.
    std::vector<TMainSyncData> DrainSync() {
        std::vector<TMainSyncData> records;
        while (auto r = TakeSync())
            records.push_back(*r);
        return records;
    }

    std::vector<std::int32_t> Codes() const {
        std::vector<std::int32_t> codes;
        for (const TMessage& m : Messages)
            codes.push_back(m.Code);
        return codes;
    }

    bool Logged(const std::string& part) const { return Logs.Text().find(part) != std::string::npos; }
    int LogCount(const std::string& part) const {
        const std::string text = Logs.Text();
        int n = 0;
        // The search moves on by one character, so overlapping hits count: "aa" is found twice in
        // "aaa".
        for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1))
            ++n;
        return n;
    }

    TLogCapture Logs;
    TSamplerRecorder Sampler;
    std::vector<TMessage> Messages;
    std::vector<TSessionItem*> StateChanges;
    std::vector<std::unique_ptr<TProbeSession>> Sessions;
};
