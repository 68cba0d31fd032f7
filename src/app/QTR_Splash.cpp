/*
 * Builds a frameless lime window around one label and resizes it to each text it is given. It
 * stays on top but takes no focus when shown.
 */
#include "app/QTR_Splash.h"

#include <QLabel>

TSplashForm::TSplashForm(QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    setObjectName("SplashForm");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
    QPalette lime = palette();
    lime.setColor(QPalette::Window, QColor(0, 255, 0));
    lime.setColor(QPalette::WindowText, Qt::black);
    setPalette(lime);
    // Only the width lasts; the height is replaced once the label's font is set.
    resize(201, 22);

    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label1->setAutoFillBackground(true);
    Label1->setPalette(lime);
    QFont font = Label1->font();
    font.setPixelSize(13);
    Label1->setFont(font);
    Label1->move(4, 4);
    // As high from the start as with its text: the info panels are placed below it.
    resize(width(), 2 * Label1->y() + Label1->sizeHint().height());
}

void TSplashForm::ShowText(const std::string& text) {
    if (text.empty()) {
        hide();
        return;
    }
    Label1->setText(QString::fromStdString(text));
    // The label must take its new size first, because the form is measured from it: a label 50
    // wide at x = 4 gives a form 58 wide.
    Label1->adjustSize();
    resize(2 * Label1->x() + Label1->width(), 2 * Label1->y() + Label1->height());
    show();
}
