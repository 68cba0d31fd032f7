// The main window's configuration actions of a counter source: nominal
// frequencies, interval-counter calibration, RSX settings and the device
// configuration with the closing and reopening of the sessions around a write.
// Changes that the device takes only after a network login send the login
// command first; its token never reaches a log line or a message.

#include <QCheckBox>
#include <QDialog>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <string>
#include <vector>

#include "app/LoginForm.h"
#include "app/Main.h"
#include "app/QTR_AppStart.h"
#include "app/QTR_MainAction.h"
#include "config/ui/QTR_ConfigDialogs.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Settings.h"
#include "sessions/MultiSource.h"
#include "sessions/QTR_CounterSession.h"
#include "sessions/QTR_Sessions.h"
#include "views/QTR_ChildRegistry.h"
#include "views/graphic/GraphicWin.h"

namespace {

constexpr TDebugCategory CUserInput = 12;
// The explicit length makes this exactly two bytes. NetworkLogin puts the token straight behind
// them.
const std::string CLoginCommand("\x85\x12", 2);

std::string BoolText(bool value) {
    return value ? "True" : "False";
}

std::string Method(const char* name) {
    return std::string("TMainForm.") + name;
}

// Where the connection string's options begin: its first ':' or, without one,
// its first blank; npos when there is none or it is the first character.
std::size_t OptionStart(const std::string& text) {
    // The colon wins even when a blank stands before it: "COM3:9600 x" gives 4, "COM3 x" gives 4
    // through the blank, and "a b:1" gives 3, not 1. A text that begins with ':' gives npos
    // without the blank being tried.
    std::size_t p = text.find(':');
    if (p == std::string::npos) p = text.find(' ');
    return p == 0 ? std::string::npos : p;
}

// The session's device after a configuration write: the one being written, or
// another session on the same device. An unknown number matches nothing else, so
// that unrelated sessions without a number stay open.
bool SameDevice(TOVNSessionItem& session, TOVNSessionItem& written, std::int32_t serial) {
    return &session == &written || (serial != -1 && session.GetSerialNumber() == serial);
}

// Goes through the registry in index order and keeps the counter sessions that are no copies;
// without a registry the list is empty. The list is complete before the caller closes the first
// session, so closing one cannot change which others match by serial number.
std::vector<TOVNSessionItem*> SessionsOfDevice(TOVNSessionItem& written) {
    std::vector<TOVNSessionItem*> result;
    TSessionRegistry* sessions = GetSessionRegistry();
    if (!sessions) return result;
    const std::int32_t serial = written.GetSerialNumber();
    for (std::int32_t i = 0; i < sessions->Count(); ++i) {
        auto* counter = dynamic_cast<TOVNSessionItem*>(sessions->Get(i));
        if (counter && !counter->IsCopy && SameDevice(*counter, written, serial)) result.push_back(counter);
    }
    return result;
}

} // namespace

// Swaps the device part and keeps the options, or for a serial device swaps the baud rate. An
// empty new value, or a connection type without a case here, gives the old string back, which the
// caller recognises by comparing the two. "dev1:opt" with the new device "dev2" gives "dev2:opt";
// without options the result is plain "dev2".
std::string ConfigWriteOpenString(const std::string& old, std::int32_t connectionType,
                                  const std::string& newUsbDevice, const std::string& newAddress,
                                  const std::string& newBaudRate) {
    const std::size_t options = OptionStart(old);
    const std::string rest = options == std::string::npos ? std::string() : old.substr(options);
    switch (connectionType) {
    case ctUSB:
        return newUsbDevice.empty() ? old : newUsbDevice + rest;
    case ctNetwork:
        return newAddress.empty() ? old : newAddress + rest;
    case ctSerial: {
        if (newBaudRate.empty()) return old;
        const std::string head = options == std::string::npos ? old : old.substr(0, options);
        // The old rate ends at the first blank, and what follows is kept. "COM3:9600 x" with the
        // rate 115200 is cut into the head "COM3" and the tail " x" and becomes "COM3:115200 x";
        // "COM3" alone becomes "COM3:115200".
        const std::size_t blank = old.find(' ');
        const std::string tail = blank == std::string::npos || blank == 0 ? std::string() : old.substr(blank);
        return head + ":" + newBaudRate + tail;
    }
    default:
        return old;
    }
}

namespace {

// The token of an accepted remote login; empty when the user cancelled or the
// installation gives no login protocol.
std::string AskLoginToken(TMainForm& form) {
    TFormLogin* login = form.Forms ? form.Forms->FormLogin.get() : nullptr;
    if (!login || form.ShowModal(*login) != QDialog::Accepted) return std::string();
    return login->BuildLoginToken();
}

// Overwrites the characters before clearing, because clear() alone would only reset the length and
// leave the old bytes in the buffer.
void Wipe(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

// The network login in front of a change the device takes only from a logged-in
// user; false (the user told why) when there is no login.
bool NetworkLogin(TMainForm& form, TOVNSessionItem& session, const char* handler, const std::string& needed,
                  const std::string& refusal) {
    TDebugConf::DebugLog(CUserInput, needed);
    std::string token = AskLoginToken(form);
    if (token.empty()) {
        TDebugConf::DebugLogError(CUserInput, Method(handler) + ": " + refusal);
        ShowErrorBox(refusal, CAppName);
        return false;
    }
    // The login goes out before the caller sends its own change. True says that the command was
    // handed to the session; no answer of the device is looked at here.
    session.SetCommand(CLoginCommand + token, "Network login");
    Wipe(token);
    return true;
}

} // namespace

void TMainForm::BindSourceConfigActions() {
    const auto bySession = [this](void (TMainForm::*run)(std::int32_t)) {
        // The session index sits in the second byte of the action's tag: a tag of 773, which is 3
        // * 256 + 5, runs the method for session 3. The member pointer is captured by value, since
        // the parameter is gone by the time the handler runs.
        return [this, run](TMainAction& action) { (this->*run)((action.Tag / 256) % 256); };
    };
    SetActionHandler(THandlerId::SourceNomFreqExecute, bySession(&TMainForm::SourceNomFreqExecute));
    SetActionHandler(THandlerId::SourceCalibrateExecute, bySession(&TMainForm::SourceCalibrateExecute));
    SetActionHandler(THandlerId::SourceRSXSettingsExecute, bySession(&TMainForm::SourceRSXSettingsExecute));
    SetActionHandler(THandlerId::SourceConfigExecute, bySession(&TMainForm::SourceConfigExecute));
    // Run from outside the dialog, the action stands for the call after a write.
    SetActionHandler(THandlerId::SourceConfigWriteExecute,
                     [this](TMainAction&) { SourceConfigWriteExecute(nullptr); });
}

// Stores the edited frequencies in the session and, with the dialog's choice for all devices, in
// the settings as well. Graphs that show the session on either side are cleared, but only when one
// of its values really changed.
void TMainForm::SourceNomFreqExecute(std::int32_t sessionIndex) {
    TOVNSessionItem* session = GetOVNSession(sessionIndex);
    if (!session || !Settings || !Forms || !Forms->FormNomFreq) return;
    TFormNomFreq& dialog = *Forms->FormNomFreq;
    // SourceCalibrateExecute uses the same dialog object with mode 1, so both set the mode anew
    // before showing it.
    dialog.SetMode(0);
    dialog.SetAllDevices(Settings->GlobalNomFrequ);
    dialog.SetSession(session);
    if (ShowModal(dialog) != QDialog::Accepted) return;

    Settings->SetGlobalNomFrequ(dialog.GetAllDevices());
    const bool global = Settings->GlobalNomFrequ;
    bool changed = false;
    for (std::int32_t channel = 1; channel <= 24; ++channel) {
        const double value = dialog.GetChannelValue(channel);
        // 0 is the dialog's "leave as it is".
        if (value == 0.0) continue;
        // Compared before the next line stores the new value; afterwards the two would be equal
        // and no change would be seen.
        if (value != session->GetNomFreq(channel)) changed = true;
        session->SetNomFreq(channel, value);
        if (global) Settings->SetNomFreq(channel, value);
    }
    if (!changed) return;
    session->UpdateNominalFrequencies();
    if (global) Settings->WriteNomFreqs();
    for (const TChildItem& item : ChildRegistry().Items()) {
        auto* graphic = dynamic_cast<TGraphicChild*>(item.Child);
        if (!graphic) continue;
        const TSessionItem* first = graphic->GetSession();
        const TSessionItem* second = graphic->GetSecondSession();
        if ((first && first->Index == sessionIndex) || (second && second->Index == sessionIndex))
            graphic->ClearGraph();
    }
}

// Two sessions can be involved: the dialog shows the carrier, while the question, the login and
// the new values go to the session the action was started for. After an accepted dialog the steps
// are: switch device calibration off, or else compare the values, ask before disturbing a
// measurement, refuse a serial connection, log in over a network and write.
void TMainForm::SourceCalibrateExecute(std::int32_t sessionIndex) {
    TOVNSessionItem* session = GetOVNSession(sessionIndex);
    if (!session || !Forms || !Forms->FormNomFreq) return;
    TOVNSessionItem* carrier = session;
    if (!session->FIVCOnly && session->GetTwin()) {
        carrier = session->GetTwin();
        TDebugConf::DebugLog(CUserInput,
                             Method("SourceCalibrateExecute") + ": Session umhängen, alt=" +
                                 std::to_string(session->Index) + "/" + BoolText(session->IsCopy) +
                                 ", neu=" + std::to_string(carrier->Index) + "/" + BoolText(carrier->IsCopy));
    }
    TFormNomFreq& dialog = *Forms->FormNomFreq;
    dialog.SetMode(1);
    dialog.SetSession(carrier);
    if (ShowModal(dialog) != QDialog::Accepted) return;
    TDebugConf::DebugLog(CUserInput, Method("SourceCalibrateExecute") +
                                         " ok: UseDevice=" + BoolText(dialog.cbUseDeviceCalib->isChecked()) +
                                         ", WriteDevice=" + BoolText(dialog.WriteDevice));
    // Unchecked means that the session stops using the device's calibration. Edited values are
    // dropped, whatever WriteDevice says.
    if (!dialog.cbUseDeviceCalib->isChecked()) {
        session->SetUseDeviceCalibration(false);
        return;
    }
    if (!dialog.WriteDevice) return;

    TChannelValues values{};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = dialog.GetChannelValue(static_cast<std::int32_t>(i + 1));
    // Without IVC_DM this stays at its initial values, and the entered values are compared with
    // those.
    TChannelValues held{};
    if (session->IVC_DM) held = session->IVC_DM->GetCalibration();
    bool changed = false;
    // A NaN on either side differs.
    for (std::size_t i = 0; i < values.size(); ++i)
        changed = changed || !(values[i] == held[i]);
    // Asked only when a value changes and the session does not report the moment as safe. Any
    // answer but Yes ends the action before anything has been sent.
    if (changed && !session->IsCalibrationChangeSafe() &&
        AskYesNo("Next measurement will be corrupted, if calibration is changed!\nContinue?",
                 "Changing IVC calibration data") != mrYes) {
        TDebugConf::DebugLog(CUserInput, "Change calibration data canceled");
        return;
    }
    // The device already holds these values, so their use is switched on without a write. This
    // comes before the serial check, so a serial connection can still take this path, and a
    // network one needs no login for it.
    if (!changed) {
        session->SetUseDeviceCalibration(true);
        return;
    }
    if (session->ConnectionType == ctSerial) {
        ShowErrorBox("Sorry!\nChanging calibration data via serial connection is not possible.", CAppName);
        return;
    }
    TDebugConf::DebugLog(CUserInput, "Change calibration data");
    if (session->ConnectionType == ctNetwork &&
        !NetworkLogin(*this, *session, "SourceCalibrateExecute", "Calibration data: network login needed",
                      "Network connection needs login to change calibration data!"))
        return;
    session->UserChangedDeviceCalibration(values);
}

void TMainForm::SourceRSXSettingsExecute(std::int32_t sessionIndex) {
    const std::string n = std::to_string(sessionIndex);
    TOVNSessionItem* session = GetOVNSession(sessionIndex);
    if (!session) {
        TDebugConf::DebugLogError(CUserInput, Method("SourceRSXSettingsExecute") + " NO ovnSession " + n);
        return;
    }
    if (!session->HasPHMPart()) {
        TDebugConf::DebugLogError(CUserInput, Method("SourceRSXSettingsExecute") + " NO PHM-Session " + n);
        return;
    }
    if (!Forms || !Forms->FormRSX) return;
    TDebugConf::DebugLog(CUserInput, Method("SourceRSXSettingsExecute") + " PHM-Session " + n);
    TFormRSX& dialog = *Forms->FormRSX;
    dialog.SetSession(session);
    if (ShowModal(dialog) != QDialog::Accepted) return;
    TRSXSettings edited;
    dialog.GetRSXSettings(edited);
    // An unchanged set skips the question but, unlike in SourceCalibrateExecute, still goes on to
    // the connection checks and is handed to the session.
    if (session->RSXSettingsChanged(edited) && !session->IsCalibrationChangeSafe() &&
        AskYesNo("Next measurement will be corrupted, if RSX settings are changed!\nContinue?",
                 "Changing RSX Settings") != mrYes) {
        TDebugConf::DebugLog(CUserInput, "Change RSX settings canceled");
        return;
    }
    if (session->ConnectionType == ctSerial) {
        ShowErrorBox("Sorry!\nChanging PHM High Resolution Channels via serial connection is not possible.",
                     CAppName);
        return;
    }
    TDebugConf::DebugLog(CUserInput, Method("SourceRSXSettingsExecute") + " Change RSX data");
    if (session->ConnectionType == ctNetwork &&
        !NetworkLogin(*this, *session, "SourceRSXSettingsExecute",
                      "PHM High Resolution Channels: network login needed",
                      "Network connection needs login to change PHM High Resolution Channels!"))
        return;
    session->SetRSXSettings(edited);
}

// Turns away a silent device first, then the connections that cannot carry a configuration: CAN,
// and serial unless the session reports IsPHM2. Only then is the dialog set up.
void TMainForm::SourceConfigExecute(std::int32_t sessionIndex) {
    TDebugConf::DebugLog(CUserInput,
                         Method("SourceConfigExecute") + ".Session=" + std::to_string(sessionIndex));
    TOVNSessionItem* session = GetOVNSession(sessionIndex);
    if (!session || !Forms || !Forms->FormConfigDevice) return;
    if (!Multi_GetActualDevice(session->MultiID)) {
        ShowErrorBox("Device is not responding, no device configuration available", CAppName);
        return;
    }
    if (session->ConnectionType == ctSerial && !session->IsPHM2()) {
        ShowErrorBox("PHM: device configuration not supported via serial connection", CAppName);
        return;
    }
    if (session->ConnectionType == ctCAN) {
        ShowErrorBox("Device configuration not supported via CAN", CAppName);
        return;
    }
    TFormConfigDevice& dialog = *Forms->FormConfigDevice;
    dialog.InitSession(session);
    ShowModal(dialog);
}

// Runs twice for one write. With a sender it stands before the write: it gets the login token for
// a network device, closes the device's sessions and notes them. With nullptr it stands after the
// write: it finds the noted sessions again, updates their open strings and opens them.
// ConfigWriteDialog and ConfigWriteSessions carry the state from the first call to the second.
void TMainForm::SourceConfigWriteExecute(TFormConfigDevice* sender) {
    const std::string name = Method("SourceConfigWriteExecute");
    if (sender) {
        ConfigWriteDialog = sender;
        // Done ahead of the early returns below, so that a cancelled login leaves no token of an
        // earlier write in the dialog.
        Wipe(sender->LoginText);
        auto* written = dynamic_cast<TOVNSessionItem*>(sender->Session);
        if (!written) return;
        if (written->ConnectionType == ctNetwork) {
            const std::string refusal = "Network connection needs login to change configuration!";
            TDebugConf::DebugLog(CUserInput, name + ": network login needed");
            std::string token = AskLoginToken(*this);
            // On a refusal the sessions are still open, since the closing starts only further
            // down.
            if (token.empty()) {
                TDebugConf::DebugLogError(CUserInput, name + ": " + refusal);
                ShowErrorBox(refusal, CAppName);
                return;
            }
            // Unlike NetworkLogin this sends no command through the session, which is closed next;
            // the dialog gets the token instead.
            sender->LoginText = token;
            Wipe(token);
        }
        TDebugConf::DebugLog(CUserInput, name + " close Sessions");
        ConfigWriteSessions.clear();
        for (TOVNSessionItem* session : SessionsOfDevice(*written)) {
            TDebugConf::DebugLog(CUserInput, name + " close Session " + session->ToString());
            session->CloseDevice(true);
            // This list also tells RefusedDuringConfigWrite which sessions to hold back, so it
            // stays filled until the second call.
            ConfigWriteSessions.emplace_back(session->Index, session->MultiID);
        }
        return;
    }

    TFormConfigDevice* dialog = ConfigWriteDialog ? ConfigWriteDialog : FormConfigDevice.load();
    ConfigWriteDialog = nullptr;
    // Found again by index and source id: the write outlived the calls that
    // closed them, and a session is never held across it by pointer.
    std::vector<TOVNSessionItem*> closed;
    for (const auto& [index, multiId] : ConfigWriteSessions)
        if (TOVNSessionItem* session = GetOVNSession(index); session && session->MultiID == multiId)
            closed.push_back(session);
    // Emptied before the dialog check, so that a later write finds no leftovers even if this call
    // ends here.
    ConfigWriteSessions.clear();
    if (!dialog) return;
    TDebugConf::DebugLog(CUserInput, name + " open Sessions");
    for (TOVNSessionItem* session : closed) {
        // Not closed before the write (no login, so nothing was written).
        if (session->Connected) continue;
        const std::string old = session->GetOpenString();
        const std::string changed = ConfigWriteOpenString(old, session->ConnectionType, dialog->NewUsbName,
                                                          dialog->NewIPAddress, dialog->NewBaudRate);
        if (changed != old) {
            const char* what = session->ConnectionType == ctUSB       ? "USB"
                               : session->ConnectionType == ctNetwork ? "Network"
                                                                      : "Baudrate";
            TDebugConf::DebugLog(CUserInput,
                                 name + " change " + what + " OpenString: old=" + old + " new=" + changed);
            session->SetOpenParams(changed, session->ConnectionType, session->GetColor(),
                                   session->GetFriendlyName());
        }
        const std::string text = session->ToString();
        // While the program is closing, the new open string is still stored, but the device stays
        // closed.
        if (FConfigWriteClosing) continue;
        TDebugConf::DebugLog(CUserInput, name + " open Session " + text);
        std::string errorText;
        // Either sign counts as a failure, the false result or an error text. The loop goes on, so
        // one session that fails to open does not keep the others closed.
        if (!session->OpenDevice(errorText) || !errorText.empty())
            TDebugConf::DebugLogError(CUserInput, name + " open Session " + text + " failed: " + errorText);
    }
}

// True means refused, with the user already told, so the caller just stops. Only sessions noted in
// ConfigWriteSessions are held back, matched by index; those of other devices go on working.
bool TMainForm::RefusedDuringConfigWrite(const TSessionItem& session, const std::string& action) {
    const TFormConfigDevice* dialog = FormConfigDevice.load();
    if (!dialog || !dialog->WriteRunning()) return false;
    const bool ofDevice = std::any_of(ConfigWriteSessions.begin(), ConfigWriteSessions.end(),
                                      [&session](const auto& s) { return s.first == session.Index; });
    if (!ofDevice) return false;
    TDebugConf::DebugLogError(CUserInput, Method("RefusedDuringConfigWrite") + ": " + action + " " +
                                              session.ToString() + " while the configuration is written");
    ShowErrorBox("The configuration of this device is being written.\r\n" + action +
                     " is possible when the device is back.",
                 CAppName);
    return true;
}

// Answers whether the window may close. With a write running it asks the user, waits in a local
// event loop until WriteRunning turns false and then returns true. On ShutDown the question is
// left out, but the waiting is not.
bool TMainForm::ConfigWriteCloseQuery() {
    TFormConfigDevice* dialog = FormConfigDevice.load();
    if (!dialog || !dialog->WriteRunning()) return true;
    // Asked again while waiting: the first close ends the program.
    if (FConfigWriteClosing) return false;
    // A counter left with half a configuration may be unreachable.
    if (!ShutDown && AskYesNo("The configuration of a device is being written.\r\nClose the application "
                              "when it is done?",
                              CAppName) != mrYes)
        return false;
    TDebugConf::DebugLog(CUserInput,
                         Method("ConfigWriteCloseQuery") + ": waiting for the configuration write");
    // Set before the loop starts, because events are handled during the wait: a second close
    // request then gets false, and SourceConfigWriteExecute leaves the sessions closed.
    FConfigWriteClosing = true;
    // The progress stays in sight; nothing else may start meanwhile.
    dialog->show();
    dialog->raise();
    setEnabled(false);
    // A plain blocking wait would stop the event handling that the dialog needs to show its
    // progress.
    QEventLoop wait;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &wait, [&wait, dialog] {
        if (!dialog->WriteRunning()) wait.quit();
    });
    poll.start(50);
    if (dialog->WriteRunning()) wait.exec();
    setEnabled(true);
    TDebugConf::DebugLog(CUserInput, Method("ConfigWriteCloseQuery") + ": configuration write done");
    return true;
}
