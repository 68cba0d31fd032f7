// Device commands of a source: what the connected device understands passes
// to the report device, everything else comes back with its reason.

#include "core/LogUnit.h"
#include "core/OVN_TransferUtils.h"
#include "protocol/OVN_Commands.h"
#include "sessions/OVN_Source.h"

namespace {

std::string BoolText(bool b) {
    return b ? "True" : "False";
}

// The lowest interval index a serial line lets through for this target.
int SerialMinRate(TOVN_CommandTarget target) {
    // The target comes by value, so forcing the serial type here leaves the caller's target
    // unchanged.
    target.DeviceType = OVN_Serial;
    // Tries the one-byte commands 0x20 to 0x2D in rising order against the same check that real
    // commands pass. When 0x20 and 0x21 are refused and 0x22 is accepted, the result is 2.
    for (int index = 0; index <= 13; ++index)
        if (CheckDeviceCommand(std::string(1, static_cast<char>(0x20 + index)), target).Accepted())
            return index;
    // Also the answer when no index was accepted, so 13 alone does not prove that 0x2D would pass.
    return 13;
}

} // namespace

std::string NoConnectionCommandText(const std::string& command) {
    return "No connection, Command ignored: " + CommandToHex(command);
}

// The command is both input and output: after a refusal or an exception it holds the reason as
// text, so a caller that needs the original bytes must keep a copy.
OVN_Result TSourceItem::SendCommand(std::string& command) {
    try {
        if (!FDevice || !FActualDevice || !FDevice->IsInUse()) {
            command = NoConnectionCommandText(command);
            LogError(".SendCommand " + command);
            return OVN_CmdIgnored;
        }
        TOVN_CommandTarget target;
        target.DeviceType = FDevice->DeviceType;
        target.PeerType = FDevice->PeerType;
        target.HardFeature = GetHardFeature();
        const std::int32_t firmware = GetFirmwareVersion();
        // A negative firmware number reaches the check as 0, the lowest version.
        target.FirmwareVersion = firmware < 0 ? 0 : firmware;
        target.ExpertMode = FExpertMode;
        target.SerialValueCount = FLastValueCount;

        const TOVN_CommandCheck check = CheckDeviceCommand(command, target);
        // The step through uint8_t stops sign extension: where char is signed, byte 0x85 would
        // otherwise become 0xFFFFFF85 and match none of the comparisons below. An empty command
        // counts as 0.
        const auto first =
            command.empty() ? 0u : static_cast<unsigned>(static_cast<std::uint8_t>(command[0]));
        const bool esp = target.PeerType == ptESP;
        if (check.HighBitOmitted) Log(".SendCommand PHM2: omit MSB from " + CommandToHex(command));
        const unsigned code = first & 0x7F;
        // Only logs the lowest rate for comparison; the verdict is already in check. The masked
        // code lets 0xA2 count as 0x22 here.
        if (first != 0x85 && code >= 0x20 && code <= 0x2D && command.size() == 1 &&
            target.DeviceType == OVN_Serial)
            Log(".SendCommand: serial min rate=" + IntToHexText(SerialMinRate(target), 2) +
                " cmd=" + CommandToHex(command));

        if (!check.Accepted()) {
            // These log lines hang on the exact wording of the check's text. If that wording
            // changes, they vanish, while the refusal itself still works.
            if (esp && first != 0x85 && check.Text == "PHM2: Command not supported")
                Log(".SendCommand PHM2: Command not supported");
            if (check.Text == "Mode raw data not supported") Log(".SendCommand: Mode raw data not supported");
            command = check.Message;
            LogError(".SendCommand failed: " + command);
            return OVN_CmdIgnored;
        }
        if (esp && code == 0x02) Log(".SendCommand PHM2: 02 -> ReadNVS");
        // The device gets the command as the check returned it, which can differ from what the
        // caller passed, for instance without its high bit.
        command = check.Command;
        return FActualDevice->SendCommand(command);
    } catch (const std::exception& e) {
        LogException(FLogId, FName + ".SendCommand failed", e);
        command = "Command failed: EXCEP(" + ExceptionClassName(e) + ") " + e.what();
        return OVN_Err_Exception;
    }
}

std::int32_t TSourceItem::GetPendingCmdCount() {
    return FActualDevice ? FActualDevice->GetPendingCommandCount() : 0;
}

// The reset goes out through SendCommand, so the connection test and the command check apply to it
// as well.
OVN_Result TSourceItem::ResetDevice() {
    if (!FDevice) {
        LogError(".ResetDevice: ActualDevice=nil");
        return OVN_DeviceNotFound;
    }
    if (FDevice->DeviceType == OVN_Simul) {
        LogError(".ResetDevice: not supported Demo");
        return OVN_DLL_internalError;
    }
    const TOVN_PeerType peer = FDevice->PeerType;
    if (peer == ptColdfire && FDevice->DeviceType == OVN_Serial) {
        LogError(".ResetDevice: not supported CF serial");
        return OVN_DLL_internalError;
    }
    // The hex escapes below end at Q and P because these are not hex digits, giving the bytes 85
    // 51 and 85 50. A letter from A to F would be drawn into the escape.
    std::string command;
    if (peer == ptESP)
        command = "\x85Q";
    else if (peer == ptColdfire)
        command = "\x85P";
    else
        return OVN_DLL_internalError;
    Log(".ResetDevice " + CommandToHex(command));
    const OVN_Result result = SendCommand(command);
    // By now SendCommand has replaced the command bytes with the reason, so this logs readable
    // text.
    if (result != OVN_No_Err) LogError(".ResetDevice failed: " + command);
    return result;
}

OVN_Result TSourceItem::RequestConnectedUser() {
    if (!FDevice) {
        LogError(".RequestConnectedUser: ActualDevice=nil");
        return OVN_DeviceNotFound;
    }
    const TOVN_PeerType peer = FDevice->PeerType;
    // Taken unclamped, so a negative version falls under both limits below and is refused for
    // either peer type.
    const std::int32_t firmware = FDevice->FirmwareVersion;
    // The first matching case supplies the reason. An ESP peer passes from 101 and a ColdFire peer
    // from 45, the latter only off a serial line. Other peer types get no refusal here and are
    // left to the check in SendCommand.
    const char* refusal = nullptr;
    if (FDevice->DeviceType == OVN_Simul)
        refusal = ".RequestConnectedUser: not supported Demo";
    else if (peer == ptESP && firmware <= 100)
        refusal = ".RequestConnectedUser: not supported ESP FW <= 100";
    else if (peer == ptColdfire && firmware < 45)
        refusal = ".RequestConnectedUser: not supported CF FW < 45";
    else if (peer == ptColdfire && FDevice->DeviceType == OVN_Serial)
        refusal = ".RequestConnectedUser: not supported CF serial";
    if (refusal != nullptr) {
        LogError(refusal);
        return OVN_DLL_internalError;
    }
    Log(".RequestConnectedUser");
    std::string command("\x85\x42\x01", 3);
    const OVN_Result result = SendCommand(command);
    if (result != OVN_No_Err) LogError(".RequestConnectedUser failed: " + command);
    return result;
}

void TSourceItem::SetExpertMode(bool value) {
    if (value != FExpertMode) Log(".SetExpertMode=" + BoolText(value));
    FExpertMode = value;
    // Two copies must stay equal: SendCommand reads the source's own flag, the report conversion
    // the one in its state.
    FState.ExpertMode = value;
}

void TSourceItem::SetOpt7019(bool value) {
    if (value != FOpt7019) Log(".SetOpt7019=" + BoolText(value));
    FOpt7019 = value;
    // Without a device only the source's own flag changes.
    if (FDevice) FDevice->Opt7019 = value;
}
