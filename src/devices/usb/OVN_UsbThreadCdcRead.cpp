// Reading the data blocks of a ColdFire counter: a 32-byte header that names
// the user slot and the stream state, then a body that holds the payload.

#include "devices/usb/OVN_UsbThread.h"

#include "core/App_CommonTypes.h"
#include "core/CircularBuffer.h"
#include "core/LogUnit.h"
#include "core/OVN_TransferUtils.h"
#include "core/OVN_Utils.h"
#include "devices/usb/OVN_LibUsbClasses.h"
#include "devices/usb/OVN_UsbDevice.h"

#include <algorithm>

namespace {

// Handles one block per call of ReadCDCBlock, in two phases around the body read. Under Lock the
// first packet is parsed, its user is found or bound, and the stream state in the header is
// applied to that user. Lock is then given up while ReadCDCBody collects the remaining packets,
// and taken again to check the user and the body length before DeliverCDCPayload fills the tools
// or receive ring. Error code 74 works as a memory between calls: a damaged block sets it, and the
// next good header with a user turns it into a loss frame for that user.
constexpr int CPacketSize = 64;

} // namespace

void TOVN_UsbThread::ReadCDCBlock() {
    std::array<std::uint8_t, CPacketSize> packet{};
    // The transfer runs before Lock is taken, so users can queue commands while the read waits for
    // data.
    const TTransfer read = ReadTransfer(packet);
    if (!read.Handle) {
        LogError(LogId, "TOVN_UsbThread.ReadCDCBlock: FLibDeviceCDC = nil");
        return;
    }
    const std::uint32_t count = read.Count;
    // A unique_lock rather than a lock_guard, because it is released for the body read and taken
    // again afterwards.
    std::unique_lock<std::recursive_mutex> guard(Lock);
    TOVN_UsbDevice* owner = FOwner;
    if (!read.Ok) {
        owner->SetOSError(read.Error, "Reading from USB failed", read.ErrorText);
        LogError(LogId, "### " + owner->GetErrorText() + " ###");
        // Codes 1 and 4 are both stored as 6 in the thread's last error, while the owner is given
        // the code as read. ReadCDCBody maps its errors the same way.
        SetLastError(read.Error == 1 || read.Error == 4 ? 6 : read.Error, owner->GetErrorText());
        StopThread();
        return;
    }
    if (count == 0) {
        // An empty read while commands wait is only logged and does not go through
        // CountReadWithoutData.
        if (FCommandCount > 0)
            LogError(LogId, "ReadCDCBlock: nothing received, but pending commands");
        else
            CountReadWithoutData(false);
        return;
    }
    const std::string first(reinterpret_cast<const char*>(packet.data()), count);
    if (owner->LowLevelLog)
        Log(LogId,
            "ReadCDCBlock: Header-Block lesen (" + std::to_string(count) + ") = " + BufferToHex(first));
    if (count != CPacketSize)
        LogError(LogId, "ReadCDCBlock: Header-Block lesen, Soll=" + std::to_string(CPacketSize) +
                            ", Ist=" + std::to_string(count));
    // Counts the header bytes only. The rest of this packet becomes the start of the body and is
    // counted with it, so a full packet of 64 adds 32 here and 32 later.
    owner->AddTotalBytes(std::min<std::uint32_t>(count, CDCHeaderSize));

    // A header that is short, bad or announces more than a block can hold is
    // damaged; what follows it is read as further headers until one fits.
    TCDCHeaderBlock header;
    // A first packet shorter than 64 bytes is still accepted if the header is complete: 40 bytes
    // give the header and 8 bytes of body.
    const int parsed = ParseCDCHeaderBlock(first, header);
    if (parsed != 0 || header.Size > MaxCDCBlockSize) {
        Log(LogId, "### CDC-Header-Block: " + header.ToHex() + " ###");
        Log(LogId, "### " + header.ToText() + " ###");
        std::string text = "ReadCDCBlock: CDC-Header-Block has bad format";
        if (parsed == 1)
            text = "ReadCDCBlock: not enough bytes! requested=" + std::to_string(CDCHeaderSize) +
                   ", received=" + std::to_string(count);
        else if (parsed == 0)
            text = "ReadCDCBlock: CDC-Block too large! Size=" + std::to_string(header.Size) +
                   ", max=" + std::to_string(MaxCDCBlockSize);
        // Code 74 stays set until a later good header finds a user, who then gets the loss frame.
        // No body is read here, so the next call takes the following packet as a header.
        SetLastError(74, text);
        LogError(LogId, "### " + text + ", BlockData=" + header.ToHex() + " ###");
        LogError(LogId + 1, "CDC block=" + header.ToHex());
        return;
    }

    const bool tools = header.IsToolsData();
    int slot = 255;
    TOVN_UsbDevice* target = nullptr;
    if (tools) {
        Log(LogId, "TOVN_UsbThread.ReadCDCBlock ToolsData");
        // Tools blocks are not routed by the slot in their header. They go to ToolsTarget, or to
        // the owner if none is set, and ToolsTarget is used up by one block.
        target = ToolsTarget != nullptr ? ToolsTarget : owner;
        slot = target->CFUserID;
        ToolsTarget = nullptr;
    } else {
        slot = header.GetUserID();
        // With both pointers zero the user ID in the header is not used; the block is treated like
        // one for no slot and goes to a user still waiting in FNewDevices.
        if (header.GetWritePtr() == 0 && header.GetReadPtr() == 0) {
            slot = 255;
            LogError(LogId, "TOVN_UsbThread.ReadCDCBlock CDC-Header-Block: no user -> $FF ###");
        }
    }
    const std::string headerLines[] = {"### CDC-Header-Block: " + header.ToHex() + " ###",
                                       "### " + header.ToText() + " ###",
                                       "### userid=" + std::to_string(slot) + " ###"};
    for (const std::string& line : headerLines)
        LogLowLevel(nullptr, line);
    if (!tools) {
        // The range check also protects the index: FDevices has five entries and entry 0 is
        // unused. Other values take the same way as 255.
        if (slot >= 1 && slot <= 4) {
            target = FDevices[slot] != nullptr ? FDevices[slot] : BindCDCUser(slot);
        } else {
            target = NewUserWithSlotLeft(
                "TOVN_UsbThread.ReadCDCBlock userid = $FF, aber in FNewDevices NICHT gefunden");
        }
    }

    if (target != nullptr) {
        Log(LogId, "TOVN_UsbThread.ReadCDCBlock target " + target->GetUserText());
        if (target->LogId != LogId && target->LowLevelLog)
            for (const std::string& line : headerLines)
                Log(target->LogId, line);
        if (target->SaveRawData) target->WriteBinaryData(first, CDCHeaderSize);
        // The first good header after a damaged block reports the loss. The error belongs to the
        // thread, not to a user, so the frame goes to the user this header names. If the ring is
        // full it is cleared and the frame is written again, since the notice matters more than
        // the old data.
        if (FLastError == 74) {
            const std::string frame = BuildUsbFramesLostFrame();
            Log(LogId, "Lesen jetzt ok -> Fehlermeldung ERROR_BAD_FORMAT nachholen: " + BufferToHex(frame));
            ClearLastError();
            if (!target->ReceiveBuffer->InsertAnsiString(frame)) {
                target->SetBufferOverflow();
                SetLastError(0, "ReadCDCBlock: Receive buffer overflow, buffer cleared");
                LogTo(target, GetLastErrorText(), true);
                target->ReceiveBuffer->ClearOverflow();
                target->ReceiveBuffer->InsertAnsiString(frame);
            }
        }
        // 255 means that no slot is known yet; the first block that names one fixes it. Later
        // differences are only logged below and do not stop the block.
        if (target->CFUserID == 255 && slot != 255) {
            target->SetCFUserID(static_cast<std::uint8_t>(slot));
            LogTo(target, "### ReadCDCBlock: CF-UserID=" + std::to_string(target->CFUserID.load()));
        }
        if (target->CFUserID != slot)
            LogError(LogId, "ReadCDCBlock target.UserID stimmt nicht, soll=" + std::to_string(slot) +
                                ", ist=" + std::to_string(target->CFUserID.load()));
        // After a reconnect the repeat address must lie exactly one payload behind the last known
        // position: with RepeatPosition 0x1000 and 0x200 payload bytes, 0x1200 is expected. The
        // check has to come before SetRepeatPosition below, which overwrites the old position.
        if ((IsReconnected || target->Reconnected) && header.HasRepeatAddress() &&
            target->RepeatPosition + header.GetByteCount() != header.GetRepeatAddress()) {
            LogTo(target,
                  "RepeatAddress failed: expected=" +
                      IntToHexText(static_cast<std::int32_t>(target->RepeatPosition), 8) +
                      ", found=" + IntToHexText(static_cast<std::int32_t>(header.GetRepeatAddress()), 8),
                  true);
            target->SetReconnectFailed(header.IsDeviceRestart(), header.IsBufferCleared());
        }
        target->SetDeviceBufferAmount(header.GetDeviceAmount());
        LogLowLevel(target, "### ReadCDCBlock: CF-UserBuffer amount " +
                                UIntToGroupedStr(target->GetTransmitBufferAmount(), '.'));
        // The ring is emptied before the channel selection frame and the payload of this same
        // block are written; clearing later would throw them away. This is also where ignoring
        // ends for the slot, so the payload of this block is delivered again.
        if (header.IsBufferCleared()) {
            target->ReceiveBuffer->Clear();
            LogTo(target, "ReadCDCBlock: BufferCleared");
            if (slot >= 1 && slot <= 4 && IgnoreDataUntilStreamInterrupted[slot]) {
                LogTo(target,
                      "ReadCDCBlock: Reset IgnoreDataUntilStreamInterrupted[" + std::to_string(slot) + "]");
                IgnoreDataUntilStreamInterrupted[slot] = false;
            }
            // The report device must see the cleared buffer before any new data.
            target->ReceiveBuffer->SetReceivedDataIgnored();
        }
        if (std::uint32_t selection = 0; header.GetChannelSelection(selection)) {
            const std::string frame = BuildChannelSelectionFrame(selection);
            WriteRing(target, frame, true, "ReadCDCBlock: Receive buffer overflow, buffer cleared");
            // With SaveRawData the header bytes were already passed to WriteBinaryData above, so
            // the frame built from them is passed on only without it. Body and payload are divided
            // in the same way.
            if (!target->SaveRawData) target->WriteBinaryData(frame, frame.size());
            LogTo(target, "### ReadCDCBlock ChannelSelectionData added: " + BufferToHex(frame));
        }
        if (header.IsMultiUSB()) target->SetMultiUSB();
        if (header.HasRepeatAddress()) target->SetRepeatPosition(header.GetRepeatAddress());
    }

    // The body is read without Lock, so that the other users can queue
    // commands meanwhile; the target is looked up again afterwards.
    guard.unlock();
    std::string body;
    // The body is read even without a target. Left in the stream, its first packet would be taken
    // for the next header. On false the error is already logged and Lock is not held.
    if (!ReadCDCBody(first, header.GetSize(), body, target, header)) return;
    guard.lock();
    // The owner may have left during the unlocked read and another user taken its place, so the
    // pointer from before must not be used again.
    owner = FOwner;
    owner->AddTotalBytes(static_cast<std::int64_t>(body.size()));
    // A user that left meanwhile may already be freed. IsUser decides from the pointer whether it
    // still belongs to the thread, before anything is read through it.
    if (target != nullptr && !IsUser(target)) target = nullptr;
    if (target == nullptr) {
        LogError(LogId, "ReadCDCBlock: ignore invalid data " + BufferToHex(body));
        LogError(LogId + 1, "ignore " + header.ToHex() + "  " + BufferToHex(body));
        return;
    }
    // Catches bodies that are too long as well as too short, because packets are appended whole.
    // For a size of 100 the packets must bring 32, 64 and 4 bytes; a last packet of 64 gives 160
    // and the block is dropped.
    if (body.size() != header.GetSize()) {
        const std::string text =
            "ReadCDCBlock: not enough bytes! requested=" + std::to_string(header.GetSize()) +
            ", received=" + std::to_string(body.size());
        SetLastError(74, text);
        LogTo(target, "### " + text + ", BlockData=" + header.ToHex() + " ###", true);
        LogError(LogId + 1, "too less " + header.ToHex() + "  " + BufferToHex(body));
        return;
    }
    if (target->SaveRawData) target->WriteBinaryData(body, body.size());
    // A valid header keeps Offset + ByteCount within the body.
    std::string payload = body.substr(header.GetOffset(), header.GetByteCount());
    Log(LogId + 1, header.ToHex() + "  " + BufferToHex(payload));
    // A block without payload has done its work through the header state and ends here, without
    // resetting TimeoutCount.
    if (!payload.empty()) DeliverCDCPayload(target, slot, tools, std::move(payload));
}

// Binds the unbound user that waits for this slot: the one the counter gave
// the slot, or the one that asked for it, else one that asked for none.
TOVN_UsbDevice* TOVN_UsbThread::BindCDCUser(int slot) {
    // Searches from the back of FNewDevices and removes the user it finds, so a user is never
    // listed as new and bound to a slot at once. The caller holds Lock.
    auto take = [&](auto pred) -> TOVN_UsbDevice* {
        const auto it = std::find_if(FNewDevices.rbegin(), FNewDevices.rend(), pred);
        if (it == FNewDevices.rend()) return nullptr;
        TOVN_UsbDevice* device = *it;
        // The base of a reverse iterator points one element further. For a match at index 1,
        // it.base() is index 2 and std::next(it).base() is index 1, the element to erase.
        FNewDevices.erase(std::next(it).base());
        return device;
    };
    // A slot given by the counter counts more than the one asked for: UserID is compared only
    // while CFUserID is still 255.
    TOVN_UsbDevice* device = take([slot](const TOVN_UsbDevice* d) {
        return d->CFUserID == slot || (d->CFUserID == 255 && d->UserID == slot);
    });
    if (device == nullptr) device = take([](const TOVN_UsbDevice* d) { return d->UserID == 255; });
    if (device == nullptr) {
        LogError(LogId, "TOVN_UsbThread.ReadCDCBlock FDevices[" + std::to_string(slot) +
                            "]=nil, aber FNewDevices NICHT gefunden");
        LogDevices();
        LogNewDevices();
        // The caller goes on without a target: it reads the body to keep its place in the stream
        // and then drops it.
        return nullptr;
    }
    FDevices[slot] = device;
    Log(LogId, "TOVN_UsbThread.ReadCDCBlock FDevices[" + std::to_string(slot) + "]=" + device->GetUserText());
    return device;
}

// Reads the rest of the body in packets. A body that stays incomplete for as
// many empty reads as the thread tolerates is given up (the caller reports it
// as damaged). False when the read failed and the thread ended.
bool TOVN_UsbThread::ReadCDCBody(const std::string& first, std::uint32_t size, std::string& body,
                                 TOVN_UsbDevice* target, const TCDCHeaderBlock& header) {
    // The header was parsed, so the first packet holds at least 32 bytes and substr cannot throw;
    // with exactly 32 the body starts empty.
    body = first.substr(CDCHeaderSize);
    std::array<std::uint8_t, CPacketSize> packet{};
    int empty = 0;
    // For the largest body of 1024 bytes, 32 come with the header, then fifteen full packets and
    // one of 32 follow. If the thread is terminated midway the result is still true, and the
    // caller's length check rejects the short body.
    while (body.size() < size && !FTerminated) {
        const TTransfer read = ReadTransfer(packet);
        if (!read.Handle) {
            LogError(LogId, "TOVN_UsbThread.ReadCDCBlock after Read: FLibDeviceCDC = nil");
            return false;
        }
        if (!read.Ok) {
            std::lock_guard<std::recursive_mutex> guard(Lock);
            // The target may have left since the header was read, so Lock is taken and membership
            // checked before it gets the error; otherwise the owner gets it.
            TOVN_UsbDevice* failed = IsUser(target) ? target : FOwner.load();
            failed->SetOSError(read.Error, "Reading CDC-Block failed", read.ErrorText);
            LogTo(failed, "### " + failed->GetErrorText() + " ###", true);
            LogTo(failed,
                  "### BytesToRead=" + std::to_string(CPacketSize) +
                      ", BytesRead=" + std::to_string(read.Count) + " ###",
                  true);
            SetLastError(read.Error == 1 || read.Error == 4 ? 6 : read.Error, failed->GetErrorText());
            LogError(LogId + 1, "CDC block=" + header.ToHex());
            StopThread();
            return false;
        }
        if (read.Count == 0) {
            // With the limit at 5 the sixth empty read in a row ends the wait. Received data sets
            // the count back to zero, so a slow body is not given up.
            if (++empty > FTimeoutCountLimit) break;
            continue;
        }
        empty = 0;
        body.append(reinterpret_cast<const char*>(packet.data()), read.Count);
    }
    return true;
}

// Must be called with Lock held, a target that is still a user and a payload that is not empty.
// Tools data is finished in the first branch and never reaches the ignore rule or the refusal
// check.
void TOVN_UsbThread::DeliverCDCPayload(TOVN_UsbDevice* target, int slot, bool tools, std::string payload) {
    TOVN_UsbDevice* owner = FOwner;
    const std::string count = std::to_string(payload.size());
    if (!tools && owner->DeviceStartState == dssUnknown) owner->CheckTimeStampBytes(payload);
    if (tools) {
        LogLowLevel(target, "### ReadCDCBlock ToolsData Received(" + count + "): " + BufferToHex(payload));
        // Written before ReadFlash is called, so that the block is already in the tools ring when
        // the flash read continues.
        WriteTools(target, payload);
        // The flash block comes back as tools data; a read waiting for it
        // must not wait for the report thread's next tools read.
        if (target->FlashReadStatus > 0 && target->FlashReadStatus != 3) target->ReadFlash();
        TimeoutCount = 0;
        // While the user list is requested, a tools payload of 16 bytes is taken as the answer. It
        // stays in the tools ring and also goes to the receive ring as an internal frame, 18 bytes
        // with the two leading ones. Other lengths leave the request open.
        if (ConnectedUsersRequested && payload.size() == 16) {
            ConnectedUsersRequested = false;
            Log(LogId, "### ReadCDCBlock ConnectedUsers Received 0x" + BufferToHex(payload));
            WriteRing(target, BuildInternalFrame(std::string("\x70\x30", 2) + payload), false);
        }
        return;
    }
    // Data left over from before an interruption is dropped until a header with the buffer-cleared
    // state resets the flag in ReadCDCBlock.
    if (slot >= 1 && slot <= 4 && IgnoreDataUntilStreamInterrupted[slot]) {
        LogTo(target, "### ReadCDCBlock.IgnoreDataUntilStreamInterrupted[" + std::to_string(slot) + "] (" +
                          count + "): " + BufferToHex(payload));
        target->ReceiveBuffer->SetReceivedDataIgnored();
        return;
    }
    LogLowLevel(target, "### ReadCDCBlock (" + count + "): " + BufferToHex(payload));
    // The length test comes first, so that the bytes at 2 and 3 exist. The casts are needed
    // because char may be signed, and 0xFA would then compare as a negative number.
    if ((payload.size() == 21 || payload.size() == 37) && static_cast<std::uint8_t>(payload[2]) == 0x7F &&
        static_cast<std::uint8_t>(payload[3]) == 0xFA && payload.find("Too Many") != std::string::npos) {
        target->SetTooManyUsers();
        LogTo(target, "ReadCDCBlock: Too Many Users (" + target->GetUserText() + ")");
        if (payload.size() == 37) {
            // The longer form is the 21-byte message followed by 16 bytes about the connected
            // users. These are handed over separately and cut off, so the receive ring gets the
            // same 21 bytes in both cases.
            const std::string users = payload.substr(21, 16);
            LogTo(target, "ReadCDCBlock: Too Many Users connected=" + BufferToHex(users));
            target->SetUserConnected(users);
            payload.resize(21);
        }
    }
    WriteRing(target, payload, false, "ReadCDCBlock Buffer overflow -> Buffer cleared");
    if (!target->SaveRawData) target->WriteBinaryData(payload, payload.size());
    TimeoutCount = 0;
}
