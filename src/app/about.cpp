/*
 * Builds a fixed-size information dialog in code. The constructor creates the widgets at fixed
 * pixel positions and sets the texts that do not change; SetTexts later fills in the logo, version
 * and library texts. The widgets belong to their Qt parents, so the public pointers must not be
 * deleted by hand.
 */
#include "app/about.h"

#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "app/Main.h"
#include "core/App_Settings.h"

namespace {

QLabel* AddLabel(QWidget* parent, const char* name, int x, int y, int w, int h, bool bold = false) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setGeometry(x, y, w, h);
    if (bold) {
        // The label hands out its font read-only, so a copy is changed and set back.
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

} // namespace

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent, Qt::WindowStaysOnTopHint) {
    setObjectName("AboutBox");
    setWindowTitle("Info");
    setFixedSize(339, 265);

    CaptionPanel = AddLabel(this, "CaptionPanel", 0, 0, 339, 32);
    // A child label paints no background of its own by default; without this the blue Window
    // colour would not show.
    CaptionPanel->setAutoFillBackground(true);
    QPalette captionPalette = CaptionPanel->palette();
    captionPalette.setColor(QPalette::Window, Qt::blue);
    captionPalette.setColor(QPalette::WindowText, Qt::white);
    CaptionPanel->setPalette(captionPalette);
    QFont captionFont = CaptionPanel->font();
    captionFont.setBold(true);
    captionFont.setPixelSize(21);
    CaptionPanel->setFont(captionFont);
    CaptionPanel->hide();

    // Labels created with this panel as parent are placed relative to it: the icon at 10, 10 sits
    // at 18, 18 in the dialog.
    auto* panel = new QFrame(this);
    panel->setObjectName("Panel1");
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setGeometry(8, 8, 323, 214);

    ProgramIcon = AddLabel(panel, "ProgramIcon", 10, 10, 64, 64);
    ProgramIcon->setAlignment(Qt::AlignCenter);
    ProductName = AddLabel(panel, "ProductName", 88, 12, 225, 20, true);
    QFont productFont("Tahoma");
    productFont.setPixelSize(13);
    productFont.setBold(true);
    // Replaces the bold default font that AddLabel has just set.
    ProductName->setFont(productFont);
    Version = AddLabel(panel, "Version", 88, 36, 225, 18);
    DllName = AddLabel(panel, "DllName", 88, 58, 225, 18, true);
    DllInfo = AddLabel(panel, "DllInfo", 88, 78, 225, 18);
    Copyright = AddLabel(panel, "Copyright", 10, 104, 303, 18);
    Copyright->setText("Copyright © Orvane. All rights reserved.");
    Comments = AddLabel(panel, "Comments", 10, 126, 303, 36);
    Comments->setWordWrap(true);
    auto* line = new QFrame(panel);
    line->setObjectName("Bevel1");
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(10, 166, 303, 4);
    // The maker's addresses are not part of this build; the labels stay empty.
    WebAddress = AddLabel(panel, "WebAddress", 10, 172, 303, 16);
    MailAddress = AddLabel(panel, "MailAddress", 10, 190, 303, 16);

    OKButton = new QPushButton("OK", this);
    OKButton->setObjectName("OKButton");
    OKButton->setDefault(true);
    // Centred below the panel: 132 pixels left, 75 wide, 132 right make up the 339 of the dialog.
    OKButton->setGeometry(132, 231, 75, 26);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

void TAboutBox::SetTexts(const QPixmap& logo, const std::string& dllInfo) {
    // A null logo is passed on unscaled and leaves the icon empty. Others keep their proportions:
    // 128 x 64 becomes 64 x 32, centred by the label's alignment.
    ProgramIcon->setPixmap(
        logo.isNull() ? logo : logo.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    ProductName->setText(CAppName);
    Version->setText(QString("Version %1 - %2").arg(CAppVersion, CAppDate));
    DllName->setText(QString::fromStdString(GetLibraryFileName()));
    DllInfo->setText(QString::fromStdString("Version " + dllInfo));
    Comments->setText("Multi Source GUI for Orvane Phase + Frequency Counters");
}
