/*
 * Drives one USB counter over one of two transports, chosen by DeviceType: CDC, where a thread
 * from a process-wide list carries the traffic and may serve several device objects, or HID, where
 * this object holds the device handle and the report thread itself. OpenPort closes what was open,
 * starts the transport and sets FHandlers, which DeviceRead and DeviceWrite use for routing until
 * Close sets it back to None. In the tools context no transport thread runs, so the caller who
 * reads or writes drives the transport. FTransportLock is recursive because the open, write and
 * close paths call each other while holding it. The thread list at the end has a lock of its own
 * and lets devices find a running CDC thread.
 */
#include "devices/usb/OVN_UsbDevice.h"

#include "core/CircularBuffer.h"
#include "core/LogUnit.h"
#include "core/OVN_PhaseValue.h"
#include "core/OVN_TransferUtils.h"
#include "core/OVN_Utils.h"
#include "devices/usb/OVN_HidThread.h"
#include "protocol/OVN_Commands.h"

#include <algorithm>
#include <cctype>

namespace {

const char* TrueFalse(bool b) {
    return b ? "True" : "False";
}

std::string Hex4(std::uint16_t value) {
    return IntToHexText(value, 4);
}

// A type that is neither transport shows as its number, so a log line still tells which one it
// was.
std::string UsbTypeName(TOVN_DeviceType type) {
    switch (type) {
    case OVN_HID:
        return "OVN_HID";
    case OVN_CDC:
        return "OVN_CDC";
    default:
        return std::to_string(static_cast<int>(type));
    }
}

// The length comes from the list and not from a terminator, so a command may contain zero bytes.
std::string Bytes(std::initializer_list<std::uint8_t> list) {
    return std::string(list.begin(), list.end());
}

// A piece of s that never reaches past its end.
std::string Slice(const std::string& s, std::size_t pos, std::size_t n) {
    // substr throws when pos lies past the end; the check turns that into an empty piece. An n
    // that reaches too far needs no check, since substr clips it. The report dump relies on this
    // when it asks a short report for offset 103.
    return pos >= s.size() ? std::string() : s.substr(pos, n);
}

// The first byte is the highest: 00 01 02 03 gives 0x00010203. The cast keeps a char of 0x80 or
// more from being sign-extended over the bytes already collected. The index is not checked, so the
// caller must make sure that four bytes follow pos.
std::uint32_t BigEndian32(const std::string& s, std::size_t pos) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<std::uint8_t>(s[pos + i]);
    return v;
}

} // namespace

std::string UsbLoginStateToText(int state) {
    switch (state) {
    case waitBufferCleared:
        return "waitBufferCleared";
    case waitVersion:
        return "waitVersion";
    case registered:
        return "registered";
    default:
        return "unknown " + std::to_string(state);
    }
}

// ---------------------------------------------------------------- construction and identity

TOVN_UsbDevice::TOVN_UsbDevice(std::int32_t LogId, std::int32_t Index, TOVN_Event* ReceiveEvent,
                               bool BufferFlag, const TOVN_UsbDeviceInfo& Info, IUsbBackend& Backend)
    : TOVN_BaseDevice(LogId, Index, ReceiveEvent, BufferFlag, Info.DeviceType),
      SerialNumber(Info.SerialNumber), Product(Info.Product), Manufacturer(Info.Manufacturer), PID(Info.PID),
      VID(Info.VID), FBackend(Backend) {
    DeviceType = Info.DeviceType;
    DevicePath = Info.Path;
    // An ESP counter starts out as multi-user, so CDCClose takes the shared-thread path for it
    // from the beginning. Another counter gets there through SetMultiUSB.
    if (OVN_IsESPDevice(VID, PID)) {
        PeerType = ptESP;
        MultiUSB = true;
        ReadTimeoutMs = 100;
    } else {
        PeerType = ptColdfire;
    }
    // Armed here and cleared by CDCWrite as soon as it has swallowed one version command.
    IgnoreFirstVersionCmd = PeerType == ptESP;
    // The serial number is split at its first underscore: "1234_Lab" gives the friendly name
    // "Lab", while GetSerialPart returns "1234". An underscore at position 0 is no separator and
    // sets no friendly name.
    const std::size_t underscore = SerialNumber.find('_');
    if (underscore != std::string::npos && underscore > 0) FriendlyName = SerialNumber.substr(underscore + 1);
}

// Builds a second object for the same counter from its identity fields alone. User numbers, errors
// and the open transport are not taken over, and the constructor derives peer type and friendly
// name afresh. Both objects refer to the same backend, which must outlive them.
std::unique_ptr<TOVN_UsbDevice> TOVN_UsbDevice::CreateFromDevice(std::int32_t LogId, std::int32_t Index,
                                                                 TOVN_Event* ReceiveEvent, bool BufferFlag,
                                                                 const TOVN_UsbDevice& Source) {
    TOVN_UsbDeviceInfo info;
    info.DeviceType = Source.DeviceType;
    info.Path = Source.DevicePath;
    info.VID = Source.VID;
    info.PID = Source.PID;
    info.SerialNumber = Source.SerialNumber;
    info.Product = Source.Product;
    info.Manufacturer = Source.Manufacturer;
    return std::make_unique<TOVN_UsbDevice>(LogId, Index, ReceiveEvent, BufferFlag, info, Source.FBackend);
}

TOVN_UsbDevice::~TOVN_UsbDevice() {
    // Returns at once when the port neither counts as open nor needs recovery, which is why the
    // transport members are cleaned up separately below.
    Close();
    // Whatever a failed open or close left behind: the HID thread reads through
    // HIDDevice and writes into our ring, an owned CDC thread calls back into us.
    HIDCloseThread();
    HIDDevice.reset();
    // The exchange takes the pointer out first, so nothing can reach the thread through this
    // object while it is being deleted. The owner unlists and deletes the thread; a co-user merely
    // signs off, because the thread still belongs to another device.
    if (TOVN_UsbThreadApi* thread = UsbThread.exchange(nullptr)) {
        if (thread->GetOwner() == this) {
            UsbThreadList().RemoveThread(thread);
            delete thread;
        } else {
            thread->RemoveDevice(this);
        }
    }
}

// Follows the same split rule as the constructor. Without a usable underscore the whole serial
// number is returned, so "_Lab" stays "_Lab".
std::string TOVN_UsbDevice::GetSerialPart() const {
    const std::size_t underscore = SerialNumber.find('_');
    return underscore != std::string::npos && underscore > 0 ? SerialNumber.substr(0, underscore)
                                                             : SerialNumber;
}

std::string TOVN_UsbDevice::GetDisplayName() const {
    std::string name;
    if (!FriendlyName.empty()) {
        name = FriendlyName;
    } else if (!SerialNumber.empty()) {
        name = "USB: " + SerialNumber;
    } else {
        // A Windows device prefix is dropped for display, so \\.\COM3 would show as "USB: COM3".
        // rfind with start position 0 can match at the very beginning only, which makes it a
        // starts-with test.
        const std::string prefix = "\\\\.\\";
        name = "USB: " + (DevicePath.rfind(prefix, 0) == 0 ? DevicePath.substr(prefix.size()) : DevicePath);
    }
    if (IsBootloader()) name += " (" + Product + ")";
    return name;
}

// PID 4 is enough by itself, while 0x0611 also needs the word in the product text. The answer
// matters for the protocol too: on HID a bootloader gets no opening command outside the tools
// context and no stop command from Close.
bool TOVN_UsbDevice::IsBootloader() const {
    return PID == 4 || (PID == 0x0611 && Product.find("Bootloader") != std::string::npos);
}

std::string TOVN_UsbDevice::GetUserText() const {
    return GetDisplayName() + ": User/CF=" + std::to_string(UserID.load()) + "/" +
           std::to_string(CFUserID.load()) + ", MultiUSB=" + TrueFalse(MultiUSB) +
           ", TooManyUsers=" + TrueFalse(TooManyUsers);
}

// Asks the transport itself instead of PortOpened, so a CDC thread that reports its USB side as
// not open counts as closed even while that flag is still set.
bool TOVN_UsbDevice::IsPortClosed() const {
    if (DeviceType == OVN_CDC) {
        TOVN_UsbThreadApi* thread = UsbThread.load();
        return thread == nullptr || !thread->GetUSBOpened();
    }
    if (DeviceType == OVN_HID) return !HIDDevice;
    return true;
}

// Searches by VID, PID and serial number, so it needs no open port. A library error is logged and
// counts as not attached.
bool TOVN_UsbDevice::IsUsbAttached() {
    if (DeviceType != OVN_HID && DeviceType != OVN_CDC) return false;
    try {
        return OVN_FindUsbDevices(FBackend, VID, PID, SerialNumber, nullptr) > 0;
    } catch (const ELibUsb& e) {
        LogException(LogId, "TOVN_UsbDevice.IsUsbAttached", e);
        return false;
    }
}

bool TOVN_UsbDevice::IsSamePhysicalDevice(const TOVN_UsbDevice& other) const {
    return VID == other.VID && PID == other.PID && SerialNumber == other.SerialNumber;
}

bool TOVN_UsbDevice::IsSameDevice(const TOVN_BaseDevice* other) const {
    if (other == this) return true;
    // The path is empty on this platform and the display name can repeat.
    const auto* usb = dynamic_cast<const TOVN_UsbDevice*>(other);
    // The cast also yields null for a null pointer and for a device of another kind, so both
    // compare as different.
    return usb != nullptr && IsSamePhysicalDevice(*usb);
}

std::string TOVN_UsbDevice::ToString() const {
    std::string s = UsbTypeName(DeviceType) + ": User/CF=" + std::to_string(UserID.load()) + "/" +
                    std::to_string(CFUserID.load());
    if (!FriendlyName.empty())
        s += ", Friendly=" + FriendlyName;
    else
        s += ", VID=" + Hex4(VID) + ", PID=" + Hex4(PID) + ", Serialnumber=" + SerialNumber +
             ", Path=" + DevicePath + ", PeerType=" + PeerTypeToText(PeerType.load());
    s += ", DevicePath=" + DevicePath;
    if (PortOpened) s += ", PortIsOpened";
    return s;
}

// Reads the serial part as hexadecimal: "0000ABCD" gives 43981, and values from 80000000 upwards
// come out negative. "V1.0" and serials containing "PHM2" give -1 silently; an empty, longer or
// non-hex text gives -1 with a logged error. The result is also kept in SerialNumberValue.
std::int32_t TOVN_UsbDevice::GetSerialNumberValue() {
    const std::string s = GetSerialPart();
    std::int32_t value = -1;
    if (s != "V1.0" && s.find("PHM2") == std::string::npos) {
        // Eight digits are the most that fit 32 bits. The digit test also matters because stoul
        // would throw on other text, and would accept a sign or a 0x prefix.
        const bool hex = !s.empty() && s.size() <= 8 && std::all_of(s.begin(), s.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c));
        });
        if (hex)
            value = static_cast<std::int32_t>(static_cast<std::uint32_t>(std::stoul(s, nullptr, 16)));
        else
            LogError(LogId, "UsbDevice.GetSerialNumberValue: not a LongWord: " + s);
    }
    SerialNumberValue = value;
    return value;
}

// ---------------------------------------------------------------- overrides

void TOVN_UsbDevice::CheckDeviceClosed() {
    if (DeviceType == OVN_CDC)
        CDCCheckThreadEnd();
    else if (DeviceType == OVN_HID)
        HIDCheckThreadEnd();
}

// HID writes in the tools context are synchronous, so nothing can be queued there and the count
// stays 0. The lock keeps HIDCloseThread from freeing the HID thread between the test and the
// call.
std::int32_t TOVN_UsbDevice::GetPendingCmdsCount() {
    std::int32_t count = 0;
    if (DeviceType == OVN_CDC) {
        if (TOVN_UsbThreadApi* thread = UsbThread.load()) count = thread->GetPendingCommandCount();
    } else if (DeviceType == OVN_HID && !ToolsContext) {
        std::lock_guard<std::recursive_mutex> guard(FTransportLock);
        if (HIDThread) count = HIDThread->GetPendingCount();
    }
    if (count != 0) Log(LogId, "UsbDevice.GetPendingCmdsCount: " + std::to_string(count));
    return count;
}

// An existing CDC thread passes the new value on to its handle at once; for HID it is just stored.
// The value also scales CloseRetries, so a longer read timeout makes a close wait longer.
void TOVN_UsbDevice::SetReadTimeoutMs(std::uint32_t ms) {
    if (ms == ReadTimeoutMs) return;
    Log(LogId, "TOVN_UsbDevice.SetReadTimeoutMs: " + std::to_string(ms));
    ReadTimeoutMs = ms;
    if (DeviceType != OVN_CDC) return;
    if (TOVN_UsbThreadApi* thread = UsbThread.load())
        thread->WithHandle([this](TOVN_LibUsbDeviceCDC* handle) { SetTimeouts(handle); });
}

TOVN_UsbDevice* TOVN_UsbDevice::ThreadOwner() const {
    TOVN_UsbThreadApi* thread = UsbThread.load();
    return thread == nullptr ? nullptr : thread->GetOwner();
}

bool TOVN_UsbDevice::IsOwnerOfThread() const {
    return ThreadOwner() == this;
}

// The CDC thread paces all users of one counter by its owner's delay.
std::int32_t TOVN_UsbDevice::GetDelayNextCmdMs() {
    TOVN_UsbThreadApi* thread = UsbThread.load();
    if (thread == nullptr) return TOVN_BaseDevice::GetDelayNextCmdMs();
    std::int32_t delay = 0;
    // The base-class method is named explicitly because a plain call on the owner would land in
    // this method again and enter WithOwner a second time. If the owner is null or this object,
    // its own delay applies.
    thread->WithOwner([&](TOVN_UsbDevice* owner) {
        delay = owner != nullptr && owner != this ? owner->TOVN_BaseDevice::GetDelayNextCmdMs()
                                                  : TOVN_BaseDevice::GetDelayNextCmdMs();
    });
    return delay;
}

// Counterpart of the getter: a co-user's value is stored in the owner and so changes the pace for
// everyone on that thread. Without a thread the value stays in this object.
void TOVN_UsbDevice::SetDelayNextCmdMs(std::int32_t ms) {
    TOVN_UsbThreadApi* thread = UsbThread.load();
    if (thread == nullptr) {
        TOVN_BaseDevice::SetDelayNextCmdMs(ms);
        return;
    }
    thread->WithOwner([&](TOVN_UsbDevice* owner) {
        if (owner != nullptr && owner != this)
            owner->TOVN_BaseDevice::SetDelayNextCmdMs(ms);
        else
            TOVN_BaseDevice::SetDelayNextCmdMs(ms);
    });
}

// A CDC thread can hold commands of several devices, so it is told which device is asking. The HID
// thread serves this object alone and needs no such argument.
void TOVN_UsbDevice::DeleteCommands() {
    if (DeviceType == OVN_CDC) {
        if (TOVN_UsbThreadApi* thread = UsbThread.load()) thread->DeleteCommands(this);
    } else if (DeviceType == OVN_HID && !ToolsContext) {
        std::lock_guard<std::recursive_mutex> guard(FTransportLock);
        if (HIDThread) HIDThread->DeleteCommands();
    }
}

void TOVN_UsbDevice::SetDeviceBufferAmount(std::uint32_t count) {
    TOVN_BaseDevice::SetDeviceBufferAmount(count);
    // The counter reporting its buffer level proves that the stream runs again.
    if (Reconnected) {
        Log(LogId, "TOVN_UsbDevice.SetDeviceBufferAmount: clear flag reconnected");
        Reconnected = false;
        ReconnectTick = 0;
    }
}

void TOVN_UsbDevice::ClearError() {
    TOVN_BaseDevice::ClearError();
    // These flags hold back repeated messages. HIDOpen, for example, logs a failed open while
    // OpenErrorLogged is still false and then sets it, so clearing it here lets the next failure
    // be logged again.
    NotConnectedLogged = false;
    OpenErrorLogged = false;
}

// The correction data are read once per counter, by the owner of its CDC thread:
// an ESP32 thread drops a co-user's read, a shared ColdFire would answer it twice.
bool TOVN_UsbDevice::ReadRSXData(TOVN_ReportDevice* rd) {
    // A skipped read returns true, so a co-user sees success and no error. Without a CDC thread,
    // as on HID, the base class does the read.
    if (UsbThread.load() != nullptr && !IsOwnerOfThread()) {
        Log(LogId, "TOVN_UsbDevice.ReadRSXData ignore (not Owner)");
        return true;
    }
    return TOVN_BaseDevice::ReadRSXData(rd);
}

// Follows the handler chosen in OpenPort. With a running HID thread, or nothing open, the base
// class serves the read and this method does not touch the HID device.
void TOVN_UsbDevice::DeviceRead(std::string& data, std::uint8_t length) {
    switch (FHandlers.load()) {
    case THandlers::CDC:
        CDCRead(data, length);
        break;
    case THandlers::HIDTools:
        HIDReadData(data, length);
        break;
    case THandlers::HIDThread:
    case THandlers::None:
        TOVN_BaseDevice::DeviceRead(data, length);
        break;
    }
}

// Holding the lock keeps open and close from tearing down the transport during a write. While the
// handler is None the command is refused with false, so OpenPort must set the handler before its
// first command.
bool TOVN_UsbDevice::DeviceWrite(const std::string& cmd) {
    std::lock_guard<std::recursive_mutex> guard(FTransportLock);
    switch (FHandlers.load()) {
    case THandlers::CDC:
        return CDCWrite(cmd);
    case THandlers::HIDTools:
        return HIDWrite(cmd);
    case THandlers::HIDThread:
        return HIDThread && HIDThread->WriteCommand(cmd);
    case THandlers::None:
        break;
    }
    return false;
}

void TOVN_UsbDevice::ToolsRead(std::string& data, std::uint8_t length) {
    // On HID in the tools context this leads to HIDReadData, which fetches reports from the device
    // itself and so bypasses the base-class read used for CDC below.
    if (DeviceType == OVN_HID) {
        DeviceRead(data, length);
        return;
    }
    if (DeviceType == OVN_CDC) {
        std::lock_guard<std::recursive_mutex> guard(FTransportLock);
        TOVN_UsbThreadApi* thread = UsbThread.load();
        if (FlashReadStatus == 1 || FlashReadStatus == 2) {
            Log(LogId, "UsbDevice.ToolsRead -> ReadFlash");
            // The CDC thread continues the same read when the block arrives.
            if (thread != nullptr)
                thread->WithLock([this] { ReadFlash(); });
            else
                ReadFlash();
        }
        // One read by the caller fetches what the counter has sent, before the base class takes
        // its bytes below.
        if (ToolsContext && thread != nullptr) thread->Read();
    }
    TOVN_BaseDevice::ToolsRead(data, length);
}

// Looks into the buffer first and turns to the USB side only if that gave nothing; a partial
// result is returned as it is. There is one transport read and one more look, no loop, so data can
// stay empty.
void TOVN_UsbDevice::PeekData(std::string& data, std::int32_t count) {
    TOVN_BaseDevice::PeekData(data, count);
    if (!data.empty() || DeviceType != OVN_CDC || !ToolsContext) return;
    std::lock_guard<std::recursive_mutex> guard(FTransportLock);
    TOVN_UsbThreadApi* thread = UsbThread.load();
    if (thread != nullptr && thread->Read()) TOVN_BaseDevice::PeekData(data, count);
}

// Same order as PeekData. The chained conditions skip the second look when the transport read
// fails, so b may be used only if the result is true.
bool TOVN_UsbDevice::PeekChar(std::uint8_t& b) {
    if (TOVN_BaseDevice::PeekChar(b)) return true;
    if (DeviceType != OVN_CDC || !ToolsContext) return false;
    std::lock_guard<std::recursive_mutex> guard(FTransportLock);
    TOVN_UsbThreadApi* thread = UsbThread.load();
    return thread != nullptr && thread->Read() && TOVN_BaseDevice::PeekChar(b);
}

// ---------------------------------------------------------------- opening and closing

std::string TOVN_UsbDevice::OpenErrorText() const {
    return "Error open Orvane device \"" + GetDisplayName() + "\": " + "USB device is" + " already in use";
}

// User numbers go out zero-based: user 1 sends BE 00, user 3 sends BE 02. The value 255 means that
// there is no number yet, and the command goes out without its second byte.
std::string TOVN_UsbDevice::LoginCommand() const {
    const std::uint8_t user = UserID;
    if (user == 255) return Bytes({0xBE});
    return Bytes({0xBE, static_cast<std::uint8_t>(user - 1)});
}

// Begins with a Close, which does nothing on a closed port. On success errorText is empty; on
// failure it holds the reason and the port counts as closed. The first command depends on
// transport, context and peer type, and an empty one means that nothing is sent.
bool TOVN_UsbDevice::OpenPort(std::string& errorText) {
    std::lock_guard<std::recursive_mutex> guard(FTransportLock);
    Close();
    Log(LogId, "TOVN_UsbDevice.OpenPort " + ToString() + (BlockingIO ? " (BlockingIO)" : ""));
    errorText.clear();
    // The state of the previous session is reset before the transport starts, so nothing that a
    // new thread reports is wiped afterwards.
    CFUserID = 255;
    ClearTransmitBufferStatistic();
    PHMReportHeader = 0xFFFF;
    ChannelCount = 0;
    SetCmdResponse(crNone);

    std::string first;
    if (DeviceType == OVN_CDC) {
        PortOpened = CDCOpen(true);
        if (PortOpened) {
            FHandlers = THandlers::CDC;
            // A ColdFire in the tools context gets 85 10 straight away. An ESP has to log in
            // first, and its 85 10 follows further down after a pause of 100 ms.
            first = ToolsContext && PeerType == ptColdfire ? Bytes({0x85, 0x10}) : LoginCommand();
        }
        DirectWrite = true;
    } else if (DeviceType == OVN_HID) {
        PortOpened = HIDOpen();
        if (PortOpened) {
            if (ToolsContext) {
                FHandlers = THandlers::HIDTools;
                first = Bytes({0x85, 0x10});
            } else {
                HIDStartThread();
                FHandlers = THandlers::HIDThread;
                if (!IsBootloader()) first = Bytes({0x01});
            }
        }
        // Tools-context HID writes are synchronous.
        DirectWrite = !ToolsContext;
    }

    if (!PortOpened) {
        // HIDOpen records its failures as OS error 6. For these the text is replaced by the
        // "already in use" message while the error code is kept.
        if (GetOSError() == 6) SetError(GetErrorCode(), OpenErrorText());
        errorText = GetErrorText();
        return false;
    }
    RestartStatistics();
    if (!first.empty() && !DeviceWrite(first)) {
        // The transport is open: a port that only counts as closed would keep
        // the counter claimed and refuse the next open as "in use".
        Close();
        errorText = "Can not write to device";
        return false;
    }
    if (!first.empty() && PeerType == ptESP) {
        if (ToolsContext) {
            WaitSleep(100);
            Log(LogId, "TOVN_UsbDevice.OpenPort ESP ContextTool");
            DeviceWrite(Bytes({0x85, 0x10}));
        } else {
            // From here on the answer to the login is awaited; SendStopCmd drops this expectation
            // if the port is closed before it arrives.
            SetCmdResponse(crLogin);
            if (IsOwnerOfThread()) {
                // Zero means that the features are not known yet. A value from an earlier open is
                // reused, and a co-user does not ask, as this branch belongs to the thread's
                // owner.
                if (HardFeature32 != 0) {
                    Log(LogId, "TOVN_UsbDevice.OpenPort ESP HardFeature=0x" + IntToHexText(HardFeature32, 8));
                } else {
                    Log(LogId, "TOVN_UsbDevice.OpenPort ESP -> read HardFeature");
                    WaitSleep(100);
                    if (TOVN_UsbThreadApi* thread = UsbThread.load()) thread->RequestHardFeature();
                }
            }
        }
    }
    Log(LogId, "### Device opened " + ToString() + " ###");
    return true;
}

void TOVN_UsbDevice::ClosePort() {
    Close();
}

bool TOVN_UsbDevice::Close() {
    std::lock_guard<std::recursive_mutex> guard(FTransportLock);
    // RecoverNeeded lets the close run although the port already counts as closed, so that a
    // leftover thread is still released.
    if (!PortOpened && !RecoverNeeded) return true;
    Log(LogId, "### Close Device " + ToString() + " ###");
    // Must be set before HIDCloseThread cancels the pending read; otherwise HIDReadOneReport would
    // record the cancelled read as a device error.
    Closing = true;
    bool result = true;
    if (DeviceType == OVN_CDC) {
        // In recovery PortOpened is false, and CDCClose then skips the stop command and the wait
        // for it.
        result = CDCClose(PortOpened);
    } else if (DeviceType == OVN_HID) {
        // The order matters: the stop command needs the HID thread to take it, and that thread
        // needs the device handle. So the command goes first, then the thread ends, and the handle
        // is closed last.
        if (!IsBootloader()) SendStopCmd();
        HIDCloseThread();
        result = HIDClose();
    }
    Closing = false;
    PortOpened = false;
    ReopenRetryCount = 0;
    ReopenRetryTick = 0;
    // Reset only after the transport is down, because SendStopCmd writes through DeviceWrite,
    // which refuses everything once the handler is None.
    FHandlers = THandlers::None;
    LoginState = waitBufferCleared;
    Log(LogId, "### Device Closed " + ToString() + ", Self=" + PtrToStr(this) + " ###");
    return result;
}

// Drops any awaited response, then sends 85 60. In the tools context 85 11 goes first, followed by
// a wait for the command queue to empty, at most 200 rounds of 5 ms, about one second. If the
// first write fails, the rest is skipped and the result is false.
bool TOVN_UsbDevice::SendStopCmd() {
    auto clearResponse = [this] {
        const TOVN_CmdResponse awaited = CmdResponse;
        if (awaited == crNone) return;
        Log(LogId, "TOVN_UsbDevice.SendStopCmd: clear CmdResponse=" + CmdResponseToText(awaited));
        SetCmdResponse(crNone);
    };
    clearResponse();
    bool ok = true;
    if (ToolsContext && !IsBootloader()) {
        ok = DeviceWrite(Bytes({0x85, 0x11}));
        // Bounded: a command that nobody sends any more must not hold the close forever.
        for (int round = 0; ok && round < 200 && GetPendingCmdsCount() > 0; ++round) {
            WaitSleep(5);
            clearResponse();
        }
    }
    if (ok) ok = DeviceWrite(Bytes({0x85, 0x60}));
    return ok;
}

// ---------------------------------------------------------------- CDC transport

bool TOVN_UsbDevice::CDCOpen(bool ClearBuffer) {
    std::lock_guard<std::recursive_mutex> guard(FTransportLock);
    Log(LogId, std::string("TOVN_UsbDevice.CDCOpen clearBuffer=") + TrueFalse(ClearBuffer) +
                   ", ContextTool=" + TrueFalse(ToolsContext));
    if (ClearBuffer) ReceiveBuffer->Clear();
    // The tools context needs the USB side for itself: any listed thread, even one of another
    // counter, refuses the open.
    if (ToolsContext && !UsbThreadList().IsEmpty()) {
        SetError(OVN_DLL_internalError, "No other USB connection allowed");
        return false;
    }
    // Either joins the thread that already serves this counter or has a new one created. A nonzero
    // RepeatPosition on a device that is not a slave marks the open as a reconnect. In the tools
    // context the thread is created suspended.
    TOVN_UsbThreadApi* thread = UsbThreadList().GetThread(this, !Slave && RepeatPosition != 0, ToolsContext);
    UsbThread = thread;
    if (thread == nullptr) {
        // GetThread returns null, among other cases, when the counter is in use and this device is
        // not marked as multi-user.
        LogError(LogId, "TOVN_UsbDevice.CDCOpen Thread=nil -> TooManyUser");
        SetError(OVN_TooManyUser, OpenErrorText());
        return false;
    }
    if (thread->IsTerminated()) {
        // The thread's own open failed; it left its reason in our error.
        LogError(LogId, "TOVN_UsbDevice.CDCOpen Thread.Terminated");
        if (thread->GetOwner() == this) {
            Log(LogId, "Free CDC Thread");
            UsbThread = nullptr;
            UsbThreadList().RemoveThread(thread);
            delete thread;
        }
        return false;
    }
    // A live thread alone is not enough: an error recorded in this device makes the open fail as
    // well.
    return GetErrorCode() == OVN_No_Err;
}

// Gives the close waits in steps of 100 ms, about twice the read timeout and five times that for
// an ESP. A timeout of 100 gives 1 * 2 * 5 = 10 for an ESP, and 250 gives 2 * 2 * 1 = 4 for a
// ColdFire. A timeout below 100 gives 0, which still allows one wait because the loops run down to
// and including zero.
int TOVN_UsbDevice::CloseRetries() const {
    return static_cast<int>(ReadTimeoutMs / 100) * 2 * (PeerType == ptESP ? 5 : 1);
}

// Polls for the thread to end by itself; 10 retries mean up to 11 waits, about 1.1 seconds. If the
// pointer is still set after that, the owner terminates and deletes the thread, while a co-user
// just lets go of it. The result is true either way.
bool TOVN_UsbDevice::WaitForThreadEnd(int retries) {
    while (!CDCCheckThreadEnd() && retries >= 0) {
        Log(LogId, "Thread still running, retry(" + std::to_string(retries) + ") wait...");
        WaitSleep(100);
        --retries;
    }
    TOVN_UsbThreadApi* thread = UsbThread.exchange(nullptr);
    if (thread == nullptr) return true;
    if (thread->GetOwner() == this) {
        LogError(LogId, "TOVN_UsbDevice.CDCClose: thread <> nil -> terminate");
        thread->Terminate();
        // Taken off the list before the delete, so that GetThread cannot come across a freed
        // pointer.
        UsbThreadList().RemoveThread(thread);
        delete thread;
    }
    return true;
}

// A multi-user device leaves the thread, and only the last one out ends it; otherwise the thread
// is ended in any case. The result is that of the stop command, and a failed stop does not keep
// the rest of the close from running.
bool TOVN_UsbDevice::CDCClose(bool WaitForStop) {
    std::lock_guard<std::recursive_mutex> guard(FTransportLock);
    if (IsPortClosed() && !RecoverNeeded) return true;
    bool result = true;
    if (WaitForStop) {
        WaitSleep(10);
        result = SendStopCmd();
    }
    int retries = CloseRetries();
    // A tools-context thread is created suspended and does not run to its end by itself, so the
    // caller closes its USB side and marks it terminated.
    auto forceEnd = [this](TOVN_UsbThreadApi* thread) {
        Log(LogId, "TOVN_UsbDevice.CDCClose ContextTool -> force thread.CloseUSB and terminate");
        thread->CloseUSB();
        thread->Terminate();
    };
    if (MultiUSB) {
        if (WaitForStop) {
            // A shared thread keeps running for its other users, so its end cannot tell that the
            // stop command went out; StopSent does. This device stays registered until the flag is
            // up, the thread is gone or the retries are used up.
            while (!StopSent && retries >= 0) {
                if (UsbThread.load() == nullptr) {
                    Log(LogId, "TOVN_UsbDevice.CDCClose MultiUSB wait StopSent -> Thread=nil");
                    break;
                }
                Log(LogId,
                    "TOVN_UsbDevice.CDCClose MultiUSB wait StopSent, retry(" + std::to_string(retries) + ")");
                WaitSleep(100);
                --retries;
            }
            Log(LogId, "TOVN_UsbDevice.CDCClose MultiUSB end procedure");
        }
        // Cleared for the next close, which would otherwise skip the wait above.
        StopSent = false;
        TOVN_UsbThreadApi* thread = UsbThread.load();
        // RemoveDevice returns how many users are left, so 0 means that this was the last one.
        if (thread != nullptr && thread->RemoveDevice(this) == 0) {
            Log(LogId, "TOVN_UsbDevice.CDCClose MultiUSB last device -> wait CDC Thread End");
            if (ToolsContext) forceEnd(thread);
            RecoverNeeded = false;
            // Counted afresh, because the wait for StopSent may have used up the first set of
            // retries.
            WaitForThreadEnd(CloseRetries());
        } else {
            // Other users remain: the thread now belongs to one of them.
            UsbThread = nullptr;
        }
        return result;
    }
    Log(LogId, "CDCClose: Close Handle after Thread End");
    TOVN_UsbThreadApi* thread = UsbThread.load();
    if (ToolsContext && thread != nullptr) forceEnd(thread);
    RecoverNeeded = false;
    if (thread != nullptr) thread->Close();
    // A thread that outlives the wait is ended here rather than left running
    // with a pointer to this device.
    WaitForThreadEnd(retries);
    return result;
}

void TOVN_UsbDevice::CDCRead(std::string& data, std::uint8_t count) {
    TOVN_BaseDevice::DeviceRead(data, count);
    if (!data.empty() || !ToolsContext) return;
    // The tools context has no running thread: the reader drives it.
    std::lock_guard<std::recursive_mutex> guard(FTransportLock);
    TOVN_UsbThreadApi* thread = UsbThread.load();
    if (thread != nullptr && thread->Read()) TOVN_BaseDevice::DeviceRead(data, count);
}

bool TOVN_UsbDevice::CDCWrite(const std::string& cmd) {
    std::lock_guard<std::recursive_mutex> guard(FTransportLock);
    TOVN_UsbThreadApi* thread = UsbThread.load();
    if (thread == nullptr) return false;
    if (PeerType == ptESP && IgnoreFirstVersionCmd && !cmd.empty()) {
        const auto first = static_cast<std::uint8_t>(cmd[0]);
        if (first == 0x01 || first == 0x80 || first == 0x81) {
            // The counter sends its version by itself after the login.
            Log(LogId, "TOVN_UsbDevice.CDCWrite(" + CommandToHex(cmd) + "): ignore first version command");
            // Cleared so that later version commands do go out. The swallowed one is reported as
            // sent, and the caller does not take it for a write error.
            IgnoreFirstVersionCmd = false;
            return true;
        }
    }
    // The queue takes a length byte followed by the command, so 85 60 is added as 02 85 60. With
    // one byte for the length, a command must not be longer than 255 bytes. The device is passed
    // along so that the thread knows the sender.
    thread->AddCommand(std::string(1, static_cast<char>(cmd.size() & 0xFF)) + cmd, this);
    // A terminated thread no longer empties its queue, so the command is pumped out here. Success
    // is then judged by this device's error code and not by the result of the pump.
    if (thread->IsTerminated()) {
        thread->PumpCommand();
        if (GetErrorCode() == OVN_No_Err) return true;
        LogError(LogId, "TOVN_UsbDevice.CDCWrite after Thread terminated: " + GetErrorText());
        return false;
    }
    // In the tools context the caller sends the command itself. On failure the thread's error
    // becomes this device's error, and the check for an ended thread runs right away.
    if (ToolsContext && !thread->PumpCommand()) {
        SetSystemError(thread->GetLastError(), thread->GetLastErrorText());
        CDCCheckThreadEnd();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- HID transport

bool TOVN_UsbDevice::HIDOpen() {
    std::lock_guard<std::recursive_mutex> guard(FTransportLock);
    try {
        HIDDevice = std::make_unique<TOVN_LibUsbDeviceHID>(LogId, VID, PID, SerialNumber, FBackend);
        try {
            HIDDevice->ResetDevice();
            Log(LogId, "LibUsb OVN_HID device reset");
        } catch (const std::exception& e) {
            LogException(LogId, "LibUsb OVN_HID device reset", e);
            // Passed on to the outer handler, which drops the device, so a failed reset counts as
            // a failed open.
            throw;
        }
        BytesToRead = HIDDevice->InputReportLength;
        // One byte less than the report, because HIDWriteReport puts a zero byte in front of each
        // chunk: an output length of 129 leaves 128 for the chunk.
        HIDWriteSize = HIDDevice->OutputReportLength - 1;
        RawReport.assign(static_cast<std::size_t>(BytesToRead), '\0');
        // -1 means that no report has been seen yet, and HIDReadReport then skips its pointer
        // comparison.
        LastReadPointer = -1;
        ToolsReport.clear();
        ClearError();
        return true;
    } catch (const std::exception& e) {
        HIDDevice.reset();
        SetOSError(6, "Error open Orvane device \"" + GetDisplayName() + "\": " + e.what());
        if (!OpenErrorLogged.exchange(true)) LogError(LogId, "### " + GetErrorText() + " ###");
        return false;
    }
}

bool TOVN_UsbDevice::HIDClose() {
    std::lock_guard<std::recursive_mutex> guard(FTransportLock);
    if (HIDDevice) {
        HIDDevice.reset();
        Log(LogId, "HID Device closed " + GetDisplayName());
    }
    RawReport.clear();
    ToolsReport.clear();
    return true;
}

void TOVN_UsbDevice::HIDStartThread() {
    std::lock_guard<std::recursive_mutex> guard(FTransportLock);
    // A running thread is ended and replaced, with a cancel so that it does not stay in a pending
    // read; a suspended one is just resumed. A new thread gets callbacks that use this object and
    // therefore must not outlive it.
    if (HIDThread && !HIDThread->IsSuspended()) {
        HIDThread->Terminate();
        if (HIDDevice) HIDDevice->CancelTransfer();
        HIDThread.reset();
    }
    if (!HIDThread)
        HIDThread = std::make_unique<THIDThread>(
            this, true, [this](std::string& report) { return HIDReadReport(report); },
            [this](const std::string& chunk) { return HIDWriteReport(chunk); }, 128);
    else
        HIDThread->Resume();
}

void TOVN_UsbDevice::HIDCloseThread() {
    std::lock_guard<std::recursive_mutex> guard(FTransportLock);
    if (!HIDThread) return;
    Log(LogId, "UsbDevice.HIDCloseThread");
    // Never killed: it may hold its lock or be inside the USB library. A read
    // waiting there is cancelled, and the thread ends by itself.
    HIDThread->Terminate();
    // Comes after Terminate, so that a thread freed from its read finds the request to end already
    // set.
    if (HIDDevice) HIDDevice->CancelTransfer();
    // A suspended thread could not act on the request to end, so it is woken to run to its finish.
    HIDThread->Resume();
    // If the thread has not finished within 1000 ms, the cancel is repeated, since it may have
    // entered another read after the first one.
    if (!HIDThread->WaitFinished(1000)) {
        Log(LogId, "UsbDevice.HIDCloseThread: KillThread");
        LogError(LogId, "### HID thread terminated ###");
        if (HIDDevice) HIDDevice->CancelTransfer();
    }
    Log(LogId, "UsbDevice.HIDCloseThread: HIDThread.Free");
    HIDThread.reset();
}

// Reads one raw report into RawReport, whose first byte comes before the payload. BytesRead is 0
// if there is no device. A true result may still come with 0 bytes, so callers have to check the
// count too.
bool TOVN_UsbDevice::HIDReadOneReport(std::uint32_t& BytesRead) {
    BytesRead = 0;
    if (!HIDDevice) return false;
    if (!HIDDevice->Read(RawReport, BytesToRead, BytesRead)) {
        // A close cancels the read that waits in the library: no lost device.
        if (Closing) return false;
        const int n = HIDDevice->GetLastError();
        SetOSError(n, "HIDReadOneReport: Read failed");
        LogError(LogId, "### " + GetErrorText() + " ###");
        LogError(LogId, "### BytesToRead=" + std::to_string(BytesToRead) +
                            ", BytesRead=" + std::to_string(BytesRead) + " ###");
        // These two error numbers also mark the device as not connected; with others the error is
        // recorded and nothing more.
        if (n == 4 || n == 1) SetNotConnected();
        return false;
    }
    if (LowLevelLog && !ToolsContext && BytesRead > 0) {
        // The dump covers payload bytes 0 to 16 and 103 to 127. Two reports that differ only
        // between those ranges therefore look the same to the comparison below.
        const std::string data = Slice(RawReport, 1, RawReport.size());
        const std::string dump = BufferToHex(Slice(data, 0, 1)) + " " + BufferToHex(Slice(data, 1, 16)) +
                                 " " + BufferToHex(Slice(data, 103, 16)) + " " +
                                 BufferToHex(Slice(data, 119, 8)) + " " + BufferToHex(Slice(data, 127, 1));
        if (dump == LastReportDump) Log(LogId, "################### duplicated string #####################");
        LastReportDump = dump;
    }
    return true;
}

// Turns one or more raw reports into a chunk whose first byte is the number of stream bytes after
// it. The device's length byte L counts 8 more than the stream bytes. With n = 129 and L = 28,
// Report first holds the L byte and 118 more, then shrinks to the count 20 and 20 bytes. Failed,
// empty or too short reads return false and store nothing.
bool TOVN_UsbDevice::HIDReadReport(std::string& Report) {
    Report.clear();
    std::uint32_t n = 0;
    if (!HIDReadOneReport(n)) return false;
    if (n == 0) {
        if (LowLevelLog)
            Log(LogId, "###################   HIDReadReport: 0 Bytes read   #####################");
        return false;
    }
    auto trailerBad = [&]() {
        // n is unsigned, so the minimum of 9 also keeps n - 3 and n - 2 below from wrapping to
        // huge values.
        if (n >= 9 && RawReport.size() >= n) return false;
        LogError(LogId, "################### unexpected byte count, expected=" + std::to_string(n) +
                            ", got=" + IntToHexText(LastReadPointer & 0xFFFF, 4) +
                            " new=" + std::to_string(RawReport.size()) + " #####################");
        return true;
    };
    // Checked before any byte is taken, so nothing is read that is not there.
    if (trailerBad()) return false;
    const std::uint32_t L = static_cast<std::uint8_t>(RawReport[1]);
    // n - 3 is the room that one report has besides its leading byte, the L byte and the final
    // byte. For n = 129 an L of up to 126 fits, and n - 10 = 119 bytes are kept, which leaves out
    // the 8 pointer bytes.
    if (L <= n - 3) {
        // L and the stream area; a short report still keeps its L byte.
        Report = RawReport.substr(1, n >= 11 ? n - 10 : 1);
    } else {
        Log(LogId, "####   HIDReadReport: read more than one report usb_len=" + std::to_string(L) + "(0x" +
                       IntToHexText(static_cast<std::int32_t>(L), 2) + ")");
        // Each piece loses its leading and final byte. For L = 200 and n = 129 the first piece has
        // 127 bytes and the second brings the total to 254, which ends the loop. If a later read
        // fails or is empty, the pieces collected so far are dropped.
        Report = RawReport.substr(1, n - 2);
        while (Report.size() < L) {
            if (!HIDReadOneReport(n) || n == 0) return false;
            if (trailerBad()) return false;
            Report += RawReport.substr(1, n - 2);
        }
        // Cuts off the 8 pointer bytes but leaves at least one byte, so that Report[0] and
        // Report.size() - 1 stay valid below.
        Report.resize(std::max<std::size_t>(Report.size(), 9) - 8);
        Log(LogId, "#### counter cleared, data=" + BufferToHex(Report));
    }
    // The device's pointers stand in the last 8 bytes before the final one of a whole report.
    if (RawReport.size() >= 128) {
        const std::uint32_t writePointer = BigEndian32(RawReport, 120);
        const std::uint32_t readPointer = BigEndian32(RawReport, 124);
        // The read pointer minus this report's stream bytes should be the previous read pointer,
        // counted in 16 bits. After FFF0, a report with L = 28 and pointer 0004 fits: 4 - 20 wraps
        // to FFF0. A mismatch is logged at most, and the data are still used.
        const std::int32_t expected = static_cast<std::int32_t>((readPointer - (L - 8)) & 0xFFFF);
        if (LastReadPointer != -1 && expected != LastReadPointer && LowLevelLog)
            Log(LogId, "################### unexpected counter! old=" + IntToHexText(LastReadPointer, 4) +
                           " neu=" + IntToHexText(static_cast<std::int32_t>(readPointer), 8) +
                           " #####################");
        LastReadPointer = static_cast<std::int32_t>(readPointer & 0xFFFF);
        if (LowLevelLog)
            Log(LogId, "####   HIDReadReport: Schreibzeiger/Lesezeiger: " +
                           IntToHexText(static_cast<std::int32_t>(writePointer), 8) + " " +
                           IntToHexText(static_cast<std::int32_t>(readPointer), 8));
    }
    // L below 8 (an all-zero report) carries no stream bytes.
    const std::size_t count = std::min<std::size_t>(L >= 8 ? L - 8 : 0, Report.size() - 1);
    // Replaces L with the true stream count. It fits one byte, as L is at most 255 and the count
    // thus at most 247.
    Report[0] = static_cast<char>(count);
    Report.resize(1 + count);
    // The base class gets the stream without the count byte; HIDReadData takes its copy from
    // Report instead.
    if (count > 0) WriteBinaryData(std::string_view(Report).substr(1), count);
    return true;
}

// A zero byte goes in front of the chunk, and both leave in one write. A short write is a failure
// even if the library reports success. Without a device there is no handle to ask for an error, so
// the number 19 is recorded.
bool TOVN_UsbDevice::HIDWriteReport(const std::string& Chunk) {
    std::string buffer(1, '\0');
    buffer += Chunk;
    int written = 0;
    const bool ok = HIDDevice && HIDDevice->Write(buffer, static_cast<int>(buffer.size()), written);
    if (!ok || written < static_cast<int>(buffer.size())) {
        const int n = HIDDevice ? HIDDevice->GetLastError() : 19;
        SetOSError(n, "HIDWriteReport: Write(" + CommandToHex(Chunk) + ")  failed");
        LogError(LogId, "### " + GetErrorText() + " ###");
        if (ok)
            LogError(LogId, "BytesToWrite=" + std::to_string(buffer.size()) +
                                ", BytesWritten=" + std::to_string(written));
        return false;
    }
    if (LowLevelLog) Log(LogId, "#### HIDWriteReport: --> " + CommandToHex(Chunk));
    return true;
}

bool TOVN_UsbDevice::HIDWrite(const std::string& Command) {
    if (LowLevelLog) Log(LogId, "#### HIDWrite: " + CommandToHex(Command) + " ###");
    // The lower bound of 1 keeps the loop moving: with a size of 0, erase would remove nothing and
    // the loop would not end.
    const std::size_t size = static_cast<std::size_t>(std::max(HIDWriteSize, 1));
    // Overwrites whatever a failed earlier write left unsent, so an old remainder is not mixed
    // into the new command.
    ToolsWritePending = THIDThread::BuildFrame(Command, HIDWriteSize);
    while (!ToolsWritePending.empty()) {
        if (!HIDWriteReport(ToolsWritePending.substr(0, size))) {
            LogError(LogId, "#### HIDWrite failed: " + CommandToHex(Command));
            return false;
        }
        ToolsWritePending.erase(0, size);
    }
    Log(LogId, "{" + BufferToHex(ToolsWritePending) + "}");
    return true;
}

// Collects up to Count bytes across reports. With Count = 10, 4 bytes carried over and a next
// report of 20 stream bytes, 6 are taken and 14 wait in ToolsReport for the next call. If a report
// cannot be read, Data stays shorter than asked, so the caller must check its size.
void TOVN_UsbDevice::HIDReadData(std::string& Data, std::uint8_t Count) {
    Data.clear();
    std::size_t wanted = Count;
    // Configuration replies can span reports: what the last read did not ask
    // for comes first now.
    const std::size_t carried = std::min(wanted, ToolsReport.size());
    Data = ToolsReport.substr(0, carried);
    ToolsReport.erase(0, carried);
    wanted -= carried;
    while (wanted > 0) {
        std::string report;
        if (!HIDReadReport(report)) break;
        // Drops the count byte that HIDReadReport puts in front. A report without stream bytes
        // adds nothing, and the loop reads on.
        const std::string stream = report.substr(1);
        if (stream.size() > wanted) {
            Data += stream.substr(0, wanted);
            ToolsReport += stream.substr(wanted);
            break;
        }
        Data += stream;
        wanted -= stream.size();
    }
}

// ---------------------------------------------------------------- called by the CDC thread

void TOVN_UsbDevice::SetLoginState(TOVN_UsbLoginState state) {
    // The exchange compares and sets in one step, so a repeated call with the same state writes no
    // second log line.
    if (LoginState.exchange(state) != state)
        Log(LogId, "TOVN_UsbDevice.SetLoginState " + UsbLoginStateToText(state));
}

void TOVN_UsbDevice::SetResetCmdSet() {
    if (!ResetCmdSent.exchange(true)) Log(LogId, "TOVN_UsbDevice.SetResetCmdSet");
}

void TOVN_UsbDevice::SetBufferOverflow() {
    BufferOverflow = true;
    LogError(LogId, "TOVN_UsbDevice.SetBufferOverflow");
}

void TOVN_UsbDevice::SetTooManyUsers() {
    TooManyUsers = true;
    LogError(LogId, "TOVN_UsbDevice.SetTooManyUsers");
}

// From now on this device may join a thread that already serves its counter, and closing it leaves
// that thread to the other users.
void TOVN_UsbDevice::SetMultiUSB() {
    if (!MultiUSB.exchange(true)) Log(LogId, "TOVN_UsbDevice.SetMultiUSB");
}

// With RepeatPosition back at 0, the next CDCOpen no longer asks for a reconnect but starts
// afresh.
void TOVN_UsbDevice::SetDeviceResetted() {
    Log(LogId, "TOVN_UsbDevice.SetDeviceResetted: " + ToString());
    RepeatPosition = 0;
    Reconnected = false;
    DeviceResetted = true;
}

void TOVN_UsbDevice::SetReconnectFailed(bool deviceRestarted, bool bufferCleared) {
    LogError(LogId, std::string("TOVN_UsbDevice.SetReconnectFailed deviceRestarted=") +
                        TrueFalse(deviceRestarted) + ", bufferCleared=" + TrueFalse(bufferCleared));
    SetError(OVN_Err_Reconnected,
             deviceRestarted ? "Data lost! Device restarted" : "Data lost! Data transfer restarted");
    LogError(LogId, "TOVN_UsbDevice.SetReconnectFailed: OVN_Err_Reconnected=" + GetErrorText());
    // If the buffer was not cleared, bytes from before the interruption may still be in it, so the
    // ring is told about the loss as well.
    if (!bufferCleared) ReceiveBuffer->SetReceivedDataIgnored();
}

// Only the read constant follows this device's setting; the other three values are fixed. A null
// handle changes nothing and gives false, which allows a call while no USB handle exists.
bool TOVN_UsbDevice::SetTimeouts(TOVN_LibUsbDeviceCDC* handle) {
    if (handle == nullptr) return false;
    handle->ReadTimeoutMultiplier = 0;
    handle->ReadTimeoutConstant = ReadTimeoutMs;
    handle->WriteTimeoutMultiplier = 20;
    handle->WriteTimeoutConstant = 0;
    Log(LogId, "TOVN_UsbDevice Read Timeouts: ReadTimeoutMultiplier=0, ReadTimeoutConstant=" +
                   std::to_string(ReadTimeoutMs.load()));
    Log(LogId, "TOVN_UsbDevice Write Timeouts: WriteTimeoutMultiplier=20, WriteTimeoutConstant=0");
    return true;
}

// ---------------------------------------------------------------- thread list

TOVN_UsbThreadList& UsbThreadList() {
    // Built once on the first call, and the language guards that step against several threads at
    // once. A single list for the process is what lets device objects find each other's threads.
    static TOVN_UsbThreadList list;
    return list;
}

TOVN_UsbThreadApi* TOVN_UsbThreadList::GetThread(TOVN_UsbDevice* device, bool IsReconnected,
                                                 bool CreateSuspended) {
    TOVN_UsbThreadFactory factory;
    {
        std::lock_guard<std::mutex> guard(FLock);
        for (TOVN_UsbThreadApi* thread : FThreads) {
            // A terminated thread can stay listed until it is removed, so it is passed over and a
            // new one may be created beside it.
            if (thread->IsTerminated() || !thread->HasDevice(device)) continue;
            if (!device->MultiUSB) return nullptr;
            thread->AddDevice(device);
            return thread;
        }
        // Copied under the lock, so that SetFactory can replace the original while the copy is
        // being called.
        factory = FFactory;
    }
    if (!factory) {
        LogError(device->LogId, "TOVN_UsbThreadList.GetThread: no CDC thread available");
        return nullptr;
    }
    // Created outside the lock: the new thread opens the device, which takes a while.
    TOVN_UsbThreadApi* thread = factory(device, IsReconnected, CreateSuspended).release();
    if (thread == nullptr) return nullptr;
    std::lock_guard<std::mutex> guard(FLock);
    // The list holds plain pointers and deletes nothing. After the release the device that owns
    // the thread must call RemoveThread and then delete it.
    FThreads.push_back(thread);
    return thread;
}

// The first thread that knows the device decides, and its USB state is the answer. Without such a
// thread the result is false.
bool TOVN_UsbThreadList::CheckThread(TOVN_UsbDevice* device) {
    std::lock_guard<std::mutex> guard(FLock);
    for (TOVN_UsbThreadApi* thread : FThreads) {
        if (!thread->HasDevice(device)) continue;
        Log(device->LogId, "TOVN_UsbThreadList.CheckThread HasDevice");
        return thread->GetUSBOpened();
    }
    return false;
}

// Takes the thread off the list without deleting it. A thread that is not listed is ignored.
void TOVN_UsbThreadList::RemoveThread(TOVN_UsbThreadApi* thread) {
    std::lock_guard<std::mutex> guard(FLock);
    for (auto it = FThreads.rbegin(); it != FThreads.rend(); ++it) {
        if (*it != thread) continue;
        // erase needs a forward iterator, and base() of a reverse iterator points one past its
        // element. Stepping on by one makes up for that: in A, B, C with the match at C,
        // next(it).base() points to C.
        FThreads.erase(std::next(it).base());
        return;
    }
}

bool TOVN_UsbThreadList::IsEmpty() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FThreads.empty();
}

std::size_t TOVN_UsbThreadList::Count() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FThreads.size();
}

// Needed before the first CDC open, since GetThread returns null without a factory. A later change
// affects only threads created after it.
void TOVN_UsbThreadList::SetFactory(TOVN_UsbThreadFactory factory) {
    std::lock_guard<std::mutex> guard(FLock);
    FFactory = std::move(factory);
}
