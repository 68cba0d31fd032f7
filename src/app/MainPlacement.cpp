/*
 * Puts the main window where the stored numbers say, moves it back when it lies off the monitors,
 * and keeps the label and child windows in step. PlaceMainWindow creates the event filter, applies
 * the bounds and lets CheckScreenPosition correct them. From then on the filter passes move,
 * resize and state events to the handlers: moves carry the label along, minimising stores and
 * hides the child windows, and a return to normal shows them again. SavePlacement writes the keys
 * that the next PlaceMainWindow reads.
 */
#include "app/MainPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include "app/Main.h"
#include "app/QTR_AppStart.h"
#include "app/QTR_Splash.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Settings.h"
#include "views/ChildWin.h"
#include "views/QTR_ChildRegistry.h"

namespace {

constexpr TDebugCategory CMain = 5;
constexpr int CDesignLeft = 0;
constexpr int CDesignTop = 36;
constexpr int CDesignWidth = 1024;
constexpr int CDesignHeight = 26;
constexpr int CEdgeMargin = 20;

// Gives right and bottom as exclusive edges: an area at 0,36 sized 1024 by 26 prints as
// (0,36,1024,62). QRect::right() and bottom() would each be one less.
std::string AreaText(const QRect& r) {
    return "(" + std::to_string(r.x()) + "," + std::to_string(r.y()) + "," +
           std::to_string(r.x() + r.width()) + "," + std::to_string(r.y() + r.height()) + ")";
}

// Left and top inclusive, right and bottom exclusive, as the work areas are given.
bool Holds(const QRect& area, const QRect& r) {
    return r.x() >= area.x() && r.y() >= area.y() && r.x() + r.width() <= area.x() + area.width() &&
           r.y() + r.height() <= area.y() + area.height();
}

// Keeps the order of QGuiApplication::screens(), which decides the monitor when more than one
// holds the window whole.
std::vector<TMonitorArea> CurrentMonitors() {
    std::vector<TMonitorArea> monitors;
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (QScreen* screen : QGuiApplication::screens())
        monitors.push_back(
            {screen->availableGeometry(), screen == primary, static_cast<int>(screen->logicalDotsPerInch())});
    return monitors;
}

// Left and top are the frame's, as SavePlacement stores them: placing the
// client there would count the frame twice at every start.
void PlaceBounds(QWidget& window, const QRect& bounds) {
    window.resize(bounds.size());
    MoveFrameTo(window, bounds.topLeft());
}

} // namespace

// Brings the main window's move, resize and state events to its handlers.
class TMainPlacement : public QObject {
public:
    explicit TMainPlacement(TMainForm& form) : QObject(&form), FForm(form) { form.installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &FForm) {
            switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
                FForm.FormChangeBounds();
                break;
            case QEvent::WindowStateChange:
                FForm.FormWindowStateChange();
                break;
            default:
                break;
            }
        }
        // False lets the event go on to the window; true would swallow it.
        return false;
    }

    TChildStates ChildStates;

private:
    TMainForm& FForm;
};

TScreenFit CheckScreenPosition(const QRect& bounds, const std::vector<TMonitorArea>& monitors,
                               const QSize& screenSize) {
    TScreenFit fit;
    fit.Bounds = bounds;
    // Also protects monitors[primary] below, which needs at least one entry.
    if (monitors.empty()) return fit;
    const std::string prefix = "TMainForm.CheckScreenPosition ";
    // With no monitor marked primary, the first one stands in.
    std::size_t primary = 0;
    for (std::size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].Primary) {
            primary = i;
            break;
        }
    fit.Lines.push_back(prefix + "MonitorCount=" + std::to_string(monitors.size()) + ", Screen=" +
                        std::to_string(screenSize.width()) + "x" + std::to_string(screenSize.height()) +
                        ", WorkArea Left=" + std::to_string(monitors[primary].WorkArea.x()) +
                        ", Top=" + std::to_string(monitors[primary].WorkArea.y()));
    for (std::size_t i = 0; i < monitors.size(); ++i)
        fit.Lines.push_back(prefix + "Monitors[" + std::to_string(i) +
                            "] WorkArea=" + AreaText(monitors[i].WorkArea) +
                            ", Primary=" + (monitors[i].Primary ? "True" : "False") +
                            ", PixelsPerInch=" + std::to_string(monitors[i].PixelsPerInch));
    // The search stops at the first match. A window smaller than the margin can be held whole and
    // still be adjusted: left 1905 with width 10 fits into 0 to 1920, yet 1905 is beyond 1900, so
    // left becomes 0.
    const TMonitorArea* chosen = nullptr;
    for (std::size_t i = 0; i < monitors.size() && !chosen; ++i)
        if (Holds(monitors[i].WorkArea, bounds)) {
            chosen = &monitors[i];
            fit.Lines.push_back(prefix + "Monitors[" + std::to_string(i) + " passt");
        }
    if (!chosen) {
        fit.Lines.push_back(prefix + "keinen passenden Monitor gefunden");
        chosen = &monitors[primary];
    }
    const QRect& wa = chosen->WorkArea;
    int left = bounds.x();
    int top = bounds.y();
    int width = bounds.width();
    int height = bounds.height();
    auto adjust = [&](const char* what, int& value, int newValue) {
        fit.Lines.push_back(prefix + "adjust " + what + ": old=" + std::to_string(value) +
                            ", new=" + std::to_string(newValue));
        value = newValue;
        fit.Changed = true;
    };
    // In an area from 0 to 1920, a left of 1900 stays and 1901 goes to 0. Position and size are
    // checked apart from each other, so left 1500 with width 1024 keeps both.
    if (left < wa.x() || left > wa.x() + wa.width() - CEdgeMargin) adjust("left", left, wa.x());
    if (top < wa.y() || top > wa.y() + wa.height() - CEdgeMargin) adjust("top", top, wa.y());
    if (width > wa.width()) adjust("width", width, wa.width());
    if (height > wa.height()) adjust("height", height, wa.height());
    if (fit.Changed) {
        fit.Lines.push_back(prefix + "set bounds l=" + std::to_string(left) + ", t=" + std::to_string(top) +
                            ", w=" + std::to_string(width) + ", h=" + std::to_string(height));
        fit.Bounds = QRect(left, top, width, height);
    }
    return fit;
}

// For a bar at 0,36 sized 1024 by 26, a label 200 wide and a gap of 30, the result is 824,92.
QPoint StatusLabelPosition(const QRect& mainBounds, int labelWidth, int gap) {
    return {mainBounds.x() + mainBounds.width() - labelWidth, mainBounds.y() + mainBounds.height() + gap};
}

void TChildStates::Save(const std::vector<QWidget*>& windows) {
    // Starts afresh, so entries of an earlier call that were not restored are dropped.
    FEntries.clear();
    for (QWidget* window : windows) {
        if (!window) continue;
        FEntries.push_back({window, window->windowState()});
        // Hiding depends on no state flag being set; a minimised, maximised or full-screen child
        // is recorded but not hidden here.
        if (window->windowState() == Qt::WindowNoState) window->hide();
    }
}

std::vector<QWidget*> TChildStates::Restore() {
    std::vector<QWidget*> shown;
    for (const TEntry& entry : FEntries) {
        if (!entry.Window || entry.State != Qt::WindowNoState) continue;
        entry.Window->show();
        shown.push_back(entry.Window);
    }
    // With the list emptied, a further normal-state event finds nothing to show.
    FEntries.clear();
    return shown;
}

std::string WindowStateText(Qt::WindowStates state) {
    // Minimised comes first because Qt can set it together with maximised; a window with both
    // reads as wsMinimized.
    if (state & Qt::WindowMinimized) return "wsMinimized";
    if (state & Qt::WindowFullScreen) return "wsFullScreen";
    if (state & Qt::WindowMaximized) return "wsMaximized";
    return "wsNormal";
}

void TMainForm::PlaceMainWindow() {
    // Made once: a second filter on the form would call each handler twice. It is in place before
    // the bounds are set, so the moves below can reach FormChangeBounds.
    if (!FPlacement) FPlacement = new TMainPlacement(*this);
    // A damaged number reads as missing; CheckScreenPosition keeps the bar visible.
    QRect bounds(Settings->ReadIntegerOr("Main_Left", CDesignLeft),
                 Settings->ReadIntegerOr("Main_Top", CDesignTop),
                 Settings->ReadIntegerOr("Main_Width", CDesignWidth, 1),
                 Settings->ReadIntegerOr("Main_Height", CDesignHeight, 1));
    // A missing key counts as true: the bar then spans the primary work area's width from its top
    // left, 1920 by 26 on a 1920 by 1040 area with the default height. Without a primary screen
    // the numbers read above stay.
    if (Settings->ReadBool("Main_DefaultSettings", true)) {
        if (const QScreen* primary = QGuiApplication::primaryScreen()) {
            const QRect wa = primary->availableGeometry();
            bounds = QRect(wa.x(), wa.y(), wa.width(), std::min(bounds.height(), wa.height()));
        }
    }
    // Comes before the check, which reads the window's actual pos() and size().
    PlaceBounds(*this, bounds);
    CheckScreenPosition();
}

void TMainForm::CheckScreenPosition() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QSize screenSize = primary ? primary->size() : QSize();
    const TScreenFit fit = ::CheckScreenPosition(QRect(pos(), size()), CurrentMonitors(), screenSize);
    for (const std::string& line : fit.Lines)
        TDebugConf::DebugLog(CMain, line);
    if (fit.Changed) PlaceBounds(*this, fit.Bounds);
}

void TMainForm::FormChangeBounds() {
    if (!Forms || !Forms->SplashForm) return;
    TSplashForm& label = *Forms->SplashForm;
    label.move(StatusLabelPosition(QRect(pos(), size()), label.width()));
}

std::int32_t TMainForm::StatusLabelTop() const {
    // The label width affects only x, so 0 does for the top; the default gap applies.
    return StatusLabelPosition(QRect(pos(), size()), 0).y();
}

void TMainForm::FormWindowStateChange() {
    const Qt::WindowStates state = windowState();
    TDebugConf::DebugLog(CMain, std::string("TMainForm.FormWindowStateChange Sender=") +
                                    metaObject()->className() + ", WindowState=" + WindowStateText(state));
    if (!FPlacement) return;
    TChildStates& states = FPlacement->ChildStates;
    auto childLine = [](std::size_t i, const QWidget& window, Qt::WindowStates s) {
        TDebugConf::DebugLog(CMain, "child[" + std::to_string(i) + "] " + window.windowTitle().toStdString() +
                                        " WindowState=" + WindowStateText(s));
    };
    // Tested before the other flags, so a maximised window that is minimised is handled as
    // minimised.
    if (state & Qt::WindowMinimized) {
        TDebugConf::DebugLog(CMain, "TMainForm.FormWindowStateChange minimize -> save child states");
        std::vector<QWidget*> windows;
        for (const TChildItem& item : FChildRegistry->Items())
            if (item.Child != nullptr) windows.push_back(item.Child);
        states.Save(windows);
        for (std::size_t i = 0; i < states.Entries().size(); ++i)
            childLine(i, *states.Entries()[i].Window, states.Entries()[i].State);
        // Info windows have no stored state; the normal branch shows each one that exists.
        for (const auto& info : InfoList)
            if (info) info->hide();
    } else if (!(state & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        TDebugConf::DebugLog(CMain, "TMainForm.FormWindowStateChange normal -> restore child states");
        const std::vector<QWidget*> shown = states.Restore();
        for (std::size_t i = 0; i < shown.size(); ++i)
            childLine(i, *shown[i], shown[i]->windowState());
        for (const auto& info : InfoList)
            if (info) info->show();
    }
}

void TMainForm::SavePlacement() {
    QRect bounds(pos(), size());
    // The maximised state itself is not stored. The whole work area is, and PlaceMainWindow gives
    // the window that size.
    if (isMaximized() && screen()) bounds = screen()->availableGeometry();
    Settings->WriteInteger("Main_Left", bounds.x());
    Settings->WriteInteger("Main_Top", bounds.y());
    Settings->WriteInteger("Main_Width", bounds.width());
    Settings->WriteInteger("Main_Height", bounds.height());
    // From now on PlaceMainWindow takes the stored numbers instead of the work area.
    Settings->WriteBool("Main_DefaultSettings", false);
}
