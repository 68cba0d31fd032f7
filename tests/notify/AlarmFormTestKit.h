/*
 * Sends made-up mouse events to grid cells and swaps the program's message boxes for a recorder
 * while a kit object lives. The constructor sets the number format and installs the recorder, the
 * destructor withdraws it. The static helpers need no kit object.
 */
#pragma once

// Clicks and mouse moves on grid cells, message boxes that only record, and
// the window number format with ',' as thousands and '.' as decimal separator.

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QTableWidget>
#include <QWidget>

#include <string>

#include "core/QTR_Messages.h"
#include "fakes/FormatSeparators.h"
#include "fakes/RecordingMessageBoxes.h"

class TAlarmFormTestKit {
public:
    TAlarmFormTestKit() {
        Settings->WinFormatSettings.DecimalSeparator = '.';
        Settings->WinFormatSettings.ThousandSeparator = ',';
        SetMessageBoxes(&Boxes);
    }
    // Boxes dies with this object, so the pointer to it has to be withdrawn first.
    ~TAlarmFormTestKit() { SetMessageBoxes(nullptr); }

    // A press and release on the cell of grid row Row (0 = first channel).
    static void Click(QTableWidget* grid, int row, int column) {
        // visualRect answers in viewport coordinates, so the events go to the viewport and not to
        // the grid itself.
        const QPoint p = grid->visualRect(grid->model()->index(row, column)).center();
        const QPointF global = grid->viewport()->mapToGlobal(QPointF(p));
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(p), global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(grid->viewport(), &press);
        // The buttons argument is the state after the event, hence NoButton on a release of the
        // left button.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(p), global, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(grid->viewport(), &release);
    }

    static void MoveOver(QTableWidget* grid, int row, int column) {
        const QPoint p = grid->visualRect(grid->model()->index(row, column)).center();
        // No button is held, and Qt delivers such a move to a widget only if it has mouse tracking
        // on.
        QMouseEvent move(QEvent::MouseMove, QPointF(p), grid->viewport()->mapToGlobal(QPointF(p)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(grid->viewport(), &move);
    }

    static void SavePng(QWidget& widget, const std::string& name) {
        widget.grab().save(QDir::current().filePath(QString::fromStdString(name)), "PNG");
    }

    // Empty also when no box has been shown yet.
    std::string LastError() const { return Boxes.Calls.empty() ? std::string() : Boxes.Calls.back().Text; }

    TSeparators Separators;
    TRecordingMessageBoxes Boxes;
};
