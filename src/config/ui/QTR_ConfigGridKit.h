#pragma once

// What the channel-table dialogs of a counter session share: the number formats
// of the settings, number texts for grid cells, the caption prefix of a session
// and colour panels.

#include <QColor>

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

// The cell text without blanks and thousands separators, converted with the
// format's decimal separator; false when it is no number.
bool GridTextToValue(const std::string& text, const TFormatSettings& format, double& value);

// "[A]" or "[A: friendly name]".
std::string SessionCaptionPrefix(const TSessionItem& session);

// Colours are $BBGGRR; system colours (high bit set) give the palette's window colour.
QColor ColorOfTColor(std::int32_t color, const QColor& system = QColor(Qt::lightGray));
void FillPanel(QWidget& panel, std::int32_t color);

// The editor open on the grid's current cell; none while no cell is edited.
QLineEdit* OpenCellEditor(QTableWidget& grid);
// Takes the open editor's text into its cell and closes it.
void CommitCellEditor(QTableWidget& grid);
