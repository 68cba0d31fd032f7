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

TFormChannelColorName::TFormChannelColorName(QWidget* parent) : QDialog(parent) {
    setObjectName("FormChannelColorName");
}

void TFormChannelColorName::SetSession(TSessionItem* session) {
    Session = session;
    NamesChanged = false;
    auto* counter = dynamic_cast<TOVNSessionItem*>(session);
    ShowsIVCOnly = counter && counter->FIVCOnly;
    PHMChannels = TOVN_ChannelData();
    IVCChannels = TOVN_ChannelData();
    if (!session) return;
    if (ShowsIVCOnly) {
        PHMChannels = counter->FIVCChannels;
        return;
    }
    PHMChannels = session->Channels;
    if (counter) IVCChannels = counter->FIVCChannels;
}

TFormDigitalInputName::TFormDigitalInputName(QWidget* parent) : QDialog(parent) {
    setObjectName("FormDigitalInputName");
    ColorPanel = new QWidget(this);
    ColorPanel->setObjectName("ColorPanel");
    ColorPanel->setGeometry(0, 0, width(), 8);
    ColorPanel->setAutoFillBackground(true);
}

void TFormDigitalInputName::SetSession(TSessionItem* session) {
    Session = session;
    if (session == nullptr) return;
    const std::uint32_t c = static_cast<std::uint32_t>(session->GetColor());
    // System colours follow the dialog's own palette.
    if ((c & 0x80000000u) != 0) return;
    QPalette palette = ColorPanel->palette();
    palette.setColor(QPalette::Window, QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                                              static_cast<int>((c >> 16) & 0xFF)));
    ColorPanel->setPalette(palette);
}

bool TFormDigitalInputName::SetInputName(int card, int input, const std::string& name) {
    auto* counter = dynamic_cast<TOVNSessionItem*>(Session);
    if (counter == nullptr || card < 1 || card > CCards || input < 1 || input > CDGXInputCount) return false;
    counter->FDGXData[static_cast<std::size_t>(card - 1)].SetName(input, name);
    return true;
}

TFormVirtualChannels::TFormVirtualChannels(QWidget* parent) : QDialog(parent) {
    setObjectName("FormVirtualChannels");
}

void TFormVirtualChannels::SetSession(TSessionItem* session, bool ivcSet) {
    Session = session;
    IVCSet = ivcSet;
    DefinitionsChanged = false;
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
