#pragma once

// The connection, device and channel dialogs as the main window uses them:
// created once at start, preset before each modal use and read back after OK.
// The devices info and local server dialogs still hand back what they were
// preset with.

#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "config/ui/ConfigDeviceForm.h"
#include "config/ui/NomFreqForm.h"
#include "config/ui/QTR_ChannelColorName.h"
#include "config/ui/QTR_ConnectionSettings.h"
#include "config/ui/QTR_DigitalInputName.h"
#include "config/ui/RSX_SettingsForm.h"
#include "config/ui/VirtualChannelsForm.h"
#include "core/OVN_ChannelData.h"
#include "core/OVN_RSXSettings.h"

class TOVN_DeviceInfo;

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
