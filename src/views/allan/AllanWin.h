#pragma once

// The on-line Allan deviation of one counter session as a log-log chart, with a
// channel strip that switches channels and their min/max persistence, automatic
// or manual scaling of the sigma axis, and the export of the chart and a table
// of the deviations ("ADEV_" files in the log root folder).
//
// The session and its data manager are borrowed from the main window; the
// window reads the data manager on the GUI thread, each read under the data
// manager's own lock, and keeps only the per-tau estimation counts between
// display cycles.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/App_CommonTypes.h"
#include "views/allan/AllanChildBase.h"

class QFrame;
class QGroupBox;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QWidget;
class TChildGridAdapter;
class TChildRegistry;
class TOVN_AllanPlot;
class TOVN_Channels;

// "ADEV[Freq]", "ADEV[PhaseRes]", "ADEV[PhaseDiff]"; empty for another mode.
std::string AllanModeText(std::int32_t mode);
// 4 significant digits and at least two exponent digits: "1.234E-11".
std::string AllanValueText(double value, char decimalSeparator);
// "ADEV_A_260305_140709".
std::string AllanExportBaseName(std::int32_t sessionIndex, TDateTime now);
// The table file: "Channel/Tau" and the tau captions, then one line per listed
// channel with its deviations for tau indices 0..lastTau, each right-aligned in
// 11 characters.
struct TAllanExportRow {
    std::int32_t Channel = 0;
    TDoubleArray Values;
};
std::string AllanExportTable(const std::string& tauCaptions, const std::vector<TAllanExportRow>& rows,
                             std::int32_t lastTau, char decimalSeparator);

class TAllanChild : public TAllanChildBase {
public:
    TAllanChild(QWidget* owner, std::int32_t index, TSessionItem* session, TChildEvent onEvent);
    ~TAllanChild() override;

    void DataReset() override;
    void ReadSettings(TAppSettings& settings, const std::string& prefix) override;
    void SaveSettings(TAppSettings& settings, const std::string& prefix) override;
    void UpdateCaption() override;
    void UpdateDisplay(TMessageList* messages) override;
    void UpdateSession(std::int32_t baseNo) override;

    void SetIntervalMs(std::int32_t ms);
    void DrawChannels(std::int32_t count);

    void ButtonClick(QObject* sender);
    void ScaleClick(QObject* sender);
    // False refuses the step; the up-down then returns to its old position.
    bool UpDownChangingEx(QObject* sender, std::int32_t newValue, bool stepped);

    QFrame* ColorPanel = nullptr;
    QWidget* LeftPanel = nullptr;
    TOVN_Channels* OVNChannels = nullptr;
    TOVN_AllanPlot* Grafik = nullptr;
    QWidget* BottomPanel = nullptr;
    QGroupBox* gbScale = nullptr;
    QRadioButton* rbAuto = nullptr;
    QRadioButton* rbManual = nullptr;
    QSpinBox* MaxUpDown = nullptr;
    QSpinBox* MinUpDown = nullptr;
    QGroupBox* gbPersist = nullptr;
    QPushButton* btnPersist = nullptr;
    QPushButton* btnClearPersist = nullptr;
    QGroupBox* gbSave = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnRestart = nullptr;

    bool Updating = false;
    std::string TauCountString;
    bool PersistOn = false;
    std::int32_t ScaleGroupWidth = 0;

    // Local time of the export names; tests set a fixed one.
    std::function<TDateTime()> Now;

private:
    void BuildControls();
    void AllanFormCreate();
    void SaveFiles();

    std::unique_ptr<TChildGridAdapter> FGridAdapter;
    std::int32_t FMaxPosition = -10;
    std::int32_t FMinPosition = -10;
};

void RegisterAllanView(TChildRegistry& registry);
