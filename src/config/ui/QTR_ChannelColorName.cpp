/*
 * Lets the user rename channels and pick their colours in one or two tables, working on the
 * channel data held in Tables. SetSession fills Tables, ChannelCounts and the grids; afterwards
 * SelectCell records the current table and row, and a click in the palette colours just that
 * channel. Colours go into Tables at once, whereas names stay in the grids until OkBtnClick
 * collects them. Painting, label and colour choice share CurrentTable and SelectedRows. Tables and
 * rows count from 1, the arrays behind them from 0.
 */
#include "config/ui/QTR_ChannelColorName.h"

#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <algorithm>

#include "components/OVN_Channels.h"
#include "components/OVN_Colors.h"
#include "components/OVN_PlotScale.h"
#include "config/ui/QTR_ConfigGridKit.h"
#include "config/ui/QTR_NameGrid.h"
#include "core/OVN_Utils.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "sessions/QTR_CounterSession.h"

namespace {

constexpr TDebugCategory CUserInput = 12;
constexpr int CNumberWidth = 30;
constexpr int CNameWidth = 200;
constexpr int CGridWidth = CNumberWidth + CNameWidth + 2;
constexpr int CColorPanelHeight = 8;
constexpr int CSecondPanelHeight = 22;
constexpr int CMargin = 4;
constexpr int CPaletteCell = 24;
constexpr int CRightColumnWidth = 172;
// Inactive caption gradient: the selected row of the current table.
constexpr TColor CSelectedRowColor = static_cast<TColor>(0x8000001C);
constexpr TColor CWhite = 0xFFFFFF;

void PaintPanel(QWidget& panel, TColor color) {
    QPalette palette = panel.palette();
    palette.setColor(QPalette::Window, ColorToQColor(color, panel.palette()));
    panel.setPalette(palette);
}

int ClampCount(std::int32_t count) {
    return std::clamp(count, 0, CChannelDataChannels);
}

class TChannelCellDelegate : public QStyledItemDelegate {
public:
    TChannelCellDelegate(TFormChannelColorName& form, int table)
        : QStyledItemDelegate(&form), FForm(form), FTable(table) {}

    // Takes the highlight from CellBackground and not from the view's selection, which is switched
    // off for these grids. The number column then lays the channel's colour square over that
    // background and picks a text colour to contrast with it.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const int row = index.row() + 1;
        const QRect cell = option.rect;
        painter->save();
        painter->fillRect(cell, FForm.CellBackground(FTable, row));
        QFont font = option.font;
        QColor text = Qt::black;
        if (index.column() == 0) {
            const TColor color = FForm.Tables[static_cast<std::size_t>(FTable - 1)].GetColor(row);
            painter->fillRect(ChannelSquareRect(cell), ColorToQColor(color));
            text = ColorToQColor(ContrastTextColor(color));
            // A font sized in pixels reports a point size of -1 and is left as it is. The lower
            // bound of 1 is there because setPointSize needs a value above 0.
            if (font.pointSize() > 0) font.setPointSize(std::max(1, ChannelNumberFontSize(font.pointSize())));
        }
        painter->setFont(font);
        painter->setPen(text);
        painter->drawText(cell, Qt::AlignCenter | Qt::TextSingleLine, index.data().toString());
        painter->restore();
    }

private:
    TFormChannelColorName& FForm;
    int FTable;
};

} // namespace

// Allows at least 7 rows and otherwise one more than the channel count: counts 0 to 6 all give 7,
// and 8 gives 9. With panels of 8 and 22 pixels, eight channels need 8 + 9 * CNameGridRowHeight +
// 22 + 4.
int ChannelColorNameClientHeight(int colorPanelHeight, int largerCount, int secondPanelHeight) {
    const int rows = largerCount < 6 ? 7 : largerCount + 1;
    return colorPanelHeight + rows * CNameGridRowHeight + secondPanelHeight + 4;
}

TFormChannelColorName::TFormChannelColorName(QWidget* parent) : QDialog(parent) {
    setObjectName("FormChannelColorName");
    setWindowTitle("Channel Color and Name");
    setMinimumWidth(CWidthOneTable);
    setMaximumWidth(CWidthTwoTables);

    ColorPanel = new QWidget(this);
    ColorPanel->setObjectName("ColorPanel");
    ColorPanel->setAutoFillBackground(true);

    SecondPanel = new QWidget(this);
    SecondPanel->setObjectName("SecondPanel");
    Label1 = new QLabel("Phase-/Frequency Counter PHM", SecondPanel);
    Label1->setObjectName("Label1");
    Label2 = new QLabel("Interval Counter IVC", SecondPanel);
    Label2->setObjectName("Label2");
    cbLikePHM = new QCheckBox("Like PHM", SecondPanel);
    cbLikePHM->setObjectName("cbLikePHM");
    connect(cbLikePHM, &QCheckBox::clicked, this, [this] { cbLikePHMClick(); });

    for (int t = 1; t <= 2; ++t) {
        QTableWidget* grid =
            CreateNameGrid(this, t == 1 ? "Grid" : "GridSecond", "Ch", "Name", CNumberWidth, CNameWidth);
        grid->setProperty("Tag", t);
        grid->setItemDelegate(new TChannelCellDelegate(*this, t));
        grid->setSelectionMode(QAbstractItemView::NoSelection);
        // The editor opens on selection; a click on the cell being edited stays in it.
        grid->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
        connect(grid, &QTableWidget::currentCellChanged, this,
                [this, t](int row, int col, int, int) { SelectCell(t, row + 1, col); });
        // Pressing the cell that is already current raises no currentCellChanged, so without this
        // second connection a click back into the other table could leave CurrentTable unchanged.
        connect(grid, &QTableWidget::cellPressed, this,
                [this, t](int row, int col) { SelectCell(t, row + 1, col); });
        (t == 1 ? Grid : GridSecond) = grid;
    }

    LabelColor = new QLabel(this);
    LabelColor->setObjectName("LabelColor");
    LabelColor->setWordWrap(true);
    LabelColor->setAlignment(Qt::AlignLeft | Qt::AlignBottom);

    ColorBox = new TOVN_Channels(this);
    ColorBox->setObjectName("ColorBox");
    TOVN_ChannelData palette;
    palette.Init(0);
    ColorBox->SetChannelData(palette);
    ColorBox->SetOrientation(coFixed);
    ColorBox->SetColRowCount(6, 4);
    ColorBox->SetMaxChannels(CChannelDataChannels);
    ColorBox->MouseClickAction = mcaNone;
    ColorBox->SetFixedSize(true);
    ColorBox->SetCellSize(CPaletteCell);
    ColorBox->installEventFilter(this);

    OkBtn = new QPushButton("Ok", this);
    OkBtn->setObjectName("OkBtn");
    OkBtn->setDefault(true);
    connect(OkBtn, &QPushButton::clicked, this, [this] { OkBtnClick(); });

    WriteColorLabel();
    Label1->hide();
    Label2->hide();
    cbLikePHM->hide();
    GridSecond->hide();
    resize(CWidthOneTable, ChannelColorNameClientHeight(CColorPanelHeight, 0, CSecondPanelHeight));
    ArrangeControls();
}

// Resets the state first, so nothing of an earlier session remains in Tables or the selection. A
// null session stops there with both counts at 0, and SelectCell, ColorBoxSelectCell and
// OkBtnClick then find no valid row.
void TFormChannelColorName::SetSession(TSessionItem* session) {
    ChannelCounts = {0, 0};
    FirstIsIVC = false;
    NamesChanged = false;
    CurrentTable = 1;
    SelectedRows = {1, 1};
    Tables = {TOVN_ChannelData(), TOVN_ChannelData()};
    if (session == nullptr) return;

    PaintPanel(*ColorPanel, session->GetColor());
    setWindowTitle(QString("[%1] Channel Color and Name").arg(QChar(SessionLetter(session->Index))));

    auto* counter = session->SessionType == stCounter ? dynamic_cast<TOVNSessionItem*>(session) : nullptr;
    Tables[0] = session->Channels;
    // A counter's interval table goes back to the session after Ok even when it
    // is not shown, so it must hold what the session has.
    if (counter) Tables[1] = counter->FIVCChannels;
    if (!session->Connected) {
        ChannelCounts[0] = CChannelDataChannels;
    } else if (!counter) {
        TDataManagement* dm = session->GetDataManager();
        ChannelCounts[0] = dm ? ClampCount(dm->GetChannelCount()) : 0;
    } else if (counter->HasPHMPart()) {
        ChannelCounts[0] = counter->PHM_DM ? ClampCount(counter->PHM_DM->GetChannelCount()) : 0;
    } else if (counter->HasIVCPart()) {
        // Only the interval part is present: its channels go into table 1, and FirstIsIVC makes
        // the label read IVC although CurrentTable is 1.
        ChannelCounts[0] = counter->IVC_DM ? ClampCount(counter->IVC_DM->GetChannelCount()) : 0;
        Tables[0] = counter->FIVCChannels;
        FirstIsIVC = true;
    }
    const bool two = counter && counter->HasPHMPart() && counter->HasIVCPart();
    if (two) ChannelCounts[1] = counter->IVC_DM ? ClampCount(counter->IVC_DM->GetChannelCount()) : 0;

    WriteColorLabel();
    Label1->setVisible(two);
    Label2->setVisible(two);
    cbLikePHM->setVisible(two);
    cbLikePHM->setChecked(false);
    GridSecond->setVisible(two);
    FillGrid(1);
    FillGrid(2);

    const int w = two ? CWidthTwoTables : CWidthOneTable;
    const int h = ChannelColorNameClientHeight(
        CColorPanelHeight, std::max(ChannelCounts[0], ChannelCounts[1]), CSecondPanelHeight);
    if (w != width() || h != height()) resize(w, h);
    ArrangeControls();
}

// FFilling makes SelectCell ignore the current-cell signals raised while rows come and go;
// otherwise filling could move the selection or open an editor. Names come from Tables, so texts
// typed but not yet collected are lost.
void TFormChannelColorName::FillGrid(int table) {
    QTableWidget* grid = GridOf(table);
    const auto t = static_cast<std::size_t>(table - 1);
    FFilling = true;
    grid->setCurrentIndex(QModelIndex());
    grid->setRowCount(ChannelCounts[t]);
    for (int n = 1; n <= ChannelCounts[t]; ++n)
        SetNameGridRow(*grid, n, QString::number(n), Tables[t].GetName(n));
    FFilling = false;
}

// Has to run after a resize, since positions come from the present width and height. A grid is 30
// + 200 + 2 = 232 wide, so the second one starts at 2 * 4 + 232 = 240.
void TFormChannelColorName::ArrangeControls() {
    const int h = height();
    const int w = width();
    ColorPanel->setGeometry(0, 0, w, CColorPanelHeight);
    SecondPanel->setGeometry(0, CColorPanelHeight, w, CSecondPanelHeight);
    Label1->setGeometry(CMargin, 2, CGridWidth, CSecondPanelHeight - 4);
    const int secondLeft = 2 * CMargin + CGridWidth;
    Label2->setGeometry(secondLeft, 2, CGridWidth - 90, CSecondPanelHeight - 4);
    cbLikePHM->setGeometry(secondLeft + CGridWidth - 90, 2, 90, CSecondPanelHeight - 4);
    const int gridTop = CColorPanelHeight + CSecondPanelHeight;
    const int gridHeight = h - gridTop - 2;
    Grid->setGeometry(CMargin, gridTop, CGridWidth, gridHeight);
    GridSecond->setGeometry(secondLeft, gridTop, CGridWidth, gridHeight);
    const int right = w - CRightColumnWidth - CMargin;
    LabelColor->setGeometry(right, gridTop, CRightColumnWidth, 36);
    ColorBox->move(right, gridTop + 40);
    OkBtn->setGeometry(right, gridTop + 40 + ColorBox->height() + 8, 80, 26);
}

QTableWidget* TFormChannelColorName::GridOf(int table) const {
    return table == 2 ? GridSecond : Grid;
}

// Each table remembers its own row, but only the current table's row is highlighted, which shows
// where a palette click will go.
QColor TFormChannelColorName::CellBackground(int table, int row) const {
    const bool selected = table == CurrentTable && row == SelectedRows[static_cast<std::size_t>(table - 1)];
    return ColorToQColor(selected ? CSelectedRowColor : CWhite, palette());
}

void TFormChannelColorName::WriteColorLabel() {
    const bool ivc = CurrentTable == 2 || FirstIsIVC;
    LabelColor->setText(QString("Select color for %1 channel %2")
                            .arg(ivc ? "IVC" : "PHM")
                            .arg(SelectedRows[static_cast<std::size_t>(CurrentTable - 1)]));
}

void TFormChannelColorName::RepaintGrids() {
    Grid->viewport()->update();
    GridSecond->viewport()->update();
}

// Reached from two signals and from itself: setCurrentCell raises currentCellChanged, which calls
// in again with the same cell. The comparison with the grid's current cell ends that loop. The row
// check refuses the -1 Qt reports for no current cell, which arrives here as 0.
void TFormChannelColorName::SelectCell(int table, int row, int col) {
    if (FFilling || table < 1 || table > 2) return;
    if (row < 1 || row > ChannelCounts[static_cast<std::size_t>(table - 1)]) return;
    CurrentTable = table;
    SelectedRows[static_cast<std::size_t>(table - 1)] = row;
    QTableWidget* grid = GridOf(table);
    if (grid->currentRow() != row - 1 || grid->currentColumn() != col) grid->setCurrentCell(row - 1, col);
    if (col == 1) grid->editItem(grid->item(row - 1, 1));
    WriteColorLabel();
    RepaintGrids();
}

// Tests the rectangle of each palette cell, so a release outside them chooses nothing. The event
// goes on to the base class either way.
bool TFormChannelColorName::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ColorBox && event->type() == QEvent::MouseButtonRelease) {
        const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
        for (int col = 0; col < ColorBox->ColCount(); ++col)
            for (int row = 0; row < ColorBox->RowCount(); ++row)
                if (ColorBox->CellRect(col, row).contains(pos)) ColorBoxSelectCell(col, row);
    }
    return QDialog::eventFilter(watched, event);
}

// Colours the row last selected in the current table; right after SetSession that is row 1 of
// table 1. NamesChanged stays as it is, since it speaks of names only.
void TFormChannelColorName::ColorBoxSelectCell(int col, int row) {
    const auto t = static_cast<std::size_t>(CurrentTable - 1);
    const int channel = SelectedRows[t];
    if (channel < 1 || channel > ChannelCounts[t]) return;
    // System colours carry the top bit, as 0x8000001C does for the selected row; a plain colour
    // such as 0xFFFFFF has it clear and is taken.
    const TColor color = ColorBox->GetCellColor(col, row);
    // A cell without a channel answers the button face: no colour to take.
    if ((static_cast<std::uint32_t>(color) & 0x80000000u) != 0) return;
    Tables[t].SetColor(channel, color);
    TDebugConf::DebugLog(CUserInput,
                         "TFormChannelColorName.ColorBoxSelectCell table=" + std::to_string(CurrentTable) +
                             " channel=" + std::to_string(channel));
    GridOf(CurrentTable)->viewport()->update();
}

// Changes only the second grid's texts; Tables[1] receives them in OkBtnClick. The commit comes
// first so that a name still open in the first grid's editor is copied too. With 4 rows in the
// first grid and 8 in the second, rows 5 to 8 come from Tables[0].
void TFormChannelColorName::cbLikePHMClick() {
    CommitNameGridEdit(*Grid);
    // What the phase grid shows, edits included; the table beyond its rows.
    for (int n = 1; n <= ChannelCounts[1]; ++n)
        SetNameGridText(*GridSecond, n,
                        n <= ChannelCounts[0] ? NameGridText(*Grid, n) : Tables[0].GetName(n));
}

// Both grids are committed first, because names are read from the cells and not from an open
// editor. Only names that differ are written, so NamesChanged ends up true when at least one did.
// Rows beyond a table's count keep the names SetSession loaded.
void TFormChannelColorName::OkBtnClick() {
    CommitNameGridEdit(*Grid);
    CommitNameGridEdit(*GridSecond);
    NamesChanged = false;
    for (int table = 1; table <= 2; ++table) {
        const auto t = static_cast<std::size_t>(table - 1);
        for (int n = 1; n <= ChannelCounts[t]; ++n) {
            const std::string name = NameGridText(*GridOf(table), n);
            if (name == Tables[t].GetName(n)) continue;
            Tables[t].SetName(n, name);
            NamesChanged = true;
        }
    }
    TDebugConf::DebugLog(CUserInput, std::string("TFormChannelColorName.OkBtnClick NamesChanged=") +
                                         (NamesChanged ? "1" : "0"));
    accept();
}
