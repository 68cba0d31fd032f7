/*
 * Holds one process-wide first-in, first-out list of records behind a mutex. AddSync appends at
 * the back, TakeSync hands out the front, and a sender's destructor erases the records that still
 * point at it. The list exists from CreateSyncList to FreeSyncList; outside that span a posted
 * record is logged and dropped, TakeSync gives null and SyncCount gives 0. Log calls are made
 * after the mutex is released.
 */
#include "core/QTR_Sync.h"

#include <deque>
#include <mutex>

#include "core/QTR_DebugConf.h"

namespace {

constexpr TDebugCategory CSyncCategory = 10;

std::mutex gSyncLock;
// Present between CreateSyncList and FreeSyncList.
std::unique_ptr<std::deque<std::unique_ptr<TMainSyncData>>> gSyncList;

// Compares the sender by address alone. That matters because the base destructor calls it, when
// the derived part of the sender is already gone and its virtual methods must not be used.
void RemoveRecordsOf(const TSyncSender* sender) {
    std::lock_guard<std::mutex> guard(gSyncLock);
    if (!gSyncList) return;
    std::erase_if(*gSyncList,
                  [sender](const std::unique_ptr<TMainSyncData>& r) { return r->Sender == sender; });
}

} // namespace

TSyncSender::~TSyncSender() {
    RemoveRecordsOf(this);
}

std::string SyncWhatToText(std::int32_t what) {
    // Kinds count from 1: 1 reads index 0 ("DataReset"), 21 reads index 20 ("Devices"), while 0
    // and 22 give the "Unknown" text.
    if (what < 1 || what > static_cast<std::int32_t>(CSyncWhatNames.size()))
        return "Unknown what=" + std::to_string(what);
    return std::string(CSyncWhatNames[static_cast<std::size_t>(what - 1)]);
}

std::string TMainSyncData::ToString() const {
    std::string s = "TMainSyncData " + SyncWhatToText(What) + " Code=" + std::to_string(Code) +
                    ", aInt=" + std::to_string(aInt) + ", " + Text + ", Sender=";
    // Calls into the sender, so a record with a sender may be turned into text only while that
    // sender lives.
    if (Sender)
        s += "Session " + std::to_string(Sender->GetSyncIndex()) + "/" +
             (Sender->GetSyncIsCopy() ? "True" : "False");
    else
        s += "nil";
    return s;
}

void CreateSyncList() {
    std::lock_guard<std::mutex> guard(gSyncLock);
    if (!gSyncList) gSyncList = std::make_unique<std::deque<std::unique_ptr<TMainSyncData>>>();
}

void FreeSyncList() {
    // Declared outside the locked block so that the records are destroyed after the mutex is
    // released.
    std::unique_ptr<std::deque<std::unique_ptr<TMainSyncData>>> list;
    {
        std::lock_guard<std::mutex> guard(gSyncLock);
        list = std::move(gSyncList);
    }
}

void AddSync(std::int32_t what, std::int32_t code, std::int32_t value, TSyncSender* sender) {
    auto record = std::make_unique<TMainSyncData>();
    record->What = what;
    record->Code = code;
    record->aInt = value;
    record->Sender = sender;
    AddSync(std::move(record));
}

void AddSync(std::unique_ptr<TMainSyncData> record) {
    if (!record) return;
    // The text is taken before the append: once queued, the GUI thread may take
    // the record out and free it at any moment.
    const bool logIt = DebugConf && DebugConf->IsEnabled(CSyncCategory);
    const std::string text = logIt ? record->ToString() : std::string();
    bool queued = false;
    {
        std::lock_guard<std::mutex> guard(gSyncLock);
        if (gSyncList) {
            gSyncList->push_back(std::move(record));
            queued = true;
        }
    }
    // The record was moved from only if a list took it, so on this path it is still owned here and
    // can be turned into text.
    if (!queued)
        TDebugConf::DebugLogError(0, "QTR_Sync.AddSync without queue, dropped: " +
                                         (logIt ? text : record->ToString()));
    else if (logIt)
        TDebugConf::DebugLog(CSyncCategory, "QTR_Sync.AddSync " + text);
}

std::unique_ptr<TMainSyncData> TakeSync() {
    std::lock_guard<std::mutex> guard(gSyncLock);
    if (!gSyncList || gSyncList->empty()) return nullptr;
    std::unique_ptr<TMainSyncData> record = std::move(gSyncList->front());
    gSyncList->pop_front();
    return record;
}

std::size_t SyncCount() {
    std::lock_guard<std::mutex> guard(gSyncLock);
    return gSyncList ? gSyncList->size() : 0;
}
