#include "app/Main.h"

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) {
    setObjectName("MainForm");
    setWindowTitle("QTR_App_64");
    resize(640, 120);
}
