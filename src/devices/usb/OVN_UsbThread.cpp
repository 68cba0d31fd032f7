/*
 * Runs the one CDC connection that the users of a counter share: it queues their commands, sends
 * them in order and keeps track of who is connected. A loop in its own thread sends at most one
 * queued command per round and then reads; a user in the tools context drives the same two steps
 * through PumpCommand and Read. New users wait in a list until they are bound to slots 1 to 4, and
 * one user is the owner, whose settings steer the thread. Locks that are held together are taken
 * in the order FReadLock, Lock, FHandleLock. A failure stores the error and sets the stop flag;
 * the thread object is freed from outside.
 */
#include "devices/usb/OVN_UsbThread.h"

#include "core/CircularBuffer.h"
#include "core/LogUnit.h"
#include "core/OVN_PhaseValue.h"
#include "core/OVN_TransferUtils.h"
#include "devices/usb/OVN_LibUsbClasses.h"
#include "devices/usb/OVN_UsbDevice.h"
#include "protocol/OVN_Commands.h"

#include <algorithm>
#include <charconv>
#include <chrono>

namespace {

const char* TrueFalse(bool b) {
    return b ? "True" : "False";
}

const std::string CTerminatedBanner =
    "############################## TERMINATED ##############################";

// Gives 0 beyond the end, so fixed positions can be tested on short commands. A real zero byte
// looks the same, so callers that must tell them apart check the size too.
std::uint8_t ByteAt(const std::string& s, std::size_t i) {
    return i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0;
}

// The command bytes behind the length byte begin with a and b.
bool Begins(const std::string& cmd, std::uint8_t a, std::uint8_t b) {
    return cmd.size() >= 2 && ByteAt(cmd, 0) == a && ByteAt(cmd, 1) == b;
}

// The caller supplies the length byte itself: 02 85 60 is a length of 2 and the two command bytes
// 85 60.
std::string Entry(std::initializer_list<std::uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The switch of a multi-user counter to user slot n.
std::string SwitchEntry(int slot) {
    // Slot 1 gives 85 28 and slot 4 gives 85 2B. The slot is not checked here, so callers must
    // pass 1 to 4.
    return Entry({0x02, 0x85, static_cast<std::uint8_t>(0x27 + slot)});
}

} // namespace

// ---------------------------------------------------------------- creation and end

TOVN_UsbThread::TOVN_UsbThread(TOVN_UsbDevice* owner, bool isReconnected, bool createSuspended,
                               IUsbBackend& backend, TOVN_UsbThreadTiming timing)
    : FBackend(backend), FTiming(std::move(timing)) {
    // Clock and sleep can be supplied from outside; whichever is missing gets the real one.
    if (!FTiming.Now) FTiming.Now = GetTickMs;
    if (!FTiming.Sleep)
        FTiming.Sleep = [](std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    // The owner starts among the waiting users, not in a slot.
    FNewDevices.push_back(owner);
    FOwner = owner;
    LogId = owner->LogId;
    CurrentUser = owner;
    IsReconnected = isReconnected;
    Log(LogId, std::string("TOVN_UsbThread created, isReconnected=") + TrueFalse(isReconnected) +
                   ", CreateSuspended=" + TrueFalse(createSuspended) + ", FOwner " + owner->ToString());
    // For an ESP counter the limit covers about 3000 ms of silent reads: a read timeout of 100 ms
    // allows 30. The lower bound of 1 avoids a division by zero.
    if (owner->PeerType == ptESP)
        FTimeoutCountLimit =
            static_cast<std::int32_t>(3000 / std::max<std::uint32_t>(owner->ReadTimeoutMs, 1));
    else
        FTimeoutCountLimit = 5;
    // A tools user gets 30 times the patience, for example 150 silent reads instead of 5.
    if (owner->ToolsContext) FTimeoutCountLimit *= 30;
    Log(LogId, "TOVN_UsbThread created, FTimeoutCountLimit=" + std::to_string(FTimeoutCountLimit));
    FirstReceive = true;
    // Opening happens on the creating thread, so the creator can tell at once from the stop flag
    // whether it worked. After a failure the waiting list is empty, but FOwner still points to the
    // creator.
    if (OpenUSB()) {
        DeviceCount = 1;
    } else {
        LogError(LogId, "TOVN_UsbThread.Create open failed -> terminate");
        FNewDevices.clear();
        FTerminated = true;
    }
    // Started last because the loop uses the members set above. A suspended or failed object gets
    // no loop here.
    if (!createSuspended && !FTerminated) FThread = std::thread(&TOVN_UsbThread::Execute, this);
}

TOVN_UsbThread::~TOVN_UsbThread() {
    Log(LogId, "TOVN_UsbThread.Destroy");
    // The flag is set and the loop joined before any lock is taken. The loop needs Lock and
    // FHandleLock to finish its round, so joining while holding them would hang.
    FTerminated = true;
    if (FThread.joinable()) FThread.join();
    std::lock_guard<std::recursive_mutex> guard(Lock);
    std::lock_guard<std::mutex> handle(FHandleLock);
    FLibDeviceCDC.reset();
}

std::string TOVN_UsbThread::GetLastErrorText() const {
    std::lock_guard<std::mutex> guard(FErrorLock);
    return LastErrorText;
}

void TOVN_UsbThread::SetLastError(std::int32_t code, const std::string& text) {
    std::lock_guard<std::mutex> guard(FErrorLock);
    FLastError = code;
    LastErrorText = text;
}

void TOVN_UsbThread::ClearLastError() {
    SetLastError(0, std::string());
}

// Only sets the flag, which the loop checks between its steps. It does not join, so the loop
// itself may call it.
void TOVN_UsbThread::StopThread() {
    FTerminated = true;
    LogError(LogId + 1, CTerminatedBanner);
}

// The error is stored before the stop flag, so that whoever sees the thread ended also finds the
// reason. The other places that end the thread with an error keep the same order.
void TOVN_UsbThread::Fail(const std::string& text) {
    SetLastError(574, text);
    StopThread();
}

// ---------------------------------------------------------------- users

bool TOVN_UsbThread::IsUser(const TOVN_UsbDevice* device) const {
    // Without this test a null pointer would match an empty slot. The lists are read without
    // locking, so the caller must hold Lock.
    if (device == nullptr) return false;
    if (device == FOwner.load()) return true;
    if (std::find(FDevices.begin(), FDevices.end(), device) != FDevices.end()) return true;
    return std::find(FNewDevices.begin(), FNewDevices.end(), device) != FNewDevices.end();
}

void TOVN_UsbThread::SetNewOwner(TOVN_UsbDevice* device, TOVN_UsbDevice* leaving) {
    // Without a successor the old owner stays entered, since other methods use FOwner without a
    // null check.
    if (device == nullptr) return;
    FOwner = device;
    // The thread's log follows its owner, so lines from here on go to the new owner's log.
    LogId = device->LogId;
    LogTo(leaving, "TOVN_UsbThread.RemoveDevice: neuer FOwner=" + device->GetUserText());
}

// Returns the user waiting longest who was not turned away for lack of a slot, or null after
// logging both lists.
TOVN_UsbDevice* TOVN_UsbThread::NewUserWithSlotLeft(const std::string& notFound) {
    for (TOVN_UsbDevice* device : FNewDevices)
        if (!device->TooManyUsers) return device;
    LogError(LogId, notFound);
    LogDevices();
    LogNewDevices();
    return nullptr;
}

// The bound user in the highest slot; an unbound one when none is bound, so
// that the owner never stays a device that has left.
TOVN_UsbDevice* TOVN_UsbThread::HighestBoundOrNew() const {
    for (int slot = 4; slot >= 1; --slot)
        if (FDevices[slot] != nullptr) return FDevices[slot];
    return FNewDevices.empty() ? nullptr : FNewDevices.front();
}

bool TOVN_UsbThread::HasDevice(TOVN_UsbDevice* device) {
    bool same = false;
    {
        std::lock_guard<std::recursive_mutex> guard(Lock);
        TOVN_UsbDevice* owner = FOwner;
        // Comparing with the owner is enough, as it stands for the counter that this thread has
        // open.
        same = owner->IsSamePhysicalDevice(*device);
        if (same && owner->MultiUSB) device->SetMultiUSB();
    }
    Log(device->LogId, "TOVN_UsbThread.HasDevice(" + device->GetUserText() + ") " + TrueFalse(same));
    return same;
}

// The new user only joins the waiting list and gets no slot here. The returned count includes
// bound and waiting users.
std::int32_t TOVN_UsbThread::AddDevice(TOVN_UsbDevice* device) {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    FNewDevices.push_back(device);
    ++DeviceCount;
    const std::string text = "TOVN_UsbThread.AddDevice: Count=" + std::to_string(DeviceCount.load()) +
                             ", NewCount=" + std::to_string(FNewDevices.size()) +
                             ", Device=" + device->GetUserText();
    LogTo(device, text);
    LogDevices();
    LogNewDevices();
    return DeviceCount;
}

// Looks for the device in the slots, then in the waiting list, and last as an owner found in
// neither. Returns the number of users left; at 0 the thread is only told to end, and the caller
// has to free it.
std::int32_t TOVN_UsbThread::RemoveDevice(TOVN_UsbDevice* device) {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    const std::string user = device->GetUserText();
    auto counts = [&] {
        return "DeviceCount=" + std::to_string(DeviceCount.load()) +
               ", NewCount=" + std::to_string(FNewDevices.size()) + ", Device=" + user;
    };
    // Must be read now, because SetNewOwner changes FOwner further down.
    const bool wasOwner = device == FOwner.load();
    LogTo(device, "TOVN_UsbThread.RemoveDevice(" + user + "): Suche FDevices");
    bool found = false;
    for (int slot = 1; slot <= 4; ++slot) {
        if (FDevices[slot] != device) continue;
        found = true;
        FDevices[slot] = nullptr;
        --DeviceCount;
        LogTo(device, "TOVN_UsbThread.RemoveDevice(FDevices): " + counts());
        if (DeviceCount > 0 && wasOwner) {
            // The bound user in the lowest slot takes over, together with the repeat position, so
            // that the new owner can resume the stream where the old one stood.
            TOVN_UsbDevice* next = nullptr;
            for (int other = 1; other <= 4 && next == nullptr; ++other)
                next = FDevices[other];
            if (next != nullptr) {
                SetNewOwner(next, device);
                next->SetRepeatPosition(device->RepeatPosition);
            } else {
                // No slot is occupied any more, so this picks the first waiting user.
                SetNewOwner(HighestBoundOrNew(), device);
            }
        }
        // Reports that still arrive for a slot whose user left are expected
        // and do not make it an orphan at once.
        FClosedDevices |= static_cast<std::uint8_t>(1u << (slot - 1));
        // Slot n is bit n - 1: when the users of slots 1 and 3 have left, the value is 05.
        LogTo(device, "TOVN_UsbThread.RemoveDevice: FClosedDevices=" + IntToHexText(FClosedDevices, 2));
    }
    if (!found) {
        LogTo(device, "TOVN_UsbThread.RemoveDevice(" + user + "): Suche FNewDevices");
        // Searches from the back and so removes the latest entry. The base of a reverse iterator
        // lies one element behind it, hence the std::next: with A, B, C and a hit on B, base()
        // alone would erase C.
        const auto it = std::find(FNewDevices.rbegin(), FNewDevices.rend(), device);
        if (it != FNewDevices.rend()) {
            found = true;
            FNewDevices.erase(std::next(it).base());
            --DeviceCount;
            LogTo(device, "TOVN_UsbThread.RemoveDevice(FNewDevices): " + counts());
            if (DeviceCount > 0 && wasOwner) SetNewOwner(HighestBoundOrNew(), device);
        }
    }
    // Reached for instance after a failed opening, which empties the waiting list but keeps the
    // owner. The count must not fall below zero.
    if (!found && wasOwner) {
        if (DeviceCount > 0) --DeviceCount;
        LogTo(device, "TOVN_UsbThread.RemoveDevice=FOwner: " + counts());
        if (DeviceCount > 0) SetNewOwner(HighestBoundOrNew(), device);
    }
    // Nothing of the leaving device may be reached after it is gone.
    if (CurrentUser == device) CurrentUser = nullptr;
    if (ToolsTarget == device) ToolsTarget = nullptr;
    // Waiting entries point to their sender, so they have to go before the device does.
    DropCommandsOf(device);
    if (DeviceCount == 0) {
        LogTo(device, "TOVN_UsbThread.RemoveDevice: last device -> Close");
        Close();
    }
    LogDevices();
    LogNewDevices();
    return DeviceCount;
}

void TOVN_UsbThread::LogDevices() {
    // AddDevice and RemoveDevice call this with Lock already held, which works because the mutex
    // is recursive.
    std::lock_guard<std::recursive_mutex> guard(Lock);
    for (int slot = 1; slot <= 4; ++slot)
        Log(LogId, "TOVN_UsbThread.FDevices[" + std::to_string(slot) + "]=" +
                       (FDevices[slot] != nullptr ? FDevices[slot]->GetUserText() : std::string("nil")));
}

void TOVN_UsbThread::LogNewDevices() {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    for (std::size_t i = 0; i < FNewDevices.size(); ++i)
        Log(LogId, "TOVN_UsbThread.FNewDevices[" + std::to_string(i) + "]=" + FNewDevices[i]->GetUserText());
}

void TOVN_UsbThread::SetDeviceResetted() {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    Log(LogId, "TOVN_UsbThread.SetDeviceResetted");
    for (TOVN_UsbDevice* device : FDevices)
        if (device != nullptr) device->SetDeviceResetted();
    for (TOVN_UsbDevice* device : FNewDevices)
        device->SetDeviceResetted();
    // After a reset there is no earlier stream left to be reconnected to.
    IsReconnected = false;
}

// Lock is released on return, so the pointer is valid only as long as that user stays; WithLock
// can cover a longer use.
TOVN_UsbDevice* TOVN_UsbThread::GetBoundDevice(int slot) const {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    return slot >= 1 && slot <= 4 ? FDevices[slot] : nullptr;
}

std::vector<TOVN_UsbDevice*> TOVN_UsbThread::GetNewDevices() const {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    return FNewDevices;
}

std::vector<std::string> TOVN_UsbThread::GetMissingDisconnects() const {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    return MissingDisconnects;
}

// Returns copies, each still with its length byte. Internal entries without a sender are plain
// text.
std::vector<std::string> TOVN_UsbThread::GetCommands() const {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    std::vector<std::string> list;
    for (const TCommand& c : Commands)
        list.push_back(c.Entry);
    return list;
}

std::uint8_t TOVN_UsbThread::GetClosedDevices() const {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    return FClosedDevices;
}

bool TOVN_UsbThread::IsIgnoringData(int slot) const {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    return slot >= 1 && slot <= 4 && IgnoreDataUntilStreamInterrupted[slot];
}

// ---------------------------------------------------------------- handle

bool TOVN_UsbThread::OpenUSB() {
    bool ok = false;
    {
        std::lock_guard<std::recursive_mutex> guard(Lock);
        TOVN_UsbDevice* owner = FOwner;
        ok = Open_Linux();
        if (ok) {
            // The timeouts belong to opening: if they cannot be set, the handle is freed again, so
            // a false result leaves none open.
            std::lock_guard<std::mutex> handle(FHandleLock);
            ok = owner->SetTimeouts(FLibDeviceCDC.get());
            if (ok) {
                owner->ClearError();
            } else {
                LogError(LogId, "TOVN_UsbThread.OpenUSB failed -> Free LibDeviceCDC");
                FLibDeviceCDC.reset();
            }
        }
    }
    // Taken only after Lock has been released. The reading loop takes FReadLock first and Lock
    // second, so nesting them the other way round here could deadlock.
    std::lock_guard<std::mutex> read(FReadLock);
    // The rest of a report from the previous connection would otherwise be joined to the first
    // bytes of the new one.
    PendingReport.clear();
    if (ok) Log(LogId, "TOVN_UsbThread.OpenUSB ok");
    return ok;
}

bool TOVN_UsbThread::Open_Linux() {
    TOVN_UsbDevice* owner = FOwner;
    Log(LogId, "TOVN_UsbThread.Open_Linux");
    std::lock_guard<std::mutex> handle(FHandleLock);
    try {
        FLibDeviceCDC = std::make_unique<TOVN_LibUsbDeviceCDC>(owner->LogId, owner->VID, owner->PID,
                                                               owner->SerialNumber, FBackend);
        // A failed reset counts as a failed opening: the handle is freed and the exception goes on
        // to the outer handler, which records the error.
        try {
            FLibDeviceCDC->ResetDevice();
            Log(LogId, "LibUsb OVN_CDC device reset");
        } catch (const std::exception& e) {
            LogException(LogId, "LibUsb OVN_CDC device reset failed -> Free LibDeviceCDC", e);
            FLibDeviceCDC.reset();
            throw;
        }
        return true;
    } catch (const std::exception& e) {
        LogException(LogId, "TOVN_UsbThread.Open_Linux failed", e);
        owner->SetOSError(6, "Error open Orvane device \"" + owner->GetDisplayName() + "\": ", e.what());
        // Repeated attempts of this thread write this line only once.
        if (!OpenErrorLogged) {
            OpenErrorLogged = true;
            LogError(LogId, "### " + owner->GetErrorText() + " ###");
        }
        // If the construction itself threw, the member still holds whatever it held before. That
        // is freed too, so that failure always means no handle.
        if (FLibDeviceCDC) {
            LogError(LogId, "TOVN_UsbThread.Open_Linux create failed -> Free LibDeviceCDC");
            FLibDeviceCDC.reset();
        }
        return false;
    }
}

// Holds the handle lock during the whole transfer, so the handle cannot be freed under it; writing
// and closing wait until the read returns. Handle stays false when nothing is open, which callers
// can tell from a failed read.
TOVN_UsbThread::TTransfer TOVN_UsbThread::ReadTransfer(std::span<std::uint8_t> buffer) {
    TTransfer t;
    std::lock_guard<std::mutex> handle(FHandleLock);
    if (!FLibDeviceCDC) return t;
    t.Handle = true;
    t.Ok = FLibDeviceCDC->Read(buffer, static_cast<int>(buffer.size()), t.Count);
    // Limits the count to the buffer, so callers may use it as a length without checking it.
    t.Count = std::min<std::uint32_t>(t.Count, static_cast<std::uint32_t>(buffer.size()));
    t.Error = FLibDeviceCDC->GetLastError();
    t.ErrorText = FLibDeviceCDC->ErrorText;
    return t;
}

// Waits for a running transfer to end, then frees the handle. Users and queue stay as they are.
void TOVN_UsbThread::CloseUSB() {
    Log(LogId, "TOVN_UsbThread.CloseUSB");
    std::lock_guard<std::recursive_mutex> guard(Lock);
    {
        std::lock_guard<std::mutex> handle(FHandleLock);
        FLibDeviceCDC.reset();
    }
    Log(LogId, "TOVN_UsbThread.CloseUSB Handle closed " + FOwner.load()->GetDisplayName());
}

bool TOVN_UsbThread::GetUSBOpened() {
    // The handle is replaced only while both Lock and FHandleLock are held, so holding either one
    // is enough to read the pointer.
    std::lock_guard<std::recursive_mutex> guard(Lock);
    const bool open = FLibDeviceCDC != nullptr;
    if (open) Log(LogId, "TOVN_UsbThread.GetUSBOpened True");
    return open;
}

void TOVN_UsbThread::WithOwner(const std::function<void(TOVN_UsbDevice* owner)>& fn) {
    // Users leave under Lock, so the owner stays alive while fn runs.
    std::lock_guard<std::recursive_mutex> guard(Lock);
    fn(FOwner.load());
}

void TOVN_UsbThread::WithLock(const std::function<void()>& fn) {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    fn();
}

// The function may get null and runs under both locks. FHandleLock is not recursive, so it must
// not call anything that sends or reads through this thread.
void TOVN_UsbThread::WithHandle(const std::function<void(TOVN_LibUsbDeviceCDC* handle)>& fn) {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    std::lock_guard<std::mutex> handle(FHandleLock);
    fn(FLibDeviceCDC.get());
}

// Does not stop at once: data still arriving is read, and the first read that brings nothing ends
// the thread.
void TOVN_UsbThread::Close() {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    const std::string text = "TOVN_UsbThread.Close -> terminate on timeout";
    Log(LogId, text);
    for (int slot = 1; slot <= 4; ++slot)
        if (FDevices[slot] != nullptr && FDevices[slot]->LogId != LogId) Log(FDevices[slot]->LogId, text);
    TerminateOnTimeout = true;
}

// ---------------------------------------------------------------- loop

bool TOVN_UsbThread::OwnerIsESP() {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    return FOwner.load()->PeerType == ptESP;
}

void TOVN_UsbThread::Execute() {
    Log(LogId, "TOVN_UsbThread.Execute started");
    // An exception leaving a thread function would end the whole program, so each one is turned
    // into a stored error and a stop.
    try {
        while (!FTerminated) {
            SendNextCommand();
            // Sending may have ended the thread, in which case no further read is wanted.
            if (FTerminated) break;
            std::lock_guard<std::mutex> read(FReadLock);
            // Asked in every round, because the owner can change while the thread runs.
            if (OwnerIsESP())
                ReadESP();
            else
                ReadCDCBlock();
        }
        Log(LogId, "TOVN_UsbThread.Execute terminated");
    } catch (const std::exception& e) {
        LogException(LogId, "TOVN_UsbThread.Execute failed", e);
        Fail(e.what());
    } catch (...) {
        LogError(LogId, "TOVN_UsbThread.Execute failed");
        Fail("unknown exception");
    }
}

// Driven by a user in the tools context: an ESP32 counter is read until a
// report came or nothing did.
bool TOVN_UsbThread::Read() {
    Log(LogId, "TOVN_UsbThread.Read");
    try {
        // Keeps this read apart from one by the loop or from OpenUSB clearing the pending report.
        std::lock_guard<std::mutex> read(FReadLock);
        if (!OwnerIsESP())
            ReadCDCBlock();
        else
            for (int i = 0; i < 20; ++i)
                if (ReadESP()) break;
    } catch (const std::exception& e) {
        LogException(LogId, "TOVN_UsbThread.Read failed", e);
        Fail(e.what());
    }
    return !FTerminated;
}

// Lets the calling thread do one send step. The exception has already been logged by
// SendNextCommand, so it is only turned into an error here. False means the thread has ended.
bool TOVN_UsbThread::PumpCommand() {
    try {
        SendNextCommand();
    } catch (const std::exception& e) {
        Fail(e.what());
    }
    return !FTerminated;
}

// Decides what a silent read means. A requested end comes first, then a reference clock error
// excuses the silence, and only then is it counted against the limit.
void TOVN_UsbThread::CountReadWithoutData(bool esp) {
    TOVN_UsbDevice* owner = FOwner;
    if (TerminateOnTimeout) {
        const std::string text =
            esp ? "TOVN_UsbThread.ReadESPNoReceive terminate on timeout: terminate Thread"
                : "ReadCDCBlock: nothing received, terminate Thread";
        // CDCThreadEnded tests for this 110, which also stands for an incomplete write.
        SetLastError(110, text);
        // Silence after a stop or reset by the owner is expected and therefore not logged as an
        // error.
        if (QuietStop)
            Log(LogId, "TOVN_UsbThread: " + text);
        else
            LogError(LogId, "TOVN_UsbThread: " + text);
        StopThread();
        return;
    }
    if (owner->ReferenceClockError) {
        LogError(LogId,
                 esp ? "TOVN_UsbThread.ReadESPNoReceive: timeout during reference clock error -> ignore"
                     : "ReadCDCBlock: timeout during reference clock error -> ignore");
        return;
    }
    ++TimeoutCount;
    // The limit itself is still tolerated: with 5, the sixth counted silent read ends the thread.
    if (TimeoutCount > FTimeoutCountLimit) {
        const std::string text = esp ? "TOVN_UsbThread.ReadESPNoReceive timeout count (" +
                                           std::to_string(FTimeoutCountLimit) + ") expired: terminate Thread"
                                     : "ReadCDCBlock: nothing received, terminate Thread";
        SetLastError(110, text);
        LogError(LogId, "TOVN_UsbThread: " + text);
        StopThread();
        return;
    }
    LogError(LogId,
             (esp ? "TOVN_UsbThread.ReadESPNoReceive: timeout count =" : "ReadCDCBlock: timeout count =") +
                 std::to_string(TimeoutCount) + " -> ignore");
}

// ---------------------------------------------------------------- routing helpers

void TOVN_UsbThread::WriteTools(TOVN_UsbDevice* target, const std::string& payload) {
    // An empty write would look like a refusal and make the code below clear the ring for nothing.
    if (payload.empty()) return;
    TCircularBuffer& ring = *target->ToolsBuffer;
    if (ring.WriteString(payload)) return;
    ring.ClearOverflow();
    ring.WriteString(payload);
}

// Writes to the thread's log and, if its id differs, to the target's, so a line never appears
// twice in one log. The target may be null.
void TOVN_UsbThread::LogTo(const TOVN_UsbDevice* target, const std::string& text, bool error) {
    auto line = [&](int id) {
        if (error)
            LogError(id, text);
        else
            Log(id, text);
    };
    line(LogId);
    if (target != nullptr && target->LogId != LogId) line(target->LogId);
}

void TOVN_UsbThread::LogLowLevel(const TOVN_UsbDevice* target, const std::string& text) {
    const TOVN_UsbDevice* owner = FOwner;
    // Owner and target are each asked for their own setting, so one user can have the details
    // without the other.
    if (owner->LowLevelLog) Log(LogId, text);
    if (target != nullptr && target->LowLevelLog && target->LogId != LogId) Log(target->LogId, text);
}

void TOVN_UsbThread::WriteRing(TOVN_UsbDevice* target, const std::string& data, bool insert,
                               const std::string& overflowText) {
    // A ring answers an empty write with False, which is no refusal.
    if (data.empty()) return;
    TCircularBuffer& ring = *target->ReceiveBuffer;
    auto put = [&] { return insert ? ring.InsertAnsiString(data) : ring.WriteString(data); };
    if (put()) return;
    // Routing must not block the other users: a full ring is emptied.
    target->SetBufferOverflow();
    if (!overflowText.empty()) LogTo(target, overflowText, true);
    ring.ClearOverflow();
    put();
}

// ---------------------------------------------------------------- command queue

void TOVN_UsbThread::AddCommand(const std::string& entry, TOVN_UsbDevice* sender) {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    // An entry without a sender is internal text that asks for a disconnect, not command bytes, so
    // it is logged as it stands.
    if (sender == nullptr) {
        Log(LogId, "TOVN_UsbThread.AddCommand: " + entry);
    } else {
        LogTo(sender,
              "TOVN_UsbThread.AddCommand: " + CommandToHex(entry) + " (" + sender->GetUserText() + ")");
        // A device that is not (or no longer) a user could be freed while its
        // entry waits.
        if (!IsUser(sender)) {
            LogTo(sender, "TOVN_UsbThread.AddCommand: ignore, no user of this thread", true);
            return;
        }
        // Byte 0 is the length, so the command 85 45 62 stands at 1 to 3. Only the owner may send
        // it.
        if (sender != FOwner.load() && entry.size() >= 4 && ByteAt(entry, 1) == 0x85 &&
            ByteAt(entry, 2) == 0x45 && ByteAt(entry, 3) == 0x62) {
            LogTo(sender, "TOVN_UsbThread.AddCommand: ignore CmdESPReadNVSb (not owner)");
            return;
        }
    }
    // The id identifies the entry even if others are added or removed around it.
    Commands.push_back(TCommand{entry, sender, FNextCommandId++});
    // This count lets SendNextCommand see an empty queue without taking Lock, so each change of
    // the queue has to update it.
    FCommandCount = static_cast<std::int32_t>(Commands.size());
}

void TOVN_UsbThread::DeleteCommands(TOVN_UsbDevice* device) {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    if (Commands.empty()) return;
    LogTo(device, "TOVN_UsbThread.DeleteCommands " + device->GetUserText());
    DropCommandsOf(device);
}

void TOVN_UsbThread::DropCommandsOf(TOVN_UsbDevice* device) {
    // Runs backwards so that erasing does not shift entries still to be visited. The caller must
    // hold Lock.
    for (std::size_t i = Commands.size(); i-- > 0;) {
        if (Commands[i].Sender != device) continue;
        LogTo(device, "Delete cmd[" + std::to_string(i) + "] " + CommandToHex(Commands[i].Entry));
        Commands.erase(Commands.begin() + static_cast<std::ptrdiff_t>(i));
    }
    FCommandCount = static_cast<std::int32_t>(Commands.size());
}

void TOVN_UsbThread::EraseCommand(std::uint64_t id) {
    // Searches by id because the front entry may have changed while the command was being sent. An
    // entry that is already gone is ignored.
    const auto it =
        std::find_if(Commands.begin(), Commands.end(), [id](const TCommand& c) { return c.Id == id; });
    if (it != Commands.end()) Commands.erase(it);
    FCommandCount = static_cast<std::int32_t>(Commands.size());
}

// Finds internal text entries only; a user's command with the same bytes does not count.
bool TOVN_UsbThread::IsQueued(const std::string& text) const {
    return std::any_of(Commands.begin(), Commands.end(),
                       [&](const TCommand& c) { return c.Sender == nullptr && c.Entry == text; });
}

void TOVN_UsbThread::RequestHardFeature() {
    Log(LogId, "TOVN_UsbThread.RequestHardFeature");
    TOVN_UsbDevice* owner = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(Lock);
        owner = FOwner;
        AddCommand(Entry({0x04, 0x85, 0x45, 0x69, 0x05}), owner);
        HardFeatureRequested = true;
        // Outside the tools context the loop sends the command. A tools user has to send it here,
        // and commands queued earlier go first.
        if (!owner->ToolsContext) return;
    }
    PumpCommand();
}

// ---------------------------------------------------------------- sending

void TOVN_UsbThread::SendNextCommand() {
    if (FCommandCount == 0) return;
    std::lock_guard<std::recursive_mutex> guard(Lock);
    // Checked again because another thread may have emptied the queue after the test without the
    // lock.
    if (Commands.empty()) return;
    TOVN_UsbDevice* owner = FOwner;
    const std::int32_t delay = owner->GetDelayNextCmdMs();
    if (delay != 0) {
        // For an ESP owner a delay of 1 ms is dropped and the command goes out at once.
        if (owner->PeerType == ptESP && delay == 1) {
            owner->SetDelayNextCmdMs(0);
        } else {
            Log(LogId, "TOVN_UsbThread.SendNextCommand: delay cmd ms=" + std::to_string(delay));
            // The loop reads meanwhile; a user driving the exchange has nothing else to do.
            if (!owner->ToolsContext) return;
            FTiming.Sleep(static_cast<std::uint32_t>(delay));
        }
    }
    // A copy, since a reference into the queue would dangle if entries change during sending.
    const TCommand command = Commands.front();
    const std::string& entry = command.Entry;
    TOVN_UsbDevice* sender = command.Sender;
    try {
        if (sender == nullptr) {
            int slot = 0;
            // The slot number follows a prefix of seven characters. The whole rest must be a
            // number from 1 to 4, so "3" is accepted while "3x" and "12" are refused.
            const std::string number = entry.size() > 7 ? entry.substr(7) : std::string();
            const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), slot);
            if (ec == std::errc() && end == number.data() + number.size() && slot >= 1 && slot <= 4)
                SendCommandDisconnect(slot);
            else
                LogError(LogId, "TOVN_UsbThread.SendNextCommand: invalid disconnect " + entry);
            EraseCommand(command.Id);
            return;
        }
        const std::string cmd = entry.size() > 1 ? entry.substr(1) : std::string();
        const bool login = ByteAt(cmd, 0) == 0xBE && !cmd.empty();
        const TOVN_CmdResponse awaited = sender->CmdResponse;
        // The entry stays queued until the awaited answer has come, and it holds up the commands
        // of all users behind it. Only a login may follow while a login is still being answered.
        if (awaited != crNone && !(awaited == crLogin && login)) {
            Log(sender->LogId,
                "TOVN_UsbThread.SendNextCommand: wait CmdResponse " + CmdResponseToText(awaited));
            return;
        }
        if (cmd.size() >= 3 && Begins(cmd, 0x85, 0x42) && ByteAt(cmd, 2) == 0x01) {
            ConnectedUsersRequested = true;
            Log(sender->LogId, "TOVN_UsbThread.SendNextCommand -> ReadConnectedUsers");
        }
        if (entry.empty()) {
            LogTo(sender, "TOVN_UsbThread.SendNextCommand: cmd is empty", true);
            EraseCommand(command.Id);
            return;
        }
        const std::string user = sender->GetUserText();
        LogTo(sender, "TOVN_UsbThread.SendNextCommand: " + CommandToHex(entry) + " (" + user + ")");
        const bool stop = Begins(cmd, 0x85, 0x60);
        // A user without a slot may still log in or stop. Its other commands are dropped, not kept
        // for later.
        if (sender->TooManyUsers && !login && !stop) {
            LogTo(sender,
                  "TOVN_UsbThread.SendNextCommand TooManyUsers, Kdo abweisen: " + CommandToHex(entry) + " (" +
                      user + ")",
                  true);
            EraseCommand(command.Id);
            return;
        }
        // A stop and the resume commands 85 74 to 85 77 always switch first, because they act on
        // the slot selected in the counter. A login never switches; other commands do so only if
        // another slot may be selected.
        bool needSwitch = false;
        if (stop ||
            (ByteAt(cmd, 0) == 0x85 && ByteAt(cmd, 1) >= 0x74 && ByteAt(cmd, 1) <= 0x77 && cmd.size() >= 2)) {
            needSwitch = true;
        } else if (!login) {
            // A disconnect has moved the counter to another slot without changing CurrentUser, so
            // comparing the users is not enough here.
            if (DisconnectUser != 0) {
                DisconnectUser = 0;
                needSwitch = true;
            }
            if (CurrentUser != sender) needSwitch = true;
        }
        bool ok = true;
        if (needSwitch) {
            LogTo(sender, "TOVN_UsbThread.SendNextCommand switch to: " + user);
            ok = SwitchToUser(sender);
        }
        // If the switch failed, the command is dropped, since it would reach the wrong user's
        // slot.
        if (ok) SendCommandIntern(sender, entry);
        EraseCommand(command.Id);
    } catch (const std::exception& e) {
        LogException(LogId, "TOVN_UsbThread.SendNextCommand failed", e);
        // Removed before the exception goes on, so the same command is not tried again. Execute
        // and PumpCommand turn the exception into the thread's error.
        EraseCommand(command.Id);
        throw;
    }
}

// Selects the sender's slot in a multi-user counter. A single-user counter or a sender without a
// valid slot needs no switch, which counts as success, and the command is sent as it is.
bool TOVN_UsbThread::SwitchToUser(TOVN_UsbDevice* sender) {
    if (!FOwner.load()->MultiUSB) return true;
    int slot = sender->CFUserID;
    // A CFUserID of 255 means that UserID decides.
    if (slot == 255) slot = sender->UserID;
    if (slot < 1 || slot > 4) return true;
    FTiming.Sleep(5);
    const bool ok = SendCommandIntern(sender, SwitchEntry(slot));
    if (ok) {
        // Changed only after a successful write, so it keeps naming the slot really selected.
        CurrentUser = sender;
        FTiming.Sleep(5);
    }
    return ok;
}

// Ends the stream of a slot that no user here holds: slot 2 gets 85 29 and then 85 60. There is no
// sender, so errors are left only in the thread.
bool TOVN_UsbThread::SendCommandDisconnect(int slot) {
    Log(LogId, "TOVN_UsbThread.SendCommandDisconnect switch to user " + std::to_string(slot));
    bool ok = SendCommandIntern(nullptr, SwitchEntry(slot));
    if (ok) {
        // Noted before the stop is sent, because the counter has already changed its slot by then.
        // The next ordinary command switches back.
        DisconnectUser = static_cast<std::uint8_t>(slot);
        FTiming.Sleep(5);
        Log(LogId, "TOVN_UsbThread.SendCommandDisconnect send stop");
        ok = SendCommandIntern(nullptr, Entry({0x02, 0x85, 0x60}));
    }
    return ok;
}

// Writes one entry and then applies what the command implies for users, delays and expected
// answers. A failed or short write ends the thread; a missing handle only returns false.
bool TOVN_UsbThread::SendCommandIntern(TOVN_UsbDevice* sender, const std::string& entry) {
    const std::string hex = CommandToHex(entry);
    bool ok = false;
    std::uint32_t written = 0;
    int error = 0;
    std::string errorText;
    {
        // Held for the transfer alone, and the error is copied while the handle cannot change.
        std::lock_guard<std::mutex> handle(FHandleLock);
        if (!FLibDeviceCDC) {
            if (sender != nullptr)
                sender->SetOSError(0, "Sending command(" + hex + ")  failed", "FLibDeviceCDC = nil");
            return false;
        }
        ok = FLibDeviceCDC->Write(entry, static_cast<int>(entry.size()), written);
        error = FLibDeviceCDC->GetLastError();
        errorText = FLibDeviceCDC->ErrorText;
    }
    if (!ok) {
        const std::string context = "Sending command(" + hex + ")  failed";
        if (sender != nullptr) {
            sender->SetOSError(error, context, errorText);
            LogTo(sender, "TOVN_UsbThread: " + sender->GetErrorText(), true);
        }
        // The device evaluates the thread's error once it has ended.
        SetLastError(error, context + ": (" + std::to_string(error) + ")=" + errorText);
        StopThread();
        return false;
    }
    // A write that took fewer bytes than given is treated as a timeout, even though the transfer
    // itself reported success.
    if (written < entry.size()) {
        const std::string text = "Sending command Timeout, requested=" + std::to_string(entry.size()) +
                                 ", written=" + std::to_string(written) + ", data=" + hex;
        SetLastError(110, text);
        LogTo(sender, "TOVN_UsbThread: " + text, true);
        StopThread();
        return false;
    }
    Log(LogId, "*****  TOVN_UsbThread.SendCommandIntern ok: " + hex);
    // The log with the next higher id receives the bare commands.
    Log(LogId + 1, "{" + hex + "}");
    if (sender != nullptr && sender->LogId != LogId) {
        Log(sender->LogId, "*****  TOVN_UsbThread.SendCommandIntern ok: " + hex);
        Log(sender->LogId + 1, "{" + hex + "}");
    }

    TOVN_UsbDevice* owner = FOwner;
    // The min keeps substr from throwing on an empty entry.
    const std::string cmd = entry.substr(std::min<std::size_t>(1, entry.size()));
    const std::uint8_t first = ByteAt(cmd, 0);
    // Commands from 80 up, except 85 and BC to BF, make the data already under way obsolete: C5
    // qualifies, BE does not. The slot's data is ignored until its stream breaks off, and the
    // receive buffer is emptied.
    if (sender != nullptr && !cmd.empty() && first >= 0x80 && first != 0x85 &&
        !(first >= 0xBC && first <= 0xBF)) {
        if (sender->TooManyUsers) {
            Log(LogId, "TOVN_UsbThread.SendCommandIntern: TooManyUsers -> Do not ignore data");
        } else if (const int slot = sender->CFUserID; slot >= 1 && slot <= 4) {
            IgnoreDataUntilStreamInterrupted[slot] = true;
            Log(LogId, "TOVN_UsbThread.SendCommandIntern: IgnoreDataUntilStreamInterrupted[" +
                           std::to_string(slot) + "]");
        }
        sender->ReceiveBuffer->Clear();
    }
    const bool reset = Begins(cmd, 0x85, 0x50) || Begins(cmd, 0x85, 0x51);
    if (reset) {
        Log(LogId, "TOVN_UsbThread.SendCommandIntern ResetCmdSent");
        // The owner is marked no matter who sent the reset, since it concerns the whole counter.
        owner->SetResetCmdSet();
    }
    if (reset || Begins(cmd, 0x85, 0x60)) {
        if (sender != nullptr) {
            Log(LogId,
                "TOVN_UsbThread.SendCommandIntern: Stop/Reset gesendet (" + sender->GetUserText() + ")");
            sender->StopSent = true;
            // Only a stop by the owner makes the coming silence expected; other users may still be
            // receiving.
            if (sender == owner) QuietStop = true;
        } else {
            Log(LogId, "TOVN_UsbThread.SendCommandIntern: Stop/Reset gesendet (target = nil)");
        }
    } else if (Begins(cmd, 0x85, 0x30)) {
        QuietStop = true;
    }
    // The first match sets the pause, so an ESP counter gets 20 ms after 85 23 and not the general
    // 5. The pause is kept at the owner, where SendNextCommand looks for it, and so holds back the
    // commands of every user.
    if (Begins(cmd, 0x85, 0x23) || Begins(cmd, 0x85, 0x43) || first == 0x02 || first == 0x03) {
        owner->SetDelayNextCmdMs(20);
        Log(LogId, "TOVN_UsbThread.SendCommandIntern: FRAM access -> delay next command");
    } else if (Begins(cmd, 0x85, 0x25)) {
        owner->SetDelayNextCmdMs(30);
        Log(LogId, "TOVN_UsbThread.SendCommandIntern: NVS access -> delay next command");
    } else if (owner->PeerType == ptESP) {
        if (Begins(cmd, 0x85, 0x32)) {
            owner->SetDelayNextCmdMs(50);
            Log(LogId, "TOVN_UsbThread.SendCommandIntern: switch partition -> delay next command");
        } else {
            owner->SetDelayNextCmdMs(5);
            Log(LogId, "TOVN_UsbThread.SendCommandIntern: ESP -> delay next command");
        }
    }
    if (Begins(cmd, 0x04, 0x73)) {
        Log(LogId, "TOVN_UsbThread.SendCommandIntern: ESP repeat addr -> start timeout");
        RepeatTicks = FTiming.Now();
    }
    if (IsToolsCommand(cmd)) {
        // Taken from CurrentUser, which a preceding switch has already set to the sender. It can
        // be null after that user has left, which the log shows as 255.
        ToolsTarget = CurrentUser;
        Log(LogId, "TOVN_UsbThread.SendCommandIntern: ToolsData expected, userid=" +
                       std::to_string(CurrentUser != nullptr ? CurrentUser->CFUserID.load() : 255));
    }
    if (sender != nullptr) {
        sender->SetLastCommand(cmd);
        // Only ESP senders wait for answers, and until the answer comes their next command stays
        // in the queue.
        if (sender->PeerType == ptESP) SetAwaitedResponse(sender, cmd);
    }
    return true;
}

void TOVN_UsbThread::SetAwaitedResponse(TOVN_UsbDevice* sender, const std::string& cmd) {
    // The top bit is dropped, so 45 and C5 are treated alike and both wait for crMode.
    const std::uint8_t b = ByteAt(cmd, 0) & 0x7F;
    if (TOVN_BaseDevice::Is7020Cmd(cmd)) {
        if (b == 0x0A) {
            sender->SetCmdResponse(crPhaseReset);
        } else if (b >= 0x20 && b <= 0x2F) {
            sender->SetCmdResponse(crInterval);
        } else if (b >= 0x40 && b <= 0x4F) {
            sender->SetCmdResponse(crMode);
        } else if (b >= 0x50 && b <= 0x5F) {
            // FFFF has both scrambler bits set as well and must be excluded before they are
            // tested. A header of 0030 means no waiting, which would otherwise hold up the queue.
            const std::uint16_t header = sender->PHMReportHeader;
            // Both scrambler bits set: the counter will not show the change.
            if (header != 0xFFFF && (header & 0x30) == 0x30)
                Log(LogId, "TOVN_UsbThread.SendCommandIntern: Header=" + IntToHexText(header, 4) +
                               " invalid scrambler cmd -> no wait CmdResponse");
            else
                sender->SetCmdResponse(crScrambler);
        }
    } else if (TOVN_BaseDevice::IsChannelCmd(cmd)) {
        sender->SetCmdResponse(crChannel);
        Log(LogId, "TOVN_UsbThread.SendCommandIntern: IsChannelCmd -> wait CmdResponse=" +
                       CmdResponseToText(crChannel));
    } else if (TOVN_BaseDevice::IsReadNVSCmd(cmd)) {
        sender->SetCmdResponse(crReadNVS);
        Log(LogId, "TOVN_UsbThread.SendCommandIntern: IsReadNVSCmd -> wait CmdResponse=" +
                       CmdResponseToText(crReadNVS));
    }
}

// ---------------------------------------------------------------- factory

TOVN_UsbThreadFactory MakeUsbThreadFactory(IUsbBackend& backend, TOVN_UsbThreadTiming timing) {
    // The backend is captured by reference and must outlive the factory and its threads; the
    // timing is copied into each thread.
    return [&backend, timing](TOVN_UsbDevice* owner, bool isReconnected, bool createSuspended) {
        return std::unique_ptr<TOVN_UsbThreadApi>(
            std::make_unique<TOVN_UsbThread>(owner, isReconnected, createSuspended, backend, timing));
    };
}

// Has to run before the thread list is asked to create its first thread.
void InstallUsbThreadFactory() {
    UsbThreadList().SetFactory(MakeUsbThreadFactory());
}
