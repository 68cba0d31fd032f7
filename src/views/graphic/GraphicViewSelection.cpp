/*
 * Lets the user pick one or two sessions, the kind of data, the channels and the mode for a
 * graphic window. FillSources supplies the sessions; SetNewWindow has to precede
 * SetChannelSelection, whose preset mode it would clear, and SetSessions comes after both. Changes
 * of session or kind run through SetSession and PHM_IVC_Click, which fill the grids, lay the
 * dialog out again and decide whether Ok is enabled. Both sides keep their state in Sides; the
 * flags Updating and FillingRight stop handlers from answering the dialog's own changes. The
 * getters read the controls after Ok.
 */
#include "views/graphic/GraphicViewSelection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>

#include "components/OVN_Channels.h"
#include "components/OVN_Colors.h"
#include "core/QTR_Messages.h"
#include "data/IVC_DataManagement.h"
#include "data/PHM_DataManagement.h"
#include "sessions/QTR_CounterSession.h"

namespace {

constexpr int CClientWidth = 442;
constexpr int CSideX[2] = {10, 224};
constexpr int CGridTop = 20;
constexpr int CButtonHeight = 25;
// Scrambler settings "Trim" and "used" leave a trimmed phase to plot.
constexpr std::uint8_t CScramblerTrim = 2;

void SetPanelColor(QLabel* panel, TColor color) {
    QPalette p = panel->palette();
    p.setColor(QPalette::Window, ColorToQColor(color, p));
    panel->setPalette(p);
}

QRadioButton* Radio(QWidget* parent, const char* name, const char* text) {
    auto* b = new QRadioButton(QString::fromUtf8(text), parent);
    b->setObjectName(name);
    return b;
}

QPushButton* Button(QWidget* parent, const char* name, const char* text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->resize(50, CButtonHeight);
    return b;
}

// The tag is the side, 1 or 2: it picks the x position here and tells EnableChannel whose count to
// change. Both shapes in use hold 24 channels, 6 by 4 cells of 24 pixels or 12 by 2 of 17. The two
// grids of a side lie at the same place, so at most one of them may be visible.
TOVN_Channels* Grid(QWidget* parent, const char* name, int cols, int rows, int cell, int tag) {
    auto* g = new TOVN_Channels(parent);
    g->setObjectName(name);
    g->setProperty("tag", tag);
    g->SetOrientation(coFixed);
    g->SetColRowCount(cols, rows);
    g->SetCellSize(cell);
    g->MouseClickAction = mcaToggleEnabled;
    g->SetMaxChannels(CChannelDataChannels);
    g->setFixedSize(cols * cell + 2 * CChannelBorder, rows * cell + 2 * CChannelBorder);
    g->move(CSideX[tag - 1], CGridTop);
    g->SetFixedSize(true);
    return g;
}

// Session type 0 is a counter; the dialog reads its parts through the counter class.
TOVNSessionItem* AsCounter(TSessionItem* s) {
    // Null gives null. SetSession treats a session for which this returns null as a sensor.
    return s && s->SessionType == stCounter ? dynamic_cast<TOVNSessionItem*>(s) : nullptr;
}

// A grid table: colours, Ids and names of the source, the count given, and a
// channel on when the dialog serves a new window or the preset had it on.
TOVN_ChannelData GridTable(const TOVN_ChannelData& source, int count, bool allOn,
                           const TOVN_ChannelData& preset, std::int32_t& enabledCount) {
    TOVN_ChannelData data = source;
    // Enabled is filled for all 24 channels, but enabledCount stops at count: with allOn and 8
    // channels, 24 flags are set and 8 are counted.
    data.Count = count;
    enabledCount = 0;
    for (int n = 1; n <= CChannelDataChannels; ++n) {
        data.Persist[static_cast<std::size_t>(n - 1)] = false;
        const bool on = allOn || preset.GetEnabled(n);
        data.Enabled[static_cast<std::size_t>(n - 1)] = on;
        if (on && n <= count) ++enabledCount;
    }
    return data;
}

} // namespace

TFormGraphicViewSelection::TFormGraphicViewSelection(QWidget* parent) : QDialog(parent) {
    setWindowTitle("New Graphic Window");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint);

    LabelChildCaption = new QLabel(this);
    LabelChildCaption->setObjectName("LabelChildCaption");
    LabelChildCaption->setGeometry(8, 0, CClientWidth - 16, 17);
    LabelChildCaption->hide();
    rbStandard = Radio(this, "rbStandard", "Standard Graphic");
    rbStandard->setGeometry(10, 0, 200, 24);
    rbStandard->setChecked(true);
    rbDouble = Radio(this, "rbDouble", "Double Graphic");
    rbDouble->setGeometry(CSideX[1], 0, 200, 24);
    rbDouble->setEnabled(false);

    gbSource = new QGroupBox(" Select Source: ", this);
    gbSource->setObjectName("gbSource");
    gbSource->setGeometry(4, 0, CClientWidth - 8, 100);
    ColorPanelLeft = new QLabel(gbSource);
    ColorPanelRight = new QLabel(gbSource);
    ComboSourceLeft = new QComboBox(gbSource);
    ComboSourceRight = new QComboBox(gbSource);
    ColorPanelLeft->setObjectName("ColorPanelLeft");
    ColorPanelRight->setObjectName("ColorPanelRight");
    ComboSourceLeft->setObjectName("ComboSourceLeft");
    ComboSourceRight->setObjectName("ComboSourceRight");
    for (int i = 0; i < 2; ++i) {
        QLabel* strip = i == 0 ? ColorPanelLeft : ColorPanelRight;
        strip->setAutoFillBackground(true);
        strip->setGeometry(CSideX[i], 18, 200, 8);
        SetPanelColor(strip, clBtnFace);
        (i == 0 ? ComboSourceLeft : ComboSourceRight)->setGeometry(CSideX[i], 26, 200, 24);
    }
    ColorPanelRight->hide();
    ComboSourceRight->hide();
    // Qt makes radio buttons exclusive among the children of one parent. The four kind buttons
    // therefore sit on a panel of their own, apart from rbStandard and rbDouble, which belong to
    // the dialog.
    SourcePanel = new QWidget(gbSource);
    SourcePanel->setObjectName("SourcePanel");
    SourcePanel->setGeometry(0, 54, CClientWidth - 8, 48);
    rbPHM = Radio(SourcePanel, "rbPHM", "Phase+Frequency PHM");
    rbPHM->setGeometry(CSideX[0], 0, 200, 22);
    rbPHM->setChecked(true);
    rbIVC = Radio(SourcePanel, "rbIVC", "Interval IVC");
    rbIVC->setGeometry(CSideX[1], 0, 200, 22);
    rbPHMvirtual = Radio(SourcePanel, "rbPHMvirtual", "");
    rbPHMvirtual->setGeometry(CSideX[0], 24, 200, 22);
    rbIVCvirtual = Radio(SourcePanel, "rbIVCvirtual", "");
    rbIVCvirtual->setGeometry(CSideX[1], 24, 200, 22);
    rbPHMvirtual->hide();
    rbIVCvirtual->hide();
    SourcePanel->hide();

    gbChannels = new QGroupBox("Channels:", this);
    gbChannels->setObjectName("gbChannels");
    LeftChannels = Grid(gbChannels, "LeftChannels", 6, 4, 24, 1);
    RightChannels = Grid(gbChannels, "RightChannels", 6, 4, 24, 2);
    LeftIVCChannels = Grid(gbChannels, "LeftIVCChannels", 12, 2, 17, 1);
    RightIVCChannels = Grid(gbChannels, "RightIVCChannels", 12, 2, 17, 2);
    RightChannels->hide();
    LeftIVCChannels->hide();
    RightIVCChannels->hide();
    btnLeftAll = Button(gbChannels, "btnLeftAll", "All");
    btnLeftNone = Button(gbChannels, "btnLeftNone", "None");
    btnRightAll = Button(gbChannels, "btnRightAll", "All");
    btnRightNone = Button(gbChannels, "btnRightNone", "None");
    btnRightAll->hide();
    btnRightNone->hide();
    const int gridBottom = CGridTop + LeftChannels->height();
    HeightPHM = gridBottom + 4 + CButtonHeight + 8;
    // The flat grid is 2 * 17 = 34 pixels high without its border, the other one 4 * 24 = 96, so
    // the group shrinks by 62.
    HeightIVC = HeightPHM + LeftIVCChannels->height() - LeftChannels->height();
    gbChannels->setGeometry(4, 0, CClientWidth - 8, HeightPHM);

    rgIVC = new QGroupBox(" Interval Counter IVC", this);
    rgIVC->setObjectName("rgIVC");
    rgIVC->setGeometry(4, 0, CClientWidth - 8, 45);
    rgIVCItem = new QRadioButton("Interval Difference", rgIVC);
    rgIVCItem->setGeometry(10, 18, 200, 22);
    rgIVCItem->setChecked(true);

    gbPHM = new QGroupBox("Phase+Frequency Counter PHM ", this);
    gbPHM->setObjectName("gbPHM");
    gbPHM->setGeometry(4, 0, CClientWidth - 8, 136);
    // Tag is the mode number and also the button's index in ModeButtons. The numbers 3 and 5 have
    // no button here, which is why the loops over ModeButtons test for null.
    struct TModeDef {
        int Tag;
        const char* Name;
        const char* Caption;
        const char* Hint;
    };
    static constexpr TModeDef modes[] = {
        {0, "rbPhaseDifference", "Phase Difference ( \u0394 Chan. 1)", ""},
        {1, "rbFreqAbs", "Frequency Absolute", ""},
        {2, "rbFreqRel", "Frequency Relative", ""},
        {4, "rbPhaseTrim", "Phase Trim", ""},
        {6, "rbPhase", "Phase Residual", ""},
        {7, "rbPhasePredecessor", "Phase Difference ( \u0394 Chan. n-1)", ""},
        {8, "rbADEVFreq", "ADEV[Freq]", "No Frequency values for Phase Difference report modes"},
        {9, "rbADEVPhaseRes", "ADEV[PhaseRes]", "Phase residual values only for report modes Phase"},
        {10, "rbADEVPhaseDiff", "ADEV[PhaseDiff 1]", "No Phase difference values for Frequency report modes"},
    };
    int place = 0;
    for (const TModeDef& m : modes) {
        QRadioButton* b = Radio(gbPHM, m.Name, m.Caption);
        b->setProperty("tag", m.Tag);
        b->setToolTip(m.Hint);
        // Five buttons to a column: place 4 (Phase Residual) ends the left one at y = 108, place 5
        // starts the right one at y = 20.
        b->setGeometry(CSideX[place / 5], 20 + (place % 5) * 22, 210, 22);
        ++place;
        ModeButtons[static_cast<std::size_t>(m.Tag)] = b;
        // The signal toggled also fires when code checks the button, so SetAllanMode and
        // PHM_IVC_Click reach gbPHMClick this way too. The button switched off fires as well and
        // is ignored.
        connect(b, &QRadioButton::toggled, this, [this, b](bool on) {
            if (on) gbPHMClick(b);
        });
    }
    rbPhaseDifference = ModeButtons[0];
    rbFreqAbs = ModeButtons[1];
    rbFreqRel = ModeButtons[2];
    rbPhaseTrim = ModeButtons[4];
    rbPhase = ModeButtons[6];
    rbPhasePredecessor = ModeButtons[7];
    rbADEVFreq = ModeButtons[8];
    rbADEVPhaseRes = ModeButtons[9];
    rbADEVPhaseDiff = ModeButtons[10];

    gbTitle = new QGroupBox(" Window Title ", this);
    gbTitle->setObjectName("gbTitle");
    gbTitle->setGeometry(4, 0, CClientWidth - 8, 80);
    cbDefaultTitle = new QCheckBox("Default", gbTitle);
    cbDefaultTitle->setObjectName("cbDefaultTitle");
    cbDefaultTitle->setGeometry(10, 20, 150, 20);
    cbDefaultTitle->setChecked(true);
    cbAdjust256 = new QCheckBox("Plot width multiple of 256", gbTitle);
    cbAdjust256->setObjectName("cbAdjust256");
    cbAdjust256->setGeometry(CSideX[1], 20, 200, 20);
    WindowTitleInput = new QLineEdit(gbTitle);
    WindowTitleInput->setObjectName("WindowTitleInput");
    WindowTitleInput->setGeometry(10, 44, CClientWidth - 36, 24);
    WindowTitleInput->setEnabled(false);
    connect(cbDefaultTitle, &QCheckBox::toggled, this, [this] { cbDefaultTitleClick(); });

    PanelBottom = new QWidget(this);
    PanelBottom->setObjectName("PanelBottom");
    PanelBottom->setGeometry(0, 0, CClientWidth, 40);
    btnOk = Button(PanelBottom, "btnOk", "Ok");
    btnOk->setGeometry(CClientWidth - 180, 8, 80, CButtonHeight);
    btnOk->setDefault(true);
    btnOk->setEnabled(false);
    btnCancel = Button(PanelBottom, "btnCancel", "Cancel");
    btnCancel->setGeometry(CClientWidth - 92, 8, 80, CButtonHeight);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    for (int i = 0; i < 2; ++i) {
        TViewSide& s = Sides[static_cast<std::size_t>(i)];
        s.ColorPanel = i == 0 ? ColorPanelLeft : ColorPanelRight;
        s.ComboSource = i == 0 ? ComboSourceLeft : ComboSourceRight;
        s.Channels = i == 0 ? LeftChannels : RightChannels;
        s.IVCChannels = i == 0 ? LeftIVCChannels : RightIVCChannels;
        s.BtnAll = i == 0 ? btnLeftAll : btnRightAll;
        s.BtnNone = i == 0 ? btnLeftNone : btnRightNone;
        s.ChannelData.Init(0);
        for (TOVN_Channels* g : {s.Channels, s.IVCChannels})
            g->OnChannelEnabled = [this](TOVN_Channels* g, int c, bool v) { EnableChannel(g, c, v); };
        for (QPushButton* b : {s.BtnAll, s.BtnNone})
            connect(b, &QPushButton::clicked, this, [this, b] { btnSelectClick(b); });
        QComboBox* combo = s.ComboSource;
        connect(combo, &QComboBox::currentIndexChanged, this, [this, combo] { ComboSourceChange(combo); });
    }
    for (QRadioButton* b : {rbPHM, rbIVC, rbPHMvirtual, rbIVCvirtual})
        connect(b, &QRadioButton::toggled, this, [this, b](bool on) {
            if (on) PHM_IVC_Click(b);
        });
    for (QRadioButton* b : {rbStandard, rbDouble})
        connect(b, &QRadioButton::toggled, this, [this](bool on) {
            if (on) StandardDoubleClick();
        });

    // The second row of the source panel holds the two virtual buttons; cutting the panel at their
    // top, 24 instead of 48 pixels, hides that row.
    SourcePanelFull = SourcePanel->height();
    SourcePanelShort = rbPHMvirtual->y();
    SelectedMode = -1;
    // Runs gbPHMClick through the connection above and so sets SelectedMode to 6. That handler
    // ends in UpdateOk, which needs btnOk and Sides, hence the place near the end.
    rbPhase->setChecked(true);
    ArrangeControls();
}

bool TFormGraphicViewSelection::IsADEV(const QAbstractButton* b) const {
    return b == rbADEVFreq || b == rbADEVPhaseRes || b == rbADEVPhaseDiff;
}

void TFormGraphicViewSelection::SetADEVEnabled(bool enabled) {
    for (QRadioButton* b : {rbADEVFreq, rbADEVPhaseRes, rbADEVPhaseDiff})
        b->setEnabled(enabled);
}

void TFormGraphicViewSelection::UncheckModes() {
    for (QRadioButton* b : ModeButtons)
        if (b) {
            // An exclusive button cannot be unchecked while it is exclusive.
            b->setAutoExclusive(false);
            b->setChecked(false);
            b->setAutoExclusive(true);
        }
}

// The list stores bare session pointers, so the sessions have to live as long as they are listed.
// Index -1, a combo box without a choice, gives null.
TSessionItem* TFormGraphicViewSelection::ItemSession(const QComboBox* combo, int index) {
    if (index < 0 || index >= combo->count()) return nullptr;
    return static_cast<TSessionItem*>(combo->itemData(index).value<void*>());
}

void TFormGraphicViewSelection::ArrangeControls() {
    // Here isHidden is asked rather than isVisible, which is false for children as long as the
    // dialog itself is not shown; the layout is also computed before that.
    const bool anyVirtual = !rbPHMvirtual->isHidden() || !rbIVCvirtual->isHidden();
    SourcePanel->resize(SourcePanel->width(), anyVirtual ? SourcePanelFull : SourcePanelShort);
    const int sourceBottom =
        SourcePanel->isHidden() ? SourcePanel->y() : SourcePanel->y() + SourcePanel->height();
    gbSource->resize(gbSource->width(), sourceBottom + 8);

    for (int i = 0; i < 2; ++i) {
        TViewSide& s = Sides[static_cast<std::size_t>(i)];
        const TOVN_Channels* shown = !s.Channels->isHidden() ? s.Channels : s.IVCChannels;
        const int y = CGridTop + shown->height() + 4;
        s.BtnAll->move(CSideX[i], y);
        s.BtnNone->move(CSideX[i] + s.BtnAll->width() + 6, y);
    }

    int y = 0;
    // Places a widget below the previous one; a hidden one takes no room. Without the caption,
    // rbStandard is at y = 0 and gbSource at 24 + 2 = 26.
    auto stack = [&](QWidget* w) {
        if (w->isHidden()) return;
        w->move(w->x(), y);
        y += w->height();
    };
    stack(LabelChildCaption);
    rbStandard->move(rbStandard->x(), y);
    rbDouble->move(rbDouble->x(), y);
    y += rbStandard->height() + 2;
    for (QWidget* w :
         {static_cast<QWidget*>(gbSource), static_cast<QWidget*>(gbChannels), static_cast<QWidget*>(gbPHM),
          static_cast<QWidget*>(rgIVC), static_cast<QWidget*>(gbTitle), PanelBottom})
        stack(w);
    setFixedSize(CClientWidth, y);
}

// Kind is 0 for nothing chosen, 1 for phase and frequency, 2 for interval, 3 for a sensor. A mode
// is required as soon as one side has kind 1. Each session in use needs at least one channel on: 3
// on the left and 0 on the right keep Ok disabled.
void TFormGraphicViewSelection::UpdateOk() {
    const TViewSide& l = Side(1);
    const TViewSide& r = Side(2);
    const bool modeValid = l.Kind == 1 || r.Kind == 1 ? SelectedMode >= 0 : l.Kind != 0;
    const bool channelsValid = l.Session && ((!r.Session && l.EnabledCount > 0) ||
                                             (r.Session && l.EnabledCount > 0 && r.EnabledCount > 0));
    btnOk->setEnabled(modeValid && channelsValid);
}

void TFormGraphicViewSelection::SetChannelGroupHeight() {
    const bool ivc1 = Side(1).Kind == 2;
    const bool ivc2 = Side(2).Kind == 2;
    const bool none2 = Side(2).Kind == 0;
    // The low height fits when no side shows the taller grid. An interval counter beside a sensor
    // still needs the tall one.
    gbChannels->resize(gbChannels->width(), (none2 && ivc1) || (ivc1 && ivc2) ? HeightIVC : HeightPHM);
}

// Puts the dialog in its starting state for a new window or for changing an existing one, whose
// left session cannot be exchanged. It clears the preset modes, so SetChannelSelection has to come
// later.
void TFormGraphicViewSelection::SetNewWindow(bool newWindow) {
    // Stored first: checking rbStandard below can run StandardDoubleClick, which reads it.
    NewWindow = newWindow;
    LabelChildCaption->setVisible(!newWindow);
    ComboSourceLeft->setEnabled(newWindow);
    setWindowTitle(newWindow ? "New Graphic Window" : "Select Channels and Mode for Display");
    UncheckModes();
    for (QRadioButton* b : ModeButtons)
        if (b) b->setEnabled(true);
    Side(1).PresetMode = -1;
    Side(2).PresetMode = -1;
    if (newWindow) rbPhase->setChecked(true);
    rbStandard->setChecked(true);
    rbPHM->setEnabled(true);
    rbIVC->setEnabled(true);
    ArrangeControls();
}

void TFormGraphicViewSelection::FillSources(const std::vector<TSessionItem*>& sessions) {
    {
        // Clearing and adding change the current index; unblocked, such a change would run
        // SetSession on a half-filled list.
        const QSignalBlocker blockLeft(ComboSourceLeft);
        const QSignalBlocker blockRight(ComboSourceRight);
        ComboSourceLeft->clear();
        ComboSourceRight->clear();
        // The sides drop their pointers along with the list, as the former sessions need not exist
        // any more.
        for (TViewSide& s : Sides) {
            s.Session = nullptr;
            s.CounterSession = nullptr;
            s.Kind = 0;
            s.EnabledCount = 0;
        }
        for (TSessionItem* s : sessions) {
            if (!s) continue;
            std::string text(1, SessionLetter(s->Index));
            const std::string friendly = s->GetFriendlyName();
            if (!friendly.empty()) text += ": " + friendly;
            ComboSourceLeft->addItem(QString::fromStdString(text),
                                     QVariant::fromValue(static_cast<void*>(s)));
        }
        if (ComboSourceLeft->count() > 0) ComboSourceLeft->setCurrentIndex(0);
    }
    rbDouble->setEnabled(ComboSourceLeft->count() > 1);
    rbStandard->setChecked(true);
    // The signals were blocked, so the first session is taken over by a direct call. With an empty
    // list this passes null.
    ComboSourceChange(ComboSourceLeft);
}

void TFormGraphicViewSelection::ComboSourceChange(QComboBox* sender) {
    if (sender == ComboSourceLeft) {
        SetSession(ItemSession(ComboSourceLeft, ComboSourceLeft->currentIndex()), 1);
    } else if (sender == ComboSourceRight && !FillingRight) {
        SetSession(ItemSession(ComboSourceRight, ComboSourceRight->currentIndex()), 2);
    }
}

void TFormGraphicViewSelection::FillRightSources() {
    // Held until the end: SetSession and PHM_IVC_Click, which can run from here, would otherwise
    // start the filling anew.
    FillingRight = true;
    // The position is remembered, not the session. If index 2 was chosen and two entries remain, 2
    // is out of range and 0 is taken.
    const int remembered = ComboSourceRight->currentIndex();
    TSessionItem* left = Side(1).Session;
    TOVNSessionItem* leftCounter = Side(1).CounterSession;
    const bool anyVirtual = rbPHMvirtual->isChecked() || rbIVCvirtual->isChecked();
    {
        const QSignalBlocker block(ComboSourceRight);
        ComboSourceRight->clear();
        for (int i = 0; i < ComboSourceLeft->count(); ++i) {
            TSessionItem* s = ItemSession(ComboSourceLeft, i);
            if (s == left) continue;
            TOVNSessionItem* counter = AsCounter(s);
            // With a real kind chosen, a counter is listed if it agrees with the left one in
            // having that part. Sensors pass unfiltered.
            if (!anyVirtual && leftCounter && counter) {
                if (rbPHM->isChecked() && counter->HasPHMPart() != leftCounter->HasPHMPart()) continue;
                if (rbIVC->isChecked() && counter->HasIVCPart() != leftCounter->HasIVCPart()) continue;
            }
            ComboSourceRight->addItem(ComboSourceLeft->itemText(i), ComboSourceLeft->itemData(i));
        }
    }
    SetPanelColor(ColorPanelRight, clBtnFace);
    rbDouble->setEnabled(ComboSourceRight->count() > 0);
    if (ComboSourceRight->count() == 0) {
        // Without a partner the double graphic ends; if rbDouble was checked, this runs
        // StandardDoubleClick, which empties side 2.
        rbStandard->setChecked(true);
    } else if (rbDouble->isChecked()) {
        const int index = remembered >= 0 && remembered < ComboSourceRight->count() ? remembered : 0;
        {
            const QSignalBlocker block(ComboSourceRight);
            ComboSourceRight->setCurrentIndex(index);
        }
        SetSession(ItemSession(ComboSourceRight, index), 2);
    }
    FillingRight = false;
}

// Makes a session, or null for none, the source of one side: resets the side's state, adjusts the
// source controls, fills the grid and recomputes layout and Ok. For a counter the grid is filled
// by PHM_IVC_Click, which serves both sides; a sensor's grid is filled here.
void TFormGraphicViewSelection::SetSession(TSessionItem* session, int side) {
    if (side != 1 && side != 2) return;
    TViewSide& s = Side(side);
    cbAdjust256->show();
    s.Kind = 0;
    s.Session = session;
    s.CounterSession = AsCounter(session);
    s.EnabledCount = 0;
    TOVNSessionItem* counter = s.CounterSession;

    // The virtual choice follows the first base: a right base added later must
    // not take away the virtual buttons of the left one.
    if (side == 1) {
        rbPHMvirtual->setVisible(counter && counter->GetVirtualChannelCount() > 0);
        rbIVCvirtual->setVisible(counter && counter->GetIVCVirtualChannelCount() > 0);
        if (counter) {
            rbPHMvirtual->setText(QString::fromStdString(counter->VirtualDescription));
            rbIVCvirtual->setText(QString::fromStdString(counter->FIVCVirtualDescription));
        }
    }
    SourcePanel->setVisible(Side(1).CounterSession || Side(2).CounterSession);
    if (SourcePanel->isHidden()) {
        // Without a counter there is no mode to choose. With -1 the user has to pick one when a
        // counter comes back, unless a preset supplies it.
        SelectedMode = -1;
        gbPHM->hide();
        rgIVC->hide();
    }
    {
        const QSignalBlocker block(s.ComboSource);
        int index = -1;
        for (int i = 0; i < s.ComboSource->count(); ++i)
            if (ItemSession(s.ComboSource, i) == session && session) index = i;
        if (session) s.ComboSource->setCurrentIndex(index);
    }

    if (!session) {
        SetPanelColor(s.ColorPanel, clBtnFace);
        // An empty left side keeps a grid of 24 channels on display; an empty right side
        // disappears. UpdateOk demands a left session, so the channels counted here do not enable
        // Ok.
        s.Channels->setVisible(side == 1);
        s.IVCChannels->hide();
        if (side == 1) {
            TOVN_ChannelData def;
            def.Init(0);
            s.Channels->SetChannelData(
                GridTable(def, CChannelDataChannels, NewWindow, s.ChannelData, s.EnabledCount));
        }
        s.BtnAll->setVisible(side == 1);
        s.BtnNone->setVisible(side == 1);
    } else {
        SetPanelColor(s.ColorPanel, session->GetColor());
        s.BtnAll->show();
        s.BtnNone->show();
        if (counter) {
            const bool phm = counter->HasPHMPart();
            const bool ivc = counter->HasIVCPart();
            rbPHM->setEnabled(phm);
            rbIVC->setEnabled(ivc);
            if (!NewWindow) {
                // An existing window keeps its kind: the preset decides, and both buttons are then
                // locked. Calling setChecked on a button already checked emits nothing, so in that
                // case the handler is called directly.
                QRadioButton* kind = s.PresetMode == CModeIVC ? rbIVC : rbPHM;
                if (kind->isChecked())
                    PHM_IVC_Click(kind);
                else
                    kind->setChecked(true);
                rbPHM->setEnabled(false);
                rbIVC->setEnabled(false);
            } else if (rbPHM->isChecked()) {
                // The kind chosen before is kept if this counter has that part, else the other
                // kind is taken.
                if (phm)
                    PHM_IVC_Click(rbPHM);
                else
                    rbIVC->setChecked(true);
            } else if (rbIVC->isChecked()) {
                if (ivc)
                    PHM_IVC_Click(rbIVC);
                else
                    rbPHM->setChecked(true);
            } else if (rbPHMvirtual->isChecked() || rbIVCvirtual->isChecked()) {
                PHM_IVC_Click(rbPHMvirtual->isChecked() ? rbPHMvirtual : rbIVCvirtual);
            } else if (phm) {
                rbPHM->setChecked(true);
            } else if (ivc) {
                rbIVC->setChecked(true);
            }
        } else {
            s.Kind = 3;
            s.Channels->show();
            s.IVCChannels->hide();
            const TDataManagement* dm = session->GetDataManager();
            // Without a data manager, or while its channel count is 0, all 24 channels are
            // offered.
            const int count = dm && dm->GetChannelCount() > 0 ? dm->GetChannelCount() : CChannelDataChannels;
            s.Channels->SetChannelData(
                GridTable(session->Channels, count, NewWindow, s.ChannelData, s.EnabledCount));
        }
    }
    for (TViewSide& v : Sides) {
        v.Channels->update();
        v.IVCChannels->update();
    }
    if (side == 1 && !FillingRight) FillRightSources();
    SetChannelGroupHeight();
    ArrangeControls();
    UpdateOk();
}

// Applies one kind to both sides, as the kind buttons are shared. A side without a counter is
// passed over, so a sensor keeps kind 3. Afterwards the mode buttons are adapted and the right
// list is filtered anew.
void TFormGraphicViewSelection::PHM_IVC_Click(QAbstractButton* sender) {
    const bool phmKind = sender == rbPHM || sender == rbPHMvirtual;
    const bool ivcKind = sender == rbIVC || sender == rbIVCvirtual;
    if (!phmKind && !ivcKind) return;
    const bool virt = sender == rbPHMvirtual || sender == rbIVCvirtual;
    for (TViewSide& s : Sides) {
        TOVNSessionItem* c = s.CounterSession;
        if (!c) continue;
        // GridTable delivers EnabledCount already counted; the flag keeps EnableChannel from
        // counting again should the grid report channels while its table is replaced.
        Updating = true;
        if (phmKind) {
            s.Kind = 1;
            int count = virt ? c->GetVirtualChannelCount() : (c->PHM_DM ? c->PHM_DM->GetChannelCount() : 0);
            // A real part that reports 0 channels gets the full grid of 24; a virtual count of 0
            // stays 0.
            if (!virt && count == 0) count = CChannelDataChannels;
            s.Channels->show();
            s.IVCChannels->hide();
            s.Channels->SetChannelData(GridTable(virt ? c->VirtualChannels : c->Channels, count, NewWindow,
                                                 s.ChannelData, s.EnabledCount));
        } else {
            s.Kind = 2;
            int count =
                virt ? c->GetIVCVirtualChannelCount() : (c->IVC_DM ? c->IVC_DM->GetChannelCount() : 0);
            if (!virt && count == 0) count = CChannelDataChannels;
            s.Channels->hide();
            s.IVCChannels->show();
            s.IVCChannels->SetChannelData(GridTable(virt ? c->FIVCVirtualChannels : c->FIVCChannels, count,
                                                    NewWindow, s.ChannelData, s.EnabledCount));
        }
        Updating = false;
        // Side 2 comes later in the loop, so its preset wins if both sides have one.
        if (s.PresetMode != -1 && phmKind) SelectedMode = s.PresetMode;
    }
    if (phmKind) {
        gbPHM->show();
        rgIVC->hide();
        const bool real = sender == rbPHM;
        // The virtual channels offer no deviation modes and no phase trim. If SelectedMode was 8,
        // for instance, the switch to rbPHMvirtual hides its button and the step below falls back
        // to the phase residual.
        for (QRadioButton* b : {rbADEVFreq, rbADEVPhaseRes, rbADEVPhaseDiff})
            b->setVisible(real);
        rbPhaseTrim->setVisible(real && PhaseTrimAllowed());
        // A mode whose button is hidden cannot be shown for this choice.
        if (SelectedMode >= 0 && SelectedMode < static_cast<int>(ModeButtons.size()) &&
            ModeButtons[static_cast<std::size_t>(SelectedMode)] &&
            ModeButtons[static_cast<std::size_t>(SelectedMode)]->isHidden())
            SelectedMode = CModePhaseResidual;
        if (SelectedMode < 0) {
            UncheckModes();
            for (QRadioButton* b : ModeButtons)
                if (b) b->setEnabled(!b->isHidden());
            if (rbDouble->isChecked()) SetADEVEnabled(false);
        } else {
            QRadioButton* b = ModeButtons[static_cast<std::size_t>(SelectedMode)];
            if (b && b->isChecked())
                gbPHMClick(b);
            else if (b)
                b->setChecked(true);
            // An existing deviation window cannot become another type, so all modes are locked.
            // Otherwise the deviation modes are open to a new standard graphic alone.
            if (b && IsADEV(b) && !NewWindow) {
                for (QRadioButton* m : ModeButtons)
                    if (m) m->setEnabled(false);
            } else {
                for (QRadioButton* m : ModeButtons)
                    if (m) m->setEnabled(true);
                SetADEVEnabled(NewWindow && rbStandard->isChecked());
            }
        }
    } else {
        // GetChannelSelection recognises the interval kind by rgIVC being shown, so this is more
        // than display.
        gbPHM->hide();
        rgIVC->show();
    }
    for (TViewSide& s : Sides) {
        s.Channels->update();
        s.IVCChannels->update();
    }
    SetChannelGroupHeight();
    ArrangeControls();
    UpdateOk();
    if (!FillingRight) FillRightSources();
}

bool TFormGraphicViewSelection::PhaseTrimAllowed() const {
    for (const TViewSide& s : Sides)
        if (s.CounterSession && s.CounterSession->FScrambler >= CScramblerTrim &&
            s.CounterSession->FScrambler <= 3)
            return true;
    return false;
}

void TFormGraphicViewSelection::gbPHMClick(QAbstractButton* sender) {
    const QVariant tag = sender->property("tag");
    if (!tag.isValid()) return;
    SelectedMode = tag.toInt();
    const bool adev = IsADEV(sender);
    // Deviation modes go with the standard graphic alone. If rbDouble was checked, checking
    // rbStandard runs StandardDoubleClick, which clears side 2.
    if (adev) {
        rbDouble->setEnabled(false);
        rbStandard->setChecked(true);
    } else {
        rbDouble->setEnabled(ComboSourceRight->count() > 0);
    }
    cbAdjust256->setVisible(!adev);
    UpdateOk();
}

// Going to standard drops the right session and takes the left one again, so its kind, modes and
// grid are worked out without a partner. Going to double shows the right controls and loads a
// session into side 2.
void TFormGraphicViewSelection::StandardDoubleClick() {
    const bool dbl = rbDouble->isChecked();
    ComboSourceRight->setVisible(dbl);
    ColorPanelRight->setVisible(dbl);
    if (!dbl) SetSession(nullptr, 2);
    if (!dbl) {
        SetADEVEnabled(NewWindow);
        ComboSourceChange(ComboSourceLeft);
    } else {
        SetADEVEnabled(false);
        {
            // Blocked so that SetSession runs by the direct call below, whether or not the index
            // changes.
            const QSignalBlocker block(ComboSourceRight);
            ComboSourceRight->setCurrentIndex(ComboSourceRight->count() > 0 ? 0 : -1);
        }
        ComboSourceChange(ComboSourceRight);
    }
    for (TViewSide& s : Sides) {
        s.Channels->update();
        s.IVCChannels->update();
    }
    ArrangeControls();
}

// Keeps the count by steps of one: with one channel on, switching it off gives 0 and disables Ok.
// While Updating is set, the code that set the flag takes care of the count.
void TFormGraphicViewSelection::EnableChannel(TOVN_Channels* sender, int, bool value) {
    if (Updating || !sender) return;
    const int side = sender->property("tag").toInt();
    if (side != 1 && side != 2) return;
    Side(side).EnabledCount += value ? 1 : -1;
    UpdateOk();
}

void TFormGraphicViewSelection::btnSelectClick(QPushButton* sender) {
    for (TViewSide& s : Sides) {
        if (sender != s.BtnAll && sender != s.BtnNone) continue;
        TOVN_Channels* grid =
            !s.Channels->isHidden() ? s.Channels : (!s.IVCChannels->isHidden() ? s.IVCChannels : nullptr);
        if (!grid) return;
        const bool all = sender == s.BtnAll;
        const int count = grid->GetMaxChannels();
        Updating = true;
        for (int n = 1; n <= count; ++n)
            grid->SetEnabled(n, all);
        Updating = false;
        s.EnabledCount = all ? count : 0;
        UpdateOk();
        return;
    }
}

void TFormGraphicViewSelection::cbDefaultTitleClick() {
    WindowTitleInput->setEnabled(!cbDefaultTitle->isChecked());
}

// Stores the preset without showing it; the grids and modes take it up at the next SetSession or
// PHM_IVC_Click. It belongs after SetNewWindow, which sets both preset modes to -1, and before
// SetSessions. A new window starts with all channels on and does not use the table's flags.
void TFormGraphicViewSelection::SetChannelSelection(int side, const TOVN_ChannelData& table,
                                                    std::int32_t mode) {
    if (side != 1 && side != 2) return;
    Side(side).ChannelData = table;
    Side(side).PresetMode = mode;
}

// Checking the button runs gbPHMClick, which sets SelectedMode. A quantity outside 0..2 changes
// nothing.
void TFormGraphicViewSelection::SetAllanMode(std::int32_t quantity) {
    if (quantity >= 0 && quantity <= 2)
        ModeButtons[static_cast<std::size_t>(CModeFirstADEV + quantity)]->setChecked(true);
}

void TFormGraphicViewSelection::SetSessions(TSessionItem* left, TSessionItem* right) {
    // Left first: setting side 1 rebuilds the list in which the right session is then looked up.
    SetSession(left, 1);
    SetSession(right, 2);
    (right ? rbDouble : rbStandard)->setChecked(true);
}

TSessionItem* TFormGraphicViewSelection::GetLeftSession() const {
    return ItemSession(ComboSourceLeft, ComboSourceLeft->currentIndex());
}

// The right combo box can keep its entries in the standard graphic, so its choice counts when
// rbDouble is checked and not otherwise.
TSessionItem* TFormGraphicViewSelection::GetRightSession() const {
    if (!rbDouble->isChecked()) return nullptr;
    return ItemSession(ComboSourceRight, ComboSourceRight->currentIndex());
}

// Returns what is on display for a side. A side other than 1 or 2 gives mode -1 and leaves table
// as it was. The tests run from general to special: no session, then sensor, then interval, and
// what is left is a counter with the mode chosen.
void TFormGraphicViewSelection::GetChannelSelection(int side, TOVN_ChannelData& table,
                                                    std::int32_t& mode) const {
    if (side != 1 && side != 2) {
        mode = -1;
        return;
    }
    const TViewSide& s = Side(side);
    table = (s.Kind == 2 ? s.IVCChannels : s.Channels)->GetChannelData();
    if (!s.Session)
        mode = -1;
    else if (!s.CounterSession)
        mode = CModeSensor;
    else if (!rgIVC->isHidden())
        mode = CModeIVC;
    else
        mode = SelectedMode;
}

// The answer 0 stands for rbADEVFreq but also comes when no deviation mode is checked, so it has a
// meaning only with such a mode selected.
std::int32_t TFormGraphicViewSelection::GetAllanMode() const {
    if (rbADEVPhaseRes->isChecked()) return 1;
    if (rbADEVPhaseDiff->isChecked()) return 2;
    return 0;
}

bool TFormGraphicViewSelection::IsVirtual() const {
    return rbPHMvirtual->isChecked() || rbIVCvirtual->isChecked();
}

// An empty string stands for the default title; a custom title left blank gives the same.
std::string TFormGraphicViewSelection::GetWindowTitle() const {
    return cbDefaultTitle->isChecked() ? std::string() : WindowTitleInput->text().toStdString();
}
