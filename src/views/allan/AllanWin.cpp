/*
 * Shows the Allan deviation of a counter session's channels as a plot, with controls for scale,
 * min/max display, restart and saving. UpdateDisplay pulls the tau counts from the data manager,
 * and a change in them leads to DrawChannels, which first fits the scale over the enabled channels
 * and then draws them. ScaleClick and UpDownChangingEx keep the up-downs and the plot's manual
 * range in step, while the Updating flag tells program changes from user changes. Stored settings
 * are restored through the same ScaleClick path as a click. SaveFiles writes the picture and a
 * text table under a common base name.
 */
#include "views/allan/AllanWin.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <exception>
#include <fstream>
#include <stdexcept>

#include "components/OVN_AllanPlot.h"
#include "components/OVN_Channels.h"
#include "components/OVN_Colors.h"
#include "core/DateTimeUtils.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Settings.h"
#include "data/PHM_DataManagement.h"
#include "sessions/App_Sessions.h"
#include "views/ChildGridAdapter.h"
#include "views/QTR_ChildRegistry.h"
#include "views/tables/TextWinCounter.h"

namespace {

constexpr TDebugCategory CAllanChildCategory = 1;
// The top range starts one above the bottom range, so a bottom of -20 still has a valid top, -19.
constexpr std::int32_t CTopMin = -19;
constexpr std::int32_t CTopMax = 3;
constexpr std::int32_t CBottomMin = -20;
constexpr std::int32_t CBottomMax = 4;
constexpr int CValueWidth = 11;

// Pads on the left and never cuts: "1.234E-10" has 9 characters and gets 2 spaces at width 11,
// while a longer text is returned whole and shifts its line.
std::string RightAligned(const std::string& text, std::size_t width) {
    if (text.size() >= width) return text;
    return std::string(width - text.size(), ' ') + text;
}

char LogDecimalSeparator() {
    return Settings ? Settings->LogFormatSettings.DecimalSeparator : '.';
}

} // namespace

std::string AllanModeText(std::int32_t mode) {
    switch (mode) {
    case 0:
        return "ADEV[Freq]";
    case 1:
        return "ADEV[PhaseRes]";
    case 2:
        return "ADEV[PhaseDiff]";
    default:
        return {};
    }
}

std::string AllanValueText(double value, char decimalSeparator) {
    return FormatNumberText(decimalSeparator, "%.3E", value);
}

std::string AllanExportBaseName(std::int32_t sessionIndex, TDateTime now) {
    return std::string("ADEV_") + SessionLetter(sessionIndex) + "_" +
           FormatDateTime("yymmdd_hhnnss", now, TFormatSettings{});
}

// Builds one header line and one line per row. The row label is 11 characters long, like
// "Channel/Tau": "Channel  5:" gets a second space, "Channel 12:" does not, so the value columns
// start at the same place.
std::string AllanExportTable(const std::string& tauCaptions, const std::vector<TAllanExportRow>& rows,
                             std::int32_t lastTau, char decimalSeparator) {
    std::string text = "Channel/Tau" + tauCaptions + "\n";
    for (const TAllanExportRow& row : rows) {
        text += (row.Channel < 10 ? "Channel  " : "Channel ") + std::to_string(row.Channel) + ":";
        // The engine's table may be shorter than its last tau claims; never read past it.
        const std::size_t count =
            std::min(row.Values.size(), static_cast<std::size_t>(std::max(lastTau + 1, 0)));
        // lastTau is an index, not a count: 4 allows up to five values, and -1 allows none.
        for (std::size_t t = 0; t < count; ++t)
            text += RightAligned(AllanValueText(row.Values[t], decimalSeparator), CValueWidth);
        text += "\n";
    }
    return text;
}

TAllanChild::TAllanChild(QWidget* owner, std::int32_t index, TSessionItem* session, TChildEvent onEvent)
    : TAllanChildBase(owner, index, session, std::move(onEvent), CAllanChildCategory,
                      "allan graphic window") {
    // Set before AllanFormCreate, because the log lines written from then on begin with this name.
    LogName = "TAllanChild[" + std::to_string(index) + "]";
    // SaveFiles asks this function for the time in its file names, so a fixed clock can be put in
    // its place.
    Now = [] { return DateTimeFromSystemClock(std::chrono::system_clock::now(), true); };
    // The controls must exist first: AllanFormCreate uses the plot, the channel grid and the
    // colour strip without testing them for null.
    BuildControls();
    AllanFormCreate();
}

TAllanChild::~TAllanChild() = default;

void TAllanChild::BuildControls() {
    resize(680, 416);
    setMinimumSize(413, 416);

    ColorPanel = new QFrame(this);
    ColorPanel->setObjectName("ColorPanel");
    ColorPanel->setFixedHeight(8);
    FormLayout->addWidget(ColorPanel);

    auto* middle = new QWidget(this);
    auto* middleLayout = new QHBoxLayout(middle);
    middleLayout->setContentsMargins(0, 0, 0, 0);
    middleLayout->setSpacing(0);
    LeftPanel = new QWidget(middle);
    LeftPanel->setObjectName("LeftPanel");
    LeftPanel->setFixedWidth(36);
    auto* leftLayout = new QVBoxLayout(LeftPanel);
    leftLayout->setContentsMargins(2, 2, 2, 2);
    OVNChannels = new TOVN_Channels(LeftPanel);
    OVNChannels->setObjectName("OVNChannels");
    OVNChannels->SetColRowCount(2, 12);
    OVNChannels->SetCellSize(15);
    OVNChannels->SetChannelFontSize(7);
    OVNChannels->SetOrientation(coVertical);
    OVNChannels->SetMaxChannels(24);
    OVNChannels->MouseClickAction = mcaToggleEnabledPersist;
    OVNChannels->SetSelectedColor1(clRed);
    OVNChannels->SetSelectedColor2(clYellow);
    leftLayout->addWidget(OVNChannels);
    middleLayout->addWidget(LeftPanel);
    Grafik = new TOVN_AllanPlot(middle);
    Grafik->setObjectName("Grafik");
    middleLayout->addWidget(Grafik, 1);
    FormLayout->addWidget(middle, 1);

    BottomPanel = new QWidget(this);
    BottomPanel->setObjectName("BottomPanel");
    BottomPanel->setFixedHeight(49);
    auto* bottom = new QHBoxLayout(BottomPanel);
    bottom->setContentsMargins(4, 0, 4, 2);
    bottom->setSpacing(6);

    // Placed by hand: narrowing the group to the left edge of the first up-down
    // hides both up-downs and their labels.
    gbScale = new QGroupBox("Scale", BottomPanel);
    gbScale->setObjectName("gbScale");
    rbAuto = new QRadioButton("Auto", gbScale);
    rbAuto->setObjectName("rbAuto");
    rbAuto->setGeometry(8, 20, 52, 20);
    rbAuto->setChecked(true);
    rbManual = new QRadioButton("Manual", gbScale);
    rbManual->setObjectName("rbManual");
    rbManual->setGeometry(62, 20, 70, 20);
    auto makeUpDown = [this](const char* name, int min, int max, int left) {
        auto* upDown = new QSpinBox(gbScale);
        upDown->setObjectName(name);
        upDown->setRange(min, max);
        // No handler is connected yet, so this start value does not reach the plot. It lies within
        // both ranges.
        upDown->setValue(-10);
        upDown->setEnabled(false);
        upDown->setGeometry(left, 18, 46, 24);
        return upDown;
    };
    MaxUpDown = makeUpDown("MaxUpDown", CTopMin, CTopMax, 136);
    auto* topLabel = new QLabel("Top", gbScale);
    topLabel->setGeometry(184, 22, 28, 16);
    MinUpDown = makeUpDown("MinUpDown", CBottomMin, CBottomMax, 214);
    auto* bottomLabel = new QLabel("Bottom", gbScale);
    bottomLabel->setGeometry(262, 22, 52, 16);
    gbScale->setFixedWidth(320);
    bottom->addWidget(gbScale);

    auto makeButton = [this](QWidget* parent, const char* name, const char* caption) {
        auto* button = new QPushButton(caption, parent);
        button->setObjectName(name);
        // All buttons made here share one handler, which tells them apart by pointer and not by
        // name.
        connect(button, &QPushButton::clicked, this, [this, button] { ButtonClick(button); });
        return button;
    };
    gbPersist = new QGroupBox("Min/Max", BottomPanel);
    gbPersist->setObjectName("gbPersist");
    auto* persistLayout = new QHBoxLayout(gbPersist);
    persistLayout->setContentsMargins(6, 0, 6, 2);
    btnPersist = makeButton(gbPersist, "btnPersist", "On/Off");
    btnClearPersist = makeButton(gbPersist, "btnClearPersist", "Clear");
    persistLayout->addWidget(btnPersist);
    persistLayout->addWidget(btnClearPersist);
    bottom->addWidget(gbPersist);
    gbSave = new QGroupBox(" ", BottomPanel);
    gbSave->setObjectName("gbSave");
    auto* saveLayout = new QHBoxLayout(gbSave);
    saveLayout->setContentsMargins(6, 0, 6, 2);
    btnSave = makeButton(gbSave, "btnSave", "Save");
    saveLayout->addWidget(btnSave);
    bottom->addWidget(gbSave);
    bottom->addStretch(1);
    btnRestart = makeButton(BottomPanel, "btnRestart", "Restart");
    bottom->addWidget(btnRestart, 0, Qt::AlignBottom);
    FormLayout->addWidget(BottomPanel);
    // The member of this class hides the base class member of the same name, so the base needs its
    // own pointer to the panel.
    TMDIChild::BottomPanel = BottomPanel;

    // clicked is not emitted by setChecked(), so code that checks a radio button must call
    // ScaleClick itself, as ReadSettings does.
    connect(rbAuto, &QRadioButton::clicked, this, [this] { ScaleClick(rbAuto); });
    connect(rbManual, &QRadioButton::clicked, this, [this] { ScaleClick(rbManual); });
    // A spin box reports a value only after it has taken it, so a refusal means setting it back.
    // The last accepted value is kept in position for that purpose.
    auto watch = [this](QSpinBox* upDown, std::int32_t* position) {
        connect(upDown, &QSpinBox::valueChanged, this, [this, upDown, position](int value) {
            // A value set by the program is taken over without a check, so that position stays
            // equal to what the control shows.
            if (Updating) {
                *position = value;
                return;
            }
            if (UpDownChangingEx(upDown, value, value != *position)) {
                *position = value;
                return;
            }
            // Without the flag, setting the old value back would run through the range check as if
            // the user had done it. With top -11 and bottom -12, a step of the top to -12 is
            // refused and the control returns to -11.
            Updating = true;
            upDown->setValue(*position);
            Updating = false;
        });
    };
    watch(MaxUpDown, &FMaxPosition);
    watch(MinUpDown, &FMinPosition);
}

void TAllanChild::AllanFormCreate() {
    Grafik->SetIntervalMs(1000);
    Grafik->SetScale(stAuto);
    FGridAdapter = std::make_unique<TChildGridAdapter>(*OVNChannels);
    // The strip, the grid and the base index are entered before FormCreate, so that the base class
    // finds them there.
    ColorStrips[1] = ColorPanel;
    ChannelGrids[1] = FGridAdapter.get();
    FBaseIndex = 1;
    FormCreate();
    if (Base[1].Session) {
        // The full width is remembered because automatic scaling narrows the group; ScaleClick
        // restores it for manual scaling.
        ScaleGroupWidth = gbScale->width();
        // UpdateDisplay never builds an empty text, since it writes "-" when there are no taus.
        // Clearing the stored text therefore forces a redraw at the next update, even with the
        // same counts.
        Grafik->OnDrawMeasurement = [this](TOVN_AllanPlot*) { TauCountString.clear(); };
    }
}

void TAllanChild::SetIntervalMs(std::int32_t ms) {
    Grafik->SetIntervalMs(ms);
}

void TAllanChild::DataReset() {
    Grafik->ClearPlot();
}

void TAllanChild::UpdateDisplay(TMessageList*) {
    // While a change of base 1 is still pending, or without a session or data manager, there is
    // nothing consistent to draw.
    if (Base[1].Changed || !Base[1].Session || !PHMData) return;
    const std::int32_t count = PHMData->GetChannelCount();
    if (count == 0) {
        Debug(".UpdateDisplay: no channels");
        if (Base[1].Session->GetOpenString() == "none") Grafik->DrawErrorText("no connection");
        return;
    }
    try {
        OVNChannels->SetMaxChannels(count);
    } catch (...) {
        DebugError(".UpdateDisplay Kanalanzahl failed");
        throw;
    }
    TInt64Array taus;
    std::string text;
    try {
        PHMData->GetAllanTauCounts(taus, AllanMode);
        // The counts joined into one text, such as "12 5 2 ", serve as a fingerprint: as long as
        // it stays the same, no new values have arrived and the drawing is skipped.
        for (const std::int64_t n : taus)
            text += std::to_string(n) + " ";
        if (taus.empty()) text = "-";
    } catch (...) {
        DebugError(".UpdateDisplay TauCounts failed");
        throw;
    }
    if (text == TauCountString) return;
    TauCountString = text;
    Debug(".UpdateDisplay TauCountString=" + text);
    // The "-" is remembered first, so the empty state is logged once and not at each update.
    if (taus.empty()) return;
    try {
        DrawChannels(count);
    } catch (...) {
        DebugError(".UpdateDisplay DrawChannels failed");
        throw;
    }
}

// Runs over the channels twice, because the curves share one scale: the first pass collects the
// range of the enabled channels, and only then can the second pass draw them.
void TAllanChild::DrawChannels(std::int32_t count) {
    if (!PHMData) return;
    count = std::clamp(count, 0, static_cast<std::int32_t>(CChannelDataChannels));
    Debug(".DrawChannels Kanalanzahl=" + std::to_string(count));
    Grafik->StartedAt = PHMData->GetAllanStartTime();
    Grafik->BeginMinMax();
    for (int i = 1; i <= count; ++i) {
        if (!OVNChannels->GetEnabled(i)) continue;
        // A channel with min/max display needs the scale range for its stored extremes too; the
        // others need only that of their current values.
        const TIntMinMax range = OVNChannels->IsPersist(i) ? PHMData->GetAllanScaleMinMax(AllanMode, i)
                                                           : PHMData->GetAllanActualScaleMinMax(AllanMode, i);
        Grafik->SetMinMax(range.Index, range.Min, range.Max);
    }
    Grafik->EndMinMax();
    Grafik->BeginDraw();
    for (int i = 1; i <= count; ++i) {
        if (!OVNChannels->GetEnabled(i)) continue;
        TDoubleArray values;
        PHMData->GetAllanLogValues(values, AllanMode, i);
        if (values.empty()) continue;
        Debug(".DrawChannels Kanal=" + std::to_string(i));
        if (OVNChannels->IsPersist(i)) {
            TPersistArray persist;
            PHMData->GetAllanPersist(persist, AllanMode, i);
            // Channel 1 gets the light shade of its colour and the other channels the dark one,
            // which sets the min/max drawing apart from the curve.
            const TColor shade = i == 1 ? OVNChannels->GetLightColor(i) : OVNChannels->GetDarkColor(i);
            // Drawn before the measurement, so that the curve of the same channel comes on top.
            Grafik->DrawPersist(persist, static_cast<std::uint32_t>(shade));
        }
        Grafik->DrawMeasurement(values, static_cast<std::uint32_t>(OVNChannels->GetColor(i)));
    }
    Grafik->EndDraw();
}

void TAllanChild::ScaleClick(QObject* sender) {
    if (sender == rbAuto) {
        Grafik->SetScale(stAuto);
        MaxUpDown->setEnabled(false);
        MinUpDown->setEnabled(false);
        gbScale->setFixedWidth(MaxUpDown->x());
        return;
    }
    if (sender != rbManual) return;
    // On the first switch to manual there is no manual range yet. Starting from the scale now in
    // use keeps the picture from jumping.
    if (Grafik->ManualScale().AnzDekaden == 0)
        Grafik->SetManualScale(Grafik->Scale().PowerMin, Grafik->Scale().PowerMax);
    if (ScaleGroupWidth > 0) gbScale->setFixedWidth(ScaleGroupWidth);
    // Without the flag, the first setValue would overwrite the range still to be shown. With a
    // manual range of -14..-9 and both controls at -10, setting the top to -9 would pass the check
    // and store -10..-9, and the bottom of -14 would be lost.
    Updating = true;
    try {
        MaxUpDown->setValue(Grafik->ManualScale().PowerMax);
        MaxUpDown->setEnabled(true);
        MinUpDown->setValue(Grafik->ManualScale().PowerMin);
        MinUpDown->setEnabled(true);
    } catch (...) {
        // The flag must not stay set after an exception, or later user steps would no longer reach
        // the plot.
        Updating = false;
        throw;
    }
    Updating = false;
    Debug(".ScaleClick manual Position: Max=" + std::to_string(MaxUpDown->value()) +
          ", Min=" + std::to_string(MinUpDown->value()));
    Grafik->SetScale(stManual);
}

// Returns whether the new value may stay. The bottom must lie strictly below the top, so equal
// values are refused; only an accepted value is passed to the plot.
bool TAllanChild::UpDownChangingEx(QObject* sender, std::int32_t newValue, bool stepped) {
    if (Updating || !stepped) return true;
    if (sender == MaxUpDown) {
        if (MinUpDown->value() < newValue) {
            Grafik->SetManualScale(MinUpDown->value(), newValue);
            return true;
        }
        return false;
    }
    if (sender == MinUpDown) {
        if (newValue < MaxUpDown->value()) {
            Grafik->SetManualScale(newValue, MaxUpDown->value());
            return true;
        }
        return false;
    }
    return true;
}

void TAllanChild::ButtonClick(QObject* sender) {
    if (sender == btnPersist) {
        PersistOn = !PersistOn;
        // The switch applies to disabled channels as well, so a channel enabled later already has
        // the common state.
        for (int n = 1; n <= OVNChannels->GetMaxChannels(); ++n)
            OVNChannels->SetPersist(n, PersistOn);
    } else if (sender == btnClearPersist) {
        // Asks the session for its data manager again and does not rely on the stored PHMData.
        TPHM_DataManagement* phm = BasePHM();
        if (!phm) return;
        // Only channels that are enabled and show min/max lose their stored extremes; the others
        // keep theirs.
        for (int n = 1; n <= OVNChannels->GetMaxChannels(); ++n)
            if (OVNChannels->GetEnabled(n) && OVNChannels->IsPersist(n)) phm->ResetAllanPersist(n);
    } else if (sender == btnRestart) {
        if (TPHM_DataManagement* phm = BasePHM()) phm->ResetAllan();
    } else if (sender == btnSave) {
        SaveFiles();
    }
}

void TAllanChild::SaveFiles() {
    std::string folder = Settings ? Settings->GetLogRootFolder() : std::string();
    // The separator is added only to a folder that lacks it. An empty folder stays empty, so the
    // files go to the current working directory.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    // The clock is read once, so the picture and the table carry the same time stamp.
    const std::string path = folder + AllanExportBaseName(Base[1].SessionIndex, Now());
    try {
        std::string error;
        // The picture comes first: if it fails, the exception also skips the table. Without a data
        // manager or channels, the picture alone is the result.
        if (!Grafik->SaveToJpeg(path + ".jpg", error)) throw std::runtime_error(error);
        if (!PHMData) return;
        const std::int32_t count =
            std::min(PHMData->GetChannelCount(), static_cast<std::int32_t>(CChannelDataChannels));
        // The result is used as the index of the last tau and is capped at the highest valid one;
        // a negative result means that there is nothing to list.
        const std::int32_t lastTau = std::min(PHMData->GetAllanTauCount(AllanMode), CAllanTauCount - 1);
        if (count <= 0 || lastTau < 0) return;
        std::string captions;
        // The captions get the same width as the values, so that each tau stands above its column.
        PHMData->GetAllanTauCaptions(captions, AllanMode, CValueWidth, Grafik->IntervalMs());
        std::vector<TAllanExportRow> rows;
        for (int i = 1; i <= count; ++i) {
            if (!OVNChannels->GetEnabled(i)) continue;
            TAllanExportRow row;
            row.Channel = i;
            PHMData->GetAllanValues(row.Values, AllanMode, i);
            rows.push_back(std::move(row));
        }
        const std::string text = AllanExportTable(captions, rows, lastTau, LogDecimalSeparator());
        // Binary mode keeps the line ends as "\n" on Windows too, and an existing file of this
        // name is replaced.
        std::ofstream file(path + ".txt", std::ios::binary | std::ios::trunc);
        if (!file) throw std::runtime_error("cannot create " + path + ".txt");
        file << text;
        // Closing writes out the buffered text, so the check after it also catches errors such as
        // a full disk.
        file.close();
        if (!file) throw std::runtime_error("cannot write " + path + ".txt");
    } catch (const std::exception& e) {
        const std::string message = "Saving image to \"" + path + "\" failed";
        // The log receives the cause from the exception, while the message box names only the
        // path.
        TDebugConf::DebugLogException(LogName + " " + message, e);
        ShowErrorBox(message, "Save Messages");
    }
}

void TAllanChild::UpdateCaption() {
    TSessionItem* session = Base[1].Session;
    if (!session) return;
    // The plot's error text is touched only when the hint changed; an unchanged one is left as it
    // stands.
    if (TakeAllanHint(BasePHM())) {
        if (!AllanModeError.empty())
            Grafik->DrawErrorText(AllanModeError);
        else
            Grafik->ClearErrorText();
    }
    CaptionText =
        BuildChildCaption(session->Index.load(), session->GetFriendlyName(), AllanModeText(AllanMode), Title);
    // CaptionText stays without the number, which is added only to the window title.
    const std::string caption = NumberedCaption(CaptionText, GetSameCaptionNumber());
    setWindowTitle(QString::fromStdString(caption));
    Debug(".UpdateCaption " + caption);
}

void TAllanChild::UpdateSession(std::int32_t baseNo) {
    // KeepSession may have closed the window, so nothing of the session may be used after it
    // returns false. After true, the session pointer is not null.
    if (!KeepSession(baseNo)) return;
    TSessionItem* session = Base[1].Session;
    if (session->GetOpenString() == "none") Grafik->DrawErrorText("no connection");
    Debug(".UpdateSession(1):  Color=" +
          FormatNumberText('.', "%08X", static_cast<unsigned>(session->GetColor())) +
          ", Friendly=" + session->GetFriendlyName());
    TMDIChild::UpdateSession(1);
}

void TAllanChild::ReadSettings(TAppSettings& settings, const std::string& prefix) {
    // Runs first, because the PersistOn state below is read from the channel grid afterwards.
    TMDIChild::ReadSettings(settings, prefix);
    auto readInt = [&](const char* key, std::int32_t defaultValue) {
        return settings.ReadIntegerOr(prefix + key, defaultValue);
    };
    const std::int32_t min = readInt("ScaleMin", 0);
    const std::int32_t max = readInt("ScaleMax", 0);
    const std::int32_t scale = readInt("Scale", 0);
    Debug(".ReadSettings: Scale=" + std::to_string(scale) + ", Max=" + std::to_string(max) +
          ", Min=" + std::to_string(min));
    // A stored 0 stands for a limit that is not set, as SaveSettings writes it, so both values
    // must differ from 0.
    if (min != 0 && max != 0) {
        // A range the up-downs could not show would leave them unable to move.
        if (min < max && min >= CBottomMin && min <= CBottomMax && max >= CTopMin && max <= CTopMax)
            Grafik->SetManualScale(min, max);
        else
            Debug(".ReadSettings: manual range ignored");
    }
    // The manual range was set above, so ScaleClick finds it and does not replace it with the
    // automatic one. A value other than 0 or 1 leaves the scaling as it is.
    if (scale == 0) {
        rbAuto->setChecked(true);
        ScaleClick(rbAuto);
    } else if (scale == 1) {
        rbManual->setChecked(true);
        ScaleClick(rbManual);
    }
    // One enabled channel with min/max display is enough to count as on, so the next press of
    // "On/Off" then switches it off for all shown channels.
    PersistOn = false;
    for (int n = 1; n <= CChannelDataChannels; ++n)
        if (OVNChannels->GetEnabled(n) && OVNChannels->IsPersist(n)) PersistOn = true;
    // Goes through SetAllanMode, so a mode other than the current one also renews the caption and
    // the hint.
    SetAllanMode(settings.ReadIntegerOr(prefix + "AllanMode", AllanMode, 0, 2));
}

void TAllanChild::SaveSettings(TAppSettings& settings, const std::string& prefix) {
    TMDIChild::SaveSettings(settings, prefix);
    // The manual range is saved even while the scale is automatic, so it is there again when the
    // user returns to manual.
    const TAllanYScale& manual = Grafik->ManualScale();
    settings.WriteInteger(prefix + "ScaleMin", manual.HasMin() ? manual.PowerMin : 0);
    settings.WriteInteger(prefix + "ScaleMax", manual.HasMax() ? manual.PowerMax : 0);
    settings.WriteInteger(prefix + "Scale", Grafik->ScaleType() == stManual ? 1 : 0);
    settings.WriteInteger(prefix + "AllanMode", AllanMode);
}

void RegisterAllanView(TChildRegistry& registry) {
    // The window is created without an owner widget; the factory passes on the index, the session
    // and the event handler, and the caller receives the new object.
    registry.SetViewFactory(vtAllan, [](std::int32_t index, TSessionItem* session, TChildEvent onEvent) {
        return new TAllanChild(nullptr, index, session, std::move(onEvent));
    });
}
