/*
 * Keeps lists of devices, with or without ownership, and finds the serial ports and USB counters
 * attached to a Linux computer. Serial ports come from a folder of links and a set of built-in
 * paths, both held in one shared setting behind a lock. The USB search runs a HID half and a CDC
 * half through the same steps: match the attached devices against a table of ids, open each match
 * to read its strings, close it and put a device object into an owning list. A failure at one
 * device or id is logged and the search goes on, so a result can hold devices along with an error
 * text.
 */
#include "devices/OVN_LocalDevice.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "core/LogUnit.h"
#include "devices/usb/OVN_LibUsbClasses.h"
#include "devices/usb/OVN_UsbDevice.h"

// ---------------------------------------------------------------- list

TOVN_LocalDeviceList::TOVN_LocalDeviceList(std::int32_t logId, bool freeObjects)
    : LogId(logId), FOwnsObjects(freeObjects)
{
}

// Ownership of the devices follows freeObjects; with false the list just refers to them. The
// returned pointer owns the list itself in both cases.
std::unique_ptr<TOVN_LocalDeviceList> TOVN_LocalDeviceList::CreateOwning(std::int32_t logId, bool freeObjects)
{
    return std::make_unique<TOVN_LocalDeviceList>(logId, freeObjects);
}

TOVN_LocalDeviceList::~TOVN_LocalDeviceList()
{
    for (TOVN_BaseDevice* device : FItems)
        Release(device);
}

void TOVN_LocalDeviceList::Release(TOVN_BaseDevice* device) const
{
    if (FOwnsObjects)
        delete device;
}

// An owning list takes the device over, so the same pointer must not be added twice or be deleted
// elsewhere.
void TOVN_LocalDeviceList::Add(TOVN_BaseDevice* device) { FItems.push_back(device); }

TOVN_BaseDevice* TOVN_LocalDeviceList::GetItem(std::size_t index) const { return FItems.at(index); }

void TOVN_LocalDeviceList::SetItem(std::size_t index, TOVN_BaseDevice* device)
{
    // Held by reference so that the entry itself is replaced. The comparison comes before the
    // release, as setting the same device again would otherwise delete the one that stays in the
    // list. A bad index throws.
    TOVN_BaseDevice*& slot = FItems.at(index);
    if (slot == device)
        return;
    Release(slot);
    slot = device;
}

TOVN_BaseDevice* TOVN_LocalDeviceList::Extract(std::size_t index)
{
    // The device is not released: whoever calls this becomes responsible for it. Later entries
    // move down by one index.
    TOVN_BaseDevice* device = FItems.at(index);
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(index));
    return device;
}

std::int32_t TOVN_LocalDeviceList::IndexOfDevice(const TOVN_BaseDevice* device) const
{
    // Compares with IsSameDevice and not by pointer, so a different object for the same device is
    // found too. Empty entries are skipped.
    for (std::size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i] != nullptr && FItems[i]->IsSameDevice(device))
            return static_cast<std::int32_t>(i);
    return -1;
}

std::unique_ptr<TOVN_LocalDeviceList> TOVN_LocalDeviceList::ExtractDevicesInUse()
{
    // Stays null when no device is in use, so callers must check before using the result.
    std::unique_ptr<TOVN_LocalDeviceList> inUse;
    // Runs backwards because Extract moves down only the entries behind i, which have been visited
    // already. The new list is therefore in reverse order: with entries 1 and 3 in use it holds 3,
    // then 1. It owns its devices whatever the setting of this list.
    for (std::size_t i = FItems.size(); i-- > 0;) {
        if (FItems[i] == nullptr || !FItems[i]->IsInUse())
            continue;
        if (!inUse)
            inUse = std::make_unique<TOVN_LocalDeviceList>(LogId, true);
        inUse->Add(Extract(i));
    }
    return inUse;
}

// ---------------------------------------------------------------- serial ports

namespace {

// Guards GPlaces. The functions below copy the setting in or out under the lock, so a scan works
// on its own copy and does not hold the lock while it reads folders.
std::mutex GPlacesLock;
TOVN_SerialPortPlaces GPlaces;

bool IsFolder(const std::string& path)
{
    // Follows links, and any failure counts as not being there.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

void OVN_SetSerialPortPlaces(const TOVN_SerialPortPlaces& places)
{
    std::lock_guard<std::mutex> g(GPlacesLock);
    GPlaces = places;
}

TOVN_SerialPortPlaces OVN_GetSerialPortPlaces()
{
    std::lock_guard<std::mutex> g(GPlacesLock);
    return GPlaces;
}

std::vector<std::string> OVN_EnumSerialPorts(std::string& errorText) { return OVN_EnumSerialPorts_Linux(errorText); }

std::vector<std::string> OVN_EnumSerialPorts_Linux(std::string& errorText)
{
    return OVN_EnumSerialPorts_Linux(OVN_GetSerialPortPlaces(), errorText);
}

std::vector<std::string> OVN_EnumSerialPorts_Linux(const TOVN_SerialPortPlaces& places, std::string& errorText)
{
    std::vector<std::string> ports;
    errorText.clear();
    // Without the serial folder there are simply no linked ports, and no error is set. If it
    // exists but the by-path folder in it does not, that is reported.
    if (IsFolder(places.SerialFolder)) {
        // The parts are joined without a separator, and entry names are appended the same way, so
        // the setting must bring its own slashes, including the one at the end.
        const std::string folder = places.SerialFolder + places.ByPathFolder;
        if (DIR* dir = IsFolder(folder) ? ::opendir(folder.c_str()) : nullptr) {
            // Kept in the order the file system lists the entries.
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                const std::string path = folder + name;
                struct stat st {};
                // Looks at the entry itself and not at its target, so links stay in while real
                // folders, among them "." and "..", are left out.
                if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
                    continue;
                std::array<char, 4096> buffer{};
                const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
                // readlink cuts a long target without an error, so a completely filled buffer is
                // treated as too long. An entry that is not a link fails here as well and is
                // skipped.
                if (n < 0 || static_cast<std::size_t>(n) >= buffer.size()) {
                    // errno is saved first, since building the message could change it.
                    const int err = n < 0 ? errno : ENAMETOOLONG;
                    errorText = "Reading link from file " + path + " failed(" + std::to_string(err) +
                                ")=" + std::system_category().message(err);
                    continue;
                }
                // readlink adds no terminating zero, so the length has to come from its result. A
                // relative target is resolved by its text against the folder: "../../ttyUSB0" in
                // "/dev/serial/by-path/" becomes "/dev/ttyUSB0".
                const std::string target(buffer.data(), static_cast<std::size_t>(n));
                ports.push_back(target.starts_with('/')
                                    ? target
                                    : (std::filesystem::path(folder) / target).lexically_normal().string());
            }
            ::closedir(dir);
        } else {
            errorText = "Directory does not exist: " + folder;
        }
    }
    // These come after the linked ports and are not compared with them.
    for (const std::string& port : places.BuiltInPorts)
        if (Exists(port))
            ports.push_back(port);
    return ports;
}

// ---------------------------------------------------------------- USB counters

namespace {

// Name appears in the log line for missing CDC counters and nowhere else, which is why the HID
// table leaves it empty.
struct TKnownCounter {
    std::uint16_t VID;
    std::uint16_t PID;
    const char* Name;
    TOVN_DeviceType Type;
};

constexpr std::array<TKnownCounter, 3> CHidCounters{{
    {0xC1CA, 0x0003, "", OVN_HID},
    {0xC1CA, 0x0004, "", OVN_HID},
    {0x16D0, 0x0611, "", OVN_HID},
}};
// Must have as many entries as the HID table: EnumCounters picks one of the two in a single
// expression, which needs both to have the same type.
constexpr std::array<TKnownCounter, 3> CCdcCounters{{
    {0x16D0, 0x0610, "Coldfire", OVN_CDC},
    {0x16D0, 0x0612, "ESP", OVN_CDC},
    {0x303A, 0x4001, "Espressif", OVN_CDC},
}};

void JoinText(std::string& text, const std::string& part)
{
    text += text.empty() ? part : "; " + part;
}

[[noreturn]] void FailUsb(int code, const std::string& operation)
{
    // The operation name becomes part of the message, and EnumCounters searches for "GetString" in
    // it. Renaming that operation would change which errors are ignored.
    throw ELibUsb(code, operation + ": " + UsbErrorName(code));
}

void EnsureContext(IUsbBackend& backend, std::int32_t logId, const std::string& prefix)
{
    // An existing context is kept, so the version is logged once for each time the library is set
    // up. The result of Init is not looked at here; FindDevices calls Init again and throws if it
    // fails.
    if (backend.IsInitialised())
        return;
    backend.Init();
    const TUsbVersion v = backend.GetVersion();
    Log(logId, prefix + " LibUsb version: " + std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." +
                   std::to_string(v.Micro) + "." + std::to_string(v.Nano));
}

// The attached devices with these ids, in the order of the library's list.
std::vector<TUsbDeviceEntry> FindDevices(IUsbBackend& backend, const TKnownCounter& counter)
{
    int r = backend.Init();
    if (r < 0)
        FailUsb(r, "Init");
    std::vector<TUsbDeviceEntry> all;
    r = backend.GetDeviceList(all);
    if (r < 0)
        FailUsb(r, "GetDeviceList");
    std::vector<TUsbDeviceEntry> found;
    for (const TUsbDeviceEntry& entry : all)
        if (entry.VID == counter.VID && entry.PID == counter.PID)
            found.push_back(entry);
    return found;
}

// Opens the device only to read its strings, and closes it again.
std::unique_ptr<TOVN_UsbDevice> CreateEntry(IUsbBackend& backend, std::int32_t logId, const TKnownCounter& counter,
                                            const TUsbDeviceEntry& entry)
{
    // Closes the device on every way out, including the exceptions thrown by FailUsb.
    std::unique_ptr<IUsbHandle> handle;
    int r = backend.Open(entry, handle);
    if (r < 0)
        FailUsb(r, "Open");
    TOVN_UsbDeviceInfo info;
    info.DeviceType = counter.Type;
    info.VID = counter.VID;
    info.PID = counter.PID;
    // Each pair joins a string index from the descriptor with the field of info that receives the
    // text. The first string that cannot be read abandons the device.
    for (const auto& [index, text] : {std::pair{entry.SerialIndex, &info.SerialNumber},
                                      std::pair{entry.ProductIndex, &info.Product},
                                      std::pair{entry.ManufacturerIndex, &info.Manufacturer}}) {
        r = handle->GetStringAscii(index, *text);
        if (r < 0)
            FailUsb(r, "GetString");
    }
    // Closed before the device object is created, so the two do not hold the counter at the same
    // time.
    handle.reset();
    return std::make_unique<TOVN_UsbDevice>(logId, -1, nullptr, false, info, backend);
}

enum class TUsbKind { HID, CDC };

std::unique_ptr<TOVN_LocalDeviceList> EnumCounters(TUsbKind kind, std::int32_t logId, std::string& errorText,
                                                   IUsbBackend& backend)
{
    const bool cdc = kind == TUsbKind::CDC;
    const std::string prefix = cdc ? "OVN_EnumCDCDevices_Linux" : "OVN_EnumHIDDevices_Linux";
    auto list = std::make_unique<TOVN_LocalDeviceList>(logId, true);
    errorText.clear();
    EnsureContext(backend, logId, prefix);
    for (const TKnownCounter& counter : cdc ? CCdcCounters : CHidCounters) {
        std::vector<TUsbDeviceEntry> found;
        try {
            found = FindDevices(backend, counter);
        } catch (const std::exception& e) {
            // A failed search for one id does not end the loop. In the CDC half the messages add
            // up, while in the HID half the new one replaces the text so far.
            const std::string text = prefix + " FindDevices failed";
            if (cdc)
                JoinText(errorText, text);
            else
                errorText = text;
            LogException(logId, text, e);
            continue;
        }
        if (cdc && found.empty())
            Log(logId, prefix + ": no " + counter.Name + " CDC devices found");
        for (const TUsbDeviceEntry& entry : found) {
            try {
                // The list owns its devices, so the pointer is handed over by release.
                list->Add(CreateEntry(backend, logId, counter, entry).release());
            } catch (const ELibUsb& e) {
                const std::string message = e.what();
                // A device whose strings cannot be read is left out with a log entry alone; the
                // caller's error text does not mention it. All other failures go into that text.
                if (message.find("GetString") != std::string::npos) {
                    LogError(logId, prefix + " ignore ELibUsb: " + message);
                    continue;
                }
                // For CDC counters a refused access gets a fixed text in place of the technical
                // message.
                const std::string text = cdc && e.Code() == UsbErrAccess
                                             ? std::string(OVN_UsbAccessDeniedText)
                                             : prefix + " Exception(" + ExceptionClassName(e) + ") " + message;
                LogError(logId, text);
                JoinText(errorText, text);
            } catch (const std::exception& e) {
                const std::string text = prefix + " Exception(" + ExceptionClassName(e) + ") " + e.what();
                LogError(logId, text);
                JoinText(errorText, text);
            }
        }
    }
    return list;
}

// One half of the USB enumeration; an escaping exception gives an empty list.
std::unique_ptr<TOVN_LocalDeviceList> EnumHalf(TUsbKind kind, std::int32_t logId, std::string& errorText,
                                               IUsbBackend& backend)
{
    // Catches what gets past the handling for single devices, such as an exception while the
    // library is set up. The empty list spares the caller a null check, and one failing half does
    // not cost the other half's devices.
    try {
        return kind == TUsbKind::CDC ? OVN_EnumCDCDevices(logId, errorText, backend)
                                     : OVN_EnumHIDDevices(logId, errorText, backend);
    } catch (const std::exception& e) {
        LogException(logId, kind == TUsbKind::CDC ? "OVN_EnumCDCDevices failed" : "OVN_EnumHIDDevices failed", e);
        errorText = e.what();
        return std::make_unique<TOVN_LocalDeviceList>(logId, true);
    }
}

}  // namespace

std::unique_ptr<TOVN_LocalDeviceList> OVN_EnumHIDDevices_Linux(std::int32_t logId, std::string& errorText,
                                                               IUsbBackend& backend)
{
    return EnumCounters(TUsbKind::HID, logId, errorText, backend);
}

std::unique_ptr<TOVN_LocalDeviceList> OVN_EnumCDCDevices_Linux(std::int32_t logId, std::string& errorText,
                                                               IUsbBackend& backend)
{
    return EnumCounters(TUsbKind::CDC, logId, errorText, backend);
}

std::unique_ptr<TOVN_LocalDeviceList> OVN_EnumHIDDevices(std::int32_t logId, std::string& errorText,
                                                         IUsbBackend& backend)
{
    errorText.clear();
    return OVN_EnumHIDDevices_Linux(logId, errorText, backend);
}

std::unique_ptr<TOVN_LocalDeviceList> OVN_EnumCDCDevices(std::int32_t logId, std::string& errorText,
                                                         IUsbBackend& backend)
{
    errorText.clear();
    return OVN_EnumCDCDevices_Linux(logId, errorText, backend);
}

std::unique_ptr<TOVN_LocalDeviceList> OVN_EnumUsbDevices_Linux(std::int32_t logId, std::string& errorText,
                                                               IUsbBackend& backend)
{
    // Done before the two halves, so the version is logged under this name and they find the
    // library ready. An exception here is outside the handling in EnumHalf and reaches the caller.
    EnsureContext(backend, logId, "OVN_EnumUsbDevices_Linux");
    std::unique_ptr<TOVN_LocalDeviceList> result = EnumHalf(TUsbKind::HID, logId, errorText, backend);
    // The HID text is marked at once, the CDC text only if both are present: "HID: a; CDC: b". A
    // CDC error alone carries no mark.
    if (!errorText.empty())
        errorText = "HID: " + errorText;
    std::string cdcText;
    std::unique_ptr<TOVN_LocalDeviceList> cdc = EnumHalf(TUsbKind::CDC, logId, cdcText, backend);
    if (errorText.empty())
        errorText = cdcText;
    else if (!cdcText.empty())
        errorText += "; CDC: " + cdcText;
    // Taking the first entry each time keeps the order, with all HID counters ahead of the CDC
    // ones. Extract also ends the ownership of the CDC list, which would otherwise delete the
    // devices when it goes out of scope.
    while (cdc->Count() > 0)
        result->Add(cdc->Extract(0));
    return result;
}
