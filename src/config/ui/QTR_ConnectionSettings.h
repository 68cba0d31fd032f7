#pragma once

// The connection dialog: which kind of device, how it is connected and where,
// turned into a session's open string, and an open string read back into the
// inputs. It never opens a device; it only lists devices and resolves names.

#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/UserInput.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QVBoxLayout;

// What the baud-rate edit takes; an empty edit leaves the port's default.
inline const TNumberField CBaudRateField{"Baud rate", 1, 4000000, true};
bool IsBaudRate(const std::string& text);

// One entry of the device-type list.
struct TSessionType {
    std::string Name;
    std::int32_t TypeId = 0;
};

// The result of the last LabJack enumeration.
struct TLabJackInfo {
    static constexpr std::size_t CMaxDevices = 128;
    std::int32_t ErrorCode = 0;
    std::int32_t NumFound = 0;
    std::array<std::int32_t, CMaxDevices> DeviceTypes{};
    std::array<std::int32_t, CMaxDevices> ConnectionTypes{}; // 1 USB, 3 Ethernet
    std::array<std::int32_t, CMaxDevices> SerialNumbers{};
    std::array<std::int32_t, CMaxDevices> IPAddresses{}; // most significant byte first
};

// Asks which of several addresses of one host name is meant.
class TFormSelectIPFromHost : public QDialog {
public:
    explicit TFormSelectIPFromHost(QWidget* parent = nullptr);

    void SetHostName(const std::string& host);
    // Replaces the choices; Ok stays disabled until one is picked.
    void SetIPs(const std::vector<std::string>& ips);
    // Empty when none is chosen.
    std::string GetIP() const;

    QLabel* Label1 = nullptr;
    QGroupBox* rgIPs = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

private:
    QButtonGroup* FButtons = nullptr;
    QVBoxLayout* FIPLayout = nullptr;
};

// What the dialog needs of the world outside. An empty function means the real
// thing (source layer, nslookup, Qt's own dialogs, the core error box).
struct TConnectionSettingsHooks {
    // Names separated by ',' of kind 1 serial, 2 USB, 4 CAN; the result holds the
    // error flags (0 = success).
    std::function<std::uint8_t(std::string& names, std::uint32_t kind)> EnumerateDevices;
    std::function<std::string()> LastEnumerateError;
    // nullptr with the reason when the name cannot be looked up.
    std::function<std::unique_ptr<std::vector<std::string>>(const std::string& name, std::string& error)>
        Resolve;
    // False when the user cancels; otherwise ip holds the chosen address.
    std::function<bool(const std::string& host, const std::vector<std::string>& ips, std::string& ip)>
        ChooseIP;
    // Empty when the user cancels.
    std::function<std::string()> ChooseFile;
    std::function<void(const std::string& text, const std::string& caption)> ErrorBox;
    std::function<void()> Beep;
    // The LabJack library, handed in by the main window; without these it counts as missing.
    std::function<bool()> LabJackLoaded;
    std::function<std::int32_t(TLabJackInfo& info)> LabJackListAll;
};

class TFormConnectionSettings : public QDialog {
public:
    static constexpr std::int32_t CColorAqua = 0xFFFF00;
    static constexpr std::int32_t CColorBlue = 0xFF0000;
    static constexpr std::int32_t CColorRed = 0x0000FF;

    explicit TFormConnectionSettings(QWidget* parent = nullptr, TConnectionSettingsHooks hooks = {});
    ~TFormConnectionSettings() override;

    void SetProfiMode(bool profi);
    // Presets every input from a session; the session's colour and name are kept.
    void SetOpenParams(const std::string& openString, std::int32_t connectionType, std::int32_t color,
                       const std::string& friendlyName, std::int32_t sessionType);
    // 0 all channels, n channels 1..n; other values are refused.
    void SetTransmitChannels(std::int32_t index);
    std::int32_t GetTransmitChannels() const;
    std::int32_t GetSessionType() const;
    // Empty when the choice is incomplete; GetOpenStringError says why.
    std::string GetOpenString() const;
    std::string GetOpenStringError() const;
    std::string GetFriendlyName() const;
    std::int32_t GetConnectionType() const { return ConnectionType; }
    std::int32_t GetColor() const;

    // Bit n lists the device type n; types 3 and 4 are never listed.
    void UpdateComboSession(std::uint32_t mask);
    void SetSessionType(std::int32_t typeId);
    void SetConnectionType(std::int32_t requested);
    bool CheckRemoteIP(const std::string& text);
    bool CheckRemoteServer();
    void ShowRemoteServer();
    void EnumerateLabJackDevices();

    // Kept equal to their check boxes; the main window reads and sets these.
    bool Profi = false;
    bool ClearTransmitBuffer = false;
    bool UseDefaultCalib = false;
    bool Ref20MHz = false;

    TConnectionSettingsHooks Hooks;

    QComboBox* ComboSession = nullptr;
    QPushButton* RefreshBtn = nullptr;
    QRadioButton* rbUSB = nullptr;
    QRadioButton* rbSerial = nullptr;
    QRadioButton* rbNetwork = nullptr;
    QRadioButton* rbServer = nullptr;
    QRadioButton* rbFile = nullptr;
    QRadioButton* rbCAN = nullptr;
    QRadioButton* rbArchive = nullptr;
    QRadioButton* rbNoConnectionDemo = nullptr;
    QStackedWidget* PageControl = nullptr;
    QWidget* TabUsb = nullptr;
    QWidget* TabSerial = nullptr;
    QWidget* TabNetwork = nullptr;
    QWidget* TabServer = nullptr;
    QWidget* TabFile = nullptr;
    QWidget* TabCan = nullptr;
    QWidget* TabNone = nullptr;
    QComboBox* comboUSB = nullptr;
    QComboBox* comboSerial = nullptr;
    QLineEdit* BaudRateInput = nullptr;
    QLineEdit* RemoteIP = nullptr;
    QComboBox* comboIP = nullptr;
    QLabel* LabelHostToIP = nullptr;
    QLabel* LabelLocalDataPort = nullptr;
    QLineEdit* LocalDataPort = nullptr;
    QLabel* LabelRemoteError = nullptr;
    QLabel* LabelConnectServer = nullptr;
    QLineEdit* RemoteServerIPPort = nullptr;
    QLabel* LabelArchivePeriod = nullptr;
    QLineEdit* ArchivePeriod = nullptr;
    QLineEdit* LocalFilename = nullptr;
    QPushButton* BrowseBtn = nullptr;
    QCheckBox* cbLoopForEver = nullptr;
    QCheckBox* cbWaitInterval = nullptr;
    QLabel* Label4 = nullptr;
    QComboBox* cbNode = nullptr;
    QComboBox* cbChannel = nullptr;
    QComboBox* cbType = nullptr;
    QRadioButton* rbNoConnection = nullptr;
    QRadioButton* rbDemo = nullptr;
    QGroupBox* GroupUserID = nullptr;
    QComboBox* ComboUserID = nullptr;
    QComboBox* ComboChannels = nullptr;
    QComboBox* ColorBox1 = nullptr;
    QLineEdit* EditFriendlyName = nullptr;
    QCheckBox* cbClearTransmitBuffer = nullptr;
    QCheckBox* cbUseDefaultCalib = nullptr;
    QCheckBox* cbRef20MHz = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildForm();
    void FormCreate();
    void ConnectionTypeClick(std::int32_t tag);
    void rbDemoClick();
    void OkBtnClick();
    void BrowseBtnClick();
    std::uint8_t CheckCAN();
    void fillCombo(QComboBox& combo, std::uint32_t kind, const std::string& stored, const std::string& none);
    void SelectStored(QComboBox& combo, const std::string& stored);
    void FillUsbList(bool keepChoice);
    void FillSerialList(bool keepChoice);
    void FillLabJackIPList();
    void SelectColor(std::int32_t color);
    std::int32_t SelectedTypeId() const;
    std::string NetworkAddress(bool withPort) const;
    // Key and leave handling of the three address edits; true swallows the key.
    bool RemoteIPKey(QKeyEvent& key);
    bool RemoteServerKey(QKeyEvent& key);
    bool LocalDataPortKey(QKeyEvent& key);
    void RemoteIPAccepted();
    void RemoteIPExit();
    void RemoteServerExit();
    void LocalDataPortExit();
    void Refuse(const std::string& line);
    void ShowError(const std::string& text);
    void SetChecksFromFields();
    void SetFieldsFromChecks();

    std::int32_t ConnectionType = 0;
    std::uint8_t CANState = 0;
    std::vector<TSessionType> SessionTypes;
    std::string HostName;
    std::string HostIP;
    std::string RemoteError;
    std::string ServerIP;
    std::string ServerPort;
    TLabJackInfo LabJackInfo;
    std::vector<QRadioButton*> FChoices;
};
