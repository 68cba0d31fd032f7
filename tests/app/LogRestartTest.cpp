// A log that runs when the program ends runs again at the next start: each
// start continues it in one new file, which starts once the source measures
// with its own settings again, never a file of the device's first reports.

#include <QApplication>
#include <QDialog>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/SimulatedProgram.h"
#include "config/ui/QTR_ConfigDialogs.h"
#include "core/QTR_Settings.h"
#include "logging/QTR_MultiSampler.h"
#include "sessions/QTR_CounterSession.h"

namespace {

// Header word of the phase averages every second that the session asks for.
constexpr std::uint16_t CPhaseAverage1s = 0x1900;

class LogRestart : public TSimulatedProgram {
protected:
    std::vector<std::string> LogFiles() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(Folder, ec))
            if (entry.path().filename().string().rfind("Freq_A_", 0) == 0)
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> Lines(const std::string& name) const {
        std::ifstream in(Folder + name, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.empty() || line.back() != '\r' ? line : line.substr(0, line.size() - 1));
        return lines;
    }
    // Simulated seconds, each waited for until the report thread has taken
    // what the simulator sent.
    void Measure(TOVNSessionItem& demo, int seconds) {
        for (int s = 0; s < seconds; ++s) {
            Run(1);
            AwaitDrained(demo);
        }
    }
    // Ends the program; the user agrees to stop the logging.
    void Close() {
        App.Boxes.Answer = mrYes;
        Form->close();
    }

    std::string Folder;
};

TEST_F(LogRestart, EveryStartContinuesARunningLogInOneFile) {
    Answer = [](QDialog& dialog) {
        auto* connection = dynamic_cast<TFormConnectionSettings*>(&dialog);
        if (!connection) return int(QDialog::Rejected);
        connection->SetOpenParams("DemoData", 8, 0x0000FF, "Demo PHM", 0);
        return int(QDialog::Accepted);
    };
    constexpr int CStarts = 3;
    for (int start = 0; start < CStarts; ++start) {
        SCOPED_TRACE(start);
        const int run = RunProgram(Options([&](TAppForms&) {
            auto* demo = dynamic_cast<TOVNSessionItem*>(GetSession(0));
            if (!demo) {
                ADD_FAILURE() << "no session";
                Close();
                return 0;
            }
            if (start == 0) {
                // The first start: the source settles, then a frequency log of it.
                for (int s = 0; s < 15 && demo->PHM_DM->GetHeaderWord() != CPhaseAverage1s; ++s)
                    Measure(*demo, 1);
                Folder = Settings->GetLogRootFolder();
                TLogChannelGroups channels{};
                channels[0][0] = channels[0][1] = true;
                auto log = std::make_unique<TLogDefinition>(Folder + "Freq_A_1.txt");
                log->AddSimple(
                    std::make_unique<TSimpleLogDefinition>(0, 1u << 1, false, sscStandard, channels));
                log->AddHeader = true;
                log->Enabled = true;
                Form->MultiSampler->BaseAddDefinition(std::move(log));
            }
            Measure(*demo, 8);
            Close();
            return 0;
        }));
        EXPECT_EQ(run, 0);
        if (HasFatalFailure()) return;
    }
    const std::vector<std::string> files = LogFiles();
    EXPECT_EQ(files.size(), static_cast<std::size_t>(CStarts)) << ::testing::PrintToString(files);
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        const std::vector<std::string> lines = Lines(name);
        EXPECT_EQ(lines[1], "#Message:   First create");
        EXPECT_EQ(lines[6], "#Mode:      Phase Average");
        EXPECT_EQ(lines[7], "#Interval:  1s");
        // The first sample of the phase averages has no frequency yet; every
        // later one has.
        ASSERT_GT(lines.size(), 16u) << ::testing::PrintToString(lines);
        for (std::size_t i = 15; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].find("---"), std::string::npos) << lines[i];
    }
}

} // namespace
