#include "config/ui/QTR_ConfigDialogs.h"

#include "sessions/QTR_CounterSession.h"

TFormConfigDevice::TFormConfigDevice(QWidget* parent) : QDialog(parent) {
    setObjectName("FormConfigDevice");
}

void TFormConfigDevice::UsbAttached(std::uint16_t vid, std::uint16_t pid) {
    UsbWait.UsbAttached(vid, pid);
}

void TFormConfigDevice::UsbDetached(std::uint16_t vid, std::uint16_t pid) {
    UsbWait.UsbDetached(vid, pid);
}

TFormDevicesInfo::TFormDevicesInfo(QWidget* parent) : QDialog(parent) {
    setObjectName("FormDevicesInfo");
}

TFormLocalServerSelection::TFormLocalServerSelection(QWidget* parent) : QDialog(parent) {
    setObjectName("FormLocalServerSelection");
    PanelLocalServer = new QWidget(this);
    PanelLocalServer->setObjectName("PanelLocalServer");
    PanelLocalServer->setAutoFillBackground(true);
}

void TFormLocalServerSelection::SetServer(bool run, std::uint16_t port) {
    FRun = run;
    FPort = port;
}

bool TFormLocalServerSelection::Execute() {
    return OnExecute ? OnExecute(*this) : true;
}
