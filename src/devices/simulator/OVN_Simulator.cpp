/*
 * Plays a measuring device: a thread paces itself and writes time stamp, status and value frames
 * into the receive buffer, while commands arrive from other threads. DeviceWrite hands each
 * command to the interpreter, then either passes rate and mode to the thread as pending settings
 * or leaves a request for GenerateData to answer. Pending settings take effect at a time stamp
 * that fits the new interval, announced by a 7020 frame. OpenPort starts the thread and ClosePort
 * joins it, both under FThreadLock; commands take that lock first and the thread's FLock second.
 */
#include "devices/simulator/OVN_Simulator.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>

#include "core/CircularBuffer.h"
#include "core/LogUnit.h"
#include "core/OVN_TransferUtils.h"
#include "core/OVN_Utils.h"
#include "devices/simulator/OVN_SimulState.h"

namespace {

// Indexed by the rate number; index 9 is 1000 ms. Entries below 100 divide 100 and the others are
// multiples of it, so the divisions in SetIntervalLocked leave no remainder.
constexpr std::array<std::int32_t, 14> CRateMs{1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
constexpr std::uint8_t CStartRate = 9;
constexpr std::size_t CThreadStack = 4 * 1024 * 1024;
constexpr std::uint8_t CRawDataMode = 6;

const char* const CClosedText = "SimulDevice closed";
const char* const CVersionText = "VERSION Simulator: 5.0 240826";
const char* const CVersionTextIVC = "VERSION Simulator IVC: 5.0 240826";
const char* const CReSyncText = "Measurement re-synchronized";

const char* BoolText(bool b) { return b ? "True" : "False"; }

char Byte(std::uint32_t v) { return static_cast<char>(v & 0xFF); }

// Seven bytes: three times FB, the kind, two code bytes and a count. The count is the number of
// channels in a value frame and of payload bytes in a status frame; one byte holds it, so it must
// stay below 256.
std::string FrameHead(bool values, char code0, char code1, std::size_t count)
{
    const char kind = values ? '\xFB' : '\xFC';
    return {'\xFB', '\xFB', '\xFB', kind, code0, code1, Byte(static_cast<std::uint32_t>(count))};
}

// The code goes out high byte first: 0x7016 becomes 70 16.
std::string StatusFrame(std::uint16_t code, const std::string& payload)
{
    return FrameHead(false, Byte(code >> 8u), Byte(code), payload.size()) + payload;
}

// Least significant byte first, whatever the machine's own order.
void AppendDouble(std::string& frame, double value)
{
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        frame.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

}  // namespace

// ---- Pacer ----

void TOVN_SimulClockPacer::Pause(std::uint32_t ms, const std::atomic<bool>& stop)
{
    std::unique_lock<std::mutex> l(FLock);
    // Ends after ms or as soon as stop is set. The predicate sends a wake-up without stop back to
    // waiting for the rest of the time, and returns at once if stop was set beforehand.
    FWake.wait_for(l, std::chrono::milliseconds(ms), [&stop] { return stop.load(); });
}

void TOVN_SimulClockPacer::Wake()
{
    // Taking the lock first: a pause between its stop test and its wait would
    // otherwise miss the notification and sleep its full length.
    { std::lock_guard<std::mutex> g(FLock); }
    FWake.notify_all();
}

// ---- Thread ----

TOVN_SimulThread::TOVN_SimulThread(TOVN_SimulDevice& device, std::shared_ptr<TOVN_SimulPacer> pacer)
    : FDevice(device), FPacer(std::move(pacer))
{
    // Gives the thread a pace before Start. With no interval running yet, SetIntervalLocked adopts
    // it on the spot instead of waiting for a switch.
    SetRate(CStartRate);
}

// Joins first, because the running thread uses this object's members.
TOVN_SimulThread::~TOVN_SimulThread() { Terminate(); }

// Uses pthreads directly so that the stack size can be set. pthread_create returns its error code
// rather than setting errno, hence strerror(rc). FStarted is set on success alone, so Terminate
// does not join a thread that was not created.
bool TOVN_SimulThread::Start()
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CThreadStack);
    const int rc = pthread_create(&FHandle, &attr, &TOVN_SimulThread::ThreadMain, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        LogError(FDevice.LogId, "TOVN_SimulThread.Create failed: " + std::string(std::strerror(rc)));
        return false;
    }
    FStarted = true;
    return true;
}

void TOVN_SimulThread::Terminate()
{
    // The flag must be set before the wake-up: a pause woken earlier would find stop still false
    // and go on sleeping. Clearing FStarted after the join lets ClosePort and the destructor both
    // call this.
    FTerminated = true;
    FPacer->Wake();
    if (FStarted) {
        pthread_join(FHandle, nullptr);
        FStarted = false;
    }
}

void* TOVN_SimulThread::ThreadMain(void* self)
{
    static_cast<TOVN_SimulThread*>(self)->Execute();
    return nullptr;
}

void TOVN_SimulThread::Execute()
{
    // An exception that left the thread's start function would end the whole process, so it is
    // logged here and ends the loop instead.
    try {
        while (!FTerminated) {
            std::uint32_t wait;
            {
                // The wait is copied and the lock released before pausing; otherwise SetRate and
                // SetMode would block for the length of the pause.
                std::lock_guard<std::mutex> g(FLock);
                wait = FnextWaitMs;
            }
            FPacer->Pause(wait, FTerminated);
            // Tested again so that a pause cut short by Terminate does not write another frame.
            if (FTerminated)
                break;
            Cycle();
        }
    } catch (const std::exception& e) {
        LogException(FDevice.LogId, "TOVN_SimulThread.Execute", e);
    } catch (...) {
        LogError(FDevice.LogId, "TOVN_SimulThread.Execute: unknown exception");
    }
}

// Holds FLock for the whole cycle, so a command changes the settings between cycles and not within
// one. At 20 ms, each cycle sends data and every fifth adds a time stamp ahead of it; at 1000 ms,
// each 100 ms cycle sends a time stamp and every tenth adds data behind it.
void TOVN_SimulThread::Cycle()
{
    std::lock_guard<std::mutex> g(FLock);
    if (FFirstCycle) {
        FFirstCycle = false;
        Log(FDevice.LogId, "TOVN_SimulThread.Execute: first timestamp");
        FDevice.GenerateTimeStamp();
        // The opening time stamp counts towards the first data frame: at 1000 ms nine more follow
        // before the data.
        if (FTimestampPerData > 0)
            ++FTimestampCounter;
        return;
    }
    if (FTimestampPerData <= 0) {
        // Several data frames per time stamp: a due switch takes the place of
        // that cycle's data frame.
        bool switched = false;
        if (FDataCounter >= FDataPerTimestamp) {
            FDevice.GenerateTimeStamp();
            FDataCounter = 0;
            switched = SwitchDue();
            if (switched)
                Switch();
        }
        if (!switched) {
            FDevice.GenerateData(FMode, FRate, FInterval);
            ++FDataCounter;
        }
        return;
    }
    FDevice.GenerateTimeStamp();
    ++FTimestampCounter;
    if (FTimestampCounter >= FTimestampPerData) {
        FDevice.GenerateData(FMode, FRate, FInterval);
        FTimestampCounter = 0;
        // Here the data frame has already gone out with the old settings, so the switch falls
        // between two full data intervals.
        if (SwitchDue())
            Switch();
    }
}

// Asked right after a time stamp. A switch must fall on a multiple of the new interval, or of the
// running one if just the mode changes: with 500 ms pending, device time 12300 is not due
// (remainder 300), 12500 is.
bool TOVN_SimulThread::SwitchDue() const
{
    if (!FNewDo7020)
        return false;
    const std::int64_t grid = FNewInterval != 0 ? FNewInterval : FInterval;
    return grid > 0 && FDevice.GetDeviceMs() % grid == 0;
}

// Runs under Cycle's lock once SwitchDue has agreed. Mode and pace are adopted before
// Generate7020, so the frame announces the values that the following data frames carry.
void TOVN_SimulThread::Switch()
{
    Log(FDevice.LogId, "TOVN_SimulThread.Execute: switchInterval");
    const std::string before = StatusText();
    if (FNewMode != 255)
        FMode = FNewMode;
    FNewMode = 255;
    TakePendingPace();
    FDo7020 = FNewDo7020;
    FNewDo7020 = false;
    if (FDo7020) {
        FDevice.Generate7020(FMode, FRate);
        FDo7020 = false;
    }
    Log(FDevice.LogId, "TOVN_SimulThread.Execute: Interval/Rate=" + before + " -> " + StatusText());
}

// Moves the pending pace into use and empties the pending fields. "Nothing pending" is -1 for the
// two ratios, since 0 is a real value there, 0 for the interval and 255 for the rate. FNewDo7020
// is left alone, so a 7020 frame still due is not lost.
void TOVN_SimulThread::TakePendingPace()
{
    if (FNewTimestampPerData != -1)
        FTimestampPerData = FNewTimestampPerData;
    if (FNewDataPerTimestamp != -1)
        FDataPerTimestamp = FNewDataPerTimestamp;
    if (FNewInterval != 0)
        FInterval = FNewInterval;
    if (FNewRate != 255)
        FRate = FNewRate;
    FNewTimestampPerData = -1;
    FNewDataPerTimestamp = -1;
    FNewInterval = 0;
    FNewRate = 255;
    // The cycle lasts no longer than the 100 ms between time stamps: 20 ms waits 20, 1000 ms waits
    // 100.
    FnextWaitMs = static_cast<std::uint32_t>(std::min(FInterval, 100));
}

void TOVN_SimulThread::SetRate(std::uint8_t intervalIndex)
{
    Log(FDevice.LogId, "TOVN_SimulThread.SetRate: " + std::to_string(intervalIndex));
    if (intervalIndex >= CRateMs.size()) {
        LogError(FDevice.LogId, "TOVN_SimulThread.SetRate: no interval for index " + std::to_string(intervalIndex));
        return;
    }
    // Rate and interval are set under one lock; a cycle in between could otherwise adopt one
    // without the other.
    std::lock_guard<std::mutex> g(FLock);
    FNewRate = intervalIndex;
    SetIntervalLocked(CRateMs[intervalIndex]);
}

void TOVN_SimulThread::SetInterval(std::int32_t ms)
{
    std::lock_guard<std::mutex> g(FLock);
    SetIntervalLocked(ms);
}

// The caller holds FLock, which cannot be taken twice. Zero or negative values are refused before
// anything changes; zero would also divide by zero below.
void TOVN_SimulThread::SetIntervalLocked(std::int32_t ms)
{
    Log(FDevice.LogId, "TOVN_SimulThread.SetInterval: " + std::to_string(ms));
    if (ms <= 0) {
        LogError(FDevice.LogId, "TOVN_SimulThread.SetInterval: interval must be positive");
        return;
    }
    // The very first pace has no running one to switch from, so it needs no 7020 frame.
    FNewDo7020 = FInterval > 0;
    FNewInterval = ms;
    // 20 ms gives 5 data frames per time stamp, 500 ms gives 5 time stamps per data frame. The
    // ratio not in use is 0, and FTimestampPerData being 0 is what selects the branch in Cycle.
    if (ms < 100) {
        FNewDataPerTimestamp = 100 / ms;
        FNewTimestampPerData = 0;
    } else {
        FNewTimestampPerData = ms / 100;
        FNewDataPerTimestamp = 0;
    }
    // Asking for the running interval again also cancels a different one still pending. The 7020
    // frame follows at the next due time stamp all the same.
    if (FInterval <= 0 || ms == FInterval)
        TakePendingPace();
    Log(FDevice.LogId, "TOVN_SimulThread.SetInterval: Interval=" + StatusText());
}

void TOVN_SimulThread::SetMode(std::uint8_t mode)
{
    std::lock_guard<std::mutex> g(FLock);
    const std::uint8_t old = FMode;
    const bool oldDo7020 = FNewDo7020;
    // Set even if the mode is already running: the repeated command still gets its 7020 frame,
    // which also restarts the phases.
    FNewDo7020 = true;
    if (mode != FMode) {
        // An interval change waiting for the same switch keeps its own pace;
        // the running pace would not fit the new interval.
        if (FNewInterval == 0) {
            FNewTimestampPerData = FTimestampPerData;
            FNewDataPerTimestamp = FDataPerTimestamp;
        }
        FNewMode = mode;
    } else {
        // Back to the running mode before the switch: the last command holds.
        FNewMode = 255;
    }
    Log(FDevice.LogId, "TOVN_SimulThread.SetMode: old=" + std::to_string(old) + " new=" + std::to_string(FNewMode) +
                           ", Do7020=" + BoolText(oldDo7020) + ", new Do7020=" + BoolText(FNewDo7020));
}

std::uint8_t TOVN_SimulThread::GetMode() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FMode;
}

std::uint8_t TOVN_SimulThread::GetRate() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FRate;
}

std::int32_t TOVN_SimulThread::GetInterval() const
{
    std::lock_guard<std::mutex> g(FLock);
    return FInterval;
}

// Shows running/pending pairs. It reads without locking because its callers already hold FLock;
// taking it here would deadlock.
std::string TOVN_SimulThread::StatusText() const
{
    return std::to_string(FInterval) + "/" + std::to_string(FNewInterval) + ", Rate=" + std::to_string(FRate) + "/" +
           std::to_string(FNewRate) + ", Mode=" + std::to_string(FMode) + "/" + std::to_string(FNewMode) +
           ", Do7020=" + BoolText(FDo7020) + "/" + BoolText(FNewDo7020) +
           ", TimestampPerData=" + std::to_string(FTimestampPerData) + "/" + std::to_string(FNewTimestampPerData) +
           ", TimestampCounter=" + std::to_string(FTimestampCounter) +
           ", DataPerTimestamp=" + std::to_string(FDataPerTimestamp) + "/" + std::to_string(FNewDataPerTimestamp) +
           ", DataCounter=" + std::to_string(FDataCounter) + ", FnextWaitMs=" + std::to_string(FnextWaitMs);
}

// ---- Device ----

TOVN_SimulDevice::TOVN_SimulDevice(std::int32_t logId, std::int32_t index, TOVN_Event* receiveEvent,
                                   bool bufferOption)
    : TOVN_BaseDevice(logId, index, receiveEvent, bufferOption, OVN_Simul), CommandInterpreter(logId)
{
    SetDemoData(true);
    // Must precede BuildFrames, which copies the count for the frame generators.
    ChannelCount = 4;
    SerialNumberValue = SimulState().NextSimulSerial();
    Log(LogId, "TOVN_SimulDevice.Create SerialNumberValue=" + IntToHexText(SerialNumberValue, 8));
    BuildFrames();
}

// The thread holds a reference to this device, so it is joined before the members go.
TOVN_SimulDevice::~TOVN_SimulDevice() { TOVN_SimulDevice::ClosePort(); }

// Takes effect at the next OpenPort, since a running thread keeps the pacer it was given. A null
// pacer makes OpenPort create a clock pacer.
void TOVN_SimulDevice::SetPacer(std::shared_ptr<TOVN_SimulPacer> pacer)
{
    std::lock_guard<std::mutex> g(FThreadLock);
    FPacer = std::move(pacer);
}

void TOVN_SimulDevice::CheckDeviceClosed()
{
    if (PortOpened)
        return;
    SetError(OVN_DeviceNotConnected, CClosedText);
    Log(LogId, std::string("TOVN_SimulDevice.CheckDeviceClosed: ") + CClosedText);
}

void TOVN_SimulDevice::ClosePort()
{
    // Held while joining: an OpenPort meanwhile must not start a second thread
    // beside the one that is still ending. The thread never takes this lock.
    std::lock_guard<std::mutex> g(FThreadLock);
    if (PortOpened)
        Log(LogId, "TOVN_SimulDevice.ClosePort");
    if (FThread) {
        FThread->Terminate();
        FThread.reset();
    }
    PortOpened = false;
}

bool TOVN_SimulDevice::OpenPort(std::string& errorText)
{
    errorText.clear();
    std::lock_guard<std::mutex> g(FThreadLock);
    if (PortOpened)
        return true;
    // Cleared before the thread starts, because the thread adds to the phases without a lock.
    ResetAccumulators();
    Log(LogId, "TOVN_SimulDevice.OpenPort");
    std::shared_ptr<TOVN_SimulPacer> pacer = FPacer ? FPacer : std::make_shared<TOVN_SimulClockPacer>();
    auto thread = std::make_unique<TOVN_SimulThread>(*this, std::move(pacer));
    // On failure FThread stays empty and PortOpened false, so commands are still refused and a
    // later OpenPort can try again.
    if (!thread->Start()) {
        errorText = "TOVN_SimulDevice.OpenPort: thread not started";
        SetError(OVN_System_Err, errorText);
        return false;
    }
    FThread = std::move(thread);
    // A write refused while closed must not read as a failure of the new connection.
    ClearError();
    RestartStatistics();
    PortOpened = true;
    return true;
}

bool TOVN_SimulDevice::DeviceWrite(const std::string& cmd)
{
    // Keeps ClosePort from destroying the thread while a command is being passed to it.
    std::lock_guard<std::mutex> g(FThreadLock);
    if (!FThread) {
        SetError(OVN_DeviceNotConnected, CClosedText);
        LogError(LogId, "TOVN_SimulDevice.DeviceWrite: no thread");
        return false;
    }
    const std::string hex = CommandToHex(cmd);
    Log(LogId, "TOVN_SimulDevice.DeviceWrite " + hex);
    TOVN_CommandInterpreter& ci = CommandInterpreter;
    if (!ci.CheckCommand(cmd)) {
        SetError(ci.ErrorCode, ci.ErrorText);
        LogError(LogId, "TOVN_SimulDevice.DeviceWrite: " + ci.ErrorText);
        return false;
    }
    Log(LogId, "{" + hex + "}");
    if (LogId >= 0)
        Log(LogId + 1, "{" + hex + "}");

    if (ci.TakeWriteFlash()) {
        const std::uint16_t offset = ci.FlashWriteOffset;
        // Written before the block is marked, so that the frame answering it reads the new bytes.
        SimulState().WriteFlash(offset, ci.GetFlashWriteData());
        const std::size_t block = offset / TOVN_SimulState::FlashBlockSize;
        // A write that starts on a block boundary is reported back by a later data cycle. Offset
        // 256 is block 2 and sets bit 1; offset 300 changes the image but marks nothing. Block 0
        // has its own flag because it is sent under another code.
        if (offset % TOVN_SimulState::FlashBlockSize == 0) {
            if (block == 0)
                PendingBlock0 = true;
            else if (block <= 4)
                PendingBlocks.fetch_or(static_cast<std::uint8_t>(1u << (block - 1)));
        }
        return true;
    }
    if (ci.TakePhaseReset()) {
        SetError(OVN_CmdIgnored, "Unsupported command " + hex);
        return false;
    }
    if (ci.TakeIntervalChanged()) {
        FThread->SetRate(ci.IntervalIndex);
        return true;
    }
    if (ci.TakeChannelsChanged()) {
        ChannelCount = std::clamp<std::int32_t>(ci.ChannelCount, 1, MaxChannels);
        BuildFrames();
        return true;
    }
    if (ci.TakeModeChanged()) {
        // Refused before it reaches the thread, which keeps its running mode.
        if (ci.Mode == CRawDataMode) {
            SetError(OVN_CmdIgnored, "Unsupported command mode raw data");
            return false;
        }
        FThread->SetMode(ci.Mode);
        return true;
    }
    if (ci.TakeScramblerChanged())
        Scrambler = ci.Scrambler.load();
    // Version, re-synchronisation and flash reads stay with the interpreter
    // until the next data cycle answers them.
    return true;
}

// Copies the channel count and version text under FFrameLock, so GenerateData reads a matching
// pair while commands change ChannelCount. The demo switch is read first, so the two locks are not
// nested.
void TOVN_SimulDevice::BuildFrames()
{
    const bool ivc = SimulState().DemoIVC();
    std::lock_guard<std::mutex> g(FFrameLock);
    FFrameChannels = std::clamp<std::int32_t>(ChannelCount, 1, MaxChannels);
    FVersionText = ivc ? CVersionTextIVC : CVersionText;
}

// Called in OpenPort before the thread starts and in Generate7020 on the thread itself, which is
// why it takes no lock.
void TOVN_SimulDevice::ResetAccumulators() { FPhase.fill(0.0); }

// Each time stamp stands for 100 ms: count 123 is 12300. The product is formed in 64 bits, as 32
// would overflow after about 50 days.
std::int64_t TOVN_SimulDevice::GetDeviceMs() const { return std::int64_t{TimeStampCounter} * 100; }

void TOVN_SimulDevice::WriteFrame(const std::string& frame, const char* generator, bool values)
{
    if (LowLevelLog)
        Log(LogId, std::string("TOVN_SimulDevice.") + generator + " " + BufferToHex(frame));
    if (LogId >= 0)
        Log(LogId + 1, values ? DataReportToText(frame) : ReportToText(frame));
    // Accepted frames alone count towards the total. Each one also clears FFrameLost, so the next
    // run of losses is logged again.
    if (ReceiveBuffer->WriteString(frame)) {
        AddTotalBytes(static_cast<std::int64_t>(frame.size()));
        FFrameLost = false;
        return;
    }
    // A ring that nobody reads stays full: one line per run of lost frames.
    if (!FFrameLost)
        LogError(LogId, std::string("TOVN_SimulDevice.") + generator + ": receive buffer full, frame lost");
    FFrameLost = true;
}

void TOVN_SimulDevice::GenerateTimeStamp()
{
    const std::uint32_t n = ++TimeStampCounter;
    WriteFrame(StatusFrame(0x7016, LongToBytesBE(n)), "GenerateTimeStamp", false);
    // Stamps 5, 15, 25 and so on bring an IVC frame, one for every ten.
    if (SimulState().DemoIVC() && n % 10 == 5)
        GenerateIVC();
}

void TOVN_SimulDevice::GenerateIVC()
{
    std::int32_t n;
    {
        std::lock_guard<std::mutex> g(FFrameLock);
        n = FFrameChannels;
    }
    std::string frame = FrameHead(true, '\x79', '\x00', static_cast<std::size_t>(n));
    for (std::int32_t d = 0; d < n; ++d) {
        const TChannelParams& p = ChannelParams[static_cast<std::size_t>(d)];
        AppendDouble(frame, p.IntervalValue + SimulState().Gauss(p.IntervalNoise));
    }
    WriteFrame(frame, "GenerateIVC", true);
}

// Flips bit 0 on each call, bit 2 on every second and bit 5 on every fifth. From count and state 0
// the states run 01, 04, 05, 00, 21. The payload is a space and eight hex digits.
void TOVN_SimulDevice::GenerateDGX()
{
    const std::uint32_t count = ++DGXCounter;
    std::uint32_t state = DGXState ^ 0x01u;
    if (count % 2 == 0)
        state ^= 0x04u;
    if (count % 5 == 0)
        state ^= 0x20u;
    DGXState = state;
    WriteFrame(StatusFrame(0x7100, " " + IntToHexText(static_cast<std::int32_t>(state), 8)), "GenerateDGX", false);
}

void TOVN_SimulDevice::Generate7020(std::uint8_t mode, std::uint8_t rate)
{
    // Mode and rate share a byte, mode in the upper half: mode 2 with rate 9 gives 0x29. Value
    // frames carry the same two bytes.
    const std::string header{static_cast<char>(mode * 16 + rate), static_cast<char>(Scrambler * 16)};
    WriteFrame(StatusFrame(0x7020, header), "Generate7020", false);
    ResetAccumulators();
}

// Block 3 covers bytes 384 to 511. Blocks 1 to 4 share code 0x7902 and the frame does not carry
// the block number.
void TOVN_SimulDevice::WriteFlashBlock(std::uint8_t block)
{
    const std::string bytes =
        SimulState().ReadFlash(block * TOVN_SimulState::FlashBlockSize, TOVN_SimulState::FlashBlockSize);
    WriteFrame(StatusFrame(block == 0 ? 0x7901 : 0x7902, bytes), "GenerateData", false);
}

// Runs on the thread under Cycle's lock. Waiting requests are answered first, so their frames
// precede this cycle's values.
void TOVN_SimulDevice::GenerateData(std::uint8_t mode, std::uint8_t rate, std::int32_t intervalMs)
{
    TOVN_CommandInterpreter& ci = CommandInterpreter;
    std::string version;
    std::int32_t n;
    {
        std::lock_guard<std::mutex> g(FFrameLock);
        version = FVersionText;
        n = FFrameChannels;
    }
    if (ci.TakeVersionRequest())
        WriteFrame(StatusFrame(0x7001, version), "GenerateData", false);
    if (ci.TakeReSyncRequest())
        WriteFrame(StatusFrame(0x7F51, CReSyncText), "GenerateData", false);
    // Both flags are taken before they are tested; testing them directly in the || could leave the
    // second one set and send block 0 again next cycle.
    const bool readFirst = ci.TakeReadFlash();
    const bool written0 = PendingBlock0.exchange(false);
    if (readFirst || written0)
        WriteFlashBlock(0);
    // Kept in a member because written blocks may hold it back for several cycles. A newer request
    // replaces one still waiting.
    if (ci.TakeReadFlashBlock())
        FReadBlockRequest = ci.FlashBlock;
    const std::uint8_t written = PendingBlocks;
    if (written != 0) {
        // Written blocks go first; a read request waits for the next cycle
        // rather than going unanswered.
        const auto bit = static_cast<std::uint8_t>(std::countr_zero(written));
        // Clears this bit alone, keeping blocks marked meanwhile by DeviceWrite. It is cleared
        // before the flash is read, so a write that comes later marks the block again and is sent
        // too.
        PendingBlocks.fetch_and(static_cast<std::uint8_t>(~(1u << bit)));
        WriteFlashBlock(static_cast<std::uint8_t>(bit + 1));
    } else if (FReadBlockRequest != 0) {
        // Numbers outside 2 to 4 are answered with block 1; 0 means no request is waiting.
        const std::uint8_t block = FReadBlockRequest >= 2 && FReadBlockRequest <= 4 ? FReadBlockRequest : 1;
        FReadBlockRequest = 0;
        WriteFlashBlock(block);
    }
    if (SimulState().DemoDGX())
        GenerateDGX();

    std::string frame = FrameHead(true, static_cast<char>(mode * 16 + rate), static_cast<char>(Scrambler * 16),
                                  static_cast<std::size_t>(n));
    for (std::int32_t d = 0; d < n; ++d) {
        const TChannelParams& p = ChannelParams[static_cast<std::size_t>(d)];
        double value = 0.0;
        // Modes 0 and 1 add up phase, 2 and 3 give the momentary frequency. Without noise, a
        // nominal 5000 at 20 ms adds 100 per frame to the phase, while the frequency value is 5.
        // In modes 4 and 5 channel 0 is the reference at zero and the others carry noise around
        // it. Any other mode sends zeros, so the frame still holds the n values its head
        // announces.
        switch (mode) {
        case 0:
        case 1:
            FPhase[static_cast<std::size_t>(d)] +=
                intervalMs * ((p.NominalFrequency + SimulState().Gauss(p.FrequencyNoise)) / 1000.0);
            value = FPhase[static_cast<std::size_t>(d)];
            break;
        case 2:
        case 3:
            value = (p.NominalFrequency + SimulState().Gauss(p.FrequencyNoise)) / 1000.0;
            break;
        case 4:
        case 5:
            value = d == 0 ? 0.0 : SimulState().Gauss(p.FrequencyNoise);
            break;
        default:
            break;
        }
        AppendDouble(frame, value);
    }
    WriteFrame(frame, "GenerateData", true);
}
