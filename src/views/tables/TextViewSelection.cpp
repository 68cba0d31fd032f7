/*
 * Builds the dialog that picks a text window's source, report type, columns, channels and title,
 * and enables Ok once the choice is usable. The constructor creates and wires the widgets,
 * SetSession adapts them to a session, and the radio button handlers choose the visible column
 * group and channel grid. Ok depends on the shared fields ColumnsValid and ChannelCount, which the
 * handlers refresh before UpdateOk. ArrangeControls restacks the groups when visibility changes.
 * Set the NewWindow mode first, then session and report type, and SetColumns last, because it
 * reads the radio buttons to interpret its list.
 */
#include "views/tables/TextViewSelection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QToolTip>

#include "components/OVN_Channels.h"
#include "components/OVN_Colors.h"
#include "core/QTR_Messages.h"
#include "data/IVC_DataManagement.h"
#include "data/PHM_DataManagement.h"
#include "sessions/QTR_CounterSession.h"

namespace {

constexpr int CClientWidth = 500;
// ColumnBoxes is one flat array: indexes 0 to 5 hold the PHM columns, 6 to 9 the IVC columns, and
// 10 onwards the tau columns. The two constants serve as start of one block and end of the one
// before, so adding a column shifts the blocks behind it.
constexpr int CFirstIVC = 6;
constexpr int CFirstTau = 10;

// The parent owns the new widget, so callers keep a plain pointer and never delete it. A text
// passed for a plain QWidget, combo box or line edit is ignored; a group box takes it as its
// title.
template <class T> T* Make(QWidget* parent, const char* name, const QString& text = QString()) {
    auto* w = new T(parent);
    w->setObjectName(name);
    if constexpr (!std::is_same_v<T, QWidget> && !std::is_same_v<T, QComboBox> &&
                  !std::is_same_v<T, QLineEdit>) {
        if constexpr (std::is_same_v<T, QGroupBox>)
            w->setTitle(text);
        else
            w->setText(text);
    }
    return w;
}

// The colour goes into the Window role of the palette. A label fills its background with that role
// only when autoFillBackground is on, as the constructor sets it for ColorPanel.
void SetPanelColor(QLabel* panel, TColor color) {
    QPalette p = panel->palette();
    p.setColor(QPalette::Window, ColorToQColor(color, p));
    panel->setPalette(p);
}

TOVN_Channels* MakeGrid(QWidget* parent, const char* name, int cols, int rows, int cell, int font) {
    auto* g = new TOVN_Channels(parent);
    g->setObjectName(name);
    g->SetOrientation(coFixed);
    g->SetColRowCount(cols, rows);
    g->SetCellSize(cell);
    g->SetChannelFontSize(font);
    g->MouseClickAction = mcaToggleEnabled;
    g->SetMaxChannels(CChannelDataChannels);
    // Room for the cells plus a border on both sides: 6 columns of 36 pixels give a width of 216 +
    // 2 * CChannelBorder.
    g->setFixedSize(cols * cell + 2 * CChannelBorder, rows * cell + 2 * CChannelBorder);
    // Without tracking, Qt delivers mouse moves only while a button is held, and the channel hint
    // from eventFilter would not follow the pointer.
    g->setMouseTracking(true);
    return g;
}

// From 1000 on, integer division yields whole seconds: 500 becomes "500 ms" and 20000 becomes "20
// s".
std::string TauCaption(std::int64_t ms) {
    return ms < 1000 ? std::to_string(ms) + " ms" : std::to_string(ms / 1000) + " s";
}

} // namespace

TFormTextViewSelection::TFormTextViewSelection(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Select Columns and Channels for Display");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    QFont f("Tahoma");
    f.setPixelSize(11);
    setFont(f);

    // Kept for the form's height bookkeeping; never shown.
    CaptionPanel = Make<QLabel>(this, "CaptionPanel");
    CaptionPanel->setGeometry(0, 0, CClientWidth, 32);
    CaptionPanel->hide();
    ColorPanel = Make<QLabel>(this, "ColorPanel");
    ColorPanel->setAutoFillBackground(true);
    ColorPanel->setGeometry(0, 0, CClientWidth, 8);
    SetPanelColor(ColorPanel, clBtnFace);
    LabelChildCaption = Make<QLabel>(this, "LabelChildCaption");
    LabelChildCaption->setGeometry(8, 0, CClientWidth - 16, 17);

    gbSource = Make<QGroupBox>(this, "gbSource", " Source: ");
    // The y of 0 given to this group and those below has no lasting effect, since ArrangeControls
    // sets the vertical position. The x, width and height do count; the heights add up to the size
    // of the dialog.
    gbSource->setGeometry(4, 0, CClientWidth - 8, 79);
    ComboSource = Make<QComboBox>(gbSource, "ComboSource");
    ComboSource->setGeometry(10, 20, CClientWidth - 28, 24);
    SourcePanel = Make<QWidget>(gbSource, "SourcePanel");
    SourcePanel->setGeometry(10, 48, CClientWidth - 28, 26);
    rbSourcePHM = Make<QRadioButton>(SourcePanel, "rbSourcePHM", "Phase+Frequency PHM");
    rbSourcePHM->setGeometry(0, 2, 200, 22);
    // The default choices are checked before the toggled signals are connected further down, so no
    // handler runs while the widgets it needs do not exist yet.
    rbSourcePHM->setChecked(true);
    rbSourceIVC = Make<QRadioButton>(SourcePanel, "rbSourceIVC", "Interval IVC");
    rbSourceIVC->setGeometry(220, 2, 200, 22);

    gbPHMType = Make<QGroupBox>(this, "gbPHMType", "PHM Type");
    gbPHMType->setGeometry(4, 0, CClientWidth - 8, 45);
    rbPHMstandard = Make<QRadioButton>(gbPHMType, "rbPHMstandard", "Standard");
    rbPHMstandard->setChecked(true);
    rbPHMvirtual = Make<QRadioButton>(gbPHMType, "rbPHMvirtual", "virtual");
    rbPHMRaw = Make<QRadioButton>(gbPHMType, "rbPHMRaw", "Raw Data");
    rbADEV = Make<QRadioButton>(gbPHMType, "rbADEV", "Allan Deviation");
    rbADEVVirtual = Make<QRadioButton>(gbPHMType, "rbADEVVirtual", "virtual ADEV");
    rbPHMstandard->setGeometry(10, 18, 80, 22);
    rbPHMvirtual->setGeometry(92, 18, 70, 22);
    rbPHMRaw->setGeometry(164, 18, 90, 22);
    rbADEV->setGeometry(256, 18, 115, 22);
    rbADEVVirtual->setGeometry(373, 18, 110, 22);

    gbIVCType = Make<QGroupBox>(this, "gbIVCType", "IVC Type");
    gbIVCType->setGeometry(4, 0, CClientWidth - 8, 49);
    rbIVCstandard = Make<QRadioButton>(gbIVCType, "rbIVCstandard", "Standard");
    rbIVCstandard->setGeometry(10, 20, 100, 22);
    rbIVCstandard->setChecked(true);
    rbIVCvirtual = Make<QRadioButton>(gbIVCType, "rbIVCvirtual", "Virtual");
    rbIVCvirtual->setGeometry(120, 20, 100, 22);

    auto boldLabel = [](QWidget* parent, const char* text) {
        auto* l = new QLabel(text, parent);
        QFont bf = l->font();
        bf.setBold(true);
        l->setFont(bf);
        l->setGeometry(10, 16, 300, 16);
    };
    gbColumnsPHM = Make<QGroupBox>(this, "gbColumnsPHM", " Columns: ");
    gbColumnsPHM->setGeometry(4, 0, CClientWidth - 8, 107);
    boldLabel(gbColumnsPHM, "Phase+Frequency Counter PHM");
    static constexpr std::array<const char*, 6> phmNames = {"cbPhase",   "cbPhaseDiff",        "cbFreqAbs",
                                                            "cbFreqRel", "cbPhasePredecessor", "cbPhaseRes"};
    static constexpr std::array<const char*, 6> phmTexts = {"Phase",
                                                            "Phase Difference ( \u0394 Chan. 1)",
                                                            "Frequency Absolute",
                                                            "Frequency Relative",
                                                            "Phase Difference ( \u0394 Chan. n-1)",
                                                            "Phase Residual"};
    for (int k = 0; k < 6; ++k) {
        auto* cb = Make<QCheckBox>(gbColumnsPHM, phmNames[k], QString::fromUtf8(phmTexts[k]));
        // Two boxes per row, filled from left to right: k = 3 lands in column 1, row 1, at x = 250
        // and y = 58.
        cb->setGeometry(10 + (k % 2) * 240, 36 + (k / 2) * 22, 235, 20);
        ColumnBoxes[k] = cb;
        connect(cb, &QCheckBox::toggled, this, [this] { ColumnPHMClick(); });
    }

    gbColumnsIVC = Make<QGroupBox>(this, "gbColumnsIVC", " Columns: ");
    gbColumnsIVC->setGeometry(4, 0, CClientWidth - 8, 56);
    boldLabel(gbColumnsIVC, "Interval Counter IVC");
    static constexpr std::array<const char*, 4> ivcNames = {"cbIVC", "cbIVCDiff", "cbIVCDiffShort",
                                                            "cbIVCDiffLong"};
    static constexpr std::array<const char*, 4> ivcTexts = {"Time Interval", "Time Interval Difference",
                                                            "Interval Diff. Short Average",
                                                            "Interval Diff. Long Average"};
    for (int k = 0; k < 4; ++k) {
        auto* cb = Make<QCheckBox>(gbColumnsIVC, ivcNames[k], ivcTexts[k]);
        // The group's client area is 39 pixels high: boxes 2 and 3 sit below it.
        const int clientTop = 17;
        cb->setGeometry(10 + (k % 2) * 240, k < 2 ? 34 : clientTop + 40, 235, 20);
        // The position within ColumnBoxes is also the data type: k is what SetSession passes to
        // IsTypeAvailable and the place of the column in the lists of GetColumns and SetColumns.
        ColumnBoxes[CFirstIVC + k] = cb;
        // Boxes 2 and 3 get no click handler. SetColumns can still check them, and it recomputes
        // ColumnsValid itself.
        if (k < 2) connect(cb, &QCheckBox::toggled, this, [this] { ColumnIVCClick(); });
    }

    gbColumnsADEV = Make<QGroupBox>(this, "gbColumnsADEV", " Tau Columns: ");
    gbColumnsADEV->setGeometry(4, 0, CClientWidth - 8, 147);
    for (int i = 0; i < CTauCount; ++i) {
        const std::string name = "cbTau" + std::to_string(CTauTags[static_cast<std::size_t>(i)]);
        // The bare tag is just the first caption. SetSession replaces it with the time the tag
        // amounts to at the session's interval.
        auto* cb = new QCheckBox(QString::number(CTauTags[static_cast<std::size_t>(i)]), gbColumnsADEV);
        cb->setObjectName(QString::fromStdString(name));
        // Five boxes per row: i = 7 goes to column 2, row 1, at x = 198 and y = 40.
        cb->setGeometry(10 + (i % 5) * 94, 18 + (i / 5) * 22, 92, 20);
        ColumnBoxes[CFirstTau + i] = cb;
        connect(cb, &QCheckBox::toggled, this, [this, cb] { ColumnTauClick(cb); });
    }
    btnColAll = Make<QPushButton>(gbColumnsADEV, "btnColAll", "All");
    btnColAll->setGeometry(10, 110, 60, 25);
    btnColNone = Make<QPushButton>(gbColumnsADEV, "btnColNone", "None");
    btnColNone->setGeometry(76, 110, 60, 25);
    connect(btnColAll, &QPushButton::clicked, this, [this] { btnColClick(btnColAll); });
    connect(btnColNone, &QPushButton::clicked, this, [this] { btnColClick(btnColNone); });
    rgADEVmode = Make<QGroupBox>(gbColumnsADEV, "rgADEVmode", "ADEV");
    rgADEVmode->setGeometry(150, 102, 330, 40);
    static constexpr std::array<const char*, 3> modes = {"Freq", "PhaseRes", "PhaseDiff"};
    for (int m = 0; m < 3; ++m) {
        rgADEVmodeItems[m] = new QRadioButton(modes[m], rgADEVmode);
        rgADEVmodeItems[m]->setGeometry(10 + m * 105, 16, 100, 20);
    }
    rgADEVmodeItems[0]->setChecked(true);

    gbChannel = Make<QGroupBox>(this, "gbChannel", " Channel: ");
    gbChannel->setGeometry(4, 0, CClientWidth - 8, 184);
    ovnChannels = MakeGrid(gbChannel, "ovnChannels", 6, 4, 36, 14);
    ovnChannels->move(10, 22);
    ivcChannels = MakeGrid(gbChannel, "ivcChannels", 12, 2, 32, 8);
    // Both grids occupy the same spot in the group, because the handlers show one and hide the
    // other.
    ivcChannels->move(10, 22);
    ivcChannels->hide();
    btnAll = Make<QPushButton>(gbChannel, "btnAll", "All");
    btnNone = Make<QPushButton>(gbChannel, "btnNone", "None");
    btnAll->resize(60, 25);
    btnNone->resize(60, 25);
    connect(btnAll, &QPushButton::clicked, this, [this] { btnSelectClick(btnAll); });
    connect(btnNone, &QPushButton::clicked, this, [this] { btnSelectClick(btnNone); });
    for (TOVN_Channels* g : {ovnChannels, ivcChannels}) {
        g->OnChannelEnabled = [this](TOVN_Channels* s, int c, bool v) { EnableChannel(s, c, v); };
        g->installEventFilter(this);
    }

    gbTitle = Make<QGroupBox>(this, "gbTitle", " Window Title ");
    gbTitle->setGeometry(4, 0, CClientWidth - 8, 80);
    cbDefaultTitle = Make<QCheckBox>(gbTitle, "cbDefaultTitle", "Default");
    cbDefaultTitle->setGeometry(10, 20, 200, 20);
    cbDefaultTitle->setChecked(true);
    WindowTitleInput = Make<QLineEdit>(gbTitle, "WindowTitleInput");
    WindowTitleInput->setGeometry(10, 44, CClientWidth - 36, 24);
    // Done by hand because the default title box was checked before its signal is connected, so
    // cbDefaultTitleClick has not run for it.
    WindowTitleInput->setEnabled(false);
    connect(cbDefaultTitle, &QCheckBox::toggled, this, [this] { cbDefaultTitleClick(); });

    PanelBottom = Make<QWidget>(this, "PanelBottom");
    PanelBottom->setGeometry(0, 0, CClientWidth, 40);
    btnOk = Make<QPushButton>(PanelBottom, "btnOk", "Ok");
    btnOk->setGeometry(CClientWidth - 180, 8, 80, 25);
    btnOk->setDefault(true);
    btnOk->setEnabled(false);
    btnCancel = Make<QPushButton>(PanelBottom, "btnCancel", "Cancel");
    btnCancel->setGeometry(CClientWidth - 92, 8, 80, 25);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Switching a radio button emits toggled twice, once for the button going off and once for the
    // one going on. Reacting to the second alone runs the handler once per change. The signal also
    // fires on setChecked from code, which the Select methods rely on.
    for (QRadioButton* b : {rbSourcePHM, rbSourceIVC})
        connect(b, &QRadioButton::toggled, this, [this, b](bool on) {
            if (on) PHM_IVC_Click(b);
        });
    for (QRadioButton* b : {rbPHMstandard, rbPHMvirtual, rbPHMRaw, rbADEV, rbADEVVirtual})
        connect(b, &QRadioButton::toggled, this, [this, b](bool on) {
            if (on) PHMTypeClick(b);
        });
    for (QRadioButton* b : {rbIVCstandard, rbIVCvirtual})
        connect(b, &QRadioButton::toggled, this, [this, b](bool on) {
            if (on) IVCTypeClick(b);
        });
    connect(ComboSource, &QComboBox::currentIndexChanged, this, [this] { ComboSourceChange(); });

    // The group keeps the same space around either grid. With rows of 36 and 32 pixels the borders
    // cancel out, so the IVC height is 184 + 2 * 32 - 4 * 36 = 104.
    ChannelGroupHeight = gbChannel->height();
    ChannelGroupHeightIVC = ChannelGroupHeight + ivcChannels->height() - ovnChannels->height();
    // One of the two ADEV buttons is on show at a time. SelectADEV and SelectADEVVirtual swap
    // them, and SetSession enables whichever is not hidden.
    rbADEV->show();
    rbADEVVirtual->hide();
    ovnChannels->SetFixedSize(true);
    ivcChannels->SetFixedSize(true);
    ArrangeControls();
}

// Stacks the groups from top to bottom, adding up the heights of those not hidden, and fits the
// dialog to the sum. A new window with standard PHM gives 8 + 79 + 45 + 107 + 184 + 80 + 40 = 543
// pixels. Call it after any change of visibility, or gaps and overlaps remain.
void TFormTextViewSelection::ArrangeControls() {
    int y = ColorPanel->height();
    for (QWidget* w : {static_cast<QWidget*>(LabelChildCaption), static_cast<QWidget*>(gbSource)}) {
        // isHidden reports a widget's own hidden state, so the layout also works before the dialog
        // is shown, when isVisible is still false for its children.
        if (w->isHidden()) continue;
        w->move(w->x(), y);
        y += w->height();
    }
    QWidget* type = !gbPHMType->isHidden() ? gbPHMType : (!gbIVCType->isHidden() ? gbIVCType : nullptr);
    if (type) {
        type->move(type->x(), y);
        y += type->height();
    }
    // All three column groups move to the same y, but the first one not hidden alone adds its
    // height, so they must not be shown together.
    for (QGroupBox* g : {gbColumnsPHM, gbColumnsIVC, gbColumnsADEV})
        g->move(g->x(), y);
    for (QGroupBox* g : {gbColumnsPHM, gbColumnsIVC, gbColumnsADEV})
        if (!g->isHidden()) {
            y += g->height();
            break;
        }
    gbChannel->move(gbChannel->x(), y);
    gbChannel->resize(gbChannel->width(),
                      !ivcChannels->isHidden() ? ChannelGroupHeightIVC : ChannelGroupHeight);
    y += gbChannel->height();
    gbTitle->move(gbTitle->x(), y);
    y += gbTitle->height();
    PanelBottom->move(0, y);
    setFixedSize(CClientWidth, y + PanelBottom->height());
}

// Both halves are cached, not read from the widgets, so ColumnsValid and ChannelCount must be
// current before this call.
void TFormTextViewSelection::UpdateOk() {
    btnOk->setEnabled(ColumnsValid && ChannelCount > 0);
}

// With enabledOnly set, a box that is checked but greyed out does not count. Such boxes occur
// because disabling a column leaves its check mark in place.
bool TFormTextViewSelection::AnyPHMChecked(bool enabledOnly) const {
    for (int k = 0; k < CFirstIVC; ++k)
        if (ColumnBoxes[k]->isChecked() && (!enabledOnly || ColumnBoxes[k]->isEnabled())) return true;
    return false;
}

bool TFormTextViewSelection::AnyIVCChecked() const {
    for (int k = CFirstIVC; k < CFirstTau; ++k) {
        const QCheckBox* cb = ColumnBoxes[k];
        // This tests the box's own hidden flag, not that of its group, so a checked box inside a
        // hidden group still counts. Callers therefore look at the selected report type first.
        if (cb->isChecked() && cb->isEnabled() && !cb->isHidden()) return true;
    }
    return false;
}

bool TFormTextViewSelection::AnyTauChecked() const {
    for (int k = CFirstTau; k < CFirstTau + CTauCount; ++k) {
        const QCheckBox* cb = ColumnBoxes[k];
        if (cb->isChecked() && cb->isEnabled() && !cb->isHidden()) return true;
    }
    return false;
}

// Returns 0 when there is no counter session or no PHM data. Callers take 0 as "no limit known"
// and leave the grid's maximum alone.
std::int32_t TFormTextViewSelection::PHMChannelCount() const {
    return CounterSession && CounterSession->PHM_DM ? CounterSession->PHM_DM->GetChannelCount() : 0;
}

std::int32_t TFormTextViewSelection::IVCChannelCount() const {
    return CounterSession && CounterSession->IVC_DM ? CounterSession->IVC_DM->GetChannelCount() : 0;
}

// setChecked emits nothing when the button is already on, so the handler would not run. Calling it
// directly in that case reloads the channels either way.
void TFormTextViewSelection::CheckOrRun(QRadioButton* button,
                                        void (TFormTextViewSelection::*handler)(QAbstractButton*)) {
    if (button->isChecked())
        (this->*handler)(button);
    else
        button->setChecked(true);
}

// Puts the form into the mode for a new window or for an existing one and clears the columns.
// SetSession reads NewWindow to decide what to unlock and which channels to load, so call this
// before choosing the session.
void TFormTextViewSelection::SetNewWindow(bool newWindow) {
    NewWindow = newWindow;
    LabelChildCaption->setVisible(!newWindow);
    gbSource->setVisible(newWindow);
    setWindowTitle(newWindow ? "New Text Window" : "Select Columns and Channels for Display");
    gbColumnsPHM->hide();
    gbColumnsIVC->hide();
    gbColumnsADEV->hide();
    ArrangeControls();
    // Stops the PHM and IVC click handlers from re-evaluating Ok for each box. ColumnTauClick does
    // not test the flag, which does no harm here because ColumnsValid is reset after the loop.
    Updating = true;
    for (int k = 0; k < static_cast<int>(ColumnBoxes.size()); ++k) {
        QCheckBox* cb = ColumnBoxes[k];
        // Hidden IVC and tau boxes keep their state; the checks and GetColumns skip them anyway.
        if (k >= CFirstIVC && cb->isHidden()) continue;
        cb->setEnabled(true);
        cb->setChecked(false);
    }
    Updating = false;
    ColumnsValid = false;
    // An existing window keeps its source and report type, so these choices are locked for it.
    for (QRadioButton* b : {rbSourcePHM, rbSourceIVC, rbPHMstandard, rbPHMvirtual, rbADEV})
        b->setEnabled(newWindow);
    if (!rbADEVVirtual->isHidden()) rbADEVVirtual->setEnabled(newWindow);
    // The column groups were hidden above. Running the handler for the active type brings the
    // right one back and loads its channels; without a counter session it returns at once.
    if (rbPHMstandard->isEnabled() && rbPHMstandard->isChecked()) PHMTypeClick(rbPHMstandard);
    if (rbPHMvirtual->isEnabled() && rbPHMvirtual->isChecked()) PHMTypeClick(rbPHMvirtual);
    UpdateOk();
}

// The items hold plain session pointers that are used again on a later selection, so the sessions
// must outlive the list. Null entries are skipped, which means a combo index need not match the
// index in the vector.
void TFormTextViewSelection::FillSources(const std::vector<TSessionItem*>& sessions) {
    {
        // Clearing the list and adding the first item both change the current index. Blocking the
        // signal avoids running SetSession on a half-filled list; the call after the block does it
        // once.
        const QSignalBlocker block(ComboSource);
        ComboSource->clear();
        for (TSessionItem* s : sessions) {
            if (!s) continue;
            std::string text(1, SessionLetter(s->Index));
            const std::string friendly = s->GetFriendlyName();
            if (!friendly.empty()) text += ": " + friendly;
            ComboSource->addItem(QString::fromStdString(text), QVariant::fromValue(static_cast<void*>(s)));
        }
        if (ComboSource->count() > 0) ComboSource->setCurrentIndex(0);
    }
    ComboSourceChange();
}

// An empty list has index -1 and leads to SetSession(nullptr), which turns Ok off.
void TFormTextViewSelection::ComboSourceChange() {
    const int i = ComboSource->currentIndex();
    SetSession(i >= 0 ? static_cast<TSessionItem*>(ComboSource->itemData(i).value<void*>()) : nullptr);
}

// Rebuilds the form for a session in a fixed order: hide the groups, set up the source buttons,
// let PHM_IVC_Click show the right group, enable the available columns, load the channels, and
// finally set the channel limit. Later steps test what earlier ones made visible.
void TFormTextViewSelection::SetSession(TSessionItem* session) {
    ChosenSession = session;
    CounterSession = nullptr;
    ColumnsValid = false;
    if (!session) {
        SetPanelColor(ColorPanel, clBtnFace);
        ovnChannels->show();
        ivcChannels->hide();
        UpdateOk();
        ArrangeControls();
        return;
    }
    SetPanelColor(ColorPanel, session->GetColor());
    // Everything tied to a source starts hidden, so nothing from the previous session stays. For a
    // session that is not a counter it remains that way.
    for (QWidget* w : {SourcePanel, static_cast<QWidget*>(gbPHMType), static_cast<QWidget*>(gbIVCType),
                       static_cast<QWidget*>(gbColumnsPHM), static_cast<QWidget*>(gbColumnsIVC),
                       static_cast<QWidget*>(gbColumnsADEV)})
        w->hide();
    TOVN_ChannelData table = session->Channels;
    TOVN_Channels* grid = ovnChannels;
    ovnChannels->show();
    ivcChannels->hide();
    // CounterSession stays null if the cast fails, and the session is then handled like one
    // without PHM or IVC parts.
    if (session->SessionType == stCounter) CounterSession = dynamic_cast<TOVNSessionItem*>(session);

    if (TOVNSessionItem* c = CounterSession) {
        const std::int64_t interval = c->GetInterval();
        // With an interval of 100 ms, a tag of 5 would read "500 ms" and a tag of 20 "2 s".
        for (int i = 0; i < CTauCount; ++i)
            ColumnBoxes[CFirstTau + i]->setText(
                QString::fromStdString(TauCaption(interval * CTauTags[static_cast<std::size_t>(i)])));

        SourcePanel->show();
        const bool phm = c->HasPHMPart();
        const bool ivc = c->HasIVCPart();
        rbSourcePHM->setEnabled(phm && NewWindow);
        gbPHMType->setVisible(rbSourcePHM->isEnabled() && rbSourcePHM->isChecked());
        rbPHMvirtual->setVisible(c->GetVirtualChannelCount() > 0);
        (rbADEV->isHidden() ? rbADEVVirtual : rbADEV)->setEnabled(rbSourcePHM->isEnabled());
        // Raw data needs a data manager that is in raw mode now, so the button can change with
        // each session.
        rbPHMRaw->setEnabled(c->PHM_DM && c->PHM_DM->IsRawMode() && NewWindow);
        rbSourceIVC->setEnabled(ivc && NewWindow);
        gbIVCType->setVisible(c->GetIVCVirtualChannelCount() > 0 && rbSourceIVC->isEnabled() &&
                              rbSourceIVC->isChecked());

        // A session with both parts opens on PHM. The handler is called explicitly because
        // setChecked emits nothing if the button was already on; when it was off, the handler
        // simply runs twice.
        if (phm) {
            rbSourcePHM->setChecked(true);
            if (rbPHMvirtual->isChecked() || rbADEVVirtual->isChecked()) table = c->VirtualChannels;
            PHM_IVC_Click(rbSourcePHM);
        } else if (ivc) {
            // With the signal blocked, the handler runs once, through the call below. The PHM
            // button going off still emits toggled, but its connection ignores that.
            const QSignalBlocker block(rbSourceIVC);
            rbSourceIVC->setChecked(true);
            grid = ivcChannels;
            table = rbIVCvirtual->isChecked() ? c->FIVCVirtualChannels : c->FIVCChannels;
            PHM_IVC_Click(rbSourceIVC);
        }
    }

    // A visible column group implies a CounterSession, since the groups were hidden above and
    // PHM_IVC_Click shows them only when there is one. That is why the pointer is used unchecked
    // in these branches.
    if (!gbColumnsPHM->isHidden()) {
        for (int k = 0; k < CFirstIVC; ++k)
            ColumnBoxes[k]->setEnabled(CounterSession->PHM_DM && CounterSession->PHM_DM->IsTypeAvailable(k));
        ColumnsValid = AnyPHMChecked(true);
    } else if (!gbColumnsIVC->isHidden()) {
        for (int k = 0; k < 4; ++k) {
            QCheckBox* cb = ColumnBoxes[CFirstIVC + k];
            if (!cb->isHidden())
                cb->setEnabled(CounterSession->IVC_DM &&
                               CounterSession->IVC_DM->IsTypeAvailable(static_cast<std::uint8_t>(k)));
        }
        ColumnsValid = AnyIVCChecked();
    } else if (!gbColumnsADEV->isHidden()) {
        for (int i = 0; i < CTauCount; ++i)
            if (!ColumnBoxes[CFirstTau + i]->isHidden()) ColumnBoxes[CFirstTau + i]->setEnabled(true);
        ColumnsValid = AnyTauChecked();
    } else {
        // Raw data and sessions that are not counters have no columns to choose, so Ok depends on
        // the channels alone.
        ColumnsValid = true;
    }

    // An existing window shows the selection stored by SetChannelSelection, not the session's own
    // table.
    ApplyChannelSelection(grid, NewWindow ? table : ChannelSelection);

    // Must follow ApplyChannelSelection, which sets the limit to the table's Count. Here the
    // number of channels actually delivered replaces it, unless that number is 0.
    if (!gbColumnsPHM->isHidden() || !gbColumnsADEV->isHidden()) {
        if (rbPHMvirtual->isChecked() || rbADEVVirtual->isChecked())
            ovnChannels->SetMaxChannels(CounterSession->GetVirtualChannelCount());
        else if (PHMChannelCount() > 0)
            ovnChannels->SetMaxChannels(PHMChannelCount());
    } else if (!gbColumnsIVC->isHidden()) {
        if (rbIVCvirtual->isChecked())
            ivcChannels->SetMaxChannels(CounterSession->GetIVCVirtualChannelCount());
        else if (IVCChannelCount() > 0)
            ivcChannels->SetMaxChannels(IVCChannelCount());
    } else if (TDataManagement* dm = session->GetDataManager(); dm && dm->GetChannelCount() > 0) {
        ovnChannels->SetMaxChannels(dm->GetChannelCount());
    }
    UpdateOk();
    ArrangeControls();
}

// Switches the form between the PHM and IVC halves. The type buttons keep their state while their
// group is hidden, so returning to a source brings back its last report type.
void TFormTextViewSelection::PHM_IVC_Click(QAbstractButton* sender) {
    TOVNSessionItem* c = CounterSession;
    if (!c) return;
    TOVN_ChannelData table;
    if (sender == rbSourcePHM) {
        const bool virt = rbPHMvirtual->isChecked() || rbADEVVirtual->isChecked();
        table = virt ? c->VirtualChannels : c->Channels;
        ovnChannels->show();
        ivcChannels->hide();
        gbColumnsPHM->setVisible(rbPHMstandard->isChecked() || rbPHMvirtual->isChecked());
        gbColumnsADEV->setVisible(rbADEV->isChecked() || rbADEVVirtual->isChecked());
        gbColumnsIVC->hide();
        gbPHMType->show();
        gbIVCType->hide();
        // right() and bottom() name the last pixel inside the grid, so 11 leaves a gap of 10 and
        // the + 1 lines up the lower edges. The taller PHM grid has its buttons stacked upwards
        // from the bottom.
        btnNone->move(ovnChannels->geometry().right() + 11,
                      ovnChannels->geometry().bottom() + 1 - btnNone->height());
        btnAll->move(btnNone->x(), btnNone->y() - 10 - btnAll->height());
    } else if (sender == rbSourceIVC) {
        table = rbIVCvirtual->isChecked() ? c->FIVCVirtualChannels : c->FIVCChannels;
        ovnChannels->hide();
        ivcChannels->show();
        gbColumnsPHM->hide();
        gbColumnsADEV->hide();
        gbColumnsIVC->show();
        gbPHMType->hide();
        gbIVCType->setVisible(c->GetIVCVirtualChannelCount() > 0);
        // The IVC grid has two rows only, so its buttons stack downwards from the top: All at y =
        // 22, None at 22 + 25 + 10 = 57.
        btnAll->move(ivcChannels->geometry().right() + 11, ivcChannels->y());
        btnNone->move(btnAll->x(), btnAll->y() + btnAll->height() + 10);
    } else {
        return;
    }
    // For an existing window the grid keeps its contents; SetSession fills it from
    // ChannelSelection.
    if (NewWindow) ApplyChannelSelection(ivcChannels->isHidden() ? ovnChannels : ivcChannels, table);

    // Virtual channels are left out, since the counts used here are those of the data managers.
    // Their limit stays at the Count of the loaded table.
    if ((!gbColumnsPHM->isHidden() && !rbPHMvirtual->isChecked()) ||
        (!gbColumnsADEV->isHidden() && rbADEV->isChecked())) {
        if (PHMChannelCount() > 0) ovnChannels->SetMaxChannels(PHMChannelCount());
    } else if (!gbColumnsIVC->isHidden() && !rbIVCvirtual->isChecked()) {
        if (IVCChannelCount() > 0) ivcChannels->SetMaxChannels(IVCChannelCount());
    }

    // Each report type has its own rule for valid columns, so the flag is worked out anew after a
    // switch of source.
    ColumnsValid = false;
    if (rbSourcePHM->isChecked()) {
        if (rbPHMstandard->isChecked() || rbPHMvirtual->isChecked())
            ColumnsValid = AnyPHMChecked(true);
        else if (rbPHMRaw->isChecked())
            ColumnsValid = true;
        else if (rbADEV->isChecked() || rbADEVVirtual->isChecked())
            ColumnsValid = AnyTauChecked();
    } else if (rbSourceIVC->isChecked()) {
        ColumnsValid = AnyIVCChecked();
    }
    UpdateOk();
    ArrangeControls();
}

// Unlike PHM_IVC_Click, this loads the session's channel table even when NewWindow is false. A
// stored selection therefore has to be set again after a change of type.
void TFormTextViewSelection::PHMTypeClick(QAbstractButton* sender) {
    TOVNSessionItem* c = CounterSession;
    if (!c) return;
    const bool standard = sender == rbPHMstandard;
    const bool virt = sender == rbPHMvirtual;
    const bool raw = sender == rbPHMRaw;
    const bool adev = sender == rbADEV;
    const bool adevVirt = sender == rbADEVVirtual;
    if (!standard && !virt && !raw && !adev && !adevVirt) return;
    ApplyChannelSelection(ovnChannels, virt || adevVirt ? c->VirtualChannels : c->Channels);
    if ((standard || raw || adev) && PHMChannelCount() > 0) ovnChannels->SetMaxChannels(PHMChannelCount());
    gbColumnsPHM->setVisible(standard || virt);
    gbColumnsADEV->setVisible(adev || adevVirt);
    if (standard) ColumnBoxes[0]->setEnabled(c->PHM_DM && c->PHM_DM->IsTypeAvailable(0));
    // Phase is not offered for virtual channels. The check mark stays, but AnyPHMChecked(true)
    // ignores the disabled box, so Phase alone does not enable Ok.
    if (virt) ColumnBoxes[0]->setEnabled(false);
    if (standard || virt)
        ColumnsValid = AnyPHMChecked(true);
    else if (raw)
        ColumnsValid = true;
    else
        ColumnsValid = AnyTauChecked();
    UpdateOk();
    ArrangeControls();
}

// For virtual channels the limit remains the Count of their table, as set by
// ApplyChannelSelection.
void TFormTextViewSelection::IVCTypeClick(QAbstractButton* sender) {
    TOVNSessionItem* c = CounterSession;
    if (!c) return;
    if (sender == rbIVCstandard) {
        ApplyChannelSelection(ivcChannels, c->FIVCChannels);
        if (IVCChannelCount() > 0) ivcChannels->SetMaxChannels(IVCChannelCount());
    } else if (sender == rbIVCvirtual) {
        ApplyChannelSelection(ivcChannels, c->FIVCVirtualChannels);
    } else {
        return;
    }
    ColumnsValid = AnyIVCChecked();
    UpdateOk();
    ArrangeControls();
}

// Loads a channel table into a grid and recounts the enabled channels. With Count = 4 and channels
// 1 and 3 enabled, ChannelCount becomes 2; with none enabled, Ok goes off.
void TFormTextViewSelection::ApplyChannelSelection(TOVN_Channels* grid, const TOVN_ChannelData& table) {
    // Makes EnableChannel ignore what the grid reports while loading, which would otherwise be
    // added to the count made here. The flag is a plain bool and ends as false, so do not call
    // this from inside another Updating section.
    Updating = true;
    TOVN_ChannelData data = table;
    ChannelCount = 0;
    // Channel numbers start at 1. The second bound keeps a larger Count from running past the
    // channel table.
    for (int n = 1; n <= data.Count && n <= CChannelDataChannels; ++n) {
        data.SetPersist(n, false);
        if (data.GetEnabled(n)) ++ChannelCount;
    }
    grid->SetChannelData(data);
    grid->SetMaxChannels(data.Count);
    Updating = false;
    UpdateOk();
    grid->update();
}

// Both buttons are needed, because IsPhmStandard and its siblings test source and type together.
// The work is done by the toggled handlers, so nothing happens if both were already on.
void TFormTextViewSelection::SelectPhmStandard() {
    rbSourcePHM->setChecked(true);
    rbPHMstandard->setChecked(true);
}

// Goes through CheckOrRun so that the virtual channel table is loaded even if this type was
// already selected.
void TFormTextViewSelection::SelectPhmVirtual() {
    rbSourcePHM->setChecked(true);
    CheckOrRun(rbPHMvirtual, &TFormTextViewSelection::PHMTypeClick);
}

void TFormTextViewSelection::SelectRawData() {
    rbSourcePHM->setChecked(true);
    rbPHMRaw->setChecked(true);
}

void TFormTextViewSelection::SelectADEV() {
    rbSourcePHM->setChecked(true);
    rbADEV->show();
    rbADEV->setChecked(true);
    rbADEVVirtual->hide();
}

// Swaps the button on show as well as checking it. The hidden state also decides which of the two
// SetSession enables afterwards.
void TFormTextViewSelection::SelectADEVVirtual() {
    rbSourcePHM->setChecked(true);
    rbADEVVirtual->setChecked(true);
    rbADEVVirtual->show();
    rbADEV->hide();
}

void TFormTextViewSelection::SelectIvcStandard() {
    rbSourceIVC->setChecked(true);
    rbIVCstandard->setChecked(true);
}

void TFormTextViewSelection::SelectIvcVirtual() {
    rbSourceIVC->setChecked(true);
    rbIVCvirtual->setChecked(true);
}

// Call this after the session and source are set, because PHM_IVC_Click shows the group again.
void TFormTextViewSelection::DisablePhmType() {
    gbPHMType->hide();
    ArrangeControls();
}

// Affects visibility alone; whether the button can be clicked is decided in SetSession.
void TFormTextViewSelection::SetRawDataEnabled(bool visible) {
    rbPHMRaw->setVisible(visible);
}

// Holds until the next ApplyChannelSelection, which puts the table's Count in its place.
void TFormTextViewSelection::SetMaxChannels(std::int32_t count) {
    ovnChannels->SetMaxChannels(count);
    ivcChannels->SetMaxChannels(count);
}

// Keeps the table for later SetSession calls on an existing window and shows it at once in the
// grid currently in use.
void TFormTextViewSelection::SetChannelSelection(const TOVN_ChannelData& table) {
    ChannelSelection = table;
    ApplyChannelSelection(ivcChannels->isHidden() ? ovnChannels : ivcChannels, ChannelSelection);
}

// Checks the boxes of the selected report type from a list in the order GetColumns returns. The
// index is relative to that type's block: {true, false, true} for standard PHM checks Phase and
// Frequency Absolute and clears the other four.
void TFormTextViewSelection::SetColumns(const std::vector<bool>& columns) {
    // Entries past the end count as false, so a short list clears the remaining boxes.
    auto at = [&](std::size_t i) { return i < columns.size() && columns[i]; };
    if (IsRawData() || IsSensorSource()) {
        ColumnsValid = true;
    } else {
        ColumnsValid = false;
        if (columns.empty()) {
            for (int k = 0; k < CFirstTau; ++k)
                ColumnBoxes[k]->setChecked(false);
            for (int i = 0; i < CTauCount; ++i)
                if (!ColumnBoxes[CFirstTau + i]->isHidden()) ColumnBoxes[CFirstTau + i]->setChecked(false);
        } else if (IsPhmStandard() || IsPhmVirtual()) {
            for (int k = 0; k < CFirstIVC; ++k)
                ColumnBoxes[k]->setChecked(at(static_cast<std::size_t>(k)));
            // The click handlers have already run for each changed box; this sets the final state,
            // also when no box changed.
            ColumnsValid = AnyPHMChecked(true);
        } else if (rbSourcePHM->isChecked() && (rbADEV->isChecked() || rbADEVVirtual->isChecked())) {
            for (int i = 0; i < CTauCount; ++i)
                if (!ColumnBoxes[CFirstTau + i]->isHidden())
                    ColumnBoxes[CFirstTau + i]->setChecked(at(static_cast<std::size_t>(i)));
            ColumnsValid = AnyTauChecked();
        } else if (IsIvcStandard() || IsIvcVirtual()) {
            for (int k = 0; k < 4; ++k)
                ColumnBoxes[CFirstIVC + k]->setChecked(at(static_cast<std::size_t>(k)));
            ColumnsValid = AnyIVCChecked();
        }
    }
    UpdateOk();
    ArrangeControls();
}

void TFormTextViewSelection::SetAllanMode(std::int32_t mode) {
    // Values outside 0 to 2 are ignored and the current mode stays.
    if (mode >= 0 && mode < 3) rgADEVmodeItems[static_cast<std::size_t>(mode)]->setChecked(true);
}

std::int32_t TFormTextViewSelection::GetAllanMode() const {
    for (int m = 0; m < 3; ++m)
        if (rgADEVmodeItems[m]->isChecked()) return m;
    return 0;
}

void TFormTextViewSelection::SetWindowTitle(const std::string& title) {
    WindowTitleInput->setText(QString::fromStdString(title));
    // An empty title stands for the default one. Checking the box also disables the input through
    // cbDefaultTitleClick, and GetWindowTitle then returns an empty string again.
    cbDefaultTitle->setChecked(title.empty());
}

std::string TFormTextViewSelection::GetWindowTitle() const {
    return cbDefaultTitle->isChecked() ? std::string() : WindowTitleInput->text().toStdString();
}

// Returns one flag per column of the selected report type: 6 for PHM, CTauCount for ADEV, 4 for
// IVC, and a single true for raw data or a session type above 0. No session gives an empty list.
std::vector<bool> TFormTextViewSelection::GetColumns() const {
    if (!ChosenSession) return {};
    if (ChosenSession->SessionType > 0) return {true};
    std::vector<bool> result;
    auto usable = [](const QCheckBox* cb) { return cb->isChecked() && cb->isEnabled() && !cb->isHidden(); };
    if (rbSourcePHM->isChecked() && (rbPHMstandard->isChecked() || rbPHMvirtual->isChecked())) {
        // Unused columns are stored as false, not left out, so the index stays the column number.
        // Frequency Absolute alone gives false, false, true, false, false, false.
        for (int k = 0; k < CFirstIVC; ++k)
            result.push_back(ColumnBoxes[k]->isChecked() && ColumnBoxes[k]->isEnabled());
    } else if (rbSourcePHM->isChecked() && rbPHMRaw->isChecked()) {
        result.push_back(true);
    } else if (rbSourcePHM->isChecked() && (rbADEV->isChecked() || rbADEVVirtual->isChecked())) {
        for (int i = 0; i < CTauCount; ++i)
            result.push_back(usable(ColumnBoxes[CFirstTau + i]));
    } else if (rbSourceIVC->isChecked()) {
        for (int k = 0; k < 4; ++k)
            result.push_back(usable(ColumnBoxes[CFirstIVC + k]));
    }
    return result;
}

bool TFormTextViewSelection::IsPhmStandard() const {
    return rbSourcePHM->isChecked() && rbPHMstandard->isChecked();
}
bool TFormTextViewSelection::IsPhmVirtual() const {
    return rbSourcePHM->isChecked() && rbPHMvirtual->isChecked();
}
bool TFormTextViewSelection::IsRawData() const {
    return rbSourcePHM->isChecked() && rbPHMRaw->isChecked();
}
// Covers rbADEV alone; with the virtual ADEV button checked this is false.
bool TFormTextViewSelection::IsADEV() const {
    return rbSourcePHM->isChecked() && rbADEV->isChecked();
}
bool TFormTextViewSelection::IsIvcStandard() const {
    return rbSourceIVC->isChecked() && rbIVCstandard->isChecked();
}
bool TFormTextViewSelection::IsIvcVirtual() const {
    return rbSourceIVC->isChecked() && rbIVCvirtual->isChecked();
}
bool TFormTextViewSelection::IsSensorSource() const {
    return ChosenSession && ChosenSession->SessionType > 0;
}

void TFormTextViewSelection::ColumnPHMClick() {
    if (Updating) return;
    // Only boxes the current report mode delivers count, as GetColumns reads
    // them: a disabled checked box would give a window without columns.
    ColumnsValid = AnyPHMChecked(true);
    UpdateOk();
}

void TFormTextViewSelection::ColumnIVCClick() {
    if (Updating) return;
    ColumnsValid = AnyIVCChecked();
    UpdateOk();
}

// Runs for changes made by code too, as it does not look at Updating. Code that sets many tau
// boxes therefore assigns ColumnsValid after its loop.
void TFormTextViewSelection::ColumnTauClick(QObject* sender) {
    if (!qobject_cast<QCheckBox*>(sender)) return;
    ColumnsValid = AnyTauChecked();
    UpdateOk();
}

void TFormTextViewSelection::btnColClick(QPushButton* sender) {
    const bool all = sender == btnColAll;
    for (int i = 0; i < CTauCount; ++i)
        if (!ColumnBoxes[CFirstTau + i]->isHidden()) ColumnBoxes[CFirstTau + i]->setChecked(all);
    // Each box that changed has already run ColumnTauClick; this value replaces the intermediate
    // results.
    ColumnsValid = all;
    UpdateOk();
}

// Both grids are switched, so the hidden one agrees when the source changes without a reload.
void TFormTextViewSelection::btnSelectClick(QPushButton* sender) {
    const bool all = sender == btnAll;
    Updating = true;
    for (TOVN_Channels* g : {ovnChannels, ivcChannels})
        for (int n = 1; n <= CChannelDataChannels; ++n)
            g->SetEnabled(n, all);
    Updating = false;
    // Set directly because the callbacks were ignored. Counting them over two grids could count a
    // channel twice.
    ChannelCount = all ? CChannelDataChannels : 0;
    UpdateOk();
}

// Keeps a running count without rescanning the grid, so a call must stand for one real change.
// From 1, disabling a channel gives 0 and Ok goes off.
void TFormTextViewSelection::EnableChannel(TOVN_Channels*, int, bool value) {
    if (Updating) return;
    ChannelCount += value ? 1 : -1;
    UpdateOk();
}

void TFormTextViewSelection::cbDefaultTitleClick() {
    WindowTitleInput->setEnabled(!cbDefaultTitle->isChecked());
}

bool TFormTextViewSelection::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove) {
        // The cast relies on the filter being installed on the two channel grids alone. Installing
        // it on another kind of widget would make this invalid.
        auto* grid = static_cast<TOVN_Channels*>(watched);
        const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
        int channel = -1;
        // The break leaves just the inner loop; the test on channel ends the outer one. Over a
        // border no cell matches and channel stays -1.
        for (int col = 0; col < grid->ColCount() && channel < 0; ++col)
            for (int row = 0; row < grid->RowCount(); ++row)
                if (grid->CellRect(col, row).contains(pos)) {
                    channel = grid->CellToChannel(col, row);
                    break;
                }
        const QString hint = QString::fromStdString(grid->GetChannelData().GetName(channel));
        // Acts only when the text differs, so moving within a cell does not disturb the tip. On a
        // change the old tip is hidden first, as it would otherwise still show the previous
        // channel's name.
        if (hint != grid->toolTip()) {
            QToolTip::hideText();
            grid->setToolTip(hint);
        }
    }
    // The move is passed on rather than consumed, so the grid can still handle it.
    return QDialog::eventFilter(watched, event);
}
