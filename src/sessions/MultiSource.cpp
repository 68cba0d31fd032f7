/*
 * Keeps the measuring sources of the process in one numbered list and lets several threads open,
 * question, read and command them by id. GLock guards the list and all shared state, but opens,
 * report reads and commands run with it released; flags in the source's slot keep others off
 * meanwhile, and GChanged wakes the waiters when a flag falls. Settings go through WithSource,
 * which waits for such work, while Query answers from a snapshot. First use creates the state with
 * source 0; after Multi_Finalize only Multi_Initialize brings it back. Enumerated local devices
 * belong to the same state and must outlive opens that read them.
 */
#include "sessions/MultiSource.h"

#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "core/LogUnit.h"
#include "devices/OVN_LocalDevice.h"
#include "devices/serial/OVN_SerialDevice.h"
#include "devices/simulator/OVN_SimulState.h"
#include "devices/usb/OVN_LibUsbBackend.h"
#include "devices/usb/OVN_UsbDevice.h"
#include "protocol/OVN_Commands.h"

namespace {

// What the queries about a source's device answer while a read works on it.
struct TSourceSnapshot {
    // The defaults are the same values the matching Multi_Get calls give for an unknown id or a
    // source being opened.
    std::uint8_t UserID = 255;
    bool IsFile = false;
    std::uint16_t HardFeature = 0;
    std::int32_t FirmwareVersion = -1;
    std::int32_t SerialNumber = -1;
    std::int32_t DeviceStartState = 0;
    std::uint16_t ServerPort = 0;
    std::string ServerAddress;
    std::string IPAddress;
    bool ToolsContext = false;
    TOVN_Statistics Statistics;
};

// The flags change only under GLock. Whoever works on Item without the lock has set Opening or
// Reading first, and both Multi_FreeSource and Multi_Finalize wait until these are clear before
// they destroy the item.
struct TSourceSlot {
    // Null once the source was freed; the slot keeps its id from being used again.
    std::unique_ptr<TSourceItem> Item;
    // Taken when a read begins: a read may run for seconds (a network module
    // that reconnects), and the GUI asks its questions every display tick.
    TSourceSnapshot Snapshot;
    // An open works on the item outside the lock.
    bool Opening = false;
    // Closed while opening: the opener frees what it opened.
    bool CancelOpen = false;
    // A report retrieval works on the item outside the lock.
    bool Reading = false;
    // A command is being sent outside the lock (Reading is set too); report
    // retrieval passes the source by meanwhile instead of waiting.
    bool Commanding = false;
};

struct TMultiState {
    // The position in the list is the source id. Slots are held by pointer so that a reference to
    // one stays valid when another thread creates a source and the vector grows during an unlocked
    // open or read.
    std::vector<std::unique_ptr<TSourceSlot>> ManagementList;
    std::int32_t ApiLogId = -1;
    std::string LastError;
    std::unique_ptr<TOVN_DeviceInfoList> DeviceInfos;
    // A null entry is a free place, and the count beside each table is its number of non-null
    // entries, kept by Place and Sweep. An order reaches State 2 with its result stored and State
    // 3 when it is finished, and occupies its place until the next Sweep.
    std::array<std::unique_ptr<TGetReportItem>, CmaxOrder> TextOrders;
    std::int32_t TextOrderCount = 0;
    std::array<std::unique_ptr<TGetReportItemStruct>, CmaxOrder> RecordOrders;
    std::int32_t RecordOrderCount = 0;
    // Absent until the first enumeration.
    std::unique_ptr<TOVN_LocalDeviceList> LocalDevices;
    // Listed objects an enumeration let go while an open may still read them.
    std::vector<std::unique_ptr<TOVN_LocalDeviceList>> Retired;
    // Opens now working without the lock. While it is above 0, replaced device lists go to Retired
    // instead of being freed; the last open to end empties Retired.
    std::int32_t OpensRunning = 0;
};

// Recursive because calls of this interface use each other while holding it, as
// Multi_GetDeviceList does with Multi_EnumerateDevices. The mutex cannot be asked for its depth,
// so each thread counts its own levels in TDepth.
std::recursive_mutex GLock;
// How often this thread holds GLock.
thread_local int TDepth = 0;
// Any source stopped opening or reading.
std::condition_variable_any GChanged;

// 0 never initialised, 1 running, 2 finalised.
int GPhase = 0;
// Raised by each initialisation and finalisation. A thread that waited compares it with the value
// from before to learn whether its references into GState still mean anything.
std::uint64_t GGeneration = 0;
std::unique_ptr<TMultiState> GState;

// These four settings are handed to a source when it is created, and Multi_Finalize puts them back
// to their defaults. The USB backend and the sysfs root below survive a finalisation.
TOVN_Event* GReceiveEvent = nullptr;
std::uint8_t GBufferOption = 0;
bool GExpert = false;
bool GOpt7019 = false;

IUsbBackend* GUsbBackend = nullptr;
std::string GSysfsRoot = "/sys/";

// Sources free their devices outside the global lock too (a read that finds
// the link gone), so the removed-device list has a lock of its own.
std::mutex GRemovedLock;
// Owns its entries until a source takes its device back.
std::unique_ptr<TOVN_LocalDeviceList> GRemoved;

std::string BoolText(bool b) {
    return b ? "True" : "False";
}

std::string NotFound(std::int32_t id) {
    return "Source-ID " + std::to_string(id) + " not found";
}

// True when the text had to be cut.
bool CutText(std::string& text) {
    // The comparison is strict, so a text of exactly CMultiTextMax characters counts as cut too.
    if (text.size() < CMultiTextMax) return false;
    text.resize(CMultiTextMax);
    return true;
}

std::uint64_t CurrentThreadId() {
    // Threads are numbered in the order in which they first ask: 1, 2, 3 and so on. A number is
    // not given again after its thread has ended, as a system thread id may be.
    static std::atomic<std::uint64_t> next{1};
    thread_local const std::uint64_t id = next++;
    return id;
}

// Lets go of every level of GLock this thread holds, and takes them again.
class TFullRelease {
public:
    // All levels have to go: with GLock held twice, a single unlock would leave it with this
    // thread and every other thread would stay blocked. A depth of 2 is saved in FHeld, unlocked
    // twice and later locked twice. The names unlock and lock are what std::condition_variable_any
    // requires.
    void unlock() {
        FHeld = TDepth;
        TDepth = 0;
        for (int i = 0; i < FHeld; ++i)
            GLock.unlock();
    }
    // TDepth is set again only after all levels are back, and from the saved number, since it is 0
    // while the thread is without the lock.
    void lock() {
        for (int i = 0; i < FHeld; ++i)
            GLock.lock();
        TDepth = FHeld;
    }

private:
    int FHeld = 0;
};

// Every direct use of GLock is in this class or in TFullRelease, which keeps TDepth equal to the
// real depth. Locking the mutex by other means would make Wait and TUnlocked let go of too few
// levels.
class TApiLock {
public:
    TApiLock() {
        GLock.lock();
        ++TDepth;
    }
    ~TApiLock() {
        --TDepth;
        GLock.unlock();
    }
    TApiLock(const TApiLock&) = delete;
    TApiLock& operator=(const TApiLock&) = delete;

    // Until some source changes its state; the lock is let go meanwhile.
    void Wait() {
        // Returns after a change of any source, or without one, so callers test their condition in
        // a loop. The source may have been freed or the layer finalised meanwhile, so slots have
        // to be looked up again.
        TFullRelease release;
        GChanged.wait(release);
    }
};

// The lock let go for the lifetime of the object.
class TUnlocked {
public:
    // Code within its lifetime must not touch GState or the slot flags. The destructor blocks
    // until GLock is free again.
    TUnlocked() { FRelease.unlock(); }
    ~TUnlocked() { FRelease.lock(); }
    TUnlocked(const TUnlocked&) = delete;
    TUnlocked& operator=(const TUnlocked&) = delete;

private:
    TFullRelease FRelease;
};

// The new id is the list's size before the insertion. Slots are not removed while the state lives,
// so an id does not come to mean another source.
std::int32_t CreateSourceLocked(TMultiState& s) {
    const auto index = static_cast<std::int32_t>(s.ManagementList.size());
    auto slot = std::make_unique<TSourceSlot>();
    slot->Item = std::make_unique<TSourceItem>(index, GReceiveEvent, GBufferOption != 0);
    slot->Item->SetExpertMode(GExpert);
    slot->Item->SetOpt7019(GOpt7019);
    s.ManagementList.push_back(std::move(slot));
    return index;
}

// Source 0 is made together with the state, and the log of the layer itself is the one of that
// source. GPhase and GGeneration are already set when it is created. DeviceInfoList is a plain
// pointer into this state, which Multi_Finalize sets to null before it frees the list.
void InitLocked() {
    GState = std::make_unique<TMultiState>();
    GState->DeviceInfos = std::make_unique<TOVN_DeviceInfoList>();
    DeviceInfoList = GState->DeviceInfos.get();
    GPhase = 1;
    ++GGeneration;
    CreateSourceLocked(*GState);
    GState->ApiLogId = GState->ManagementList[0]->Item->FLogId;
}

// Under the lock: the state, initialised on first use; null once finalised.
TMultiState* Live() {
    // Only the never-initialised phase starts the layer by itself. After Multi_Finalize the phase
    // is 2 and late calls get null instead of reviving it by accident.
    if (GPhase == 0) InitLocked();
    return GPhase == 1 ? GState.get() : nullptr;
}

// Goes through Live, so a first question about source 0 creates the layer and succeeds. Null
// stands alike for a negative or too large id, a freed source and a finalised layer. Opening and
// Reading are not looked at.
TSourceSlot* Find(std::int32_t id) {
    TMultiState* s = Live();
    if (s == nullptr || id < 0 || static_cast<std::size_t>(id) >= s->ManagementList.size()) return nullptr;
    TSourceSlot* slot = s->ManagementList[static_cast<std::size_t>(id)].get();
    return slot->Item ? slot : nullptr;
}

std::string DeviceIPAddress(TSourceItem& item) {
    std::string address;
    if (TOVN_BaseDevice* device = item.GetDevice()) device->GetIPAddress(address);
    return address;
}

bool DeviceToolsContext(TSourceItem& item) {
    const TOVN_BaseDevice* device = item.GetDevice();
    return device != nullptr && device->ToolsContext;
}

// Under the lock, with no read running: nothing here asks the device itself.
void TakeSnapshot(TSourceSlot& slot) {
    TSourceItem& item = *slot.Item;
    TSourceSnapshot& snap = slot.Snapshot;
    const TOVN_BaseDevice* device = item.GetDevice();
    snap.UserID = item.GetUserID();
    snap.IsFile = item.IsFileDevice();
    snap.HardFeature = item.GetHardFeature();
    snap.FirmwareVersion = item.GetFirmwareVersion();
    // Takes the stored number, whereas Multi_GetSerialNumber calls item.GetSerialNumber() when no
    // read is running.
    snap.SerialNumber = device != nullptr ? device->SerialNumberValue.load() : -1;
    snap.DeviceStartState = item.GetDeviceStartState();
    snap.ServerPort = item.GetServerPort();
    item.GetServerAddress(snap.ServerAddress);
    snap.IPAddress = DeviceIPAddress(item);
    snap.ToolsContext = DeviceToolsContext(item);
    item.GetStatistics(snap.Statistics);
}

enum class TUse {
    // Asks about or works with the device: a source being opened counts as closed.
    Device,
    // Changes the source itself: waits for an open to end.
    Settings,
};

// Under the lock: the slot once no read runs on it, null for an unknown id.
TSourceSlot* Acquire(TApiLock& lock, std::int32_t id, TUse use) {
    // The slot is looked up again after each wait, because a source freed meanwhile has lost its
    // item and a finalised layer has lost the whole list.
    for (;;) {
        TSourceSlot* slot = Find(id);
        if (slot == nullptr) return nullptr;
        // For TUse::Device a slot that is still opening is returned without waiting, so such
        // callers must test Opening before they touch the item. For TUse::Settings neither flag is
        // set on return.
        if (!slot->Reading && !(use == TUse::Settings && slot->Opening)) return slot;
        lock.Wait();
    }
}

// Under the lock: the open running on the slot is cut short where its device
// waits for a peer, and whatever it opened is closed when it ends.
void CancelRunningOpen(TSourceSlot& slot) {
    // The flag outlasts the call: even if the open succeeds before the item notices the
    // cancellation, TOpenEnd finds it and closes the connection.
    slot.CancelOpen = true;
    slot.Item->CancelOpen();
}

// f(item) for a known source; unknown for an unknown id, closed while it opens.
template <typename R, typename F> R WithSource(std::int32_t id, TUse use, R unknown, R closed, F f) {
    // f runs with GLock held, so the other sources wait until it returns. The item must not be
    // kept beyond f.
    TApiLock lock;
    TSourceSlot* slot = Acquire(lock, id, use);
    if (slot == nullptr) return unknown;
    // Reached with Opening set only for TUse::Device, since Acquire waits it out for
    // TUse::Settings. The closed value that settings calls pass is there for the signature.
    if (slot->Opening) return closed;
    return f(*slot->Item);
}

// A question about the device: answered live, or from the snapshot while a read
// works on the source; unknown for an unknown id, closed while it opens.
template <typename R, typename F, typename S>
R Query(std::int32_t id, R unknown, R closed, F live, S fromSnapshot) {
    TApiLock lock;
    TSourceSlot* slot = Find(id);
    if (slot == nullptr) return unknown;
    if (slot->Opening) return closed;
    // Reading is set during Multi_SetCommand too, so answers given then describe the source as it
    // was before the command went out. This branch does not wait for the work to end.
    if (slot->Reading) return fromSnapshot(slot->Snapshot);
    return live(*slot->Item);
}

// Messages collect in one line: "a" followed by "b" reads "a; b".
void AppendLastError(TMultiState& s, const std::string& text) {
    s.LastError += s.LastError.empty() ? text : "; " + text;
}

void Retire(TMultiState& s, std::unique_ptr<TOVN_LocalDeviceList> list) {
    if (!list) return;
    // With no open running the list is freed on return. Otherwise it is kept, because an open
    // without the lock may still hold a pointer to one of its devices.
    if (s.OpensRunning > 0) s.Retired.push_back(std::move(list));
}

// Readers mark their order with State 3 and leave it in the table; it is cleared away here, at the
// next retrieval of the same kind.
template <typename T> void Sweep(std::array<std::unique_ptr<T>, CmaxOrder>& table, std::int32_t& count) {
    for (auto& order : table)
        if (order && order->State == 3) {
            order.reset();
            --count;
        }
}

template <typename T>
bool HasOrderFor(const std::array<std::unique_ptr<T>, CmaxOrder>& table, std::int32_t id) {
    // Called after Sweep, so a match is a retrieval that has not finished. This limits a source to
    // one retrieval per table at a time.
    for (const auto& order : table)
        if (order && order->SourceId == id) return true;
    return false;
}

// The slot number (1..) of the new order.
template <typename T>
std::size_t Place(std::array<std::unique_ptr<T>, CmaxOrder>& table, std::int32_t& count, std::int32_t id,
                  TSourceItem& item) {
    for (std::size_t i = 0; i < table.size(); ++i)
        if (!table[i]) {
            table[i] = std::make_unique<T>();
            table[i]->ThreadId = CurrentThreadId();
            table[i]->Source = &item;
            table[i]->SourceId = id;
            ++count;
            return i + 1;
        }
    // Callers compare the count with CmaxOrder before, so a free place exists; they use the result
    // minus 1 as index, for which 0 would not do.
    return 0;
}

// Under the lock: makes this thread the reader of the source. False when the
// source began to open (or the layer went) while the thread waited.
bool BecomeReader(TApiLock& lock, std::int32_t id) {
    // Remembered because the layer may be finalised and initialised again during a wait. The same
    // id would then name a new source for which this thread placed no order.
    const std::uint64_t generation = GGeneration;
    for (;;) {
        TSourceSlot* slot = GGeneration == generation ? Find(id) : nullptr;
        // A running read is waited for, but a command is not: it may take seconds on a network
        // module, so the retrieval gives up for this time.
        if (slot == nullptr || slot->Opening || slot->Commanding) return false;
        if (!slot->Reading) {
            // Taken before Reading is set, while nobody works on the item, so Query finds a
            // complete snapshot from the moment it looks at the flag.
            TakeSnapshot(*slot);
            slot->Reading = true;
            return true;
        }
        lock.Wait();
    }
}

// Ends a read under the lock on every path; the order counts as collected.
template <typename T> class TReadEnd {
public:
    TReadEnd(TSourceSlot& slot, T& order) : FSlot(slot), FOrder(order) {}
    // Needs GLock, so a TUnlocked used during the read must have ended before. State 3 lets Sweep
    // free the place, and the notification wakes threads waiting in Acquire, BecomeReader or
    // Multi_Finalize.
    ~TReadEnd() {
        FOrder.State = 3;
        FSlot.Reading = false;
        GChanged.notify_all();
    }
    TReadEnd(const TReadEnd&) = delete;
    TReadEnd& operator=(const TReadEnd&) = delete;

private:
    TSourceSlot& FSlot;
    T& FOrder;
};

// The failure of a retrieval: passed on while the source still has its device,
// only logged when the read itself closed the connection.
void ReadFailed(TSourceItem& item, const std::string& routine, const std::string& bracket, std::size_t at,
                std::int32_t count, const std::exception& e, std::exception_ptr& failure) {
    if (item.GetDevice() != nullptr) {
        LogException(item.FLogId,
                     routine + " Exception bei " + bracket + ": i=" + std::to_string(at) +
                         ", count=" + std::to_string(count),
                     e);
        // std::current_exception yields the exception only while it is being handled, so this
        // function has to be called from a catch block. The caller rethrows after GLock has been
        // released.
        failure = std::current_exception();
    } else {
        LogError(item.FLogId,
                 routine + " ignore exception(connection closed): " + ExceptionClassName(e) + " " + e.what());
    }
}

// ---------------------------------------------------------------- enumeration helpers

IUsbBackend& UsbBackend() {
    return GUsbBackend != nullptr ? *GUsbBackend : GetLibUsbBackend();
}

// A missing file gives an empty text, which ParseHexWord refuses. The length is capped at 255
// before trailing line ends and blanks are stripped.
std::string ReadLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    if (in) std::getline(in, line);
    if (line.size() > 255) line.resize(255);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    return line;
}

struct TUsbIdentity {
    std::uint16_t VID = 0;
    std::uint16_t PID = 0;
    std::string Serial;
};

bool ParseHexWord(const std::string& text, std::uint16_t& value) {
    // At most four digits keep the result within 16 bits. "0a1F" runs through 0, 10, 161 and 2591,
    // which is 0x0A1F. On failure value keeps what it held.
    if (text.empty() || text.size() > 4) return false;
    unsigned v = 0;
    for (const char c : text) {
        const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                  : -1;
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    value = static_cast<std::uint16_t>(v);
    return true;
}

// The USB device a serial port belongs to, as the kernel's device tree tells:
// the port's device is a USB interface whose parent holds the ids.
bool UsbIdentityOfPort(const std::string& portPath, const std::string& root, TUsbIdentity& identity) {
    namespace fs = std::filesystem;
    // Only the last part counts: "/dev/ttyACM0" becomes "ttyACM0" and is looked up as
    // class/tty/ttyACM0/device under the root. A name of "." or ".." would lead to another
    // directory and is refused.
    const std::string name = fs::path(portPath).filename().string();
    if (name.empty() || name == "." || name == "..") return false;
    std::error_code ec;
    // The entry in the class directory is a symbolic link. It has to be resolved first, since
    // parent_path works on the text and would otherwise climb the link's path instead of the
    // device tree.
    fs::path at = fs::canonical(fs::path(root) / "class" / "tty" / name / "device", ec);
    if (ec) return false;
    // Looks at the device directory itself and up to three parents, and takes the nearest that has
    // both id files. Going on past it would reach the hub, which has ids of its own.
    for (int level = 0; level < 4 && !at.empty(); ++level, at = at.parent_path()) {
        if (!fs::exists(at / "idVendor", ec) || !fs::exists(at / "idProduct", ec)) continue;
        if (!ParseHexWord(ReadLine(at / "idVendor"), identity.VID) ||
            !ParseHexWord(ReadLine(at / "idProduct"), identity.PID))
            return false;
        identity.Serial = ReadLine(at / "serial");
        return true;
    }
    return false;
}

// A CDC counter also shows up as a serial port; it is listed once, as itself.
void DropSerialTwinsOfCdc(TOVN_LocalDeviceList& list, std::int32_t logId) {
    // Collected before any removal. Product ids alone would not tell two devices of the same model
    // apart, so the serial number is kept as well.
    std::vector<TUsbIdentity> cdc;
    for (std::size_t i = 0; i < list.Count(); ++i)
        if (const auto* usb = dynamic_cast<const TOVN_UsbDevice*>(list.GetItem(i));
            usb != nullptr && usb->DeviceType == OVN_CDC)
            cdc.push_back(TUsbIdentity{usb->VID, usb->PID, usb->SerialNumber});
    if (cdc.empty()) return;
    // Runs from the end because Extract shifts the later entries down; the indexes still to come
    // stay right.
    for (std::size_t i = list.Count(); i-- > 0;) {
        TOVN_BaseDevice* device = list.GetItem(i);
        if (device == nullptr || !device->IsSerialDevice()) continue;
        TUsbIdentity owner;
        if (!UsbIdentityOfPort(device->DevicePath, GSysfsRoot, owner)) continue;
        for (const TUsbIdentity& c : cdc)
            if (c.VID == owner.VID && c.PID == owner.PID && c.Serial == owner.Serial) {
                Log(logId, "Multi_EnumerateDevices.Delete " + device->ToString() + " (CDC port)");
                // Extract hands the object over without freeing it, hence the delete. The loop
                // over the identities must stop here, as the device is gone.
                delete list.Extract(i);
                break;
            }
    }
}

// The flags decide only which names are reported; an empty name leaves the device out of the text
// but not out of the list. HasName ignores the flags, so Multi_FindLocalDevice also finds a device
// that was not reported.
std::string ListedName(const TOVN_BaseDevice& device, std::uint8_t flags) {
    if (const auto* serial = dynamic_cast<const TOVN_SerialDevice*>(&device))
        return (flags & CEnumSerial) != 0 ? serial->GetPortName() : std::string();
    if (const auto* usb = dynamic_cast<const TOVN_UsbDevice*>(&device))
        return (flags & CEnumUsb) != 0 ? usb->GetDisplayName() : std::string();
    return {};
}

bool HasName(const TOVN_BaseDevice& device, const std::string& name) {
    if (const auto* serial = dynamic_cast<const TOVN_SerialDevice*>(&device))
        return serial->GetPortName() == name;
    if (const auto* usb = dynamic_cast<const TOVN_UsbDevice*>(&device)) return usb->GetDisplayName() == name;
    return false;
}

} // namespace

// ---------------------------------------------------------------- set-up and options

void Multi_Initialize() {
    TApiLock lock;
    // Does nothing while the layer runs. After Multi_Finalize it builds a fresh state with a new
    // source 0, and ids from the former state have no claim on it.
    if (GPhase != 1) InitLocked();
}

void Multi_Finalize() {
    TApiLock lock;
    if (GPhase != 1) return;
    // Opens and reads running on other threads end first; an open is cancelled.
    for (;;) {
        // Threads at work hold references to slots and items without the lock, so nothing may be
        // destroyed until both flags are down in every slot. The whole list is examined again
        // after each wake-up, as other threads may start new work during the wait.
        bool busy = false;
        for (auto& slot : GState->ManagementList) {
            // CancelOpen keeps the item from being told again at every wake-up while its open is
            // still winding down.
            if (slot->Opening && !slot->CancelOpen) CancelRunningOpen(*slot);
            busy = busy || slot->Opening || slot->Reading;
        }
        if (!busy) break;
        lock.Wait();
    }
    // The state is taken out and the phase changed before any source is closed. GLock is
    // recursive, so a call back into this interface from this thread would get through; it now
    // finds a finalised layer rather than a half-emptied list.
    std::unique_ptr<TMultiState> s = std::move(GState);
    GPhase = 2;
    ++GGeneration;
    // Orders hold plain pointers to their sources, so they go before the sources do.
    for (auto& order : s->TextOrders)
        order.reset();
    for (auto& order : s->RecordOrders)
        order.reset();
    {
        // Held for this block only: RemoveLocalDevice takes the same non-recursive mutex, and it
        // can be called when sources release their devices further down.
        std::lock_guard<std::mutex> g(GRemovedLock);
        GRemoved.reset();
    }
    s->LocalDevices.reset();
    s->Retired.clear();
    const std::int32_t logId = s->ApiLogId;
    Log(logId, "TMultiList.Destroy, count=" + std::to_string(s->ManagementList.size()));
    try {
        for (auto& slot : s->ManagementList) {
            if (!slot->Item) continue;
            slot->Item->CloseConnection();
            slot->Item.reset();
        }
    } catch (const std::exception& e) {
        LogException(logId, "Free ManagementList failed", e);
    }
    s->ManagementList.clear();
    // Cleared before the list is freed, because Multi_FindDeviceInfo reads this pointer without
    // GLock.
    DeviceInfoList = nullptr;
    s->DeviceInfos.reset();
    // A later Multi_Initialize starts without receive event and with both options off; callers
    // have to set them again.
    GReceiveEvent = nullptr;
    GBufferOption = 0;
    GExpert = false;
    GOpt7019 = false;
    // Callers waiting for a source find none now.
    GChanged.notify_all();
}

std::string Multi_GetVersion() {
    return COVNApiVersion;
}

std::string Multi_GetDllInfo() {
    return COVNApiVersion;
}

std::string Multi_GetLastError() {
    TApiLock lock;
    TMultiState* s = Live();
    return s != nullptr ? s->LastError : std::string();
}

void Multi_SetReceiveEvent(TOVN_Event* event, std::uint8_t bufferOption) {
    TApiLock lock;
    // Does not start the layer, so a call made before first use also applies to source 0. Sources
    // that exist already keep the event they were created with.
    GReceiveEvent = event;
    GBufferOption = bufferOption;
}

void Multi_SetOption(std::uint32_t code) {
    {
        TApiLock lock;
        // Options can be switched on here but not off; that takes Multi_Finalize. An unknown code
        // returns without touching the sources.
        if (code == CMultiOptionExpert)
            GExpert = true;
        else if (code == CMultiOption7019)
            GOpt7019 = true;
        else
            return;
    }
    // The lock is taken anew for each id, so a source that is busy reading or opening delays this
    // loop but not the rest of the layer. Sources created meanwhile get the options from the
    // globals, which were set first.
    for (std::int32_t id = 0;; ++id) {
        TApiLock lock;
        TMultiState* s = Live();
        if (s == nullptr || static_cast<std::size_t>(id) >= s->ManagementList.size()) break;
        // A freed source is skipped.
        TSourceSlot* slot = Acquire(lock, id, TUse::Settings);
        if (slot == nullptr) continue;
        slot->Item->SetExpertMode(GExpert);
        slot->Item->SetOpt7019(GOpt7019);
    }
}

void Multi_SetDemoOptions(bool dgx, bool ivc) {
    SimulState().SetDemoOptions(dgx, ivc);
}

std::int32_t Multi_CreateSource() {
    TApiLock lock;
    TMultiState* s = Live();
    return s != nullptr ? CreateSourceLocked(*s) : -1;
}

// Live creates source 0 together with the state, so on first use this call starts the layer. The
// answer is 0 after Multi_Finalize as well, when no source stands behind it.
std::int32_t Multi_CreateDefaultSource() {
    TApiLock lock;
    TMultiState* s = Live();
    if (s != nullptr && s->ManagementList.empty()) Multi_CreateSource();
    return 0;
}

void Multi_FreeSource(std::int32_t sourceId) {
    TApiLock lock;
    // The API's own log belongs to the default source.
    if (sourceId == 0) return;
    TSourceSlot* slot = Acquire(lock, sourceId, TUse::Settings);
    if (slot == nullptr) return;
    // Moving the item out empties the slot, which stays in the list so that the id is not given
    // out again. From here on Find returns null for it.
    std::unique_ptr<TSourceItem> item = std::move(slot->Item);
    Log(item->FLogId, "Multi_FreeSource(" + std::to_string(sourceId) + ")");
    item->CloseConnection();
    item.reset();
    // Threads that wait in Acquire for this id wake up and find it unknown.
    GChanged.notify_all();
}

// The pointer is borrowed and nothing keeps the source alive for the caller: it ends with
// Multi_FreeSource or Multi_Finalize. An open or read running on the source is not waited for.
TSourceItem* Multi_GetSource(std::int32_t sourceId) {
    TApiLock lock;
    TSourceSlot* slot = Find(sourceId);
    return slot != nullptr ? slot->Item.get() : nullptr;
}

// ---------------------------------------------------------------- connection

std::int32_t Multi_OpenConnection(std::int32_t sourceId, std::string& connection, bool blocking) {
    return Multi_OpenConnectionEx(sourceId, connection, blocking, false);
}

std::int32_t Multi_OpenConnectionTools(std::int32_t sourceId, std::string& connection, bool blocking) {
    return Multi_OpenConnectionEx(sourceId, connection, blocking, true);
}

// connection goes both ways: it brings the string to open and, on failure, takes back the error
// text, cut to the limit. On success it is left as it was. The old connection is closed and the
// flags are set under the lock, then the device is opened without it.
std::int32_t Multi_OpenConnectionEx(std::int32_t sourceId, std::string& connection, bool blocking,
                                    bool toolsMode) {
    TApiLock lock;
    // A second open of the same source waits here, outside the lock.
    TSourceSlot* slot = Acquire(lock, sourceId, TUse::Settings);
    if (slot == nullptr) {
        connection = NotFound(sourceId);
        CutText(connection);
        return msrSourceNotFound;
    }
    TMultiState& s = *GState;
    TSourceItem& item = *slot->Item;
    const std::string connectionString = connection;
    std::uint8_t userID = 255;
    std::string port;
    std::string baud;
    std::string error;
    OVN_Result result = item.SplitConnectionString(connectionString, userID, port, baud);
    // A string that cannot be split is refused before CloseConnection, so the connection the
    // source had stays open.
    if (result == OVN_Err_BadFormat) {
        error = "Invalid connection string: " + connectionString;
        Log(item.FLogId, "SplitConnectionString: " + error);
    } else {
        Log(item.FLogId,
            "Multi_OpenConnection_i: UserID=" + std::to_string(userID) + ", Port=" + port + ", Baud=" + baud);
        item.CloseConnection();
        // From here the slot counts as closed for device calls, and settings calls wait. The
        // cancel marks are cleared in the same locked stretch, so an earlier cancellation cannot
        // end this open, while one that arrives after the lock is released still counts.
        slot->Opening = true;
        slot->CancelOpen = false;
        item.ClearOpenCancel();
        ++s.OpensRunning;
        bool cancelled = false;
        {
            // Runs under the lock again when the open ends, also by an exception.
            struct TOpenEnd {
                TMultiState& S;
                TSourceSlot& Slot;
                bool& Cancelled;
                ~TOpenEnd() {
                    Slot.Opening = false;
                    // Passed out by reference before the flag is reset, because the code after the
                    // block needs to know it.
                    Cancelled = Slot.CancelOpen;
                    Slot.CancelOpen = false;
                    // No open can be holding a pointer to a retired device any more, so the lists
                    // kept for them are freed.
                    if (--S.OpensRunning == 0) S.Retired.clear();
                    // A cancelled open may have succeeded all the same; its connection is closed
                    // before waiting threads are woken.
                    if (Cancelled) Slot.Item->CloseConnection();
                    GChanged.notify_all();
                }
            } openEnd{s, *slot, cancelled};
            // Declared after openEnd and therefore destroyed before it, so GLock is held again
            // when ~TOpenEnd changes the flags. Swapping the two would change shared state without
            // the lock.
            TUnlocked unlocked;
            result = item.OpenConnection(userID, port, baud, blocking, toolsMode);
        }
        // The cancellation wins over the result, even over a success, since the connection has
        // just been closed.
        if (cancelled) {
            result = OVN_DeviceNotConnected;
            error = "Connection closed while opening";
        } else if (result != OVN_No_Err) {
            error = item.FErrorText;
            if (result == OVN_Err_BadFormat) error += connectionString;
            Log(item.FLogId, "Multi_OpenConnection_i: " + error);
        }
    }
    if (result != OVN_No_Err) {
        Log(item.FLogId, "Multi_OpenConnectionEx(" + std::to_string(sourceId) + "): " + error);
        connection = error;
        CutText(connection);
        return msrFailed;
    }
    // Enters the opened device in the list that Multi_FindDeviceInfo searches by serial number.
    std::unique_ptr<TOVN_DeviceInfo> info = item.GetDeviceInfo();
    if (info) s.DeviceInfos->AddOrMerge(info, true);
    return msrOk;
}

void Multi_CloseConnection(std::int32_t sourceId) {
    TApiLock lock;
    // Device use returns at once for a source that is opening, so the open can be cut short
    // instead of waited for; it ends later on its own thread. A running read is waited for.
    TSourceSlot* slot = Acquire(lock, sourceId, TUse::Device);
    if (slot == nullptr) return;
    Log(slot->Item->FLogId, "Multi_CloseConnection(" + std::to_string(sourceId) + ")");
    if (slot->Opening)
        CancelRunningOpen(*slot);
    else
        slot->Item->CloseConnection();
}

bool Multi_CancelOpen(std::int32_t sourceId) {
    TApiLock lock;
    // Uses Find and not Acquire, so it does not wait for anything. Unlike Multi_CloseConnection it
    // leaves an established connection alone and answers false.
    TSourceSlot* slot = Find(sourceId);
    if (slot == nullptr || !slot->Opening) return false;
    Log(slot->Item->FLogId, "Multi_CancelOpen(" + std::to_string(sourceId) + ")");
    CancelRunningOpen(*slot);
    return true;
}

bool Multi_IsOpening(std::int32_t sourceId) {
    TApiLock lock;
    TSourceSlot* slot = Find(sourceId);
    return slot != nullptr && slot->Opening;
}

// ---------------------------------------------------------------- source settings and debug files

std::string Multi_SetOutputPath(std::int32_t sourceId, const std::string& folder) {
    return WithSource(sourceId, TUse::Settings, NotFound(sourceId), std::string(), [&](TSourceItem& item) {
        std::string path = folder;
        // Strips one closing separator, so "out/" and "out\" are both passed on as "out".
        if (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
        std::string error;
        item.SetOutputPath(error, path);
        return error;
    });
}

std::int32_t Multi_SetDecimalSeparator(std::int32_t sourceId, char separator) {
    // The braces give both fallback values the same type, from which WithSource deduces R. Setters
    // of this kind wait until an open or read of the source has ended.
    return WithSource(sourceId, TUse::Settings, std::int32_t{msrSourceNotFound}, std::int32_t{msrOk},
                      [&](TSourceItem& item) {
                          item.SetDecimalSeparator(separator);
                          return std::int32_t{msrOk};
                      });
}

std::int32_t Multi_SetKeep7016(std::int32_t sourceId, bool keep) {
    return WithSource(sourceId, TUse::Settings, std::int32_t{msrSourceNotFound}, std::int32_t{msrOk},
                      [&](TSourceItem& item) {
                          item.FKeep7016 = keep;
                          return std::int32_t{msrOk};
                      });
}

std::string Multi_SetDebugFile(std::int32_t sourceId, bool on, const std::optional<std::string>& name,
                               bool errorsOnly) {
    return WithSource(sourceId, TUse::Settings, NotFound(sourceId), std::string(), [&](TSourceItem& item) {
        std::string error;
        // Without a name the file is named after the source: id 3 gives "3". A name that is given
        // but empty is passed on as it is.
        item.SetDebugFile(error, on, name.value_or(std::to_string(sourceId)), errorsOnly);
        return error;
    });
}

std::string Multi_DebugFileAll(std::int32_t sourceId, bool on, const std::optional<std::string>& name) {
    return Multi_SetDebugFile(sourceId, on, name, false);
}

std::string Multi_DebugFileErrors(std::int32_t sourceId, bool on, const std::optional<std::string>& name) {
    return Multi_SetDebugFile(sourceId, on, name, true);
}

std::string Multi_SetDebugStream(std::int32_t sourceId, bool on, const std::optional<std::string>& name,
                                 bool errorsOnly) {
    return WithSource(sourceId, TUse::Settings, NotFound(sourceId), std::string(), [&](TSourceItem& item) {
        std::string error;
        // Unlike in Multi_SetDebugFile, a missing name becomes an empty one and not the source id.
        item.SetDebugStream(error, on, name.value_or(std::string()), errorsOnly);
        return error;
    });
}

std::string Multi_GetDebugFileName(std::int32_t sourceId) {
    return WithSource(sourceId, TUse::Settings, NotFound(sourceId), std::string(), [](TSourceItem& item) {
        std::string name;
        item.GetDebugFileName(name);
        return name;
    });
}

std::int32_t Multi_DebugFlags(std::int32_t sourceId, bool reportLog, bool lowLevelLog) {
    return WithSource(sourceId, TUse::Settings, std::int32_t{msrSourceNotFound}, std::int32_t{msrOk},
                      [&](TSourceItem& item) {
                          Log(item.FLogId, "Multi_DebugFlags(" + std::to_string(sourceId) +
                                               "): ReportLog=" + BoolText(reportLog) +
                                               ", LowLevelLog=" + BoolText(lowLevelLog));
                          item.SetReportLog(reportLog);
                          item.SetLowLevelLog(lowLevelLog);
                          return std::int32_t{msrOk};
                      });
}

std::int32_t Multi_SetDebugLogType(std::int32_t sourceId, std::uint8_t logType, std::uint32_t sizeLimit) {
    return WithSource(sourceId, TUse::Settings, std::int32_t{msrSourceNotFound}, std::int32_t{msrOk},
                      [&](TSourceItem& item) {
                          item.SetDebugLogType(static_cast<TLogType>(logType), sizeLimit);
                          return std::int32_t{msrOk};
                      });
}

// ---------------------------------------------------------------- device information

TOVN_ReportDevice* Multi_GetActualDevice(std::int32_t sourceId) {
    // Null for an unknown id, and also while the source opens. The pointer is borrowed from the
    // item and should not be kept across a close or a new open.
    return WithSource(sourceId, TUse::Device, static_cast<TOVN_ReportDevice*>(nullptr),
                      static_cast<TOVN_ReportDevice*>(nullptr),
                      [](TSourceItem& item) { return item.GetActualDevice(); });
}

std::uint16_t Multi_GetServerPort(std::int32_t sourceId) {
    return Query(
        sourceId, std::uint16_t{0}, std::uint16_t{0}, [](TSourceItem& item) { return item.GetServerPort(); },
        [](const TSourceSnapshot& snap) { return snap.ServerPort; });
}

std::string Multi_GetServerAddress(std::int32_t sourceId) {
    return Query(
        sourceId, std::string(), std::string(),
        [](TSourceItem& item) {
            std::string text;
            item.GetServerAddress(text);
            return text;
        },
        [](const TSourceSnapshot& snap) { return snap.ServerAddress; });
}

std::string Multi_GetIPAddress(std::int32_t sourceId) {
    return Query(sourceId, std::string(), std::string(), DeviceIPAddress,
                 [](const TSourceSnapshot& snap) { return snap.IPAddress; });
}

bool Multi_IsToolsContext(std::int32_t sourceId) {
    return Query(sourceId, false, false, DeviceToolsContext,
                 [](const TSourceSnapshot& snap) { return snap.ToolsContext; });
}

std::uint8_t Multi_GetUserID(std::int32_t sourceId) {
    return Query(
        sourceId, std::uint8_t{255}, std::uint8_t{255}, [](TSourceItem& item) { return item.GetUserID(); },
        [](const TSourceSnapshot& snap) { return snap.UserID; });
}

bool Multi_IsFileDevice(std::int32_t sourceId) {
    return Query(
        sourceId, false, false, [](TSourceItem& item) { return item.IsFileDevice(); },
        [](const TSourceSnapshot& snap) { return snap.IsFile; });
}

std::uint16_t Multi_GetHardFeature(std::int32_t sourceId) {
    return Query(
        sourceId, std::uint16_t{0}, std::uint16_t{0}, [](TSourceItem& item) { return item.GetHardFeature(); },
        [](const TSourceSnapshot& snap) { return snap.HardFeature; });
}

void Multi_SetFirmwareVersion(std::int32_t sourceId, std::int32_t version) {
    WithSource(sourceId, TUse::Device, false, false, [version](TSourceItem& item) {
        TOVN_ReportDevice* device = item.GetActualDevice();
        // Without a device the number is dropped silently. The bool merely gives WithSource a
        // result type and does not reach the caller.
        if (device == nullptr || device->FDevice == nullptr) return false;
        device->FDevice->SetFirmwareVersionNumber(version);
        return true;
    });
}

std::int32_t Multi_GetFirmwareVersion(std::int32_t sourceId) {
    return Query(
        sourceId, std::int32_t{-1}, std::int32_t{-1},
        [](TSourceItem& item) { return item.GetFirmwareVersion(); },
        [](const TSourceSnapshot& snap) { return snap.FirmwareVersion; });
}

std::int32_t Multi_GetSerialNumber(std::int32_t sourceId) {
    return Query(
        sourceId, std::int32_t{-1}, std::int32_t{-1},
        [](TSourceItem& item) { return item.GetSerialNumber(); },
        [](const TSourceSnapshot& snap) { return snap.SerialNumber; });
}

std::int32_t Multi_GetDeviceStartState(std::int32_t sourceId) {
    return Query(
        sourceId, std::int32_t{0}, std::int32_t{0},
        [](TSourceItem& item) { return item.GetDeviceStartState(); },
        [](const TSourceSnapshot& snap) { return snap.DeviceStartState; });
}

void Multi_GetStatistics(TOVN_Statistics& statistics, std::int32_t sourceId) {
    // Cleared first, so an unknown or opening source leaves empty statistics behind. The zeros
    // passed to Query only satisfy its signature.
    statistics.Clear();
    Query(
        sourceId, 0, 0,
        [&](TSourceItem& item) {
            item.GetStatistics(statistics);
            return 0;
        },
        [&](const TSourceSnapshot& snap) {
            statistics = snap.Statistics;
            return 0;
        });
}

TOVN_DeviceInfo* Multi_FindDeviceInfo(std::int32_t serialNumber) {
    TOVN_DeviceInfoList* list = DeviceInfoList;
    return list != nullptr ? list->FindBySerial(serialNumber) : nullptr;
}

// ---------------------------------------------------------------- calibration and correction data

namespace {

// 12 when the device's firmware predates the feature.
bool FirmwareBelow(TSourceItem& item, std::int32_t coldFire, std::int32_t esp) {
    // The item must have a device; callers test for null before. With the limits 62 and 109, a
    // ColdFire at 61 or an ESP at 108 is too old, while 62 and 109 pass. Other peer types are not
    // held back by their firmware.
    const TOVN_PeerType peer = item.GetDevice()->PeerType;
    const std::int32_t firmware = item.GetFirmwareVersion();
    return (peer == ptColdfire && firmware < coldFire) || (peer == ptESP && firmware < esp);
}

} // namespace

std::int32_t Multi_SetCalibrationData(std::int32_t sourceId, const std::string& text) {
    return WithSource(sourceId, TUse::Device, std::int32_t{msrSourceNotFound}, std::int32_t{msrSourceNotFound},
                      [&](TSourceItem& item) -> std::int32_t {
                          TOVN_BaseDevice* device = item.GetDevice();
                          if (device == nullptr) return msrSourceNotFound;
                          // The cheap test of the device type comes first. A simulated or serial
                          // device is refused whatever its firmware, while no device at all is
                          // reported as msrSourceNotFound.
                          if (device->DeviceType == OVN_Simul || device->DeviceType == OVN_Serial ||
                              FirmwareBelow(item, 62, 109))
                              return msrNotSupported;
                          return device->SetCalibrationDataString(text) ? msrOk : msrFailed;
                      });
}

std::int32_t Multi_GetCalibrationScale(std::int32_t sourceId) {
    TApiLock lock;
    TSourceSlot* slot = Find(sourceId);
    return slot != nullptr ? slot->Item->FCalibFactor : 0;
}

std::int32_t Multi_CheckReadRSXData(std::int32_t sourceId) {
    return WithSource(sourceId, TUse::Device, std::int32_t{msrSourceNotFound}, std::int32_t{msrSourceNotFound},
                      [&](TSourceItem& item) -> std::int32_t {
                          TOVN_BaseDevice* device = item.GetDevice();
                          if (device == nullptr) return msrSourceNotFound;
                          if (FirmwareBelow(item, 67, 109)) return msrNotSupported;
                          // -1 means that no read is running; any other value is the slice the
                          // running one has reached.
                          if (device->LastRSXReadCount != -1) {
                              Log(item.FLogId, "Multi_CheckReadRSXData reading is running, slice=" +
                                                   std::to_string(device->LastRSXReadCount));
                              return msrCmdIgnored;
                          }
                          return msrOk;
                      });
}

std::int32_t Multi_ReadRSXData(std::int32_t sourceId) {
    return WithSource(sourceId, TUse::Device, std::int32_t{msrSourceNotFound}, std::int32_t{msrSourceNotFound},
                      [&](TSourceItem& item) -> std::int32_t {
                          TOVN_BaseDevice* device = item.GetDevice();
                          if (device == nullptr) return msrSourceNotFound;
                          if (FirmwareBelow(item, 67, 109)) return msrNotSupported;
                          // A read that already runs counts as success here and is not started
                          // twice, whereas Multi_CheckReadRSXData answers msrCmdIgnored in the
                          // same state.
                          if (device->LastRSXReadCount != -1) {
                              Log(item.FLogId, "Multi_ReadRSXData is running (slice=" +
                                                   std::to_string(device->LastRSXReadCount) + ") -> ignore");
                              return msrOk;
                          }
                          return device->ReadRSXData(item.GetActualDevice()) ? msrOk : msrFailed;
                      });
}

std::int32_t Multi_SetRSXData(std::int32_t sourceId, const std::string& text) {
    return WithSource(sourceId, TUse::Device, std::int32_t{msrSourceNotFound}, std::int32_t{msrSourceNotFound},
                      [&](TSourceItem& item) -> std::int32_t {
                          TOVN_BaseDevice* device = item.GetDevice();
                          if (device == nullptr) return msrSourceNotFound;
                          if (device->DeviceType == OVN_Simul || FirmwareBelow(item, 67, 109))
                              return msrNotSupported;
                          return device->SetRSXDataString(text) ? msrOk : msrFailed;
                      });
}

// ---------------------------------------------------------------- device actions

namespace {

std::int32_t ActionCode(OVN_Result result) {
    // These two results get a meaning of their own for device actions and have to be caught before
    // the general translation.
    if (result == OVN_DLL_internalError) return msrNotSupported;
    if (result == OVN_DeviceNotFound) return msrSourceNotFound;
    return ResultToApiCode(result);
}

} // namespace

std::int32_t Multi_RequestConnectedUser(std::int32_t sourceId) {
    return WithSource(sourceId, TUse::Device, std::int32_t{msrSourceNotFound}, std::int32_t{msrSourceNotFound},
                      [](TSourceItem& item) { return ActionCode(item.RequestConnectedUser()); });
}

std::int32_t Multi_ResetDevice(std::int32_t sourceId) {
    return WithSource(sourceId, TUse::Device, std::int32_t{msrSourceNotFound}, std::int32_t{msrSourceNotFound},
                      [](TSourceItem& item) { return ActionCode(item.ResetDevice()); });
}

// ---------------------------------------------------------------- local data server and recording

std::int32_t Multi_StartTcpServer(std::int32_t sourceId, std::uint16_t& port) {
    return WithSource(sourceId, TUse::Settings, std::int32_t{msrSourceNotFound}, std::int32_t{msrFailed},
                      [&](TSourceItem& item) -> std::int32_t {
                          Log(item.FLogId, "Multi_StartTcpServer(" + std::to_string(sourceId) +
                                               ") aPort=" + std::to_string(port));
                          // Works on a copy, so port keeps the caller's value on failure and
                          // receives the number really used on success.
                          std::uint16_t inUse = port;
                          if (!item.StartTcpServer(inUse)) return msrFailed;
                          port = inUse;
                          return msrOk;
                      });
}

std::int32_t Multi_StopTcpServer(std::int32_t sourceId) {
    // The source answers true when a server could not be stopped.
    return WithSource(sourceId, TUse::Settings, std::int32_t{msrSourceNotFound}, std::int32_t{msrOk},
                      [](TSourceItem& item) { return std::int32_t{item.StopTcpServer() ? msrFailed : msrOk}; });
}

std::string Multi_GetTcpServerStatus(std::int32_t sourceId) {
    return WithSource(sourceId, TUse::Settings, NotFound(sourceId), std::string(), [](TSourceItem& item) {
        std::string text;
        item.GetTcpServerStatus(text);
        return text;
    });
}

std::int32_t Multi_SetOnAppData(std::int32_t sourceId, TOVN_LocalDataServer::TAppDataHandler handler) {
    return WithSource(
        sourceId, TUse::Settings, std::int32_t{msrSourceNotFound}, std::int32_t{msrServerDown},
        [&](TSourceItem& item) { return ResultToApiCode(item.SetOnAppData(std::move(handler))); });
}

void Multi_TakeLogData(std::int32_t sourceId, const std::string& text, std::int32_t logType, TDateTime time) {
    // Tested before WithSource, so an empty text neither waits for a busy source nor starts the
    // layer.
    if (text.empty()) return;
    WithSource(sourceId, TUse::Settings, 0, 0, [&](TSourceItem& item) {
        item.TakeLogData(text, logType, time);
        return 0;
    });
}

std::int32_t Multi_SaveBinaryData(std::int32_t sourceId, const std::string& name) {
    // Recording raw data needs the device, so a source that is opening is refused at once with
    // msrNotConnected.
    return WithSource(
        sourceId, TUse::Device, std::int32_t{msrSourceNotFound}, std::int32_t{msrNotConnected},
        [&](TSourceItem& item) { return std::int32_t{item.SaveBinaryData(name) ? msrOk : msrNotConnected}; });
}

std::int32_t Multi_StopSaveBinaryData(std::int32_t sourceId) {
    return WithSource(
        sourceId, TUse::Device, std::int32_t{msrSourceNotFound}, std::int32_t{msrNotConnected},
        [](TSourceItem& item) { return std::int32_t{item.StopSaveBinaryData() ? msrOk : msrNotConnected}; });
}

std::int32_t Multi_SaveReportData(std::int32_t sourceId, const std::string& name) {
    // Settings use makes this wait for an open to end and then record, where Multi_SaveBinaryData
    // would refuse.
    return WithSource(
        sourceId, TUse::Settings, std::int32_t{msrSourceNotFound}, std::int32_t{msrNotConnected},
        [&](TSourceItem& item) { return std::int32_t{item.SaveReportData(name) ? msrOk : msrNotConnected}; });
}

std::int32_t Multi_StopSaveReportData(std::int32_t sourceId) {
    {
        TApiLock lock;
        // After finalisation every source has been closed, so there is nothing left to stop and
        // the caller gets msrOk instead of an unknown source.
        if (GPhase == 2) return msrOk;
    }
    return WithSource(
        sourceId, TUse::Settings, std::int32_t{msrSourceNotFound}, std::int32_t{msrOk},
        [](TSourceItem& item) { return std::int32_t{item.StopSaveReportData() ? msrOk : msrFailed}; });
}

// ---------------------------------------------------------------- report retrieval

std::int32_t Multi_GetReportEx(std::int32_t sourceId, std::string& text, std::int64_t& deviceMs,
                               TLinePhases* phases) {
    // The outputs are reset first because several paths fill nothing in. A full order table, a
    // retrieval already running, an open or a command in progress all end with msrOk, an empty
    // text and deviceMs -1, which a caller must take as "nothing now".
    text.clear();
    deviceMs = -1;
    if (phases != nullptr) phases->Drop();
    std::int32_t result = msrOk;
    std::exception_ptr failure;
    {
        TApiLock lock;
        TMultiState* s = Live();
        // Has to come before the two tests below: a finished order still in its place would count
        // towards the limit and make the source look as if it were being read.
        if (s != nullptr) Sweep(s->TextOrders, s->TextOrderCount);
        TSourceSlot* slot = Find(sourceId);
        if (slot == nullptr) {
            result = msrSourceNotFound;
            text = NotFound(sourceId);
        } else if (s->TextOrderCount >= CmaxOrder) {
            LogError(slot->Item->FLogId,
                     "GetReportEx OrderCount = CmaxOrder " + std::to_string(s->TextOrderCount));
        } else if (HasOrderFor(s->TextOrders, sourceId)) {
            LogError(slot->Item->FLogId, "GetReportEx is running yet");
        } else if (!slot->Opening) {
            TSourceItem& item = *slot->Item;
            const std::size_t at = Place(s->TextOrders, s->TextOrderCount, sourceId, item);
            TGetReportItem& order = *s->TextOrders[at - 1];
            // order is a reference into the table of this state. BecomeReader may wait, and if the
            // generation has changed afterwards the reference must not be used.
            const std::uint64_t generation = GGeneration;
            if (!BecomeReader(lock, sourceId)) {
                // The table is gone with the layer when it ended meanwhile.
                if (GGeneration == generation) order.State = 3;
            } else {
                // Lives until the end of this branch, so Reading stays set while the result is
                // taken from the order.
                TReadEnd<TGetReportItem> end(*slot, order);
                // The source works on a private copy; the table is touched under the lock only.
                TGetReportItem work;
                work.ThreadId = order.ThreadId;
                work.Source = &item;
                work.SourceId = sourceId;
                work.Phases = phases;
                bool done = false;
                try {
                    // Stands inside the try block so that unwinding takes GLock back before the
                    // handler runs; ReadFailed and the order count need the lock.
                    TUnlocked unlocked;
                    item.ExecuteReportOrder(work);
                    done = true;
                } catch (const std::exception& e) {
                    ReadFailed(item, "Multi_GetReportEx", "GetReport", at, s->TextOrderCount, e, failure);
                }
                // done stays false after an exception, and text and deviceMs then keep their reset
                // values. If the read itself closed the connection, failure is empty as well and
                // the caller sees msrOk with no text.
                if (done) {
                    try {
                        order.Text = std::move(work.Text);
                        order.ReportMs = work.ReportMs;
                        order.Result = work.Result;
                        order.State = 2;
                        result = ResultToApiCode(order.Result);
                        text = std::move(order.Text);
                        deviceMs = order.ReportMs;
                    } catch (const std::exception& e) {
                        LogException(item.FLogId, "Multi_GetReport Exception bei Ergebnis-Rückgabe", e);
                        failure = std::current_exception();
                    }
                }
            }
        }
    }
    // The phases belong to a text the caller does not get, so they are dropped along with it.
    if (failure && phases != nullptr) phases->Drop();
    if (failure) std::rethrow_exception(failure);
    if (CutText(text)) {
        if (phases != nullptr) phases->Drop();
        // An error code from the retrieval is kept; the cut is reported only if everything else
        // went well. The phases are dropped because they no longer match the shortened text.
        if (result == msrOk) result = msrTextCut;
    }
    return result;
}

void Multi_GetReportStruct(TOVN_ReportStruct& record, std::int32_t sourceId) {
    // A busy or opening source leaves the record in this cleared state without an error. Only an
    // unknown id puts an error into it.
    record.Clear();
    std::exception_ptr failure;
    {
        TApiLock lock;
        TSourceSlot* slot = Find(sourceId);
        if (slot == nullptr) {
            record.SetError(OVN_Err_SourceNotFound, NotFound(sourceId));
            return;
        }
        // Cannot be null here: Find has gone through Live and found a slot.
        TMultiState* s = GState.get();
        Sweep(s->RecordOrders, s->RecordOrderCount);
        if (s->RecordOrderCount >= CmaxOrder) {
            LogError(slot->Item->FLogId,
                     "Multi_GetReportStruct OrderCount=CmaxOrder=" + std::to_string(s->RecordOrderCount));
        } else if (HasOrderFor(s->RecordOrders, sourceId)) {
            LogError(slot->Item->FLogId, "Multi_GetReportStruct is running yet");
        } else if (!slot->Opening) {
            TSourceItem& item = *slot->Item;
            const std::size_t at = Place(s->RecordOrders, s->RecordOrderCount, sourceId, item);
            TGetReportItemStruct& order = *s->RecordOrders[at - 1];
            const std::uint64_t generation = GGeneration;
            if (!BecomeReader(lock, sourceId)) {
                if (GGeneration == generation) order.State = 3;
            } else {
                // The same order of guards as in Multi_GetReportEx: the lock is given up within
                // the try block, and the read is ended only after the record has been handed over.
                TReadEnd<TGetReportItemStruct> end(*slot, order);
                TGetReportItemStruct work;
                work.ThreadId = order.ThreadId;
                work.Source = &item;
                work.SourceId = sourceId;
                bool done = false;
                try {
                    TUnlocked unlocked;
                    item.GetReportStruct(work);
                    done = true;
                } catch (const std::exception& e) {
                    ReadFailed(item, "Multi_GetReportStruct", "GetReportStruct", at, s->RecordOrderCount, e,
                               failure);
                }
                if (done) {
                    try {
                        order.Report = work.Report;
                        order.State = 2;
                        record = order.Report;
                    } catch (const std::exception& e) {
                        LogException(item.FLogId, "Multi_GetReportStruct Exception bei Ergebnis-Rückgabe", e);
                        failure = std::current_exception();
                    }
                }
            }
        }
    }
    if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------- tools-mode retrieval and commands

std::int32_t Multi_GetToolsData(std::int32_t sourceId, std::string& text, std::int32_t& length) {
    text.clear();
    length = 0;
    TApiLock lock;
    TSourceSlot* slot = Acquire(lock, sourceId, TUse::Device);
    if (slot == nullptr) {
        text = NotFound(sourceId);
        return msrSourceNotFound;
    }
    OVN_Result r = OVN_DeviceNotConnected;
    if (slot->Opening)
        text = "No connection";
    else
        r = slot->Item->GetToolsData(text);
    std::int32_t result = ResultToApiCode(r);
    // Taken before the cut, so after msrTextCut the caller can compare length with the size of
    // text to see how much is missing.
    length = static_cast<std::int32_t>(text.size());
    if (CutText(text) && result == msrOk) result = msrTextCut;
    return result;
}

std::int32_t Multi_GetToolsBytes(std::int32_t sourceId, std::uint8_t count, std::string& bytes) {
    bytes.clear();
    TApiLock lock;
    TSourceSlot* slot = Acquire(lock, sourceId, TUse::Device);
    if (slot == nullptr) {
        bytes = NotFound(sourceId);
        // Errors come back as negative codes, because a result of 0 or more is the number of
        // bytes. bytes then may hold a message and not data.
        return -msrSourceNotFound;
    }
    OVN_Result r = OVN_DeviceNotConnected;
    if (slot->Opening)
        bytes = "No connection";
    else
        r = slot->Item->GetToolsBytes(count, bytes);
    if (r != OVN_No_Err) return -ResultToApiCode(r);
    return static_cast<std::int32_t>(bytes.size());
}

std::int32_t Multi_GetPendingCmdCount(std::int32_t sourceId) {
    return WithSource(sourceId, TUse::Device, std::int32_t{0}, std::int32_t{0},
                      [](TSourceItem& item) { return item.GetPendingCmdCount(); });
}

std::int32_t Multi_SetCommand(std::int32_t sourceId, std::string& command) {
    const std::size_t length = command.size();
    // Checked before the lock, so a bad length neither waits nor starts the layer. Both ends are
    // allowed: 1 and 127 characters pass, 0 and 128 are refused with the reason in command.
    if (length < 1 || length > 127) {
        command = "Invalid command length = " + std::to_string(length) + ", valid: 1..127";
        return msrCmdIgnored;
    }
    TApiLock lock;
    TSourceSlot* slot = Acquire(lock, sourceId, TUse::Device);
    if (slot == nullptr) {
        command = NotFound(sourceId);
        return msrSourceNotFound;
    }
    if (slot->Opening) {
        command = NoConnectionCommandText(command);
        return msrCmdIgnored;
    }
    // A network module answers a command only after its round trip (seconds):
    // the command goes out without the lock, the source marked busy as a read
    // marks it, so that the other sources and the questions go on meanwhile.
    TSourceItem& item = *slot->Item;
    // Has to precede the flags' use by others: once the lock is released, Query answers from this
    // snapshot until the command has ended.
    TakeSnapshot(*slot);
    // Reading makes Acquire wait and sends questions to the snapshot; Commanding makes
    // BecomeReader return at once instead of waiting for the round trip.
    slot->Reading = true;
    slot->Commanding = true;
    // The item works on a copy, so command stays as the caller wrote it when the command succeeds.
    // On failure the copy, which SendCommand may have changed, is handed back.
    std::string sent = command;
    OVN_Result sendResult = OVN_No_Err;
    {
        // Runs under the lock again, also by an exception.
        struct TCommandEnd {
            TSourceSlot& Slot;
            ~TCommandEnd() {
                Slot.Reading = false;
                Slot.Commanding = false;
                GChanged.notify_all();
            }
        } end{*slot};
        // Declared after end, so GLock is back before ~TCommandEnd clears the flags.
        TUnlocked unlocked;
        sendResult = item.SendCommand(sent);
    }
    const std::int32_t result = ResultToApiCode(sendResult);
    if (result != msrOk) {
        command = std::move(sent);
        CutText(command);
    }
    return result;
}

// ---------------------------------------------------------------- local devices

std::uint8_t Multi_EnumerateDevices(std::string& names, std::uint8_t flags) {
    names.clear();
    TApiLock lock;
    TMultiState* s = Live();
    if (s == nullptr) return 0;
    const std::int32_t logId = s->ApiLogId;
    std::uint8_t errors = 0;

    // The old list is split: devices that sources still use are taken out to be carried over, and
    // the rest is retired. From here until the new list is stored, LocalDevices is null.
    std::unique_ptr<TOVN_LocalDeviceList> inUse;
    if (s->LocalDevices) {
        inUse = s->LocalDevices->ExtractDevicesInUse();
        Retire(*s, std::move(s->LocalDevices));
    }
    auto list = std::make_unique<TOVN_LocalDeviceList>(logId, true);

    std::string error;
    const std::vector<std::string> ports = OVN_EnumSerialPorts(error);
    if (!error.empty()) {
        Log(logId, "Enumerate Serial Ports failed: " + error);
        AppendLastError(*s, error);
        // A failed port search is logged and remembered whatever was asked for, but it reaches the
        // returned error bits only if serial ports were requested.
        if ((flags & CEnumSerial) != 0) errors |= CEnumSerial;
    }
    for (const std::string& port : ports) {
        // The list made above takes over the object. Ports are added regardless of the flags, so
        // they can be found by name later.
        auto* device = new TOVN_SerialDevice(logId, -1, nullptr, false, port, TOVN_SerialDevice::DefaultBaud);
        list->Add(device);
        Log(logId, "Multi_EnumerateDevices.Add " + device->ToString());
    }

    error.clear();
    std::unique_ptr<TOVN_LocalDeviceList> usb = OVN_EnumUsbDevices_Linux(logId, error, UsbBackend());
    // A USB failure is passed over entirely unless USB devices were requested, in contrast to the
    // serial ports above.
    if (!error.empty() && (flags & CEnumUsb) != 0) {
        Log(logId, "Enumerate USB Ports failed: " + error);
        AppendLastError(*s, error);
        errors |= CEnumUsb;
    }
    while (usb && usb->Count() > 0)
        list->Add(usb->Extract(0));

    // Needs both kinds in the list, so it has to follow the USB devices and precede the collecting
    // of names.
    DropSerialTwinsOfCdc(*list, logId);

    for (std::size_t i = 0; i < list->Count(); ++i) {
        const std::string name =
            list->GetItem(i) != nullptr ? ListedName(*list->GetItem(i), flags) : std::string();
        // An empty name marks a device the flags did not ask for. The others are joined by commas
        // without a blank, as in "A,B".
        if (name.empty()) continue;
        if (!names.empty()) names += ",";
        names += name;
    }

    if ((flags & CEnumCan) != 0) {
        AppendLastError(*s, "CAN devices not supported");
        errors |= CEnumCan;
    }

    // Objects in use stay the listed objects of their devices.
    if (inUse) {
        // Runs from the end because Extract takes entries out of inUse on the way.
        for (std::size_t j = inUse->Count(); j-- > 0;) {
            TOVN_BaseDevice* old = inUse->GetItem(j);
            const std::int32_t at = list->IndexOfDevice(old);
            if (at >= 0) {
                // The object a source already works with takes the place of the newly made one, so
                // the source's pointer and the listed device remain the same object.
                list->SetItem(static_cast<std::size_t>(at), inUse->Extract(j));
            } else if (old->IsInUse() && !old->PortOpened) {
                // The device is in use, but the system no longer lists it and its port is not
                // open. It moves to GRemoved, which keeps it alive until RemoveLocalDevice takes
                // it out for its source.
                std::lock_guard<std::mutex> g(GRemovedLock);
                if (!GRemoved) GRemoved = std::make_unique<TOVN_LocalDeviceList>(logId, true);
                GRemoved->Add(inUse->Extract(j));
            }
        }
        // Whatever was neither matched nor moved to GRemoved ends here, at once or after the last
        // running open.
        Retire(*s, std::move(inUse));
    }
    s->LocalDevices = std::move(list);
    return errors;
}

std::uint8_t Multi_GetDeviceList(std::string& names, std::uint32_t flags) {
    TApiLock lock;
    TMultiState* s = Live();
    if (s == nullptr) {
        names.clear();
        return 0;
    }
    // Makes the last error describe this enumeration alone; Multi_EnumerateDevices called directly
    // adds to what is there.
    s->LastError.clear();
    const std::uint8_t errors = Multi_EnumerateDevices(names, static_cast<std::uint8_t>(flags));
    if (CutText(names)) AppendLastError(*s, "Buffer too small");
    return errors;
}

const TOVN_BaseDevice* Multi_FindLocalDevice(const std::string& name, std::string& errorText) {
    errorText.clear();
    TApiLock lock;
    TMultiState* s = Live();
    if (s != nullptr && !s->LocalDevices) {
        std::string names;
        // Enumerates only if no list exists yet. A device plugged in later is therefore found only
        // after a further enumeration.
        Multi_EnumerateDevices(names, 255);
    }
    if (s == nullptr || !s->LocalDevices || s->LocalDevices->Count() == 0) {
        errorText = "No Orvane Devices found";
        return nullptr;
    }
    for (std::size_t i = 0; i < s->LocalDevices->Count(); ++i) {
        const TOVN_BaseDevice* device = s->LocalDevices->GetItem(i);
        // The device still belongs to the list. A new enumeration may free it, except that Retire
        // keeps replaced lists while an open is running.
        if (device != nullptr && HasName(*device, name)) return device;
    }
    errorText = "Orvane Device " + name + " not found";
    return nullptr;
}

// Takes GRemovedLock and not GLock, since a source may release its device during a read that runs
// without GLock.
void RemoveLocalDevice(TOVN_BaseDevice& device) {
    std::lock_guard<std::mutex> g(GRemovedLock);
    if (!GRemoved) return;
    for (std::size_t i = 0; i < GRemoved->Count(); ++i)
        if (GRemoved->GetItem(i) == &device) {
            // The extracted pointer is deliberately not deleted: ownership goes back to the
            // caller, who still works with the device. A device that is not in the list is left
            // alone.
            GRemoved->Extract(i);
            return;
        }
}

void Multi_SetUsbBackend(IUsbBackend* backend) {
    TApiLock lock;
    // The backend is borrowed and used from the next enumeration on, so it must live as long as it
    // is set. Null returns to the libusb backend.
    GUsbBackend = backend;
}

void Multi_SetSysfsRoot(const std::string& root) {
    TApiLock lock;
    // Used when serial ports are matched with USB devices; a directory tree laid out like /sys can
    // take its place.
    GSysfsRoot = root;
}
