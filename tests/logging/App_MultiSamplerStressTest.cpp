// The report thread feeds three sessions through the sampler sink while the GUI
// side changes definitions and the session list: nothing may deadlock, and every
// file must hold whole CR LF lines only. Run it in the sanitizer and the
// ThreadSanitizer builds.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/App_Settings.h"
#include "data/QTR_SamplerSink.h"
#include "fakes/TempFolder.h"
#include "logging/SamplerTestKit.h"

namespace {

// A negative second leaves the log with one contribution. The add step's (step + 1) % 4 - 1 runs
// from -1 to 2: step 6 gives main session 0 with second 2, step 7 gives session 1 alone.
std::unique_ptr<TLogDefinition> Definition(const std::string& fileName, std::int32_t main,
                                           std::int32_t second, bool addHeader) {
    auto log = std::make_unique<TLogDefinition>(fileName);
    log->AddSimple(std::make_unique<TSimpleLogDefinition>(main, std::uint32_t{2}, false, sscStandard,
                                                          TLogChannelGroups{}));
    if (second >= 0)
        log->AddSimple(std::make_unique<TSimpleLogDefinition>(second, std::uint32_t{2}, false, sscStandard,
                                                              TLogChannelGroups{}));
    log->AddHeader = addHeader;
    log->Enabled = true;
    return log;
}

TEST(TMultiSamplerStress, ReportThreadAndGuiSideNeverDeadlockAndFilesHoldWholeLines) {
    TTempFolder folder("ms_stress");
    auto sampler = std::make_unique<TTestSampler>();
    for (std::int32_t i = 0; i < 3; ++i)
        sampler->AddFakeSession(i);
    const std::vector<TSessionItem*> all = sampler->Fakes();
    // Set before the thread starts, because the report side reaches the sampler only through
    // MultiSampler().
    SetMultiSampler(sampler.get());

    std::atomic<bool> guiDone{false};
    std::thread report([&] {
        int round = 0;
        // Bounded: runs while the GUI side works, and at least a fixed number of rounds.
        while (!guiDone || round < 2000) {
            for (std::int32_t s = 0; s < 3; ++s) {
                TMultiSamplerStrings strings;
                // Every 97th round, starting with round 0, writes a decimal comma ("97,5"), the
                // others a point ("98.5").
                strings[0] = std::to_string(round) + (round % 97 == 0 ? ",5" : ".5");
                strings[9] = "t" + std::to_string(round);
                MultiSampler().BaseAddStrings(s, false, strings);
            }
            // Rounds 0, 50 and 100 warn on sessions 0, 2 and 1, so the warnings go round all
            // three.
            if (round % 50 == 0) MultiSampler().BaseAddWarning(round % 3, false, "warning, round");
            if (round % 211 == 0) MultiSampler().UpdateSession(1, false, 4, "");
            if (round % 307 == 0) MultiSampler().UpdateSession(2, false, 3, "");
            MultiSampler().BaseAddTimeStamp(0, false, round);
            ++round;
        }
    });

    TAppSettings settings;
    for (int step = 0; step < 300; ++step) {
        // Seven names serve 300 steps, so definitions share a file name: steps 0 and 7 both add
        // log0.txt.
        const std::string name = folder.File("log" + std::to_string(step % 7) + ".txt");
        switch (step % 6) {
        case 0:
        case 1:
            sampler->BaseAddDefinition(Definition(name, step % 3, (step + 1) % 4 - 1, step % 4 == 0));
            break;
        case 2:
            // The slot may be empty or past the end: step 2 changes slot 2 when only two
            // definitions have been added. Such a call must be harmless while lines are being
            // written.
            sampler->BaseChangeDefinition(step % 5, Definition(name, (step + 2) % 3, -1, step % 3 == 0));
            break;
        case 3:
            sampler->BaseSetEnabled(step % 5, step % 2 == 0);
            sampler->BaseSetAddHeader(step % 4, step % 3 == 0);
            break;
        case 4:
            sampler->BaseRemoveDefinition(step % 5);
            sampler->BaseSaveSettings(settings);
            break;
        case 5:
            sampler->BaseUpdateSessionList(step % 4 == 0 ? std::vector<TSessionItem*>{all[0], all[2]} : all);
            break;
        }
    }
    // The order matters: the thread uses the global sampler until it is joined, so only then may
    // the pointer be cleared and the sampler destroyed. The files are read after that, when
    // nothing can write to them.
    guiDone = true;
    report.join();
    SetMultiSampler(nullptr);
    sampler.reset();

    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Dir())) {
        ++files;
        const std::string text = folder.Read(entry.path().filename().string());
        // Must come before the next check: on an empty text size() - 2 wraps round and substr
        // throws.
        ASSERT_FALSE(text.empty()) << entry.path();
        ASSERT_EQ(text.substr(text.size() - 2), "\r\n") << entry.path();
        std::size_t from = 0;
        for (std::size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", from)) {
            const std::string line = text.substr(from, end - from);
            // The piece ends at the first CR LF, so what this finds is a lone CR or LF, as from
            // two lines torn into each other.
            ASSERT_EQ(line.find_first_of("\r\n"), std::string::npos) << entry.path();
            ASSERT_FALSE(line.empty()) << entry.path();
            from = end + 2;
        }
    }
    // Without this the test would pass when nothing was logged at all.
    EXPECT_GT(files, 0);
}

} // namespace
