// The main window's device commands of one session: mode, interval, scrambler,
// PPI, buffer, version, difference reset, synchronisation, transmitted
// channels, and the per-session windows, panels, local server and device
// information behind the same kind of action. Every action is a per-session
// copy: its tag carries the session index above the value.

#include <QApplication>
#include <QPalette>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/Main.h"
#include "app/QTR_AppStart.h"
#include "app/QTR_MainAction.h"
#include "app/QTR_Splash.h"
#include "config/ui/QTR_ConfigDialogs.h"
#include "core/OVN_DeviceInfo.h"
#include "core/OVN_Utils.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Settings.h"
#include "sessions/QTR_CounterSession.h"
#include "sessions/QTR_Sessions.h"
#include "sessions/ui/QTR_SessionBitmap.h"
#include "views/ChildWin.h"
#include "views/QTR_ChildRegistry.h"

namespace {

constexpr TDebugCategory CUserInput = 12;
constexpr std::int32_t CCodePPIOffset = 17;

// Four digits and the terminator fill the five bytes, and a 16-bit value never needs more: 300
// gives "012C".
std::string Hex4(std::uint16_t value) {
    char text[5];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

std::string Caption(const TMainAction& action) {
    return action.text().toStdString();
}

std::string Indexed(const char* name, std::int32_t sessionIndex) {
    return std::string("TMainForm.") + name + "[" + std::to_string(sessionIndex) + "]";
}

// The counter session starts, stops or keeps its data server; a running one keeps its port.
bool SetLocalServer(TSessionItem& session, bool run, std::uint16_t port) {
    // A session that is no counter gives false, which the caller can't tell from a refused port
    // change.
    auto* counter = dynamic_cast<TOVNSessionItem*>(&session);
    return counter && counter->SetLocalTcpServer(run, port);
}

} // namespace

bool TakesDeviceCommands(const std::string& openString) {
    // Prefixes must be written in upper case, as only the open string's characters are converted:
    // "tcp:host" matches "TCP:" and gives false, an empty string gives true. The length test comes
    // first so that std::equal does not read past a short string.
    auto startsWith = [&openString](std::string_view prefix) {
        return openString.size() >= prefix.size() &&
               std::equal(prefix.begin(), prefix.end(), openString.begin(),
                          [](char p, char c) { return p == std::toupper(static_cast<unsigned char>(c)); });
    };
    return !startsWith("TCP:") && !startsWith("ARCHIVE:");
}

void TMainForm::SendSessionCommand(std::uint8_t code, const std::string& caption, std::int32_t sessionIndex) {
    SendSessionCommandBytes(std::string(1, static_cast<char>(code)), caption, sessionIndex);
}

// Bytes are held in a std::string, so zero bytes inside a command survive. The method returns
// nothing: a missing session only shows in the log, and callers must not take the return as proof
// of a transmission.
void TMainForm::SendSessionCommandBytes(const std::string& bytes, const std::string& caption,
                                        std::int32_t sessionIndex) {
    TSessionItem* session = GetSession(sessionIndex);
    if (!session) {
        // A copy of a removed session's action may still be run from a window.
        TDebugConf::DebugLogError(CUserInput, Indexed("SendSessionCommand", sessionIndex) + ": no session");
        return;
    }
    session->SetCommand(std::string(bytes), caption);
}

void TMainForm::DoChannelTransmit(std::int32_t sessionIndex, std::int32_t channels) {
    TDebugConf::DebugLog(CUserInput,
                         Indexed("DoChannelTransmit", sessionIndex) + ": " + std::to_string(channels));
    // The number later indexes CChannelItems, so its range is checked first: 0 is all channels, 1
    // the first alone, 3 stands for 1 to 3.
    if (channels < 0 || channels >= static_cast<std::int32_t>(CChannelItems.size())) {
        TDebugConf::DebugLogError(CUserInput, Indexed("DoChannelTransmit", sessionIndex) +
                                                  ": no channel selection " + std::to_string(channels));
        return;
    }
    // A served source sends what the serving program's counter transmits: a
    // selection would only come back as a failed command.
    if (const TSessionItem* session = GetSession(sessionIndex);
        session && !TakesDeviceCommands(session->GetOpenString())) {
        TDebugConf::DebugLog(CUserInput, Indexed("DoChannelTransmit", sessionIndex) +
                                             ": not sent, the source takes no device commands");
        return;
    }
    // A session index without a session gets past the check above and is logged by
    // SendSessionCommandBytes.
    std::string caption;
    if (channels == 0)
        caption = "Transmit all channels";
    else if (channels == 1)
        caption = "Transmit channel 1";
    else
        caption = "Transmit channels 1.." + std::to_string(channels);
    const TOVN_ChannelItem& item = CChannelItems[static_cast<std::size_t>(channels)];
    // A zero second byte marks a one-byte command, so a table entry can't ask for a real zero in
    // that place.
    if (item.Code[1] == 0) {
        SendSessionCommand(item.Code[0], caption, sessionIndex);
    } else {
        std::string bytes;
        bytes += static_cast<char>(item.Code[0]);
        bytes += static_cast<char>(item.Code[1]);
        SendSessionCommandBytes(bytes, caption, sessionIndex);
    }
}

// Installs one handler per kind of action; at run time it receives the triggered action and takes
// the session, and where needed the value, from its tag. The handlers capture this, so the form
// has to outlive them.
void TMainForm::RegisterDeviceCommands() {
    // A hook set earlier is kept. LocalServerExecute calls it without a null test, so this default
    // must be in place.
    if (!CounterSetLocalTcpServer) CounterSetLocalTcpServer = SetLocalServer;

    // The stored handler outlives this helper, so it copies its captures; name is a bare pointer
    // and must therefore be a string literal or live as long.
    auto simple = [this](THandlerId handler, const char* name, std::uint8_t code) {
        SetActionHandler(handler, [this, name, code](TMainAction& action) {
            const std::int32_t n = SessionOfTag(action.Tag);
            TDebugConf::DebugLog(CUserInput, Indexed(name, n));
            SendSessionCommand(code, Caption(action), n);
        });
    };
    simple(THandlerId::ActionClearTransmitExecute, "ActionClearTransmitExecute", 0x80);
    simple(THandlerId::ActionGetVersionExecute, "ActionGetVersionExecute", 0x01);

    SetActionHandler(THandlerId::ActionReCenterExecute, [this](TMainAction& action) {
        const std::int32_t n = SessionOfTag(action.Tag);
        TSessionItem* session = GetSession(n);
        if (!session || session->SessionType != stCounter) return;
        TDebugConf::DebugLog(CUserInput, Indexed("ActionReCenterExecute", n));
        SendSessionCommand(0x0A, Caption(action), n);
        if (auto* counter = dynamic_cast<TOVNSessionItem*>(session)) counter->FReCenterPending = true;
    });

    SetActionHandler(THandlerId::ActionSyncEnableExecute, [this](TMainAction& action) {
        const std::int32_t n = SessionOfTag(action.Tag);
        TDebugConf::DebugLog(CUserInput, Indexed("ActionSyncEnableExecute", n));
        // The mark is forced on, because a click on a checked item would take it off. The syReSync
        // case of DispatchSync clears it.
        SetActionChecked(action, true);
        SendSessionCommand(0x0F, Caption(action), n);
    });

    // The command byte is base plus value: rate value 3 gives 0x23. Mode values must stay below
    // 16, since 0x40 + 16 is 0x50, where the scrambler codes begin.
    auto valued = [this](THandlerId handler, const char* name, std::uint8_t base, const char* prefix) {
        SetActionHandler(handler, [this, name, base, prefix](TMainAction& action) {
            const std::int32_t n = SessionOfTag(action.Tag);
            const std::int32_t value = ValueOfTag(action.Tag);
            TDebugConf::DebugLog(CUserInput, Indexed(name, n) + ": Id=" + std::to_string(value));
            SendSessionCommand(static_cast<std::uint8_t>(base + value), prefix + Caption(action), n);
        });
    };
    valued(THandlerId::DeviceModeExecute, "DeviceModeExecute", 0x40, "Mode ");
    valued(THandlerId::DeviceRateExecute, "DeviceRateExecute", 0x20, "Interval ");
    valued(THandlerId::DeviceScramblerExecute, "DeviceScramblerExecute", 0x50, "Scrambler ");

    // Sends five bytes: 0x60, then interval and offset, each low byte first. Unchecked, both words
    // are 0xFFFF. Checked, with interval 1000 (0x03E8) and offset -50, the offset word is -50 +
    // 20000 = 19950 (0x4DEE), so the bytes are 60 E8 03 EE 4D.
    SetActionHandler(THandlerId::DevicePPIexecute, [this](TMainAction& action) {
        const std::int32_t n = SessionOfTag(action.Tag);
        const bool checked = action.isChecked();
        TDebugConf::DebugLog(CUserInput,
                             Indexed("DevicePPIexecute", n) + ": Checked=" + (checked ? "True" : "False"));
        std::uint16_t interval = 0xFFFF;
        std::uint16_t offsetWord = 0xFFFF;
        std::string caption = Caption(action) + " default";
        if (checked) {
            std::int16_t offset = 0;
            TSessionItem* session = GetSession(n);
            // The offset comes through the InfoPPIoffset hook; without it nothing is sent, not
            // even the default.
            if (!session || !InfoPPIoffset || !InfoPPIoffset(n, offset)) {
                TDebugConf::DebugLogError(CUserInput, Indexed("DevicePPIexecute", n) + ": InfoWin not found");
                return;
            }
            interval = static_cast<std::uint16_t>(session->GetInterval());
            // Only a warning: the command still goes out. An offset as large as the interval
            // already counts, so 100 with interval 100 warns.
            if (std::abs(static_cast<std::int32_t>(offset)) >= interval)
                AddWarning(n, CCodePPIOffset, 0, "PPI offset larger than interval");
            offsetWord = static_cast<std::uint16_t>(offset < 0 ? offset + 20000 : offset);
            TDebugConf::DebugLog(CUserInput, Indexed("DevicePPIexecute", n) +
                                                 ": Interval=" + std::to_string(interval) + "=0x" +
                                                 Hex4(interval) + " Offset=" + std::to_string(offset) +
                                                 "=0x" + Hex4(offsetWord));
            caption = Caption(action) + " Offset " + std::to_string(offset);
        }
        // Sized up front, because building it from a C string would stop at a zero byte such as
        // the high byte of an interval below 256.
        std::string bytes(5, '\0');
        bytes[0] = static_cast<char>(0x60);
        bytes[1] = static_cast<char>(interval & 0xFF);
        bytes[2] = static_cast<char>(interval >> 8);
        bytes[3] = static_cast<char>(offsetWord & 0xFF);
        bytes[4] = static_cast<char>(offsetWord >> 8);
        SendSessionCommandBytes(bytes, caption, n);
    });

    SetActionHandler(THandlerId::InfoShowExecute, [this](TMainAction& action) {
        const std::int32_t n = SessionOfTag(action.Tag);
        const std::int32_t panel = ValueOfTag(action.Tag);
        TDebugConf::DebugLog(CUserInput, "TMainForm.InfoShowExecute: sIndex=" + std::to_string(n) +
                                             ", Panel=" + std::to_string(panel));
        // Triggering the checkable action has already inverted its check mark.
        if (InfoShowPanel) InfoShowPanel(n, panel, action.isChecked());
    });

    // Keeps one window per session and view type as far as this menu goes: an open one is brought
    // to the front, otherwise a new one is created and placed.
    auto sessionWindow = [this](THandlerId handler, const char* name, std::int32_t viewType, bool profiOnly) {
        SetActionHandler(handler, [this, name, viewType, profiOnly](TMainAction& action) {
            // Tested on each click, so a later change of Profi takes effect without registering
            // again.
            if (profiOnly && !Profi) return;
            const std::int32_t n = SessionOfTag(action.Tag);
            TSessionItem* session = GetSessionAs<TOVNSessionItem>(n);
            if (!session) return;
            TDebugConf::DebugLog(CUserInput, Indexed(name, n));
            for (const TChildItem& item : ChildRegistry().Items()) {
                if (item.ViewId == viewType && item.Child && item.Child->GetSession() == session) {
                    item.Child->show();
                    item.Child->raise();
                    return;
                }
            }
            TMDIChild* child = CreateChildView(viewType, session, false);
            if (!child) return;
            // A new window starts at the main window's left edge, level with the splash form's top
            // or, without that form, at the main window's bottom edge.
            const int top =
                Forms && Forms->SplashForm ? Forms->SplashForm->geometry().top() : geometry().bottom();
            child->move(geometry().left(), top);
            // Read after the move, so that a position ReadSettings may restore wins over the
            // default one. The prefix number is one below the tag: tag 1 uses
            // ViewSettingsPrefix(0).
            if (Settings) child->ReadSettings(*Settings, ViewSettingsPrefix(child->Tag() - 1));
            child->show();
        });
    };
    sessionWindow(THandlerId::ActionViewStatisticsExecute, "ActionViewStatisticsExecute", vtStatistic, false);
    sessionWindow(THandlerId::ActionViewDebugExecute, "ActionViewDebugExecute", vtDebug, true);

    SetActionHandler(THandlerId::LocalServerExecute, [this](TMainAction& action) {
        const std::int32_t n = SessionOfTag(action.Tag);
        TDebugConf::DebugLog(CUserInput, Indexed("LocalServerExecute", n));
        auto* counter = GetSessionAs<TOVNSessionItem>(n);
        if (!counter || !Forms || !Forms->FormLocalServerSelection) return;
        TFormLocalServerSelection& dialog = *Forms->FormLocalServerSelection;
        QPalette palette = dialog.ColorPanel->palette();
        palette.setColor(QPalette::Window, ColorOfTColor(counter->GetColor()));
        dialog.ColorPanel->setPalette(palette);
        dialog.SetServer(counter->RunLocalTcpServer, counter->LocalTcpServerPort);
        // The short circuit matters: the server is touched only after acceptance, and false from
        // the hook brings up the error box.
        if (ShowModal(dialog) == QDialog::Accepted &&
            !CounterSetLocalTcpServer(*counter, dialog.GetRunServer(), dialog.GetPort()))
            ShowErrorBox("Changing port number denied - server is running", "Local TCP Server");
        // The check mark says whether the server runs, not that the item was clicked.
        action.setChecked(counter->Checked);
    });

    SetActionHandler(THandlerId::DevicesInfoExecute, [this](TMainAction& action) {
        // These actions do not belong to a session, so the tag isn't split by SessionOfTag and
        // ValueOfTag as in the other handlers.
        if (!DeviceInfoList || !Forms || !Forms->FormDevicesInfo) return;
        // The whole tag is the list position.
        const TOVN_DeviceInfo* device = DeviceInfoList->At(action.Tag);
        if (!device) return;
        Forms->FormDevicesInfo->SetDevice(device);
        ShowModal(*Forms->FormDevicesInfo);
    });
}
