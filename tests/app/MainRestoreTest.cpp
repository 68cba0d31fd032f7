/*
 * Takes the main window through saving, shutting down and starting again, and checks that
 * sessions, windows and options return. MainRestoreTest builds the window and calls the save and
 * restore steps one at a time, while TStoredStart writes a settings text and runs the whole start
 * through LosGehts. Both share global state: Settings and the session list that Multi_Initialize
 * and Multi_Finalize open and close. The forms must therefore be created after that list is set up
 * and destroyed before it is finalised. Dialogs are answered by the RunModal callback, so nothing
 * waits for a user.
 */
#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QRadioButton>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AppFixture.h"
#include "app/Main.h"
#include "app/MainSessionRig.h"
#include "app/QTR_AppStart.h"
#include "app/QTR_MainAction.h"
#include "config/ui/QTR_ConfigDialogs.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Settings.h"
#include "logging/QTR_MultiSampler.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_CounterSession.h"
#include "sessions/QTR_Sessions.h"
#include "views/QTR_ChildRegistry.h"
#include "views/allan/AllanWin.h"
#include "views/graphic/GraphicWin.h"

namespace {

// What has to survive a restart for one window. The defaulted comparison lets whole vectors be
// compared, so the order of the windows counts as well.
struct TWindowState {
    std::int32_t ViewId;
    std::int32_t Session;
    bool Copy;
    QRect Bounds;
    bool operator==(const TWindowState&) const = default;
};

class MainRestoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        Multi_Initialize();
        App.LoadSettings();
        NewForms();
    }
    // The windows refer to sessions, so they go before the sessions are finalised.
    void TearDown() override {
        Forms.reset();
        Multi_Finalize();
    }
    // Simulates a new main window on the same settings and sessions. The old forms are destroyed
    // first because assigning to the unique_ptr alone would build the new ones while the old still
    // exist.
    void NewForms() {
        Forms.reset();
        TMainFormOptions options = App.Options();
        options.RunModal = [this](QDialog& dialog) {
            auto* connection = dynamic_cast<TFormConnectionSettings*>(&dialog);
            if (!connection) return int(QDialog::Rejected);
            // Counts connection dialogs only; other dialogs are rejected without counting.
            // NewForms doesn't reset the counter, so it adds up over all windows of a test.
            ++Asked;
            connection->SetOpenParams("DemoData", ctDemoNone, 0x00C000, "Lab", stCounter);
            return int(QDialog::Accepted);
        };
        Forms = std::make_unique<TAppForms>(std::move(options));
        Form = Forms->MainForm.get();
    }
    std::vector<TWindowState> WindowStates() const {
        std::vector<TWindowState> result;
        for (const TChildItem& item : Form->ChildRegistry().Items()) {
            // The registry can hold slots without a window. The message window is left out because
            // it is saved under its own ViewMessage_ keys and isn't part of ChildCount.
            if (!item.Child || item.ViewId == vtMessage) continue;
            const TSessionItem* session = item.Child->GetSession();
            result.push_back({item.ViewId, session ? session->Index.load() : -1, session && session->IsCopy,
                              QRect(item.Child->pos(), item.Child->size())});
        }
        return result;
    }

    // Declared before Forms so that the settings folder outlives the windows even if TearDown
    // didn't run.
    TAppFolder App;
    std::unique_ptr<TAppForms> Forms;
    TMainForm* Form = nullptr;
    int Asked = 0;
};

TEST_F(MainRestoreTest, ANewMainWindowFindsTheSavedSessionsAndWindowsAgain) {
    // Set by hand because these tests don't go through LosGehts, after which the flag is otherwise
    // set.
    Form->Started = true;
    ASSERT_NE(Form->SourceNewExecute(false), nullptr);
    const std::vector<TWindowState> before = WindowStates();
    ASSERT_EQ(before.size(), 4u);
    Form->SaveSettings(true);
    EXPECT_EQ(Settings->ReadInteger("SessionCount", 0), 1);
    EXPECT_EQ(Settings->ReadInteger("ChildCount", 0), 4);

    NewForms();
    ASSERT_TRUE(Form->RestoreSessions());
    Form->RestoreWindows();

    // The single ask belongs to SourceNewExecute; a second one would mean that RestoreSessions had
    // asked instead of using the stored open string.
    EXPECT_EQ(Asked, 1);
    TSessionItem* session = GetSession(0);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->GetOpenString(), "DemoData");
    EXPECT_EQ(session->GetFriendlyName(), "Lab");
    EXPECT_EQ(WindowStates(), before);
}

// Removing the first of two sessions leaves slot 0 empty and the other at index 1. The plain save
// must keep that index, because the program goes on running with it; the closing save may close
// the gap, but then has to rewrite the session numbers in the window keys as well.
TEST_F(MainRestoreTest, AClosingSaveRenumbersTheSessionsWithoutGapsAPlainOneKeepsThem) {
    Form->Started = true;
    TSessionItem* a = Form->SourceNewExecute(false);
    TSessionItem* b = Form->SourceNewExecute(false);
    ASSERT_TRUE(a && b);
    Form->DoSessionRemove(*a);
    Form->CreateChildView(vtMessage, nullptr, false);

    Form->SaveSettings(false);
    // Two slots are counted although one is empty, since the remaining session is still number 1.
    // The fallback -5 tells a missing key from -1, which is stored for "no session".
    EXPECT_EQ(Settings->ReadInteger("SessionCount", 0), 2);
    EXPECT_NE(Settings->ReadString("Session_1_OpenString", ""), "");
    EXPECT_EQ(Settings->ReadInteger("View_1_Session", -5), 1);
    EXPECT_EQ(Settings->ReadInteger("View_1_SecondSession", -5), -1);

    Form->SaveSettings(true);
    EXPECT_EQ(Settings->ReadInteger("SessionCount", 0), 1);
    EXPECT_EQ(Settings->ReadString("Session_0_OpenString", ""), "DemoData");
    EXPECT_EQ(Settings->ReadString("Session_1_OpenString", "<none>"), "<none>");
    EXPECT_EQ(Settings->ReadInteger("View_1_Session", -5), 0);
    EXPECT_EQ(Settings->ReadInteger("ViewMessage_Session", 0), -1);
}

TEST_F(MainRestoreTest, ChangesAreWrittenWithinASecondSoAKillLosesNothing) {
    std::vector<TStepTimer*> timers;
    Forms.reset();
    TMainFormOptions options = App.Options();
    // StepTimers collects the timers the window creates, so the test can fire them by hand instead
    // of waiting.
    options.CreateTimer = StepTimers(timers);
    options.RunModal = [](QDialog& dialog) {
        auto* connection = dynamic_cast<TFormConnectionSettings*>(&dialog);
        if (!connection) return int(QDialog::Rejected);
        connection->SetOpenParams("DemoData", ctDemoNone, 0x00C000, "Lab", stCounter);
        return int(QDialog::Accepted);
    };
    Forms = std::make_unique<TAppForms>(options);
    Form = Forms->MainForm.get();
    TStepTimer* save = nullptr;
    // The save timer is recognised by its interval of 1000 ms. A second timer with that interval
    // would make this choice ambiguous, as the last match wins.
    for (TStepTimer* timer : timers)
        if (timer->Interval == 1000) save = timer;
    ASSERT_NE(save, nullptr);
    Form->Started = true;
    const std::string file = App.Folder.File("QTR_App_64.ini");
    const std::string debugFile = App.Folder.File("QTR_DebugConf.ini");
    // Removed so that its existence after the tick proves that the same save wrote it again.
    std::filesystem::remove(debugFile);

    // A new source with its windows, then one of them moved: one write, a second later.
    ASSERT_NE(Form->SourceNewExecute(false), nullptr);
    TMDIChild* moved = Form->ChildRegistry().ChildAt(1);
    ASSERT_NE(moved, nullptr);
    moved->move(moved->x() + 40, moved->y() + 30);
    // The changes only arm the timer. The settings file must still lack the session here, which
    // shows that several changes are gathered into one write.
    EXPECT_TRUE(save->Active);
    EXPECT_EQ(App.Folder.Read("QTR_App_64.ini").find("SessionCount=1"), std::string::npos);
    save->OnTimer();
    EXPECT_FALSE(save->Active);
    const std::string written = App.Folder.Read("QTR_App_64.ini");
    EXPECT_NE(written.find("SessionCount=1"), std::string::npos);
    EXPECT_NE(written.find("ChildCount=4"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(debugFile));

    // Nothing changed: nothing written.
    std::filesystem::remove(file);
    // The tick is fired although the timer is inactive, so the handler itself must notice that no
    // change is pending. The removed file would reappear if it wrote regardless.
    save->OnTimer();
    EXPECT_FALSE(std::filesystem::exists(file));

    // An option is a change as well.
    Form->ActionByName("OptionDecSepWinComma")->trigger();
    EXPECT_TRUE(save->Active);
    save->OnTimer();
    EXPECT_TRUE(std::filesystem::exists(file));
    const std::vector<TWindowState> before = WindowStates();

    // Killed: no close, no save of its own. The next start finds it all.
    Forms.reset();
    // Ending and reopening the session list and reading Settings anew from the file drop
    // everything held in memory, so the restore can use only what the timer had written.
    Multi_Finalize();
    Multi_Initialize();
    Settings = std::make_unique<TQTRSettings>(file);
    NewForms();
    ASSERT_TRUE(Form->RestoreSessions());
    Form->RestoreWindows();
    // The first window used its own uncounted RunModal, so zero means that the restart itself
    // didn't ask.
    EXPECT_EQ(Asked, 0);
    ASSERT_NE(GetSession(0), nullptr);
    EXPECT_EQ(GetSession(0)->GetFriendlyName(), "Lab");
    EXPECT_EQ(WindowStates(), before);
    EXPECT_EQ(Settings->WinFormatSettings.DecimalSeparator, ',');
}

TEST_F(MainRestoreTest, NoSessionAfterTheSecondAskCancelsTheApplication) {
    Forms.reset();
    TMainFormOptions options = App.Options();
    // Every dialog is rejected and not counted. That there are two asks is checked through Asked
    // in the first case of AStoredNumberThatDoesNotConvertCountsAsMissing.
    options.RunModal = [](QDialog&) { return int(QDialog::Rejected); };
    Forms = std::make_unique<TAppForms>(std::move(options));
    Form = Forms->MainForm.get();

    EXPECT_FALSE(Form->RestoreSessions());

    EXPECT_TRUE(Form->AppCanceled);
    EXPECT_EQ(App.Boxes.Calls.size(), 1u);
}

// A settings file as a start finds it; the connection dialog cancels.
class TStoredStart {
public:
    // By the time the constructor returns, the start has run completely. beforeStart is called
    // when the main window exists but hasn't started, the one point where a test can alter
    // settings or add log definitions that LosGehts will then see. The executable name selects the
    // mode, for example "QTR_App_Profi" for expert mode.
    explicit TStoredStart(const std::string& lines, const std::string& exeName = "QTR_App_64",
                          const std::function<void(TMainForm&)>& beforeStart = nullptr) {
        Multi_Initialize();
        App.LoadSettings("Debug_LogMain=2\n" + lines);
        TMainFormOptions options = App.Options(exeName);
        options.RunModal = [this](QDialog&) {
            ++Asked;
            return int(QDialog::Rejected);
        };
        Forms = std::make_unique<TAppForms>(std::move(options));
        if (beforeStart) beforeStart(*Forms->MainForm);
        Forms->MainForm->LosGehts();
    }
    // Two instances must not overlap, because the session list and Settings are global. Tests that
    // need several starts give each its own scope or loop pass.
    ~TStoredStart() {
        Forms.reset();
        Multi_Finalize();
    }
    TMainForm& Form() { return *Forms->MainForm; }
    // View type of every registered window, message window included.
    std::vector<std::int32_t> ViewIds() {
        std::vector<std::int32_t> ids;
        for (const TChildItem& item : Form().ChildRegistry().Items())
            if (item.Child) ids.push_back(item.ViewId);
        return ids;
    }
    // Returns the first match, so with two windows of one type, as in the first layout with its
    // two graphic windows, the second can't be reached this way.
    TMDIChild* Window(std::int32_t viewId) {
        for (const TChildItem& item : Form().ChildRegistry().Items())
            if (item.Child && item.ViewId == viewId) return item.Child;
        return nullptr;
    }

    TAppFolder App;
    std::unique_ptr<TAppForms> Forms;
    int Asked = 0;
};

// One stored session that opens without the connection dialog; the table cases with the same lines
// expect zero asks. Wrap it in std::string before appending, since two C strings can't be added.
constexpr const char* CNoneSession = "SessionCount=1\nSession_0_OpenString=none\n";

// View 10 is the heartbeat window. Outside expert mode it is skipped, but view 3 must still read
// its own View_3_ keys and land at 321/222; counting only the windows created would make it read
// View_2_ instead.
TEST(MainRestoreStart, AHeartbeatWindowComesBackOnlyInExpertModeTheOthersKeepTheirKeys) {
    const std::string lines = std::string(CNoneSession) +
                              "ChildCount=3\nView_1_Id=3\nView_2_Id=10\nView_3_Id=6\n"
                              "View_3_Left=321\nView_3_Top=222\n";
    {
        TStoredStart start(lines);
        EXPECT_EQ(start.ViewIds(), (std::vector<std::int32_t>{vtMessage, vtText, vtIvc}));
        ASSERT_NE(start.Window(vtIvc), nullptr);
        EXPECT_EQ(start.Window(vtIvc)->pos(), QPoint(321, 222));
        EXPECT_TRUE(start.Form().Started);
    }
    {
        TStoredStart start(lines, "QTR_App_Profi");
        EXPECT_EQ(start.ViewIds(), (std::vector<std::int32_t>{vtMessage, vtText, vtDebug, vtIvc}));
        ASSERT_NE(start.Window(vtIvc), nullptr);
        EXPECT_EQ(start.Window(vtIvc)->pos(), QPoint(321, 222));
    }
}

// No ChildCount is stored, so the first start's layout is built. Expert mode adds the heartbeat
// window to it as the last one.
TEST(MainRestoreStart, TheFirstLayoutsHeartbeatWindowIsTheSessionsUnderTheStatusLabel) {
    TStoredStart start(CNoneSession, "QTR_App_Profi");
    EXPECT_EQ(start.ViewIds(),
              (std::vector<std::int32_t>{vtMessage, vtGraphic, vtGraphic, vtText, vtIvc, vtDebug}));
    TMDIChild* beat = start.Window(vtDebug);
    ASSERT_NE(beat, nullptr);
    EXPECT_EQ(beat->GetSession(), GetSession(0));
    EXPECT_EQ(beat->pos(), QPoint(start.Form().frameGeometry().x(), start.Form().StatusLabelTop()));
}

TEST(MainRestoreStart, InfoWindowsShowTheDebugLevelsTheSessionsStartWith) {
    // ChildCount=0 means that no windows were saved, unlike a missing count, which brings up the
    // default layout.
    TStoredStart start(std::string(CNoneSession) + "Session_0_Debug_Log=2\nChildCount=0\n");
    QWidget* info = start.Form().GetInfoPanel(0);
    ASSERT_NE(info, nullptr);
    auto* all = info->findChild<QRadioButton*>("RgDebug_All");
    ASSERT_NE(all, nullptr);
    EXPECT_TRUE(all->isChecked());
    auto* streamOff = info->findChild<QRadioButton*>("RgStream_Off");
    ASSERT_NE(streamOff, nullptr);
    EXPECT_TRUE(streamOff->isChecked());
}

// The file stores a single session; the copy is requested only by the windows' SessionCopy and
// SecondSessionCopy keys. Both windows must end up on the same copy object, while the graphic
// window's first session stays the original.
TEST(MainRestoreStart, WindowsComeBackOnTheCopySessionsTheyShowed) {
    TStoredStart start(std::string(CNoneSession) +
                       "ChildCount=2\nView_1_Id=6\nView_1_Session=0\nView_1_SessionCopy=True\n"
                       "View_2_Id=1\nView_2_GraphicMode1=1\nView_2_GraphicMode2=5\nView_2_Session=0\nView_2_"
                       "SecondSession=0\n"
                       "View_2_SecondSessionCopy=True\n");
    TSessionItem* copy = GetSessionCopy(0);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(start.Window(vtIvc), nullptr);
    EXPECT_EQ(start.Window(vtIvc)->GetSession(), copy);
    ASSERT_NE(start.Window(vtGraphic), nullptr);
    EXPECT_EQ(start.Window(vtGraphic)->GetSession(), GetSession(0));
    EXPECT_EQ(start.Window(vtGraphic)->GetSecondSession(), copy);
}

TEST(MainRestoreStart, AStoredNumberThatDoesNotConvertCountsAsMissing) {
    // An empty ViewIds marks a start that is expected to be cancelled, so the window list isn't
    // compared for it.
    struct TCase {
        const char* Lines;
        int Asked;
        std::vector<std::int32_t> ViewIds;
    };
    const TCase cases[] = {
        // Missing session count: a first start, which asks (and here is cancelled twice).
        {"SessionCount=many\nChildCount=0\n", 2, {}},
        // Missing window count: the first start's layout.
        {"SessionCount=1\nSession_0_OpenString=none\nChildCount=x\n",
         0,
         {vtMessage, vtGraphic, vtGraphic, vtText, vtIvc}},
        {"SessionCount=1\nSession_0_OpenString=none\nChildCount=2\nView_1_Id=?\nView_2_Id=3\n",
         0,
         {vtMessage, vtText}},
        {"SessionCount=1\nSession_0_OpenString=none\nChildCount=1\nView_1_Id=3\nView_1_Session=A\n"
         "View_1_SecondSession=B\nView_1_Left=zz\n",
         0,
         {vtMessage, vtText}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Lines);
        TStoredStart start(c.Lines);
        EXPECT_EQ(start.Asked, c.Asked);
        if (c.ViewIds.empty()) {
            EXPECT_TRUE(start.Form().AppCanceled);
            continue;
        }
        EXPECT_FALSE(start.Form().AppCanceled);
        EXPECT_EQ(start.ViewIds(), c.ViewIds);
        // A list of two picks out the last two cases. In one the session key is absent, in the
        // other it holds "A"; both must fall back to session 0 and to no second session, so
        // damaged and missing give the same result.
        if (TMDIChild* text = start.Window(vtText); text && c.ViewIds.size() == 2) {
            EXPECT_EQ(text->GetSession(), GetSession(0));
            EXPECT_EQ(text->GetSecondSession(), nullptr);
        }
    }
}

// Each damaged key is followed by an intact one for the same window, to prove that reading goes on
// behind it. "12a" must be refused as a whole and not be taken as 12.
TEST(MainRestoreStart, DamagedNumbersOfTheBarTheInfoWindowsAndTheWindowsReadAsMissing) {
    TStoredStart start("Main_DefaultSettings=False\nMain_Left=x\nMain_Width=12a\n" +
                       std::string(CNoneSession) +
                       "Info_0_Left=55\nInfo_0_Top=\n"
                       "ChildCount=2\nView_1_Id=1\nView_1_GraphicMode1=abc\nView_1_HScale=2\n"
                       "View_2_Id=2\nView_2_Left=left\nView_2_Top=77\nView_2_AllanMode=zz\nView_2_Scale=1\n");
    TMainForm& form = start.Form();
    // The start goes on as if the keys were missing.
    EXPECT_TRUE(form.LibraryVersionOK);
    EXPECT_FALSE(form.AppCanceled);
    ASSERT_NE(GetSession(0), nullptr);
    EXPECT_EQ(start.ViewIds(), (std::vector<std::int32_t>{vtMessage, vtGraphic, vtAllan}));
    QWidget* info = form.GetInfoPanel(0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->x(), 55);
    // The keys after a damaged one are read as well.
    auto* graphic = dynamic_cast<TGraphicChild*>(start.Window(vtGraphic));
    ASSERT_NE(graphic, nullptr);
    EXPECT_EQ(graphic->HScale, 2);
    auto* allan = dynamic_cast<TAllanChild*>(start.Window(vtAllan));
    ASSERT_NE(allan, nullptr);
    EXPECT_EQ(allan->y(), 77);
    EXPECT_EQ(allan->AllanMode, 0);
    EXPECT_TRUE(allan->rbManual->isChecked());
    // Falling back must not be silent: for each damaged key the log has to name the key together
    // with the text found.
    const std::string log = start.App.DebugText();
    for (const char* key : {"Main_Left=\"x\"", "Main_Width=\"12a\"", "Info_0_Top=\"\"",
                            "View_1_GraphicMode1=\"abc\"", "View_2_Left=\"left\"", "View_2_AllanMode=\"zz\""})
        EXPECT_NE(log.find(std::string(key) + " is damaged"), std::string::npos) << key;
}

// The same stored lines are started under three versions. In version 4, view 15 becomes the
// interval table and 2 a graphic window; from 5 on, 15 yields no window and 2 is the Allan window.
// The linear combination "1 -1 0 0" becomes a virtual channel in versions 4 and 5 but no longer in
// 7, so the two conversions end at different versions.
TEST(MainRestoreStart, OlderSettingsMapTheirViewTypesAndTurnLinearCombinationsIntoVirtualChannels) {
    struct TCase {
        std::int32_t IniVersion;
        std::vector<std::int32_t> ViewIds;
        std::int32_t VirtualChannels;
    };
    // Before version 5 view 15 was the interval table and 2 a graphic window.
    const TCase cases[] = {
        {4, {vtMessage, vtIvc, vtGraphic}, 1},
        {5, {vtMessage, vtAllan}, 1},
        {7, {vtMessage, vtAllan}, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.IniVersion);
        TStoredStart start(std::string(CNoneSession) +
                               "Session_0_LC1_Mult1_4=1 -1 0 0 \nChildCount=2\nView_1_Id=15\nView_2_Id=2\n",
                           "QTR_App_64", [&](TMainForm&) {
                               // The settings are already loaded at this point, so the stored key
                               // and the cached field are both set to keep them in agreement.
                               Settings->WriteInteger("INI_Version", c.IniVersion);
                               Settings->IniVersion = c.IniVersion;
                           });
        EXPECT_EQ(start.ViewIds(), c.ViewIds);
        auto* counter = dynamic_cast<TOVNSessionItem*>(GetSession(0));
        ASSERT_NE(counter, nullptr);
        EXPECT_EQ(counter->GetVirtualChannelCount(), c.VirtualChannels);
    }
}

TEST(MainRestoreStart, ALogDefinitionInAFolderThatCannotBeMadeMovesIntoTheLogRoot) {
    // Declared before the start so that the folder still exists while the forms are being
    // destroyed.
    TTempFolder logs("restorelogs");
    const std::string usable = logs.File("kept/a.txt");
    TStoredStart start(std::string(CNoneSession) + "ChildCount=0\nLogRootFolder=" + logs.Dir() + "\n",
                       "QTR_App_64", [&](TMainForm& form) {
                           // Added before LosGehts, as the start is what checks the folders. The
                           // first path can be created below the temporary folder; nothing can be
                           // created under /proc, so the second keeps only its file name and moves
                           // to the log root.
                           form.MultiSampler->BaseAddDefinition(std::make_unique<TLogDefinition>(usable));
                           form.MultiSampler->BaseAddDefinition(
                               std::make_unique<TLogDefinition>("/proc/no/such/b.txt"));
                       });
    EXPECT_EQ(start.Form().MultiSampler->GetLogDefinition(0)->GetFileName(), usable);
    EXPECT_EQ(start.Form().MultiSampler->GetLogDefinition(1)->GetFileName(), logs.Dir() + "b.txt");
    EXPECT_NE(start.App.DebugText().find("Invalid log file path=/proc/no/such"), std::string::npos);
    // One "&Logging" entry per definition.
    QStringList entries;
    for (QAction* action : start.Form().Logging1->actions())
        entries << action->text();
    // Filtering by part of the text tolerates other characters in the menu entry. A size of
    // exactly one also catches an entry left over from before the path was changed.
    EXPECT_TRUE(entries.filter("a.txt").size() == 1) << entries.join("|").toStdString();
    EXPECT_TRUE(entries.filter("b.txt").size() == 1) << entries.join("|").toStdString();
}

} // namespace
