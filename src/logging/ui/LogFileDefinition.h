#pragma once

// The dialog "Define Log Configuration": one panel per source and kind of data
// a log takes, with its column types and channels, and the file's folder, name,
// name format, size limit and options. It builds a TLogDefinition with one
// contribution per panel and loads an existing one back into panels. Panels are
// built from the five template descriptions below. GUI thread only.

#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "logging/App_LogDefinition.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFont;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QVBoxLayout;
class TOVN_Channels;
class TSessionItem;
class TSessionRegistry;

// --- Templates ---

enum TLogPanelKind : std::int32_t {
    lpkPHM = 0,
    lpkSensor = 1,
    lpkIVC = 2,
    lpkPHMVirtual = 3,
    lpkIVCVirtual = 4
};
inline constexpr std::int32_t CLogPanelKinds = 5;

enum TLogBoxOffer : std::uint8_t { lboYes, lboNo, lboExpert };

struct TLogTypeBoxTemplate {
    const char* Name;
    const char* Caption;
    std::int32_t Tag; // the column type the box selects
    TLogBoxOffer Offer;
    bool Checked;
};

struct TLogPanelTemplate {
    TLogPanelKind Kind;
    const char* NamePart; // follows "<letter>_" in every control name
    const char* TypesGroup;
    const char* TypesCaption;
    bool TypesEnabled;
    const TLogTypeBoxTemplate* Boxes;
    std::int32_t BoxCount;
    const char* ChannelGrid;
    std::int32_t GridCols;
    std::int32_t GridRows;
    bool GridHorizontal;
    bool DigitalInputs;
};

const TLogPanelTemplate& LogPanelTemplate(TLogPanelKind kind);
// Offered in a new panel: visible in the template (the expert box only in expert mode).
bool IsLogBoxOffered(const TLogTypeBoxTemplate& box, bool profiMode);
// "<letter>_" + the kind's name part ("A_PHM_", "B_" for a sensor).
std::string LogPanelPrefix(char letter, TLogPanelKind kind);

// --- Rules free of any widget ---

// What decides which column types a session offers.
struct TLogTypeFacts {
    bool Counter = false;
    bool PhaseTheoData = false;
    bool FrequencyData = false;
    bool PhaseData = false;
    bool RawDataMode = false;
    std::int32_t IVCChannels = 0;
};
TLogTypeFacts LogTypeFactsOf(TSessionItem* session);
bool LogTypeAvailable(const TLogTypeFacts& facts, std::int32_t type);

// One type box of a panel as the rules see it.
struct TLogTypeBoxState {
    std::string Name; // the control's name, for example "A_PHM_cbFrequency"
    std::int32_t Tag = 0;
    bool Checked = false;
    bool Enabled = true;
};
// The type part of the automatic file name from the boxes of one types group.
std::string LogTypeNames(const std::vector<TLogTypeBoxState>& boxes, bool phmPanel);
// TypeNames "_" SourceLetters "_" (DefIndex + 1) ".txt"; empty while either part is.
std::string AutoLogFileName(const std::string& typeNames, const std::string& sourceLetters,
                            std::int32_t defIndex);

// One panel as its contribution sees it.
struct TLogPanelContent {
    std::string PanelName; // "A_PHM_Panel", "A_IVCV_Panel", "B_Panel"
    std::int32_t SessionIndex = 0;
    bool SourceCopy = false;
    std::vector<TLogTypeBoxState> Boxes;
    std::array<bool, CLogGroupChannels> Channels{};
    // Digital-input cards 1..4 as far as the panel has them.
    std::vector<bool> DigitalInputs;
};
// The control-name prefix of a panel name: "A_PHM_", "A_PHMV_", "B_".
std::string LogPanelNamePrefix(const std::string& panelName);
TSimpleLogDefinition LogContribution(const TLogPanelContent& panel);

// The shown file name: the path shortened in its middle to fit the width in pixels.
std::string ShortenLogPath(const std::string& path, const QFont& font, int width);

// --- The dialog ---

// What the dialog needs of the world outside; empty functions mean the real thing
// (the file chooser through RunModal, the system beep, the core error box).
struct TLogDefinitionHooks {
    // Empty when the user cancels.
    std::function<std::string(const std::string& folder, const std::string& fileName)> ChooseFile;
    std::function<void()> Beep;
    std::function<void(const std::string& text, const std::string& caption)> ErrorBox;
};

class TFormLogFileDefinition : public QDialog {
public:
    static constexpr const char* CTitle = "Define Log Configuration";

    explicit TFormLogFileDefinition(QWidget* parent = nullptr, TLogDefinitionHooks hooks = {});
    ~TFormLogFileDefinition() override;

    void ClearDefinition();
    // Borrowed; empty entries are skipped.
    void SetSessions(const std::vector<TSessionItem*>& sessions);
    void SetSessions(TSessionRegistry* registry);
    void SetLogDefinition(std::int32_t index, const TLogDefinition& definition);
    // Null without a panel.
    std::unique_ptr<TLogDefinition> GetLogDefinition();
    bool GetAddHeader() const;
    bool GetEnabled() const;
    void SetProfiMode(bool on) { ProfiMode = on; }
    virtual bool IsTypeAvailable(TSessionItem* session, std::int32_t columnType);

    // Handlers, public for the main window's tests and the panels.
    void comboSourceChange();
    void cbSourceClick();
    void btnAddClick();
    void btnRemoveClick();
    void btnBrowseClick();
    void cbFileNameAutoClick();
    void btnEndClick(bool ok);
    void UpdateOkButton();
    bool IsSourceAdded();
    // The contribution of the panel at that position.
    TSimpleLogDefinition GetSimpleDefinition(std::int32_t panel);
    std::int32_t PanelCount() const { return static_cast<std::int32_t>(FPanels.size()); }
    QFrame* PanelAt(std::int32_t panel) const;
    // The loaded definition's copy; null when none was loaded.
    const TLogDefinition* LoadedDefinition() const { return FLoadedDefinition.get(); }

    // The modal runner of the file chooser; empty: exec.
    std::function<int(QDialog&)> RunModal;

    // Set by the main window before a new definition is edited.
    std::string Folder;
    std::int32_t DefIndex = 0;
    // Read after "Ok": the definition must be replaced.
    bool Changed = false;
    std::string FileName;
    std::string SourceLetters;
    std::string TypeNames;
    std::int32_t LoadedIndex = -1;
    std::int32_t FirstSerial = -1;
    bool DifferentDevices = false;
    bool HiddenTypeLoaded = false;
    bool ProfiMode = false;
    int BaseClientHeight = 0;

    QFrame* panelSource = nullptr;
    QComboBox* comboSource = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnRemove = nullptr;
    QCheckBox* cbSourcePHM = nullptr;
    QCheckBox* cbSourcePHMVirtual = nullptr;
    QCheckBox* cbSourceIVC = nullptr;
    QCheckBox* cbSourceIVCVirtual = nullptr;
    QScrollArea* ScrollBox1 = nullptr;
    QFrame* panelFile = nullptr;
    QLineEdit* editFileName = nullptr;
    QPushButton* btnBrowse = nullptr;
    QGroupBox* rgFileDate = nullptr;
    QGroupBox* rgFileSize = nullptr;
    QCheckBox* cbFileNameAuto = nullptr;
    QCheckBox* cbAddHeader = nullptr;
    QCheckBox* cbEnabled = nullptr;
    QCheckBox* cbSyncTime = nullptr;
    QLabel* labelWarning = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    // "Limit file size" and "Name format" by position.
    std::int32_t FileSizeIndex() const;
    void SetFileSizeIndex(std::int32_t index);
    bool DateFirst() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TSourcePanel;

    TSessionItem* ComboSession(std::int32_t position) const;
    char ComboLetter(std::int32_t position) const;
    void RemoveAllPanels();
    void AddSourcePanel(TLogPanelKind kind, std::int32_t comboPosition);
    void BuildTypeNames(const TSourcePanel& panel);
    void UpdateFileName();
    void ShowFileName();
    void logTypeClick(TSourcePanel& panel, QCheckBox* box);
    void ChannelsChannelEnabled(TSourcePanel& panel, int channel, bool on);
    void btnSelectClick(TSourcePanel& panel, bool all);
    void RecomputeSerials();
    void FitHeight();
    TSourcePanel* FindPanel(const std::string& name);
    std::vector<TLogTypeBoxState> BoxStates(const TSourcePanel& panel) const;
    std::int64_t ChosenFileSize() const;

    TLogDefinitionHooks FHooks;
    std::vector<TSessionItem*> FComboSessions;
    std::vector<std::unique_ptr<TSourcePanel>> FPanels;
    std::unique_ptr<TLogDefinition> FLoadedDefinition;
    QVBoxLayout* FPanelLayout = nullptr;
    QButtonGroup* FFileDate = nullptr;
    QButtonGroup* FFileSize = nullptr;
    std::string FShownText;
    bool FLoading = false;
};
