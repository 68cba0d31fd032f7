/*
 * Implements the shared half of a device: it owns the receive and tools rings, the error state,
 * command pacing, statistics and the recording file, and leaves opening, closing, writing and the
 * closed check to subclasses. Reads try the ring first, then call CheckDeviceClosed, and wait once
 * through WaitReceiveEvent only if no error is pending and BlockingIO is on. Three mutexes split
 * the shared state: FStateLock for errors, last command and delay, FStatLock for counters,
 * FRecordLock for the recording. Plain flags are atomics, and several setters log only when
 * exchange shows a real change.
 */
#include "devices/OVN_BaseDevice.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/CircularBuffer.h"
#include "core/LogUnit.h"
#include "core/OVN_PhaseValue.h"
#include "core/OVN_Utils.h"

namespace {

// Ring sizes in bytes: 1 MiB for receiving, 2 MiB when the type is OVN_Remote, and 4 KiB for the
// tools ring.
constexpr std::uint32_t CReceiveBufferSize = 1048576;
constexpr std::uint32_t CRemoteReceiveBufferSize = 2097152;
constexpr std::uint32_t CToolsBufferSize = 4096;
// The largest length that fits the std::uint8_t parameter of ReadToolsBuffer. A larger value would
// be cut by the cast in ReadAllToolsData.
constexpr std::uint8_t CMaxChunk = 255;

const char* BoolText(bool b) { return b ? "True" : "False"; }

// Four upper-case hex digits with leading zeros, so 10 becomes 000A. The cast gives the variadic
// call the unsigned int that %X expects.
std::string Hex4(std::uint16_t w) { return FormatNumberText('.', "%04X", static_cast<unsigned>(w)); }

}  // namespace

std::string DeviceStartStateToText(std::uint8_t state)
{
    switch (state) {
    case dssUnknown:
        return "unknown";
    case dssColdStart:
        return "ColdStart";
    case dssWarmStart:
        return "WarmStart";
    default:
        return {};
    }
}

// The ring size is fixed here from the deviceType argument, so a subclass that changes DeviceType
// later keeps the ring it was built with. A borrowed receiveEvent has to outlive the device,
// because the receive ring and WaitReceiveEvent both keep using it.
TOVN_BaseDevice::TOVN_BaseDevice(std::int32_t logId, std::int32_t index, TOVN_Event* receiveEvent,
                                 bool resetEventWhenEmpty, TOVN_DeviceType deviceType)
    : LogId(logId),
      Index(index),
      FormatSettings(DefaultFormatSettings()),
      ResetEventWhenEmpty(resetEventWhenEmpty),
      DeviceType(deviceType),
      FTickSource(GetTickMs)
{
    FStatistics.Clear();
    RSXSettings.Clear();
    if (receiveEvent == nullptr) {
        FOwnedEvent = std::make_unique<TOVN_Event>(nullptr, false, false, "BaseReceiveEvent");
        receiveEvent = FOwnedEvent.get();
        OwnsReceiveEvent = true;
    }
    // Has to be set before the rings are made, since the receive ring is given this pointer. The
    // tools ring gets no event, so WaitReceiveEvent is tied to the receive ring alone.
    ReceiveEvent = receiveEvent;
    const std::uint32_t size = deviceType == OVN_Remote ? CRemoteReceiveBufferSize : CReceiveBufferSize;
    ReceiveBuffer = std::make_unique<TCircularBuffer>(LogId, ReceiveEvent, size, true);
    ToolsBuffer = std::make_unique<TCircularBuffer>(LogId, nullptr, CToolsBufferSize, true);
    ReceiveBuffer->SetResetEventWhenEmpty(resetEventWhenEmpty);
    ToolsBuffer->SetResetEventWhenEmpty(resetEventWhenEmpty);
}

TOVN_BaseDevice::~TOVN_BaseDevice()
{
    // Closes the recording descriptor, which also gives up the file lock taken in SaveBinaryData.
    StopSaveBinaryData();
    // The rings go before an event of our own that they point to.
    ReceiveBuffer.reset();
    ToolsBuffer.reset();
}

std::string TOVN_BaseDevice::ToString() const { return "TOVN_BaseDevice"; }

void TOVN_BaseDevice::GetHostName(std::string& text) { text.clear(); }

void TOVN_BaseDevice::GetIPAddress(std::string& text) { text.clear(); }

void TOVN_BaseDevice::SetDeviceStartState(std::uint8_t state)
{
    // The exchange stores and compares in one atomic step, so two threads that set the same new
    // state produce one log line.
    if (DeviceStartState.exchange(state) != state)
        Log(LogId, "TOVN_BaseDevice.SetDeviceStartState: " + DeviceStartStateToText(state));
}

void TOVN_BaseDevice::SetReceivedSec(std::uint32_t value) { ReceivedSec = value; }

void TOVN_BaseDevice::SetReferenceClockError(bool flag) { ReferenceClockError = flag; }

std::int32_t TOVN_BaseDevice::GetSerialNumberValue() { return SerialNumberValue; }

void TOVN_BaseDevice::SetLowLevelLog(bool flag)
{
    if (LowLevelLog.exchange(flag) != flag)
        Log(LogId, std::string("TOVN_BaseDevice.SetLowLevelLog ") + BoolText(flag));
}

// The base keeps no command list, so nothing is pending here and DeleteCommands has nothing to
// drop. A subclass that queues commands overrides both.
std::int32_t TOVN_BaseDevice::GetPendingCmdsCount() { return 0; }

void TOVN_BaseDevice::SetBlockingIO(bool flag)
{
    // Ignored while the port is open, so the blocking mode stays fixed for the life of a
    // connection. Set it before OpenPort.
    if (!PortOpened)
        BlockingIO = flag;
}

void TOVN_BaseDevice::SetReadTimeoutMs(std::uint32_t ms)
{
    Log(LogId, "TOVN_BaseDevice.SetReadTimeoutMs: " + std::to_string(ms));
    ReadTimeoutMs = ms;
}

// Returns how many milliseconds the next command still has to wait, 0 meaning it may go now. With
// a delay of 500 set at tick 1000, a call at tick 1200 returns 300. Once the time is up, a
// ColdFire peer gets 1 on each call until SetDelayNextCmdMs(0) ends the delay; other peers get 0.
std::int32_t TOVN_BaseDevice::GetDelayNextCmdMs()
{
    std::int32_t delay;
    std::uint64_t start;
    {
        // Delay and start tick belong together, so both are copied in one hold. The lock is free
        // again before logging and before the virtual ToString runs.
        std::lock_guard<std::mutex> g(FStateLock);
        delay = FDelayNextCmdMs;
        start = FDelayNextCmdStart;
    }
    if (delay == 0)
        return 0;
    const std::uint64_t now = TickNow();
    // A start tick later than now counts as no time elapsed. Without this check the unsigned
    // subtraction would wrap to a huge value and end the delay at once.
    const std::uint64_t elapsed = now >= start ? now - start : 0;
    if (delay > 0 && elapsed < static_cast<std::uint64_t>(delay)) {
        const auto rest = static_cast<std::int32_t>(static_cast<std::uint64_t>(delay) - elapsed);
        Log(LogId, "TOVN_BaseDevice.GetDelayNextCmdMs=" + std::to_string(rest) + " Device=" + ToString());
        return rest;
    }
    // A ColdFire counter announces the end of a settings change with a report;
    // until it arrives the next command keeps waiting.
    if (PeerType == ptColdfire) {
        Log(LogId, "TOVN_BaseDevice.GetDelayNextCmdMs report missing 1 Device=" + ToString());
        return 1;
    }
    return 0;
}

// A non-zero ms starts a new delay from the present tick and replaces a running one. Zero ends the
// delay, which is what releases a waiting ColdFire peer in GetDelayNextCmdMs.
void TOVN_BaseDevice::SetDelayNextCmdMs(std::int32_t ms)
{
    Log(LogId, "TOVN_BaseDevice.SetDelayNextCmdMs " + std::to_string(ms) + " Device=" + ToString());
    if (ms != 0) {
        const std::uint64_t now = TickNow();
        std::lock_guard<std::mutex> g(FStateLock);
        FDelayNextCmdMs = ms;
        FDelayNextCmdStart = now;
        return;
    }
    Log(LogId, "TOVN_BaseDevice.SetDelayNextCmdms delay finished Device=" + ToString());
    std::lock_guard<std::mutex> g(FStateLock);
    FDelayNextCmdMs = 0;
}

void TOVN_BaseDevice::DeleteCommands() {}

void TOVN_BaseDevice::ResetDevice() {}

void TOVN_BaseDevice::SetDeviceBufferAmount(std::uint32_t count)
{
    std::lock_guard<std::mutex> g(FStatLock);
    // Only records the fill level a transport reports; GetTransmitBufferAmount gives it back.
    FStatistics.TransmitBuffer.SetAmount(count);
}

void TOVN_BaseDevice::ClearError()
{
    std::lock_guard<std::mutex> g(FStateLock);
    FErrorCode = OVN_No_Err;
    FOSError = 0;
    FErrorText.clear();
}

void TOVN_BaseDevice::DeviceRead(std::string& data, std::uint8_t length)
{
    ReceiveBuffer->ReadAnsiString(data, length);
    if (!data.empty())
        return;
    // Runs before the error test because a subclass reports a lost connection by setting the error
    // state. A pending error, even an older one nobody has taken yet, skips the wait so that the
    // caller returns at once.
    CheckDeviceClosed();
    // One wait, then one more try. If the event came but the ring still holds fewer bytes than
    // asked for, data stays empty and the caller has to come back.
    if (GetErrorCode() == OVN_No_Err && BlockingIO && WaitReceiveEvent())
        ReceiveBuffer->ReadAnsiString(data, length);
}

void TOVN_BaseDevice::ToolsRead(std::string& data, std::uint8_t length) { ToolsBuffer->ReadAnsiString(data, length); }

void TOVN_BaseDevice::ReadToolsBuffer(std::string& data, std::uint8_t length)
{
    ToolsBuffer->ReadAnsiString(data, length);
}

bool TOVN_BaseDevice::ConfirmPeekedData(std::uint16_t count) { return ReceiveBuffer->Confirm(count); }

void TOVN_BaseDevice::PeekData(std::string& data, std::int32_t count)
{
    ReceiveBuffer->PeekAnsiString(data, count);
    if (!data.empty())
        return;
    // Same order as in DeviceRead: check the connection, then wait at most once. The bytes stay in
    // the ring until ConfirmPeekedData removes them.
    CheckDeviceClosed();
    if (GetErrorCode() == OVN_No_Err && BlockingIO && WaitReceiveEvent())
        ReceiveBuffer->PeekAnsiString(data, count);
}

bool TOVN_BaseDevice::PeekChar(std::uint8_t& b)
{
    if (ReceiveBuffer->PeekChar(b))
        return true;
    CheckDeviceClosed();
    if (GetErrorCode() == OVN_No_Err && BlockingIO && WaitReceiveEvent())
        return ReceiveBuffer->PeekChar(b);
    return false;
}

bool TOVN_BaseDevice::PeekRingFrame(std::string& frame, std::size_t (*length)(std::uint8_t, std::uint8_t))
{
    // The transport test comes first, so for other transports the ring is not touched and the
    // caller falls back to PeekData.
    return IsUsbDevice() && ReceiveBuffer->PeekFrame(frame, length);
}

TFrameEnd TOVN_BaseDevice::ConfirmRingFrame(std::uint16_t count, std::uint8_t& next)
{
    return ReceiveBuffer->ConfirmFrame(count, next);
}

// Compares addresses, so two objects for the same physical device count as different unless a
// subclass overrides this.
bool TOVN_BaseDevice::IsSameDevice(const TOVN_BaseDevice* other) const { return other == this; }

void TOVN_BaseDevice::SetTimestampReceived(bool /*received*/) {}

std::uint32_t TOVN_BaseDevice::GetReceiveAmount() const { return ReceiveBuffer->GetAmount(); }

bool TOVN_BaseDevice::TakeBufferCleared() { return ReceiveBuffer->GetBufferCleared(); }

bool TOVN_BaseDevice::WaitReceiveEvent()
{
    bool signalled = false;
    // True only if the event was signalled within ReadTimeoutMs, 200 by default. A timeout gives
    // false, and the reads above then skip their second try.
    RunBlockingRead([&] { signalled = ReceiveEvent->WaitFor(ReadTimeoutMs) == wrSignaled; });
    return signalled;
}

void TOVN_BaseDevice::RunBlockingRead(const std::function<void()>& read)
{
    // Reports the end of the wait from its destructor, so WaitEnded also runs when read throws.
    // Otherwise a listener that gave up a lock for the wait would not get it back.
    struct TWait {
        IReceiveWaitListener* Listener;
        int Token;
        ~TWait()
        {
            if (Listener != nullptr)
                Listener->WaitEnded(Token);
        }
    };
    // Loaded once, so the listener that handed out the token is also the one that gets it back,
    // even if another is installed during the read.
    IReceiveWaitListener* listener = FWaitListener.load();
    // WaitStarts runs while wait is being initialised, hence before read begins.
    const TWait wait{listener, listener != nullptr ? listener->WaitStarts() : 0};
    read();
}

void TOVN_BaseDevice::SetReceiveWaitListener(IReceiveWaitListener* listener) { FWaitListener.store(listener); }

void TOVN_BaseDevice::RemoveReceiveWaitListener(IReceiveWaitListener* listener)
{
    // The compare and the clearing are one atomic step, so a listener installed meanwhile by
    // someone else is left in place. On a mismatch the exchange overwrites only the local
    // parameter.
    FWaitListener.compare_exchange_strong(listener, nullptr);
}

// A closed port still counts as in use while unread bytes remain in the receive ring.
bool TOVN_BaseDevice::IsInUse() const { return PortOpened || GetReceiveAmount() > 0; }

std::string TOVN_BaseDevice::ReadAllToolsData()
{
    std::string all;
    std::string chunk;
    // The amount is asked again after each chunk, so bytes arriving during the loop are taken too.
    // With 600 bytes held and none arriving, the chunks are 255, 255 and 90.
    for (std::uint32_t held = ToolsBuffer->GetAmount(); held > 0; held = ToolsBuffer->GetAmount()) {
        ReadToolsBuffer(chunk, static_cast<std::uint8_t>(held < CMaxChunk ? held : CMaxChunk));
        // A cleared ring keeps its bytes but delivers none until the flag is taken.
        if (chunk.empty())
            break;
        all += chunk;
    }
    return all;
}

void TOVN_BaseDevice::SetCmdResponse(TOVN_CmdResponse k)
{
    if (CmdResponse.exchange(k) != k)
        Log(LogId, "TOVN_BaseDevice.SetCmdResponse " + CmdResponseToText(k));
}

void TOVN_BaseDevice::SetLastCommand(const std::string& c)
{
    const std::uint64_t now = TickNow();
    bool changed;
    {
        std::lock_guard<std::mutex> g(FStateLock);
        changed = c != FLastCommand;
        FLastCommand = c;
        // Refreshed even when the same command is sent again; only the log line depends on a
        // change.
        FLastCommandTick = now;
    }
    if (changed)
        Log(LogId, "TOVN_BaseDevice.SetLastCommand " + CommandToHex(c));
    // Needs the three prefix bytes and a fourth to read: 85 45 62 07 sets LastNVSIndex to 7, while
    // the prefix alone or another command sets it to 255.
    const bool readBlob = c.size() >= 4 && c.compare(0, 3, "\x85\x45\x62") == 0;
    LastNVSIndex = readBlob ? static_cast<std::uint8_t>(c[3]) : 255;
}

std::string TOVN_BaseDevice::GetLastCommand() const
{
    std::lock_guard<std::mutex> g(FStateLock);
    return FLastCommand;
}

std::uint64_t TOVN_BaseDevice::GetLastCommandTick() const
{
    std::lock_guard<std::mutex> g(FStateLock);
    return FLastCommandTick;
}

bool TOVN_BaseDevice::Is7020Cmd(const std::string& c)
{
    if (c.size() != 1)
        return false;
    // The top bit is masked off, so a command matches with or without it: 0x8A becomes 0x0A and is
    // accepted, while 0x30 lies between the ranges and is not.
    const std::uint8_t b = static_cast<std::uint8_t>(c[0]) & 0x7F;
    return b == 0x0A || (b >= 0x20 && b <= 0x2F) || (b >= 0x40 && b <= 0x5F);
}

bool TOVN_BaseDevice::IsChannelCmd(const std::string& c)
{
    if (c.size() == 1) {
        const std::uint8_t b = static_cast<std::uint8_t>(c[0]) & 0x7F;
        return b >= 0x30 && b <= 0x3B;
    }
    // The two-byte form is decided by its first byte, 0x3F or 0xBF; the second byte may have any
    // value.
    return c.size() == 2 && (static_cast<std::uint8_t>(c[0]) & 0x7F) == 0x3F;
}

// Tests only the first two bytes, with no masking, so it also accepts commands that leave
// LastNVSIndex at 255.
bool TOVN_BaseDevice::IsReadNVSCmd(const std::string& c) { return c.size() >= 2 && c.compare(0, 2, "\x85\x45") == 0; }

OVN_Result TOVN_BaseDevice::GetErrorCode() const
{
    std::lock_guard<std::mutex> g(FStateLock);
    return FErrorCode;
}

std::string TOVN_BaseDevice::GetErrorText() const
{
    std::lock_guard<std::mutex> g(FStateLock);
    return FErrorText;
}

std::int32_t TOVN_BaseDevice::GetOSError() const
{
    std::lock_guard<std::mutex> g(FStateLock);
    return FOSError;
}

void TOVN_BaseDevice::SetError(OVN_Result code, const std::string& text)
{
    std::lock_guard<std::mutex> g(FStateLock);
    FErrorCode = code;
    FErrorText = text;
}

void TOVN_BaseDevice::SetOSError(std::int32_t number, const std::string& context, const std::string& description)
{
    std::lock_guard<std::mutex> g(FStateLock);
    FOSError = number;
    FErrorCode = OVN_System_Err;
    FErrorText = context + ": (" + std::to_string(number) + ")=" + description;
}

void TOVN_BaseDevice::SetSystemError(std::int32_t number, const std::string& text)
{
    std::lock_guard<std::mutex> g(FStateLock);
    FOSError = number;
    FErrorCode = OVN_System_Err;
    FErrorText = text;
}

void TOVN_BaseDevice::SetOSError(std::int32_t number, const std::string& context)
{
    // Adds the system's own message for the number. On Linux, number 13 with context open gives
    // the text open: (13)=Permission denied.
    SetOSError(number, context, std::system_category().message(number));
}

OVN_Result TOVN_BaseDevice::TakeError(std::string& text)
{
    std::lock_guard<std::mutex> g(FStateLock);
    const OVN_Result code = FErrorCode;
    // Without a pending error text is left as the caller passed it, so judge by the returned code.
    // Taking an error also resets the system number, so a caller that needs GetOSError has to ask
    // before this call.
    if (code != OVN_No_Err) {
        text = FErrorText;
        FErrorCode = OVN_No_Err;
        FOSError = 0;
        FErrorText.clear();
    }
    return code;
}

void TOVN_BaseDevice::SetPHMReportHeader(std::uint16_t w)
{
    const std::uint16_t old = PHMReportHeader.exchange(w);
    if (old != w)
        Log(LogId, "TOVN_BaseDevice.SetPHMReportHeader: old=" + Hex4(old) + " new=" + Hex4(w));
}

void TOVN_BaseDevice::SetDemoData(bool b)
{
    if (DemoData.exchange(b) == b)
        return;
    Log(LogId, "TOVN_BaseDevice.SetDemoData: Wechsel reale Daten - Demodaten, lösche Empfangspuffer");
    // Drops bytes received before the switch, so that real and demo data do not mix in one stream.
    ReceiveBuffer->Clear();
}

// Switches between normal and tools context by closing the port, changing the flag and opening
// again if it was open. A call with the present value does nothing, so the connection is not
// disturbed.
void TOVN_BaseDevice::ContextTool(bool b)
{
    const bool old = ToolsContext;
    if (old == b)
        return;
    Log(LogId, std::string("TOVN_BaseDevice.ContextTool: old=") + BoolText(old) + ", new=" + BoolText(b));
    // Noted before ClosePort, since closing may change PortOpened and the decision to reopen would
    // be lost.
    const bool wasOpen = PortOpened;
    if (DeviceType == OVN_Remote)
        ForcedClose = true;
    ClosePort();
    // Changed between close and open, so that OpenPort already sees the new context.
    ToolsContext = b;
    RepeatPosition = 0;
    if (wasOpen) {
        std::string ignored;
        OpenPort(ignored);
    }
}

// Accepts 1 to 4; anything else, such as 0 or 5, is stored as 255, which is also the initial
// value.
void TOVN_BaseDevice::SetUserID(std::uint8_t u) { UserID = (u >= 1 && u <= 4) ? u : 255; }

void TOVN_BaseDevice::SetPeerType(TOVN_PeerType p)
{
    // Only a played-back file learns its peer from the stream it holds; live
    // transports set the field themselves when they meet the counter.
    if (DeviceType != OVN_BinFile && DeviceType != OVN_TxtFile)
        return;
    if (PeerType.exchange(p) != p)
        Log(LogId, "TOVN_BaseDevice.SetPeerType " + PeerTypeToText(p));
}

std::string TOVN_BaseDevice::GetComPortName() const
{
    // Cuts from the first upper-case COM to the end, so a path ending in COM12 gives COM12. A path
    // without it gives an empty string.
    const std::size_t pos = DevicePath.find("COM");
    return pos == std::string::npos ? std::string{} : DevicePath.substr(pos);
}

bool TOVN_BaseDevice::SaveBinaryData(const std::string& fileName)
{
    // Types outside this list are refused before anything changes, so false leaves a running
    // recording alone.
    switch (DeviceType) {
    case OVN_Serial:
    case OVN_HID:
    case OVN_CDC:
    case OVN_Remote:
    case OVN_CAN_Torin:
        break;
    default:
        return false;
    }
    // Has to come before the new lock. flock treats each open call separately, so restarting on
    // the same file would otherwise collide with our own lock. If opening then fails, the earlier
    // recording has already ended.
    StopSaveBinaryData();
    // O_APPEND keeps what the file already holds and adds new data behind it.
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::system_error(errno, std::system_category(), "TOVN_BaseDevice.SaveBinaryData " + fileName);
    // Another recorder on the same file would interleave its bytes with ours.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first because close may overwrite errno, and the exception has to carry the reason
        // the lock failed.
        const int err = errno;
        ::close(fd);
        throw std::system_error(err, std::system_category(), "TOVN_BaseDevice.SaveBinaryData " + fileName);
    }
    // Only the file's own name decides, so that a folder called "Raw..." does
    // not change what is recorded.
    const bool raw = std::filesystem::path(fileName).filename().string().find("Raw") != std::string::npos;
    {
        // The descriptor is published only after it is opened and locked, so WriteBinaryData does
        // not see a half-prepared recording.
        std::lock_guard<std::mutex> g(FRecordLock);
        FBinaryFile = fd;
        SaveRawData = raw;
    }
    Log(LogId, "TOVN_BaseDevice.SaveBinaryData to " + fileName + ", SaveRawData=" + BoolText(raw));
    return true;
}

bool TOVN_BaseDevice::StopSaveBinaryData()
{
    int fd;
    {
        // Takes the descriptor away under the lock. WriteBinaryData holds the same lock for its
        // whole write, so after this block no write can still be using it and it can be closed
        // outside.
        std::lock_guard<std::mutex> g(FRecordLock);
        fd = FBinaryFile;
        FBinaryFile = -1;
    }
    if (fd < 0)
        return false;
    Log(LogId, "TOVN_BaseDevice.StopSaveBinaryData");
    ::close(fd);
    return true;
}

void TOVN_BaseDevice::WriteBinaryData(std::string_view data, std::size_t count)
{
    // Limits count to the bytes the view really has, so the loop cannot read past its end.
    if (count > data.size())
        count = data.size();
    std::lock_guard<std::mutex> g(FRecordLock);
    if (FBinaryFile < 0)
        return;
    const char* p = data.data();
    // write may accept only part of a block, so the loop moves on by n until all is written. A
    // call interrupted by a signal is repeated with the same position.
    while (count > 0) {
        const ssize_t n = ::write(FBinaryFile, p, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The rest of this block is dropped but the recording stays open, so the next call
            // tries again.
            LogError(LogId, "TOVN_BaseDevice.WriteBinaryData failed: " + std::system_category().message(errno));
            return;
        }
        p += n;
        count -= static_cast<std::size_t>(n);
    }
}

TOVN_Statistics TOVN_BaseDevice::GetStatistics()
{
    // The ring is asked before FStatLock is taken, so the lock is not held during a call into the
    // ring.
    const TOVN_BufferStatistic receive = ReceiveBuffer->GetStatistic();
    std::lock_guard<std::mutex> g(FStatLock);
    FStatistics.ReceiveBuffer.Assign(receive);
    return FStatistics;
}

void TOVN_BaseDevice::RestartStatistics()
{
    std::lock_guard<std::mutex> g(FStatLock);
    FStatistics.Restart();
}

void TOVN_BaseDevice::ClearTransmitBufferStatistic()
{
    std::lock_guard<std::mutex> g(FStatLock);
    FStatistics.TransmitBuffer.Clear();
}

void TOVN_BaseDevice::AddTotalBytes(std::int64_t n)
{
    std::lock_guard<std::mutex> g(FStatLock);
    FStatistics.AddTotalBytes(n);
}

void TOVN_BaseDevice::AddReSync()
{
    std::int32_t count;
    {
        std::lock_guard<std::mutex> g(FStatLock);
        FStatistics.AddReSync();
        // Copied inside the lock so that the log line, written after release, shows the count this
        // call produced.
        count = FStatistics.ReSyncs;
    }
    LogError(LogId, "TOVN_BaseDevice.AddReSync, Count=" + std::to_string(count));
}

void TOVN_BaseDevice::AddTransmitBufferOverflow()
{
    std::int32_t count;
    {
        std::lock_guard<std::mutex> g(FStatLock);
        FStatistics.TransmitBuffer.AddOverflow();
        count = FStatistics.TransmitBuffer.Overflows;
    }
    LogError(LogId, "TOVN_BaseDevice.AddTransmitBufferOverflow, Count=" + std::to_string(count));
}

void TOVN_BaseDevice::UpdateRunningSince(std::int64_t ms)
{
    {
        std::lock_guard<std::mutex> g(FStatLock);
        // The first value wins: while DeviceMs differs from -1, later calls return without storing
        // or logging.
        if (FStatistics.DeviceMs != -1)
            return;
        FStatistics.SetDeviceMs(ms);
    }
    LogError(LogId, "TOVN_BaseDevice.UpdateRunningSince, ms=" + std::to_string(ms));
}

std::uint32_t TOVN_BaseDevice::GetTransmitBufferAmount() const
{
    std::lock_guard<std::mutex> g(FStatLock);
    return FStatistics.TransmitBuffer.Amount;
}

void TOVN_BaseDevice::WaitSleep(std::uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    Log(LogId, "TOVN_BaseDevice.WaitSleep(" + std::to_string(ms) + ") finished");
}

void TOVN_BaseDevice::SetTickSource(TOVN_TickSource source)
{
    // An empty source falls back to GetTickMs, so TickNow has a function to call. The member is
    // not guarded by a lock, so set it before other threads use the device.
    FTickSource = source ? std::move(source) : TOVN_TickSource(GetTickMs);
}

std::uint64_t TOVN_BaseDevice::TickNow() const { return FTickSource(); }
