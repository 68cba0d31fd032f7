// Test entry point for folders whose tests create widgets: a QApplication
// must exist before the first widget. The platform comes from QT_QPA_PLATFORM
// (offscreen under CTest).
#include <QApplication>
#include <clocale>
#include <gmock/gmock.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: its destruction unloads the image plugins, and the leak
    // check at exit then trips over the thread-local storage they left.
    new QApplication(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
