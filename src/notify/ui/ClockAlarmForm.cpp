#include "notify/ui/ClockAlarmForm.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "components/OVN_Colors.h"
#include "core/QTR_Messages.h"

namespace {

constexpr int CFormWidth = 382;
constexpr int CCaptionHeight = 32;
constexpr int CColorPanelHeight = 8;
constexpr int CHeaderHeight = 32;
constexpr int CRowHeight = 22;
// The grid's height as laid out: ten channel rows fit, more scroll.
constexpr int CDesignGridHeight = CHeaderHeight + 10 * CRowHeight + 4;
constexpr int CGroupBoxHeight = 117;
constexpr int CBottomPanelHeight = 42;
constexpr int CChannelColumn = 0;
constexpr int CFreqColumn = 1;
constexpr int CEpsColumn = 2;
constexpr int CAlarmColumn = 3;
constexpr int CRefAlarmColumn = 4;

constexpr Qt::ItemFlags CFixedCell = Qt::ItemIsEnabled;
constexpr Qt::ItemFlags CEditCell = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;

std::string ChannelField(const char* what, int row) {
    return std::string(what) + " of channel " + std::to_string(row);
}

} // namespace

std::string ClockAlarmFreqText(double freq, const TFormatSettings& format) {
    // Beyond 11 integer digits the fixed form would show more digits than are held.
    if (!std::isfinite(freq) || std::fabs(freq) >= 1e11)
        return FloatToGeneralText(freq, format.DecimalSeparator) + " Hz";
    const double rounded = std::strtod(FormatNumberText('.', "%.10e", freq).c_str(), nullptr);
    std::string text = FormatNumberText('.', "%.2f", rounded);
    const std::size_t dot = text.find('.');
    return InsertThousandSeparators(text.substr(0, dot), format.ThousandSeparator) + format.DecimalSeparator +
           text.substr(dot + 1) + " Hz";
}

TNumberField ClockAlarmFreqField(int row) {
    return {ChannelField("Nominal Frequency", row), CClockAlarmMinFreq, CClockAlarmMaxFreq, false, "Hz"};
}

TNumberField ClockAlarmMarginField(int row) {
    return {ChannelField("Margin", row), 0.0, std::numeric_limits<double>::infinity(), false, "Hz"};
}

TFormClockAlarm::TFormClockAlarm(QWidget* parent) : QDialog(parent) {
    setObjectName("FormClockAlarm");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(QFont("Tahoma", 8));
    setWindowTitle("Clock Warnings");

    CaptionPanel = new QLabel(this);
    CaptionPanel->setObjectName("CaptionPanel");
    CaptionPanel->setAlignment(Qt::AlignCenter);
    CaptionPanel->setStyleSheet("QLabel { background: #0000ff; color: white; font-weight: bold; }");
    CaptionPanel->hide();

    ColorPanel = new QWidget(this);
    ColorPanel->setObjectName("ColorPanel");

    Grid = CreateAlarmGrid(
        this, {"Ch", "Nominal Frequency", "Margin", "Warning\nChannel", "Warning\nReference clock"},
        {24, 118, 70, 60, 98}, CHeaderHeight, CRowHeight);
    Grid->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Grid->setItemDelegate(new TAlarmGridDelegate(
        [this](int channel) {
            return channel >= 1 && channel <= static_cast<int>(FChannelColors.size())
                       ? FChannelColors[static_cast<std::size_t>(channel - 1)]
                       : TColor(0);
        },
        CAlarmColumn, Grid));
    Grid->viewport()->setMouseTracking(true);
    Grid->viewport()->installEventFilter(this);
    connect(Grid, &QTableWidget::cellClicked, this,
            [this](int row, int column) { GridSelectCell(column, row + 1); });

    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName("GroupBox1");
    auto* options = new QVBoxLayout(GroupBox1);
    const TAlarmOptionInputs inputs = CreateAlarmOptionInputs(GroupBox1, options);
    RepeatCountInput = inputs.RepeatCountInput;
    IdleTimeInput = inputs.IdleTimeInput;
    cbAddLog = inputs.cbAddLog;

    BottomPanel = new QWidget(this);
    BottomPanel->setObjectName("BottomPanel");
    auto* buttons = new QHBoxLayout(BottomPanel);
    buttons->setContentsMargins(8, 8, 8, 8);
    buttons->addStretch(1);
    btnOk = new QPushButton("Ok", BottomPanel);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton("Cancel", BottomPanel);
    btnCancel->setObjectName("btnCancel");
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    Grid->setRowCount(0);
    FitHeight();
}

void TFormClockAlarm::SetSession(const TAlarmSession& session, const std::vector<TColor>& channelColors,
                                 const TClockAlarmDefs& defs) {
    if (FMaxGridHeight == 0) FMaxGridHeight = CDesignGridHeight + (CHeaderHeight - CRowHeight);
    const std::string caption = AlarmCaption(session.Index, "Clock Warnings");
    setWindowTitle(QString::fromStdString(caption));
    CaptionPanel->setText(QString::fromStdString(caption));
    FillAlarmPanel(ColorPanel, ColorToQColor(session.Color, palette()));
    defs.AssignTo(Defs);

    FChannelColors.assign(channelColors.begin(),
                          channelColors.begin() +
                              std::min<std::size_t>(channelColors.size(), TClockAlarmDefs::ItemCount));
    const int channels = static_cast<int>(FChannelColors.size());
    const TFormatSettings& format = AlarmFormatSettings();
    Grid->setRowCount(channels);
    for (int i = 1; i <= channels; ++i) {
        const TClockAlarmItem item = Defs.GetItem(i);
        SetAlarmCell(Grid, i - 1, CChannelColumn, std::to_string(i), CFixedCell);
        SetAlarmCell(Grid, i - 1, CFreqColumn, ClockAlarmFreqText(item.Freq, format), CEditCell);
        SetAlarmCell(Grid, i - 1, CEpsColumn, FloatToGeneralText(item.Eps, format.DecimalSeparator) + " Hz",
                     CEditCell);
        SetAlarmCell(Grid, i - 1, CAlarmColumn, YesNo(item.Alarm), CFixedCell);
        SetAlarmCell(Grid, i - 1, CRefAlarmColumn, YesNo(item.RefAlarm), CFixedCell);
    }
    RepeatCountInput->setText(QString::number(Defs.Repeat));
    IdleTimeInput->setText(QString::number(Defs.Idle));
    cbAddLog->setChecked(Defs.LogAlarm);
    FitHeight();
}

void TFormClockAlarm::FitHeight() {
    const int rows = CHeaderHeight + Grid->rowCount() * CRowHeight + 4;
    const int gridHeight = FMaxGridHeight > 0 ? std::min(rows, FMaxGridHeight) : rows;
    const bool scrolls = rows > gridHeight;
    int columns = 0;
    for (int c = 0; c < Grid->columnCount(); ++c)
        columns += Grid->columnWidth(c);
    const int gridWidth =
        columns + 2 * Grid->frameWidth() + (scrolls ? Grid->verticalScrollBar()->sizeHint().width() : 0);
    const int width = std::max(CFormWidth, gridWidth);
    int y = 0;
    ColorPanel->setGeometry(0, y, width, CColorPanelHeight);
    y += CColorPanelHeight;
    Grid->setGeometry(0, y, width, gridHeight);
    y += gridHeight;
    GroupBox1->setGeometry(4, y, width - 8, CGroupBoxHeight);
    y += CGroupBoxHeight;
    BottomPanel->setGeometry(0, y, width, CBottomPanelHeight);
    y += CBottomPanelHeight;
    CaptionPanel->setGeometry(0, 0, width, CCaptionHeight);
    setFixedSize(width, y);
}

std::string TFormClockAlarm::GetCell(int column, int row) const {
    if (row == 0) {
        const QTableWidgetItem* header = Grid->horizontalHeaderItem(column);
        return header ? header->text().toStdString() : std::string();
    }
    const QTableWidgetItem* item = Grid->item(row - 1, column);
    return item ? item->text().toStdString() : std::string();
}

void TFormClockAlarm::SetCell(int column, int row, const std::string& text) {
    if (row < 1 || row > Grid->rowCount() || column < 0 || column >= Grid->columnCount()) return;
    if (QTableWidgetItem* item = Grid->item(row - 1, column)) item->setText(QString::fromStdString(text));
}

bool TFormClockAlarm::GridSelectCell(int column, int row) {
    if (row < 1 || row > Grid->rowCount()) return true;
    if (column != CAlarmColumn && column != CRefAlarmColumn) return column != CChannelColumn;
    const TClockAlarmItem item = Defs.GetItem(row);
    if (item.Channel == 0) return false;
    const bool flag = !(column == CAlarmColumn ? item.Alarm : item.RefAlarm);
    if (column == CAlarmColumn)
        Defs.SetAlarm(row, flag);
    else
        Defs.SetRefAlarm(row, flag);
    SetCell(column, row, YesNo(flag));
    return false;
}

void TFormClockAlarm::GridMouseMove(const QPoint& pos) {
    const QModelIndex index = Grid->indexAt(pos);
    std::string hint;
    if (index.isValid() && index.column() == CChannelColumn) hint = Defs.GetItem(index.row() + 1).Name;
    const QString text = QString::fromStdString(hint);
    if (text == Grid->toolTip()) return;
    Grid->setToolTip(text);
    // A changed hint replaces the one on screen at once.
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(Grid->viewport()->mapToGlobal(pos), text, Grid->viewport());
}

bool TFormClockAlarm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Grid->viewport()) {
        if (event->type() == QEvent::MouseMove)
            GridMouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
        else if (event->type() == QEvent::ToolTip)
            return Grid->toolTip().isEmpty();
    }
    return QDialog::eventFilter(watched, event);
}

void TFormClockAlarm::btnOkClick() {
    CommitAlarmGridEditor(Grid);
    const std::string caption = windowTitle().toStdString();
    bool ok = true;
    for (int row = 1; row <= Grid->rowCount() && ok; ++row) {
        double freq = 0.0;
        double eps = 0.0;
        ok = ReadAlarmNumber(GetCell(CFreqColumn, row), ClockAlarmFreqField(row),
                             "Invalid floating point input ", "Frequency out of range (4kHz ... 130 MHz)",
                             caption, freq);
        if (!ok) break;
        Defs.SetFreq(row, freq);
        ok = ReadAlarmNumber(GetCell(CEpsColumn, row), ClockAlarmMarginField(row),
                             "Invalid floating point input ", "", caption, eps);
        if (!ok) break;
        Defs.SetEps(row, eps);
        Defs.SetAlarm(row, GetCell(CAlarmColumn, row) == "Yes");
        Defs.SetRefAlarm(row, GetCell(CRefAlarmColumn, row) == "Yes");
    }
    if (ReadAlarmInteger(RepeatCountInput, CRepeatCountField, Defs.Repeat, caption))
        ok = ReadAlarmInteger(IdleTimeInput, CIdleTimeField, Defs.Idle, caption) && ok;
    else
        ok = false;
    Defs.LogAlarm = cbAddLog->isChecked();
    if (ok) accept();
}
