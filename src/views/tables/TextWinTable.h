#pragma once

// The base of the table windows: the colour strip, the value grid and the
// channel selector grid that decides which channels have rows, the shown
// column kinds and their grid columns, the rows of the enabled channels and
// the clicks on the header row and the channel column. GUI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "views/ChildWin.h"
#include "views/tables/TextWinGrid.h"

class TChildGridAdapter;
class TOVN_Channels;

class TTableChild : public TMDIChild {
public:
    ~TTableChild() override;

    std::vector<bool> GetColumns() override;
    // The kind whose column is Col, 0 for none.
    std::int32_t ColumnKindAt(std::int32_t col) const;
    std::int32_t ChannelAtRow(std::int32_t row) const;
    // Top-left cell: the ViewText action; a header hides its kind unless it is
    // the last one shown (then a beep); a channel cell switches its channel off.
    void DataGridFixedCellClick(int col, int row);

    QWidget* ColorPanel = nullptr;
    TTableGrid* DataGrid = nullptr;
    TOVN_Channels* OVNChannels = nullptr;
    // Kinds 1..kind count; entry 0 unused.
    std::vector<bool> Columns;
    std::vector<std::int32_t> ColumnIndex;
    bool ColumnsDirty = false;
    bool LayoutDirty = false;
    TTableRowColors RowColor{};
    TTableChannelRows ChannelRow{};
    bool RowsBuilt = false;
    // The system beep of a refused column click.
    std::function<void()> Beep;

protected:
    struct TTableDesign {
        const char* Caption;
        int Width;
        int Height;
        int GridCols;
        // The channel grid sits in a hidden bottom panel of this height, or,
        // with 0, hidden below the value grid at ChannelHeight.
        int BottomPanelHeight;
        int ChannelHeight;
        int ChannelCellSize;
    };
    TTableChild(QWidget* owner, std::int32_t index, TSessionItem* session, TChildEvent onEvent, int kinds,
                const TTableDesign& design);

    int Kinds() const { return static_cast<int>(Columns.size()) - 1; }
    int ShownKinds() const;
    // Columns[k] := entry k - 1, False where the array is shorter.
    void TakeColumns(const std::vector<bool>& columns);
    // Hands strip and channel grid to the base and runs its create handler.
    void FormCreateTable();
    // The rows of channels 1..Count enabled in the channel grid.
    void BuildRows(std::int32_t count);
    // Rows from 1 on take the Ids and colours of the enabled channels below the row count.
    void RelabelRows();
    void DebugLine(const std::string& text) const;
    void ErrorLine(const std::string& text) const;
    virtual void DrawCell(QPainter& painter, const QRect& rect, int col, int row) = 0;

    std::unique_ptr<TChildGridAdapter> FGridAdapter;
};
