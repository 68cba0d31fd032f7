#pragma once

// A CDC counter behind the fake USB backend with its shared thread, driven
// step by step (created suspended, as in the tools context) or running, and
// builders for the counter's data blocks and transmit reports.

#include "core/CircularBuffer.h"
#include "devices/usb/OVN_UsbDevice.h"
#include "devices/usb/OVN_UsbThread.h"
#include "fakes/FakeUsbBackend.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace usbthread_test {

// Log ids without a logger: every line is dropped.
constexpr int CSilentLog = -100;

inline std::string Bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

inline std::string LE(std::uint32_t value, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i)
        s.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return s;
}

inline std::string BE32(std::uint32_t value) {
    std::string s;
    for (int i = 3; i >= 0; --i)
        s.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return s;
}

// A length-prefixed text in whole 8-byte values.
inline std::string TextValues(const std::string& text) {
    std::string v = std::string(1, static_cast<char>(text.size())) + text;
    v.resize((v.size() + 7) / 8 * 8, '\0');
    return v;
}

// One transmit report of user slot 1..16 at ring position ptr.
inline std::string TxReport(int type, int code, int slot, std::uint32_t ptr, const std::string& values = "",
                            std::uint32_t counter = 0) {
    return std::string("PHM2") + static_cast<char>(type) + static_cast<char>(values.size() / 8) +
           LE(code, 2) + LE(counter, 4) +
           LE((ptr & 0x7FFFF) | (static_cast<std::uint32_t>(slot - 1) << 20), 4) + values;
}

// Reports that continue each other in the counter's ring.
struct TTxStream {
    std::uint32_t Ptr = 0x100;

    std::string Next(int type, int code, int slot, const std::string& values = "",
                     std::uint32_t counter = 0) {
        const std::string r = TxReport(type, code, slot, Ptr, values, counter);
        Ptr = (Ptr + 2 * (static_cast<std::uint32_t>(values.size() / 8) + 2)) & 0x7FFFF;
        return r;
    }
    // Measurement of interval index 3 with two values.
    std::string Measurement(int slot, int type = 0x03) {
        return Next(type, 0, slot, std::string(16, '\x11'));
    }
    std::string BufferCleared(int slot) { return Next(0x73, 0xFF, slot); }
    std::string Version(int slot) { return Next(0x70, 0x7001, slot, TextValues("V1")); }
    // The counter's answer to a login: the slot's buffer cleared, then its version.
    std::string Login(int slot) {
        std::string bytes = BufferCleared(slot);
        return bytes + Version(slot);
    }
};

struct TCdcHeader {
    std::uint32_t Size = 64;
    std::uint32_t Offset = 0;
    std::uint32_t Flags = 0;
    int Slot = 1;
    std::uint32_t WritePtr = 0x40;
    std::uint32_t ReadPtr = 0x20;
    bool NoUser = false; // both ring positions 0
};

// A whole block: the 32-byte header and Size body bytes with the payload at Offset.
inline std::string CdcBlock(const TCdcHeader& h, const std::string& payload) {
    const std::uint32_t write = h.NoUser ? 0 : (static_cast<std::uint32_t>(h.Slot - 1) << 17) | h.WritePtr;
    const std::uint32_t read = h.NoUser ? 0 : h.ReadPtr;
    std::string block = BE32(0xBFBFBFBF) + BE32(h.Size) + BE32(static_cast<std::uint32_t>(payload.size())) +
                        BE32(h.Offset) + BE32(h.Flags) + BE32(write) + BE32(read) + BE32(0);
    std::string body(h.Size, '\0');
    body.replace(h.Offset & (h.Size - 1), payload.size(), payload);
    return block + body;
}

inline std::string Payload(std::size_t n, int seed = 1) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>((i * 7 + static_cast<std::size_t>(seed)) & 0xFF));
    return s;
}

// Hands the fake's handles out wrapped so that a read that finds nothing waits
// a moment, as a real bulk read waits for its time-out; a running thread then
// does not spin.
class TPacedHandle final : public IUsbHandle {
public:
    explicit TPacedHandle(std::unique_ptr<IUsbHandle> inner) : FInner(std::move(inner)) {}
    int GetStringAscii(std::uint8_t index, std::string& text) override {
        return FInner->GetStringAscii(index, text);
    }
    int GetConfiguration(int& config) override { return FInner->GetConfiguration(config); }
    int SetConfiguration(int config) override { return FInner->SetConfiguration(config); }
    int ClaimInterface(int iface) override { return FInner->ClaimInterface(iface); }
    int ReleaseInterface(int iface) override { return FInner->ReleaseInterface(iface); }
    int SetAltSetting(int iface, int alt) override { return FInner->SetAltSetting(iface, alt); }
    int KernelDriverActive(int iface) override { return FInner->KernelDriverActive(iface); }
    int DetachKernelDriver(int iface) override { return FInner->DetachKernelDriver(iface); }
    int FindEndpoint(int iface, std::uint8_t endpoint) override {
        return FInner->FindEndpoint(iface, endpoint);
    }
    int BulkTransfer(std::uint8_t endpoint, std::uint8_t* data, int length, int& transferred,
                     unsigned timeoutMs) override {
        const int r = FInner->BulkTransfer(endpoint, data, length, transferred, timeoutMs);
        if ((endpoint & 0x80) != 0 && r == UsbErrTimeout && transferred == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        return r;
    }
    int InterruptTransfer(std::uint8_t endpoint, std::uint8_t* data, int length, int& transferred,
                          unsigned timeoutMs) override {
        return FInner->InterruptTransfer(endpoint, data, length, transferred, timeoutMs);
    }
    int ControlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                        std::uint16_t index, std::uint8_t* data, std::uint16_t length,
                        unsigned timeoutMs) override {
        return FInner->ControlTransfer(requestType, request, value, index, data, length, timeoutMs);
    }
    int SubmitInterruptIn(std::uint8_t endpoint, std::uint8_t* buffer, int length, unsigned timeoutMs,
                          TUsbTransferCallback callback) override {
        return FInner->SubmitInterruptIn(endpoint, buffer, length, timeoutMs, std::move(callback));
    }
    int CancelTransfer() override { return FInner->CancelTransfer(); }
    int ResetDevice() override { return FInner->ResetDevice(); }

private:
    std::unique_ptr<IUsbHandle> FInner;
};

class TPacedBackend final : public IUsbBackend {
public:
    explicit TPacedBackend(IUsbBackend& inner) : FInner(inner) {}
    int Init() override { return FInner.Init(); }
    bool IsInitialised() const override { return FInner.IsInitialised(); }
    TUsbVersion GetVersion() const override { return FInner.GetVersion(); }
    int GetDeviceList(std::vector<TUsbDeviceEntry>& list) override { return FInner.GetDeviceList(list); }
    int Open(const TUsbDeviceEntry& entry, std::unique_ptr<IUsbHandle>& handle) override {
        std::unique_ptr<IUsbHandle> inner;
        const int r = FInner.Open(entry, inner);
        if (inner) handle = std::make_unique<TPacedHandle>(std::move(inner));
        return r;
    }
    int HandleEvents(unsigned timeoutMs, int* completed) override {
        return FInner.HandleEvents(timeoutMs, completed);
    }

private:
    IUsbBackend& FInner;
};

struct TUsbThreadRig {
    // realTime: the system clock and real pauses, and reads that wait, for a
    // thread whose loop runs.
    explicit TUsbThreadRig(bool esp, bool realTime = false, const std::string& serial = "123_Lab")
        : RealTime(realTime) {
        Info.DeviceType = OVN_CDC;
        Info.VID = 0x16D0;
        Info.PID = esp ? 0x0612 : 0x0610;
        Info.SerialNumber = serial;
        Device = &Backend.AddDevice(Info.VID, Info.PID, serial);
    }
    ~TUsbThreadRig() { Thread.reset(); }

    // A user of the counter, not yet joined; userId 255 asks for no slot.
    TOVN_UsbDevice* AddUser(std::uint8_t userId = 255, int logId = CSilentLog) {
        Users.push_back(std::make_unique<TOVN_UsbDevice>(logId, static_cast<int>(Users.size()), nullptr,
                                                         false, Info, UsbBackend()));
        TOVN_UsbDevice* user = Users.back().get();
        user->SetUserID(userId);
        if (!RealTime) user->SetTickSource([this] { return Clock.load(); });
        return user;
    }

    IUsbBackend& UsbBackend() { return RealTime ? static_cast<IUsbBackend&>(Paced) : Backend; }

    TOVN_UsbThreadTiming Timing() {
        TOVN_UsbThreadTiming t;
        if (RealTime) return t;
        t.Now = [this] { return Clock.load(); };
        t.Sleep = [this](std::uint32_t ms) {
            {
                std::lock_guard<std::mutex> guard(SleepLock);
                Sleeps.push_back({ms, Device->Outs().size()});
            }
            Clock += ms;
        };
        return t;
    }

    TOVN_UsbThread& Start(TOVN_UsbDevice* owner, bool suspended = true, bool reconnected = false) {
        Thread = std::make_unique<TOVN_UsbThread>(owner, reconnected, suspended, UsbBackend(), Timing());
        return *Thread;
    }

    TOVN_UsbDevice* Join(std::uint8_t userId = 255, int logId = CSilentLog) {
        TOVN_UsbDevice* user = AddUser(userId, logId);
        Thread->AddDevice(user);
        return user;
    }

    // Lets any command delay run out, then sends the next command.
    void Pump() {
        Clock += 100;
        Thread->PumpCommand();
    }

    void In(const std::string& bytes) { Device->QueueIn(0x82, bytes); }
    // A block as the counter sends it: 64-byte packets, the last one shorter.
    void InBlock(const std::string& block) {
        for (std::size_t i = 0; i < block.size(); i += 64)
            In(block.substr(i, 64));
    }

    std::vector<std::string> Outs() const {
        std::vector<std::string> list;
        for (const TFakeUsbOut& out : Device->Outs())
            list.push_back(out.Data);
        return list;
    }

    // Out counts at which the command path paused, with the pause.
    std::vector<std::pair<std::uint32_t, std::size_t>> TakeSleeps() {
        std::lock_guard<std::mutex> guard(SleepLock);
        auto list = Sleeps;
        Sleeps.clear();
        return list;
    }

    // What the receive ring holds; takes its cleared flag, which would hide it.
    static std::string Ring(TOVN_UsbDevice* user) {
        std::string s;
        user->ReceiveBuffer->GetBufferCleared();
        const auto amount = static_cast<std::int32_t>(user->ReceiveBuffer->GetAmount());
        if (amount > 0) user->ReceiveBuffer->PeekAnsiString(s, amount);
        return s;
    }
    static std::string Tools(TOVN_UsbDevice* user) {
        std::string s;
        const auto amount = static_cast<std::int32_t>(user->ToolsBuffer->GetAmount());
        if (amount > 0) user->ToolsBuffer->PeekAnsiString(s, amount);
        return s;
    }

    const bool RealTime;
    TOVN_UsbDeviceInfo Info;
    TFakeUsbBackend Backend;
    TPacedBackend Paced{Backend};
    TFakeUsbDevice* Device = nullptr;
    std::atomic<std::uint64_t> Clock{1000000};
    std::mutex SleepLock;
    std::vector<std::pair<std::uint32_t, std::size_t>> Sleeps;
    // Declared before the thread, so that the thread goes first.
    std::vector<std::unique_ptr<TOVN_UsbDevice>> Users;
    std::unique_ptr<TOVN_UsbThread> Thread;
};

// An ESP32 counter whose owner is logged in on slot 1, driven step by step.
struct TEspCounter {
    TUsbThreadRig Rig{true};
    TTxStream Stream;
    TOVN_UsbDevice* Owner = nullptr;

    explicit TEspCounter(bool reconnected = false) {
        Owner = Rig.AddUser(1);
        Rig.Start(Owner, true, reconnected);
        Login(1);
    }
    // The counter's answer to a login on slot; the rings are emptied afterwards.
    void Login(int slot) {
        Read(Stream.Login(slot));
        for (const auto& user : Rig.Users) {
            TUsbThreadRig::Ring(user.get());
            user->ReceiveBuffer->Clear();
            user->ReceiveBuffer->GetBufferCleared();
        }
    }
    TOVN_UsbDevice* JoinAndLogin(int slot, int logId = CSilentLog) {
        TOVN_UsbDevice* user = Rig.Join(static_cast<std::uint8_t>(slot), logId);
        Login(slot);
        return user;
    }
    void Read(const std::string& bytes) {
        Rig.In(bytes);
        Rig.Thread->Read();
    }
};

// A guard against a hanging thread, not a speed goal.
template <class TPred> bool WaitUntil(TPred pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace usbthread_test
