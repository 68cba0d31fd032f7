// The whole program in a program folder of its own: a first start on the
// simulator, a minute of measuring on the simulator's own clock with the display
// tick stepped by hand, a recording played back as a second source, and a second
// start that finds everything again.

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/QTR_MainAction.h"
#include "app/SimulatedProgram.h"
#include "components/OVN_AllanPlot.h"
#include "components/OVN_Channels.h"
#include "components/OVN_Plot.h"
#include "config/ui/QTR_ConfigDialogs.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_CounterSession.h"
#include "views/allan/AllanWin.h"
#include "views/graphic/GraphicViewSelection.h"
#include "views/graphic/GraphicWin.h"
#include "views/tables/TextWin.h"
#include "views/tables/TextWinGrid.h"

namespace {

// Header word of the phase averages every second that the session asks for.
constexpr std::uint16_t CPhaseAverage1s = 0x1900;

struct TWindowState {
    std::int32_t ViewId;
    std::int32_t Session;
    bool Copy;
    std::int32_t GraphicMode;
    QRect Bounds;
    std::vector<bool> Columns;
    bool operator==(const TWindowState&) const = default;
};

void PrintTo(const TWindowState& w, std::ostream* os) {
    *os << "{view " << w.ViewId << ", session " << w.Session << (w.Copy ? "'" : "") << ", mode "
        << w.GraphicMode << ", " << w.Bounds.x() << "," << w.Bounds.y() << " " << w.Bounds.width() << "x"
        << w.Bounds.height() << ", columns";
    for (bool c : w.Columns)
        *os << (c ? " 1" : " 0");
    *os << "}";
}

struct TSessionState {
    std::int32_t Index;
    std::int32_t Type;
    std::string OpenString;
    std::string FriendlyName;
    bool operator==(const TSessionState&) const = default;
};

void PrintTo(const TSessionState& s, std::ostream* os) {
    *os << "{" << s.Index << ", type " << s.Type << ", \"" << s.OpenString << "\", \"" << s.FriendlyName
        << "\"}";
}

QColor ToQColor(TColor color) {
    const auto c = static_cast<std::uint32_t>(color);
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}

// Pixels of each colour in the picture.
std::vector<int> CountColors(const QImage& image, const std::vector<QColor>& colors) {
    std::vector<int> counts(colors.size(), 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y) & 0xFFFFFF;
            for (std::size_t i = 0; i < colors.size(); ++i)
                if (pixel == (colors[i].rgb() & 0xFFFFFF)) ++counts[i];
        }
    return counts;
}

class EndToEnd : public TSimulatedProgram {
protected:
    // The widget as the display tick leaves it, saved in the build folder for a look.
    QImage SavePng(QWidget& widget, const QString& name) {
        // A plot painted afresh asks its window for the data again, which the
        // next display tick draws.
        widget.grab();
        Tick();
        const QImage image = widget.grab().toImage();
        image.save(QDir::current().filePath(name), "PNG");
        return image;
    }

    std::vector<TWindowState> Windows() const {
        std::vector<TWindowState> result;
        for (const TChildItem& item : Form->ChildRegistry().Items()) {
            if (!item.Child || item.ViewId == vtMessage) continue;
            const TSessionItem* session = item.Child->GetSession();
            const auto* graphic = dynamic_cast<const TGraphicChild*>(item.Child);
            result.push_back({item.ViewId, session ? session->Index.load() : -1, session && session->IsCopy,
                              graphic ? graphic->GetGraphicMode() : -1,
                              QRect(item.Child->pos(), item.Child->size()), item.Child->GetColumns()});
        }
        return result;
    }
    static std::vector<TSessionState> Sessions() {
        std::vector<TSessionState> result;
        TSessionRegistry* sessions = GetSessionRegistry();
        for (std::int32_t i = 0; i < sessions->Count(); ++i)
            if (const TSessionItem* s = sessions->Get(i))
                result.push_back({s->Index.load(), s->SessionType, s->GetOpenString(), s->GetFriendlyName()});
        return result;
    }
    std::vector<QColor> ChannelColors(TMDIChild& window, int count) const {
        std::vector<QColor> colors;
        for (int n = 1; n <= count; ++n)
            colors.push_back(ToQColor(window.GetChannelData().GetColor(n)));
        return colors;
    }

    std::vector<TWindowState> Before;
    std::vector<TSessionState> SessionsBefore;
    std::string Recording;

    void FirstRun();
};

void EndToEnd::FirstRun() {
    EXPECT_EQ(Asked, 1);
    auto* demo = dynamic_cast<TOVNSessionItem*>(GetSession(0));
    if (!demo) {
        ADD_FAILURE() << "no session after the first start";
        return;
    }
    EXPECT_TRUE(demo->Connected);
    EXPECT_EQ(demo->GetFriendlyName(), "Demo PHM");
    EXPECT_TRUE(DisplayTimer().IsActive());
    using TIds = std::vector<std::int32_t>;
    TIds ids;
    for (const TChildItem& item : Form->ChildRegistry().Items())
        if (item.Child) {
            ids.push_back(item.ViewId);
            EXPECT_TRUE(item.Child->isVisible()) << item.Child->windowTitle().toStdString();
        }
    EXPECT_EQ(ids, (TIds{vtMessage, vtGraphic, vtGraphic, vtText, vtIvc}));

    // The info window's test-data switch records the reports as text. The
    // simulator starts in mode 0; the session's commands switch it to phase
    // averages on its own grid, a few seconds on, which resets the data.
    Form->DebugEnable(0, 0, 0, true);
    auto running = [&] { return demo->PHM_DM->GetHeaderWord() == CPhaseAverage1s && Samples(*demo) > 0; };
    for (int second = 0; second < 15 && !running(); ++second) {
        Run(1);
        AwaitDrained(*demo);
    }
    ASSERT_TRUE(running()) << std::hex << demo->PHM_DM->GetHeaderWord();
    const std::int32_t first = Samples(*demo);

    // "New Graphic Window..." with the Allan deviation of the frequencies.
    Answer = [](QDialog& dialog) {
        auto* graphic = dynamic_cast<TFormGraphicViewSelection*>(&dialog);
        if (!graphic) return int(QDialog::Rejected);
        graphic->rbPHM->click();
        graphic->rbADEVFreq->click();
        return int(QDialog::Accepted);
    };
    Form->findChild<QAction*>("ViewGraphic")->trigger();
    auto* allan = FirstWindow<TAllanChild>();
    ASSERT_NE(allan, nullptr) << ::testing::PrintToString(Windows());
    EXPECT_NE(allan->windowTitle().toStdString().find("ADEV[Freq]"), std::string::npos)
        << allan->windowTitle().toStdString();

    Run(60);
    // One a second, give or take the edge of the last one.
    EXPECT_TRUE(AwaitSamples(*demo, first + 59)) << Samples(*demo);
    Tick();
    Form->DebugEnable(0, 0, 0, false);

    TGraphicChild* freq = GraphicWindow(gmFreqAbs);
    ASSERT_NE(freq, nullptr);
    const std::vector<QColor> colors = ChannelColors(*freq, 4);
    SavePng(*freq, "EndToEndFrequencies.png");
    const std::vector<int> plotted = CountColors(SavePng(*freq->Grafik, "EndToEndFrequencyPlot.png"), colors);
    for (std::size_t n = 0; n < plotted.size(); ++n)
        EXPECT_GT(plotted[n], 30) << "channel " << n + 1;

    auto* text = FirstWindow<TTextChild>();
    ASSERT_NE(text, nullptr);
    SavePng(*text, "EndToEndText.png");
    int frequencies = 0;
    for (int row = 1; row < text->DataGrid->RowCount(); ++row)
        for (int col = 1; col < text->DataGrid->ColCount(); ++col) {
            const std::string cell = text->DataGrid->Cell(col, row);
            const std::string value = QString::fromStdString(cell).trimmed().toStdString();
            if (value.rfind("1000000", 0) == 0 || value.rfind("9999999", 0) == 0) ++frequencies;
        }
    EXPECT_GE(frequencies, 4);

    const std::vector<int> curve =
        CountColors(SavePng(*allan->Grafik, "EndToEndAllanPlot.png"), ChannelColors(*allan, 4));
    SavePng(*allan, "EndToEndAllan.png");
    int drawn = 0;
    for (int count : curve)
        drawn += count;
    EXPECT_GT(drawn, 30);

    for (const auto& entry : std::filesystem::directory_iterator(App.Folder.Dir() + "Debug"))
        if (entry.path().filename().string().ends_with("_A_OVN_ReportData.txt")) Recording = entry.path();
    ASSERT_FALSE(Recording.empty());
    // Phase reports of the running mode; the first of them only sets the phase.
    std::int32_t recorded = 0;
    std::ifstream lines(Recording);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("1900;", 0) == 0) ++recorded;
    EXPECT_GE(recorded, 60);

    // The recording as a second source.
    Answer = [&](QDialog& dialog) {
        auto* connection = dynamic_cast<TFormConnectionSettings*>(&dialog);
        if (!connection) return int(QDialog::Rejected);
        connection->SetOpenParams(Recording, 4, 0x00FF00, "Recorded", 0);
        return int(QDialog::Accepted);
    };
    Form->findChild<QAction*>("SourceNew")->trigger();
    auto* played = dynamic_cast<TOVNSessionItem*>(GetSession(1));
    if (played) {
        EXPECT_EQ(played->GetOpenString(), Recording);
        EXPECT_TRUE(AwaitSamples(*played, recorded - 1)) << Samples(*played) << " of " << recorded;
        Tick();
    } else {
        ADD_FAILURE() << "the recording was not opened";
    }
}

// "Change Source..." between two recordings, while one plays and after its
// end, to the simulator and back: the session object is replaced each time,
// its windows follow it and the data keep coming.
TEST_F(EndToEnd, ChangeSourceBetweenRecordingsAndTheSimulator) {
    auto connectTo = [this](const std::string& openString, std::int32_t type, const std::string& name) {
        Answer = [openString, type, name](QDialog& dialog) {
            auto* connection = dynamic_cast<TFormConnectionSettings*>(&dialog);
            if (!connection) return int(QDialog::Rejected);
            connection->SetOpenParams(openString, type, 0x00FF00, name, 0);
            return int(QDialog::Accepted);
        };
    };
    connectTo("DemoData", 8, "Demo PHM");
    std::string other;
    const int run = RunProgram(Options([&](TAppForms&) {
        auto* demo = dynamic_cast<TOVNSessionItem*>(GetSession(0));
        if (!demo) {
            ADD_FAILURE() << "no session after the first start";
            Form->close();
            return 0;
        }
        // A recording of the simulator in its running mode.
        Form->DebugEnable(0, 0, 0, true);
        for (int s = 0; s < 15 && Samples(*demo) < 10; ++s) {
            Run(1);
            AwaitDrained(*demo);
        }
        Run(5);
        AwaitDrained(*demo);
        Form->DebugEnable(0, 0, 0, false);
        for (const auto& entry : std::filesystem::directory_iterator(App.Folder.Dir() + "Debug"))
            if (entry.path().filename().string().ends_with("_A_OVN_ReportData.txt")) Recording = entry.path();
        if (Recording.empty()) {
            ADD_FAILURE() << "nothing recorded";
            Form->close();
            return 0;
        }
        other = App.Folder.Dir() + "Second_OVN_ReportData.txt";
        std::filesystem::copy_file(Recording, other);

        // A graphic window may take another mode for what the new source measures.
        auto layout = [this] {
            std::vector<TWindowState> windows = Windows();
            for (TWindowState& window : windows)
                window.GraphicMode = -1;
            return windows;
        };
        const std::vector<TWindowState> windows = layout();
        TSessionItem* before = GetSession(0);
        auto change = [&](const std::string& openString, std::int32_t type, const std::string& name) {
            SCOPED_TRACE(openString);
            connectTo(openString, type, name);
            Form->findChild<QAction*>("SourceChange")->trigger();
            Tick();
            auto* now = dynamic_cast<TOVNSessionItem*>(GetSession(0));
            if (!now) {
                ADD_FAILURE() << "no session after the change";
                return now;
            }
            EXPECT_NE(now, before);
            before = now;
            EXPECT_EQ(now->GetOpenString(), openString);
            EXPECT_EQ(now->GetFriendlyName(), name);
            // The same windows, bound to the new session.
            EXPECT_EQ(layout(), windows);
            for (const TChildItem& item : Form->ChildRegistry().Items()) {
                if (item.Child && item.ViewId != vtMessage) {
                    EXPECT_EQ(item.Child->GetSession(), now);
                }
            }
            return now;
        };
        // Each new session starts with empty data.
        auto playing = [&](TOVNSessionItem* session) { return session && AwaitSamples(*session, 3); };

        // While the simulator runs, then to the other file while one plays.
        TOVNSessionItem* looping = change(Recording + " LOOP_FOR_EVER", 4, "Rec1");
        EXPECT_TRUE(playing(looping));
        Tick();
        EXPECT_TRUE(looping && looping->Connected);
        TOVNSessionItem* played = change(other, 4, "Rec2");
        EXPECT_TRUE(playing(played));
        // After the end of the file.
        for (int round = 0; round < 4000 && played && played->Connected; ++round) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(played && !played->Connected);
        Tick();
        EXPECT_TRUE(playing(change(Recording + " LOOP_FOR_EVER", 4, "Rec1")));
        // To the simulator and back.
        TOVNSessionItem* simulated = change("DemoData", 8, "Demo PHM");
        for (int s = 0; s < 20 && simulated && Samples(*simulated) < 3; ++s) {
            Run(1);
            AwaitDrained(*simulated);
        }
        EXPECT_TRUE(simulated && Samples(*simulated) >= 3);
        EXPECT_TRUE(playing(change(other + " LOOP_FOR_EVER", 4, "Rec2")));
        Tick();
        Form->close();
        return 0;
    }));
    EXPECT_EQ(run, 0);
}

TEST_F(EndToEnd, MeasureRecordPlayBackAndFindItAllAgain) {
    Answer = [](QDialog& dialog) {
        auto* connection = dynamic_cast<TFormConnectionSettings*>(&dialog);
        if (!connection) return int(QDialog::Rejected);
        connection->SetOpenParams("DemoData", 8, 0x0000FF, "Demo PHM", 0);
        return int(QDialog::Accepted);
    };
    const int firstRun = RunProgram(Options([&](TAppForms&) {
        FirstRun();
        Before = Windows();
        SessionsBefore = Sessions();
        Form->close();
        return 0;
    }));
    EXPECT_EQ(firstRun, 0);
    const int askedInFirstRun = Asked;

    std::vector<TWindowState> after;
    std::vector<TSessionState> sessionsAfter;
    const int secondRun = RunProgram(Options([&](TAppForms&) {
        after = Windows();
        sessionsAfter = Sessions();
        Form->close();
        return 0;
    }));
    EXPECT_EQ(secondRun, 0);
    EXPECT_EQ(Asked, askedInFirstRun);
    EXPECT_EQ(sessionsAfter, SessionsBefore);
    EXPECT_EQ(after, Before);
}

} // namespace
