#include <QApplication>
#include <clocale>

#include "app/Main.h"
#include "devices/usb/OVN_UsbThread.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // QApplication sets the user's locale; numbers in reports, logs and settings
    // must keep the "." of the C locale. Done once, before any other thread runs.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName("QTR_App_64");
    // USB CDC counters are served by one shared reader thread per device.
    InstallUsbThreadFactory();
    TMainForm mainForm;
    mainForm.show();
    return QApplication::exec();
}
