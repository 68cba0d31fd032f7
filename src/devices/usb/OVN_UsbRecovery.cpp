// Detection of a dead or silent USB transport and its recovery: the counter is
// closed, reopened and asked to continue its stream where it broke off, or at
// least to log this user in again. The errors left in the device tell the
// session what happened.

#include "devices/usb/OVN_UsbDevice.h"

#include "core/CircularBuffer.h"
#include "core/LogUnit.h"
#include "core/OVN_Utils.h"
#include "devices/usb/OVN_HidThread.h"

#include <exception>

namespace {

// Both end checks use this text, for CDC in CDCThreadEnded and for HID in HIDCheckThreadEnd.
const std::string CHardwareFaultText =
    "UsbDevice does not send measurement data: Please check measurement hardware!";
const std::string CTransferRestartedText = "Data lost! Data transfer restarted";

// The CDC thread's error for "nothing received" and incomplete writes.
constexpr std::int32_t CThreadTimeout = 110;
// How long a reopened stream may stay unconfirmed.
constexpr std::int32_t CReconnectTimeoutMs = 7000;

// Builds a resume command of two command bytes and the position, high byte first: position
// 0x00012345 is appended as 00 01 23 45.
std::string WithPosition(std::uint8_t b0, std::uint8_t b1, std::uint32_t position) {
    std::string s{static_cast<char>(b0), static_cast<char>(b1)};
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(static_cast<char>((position >> shift) & 0xFF));
    return s;
}

// The slot goes out counted from zero while CFUserID and UserID count from one, so callers pass
// the id minus 1: user 3 logs in with BE 02.
std::string Login(std::uint8_t slotIndex) {
    return std::string{static_cast<char>(0xBE), static_cast<char>(slotIndex)};
}

} // namespace

// ---------------------------------------------------------------- end checks

bool TOVN_UsbDevice::CDCCheckThreadEnd() {
    // The lock must be recursive, because RecoverFromUSBError takes it again on this same thread.
    std::lock_guard<std::recursive_mutex> guard(FTransportLock);
    // Stays true when there was no thread or it had ended, even if a recovery within this call
    // opened a new one. Only a thread that is still running can turn it into false.
    bool gone = true;
    TOVN_UsbThreadApi* thread = UsbThread.load();
    if (thread == nullptr) {
        Log(LogId, "TOVN_UsbDevice.CDCCheckThreadEnd: Thread=nil");
        // A tick of 0 means try at once. After a failed reopening at tick 10000 it is 12000, and
        // checks before that only write the log line.
        const std::uint64_t due = ReopenRetryTick;
        if (RecoverNeeded && (due == 0 || TickNow() >= due)) RecoverFromUSBError();
    } else if (thread->IsTerminated()) {
        CDCThreadEnded(thread);
    } else {
        gone = CDCReconnectExpired(thread);
    }
    // Taking and clearing the flag in one step reports an overflow once and loses none that the
    // CDC thread signals meanwhile.
    if (BufferOverflow.exchange(false)) {
        SetError(OVN_Err_ReceiveBufferOverflow, "UsbDevice: Receive buffer overflow, buffer cleared");
        LogError(LogId, "TOVN_UsbDevice.CDCCheckThreadEnd " + GetErrorText());
    }
    return gone;
}

// Works in a fixed order: read the thread's error, send a last command if it timed out, detach,
// free the thread if this device owns it, and only then decide about a recovery. The error has to
// be read first because the thread may be deleted further down.
void TOVN_UsbDevice::CDCThreadEnded(TOVN_UsbThreadApi* thread) {
    Log(LogId, "TOVN_UsbDevice.CDCCheckThreadEnd: Thread terminated");
    const std::int32_t lastError = thread->GetLastError();
    // Set when the thread ended for another reason than a timeout and not one second of data was
    // ever received, outside the tools context and without a reset. Reopening is then not tried;
    // the user is told to check the hardware.
    bool noData = false;
    if (lastError == CThreadTimeout)
        SetError(OVN_WriteError, "Writing to USB device failed: timeout");
    else
        noData = !ToolsContext && !ResetCmdSent && ReceivedSec == 0;

    // After a timeout, an ESP counter whose reopening had already failed to bring the stream back
    // is reset with 85 50; in other cases the waiting commands are dropped and a stop is sent.
    if (!Closing && lastError == CThreadTimeout) {
        if (Reconnected && PeerType == ptESP) {
            LogError(LogId, "TOVN_UsbDevice.CDCCheckThreadEnd: after timeout ESP reconnect failed -> reset device");
            DeviceWrite(std::string{static_cast<char>(0x85), static_cast<char>(0x50)});
            // Passes the reset on to every bound and waiting user of the thread, not just to this
            // device.
            thread->SetDeviceResetted();
        } else {
            Log(LogId, "TOVN_UsbDevice.CDCCheckThreadEnd: after timeout -> send stop cmd");
            DeleteCommands();
            if (!SendStopCmd()) Log(LogId, "TOVN_UsbDevice.CDCCheckThreadEnd: SendStopCmd failed " + GetErrorText());
        }
    }

    // Cleared before the delete below, so that a later load gives null and not a freed thread.
    UsbThread = nullptr;
    // Only the current owner closes and frees the thread. Ownership can have moved here when an
    // earlier owner left, so it is asked now and not remembered from the opening.
    if (thread->GetOwner() == this) {
        try {
            thread->CloseUSB();
        } catch (const std::exception& e) {
            LogException(LogId, "TOVN_UsbDevice.CDCCheckThreadEnd CloseUSB failed", e);
            SetOSError(574, e.what());
        }
        Log(LogId, "TOVN_UsbDevice.CDCCheckThreadEnd Free CDC Thread");
        // The list holds plain pointers, so the thread must be taken out before it is deleted or
        // GetThread could hand out a freed one.
        UsbThreadList().RemoveThread(thread);
        delete thread;
        Slave = false;
    } else {
        Log(LogId, "TOVN_UsbDevice.CDCCheckThreadEnd: SLAVE no close");
        // As a slave this device will not open the counter itself: ReopenTransport then waits for
        // a thread it can join.
        Slave = true;
    }

    // Too many users and missing data end here without a recovery, as do a write error and a
    // device being closed. Anything else counts as an interruption and is recovered at once.
    if (TooManyUsers) {
        Log(LogId, "TOVN_UsbDevice.CDCCheckThreadEnd: UsbDevice reports too many users -> no recover");
    } else if (noData) {
        SetError(OVN_HardwareFault, CHardwareFaultText);
        LogError(LogId, "TOVN_UsbDevice.CDCCheckThreadEnd: " + CHardwareFaultText + " -> no recover");
    } else if (GetErrorCode() != OVN_WriteError && !Closing) {
        // Must come before the recovery: ReopenTransport looks for the interruption error set here
        // and restores it after reopening.
        CountInterruption();
        PortOpened = false;
        RecoverFromUSBError();
    }
}

// Checks a running thread after a reopening and recovers again if the stream stays unconfirmed for
// too long. With ReconnectTick at 1000 and the limit of 7000 ms, tick 8000 is still in time and
// 8001 is not.
bool TOVN_UsbDevice::CDCReconnectExpired(TOVN_UsbThreadApi* thread) {
    bool ownerReconnected = false;
    // The owner's flag counts for this user too. WithOwner holds the thread's lock, so the owner
    // cannot leave while its flag is read.
    thread->WithOwner([&](TOVN_UsbDevice* owner) { ownerReconnected = owner != nullptr && owner->Reconnected; });
    if (!Reconnected && !ownerReconnected) return false;
    Log(LogId, "TOVN_UsbDevice.CDCCheckThreadEnd isReconnected " + GetErrorText());
    ReconnectTimeoutMs = CReconnectTimeoutMs;
    const std::uint64_t since = ReconnectTick;
    const std::uint64_t now = TickNow();
    // Without a start tick nothing can expire, and the test for now <= since keeps the unsigned
    // subtraction from wrapping to a huge value.
    if (since == 0 || now <= since || now - since <= static_cast<std::uint64_t>(ReconnectTimeoutMs.load()))
        return false;
    LogError(LogId, "TOVN_UsbDevice.CDCCheckThreadEnd isReconnected timed out (" +
                        std::to_string(ReconnectTimeoutMs.load()) + ") -> recover");
    // The recovery may delete the thread through LeaveThreadAfterFailedReconnect, so the pointer
    // must not be used after this call.
    RecoverFromUSBError();
    return true;
}

// Sets the error only for the first interruption of a series; later ones just raise the count.
// Three breaks without data in between count 1, 2, 3, and a write to the receive buffer between
// them makes the next one 1 again.
void TOVN_UsbDevice::CountInterruption() {
    // Data arrived since the last interruption: this one starts a new series.
    const TDateTime last = LastInterruptTime;
    if (last != 0 && last < ReceiveBuffer->GetLastWriteTime()) InterruptCount = 0;
    if (InterruptCount == 0) {
        if (ResetCmdSent)
            SetError(OVN_Err_DeviceResetted, "Device resetted!");
        else
            SetError(OVN_Err_DataTransferInterrupted, "UsbDevice: Data transfer interrupted. Please wait...");
    }
    // Stored after the comparison above, which needs the time of the previous interruption.
    LastInterruptTime = CurrentDateTime();
    const std::int32_t count = ++InterruptCount;
    LogError(LogId, "TOVN_UsbDevice.CDCCheckThreadEnd: " + GetErrorText() + " (" + std::to_string(count) +
                        ") ErrorCode=" + ResultToText(GetErrorCode()));
}

// Returns true in two cases: the counter is not connected after the recovery, or it never
// delivered a second of data. Any other outcome of a recovery gives false.
bool TOVN_UsbDevice::HIDCheckThreadEnd() {
    std::lock_guard<std::recursive_mutex> guard(FTransportLock);
    // The HID thread suspends itself after every read that brought nothing.
    if (!HIDThread || !HIDThread->IsSuspended()) return false;
    if (ReceivedSec != 0) {
        RecoverFromUSBError();
        return GetErrorCode() == OVN_DeviceNotConnected;
    }
    SetError(OVN_HardwareFault, CHardwareFaultText);
    LogError(LogId, CHardwareFaultText + " -> no recover");
    return true;
}

void TOVN_UsbDevice::SetNotConnected() {
    // The OS error comes first because its text is then read back and stored together with the
    // OVN_DeviceNotConnected code.
    SetOSError(6, GetDisplayName());
    SetError(OVN_DeviceNotConnected, GetErrorText());
    if (!NotConnectedLogged.exchange(true)) LogError(LogId, "### " + GetErrorText() + " ###");
}

// ---------------------------------------------------------------- recovery

void TOVN_UsbDevice::RecoverFromUSBError() {
    // Taken before the transport lock: a second finder gives up at once
    // instead of queueing behind the running recovery.
    if (RecoverIsRunning.exchange(true)) {
        LogError(LogId, "TOVN_UsbDevice.RecoverFromUSBError cancel: RecoverIsRunning");
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(FTransportLock);
    Log(LogId, "##### TOVN_UsbDevice.RecoverFromUSBError     ###############");
    // The old schedule is cleared before the attempt, because RecoverNotReopened sets it anew when
    // a further attempt is wanted. Clearing it afterwards would cancel that retry.
    RecoverNeeded = false;
    ReopenRetryTick = 0;
    // Runs on the report thread: a failure must neither escape nor leave the guard set.
    try {
        ReopenTransport();
    } catch (const std::exception& e) {
        LogException(LogId, "TOVN_UsbDevice.RecoverFromUSBError", e);
    }
    RecoverIsRunning = false;
    Log(LogId, "##### TOVN_UsbDevice.RecoverFromUSBError END ###############");
}

// Leaves or closes the old transport, opens it again and sends the command from ResumeCommand. The
// errors are set last, so that the session sees the loss and not the state just after opening.
void TOVN_UsbDevice::ReopenTransport() {
    // Stays true for a slave and after leaving the thread, where there is nothing to close here
    // and reopening follows directly.
    bool closed = true;
    if (Reconnected) {
        // The last reopening did not bring the stream back.
        Log(LogId, "TOVN_UsbDevice.RecoverFromUSBError reconnect failed -> StopCmd");
        // Sent before the thread is left, since leaving clears UsbThread.
        if (!SendStopCmd()) LogError(LogId, "TOVN_UsbDevice.RecoverFromUSBError reconnect failed, StopCmd failed");
        LeaveThreadAfterFailedReconnect();
    } else if (!Slave) {
        // The flag stays set until a reopening succeeds, so repeated attempts do not log the
        // closing again.
        if (!ClosedByRecover) Log(LogId, "### Close Device ");
        if (DeviceType == OVN_CDC) {
            if (TOVN_UsbThreadApi* thread = UsbThread.load()) {
                // The handle may already be gone. A reset that fails is only logged, because the
                // close below has to happen in either case.
                thread->WithHandle([this](TOVN_LibUsbDeviceCDC* handle) {
                    if (handle == nullptr) return;
                    try {
                        handle->ResetDevice();
                        Log(LogId, "LibUsb OVN_CDC device reset");
                    } catch (const std::exception& e) {
                        LogException(LogId, "LibUsb OVN_CDC device reset", e);
                    }
                });
            }
            closed = CDCClose(false);
        } else {
            closed = HIDClose();
        }
        ClosedByRecover = true;
    }

    if (closed) {
        WaitSleep(100);
        // Code and text are saved now because a successful opening clears the owner's error.
        const bool wasInterrupted = GetErrorCode() == OVN_Err_DataTransferInterrupted;
        const std::string interruptedText = GetErrorText();

        bool reopened = false;
        if (Slave) {
            Log(LogId, "TOVN_UsbDevice.RecoverFromUSBError SLAVE -> CheckThread");
            // A slave opens only after CheckThread has succeeded; otherwise the owner has not
            // brought the counter back yet.
            reopened = UsbThreadList().CheckThread(this) && CDCOpen(false);
        } else if (DeviceType == OVN_CDC) {
            reopened = CDCOpen(false);
        } else {
            reopened = HIDOpen();
        }

        if (reopened) {
            ClosedByRecover = false;
            // Starting from zero again makes the retry limit count failures in a row.
            ReopenRetryCount = 0;
            Log(LogId, "TOVN_UsbDevice.RecoverFromUSBError: reopened USB:" + DevicePath + " #####################");
            PortOpened = true;
            Log(LogId, "### Open Device ");
            bool slowNext = false;
            // Read before the flag is set again below: if it is still set here, the previous
            // reopening did not bring the stream back.
            const bool restarted = Reconnected;
            const std::string cmd = ResumeCommand(slowNext);
            // An empty command skips this whole block, so the user is not marked as reconnected
            // and no time limit starts.
            if (!cmd.empty() && DeviceWrite(cmd)) {
                if (slowNext) SetDelayNextCmdMs(1000);
                // A restarted stream has lost data: that is what the session must see.
                if (wasInterrupted && !restarted) {
                    Log(LogId, "TOVN_UsbDevice.RecoverFromUSBError: OVN_Err_DataTransferInterrupted reassigned");
                    SetError(OVN_Err_DataTransferInterrupted, interruptedText);
                }
                if (ResetCmdSent) {
                    Log(LogId, "TOVN_UsbDevice.RecoverFromUSBError re-Open ok after reset -> clear flag");
                    // Positions from before the reset mean nothing to the restarted counter, so
                    // the next recovery must not ask for one.
                    ResetCmdSent = false;
                    RepeatPosition = 0;
                } else {
                    // Without a position the stream begins anew and old bytes must not run into
                    // it. With a position it continues, and the buffer content is kept.
                    if (RepeatPosition == 0) {
                        Log(LogId, "TOVN_UsbDevice.RecoverFromUSBError: clear receive buffer");
                        ReceiveBuffer->Clear();
                    }
                    // Of the users of an ESP counter only the owner is marked, since it alone
                    // asked for the stream. The tick starts the time that CDCReconnectExpired
                    // measures.
                    if (PeerType != ptESP || IsOwnerOfThread()) {
                        Log(LogId, "TOVN_UsbDevice.RecoverFromUSBError: is reconnected");
                        Reconnected = true;
                        ReconnectTick = TickNow();
                    } else {
                        Log(LogId, "TOVN_UsbDevice.RecoverFromUSBError: ignore reconnect, no Owner");
                    }
                }
                // Comes last so that this error replaces a restored interruption; clearing the
                // flag reports the restart once.
                if (DeviceResetted) {
                    SetError(OVN_Err_Reconnected, CTransferRestartedText);
                    LogError(LogId, "TOVN_UsbDevice.RecoverFromUSBError after device resetted: " + GetErrorText());
                    DeviceResetted = false;
                }
            }
        } else {
            RecoverNotReopened();
        }
    }
}

// The command that continues the stream after a reopening; empty when this
// user must not send one. slowNext: the counter needs a second before the next command.
std::string TOVN_UsbDevice::ResumeCommand(bool& slowNext) {
    slowNext = false;
    const std::uint8_t cf = CFUserID;
    // Resuming has failed once already, so position and buffered data are given up and the user
    // merely logs in again.
    if (Reconnected) {
        SetError(OVN_Err_Reconnected, CTransferRestartedText);
        LogError(LogId, "TOVN_UsbDevice.RecoverFromUSBError after reconnect: " + GetErrorText());
        ReceiveBuffer->Clear();
        RepeatPosition = 0;
        return Login(static_cast<std::uint8_t>(cf - 1));
    }
    if (ResetCmdSent) return Login(static_cast<std::uint8_t>(cf - 1));
    const std::uint32_t position = RepeatPosition;
    if (position != 0) {
        if (PeerType == ptESP) {
            // The owner resumes the counter's stream for every user.
            if (Slave) {
                Log(LogId, "TOVN_UsbDevice.RecoverFromUSBError ESP-RecoverSlave: no cmd");
                return std::string();
            }
            slowNext = true;
            // SendCommandIntern recognises 04 73 and notes the time at which the repeat was
            // requested.
            return WithPosition(0x04, 0x73, position);
        }
        // Firmware below 64 has one command for all users. Later firmware has one per slot, 74 to
        // 77: slot 3 sends 85 76, and an id outside 1 to 4 uses 74.
        if (FirmwareVersion < 64) return WithPosition(0x85, 0x73, position);
        const std::uint8_t second = cf >= 1 && cf <= 4 ? static_cast<std::uint8_t>(0x73 + cf) : 0x74;
        return WithPosition(0x85, second, position);
    }
    // Only the low byte of the seconds is sent: 300 goes out as 2C.
    const std::uint32_t seconds = ReceivedSec;
    if (seconds > 0 && PeerType != ptESP)
        return std::string{static_cast<char>(0x85), static_cast<char>(0x72), static_cast<char>(seconds & 0xFF)};
    if (ToolsContext) return std::string{static_cast<char>(0x85), static_cast<char>(0x10)};
    // A valid CFUserID decides the login slot, then UserID; if that is 255 too, a bare BE without
    // a slot is sent.
    if (cf >= 1 && cf <= 4) return Login(static_cast<std::uint8_t>(cf - 1));
    const std::uint8_t user = UserID;
    if (user == 255) return std::string(1, static_cast<char>(0xBE));
    return Login(static_cast<std::uint8_t>(user - 1));
}

void TOVN_UsbDevice::LeaveThreadAfterFailedReconnect() {
    TOVN_UsbThreadApi* thread = UsbThread.exchange(nullptr);
    if (thread == nullptr) return;
    Log(LogId, "TOVN_UsbDevice.RecoverFromUSBError reconnect failed -> RemoveDevice");
    // Asked before RemoveDevice, which may hand the ownership to another user.
    const bool owner = thread->GetOwner() == this;
    // Nobody else would free a thread its last user left, and a single-user
    // counter stays claimed by it until it ends: the reopening needs it gone.
    if (thread->RemoveDevice(this) == 0 && owner) {
        // Taken out of the list before the delete, whose destructor waits for the loop to end.
        thread->Terminate();
        UsbThreadList().RemoveThread(thread);
        delete thread;
    }
}

void TOVN_UsbDevice::RecoverNotReopened() {
    const std::int32_t os = GetOSError();
    if (!Slave)
        LogError(LogId, "TOVN_UsbDevice.RecoverFromUSBError: failed to reopen USB:" + DevicePath +
                            ", SystemLastError=" + std::to_string(os));
    // OS errors 2 and 433 count as a missing counter even if the enumeration still finds it.
    if (IsUsbAttached() && os != 2 && os != 433) {
        if (Slave) {
            Log(LogId, "TOVN_UsbDevice.RecoverFromUSBError SLAVE: RecoverNeeded = True");
            // No tick is set, so a slave tries again at the next check, and its attempts are not
            // counted.
            RecoverNeeded = true;
        } else if (DeviceType == OVN_CDC) {
            // The counter is still there: try again later, a bounded number of times.
            const std::int32_t attempt = ++ReopenRetryCount;
            // Failures 1 to 10 each schedule another attempt 2000 ms later. The 11th leaves
            // RecoverNeeded false, which ends the retries.
            if (attempt <= CMaxOwnerReopenRetries) {
                ReopenRetryTick = TickNow() + CReopenRetryIntervalMs;
                RecoverNeeded = true;
                Log(LogId, "TOVN_UsbDevice.RecoverFromUSBError: reopen retry " + std::to_string(attempt) + " in " +
                               std::to_string(CReopenRetryIntervalMs) + " ms");
            } else {
                LogError(LogId, "TOVN_UsbDevice.RecoverFromUSBError: no more reopen retries");
            }
        }
        return;
    }
    if (ResetCmdSent)
        SetError(OVN_Err_DeviceResetted, "Device resetted!");
    else
        SetNotConnected();
    WaitSleep(100);
    // The tick is still 0, so each following CDC check tries again and finds the counter once it
    // is back.
    RecoverNeeded = true;
    Log(LogId, "TOVN_UsbDevice.RecoverFromUSBError: RecoverNeeded = True, ErrorCode=" +
                   ResultToText(GetErrorCode()));
}
