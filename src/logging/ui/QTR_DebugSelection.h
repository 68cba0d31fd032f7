#pragma once

// Where debug files go and which ones are written: the root folder, the mode of
// the application's debug file, and per session the mode of its debug file with
// its two extras and, for counter sessions, the stream file and the test data
// files. One group per session is copied from a hidden template and found again
// by the session letter in its controls' names ("B_cbLowLevel").

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

#include "logging/ui/QTR_FolderSelection.h"

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TSessionRegistry;

class TFormDebugSelection : public QDialog {
public:
    explicit TFormDebugSelection(QWidget* parent = nullptr, TFolderChoiceHooks hooks = {});

    // The root folder and the application mode from the settings.
    void ReadDebugConf();
    // Rebuilds the session groups from the list (borrowed, read only here).
    void SetSources(TSessionRegistry* sessions);

    // By session index; 0 or false when the session has no group.
    std::int32_t GetSourceDebugLevel(std::int32_t index) const;
    std::int32_t GetSourceStreamLevel(std::int32_t index) const;
    bool GetSourceLowLevel(std::int32_t index) const;
    bool GetSourceReports(std::int32_t index) const;
    bool GetSourceTestDataBin(std::int32_t index) const;
    bool GetSourceTestDataReport(std::int32_t index) const;

    std::string GetRootFolder() const { return FRootFolder; }
    void BrowseRootBtnClick();
    // Stores the root folder and the application mode, then closes with OK.
    void OkBtnClick();

    QFrame* CaptionPanel = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLineEdit* EditRootFolder = nullptr;
    QPushButton* BrowseRootBtn = nullptr;
    QGroupBox* GbAppDebug = nullptr;
    QRadioButton* RbAppOff = nullptr;
    QRadioButton* RbAppError = nullptr;
    QRadioButton* RbAppAll = nullptr;
    QGroupBox* TemplateSource = nullptr;
    QFrame* ColorPanel = nullptr;
    QGroupBox* gbSourceDebug = nullptr;
    QRadioButton* rbSourceDbgOff = nullptr;
    QRadioButton* rbSourceDbgError = nullptr;
    QRadioButton* rbSourceDbgAll = nullptr;
    QLabel* LabelInclude = nullptr;
    QCheckBox* cbReports = nullptr;
    QCheckBox* cbLowLevel = nullptr;
    QGroupBox* GbSourceStream = nullptr;
    QRadioButton* rbSourceStreamOff = nullptr;
    QRadioButton* rbSourceStreamError = nullptr;
    QRadioButton* rbSourceStreamAll = nullptr;
    QGroupBox* gbSourceTest = nullptr;
    QCheckBox* cbTestDataBin = nullptr;
    QCheckBox* cbTestDataReport = nullptr;
    QFrame* ButtonPanel = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

private:
    void BuildForm();
    void ShowRootFolder(const std::string& folder);
    void FitHeight(int groupsBottom);
    QGroupBox* SourceGroup(std::int32_t index) const;
    template <class T> T* SourceControl(std::int32_t index, const char* templateName) const;
    std::int32_t SourceMode(std::int32_t index, const char* errorName, const char* allName) const;
    bool SourceChecked(std::int32_t index, const char* name) const;

    TFolderChoiceHooks FHooks;
    std::string FRootFolder;
    // Children of the form; freed here when the groups are rebuilt.
    std::vector<QGroupBox*> FSourceGroups;
};
