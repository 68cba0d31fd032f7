#pragma once

// The connection, device and channel dialogs as the main window uses them:
// created once at start, preset before each modal use and read back after OK.
// The device configuration dialog still hands back what it was preset with.

#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "config/ConfigDevice.h"
#include "config/ui/DevicesInfo.h"
#include "config/ui/LocalServerSelection.h"
#include "config/ui/NomFreqForm.h"
#include "config/ui/QTR_ChannelColorName.h"
#include "config/ui/QTR_ConnectionSettings.h"
#include "config/ui/QTR_DigitalInputName.h"
#include "config/ui/RSX_SettingsForm.h"
#include "config/ui/VirtualChannelsForm.h"
#include "core/OVN_ChannelData.h"
#include "core/OVN_RSXSettings.h"

class TSessionItem;

class TFormConfigDevice : public QDialog {
public:
    explicit TFormConfigDevice(QWidget* parent = nullptr);

    // Borrowed.
    void InitSession(TSessionItem* session) { Session = session; }
    // Called on the hot-plug thread: they move the USB reset wait on.
    void UsbAttached(std::uint16_t vid, std::uint16_t pid);
    void UsbDetached(std::uint16_t vid, std::uint16_t pid);

    TSessionItem* Session = nullptr;
    bool Profi = false;
    std::string LoginToken;
    std::string NewUsbDevice;
    std::string NewAddress;
    std::string NewBaudRate;
    // Runs right before a configuration is written, with this dialog, and once the
    // write is over, with none: the main window logs in and closes the device's
    // sessions, then opens them again. None while no window listens.
    std::function<void(TFormConfigDevice* sender)> OnConfigWrite;
    TUsbResetWait UsbWait;
};
