// What the user does in the graphic window: buttons and centring.

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTabWidget>
#include <QToolTip>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <utility>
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
#include "views/graphic/GraphCenterOVNDialog.h"
#include "views/graphic/GraphCenterSensorDialog.h"
#include "views/graphic/GraphicWin.h"
#include "views/graphic/PersistSelection.h"

namespace {

// Feeds mouse moves over the channel grids to the window's hint handler.
class TGridHintFilter : public QObject {
public:
    explicit TGridHintFilter(TGraphicChild* window) : FWindow(window) {}
    // Compares addresses only, so a move over a widget other than the two grids is ignored. The
    // position handed on is in the grid's own coordinates, as CellRect expects.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseMove)
            for (TOVN_Channels* grid : {FWindow->LeftChannels, FWindow->RightChannels})
                if (watched == grid)
                    FWindow->ChannelsMouseMove(grid, static_cast<QMouseEvent*>(event)->position().toPoint());
        // False passes the event on, so the grid still handles the move itself.
        return false;
    }

private:
    // Not owned. The window holds this filter in FGridHintFilter, so the pointer has to stay valid
    // for as long as the filter exists.
    TGraphicChild* FWindow;
};

// True for a base that has a session but no sensor session. Such a base is centred through
// CenterCounter and has no single selected channel in its grid.
bool CounterBase(const TGraphInfo& info) {
    return info.Session && !info.SensorSession;
}

} // namespace

// Meant to run once, after the buttons and grids exist. A second call would add a second set of
// click connections, so one click on a range button would call DoRange twice.
void TGraphicChild::ConnectButtons() {
    QObject::connect(BtnGraphPersist, &QPushButton::clicked, this, [this] { EditPersist(); });
    for (TOVN_Channels* grid : {LeftChannels, RightChannels}) {
        grid->OnChannelEnabled = [this](TOVN_Channels* g, int n, bool on) { ChannelEnabled(g, n, on); };
        grid->OnChannelSelected = [this](TOVN_Channels* g, int n, bool flag) { ChannelSelected(g, n, flag); };
        grid->OnPersistEnabled = [this](TOVN_Channels* g, int n, bool on) { ChannelsPersistEnabled(g, n, on); };
    }
    FGridHintFilter = std::make_unique<TGridHintFilter>(this);
    for (TOVN_Channels* grid : {LeftChannels, RightChannels}) {
        // Without tracking, Qt sends mouse moves only while a button is held, and the hints would
        // not follow a hovering pointer.
        grid->setMouseTracking(true);
        grid->installEventFilter(FGridHintFilter.get());
    }
    QObject::connect(BtnGraphClear, &QPushButton::clicked, this, [this] { ClearGraph(); });
    QObject::connect(BtnSaveImage, &QPushButton::clicked, this, [this] { SaveImage(); });
    QObject::connect(BtnCenter, &QPushButton::clicked, this, [this] { BtnCenterClick(); });
    // The four range buttons step just one of the two arguments by one: the outer pair the second,
    // the inner pair the first.
    QObject::connect(BtnRange_mm, &QPushButton::clicked, this, [this] { DoRange(0, -1); });
    QObject::connect(BtnRange_m, &QPushButton::clicked, this, [this] { DoRange(-1, 0); });
    QObject::connect(BtnRange_p, &QPushButton::clicked, this, [this] { DoRange(1, 0); });
    QObject::connect(BtnRange_pp, &QPushButton::clicked, this, [this] { DoRange(0, 1); });
}

// RunModal, when set, replaces the blocking exec(). It has to return QDialog codes, because the
// callers compare the result with QDialog::Accepted.
int TGraphicChild::RunDialog(QDialog& dialog) {
    return RunModal ? RunModal(dialog) : dialog.exec();
}

// A dialog offered by the provider wins. If there is no provider or it returns null, the window
// creates its own on first use and keeps it for later calls. Callers get a borrowed pointer and
// must fill the dialog afresh each time, since it may still hold earlier input.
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

// Base 2 is used only when FBaseIndex is exactly 2; every other value means base 1. A counter base
// goes through the dialog here, while a base without any session falls to the sensor branch.
void TGraphicChild::Center() {
    const std::int32_t b = FBaseIndex == 2 ? 2 : 1;
    if (GraphInfo[b].Session && !GraphInfo[b].SensorSession)
        CenterCounter(b, false);
    else
        CenterSensor();
}

// Differs from Center only for counter bases, which take their newest values at once without
// asking. Sensor bases still open the dialog.
void TGraphicChild::BtnCenterClick() {
    const std::int32_t b = FBaseIndex == 2 ? 2 : 1;
    if (GraphInfo[b].Session && !GraphInfo[b].SensorSession)
        CenterCounter(b, true);
    else
        CenterSensor();
}

// Returns the latest values for the base's graphic mode, with channel n at index n - 1. The result
// is empty when the mode is not listed or the data manager is missing or of another type. kind is
// always set, and CenterCounter hands it to the dialog along with the values.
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
        // Evaluated at the plotted X of the current sample level, so level must be a valid index
        // into FPlotX for this base.
        if (phm) phm->GetLastPhaseTrimValues(values, FPlotX[baseNo][static_cast<std::size_t>(level)]);
        break;
    case gmIVCdiff:
        kind = 2;
        if (info.IVCDataManager) {
            TIVC_DataManagement* ivc = info.IVCDataManager;
            // Level 1 gives the short average, level 2 the long one, and any other level the
            // unaveraged differences.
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

// Makes the newest values the channels' centres. With direct false the user can edit them first,
// and cancelling leaves centres and persistence untouched.
void TGraphicChild::CenterCounter(std::int32_t baseNo, bool direct) {
    TGraphInfo& info = GraphInfo[baseNo];
    std::int32_t kind = 0;
    std::vector<double> values = NewestValues(baseNo, kind);
    if (!direct) {
        TFormGraphCenterOVN* dialog = CenterOVNDialog();
        dialog->setWindowTitle(QString::fromStdString(GetModeCaption()));
        TOVN_ChannelData channels = Grid(baseNo)->GetChannelData();
        // In this mode the dialog gets the channel set kept with the session's graphic state
        // instead of the one shown in the grid.
        if (info.GraphicMode == gmIVCdiff) channels = GraphicCounterState(info.Session).IVCChannels;
        dialog->SetSource(info.Session, channels);
        dialog->SetValues(values, kind);
        if (RunDialog(*dialog) != QDialog::Accepted) return;
        // The dialog counts channels from 1, the vector from 0. Only as many values are read back
        // as were handed in.
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = dialog->GetValue(static_cast<int>(i) + 1);
    }
    // Values beyond the last channel that has a scale are dropped.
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
        // Without auto fill, a plain widget would not paint the palette's window colour.
        dialog->ColorPanel->setAutoFillBackground(true);
        dialog->ColorPanel->setPalette(palette);
    }
    dialog->LabelChildCaption->setText(QString::fromStdString(GetModeCaption()));
    // Copied before the dialog opens, because scale refers to the live entry that SetSensorCenter
    // overwrites.
    const double oldValue = scale.AvgValue;
    const std::int32_t oldOffset = scale.OffsetDiv;
    dialog->SetCenter(oldValue);
    dialog->SetOffset(oldOffset);
    if (RunDialog(*dialog) != QDialog::Accepted) return;
    const double value = dialog->GetCenter();
    const std::int32_t offset = dialog->GetOffset();
    // A value that is no number counts as changed.
    const bool changed = !(value == oldValue) || offset != oldOffset;
    // Stored even when nothing changed, which still brings the other channels of the same kind to
    // this centre.
    SetSensorCenter(value, offset);
    if (changed) {
        UpdateAxes();
        Redraw();
    }
}

// Gives the centre to every channel of the same kind as the selected one. Without a device, or
// with kind 0, all channels get it.
void TGraphicChild::SetSensorCenter(double value, std::int32_t offset) {
    const std::int32_t b = FBaseIndex == 2 ? 2 : 1;
    TGraphInfo& info = GraphInfo[b];
    const auto device = info.SensorSession ? info.SensorSession->GetSensorDevice() : nullptr;
    const std::int32_t kind = device ? device->GetChannelKind(info.SelectedChannel) : 0;
    for (std::int32_t i = 1; i <= CChannelDataChannels; ++i) {
        // A kind other than 0 can only have come from a device, so the pointer is not null when it
        // is used here.
        if (kind != 0 && device->GetChannelKind(i) != kind) continue;
        TScaleInfo& scale = info.Scale(i);
        scale.AvgValue = value;
        scale.OffsetDiv = offset;
        // The base lies offset divisions below the centre: value 20, offset 2 and 5 units per
        // division give 10.
        scale.BaseValue = value - offset * info.UnitsPerDiv;
    }
}

// Makes the grid's base the active one, marks its selection and clears the other grid's with 0.
void TGraphicChild::ShowSelection(TOVN_Channels* grid) {
    const bool right = grid == RightChannels;
    FBaseIndex = right ? 2 : 1;
    // Setting a selection can call back into this window, and the handlers return early while
    // Updating is set. The former value is restored instead of false, so an outer guard survives.
    const bool wasUpdating = std::exchange(Updating, true);
    if (right) {
        RightChannels->SetSelectedChannel(CounterBase(GraphInfo[2]) ? -1 : GraphInfo[2].SelectedChannel);
        LeftChannels->SetSelectedChannel(0);
    } else {
        // A sensor base shows its channel. Otherwise the left grid gets -1 when base 2 also has a
        // session, and 0 when it has none.
        LeftChannels->SetSelectedChannel(GraphInfo[1].SensorSession ? GraphInfo[1].SelectedChannel
                                         : GraphInfo[2].Session    ? -1
                                                                   : 0);
        RightChannels->SetSelectedChannel(0);
    }
    Updating = wasUpdating;
    SetLabelColor(Label1, grid->GetColor(grid->GetSelectedChannel()));
    if (TSessionItem* session = GraphInfo[ActiveBase()].Session) SetLabelColor(Label2, session->GetColor());
}

void TGraphicChild::ChannelEnabled(TOVN_Channels* grid, std::int32_t channel, bool on) {
    // Base 1 must have a session even for a change in the right grid, which needs one in base 2 as
    // well.
    if (Updating || !GraphInfo[1].Session || (grid == RightChannels && !GraphInfo[2].Session)) return;
    DebugLine(".ChannelEnabled[" + grid->objectName().toStdString() + "] Channel=" + std::to_string(channel) +
              ", enabled=" + (on ? "True" : "False"));
    ShowSelection(grid);
    if (on) CheckPersistBuffer(ActiveBase());
    // A negative channel still updates selection and persist buffer, but leaves out the redraw.
    if (channel >= 0) Redraw();
}

// A positive n picks that channel, 0 searches for an enabled one, and a negative n keeps the
// current channel and only refreshes labels, scale and axes.
void TGraphicChild::ChannelSelected(TOVN_Channels* grid, std::int32_t n, bool) {
    if (Updating) return;
    const std::int32_t b = grid == RightChannels ? 2 : 1;
    FBaseIndex = b;
    TGraphInfo& info = GraphInfo[b];
    if (!info.Session) return;
    ShowSelection(grid);
    std::int32_t s = info.SelectedChannel;
    if (n == 0) {
        const std::int32_t old = s;
        const std::int32_t count = std::min(info.GetChannelCount(VirtualChannels), CChannelDataChannels);
        // Searches upwards from the current channel, which stays selected if it is on. From 3 with
        // only 5 on, it stops at 5.
        while (s <= count && !grid->GetEnabled(s))
            ++s;
        if (!grid->GetEnabled(s)) {
            // Nothing found above, so the search restarts at 1. From 6 with only 2 on it gives 2;
            // with none on it ends at the old channel again.
            s = 1;
            while (s < old && !grid->GetEnabled(s))
                ++s;
        }
    } else if (n > 0) {
        // On a counter base the lowest enabled channel stays selected, and picking another one
        // switches that one off. With 1 and 3 on, picking 3 turns 3 off and selects 1.
        if (CounterBase(info)) {
            std::int32_t first = 1;
            while (first < grid->GetMaxChannels() && !grid->GetEnabled(first))
                ++first;
            if (first != n) {
                // Keeps ChannelEnabled from reacting to this switch; the redraw at the end covers
                // it.
                const bool wasUpdating = std::exchange(Updating, true);
                grid->SetEnabled(n, false);
                Updating = wasUpdating;
                n = first;
            }
        }
        s = n;
    }
    if (n >= 0) {
        const bool wasUpdating = std::exchange(Updating, true);
        grid->SetSelectedChannel(info.SensorSession ? s : GraphInfo[2].Session ? -1 : 0);
        Updating = wasUpdating;
    }
    // Uses s, not the grid's selection, which may be -1 or 0 on a counter base.
    SetLabelColor(Label1, grid->GetColor(s));
    SetLabelColor(Label2, info.Session->GetColor());
    info.SelectedChannel = s;
    // Each channel has its own division value, so a new selection brings its scale to the whole
    // base before the axes are rebuilt.
    const double divValue = info.Scale(s).DivValue;
    DebugLine(".ChannelSelected(" + grid->objectName().toStdString() + ") FBaseIndex=" + std::to_string(b) +
              ": selected=" + std::to_string(s) + " UnitsPerDiff=" + std::to_string(divValue));
    SetUnitsPerDiv(b, divValue);
    UpdateAxes();
    Redraw();
}

void TGraphicChild::ChannelsPersistEnabled(TOVN_Channels* grid, std::int32_t channel, bool on) {
    DebugLine(".ChannelsPersistEnabled(" + grid->objectName().toStdString() + ") Channel=" +
              std::to_string(channel) + ", enabled=" + (on ? "True" : "False"));
    if (Updating) return;
    // The base follows from the grid, as this handler does not change the active one.
    if (on) CheckPersistBuffer(grid == RightChannels ? 2 : 1);
    Redraw();
}

// Looks up the cell under the pointer. Between cells the channel stays 0, and the name for 0
// becomes the hint.
void TGraphicChild::ChannelsMouseMove(TOVN_Channels* grid, const QPoint& pos) {
    std::int32_t channel = 0;
    for (int row = 0; row < grid->RowCount() && channel == 0; ++row)
        for (int col = 0; col < grid->ColCount(); ++col)
            if (grid->CellRect(col, row).contains(pos)) {
                channel = grid->CellToChannel(col, row);
                break;
            }
    const QString hint = QString::fromStdString(grid->GetChannelData().GetName(channel));
    // Runs on every move, so without this test the hint would be hidden again at each step inside
    // one cell.
    if (hint == grid->toolTip()) return;
    grid->setToolTip(hint);
    // A shown hint would keep the old name until the pointer leaves the grid.
    QToolTip::hideText();
}

void TGraphicChild::EditPersist() {
    // Contents and results both belong to the active base.
    const std::int32_t b = ActiveBase();
    TGraphInfo& info = GraphInfo[b];
    TOVN_Channels* grid = Grid(b);
    TFormPersistSelection* dialog = nullptr;
    if (PersistDialogProvider) dialog = PersistDialogProvider();
    if (!dialog) {
        if (!FOwnPersist) FOwnPersist = std::make_unique<TFormPersistSelection>();
        dialog = FOwnPersist.get();
    }
    dialog->SetSmallLayout(info.GraphicMode == gmIVCdiff);
    // The data manager's own count takes precedence; the base's count serves only when there is
    // none.
    dialog->SetChannelCount(info.DataManager ? info.DataManager->GetChannelCount()
                                             : info.GetChannelCount(VirtualChannels));
    dialog->SetChannels(grid->GetChannelData());
    if (info.Session) {
        QPalette palette = dialog->ColorPanel->palette();
        palette.setColor(QPalette::Window, ColorToQColor(info.Session->GetColor()));
        dialog->ColorPanel->setAutoFillBackground(true);
        dialog->ColorPanel->setPalette(palette);
    }
    dialog->LabelChildCaption->setText(windowTitle());
    dialog->PageControl1->setCurrentWidget(dialog->tsPersist);
    // Up to here only the dialog was filled, so cancelling changes nothing in the grid or the
    // persisted data.
    if (RunDialog(*dialog) != QDialog::Accepted) return;
    for (std::int32_t c = 1; c <= CChannelDataChannels; ++c) {
        if (dialog->ClearPersist->GetEnabled(c)) ClearPersistIntern(b, c);
        // Switched on first: the grid refuses persistence on a channel that is off.
        grid->SetEnabled(c, dialog->ChannelOnOff->GetEnabled(c));
        grid->SetPersist(c, dialog->PersistOnOff->IsPersist(c));
    }
    Redraw();
}
