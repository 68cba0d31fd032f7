/*
 * Keeps the program's sessions in an owning vector and their copies in a second vector of plain
 * pointers, both behind one recursive mutex. Methods that change a list take the mutex themselves;
 * Get, Count and FindCopy do not and rely on the caller. A session that leaves the owning list
 * also leaves the copy list, so no pointer to it stays behind there. The free functions work on a
 * single registry that exists between CreateSessionLists and FreeSessionLists, and the lookups
 * return null outside that time.
 */
#include "sessions/QTR_Sessions.h"

#include <algorithm>

#include "core/QTR_Messages.h"

namespace {

std::unique_ptr<TSessionRegistry> Registry;

} // namespace

TSessionRegistry::~TSessionRegistry() {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FCopies.clear();
    // Freed from the last to the first, as they were created.
    while (!FSessions.empty())
        FSessions.pop_back();
}

TSessionItem* TSessionRegistry::Get(std::int32_t index) {
    if (index < 0 || index >= static_cast<std::int32_t>(FSessions.size())) return nullptr;
    return FSessions[static_cast<std::size_t>(index)].get();
}

std::int32_t TSessionRegistry::Count() {
    return static_cast<std::int32_t>(FSessions.size());
}

std::int32_t TSessionRegistry::Add(std::unique_ptr<TSessionItem> session) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FSessions.push_back(std::move(session));
    return static_cast<std::int32_t>(FSessions.size()) - 1;
}

// Closes the gap, so later sessions move down: from A, B, C, Extract(1) leaves A at 0 and C at 1.
// Release is the variant that keeps positions.
std::unique_ptr<TSessionItem> TSessionRegistry::Extract(std::int32_t index) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (index < 0 || index >= static_cast<std::int32_t>(FSessions.size())) return nullptr;
    auto it = FSessions.begin() + index;
    std::unique_ptr<TSessionItem> session = std::move(*it);
    FSessions.erase(it);
    RemoveCopy(session.get());
    return session;
}

void TSessionRegistry::Delete(std::int32_t index) {
    // Held beyond the inner lock in Extract, so the session is also destroyed under it. This needs
    // the mutex to be recursive.
    std::lock_guard<std::recursive_mutex> lock(FLock);
    Extract(index).reset();
}

void TSessionRegistry::Put(std::int32_t index, std::unique_ptr<TSessionItem> session) {
    // The session passed in is freed with the parameter here.
    if (index < 0) return;
    std::unique_ptr<TSessionItem> previous;
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // Put(3) on a list of one grows it to four, with entries 1 and 2 empty; readers must expect
    // null from Get even inside the range.
    if (index >= static_cast<std::int32_t>(FSessions.size())) FSessions.resize(static_cast<std::size_t>(index) + 1);
    previous = std::move(FSessions[static_cast<std::size_t>(index)]);
    if (previous) RemoveCopy(previous.get());
    FSessions[static_cast<std::size_t>(index)] = std::move(session);
    // Freed after the new session is in place but still under the lock, so a lookup made while the
    // old one is destroyed finds the new one.
    previous.reset();
}

std::unique_ptr<TSessionItem> TSessionRegistry::Release(std::int32_t index) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (index < 0 || index >= static_cast<std::int32_t>(FSessions.size())) return nullptr;
    std::unique_ptr<TSessionItem> session = std::move(FSessions[static_cast<std::size_t>(index)]);
    if (session) RemoveCopy(session.get());
    return session;
}

void TSessionRegistry::AddCopy(TSessionItem* copy) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (copy) FCopies.push_back(copy);
}

void TSessionRegistry::RemoveCopy(TSessionItem* copy) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // Drops every occurrence, as AddCopy does not check for duplicates; an unknown pointer changes
    // nothing.
    FCopies.erase(std::remove(FCopies.begin(), FCopies.end(), copy), FCopies.end());
}

TSessionItem* TSessionRegistry::FindCopy(std::int32_t index) {
    for (TSessionItem* copy : FCopies)
        if (copy->Index == index && copy->IsCopy) return copy;
    return nullptr;
}

void CreateSessionLists() {
    if (!Registry) Registry = std::make_unique<TSessionRegistry>();
}

void FreeSessionLists() {
    // reset() clears the pointer before it destroys the registry, so GetSession already returns
    // null while the sessions are being freed.
    Registry.reset();
}

TSessionRegistry* GetSessionRegistry() {
    return Registry.get();
}

TSessionItem* GetSession(std::int32_t index) {
    return Registry ? Registry->Get(index) : nullptr;
}

TSessionItem* GetSessionCopy(std::int32_t index) {
    return Registry ? Registry->FindCopy(index) : nullptr;
}

std::string SessionCaption(std::int32_t index, bool withLetter) {
    const TSessionItem* session = GetSession(index);
    if (!session) return std::string();
    const std::string letter(1, SessionLetter(index));
    const std::string friendlyName = session->GetFriendlyName();
    if (withLetter) return "Source " + letter + (friendlyName.empty() ? "" : ": " + friendlyName);
    return "Source " + (friendlyName.empty() ? letter : friendlyName);
}
