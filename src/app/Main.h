#pragma once

#include <QMainWindow>

// The application's main window. For now an empty frame with the program's
// title; menus, timers and child windows come with the application shell.
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
};
