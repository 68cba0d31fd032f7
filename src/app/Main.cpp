/*
 * Runs the main window from construction to teardown. The constructor builds the actions and calls
 * FormCreate, which prepares logs, folders, lists and timers and checks the library version.
 * LosGehts then restores sessions, windows, logging and notifications and sets Started, before
 * which no settings are saved. Later changes go through RequestSaveSettings and a one-second
 * timer, while closing asks the user, closes the devices and saves once more. FormDestroy finally
 * frees everything in an order that follows who still uses whom.
 */
#include "app/Main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QMenuBar>
#include <QPainter>
#include <QStyle>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "app/QTR_AppStart.h"
#include "app/QTR_MainAction.h"
#include "app/QTR_SignalPipe.h"
#include "app/QTR_StartChecks.h"
#include "core/AppPaths.h"
#include "core/CircularBuffer.h"
#include "core/DateTimeUtils.h"
#include "core/LogUnit.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Settings.h"
#include "core/QTR_Sync.h"
#include "data/QTR_SamplerSink.h"
#include "logging/QTR_MultiSampler.h"
#include "notify/App_eMail.h"
#include "notify/Notifications.h"
#include "sessions/App_Sessions.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_ReportThread.h"
#include "sessions/QTR_Sessions.h"
#include "views/InfoWin.h"
#include "views/QTR_ChildRegistry.h"
#include "views/tables/TextViewSelection.h"

namespace {

constexpr TDebugCategory CMain = 5;
// Message code shared by the problems found at start and by failing saves.
constexpr std::int32_t CCodeIniError = 61;
constexpr std::int32_t CMainHeight = 26;

// The version gate's failure, shown by the exception handler.
class ELibraryVersion : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

QPixmap DrawLogo() {
    QPixmap logo(64, 64);
    logo.fill(QColor(0, 64, 128));
    QPainter painter(&logo);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(20);
    painter.setFont(font);
    painter.drawText(logo.rect(), Qt::AlignCenter, "QTR");
    return logo;
}

} // namespace

// Connects the window to the real library, USB hotplug, Qt timers and system clock. A caller can
// replace single entries before passing the options on.
TMainFormOptions DefaultMainFormOptions(const std::string& exePath, const std::vector<std::string>& params) {
    TMainFormOptions options;
    options.ExePath = exePath;
    options.Params = params;
    options.GetDllInfo = Multi_GetDllInfo;
    options.CreateHotplug = CreateLibUsbHotplug;
    options.CreateTimer = CreateQtMainTimer;
    options.Now = [] { return DateTimeFromSystemClock(std::chrono::system_clock::now(), true); };
    return options;
}

// Returns an empty text when the folder can be used. Otherwise the replacement is handed to store
// and the returned text names both: folder "/x", key "LogRootFolder", appDir "/opt/app/" and
// replacement "Logs" give Invalid path LogRootFolder="/x" -> /opt/app/Logs/. AppDir must end with
// a slash, as the parts are simply joined.
std::string CheckRootFolder(const std::string& folder, const std::string& keyName, const std::string& appDir,
                            const std::string& replacement,
                            const std::function<void(const std::string&)>& store) {
    const std::string invalid = "Invalid path " + keyName + "=\"" + folder + "\"";
    std::string problem;
    try {
        std::error_code ec;
        // The existing directory is tested first, because create_directories returns false when it
        // had nothing to create.
        const bool usable = !folder.empty() && (std::filesystem::is_directory(folder, ec) ||
                                                std::filesystem::create_directories(folder, ec));
        if (!usable)
            problem = invalid;
        else if (!CheckWritePermission(folder))
            problem = invalid + ": no write permission";
    } catch (const std::exception&) {
        // An exception during the checks counts as an unusable folder, so the start goes on with
        // the replacement.
        problem = invalid;
    }
    if (problem.empty()) return problem;
    const std::string folderInstead = appDir + replacement + "/";
    store(folderInstead);
    problem += " -> " + folderInstead;
    TDebugConf::DebugLogError(CMain, problem);
    return problem;
}

TMainForm::TMainForm(TMainFormOptions options, QWidget* parent)
    : QMainWindow(parent), FOptions(std::move(options)) {
    // FormCreate calls GetDllInfo and CreateTimer without testing them, so empty entries are
    // filled before it runs.
    if (!FOptions.GetDllInfo) FOptions.GetDllInfo = Multi_GetDllInfo;
    if (!FOptions.CreateTimer) FOptions.CreateTimer = CreateQtMainTimer;
    if (!FOptions.Now)
        FOptions.Now = [] { return DateTimeFromSystemClock(std::chrono::system_clock::now(), true); };
    setObjectName("MainForm");
    setWindowTitle("QTR_App");
    CreateActions();
    BindViewActions();
    BindSourceActions();
    BindSourceConfigActions();
    CreateMainMenu();
    RegisterDeviceCommands();
    MenuClick = [this](QAction& item) { MenuCommand(item); };
    // Comes last, since its steps look up actions by name, measure the menu bar and hide menu
    // entries made above.
    FormCreate();
}

TMainForm::~TMainForm() {
    FormDestroy();
}

// An exception does not leave the constructor, so the window exists even when the steps broke off
// and the destructor still cleans up. Members set by later steps can then be null, which is why
// closing and destroying test them.
void TMainForm::FormCreate() {
    try {
        FormCreateSteps();
    } catch (const std::exception& e) {
        DoException(this, e);
    }
}

// The order matters: the expert mode is known before anything depends on it, the log is set up
// before the folder checks write to it, and the lists exist before the sampler and the windows use
// them.
void TMainForm::FormCreateSteps() {
    // First, so that no later failure leaves the window without its registry.
    CreateChildRegistry();
    InstallCounterSessionHooks(*this);
    InstallSessionMenuHooks(*this);
    InstallSensorSessionFactory(*this);
    FCYCaption = style()->pixelMetric(QStyle::PM_TitleBarHeight);
    CYMenu = menuBar()->sizeHint().height();
    // The bar is only its menu.
    setFixedHeight(std::max(CMainHeight, CYMenu));

    setWindowTitle(windowTitle() + "  Version " + CAppVersion + " - " + CAppDate);
    // Becomes the name of the main log file: "/opt/app/Main.bin" gives "Main", and the log is then
    // "Main.txt" in the debug folder.
    ExeBaseName = std::filesystem::path(FOptions.ExePath).stem().string();

    CheckProfiMode();
    if (Profi) Multi_SetOption(CMultiOptionExpert);
    SetupMainDebugLog();

    const std::string debugProblem =
        CheckRootFolder(Settings->GetDebugRootFolder(), "DebugRootFolder", Settings->AppDir, "Debug",
                        [](const std::string& f) { Settings->SetDebugRootFolder(f); });
    if (!debugProblem.empty()) FStartupProblems.push_back(debugProblem);
    const int logId = DebugConf->MainLogId;
    // Read again after the check, which may have replaced the folder.
    const std::string debugRoot = Settings->GetDebugRootFolder();
    SetMemoryLog(logId, true);
    SetExceptionFolder(logId, debugRoot);
    // With 0 the log gets an empty file name; 1 and 2 use the same file and differ only in the
    // last argument. Other values leave the file setting untouched.
    switch (Settings->GetDebugLogMain()) {
    case 0:
        SetLogFile(logId, std::string(), false);
        break;
    case 1:
        SetLogFile(logId, debugRoot + ExeBaseName + ".txt", true);
        break;
    case 2:
        SetLogFile(logId, debugRoot + ExeBaseName + ".txt", false);
        break;
    default:
        break;
    }
    // Damaged settings read before the log had its file.
    TDebugConf::FlushPendingErrors();
    TDebugConf::DebugLog(CMain, "TMainForm.FormCreate: LogId=" + std::to_string(logId) +
                                    ", Version=" + windowTitle().toStdString());
    if (Profi) TDebugConf::DebugLog(CMain, "TMainForm.FormCreate Profi");
    Multi_SetOption(CMultiOption7019);

    const std::string logProblem =
        CheckRootFolder(Settings->GetLogRootFolder(), "LogRootFolder", Settings->AppDir, "Logs",
                        [](const std::string& f) { Settings->SetLogRootFolder(f); });
    if (!logProblem.empty()) FStartupProblems.push_back(logProblem);

    // Problems with the mode hash and the two folders were only collected until here; now they go
    // to the message list together.
    for (const std::string& problem : FStartupProblems)
        AddErrorIntern(-2, CCodeIniError, 0, problem, false);

    CreateSessionLists();
    FirstSessionImage = static_cast<std::int32_t>(ImageList1.size());
    InfoList.clear();

    const bool samplerDebug = DebugConf->ReadBoolean("Sampler", false);
    // The sampler gets the main log's id only when its debug switch is set, otherwise -1. Its
    // messages come back through AddMessage of this window.
    MultiSampler = std::make_unique<TQTR_MultiSampler>(
        samplerDebug ? logId : -1, [this](std::int32_t session, std::int32_t code, std::int32_t subCode,
                                          const std::string& text, std::int32_t kind, bool viaThread) {
            AddMessage(session, code, subCode, text, kind, viaThread);
        });
    MultiSampler->BaseUpdateSessionList(GetSessionRegistry());
    NotificationList = std::make_unique<TNotificationList>();
    CreateSyncList();

    ActionByName("ViewMessages")->Tag = 8;
    ActionByName("InfoShowLogging")->Tag = 4;
    ActionByName("InfoShowScrambler")->Tag = 3;

    Intern1->menuAction()->setVisible(Profi);
    // The catalogue name is passed with its size, so it need not end with a zero. Actions not
    // marked ProfiOnly keep their visibility.
    for (const TActionDef& def : CActionCatalogue)
        if (def.ProfiOnly)
            ActionByName(QString::fromUtf8(def.Name.data(), def.Name.size()))->setVisible(Profi);
    PlaceMainWindow();
    InstallInfoHooks();

    // The timers are only configured here. SettingsTimer, for one, is started by
    // RequestSaveSettings when there is something to save.
    DisplayTimer = FOptions.CreateTimer();
    DisplayTimer->SetInterval(100);
    DisplayTimer->OnTimer = [this] { DisplayTimerTimer(); };
    CheckTimer = FOptions.CreateTimer();
    CheckTimer->SetInterval(60000);
    CheckTimer->OnTimer = [this] { CheckTimerTimer(); };
    SettingsTimer = FOptions.CreateTimer();
    SettingsTimer->SetInterval(1000);
    SettingsTimer->OnTimer = [this] { SettingsTimerTimer(); };
    // Window changes during the restore also arrive here, but RequestSaveSettings ignores them
    // until Started is set.
    FChildRegistry->OnChange = [this] { RequestSaveSettings(); };

    CheckOptionActions();
    CreateMailSender();

    DllInfo = FOptions.GetDllInfo();
    TDebugConf::DebugLog(CMain, "TMainForm.FormCreate: DllInfo=" + DllInfo);
    LibraryVersionOK = IsLibraryVersionOK(DllInfo);
    // The exception skips the logo, USB registration and signal handler. FormCreate shows its
    // text, and LosGehts later sees LibraryVersionOK false and opens no session.
    if (!LibraryVersionOK) {
        const std::string text =
            "Invalid version of OVN library: " + DllInfo + ", minimal version needed: " + CMinLibraryVersion;
        TDebugConf::DebugLogError(CMain, text);
        throw ELibraryVersion(text);
    }

    LogoBitmap = DrawLogo();
    UsbRegister();
    InstallSignalHandler();
}

// Called twice: at creation, and again from LosGehts, when Forms may exist and the positions can
// be worked out anew. The lambdas capture this window, so FormDestroy has to clear the hooks.
void TMainForm::InstallInfoHooks() {
    TInfoHooks hooks;
    hooks.DebugEnable = [this](std::int32_t session, std::int32_t debug, std::int32_t stream, bool test) {
        DebugEnable(session, debug, stream, test);
    };
    hooks.ToggleLogDefinition = [this](std::int32_t index) { ToggleLogDefinition(index); };
    hooks.LogDefinitions = [this] {
        std::vector<std::optional<bool>> entries;
        if (!MultiSampler) return entries;
        for (std::int32_t i = 0; i < MultiSampler->DefinitionCount(); ++i) {
            const TLogDefinition* definition = MultiSampler->GetLogDefinition(i);
            // A missing definition becomes an empty entry and is not skipped, so positions in the
            // list stay equal to the indexes ToggleLogDefinition expects.
            entries.push_back(definition ? std::optional<bool>(definition->Enabled) : std::nullopt);
        }
        return entries;
    };
    // Info windows without stored bounds line up at the bar's right end, below
    // the status label once it exists.
    const QRect frame = frameGeometry();
    hooks.MainRight = RightEnd();
    hooks.MainBottom = frame.y() + frame.height();
    if (Forms && Forms->SplashForm) {
        // The label may not be shown yet: its frame is taken as its height
        // plus borders as thick as the bar's.
        const QWidget& label = *Forms->SplashForm;
        // For a label at y 50 with height 20, and a frame 8 pixels wider than its content, this
        // gives 50 + 20 + 8 + 1 = 79.
        hooks.MainBottom = label.y() + label.height() + (frame.width() - width()) + 1;
    }
    SetInfoHooks(std::move(hooks));
}

// Decides the expert mode from the executable's name, the parameters and the stored hash, then
// passes it to the sessions and the settings so that all three agree. A hash that cannot be read
// is only noted here, as the message list is filled later.
void TMainForm::CheckProfiMode() {
    std::string hashError;
    const std::string hash = ReadProfiCodeHash(GetAppDir() + "QTR_Deploy.ini", hashError);
    const std::string exeName = std::filesystem::path(FOptions.ExePath).filename().string();
    Profi = IsProfiMode(exeName, FOptions.Params, hash);
    SetSessionProfi(Profi);
    Settings->Profi = Profi;
    if (!hashError.empty()) FStartupProblems.push_back(hashError);
}

// Sets the type and header before FormCreateSteps chooses the file. Ownership of the header lines
// passes to the log.
void TMainForm::SetupMainDebugLog() {
    const int logId = DebugConf->MainLogId;
    SetLogType(logId, logCreateNew, 0);
    auto header = std::make_unique<std::vector<std::string>>();
    header->push_back("QTR-App: " + FOptions.ExePath + ", Version: " + CAppVersion + " - " + CAppDate);
    header->push_back(std::string());
    SetLogHeader(logId, std::move(header));
}

// Executes the matching actions instead of only ticking them, so the stored choice also takes
// effect. Any separator other than a point selects the comma action, and any TempUnit other than 0
// selects Fahrenheit.
void TMainForm::CheckOptionActions() {
    const char* win =
        Settings->WinFormatSettings.DecimalSeparator == '.' ? "OptionDecSepWinPoint" : "OptionDecSepWinComma";
    const char* log =
        Settings->LogFormatSettings.DecimalSeparator == '.' ? "OptionDecSepLogPoint" : "OptionDecSepLogComma";
    const char* temp = Settings->TempUnit == 0 ? "OptionTempUnitCelsius" : "OptionTempUnitFahrenheit";
    for (const char* name : {log, win, temp}) {
        TMainAction* action = ActionByName(name);
        SetActionChecked(*action, true);
        ExecuteAction(*action);
    }
}

void TMainForm::CreateMailSender() {
    EMailSender = std::make_unique<TEMailSender>();
    const TEMailServerLogin* login = nullptr;
    if (Settings->EMailIsDefault) {
        login = Settings->GetEMailDefaultLogin();
    } else {
        login = Settings->GetEMailConfigLogin();
        // Without a configured login the settings themselves are switched to the default, so they
        // agree with what the sender uses.
        if (login == nullptr) {
            Settings->SetEMailIsDefault(true);
            login = Settings->GetEMailDefaultLogin();
        }
    }
    EMailSender->SetServerLogin(login);
    // The list gets a plain pointer to the sender, so FormDestroy frees the list before the
    // sender.
    NotificationList->SetMailSender(EMailSender.get(), EMailSender->SenderAddress);
}

// A failed installation is reported, but the program runs on without the pipe.
void TMainForm::InstallSignalHandler() {
    if (!FOptions.InstallSignalHandler) return;
    FSignalPipe = std::make_unique<TSignalPipe>([this](int signal) { SignalReceived(signal); });
    const int error = FSignalPipe->Install();
    if (error == 0) return;
    FSignalPipe.reset();
    const std::string text = "FPSigaction failed Error=" + std::to_string(error);
    TDebugConf::DebugLogError(CMain, "TMainForm.FormCreate " + text);
    ShowErrorBox(text, CAppName);
}

// SIGTERM ends the program; other signals delivered here are only logged.
void TMainForm::SignalReceived(int signal) {
    TDebugConf::DebugLog(CMain, "DoSig " + std::to_string(signal));
    if (signal == SIGTERM) DoEndSession();
}

// ShutDown is set at once, so ShowModal refuses new dialogs and the close query leaves out its
// logging question. The close itself is queued and runs from the event loop, after the present
// caller has returned.
void TMainForm::DoEndSession() {
    TDebugConf::DebugLog(CMain, "TMainForm.DoEndSession");
    ShutDown = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A dialog of the start (the first source) would keep the program alive.
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) modal->reject();
            close();
        },
        Qt::QueuedConnection);
}

// Restores the last state in a fixed order. Sessions are opened only after windows, logging and
// notifications are back, and Started is set after that.
void TMainForm::LosGehts() {
    TDebugConf::DebugLog(CMain, "TMainForm.LosGehts");
    // A rejected source-management layer ends the program before its event loop:
    // no connection is asked for and nothing is opened.
    if (!LibraryVersionOK) {
        Started = true;
        TDebugConf::DebugLog(CMain, "TMainForm.LosGehts Started");
        return;
    }
    InstallInfoHooks();
    if (Forms) {
        Forms->FormConnectionSettings->SetProfiMode(Profi);
        Forms->FormLogFileDefinition->SetProfiMode(Profi);
        Forms->FormNomFreq->SetProfiMode(Profi);
        Forms->FormConfigDevice->ExpertMode = Profi;
    }
    TextViewSelection().SetRawDataEnabled(Profi);

    // The event is registered before any session is opened and stays until FormDestroy has freed
    // the sessions.
    ReceiveEvent = std::make_unique<TOVN_Event>();
    Multi_SetReceiveEvent(ReceiveEvent.get(), 0);

    // Leaves Started false, so FormClose will save nothing and the stored sessions remain as they
    // were.
    if (!RestoreSessions()) return;
    RestoreWindows();
    RestoreLogging();
    RestoreNotifications();
    OpenRestoredSessions();

    EnsureReportThread();
    Started = true;
    TDebugConf::DebugLog(CMain, "TMainForm.LosGehts Started");
    CheckSensorConnections();
    UpdateSessionDependents();

    try {
        // Errors reported before this point, such as a replaced folder, are picked up here.
        if (FMessageList.HasErrors()) ThreadErrorPending = true;
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException("TMainForm.LosGehts messages", e);
    }
    if (ThreadErrorPending && DisplayTimer && !DisplayTimer->IsActive())
        TDebugConf::DebugLog(CMain, "TMainForm.LosGehts no running session");
    // Also starts the tick for sessions that connected while being opened.
    UpdateRunningConnections();
    TDebugConf::DebugLog(CMain, "TMainForm.LosGehts END");
}

// Once ShutDown is set the dialog is not shown and counts as rejected, so callers need no case of
// their own. A RunModal hook takes the place of exec.
int TMainForm::ShowModal(QDialog& dialog) {
    if (ShutDown) return QDialog::Rejected;
    return FOptions.RunModal ? FOptions.RunModal(dialog) : dialog.exec();
}

bool TMainForm::LoggingActive() {
    return MultiSampler && MultiSampler->IsLogEnabled();
}

// Answering no to the logging question skips the second query. ShutDown suppresses only the first,
// so ConfigWriteCloseQuery can still refuse the close.
void TMainForm::FormCloseQuery(bool& canClose) {
    canClose = true;
    if (!ShutDown && LoggingActive())
        canClose = AskYesNo("Logging is active\r\nClose application?", CAppName) == mrYes;
    if (canClose) canClose = ConfigWriteCloseQuery();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    FormCloseQuery(canClose);
    if (!canClose) {
        event->ignore();
        return;
    }
    // A window can receive more than one close event; the flag keeps the sessions from being
    // closed and saved twice.
    if (!FClosed) {
        FClosed = true;
        FormClose();
    }
    event->accept();
    // The program ends with its main window, whatever other window (the raw
    // command console, a dialog) is still open.
    if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(0);
}

// Devices are closed first, which cancels pending opens; then the open threads are joined, and
// only then are the settings written, because saving reads fields those threads write.
void TMainForm::FormClose() {
    TDebugConf::DebugLog(CMain, "TMainForm.FormClose");
    FClosed = true;
    if (TSessionRegistry* sessions = GetSessionRegistry()) {
        for (std::int32_t i = 0; i < sessions->Count(); ++i)
            if (TSessionItem* session = sessions->Get(i)) session->CloseDevice(true);
    }
    // A user's open is cancelled by the close above; its thread writes the
    // session's fields until it has ended, and the settings read them below.
    for (std::thread* worker : FOpenWorkers)
        if (worker->joinable()) worker->join();
    // Asked only; FormDestroy waits for it before any session goes.
    if (ReportThread) ReportThread->Terminate();
    if (DisplayTimer) DisplayTimer->Stop();
    if (SettingsTimer) SettingsTimer->Stop();
    // Closed while the start still restores: what is stored stays as it is.
    if (!Started) {
        TDebugConf::DebugLogError(CMain, "TMainForm.FormClose before the start ended, nothing saved");
        // Also blocks any later call of SaveSettings.
        AppCanceled = true;
        return;
    }
    // Removals and changes asked for while an open held them: saved as asked.
    CarryOutSourceRequestsAtClose();
    // A source replaced while its new session's open waited: saved with its windows.
    TakeBackSetAsideWindows();
    // The closing flag skips the wait for open workers, which were joined above.
    SaveSettings(true);
}

void TMainForm::SaveSettings(bool closing) {
    if (AppCanceled || !Settings) return;
    // A user's open writes session fields that are saved (user slot, data
    // port, buffer flag): saved once it has ended.
    if (!closing && !FOpenWorkers.empty()) {
        TDebugConf::DebugLog(CMain, "TMainForm.SaveSettings after the open");
        // Asks again instead of waiting, so the window stays responsive; the timer comes back each
        // second until no open is left.
        RequestSaveSettings();
        return;
    }
    // Cleared before writing, so a request made during the save marks the settings dirty again.
    FSettingsDirty = false;
    SaveSessionsAndWindows(closing);
    SavePlacement();
    if (MultiSampler) MultiSampler->BaseSaveSettings(*Settings);
    if (NotificationList) NotificationList->SaveSettings(*Settings);
    bool saved = Settings->Save();
    std::string reason = Settings->SaveErrorText();
    // Both files are tried even if the first fails. The reason of the first takes precedence in
    // the message.
    if (DebugConf && !DebugConf->Save()) {
        saved = false;
        if (reason.empty()) reason = DebugConf->SaveErrorText();
    }
    // Saved once a second: a failing save is told once, until a save works again.
    if (!saved && !FSaveFailing) AddErrorIntern(-2, CCodeIniError, 0, "Settings not saved: " + reason, false);
    // Three failing saves in a row give one message; after a save that works, the next failure is
    // told again.
    FSaveFailing = !saved;
}

void TMainForm::RequestSaveSettings() {
    if (!Started || AppCanceled || FClosed || !SettingsTimer) return;
    FSettingsDirty = true;
    // A running timer is not restarted, so steady changes cannot push the save back: it falls one
    // second after the first of them.
    if (!SettingsTimer->IsActive()) SettingsTimer->Start();
}

void TMainForm::SettingsTimerTimer() {
    // Makes the repeating timer fire once for each request.
    SettingsTimer->Stop();
    if (!FSettingsDirty || FClosed) return;
    // A source being replaced has set its windows aside: its state is written once it is back.
    if (LockDisplayTimer > 0) {
        // The dirty mark stays set, so the save is only put off to a later tick.
        SettingsTimer->Start();
        return;
    }
    TDebugConf::DebugLog(CMain, "TMainForm.SettingsTimerTimer SaveSettings");
    try {
        SaveSettings(false);
    } catch (const std::exception& e) {
        // A failing save must not throw into the event loop.
        TDebugConf::DebugLogException("TMainForm.SettingsTimerTimer", e);
    }
}

// Also runs after a creation that broke off, hence the null tests. Sources of new work go first,
// then windows, threads and sessions, and last the objects these were using.
void TMainForm::FormDestroy() {
    // Nothing is written any more while the windows and sessions go.
    FClosed = true;
    try {
        UsbUnregister();
        FSignalPipe.reset();
        if (DisplayTimer) DisplayTimer->Stop();
        if (CheckTimer) CheckTimer->Stop();
        if (SettingsTimer) SettingsTimer->Stop();
        FreeChildWindows();
        // The hooks reach this window; info windows of a later one must not.
        SetInfoHooks({});
        RemoveCounterSessionHooks();
        // Threads first: the report thread still reaches sessions and messages.
        ReportThread.reset();
        // Lines that wait for a late stream go out while every session exists.
        if (MultiSampler) MultiSampler->FlushHeldLines();
        // The shared pointer is withdrawn before the sessions go; the sampler itself is freed only
        // after them.
        SetMultiSampler(nullptr);
        ClearSessionListCopy();
        FMessageList.Clear();
        FreeSessionLists();
        // After the sessions: their transport threads signal the event until closed.
        if (ReceiveEvent) Multi_SetReceiveEvent(nullptr, 0);
        ReceiveEvent.reset();
        // Has its own handler, so an exception from this list does not skip the releases that
        // follow.
        try {
            InfoList.clear();
        } catch (const std::exception&) {
            TDebugConf::DebugLog(CMain, "TMainForm.FormDestroy ignore Exception Free InfoList");
        }
        MultiSampler.reset();
        NotificationList.reset();
        EMailSender.reset();
        FreeSyncList();
    } catch (const std::exception& e) {
        // Called from the destructor, where an escaping exception would end the program.
        TDebugConf::DebugLogException("TMainForm.FormDestroy", e);
    }
}

// Sender may be null; its class, and its object name if it has one, go only into the log. The user
// sees just the exception's text.
void TMainForm::DoException(const QObject* sender, const std::exception& e) {
    std::string text = "TMainForm.DoException";
    if (sender != nullptr) {
        text += std::string(" Sender ") + sender->metaObject()->className();
        if (!sender->objectName().isEmpty()) text += " " + sender->objectName().toStdString();
    }
    TDebugConf::DebugLogException(text, e);
    ShowErrorBox(e.what(), CAppName);
}
