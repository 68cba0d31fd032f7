/*
 * Builds a fixed-size dialog with one grid row per sensor signal and lets the user edit the Min
 * and Max texts, toggle the warning and set the alarm options. SetSession must run first: it
 * copies the source into Entries and writes the same rows to the grid. A click on a warning
 * changes both at once, while typed numbers stay in the cells until Ok parses them back into
 * Entries. Only when all input is valid does Ok accept the dialog, after which the caller fetches
 * the results with GetRange and GetOptions.
 */
#include "notify/ui/SensorRangeForm.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

#include "components/OVN_Colors.h"
#include "core/QTR_Messages.h"

namespace {

constexpr int CFormWidth = 235;
constexpr int CColorPanelHeight = 8;
constexpr int CRowHeight = 24;
constexpr int CPanel1Height = 159;
constexpr int CChannelColumn = 0;
constexpr int CMinColumn = 2;
constexpr int CMaxColumn = 3;
constexpr int CWarningColumn = 4;

// Neither selectable nor editable; the warning cell has these flags too, as it changes by a click
// in GridSelectCell and not by typing.
constexpr Qt::ItemFlags CFixedCell = Qt::ItemIsEnabled;
constexpr Qt::ItemFlags CEditCell = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;

// A cell shows the number and its unit with a space between, such as "5 bar" for 5 and "bar". Ok
// therefore passes the unit along when it parses the text.
std::string RangeText(double value, const std::string& unit, const TFormatSettings& format) {
    return FloatToGeneralText(value, format.DecimalSeparator) + " " + unit;
}

} // namespace

TFormSensorRange::TFormSensorRange(QWidget* parent) : QDialog(parent) {
    setObjectName("FormSensorRange");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(QFont("Tahoma", 8));
    setWindowTitle("Sensor Warnings");

    ColorPanel = new QWidget(this);
    ColorPanel->setObjectName("ColorPanel");

    Grid = CreateAlarmGrid(this, {"Ch", "Signal", "Min", "Max", "Warning"}, {24, 110, 50, 50, 50}, CRowHeight,
                           CRowHeight);
    // FitHeight makes the grid tall enough for every row, so there is nothing to scroll.
    Grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The delegate asks for colours by signal number, counted from 1. The lambda looks into
    // Entries on each call, so a new session needs no new delegate, and a number outside the list
    // gives colour 0 instead of an access past the end.
    Grid->setItemDelegate(new TAlarmGridDelegate(
        [this](int signal) {
            return signal >= 1 && signal <= GetRangeCount()
                       ? Entries[static_cast<std::size_t>(signal - 1)].Color
                       : TColor(0);
        },
        CWarningColumn, Grid));
    // Qt counts rows from 0 without the heading; this class counts the heading as row 0, hence the
    // + 1 and the swapped arguments.
    connect(Grid, &QTableWidget::cellClicked, this,
            [this](int row, int column) { GridSelectCell(column, row + 1); });

    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    auto* layout = new QVBoxLayout(Panel1);
    layout->setContentsMargins(8, 8, 8, 8);
    const TAlarmOptionInputs inputs = CreateAlarmOptionInputs(Panel1, layout);
    RepeatCountInput = inputs.RepeatCountInput;
    IdleTimeInput = inputs.IdleTimeInput;
    cbAddLog = inputs.cbAddLog;
    layout->addWidget(CreateAlarmLine(Panel1));
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btnOk = new QPushButton("Ok", Panel1);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton("Cancel", Panel1);
    btnCancel->setObjectName("btnCancel");
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addStretch(1);
    layout->addLayout(buttons);
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    Grid->setRowCount(0);
    FitHeight();
}

void TFormSensorRange::SetSession(const TSensorRangeSource& source) {
    setWindowTitle(QString::fromStdString(AlarmCaption(source.Session.Index, "Sensor Warnings")));
    FillAlarmPanel(ColorPanel, ColorToQColor(source.Session.Color, palette()));
    // Without a device no ranges of an earlier session may stay behind, as Ok
    // would hand them to this one.
    Entries.clear();
    const TFormatSettings& format = AlarmFormatSettings();
    // Entries and the grid get the same number of rows, at most CAlarmGridMaxRows; signals beyond
    // that are dropped. The other methods rely on this match when they use one row number for
    // both.
    const std::size_t count =
        source.HasDevice ? std::min<std::size_t>(source.Signals.size(), CAlarmGridMaxRows) : 0;
    Grid->setRowCount(static_cast<int>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const TSensorRangeSignal& signal = source.Signals[i];
        Entries.push_back(
            TSensorRangeEntry{signal.Color, signal.Unit, signal.Min, signal.Max, signal.Warning});
        const int row = static_cast<int>(i);
        SetAlarmCell(Grid, row, CChannelColumn, std::to_string(i + 1), CFixedCell);
        SetAlarmCell(Grid, row, 1, signal.KindName, CFixedCell);
        SetAlarmCell(Grid, row, CMinColumn, RangeText(signal.Min, signal.Unit, format), CEditCell);
        SetAlarmCell(Grid, row, CMaxColumn, RangeText(signal.Max, signal.Unit, format), CEditCell);
        SetAlarmCell(Grid, row, CWarningColumn, YesNo(signal.Warning), CFixedCell);
    }
    RepeatCount = source.RepeatCount;
    IdleMinutes = source.IdleMinutes;
    RepeatCountInput->setText(QString::number(RepeatCount));
    IdleTimeInput->setText(QString::number(IdleMinutes));
    cbAddLog->setChecked(source.LogAlarms);
    FitHeight();
}

// Stacks the colour panel, grid and options panel and fixes the window to their sum, so it must
// run again whenever the row count changes. The + 1 is the heading: three signals give 4 * 24 = 96
// pixels of grid and 8 + 96 + 159 = 263 in all, plus twice the grid's frame width.
void TFormSensorRange::FitHeight() {
    int columns = 0;
    for (int c = 0; c < Grid->columnCount(); ++c)
        columns += Grid->columnWidth(c);
    // The columns are wider than the form as designed; the form grows so none is cut.
    const int width = std::max(CFormWidth, columns + 2 * Grid->frameWidth());
    const int gridHeight = (Grid->rowCount() + 1) * CRowHeight + 2 * Grid->frameWidth();
    ColorPanel->setGeometry(0, 0, width, CColorPanelHeight);
    Grid->setGeometry(0, CColorPanelHeight, width, gridHeight);
    Panel1->setGeometry(0, CColorPanelHeight + gridHeight, width, CPanel1Height);
    setFixedSize(width, CColorPanelHeight + gridHeight + CPanel1Height);
}

// Signals count from 1. For a number outside the list the result is false and the outputs keep
// what the caller had in them.
bool TFormSensorRange::GetRange(std::int32_t signal, double& min, double& max, bool& warning) const {
    if (signal < 1 || signal > GetRangeCount()) return false;
    const TSensorRangeEntry& entry = Entries[static_cast<std::size_t>(signal - 1)];
    min = entry.Min;
    max = entry.Max;
    warning = entry.Warning;
    return true;
}

// The two numbers are those last stored by SetSession or Ok, not the text now in the inputs,
// whereas the log option is read straight from its check box.
void TFormSensorRange::GetOptions(std::int32_t& repeatCount, std::int32_t& idleMinutes, bool& addLog) const {
    repeatCount = RepeatCount;
    idleMinutes = IdleMinutes;
    addLog = cbAddLog->isChecked();
}

// Row 0 is the heading and signals start at row 1. A cell without an item reads as empty text.
std::string TFormSensorRange::GetCell(int column, int row) const {
    if (row == 0) {
        const QTableWidgetItem* header = Grid->horizontalHeaderItem(column);
        return header ? header->text().toStdString() : std::string();
    }
    const QTableWidgetItem* item = Grid->item(row - 1, column);
    return item ? item->text().toStdString() : std::string();
}

// Changes the shown text only, never Entries; the heading and places outside the grid are ignored.
void TFormSensorRange::SetCell(int column, int row, const std::string& text) {
    if (row < 1 || row > Grid->rowCount() || column < 0 || column >= Grid->columnCount()) return;
    if (QTableWidgetItem* item = Grid->item(row - 1, column)) item->setText(QString::fromStdString(text));
}

// The result tells whether the cell may be edited, which holds for Min and Max only. A click on a
// warning flips the entry and its text together, so "No" becomes "Yes" and Entries follows at
// once.
bool TFormSensorRange::GridSelectCell(int column, int row) {
    if (row < 1 || row > GetRangeCount()) return false;
    if (column == CWarningColumn) {
        TSensorRangeEntry& entry = Entries[static_cast<std::size_t>(row - 1)];
        entry.Warning = !entry.Warning;
        SetCell(column, row, YesNo(entry.Warning));
    }
    return column == CMinColumn || column == CMaxColumn;
}

void TFormSensorRange::btnOkClick() {
    // Text still in an open cell editor is not yet in the grid's item, and GetCell reads the
    // items; without this step the last edit would be missed.
    CommitAlarmGridEditor(Grid);
    const std::string caption = windowTitle().toStdString();
    bool ok = true;
    for (int row = 1; row <= GetRangeCount() && ok; ++row) {
        TSensorRangeEntry& entry = Entries[static_cast<std::size_t>(row - 1)];
        const std::string channel = std::to_string(row);
        for (const int column : {CMinColumn, CMaxColumn}) {
            // The infinite limits leave the number itself unbounded; the only range rule is the
            // comparison of Min with Max below, where equal values pass.
            const TNumberField field{std::string(column == CMinColumn ? "Min" : "Max") + " of channel " +
                                         channel,
                                     -std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::infinity(), false, entry.Unit};
            double value = 0.0;
            ok = ReadAlarmNumber(GetCell(column, row), field,
                                 "Channel " + channel + ": Invalid floating point input = ", "", caption,
                                 value);
            if (!ok) break;
            (column == CMinColumn ? entry.Min : entry.Max) = value;
        }
        if (!ok) break;
        if (entry.Min > entry.Max) {
            const char defaultSeparator = DefaultFormatSettings().DecimalSeparator;
            ShowErrorBox("Channel " + std::to_string(row) + ": Min(" +
                             FloatToGeneralText(entry.Min, defaultSeparator) + ") > Max(" +
                             FloatToGeneralText(entry.Max, defaultSeparator) + ")",
                         caption);
            ok = false;
            break;
        }
        // The cell's text decides here, so a warning set through SetCell counts as well; any text
        // other than "Yes" means off.
        entry.Warning = GetCell(CWarningColumn, row) == "Yes";
    }
    // The idle time is read only once the repeat count is valid. The trailing && ok keeps a
    // failure from the rows, so good options alone cannot close the dialog.
    if (ReadAlarmInteger(RepeatCountInput, CRepeatCountField, RepeatCount, caption))
        ok = ReadAlarmInteger(IdleTimeInput, CIdleTimeField, IdleMinutes, caption) && ok;
    else
        ok = false;
    if (ok) accept();
}
