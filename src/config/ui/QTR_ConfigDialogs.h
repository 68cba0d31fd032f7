#pragma once

// The connection, device and channel dialogs as the main window uses them:
// created once at start, preset before each modal use and read back after OK.
// The device configuration, devices info and local server dialogs still hand
// back what they were preset with.

#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "config/ConfigDevice.h"
#include "config/ui/NomFreqForm.h"
#include "config/ui/QTR_ChannelColorName.h"
#include "config/ui/QTR_ConnectionSettings.h"
#include "config/ui/QTR_DigitalInputName.h"
#include "config/ui/RSX_SettingsForm.h"
#include "config/ui/VirtualChannelsForm.h"
#include "core/OVN_ChannelData.h"
#include "core/OVN_RSXSettings.h"

class TSessionItem;
class TOVN_DeviceInfo;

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

class TFormDevicesInfo : public QDialog {
public:
    explicit TFormDevicesInfo(QWidget* parent = nullptr);
    // Borrowed.
    void SetDevice(const TOVN_DeviceInfo* device) { FDevice = device; }
    const TOVN_DeviceInfo* Device() const { return FDevice; }

private:
    const TOVN_DeviceInfo* FDevice = nullptr;
};

class TFormLocalServerSelection : public QDialog {
public:
    explicit TFormLocalServerSelection(QWidget* parent = nullptr);
    void SetServer(bool run, std::uint16_t port);
    // True unless cancelled.
    bool Execute();
    std::uint16_t GetPort() const { return FPort; }
    bool GetRunServer() const { return FRun; }

    // Shows the session colour; owned by the dialog.
    QWidget* PanelLocalServer = nullptr;
    // Stands in for the user while the dialog has no controls; none confirms unchanged.
    std::function<bool(TFormLocalServerSelection& dialog)> OnExecute;

private:
    bool FRun = false;
    std::uint16_t FPort = 0;
};
