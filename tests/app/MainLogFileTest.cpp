#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/MainSessionRig.h"
#include "data/QTR_SamplerSink.h"
#include "fakes/Deadline.h"
#include "logging/QTR_MultiSampler.h"

namespace {

// The lines of every file in the folder whose name starts with the stem, the
// files in name order (a settings change of the simulator starts a new file).
std::vector<std::string> LogLines(const std::filesystem::path& folder, const std::string& stem) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().filename().string().rfind(stem, 0) == 0) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> lines;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    return lines;
}

std::size_t DataLines(const std::vector<std::string>& lines) {
    std::size_t n = 0;
    for (const std::string& line : lines)
        if (!line.empty() && line[0] != '#') ++n;
    return n;
}

class MainLogFileTest : public TMainSessionRig, public ::testing::Test {};

} // namespace

// A log definition with a simulated counter: the samples go from the report
// thread through the installed sampler into the file; removing the source
// closes the log and uninstalling leaves nothing reaching the sampler.
TEST_F(MainLogFileTest, ASimulatedCounterWritesItsLogFileThroughTheReportThread) {
    auto* demo = static_cast<TOVNSessionItem*>(NewSession(stCounter, 0));
    demo->SetOpenParams("DemoData", ctDemoNone, 0x00FF00, "");
    demo->DemoRate = 6;
    Form->UpdateSessionDependents();
    EXPECT_TRUE(IsMultiSamplerInstalled());
    EXPECT_EQ(&MultiSampler(), static_cast<TMultiSamplerSink*>(Form->MultiSampler.get()));

    const std::filesystem::path folder = App.Folder.Dir();
    auto log = std::make_unique<TLogDefinition>((folder / "Demo.txt").string());
    TLogChannelGroups groups{};
    groups[0][0] = true;
    log->AddSimple(std::make_unique<TSimpleLogDefinition>(0, 0x3u, false, sscStandard, groups));
    log->AddHeader = true;
    log->Enabled = true;
    const std::int32_t d = Form->MultiSampler->BaseAddDefinition(std::move(log));

    ASSERT_TRUE(Form->OpenDevice(*demo, true));
    std::vector<std::string> lines;
    PollUntil(
        [&] {
            lines = LogLines(folder, "Demo_");
            return DataLines(lines) >= 3;
        },
        TDeadline(), TPoll::Sleep, std::chrono::milliseconds(50));
    ASSERT_GE(DataLines(lines), 3u) << "data lines in Demo_ within " << CLoadedMachineWait.count() << " ms";
    EXPECT_EQ(lines[0], "#Filename:  " + (folder / "Demo.txt").string() + "\r") << lines[0];
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.rfind("#Source:    [A", 0) == 0; }),
              lines.end());
    for (const std::string& line : lines) {
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\r') << line;
    }
    // Every data line has the same length: columns never move.
    std::size_t width = 0;
    for (const std::string& line : lines) {
        if (line[0] == '#') continue;
        if (width == 0) width = line.size();
        EXPECT_EQ(line.size(), width) << line;
    }

    Form->DoSessionRemove(*demo);
    // The log lost its only contribution with the source: closed and gone.
    const TMultiSamplerDefinition* gone = Form->MultiSampler->GetDefinition(d);
    EXPECT_TRUE(gone == nullptr || !gone->IsOpen());
    Form.reset();
    EXPECT_FALSE(IsMultiSamplerInstalled());
}
