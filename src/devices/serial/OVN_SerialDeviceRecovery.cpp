// Port reads and writes of the serial device, and the detection of a broken,
// silent, vanished or reset line with the way back from it.

#include <algorithm>
#include <exception>

#include "core/LogUnit.h"
#include "core/OVN_TransferUtils.h"
#include "core/OVN_Utils.h"
#include "devices/OVN_LocalDevice.h"
#include "devices/serial/OVN_SerialDevice.h"
#include "devices/serial/OVN_SerialPort.h"

namespace {

// Differences of CurrentDateTime values are in days; this factor turns them into milliseconds. A
// difference of 0.00005 days becomes 4320 ms.
constexpr double CMsPerDay = 86400000.0;
// Silence, in milliseconds, after which a line already in recovery has its port looked up in the
// list of serial ports.
constexpr double CPortCheckMs = 2000.0;
const char* const CInterruptedText = "Data transfer interrupted. Please check connection cable";

std::string Hex(const std::string& s) { return BufferToHex(s); }
std::string Hex5(std::uint32_t v) { return IntToHexText(static_cast<std::int32_t>(v), 5); }
// Compares the whole command, so a longer one that merely begins with these two bytes does not
// count. Silence after such a command is not treated as a broken line.
bool IsResetCommand(const std::string& c) { return c == "\x85\x50" || c == "\x85\x51"; }

// 125 and 13 are what the line reports when it is cancelled or taken away; a
// Linux tty reports a hang-up (adapter unplugged, far end closed) as EIO.
bool ReadErrorNeedsRecovery(std::int32_t os) { return os == 125 || os == 13 || os == 5; }
// 13 also covers a full transmit buffer, because SerialWrite turns that error into 13 before it
// asks here.
bool WriteErrorNeedsRecovery(std::int32_t os) { return os == 5 || os == 13; }

}  // namespace

// Reads up to count bytes and turns the outcome into error, thread and recovery state. Nothing is
// returned: callers look at data and at the device's error. A time-out is not a failure here; it
// leaves data short, and the second half of the method decides what the silence means.
void TOVN_SerialDevice::SerialReadAnsi(std::string& data, std::uint8_t count)
{
    data.clear();
    if (count == 0)
        return;
    // CheckLineClosed sets SleepStart back to 0 once SleepMs have passed. Until then a read ends
    // at once, without bytes and without touching the port.
    if (SleepStart != 0) {
        SetError(OVN_Err_DataTransferInterrupted, CInterruptedText);
        return;
    }
    const bool esp = PeerType == ptESP;
    const bool coldfire = PeerType == ptColdfire;
    // With no handle, a closing device ends its thread and a recovering one starts a wait before
    // the next re-open. Any other case falls through to the read below.
    if (Handle == -1) {
        if (Closing && HasThread()) {
            Log(LogId, "TOVN_SerialDevice.SerialReadAnsi invalid handle after stop cmd -> terminate thread");
            TerminateThread();
            return;
        }
        if (RecoverNeeded) {
            LogError(LogId, "TOVN_SerialDevice.SerialReadAnsi: wait for re-open 500ms");
            SetErrorDataTransferInterrupted();
            SleepMs = 500;
            // A SleepStart of 0 means that no wait is running, so a tick count of 0 is stored as
            // 1.
            SleepStart = std::max<std::uint64_t>(TickNow(), 1);
            return;
        }
    }

    bool failed = false;
    std::string got;
    const auto port = GetPort();
    try {
        if (!port) {
            LogError(LogId, "TOVN_SerialDevice.SerialReadAnsi connection closed");
            SetOSError(9, "Serial read failed", "Connection closed");
            LogError(LogId, "### " + GetErrorText() + " ###");
            failed = true;
        } else {
            // The report thread reads a ColdFire line itself: commands queue meanwhile.
            RunBlockingRead([&] {
                // RecvByte gives 0 for a failure as well as for a received zero byte; only
                // LastError tells them apart.
                if (count == 1) {
                    const std::uint8_t b = port->RecvByte(ReadTimeout);
                    if (port->LastError() == 0)
                        got.assign(1, static_cast<char>(b));
                } else {
                    got = port->RecvBuffer(count, ReadTimeout);
                }
            });
            const int err = port->LastError();
            if (err != 0 && err != TSerialPort::ErrTimeout) {
                SetOSError(err, "Serial read failed", port->LastErrorDesc());
                LogError(LogId, "### " + GetErrorText() + " ###");
                failed = true;
            } else if (count > 1 && !got.empty()) {
                // Only reads of more than one byte that brought something move this time, from
                // which the port check during recovery counts.
                LastReadTime = CurrentDateTime();
            }
        }
    } catch (const std::exception& e) {
        if (!port)
            LogError(LogId, "TOVN_SerialDevice.SerialReadAnsi ignore exception, connection closed");
        else
            LogException(LogId, "TOVN_SerialDevice.SerialReadAnsi failed", e);
        failed = true;
        got.clear();
        if (HasThread()) {
            LogError(LogId, "TOVN_SerialDevice.SerialReadAnsi -> terminate thread");
            TerminateThread();
        }
    }
    data = got;

    if (failed && GetErrorCode() == OVN_System_Err) {
        const std::int32_t os = GetOSError();
        // Closing the handle makes CheckLineClosed re-open the port, and clearing ResumptionSent
        // lets the position be asked for again on the new connection. On an ESP line the reading
        // thread ends as well and is started again after the re-open.
        if (ReadErrorNeedsRecovery(os)) {
            LogError(LogId, "TOVN_SerialDevice.SerialReadAnsi -> recover needed RepeatAddr=" + Hex5(RepeatPosition));
            RecoverNeeded = true;
            ResumptionSent = false;
            SetErrorDataTransferInterrupted();
            if (esp) {
                LogError(LogId, "TOVN_SerialDevice.SerialReadAnsi terminate thread");
                TerminateThread();
            }
            LogError(LogId, "TOVN_SerialDevice.SerialReadAnsi close handle");
            CloseSerialPort();
            if (esp)
                WaitSleep(500);
        } else if (os == 9 && HasThread()) {
            // Error 9 stands for a closed handle and is also set above when there is no port
            // object. No recovery is started for it; the thread just ends.
            Log(LogId, "TOVN_SerialDevice.SerialReadAnsi connection closed -> terminate thread");
            TerminateThread();
        } else if (os == TSerialPort::ErrPortNotOpen && esp) {
            // The thread is not ended here, so the pause keeps further reads on the unopened port
            // from following at once.
            WaitSleep(500);
        }
    }

    if (!failed && data.size() < count) {
        // An empty read is ordinary on a ColdFire line and stays out of the log; a partial one is
        // logged for both kinds of peer.
        if (!(data.empty() && coldfire))
            LogError(LogId, "TOVN_SerialDevice.SerialReadAnsi too less bytes, expected=" + std::to_string(count) +
                                " received=" + std::to_string(data.size()) + ": " + Hex(data));
        // Only complete silence is acted on. If 12 bytes were asked for and 7 came, this block is
        // skipped; ESPRead keeps the 7 and asks for the other 5 on its next call.
        if (data.empty() && esp) {
            if (Closing) {
                // A stop command queued while this read waited has still to go out.
                if (HasThread() && GetPendingCmdsCount() == 0) {
                    Log(LogId, "TOVN_SerialDevice.SerialReadAnsi nothing received after stop cmd -> terminate thread");
                    TerminateThread();
                }
            } else if (IgnoreEmptyReport) {
                // ESPRead sets this flag when the resumption address is reached. It excuses one
                // silent read and is then cleared, so the next silence counts again.
                Log(LogId, "TOVN_SerialDevice.SerialReadAnsi ignore empty report");
                IgnoreEmptyReport = false;
            } else if (ToolsContext && GetPendingCmdsCount() > 0) {
                Log(LogId, "TOVN_SerialDevice.SerialReadAnsi ignore Timeout ContextTool -> cmds to send");
            } else if (RecoverNeeded) {
                // Setting LastReadTime anew after the check keeps the port list from being read on
                // each pass: with pauses of 100 ms it is read about every two seconds.
                if ((CurrentDateTime() - LastReadTime) * CMsPerDay > CPortCheckMs) {
                    CheckVanishedPort();
                    LastReadTime = CurrentDateTime();
                }
                WaitSleep(100);
            } else {
                // A device that was told to reset is expected to fall silent. With RecoverNeeded
                // off and the thread ended, CheckLineClosed skips its recovery part and reaches
                // the handling of ResetCmdSent.
                if (IsResetCommand(GetLastCommand())) {
                    Log(LogId, "TOVN_SerialDevice.SerialReadAnsi Timeout -> no recover after reset");
                    if (HasThread())
                        TerminateThread();
                    else
                        Log(LogId + 1, "ERROR timeout");
                    RecoverNeeded = false;
                } else {
                    LogError(LogId, "TOVN_SerialDevice.SerialReadAnsi Timeout -> recover needed RepeatAddr=" +
                                        Hex5(RepeatPosition));
                    Log(LogId + 1, "ERROR timeout");
                    // The port stays open here, unlike after a read error. The next good report
                    // that does not start at RepeatPosition makes ESPRead queue the resumption
                    // command on the same line.
                    RecoverNeeded = true;
                }
                ResumptionSent = false;
                // Silence is reported as a reset only when a reset was sent or is being recovered
                // from, and no tools context is active. With ToolsContext set, the same silence is
                // an interrupted transfer.
                if ((!ResetCmdSent && !RecoverAfterReset) || ToolsContext) {
                    SetErrorDataTransferInterrupted();
                } else {
                    LogError(LogId, "TOVN_SerialDevice.SerialReadAnsi: device resetted");
                    SetError(OVN_Err_DeviceResetted, "Device resetted!");
                }
            }
        }
    }

    // A ColdFire line has no position to resume from here, so the first read with the full number
    // of bytes ends the recovery.
    if (!failed && data.size() == count && RecoverNeeded && coldfire) {
        RecoverNeeded = false;
        ResetErrorDataTransferInterrupted();
    }
    // ESP reports are written to the binary log by ESPRead after their checks; only ColdFire bytes
    // are passed on here, partial reads included.
    if (coldfire && !data.empty())
        WriteBinaryData(data, data.size());
}

// Looks for DevicePath, as an exact string, among the present serial ports. If it is gone, the
// thread ends before the handle is closed. RecoverNeeded stays set, so CheckLineClosed goes on
// trying to re-open the port.
void TOVN_SerialDevice::CheckVanishedPort()
{
    LogError(LogId, "TOVN_SerialDevice.SerialReadAnsi timeout check port");
    std::string errorText;
    const std::vector<std::string> ports = OVN_EnumSerialPorts(errorText);
    if (std::find(ports.begin(), ports.end(), DevicePath) != ports.end())
        return;
    LogError(LogId, "TOVN_SerialDevice.SerialReadAnsi unknown port " + DevicePath);
    LogError(LogId, "TOVN_SerialDevice.SerialReadAnsi terminate thread");
    TerminateThread();
    LogError(LogId, "TOVN_SerialDevice.SerialReadAnsi close handle");
    CloseSerialPort();
    WaitSleep(400);
}

// True means that the port took all bytes, not that the device has received them. A missing port
// gives false without setting an error; any other failure sets one, and some of them start the
// recovery.
bool TOVN_SerialDevice::SerialWrite(const std::string& data)
{
    const bool coldfire = PeerType == ptColdfire;
    const bool esp = PeerType == ptESP;
    if (!coldfire)
        Log(LogId, "TOVN_SerialDevice.SerialWrite " + Hex(data));
    const auto port = GetPort();
    if (!port) {
        LogError(LogId, "TOVN_SerialDevice.SerialWrite invalid handle");
        return false;
    }
    int written = 0;
    // SendByte returns no count, so LastError alone decides about a single byte. An empty string
    // goes through SendBuffer and succeeds with 0 bytes.
    if (data.size() == 1) {
        port->SendByte(static_cast<std::uint8_t>(data[0]));
        written = 1;
    } else {
        written = port->SendBuffer(data);
    }
    int err = port->LastError();
    // A short count without an error is treated as a full buffer: 3 bytes written out of 5 give
    // 10003, which becomes 13 below.
    if (err == 0 && written != static_cast<int>(data.size()))
        err = TSerialPort::ErrTxFull;
    if (err == 0) {
        if (!coldfire) {
            Log(LogId, "{" + Hex(data) + "}");
            Log(LogId + 1, "{" + Hex(data) + "}");
        }
        return true;
    }
    if (err == TSerialPort::ErrTxFull) {
        LogError(LogId, "TOVN_SerialDevice.SerialWrite FPC LastError 10003 umbiegen auf AccessDenied");
        SetOSError(13, "SerialWrite failed", port->LastErrorDesc());
    } else {
        SetOSError(err, "SerialWrite failed", port->LastErrorDesc());
    }
    LogError(LogId, "### " + GetErrorText() + " ###");
    LogError(LogId, Name + ".SerialWrite failed " + GetErrorText());
    // Asks for the stored error and not for err, so the full buffer just stored as 13 starts the
    // recovery too. With other numbers the write merely fails and the port stays open.
    if (WriteErrorNeedsRecovery(GetOSError())) {
        LogError(LogId, "TOVN_SerialDevice.SerialWrite -> recover needed RepeatAddr=" + Hex5(RepeatPosition));
        RecoverNeeded = true;
        ResumptionSent = false;
        SetErrorDataTransferInterrupted();
        if (esp) {
            LogError(LogId, "TOVN_SerialDevice.SerialWrite terminate thread");
            TerminateThread();
        }
        LogError(LogId, "TOVN_SerialDevice.SerialWrite close handle");
        CloseSerialPort();
        if (esp)
            WaitSleep(500);
    }
    return false;
}

void TOVN_SerialDevice::CheckDeviceClosed() { CheckLineClosed(); }

// Takes one step of the way back per call. The order counts: a pending recovery hides the reset
// handling, and that hides the test for a silent device. True is returned only when no report has
// been counted at all.
bool TOVN_SerialDevice::CheckLineClosed()
{
    if (RecoverNeeded) {
        if (SleepStart != 0) {
            // With SleepStart 1000 and SleepMs 500, calls return here until tick 1500; the re-open
            // is tried from then on.
            if (TickNow() - SleepStart < SleepMs)
                return false;
            Log(LogId, "TOVN_SerialDevice.CheckDeviceClosed: sleep finished");
            SleepStart = 0;
            SleepMs = 0;
        }
        if (Handle == -1) {
            // This part runs again after each failed re-open, so the flag limits the log to one
            // line per outage.
            if (!ReOpenLogged) {
                Log(LogId, "TOVN_SerialDevice.CheckDeviceClosed -> ReOpen");
                ReOpenLogged = true;
            }
            if (GetErrorCode() == OVN_No_Err)
                SetErrorDataTransferInterrupted();
            // SerialOpen can set an error of its own. Putting the old one back keeps the first
            // cause visible while re-opens fail.
            const OVN_Result code = GetErrorCode();
            const std::string text = GetErrorText();
            if (!SerialOpen()) {
                SetError(code, text);
            } else {
                // RecoverNeeded stays set after a successful re-open. It ends when ESPRead meets
                // the report at RepeatPosition, or when a ColdFire line gives a full read.
                if (PeerType == ptESP) {
                    Log(LogId, "TOVN_SerialDevice.CheckDeviceClosed ReOpen ok -> start thread");
                    StartThread();
                } else {
                    Log(LogId, "TOVN_SerialDevice.CheckDeviceClosed ReOpen ok");
                }
                ReOpenLogged = false;
            }
        }
        return false;
    }
    if (!HasThread() && ResetCmdSent) {
        LogError(LogId, "TOVN_SerialDevice.CheckDeviceClosed device resetted");
        SetError(OVN_Err_DeviceResetted, "Device resetted!");
        // Swapping the two flags raises the reset error once; the next call goes on with the
        // restart below.
        ResetCmdSent = false;
        RecoverAfterReset = true;
        return false;
    }
    // RecoverAfterReset stays set until ESPRead has a whole report. Meanwhile each call ends here,
    // so the test for a silent device does not run.
    if (RecoverAfterReset) {
        if (!HasThread()) {
            Log(LogId, "TOVN_SerialDevice.CheckDeviceClosed RecoverAfterReset -> wait");
            WaitSleep(1500);
            Log(LogId, "TOVN_SerialDevice.CheckDeviceClosed RecoverAfterReset -> start thread");
            StartThread();
            // These values belong to the time before the reset. FirstReceive lets ESPRead skip
            // stray bytes without starting a recovery, and 0xFFFF tells CheckMeasurementAnswer
            // that no earlier header is known.
            FirstReceive = true;
            PHMReportHeader = 0xFFFF;
            CmdResponse = crNone;
            ChannelCount = 0;
            const std::uint8_t slot = CFUserID;
            // 255 means that no user slot is known. A CFUserID of 3 sends 02 BE 02, and 255 sends
            // 01 BE.
            const std::string openCmd = slot != 255 ? std::string("\x02\xBE", 2) + static_cast<char>(slot - 1)
                                                    : std::string("\x01\xBE", 2);
            Log(LogId, Name + ".CheckDeviceClosed RecoverAfterRest -> send openCmd " + Hex(openCmd));
            SerialWrite(openCmd);
            LastReceiveTime = CurrentDateTime();
        }
        return false;
    }
    if (!HasThread() && (CurrentDateTime() - LastReceiveTime) * CMsPerDay > 1000.0 && ReceivedSec == 0) {
        // After more than a second of silence, a count of 0 reports is a hardware fault and
        // returns true. If reports have come before, only the time is restarted.
        if (ReceivedReportCount == 0) {
            const std::string text = "Serial device does not send measurement data: Please check measurement "
                                     "hardware and baud rate settings!";
            SetError(OVN_HardwareFault, text);
            LogError(LogId, "TOVN_SerialDevice.CheckDeviceClosed " + text);
            return true;
        }
        LastReceiveTime = CurrentDateTime();
    }
    return false;
}
