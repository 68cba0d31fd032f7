/*
 * Builds the dialog that reads the flash configuration of a counter, lets the user edit it and
 * writes it back. InitSession binds a session, fits the groups to the device kind and starts a
 * reading worker; SyncDone takes the outcome and fills the controls. User changes mark controls,
 * and the marks become the change mask that Apply turns into a new record. Before that record is
 * written, other users of the device are asked about, either through a query worker or by a plain
 * question. A held ConfigThread means busy: one worker exists at a time, and a reading that has to
 * wait is remembered in FReadPending.
 */
#include "config/ui/ConfigDeviceForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

#include "config/ui/QTR_ConfigGridKit.h"
#include "core/OVN_TransferUtils.h"
#include "core/OVN_Utils.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_CounterSession.h"
#include "sessions/QTR_Sessions.h"

namespace {

constexpr TDebugCategory CUserInput = 12;
constexpr const char* CBoxCaption = "QTR_App_64";
// Shown by DisplayUpdateConfigESP in place of a stored name that is empty or begins with a certain
// text; showing it does not change the stored record.
constexpr const char* CDefaultHostName = "OVN-PHM2";

void Log(const std::string& text) {
    TDebugConf::DebugLog(CUserInput, text);
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

std::string S(const QString& text) {
    return text.toStdString();
}

// The lowest byte is red and the third is blue, the reverse of the usual RGB order: 0x0000FF gives
// pure red and 0xFF0000 pure blue.
QColor ToQColor(std::int32_t bgr) {
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

QLabel* MakeLabel(QWidget* parent, const char* text, const char* name = nullptr) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    if (name) label->setObjectName(name);
    return label;
}

QGroupBox* MakeGroup(QWidget* parent, const char* title, const char* name) {
    auto* group = new QGroupBox(QString::fromUtf8(title), parent);
    group->setObjectName(name);
    return group;
}

// The order is address, mask, gateway; addressRows uses one index for these hints, its label texts
// and the edits it returns.
const char* const CAddressHints[3] = {
    "IPv4 address of Orvane device, must be quad-dotted-decimal notation",
    "Subnetmask of local network, must be quad-dotted-decimal notation",
    "Standard gateway of local network, must be quad-dotted-decimal notation",
};

// The position in this list is the value that is passed on, not the text, so items must keep their
// order. Index 9 is 1 s, the preselected entry of both interval combos.
const char* const CIntervalItems[14] = {"   1 ms", "   2 ms", "   5 ms", "  10 ms", "  20 ms",
                                        "  50 ms", "100 ms",  "200 ms",  "500 ms",  "   1 s",
                                        "   2 s",  "   5 s",  " 10 s",   " 20 s"};

// The interrupted-transfer flag of the counter session on that source; false
// once the session is gone.
bool TakeInterruptedOfSource(std::int32_t multiId) {
    TSessionRegistry* sessions = GetSessionRegistry();
    if (!sessions) return false;
    // The lock is held over the whole search and the call on the session found, so the pointer
    // from Get is used only while the registry is locked.
    std::lock_guard<std::recursive_mutex> lock(sessions->Lock());
    for (std::int32_t i = 0; i < sessions->Count(); ++i) {
        // The cast gives null for sessions of another kind, which are passed over; copies are
        // skipped too, so a copy with the same source id does not answer for the original.
        auto* counter = dynamic_cast<TOVNSessionItem*>(sessions->Get(i));
        if (counter && !counter->IsCopy && counter->MultiID == multiId)
            return counter->TakeDeviceInterruptedError();
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------- building

TFormConfigDevice::TFormConfigDevice(QWidget* parent) : QDialog(parent) {
    setObjectName("FormConfigDevice");
    setWindowTitle("Config Device");
    FlashVars.Clear();
    // The order matters: BuildControls fills FEditKinds through MakeEdit, Connect walks that map,
    // and ClearDisplay and the calls after it need the finished widgets.
    BuildControls();
    Connect();
    ClearDisplay();
    EnableGroups(false);
    ResetChangeMarks();
}

// The body runs before any member or child widget is destroyed, so the worker goes while the form
// it was given is still whole.
TFormConfigDevice::~TFormConfigDevice() {
    ReleaseWorker();
}

// Makes an edit and enters it in FEditKinds, which the key filter, the signal connections and the
// Escape snapshot all work from. An edit made without this method would have none of the three. A
// maxLength of 0 or less leaves Qt's own limit, and a null hint sets no tooltip.
QLineEdit* TFormConfigDevice::MakeEdit(QWidget* parent, const char* name, TEditKind kind, int maxLength,
                                       const char* hint) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    if (maxLength > 0) edit->setMaxLength(maxLength);
    if (hint) edit->setToolTip(QString::fromUtf8(hint));
    // The key filter decides what may be typed; pasted text meets the same rule here.
    static const std::map<TEditKind, const char*> patterns = {{TEditKind::Address, "[0-9.]*"},
                                                              {TEditKind::Hex, "[0-9A-Fa-f]*"},
                                                              {TEditKind::Name, "[A-Za-z0-9-]*"},
                                                              {TEditKind::BaudRate, "[0-9]*"}};
    const auto pattern = patterns.find(kind);
    // The validator is a child of the edit and is deleted with it.
    if (pattern != patterns.end())
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern->second), edit));
    // The map is keyed by the object address, so eventFilter can look up the watched object
    // directly and get the rule for its keys.
    FEditKinds[edit] = kind;
    edit->installEventFilter(this);
    return edit;
}

// Creates the controls of both device kinds once; InitSession later only shows or hides groups.
// Everything is parented to the dialog or a widget inside it, so Qt deletes it with the dialog.
void TFormConfigDevice::BuildControls() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(6, 6, 6, 6);
    root->setSpacing(6);

    CaptionPanel = new QWidget(this);
    CaptionPanel->setObjectName("CaptionPanel");
    CaptionPanel->hide();
    root->addWidget(CaptionPanel);
    ColorPanel = new QWidget(this);
    ColorPanel->setObjectName("ColorPanel");
    ColorPanel->setFixedHeight(8);
    // InitSession puts the session colour into the Window role of this panel, and a plain QWidget
    // paints that role only with this switch on.
    ColorPanel->setAutoFillBackground(true);
    root->addWidget(ColorPanel);

    gbDeviceInfo = MakeGroup(this, " Information", "gbDeviceInfo");
    auto* info = new QGridLayout(gbDeviceInfo);
    VersionLabel = MakeLabel(gbDeviceInfo, "", "VersionLabel");
    Label1 = MakeLabel(gbDeviceInfo, "Hardware:", "Label1");
    LabelHWString = MakeLabel(gbDeviceInfo, "", "LabelHWString");
    info->addWidget(VersionLabel, 0, 0, 1, 2);
    info->addWidget(Label1, 1, 0);
    info->addWidget(LabelHWString, 1, 1);
    info->setColumnStretch(1, 1);
    root->addWidget(gbDeviceInfo);

    ContentPanel = new QWidget(this);
    ContentPanel->setObjectName("ContentPanel");
    auto* columns = new QHBoxLayout(ContentPanel);
    columns->setContentsMargins(0, 0, 0, 0);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right);
    root->addWidget(ContentPanel);

    // Adds three rows to the grid and hands the widgets back through the arrays, in the order
    // address, mask, gateway. The labels array may be null; the PHM2 group passes one because its
    // labels are greyed together with the edits.
    const auto addressRows = [this](QGroupBox* group, QGridLayout* grid, int firstRow, QLineEdit** edits,
                                    const char* const* names, QLabel** labels,
                                    const char* const* labelNames) {
        static const char* const texts[3] = {"IP address", "Subnetmask", "Standard gateway"};
        for (int i = 0; i < 3; ++i) {
            QLabel* label = MakeLabel(group, texts[i], labelNames ? labelNames[i] : nullptr);
            if (labels) labels[i] = label;
            // Fifteen characters hold the longest dotted quad, 255.255.255.255.
            edits[i] = MakeEdit(group, names[i], TEditKind::Address, 15, CAddressHints[i]);
            edits[i]->setFixedWidth(140);
            grid->addWidget(label, firstRow + i, 0);
            grid->addWidget(edits[i], firstRow + i, 1);
        }
    };

    // ColdFire.
    CFgbIP = MakeGroup(ContentPanel, "IP configuration", "CFgbIP");
    {
        auto* grid = new QGridLayout(CFgbIP);
        QLineEdit* edits[3];
        static const char* const names[3] = {"CFIpAddressEdit", "CFSubnetmaskEdit", "CFGatewayEdit"};
        addressRows(CFgbIP, grid, 0, edits, names, nullptr, nullptr);
        CFIpAddressEdit = edits[0];
        CFSubnetmaskEdit = edits[1];
        CFGatewayEdit = edits[2];
        grid->setColumnStretch(2, 1);
    }
    left->addWidget(CFgbIP);
    CFgbNickName = MakeGroup(ContentPanel, "Nick Name", "CFgbNickName");
    {
        auto* box = new QVBoxLayout(CFgbNickName);
        box->addWidget(MakeLabel(CFgbNickName, "up to 40 chars: english letters, digits and - "));
        NickNameEdit = MakeEdit(CFgbNickName, "NickNameEdit", TEditKind::Name, 40,
                                "Nickname of Orvane device; part of USB serial number");
        box->addWidget(NickNameEdit);
    }
    left->addWidget(CFgbNickName);

    // PHM2.
    ESPgbIP = MakeGroup(ContentPanel, "IP configuration", "ESPgbIP");
    {
        auto* grid = new QGridLayout(ESPgbIP);
        LabelHostname = MakeLabel(ESPgbIP, "PHM2 host name", "LabelHostname");
        HostNameEdit = MakeEdit(ESPgbIP, "HostNameEdit", TEditKind::Name, 40,
                                "Host name of Orvane PHM2 device, permitted characters: a..z, A..Z, 0..9, -");
        HostNameEdit->setText(CDefaultHostName);
        LabelHostnameHint = MakeLabel(ESPgbIP, "english letters, digits and - ", "LabelHostnameHint");
        rbDynamicIP = new QRadioButton("dynamic IP address (DHCP)", ESPgbIP);
        rbDynamicIP->setObjectName("rbDynamicIP");
        // Radio buttons with the same parent exclude each other, so one of each pair is checked at
        // the start and a click on the other moves the choice.
        rbDynamicIP->setChecked(true);
        rbStaticIP = new QRadioButton("static IP address", ESPgbIP);
        rbStaticIP->setObjectName("rbStaticIP");
        grid->addWidget(LabelHostname, 0, 0);
        grid->addWidget(HostNameEdit, 0, 1, 1, 2);
        grid->addWidget(LabelHostnameHint, 1, 1, 1, 2);
        grid->addWidget(rbDynamicIP, 2, 0, 1, 3);
        grid->addWidget(rbStaticIP, 3, 0, 1, 3);
        QLineEdit* edits[3];
        QLabel* labels[3];
        static const char* const names[3] = {"ESPIpAddressEdit", "ESPSubnetmaskEdit", "ESPGatewayEdit"};
        static const char* const labelNames[3] = {"ESPLabelIPaddress", "ESPLabelSubnetmask",
                                                  "ESPLabelGateway"};
        addressRows(ESPgbIP, grid, 4, edits, names, labels, labelNames);
        ESPIpAddressEdit = edits[0];
        ESPSubnetmaskEdit = edits[1];
        ESPGatewayEdit = edits[2];
        ESPLabelIPaddress = labels[0];
        ESPLabelSubnetmask = labels[1];
        ESPLabelGateway = labels[2];
        grid->setColumnStretch(2, 1);
    }
    left->addWidget(ESPgbIP);
    left->addStretch(1);

    ESPgbSerial = MakeGroup(ContentPanel, "Serial", "ESPgbSerial");
    {
        auto* row = new QHBoxLayout(ESPgbSerial);
        row->addWidget(MakeLabel(ESPgbSerial, "Baud rate"));
        BaudRateEdit =
            MakeEdit(ESPgbSerial, "BaudRateEdit", TEditKind::BaudRate, 12, "must be a multiple of 100");
        row->addWidget(BaudRateEdit);
    }
    right->addWidget(ESPgbSerial);

    ESPgbPPI = MakeGroup(ContentPanel, "PPI pulse per interval output", "ESPgbPPI");
    {
        auto* grid = new QGridLayout(ESPgbPPI);
        CbPPIuser = new QCheckBox("User dependend", ESPgbPPI);
        CbPPIuser->setObjectName("CbPPIuser");
        comboPPIInterval = new QComboBox(ESPgbPPI);
        comboPPIInterval->setObjectName("comboPPIInterval");
        // "no PPI" takes the place of 1 ms at index 0 and the loop starts at 1, so every other
        // index means the same time here as in comboHardIntervall: 1 is 2 ms, 9 is 1 s, 13 is 20
        // s.
        comboPPIInterval->addItem("no PPI");
        for (int i = 1; i < 14; ++i)
            comboPPIInterval->addItem(CIntervalItems[i]);
        comboPPIInterval->setCurrentIndex(9);
        PPIoffsetEdit = MakeEdit(ESPgbPPI, "PPIoffsetEdit", TEditKind::Number, 10, nullptr);
        PPIoffsetEdit->setText("0");
        grid->addWidget(CbPPIuser, 0, 0, 1, 2);
        grid->addWidget(MakeLabel(ESPgbPPI, "Interval"), 1, 0);
        grid->addWidget(comboPPIInterval, 1, 1);
        grid->addWidget(MakeLabel(ESPgbPPI, "Offset [ms]"), 2, 0);
        grid->addWidget(PPIoffsetEdit, 2, 1);
    }
    right->addWidget(ESPgbPPI);

    ESPgbHard = MakeGroup(ContentPanel, "Start condition", "ESPgbHard");
    {
        auto* grid = new QGridLayout(ESPgbHard);
        rbHardDefault = new QRadioButton("default", ESPgbHard);
        rbHardDefault->setObjectName("rbHardDefault");
        rbHardDefault->setChecked(true);
        rbHardUser = new QRadioButton("User defined", ESPgbHard);
        rbHardUser->setObjectName("rbHardUser");
        comboHardMode = new QComboBox(ESPgbHard);
        comboHardMode->setObjectName("comboHardMode");
        // Inputs passes on the index of the chosen mode and DisplayUpdateConfigESP sets it from
        // the stored code, so the order of these texts is part of the data and new modes cannot be
        // put in between.
        for (const char* mode : {"Phase", "Phase average", "Frequency", "Frequency averge",
                                 "Phase difference", "Phase average difference"})
            comboHardMode->addItem(mode);
        comboHardMode->setCurrentIndex(1);
        comboHardIntervall = new QComboBox(ESPgbHard);
        comboHardIntervall->setObjectName("comboHardIntervall");
        for (const char* item : CIntervalItems)
            comboHardIntervall->addItem(item);
        comboHardIntervall->setCurrentIndex(9);
        grid->addWidget(rbHardDefault, 0, 0);
        grid->addWidget(rbHardUser, 0, 1);
        grid->addWidget(MakeLabel(ESPgbHard, "Reportmode"), 1, 0);
        grid->addWidget(comboHardMode, 1, 1);
        grid->addWidget(MakeLabel(ESPgbHard, "Reportintervall"), 2, 0);
        grid->addWidget(comboHardIntervall, 2, 1);
    }
    right->addWidget(ESPgbHard);

    gbCAN = MakeGroup(ContentPanel, "CAN", "gbCAN");
    {
        auto* grid = new QGridLayout(gbCAN);
        // Eight hex digits are 32 bits, but the top bit of the stored value is the extended flag,
        // which has its own check box beside the edit.
        CANRxIDEdit = MakeEdit(gbCAN, "CANRxIDEdit", TEditKind::Hex, 8,
                               "Orvane device receives CAN frames with this CAN ID; up to 8 hex chars");
        cbCANRxExtended = new QCheckBox("Extended Format", gbCAN);
        cbCANRxExtended->setObjectName("cbCANRxExtended");
        cbCANRxExtended->setToolTip("CAN receive ID is in extended format");
        CANTxIDEdit = MakeEdit(gbCAN, "CANTxIDEdit", TEditKind::Hex, 8,
                               "Orvane device transmits CAN frames with this CAN ID; up to 8 hex chars");
        cbCANTxExtended = new QCheckBox("Extended Format", gbCAN);
        cbCANTxExtended->setObjectName("cbCANTxExtended");
        cbCANTxExtended->setToolTip("CAN transmit ID is in extended format");
        grid->addWidget(MakeLabel(gbCAN, "CAN Receive ID"), 0, 0);
        grid->addWidget(CANRxIDEdit, 0, 1);
        grid->addWidget(cbCANRxExtended, 0, 2);
        grid->addWidget(MakeLabel(gbCAN, "CAN Transmit ID"), 1, 0);
        grid->addWidget(CANTxIDEdit, 1, 1);
        grid->addWidget(cbCANTxExtended, 1, 2);
    }
    right->addWidget(gbCAN);
    right->addStretch(1);

    BottomPanel = new QWidget(this);
    BottomPanel->setObjectName("BottomPanel");
    auto* bottom = new QVBoxLayout(BottomPanel);
    bottom->setContentsMargins(0, 0, 0, 0);
    ProgressBar = new QProgressBar(BottomPanel);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setTextVisible(false);
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    // Thin, so that an idle bar is not taken for an input field.
    ProgressBar->setFixedHeight(10);
    ProgressLabel = MakeLabel(BottomPanel, "", "ProgressLabel");
    ErrorLabel = MakeLabel(BottomPanel, "", "ErrorLabel");
    ErrorLabel->setWordWrap(true);
    ErrorLabel->setStyleSheet("QLabel { color: #FF0000; font-weight: bold; }");
    WarningLabel = MakeLabel(BottomPanel,
                             "Writing configuration interrupts transfer of measurement data to any connected "
                             "application!",
                             "WarningLabel");
    WarningLabel->setWordWrap(true);
    WarningLabel->setStyleSheet("QLabel { color: #0000FF; font-weight: bold; }");
    WarningLabel->hide();
    ApplyBtn = new QPushButton("Apply", BottomPanel);
    ApplyBtn->setObjectName("ApplyBtn");
    CloseBtn = new QPushButton("Close", BottomPanel);
    CloseBtn->setObjectName("CloseBtn");
    // Enter in an edit must neither write nor close.
    for (QPushButton* b : {ApplyBtn, CloseBtn}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ApplyBtn);
    buttons->addWidget(CloseBtn);
    bottom->addWidget(ProgressBar);
    bottom->addWidget(ProgressLabel);
    bottom->addWidget(ErrorLabel);
    bottom->addWidget(WarningLabel);
    bottom->addLayout(buttons);
    root->addWidget(BottomPanel);
    // The dialog keeps the size its layout asks for, so it follows the groups as they are shown or
    // hidden and the user cannot resize it.
    root->setSizeConstraint(QLayout::SetFixedSize);

    // These three point at the address edits of the layout in use. They start on the ColdFire set
    // so that they are valid before the first InitSession.
    FIpEdit = CFIpAddressEdit;
    FMaskEdit = CFSubnetmaskEdit;
    FGatewayEdit = CFGatewayEdit;
}

// The signals chosen here are sent for user actions only: textEdited, activated and clicked stay
// silent when code calls setText, setCurrentIndex or setChecked. Filling the display therefore
// marks nothing; a switch to textChanged or toggled would mark controls on each reading.
void TFormConfigDevice::Connect() {
    for (const auto& [object, kind] : FEditKinds) {
        // The keys are const QObject pointers, but MakeEdit enters nothing except line edits it
        // created as non-const, so both casts are valid.
        auto* edit = const_cast<QLineEdit*>(static_cast<const QLineEdit*>(object));
        QObject::connect(edit, &QLineEdit::textEdited, this, [this, edit] { MarkChanged(edit); });
    }
    for (QComboBox* combo : {comboPPIInterval, comboHardMode, comboHardIntervall})
        QObject::connect(combo, &QComboBox::activated, this, [this, combo] { ComboChange(combo); });
    QObject::connect(CbPPIuser, &QCheckBox::clicked, this, [this] { CheckBoxClick(); });
    for (QCheckBox* box : {cbCANRxExtended, cbCANTxExtended})
        QObject::connect(box, &QCheckBox::clicked, this, [this, box] { CheckBoxCANClick(box); });
    for (QRadioButton* rb : {rbHardDefault, rbHardUser})
        QObject::connect(rb, &QRadioButton::clicked, this, [this, rb] { RadioHardClick(rb); });
    for (QRadioButton* rb : {rbDynamicIP, rbStaticIP})
        QObject::connect(rb, &QRadioButton::clicked, this, [this, rb] { RadioIPClick(rb); });
    QObject::connect(ApplyBtn, &QPushButton::clicked, this, [this] { ApplyBtnClick(); });
    QObject::connect(CloseBtn, &QPushButton::clicked, this, [this] { CloseBtnClick(); });
}

// ---------------------------------------------------------------- session

TOVNSessionItem* TFormConfigDevice::Counter() const {
    // Gives null both without a session and for a session of another kind; callers test it before
    // use.
    return dynamic_cast<TOVNSessionItem*>(Session);
}

bool TFormConfigDevice::IsPHM2() const {
    const TOVNSessionItem* s = Counter();
    return s && s->IsPHM2();
}

// Without a session the type is -1.
std::int32_t TFormConfigDevice::ConnectionType() const {
    return Session ? Session->ConnectionType : -1;
}

// isHidden reports the group's own hide state. isVisible would also be false while the dialog
// itself is not on screen, and the groups would then drop out of Inputs and CheckChanged.
bool TFormConfigDevice::Shown(const QWidget* group) const {
    return !group->isHidden();
}

// Points the dialog at another counter and starts reading it. A running write blocks the change
// altogether, while a running reading or query is told to stop and the new reading waits for its
// end. A null session, or one that is not a counter, leaves the dialog without a session.
void TFormConfigDevice::InitSession(TSessionItem* session) {
    auto* counter = dynamic_cast<TOVNSessionItem*>(session);
    Log("TFormConfigDevice.InitSession: Session=" +
        (session ? std::to_string(session->Index) : std::string("nil")) +
        " IsCopy=" + (session && session->IsCopy ? "True" : "False") +
        " ConnectionType=" + (session ? std::to_string(session->ConnectionType) : std::string("-1")));
    if (ConfigThread && ConfigThread->Task == tt_writeConfig) {
        // The write goes on; the dialog shows its progress and starts nothing.
        Log("TFormConfigDevice.InitSession: configuration write still running");
        return;
    }
    if (ConfigThread) {
        // Terminate is a request; the worker stays held until SyncDone releases it. The flag makes
        // SyncDone drop the result, which belongs to the session shown before.
        ConfigThread->Terminate();
        FStoppedByClose = true;
    }
    FCloseAfterWrite = false;
    // Must be set before the calls below, since EnableGroups, ReadConfiguration and StartWorker
    // find the counter through Session.
    Session = counter;
    if (!counter) return;
    setWindowTitle(Q("[" + std::string(1, SessionLetter(counter->Index)) + "] Config Device"));
    QPalette palette = ColorPanel->palette();
    palette.setColor(QPalette::Window, ToQColor(counter->GetColor()));
    ColorPanel->setPalette(palette);
    FirmwareVersion = counter->GetFirmwareVersion();
    VersionLabel->setText(Q(counter->FVersionText));

    const bool phm2 = counter->IsPHM2();
    CFgbIP->setVisible(!phm2);
    CFgbNickName->setVisible(!phm2);
    gbCAN->setVisible(!phm2);
    ESPgbIP->setVisible(phm2);
    ESPgbSerial->setVisible(phm2);
    // The start condition needs firmware 109 and the PPI output 114, so a PHM2 with firmware 110
    // shows the first group but not the second. CheckChanged ignores marks in these groups while
    // they are hidden.
    ESPgbHard->setVisible(phm2 && FirmwareVersion >= 109);
    ESPgbPPI->setVisible(phm2 && FirmwareVersion >= 114);
    // From here on the address code serves both device kinds through these pointers.
    FIpEdit = phm2 ? ESPIpAddressEdit : CFIpAddressEdit;
    FMaskEdit = phm2 ? ESPSubnetmaskEdit : CFSubnetmaskEdit;
    FGatewayEdit = phm2 ? ESPGatewayEdit : CFGatewayEdit;

    ClearDisplay();
    EnableGroups(false);
    FlashVars.Clear();
    const std::int32_t type = counter->ConnectionType;
    // Set after Clear and before StartWorker, which copies FlashVars into the job, so the reading
    // already works with this value.
    FlashVars.Extended = ExpertMode || type == ctUSB || type == ctSerial;
    // Has to follow ClearDisplay, which empties the error label: a refusal written earlier would
    // be wiped at once.
    const TConfigResult check = ReadConfiguration();
    ResetChangeMarks();
    adjustSize();
    if (check != TConfigResult::NoErr) return;
    // The old worker is still held, and StartWorker would return without doing anything. SyncDone
    // starts the reading once that worker is released.
    if (ConfigThread)
        FReadPending = true;
    else
        StartWorker(tt_readConfig);
}

// Reads nothing itself: it asks whether this device, connection and firmware can be read and shows
// the refusal if not. On NoErr the caller starts the worker.
TConfigResult TFormConfigDevice::ReadConfiguration() {
    const std::string refusal = ReadConfigurationRefusal(IsPHM2(), ConnectionType(), FirmwareVersion);
    if (refusal.empty()) return TConfigResult::NoErr;
    AddError(refusal);
    return TConfigResult::NotSupported;
}

// Starts a worker for the bound counter, or does nothing if there is no counter or a worker is
// still held. All the worker needs from the session is copied into the job first.
void TFormConfigDevice::StartWorker(TConfigTask task) {
    TOVNSessionItem* s = Counter();
    if (!s || ConfigThread) return;
    TConfigJob job;
    job.Task = task;
    job.MultiID = s->MultiID;
    job.ConnectionType = s->ConnectionType;
    job.IsPHM2 = s->IsPHM2();
    job.FirmwareVersion = FirmwareVersion;
    job.OpenString = s->GetOpenString();
    job.VersionText = s->FVersionText;
    // A write carries the edited record from FWriteVars; the other tasks get FlashVars, which
    // keeps the last known state of the counter.
    job.FlashVars = task == tt_writeConfig ? FWriteVars : FlashVars;
    if (task == tt_writeConfig) job.ReadBlock = FReadBlock;
    job.LoginText = LoginText;
    job.NewIPAddress = NewIPAddress;
    job.NewHostName = NewHostName;
    // The worker may outlive the session (Remove or Change Source while it
    // waits): it finds the session again by its source id, never by pointer.
    job.TakeDeviceInterruptedError = [multiId = s->MultiID] { return TakeInterruptedOfSource(multiId); };
    // The worker has its own copy of the login.
    std::fill(LoginText.begin(), LoginText.end(), '\0');
    LoginText.clear();
    // The flag may still stand from the worker before; left set, it would make SyncDone drop the
    // result of this one.
    FStoppedByClose = false;
    ApplyBtn->setEnabled(false);
    // From here until SyncDone calls ReleaseWorker the pointer is the sign that the dialog is
    // busy, even if the work itself has already ended.
    ConfigThread = std::make_unique<TConfigThread>(*this, std::move(job), UsbWait, *Clock, Net);
}

void TFormConfigDevice::ReleaseWorker() {
    ConfigThread.reset();
}

void TFormConfigDevice::StopWorker() {
    ReleaseWorker();
}

// Lets go of the session when the dialog closes. During a write Session is kept and
// FCloseAfterWrite is set instead, so that ConfigWriteDone can let go of it later. Any other task
// is told to stop and its result will be dropped.
void TFormConfigDevice::ForgetSession() {
    if (ConfigThread && ConfigThread->Task == tt_writeConfig) {
        // A half-written configuration is worse than a late one: the write runs
        // to its end and its done call still hands over to the main window.
        Log("TFormConfigDevice.Close: configuration write goes on");
        FCloseAfterWrite = true;
        return;
    }
    if (ConfigThread) {
        Log("TFormConfigDevice.Close: " + ConfigTaskToStr(ConfigThread->Task) + " asked to stop");
        ConfigThread->Terminate();
        FStoppedByClose = true;
    }
    // Otherwise the end of the stopped worker would leave a reading waiting for a dialog that has
    // been closed.
    FReadPending = false;
    Session = nullptr;
}

void TFormConfigDevice::CloseBtnClick() {
    done(QDialog::Rejected);
}

// QDialog leads accept, reject and the closing of the window through done, so overriding this one
// method lets go of the session on each of these ways out.
void TFormConfigDevice::done(int result) {
    ForgetSession();
    QDialog::done(result);
}

// ---------------------------------------------------------------- worker calls

void TFormConfigDevice::Post(std::function<void()> call) {
    // Puts the call into FGuiCalls instead of running it here. UsbDetached uses this so that the
    // label is changed when the queue is worked off and not inside the notification; Qt widgets
    // may be touched only in the GUI thread.
    FGuiCalls.Post(std::move(call));
}

// Like the other Sync methods it changes widgets directly, so it must run in the GUI thread.
void TFormConfigDevice::SyncStartPhase(const std::string& text, std::int32_t progressMax) {
    AddMessage(text);
    // The value goes to 0 before the maximum changes; a bar at 80 that gets a new maximum of 20
    // would otherwise hold a value outside its range.
    SetProgress(1, 0);
    SetProgress(0, progressMax);
}

void TFormConfigDevice::SyncShowText(const std::string& text) {
    AddMessage(text);
}

void TFormConfigDevice::SyncStep() {
    SetProgress(2, 1);
}

void TFormConfigDevice::SyncResetProgress() {
    SetProgress(1, 0);
}

void TFormConfigDevice::SyncShowError(const std::string& text) {
    AddError(text);
}

// Ends every worker task: releases the worker, takes over its result by task and starts what
// follows, which may be a write after a query or a reading that had to wait. The outcome is still
// read after the worker is destroyed, so it must not be a part of the worker.
void TFormConfigDevice::SyncDone(const TConfigOutcome& outcome) {
    SetProgress(1, 0);
    // Worked out before FStoppedByClose is reset below. A result counts as dropped if the form
    // gave up the task or the worker itself reports that it was stopped.
    const bool dropped = FStoppedByClose || outcome.Stopped;
    // Released before the switch, because CheckConnectedString may lead to StartWorker, which
    // refuses while a worker is held.
    ReleaseWorker();
    FStoppedByClose = false;
    switch (outcome.Task) {
    case tt_readConfig:
        if (!dropped && Session) {
            // Record and block come from the same reading and are kept together, as a later write
            // takes FReadBlock along.
            FlashVars = outcome.FlashVars;
            FReadBlock = outcome.Block;
            UpdateDisplay();
        }
        break;
    case tt_getConected:
        if (!dropped && Session) CheckConnectedString(outcome.Data);
        break;
    case tt_writeConfig:
        // Taken over before ConfigWriteDone, so the value the worker ended with is in place when
        // that method calls ConfigWriteAction.
        NewIPAddress = outcome.NewIPAddress;
        if (outcome.Written) {
            // The written record becomes the new base: the next Apply compares against it, and
            // Escape brings back the texts taken in the loop below.
            FlashVars = outcome.FlashVars;
            // What the edits show is now what the counter holds.
            for (auto& [edit, text] : FShown)
                text = S(edit->text());
        }
        // Comes before the test of Session below, because it sets Session to null if the dialog
        // was closed during the write; then no new reading is started.
        ConfigWriteDone();
        // Not written, or only in part: the dialog shows what the counter
        // holds, not what it was meant to get.
        if (!outcome.Written && !outcome.Stopped && Session) FReadPending = true;
        break;
    }
    // Serves a reading put off by InitSession as well as the one wanted after a failed write. If
    // the switch has just started a write, the flag stays set and the next SyncDone takes care of
    // it.
    if (FReadPending && !ConfigThread && Session) {
        FReadPending = false;
        if (ReadConfiguration() == TConfigResult::NoErr) StartWorker(tt_readConfig);
    }
}

void TFormConfigDevice::UsbAttached(std::uint16_t vid, std::uint16_t pid) {
    UsbWait.UsbAttached(vid, pid);
}

void TFormConfigDevice::UsbDetached(std::uint16_t vid, std::uint16_t pid) {
    // The message is shown only if UsbWait returns true for this device; other devices being
    // unplugged leave the label alone.
    if (UsbWait.UsbDetached(vid, pid)) Post([this] { AddMessage("...resetted"); });
}

void TFormConfigDevice::AddMessage(const std::string& text) {
    ProgressLabel->setText(Q(text));
    Log("TFormConfigDevice.AddMessage: " + text);
}

// An empty text clears the label and logs nothing. ApplyBtnClick relies on this to remove an old
// error once the inputs pass the check.
void TFormConfigDevice::AddError(const std::string& text) {
    ErrorLabel->setText(Q(text));
    if (!text.empty()) TDebugConf::DebugLogError(CUserInput, "TFormConfigDevice.AddError: " + text);
}

// Kind 0 sets the maximum, 1 sets the value and 2 adds to it; other kinds do nothing. Values are
// held within the bar, so a step past the end stays at the maximum: 100 of 100 plus 1 is still
// 100.
void TFormConfigDevice::SetProgress(std::int32_t kind, std::int32_t value) {
    switch (kind) {
    case 0:
        // At least 1, because QProgressBar with minimum and maximum both 0 turns into a moving
        // busy display.
        ProgressBar->setMaximum(std::max(value, 1));
        break;
    case 1:
        ProgressBar->setValue(std::clamp(value, 0, ProgressBar->maximum()));
        break;
    case 2:
        ProgressBar->setValue(std::min(ProgressBar->value() + value, ProgressBar->maximum()));
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- display

void TFormConfigDevice::ClearDisplay() {
    ProgressLabel->clear();
    ErrorLabel->clear();
    // Filled by the reading; the counter shown before must not lend it its hardware.
    LabelHWString->clear();
    for (QLineEdit* edit :
         {NickNameEdit, HostNameEdit, CFIpAddressEdit, CFSubnetmaskEdit, CFGatewayEdit, ESPIpAddressEdit,
          ESPSubnetmaskEdit, ESPGatewayEdit, CANRxIDEdit, CANTxIDEdit, BaudRateEdit, PPIoffsetEdit})
        edit->clear();
    // Without an entry here Escape leaves an edit empty, so the texts of the counter shown before
    // cannot come back.
    FShown.clear();
    rbDynamicIP->setChecked(true);
    // setChecked sends no clicked signal, so RadioIPClick does not run and the address edits have
    // to be switched by hand.
    SetAddressEditsEnabled();
    for (QCheckBox* box : {cbCANRxExtended, cbCANTxExtended, CbPPIuser})
        box->setChecked(false);
    // Index -1 selects nothing, so no item can be taken for a stored value before the reading has
    // come in.
    for (QComboBox* combo : {comboHardMode, comboHardIntervall, comboPPIInterval})
        combo->setCurrentIndex(-1);
}

// Only the groups of the bound device kind can be switched on; the CAN group belongs to both. Qt
// keeps a child disabled that was disabled on its own, so the PHM2 address edits stay grey under
// DHCP even when their group is enabled.
void TFormConfigDevice::EnableGroups(bool on) {
    const bool phm2 = IsPHM2();
    CFgbIP->setEnabled(on && !phm2);
    CFgbNickName->setEnabled(on && !phm2);
    for (QGroupBox* group : {ESPgbIP, ESPgbSerial, ESPgbHard, ESPgbPPI})
        group->setEnabled(on && phm2);
    gbCAN->setEnabled(on);
}

// Fills the controls from FlashVars. The order is needed: common values first, then the part for
// the device kind, which may replace some of them, then the snapshot for Escape, and last the
// marks and the enabling of the groups.
void TFormConfigDevice::UpdateDisplay() {
    const TOVN_FlashVariables& v = FlashVars;
    std::string hardware = IsPHM2() ? v.GetOptionText() : v.GetHardwareTypeText();
    if (const TOVNSessionItem* s = Counter(); s && (Multi_GetHardFeature(s->MultiID) & 0x4000) != 0)
        hardware += ", F";
    LabelHWString->setText(Q(hardware));
    FIpEdit->setText(Q(v.IPAddress.Text));
    FMaskEdit->setText(Q(v.SubnetMask.Text));
    FGatewayEdit->setText(Q(v.Gateway.Text));
    // A stored CAN identifier keeps the extended flag in its top bit and the number in the other
    // 31. 0x80000123 shows the number 123 hex with the box checked; 0x00000123 shows the same
    // number with the box clear.
    const auto identifier = [](QLineEdit* edit, QCheckBox* box, std::int32_t value) {
        edit->setText(Q(IntToHexText(value & 0x7FFFFFFF, 8)));
        box->setChecked((static_cast<std::uint32_t>(value) & 0x80000000u) != 0);
    };
    identifier(CANRxIDEdit, cbCANRxExtended, v.CANRxID.Value);
    identifier(CANTxIDEdit, cbCANTxExtended, v.CANTxID.Value);
    // Both device kinds keep their name in the same field of the record. For a PHM2,
    // DisplayUpdateConfigESP may replace the text in HostNameEdit afterwards, so this line must
    // come first.
    HostNameEdit->setText(Q(v.NickName));
    NickNameEdit->setText(Q(v.NickName));
    if (IsPHM2())
        DisplayUpdateConfigESP();
    else
        DisplayUpdateConfigCF();
    CbPPIuser->setChecked(v.GetPPIUser());
    const std::int32_t interval = v.GetPPIInterval();
    // The stored interval is the index itself. A value past the end selects nothing: 13 shows 20
    // s, 14 leaves the combo blank.
    comboPPIInterval->setCurrentIndex(interval < comboPPIInterval->count() ? interval : -1);
    PPIoffsetEdit->setText(QString::number(v.GetPPIOffset()));
    // Taken after all edits are filled, so Escape returns to what was shown, including a default
    // host name or baud rate put in place of a stored value.
    FShown.clear();
    for (const auto& [object, kind] : FEditKinds) {
        const auto* edit = static_cast<const QLineEdit*>(object);
        FShown[edit] = S(edit->text());
    }
    ResetChangeMarks();
    EnableGroups(true);
    adjustSize();
}

void TFormConfigDevice::DisplayUpdateConfigCF() {
    NickNameEdit->setText(Q(FlashVars.NickName));
    gbCAN->setVisible(true);
}

void TFormConfigDevice::DisplayUpdateConfigESP() {
    const TOVN_FlashVariables& v = FlashVars;
    QRadioButton* checked = v.HasStaticIP() ? rbStaticIP : rbDynamicIP;
    checked->setChecked(true);
    // setChecked sends no clicked signal, so the handler is called directly to switch the address
    // edits. The checked button agrees with the stored setting, so the call marks neither button.
    RadioIPClick(checked);
    // rfind with position 0 can match only at the start, so this tests for a prefix. The default
    // name goes into the edit alone; FlashVars keeps the stored one, and the edit stays unmarked
    // until the user types.
    if (v.NickName.empty() || v.NickName.rfind("a0123456789", 0) == 0) {
        HostNameEdit->setText(CDefaultHostName);
        Log("TFormConfigDevice.DisplayUpdateConfigESP HostName old=" + v.NickName +
            " new=" + CDefaultHostName);
    }
    ESPgbSerial->setVisible(v.HasSerialOption());
    if (v.HasSerialOption()) {
        // The rate is stored in hundreds, so 1152 gives 115200. It is widened to 64 bits before
        // the multiplication, so that the product cannot overflow.
        std::uint64_t baud = static_cast<std::uint64_t>(v.BaudRate100) * 100;
        if (baud == 0) {
            // Changes only the displayed rate; FlashVars.BaudRate100 stays 0.
            baud = 115200;
            Log("TFormConfigDevice.DisplayUpdateConfigESP BaudRate old=0 new=115200");
        }
        BaudRateEdit->setText(QString::number(baud));
    }
    gbCAN->setVisible(v.HasCANOption());
    // Zero means the default start condition. Any other value is one code for mode and interval
    // together, which StartConditionOf splits into the two combo indexes.
    const std::uint8_t start = v.IsStartUserDefined();
    if (start != 0) {
        rbHardUser->setChecked(true);
        std::int32_t mode = -1;
        std::int32_t interval = -1;
        if (!StartConditionOf(start, mode, interval)) {
            // Kept as stored unless the user chooses another.
            Log("TFormConfigDevice.DisplayUpdateConfigESP unknown start condition " + IntToHexText(start, 2));
            // Both combos go blank whatever the failed call left in the two variables.
            mode = interval = -1;
        }
        comboHardMode->setCurrentIndex(mode);
        comboHardIntervall->setCurrentIndex(interval);
    } else {
        rbHardDefault->setChecked(true);
        // With the default start condition the combos show Phase average and 1 s, and the lines
        // below disable them.
        comboHardMode->setCurrentIndex(1);
        comboHardIntervall->setCurrentIndex(9);
    }
    comboHardMode->setEnabled(start != 0);
    comboHardIntervall->setEnabled(start != 0);
}

// ---------------------------------------------------------------- marks

void TFormConfigDevice::Mark(QWidget* control, bool on) {
    // Colours the text of a control to show a change, or gives it back the application's colour.
    // Three roles are set because edits, check boxes and buttons draw their text with different
    // ones.
    QPalette palette = control->palette();
    const QColor colour =
        on ? ToQColor(CMarkColor) : QApplication::palette(control).color(QPalette::WindowText);
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        palette.setColor(role, colour);
    control->setPalette(palette);
    if (!on) {
        // Removing a mark leaves Apply and the warning as they are, even if it was the last one.
        // ApplyBtnClick finds out by comparing the records whether anything is left to write.
        FMarked.erase(control);
        return;
    }
    FMarked.insert(control);
    // One worker at a time: nothing to apply while one is held.
    if (!ConfigThread) ApplyBtn->setEnabled(true);
    WarningLabel->show();
}

bool TFormConfigDevice::IsMarked(const QWidget* control) const {
    return FMarked.count(control) != 0;
}

void TFormConfigDevice::MarkChanged(QWidget* control) {
    Mark(control, true);
}

// Removes all marks and switches off Apply and the warning, which Mark does not do when it clears
// a single control. A new control that can be marked has to be added to this list, or its mark
// would outlast a reading or a write.
void TFormConfigDevice::ResetChangeMarks() {
    ApplyBtn->setEnabled(false);
    WarningLabel->hide();
    for (QWidget* control : std::initializer_list<QWidget*>{
             NickNameEdit,     HostNameEdit,      CFIpAddressEdit, CFSubnetmaskEdit,   CFGatewayEdit,
             ESPIpAddressEdit, ESPSubnetmaskEdit, ESPGatewayEdit,  rbDynamicIP,        rbStaticIP,
             CANRxIDEdit,      CANTxIDEdit,       cbCANRxExtended, cbCANTxExtended,    BaudRateEdit,
             rbHardDefault,    rbHardUser,        comboHardMode,   comboHardIntervall, PPIoffsetEdit,
             CbPPIuser,        comboPPIInterval})
        Mark(control, false);
}

// Turns the marks into the change bits for GetConfig. A new address and a new baud rate give
// 0x0004 | 0x0800 = 0x0804. The address bits follow the pointers to the layout in use, and most
// PHM2 bits count only while their group is shown.
std::uint16_t TFormConfigDevice::CheckChanged() const {
    std::uint16_t mask = 0;
    if (IsMarked(FIpEdit)) mask |= 0x0004;
    if (IsMarked(FMaskEdit)) mask |= 0x0008;
    if (IsMarked(FGatewayEdit)) mask |= 0x0010;
    // The choice between DHCP and static address and the start condition share one bit, so a
    // change to either sets 0x0020.
    if ((Shown(ESPgbIP) && (IsMarked(rbDynamicIP) || IsMarked(rbStaticIP))) ||
        (Shown(ESPgbHard) && (IsMarked(rbHardDefault) || IsMarked(rbHardUser) || IsMarked(comboHardMode) ||
                              IsMarked(comboHardIntervall))))
        mask |= 0x0020;
    if (IsMarked(CANRxIDEdit) || IsMarked(cbCANRxExtended)) mask |= 0x0040;
    if (IsMarked(CANTxIDEdit) || IsMarked(cbCANTxExtended)) mask |= 0x0080;
    // The two name edits share a bit as they share a field; the group that is shown decides which
    // of them counts.
    if ((Shown(ESPgbIP) && IsMarked(HostNameEdit)) || (Shown(CFgbNickName) && IsMarked(NickNameEdit)))
        mask |= 0x0100;
    if (Shown(ESPgbSerial) && IsMarked(BaudRateEdit)) mask |= 0x0800;
    if (Shown(ESPgbPPI) && (IsMarked(comboPPIInterval) || IsMarked(PPIoffsetEdit) || IsMarked(CbPPIuser)))
        mask |= 0x2000;
    return mask;
}

// Decides on key presses in the edits made by MakeEdit; other events and objects go to QDialog.
// Returning true swallows the key, returning false lets the edit handle it as usual.
bool TFormConfigDevice::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, e);
    const auto kind = FEditKinds.find(watched);
    if (kind == FEditKinds.end()) return QDialog::eventFilter(watched, e);
    auto* edit = static_cast<QLineEdit*>(watched);
    auto* key = static_cast<QKeyEvent*>(e);
    if (key->key() == Qt::Key_Escape) {
        // The key is used up here. Passed on, Escape would reach the dialog and close it instead
        // of restoring the field.
        RestoreEdit(edit);
        return true;
    }
    // Copy, paste, Backspace and the keys that type nothing pass.
    if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Paste) ||
        key->key() == Qt::Key_Backspace || key->text().isEmpty() || !key->text().at(0).isPrint())
        return false;
    // The ranges are plain ASCII on purpose of the rule for names: QChar::isLetter would also
    // accept letters such as ä, which the pattern of the Name edits does not allow.
    const QChar c = key->text().at(0);
    const bool digit = c >= '0' && c <= '9';
    const bool hexLetter = (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    switch (kind->second) {
    case TEditKind::Address:
        if (c == ',') {
            // The comma is replaced while typing, so 10,0,0,1 on a keypad with a decimal comma
            // gives 10.0.0.1. The key itself is swallowed.
            edit->insert(".");
            MarkChanged(edit);
            return true;
        }
        if (digit || c == '.') return false;
        break;
    case TEditKind::Hex:
        if (digit || hexLetter) return false;
        break;
    case TEditKind::Name:
        // Dropped without a sound.
        return !(digit || letter || c == '-');
    case TEditKind::BaudRate:
    case TEditKind::Number:
        if (digit) return false;
        break;
    }
    // Reached by characters that an address, hex or digit field does not take; the beep tells the
    // user that the key was refused.
    QApplication::beep();
    return true;
}

// Brings back the text of the last display or successful write, or an empty text if there is none.
// setText does not send textEdited, so the edit is not marked again and its old mark has to be
// removed here.
void TFormConfigDevice::RestoreEdit(QLineEdit* edit) {
    const auto shown = FShown.find(edit);
    edit->setText(shown != FShown.end() ? Q(shown->second) : QString());
    Mark(edit, false);
    const auto restoreBox = [this](QCheckBox* box, std::int32_t value) {
        box->setChecked((static_cast<std::uint32_t>(value) & 0x80000000u) != 0);
        Mark(box, false);
    };
    // A CAN number and its extended flag are one stored value, so the box goes back together with
    // the edit, from the top bit of that value.
    if (edit == CANRxIDEdit) restoreBox(cbCANRxExtended, FlashVars.CANRxID.Value);
    if (edit == CANTxIDEdit) restoreBox(cbCANTxExtended, FlashVars.CANTxID.Value);
}

void TFormConfigDevice::ComboChange(QComboBox* combo) {
    // activated is also sent when the user picks the item that was already selected, so the mark
    // means touched and not necessarily different. ApplyBtnClick sorts out choices that change
    // nothing.
    Mark(combo, true);
}

void TFormConfigDevice::CheckBoxClick() {
    // Compared with the stored state, so a second click that restores it also removes the mark.
    Mark(CbPPIuser, CbPPIuser->isChecked() != FlashVars.GetPPIUser());
}

void TFormConfigDevice::CheckBoxCANClick(QCheckBox* box) {
    const std::int32_t stored = box == cbCANRxExtended ? FlashVars.CANRxID.Value : FlashVars.CANTxID.Value;
    // The stored flag is the top bit of the identifier. With 0x80000123 stored, clearing the box
    // marks it and checking it again removes the mark.
    Mark(box, box->isChecked() != ((static_cast<std::uint32_t>(stored) & 0x80000000u) != 0));
}

// Marks a button only if the choice differs from the stored one. With the default stored, a click
// on user defined marks that button, and a click back on default clears both marks.
void TFormConfigDevice::RadioHardClick(QRadioButton* clicked) {
    const bool storedUser = FlashVars.IsStartUserDefined() != 0;
    Mark(rbHardDefault, clicked == rbHardDefault && storedUser);
    Mark(rbHardUser, clicked == rbHardUser && !storedUser);
    comboHardMode->setEnabled(rbHardUser->isChecked());
    comboHardIntervall->setEnabled(rbHardUser->isChecked());
    if (!ConfigThread) ApplyBtn->setEnabled(true);
    WarningLabel->show();
}

void TFormConfigDevice::SetAddressEditsEnabled() {
    const bool on = rbStaticIP->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{ESPLabelIPaddress, ESPLabelSubnetmask, ESPLabelGateway,
                                                      ESPIpAddressEdit, ESPSubnetmaskEdit, ESPGatewayEdit})
        w->setEnabled(on);
}

void TFormConfigDevice::RadioIPClick(QRadioButton* clicked) {
    SetAddressEditsEnabled();
    QRadioButton* other = clicked == rbStaticIP ? rbDynamicIP : rbStaticIP;
    // True if the chosen kind of address is the stored one. Then neither button is a change and
    // both marks go; otherwise only the clicked button carries one.
    if ((clicked == rbStaticIP) == FlashVars.HasStaticIP()) {
        Mark(clicked, false);
        Mark(other, false);
        return;
    }
    Mark(other, false);
    Mark(clicked, true);
}

// Leads the user to the first field that CheckInvalidInputs objected to. The address fields go
// through the pointers, so the edit of the layout in use gets the focus; None leaves it where it
// is.
void TFormConfigDevice::FocusField(TConfigField field) {
    QLineEdit* edit = nullptr;
    switch (field) {
    case TConfigField::IPAddress:
        edit = FIpEdit;
        break;
    case TConfigField::Subnetmask:
        edit = FMaskEdit;
        break;
    case TConfigField::Gateway:
        edit = FGatewayEdit;
        break;
    case TConfigField::CANRxID:
        edit = CANRxIDEdit;
        break;
    case TConfigField::CANTxID:
        edit = CANTxIDEdit;
        break;
    case TConfigField::HostName:
        edit = HostNameEdit;
        break;
    case TConfigField::BaudRate:
        edit = BaudRateEdit;
        break;
    case TConfigField::PPIOffset:
        edit = PPIoffsetEdit;
        break;
    case TConfigField::None:
        break;
    }
    if (edit) edit->setFocus();
}

// ---------------------------------------------------------------- apply

TConfigInputs TFormConfigDevice::Inputs() const {
    // Copies the state of the controls into plain values, so that the check and GetConfig work on
    // one snapshot without touching widgets. The group flags tell them which values the user could
    // see.
    TConfigInputs in;
    in.IsPHM2 = IsPHM2();
    in.CFgbIP = Shown(CFgbIP);
    in.CFgbNickName = Shown(CFgbNickName);
    in.ESPgbIP = Shown(ESPgbIP);
    in.ESPgbSerial = Shown(ESPgbSerial);
    in.ESPgbPPI = Shown(ESPgbPPI);
    in.ESPgbHard = Shown(ESPgbHard);
    in.gbCAN = Shown(gbCAN);
    in.IPAddress = S(FIpEdit->text());
    in.Subnetmask = S(FMaskEdit->text());
    in.Gateway = S(FGatewayEdit->text());
    // The ColdFire group has no DHCP choice, so its addresses count as entered whenever the PHM2
    // group is hidden. With a PHM2 they count only for a static address.
    in.AddressesEnabled = !in.ESPgbIP || rbStaticIP->isChecked();
    in.NickName = S(NickNameEdit->text());
    in.HostName = S(HostNameEdit->text());
    in.StaticIP = rbStaticIP->isChecked();
    in.CANRxID = S(CANRxIDEdit->text());
    in.CANTxID = S(CANTxIDEdit->text());
    in.CANRxExtended = cbCANRxExtended->isChecked();
    in.CANTxExtended = cbCANTxExtended->isChecked();
    in.BaudRate = S(BaudRateEdit->text());
    in.PPIUser = CbPPIuser->isChecked();
    in.PPIInterval = comboPPIInterval->currentIndex();
    in.PPIOffset = S(PPIoffsetEdit->text());
    in.HardUser = rbHardUser->isChecked();
    in.HardMode = comboHardMode->currentIndex();
    in.HardInterval = comboHardIntervall->currentIndex();
    in.ChangeMask = CheckChanged();
    return in;
}

void TFormConfigDevice::ApplyBtnClick() {
    // Apply can be clicked only while enabled, but the state is tested again because StartWorker
    // would otherwise return without a sign after all questions had been answered.
    if (ConfigThread || !Counter()) return;
    // Off from the first step on. After an input error it stays off until the user changes
    // something again, which switches it on through Mark or RadioHardClick.
    ApplyBtn->setEnabled(false);
    WarningLabel->hide();
    AddMessage("Check user inputs");
    // A block or record built from a failed reading would overwrite what the
    // counter keeps with cleared values.
    if (!FlashVars.Valid) {
        AddError("Configuration not read from the device; nothing written");
        return;
    }
    const TConfigInputs in = Inputs();
    const TConfigInputCheck check = CheckInvalidInputs(in, WindowNumberFormat());
    AddError(check.Text);
    if (!check.Text.empty()) {
        Log("TFormConfigDevice.CheckInvalidInputs=" + check.Text);
        FocusField(check.First);
        return;
    }
    // The inputs go into a separate record. FlashVars keeps what the counter holds, as the base
    // for the comparison below, until SyncDone reports a successful write.
    TOVN_FlashVariables r = GetConfig(FlashVars, in, WindowNumberFormat());
    Log("TFormConfigDevice.GetConfig: Flags=" + IntToHexText(r.ChangeFlags, 4) + " HardFeature32=" +
        IntToHexText(r.HardFeature32, 8) + " IP=" + r.IPAddress.Text + " Name=" + r.NickName);
    // A PHM2 that stores no host name shows the default one: only a name the
    // user cleared is worth the question.
    const bool askName = IsPHM2() ? (r.ChangeFlags & 0x0100) != 0 && r.NickName.empty() : r.NickName.empty();
    if (askName && AskYesNo("Do you really want to clear the nickname?", CBoxCaption) != mrYes) {
        AddMessage("Nickname missing");
        (IsPHM2() ? HostNameEdit : NickNameEdit)->setFocus();
        return;
    }
    if (r.ChangeFlags != 0 && r.Equals(FlashVars)) r.ChangeFlags = 0;
    if (r.ChangeFlags == 0) {
        AddMessage("Configuration already set; remain unchanged");
        ResetChangeMarks();
        return;
    }
    // Has to come before any worker is started, since StartWorker copies NewHostName and
    // NewIPAddress into the job.
    const TConfigNewNames names = DecideNewNames(IsPHM2(), FlashVars, r, in.HostName);
    NewHostName = names.HostName;
    NewIPAddress = names.IPAddress;
    NewUsbName = names.UsbName;
    NewBaudRate = names.BaudRate;
    Log("TFormConfigDevice.ApplyBtnClick NewHostName=" + NewHostName + " NewIPAddress=" + NewIPAddress +
        " NewUsbName=" + NewUsbName + " NewBaudRate=" + NewBaudRate);
    const std::string question = UsersCheckQuestion(IsPHM2(), FirmwareVersion);
    if (!question.empty() && AskYesNo(question, CBoxCaption) != mrYes) {
        // The marks still stand after a no, so Apply is switched on again for another try.
        ApplyBtn->setEnabled(true);
        WarningLabel->hide();
        return;
    }
    // Kept in a member because the write may start much later: after a query it is started from
    // SyncDone, when the local record is long gone.
    FWriteVars = r;
    // No question means that the device itself is asked who is connected; the answer comes back
    // through SyncDone to CheckConnectedString. If there was a question, the user has just agreed
    // to it and the write can start at once.
    if (question.empty())
        StartWorker(tt_getConected);
    else
        ConfigWrite();
}

// Second half of Apply after the query. It runs from SyncDone once the query worker has been
// released, so ConfigWrite is free to start the next one.
void TFormConfigDevice::CheckConnectedString(const std::string& data) {
    const TOVNSessionItem* s = Counter();
    const std::string own = s ? Multi_GetServerAddress(s->MultiID) : std::string();
    Log("TFormConfigDevice.CheckConnectedString=" + BufferToHex(data) + " own=" + own);
    const TConnectedUsers users = ConnectedUsers(data, IsPHM2(), ConnectionType(), own);
    AddMessage(users.ListA);
    // Only a count of exactly 1 goes on without asking; 0 as well as 2 or more brings up the
    // question. After a no, nothing is written and the marks stay.
    if (users.Occupied != 1 &&
        AskYesNo("Other users connected: \r\n" + users.ListB + "\r\nDo you want to continue?", CBoxCaption) !=
            mrYes)
        return;
    ConfigWrite();
}

void TFormConfigDevice::ConfigWrite() {
    // Called before the test below, so the action can still supply LoginText. ConfigWriteDone
    // calls it again with null when the write has ended.
    if (ConfigWriteAction) ConfigWriteAction(this);
    // Only a network connection has to have a login; over any other connection the write starts
    // with an empty one.
    if (ConnectionType() != ctNetwork || !LoginText.empty()) {
        StartWorker(tt_writeConfig);
        return;
    }
    // No login, nothing written; the marks stay for another try.
    Log("TFormConfigDevice.ConfigWrite: no login, nothing written");
    ApplyBtn->setEnabled(!FMarked.empty());
}

// Runs at the end of each write task, successful or not, to clear the marks and any login left in
// the form and to report the end to ConfigWriteAction.
void TFormConfigDevice::ConfigWriteDone() {
    ResetChangeMarks();
    std::fill(LoginText.begin(), LoginText.end(), '\0');
    LoginText.clear();
    if (ConfigWriteAction) ConfigWriteAction(nullptr);
    // The dialog was closed during the write, and ForgetSession kept the session for it. It is let
    // go only after the action has been called, which therefore still finds Session set.
    if (FCloseAfterWrite) {
        FCloseAfterWrite = false;
        Session = nullptr;
    }
}
