#pragma once

// The channel selector grid: square cells, one per channel, in the channel's
// colour with its Id when on, silver when off, grey where a cell has no channel;
// a thick frame marks the selected channel and a yellow "P" a persisted one. A
// click switches, persists or selects a channel by the grid's click action, and
// every change is reported through the events. The grid owns one channel table;
// its owner fills it from a session and reads it back. GUI thread only.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

#include "components/OVN_Colors.h"
#include "core/OVN_ChannelData.h"

class QPainter;
class QRect;

enum TOVN_ChannelOrientation { coFixed = 0, coHorizontal = 1, coVertical = 2 };
enum TOVN_ChannelMouseClickAction {
    mcaToggleEnabled = 0,
    mcaTogglePersist = 1,
    mcaNone = 2,
    mcaSelectedToggleEnabled = 3,
    mcaToggleEnabledPersist = 4
};

constexpr int CChannelMinCellSize = 15;
// The control's frame: one pixel on every side.
constexpr int CChannelBorder = 1;

// --- Layout and cell rules, free of any widget ---

// What decides which channel a cell shows.
struct TChannelCellMap {
    int ColCount = 6;
    int RowCount = 4;
    bool Horizontal = true; // numbered row by row
    int MaxChannels = CChannelDataChannels;
    std::uint32_t VisibleMask = 0xFFFFFFFFu;
};

// Channels n in 1..maxChannels whose bit n-1 is set.
int CountVisibleChannels(int maxChannels, std::uint32_t visibleMask);
// Position of a cell counted from 1 in numbering order.
int CellPosition(const TChannelCellMap& map, int col, int row);
// The channel of a cell: the p-th visible channel; beyond the visible ones, p
// plus every hidden channel.
int CellToChannel(const TChannelCellMap& map, int col, int row);

// Edge of a square cell for cols x rows cells in a control of the given outer
// size (a 2-pixel frame included); at least CChannelMinCellSize.
int GridCalculateCellSize(TOVN_ChannelOrientation orientation, int width, int height, int cols, int rows);

struct TChannelGridDims {
    int ColCount;
    int RowCount;
    bool Horizontal;
};
// Column and row counts for visibleCount cells: a row (a column) that falls back
// to two when it does not fit, or a fixed column (row) count with as many rows
// (columns) as needed.
TChannelGridDims GridCalculateColsRows(TOVN_ChannelOrientation orientation, bool horizontal, int visibleCount,
                                       int colCount, int rowCount, int width, int height);

// The grid font size for a cell size: 7 for the smallest cells, else at least 8.
int AdjustedChannelFontSize(int cellSize, int fontSize);
// Half the size, halves rounded to the even number: 7 and 9 give 4, 14 gives 7.
int PersistMarkFontSize(int fontSize);

struct TChannelCellStyle {
    TColor Fill;
    TColor Text;
    bool Bold;
};
// Fill, text colour and weight of a cell: the channel's colour when on, silver
// when off, grey for a cell without a channel.
TChannelCellStyle ChannelCellStyle(const TOVN_ChannelData& data, int channel, bool hasChannel);
// The frame of a selected cell: the second colour where the first would vanish
// in the fill (the fill is that colour or orange).
TColor SelectionFrameColor(TColor fill, TColor color1, TColor color2);

// Cell index under a pixel along one axis, -1 outside the cells.
int CellAt(int pixel, int cellSize, int count);

// --- The grid ---

class TOVN_Channels : public QWidget {
public:
    // Sender, channel, value (always true for a selection).
    using TOVN_OnChannelEnabled = std::function<void(TOVN_Channels*, int, bool)>;
    using TNotifyEvent = std::function<void(TOVN_Channels*)>;

    explicit TOVN_Channels(QWidget* owner = nullptr);
    ~TOVN_Channels() override;
    TOVN_Channels(const TOVN_Channels&) = delete;
    TOVN_Channels& operator=(const TOVN_Channels&) = delete;

    // Replaces the whole table, count and selection included.
    void SetChannelData(const TOVN_ChannelData& data);
    // Own table := a, with the on/off and persist flags of b; no relayout.
    void SetChannelDataWithStates(const TOVN_ChannelData& a, const TOVN_ChannelData& b);
    const TOVN_ChannelData& GetChannelData() const { return ChannelData; }

    TColor GetColor(int n) const { return ChannelData.GetColor(n); }
    TColor GetDarkColor(int n) const { return ChannelData.GetDarkColor(n); }
    TColor GetLightColor(int n) const { return ChannelData.GetLightColor(n); }
    void SetColor(int n, TColor color);
    bool GetEnabled(int n) const { return ChannelData.GetEnabled(n); }
    void SetEnabled(int n, bool value);
    bool IsPersist(int n) const { return ChannelData.IsPersist(n); }
    void SetPersist(int n, bool value);

    // -1: no channel selected, shown as a red frame round the grid.
    int GetSelectedChannel() const { return ChannelData.Selected; }
    void SetSelectedChannel(int n);
    bool SelectedNone() const { return ChannelData.Selected == -1; }
    TColor GetSelectedColor1() const { return SelectedColor1; }
    TColor GetSelectedColor2() const { return SelectedColor2; }
    void SetSelectedColor1(TColor color);
    void SetSelectedColor2(TColor color);

    int GetChannelFontSize() const;
    void SetChannelFontSize(int size);
    bool GetHorizontal() const { return Horizontal; }
    void SetHorizontal(bool value);
    TOVN_ChannelOrientation GetOrientation() const { return Orientation; }
    virtual void SetOrientation(TOVN_ChannelOrientation value);
    virtual int GetMaxChannels() const { return ChannelData.Count; }
    virtual void SetMaxChannels(int value);
    int GetCellSize() const { return CellSize; }
    virtual void SetCellSize(int value);
    bool GetFixedSize() const { return FixedSize; }
    void SetFixedSize(bool value) { FixedSize = value; }
    std::uint32_t GetVisibleMask() const { return VisibleMask; }
    void SetVisibleMask(std::uint32_t mask);
    int GetVisibleCount() const { return VisibleCount; }
    void CountVisibleChannels();
    bool IsChannelVisible(int n) const;

    int ColCount() const { return FColCount; }
    int RowCount() const { return FRowCount; }
    // The counts a form design would give; a coFixed grid keeps them.
    void SetColRowCount(int cols, int rows);

    virtual int CellToChannel(int col, int row) const;
    TColor GetCellColor(int col, int row) const;
    // Rectangle of a cell in widget coordinates.
    QRect CellRect(int col, int row) const;

    // One cell on another picture: filled completely, the channel number as text,
    // no persist mark, the selection frame red (yellow on red or orange).
    void DrawChannelCell(int channel, const QRect& rect, QPainter& painter) const;
    // The whole grid as paintEvent draws it.
    void PaintGrid(QPainter& painter) const;

    // On/off and persist states under Prefix and Prefix + "Persist", and the two
    // selection colours.
    void ReadSettings(TAppSettings& settings, const std::string& prefix);
    void SaveSettings(TAppSettings& settings, const std::string& prefix) const;

    virtual void GridCalculateColsRows();
    virtual void BoxResize();
    virtual void AdjustChannelFontSize();

    std::string PersistMark = "P";
    TOVN_ChannelMouseClickAction MouseClickAction = mcaToggleEnabled;
    // Refuse to switch off the last enabled visible channel.
    bool ForceOneEnabled = false;

    TOVN_OnChannelEnabled OnChannelEnabled;
    TOVN_OnChannelEnabled OnChannelSelected;
    TOVN_OnChannelEnabled OnPersistEnabled;
    TNotifyEvent OnDimChanged;
    // The system beep of a refused switch-off; tests count it.
    std::function<void()> Beep;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TChannelCellMap CellMap() const;
    // Cell under a widget pixel; false outside the cells.
    bool MouseToCell(const QPoint& pos, int& col, int& row) const;
    void PaintCell(QPainter& painter, int col, int row) const;
    void ClickChannel(int channel);
    void DrawCellText(QPainter& painter, const QRect& rect, const QString& text, bool clampLeft) const;

    TOVN_ChannelData ChannelData;
    TColor SelectedColor1 = clRed;
    TColor SelectedColor2 = clYellow;
    TOVN_ChannelOrientation Orientation = coFixed;
    int CellSize = CChannelMinCellSize;
    bool Horizontal = true;
    int DownCol = -1;
    int DownRow = -1;
    std::uint32_t VisibleMask = 0xFFFFFFFFu;
    int VisibleCount = CChannelDataChannels;
    bool FixedSize = false;
    int ResizeLock = 0;
    int FColCount = 6;
    int FRowCount = 4;
};
