#pragma once

// The logging dialogs as the main window uses them: created once at start,
// preset before each modal use and read back after OK. The log definition
// dialog still hands back what it was preset with (its folder and file name).

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>

#include "logging/App_LogDefinition.h"
#include "logging/ui/QTR_DebugSelection.h"
#include "logging/ui/QTR_FolderSelection.h"
#include "logging/ui/QTR_LogTimeFormat.h"

class TSessionRegistry;

class TFormLogFileDefinition : public QDialog {
public:
    explicit TFormLogFileDefinition(QWidget* parent = nullptr);

    void ClearDefinition();
    void SetProfiMode(bool profi) { Profi = profi; }
    // Borrowed.
    void SetSessions(TSessionRegistry* sessions) { FSessions = sessions; }
    void SetLogDefinition(std::int32_t index, const TLogDefinition& definition);
    // A new definition from the dialog (Folder + FileName); none when it holds no file name.
    std::unique_ptr<TLogDefinition> GetLogDefinition() const;

    bool Profi = false;
    // With its trailing path delimiter; the log root folder for a new log.
    std::string Folder;
    // The name part of the log file.
    std::string FileName;
    // The multi-sampler index of the definition being edited.
    std::int32_t DefIndex = 0;
    bool Changed = false;
    bool AddHeader = true;
    bool EnabledChoice = false;

private:
    TSessionRegistry* FSessions = nullptr;
};
