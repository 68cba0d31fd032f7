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
    // Background of values that the mode lacks or whose source is closed.
    static constexpr TColor CUnavailableColor = 0x808080;

    ~TTableChild() override;

    std::vector<bool> GetColumns() override;
    void SetColumns(const std::vector<bool>& columns) override;
    // Background of the value cells.
    virtual TColor GetDefaultCellColor(std::int32_t channel);
    // Rows for channels 1..Count that are on in the channel grid; others are ignored.
    virtual void SetChannelCount(std::int32_t count) = 0;
    // The header row and the grid columns of the shown kinds.
    virtual void SetColumnCount() = 0;
    // Fonts, row heights and column widths for the window's width.
    virtual void DoSizeChanged() = 0;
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
    // The longest value text of each kind since the columns were laid out.
    std::vector<std::int32_t> ColTextLen;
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

    void resizeEvent(QResizeEvent* event) override;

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
    // Channels 1..Count that are on in the channel grid.
    int EnabledChannels(std::int32_t count) const;
    // Of the display cycle: rows for Count channels (with Rows) and the columns
    // when they changed.
    void UpdateTableShape(std::int32_t count, bool rows);
    // Column 0 of the header row holds "+", the shown kinds take the next
    // columns with Caption(kind - 1); ColTextLen starts again.
    void LayColumns(const std::function<std::string(std::int32_t kind)>& caption);
    // Every value cell emptied, the first one showing Text.
    void ShowInFirstCell(const std::string& text);
    // The steps of UpdateSession both tables take first: another base only
    // clears its flag; a replaced session of base 1 that is no counter session
    // closes the window, else Rebind takes it. True when the window goes on
    // with base 1's session.
    bool TakeChangedSession(std::int32_t baseNo, const std::function<void(TSessionItem& counter)>& rebind,
                            bool asError);
    void CloseWindow(const std::string& reason, bool asError);
    void FillFitInput(TTableFitInput& input) const;
    void ApplyFit(const TTableFitResult& fit);
    void DebugLine(const std::string& text) const;
    void ErrorLine(const std::string& text) const;
    virtual void DrawCell(QPainter& painter, const QRect& rect, int col, int row) = 0;

    std::unique_ptr<TChildGridAdapter> FGridAdapter;
};
