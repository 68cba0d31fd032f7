/*
 * Opens and closes a serial port, finds out which kind of peer answers and moves commands and data
 * accordingly. CheckPeer settles PeerType on the first read; after that a ptColdfire peer is read
 * and written directly on the calling thread, while for ptESP DeviceWrite only queues frames that
 * TOVN_SerialThread sends between its reads. A written command may set CmdResponse, which holds
 * back the next queued one until it is cleared. Port and Thread are shared pointers behind their
 * own locks, so users work on a copy while another thread replaces them. Closing follows a fixed
 * order: stop command, end of the thread loop, join, then the port.
 */
#include "devices/serial/OVN_SerialDevice.h"

#include <chrono>
#include <exception>
#include <thread>

#include "core/CircularBuffer.h"
#include "core/LogUnit.h"
#include "core/OVN_TransferUtils.h"
#include "core/OVN_TransmitReport.h"
#include "core/OVN_Utils.h"
#include "devices/serial/OVN_SerialPort.h"

namespace {

const char* const CBanner = "############################## TERMINATED ##############################";
constexpr double COneSecond = 1.0 / 86400.0;
constexpr std::int32_t CBlockingReadTimeout = 600;
constexpr int CReceiveBufferSize = 1024;
constexpr int CSendDeadlockMs = 1000;
// Longest wait of the stop commands for the thread to send them.
constexpr int CStopWaitMs = 3000;

const char* TrueFalse(bool b) { return b ? "True" : "False"; }
std::string Hex(const std::string& s) { return BufferToHex(s); }

// Matches the whole command, so only the two-byte commands 85 50 and 85 51 count; the same bytes
// with anything appended do not.
bool IsResetCommand(const std::string& c) { return c == "\x85\x50" || c == "\x85\x51"; }

}  // namespace

// ---------------------------------------------------------------- thread

TOVN_SerialThread::TOVN_SerialThread(TOVN_SerialDevice* device) : LogId(device->LogId), Device(device)
{
    // The thread runs as soon as this line is reached. It is started in the body, after the queue,
    // lock and flags have been constructed, because Execute uses them at once.
    FThread = std::thread([this] { Execute(); });
}

TOVN_SerialThread::~TOVN_SerialThread()
{
    // The flag has to be set before Join, otherwise the loop in Execute would have no reason to
    // end and the join would block.
    Terminate();
    Join();
    Log(LogId, "OVN_SerialThread.Destroy");
}

void TOVN_SerialThread::Join()
{
    // A thread cannot join itself, and a second join on the same std::thread is an error. Both
    // cases are skipped, so Join may be called repeatedly and from several clean-up paths.
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
}

void TOVN_SerialThread::AddCommand(const std::string& frame)
{
    Log(LogId, "OVN_SerialThread.AddCommand " + CommandToHex(frame));
    std::lock_guard<std::mutex> g(FLock);
    Commands.push_back(frame);
}

void TOVN_SerialThread::DeleteCommands()
{
    std::lock_guard<std::mutex> g(FLock);
    if (Commands.empty())
        return;
    Log(LogId, "OVN_SerialThread.DeleteCommands " + std::to_string(Commands.size()));
    Commands.clear();
}

std::int32_t TOVN_SerialThread::CommandCount()
{
    std::lock_guard<std::mutex> g(FLock);
    return static_cast<std::int32_t>(Commands.size());
}

// Sends at most one queued frame per call. A pending delay or an awaited answer leaves the queue
// untouched, so the same frame gets its turn in a later pass of Execute.
void TOVN_SerialThread::SendNextCommand()
{
    if (CommandCount() == 0)
        return;
    const std::int32_t delay = Device->GetDelayNextCmdMs();
    // A delay of 1 counts as run out: it is reset to 0 and the command goes out in this pass. A
    // larger value, such as 50, postpones the command, while 0 sends without further ado.
    if (delay == 1) {
        Device->SetDelayNextCmdMs(0);
    } else if (delay > 0) {
        LogError(LogId, "TOVN_SerialThread.SendNextCommand: delay cmd " + std::to_string(delay) + "ms");
        return;
    }
    const TOVN_CmdResponse awaited = Device->CmdResponse;
    if (awaited != crNone) {
        LogError(LogId, "TOVN_SerialThread.SendNextCommand: Wait CmdResponse " + CmdResponseToText(awaited));
        return;
    }
    std::string frame;
    {
        std::lock_guard<std::mutex> g(FLock);
        // DeleteCommands may have emptied the queue since the count was read above, because the
        // lock was not held in between.
        if (Commands.empty())
            return;
        frame = std::move(Commands.front());
        // Taken out at once: a failed write or an exception must not repeat it.
        Commands.pop_front();
    }
    // An empty frame has no length byte, and the substr(1) below would throw on it.
    if (frame.empty()) {
        LogError(LogId, "TOVN_SerialThread.SendNextCommand: cmd is empty");
        return;
    }
    try {
        Log(LogId, "TOVN_SerialThread.SendNextCommand: " + CommandToHex(frame));
        // The port gets the whole frame, but CommandWritten gets it without the length byte: 02 85
        // 60 is written, 85 60 is evaluated. A failed write skips the evaluation, so no answer is
        // awaited for a command that was not sent.
        if (Device->SerialWrite(frame))
            Device->CommandWritten(frame.substr(1));
    } catch (const std::exception& e) {
        LogException(LogId, "TOVN_SerialThread.SendNextCommand failed", e);
        // Passed on so that Execute leaves its loop and retires the thread.
        throw;
    }
}

// Alternates between one command and one read step until Terminate is called or an exception
// escapes. An exception must not leave this function, since that would end the whole process.
void TOVN_SerialThread::Execute()
{
    try {
        Log(LogId, "OVN_SerialThread.Execute started");
        while (!FTerminated) {
            SendNextCommand();
            // Terminate may have been called while the command was being sent; the check avoids
            // starting another read in that case.
            if (!FTerminated)
                Device->ESPRead();
        }
        Log(LogId, "OVN_SerialThread.Execute terminated");
    } catch (const std::exception& e) {
        LogException(LogId, "TOVN_SerialThread.Execute failed -> terminate", e);
        FTerminated = true;
        // The device moves its reference to the retired list, which keeps this object alive while
        // its own function is still running. On a normal end this is left to whoever called
        // Terminate.
        Device->ThreadLeft(this);
    } catch (...) {
        LogError(LogId, "TOVN_SerialThread.Execute failed -> terminate");
        FTerminated = true;
        Device->ThreadLeft(this);
    }
    // Set last on the normal path and after the handlers, because ClosePort polls it to learn that
    // the loop no longer uses the port.
    FFinished = true;
}

// ---------------------------------------------------------------- device

TOVN_SerialDevice::TOVN_SerialDevice(std::int32_t logId, std::int32_t index, TOVN_Event* receiveEvent,
                                     bool bufferFlag)
    : TOVN_BaseDevice(logId, index, receiveEvent, bufferFlag, OVN_Serial)
{
    if (Name.empty())
        Name = "TOVN_SerialDevice";
    // -1 stands for "no open port" throughout the class.
    Handle = -1;
    DeviceType = OVN_Serial;
    Baud = DefaultBaud;
    FirstReceive = true;
}

TOVN_SerialDevice::TOVN_SerialDevice(std::int32_t logId, std::int32_t index, TOVN_Event* receiveEvent,
                                     bool bufferFlag, const std::string& path, std::int32_t baud)
    : TOVN_SerialDevice(logId, index, receiveEvent, bufferFlag)
{
    DevicePath = path;
    Baud = baud;
}

std::unique_ptr<TOVN_SerialDevice> TOVN_SerialDevice::CreateFromDevice(std::int32_t logId, std::int32_t index,
                                                                       TOVN_Event* receiveEvent, bool bufferFlag,
                                                                       const TOVN_BaseDevice& listedDevice,
                                                                       std::int32_t baud)
{
    return std::make_unique<TOVN_SerialDevice>(logId, index, receiveEvent, bufferFlag, listedDevice.DevicePath,
                                               baud);
}

TOVN_SerialDevice::~TOVN_SerialDevice()
{
    // An exception leaving a destructor would terminate the program, so a failed close is logged
    // and the threads are still collected below.
    try {
        ClosePort();
    } catch (const std::exception& e) {
        LogException(LogId, Name + ".Destroy", e);
    }
    // A thread that ended itself may still be waiting to be joined.
    {
        std::lock_guard<std::mutex> g(FThreadLock);
        if (Thread) {
            Thread->Terminate();
            FRetiredThreads.push_back(std::move(Thread));
        }
    }
    // Joined after the lock is released: a thread that is just ending may need FThreadLock in
    // ThreadLeft, and waiting for it with the lock held would deadlock.
    JoinRetiredThreads();
}

std::string TOVN_SerialDevice::ToString() const
{
    std::string s = "OVN_Serial: , Path=" + DevicePath;
    if (Baud != DefaultBaud)
        s += ", Baud=" + std::to_string(Baud);
    if (Handle != -1)
        s += ", PortIsOpened";
    return s;
}

void TOVN_SerialDevice::SetReceivedSec(std::uint32_t value)
{
    TOVN_BaseDevice::SetReceivedSec(value);
    ReceivedReportCount = 0;
    if (value == 0) {
        Log(LogId, "SerialDevice.ReceivedSec = 0");
        LastReceiveTime = CurrentDateTime();
    }
}

std::int32_t TOVN_SerialDevice::GetPendingCmdsCount()
{
    // The copied pointer keeps the thread object alive for the call even if the device drops its
    // own reference meanwhile.
    const auto t = GetThread();
    return t ? t->CommandCount() : 0;
}

void TOVN_SerialDevice::SetBlockingIO(bool on)
{
    if (BlockingIO == on)
        return;
    BlockingIO = on;
    Log(LogId, std::string("TOVN_SerialDevice.SetBlockingIO ") + TrueFalse(on));
    // With no open port only the flag changes; SerialOpen calls SetTimeouts later and picks it up
    // then.
    if (Handle != -1) {
        Log(LogId, "TOVN_SerialDevice.SetBlockingIO -> set timeouts");
        SetTimeouts();
    }
}

void TOVN_SerialDevice::DeleteCommands()
{
    if (const auto t = GetThread())
        t->DeleteCommands();
}

void TOVN_SerialDevice::ClearError()
{
    TOVN_BaseDevice::ClearError();
    // Lets the next failed open be logged again; SerialOpen suppresses repeats while this flag is
    // set.
    OpenErrorLogged = false;
}

bool TOVN_SerialDevice::IsSameDevice(const TOVN_BaseDevice* other) const
{
    if (other == nullptr)
        return false;
    if (other == this)
        return true;
    const auto* serial = dynamic_cast<const TOVN_SerialDevice*>(other);
    // The paths must match exactly. The baud rate plays no part, and a device of another class is
    // never the same.
    return serial != nullptr && serial->DevicePath == DevicePath;
}

std::string TOVN_SerialDevice::GetPortName() const
{
    const std::string prefix = "\\\\.\\";
    if (DevicePath.compare(0, prefix.size(), prefix) == 0)
        return DevicePath.substr(prefix.size());
    return DevicePath;
}

std::shared_ptr<TSerialPort> TOVN_SerialDevice::GetPort()
{
    // Returns a counted reference, so a port in use stays valid after CloseSerialPort has taken it
    // out of the device. The result is null when no port is set.
    std::lock_guard<std::mutex> g(FPortLock);
    return Port;
}

std::shared_ptr<TOVN_SerialThread> TOVN_SerialDevice::GetThread()
{
    std::lock_guard<std::mutex> g(FThreadLock);
    return Thread;
}

bool TOVN_SerialDevice::HasThread() { return GetThread() != nullptr; }

void TOVN_SerialDevice::StartThread()
{
    // The old thread is taken out under the lock but joined outside it, because it may itself call
    // ThreadLeft, which needs the same lock.
    std::shared_ptr<TOVN_SerialThread> old;
    {
        std::lock_guard<std::mutex> g(FThreadLock);
        old = std::move(Thread);
        Thread.reset();
    }
    // Never two threads on one port: the previous one leaves its loop first.
    if (old) {
        old->Terminate();
        old->Join();
    }
    JoinRetiredThreads();
    auto t = std::make_shared<TOVN_SerialThread>(this);
    std::lock_guard<std::mutex> g(FThreadLock);
    Thread = std::move(t);
}

// Only asks the thread to end and does not wait, so it does not block on the thread's current
// read. The retired entry is joined later by JoinRetiredThreads.
void TOVN_SerialDevice::TerminateThread()
{
    {
        std::lock_guard<std::mutex> g(FThreadLock);
        if (Thread) {
            Thread->Terminate();
            FRetiredThreads.push_back(std::move(Thread));
            Thread.reset();
        }
    }
    LogError(LogId + 1, CBanner);
}

void TOVN_SerialDevice::ThreadLeft(TOVN_SerialThread* thread)
{
    std::lock_guard<std::mutex> g(FThreadLock);
    // The comparison protects a successor: a thread that has already been replaced or retired
    // changes nothing here, and a repeated call has no effect.
    if (Thread.get() == thread) {
        FRetiredThreads.push_back(std::move(Thread));
        Thread.reset();
    }
}

void TOVN_SerialDevice::JoinRetiredThreads()
{
    std::vector<std::shared_ptr<TOVN_SerialThread>> retired;
    {
        std::lock_guard<std::mutex> g(FThreadLock);
        // Swapping the list out gives each entry to one caller only and lets the joins run without
        // the lock that an ending thread may still need.
        retired.swap(FRetiredThreads);
    }
    for (auto& t : retired)
        t->Join();
}

// ---------------------------------------------------------------- open

bool TOVN_SerialDevice::OpenPort(std::string& errorText)
{
    // Starts from a closed state even when the port was open, so no old thread reads while the
    // fields below are reset. PeerType is not reset here, which is why a known peer survives a
    // re-open.
    ClosePort();
    Log(LogId, Name + ".OpenPort " + ToString() + (BlockingIO ? " (BlockingIO)" : ""));
    errorText.clear();
    CFUserID = 255;
    SetDeviceBufferAmount(0);
    FirstReceive = true;
    // 0xFFFF means that no report header is known yet; CommandWritten tests for it.
    PHMReportHeader = 0xFFFF;
    CmdResponse = crNone;
    ChannelCount = 0;
    // Bytes of an earlier connection belong to no report of this one.
    RemainingData.clear();
    PortOpened = SerialOpen();
    if (!PortOpened) {
        errorText = GetErrorText();
        return false;
    }
    RestartStatistics();
    // Already a complete frame: length 1, then the command byte BE. It is written directly, as no
    // serial thread is running at this point.
    const std::string openCmd("\x01\xBE", 2);
    Log(LogId, Name + ".OpenPort send openCmd " + Hex(openCmd));
    SerialWrite(openCmd);
    Log(LogId, Name + ".OpenPort Device opened " + ToString());
    if (!BlockingIO) {
        Log(LogId, Name + ".OpenPort delay first read");
        WaitSleep(100);
    }
    LastReceiveTime = CurrentDateTime();
    // True for a peer that is still unknown too; CheckPeer clears it if a ptColdfire peer turns
    // out to answer with a valid report.
    IgnoreFirstVersionCmd = PeerType != ptColdfire;
    if (ToolsContext) {
        WaitSleep(100);
        Log(LogId, Name + ".OpenPort ESP ContextTool");
        // Bypasses the queue, so the length byte 02 is supplied by hand. It goes out before
        // StartThread below, while this thread is the only writer.
        SerialWrite(std::string("\x02\x85\x10", 3));
        WaitSleep(100);
    }
    // Peer detection does not run again for a known ESP32 module, so its
    // thread has to come back with the port or every command is refused.
    if (PeerType == ptESP) {
        Log(LogId, Name + ".OpenPort ESP -> start thread");
        StartThread();
    }
    return true;
}

bool TOVN_SerialDevice::SerialOpen()
{
    auto port = std::make_shared<TSerialPort>();
    port->Open(DevicePath);
    Handle = port->Handle();
    if (Handle == -1) {
        SetOSError(port->LastError(), "Error open Serial Device " + GetPortName(), port->LastErrorDesc());
        // The error is recorded on every failure but logged only once until ClearError, which
        // keeps repeated open attempts from filling the log.
        if (!OpenErrorLogged)
            LogError(LogId, Name + ".SerialOpen " + GetErrorText());
        OpenErrorLogged = true;
        return false;
    }
    {
        std::lock_guard<std::mutex> g(FPortLock);
        // Published before the set-up steps because SetupComm and ConfigDCB fetch the port through
        // GetPort. If one of them fails, the port is withdrawn again and Handle goes back to -1.
        Port = port;
    }
    if (SetupComm() && ConfigDCB() && SetTimeouts()) {
        ClearError();
        port->SetDeadlockTimeout(CSendDeadlockMs);
        return true;
    }
    {
        std::lock_guard<std::mutex> g(FPortLock);
        Port.reset();
    }
    Handle = -1;
    return false;
}

bool TOVN_SerialDevice::SetupComm()
{
    const auto port = GetPort();
    port->SetReceiveBufferSize(CReceiveBufferSize);
    if (port->LastError() == 0)
        return true;
    SetOSError(port->LastError(), "Error SetupComm " + GetPortName());
    LogError(LogId, "### " + GetErrorText() + " ###");
    return false;
}

bool TOVN_SerialDevice::ConfigDCB()
{
    const auto port = GetPort();
    port->Config(Baud, 8, 'N', 1, false, false);
    // The second setting is tried only if the first succeeded, so LastError still belongs to the
    // step that failed.
    if (port->LastError() == 0)
        port->SetRTSToggle(false);
    if (port->LastError() == 0)
        return true;
    SetOSError(port->LastError(), "Error Config DCB " + GetPortName());
    LogError(LogId, "### " + GetErrorText() + " ###");
    return false;
}

bool TOVN_SerialDevice::SetTimeouts()
{
    // Touches no port setting: it only stores the value, 600 for blocking reads and 0 otherwise,
    // and therefore cannot fail.
    ReadTimeout = BlockingIO ? CBlockingReadTimeout : 0;
    Log(LogId, "OVN_SerialDevice.SetTimeouts ReadTimeout=" + std::to_string(ReadTimeout));
    return true;
}

// ---------------------------------------------------------------- peer, read, write

void TOVN_SerialDevice::CheckPeer()
{
    Log(LogId, Name + ".CheckPeer");
    if (RemainingData.size() < static_cast<std::size_t>(TransmitReportHeaderSize)) {
        std::string got;
        // Asks only for what is missing to a full header. If less arrives and no end byte is seen,
        // the bytes stay in RemainingData, the peer stays unknown and the next DeviceRead
        // continues from there.
        SerialReadAnsi(got, static_cast<std::uint8_t>(TransmitReportHeaderSize - RemainingData.size()));
        if (LowLevelLog)
            Log(LogId, Name + ".CheckPeer Received(" + std::to_string(got.size()) + "): " + Hex(got));
        const bool heldBefore = !RemainingData.empty();
        RemainingData += got;
        const auto last = got.empty() ? 0 : static_cast<std::uint8_t>(got.back());
        // A short answer can be recognised by its last byte before a full header has come in. It
        // is accepted only if its first byte gives the number of bytes after it: 02 80 BF passes,
        // since 3 equals 2 + 1. Otherwise the bytes are dropped and detection starts afresh.
        if (last == 0xBD || last == 0xBF) {
            if (!heldBefore && static_cast<std::uint8_t>(RemainingData[0]) == 0x01) {
                RemainingData.erase(0, 1);
                Log(LogId, Name + ".CheckPeer: delete echo Byte 01 -> " + Hex(RemainingData));
            }
            if (!RemainingData.empty() &&
                RemainingData.size() == static_cast<std::size_t>(static_cast<std::uint8_t>(RemainingData[0])) + 1) {
                PeerType = ptColdfire;
                IgnoreFirstVersionCmd = false;
                DirectWrite = false;
                Log(LogId, Name + ".CheckPeer: Coldfire received=" + Hex(RemainingData));
            } else {
                Log(LogId, Name + ".CheckPeer: no valid Coldfire report " + Hex(RemainingData));
                RemainingData.clear();
            }
            return;
        }
        if (RemainingData.size() < static_cast<std::size_t>(TransmitReportHeaderSize))
            return;
        // A full header's worth of bytes is now held, enough to decide: without the magic the peer
        // is ptColdfire, with it ptESP.
        const std::size_t magic = RemainingData.find(TransmitReportMagic);
        if (magic == std::string::npos) {
            PeerType = ptColdfire;
            DirectWrite = false;
            if (!got.empty() && static_cast<std::uint8_t>(got[0]) == 0x01) {
                RemainingData.erase(0, 1);
                Log(LogId, Name + ".CheckPeer: Coldfire delete first Byte -> " + Hex(RemainingData));
            }
            return;
        }
        PeerType = ptESP;
        IgnoreFirstVersionCmd = true;
        ReceiveBuffer->SetNoEOL();
        DirectWrite = true;
        if (!BlockingIO) {
            Log(LogId, Name + ".CheckPeer BlockingIO needed");
            SetBlockingIO(true);
        }
        // Bytes ahead of the magic are discarded and the header is filled up again. With the magic
        // at offset 3, three bytes go and three more are requested. This has to precede
        // StartThread, after which the thread does the reading.
        if (magic > 0) {
            RemainingData.erase(0, magic);
            std::string more;
            SerialReadAnsi(more, static_cast<std::uint8_t>(TransmitReportHeaderSize - RemainingData.size()));
            RemainingData += more;
        }
        const bool tools = ToolsContext;
        StartThread();
        if (!tools) {
            HardFeatureRequested = true;
            Log(LogId, Name + ".CheckPeer ESP -> read hard feature");
            // PeerType is already ptESP, so this is queued and needs the thread started above. Its
            // first byte 85 is not one that IgnoreFirstVersionCmd swallows.
            DeviceWrite(std::string("\x85\x45\x69\x05", 4));
        }
    }
}

void TOVN_SerialDevice::DeviceRead(std::string& data, std::uint8_t length)
{
    data.clear();
    if (length == 0)
        return;
    // Detection may change PeerType, so the branches below already serve this same call with the
    // peer just found. If it remains unknown, data stays empty and the line is checked.
    if (PeerType == ptUnknown)
        CheckPeer();
    if (PeerType == ptESP) {
        // The base read calls CheckDeviceClosed itself when the ring is empty.
        TOVN_BaseDevice::DeviceRead(data, length);
        return;
    }
    if (PeerType == ptColdfire) {
        // Bytes left over from detection are delivered before new ones. With 3 held and 8 wanted,
        // 5 are read from the port; with 8 or more held, the port is not touched.
        if (RemainingData.size() < length) {
            std::string more;
            SerialReadAnsi(more, static_cast<std::uint8_t>(length - RemainingData.size()));
            data = RemainingData + more;
            RemainingData.clear();
        } else {
            data = RemainingData.substr(0, length);
            RemainingData.erase(0, length);
        }
    }
    if (data.empty())
        CheckDeviceClosed();
}

bool TOVN_SerialDevice::DeviceWrite(const std::string& cmd)
{
    const TOVN_PeerType peer = PeerType;
    if (peer != ptColdfire)
        Log(LogId, "TOVN_SerialDevice.DeviceWrite " + CommandToHex(cmd));
    // Sent at once on the calling thread, exactly as given. This also applies while the peer is
    // still unknown.
    if (peer != ptESP)
        return SerialWrite(cmd);
    const auto t = GetThread();
    if (!t) {
        LogError(LogId, "TOVN_SerialDevice.DeviceWrite: thread terminated");
        return false;
    }
    if (cmd.empty())
        return false;
    const auto first = static_cast<std::uint8_t>(cmd[0]);
    // The first command starting with 01, 80 or 81 is swallowed once and reported as a success,
    // although nothing is sent. Later ones are queued normally.
    if (IgnoreFirstVersionCmd && (first == 0x01 || first == 0x80 || first == 0x81)) {
        Log(LogId, Name + ".DeviceWrite(" + CommandToHex(cmd) + "): ignore first version command");
        IgnoreFirstVersionCmd = false;
        return true;
    }
    if (cmd == std::string("\x85\x42\x01", 3)) {
        ConnectedUsersRequested = true;
        Log(LogId, Name + ".DeviceWrite -> ReadConnectedUsers");
    }
    // The length byte cannot tell more than 255 command bytes.
    if (cmd.size() > 255) {
        LogError(LogId, Name + ".DeviceWrite command too long: " + std::to_string(cmd.size()));
        return false;
    }
    // Puts the length in front, so 85 60 is queued as 02 85 60. The true returned here means
    // queued, not written.
    t->AddCommand(std::string(1, static_cast<char>(cmd.size())) + cmd);
    return true;
}

// Runs after a successful write and decides whether an answer must be awaited. Setting CmdResponse
// makes SendNextCommand hold the rest of the queue. The tests are ordered, and a reset command is
// caught first and awaits no answer.
void TOVN_SerialDevice::CommandWritten(const std::string& cmd)
{
    Log(LogId, Name + ".CommandWritten: cmd=" + CommandToHex(cmd));
    SetLastCommand(cmd);
    if (IsResetCommand(cmd)) {
        ResetCmdSent = true;
        Log(LogId, Name + ".CommandWritten ResetCmdSent");
    } else if (Is7020Cmd(cmd)) {
        Log(LogId, Name + ".CommandWritten: Is7020Cmd");
        // The top bit is ignored when sorting codes into ranges: A5 and 25 both count as 25 and
        // await crInterval. A code outside the ranges awaits nothing.
        const std::uint8_t c = static_cast<std::uint8_t>(cmd[0]) & 0x7F;
        const std::uint16_t header = PHMReportHeader;
        if (c == 0x0A) {
            SetCmdResponse(crPhaseReset);
        } else if (c >= 0x20 && c <= 0x2F) {
            SetCmdResponse(crInterval);
        } else if (c >= 0x40 && c <= 0x4F) {
            SetCmdResponse(crMode);
        } else if (c >= 0x50 && c <= 0x5F) {
            // With both bits of 0x30 set in the header, no answer is awaited, as waiting would
            // block the queue. The unknown value 0xFFFF has these bits set as well and must be
            // excluded first.
            if (header != 0xFFFF && (header & 0x30) == 0x30)
                Log(LogId, Name + ".CommandWritten:" + " Header=" + IntToHexText(header, 4) +
                               " invalid scrambler cmd -> no wait CmdResponse");
            else
                SetCmdResponse(crScrambler);
        }
    } else if (IsChannelCmd(cmd)) {
        Log(LogId, Name + ".CommandWritten: IsChannelCmd");
        SetCmdResponse(crChannel);
    } else if (IsReadNVSCmd(cmd)) {
        SetCmdResponse(crReadNVS);
        Log(LogId, Name + ".CommandWritten: IsReadNVSCmd" + " -> wait CmdResponse=" + "readNVS");
    }
}

// ---------------------------------------------------------------- close

void TOVN_SerialDevice::ClosePort()
{
    // Nothing is open and no thread is registered, but threads that ended earlier may still need
    // joining.
    if (!PortOpened && Handle == -1 && !HasThread()) {
        JoinRetiredThreads();
        return;
    }
    Log(LogId, "### Close Device " + ToString() + " ###");
    Closing = true;
    if (PeerType == ptESP) {
        Log(LogId, "TOVN_SerialDevice.ClosePort ESP -> send stop cmd");
        // Must come before Terminate, because only the running loop sends what is queued.
        SendStopCmd();
        if (const auto t = GetThread()) {
            t->Terminate();
            // Waits without a time limit for the loop to end, so ClosePort must not be called from
            // the serial thread, which would wait for itself. The port is closed only afterwards,
            // so a write in progress can complete.
            while (!t->Finished()) {
                Log(LogId, "TOVN_SerialDevice.ClosePort wait thread terminated");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            ThreadLeft(t.get());
        }
    }
    JoinRetiredThreads();
    CloseSerialPort();
    Closing = false;
    PortOpened = false;
    Log(LogId, "### Device Closed " + ToString() + " ###");
}

bool TOVN_SerialDevice::SendStopCmd()
{
    bool result = true;
    const TOVN_CmdResponse awaited = CmdResponse;
    // An outstanding answer would make SendNextCommand hold back the stop commands, so it is given
    // up here.
    if (awaited != crNone) {
        Log(LogId, "TOVN_SerialDevice.SendStopCmd: clear CmdResponse=" + CmdResponseToText(awaited));
        SetCmdResponse(crNone);
    }
    // The thread may end meanwhile; then nobody empties the queue any more.
    const auto waitQueue = [this](const char* text) {
        const auto start = std::chrono::steady_clock::now();
        // The thread is fetched anew in each round because it may retire itself meanwhile. An
        // empty queue only shows that the frame was taken out; ClosePort's wait for the loop
        // covers the write itself.
        for (auto t = GetThread(); t && !t->Finished() && t->CommandCount() > 0; t = GetThread()) {
            if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(CStopWaitMs))
                break;
            Log(LogId, text);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    if (ToolsContext) {
        // Each wait has its own limit of 3000 ms, so with ToolsContext the two stop commands can
        // take about 6 seconds together. If this one is refused, the second is not tried.
        result = DeviceWrite(std::string("\x85\x11", 2));
        if (HasThread())
            waitQueue("TOVN_SerialDevice.SendStopCmd wait CmdColdfireDownloadEnd");
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (result) {
        result = DeviceWrite(std::string("\x85\x60", 2));
        if (result)
            waitQueue("TOVN_SerialDevice.SendStopCmd wait CmdColdfireStop");
    }
    return result;
}

bool TOVN_SerialDevice::CloseSerialPort()
{
    std::shared_ptr<TSerialPort> port;
    {
        std::lock_guard<std::mutex> g(FPortLock);
        // Taken out under the lock, so GetPort returns null from here on, while the flush below
        // runs without blocking other callers.
        port = std::move(Port);
        Port.reset();
    }
    if (Handle != -1) {
        Log(LogId, "### CloseSerialPort ###");
        if (port)
            port->Flush();
        Handle = -1;
    }
    // The descriptor closes when the last reader lets go of the port.
    return true;
}

void TOVN_SerialDevice::SetErrorDataTransferInterrupted()
{
    LogError(LogId, "TOVN_SerialDevice.SetErrorDataTransferInterrupted");
    SetError(OVN_Err_DataTransferInterrupted, "Data transfer interrupted. Please check connection cable");
}

void TOVN_SerialDevice::ResetErrorDataTransferInterrupted()
{
    Log(LogId, "TOVN_SerialDevice.ResetErrorDataTransferInterrupted");
    // Recovery is reported as a code of its own instead of through ClearError, so this call does
    // not reset OpenErrorLogged.
    SetError(OVN_No_Err_Recovered, "Data transmission recovered");
}
