// A program that takes its source from another program's data server, as a
// user meets it when the serving program goes away: ended in order and once
// killed. The receiving program tries its one reopen, closes the source, shows
// its values as stale, and "Re-Open Source" brings the data back once the
// serving program runs again.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/RunningCopy.h"
#include "app/ServingPort.h"
#include "app/SimulatedProgram.h"
#include "core/QTR_Socket.h"
#include "sessions/QTR_CounterSession.h"
#include "views/tables/TextWin.h"

namespace {

constexpr const char* CLost = "No connection to server. Please check if server is running";

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Closes the program when the test's loop ends, however it ends; At: when.
struct TCloseWhenDone {
    TMainForm* Form;
    std::int64_t* At = nullptr;
    ~TCloseWhenDone() {
        if (At) *At = NowMs();
        Form->close();
    }
};

class ServedProgramLost : public TSimulatedProgram {
protected:
    // Display ticks in real time: the data come from the other program's clock.
    bool Await(const std::function<bool()>& done, int ms) {
        for (const std::int64_t end = NowMs() + ms; NowMs() < end;) {
            if (done()) return true;
            Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }
    TTextChild* Table() const { return FirstWindow<TTextChild>(); }
    // The table after a display tick, saved in the build folder for a look.
    QImage Rendered(const QString& name) {
        Tick();
        const QImage image = Table()->grab().toImage();
        image.save(QDir::current().filePath(name), "PNG");
        return image;
    }
    QRgb CellColor(const QImage& image, int col, int row) {
        TTableGrid& grid = *Table()->DataGrid;
        const QRect r = grid.visualRect(grid.model()->index(row, col));
        const QPoint p = grid.viewport()->mapTo(Table(), QPoint(r.left() + 6, r.top() + 1));
        return image.pixel(p) & 0xFFFFFF;
    }
    int Lost() const {
        int n = 0;
        for (const TMessageItem& m : Form->MessagesCopy())
            if (m.Text == CLost) n += m.Count;
        return n;
    }
    // How often the session opened its source so far, by its log.
    int Opens() const {
        int n = 0;
        std::error_code ec;
        for (const auto& file : std::filesystem::directory_iterator(App.Folder.Dir() + "Debug", ec)) {
            std::ifstream in(file.path());
            for (std::string line; std::getline(in, line);)
                if (line.find("### Open TcpReceiver") != std::string::npos) ++n;
        }
        return n;
    }
    // The one column the table shows: the frequency.
    std::string FrequencyCaption() { return Table()->DataGrid->Cell(1, 0); }

    // The serving program ended with SIGTERM, then killed; each time it runs
    // again and "Re-Open Source" brings the data back.
    void LoseAndReOpen(const TTempFolder& serving, std::uint16_t port,
                       std::unique_ptr<TServingProgram>& server) {
        auto* remote = dynamic_cast<TOVNSessionItem*>(GetSession(0));
        ASSERT_NE(remote, nullptr);
        ASSERT_NE(Table(), nullptr);
        for (const int signal : {SIGTERM, SIGKILL}) {
            SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
            ASSERT_TRUE(Await([&] { return remote->Connected && Samples(*remote) > 3; }, 60000))
                << App.DebugText();
            EXPECT_EQ(FrequencyCaption().find(" (-)"), std::string::npos) << FrequencyCaption();
            const QImage live = Rendered(signal == SIGTERM ? "ServedLiveTerm.png" : "ServedLiveKill.png");
            EXPECT_EQ(CellColor(live, 1, 1), 0xFFFFFFu);
            const int lostBefore = Lost();
            const int opensBefore = Opens();

            ASSERT_EQ(::kill(server->Copy->Pid(), signal), 0);
            const std::int64_t killed = NowMs();
            // The server closing the data connection is news at once; the one
            // reopen finds nobody, and the source is closed.
            // Closed for good: the session's device is marked closed after the flag.
            EXPECT_TRUE(
                Await([&] { return !remote->Connected.load() && remote->DeviceClosed.load(); }, 10000));
            EXPECT_LT(NowMs() - killed, 10000);
            EXPECT_TRUE(Await([&] { return Lost() == lostBefore + 1; }, 2000));
            EXPECT_EQ(Opens(), opensBefore + 1) << "one reopen";
            EXPECT_EQ(server->Copy->WaitForEnd() == 0, signal == SIGTERM);
            // Stale: every column marked and greyed, the last values kept; the
            // display cycle that handles the closed session marks them.
            EXPECT_TRUE(Await([&] { return FrequencyCaption().find(" (-)") != std::string::npos; }, 3000));
            const QImage stale = Rendered(signal == SIGTERM ? "ServedStaleTerm.png" : "ServedStaleKill.png");
            EXPECT_NE(FrequencyCaption().find(" (-)"), std::string::npos) << FrequencyCaption();
            EXPECT_EQ(CellColor(stale, 1, 1), 0x808080u);
            EXPECT_NE(Table()->DataGrid->Cell(1, 1).find_first_of("0123456789"), std::string::npos);
            // Nothing more happens by itself: one message, the source stays closed.
            EXPECT_FALSE(Await([&] { return remote->Connected.load(); }, 3000));
            EXPECT_EQ(Lost(), lostBefore + 1);
            EXPECT_EQ(Opens(), opensBefore + 1);

            // The serving program runs again on its port; "Re-Open Source".
            server.reset();
            server = std::make_unique<TServingProgram>(serving, port);
            ASSERT_TRUE(server->AwaitServing()) << server->Copy->DebugLog();
            auto* reopen = Form->findChild<QAction*>("cmdSourceReOpen_0");
            ASSERT_NE(reopen, nullptr);
            reopen->trigger();
            ASSERT_TRUE(Await([&] { return remote->Connected && Samples(*remote) > 3; }, 60000))
                << App.DebugText();
            EXPECT_TRUE(Await([&] { return FrequencyCaption().find(" (-)") == std::string::npos; }, 5000))
                << FrequencyCaption();
        }
    }
};

TEST_F(ServedProgramLost, TheSourceClosesShowsStaleAndReOpensOnceTheServerIsBack) {
    ASSERT_TRUE(std::filesystem::exists(ProgramBesideTheTests()));
    const std::uint16_t port = FreePort();
    TTempFolder serving("qtrserving");
    App.Folder.Write("QTR_App_64.ini", "INI_Version=7\n"
                                       "Debug_LogMain=2\n"
                                       "SessionCount=1\n"
                                       "Session_0_SessionType=0\n"
                                       "Session_0_OpenString=TCP:127.0.0.1:" +
                                           std::to_string(port) +
                                           "\n"
                                           "Session_0_ConnectionType=3\n"
                                           "ChildCount=1\n"
                                           "View_1_Id=3\n"
                                           "View_1_Session=0\n"
                                           "View_1_Columns=001000\n");
    auto server = std::make_unique<TServingProgram>(serving, port);
    ASSERT_TRUE(server->AwaitServing()) << server->Copy->DebugLog();

    const int run = RunProgram(Options([&](TAppForms&) {
        const TCloseWhenDone closer{Form};
        LoseAndReOpen(serving, port, server);
        return 0;
    }));
    EXPECT_EQ(run, 0);
}

// The report thread closes a lost source while the display cycle runs on: a
// tick may show the close's message before the device is marked closed, so
// that nothing is pending when the state change reaches the main window. The
// windows still get the tick that marks the values stale.
using ClosedSource = ServedProgramLost;

TEST_F(ClosedSource, ItsValuesAreMarkedStaleAlsoWhenItsMessageWasShownFirst) {
    App.Folder.Write("QTR_App_64.ini", "INI_Version=7\n"
                                       "Debug_LogMain=2\n"
                                       "SessionCount=1\n"
                                       "Session_0_SessionType=0\n"
                                       "Session_0_OpenString=DemoData\n"
                                       "Session_0_ConnectionType=8\n"
                                       "ChildCount=1\n"
                                       "View_1_Id=3\n"
                                       "View_1_Session=0\n"
                                       "View_1_Columns=001000\n");
    const int run = RunProgram(Options([&](TAppForms&) {
        const TCloseWhenDone closer{Form};
        auto* demo = dynamic_cast<TOVNSessionItem*>(GetSession(0));
        if (!demo || !Table()) {
            ADD_FAILURE() << "no session or no table" << App.DebugText();
            return 0;
        }
        EXPECT_TRUE(RunUntilPhaseAverages(*demo)) << App.DebugText();
        EXPECT_EQ(FrequencyCaption().find(" (-)"), std::string::npos) << FrequencyCaption();

        std::thread report([demo] { demo->CloseDevice(true); });
        report.join();
        // The tick in between showed the message "Disconnect".
        Form->MessagesUpdate();
        EXPECT_FALSE(Form->ThreadInfoPending);
        QApplication::processEvents();
        for (int i = 0; i < 3; ++i)
            Tick();
        EXPECT_NE(FrequencyCaption().find(" (-)"), std::string::npos) << FrequencyCaption();
        EXPECT_NE(Table()->DataGrid->Cell(1, 1).find_first_of("0123456789"), std::string::npos);
        // One tick, then the timer stands while nothing is connected.
        EXPECT_FALSE(DisplayTimer().IsActive());
        return 0;
    }));
    EXPECT_EQ(run, 0);
}

// The serving program hangs: stopped with SIGSTOP, its connections stay open,
// and later continued with SIGCONT. The receiving program's receiver reports
// the transfer interrupted every silence time meanwhile.
class ServedProgramHangs : public ServedProgramLost {
protected:
    static constexpr std::int64_t CSilenceMs = 10000;
    static constexpr std::int64_t CDisplayCycleMs = 100;
    // A loaded machine in a checking build: the report thread's poll, a tick.
    static constexpr std::int64_t CSlackMs = 2500;
    static constexpr const char* CInterrupted = "TcpReceiver data transfer interrupted";
    // A program's close and end, its windows and sessions freed.
    static constexpr std::int64_t CUsualExitMs = 2000;

    // The serving program's folder, and the program, which ends first.
    TTempFolder ServingFolder{"qtrserving"};
    std::unique_ptr<TServingProgram> Server;

    // The receiving program's settings, with a second source (the simulator)
    // when asked; the serving program started and serving.
    void StartServing(bool withSimulator = false) {
        ASSERT_TRUE(std::filesystem::exists(ProgramBesideTheTests()));
        const std::uint16_t port = FreePort();
        const std::string remote = "Session_0_SessionType=0\n"
                                   "Session_0_OpenString=TCP:127.0.0.1:" +
                                   std::to_string(port) +
                                   "\n"
                                   "Session_0_ConnectionType=3\n"
                                   "View_1_Id=3\n"
                                   "View_1_Session=0\n"
                                   "View_1_Columns=001000\n";
        const std::string simulator = "Session_1_SessionType=0\n"
                                      "Session_1_OpenString=DemoData\n"
                                      "Session_1_ConnectionType=8\n"
                                      "View_2_Id=3\n"
                                      "View_2_Session=1\n"
                                      "View_2_Columns=001000\n";
        const std::string count = withSimulator ? "2" : "1";
        App.Folder.Write("QTR_App_64.ini", "INI_Version=7\nDebug_LogMain=2\nSessionCount=" + count +
                                               "\nChildCount=" + count + "\n" + remote +
                                               (withSimulator ? simulator : std::string()));
        Server = std::make_unique<TServingProgram>(ServingFolder, port);
        ASSERT_TRUE(Server->AwaitServing()) << Server->Copy->DebugLog();
    }
    // The receiving program's source, once its data come; null (a failure) when they do not.
    TOVNSessionItem* ConnectedRemote() {
        auto* remote = dynamic_cast<TOVNSessionItem*>(GetSession(0));
        if (!remote || !Await([&] { return remote->Connected && Samples(*remote) > 3; }, 60000)) {
            ADD_FAILURE() << "the served source did not deliver" << App.DebugText();
            return nullptr;
        }
        return remote;
    }
    template <class T> T* WindowOf(std::int32_t session) const {
        for (const TChildItem& item : Form->ChildRegistry().Items())
            if (auto* window = dynamic_cast<T*>(item.Child);
                window && window->GetSession() == GetSession(session))
                return window;
        return nullptr;
    }
    // A stopped server reports nothing; one that ended says why the receiver's
    // report looks otherwise.
    static std::string Ended(TServingProgram& server) {
        return server.Copy->Running() ? std::string() : "the serving program ended\n";
    }
    bool Stale() { return FrequencyCaption().find(" (-)") != std::string::npos; }
    // The receiver's interruption messages so far, each as the user reads it.
    std::vector<TMessageItem> Interruptions() const {
        std::vector<TMessageItem> found;
        for (const TMessageItem& m : Form->MessagesCopy())
            if (m.Text.rfind(CInterrupted, 0) == 0) found.push_back(m);
        return found;
    }
};

TEST_F(ServedProgramHangs, ItsValuesShowStaleWhileTheTransferIsInterruptedAndLiveWithTheNextData) {
    StartServing();
    if (HasFatalFailure()) return;

    const int run = RunProgram(Options([&](TAppForms&) {
        const TCloseWhenDone closer{Form};
        if (!Table()) {
            ADD_FAILURE() << "no table" << App.DebugText();
            return 0;
        }
        auto* remote = ConnectedRemote();
        if (!remote) return 0;
        EXPECT_FALSE(Stale()) << FrequencyCaption();
        EXPECT_EQ(CellColor(Rendered("ServedHungLive.png"), 1, 1), 0xFFFFFFu);

        EXPECT_EQ(::kill(Server->Copy->Pid(), SIGSTOP), 0);
        const std::int64_t stopped = NowMs();
        // Its last data came at most a report interval before the stop.
        EXPECT_TRUE(Await([&] { return Stale(); }, CSilenceMs + 5000)) << Ended(*Server);
        const std::int64_t staleAfter = NowMs() - stopped;
        EXPECT_GE(staleAfter, CSilenceMs - 2000) << "stale before the receiver's silence time";
        EXPECT_LE(staleAfter, CSilenceMs + CDisplayCycleMs + CSlackMs);
        if (Interruptions().empty()) {
            ADD_FAILURE() << "no interruption reported" << App.DebugText();
            return 0;
        }
        EXPECT_EQ(Interruptions().front().Text, "TcpReceiver data transfer interrupted. Please wait...");
        EXPECT_EQ(Interruptions().front().MessageClass, 0) << "red";
        const QImage stale = Rendered("ServedHungStale.png");
        EXPECT_EQ(CellColor(stale, 1, 1), 0x808080u);
        EXPECT_NE(Table()->DataGrid->Cell(1, 1).find_first_of("0123456789"), std::string::npos);
        EXPECT_TRUE(remote->Connected) << "the connection is kept";

        // The next round is reported as before; the values stay stale.
        EXPECT_TRUE(Await(
            [&] {
                for (const TMessageItem& m : Interruptions())
                    if (m.Text == "TcpReceiver data transfer interrupted (1). Please wait...") return true;
                return false;
            },
            CSilenceMs + CSlackMs + 5000))
            << Ended(*Server) << App.DebugText();
        EXPECT_TRUE(Stale()) << FrequencyCaption();

        // Going on, it sends again: live values.
        const std::int32_t before = Samples(*remote);
        EXPECT_EQ(::kill(Server->Copy->Pid(), SIGCONT), 0);
        EXPECT_TRUE(Await([&] { return !Stale() && Samples(*remote) > before; }, 15000))
            << FrequencyCaption();
        EXPECT_EQ(CellColor(Rendered("ServedHungLiveAgain.png"), 1, 1), 0xFFFFFFu);
        EXPECT_TRUE(remote->Connected);
        return 0;
    }));
    EXPECT_EQ(run, 0);
}

// Paint events a widget gets.
class TPaints : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++Count;
        return false;
    }
    int Count = 0;
};

// "Re-Open Source" of the hung source, while a second source (the simulator)
// measures on: the close gives up on the server that does not answer, the
// window paints and the display cycle goes on while the open waits for its
// answer, and the program then ends as quickly as ever.
TEST_F(ServedProgramHangs, AReOpenOfItLeavesTheWindowLiveAndTheCloseDoesNotWaitForIt) {
    StartServing(true);
    if (HasFatalFailure()) return;

    std::int64_t closed = 0;
    const int run = RunProgram(Options([&](TAppForms&) {
        const TCloseWhenDone closer{Form, &closed};
        auto* demo = dynamic_cast<TOVNSessionItem*>(GetSession(1));
        TTextChild* demoTable = WindowOf<TTextChild>(1);
        if (!demo || !demoTable) {
            ADD_FAILURE() << "the simulator's session or table missing" << App.DebugText();
            return 0;
        }
        EXPECT_TRUE(RunUntilPhaseAverages(*demo)) << App.DebugText();
        auto* remote = ConnectedRemote();
        if (!remote) return 0;

        EXPECT_EQ(::kill(Server->Copy->Pid(), SIGSTOP), 0);
        // The user hears of it, and the receiver's probe now waits for an answer.
        EXPECT_TRUE(Await([&] { return !Interruptions().empty(); }, CSilenceMs + CSlackMs + 5000))
            << Ended(*Server) << App.DebugText();

        // The display timer as it runs, 100 ms, with the simulator's cycle.
        TPaints paints;
        demoTable->DataGrid->viewport()->installEventFilter(&paints);
        int ticks = 0;
        std::int64_t opening = 0;
        QTimer display;
        display.setInterval(100);
        QObject::connect(&display, &QTimer::timeout, [&] {
            if (opening == 0 && Multi_IsOpening(remote->MultiID)) opening = NowMs();
            Pacer->Step();
            if (DisplayTimer().IsActive()) ++ticks;
            Tick();
        });
        const std::int32_t demoBefore = Samples(*demo);
        const std::size_t boxes = App.Boxes.Calls.size();
        display.start();
        const std::int64_t start = NowMs();
        Click("cmdSourceReOpen_0");
        const std::int64_t reOpenMs = NowMs() - start;
        display.stop();
        demoTable->DataGrid->viewport()->removeEventFilter(&paints);

        EXPECT_NE(opening, 0) << "no display tick while the open waited, " << reOpenMs << " ms";
        if (opening != 0) {
            EXPECT_LT(opening - start, 1000) << "the close waited for the server";
        }
        EXPECT_GE(ticks, 20) << reOpenMs << " ms";
        EXPECT_GT(Samples(*demo), demoBefore + 1) << "the other source's values went on";
        EXPECT_GE(paints.Count, 2);
        // The open itself ends as the server does not answer.
        EXPECT_FALSE(remote->Connected);
        EXPECT_TRUE(remote->DeviceClosed);
        if (App.Boxes.Calls.size() != boxes + 1) {
            ADD_FAILURE() << "one error box expected" << App.DebugText();
            return 0;
        }
        EXPECT_EQ(App.Boxes.Calls.back().Kind, "error");
        EXPECT_EQ(App.Boxes.Calls.back().Text, "CONNECT-Request timed out");
        EXPECT_TRUE(demo->Connected);
        return 0;
    }));
    EXPECT_EQ(run, 0);
    const std::int64_t exitMs = NowMs() - closed;
    EXPECT_LT(exitMs, CUsualExitMs) << "exit with the server still hung";
}

// The program closed while the source hangs, its receiver's probe waiting for
// an answer: it ends as quickly as ever.
TEST_F(ServedProgramHangs, TheProgramEndsAsEverWhileItHangs) {
    StartServing();
    if (HasFatalFailure()) return;

    std::int64_t closed = 0;
    const int run = RunProgram(Options([&](TAppForms&) {
        const TCloseWhenDone closer{Form, &closed};
        auto* remote = ConnectedRemote();
        if (!remote) return 0;
        EXPECT_EQ(::kill(Server->Copy->Pid(), SIGSTOP), 0);
        EXPECT_TRUE(Await([&] { return !Interruptions().empty(); }, CSilenceMs + CSlackMs + 5000))
            << Ended(*Server) << App.DebugText();
        EXPECT_TRUE(remote->Connected);
        return 0;
    }));
    EXPECT_EQ(run, 0);
    const std::int64_t exitMs = NowMs() - closed;
    EXPECT_LT(exitMs, CUsualExitMs);
}

// Closing the program while the Re-Open of the hung source waits for its
// answer: the close cancels the open, which gives up at once, and the program
// ends as quickly as ever.
TEST_F(ServedProgramHangs, ClosingTheProgramWhileItsReOpenWaitsEndsTheWait) {
    StartServing();
    if (HasFatalFailure()) return;

    std::int64_t closed = 0;
    const int run = RunProgram(Options([&](TAppForms&) {
        const TCloseWhenDone closer{Form};
        auto* remote = ConnectedRemote();
        if (!remote) return 0;
        EXPECT_EQ(::kill(Server->Copy->Pid(), SIGSTOP), 0);
        // The user closes the program a moment after the open began to wait.
        int waited = 0;
        QTimer user;
        user.setInterval(100);
        QObject::connect(&user, &QTimer::timeout, [&] {
            if (closed == 0 && Multi_IsOpening(remote->MultiID) && ++waited == 5) {
                closed = NowMs();
                Form->close();
            }
        });
        const std::size_t boxes = App.Boxes.Calls.size();
        user.start();
        Click("cmdSourceReOpen_0");
        const std::int64_t returned = NowMs();
        user.stop();
        EXPECT_NE(closed, 0) << "the open did not wait";
        EXPECT_LT(returned - closed, 1000) << "the open waited on after the close";
        EXPECT_EQ(App.Boxes.Calls.size(), boxes) << "no box while the program ends";
        EXPECT_FALSE(remote->Connected);
        return 0;
    }));
    EXPECT_EQ(run, 0);
    EXPECT_LT(NowMs() - closed, CUsualExitMs);
    // The close left the toolkit quitting; later tests of this process run
    // event loops of their own.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
}

} // namespace
