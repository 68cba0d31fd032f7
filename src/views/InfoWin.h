#pragma once

// The narrow per-session tool window: the session's state (sync, lost data,
// user slot, channel counts) and the controls that steer its device (mode,
// interval, scrambler, PPI, sync enable, Allan restart, log switches, debug).
// It is no registry child: the main window keeps one per session in a list of
// its own and frees it only when the session goes.
//
// The controls send nothing themselves; each runs one of the session's actions
// that the main window bound here, so menu and window always do the same thing.
// A panel label turns red on a request and back when the device confirms it
// through one of the state operations.

#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TAppSettings;
class TSessionItem;

// What the info windows need of the main window; installed once at its start.
struct TInfoHooks {
    // Session index, debug level 0..2, stream level 0..2, test reports.
    std::function<void(std::int32_t, std::int32_t, std::int32_t, bool)> DebugEnable;
    // 0-based log definition index.
    std::function<void(std::int32_t)> ToggleLogDefinition;
    // One entry per definition slot: empty for a free slot, else its enabled state.
    std::function<std::vector<std::optional<bool>>()> LogDefinitions;
    // The main window's right edge and bottom, taken once before sessions are restored.
    std::int32_t MainRight = 0;
    std::int32_t MainBottom = 0;
};
void SetInfoHooks(TInfoHooks hooks);
const TInfoHooks& InfoHooks();

class TInfoChild : public QWidget {
public:
    static constexpr std::int32_t CPanelCount = 7;
    static constexpr std::int32_t CModeCount = 8;
    static constexpr std::int32_t CRateCount = 14;
    static constexpr std::int32_t CScramblerCount = 16;

    // Session: borrowed, must outlive the window.
    TInfoChild(QWidget* owner, TSessionItem* session);
    ~TInfoChild() override;
    static std::unique_ptr<TInfoChild> CreateChild(QWidget* owner, TSessionItem* session);

    void UpdateSession();
    void ReadSettings(TAppSettings& settings, const std::string& prefix);
    void SaveSettings(TAppSettings& settings, const std::string& prefix);
    void CreateLogBoxes();
    void UpdateStatus();
    void ShowPanel(std::int32_t id, bool value);
    void SetShowPanelAction(std::int32_t index, QAction* action);
    // The window's Window-menu entry; the window deletes it when it goes.
    void SetShowMenuItem(QAction* item);

    // Binding of the session's actions; the low byte of index counts.
    void SetModeAction(std::int32_t index, QAction* action);
    void SetRateAction(std::int32_t index, QAction* action);
    void SetScramblerAction(std::int32_t index, QAction* action);
    void SetCommandAction(std::int32_t kind, QAction* action);
    void SetAllanAction(std::int32_t kind, QAction* action);
    void SetPPIAction(QAction* action);

    // State reported by the device.
    void SetMode(std::int32_t mode);
    void SetRateIndex(std::int32_t rateIndex);
    void SetScramblerIndex(std::int32_t state);
    void SetPPIindex(std::int32_t state);
    void SetReSync();
    void SetDebugSelection(std::int32_t debug, std::int32_t stream, bool test);

    std::int16_t GetPPIoffset() const { return PPIOffset; }
    // Empty for a decimal integer from -20000 to 20000, else the error text.
    static std::string CheckPPIOffset(const std::string& text);

    std::string LogName;
    bool PPIAvailable = false;
    TSessionItem* Session = nullptr;               // borrowed
    std::array<QFrame*, CPanelCount + 1> Panels{}; // 1..7
    std::int32_t PanelCount = 0;
    bool Updating = false;
    std::int32_t FFreezedHeight = 0;
    std::array<QPointer<QAction>, CPanelCount + 1> ShowPanelActions{};
    QPointer<QAction> ShowMenuItem;
    std::string SettingsPrefix;

    std::array<QPointer<QAction>, CModeCount> ModeActions{};
    std::array<QPointer<QAction>, CRateCount> RateActions{};
    std::array<QPointer<QAction>, CScramblerCount> ScramblerActions{};
    QPointer<QAction> SyncAction;
    std::int32_t RateOffset = 0;
    std::int32_t ModeIndex = -1;
    std::int32_t RateComboIndex = -1;
    std::int16_t PPIOffset = 0;
    bool ComboClosed = false;
    // Replaced by tests; a refused key in the offset input.
    std::function<void()> Beep;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class TUpdating;

    void BuildControls();
    void BuildPanelIntern();
    void BuildModeRate();
    void BuildScrambler();
    void BuildLogging();
    void BuildAllan();
    void BuildPPI();
    void BuildButtonsStatus();
    void FormCreate();
    void CutRateList();
    void UpdatePanels();
    void ReArrangePanels();
    void LayoutLogging(bool boxesMade);
    void DebugLine(const std::string& text) const;
    void SetLabelPending(QLabel* label, bool pending);
    void SetInputColor(bool editing);

    void btnShowClick();
    void ComboModeChange(std::int32_t position);
    void ComboRateChange(std::int32_t position);
    void ScramblerClick(QRadioButton* sender);
    void DebugClick(QObject* sender);
    void LogClick(QCheckBox* sender);
    void PPIClick();
    void PPIoffsetClick(QObject* sender);
    // False when the key is discarded.
    bool PPIoffsetInputKeyPress(QKeyEvent* key);
    void SyncEnableBoxChange(bool checked);
    void SyncPPIBox();
    void ResetPPIInput();
    // The offset input's text taken as PPIOffset; false (with the error text) when refused.
    bool TakePPIInput(std::string& error);

    QFrame* PanelIntern = nullptr;
    QFrame* PanelMode = nullptr;
    QFrame* PanelRate = nullptr;
    QFrame* PanelScrambler = nullptr;
    QFrame* PanelLogging = nullptr;
    QFrame* PanelAllan = nullptr;
    QFrame* PanelPPI = nullptr;
    QFrame* PanelStatus = nullptr;
    QFrame* SubPanelLogging = nullptr;
    QFrame* SubPanelLoggingDebug = nullptr;
    QLabel* LabelMode = nullptr;
    QLabel* LabelRate = nullptr;
    QLabel* LabelScrambler = nullptr;
    QLabel* LabelLogging = nullptr;
    QLabel* LabelNoLogs = nullptr;
    QLabel* LabelAllan = nullptr;
    QLabel* LabelPPI = nullptr;
    QLabel* LabelOffset = nullptr;
    QLabel* LabelStatus = nullptr;
    QLabel* LabelStatus2 = nullptr;
    QComboBox* ComboMode = nullptr;
    QComboBox* ComboRate = nullptr;
    std::array<QRadioButton*, 3> ScramblerButtons{};
    QGroupBox* RgDebug = nullptr;
    QGroupBox* RgStream = nullptr;
    QButtonGroup* DebugGroup = nullptr;
    QButtonGroup* StreamGroup = nullptr;
    QCheckBox* cbTestReports = nullptr;
    QPushButton* btnAllanRestart = nullptr;
    QPushButton* btnAllanClearPersist = nullptr;
    QPushButton* SyncEnableBox = nullptr;
    QPushButton* btnReCenter = nullptr;
    QPushButton* btnShow = nullptr;
    QPushButton* ShowStatisticsBtn = nullptr;
    QPushButton* ShowDebugBtn = nullptr;
    QCheckBox* cbUsePPI = nullptr;
    QLineEdit* PPIoffsetInput = nullptr;
    QPushButton* btnPlus = nullptr;
    QPushButton* btnMinus = nullptr;
    QPointer<QAction> ReCenterAction;
    QPointer<QAction> ShowDebugAction;
    QPointer<QAction> ShowStatisticsAction;
    QPointer<QAction> AllanRestartAction;
    QPointer<QAction> AllanClearAction;
    QPointer<QAction> PPIAction;
    bool FResizing = false;
};
