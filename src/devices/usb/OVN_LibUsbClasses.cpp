/*
 * Finds a counter by vendor id, product id and serial number and gives it a byte interface, over
 * bulk endpoints for CDC devices and over interrupt and control transfers for HID devices.
 * Construction does the whole setup (search, open, claim, endpoint check) and throws ELibUsb when
 * a step fails; afterwards Read and Write report failure by their result, FLastError and
 * ErrorText. The CDC path is synchronous. The HID path submits a transfer, handles events until
 * its callback has run and keeps surplus bytes for the next read, with FLock guarding what the
 * callback shares with the reader.
 */
#include "devices/usb/OVN_LibUsbClasses.h"

#include "core/LogUnit.h"
#include "core/OVN_TransferUtils.h"
#include "core/OVN_Utils.h"

#include <algorithm>
#include <chrono>

namespace {

struct TSupportedUsbId {
    std::uint16_t VID;
    std::uint16_t PID;
    enum TKind { HID, ColdfireCDC, ESP } Kind;
};

// The only list of known ids; the kind decides more than the name, since for example 303A:4001 as
// ESP also gets a different bulk output endpoint.
constexpr std::array<TSupportedUsbId, 6> CSupportedUsbIds{{
    {0xC1CA, 0x0003, TSupportedUsbId::HID},
    {0xC1CA, 0x0004, TSupportedUsbId::HID},
    {0x16D0, 0x0611, TSupportedUsbId::HID},
    {0x16D0, 0x0610, TSupportedUsbId::ColdfireCDC},
    {0x16D0, 0x0612, TSupportedUsbId::ESP},
    {0x303A, 0x4001, TSupportedUsbId::ESP},
}};

// All three values must match, so a known pair asked for under another kind gives false: 16D0:0610
// is ColdfireCDC and not HID.
bool IsKind(std::uint16_t vid, std::uint16_t pid, TSupportedUsbId::TKind kind) {
    return std::any_of(CSupportedUsbIds.begin(), CSupportedUsbIds.end(), [&](const TSupportedUsbId& id) {
        return id.VID == vid && id.PID == pid && id.Kind == kind;
    });
}

std::string Hex4(std::uint16_t value) {
    return IntToHexText(value, 4);
}

std::string IdText(std::uint16_t vid, std::uint16_t pid, const std::string& serial) {
    return "VID=" + Hex4(vid) + ", PID=" + Hex4(pid) + ", Serialnumber=" + serial;
}

// Logs the line that must come before the base class starts searching.
int LogFirst(int logId, const std::string& text) {
    Log(logId, text);
    return logId;
}

} // namespace

bool OVN_IsHIDDevice(std::uint16_t VID, std::uint16_t PID) {
    return IsKind(VID, PID, TSupportedUsbId::HID);
}

bool OVN_IsColdfireCDCDevice(std::uint16_t VID, std::uint16_t PID) {
    return IsKind(VID, PID, TSupportedUsbId::ColdfireCDC);
}

bool OVN_IsESPDevice(std::uint16_t VID, std::uint16_t PID) {
    return IsKind(VID, PID, TSupportedUsbId::ESP);
}

bool OVN_IsSupportedUsbDevice(std::uint16_t VID, std::uint16_t PID) {
    return OVN_IsHIDDevice(VID, PID) || OVN_IsColdfireCDCDevice(VID, PID) || OVN_IsESPDevice(VID, PID);
}

// Returns how many devices match and hands the first one over opened, if the caller wants it. Any
// failing step throws, even when a match was already found. A return of 0 therefore means that the
// search was completed without a match.
int OVN_FindUsbDevices(IUsbBackend& backend, std::uint16_t VID, std::uint16_t PID, const std::string& serial,
                       std::unique_ptr<IUsbHandle>* first) {
    auto fail = [](int code, const std::string& operation) {
        throw ELibUsb(code, operation + ": " + UsbErrorName(code));
    };
    int r = backend.Init();
    if (r < 0) fail(r, "Init");
    std::vector<TUsbDeviceEntry> list;
    r = backend.GetDeviceList(list);
    if (r < 0) fail(r, "GetDeviceList");
    // One walk, no retry; a candidate is opened only to read its serial string.
    int count = 0;
    for (const TUsbDeviceEntry& entry : list) {
        if (entry.VID != VID || entry.PID != PID) continue;
        std::unique_ptr<IUsbHandle> handle;
        r = backend.Open(entry, handle);
        if (r < 0) fail(r, "Open");
        std::string text;
        r = handle->GetStringAscii(entry.SerialIndex, text);
        if (r < 0) fail(r, "GetString");
        if (text != serial) continue;
        ++count;
        // Only the earliest match is kept. Later ones are still counted, so the caller can detect
        // duplicates, and are closed at the end of their pass.
        if (first != nullptr && !*first) *first = std::move(handle);
    }
    return count;
}

// ---------------------------------------------------------------- TOVN_LibUsbBase

void TOVN_LibUsbBase::SetError(int Code, const std::string& Prefix) {
    // The code is stored even when it is not an error; only negative codes produce a text and a
    // log line.
    FLastError = Code;
    if (Code < 0) {
        ErrorText = UsbErrorName(Code);
        LogError(LogId, Prefix + ErrorText);
    } else {
        ErrorText.clear();
    }
}

void TOVN_LibUsbBase::SetDefaultTimeouts() {
    ReadTimeoutMultiplier = 0;
    ReadTimeoutConstant = 1;
    WriteTimeoutMultiplier = 20;
    WriteTimeoutConstant = 0;
}

// ---------------------------------------------------------------- TOVN_LibUsbDevice

TOVN_LibUsbDevice::TOVN_LibUsbDevice(int LogId, std::uint16_t VID, std::uint16_t PID,
                                     const std::string& SerialNumber, IUsbBackend& Backend)
    : TOVN_LibUsbBase(LogId), Context(Backend) {
    Log(LogId, "TOVN_LibUsbDevice.Create: " + IdText(VID, PID, SerialNumber));
    // Holds the open device until the count has been checked; if one of the checks below throws,
    // it is closed automatically.
    std::unique_ptr<IUsbHandle> found;
    const int count = OVN_FindUsbDevices(Context, VID, PID, SerialNumber, &found);
    const std::string args = "(" + Hex4(VID) + ", " + Hex4(PID) + ", " + SerialNumber + ")";
    if (count == 0) {
        LogError(LogId, "TOVN_LibUsbDevice.Create " + args + " device not found");
        SetError(UsbErrNoDevice, "TOVN_LibUsbDevice.Create: ");
        throw ELibUsb(UsbErrNoDevice, "LibUsb: OVN_USB device not found.: " + UsbErrorName(UsbErrNoDevice));
    }
    if (count > 1) {
        LogError(LogId, "TOVN_LibUsbDevice.Create " + args +
                            " more than one device found: " + std::to_string(count));
        throw ELibUsb(UsbErrOther, "LibUsb: More than one OVN_USB device found.");
    }
    Device = std::move(found);
    // The parameters hide the members of the same name, hence this->.
    this->VID = VID;
    this->PID = PID;
    this->SerialNumber = SerialNumber;
    SetDefaultTimeouts();
}

TOVN_LibUsbDevice::~TOVN_LibUsbDevice() {
    Log(LogId, "TOVN_LibUsbDevice.Destroy: " + IdText(VID, PID, SerialNumber));
    // Destructors of derived classes have run by now, so their interface is released before the
    // device closes.
    Device.reset();
}

void TOVN_LibUsbDevice::ResetDevice() {
    const int r = Device->ResetDevice();
    if (r < 0) throw ELibUsb(r, "ResetDevice: " + UsbErrorName(r));
}

void TOVN_LibUsbDevice::Fail(int code, const std::string& operation) {
    throw ELibUsb(code, operation + ": " + UsbErrorName(code));
}

// Tries a plain claim first and detaches a kernel driver only if that fails and a driver is really
// attached. If none is, the error of the first claim is the one reported. Alternate setting 0 is
// then selected, so the interface starts from a known state.
void TOVN_LibUsbDevice::ClaimInterface(int iface) {
    int r = Device->ClaimInterface(iface);
    if (r < 0) {
        if (Device->KernelDriverActive(iface) != 1) Fail(r, "ClaimInterface");
        const int d = Device->DetachKernelDriver(iface);
        if (d < 0) Fail(d, "DetachKernelDriver");
        r = Device->ClaimInterface(iface);
        if (r < 0) Fail(r, "ClaimInterface");
    }
    r = Device->SetAltSetting(iface, 0);
    if (r < 0) Fail(r, "SetInterfaceAltSetting");
}

// Checked during construction, so a device without the expected endpoint fails there and not at
// the first transfer.
void TOVN_LibUsbDevice::RequireEndpoint(int iface, std::uint8_t endpoint) {
    const int r = Device->FindEndpoint(iface, endpoint);
    if (r < 0) Fail(r, "Endpoint " + IntToHexText(endpoint, 2));
}

// ---------------------------------------------------------------- TOVN_LibUsbDeviceCDC

TOVN_LibUsbDeviceCDC::TOVN_LibUsbDeviceCDC(int LogId, std::uint16_t VID, std::uint16_t PID,
                                           const std::string& SerialNumber, IUsbBackend& Backend)
    : TOVN_LibUsbDevice(LogFirst(LogId, "TOVN_LibUsbDeviceCDC.Create: " + IdText(VID, PID, SerialNumber)),
                        VID, PID, SerialNumber, Backend) {
    int config = 0;
    int r = Device->GetConfiguration(config);
    if (r < 0) Fail(r, "GetConfiguration");
    // Set only when it differs, because libusb turns setting the active configuration again into a
    // light reset of the device.
    if (config != 1) {
        r = Device->SetConfiguration(1);
        if (r < 0) Fail(r, "SetConfiguration");
    }
    ClaimInterface(Interface);
    // Tells the destructor that there is an interface to release.
    FInterfaceClaimed = true;
    // The output endpoint depends on the device family, the input endpoint does not.
    BulkOut = OVN_IsESPDevice(VID, PID) ? 0x02 : 0x03;
    RequireEndpoint(Interface, BulkIn);
    RequireEndpoint(Interface, BulkOut);
    SetDefaultTimeouts();
    Log(LogId, "LTOVN_LibUsbDeviceCDC.Created: Serialnumber=" + SerialNumber);
}

TOVN_LibUsbDeviceCDC::~TOVN_LibUsbDeviceCDC() {
    Log(LogId, "TOVN_LibUsbDeviceCDC.Destroy OVN_CDC " + IdText(VID, PID, SerialNumber));
    if (!Device) return;
    // The reset makes the counter drop and re-enumerate its USB connection.
    Log(LogId, "LibUsb Destroy -> reset");
    // An exception must not leave a destructor, so a failed reset is logged and the release below
    // still takes place.
    try {
        ResetDevice();
    } catch (const ELibUsb& e) {
        LogException(LogId, "TOVN_LibUsbDeviceCDC.Destroy reset failed", e);
    }
    if (FInterfaceClaimed) {
        const int r = Device->ReleaseInterface(Interface);
        // Not found is no error here: after the reset the interface may no longer count as
        // claimed.
        if (r < 0 && r != UsbErrNotFound)
            LogError(LogId, "TOVN_LibUsbDeviceCDC.Destroy OVN_CDC Exception (ELibUsb): ReleaseInterface: " +
                                UsbErrorName(r));
    }
}

// Returns true also when the time ran out, with whatever arrived until then. Callers must go by
// Transferred, which may be 0, and can tell a time-out by FLastError.
bool TOVN_LibUsbDeviceCDC::Read(std::span<std::uint8_t> Buffer, int Count, std::uint32_t& Transferred) {
    Transferred = 0;
    // Limits the count to the buffer: 100 wanted with a buffer of 64 gives 64, a negative count
    // gives 0. The inner limit keeps the size within int.
    Count = std::clamp<int>(Count, 0, static_cast<int>(std::min<std::size_t>(Buffer.size(), 0x7FFFFFFF)));
    int transferred = 0;
    const int r = Device->BulkTransfer(BulkIn, Buffer.data(), Count, transferred,
                                       GetReadTimeout(static_cast<std::uint32_t>(Count)));
    transferred = std::clamp(transferred, 0, Count);
    if (r == UsbErrTimeout) {
        // Nothing arrived in time: the ordinary case, not worth a line.
        FLastError = r;
        ErrorText.clear();
        Transferred = static_cast<std::uint32_t>(transferred);
        return true;
    }
    SetError(r, "LibUsbDeviceCDC.READ: ");
    // On a real error Transferred stays 0, even if some bytes came in before it.
    if (r < 0) return false;
    Transferred = static_cast<std::uint32_t>(transferred);
    return true;
}

bool TOVN_LibUsbDeviceCDC::Write(const std::string& Data, int Count, std::uint32_t& Transferred) {
    Transferred = 0;
    Count = std::clamp<int>(Count, 0, static_cast<int>(std::min<std::size_t>(Data.size(), 0x7FFFFFFF)));
    // A copy is needed because the transfer takes a pointer to writable bytes.
    std::string out = Data.substr(0, static_cast<std::size_t>(Count));
    int transferred = 0;
    const int r = Device->BulkTransfer(BulkOut, reinterpret_cast<std::uint8_t*>(out.data()), Count,
                                       transferred, GetWriteTimeout(static_cast<std::uint32_t>(Count)));
    SetError(r, "LibUsbDeviceCDC.WRITE: ");
    // A time-out is logged by SetError but still returns true, so the caller has to compare
    // Transferred with Count to notice a partial write.
    if (r < 0 && r != UsbErrTimeout) return false;
    Transferred = static_cast<std::uint32_t>(std::clamp(transferred, 0, Count));
    return true;
}

// ---------------------------------------------------------------- TOVN_LibUsbDeviceHID

TOVN_LibUsbDeviceHID::TOVN_LibUsbDeviceHID(int LogId, std::uint16_t VID, std::uint16_t PID,
                                           const std::string& SerialNumber, IUsbBackend& Backend)
    : TOVN_LibUsbDevice(LogId, VID, PID, SerialNumber, Backend) {
    // One byte for the report id and 128 bytes of data.
    InputReportLength = 129;
    OutputReportLength = 129;
    ClaimInterface(Interface);
    FInterfaceClaimed = true;
    RequireEndpoint(Interface, InterruptIn);
}

TOVN_LibUsbDeviceHID::~TOVN_LibUsbDeviceHID() {
    Log(LogId, "LibUsb Destroy OVN_HID " + IdText(VID, PID, SerialNumber));
    // Has to come first: the running transfer uses Buffer and calls back into this object, and
    // Device is still needed to cancel it.
    DrainTransfer();
    if (FInterfaceClaimed && Device) {
        const int r = Device->ReleaseInterface(Interface);
        if (r < 0 && r != UsbErrNotFound)
            LogError(LogId,
                     "LibUsb Destroy OVN_HID Exception (ELibUsb): ReleaseInterface: " + UsbErrorName(r));
    }
}

// Only requests the end. A thread waiting in hid_read comes back once the cancelled transfer has
// reported through read_callback.
void TOVN_LibUsbDeviceHID::CancelTransfer() {
    if (Device) Device->CancelTransfer();
}

void TOVN_LibUsbDeviceHID::DrainTransfer() {
    // The library writes into Buffer and calls back into this object until the
    // transfer has completed: it must not outlive us.
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (!FInFlight) return;
    }
    Device->CancelTransfer();
    // At most 100 rounds of 100 ms, so a transfer that does not complete delays the caller by
    // about ten seconds.
    for (int round = 0; round < 100; ++round) {
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (!FInFlight) return;
            // A flag left over from an earlier completion would make HandleEvents return at once.
            FEventDone = 0;
        }
        // Called without FLock, since it may run read_callback on this very thread, and that takes
        // the lock.
        Context.HandleEvents(100, &FEventDone);
    }
    LogError(LogId, "LibUsb Destroy OVN_HID: transfer did not complete");
}

// Runs on whichever thread is handling events. It only stores bytes and state under the lock;
// errors are logged later by ReportCompletion on the reading thread.
void TOVN_LibUsbDeviceHID::read_callback(TUsbTransferStatus status, int actualLength) {
    std::lock_guard<std::mutex> guard(FLock);
    const int received = std::clamp(actualLength, 0, static_cast<int>(Buffer.size()));
    FStatus = status;
    FReceived = received;
    FInFlight = false;
    switch (status) {
    case TUsbTransferStatus::Completed:
        Pending.append(reinterpret_cast<const char*>(Buffer.data()), static_cast<std::size_t>(received));
        TransferCompleted = true;
        break;
    // An overflow that brought bytes counts as completed and its bytes are kept; with 0 bytes it
    // counts as cancelled.
    case TUsbTransferStatus::Overflow:
        Pending.append(reinterpret_cast<const char*>(Buffer.data()), static_cast<std::size_t>(received));
        if (received == 0)
            TransferCanceled = true;
        else
            TransferCompleted = true;
        break;
    case TUsbTransferStatus::Error:
    case TUsbTransferStatus::TimedOut:
    case TUsbTransferStatus::Cancelled:
    case TUsbTransferStatus::NoDevice:
    case TUsbTransferStatus::Stall:
        TransferCanceled = true;
        break;
    }
    // Ends the HandleEvents call that waits on this flag.
    FEventDone = 1;
}

// Turns the stored transfer status into FLastError and log lines. The values are copied under the
// lock first, so logging does not hold up the callback. A completed transfer changes nothing.
void TOVN_LibUsbDeviceHID::ReportCompletion() {
    TUsbTransferStatus status;
    int received;
    std::string bytes;
    {
        std::lock_guard<std::mutex> guard(FLock);
        status = FStatus;
        received = FReceived;
        bytes.assign(reinterpret_cast<const char*>(Buffer.data()), static_cast<std::size_t>(received));
    }
    switch (status) {
    case TUsbTransferStatus::Completed:
        break;
    case TUsbTransferStatus::Overflow:
        LogError(LogId, "read_callback TRANSFER_OVERFLOW received(" + std::to_string(received) +
                            ")=" + BufferToHex(bytes));
        SetError(UsbErrOverflow, "read_callback(LIBUSB_TRANSFER_OVERFLOW): ");
        break;
    case TUsbTransferStatus::Error:
        SetError(UsbErrIO, "read_callback(LIBUSB_TRANSFER_ERROR): ");
        break;
    // The time-out keeps a code of its own because Read treats it as success.
    case TUsbTransferStatus::TimedOut:
        SetError(UsbErrTimeout, "read_callback(LIBUSB_TRANSFER_TIMED_OUT): ");
        break;
    case TUsbTransferStatus::Cancelled:
        SetError(UsbErrIO, "read_callback(LIBUSB_TRANSFER_CANCELLED): ");
        break;
    case TUsbTransferStatus::NoDevice:
        SetError(UsbErrNoDevice, "read_callback(LIBUSB_TRANSFER_NO_DEVICE): ");
        break;
    case TUsbTransferStatus::Stall:
        SetError(UsbErrIO, "read_callback(unknown transfer code: 4): ");
        break;
    }
}

// Returns up to Count bytes, or a negative code. Stored bytes are used alone if they suffice;
// otherwise exactly one transfer is made. With 10 bytes stored, Count 128 and a report of 128, it
// returns 128 and keeps 10. A Count of 0 returns 0 without a transfer.
int TOVN_LibUsbDeviceHID::hid_read(std::string& Data, int Count) {
    Data.clear();
    Count = std::max(Count, 0);
    {
        std::lock_guard<std::mutex> guard(FLock);
        if (Pending.size() >= static_cast<std::size_t>(Count)) {
            Data = Pending.substr(0, static_cast<std::size_t>(Count));
            Pending.erase(0, static_cast<std::size_t>(Count));
            return Count;
        }
        TransferCanceled = false;
        TransferCompleted = false;
        FEventDone = 0;
        // Set before submitting, because the callback may clear it before the submit call returns.
        FInFlight = true;
    }
    int r = Device->SubmitInterruptIn(InterruptIn, Buffer.data(), static_cast<int>(Buffer.size()),
                                      TransferTimeoutMs,
                                      [this](TUsbTransferStatus status, int n) { read_callback(status, n); });
    // No callback follows a failed submit, so the flag is taken back here; otherwise DrainTransfer
    // would wait for nothing.
    if (r < 0) {
        std::lock_guard<std::mutex> guard(FLock);
        FInFlight = false;
    }
    // Success also resets FLastError to 0, which the test before ReportCompletion relies on.
    SetError(r, "libusb_submit_transfer: ");
    if (r < 0) return r;

    // Several threads share the context, so events are handled only until our
    // own transfer has completed. A transfer that outstays its own time-out by
    // far is cancelled; the library then still completes it.
    const auto start = std::chrono::steady_clock::now();
    bool cancelled = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (TransferCompleted || TransferCanceled) break;
        }
        if (!cancelled &&
            std::chrono::steady_clock::now() - start > std::chrono::milliseconds(3 * TransferTimeoutMs)) {
            Device->CancelTransfer();
            cancelled = true;
        }
        // Short slices let the loop look again at its flags and the time limit, also when another
        // thread handled our completion.
        r = Context.HandleEvents(100, &FEventDone);
        if (r == UsbErrInterrupted || r == UsbErrOverflow || r == UsbErrBusy) {
            Log(LogId, "libusb_handle_events: ignore error=" + std::to_string(r));
            FLastError = 0;
        } else if (r < 0) {
            FLastError = r;
            ErrorText = UsbErrorName(r);
            LogError(LogId, "libusb_handle_events: FLastError=" + std::to_string(r));
            {
                std::lock_guard<std::mutex> guard(FLock);
                TransferCanceled = true;
            }
            // Our transfer is still with the library; end it before Buffer is reused.
            DrainTransfer();
            break;
        }
    }
    bool canceled;
    {
        std::lock_guard<std::mutex> guard(FLock);
        canceled = TransferCanceled;
    }
    // An event error already stored in FLastError is kept and not replaced by the transfer's
    // status.
    if (FLastError == 0) ReportCompletion();
    if (canceled) {
        LogError(LogId, "hid_read.TransferCanceled: FLastError=" + std::to_string(FLastError));
        // Falls back to UsbErrIO so that a cancelled read gives a negative result even without a
        // stored code.
        return FLastError < 0 ? FLastError : UsbErrIO;
    }
    std::lock_guard<std::mutex> guard(FLock);
    const std::size_t n = std::min(Pending.size(), static_cast<std::size_t>(Count));
    Data = Pending.substr(0, n);
    Pending.erase(0, n);
    return static_cast<int>(n);
}

// Collects pieces from hid_read until BytesToRead is reached, an empty piece arrives or an error
// occurs. For 129 bytes it starts with the id byte and asks for 128; if 64 come, BytesRead is 65
// and the next call asks for the other 64. A time-out returns true, with the bytes collected so
// far.
bool TOVN_LibUsbDeviceHID::Read(std::string& Data, int BytesToRead, std::uint32_t& BytesRead) {
    Log(LogId, "LibUsbDeviceHID.Read BytesToRead=" + std::to_string(BytesToRead));
    Data.assign(1, '\0'); // the report id, which the library does not deliver
    BytesRead = 1;
    int Remaining = BytesToRead - 1;
    std::string piece;
    int d = hid_read(piece, Remaining);
    bool result;
    for (;;) {
        Log(LogId, "LibUsbDeviceHID.Read hid_read liefert anz=" + std::to_string(d));
        if (d < 0) {
            SetError(d, "LibUsbDeviceHID.READ: ");
            // A count of 1 means only the id byte put in above, so the caller gets an empty
            // result. Data that did arrive is kept.
            if (BytesRead == 1) {
                BytesRead = 0;
                Data.clear();
            }
            // SetError has just stored d, so this tests the current failure.
            result = FLastError == UsbErrTimeout;
            break;
        }
        // Also the way out for BytesToRead of 1 or less, where nothing remains to be read.
        if (d == 0) {
            if (BytesRead == 1) {
                BytesRead = 0;
                Data.clear();
            }
            result = true;
            break;
        }
        BytesRead += static_cast<std::uint32_t>(d);
        Data += piece;
        if (BytesRead >= static_cast<std::uint32_t>(std::max(BytesToRead, 0))) {
            SetError(0, "");
            result = true;
            break;
        }
        Remaining -= d;
        d = hid_read(piece, Remaining);
    }
    Log(LogId, "LibUsbDeviceHID.Read liefert: " + BufferToHex(Data));
    return result;
}

// Sends the report by a control transfer. Data must begin with the report id; BytesWritten counts
// that byte even when it is not sent.
bool TOVN_LibUsbDeviceHID::Write(const std::string& Data, int Count, int& BytesWritten) {
    BytesWritten = 0;
    // The length field of a control transfer has 16 bits, hence the upper limit.
    Count = std::clamp<int>(Count, 0, static_cast<int>(std::min<std::size_t>(Data.size(), 0xFFFF)));
    if (Count == 0) {
        SetError(UsbErrInvalidParam, "libusb_control_transfer: ");
        return false;
    }
    const auto reportId = static_cast<std::uint8_t>(Data[0]);
    // Report id 0 means "no id": the library's SET_REPORT then carries the data alone.
    std::string out = reportId == 0 ? Data.substr(1, static_cast<std::size_t>(Count - 1))
                                    : Data.substr(0, static_cast<std::size_t>(Count));
    // The value carries the report type in its high byte and the id in its low byte: id 3 gives
    // 0x0203.
    const int r = Device->ControlTransfer(0x21, 0x09, static_cast<std::uint16_t>(0x0200 + reportId), 0,
                                          reinterpret_cast<std::uint8_t*>(out.data()),
                                          static_cast<std::uint16_t>(out.size()), TransferTimeoutMs);
    if (r <= 0) {
        SetError(r, "libusb_control_transfer: ");
        return false;
    }
    SetError(0, "");
    // Adds the id byte that was cut off, so a full write of 129 bytes, sent as 128, reports 129.
    BytesWritten = reportId == 0 ? r + 1 : r;
    return true;
}
