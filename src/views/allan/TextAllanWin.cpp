/*
 * Shows the Allan deviations of one session as a table, with a row per enabled channel and a
 * column per chosen averaging time (tau). UpdateDisplay drives it: it rebuilds rows and columns if
 * needed, writes the deviation texts into the grid items and finally fits the font and column
 * widths to the window. Painting runs separately, as the cell delegate calls back into
 * DataGridDrawCell, which reads the same items and maps. ChannelRow and ColumnIndex translate
 * channels and taus into grid positions, with 0 meaning hidden. Clicks, resizes and interval
 * changes mostly just set ColumnsDirty or LayoutDirty, and the next display cycle does the work.
 */
#include "views/allan/TextAllanWin.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <algorithm>
#include <cmath>
#include <exception>

#include "components/OVN_Channels.h"
#include "components/OVN_Colors.h"
#include "core/App_Settings.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Settings.h"
#include "data/PHM_DataManagement.h"
#include "sessions/App_Sessions.h"
#include "views/ChildGridAdapter.h"
#include "views/QTR_ChildRegistry.h"
#include "views/allan/AllanWin.h"

namespace {

constexpr TDebugCategory CTextChildCategory = 11;
// Used for the caption log line alone; the window's other messages go through Debug with the
// category handed to the base class.
constexpr TDebugCategory CAllanChildCategory = 1;
constexpr TColor CGreyColumn = 0x808080;
constexpr std::int32_t CMinFontSize = 8;
// Guards the widening loop against a window far wider than any text.
constexpr std::int32_t CMaxFontSize = 96;

// 1.6 times the point size, but at least 18 pixels: size 8 gives 13 and so 18, size 12 gives 19.
// DoSizeChanged also uses it as the width of the first column, which keeps the channel cells
// square.
std::int32_t RowHeightFor(std::int32_t size) {
    return std::max<std::int32_t>(18, static_cast<std::int32_t>(std::lround(1.6 * size)));
}

// Falls back to a point as long as no Settings object exists.
char WinDecimalSeparator() {
    return Settings ? Settings->WinFormatSettings.DecimalSeparator : '.';
}

// Hands the whole painting of a cell to the window; the base paint is not called, so nothing of
// Qt's own item look appears. DataGridDrawCell changes font and pen, hence the save and restore
// around it.
class TCellDelegate : public QStyledItemDelegate {
public:
    TCellDelegate(TTextAllanChild& owner, QObject* parent) : QStyledItemDelegate(parent), FOwner(owner) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        FOwner.DataGridDrawCell(index.column(), index.row(), option.rect, *painter);
        painter->restore();
    }

private:
    TTextAllanChild& FOwner;
};

} // namespace

// tau counts from 1 and a number outside the table gives an empty caption. Whole seconds are cut,
// not rounded: a product of 999 gives "999 ms", 1000 gives "1 s" and 2500 gives "2 s".
std::string AllanColumnCaption(std::int32_t tau, std::int32_t intervalMs) {
    if (tau < 1 || tau > CAllanTableTaus) return {};
    // A million intervals of 20 s do not fit 32 bits.
    const std::int64_t ms =
        static_cast<std::int64_t>(CIntSteps125[static_cast<std::size_t>(tau - 1)]) * intervalMs;
    if (ms < 1000) return std::to_string(ms) + " ms";
    return std::to_string(ms / 1000) + " s";
}

// Character j belongs to tau j + 1, and only '1' shows a column. Text that is too short leaves the
// remaining columns hidden and surplus characters are ignored: "101" shows taus 1 and 3.
std::array<bool, CAllanTableTaus> AllanColumnsFromText(const std::string& text) {
    std::array<bool, CAllanTableTaus> columns{};
    for (std::size_t j = 0; j < columns.size() && j < text.size(); ++j)
        columns[j] = text[j] == '1';
    return columns;
}

// Inverse of AllanColumnsFromText; the text has one character for each tau of the table, hidden
// ones included.
std::string AllanColumnsToText(const std::array<bool, CAllanTableTaus>& columns) {
    std::string text;
    for (const bool shown : columns)
        text += shown ? '1' : '0';
    return text;
}

// An exact zero becomes the bare "0", which DataGridDrawCell recognises by its text and centres.
std::string AllanCellText(double value, char decimalSeparator) {
    if (value == 0.0) return "0";
    return AllanValueText(value, decimalSeparator);
}

TTextAllanChild::TTextAllanChild(QWidget* owner, std::int32_t index, TSessionItem* session,
                                 TChildEvent onEvent)
    : TAllanChildBase(owner, index, session, std::move(onEvent), CTextChildCategory, "text window") {
    LogName = "TTextAllanChild[" + std::to_string(index) + "]";
    // Both arrays are used from index 1, so that the index is the tau number. By default every
    // third tau is shown, starting with 1, 4 and 7. The column numbers set here last only until
    // SetColumnCount assigns the real ones.
    for (int j = 1; j <= CAllanTableTaus; ++j) {
        Columns[static_cast<std::size_t>(j)] = j % 3 == 1;
        ColumnIndex[static_cast<std::size_t>(j)] = j;
    }
    ViewText = "Text: Allan Deviation";
    Beep = [] { QApplication::beep(); };
    Debug(".CreateChild " + (session ? session->GetFriendlyName() : std::string()));
    // The controls must exist before the colours are read below, because these come from the
    // channel strip.
    BuildControls();
    RowColor[0] = clSilver;
    for (int n = 1; n <= CChannelDataChannels; ++n)
        RowColor[static_cast<std::size_t>(n)] = OVNChannels->GetColor(n);
    TextFormCreate();
}

TTextAllanChild::~TTextAllanChild() = default;

void TTextAllanChild::BuildControls() {
    ColorPanel = new QFrame(this);
    ColorPanel->setObjectName("ColorPanel");
    ColorPanel->setFixedHeight(8);
    FormLayout->addWidget(ColorPanel);

    DataGrid = new QTableWidget(2, 2, this);
    DataGrid->setObjectName("DataGrid");
    DataGrid->horizontalHeader()->hide();
    DataGrid->verticalHeader()->hide();
    // Qt refuses sections smaller than the header's minimum, so it is lowered to let the computed
    // heights and widths take effect unchanged.
    DataGrid->verticalHeader()->setMinimumSectionSize(1);
    DataGrid->horizontalHeader()->setMinimumSectionSize(1);
    DataGrid->verticalHeader()->setDefaultSectionSize(18);
    DataGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DataGrid->setSelectionMode(QAbstractItemView::NoSelection);
    DataGrid->setFocusPolicy(Qt::NoFocus);
    DataGrid->setShowGrid(true);
    DataGrid->setWordWrap(false);
    QFont font = DataGrid->font();
    font.setPointSize(CMinFontSize);
    DataGrid->setFont(font);
    DataGrid->setItemDelegate(new TCellDelegate(*this, DataGrid));
    // Qt reports row before column, while this class's own methods take column before row. Only
    // the header row and the channel column react to clicks.
    connect(DataGrid, &QTableWidget::cellClicked, this, [this](int row, int col) {
        if (row == 0 || col == 0) DataGridFixedCellClick(col, row);
    });
    FormLayout->addWidget(DataGrid, 1);

    BottomPanel = new QWidget(this);
    BottomPanel->setObjectName("BottomPanel");
    BottomPanel->setFixedHeight(36);
    auto* bottom = new QHBoxLayout(BottomPanel);
    bottom->setContentsMargins(2, 2, 2, 2);
    OVNChannels = new TOVN_Channels(BottomPanel);
    OVNChannels->setObjectName("OVNChannels");
    OVNChannels->SetColRowCount(12, 2);
    OVNChannels->SetCellSize(15);
    OVNChannels->SetChannelFontSize(7);
    OVNChannels->SetOrientation(coHorizontal);
    // A click in the strip switches a channel on or off; SetChannelCount reads these flags to
    // decide which rows exist. The strip keeps that role while its panel is hidden.
    OVNChannels->MouseClickAction = mcaToggleEnabled;
    OVNChannels->SetMaxChannels(24);
    bottom->addWidget(OVNChannels);
    BottomPanel->hide();
    FormLayout->addWidget(BottomPanel);
    // The qualified name reaches the base class's own pointer, which this class's member of the
    // same name hides.
    TMDIChild::BottomPanel = BottomPanel;
}

// Completes the set-up once the controls exist. The status text goes into the first value cell and
// survives SetColumnCount as long as at least one column is shown; the first deviation written
// there replaces it.
void TTextAllanChild::TextFormCreate() {
    Debug(".FormCreate");
    FGridAdapter = std::make_unique<TChildGridAdapter>(*OVNChannels);
    ColorStrips[1] = ColorPanel;
    ChannelGrids[1] = FGridAdapter.get();
    FormCreate();
    SetCell(0, 0, "+");
    SetCell(0, 1, "1");
    const bool none = Base[1].Session && Base[1].Session->GetOpenString() == "none";
    SetCell(1, 1, none ? "no connection" : "no data");
    DataGrid->setColumnWidth(0, std::max(18, DataGrid->verticalHeader()->defaultSectionSize()));
    SetColumnCount();
    DoSizeChanged();
}

void TTextAllanChild::closeEvent(QCloseEvent* event) {
    Debug(".FormClose");
    TAllanChildBase::closeEvent(event);
}

// Only marks the layout. The fitting follows in the next display cycle that gets as far as
// DoSizeChanged, so dragging the window border does not measure fonts at each step.
void TTextAllanChild::resizeEvent(QResizeEvent* event) {
    TMDIChild::resizeEvent(event);
    LayoutDirty = true;
}

std::string TTextAllanChild::Cell(std::int32_t col, std::int32_t row) const {
    const QTableWidgetItem* item = DataGrid->item(row, col);
    return item ? item->text().toStdString() : std::string();
}

// Positions outside the grid are ignored, so callers may write the status cell even when no value
// column exists. Items are created on first use and then belong to the table.
void TTextAllanChild::SetCell(std::int32_t col, std::int32_t row, const std::string& text) {
    if (row < 0 || col < 0 || row >= DataGrid->rowCount() || col >= DataGrid->columnCount()) return;
    QTableWidgetItem* item = DataGrid->item(row, col);
    if (!item) {
        item = new QTableWidgetItem();
        DataGrid->setItem(row, col, item);
    }
    item->setText(QString::fromStdString(text));
}

TColor TTextAllanChild::GetDefaultCellColor(std::int32_t) {
    return 0xFFFFFF;
}

std::string TTextAllanChild::GetColumnCaption(std::int32_t tau) {
    return AllanColumnCaption(tau, IntervalMs);
}

// Turns the data manager's tau index, which counts from 0, into the tau number used by Columns and
// ColumnIndex.
std::int32_t TTextAllanChild::TauNumber(std::int32_t index) {
    return index + 1;
}

std::vector<bool> TTextAllanChild::GetColumns() {
    return std::vector<bool>(Columns.begin() + 1, Columns.end());
}

// The list counts from 0, so its first entry is tau 1. Missing entries hide their columns and
// surplus ones are ignored. Unlike a header click, this rebuilds the grid at once.
void TTextAllanChild::SetColumns(const std::vector<bool>& columns) {
    for (std::size_t j = 1; j <= CAllanTableTaus; ++j)
        Columns[j] = j - 1 < columns.size() && columns[j - 1];
    SetColumnCount();
    UpdateCaption();
    DoSizeChanged();
}

// The captions depend on the interval, so the columns are marked for a rebuild in the next
// UpdateDisplay.
void TTextAllanChild::SetIntervalMs(std::int32_t ms) {
    IntervalMs = ms;
    ColumnsDirty = true;
}

void TTextAllanChild::SetChannelEnabled(std::int32_t channel, bool value) {
    OVNChannels->SetEnabled(channel, value);
}

// Expects a column of 1 or more. Hidden taus have index 0, so asking for column 0 would find the
// first hidden tau instead of none.
std::int32_t TTextAllanChild::ColumnTauAt(std::int32_t col) const {
    for (int j = 1; j <= CAllanTableTaus; ++j)
        if (ColumnIndex[static_cast<std::size_t>(j)] == col) return j;
    return 0;
}

// Meaningful for rows from 1 up: row 0 matches a hidden channel, as these are stored with row 0.
// Returns 0 if no channel has the row.
std::int32_t TTextAllanChild::ChannelAtRow(std::int32_t row) const {
    for (int n = CChannelDataChannels; n >= 1; --n)
        if (ChannelRow[static_cast<std::size_t>(n)] == row) return n;
    return 0;
}

// Gives each enabled channel up to count the next free row. A count outside the channel range
// changes nothing.
void TTextAllanChild::SetChannelCount(std::int32_t count) {
    if (count < 1 || count > CChannelDataChannels) return;
    OVNChannels->SetMaxChannels(count);
    int enabled = 0;
    for (int n = 1; n <= count; ++n)
        enabled += OVNChannels->GetEnabled(n);
    // RowsBuilt forces the first build: the grid starts with two rows, which with one enabled
    // channel would already match although no row has been assigned.
    if (DataGrid->rowCount() == enabled + 1 && RowsBuilt) return;
    Debug(".SetChannelCount RowCount " + std::to_string(enabled + 1));
    DataGrid->setRowCount(enabled + 1);
    LayoutDirty = true;
    std::string rows;
    int row = 0;
    // Runs over all channels, not just count, so that those beyond it also get row 0. With 4
    // channels and channel 2 off, channels 1 to 4 get rows 1, 0, 2, 3. RowColor is filled by row,
    // not by channel.
    for (int n = 1; n <= CChannelDataChannels; ++n) {
        auto& channelRow = ChannelRow[static_cast<std::size_t>(n)];
        if (n <= count && OVNChannels->GetEnabled(n)) {
            ++row;
            SetCell(0, row, OVNChannels->GetChannelData().GetId(n));
            if (QTableWidgetItem* item = DataGrid->item(row, 0))
                item->setToolTip(QString::fromStdString(OVNChannels->GetChannelData().GetName(n)));
            RowColor[static_cast<std::size_t>(row)] = OVNChannels->GetColor(n);
            channelRow = row;
        } else {
            channelRow = 0;
        }
        rows += std::to_string(channelRow) + " ";
    }
    Debug(".SetChannelCount RowIndex " + rows);
    RowsBuilt = true;
}

// Numbers the shown taus from left to right and writes their captions. With taus 1, 4 and 7 shown,
// ColumnIndex holds 1, 2 and 3 for them and 0 for the others. Value cells keep their old texts
// until UpdateDisplay writes the new ones.
void TTextAllanChild::SetColumnCount() {
    Debug(".SetColumnCount");
    int shown = 0;
    for (int j = 1; j <= CAllanTableTaus; ++j) {
        shown += Columns[static_cast<std::size_t>(j)];
        // Nine characters is the length of a usual value such as "1.234E-11"; UpdateDisplay raises
        // it when a longer text turns up.
        ColTextLen[static_cast<std::size_t>(j)] = 9;
    }
    DataGrid->setColumnCount(shown + 1);
    LayoutDirty = true;
    Debug(".SetColumnCount=" + std::to_string(shown + 1));
    SetCell(0, 0, "+");
    const QFontMetrics metrics(DataGrid->font());
    int col = 0;
    for (int j = 1; j <= CAllanTableTaus; ++j) {
        auto& index = ColumnIndex[static_cast<std::size_t>(j)];
        if (!Columns[static_cast<std::size_t>(j)]) {
            index = 0;
            continue;
        }
        ++col;
        const std::string caption = GetColumnCaption(j);
        SetCell(col, 0, caption);
        // A provisional width from the caption; DoSizeChanged replaces it with one measured for
        // the values.
        const int width = metrics.horizontalAdvance(QString::fromStdString(caption)) + 3;
        DataGrid->setColumnWidth(col, width);
        index = col;
        Debug(".SetColumnCount[" + std::to_string(j) + "->" + std::to_string(col) + "]: " + caption +
              ", ColWidth=" + std::to_string(width));
    }
    ColumnsDirty = false;
}

std::int32_t TTextAllanChild::FontPointSize() const {
    return DataGrid->font().pointSize();
}

// Looks for the largest font at which all shown columns fit the viewport, then shares out the
// spare width. LayoutDirty is cleared only at the end, so after an exception the next call tries
// again.
void TTextAllanChild::DoSizeChanged() {
    if (!LayoutDirty) return;
    try {
        const int w = DataGrid->viewport()->width();
        const int columns = DataGrid->columnCount();
        // Room for the grid lines, one pixel per column and one extra.
        const int g = columns + 1;
        std::array<QString, CAllanTableTaus + 1> zeros;
        QString all;
        for (int j = 1; j <= CAllanTableTaus; ++j) {
            // Widths are measured with zeros, one more than the longest text as a margin: 9
            // characters reserve the width of 10 digits.
            zeros[static_cast<std::size_t>(j)] = QString(ColTextLen[static_cast<std::size_t>(j)] + 1, '0');
            if (Columns[static_cast<std::size_t>(j)]) all += zeros[static_cast<std::size_t>(j)];
        }
        QFont font = DataGrid->font();
        auto textWidth = [&font](const QString& text, int size) {
            QFont sized = font;
            sized.setPointSize(size);
            return QFontMetrics(sized).horizontalAdvance(text);
        };
        // Width left for the value columns after the first column and the grid lines. With w =
        // 600, 8 columns and size 12 this is 600 - 19 - 9 = 572.
        auto room = [&](int size) { return w - RowHeightFor(size) - g; };
        int s = FontPointSize();
        // Starts from the current size and grows until the text no longer fits; the second loop
        // then steps back to a size that does. In a window too narrow for any size the result is
        // CMinFontSize.
        while (textWidth(all, s) < room(s) && s < CMaxFontSize)
            ++s;
        while (textWidth(all, s) >= room(s) && s > CMinFontSize)
            --s;
        if (DataGrid->verticalScrollBar()->isVisible() && s > CMinFontSize) --s;
        font.setPointSize(s);
        DataGrid->setFont(font);
        for (int r = 0; r < DataGrid->rowCount(); ++r)
            DataGrid->setRowHeight(r, RowHeightFor(s));
        DataGrid->setColumnWidth(0, RowHeightFor(s));
        // Sets the width of each shown column for the given font size and returns their sum. Taus
        // whose column is not in the grid are skipped.
        auto widen = [&](int size) {
            int sum = 0;
            for (int j = 1; j <= CAllanTableTaus; ++j) {
                const int col = ColumnIndex[static_cast<std::size_t>(j)];
                if (!Columns[static_cast<std::size_t>(j)] || col <= 0 || col >= columns) continue;
                const int width = textWidth(zeros[static_cast<std::size_t>(j)], size);
                DataGrid->setColumnWidth(col, width);
                sum += width;
            }
            return sum;
        };
        int sum = widen(s);
        // The loops above measured one joined string, while the columns are measured one by one,
        // and the two totals can differ. If the columns turn out too wide, the font goes down one
        // more size.
        if (sum + RowHeightFor(s) + g >= w && s > CMinFontSize) {
            s = FontPointSize() - 1;
            Debug(".DoSizeChanged Font korrigieren Size=" + std::to_string(s));
            font.setPointSize(s);
            DataGrid->setFont(font);
            DataGrid->setColumnWidth(0, RowHeightFor(s));
            sum = widen(s);
        }
        // Integer division leaves a remainder at the right edge. With w = 600, a sum of 540, size
        // 12 and 8 columns, 600 - 540 - 19 - 9 = 32 pixels remain, so each of the 7 value columns
        // gets 4 and 4 stay unused.
        int extra = w - sum - RowHeightFor(s) - g;
        if (columns > 1) extra /= columns - 1;
        if (extra > 0) {
            for (int col = 1; col < columns; ++col) {
                const int old = DataGrid->columnWidth(col);
                DataGrid->setColumnWidth(col, old + extra);
                Debug(".DoSizeChanged Col=" + std::to_string(col) + ", ColWidth alt=" + std::to_string(old) +
                      ", neu=" + std::to_string(old + extra));
            }
        }
        DataGrid->setRowHeight(0, RowHeightFor(FontPointSize()));
        Debug(".DoSizeChanged FontSize=" + std::to_string(FontPointSize()));
        LayoutDirty = false;
    } catch (...) {
        DebugError(".DoSizeChanged failed");
        throw;
    }
}

// Does nothing while the session is marked as changed or has no data manager. Rows and columns are
// settled before values are written, since the writing relies on ChannelRow's numbering and on
// ColumnIndex.
void TTextAllanChild::UpdateDisplay(TMessageList*) {
    if (Base[1].Changed || !PHMData || !Base[1].Session) return;
    const std::int32_t count =
        VirtualChannels ? Base[1].Session->GetVirtualChannelCount() : PHMData->GetChannelCount();
    ShownChannelCount = count;
    const std::int32_t lastTau = PHMData->GetAllanTauCount(AllanMode);
    // The grey columns depend on FLastTau and not on the cell texts, so a new value needs a
    // repaint of the whole viewport.
    if (lastTau != FLastTau) {
        FLastTau = lastTau;
        DataGrid->viewport()->update();
    }
    Debug(".UpdateDisplay TransmittedChannels " + std::to_string(count) +
          ", FLastTau=" + std::to_string(lastTau));
    try {
        SetChannelCount(count);
        if (ColumnsDirty) {
            SetColumnCount();
            DoSizeChanged();
        }
    } catch (...) {
        DebugError(".UpdateDisplay RowCount/ColumnsCount failed");
        throw;
    }
    const char separator = WinDecimalSeparator();
    // Counts enabled channels in the same order as SetChannelCount, so row matches the number
    // stored in ChannelRow.
    int row = 0;
    for (int i = 1; i <= std::min(count, static_cast<std::int32_t>(CChannelDataChannels)); ++i) {
        if (!OVNChannels->GetEnabled(i)) continue;
        ++row;
        TDoubleArray values;
        try {
            PHMData->GetAllanValues(values, AllanMode, i);
        } catch (...) {
            DebugError(".UpdateDisplay row/Channel " + std::to_string(i) + " failed");
            throw;
        }
        // Ends the whole update loop, not just this channel; a status text such as "no data"
        // therefore stays until there are values.
        if (values.empty()) break;
        Debug(".UpdateDisplay row/Channel " + std::to_string(i));
        for (int j = 1; j <= CAllanTableTaus; ++j) {
            if (!Columns[static_cast<std::size_t>(j)]) continue;
            // The engine's table may be shorter than 19; never read past it.
            if (static_cast<std::size_t>(j - 1) >= values.size()) break;
            try {
                // An averaging time not reached yet has no value: its grey cell stays empty.
                const std::string text =
                    j - 1 > lastTau ? std::string()
                                    : AllanCellText(values[static_cast<std::size_t>(j - 1)], separator);
                const int col = ColumnIndex[static_cast<std::size_t>(j)];
                // Unchanged texts are not written again, which spares the table needless change
                // signals and repaints.
                if (Cell(col, row) != text) SetCell(col, row, text);
                auto& longest = ColTextLen[static_cast<std::size_t>(j)];
                // The length only grows until SetColumnCount resets it, so columns do not jump
                // back and forth as values change. A text like "1.234E-100" raises it from 9 to 10
                // and triggers a new layout.
                if (static_cast<std::int32_t>(text.size()) > longest) {
                    longest = static_cast<std::int32_t>(text.size());
                    LayoutDirty = true;
                }
            } catch (...) {
                DebugError(".UpdateDisplay row/Channel " + std::to_string(i) + ", column " +
                           std::to_string(j) + " failed");
                throw;
            }
        }
    }
    DoSizeChanged();
}

// Draws three kinds of cell: the silver header, the channel cell as a coloured patch, and the
// value cell in white or grey. Nothing is painted while the session is marked as changed.
void TTextAllanChild::DataGridDrawCell(std::int32_t col, std::int32_t row, const QRect& rect,
                                       QPainter& painter) {
    if (Base[1].Changed) return;
    const std::int32_t channel = ChannelAtRow(row);
    const int margin = static_cast<int>(std::lround(0.1 * rect.height()));
    QFont font = DataGrid->font();
    QRect r = rect;
    TColor background;
    TColor textColor = 0;
    bool centred = true;
    const std::string text = Cell(col, row);
    if (row == 0) {
        background = clSilver;
        textColor = ContrastColor(clSilver);
    } else if (col == 0) {
        // The whole cell is filled first because the patch is smaller and leaves a border. At 18
        // by 18 pixels the margin is 2 and the shift 2, so the patch measures 16 by 16.
        painter.fillRect(rect, ColorToQColor(GetDefaultCellColor(channel)));
        background = RowColor[static_cast<std::size_t>(std::clamp(row, 0, CChannelDataChannels))];
        textColor = ContrastColor(background);
        const int shift = static_cast<int>(std::lround(0.5 * margin)) + 1;
        r = QRect(rect.left() + shift, rect.top() + shift, rect.width() - margin, rect.height() - margin);
        const int size = font.pointSize();
        // The channel label uses about two thirds of the table font, 5 points at size 8, and never
        // less than 1 point.
        int small = static_cast<int>(std::lround(0.65 * size));
        if (small == size) --small;
        font.setPointSize(std::max(1, small));
    } else {
        background = GetDefaultCellColor(channel);
        // Same limit as in UpdateDisplay: with FLastTau = 5 the columns from tau 7 on are grey,
        // which are the ones left empty there.
        if (TauNumber(FLastTau) < ColumnTauAt(col)) background = CGreyColumn;
        centred = text == "0";
    }
    painter.fillRect(r, ColorToQColor(background));
    painter.setFont(font);
    painter.setPen(ColorToQColor(textColor));
    QRect textRect = r;
    if (!centred) textRect.setRight(textRect.right() - 3);
    painter.drawText(textRect,
                     Qt::TextSingleLine | Qt::AlignVCenter | (centred ? Qt::AlignHCenter : Qt::AlignRight),
                     QString::fromStdString(text));
}

// The corner cell runs the text view action, a caption hides its column and a channel cell
// switches its channel off.
void TTextAllanChild::DataGridFixedCellClick(std::int32_t col, std::int32_t row) {
    if (col == 0 && row == 0) {
        RunViewTextAction();
        return;
    }
    if (row == 0) {
        int shown = 0;
        for (int j = 1; j <= CAllanTableTaus; ++j)
            shown += Columns[static_cast<std::size_t>(j)];
        const std::int32_t tau = ColumnTauAt(col);
        if (tau == 0) return;
        // The last shown column cannot be hidden, so the table keeps at least one value column.
        if (shown <= 1) {
            if (Beep) Beep();
            return;
        }
        Columns[static_cast<std::size_t>(tau)] = false;
        // The column disappears with the next UpdateDisplay; the grid is not rebuilt inside its
        // own click signal.
        ColumnsDirty = true;
        UpdateCaption();
        return;
    }
    if (col == 0) {
        for (int n = 1; n <= CChannelDataChannels; ++n) {
            if (ChannelRow[static_cast<std::size_t>(n)] == row) {
                // One enabled channel fewer no longer matches the row count, so the next
                // SetChannelCount rebuilds the rows.
                OVNChannels->SetEnabled(n, false);
                break;
            }
        }
    }
}

void TTextAllanChild::UpdateCaption() {
    static const char* const texts[] = {"Text: ADEV[Freq]", "Text: ADEV[PhaseRes]", "Text: ADEV[PhaseDiff]"};
    // Modes above 2 take the last text. There is no lower limit here, so AllanMode must not be
    // negative.
    ViewText = texts[std::min<int>(AllanMode, 2)];
    TMDIChild::UpdateCaption();
    // TakeAllanHint is called even when there is no error text, because it stands before that
    // test. The message uses the first value cell, where the next deviation overwrites it.
    if (PHMData && TakeAllanHint(PHMData) && !AllanModeError.empty()) SetCell(1, 1, AllanModeError);
    TDebugConf::DebugLog(CAllanChildCategory, LogName + ".UpdateCaption " + windowTitle().toStdString());
}

void TTextAllanChild::UpdateSession(std::int32_t baseNo) {
    if (!KeepSession(baseNo) || !Base[1].OVNSession) return;
    TSessionItem* session = Base[1].Session;
    if (session->GetOpenString() == "none") {
        Debug(".UpdateSession: no connection");
        // Old deviations are cleared first, so that the message does not stand among values of the
        // former session.
        for (int r = 1; r < DataGrid->rowCount(); ++r)
            for (int c = 1; c < DataGrid->columnCount(); ++c)
                SetCell(c, r, "");
        SetCell(1, 1, "no connection");
    }
    Debug(".UpdateSession:  Color=" +
          FormatNumberText('.', "%08X", static_cast<unsigned>(session->GetColor())) +
          ", Friendly=" + session->GetFriendlyName());
    TMDIChild::UpdateSession(1);
    UpdateCaption();
    // Colours are stored by row, so each channel's colour goes to its current row. Hidden channels
    // all write to slot 0, which the drawing does not read, as the header uses silver directly.
    for (int n = 1; n <= CChannelDataChannels; ++n)
        RowColor[static_cast<std::size_t>(ChannelRow[static_cast<std::size_t>(n)])] =
            OVNChannels->GetColor(n);
    if (PHMData) SetChannelCount(PHMData->GetChannelCount());
    DataGrid->viewport()->update();
}

void TTextAllanChild::ReadSettings(TAppSettings& settings, const std::string& prefix) {
    TMDIChild::ReadSettings(settings, prefix);
    Debug(".ReadSettings");
    // The current mode serves as the default, and the limits 0 to 2 match the texts in
    // UpdateCaption.
    SetAllanMode(settings.ReadIntegerOr(prefix + "AllanMode", AllanMode, 0, 2));
    const auto columns = AllanColumnsFromText(settings.ReadString(prefix + "Columns", CAllanDefaultColumns));
    // The parsed list counts from 0 and Columns from 1, hence the offset; SaveSettings undoes it
    // in the same way.
    std::copy(columns.begin(), columns.end(), Columns.begin() + 1);
    SetColumnCount();
    DoSizeChanged();
}

void TTextAllanChild::SaveSettings(TAppSettings& settings, const std::string& prefix) {
    TMDIChild::SaveSettings(settings, prefix);
    Debug(".SaveSettings");
    settings.WriteInteger(prefix + "AllanMode", AllanMode);
    std::array<bool, CAllanTableTaus> columns{};
    std::copy(Columns.begin() + 1, Columns.end(), columns.begin());
    settings.WriteString(prefix + "Columns", AllanColumnsToText(columns));
}

// Makes the window available under vtAllanText; it is created without a parent widget.
void RegisterTextAllanView(TChildRegistry& registry) {
    registry.SetViewFactory(vtAllanText, [](std::int32_t index, TSessionItem* session, TChildEvent onEvent) {
        return new TTextAllanChild(nullptr, index, session, std::move(onEvent));
    });
}
