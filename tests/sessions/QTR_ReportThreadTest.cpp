/*
 * Drives the report thread one pass at a time and checks which sessions it polls, how long it
 * waits, and how it copes with failures and removals. The thread polls the sessions of a registry
 * until a pass brings no data and then enters its wait, which the tests replace by a TStepWait
 * that parks it. A test waits for the n-th call, looks at counters and logs while the thread
 * stands still, changes something and lets it go on. The wait has to be opened before a thread
 * using it is destroyed, since a parked thread cannot end.
 */
#include "sessions/QTR_ReportThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/CircularBuffer.h"
#include "core/QTR_Messages.h"
#include "fakes/DebugLogCapture.h"
#include "sessions/FakeSession.h"
#include "sessions/QTR_Sessions.h"

namespace {

// Stands in for the timed wait: records each timeout and whether the event was
// still set, then parks the thread until the test lets it go on.
class TStepWait {
public:
    // The returned function points to this object, so the object has to outlive the thread that
    // uses it; the tests declare it first.
    TReportThreadWait Function() {
        return [this](TOVN_Event& event, std::uint32_t ms) { Wait(event, ms); };
    }
    void Wait(TOVN_Event& event, std::uint32_t ms) {
        std::unique_lock<std::mutex> lock(FMutex);
        // Recorded before the throw below, so a failing wait counts as a call too.
        Timeouts.push_back(ms);
        EventSet.push_back(event.WaitFor(0) == wrSignaled);
        FChanged.notify_all();
        if (Throws > 0) {
            --Throws;
            throw std::runtime_error(ThrowText);
        }
        // Waiting releases the mutex, so the test can call Snapshot, Step or Open while the thread
        // is parked.
        FChanged.wait(lock, [&] { return FOpen || FAllowed > 0; });
        // Each wait uses up one permit. Once opened, waits pass without taking any.
        if (!FOpen) --FAllowed;
    }
    // True once the thread is in (or past) its n-th wait. The bound only keeps a
    // broken build from hanging the run.
    bool WaitForCalls(std::size_t n) {
        std::unique_lock<std::mutex> lock(FMutex);
        return FChanged.wait_for(lock, std::chrono::seconds(20), [&] { return Timeouts.size() >= n; });
    }
    // Permits are counted, so a Step given before the thread reaches its wait is not lost.
    void Step() {
        std::lock_guard<std::mutex> lock(FMutex);
        ++FAllowed;
        FChanged.notify_all();
    }
    // Cannot be undone: later waits on this object return at once.
    void Open() {
        std::lock_guard<std::mutex> lock(FMutex);
        FOpen = true;
        FChanged.notify_all();
    }
    // Copies under the mutex, because the thread may be appending a timeout at the same moment.
    std::vector<std::uint32_t> Snapshot() {
        std::lock_guard<std::mutex> lock(FMutex);
        return Timeouts;
    }

    std::vector<std::uint32_t> Timeouts;
    std::vector<bool> EventSet;
    // Number of coming waits that throw instead of parking. Set it before the thread starts, as
    // the thread counts it down.
    int Throws = 0;
    std::string ThrowText;

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    int FAllowed = 0;
    bool FOpen = false;
};

class ReportThreadTest : public ::testing::Test {
protected:
    ~ReportThreadTest() override { Stop(); }
    // Before the test's own locals that sessions use go away.
    void Stop() {
        // Opening comes first, or the destructor would wait for a parked thread. A second Stop
        // does no harm: the wait is already open and Thread is empty.
        Wait.Open();
        Thread.reset();
    }
    TFakeSession* Add(std::int32_t type, std::int32_t connectionType, bool connected,
                      const std::string& openString = "USB:1") {
        // The index is taken before the session is added, so it equals the session's place in the
        // list. The registry owns the session; the returned pointer is good until it is extracted.
        auto session = std::make_unique<TFakeSession>(-1, Registry.Count(), type);
        session->SetOpenParams(openString, connectionType, 0xFFFF00, "");
        session->Connected = connected;
        TFakeSession* raw = session.get();
        Registry.Add(std::move(session));
        return raw;
    }
    void Start() {
        // Shown is filled on the report thread. The tests read it after WaitForCalls has seen the
        // thread reach a later wait.
        Thread = std::make_unique<TQTR_ReportThread>(
            &Event, Registry, Wait.Function(), [this](const std::string& text) { Shown.push_back(text); });
        Running.store(Thread.get());
    }
    // The thread runs from its construction on, before Thread is assigned: a
    // session calling back into it takes it from here.
    TQTR_ReportThread* Started() {
        TQTR_ReportThread* t = nullptr;
        // Spins until Start has published the pointer, so a callback in the very first pass does
        // not see an empty Thread.
        while ((t = Running.load()) == nullptr)
            std::this_thread::yield();
        return t;
    }

    TDebugLogCapture Debug;
    TOVN_Event Event;
    TSessionRegistry Registry;
    TStepWait Wait;
    std::vector<std::string> Shown;
    std::unique_ptr<TQTR_ReportThread> Thread;
    std::atomic<TQTR_ReportThread*> Running{nullptr};
};

int Occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

TEST_F(ReportThreadTest, WaitsLongWhenNothingIsConnected) {
    Start();
    ASSERT_TRUE(Wait.WaitForCalls(1));
    // Added while the thread is parked, so the second pass is the first to see it. An unconnected
    // session keeps the timeout at 1000, as the empty list did.
    Add(stCounter, ctUSB, false);
    Wait.Step();
    ASSERT_TRUE(Wait.WaitForCalls(2));
    EXPECT_EQ(Wait.Snapshot(), (std::vector<std::uint32_t>{1000, 1000}));
    EXPECT_TRUE(Debug.Contains("TQTR_ReportThread.Created"));
    EXPECT_TRUE(Debug.Contains("TQTR_ReportThread.Execute START"));
}

TEST_F(ReportThreadTest, WaitDependsOnTheSerialCountersConnected) {
    struct TCase {
        std::int32_t ConnectionType;
        bool PHM2;
        std::int32_t Type;
        std::uint32_t Expected;
    };
    // Each later row changes one property of the first: PHM2, the session type or the connection
    // type. Each change alone is enough to turn 10 into 100.
    const TCase cases[] = {
        {ctSerial, false, stCounter, 10},
        {ctSerial, true, stCounter, 100},
        {ctSerial, false, stSensor, 100},
        {ctUSB, false, stCounter, 100},
    };
    for (const TCase& c : cases) {
        TSessionRegistry registry;
        // This connected USB session is in each case, so the long timeout of 1000 for no
        // connection does not come into play.
        auto usb = std::make_unique<TFakeSession>(-1, 0);
        usb->Connect(ctUSB);
        registry.Add(std::move(usb));
        auto other = std::make_unique<TFakeSession>(-1, 1, c.Type);
        other->SetOpenParams("SERIAL:/dev/ttyS0", c.ConnectionType, 0, "");
        other->PHM2 = c.PHM2;
        TFakeSession* otherRaw = other.get();
        registry.Add(std::move(other));
        TStepWait wait;
        TQTR_ReportThread thread(&Event, registry, wait.Function());
        ASSERT_TRUE(wait.WaitForCalls(1));
        EXPECT_EQ(wait.Snapshot().back(), c.Expected);
        EXPECT_EQ(thread.GetSerialWait(), c.Expected == 10);
        // Both are polled in every pass, the one without data too.
        EXPECT_EQ(otherRaw->Reports.load(), 1);
        // Opened at the end of each round, because thread is destroyed before wait and registry
        // and has to be able to leave its wait.
        wait.Open();
    }
}

TEST_F(ReportThreadTest, SerialWaitFollowsTheListWhenChecked) {
    TFakeSession* serial = Add(stCounter, ctSerial, true, "SERIAL:/dev/ttyS0");
    Start();
    ASSERT_TRUE(Wait.WaitForCalls(1));
    EXPECT_TRUE(Thread->GetSerialWait());
    // Changed while the thread is parked in its first wait. The check after it turns the serial
    // wait off, so the next timeout is 100 instead of 10.
    serial->PHM2 = true;
    Thread->CheckSerialConnections();
    Wait.Step();
    ASSERT_TRUE(Wait.WaitForCalls(2));
    EXPECT_EQ(Wait.Snapshot(), (std::vector<std::uint32_t>{10, 100}));
    EXPECT_EQ(Occurrences(Debug.Text(), ".CheckSerialConnections True"), 1);
}

TEST_F(ReportThreadTest, OnlyTheKnownTypesWithAnOpenStringArePolled) {
    TFakeSession* counter = Add(stCounter, ctUSB, true);
    TFakeSession* sensor = Add(stSensor, ctDemoNone, true);
    // Not connected and still expected to be polled: the type and the open string decide here, not
    // the connection.
    TFakeSession* labJack = Add(stLabJack, ctDemoNone, false);
    TFakeSession* raw = Add(stRawCounter, ctUSB, true);
    TFakeSession* ntd = Add(stNetCounter, ctNetwork, true);
    TFakeSession* none = Add(stCounter, ctUSB, true, "none");
    TFakeSession* odd = Add(7, ctUSB, true);
    Start();
    ASSERT_TRUE(Wait.WaitForCalls(1));
    for (TFakeSession* polled : {counter, sensor, labJack, ntd})
        EXPECT_EQ(polled->Reports.load(), 1) << polled->ToString();
    for (TFakeSession* skipped : {raw, none, odd})
        EXPECT_EQ(skipped->Reports.load(), 0) << skipped->ToString();

    // Each kind goes through its own entry: the removal message names it.
    for (auto [session, method] : {std::pair{ntd, "GetNTDReport"}, std::pair{labJack, "GetSensorReport"},
                                   std::pair{counter, "GetOVNReport"}}) {
        // Counted before the step, so that the wait after the next pass can be told apart: with 1
        // call so far, the test waits for the second.
        const std::size_t waits = Wait.Snapshot().size();
        Thread->RemoveSession(session);
        Wait.Step();
        ASSERT_TRUE(Wait.WaitForCalls(waits + 1));
        EXPECT_TRUE(Debug.Contains(std::string(".") + method + ": session removed " + session->ToString()))
            << method;
    }
}

TEST_F(ReportThreadTest, PassesRepeatWhileAnySessionHadDataAndResetTheEventOnlyAfterAnEmptyOne) {
    TFakeSession* busy = Add(stCounter, ctUSB, true);
    TFakeSession* idle = Add(stCounter, ctUSB, true);
    int left = 3;
    bool setDuringPass = false;
    busy->OnReport = [&] {
        // Calls one to three find left at 3, 2 and 1 and report data. The fourth finds 0 and
        // reports none, which makes four passes before the single wait.
        if (left-- > 0) return true;
        Event.SetEvent(); // bytes arriving during the last, empty pass
        return false;
    };
    idle->OnReport = [&] {
        // Set by the busy session in the previous pass and not reset since.
        if (left < 3) setDuringPass = setDuringPass || Event.WaitFor(0) == wrSignaled;
        // Set again in each pass, so finding the event set at the start of the next call shows
        // that no reset came between the two passes.
        Event.SetEvent();
        return false;
    };
    Start();
    ASSERT_TRUE(Wait.WaitForCalls(1));
    EXPECT_EQ(busy->Reports.load(), 4);
    EXPECT_EQ(idle->Reports.load(), 4);
    EXPECT_TRUE(setDuringPass);
    // The empty pass left the event set; it was reset before the wait.
    EXPECT_EQ(Wait.EventSet, std::vector<bool>{false});
    EXPECT_EQ(Wait.Snapshot(), std::vector<std::uint32_t>{100});
    Stop();
}

TEST_F(ReportThreadTest, RemovedSessionIsSkippedUntilTheRemovalEnds) {
    TFakeSession* s = Add(stCounter, ctUSB, true);
    Start();
    ASSERT_TRUE(Wait.WaitForCalls(1));
    EXPECT_EQ(s->Reports.load(), 1);

    // The session stays in the list; just the removal mark keeps it from being polled. Its count
    // therefore stays at 1 after the second pass and reaches 2 after the mark is cleared.
    Thread->RemoveSession(s);
    EXPECT_TRUE(Debug.Contains(".RemoveSession " + s->ToString()));
    Wait.Step();
    ASSERT_TRUE(Wait.WaitForCalls(2));
    EXPECT_EQ(s->Reports.load(), 1);
    EXPECT_TRUE(
        Debug.Contains("TQTR_ReportThread.GetOVNReport: session removed TSessionItem[0/False], USB:1"));

    Thread->RemoveSession(nullptr);
    EXPECT_TRUE(Debug.Contains(".RemoveSession NIL"));
    Wait.Step();
    ASSERT_TRUE(Wait.WaitForCalls(3));
    EXPECT_EQ(s->Reports.load(), 2);
}

TEST_F(ReportThreadTest, AFailingSessionDoesNotStopTheOthers) {
    TFakeSession* bad = Add(stCounter, ctUSB, true);
    TFakeSession* good = Add(stSensor, ctDemoNone, true);
    bad->OnReport = []() -> bool { throw std::runtime_error("device gone"); };
    int goodLeft = 2;
    // Gives true, true, false, so there are three passes and the other session fails in each. The
    // wait after the third shows that a failure does not count as data.
    good->OnReport = [&] { return goodLeft-- > 0; };
    Start();
    ASSERT_TRUE(Wait.WaitForCalls(1));
    EXPECT_EQ(good->Reports.load(), 3);
    EXPECT_EQ(Occurrences(Debug.Text(), "TQTR_ReportThread.GetOVNReport failed"), 3);
    // A failure inside one session is logged but not shown to the user.
    EXPECT_TRUE(Shown.empty());
    Stop();
}

TEST_F(ReportThreadTest, AFailureOfASessionBeingRemovedIsMarkedAndItIsSkippedAfterwards) {
    TFakeSession* bad = Add(stCounter, ctUSB, true);
    bad->OnReport = [&]() -> bool {
        // Called on the report thread in the middle of its own pass, so RemoveSession must not
        // wait for that pass to end.
        Started()->RemoveSession(bad);
        throw std::runtime_error("closing");
    };
    Start();
    ASSERT_TRUE(Wait.WaitForCalls(1));
    Wait.Step();
    ASSERT_TRUE(Wait.WaitForCalls(2));
    EXPECT_EQ(bad->Reports.load(), 1);
    EXPECT_EQ(Occurrences(Debug.Text(), "TQTR_ReportThread.Execute session removed -> ignore Exception"), 1);
    EXPECT_EQ(Occurrences(Debug.Text(), "GetOVNReport failed"), 0);
    EXPECT_TRUE(Debug.Contains(".GetOVNReport: session removed "));
}

TEST_F(ReportThreadTest, RepeatedFailuresAreLoggedEachTimeAndShownOnce) {
    Wait.Throws = 3;
    Wait.ThrowText = "wait broke";
    Start();
    // Calls one to three throw and the fourth is the first to park, so all three failures are
    // logged by then.
    ASSERT_TRUE(Wait.WaitForCalls(4));
    EXPECT_EQ(Occurrences(Debug.Text(), "TQTR_ReportThread.Execute failed"), 3);
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0], "TQTR_ReportThread.Execute failed(std::runtime_error): wait broke");

    // A different failure is shown again.
    Stop();
    // A new thread with its own wait and list. Both its failures have the same text, so one
    // message is expected; its third wait is the first to park.
    TStepWait second;
    second.Throws = 2;
    second.ThrowText = "first";
    std::vector<std::string> shown;
    TQTR_ReportThread thread(&Event, Registry, second.Function(),
                             [&](const std::string& t) { shown.push_back(t); });
    ASSERT_TRUE(second.WaitForCalls(3));
    second.Open();
    EXPECT_EQ(shown.size(), 1u);
}

TEST_F(ReportThreadTest, SessionsFreedByAnotherThreadDuringPassesAreNeverCalledAfterwards) {
    for (int i = 0; i < 3; ++i)
        Add(stCounter, ctUSB, true)->OnReport = [] { return true; };
    // The sessions report data in every pass, so the thread keeps polling while the list changes.
    // Opening the wait beforehand means that it never parks.
    Wait.Open();
    Start();
    for (int round = 0; round < 300; ++round) {
        const std::int32_t index = round % 3;
        TSessionItem* old = Registry.Get(index);
        // Announced before the list is touched, so that the thread leaves the session alone while
        // it is taken out and freed.
        Thread->RemoveSession(old);
        {
            // Taking out, freeing and adding happen under one hold of the list's lock, so a pass
            // holding that lock does not meet the list half changed.
            std::lock_guard<std::recursive_mutex> lock(Registry.Lock());
            std::unique_ptr<TSessionItem> gone = Registry.Extract(index);
            gone.reset();
            auto fresh = std::make_unique<TFakeSession>(-1, index);
            // Alternates between serial and USB, so that CheckSerialConnections below has changing
            // connections to look at.
            fresh->Connect(round % 2 ? ctSerial : ctUSB);
            fresh->OnReport = [] { return true; };
            Registry.Add(std::move(fresh));
        }
        // Ends the removal after the old session is gone, so the mark does not outlast the pointer
        // it holds.
        Thread->RemoveSession(nullptr);
        Thread->CheckSerialConnections();
    }
    // Has to end the thread although the sessions still report data, so the stop must also be
    // noticed between passes without a wait.
    Thread.reset();
    EXPECT_TRUE(Debug.Contains("TQTR_ReportThread.Execute END"));
}

TEST(TQTR_ReportThread, MakesItsOwnEventWhenNoneIsGiven) {
    TDebugLogCapture debug;
    TSessionRegistry registry;
    TStepWait wait;
    {
        TQTR_ReportThread thread(nullptr, registry, wait.Function());
        ASSERT_TRUE(wait.WaitForCalls(1));
        thread.GetEvent().SetEvent();
        wait.Open();
    }
    EXPECT_TRUE(debug.Contains("TQTR_ReportThread.Destroy"));
    // Without an injected wait the real event wait is used, and a stop wakes it.
    { TQTR_ReportThread thread(nullptr, registry); }
    // One END for each of the two threads, so the one in the real wait has ended as well.
    EXPECT_EQ(Occurrences(debug.Text(), "TQTR_ReportThread.Execute END"), 2);
}

TEST(TQTR_ReportThread, WindowHoldingADataLockCanLookUpSessionsDuringAPass) {
    TDebugLogCapture debug;
    // GetSession and SessionCaption look in the global list, so this test uses that one instead of
    // a registry of its own.
    CreateSessionLists();
    TSessionRegistry& registry = *GetSessionRegistry();
    auto session = std::make_unique<TFakeSession>(-1, 0);
    session->Connect(ctUSB);
    TDataManagement* dm = session->GetDataManager();
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    session->OnReport = [&] {
        {
            std::lock_guard<std::mutex> lock(m);
            entered = true;
        }
        // Notified before the data lock is requested, because that call blocks until the test
        // releases the lock.
        cv.notify_all();
        dm->Lock(); // waits for the window below
        dm->Unlock();
        return false;
    };
    registry.Add(std::move(session));
    TStepWait wait;
    // Taken before the thread exists, so that the first poll is certain to block on it.
    dm->Lock();
    {
        TQTR_ReportThread thread(nullptr, registry, wait.Function());
        {
            std::unique_lock<std::mutex> lock(m);
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return entered; }));
        }
        // The report thread holds the list's lock and waits for the data lock.
        EXPECT_NE(GetSession(0), nullptr);
        // Both lookups have to return while the pass is blocked. If they waited for the list's
        // lock, each thread would wait for the other and the test would hang.
        EXPECT_EQ(SessionCaption(0, true), "Source A");
        // Lets the poll finish; it reports no data, so the thread goes on to its first wait.
        dm->Unlock();
        ASSERT_TRUE(wait.WaitForCalls(1));
        wait.Open();
    }
    // Follows the block above, because the thread uses the list until its destructor has run.
    FreeSessionLists();
}
