#pragma once

// The layout the table windows share (values, interval counters, Allan table,
// raw data): a grid whose row 0 holds the column headers and column 0 the
// channel boxes, every cell drawn by its window, clicks on row 0 and column 0
// handed to the window, and the geometry the font fitting works with. Text
// widths come from a function, so that the fitting can be run with exact
// widths in tests. GUI thread only.

#include <QTableWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/OVN_ChannelData.h"

class QPainter;

// Pixel width of Text at font size Size (points) of the grid's font.
using TTextWidthFunc = std::function<int(const std::string& text, int size)>;

// The fitting loops never go below this size.
inline constexpr int CMinFontSize = 1;
// Nor above this one; a font that measures every text as 0 wide would grow for ever.
inline constexpr int CMaxFontSize = 400;

// Round half to even, as the layout rules expect of round().
int RoundEven(double value);
// Row height for a font size: max(18, round(1.6 x size)).
int TableRowHeight(int size);
// Width left for the value columns: W - H(size) - G.
int TableAvailable(int clientWidth, int size, int gridLines);

// What the font fitting of a table works on: the shown columns' zero strings
// (the widest value plus one digit) and captions, in column order.
struct TTableFitInput {
    int ClientWidth = 0;
    int Width = 0;
    int ColCount = 1;
    int GridLineWidth = 1;
    int FontSize = 10;
    std::vector<std::string> Zeros;
    std::vector<std::string> Captions;
};

struct TTableFitResult {
    int FontSize = 10;
    int RowHeight = 16;
    int Col0Width = 18;
    std::vector<int> ColWidths;
    int HeaderHeight = 13;
};

// The texts one after the other, each followed by Tail.
std::string JoinTexts(const std::vector<std::string>& texts, const std::string& tail = "");
// Widens the value columns evenly into what the client width leaves over, Sum
// being their width so far and Size the value font.
void SpreadColumnWidths(TTableFitResult& fit, const TTableFitInput& input, int sum, int size);

// Rows and channels 1..24; entry 0 unused.
using TTableRowColors = std::array<TColor, CChannelDataChannels + 1>;
using TTableChannelRows = std::array<std::int32_t, CChannelDataChannels + 1>;

class TTableGrid;
// Channels 1..Count enabled in Data take rows 1, 2, ... in channel order: their
// Id into column 0 and their colour into RowColor; every other channel row 0.
void AssignTableRows(TTableGrid& grid, const TOVN_ChannelData& data, std::int32_t count,
                     TTableRowColors& rowColor, TTableChannelRows& channelRow);
// The highest channel shown in Row, 0 for none.
std::int32_t ChannelAtTableRow(const TTableChannelRows& channelRow, std::int32_t row);

// How one cell of a table is drawn: row 0 on silver at the header size,
// column 0 a box in the row's colour inside a cell of the value background,
// value cells on their background with the text right-aligned.
struct TTableCellPaint {
    QRect Rect;
    QFont Font;
    std::int32_t Background = 0xFFFFFF;
    std::int32_t TextColor = 0;
    bool ValueCell = false;
};
// Fills column 0's cell around its box; the window may still change the
// background and the text colour before drawing.
TTableCellPaint PrepareTableCell(QPainter& painter, const QRect& cell, int col, int row,
                                 const QFont& gridFont, int headerFontSize, std::int32_t cellColor,
                                 std::int32_t rowColor);
void DrawTableCell(QPainter& painter, const TTableCellPaint& paint, const std::string& text);

class TTableGrid : public QTableWidget {
public:
    static constexpr int CDefaultRowHeight = 24;

    explicit TTableGrid(QWidget* parent);

    int ColCount() const { return columnCount(); }
    int RowCount() const { return rowCount(); }
    void SetColCount(int count);
    // Rows added take ValueRowHeight.
    void SetRowCount(int count);
    std::string Cell(int col, int row) const;
    // True when the text changed.
    bool SetCell(int col, int row, const std::string& text);

    int FontSize() const;
    void SetFontSize(int size);
    // Height of every value row, also of rows added later.
    void SetValueRowHeight(int height);
    int ValueRowHeight() const { return FValueRowHeight; }
    int ClientWidth() const;
    int ClientHeight() const;
    // One pixel between cells and at the outer edges.
    int GridLineWidth() const { return 1; }
    int MeasureText(const std::string& text, int size) const;

    // Replaces the font measurement; tests give a fixed-width one.
    TTextWidthFunc TextWidth;
    // Each cell is drawn by the window; Rect is the cell without its grid lines.
    std::function<void(QPainter& painter, const QRect& rect, int col, int row)> OnDrawCell;
    // A press on row 0 or column 0.
    std::function<void(int col, int row)> OnFixedCellClick;
    std::function<void(int col, int row)> OnMouseMoveCell;

private:
    int FValueRowHeight = CDefaultRowHeight;
};
