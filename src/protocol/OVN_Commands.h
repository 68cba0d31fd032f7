#pragma once

// Device commands: the connection and processor kinds the rules depend on, the
// checks a command must pass before it is sent, the hex form used in logs and
// messages, and the interpreter with which the simulated counter parses them.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/OVN_CommonTypes.h"

// Connection kind of a device.
enum TOVN_DeviceType : std::uint8_t {
    OVN_Serial = 0,
    OVN_HID = 1,
    OVN_CDC = 2,
    OVN_Remote = 3,
    OVN_BinFile = 4,
    OVN_TxtFile = 5,
    OVN_RawFile = 6,
    OVN_CAN_Torin = 7,
    OVN_TCP_Device = 8,
    OVN_TCP_Archive = 9,
    OVN_Simul = 10,
    OVN_FPGAUSB = 11,
    OVN_FPGANet = 12,
};
// The network counter has no name of its own; texts show the number.
inline constexpr TOVN_DeviceType OVN_NetworkCounter = static_cast<TOVN_DeviceType>(13);

// Processor of the counter or of its network module.
enum TOVN_PeerType : std::uint8_t {
    ptUnknown = 0,
    ptColdfire = 1,
    ptESP = 2,
    ptNetworkCounter = 3,
};

// Hex of a command (two upper-case digits per byte) for log lines and messages.
// The 8-byte token of a login command ($85 $12, also behind a length byte) is
// shown as "**" per byte so that it never reaches a log in the clear.
std::string CommandToHex(const std::string& cmd);

// What the rules need to know of the device a command goes to.
struct TOVN_CommandTarget {
    TOVN_DeviceType DeviceType = OVN_Serial;
    TOVN_PeerType PeerType = ptUnknown;
    std::uint16_t HardFeature = 0;
    // 0 = not known: firmware limits do not apply.
    std::int32_t FirmwareVersion = 0;
    bool ExpertMode = false;
    // Values in the device's last measurement line; 0 counts as 25.
    std::int32_t SerialValueCount = 0;
};

// Outcome of the send rules for one command.
struct TOVN_CommandCheck {
    OVN_Result Code = OVN_No_Err;  // OVN_No_Err, or OVN_CmdIgnored when refused
    std::string Text;              // the refusal text alone
    std::string Message;           // what the caller puts in place of the refused command
    std::string Command;           // the bytes to send when accepted
    bool HighBitOmitted = false;   // bit 7 of the first byte was cleared for an ESP peer

    bool Accepted() const { return Code == OVN_No_Err; }
};

// The length and parameter rules a command must meet before it is sent. Pure:
// the caller logs and applies the outcome.
TOVN_CommandCheck CheckDeviceCommand(const std::string& cmd, const TOVN_CommandTarget& target);

// Parses command bytes into requested settings, as the simulated counter does.
// CheckCommand runs on the thread that writes to the simulator and the take
// operations on its generating thread, so the flags and numbers are atomic.
class TOVN_CommandInterpreter {
public:
    explicit TOVN_CommandInterpreter(std::int32_t logId);

    // True when the command was understood; False sets ErrorCode and ErrorText
    // and leaves every earlier setting and flag as it was.
    bool CheckCommand(const std::string& cmd);

    bool TakeChannelsChanged() { return FChannelsChanged.exchange(false); }
    bool TakeReadFlash() { return FReadFlash.exchange(false); }
    bool TakeReadFlashBlock() { return FReadFlashBlock.exchange(false); }
    bool TakeIntervalChanged() { return FIntervalChanged.exchange(false); }
    bool TakeModeChanged() { return FModeChanged.exchange(false); }
    bool TakePhaseReset() { return FPhaseReset.exchange(false); }
    bool TakeReSyncRequest() { return FReSync.exchange(false); }
    bool TakeScramblerChanged() { return FScramblerChanged.exchange(false); }
    bool TakeVersionRequest() { return FVersionRequest.exchange(false); }
    bool TakeWriteFlash() { return FWriteFlash.exchange(false); }

    // The 128 data bytes of the last accepted flash write.
    std::string GetFlashWriteData() const;

    OVN_Result ErrorCode = OVN_No_Err;
    std::string ErrorText;
    std::int32_t LogId;
    std::atomic<std::int32_t> ChannelCount{0};
    std::atomic<std::int32_t> Value24{0};
    std::atomic<std::uint8_t> Mode{0};
    std::atomic<std::uint8_t> IntervalIndex{0};
    std::atomic<std::int32_t> IntervalMs{0};
    std::atomic<std::uint8_t> Scrambler{0};
    std::atomic<bool> HighBitSeen{false};
    std::atomic<std::uint8_t> FlashBlock{0};
    std::atomic<std::uint16_t> FlashWriteOffset{0};
    std::atomic<bool> Value24Set{false};

private:
    bool CheckOneByte(std::uint8_t b);
    bool CheckLong(const std::string& cmd);
    bool Refuse(const std::string& text);

    mutable std::mutex FFlashLock;
    std::string FFlashWriteData;
    std::atomic<bool> FChannelsChanged{false};
    std::atomic<bool> FReadFlash{false};
    std::atomic<bool> FReadFlashBlock{false};
    std::atomic<bool> FIntervalChanged{false};
    std::atomic<bool> FModeChanged{false};
    std::atomic<bool> FPhaseReset{false};
    std::atomic<bool> FReSync{false};
    std::atomic<bool> FScramblerChanged{false};
    std::atomic<bool> FVersionRequest{false};
    std::atomic<bool> FWriteFlash{false};
};
