#include "views/tables/TextWinTable.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QVBoxLayout>

#include <algorithm>

#include "components/OVN_Channels.h"
#include "core/QTR_DebugConf.h"
#include "views/ChildGridAdapter.h"

namespace {

constexpr TDebugCategory CTextChildCategory = 11;

} // namespace

TTableChild::TTableChild(QWidget* owner, std::int32_t index, TSessionItem* session, TChildEvent onEvent,
                         int kinds, const TTableDesign& design)
    : TMDIChild(owner, index, session, std::move(onEvent)) {
    Columns.assign(static_cast<std::size_t>(kinds) + 1, true);
    Columns[0] = false;
    ColumnIndex.resize(static_cast<std::size_t>(kinds) + 1);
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
    for (int n = 1; n <= CChannelDataChannels; ++n)
        RowColor[static_cast<std::size_t>(n)] = OVNChannels->GetColor(n);
}

TTableChild::~TTableChild() = default;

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

void TTableChild::TakeColumns(const std::vector<bool>& columns) {
    for (std::size_t k = 1; k < Columns.size(); ++k)
        Columns[k] = k - 1 < columns.size() && columns[k - 1];
}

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
        if (ShownKinds() > 1) {
            Columns[static_cast<std::size_t>(kind)] = false;
            ColumnsDirty = true;
        } else if (Beep) {
            Beep();
        }
    } else if (col == 0) {
        if (const std::int32_t channel = ChannelAtRow(row); channel > 0)
            OVNChannels->SetEnabled(channel, false);
    }
    if (ColumnsDirty) UpdateCaption();
}
