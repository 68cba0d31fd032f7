#pragma once

// What the channel-table dialogs of a counter session share: the number formats
// of the settings, number texts for grid cells, the caption prefix of a session,
// colour panels and the coloured number square of a channel cell.

#include <QColor>
#include <QRect>

#include <string>

#include "core/App_CommonTypes.h"

class QLineEdit;
class QTableWidget;
class QWidget;
class TSessionItem;

// Those of the application settings; the locale's defaults before they exist.
const TFormatSettings& WindowNumberFormat();
const TFormatSettings& LogNumberFormat();

// Fixed point with the given decimals, the fewest digits that still give the
// value back, padded with zeros; thousands separators when grouped.
std::string FixedGridText(double value, int decimals, const TFormatSettings& format, bool grouped);

// "[A]" or "[A: friendly name]".
std::string SessionCaptionPrefix(const TSessionItem& session);

// Colours are $BBGGRR; a system colour follows the panel's palette.
void FillPanel(QWidget& panel, std::int32_t color);

// The colour square of a channel's number cell: inset by round(0.2 x height),
// moved right and down by round(inset / 2) + 1; halves round to even.
QRect ChannelSquareRect(const QRect& cell);
// Font size of the number on its square: three quarters, rounded; one point
// smaller when that rounding gives the same size.
int ChannelNumberFontSize(int fontSize);

// The editor open on the grid's current cell; none while no cell is edited.
QLineEdit* OpenCellEditor(QTableWidget& grid);
// Takes the open editor's text into its cell and closes it.
void CommitCellEditor(QTableWidget& grid);
