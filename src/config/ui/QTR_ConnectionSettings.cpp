/*
 * Builds and runs the dialog where the user picks a device type, a connection type and its
 * options, plus a small dialog that picks one address for a host name with several. The
 * constructor fills in missing hooks, builds the widgets and then loads saved values, in that
 * order. A click on a connection choice goes straight to ConnectionTypeClick, while code goes
 * through SetConnectionType, which corrects the request first. The device type selected in
 * ComboSession decides which lists are filled and which choices are enabled. OkBtnClick checks the
 * input and closes the dialog only when an open string can be made.
 */
#include "config/ui/QTR_ConnectionSettings.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

#include "components/OVN_Colors.h"
#include "config/ui/QTR_ConnectionSettingsKit.h"
#include "core/App_CommonTypes.h"
#include "core/OVN_Utils.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Network.h"
#include "core/QTR_Settings.h"
#include "sessions/MultiSource.h"

using namespace ConnectionSettingsKit;

namespace {

// Serves as the window title and as the caption of the error boxes that ShowError raises.
const char* const CCaption = "QTR Connection Settings";
// rbDemoClick writes this name and ConnectionTypeClick compares against it to turn it back into
// "PHM", so both have to use the same text.
const std::string CDemoPHM = "Demo PHM";

// The position is the type id: FormCreate numbers these names 0 to 4 in order. The masks below and
// the cases in SetSessionType rely on those numbers, so reordering the names would attach them to
// the wrong behaviour.
constexpr std::array<const char*, 5> CSessionTypeNames = {"Orvane PHM/IVC Device", "TCW122B-CM", "LabJack T4",
                                                          "Orvane RawPHM Device", "Orvane NTD Device"};
// Types 3 and 4 are read from open strings but never offered.
constexpr std::uint32_t CListableTypes = 0x7;
// Bit n stands for type id n, so 7 asks for types 0, 1 and 2. UpdateComboSession may still drop
// type 2.
constexpr std::uint32_t CCreationMask = 7;

// Value becomes the item data of the colour box, and SelectColor and GetColor work with that
// number; Name is only the text shown.
struct TNamedColor {
    const char* Name;
    std::int32_t Value;
};
// Blue-green-red byte order.
constexpr std::array<TNamedColor, 20> CColors = {
    {{"Black", 0x000000},       {"Maroon", 0x000080},   {"Green", 0x008000}, {"Olive", 0x008080},
     {"Navy", 0x800000},        {"Purple", 0x800080},   {"Teal", 0x808000},  {"Gray", 0x808080},
     {"Silver", 0xC0C0C0},      {"Red", 0x0000FF},      {"Lime", 0x00FF00},  {"Yellow", 0x00FFFF},
     {"Blue", 0xFF0000},        {"Fuchsia", 0xFF00FF},  {"Aqua", 0xFFFF00},  {"White", 0xFFFFFF},
     {"Money Green", 0xC0DCC0}, {"Sky Blue", 0xF0CAA6}, {"Cream", 0xF0FBFF}, {"Med Gray", 0xA4A0A0}}};

// The pixmap is 16 by 12, and a one pixel pen draws a rectangle one pixel wider and higher than
// its size, so 15 by 11 puts the frame exactly on the outer pixels.
QIcon Swatch(std::int32_t color) {
    QPixmap pixmap(16, 12);
    pixmap.fill(ColorToQColor(color));
    QPainter painter(&pixmap);
    painter.setPen(Qt::black);
    painter.drawRect(0, 0, 15, 11);
    return QIcon(pixmap);
}

// Refills itself each time the user opens it.
class TDropDownCombo : public QComboBox {
public:
    using QComboBox::QComboBox;
    // May stay empty, in which case the box opens like a plain combo box. The form's callbacks
    // capture the form itself, which is fine because the combo is its child and is destroyed with
    // it.
    std::function<void()> OnDropDown;
    void showPopup() override {
        // Refilling has to come before the base call, since that call lays out the popup from the
        // items present at that moment.
        if (OnDropDown) OnDropDown();
        QComboBox::showPopup();
    }
};

// Page of the connection type 0..8.
int PageIndex(std::int32_t type) {
    // The numbers are positions in PageControl and follow the order of the page() calls in
    // BuildForm. Server and archive share page 3, and a type without a case of its own lands on
    // page 0, the USB page.
    switch (type) {
    case ctSerial:
        return 1;
    case ctNetwork:
        return 2;
    case ctTCPServer:
    case ctArchive:
        return 3;
    case ctFile:
        return 4;
    case ctCAN:
        return 5;
    case ctDemoNone:
        return 6;
    default:
        return 0;
    }
}

} // namespace

// ------------------------------------------------------------ TFormSelectIPFromHost

TFormSelectIPFromHost::TFormSelectIPFromHost(QWidget* parent) : QDialog(parent) {
    setObjectName("FormSelectIPFromHost");
    setWindowTitle("Select IP");
    auto* layout = new QVBoxLayout(this);
    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label1->setWordWrap(true);
    layout->addWidget(Label1);
    rgIPs = new QGroupBox("IPs", this);
    rgIPs->setObjectName("rgIPs");
    FIPLayout = new QVBoxLayout(rgIPs);
    // The group is created empty because SetIPs adds the radio buttons later. It keeps them
    // exclusive, and one connection to the group covers whatever buttons it holds at the time.
    FButtons = new QButtonGroup(this);
    layout->addWidget(rgIPs);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    OkBtn = new QPushButton("Ok", this);
    OkBtn->setObjectName("OkBtn");
    OkBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setObjectName("CancelBtn");
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelBtn);
    layout->addLayout(buttons);
    connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // SetIPs disables Ok, and the first click on an address enables it again, so the dialog can't
    // be accepted without a choice.
    connect(FButtons, &QButtonGroup::buttonClicked, this, [this] { OkBtn->setEnabled(true); });
}

void TFormSelectIPFromHost::SetHostName(const std::string& host) {
    Label1->setText(Q(host + " is not a unique host name. Please select IP address."));
}

// Replaces the whole list, so it can be called again for another host. Nothing is preselected,
// even when there is just one address.
void TFormSelectIPFromHost::SetIPs(const std::vector<std::string>& ips) {
    // buttons() returns a list of its own, so taking buttons out of the group inside the loop
    // doesn't disturb the iteration. Deleting a button also takes it out of the layout.
    for (QAbstractButton* button : FButtons->buttons()) {
        FButtons->removeButton(button);
        delete button;
    }
    for (const std::string& ip : ips) {
        auto* button = new QRadioButton(Q(ip), rgIPs);
        FButtons->addButton(button);
        FIPLayout->addWidget(button);
    }
    OkBtn->setEnabled(false);
}

// Returns the text of the chosen button, or an empty string when none is checked.
std::string TFormSelectIPFromHost::GetIP() const {
    const QAbstractButton* chosen = FButtons->checkedButton();
    return chosen ? chosen->text().toStdString() : std::string();
}

// ------------------------------------------------------------ TFormConnectionSettings

TFormConnectionSettings::TFormConnectionSettings(QWidget* parent, TConnectionSettingsHooks hooks)
    : QDialog(parent), Hooks(std::move(hooks)) {
    // Only hooks the caller left empty get a default. This has to happen before BuildForm and
    // FormCreate, because FormCreate already calls several of them, and calling an empty
    // std::function throws.
    if (!Hooks.EnumerateDevices)
        Hooks.EnumerateDevices = [](std::string& names, std::uint32_t kind) {
            return Multi_GetDeviceList(names, kind);
        };
    if (!Hooks.LastEnumerateError) Hooks.LastEnumerateError = [] { return Multi_GetLastError(); };
    if (!Hooks.Resolve)
        Hooks.Resolve = [](const std::string& name, std::string& error) { return Nslookup(name, error); };
    // The default opens the address dialog modally on top of this form. On cancel it returns false
    // and leaves ip untouched, so a caller must look at the result before using ip.
    if (!Hooks.ChooseIP)
        Hooks.ChooseIP = [this](const std::string& host, const std::vector<std::string>& ips,
                                std::string& ip) {
            TFormSelectIPFromHost dialog(this);
            dialog.SetHostName(host);
            dialog.SetIPs(ips);
            if (dialog.exec() != QDialog::Accepted) return false;
            ip = dialog.GetIP();
            return true;
        };
    if (!Hooks.ChooseFile)
        Hooks.ChooseFile = [this] {
            // Preselects the third entry of the filter list below; the text has to match that
            // entry exactly to have an effect. A cancelled dialog gives an empty name, which
            // BrowseBtnClick ignores.
            QString filter = "OVN data (*.bin *.txt)";
            return QFileDialog::getOpenFileName(
                       this, QString(), LocalFilename->text(),
                       "binary data (*.bin);;report data (*.txt);;OVN data (*.bin *.txt);;all files (*.*)",
                       &filter)
                .toStdString();
        };
    if (!Hooks.ErrorBox)
        Hooks.ErrorBox = [](const std::string& text, const std::string& caption) {
            ::ShowErrorBox(text, caption);
        };
    if (!Hooks.Beep) Hooks.Beep = [] { QApplication::beep(); };
    // Without a hook the library counts as not loaded, so UpdateComboSession removes type 2 from
    // the list.
    if (!Hooks.LabJackLoaded) Hooks.LabJackLoaded = [] { return false; };
    // A result other than 0 is an error to EnumerateLabJackDevices, which then sets the device
    // count to 0.
    if (!Hooks.LabJackListAll) Hooks.LabJackListAll = [](TLabJackInfo&) { return -1; };
    // FormCreate reads and writes the widgets that BuildForm creates, so the order of these two
    // calls is fixed.
    BuildForm();
    FormCreate();
}

TFormConnectionSettings::~TFormConnectionSettings() = default;

// Creates the widgets and their connections without reading saved values. The widgets are owned by
// their Qt parents, so the raw pointers kept in the members need no deletion.
void TFormConnectionSettings::BuildForm() {
    setObjectName("FormConnectionSettings");
    setWindowTitle(CCaption);
    auto* main = new QGridLayout(this);

    auto* groupType = new QGroupBox(" Device Type: ", this);
    auto* typeLayout = new QHBoxLayout(groupType);
    ComboSession = new QComboBox(groupType);
    ComboSession->setObjectName("ComboSession");
    ComboSession->setMinimumWidth(220);
    RefreshBtn = new QPushButton("Refresh", groupType);
    RefreshBtn->setObjectName("RefreshBtn");
    // Push buttons in a dialog are auto-default, so Enter could trigger this one; switching that
    // off keeps Enter for the buttons at the bottom.
    RefreshBtn->setAutoDefault(false);
    RefreshBtn->hide();
    typeLayout->addWidget(ComboSession, 1);
    typeLayout->addWidget(RefreshBtn);
    main->addWidget(groupType, 0, 0);

    auto* groupConnection = new QGroupBox(" Connection Type: ", this);
    auto* choices = new QGridLayout(groupConnection);
    auto* group = new QButtonGroup(this);
    // The order here must match choiceNames and the FChoices indexes read after the loop, since
    // all three are linked by position only.
    const std::array<std::pair<const char*, std::int32_t>, 8> choiceTable = {{{"USB", ctUSB},
                                                                              {"Serial", ctSerial},
                                                                              {"Network", ctNetwork},
                                                                              {"Server", ctTCPServer},
                                                                              {"Test data", ctFile},
                                                                              {"CAN", ctCAN},
                                                                              {"Archive", ctArchive},
                                                                              {"None / Demo", ctDemoNone}}};
    const std::array<const char*, 8> choiceNames = {"rbUSB",  "rbSerial", "rbNetwork", "rbServer",
                                                    "rbFile", "rbCAN",    "rbArchive", "rbNoConnectionDemo"};
    for (std::size_t i = 0; i < choiceTable.size(); ++i) {
        auto* rb = new QRadioButton(choiceTable[i].first, groupConnection);
        rb->setObjectName(choiceNames[i]);
        // SetConnectionType reads the type back from this property when it selects a button from
        // code.
        rb->setProperty("Tag", choiceTable[i].second);
        group->addButton(rb);
        // The hidden Archive choice goes last, so that no gap shows.
        const std::size_t cell = i == 6 ? 7 : i == 7 ? 6 : i;
        choices->addWidget(rb, static_cast<int>(cell % 4), static_cast<int>(cell / 4));
        const std::int32_t tag = choiceTable[i].second;
        // clicked is emitted for user clicks but not for setChecked, so code that checks a button
        // has to call ConnectionTypeClick itself.
        connect(rb, &QRadioButton::clicked, this, [this, tag] { ConnectionTypeClick(tag); });
        FChoices.push_back(rb);
    }
    rbUSB = FChoices[0];
    rbSerial = FChoices[1];
    rbNetwork = FChoices[2];
    rbServer = FChoices[3];
    rbFile = FChoices[4];
    rbCAN = FChoices[5];
    rbArchive = FChoices[6];
    rbNoConnectionDemo = FChoices[7];
    // Gives the group a checked button from the start. SetConnectionType(ctUSB) therefore returns
    // early on a fresh form, which is why FormCreate sets up the USB page with a direct call.
    rbUSB->setChecked(true);
    main->addWidget(groupConnection, 1, 0);

    PageControl = new QStackedWidget(this);
    PageControl->setObjectName("PageControl");
    // Adds a page with a bold title in row 0 across three columns and returns it with its grid, so
    // the callers start at row 1. The order of the calls decides the page numbers that PageIndex
    // returns.
    auto page = [this](const char* name, const char* title) {
        auto* w = new QWidget(PageControl);
        w->setObjectName(name);
        auto* layout = new QGridLayout(w);
        auto* label = new QLabel(title, w);
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        layout->addWidget(label, 0, 0, 1, 3);
        PageControl->addWidget(w);
        return std::make_pair(w, layout);
    };

    auto [usb, usbLayout] = page("TabUsb", "Connect to device via USB");
    TabUsb = usb;
    auto* usbCombo = new TDropDownCombo(usb);
    // Passing true keeps the device now shown as the choice to restore, rather than the saved one,
    // when the list is refilled on opening.
    usbCombo->OnDropDown = [this] { FillUsbList(true); };
    comboUSB = usbCombo;
    comboUSB->setObjectName("comboUSB");
    usbLayout->addWidget(comboUSB, 1, 0, 1, 3);
    usbLayout->setRowStretch(2, 1);

    auto [serial, serialLayout] = page("TabSerial", "Connect to Orvane device via serial port");
    TabSerial = serial;
    auto* serialCombo = new TDropDownCombo(serial);
    serialCombo->OnDropDown = [this] { FillSerialList(true); };
    comboSerial = serialCombo;
    comboSerial->setObjectName("comboSerial");
    serialLayout->addWidget(comboSerial, 1, 0, 1, 3);
    serialLayout->addWidget(new QLabel("Baud rate", serial), 2, 0);
    BaudRateInput = new QLineEdit("115200", serial);
    BaudRateInput->setObjectName("BaudRateInput");
    serialLayout->addWidget(BaudRateInput, 2, 1);
    serialLayout->setRowStretch(3, 1);

    auto [network, networkLayout] = page("TabNetwork", "Device IP or PHM2 host name:");
    TabNetwork = network;
    RemoteIP = new QLineEdit(network);
    RemoteIP->setObjectName("RemoteIP");
    comboIP = new QComboBox(network);
    comboIP->setObjectName("comboIP");
    comboIP->hide();
    networkLayout->addWidget(RemoteIP, 1, 0, 1, 3);
    networkLayout->addWidget(comboIP, 2, 0, 1, 3);
    LabelHostToIP = new QLabel(network);
    LabelHostToIP->setObjectName("LabelHostToIP");
    LabelHostToIP->hide();
    networkLayout->addWidget(LabelHostToIP, 3, 0, 1, 3);
    LabelRemoteError = new QLabel(network);
    LabelRemoteError->setObjectName("LabelRemoteError");
    LabelRemoteError->setStyleSheet("color: red");
    networkLayout->addWidget(LabelRemoteError, 4, 0, 1, 3);
    LabelLocalDataPort = new QLabel("Receive Data TCP Port:", network);
    LabelLocalDataPort->setObjectName("LabelLocalDataPort");
    LocalDataPort = new QLineEdit(network);
    LocalDataPort->setObjectName("LocalDataPort");
    LocalDataPort->setToolTip(
        "TCP port number used for receiving data from network device: 0 -> system selects port number");
    networkLayout->addWidget(LabelLocalDataPort, 5, 0);
    networkLayout->addWidget(LocalDataPort, 5, 1);
    networkLayout->setRowStretch(6, 1);

    auto [server, serverLayout] = page("TabServer", "");
    TabServer = server;
    // At this point the title made by page() is the only label on the page, so findChild is sure
    // to return it. Run after the next label is added, the search would no longer be unambiguous.
    // ConnectionTypeClick changes this text for the archive.
    LabelConnectServer = server->findChild<QLabel*>();
    LabelConnectServer->setObjectName("LabelConnectServer");
    LabelConnectServer->setText("Connect to TCP server");
    serverLayout->addWidget(new QLabel("Server IP and Port:", server), 1, 0);
    RemoteServerIPPort = new QLineEdit(server);
    RemoteServerIPPort->setObjectName("RemoteServerIPPort");
    serverLayout->addWidget(RemoteServerIPPort, 1, 1, 1, 2);
    LabelArchivePeriod = new QLabel(" Archive period:", server);
    LabelArchivePeriod->setObjectName("LabelArchivePeriod");
    ArchivePeriod = new QLineEdit(server);
    ArchivePeriod->setObjectName("ArchivePeriod");
    serverLayout->addWidget(LabelArchivePeriod, 2, 0);
    serverLayout->addWidget(ArchivePeriod, 2, 1, 1, 2);
    serverLayout->setRowStretch(3, 1);

    auto [file, fileLayout] = page("TabFile", "Use test data from file");
    TabFile = file;
    fileLayout->addWidget(new QLabel("Filename:", file), 1, 0);
    LocalFilename = new QLineEdit(file);
    LocalFilename->setObjectName("LocalFilename");
    LocalFilename->setMinimumWidth(280);
    fileLayout->addWidget(LocalFilename, 1, 1);
    BrowseBtn = new QPushButton("Browse", file);
    BrowseBtn->setObjectName("BrowseBtn");
    BrowseBtn->setAutoDefault(false);
    fileLayout->addWidget(BrowseBtn, 1, 2);
    cbLoopForEver = new QCheckBox("Loop for Ever", file);
    cbLoopForEver->setObjectName("cbLoopForEver");
    cbWaitInterval = new QCheckBox("Simulate report interval", file);
    cbWaitInterval->setObjectName("cbWaitInterval");
    fileLayout->addWidget(cbLoopForEver, 2, 1);
    fileLayout->addWidget(cbWaitInterval, 3, 1);
    fileLayout->setRowStretch(4, 1);
    connect(BrowseBtn, &QPushButton::clicked, this, [this] { BrowseBtnClick(); });

    auto [can, canLayout] = page("TabCan", "");
    TabCan = can;
    // Takes over the title label, which CheckCAN uses to show the adapter state or the error text.
    // It wraps because an error text can be long.
    Label4 = can->findChild<QLabel*>();
    Label4->setObjectName("Label4");
    Label4->setWordWrap(true);
    cbNode = new QComboBox(can);
    cbNode->setObjectName("cbNode");
    // The item index equals the hexadecimal digit, so index 10 shows "A" and index 15 shows "F".
    // The index, not the text, is what gets saved.
    for (const char* node : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", "D", "E", "F"})
        cbNode->addItem(node);
    cbChannel = new QComboBox(can);
    cbChannel->setObjectName("cbChannel");
    for (const char* channel : {"0", "1", "2", "3"})
        cbChannel->addItem(channel);
    cbType = new QComboBox(can);
    cbType->setObjectName("cbType");
    cbType->addItem("PHM:   $20");
    cbType->addItem("PHM2: $21");
    canLayout->addWidget(new QLabel("Node:", can), 1, 0);
    canLayout->addWidget(cbNode, 1, 1);
    canLayout->addWidget(new QLabel("Channel: ", can), 2, 0);
    canLayout->addWidget(cbChannel, 2, 1);
    canLayout->addWidget(new QLabel("Type:", can), 3, 0);
    canLayout->addWidget(cbType, 3, 1);
    canLayout->setRowStretch(4, 1);

    auto [none, noneLayout] = page("TabNone", "");
    TabNone = none;
    // This page needs no title, so the label from page() is deleted, which also takes it out of
    // the grid.
    delete none->findChild<QLabel*>();
    rbNoConnection = new QRadioButton("No Connection", none);
    rbNoConnection->setObjectName("rbNoConnection");
    // Both buttons have the page as parent, so Qt keeps them exclusive without a button group,
    // apart from the connection choices.
    rbNoConnection->setChecked(true);
    rbDemo = new QRadioButton("Demo Data", none);
    rbDemo->setObjectName("rbDemo");
    noneLayout->addWidget(rbNoConnection, 1, 0);
    noneLayout->addWidget(rbDemo, 2, 0);
    noneLayout->setRowStretch(3, 1);
    connect(rbDemo, &QRadioButton::clicked, this, [this] { rbDemoClick(); });
    main->addWidget(PageControl, 2, 0);

    auto* right = new QVBoxLayout;
    GroupUserID = new QGroupBox("User ID", this);
    GroupUserID->setObjectName("GroupUserID");
    auto* userLayout = new QVBoxLayout(GroupUserID);
    ComboUserID = new QComboBox(GroupUserID);
    ComboUserID->setObjectName("ComboUserID");
    for (const char* item : {"Default", "1", "2", "3", "4"})
        ComboUserID->addItem(item);
    userLayout->addWidget(ComboUserID);
    right->addWidget(GroupUserID);

    auto* groupChannels = new QGroupBox("Transmit Channels", this);
    auto* channelsLayout = new QVBoxLayout(groupChannels);
    ComboChannels = new QComboBox(groupChannels);
    ComboChannels->setObjectName("ComboChannels");
    ComboChannels->addItem("all");
    ComboChannels->addItem("#1");
    // Makes the index equal to the number of channels: 0 is "all", 1 is "#1", 5 is "#1..#5", up to
    // 23. SetTransmitChannels and GetTransmitChannels pass this index through unchanged.
    for (int n = 2; n <= 23; ++n)
        ComboChannels->addItem(QString("#1..#%1").arg(n));
    channelsLayout->addWidget(ComboChannels);
    right->addWidget(groupChannels);

    auto* groupColor = new QGroupBox("Color", this);
    auto* colorLayout = new QVBoxLayout(groupColor);
    colorLayout->addWidget(new QLabel("Select a color to identify the device:", groupColor));
    ColorBox1 = new QComboBox(groupColor);
    ColorBox1->setObjectName("ColorBox1");
    // The third argument stores the colour number as item data, which is what findData searches in
    // SelectColor.
    for (const TNamedColor& c : CColors)
        ColorBox1->addItem(Swatch(c.Value), c.Name, c.Value);
    colorLayout->addWidget(ColorBox1);
    right->addWidget(groupColor);

    auto* groupName = new QGroupBox(" FriendlyName: ", this);
    auto* nameLayout = new QVBoxLayout(groupName);
    nameLayout->addWidget(new QLabel("Name to identify this connection:", groupName));
    EditFriendlyName = new QLineEdit(groupName);
    EditFriendlyName->setObjectName("EditFriendlyName");
    nameLayout->addWidget(EditFriendlyName);
    right->addWidget(groupName);

    cbClearTransmitBuffer = new QCheckBox("Clear Device Buffer", this);
    cbClearTransmitBuffer->setObjectName("cbClearTransmitBuffer");
    cbUseDefaultCalib = new QCheckBox("Calibrate IVC Data", this);
    cbUseDefaultCalib->setObjectName("cbUseDefaultCalib");
    cbRef20MHz = new QCheckBox("20MHz Reference", this);
    cbRef20MHz->setObjectName("cbRef20MHz");
    // Stays hidden until SetProfiMode or SetSessionType shows it, which takes both the Profi flag
    // and session type 0.
    cbRef20MHz->hide();
    right->addWidget(cbClearTransmitBuffer);
    right->addWidget(cbUseDefaultCalib);
    right->addWidget(cbRef20MHz);
    right->addStretch();
    main->addLayout(right, 0, 1, 3, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    OkBtn = new QPushButton("Ok", this);
    OkBtn->setObjectName("OkBtn");
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setObjectName("CancelBtn");
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelBtn);
    main->addLayout(buttons, 3, 0, 1, 2);

    connect(OkBtn, &QPushButton::clicked, this, [this] { OkBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // activated is emitted only when the user picks an entry, not for setCurrentIndex, so
    // SetSessionType can move the selection without calling itself again through this connection.
    connect(ComboSession, qOverload<int>(&QComboBox::activated), this, [this] {
        const QVariant id = ComboSession->currentData();
        if (id.isValid()) SetSessionType(id.toInt());
    });
    connect(RefreshBtn, &QPushButton::clicked, this, [this] { EnumerateLabJackDevices(); });
    // toggled also fires for setChecked, so the three fields follow their boxes even when code
    // such as rbDemoClick changes them.
    connect(cbClearTransmitBuffer, &QCheckBox::toggled, this, [this](bool on) { ClearTransmitBuffer = on; });
    connect(cbUseDefaultCalib, &QCheckBox::toggled, this, [this](bool on) { UseDefaultCalib = on; });
    connect(cbRef20MHz, &QCheckBox::toggled, this, [this](bool on) { Ref20MHz = on; });
    // Events of these three edits pass through the form's eventFilter before the edits handle
    // them.
    for (QLineEdit* edit : {RemoteIP, RemoteServerIPPort, LocalDataPort})
        edit->installEventFilter(this);
}

void TFormConnectionSettings::FormCreate() {
    LabelArchivePeriod->hide();
    ArchivePeriod->hide();
    rbArchive->hide();
    // The type ids come from the position in CSessionTypeNames, and UpdateComboSession needs this
    // table filled before it can list anything.
    SessionTypes.clear();
    for (std::size_t i = 0; i < CSessionTypeNames.size(); ++i)
        SessionTypes.push_back({CSessionTypeNames[i], static_cast<std::int32_t>(i)});
    // Selects the first entry, so SelectedTypeId is settled before CheckCAN and the list fills
    // below ask for it.
    UpdateComboSession(CCreationMask);
    CANState = CheckCAN();

    // The limits come from the number of items, so the range follows the box if entries are added.
    // The CAN node and channel below do the same, with node index 15, "F", as the default.
    ComboUserID->setCurrentIndex(ReadInt("UserID", 0, 0, ComboUserID->count() - 1));
    SelectColor(ReadInt("PortColor", 0));
    RemoteIP->setText(Q(ReadStr("RemoteIP")));
    LocalDataPort->setText(Q(ReadStr("LocalDataPort")));
    CheckRemoteIP(Text(RemoteIP));
    // Shows the RemoteError text after the check of the loaded address, so a saved entry that is
    // refused is visible as soon as the page opens.
    LabelRemoteError->setText(Q(RemoteError));
    ServerIP = ReadStr("RemoteServerIP");
    ServerPort = ReadStr("RemoteServerPort");
    ShowRemoteServer();
    LocalFilename->setText(Q(ReadStr("LocalFilename")));
    cbLoopForEver->setChecked(ReadBool("FileLoop"));
    cbWaitInterval->setChecked(ReadBool("FileWait"));
    cbNode->setCurrentIndex(ReadInt("CANNode", 15, 0, cbNode->count() - 1));
    cbChannel->setCurrentIndex(ReadInt("CANChannel", 0, 0, cbChannel->count() - 1));
    cbType->setCurrentIndex(0);

    SetConnectionType(ReadInt("ConnectionType", ctUSB, ctUSB, ctDemoNone));
    EditFriendlyName->setText(Q(ReadStr("FriendlyName")));
    // Comes after the first SetConnectionType because ConnectionTypeClick clears this box for the
    // file type and, through rbDemoClick, for demo data.
    cbClearTransmitBuffer->setChecked(true);
    // false restores the saved device, as opposed to the refill on opening, which keeps the one on
    // display.
    FillUsbList(false);
    FillSerialList(false);
    // The form starts on USB whatever type was loaded above. If the USB button is already checked,
    // SetConnectionType returns before touching the page, so the direct call after it makes sure
    // inputs and page are set up.
    SetConnectionType(ctUSB);
    ConnectionTypeClick(ctUSB);
}

// ------------------------------------------------------------ device and connection type

void TFormConnectionSettings::UpdateComboSession(std::uint32_t mask) {
    // Bit 2, value 4, is session type 2. With mask 7 and no library the mask becomes 3, which
    // leaves types 0 and 1.
    if ((mask & 4u) != 0 && !Hooks.LabJackLoaded()) {
        mask &= ~4u;
        Log(CClass + "UpdateComboSession: LabJack Library missing -> NO LabJack sessions");
    }
    // Limits the request to types 0 to 2, so a mask with higher bits never brings types 3 or 4
    // into the list.
    mask &= CListableTypes;
    ComboSession->clear();
    for (const TSessionType& type : SessionTypes)
        if ((mask >> type.TypeId) & 1u) ComboSession->addItem(Q(type.Name), type.TypeId);
    // An index of -1 means no selection, which SelectedTypeId reports as type 0.
    ComboSession->setCurrentIndex(ComboSession->count() > 0 ? 0 : -1);
}

// Reads the id from the item data rather than the index, because the two differ as soon as the
// mask leaves out a type.
std::int32_t TFormConnectionSettings::SelectedTypeId() const {
    const QVariant id = ComboSession->currentData();
    return id.isValid() ? id.toInt() : 0;
}

std::int32_t TFormConnectionSettings::GetSessionType() const {
    return SelectedTypeId();
}

// Selects a device type and adapts the choices, inputs and lists to it. An id that isn't listed
// falls back to the first entry with a log line, so the switch below works on the type really
// selected, not on the one asked for.
void TFormConnectionSettings::SetSessionType(std::int32_t typeId) {
    // Type 3 has no entry of its own and is handled as type 0. Type 4 isn't mapped, so it takes
    // the fallback below.
    const std::int32_t wanted = typeId == 3 ? 0 : typeId;
    const int at = ComboSession->findData(wanted);
    if (at >= 0) {
        ComboSession->setCurrentIndex(at);
    } else {
        ComboSession->setCurrentIndex(ComboSession->count() > 0 ? 0 : -1);
        LogError(CClass + "SetSessionType: " + std::to_string(wanted) + " failed -> switch to type " +
                 std::to_string(SelectedTypeId()));
    }
    const std::int32_t t = SelectedTypeId();
    // The buttons and boxes shown here depend on the resulting type t, so after a fallback they
    // still match what the combo shows.
    RefreshBtn->setVisible(t == 2);
    GroupUserID->setVisible(t == 0);
    cbClearTransmitBuffer->setVisible(t == 0);
    cbUseDefaultCalib->setVisible(t == 0);
    cbRef20MHz->setVisible(t == 0 && Profi);
    switch (t) {
    case 0:
        SelectColor(CColorAqua);
        for (QRadioButton* rb : {rbUSB, rbSerial, rbServer, rbNetwork, rbFile, rbNoConnectionDemo})
            rb->setEnabled(true);
        LocalDataPort->show();
        LabelLocalDataPort->show();
        RemoteIP->show();
        comboIP->hide();
        FillUsbList(false);
        break;
    case 1:
        // Moves to the network choice before the others are disabled, so a disabled button is not
        // left as the checked one.
        SetConnectionType(ctNetwork);
        SelectColor(CColorBlue);
        for (QRadioButton* rb : {rbNetwork, rbNoConnectionDemo})
            rb->setEnabled(true);
        for (QRadioButton* rb : {rbUSB, rbSerial, rbServer, rbFile})
            rb->setEnabled(false);
        LocalDataPort->hide();
        LabelLocalDataPort->hide();
        comboIP->hide();
        RemoteIP->show();
        break;
    case 2:
        // Enumerates only while no device is known, so switching back and forth doesn't repeat the
        // search; the Refresh button forces a new one. It must run before FillUsbList below, which
        // reads LabJackInfo.
        if (LabJackInfo.NumFound == 0) EnumerateLabJackDevices();
        SetConnectionType(ctNetwork);
        for (QRadioButton* rb : {rbUSB, rbNetwork})
            rb->setEnabled(true);
        for (QRadioButton* rb : {rbSerial, rbServer, rbFile, rbNoConnectionDemo})
            rb->setEnabled(false);
        LocalDataPort->hide();
        LabelLocalDataPort->hide();
        // This type picks its address from the list of found devices, so the list takes the place
        // of the free text field.
        RemoteIP->hide();
        comboIP->show();
        FillUsbList(false);
        break;
    default:
        break;
    }
}

// Selects a connection type from code. The request is corrected first, then stored in
// ConnectionType and in the settings, and then the matching button and page follow.
void TFormConnectionSettings::SetConnectionType(std::int32_t requested) {
    const std::int32_t t = SelectedTypeId();
    std::int32_t c = requested;
    // Out of range values fall back to what suits the device: network for types other than 0,
    // otherwise USB.
    if (c > ctDemoNone || c < 0) c = t != 0 ? ctNetwork : ctUSB;
    if (c == ctBlueTooth) c = ctUSB;
    // SetSessionType disables the None / Demo choice for type 2, so such a request becomes
    // network.
    if (t == 2 && c == ctDemoNone) c = ctNetwork;
    ConnectionType = c;
    WriteInt("ConnectionType", c);
    QRadioButton* choice = rbUSB;
    switch (c) {
    case ctSerial:
        choice = rbSerial;
        break;
    case ctNetwork:
        choice = rbNetwork;
        break;
    case ctTCPServer:
    case ctArchive:
        choice = rbServer;
        break;
    case ctFile:
        choice = rbFile;
        break;
    case ctCAN:
        choice = rbCAN;
        break;
    case ctDemoNone:
        choice = rbNoConnectionDemo;
        break;
    default:
        break;
    }
    // Server and archive share one choice: switching between them is no click
    // on it, so the page is set up here for either.
    if (c == ctArchive || c == ctTCPServer) {
        choice->setChecked(true);
        ConnectionTypeClick(c);
        return;
    }
    // A button that is already checked means its page was set up earlier, so the work isn't
    // repeated. A caller that needs the page refreshed regardless must call ConnectionTypeClick,
    // as FormCreate does.
    if (choice->isChecked()) return;
    choice->setChecked(true);
    ConnectionTypeClick(choice->property("Tag").toInt());
}

// Common end point of user clicks and SetConnectionType: it stores the type, enables only the
// inputs that belong to it and brings its page to the front.
void TFormConnectionSettings::ConnectionTypeClick(std::int32_t tag) {
    ConnectionType = tag;
    WriteInt("ConnectionType", tag);
    comboUSB->setEnabled(tag == ctUSB);
    comboSerial->setEnabled(tag == ctSerial);
    BaudRateInput->setEnabled(tag == ctSerial);
    RemoteIP->setEnabled(tag == ctNetwork);
    LocalDataPort->setEnabled(tag == ctNetwork);
    RemoteServerIPPort->setEnabled(tag == ctTCPServer || tag == ctArchive);
    // Another program's data server takes no commands: no channel choice for it.
    ComboChannels->setEnabled(tag != ctTCPServer && tag != ctArchive);
    LabelConnectServer->setText(tag == ctArchive ? "Connect to TCP server archive" : "Connect to TCP server");
    for (QWidget* w :
         std::initializer_list<QWidget*>{LocalFilename, BrowseBtn, cbLoopForEver, cbWaitInterval})
        w->setEnabled(tag == ctFile);
    // Playing back a file clears this box; changing to another type afterwards doesn't set it
    // again.
    if (tag == ctFile) cbClearTransmitBuffer->setChecked(false);

    // Has to run before the loop below. CheckCAN enables the three boxes whenever an adapter is
    // found, and the loop then narrows that to the case where CAN is also the chosen type.
    CANState = CheckCAN();
    for (QComboBox* combo : {cbNode, cbChannel, cbType})
        combo->setEnabled(CANState == 3 && tag == ctCAN);
    LabelArchivePeriod->setVisible(tag == ctArchive);
    ArchivePeriod->setVisible(tag == ctArchive);

    // Returning to None / Demo with demo data still checked restores the demo name and colour. In
    // the other cases the demo's marks are taken back: red becomes aqua and the demo name becomes
    // "PHM", while other names and colours stay.
    if (tag == ctDemoNone && rbDemo->isChecked()) {
        rbDemoClick();
    } else {
        if (GetColor() == CColorRed) SelectColor(CColorAqua);
        if (Text(EditFriendlyName) == CDemoPHM) EditFriendlyName->setText("PHM");
    }
    QWidget* page = PageControl->widget(PageIndex(tag));
    page->setEnabled(true);
    PageControl->setCurrentWidget(page);
}

// Marks the connection as demo by name, colour red and an unchecked clear option. The name depends
// on the device type, and only the one for type 0 is turned back by ConnectionTypeClick.
void TFormConnectionSettings::rbDemoClick() {
    EditFriendlyName->setText(SelectedTypeId() != 0 ? "Demo Sensor" : CDemoPHM.c_str());
    SelectColor(CColorRed);
    cbClearTransmitBuffer->setChecked(false);
}

// ------------------------------------------------------------ device lists

void TFormConnectionSettings::SelectStored(QComboBox& combo, const std::string& stored) {
    // With nothing saved and a single device there is only one sensible choice, so it is selected;
    // otherwise the saved name decides.
    if (stored.empty() && combo.count() == 1)
        combo.setCurrentIndex(0);
    else
        SelectItem(combo, stored);
    // Lets the popup show the whole list without scrolling, with 1 as the lower limit for an empty
    // list.
    combo.setMaxVisibleItems(std::max(combo.count(), 1));
}

void TFormConnectionSettings::fillCombo(QComboBox& combo, std::uint32_t kind, const std::string& stored,
                                        const std::string& none) {
    // Clears the old entries first, so they are gone even when the enumeration fails or finds
    // nothing. The caller must therefore have read the current text beforehand.
    combo.clear();
    std::string names;
    // A failure is shown and logged but doesn't end the method: whatever is in names is still
    // handled below, and an empty string leaves the list empty.
    if (Hooks.EnumerateDevices(names, kind) != 0) {
        const std::string error = Hooks.LastEnumerateError();
        ShowError("Enumerate Devices failed: " + error);
        LogError(CClass + "fillCombo." + error);
    }
    // Caps the text at CMultiTextMax - 1 characters before it is split.
    if (names.size() > CMultiTextMax - 1) names.resize(CMultiTextMax - 1);
    if (names.empty()) {
        Log(CClass + "fillCombo: " + none);
        return;
    }
    // Names are trimmed and blank pieces skipped, so "A, ,B" gives the two entries "A" and "B".
    for (const std::string& piece : SplitToList(names, ",")) {
        const std::string name = Trim(piece);
        if (!name.empty()) combo.addItem(Q(name));
    }
    SelectStored(combo, stored);
}

void TFormConnectionSettings::FillUsbList(bool keepChoice) {
    // Takes a copy of the wanted name before the list is cleared. The text on display wins only
    // when keepChoice is set and the text isn't empty; otherwise the saved name is used.
    std::string stored = ReadStr("USB");
    if (keepChoice && !Text(comboUSB).empty()) stored = Text(comboUSB);
    switch (SelectedTypeId()) {
    case 0:
        fillCombo(*comboUSB, CEnumUsb, stored, "No Orvane devices found on USB");
        break;
    // These devices come from the last enumeration held in LabJackInfo, not from a new search, so
    // after a Refresh this list changes the next time it is filled. Entries of connection type 1
    // go here, those of type 3 into comboIP.
    case 2: {
        comboUSB->clear();
        // The count is clamped before the cast, because a negative value would turn into a huge
        // size_t and run the loop past the arrays.
        const auto found = static_cast<std::size_t>(std::clamp<std::int32_t>(
            LabJackInfo.NumFound, 0, static_cast<std::int32_t>(TLabJackInfo::CMaxDevices)));
        for (std::size_t i = 0; i < found; ++i)
            if (LabJackInfo.ConnectionTypes[i] == 1)
                comboUSB->addItem(QString::number(LabJackInfo.SerialNumbers[i]));
        SelectStored(*comboUSB, stored);
        break;
    }
    default:
        break;
    }
}

void TFormConnectionSettings::FillSerialList(bool keepChoice) {
    // Works like FillUsbList, but without regard to the device type.
    std::string stored = ReadStr("Serial");
    if (keepChoice && !Text(comboSerial).empty()) stored = Text(comboSerial);
    fillCombo(*comboSerial, CEnumSerial, stored, "No serial ports found");
}

// Returns 1 when the enumeration fails, 2 when it finds no adapter and 3 when there is one.
// ConnectionTypeClick and FormCreate keep the result in CANState, and OkBtnClick accepts a CAN
// connection only in state 3.
std::uint8_t TFormConnectionSettings::CheckCAN() {
    // The CAN choice is offered for session type 0 only, whether or not an adapter is present.
    rbCAN->setEnabled(SelectedTypeId() == 0);
    std::string names;
    std::uint8_t state = 2;
    if (Hooks.EnumerateDevices(names, CEnumCan) != 0) {
        // CAN adapters are not supported on this platform: a state, not an error.
        const std::string error = Hooks.LastEnumerateError();
        Label4->setText(Q(error));
        Log(CClass + "CheckCAN: " + error);
        state = 1;
    } else if (!names.empty()) {
        Label4->setText("Connect to Orvane device via PCAN-USB-Adapter");
        state = 3;
    } else {
        Label4->setText("No CAN devices found on USB");
        Log(CClass + "CheckCAN: No CAN devices found on USB");
    }
    for (QComboBox* combo : {cbNode, cbChannel, cbType})
        combo->setEnabled(state == 3);
    return state;
}

void TFormConnectionSettings::EnumerateLabJackDevices() {
    // Starts from a fresh record, so no device of an earlier search survives a failed or shorter
    // one. If the library isn't loaded, the method ends here and comboIP keeps its items.
    LabJackInfo = TLabJackInfo{};
    if (!Hooks.LabJackLoaded()) return;
    LabJackInfo.ErrorCode = Hooks.LabJackListAll(LabJackInfo);
    // The count comes from outside; it never indexes past the arrays.
    if (LabJackInfo.ErrorCode != 0 || LabJackInfo.NumFound < 0) LabJackInfo.NumFound = 0;
    if (LabJackInfo.NumFound > static_cast<std::int32_t>(TLabJackInfo::CMaxDevices)) {
        LogError(CClass + "EnumerateLabJackDevices: " + std::to_string(LabJackInfo.NumFound) + " devices, " +
                 std::to_string(TLabJackInfo::CMaxDevices) + " listed");
        // From here on NumFound lies between 0 and CMaxDevices, and FillLabJackIPList depends on
        // that for its loop.
        LabJackInfo.NumFound = static_cast<std::int32_t>(TLabJackInfo::CMaxDevices);
    }
    FillLabJackIPList();
}

void TFormConnectionSettings::FillLabJackIPList() {
    comboIP->clear();
    if (LabJackInfo.NumFound == 0) {
        // The placeholder tells the user why there is nothing to choose, and the box is disabled
        // so that it doesn't look like an address.
        comboIP->addItem(Q(CNoLabJack));
        comboIP->setCurrentIndex(0);
        comboIP->setEnabled(false);
        return;
    }
    // Devices found after an empty round make the list usable again.
    comboIP->setEnabled(true);
    // Uses NumFound without a check of its own and so has to run after EnumerateLabJackDevices has
    // bounded it. If devices were found but none has connection type 3, the list stays empty yet
    // enabled.
    for (std::size_t i = 0; i < static_cast<std::size_t>(LabJackInfo.NumFound); ++i)
        if (LabJackInfo.ConnectionTypes[i] == 3)
            comboIP->addItem(Q(IntToIPv4(static_cast<std::uint32_t>(LabJackInfo.IPAddresses[i]))));
    SelectStored(*comboIP, ReadStr("RemoteIP"));
}

void TFormConnectionSettings::BrowseBtnClick() {
    const std::string name = Hooks.ChooseFile();
    // An empty name means the file dialog was cancelled, and the earlier file name stays.
    if (!name.empty()) LocalFilename->setText(Q(name));
}

// ------------------------------------------------------------ colour, channels, check boxes

void TFormConnectionSettings::SelectColor(std::int32_t color) {
    // An unlisted colour is added once with its number as data. The next call with the same number
    // finds that entry, while a different unlisted colour adds a further "Custom" item.
    int at = ColorBox1->findData(color);
    if (at < 0) {
        // A session's own colour stays selectable even when it has no name.
        ColorBox1->addItem(Swatch(color), "Custom", color);
        at = ColorBox1->count() - 1;
    }
    ColorBox1->setCurrentIndex(at);
}

std::int32_t TFormConnectionSettings::GetColor() const {
    const QVariant color = ColorBox1->currentData();
    // Aqua stands in when no item is selected, the same colour SetSessionType gives to type 0.
    return color.isValid() ? color.toInt() : CColorAqua;
}

std::string TFormConnectionSettings::GetFriendlyName() const {
    return Text(EditFriendlyName);
}

void TFormConnectionSettings::SetTransmitChannels(std::int32_t index) {
    // With the 24 items made in BuildForm, 0 to 23 are valid. Other values are logged and the
    // current choice is kept.
    if (index < 0 || index >= ComboChannels->count()) {
        LogError(CClass + "SetTransmitChannels: " + std::to_string(index) + " refused");
        return;
    }
    ComboChannels->setCurrentIndex(index);
}

std::int32_t TFormConnectionSettings::GetTransmitChannels() const {
    // An index of -1, no selection, is reported as 0, which is "all".
    return std::max(ComboChannels->currentIndex(), 0);
}

void TFormConnectionSettings::SetProfiMode(bool profi) {
    // The flag is kept because SetSessionType needs it again when the device type changes later.
    Profi = profi;
    cbRef20MHz->setVisible(profi && SelectedTypeId() == 0);
}

void TFormConnectionSettings::SetChecksFromFields() {
    // Each setChecked that changes a box fires toggled, which writes the same value back to that
    // box's own field, so the other two fields are not affected.
    cbClearTransmitBuffer->setChecked(ClearTransmitBuffer);
    cbUseDefaultCalib->setChecked(UseDefaultCalib);
    cbRef20MHz->setChecked(Ref20MHz);
}

void TFormConnectionSettings::SetFieldsFromChecks() {
    // The toggled connections already keep these fields current; reading the boxes once more on Ok
    // ties the result to what the user saw.
    ClearTransmitBuffer = cbClearTransmitBuffer->isChecked();
    UseDefaultCalib = cbUseDefaultCalib->isChecked();
    Ref20MHz = cbRef20MHz->isChecked();
}

void TFormConnectionSettings::showEvent(QShowEvent* event) {
    // The main window sets the fields between SetOpenParams and showing.
    SetChecksFromFields();
    QDialog::showEvent(event);
}

// ------------------------------------------------------------ Ok

void TFormConnectionSettings::ShowError(const std::string& text) {
    // Goes through the hook, so a caller can supply its own way of showing errors.
    Hooks.ErrorBox(text, CCaption);
}

// Checks run first and each failure returns with the dialog still open. Settings are written only
// after GetOpenString has produced something, so a refused input doesn't replace the saved device,
// file or colour.
void TFormConnectionSettings::OkBtnClick() {
    try {
        // Runs the address handling once more, so the text now in RemoteIP is dealt with before
        // the open string is made. Type 2 is left out because it takes its address from comboIP.
        if (ConnectionType == ctNetwork && SelectedTypeId() != 2) RemoteIPExit();
        if (ConnectionType == ctCAN && CANState != 3) {
            LogError(CClass + "OkBtnClick: no CAN");
            ShowError("No CAN devices, please change connection type!");
            return;
        }
        const std::string baud = Text(BaudRateInput);
        // An empty baud rate passes this check; only text that isn't a valid rate is refused, and
        // only for a serial connection.
        if (ConnectionType == ctSerial && !baud.empty() && !IsBaudRate(baud)) {
            // Never left out of the string without a word.
            LogError(CClass + "OkBtnClick: invalid baud rate=" + baud);
            ShowError(TypedNumberRefusal(baud, CBaudRateField, DefaultFormatSettings()));
            return;
        }
        // An empty string is the sign of failure here, and GetOpenStringError then supplies the
        // text for the user.
        if (GetOpenString().empty()) {
            LogError(CClass + "OkBtnClick: kein OpenString");
            ShowError(GetOpenStringError());
            return;
        }
        // The connection type isn't written here because SetConnectionType and ConnectionTypeClick
        // save it at the moment it changes, even if the dialog is cancelled later.
        WriteStr("USB", Text(comboUSB));
        WriteStr("Serial", Text(comboSerial));
        WriteInt("UserID", ComboUserID->currentIndex());
        WriteInt("PortColor", GetColor());
        WriteStr("LocalFilename", Text(LocalFilename));
        WriteBool("FileLoop", cbLoopForEver->isChecked());
        WriteBool("FileWait", cbWaitInterval->isChecked());
        WriteInt("CANNode", cbNode->currentIndex());
        WriteInt("CANChannel", cbChannel->currentIndex());
        WriteStr("FriendlyName", GetFriendlyName());
        SetFieldsFromChecks();
        // Comes last, so an exception in the steps before it leaves the dialog open.
        accept();
    } catch (const std::exception& e) {
        // Exceptions end here because Qt doesn't support letting them travel out of a slot through
        // its event loop. The user sees no message, only the log has it.
        TDebugConf::DebugLogException(CClass + "OkBtnClick", e);
    }
}
