/*
 * Takes a connection string apart, builds the device it names through the creators in FFactory,
 * and holds that device together with the report device that reads from it. SplitConnectionString
 * has to run before OpenConnection, because it leaves behind the flags (FNTD, FHOST, FLoopForEver)
 * by which the open chooses its branch. The branch helpers build a device and pass it to
 * OpenNewDevice, and a successful open moves it into FDevice through SetActualDevice;
 * CloseConnection undoes this. Serial, USB and other listed local devices must also pass
 * CheckTooManyUsers, which reads ahead and keeps the report it took for later delivery.
 * FOpeningLock lets CancelOpen reach a device whose open is still running.
 */
#include "sessions/OVN_Source.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/CircularBuffer.h"
#include "core/LogUnit.h"
#include "core/OVN_TransferUtils.h"
#include "core/OVN_Utils.h"
#include "core/QTR_Network.h"
#include "devices/usb/OVN_UsbDevice.h"

namespace {

std::string BoolText(bool b) {
    return b ? "True" : "False";
}

std::string UpperCase(std::string text) {
    // toupper is undefined for negative values, so the bytes go through unsigned char; letters
    // beyond ASCII in a file name could otherwise break the call.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string LowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    // With start position 0, rfind can match at the first character alone, so a long text is not
    // searched through.
    return text.rfind(prefix, 0) == 0;
}

bool FileExists(const std::string& name) {
    std::error_code ec;
    // The error_code overload makes an unreadable or malformed path answer false instead of
    // throwing. Directories answer false as well.
    return !name.empty() && std::filesystem::is_regular_file(name, ec);
}

// Removes an option (with its leading blank, any letter case); true when it was there.
bool TakeOption(std::string& text, const std::string& option) {
    // The size is compared first so that the subtraction cannot wrap below zero. Just the text is
    // upper-cased, so the option itself must be passed in capitals.
    if (text.size() < option.size() || UpperCase(text.substr(text.size() - option.size())) != option)
        return false;
    text.erase(text.size() - option.size());
    return true;
}

// The leading blank belongs to the option: a file called "XLOOP_FOR_EVER" keeps its full name.
constexpr const char* CLoopForEver = " LOOP_FOR_EVER";
constexpr const char* CWaitInterval = " WAIT_INTERVAL";

// A TCP port number; EConvertError for anything else.
std::uint16_t PortNumber(const std::string& text) {
    std::int64_t v = 0;
    // The range is checked on the 64-bit value before the cast, which would otherwise turn 65536
    // into 0. Port 0 is accepted.
    if (!TryStrToInt64(text, v) || v < 0 || v > 65535)
        throw EConvertError("'" + text + "' is not a valid port number");
    return static_cast<std::uint16_t>(v);
}

// Three consecutive loggers: the devices write their stream lines to the two
// loggers that follow the source logger.
std::int32_t CreateSourceLoggers() {
    // A logger created elsewhere in between breaks the run, for instance 5 followed by 7. The
    // round then starts over with a new first number, until three in a row are found.
    for (;;) {
        const int first = CreateLogger();
        if (CreateLogger() == first + 1 && CreateLogger() == first + 2) return first;
    }
}

} // namespace

std::string DeviceTypeName(int deviceType) {
    static constexpr const char* names[] = {
        "OVN_Serial",  "OVN_HID",     "OVN_CDC",       "OVN_Remote",     "OVN_BinFile",
        "OVN_TxtFile", "OVN_RawFile", "OVN_CAN_Torin", "OVN_TCP_Device", "OVN_TCP_Archive",
        "OVN_Simul",   "OVN_FPGAUSB", "OVN_FPGANet"};
    // The table is indexed by the device type's value, so this stops the build when the names and
    // the last type no longer fit together. A number outside the table is returned as its digits.
    static_assert(std::size(names) == OVN_FPGANet + 1);
    if (deviceType >= 0 && deviceType <= OVN_FPGANet) return names[deviceType];
    return std::to_string(deviceType);
}

std::string DeviceStartStateName(int state) {
    // The range is tested on the int before narrowing: 256 would become 0 as a uint8_t and get the
    // name of a valid state.
    return state < 0 || state > 2 ? std::string() : DeviceStartStateToText(static_cast<std::uint8_t>(state));
}

std::string StreamHeaderLine(TOVN_PeerType peer) {
    // There is no default branch, so a compiler can warn when a new peer type is not handled.
    // Peers without column titles get an empty line.
    switch (peer) {
    case ptColdfire:
        return "Magic     Size      ByteCount Offset    Flags     WritePtr  ReadPtr   Reserved";
    case ptESP:
        return "Magic    t  c  FPGA  Flags   Chk U S Ptr   Values";
    case ptUnknown:
    case ptNetworkCounter:
        break;
    }
    return {};
}

std::string OpenStringWithoutMarkers(const std::string& openString) {
    std::string text = openString;
    std::string digits;
    const bool user = TakeUserIdSuffix(text, digits);
    const std::string userPart = openString.substr(text.size());
    bool loop = false;
    bool wait = false;
    TakePlaybackMarkers(text, loop, wait);
    return user ? text + userPart : text;
}

// Walks back over the trailing digits and then expects "USERID=" in front of them. "DemoData
// USERID=12" gives digits "12" and leaves "DemoData " with its blank, which the caller has to
// trim. The result is also true with empty digits when nothing follows the equals sign. On false,
// both strings are unchanged. A blank after the digits prevents the match, so the text should
// arrive trimmed.
bool TakeUserIdSuffix(std::string& text, std::string& digits) {
    static const std::string CUserId = "USERID=";
    std::size_t end = text.size();
    while (end > 0 && std::isdigit(static_cast<unsigned char>(text[end - 1])))
        --end;
    if (end < CUserId.size() || UpperCase(text.substr(end - CUserId.size(), CUserId.size())) != CUserId)
        return false;
    const std::size_t start = end - CUserId.size();
    // A word of its own: "XUSERID=2" is part of a name.
    if (start > 0 && text[start - 1] != ' ') return false;
    digits = text.substr(end);
    text.erase(start);
    return true;
}

// Goes round until neither marker is found at the end, so they may stand in either order. For
// "a.txt WAIT_INTERVAL LOOP_FOR_EVER" the first round takes the loop marker, the second the wait
// marker, and the third ends the loop with "a.txt". Each marker is taken once at most; a repeated
// one stays part of the name.
void TakePlaybackMarkers(std::string& text, bool& loopForEver, bool& waitInterval) {
    loopForEver = false;
    waitInterval = false;
    for (bool taken = true; taken;) {
        taken = false;
        if (!waitInterval && TakeOption(text, CWaitInterval)) taken = waitInterval = true;
        if (!loopForEver && TakeOption(text, CLoopForEver)) taken = loopForEver = true;
    }
}

TSourceItem::TSourceItem(std::int32_t index, TOVN_Event* receiveEvent, bool bufferFlag,
                         const TSourceDeviceFactory& factory)
    : FIndex(index), FName("TSourceItem[" + std::to_string(index) + "]"), FReceiveEvent(receiveEvent),
      FBufferFlag(bufferFlag), FFactory(factory) {
    // The stream loggers are addressed by offset from this number, which is why the three must be
    // consecutive.
    FLogId = CreateSourceLoggers();
    FStreamLogId = FLogId + 1;
    FStreamDbgLogId = FLogId + 2;
    SetLogType(FStreamLogId, logCreateNew, 0);
    SetLogType(FStreamDbgLogId, logCreateNew, 0);

    const std::string first = "OVN-DLL Version: " + std::string(COVNApiVersion) +
                              ", ReportLog=" + BoolText(FReportLog) +
                              ", LowLevelLog=" + BoolText(FLowLevelLog);
    SetLogHeader(FLogId, std::make_unique<std::vector<std::string>>(std::vector<std::string>{first, ""}));
    // The third line is left empty for the column titles, which SetActualDevice fills in once the
    // peer type of the device is known.
    SetLogHeader(FStreamLogId,
                 std::make_unique<std::vector<std::string>>(std::vector<std::string>{first, "", ""}));

    FFormatSettings = DefaultFormatSettings();
    FOutputPath = GetAppPath();
    SetMemoryLog(FLogId, true);
    SetExceptionFolder(FLogId, FOutputPath);

    FState.Name = FName;
    FState.LogId = FLogId;
    FState.FormatSettings = FFormatSettings;
    // FState points back to this item, and the wait function below captures it too, so the item
    // must stay at its address for as long as either is used.
    FState.Host = this;

    FClock = [] { return CurrentDateTime(); };
    // With a receive event the wait may last up to the given time; without one it is a fixed sleep
    // of 1 ms, whatever time was asked for.
    FWait = [this](std::uint32_t ms) {
        if (FReceiveEvent != nullptr)
            FReceiveEvent->WaitFor(ms);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
}

TSourceItem::~TSourceItem() {
    // An exception that leaves a destructor ends the program, so failures are caught and logged
    // here.
    try {
        if (FReportDataFd >= 0) ::close(FReportDataFd);
        FReportDataFd = -1;
        FTcpServer.reset();
        SetLogFile(FLogId, "", false);
        SetLogFile(FStreamLogId, "", false);
        SetLogFile(FStreamDbgLogId, "", false);
        // The owner should have closed the connection; a device left over is
        // still freed after its report device.
        FActualDevice.reset();
        FDevice.reset();
    } catch (const std::exception& e) {
        LogException(FLogId, FName + ".Destroy failed", e);
    }
}

void TSourceItem::Log(const std::string& text) const {
    ::Log(FLogId, FName + text);
}

void TSourceItem::LogError(const std::string& text) const {
    ::LogError(FLogId, FName + text);
}

TSourceDeviceArgs TSourceItem::DeviceArgs() const {
    TSourceDeviceArgs a;
    a.LogId = FLogId;
    a.Index = FIndex;
    a.ReceiveEvent = FReceiveEvent;
    a.BufferFlag = FBufferFlag;
    return a;
}

void TSourceItem::SetHeaderLine(std::int32_t logId, std::size_t line, const std::string& text) {
    // The header is changed in place through the logger's own pointer. A logger without a header
    // is left alone, and a header that is too short is filled up with empty lines.
    std::vector<std::string>* header = GetLogHeader(logId);
    if (header == nullptr) return;
    if (header->size() <= line) header->resize(line + 1);
    (*header)[line] = text;
}

// ---------------------------------------------------------------- connection strings

OVN_Result TSourceItem::SplitConnectionString(const std::string& connectionString, std::uint8_t& userID,
                                              std::string& port, std::string& baud) {
    // Works from the outside in: prefixes, then the user ID, then the playback markers, and last
    // the colon. "HOST:/box7:5000 USERID=2" sets FHOST and userID 2, and the remaining "box7:5000"
    // becomes port "box7" and baud "5000".
    std::string text = Trim(connectionString);
    port.clear();
    baud.clear();

    // The prefixes are case-sensitive and tested in this order, so "NTD:/" may be followed by one
    // of the others. FNTD and FHOST are assigned on each call, so no flag is left over from an
    // earlier string.
    FNTD = StartsWith(text, "NTD:/");
    if (FNTD) text.erase(0, 5);
    if (StartsWith(text, "RawPHM:/")) text.erase(0, 8);
    FHOST = StartsWith(text, "HOST:/");
    if (FHOST) text.erase(0, 6);

    FRecordsKept = false;
    // 255 means that no user ID was given. An invalid number is logged and leaves this value, and
    // the rest of the string is still used.
    userID = 255;
    // The options are taken from the end only: a recorded file's name may hold
    // their words, and must then still open that file.
    std::string digits;
    if (TakeUserIdSuffix(text, digits)) {
        std::int64_t value = 0;
        if (digits.empty()) {
            LogError(".SplitConnectionString extract UserID failed");
        } else {
            // The whole number is checked, so that 260 is not taken as slot 4.
            if (TryStrToInt64(digits, value) && value >= 1 && value <= 4)
                userID = static_cast<std::uint8_t>(value);
            else
                LogError(".SplitConnectionString: invalid UserID " + digits);
            text = Trim(text);
        }
    }

    // Has to come after the user ID is removed and the blank in front of it trimmed, because a
    // marker counts just at the very end of the text.
    TakePlaybackMarkers(text, FLoopForEver, FWaitInterval);
    if (FLoopForEver) Log(".SplitConnectionString: LOOP FOR EVER");
    if (FWaitInterval) Log(".SplitConnectionString: WAIT INTERVALL");

    // The last colon separates the two parts, so a prefix such as "TCP:" stays in port for
    // OpenConnection to recognise. "ttyS0:9600" gives port "ttyS0" and baud "9600"; without a
    // colon the whole text is the port.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        port = text;
    } else if (FileExists(text)) {
        // A recorded file may hold colons in its name ("run:2.txt"); it is taken whole.
        port = text;
        Log(".SplitConnectionString: FileExists " + text);
    } else if (colon == 0) {
        // The sole colon is the first character, so there is no port name; port and baud both stay
        // empty.
        return OVN_Err_BadFormat;
    } else {
        port = text.substr(0, colon);
        baud = text.substr(colon + 1);
    }
    return OVN_No_Err;
}

// ---------------------------------------------------------------- opening

OVN_Result TSourceItem::MissingKind(const std::string& kind) {
    // Reached when the factory has no creator for the requested kind, so that the open ends with a
    // readable text instead of calling an unset creator.
    FErrorText = kind + " devices are not available";
    LogError(".OpenConnection " + FErrorText);
    return OVN_DeviceNotFound;
}

// Takes over the device. A failed open frees it on return and leaves FDevice as it was; a
// successful one moves it into FDevice. An earlier connection should be closed first: a device
// still held there would be replaced and freed without ClosePort or RemoveLocalDevice being called
// here.
OVN_Result TSourceItem::OpenNewDevice(std::unique_ptr<TOVN_BaseDevice> device, std::uint8_t userID,
                                      bool setUserID, bool blockingIO, bool toolsMode) {
    if (!device) {
        FErrorText = "Device could not be created";
        return OVN_DeviceNotFound;
    }
    // These settings are made before OpenPort so that they already apply while the port is being
    // opened.
    device->SetLowLevelLog(FLowLevelLog);
    device->SetBlockingIO(blockingIO);
    if (toolsMode) device->ContextTool(true);
    if (setUserID) device->SetUserID(userID);
    FErrorText.clear();
    {
        // Registering the device and checking the flag under one lock leaves no gap: a cancel that
        // came earlier is passed on here, and a later one finds FOpeningDevice.
        std::lock_guard<std::mutex> g(FOpeningLock);
        FOpeningDevice = device.get();
        if (FOpenCancelled) device->CancelOpen();
    }
    bool opened = false;
    {
        // Also when the open throws: the device goes with the exception.
        struct TOpeningEnd {
            TSourceItem& Item;
            ~TOpeningEnd() {
                // CancelOpen uses the pointer under the same lock, so the device cannot be freed
                // while a cancel is still working with it.
                std::lock_guard<std::mutex> g(Item.FOpeningLock);
                Item.FOpeningDevice = nullptr;
            }
        } openingEnd{*this};
        // Called without holding FOpeningLock; otherwise CancelOpen would block until the open it
        // is meant to stop had ended.
        opened = device->OpenPort(FErrorText);
    }
    if (opened) {
        SetActualDevice(std::move(device), false);
        return OVN_No_Err;
    }
    OVN_Result result = device->GetErrorCode();
    // A failed open never reads as success, even when the device left no code.
    if (result == OVN_No_Err) result = OVN_System_Err;
    if (FErrorText.empty()) FErrorText = device->GetErrorText();
    return result;
}

void TSourceItem::CancelOpen() {
    std::lock_guard<std::mutex> g(FOpeningLock);
    // The flag outlasts the current attempt: until ClearOpenCancel is called, devices opened later
    // are cancelled before their OpenPort. OpenConnection does not clear it, so the caller must do
    // so before a new attempt.
    FOpenCancelled = true;
    if (FOpeningDevice != nullptr) FOpeningDevice->CancelOpen();
}

void TSourceItem::ClearOpenCancel() {
    std::lock_guard<std::mutex> g(FOpeningLock);
    FOpenCancelled = false;
}

OVN_Result TSourceItem::OpenTcp(const std::string& address, const std::string& baud, std::uint8_t userID,
                                bool blockingIO, bool toolsMode) {
    // The address is checked before the factory is asked, and OpenConnection reads
    // OVN_Err_BadFormat as a sign that no device was built.
    if (!IsValidIPv4(address) || !IsValidPortStr(baud)) {
        FErrorText = "Invalid TCP-Server address: ";
        return OVN_Err_BadFormat;
    }
    if (!FFactory.TcpDevice) return MissingKind("TCP client");
    return OpenNewDevice(FFactory.TcpDevice(DeviceArgs(), address, PortNumber(baud)), userID, true,
                         blockingIO, toolsMode);
}

OVN_Result TSourceItem::OpenArchive(const std::string& address, const std::string& baud, std::uint8_t userID,
                                    bool blockingIO, bool toolsMode) {
    // For archives baud holds the port, a blank and the time range. "5000 A;B" splits into port
    // "5000", start "A" and end "B". Without a blank, or with nothing before it, the start time
    // counts as missing.
    const std::size_t blank = baud.find(' ');
    if (blank == std::string::npos || blank == 0) {
        FErrorText = "TCP-Archive StartTime missing: ";
        return OVN_Err_BadFormat;
    }
    const std::string portText = Trim(baud.substr(0, blank));
    const std::string range = Trim(baud.substr(blank + 1));
    if (!IsValidIPv4(address) || !IsValidPortStr(portText)) {
        FErrorText = "Invalid TCP-Server address: ";
        return OVN_Err_BadFormat;
    }
    const std::size_t semicolon = range.find(';');
    // A semicolon in first place does not mark an end time; the whole range is then converted as
    // the start.
    const bool hasEnd = semicolon != std::string::npos && semicolon > 0;
    const std::string startText = Trim(hasEnd ? range.substr(0, semicolon) : range);
    const std::string endText = hasEnd ? Trim(range.substr(semicolon + 1)) : std::string();
    TDateTime start = 0;
    // Stays 0 when no end is given, also for "A;" with nothing after the semicolon, and is passed
    // to the archive device like that.
    TDateTime end = 0;
    try {
        start = ArchiveStampToDateTime(startText);
    } catch (const std::exception&) {
        FErrorText = "Invalid TCP-Archive StartTime: ";
        return OVN_Err_BadFormat;
    }
    if (!endText.empty()) {
        try {
            end = ArchiveStampToDateTime(endText);
        } catch (const std::exception&) {
            FErrorText = "Invalid TCP-Archive EndTime: ";
            return OVN_Err_BadFormat;
        }
    }
    if (!FFactory.ArchiveDevice) return MissingKind("TCP archive");
    return OpenNewDevice(FFactory.ArchiveDevice(DeviceArgs(), start, end, address, PortNumber(portText)),
                         userID, true, blockingIO, toolsMode);
}

OVN_Result TSourceItem::OpenNetwork(std::string port, const std::string& baud, std::uint8_t userID,
                                    bool blockingIO, bool toolsMode) {
    if (!FFactory.NetworkDevice) return MissingKind("Network module");
    std::string hostName;
    if (FHOST) {
        hostName = port;
        std::string lookupError;
        const auto addresses = FFactory.Net != nullptr ? Nslookup(hostName, lookupError, *FFactory.Net)
                                                       : Nslookup(hostName, lookupError);
        // Exactly one address is required. A name with several addresses is refused like an
        // unknown one, as nothing here could choose between them.
        if (!addresses || addresses->size() != 1) {
            FErrorText = "Host name " + hostName + " not found";
            LogError(".OpenConnection hostname not found " + hostName);
            return OVN_DeviceNotFound;
        }
        port = addresses->front();
        Log(".OpenConnection hostname " + hostName + " -> " + port);
    }
    // 0 tells the device that no port was given. In the HOST case the text has not been checked
    // before, so "abc" throws here and OpenConnection turns that into OVN_Err_Exception.
    const std::uint16_t serverPort = baud.empty() ? 0 : PortNumber(baud);
    return OpenNewDevice(FFactory.NetworkDevice(DeviceArgs(), port, hostName, serverPort), userID, true,
                         blockingIO, toolsMode);
}

OVN_Result TSourceItem::OpenLocal(const std::string& port, const std::string& baud, std::uint8_t userID,
                                  bool blockingIO, bool toolsMode, bool& created) {
    const TOVN_BaseDevice* listed = nullptr;
    std::string lookupError;
    if (FFactory.FindLocalDevice) {
        listed = FFactory.FindLocalDevice(port, lookupError);
        // The string was split at its last colon, which may have cut a device name in two. A
        // device listed as "usb:2" arrives as port "usb" and baud "2" and is found by this second
        // look-up.
        if (listed == nullptr) listed = FFactory.FindLocalDevice(port + ":" + baud, lookupError);
    } else {
        lookupError = "Local devices are not available";
    }

    if (listed != nullptr) {
        std::unique_ptr<TOVN_BaseDevice> device;
        if (listed->DeviceType == OVN_Serial) {
            std::int64_t rate = 0;
            // A missing, unreadable, non-positive or too large rate falls back to 115200. The
            // upper limit protects the narrowing to int32_t below.
            if (!TryStrToInt64(baud, rate) || rate <= 0 || rate > INT32_MAX) rate = 115200;
            if (!FFactory.SerialDevice) return MissingKind("Serial");
            device = FFactory.SerialDevice(DeviceArgs(), *listed, static_cast<std::int32_t>(rate));
        } else {
            if (!FFactory.UsbDevice) return MissingKind("USB");
            device = FFactory.UsbDevice(DeviceArgs(), *listed);
            // The cast gives null for a failed creation or another device class, and the check is
            // then skipped. An invalid state ends the open before the port is touched, and the new
            // device is freed on return.
            const auto* usb = dynamic_cast<const TOVN_UsbDevice*>(device.get());
            if (usb != nullptr && !usb->IsStateValid()) {
                FErrorText =
                    "USB state of Orvane Device is invalid. Please re-power Orvane Device and try again";
                return OVN_System_Err;
            }
        }
        created = device != nullptr;
        OVN_Result result = OpenNewDevice(std::move(device), userID, true, blockingIO, toolsMode);
        if (result == OVN_No_Err) {
            // The port is open by now, but the device may still report that its user places are
            // taken; the connection is then given up again. Silence through the whole check passes
            // as success.
            result = CheckTooManyUsers(FErrorText);
            if (result != OVN_No_Err) {
                LogError(".OpenConnection failed " + ResultToText(result));
                SetActualDevice(nullptr, true);
            }
        }
        return result;
    }

    // Files come after the listed devices, so a device of the same name wins. The user ID is not
    // handed to the playback device.
    if (FileExists(port)) {
        if (!FFactory.FileDevice) return MissingKind("File playback");
        std::unique_ptr<TOVN_BaseDevice> device;
        try {
            device = FFactory.FileDevice(DeviceArgs(), port, FLoopForEver);
        } catch (const std::exception& e) {
            LogException(FLogId, FName + ".OpenConnection as file failed", e);
            device.reset();
        }
        if (!device) {
            FErrorText = "Device not found: " + port;
            return OVN_DeviceNotFound;
        }
        created = true;
        return OpenNewDevice(std::move(device), userID, false, blockingIO, toolsMode);
    }

    FErrorText = lookupError;
    return OVN_DeviceNotFound;
}

// The cases are tested in order: the TCP and ARCHIVE prefixes in any letter case, "DemoData" in
// exactly this spelling, then the flags left by SplitConnectionString, and local devices and files
// last. The state of the previous connection is reset first, so that its counters and flags do not
// carry over.
OVN_Result TSourceItem::OpenConnection(std::uint8_t userID, std::string port, const std::string& baud,
                                       bool blockingIO, bool toolsMode) {
    OVN_Result result = OVN_No_Err;
    try {
        FState.dataCounter = 0;
        FState.ignoreDataPerSecondCounter = 0;
        FIVCDataReceived = false;
        FTextSource = false;
        FState.PackedActive = false;
        FState.IsMeasurement = false;

        bool created = false;
        const std::string upper = UpperCase(port);
        if (StartsWith(upper, "TCP:")) {
            result = OpenTcp(port.substr(4), baud, userID, blockingIO, toolsMode);
            created = result != OVN_Err_BadFormat && FFactory.TcpDevice != nullptr;
        } else if (StartsWith(upper, "ARCHIVE:")) {
            result = OpenArchive(port.substr(8), baud, userID, blockingIO, toolsMode);
            created = result != OVN_Err_BadFormat && FFactory.ArchiveDevice != nullptr;
        } else if (port == "DemoData") {
            if (!FFactory.Simulator) return MissingKind("Simulator");
            auto device = FFactory.Simulator(DeviceArgs());
            created = device != nullptr;
            result = OpenNewDevice(std::move(device), userID, false, false, false);
        } else if (FNTD) {
            if (!FFactory.NetworkCounter) return MissingKind("Network counter");
            std::unique_ptr<TOVN_BaseDevice> device;
            try {
                device = FFactory.NetworkCounter(DeviceArgs(), port);
            } catch (const std::exception& e) {
                FErrorText = e.what();
                return OVN_DLL_internalError;
            }
            created = device != nullptr;
            result = OpenNewDevice(std::move(device), userID, false, blockingIO, false);
        } else if (FHOST || (IsValidIPv4(port) && (baud.empty() || IsValidPortStr(baud)))) {
            result = OpenNetwork(port, baud, userID, blockingIO, toolsMode);
            created = result != OVN_DeviceNotFound;
        } else {
            result = OpenLocal(port, baud, userID, blockingIO, toolsMode, created);
        }
        // created says that a device object was built, not that it opened: phase data is also
        // reset after a failed OpenPort.
        if (created) {
            ResetPhaseData();
            Log(".OpenConnection END");
        }
    } catch (const std::exception& e) {
        LogException(FLogId, FName + ".OpenConnection failed", e);
        FErrorText = "Open connection failed: EXCEP(" + ExceptionClassName(e) + ") " + e.what();
        result = OVN_Err_Exception;
        // A device opened before the exception (in the users check) must not
        // stay behind a failed open.
        if (FDevice) SetActualDevice(nullptr, true);
    }
    return result;
}

// Swaps the current device for another or, with a null device, takes it away. With freeOldDevice
// the old one is destroyed here and null is returned. Without it the old one goes to the caller,
// and ignoring the result frees it.
std::unique_ptr<TOVN_BaseDevice> TSourceItem::SetActualDevice(std::unique_ptr<TOVN_BaseDevice> device,
                                                              bool freeOldDevice) {
    if (!device && !FDevice) return nullptr;
    Log(".SetActualDevice " + (device ? device->ToString() : std::string("nil")));
    // The report device works on a plain pointer to FDevice, so it must go before the device does.
    FActualDevice.reset();
    std::unique_ptr<TOVN_BaseDevice> old = std::move(FDevice);
    if (freeOldDevice && old) {
        Log(".SetActualDevice free old device=" + old->ToString());
        // The list is told while the old device still exists, since it receives a reference to it.
        if (FFactory.RemoveLocalDevice) FFactory.RemoveLocalDevice(*old);
        old.reset();
    }
    FLastValueCount = 0;
    if (device) {
        device->SetLowLevelLog(FLowLevelLog);
        FDevice = std::move(device);
        FActualDevice = std::make_unique<TOVN_ReportDevice>(FDevice.get());
        FActualDevice->FReportLog = FReportLog;
        // The item holds these settings and applies them to each device it takes over, so they
        // survive a reconnect.
        FDevice->FormatSettings = FFormatSettings;
        FDevice->SetCalibFactorFloatToInt(FCalibFactor);
        FDevice->Opt7019 = FOpt7019;
        SetHeaderLine(FStreamLogId, 2, StreamHeaderLine(FDevice->PeerType));
        FTextSource = FDevice->DeviceType == OVN_TxtFile || FDevice->DeviceType == OVN_TCP_Device;
    }
    return old;
}

void TSourceItem::CloseConnection() {
    try {
        if (FDevice) {
            Log(".CloseConnection");
            // The inner try makes sure that a failing ClosePort still leads to the release of the
            // device below. Calling the method again without a device has no effect.
            try {
                FDevice->ClosePort();
            } catch (const std::exception& e) {
                LogException(FLogId, FName + ".CloseConnection FActualDevice.Device.ClosePort failed", e);
            }
        }
        SetActualDevice(nullptr, true);
    } catch (const std::exception& e) {
        LogException(FLogId, FName + ".CloseConnection failed", e);
    }
}

// ---------------------------------------------------------------- users check

OVN_Result TSourceItem::UsersCheckAttempt(std::string& errorText, bool& kept) {
    // Does one read. kept tells the caller that a report was received and stored, which ends the
    // rounds; with OVN_No_Err and kept false, nothing came and another round may follow.
    kept = false;
    OVN_Result result = OVN_No_Err;
    std::string text;
    TOVN_ReportStruct record;
    // ESP peers deliver finished records, the others a string from ProcessString. Both forms are
    // brought to result and text, so that the tests below serve the two alike.
    const bool recordForm = FDevice->PeerType == ptESP;
    if (recordForm) {
        FRecordsKept = true;
        FActualDevice->GetReportStruct(record);
        if (record.GetKind() == rkError) {
            result = record.GetErrorCode();
            text = record.GetErrorText();
        } else if (record.GetKind() == rkMessage) {
            text = record.GetDataString();
        }
    } else {
        result = ProcessString(text);
    }

    // A cleared or overflowing receive buffer says nothing about free user places, so the check
    // goes on with whatever text was received.
    if (result == OVN_Err_ReceiveBufferCleared || result == OVN_Err_ReceiveBufferOverflow)
        result = OVN_No_Err;
    if (result != OVN_No_Err && text.find("unexpected end character received") != std::string::npos) {
        // In the string form this leaves nothing to keep, so the round counts as silent and the
        // next one tries again.
        text.clear();
        result = OVN_No_Err;
        LogError(".CheckTooManyUsers: Formatfehler ignorieren");
    }
    if (result != OVN_No_Err) {
        errorText = text;
        LogError(".CheckTooManyUsers - Fehler aufgetreten: " + text);
        return result;
    }

    if (LowerCase(text).find("too many users") != std::string::npos) {
        std::uint16_t code = 0;
        if (recordForm) {
            code = record.GetHeader();
        } else {
            // The string form starts with a two-byte code, high byte first: the bytes 12 and 34
            // (hex) give 1234. A missing byte counts as 0, and both are removed so that just the
            // message text remains.
            code =
                static_cast<std::uint16_t>((text.size() > 0 ? static_cast<std::uint8_t>(text[0]) << 8 : 0) |
                                           (text.size() > 1 ? static_cast<std::uint8_t>(text[1]) : 0));
            text.erase(0, std::min<std::size_t>(2, text.size()));
        }
        const std::uint8_t id = FDevice->UserID;
        // With user ID 2 the text names the occupied slot, "UserID 2 already in use"; with 255 no
        // slot was asked for, and the device's own words are shown.
        errorText = IntToHexText(code, 4) + ": " +
                    (id == 255 ? text : "UserID " + std::to_string(id) + " already in use");
        Log(".CheckTooManyUsers - Fehlermeldung eingetroffen: " + errorText);
        if (!FDevice->ConnectedText.empty()) {
            errorText += " " + FDevice->ConnectedText;
            Log(".CheckTooManyUsers - inkl. connected: " + errorText);
        }
        return OVN_TooManyUser;
    }

    // This report was taken from the device just for the check. It is stored for the normal
    // reading path, otherwise the first report of the connection would be lost.
    if (recordForm && record.GetKind() != rkNone) {
        FActualDevice->SaveReport(record);
        FProcessStringReceived_ASCII = record.BuildReportText(FFormatSettings);
        kept = true;
    } else if (!text.empty()) {
        // A report kept by a cleared buffer is delivered after this one.
        FProcessStringReceived.push_front(text);
        Log(".CheckTooManyUsers - Empfangsstring aufbewahren: " + BufferToHex(text));
        kept = true;
    }
    return OVN_No_Err;
}

OVN_Result TSourceItem::CheckTooManyUsers(std::string& errorText) {
    // Cleared once before the rounds, not within them, so that strings of the last connection go
    // but those stored during the check stay.
    FProcessStringReceived.clear();
    errorText.clear();
    if (!FActualDevice) return OVN_No_Err;
    // A silent device with non-blocking IO gets 100 rounds with 99 waits of 100 ms between them,
    // up to 9.9 s when the receive event stays quiet. The first error or kept report ends the
    // rounds early.
    const int rounds = FDevice->BlockingIO ? 3 : 100;
    OVN_Result result = OVN_No_Err;
    for (int round = 0; round < rounds; ++round) {
        Log(".CheckTooManyUsers: CallCounter=" + std::to_string(round));
        bool kept = false;
        result = UsersCheckAttempt(errorText, kept);
        if (result != OVN_No_Err || kept) break;
        Log(".CheckTooManyUsers - nichts empfangen");
        if (round + 1 < rounds && FWait) FWait(100);
    }
    return result;
}

void TSourceItem::SetOutputPath(std::string& errorText, const std::string& path) {
    errorText.clear();
    // Declared outside the try so that the error text can name the folder as it was completed:
    // "logs" becomes "logs/", and an empty path becomes "/".
    std::string folder = path;
    try {
        if (folder.empty() || folder.back() != '/') folder += '/';
        std::filesystem::create_directories(folder);
        // FOutputPath changes after the folder exists and has proved writable; on failure the
        // previous path stays in use.
        if (CheckWritePermission(folder)) {
            FOutputPath = folder;
            SetExceptionFolder(FLogId, folder);
        } else {
            LogError(".SetOutputPath no write permission: " + folder);
            errorText = "Invalid path(" + folder + "): no write permission";
        }
    } catch (const std::exception& e) {
        LogException(FLogId, FName + ".SetOutputPath(" + folder + ") failed", e);
        errorText = "Invalid path(" + folder + "): " + e.what();
    }
}

// ---------------------------------------------------------------- conversion host

std::uint8_t TSourceItem::GetPeerType() const {
    // The conversion calls this and the following methods through FState.Host, also while no
    // device is open, and then gets neutral values such as 0 or an empty text. The atomic load
    // covers the value but not FDevice itself, so these calls must not overlap with
    // SetActualDevice.
    return FDevice ? FDevice->PeerType.load() : 0;
}

void TSourceItem::AddTransmitBufferOverflow() {
    if (FDevice) FDevice->AddTransmitBufferOverflow();
}

std::uint32_t TSourceItem::GetReceivedSec() const {
    return FDevice ? FDevice->ReceivedSec.load() : 0;
}

void TSourceItem::SetReceivedSec(std::uint32_t value) {
    if (FDevice) FDevice->SetReceivedSec(value);
}

std::string TSourceItem::Check7902Report(const std::string& payload) {
    std::string result;
    if (FDevice) FDevice->Check7902Report(result, payload);
    return result;
}

std::string TSourceItem::GetConnectedUsersText(const std::string& payload) {
    std::string text;
    if (!FDevice) return text;
    std::string own;
    // The server's address is looked up for remote devices alone; for the others own stays empty.
    if (FDevice->DeviceType == OVN_Remote && FFactory.ServerAddress) own = FFactory.ServerAddress(*FDevice);
    FDevice->GetConnectedUsersText(text, payload, own);
    return text;
}

std::uint8_t TSourceItem::GetUserID() const {
    // 255 is the same "no user ID" value that SplitConnectionString starts with.
    return FDevice ? FDevice->GetCFUserID() : 255;
}

bool TSourceItem::IsIVCOnly() const {
    // Asks the report device; the flag kept by SetIsIVConly is not consulted here.
    return FActualDevice && FActualDevice->IsIVCOnly();
}

void TSourceItem::SetIsIVConly(bool flag) {
    // Repeated calls with the same value neither log nor set the read timeout again.
    if (flag == FIsIVCOnly) return;
    FIsIVCOnly = flag;
    Log(".SetIsIVConly " + BoolText(flag));
    if (flag && FDevice) FDevice->SetReadTimeoutMs(1200);
}

std::string TSourceItem::CheckDataPerSecondCounter(int kind) {
    std::string message;
    CheckDataPerSecondCounter(message, kind != 0);
    return message;
}

void TSourceItem::ReSync() {
    ::Log(FLogId, "TSourceItem.ReSync");
    if (FActualDevice) FActualDevice->ReSync();
}

void TSourceItem::SetReferenceClockError(bool error) {
    if (FDevice) FDevice->SetReferenceClockError(error);
    // Phase data restarts with each call that reports a good reference clock, even if no error was
    // set before.
    if (!error) ResetPhaseData();
}

void TSourceItem::WriteReportData(const std::string& line) {
    // A negative descriptor means that no report file is open, and the line is dropped silently.
    if (FReportDataFd < 0) return;
    const std::string bytes = line + "\r\n";
    std::size_t done = 0;
    // write may take just part of the bytes: of 12 it may accept 5, and the next call then
    // continues at byte 5 with 7 left. An interrupted call is repeated. A result of 0 counts as
    // failure, since the loop could otherwise spin forever; part of the line may then already be
    // in the file.
    while (done < bytes.size()) {
        const ssize_t n = ::write(FReportDataFd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            LogError(".WriteReportData failed: " + std::string(std::strerror(errno)));
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}
