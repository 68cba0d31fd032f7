/*
 * Declares a dialog that keeps its working state per side and hands the result back through
 * getters. What belongs to one base is gathered in a TViewSide; the two of them sit in Sides and
 * are reached by side number 1 or 2 through Side(). The caller presets sources, channels and mode
 * with the Set methods and FillSources, the click and change handlers take the user's input, and
 * the Get methods then give sessions, channel table, mode and title. The mode is a plain number
 * that also serves as the index into ModeButtons.
 */
#pragma once

// The modal dialog that chooses what a time-plot or Allan window shows: one or
// two bases, the session and kind of data of each, their channels, the plot mode
// and the title. One instance lives for the whole run; the main window presets
// it, shows it and reads the choice back after "Ok". GUI thread only.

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

class TFormGraphicViewSelection : public QDialog {
public:
    // Mode values without a button.
    static constexpr std::int32_t CModeSensor = 3;
    static constexpr std::int32_t CModeIVC = 5;
    static constexpr std::int32_t CModePhaseTrim = 4;
    static constexpr std::int32_t CModePhaseResidual = 6;
    static constexpr std::int32_t CModeFirstADEV = 8;

    // Bundles the sessions, widgets and channel table of one side, so code can take a side by
    // number instead of naming the left and right members separately. The session pointers are not
    // owned here and must outlive their use by the dialog.
    struct TViewSide {
        std::uint8_t Kind = 0;                     // 0 none, 1 PHM, 2 IVC, 3 sensor
        TSessionItem* Session = nullptr;           // borrowed
        TOVNSessionItem* CounterSession = nullptr; // borrowed
        QLabel* ColorPanel = nullptr;
        QComboBox* ComboSource = nullptr;
        TOVN_Channels* Channels = nullptr;
        TOVN_Channels* IVCChannels = nullptr;
        QPushButton* BtnAll = nullptr;
        QPushButton* BtnNone = nullptr;
        std::int32_t EnabledCount = 0;
        TOVN_ChannelData ChannelData;
        // -1 lies outside the tags 0 to 10, so an unset preset cannot be mistaken for a mode.
        std::int32_t PresetMode = -1;
    };

    explicit TFormGraphicViewSelection(QWidget* parent = nullptr);

    virtual void SetSession(TSessionItem* session, int side);

    void SetNewWindow(bool newWindow);
    // Sessions in list order; null places are skipped.
    void FillSources(const std::vector<TSessionItem*>& sessions);
    // The side is numbered 1 or 2, as in GetChannelSelection, which reads the same pair of table
    // and mode back.
    void SetChannelSelection(int side, const TOVN_ChannelData& table, std::int32_t mode);
    void SetAllanMode(std::int32_t quantity);
    void SetSessions(TSessionItem* left, TSessionItem* right);

    TSessionItem* GetLeftSession() const;
    TSessionItem* GetRightSession() const;
    // The side's channel table and mode; mode -1 for a side without session.
    void GetChannelSelection(int side, TOVN_ChannelData& table, std::int32_t& mode) const;
    std::int32_t GetAllanMode() const;
    bool IsVirtual() const;
    std::string GetWindowTitle() const;

    // The handlers take the widget that fired, so one method can serve several buttons, combo
    // boxes or grids.
    void PHM_IVC_Click(QAbstractButton* sender);
    void StandardDoubleClick();
    void gbPHMClick(QAbstractButton* sender);
    void ComboSourceChange(QComboBox* sender);
    void EnableChannel(TOVN_Channels* sender, int channel, bool value);
    void btnSelectClick(QPushButton* sender);
    void cbDefaultTitleClick();
    void FillRightSources();
    bool PhaseTrimAllowed() const;
    void ArrangeControls();

    QLabel* LabelChildCaption = nullptr;
    QRadioButton* rbStandard = nullptr;
    QRadioButton* rbDouble = nullptr;
    QGroupBox* gbSource = nullptr;
    QComboBox* ComboSourceLeft = nullptr;
    QComboBox* ComboSourceRight = nullptr;
    QLabel* ColorPanelLeft = nullptr;
    QLabel* ColorPanelRight = nullptr;
    QWidget* SourcePanel = nullptr;
    QRadioButton* rbPHM = nullptr;
    QRadioButton* rbIVC = nullptr;
    QRadioButton* rbPHMvirtual = nullptr;
    QRadioButton* rbIVCvirtual = nullptr;
    QGroupBox* gbChannels = nullptr;
    TOVN_Channels* LeftChannels = nullptr;
    TOVN_Channels* RightChannels = nullptr;
    TOVN_Channels* LeftIVCChannels = nullptr;
    TOVN_Channels* RightIVCChannels = nullptr;
    QPushButton* btnLeftAll = nullptr;
    QPushButton* btnLeftNone = nullptr;
    QPushButton* btnRightAll = nullptr;
    QPushButton* btnRightNone = nullptr;
    QGroupBox* rgIVC = nullptr;
    QRadioButton* rgIVCItem = nullptr;
    QGroupBox* gbPHM = nullptr;
    QRadioButton* rbPhaseDifference = nullptr;
    QRadioButton* rbFreqAbs = nullptr;
    QRadioButton* rbFreqRel = nullptr;
    QRadioButton* rbPhaseTrim = nullptr;
    QRadioButton* rbPhase = nullptr;
    QRadioButton* rbPhasePredecessor = nullptr;
    QRadioButton* rbADEVFreq = nullptr;
    QRadioButton* rbADEVPhaseRes = nullptr;
    QRadioButton* rbADEVPhaseDiff = nullptr;
    QGroupBox* gbTitle = nullptr;
    QCheckBox* cbDefaultTitle = nullptr;
    QLineEdit* WindowTitleInput = nullptr;
    QCheckBox* cbAdjust256 = nullptr;
    QWidget* PanelBottom = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    // Place 0 holds side 1 and place 1 holds side 2; go through Side() rather than indexing
    // directly.
    std::array<TViewSide, 2> Sides;
    std::int32_t HeightPHM = 0;
    std::int32_t HeightIVC = 0;
    std::int32_t SourcePanelFull = 0;
    std::int32_t SourcePanelShort = 0;
    bool NewWindow = false;
    bool Updating = false;
    bool FillingRight = false;
    // Starts at -1, which no button tag uses, so it stands apart from tag 0.
    std::int32_t SelectedMode = -1;
    // By tag 0..10; no buttons at 3 and 5.
    std::array<QRadioButton*, 11> ModeButtons{};

private:
    // Side 1 becomes index 0 and side 2 index 1. The index is not range checked, so the argument
    // must be 1 or 2; 0 would turn into a huge unsigned index.
    TViewSide& Side(int side) { return Sides[static_cast<std::size_t>(side - 1)]; }
    const TViewSide& Side(int side) const { return Sides[static_cast<std::size_t>(side - 1)]; }
    bool IsADEV(const QAbstractButton* b) const;
    void SetADEVEnabled(bool enabled);
    void UncheckModes();
    void UpdateOk();
    void SetChannelGroupHeight();
    // Static, so it works from the combo box and index alone and does not depend on the dialog's
    // state.
    static TSessionItem* ItemSession(const QComboBox* combo, int index);
};
