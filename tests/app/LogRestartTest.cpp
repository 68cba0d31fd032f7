// A log that runs when the program ends runs again at the next start: each
// start continues it in one new file, which starts once the source measures
// with its own settings again, never a file of the device's first reports.

#include <QApplication>
#include <QDialog>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>

#include <sstream>

#include "app/SimulatedProgram.h"
#include "config/ui/QTR_ConfigDialogs.h"
#include "config/ui/VirtualChannelsForm.h"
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
    // Starts the program Starts times with the simulator as source, each for 8
    // simulated seconds; at the first start First makes the log once the
    // source runs.
    void RunStarts(int starts, const std::function<void(TOVNSessionItem&)>& first) {
        Answer = [](QDialog& dialog) {
            auto* connection = dynamic_cast<TFormConnectionSettings*>(&dialog);
            if (!connection) return int(QDialog::Rejected);
            connection->SetOpenParams("DemoData", 8, 0x0000FF, "Demo PHM", 0);
            return int(QDialog::Accepted);
        };
        for (int start = 0; start < starts; ++start) {
            SCOPED_TRACE(start);
            const int run = RunProgram(Options([&](TAppForms&) {
                auto* demo = dynamic_cast<TOVNSessionItem*>(GetSession(0));
                if (!demo) {
                    ADD_FAILURE() << "no session";
                    Close();
                    return 0;
                }
                if (start == 0) {
                    Folder = Settings->GetLogRootFolder();
                    first(*demo);
                }
                Measure(*demo, 8);
                Close();
                return 0;
            }));
            EXPECT_EQ(run, 0);
            if (HasFatalFailure()) return;
        }
    }

    std::string Folder;
};

TEST_F(LogRestart, EveryStartContinuesARunningLogInOneFile) {
    constexpr int CStarts = 3;
    RunStarts(CStarts, [&](TOVNSessionItem& demo) {
        // The source settles, then a frequency log of it.
        for (int s = 0; s < 15 && demo.PHM_DM->GetHeaderWord() != CPhaseAverage1s; ++s)
            Measure(demo, 1);
        TLogChannelGroups channels{};
        channels[0][0] = channels[0][1] = true;
        auto log = std::make_unique<TLogDefinition>(Folder + "Freq_A_1.txt");
        log->AddSimple(std::make_unique<TSimpleLogDefinition>(0, 1u << 1, false, sscStandard, channels));
        log->AddHeader = true;
        log->Enabled = true;
        Form->MultiSampler->BaseAddDefinition(std::move(log));
    });
    if (HasFatalFailure()) return;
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

// A synchronised log of the frequency and a virtual channel of the source,
// continued by the next start: its first sample has no virtual value yet, and
// its line stays whole, placeholders where the value is missing.
TEST_F(LogRestart, TheFirstLineAfterAStartHasAFieldUnderEveryCaption) {
    constexpr int CStarts = 2;
    RunStarts(CStarts, [&](TOVNSessionItem& demo) {
        EXPECT_TRUE(RunUntilPhaseAverages(demo));
        // One virtual channel: real channel 1 itself.
        Answer = [](QDialog& modal) {
            auto* dialog = dynamic_cast<TFormVirtualChannels*>(&modal);
            if (!dialog) return int(QDialog::Rejected);
            dialog->FactorGrid->item(0, 0)->setText("1");
            dialog->NameInput->setText("Same");
            dialog->ApplyBtn->click();
            dialog->OkBtn->click();
            return dialog->result();
        };
        QAction* entry = nullptr;
        for (QAction* item : Form->Source1->actions())
            for (QAction* sub : item->menu() ? item->menu()->actions() : QList<QAction*>{item})
                if (QString(sub->text()).remove('&') == "Virtual PHM Channels...") entry = sub;
        ASSERT_NE(entry, nullptr);
        entry->trigger();
        EXPECT_EQ(demo.GetVirtualChannelCount(), 1);
        TLogChannelGroups channels{};
        channels[0][0] = true;
        auto log = std::make_unique<TLogDefinition>(Folder + "Freq_A_1.txt");
        log->AddSimple(std::make_unique<TSimpleLogDefinition>(0, 1u << 1, false, sscStandard, channels));
        log->AddSimple(std::make_unique<TSimpleLogDefinition>(0, 1u << 11, false, sscVirtual, channels));
        log->AddHeader = true;
        log->Enabled = true;
        const std::int32_t d = Form->MultiSampler->BaseAddDefinition(std::move(log));
        EXPECT_TRUE(Form->MultiSampler->GetDefinition(d)->TimeSynchro);
    });
    if (HasFatalFailure()) return;
    const auto words = [](const std::string& text) {
        std::istringstream in(text);
        std::size_t n = 0;
        for (std::string word; in >> word;)
            ++n;
        return n;
    };
    const std::vector<std::string> files = LogFiles();
    EXPECT_EQ(files.size(), static_cast<std::size_t>(CStarts)) << ::testing::PrintToString(files);
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        const std::vector<std::string> lines = Lines(name);
        // General lines, two sources, the captions; then the data.
        ASSERT_GT(lines.size(), 4u + 2 * 8u + 2u) << ::testing::PrintToString(lines);
        const std::string& labels = lines[4 + 2 * 8 + 1];
        ASSERT_EQ(labels.rfind("#PC time", 0), 0u) << labels;
        for (std::size_t i = 4 + 2 * 8 + 2; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].size(), labels.size()) << lines[i];
            EXPECT_EQ(words(lines[i]), words(labels)) << lines[i] << "\n" << labels;
        }
    }
}

} // namespace
