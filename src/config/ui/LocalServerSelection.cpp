/*
 * Asks whether a local TCP server should run and on which port, and shows the address it is
 * reached at. The caller fills the controls with SetServer and SetServerAddress, runs Execute, and
 * reads the answer with GetRunServer and GetPort. The controls are the only storage, and
 * cancelling does not restore them, so the getters count only after Execute returned true. Port 0
 * means "auto" in both directions.
 */
#include "config/ui/LocalServerSelection.h"

#include <QCheckBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "core/App_CommonTypes.h"
#include "core/QTR_Network.h"

namespace {

constexpr int CWidth = 315;
// Sum of the four band heights: 32 + 8 + 97 + 41 = 178. A change to one band must be made here
// too.
constexpr int CHeight = 178;
constexpr int CCaptionHeight = 32;
constexpr int CColorHeight = 8;
constexpr int CServerHeight = 97;
constexpr int CBottomHeight = 41;

QWidget* Panel(QWidget* parent, const char* name, int top, int height) {
    auto* panel = new QWidget(parent);
    panel->setObjectName(name);
    panel->setGeometry(0, top, CWidth, height);
    panel->setAutoFillBackground(true);
    return panel;
}

// No layout manages these labels, so each must be sized to its text here.
QLabel* Label(QWidget* parent, const char* name, const QString& text, int left, int top) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->move(left, top);
    label->adjustSize();
    return label;
}

} // namespace

// Whatever is not a usable port falls back to 0, the automatic choice: "65535" is kept, while
// "65536" and "-1" give 0. Parsing into 64 bits lets 70000 be seen as out of range instead of
// wrapping to 4464.
std::uint16_t LocalServerPortOf(const std::string& text) {
    const std::string value = Trim(text);
    if (value == "auto") return 0;
    std::int64_t port = 0;
    if (!TryStrToInt64(value, port) || port < 0 || port > 65535) return 0;
    return static_cast<std::uint16_t>(port);
}

std::string LocalServerAddressText(const std::string& listenAddress, TNetSystem& net) {
    // Only a server on every interface is reached at this computer's own address.
    if (listenAddress != "0.0.0.0") return listenAddress;
    std::string host;
    std::string address;
    std::string error;
    return GetFirstLocalIPv4(host, address, error, net) ? address : error;
}

TFormLocalServerSelection::TFormLocalServerSelection(QWidget* parent) : QDialog(parent) {
    setObjectName("FormLocalServerSelection");
    setWindowTitle("Local Server Settings");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // Set before the children are created, since they inherit it and adjustSize measures their
    // text with it.
    setFont(QFont("Tahoma", 8));

    // The caption strip of the form is not shown: its height is not part of the form.
    CaptionPanel = Panel(this, "CaptionPanel", 0, CCaptionHeight);
    CaptionPanel->hide();
    int top = 0;
    ColorPanel = Panel(this, "ColorPanel", top, CColorHeight);
    top += CColorHeight;
    PanelLocalServer = Panel(this, "PanelLocalServer", top, CServerHeight);
    top += CServerHeight;
    BottomPanel = Panel(this, "BottomPanel", top, CBottomHeight);
    // 178 - 32 = 146, exactly the three visible bands, which start at 0, 8 and 105.
    setFixedSize(CWidth, CHeight - CCaptionHeight);

    cbRunLocalTcpServer = new QCheckBox("Run Local TCP-Server on", PanelLocalServer);
    cbRunLocalTcpServer->setObjectName("cbRunLocalTcpServer");
    cbRunLocalTcpServer->move(16, 10);
    cbRunLocalTcpServer->adjustSize();
    Label(PanelLocalServer, "LabelIP", "IP:", 32, 40);
    lblLocalIP = Label(PanelLocalServer, "lblLocalIP", "127.0.0.1", 96, 40);
    lblLocalIP->setMinimumWidth(CWidth - 96 - 8);
    Label(PanelLocalServer, "LabelPort", "use Port:", 32, 68);
    // The field accepts any text; it is only interpreted when GetPort reads it.
    LocalTcpServerPort = new QLineEdit("auto", PanelLocalServer);
    LocalTcpServerPort->setObjectName("LocalTcpServerPort");
    LocalTcpServerPort->setGeometry(96, 64, 57, 23);
    LocalTcpServerPort->setToolTip("System selects next free port number if auto or 0");

    OkBtn = new QPushButton("Ok", BottomPanel);
    OkBtn->setObjectName("OkBtn");
    OkBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", BottomPanel);
    CancelBtn->setObjectName("CancelBtn");
    // Placed from the right edge with a margin of 8, a width of 75 and a gap of 6: Cancel starts
    // at 232, Ok at 151.
    CancelBtn->setGeometry(CWidth - 8 - 75, 8, 75, 25);
    OkBtn->setGeometry(CWidth - 8 - 75 - 6 - 75, 8, 75, 25);
    connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
    // Escape rejects like Cancel.
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TFormLocalServerSelection::SetServer(bool run, std::uint16_t port) {
    cbRunLocalTcpServer->setChecked(run);
    LocalTcpServerPort->setText(port == 0 ? QString("auto") : QString::number(port));
}

// Blocks until the dialog is closed; only Ok gives true, while Cancel, Escape and the close button
// give false.
bool TFormLocalServerSelection::Execute() {
    return exec() == QDialog::Accepted;
}

bool TFormLocalServerSelection::GetRunServer() const {
    return cbRunLocalTcpServer->isChecked();
}

std::uint16_t TFormLocalServerSelection::GetPort() const {
    return LocalServerPortOf(LocalTcpServerPort->text().toStdString());
}

// The address is determined once, at this call; a later network change shows only after calling it
// again.
void TFormLocalServerSelection::SetServerAddress(const std::string& listenAddress, TNetSystem& net) {
    lblLocalIP->setText(QString::fromStdString(LocalServerAddressText(listenAddress, net)));
}
