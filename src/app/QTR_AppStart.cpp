#include "app/QTR_AppStart.h"

#include <QApplication>

#include "app/QTR_LabJackHooks.h"
#include "app/QTR_StartChecks.h"
#include "core/AppPaths.h"
#include "core/LogUnit.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Network.h"
#include "core/QTR_Settings.h"
#include "notify/Notifications.h"
#include "sensors/LJM_Library.h"
#include "service/OVN_DataService.h"

namespace {

constexpr TDebugCategory CMain = 5;

// Runs at every end once the lock is held, also after an exception.
class TFinalStep {
public:
    explicit TFinalStep(TLockFile& lock) : FLock(lock) {}
    ~TFinalStep() {
        FLock.Release();
        TDebugConf::DebugLog(CMain, "QTR_App_64 finalize");
        if (DebugConf) FreeDebugConf();
        Settings.reset();
    }
    TFinalStep(const TFinalStep&) = delete;
    TFinalStep& operator=(const TFinalStep&) = delete;

private:
    TLockFile& FLock;
};

} // namespace

TAppForms::TAppForms(TMainFormOptions options) {
    MainForm = std::make_unique<TMainForm>(std::move(options));
    AboutBox = std::make_unique<TAboutBox>();
    FormBigMessage = std::make_unique<TFormBigMessage>();
    FormBigNotify = std::make_unique<TFormBigNotify>();
    FormChannelColorName = std::make_unique<TFormChannelColorName>();
    FormClockAlarm = std::make_unique<TFormClockAlarm>();
    FormConfigDevice = std::make_unique<TFormConfigDevice>();
    FormConfigEmailServer = std::make_unique<TFormConfigEmailServer>();
    FormConnectionSettings = std::make_unique<TFormConnectionSettings>(nullptr, LabJackConnectionHooks());
    FormDebugSelection = std::make_unique<TFormDebugSelection>();
    FormDevicesInfo = std::make_unique<TFormDevicesInfo>();
    FormDigitalInputName = std::make_unique<TFormDigitalInputName>();
    FormEmailNotify2 = std::make_unique<TFormEmailNotify2>();
    FormRSX = std::make_unique<TFormRSX>();
    FormFolderSelection = std::make_unique<TFormFolderSelection>();
    FormIntern = std::make_unique<TFormIntern>();
    FormLocalServerSelection = std::make_unique<TFormLocalServerSelection>();
    FormLogFileDefinition = std::make_unique<TFormLogFileDefinition>();
    FormLogin = std::make_unique<TFormLogin>();
    FormLogTimeFormat = std::make_unique<TFormLogTimeFormat>();
    FormNomFreq = std::make_unique<TFormNomFreq>();
    FormSelectIPFromHost = std::make_unique<TFormSelectIPFromHost>();
    FormSensorRange = std::make_unique<TFormSensorRange>();
    SplashForm = std::make_unique<TSplashForm>();
    FormVirtualChannels = std::make_unique<TFormVirtualChannels>();
    MainForm->FormConfigDevice = FormConfigDevice.get();
    FormConfigDevice->ConfigWriteAction = [form = MainForm.get()](TFormConfigDevice* sender) {
        form->SourceConfigWriteExecute(sender);
    };
    MainForm->Forms = this;
    if (MainForm->NotificationList) MainForm->NotificationList->SetPopupWindow(FormBigMessage.get());
    AboutBox->SetTexts(MainForm->LogoBitmap, MainForm->DllInfo);
}

TAppForms::~TAppForms() {
    // A configuration task still running ends before the sessions it works on go.
    if (FormConfigDevice) FormConfigDevice->StopWorker();
    MainForm.reset();
}

int RunProgram(TStartOptions options) {
    const std::string lockName = LockFileName(options.MainForm.ExePath);
    TLockFile lock;
    const TLockFile::TResult locked = lock.Acquire(lockName);
    if (locked == TLockFile::lfRunning) {
        ShowErrorBox("Application is still running", CAppName);
        return CExitRefused;
    }
    TFinalStep finalStep(lock);
    try {
        BuildMessageCatalogue();
        const std::string appDir = GetAppDir();
        if (!CheckWritePermission(appDir)) {
            ShowErrorBox("No write permission for " + appDir + " App will be canceled", CAppName);
            FreeMessageCatalogue();
            return CExitRefused;
        }
        Settings = std::make_unique<TQTRSettings>(appDir + CAppName + ".ini");
        DebugConf = std::make_unique<TDebugConf>(appDir + "QTR_DebugConf.ini");
        DebugConf->ReadCategories();
        DebugConf->MainLogId = CreateLogger();
        // Sources restored by the main window may serve their data at once.
        const TDataServiceSettings dataService = ReadDataServiceSettings(*Settings);
        InstallDataService(DefaultSourceDeviceFactory(), dataService);
        LJM_LoadLibrary();
        int exitCode = CExitRefused;
        {
            TAppForms forms(std::move(options.MainForm));
            forms.FormLocalServerSelection->SetServerAddress(dataService.ServerAddress, SystemNet());
            // Written once the main window has opened the main debug log file.
            if (locked == TLockFile::lfTakenOver)
                TDebugConf::DebugLog(CMain, "Lock file " + lockName + " of an ended run taken over");
            else if (locked == TLockFile::lfFailed)
                TDebugConf::DebugLogError(CMain, "Lock file " + lockName + " not created, Error=" +
                                                     std::to_string(lock.ErrorNumber));
            // The bar with its menus stands while the start asks for the first source.
            if (forms.MainForm->LibraryVersionOK) forms.MainForm->show();
            forms.MainForm->LosGehts();
            // A start without any session was cancelled: the main window is closed already.
            if (forms.MainForm->LibraryVersionOK && !forms.MainForm->AppCanceled) {
                exitCode = options.RunEventLoop ? options.RunEventLoop(forms) : QApplication::exec();
            }
        }
        LJM_UnloadLibrary();
        FreeMessageCatalogue();
        return exitCode;
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException("RunProgram", e);
        ShowErrorBox(e.what(), CAppName);
        LJM_UnloadLibrary();
        FreeMessageCatalogue();
        return CExitRefused;
    }
}
