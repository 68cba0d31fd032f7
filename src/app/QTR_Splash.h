#pragma once

// The small lime label beside the main window that says "Logging" or
// "Debug Logging"; the main window places it.

#include <QWidget>

#include <string>

class QLabel;

class TSplashForm : public QWidget {
public:
    explicit TSplashForm(QWidget* parent = nullptr);

    // Shows Text, fitted around the label; an empty text hides the form.
    void ShowText(const std::string& text);

    QLabel* Label1 = nullptr;
};
