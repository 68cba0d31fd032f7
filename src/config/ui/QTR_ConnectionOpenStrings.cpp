/*
 * Turns the connection inputs into the open string of a source, splits such a string back into the
 * inputs, and checks the address edits as the user types. GetOpenString and SetOpenParams are a
 * pair: a prefix, marker or suffix written by the one is cut off by the other, so both must change
 * together. CheckRemoteIP fills HostName, HostIP and RemoteError, and GetOpenString needs that
 * HostIP for counters and sensor modules. CheckRemoteServer fills ServerIP and ServerPort. Key
 * presses and focus losses arrive in eventFilter, which hands them to the Key or Exit method of
 * the edit.
 */
#include "config/ui/QTR_ConnectionSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>

#include "config/ui/QTR_ConnectionSettingsKit.h"
#include "core/App_CommonTypes.h"
#include "core/OVN_TransferUtils.h"
#include "core/OVN_Utils.h"
#include "core/QTR_Messages.h"
#include "sessions/OVN_Source.h"

// Open strings from the inputs and back, and the checks of the address edits.

using namespace ConnectionSettingsKit;

namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}
// Removes the prefix when it is there.
bool TakePrefix(std::string& text, const std::string& prefix) {
    if (!StartsWith(text, prefix)) return false;
    text.erase(0, prefix.size());
    return true;
}
bool HasLetterOrDash(const std::string& text) {
    // The lambda takes unsigned char because isalpha is undefined for negative values, which a
    // plain char gives for bytes above 127.
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return std::isalpha(c) || c == '-'; });
}

} // namespace

// A baud rate that the source layer can use: plain decimal digits, 1 to 4000000.
bool IsBaudRate(const std::string& text) {
    std::int32_t value = 0;
    const char* end = text.data() + text.size();
    // from_chars skips no blanks and accepts no plus sign. "9600x" parses but leaves ptr before
    // end, a number too large for 32 bits sets ec, and "-5" parses but falls below Min.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end && value >= CBaudRateField.Min &&
           value <= CBaudRateField.Max;
}

// ------------------------------------------------------------ open strings

std::string TFormConnectionSettings::NetworkAddress(bool withPort) const {
    // HostName is filled only when a name resolved to exactly one address. The string then carries
    // the name, as in "HOST:/box:5000"; otherwise it carries the bare HostIP.
    std::string result = HostName.empty() ? HostIP : "HOST:/" + HostName;
    const std::string port = Text(LocalDataPort);
    if (withPort && !port.empty()) result += ":" + port;
    return result;
}

// Builds the string from the inputs of the current connection type. A missing main input leaves
// the result empty, and no user slot is added to an empty result; GetOpenStringError has the
// matching text for that case.
std::string TFormConnectionSettings::GetOpenString() const {
    const std::int32_t t = SelectedTypeId();
    std::string result;
    switch (ConnectionType) {
    case ctUSB:
        if (!Text(comboUSB).empty()) result = (t == 2 ? "LabJack-T4: " : "") + Text(comboUSB);
        break;
    case ctSerial: {
        const std::string port = Text(comboSerial);
        const std::string baud = Text(BaudRateInput);
        // A baud text that IsBaudRate rejects is left out, not passed on. SetOpenParams shows a
        // port without a rate as 115200.
        if (!port.empty()) result = IsBaudRate(baud) ? port + ":" + baud : port;
        break;
    }
    case ctNetwork:
        if (t == 2) {
            // The CNoLabJack entry is a notice in the list and not an address, so it must not end
            // up in an open string.
            const std::string ip = Text(comboIP);
            if (!ip.empty() && ip != CNoLabJack) result = "LabJack-T4: " + ip;
        } else if (!HostIP.empty()) {
            // The sensor module is polled by its IPv4 address alone: the resolved
            // one, never a host name; its port edit is hidden.
            result = t == 1 ? "TCW122B-CM: " + HostIP : NetworkAddress(true);
        }
        break;
    case ctTCPServer:
        if (!Text(RemoteServerIPPort).empty()) result = "TCP:" + Text(RemoteServerIPPort);
        break;
    case ctFile:
        if (!Text(LocalFilename).empty()) {
            // Markers follow the name and the user slot follows the markers, as in "a.dat
            // LOOP_FOR_EVER WAIT_INTERVAL USERID=2". SetOpenParams takes them off in the reverse
            // order, the slot first.
            result = Text(LocalFilename);
            if (cbLoopForEver->isChecked()) result += " LOOP_FOR_EVER";
            if (cbWaitInterval->isChecked()) result += " WAIT_INTERVAL";
        }
        break;
    case ctCAN:
        // SetOpenParams reads this by position: it drops the nine characters of "CAN:TORIN" and
        // takes a single character each for node and channel. Entries of more than one character
        // would not survive the way back.
        result = "CAN:TORIN" + Text(cbNode) + " CHANNEL" + Text(cbChannel) +
                 (cbType->currentIndex() == 1 ? " TYPE=0x21" : " TYPE=0x20");
        break;
    case ctArchive:
        if (!Text(RemoteServerIPPort).empty())
            result = "ARCHIVE:" + Text(RemoteServerIPPort) + " " + Text(ArchivePeriod);
        break;
    case ctDemoNone:
        if (rbNoConnection->isChecked())
            result = "none";
        else
            result = t == 1 ? "DemoSensor" : t == 2 ? "LabJack-T4: DemoSensor" : "DemoData";
        // "none" must stay exactly that: the main window skips opening it.
        return result;
    default:
        break;
    }
    // The user slot exists on counters only.
    if (t == 0 && ComboUserID->currentIndex() > 0 && !result.empty())
        result += " USERID=" + Text(ComboUserID);
    return result;
}

// Follows the same cases as GetOpenString, but names the missing input, or else the chosen target
// in short form: a serial port without its baud rate, a file without its markers, and no user
// slot.
std::string TFormConnectionSettings::GetOpenStringError() const {
    const std::int32_t t = SelectedTypeId();
    switch (ConnectionType) {
    case ctUSB:
        if (!Text(comboUSB).empty()) return Text(comboUSB);
        // The item count tells a list with no selection from a search that found nothing.
        return comboUSB->count() > 0 ? "No Orvane device selected on USB" : "No Orvane devices found on USB";
    case ctSerial:
        if (!Text(comboSerial).empty()) return Text(comboSerial);
        return comboSerial->count() > 0 ? "No serial port selected" : "No serial ports found";
    case ctNetwork:
        if (t == 2) return Text(comboIP) == CNoLabJack ? CNoLabJack : "LabJack-T4: " + Text(comboIP);
        if (HostIP.empty()) return "Network address missing";
        return (t == 1 ? "TCW122B-CM: " : "") +
               (Text(LocalDataPort).empty() || t == 1 ? HostIP : HostIP + ":" + Text(LocalDataPort));
    case ctTCPServer:
        return Text(RemoteServerIPPort).empty() ? "TCP server address missing"
                                                : "TCP:" + Text(RemoteServerIPPort);
    case ctFile:
        return Text(LocalFilename).empty() ? "Filename missing" : Text(LocalFilename);
    case ctCAN:
        return "CAN:TORIN";
    case ctArchive:
        return Text(RemoteServerIPPort).empty() ? "TCP archive address missing"
                                                : "ARCHIVE:" + Text(RemoteServerIPPort);
    case ctDemoNone:
        return GetOpenString();
    default:
        return std::string();
    }
}

// The reverse of GetOpenString. It resets the address state, sets session type, colour and
// connection type, takes off the user slot, and then splits the rest by connection type. A
// "RawPHM:/" or "NTD:/" prefix overrides the sessionType argument. An exception is logged and ends
// the filling, so the controls set up to then keep their new contents.
void TFormConnectionSettings::SetOpenParams(const std::string& openString, std::int32_t connectionType,
                                            std::int32_t color, const std::string& friendlyName,
                                            std::int32_t sessionType) {
    try {
        Log(CClass + "SetOpenParams: aOpenString=" + openString + ", aConnectionType=" +
            ConnectionTypeToStr(connectionType) + ", aColor=" + IntToHexText(color, 8) +
            ", friendly=" + friendlyName + ", aSessionType=" + std::to_string(sessionType));
        SetChecksFromFields();
        // The dialog may still hold the address of an earlier session. Without this reset
        // GetOpenString could combine it with the new inputs; the network case fills both again
        // through CheckRemoteIP.
        HostName.clear();
        HostIP.clear();
        RemoteError.clear();
        CANState = CheckCAN();
        SetSessionType(sessionType);
        SelectColor(color);
        SetConnectionType(connectionType);

        std::string text = openString;
        // The user slot is the string's last part; a file's name may end in the
        // word itself, so there only a slot number ends it.
        std::string withoutUser = text;
        std::string user;
        // TakeUserIdSuffix works on a copy, so text stays whole when the slot is turned down.
        // Entry 0 of ComboUserID stands for no slot, hence the test for an index above 0.
        const bool slot = TakeUserIdSuffix(withoutUser, user) &&
                          (ConnectionType != ctFile || ComboUserID->findText(Q(user)) > 0);
        if (slot) {
            SelectItem(*ComboUserID, user);
            text = Trim(withoutUser);
        } else {
            ComboUserID->setCurrentIndex(0);
        }
        EditFriendlyName->setText(Q(friendlyName));

        switch (ConnectionType) {
        case ctUSB:
            if (!text.empty()) {
                if (StartsWith(text, "RawPHM:/")) {
                    SetSessionType(3);
                    text.erase(0, 8);
                }
                if (SelectedTypeId() == 2) TakePrefix(text, "LabJack-T4: ");
                const int at = comboUSB->findText(Q(text));
                // A device that is not in the list is replaced by the first one listed; with an
                // empty list nothing is selected.
                comboUSB->setCurrentIndex(at >= 0 ? at : comboUSB->count() > 0 ? 0 : -1);
            }
            break;
        case ctSerial: {
            std::string port = text;
            std::string baud = "115200";
            const std::size_t colon = text.find(':');
            // "COM3:9600" splits into port "COM3" and rate "9600". A colon in first place leaves
            // no port name before it, so such a text stays whole.
            if (colon != std::string::npos && colon >= 1) {
                port = text.substr(0, colon);
                baud = text.substr(colon + 1);
            }
            SelectItem(*comboSerial, port);
            BaudRateInput->setText(Q(baud));
            break;
        }
        case ctNetwork: {
            // At most one of these branches cuts the text, apart from the sensor case. With sensor
            // type 1, "TCW122B-CM: HOST:/box" loses first the module prefix and then "HOST:/",
            // which leaves "box".
            if (StartsWith(text, "NTD:/")) {
                SetSessionType(4);
                text.erase(0, 5);
            } else if (StartsWith(text, "RawPHM:/")) {
                SetSessionType(3);
                text.erase(0, 8);
            } else if (!TakePrefix(text, "HOST:/")) {
                const bool sensor = (SelectedTypeId() == 1 && TakePrefix(text, "TCW122B-CM: ")) ||
                                    (SelectedTypeId() == 2 && TakePrefix(text, "LabJack-T4: "));
                // A sensor reached by host name carries both prefixes.
                if (sensor) TakePrefix(text, "HOST:/");
            }
            // The prefixes contain colons themselves, so only after their removal does the first
            // colon mark the port: "box:5000" gives "box" and "5000". Without a colon the whole
            // text is the address and the port edit is emptied.
            const std::size_t colon = text.find(':');
            RemoteIP->setText(Q(text.substr(0, colon)));
            LocalDataPort->setText(colon == std::string::npos ? QString() : Q(text.substr(colon + 1)));
            // This call may look up a host name and ask the user to choose an address. It has to
            // run before the error label is set, because it clears or rewrites RemoteError.
            if (CheckRemoteIP(Text(RemoteIP))) RemoteIP->setText(Q(HostName.empty() ? HostIP : HostName));
            LabelRemoteError->setText(Q(RemoteError));
            if (SelectedTypeId() == 2 && comboIP->findText(Q(text.substr(0, colon))) >= 0)
                SelectItem(*comboIP, text.substr(0, colon));
            break;
        }
        case ctTCPServer:
            if (!text.empty())
                RemoteServerIPPort->setText(Q(text.size() > 4 ? text.substr(4) : std::string()));
            break;
        case ctFile: {
            // As the source layer reads them: from the end only.
            bool loop = false;
            bool wait = false;
            // The markers are cut from text itself, so the edit receives the bare file name. If
            // they stayed in it, GetOpenString would append them a second time from the check
            // boxes.
            TakePlaybackMarkers(text, loop, wait);
            cbWaitInterval->setChecked(wait);
            cbLoopForEver->setChecked(loop);
            LocalFilename->setText(Q(text));
            break;
        }
        case ctCAN: {
            // In "CAN:TORIN1 CHANNEL2 TYPE=0x21" the rest is "1 CHANNEL2 TYPE=0x21", giving node
            // 1. Cutting through " CHANNEL" leaves "2 TYPE=0x21" for channel 2, and cutting
            // through " TYPE=0x" leaves "21", which selects entry 1. A missing channel or type
            // part selects entry 0.
            std::string rest = text.size() > 9 ? text.substr(9) : std::string();
            if (!rest.empty()) SelectItem(*cbNode, rest.substr(0, 1));
            const std::size_t channel = rest.find(" CHANNEL");
            if (channel != std::string::npos) {
                rest.erase(0, channel + 8);
                SelectItem(*cbChannel, rest.substr(0, 1));
            } else {
                cbChannel->setCurrentIndex(0);
            }
            const std::size_t type = rest.find(" TYPE=0x");
            if (type != std::string::npos) {
                rest.erase(0, type + 8);
                cbType->setCurrentIndex(rest.find("21") != std::string::npos ? 1 : 0);
            } else {
                cbType->setCurrentIndex(0);
            }
            break;
        }
        case ctArchive:
            if (!text.empty()) {
                // Eight characters are the length of "ARCHIVE:". The first blank ends the server
                // address and everything behind it is the period, which may therefore contain
                // blanks of its own.
                const std::string rest = text.size() > 8 ? text.substr(8) : std::string();
                const std::size_t blank = rest.find(' ');
                RemoteServerIPPort->setText(Q(rest.substr(0, blank)));
                ArchivePeriod->setText(blank == std::string::npos ? QString() : Q(rest.substr(blank + 1)));
            }
            break;
        case ctDemoNone:
            if (text == "none") {
                rbNoConnection->setChecked(true);
            } else {
                rbDemo->setChecked(true);
                // setChecked emits no clicked signal, so the handler has to be called directly.
                rbDemoClick();
            }
            break;
        default:
            break;
        }
        // The session's own colour and name win over what the type switches suggest.
        SelectColor(color);
        EditFriendlyName->setText(Q(friendlyName));
        SetFieldsFromChecks();
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException(CClass + "SetOpenParams", e);
    }
}

// ------------------------------------------------------------ addresses

bool TFormConnectionSettings::CheckRemoteIP(const std::string& text) {
    // Works out the address afresh and leaves it in the fields. An IPv4 text sets HostIP alone, a
    // name with one address sets HostName and HostIP, and a name with several sets HostIP to the
    // user's choice. The old values are cleared first, so after a failed lookup no earlier address
    // remains for GetOpenString to use.
    Log(CClass + "CheckRemoteIP " + text);
    LabelHostToIP->hide();
    LabelHostToIP->clear();
    HostName.clear();
    HostIP.clear();
    RemoteError.clear();
    if (text.empty()) return false;
    if (IsValidIPv4(text)) {
        HostIP = text;
        return true;
    }
    if (!HasLetterOrDash(text)) {
        RemoteError = "invalid IP";
        return true;
    }
    std::string error;
    std::unique_ptr<std::vector<std::string>> addresses = Hooks.Resolve(text, error);
    // A null pointer means that the lookup itself failed, with the reason in error; an empty list
    // means that it ran but found no address.
    if (!addresses) {
        RemoteError = error;
        LogError(CClass + "CheckRemoteIP " + text + " failed: " + error);
        return false;
    }
    if (addresses->empty()) {
        RemoteError = "Host not found";
        LogError(CClass + "CheckRemoteIP " + text + " not found");
        return false;
    }
    if (addresses->size() == 1) {
        HostName = text;
        HostIP = addresses->front();
    } else {
        std::string chosen;
        if (!Hooks.ChooseIP(text, *addresses, chosen) || chosen.empty()) {
            RemoteError = "IP not selected";
            LogError(CClass + "CheckRemoteIP " + text + " IP not selected");
            return false;
        }
        // HostName stays empty here, so NetworkAddress writes the chosen address. With the name in
        // the string, the choice among several addresses would be lost.
        HostIP = chosen;
    }
    Log(CClass + "CheckRemoteIP " + text + " -> " + HostIP);
    if (!HostName.empty()) {
        LabelHostToIP->setText(Q(HostName + " -> " + HostIP));
        LabelHostToIP->show();
    }
    return true;
}

// Accepts an IPv4 address with or without a port. ServerIP and ServerPort change only when the
// text is valid, so after a refusal they still hold the last accepted address, which
// ShowRemoteServer can put back.
bool TFormConnectionSettings::CheckRemoteServer() {
    const std::string text = Text(RemoteServerIPPort);
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
        if (!IsValidIPv4Port(text)) return false;
        ServerIP = text.substr(0, colon);
        ServerPort = text.substr(colon + 1);
        Log("RemoteServer: IP=" + ServerIP + ", Port=" + ServerPort);
        return true;
    }
    if (!IsValidIPv4(text)) return false;
    ServerIP = text;
    // An address without a port must not keep the port of the one accepted before.
    ServerPort.clear();
    Log("RemoteServer: IP=" + ServerIP);
    return true;
}

void TFormConnectionSettings::ShowRemoteServer() {
    RemoteServerIPPort->setText(
        Q(ServerIP.empty() || ServerPort.empty() ? ServerIP : ServerIP + ":" + ServerPort));
}

namespace {

void SetTextColor(QLineEdit& edit, bool red) {
    QPalette palette = edit.palette();
    // The normal colour comes from the parent, because the edit's own palette may already hold the
    // red set here earlier.
    palette.setColor(QPalette::Text, red ? Qt::red : edit.parentWidget()->palette().color(QPalette::Text));
    edit.setPalette(palette);
}

// Keys that edit or move rather than type a character.
bool IsControlKey(const QKeyEvent& key) {
    const QString typed = key.text();
    // The test for an empty text has to stand before at(0). Callers rely on it too: after a false
    // result typed has at least one character. Ctrl combinations count as control keys, so pasted
    // text is not filtered by character but checked on Enter or on leaving the edit.
    return key.key() == Qt::Key_Backspace || (key.modifiers() & Qt::ControlModifier) || typed.isEmpty() ||
           typed.at(0) < QChar(' ') || typed.at(0) == QChar(0x7F);
}

bool IsAsciiDigit(QChar c) {
    return c >= QChar('0') && c <= QChar('9');
}

} // namespace

void TFormConnectionSettings::Refuse(const std::string& line) {
    LogError(line);
    Hooks.Beep();
}

// Call this only after CheckRemoteIP, whose HostName and HostIP it shows. The stored text is what
// Escape later restores.
void TFormConnectionSettings::RemoteIPAccepted() {
    RemoteIP->setText(Q(HostName.empty() ? HostIP : HostName));
    WriteStr("RemoteIP", Text(RemoteIP));
    SetTextColor(*RemoteIP, false);
}

// True means that the key is used up and the edit does not see it; false lets the edit handle it.
// Enter and Escape are always used up, since QDialog would otherwise take them as its default
// button and as cancel. The other two Key methods keep the same rule.
bool TFormConnectionSettings::RemoteIPKey(QKeyEvent& key) {
    const QString typed = key.text();
    if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) {
        const bool ok = CheckRemoteIP(Text(RemoteIP));
        if (ok)
            RemoteIPAccepted();
        else
            Refuse(CClass + "RemoteIPKeyPress.Enter: ungültigeEingabe=" + Text(RemoteIP));
        LabelRemoteError->setText(Q(RemoteError));
        return true;
    }
    if (key.key() == Qt::Key_Escape) {
        RemoteIP->setText(Q(ReadStr("RemoteIP")));
        SetTextColor(*RemoteIP, false);
        return true;
    }
    if (IsControlKey(key)) return false;
    const QChar c = typed.at(0);
    // A comma is entered as a dot; returning true keeps the comma itself out.
    if (c == ',') {
        RemoteIP->insert(".");
        return true;
    }
    // The limit of 128 is tested before isalpha, so toLatin1 cannot hand it a negative value and
    // letters such as umlauts are refused.
    if (c == '-' || c == '.' || IsAsciiDigit(c) || (c.unicode() < 128 && std::isalpha(c.toLatin1())))
        return false;
    Refuse(CClass + "RemoteIPKeyPress: ungültiges Zeichen=" + typed.toStdString());
    return true;
}

bool TFormConnectionSettings::RemoteServerKey(QKeyEvent& key) {
    const QString typed = key.text();
    if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) {
        if (!CheckRemoteServer()) {
            Refuse(CClass + "RemoteServerIPPortKeyPress: ungültige Eingabe=" + Text(RemoteServerIPPort));
            return true;
        }
        // Enter only updates the fields and the display; RemoteServerExit writes the address to
        // the settings.
        ShowRemoteServer();
        SetTextColor(*RemoteServerIPPort, false);
        return true;
    }
    if (key.key() == Qt::Key_Escape) {
        // The text goes back to ServerIP and ServerPort, not to stored settings as in the other
        // two edits.
        ShowRemoteServer();
        SetTextColor(*RemoteServerIPPort, false);
        return true;
    }
    if (IsControlKey(key)) return false;
    const QChar c = typed.at(0);
    if (c == ',') {
        RemoteServerIPPort->insert(".");
        return true;
    }
    if (c == '.' || c == ':' || IsAsciiDigit(c)) return false;
    Refuse(CClass + "RemoteServerIPPortKeyPress: ungültiges Zeichen=" + typed.toStdString());
    return true;
}

bool TFormConnectionSettings::LocalDataPortKey(QKeyEvent& key) {
    const QString typed = key.text();
    if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) {
        const std::string text = Text(LocalDataPort);
        // An empty port is valid: NetworkAddress then leaves out the colon and the port.
        if (text.empty() || IsValidPortStr(text)) {
            WriteStr("LocalDataPort", text);
            SetTextColor(*LocalDataPort, false);
        } else {
            Refuse(CClass + "PortKeyPress.Enter: ungültigeEingabe=" + text);
        }
        return true;
    }
    if (key.key() == Qt::Key_Escape) {
        LocalDataPort->setText(Q(ReadStr("LocalDataPort")));
        SetTextColor(*LocalDataPort, false);
        return true;
    }
    if (IsControlKey(key)) return false;
    if (IsAsciiDigit(typed.at(0))) return false;
    Refuse(CClass + "PortKeyPress: ungültiges Zeichen=" + typed.toStdString());
    return true;
}

void TFormConnectionSettings::RemoteIPExit() {
    if (CheckRemoteIP(Text(RemoteIP))) {
        RemoteIPAccepted();
    } else {
        Refuse(CClass + "RemoteIPExit: ungültigeEingabe=" + Text(RemoteIP));
        // The focus change is still under way during this event, so taking the focus back is
        // queued until it has finished.
        QMetaObject::invokeMethod(RemoteIP, qOverload<>(&QWidget::setFocus), Qt::QueuedConnection);
    }
    LabelRemoteError->setText(Q(RemoteError));
}

// Applies the same check as Enter in LocalDataPortKey. A refused text stays in the edit, still
// red, and the focus returns to it.
void TFormConnectionSettings::LocalDataPortExit() {
    const std::string text = Text(LocalDataPort);
    if (text.empty() || IsValidPortStr(text)) {
        WriteStr("LocalDataPort", text);
        SetTextColor(*LocalDataPort, false);
        return;
    }
    Refuse(CClass + "LocalDataPortExit: ungültige Eingabe=" + text);
    QMetaObject::invokeMethod(LocalDataPort, qOverload<>(&QWidget::setFocus), Qt::QueuedConnection);
}

void TFormConnectionSettings::RemoteServerExit() {
    if (CheckRemoteServer()) {
        ShowRemoteServer();
        SetTextColor(*RemoteServerIPPort, false);
        // The two parts are stored separately, and an address without a port stores an empty one.
        WriteStr("RemoteServerIP", ServerIP);
        WriteStr("RemoteServerPort", ServerPort);
        return;
    }
    Refuse(CClass + "RemoteServerIPPortExit: ungültige Eingabe=" + Text(RemoteServerIPPort));
    QMetaObject::invokeMethod(RemoteServerIPPort, qOverload<>(&QWidget::setFocus), Qt::QueuedConnection);
}

bool TFormConnectionSettings::eventFilter(QObject* watched, QEvent* event) {
    try {
        if (event->type() == QEvent::KeyPress) {
            auto& key = static_cast<QKeyEvent&>(*event);
            // The cast comes before watched is compared, so this filter may be installed on line
            // edits only.
            auto* edit = static_cast<QLineEdit*>(watched);
            // Each key press, even a cursor key, turns the text red, which marks it as not yet
            // accepted. The handlers restore the normal colour on a valid Enter, on Escape or on
            // leaving with valid input, so this has to run before them.
            SetTextColor(*edit, true);
            if (watched == RemoteIP) return RemoteIPKey(key);
            if (watched == RemoteServerIPPort) return RemoteServerKey(key);
            if (watched == LocalDataPort) return LocalDataPortKey(key);
        } else if (event->type() == QEvent::FocusOut) {
            // The visibility test keeps focus losses of a hidden dialog from starting a lookup, a
            // beep or a write to the settings.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // Only the user leaving the edit; not another window taking the focus.
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && isVisible()) {
                if (watched == RemoteIP) RemoteIPExit();
                if (watched == RemoteServerIPPort) RemoteServerExit();
                if (watched == LocalDataPort) LocalDataPortExit();
            }
        }
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException(CClass + "eventFilter", e);
    }
    // Focus events go on to the edit even after an Exit method ran, because the edit needs them
    // for its own cursor and selection handling. A key whose handler threw also ends up here.
    return QDialog::eventFilter(watched, event);
}
