// What the user does in the graphic window: buttons and centring.

#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "components/OVN_Channels.h"
#include "components/OVN_Colors.h"
#include "core/QTR_DebugConf.h"
#include "data/IVC_DataManagement.h"
#include "data/PHM_DataManagement.h"
#include "sensors/QTR_SensorSession.h"
#include "sessions/App_Sessions.h"
#include "views/GraphCenterOVNDialog.h"
#include "views/GraphCenterSensorDialog.h"
#include "views/GraphicWin.h"

// Each range button passes one step to DoRange: BtnRange_m and BtnRange_p move its first argument
// by -1 or 1, BtnRange_mm and BtnRange_pp its second. With this window as the context object, Qt
// drops the connections when the window is destroyed.
void TGraphicChild::ConnectButtons() {
    QObject::connect(BtnGraphClear, &QPushButton::clicked, this, [this] { ClearGraph(); });
    QObject::connect(BtnSaveImage, &QPushButton::clicked, this, [this] { SaveImage(); });
    QObject::connect(BtnCenter, &QPushButton::clicked, this, [this] { BtnCenterClick(); });
    QObject::connect(BtnRange_mm, &QPushButton::clicked, this, [this] { DoRange(0, -1); });
    QObject::connect(BtnRange_m, &QPushButton::clicked, this, [this] { DoRange(-1, 0); });
    QObject::connect(BtnRange_p, &QPushButton::clicked, this, [this] { DoRange(1, 0); });
    QObject::connect(BtnRange_pp, &QPushButton::clicked, this, [this] { DoRange(0, 1); });
}

// A RunModal that is set takes the place of exec(), so a dialog can be answered without its event
// loop. It must return QDialog codes, since the callers go on only for QDialog::Accepted.
int TGraphicChild::RunDialog(QDialog& dialog) {
    return RunModal ? RunModal(dialog) : dialog.exec();
}

// A dialog from the provider comes first. Without a provider, or when it returns null, the window
// makes its own on first use and keeps it for later calls. Callers must not delete the pointer in
// either case.
TFormGraphCenterOVN* TGraphicChild::CenterOVNDialog() {
    if (CenterOVNDialogProvider)
        if (TFormGraphCenterOVN* shared = CenterOVNDialogProvider()) return shared;
    if (!FOwnCenterOVN) FOwnCenterOVN = std::make_unique<TFormGraphCenterOVN>();
    return FOwnCenterOVN.get();
}

TFormGraphCenterSensor* TGraphicChild::CenterSensorDialog() {
    if (CenterSensorDialogProvider)
        if (TFormGraphCenterSensor* shared = CenterSensorDialogProvider()) return shared;
    if (!FOwnCenterSensor) FOwnCenterSensor = std::make_unique<TFormGraphCenterSensor>();
    return FOwnCenterSensor.get();
}

// Any FBaseIndex other than 2 counts as base 1. CenterCounter needs a counter session, so a graph
// with a sensor session or with none goes to CenterSensor. Here the counter path asks through the
// dialog first.
void TGraphicChild::Center() {
    const std::int32_t b = FBaseIndex == 2 ? 2 : 1;
    if (GraphInfo[b].Session && !GraphInfo[b].SensorSession)
        CenterCounter(b, false);
    else
        CenterSensor();
}

// Takes the same branches as Center, but the counter path runs directly: the newest values become
// the centres without a dialog.
void TGraphicChild::BtnCenterClick() {
    const std::int32_t b = FBaseIndex == 2 ? 2 : 1;
    if (GraphInfo[b].Session && !GraphInfo[b].SensorSession)
        CenterCounter(b, true);
    else
        CenterSensor();
}

// Fetches one newest value per channel for the current graphic mode. The kind goes on to the
// dialog's SetValues: 1 for gmFreqRel, 2 for gmIVCdiff, otherwise 0. The result stays empty when
// the data manager is missing or the mode has no case here.
std::vector<double> TGraphicChild::NewestValues(std::int32_t baseNo, std::int32_t& kind) {
    const TGraphInfo& info = GraphInfo[baseNo];
    const std::int32_t level = GetSampleLevel();
    auto* phm = dynamic_cast<TPHM_DataManagement*>(info.PHMDataManager);
    std::vector<double> values;
    kind = 0;
    switch (info.GraphicMode) {
    case gmPhase:
        if (phm) phm->GetLastPhaseDiffValues(values, VirtualChannels);
        break;
    case gmFreqAbs:
        if (phm) phm->GetLastFreqAbsValues(values, VirtualChannels);
        break;
    case gmFreqRel:
        kind = 1;
        if (phm) phm->GetLastFreqRelValues(values, VirtualChannels);
        break;
    case gmPhaseTrim:
        // The trim values are read at the plot position of the current sample level, so the level
        // must be a valid index into FPlotX[baseNo].
        if (phm) phm->GetLastPhaseTrimValues(values, FPlotX[baseNo][static_cast<std::size_t>(level)]);
        break;
    case gmIVCdiff:
        kind = 2;
        if (info.IVCDataManager) {
            TIVC_DataManagement* ivc = info.IVCDataManager;
            // Level 1 takes the short averages, level 2 the long ones, and any other level the
            // plain differences.
            values = level == 1   ? ivc->GetLastShortAvgValues(VirtualChannels)
                     : level == 2 ? ivc->GetLastLongAvgValues(VirtualChannels)
                                  : ivc->GetLastDiffValues(VirtualChannels);
        }
        break;
    case gmPhaseTheo:
        if (phm) {
            if (level == 1)
                phm->GetLastShortAvgValues(values);
            else if (level == 2)
                phm->GetLastLongAvgValues(values);
            else
                phm->GetLastPhaseTheoValues(values, VirtualChannels);
        }
        break;
    case gmPhasePredecessor:
        if (phm) phm->GetLastPhasePrevValues(values, VirtualChannels);
        break;
    default:
        break;
    }
    return values;
}

void TGraphicChild::CenterCounter(std::int32_t baseNo, bool direct) {
    TGraphInfo& info = GraphInfo[baseNo];
    std::int32_t kind = 0;
    std::vector<double> values = NewestValues(baseNo, kind);
    if (!direct) {
        TFormGraphCenterOVN* dialog = CenterOVNDialog();
        dialog->setWindowTitle(QString::fromStdString(GetModeCaption()));
        TOVN_ChannelData channels = Grid(baseNo)->GetChannelData();
        // In gmIVCdiff the channels come from the session's counter state instead of the grid.
        // Both callers have checked that the session is set.
        if (info.GraphicMode == gmIVCdiff) channels = GraphicCounterState(info.Session).IVCChannels;
        dialog->SetSource(info.Session, channels);
        dialog->SetValues(values, kind);
        // Leaving the dialog any other way than by accepting it keeps the old centres and the
        // persisted data.
        if (RunDialog(*dialog) != QDialog::Accepted) return;
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = dialog->GetValue(static_cast<int>(i) + 1);
    }
    // Values count from 0 and scales from 1, so values[0] goes to Scale(1). Values beyond
    // CChannelDataChannels are dropped.
    for (std::size_t i = 0; i < values.size() && i < CChannelDataChannels; ++i)
        info.Scale(static_cast<std::int32_t>(i) + 1).CenterValue = values[i];
    ClearPersistIntern(baseNo, -1);
}

void TGraphicChild::CenterSensor() {
    const std::int32_t b = FBaseIndex == 2 ? 2 : 1;
    TGraphInfo& info = GraphInfo[b];
    const TScaleInfo& scale = info.Scale(info.SelectedChannel);
    TFormGraphCenterSensor* dialog = CenterSensorDialog();
    if (info.Session) {
        QPalette palette = dialog->ColorPanel->palette();
        palette.setColor(QPalette::Window, ColorToQColor(info.Session->GetColor()));
        dialog->ColorPanel->setAutoFillBackground(true);
        dialog->ColorPanel->setPalette(palette);
    }
    dialog->LabelChildCaption->setText(QString::fromStdString(GetModeCaption()));
    const double oldValue = scale.AvgValue;
    const std::int32_t oldOffset = scale.OffsetDiv;
    dialog->SetCenter(oldValue);
    dialog->SetOffset(oldOffset);
    if (RunDialog(*dialog) != QDialog::Accepted) return;
    const double value = dialog->GetCenter();
    const std::int32_t offset = dialog->GetOffset();
    // A value that is no number counts as changed.
    const bool changed = !(value == oldValue) || offset != oldOffset;
    // The centre is written even when nothing changed, which brings the other channels of the same
    // kind to the selected channel's values; only the redraw depends on a change.
    SetSensorCenter(value, offset);
    if (changed) {
        UpdateAxes();
        Redraw();
    }
}

// Sets the centre for each channel of the selected channel's kind, or for all channels when there
// is no device or the kind is 0. BaseValue is the centre less the offset in units: value 10,
// offset 2 and 0.5 units per division give 9.
void TGraphicChild::SetSensorCenter(double value, std::int32_t offset) {
    const std::int32_t b = FBaseIndex == 2 ? 2 : 1;
    TGraphInfo& info = GraphInfo[b];
    const TQTR_BaseSensorDevice* device = info.SensorSession ? info.SensorSession->GetSensorDevice() : nullptr;
    const std::int32_t kind = device ? device->GetChannelKind(info.SelectedChannel) : 0;
    for (std::int32_t i = 1; i <= CChannelDataChannels; ++i) {
        // A kind other than 0 can only have come from a device, so the pointer is not null when it
        // is used here.
        if (kind != 0 && device->GetChannelKind(i) != kind) continue;
        TScaleInfo& scale = info.Scale(i);
        scale.AvgValue = value;
        scale.OffsetDiv = offset;
        scale.BaseValue = value - offset * info.UnitsPerDiv;
    }
}
