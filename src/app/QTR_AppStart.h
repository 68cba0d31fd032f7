#pragma once

// The program's start and end around the event loop: the single-instance lock,
// the write test of the program folder, the settings and debug configuration,
// the main debug logger, the forms in their fixed order and the teardown.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/InternSendCommand.h"
#include "app/LoginForm.h"
#include "app/Main.h"
#include "app/QTR_Splash.h"
#include "app/about.h"
#include "config/ui/QTR_ConfigDialogs.h"
#include "logging/ui/QTR_LogDialogs.h"
#include "notify/ui/QTR_NotifyDialogs.h"

// Every form of the program, created once at start in this order; the main
// window first. Freed main window first, so that no hot-plug or report thread
// outlives a dialog it may reach.
struct TAppForms {
    explicit TAppForms(TMainFormOptions options);
    ~TAppForms();
    TAppForms(const TAppForms&) = delete;
    TAppForms& operator=(const TAppForms&) = delete;

    std::unique_ptr<TMainForm> MainForm;
    std::unique_ptr<TAboutBox> AboutBox;
    std::unique_ptr<TFormBigMessage> FormBigMessage;
    std::unique_ptr<TFormBigNotify> FormBigNotify;
    std::unique_ptr<TFormChannelColorName> FormChannelColorName;
    std::unique_ptr<TFormClockAlarm> FormClockAlarm;
    std::unique_ptr<TFormConfigDevice> FormConfigDevice;
    std::unique_ptr<TFormConfigEmailServer> FormConfigEmailServer;
    std::unique_ptr<TFormConnectionSettings> FormConnectionSettings;
    std::unique_ptr<TFormDebugSelection> FormDebugSelection;
    std::unique_ptr<TFormDevicesInfo> FormDevicesInfo;
    std::unique_ptr<TFormDigitalInputName> FormDigitalInputName;
    std::unique_ptr<TFormEmailNotify2> FormEmailNotify2;
    std::unique_ptr<TFormRSX> FormRSX;
    std::unique_ptr<TFormFolderSelection> FormFolderSelection;
    std::unique_ptr<TFormIntern> FormIntern;
    std::unique_ptr<TFormLocalServerSelection> FormLocalServerSelection;
    std::unique_ptr<TFormLogFileDefinition> FormLogFileDefinition;
    std::unique_ptr<TFormLogin> FormLogin;
    std::unique_ptr<TFormLogTimeFormat> FormLogTimeFormat;
    std::unique_ptr<TFormNomFreq> FormNomFreq;
    std::unique_ptr<TFormSelectIPFromHost> FormSelectIPFromHost;
    std::unique_ptr<TFormSensorRange> FormSensorRange;
    std::unique_ptr<TSplashForm> SplashForm;
    std::unique_ptr<TFormVirtualChannels> FormVirtualChannels;
};

struct TStartOptions {
    TMainFormOptions MainForm;
    // Runs the event loop and returns its exit code; QApplication::exec when empty.
    std::function<int(TAppForms& forms)> RunEventLoop;
};

inline constexpr int CExitRefused = 1;

// The whole program after the application object exists: 0 after an ordinary
// end, CExitRefused when the start was refused (another instance runs, the
// program folder is not writable, the source-management layer is too old) or
// cancelled (no session could be had).
int RunProgram(TStartOptions options);
