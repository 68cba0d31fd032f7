#pragma once

// The session list (owning, in creation order; a session's position is its
// Index) and the session-copy list (not owning), which the main window creates
// with its window and frees at its end, and the plain routines through which
// menus, views, dialogs and data managers reach a session by index.
//
// Both lists change only on the GUI thread. The report thread holds Lock()
// around every call into a session; the GUI thread takes it before it changes the
// list or frees a session, so no session is freed or moved under a running call.
// Readers take no lock: the GUI thread is the only writer, and the report thread
// reads with Lock() held. So a window that holds a data manager's lock may still
// look a session up while the report thread, holding Lock(), waits for that data
// manager.
//
// Lock order, one for every thread: this list's lock, then a data manager's lock
// (then the multi-sampler's; each logger's own lock innermost). The GUI thread
// takes Lock() (list changes, RemoveSession) only while it holds no data
// manager's lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sessions/App_Sessions.h"

class TSessionRegistry {
public:
    TSessionRegistry() = default;
    TSessionRegistry(const TSessionRegistry&) = delete;
    TSessionRegistry& operator=(const TSessionRegistry&) = delete;
    // Copies are dropped from their list before the sessions are freed.
    ~TSessionRegistry();

    std::recursive_mutex& Lock() { return FLock; }

    // GUI thread, or with Lock() held. Null outside 0..Count() - 1.
    TSessionItem* Get(std::int32_t index);
    std::int32_t Count();
    // Appends; returns the new session's position.
    std::int32_t Add(std::unique_ptr<TSessionItem> session);
    // Takes the session out of the list (also out of the copy list) without
    // freeing it; null for a position outside the list.
    std::unique_ptr<TSessionItem> Extract(std::int32_t index);
    // Extract and free.
    void Delete(std::int32_t index);
    // The session at its own position, growing the list with empty entries; a
    // session already there is freed.
    void Put(std::int32_t index, std::unique_ptr<TSessionItem> session);
    // Takes the session out and leaves its entry empty, so that the others keep
    // their positions; null for an empty entry or one outside the list.
    std::unique_ptr<TSessionItem> Release(std::int32_t index);

    // Borrowed copies.
    void AddCopy(TSessionItem* copy);
    void RemoveCopy(TSessionItem* copy);
    // The first entry with this Index whose IsCopy holds. GUI thread, or with Lock() held.
    TSessionItem* FindCopy(std::int32_t index);

private:
    std::recursive_mutex FLock;
    std::vector<std::unique_ptr<TSessionItem>> FSessions;
    std::vector<TSessionItem*> FCopies;
};

// The main window's lists. Created with its window; freed after the report
// thread has stopped.
void CreateSessionLists();
void FreeSessionLists();
// Null while the lists do not exist.
TSessionRegistry* GetSessionRegistry();

TSessionItem* GetSession(std::int32_t index);
TSessionItem* GetSessionCopy(std::int32_t index);
// GetSession when the session is a T (or derived from it), else null. The counter
// and sensor session units give GetOVNSession and GetSensorSession this way.
template <class T> T* GetSessionAs(std::int32_t index) {
    return dynamic_cast<T*>(GetSession(index));
}
// "Source B: Lab" with the letter, "Source Lab" without; "Source B" both ways
// without a friendly name; empty for no session.
std::string SessionCaption(std::int32_t index, bool withLetter);
