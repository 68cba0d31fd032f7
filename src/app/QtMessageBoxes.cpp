/*
 * Shows modal Qt message boxes through one shared helper and turns the pressed button into the mr
 * result codes that the message box interface returns.
 */
#include "app/QtMessageBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

namespace {

QMessageBox::StandardButton Run(QMessageBox::Icon icon, const std::string& text, const std::string& caption,
                                QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text), buttons,
                    QApplication::activeWindow());
    // Without this Qt guesses the format, and a text that looks like HTML would be rendered
    // instead of shown as typed.
    box.setTextFormat(Qt::PlainText);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

int TQtMessageBoxes::ShowInfoBox(const std::string& text, const std::string& caption) {
    Run(QMessageBox::NoIcon, text, caption, QMessageBox::Ok);
    return mrOk;
}

int TQtMessageBoxes::ShowErrorBox(const std::string& text, const std::string& caption) {
    Run(QMessageBox::Critical, text, caption, QMessageBox::Ok);
    return mrOk;
}

int TQtMessageBoxes::AskYesNo(const std::string& text, const std::string& caption) {
    // Escape counts as the No button here, so closing the box without an answer gives mrNo.
    return Run(QMessageBox::Question, text, caption, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes
               ? mrYes
               : mrNo;
}
