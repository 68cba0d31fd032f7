#pragma once

// The main window: a narrow bar that carries the main menu and owns the
// sessions' lists, the user messages, the multi-sampler, the notifications and
// the mail sender. Its parts live in units of their own: start-up and shutdown
// (Main.cpp), actions and fixed menu (MainMenu.cpp), user messages
// (MainMessages.cpp), child windows (MainWindows.cpp) and USB hot-plug
// (MainUsb.cpp).

#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/QTR_ActionCatalogue.h"
#include "app/QTR_MainTimer.h"
#include "app/QTR_UsbHotplug.h"
#include "components/QTR_GuiCalls.h"
#include "core/App_CommonTypes.h"
#include "core/QTR_Messages.h"
#include "views/QTR_MessageList.h"

class QDialog;
class QMenu;
class TChildRegistry;
class TFormAllanConfig;
class TFormConfigDevice;
class TFormConnectionSettings;
class TFormTextViewSelection;
class TFormDGXViewSelection;
class TFormGraphicViewSelection;
class TMDIChild;
class TMessageChild;
class TEMailSender;
class TMainAction;
class TMainSyncData;
class TNotificationList;
class TOVN_Event;
class TOVNSessionItem;
class TSessionRegistry;
class TQTR_MultiSampler;
class TQTR_ReportThread;
class TQTRSettings;
class TSessionItem;
class TSessionMenus;
class TSignalPipe;
class TSessionItem;
class TMainPlacement;
struct TAppForms;

inline constexpr const char* CAppName = "QTR_App_64";
inline constexpr const char* CAppVersion = "3.4.0";
inline constexpr const char* CAppDate = "2025-06-10";

// What the main window takes from outside; tests replace any of it.
struct TMainFormOptions {
    // The executable's full path; its file name decides the expert mode and
    // names the main debug log.
    std::string ExePath;
    // The command-line parameters after the program name.
    std::vector<std::string> Params;
    // The version text of the source-management layer; Multi_GetDllInfo when empty.
    std::function<std::string()> GetDllInfo;
    // None: no hot-plug events.
    std::function<std::unique_ptr<TUsbHotplug>()> CreateHotplug;
    TMainTimerFactory CreateTimer;
    std::function<TDateTime()> Now;
    // Shows a dialog modally and returns its result; QDialog::exec when empty.
    std::function<int(QDialog& dialog)> RunModal;
    bool InstallSignalHandler = true;
};

// The options of the real program: libusb hot-plug, Qt timers, the system clock.
TMainFormOptions DefaultMainFormOptions(const std::string& exePath, const std::vector<std::string>& params);

// What a confirmed "Change Source..." asks for, as the connection dialog held
// it then: the dialog is one for all sources, and the change is carried out by
// a later display tick, after the dialog may have served another source.
struct TSourceChange {
    std::int32_t SessionType = 0;
    std::string OpenString;
    std::int32_t ConnectionType = 0;
    std::int32_t Color = 0;
    std::string FriendlyName;
    bool ClearBuffer = false;
    bool UseDeviceCalibration = false;
    bool Ref20MHz = false;
    std::int32_t TransmitChannels = 0;
};
TSourceChange SourceChangeOf(const TFormConnectionSettings& dialog);

// False for a source that receives another program's data ("TCP:" or
// "ARCHIVE:"): its device refuses every command.
bool TakesDeviceCommands(const std::string& openString);

// A removal or change of the source with this index, asked for by the user
// and carried out by a display tick in the order asked.
struct TSourceRequest {
    std::int32_t Index = -1;
    bool Remove = false;
    TSourceChange Change;
};

// Invalid path text of a root folder check; empty when the folder is usable.
// With a problem the replacement folder (program folder + Replacement + "/") is
// stored through Store and named at the end of the text.
std::string CheckRootFolder(const std::string& folder, const std::string& keyName, const std::string& appDir,
                            const std::string& replacement,
                            const std::function<void(const std::string&)>& store);

class TMainForm : public QMainWindow {
    Q_OBJECT

public:
    using THandler = std::function<void(TMainAction& action)>;

    explicit TMainForm(TMainFormOptions options, QWidget* parent = nullptr);
    ~TMainForm() override;
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    // Second start-up phase, once every form exists.
    void LosGehts();
    // What the info windows need of this window; set once at start.
    void InstallInfoHooks();
    // Whether the window may close now; asks while logging runs.
    void FormCloseQuery(bool& canClose);
    void FormClose();
    // Orderly close requested from outside (SIGTERM): no question.
    void DoEndSession();
    void DoException(const QObject* sender, const std::exception& e);
    bool LoggingActive();
    // Every modal dialog of the main window is shown through this.
    int ShowModal(QDialog& dialog);
    void SaveSettings(bool closing);
    // A change of sources, windows, log definitions or options: the settings
    // are written within a second, at most once a second, so that a crash or a
    // power cut loses no more than that.
    void RequestSaveSettings();
    void SettingsTimerTimer();

    // Actions and menu (MainMenu.cpp).
    // First action of ActionList1 with this session's tag for Value and this
    // handler; none when there is no such action.
    TMainAction* FindAction(std::int32_t sessionIndex, std::int32_t value, THandlerId handler) const;
    TMainAction* ActionByName(const QString& name) const;
    // Runs the action's handler; a failure goes to DoException.
    void ExecuteAction(TMainAction& action);
    void SetActionHandler(THandlerId handler, THandler run);
    // Items of the fixed menu that no action serves ("Root Folder...", "Save
    // Settings", ...) hand themselves to it.
    std::function<void(QAction& item)> MenuClick;
    // Checks the action; in a group above 0 every other action of the group is
    // unchecked.
    void SetActionChecked(TMainAction& action, bool checked);

    // User messages (MainMessages.cpp). Kind: 0 error, 1 warning, 2 information;
    // other kinds are ignored. Session index -2, or one without a session, is
    // the application. The ...Thread routines may run on any thread: they store
    // the message and leave the showing to the display tick.
    void AddMessage(std::int32_t sessionIndex, std::int32_t code, std::int32_t subCode,
                    const std::string& text, std::int32_t kind, bool viaThread);
    void AddError(std::int32_t sessionIndex, std::int32_t code, std::int32_t subCode,
                  const std::string& text);
    void AddWarning(std::int32_t sessionIndex, std::int32_t code, std::int32_t subCode,
                    const std::string& text);
    void AddInfo(std::int32_t sessionIndex, std::int32_t code, std::int32_t subCode, const std::string& text);
    void AddErrorThread(std::int32_t sessionIndex, std::int32_t code, std::int32_t subCode,
                        const std::string& text);
    void AddWarningThread(std::int32_t sessionIndex, std::int32_t code, std::int32_t subCode,
                          const std::string& text);
    void AddInfoThread(std::int32_t sessionIndex, std::int32_t code, std::int32_t subCode,
                       const std::string& text);
    // An error that happened at Time (before a box that showed it first).
    void AddErrorAt(std::int32_t sessionIndex, std::int32_t code, std::int32_t subCode,
                    const std::string& text, TDateTime time);
    // Build, merge, store and notify.
    void AddErrorIntern(std::int32_t sessionIndex, std::int32_t code, std::int32_t subCode,
                        const std::string& text, bool viaThread);
    void AddInfoIntern(std::int32_t sessionIndex, std::int32_t code, std::int32_t subCode,
                       const std::string& text, bool viaThread);
    TMessageList& MessageList() { return FMessageList; }
    // A copy of the list, oldest first.
    std::vector<TMessageItem> MessagesCopy() const { return FMessageList.Copy(); }
    // The one message window; null while there is none.
    TMessageChild* MessageChild() const;
    // The display tick's part for messages from worker threads: the message
    // window for a pending error or warning, then its refresh.
    void MessagesUpdate();

    // Display cycle (MainDisplay.cpp).
    // Starts DisplayTimer while a session is connected, or for one last tick
    // while something is pending; stops it otherwise.
    void UpdateRunningConnections();
    void DisplayTimerTimer();
    // True when CheckTimer runs and a sensor still waits for a counter.
    bool CheckSensorConnections();
    void CheckTimerTimer();

    // Sessions (MainSessions.cpp). GUI thread.
    // Types 0 counter, 1 sensor, 2 LabJack, 4 network counter; none for others.
    TSessionItem* CreateSession(std::int32_t sessionType, std::int32_t index);
    // The session already stands in the session list at its index.
    void CreateSessionControls(TSessionItem& session);
    // True when open or with nothing to open ("none"). Not quiet (a user's open),
    // a counter session opens on a thread of its own while the window paints,
    // ticks and takes the user's input.
    bool OpenDevice(TSessionItem& session, bool quiet);
    // True while a user's open of the session with this index runs, its error
    // box and question included: commands to it are refused, and its removal
    // or replacement waits for the open's end.
    bool OpeningByUser(std::int32_t sessionIndex) const;
    void SessionStateChanged(TSessionItem* session);
    void UpdateSession(TSessionItem& session);
    void UpdateSessionDependents();
    // Replaces Old by a session of the change, at the same index. After the
    // close nothing is opened: the new session is what the close saves.
    void DoSessionChange(TSessionItem& old, const TSourceChange& change);
    // A change that keeps the session (same type and connection): name,
    // colour and flags; Open also tells the logs, reopens a closed device and
    // sends the channel choice, as "Change Source..." does at once.
    void ApplySourceChange(TSessionItem& session, const TSourceChange& change, bool open);
    void DoSessionRemove(TSessionItem& session);
    // Kept: windows set aside instead of closed; none closes them.
    void RemoveSession(TSessionItem& session, std::vector<TMDIChild*>* kept);
    void RemoveSessionCopy(TSessionItem& session, std::vector<TMDIChild*>* kept, bool dropOwn);
    void ClearSessionListCopy();
    QWidget* GetInfoPanel(std::int32_t index) const;

    // Source actions (MainSourceActions.cpp).
    void BindSourceActions();
    // Restore: the stored session of the first free index, no question while it
    // has a connection string, no default windows. Null when none was added.
    TSessionItem* SourceNewExecute(bool restore);
    void OpenDefaultWindows(TSessionItem& session);
    TFormConnectionSettings* ConnectionSettings() const;

    // Configuration of a source: nominal frequencies, interval calibration, RSX
    // settings and the device configuration (MainSourceConfig.cpp).
    void BindSourceConfigActions();
    void SourceNomFreqExecute(std::int32_t sessionIndex);
    void SourceCalibrateExecute(std::int32_t sessionIndex);
    void SourceRSXSettingsExecute(std::int32_t sessionIndex);
    void SourceConfigExecute(std::int32_t sessionIndex);
    // Sender: the device-configuration dialog right before it writes; none once
    // the write is over, which reopens the sessions the first call closed.
    void SourceConfigWriteExecute(TFormConfigDevice* sender);
    // Borrowed: the dialog between its two configuration-write calls.
    TFormConfigDevice* ConfigWriteDialog = nullptr;
    // The sessions a configuration write closed, by index and source id; the
    // write's end opens them again.
    std::vector<std::pair<std::int32_t, std::int32_t>> ConfigWriteSessions;
    // True (and the user told why) while a configuration write runs for the
    // session's device: removing, changing or reopening it must wait.
    bool RefusedDuringConfigWrite(const TSessionItem& session, const std::string& action);
    // Closing while a configuration write runs: asks (unless the program is
    // told to end), then waits for the write with its progress shown. False
    // when the program stays.
    bool ConfigWriteCloseQuery();

    // Per-session source actions (MainSourceActions.cpp): the session index
    // is the action tag's. Replacement and removal are only requested here;
    // the next display tick carries them out.
    void SourceChangeExecute(TMainAction& sender);
    void SourceRemoveExecute(TMainAction& sender);
    void SourceReOpenExecute(TMainAction& sender);
    void SourceChannelExecute(TMainAction& sender);
    void SourceClockAlarmExecute(TMainAction& sender);
    void SourceDigitalInputsExecute(TMainAction& sender);
    void SourceAllanRestartExecute(TMainAction& sender);
    void SourceAllanClearPersistExecute(TMainAction& sender);
    void SourceAllanConfigExecute(TMainAction& sender);
    void SourceSensorAlarmExecute(TMainAction& sender);
    void SourceVirtualChannelsExecute(TMainAction& sender);
    // Created at first use.
    TFormAllanConfig& AllanConfig();
    TFormAllanConfig* FFormAllanConfig = nullptr;

    // Start and close (MainRestore.cpp). False when no session could be had and
    // the application is cancelled.
    bool RestoreSessions();
    // The stored windows, or the default layout of session 0 on a first start.
    void RestoreWindows();
    // First start: the windows of the first session beside and below the bar.
    void RestoreDefaultLayout(TSessionItem& session);
    // Where a window stands before its settings place it: below the bar at its
    // left end; the message window at the bottom of the work area, under the
    // bar's right end, clear of the info panels.
    void PlaceNewWindow(std::int32_t viewType, TMDIChild& window) const;
    // Where windows lined up with the bar's right end end with their client
    // area: the bar's frame may reach past the screen, and a window's own
    // frame, unknown before it is shown, is taken as the bar's.
    std::int32_t RightEnd() const;
    std::int32_t RightAlignedLeft(const QWidget& window) const { return RightEnd() - window.width(); }
    // Log definitions (an unusable folder moves into the log root folder), the
    // migration of old linear combinations and the log menus.
    void RestoreLogging();
    void RestoreNotifications();
    void OpenRestoredSessions();
    // Closing renumbers the sessions without gaps and closes every window.
    void SaveSessionsAndWindows(bool closing);
    // Saved: the sessions the close saves, in order, each with its number
    // before. They, their copies and the logs they feed take the numbers 0, 1, ...
    void RenumberSessions(TSessionRegistry& sessions,
                          const std::vector<std::pair<TSessionItem*, std::int32_t>>& saved);
    // Every session, each counter followed by its interval-counter copy; the
    // copies are owned by FCopySessions.
    std::vector<TSessionItem*> SessionListCopy;
    // Removals and changes asked for and not yet carried out, oldest first. A
    // removal takes the changes of its source still waiting with it.
    std::deque<TSourceRequest> SourceRequests;
    void RequestSourceRemove(const TSessionItem& session);
    void RequestSourceChange(const TSessionItem& session, TSourceChange change);
    bool RemovalRequested(std::int32_t index) const;
    // The newest change of the source still waiting; null when none.
    const TSourceChange* WaitingChange(std::int32_t index) const;
    bool RequestWaiting(std::int32_t index) const;
    // The close: the requests still waiting are carried out in what it saves
    // (removed sources are not saved, changes are saved as asked), unopened.
    void CarryOutSourceRequestsAtClose();
    // The display tick's part: each request in turn, all of them waiting while
    // a user's open runs. True when some wait.
    bool RunSourceRequests();
    std::int32_t LockDisplayTimer = 0;
    // Sensor and LabJack sessions (types 1 and 2) come from this; none without it.
    std::function<std::unique_ptr<TSessionItem>(std::int32_t sessionType, std::int32_t logId,
                                                std::int32_t index)>
        SensorSessionFactory;
    // Filled by the info-window and per-source menu units.
    std::function<QWidget*(TSessionItem& session)> CreateInfoPanel;
    std::function<void(TSessionItem& session)> MenuAddNewSession;
    std::function<void(std::int32_t index)> MenuDeleteSession;
    std::function<void(TSessionItem& session)> MenuUpdateSessionItems;
    std::function<void(TSessionItem& session)> MenuUpdatePHMSession;
    std::function<void(TSessionItem& session)> MenuUpdateIVCSession;
    std::function<void(TSessionItem& session)> MenuUpdateCFSession;
    // Display cycle hooks for later units.
    std::function<void()> MenuDevicesRebuild;
    std::function<void(std::int32_t index)> InfoUpdateStatus;
    // Every record of a session after the windows took it: the info window
    // shows rates, modes, scrambler, PPI and re-synchronisations.
    std::function<void(std::int32_t index, std::int32_t what, std::int32_t code, std::int32_t value)>
        InfoSync;

    // USB hot-plug (MainUsb.cpp); the handlers run on the hot-plug thread.
    void UsbRegister();
    void UsbUnregister();
    void UsbAttached(std::uint16_t vid, std::uint16_t pid);
    void UsbDetached(std::uint16_t vid, std::uint16_t pid);

    // Placement, status label, menu commands and log menus (MainPlacement.cpp,
    // MainCommands.cpp, MainLogMenus.cpp).
    // Reads the "Main_" bounds, or fills the primary work area's width on a first start.
    void PlaceMainWindow();
    void CheckScreenPosition();
    // The status label follows the bar: 30 pixels below, right edges equal.
    void FormChangeBounds();
    std::int32_t StatusLabelTop() const;
    void FormWindowStateChange();
    void SavePlacement();
    // The fixed menu's items without an action.
    void MenuCommand(QAction& item);
    void MenuLogUpdate();
    void MenuLogChangeDef(std::int32_t index);
    // Handlers of a log definition's submenu entries; Tag is the definition index.
    void MenuLogChangeDefClick(std::int32_t tag);
    void MenuLogEnableClick(std::int32_t tag);
    void MenuLogRemoveClick(std::int32_t tag);
    void MenuLogCheckRemovedDefinitions();
    // The file of each log definition by slot, empty for an empty slot.
    std::vector<std::string> LogDefinitionFiles();
    // After session Index went: the log menus drop the definitions that went
    // with it, and the user hears of each one.
    void MenuLogSourceGone(std::int32_t sessionIndex, const std::vector<std::string>& filesBefore);
    void UpdateLogIndicator();
    void ToggleLogDefinition(std::int32_t index);
    // Sessions in index order, then windows from position 0, then the sampler.
    void UpdateOptions(std::uint32_t changes);

    // Window, option, message and help actions (MainViewActions.cpp).
    struct TSaveFileRequest {
        std::string Title;
        std::string DefaultExt;
        std::string FileName;
        std::string Filter;
    };
    // Asks for the file to save to; empty = cancelled. A file dialog when unset.
    std::function<std::string(const TSaveFileRequest& request)> ChooseSaveFile;
    void BindViewActions();
    // Sender: the table window to change, or null for a new one.
    void ViewTextExecute(TMDIChild* sender);
    void ViewChangeExecute();
    // Sender: the graphic or Allan window to change, or null for a new one.
    void ViewGraphicExecute(TMDIChild* sender);
    // The active graphic window centres its values; other windows ignore it.
    void GraphCenterExecute();
    void ViewDGXNewExecute();
    TFormDGXViewSelection* FFormDGXViewSelection = nullptr;
    TFormGraphicViewSelection& GraphicViewSelection();
    TFormGraphicViewSelection* FFormGraphicViewSelection = nullptr;
    // Created at first use.
    TFormTextViewSelection& TextViewSelection();
    TFormTextViewSelection* FFormTextViewSelection = nullptr;
    void ViewMessagesExecute(TMainAction& sender);
    void OptionDecSepExecute(TMainAction& sender);
    void OptionTempUnitExecute(TMainAction& sender);
    void MessageClearExecute(TMainAction& sender);
    void MessageSaveExecute(TMainAction& sender);
    void HelpAboutExecute(TMainAction& sender);
    void DebugFilesExecute(TMainAction& sender);
    // A new log definition through its dialog; the "&Logging" menu gets its submenu.
    void LogNewDefExecute(TMainAction& sender);
    // The info windows' debug controls: levels 0 off, 1 errors, 2 all.
    void DebugEnable(std::int32_t sessionIndex, std::int32_t debugLevel, std::int32_t streamLevel,
                     bool testReports);
    // Switches one channel of the active table window; other windows ignore it.
    void TextChannelEnable(std::int32_t channel, bool value);
    // Borrowed; the program start sets it once every form exists.
    TAppForms* Forms = nullptr;
    bool DebugLoggingActive = false;
    // What these commands read of a counter session; set with the counter-session class.
    std::function<std::int32_t(TSessionItem& counter)> CounterSourceId;
    std::function<bool(TSessionItem& counter)> CounterWritesDebugData;

    bool Profi = false;
    bool ShutDown = false;
    bool AppCanceled = false;
    bool Started = false;
    std::string ExeBaseName;
    std::string DllInfo;
    bool LibraryVersionOK = false;
    std::int32_t FCYCaption = 0;
    std::int32_t CYMenu = 0;
    QPixmap LogoBitmap;
    QList<QIcon> ImageList1;
    std::int32_t FirstSessionImage = 0;

    // Child windows (MainWindows.cpp). Every window is created here; null for a
    // view type outside 1..11 or one whose class is not registered.
    TMDIChild* CreateChildView(std::int32_t viewId, TSessionItem* session, bool restored);
    // The callback every window gets: kind 1 activated, 0 destroyed.
    void ChildEvent(std::int32_t kind, std::int32_t tag);
    void ChildDestroyed(std::int32_t tag);
    void SetActiveChild(std::int32_t tag);
    void UpdateSameCaptionNumbers();
    // The registry of open windows; exists from FormCreate to FormDestroy.
    TChildRegistry& ChildRegistry() { return *FChildRegistry; }
    // Tag of the active window; 0 = none was activated yet.
    std::int32_t ActiveChild() const;

    std::vector<std::unique_ptr<QWidget>> InfoList;
    std::unique_ptr<TQTR_MultiSampler> MultiSampler;
    std::unique_ptr<TNotificationList> NotificationList;
    std::unique_ptr<TEMailSender> EMailSender;
    std::unique_ptr<TOVN_Event> ReceiveEvent;
    std::unique_ptr<TQTR_ReportThread> ReportThread;
    std::unique_ptr<TMainTimer> DisplayTimer;
    std::unique_ptr<TMainTimer> CheckTimer;
    // Runs for one second after a change that is not written yet.
    std::unique_ptr<TMainTimer> SettingsTimer;
    bool DisplayTimerLastRun = false;
    // Set by worker threads, cleared by the display tick.
    std::atomic<bool> ThreadErrorPending{false};
    std::atomic<bool> ThreadInfoPending{false};

    // Borrowed; set by the program start once the dialog exists and cleared
    // before it goes. Read by the hot-plug thread.
    std::atomic<TFormConfigDevice*> FormConfigDevice{nullptr};

    std::vector<TMainAction*> ActionList1;

    // Per-session menus and device commands (QTR_Menu.cpp, MainDeviceCommands.cpp).
    // Appends an action owned by this window to ActionList1 with the catalogue's wiring.
    void AddAction(TMainAction* action);
    TSessionMenus& SessionMenus();
    void RegisterDeviceCommands();
    // One command to a session; nothing is sent when there is no such session.
    void SendSessionCommand(std::uint8_t code, const std::string& caption, std::int32_t sessionIndex);
    void SendSessionCommandBytes(const std::string& bytes, const std::string& caption,
                                 std::int32_t sessionIndex);
    // Channels 0 (all) to 23 (1..23); nothing is sent for any other value.
    void DoChannelTransmit(std::int32_t sessionIndex, std::int32_t channels);
    // A session's info window as the device commands see it. InfoPPIoffset is
    // false when the session has no info window.
    std::function<bool(std::int32_t sessionIndex, std::int16_t& offset)> InfoPPIoffset;
    std::function<void(std::int32_t sessionIndex, std::int32_t panel, bool visible)> InfoShowPanel;
    // Runs, stops or moves a counter's local data server; false when the port
    // would change while the server runs.
    std::function<bool(TSessionItem& counter, bool run, std::uint16_t port)> CounterSetLocalTcpServer;

    QMenu* Source1 = nullptr;
    QMenu* Window1 = nullptr;
    QMenu* Action1 = nullptr;
    QMenu* Logging1 = nullptr;
    QMenu* Devices1 = nullptr;
    QMenu* Options1 = nullptr;
    QMenu* Help1 = nullptr;
    QMenu* Intern1 = nullptr;
    QMenu* cmdLogShowInfo = nullptr;
    QAction* N_Source = nullptr;
    QAction* cmdLineLogFile = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormCreateSteps();
    void FormDestroy();
    void SetupMainDebugLog();
    void CheckProfiMode();
    void CheckOptionActions();
    void CreateMailSender();
    void InstallSignalHandler();
    void SignalReceived(int signal);

    TMessageItem BuildMessage(std::int32_t sessionIndex, std::int32_t code, std::int32_t subCode,
                              const std::string& text, TMessageClass messageClass, bool viaThread) const;
    // Merges and appends by class, then notifies.
    void StoreMessage(TMessageItem message);
    // Outside the list's lock, in the context that raised the message.
    void NotifyMessage(TMessageItem& message);
    // Display cycle: popups of messages raised on worker threads.
    void ShowThreadPopups(const std::vector<TMessageItem>& messages);
    // The message window, created when asked and missing, shows the list.
    void ShowMessages(bool create);
    // From a worker thread: the GUI thread re-checks the display timer.
    void RequestRunningConnections();
    // Any thread: Call runs on the GUI thread, in posting order.
    void PostToGui(std::function<void()> call);

    void EnsureReportThread();
    // The counter session's open on a worker thread, waited for in a local
    // loop; Ended: when the open returned.
    bool OpenOutsideGui(TOVNSessionItem& session, std::string& errorText, TDateTime& ended);
    // True (and the user told) when the action would touch a source whose
    // user's open runs.
    bool RefusedWhileOpening(const TMainAction& action);
    // Tells the user that the command Caption to the source being opened was
    // not carried out; By names the caller in the debug log.
    void RefuseWhileOpening(std::int32_t sessionIndex, const std::string& caption, const std::string& by);
    // The sessions whose user's open runs; the open of another source may nest.
    std::vector<const TSessionItem*> FUserOpens;
    // The threads of the running opens: the close waits for them before the
    // settings are saved, since they write the sessions' fields.
    std::vector<std::thread*> FOpenWorkers;
    // A source being replaced: its windows set aside until the new session,
    // whose open may still wait, takes them.
    struct TReplacement {
        TSessionItem* Created = nullptr;
        std::vector<QPointer<TMDIChild>> Held;
    };
    std::vector<TReplacement*> FReplacements;
    // The close during a replacement's open: the windows set aside go to the
    // new session, so that they are saved with it.
    void TakeBackSetAsideWindows();
    // Sessions (and their copies) the close removed while their open still
    // held them: left to the program's end, saved neither they nor their windows.
    std::vector<const TSessionItem*> FRemovedAtClose;
    bool RemovedAtClose(const TSessionItem* session) const;
    // "New Digital Inputs Window..." only while some counter reports cards.
    void UpdateDGXAction();
    void DispatchSync(const TMainSyncData& sync, bool& devicesDone);
    std::vector<std::unique_ptr<TSessionItem>> FCopySessions;

    void CreateChildRegistry();
    // Every window closes (deferred delete); the registry stays until FormDestroy.
    void CloseChildWindows();
    void CloseChild(TMDIChild& child);
    // Open windows go before the registry they report to.
    void FreeChildWindows();

    void CreateActions();
    void CreateMainMenu();
    QAction* AddBoundItem(QMenu* menu, const char* itemName, const char* actionName);
    QAction* AddMenuClickItem(QMenu* menu, const char* itemName, const char* caption);
    // The submenu's entry shows image Image of ImageList1 (and keeps the number).
    void SetMenuImage(const char* menuName, std::int32_t image);
    std::string DefaultChooseSaveFile(const TSaveFileRequest& request);

    TMainFormOptions FOptions;
    std::vector<std::string> FStartupProblems;
    std::array<THandler, static_cast<std::size_t>(THandlerId::Count)> FHandlers;
    TMessageList FMessageList;
    std::atomic<bool> FRunningConnectionsQueued{false};
    TGuiCalls FGuiCalls;
    std::unique_ptr<TUsbHotplug> FHotplug;
    std::unique_ptr<TSignalPipe> FSignalPipe;
    std::unique_ptr<TChildRegistry> FChildRegistry;
    bool FClosed = false;
    // The program waits for a configuration write before it ends: the write's
    // end gives the sessions their new open strings but opens nothing.
    bool FConfigWriteClosing = false;
    // A change waits for SettingsTimer.
    bool FSettingsDirty = false;
    // The last save of the settings failed: the user was told once.
    bool FSaveFailing = false;
    // Owned through its Qt parent, this window.
    TMainPlacement* FPlacement = nullptr;
    // Owned through its Qt parent, this window; made when first asked for.
    TSessionMenus* FSessionMenus = nullptr;
};

// A counter's connection string after a configuration write gave the device a
// new USB name (connection type 0), network address (2) or baud rate (1); Old
// itself when its type takes none of them or the new value is empty.
std::string ConfigWriteOpenString(const std::string& old, std::int32_t connectionType,
                                  const std::string& newUsbDevice, const std::string& newAddress,
                                  const std::string& newBaudRate);

// The answers on counter sessions that views and menu commands ask for
// (MainSessionHooks.cpp); installed for the main window's lifetime.
void InstallCounterSessionHooks(TMainForm& form);
void RemoveCounterSessionHooks();
// The per-source menus and info windows that follow session creation and
// removal (MainSessionMenus.cpp).
void InstallSessionMenuHooks(TMainForm& form);
// Sensor and LabJack sessions for CreateSession (MainSensorSessions.cpp).
void InstallSensorSessionFactory(TMainForm& form);
