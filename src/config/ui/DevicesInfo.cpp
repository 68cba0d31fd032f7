/*
 * Builds a dialog that shows one device, lists the sessions open to it and lets the user act on
 * the device through the selected session. SetDevice is the entry point: it fills the labels, then
 * rebuilds the rows and FRowSessions in step, so a row's index finds its session. Selecting a row
 * runs UpdateUsers, which refreshes the user slots and the request button. Both button handlers
 * take their target from SelectedSession and do nothing without one. HasSources carries one fact
 * from SetDevice to the next showEvent, which uses it up.
 */
#include "config/ui/DevicesInfo.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>

#include "core/App_Settings.h"
#include "core/OVN_DeviceInfo.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "sessions/QTR_CounterSession.h"
#include "sessions/QTR_Sessions.h"

namespace {

// Category given to the log lines of both button handlers.
constexpr TDebugCategory CUserInput = 12;

// The parent owns the label, so callers may drop the pointer. The name is copied into a QString
// and need not outlive the call.
QLabel* NamedLabel(QWidget* parent, const char* name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

} // namespace

std::string DevicePeerTypeText(std::uint8_t peerType) {
    switch (peerType) {
    case 1:
        return "PHM";
    case 2:
        return "PHM2";
    case 3:
        return "NTD";
    default:
        return {};
    }
}

// The same 16-bit word is decoded by a different function for types 1 and 2, so it means nothing
// without its peer type. Type 3 ignores the word.
std::string DeviceFeaturesText(std::uint8_t peerType, std::uint16_t hardwareWord) {
    switch (peerType) {
    case 1:
        return HardwareTypeToStr(hardwareWord);
    case 2:
        return HardwareOptionsToStr(hardwareWord);
    case 3:
        return "NTD";
    default:
        return {};
    }
}

TFormDevicesInfo::TFormDevicesInfo(QWidget* parent) : QDialog(parent) {
    setObjectName("FormDevicesInfo");
    setWindowTitle("Orvane Device");
    auto* layout = new QVBoxLayout(this);

    GbInfo = new QGroupBox("Device Configuration", this);
    GbInfo->setObjectName("GbInfo");
    auto* info = new QGridLayout(GbInfo);
    info->addWidget(NamedLabel(GbInfo, "Label1", "Processor Type"), 0, 0);
    // The assignment inside the call keeps the pointer for SetDevice while the same label goes
    // into the grid.
    info->addWidget(LabelPeerType = NamedLabel(GbInfo, "LabelPeerType", ""), 0, 1);
    info->addWidget(NamedLabel(GbInfo, "Label2", "Hardware Features"), 1, 0);
    info->addWidget(LabelHardwareFeatures = NamedLabel(GbInfo, "LabelHardwareFeatures", ""), 1, 1);
    info->addWidget(NamedLabel(GbInfo, "Label3", "IP Address"), 2, 0);
    info->addWidget(LabelIPaddress = NamedLabel(GbInfo, "LabelIPaddress", ""), 2, 1);
    info->setColumnStretch(1, 1);
    layout->addWidget(GbInfo);

    GbSources = new QGroupBox("Sources connected to device", this);
    GbSources->setObjectName("GbSources");
    auto* sources = new QVBoxLayout(GbSources);
    sources->addWidget(NamedLabel(GbSources, "Label9", "Please select device for Update/Reset Device"));
    ListViewSources = new QTreeWidget(GbSources);
    ListViewSources->setObjectName("ListViewSources");
    ListViewSources->setColumnCount(3);
    ListViewSources->setHeaderLabels({"S", "Friendly Name", "Openstring"});
    ListViewSources->setRootIsDecorated(false);
    ListViewSources->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListViewSources->setSelectionMode(QAbstractItemView::SingleSelection);
    ListViewSources->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListViewSources->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The selected row stays marked while another control has the focus.
    QPalette palette = ListViewSources->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    ListViewSources->setPalette(palette);
    ListViewSources->setMinimumHeight(90);
    sources->addWidget(ListViewSources);
    // UpdateUsers writes to UserLabels, which are filled further down. That is no problem here, as
    // the list has no rows, and so no selection to change, until SetDevice adds some.
    connect(ListViewSources, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateUsers(); });
    layout->addWidget(GbSources);

    GbConnectedUsers = new QGroupBox("User Connections", this);
    GbConnectedUsers->setObjectName("GbConnectedUsers");
    auto* users = new QGridLayout(GbConnectedUsers);
    // Slots count from 1 as in the device's getters, while grid rows and UserLabels count from 0.
    for (int slot = 1; slot <= 4; ++slot) {
        const QString number = QString::number(slot);
        // The offset of 3 yields Label4 to Label7, names that don't clash with Label1 to Label3
        // above or Label8 and Label9. The temporary byte array lives until the whole statement
        // ends, so the pointer stays valid during the call.
        users->addWidget(NamedLabel(GbConnectedUsers, QString("Label%1").arg(slot + 3).toLatin1().constData(),
                                    "User " + number),
                         slot - 1, 0);
        QLabel* user = NamedLabel(GbConnectedUsers, ("LabelUser" + number).toLatin1().constData(), "unknown");
        users->addWidget(user, slot - 1, 1);
        UserLabels[static_cast<std::size_t>(slot - 1)] = user;
    }
    auto* request = new QHBoxLayout();
    RequestUserBtn = new QPushButton("Update", GbConnectedUsers);
    RequestUserBtn->setObjectName("RequestUserBtn");
    LabelReqUser = NamedLabel(GbConnectedUsers, "LabelReqUser", "Running...");
    LabelReqUser->setStyleSheet("color: green;");
    LabelReqUser->hide();
    request->addWidget(RequestUserBtn);
    request->addWidget(LabelReqUser);
    request->addStretch();
    // Row 4 lies just below the four slots in rows 0 to 3; the button line spans both columns.
    users->addLayout(request, 4, 0, 1, 2);
    users->setColumnStretch(1, 1);
    connect(RequestUserBtn, &QPushButton::clicked, this, [this] { RequestUserBtnClick(); });
    layout->addWidget(GbConnectedUsers);

    GbTrouble = new QGroupBox("Troubleshooting", this);
    GbTrouble->setObjectName("GbTrouble");
    auto* trouble = new QVBoxLayout(GbTrouble);
    QLabel* warning = NamedLabel(GbTrouble, "Label8", "Warning: Device reset disturbs all connected users!");
    warning->setStyleSheet("color: blue;");
    trouble->addWidget(warning);
    ResetDeviceBtn = new QPushButton("Reset Device", GbTrouble);
    ResetDeviceBtn->setObjectName("ResetDeviceBtn");
    auto* reset = new QHBoxLayout();
    reset->addWidget(ResetDeviceBtn);
    reset->addStretch();
    trouble->addLayout(reset);
    connect(ResetDeviceBtn, &QPushButton::clicked, this, [this] { ResetDeviceBtnClick(); });
    layout->addWidget(GbTrouble);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch();
    OkBtn = new QPushButton("Close", this);
    OkBtn->setObjectName("OkBtn");
    // Enter closes the dialog unless another push button has the focus.
    OkBtn->setDefault(true);
    bottom->addWidget(OkBtn);
    connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
    layout->addLayout(bottom);
    setMinimumWidth(420);
}

// FDevice is set before the list is touched, because a selection change runs UpdateUsers, which
// reads it. A null device is allowed: it blanks the texts, leaves the list empty and disables both
// action buttons.
void TFormDevicesInfo::SetDevice(const TOVN_DeviceInfo* device) {
    FDevice = device;
    const std::int32_t serial = device ? device->GetSerialNumber() : -1;
    // Eight digits and the terminating zero; a 32-bit value never needs more. Serial 255 gives
    // "000000FF", and the -1 used without a device gives "FFFFFFFF".
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<std::uint32_t>(serial));
    setWindowTitle(QString("Orvane Device ") + hex);
    // 0 is no known peer type, so without a device both texts below come out empty.
    const std::uint8_t peer = device ? device->GetPeerType() : 0;
    // Only the low 16 bits describe the hardware here: 0x00012345 is passed on as 0x2345.
    const auto word = static_cast<std::uint16_t>(device ? device->GetHardFeature() & 0xFFFF : 0);
    LabelPeerType->setText(QString::fromStdString(DevicePeerTypeText(peer)));
    LabelHardwareFeatures->setText(QString::fromStdString(DeviceFeaturesText(peer, word)));
    LabelIPaddress->setText(device ? QString::fromStdString(device->GetText()) : QString());

    ListViewSources->clear();
    FRowSessions.clear();
    HasSources = false;
    TSessionRegistry* registry = GetSessionRegistry();
    // Without a device the count is 0, so the placeholder serial -1 is never compared with a
    // session's serial.
    const std::int32_t count = registry && device ? registry->Count() : 0;
    for (std::int32_t i = 0; i < count; ++i) {
        TOVNSessionItem* session = GetOVNSession(i);
        // Skipped entries add neither a row nor a vector element, which keeps the two indexes
        // equal.
        if (!session || session->GetSerialNumber() != serial) continue;
        auto* row = new QTreeWidgetItem(ListViewSources);
        // The letter comes from the session's own Index, not from the row, so the letters may have
        // gaps when other devices have sessions too.
        row->setText(0, QString(QChar(SessionLetter(session->Index))));
        row->setText(1, QString::fromStdString(session->GetFriendlyName()));
        row->setText(2, QString::fromStdString(session->GetOpenString()));
        FRowSessions.push_back(session);
    }
    if (!FRowSessions.empty()) {
        // Selecting the row fires itemSelectionChanged and so UpdateUsers; FRowSessions must be
        // complete by then.
        ListViewSources->setCurrentItem(ListViewSources->topLevelItem(0));
        HasSources = true;
    }
    // Needed for an empty list, where no selection signal would replace the previous device's
    // users.
    UpdateUsers();
    RequestUserBtn->setEnabled(HasSources);
    ResetDeviceBtn->setEnabled(HasSources);
    LabelReqUser->hide();
}

// Relies on the rows keeping the order in which SetDevice added them; sorting the list would
// return the wrong session. The range check also covers the -1 of an item that is not at top
// level.
TOVNSessionItem* TFormDevicesInfo::SelectedSession() const {
    const QList<QTreeWidgetItem*> selected = ListViewSources->selectedItems();
    if (selected.isEmpty()) return nullptr;
    const int row = ListViewSources->indexOfTopLevelItem(selected.front());
    return row >= 0 && row < static_cast<int>(FRowSessions.size())
               ? FRowSessions[static_cast<std::size_t>(row)]
               : nullptr;
}

// Also ends the "Running..." state of a request: it hides that label and enables the button again
// if a row is selected. Without a device the four slots are cleared.
void TFormDevicesInfo::UpdateUsers() {
    TOVNSessionItem* session = SelectedSession();
    // A PHM2 seen through USB tells its users in its second set of texts.
    const bool alt =
        FDevice && FDevice->GetPeerType() == 2 && session && session->GetConnectionType() == ctUSB;
    for (int slot = 1; slot <= 4; ++slot) {
        const std::string text = !FDevice ? std::string()
                                 : alt    ? FDevice->GetUserTextAlt(slot)
                                          : FDevice->GetUserText(slot);
        UserLabels[static_cast<std::size_t>(slot - 1)]->setText(QString::fromStdString(text));
    }
    RequestUserBtn->setEnabled(session != nullptr);
    LabelReqUser->hide();
}

// Starts the request only; the answer is not awaited here. If the session declines it, the button
// stays usable and nothing is shown as running. Otherwise the button stays disabled, preventing a
// second request, until UpdateUsers or SetDevice runs.
void TFormDevicesInfo::RequestUserBtnClick() {
    TOVNSessionItem* session = SelectedSession();
    if (!session) return;
    TDebugConf::DebugLog(CUserInput, "TFormDevicesInfo.RequestUserBtnClick " + session->GetFriendlyName());
    if (!session->RequestConnectedUser()) return;
    RequestUserBtn->setEnabled(false);
    LabelReqUser->show();
}

// The dialog closes only when the session reports success; after a failure it stays open for
// another try. The null check matters because this button, unlike the request button, is not
// disabled when the selection is lost.
void TFormDevicesInfo::ResetDeviceBtnClick() {
    TOVNSessionItem* session = SelectedSession();
    if (!session) return;
    TDebugConf::DebugLog(CUserInput, "TFormDevicesInfo.ResetDeviceBtnClick " + session->GetFriendlyName());
    if (session->ResetDevice()) accept();
}

// Selects the first row again if the selection was lost between SetDevice and showing. HasSources
// is then cleared, so showing the dialog again without a new SetDevice leaves the selection as it
// is.
void TFormDevicesInfo::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (HasSources && ListViewSources->selectedItems().isEmpty())
        ListViewSources->setCurrentItem(ListViewSources->topLevelItem(0));
    HasSources = false;
}
