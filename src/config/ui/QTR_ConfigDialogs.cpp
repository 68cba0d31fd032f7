#include "config/ui/QTR_ConfigDialogs.h"

#include "sessions/QTR_CounterSession.h"

TFormConfigDevice::TFormConfigDevice(QWidget* parent) : QDialog(parent) {
    setObjectName("FormConfigDevice");
}

void TFormConfigDevice::UsbAttached(std::uint16_t, std::uint16_t) {
    ++Attached;
}

void TFormConfigDevice::UsbDetached(std::uint16_t, std::uint16_t) {
    ++Detached;
}

TFormDevicesInfo::TFormDevicesInfo(QWidget* parent) : QDialog(parent) {
    setObjectName("FormDevicesInfo");
}

TFormNomFreq::TFormNomFreq(QWidget* parent) : QDialog(parent) {
    setObjectName("FormNomFreq");
}

double TFormNomFreq::GetChannelValue(std::int32_t channel) const {
    if (channel < 1 || channel > 24) return 0;
    return FValues[static_cast<std::size_t>(channel - 1)];
}

void TFormNomFreq::SetChannelValue(std::int32_t channel, double value) {
    if (channel < 1 || channel > 24) return;
    FValues[static_cast<std::size_t>(channel - 1)] = value;
}

TFormRSX::TFormRSX(QWidget* parent) : QDialog(parent) {
    setObjectName("FormRSX");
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
