// "Change Source..." of a served source, as a lab user does it: source A is
// the simulator, served by the program's own data server; source B receives
// it ("TCP:127.0.0.1:P"), made with "New Source..." and shown in its default
// windows. B's server is typed anew in another spelling of the same address.
// The source reconnects and its data flow again. A served source takes no
// device command: none is sent, so no error is told; B keeps its windows, each
// of its kind (the "Interval Difference" plot with its caption and scales),
// and the next start shows them as the close left them.

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ServingPort.h"
#include "app/SimulatedProgram.h"
#include "config/ui/QTR_ConfigDialogs.h"
#include "notify/ui/QTR_NotifyDialogs.h"
#include "sessions/QTR_CounterSession.h"
#include "views/graphic/GraphicWin.h"
#include "views/tables/IvcWin.h"
#include "views/tables/TextWin.h"

namespace {

class ServedSourceChange : public TSimulatedProgram {
protected:
    void TearDown() override {
        DefaultSourceDeviceFactory() = KeptFactory;
        TSimulatedProgram::TearDown();
    }

    TOVNSessionItem* Served() const { return dynamic_cast<TOVNSessionItem*>(GetSession(1)); }

    // The served counter's samples come over TCP on threads of their own:
    // the simulator is stepped and the display ticks until B has more than
    // Wanted, on a deadline.
    bool AwaitServedSamples(std::int32_t wanted) {
        TOVNSessionItem* own = dynamic_cast<TOVNSessionItem*>(GetSession(0));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < end) {
            TOVNSessionItem* served = Served();
            if (served && served->Connected && Samples(*served) > wanted) return true;
            Run(1);
            if (own) AwaitDrained(*own);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // B's windows, by kind, in registry order.
    std::vector<TMDIChild*> WindowsOfB() const {
        std::vector<TMDIChild*> windows;
        for (const TChildItem& item : Form->ChildRegistry().Items())
            if (item.Child && item.Child->GetSession() == GetSession(1)) windows.push_back(item.Child);
        return windows;
    }
    static std::string KindOf(TMDIChild* window) {
        if (auto* graphic = dynamic_cast<TGraphicChild*>(window))
            return "graphic " + std::to_string(static_cast<int>(graphic->GetGraphicMode()));
        if (dynamic_cast<TIvcChild*>(window)) return "interval table";
        if (dynamic_cast<TTextChild*>(window)) return "value table";
        return window->metaObject()->className();
    }
    // B's plot of the interval differences, made with B's default windows.
    TGraphicChild* IntervalPlotOfB() const {
        for (TMDIChild* window : WindowsOfB())
            if (auto* plot = dynamic_cast<TGraphicChild*>(window);
                plot && plot->GetGraphicMode() == gmIVCdiff)
                return plot;
        return nullptr;
    }

    // The errors told about B: the message list and the popup.
    std::vector<std::string> ErrorsOfB() const {
        std::vector<std::string> errors;
        for (const TMessageItem& m : Form->MessagesCopy())
            if (m.SessionId == 1 && m.MessageClass == 0)
                errors.push_back(std::to_string(m.Code) + " " + m.Text);
        return errors;
    }
    // The lines of the popup about B.
    std::vector<std::string> PopupOfB() const {
        const TFormBigMessage& popup = *Form->Forms->FormBigMessage;
        std::vector<std::string> lines;
        if (!popup.isVisible()) return lines;
        std::stringstream text(popup.Memo1->toPlainText().toStdString());
        for (std::string line; std::getline(text, line);)
            if (line.rfind("B: ", 0) == 0) lines.push_back(line);
        return lines;
    }

    // The keys of the stored windows, as the last save wrote them.
    std::map<std::string, std::string> StoredWindows() const {
        std::map<std::string, std::string> keys;
        std::stringstream lines(App.Folder.Read("QTR_App_64.ini"));
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::size_t equals = line.find('=');
            if (line.rfind("View_", 0) == 0 && equals != std::string::npos)
                keys[line.substr(0, equals)] = line.substr(equals + 1);
        }
        return keys;
    }

    void SavePng(QWidget& widget, const std::string& name) {
        widget.grab().toImage().save(QDir::current().filePath(QString::fromStdString(name)), "PNG");
    }

    const TSourceDeviceFactory KeptFactory = DefaultSourceDeviceFactory();
};

TEST_F(ServedSourceChange, AnotherSpellingOfTheServerKeepsTheWindowsSendsNoCommandAndTellsNoError) {
    const std::uint16_t port = FreePort();
    const std::string served = "127.0.0.1:" + std::to_string(port);
    const std::string respelled = "127.000.000.001:" + std::to_string(port);
    App.Folder.Write("QTR_App_64.ini", "INI_Version=7\nDebug_LogMain=2\nSessionCount=1\nChildCount=0\n"
                                       "Session_0_SessionType=0\nSession_0_OpenString=DemoData\n"
                                       "Session_0_ConnectionType=8\nSession_0_RunLocalTcpServer=True\n"
                                       "Session_0_LocalTcpServerPort=" +
                                           std::to_string(port) + "\n");
    std::vector<std::string> kinds;
    TPlotState plotBefore{};
    std::map<std::string, std::string> storedAtClose;
    EXPECT_EQ(RunProgram(Options([&](TAppForms&) {
                  auto* own = dynamic_cast<TOVNSessionItem*>(GetSession(0));
                  if (!own || !RunUntilPhaseAverages(*own)) {
                      ADD_FAILURE() << "the simulator does not measure" << App.DebugText();
                      Form->close();
                      return 0;
                  }
                  // Source > "New Source...": "Server" at A's data server.
                  WhenAsked<TFormConnectionSettings>([&](TFormConnectionSettings& d) {
                      d.rbServer->click();
                      d.RemoteServerIPPort->setText(QString::fromStdString(served));
                      d.EditFriendlyName->setText("Served");
                      d.OkBtn->click();
                      return d.result();
                  });
                  Click("cmdSourceNew");
                  EXPECT_TRUE(Served() && Served()->GetOpenString() == "TCP:" + served);
                  EXPECT_TRUE(AwaitServedSamples(5)) << App.DebugText();
                  const std::vector<TMDIChild*> before = WindowsOfB();
                  for (TMDIChild* window : before)
                      kinds.push_back(KindOf(window));
                  EXPECT_EQ(kinds.size(), 4u) << ::testing::PrintToString(kinds);
                  EXPECT_TRUE(ErrorsOfB().empty()) << ::testing::PrintToString(ErrorsOfB());
                  TGraphicChild* intervals = IntervalPlotOfB();
                  if (!intervals) {
                      ADD_FAILURE() << "no interval difference plot of B: "
                                    << ::testing::PrintToString(kinds);
                      Form->close();
                      return 0;
                  }
                  plotBefore = PlotStateOf(*intervals);
                  EXPECT_EQ(plotBefore.Caption, "[B: Served] Graph: Interval Difference");
                  EXPECT_EQ(plotBefore.Scales.size(), 4u) << ::testing::PrintToString(plotBefore);

                  // Source > B > "Change Source...": the same server, spelled anew.
                  std::string shownChannels;
                  bool channelsOffered = true;
                  WhenAsked<TFormConnectionSettings>([&](TFormConnectionSettings& d) {
                      shownChannels = d.ComboChannels->currentText().toStdString();
                      channelsOffered = d.ComboChannels->isEnabled();
                      d.RemoteServerIPPort->setText(QString::fromStdString(respelled));
                      d.OkBtn->click();
                      return d.result();
                  });
                  Click("SourceChange_1");
                  Tick();
                  // The dialog offered no channel choice for data that another
                  // program serves.
                  EXPECT_EQ(shownChannels, "all");
                  EXPECT_FALSE(channelsOffered);
                  if (!Served()) {
                      ADD_FAILURE() << "B is gone";
                      Form->close();
                      return 0;
                  }
                  EXPECT_EQ(Served()->GetOpenString(), "TCP:" + respelled);
                  const std::int32_t samplesAtChange = Samples(*Served());
                  EXPECT_TRUE(AwaitServedSamples(samplesAtChange + 5)) << App.DebugText();
                  for (int tick = 0; tick < 5; ++tick)
                      Tick();

                  EXPECT_TRUE(ErrorsOfB().empty()) << ::testing::PrintToString(ErrorsOfB());
                  EXPECT_TRUE(PopupOfB().empty()) << ::testing::PrintToString(PopupOfB());
                  // The same windows, showing the new session, each of its
                  // kind: the interval differences on the counter itself too,
                  // with the new session's intervals.
                  EXPECT_EQ(WindowsOfB(), before);
                  for (TMDIChild* window : WindowsOfB())
                      SavePng(*window, "ServedSourceChange_" + std::to_string(window->Tag()) + ".png");
                  std::vector<std::string> after;
                  for (TMDIChild* window : WindowsOfB())
                      after.push_back(KindOf(window));
                  EXPECT_EQ(after, kinds);
                  EXPECT_EQ(intervals, IntervalPlotOfB());
                  EXPECT_EQ(PlotStateOf(*intervals), plotBefore);
                  EXPECT_TRUE(intervals->GraphInfo[1].Available);
                  Form->close();
                  return 0;
              })),
              0);
    // The close left the toolkit quitting; the next start runs event loops.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    storedAtClose = StoredWindows();
    ASSERT_FALSE(storedAtClose.empty());

    // The next start: B at its new address, with the windows the close left.
    EXPECT_EQ(RunProgram(Options([&](TAppForms&) {
                  EXPECT_TRUE(Served() && Served()->GetOpenString() == "TCP:" + respelled);
                  std::vector<std::string> restored;
                  for (TMDIChild* window : WindowsOfB())
                      restored.push_back(KindOf(window));
                  EXPECT_EQ(restored, kinds);
                  TGraphicChild* intervals = IntervalPlotOfB();
                  EXPECT_TRUE(intervals && PlotStateOf(*intervals) == plotBefore)
                      << ::testing::PrintToString(plotBefore) << " restored as "
                      << (intervals ? ::testing::PrintToString(PlotStateOf(*intervals)) : "nothing");
                  Form->close();
                  return 0;
              })),
              0);
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    EXPECT_EQ(StoredWindows(), storedAtClose);
}

} // namespace
