#include <QApplication>

#include "app/Main.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("QTR_App_64");
    TMainForm mainForm;
    mainForm.show();
    return QApplication::exec();
}
