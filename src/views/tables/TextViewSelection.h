#pragma once

// The modal dialog that chooses what a value-table window shows: session, part
// of a counter (phase/frequency or interval), kind of table, columns or Allan
// averaging times, channels and title. One instance lives for the whole run;
// the main window presets it before every use and reads the choice back after
// "Ok". It creates no window itself. GUI thread only.

#include <QDialog>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/OVN_ChannelData.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;
class TOVN_Channels;
class TOVNSessionItem;
class TSessionItem;

class TFormTextViewSelection : public QDialog {
public:
    static constexpr int CTauCount = 19;
    static constexpr std::array<std::int32_t, CTauCount> CTauTags = {
        1,    2,    5,     10,    20,    50,     100,    200,    500,    1000,
        2000, 5000, 10000, 20000, 50000, 100000, 200000, 500000, 1000000};

    explicit TFormTextViewSelection(QWidget* parent = nullptr);

    virtual void PHM_IVC_Click(QAbstractButton* sender);
    virtual void PHMTypeClick(QAbstractButton* sender);
    virtual void SetNewWindow(bool newWindow);
    virtual std::vector<bool> GetColumns() const;
    virtual void SetSession(TSessionItem* session);

    // Sessions in list order; null places are skipped.
    void FillSources(const std::vector<TSessionItem*>& sessions);
    void SelectPhmStandard();
    void SelectPhmVirtual();
    void SelectRawData();
    void SelectADEV();
    void SelectADEVVirtual();
    void SelectIvcStandard();
    void SelectIvcVirtual();
    void DisablePhmType();
    void SetRawDataEnabled(bool visible);
    void SetMaxChannels(std::int32_t count);
    void SetChannelSelection(const TOVN_ChannelData& table);
    void SetColumns(const std::vector<bool>& columns);
    void SetAllanMode(std::int32_t mode);
    std::int32_t GetAllanMode() const;
    void SetWindowTitle(const std::string& title);
    std::string GetWindowTitle() const;
    bool IsPhmStandard() const;
    bool IsPhmVirtual() const;
    bool IsRawData() const;
    bool IsADEV() const;
    bool IsIvcStandard() const;
    bool IsIvcVirtual() const;
    bool IsSensorSource() const;

    void IVCTypeClick(QAbstractButton* sender);
    void ColumnPHMClick();
    void ColumnIVCClick();
    void ColumnTauClick(QObject* sender);
    void btnColClick(QPushButton* sender);
    void btnSelectClick(QPushButton* sender);
    void EnableChannel(TOVN_Channels* sender, int channel, bool value);
    void cbDefaultTitleClick();
    void ComboSourceChange();
    void ArrangeControls();

    QLabel* CaptionPanel = nullptr;
    QLabel* ColorPanel = nullptr;
    QLabel* LabelChildCaption = nullptr;
    QGroupBox* gbSource = nullptr;
    QComboBox* ComboSource = nullptr;
    QWidget* SourcePanel = nullptr;
    QRadioButton* rbSourcePHM = nullptr;
    QRadioButton* rbSourceIVC = nullptr;
    QGroupBox* gbPHMType = nullptr;
    QRadioButton* rbPHMstandard = nullptr;
    QRadioButton* rbPHMvirtual = nullptr;
    QRadioButton* rbPHMRaw = nullptr;
    QRadioButton* rbADEV = nullptr;
    QRadioButton* rbADEVVirtual = nullptr;
    QGroupBox* gbIVCType = nullptr;
    QRadioButton* rbIVCstandard = nullptr;
    QRadioButton* rbIVCvirtual = nullptr;
    QGroupBox* gbColumnsPHM = nullptr;
    QGroupBox* gbColumnsIVC = nullptr;
    QGroupBox* gbColumnsADEV = nullptr;
    QPushButton* btnColAll = nullptr;
    QPushButton* btnColNone = nullptr;
    QGroupBox* rgADEVmode = nullptr;
    std::array<QRadioButton*, 3> rgADEVmodeItems{};
    QGroupBox* gbChannel = nullptr;
    TOVN_Channels* ovnChannels = nullptr;
    TOVN_Channels* ivcChannels = nullptr;
    QPushButton* btnAll = nullptr;
    QPushButton* btnNone = nullptr;
    QGroupBox* gbTitle = nullptr;
    QCheckBox* cbDefaultTitle = nullptr;
    QLineEdit* WindowTitleInput = nullptr;
    QWidget* PanelBottom = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    bool NewWindow = false;
    bool Updating = false;
    std::int32_t ChannelGroupHeight = 0;
    std::int32_t ChannelGroupHeightIVC = 0;
    TOVN_ChannelData ChannelSelection;
    std::int32_t ChannelCount = 0;
    // Borrowed; the main window keeps the sessions alive while the dialog is used.
    TSessionItem* ChosenSession = nullptr;
    TOVNSessionItem* CounterSession = nullptr;
    // 0..5 phase/frequency, 6..9 interval, 10..28 averaging times.
    std::array<QCheckBox*, 29> ColumnBoxes{};
    bool ColumnsValid = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyChannelSelection(TOVN_Channels* grid, const TOVN_ChannelData& table);
    void UpdateOk();
    bool AnyPHMChecked(bool enabledOnly) const;
    bool AnyIVCChecked() const;
    bool AnyTauChecked() const;
    std::int32_t PHMChannelCount() const;
    std::int32_t IVCChannelCount() const;
    // Checks the button, or runs the handler when it already was checked.
    void CheckOrRun(QRadioButton* button, void (TFormTextViewSelection::*handler)(QAbstractButton*));
};
