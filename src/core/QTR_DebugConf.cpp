/*
 * Routes debug lines to the main log when the switch of their category is on. ReadCategories
 * copies the switches from the settings into atomic flags, and IsEnabled reads only those, so
 * logging threads need no lock on the settings. Error lines of category 0 that arrive before the
 * log has a file wait in a shared list until FlushPendingErrors is called.
 */
#include "core/QTR_DebugConf.h"

#include <mutex>
#include <vector>

#include "core/LogUnit.h"

std::unique_ptr<TDebugConf> DebugConf;

namespace {

// Error lines of category 0 written before the main debug log had a file: the
// settings are read before the log exists, and a damaged value there must still
// leave its line in the file.
std::mutex PendingLock;
std::vector<std::string> PendingErrors;
constexpr std::size_t CMaxPendingErrors = 100;

} // namespace

TDebugConf::TDebugConf(const std::string& fileName) {
    if (!fileName.empty()) LoadFromFile(fileName);
}

void TDebugConf::ReadCategories() {
    for (std::size_t i = 0; i < CDebugCategories.size(); ++i)
        FCategories[i].store(ReadBoolean(std::string(CDebugCategories[i].Key), CDebugCategories[i].Default),
                             std::memory_order_relaxed);
}

bool TDebugConf::IsEnabled(TDebugCategory category) const {
    // Category 1 sits at index 0 and category 15 at index 14. Category 0 gives false here, so the
    // callers test for it themselves.
    if (category < 1 || category > static_cast<TDebugCategory>(FCategories.size())) return false;
    return FCategories[static_cast<std::size_t>(category - 1)].load(std::memory_order_relaxed);
}

void TDebugConf::Reload() {
    Clear();
    if (!FileName.empty()) LoadFromFile(FileName);
    ReadCategories();
}

void TDebugConf::DebugLog(TDebugCategory category, const std::string& text) {
    const TDebugConf* conf = DebugConf.get();
    if (conf && (category == 0 || conf->IsEnabled(category))) Log(conf->MainLogId, text);
}

void TDebugConf::DebugLogError(TDebugCategory category, const std::string& text) {
    const TDebugConf* conf = DebugConf.get();
    if (category == 0 && (!conf || GetLogFileName(conf->MainLogId).empty())) {
        const std::lock_guard<std::mutex> guard(PendingLock);
        // Once 100 lines wait, later ones are not kept: the first errors stay.
        if (PendingErrors.size() < CMaxPendingErrors) PendingErrors.push_back(text);
    }
    if (conf && (category == 0 || conf->IsEnabled(category))) LogError(conf->MainLogId, text);
}

void TDebugConf::FlushPendingErrors() {
    const TDebugConf* conf = DebugConf.get();
    if (!conf || GetLogFileName(conf->MainLogId).empty()) return;
    std::vector<std::string> lines;
    {
        const std::lock_guard<std::mutex> guard(PendingLock);
        // The swap empties the shared list under the lock, so a line is taken only once and
        // LogError runs with the lock released.
        lines.swap(PendingErrors);
    }
    for (const std::string& line : lines)
        LogError(conf->MainLogId, line);
}

void TDebugConf::DebugLogException(const std::string& text, const std::exception& e) {
    if (const TDebugConf* conf = DebugConf.get()) LogException(conf->MainLogId, text, e);
}

void FreeDebugConf() {
    // Has to come before the reset: afterwards DebugLog finds no DebugConf and writes nothing.
    TDebugConf::DebugLog(5, "QTR_DebugConf.finalization");
    DebugConf.reset();
}
