/*
 * Shows and edits the RSX frequencies of a counter session's channels in a grid that works on
 * EditedSettings, a copy of the session's values. SetSession fills the copy and the grid. A
 * finished cell edit travels from itemChanged through GridItemChanged to GridEditEnd, which checks
 * the text, stores the number and refreshes the factor cell. OkBtnClick then checks the
 * frequencies as pairs before it accepts the dialog, and GetRSXSettings hands out the copy only
 * after that. Grid rows are counted from 1 here, so Grid and Channels are indexed with row - 1.
 * FFilling marks cell changes made by the program, which must not be taken for user input.
 */
#include "config/ui/RSX_SettingsForm.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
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
// Least widths in pixels, 450 in all. FitSize starts from them again on each call, so a column
// widened by a long number can shrink back to its value here.
constexpr std::array<int, 4> CColumnWidths = {20, 160, 160, 110};

// Each line edit opened on a frequency cell gets the dialog as its key filter.
class TRSXCellDelegate : public QStyledItemDelegate {
public:
    // The form is the delegate's parent and deletes it, because QTableWidget takes no ownership of
    // a delegate.
    explicit TRSXCellDelegate(TFormRSX& form) : QStyledItemDelegate(&form), FForm(form) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (editor) editor->installEventFilter(&FForm);
        return editor;
    }

    // Draws the cell completely itself, without the base class, so every state that should be
    // visible has to be handled here. The colour of column 0 depends on Active and on the session,
    // neither of which is kept in the grid items.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const int col = index.column();
        const int row = index.row() + 1;
        QColor fill = Qt::white;
        QColor text = Qt::black;
        if (col == 0) {
            // Valid for each grid row because SetSession limits the row count to RSXChannelCount.
            // Channels counts from 0, while GetColor below gets the channel number counted from 1.
            const TRSXChannel& entry = FForm.EditedSettings.Channels[static_cast<std::size_t>(row - 1)];
            if (entry.Active && FForm.Session) {
                const std::int32_t color = FForm.Session->Channels.GetColor(row);
                fill = ColorToQColor(color);
                text = ColorToQColor(ContrastColor(color));
            } else {
                fill = ColorToQColor(0xC0C0C0);
                text = ColorToQColor(0x808080);
            }
        } else if (col == 3) {
            fill = ColorToQColor(0xD3D3D3);
        } else if (option.state & QStyle::State_Selected) {
            fill = option.palette.color(QPalette::Highlight);
            text = option.palette.color(QPalette::HighlightedText);
        }
        painter->save();
        painter->fillRect(option.rect, fill);
        painter->setPen(text);
        // Keeps the text 3 pixels off both sides. FitSize adds 16 pixels to the measured text,
        // which covers this inset.
        const QRect area = option.rect.adjusted(3, 0, -3, 0);
        const Qt::Alignment align = (col == 0 ? Qt::AlignHCenter : Qt::AlignRight) | Qt::AlignVCenter;
        painter->drawText(area, static_cast<int>(align), index.data().toString());
        painter->restore();
    }

private:
    TFormRSX& FForm;
};

} // namespace

TFormRSX::TFormRSX(QWidget* parent) : QDialog(parent) {
    setObjectName("FormRSX");
    setWindowTitle("RSX Settings");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    ColorPanel = new QWidget(this);
    ColorPanel->setObjectName("ColorPanel");
    ColorPanel->setFixedHeight(CColorPanelHeight);
    FillPanel(*ColorPanel, CRSXColor);
    layout->addWidget(ColorPanel);

    Grid = new QTableWidget(0, 4, this);
    Grid->setObjectName("Grid");
    Grid->setHorizontalHeaderLabels({"Ch", "Nominal Frequency [Hz]", "LO Frequency [Hz]", "Factor"});
    Grid->verticalHeader()->hide();
    Grid->verticalHeader()->setDefaultSectionSize(CRowHeight);
    Grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    for (int c = 0; c < 4; ++c)
        Grid->setColumnWidth(c, CColumnWidths[static_cast<std::size_t>(c)]);
    Grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Grid->setSelectionMode(QAbstractItemView::ContiguousSelection);
    Grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::AnyKeyPressed);
    Grid->setItemDelegate(new TRSXCellDelegate(*this));
    layout->addWidget(Grid);
    // itemChanged is also emitted when the program sets a text or flags. GridItemChanged sorts
    // those calls out by FFilling.
    connect(Grid, &QTableWidget::itemChanged, this,
            [this](QTableWidgetItem* item) { GridItemChanged(item); });

    auto* bottom = new QWidget(this);
    bottom->setObjectName("BottomPanel");
    bottom->setFixedHeight(CBottomHeight);
    auto* row = new QHBoxLayout(bottom);
    row->setContentsMargins(6, 6, 6, 6);
    PanelRSX = new QLabel("High Resolution", bottom);
    PanelRSX->setObjectName("PanelRSX");
    PanelRSX->setAlignment(Qt::AlignCenter);
    PanelRSX->setMinimumWidth(120);
    FillPanel(*PanelRSX, CRSXColor);
    OkBtn = new QPushButton("Ok", bottom);
    OkBtn->setObjectName("OkBtn");
    // With default and auto-default off for both buttons, Enter in the dialog presses neither of
    // them, so ending a cell edit cannot close the form.
    OkBtn->setDefault(false);
    OkBtn->setAutoDefault(false);
    CancelBtn = new QPushButton("Cancel", bottom);
    CancelBtn->setObjectName("CancelBtn");
    CancelBtn->setAutoDefault(false);
    row->addWidget(PanelRSX);
    row->addStretch(1);
    row->addWidget(OkBtn);
    row->addWidget(CancelBtn);
    layout->addWidget(bottom);
    connect(OkBtn, &QPushButton::clicked, this, [this] { OkBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

// The field name becomes part of the error text, for example "LO Frequency [Hz] of channel 3". The
// bounds handed to the number reader are 0 and infinity.
TNumberField TFormRSX::FrequencyField(int col, int row) {
    return {std::string(col == 1 ? "Nominal Frequency [Hz]" : "LO Frequency [Hz]") + " of channel " +
                std::to_string(row),
            0.0, std::numeric_limits<double>::infinity()};
}

// Null when no session is set or when the session is of another kind. SetSession then shows no
// rows.
TOVNSessionItem* TFormRSX::Counter() const {
    return dynamic_cast<TOVNSessionItem*>(Session);
}

// Zero stands for "not set" throughout this form, which is why it is shown as an empty cell and
// why an emptied cell is stored as 0.
std::string TFormRSX::ValueText(double value, const TFormatSettings& format) {
    if (value == 0.0) return std::string();
    return FixedGridText(value, 12, format, true);
}

// Prepares the form for another opening. The result goes back to Rejected first, so that an
// earlier "Ok" does not make GetRSXSettings return the new, unconfirmed values.
void TFormRSX::SetSession(TSessionItem* session) {
    Session = session;
    setResult(QDialog::Rejected);
    EditCol = 0;
    EditRow = 0;
    EditedSettings.Clear();
    EditedSettings.FormatSettings = LogNumberFormat();
    TOVNSessionItem* counter = Counter();
    std::string caption = session ? SessionCaptionPrefix(*session) : std::string("[]");
    setWindowTitle(QString::fromStdString(caption + " PHM High Resolution Channels"));
    if (counter) {
        // Copies all RSXChannelCount channels even when the grid shows fewer rows, so the values
        // of channels without a row are still in the record that is handed back.
        for (std::int32_t n = 1; n <= RSXChannelCount; ++n)
            counter->GetRSXChannelSettings(n, EditedSettings.Channels[static_cast<std::size_t>(n - 1)]);
    }
    std::int32_t rows = counter && counter->PHM_DM ? counter->PHM_DM->GetChannelCount() : 0;
    // The count comes from the data manager, but Channels is indexed by row, so it must stay
    // within 0 to RSXChannelCount.
    rows = std::clamp(rows, 0, RSXChannelCount);

    // Without this flag, setting up the cells would run GridEditEnd for half-filled rows.
    FFilling = true;
    Grid->setRowCount(rows);
    for (int r = 1; r <= rows; ++r) {
        auto* number = new QTableWidgetItem(QString::number(r));
        // Enabled but neither selectable nor editable, so the channel number cannot be
        // overwritten.
        number->setFlags(Qt::ItemIsEnabled);
        Grid->setItem(r - 1, 0, number);
        for (int c = 1; c <= 2; ++c) {
            auto* cell = new QTableWidgetItem();
            cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
            Grid->setItem(r - 1, c, cell);
        }
        // The factor follows from the two frequencies.
        auto* factor = new QTableWidgetItem();
        factor->setFlags(Qt::NoItemFlags);
        Grid->setItem(r - 1, 3, factor);
        ShowEntry(r);
    }
    FFilling = false;

    // Has to follow the filling, because the widths are measured from the cell texts.
    FitSize();
}

// Sizes columns, grid and dialog to the contents, since the grid has no scroll bars and anything
// beyond its edge could not be reached. It runs after filling and after each accepted edit.
void TFormRSX::FitSize() {
    // The widths given are the least; twelve decimals with grouping need more in most fonts.
    Grid->ensurePolished();
    const QFontMetrics metrics(Grid->viewport()->font());
    const int frame = 2 * Grid->frameWidth();
    int gridWidth = frame;
    for (int col = 0; col < 4; ++col) {
        int width = CColumnWidths[static_cast<std::size_t>(col)];
        for (int row = 1; row <= Grid->rowCount(); ++row)
            width =
                std::max(width, metrics.horizontalAdvance(QString::fromStdString(CellText(col, row))) + 16);
        Grid->setColumnWidth(col, width);
        gridWidth += width;
    }
    // The header, the rows and the frame on both sides. Four rows, for example, add 4 * 24 = 96
    // pixels.
    const int gridHeight =
        Grid->horizontalHeader()->sizeHint().height() + Grid->rowCount() * CRowHeight + frame;
    Grid->setFixedSize(gridWidth, gridHeight);
    const int height = gridHeight + CColorPanelHeight + CBottomHeight;
    if (this->height() != height || width() != gridWidth) setFixedSize(gridWidth, height);
}

// The nominal frequency decides for the whole row: if it is 0, the LO and factor cells stay empty
// too.
void TFormRSX::ShowEntry(int row) {
    const TRSXChannel& entry = EditedSettings.Channels[static_cast<std::size_t>(row - 1)];
    const TFormatSettings& format = WindowNumberFormat();
    const bool shown = entry.NominalFrequency != 0.0;
    SetCell(1, row, shown ? ValueText(entry.NominalFrequency, format) : std::string());
    SetCell(2, row, shown ? ValueText(entry.LOFrequency, format) : std::string());
    SetCell(3, row, shown ? ValueText(static_cast<double>(entry.Factor), format) : std::string());
}

std::string TFormRSX::CellText(int col, int row) const {
    const QTableWidgetItem* item = Grid->item(row - 1, col);
    return item ? item->text().toStdString() : std::string();
}

// Writes a cell without starting an edit. The former state of FFilling is restored instead of set
// to false, because ShowEntry calls this while SetSession is still filling and the guard must last
// until the end.
void TFormRSX::SetCell(int col, int row, const std::string& text) {
    QTableWidgetItem* item = Grid->item(row - 1, col);
    if (!item) return;
    const bool filling = FFilling;
    FFilling = true;
    item->setText(QString::fromStdString(text));
    FFilling = filling;
}

// Lets user changes in the two frequency columns through and notes the cell in EditCol and
// EditRow, which GridEditEnd takes as its input.
void TFormRSX::GridItemChanged(QTableWidgetItem* item) {
    if (FFilling || !item || item->column() < 1 || item->column() > 2) return;
    EditCol = item->column();
    EditRow = item->row() + 1;
    GridEditEnd();
}

// Checks and stores the cell named by EditCol and EditRow. Both are reset before the work starts,
// so no path out of here leaves an edit pending.
void TFormRSX::GridEditEnd() {
    if (EditRow < 1 || EditRow > Grid->rowCount() || EditCol < 1 || EditCol > 2) {
        EditCol = EditRow = 0;
        return;
    }
    const int col = EditCol;
    const int row = EditRow;
    EditCol = EditRow = 0;
    TRSXChannel& entry = EditedSettings.Channels[static_cast<std::size_t>(row - 1)];
    double& target = col == 1 ? entry.NominalFrequency : entry.LOFrequency;
    const std::string typed = CellText(col, row);
    double value = 0.0;
    const TNumberField field = FrequencyField(col, row);
    // Blank text skips the number reader and counts as taken with value 0.0, which is how the user
    // removes a frequency.
    const TTypedNumber read = Trim(typed).empty()
                                  ? TTypedNumber::Taken
                                  : ReadTypedNumber(typed, field, WindowNumberFormat(), value);
    if (read != TTypedNumber::Taken) {
        // Typed text never leaves the dialog unchecked: the cell gets its value back.
        TDebugConf::DebugLogError(CUserInput, "TFormRSX.GridEditEnd channel=" + std::to_string(row) +
                                                  ", col=" + std::to_string(col) + ": invalid " + typed);
        // The target has not been written yet, so it still holds the last accepted value to put
        // back.
        SetCell(col, row, ValueText(target, WindowNumberFormat()));
        std::string message;
        if (read == TTypedNumber::NoNumber)
            message = "Invalid floating point input " + typed + "\n" +
                      TypedNumberTakes(field, WindowNumberFormat());
        else
            ParseTypedNumber(typed, field, WindowNumberFormat(), value, message);
        ShowErrorBox(message, windowTitle().toStdString());
        return;
    }
    target = value;
    // Writes the number back in the form's own format: a typed "1e7" is replaced by ten million
    // with twelve decimals.
    SetCell(col, row, ValueText(value, WindowNumberFormat()));
    // A factor needs both frequencies. While one is missing, its cell stays empty.
    if (entry.NominalFrequency != 0.0 && entry.LOFrequency != 0.0) {
        entry.CalcFactor();
        SetCell(3, row, ValueText(static_cast<double>(entry.Factor), WindowNumberFormat()));
    } else {
        SetCell(3, row, std::string());
    }
    TDebugConf::DebugLog(CUserInput, "TFormRSX.GridEditEnd channel=" + std::to_string(row) +
                                         ", col=" + std::to_string(col) + ": " + typed);
    // The new number may be wider or narrower than the one before.
    FitSize();
    Grid->viewport()->update();
}

// Commits an open cell editor first, so that its text takes part in the checks. A channel with no
// frequency is made inactive. If one of the two is missing, an active channel is an error, while
// an inactive one loses the other value as well. With both given, nominal must be larger than LO,
// active or not: 10000000 with 9999000 passes, 10000000 twice does not. The first error ends the
// loop and keeps the dialog open.
void TFormRSX::OkBtnClick() {
    CommitCellEditor(*Grid);
    std::string error;
    for (TRSXChannel& entry : EditedSettings.Channels) {
        const bool hasNominal = entry.NominalFrequency != 0.0;
        const bool hasLO = entry.LOFrequency != 0.0;
        if (!hasNominal && !hasLO) {
            entry.Active = false;
        } else if (!hasNominal) {
            if (entry.Active)
                error = "Nominal Frequency missing";
            else
                entry.LOFrequency = 0.0;
        } else if (!hasLO) {
            if (entry.Active)
                error = "LO Frequency missing";
            else
                entry.NominalFrequency = 0.0;
        } else if (entry.NominalFrequency <= entry.LOFrequency) {
            error = "LO Frequency too large";
        }
        if (!error.empty()) break;
    }
    if (!error.empty()) {
        TDebugConf::DebugLogError(CUserInput, "TFormRSX.OkBtnClick failed " + error);
        ShowInfoBox(error, windowTitle().toStdString());
        setResult(QDialog::Rejected);
        return;
    }
    TDebugConf::DebugLog(CUserInput, "TFormRSX.OkBtnClick " + EditedSettings.ToText());
    accept();
}

// The parameter hides QDialog::result(), hence the explicit this.
void TFormRSX::GetRSXSettings(TRSXSettings& result) const {
    result = EditedSettings;
    if (this->result() != QDialog::Accepted) result.Clear();
}

// Sees the keys of the cell editors on which the delegate installed the form as filter. Point and
// comma both enter the decimal separator of the window format: if that is a comma, typing "1.5"
// gives "1,5". Returning true stops the original key, which would otherwise be entered as well.
bool TFormRSX::eventFilter(QObject* watched, QEvent* event) {
    auto* editor = qobject_cast<QLineEdit*>(watched);
    if (!editor || event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    // Keys without text, such as the arrows, and Ctrl shortcuts go on to the editor unchanged.
    if (text.isEmpty() || (key->modifiers() & Qt::ControlModifier)) return false;
    const QChar c = text.at(0);
    if (c == '.' || c == ',') {
        editor->insert(QString(QChar(WindowNumberFormat().DecimalSeparator)));
        return true;
    }
    // Every other key reaches the cell: a letter of "1e7" is part of the number,
    // and text that is no number is named when the edit ends, never dropped.
    return false;
}
