#pragma once

// Where the main window stands: fitted onto a monitor's work area at start,
// the status label carried along under its right end, and the child windows
// hidden and shown again with it.

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <string>
#include <vector>

struct TMonitorArea {
    QRect WorkArea;
    bool Primary = false;
    int PixelsPerInch = 96;
};

struct TScreenFit {
    QRect Bounds;
    bool Changed = false;
    // Debug lines in the order they arose.
    std::vector<std::string> Lines;
};

// Fits Bounds onto the work area of the first monitor that holds it whole, or
// else onto the primary one: a left edge outside the area or within 20 pixels
// of its right end goes to its left, a top alike to its top, and width and
// height are cut to the area's. Without monitors nothing changes.
TScreenFit CheckScreenPosition(const QRect& bounds, const std::vector<TMonitorArea>& monitors,
                               const QSize& screenSize);

// Top-left of the status label: Gap pixels below the main window, right edges equal.
QPoint StatusLabelPosition(const QRect& mainBounds, int labelWidth, int gap = 30);

// The window states of the child windows while the main window is minimised.
// Windows closed in the meantime are skipped.
class TChildStates {
public:
    struct TEntry {
        QPointer<QWidget> Window;
        Qt::WindowStates State;
    };
    // Keeps each window's state and hides the normal ones.
    void Save(const std::vector<QWidget*>& windows);
    // Shows again the windows that were normal; returns them.
    std::vector<QWidget*> Restore();
    const std::vector<TEntry>& Entries() const { return FEntries; }

private:
    std::vector<TEntry> FEntries;
};

// "wsNormal", "wsMinimized", "wsMaximized" or "wsFullScreen".
std::string WindowStateText(Qt::WindowStates state);
