// "Change Source..." of a source to a server that takes the connection and
// never answers, and the program closed while the new session's open waits,
// by the main window's X or by SIGTERM: the source's windows, set aside while
// its session is replaced, are saved with it, and the next start shows them
// again, as after the same close during a "Re-Open Source". Removals and
// changes of other sources asked for meanwhile are saved as asked.

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/ProgramState.h"
#include "app/QTR_MainAction.h"
#include "app/SimulatedProgram.h"
#include "config/ui/QTR_ConfigDialogs.h"
#include "core/QTR_Socket.h"
#include "service/OVN_DataService.h"

namespace {

class ChangeSourceClosed : public TSimulatedProgram {
protected:
    void SetUp() override {
        TSimulatedProgram::SetUp();
        // The program's own TCP client device, as its start installs it.
        InstallDataService(DefaultSourceDeviceFactory(), TDataServiceSettings{});
    }
    void TearDown() override {
        DefaultSourceDeviceFactory() = KeptFactory;
        TSimulatedProgram::TearDown();
    }

    // The windows showing session N.
    int WindowsOf(std::int32_t n) const {
        int count = 0;
        for (const TChildItem& item : Form->ChildRegistry().Items())
            if (item.Child && item.Child->GetSession() && item.Child->GetSession() == GetSession(n)) ++count;
        return count;
    }
    // The stored windows of session N, by the settings file.
    int StoredWindowsOf(std::int32_t n) const {
        static const std::regex key(R"(^View_\d+_Session=(\d+)\r?$)");
        std::stringstream lines(App.Folder.Read("QTR_App_64.ini"));
        int count = 0;
        for (std::string line; std::getline(lines, line);)
            if (std::smatch m; std::regex_match(line, m, key) && std::stoi(m[1]) == n) ++count;
        return count;
    }

    const TSourceDeviceFactory KeptFactory = DefaultSourceDeviceFactory();
};

TEST_F(ChangeSourceClosed, TheWindowsSetAsideAreSavedWithTheSourceAndComeBack) {
    for (const bool sigterm : {false, true}) {
        SCOPED_TRACE(sigterm ? "SIGTERM" : "window's X");
        TTcpListener silent;
        ASSERT_TRUE(silent.Listen(0, "127.0.0.1").Ok());
        const std::string target = "TCP:127.0.0.1:" + std::to_string(silent.Port());
        // Two simulated counters; B shows a table and a plot.
        App.Folder.Write("QTR_App_64.ini", "INI_Version=7\nDebug_LogMain=2\nSessionCount=2\nChildCount=3\n"
                                           "Session_0_SessionType=0\nSession_0_OpenString=DemoData\n"
                                           "Session_0_ConnectionType=8\n"
                                           "Session_1_SessionType=0\nSession_1_OpenString=DemoData\n"
                                           "Session_1_ConnectionType=8\n"
                                           "View_1_Id=3\nView_1_Session=0\n"
                                           "View_2_Id=3\nView_2_Session=1\n"
                                           "View_3_Id=1\nView_3_Session=1\n");
        bool closed = false;
        EXPECT_EQ(RunProgram(Options([&](TAppForms&) {
                      EXPECT_EQ(WindowsOf(1), 2);
                      WhenAsked<TFormConnectionSettings>([&](TFormConnectionSettings& d) {
                          d.SetOpenParams(target, ctTCPServer, 0x0000FF, "Silent", stCounter);
                          return int(QDialog::Accepted);
                      });
                      Form->ActionByName("SourceChange_1")->trigger();
                      // The user ends the program a moment after the open began to wait.
                      int waited = 0;
                      QTimer user;
                      user.setInterval(100);
                      QObject::connect(&user, &QTimer::timeout, [&] {
                          if (closed || !Form->OpeningByUser(1) || ++waited < 3) return;
                          closed = true;
                          if (sigterm)
                              Form->DoEndSession();
                          else
                              Form->close();
                      });
                      user.start();
                      Tick();
                      user.stop();
                      return 0;
                  })),
                  0);
        ASSERT_TRUE(closed) << "the open did not wait";
        // The close left the toolkit quitting; the next start runs event loops.
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
        QCoreApplication::exec();

        EXPECT_EQ(StoredWindowsOf(1), 2) << App.Folder.Read("QTR_App_64.ini");
        EXPECT_EQ(StoredWindowsOf(0), 1);
        // Nobody listens any more: the next start's open is refused at once.
        silent.Shutdown();
        EXPECT_EQ(RunProgram(Options([&](TAppForms&) {
                      TSessionItem* b = GetSession(1);
                      EXPECT_TRUE(b && b->GetOpenString() == target);
                      EXPECT_EQ(WindowsOf(1), 2) << "the windows of the changed source did not come back";
                      EXPECT_EQ(WindowsOf(0), 1);
                      Form->close();
                      return 0;
                  })),
                  0);
    }
}

// A's change to a server that never answers is asked, and behind it a new
// name for A. While A's change waits in its open, the user removes C and
// changes B twice (another connection, then only the name), and then ends the
// program: what was asked is what is saved, and the next start comes with it.
TEST_F(ChangeSourceClosed, WhatWasAskedBeforeTheOpenEndedIsWhatTheCloseSaves) {
    for (const bool sigterm : {false, true}) {
        SCOPED_TRACE(sigterm ? "SIGTERM" : "window's X");
        TTcpListener silent;
        ASSERT_TRUE(silent.Listen(0, "127.0.0.1").Ok());
        const std::string target = "TCP:127.0.0.1:" + std::to_string(silent.Port());
        // Three simulated counters, each with a table.
        App.Folder.Write("QTR_App_64.ini", "INI_Version=7\nDebug_LogMain=2\nSessionCount=3\nChildCount=3\n"
                                           "Session_0_SessionType=0\nSession_0_OpenString=DemoData\n"
                                           "Session_0_ConnectionType=8\nSession_0_FriendlyName=Aye\n"
                                           "Session_1_SessionType=0\nSession_1_OpenString=DemoData\n"
                                           "Session_1_ConnectionType=8\nSession_1_FriendlyName=Bee\n"
                                           "Session_2_SessionType=0\nSession_2_OpenString=DemoData\n"
                                           "Session_2_ConnectionType=8\nSession_2_FriendlyName=Cee\n"
                                           "View_1_Id=3\nView_1_Session=0\n"
                                           "View_2_Id=3\nView_2_Session=1\n"
                                           "View_3_Id=3\nView_3_Session=2\n");
        bool closed = false;
        EXPECT_EQ(RunProgram(Options([&](TAppForms&) {
                      WhenAsked<TFormConnectionSettings>([&](TFormConnectionSettings& d) {
                          d.SetOpenParams(target, ctTCPServer, 0x0000FF, "Silent", stCounter);
                          return int(QDialog::Accepted);
                      });
                      Form->ActionByName("SourceChange")->trigger();
                      std::string shownForA;
                      WhenAsked<TFormConnectionSettings>([&](TFormConnectionSettings& d) {
                          shownForA = d.GetOpenString() + " " + d.GetFriendlyName();
                          d.SetOpenParams(d.GetOpenString(), d.GetConnectionType(), d.GetColor(), "Aye2",
                                          d.GetSessionType());
                          return int(QDialog::Accepted);
                      });
                      Form->ActionByName("SourceChange")->trigger();
                      EXPECT_EQ(shownForA, target + " Silent");
                      int waited = 0;
                      QTimer user;
                      user.setInterval(100);
                      QObject::connect(&user, &QTimer::timeout, [&] {
                          if (closed || !Form->OpeningByUser(0) || ++waited < 3) return;
                          closed = true;
                          Form->ActionByName("SourceRemove_2")->trigger();
                          WhenAsked<TFormConnectionSettings>([](TFormConnectionSettings& d) {
                              d.SetOpenParams("none", ctDemoNone, 0x00FF00, "Bee", stCounter);
                              return int(QDialog::Accepted);
                          });
                          Form->ActionByName("SourceChange_1")->trigger();
                          WhenAsked<TFormConnectionSettings>([](TFormConnectionSettings& d) {
                              d.SetOpenParams(d.GetOpenString(), d.GetConnectionType(), d.GetColor(), "Bee2",
                                              d.GetSessionType());
                              return int(QDialog::Accepted);
                          });
                          Form->ActionByName("SourceChange_1")->trigger();
                          if (sigterm)
                              Form->DoEndSession();
                          else
                              Form->close();
                      });
                      user.start();
                      Tick();
                      user.stop();
                      return 0;
                  })),
                  0);
        ASSERT_TRUE(closed) << "the open did not wait";
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
        QCoreApplication::exec();

        const std::string saved = App.Folder.Read("QTR_App_64.ini");
        EXPECT_EQ(saved.find("=Cee"), std::string::npos) << saved;
        EXPECT_EQ(StoredWindowsOf(2), 0) << saved;
        EXPECT_EQ(StoredWindowsOf(1), 1);
        EXPECT_EQ(StoredWindowsOf(0), 1);
        silent.Shutdown();
        EXPECT_EQ(RunProgram(Options([&](TAppForms&) {
                      EXPECT_EQ(GetSession(2), nullptr) << "the removed source came back";
                      TSessionItem* a = GetSession(0);
                      EXPECT_TRUE(a && a->GetOpenString() == target && a->GetFriendlyName() == "Aye2")
                          << (a ? a->GetOpenString() + " " + a->GetFriendlyName() : "no A");
                      EXPECT_EQ(WindowsOf(0), 1);
                      TSessionItem* b = GetSession(1);
                      EXPECT_TRUE(b && b->GetOpenString() == "none" && b->GetFriendlyName() == "Bee2")
                          << (b ? b->GetOpenString() + " " + b->GetFriendlyName() : "no B");
                      EXPECT_EQ(WindowsOf(1), 1);
                      Form->close();
                      return 0;
                  })),
                  0);
    }
}

// "Remove Source" of A while A's own open waits for the server that never
// answers: a "Re-Open Source" of A at that server, or A's change to it. The
// user removes A alone, or after two changes of it (another connection, then
// a new name), and then ends the program. The close saves what was asked: A
// is not saved, nor its windows (B's plot that shows A on its right axis among
// them, as a removal closes it), and the next start has B and C as they were.
TEST_F(ChangeSourceClosed, ASourceRemovedWhileItsOwnOpenWaitsIsNotSavedAndStaysGone) {
    TTcpListener silent;
    ASSERT_TRUE(silent.Listen(0, "127.0.0.1").Ok());
    const std::string target = "TCP:127.0.0.1:" + std::to_string(silent.Port());
    for (const bool reOpen : {true, false}) {
        for (const bool changedFirst : {false, true}) {
            for (const bool sigterm : {false, true}) {
                SCOPED_TRACE(std::string(reOpen ? "Re-Open" : "Change Source") +
                             (changedFirst ? ", two changes, remove" : ", remove") +
                             (sigterm ? ", SIGTERM" : ", window's X"));
                // A re-opened is at the silent server already: the start's own
                // open of it gives up after its wait.
                const std::string openOfA = reOpen ? target : "DemoData";
                const std::string typeOfA = reOpen ? "3" : "8";
                App.Folder.Write("QTR_App_64.ini",
                                 "INI_Version=7\nDebug_LogMain=2\nSessionCount=3\nChildCount=5\n"
                                 "Session_0_SessionType=0\nSession_0_OpenString=" +
                                     openOfA + "\nSession_0_ConnectionType=" + typeOfA +
                                     "\nSession_0_FriendlyName=Aye\n"
                                     "Session_1_SessionType=0\nSession_1_OpenString=DemoData\n"
                                     "Session_1_ConnectionType=8\nSession_1_FriendlyName=Bee\n"
                                     "Session_2_SessionType=0\nSession_2_OpenString=DemoData\n"
                                     "Session_2_ConnectionType=8\nSession_2_FriendlyName=Cee\n"
                                     "View_1_Id=3\nView_1_Session=0\n"
                                     "View_2_Id=1\nView_2_Session=0\n"
                                     "View_3_Id=3\nView_3_Session=1\n"
                                     "View_4_Id=1\nView_4_Session=1\nView_4_SecondSession=0\n"
                                     "View_5_Id=3\nView_5_Session=2\n");
                bool closed = false;
                EXPECT_EQ(RunProgram(Options([&](TAppForms&) {
                              EXPECT_EQ(WindowsOf(0), 2);
                              EXPECT_EQ(WindowsOf(1), 2);
                              int waited = 0;
                              QTimer user;
                              user.setInterval(100);
                              QObject::connect(&user, &QTimer::timeout, [&] {
                                  if (closed || !Form->OpeningByUser(0) || ++waited < 3) return;
                                  closed = true;
                                  if (changedFirst) {
                                      WhenAsked<TFormConnectionSettings>([](TFormConnectionSettings& d) {
                                          d.SetOpenParams("none", ctDemoNone, 0x00FF00, "Moved", stCounter);
                                          return int(QDialog::Accepted);
                                      });
                                      Form->ActionByName("SourceChange")->trigger();
                                      WhenAsked<TFormConnectionSettings>([](TFormConnectionSettings& d) {
                                          d.SetOpenParams(d.GetOpenString(), d.GetConnectionType(),
                                                          d.GetColor(), "Moved2", d.GetSessionType());
                                          return int(QDialog::Accepted);
                                      });
                                      Form->ActionByName("SourceChange")->trigger();
                                  }
                                  Form->ActionByName("SourceRemove")->trigger();
                                  // Nothing is carried out under the open.
                                  EXPECT_NE(GetSession(0), nullptr);
                                  if (sigterm)
                                      Form->DoEndSession();
                                  else
                                      Form->close();
                              });
                              user.start();
                              if (reOpen) {
                                  Form->ActionByName("SourceReOpen")->trigger();
                              } else {
                                  WhenAsked<TFormConnectionSettings>([&](TFormConnectionSettings& d) {
                                      d.SetOpenParams(target, ctTCPServer, 0x0000FF, "Silent", stCounter);
                                      return int(QDialog::Accepted);
                                  });
                                  Form->ActionByName("SourceChange")->trigger();
                                  Tick();
                              }
                              user.stop();
                              return 0;
                          })),
                          0);
                ASSERT_TRUE(closed) << "the open did not wait";
                QTimer::singleShot(0, [] { QCoreApplication::quit(); });
                QCoreApplication::exec();

                const std::string saved = App.Folder.Read("QTR_App_64.ini");
                for (const char* name : {"Aye", "Silent", "Moved"})
                    EXPECT_EQ(saved.find(std::string("=") + name), std::string::npos) << name << "\n"
                                                                                      << saved;
                EXPECT_EQ(saved.find(target), std::string::npos) << saved;
                // The close numbers the sources left from 0: B and C, a table each.
                EXPECT_EQ(StoredWindowsOf(0), 1) << saved;
                EXPECT_EQ(StoredWindowsOf(1), 1) << saved;
                EXPECT_NE(saved.find("ChildCount=2"), std::string::npos) << saved;
                EXPECT_EQ(saved.find("SecondSession=0"), std::string::npos) << saved;

                EXPECT_EQ(RunProgram(Options([&](TAppForms&) {
                              EXPECT_EQ(SessionStates(),
                                        (std::vector<TSessionState>{{0, stCounter, "DemoData", "Bee"},
                                                                    {1, stCounter, "DemoData", "Cee"}}));
                              EXPECT_EQ(WindowsOf(0), 1);
                              EXPECT_EQ(WindowsOf(1), 1);
                              int windows = 0;
                              for (const TChildItem& item : Form->ChildRegistry().Items())
                                  if (item.Child && item.ViewId != vtMessage) ++windows;
                              EXPECT_EQ(windows, 2);
                              Form->close();
                              return 0;
                          })),
                          0);
                QTimer::singleShot(0, [] { QCoreApplication::quit(); });
                QCoreApplication::exec();
            }
        }
    }
}

} // namespace
