#pragma once

// A counter's configuration storage behind a fake transport. Every device made
// for the same counter shares one store, which keeps what a configuration reader
// or writer left there. The configuration commands ($85 ...) written to a device
// are answered on its tools ring as the interface processor would: the flash
// block, NVS integers (least significant byte first) and zero-terminated
// strings, the connected users. Faults are scripted on the store.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fakes/FakeDevice.h"

struct TFakeConfigStore {
    std::string Flash = std::string(80, '\xFF');
    std::map<int, std::int32_t> Integers;
    std::map<int, std::string> Strings;
    std::string Users = std::string(16, '\0');

    // Faults. A flash reply of this many bytes (-1: as asked).
    int FlashReplyLength = -1;
    // NVS integer items answered with three bytes only.
    std::set<int> ShortIntegers;
    // NVS integer items answered this late (in place of ReplyDelayMs).
    std::map<int, std::uint64_t> IntegerDelayMs;
    // NVS string items never answered.
    std::set<int> SilentStrings;
    // No answer at all.
    bool Silent = false;
    // Answers appear this late on the store's clock (Now).
    std::uint64_t ReplyDelayMs = 0;
    // Every command stays queued: the pending count never reaches 0.
    bool QueueStuck = false;
    // Writes of commands with this second byte fail.
    std::set<int> FailingCommands;
    // The link goes down right after a command was taken.
    bool DropAfterCommand = false;

    // Milliseconds for delayed answers; none: answers come at once.
    std::function<std::uint64_t()> Now;
    // After each configuration command was taken, on the writer's thread.
    std::function<void(const std::string& command)> OnCommand;

    // Every configuration command taken, in order.
    std::vector<std::string> Commands() const;
    // Only those with this second byte.
    std::vector<std::string> Commands(std::uint8_t code) const;
    // Puts delayed answers whose time has come on the rings of their devices.
    void ReleaseDue();
    // Writes an answer now, or notes it for later with a delay.
    void Answer(class TFakeConfigDevice& device, const std::string& bytes, std::uint64_t delayMs);

    mutable std::mutex Lock;
    std::vector<std::string> Taken;
    struct TDue {
        std::uint64_t Time;
        class TFakeConfigDevice* Device;
        std::string Bytes;
    };
    std::vector<TDue> Due;
    std::set<class TFakeConfigDevice*> Live;
};

class TFakeConfigDevice : public TFakeDevice {
public:
    TFakeConfigDevice(std::shared_ptr<TFakeConfigStore> store, TOVN_DeviceType type, TOVN_PeerType peer,
                      std::int32_t logId, std::int32_t firmware);
    ~TFakeConfigDevice() override;

    bool OpenPort(std::string& errorText) override;
    void ClosePort() override;
    bool DeviceWrite(const std::string& cmd) override;
    std::int32_t GetPendingCmdsCount() override;
    // With a line: a hang-up of its far end is an interrupted transfer.
    void CheckDeviceClosed() override;

    // The slave side of a pseudo-terminal as the device's line; empty: none.
    std::string LinePath;

private:
    std::shared_ptr<TFakeConfigStore> FStore;
    int FLine = -1;
};
