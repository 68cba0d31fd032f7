/*
 * Offers the counter sessions that report digital-input cards and keeps the chosen one in
 * SelectedSession. FillSources builds the combo box and FSessions in step, so a combo index is
 * also an index into FSessions. ComboSourceChange turns that index into the session, the colour
 * strip and the state of the Ok button. The constructor has to run first, since it creates the
 * controls that both methods use.
 */
#include "views/tables/DGXViewSelection.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/OVN_Colors.h"
#include "core/OVN_ChannelData.h"
#include "sessions/App_Sessions.h"
#include "views/tables/DGXWin.h"

// The letter counts up from 'A' at Index 0, so Index 1 gives 'B'.
std::string DGXSourceEntry(const TSessionItem& session) {
    std::string entry(1, static_cast<char>('A' + session.Index.load()));
    const std::string name = session.GetFriendlyName();
    if (!name.empty()) entry += ": " + name;
    return entry;
}

TFormDGXViewSelection::TFormDGXViewSelection(QWidget* parent) : QDialog(parent) {
    setObjectName("FormDGXViewSelection");
    setWindowTitle("New Digital Inputs Window");
    setFixedSize(305, 104);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    ColorPanel = new QWidget(this);
    ColorPanel->setObjectName("ColorPanel");
    ColorPanel->setFixedHeight(8);
    ColorPanel->setAutoFillBackground(true);
    layout->addWidget(ColorPanel);

    auto* source = new QHBoxLayout;
    source->setContentsMargins(12, 8, 12, 0);
    source->addWidget(new QLabel("Source:", this));
    ComboSource = new QComboBox(this);
    ComboSource->setObjectName("ComboSource");
    ComboSource->setEditable(false);
    source->addWidget(ComboSource, 1);
    layout->addLayout(source);
    layout->addStretch();

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 0, 12, 0);
    buttons->addStretch();
    BtnOk = new QPushButton("Ok", this);
    BtnOk->setObjectName("BtnOk");
    BtnOk->setDefault(true);
    BtnCancel = new QPushButton("Cancel", this);
    BtnCancel->setObjectName("BtnCancel");
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    layout->addLayout(buttons);
    connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ComboSource, &QComboBox::currentIndexChanged, this, [this] { ComboSourceChange(); });
}

void TFormDGXViewSelection::FillSources(const std::vector<TSessionItem*>& sessions) {
    // Clearing and adding would emit currentIndexChanged while the two lists are still being
    // filled. ComboSourceChange is called once by hand at the end instead.
    const QSignalBlocker block(ComboSource);
    ComboSource->clear();
    FSessions.clear();
    for (TSessionItem* session : sessions) {
        if (session == nullptr || session->SessionType != stCounter || DGXCardCount(session) <= 0) continue;
        FSessions.push_back(session);
        ComboSource->addItem(QString::fromStdString(DGXSourceEntry(*session)));
    }
    if (!FSessions.empty()) ComboSource->setCurrentIndex(0);
    ComboSourceChange();
}

void TFormDGXViewSelection::ComboSourceChange() {
    const int index = ComboSource->currentIndex();
    // An empty combo box reports index -1, which ends up as a null session.
    SelectedSession = index >= 0 && index < static_cast<int>(FSessions.size())
                          ? FSessions[static_cast<std::size_t>(index)]
                          : nullptr;
    QPalette palette = ColorPanel->palette();
    palette.setColor(QPalette::Window,
                     ColorToQColor(SelectedSession ? SelectedSession->GetColor() : clBtnFace, palette));
    ColorPanel->setPalette(palette);
    // With Ok disabled, the dialog cannot be accepted by that button without a session.
    BtnOk->setEnabled(SelectedSession != nullptr);
}
