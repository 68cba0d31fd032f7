/*
 * Keeps a table window's grid in step with two selections: which value kinds have columns and
 * which channels have rows. A header click changes only the Columns flags and marks them dirty;
 * the columns are laid out again when UpdateTableShape next runs, while SetColumns does it at
 * once. ColumnIndex maps a kind to its grid column and ChannelRow a channel to its row, and clicks
 * are translated back through both. The derived window supplies the captions, the row setup and
 * the font fitting, using the helpers here to read the grid's geometry and to write the fitted
 * sizes back.
 */
#include "views/tables/TextWinTable.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QVBoxLayout>

#include <algorithm>

#include "components/OVN_Channels.h"
#include "core/QTR_DebugConf.h"
#include "sessions/App_Sessions.h"
#include "views/ChildGridAdapter.h"

namespace {

constexpr TDebugCategory CTextChildCategory = 11;

} // namespace

TTableChild::TTableChild(QWidget* owner, std::int32_t index, TSessionItem* session, TChildEvent onEvent,
                         int kinds, const TTableDesign& design)
    : TMDIChild(owner, index, session, std::move(onEvent)) {
    // Kinds count from 1, so each vector gets one entry more than there are kinds. Entry 0 of
    // Columns stays false, as grid column 0 belongs to the channels.
    Columns.assign(static_cast<std::size_t>(kinds) + 1, true);
    Columns[0] = false;
    ColumnIndex.resize(static_cast<std::size_t>(kinds) + 1);
    ColTextLen.assign(static_cast<std::size_t>(kinds) + 1, 0);
    // Until the columns are first laid out, kind k is taken to sit in grid column k.
    for (int k = 0; k <= kinds; ++k)
        ColumnIndex[static_cast<std::size_t>(k)] = k;
    setWindowTitle(design.Caption);
    resize(design.Width, design.Height);
    Beep = [] { QApplication::beep(); };

    ColorPanel = new QFrame(this);
    ColorPanel->setObjectName("ColorPanel");
    ColorPanel->setFixedHeight(8);
    FormLayout->addWidget(ColorPanel);

    DataGrid = new TTableGrid(this);
    DataGrid->SetColCount(design.GridCols);
    DataGrid->SetRowCount(2);
    QFont font("Microsoft Sans Serif");
    font.setPointSize(10);
    DataGrid->setFont(font);
    DataGrid->OnDrawCell = [this](QPainter& p, const QRect& r, int c, int row) { DrawCell(p, r, c, row); };
    DataGrid->OnFixedCellClick = [this](int c, int r) { DataGridFixedCellClick(c, r); };
    FormLayout->addWidget(DataGrid, 1);

    // The channel grid's parent is the bottom panel if the design has one, else the window itself.
    QWidget* holder = this;
    if (design.BottomPanelHeight > 0) {
        auto* bottom = new QFrame(this);
        bottom->setObjectName("BottomPanel");
        bottom->setFixedHeight(design.BottomPanelHeight);
        auto* layout = new QVBoxLayout(bottom);
        layout->setContentsMargins(2, 2, 2, 2);
        BottomPanel = bottom;
        holder = bottom;
    }
    OVNChannels = new TOVN_Channels(holder);
    OVNChannels->setObjectName("OVNChannels");
    OVNChannels->SetOrientation(coHorizontal);
    OVNChannels->SetCellSize(design.ChannelCellSize);
    OVNChannels->SetChannelFontSize(8);
    OVNChannels->MouseClickAction = mcaToggleEnabled;
    OVNChannels->SetMaxChannels(CChannelDataChannels);
    OVNChannels->SetSelectedColor1(clRed);
    OVNChannels->SetSelectedColor2(clYellow);
    if (BottomPanel) {
        BottomPanel->layout()->addWidget(OVNChannels);
        FormLayout->addWidget(BottomPanel);
        BottomPanel->hide();
    } else {
        OVNChannels->setFixedHeight(design.ChannelHeight);
        FormLayout->addWidget(OVNChannels);
        OVNChannels->hide();
    }
    // Starting colours by channel number; BuildRows later replaces them with the colours of the
    // channels that really have rows.
    for (int n = 1; n <= CChannelDataChannels; ++n)
        RowColor[static_cast<std::size_t>(n)] = OVNChannels->GetColor(n);
}

// Defaulted here and not in the header, because destroying the unique_ptr needs the complete
// TChildGridAdapter, which the header only forward-declares.
TTableChild::~TTableChild() = default;

// The adapter and both slots 1 are filled before FormCreate runs, so that the base finds the strip
// and the channel grid in place.
void TTableChild::FormCreateTable() {
    FGridAdapter = std::make_unique<TChildGridAdapter>(*OVNChannels);
    ColorStrips[1] = ColorPanel;
    ChannelGrids[1] = FGridAdapter.get();
    FormCreate();
}

void TTableChild::DebugLine(const std::string& text) const {
    TDebugConf::DebugLog(CTextChildCategory, LogName + text);
}

void TTableChild::ErrorLine(const std::string& text) const {
    TDebugConf::DebugLogError(CTextChildCategory, LogName + text);
}

int TTableChild::ShownKinds() const {
    return static_cast<int>(std::count(Columns.begin() + 1, Columns.end(), true));
}

std::vector<bool> TTableChild::GetColumns() {
    return std::vector<bool>(Columns.begin() + 1, Columns.end());
}

// The incoming array counts from 0, the kinds from 1. With three kinds, {true, false} shows kind 1
// and hides kinds 2 and 3. The grid is not touched; the caller has to lay the columns out
// afterwards.
void TTableChild::TakeColumns(const std::vector<bool>& columns) {
    for (std::size_t k = 1; k < Columns.size(); ++k)
        Columns[k] = k - 1 < columns.size() && columns[k - 1];
}

// Ask only for columns from 1 on: a hidden kind has index 0, so column 0 would match the first
// hidden kind.
std::int32_t TTableChild::ColumnKindAt(std::int32_t col) const {
    for (std::size_t k = 1; k < ColumnIndex.size(); ++k)
        if (ColumnIndex[k] == col) return static_cast<std::int32_t>(k);
    return 0;
}

std::int32_t TTableChild::ChannelAtRow(std::int32_t row) const {
    return ChannelAtTableRow(ChannelRow, row);
}

void TTableChild::BuildRows(std::int32_t count) {
    AssignTableRows(*DataGrid, OVNChannels->GetChannelData(), count, RowColor, ChannelRow);
    RowsBuilt = true;
}

void TTableChild::RelabelRows() {
    const TOVN_ChannelData& data = OVNChannels->GetChannelData();
    int r = 1;
    for (int n = 1; n <= CChannelDataChannels; ++n) {
        if (!data.GetEnabled(n) || n >= DataGrid->RowCount()) continue;
        DataGrid->SetCell(0, r, data.GetId(n));
        RowColor[static_cast<std::size_t>(r)] = data.GetColor(n);
        DebugLine(".SetVirtualChannels r=" + std::to_string(r) + ", Id=" + DataGrid->Cell(0, r));
        ++r;
    }
}

void TTableChild::DataGridFixedCellClick(int col, int row) {
    if (col == 0 && row == 0) {
        RunViewTextAction();
        return;
    }
    if (row == 0) {
        const std::int32_t kind = ColumnKindAt(col);
        if (kind == 0) return;
        // The last shown kind is refused, so clicking can't leave the table without value columns.
        if (ShownKinds() > 1) {
            Columns[static_cast<std::size_t>(kind)] = false;
            ColumnsDirty = true;
        } else if (Beep) {
            Beep();
        }
    } else if (col == 0) {
        // Only the selector's state changes here; the grid row stays until the rows are built
        // again.
        if (const std::int32_t channel = ChannelAtRow(row); channel > 0)
            OVNChannels->SetEnabled(channel, false);
    }
    if (ColumnsDirty) UpdateCaption();
}

void TTableChild::SetColumns(const std::vector<bool>& columns) {
    TakeColumns(columns);
    SetColumnCount();
    UpdateCaption();
    DoSizeChanged();
}

TColor TTableChild::GetDefaultCellColor(std::int32_t) {
    return 0xFFFFFF;
}

// Only marks the layout as stale; no fitting is done inside the resize event.
void TTableChild::resizeEvent(QResizeEvent* event) {
    TMDIChild::resizeEvent(event);
    LayoutDirty = true;
}

int TTableChild::EnabledChannels(std::int32_t count) const {
    int enabled = 0;
    for (int n = 1; n <= count; ++n)
        enabled += OVNChannels->GetEnabled(n) ? 1 : 0;
    return enabled;
}

// Rows come before columns, so the fitting in DoSizeChanged already sees the new row count. A
// failure is logged and then passed on to the caller.
void TTableChild::UpdateTableShape(std::int32_t count, bool rows) {
    try {
        ShownChannelCount = count;
        if (rows) SetChannelCount(count);
        if (ColumnsDirty) {
            SetColumnCount();
            DoSizeChanged();
        }
    } catch (...) {
        ErrorLine(".UpdateDisplay RowCount/ColumnsCount failed");
        throw;
    }
}

// Packs the shown kinds from column 1 on. With three kinds and kind 2 hidden, the grid gets 3
// columns and ColumnIndex becomes 1, 0, 2 for kinds 1 to 3. ColumnsDirty is cleared last, so an
// exception from Caption leaves it as it was.
void TTableChild::LayColumns(const std::function<std::string(std::int32_t kind)>& caption) {
    std::fill(ColTextLen.begin(), ColTextLen.end(), 0);
    DataGrid->SetColCount(ShownKinds() + 1);
    LayoutDirty = true;
    DataGrid->SetCell(0, 0, "+");
    int c = 1;
    for (int k = 1; k <= Kinds(); ++k) {
        if (!Columns[static_cast<std::size_t>(k)]) {
            ColumnIndex[static_cast<std::size_t>(k)] = 0;
            continue;
        }
        const std::string text = caption(k - 1);
        DebugLine(".SetColumnCount[" + std::to_string(k) + "->" + std::to_string(c) + "]: " + text);
        DataGrid->SetCell(c, 0, text);
        ColumnIndex[static_cast<std::size_t>(k)] = c++;
    }
    ColumnsDirty = false;
}

void TTableChild::ShowInFirstCell(const std::string& text) {
    for (int r = 1; r < DataGrid->RowCount(); ++r)
        for (int c = 1; c < DataGrid->ColCount(); ++c)
            DataGrid->SetCell(c, r, r == 1 && c == 1 ? text : "");
}

void TTableChild::CloseWindow(const std::string& reason, bool asError) {
    if (asError)
        ErrorLine(reason);
    else
        DebugLine(reason);
    close();
}

// Callers must stop on false, since the window may just have been closed. An unchanged base 1
// skips Rebind and only reports whether a counter session is there.
bool TTableChild::TakeChangedSession(std::int32_t baseNo,
                                     const std::function<void(TSessionItem& counter)>& rebind, bool asError) {
    if (baseNo != 1) {
        if (baseNo == 2) Base[2].ClearChanged();
        return false;
    }
    if (Base[1].SessionChanged) {
        // Cleared before the session is looked at, so one replacement is handled once, even when
        // it closes the window.
        Base[1].ClearChanged();
        if (!Base[1].OVNSession) {
            CloseWindow(".UpdateSession: not a OVNSession -> close text window", asError);
            return false;
        }
        rebind(*Base[1].OVNSession);
    }
    return Base[1].OVNSession != nullptr;
}

void TTableChild::FillFitInput(TTableFitInput& in) const {
    in.ClientWidth = DataGrid->ClientWidth();
    in.Width = DataGrid->width();
    in.ColCount = DataGrid->ColCount();
    in.GridLineWidth = DataGrid->GridLineWidth();
    in.FontSize = DataGrid->FontSize();
}

// Takes over a finished fit. ColWidths[i] belongs to grid column i + 1, because column 0 has its
// own width. Only widths that differ are logged, though all are set.
void TTableChild::ApplyFit(const TTableFitResult& fit) {
    DataGrid->SetFontSize(fit.FontSize);
    DataGrid->SetValueRowHeight(fit.RowHeight);
    DataGrid->setColumnWidth(0, fit.Col0Width);
    for (std::size_t i = 0; i < fit.ColWidths.size(); ++i) {
        const int col = static_cast<int>(i) + 1;
        const int old = DataGrid->columnWidth(col);
        if (old != fit.ColWidths[i])
            DebugLine(".Col=" + std::to_string(col) + ", ColWidth alt=" + std::to_string(old) +
                      ", neu=" + std::to_string(fit.ColWidths[i]));
        DataGrid->setColumnWidth(col, fit.ColWidths[i]);
    }
    // Row 0 gets its own height, apart from the value rows set above.
    if (DataGrid->RowCount() > 0) DataGrid->setRowHeight(0, fit.HeaderHeight);
}
