/*
 * Builds the name dialog and moves names between three places: the session, the working copy
 * InputNames and the four grids, which show one card at a time. SetSession fills the copy,
 * ShowCard copies the current card to the grids and StoreCard reads it back. StoreCard has to run
 * before CurrentCard changes or Ok writes the copy out, because edits exist only in the grids
 * until then.
 */
#include "config/ui/QTR_DigitalInputName.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "components/OVN_Colors.h"
#include "config/ui/QTR_NameGrid.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "sessions/QTR_CounterSession.h"

namespace {

constexpr TDebugCategory CUserInput = 12;
constexpr int CColorPanelHeight = 8;
constexpr int CBitWidth = 30;
constexpr int CNameWidth = 120;
// InputName returns a reference, so its empty answer needs an object that outlives the call.
const std::string CNoName;

// Cards, inputs and grids count from 1, the arrays from 0. An argument of 0 would wrap to a huge
// index, so callers must pass at least 1.
std::size_t Slot(int oneBased) {
    return static_cast<std::size_t>(oneBased - 1);
}

// The session stores a card's names as one ", " separated list: a name holding
// ", " would push every later name onto the wrong input.
std::string StorableName(const std::string& text) {
    std::string name = text;
    // The search resumes at the comma, not after it, so that several spaces go one by one: "A,  B"
    // becomes "A, B" and then "A,B".
    for (std::size_t at = name.find(", "); at != std::string::npos; at = name.find(", ", at))
        name.erase(at + 1, 1);
    return name;
}

} // namespace

TFormDigitalInputName::TFormDigitalInputName(QWidget* parent) : QDialog(parent) {
    setObjectName("FormDigitalInputName");
    setWindowTitle("Digital Input Names");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 6);
    ColorPanel = new QWidget(this);
    ColorPanel->setObjectName("ColorPanel");
    ColorPanel->setFixedHeight(CColorPanelHeight);
    ColorPanel->setAutoFillBackground(true);
    layout->addWidget(ColorPanel);

    RgSelectBoard = new QGroupBox(" Select DGX: ", this);
    RgSelectBoard->setObjectName("RgSelectBoard");
    auto* boards = new QHBoxLayout(RgSelectBoard);
    BoardButtons = new QButtonGroup(this);
    for (int i = 0; i < CCards; ++i) {
        auto* button = new QRadioButton(QString::number(i + 1), RgSelectBoard);
        button->setObjectName(QString("RgSelectBoard_%1").arg(i));
        // The button id is the card number less one; RgSelectBoardClick and SetSession rely on
        // this.
        BoardButtons->addButton(button, i);
        boards->addWidget(button);
    }
    BoardButtons->button(0)->setChecked(true);
    // idClicked reports clicks only, so the setChecked calls in this class do not run the handler.
    connect(BoardButtons, &QButtonGroup::idClicked, this, [this](int id) { RgSelectBoardClick(id); });

    auto* gridBox = new QGroupBox(this);
    gridBox->setObjectName("GroupBoxNames");
    auto* grids = new QHBoxLayout(gridBox);
    // Eight rows and the header make nine row heights. The grids have no scroll bars, so a smaller
    // height would hide the last rows.
    const int gridHeight = (CRowsPerGrid + 1) * CNameGridRowHeight + 2;
    for (int g = 1; g <= 4; ++g) {
        // Bits are labelled from 0 while inputs count from 1: grid 2 starts at bit 8, which is
        // input 9.
        const int first = CRowsPerGrid * (g - 1);
        QTableWidget* grid =
            CreateNameGrid(gridBox, QString("Grid_%1_%2").arg(first).arg(first + CRowsPerGrid - 1), "Bit",
                           "Name", CBitWidth, CNameWidth);
        grid->setRowCount(CRowsPerGrid);
        for (int row = 1; row <= CRowsPerGrid; ++row)
            SetNameGridRow(*grid, row, QString::number(first + row - 1), std::string());
        grid->setFixedSize(CBitWidth + CNameWidth + 2, gridHeight);
        grids->addWidget(grid);
        NameGrids[Slot(g)] = grid;
    }

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    BtnOk = new QPushButton("Ok", this);
    BtnOk->setObjectName("BtnOk");
    BtnOk->setDefault(true);
    BtnCancel = new QPushButton("Cancel", this);
    BtnCancel->setObjectName("BtnCancel");
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    buttons->addSpacing(6);
    connect(BtnOk, &QPushButton::clicked, this, [this] { BtnOkClick(); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { reject(); });

    auto* body = new QVBoxLayout();
    body->setContentsMargins(6, 0, 6, 0);
    body->addWidget(RgSelectBoard);
    body->addWidget(gridBox);
    layout->addLayout(body);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TFormDigitalInputName::SetSession(TSessionItem* session) {
    Session = session;
    // Clearing first keeps the previous session's names from showing when the new session is null
    // or no counter.
    for (auto& card : InputNames)
        card.fill(std::string());
    if (session) {
        setWindowTitle(QString("[%1] Digital Input Names").arg(QChar(SessionLetter(session->Index))));
        QPalette palette = ColorPanel->palette();
        palette.setColor(QPalette::Window, ColorToQColor(session->GetColor(), palette));
        ColorPanel->setPalette(palette);
    } else {
        setWindowTitle("Digital Input Names");
    }
    // The cast also gives null for a null session, so this one test covers both cases.
    if (auto* counter = dynamic_cast<TOVNSessionItem*>(session)) {
        for (int c = 1; c <= CCards; ++c)
            for (int n = 1; n <= CInputs; ++n)
                InputNames[Slot(c)][Slot(n)] = counter->FDGXData[Slot(c)].Name(n);
    }
    // The card chosen last time stays chosen.
    BoardButtons->button(CurrentCard - 1)->setChecked(true);
    // There is no StoreCard before this: the grids still hold the text of the earlier session,
    // which would overwrite the names just loaded.
    ShowCard();
}

const std::string& TFormDigitalInputName::InputName(int card, int input) const {
    if (card < 1 || card > CCards || input < 1 || input > CInputs) return CNoName;
    return InputNames[Slot(card)][Slot(input)];
}

// Grid g, row r belongs to input 8 * (g - 1) + r: grid 3, row 2 is input 18, shown as bit 17. The
// open editor is committed first, otherwise a name still being typed would be missed.
void TFormDigitalInputName::StoreCard() {
    for (int g = 1; g <= 4; ++g) {
        QTableWidget& grid = *NameGrids[Slot(g)];
        CommitNameGridEdit(grid);
        for (int row = 1; row <= CRowsPerGrid; ++row)
            InputNames[Slot(CurrentCard)][Slot(CRowsPerGrid * (g - 1) + row)] = NameGridText(grid, row);
    }
}

void TFormDigitalInputName::ShowCard() {
    for (int g = 1; g <= 4; ++g)
        for (int row = 1; row <= CRowsPerGrid; ++row)
            SetNameGridText(*NameGrids[Slot(g)], row,
                            InputNames[Slot(CurrentCard)][Slot(CRowsPerGrid * (g - 1) + row)]);
}

void TFormDigitalInputName::RgSelectBoardClick(int itemIndex) {
    if (itemIndex < 0 || itemIndex >= CCards) return;
    // Must come before CurrentCard changes, or the visible names would be stored under the newly
    // chosen card.
    StoreCard();
    CurrentCard = itemIndex + 1;
    // A direct call, unlike a click, has not checked the button yet.
    if (QAbstractButton* button = BoardButtons->button(itemIndex); button && !button->isChecked())
        button->setChecked(true);
    ShowCard();
}

void TFormDigitalInputName::BtnOkClick() {
    // Brings in the visible card; the others were stored when the user switched away from them.
    StoreCard();
    if (auto* counter = dynamic_cast<TOVNSessionItem*>(Session)) {
        for (int c = 1; c <= CCards; ++c) {
            for (int n = 1; n <= CInputs; ++n) {
                std::string& name = InputNames[Slot(c)][Slot(n)];
                // The working copy takes the adjusted name too, so InputName agrees with what the
                // session received.
                name = StorableName(name);
                counter->FDGXData[Slot(c)].SetName(n, name);
                // The names the session keeps in its settings.
                counter->FDGXSignalNames[Slot(c)][Slot(n)] = name;
            }
        }
        TDebugConf::DebugLog(CUserInput, "TFormDigitalInputName.BtnOkClick Session=" +
                                             std::to_string(counter->Index.load()));
    }
    // Without a counter session the dialog still closes as accepted, with nothing written.
    accept();
}
