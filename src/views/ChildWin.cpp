/*
 * Base for the windows that show one or two sessions: it binds them, keeps caption, colour strip
 * and channel grids in step with them, and stores and restores the window's layout. Base[1] and
 * Base[2] hold the bindings, and the same number selects the matching strip and grid. After
 * construction FormCreate does the first UpdateSession, which fills the grid and builds the
 * caption. Qt's change, close, move and resize events are passed to the Form... methods, and
 * OnEvent tells the owner about activation (1) and destruction (0). FormClose drops the bindings
 * before the window itself is gone.
 */
#include "views/ChildWin.h"

#include <QAction>
#include <QCloseEvent>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>
#include <exception>
#include <utility>

#include "core/App_CommonTypes.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "data/App_DataManagement.h"
#include "sensors/QTR_SensorSession.h"
#include "sessions/App_Sessions.h"

namespace {

constexpr TDebugCategory CChildWinCategory = 2;

// A function-local static is built on first use, so SetCounterPartsFunc works even when called
// during static initialisation.
TCounterPartsFunc& CounterPartsFunc() {
    static TCounterPartsFunc func;
    return func;
}

const char* BoolText(bool value) {
    return value ? "True" : "False";
}

// $BBGGRR; system colours (top bit set) have no fixed value and leave the strip alone.
bool ToQColor(TColor color, QColor& result) {
    if (color < 0) return false;
    result = QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
    return true;
}

} // namespace

// Read at each BindParts; a base bound earlier keeps its parts until it is bound again.
void SetCounterPartsFunc(TCounterPartsFunc func) {
    CounterPartsFunc() = std::move(func);
}

void TBaseInfo::ClearChanged() {
    SessionChanged = false;
    Changed = false;
    OpenString.clear();
}

// DataManager is set before BindParts, which casts it. SessionIndex is left to the caller.
void TBaseInfo::Bind(TSessionItem* session) {
    Session = session;
    DataManager = session ? session->GetDataManager() : nullptr;
    BindParts();
}

// Derives the typed pointers from Session and DataManager again, so none is left over from an
// earlier session. The PHM and IVC managers are taken only together with a counter session, and
// the sensor manager only when the session is a sensor session; otherwise they are null.
void TBaseInfo::BindParts() {
    TCounterParts counter;
    if (Session && CounterPartsFunc()) counter = CounterPartsFunc()(Session);
    OVNSession = counter.Session;
    PHMDataManager = counter.Session ? counter.PHM : nullptr;
    IVCDataManager = counter.Session ? counter.IVC : nullptr;
    SensorSession = dynamic_cast<TSensorSessionItem*>(Session);
    SensorDataManager = SensorSession ? dynamic_cast<TQTR_SensorDM*>(DataManager) : nullptr;
}

void TScaleInfo::SetScale(std::int32_t factor, std::int32_t exponent) {
    DivFactor = factor;
    DivExponent = exponent;
    // Factor 5 with exponent 3 gives 5000, factor 25 with exponent -2 gives 0.25. The product is
    // formed in long double and rounded to double once, at the end.
    DivValue = static_cast<double>(factor * std::pow(10.0L, static_cast<long double>(exponent)));
}

// A title replaces the whole caption. Otherwise letter B, name "Lab" and view text "Chart" give
// "[B: Lab] Chart", or "[B] Chart" without a name.
std::string BuildChildCaption(std::int32_t sessionIndex, const std::string& friendlyName,
                              const std::string& viewText, const std::string& title) {
    if (!title.empty()) return title;
    const std::string letter(1, SessionLetter(sessionIndex));
    if (!friendlyName.empty()) return "[" + letter + ": " + friendlyName + "] " + viewText;
    return "[" + letter + "] " + viewText;
}

// Number 2 turns "X" into "X   (2)"; zero or less means the caption needs no number.
std::string NumberedCaption(const std::string& caption, std::int32_t number) {
    if (number <= 0) return caption;
    return caption + "   (" + std::to_string(number) + ")";
}

void KeepFrameOnScreen(QWidget& window) {
    const QScreen* screen = window.screen();
    if (!screen) return;
    const QRect work = screen->availableGeometry();
    const QRect frame = window.frameGeometry();
    int dx = 0;
    int dy = 0;
    // The right edge is corrected first and the left edge has the last word, so a frame wider than
    // the screen keeps its left side visible. On a work area from 0 to 1919, a frame from 100 to
    // 2299 first gets dx -380, which would put its left at -280, and then -100. Bottom and top
    // work the same way.
    if (frame.right() > work.right()) dx = work.right() - frame.right();
    if (frame.left() + dx < work.left()) dx = work.left() - frame.left();
    if (frame.bottom() > work.bottom()) dy = work.bottom() - frame.bottom();
    if (frame.top() + dy < work.top()) dy = work.top() - frame.top();
    if (dx != 0 || dy != 0) MoveFrameTo(window, window.pos() + QPoint(dx, dy));
}

void MoveFrameTo(QWidget& window, const QPoint& pos) {
    // Before it is shown the position counts as the frame's anyway.
    window.move(pos);
    // A visible top-level window is also positioned through its native window, where the point is
    // explicitly the frame's corner. The handle is checked because a widget may not have one yet.
    if (window.isWindow() && window.isVisible() && window.windowHandle())
        window.windowHandle()->setFramePosition(pos);
}

// Binds the first session but does not fill strips, grids or caption; FormCreate does that once a
// derived window has set them up. The caption panel is created hidden.
TMDIChild::TMDIChild(QWidget* owner, std::int32_t index, TSessionItem* session, TChildEvent onEvent)
    : QWidget(owner, Qt::Window) {
    resize(CDesignWidth, CDesignHeight);
    FormLayout = new QVBoxLayout(this);
    FormLayout->setContentsMargins(0, 0, 0, 0);
    FormLayout->setSpacing(0);
    CaptionPanel = new QLabel(this);
    CaptionPanel->setObjectName("CaptionPanel");
    CaptionPanel->setFixedHeight(32);
    CaptionPanel->setIndent(6);
    CaptionPanel->setAutoFillBackground(true);
    QPalette palette = CaptionPanel->palette();
    palette.setColor(QPalette::Window, Qt::blue);
    palette.setColor(QPalette::WindowText, Qt::white);
    CaptionPanel->setPalette(palette);
    QFont font = CaptionPanel->font();
    font.setBold(true);
    font.setPixelSize(21);
    CaptionPanel->setFont(font);
    CaptionPanel->hide();
    FormLayout->addWidget(CaptionPanel);

    OnEvent = std::move(onEvent);
    SecondSessionIndex = -1;
    if (LogName.empty()) LogName = "TMDIChild[" + std::to_string(index) + "]";
    FTag = index;
    Base[1].Bind(session);
    // -1 marks a base without a session; SessionChanged clears such a base.
    Base[1].SessionIndex = session ? session->Index.load() : -1;
    Base[2].SessionIndex = -1;
    FBaseIndex = 1;
    DefaultSettings = true;
}

TMDIChild::~TMDIChild() {
    // An exception that left the destructor would end the program, so a failing handler is only
    // logged. A derived window's own part is already destroyed when OnEvent runs, so the handler
    // must not count on it.
    try {
        DebugLine(".BaseFormDestroy Sender=" + objectName().toStdString());
        if (OnEvent) OnEvent(0, FTag);
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException(LogName + ".BaseFormDestroy", e);
    } catch (...) {
        TDebugConf::DebugLogError(CChildWinCategory, LogName + ".BaseFormDestroy unknown exception");
    }
    for (int n = 1; n <= 2; ++n) {
        Base[n].Session = nullptr;
        Base[n].SessionIndex = -1;
    }
}

void TMDIChild::DebugLine(const std::string& text) const {
    TDebugConf::DebugLog(CChildWinCategory, LogName + text);
}

std::string TMDIChild::BoundsText() const {
    return std::to_string(x()) + "," + std::to_string(y()) + "," + std::to_string(width()) + "," +
           std::to_string(height());
}

void TMDIChild::FormCreate() {
    DebugLine(".BaseFormCreate");
    // Reads ColorStrips, ChannelGrids and ViewText, so a derived window must have set them by now.
    UpdateSession(1);
}

TOVN_ChannelData TMDIChild::GetChannelData() {
    // Without a grid the caller gets a default table, not an error.
    if (ChannelGrids[1]) return ChannelGrids[1]->GetChannelData();
    return TOVN_ChannelData{};
}

TOVN_ChannelData TMDIChild::GetChannelData2nd() {
    if (ChannelGrids[2]) return ChannelGrids[2]->GetChannelData();
    return TOVN_ChannelData{};
}

void TMDIChild::SetSecondSession(TSessionItem* session) {
    // Only the log depends on a change; the binding is always renewed, so the same session is
    // bound again with its current data manager. Null unbinds.
    if (session != Base[2].Session) {
        DebugLine(session ? ".BaseSetSecondSession " + std::to_string(session->Index.load())
                          : std::string(".BaseSetSecondSession nil"));
    }
    Base[2].Bind(session);
    if (Base[2].SensorSession && ChannelGrids[2]) {
        if (const auto device = Base[2].SensorSession->GetSensorDevice())
            ChannelGrids[2]->SetMaxChannels(device->ChannelCount);
    }
}

// Copies the session's table, virtual or physical as VirtualChannels says, into the grid of the
// same number. Without a grid or a session it does nothing, so callers may loop over both bases.
void TMDIChild::FillGrid(std::int32_t baseNo, bool setMaxChannels) {
    TChildChannelGrid* grid = ChannelGrids[baseNo];
    TSessionItem* session = Base[baseNo].Session;
    if (!grid || !session) return;
    const TOVN_ChannelData& table = VirtualChannels ? session->VirtualChannels : session->Channels;
    grid->TakeColorsIdsNames(table);
    if (setMaxChannels) grid->SetMaxChannels(table.Count);
    grid->RepaintGrid();
}

void TMDIChild::SetVirtualChannels(bool value) {
    if (value == VirtualChannels) return;
    DebugLine(std::string(".BaseSetVirtualChannels=") + BoolText(value));
    // Set before FillGrid, which picks the table by it. The value also serves as setMaxChannels:
    // switching to the virtual table takes over its Count as the limit, switching back leaves the
    // limit alone.
    VirtualChannels = value;
    for (int n = 1; n <= 2; ++n)
        FillGrid(n, value);
    UpdateCaption();
}

void TMDIChild::UpdateSession(std::int32_t baseNo) {
    if (baseNo < 1 || baseNo > 2) return;
    TSessionItem* session = Base[baseNo].Session;
    if (!session) return;
    QColor color;
    // A system colour fails ToQColor and the strip keeps its look. The palette's Window colour is
    // painted only with autoFillBackground on.
    if (QWidget* strip = ColorStrips[baseNo]; strip && ToQColor(session->GetColor(), color)) {
        QPalette palette = strip->palette();
        palette.setColor(QPalette::Window, color);
        strip->setPalette(palette);
        strip->setAutoFillBackground(true);
    }
    FillGrid(baseNo, true);
    UpdateCaption();
}

void TMDIChild::UpdateCaption() {
    TSessionItem* session = Base[1].Session;
    // Without a first session the caption and window title stay as they are.
    if (!session) return;
    // CaptionText is kept without the number; only the window title carries it.
    CaptionText = BuildChildCaption(session->Index.load(), session->GetFriendlyName(), ViewText, Title);
    setWindowTitle(QString::fromStdString(NumberedCaption(CaptionText, FSameCaptionNumber)));
}

void TMDIChild::SetSameCaptionNumber(std::int32_t number) {
    if (number == FSameCaptionNumber) return;
    DebugLine(".BaseSameCaptionNumber=" + std::to_string(number));
    FSameCaptionNumber = number;
    UpdateCaption();
}

void TMDIChild::SetTitle(const std::string& value) {
    if (value == Title) return;
    Title = value;
    UpdateCaption();
}

// Notes the open strings before a session is replaced, so that SessionChanged can log the old one
// beside the new.
void TMDIChild::MarkBasesChanged() {
    for (int n = 1; n <= 2; ++n) {
        Base[n].Changed = true;
        Base[n].OpenString = Base[n].Session ? Base[n].Session->GetOpenString() : std::string("nil");
    }
}

// FormChangeBounds compares only the left and top of these bounds, so it is the position that is
// held, not the size.
void TMDIChild::FreezeBounds() {
    FrozenBounds = QRect(QPoint(x(), y()), QPoint(x() + width(), y() + height()));
    Frozen = true;
    DebugLine(".BaseFreezeBounds: " + BoundsText());
}

void TMDIChild::SessionChanged(TSessionItem* newSession) {
    DebugLine(".BaseSessionChanged " + SessionToString(newSession));
    for (int n = 1; n <= 2; ++n) {
        TBaseInfo& base = Base[n];
        base.SessionChanged = true;
        if (base.SessionIndex == -1) {
            base.Session = nullptr;
            base.DataManager = nullptr;
            DebugLine(".BaseSessionChanged: nil for base=" + std::to_string(n));
        } else if (newSession && newSession->Index.load() == base.SessionIndex) {
            DebugLine(".BaseSessionChanged for base=" + std::to_string(n) +
                      " OpenStrings: old=" + base.OpenString + " new=" + newSession->GetOpenString());
            base.Session = newSession;
            base.DataManager = newSession->GetDataManager();
        }
        // Runs after DataManager has been replaced, since the sensor manager is cast from it.
        base.BindParts();
    }
}

void TMDIChild::ReadSettings(TAppSettings& settings, const std::string& prefix) {
    DebugLine(".BaseReadSettings Prefix=" + prefix);
    // A stored value that is no number counts as missing; the restore goes on.
    auto readInt = [&](const char* key, std::int32_t defaultValue) {
        return settings.ReadIntegerOr(prefix + key, defaultValue);
    };
    // SaveSettings writes false, so true normally means that nothing has been saved under this
    // prefix yet.
    DefaultSettings = settings.ReadBool(prefix + "DefaultSettings", true);
    SettingsPrefix = prefix;
    // Staggers windows without a stored position: the session with index 2 starts 40 pixels
    // further right and 40 lower, or 40 higher when AnchoredBottom is set.
    const std::int32_t offset = Base[1].Session ? 20 * Base[1].Session->Index.load() : 0;
    const std::int32_t left = readInt("Left", x() + offset);
    const std::int32_t top = readInt("Top", AnchoredBottom ? y() - offset : y() + offset);
    const std::int32_t w = readInt("Width", width());
    std::int32_t h = readInt("Height", height());
    DebugLine(".BaseReadSettings Bounds: " + std::to_string(left) + ", " + std::to_string(top) + ", " +
              std::to_string(w) + ", " + std::to_string(h));
    move(left, top);
    resize(w, h);
    if (BottomPanel) {
        const bool shown = !BottomPanel->isHidden();
        const bool stored = settings.ReadBool(prefix + "BottomVis", shown);
        if (stored != shown) {
            h = height() + (shown ? BottomPanel->height() : -BottomPanel->height());
            resize(width(), h);
            DebugLine(".BaseReadSettings new Heigth: " + std::to_string(h));
        }
    }
    Title = settings.ReadString(prefix + "Title", "");
    if (!Title.empty()) UpdateCaption();
    // Must come before the grids are read, because the loop below sets the limit from the data
    // manager only when the physical channels are shown.
    SetVirtualChannels(settings.ReadBool(prefix + "VirtualChannels", false));
    SecondSessionIndex = Base[2].Session ? Base[2].Session->Index.load() : -1;
    for (int n = 1; n <= 2; ++n) {
        TChildChannelGrid* grid = ChannelGrids[n];
        if (!grid) continue;
        if (!VirtualChannels && Base[n].DataManager)
            grid->SetMaxChannels(Base[n].DataManager->GetChannelCount());
        // Keys carry the base number, such as prefix + "Channel1_"; SaveSettings has to build them
        // the same way.
        grid->ReadSettings(settings, prefix + "Channel" + std::to_string(n) + "_");
    }
}

void TMDIChild::SaveSettings(TAppSettings& settings, const std::string& prefix) {
    DebugLine(".BaseSaveSettings " + prefix);
    settings.SetINIVersion(5);
    SettingsPrefix = prefix;
    settings.WriteBool(prefix + "DefaultSettings", false);
    settings.WriteInteger(prefix + "Left", x());
    settings.WriteInteger(prefix + "Top", y());
    settings.WriteInteger(prefix + "Width", width());
    settings.WriteInteger(prefix + "Height", height());
    // isHidden() tells whether the panel itself was hidden, so it is right even while the whole
    // window is not shown.
    if (BottomPanel) settings.WriteBool(prefix + "BottomVis", !BottomPanel->isHidden());
    for (int n = 1; n <= 2; ++n) {
        if (ChannelGrids[n])
            ChannelGrids[n]->SaveSettings(settings, prefix + "Channel" + std::to_string(n) + "_");
    }
    settings.WriteString(prefix + "Title", Title);
    settings.WriteBool(prefix + "VirtualChannels", VirtualChannels);
}

void TMDIChild::FormActivate() {
    DebugLine(".BaseFormActivate Sender=" + objectName().toStdString() + " Bounds=" + BoundsText());
    // A window with tag 0 reports no activation, though the destructor reports its end.
    if (FTag != 0 && OnEvent) OnEvent(1, FTag);
}

void TMDIChild::FormDeactivate() {
    DebugLine(".BaseFormDeactivate Sender=" + objectName().toStdString());
}

void TMDIChild::FormChangeBounds() {
    // While frozen, a changed position is moved back and the freeze stays. The first move or
    // resize event that finds the window at the frozen position ends it, so later moves are free.
    if (!Frozen || FMovingBack) return;
    if (x() != FrozenBounds.left() || y() != FrozenBounds.top()) {
        DebugLine(".BaseFormChangeBounds Sender=" + objectName().toStdString() + " Bounds=" + BoundsText() +
                  " change back to freezed");
        // Our own move back is no bounds change of the user's.
        FMovingBack = true;
        move(FrozenBounds.left(), FrozenBounds.top());
        FMovingBack = false;
    } else {
        Frozen = false;
    }
}

// Returning false makes closeEvent refuse the close and leaves the bindings untouched.
bool TMDIChild::FormCloseQuery() {
    DebugLine(".BaseFormCloseQuery Tag=" + std::to_string(FTag));
    return true;
}

void TMDIChild::FormClose() {
    // Logged first, as the loop below clears the base it reads.
    DebugLine(".BaseFormClose, sIndex=" + std::to_string(Base[1].SessionIndex) +
              ", aCopy=" + BoolText(Base[1].Session && Base[1].Session->IsCopy));
    for (int n = 1; n <= 2; ++n) {
        // The window may live on until the event loop deletes it; with empty bases the guarded
        // methods, such as UpdateSession and FillGrid, no longer reach the session.
        Base[n] = TBaseInfo{};
        Base[n].SessionIndex = -1;
    }
    // Closing frees the window; it may be closing from inside one of its own handlers.
    if (FreeOnClose) deleteLater();
}

void TMDIChild::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Qt sends this event both on gaining and on losing activation, so the current state decides
    // which.
    if (event->type() == QEvent::ActivationChange) {
        if (isActiveWindow())
            FormActivate();
        else
            FormDeactivate();
    }
}

void TMDIChild::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    event->accept();
    FormClose();
}

void TMDIChild::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    FormChangeBounds();
}

void TMDIChild::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Size changes go through the same check, so a resize at the frozen position also ends the
    // freeze.
    FormChangeBounds();
}

void TMDIChild::RunViewTextAction() {
    // The handler may close this window (a modal dialog runs the event loop), so
    // nothing of it is touched after the trigger.
    QPointer<QAction> action = ViewTextAction;
    if (!action) return;
    // The property tells the action's handler which window triggered it. It is cleared afterwards
    // through the local QPointer, which survives the window and turns null if the action is
    // deleted meanwhile.
    action->setProperty(CActionComponentProperty, QVariant::fromValue<QObject*>(this));
    action->trigger();
    if (action) action->setProperty(CActionComponentProperty, QVariant());
}
