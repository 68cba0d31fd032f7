#pragma once

// The two-column name grids of the channel and input naming dialogs: a fixed
// number column and an editable name column, 24-pixel rows, no scroll bars.

#include <QTableWidget>

#include <string>

constexpr int CNameGridRowHeight = 24;

// Header texts for column 0 and 1; the number column cannot be edited.
QTableWidget* CreateNameGrid(QWidget* parent, const QString& name, const QString& numberCaption,
                             const QString& nameCaption, int numberWidth, int nameWidth);
// Data rows 1..count: the number in column 0, the name in column 1.
void SetNameGridRow(QTableWidget& grid, int row, const QString& number, const std::string& name);
// The text of the name cell of data row 1..rowCount, empty outside.
std::string NameGridText(const QTableWidget& grid, int row);
void SetNameGridText(QTableWidget& grid, int row, const std::string& text);
// An open cell editor holds text the grid has not seen yet: hand it over
// before the names are read.
void CommitNameGridEdit(QTableWidget& grid);
