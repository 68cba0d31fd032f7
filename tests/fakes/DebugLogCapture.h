#pragma once

// Installs a global DebugConf (categories at their defaults unless the given
// file says otherwise) whose main debug logger writes to a file of its own, so
// that a test can look at the debug lines. Removes both again when it goes.

#include <memory>
#include <string>

#include "core/LogUnit.h"
#include "core/QTR_DebugConf.h"
#include "fakes/TempFolder.h"

class TDebugLogCapture {
public:
    // confContent: the text of the debug configuration file, empty for none.
    explicit TDebugLogCapture(const std::string& confContent = std::string()) : FFolder("debuglog") {
        if (!confContent.empty()) FFolder.Write("QTR_DebugConf.ini", confContent);
        FLogId = CreateLogger();
        SetLogFile(FLogId, FFolder.File("debug.txt"), false);
        DebugConf = std::make_unique<TDebugConf>(FFolder.File("QTR_DebugConf.ini"));
        DebugConf->ReadCategories();
        DebugConf->MainLogId = FLogId;
    }
    ~TDebugLogCapture() {
        DebugConf.reset();
        SetLogFile(FLogId, std::string(), false);
    }
    TDebugLogCapture(const TDebugLogCapture&) = delete;
    TDebugLogCapture& operator=(const TDebugLogCapture&) = delete;

    std::string Text() const { return FFolder.Read("debug.txt"); }
    bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }
    int LogId() const { return FLogId; }

private:
    TTempFolder FFolder;
    int FLogId;
};
