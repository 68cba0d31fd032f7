/*
 * Builds the main form afresh for every test and calls SourceNewExecute, the command that adds a
 * source, while a callback stands in for the user at the modal connection dialog. The callback
 * first records what the dialog was preset with, then fills it from Answer or rejects it. The
 * tests then look at what the call left behind: the session registry, the child windows and their
 * positions, the stored settings, the message list and the recorded message boxes. The sessions
 * come from a process-wide registry, so Multi_Initialize must run before the form is made and
 * Multi_Finalize after it is gone.
 */
#include <QComboBox>
#include <QDialog>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AppFixture.h"
#include "app/Main.h"
#include "app/QTR_AppStart.h"
#include "app/QTR_MainAction.h"
#include "config/ui/QTR_ConfigDialogs.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Settings.h"
#include "sessions/MultiSource.h"
#include "sessions/OVN_SourceDevices.h"
#include "sessions/QTR_CounterSession.h"
#include "sessions/QTR_Sessions.h"
#include "views/QTR_ChildRegistry.h"
#include "views/graphic/GraphicWin.h"
#include "views/tables/IvcWin.h"
#include "views/tables/TextWin.h"

namespace {

// What the user does in the connection dialog; the preset it saw is kept.
struct TDialogAnswer {
    // When false the dialog is rejected after its preset has been recorded, and none of the values
    // below reach it.
    bool Accept = true;
    // The default answer is the built-in simulator, which opens without a device, a file or a
    // server.
    std::string OpenString = "DemoData";
    std::int32_t ConnectionType = ctDemoNone;
    std::int32_t SessionType = stCounter;
};

class MainSourceActionsTest : public ::testing::Test {
protected:
    // The order matters: the session registry and the settings must be there before the form is
    // built, because the form works with both.
    void SetUp() override {
        Multi_Initialize();
        App.LoadSettings();
        TMainFormOptions options = App.Options();
        // The form reads the time through this callback, so a test moves the form's time by
        // changing Clock.
        options.Now = [this] { return Clock; };
        options.RunModal = [this](QDialog& dialog) {
            auto* connection = dynamic_cast<TFormConnectionSettings*>(&dialog);
            // Only the connection dialog is answered. Another modal dialog counts as cancelled and
            // does not raise Asked.
            if (!connection) return int(QDialog::Rejected);
            // The preset has to be read before SetOpenParams below replaces it with the answer.
            PresetColor = connection->GetColor();
            PresetClearBuffer = connection->ClearTransmitBuffer;
            ++Asked;
            if (!Answer.Accept) return int(QDialog::Rejected);
            connection->SetOpenParams(Answer.OpenString, Answer.ConnectionType, 0x00C000, "Lab",
                                      Answer.SessionType);
            return int(QDialog::Accepted);
        };
        Forms = std::make_unique<TAppForms>(std::move(options));
        Form = Forms->MainForm.get();
        // Set by hand to put the form in the state after program start; the restore test sets it
        // back to false.
        Form->Started = true;
    }
    // The form goes first, since its windows and controls refer to sessions that Multi_Finalize
    // takes down.
    void TearDown() override {
        Forms.reset();
        Multi_Finalize();
    }

    // Lists the open windows in registry order. MaxChildIndex is itself a valid index, hence the
    // "<=", and empty places are skipped, so a position in the result is not a registry index.
    std::vector<TMDIChild*> Windows() const {
        std::vector<TMDIChild*> result;
        for (std::int32_t i = 0; i <= Form->ChildRegistry().MaxChildIndex; ++i)
            if (TMDIChild* child = Form->ChildRegistry().ChildAt(i)) result.push_back(child);
        return result;
    }
    bool HasMessage(std::int32_t code) const {
        for (const TMessageItem& item : Form->MessagesCopy())
            if (item.Code == code) return true;
        return false;
    }

    // Declared before Forms and so destroyed after it: the form's options come from this folder
    // object.
    TAppFolder App;
    // Counted in days, so one second is 1/86400.
    TDateTime Clock = 46000.5;
    std::unique_ptr<TAppForms> Forms;
    TMainForm* Form = nullptr;
    TDialogAnswer Answer;
    // Starts at a value that no test expects, so a dialog that was never shown cannot pass for one
    // with the right preset.
    std::int32_t PresetColor = -1;
    bool PresetClearBuffer = false;
    int Asked = 0;
};

TEST_F(MainSourceActionsTest, TheSimulatorChosenInTheDialogIsConnectedWithItsDefaultWindows) {
    TSessionItem* session = Form->SourceNewExecute(false);

    ASSERT_NE(session, nullptr);
    EXPECT_EQ(Asked, 1);
    // Colours are stored as 0xBBGGRR, so this is full blue and green without red: cyan, the preset
    // of index 0.
    EXPECT_EQ(PresetColor, 0xFFFF00);
    EXPECT_TRUE(PresetClearBuffer);
    EXPECT_EQ(GetSessionRegistry()->Get(0), session);
    EXPECT_EQ(session->GetOpenString(), "DemoData");
    EXPECT_EQ(session->GetFriendlyName(), "Lab");
    EXPECT_TRUE(session->Connected);

    // Text window, interval table below it, then the frequency and difference plots.
    const std::vector<TMDIChild*> windows = Windows();
    // An assertion and not an expectation, because the lines below index the list up to 3.
    ASSERT_EQ(windows.size(), 4u);
    EXPECT_NE(dynamic_cast<TTextChild*>(windows[0]), nullptr);
    EXPECT_EQ(windows[0]->GetColumns(), TTextChild::GetDefaultColumns());
    EXPECT_NE(dynamic_cast<TIvcChild*>(windows[1]), nullptr);
    auto* freq = dynamic_cast<TGraphicChild*>(windows[2]);
    auto* diff = dynamic_cast<TGraphicChild*>(windows[3]);
    // Both casts must have worked before the pointers are used; a null one ends the test here.
    ASSERT_TRUE(freq && diff);
    EXPECT_EQ(freq->GetGraphicMode(), gmFreqAbs);
    EXPECT_EQ(diff->GetGraphicMode(), gmIVCdiff);
    // Below the bar: the plots, one under the other, the tables to their right.
    const QRect bar = Form->frameGeometry();
    EXPECT_EQ(freq->x(), bar.x());
    EXPECT_GT(freq->y(), bar.bottom());
    EXPECT_EQ(diff->x(), freq->x());
    EXPECT_GT(diff->y(), freq->y() + freq->height());
    // The table starts where the plot's frame ends, so the frame's width counts here and not the
    // narrower client width.
    EXPECT_EQ(windows[0]->pos(), QPoint(freq->x() + freq->frameGeometry().width(), freq->y()));
    EXPECT_EQ(windows[1]->x(), windows[0]->x());
    EXPECT_GT(windows[1]->y(), windows[0]->y() + windows[0]->height());
    for (TMDIChild* window : windows) {
        EXPECT_EQ(window->GetSession(), session);
        EXPECT_TRUE(window->isVisible()) << window->windowTitle().toStdString();
    }
}

// Each source opens four windows, so window i of the first source pairs with window i + 4 of the
// second, for example 1 with 5 for the two interval tables.
TEST_F(MainSourceActionsTest, ASecondSourcesWindowsAreCascadedFromTheFirsts) {
    TSessionItem* first = Form->SourceNewExecute(false);
    TSessionItem* second = Form->SourceNewExecute(false);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->Index.load(), 1);
    const std::vector<TMDIChild*> windows = Windows();
    ASSERT_EQ(windows.size(), 8u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(windows[i]->GetSession(), first);
        EXPECT_EQ(windows[i + 4]->GetSession(), second);
        EXPECT_EQ(windows[i + 4]->pos(), windows[i]->pos() + QPoint(20, 20))
            << windows[i + 4]->windowTitle().toStdString();
    }
}

TEST_F(MainSourceActionsTest, DefaultWindowsReadTheirKeysFirstAndTheHeartbeatWindowIsTheSources) {
    // Expert mode adds the heartbeat window.
    Forms.reset();
    // The form of SetUp was destroyed first, so two main forms never share the registry. This one
    // starts under another application name, which is what selects expert mode.
    TMainFormOptions options = App.Options("QTR_App_Profi");
    // This callback replaces the one of SetUp and records nothing, so Asked and the preset fields
    // say nothing in this test.
    options.RunModal = [](QDialog& dialog) {
        auto* connection = dynamic_cast<TFormConnectionSettings*>(&dialog);
        if (!connection) return int(QDialog::Rejected);
        connection->SetOpenParams("DemoData", ctDemoNone, 0x00C000, "Lab", stCounter);
        return int(QDialog::Accepted);
    };
    Forms = std::make_unique<TAppForms>(std::move(options));
    Form = Forms->MainForm.get();
    Form->Started = true;
    Form->move(30, 40);

    TSessionItem* first = Form->SourceNewExecute(false);
    ASSERT_NE(first, nullptr);
    const std::vector<TMDIChild*> firsts = Windows();
    ASSERT_EQ(firsts.size(), 5u);
    TMDIChild* beat = firsts[4];
    // A window's Tag is its registry index plus one, so the index is Tag - 1 here and in the
    // checks below.
    ASSERT_EQ(Form->ChildRegistry().Items()[static_cast<std::size_t>(beat->Tag() - 1)].ViewId, vtDebug);
    EXPECT_EQ(beat->GetSession(), first);
    EXPECT_EQ(beat->pos(), QPoint(Form->x(), Form->StatusLabelTop()));
    for (TMDIChild* window : firsts)
        EXPECT_EQ(window->SettingsPrefix, ViewSettingsPrefix(window->Tag() - 1));

    // The keys of a position are read before the window's own mode is set.
    Settings->WriteInteger(ViewSettingsPrefix(8) + "GraphicMode1", gmPhase);
    TSessionItem* second = Form->SourceNewExecute(false);
    ASSERT_NE(second, nullptr);
    std::vector<TMDIChild*> seconds;
    // Windows are picked by session and not by position, so the check does not depend on where the
    // first source's windows end.
    for (TMDIChild* window : Windows())
        if (window->GetSession() == second) seconds.push_back(window);
    ASSERT_EQ(seconds.size(), 5u);
    // The next source's windows stand 20 pixels further right and down.
    EXPECT_EQ(seconds[0]->pos(), firsts[0]->pos() + QPoint(20, 20));
    auto* freq = dynamic_cast<TGraphicChild*>(seconds[2]);
    ASSERT_NE(freq, nullptr);
    // Proves that the key written above belongs to this very window. With another index the stored
    // gmPhase would never have been read, and the next check would show nothing.
    EXPECT_EQ(freq->Tag() - 1, 8);
    // The stored phase mode loses: the default window's own mode is set after the keys are read.
    EXPECT_EQ(freq->GetGraphicMode(), gmFreqAbs);
}

TEST_F(MainSourceActionsTest, PresetColourFollowsTheIndexUnlessOneIsStored) {
    struct TCase {
        std::int32_t Index;
        std::string StoredColor;
        std::int32_t Expected;
    };
    // Index 4 gives the same preset as index 0, so the colours repeat after four. The last case
    // stores the decimal text "255", which is 0x0000FF, red, and wins over the colour of the
    // index.
    const std::vector<TCase> cases = {
        {1, "", 0xFF00FF}, {2, "", 0x808000}, {3, "", 0x000080}, {4, "", 0xFFFF00}, {4, "255", 0x0000FF}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Index);
        // Fills the places below the index so that the new source gets exactly that one. Sessions
        // stay from case to case, and the indexes never fall, so only missing places are filled.
        for (std::int32_t i = 0; i < c.Index; ++i)
            if (!GetSessionRegistry()->Get(i))
                GetSessionRegistry()->Put(i, std::make_unique<TOVNSessionItem>(-1, i, nullptr, nullptr));
        if (!c.StoredColor.empty())
            Settings->WriteString("Session_" + std::to_string(c.Index) + "_Color", c.StoredColor);
        // Cancelling keeps the new session out of the list, while the preset has already been
        // recorded.
        Answer.Accept = false;
        EXPECT_EQ(Form->SourceNewExecute(false), nullptr);
        EXPECT_EQ(PresetColor, c.Expected);
        // Cancelled: the list is unchanged.
        EXPECT_EQ(GetSessionRegistry()->Count(), c.Index);
    }
}

TEST_F(MainSourceActionsTest, AServerConnectionWithoutItsDevicesMakesNoSource) {
    // A build without the data service's devices.
    TSourceDeviceFactory& factory = DefaultSourceDeviceFactory();
    // A full copy, since the factory is shared by the whole process and the two members below are
    // cleared in place.
    const TSourceDeviceFactory kept = factory;
    factory.TcpDevice = nullptr;
    factory.ArchiveDevice = nullptr;
    // Restores the factory in a destructor, so that a failed ASSERT, which returns from the test
    // at once, cannot leave later tests without the devices.
    struct TRestore {
        TSourceDeviceFactory& Factory;
        const TSourceDeviceFactory& Kept;
        ~TRestore() { Factory = Kept; }
    } restore{factory, kept};
    struct TCase {
        std::int32_t ConnectionType;
        std::string OpenString;
        std::string Told;
    };
    const TCase cases[] = {
        {ctTCPServer, "TCP:127.0.0.1:5100", "TCP client devices are not available"},
        {ctArchive, "ARCHIVE:127.0.0.1:5100 20250101_000000", "TCP archive devices are not available"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.OpenString);
        // Drops the boxes of the previous case, so that exactly one box can be demanded below.
        App.Boxes.Calls.clear();
        Answer.OpenString = c.OpenString;
        Answer.ConnectionType = c.ConnectionType;
        EXPECT_EQ(Form->SourceNewExecute(false), nullptr);
        EXPECT_EQ(GetSessionRegistry()->Count(), 0);
        EXPECT_TRUE(Windows().empty());
        ASSERT_EQ(App.Boxes.Calls.size(), 1u);
        EXPECT_EQ(App.Boxes.Calls[0].Text, c.Told);
    }

    // Nor does a source change to it: the source stays as it is.
    Answer = TDialogAnswer();
    TSessionItem* session = Form->SourceNewExecute(false);
    ASSERT_NE(session, nullptr);
    Answer.OpenString = cases[0].OpenString;
    Answer.ConnectionType = ctTCPServer;
    Form->ActionByName("SourceChange")->trigger();
    // The change is turned down before it is queued, so no later display tick can replace the
    // session.
    EXPECT_TRUE(Form->SourceRequests.empty());
    EXPECT_EQ(GetSession(0), session);
    EXPECT_EQ(session->GetOpenString(), "DemoData");
}

TEST_F(MainSourceActionsTest, AnotherTypeDropsTheStoredKeysAndAChosenTypeIsCreated) {
    Settings->WriteString("Session_0_SessionType", "4");
    Settings->WriteString("Session_0_Extra", "x");
    Answer.SessionType = stCounter;

    TSessionItem* session = Form->SourceNewExecute(false);

    ASSERT_NE(session, nullptr);
    EXPECT_NE(dynamic_cast<TOVNSessionItem*>(session), nullptr);
    // The default comes back because the key is gone: choosing a type other than the stored one
    // clears the keys of this session number.
    EXPECT_EQ(Settings->ReadString("Session_0_Extra", "<none>"), "<none>");
}

TEST_F(MainSourceActionsTest, SensorTypesAreOfferedOnlyWhenSensorSessionsCanBeMade) {
    // Asks for the dialog anew on each call, so the second reading shows the list as it is after
    // the factory has been removed.
    auto offered = [this] {
        std::vector<int> types;
        const QComboBox* list = Form->ConnectionSettings()->ComboSession;
        for (int i = 0; i < list->count(); ++i)
            types.push_back(list->itemData(i).toInt());
        return types;
    };
    // The main window makes sensor sessions (the LabJack library is not loaded here).
    EXPECT_EQ(offered(), (std::vector<int>{stCounter, stSensor}));

    // Without a factory no sensor session could be made, so the type must vanish from the list.
    Form->SensorSessionFactory = nullptr;
    EXPECT_EQ(offered(), (std::vector<int>{stCounter}));
}

TEST_F(MainSourceActionsTest, NoConnectionStringIsReportedAndTheSessionDoesNotStay) {
    // No device address: the dialog has no string to give.
    Answer.OpenString = "";
    // The type needs an address, and the open string is empty, so the failure comes from the
    // missing string and not from a device.
    Answer.ConnectionType = ctNetwork;

    EXPECT_EQ(Form->SourceNewExecute(false), nullptr);

    EXPECT_TRUE(HasMessage(86));
    EXPECT_EQ(GetSessionRegistry()->Get(0), nullptr);
}

TEST_F(MainSourceActionsTest, AFailedOpenRemovesTheNewSession) {
    Answer.OpenString = App.Folder.File("missing.txt");
    Answer.ConnectionType = ctFile;

    EXPECT_EQ(Form->SourceNewExecute(false), nullptr);

    EXPECT_EQ(GetSessionRegistry()->Get(0), nullptr);
    // Windows may stay open, but none may still point to the session that was removed.
    for (TMDIChild* window : Windows())
        EXPECT_EQ(window->GetSession(), nullptr);
}

// The user reads the error box for seconds before pressing "Ok": the message
// list dates the failure when it happened.
TEST_F(MainSourceActionsTest, AFailedOpenIsDatedWhenItFailedNotWhenItsBoxWasClosed) {
    // Stands for a user who needs eight seconds to close the box: the clock moves on while the box
    // is shown, before the call returns.
    struct TSlowReader : TRecordingMessageBoxes {
        explicit TSlowReader(TDateTime& clock) : Clock(clock) {}
        int ShowErrorBox(const std::string& text, const std::string& caption) override {
            Clock += 8.0 / 86400.0;
            return TRecordingMessageBoxes::ShowErrorBox(text, caption);
        }
        TDateTime& Clock;
    } reader{Clock};
    SetMessageBoxes(&reader);
    // Declared after reader and so destroyed before it: the global pointer is back on the recorder
    // of the fixture before reader goes out of scope.
    struct TRestore {
        TAppFolder& App;
        ~TRestore() { SetMessageBoxes(&App.Boxes); }
    } restore{App};
    // The clock moves only inside the box, so this is also the time at which the open fails.
    const TDateTime failed = Clock;
    Answer.OpenString = App.Folder.File("missing.txt");
    Answer.ConnectionType = ctFile;

    EXPECT_EQ(Form->SourceNewExecute(false), nullptr);

    ASSERT_EQ(reader.Calls.size(), 1u);
    EXPECT_EQ(reader.Calls[0].Kind, "error");
    // Milliseconds after the failure, of each "Connect Source Failed" message.
    std::vector<long long> late;
    // Differences are in days, hence the factor 86400000, and rounding removes the floating-point
    // remainder. A message dated after the box was closed would give 8000.
    for (const TMessageItem& item : Form->MessagesCopy())
        if (item.Code == 72) late.push_back(std::llround((item.Time - failed) * 86400000.0));
    // Comparing the whole list also demands that the failure is reported once and not twice.
    EXPECT_EQ(late, std::vector<long long>{0});
}

TEST_F(MainSourceActionsTest, TheRestoreTakesAStoredStringWithoutAskingAndOpensNothing) {
    // Puts the form back to the state during program start, when the stored sources are restored.
    Form->Started = false;
    Settings->WriteString("Session_0_OpenString", "DemoData");
    Settings->WriteString("Session_0_ConnectionType", std::to_string(ctDemoNone));

    TSessionItem* session = Form->SourceNewExecute(true);

    ASSERT_NE(session, nullptr);
    EXPECT_EQ(Asked, 0);
    // The session is made from the stored string, but opening it and creating its windows are left
    // to later steps.
    EXPECT_FALSE(session->Connected);
    EXPECT_TRUE(Windows().empty());
}

} // namespace
