#pragma once

// The modal dialog about one counter known to the program: its processor and
// hardware features and IP address, the counter sessions connected to it and
// the four user connections it reported. Through one of those sessions the
// user asks the counter again for its users or resets it.

#include <QDialog>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class QGroupBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class TOVNSessionItem;
class TOVN_DeviceInfo;

// "PHM", "PHM2", "NTD" by peer type, empty for others.
std::string DevicePeerTypeText(std::uint8_t peerType);
// The hardware features line by peer type; empty for unknown peers.
std::string DeviceFeaturesText(std::uint8_t peerType, std::uint16_t hardwareWord);

class TFormDevicesInfo : public QDialog {
public:
    explicit TFormDevicesInfo(QWidget* parent = nullptr);

    // Fills the dialog for the device (borrowed until the next call).
    void SetDevice(const TOVN_DeviceInfo* device);
    const TOVN_DeviceInfo* Device() const { return FDevice; }
    // The session of the selected row; none without one.
    TOVNSessionItem* SelectedSession() const;

    // Handlers, public so that tests can act as the user.
    void UpdateUsers();
    void RequestUserBtnClick();
    void ResetDeviceBtnClick();

    bool HasSources = false;
    QGroupBox* GbInfo = nullptr;
    QLabel* LabelPeerType = nullptr;
    QLabel* LabelHardwareFeatures = nullptr;
    QLabel* LabelIPaddress = nullptr;
    QGroupBox* GbSources = nullptr;
    QTreeWidget* ListViewSources = nullptr;
    QGroupBox* GbConnectedUsers = nullptr;
    std::array<QLabel*, 4> UserLabels{};
    QPushButton* RequestUserBtn = nullptr;
    QLabel* LabelReqUser = nullptr;
    QGroupBox* GbTrouble = nullptr;
    QPushButton* ResetDeviceBtn = nullptr;
    QPushButton* OkBtn = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    const TOVN_DeviceInfo* FDevice = nullptr;
    // The session of each row (borrowed: the dialog is modal, sessions stay).
    std::vector<TOVNSessionItem*> FRowSessions;
};
