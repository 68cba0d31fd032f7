#pragma once

// The one worker thread that moves reports from every device into the sessions:
// it asks every session of the list for its reports until none has anything
// left, then waits on the shared wake-up event that every transport signals.

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

class TOVN_Event;
class TSessionItem;
class TSessionRegistry;

// The pause between polling bursts; replaceable so tests can step the thread.
using TReportThreadWait = std::function<void(TOVN_Event& event, std::uint32_t timeoutMs)>;
// Shows a failure of the thread outside the session calls; the main window hands
// it in and marshals it to the GUI itself. Called on the report thread.
using TReportThreadFailure = std::function<void(const std::string& text)>;

class TQTR_ReportThread {
public:
    static constexpr std::size_t StackSize = 4194304;

    // Event is borrowed; without one the thread makes its own. Starts running
    // once constructed. Throws std::system_error when no thread can be started.
    TQTR_ReportThread(TOVN_Event* event, TSessionRegistry& sessions, TReportThreadWait wait = nullptr,
                      TReportThreadFailure onFailure = nullptr);
    // Asks the thread to stop, wakes it and waits for the pass in progress to end.
    ~TQTR_ReportThread();
    TQTR_ReportThread(const TQTR_ReportThread&) = delete;
    TQTR_ReportThread& operator=(const TQTR_ReportThread&) = delete;

    // Asks the thread to stop and wakes it, without waiting; the destructor waits.
    void Terminate();
    // GUI thread, whenever sessions are added, changed or removed; takes no lock.
    void CheckSerialConnections();
    // Session (or null to end the exclusion) that no pass may call any more. On
    // return no call into the session is in progress.
    void RemoveSession(TSessionItem* session);

    // Called by the thread with the session list locked.
    bool GetOVNReport(TSessionItem* session);
    bool GetSensorReport(TSessionItem* session);
    bool GetNTDReport(TSessionItem* session);

    bool GetSerialWait() const { return FSerialWait; }
    TOVN_Event& GetEvent() { return *FEvent; }

private:
    static void* ThreadMain(void* self);
    void Execute();
    // One pass over the list; the number of sessions that handled a report.
    int PollPass(int& connected, int& listed);
    bool Poll(TSessionItem* session, const char* method);
    // Logs every failure; shows a text only when it differs from the last one shown.
    void ReportFailure(const std::exception& e, std::string& lastFailure);

    const std::string FName = "TQTR_ReportThread";
    std::unique_ptr<TOVN_Event> FOwnedEvent;
    TOVN_Event* FEvent;
    TSessionRegistry& FSessions;
    TReportThreadWait FWait;
    TReportThreadFailure FOnFailure;
    const std::uint32_t FPollTimeout = 100;
    std::atomic<bool> FSerialWait{false};
    std::atomic<bool> FTerminated{false};
    // Guarded by the session list's lock.
    TSessionItem* FRemovedSession = nullptr;
    pthread_t FThread{};
};
