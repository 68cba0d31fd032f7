/*
 * Checks how the main window's display timer hands queued sync records to the child windows, and
 * when that timer runs. The tests queue records with Post and call DisplayTimerTimer directly, so
 * a tick happens exactly when a test wants it; What selects the handler and Sender the windows
 * concerned. A tick works through the queue first and then redraws the windows. Other tests change
 * the connection state, also from worker threads, and look at whether the timer is active or due
 * for its last run. The check timer for sensors and the hooks for info windows are covered as
 * well.
 */
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/MainSessionRig.h"
#include "core/QTR_Sync.h"
#include "logging/QTR_MultiSampler.h"
#include "views/InfoWin.h"
#include "views/MessageWin.h"
#include "views/QTR_ChildRegistry.h"
#include "views/graphic/GraphicWin.h"

namespace {

class MainDisplayTest : public ::testing::Test, public TMainSessionRig {
protected:
    // Queues one record as a session would; the queue takes ownership. The code matters just to
    // the test that posts record 14, the others leave it at 0.
    void Post(std::int32_t what, TSessionItem* sender, std::int32_t code = 0) {
        auto sync = std::make_unique<TMainSyncData>();
        sync->What = what;
        sync->Code = code;
        sync->Sender = sender;
        AddSync(std::move(sync));
    }
    // Picks the messages that start with code 51, the ones an exception inside a tick leaves
    // behind. rfind with position 0 tests for a prefix only, so a 51 further on in a text does not
    // match.
    std::vector<std::string> Internal() const {
        std::vector<std::string> texts;
        for (const std::string& text : MessageTexts())
            if (text.rfind("51 ", 0) == 0) texts.push_back(text);
        return texts;
    }
};

} // namespace

TEST_F(MainDisplayTest, ATickDoesNothingBeforeStartAndOnlyLogsWhileLocked) {
    auto* a = List(std::make_unique<TScriptSession>(0, "USB:1"));
    TCountingChild* window = Window(a);
    int rebuilds = 0;
    Form->MenuDevicesRebuild = [&] { ++rebuilds; };
    // The same two records stay queued through both refused ticks. That SyncCount remains 2 shows
    // that a tick that is not allowed leaves the queue alone instead of dropping it.
    Post(21, nullptr);
    Post(3, a);

    Form->Started = false;
    Form->DisplayTimerTimer();
    EXPECT_EQ(SyncCount(), 2u);
    EXPECT_EQ(window->DisplayCalls, 0);

    Form->Started = true;
    // Started is already true here, so the lock alone holds the tick back. Unlike the tick before
    // the start, this one leaves a line in the debug log.
    Form->LockDisplayTimer = 1;
    Form->DisplayTimerTimer();
    EXPECT_EQ(SyncCount(), 2u);
    EXPECT_EQ(window->DisplayCalls, 0);
    EXPECT_NE(App.DebugText().find("TMainForm.DisplayTimerTimer locked 1"), std::string::npos);

    Form->LockDisplayTimer = 0;
    // One tick handles both records: 21 rebuilds the devices menu and 3 reports the channel counts
    // to the window. The redraw follows in the same tick.
    Form->DisplayTimerTimer();
    EXPECT_EQ(SyncCount(), 0u);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(window->ChannelCounts, 1);
    EXPECT_EQ(window->DisplayCalls, 1);
}

TEST_F(MainDisplayTest, DevicesRecordsRebuildOnceAndKindsWithoutActionGoSilently) {
    auto* a = List(std::make_unique<TScriptSession>(0, "USB:1"));
    TCountingChild* window = Window(a);
    int rebuilds = 0;
    Form->MenuDevicesRebuild = [&] { ++rebuilds; };
    Form->Started = true;
    // 21 stands at the start, in the middle and at the end, so merging only neighbouring records
    // would not be enough for a single rebuild. The kinds in between, the negative one included,
    // must be taken off the queue without any effect.
    for (std::int32_t what : {21, 16, 21, 17, 18, 19, 0, 22, -3, 21})
        Post(what, a);
    Form->DisplayTimerTimer();
    EXPECT_EQ(SyncCount(), 0u);
    EXPECT_EQ(rebuilds, 1);
    // Neither counter goes below zero, so a sum of 0 means that both are 0.
    EXPECT_EQ(window->ChannelCounts + window->DataResets, 0);
    EXPECT_TRUE(Internal().empty());
    // Once per tick, not once per program run.
    Post(21, a);
    Form->DisplayTimerTimer();
    EXPECT_EQ(rebuilds, 2);
}

TEST_F(MainDisplayTest, AThrowingHandlerCostsItsRecordOnlyAndTheRestWaitsForTheNextTick) {
    auto* a = List(std::make_unique<TScriptSession>(0, "USB:1"));
    TCountingChild* window = Window(a);
    // The handler of the first record throws, while the second record is one that would succeed.
    Form->MenuDevicesRebuild = [] { throw std::runtime_error("menu gone"); };
    Form->Started = true;
    Post(21, a);
    Post(3, a);
    Form->DisplayTimerTimer();
    // Record 21 is gone although its handler failed, otherwise it would throw again on every tick.
    // Record 3 was not reached and is still queued.
    EXPECT_EQ(SyncCount(), 1u);
    EXPECT_EQ(window->ChannelCounts, 0);
    // The redraw step still ran.
    EXPECT_EQ(window->DisplayCalls, 1);
    EXPECT_EQ(Internal(),
              std::vector<std::string>{
                  "51 Internal Exception DisplayTimer Synchronize(std::runtime_error): menu gone"});
    // The record left over is handled now, and no new 21 is there to throw.
    Form->DisplayTimerTimer();
    EXPECT_EQ(SyncCount(), 0u);
    EXPECT_EQ(window->ChannelCounts, 1);
}

TEST_F(MainDisplayTest, ChannelCountsReachTheBaseThatShowsTheSender) {
    auto* a = List(std::make_unique<TScriptSession>(0, "USB:1"));
    auto* b = List(std::make_unique<TScriptSession>(1, "USB:2"));
    TCountingChild* both = Window(a);
    // This window shows a as its first session and b as its second, and each role has a counter of
    // its own. onlyB shows b as its first session.
    both->SetSecondSession(b);
    TCountingChild* onlyB = Window(b);
    Form->Started = true;
    Post(3, a);
    Form->DisplayTimerTimer();
    EXPECT_EQ(both->ChannelCounts, 1);
    EXPECT_EQ(both->ChannelCounts2nd, 0);
    EXPECT_EQ(onlyB->ChannelCounts, 0);
    Post(3, b);
    Form->DisplayTimerTimer();
    // The record of b raises the second counter of the shared window and the first one of onlyB.
    // The count for a stays at 1 from the tick before.
    EXPECT_EQ(both->ChannelCounts, 1);
    EXPECT_EQ(both->ChannelCounts2nd, 1);
    EXPECT_EQ(onlyB->ChannelCounts, 1);
    // A window bound twice to one session gets both.
    TCountingChild* twice = Window(a);
    twice->SetSecondSession(a);
    Post(3, a);
    Form->DisplayTimerTimer();
    EXPECT_EQ(twice->ChannelCounts, 1);
    EXPECT_EQ(twice->ChannelCounts2nd, 1);
}

TEST_F(MainDisplayTest, PHMOnlyDropsTheCopyAndClosesItsWindows) {
    TSessionItem* counter = NewSession(stCounter, 0);
    TSessionItem* copy = GetSessionCopy(0);
    ASSERT_NE(copy, nullptr);
    // QPointer turns null when its window is deleted, so the test can ask about a window that may
    // no longer exist.
    QPointer<TMDIChild> onCopy = Window(copy);
    QPointer<TMDIChild> onCounter = Window(counter);
    Form->Started = true;
    Post(11, counter);
    Form->DisplayTimerTimer();
    // A window given to deleteLater lives until its DeferredDelete event is delivered. No event
    // loop runs here, so the event is sent by hand before the pointers are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(onCopy);
    EXPECT_TRUE(onCounter);
    EXPECT_EQ(CopyList(), std::vector<std::string>{"A"});
    EXPECT_EQ(GetSessionCopy(0), nullptr);
    // Just the copy goes; the counter itself keeps its place under index 0.
    EXPECT_EQ(GetSession(0), counter);
}

TEST_F(MainDisplayTest, TheTimerRunsWhileASessionIsConnectedAndOnceMoreForAWorkerError) {
    Form->Started = true;
    auto* a = List(std::make_unique<TScriptSession>(0, "USB:1"));
    // A session that is merely listed does not start the timer, it has to be connected.
    Form->UpdateRunningConnections();
    EXPECT_FALSE(DisplayTimer().Active);

    ASSERT_TRUE(Form->OpenDevice(*a, true));
    Form->SessionStateChanged(nullptr);
    EXPECT_TRUE(DisplayTimer().Active);
    a->CloseDevice(true);
    Form->SessionStateChanged(nullptr);
    // One tick more shows the windows the closed source; then it stands.
    EXPECT_TRUE(DisplayTimer().Active);
    EXPECT_TRUE(Form->DisplayTimerLastRun);
    // The last run stops the timer itself, no further state change is needed.
    Form->DisplayTimerTimer();
    EXPECT_FALSE(DisplayTimer().Active);

    // With nothing connected, an error from a worker starts one last tick.
    ASSERT_EQ(Form->MessageChild(), nullptr);
    // Set by hand in place of a worker's error. The message window does not exist yet, so the one
    // found after the tick was created by it, and the tick also clears the flag.
    Form->ThreadErrorPending = true;
    Form->UpdateRunningConnections();
    EXPECT_TRUE(DisplayTimer().Active);
    EXPECT_TRUE(Form->DisplayTimerLastRun);
    Form->DisplayTimerTimer();
    EXPECT_FALSE(DisplayTimer().Active);
    EXPECT_NE(Form->MessageChild(), nullptr);
    EXPECT_FALSE(Form->ThreadErrorPending);
}

TEST_F(MainDisplayTest, ASensorWaitingForACounterIsClosedAfterOneCheckInterval) {
    EXPECT_EQ(CheckTimer().Interval, 60000);
    struct TCase {
        const char* Name;
        bool CounterConnectsMeanwhile;
        bool SensorStaysOpen;
    };
    // The two runs differ in one point: whether a counter connects before the check timer fires.
    // Without it the sensor is closed, with it the sensor stays open.
    for (const TCase& c : {TCase{"no counter", false, false}, TCase{"counter meanwhile", true, true}}) {
        SCOPED_TRACE(c.Name);
        TSessionItem* sensor = NewSession(stSensor, 0);
        auto* counter = List(std::make_unique<TScriptSession>(1, "USB:1"));
        // Opening a sensor while no counter is connected starts the check timer.
        ASSERT_TRUE(Form->OpenDevice(*sensor, false));
        EXPECT_TRUE(CheckTimer().Active);
        EXPECT_EQ(CheckTimer().Starts, 1);
        // A further open in between does not restart the interval.
        auto* other = List(std::make_unique<TScriptSession>(2, "none", stSensor));
        ASSERT_TRUE(Form->OpenDevice(*other, false));
        auto* failing = List(std::make_unique<TScriptSession>(3, "USB:9", stSensor));
        failing->Errors = {""};
        ASSERT_TRUE(Form->OpenDevice(*failing, false));
        // Still 1 after two further opens. Were the interval restarted each time, repeated opens
        // could put off the check of the first sensor again and again.
        EXPECT_EQ(CheckTimer().Starts, 1);

        if (c.CounterConnectsMeanwhile) {
            ASSERT_TRUE(Form->OpenDevice(*counter, true));
        }
        // Called directly instead of waiting for the interval. The timer is inactive afterwards in
        // both cases.
        Form->CheckTimerTimer();
        EXPECT_EQ(static_cast<bool>(sensor->Connected), c.SensorStaysOpen);
        EXPECT_FALSE(CheckTimer().Active);

        // The fixture lives through both runs, so the sessions are removed to free the indexes 0
        // to 3, and the count of starts is set back for the check above.
        for (TSessionItem* s : std::vector<TSessionItem*>{sensor, counter, other, failing})
            Form->DoSessionRemove(*s);
        CheckTimer().Starts = 0;
    }
}

TEST_F(MainDisplayTest, AStateChangeFromTheReportThreadReachesTheTimerOnTheGuiThread) {
    auto* a = List(std::make_unique<TScriptSession>(0, "USB:1"));
    ASSERT_TRUE(Form->OpenDevice(*a, true));
    Form->UpdateRunningConnections();
    ASSERT_TRUE(DisplayTimer().Active);
    // As a read error does: closed on the worker, which then reports the change.
    std::thread worker([&] {
        a->Connected = false;
        Form->SessionStateChanged(nullptr);
    });
    // After the join the worker has certainly reported the change, yet DisplayTimerLastRun is
    // still false: the report is only queued for the GUI thread. It takes effect in processEvents,
    // which keeps the timer from being touched on the worker.
    worker.join();
    EXPECT_TRUE(DisplayTimer().Active);
    EXPECT_FALSE(Form->DisplayTimerLastRun);
    QCoreApplication::processEvents();
    // The closed session gets its last tick, then the timer stands.
    EXPECT_TRUE(Form->DisplayTimerLastRun);
    Form->Started = true;
    Form->DisplayTimerTimer();
    EXPECT_FALSE(DisplayTimer().Active);
}

TEST_F(MainDisplayTest, StateChangesFromAWorkerWhileTheGuiThreadRunsItsEventsEachReachIt) {
    auto* a = List(std::make_unique<TScriptSession>(0, "USB:1"));
    ASSERT_TRUE(Form->OpenDevice(*a, true));
    Form->UpdateRunningConnections();
    // Several sessions' read errors may arrive at once.
    std::atomic<int> running{3};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w)
        workers.emplace_back([&] {
            // Alternates between a named session and nullptr, so both forms of the call are mixed
            // across the three threads, 3000 calls in all.
            for (int i = 0; i < 1000; ++i)
                Form->SessionStateChanged(i % 2 ? a : nullptr);
            --running;
        });
    while (running > 0)
        QCoreApplication::processEvents();
    for (std::thread& t : workers)
        t.join();
    // During the storm the session stayed connected, so a lost change would not have shown. This
    // one has a visible effect, and it must still get through after all the earlier ones.
    a->Connected = false;
    std::thread last([&] { Form->SessionStateChanged(nullptr); });
    last.join();
    QCoreApplication::processEvents();
    // The last change, the closed session, reached the timer: one last tick.
    EXPECT_TRUE(Form->DisplayTimerLastRun);
    Form->Started = true;
    Form->DisplayTimerTimer();
    EXPECT_FALSE(DisplayTimer().Active);
}

namespace {

// Counts the phase resets in place of the graphic window's own reaction to them.
class TPhaseCountingGraphic : public TGraphicChild {
public:
    using TGraphicChild::TGraphicChild;
    void PhaseDiffResetted() override { ++PhaseResets; }
    int PhaseResets = 0;
};

} // namespace

TEST_F(MainDisplayTest, PhaseResetsAndHeartbeatClosingReachOnlyTheSendersWindows) {
    auto* a = List(std::make_unique<TScriptSession>(0, "USB:1"));
    auto* b = List(std::make_unique<TScriptSession>(1, "USB:2"));
    // Has to be set before the windows are created: the casts below are static and rely on the
    // factory having made this class.
    Form->ChildRegistry().SetViewFactory(
        vtGraphic, [](std::int32_t index, TSessionItem* session, TChildEvent onEvent) {
            return new TPhaseCountingGraphic(nullptr, index, session, std::move(onEvent));
        });
    auto* onA = static_cast<TPhaseCountingGraphic*>(Form->CreateChildView(vtGraphic, a, false));
    auto* onB = static_cast<TPhaseCountingGraphic*>(Form->CreateChildView(vtGraphic, b, false));
    ASSERT_TRUE(onA && onB);
    QPointer<TMDIChild> beatsA = Form->CreateChildView(vtDebug, a, false);
    QPointer<TMDIChild> beatsB = Form->CreateChildView(vtDebug, b, false);
    ASSERT_TRUE(beatsA && beatsB);
    Form->Started = true;

    // Record 9 goes to a alone, record 14 to both sessions with different codes. So b's graphic
    // window checks the sender, and b's heartbeat window checks the code.
    Post(9, a);
    // Code 0: a's network module sends no heartbeats; b's peer changes otherwise.
    Post(14, a, 0);
    Post(14, b, 1);
    Form->DisplayTimerTimer();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_EQ(onA->PhaseResets, 1);
    EXPECT_EQ(onB->PhaseResets, 0);
    EXPECT_TRUE(beatsA.isNull());
    EXPECT_FALSE(beatsB.isNull());
    EXPECT_NE(App.DebugText().find("CSyncPeer Coldfire -> close DebugWin"), std::string::npos);
    EXPECT_TRUE(Internal().empty());
}

TEST_F(MainDisplayTest, InfoWindowsReachTheMainWindowsLogDefinitionsAndDebugSwitch) {
    const TInfoHooks& hooks = InfoHooks();
    ASSERT_TRUE(hooks.LogDefinitions && hooks.ToggleLogDefinition && hooks.DebugEnable);
    const QRect frame = Form->frameGeometry();
    // The hook holds x + width. QRect::right() would give one less.
    EXPECT_EQ(hooks.MainRight, frame.x() + frame.width());
    EXPECT_EQ(hooks.MainBottom, frame.y() + frame.height());

    // An entry without a value is an empty slot; otherwise the value tells whether the definition
    // is switched on. The list is a snapshot and has to be fetched again after each change.
    std::vector<std::optional<bool>> entries = hooks.LogDefinitions();
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(Form->MultiSampler->DefinitionCount()));
    const std::int32_t index =
        Form->MultiSampler->BaseAddDefinition(std::make_unique<TLogDefinition>("lab.log"));
    ASSERT_GE(index, 0);
    entries = hooks.LogDefinitions();
    // A new definition starts switched off, so the first toggle turns it on and the second off
    // again.
    ASSERT_TRUE(entries[static_cast<std::size_t>(index)].has_value());
    EXPECT_FALSE(*entries[static_cast<std::size_t>(index)]);
    hooks.ToggleLogDefinition(index);
    EXPECT_TRUE(*hooks.LogDefinitions()[static_cast<std::size_t>(index)]);
    hooks.ToggleLogDefinition(index);
    EXPECT_FALSE(*hooks.LogDefinitions()[static_cast<std::size_t>(index)]);
    // A slot that does not exist is left alone; an emptied one shows as none.
    hooks.ToggleLogDefinition(index + 1);
    // The new definition sits in the last slot, so a size of index + 1 means that toggling the
    // slot behind it created nothing.
    EXPECT_EQ(hooks.LogDefinitions().size(), static_cast<std::size_t>(index + 1));
    // Removing empties the slot but keeps it in the list, so the definitions behind it would not
    // change their index.
    Form->MultiSampler->BaseRemoveDefinition(index);
    EXPECT_FALSE(hooks.LogDefinitions()[static_cast<std::size_t>(index)].has_value());

    // Gone with the main window, so that no info window reaches a freed one.
    Form.reset();
    EXPECT_FALSE(InfoHooks().LogDefinitions);
}
