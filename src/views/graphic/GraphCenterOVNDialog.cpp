/*
 * Lets the user edit one floating point value per channel in a two-column grid and hands the
 * numbers back after Ok. The caller gives the session colour and the channel table with SetSource
 * and the numbers with SetValues, which turns them into cell texts and fits the dialog's height to
 * the row count. From then on the cells hold the edits; OkBtnClick parses them back into Values,
 * where GetValue reads them. The delegate paints the cells itself and takes the box colours
 * straight from ChannelData.
 */
#include "views/graphic/GraphCenterOVNDialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <cmath>
#include <limits>

#include "components/OVN_Colors.h"
#include "core/App_CommonTypes.h"
#include "core/OVN_Utils.h"
#include "core/QTR_Messages.h"
#include "core/UserInput.h"
#include "sessions/App_Sessions.h"

namespace {

// The values are shown with a '.', and read back so.
const TFormatSettings& CenterFormat() {
    static const TFormatSettings format{'.', ',', "yyyy-mm-dd", "hh:nn:ss"};
    return format;
}

// The width is the sum of the two columns: column 0 is as wide as a row is high, so 24 + 220 =
// 244. The grid has no horizontal scroll bar, so a wider column would be cut off.
constexpr int CDesignWidth = 244;
constexpr int CRowHeight = 24;
constexpr int CValueColumnWidth = 220;
constexpr int CColorPanelHeight = 8;
constexpr int CPanelHeight = 34;

void FillPanel(QWidget* panel, const QColor& color) {
    panel->setAutoFillBackground(true);
    QPalette p = panel->palette();
    p.setColor(QPalette::Window, color);
    panel->setPalette(p);
}

// Row 0 is the header, column 0 the channel boxes in the channel colours.
class TCenterCellDelegate : public QStyledItemDelegate {
public:
    TCenterCellDelegate(const TOVN_ChannelData& channels, QObject* parent)
        : QStyledItemDelegate(parent), Channels(channels) {}

    // Draws the cell completely without the base class, so no selection or focus mark appears. The
    // painter is saved and restored because the view goes on using it for the next cell.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QRect cell = option.rect;
        const QString text = index.data().toString();
        QFont font = option.font;
        painter->save();
        if (index.row() == 0) {
            painter->fillRect(cell, option.palette.color(QPalette::Button));
            painter->setPen(option.palette.color(QPalette::ButtonText));
            painter->setFont(font);
            painter->drawText(cell, Qt::AlignCenter, text);
        } else if (index.column() == 1) {
            if (font.pointSize() > 0) font.setPointSize(font.pointSize() + 1);
            painter->fillRect(cell, Qt::white);
            painter->setPen(Qt::black);
            painter->setFont(font);
            painter->drawText(cell, Qt::AlignRight | Qt::AlignVCenter, text + ' ');
        } else {
            const int channel = index.row();
            painter->fillRect(cell, Qt::white);
            // For a cell 24 by 24, d is 5 (4.8 rounded) and shift is 3 + 1 = 4: the box is 19 by
            // 19, begins 4 pixels in and leaves 1 pixel free at the right and bottom.
            const int d = static_cast<int>(std::lround(cell.height() * 0.2));
            const int shift = static_cast<int>(std::lround(d * 0.5)) + 1;
            const QRect box(cell.left() + shift, cell.top() + shift, cell.width() - d, cell.height() - d);
            const TColor color = Channels.GetColor(channel);
            painter->fillRect(box, ColorToQColor(color, option.palette));
            painter->setPen(ColorToQColor(ContrastTextColor(color), option.palette));
            if (font.pointSize() > 0)
                font.setPointSize(std::max(1, static_cast<int>(std::lround(font.pointSize() * 0.75))));
            painter->setFont(font);
            painter->drawText(box, Qt::AlignCenter, text);
        }
        painter->restore();
    }

private:
    const TOVN_ChannelData& Channels; // the dialog's table, which outlives the delegate
};

} // namespace

// NaN and the infinities are caught first, so printf's own spelling of them never reaches a cell.
std::string CenterValueText(double value, int kind) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    switch (kind) {
    case 1:
        return FormatNumberText('.', "%.7E", value);
    case 2:
        // Beyond the conversion's 13 digits the fixed form gives way to the general one.
        if (std::fabs(value) >= 1e13) return FloatToGeneralText(value, '.');
        return FormatNumberText('.', "%.2f", value);
    default:
        if (std::fabs(value) >= 1e22) return FloatToGeneralText(value, '.');
        return FormatNumberText('.', "%.11f", value);
    }
}

TFormGraphCenterOVN::TFormGraphCenterOVN(QWidget* parent) : QDialog(parent) {
    setObjectName("FormGraphCenterOVN");
    setWindowTitle("Center");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    ColorPanel = new QWidget(this);
    ColorPanel->setObjectName("ColorPanel");
    FillPanel(ColorPanel, palette().color(QPalette::Button));

    Grid = new QTableWidget(this);
    Grid->setObjectName("Grid");
    Grid->setColumnCount(2);
    Grid->horizontalHeader()->hide();
    Grid->verticalHeader()->hide();
    Grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Grid->verticalHeader()->setDefaultSectionSize(CRowHeight);
    // Qt's own minimum depends on style and font and could exceed the fixed sizes; 1 lets the 24
    // pixel rows stand, on which AdjustHeight counts.
    Grid->verticalHeader()->setMinimumSectionSize(1);
    Grid->horizontalHeader()->setMinimumSectionSize(1);
    Grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Grid->setFrameShape(QFrame::NoFrame);
    Grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Grid->setSelectionMode(QAbstractItemView::SingleSelection);
    Grid->setEditTriggers(QAbstractItemView::AllEditTriggers);
    // The delegate keeps a reference to the member ChannelData. SetSource assigns into that
    // member, so new colours reach the delegate without replacing it.
    Grid->setItemDelegate(new TCenterCellDelegate(ChannelData, Grid));

    BottomPanel = new QWidget(this);
    BottomPanel->setObjectName("BottomPanel");
    FillPanel(BottomPanel, Qt::white);
    auto* clear = new QHBoxLayout(BottomPanel);
    clear->setContentsMargins(6, 4, 6, 4);
    ClearBtn = new QPushButton("Clear", BottomPanel);
    ClearBtn->setObjectName("ClearBtn");
    clear->addWidget(ClearBtn);
    clear->addStretch(1);

    ButtonPanel = new QWidget(this);
    ButtonPanel->setObjectName("ButtonPanel");
    auto* buttons = new QHBoxLayout(ButtonPanel);
    buttons->setContentsMargins(6, 4, 6, 4);
    buttons->addStretch(1);
    OkBtn = new QPushButton("Ok", ButtonPanel);
    OkBtn->setObjectName("OkBtn");
    OkBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", ButtonPanel);
    CancelBtn->setObjectName("CancelBtn");
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelBtn);

    connect(ClearBtn, &QPushButton::clicked, this, [this] { ClearBtnClick(); });
    connect(OkBtn, &QPushButton::clicked, this, [this] { OkBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    // Comes last because AdjustHeight, called from there, places the grid and the three panels.
    FormCreate();
}

void TFormGraphCenterOVN::FormCreate() {
    Grid->setColumnWidth(0, CRowHeight);
    Grid->setColumnWidth(1, CValueColumnWidth);
    // The header is an ordinary row 0, which keeps row number and channel number equal. Its items
    // are enabled but neither selectable nor editable.
    Grid->setRowCount(1);
    for (int col = 0; col < 2; ++col) {
        auto* item = new QTableWidgetItem(col == 0 ? "Ch" : "Center Value");
        item->setFlags(Qt::ItemIsEnabled);
        Grid->setItem(0, col, item);
    }
    AdjustHeight();
}

void TFormGraphCenterOVN::SetSource(TSessionItem* session, const TOVN_ChannelData& channels) {
    if (session) FillPanel(ColorPanel, ColorToQColor(session->GetColor(), palette()));
    ChannelData = channels;
    // The colours are not part of the table's model, so the assignment alone would prompt no
    // repaint.
    Grid->viewport()->update();
}

// Row i shows channel i, taken from Values[i - 1]. The cell text is what OkBtnClick reads later,
// so an untouched value also comes back with the displayed digits: 0.123456 of kind 2 is shown as
// 0.12 and returned as 0.12.
void TFormGraphCenterOVN::SetValues(const std::vector<double>& values, int kind) {
    Values = values;
    Count = static_cast<std::int32_t>(Values.size());
    Grid->setRowCount(Count + 1);
    for (int i = 1; i <= Count; ++i) {
        auto* channel = new QTableWidgetItem(QString::number(i));
        channel->setFlags(Qt::ItemIsEnabled);
        Grid->setItem(i, 0, channel);
        auto* value =
            new QTableWidgetItem(QString::fromStdString(CenterValueText(Values[i - 1], kind) + " "));
        value->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
        Grid->setItem(i, 1, value);
    }
    AdjustHeight();
}

void TFormGraphCenterOVN::AdjustHeight() {
    // With 4 channels, 5 rows of 24 give 120, and 8 + 120 + 2 * 34 = 196 is the height. The grid
    // gets precisely the height of its rows, as it has no vertical scroll bar.
    const int rows = Grid->rowCount() * CRowHeight;
    const int height = CColorPanelHeight + rows + 2 * CPanelHeight;
    ColorPanel->setGeometry(0, 0, CDesignWidth, CColorPanelHeight);
    Grid->setGeometry(0, CColorPanelHeight, CDesignWidth, rows);
    BottomPanel->setGeometry(0, CColorPanelHeight + rows, CDesignWidth, CPanelHeight);
    ButtonPanel->setGeometry(0, CColorPanelHeight + rows + CPanelHeight, CDesignWidth, CPanelHeight);
    if (height != this->height() || width() != CDesignWidth) setFixedSize(CDesignWidth, height);
}

// Gives the stored number, not the cell's present text; edits arrive here when OkBtnClick has read
// them.
double TFormGraphCenterOVN::GetValue(int channel) const {
    if (channel < 1 || channel > Count) return 0.0;
    return Values[static_cast<std::size_t>(channel - 1)];
}

// Changes the cell texts from row 1 on and leaves Values alone, so Cancel after Clear discards the
// zeros.
void TFormGraphCenterOVN::ClearBtnClick() {
    for (int row = 1; row < Grid->rowCount(); ++row)
        if (QTableWidgetItem* item = Grid->item(row, 1)) item->setText("0");
}

// Reads the rows from the top and stops at the first text refused. Rows above it are then already
// stored in Values, so the values count as the user's answer once the dialog has closed with Ok,
// not before.
void TFormGraphCenterOVN::OkBtnClick() {
    for (int i = 1; i <= Count; ++i) {
        const QTableWidgetItem* item = Grid->item(i, 1);
        const std::string text = item ? item->text().toStdString() : std::string();
        double value = 0.0;
        // Infinite limits mean that the range refuses no number; the channel in the name tells the
        // user which row the message is about.
        const TNumberField field{"Center Value of channel " + std::to_string(i),
                                 -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::infinity()};
        if (ReadTypedNumber(text, field, CenterFormat(), value) != TTypedNumber::Taken) {
            // The user corrects the cell or cancels; nothing half-read reaches the caller.
            setResult(0);
            ShowErrorBox("'" + Trim(text) + "' is not a valid floating point value\n" +
                             TypedNumberTakes(field, CenterFormat()),
                         windowTitle().toStdString());
            Grid->setCurrentCell(i, 1);
            return;
        }
        Values[static_cast<std::size_t>(i - 1)] = value;
    }
    accept();
}
