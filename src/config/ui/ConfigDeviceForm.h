#pragma once

// Where a user reads and changes the configuration a counter keeps in its
// interface processor: nick or host name, IPv4 set-up, CAN identifiers, serial
// baud rate, start condition and PPI output. One dialog for the whole run; the
// main window binds it to a counter session with InitSession and shows it. The
// reading, the users check and the write run on a worker (TConfigThread), one at
// a time, whose calls the dialog runs on the GUI thread.

#include <QDialog>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "components/QTR_GuiCalls.h"
#include "config/ConfigDevice.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class TNetSystem;
class TSessionItem;
class TOVNSessionItem;

class TFormConfigDevice : public QDialog, public IConfigDialog {
    Q_OBJECT

public:
    static constexpr std::int32_t CMarkColor = 0x0000FF; // red

    explicit TFormConfigDevice(QWidget* parent = nullptr);
    // Stops a running worker and waits for it.
    ~TFormConfigDevice() override;

    // Binds a counter session (borrowed) and starts reading its configuration.
    // While a write runs the dialog stays with it and only shows its progress.
    void InitSession(TSessionItem* session);
    // Stops a running task and waits for it; for the program's end.
    void StopWorker();
    // Hot-plug notices of supported USB devices; hot-plug thread.
    void UsbAttached(std::uint16_t vid, std::uint16_t pid);
    void UsbDetached(std::uint16_t vid, std::uint16_t pid);

    // The user's actions.
    void ApplyBtnClick();
    void CloseBtnClick();
    void done(int result) override;

    // The worker's calls (IConfigDialog).
    void Post(std::function<void()> call) override;
    void SyncStartPhase(const std::string& text, std::int32_t progressMax) override;
    void SyncShowText(const std::string& text) override;
    void SyncStep() override;
    void SyncResetProgress() override;
    void SyncShowError(const std::string& text) override;
    void SyncDone(const TConfigOutcome& outcome) override;

    // Progress line, error line (an empty text clears it) and progress bar
    // (kind 0 maximum, 1 position, 2 step by value).
    void AddMessage(const std::string& text);
    void AddError(const std::string& text);
    void SetProgress(std::int32_t kind, std::int32_t value);

    // What the controls hold, and the change mask of the marked controls.
    TConfigInputs Inputs() const;
    std::uint16_t CheckChanged() const;
    bool IsMarked(const QWidget* control) const;
    bool WorkerHeld() const { return ConfigThread != nullptr; }
    // A configuration write runs (until its done call has handed over).
    bool WriteRunning() const { return ConfigThread && ConfigThread->Task == tt_writeConfig; }

    // The session being configured (borrowed); none after Close.
    TSessionItem* Session = nullptr;
    // The configuration as the counter holds it: read from it, or written to
    // it. Change marks, Escape and the "already set" test compare against it.
    TOVN_FlashVariables FlashVars;
    std::string NewBaudRate;
    std::string NewIPAddress;
    std::string NewHostName;
    std::string NewUsbName;
    std::int32_t FirmwareVersion = -1;
    // Runs with the dialog before a write (log in, close the device's sessions)
    // and with none after it (open them again).
    std::function<void(TFormConfigDevice* sender)> ConfigWriteAction;
    bool ExpertMode = false;
    // Login token of a network write, set by ConfigWriteAction.
    std::string LoginText;
    std::unique_ptr<TConfigThread> ConfigThread;
    TUsbResetWait UsbWait;
    // Where the worker's time, pauses, pings and name look-ups come from.
    IConfigClock* Clock = &SystemConfigClock();
    TNetSystem* Net = nullptr;

    QWidget* CaptionPanel = nullptr;
    QWidget* ColorPanel = nullptr;
    QGroupBox* gbDeviceInfo = nullptr;
    QLabel* VersionLabel = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* LabelHWString = nullptr;
    QWidget* ContentPanel = nullptr;
    QGroupBox* CFgbIP = nullptr;
    QLineEdit* CFIpAddressEdit = nullptr;
    QLineEdit* CFSubnetmaskEdit = nullptr;
    QLineEdit* CFGatewayEdit = nullptr;
    QGroupBox* CFgbNickName = nullptr;
    QLineEdit* NickNameEdit = nullptr;
    QGroupBox* ESPgbIP = nullptr;
    QLabel* LabelHostname = nullptr;
    QLineEdit* HostNameEdit = nullptr;
    QLabel* LabelHostnameHint = nullptr;
    QRadioButton* rbDynamicIP = nullptr;
    QRadioButton* rbStaticIP = nullptr;
    QLabel* ESPLabelIPaddress = nullptr;
    QLabel* ESPLabelSubnetmask = nullptr;
    QLabel* ESPLabelGateway = nullptr;
    QLineEdit* ESPIpAddressEdit = nullptr;
    QLineEdit* ESPSubnetmaskEdit = nullptr;
    QLineEdit* ESPGatewayEdit = nullptr;
    QGroupBox* ESPgbSerial = nullptr;
    QLineEdit* BaudRateEdit = nullptr;
    QGroupBox* ESPgbPPI = nullptr;
    QCheckBox* CbPPIuser = nullptr;
    QComboBox* comboPPIInterval = nullptr;
    QLineEdit* PPIoffsetEdit = nullptr;
    QGroupBox* ESPgbHard = nullptr;
    QRadioButton* rbHardDefault = nullptr;
    QRadioButton* rbHardUser = nullptr;
    QComboBox* comboHardMode = nullptr;
    QComboBox* comboHardIntervall = nullptr;
    QGroupBox* gbCAN = nullptr;
    QLineEdit* CANRxIDEdit = nullptr;
    QCheckBox* cbCANRxExtended = nullptr;
    QLineEdit* CANTxIDEdit = nullptr;
    QCheckBox* cbCANTxExtended = nullptr;
    QWidget* BottomPanel = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QLabel* ProgressLabel = nullptr;
    QLabel* ErrorLabel = nullptr;
    QLabel* WarningLabel = nullptr;
    QPushButton* ApplyBtn = nullptr;
    QPushButton* CloseBtn = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    enum class TEditKind { Address, Hex, Name, BaudRate, Number };

    void BuildControls();
    QLineEdit* MakeEdit(QWidget* parent, const char* name, TEditKind kind, int maxLength, const char* hint);
    void Connect();
    TOVNSessionItem* Counter() const;
    bool IsPHM2() const;
    std::int32_t ConnectionType() const;
    bool Shown(const QWidget* group) const;
    void ClearDisplay();
    void EnableGroups(bool on);
    void ResetChangeMarks();
    TConfigResult ReadConfiguration();
    void UpdateDisplay();
    void DisplayUpdateConfigCF();
    void DisplayUpdateConfigESP();
    void CheckConnectedString(const std::string& data);
    void ConfigWrite();
    void ConfigWriteDone();
    void StartWorker(TConfigTask task);
    void ReleaseWorker();
    void ForgetSession();

    void Mark(QWidget* control, bool on);
    void MarkChanged(QWidget* control);
    void RestoreEdit(QLineEdit* edit);
    void ComboChange(QComboBox* combo);
    void CheckBoxClick();
    void CheckBoxCANClick(QCheckBox* box);
    void RadioHardClick(QRadioButton* clicked);
    void RadioIPClick(QRadioButton* clicked);
    void SetAddressEditsEnabled();
    void FocusField(TConfigField field);

    std::set<const QWidget*> FMarked;
    std::map<const QObject*, TEditKind> FEditKinds;
    // What each edit showed after the last reading; Escape brings it back.
    std::map<const QLineEdit*, std::string> FShown;
    QLineEdit* FIpEdit = nullptr;
    QLineEdit* FMaskEdit = nullptr;
    QLineEdit* FGatewayEdit = nullptr;
    // A read or users check was told to stop by Close; its result is dropped.
    bool FStoppedByClose = false;
    // Closed while a write runs: the session is forgotten once it is done.
    bool FCloseAfterWrite = false;
    // Opened again while a stopped worker was still held: read once it is gone.
    bool FReadPending = false;
    // What Apply hands to the write; FlashVars stays as the counter holds it
    // until the write has reached it.
    TOVN_FlashVariables FWriteVars;
    // The flash block of the last ColdFire reading.
    std::string FReadBlock;

    // The calls the worker posts, run on the GUI thread.
    TGuiCalls FGuiCalls;
};
