// Reading the transmit-report stream of an ESP32 counter: cutting the stream
// into reports, resynchronising on the magic, checking that the reports
// continue each other in the counter's ring, registering new users and
// routing each report to its user.

#include "devices/usb/OVN_UsbThread.h"

#include "core/CircularBuffer.h"
#include "core/LogUnit.h"
#include "core/OVN_TransferUtils.h"
#include "core/OVN_TransmitReport.h"
#include "core/OVN_Utils.h"
#include "devices/usb/OVN_LibUsbClasses.h"
#include "devices/usb/OVN_UsbDevice.h"

#include <algorithm>

namespace {

// Takes one bulk transfer per call of ReadESP and works it off under Lock. AssembleESP keeps an
// unfinished report in PendingReport from one read to the next, cuts damaged bytes away and hands
// each whole report to ProcessESPReport. That step finds or binds the user of the slot and
// compares the position with the owner's RepeatPosition, and only then does RouteESPReport fill
// the rings. Losses are remembered as error code 74 and delivered in front of the next accepted
// report. Slots seen without a user collect in MissingDisconnects and are stopped after the read.
const std::string CDataLost = "Read error on USB. Data lost!";
// The log line keeps its umlaut as the single Latin-1 byte.
const std::string CTakenOver = " " + std::string(1, '\xFC') + "bernehmen: ";

// Serves both as the key in MissingDisconnects and as the queue entry of a disconnect order, so
// the two can be compared as text.
std::string UserKey(int slot) {
    return "UserID=" + std::to_string(slot);
}

// For log lines only: shortens the value to its low 20 bits, so 0x123456 is shown as 23456. The
// continuity check compares the full values.
std::string Hex5(std::uint32_t value) {
    return IntToHexText(static_cast<std::int32_t>(value & 0xFFFFF), 5);
}

void LogLine(int logId, const std::string& text, bool error) {
    if (error)
        LogError(logId, text);
    else
        Log(logId, text);
}

// The hard feature is the first four payload bytes, least significant first.
bool HardFeatureOf(const std::string& payload, std::uint32_t& value) {
    // On a short payload value is left as it was, so callers may use it only after true.
    if (payload.size() < 4) return false;
    value = 0;
    // Starts with the highest byte: the payload 01 02 03 04 gives 0x04030201.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(payload[static_cast<std::size_t>(i)]);
    return true;
}

// Compares bits 4 and 5 of the measurement header with the command byte. A header with both bits
// set agrees with none of the three commands.
bool ScramblerAgrees(std::uint8_t command, std::uint16_t header) {
    const int bits = header & 0x30;
    return (command == 0x50 && bits == 0) || (command == 0x5E && bits == 0x10) ||
           (command == 0x5F && bits == 0x20);
}

} // namespace

// False means that data came but no report in it was accepted. A missing handle, a failed transfer
// and an empty read all answer true.
bool TOVN_UsbThread::ReadESP() {
    const TTransfer read = ReadTransfer(ReadBuffer);
    if (!read.Handle) {
        LogError(LogId, "TOVN_UsbThread.ReadESP: FLibDeviceCDC = nil");
        return true;
    }
    const std::uint32_t count = read.Count;
    // Taken only after the transfer, so a waiting read does not block the other users. It is then
    // held for all the reports of this read.
    std::lock_guard<std::recursive_mutex> guard(Lock);
    TOVN_UsbDevice* owner = FOwner;
    if (!read.Ok) {
        owner->SetOSError(read.Error, "Reading from USB failed", read.ErrorText);
        // The code is stored as it was read, without the mapping of 1 and 4 that ReadCDCBlock
        // applies.
        SetLastError(read.Error, owner->GetErrorText());
        LogError(LogId, "TOVN_UsbThread.ReadESP Buffer " + owner->GetErrorText() + " ###");
        StopThread();
        return true;
    }
    if (count == 0) {
        ReadESPNoReceive();
        return true;
    }
    if (owner->LowLevelLog) Log(LogId, "TOVN_UsbThread.ReadESP Buffer BytesRead=" + std::to_string(count));
    Log(LogId + 1, "received len=" + std::to_string(count));
    owner->AddTotalBytes(count);
    const bool accepted = AssembleESP(ReadBuffer.data(), count);
    if (FOwner.load()->LowLevelLog)
        Log(LogId, "TOVN_UsbThread.ReadESP while END BytesRead=(" + std::to_string(count) + ")");
    // Runs after the whole read is worked off, because a later report in the same read may still
    // bind a user to a slot noted as missing.
    DisconnectOrphans();
    return accepted;
}

// Whatever is left in PendingReport at the end is the beginning of a report, and the next read
// continues it.
bool TOVN_UsbThread::AssembleESP(const std::uint8_t* data, std::size_t count) {
    bool accepted = false;
    std::size_t pos = 0;
    // Fills PendingReport up to the wanted length instead of adding that many bytes: with 10 bytes
    // pending and 16 wanted it takes 6. The inner min keeps the unsigned difference from wrapping
    // when more than wanted is already pending, as after a cut.
    auto move = [&](std::size_t wanted) {
        const std::size_t n = std::min(wanted - std::min(wanted, PendingReport.size()), count - pos);
        if (n == 0) return;
        const std::string moved(reinterpret_cast<const char*>(data + pos), n);
        PendingReport += moved;
        pos += n;
        if (FOwner.load()->LowLevelLog)
            Log(LogId, "TOVN_UsbThread.ReadESP(" + std::to_string(n) + "): " + BufferToHex(moved));
    };
    auto cut = [&](std::size_t n) {
        const std::string piece = PendingReport.substr(0, n);
        PendingReport.erase(0, n);
        return piece;
    };
    // Bytes dropped during the first reception or a reconnect are expected;
    // otherwise they are lost data, reported with the next good report.
    auto damaged = [&](bool expected, const std::string& line, const std::string& reportLine) {
        // Expected losses are only logged. The others set code 74, which ProcessESPReport turns
        // into a data-lost report for the user of the next accepted report.
        if (expected) {
            Log(LogId, line);
            Log(LogId + 1, reportLine);
            return;
        }
        SetLastError(74, CDataLost);
        LogError(LogId, line);
        LogError(LogId + 1, reportLine);
    };
    // Every turn either takes bytes of the read, cuts PendingReport or stops,
    // so a report completed by cutting a damaged one is taken in this read.
    while (pos < count || PendingReport.size() >= TransmitReportHeaderSize) {
        TOVN_UsbDevice* owner = FOwner;
        // Evaluated anew for each report, since an accepted report can end the reconnect state in
        // the middle of a read.
        const bool reconnect = IsReconnected || owner->Reconnected;
        // Only the header is fetched at first, because the length of the report is not known
        // before it is parsed.
        move(TransmitReportHeaderSize);
        if (PendingReport.size() < TransmitReportHeaderSize) {
            Log(LogId, "TOVN_UsbThread.ReadESP: Too less bytes expected=16 read=" +
                           std::to_string(PendingReport.size()));
            break;
        }
        // A usable report has its magic at byte 0. Any other position means that bytes in front of
        // it were lost or left over.
        const std::size_t magic = PendingReport.find(TransmitReportMagic);
        if (magic != 0) {
            const bool found = magic != std::string::npos;
            // Without a magic the last bytes may still begin one: cutting them
            // would lose the next report, and at a steady offset every report after it.
            const std::size_t skip = TransmitResyncPosition(PendingReport, 0);
            const std::string hexAll = owner->LowLevelLog ? std::string() : "=" + BufferToHex(PendingReport);
            const std::string rest = found ? BufferToHex(PendingReport.substr(skip)) : std::string();
            const std::string skipped = std::to_string(skip) + " bytes before magic -> " + rest;
            // FirstReceive stays true until a report has passed the continuity check, so several
            // cuts in a row after opening can be quiet.
            if (FirstReceive) {
                // The first read after opening may begin inside a report.
                damaged(true,
                        found ? "TOVN_UsbThread.ReadESP first receive: skip " + skipped
                              : "TOVN_UsbThread.ReadESP first receive: ignore bytes" + hexAll,
                        BufferToHex(cut(skip)));
            } else if (reconnect) {
                damaged(true, "TOVN_UsbThread.ReadESP: ignore Magic error after reconnect" + hexAll,
                        BufferToHex(cut(skip)));
            } else {
                damaged(false,
                        found ? "TOVN_UsbThread.ReadESP: skip " + skipped
                              : "TOVN_UsbThread.ReadESP: magic error -> ignore bytes" + hexAll,
                        BufferToHex(cut(skip)));
            }
            continue;
        }
        TTransmitReport report;
        // Loads the header alone, as the values may not have arrived yet; the complete load
        // follows once all bytes are there.
        if (!report.LoadFromString(PendingReport, true)) {
            // The next report may already begin inside these bytes.
            const std::string hex = BufferToHex(cut(TransmitResyncPosition(PendingReport, 1)));
            damaged(false, "TOVN_UsbThread.ReadESP: invalid data=" + hex, hex);
            continue;
        }
        if (HasMagicAtOffset8(PendingReport)) {
            // A stump of eight bytes in front of the next report.
            const std::string stump = BufferToHex(cut(8));
            const std::string rest = "second magic: skip 8 bytes -> " + BufferToHex(PendingReport);
            damaged(reconnect,
                    (reconnect ? "TOVN_UsbThread.ReadESP reconnected " : "TOVN_UsbThread.ReadESP ") + rest,
                    stump);
            continue;
        }
        const std::size_t size = static_cast<std::size_t>(report.GetSize());
        // Tops up to the full length, header included. If the read ends first, the part stays
        // pending and its header is parsed again next time.
        move(size);
        if (PendingReport.size() < size) {
            Log(LogId, "TOVN_UsbThread.ReadESP: Too less bytes expected=" + std::to_string(size) +
                           " read=" + std::to_string(PendingReport.size()));
            break;
        }
        report.LoadFromString(PendingReport, false);
        if (const int value = report.FindMagicInValues(); value >= 1) {
            // A report cut short by the next one: drop its header and the values before.
            const std::size_t skip = 8 + 8 * static_cast<std::size_t>(value);
            const std::string skipped = BufferToHex(cut(skip));
            const std::string text =
                "header in values[" + std::to_string(value) + "] -> skip " + std::to_string(skip) + " bytes";
            if (reconnect)
                damaged(true, "TOVN_UsbThread.ReadESP: reconnected " + text, skipped);
            else
                damaged(false, "TOVN_UsbThread.ReadESP: found " + text,
                        "skipped " + std::to_string(skip) + " bytes: " + skipped);
            continue;
        }
        // The search starts at 4 to pass over the report's own magic at 0. If nothing is found,
        // npos is not below size and the report is taken as whole. A magic at or behind size
        // belongs to the next report and is left alone.
        if (const std::size_t inner = PendingReport.find(TransmitReportMagic, 4); inner < size) {
            // A cut report whose announced length runs into the next report at
            // an offset of its own: the next report is taken from its magic.
            const std::string skipped = BufferToHex(cut(inner));
            const std::string text = "magic at byte " + std::to_string(inner) + " -> skip " +
                                     std::to_string(inner) + " bytes";
            if (reconnect)
                damaged(true, "TOVN_UsbThread.ReadESP: reconnected " + text, skipped);
            else
                damaged(false, "TOVN_UsbThread.ReadESP: found " + text,
                        "skipped " + std::to_string(inner) + " bytes: " + skipped);
            continue;
        }
        // The bytes are removed whether or not the report was accepted. Only size bytes go, as the
        // next report may already follow in PendingReport.
        if (ProcessESPReport(report)) accepted = true;
        PendingReport.erase(0, size);
    }
    return accepted;
}

// Expects Lock to be held and a fully loaded report. True means the report was routed; false means
// it was ignored, and the caller removes it in either case.
bool TOVN_UsbThread::ProcessESPReport(const TTransmitReport& report) {
    TOVN_UsbDevice* owner = FOwner;
    const std::int32_t layout = owner->FlagVersion;
    // The ring position behind this report. Reports ignored for their slot still store it, so that
    // the next report is not mistaken for a gap.
    const std::uint32_t next = static_cast<std::uint32_t>(report.GetNextBufferPtr());
    int slot = report.IsTooManyUsers() ? 255 : report.GetUserID();
    // Must come before FDevices is used, because the slot is an index into five entries. 255
    // passes, as it stands for a user without a slot.
    if (slot != 255 && (slot < 1 || slot > 4)) {
        SetLastError(74, "Invalid user ID " + std::to_string(slot));
        LogError(LogId, "TOVN_UsbThread.ReadESP: " + GetLastErrorText() + " -> ignore report");
        LogError(LogId, "TOVN_UsbThread.ReadESP: " + report.ToText(layout));
        LogError(LogId + 1, report.ToDebugText(layout));
        owner->SetRepeatPosition(next);
        return false;
    }
    const bool errorLine = report.IsMessage() && report.GetMessageCode() >= 0x7F00;
    // The texts are built only if a logger exists, because this runs for each report of the
    // stream.
    if (GetLogger(LogId) != nullptr)
        LogLine(LogId, "TOVN_UsbThread.ReadESP: " + report.ToText(layout), errorLine);
    if (GetLogger(LogId + 1) != nullptr) LogLine(LogId + 1, report.ToDebugText(layout), errorLine);

    if (slot >= 1 && slot <= 4 && FDevices[slot] == nullptr) {
        auto first = [&](auto pred) {
            const auto it = std::find_if(FNewDevices.begin(), FNewDevices.end(), pred);
            return it == FNewDevices.end() ? nullptr : *it;
        };
        // A user the counter gave this slot, or one that asked for it and has none yet, comes
        // first. Only then is a user taken that neither asked for nor got a slot. The user stays
        // in FNewDevices until it is registered.
        TOVN_UsbDevice* candidate = first([slot](const TOVN_UsbDevice* d) {
            return d->CFUserID == slot || (d->CFUserID == 255 && d->UserID == slot);
        });
        if (candidate == nullptr)
            candidate = first([](const TOVN_UsbDevice* d) { return d->UserID == 255 && d->CFUserID == 255; });
        TOVN_UsbDevice* bound = nullptr;
        if (candidate != nullptr) {
            // A new user is registered by the buffer-cleared report and then
            // the version message of its slot.
            if (candidate->LoginState == waitBufferCleared && report.IsBufferCleared())
                candidate->SetLoginState(waitVersion);
            else if (candidate->LoginState == waitVersion && report.GetMessageCode() == 0x7001)
                candidate->SetLoginState(registered);
            if (candidate->LoginState == registered)
                bound = candidate;
            else
                Log(LogId, "TOVN_UsbThread.ReadESP: target not registered");
        } else {
            const bool missing = std::find(MissingDisconnects.begin(), MissingDisconnects.end(),
                                           UserKey(slot)) != MissingDisconnects.end();
            int other = 0;
            // An NVS report for a slot without a user is not lost while some user is bound: it is
            // given to the lowest bound slot, and slot is changed so that everything below works
            // with that user.
            if (report.IsNVS())
                for (int i = 1; i <= 4 && other == 0; ++i)
                    if (FDevices[i] != nullptr) other = i;
            if (other != 0) {
                Log(LogId, "TOVN_UsbThread.ReadESP NVS userId(" + std::to_string(slot) +
                               ") umbiegen auf FDevices[" + std::to_string(other) +
                               "]=" + FDevices[other]->GetUserText());
                slot = other;
            } else if (!missing) {
                LogError(LogId, "TOVN_UsbThread.ReadESP FDevices[" + std::to_string(slot) +
                                    "]=nil, aber FNewDevices NICHT gefunden");
            } else {
                LogError(LogId, "TOVN_UsbThread.ReadESP orphaned userId=" + std::to_string(slot));
            }
        }
        if (bound != nullptr) {
            // The user moves from the waiting list into its slot under the same Lock, so other
            // threads do not see it in both or in neither.
            FDevices[slot] = bound;
            FNewDevices.erase(std::find(FNewDevices.begin(), FNewDevices.end(), bound));
            Log(LogId,
                "TOVN_UsbThread.ReadESP FDevices[" + std::to_string(slot) + "]=" + bound->GetUserText());
            CurrentUser = bound;
            // All users read from one ring of the counter, so a new user takes over the owner's
            // position instead of starting with its own.
            if (bound != owner) bound->SetRepeatPosition(owner->RepeatPosition);
            const std::string key = UserKey(slot);
            // While the user was registering, its reports were noted as coming from an orphan. The
            // entry has to go, or DisconnectOrphans would stop the slot just bound. Since erase
            // returns the following element, the iterator is advanced only when nothing is erased.
            for (auto it = MissingDisconnects.begin(); it != MissingDisconnects.end();) {
                if (*it != key) {
                    ++it;
                    continue;
                }
                Log(LogId, "TOVN_UsbThread.ReadESP delete MissingDisconnect=" + key);
                it = MissingDisconnects.erase(it);
            }
            // Clears the slot's bit: for slot 3 the bit is 0x04 and the mask 0xFB.
            FClosedDevices &= static_cast<std::uint8_t>(~(1u << (slot - 1)));
            if (bound != owner) bound->SetHardFeature32(owner->HardFeature32);
        } else if (FDevices[slot] == nullptr) {
            Log(LogId, "TOVN_UsbThread.ReadESP: -> ignore report");
            owner->SetRepeatPosition(next);
            const std::string key = UserKey(slot);
            if (std::find(MissingDisconnects.begin(), MissingDisconnects.end(), key) ==
                MissingDisconnects.end()) {
                const auto bit = static_cast<std::uint8_t>(1u << (slot - 1));
                // The bit excuses one late report of a closed slot. With 0x02 set, the first
                // report for slot 2 only clears the bit, and the second one adds "UserID=2" to the
                // missing disconnects.
                if ((FClosedDevices & bit) != 0) {
                    Log(LogId, "TOVN_UsbThread.ReadESP no MissingDisconnect: userId=" + std::to_string(slot) +
                                   " FClosedDevices=" + IntToHexText(FClosedDevices, 2));
                    FClosedDevices &= static_cast<std::uint8_t>(~bit);
                } else {
                    MissingDisconnects.push_back(key);
                    LogError(LogId, "TOVN_UsbThread.ReadESP MissingDisconnect=" + key);
                }
            }
            // The report is dropped, but it shows that the counter is sending, so it ends a run of
            // reads without data.
            TimeoutCount = 0;
            return false;
        }
    }

    TOVN_UsbDevice* target = nullptr;
    // The counter refused a login, and the report does not say whose. It is put down to the first
    // new user that was not refused before; without one it is ignored, but the position moves on.
    if (slot == 255) {
        target = NewUserWithSlotLeft(
            "TOVN_UsbThread.ReadESP userid = $FF, aber in FNewDevices NICHT gefunden -> ignore");
        if (target == nullptr) {
            owner->SetRepeatPosition(next);
            return false;
        }
        target->SetTooManyUsers();
        Log(LogId, "TOVN_UsbThread.ReadESP userid = $FF, target=" + target->GetUserText());
    } else {
        // Not null at this point: the slot was already bound, was bound above, or was redirected
        // to a bound one. The remaining cases have returned.
        target = FDevices[slot];
        if (target->CFUserID == 255) {
            Log(target->LogId, "TOVN_BaseDevice.SetCFUserID old=255, new=" + std::to_string(slot));
            target->CFUserID = static_cast<std::uint8_t>(slot);
        }
    }
    const std::int32_t targetLayout = target->FlagVersion;
    // A user with its own log gets the lines there too, written in the layout of its own
    // FlagVersion instead of the owner's.
    if (target->LogId != LogId) {
        if (target->LowLevelLog) {
            const std::string raw = report.ToRawString();
            Log(target->LogId,
                "TOVN_UsbThread.ReadESP(" + std::to_string(raw.size()) + "): " + BufferToHex(raw));
        }
        LogLine(target->LogId, report.ToText(targetLayout), errorLine);
        LogLine(target->LogId + 1, report.ToDebugText(targetLayout), errorLine);
    }

    // Continuity: all users share the counter's ring and so the position.
    const std::uint32_t expected = owner->RepeatPosition;
    const auto position = static_cast<std::uint32_t>(report.GetBufferPtr());
    const bool reconnect = IsReconnected || owner->Reconnected;
    if (expected != 0 && position != expected) {
        const std::string text = "TOVN_UsbThread.ReadESP BufferPtr[" + std::to_string(slot) +
                                 "]: expected=0x" + Hex5(expected) + " found=0x" + Hex5(position);
        LogWarning(LogId, text);
        if (target->LogId != LogId) LogError(target->LogId, text);
        // Outside a reconnect a gap is only logged; the report is delivered and the position
        // continues from it. During a reconnect it is dropped and the position kept, so that the
        // report starting exactly there can still be found. With 0x1200 expected, one at 0x1400 is
        // ignored.
        if (reconnect) {
            // The reconnect is declared failed only when more than 1000 ms have passed since
            // RepeatTicks; earlier mismatches are just skipped. Zero means that no time was taken.
            if (RepeatTicks != 0 && FTiming.Now() - RepeatTicks > 1000) {
                owner->SetReconnectFailed(false, report.IsBufferCleared());
                if (target != owner) target->SetReconnectFailed(false, report.IsBufferCleared());
            }
            LogTo(target,
                  "TOVN_UsbThread.ReadESP BufferPtr[" + std::to_string(slot) +
                      "]: ignore report during reconnect",
                  true);
            return false;
        }
    } else {
        // The position fits or none was known, so the reconnect has succeeded. The exchange
        // returns the old value, which limits the log line to the first such report.
        if (IsReconnected.exchange(false)) Log(LogId, "TOVN_UsbThread.ReadESP reset IsReconnected");
        if (owner->Reconnected) owner->SetDeviceBufferAmount(0);
    }

    owner->SetRepeatPosition(next);
    TimeoutCount = 0;
    // From here on, bytes without a magic count as lost data unless a reconnect is running.
    FirstReceive = false;
    if (target->CmdResponse == crLogin && target->LoginState == registered) {
        LogTo(target, "TOVN_UsbThread.ReadESP Login ok: -> reset wait CmdResponse crt_login");
        target->SetCmdResponse(crNone);
    }
    // The loss is written in front of the current report, so the user's receive ring shows the gap
    // before the data that follows it. The text must be fetched before ClearLastError.
    if (FLastError == 74) {
        TTransmitReport lost;
        lost.SetDataLost(GetLastErrorText());
        LogError(LogId, "Lesen jetzt ok -> Fehlermeldung ERROR_BAD_FORMAT nachholen: " + lost.ToText(layout));
        ClearLastError();
        WriteRing(target, lost.ToRawString(), false);
    }
    RouteESPReport(report, target, slot);
    return true;
}

// Tools reports deliver their bare payload to the tools ring, all others the complete raw report
// to the receive ring. Debug and buffer-cleared reports end early and are not written to a ring.
void TOVN_UsbThread::RouteESPReport(const TTransmitReport& report, TOVN_UsbDevice* target, int slot) {
    TOVN_UsbDevice* owner = FOwner;
    bool toolsRoute = false;
    if (report.IsHardFeature()) {
        // Only an answer to a pending request, from firmware up to 108 and for a user with
        // Opt7019, stays out of the tools route. With firmware 105, a request and Opt7019 set it
        // goes on to the receive ring.
        toolsRoute = target->FirmwareVersion > 108 || !HardFeatureRequested || !target->Opt7019;
        if (!toolsRoute) Log(LogId, "response to readHardFeature");
    } else if (report.IsToolsData()) {
        toolsRoute = true;
    } else if (report.IsNVS() && !report.IsNVSBlob()) {
        // While the hard feature is requested, an NVS report may be the answer, so it takes the
        // receive route, where IsNVSHardFeature is examined.
        toolsRoute = !HardFeatureRequested;
    }
    if (!toolsRoute && report.IsDebug()) {
        if (target->LowLevelLog) Log(target->LogId, "Debug" + report.ValuesToText());
        Log(target->LogId + 2, report.ToText(target->FlagVersion));
        return;
    }
    if (report.IsBufferCleared()) {
        // Data received before the interruption is discarded and the ring is marked. The report
        // itself is not passed on.
        target->ReceiveBuffer->Clear();
        Log(target->LogId, "TOVN_UsbThread.ReadESP TransmitReport BufferCleared ###");
        target->ReceiveBuffer->SetReceivedDataIgnored();
        return;
    }
    if (report.Is7020()) {
        const TOVN_CmdResponse old = target->CmdResponse;
        LogTo(target,
              "TOVN_UsbThread.ReadESP TransmitReport Is7020 old: CmdResponse=" + CmdResponseToText(old));
        // Ends any wait except the one for a channel command, which is confirmed by the next
        // measurement in ConfirmESPResponse.
        if (old != crChannel) target->SetCmdResponse(crNone);
        LogTo(target, "TOVN_UsbThread.ReadESP TransmitReport Is7020 new: CmdResponse=" +
                          CmdResponseToText(target->CmdResponse));
    }
    if (report.IsNVS() && target->CmdResponse == crReadNVS) {
        target->SetCmdResponse(crNone);
        Log(LogId, "TOVN_UsbThread.ReadESP TransmitReport IsNVS -> CmdResponse=" +
                       CmdResponseToText(target->CmdResponse));
    }
    const std::string payload = report.GetPayload();
    std::uint32_t hardFeature = 0;
    if (toolsRoute) {
        LogLowLevel(target, "TOVN_UsbThread.ReadESP ToolsData Received(" +
                                std::to_string(report.GetDataSize()) + "->" + std::to_string(payload.size()) +
                                "): " + BufferToHex(payload));
        // The answer to a request with firmware below 109 is used up here: its value goes to the
        // bound users and nothing is written to the tools ring. If the payload is shorter than 4
        // bytes, it is written as ordinary tools data and the request stays open.
        if (report.IsHardFeature() && HardFeatureRequested && target->FirmwareVersion < 109 &&
            HardFeatureOf(payload, hardFeature)) {
            Log(LogId, "TOVN_UsbThread.ReadESP HardFeature Received 0x" +
                           IntToHexText(static_cast<std::int32_t>(hardFeature), 8));
            SetHardFeatureOfAll(hardFeature);
            HardFeatureRequested = false;
            return;
        }
        WriteTools(target, payload);
        // A 16-byte payload is taken as the requested user list. It is already in the tools ring
        // and is also wrapped into a report for the receive ring.
        if (ConnectedUsersRequested && payload.size() == 16) {
            ConnectedUsersRequested = false;
            Log(LogId, "TOVN_UsbThread.ReadESP ConnectedUsers Received 0x" + BufferToHex(payload));
            TTransmitReport users;
            users.SetConnectedUsers(payload);
            Log(LogId, "TOVN_UsbThread.ReadESP ConnectedUsers tReport=" + users.ToText(target->FlagVersion));
            WriteRing(target, users.ToRawString(), false);
        }
        return;
    }

    const std::string raw = report.ToRawString();
    bool deliver = true;
    if (report.IsNVSHardFeature() && HardFeatureOf(payload, hardFeature)) {
        if (!target->LowLevelLog)
            Log(LogId,
                "TOVN_UsbThread.ReadESP Received(" + std::to_string(raw.size()) + "): " + BufferToHex(raw));
        Log(target->LogId, "TOVN_UsbThread.ReadESP HardFeature Received 0x" +
                               IntToHexText(static_cast<std::int32_t>(hardFeature), 8));
        SetHardFeatureOfAll(hardFeature);
        HardFeatureRequested = false;
        // The value has been stored for the bound users by now; the report itself reaches the
        // receive ring only for a user with Opt7019.
        deliver = target->Opt7019;
    }
    if (deliver) WriteRing(target, raw, false);
    // A blob concerns all bound users, so the others get a copy too. The target is skipped because
    // it was served above. Users still in FNewDevices get none.
    if (report.IsNVSBlob()) {
        Log(LogId, "TOVN_UsbThread.ReadESP blob an alle FDevices weitergeben");
        for (TOVN_UsbDevice* device : FDevices) {
            if (device == nullptr || device == target) continue;
            Log(device->LogId, "TOVN_UsbThread.ReadESP blob von user " + std::to_string(slot) + CTakenOver +
                                   report.ToText(device->FlagVersion));
            WriteRing(device, raw, false);
        }
    }
    target->WriteBinaryData(raw, raw.size());
    if (report.IsPHMMeasurement()) {
        // The channel count is kept at the owner even if another user is the target, whereas the
        // header belongs to the target.
        owner->ChannelCount = report.ValueCount;
        // The old header must be saved before it is replaced, because a scrambler command is
        // confirmed by the change between the two.
        const std::uint16_t old = target->PHMReportHeader;
        target->SetPHMReportHeader(report.GetMeasurementHeader(target->FlagVersion));
        ConfirmESPResponse(target, old, target->PHMReportHeader);
    }
}

void TOVN_UsbThread::SetHardFeatureOfAll(std::uint32_t value) {
    // Covers bound users only. A user bound later copies the value from the owner in
    // ProcessESPReport.
    for (TOVN_UsbDevice* device : FDevices)
        if (device != nullptr) device->SetHardFeature32(value);
}

// Checks whether a new measurement header shows the effect of the user's last command, and ends
// the wait if it does. Otherwise the wait goes on and the next measurement is checked in the same
// way.
void TOVN_UsbThread::ConfirmESPResponse(TOVN_UsbDevice* target, std::uint16_t oldHeader,
                                        std::uint16_t newHeader) {
    const TOVN_CmdResponse awaited = target->CmdResponse;
    if (awaited == crNone) return;
    const std::string last = target->GetLastCommand();
    // Without a last command 0xFF is used, which ScramblerAgrees does not accept for any header.
    const std::uint8_t c = last.empty() ? 0xFF : static_cast<std::uint8_t>(last[0]);
    const std::string pair = "Cmd=" + IntToHexText(c, 2) + ", Header=" + IntToHexText(newHeader, 4);
    const std::string change = "old=" + IntToHexText(oldHeader, 4) + ", new=" + IntToHexText(newHeader, 4);
    const std::string prefix = "TOVN_UsbThread.ReadESP PHMMeasurement";
    std::string confirmed;
    switch (awaited) {
    case crInterval:
        // Bits 8 to 11 of the header must equal the low four bits of the command: header 0x2310
        // confirms a command byte ending in 3.
        if (((newHeader >> 8) & 0x0F) == (c & 0x0F)) confirmed = prefix + ", interval ok: " + pair;
        break;
    case crMode:
        // Here the top four bits count, so header 0x2310 confirms a command byte ending in 2.
        if (((newHeader >> 12) & 0x0F) == (c & 0x0F)) confirmed = prefix + ", mode ok: " + pair;
        break;
    case crScrambler:
        // 0xFFFF is treated as having no earlier header, so only agreement with the command
        // counts. With an earlier one, any change of the two bits confirms, for example 0x2310 to
        // 0x2320. Unchanged bits confirm only if they already fit the command, as when the same
        // scrambler is chosen again: 0x2310 twice confirms 0x5E but not 0x5F.
        if (oldHeader == 0xFFFF) {
            if (ScramblerAgrees(c, newHeader))
                confirmed = prefix + ", scrambler ok: old=FFFF, new=" + IntToHexText(newHeader, 4);
        } else if ((newHeader & 0x30) != (oldHeader & 0x30)) {
            confirmed = prefix + ", scrambler changed: " + change;
        } else if (ScramblerAgrees(c, newHeader)) {
            confirmed = prefix + ", same scrambler: " + change;
        }
        break;
    case crChannel:
        // Nothing in the header is compared for a channel command or a phase reset; the first
        // measurement that arrives is enough.
        confirmed = prefix + " for channel cmd";
        break;
    case crPhaseReset:
        confirmed = prefix + " for phase reset";
        break;
    case crNone:
    // A measurement does not answer a login or an NVS read. Those waits are ended in
    // ProcessESPReport and RouteESPReport.
    case crLogin:
    case crReadNVS:
        break;
    }
    if (!confirmed.empty()) {
        Log(target->LogId, confirmed);
        target->SetCmdResponse(crNone);
    }
    Log(target->LogId, prefix + " CmdResponse=" + CmdResponseToText(target->CmdResponse));
}

// Slots that deliver data without a user are switched to and stopped, but
// only while nobody registers: a registering user's slot looks orphaned too.
void TOVN_UsbThread::DisconnectOrphans() {
    if (!FNewDevices.empty() || MissingDisconnects.empty()) return;
    Log(LogId, "TOVN_UsbThread.ReadESP: MissingDisconnects.Count=" +
                   std::to_string(MissingDisconnects.size()) + " -> disconnect orphaned users");
    while (!MissingDisconnects.empty()) {
        const std::string entry = MissingDisconnects.back();
        // An order already waiting in the queue is not added a second time.
        if (!IsQueued(entry)) {
            Log(LogId, "TOVN_UsbThread.ReadESP: disconnect=" + entry);
            AddCommand(entry, nullptr);
        } else {
            Log(LogId, "TOVN_UsbThread.ReadESP: ignore disconnect=" + entry);
        }
        // Removed although the order may not have been sent yet. If the slot keeps sending,
        // ProcessESPReport notes it again. Removing an entry on every turn is also what ends the
        // loop.
        MissingDisconnects.pop_back();
    }
}

// Called with Lock held after an empty read. The login limit is therefore checked only when
// nothing arrives.
void TOVN_UsbThread::ReadESPNoReceive() {
    TOVN_UsbDevice* owner = FOwner;
    if (FCommandCount > 0) {
        Log(LogId, "TOVN_UsbThread.ReadESPNoReceive: pending commands");
        if (owner->CmdResponse != crLogin) {
            // A pending command other than a login resets the start time, so a later login wait
            // gets its full time.
            LoginTicks = 0;
            return;
        }
        // Zero means that the wait has not started. The first empty read only notes the time, and
        // the first one more than 5000 ms later stops the thread with code 110.
        if (LoginTicks == 0) {
            Log(LogId, "TOVN_UsbThread.ReadESPNoReceive: start login ticks");
            LoginTicks = FTiming.Now();
        } else if (FTiming.Now() - LoginTicks > 5000) {
            const std::string text = "TOVN_UsbThread.ReadESPNoReceive wait login expired: terminate Thread";
            SetLastError(110, text);
            LogError(LogId, "TOVN_UsbThread: " + text);
            StopThread();
        }
        return;
    }
    // Reached only with no command pending, so waiting for an answer does not count towards the
    // limit of reads without data.
    CountReadWithoutData(true);
}
