#pragma once

// The "Info" box of the Help menu, filled once the main window knows the
// version of the source-management layer.

#include <QDialog>

#include <string>

class QLabel;
class QPixmap;
class QPushButton;

class TAboutBox : public QDialog {
public:
    explicit TAboutBox(QWidget* parent = nullptr);

    // DllInfo: the version text of the source-management layer.
    void SetTexts(const QPixmap& logo, const std::string& dllInfo);

    QLabel* CaptionPanel = nullptr;
    QLabel* ProgramIcon = nullptr;
    QLabel* ProductName = nullptr;
    QLabel* Version = nullptr;
    QLabel* DllName = nullptr;
    QLabel* DllInfo = nullptr;
    QLabel* Copyright = nullptr;
    QLabel* Comments = nullptr;
    QLabel* WebAddress = nullptr;
    QLabel* MailAddress = nullptr;
    QPushButton* OKButton = nullptr;
};
