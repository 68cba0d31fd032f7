/*
 * Implements the graph window: it builds the plot, channel grids and buttons, and keeps them in
 * step with one or two sessions. Construction runs BuildForm and then FormCreate, which needs the
 * widgets to exist. Session data arrives in Base, is copied into GraphInfo by AssignBaseInfo, and
 * from there decides the plot mode, the data manager, the scales and the captions. UpdateSession
 * is the meeting point for session and mode changes and may close the window when the session no
 * longer fits the mode. Scale changes pass through SetUnitsPerDiv, which keeps the plot axis, the
 * persistence data and the redraw together. The counter state and the screen list come from
 * functions that can be set from outside.
 */
#include "views/graphic/GraphicWin.h"

#include <QCloseEvent>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include <cmath>
#include <cstdio>
#include <utility>

#include "components/OVN_Channels.h"
#include "components/OVN_Colors.h"
#include "components/OVN_Plot.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "data/IVC_DataManagement.h"
#include "data/PHM_DataManagement.h"
#include "sensors/QTR_SensorSession.h"
#include "views/QTR_ChildRegistry.h"
#include "views/graphic/GraphCenterOVNDialog.h"
#include "views/graphic/GraphCenterSensorDialog.h"
#include "views/graphic/PersistSelection.h"

namespace {

constexpr TDebugCategory CGraphicCategory = 3;

// The static lives inside the function, so it is constructed on first use and does not depend on
// the initialisation order of other files. The reference lets the setter replace it.
TGraphicCounterStateFunc& CounterStateFunc() {
    static TGraphicCounterStateFunc func;
    return func;
}

TScreenListFunc& ScreenListFunc() {
    static TScreenListFunc func;
    return func;
}

// The primary screen is put first and then appears again among all screens. With two monitors the
// list has three entries, and FormCreate therefore logs a MonitorCount of 3 - 1 = 2.
std::vector<QRect> ApplicationScreens() {
    std::vector<QRect> result;
    if (QScreen* primary = QGuiApplication::primaryScreen()) result.push_back(primary->geometry());
    for (QScreen* screen : QGuiApplication::screens())
        result.push_back(screen->geometry());
    return result;
}

// Pads to eight upper-case digits, so 255 becomes "000000FF" and a colour or serial number lines
// up in the log.
std::string Hex8(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

const char* BoolText(bool value) {
    return value ? "True" : "False";
}

// Six significant digits, meant for log text: 1234567 becomes "1.23457e+06", so the result is not
// fit for restoring a value.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

TSensorSessionItem* SensorOf(const TGraphInfo& info) {
    return info.SensorSession;
}

// A hold on the device: a lost module may drop the session's own meanwhile.
std::shared_ptr<const TQTR_BaseSensorDevice> DeviceOf(const TGraphInfo& info) {
    return info.SensorSession ? info.SensorSession->GetSensorDevice() : nullptr;
}

QFrame* NewFrame(QWidget* parent, const char* name) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    return frame;
}

QPushButton* NewButton(QWidget* parent, const char* name, const char* caption) {
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(name);
    return button;
}

QLabel* NewStrip(QWidget* parent, const char* name, int height) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFixedHeight(height);
    // Without this the label would not paint its Window colour, and the palette set by
    // SetLabelColor would stay invisible.
    label->setAutoFillBackground(true);
    return label;
}

// A row of buttons between two colour strips; the caller fills the row.
QHBoxLayout* ButtonRow(QFrame* panel, QLabel* above, QLabel* below) {
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(2);
    column->addWidget(above);
    // The stretch of 1 gives the row the height that is left between the two strips of fixed
    // height.
    column->addLayout(row, 1);
    column->addWidget(below);
    return row;
}

void SetupGrid(TOVN_Channels* grid) {
    grid->SetCellSize(15);
    grid->SetChannelFontSize(7);
    grid->SetOrientation(coVertical);
    grid->SetHorizontal(false);
    grid->SetMaxChannels(24);
    // This is the starting behaviour. SetGraphicMode switches the left grid to
    // mcaSelectedToggleEnabled for a sensor, and SetSecondSession switches both grids while a
    // second session is shown.
    grid->MouseClickAction = mcaToggleEnabled;
    grid->SetSelectedColor1(clRed);
    grid->SetSelectedColor2(clYellow);
    grid->SetVisibleMask(0xFFFFFFFFu);
}

// The window follows the plot's size rather than its own: the plot learns its
// new width only once the layout has placed it.
class TGraphicPlot : public TOVN_Plot {
public:
    TGraphicPlot(QWidget* owner, int largestScreenHeight) : TOVN_Plot(owner, largestScreenHeight) {}
    std::function<void()> OnResized;

protected:
    void resizeEvent(QResizeEvent* event) override {
        // The plot handles the event first, so that GetPlotWidth gives the new width when
        // FormResize asks for it from OnResized.
        TOVN_Plot::resizeEvent(event);
        if (OnResized) OnResized();
    }
};

} // namespace

void SetGraphicCounterStateFunc(TGraphicCounterStateFunc func) {
    CounterStateFunc() = std::move(func);
}

// A null session or an unset function yields a default-constructed state, so callers may pass
// OVNSession without testing it first.
TGraphicCounterState GraphicCounterState(TSessionItem* counterSession) {
    if (!counterSession || !CounterStateFunc()) return TGraphicCounterState{};
    return CounterStateFunc()(counterSession);
}

void SetGraphicScreenListFunc(TScreenListFunc func) {
    ScreenListFunc() = std::move(func);
}

// ---------------------------------------------------------------- TGraphInfo

void TGraphInfo::AssignBaseInfo(const TBaseInfo& base) {
    // The base fields are copied first, because the mode choice below reads Session, OVNSession
    // and SensorSession from this object.
    Session = base.Session;
    DataManager = base.DataManager;
    OVNSession = base.OVNSession;
    PHMDataManager = base.PHMDataManager;
    IVCDataManager = base.IVCDataManager;
    SensorSession = base.SensorSession;
    SensorDataManager = base.SensorDataManager;
    const TGraphicCounterState state = GraphicCounterState(OVNSession);
    const bool intervalOnly = Session && (Session->IsCopy || (OVNSession && state.IVCOnly));
    // A counter keeps the interval plot while it has interval data or may still
    // report some: a session just opened (a changed source) has reported nothing
    // yet, and the plot's availability follows its data. One that shows only its
    // phase part has none.
    const bool intervalsKept = OVNSession && (state.HasIVCDiffData || !state.PHMOnly);
    // The first match wins. A copy or an interval-only counter is forced to gmIVCdiff, a sensor to
    // gmSensor. After that, a leftover sensor mode, or an interval mode without intervals, falls
    // back to gmPhase. Any other mode, such as gmFreqRel on a counter with phase data, is kept.
    if (intervalOnly)
        GraphicMode = gmIVCdiff;
    else if (SensorSession)
        GraphicMode = gmSensor;
    else if (GraphicMode == gmSensor || (GraphicMode == gmIVCdiff && !intervalsKept))
        GraphicMode = gmPhase;
    // Both steps depend on GraphicMode and so must follow the choice above.
    ModeDataManager = GetModeDataManager();
    UpdateAvailable();
}

// The result may be null when the session has no manager of that kind; users of ModeDataManager
// test for it.
TDataManagement* TGraphInfo::GetModeDataManager() const {
    if (GraphicMode == gmIVCdiff) return IVCDataManager;
    if (GraphicMode == gmSensor) return DataManager;
    return PHMDataManager;
}

void TGraphInfo::UpdateAvailable() {
    if (!Session) {
        Available = false;
        return;
    }
    if (GraphicMode == gmSensor) {
        // For a sensor it is enough that the manager exists; counter modes below ask for the kind
        // of data they draw.
        Available = SensorDataManager != nullptr;
        return;
    }
    if (!OVNSession) {
        Available = false;
        return;
    }
    const TGraphicCounterState state = GraphicCounterState(OVNSession);
    switch (GraphicMode) {
    case gmFreqAbs:
    case gmFreqRel:
        Available = state.HasFrequencyData;
        break;
    case gmIVCdiff:
        Available = state.HasIVCDiffData;
        break;
    case gmPhaseTheo:
        Available = state.HasPhaseTheoData;
        break;
    // The phase modes other than gmPhaseTheo end up here and share one condition.
    default:
        Available = state.HasPhaseData;
        break;
    }
}

std::int32_t TGraphInfo::GetChannelCount(bool virtualChannels) const {
    // No manager counts as no channels, which makes UpdateSession close a window that shows
    // virtual channels.
    if (!ModeDataManager) return 0;
    return virtualChannels ? ModeDataManager->GetVirtualChannelCount() : ModeDataManager->GetChannelCount();
}

TScaleInfo& TGraphInfo::Scale(std::int32_t channel) {
    // Channels are numbered from 1, and a number out of range falls back to channel 1.
    // SelectedChannel can be 0 when SetSignalIndex finds no channel of the wanted kind, and
    // callers still get a valid reference.
    if (channel < 1 || channel > CChannelDataChannels) channel = 1;
    return Scales[static_cast<std::size_t>(channel - 1)];
}

// ---------------------------------------------------------------- grid adapter

class TGraphicChild::TGridAdapter : public TChildChannelGrid {
public:
    // Borrows the grid, which belongs to its panel. The adapter lets the base class work on the
    // grid through the TChildChannelGrid interface.
    explicit TGridAdapter(TOVN_Channels* grid) : FGrid(grid) {}

    TOVN_ChannelData GetChannelData() const override { return FGrid->GetChannelData(); }
    void TakeColorsIdsNames(const TOVN_ChannelData& data) override {
        TOVN_ChannelData own = FGrid->GetChannelData();
        for (int n = 1; n <= CChannelDataChannels; ++n) {
            own.SetColor(n, data.GetColor(n));
            own.SetId(n, data.GetId(n));
            own.SetName(n, data.GetName(n));
        }
        // The grid's own table is passed both as table and as states, so the channels keep their
        // enabled states while colours, ids and names change.
        FGrid->SetChannelDataWithStates(own, own);
    }
    std::int32_t GetMaxChannels() const override { return FGrid->GetMaxChannels(); }
    void SetMaxChannels(std::int32_t count) override { FGrid->SetMaxChannels(count); }
    void RepaintGrid() override { FGrid->update(); }
    void ReadSettings(TAppSettings& settings, const std::string& prefix) override {
        TOVN_ChannelData data = FGrid->GetChannelData();
        data.ReadStates(settings, prefix);
        // A second, unmodified copy is needed: it supplies colours and names, while the first one,
        // now holding the stored states, supplies the states alone.
        const TOVN_ChannelData own = FGrid->GetChannelData();
        FGrid->SetChannelDataWithStates(own, data);
    }
    void SaveSettings(TAppSettings& settings, const std::string& prefix) override {
        TOVN_ChannelData data = FGrid->GetChannelData();
        data.SaveStates(settings, prefix);
    }

private:
    TOVN_Channels* FGrid;
};

// ---------------------------------------------------------------- TGraphicChild

TGraphicChild::TGraphicChild(QWidget* owner, std::int32_t index, TSessionItem* session, TChildEvent onEvent)
    : TMDIChild(owner, index, session, std::move(onEvent)) {
    // Set before anything is logged, because DebugLine and ErrorLine put this name in front of
    // each message.
    LogName = "TGraphicChild[" + std::to_string(index) + "]";
    ViewText = "Graph";
    // Must precede FormCreate, which looks at GraphInfo[1].SensorSession to decide whether to
    // start in gmSensor.
    GraphInfo[1].AssignBaseInfo(Base[1]);
    for (int b = 1; b <= 2; ++b)
        ResetBase(b);
    DebugLine(".CreateChild FLinuxSpecial=" + std::to_string(FLinuxSpecial));
    // BuildForm creates the grids, adapters and panels that FormCreate hands on to the base class,
    // so the two calls cannot be swapped.
    BuildForm();
    FormCreate();
}

TGraphicChild::~TGraphicChild() {
    FormDestroy();
}

TGraphicChild* TGraphicChild::CreateChild(QWidget* owner, std::int32_t index, TSessionItem* session,
                                          TChildEvent onEvent) {
    return new TGraphicChild(owner, index, session, std::move(onEvent));
}

void TGraphicChild::DebugLine(const std::string& text) const {
    TDebugConf::DebugLog(CGraphicCategory, LogName + text);
}

void TGraphicChild::ErrorLine(const std::string& text) const {
    TDebugConf::DebugLogError(CGraphicCategory, LogName + text);
}

std::string TGraphicChild::BoundsText() const {
    return std::to_string(x()) + "," + std::to_string(y()) + "," + std::to_string(width()) + "," +
           std::to_string(height());
}

void TGraphicChild::BuildForm() {
    QFont font(QStringLiteral("Tahoma"));
    // Sized in pixels like the fixed panel widths below, so the button captions keep their
    // proportion to the panels.
    font.setPixelSize(11);
    setFont(font);
    resize(632, 380);
    // The bottom row holds panels of 154 and 474 pixels, 628 together, so the minimum width of 632
    // still shows both in full.
    setMinimumSize(632, 284);
    setMaximumWidth(2144);

    TopPanel = NewFrame(this, "TopPanel");
    TopPanel->setFixedHeight(8);
    auto* top = new QHBoxLayout(TopPanel);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    ColorPanel = NewFrame(TopPanel, "ColorPanel");
    ColorPanel2 = NewFrame(TopPanel, "ColorPanel2");
    ColorPanel2->setFixedWidth(150);
    // Hidden until SetSecondSession gets a session; until then ColorPanel fills the whole strip.
    ColorPanel2->hide();
    top->addWidget(ColorPanel, 1);
    top->addWidget(ColorPanel2);
    FormLayout->addWidget(TopPanel);

    auto* middle = new QHBoxLayout;
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(0);
    LeftPanel = NewFrame(this, "LeftPanel");
    LeftPanel->setFixedWidth(36);
    LeftChannels = new TOVN_Channels(LeftPanel);
    LeftChannels->setObjectName("LeftChannels");
    SetupGrid(LeftChannels);
    // The grid sizes itself to its cells.
    LeftChannels->move(0, 0);
    // The persistence picture is centred on the tallest screen; FormCreate sets
    // MaxPixelY only later, from the same list.
    int tallest = 0;
    // The primary screen's double entry does not matter for a maximum. With an empty list the
    // height stays 0.
    for (const QRect& r : ScreenListFunc() ? ScreenListFunc()() : ApplicationScreens())
        tallest = std::max(tallest, r.height());
    auto* plot = new TGraphicPlot(this, tallest);
    // FormResize returns early while Base[1] has no session, so resize events are harmless for a
    // window without one.
    plot->OnResized = [this] { FormResize(); };
    Grafik = plot;
    Grafik->setObjectName("Grafik");
    // The plot calls back when it wants the measurement drawn; the window holds the data and does
    // the drawing.
    Grafik->OnDrawMeasurement = [this](TOVN_Plot*) { GrafikDrawMeasurement(); };
    RightPanel = NewFrame(this, "RightPanel");
    RightPanel->setFixedWidth(36);
    RightChannels = new TOVN_Channels(RightPanel);
    RightChannels->setObjectName("RightChannels");
    SetupGrid(RightChannels);
    RightChannels->move(0, 0);
    RightPanel->hide();
    middle->addWidget(LeftPanel);
    middle->addWidget(Grafik, 1);
    middle->addWidget(RightPanel);
    FormLayout->addLayout(middle, 1);

    QFrame* bottom = NewFrame(this, "BottomPanel");
    bottom->setFixedHeight(34);
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(0, 0, 0, 0);
    bottomRow->setSpacing(0);

    BottomPanelLeft = NewFrame(bottom, "BottomPanelLeft");
    BottomPanelLeft->setFixedWidth(154);
    Label3 = NewStrip(BottomPanelLeft, "Label3", 2);
    Label4 = NewStrip(BottomPanelLeft, "Label4", 2);
    QHBoxLayout* leftButtons = ButtonRow(BottomPanelLeft, Label3, Label4);
    BtnGraphClear = NewButton(BottomPanelLeft, "BtnGraphClear", "Clear graph");
    BtnSaveImage = NewButton(BottomPanelLeft, "BtnSaveImage", "Save Image");
    HorzRangePanel = NewFrame(BottomPanelLeft, "HorzRangePanel");
    auto* radios = new QHBoxLayout(HorzRangePanel);
    radios->setContentsMargins(0, 0, 0, 0);
    Radio1 = new QRadioButton(QStringLiteral("1 : 1"), HorzRangePanel);
    Radio1->setObjectName("Radio1");
    Radio1->setChecked(true);
    RadioShort = new QRadioButton(QStringLiteral("1 : 5"), HorzRangePanel);
    RadioShort->setObjectName("RadioShort");
    RadioLong = new QRadioButton(QStringLiteral("1 : 100"), HorzRangePanel);
    RadioLong->setObjectName("RadioLong");
    for (QRadioButton* radio : {Radio1, RadioShort, RadioLong})
        radios->addWidget(radio);
    for (std::int32_t level = 0; level <= 2; ++level)
        QObject::connect((level == 0   ? Radio1
                          : level == 1 ? RadioShort
                                       : RadioLong),
                         &QRadioButton::clicked, this, [this, level] { SetHorizontalScale(level); });
    HorzRangePanel->hide();
    leftButtons->addWidget(BtnGraphClear);
    leftButtons->addWidget(BtnSaveImage);
    leftButtons->addWidget(HorzRangePanel);

    BottomPanelRight = NewFrame(bottom, "BottomPanelRight");
    BottomPanelRight->setFixedWidth(474);
    Label1 = NewStrip(BottomPanelRight, "Label1", 3);
    Label2 = NewStrip(BottomPanelRight, "Label2", 3);
    QHBoxLayout* rightButtons = ButtonRow(BottomPanelRight, Label1, Label2);
    // The leading stretch takes up the spare width and pushes the buttons to the right edge.
    rightButtons->addStretch(1);
    BtnGraphPersist = NewButton(BottomPanelRight, "BtnGraphPersist", "Persist...");
    BtnCenter = NewButton(BottomPanelRight, "BtnCenter", "Center");
    BtnRange_mm = NewButton(BottomPanelRight, "BtnRange_mm", "Range --");
    BtnRange_m = NewButton(BottomPanelRight, "BtnRange_m", "Range -");
    BtnRange_p = NewButton(BottomPanelRight, "BtnRange_p", "Range +");
    BtnRange_pp = NewButton(BottomPanelRight, "BtnRange_pp", "Range ++");
    for (QPushButton* button : {BtnGraphPersist, BtnCenter, BtnRange_mm, BtnRange_m, BtnRange_p, BtnRange_pp})
        rightButtons->addWidget(button);
    ConnectButtons();

    bottomRow->addWidget(BottomPanelLeft);
    bottomRow->addStretch(1);
    bottomRow->addWidget(BottomPanelRight);
    FormLayout->addWidget(bottom);

    // The window owns the adapters here; FormCreate passes plain pointers to them into
    // ChannelGrids. Indices follow the base number, 1 for left and 2 for right.
    FGridAdapters[1] = std::make_unique<TGridAdapter>(LeftChannels);
    FGridAdapters[2] = std::make_unique<TGridAdapter>(RightChannels);
}

void TGraphicChild::FormCreate() {
    TSessionItem* session = Base[1].Session;
    std::string line = ".FormCreate ";
    // A window may be created without a session; the log line then has no session part, and setup
    // stops after the base class call below.
    if (session) {
        line += std::to_string(session->Index.load()) + "/" + BoolText(session->IsCopy);
        if (const std::string friendly = session->GetFriendlyName(); !friendly.empty())
            line += " (" + friendly + ")";
    }
    DebugLine(line + ", Bounds=" + BoundsText());

    ColorStrips[1] = ColorPanel;
    ColorStrips[2] = ColorPanel2;
    ChannelGrids[1] = FGridAdapters[1].get();
    ChannelGrids[2] = FGridAdapters[2].get();
    // Found by its object name, so the name given in BuildForm must stay the same, or this pointer
    // becomes null.
    BottomPanel = findChild<QFrame*>("BottomPanel");
    // The qualified name binds the call to this class, without virtual dispatch. FormCreate runs
    // inside the constructor, where parts of a derived class would not exist yet.
    TGraphicChild::UpdateOptions(0);
    FBaseIndex = 1;
    if (GraphInfo[1].SensorSession) SetGraphicMode(gmSensor);

    TMDIChild::FormCreate();
    // SetGraphicMode above ends in UpdateSession, which can decide to close the window; the rest
    // of the setup would then be wasted.
    if (!Base[1].Session || FClosing) return;

    FAnzX = Grafik->GetPlotWidth();
    // Positions are cleared first, then the scales are set, and only then is the axis told its
    // units, since it takes them from the scale of channel 1.
    for (int b = 1; b <= 2; ++b) {
        ResetBase(b);
        ResetScales(b);
        SetUnitsPerDiv(b, GraphInfo[b].Scale(1).DivValue);
    }

    const std::vector<QRect> screens = ScreenListFunc() ? ScreenListFunc()() : ApplicationScreens();
    MaxPixelX = MaxPixelY = 0;
    for (std::size_t n = 0; n < screens.size(); ++n) {
        const QRect& r = screens[n];
        if (n == 0)
            DebugLine(".FormCreate: Screen Width=" + std::to_string(r.width()) + ", Height=" +
                      std::to_string(r.height()) + ", MonitorCount=" + std::to_string(screens.size() - 1));
        else
            DebugLine(".FormCreate: Monitor[" + std::to_string(n - 1) +
                      "] MonitorNum=" + std::to_string(n - 1) + ", Top=" + std::to_string(r.top()) +
                      ", Left=" + std::to_string(r.left()) + ", Width=" + std::to_string(r.width()) +
                      ", Height=" + std::to_string(r.height()));
        // Width and height are maximised separately. Screens of 1920 x 1080 and 1080 x 1920 give
        // 1920 x 1920, a size that no single screen has, and Mitte becomes 960.
        MaxPixelX = std::max(MaxPixelX, r.width());
        MaxPixelY = std::max(MaxPixelY, r.height());
    }
    Mitte = MaxPixelY / 2;
    Grafik->SetAdjustWidth(20);
    DebugLine(".FormCreate: MaxPixelX=" + std::to_string(MaxPixelX) +
              ", MaxPixelY=" + std::to_string(MaxPixelY) + ", Mitte=" + std::to_string(Mitte));

    if (const auto device = DeviceOf(GraphInfo[1])) {
        Grafik->SetIntervalMs(device->GetIntervalMs());
        // Updating marks changes made by the program rather than by the user. The old value is put
        // back instead of false, so a caller that had already set it keeps its protection.
        const bool wasUpdating = std::exchange(Updating, true);
        LeftChannels->SetSelectedChannel(GraphInfo[1].SelectedChannel);
        Updating = wasUpdating;
    }
    // The upper strip shows the colour of the selected channel, the lower one that of the session;
    // SetSecondSession follows the same split for the right base.
    SetLabelColor(Label1, LeftChannels->GetColor(LeftChannels->GetSelectedChannel()));
    if (TSessionItem* active = GraphInfo[FBaseIndex].Session) SetLabelColor(Label2, active->GetColor());
    DebugLine(".FormCreate FLinuxSpecial=" + std::to_string(FLinuxSpecial));
}

void TGraphicChild::ResetBase(std::int32_t baseNo) {
    // GetSampleLevel can pick level 0, 1 or 2, so the positions of all three have to be reset.
    for (int level = 0; level < 3; ++level) {
        FDataX[baseNo][level] = -1;
        FPlotX[baseNo][level] = 0;
    }
    GraphInfo[baseNo].SelectedChannel = 1;
    GraphInfo[baseNo].LastTimeStamp = -1;
    GraphInfo[baseNo].TimeCountOffset = 0;
}

void TGraphicChild::ResetScales(std::int32_t baseNo) {
    TGraphInfo& info = GraphInfo[baseNo];
    // A device knows centre, unit and range for each of its channels. Without one, a sensor starts
    // at factor 2, exponent -2, and a counter at factor 1, exponent -3.
    if (DeviceOf(info)) {
        ReadDeviceDefaults(baseNo);
    } else {
        const bool sensor = SensorOf(info) != nullptr;
        for (TScaleInfo& scale : info.Scales) {
            scale.AvgValue = 0.0;
            scale.BaseValue = 0.0;
            scale.OffsetDiv = 0;
            scale.SetScale(sensor ? 2 : 1, sensor ? -2 : -3);
        }
    }
    PersistInfo[baseNo].LastRow.fill(-1);
}

void TGraphicChild::SetLabelColor(QLabel* label, TColor color) {
    // A negative colour is taken as no plain colour, and the strip keeps the one it had.
    if (!label || color < 0) return;
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, ColorToQColor(color));
    label->setPalette(palette);
}

TOVN_Channels* TGraphicChild::Grid(std::int32_t baseNo) const {
    // Any number other than 2 gives the left grid, so the result is never tied to a range check.
    return baseNo == 2 ? RightChannels : LeftChannels;
}

bool TGraphicChild::Averaging(std::int32_t baseNo) const {
    const TGraphInfo& info = GraphInfo[baseNo];
    // False for a sensor, which has no counter session to ask.
    return info.OVNSession && GraphicCounterState(info.OVNSession).IsAverageMode;
}

void TGraphicChild::CloseWindow(const std::string& reason, const char* kind) {
    ErrorLine(".UpdateSession: " + reason + kind);
    if (FClosing) return;
    // Set before close(), because events raised by closing can lead back here or into
    // UpdateSession, and both return once it is set.
    FClosing = true;
    close();
    // Deletion waits for the event loop, so the methods still on the call stack can return through
    // a live object. Callers should return at once after CloseWindow.
    deleteLater();
}

void TGraphicChild::ApplyGraphicMode(std::int32_t baseNo, TGraphicMode mode) {
    TGraphInfo& info = GraphInfo[baseNo];
    // The mode comes first: the choice of manager and the availability are both derived from it.
    info.GraphicMode = mode;
    info.ModeDataManager = info.GetModeDataManager();
    info.UpdateAvailable();
}

void TGraphicChild::SetGraphicMode(TGraphicMode mode) {
    const TGraphicModeInfo& modeInfo = GraphicModeInfo(mode);
    if (mode != GraphInfo[1].GraphicMode) DebugLine(std::string(".SetGraphicMode: ") + modeInfo.Name);
    ApplyGraphicMode(1, mode);
    // The interval plot gets 0 instead of a sampling interval, and SetIntervalMs ignores later
    // values in this mode.
    if (mode == gmIVCdiff) Grafik->SetIntervalMs(0);
    // The mode's own scale is applied only while DefaultSettings is set; otherwise the scales
    // already in place stay.
    if (DefaultSettings) {
        DebugLine(".SetGraphicMode: Default Scale(" + std::to_string(modeInfo.DefaultFactor) + "," +
                  std::to_string(modeInfo.DefaultExponent) + ")");
        for (TScaleInfo& scale : GraphInfo[1].Scales)
            scale.SetScale(modeInfo.DefaultFactor, modeInfo.DefaultExponent);
        // Channel 1 is the reference of the differences.
        if (mode == gmIVCdiff) {
            const bool wasUpdating = std::exchange(Updating, true);
            LeftChannels->SetEnabled(1, false);
            Updating = wasUpdating;
        }
        // The axis labels must tell the scale the values are drawn with.
        SetUnitsPerDiv(1, GraphInfo[1].Scale(GraphInfo[1].SelectedChannel).DivValue);
    }
    // The second base takes the same mode, so both match until SetGraphicModeRight or a second
    // sensor session changes it.
    ApplyGraphicMode(2, mode);
    GraphInfo[1].ScaleChannelCount = 1;
    if (mode == gmSensor) {
        LeftChannels->MouseClickAction = mcaSelectedToggleEnabled;
    } else {
        // A sensor keeps the units its device reported for each channel; in the other modes all
        // channels share the unit of the mode.
        for (TScaleInfo& scale : GraphInfo[1].Scales)
            scale.UnitName = modeInfo.UnitName;
    }
    // Comes last, because it checks the new mode against the session, rebuilds captions and axes,
    // and may close the window.
    UpdateSession(1);
}

void TGraphicChild::SetGraphicModeRight(TGraphicMode mode) {
    const TGraphicModeInfo& modeInfo = GraphicModeInfo(mode);
    if (mode != GraphInfo[2].GraphicMode) DebugLine(std::string(".SetGraphicModeRight: ") + modeInfo.Name);
    // Touches the second base alone: unlike SetGraphicMode, it leaves the left scales, the plot's
    // interval and the click behaviour of the grids as they are.
    ApplyGraphicMode(2, mode);
    if (DefaultSettings) {
        DebugLine(".SetGraphicModeRight: Default Scale(" + std::to_string(modeInfo.DefaultFactor) + "," +
                  std::to_string(modeInfo.DefaultExponent) + ")");
        for (TScaleInfo& scale : GraphInfo[2].Scales)
            scale.SetScale(modeInfo.DefaultFactor, modeInfo.DefaultExponent);
        if (mode == gmIVCdiff) {
            const bool wasUpdating = std::exchange(Updating, true);
            RightChannels->SetEnabled(1, false);
            Updating = wasUpdating;
        }
        SetUnitsPerDiv(2, GraphInfo[2].Scale(GraphInfo[2].SelectedChannel).DivValue);
    }
    GraphInfo[2].ScaleChannelCount = 1;
    if (mode != gmSensor) {
        for (TScaleInfo& scale : GraphInfo[2].Scales)
            scale.UnitName = modeInfo.UnitName;
    }
    UpdateSession(2);
}

std::string TGraphicChild::GetModeCaption() {
    if (!GraphInfo[1].Session) return {};
    // The caption follows the base that the range buttons act on, which is the second one once a
    // second session is shown.
    const std::int32_t b = FBaseIndex == 2 ? 2 : 1;
    TSessionItem* session = GraphInfo[b].Session;
    if (!session) return {};
    return GraphicModeCaption(GraphInfo[b].GraphicMode, Averaging(b), SessionLetter(session->Index.load()),
                              session->GetFriendlyName());
}

std::string TGraphicChild::GetAxisCaption(std::int32_t baseNo) {
    if (baseNo < 1 || baseNo > 2 || !GraphInfo[baseNo].Session) return {};
    // A session without a counter part is labelled as a sensor, whatever mode is set.
    if (!GraphInfo[baseNo].OVNSession) return "Sensor";
    return GraphicAxisText(GraphInfo[baseNo].GraphicMode, Averaging(baseNo));
}

void TGraphicChild::UpdateCaption() {
    TSessionItem* first = GraphInfo[1].Session;
    if (!first) return;
    // A title given by the user replaces the generated text. Otherwise a session with letter A and
    // friendly name Lab gives "[A: Lab] Graph: " followed by the axis text; without a friendly
    // name it is "[A] Graph: ".
    if (!Title.empty()) {
        CaptionText = Title;
        ImageName = GraphicImageName(Title, ' ', "", "");
    } else {
        const char letter = SessionLetter(first->Index.load());
        const std::string friendly = first->GetFriendlyName();
        CaptionText = std::string("[") + letter + (friendly.empty() ? "" : ": " + friendly) + "] Graph";
        if (VirtualChannels) {
            TSessionItem* counter = GraphInfo[1].OVNSession ? GraphInfo[1].OVNSession : first;
            CaptionText += " " + counter->VirtualDescription;
        }
        const std::string axis = GetAxisCaption(1);
        CaptionText += ": " + axis;
        ImageName = GraphicImageName("", letter, friendly, axis);
    }
    // The second session is appended to a user's title as well, so the caption names it in both
    // cases. ImageName does not take it up.
    if (TSessionItem* second = GraphInfo[2].Session) {
        const std::string friendly = second->GetFriendlyName();
        CaptionText += std::string(" + [") + SessionLetter(second->Index.load()) +
                       (friendly.empty() ? "" : ": " + friendly) + "] " + GetAxisCaption(2);
    }
    // CaptionText must be complete here, as the number that tells equal captions apart is added to
    // the finished text.
    setWindowTitle(QString::fromStdString(NumberedCaption(CaptionText, GetSameCaptionNumber())));
    GraphInfo[1].UpdateAvailable();
    GraphInfo[2].UpdateAvailable();
}

bool TGraphicChild::IsIntervalBase(std::int32_t baseNo) {
    if (baseNo < 1 || baseNo > 2) return false;
    return GraphInfo[baseNo].Session && GraphInfo[baseNo].GraphicMode == gmIVCdiff;
}

std::int32_t TGraphicChild::GetSampleLevel() const {
    const TGraphicMode mode = GraphInfo[1].GraphicMode;
    // Horizontal scaling applies to gmIVCdiff and gmPhaseTheo; other modes use level 0 whatever
    // HScale says. Larger values are capped, so an HScale of 3 gives level 2. The mode of base 1
    // decides for both bases.
    return (mode == gmIVCdiff || mode == gmPhaseTheo) ? std::min<std::int32_t>(HScale, 2) : 0;
}

void TGraphicChild::SetIntervalMs(std::int32_t ms) {
    if (GraphInfo[1].GraphicMode == gmIVCdiff) return;
    const std::int32_t old = IntervalMs;
    IntervalMs = ms;
    DebugLine(".SetIntervalMs: " + std::to_string(ms));
    // IntervalMs keeps the device's interval, while the plot gets the time between plotted points:
    // with 100 ms and a factor of 5 it is told 500 ms.
    std::int32_t factor = 1;
    if (HScale > 0 && GraphInfo[1].ModeDataManager)
        factor = GraphInfo[1].ModeDataManager->GetScaleFactor(std::min<std::int32_t>(HScale, 2));
    Grafik->SetIntervalMs(factor * IntervalMs);
    // Persistence data gathered at the old interval would not match the new time axis. An
    // unchanged value must not wipe it, hence the comparison.
    if (old != IntervalMs) {
        DebugLine(".SetIntervalMs changed: old=" + std::to_string(old) +
                  " new=" + std::to_string(IntervalMs) + " -> clear persist");
        ClearPersist(1, 0);
    }
}

void TGraphicChild::DoRange(std::int32_t diff, std::int32_t decades) {
    const std::int32_t b = FBaseIndex == 2 ? 2 : 1;
    TGraphInfo& info = GraphInfo[b];
    DebugLine(".DoRange(" + std::to_string(b) + "): Diff=" + std::to_string(diff) +
              ", Faktor=" + std::to_string(decades));
    // The step starts from the selected channel, and the result is given to the others too, so
    // channels that had different scales end up with the same one.
    const TScaleInfo& selected = info.Scale(info.SelectedChannel);
    const TRangeScale next =
        StepRange(info.GraphicMode, TRangeScale{selected.DivFactor, selected.DivExponent}, diff, decades);
    // Outside sensor mode the device stays null, which switches off the test of kinds below, and
    // all channels take the new scale.
    const auto device = info.GraphicMode == gmSensor ? DeviceOf(info) : nullptr;
    const std::int32_t kind = device ? device->GetChannelKind(info.SelectedChannel) : 0;
    for (int n = 1; n <= CChannelDataChannels; ++n) {
        // Sensor channels of other kinds measure other quantities.
        if (device && device->GetChannelKind(n) != kind) continue;
        info.Scale(n).SetScale(next.Factor, next.Exponent);
    }
    DebugLine(".DoRange(" + std::to_string(b) + "): RangeDiff=" + std::to_string(next.Factor) +
              ", RangeFaktor=" + std::to_string(next.Exponent));
    SetUnitsPerDiv(b, info.Scale(info.SelectedChannel).DivValue);
}

void TGraphicChild::SetUnitsPerDiv(std::int32_t baseNo, double value) {
    if (baseNo < 1 || baseNo > 2) return;
    // The plot is told even when the value is unchanged, because its axis may not hold it yet; the
    // costly steps below are skipped in that case.
    Grafik->SetAxisUnitsPerDiv(baseNo, value);
    TGraphInfo& info = GraphInfo[baseNo];
    if (value == info.UnitsPerDiv) return;
    DebugLine(".SetUnitsPerDiv(" + std::to_string(baseNo) + "): " + Number(value));
    info.UnitsPerDiv = value;
    // Without a data manager there is nothing drawn that could be out of date, so storing the
    // value is enough. Otherwise persistence data drawn with the old scale has to go before the
    // redraw.
    if (Base[baseNo].DataManager) {
        ClearPersist(baseNo, 0);
        UpdateAxes();
        Redraw();
    }
}

void TGraphicChild::UpdateAxes() {
    for (int b = 1; b <= 2; ++b) {
        TGraphInfo& info = GraphInfo[b];
        // Scale() turns a SelectedChannel of 0 into channel 1, so an axis gets its texts even when
        // no channel is selected.
        const TScaleInfo& scale = info.Scale(info.SelectedChannel);
        Grafik->SetAxisColor(b, static_cast<std::uint32_t>(Grid(b)->GetColor(info.SelectedChannel)));
        Grafik->SetAxisCaption(b, scale.UnitName);
        // The exponent display is switched on for gmFreqRel and off for the rest; the next line
        // likewise centres the axis on BaseValue for sensors alone.
        Grafik->SetAxisExponent(b, info.GraphicMode == gmFreqRel);
        Grafik->SetAxisCenter(b, info.GraphicMode == gmSensor, scale.BaseValue);
    }
}

void TGraphicChild::SetSignalIndex(std::int32_t baseNo, std::int32_t kind) {
    if (baseNo < 1 || baseNo > 2 || kind < 1 || kind > 5) return;
    TGraphInfo& info = GraphInfo[baseNo];
    DebugLine(".SetSignalIndex: base=" + std::to_string(baseNo) + ", Value=" + std::to_string(kind));
    info.SignalIndex = kind;
    const auto device = DeviceOf(info);
    if (!device) {
        info.SignalPending = true;
        info.SignalName = "Signal_" + std::to_string(kind);
        return;
    }
    info.SignalPending = false;
    info.SignalName = device->GetKindName(kind);
    TOVN_Channels* grid = Grid(baseNo);
    // The device's count is limited to the size of the channel table, so a larger or negative
    // count cannot lead outside it.
    grid->SetMaxChannels(std::clamp(device->ChannelCount.load(), 0, CChannelDataChannels));
    const bool wasUpdating = std::exchange(Updating, true);
    // The first channel of the wanted kind becomes the selected one. With kinds 1, 2, 2, 1 and
    // kind 2, channels 2 and 3 are enabled and channel 2 is selected. If none matches, it stays 0.
    info.SelectedChannel = 0;
    for (int n = 1; n <= grid->GetMaxChannels(); ++n) {
        const bool ofKind = device->GetChannelKind(n) == kind;
        grid->SetEnabled(n, ofKind);
        if (ofKind && info.SelectedChannel == 0) info.SelectedChannel = n;
    }
    if (DefaultSettings) {
        // The centre is set for each channel of the device, not just those of the chosen kind, so
        // the values are ready when the user enables others.
        for (int n = 1; n <= std::clamp(device->ChannelCount.load(), 0, CChannelDataChannels); ++n)
            info.Scale(n).AvgValue = device->GetSignalInfo(device->GetChannelKind(n)).DefaultCenter;
    }
    grid->SetSelectedChannel(info.SelectedChannel);
    Updating = wasUpdating;
    const double value = info.Scale(info.SelectedChannel).DivValue;
    DebugLine(".SetSignalIndex: base=" + std::to_string(baseNo) + ", SelectedChannel=" +
              std::to_string(info.SelectedChannel) + ", UnitsPerDiff=" + Number(value));
    // Follows the selection, because the axis shows the scale of the selected channel.
    SetUnitsPerDiv(baseNo, value);
    UpdateAxes();
}

void TGraphicChild::ReadDeviceDefaults(std::int32_t baseNo) {
    TGraphInfo& info = GraphInfo[baseNo];
    const auto device = DeviceOf(info);
    if (!device) {
        ErrorLine(".ReadDeviceDefaults base=" + std::to_string(baseNo) + " Device missing");
        return;
    }
    DebugLine(".ReadDeviceDefaults base=" + std::to_string(baseNo));
    // Runs over the whole table rather than the device's channel count, so entries beyond that
    // count hold no older scale either.
    for (int n = 1; n <= CChannelDataChannels; ++n) {
        const TSensorSignalInfo signal = device->GetSignalInfo(device->GetChannelKind(n));
        TScaleInfo& scale = info.Scale(n);
        scale.AvgValue = signal.DefaultCenter;
        scale.BaseValue = signal.DefaultCenter;
        scale.OffsetDiv = 0;
        scale.UnitName = signal.UnitName;
        scale.SetScale(signal.DefaultFactor, signal.DefaultExponent);
    }
    // Records that the scales came from the device. The value 2 stands for stored scales, which
    // SetSecondSession does not overwrite for the session they belong to.
    info.ScaleSource = 1;
}

void TGraphicChild::ReadDeviceUnitName(std::int32_t baseNo) {
    TGraphInfo& info = GraphInfo[baseNo];
    const auto device = DeviceOf(info);
    if (!device) {
        ErrorLine(".ReadDeviceUnitName base=" + std::to_string(baseNo) + " Device missing");
        return;
    }
    DebugLine(".ReadDeviceUnitName base=" + std::to_string(baseNo));
    // Replaces the unit names alone and leaves factors and centres untouched, unlike
    // ReadDeviceDefaults.
    for (int n = 1; n <= CChannelDataChannels; ++n)
        info.Scale(n).UnitName = device->GetSignalInfo(device->GetChannelKind(n)).UnitName;
}

void TGraphicChild::SetSecondSession(TSessionItem* session) {
    // The base class goes first, since AssignBaseInfo below copies from Base[2]. A null session
    // takes the second base away again.
    TMDIChild::SetSecondSession(session);
    TGraphInfo& second = GraphInfo[2];
    second.AssignBaseInfo(Base[2]);
    SensorOnCounter = false;
    ColorPanel2->setVisible(session != nullptr);
    RightPanel->setVisible(session != nullptr);
    if (session) {
        QPalette palette = ColorPanel2->palette();
        palette.setColor(QPalette::Window, ColorToQColor(session->GetColor()));
        ColorPanel2->setPalette(palette);
        ColorPanel2->setAutoFillBackground(true);

        // True when the session is the one the stored settings were saved with. Its enabled
        // states, selected channel and scales are then kept; any other session starts from its own
        // table and defaults.
        const bool stored = SecondSessionIndex == session->Index.load();
        const TOVN_ChannelData& table = VirtualChannels ? session->VirtualChannels : session->Channels;
        if (stored) {
            // A copy: the grid overwrites its own table before it reads the states.
            const TOVN_ChannelData states = RightChannels->GetChannelData();
            RightChannels->SetChannelDataWithStates(table, states);
        } else {
            RightChannels->SetChannelData(table);
        }
        LeftChannels->MouseClickAction = mcaSelectedToggleEnabled;
        RightChannels->MouseClickAction = mcaSelectedToggleEnabled;
        // From now on the range buttons and the mode caption refer to the second session.
        FBaseIndex = 2;
        // Both bases start over, not just the new one, so that the two curves begin from the same
        // state.
        for (int b = 1; b <= 2; ++b) {
            for (int level = 0; level < 3; ++level) {
                FDataX[b][level] = -1;
                FPlotX[b][level] = 0;
            }
            GraphInfo[b].LastTimeStamp = -1;
        }
        // Each base takes the other one's stamp count: with 100 stamps on the left and 40 on the
        // right, the left offset is 40 and the right 100. The cast yields null for a manager of
        // another type or a missing one, and the offset then stays as it was.
        if (auto* phm = dynamic_cast<TPHM_DataManagement*>(second.ModeDataManager))
            GraphInfo[1].TimeCountOffset = phm->GetTimeStampCount();
        if (auto* phm = dynamic_cast<TPHM_DataManagement*>(GraphInfo[1].ModeDataManager))
            second.TimeCountOffset = phm->GetTimeStampCount();
        ZoomCarry = ZoomTime = 0;
        FFirstZoomIndex = 0;
        ZoomColumnDue = true;
        if (!stored) {
            second.SelectedChannel = 1;
            // Stored scales belong to the session stored with them.
            if (second.ScaleSource == 2) second.ScaleSource = 0;
        }
        // By now a 2 can only mean scales stored for this very session. In the other cases they
        // are filled from the device or from the fixed defaults, as in ResetScales.
        if (second.ScaleSource != 2) {
            if (DeviceOf(second)) {
                ReadDeviceDefaults(2);
            } else {
                const bool sensor = second.SensorSession != nullptr;
                for (TScaleInfo& scale : second.Scales) {
                    scale.AvgValue = scale.BaseValue = 0.0;
                    scale.OffsetDiv = 0;
                    scale.UnitName.clear();
                    scale.SetScale(sensor ? 2 : 1, sensor ? -2 : -3);
                }
            }
        }
        SetUnitsPerDiv(2, second.Scale(second.SelectedChannel).DivValue);
        PersistInfo[2].LastRow.fill(-1);
        const bool wasUpdating = std::exchange(Updating, true);
        // A counter gets -1 as the grid's selection, but GraphInfo keeps its SelectedChannel,
        // which still decides the scale and the axis colour.
        RightChannels->SetSelectedChannel(second.SensorSession ? second.SelectedChannel : -1);
        LeftChannels->SetSelectedChannel(GraphInfo[1].SensorSession ? GraphInfo[1].SelectedChannel : -1);
        Updating = wasUpdating;
        SetLabelColor(Label1, RightChannels->GetColor(second.SelectedChannel));
        SetLabelColor(Label2, session->GetColor());
        // The stored index is dropped once another session has taken the place, so its settings
        // are not claimed by it later.
        if (!stored) SecondSessionIndex = -1;
    } else {
        FBaseIndex = 1;
        const bool wasUpdating = std::exchange(Updating, true);
        if (GraphInfo[1].SensorSession) {
            LeftChannels->MouseClickAction = mcaSelectedToggleEnabled;
            LeftChannels->SetSelectedChannel(GraphInfo[1].SelectedChannel);
        } else {
            // Back to a single counter: clicks toggle channels again and the selection is cleared.
            // A sensor keeps its selected channel, as its axis depends on it.
            LeftChannels->MouseClickAction = mcaToggleEnabled;
            LeftChannels->SetSelectedChannel(0);
        }
        Updating = wasUpdating;
    }
    if (second.OVNSession) {
        TMDIChild::UpdateSession(2);
        // Serial numbers matter only between two counters. The flag is raised first, and
        // TestSerialNumbers lowers it straight away if both numbers are already known.
        SerialUnknown = GraphInfo[1].OVNSession != nullptr;
        TestSerialNumbers();
    }
    if (second.SensorSession) {
        SensorOnCounter = GraphInfo[1].SensorSession == nullptr;
        // AssignBaseInfo may have chosen gmIVCdiff for a copied session; a sensor is drawn in
        // gmSensor with its general data manager in any case.
        second.GraphicMode = gmSensor;
        second.ModeDataManager = second.DataManager;
    }
    UpdateAxes();
    UpdateCaption();
    Grafik->SetRightAxis(session != nullptr);
    // Read after the right axis is switched, because that can change the width left for the
    // curves.
    FAnzX = Grafik->GetPlotWidth();
    DebugLine(".SetSecondSession FAnzX=" + std::to_string(FAnzX));
    DataReset();
}

void TGraphicChild::TestSerialNumbers() {
    TSessionItem* first = GraphInfo[1].OVNSession;
    TSessionItem* second = GraphInfo[2].OVNSession;
    if (!first || !second) return;
    const std::int32_t s1 = first->GetSerialNumber();
    const std::int32_t s2 = second->GetSerialNumber();
    // -1 means that a counter has not reported its number yet. SerialUnknown then stays set, so
    // the test can be repeated later.
    if (s1 == -1 || s2 == -1) return;
    // Equal numbers mean the same device, so the curves are matched by time stamp; different
    // numbers mean separate devices, matched by time count. Exactly one of the two flags is set
    // afterwards.
    FSameTimestampsNeeded = s1 == s2;
    SerialUnknown = false;
    DebugLine(".SetSecondSession SerialNumber=" + Hex8(static_cast<std::uint32_t>(s1)) + "/" +
              Hex8(static_cast<std::uint32_t>(s2)) +
              ", SameTimestampsNeeded=" + BoolText(FSameTimestampsNeeded));
    FSameTimeCountNeeded = !FSameTimestampsNeeded;
}

void TGraphicChild::UpdateSession(std::int32_t baseNo) {
    if (baseNo < 1 || baseNo > 2 || FClosing) return;
    TBaseInfo& base = Base[baseNo];
    TGraphInfo& info = GraphInfo[baseNo];
    bool sourceChanged = false;
    if (base.SessionChanged) {
        if (baseNo == 1 || base.Session) {
            // Worked out here but acted on near the end, after captions, colours and axes have
            // been brought up to date.
            sourceChanged = base.Session && base.OpenString != base.Session->GetOpenString();
            base.ClearChanged();
            // These two tests must come before AssignBaseInfo, which would quietly switch the mode
            // to suit the new session instead of closing the window.
            if (info.GraphicMode == gmSensor && !base.SensorSession) {
                CloseWindow("not a Sensor", " -> close graphic window");
                return;
            }
            if (info.GraphicMode != gmSensor && !base.OVNSession) {
                CloseWindow("not a OVNSession", " -> close graphic window");
                return;
            }
            info.AssignBaseInfo(base);
        } else {
            base.ClearChanged();
            // The second session is gone: keep no reference to it.
            info.AssignBaseInfo(base);
        }
    }
    TSessionItem* session = info.Session;
    // Normal for base 2 while no second session is shown.
    if (!session) return;
    if (info.OVNSession) {
        const TGraphicCounterState state = GraphicCounterState(info.OVNSession);
        // A counter can turn out to deliver only phase or only interval data. A window in the
        // other mode would stay empty, so it is closed.
        if (state.PHMOnly && info.GraphicMode == gmIVCdiff) {
            CloseWindow("PHM only", " -> close IVC window");
            return;
        }
        if (state.IVCOnly && info.GraphicMode != gmIVCdiff) {
            CloseWindow("IVC only", " -> close PHM window");
            return;
        }
    }
    if (VirtualChannels && info.GetChannelCount(true) == 0) {
        CloseWindow("no more virtual channels", " -> close PHM window");
        return;
    }
    if (baseNo == 1 && info.ModeDataManager) {
        // The buttons show the factors of the actual data manager: a factor of 10 at level 1
        // changes the text to "1 : 10". Base 1 alone decides, as it does in GetSampleLevel.
        RadioShort->setText(
            QString::fromStdString("1 : " + std::to_string(info.ModeDataManager->GetScaleFactor(1))));
        RadioLong->setText(
            QString::fromStdString("1 : " + std::to_string(info.ModeDataManager->GetScaleFactor(2))));
    }
    const std::string b = std::to_string(baseNo);
    DebugLine(".UpdateSession(" + b + "):  Color=" + Hex8(static_cast<std::uint32_t>(session->GetColor())) +
              ", Friendly=" + session->GetFriendlyName());
    // Runs before the block below, so that the interval colours and names are the last ones
    // written to the grid.
    TMDIChild::UpdateSession(baseNo);
    if (info.GraphicMode == gmIVCdiff && info.OVNSession) {
        DebugLine(".UpdateSession(" + b + "): GraphicMode = gmIVCdiff -> change ChannelColor/Name");
        const TGraphicCounterState state = GraphicCounterState(info.OVNSession);
        TOVN_Channels* grid = Grid(baseNo);
        TOVN_ChannelData data = grid->GetChannelData();
        for (int n = 1; n <= CChannelDataChannels; ++n) {
            data.SetColor(n, state.IVCChannels.GetColor(n));
            data.SetName(n, state.IVCChannels.GetName(n));
        }
        // The same table is passed twice, so the enabled states the grid had are kept along with
        // the new colours and names.
        grid->SetChannelDataWithStates(data, data);
        grid->update();
    }
    UpdateCaption();
    UpdateAxes();
    if (sourceChanged) {
        DebugLine(".UpdateSession(" + b + ") source changed -> ClearGraph");
        // Data from the old source must not run on into the curve of the new one. The positions
        // set to 0 afterwards are those of this base alone.
        ClearGraph();
        for (int level = 0; level < 3; ++level)
            FDataX[baseNo][level] = 0;
    }
    if (session->GetOpenString() == "none") {
        DebugLine(".UpdateSession(" + b + ") no connection");
        Grafik->DrawMessage(baseNo, "no connection");
    }
    Redraw();
}

void TGraphicChild::SetInactiveChild() {
    DebugLine(".SetInactiveChild Width=" + std::to_string(width()) + ", Height=" + std::to_string(height()));
}

void TGraphicChild::SetAdjustWidth256(bool value) {
    FAdjustWidth256 = value;
    // The plot width may change with this setting, so FAnzX is read again afterwards, and the
    // graph is cleared because its columns were laid out for the old width.
    Grafik->SetAdjustWidth(value ? 256 : 20);
    FAnzX = Grafik->GetPlotWidth();
    ClearGraph();
}

void TGraphicChild::FormResize() {
    DebugLine(".FormResize: Bounds=" + BoundsText());
    // Resize events can arrive before a session is set, and there is nothing to fit to the new
    // width then.
    if (!Base[1].Session) return;
    const std::int32_t old = FAnzX;
    FAnzX = Grafik->GetPlotWidth();
    DebugLine(".FormResize: alt FanzX=" + std::to_string(old) + ", neu=" + std::to_string(FAnzX));
    const std::int32_t level = GetSampleLevel();
    // If the drawing position of either base lies beyond the new width, both move to four fifths
    // of it, which keeps them together. With a position of 600 and a new width of 500, both
    // continue at 400.
    if (FAnzX < FPlotX[1][level] || FAnzX < FPlotX[2][level]) {
        // Rounding halves to even, as the plot's column arithmetic expects.
        const auto plotX = static_cast<std::int32_t>(std::nearbyint(FAnzX * 0.8));
        DebugLine(".FormResize: Fenster wird schmaler als FPlotX=" + std::to_string(FPlotX[1][level]) + "/" +
                  std::to_string(FPlotX[2][level]) + " -> neu PlotX=" + std::to_string(plotX));
        FPlotX[1][level] = FPlotX[2][level] = plotX;
    }
    Redraw();
    DebugLine(".FormResize END");
}

void TGraphicChild::FormDestroy() {
    DebugLine(".FormDestroy");
    for (TPersistInfo& persist : PersistInfo) {
        // Releases the collected persistence columns of each entry, after which the stamps are
        // touched to mark the content as changed.
        for (auto& columns : persist.Columns)
            columns.clear();
        persist.Stamps.TouchAll();
    }
}

void TGraphicChild::showEvent(QShowEvent* event) {
    TMDIChild::showEvent(event);
    DebugLine(".FormShow");
    // The pointer is tested because a show event may reach the window before the plot exists.
    if (Grafik) Grafik->update();
}

void TGraphicChild::changeEvent(QEvent* event) {
    // Activation is logged and nothing else; each event, this one included, goes on to the base
    // class.
    if (event->type() == QEvent::ActivationChange)
        DebugLine(std::string(isActiveWindow() ? ".FormActivate" : ".FormDeactivate") +
                  " Bounds=" + BoundsText());
    TMDIChild::changeEvent(event);
}

void TGraphicChild::closeEvent(QCloseEvent* event) {
    DebugLine(".FormClose: Width=" + std::to_string(width()) + ", Height=" + std::to_string(height()));
    TMDIChild::closeEvent(event);
}

void RegisterGraphicView(TChildRegistry& registry) {
    // The registry gets a function rather than a class, so it can open graph windows without
    // knowing TGraphicChild. The owner passed is null, and the event callback is moved into the
    // new window.
    registry.SetViewFactory(vtGraphic, [](std::int32_t index, TSessionItem* session, TChildEvent onEvent) {
        return TGraphicChild::CreateChild(nullptr, index, session, std::move(onEvent));
    });
}
