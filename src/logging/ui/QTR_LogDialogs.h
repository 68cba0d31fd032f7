#pragma once

// The logging dialogs as the main window uses them: created once at start,
// preset before each modal use and read back after OK. For now they hand back
// what they were preset with (the log definition dialog: its folder and file name).

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>

#include "logging/App_LogDefinition.h"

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

class TFormLogTimeFormat : public QDialog {
public:
    explicit TFormLogTimeFormat(QWidget* parent = nullptr);

    void SetFormat(const std::string& format) { FFormat = format; }
    std::string GetFormat() const { return FFormat; }

    bool TimeSourcePHM = false;
    bool TimeZoneSystem = false;

private:
    std::string FFormat;
};

class TFormDebugSelection : public QDialog {
public:
    explicit TFormDebugSelection(QWidget* parent = nullptr);

    void ReadDebugConf() {}
    // Borrowed.
    void SetSources(TSessionRegistry* sessions) { FSessions = sessions; }
    std::int32_t GetSourceDebugLevel(std::int32_t) const { return 0; }
    std::int32_t GetSourceStreamLevel(std::int32_t) const { return 0; }
    bool GetSourceLowLevel(std::int32_t) const { return false; }
    bool GetSourceReports(std::int32_t) const { return false; }
    bool GetSourceTestDataBin(std::int32_t) const { return false; }
    bool GetSourceTestDataReport(std::int32_t) const { return false; }

private:
    TSessionRegistry* FSessions = nullptr;
};

class TFormFolderSelection : public QDialog {
public:
    explicit TFormFolderSelection(QWidget* parent = nullptr);

    void SetFolder(const std::string& folder) { FFolder = folder; }
    std::string GetFolder() const { return FFolder; }

private:
    std::string FFolder;
};
