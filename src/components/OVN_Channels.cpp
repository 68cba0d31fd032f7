/*
 * Lays out and paints a grid of channel cells and turns clicks into state changes. The free
 * functions hold the arithmetic for numbering, sizes, colours and hit testing, and the widget
 * passes them its own state. Setters store a value, then lay out again or request a repaint, and
 * some raise an event last. GridCalculateColsRows and BoxResize call each other, and ResizeLock
 * ends that recursion. A click goes from press and release through CellToChannel to ClickChannel,
 * which uses the public setters. VisibleCount derives from the channel count and the mask, so it
 * has to be current before a layout.
 */
#include "components/OVN_Channels.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "components/OVN_Colors.h"
#include "core/OVN_Utils.h"

namespace {

constexpr int CSelectionPen = 4;

// Rounds up for a >= 0 and b > 0: 7 cells in 2 rows need (7 + 1) / 2 = 4 columns.
int CeilDiv(int a, int b) {
    return (a + b - 1) / b;
}

// Bounds the channel loops by the table size, whatever count the caller passes; a negative count
// gives no pass at all.
int ClampedCount(int maxChannels) {
    return std::clamp(maxChannels, 0, CChannelDataChannels);
}

// The range test comes first because shifting a 32-bit value by a negative amount or by 32 and
// more is undefined. A number outside 1..32 therefore counts as hidden.
bool BitSet(std::uint32_t mask, int n) {
    return n >= 1 && n <= 32 && (mask & (1u << (n - 1))) != 0;
}

// A frame of the given width inside the rectangle.
void FillFrame(QPainter& painter, const QRect& r, int width, const QColor& color) {
    painter.fillRect(QRect(r.left(), r.top(), r.width(), width), color);
    // QRect::bottom() is top + height - 1, so the strip starts at bottom - width + 1 to end on the
    // last row inside; right() works the same way.
    painter.fillRect(QRect(r.left(), r.bottom() - width + 1, r.width(), width), color);
    painter.fillRect(QRect(r.left(), r.top(), width, r.height()), color);
    painter.fillRect(QRect(r.right() - width + 1, r.top(), width, r.height()), color);
}

} // namespace

int CountVisibleChannels(int maxChannels, std::uint32_t visibleMask) {
    int count = 0;
    for (int n = 1; n <= ClampedCount(maxChannels); ++n)
        count += BitSet(visibleMask, n) ? 1 : 0;
    return count;
}

int CellPosition(const TChannelCellMap& map, int col, int row) {
    // In a grid of 6 columns and 4 rows, column 2 of row 1 is position 2 + 1 * 6 + 1 = 9 when
    // numbered by rows and 1 + 2 * 4 + 1 = 10 when numbered by columns.
    return map.Horizontal ? col + row * map.ColCount + 1 : row + col * map.RowCount + 1;
}

int CellToChannel(const TChannelCellMap& map, int col, int row) {
    const int p = CellPosition(map, col, row);
    int visible = 0;
    int hidden = 0;
    // Walks the channels until the p-th visible one, counting the hidden ones passed. With only
    // channel 2 hidden, p = 2 stops at k = 3 with one hidden, giving 3. If p exceeds the visible
    // channels the loop runs out, and p + hidden lies above the channel count, so such a cell
    // cannot share a number with a real channel.
    for (int k = 1; k <= ClampedCount(map.MaxChannels); ++k) {
        if (!BitSet(map.VisibleMask, k)) {
            ++hidden;
        } else if (++visible == p) {
            break;
        }
    }
    return p + hidden;
}

int GridCalculateCellSize(TOVN_ChannelOrientation orientation, int width, int height, int cols, int rows) {
    const int w = width - 2 * CChannelBorder;
    const int h = height - 2 * CChannelBorder;
    // Zero or negative counts become 1, since both are divisors below.
    cols = std::max(cols, 1);
    rows = std::max(rows, 1);
    int size;
    switch (orientation) {
    case coHorizontal:
        size = std::min((w / cols) / rows, h / rows);
        break;
    case coVertical:
        size = std::min((h / rows) / cols, w / cols);
        break;
    case coFixed:
    default:
        size = std::min(w / cols, h / rows);
        break;
    }
    // The lower limit can make the cells larger in total than the control; GridCalculateColsRows
    // detects an overfull row or column by exactly this.
    return std::max(size, CChannelMinCellSize);
}

TChannelGridDims GridCalculateColsRows(TOVN_ChannelOrientation orientation, bool horizontal, int visibleCount,
                                       int colCount, int rowCount, int width, int height) {
    // With no visible channel the grid still gets one cell, which keeps the counts at 1 or more.
    const int v = std::max(visibleCount, 1);
    const int w = width - 2 * CChannelBorder;
    const int h = height - 2 * CChannelBorder;
    TChannelGridDims dims{colCount, rowCount, horizontal};
    switch (orientation) {
    case coHorizontal: {
        dims = {v, 1, true};
        const int size = GridCalculateCellSize(orientation, width, height, v, 1);
        // 16 channels in a control 202 wide have 200 pixels: 200 / 16 = 12 is raised to 15, and 16
        // * 15 = 240 does not fit, so the result is 8 columns in 2 rows. The two-row form is not
        // tested again.
        if (size * dims.ColCount > w || size * dims.RowCount > h) dims = {CeilDiv(v, 2), 2, true};
        break;
    }
    case coVertical: {
        dims = {1, v, false};
        const int size = GridCalculateCellSize(orientation, width, height, 1, v);
        if (size * dims.ColCount > w || size * dims.RowCount > h) dims = {2, CeilDiv(v, 2), false};
        break;
    }
    case coFixed:
    default:
        // The count along the numbering direction is kept and the other follows: 10 visible
        // channels in 6 columns need 2 rows.
        if (horizontal) {
            dims.ColCount = std::max(colCount, 1);
            dims.RowCount = CeilDiv(v, dims.ColCount);
        } else {
            dims.RowCount = std::max(rowCount, 1);
            dims.ColCount = CeilDiv(v, dims.RowCount);
        }
        break;
    }
    return dims;
}

int AdjustedChannelFontSize(int cellSize, int fontSize) {
    // Cell sizes are at least CChannelMinCellSize, 15, so in the grid this applies to that
    // smallest size alone.
    if (cellSize < 16) return 7;
    return std::max(fontSize, 8);
}

int PersistMarkFontSize(int fontSize) {
    // nearbyint follows the current rounding mode, by default to the nearest even: 4.5 gives 4 and
    // 5.5 gives 6. std::round would give 5 for the first.
    return static_cast<int>(std::nearbyint(fontSize / 2.0));
}

TChannelCellStyle ChannelCellStyle(const TOVN_ChannelData& data, int channel, bool hasChannel) {
    // The on flag is tested before hasChannel, so a channel flagged as on gets its own colour in
    // either case.
    if (data.GetEnabled(channel)) {
        const TColor fill = data.GetColor(channel);
        return {fill, ContrastTextColor(fill), false};
    }
    if (hasChannel) return {clSilver, clGray, true};
    return {clGray, clWhite, false};
}

TColor SelectionFrameColor(TColor fill, TColor color1, TColor color2) {
    return fill == color1 || fill == clOrange ? color2 : color1;
}

int CellAt(int pixel, int cellSize, int count) {
    const int offset = pixel - CChannelBorder;
    // The sign is tested before the division because that truncates towards zero: pixel 0 has
    // offset -1, and -1 / 15 would yield cell 0 instead of the frame.
    if (offset < 0 || cellSize <= 0) return -1;
    const int cell = offset / cellSize;
    return cell < count ? cell : -1;
}

// --- TOVN_Channels ---

TOVN_Channels::TOVN_Channels(QWidget* owner) : QWidget(owner) {
    // Tells Qt not to clear the background before a paint event; PaintGrid must therefore go on
    // filling the whole widget rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    Beep = [] { QApplication::beep(); };
    ChannelData.Init(0);
    CountVisibleChannels();
    // Gives the widget its first size from the default 6 x 4 cells: 6 * 15 + 2 = 92 by 4 * 15 + 2
    // = 62 pixels.
    SetCellSize(CChannelMinCellSize);
}

TOVN_Channels::~TOVN_Channels() = default;

TChannelCellMap TOVN_Channels::CellMap() const {
    return {FColCount, FRowCount, Horizontal, ChannelData.Count, VisibleMask};
}

void TOVN_Channels::SetChannelData(const TOVN_ChannelData& data) {
    ChannelData = data;
    // The new table may bring another count, so VisibleCount is renewed before the layout reads
    // it. A coFixed grid keeps its columns and rows and is only repainted.
    CountVisibleChannels();
    if (Orientation != coFixed)
        GridCalculateColsRows();
    else
        update();
}

void TOVN_Channels::SetChannelDataWithStates(const TOVN_ChannelData& a, const TOVN_ChannelData& b) {
    ChannelData = a;
    // Overlays the flags on the copy of a. This method only stores: it starts no event, recount or
    // repaint.
    ChannelData.Enabled = b.Enabled;
    ChannelData.Persist = b.Persist;
}

void TOVN_Channels::SetColor(int n, TColor color) {
    ChannelData.SetColor(n, color);
    update();
}

void TOVN_Channels::SetEnabled(int n, bool value) {
    // Owners index their own tables with the channel of the event.
    if (n < 1 || n > CChannelDataChannels) return;
    // An unchanged value raises no event, so a handler that sets the same value again does not
    // recurse.
    if (GetEnabled(n) == value) return;
    // Hidden channels that are on do not count. With channels 1 and 3 visible and on, switching
    // off 3 finds two and passes; switching off 1 then finds one, beeps and leaves the state as it
    // is.
    if (ForceOneEnabled && !value) {
        int enabled = 0;
        for (int k = 1; k <= ClampedCount(ChannelData.Count); ++k)
            enabled += GetEnabled(k) && IsChannelVisible(k) ? 1 : 0;
        if (enabled < 2) {
            if (Beep) Beep();
            return;
        }
    }
    ChannelData.SetEnabled(n, value);
    update();
    // Raised after the table has changed, so a handler that reads the grid sees the new state.
    if (OnChannelEnabled) OnChannelEnabled(this, n, value);
}

void TOVN_Channels::SetPersist(int n, bool value) {
    if (IsPersist(n) == value) return;
    // Only a channel that is on can be made persistent, while clearing the flag is allowed in
    // either state. Code that sets both has to switch the channel on first.
    if (value && !GetEnabled(n)) return;
    ChannelData.SetPersist(n, value);
    update();
    if (OnPersistEnabled) OnPersistEnabled(this, n, value);
}

void TOVN_Channels::SetSelectedChannel(int n) {
    // The event is tied to a real change, the repaint is not. The number is stored unchecked,
    // which lets -1 (none) and 0 through.
    if (n != ChannelData.Selected) {
        ChannelData.Selected = n;
        if (OnChannelSelected) OnChannelSelected(this, n, true);
    }
    update();
}

void TOVN_Channels::SetSelectedColor1(TColor color) {
    SelectedColor1 = color;
    update();
}

void TOVN_Channels::SetSelectedColor2(TColor color) {
    SelectedColor2 = color;
    update();
}

int TOVN_Channels::GetChannelFontSize() const {
    return font().pointSize();
}

void TOVN_Channels::SetChannelFontSize(int size) {
    QFont f = font();
    // QFont accepts only point sizes above 0, and pointSize() answers -1 for a font set in pixels.
    f.setPointSize(std::max(size, 1));
    setFont(f);
    update();
}

void TOVN_Channels::SetHorizontal(bool value) {
    if (value == Horizontal) return;
    // Lasts only in a coFixed grid: the layout that follows sets the flag to true for coHorizontal
    // and to false for coVertical.
    Horizontal = value;
    GridCalculateColsRows();
}

void TOVN_Channels::SetOrientation(TOVN_ChannelOrientation value) {
    if (value == Orientation) return;
    Orientation = value;
    GridCalculateColsRows();
}

void TOVN_Channels::SetMaxChannels(int value) {
    if (value < 1) return;
    value = std::min(value, CChannelDataChannels);
    if (value == ChannelData.Count) return;
    ChannelData.Count = value;
    CountVisibleChannels();
    if (Orientation != coFixed)
        GridCalculateColsRows();
    else
        update();
}

void TOVN_Channels::SetCellSize(int value) {
    value = std::max(value, CChannelMinCellSize);
    const int previous = CellSize;
    CellSize = value;
    // While the lock is held, a resize event that arrives during resize() leaves BoxResize at
    // once; otherwise it would replace the requested cell size with one computed from the widget's
    // size.
    ++ResizeLock;
    resize(FColCount * value + 2 * CChannelBorder, FRowCount * value + 2 * CChannelBorder);
    --ResizeLock;
    AdjustChannelFontSize();
    // The same cell size may leave the widget's size as it was, and then no resize would cause a
    // repaint.
    if (value == previous) update();
}

void TOVN_Channels::SetVisibleMask(std::uint32_t mask) {
    if (mask == VisibleMask) return;
    VisibleMask = mask;
    CountVisibleChannels();
    // BoxResize settles the cell size first, then the widget shrinks to whole cells. A coFixed 6 x
    // 4 grid with 100 x 80 inner pixels gets cells of min(16, 20) = 16 and becomes 98 x 66, from
    // which the next resize event computes 16 again.
    BoxResize();
    resize(FColCount * CellSize + 2 * CChannelBorder, FRowCount * CellSize + 2 * CChannelBorder);
}

void TOVN_Channels::CountVisibleChannels() {
    // The :: is needed because the member of the same name hides the free function.
    VisibleCount = ::CountVisibleChannels(ChannelData.Count, VisibleMask);
}

bool TOVN_Channels::IsChannelVisible(int n) const {
    return BitSet(VisibleMask, n);
}

// Sets the counts without computing a new cell size, resizing the widget or raising OnDimChanged.
void TOVN_Channels::SetColRowCount(int cols, int rows) {
    FColCount = std::max(cols, 1);
    FRowCount = std::max(rows, 1);
    update();
}

int TOVN_Channels::CellToChannel(int col, int row) const {
    // Clicks and GetCellColor come through this virtual method, whereas PaintCell calls the free
    // function directly; an override does not change what is painted.
    return ::CellToChannel(CellMap(), col, row);
}

TColor TOVN_Channels::GetCellColor(int col, int row) const {
    return GetColor(CellToChannel(col, row));
}

QRect TOVN_Channels::CellRect(int col, int row) const {
    return QRect(CChannelBorder + col * CellSize, CChannelBorder + row * CellSize, CellSize, CellSize);
}

void TOVN_Channels::GridCalculateColsRows() {
    const TChannelGridDims dims = ::GridCalculateColsRows(Orientation, Horizontal, VisibleCount, FColCount,
                                                          FRowCount, width(), height());
    // Compared before the fields are overwritten. The nested call made by BoxResize computes the
    // same counts again, finds no change and so does not raise the event twice.
    const bool changed = dims.ColCount != FColCount || dims.RowCount != FRowCount;
    Horizontal = dims.Horizontal;
    FColCount = dims.ColCount;
    FRowCount = dims.RowCount;
    BoxResize();
    // After a direct call the cell size is already up to date here. When BoxResize is the caller,
    // the event comes before it has computed the new CellSize.
    if (changed && OnDimChanged) OnDimChanged(this);
}

void TOVN_Channels::BoxResize() {
    // Ends the recursion with GridCalculateColsRows and, with FixedSize, keeps the cell size when
    // the control is resized.
    if (ResizeLock > 0 || FixedSize) return;
    ++ResizeLock;
    // Columns and rows must be settled before the cell size, which is divided among them.
    if (Orientation != coFixed) GridCalculateColsRows();
    CellSize = GridCalculateCellSize(Orientation, width(), height(), FColCount, FRowCount);
    --ResizeLock;
    AdjustChannelFontSize();
    update();
}

void TOVN_Channels::AdjustChannelFontSize() {
    // The adjusted size replaces the widget's font size, so the earlier one is not remembered: 12
    // becomes 7 at cell size 15 and then 8 at cell size 20.
    const int size = AdjustedChannelFontSize(CellSize, GetChannelFontSize());
    if (size != GetChannelFontSize()) SetChannelFontSize(size);
}

void TOVN_Channels::ReadSettings(TAppSettings& settings, const std::string& prefix) {
    // Writes straight into the table, so restoring raises none of the channel events.
    ChannelData.ReadStates(settings, prefix);
    // A broken colour keeps the current one rather than stopping the window's restore.
    for (auto [color, key] :
         {std::pair{&SelectedColor1, "SelectedColor1"}, std::pair{&SelectedColor2, "SelectedColor2"}})
        *color = settings.ReadIntegerOr(prefix + key, *color);
    GridCalculateColsRows();
    // Needed with FixedSize, where BoxResize returns before its own repaint request.
    update();
}

void TOVN_Channels::SaveSettings(TAppSettings& settings, const std::string& prefix) const {
    ChannelData.SaveStates(settings, prefix);
    // The key names must stay the same as in ReadSettings.
    settings.WriteInteger(prefix + "SelectedColor1", SelectedColor1);
    settings.WriteInteger(prefix + "SelectedColor2", SelectedColor2);
}

void TOVN_Channels::DrawCellText(QPainter& painter, const QRect& rect, const QString& text,
                                 bool clampLeft) const {
    // Measures with the painter's current font, so callers set the font before they call this.
    const QFontMetrics metrics(painter.font(), painter.device());
    const int dx = (rect.width() - metrics.horizontalAdvance(text)) / 2;
    // Text of 20 pixels in a cell of 14 gives dx = -3. Clamped, it starts at the left edge and
    // runs over on the right only; otherwise it overlaps both sides equally.
    const int x = rect.left() + (clampLeft ? std::max(0, dx) : dx);
    const int y = rect.top() + (rect.height() - metrics.height()) / 2;
    // drawText with a point takes the baseline, hence the ascent added to the top of the line.
    painter.drawText(QPoint(x, y + metrics.ascent()), text);
}

void TOVN_Channels::PaintCell(QPainter& painter, int col, int row) const {
    const TChannelCellMap map = CellMap();
    const int ch = ::CellToChannel(map, col, row);
    // Judged by position, not by number: with hidden channels the last visible
    // ones carry numbers above the visible count.
    const bool hasChannel = CellPosition(map, col, row) <= VisibleCount;
    const TChannelCellStyle style = ChannelCellStyle(ChannelData, ch, hasChannel);
    const QColor fill = ColorToQColor(style.Fill, palette());
    const bool selected = ch == ChannelData.Selected;
    const QRect cell = CellRect(col, row);
    // The white line left and top separates neighbouring cells.
    const QRect inner = cell.adjusted(FColCount > 1 ? 1 : 0, FRowCount > 1 ? 1 : 0, 0, 0);
    // A selected cell is filled to its full size, without the white line, so that the frame lies
    // on the cell's own edge.
    if (selected) {
        painter.fillRect(cell, fill);
        FillFrame(painter, cell, CSelectionPen,
                  ColorToQColor(SelectionFrameColor(style.Fill, SelectedColor1, SelectedColor2), palette()));
    } else {
        painter.fillRect(cell, Qt::white);
        painter.fillRect(inner, fill);
    }

    QFont f = font();
    f.setBold(style.Bold);
    painter.setFont(f);
    // A grid with no click action shows plain colours without Ids.
    if (MouseClickAction != mcaNone && hasChannel) {
        painter.setPen(ColorToQColor(style.Text, palette()));
        DrawCellText(painter, inner, QString::fromStdString(ChannelData.GetId(ch)), true);
    }

    if (IsPersist(ch)) {
        // The mark takes the lower right part: with an inner width of 14 it starts 2 * (14 / 3) =
        // 8 pixels in and is 6 wide.
        QRect mark(QPoint(inner.left() + 2 * (inner.width() / 3), inner.top() + 2 * (inner.height() / 3)),
                   inner.bottomRight());
        painter.fillRect(mark, ColorToQColor(clYellow));
        QFont small = font();
        small.setPointSize(std::max(1, PersistMarkFontSize(font().pointSize())));
        painter.setFont(small);
        painter.setPen(ColorToQColor(ContrastTextColor(clYellow)));
        // Moves the text only, as the yellow is already painted.
        mark.setLeft(mark.left() + 1);
        painter.drawText(mark, Qt::AlignCenter | Qt::TextSingleLine, QString::fromStdString(PersistMark));
    }
}

void TOVN_Channels::PaintGrid(QPainter& painter) const {
    painter.fillRect(rect(), palette().color(QPalette::Base));
    painter.setPen(palette().color(QPalette::Mid));
    // A one-pixel outline covers one pixel more than the rectangle's width and height, so both are
    // reduced to keep the right and bottom lines inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    // Keeps the cells off the border line when the minimum cell size makes the grid larger than
    // the widget.
    painter.setClipRect(rect().adjusted(CChannelBorder, CChannelBorder, -CChannelBorder, -CChannelBorder));
    for (int row = 0; row < FRowCount; ++row)
        for (int col = 0; col < FColCount; ++col)
            PaintCell(painter, col, row);
    if (SelectedNone()) {
        // The pen runs along the client edge and the cells' outer edge: half of
        // it lies on the cells, so the edge Ids stay readable.
        const QRect grid(CChannelBorder, CChannelBorder, FColCount * CellSize, FRowCount * CellSize);
        // The frame spans pixels -1 to 2 at the left and top, where the cells begin at 1; the clip
        // set above leaves pixels 1 and 2 visible there.
        const int half = CSelectionPen / 2;
        FillFrame(painter, grid.adjusted(-half, -half, half, half), CSelectionPen, ColorToQColor(clRed));
    }
    painter.setClipping(false);
}

void TOVN_Channels::DrawChannelCell(int channel, const QRect& rect, QPainter& painter) const {
    // There is no grid position here, so the channel is judged by its number, against both the
    // count and the mask.
    const bool hasChannel =
        channel >= 1 && channel <= ClampedCount(ChannelData.Count) && IsChannelVisible(channel);
    const TChannelCellStyle style = ChannelCellStyle(ChannelData, channel, hasChannel);
    // The painter belongs to the caller, so its font and pen are put back at the end.
    painter.save();
    painter.fillRect(rect, ColorToQColor(style.Fill, palette()));
    if (channel == ChannelData.Selected)
        FillFrame(painter, rect, CSelectionPen,
                  ColorToQColor(SelectionFrameColor(style.Fill, clRed, clYellow)));
    if (hasChannel) {
        QFont f = font();
        f.setBold(style.Bold);
        painter.setFont(f);
        painter.setPen(ColorToQColor(style.Text, palette()));
        DrawCellText(painter, rect, QString::number(channel), false);
    }
    painter.restore();
}

void TOVN_Channels::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintGrid(painter);
}

void TOVN_Channels::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    BoxResize();
}

bool TOVN_Channels::MouseToCell(const QPoint& pos, int& col, int& row) const {
    col = CellAt(pos.x(), CellSize, FColCount);
    row = CellAt(pos.y(), CellSize, FRowCount);
    return col >= 0 && row >= 0;
}

void TOVN_Channels::mousePressEvent(QMouseEvent* event) {
    // A press outside may still have found a valid column or row, so both are reset; a release
    // inside a cell then cannot match.
    if (!MouseToCell(event->position().toPoint(), DownCol, DownRow)) DownCol = DownRow = -1;
    event->accept();
}

void TOVN_Channels::mouseReleaseEvent(QMouseEvent* event) {
    int col, row;
    // Only a release in the cell of the press counts as a click, so dragging off the cell cancels
    // it. The mouse button is not examined.
    const bool same = MouseToCell(event->position().toPoint(), col, row) && col == DownCol && row == DownRow;
    // Cleared before ClickChannel, so event handlers already find the press finished.
    DownCol = DownRow = -1;
    event->accept();
    if (same) ClickChannel(CellToChannel(col, row));
}

void TOVN_Channels::ClickChannel(int ch) {
    switch (MouseClickAction) {
    case mcaToggleEnabled:
        SetEnabled(ch, !GetEnabled(ch));
        break;
    case mcaTogglePersist:
        SetPersist(ch, !IsPersist(ch));
        break;
    case mcaNone:
        break;
    // With channel 3 selected and 5 off, the first click on 5 switches it on, the second selects
    // it and the third switches it off and sets the selection to 0. If none is selected (-1), a
    // click on a channel that is on switches it off directly.
    case mcaSelectedToggleEnabled:
        if (!GetEnabled(ch)) {
            SetEnabled(ch, true);
        } else if (ChannelData.Selected != -1 && ChannelData.Selected != ch) {
            SetSelectedChannel(ch);
        } else {
            SetEnabled(ch, false);
            // Asked again because ForceOneEnabled may have refused the switch-off; the selection
            // then stays.
            if (!GetEnabled(ch)) SetSelectedChannel(0);
        }
        break;
    // Cycles through off, on, on and persistent, and back to off.
    case mcaToggleEnabledPersist:
        if (!GetEnabled(ch)) {
            SetEnabled(ch, true);
            // Clears a persist flag left from before, so the cycle starts at plain on.
            SetPersist(ch, false);
        } else if (!IsPersist(ch)) {
            SetPersist(ch, true);
        } else {
            // Persist is cleared first; if ForceOneEnabled then refuses the switch-off, the
            // channel stays on without the mark.
            SetPersist(ch, false);
            SetEnabled(ch, false);
        }
        break;
    }
}
