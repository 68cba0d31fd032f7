/*
 * Edits one number per channel in a four-column table and hands the numbers back through Items
 * once Ok has accepted them all. SetMode fixes the titles, the widths and whether editing starts
 * unlocked; SetSession then loads data according to Mode, so the mode has to be set first. What
 * the user types lives only as cell text until btnOkClick turns it into numbers. Editable, the
 * reference row and the RSX state together decide which cells take input. EditRow and Busy keep
 * the key handlers and the selection handler from working against each other.
 */
#include "config/ui/NomFreqForm.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

#include "components/OVN_Colors.h"
#include "config/ui/QTR_ConfigGridKit.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "sessions/QTR_CounterSession.h"

namespace {

constexpr TDebugCategory CUserInput = 12;
constexpr int CColorPanelHeight = 8;
constexpr int CBottomHeight = 41;
constexpr int COptionPanelHeight = 25;
constexpr int CMinHeight = 202;
constexpr int CArrowWidth = 36;
// U+2190, the leftwards arrow. In the rows its text only marks that a cell has a button: the
// delegate tests the text for being empty and draws this constant itself.
const QString CArrow = QString(QChar(0x2190));

class TNomFreqDelegate : public QStyledItemDelegate {
public:
    explicit TNomFreqDelegate(TFormNomFreq& form) : QStyledItemDelegate(&form), FForm(form) {}

    // Reads Editable, Mode and the RSX state from the form at each repaint, so a change to them
    // needs a viewport update to show, as ApplyEditable does. RSXActive asks the session each
    // time, so the session must outlive its display here.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const int col = index.column();
        const int row = index.row() + 1;
        const QPalette& palette = option.palette;
        const QColor grey = ColorToQColor(0xD3D3D3);
        painter->save();
        const QRect rect = option.rect;
        if (col == 0) {
            const std::int32_t color = FForm.Items[static_cast<std::size_t>(row - 1)].Color;
            painter->fillRect(rect, ColorToQColor(color, palette));
            painter->setPen(ColorToQColor(ContrastColor(color), palette));
            painter->drawText(rect, Qt::AlignCenter, index.data().toString());
        } else if (col == 2) {
            painter->fillRect(rect, FForm.Editable ? QColor(Qt::white) : grey);
            if (!index.data().toString().isEmpty()) {
                const QRect face = rect.adjusted(5, 4, -4, -3);
                painter->fillRect(face, palette.color(QPalette::Button));
                const QColor shadow = palette.color(QPalette::Dark);
                painter->fillRect(QRect(face.left(), face.bottom() - 1, face.width(), 2), shadow);
                painter->fillRect(QRect(face.right() - 1, face.top(), 2, face.height()), shadow);
                painter->setPen(FForm.Editable ? palette.color(QPalette::ButtonText) : shadow);
                painter->drawText(face, Qt::AlignCenter, CArrow);
            }
        } else {
            const bool rsx = FForm.Mode == 0 && FForm.RSXActive(row);
            // Grey stands for a cell that takes no typing: column 3, the whole table while
            // Editable is off, and an RSX row in mode 0. Only a white cell can take the highlight.
            const bool light = col == 3 || !FForm.Editable || rsx;
            QColor fill = light ? grey : QColor(Qt::white);
            QColor text = Qt::black;
            if (col == 1 && !light && (option.state & QStyle::State_Selected)) {
                fill = palette.color(QPalette::Highlight);
                text = palette.color(QPalette::HighlightedText);
            }
            painter->fillRect(rect, fill);
            if (rsx && col == 1)
                painter->fillRect(QRect(rect.left(), rect.top(), 5, rect.height()),
                                  ColorToQColor(TFormNomFreq::CRSXColor));
            painter->setPen(text);
            painter->drawText(rect.adjusted(3, 0, -3, 0), Qt::AlignRight | Qt::AlignVCenter,
                              index.data().toString());
        }
        painter->restore();
    }

protected:
    // The form gets the editor's events first, since the base class would handle Enter and Escape
    // in its own way and the form's row step and restore would not run.
    bool eventFilter(QObject* object, QEvent* event) override {
        if (FForm.EditorKeyPress(object, event)) return true;
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    TFormNomFreq& FForm;
};

QWidget* OptionPanel(QWidget* parent, const char* name, QCheckBox*& box, const char* boxName,
                     const char* caption) {
    auto* panel = new QWidget(parent);
    panel->setObjectName(name);
    panel->setFixedHeight(COptionPanelHeight);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(8, 2, 8, 2);
    box = new QCheckBox(caption, panel);
    box->setObjectName(boxName);
    row->addWidget(box);
    return panel;
}

} // namespace

// Builds the widgets first and calls SetMode and LayoutForm last, because these two reach into the
// grid, the option panels and the buttons.
TFormNomFreq::TFormNomFreq(QWidget* parent) : QDialog(parent) {
    setObjectName("FormNomFreq");
    setMinimumHeight(CMinHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    ColorPanel = new QWidget(this);
    ColorPanel->setObjectName("ColorPanel");
    ColorPanel->setFixedHeight(CColorPanelHeight);
    ColorPanel->setAutoFillBackground(true);
    layout->addWidget(ColorPanel);

    Grid = new QTableWidget(0, 4, this);
    Grid->setObjectName("Grid");
    Grid->verticalHeader()->hide();
    Grid->verticalHeader()->setDefaultSectionSize(CRowHeight);
    Grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Grid->horizontalHeader()->setSectionsClickable(true);
    Grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Grid->setSelectionMode(QAbstractItemView::SingleSelection);
    Grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::AnyKeyPressed);
    Grid->setItemDelegate(new TNomFreqDelegate(*this));
    Grid->installEventFilter(this);
    layout->addWidget(Grid, 1);
    // Only a click on the arrow copies; Tab, Shift+Tab and the arrow keys
    // only move into its column.
    connect(Grid, &QTableWidget::cellClicked, this,
            [this](int row, int col) { GridClickCell(col, row + 1); });
    // Qt reports row and column from 0, with -1 when no cell is current; the handler takes the
    // column first and a row from 1. setCurrentCell in code raises this signal too, which is why
    // such calls are wrapped in Busy.
    connect(Grid, &QTableWidget::currentCellChanged, this, [this](int row, int col, int, int) {
        if (row >= 0 && col >= 0) GridSelectCell(col, row + 1);
    });
    connect(Grid->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        if (section == 2) CopyCurrentToAll();
    });

    CalibPanel = OptionPanel(this, "CalibPanel", cbUseDeviceCalib, "cbUseDeviceCalib", "Enable Calibration");
    layout->addWidget(CalibPanel);
    connect(cbUseDeviceCalib, &QCheckBox::clicked, this, [this] { cbUseDeviceCalibClick(); });
    ProfiPanel =
        OptionPanel(this, "ProfiPanel", cbAllDevices, "cbAllDevices", "Use definitions for all devices");
    ProfiPanel->hide();
    layout->addWidget(ProfiPanel);

    BottomPanel = new QWidget(this);
    BottomPanel->setObjectName("BottomPanel");
    BottomPanel->setFixedHeight(CBottomHeight);
    btnApply = new QPushButton("Apply  to all channels", BottomPanel);
    btnApply->setObjectName("btnApply");
    btnApply->setAutoDefault(false);
    btnOk = new QPushButton("Ok", BottomPanel);
    btnOk->setObjectName("btnOk");
    btnOk->setAutoDefault(false);
    btnCancel = new QPushButton("Cancel", BottomPanel);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setAutoDefault(false);
    layout->addWidget(BottomPanel);
    connect(btnApply, &QPushButton::clicked, this, [this] { btnApplyClick(); });
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    SetMode(0);
    LayoutForm();
}

TOVNSessionItem* TFormNomFreq::Counter() const {
    return dynamic_cast<TOVNSessionItem*>(Session);
}

// Zero is caught first in either mode, so it reads "0" and not "----". In mode 0 the negated range
// test also sends NaN to "----", because comparisons with NaN are false: 3999 gives "----", 4000
// is formatted. btnOkClick compares cells with this text to spot untouched ones, so both must use
// the same format.
std::string TFormNomFreq::ValueToText(std::int32_t mode, double value, const TFormatSettings& format) {
    if (value == 0.0) return "0";
    if (mode == 0) {
        if (!(value >= CMinFrequency && value <= CMaxFrequency)) return "----";
        return FixedGridText(value, 11, format, true);
    }
    return FixedGridText(value, 3, format, false);
}

bool TFormNomFreq::TextToValue(const std::string& text, const TFormatSettings& format, double& value) {
    const std::string plain = Trim(text);
    if (plain.empty() || plain == "----") {
        value = 0.0;
        return true;
    }
    const TNumberField any{"", -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::infinity()};
    return ReadTypedNumber(plain, any, format, value) == TTypedNumber::Taken;
}

TNumberField TFormNomFreq::ValueField(std::int32_t mode, int row) {
    if (mode == 0)
        return {"Nominal Frequency [Hz] of channel " + std::to_string(row), CMinFrequency, CMaxFrequency};
    return {"Calibration [ns] of channel " + std::to_string(row), -1e9, 1e9};
}

// Leaves Items and the cell texts alone, so SetSession has to follow to fill them for the new
// mode. Calibration values stay locked until cbUseDeviceCalibClick finds its conditions met.
void TFormNomFreq::SetMode(std::int32_t mode) {
    cbUseDeviceCalib->setChecked(false);
    WriteDevice = false;
    Editable = false;
    if (mode != 0 && mode != 1) return;
    const bool nominal = mode == 0;
    setWindowTitle(nominal ? "Nominal Frequencies" : "Calibration Values");
    CalibPanel->setVisible(!nominal);
    Grid->setHorizontalHeaderLabels({"Ch", nominal ? "Nominal Frequency [Hz]" : "Calibration [ns]", CArrow,
                                     nominal ? "Current Frequency Avg. [Hz]" : "Current Offset [ns]"});
    Editable = nominal;
    const int valueWidth = nominal ? 174 : 118;
    Grid->setColumnWidth(0, CRowHeight);
    Grid->setColumnWidth(1, valueWidth);
    Grid->setColumnWidth(2, CArrowWidth);
    Grid->setColumnWidth(3, valueWidth);
    Mode = mode;
    LayoutForm();
}

// Loads Items, creates the cells and then writes the texts, in that order, since SetCellText does
// nothing where a cell has no item. A null session is allowed and shows 24 rows of zeros under the
// prefix "[]".
void TFormNomFreq::SetSession(TSessionItem* session) {
    Session = session;
    setResult(QDialog::Rejected);
    TOVNSessionItem* counter = Counter();
    ReferenceChannel = !(counter && counter->IVC_DM) || TIVC_DataManagement::FirstChannelIsReference;
    EditRow = 0;
    FillPanel(*ColorPanel, session ? session->GetColor() : 0);
    const std::string prefix = session ? SessionCaptionPrefix(*session) : std::string("[]");
    // All 24 entries are reset even when fewer channels are shown, so GetChannelValue returns no
    // leftovers from an earlier session. In mode 1 Value stays 0 here; cbUseDeviceCalibClick fills
    // it further down.
    for (std::int32_t n = 1; n <= 24; ++n) {
        TNomFreqItem& item = Items[static_cast<std::size_t>(n - 1)];
        item = TNomFreqItem{};
        item.Channel = n;
        if (session) {
            // Calibration values belong to the interval-counter channels: show
            // them with the names and colours of the interval-counter views.
            const TOVN_ChannelData& channels = Mode == 1 && counter ? counter->FIVCChannels : session->Channels;
            item.Name = channels.GetName(n);
            item.Color = channels.GetColor(n);
        }
        if (!counter) continue;
        if (Mode == 0) {
            item.Value = counter->GetNomFreq(n);
            item.Current = counter->PHM_DM ? counter->PHM_DM->GetFrequGltt(n) : 0.0;
        } else {
            item.Current = counter->IVC_DM ? counter->IVC_DM->GetCurrentOffset(n) : 0.0;
        }
    }
    std::int32_t count = 0;
    if (Mode == 1) {
        setWindowTitle(QString::fromStdString(prefix + " Calibration Values"));
        if (counter && counter->IVC_DM) count = counter->IVC_DM->GetChannelCount();
        WriteDevice = counter && counter->GetFirmwareVersion() >= 61;
    } else {
        setWindowTitle(QString::fromStdString(prefix + " Nominal Frequencies"));
        if (session && session->GetDataManager()) count = session->GetDataManager()->GetChannelCount();
    }
    // A count that is missing or does not fit Items becomes 24: 0 and 30 both show 24 rows, while
    // 8 shows 8. Row checks against ChannelCount therefore also guard the array.
    ChannelCount = count <= 0 || count > 24 ? 24 : count;

    Grid->clearContents();
    Grid->setRowCount(ChannelCount);
    for (int row = 1; row <= ChannelCount; ++row) {
        for (int col = 0; col < 4; ++col) {
            auto* cell = new QTableWidgetItem();
            cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            Grid->setItem(row - 1, col, cell);
        }
    }
    // Moves the current cell off the first row, which can be the reference and then takes no
    // input. Busy keeps GridSelectCell from running Normalise on cells whose texts are not written
    // yet.
    if (Mode == 1 && ChannelCount > 1 && Grid->currentRow() == 0) {
        Busy = true;
        Grid->setCurrentCell(1, Grid->currentColumn() < 0 ? 1 : Grid->currentColumn());
        Busy = false;
    }
    // setChecked raises no clicked signal, so the handler is called directly. It has to run before
    // the loop below, because the texts in column 1 come from the values it puts into Items.
    cbUseDeviceCalib->setChecked(counter && counter->UseDeviceCalibration);
    if (Mode == 1) cbUseDeviceCalibClick();

    for (int row = 1; row <= ChannelCount; ++row) {
        const TNomFreqItem& item = Items[static_cast<std::size_t>(row - 1)];
        SetCellText(0, row, std::to_string(row));
        SetCellText(1, row, ValueToText(Mode, item.Value, WindowNumberFormat()));
        SetCellText(2, row, IsReferenceRow(row) ? std::string() : CArrow.toStdString());
        double current = item.Current;
        // The offset shown is the one the device would take.
        if (Mode == 1 && counter) counter->CheckCalibrationRange(current);
        SetCellText(3, row, ValueToText(Mode, current, WindowNumberFormat()));
    }
    ApplyEditable();
    LayoutForm();
}

// Works out the window size from the rows shown and places the buttons by hand, as BottomPanel has
// no layout. With 24 channels 12 rows are shown, 12 * 28 = 336 pixels, and the scroll bar's width
// is added to the window so the columns keep theirs. It must run again when the mode, the row
// count or a panel's visibility changes.
void TFormNomFreq::LayoutForm() {
    const int shown = std::min(ChannelCount, CMaxRowsShown);
    const bool scroll = ChannelCount > CMaxRowsShown;
    const int extent = scroll ? style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
    Grid->setVerticalScrollBarPolicy(scroll ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    const int gridHeight = Grid->horizontalHeader()->sizeHint().height() + 4 + shown * CRowHeight;
    Grid->setMinimumHeight(gridHeight);
    int height = gridHeight + CColorPanelHeight + CBottomHeight;
    // isHidden tells whether the panel itself was hidden. isVisible would be false for a child
    // until the dialog is on screen, and the sum would then leave the panel out.
    if (!ProfiPanel->isHidden()) height += COptionPanelHeight;
    if (!CalibPanel->isHidden()) height += COptionPanelHeight;
    const int width = (Mode == 1 ? 304 : 416) + extent;
    const int buttonWidth = 70;
    btnApply->setGeometry(Mode == 1 ? 6 : CArrowWidth, 8, 128, 25);
    btnCancel->setGeometry(width - 6 - buttonWidth, 8, buttonWidth, 25);
    btnOk->setGeometry(width - 12 - 2 * buttonWidth, 8, buttonWidth, 25);
    height = std::max(height, CMinHeight);
    if (this->width() != width || this->height() != height) resize(width, height);
}

double TFormNomFreq::GetChannelValue(std::int32_t channel) const {
    if (channel < 1 || channel > 24) return 0.0;
    return Items[static_cast<std::size_t>(channel - 1)].Value;
}

bool TFormNomFreq::GetAllDevices() const {
    return !ProfiPanel->isHidden() && Mode == 0 && cbAllDevices->isChecked();
}

void TFormNomFreq::SetAllDevices(bool value) {
    cbAllDevices->setChecked(value);
}

void TFormNomFreq::SetProfiMode(bool value) {
    ProfiPanel->setVisible(value);
    LayoutForm();
}

std::string TFormNomFreq::CellText(int col, int row) const {
    const QTableWidgetItem* item = Grid->item(row - 1, col);
    return item ? item->text().toStdString() : std::string();
}

void TFormNomFreq::SetCellText(int col, int row, const std::string& text) {
    QTableWidgetItem* item = Grid->item(row - 1, col);
    if (item) item->setText(QString::fromStdString(text));
}

bool TFormNomFreq::IsReferenceRow(int row) const {
    return Mode == 1 && ReferenceChannel && row == 1;
}

bool TFormNomFreq::RSXActive(int row) const {
    TOVNSessionItem* counter = Counter();
    if (!counter || row < 1 || row > 24) return false;
    TRSXChannel entry;
    counter->GetRSXChannelSettings(row, entry);
    return entry.Active;
}

// Typing, the arrow, the Left key and Apply all go by this test, so a new reason to lock a row
// belongs here.
bool TFormNomFreq::RowEditable(int row) const {
    if (!Editable || row < 1 || row > ChannelCount || IsReferenceRow(row)) return false;
    // The nominal frequency of an RSX channel follows from its RSX settings.
    return !(Mode == 0 && RSXActive(row));
}

// Has to follow a change of Editable or new rows: it turns the form's state into item flags, which
// the view checks before it opens an editor. The repaint is needed as well, since the delegate
// takes its colours from Editable.
void TFormNomFreq::ApplyEditable() {
    for (int row = 1; row <= ChannelCount; ++row) {
        QTableWidgetItem* item = Grid->item(row - 1, 1);
        if (!item) continue;
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (RowEditable(row)) flags |= Qt::ItemIsEditable;
        item->setFlags(flags);
    }
    if (QTableWidgetItem* header = Grid->horizontalHeaderItem(2))
        header->setForeground(Editable ? palette().color(QPalette::ButtonText)
                                       : palette().color(QPalette::Dark));
    Grid->viewport()->update();
}

void TFormNomFreq::Normalise(int row) {
    if (row < 1 || row > ChannelCount) return;
    const std::string text = CellText(1, row);
    double value = 0.0;
    // A frequency out of range would show as "----" and read back as 0: it too
    // is left as typed.
    if (!TextToValue(text, WindowNumberFormat(), value) ||
        (Mode == 0 && value != 0.0 && !(value >= CMinFrequency && value <= CMaxFrequency))) {
        // Left as typed; "Ok" names it.
        TDebugConf::DebugLogError(CUserInput,
                                  "TFormNomFreq invalid input in row " + std::to_string(row) + ": " + text);
        return;
    }
    SetCellText(1, row, ValueToText(Mode, value, WindowNumberFormat()));
}

// Copies the text and not the number, so the value read at Ok has just the digits that column 3
// shows.
void TFormNomFreq::CopyCurrent(int row) {
    if (!RowEditable(row)) return;
    SetCellText(1, row, CellText(3, row));
}

void TFormNomFreq::GridClickCell(int col, int row) {
    if (Busy || row < 1 || row > ChannelCount) return;
    if (Mode == 0 && RSXActive(row)) return;
    if (col == 2) CopyCurrent(row);
}

// Runs after the current cell has moved, so the row to tidy up is often not the new one. EditRow
// holds the row of the last key press in an editor: after typing in row 2 and moving to row 5 of
// the same column, row 2 goes to Normalise. With EditRow at 0 the new row is taken. Clearing
// EditRow keeps one edit from being handled twice.
bool TFormNomFreq::GridSelectCell(int col, int row) {
    if (Busy || row < 1 || row > ChannelCount) return false;
    if (Mode == 0 && RSXActive(row)) return false;
    const bool can = col == 1 && Editable && !IsReferenceRow(row);
    if (can) Normalise(EditRow != 0 ? EditRow : row);
    EditRow = 0;
    return can;
}

void TFormNomFreq::CopyCurrentToAll() {
    if (!Editable) return;
    for (int row = 1; row <= ChannelCount; ++row)
        CopyCurrent(row);
}

void TFormNomFreq::btnApplyClick() {
    const int current = Grid->currentRow() + 1;
    if (current < 1 || current > ChannelCount) return;
    const std::string text = CellText(1, current);
    for (int row = 1; row <= ChannelCount; ++row)
        if (row != current && RowEditable(row)) SetCellText(1, row, text);
}

// Reloads column 1 from the data manager's calibration, so edits typed before the click are
// dropped. Without an interval-counter data manager all values become 0.
void TFormNomFreq::cbUseDeviceCalibClick() {
    if (Mode != 1) return;
    TOVNSessionItem* counter = Counter();
    TChannelValues values{};
    if (counter && counter->IVC_DM) values = counter->IVC_DM->GetCalibration();
    // The tick alone unlocks nothing: the calibration must also have been received, and
    // WriteDevice must be set, which SetSession derives from the firmware version.
    Editable = cbUseDeviceCalib->isChecked() && counter && counter->IVC_DM &&
               counter->IVC_DM->GetCalibrationReceived() && WriteDevice;
    for (std::size_t i = 0; i < Items.size(); ++i)
        Items[i].Value = values[i];
    for (int row = 1; row <= ChannelCount; ++row)
        SetCellText(1, row,
                    ValueToText(Mode, Items[static_cast<std::size_t>(row - 1)].Value, WindowNumberFormat()));
    ApplyEditable();
}

// Takes all rows or none: numbers are gathered in a local array, and Items is written only after
// the last row has passed. The first bad row shows its message and leaves the dialog open with the
// texts as typed.
void TFormNomFreq::btnOkClick() {
    // Puts the text of an open editor into its cell first; the loop reads cells only and would
    // miss it.
    CommitCellEditor(*Grid);
    const std::string caption = windowTitle().toStdString();
    std::array<double, 24> values{};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = Items[i].Value;
    for (int row = 1; row <= ChannelCount; ++row) {
        double& value = values[static_cast<std::size_t>(row - 1)];
        const std::string text = CellText(1, row);
        // An untouched cell keeps its value exactly, beyond the digits shown.
        if (text == ValueToText(Mode, value, WindowNumberFormat())) continue;
        std::string error;
        const TNumberField field = ValueField(Mode, row);
        if (!TextToValue(text, WindowNumberFormat(), value)) {
            error =
                "Invalid floating point input " + text + "\n" + TypedNumberTakes(field, WindowNumberFormat());
        } else if (Mode == 0 && !(value >= CMinFrequency && value <= CMaxFrequency)) {
            // 0 would leave the channel's frequency as it is: never taken for a typed one.
            error = "Frequency out of range (4kHz ... 130 MHz)";
        } else if (Mode == 1 && Counter() && !Counter()->CheckCalibrationRange(value)) {
            error = "Calibration value " + FloatToGeneralText(value, WindowNumberFormat().DecimalSeparator) +
                    " out of range";
        }
        if (!error.empty()) {
            ShowErrorBox(error, caption);
            setResult(QDialog::Rejected);
            return;
        }
    }
    for (std::size_t i = 0; i < values.size(); ++i)
        Items[i].Value = values[i];
    accept();
}

// EditRow is set on each key press, not just for Enter and Escape, so that GridSelectCell still
// knows the typed row after Tab or a click has moved on.
bool TFormNomFreq::EditorKeyPress(QObject* editor, QEvent* event) {
    auto* edit = qobject_cast<QLineEdit*>(editor);
    if (!edit || event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    EditRow = Grid->currentRow() + 1;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The commit must come first: it writes the editor's text into the cell, and KeyEnter
        // reads the cell.
        emit Grid->itemDelegate()->commitData(edit);
        emit Grid->itemDelegate()->closeEditor(edit);
        KeyEnter();
        return true;
    case Qt::Key_Escape:
        // Closes without committing. KeyEscape then puts back the value from Items, which also
        // undoes earlier edits of this row that had already reached the cell.
        emit Grid->itemDelegate()->closeEditor(edit, QAbstractItemDelegate::RevertModelCache);
        KeyEscape();
        return true;
    default:
        break;
    }
    // Every other key reaches the cell: what is no number is named by "Ok",
    // never dropped on the way.
    return false;
}

// EditRow counts from 1 and setCurrentCell from 0, so passing it unchanged means the next row:
// from channel 3, index 3 is channel 4. On the last row the cell stays where it is. Busy holds
// back GridSelectCell, which would otherwise normalise and clear EditRow during the step.
void TFormNomFreq::KeyEnter() {
    Normalise(EditRow);
    if (EditRow >= 1 && EditRow < ChannelCount) {
        Busy = true;
        Grid->setCurrentCell(EditRow, 1);
        Busy = false;
    }
}

void TFormNomFreq::KeyEscape() {
    if (EditRow < 1 || EditRow > ChannelCount) return;
    SetCellText(1, EditRow,
                ValueToText(Mode, Items[static_cast<std::size_t>(EditRow - 1)].Value, WindowNumberFormat()));
}

// Handles keys on the table itself; with an editor open, EditorKeyPress does that work. Returning
// true uses the key up, so Escape restores the row and does not reach the dialog, where it would
// cancel.
bool TFormNomFreq::eventFilter(QObject* watched, QEvent* event) {
    if (watched != Grid || event->type() != QEvent::KeyPress || OpenCellEditor(*Grid))
        return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const int row = Grid->currentRow() + 1;
    switch (key->key()) {
    case Qt::Key_Right:
        return true;
    // In column 1 this does by key what a click on the arrow does; a locked row uses the key up
    // with nothing copied. In another column, false lets the table move the cell as usual.
    case Qt::Key_Left:
        if (Grid->currentColumn() != 1) return false;
        if (RowEditable(row)) {
            CopyCurrent(row);
            TDebugConf::DebugLog(CUserInput, "TFormNomFreq.GridKeyDown Grid geändert: " + CellText(1, row));
        }
        return true;
    case Qt::Key_Escape:
        EditRow = row;
        KeyEscape();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        EditRow = row;
        KeyEnter();
        return true;
    default:
        return QDialog::eventFilter(watched, event);
    }
}
