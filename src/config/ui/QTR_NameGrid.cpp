/*
 * Creates and serves two-column tables with a fixed number beside an editable name. Callers count
 * rows from 1 and the table from 0, so each function subtracts one. A new grid has no rows: the
 * caller sets the row count, then fills each row with SetNameGridRow before texts can be
 * exchanged.
 */
#include "config/ui/QTR_NameGrid.h"

#include <QHeaderView>

QTableWidget* CreateNameGrid(QWidget* parent, const QString& name, const QString& numberCaption,
                             const QString& nameCaption, int numberWidth, int nameWidth) {
    auto* grid = new QTableWidget(0, 2, parent);
    grid->setObjectName(name);
    grid->setHorizontalHeaderLabels({numberCaption, nameCaption});
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setDefaultSectionSize(CNameGridRowHeight);
    // The style's own minimum could otherwise keep the rows taller than the height callers
    // calculate with.
    grid->verticalHeader()->setMinimumSectionSize(CNameGridRowHeight);
    grid->horizontalHeader()->setFixedHeight(CNameGridRowHeight);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->horizontalHeader()->setHighlightSections(false);
    grid->setColumnWidth(0, numberWidth);
    grid->setColumnWidth(1, nameWidth);
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::AllEditTriggers);
    grid->setWordWrap(false);
    return grid;
}

void SetNameGridRow(QTableWidget& grid, int row, const QString& number, const std::string& name) {
    auto* numberItem = new QTableWidgetItem(number);
    // Leaving out ItemIsEditable keeps the number read-only although the grid opens editors on
    // every trigger.
    numberItem->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    numberItem->setTextAlignment(Qt::AlignCenter);
    // The table takes ownership of the item and deletes the one it replaces, so a row may be set
    // again.
    grid.setItem(row - 1, 0, numberItem);
    auto* nameItem = new QTableWidgetItem(QString::fromStdString(name));
    nameItem->setTextAlignment(Qt::AlignCenter);
    grid.setItem(row - 1, 1, nameItem);
}

// A row out of range and a cell without an item both read as empty.
std::string NameGridText(const QTableWidget& grid, int row) {
    if (row < 1 || row > grid.rowCount()) return {};
    const QTableWidgetItem* item = grid.item(row - 1, 1);
    return item ? item->text().toStdString() : std::string();
}

void SetNameGridText(QTableWidget& grid, int row, const std::string& text) {
    if (row < 1 || row > grid.rowCount()) return;
    // Changes the existing item only, which keeps its alignment; a row never filled stays empty.
    if (QTableWidgetItem* item = grid.item(row - 1, 1)) item->setText(QString::fromStdString(text));
}

void CommitNameGridEdit(QTableWidget& grid) {
    // Leaving the current cell commits and closes its editor.
    grid.setCurrentIndex(QModelIndex());
}
