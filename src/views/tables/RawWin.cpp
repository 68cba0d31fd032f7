/*
 * Shows the latest raw counter words per channel as table rows and refits the font when the window
 * width or the text length demands it. UpdateDisplay drives the data path: it asks the data
 * manager for the channel count, lets SetChannelCount rebuild the rows if the enabled channels
 * changed, writes the texts and ends with DoSizeChanged. Fitting is lazy: changes only set
 * LayoutDirty, and the next display cycle does the work through FitRawLayout, which knows no
 * widgets. The texts live in the table's items, but the delegate hands their painting back to
 * DataGridDrawCell. After a session change UpdateSession must renew PHMData before it is read
 * again.
 */
#include "views/tables/RawWin.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "components/OVN_Channels.h"
#include "components/OVN_Colors.h"
#include "core/App_CommonTypes.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "data/PHM_DataManagement.h"
#include "sessions/App_Sessions.h"
#include "views/ChildGridAdapter.h"
#include "views/QTR_ChildRegistry.h"

namespace {

constexpr TDebugCategory CTextChildCategory = 11;
constexpr TColor clWhite = 0xFFFFFF;
// Floor of the downward search alone: the single steps after it, for a scroll bar and for a text
// that still does not fit, can end at 7 or 6.
constexpr int CMinFitSize = 8;
// A font that measures every text as 0 wide would otherwise grow for ever.
constexpr int CMaxFitSize = 96;
constexpr int CGridLineWidth = 1;

// One function shared by the raw windows, held in a local static so that it exists at the first
// call, whatever the start-up order of the units.
TIVCOnlyFunc& IVCOnlyFunc() {
    static TIVCOnlyFunc func;
    return func;
}

// Halves to the even neighbour, as the layout rules round.
int RoundEven(double value) {
    // Follows the current rounding mode, by default to even: 2.5 gives 2 and 3.5 gives 4, where
    // std::round would give 3 and 4.
    return static_cast<int>(std::nearbyint(value));
}

// Also serves as the width of the channel column, which keeps its boxes about square. Up to size
// 11 the result is 18, size 12 gives 19.
int RowHeightFor(int size) {
    return std::max(18, RoundEven(1.6 * size));
}

// Every cell is drawn by the window.
class TRawCellDelegate : public QStyledItemDelegate {
public:
    // The view does not take ownership of a delegate, so the parent (the table) deletes it. The
    // owner must be the window holding that table, since painting reads its cells.
    TRawCellDelegate(TRawChild& owner, QObject* parent) : QStyledItemDelegate(parent), FOwner(owner) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // DataGridDrawCell changes font and pen and does not reset them, while the view goes on
        // with the same painter. The call takes the column first, then the row.
        painter->save();
        FOwner.DataGridDrawCell(index.column(), index.row(), option.rect, *painter);
        painter->restore();
    }

private:
    TRawChild& FOwner;
};

} // namespace

void SetRawIVCOnlyFunc(TIVCOnlyFunc func) {
    IVCOnlyFunc() = std::move(func);
}

// Length 14 gives 15 zeros, length 0 a single one. Negative lengths are raised to 0 before the
// cast, which would turn them into huge sizes.
std::string RawFittingText(std::int32_t colTextLen) {
    return std::string(static_cast<std::size_t>(std::max(colTextLen, 0)) + 1, '0');
}

// Example with a font one pixel wide per point and character, client width 200, 3 grid pixels,
// text length 14, start size 10: 15 zeros need 150 of 179 pixels, size 11 needs 165 of 179, size
// 12 needs 180 of 178. The search steps back to 11, and the columns become 18 and 179 wide.
TRawLayout FitRawLayout(int clientWidth, int gridLines, bool narrowedClient, int fontSize,
                        std::int32_t colTextLen, const std::string& caption, const TRawTextWidthFunc& width) {
    const auto available = [&](int s) { return clientWidth - RowHeightFor(s) - gridLines; };
    const std::string fitting = RawFittingText(colTextLen);
    const std::string header = caption + " ";
    int s = std::clamp(fontSize, 1, CMaxFitSize);
    const int zeros = width(fitting, s);
    // The choice is made once, at the start size. In the same example font, a 13-character header
    // counts 91 at size 10: a lone zero (10) loses to it, 15 zeros (150) win.
    const int caption70 = RoundEven(0.7 * width(header, s));
    // Before the raw texts are long, the header decides, so that it stays readable.
    const std::string& x = zeros < caption70 ? header : fitting;
    int w = zeros < caption70 ? caption70 : zeros;
    // Room is recomputed at each size, because the channel column widens with the font. When the
    // room runs out, this loop has gone one size too far and the next one takes that step back.
    while (w < available(s) && s < CMaxFitSize) {
        ++s;
        w = width(x, s);
    }
    // Ends at size 8 even if the text is still too wide; a start size below 8 is not reduced here.
    while (w >= available(s) && s > CMinFitSize) {
        --s;
        w = width(x, s);
    }
    if (narrowedClient && s > 1) --s;

    TRawLayout layout;
    layout.FontSize = s;
    // Taken before the correction below, so a corrected layout keeps the row height of the larger
    // size. Unlike Col0Width it has no floor of 18: size 8 gives 13 here and 18 there.
    layout.RowHeight = RoundEven(1.6 * s);
    layout.Col0Width = RowHeightFor(s);
    // Catches what the search leaves open, such as a text still too wide at size 8. It takes one
    // step only, so in a very narrow window the text may still not fit.
    if (width(fitting, s) + RowHeightFor(s) + gridLines >= clientWidth && s > 1) {
        --s;
        layout.FontSize = s;
        layout.Col0Width = RowHeightFor(s);
        layout.Corrected = true;
    }
    // The minimum of 1 keeps a window narrower than the channel column from giving a zero or
    // negative width.
    layout.Col1Width = std::max(1, clientWidth - layout.Col0Width - gridLines);
    return layout;
}

// The order matters: BuildForm creates the channel grid whose colours are read below, and
// FormCreate needs PHMData for the caption. The cast gives null for a data manager of another
// kind, and UpdateDisplay then does nothing. RowColor is indexed by channel here, by table row
// once SetChannelCount has run.
TRawChild::TRawChild(QWidget* owner, std::int32_t index, TSessionItem* session, TChildEvent onEvent)
    : TMDIChild(owner, index, session, std::move(onEvent)) {
    LogName = "TRawChild[" + std::to_string(index) + "]";
    DebugLine(".CreateChild " + (session ? session->GetFriendlyName() : std::string()));
    ViewText = "Text: Raw Data";
    BuildForm();
    PHMData = dynamic_cast<TPHM_DataManagement*>(Base[1].PHMDataManager);
    RowColor[0] = clSilver;
    for (int n = 1; n <= CChannelDataChannels; ++n)
        RowColor[static_cast<std::size_t>(n)] = OVNChannels->GetColor(n);
    FormCreate();
}

// FGridAdapter is a member of this class and is destroyed before the base destructor runs, so the
// base's pointer to it would dangle.
TRawChild::~TRawChild() {
    // The base may still ask the grid while it goes.
    ChannelGrids[1] = nullptr;
}

void TRawChild::DebugLine(const std::string& text) const {
    TDebugConf::DebugLog(CTextChildCategory, LogName + text);
}

void TRawChild::DebugError(const std::string& text) const {
    TDebugConf::DebugLogError(CTextChildCategory, LogName + text);
}

// Both Qt headers are hidden; row 0 and column 0 are ordinary cells that play their part. The
// adapter refers to OVNChannels, so it is made last.
void TRawChild::BuildForm() {
    QFont font("Tahoma");
    font.setPixelSize(11);
    setFont(font);

    ColorPanel = new QFrame(this);
    ColorPanel->setObjectName("ColorPanel");
    ColorPanel->setFixedHeight(8);
    FormLayout->addWidget(ColorPanel);

    DataGrid = new QTableWidget(2, 2, this);
    DataGrid->setObjectName("DataGrid");
    QFont gridFont("Consolas");
    gridFont.setStyleHint(QFont::Monospace);
    gridFont.setPointSize(10);
    DataGrid->setFont(gridFont);
    DataGrid->setFrameShape(QFrame::NoFrame);
    DataGrid->horizontalHeader()->hide();
    DataGrid->verticalHeader()->hide();
    // Without this the style's own minimum could override the small row heights and column widths
    // of the fitting.
    DataGrid->horizontalHeader()->setMinimumSectionSize(1);
    DataGrid->verticalHeader()->setMinimumSectionSize(1);
    DataGrid->horizontalHeader()->setDefaultSectionSize(180);
    DataGrid->verticalHeader()->setDefaultSectionSize(16);
    DataGrid->setShowGrid(true);
    DataGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DataGrid->setSelectionMode(QAbstractItemView::NoSelection);
    DataGrid->setFocusPolicy(Qt::NoFocus);
    DataGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    DataGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    DataGrid->setItemDelegate(new TRawCellDelegate(*this, DataGrid));
    // The signal gives the row first, the handler takes the column first.
    connect(DataGrid, &QTableWidget::cellPressed, this, [this](int row, int col) {
        if (row == 0 || col == 0) DataGridFixedCellClick(col, row);
    });
    FormLayout->addWidget(DataGrid, 1);

    OVNChannels = new TOVN_Channels(this);
    OVNChannels->setObjectName("OVNChannels");
    OVNChannels->setFixedHeight(32);
    OVNChannels->SetOrientation(coHorizontal);
    OVNChannels->SetColRowCount(12, 2);
    OVNChannels->SetCellSize(15);
    OVNChannels->SetChannelFontSize(7);
    OVNChannels->MouseClickAction = mcaToggleEnabled;
    OVNChannels->SetMaxChannels(CChannelDataChannels);
    OVNChannels->hide();
    FormLayout->addWidget(OVNChannels);
    FGridAdapter = std::make_unique<TChildGridAdapter>(*OVNChannels);
}

// Colour strip and channel grid are entered before the base's FormCreate so that they are in place
// when it runs. The placeholder in the first raw cell stays until UpdateDisplay or UpdateSession
// overwrites it.
void TRawChild::FormCreate() {
    DebugLine(".FormCreate");
    ColorStrips[1] = ColorPanel;
    ChannelGrids[1] = FGridAdapter.get();
    TMDIChild::FormCreate();
    SetCell(0, 0, "+");
    SetCell(1, 0, RawCaption());
    SetCell(0, 1, "1");
    const bool none = Base[1].Session && Base[1].Session->GetOpenString() == "none";
    SetCell(1, 1, none ? "no connection" : "no data");
    DataGrid->setColumnWidth(0, std::max(DataGrid->verticalHeader()->defaultSectionSize(), 18));
}

std::string TRawChild::RawCaption() const {
    return PHMData ? PHMData->GetRawDataCaption() : std::string("T1   T2   T3");
}

std::string TRawChild::Cell(int col, int row) const {
    const QTableWidgetItem* item = DataGrid->item(row, col);
    return item ? item->text().toStdString() : std::string();
}

// Cells outside the table are ignored. Unchanged text is not set again, which spares a repaint in
// each display cycle. The table owns the new items.
void TRawChild::SetCell(int col, int row, const std::string& text) {
    if (row < 0 || row >= DataGrid->rowCount() || col < 0 || col >= DataGrid->columnCount()) return;
    const QString value = QString::fromStdString(text);
    if (QTableWidgetItem* item = DataGrid->item(row, col)) {
        if (item->text() != value) item->setText(value);
    } else {
        DataGrid->setItem(row, col, new QTableWidgetItem(value));
    }
}

void TRawChild::SetChannelEnabled(std::int32_t channel, bool value) {
    OVNChannels->SetEnabled(channel, value);
}

// Numbers the enabled channels upwards without gaps: with count 4 and channel 2 disabled, channels
// 1, 3 and 4 get rows 1, 2 and 3, and the table has 4 rows with the header. A disabled channel
// keeps row 0 in ChannelRow, meaning no row. With none enabled only the header remains.
void TRawChild::SetChannelCount(std::int32_t count) {
    if (count < 1 || count > CChannelDataChannels) return;
    OVNChannels->SetMaxChannels(count);
    std::array<std::int32_t, CChannelDataChannels + 1> rows{};
    // Starts as a copy so that the header colour and the entries past the last used row stay equal
    // in the comparison below.
    std::array<TColor, CChannelDataChannels + 1> colors = RowColor;
    int r = 0;
    for (int n = 1; n <= CChannelDataChannels; ++n) {
        if (n > count || !OVNChannels->GetEnabled(n)) continue;
        rows[static_cast<std::size_t>(n)] = ++r;
        colors[static_cast<std::size_t>(r)] = OVNChannels->GetColor(n);
    }
    // Also a different set of channels (or colours) of the same size gets new
    // rows, so that no row carries another channel's number.
    if (DataGrid->rowCount() == r + 1 && RowsBuilt && rows == ChannelRow && colors == RowColor) return;
    DataGrid->setRowCount(r + 1);
    LayoutDirty = true;
    ChannelRow = rows;
    RowColor = colors;
    for (int n = 1; n <= CChannelDataChannels; ++n) {
        if (const std::int32_t row = ChannelRow[static_cast<std::size_t>(n)]; row > 0)
            SetCell(0, row, std::to_string(n));
    }
    RowsBuilt = true;
}

// Exceptions end here and are logged, including those DoSizeChanged passes on, so that one failed
// cycle does not stop the caller.
void TRawChild::UpdateDisplay(TMessageList*) {
    if (Base[1].Changed || !PHMData) return;
    try {
        const std::int32_t count = PHMData->GetChannelCount();
        ShownChannelCount = count;
        SetChannelCount(count);
        int row = 0;
        // Walks the channels in the same rising order as SetChannelCount, so the counted row
        // matches ChannelRow. The row limit matters when SetChannelCount refused the count and
        // left the old rows.
        for (std::int32_t i = 1; i <= count && row + 1 < DataGrid->rowCount(); ++i) {
            if (!OVNChannels->GetEnabled(i)) continue;
            const std::string text = Trim(PHMData->GetRawDataString(i));
            SetCell(1, ++row, text);
            // The length only grows here, so the font does not jump back and forth as values get
            // shorter and longer.
            if (static_cast<std::int32_t>(text.size()) > ColTextLen) {
                ColTextLen = static_cast<std::int32_t>(text.size());
                LayoutDirty = true;
            }
        }
        // A scroll bar that came with the fitted rows would hide the words' right end.
        if (DataGrid->viewport()->width() < FFitClientWidth) LayoutDirty = true;
        DoSizeChanged();
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException(LogName + ".UpdateDisplay", e);
    } catch (...) {
        DebugError(".UpdateDisplay unknown exception");
    }
}

// Measures with a copy of the table's font, so trying sizes during the fitting does not touch the
// table.
int TRawChild::MeasureText(const std::string& text, int size) const {
    if (TextWidth) return TextWidth(text, size);
    QFont font = DataGrid->font();
    font.setPointSize(size);
    return QFontMetrics(font).horizontalAdvance(QString::fromStdString(text));
}

// LayoutDirty is cleared only after the last step; if anything throws before, the next display
// cycle tries again.
void TRawChild::DoSizeChanged() {
    if (!LayoutDirty) return;
    try {
        const int clientWidth = DataGrid->viewport()->width();
        const int gridLines = (DataGrid->columnCount() + 1) * CGridLineWidth;
        const int fontSize = DataGrid->font().pointSize();
        // The table has no frame, so a viewport narrower than the table means a vertical scroll
        // bar. The point size is -1 for a font set in pixels, hence the fallback to 10.
        const TRawLayout layout =
            FitRawLayout(clientWidth, gridLines, clientWidth != DataGrid->width(),
                         fontSize > 0 ? fontSize : 10, ColTextLen, RawCaption(),
                         [this](const std::string& text, int size) { return MeasureText(text, size); });
        if (layout.Corrected) DebugLine("] Font korrigieren Size=" + std::to_string(layout.FontSize));
        QFont font = DataGrid->font();
        font.setPointSize(layout.FontSize);
        DataGrid->setFont(font);
        for (int row = 0; row < DataGrid->rowCount(); ++row)
            DataGrid->setRowHeight(row, layout.RowHeight);
        DataGrid->setColumnWidth(0, layout.Col0Width);
        const int old = MeasureText(RawFittingText(ColTextLen), layout.FontSize);
        if (layout.Col1Width > old)
            DebugLine("].Col=1, ColWidth alt=" + std::to_string(old) +
                      ", neu=" + std::to_string(layout.Col1Width));
        DataGrid->setColumnWidth(1, layout.Col1Width);
        // Keeps the width measured before the new row heights were applied. If they bring up a
        // scroll bar, the viewport falls below this value and UpdateDisplay asks for another
        // fitting.
        FFitClientWidth = clientWidth;
        LayoutDirty = false;
    } catch (const std::exception& e) {
        DebugError("].DoSizeChanged failed: " + std::string(e.what()));
        throw;
    }
}

// Three kinds of cell: the header row in RowColor[0], a smaller coloured box with the channel
// number in column 0, and right-aligned raw text on white. Font and pen stay changed on return;
// the delegate restores them.
void TRawChild::DataGridDrawCell(int col, int row, const QRect& rect, QPainter& painter) {
    if (Base[1].Changed) return;
    QRect r = rect;
    const int margin = RoundEven(0.2 * r.height());
    QFont font = DataGrid->font();
    TColor background = clWhite;
    QColor text = palette().color(QPalette::Text);
    int flags = Qt::AlignCenter;
    if (row == 0) {
        background = RowColor[0];
        text = ColorToQColor(ContrastColor(background));
    } else if (col == 0) {
        painter.fillRect(r, ColorToQColor(clWhite));
        background =
            row < static_cast<int>(RowColor.size()) ? RowColor[static_cast<std::size_t>(row)] : clWhite;
        text = ColorToQColor(ContrastColor(background));
        // For a cell of 18 by 18 the margin is 4 and the shift 3, which leaves a box of 14 by 14
        // on the white ground.
        const int shift = RoundEven(0.5 * margin) + 1;
        r = QRect(r.left() + shift, r.top() + shift, r.width() - margin, r.height() - margin);
        font.setPointSize(std::max(1, RoundEven(0.65 * font.pointSize())));
    } else {
        flags = Qt::AlignRight | Qt::AlignVCenter;
    }
    painter.fillRect(r, ColorToQColor(background));
    painter.setFont(font);
    painter.setPen(text);
    const QRect textRect = flags & Qt::AlignRight ? r.adjusted(0, 0, -3, 0) : r;
    painter.drawText(textRect, flags | Qt::TextSingleLine, QString::fromStdString(Cell(col, row)));
}

// A click on a channel box finds the channel through ChannelRow, since row and channel number
// differ once a channel is off, and disables it. It comes back through the channel grid, which the
// top-left cell opens.
void TRawChild::DataGridFixedCellClick(int col, int row) {
    if (col == 0 && row == 0) {
        // isHidden tells the grid's own state; isVisible would also be false while the window
        // itself is not shown.
        OVNChannels->setVisible(OVNChannels->isHidden());
        SetCell(0, 0, OVNChannels->isHidden() ? "+" : "-");
        return;
    }
    if (col != 0 || row <= 0) return;
    for (int n = 1; n <= CChannelDataChannels; ++n) {
        if (ChannelRow[static_cast<std::size_t>(n)] == row) {
            OVNChannels->SetEnabled(n, false);
            return;
        }
    }
}

// Closing returns at once, so nothing more is done with a session the window cannot show. A
// session without connection only gets its placeholder texts and goes on to the base's update.
void TRawChild::UpdateSession(std::int32_t baseNo) {
    if (baseNo != 1) {
        if (baseNo == 2) Base[2].ClearChanged();
        return;
    }
    if (Base[1].SessionChanged) {
        Base[1].ClearChanged();
        if (!Base[1].OVNSession) {
            DebugError("].UpdateSession: not a OVNSession -> close text window");
            close();
            return;
        }
        // The old pointer belongs to the former session's data manager and must not be read any
        // more.
        PHMData = dynamic_cast<TPHM_DataManagement*>(Base[1].PHMDataManager);
    }
    TSessionItem* counter = Base[1].OVNSession;
    if (!counter) return;
    // The function is tested first because calling an empty std::function throws.
    if (IVCOnlyFunc() && IVCOnlyFunc()(counter)) {
        DebugError("].UpdateSession: IVC only -> close PHM window");
        close();
        return;
    }
    if (counter->GetOpenString() == "none") {
        SetCell(1, 1, "no connection");
        for (int row = 2; row < DataGrid->rowCount(); ++row)
            SetCell(1, row, "");
        DebugLine(".UpdateSession: no connection");
    }
    DebugLine("].UpdateSession:  Color=" +
              FormatNumberText('.', "%08X", static_cast<unsigned>(counter->GetColor())) +
              ", Friendly=" + counter->GetFriendlyName());
    TMDIChild::UpdateSession(1);
    if (PHMData) SetChannelCount(PHMData->GetChannelCount());
    // Needed for colour changes: SetCell touches only cells whose text differs.
    DataGrid->viewport()->update();
}

// Only marks the layout, so a series of resize events costs one fitting at the next display cycle.
void TRawChild::resizeEvent(QResizeEvent* event) {
    TMDIChild::resizeEvent(event);
    LayoutDirty = true;
}

void RegisterRawView(TChildRegistry& registry) {
    registry.SetViewFactory(vtRaw, [](std::int32_t index, TSessionItem* session, TChildEvent onEvent) {
        return new TRawChild(nullptr, index, session, std::move(onEvent));
    });
}
