/*
 * Turns the bytes received from a network module into data for the device. DecodeCDCStream walks
 * through blocks with a header, DecodeESPStream through transmit reports, and both sort what they
 * find into the receive ring, the tools buffer or the log. An incomplete end is kept in the stream
 * state, and the caller must put it in front of the next receive. Damaged bytes are skipped up to
 * the next magic. The same state carries the flags by which commands influence decoding, such as
 * ignoring data until the module reports a cleared buffer.
 */
#include "devices/network/OVN_NetworkStream.h"

#include <algorithm>

#include "core/CircularBuffer.h"
#include "core/LogUnit.h"
#include "core/OVN_TransferUtils.h"
#include "core/OVN_TransmitReport.h"
#include "core/OVN_Utils.h"
#include "devices/OVN_BaseDevice.h"

namespace {

const std::string CMagic(TransmitReportMagic, 4);
const std::string CClearedLine = "############################ BUFFER CLEARED ############################";
const std::string COverflowText = "NetworkDevice: Receive buffer overflow, buffer cleared";
const std::string CDataLostText = "Read error on Network. Data lost!";
// The largest body a module's ring can hold; a header announcing more is damaged
// and would otherwise keep every following byte waiting for its end.
constexpr std::uint32_t CMaxCDCBlockSize = 0x80000;
// Bytes searched for the next magic per resynchronisation step: the largest report.
constexpr std::size_t CResyncChunk = TransmitReportMaxSize;

void LogLine(int logId, const std::string& text, bool error) {
    if (error)
        LogError(logId, text);
    else
        Log(logId, text);
}

// One byte-log line per classic frame, each ending with its $BF.
void LogFrames(const TOVN_BaseDevice& device, const std::string& data) {
    // Without a byte logger the splitting and the hex conversion are skipped altogether.
    if (GetLogger(device.LogId + 1) == nullptr) return;
    std::size_t start = 0;
    while (start < data.size()) {
        const std::size_t end = data.find('\xBF', start);
        // Bytes after the last BF form a line of their own, so nothing is left out when the data
        // ends inside a frame.
        const std::size_t stop = end == std::string::npos ? data.size() : end + 1;
        Log(device.LogId + 1, BufferToHex(data.substr(start, stop - start)));
        start = stop;
    }
}

// The exchange makes the log line appear only when the flag was really set.
void ResetIgnoreUntilInterrupted(TOVN_BaseDevice& device, TOVN_NetStreamState& state) {
    if (state.IgnoreDataUntilStreamInterrupted.exchange(false))
        Log(device.LogId, "### NetworkDevice Reset IgnoreDataUntilStreamInterrupted");
}

// If the payload does not fit, the overflow is cleared and the write tried once more; the second
// result is not checked.
void WriteTools(TOVN_BaseDevice& device, const std::string& payload) {
    if (!device.ToolsBuffer->WriteString(payload)) {
        device.ToolsBuffer->ClearOverflow();
        device.ToolsBuffer->WriteString(payload);
    }
}

void TakeUserSlot(TOVN_BaseDevice& device, std::int32_t slot) {
    if (device.CFUserID == slot) return;
    device.CFUserID = static_cast<std::uint8_t>(slot);
    Log(device.LogId, "### NetworkDevice: CF-UserID=" + std::to_string(slot));
}

// The hardware-feature word: the first four payload bytes, least significant first.
bool HardFeatureOf(const std::string& payload, std::uint32_t& value) {
    if (payload.size() < 4) return false;
    value = 0;
    // Runs from the fourth byte down to the first, so the payload 78 56 34 12 becomes 0x12345678.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(payload[static_cast<std::size_t>(i)]);
    return true;
}

void TakeHardFeature(TOVN_BaseDevice& device, TOVN_NetStreamState& state, std::uint32_t value) {
    Log(device.LogId,
        "NetworkDevice HardFeature Received 0x" + IntToHexText(static_cast<std::int32_t>(value), 8));
    // Answered before the word is published: whoever sees the new word sees no
    // request outstanding.
    state.HardFeaturePending = false;
    device.SetHardFeature32(value);
}

// Compares the command character with bits 0x30 of the header: 'P' (0x50) needs 00, '^' (0x5E)
// needs 10 and '_' (0x5F) needs 20. No command agrees with a header that has both bits set.
bool ScramblerAgrees(std::uint8_t command, std::uint16_t header) {
    const int bits = header & 0x30;
    return (command == 'P' && bits == 0x00) || (command == '^' && bits == 0x10) ||
           (command == '_' && bits == 0x20);
}

std::string Hex2(std::uint32_t v) {
    return IntToHexText(static_cast<std::int32_t>(v), 2);
}
std::string Hex4(std::uint32_t v) {
    return IntToHexText(static_cast<std::int32_t>(v), 4);
}

void DropUnprocessed(TOVN_NetStreamState& state, std::size_t n) {
    state.UnprocessedBytes -= static_cast<std::int64_t>(n);
}

} // namespace

// Gives the device's tick count in days, the unit of TDateTime: 43,200,000 ms is half a day and
// yields 2.5. It measures distances between receives and is no calendar time.
TDateTime NetReceiveNow(const TOVN_BaseDevice& device) {
    constexpr double CMsPerDay = 86400000.0;
    // Two days ahead, so that the step back after a reset never reaches 0.
    return 2.0 + static_cast<double>(device.TickNow()) / CMsPerDay;
}

// The kept bytes leave the count of unprocessed ones although nobody has decoded them yet. The
// current number of silence verdicts is stored with them, so that TakeRemainingData can tell
// whether the module fell silent in between.
void KeepRemainingData(TOVN_NetStreamState& state, std::string bytes) {
    DropUnprocessed(state, bytes.size());
    state.RemainingData = std::move(bytes);
    state.RemainingSince = state.SilenceVerdicts;
}

// Hands the kept start over and leaves the state empty; the caller prepends it to the new bytes.
// If the silence counter has moved since the start was kept, it is dropped first and the result is
// empty.
std::string TakeRemainingData(TOVN_BaseDevice& device, TOVN_NetStreamState& state) {
    // The module was found silent while a start waited for its rest: its next
    // bytes may as well begin a new block.
    if (state.RemainingSince != state.SilenceVerdicts) GiveUpRemainingData(device, state, "after the silence");
    std::string kept;
    kept.swap(state.RemainingData);
    return kept;
}

void GiveUpRemainingData(TOVN_BaseDevice& device, TOVN_NetStreamState& state, const std::string& why) {
    if (state.RemainingData.empty()) return;
    std::string kept;
    kept.swap(state.RemainingData);
    LogError(device.LogId,
             "### NetworkDevice: rest missing " + why + ", dropped remaining data=" + BufferToHex(kept));
    LogError(device.LogId + 1, BufferToHex(kept));
    // Only an ESP stream that has already delivered a report marks the loss. DecodeESPStream then
    // writes a data-lost report into the ring ahead of the next good one.
    if (device.PeerType == ptESP && !state.FirstReceive) state.DataLost = true;
}

// Stores bytes in the receive ring, at its end or, with insert, through InsertAnsiString. On
// overflow the reader is told through the device error, the overflow is cleared and the same bytes
// are written again, so that the newest data is what remains. clearedLine only controls the marker
// in the byte log.
void WriteNetReceiveRing(TOVN_BaseDevice& device, const std::string& bytes, bool clearedLine, bool insert) {
    auto write = [&] {
        return insert ? device.ReceiveBuffer->InsertAnsiString(bytes)
                      : device.ReceiveBuffer->WriteString(bytes);
    };
    if (write()) return;
    LogError(device.LogId,
             "NetworkDevice BufferAmount=" + UIntToGroupedStr(device.ReceiveBuffer->GetAmount(), '.'));
    device.SetError(OVN_Err_ReceiveBufferOverflow, COverflowText);
    LogError(device.LogId, COverflowText);
    device.ReceiveBuffer->ClearOverflow();
    if (clearedLine) LogError(device.LogId + 1, CClearedLine);
    write();
}

// Decides whether a measurement header confirms the awaited command. The result is the text for
// the log, and an empty one means that the wait goes on.
std::string SettleCmdResponse(std::uint8_t awaited, std::uint8_t command, std::uint16_t oldHeader,
                              std::uint16_t newHeader) {
    const std::string pair = " Cmd=" + Hex2(command) + ", Header=" + Hex4(newHeader);
    const std::string change = " old=" + Hex4(oldHeader) + ", new=" + Hex4(newHeader);
    switch (static_cast<TOVN_CmdResponse>(awaited)) {
    case crInterval:
        // The low four bits of the command must appear in bits 8 to 11: command 0x23 is confirmed
        // by header 0x1345, whose second digit is 3.
        return ((newHeader >> 8) & 0x0F) == (command & 0x0F) ? ", interval ok:" + pair : std::string();
    case crMode:
        // Same idea with bits 12 to 15: command 0x41 is confirmed by header 0x1345, whose first
        // digit is 1.
        return ((newHeader >> 12) & 0x0F) == (command & 0x0F) ? ", mode ok:" + pair : std::string();
    case crScrambler:
        // Without an earlier header there is no change to observe, so the new one must agree with
        // the command. Otherwise any change in bits 0x30 confirms it, and with unchanged bits only
        // a command that asked for the setting already in force counts as done.
        if (oldHeader == 0xFFFF)
            return ScramblerAgrees(command, newHeader) ? ", scrambler ok: old=FFFF, new=" + Hex4(newHeader)
                                                       : std::string();
        if ((oldHeader & 0x30) != (newHeader & 0x30)) return ", scrambler changed:" + change;
        return ScramblerAgrees(command, oldHeader) ? ", same scrambler:" + change : std::string();
    case crChannel:
        // Nothing in the header is compared for these two: the first measurement that arrives ends
        // the wait.
        return " for channel cmd";
    case crPhaseReset:
        return " for phase reset";
    case crNone:
    case crLogin:
    case crReadNVS:
        break;
    }
    return {};
}

// Each pass handles one block at position at: find a valid header, wait for the whole body, settle
// the position after a reconnect, then route the payload. An incomplete header or body ends the
// call with the rest kept; the other ways through the loop move at forward, so it comes to an end.
void DecodeCDCStream(TOVN_BaseDevice& device, const std::string& name, TOVN_NetStreamState& state,
                     const std::string& data) {
    (void)name;
    const int logId = device.LogId;
    // Positions instead of erasing keep damaged input linear in time.
    std::size_t at = 0;
    while (at < data.size()) {
        TCDCHeaderBlock header;
        // The parser sees at most one header's length. It returns -1 for a bad format and 1 when
        // bytes are missing; after 0 the size is still checked against the limit.
        const int parsed = ParseCDCHeaderBlock(data.substr(at, CDCHeaderSize), header);
        if (parsed == -1 || (parsed == 0 && header.Size > CMaxCDCBlockSize)) {
            // Searching from the second byte drops at least one byte, also when
            // the magic stands in front of inconsistent sizes.
            const std::size_t k = data.find(CDCBlockMagic, at + 1);
            std::size_t drop = (k == std::string::npos ? data.size() : k) - at;
            if (k == std::string::npos) {
                // A magic cut by the end of this receive: its first bytes wait for the rest.
                std::size_t tail = 0;
                // Counts BF bytes at the end, at most one less than the magic is long, and leaves
                // at least one byte to drop. With ten bytes left, the last two of them BF, and a
                // magic longer than two bytes, eight are dropped and two stay for the next pass.
                while (tail < CDCBlockMagic.size() - 1 && tail + 1 < drop &&
                       data[data.size() - 1 - tail] == '\xBF')
                    ++tail;
                drop -= tail;
            }
            const std::string dropped = data.substr(at, drop);
            at += drop;
            DropUnprocessed(state, drop);
            LogError(logId, "### NetworkDevice CDC-Header-Block has bad format: ignore=" +
                                BufferToHex(dropped) + " bad header=" + header.ToHex());
            LogError(logId + 1, "bad CDC block=" + BufferToHex(dropped));
            continue;
        }
        if (parsed == 1) {
            Log(logId, "### NetworkDevice: CDC-Header-Block too small, Length=" +
                           std::to_string(data.size() - at) + " -> remaining data ###");
            KeepRemainingData(state, data.substr(at));
            return;
        }
        if (device.LowLevelLog) {
            Log(logId, "### CDC-Header-Block: " + header.ToHex() + " ###");
            Log(logId, header.ToText());
        }
        Log(logId + 1, header.ToHex());
        // Slot and buffer amount come from the header alone, so they are taken before the body is
        // complete, and again when the kept block is parsed anew.
        TakeUserSlot(device, header.GetUserID());
        device.SetDeviceBufferAmount(header.GetDeviceAmount());
        if (data.size() - at < CDCHeaderSize + static_cast<std::size_t>(header.Size)) {
            // The reconnect comparison waits for the whole block, so that a
            // repeated block is still recognised once its end arrives.
            std::string text =
                "### NetworkDevice: too less data received, Length=" + std::to_string(data.size() - at);
            text += device.LowLevelLog ? " -> remaining data: " + BufferToHex(data.substr(at))
                                       : " -> remaining data ###";
            LogError(logId, text);
            KeepRemainingData(state, data.substr(at));
            return;
        }
        // The header is valid and the whole body is there: Offset + ByteCount lie inside Size.
        auto takeBlock = [&] {
            std::string payload = data.substr(at + CDCHeaderSize + header.GetOffset(), header.ByteCount);
            at += CDCHeaderSize + header.Size;
            return payload;
        };
        const std::uint32_t repeat = header.GetRepeatAddress();
        if (state.AfterRequestedReconnect || state.AfterReconnect) {
            // A requested reconnect takes precedence and clears only its own flag. If
            // AfterReconnect is set too, it stays for the next block that gets this far.
            if (state.AfterRequestedReconnect.exchange(false)) {
                Log(logId, "### CDC-Header-Block after requested reconnect ");
            } else {
                state.AfterReconnect = false;
                Log(logId, "### CDC-Header-Block after reconnect ");
            }
            // Compares the block's repeat address with the last one taken over. With 1000 stored,
            // a block of 200 bytes fits at 1200, and address 1000 is the block already handled.
            // Any other address means a gap.
            const std::uint32_t last = device.RepeatPosition;
            if (last + header.GetByteCount() == repeat) {
                Log(logId, "### CDC-Header-Block fits");
            } else if (repeat == last) {
                // The repeated block is consumed without being stored, and RepeatPosition keeps
                // its value because it already equals this address.
                const std::string payload = takeBlock();
                DropUnprocessed(state, payload.size());
                if (device.LowLevelLog)
                    Log(logId, "### CDC-Header-Block repeated -> ignore " + BufferToHex(payload));
                LogFrames(device, payload);
                continue;
            } else {
                const std::string text = header.IsDeviceRestart() ? "Data lost! Device restarted"
                                                                  : "Data lost! Data transfer restarted";
                device.SetError(OVN_Err_Reconnected, text);
                LogError(logId, "### NetworkDevice after reconnect: " + text);
                // What the ring still holds does not join up with the new data, so it goes before
                // the new block is stored.
                device.ReceiveBuffer->Clear();
                LogError(logId + 1, CClearedLine);
                // A header that also announces a cleared buffer gets the same call a few lines
                // further on, so it is left out here.
                if (!header.IsBufferCleared()) device.ReceiveBuffer->SetReceivedDataIgnored();
            }
        }
        device.RepeatPosition = repeat;

        if (header.IsBufferCleared()) {
            device.ReceiveBuffer->Clear();
            Log(logId, "### NetworkDevice Buffer cleared ###");
            Log(logId + 1, CClearedLine);
            // This ends the ignoring started by DeviceWrite. As it happens before the payload is
            // routed, the payload of this very block is already stored.
            ResetIgnoreUntilInterrupted(device, state);
            device.ReceiveBuffer->SetReceivedDataIgnored();
        }
        std::uint32_t selection = 0;
        if (header.GetChannelSelection(selection)) {
            const std::string frame = BuildChannelSelectionFrame(selection);
            // The selection frame goes into the ring before this block's payload, through the
            // insert path. The same bytes go to the binary data, so both outputs carry the
            // selection.
            WriteNetReceiveRing(device, frame, true, true);
            device.WriteBinaryData(frame, frame.size());
            Log(logId, "### NetworkDevice ChannelSelectionData added: " + BufferToHex(frame));
        }
        const std::string headerWords = header.ToHex();
        const std::string payload = takeBlock();
        DropUnprocessed(state, payload.size());
        // The header words alone decide: a block whose header equals the previous one's in full
        // counts as received twice, and its payload is logged but not stored.
        if (headerWords == state.LastBlockHeader) {
            LogError(logId, "### NetworkDevice: received same block -> ignore it");
            if (!device.LowLevelLog) LogError(logId, "### NetworkDevice: blockData=" + state.LastBlockHeader);
            LogError(logId, "### NetworkDevice: Data=" + BufferToHex(payload));
            LogFrames(device, payload);
            state.ErrorFlags |= CNetErrSameBlock;
            continue;
        }
        state.LastBlockHeader = headerWords;
        // The header of an empty block is remembered for the comparison above, but such a block
        // neither resets the error flags nor counts as a receive in LastReceiveTime.
        if (payload.empty()) continue;
        state.ErrorFlags = 0;
        state.FirstReceive = false;
        state.LastReceiveTime = NetReceiveNow(device);
        // Time stamps are looked for only in measurement data, and only while the start state of
        // the device is still unknown.
        if (!header.IsToolsData() && device.DeviceStartState == dssUnknown)
            device.CheckTimeStampBytes(payload);
        if (header.IsToolsData()) {
            if (device.LowLevelLog)
                Log(logId, "NetworkDevice ToolsData Received(" + std::to_string(payload.size()) +
                               "): " + BufferToHex(payload));
            Log(logId + 1, "Tools  " + BufferToHex(payload));
            WriteTools(device, payload);
            // The first tools payload of 16 bytes after the request in DeviceWrite is taken as the
            // list of users. It is stored with the tools data and also put into the ring as an
            // internal frame, so that a reader of the ring sees it too.
            if (state.ReadConnectedUsers && payload.size() == 16) {
                state.ReadConnectedUsers = false;
                Log(logId, "NetworkDevice ConnectedUsers Received 0x" + BufferToHex(payload));
                WriteNetReceiveRing(device, BuildInternalFrame("p0" + payload), true);
            }
        } else if (state.IgnoreDataUntilStreamInterrupted) {
            Log(logId, "NetworkDevice: IgnoreDataUntilStreamInterrupted (" + std::to_string(payload.size()) +
                           "): " + BufferToHex(payload));
            // The payload is only logged; the ring is told that data was left out.
            device.ReceiveBuffer->SetReceivedDataIgnored();
            LogFrames(device, payload);
        } else {
            WriteNetReceiveRing(device, payload, true);
            LogFrames(device, payload);
            device.WriteBinaryData(payload, payload.size());
            if (device.LowLevelLog)
                Log(logId, "NetworkDevice Received(" + std::to_string(payload.size()) +
                               "): " + BufferToHex(payload));
        }
    }
}

namespace {

// Routes one complete transmit report; false when it was skipped as damaged and
// the stream goes on at skip bytes behind its start.
bool RouteTransmitReport(TOVN_BaseDevice& device, const std::string& name, TOVN_NetStreamState& state,
                         const std::string& bytes, std::size_t& skip) {
    const int logId = device.LogId;
    const std::int32_t layout = device.FlagVersion;
    TTransmitReport tr;
    tr.LoadFromString(bytes, false);
    // A start pointer behind the next one means that the report runs over the end of the module's
    // ring. Only then is its inside searched for a second magic.
    if (tr.GetBufferPtr17() > tr.GetNextBufferPtr17()) {
        const std::int32_t k = FindNextTransmitMagic(bytes);
        if (k >= 1) {
            // A report torn at the end of the module's ring runs into the next one.
            const auto cut = static_cast<std::size_t>(k - 1);
            LogError(logId,
                     "NetworkDevice TransmitReport on buffer limit contains second magic at position " +
                         std::to_string(k));
            LogError(logId, "Start of report=" + BufferToHex(bytes.substr(0, cut)) +
                                " remainder=" + BufferToHex(bytes.substr(cut)));
            LogError(logId + 1, BufferToHex(bytes.substr(0, cut)));
            skip = cut;
            return false;
        }
    }
    // Messages with a code of 0x7F00 or above go to the error log; this affects the logging only,
    // not where the report is stored.
    const bool errorLine = tr.IsMessage() && tr.GetMessageCode() >= 0x7F00;
    if (device.LowLevelLog)
        LogLine(logId, "NetworkDevice Received(" + std::to_string(bytes.size()) + "): " + tr.ToText(layout),
                errorLine);

    const std::string payload = tr.GetPayload();
    std::uint32_t hardFeature = 0;
    // Decides the destination: a report that ends up as tools goes to the tools buffer below, the
    // others to the ring unless they are debug or buffer-cleared reports.
    bool tools = false;
    if (tr.IsToolsData()) {
        tools = true;
        // With firmware below 109 a report marked as hardware feature can be several things, told
        // apart by what was asked. If no feature request is pending and the last command began
        // with 85 45 62, it is a blob and goes to the ring. If one is pending, its first four
        // bytes are the feature word.
        if (tr.IsHardFeature() && device.FirmwareVersion < 109) {
            const std::string last = device.GetLastCommand();
            if (!state.HardFeaturePending && last.compare(0, 3, "\x85\x45\x62") == 0) {
                tools = false;
                Log(logId, "response is blob -> toolsData=False");
            } else if (state.HardFeaturePending && HardFeatureOf(payload, hardFeature)) {
                TakeHardFeature(device, state, hardFeature);
                // With Opt7019 the report also goes to the ring. Without it tools stays true, and
                // because TakeHardFeature has ended the pending request, the payload lands in the
                // tools buffer.
                if (device.Opt7019) {
                    tools = false;
                    Log(logId, "response to readHardFeature -> toolsData=False");
                }
            }
            if (device.LowLevelLog && tools) Log(logId, "Tools: tReport=" + tr.ToText(layout));
            if (device.CmdResponse == crReadNVS) device.SetCmdResponse(crNone);
        }
    } else if (tr.IsNVS() && !tr.IsNVSBlob() && !state.HardFeaturePending) {
        tools = true;
        if (device.LowLevelLog) Log(logId, "Tools: tReport=" + tr.ToText(layout));
    } else if (tr.IsDebug()) {
        if (device.LowLevelLog) Log(logId, "Debug" + tr.ValuesToText());
        Log(logId + 2, tr.ToText(layout));
    } else if (tr.IsBufferCleared()) {
        device.ReceiveBuffer->Clear();
        Log(logId, "### NetworkDevice TransmitReport BufferCleared ###");
        // From here on new reports count again, as the data to be ignored is gone with the buffer.
        ResetIgnoreUntilInterrupted(device, state);
        device.ReceiveBuffer->SetReceivedDataIgnored();
    } else {
        const std::int32_t slot = tr.GetUserID();
        // Slots 0 to 4 are accepted; a larger number is logged and the known slot stays.
        if (slot < 5)
            TakeUserSlot(device, slot);
        else
            LogError(logId, "### NetworkDevice: TransmitReport invalid userId=0x" +
                                Hex2(static_cast<std::uint32_t>(slot)));
    }
    LogLine(logId + 1, tr.ToDebugText(layout), errorLine);
    state.ErrorFlags = 0;
    state.LastReceiveTime = NetReceiveNow(device);

    if (tr.Is7020()) {
        Log(logId, name + ".ServerExecute_ESP TransmitReport Is7020 old: CmdResponse=" +
                       CmdResponseToText(device.CmdResponse));
        // A 7020 report ends any wait but the one for a channel command, which is left for the
        // next PHM measurement to settle.
        if (device.CmdResponse != crChannel) device.SetCmdResponse(crNone);
        Log(logId, name + ".ServerExecute_ESP TransmitReport Is7020 new: CmdResponse=" +
                       CmdResponseToText(device.CmdResponse));
    }
    if (tr.IsNVS() && device.CmdResponse == crReadNVS) {
        device.SetCmdResponse(crNone);
        Log(logId, name + ".ServerExecute_ESP TransmitReport IsNVS -> CmdResponse=" +
                       CmdResponseToText(device.CmdResponse));
    }
    // Tools data has its own buffer, while buffer-cleared and debug reports were fully dealt with
    // above, so none of them may reach the ring.
    if (!tools && !tr.IsBufferCleared() && !tr.IsDebug()) {
        bool store = true;
        if (tr.IsNVSHardFeature() && HardFeatureOf(payload, hardFeature)) {
            TakeHardFeature(device, state, hardFeature);
            // The feature word is already published to the device; the report itself is stored
            // only if Opt7019 is set.
            store = device.Opt7019;
        }
        if (store) {
            WriteNetReceiveRing(device, bytes, false);
            device.WriteBinaryData(bytes, bytes.size());
        }
        if (tr.IsPHMMeasurement()) {
            device.ChannelCount = tr.ValueCount;
            // The remembered header changes only while a command is awaited, so it keeps the state
            // before the command for the comparison. Without any wait, measurements leave it
            // alone.
            if (device.CmdResponse != crNone) {
                const std::uint16_t oldHeader = device.PHMReportHeader;
                const std::uint16_t newHeader = tr.GetMeasurementHeader(layout);
                device.SetPHMReportHeader(newHeader);
                const std::string last = device.GetLastCommand();
                // 0xFF stands in when no command is remembered; it agrees with none of the
                // scrambler settings.
                const std::uint8_t c = last.empty() ? 0xFF : static_cast<std::uint8_t>(last[0]);
                const std::string prefix = name + ".ServerExecute_ESP PHMMeasurement";
                const std::string settled = SettleCmdResponse(device.CmdResponse, c, oldHeader, newHeader);
                if (!settled.empty()) {
                    Log(logId, prefix + settled);
                    device.SetCmdResponse(crNone);
                }
                Log(logId, prefix + " CmdResponse=" + CmdResponseToText(device.CmdResponse));
            }
        }
    }
    if (tools) {
        if (device.LowLevelLog)
            Log(logId, "NetworkDevice ToolsData Received(" + std::to_string(tr.GetDataSize()) + "->" +
                           std::to_string(payload.size()) + "): " + BufferToHex(payload));
        if (tr.IsHardFeature() && device.FirmwareVersion < 109 && state.HardFeaturePending &&
            HardFeatureOf(payload, hardFeature)) {
            TakeHardFeature(device, state, hardFeature);
        } else {
            WriteTools(device, payload);
            // As in the CDC decoder, the first payload of 16 bytes answers the request for
            // connected users. Here it is wrapped in a transmit report, the form in which an ESP
            // stream fills the ring.
            if (state.ReadConnectedUsers && payload.size() == 16) {
                state.ReadConnectedUsers = false;
                Log(logId, "NetworkDevice ConnectedUsers Received 0x" + BufferToHex(payload));
                TTransmitReport users;
                users.SetConnectedUsers(payload);
                Log(logId, "NetworkDevice ConnectedUsers tReport=" + users.ToText(layout));
                WriteNetReceiveRing(device, users.ToRawString(), false);
            }
        }
    }
    return true;
}

} // namespace

// Each pass first brings p onto a magic, then takes the report's size from its value count, and
// routes the report once it is complete. Fewer bytes than a magic or a report needs are kept for
// the next receive.
void DecodeESPStream(TOVN_BaseDevice& device, const std::string& name, TOVN_NetStreamState& state,
                     const std::string& data) {
    const int logId = device.LogId;
    const std::size_t length = data.size();
    std::size_t p = 0;
    while (p < length) {
        // Runs as often as needed, dropping at most one chunk per turn. It ends on a magic or when
        // three or fewer bytes are left, which are too few to judge.
        while (length - p > 3 && data.compare(p, 4, CMagic) != 0) {
            const std::string tag = state.FirstReceive ? " first receive" : "";
            const std::string found = data.substr(p, 4);
            LogError(logId, "### NetworkDevice: TransmitReport" + tag + " Magic missing found=" + found +
                                "=0x" + BufferToHex(found) + " expected=" + CMagic);
            const std::string chunk = data.substr(p, CResyncChunk);
            LogError(logId, "### NetworkDevice:" + tag + " ansi=" + BufferToHex(chunk));
            // The window reaches three bytes past the chunk, so that a magic
            // straddling its end is still found.
            const std::size_t k = data.substr(p, CResyncChunk + 3).find(CMagic, 1);
            std::size_t skip;
            if (k == std::string::npos) {
                LogError(logId, "### NetworkDevice: TransmitReport" + tag + " no Magic found");
                // The last three bytes of the data may begin a magic.
                skip = std::min(chunk.size(), length - p - 3);
            } else {
                Log(logId,
                    "### NetworkDevice: TransmitReport" + tag + " Magic on pos=" + std::to_string(k + 1));
                skip = k;
            }
            LogLine(logId + 1, BufferToHex(data.substr(p, skip)), !state.FirstReceive);
            p += skip;
            DropUnprocessed(state, skip);
            // Before the first report has been read the stream may have been joined in the middle,
            // so stray bytes then do not count as a loss.
            if (!state.FirstReceive) state.DataLost = true;
        }
        if (length - p < 4) {
            const std::string rest = data.substr(p);
            LogError(logId, "### NetworkDevice: TransmitReport Magic Rest=" + BufferToHex(rest));
            KeepRemainingData(state, rest);
            return;
        }
        // The value count is byte 5. If the header is not complete the count is taken as 0; the
        // size is then that of the bare header, and the length check below treats the report as
        // unfinished.
        const std::size_t count =
            length - p >= TransmitReportHeaderSize ? static_cast<std::uint8_t>(data[p + 5]) : 0;
        // A count above the maximum cannot belong to a real report, and waiting for that many
        // bytes would hold up the stream.
        if (count > TransmitReportMaxValues) {
            // Searched from behind the current magic, since that one belongs to the damaged
            // report.
            const std::size_t next = data.find(CMagic, p + 4);
            // Without a further magic the last three bytes may begin one.
            const std::size_t skip = (next == std::string::npos ? length - 3 : next) - p;
            LogError(logId + 1, BufferToHex(data.substr(p, skip)));
            p += skip;
            DropUnprocessed(state, skip);
            // A damaged report is lost data like any stray bytes; its rest may
            // only arrive with the next receive, where it reads as such.
            if (!state.FirstReceive) state.DataLost = true;
            continue;
        }
        // Each value takes eight bytes, so a report with three values is 24 bytes longer than its
        // header.
        const std::size_t size = TransmitReportHeaderSize + 8 * count;
        if (length - p < size) {
            std::string text =
                "### NetworkDevice: TransmitReport too small, Length=" + std::to_string(length - p) +
                " needed=" + std::to_string(size) + " -> remaining data ###";
            if (device.LowLevelLog) text += ": " + BufferToHex(data.substr(p));
            Log(logId, text);
            KeepRemainingData(state, data.substr(p));
            return;
        }
        state.FirstReceive = false;
        // The loss is reported only now that a complete report is at hand, and ahead of it, so
        // that a reader of the ring meets the gap at its place. Clearing the flag makes it one
        // report per gap, however many pieces were skipped.
        if (state.DataLost) {
            TTransmitReport lost;
            lost.SetDataLost(CDataLostText);
            LogError(logId,
                     "NetworkDevice TransmitReport Lesen jetzt ok -> Fehlermeldung Formaterror nachholen: " +
                         lost.ToText(device.FlagVersion));
            WriteNetReceiveRing(device, lost.ToRawString(), false);
            state.DataLost = false;
        }
        std::size_t skip = 0;
        // A false result means that a second magic was found inside the report. Only the torn
        // start is passed over, and the next turn begins at that magic.
        if (!RouteTransmitReport(device, name, state, data.substr(p, size), skip)) {
            p += skip;
            DropUnprocessed(state, skip);
            continue;
        }
        p += size;
        DropUnprocessed(state, size);
    }
}
