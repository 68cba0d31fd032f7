/*
 * Shows a small tool window for one session: a column of panels, a row of buttons and two status
 * lines, stacked without gaps for hidden parts. The constructor builds the controls first, then
 * takes the session's data, and FormCreate fills the panel table last. Changes of the session, the
 * settings or a panel's visibility lead to ReArrangePanels, which places what is shown and fixes
 * the window's height. The panel table is indexed by panel id, and the same id selects the panel's
 * action and its settings key. Contact with the main window runs through actions handed in and
 * through one set of hooks shared by the info windows.
 */
#include "views/InfoWin.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>

#include <cstdio>
#include <exception>

#include "components/OVN_Colors.h"
#include "core/App_Settings.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "sessions/App_Sessions.h"
#include "sessions/QTR_CounterSession.h"
#include "views/ChildWin.h"
#include "views/InfoWinStatus.h"

namespace {

// The static is made on the first call, so the hooks can be set or read at any point of the
// program's start.
TInfoHooks& Hooks() {
    static TInfoHooks hooks;
    return hooks;
}

constexpr int CMargin = 3;
constexpr int CFormWidth = 165;
constexpr int CPanelWidth = 158;
constexpr int CBoxHeight = 17;

QFrame* MakeSubPanel(QWidget* parent, const char* name) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    // Without this a plain QFrame does not paint the Window colour set below.
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, ColorToQColor(clSkyBlue));
    panel->setPalette(pal);
    return panel;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, QRect rect) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(name);
    button->setGeometry(rect);
    return button;
}

std::string BoolText(bool value) {
    return value ? "True" : "False";
}

int Bottom(const QWidget* widget) {
    return widget->y() + widget->height();
}

} // namespace

// Replaces the whole set, so a hook left empty in the new set is gone. Windows look the hooks up
// at each use, so those already open follow the change.
void SetInfoHooks(TInfoHooks hooks) {
    Hooks() = std::move(hooks);
}

const TInfoHooks& InfoHooks() {
    return Hooks();
}

// The order matters: UpdateSession colours and updates controls that BuildControls has to make
// first, and it does nothing until Session is set. FormCreate comes last because it lays out the
// finished panels by the session's type. A null session is accepted and logged with index -1.
TInfoChild::TInfoChild(QWidget* owner, TSessionItem* session)
    : QWidget(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    LogName = "TInfoChild[" + std::to_string(session ? session->Index.load() : -1) + "]";
    DebugLine(".CreateChild");
    Beep = [] { QApplication::beep(); };
    setObjectName("InfoChild");
    setWindowTitle("Info");
    QFont font = this->font();
    font.setPixelSize(11);
    setFont(font);
    setAutoFillBackground(true);
    resize(CFormWidth, 400);
    BuildControls();
    Session = session;
    CutRateList();
    UpdateSession();
    FormCreate();
}

TInfoChild::~TInfoChild() {
    // Controls still signal while QWidget frees them, when this class is gone.
    for (QObject* child : findChildren<QObject*>())
        disconnect(child, nullptr, this, nullptr);
    try {
        // The window deletes the menu item it was given through SetShowMenuItem, so nobody else
        // may delete it through a pointer of their own afterwards.
        delete ShowMenuItem.data();
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException(LogName + ".FormDestroy", e);
    }
}

std::unique_ptr<TInfoChild> TInfoChild::CreateChild(QWidget* owner, TSessionItem* session) {
    return std::make_unique<TInfoChild>(owner, session);
}

void TInfoChild::DebugLine(const std::string& text) const {
    TDebugConf::DebugLog(CInfoChildCategory, LogName + text);
}

void TInfoChild::BuildControls() {
    BuildPanelIntern();
    BuildModeRate();
    BuildScrambler();
    BuildLogging();
    BuildAllan();
    BuildPPI();
    BuildButtonsStatus();
}

void TInfoChild::BuildPanelIntern() {
    QLabel* unused = nullptr;
    PanelIntern = MakeInfoPanel(this, "PanelIntern", 0, 80, unused, nullptr, "");
    ShowStatisticsBtn = MakeButton(PanelIntern, "ShowStatisticsBtn", "Show Statistics", {11, 8, 136, 25});
    ShowDebugBtn = MakeButton(PanelIntern, "ShowDebugBtn", "Show Heartbeats", {11, 44, 136, 25});
    // The action is looked up at the click, not when connecting, because the actions are handed in
    // after the window is built. Until then the button does nothing.
    connect(ShowStatisticsBtn, &QPushButton::clicked, this, [this] {
        if (ShowStatisticsAction) ShowStatisticsAction->trigger();
    });
    connect(ShowDebugBtn, &QPushButton::clicked, this, [this] {
        if (ShowDebugAction) ShowDebugAction->trigger();
    });
}

void TInfoChild::BuildLogging() {
    PanelLogging = MakeInfoPanel(this, "PanelLogging", 4, 47, LabelLogging, "LabelLogging", "Log Files");
    SubPanelLogging = MakeSubPanel(PanelLogging, "SubPanelLogging");
    // The height starts at 0; CreateLogBoxes sets it once it knows how many rows of boxes there
    // are.
    SubPanelLogging->setGeometry(4, 20, CPanelWidth - 8, 0);
    LabelNoLogs = new QLabel("none defined", PanelLogging);
    LabelNoLogs->setObjectName("LabelNoLogs");
    QFont bold = LabelNoLogs->font();
    bold.setBold(true);
    LabelNoLogs->setFont(bold);
    LabelNoLogs->setGeometry(8, 20, CPanelWidth - 16, 16);

    SubPanelLoggingDebug = MakeSubPanel(PanelLogging, "SubPanelLoggingDebug");
    SubPanelLoggingDebug->setGeometry(4, 41, CPanelWidth - 8, 98);
    // Makes one box with three radio buttons whose ids 0, 1 and 2 stand for Off, Error and All.
    // The group is passed by reference so that the member is set before the buttons are added to
    // it.
    auto makeGroup = [this](const char* name, const char* title, int top, QButtonGroup*& group) {
        auto* box = new QGroupBox(title, SubPanelLoggingDebug);
        box->setObjectName(name);
        box->setGeometry(2, top, CPanelWidth - 12, 37);
        group = new QButtonGroup(box);
        const char* items[] = {"Off", "Error", "All"};
        const int lefts[] = {4, 46, 102};
        const int widths[] = {40, 54, 40};
        for (int i = 0; i < 3; ++i) {
            auto* button = new QRadioButton(items[i], box);
            button->setObjectName(QString(name) + "_" + items[i]);
            button->setGeometry(lefts[i], 17, widths[i], 18);
            group->addButton(button, i);
        }
        group->button(0)->setChecked(true);
        // idClicked comes from a click and not from setChecked, so showing a state from code does
        // not run DebugClick.
        connect(group, &QButtonGroup::idClicked, this, [this, box](int) { DebugClick(box); });
        return box;
    };
    RgDebug = makeGroup("RgDebug", "Debug", 2, DebugGroup);
    RgStream = makeGroup("RgStream", "Stream", 41, StreamGroup);
    cbTestReports = new QCheckBox("Test Reports", SubPanelLoggingDebug);
    cbTestReports->setObjectName("cbTestReports");
    cbTestReports->setGeometry(6, 79, 130, 18);
    connect(cbTestReports, &QCheckBox::clicked, this, [this] { DebugClick(cbTestReports); });
}

void TInfoChild::BuildAllan() {
    PanelAllan = MakeInfoPanel(this, "PanelAllan", 6, 52, LabelAllan, "LabelAllan", "Allan Deviation");
    btnAllanRestart = MakeButton(PanelAllan, "btnAllanRestart", "Restart", {6, 22, 70, 25});
    btnAllanRestart->setToolTip("Restart Allan Calculation");
    btnAllanClearPersist = MakeButton(PanelAllan, "btnAllanClearPersist", "Clear", {82, 22, 70, 25});
    btnAllanClearPersist->setToolTip("Clear Min-/Max");
    connect(btnAllanRestart, &QPushButton::clicked, this, [this] {
        if (AllanRestartAction) AllanRestartAction->trigger();
    });
    connect(btnAllanClearPersist, &QPushButton::clicked, this, [this] {
        if (AllanClearAction) AllanClearAction->trigger();
    });
}

void TInfoChild::BuildButtonsStatus() {
    QLabel* unused = nullptr;
    SyncEnableBox = MakeButton(this, "SyncEnableBox", "Sync Enable", {CMargin, 0, 75, 25});
    SyncEnableBox->setCheckable(true);
    SyncEnableBox->setAutoFillBackground(true);
    // Unlike clicked, toggled also fires when code changes the checked state, so
    // SyncEnableBoxChange runs in that case too.
    connect(SyncEnableBox, &QPushButton::toggled, this, [this](bool on) { SyncEnableBoxChange(on); });
    btnReCenter = MakeButton(this, "btnReCenter", "Diff Reset", {CMargin + 78, 0, 75, 25});
    connect(btnReCenter, &QPushButton::clicked, this, [this] {
        if (ReCenterAction) ReCenterAction->trigger();
    });
    btnShow = MakeButton(this, "btnShow", "Show all", {CMargin, 0, CPanelWidth, 23});
    // The tag says what the next click does: 0 shows all panels, 1 hides them. ReArrangePanels
    // keeps it in step with the button's text.
    btnShow->setProperty("tag", 0);
    connect(btnShow, &QPushButton::clicked, this, [this] { btnShowClick(); });

    PanelStatus = MakeInfoPanel(this, "PanelStatus", 0, 40, unused, nullptr, "");
    LabelStatus = new QLabel("Sync: -  Lost: -  User: -", PanelStatus);
    LabelStatus->setObjectName("LabelStatus");
    LabelStatus->setGeometry(4, 4, CPanelWidth - 6, 16);
    LabelStatus2 = new QLabel("PHM: - IVC: - DGX: -", PanelStatus);
    LabelStatus2->setObjectName("LabelStatus2");
    LabelStatus2->setGeometry(4, 21, CPanelWidth - 6, 16);
}

// Finishes what depends on the session and the expert mode. The debug sub-panel's visibility has
// to be set before LayoutLogging, which reads it to work out the height of the logging panel.
void TInfoChild::FormCreate() {
    DebugLine(".FormCreate");
    const bool profi = GetSessionProfi();
    if (profi) {
        ComboMode->addItem("Raw Data");
        ComboMode->addItem("Raw Data Avg.");
        ComboMode->setMaxVisibleItems(ComboMode->count());
    }
    PanelIntern->setVisible(profi);
    PanelStatus->setVisible(Session && Session->SessionType == stCounter);
    // The index is the panel id. Ids 0 and 5 have no panel, so code that walks the table has to
    // skip null entries.
    Panels = {nullptr, PanelMode, PanelRate, PanelScrambler, PanelLogging, nullptr, PanelAllan, PanelPPI};
    SubPanelLoggingDebug->setVisible(profi);
    LayoutLogging(false);
    UpdatePanels();
    // From here on resizeEvent has a height to hold the window to; it ignores sizes while this is
    // 0.
    FFreezedHeight = height();
}

// Carries the session's name, colour and PPI ability into the window. The caption joins letter and
// name, so letter A and the name Lab give "Info[A: Lab]"; without a name it is "Info[A]". A
// failure is logged and then thrown on to the caller.
void TInfoChild::UpdateSession() {
    if (!Session) return;
    try {
        const TColor color = Session->GetColor();
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(color));
        const std::string friendly = Session->GetFriendlyName();
        DebugLine(".UpdateSession: " + Session->GetOpenString() + ", Color=" + hex +
                  ", FriendlyName=" + friendly);
        std::string caption = std::string("Info[") + SessionLetter(Session->Index);
        if (!friendly.empty()) caption += ": " + friendly;
        caption += "]";
        setWindowTitle(QString::fromStdString(caption));
        if (ShowMenuItem) ShowMenuItem->setText(QString::fromStdString(caption));
        QPalette pal = palette();
        pal.setColor(QPalette::Window, ColorToQColor(color));
        setPalette(pal);
        auto* counter = dynamic_cast<TOVNSessionItem*>(Session);
        // Has to be set before UpdatePanels, which shows or drops the PPI panel by it.
        PPIAvailable = Session->SessionType == stCounter && counter && counter->FHasPPI;
        UpdatePanels();
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException(LogName + ".UpdateSession failed", e);
        throw;
    }
}

// Decides which panels the session can have. Those it cannot have become null in the table, and
// PanelCount must equal the number of entries left, because ReArrangePanels compares it with the
// panels shown. A counter session starts at 6; without an Allan action and without PPI it ends at
// 4.
void TInfoChild::UpdatePanels() {
    if (!PanelLogging || !Panels[4]) return;
    // The table is filled afresh each time, since an earlier call may have nulled a panel that is
    // available now, such as the Allan panel once its action is set.
    Panels = {nullptr, PanelMode, PanelRate, PanelScrambler, PanelLogging, nullptr, PanelAllan, PanelPPI};
    PanelCount = 7;
    auto* counter = dynamic_cast<TOVNSessionItem*>(Session);
    auto hideRows = [this] {
        SyncEnableBox->hide();
        btnReCenter->hide();
        btnShow->hide();
    };
    if (!Session || Session->SessionType != stCounter) {
        PanelIntern->hide();
        PanelMode->hide();
        PanelScrambler->hide();
        Panels[1] = Panels[3] = Panels[5] = nullptr;
        // Of the 7 counted above, ids 1, 3 and 5 go, which leaves 2, 4, 6 and 7.
        PanelCount -= 3;
        hideRows();
    } else if (counter && counter->FPHMOnly) {
        Panels[5] = nullptr;
        PanelCount = 6;
    } else if (counter && counter->FIVCOnly) {
        PanelMode->hide();
        PanelRate->hide();
        PanelScrambler->hide();
        Panels[1] = Panels[2] = Panels[3] = Panels[5] = nullptr;
        PanelCount = 3;
        hideRows();
    } else {
        PanelCount = 6;
    }
    const bool allan = AllanRestartAction != nullptr;
    PanelAllan->setVisible(allan);
    if (!allan) {
        Panels[6] = nullptr;
        --PanelCount;
    }
    PanelPPI->setVisible(PPIAvailable);
    if (!PPIAvailable) {
        Panels[7] = nullptr;
        --PanelCount;
    }
    // setChecked only moves the mark: QAction emits toggled for it, but not triggered.
    if (ShowPanelActions[7]) ShowPanelActions[7]->setChecked(PPIAvailable);
    ReArrangePanels();
}

// Stacks the shown parts from the top with CMargin between them. With PanelIntern at its height of
// 80 it covers 3 to 83 and the next panel starts at 86; if that is 47 high, it ends at 133. An
// exception is logged and goes no further.
void TInfoChild::ReArrangePanels() {
    if (!Panels[4]) return;
    try {
        const int w = width() - 2 * CMargin;
        int y = CMargin;
        int bottom = 0;
        int shown = 0;
        auto place = [&](QWidget* panel) {
            panel->setGeometry(CMargin, y, w, panel->height());
            bottom = y + panel->height();
            y += panel->height() + CMargin;
        };
        // isHidden is asked instead of isVisible because the layout also runs before the window is
        // shown, when no child is visible yet.
        if (!PanelIntern->isHidden()) place(PanelIntern);
        for (int i = 1; i <= CPanelCount; ++i) {
            QFrame* panel = Panels[static_cast<std::size_t>(i)];
            if (!panel || panel->isHidden()) continue;
            place(panel);
            ++shown;
        }
        bottom += CMargin;
        // btnShow stands for the whole button row, since UpdatePanels hides the three buttons
        // together.
        if (!btnShow->isHidden()) {
            bottom += CMargin;
            SyncEnableBox->move(SyncEnableBox->x(), bottom);
            btnReCenter->move(btnReCenter->x(), bottom);
            bottom += btnReCenter->height() + CMargin;
            btnShow->setGeometry(CMargin, bottom, w, btnShow->height());
            bottom += btnShow->height() + CMargin;
        }
        if (!PanelStatus->isHidden()) {
            PanelStatus->setGeometry(CMargin, bottom, w, PanelStatus->height());
            bottom += PanelStatus->height() + CMargin;
        }
        // Must be set before setFixedHeight: that call can run resizeEvent at once, which would
        // otherwise find a height differing from the old value and resize back.
        FFreezedHeight = bottom;
        // Once shown, a new size goes out with the place last known for the
        // client, which until the window manager has framed the window is
        // where its frame was asked to go: the frame would move up by its
        // title bar. It is put back where it stood.
        const bool resized = isVisible() && height() != bottom;
        const QPoint frame = pos();
        setFixedHeight(bottom);
        if (resized) MoveFrameTo(*this, frame);
        if (!btnShow->isHidden()) {
            // PanelIntern is not counted in shown, as it is not in the table and no action
            // switches it.
            const bool all = shown >= PanelCount;
            btnShow->setProperty("tag", all ? 1 : 0);
            btnShow->setText(all ? "Show less" : "Show all");
        }
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException(LogName + ".ReArrangePanels failed", e);
    }
}

void TInfoChild::btnShowClick() {
    // Read once before the loop, because a triggered action may lead to ReArrangePanels, which
    // rewrites the tag.
    const bool all = btnShow->property("tag").toInt() == 0;
    DebugLine(all ? ".BtnShowClick All" : ".BtnShowClick Less");
    for (int i = 1; i <= CPanelCount; ++i) {
        const auto index = static_cast<std::size_t>(i);
        QAction* action = ShowPanelActions[index];
        QFrame* panel = Panels[index];
        if (!action || !panel) continue;
        // Triggers only the panels not yet in the wanted state: the hidden ones for "Show all",
        // the shown ones for "Show less". Triggering the others would switch them the wrong way.
        if (panel->isHidden() == all) action->trigger();
    }
}

// An id out of range, or one whose panel this session does not have, is ignored, so a panel
// removed by UpdatePanels cannot be brought back from here.
void TInfoChild::ShowPanel(std::int32_t id, bool value) {
    if (id < 1 || id > CPanelCount) return;
    QFrame* panel = Panels[static_cast<std::size_t>(id)];
    if (!panel) return;
    DebugLine(".ShowPanel Id=" + std::to_string(id) + ", Value=" + BoolText(value));
    panel->setVisible(value);
    ReArrangePanels();
}

void TInfoChild::SetShowPanelAction(std::int32_t index, QAction* action) {
    // Only the low byte is the panel id, so 0x104 selects panel 4.
    const std::int32_t id = index & 0xFF;
    if (id < 1 || id > CPanelCount) return;
    const auto i = static_cast<std::size_t>(id);
    ShowPanelActions[i] = action;
    // Brings the action's mark in line with the panel at once; a missing panel counts as not
    // shown.
    if (action) action->setChecked(Panels[i] && !Panels[i]->isHidden());
}

// The item follows the caption from now on through UpdateSession, and the window deletes it in its
// destructor.
void TInfoChild::SetShowMenuItem(QAction* item) {
    ShowMenuItem = item;
    if (item) item->setText(windowTitle());
}

void TInfoChild::ReadSettings(TAppSettings& settings, const std::string& prefix) {
    DebugLine(".ReadSettings");
    SettingsPrefix = prefix;
    const std::int32_t index = Session ? Session->Index.load() : 0;
    const TInfoHooks& hooks = Hooks();
    // Without saved values the windows are staggered by 20 pixels per session index. With
    // MainRight 1200, MainBottom 40, a width of 165 and index 2, the window goes to 995, 81.
    const int left = settings.ReadIntegerOr(prefix + "Left", hooks.MainRight - width() - 20 * index);
    const int top = settings.ReadIntegerOr(prefix + "Top", hooks.MainBottom + 1 + 20 * index);
    move(left, top);
    for (int i = 1; i <= CPanelCount; ++i) {
        QFrame* panel = Panels[static_cast<std::size_t>(i)];
        // A panel with no saved entry is shown. UpdatePanels follows because it has the last word
        // on what the session can show, and it lays the window out again.
        if (panel) panel->setVisible(settings.ReadBool(prefix + "Panel_" + std::to_string(i), true));
    }
    UpdatePanels();
}

void TInfoChild::SaveSettings(TAppSettings& settings, const std::string& prefix) {
    DebugLine(".SaveSettings");
    // For a top-level window x() and y() give the frame's corner, which is also what move() takes
    // in ReadSettings, so the place does not drift by the title bar.
    settings.WriteInteger(prefix + "Left", x());
    settings.WriteInteger(prefix + "Top", y());
    for (int i = 1; i <= CPanelCount; ++i) {
        QFrame* panel = Panels[static_cast<std::size_t>(i)];
        // A panel the session does not have is saved as not shown.
        settings.WriteBool(prefix + "Panel_" + std::to_string(i), panel && !panel->isHidden());
    }
}

void TInfoChild::CreateLogBoxes() {
    // A box's own click rebuilds the boxes (through the main window): the old
    // ones go once that handler has returned.
    for (QWidget* child : SubPanelLogging->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        child->hide();
        // Without its name an old box still waiting for deletion cannot be found in place of the
        // new one with the same name.
        child->setObjectName(QString());
        child->deleteLater();
    }
    const TInfoHooks& hooks = Hooks();
    const std::vector<std::optional<bool>> definitions =
        hooks.LogDefinitions ? hooks.LogDefinitions() : std::vector<std::optional<bool>>();
    const int boxWidth = (SubPanelLogging->width() - 8) / 2;
    int x = 4;
    int y = 4;
    int made = 0;
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        // An empty entry gets no box, but the numbering keeps its gap: with entries 0 and 2
        // defined, the boxes read "Log 1" and "Log 3".
        if (!definitions[i]) continue;
        auto* box = new QCheckBox("Log " + QString::number(i + 1), SubPanelLogging);
        box->setObjectName("LogBox_" + QString::number(i));
        box->setProperty("tag", static_cast<int>(i));
        box->setGeometry(x, y, boxWidth, CBoxHeight);
        box->setChecked(*definitions[i]);
        // A child added to a parent that is already visible stays hidden until it is shown.
        box->show();
        connect(box, &QCheckBox::clicked, this, [this, box] { LogClick(box); });
        ++made;
        if (x == 4) {
            x = boxWidth;
        } else {
            y += CBoxHeight + 4;
            x = 4;
        }
    }
    // Closes a last row with only one box. Three boxes start rows at 4 and 25, and this step makes
    // the height 46.
    if (x != 4) y += CBoxHeight + 4;
    SubPanelLogging->resize(SubPanelLogging->width(), made > 0 ? y : 0);
    LayoutLogging(made > 0);
}

// Sets the logging panel's height from its contents, so SubPanelLogging must have its final size
// before the call. With boxes 46 high it ends at 66, the debug part moves to 70, and the panel
// becomes 71 + 98 + 4 = 173 high. Without boxes the label takes their place.
void TInfoChild::LayoutLogging(bool boxesMade) {
    const bool debugShown = !SubPanelLoggingDebug->isHidden();
    int height = 0;
    LabelNoLogs->setVisible(!boxesMade);
    SubPanelLogging->setVisible(boxesMade);
    if (boxesMade) {
        SubPanelLoggingDebug->move(SubPanelLoggingDebug->x(), Bottom(SubPanelLogging) + 4);
        height = Bottom(SubPanelLogging) + 5;
        if (debugShown) height += SubPanelLoggingDebug->height() + 4;
    } else {
        SubPanelLoggingDebug->move(SubPanelLoggingDebug->x(), Bottom(LabelNoLogs) + 5);
        height = debugShown ? Bottom(SubPanelLoggingDebug) + 5 : Bottom(LabelNoLogs) + 11;
    }
    PanelLogging->resize(PanelLogging->width(), height);
    ReArrangePanels();
}

void TInfoChild::LogClick(QCheckBox* sender) {
    const TInfoHooks& hooks = Hooks();
    // The tag is the 0-based position in the list of definitions, not the number shown on the box.
    if (hooks.ToggleLogDefinition) hooks.ToggleLogDefinition(sender->property("tag").toInt());
}

// Does nothing for sessions other than counters, whose status panel FormCreate keeps hidden.
void TInfoChild::UpdateStatus() {
    auto* counter = dynamic_cast<TOVNSessionItem*>(Session);
    if (!counter || Session->SessionType != stCounter) return;
    const TInfoStatus status = ReadInfoStatus(*counter);
    LabelStatus->setText(QString::fromStdString(FormatStatusLine(status)));
    LabelStatus2->setText(QString::fromStdString(FormatStatusLine2(status)));
}

void TInfoChild::closeEvent(QCloseEvent* event) {
    DebugLine(".FormCloseQuery");
    // The user cannot close this window; it goes when its owner hides or deletes it.
    event->ignore();
}

void TInfoChild::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (FFreezedHeight <= 0 || FResizing || height() == FFreezedHeight) return;
    // The window manager keeps the fixed height; one it reports is from before
    // our last change reached it. Resizing back now would go out with a place
    // held only for that moment (once the screen's corner).
    if (event->spontaneous()) return;
    DebugLine(".FormResize Bounds=" + std::to_string(x()) + "," + std::to_string(y()) + "," +
              std::to_string(width()) + "," + std::to_string(height()) +
              ", FFreezedHeight=" + std::to_string(FFreezedHeight));
    // resize() can call this handler again before it returns; the flag makes that inner call leave
    // early.
    FResizing = true;
    resize(width(), FFreezedHeight);
    FResizing = false;
}

void TInfoChild::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    DebugLine(".FormChangeBounds");
}

void TInfoChild::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Placed at the bar's right end before its frame was known.
    KeepFrameOnScreen(*this);
}

void TInfoChild::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        DebugLine(isActiveWindow() ? ".FormActivate" : ".FormDeactivate");
}
