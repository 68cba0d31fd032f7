#pragma once

// The modal dialog "Local Server Settings": switches a counter session's data
// server on or off and chooses the port it listens on, and shows the address
// other instances reach it at. It only collects the two values; the caller
// hands them to the session after Ok.

#include <QDialog>

#include <cstdint>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TNetSystem;

// The port typed into the dialog: "auto" and anything that is no whole number
// from 0 to 65535 give 0, the port the system chooses.
std::uint16_t LocalServerPortOf(const std::string& text);

// What the "IP:" line shows for the data server's listen address: that address,
// or for "0.0.0.0" this computer's first IPv4 address (the lookup's error text
// when it has none).
std::string LocalServerAddressText(const std::string& listenAddress, TNetSystem& net);

class TFormLocalServerSelection : public QDialog {
public:
    explicit TFormLocalServerSelection(QWidget* parent = nullptr);

    void SetServer(bool run, std::uint16_t port);
    // Shown modally; true unless it was cancelled.
    bool Execute();
    bool GetRunServer() const;
    std::uint16_t GetPort() const;
    // The data server's listen address, as the "IP:" line shows it.
    void SetServerAddress(const std::string& listenAddress, TNetSystem& net);

    QWidget* CaptionPanel = nullptr;
    QWidget* ColorPanel = nullptr;
    QWidget* PanelLocalServer = nullptr;
    QCheckBox* cbRunLocalTcpServer = nullptr;
    QLabel* lblLocalIP = nullptr;
    QLineEdit* LocalTcpServerPort = nullptr;
    QWidget* BottomPanel = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
};
