#include "notify/ui/AlarmGrid.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "components/OVN_Colors.h"
#include "core/OVN_Utils.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Settings.h"

std::string AlarmCaption(std::int32_t sessionIndex, const std::string& title) {
    return std::string("[") + SessionLetter(sessionIndex) + "] " + title;
}

const TFormatSettings& AlarmFormatSettings() {
    return Settings ? Settings->WinFormatSettings : DefaultFormatSettings();
}

void FillAlarmPanel(QWidget* panel, const QColor& color) {
    panel->setAutoFillBackground(true);
    QPalette p = panel->palette();
    p.setColor(QPalette::Window, color);
    panel->setPalette(p);
}

TAlarmGridDelegate::TAlarmGridDelegate(std::function<TColor(int channel)> channelColor, int firstCheckColumn,
                                       QObject* parent)
    : QStyledItemDelegate(parent), ChannelColor(std::move(channelColor)), FirstCheckColumn(firstCheckColumn) {
}

void TAlarmGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const QRect cell = option.rect;
    const QString text = index.data().toString();
    painter->save();
    if (index.column() == 0) {
        const TColor color = ChannelColor(index.row() + 1);
        painter->fillRect(cell, ColorToQColor(color, option.palette));
        painter->setPen(ColorToQColor(ContrastTextColor(color), option.palette));
        painter->drawText(cell, Qt::AlignCenter, text);
    } else if (index.column() >= FirstCheckColumn) {
        painter->fillRect(cell, Qt::white);
        const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        const int w = style->pixelMetric(QStyle::PM_IndicatorWidth);
        const int h = style->pixelMetric(QStyle::PM_IndicatorHeight);
        QStyleOptionButton box;
        box.rect = QRect(cell.left() + (cell.width() - w) / 2, cell.top() + (cell.height() - h) / 2, w, h);
        box.state = QStyle::State_Enabled | (text == "Yes" ? QStyle::State_On : QStyle::State_Off);
        box.palette = option.palette;
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, option.widget);
    } else {
        painter->fillRect(cell, Qt::white);
        painter->setPen(Qt::black);
        painter->drawText(cell.adjusted(3, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(Qt::black, 1, Qt::DotLine));
        painter->drawRect(cell.adjusted(0, 0, -1, -1));
    }
    painter->restore();
}

QTableWidget* CreateAlarmGrid(QWidget* parent, const QStringList& headers, const std::vector<int>& widths,
                              int headerHeight, int rowHeight) {
    auto* grid = new QTableWidget(parent);
    grid->setObjectName("Grid");
    grid->setColumnCount(static_cast<int>(headers.size()));
    grid->setHorizontalHeaderLabels(headers);
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->verticalHeader()->setMinimumSectionSize(1);
    grid->verticalHeader()->setDefaultSectionSize(rowHeight);
    QHeaderView* header = grid->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setMinimumSectionSize(1);
    header->setDefaultAlignment(Qt::AlignCenter);
    header->setHighlightSections(false);
    header->setSectionsClickable(false);
    header->setFixedHeight(headerHeight);
    for (int c = 0; c < static_cast<int>(widths.size()) && c < grid->columnCount(); ++c)
        grid->setColumnWidth(c, widths[static_cast<std::size_t>(c)]);
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                          QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    return grid;
}

void SetAlarmCell(QTableWidget* grid, int row, int column, const std::string& text, Qt::ItemFlags flags) {
    auto* item = new QTableWidgetItem(QString::fromStdString(text));
    item->setFlags(flags);
    grid->setItem(row, column, item);
}

void CommitAlarmGridEditor(QTableWidget* grid) {
    QWidget* editor = QApplication::focusWidget();
    if (editor && grid->viewport()->isAncestorOf(editor)) emit grid->itemDelegate()->commitData(editor);
}

QWidget* CreateAlarmLine(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

TAlarmOptionInputs CreateAlarmOptionInputs(QWidget* box, QVBoxLayout* layout) {
    TAlarmOptionInputs inputs;
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(6);
    grid->addWidget(new QLabel("Min. count before warning", box), 0, 0);
    inputs.RepeatCountInput = new QLineEdit(box);
    inputs.RepeatCountInput->setObjectName("RepeatCountInput");
    inputs.RepeatCountInput->setFixedWidth(48);
    grid->addWidget(inputs.RepeatCountInput, 0, 1);
    grid->addWidget(new QLabel("Next warning after", box), 1, 0);
    inputs.IdleTimeInput = new QLineEdit(box);
    inputs.IdleTimeInput->setObjectName("IdleTimeInput");
    inputs.IdleTimeInput->setFixedWidth(48);
    grid->addWidget(inputs.IdleTimeInput, 1, 1);
    grid->addWidget(new QLabel("minutes", box), 1, 2);
    grid->setColumnStretch(3, 1);
    layout->addLayout(grid);
    layout->addWidget(CreateAlarmLine(box));
    inputs.cbAddLog = new QCheckBox("Add warnings to log files", box);
    inputs.cbAddLog->setObjectName("cbAddLog");
    layout->addWidget(inputs.cbAddLog);
    return inputs;
}

bool ReadAlarmNumber(const std::string& text, const TNumberField& field, const std::string& noNumber,
                     const std::string& outOfRange, const std::string& caption, double& value) {
    const TFormatSettings& format = AlarmFormatSettings();
    double read = 0.0;
    switch (ReadTypedNumber(text, field, format, read)) {
    case TTypedNumber::Taken:
        value = read;
        return true;
    case TTypedNumber::NoNumber:
        ShowErrorBox(noNumber + text + "\n" + TypedNumberTakes(field, format), caption);
        return false;
    case TTypedNumber::OutOfRange:
        if (!outOfRange.empty()) {
            ShowErrorBox(outOfRange, caption);
        } else {
            std::string message;
            ParseTypedNumber(text, field, format, read, message);
            ShowErrorBox(message, caption);
        }
        return false;
    }
    return false;
}

bool ReadAlarmInteger(const QLineEdit* input, const TNumberField& field, std::int32_t& value,
                      const std::string& caption) {
    double read = 0.0;
    if (!ReadAlarmNumber(input->text().toStdString(), field, "Invalid integer input ", "", caption, read))
        return false;
    value = static_cast<std::int32_t>(read);
    return true;
}
