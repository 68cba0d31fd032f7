/*
 * Runs one pthread that asks the listed sessions for their reports, pass after pass, until a pass
 * brings none, and then waits on an event. The constructor starts the thread, ThreadMain enters
 * Execute, Execute repeats PollPass, and PollPass sends a session by its type through one of the
 * three Get...Report methods, which all end in Poll. The session list's lock is held around a
 * session's turn and also guards FRemovedSession, while the stop flag and the serial flag are
 * atomics. Stopping takes two steps: Terminate sets the flag and the event, then the destructor
 * joins.
 */
#include "sessions/QTR_ReportThread.h"

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "core/CircularBuffer.h"
#include "core/LogUnit.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "sessions/QTR_Sessions.h"

namespace {

constexpr TDebugCategory CReportThreadCategory = 13;
constexpr std::uint32_t CIdleWaitMs = 1000;
constexpr std::uint32_t CSerialWaitMs = 10;

} // namespace

TQTR_ReportThread::TQTR_ReportThread(TOVN_Event* event, TSessionRegistry& sessions, TReportThreadWait wait,
                                     TReportThreadFailure onFailure)
    : FEvent(event), FSessions(sessions), FWait(std::move(wait)), FOnFailure(std::move(onFailure)) {
    if (!FEvent) {
        FOwnedEvent = std::make_unique<TOVN_Event>(nullptr, false, false, "BaseReceiveEvent");
        FEvent = FOwnedEvent.get();
    }
    if (!FWait) FWait = [](TOVN_Event& e, std::uint32_t ms) { e.WaitFor(ms); };
    // Done before the thread exists, so its first wait already sees the right FSerialWait.
    CheckSerialConnections();
    TDebugConf::DebugLog(CReportThreadCategory, FName + ".Created");

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, StackSize);
    // Comes last because the new thread uses the fields set above at once. When it fails the
    // constructor throws, the destructor does not run, and so nothing tries to join a thread that
    // was not started.
    const int rc = pthread_create(&FThread, &attr, &TQTR_ReportThread::ThreadMain, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "TQTR_ReportThread");
}

TQTR_ReportThread::~TQTR_ReportThread() {
    TDebugConf::DebugLog(CReportThreadCategory, FName + ".Destroy");
    Terminate();
    // The owned event is freed only after the thread has stopped waiting on it.
    pthread_join(FThread, nullptr);
}

// The flag is set before the event, so a thread woken by this event finds FTerminated already
// true.
void TQTR_ReportThread::Terminate() {
    FTerminated = true;
    FEvent->SetEvent();
}

void* TQTR_ReportThread::ThreadMain(void* self) {
    static_cast<TQTR_ReportThread*>(self)->Execute();
    return nullptr;
}

void TQTR_ReportThread::CheckSerialConnections() {
    // Collected in a local and stored once at the end, so the report thread does not see a passing
    // false while the list is being searched.
    bool serialWait = false;
    // The GUI thread, the list's only writer, reads it without the list's lock:
    // a window may call this while it holds a data manager's lock, which comes
    // after the list's.
    const std::int32_t count = FSessions.Count();
    for (std::int32_t i = 0; i < count; ++i) {
        TSessionItem* session = FSessions.Get(i);
        if (session && session->ConnectionType == ctSerial && session->SessionType == stCounter &&
            !session->IsPHM2()) {
            serialWait = true;
            TDebugConf::DebugLog(CReportThreadCategory, FName + ".CheckSerialConnections True");
        }
    }
    FSerialWait = serialWait;
}

// Taking the list's lock waits for the session call in progress, since PollPass holds the same
// lock around it. There is one slot: a second call replaces the session excluded before.
void TQTR_ReportThread::RemoveSession(TSessionItem* session) {
    std::lock_guard<std::recursive_mutex> lock(FSessions.Lock());
    TDebugConf::DebugLog(CReportThreadCategory,
                         FName + ".RemoveSession " + (session ? session->ToString() : std::string("NIL")));
    FRemovedSession = session;
}

// Shared body of the three Get...Report methods; method only names the caller in the log. False
// means that nothing was handled, whether the session was removed, is in use or had no report.
bool TQTR_ReportThread::Poll(TSessionItem* session, const char* method) {
    if (session == FRemovedSession) {
        TDebugConf::DebugLog(CReportThreadCategory,
                             FName + "." + method + ": session removed " + session->ToString());
        return false;
    }
    // A session the GUI thread is opening, closing or commanding, or waits to,
    // waits for the next pass.
    if (session->UseLockWanted()) return false;
    // Tried, not waited for: the list's lock is already held here, so blocking would stall
    // everyone who needs the list, and would deadlock with a thread that has this use lock and
    // wants the list.
    std::unique_lock<std::recursive_mutex> use(session->UseLock(), std::try_to_lock);
    if (!use.owns_lock()) return false;
    return session->GetReport();
}

bool TQTR_ReportThread::GetOVNReport(TSessionItem* session) {
    return Poll(session, "GetOVNReport");
}

bool TQTR_ReportThread::GetSensorReport(TSessionItem* session) {
    return Poll(session, "GetSensorReport");
}

bool TQTR_ReportThread::GetNTDReport(TSessionItem* session) {
    return Poll(session, "GetNTDReport");
}

// Returns how many sessions handled a report; a result above zero makes Execute start the next
// pass without waiting. The lock is released between sessions, so the GUI can get in during a long
// pass.
int TQTR_ReportThread::PollPass(int& connected, int& listed) {
    int handled = 0;
    connected = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(FSessions.Lock());
        listed = FSessions.Count();
    }
    for (std::int32_t i = 0; i < listed && !FTerminated; ++i) {
        // Held around the whole call: the GUI cannot free or move the session
        // meanwhile, and it waits here before it does.
        std::lock_guard<std::recursive_mutex> lock(FSessions.Lock());
        // The list may have shrunk since listed was read; Get then returns null past the end, as
        // it does for an entry left empty.
        TSessionItem* session = FSessions.Get(i);
        if (!session || session->GetOpenString() == "none") continue;
        // Counted before polling, so a session that is busy or throws still counts as connected
        // when Execute picks its timeout.
        if (session->Connected) ++connected;
        const char* method = nullptr;
        try {
            bool result = false;
            switch (session->SessionType) {
            case stCounter:
                method = "GetOVNReport";
                result = GetOVNReport(session);
                break;
            case stSensor:
            case stLabJack:
                method = "GetSensorReport";
                result = GetSensorReport(session);
                break;
            case stNetCounter:
                method = "GetNTDReport";
                result = GetNTDReport(session);
                break;
            default:
                break;
            }
            if (result) ++handled;
        } catch (const std::exception& e) {
            const std::string text = session == FRemovedSession
                                         ? ".Execute session removed -> ignore Exception"
                                         : std::string(".") + method + " failed";
            TDebugConf::DebugLogException(FName + text, e);
        } catch (...) {
            TDebugConf::DebugLogException(FName + "." + (method ? method : "Execute") + " failed",
                                          std::runtime_error("unknown exception"));
        }
    }
    return handled;
}

void TQTR_ReportThread::ReportFailure(const std::exception& e, std::string& lastFailure) {
    TDebugConf::DebugLogException(FName + ".Execute failed", e);
    const std::string text = FName + ".Execute failed(" + ExceptionClassName(e) + "): " + e.what();
    if (text == lastFailure) return;
    // Remembered before the handler is called, so a display that throws is not tried again for the
    // same text. With failures A, A, B, A the handler gets A, B, A, while the log gets all four.
    lastFailure = text;
    try {
        if (FOnFailure) FOnFailure(text);
    } catch (...) {
        TDebugConf::DebugLogError(CReportThreadCategory, FName + ".Execute failure display failed");
    }
}

void TQTR_ReportThread::Execute() {
    // Lives outside the loop so that ReportFailure can compare a failure with the one from an
    // earlier round.
    std::string lastFailure;
    try {
        TDebugConf::DebugLog(CReportThreadCategory, FName + ".Execute START");
        while (!FTerminated) {
            // The inner try keeps the thread running after a failed round; the outer one is
            // reached when the handling of a failure throws too.
            try {
                int connected = 0;
                int listed = 0;
                while (PollPass(connected, listed) > 0 && !FTerminated) {
                }
                if (FTerminated) break;
                FEvent->ResetEvent();
                // The counts come from the last pass. Three sessions listed but none connected
                // give 1000 ms; one connected gives 10 ms with FSerialWait set and 100 ms without.
                std::uint32_t timeout = FPollTimeout;
                if (listed == 0 || connected == 0)
                    timeout = CIdleWaitMs;
                else if (FSerialWait)
                    timeout = CSerialWaitMs;
                FWait(*FEvent, timeout);
            } catch (const std::exception& e) {
                ReportFailure(e, lastFailure);
            } catch (...) {
                ReportFailure(std::runtime_error("unknown exception"), lastFailure);
            }
        }
        TDebugConf::DebugLog(CReportThreadCategory, FName + ".Execute END");
    } catch (...) {
        // Nothing may leave the thread body; the failure handler itself failed.
    }
}
