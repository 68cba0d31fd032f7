#include <QApplication>
#include <clocale>

#include "app/QTR_AppStart.h"
#include "app/QtMessageBoxes.h"
#include "devices/usb/OVN_UsbThread.h"
#include "sensors/SNMP_Client.h"

int main(int argc, char** argv) {
    // Global state of the SNMP library, set up before any thread exists.
    InitSnmpLibrary();
    QApplication app(argc, argv);
    // QApplication sets the user's locale; numbers in reports, logs and settings
    // must keep the "." of the C locale. Done once, before any other thread runs.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(CAppName);
    TQtMessageBoxes boxes;
    SetMessageBoxes(&boxes);
    // USB CDC counters are served by one shared reader thread per device.
    InstallUsbThreadFactory();

    std::vector<std::string> params;
    for (int i = 1; i < argc; ++i)
        params.emplace_back(argv[i]);
    const std::string exePath = QCoreApplication::applicationFilePath().toStdString();
    TStartOptions options;
    options.MainForm = DefaultMainFormOptions(exePath, params);
    const int exitCode = RunProgram(std::move(options));
    SetMessageBoxes(nullptr);
    return exitCode;
}
