#pragma once

// Cutting the network module's data stream into what the report device reads:
// CDC blocks of a ColdFire module and transmit reports of an ESP module. The
// decoders work on the received bytes and a state record only; every effect
// goes to the device's rings, error state and loggers (LogId: the device log,
// LogId + 1 the byte log, LogId + 2 the debug-report log).

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/App_CommonTypes.h"

class TOVN_BaseDevice;

struct TOVN_NetStreamState {
    // Under the device's stream lock: written by the data connection's thread,
    // and RemainingData given up at a new data connection or the port's close.
    // The start of a block or report whose rest has not arrived yet.
    std::string RemainingData;
    // SilenceVerdicts when RemainingData was kept.
    std::uint32_t RemainingSince = 0;
    std::string LastBlockHeader;
    bool DataLost = false;
    // Shared with the callers' and the recovery's threads.
    // Received bytes not decoded yet; RemainingData is not among them.
    std::atomic<std::int64_t> UnprocessedBytes{0};
    // How often the module was found silent (ReceiveTimeExceeded).
    std::atomic<std::uint32_t> SilenceVerdicts{0};
    std::atomic<bool> FirstReceive{true};
    std::atomic<std::uint8_t> ErrorFlags{0};
    std::atomic<bool> AfterReconnect{false};
    std::atomic<bool> AfterRequestedReconnect{false};
    std::atomic<bool> IgnoreDataUntilStreamInterrupted{false};
    std::atomic<bool> ReadConnectedUsers{false};
    std::atomic<bool> HardFeaturePending{false};
    std::atomic<TDateTime> LastReceiveTime{0.0};
};

// The time of received data in days, on the device's monotonic tick: a change
// of the wall clock (daylight saving, a stepped system time) neither hides a
// silent module nor fakes one. Kept well above 0, which means "nothing yet".
TDateTime NetReceiveNow(const TOVN_BaseDevice& device);

// Keeps the start of an incomplete block or report for the next receive. It
// waits for its rest and counts as no unprocessed input: a module that stops
// inside a block is as silent as one that stops between blocks.
void KeepRemainingData(TOVN_NetStreamState& state, std::string bytes);
// What goes in front of the next received bytes: the kept start, unless the
// module was found silent meanwhile. Then the start is given up (for an ESP
// module as lost data) and the stream is read afresh: a rest arriving late is
// skipped as stray bytes instead of making one report with the next block.
std::string TakeRemainingData(TOVN_BaseDevice& device, TOVN_NetStreamState& state);
// Gives up a kept start whose rest will not come (why: when it was found out),
// as TakeRemainingData does after a silence; nothing when none is kept.
void GiveUpRemainingData(TOVN_BaseDevice& device, TOVN_NetStreamState& state, const std::string& why);

// FErrorFlags bits.
constexpr std::uint8_t CNetErrSameBlock = 0x01;
constexpr std::uint8_t CNetErrRecovery = 0x02;
constexpr std::uint8_t CNetErrTryOk = 0x04;

// name prefixes the device's log lines.
void DecodeCDCStream(TOVN_BaseDevice& device, const std::string& name, TOVN_NetStreamState& state,
                     const std::string& data);
void DecodeESPStream(TOVN_BaseDevice& device, const std::string& name, TOVN_NetStreamState& state,
                     const std::string& data);

// Writes bytes into the receive ring; a full ring sets code 7, is emptied and
// takes the bytes again. insert puts a whole frame ahead of a partly received one.
void WriteNetReceiveRing(TOVN_BaseDevice& device, const std::string& bytes, bool clearedLine,
                         bool insert = false);

// The awaited command response that a measurement report settles: the log text
// behind ".ServerExecute_ESP PHMMeasurement" when settled, empty otherwise.
// command is the first byte of the last command (0xFF when none).
std::string SettleCmdResponse(std::uint8_t awaited, std::uint8_t command, std::uint16_t oldHeader,
                              std::uint16_t newHeader);

// Replays bytes through both decoders, for replay tests and fuzzers. Byte 0:
// bit 0 the ESP decoder, bit 1 low-level logging, bit 2 the 7019 option, bit 3
// first receive over, bit 4 a connected-users read pending, bit 5 a hardware-
// feature read pending, bit 6 after a reconnect. Then chunks as they arrive,
// each one length byte and that many bytes. Never throws.
struct TNetReplayResult {
    std::string Received;
    std::string Tools;
    std::uint8_t ErrorCode = 0;
};
TNetReplayResult ReplayNetworkStream(std::string_view bytes);
