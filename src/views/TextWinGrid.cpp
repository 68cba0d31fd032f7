/*
 * Puts a string-based cell interface over a Qt table widget. Callers address cells as column then
 * row, while Qt takes row then column, so the order is swapped here. Painting is handed to the
 * OnDrawCell callback through a delegate, and clicks and mouse moves leave through callbacks as
 * well. Row 0 and column 0 act as fixed cells, and the value row height applies from row 1 down.
 * Free helpers derive the row height and the usable width from the font size.
 */
#include "views/TextWinGrid.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cmath>

namespace {

class TTableGridDelegate : public QStyledItemDelegate {
public:
    explicit TTableGridDelegate(TTableGrid& grid) : QStyledItemDelegate(&grid), FGrid(grid) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The base class paint is not called, so without a handler a cell stays blank even if it
        // holds text.
        if (!FGrid.OnDrawCell) return;
        painter->save();
        FGrid.OnDrawCell(*painter, option.rect, index.column(), index.row());
        painter->restore();
    }

private:
    TTableGrid& FGrid;
};

} // namespace

// Halves go to the even neighbour under the default rounding mode: 2.5 gives 2, 3.5 gives 4.
int RoundEven(double value) {
    return static_cast<int>(std::nearbyint(value));
}

// Size 10 gives 16 and is raised to 18; size 12 gives 19.2 and so 19.
int TableRowHeight(int size) {
    return std::max(18, RoundEven(1.6 * size));
}

int TableAvailable(int clientWidth, int size, int gridLines) {
    return clientWidth - TableRowHeight(size) - gridLines;
}

TTableGrid::TTableGrid(QWidget* parent) : QTableWidget(parent) {
    setObjectName("DataGrid");
    setFrameShape(QFrame::NoFrame);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(CDefaultRowHeight);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setShowGrid(true);
    setWordWrap(false);
    // Without tracking, cellEntered would arrive only while a mouse button is held down.
    setMouseTracking(true);
    setItemDelegate(new TTableGridDelegate(*this));
    connect(this, &QTableWidget::cellPressed, this, [this](int row, int col) {
        if ((row == 0 || col == 0) && OnFixedCellClick) OnFixedCellClick(col, row);
    });
    connect(this, &QTableWidget::cellEntered, this, [this](int row, int col) {
        if (OnMouseMoveCell) OnMouseMoveCell(col, row);
    });
}

void TTableGrid::SetColCount(int count) {
    setColumnCount(std::max(count, 0));
}

void TTableGrid::SetRowCount(int count) {
    const int old = rowCount();
    setRowCount(std::max(count, 0));
    // Only added rows need a height here; row 0 is left out even when the table was empty before.
    for (int r = std::max(old, 1); r < rowCount(); ++r)
        setRowHeight(r, FValueRowHeight);
}

std::string TTableGrid::Cell(int col, int row) const {
    const QTableWidgetItem* it = item(row, col);
    return it ? it->text().toStdString() : std::string();
}

// Returns true only when the stored text changed. Empty text for a cell without an item counts as
// no change, because Cell reads a missing item as empty.
bool TTableGrid::SetCell(int col, int row, const std::string& text) {
    if (row < 0 || col < 0 || row >= rowCount() || col >= columnCount()) return false;
    const QString value = QString::fromStdString(text);
    QTableWidgetItem* it = item(row, col);
    if (!it) {
        if (text.empty()) return false;
        setItem(row, col, new QTableWidgetItem(value));
        return true;
    }
    if (it->text() == value) return false;
    it->setText(value);
    return true;
}

int TTableGrid::FontSize() const {
    return font().pointSize();
}

void TTableGrid::SetFontSize(int size) {
    QFont f = font();
    f.setPointSize(std::max(size, CMinFontSize));
    setFont(f);
}

void TTableGrid::SetValueRowHeight(int height) {
    FValueRowHeight = std::max(height, 1);
    for (int r = 1; r < rowCount(); ++r)
        setRowHeight(r, FValueRowHeight);
}

int TTableGrid::ClientWidth() const {
    return viewport()->width();
}

int TTableGrid::ClientHeight() const {
    return viewport()->height();
}

int TTableGrid::MeasureText(const std::string& text, int size) const {
    if (TextWidth) return TextWidth(text, size);
    QFont f = font();
    f.setPointSize(std::max(size, CMinFontSize));
    return QFontMetrics(f).horizontalAdvance(QString::fromStdString(text));
}
