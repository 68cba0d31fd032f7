/*
 * Defines virtual channels, each with an id, a name, a colour and one factor per real channel, for
 * either the PHM or the IVC set of a session. SetSession copies the chosen set into VirtualTable,
 * Factors and VirtualCount, and SelectRow loads one row into the input fields. ApplyClick checks
 * those fields and stores them in the copies, and OkClick checks the whole list before
 * WriteToSession changes the session, so Cancel leaves the session as it was. Rows and channels
 * are counted from 1, while Factors and the grid cells are indexed from 0. Loading keeps selection
 * changes made by the program from being handled as user clicks.
 */
#include "config/ui/VirtualChannelsForm.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "components/OVN_Channels.h"
#include "components/OVN_Colors.h"
#include "config/ui/QTR_ConfigGridKit.h"
#include "core/App_CommonTypes.h"
#include "core/OVN_Utils.h"
#include "core/QTR_DebugConf.h"
#include "core/UserInput.h"
#include "sessions/QTR_CounterSession.h"

namespace {

const std::string CClass = "TFormVirtualChannels.";
constexpr TDebugCategory CUserInput = 12;
constexpr int CDefaultColWidth = 64;
constexpr int CFactorColWidth = 44;
constexpr int CPaletteCell = 22;

void LogInput(const std::string& text) {
    TDebugConf::DebugLog(CUserInput, CClass + text);
}
void LogRefused(const std::string& text) {
    TDebugConf::DebugLogError(CUserInput, CClass + text);
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

char DecimalSeparator() {
    return DefaultFormatSettings().DecimalSeparator;
}

// Takes its separator from the same settings that VirtualFactorFromText parses with, so a factor
// shown in the grid is in a form that Apply can read.
std::string FactorText(double value) {
    return FloatToGeneralText(value, DecimalSeparator());
}

// The set the dialog edits: the session's own table and description, and its
// data manager's factor rows.
struct TVirtualSet {
    // The pointers lead into the session itself, so writing through them changes it at once. All
    // three are null if the session lacks the requested set, and DataManager can be null on its
    // own.
    TOVN_ChannelData* Table = nullptr;
    std::string* Description = nullptr;
    TDataManagement* DataManager = nullptr;
};

// Chooses the set for the dialog's mode. The PHM set exists for every session, with the data
// manager taken from PHM_DM for a counter session and from GetDataManager otherwise. The IVC set
// exists in counter sessions alone, and any other session gives the empty set, which callers
// recognise by the null Table.
TVirtualSet SetOf(TSessionItem* session, bool isIVC) {
    if (!session) return {};
    if (!isIVC) {
        auto* counter = dynamic_cast<TOVNSessionItem*>(session);
        TDataManagement* dm = counter ? counter->PHM_DM : session->GetDataManager();
        return {&session->VirtualChannels, &session->VirtualDescription, dm};
    }
    auto* counter = dynamic_cast<TOVNSessionItem*>(session);
    if (!counter) return {};
    return {&counter->FIVCVirtualChannels, &counter->FIVCVirtualDescription, counter->IVC_DM};
}

// Returns all zeros when there is no session, or when IVC factors are asked of a session that is
// no counter session.
TVirtualFactors SessionFactors(TSessionItem* session, bool isIVC, std::int32_t row) {
    TVirtualFactors factors{};
    if (!session) return factors;
    if (isIVC) {
        if (auto* counter = dynamic_cast<TOVNSessionItem*>(session))
            counter->GetIVCVirtualFactors(row, factors);
    } else {
        session->GetVirtualFactors(row, factors);
    }
    return factors;
}

// The PHM branch needs a session that is not null. WriteToSession ensures this by returning early
// when SetOf finds no table.
void SetSessionFactors(TSessionItem* session, bool isIVC, std::int32_t row, const TVirtualFactors& factors) {
    if (isIVC) {
        if (auto* counter = dynamic_cast<TOVNSessionItem*>(session))
            counter->SetIVCVirtualFactors(row, factors);
    } else {
        session->SetVirtualFactors(row, factors);
    }
}

// The palette: a click picks the cell's colour, also when it is picked again
// for another virtual channel.
class TColorPalette : public TOVN_Channels {
public:
    explicit TColorPalette(QWidget* owner) : TOVN_Channels(owner) {}
    // Called after the selection has been set, with the channel number counted from 1. It need not
    // be set.
    std::function<void(int channel)> OnPick;

protected:
    // Looks for the cell under the mouse and reports its channel without comparing it with the
    // current selection, so that a second click on the same colour counts as well. Clicks beside
    // the cells, or on a cell without a valid channel number, do nothing.
    void mouseReleaseEvent(QMouseEvent* event) override {
        const QPoint pos = event->position().toPoint();
        for (int row = 0; row < RowCount(); ++row)
            for (int col = 0; col < ColCount(); ++col)
                if (CellRect(col, row).contains(pos)) {
                    const int channel = CellToChannel(col, row);
                    if (channel < 1 || channel > CChannelDataChannels) return;
                    SetSelectedChannel(channel);
                    if (OnPick) OnPick(channel);
                    return;
                }
    }
};

// The number cells of the definitions: a square in the virtual channel's
// colour on white, the number in a readable colour.
class TNumberCellDelegate : public QStyledItemDelegate {
public:
    TNumberCellDelegate(const TFormVirtualChannels& form, QObject* parent)
        : QStyledItemDelegate(parent), FForm(form) {}

    // Takes the number from the row and the colour from the form's working table, not from the
    // grid item. A colour change alone therefore needs a repaint of the viewport, as ApplyClick
    // requests.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const int channel = index.row() + 1;
        const QRect square = ChannelSquareRect(option.rect);
        const TColor color = FForm.GetVirtualTable().GetColor(channel);
        painter->save();
        painter->fillRect(option.rect, Qt::white);
        painter->fillRect(square, ColorToQColor(color));
        QFont font = option.font;
        // pointSize() is -1 for a font whose size was set in pixels, so 9 is used then. The lower
        // limit of 1 below is there because Qt refuses point sizes of 0 or less.
        const int size = font.pointSize() > 0 ? font.pointSize() : 9;
        font.setPointSize(std::max(1, ChannelNumberFontSize(size)));
        painter->setFont(font);
        painter->setPen(ColorToQColor(ContrastTextColor(color)));
        painter->drawText(square, Qt::AlignCenter, QString::number(channel));
        painter->restore();
    }

private:
    const TFormVirtualChannels& FForm;
};

QTableWidgetItem* Cell(const QString& text, bool editable) {
    auto* item = new QTableWidgetItem(text);
    if (!editable) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

} // namespace

// Joins the factors of the real channels, each followed by a semicolon: 1, 0 and 2 with realCount
// 3 give "1;0;2;". The text is more than display, because CheckDefinitions compares it with
// ZeroText and WriteToSession uses it to find changes. The count is limited to the size of the
// factor rows.
std::string VirtualFactorsToText(const TVirtualFactors& factors, std::int32_t realCount) {
    const std::int32_t n = std::clamp<std::int32_t>(realCount, 0, MaxChannels);
    std::string text;
    for (std::int32_t c = 0; c < n; ++c)
        text += FactorText(factors[static_cast<std::size_t>(c)]) + ";";
    return text;
}

// Reads one factor cell. Blank text is accepted as 0, meaning that the real channel does not
// contribute, and negative factors are allowed. On refusal value stays 0 and message holds the
// reason, in which realChannel names the cell.
bool VirtualFactorFromText(const std::string& text, std::int32_t realChannel, double& value,
                           std::string& message) {
    value = 0.0;
    if (Trim(text).empty()) return true;
    const TNumberField field{"Factor of real channel " + std::to_string(realChannel),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::infinity()};
    double read = 0.0;
    if (!ParseTypedNumber(text, field, DefaultFormatSettings(), read, message)) return false;
    // "-0" is no factor either, and must show as the zero row does.
    value = read == 0 ? 0.0 : read;
    return true;
}

TFormVirtualChannels::TFormVirtualChannels(QWidget* parent) : QDialog(parent) {
    setObjectName("FormVirtualChannels");
    setWindowTitle("Virtual PHM Channels");
    BuildForm();
}

// Builds the widgets and connects them, once per form. What depends on the session, such as the
// rows of DefGrid and the columns of FactorGrid, is left to SetSession.
void TFormVirtualChannels::BuildForm() {
    auto* main = new QVBoxLayout(this);

    auto* descRow = new QHBoxLayout();
    auto* descLabel = new QLabel("Description", this);
    DescriptionInput = new QLineEdit(this);
    DescriptionInput->setObjectName("DescriptionInput");
    descLabel->setBuddy(DescriptionInput);
    descRow->addWidget(descLabel);
    descRow->addWidget(DescriptionInput, 1);
    main->addLayout(descRow);

    auto* defs = new QGroupBox("Definitions", this);
    defs->setObjectName("GroupDefinitions");
    auto* defsLayout = new QHBoxLayout(defs);
    DefGrid = new QTableWidget(0, 4, defs);
    DefGrid->setObjectName("DefGrid");
    DefGrid->setHorizontalHeaderLabels({"Ch", "Id", "Name", "Real channel factors"});
    DefGrid->verticalHeader()->hide();
    DefGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    DefGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    // The list is read-only. Changes go through the input fields below it and reach the list with
    // Apply.
    DefGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DefGrid->setColumnWidth(0, DefGrid->verticalHeader()->defaultSectionSize());
    DefGrid->setColumnWidth(1, CDefaultColWidth);
    DefGrid->setColumnWidth(2, CDefaultColWidth * 2);
    DefGrid->setColumnWidth(3, 4 * CDefaultColWidth);
    DefGrid->horizontalHeader()->setStretchLastSection(true);
    DefGrid->setItemDelegateForColumn(0, new TNumberCellDelegate(*this, DefGrid));
    DefGrid->setMinimumSize(520, 180);
    defsLayout->addWidget(DefGrid, 1);
    auto* defButtons = new QVBoxLayout();
    AddBtn = new QPushButton("Add", defs);
    AddBtn->setObjectName("AddBtn");
    DeleteBtn = new QPushButton("Delete", defs);
    DeleteBtn->setObjectName("DeleteBtn");
    defButtons->addWidget(AddBtn);
    defButtons->addWidget(DeleteBtn);
    defButtons->addStretch(1);
    defsLayout->addLayout(defButtons);
    main->addWidget(defs, 1);

    auto* define = new QGroupBox("Define virtual channel", this);
    define->setObjectName("GroupDefine");
    auto* defineLayout = new QVBoxLayout(define);
    lblVnumber = new QLabel("Virtual channel number: ", define);
    lblVnumber->setObjectName("lblVnumber");
    defineLayout->addWidget(lblVnumber);

    auto* editRow = new QHBoxLayout();
    auto* idLabel = new QLabel("Id", define);
    IdInput = new QLineEdit(define);
    IdInput->setObjectName("IdInput");
    IdInput->setToolTip("for channel squares");
    IdInput->setMaximumWidth(90);
    idLabel->setBuddy(IdInput);
    auto* nameLabel = new QLabel("Name", define);
    NameInput = new QLineEdit(define);
    NameInput->setObjectName("NameInput");
    NameInput->setToolTip("column caption in log files");
    nameLabel->setBuddy(NameInput);
    editRow->addWidget(idLabel);
    editRow->addWidget(IdInput);
    editRow->addSpacing(12);
    editRow->addWidget(nameLabel);
    editRow->addWidget(NameInput, 1);
    defineLayout->addLayout(editRow);

    auto* colorRow = new QHBoxLayout();
    colorRow->addWidget(new QLabel("Color", define));
    VColorPanel = new QWidget(define);
    VColorPanel->setObjectName("VColorPanel");
    VColorPanel->setAutoFillBackground(true);
    VColorPanel->setFixedSize(2 * CPaletteCell, 2 * CPaletteCell);
    colorRow->addWidget(VColorPanel);
    // The local pointer keeps the derived type, which is needed to set OnPick further down.
    auto* palette = new TColorPalette(define);
    ColorBox = palette;
    ColorBox->setObjectName("ColorBox");
    ColorBox->SetOrientation(coFixed);
    ColorBox->SetColRowCount(12, 2);
    // Picking is handled by the release handler of TColorPalette, so no click action is wanted
    // here.
    ColorBox->MouseClickAction = mcaNone;
    TOVN_ChannelData colors;
    colors.Init(0);
    ColorBox->SetChannelData(colors);
    ColorBox->SetCellSize(CPaletteCell);
    // Two rows of twelve 22-pixel cells make 264 by 44 pixels, plus the border on both sides.
    ColorBox->setFixedSize(12 * CPaletteCell + 2 * CChannelBorder, 2 * CPaletteCell + 2 * CChannelBorder);
    ColorBox->SetFixedSize(true);
    palette->OnPick = [this](int channel) { ColorSelected(channel); };
    colorRow->addWidget(ColorBox);
    colorRow->addStretch(1);
    defineLayout->addLayout(colorRow);

    auto* factorRow = new QHBoxLayout();
    auto* factorCaptions = new QVBoxLayout();
    factorCaptions->addWidget(new QLabel("Real Channel", define));
    factorCaptions->addWidget(new QLabel("Factor", define));
    factorRow->addLayout(factorCaptions);
    FactorGrid = new QTableWidget(1, 0, define);
    FactorGrid->setObjectName("FactorGrid");
    FactorGrid->verticalHeader()->hide();
    FactorGrid->horizontalHeader()->setDefaultSectionSize(CFactorColWidth);
    FactorGrid->horizontalHeader()->setMinimumSectionSize(CFactorColWidth);
    FactorGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    // A single click already opens a factor cell for typing.
    FactorGrid->setEditTriggers(QAbstractItemView::AllEditTriggers);
    // Room for the header, the single row and the horizontal scroll bar, so that the bar does not
    // cover the factors when there are many real channels.
    FactorGrid->setFixedHeight(FactorGrid->horizontalHeader()->sizeHint().height() +
                               FactorGrid->verticalHeader()->defaultSectionSize() +
                               FactorGrid->horizontalScrollBar()->sizeHint().height() + 4);
    factorRow->addWidget(FactorGrid, 1);
    defineLayout->addLayout(factorRow);

    auto* applyRow = new QHBoxLayout();
    LabelError = new QLabel(define);
    LabelError->setObjectName("LabelError");
    QPalette red = LabelError->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    LabelError->setPalette(red);
    ApplyBtn = new QPushButton("Apply", define);
    ApplyBtn->setObjectName("ApplyBtn");
    applyRow->addWidget(LabelError, 1);
    applyRow->addWidget(ApplyBtn);
    defineLayout->addLayout(applyRow);
    main->addWidget(define);

    auto* bottom = new QHBoxLayout();
    DeleteAllBtn = new QPushButton("Delete All", this);
    DeleteAllBtn->setObjectName("DeleteAllBtn");
    OkBtn = new QPushButton("Ok", this);
    OkBtn->setObjectName("OkBtn");
    OkBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setObjectName("CancelBtn");
    bottom->addWidget(DeleteAllBtn);
    bottom->addStretch(1);
    bottom->addWidget(OkBtn);
    bottom->addWidget(CancelBtn);
    main->addLayout(bottom);

    // The flag tells a click from the row that SetSession adds itself. Only the click moves the
    // focus to the id field.
    connect(AddBtn, &QPushButton::clicked, this, [this] { AddClick(true); });
    connect(DeleteBtn, &QPushButton::clicked, this, [this] { DeleteClick(); });
    connect(ApplyBtn, &QPushButton::clicked, this, [this] { ApplyClick(); });
    connect(DeleteAllBtn, &QPushButton::clicked, this, [this] { DeleteAllClick(); });
    connect(OkBtn, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // Moving between columns of one row must not reload the fields, as that would discard what was
    // typed but not applied. A row of -1 means that the grid has no current cell, for instance
    // after it was emptied.
    connect(DefGrid, &QTableWidget::currentCellChanged, this, [this](int row, int, int previous, int) {
        if (!Loading && row >= 0 && row != previous) SelectRow(row + 1);
    });
    resize(640, 520);
}

// Also serves as the source for SelectRow and CheckDefinitions, since the id of a newly added row
// exists only in the grid until it is applied.
std::string TFormVirtualChannels::CellText(int row, int col) const {
    const QTableWidgetItem* item = DefGrid->item(row - 1, col);
    return item ? item->text().toStdString() : std::string();
}

// The colour is only a proposal at this point. It enters VirtualTable when the row is applied.
void TFormVirtualChannels::SetSampleColor(TColor color) {
    FSampleColor = color;
    QPalette p = VColorPanel->palette();
    p.setColor(QPalette::Window, ColorToQColor(color));
    VColorPanel->setPalette(p);
}

// Turns the channel number back into a palette cell, counting row by row. With 12 columns, channel
// 14 gives column 13 % 12 = 1 and row 13 / 12 = 1, the second cell of the second row.
void TFormVirtualChannels::ColorSelected(int channel) {
    const int col = (channel - 1) % ColorBox->ColCount();
    const int row = (channel - 1) / ColorBox->ColCount();
    SetSampleColor(ColorBox->GetCellColor(col, row));
}

// Loads the session's set and resets what an earlier opening left behind. A null session, or one
// without the requested set, gives an empty table and no real channels.
void TFormVirtualChannels::SetSession(TSessionItem* session, bool isIVC) {
    // The grid is emptied and filled below, and the selection signals this causes must not load
    // rows that are not complete yet.
    Loading = true;
    Session = session;
    IsIVC = isIVC;
    LabelError->clear();
    DeletedAll = false;
    Changed = false;
    const QString caption = isIVC ? "Virtual IVC Channels" : "Virtual PHM Channels";
    setWindowTitle(caption);

    const TVirtualSet set = SetOf(session, isIVC);
    // A copy, so that edits stay in the dialog until WriteToSession.
    VirtualTable = set.Table ? *set.Table : TOVN_ChannelData();
    // The count comes from the device's data; a grid never has more columns than channels.
    RealCount =
        set.DataManager ? std::clamp<std::int32_t>(set.DataManager->GetChannelCount(), 0, MaxChannels) : 0;
    const std::string description = set.Description ? *set.Description : std::string();
    DescriptionInput->setText(description.empty() ? caption : Q(description));
    // The text of a row without factors, "0;0;" for two real channels. It has to match what
    // VirtualFactorsToText writes for zeros, or CheckDefinitions would miss such rows.
    ZeroText.clear();
    for (std::int32_t c = 0; c < RealCount; ++c)
        ZeroText += "0;";

    // All 24 rows, so that none keeps the factors of an earlier opening.
    for (std::int32_t row = 1; row <= MaxChannels; ++row)
        Factors[static_cast<std::size_t>(row - 1)] = SessionFactors(session, isIVC, row);
    VirtualCount = set.DataManager
                       ? std::clamp<std::int32_t>(set.DataManager->GetVirtualChannelCount(), 0, CMaxVirtual)
                       : 0;
    DefGrid->setRowCount(0);
    FactorGrid->setColumnCount(RealCount);
    QStringList headers;
    for (std::int32_t c = 1; c <= RealCount; ++c)
        headers << QString::number(c);
    FactorGrid->setHorizontalHeaderLabels(headers);

    // Ok is enabled for what the session already has; a new row disables it
    // until it is applied.
    OkBtn->setEnabled(true);
    // An empty set starts with one new row instead of an empty list. AddClick disables Ok, which
    // is why Ok has to be enabled before this and not after it.
    if (VirtualCount > 0) {
        DefGrid->setRowCount(VirtualCount);
        for (std::int32_t row = 1; row <= VirtualCount; ++row)
            ShowRow(row);
    } else {
        AddClick(false);
    }
    LogInput("SetSession " + std::string(isIVC ? "IVC" : "PHM") +
             " VirtualCount=" + std::to_string(VirtualCount) + ", RealCount=" + std::to_string(RealCount));
    ColorBox->SetSelectedChannel(0);
    // Cleared before the first row is selected, so that the form is ready for user input from here
    // on.
    Loading = false;
    SelectRow(1);
}

// Refreshes a list row from the working copies. A row that was added but not applied has no id
// there yet, so AddClick fills its cells directly.
void TFormVirtualChannels::ShowRow(std::int32_t row) {
    SetRowCells(row, VirtualTable.GetId(row), VirtualTable.GetName(row),
                VirtualFactorsToText(Factors[static_cast<std::size_t>(row - 1)], RealCount));
}

// setItem replaces the existing cell item and deletes it, so no pointer to a DefGrid item may be
// kept across this call.
void TFormVirtualChannels::SetRowCells(std::int32_t row, const std::string& id, const std::string& name,
                                       const std::string& factors) {
    const std::array<QString, 4> texts = {QString::number(row), Q(id), Q(name), Q(factors)};
    for (int col = 0; col < 4; ++col)
        DefGrid->setItem(row - 1, col, Cell(texts[static_cast<std::size_t>(col)], false));
}

// Makes a row current and loads its values into the input fields, overwriting anything typed there
// but not applied. Rows outside 1 to VirtualCount are ignored.
void TFormVirtualChannels::SelectRow(std::int32_t row) {
    if (row < 1 || row > VirtualCount) return;
    CurrentRow = row;
    if (DefGrid->currentRow() != row - 1) {
        // setCurrentCell emits currentCellChanged, which would call this method again. The old
        // value is restored afterwards, because AddClick can get here while SetSession still has
        // Loading set.
        const bool loading = Loading;
        Loading = true;
        DefGrid->setCurrentCell(row - 1, 0);
        Loading = loading;
    }
    DefGrid->selectRow(row - 1);
    lblVnumber->setText("Virtual channel number: " + QString::number(row));
    // Read from the list and not from VirtualTable, so that a new row shows its proposed id.
    IdInput->setText(Q(CellText(row, 1)));
    NameInput->setText(Q(CellText(row, 2)));
    const TVirtualFactors& factors = Factors[static_cast<std::size_t>(row - 1)];
    for (std::int32_t c = 0; c < RealCount; ++c)
        FactorGrid->setItem(0, c, Cell(Q(FactorText(factors[static_cast<std::size_t>(c)])), true));
    SetSampleColor(VirtualTable.GetColor(row));
    UpdateDeleteEnabled();
}

// Only the last row can go, which keeps the numbers without gaps and spares moving the rows behind
// it. The first row stays in any case; Delete All is the way to an empty set.
void TFormVirtualChannels::UpdateDeleteEnabled() {
    DeleteBtn->setEnabled(VirtualCount > 1 && CurrentRow == VirtualCount);
}

// Appends a row with a proposed id, "V3" for the third, up to CMaxVirtual rows. Id and name go
// into the list cells alone and reach VirtualTable with Apply.
void TFormVirtualChannels::AddClick(bool byUser) {
    if (VirtualCount >= CMaxVirtual) {
        LogRefused("Add refused: " + std::to_string(CMaxVirtual) + " virtual channels exist");
        return;
    }
    ++VirtualCount;
    const std::int32_t row = VirtualCount;
    // The slot may still hold the factors of a row deleted earlier, since DeleteClick leaves them
    // in place.
    Factors[static_cast<std::size_t>(row - 1)].fill(0.0);
    DefGrid->setRowCount(VirtualCount);
    SetRowCells(row, "V" + std::to_string(row), "", "");
    LogInput("Add " + std::to_string(row));
    SelectRow(row);
    // A new row has neither name nor factors yet: the list cannot be stored before Apply.
    OkBtn->setEnabled(false);
    if (byUser) IdInput->setFocus();
}

// Repeats the rule of UpdateDeleteEnabled, so a call that does not come from the enabled button
// cannot remove a row from the middle.
void TFormVirtualChannels::DeleteClick() {
    if (VirtualCount <= 1 || CurrentRow != VirtualCount) {
        LogRefused("Delete refused: row " + std::to_string(CurrentRow) + " of " +
                   std::to_string(VirtualCount));
        return;
    }
    LogInput("Delete " + std::to_string(VirtualCount));
    // Lowered before the grid shrinks: removing the current row can emit currentCellChanged at
    // once, and SelectRow must already work with the new count. The copies of the removed row
    // stay, but are ignored beyond VirtualCount.
    --VirtualCount;
    DefGrid->setRowCount(VirtualCount);
    SelectRow(VirtualCount);
}

// Stores the input fields in the working copies, all or nothing. The factors are collected in a
// local array first, so a refused one leaves the row unchanged. After that at least one factor
// must differ from 0, and id and name must not be empty. The first failing check sets the message
// and the focus. The session is not touched here.
void TFormVirtualChannels::ApplyClick() {
    LabelError->clear();
    if (CurrentRow < 1 || CurrentRow > VirtualCount) return;
    bool any = false;
    TVirtualFactors factors{};
    for (std::int32_t c = 0; c < RealCount && c < MaxChannels; ++c) {
        const QTableWidgetItem* item = FactorGrid->item(0, c);
        double value = 0.0;
        std::string refused;
        // A cell without an item counts as factor 0. The number passed on is counted from 1, to
        // agree with the column header.
        if (item && !VirtualFactorFromText(item->text().toStdString(), c + 1, value, refused)) {
            // Typed text is never read as something else: nothing is stored.
            LabelError->setText(Q(refused));
            FactorGrid->setCurrentCell(0, c);
            FactorGrid->setFocus();
            LogRefused("Apply " + std::to_string(CurrentRow) + ": " + refused);
            return;
        }
        factors[static_cast<std::size_t>(c)] = value;
        any = any || value != 0.0;
    }
    CurrentFactors = factors;
    const std::string id = IdInput->text().toStdString();
    const std::string name = NameInput->text().toStdString();
    std::string error;
    QWidget* focus = nullptr;
    if (!any) {
        error = "Missing Factors";
        focus = FactorGrid;
    } else if (id.empty()) {
        error = "Missing Id";
        focus = IdInput;
    } else if (name.empty()) {
        error = "Missing Name";
        focus = NameInput;
    }
    // Each branch above that sets an error also sets focus, so the pointer is valid here.
    if (!error.empty()) {
        LabelError->setText(Q(error));
        focus->setFocus();
        LogRefused("Apply " + std::to_string(CurrentRow) + ": " + error);
        return;
    }
    VirtualTable.SetColor(CurrentRow, FSampleColor);
    VirtualTable.SetId(CurrentRow, id);
    VirtualTable.SetName(CurrentRow, name);
    Factors[static_cast<std::size_t>(CurrentRow - 1)] = CurrentFactors;
    ShowRow(CurrentRow);
    // The number cell's square is painted from VirtualTable, whose new colour the grid knows
    // nothing about.
    DefGrid->viewport()->update();
    // Applying one row enables Ok even if another is still incomplete. CheckDefinitions catches
    // that case and names the row.
    OkBtn->setEnabled(true);
    LogInput("Apply " + std::to_string(CurrentRow) + ": Id=" + id + ", Name=" + name +
             ", Factors=" + VirtualFactorsToText(CurrentFactors, RealCount));
}

// Empties the working copies and runs OkClick at once, so the deletion is written to the session
// and the dialog closes without a further question.
void TFormVirtualChannels::DeleteAllClick() {
    LogInput("Delete All");
    for (TVirtualFactors& row : Factors)
        row.fill(0.0);
    DescriptionInput->clear();
    for (int n = 1; n <= CChannelDataChannels; ++n) {
        VirtualTable.SetId(n, "");
        VirtualTable.SetName(n, "");
    }
    VirtualCount = 0;
    // Must be set before OkClick, because the description was just cleared and CheckDefinitions
    // would refuse it.
    DeletedAll = true;
    OkClick();
}

// Returns the message for an incomplete list, or an empty text if it can be stored. Besides
// checking, it selects the row concerned and moves the focus to the field that is missing. The
// loop does not stop at the first finding: if rows 2 and 5 are incomplete, row 5 is reported.
// Within a row the order is id, name, factors.
std::string TFormVirtualChannels::CheckDefinitions() {
    if (DeletedAll) return {};
    if (DescriptionInput->text().isEmpty()) {
        DescriptionInput->setFocus();
        return "Missing Description";
    }
    std::string error;
    std::int32_t errorRow = 0;
    QWidget* focus = nullptr;
    for (std::int32_t row = 1; row <= VirtualCount; ++row) {
        const std::string factors = CellText(row, 3);
        if (CellText(row, 1).empty()) {
            error = "Id";
            focus = IdInput;
        } else if (CellText(row, 2).empty()) {
            error = "Name";
            // An empty text belongs to a row that was added but never applied, ZeroText to one
            // whose factors are all shown as 0.
            focus = NameInput;
        } else if (factors.empty() || factors == ZeroText) {
            error = "Factors";
            focus = FactorGrid;
        } else {
            continue;
        }
        errorRow = row;
    }
    if (errorRow == 0) return {};
    // Selecting the row reloads the input fields, so the focus is set after it.
    SelectRow(errorRow);
    focus->setFocus();
    return "Virtual channel " + std::to_string(errorRow) + ": missing " + error;
}

void TFormVirtualChannels::OkClick() {
    const std::string error = CheckDefinitions();
    if (!error.empty()) {
        LabelError->setText(Q(error));
        LogRefused("Ok refused: " + error);
        return;
    }
    WriteToSession();
    accept();
}

// Stores the working copies in the session and works out Changed. A different channel count, name
// or factor sets it; a new id, colour or description alone does not.
void TFormVirtualChannels::WriteToSession() {
    const TVirtualSet set = SetOf(Session, IsIVC);
    if (!set.Table) return;
    // Compared before the next line overwrites Count, which until then is still the number loaded
    // from the session's table.
    Changed = VirtualTable.Count != VirtualCount;
    VirtualTable.Count = VirtualCount;
    // set.Table points at the session's own table, so its former names must be copied before the
    // new table is stored.
    const TOVN_ChannelData old = *set.Table;
    // The cast is valid because SetOf returns a table for IVC only if the session is a counter
    // session.
    if (IsIVC)
        static_cast<TOVNSessionItem*>(Session)->SetIVCVirtualChannels(VirtualTable);
    else
        Session->SetVirtualChannels(VirtualTable);
    *set.Description = DescriptionInput->text().toStdString();
    // Runs over all rows, not just the used ones: those beyond VirtualCount are written as zeros,
    // which clears the factors of deleted channels in the session.
    for (std::int32_t row = 1; row <= MaxChannels; ++row) {
        TVirtualFactors factors{};
        if (row <= VirtualCount) {
            factors = Factors[static_cast<std::size_t>(row - 1)];
            // The session's old factors are read before they are overwritten at the end of this
            // pass. Comparing texts covers the real channels alone and ignores differences too
            // small to show.
            if (VirtualFactorsToText(SessionFactors(Session, IsIVC, row), RealCount) !=
                VirtualFactorsToText(factors, RealCount))
                Changed = true;
            if (VirtualTable.GetName(row) != old.GetName(row)) Changed = true;
        }
        SetSessionFactors(Session, IsIVC, row, factors);
    }
    LogInput("Ok VirtualCount=" + std::to_string(VirtualCount) + ", Description=" + *set.Description +
             ", Changed=" + (Changed ? "True" : "False"));
}
