/*
 * Provides the grid widget of the value tables and the arithmetic and painting they share.
 * TTableGrid keeps the cell texts in a QTableWidget, but its delegate hands the painting to
 * OnDrawCell; such a callback can build a TTableCellPaint with PrepareTableCell, adjust it and
 * pass it to DrawTableCell. Row 0 holds the captions and column 0 the channel labels, so values
 * start at 1 in both directions. AssignTableRows maps enabled channels to rows, and
 * ChannelAtTableRow maps back.
 */
#include "views/tables/TextWinGrid.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cmath>

#include "components/OVN_Colors.h"
#include "core/OVN_Utils.h"

namespace {

class TTableGridDelegate : public QStyledItemDelegate {
public:
    // The grid is the parent and deletes the delegate, since setItemDelegate takes no ownership.
    explicit TTableGridDelegate(TTableGrid& grid) : QStyledItemDelegate(&grid), FGrid(grid) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        if (!FGrid.OnDrawCell) return;
        // The callback changes font and pen; without save and restore they would carry over into
        // the next cell.
        painter->save();
        FGrid.OnDrawCell(*painter, option.rect, index.column(), index.row());
        painter->restore();
    }

private:
    TTableGrid& FGrid;
};

} // namespace

// Halves go to the even neighbour in the default rounding mode: 2.5 gives 2, 3.5 gives 4.
int RoundEven(double value) {
    return static_cast<int>(std::nearbyint(value));
}

// Also used as the width of the channel column. The lower bound holds up to size 11; size 12 gives
// 19, size 20 gives 32.
int TableRowHeight(int size) {
    return std::max(18, RoundEven(1.6 * size));
}

int TableAvailable(int clientWidth, int size, int gridLines) {
    return clientWidth - TableRowHeight(size) - gridLines;
}

std::string JoinTexts(const std::vector<std::string>& texts, const std::string& tail) {
    std::string all;
    for (const std::string& t : texts)
        all += t + tail;
    return all;
}

// Shares the unused width evenly among the value columns. With ClientWidth 490, three columns,
// lines of 1 pixel, a sum of 300 and size 20, 490 - 300 - 32 - 4 = 154 is left, 77 for each. When
// nothing is left the widths stay.
void SpreadColumnWidths(TTableFitResult& fit, const TTableFitInput& in, int sum, int size) {
    const int g = (in.ColCount + 1) * in.GridLineWidth;
    int extra = in.ClientWidth - sum - TableRowHeight(size) - g;
    if (in.ColCount > 1) extra /= in.ColCount - 1;
    if (extra > 0)
        for (int& width : fit.ColWidths)
            width += extra;
}

// Rows are given out without gaps: with channels 1 and 3 enabled, channel 3 gets row 2 and channel
// 2 gets 0. The grid needs its rows beforehand, because SetCell ignores places outside it.
void AssignTableRows(TTableGrid& grid, const TOVN_ChannelData& data, std::int32_t count,
                     TTableRowColors& rowColor, TTableChannelRows& channelRow) {
    int r = 1;
    for (int n = 1; n <= CChannelDataChannels; ++n) {
        if (n <= count && data.GetEnabled(n)) {
            grid.SetCell(0, r, data.GetId(n));
            rowColor[static_cast<std::size_t>(r)] = data.GetColor(n);
            channelRow[static_cast<std::size_t>(n)] = r++;
        } else {
            channelRow[static_cast<std::size_t>(n)] = 0;
        }
    }
}

std::int32_t ChannelAtTableRow(const TTableChannelRows& channelRow, std::int32_t row) {
    for (int n = CChannelDataChannels; n >= 1; --n)
        if (channelRow[static_cast<std::size_t>(n)] == row) return n;
    return 0;
}

TTableCellPaint PrepareTableCell(QPainter& painter, const QRect& cell, int col, int row,
                                 const QFont& gridFont, int headerFontSize, std::int32_t cellColor,
                                 std::int32_t rowColor) {
    TTableCellPaint p;
    p.Rect = cell;
    p.Font = gridFont;
    p.Background = cellColor;
    p.ValueCell = col > 0 && row > 0;
    if (row == 0) {
        p.Background = clSilver;
        p.Font.setPointSize(std::max(headerFontSize, CMinFontSize));
        p.TextColor = ContrastTextColor(clSilver);
    } else if (col == 0) {
        // The label's coloured field is smaller than its cell, so the surrounding border is filled
        // here first. A height of 32 gives a margin of 6 and a shift of 4.
        painter.fillRect(cell, ColorToQColor(cellColor));
        p.Background = rowColor;
        p.TextColor = ContrastTextColor(rowColor);
        const int margin = RoundEven(0.2 * cell.height());
        const int shift = RoundEven(0.5 * margin) + 1;
        p.Rect =
            QRect(cell.left() + shift, cell.top() + shift, cell.width() - margin, cell.height() - margin);
        int size = RoundEven(0.65 * gridFont.pointSize());
        if (size == gridFont.pointSize()) --size;
        p.Font.setPointSize(std::max(size, CMinFontSize));
    }
    return p;
}

void DrawTableCell(QPainter& painter, const TTableCellPaint& p, const std::string& text) {
    painter.fillRect(p.Rect, ColorToQColor(p.Background));
    painter.setFont(p.Font);
    painter.setPen(ColorToQColor(p.TextColor));
    const QString shown = QString::fromStdString(text);
    // Three pixels keep the last digit off the right border.
    if (p.ValueCell)
        painter.drawText(p.Rect.adjusted(0, 0, -3, 0), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                         shown);
    else
        painter.drawText(p.Rect, Qt::AlignCenter | Qt::TextSingleLine, shown);
}

TTableGrid::TTableGrid(QWidget* parent) : QTableWidget(parent) {
    setObjectName("DataGrid");
    setFrameShape(QFrame::NoFrame);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // Lets the layout set narrow sections that the style's own minimum would widen.
    horizontalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(CDefaultRowHeight);
    // Captions that do not fit even at the smallest font widen their columns.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setShowGrid(true);
    setWordWrap(false);
    // Without tracking, cellEntered would come only while a mouse button is held.
    setMouseTracking(true);
    setItemDelegate(new TTableGridDelegate(*this));
    // Qt reports row before column, the callbacks take column before row.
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
    // Only added rows get the value height; row 0 is left out because the header has its own.
    for (int r = std::max(old, 1); r < rowCount(); ++r)
        setRowHeight(r, FValueRowHeight);
}

std::string TTableGrid::Cell(int col, int row) const {
    const QTableWidgetItem* it = item(row, col);
    return it ? it->text().toStdString() : std::string();
}

// Returns true only when the text changed. Cell reads a missing item as empty, so an empty text
// creates none.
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
    // Remembered so that rows added later by SetRowCount get the same height.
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
    // A TextWidth function, when set, replaces the font metrics, and the layout then follows its
    // widths.
    if (TextWidth) return TextWidth(text, size);
    QFont f = font();
    f.setPointSize(std::max(size, CMinFontSize));
    return QFontMetrics(f).horizontalAdvance(QString::fromStdString(text));
}
