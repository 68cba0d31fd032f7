/*
 * Tests how a main form stores, merges, shows and announces messages, with a clock and a display
 * timer that the tests control. Create builds the form, and Raise sets the clock and adds a
 * message as the GUI thread does. Messages from worker threads go straight to AddMessage with its
 * last argument true; they reach the windows after RunPending has delivered the queued calls and
 * DisplayTimerTimer has been called by hand. Entries reads the stored list and Rows the message
 * window, so the two can be checked separately.
 */
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/AppFixture.h"
#include "app/Main.h"
#include "core/DateTimeUtils.h"
#include "notify/Notifications.h"
#include "notify/ui/QTR_NotifyDialogs.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_Sessions.h"
#include "views/MessageWin.h"
#include "views/QTR_ChildRegistry.h"
#include "views/ViewTestKit.h"

namespace {

// Times are counted in days, so one second is 1/86400. Offsets in seconds are multiplied by this
// before they are added to CStart.
constexpr double CSecond = 1.0 / 86400.0;
constexpr std::int32_t CError = 0;
constexpr std::int32_t CWarning = 1;
constexpr std::int32_t CInfo = 2;

// Only remembers whether it was started and never fires. A tick happens when a test calls
// DisplayTimerTimer, which makes the order of message and tick repeatable.
class TFakeTimer : public TMainTimer {
public:
    void SetInterval(std::int32_t) override {}
    void Start() override { Active = true; }
    void Stop() override { Active = false; }
    bool IsActive() const override { return Active; }
    bool Active = false;
};

class MainMessagesTest : public ::testing::Test {
protected:
    // The sessions a start restores need the source layer, whatever an earlier test left of it.
    void SetUp() override {
        // Runs before any form is created, and so before a form restores sessions.
        Multi_Initialize();
        App.LoadSettings();
    }

    void Create(const std::string& settingsLines = "") {
        // The session lists are global: the old window frees them.
        Form.reset();
        // With an empty argument the settings already loaded stay in force, usually the defaults
        // from SetUp.
        if (!settingsLines.empty()) App.LoadSettings(settingsLines);
        TMainFormOptions options = App.Options();
        // The form asks for the time through this function, so changing Clock changes the form's
        // time at once. It captures the fixture, which therefore has to outlive the form.
        options.Now = [this] { return Clock; };
        options.CreateTimer = [] { return std::make_unique<TFakeTimer>(); };
        Form = std::make_unique<TMainForm>(std::move(options));
    }
    // Sessions A and B, both red unless told otherwise.
    void AddSessions(std::int32_t colorA = 0x0000FF, std::int32_t colorB = 0x00FF00) {
        for (std::int32_t color : {colorA, colorB}) {
            // The index is taken before the session is added. On a form without sessions the two
            // get 0 and 1, which the message window shows as A and B.
            const std::int32_t index = GetSessionRegistry()->Count();
            auto session = std::make_unique<TTestCounterSession>(index);
            session->SetParams("none", "", color);
            GetSessionRegistry()->Add(std::move(session));
        }
    }
    // Kind comes before code here, whereas AddMessage takes code, subcode and text first and the
    // kind after them. Both are integers, so swapped arguments would compile.
    void Raise(std::int32_t session, std::int32_t kind, std::int32_t code, const std::string& text,
               double atSeconds, std::int32_t subCode = 0) {
        // The offset counts from CStart and not from the previous message, so a later call may
        // also move the clock back.
        Clock = CStart + atSeconds * CSecond;
        Form->AddMessage(session, code, subCode, text, kind, false);
    }
    // One string per stored message: session, code in decimal, text and count. Error 0x7FF9 of
    // session 0 with the text "invalid" reads "0 32761 invalid x1".
    std::vector<std::string> Entries() const {
        std::vector<std::string> entries;
        for (const TMessageItem& item : Form->MessagesCopy())
            entries.push_back(std::to_string(item.SessionId) + " " + std::to_string(item.Code) + " " +
                              item.Text + " x" + std::to_string(item.Count));
        return entries;
    }
    // One string per row, the session letter and the text joined by a bar. The message window has
    // to exist, because its pointer is used without a check.
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows;
        QTreeWidget* view = Form->MessageChild()->ListView;
        for (int i = 0; i < view->topLevelItemCount(); ++i)
            rows.push_back(view->topLevelItem(i)->text(0).toStdString() + "|" +
                           view->topLevelItem(i)->text(2).toStdString());
        return rows;
    }
    // Queued calls from worker threads; bounded by a count, not by time.
    static void RunPending() {
        // Several rounds, because a queued call may itself queue another one.
        for (int round = 0; round < 5; ++round)
            QApplication::processEvents();
    }

    // The half is noon, so the offsets of a few minutes used here stay within one day.
    static constexpr TDateTime CStart = 46000.5;
    TAppFolder App;
    TDateTime Clock = CStart;
    // Declared last and so destroyed first, while Clock and App, which its options use, still
    // exist.
    std::unique_ptr<TMainForm> Form;
};

} // namespace

TEST_F(MainMessagesTest, RepeatsMergeWithinSixtySecondsByClassAndCode) {
    // Each case sends two messages. Merging needs less than sixty seconds between them: 59.999 s
    // leaves one entry, exactly 60 s leaves two. Errors must also agree in session, subcode and
    // text, except that 0x7FF4 ignores the text. Infos merge for 23 and 0x7FF8 but not for 13, and
    // the warning does not merge.
    const struct {
        const char* Name;
        std::int32_t Kind;
        std::int32_t Code;
        double Apart;
        std::size_t Entries;
        // The second message differs in this.
        const char* Other;
    } cases[] = {
        {"error 59.999 s", CError, 21, 59.999, 1, ""},
        {"error 60 s", CError, 21, 60, 2, ""},
        {"error 61 s", CError, 21, 61, 2, ""},
        {"error 0x7F21", CError, 0x7F21, 1, 2, ""},
        {"error 0x7FF24", CError, 0x7FF24, 1, 2, ""},
        {"error other text", CError, 21, 1, 2, "text"},
        {"error other subcode", CError, 21, 1, 2, "subcode"},
        {"error other session", CError, 21, 1, 2, "session"},
        {"any text for 0x7FF4", CError, 0x7FF4, 1, 1, "text"},
        {"warning", CWarning, 41, 1, 2, ""},
        {"info 23", CInfo, 23, 1, 1, ""},
        {"info 0x7FF8", CInfo, 0x7FF8, 1, 1, ""},
        {"info 13", CInfo, 13, 1, 2, ""},
        {"info 23 61 s", CInfo, 23, 61, 2, ""},
    };
    for (const auto& c : cases) {
        // A new form for each case gives an empty message list, so the number of entries is that
        // of the two messages below.
        Create();
        AddSessions();
        const std::string other = c.Other;
        Raise(0, c.Kind, c.Code, "text", 0);
        // Changes only the field named in Other; an empty Other repeats the first message exactly,
        // just later.
        Raise(other == "session" ? 1 : 0, c.Kind, c.Code, other == "text" ? "other" : "text", c.Apart,
              other == "subcode" ? 1 : 0);
        const std::vector<TMessageItem> messages = Form->MessagesCopy();
        ASSERT_EQ(messages.size(), c.Entries) << c.Name;
        // A merged entry counts both messages. If they stayed apart, the newest one counts only
        // itself.
        EXPECT_EQ(messages.back().Count, c.Entries == 1 ? 2 : 1) << c.Name;
        // The merged entry is the newer one.
        EXPECT_DOUBLE_EQ(messages.back().Time, CStart + c.Apart * CSecond) << c.Name;
    }
}

TEST_F(MainMessagesTest, AMergedEntryCarriesItsCountOnAndIsLogged) {
    Create();
    // The errors come at 0, 30 and 60 s. The third is a full minute after the first and still
    // merges, because the merged entry took over the time of the second. The sixty seconds
    // therefore run from the latest repeat.
    for (int i = 0; i < 3; ++i)
        Raise(-2, CError, 21, "Reading Report Failed", i * 30);
    Raise(-2, CInfo, 23, "running again", 100);
    Raise(-2, CInfo, 23, "running again", 101);
    EXPECT_EQ(Entries(),
              (std::vector<std::string>{"-2 21 Reading Report Failed x3", "-2 23 running again x2"}));
    // Merging removes the older entry from the list, so the log is where the single messages can
    // still be found.
    const std::string text = App.DebugText();
    EXPECT_NE(text.find("TMainForm.AddErrorIntern delete duplicate msg(0: "), std::string::npos);
    EXPECT_NE(text.find("TMainForm.AddInfoIntern delete duplicate msg "), std::string::npos);
    EXPECT_NE(text.find("TMainForm.AddError[-2]: (21) Reading Report Failed"), std::string::npos);
    EXPECT_NE(text.find("TMainForm.AddInfo[-2]: (23=0x17) running again"), std::string::npos);
}

TEST_F(MainMessagesTest, AnInvalidReferenceTakesTheRecentErrorsItCausedWithIt) {
    struct TRaise {
        std::int32_t Session;
        std::int32_t Code;
        const char* Text;
        double At;
    };
    // The invalid reference comes at 12 s in every case. A PLL error at 10 s is two seconds old
    // and goes; one at 6 s is six seconds old and stays. Only errors 0x7FFF and 31 of the same
    // session are removed.
    const struct {
        const char* Name;
        std::vector<TRaise> Before;
        std::vector<std::string> Left;
    } cases[] = {
        {"PLL within 5 s", {{0, 0x7FFF, "PLL unlocked", 10}}, {"0 32761 invalid x1"}},
        {"transfer within 5 s", {{0, 31, "Data transfer interrupted (USB)", 10}}, {"0 32761 invalid x1"}},
        {"PLL 6 s before",
         {{0, 0x7FFF, "PLL unlocked", 6}},
         {"0 32767 PLL unlocked x1", "0 32761 invalid x1"}},
        {"PLL of another session",
         {{1, 0x7FFF, "PLL unlocked", 10}},
         {"1 32767 PLL unlocked x1", "0 32761 invalid x1"}},
        {"another session's old entry between",
         {{0, 0x7FFF, "PLL unlocked", 10}, {1, 5, "old", 0}},
         {"1 5 old x1", "0 32761 invalid x1"}},
        {"an old entry of the session ends the walk",
         {{0, 0x7FFF, "PLL unlocked", 10}, {0, 5, "old", 0}},
         {"0 32767 PLL unlocked x1", "0 5 old x1", "0 32761 invalid x1"}},
        {"other errors stay",
         {{0, 21, "Reading Report Failed", 11}},
         {"0 21 Reading Report Failed x1", "0 32761 invalid x1"}},
    };
    for (const auto& c : cases) {
        Create();
        AddSessions();
        // Entries are listed in the order of arrival, not of time. Two cases use this by sending a
        // message for 0 s after one for 10 s, which puts an old entry between the PLL error and
        // the invalid reference. The search runs back from the newest entry: another session's old
        // entry is passed over, one of the same session ends it.
        for (const TRaise& r : c.Before)
            Raise(r.Session, CError, r.Code, r.Text, r.At);
        Raise(0, CError, 0x7FF9, "invalid", 12);
        EXPECT_EQ(Entries(), c.Left) << c.Name;
    }
    // The debug text is read after the loop, so it is enough that some case wrote each of the two
    // lines.
    EXPECT_NE(App.DebugText().find("TMainForm.AddErrorIntern delete PLL error"), std::string::npos);
    EXPECT_NE(App.DebugText().find("TMainForm.AddErrorIntern delete Data transfer interrupted error"),
              std::string::npos);
}

TEST_F(MainMessagesTest, MessagesWithoutASessionAreTheApplicationsInWhite) {
    Create();
    AddSessions(0x0000FF, 0x00FF00);
    // Only index 1 names one of the two sessions. The indices -2, -1 and 7 are all stored as -2,
    // in white and with a blank instead of a letter.
    const struct {
        std::int32_t Index;
        std::int32_t Session;
        std::int32_t Color;
        const char* Letter;
    } cases[] = {
        {1, 1, 0x00FF00, "B"}, {-2, -2, 0xFFFFFF, " "}, {7, -2, 0xFFFFFF, " "}, {-1, -2, 0xFFFFFF, " "}};
    for (const auto& c : cases) {
        Raise(c.Index, CWarning, 41, "Clock Supervisor Warning " + std::to_string(c.Index), 0);
        const TMessageItem last = Form->MessagesCopy().back();
        EXPECT_EQ(last.SessionId, c.Session) << c.Index;
        EXPECT_EQ(last.Color, c.Color) << c.Index;
        EXPECT_EQ(last.MessageClass, CWarning);
        // Rows has a window to read because a warning opens it at once, even before the form is
        // started.
        EXPECT_EQ(Rows().back(), std::string(c.Letter) + "|" + last.Text) << c.Index;
    }
    // The log keeps the index as it was passed, 7, although the message is stored under -2.
    EXPECT_NE(App.DebugText().find("TMainForm.AddWarning[7]: (41=0x29) Clock Supervisor Warning 7"),
              std::string::npos);

    // A session's new colour reaches only its own stored messages.
    Form->MessageList().SetSessionColor(1, 0x123456);
    // MessagesCopy returns a snapshot, so it has to be taken after the colour change.
    const std::vector<TMessageItem> messages = Form->MessagesCopy();
    EXPECT_EQ(messages[0].Color, 0x123456);
    EXPECT_EQ(messages[1].Color, 0xFFFFFF);
}

TEST_F(MainMessagesTest, WhichMessagesOpenTheMessageWindow) {
    // A warning opens the window even before the start, an error only after it, and an information
    // does not open it although the form is started.
    const struct {
        std::int32_t Kind;
        bool Started;
        bool Opens;
    } cases[] = {{CWarning, false, true}, {CError, false, false}, {CError, true, true}, {CInfo, true, false}};
    for (const auto& c : cases) {
        Create();
        // Set directly, since LosGehts is not called here and would do more than change this flag.
        Form->Started = c.Started;
        Raise(-2, c.Kind, 5, "text", 0);
        // No tick is needed: a message raised on the GUI thread opens the window within the call.
        ASSERT_EQ(Form->MessageChild() != nullptr, c.Opens) << c.Kind << c.Started;
        if (!c.Opens) continue;
        EXPECT_TRUE(Form->MessageChild()->isVisible());
        EXPECT_EQ(Form->ChildRegistry().ChildAt(0), Form->MessageChild());
        EXPECT_EQ(Form->MessageChild()->objectName(), "MessageChild_1");
        // A later information reaches the open window, which stays where it is.
        Form->MessageChild()->hide();
        // Hidden is not closed for good: the row is still added, but an information does not bring
        // the window back.
        Raise(-2, CInfo, 13, "info", 1);
        EXPECT_EQ(Rows().back(), " |info");
        EXPECT_FALSE(Form->MessageChild()->isVisible());
    }
}

TEST_F(MainMessagesTest, TheMessageWindowsButtonsRunTheMessageActions) {
    Create();
    std::vector<std::string> ran;
    // The real handlers are replaced by recorders, so the clicks clear nothing and write no file.
    Form->SetActionHandler(THandlerId::MessageClearExecute, [&](TMainAction&) { ran.push_back("clear"); });
    Form->SetActionHandler(THandlerId::MessageSaveExecute, [&](TMainAction&) { ran.push_back("save"); });
    // Any message that opens the window would do; without one there are no buttons to click.
    Raise(-2, CWarning, 41, "warning", 0);
    TMessageChild* window = Form->MessageChild();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->BtnClear->text(), "Clear Messages");
    window->BtnSave->click();
    window->BtnClear->click();
    EXPECT_EQ(ran, (std::vector<std::string>{"save", "clear"}));
}

TEST_F(MainMessagesTest, AWorkerErrorWithNothingConnectedIsShownByOneLastTick) {
    Create();
    Form->Started = true;
    std::thread worker(
        [&] { Form->AddMessage(-2, 22, 0, "Reading Report Failed, Connection Closed", 0, true); });
    // After the join the worker has finished, so its flag can be read and what follows is due to
    // the GUI thread alone.
    worker.join();
    EXPECT_TRUE(Form->ThreadErrorPending);
    // Only the GUI thread touches the timer and the windows.
    EXPECT_FALSE(Form->DisplayTimer->IsActive());
    EXPECT_EQ(Form->MessageChild(), nullptr);
    RunPending();
    // The queued call started the timer. With no source connected nothing else keeps it running,
    // so it is marked for a single last run.
    EXPECT_TRUE(Form->DisplayTimer->IsActive());
    EXPECT_TRUE(Form->DisplayTimerLastRun);

    // This tick does what the worker could not: it opens the window, adds the row, clears the
    // pending flag and stops the timer again.
    Form->DisplayTimerTimer();
    ASSERT_NE(Form->MessageChild(), nullptr);
    EXPECT_EQ(Rows().back(), " |Reading Report Failed, Connection Closed");
    EXPECT_TRUE(Form->MessageChild()->isVisible());
    EXPECT_FALSE(Form->DisplayTimer->IsActive());
    EXPECT_FALSE(Form->ThreadErrorPending);
    // The mark of a message waiting from a worker is removed once the tick has handled it, so it
    // is not treated as new at the next one.
    EXPECT_FALSE(Form->MessagesCopy().back().ViaThread);

    // An information from a worker refreshes the window but does not open one.
    Form->MessageChild()->close();
    std::thread info([&] { Form->AddMessage(-2, 13, 0, "Mode changed", 2, true); });
    info.join();
    // Infos have a flag of their own, which lets the tick refresh the window without opening it.
    EXPECT_TRUE(Form->ThreadInfoPending);
    RunPending();
    Form->DisplayTimerTimer();
    EXPECT_EQ(Rows().back(), " |Mode changed");
    EXPECT_FALSE(Form->MessageChild()->isVisible());
}

TEST_F(MainMessagesTest, AWorkerWarningPopsUpAtTheNextTickWithItsTimeAsCaption) {
    // Records text and caption instead of showing anything, so the number of popups and their
    // titles can be compared.
    struct TPopup : TPopupWindow {
        void ShowNotification(const TPopupNotice& notice, const std::string& caption) override {
            Shown.push_back(notice.Text + "|" + caption);
        }
        std::vector<std::string> Shown;
    } popup;
    Create();
    Form->Started = true;
    // The list gets the address of a local object, which has to be withdrawn before this test
    // ends.
    Form->NotificationList->SetPopupWindow(&popup);
    Clock = CStart;
    std::thread worker([&] { Form->AddMessage(-2, 41, 0, "Clock Supervisor", 1, true); });
    worker.join();
    EXPECT_TRUE(popup.Shown.empty()) << "never from the worker";
    RunPending();
    Form->DisplayTimerTimer();
    // The caption is the time of the message itself, formatted in the same way as in the form.
    EXPECT_EQ(popup.Shown,
              std::vector<std::string>{"Clock Supervisor|" + DateTimeToStr(CStart, DefaultFormatSettings())});
    // A second tick must not announce the same warning again.
    Form->DisplayTimerTimer();
    EXPECT_EQ(popup.Shown.size(), 1u);

    // On the GUI thread it shows at once; a warning whose popup is off by default never.
    Form->AddMessage(-2, 41, 0, "again", 1, false);
    Form->AddMessage(-2, 17, 0, "PPI Offset", 1, false);
    // The last popup is still "again": code 17 added none, which the count of two confirms.
    EXPECT_EQ(popup.Shown.back(), "again|" + DateTimeToStr(CStart, DefaultFormatSettings()));
    EXPECT_EQ(popup.Shown.size(), 2u);
    // The form is a fixture member and outlives the local popup, so the pointer must not stay
    // behind.
    Form->NotificationList->SetPopupWindow(nullptr);
}

// Two popups of source A, the second a minute and a quarter after the first:
// each is titled with its own message's time, whichever thread raised either.
TEST_F(MainMessagesTest, EachPopupIsTitledWithTheTimeOfItsOwnMessage) {
    const struct {
        const char* Name;
        bool FirstViaThread;
        bool SecondViaThread;
    } cases[] = {
        {"worker, then GUI", true, false},
        {"GUI, then GUI", false, false},
        {"GUI, then worker", false, true},
        {"worker, then worker", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Create();
        AddSessions();
        Form->Started = true;
        TFormBigMessage popup;
        // The list and the window have to know each other: the list passes notices to the window,
        // and the window is given the list.
        Form->NotificationList->SetPopupWindow(&popup);
        popup.SetNotifications(Form->NotificationList.get());
        // Raised and, from a worker, shown by the next display tick.
        const auto raise = [&](bool viaThread, const std::string& text, double atSeconds) {
            Clock = CStart + atSeconds * CSecond;
            if (viaThread) {
                // The temporary thread is joined in the same statement, so the references it
                // captured stay valid while it runs.
                std::thread([&] { Form->AddMessage(0, 72, 0, text, CError, true); }).join();
                RunPending();
                // The tick comes a little later than the message, as with a real timer.
                Clock += 0.1 * CSecond;
                Form->DisplayTimerTimer();
            } else {
                Form->AddMessage(0, 72, 0, text, CError, false);
            }
            // The expected title is computed from the moment of raising, not from Clock, which has
            // moved on in the worker case.
            return DateTimeToStr(CStart + atSeconds * CSecond, DefaultFormatSettings());
        };
        const std::string first = raise(c.FirstViaThread, "CONNECT-Request timed out", 0);
        EXPECT_EQ(popup.windowTitle().toStdString(), first);
        // The text differs from the first and 75 s lie beyond the merging time, so this is a
        // message of its own with its own popup.
        const std::string second = raise(c.SecondViaThread, "TcpReceiver.SocketError(111): refused", 75);
        EXPECT_TRUE(popup.isVisible());
        EXPECT_NE(popup.Memo1->toPlainText().toStdString().find("refused"), std::string::npos);
        EXPECT_EQ(popup.windowTitle().toStdString(), second);
        // The popup ends with this round of the loop while the form lives until the next Create,
        // so it has to be detached here.
        Form->NotificationList->SetPopupWindow(nullptr);
    }
}

TEST_F(MainMessagesTest, StartUpProblemsOpenTheMessageWindowAtTheFirstTick) {
    // One stored session without a connection: the start asks nothing.
    Create(
        "Debug_LogMain=2\nLogRootFolder=/proc/\nSessionCount=1\nSession_0_OpenString=none\nChildCount=0\n");
    // The unusable log folder is reported while the form is being built; the message is stored but
    // does not open a window yet.
    ASSERT_EQ(Form->MessagesCopy().size(), 1u);
    EXPECT_EQ(Form->MessageChild(), nullptr);
    // Starts the display timer. The message from the construction is shown by the first tick, not
    // by this call.
    Form->LosGehts();
    EXPECT_TRUE(Form->DisplayTimer->IsActive());
    Form->DisplayTimerTimer();
    ASSERT_NE(Form->MessageChild(), nullptr);
    // Only the first 36 characters are compared, which end right after "/proc/"; the rest of the
    // text is left open.
    EXPECT_EQ(Rows().back().substr(0, 36), " |Invalid path LogRootFolder=\"/proc/");
}

TEST_F(MainMessagesTest, WorkerThreadsAndTheDisplayTickTogether) {
    Create();
    // Clock is not changed while the workers run. All repeats are therefore within the merging
    // time, and no thread writes a value that another may be reading through the form's clock
    // function.
    Form->Started = true;
    constexpr int CThreads = 4;
    // A multiple of four, so each of the four kinds is sent exactly 2500 / 4 = 625 times per
    // thread.
    constexpr int CPerThread = 2500;
    std::atomic<int> running{CThreads};
    std::vector<std::thread> workers;
    for (int t = 0; t < CThreads; ++t) {
        workers.emplace_back([this, t, &running] {
            const std::string tag = std::to_string(t);
            for (int i = 0; i < CPerThread; ++i) {
                switch (i % 4) {
                case 0: // merges with its own repeats
                    // Here i is a multiple of four, and i % 7 still runs through all seven values,
                    // so each text returns after 28 rounds. The thread number in text and subcode
                    // keeps the threads' errors apart.
                    Form->AddMessage(-2, 21, t, "error " + tag + " " + std::to_string(i % 7), 0, true);
                    break;
                case 1: // never merged
                    Form->AddMessage(-2, 0x7F21, t, "overflow " + tag, 0, true);
                    break;
                case 2:
                    Form->AddMessage(-2, 41, t, "warning " + tag, 1, true);
                    break;
                default:
                    Form->AddMessage(-2, 23, t, "again " + tag, 2, true);
                    break;
                }
            }
            // Counted down only after the last message, so the GUI loop below does not stop while
            // a worker still adds some.
            --running;
        });
    }
    int ticks = 0;
    // The second condition forces one tick even if all workers finish before the loop is reached.
    while (running > 0 || ticks == 0) {
        QApplication::processEvents();
        Form->DisplayTimerTimer();
        ++ticks;
    }
    for (std::thread& worker : workers)
        worker.join();
    // Calls queued after the loop's last round are still waiting. They are delivered first, then
    // one more tick brings the window up to date.
    RunPending();
    Form->DisplayTimerTimer();

    std::map<std::string, int> counts;
    int total = 0;
    // How many entries remain can depend on how the threads interleave, but merging adds the
    // counts up. The sum of the counts is therefore compared, not the number of entries.
    for (const TMessageItem& item : Form->MessagesCopy()) {
        counts[item.Text] += item.Count;
        total += item.Count;
        if (item.Code == 0x7F21 || item.Code == 41) {
            EXPECT_EQ(item.Count, 1);
        }
    }
    // 4 threads with 2500 messages each make 10000; a smaller sum means that a message was lost.
    EXPECT_EQ(total, CThreads * CPerThread);
    for (int t = 0; t < CThreads; ++t) {
        const std::string tag = std::to_string(t);
        EXPECT_EQ(counts["overflow " + tag], CPerThread / 4);
        EXPECT_EQ(counts["warning " + tag], CPerThread / 4);
        EXPECT_EQ(counts["again " + tag], CPerThread / 4);
        // The errors of a thread are spread over seven texts, which together have to give its 625.
        int errors = 0;
        for (int k = 0; k < 7; ++k)
            errors += counts["error " + tag + " " + std::to_string(k)];
        EXPECT_EQ(errors, CPerThread / 4);
    }
    ASSERT_NE(Form->MessageChild(), nullptr);
    const std::vector<TMessageItem> messages = Form->MessagesCopy();
    // The window appends the count in brackets to a merged message, such as "again 2 (5)", and
    // leaves it out for a single one.
    const std::string newest =
        messages.back().Text +
        (messages.back().Count > 1 ? " (" + std::to_string(messages.back().Count) + ")" : std::string());
    EXPECT_EQ(Rows().back(), " |" + newest);
    // Shows that the window has taken in the whole list and not just its newest entry.
    EXPECT_EQ(Form->MessageChild()->LastCount, static_cast<std::int32_t>(messages.size()));
}

TEST_F(MainMessagesTest, MessagesFromWorkerThreadsWhileTheGuiThreadRunsItsEventsAllArrive) {
    Create();
    Form->Started = true;
    constexpr int CWorkers = 4;
    constexpr int CEach = 1500;
    std::atomic<int> running{CWorkers};
    std::vector<std::thread> workers;
    for (int w = 0; w < CWorkers; ++w)
        workers.emplace_back([&, w] {
            // Warnings never merge: each one stays an entry of its own.
            for (int i = 0; i < CEach; ++i)
                Form->AddMessage(-2, 41, 0, "worker " + std::to_string(w) + " #" + std::to_string(i),
                                 CWarning, true);
            // The last step of each worker; the GUI loop runs until all four have done it.
            --running;
        });
    // The GUI thread runs the queued calls and the display ticks meanwhile.
    for (int round = 0; running > 0; ++round) {
        QApplication::processEvents();
        // Ticks in rounds 0, 16, 32 and so on, so queued calls are mostly delivered without a tick
        // directly after them.
        if (round % 16 == 0) Form->DisplayTimerTimer();
    }
    for (std::thread& t : workers)
        t.join();
    RunPending();
    // 4 workers with 1500 warnings each give 6000 entries. The stored list is counted, so no final
    // tick is needed.
    EXPECT_EQ(Form->MessagesCopy().size(), static_cast<std::size_t>(CWorkers * CEach));
}
