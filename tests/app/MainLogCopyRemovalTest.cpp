// "PHM only" removes a counter's interval-counter copy while the report thread
// hands samples to the log, and the user switches the log's decimal separator
// meanwhile: the sampler never reaches the freed copy, and the options the
// report thread reads are never half changed.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/MainSessionRig.h"
#include "app/QTR_MainAction.h"
#include "core/QTR_Settings.h"
#include "core/QTR_Sync.h"
#include "data/QTR_SamplerSink.h"
#include "fakes/Deadline.h"
#include "logging/QTR_MultiSampler.h"
#include "sessions/QTR_Sessions.h"

namespace {

// The record a counter posts when its device shows phase data only.
constexpr std::int32_t CSyncPHMOnly = 11;

class MainLogCopyRemovalTest : public TMainSessionRig, public ::testing::Test {
protected:
    // Counter A and its copy A', both in a frequency and interval log.
    TOVNSessionItem& StartLog(const std::string& name) {
        auto* counter = static_cast<TOVNSessionItem*>(NewSession(stCounter, 0));
        counter->PHM_DM->SetAddLogStrings(true);
        counter->IVC_DM->SetAddLogStrings(true);
        Form->UpdateSessionDependents();
        TLogChannelGroups one{};
        one[0][0] = true;
        auto log = std::make_unique<TLogDefinition>(App.Folder.File(name));
        log->AddSimple(std::make_unique<TSimpleLogDefinition>(0, 1u << 1, false, sscStandard, one));
        log->AddSimple(std::make_unique<TSimpleLogDefinition>(0, 1u << 4, true, sscStandard, one));
        log->AddHeader = true;
        log->Enabled = true;
        Form->MultiSampler->BaseAddDefinition(std::move(log));
        return *counter;
    }
    // One sample of each part, as the report thread evaluates a report: under
    // the session registry's lock.
    static void Sample(TOVNSessionItem& counter, std::int64_t k) {
        std::lock_guard<std::recursive_mutex> lock(GetSessionRegistry()->Lock());
        char line[64];
        std::snprintf(line, sizeof line, "2900;%26.9f", 10000.0 + static_cast<double>(k));
        counter.PHM_DM->ExtractData(line, 1000 * k);
        std::snprintf(line, sizeof line, "7900;%13.3f;", static_cast<double>(k));
        counter.IVC_DM->ExtractData(line);
    }
    std::vector<std::string> LogFiles(const std::string& stem) const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(App.Folder.Dir()))
            if (entry.path().filename().string().rfind(stem, 0) == 0)
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The report thread's next sample may come before the main window hands the
// sampler the list without the copy: the copy must still be alive then, or be
// forgotten by the sampler already.
TEST_F(MainLogCopyRemovalTest, SampleBetweenCopyRemovalAndTheNewSessionList) {
    TOVNSessionItem& counter = StartLog("Both.txt");
    ASSERT_NE(GetSessionCopy(0), nullptr);
    for (std::int64_t k = 0; k < 3; ++k)
        Sample(counter, k);
    Form->RemoveSessionCopy(counter, nullptr, false);
    Sample(counter, 3);
    Form->UpdateSessionDependents();
    Sample(counter, 4);
    EXPECT_EQ(GetSessionCopy(0), nullptr);
    // The log lost its interval column and goes on with the frequency alone.
    const std::vector<std::string> files = LogFiles("Both_");
    ASSERT_EQ(files.size(), 2u);
    std::ifstream in(App.Folder.File(files[1]), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("#Mode:      IVC"), std::string::npos) << text;
}

// The same with the report thread running on its own, the copy removed the way
// the device's mode change does it, and the log separator switched back and
// forth from the menu meanwhile: the options the report thread reads are always
// one whole (the time format carries the separator of the numbers). Run in the
// ThreadSanitizer build too.
TEST_F(MainLogCopyRemovalTest, ReportThreadLogsWhileTheCopyGoesAndTheSeparatorChanges) {
    TOVNSessionItem& counter = StartLog("Race.txt");
    Form->Started = true;
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> samples{0};
    std::atomic<int> torn{0};
    std::thread report([&] {
        for (std::int64_t k = 0; !stop; ++k) {
            Sample(counter, k);
            const TLogOptions& options = Settings->LogOptions();
            if (options.TimeFormat.find(options.FormatSettings.DecimalSeparator) == std::string::npos) ++torn;
            samples = k + 1;
        }
    });
    const auto await = [&](std::int64_t more) {
        const std::int64_t until = samples + more;
        PollUntil([&] { return samples >= until; }, TDeadline(), TPoll::Sleep, std::chrono::milliseconds(1));
    };
    for (int round = 0; round < 60; ++round) {
        Form->ActionByName(round % 2 ? "OptionDecSepLogPoint" : "OptionDecSepLogComma")->trigger();
        if (round == 30) AddSync(CSyncPHMOnly, 0, 0, &counter);
        Form->DisplayTimerTimer();
        await(5);
    }
    stop = true;
    report.join();
    EXPECT_EQ(GetSessionCopy(0), nullptr);
    EXPECT_GT(samples.load(), 100);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GE(LogFiles("Race_").size(), 2u);
}

} // namespace
