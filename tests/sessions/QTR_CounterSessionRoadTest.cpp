// The whole road with the real simulator, without a window: a counter session
// restored from a settings store opens the simulator through the source layer,
// the report thread feeds its data managers and the Allan engines, and the
// report-data file it records meanwhile, played back in a second session, gives
// the same frequencies.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/App_Settings.h"
#include "core/CircularBuffer.h"
#include "core/QTR_Sync.h"
#include "data/QTR_SamplerSink.h"
#include "fakes/TempFolder.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_CounterSession.h"
#include "sessions/QTR_ReportThread.h"
#include "sessions/QTR_Sessions.h"

namespace {

// Records what the sessions tell the multi-sampler; the report thread writes.
class TRecordingSampler : public TMultiSamplerSink {
public:
    // Only the plain strings are counted; the virtual and special ones below are ignored, so
    // StringCount tells whether ordinary data arrived.
    void BaseAddStrings(std::int32_t, bool, const TMultiSamplerStrings&) override { Count(); }
    void BaseAddStringsVirtual(std::int32_t, bool, const TMultiSamplerStrings&) override {}
    void BaseAddStringsSpecial(std::int32_t, bool, const TMultiSamplerStrings&) override {}
    void BaseAddTimeStamp(std::int32_t, bool, std::int64_t) override {}
    void BaseAddWarning(std::int32_t, bool, const std::string&) override {}
    void SetSessionSyncTime(std::int32_t, bool, const std::string&) override {}
    void UpdateSession(std::int32_t, bool, std::int32_t, const std::string&) override {
        std::lock_guard<std::mutex> g(FLock);
        ++EventCount;
    }
    std::int64_t StringCount() {
        std::lock_guard<std::mutex> g(FLock);
        return Strings;
    }

private:
    void Count() {
        std::lock_guard<std::mutex> g(FLock);
        ++Strings;
    }
    // Guards both counters, because the report thread adds to them while the test thread may read.
    std::mutex FLock;
    std::int64_t EventCount = 0;
    std::int64_t Strings = 0;
};

// Polls until the condition holds; the bound only keeps a broken build from hanging the run.
bool WaitFor(const std::function<bool()>& condition) {
    // 12000 rounds of 5 ms make at least one minute. On success the loop returns at the first
    // round that finds the condition true.
    for (int round = 0; round < 12000; ++round) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look, since the condition may have come true during the final sleep.
    return condition();
}

// Reads the first count values of channel 1 from the sample start. Live run and playback both use
// it, so equal indices mean the same sample.
std::vector<double> Frequencies(TOVNSessionItem& s, std::int32_t count) {
    TDoubleArray values;
    s.PHM_DM->GetFreqAbsValues(values, false, 1, s.PHM_DM->GetSampleStart(hsNone), count);
    return std::vector<double>(values.begin(), values.end());
}

TEST(CounterSessionRoad, SimulatorToAllanDeviationAndBackFromTheRecordedFile) {
    // Clears whatever an earlier test in this process left in the shared state before it is set up
    // anew. The end of the test undoes the steps again.
    Multi_Finalize();
    Multi_Initialize();
    TOVN_Event event;
    Multi_SetReceiveEvent(&event, 0);
    CreateSyncList();
    TRecordingSampler sampler;
    // Only a pointer is handed over, so it is set back to null before the sampler goes out of
    // scope.
    SetMultiSampler(&sampler);
    SetSessionProfi(true);
    TTempFolder folder("road");
    std::vector<std::string> errors;
    auto onMessage = [&](std::int32_t, std::int32_t code, std::int32_t, const std::string& text,
                         std::int32_t kind, bool) {
        // Only kind 0 is an error; the notices that come with opening, closing and the end of a
        // file are left out of the list.
        if (kind == 0) errors.push_back(std::to_string(code) + " " + text);
    };
    constexpr std::int32_t wanted = 40;
    std::vector<double> live;
    std::string recorded;
    {
        TSessionRegistry registry;
        TAppSettings store;
        // The keys carry the prefix "Session_0_" that is passed to ReadSettings below, which is
        // how the session finds them.
        store.WriteInteger("INI_Version", 7);
        store.WriteString("Session_0_OpenString", "DemoData");
        store.WriteInteger("Session_0_ConnectionType", ctDemoNone);
        store.WriteInteger("Session_0_DemoRate", 3); // 10 ms
        auto owned = std::make_unique<TOVNSessionItem>(
            -1, 0, [](TSessionItem*) {}, onMessage);
        TOVNSessionItem& s = *owned;
        std::string error;
        s.SetDebugPath(error, folder.Dir());
        ASSERT_EQ(error, "");
        s.ReadSettings(store, "Session_0_");
        ASSERT_EQ(s.DemoRate, 3);
        ASSERT_TRUE(s.ReportStruct);
        ASSERT_TRUE(s.OpenDevice(error)) << error;
        // Recording is switched on after the open but before the report thread exists, so the file
        // holds the samples from the first one on and the playback can be compared index by index.
        s.SetSaveReportData(true);
        ASSERT_TRUE(s.FSaveReportData);
        // The registry owns the session from here; s stays usable until the registry leaves this
        // block.
        registry.Add(std::move(owned));
        {
            // The thread object lives only in this inner block, and the frequencies are read after
            // it is gone.
            TQTR_ReportThread thread(&event, registry);
            EXPECT_TRUE(WaitFor([&] {
                if (s.PHM_DM->GetSampleCount(-1, hsNone) < wanted) return false;
                // Having 40 samples is not enough: the first value of each of the three Allan
                // quantities must be there and finite as well. The first two must also be above
                // zero, whereas the third may be zero or negative.
                for (std::int32_t q = 0; q < 3; ++q) {
                    TDoubleArray values;
                    s.PHM_DM->GetAllanValues(values, q, 1);
                    if (values.empty() || !std::isfinite(values[0]) || (q < 2 && values[0] <= 0))
                        return false;
                }
                return true;
            }));
            // Switched off only after the wait, so the file covers at least the wanted number of
            // samples.
            s.SetSaveReportData(false);
        }
        live = Frequencies(s, wanted);
        ASSERT_EQ(live.size(), static_cast<std::size_t>(wanted));
        // The values are offsets from the nominal frequency, so the two are added and must come
        // within 1 Hz of 10 MHz. The first sample is left out, here and in the comparison with the
        // playback.
        for (std::size_t k = 1; k < live.size(); ++k)
            EXPECT_NEAR(s.GetNomFreq(1) + live[k], 10e6, 1.0) << k;
        TDoubleArray phase;
        s.PHM_DM->GetPhaseDiffValues(phase, false, 1, 0, wanted);
        EXPECT_EQ(phase.size(), static_cast<std::size_t>(wanted));
        s.CloseDevice(true);
        EXPECT_FALSE(s.Connected);
        EXPECT_GT(sampler.StringCount(), 0);
    }
    // The test does not know the full name of the recorded file, so it searches the folder for the
    // ending.
    for (const auto& entry : std::filesystem::directory_iterator(folder.Dir()))
        if (entry.path().string().ends_with("OVN_ReportData.txt")) recorded = entry.path().string();
    ASSERT_FALSE(recorded.empty());

    {
        // A registry of its own, so the playback session shares no data manager with the live one,
        // which ended with the block above.
        TSessionRegistry registry;
        auto owned = std::make_unique<TOVNSessionItem>(
            -1, 1, [](TSessionItem*) {}, onMessage);
        TOVNSessionItem& r = *owned;
        r.SetOpenParams(recorded, ctFile, 0, "");
        // Set by hand, because this session is not restored from a settings store.
        r.ReportStruct = true;
        std::string error;
        ASSERT_TRUE(r.OpenDevice(error)) << error;
        registry.Add(std::move(owned));
        {
            TQTR_ReportThread thread(&event, registry);
            EXPECT_TRUE(WaitFor([&] { return r.PHM_DM->GetSampleCount(-1, hsNone) >= wanted; }));
        }
        const std::vector<double> replayed = Frequencies(r, wanted);
        ASSERT_EQ(replayed.size(), live.size());
        int moving = 0;
        for (std::size_t k = 1; k < live.size(); ++k) {
            EXPECT_NEAR(replayed[k], live[k], 1e-6) << k;
            if (live[k] != 0.0) ++moving;
        }
        // The comparison means something only when the simulator's frequencies move.
        EXPECT_GT(moving, wanted / 2);
        r.CloseDevice(true);
    }
    // Covers both sessions, as they share one message callback; the playback may not raise an
    // error either.
    EXPECT_EQ(errors, std::vector<std::string>{});
    SetSessionProfi(false);
    SetMultiSampler(nullptr);
    FreeSyncList();
    Multi_Finalize();
}

// A file without a single readable report, chosen as test data: the user
// hears why nothing comes after "Connected to:".
TEST(CounterSessionRoad, AFileWithoutReadableReportsSaysSoWhenItEnds) {
    // Readable decides how often the notice is expected: not at all for a file with reports,
    // exactly once for the others.
    struct TCase {
        const char* Name;
        std::string Content;
        bool Readable;
    };
    const TCase cases[] = {
        {"notes.txt", std::string("a plain text file,\nnot a recording at all\n") + std::string(3000, 'x'),
         false},
        {"damaged_OVN_ReportData.txt", "hello\r\nworld\r\n", false},
        // Shorter than one header of any binary framing.
        {"hello.txt", "hello\n", false},
        {"good_OVN_ReportData.txt", "7016;10\r\n0900; 10000000.00000000000\r\n", true},
    };
    Multi_Finalize();
    Multi_Initialize();
    TOVN_Event event;
    Multi_SetReceiveEvent(&event, 0);
    CreateSyncList();
    TRecordingSampler sampler;
    SetMultiSampler(&sampler);
    TTempFolder folder("unreadable");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Declared before the registry and so destroyed after it, which keeps the lock and the
        // list alive for as long as the session can still call back.
        std::mutex lock;
        std::vector<std::string> errors;
        auto onMessage = [&](std::int32_t, std::int32_t code, std::int32_t, const std::string& text,
                             std::int32_t kind, bool) {
            std::lock_guard<std::mutex> g(lock);
            if (kind == 0) errors.push_back(std::to_string(code) + " " + text);
        };
        folder.Write(c.Name, c.Content);
        TSessionRegistry registry;
        auto owned = std::make_unique<TOVNSessionItem>(
            -1, 0, [](TSessionItem*) {}, onMessage);
        TOVNSessionItem& s = *owned;
        s.SetOpenParams(folder.File(c.Name), ctFile, 0, "");
        std::string error;
        // The open succeeds for all these files; whether they hold reports shows only when the end
        // is reached.
        ASSERT_TRUE(s.OpenDevice(error)) << error;
        registry.Add(std::move(owned));
        {
            TQTR_ReportThread thread(&event, registry);
            // Reaching the end of the file closes the session, so Connected going false marks the
            // point where everything has been told.
            EXPECT_TRUE(WaitFor([&] { return !s.Connected; }));
        }
        const std::string told = "21 The file holds no readable reports: " + folder.File(c.Name);
        std::lock_guard<std::mutex> g(lock);
        // Counts only this exact text, so other errors for a damaged file do not matter. They are
        // printed when the check fails.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), told), c.Readable ? 0 : 1)
            << ::testing::PrintToString(errors);
    }
    // The sampler is a local object, so the shared pointer to it is cleared before the test
    // returns.
    SetMultiSampler(nullptr);
    FreeSyncList();
    Multi_Finalize();
}

} // namespace
