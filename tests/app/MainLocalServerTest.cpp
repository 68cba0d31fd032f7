// The main window's local server action: the dialog preset from the session,
// its answer handed to the session, and the session's data server serving.

#include <QCheckBox>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/QTR_MainAction.h"
#include "app/SessionMenuRig.h"
#include "config/ui/QTR_ConfigDialogs.h"
#include "core/CircularBuffer.h"
#include "core/QTR_Sync.h"
#include "fakes/Deadline.h"
#include "service/DataServiceKit.h"
#include "service/OVN_DataService.h"
#include "sessions/MultiSource.h"
#include "sessions/ui/QTR_SessionBitmap.h"

namespace {

// Adds to the session menu rig a way to answer the local server dialog. A test calls InDialog
// first and then triggers the action, since the dialog is answered while trigger() is still
// running.
class LocalServerTest : public TSessionMenuRig {
protected:
    TMainAction* Action(const char* name) {
        TMainAction* action = Form->ActionByName(name);
        EXPECT_NE(action, nullptr) << name;
        return action;
    }
    // Plays the user in the local server dialog.
    void InDialog(std::function<int(TFormLocalServerSelection& form)> user) {
        // The function is kept by copy, because the lambda passed in is gone when the dialog opens
        // later. Dialogs of another class are simply accepted. A later call replaces the earlier
        // answer.
        User = [user](QDialog& dialog) {
            auto* form = dynamic_cast<TFormLocalServerSelection*>(&dialog);
            return form ? user(*form) : int(QDialog::Accepted);
        };
    }
};

} // namespace

TEST_F(LocalServerTest, DialogPresetFromTheSessionAndItsAnswerHandedOn) {
    AddCounter();
    AddCounter();
    AddSessionMenus(0);
    AddSessionMenus(1);
    // A port of its own, so that the preset can be told from a default and from the port of
    // session 0.
    Counter(1)->LocalTcpServerPort = 5001;
    std::vector<std::string> calls;
    // Records the session index, the switch and the port as one text, such as "1 on 6000", and
    // reports success. No server is started in this test.
    Form->CounterSetLocalTcpServer = [&](TSessionItem& session, bool run, std::uint16_t port) {
        calls.push_back(std::to_string(session.Index) + (run ? " on " : " off ") + std::to_string(port));
        return true;
    };
    bool presetRun = true;
    QString presetPort;
    InDialog([&](TFormLocalServerSelection& form) {
        // The presets are read before the user's changes overwrite them in the same dialog.
        presetRun = form.cbRunLocalTcpServer->isChecked();
        presetPort = form.LocalTcpServerPort->text();
        form.cbRunLocalTcpServer->setChecked(true);
        form.LocalTcpServerPort->setText("6000");
        return int(QDialog::Accepted);
    });
    Action("LocalServer_1")->trigger();
    EXPECT_FALSE(presetRun);
    EXPECT_EQ(presetPort, "5001");
    EXPECT_EQ(calls, std::vector<std::string>{"1 on 6000"});
    // The panel shows the colour of the session whose action was triggered, so the dialog was set
    // up for session 1.
    EXPECT_EQ(Forms->FormLocalServerSelection->ColorPanel->palette().color(QPalette::Window),
              ColorOfTColor(Counter(1)->GetColor()));
    EXPECT_TRUE(App.Boxes.Calls.empty());

    // Cancelled after edits: nothing is handed on.
    InDialog([](TFormLocalServerSelection& form) {
        form.LocalTcpServerPort->setText("7");
        return int(QDialog::Rejected);
    });
    // The count stays at the one call from before, so the edited port 7 was not handed on.
    Action("LocalServer_1")->trigger();
    EXPECT_EQ(calls.size(), 1u);
}

// The simulator session starts its data server on a port the system chose, and
// a client on loopback gets its report lines.
TEST_F(LocalServerTest, RunLocalTcpServerServesTheSimulatorSession) {
    // The source layer is shut down before the factory is replaced and started again afterwards,
    // so that it starts with the data service in place. The old factory is kept in order to put it
    // back at the end.
    Multi_Finalize();
    const TSourceDeviceFactory saved = DefaultSourceDeviceFactory();
    InstallDataService(DefaultSourceDeviceFactory(), TDataServiceSettings());
    Multi_Initialize();
    TOVN_Event event;
    Multi_SetReceiveEvent(&event, 0);
    {
        TOVNSessionItem* opened = OpenSimulatorSession();
        ASSERT_NE(opened, nullptr);
        TOVNSessionItem& session = *opened;

        InDialog([](TFormLocalServerSelection& form) {
            // Without a port of its own the session is shown as "auto". Just the check box is set,
            // which leaves the choice of the port to the system.
            EXPECT_EQ(form.LocalTcpServerPort->text(), "auto");
            form.cbRunLocalTcpServer->setChecked(true);
            return int(QDialog::Accepted);
        });
        Action("LocalServer")->trigger();
        ASSERT_TRUE(session.Checked);
        EXPECT_TRUE(Action("LocalServer")->isChecked());
        // After the start the session holds the port really in use, which is why it can no longer
        // be 0. The client and the later checks rely on it.
        const std::uint16_t port = session.LocalTcpServerPort;
        ASSERT_NE(port, 0);

        TDataPort data;
        // The client names its own listening address in the request, and the server then connects
        // to it. The report lines come over that second connection, not over the one that carried
        // the request.
        EXPECT_EQ(Ask(port, "CONNECT " + data.Address()), "OK");
        auto c = data.Accept();
        ASSERT_TRUE(c);
        std::string line;
        // The authentication line comes first and has to be read away, or it would be counted as a
        // report line below.
        ASSERT_TRUE(c->ReadLine(line, CWaitMs).Ok());
        EXPECT_EQ(line, CTcpAuthLine);
        std::vector<std::string> lines;
        // Fetching the session's reports and reading the client's lines alternate until five lines
        // have arrived or the deadline has passed. The short read timeout of 10 returns quickly to
        // the reports when no line is waiting.
        for (const TDeadline deadline; lines.size() < 5 && !deadline.Passed();) {
            event.WaitFor(100);
            while (session.GetReport()) {
            }
            while (c->ReadLine(line, 10).Ok())
                lines.push_back(line);
        }
        ASSERT_GE(lines.size(), 5u);
        for (const std::string& l : lines)
            EXPECT_EQ(l.find(';'), 4u) << l;

        // Cancelled after edits: the server runs on as it was.
        InDialog([](TFormLocalServerSelection& form) {
            form.cbRunLocalTcpServer->setChecked(false);
            form.LocalTcpServerPort->setText("7");
            return int(QDialog::Rejected);
        });
        Action("LocalServer")->trigger();
        EXPECT_TRUE(session.Checked);
        // Three separate values are checked, because the cancelled dialog had changed both the
        // check box and the port.
        EXPECT_TRUE(session.RunLocalTcpServer);
        EXPECT_EQ(session.LocalTcpServerPort, port);

        // Another port while it runs is refused; the server keeps its port.
        InDialog([](TFormLocalServerSelection& form) {
            form.LocalTcpServerPort->setText(QString::number(ClosedPort()));
            return int(QDialog::Accepted);
        });
        Action("LocalServer")->trigger();
        // The refusal brings exactly one message box; the steps before it brought none.
        ASSERT_EQ(App.Boxes.Calls.size(), 1u);
        EXPECT_EQ(App.Boxes.Calls[0].Text, "Changing port number denied - server is running");
        EXPECT_EQ(App.Boxes.Calls[0].Caption, "Local TCP Server");
        // The server still answers on the old port, so the refused change did not stop it.
        EXPECT_EQ(Ask(port, "TRYBABY " + data.Address()), "OK");
        session.CloseDevice(true);
    }
    // Order matters: the session is closed and deleted first, then the layer is shut down, and
    // then the saved factory is put back, so that the final start already uses it.
    GetSessionRegistry()->Delete(0);
    Multi_Finalize();
    DefaultSourceDeviceFactory() = saved;
    // The next tests' sessions find the layer ready, as at a program start.
    Multi_Initialize();
}
