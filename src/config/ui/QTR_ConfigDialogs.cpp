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
