/*
 * Reads and writes a device's configuration on a worker thread and turns values into command bytes
 * and back. Each TConfigThread runs one task: it sends commands through the Multi_ calls, polls
 * for replies until an answer, an error, a stop or the time limit, and gathers the results in
 * FJob.FlashVars, Data and FBlock. Progress goes to the dialog as posted calls that the worker
 * waits for, and the task ends with SyncDone handing over a copy of the results. A stop ends polls
 * and dialog waits early. TUsbResetWait follows a USB device through one detach and attach.
 */
#include "config/ConfigDevice.h"
#include "config/ConfigDeviceLog.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "core/App_CommonTypes.h"
#include "core/LogUnit.h"
#include "core/OVN_PhaseValue.h"
#include "core/OVN_TransferUtils.h"
#include "core/OVN_Utils.h"
#include "core/QTR_DebugConf.h"
#include "core/QTR_Messages.h"
#include "core/QTR_Network.h"
#include "protocol/OVN_Commands.h"
#include "sessions/MultiSource.h"

using config_device::Log;
using config_device::LogError;

namespace {

const std::string CPhaseLine(50, '*');

constexpr std::uint32_t CFlashAddressBytes = 0x0007F000;
constexpr std::size_t CNickNameBytes = 40;
// ReadStatus accepts a reply of exactly this length; any other length counts as a failed read.
constexpr std::size_t CUsersReplyBytes = 16;
// The limits and pauses below fit the progress bars: 5000 ms / 10 ms gives the 500 steps of
// ReadFlashCF, 1000 ms / 100 ms the 10 steps of ReadStatus. Change ProgressMax there together with
// these values.
constexpr std::uint32_t CConfigReplyLimitMs = 5000;
constexpr std::uint32_t CConfigPollMs = 10;
constexpr std::uint32_t CUsersReplyLimitMs = 1000;
constexpr std::uint32_t CUsersPollMs = 100;

std::string Bytes(std::initializer_list<std::uint8_t> bytes) {
    std::string s;
    for (std::uint8_t b : bytes)
        s.push_back(static_cast<char>(b));
    return s;
}

// Least significant byte first, as the NVS items travel.
std::string LittleEndian(std::int32_t value) {
    // The unsigned copy makes the shifts well defined for negative values. 400 = 0x00000190
    // becomes 90 01 00 00, and -1 becomes four FF bytes.
    const auto v = static_cast<std::uint32_t>(value);
    return Bytes({static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                  static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)});
}

std::int32_t FromLittleEndian(const std::string& bytes) {
    std::uint32_t v = 0;
    // Fewer than four bytes leave the high bytes zero and raise no error, so the callers check for
    // a length of 4 first. The inner cast to an unsigned byte matters: a plain char 0x80 may be
    // negative and would then set all the higher bits as well.
    for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i)
        v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << (8 * i);
    return static_cast<std::int32_t>(v);
}

std::array<std::uint8_t, 4> BigEndianBytes(std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// Value and Bytes hold the same number twice and have to change together. The bytes run opposite
// to the NVS order: 400 is stored as 00 00 01 90.
void SetLong(TFlashLong& item, std::int32_t value) {
    item.Value = value;
    item.Bytes = BigEndianBytes(value);
}

// An address item holds the first number in its lowest byte; its block bytes
// are the four numbers in order.
void SetAddress(TFlashIPv4& item, std::int32_t value) {
    // The value 0x04030201 gives the item bytes 1, 2, 3, 4. A value of -1, all bits set, gets an
    // empty text instead of an address, while its bytes still become four times FF.
    item.Value = value;
    item.Text = value == -1 ? std::string() : AddrToIPv4(static_cast<std::uint32_t>(value));
    const std::string bytes = LittleEndian(value);
    for (std::size_t i = 0; i < 4; ++i)
        item.Bytes[i] = static_cast<std::uint8_t>(bytes[i]);
}

// Text of a zero-terminated buffer.
std::string UpToZero(const std::string& buffer) {
    // Without a zero byte find returns npos, and substr then yields the whole buffer.
    return buffer.substr(0, buffer.find('\0'));
}

std::string ReadFailText(TConfigResult result) {
    return result == TConfigResult::ReadError ? "Read error" : "Timeout";
}

std::string Hex8(std::int32_t value) {
    return IntToHexText(value, 8);
}

// Late replies a drain takes at most: the tools ring holds 4096 bytes.
constexpr int CDrainReads = 32;

// One NVS write of a PHM2 and the change bit that asks for it.
struct TEspWrite {
    std::uint16_t Bit;
    std::string Command;
};

// The NVS writes in the order they go out; the host name last.
std::vector<TEspWrite> EspWrites(const TOVN_FlashVariables& vars) {
    // The NVS keeps an empty host name as one zero byte.
    const std::string hostName = vars.NickName.empty() ? std::string(1, '\0') : vars.NickName;
    // Change bit and item number do not run in parallel: 0x0080 asks for item 6 and 0x0040 for
    // item 7, so keep the pairs as they are. All commands are built whether their bit is set or
    // not; the callers pick them by ChangeFlags. Integer items 0, 1 and 8 are read from the device
    // but have no write here.
    return {{0x0004, NVSWriteIntegerCommand(2, vars.IPAddress.Value)},
            {0x0008, NVSWriteIntegerCommand(3, vars.SubnetMask.Value)},
            {0x0010, NVSWriteIntegerCommand(4, vars.Gateway.Value)},
            {0x0020, NVSWriteIntegerCommand(5, vars.HardFeature32)},
            {0x0080, NVSWriteIntegerCommand(6, vars.CANTxID.Value)},
            {0x0040, NVSWriteIntegerCommand(7, vars.CANRxID.Value)},
            {0x0800, NVSWriteIntegerCommand(9, static_cast<std::int32_t>(vars.BaudRate100))},
            {0x2000, NVSWriteIntegerCommand(10, vars.PPIWord)},
            {0x0100, NVSWriteStringCommand(0, hostName)}};
}

// PHM2 firmware above 1.13 without "E1" in its version text is reset with "Q".
bool ResetWithQ(const TConfigJob& job) {
    // The version number is the version times 100: 1.13 is 113, so 114 is the first that can take
    // "Q". An "E1" anywhere in the version text keeps the other reset, whatever the number.
    return job.IsPHM2 && job.FirmwareVersion > 113 && job.VersionText.find("E1") == std::string::npos;
}

TOVN_DeviceType DeviceTypeOf(std::int32_t connectionType) {
    switch (connectionType) {
    case ctSerial:
        return OVN_Serial;
    case ctNetwork:
        return OVN_Remote;
    // WriteFlash turns away everything but USB, serial and network before it comes here, so in a
    // write this branch stands for USB.
    default:
        return OVN_HID;
    }
}

} // namespace

// ---------------------------------------------------------------- names

std::string ConfigTaskToStr(std::int32_t task) {
    static const std::array<const char*, 3> names = {"ReadConfig", "GetConnected", "WriteConfig"};
    // Both bounds are checked before the value becomes an index, so -1 or 3 gives "unknown -1" or
    // "unknown 3". A new task needs its name at the position of its number.
    if (task >= 0 && task < static_cast<std::int32_t>(names.size()))
        return names[static_cast<std::size_t>(task)];
    return "unknown " + std::to_string(task);
}

std::string ConfigResultToStr(std::int32_t result) {
    static const std::array<const char*, 10> names = {
        "NoErr",      "Error",   "NotSupported", "OpenError",     "ReadError",
        "WriteError", "Timeout", "ResetFailed",  "HardwareFault", "LibraryException"};
    if (result >= 0 && result < static_cast<std::int32_t>(names.size()))
        return names[static_cast<std::size_t>(result)];
    return "unknown " + std::to_string(result);
}

std::string ConfigResultToStr(TConfigResult result) {
    return ConfigResultToStr(static_cast<std::int32_t>(result));
}

std::string ConfigStateToStr(std::int32_t state) {
    static const std::array<const char*, 3> names = {"Init", "Started", "Finished"};
    if (state >= 0 && state < static_cast<std::int32_t>(names.size()))
        return names[static_cast<std::size_t>(state)];
    return "unknown " + std::to_string(state);
}

// ---------------------------------------------------------------- commands

std::string ConfigReadUsersCommand() {
    // The command builders in this group all begin with 0x85; the bytes after it tell the commands
    // apart.
    return Bytes({0x85, 0x42, 0x01});
}

std::string ConfigLoginCommand(const std::string& loginText) {
    return Bytes({0x85, 0x12}) + loginText;
}

std::string ConfigReadFlashCommand(std::uint8_t length) {
    // The length travels as a single byte, so one read can ask for 255 bytes at most.
    return Bytes({0x85, 0x40}) + LongToBytesBE(CFlashAddressBytes) +
           std::string(1, static_cast<char>(length));
}

std::string ConfigWriteFlashCommand(const std::string& block) {
    return Bytes({0x85, 0x22}) + block;
}

std::string NVSReadIntegerCommand(std::uint8_t item) {
    return Bytes({0x85, 0x45, 0x69, item});
}

std::string NVSReadStringCommand(std::uint8_t item) {
    return Bytes({0x85, 0x45, 0x73, item});
}

std::string NVSWriteIntegerCommand(std::uint8_t item, std::int32_t value) {
    // Four value bytes always follow the item number: item 9 with the value 400 goes out as 85 25
    // 69 09 90 01 00 00.
    return Bytes({0x85, 0x25, 0x69, item}) + LittleEndian(value);
}

std::string NVSWriteStringCommand(std::uint8_t item, const std::string& value) {
    // The text is appended as it is, with neither length nor terminator. An empty value would
    // leave a command without data, which is why EspWrites passes one zero byte for an empty host
    // name.
    return Bytes({0x85, 0x25, 0x73, item}) + value;
}

std::string ConfigResetCommand(bool variantQ) {
    return Bytes({0x85, static_cast<std::uint8_t>(variantQ ? 0x51 : 0x50)});
}

// ---------------------------------------------------------------- record and addresses

std::string FlashNickName(const std::string& name) {
    // The result is always exactly 40 bytes, so the fields behind the name in the block keep their
    // place. An empty name is all FF, without a zero byte.
    if (name.empty()) return std::string(CNickNameBytes, '\xFF');
    // A name of 40 or more bytes fills the field and gets no terminator, so a reader has to stop
    // at the field's end too.
    if (name.size() >= CNickNameBytes) return name.substr(0, CNickNameBytes);
    std::string padded = name;
    // "ABC" becomes its three letters, one zero and 36 times FF. A name of 39 bytes gets the zero
    // and no filler; a name that already ends in zero gets no second one.
    if (padded.back() != '\0') padded.push_back('\0');
    padded.resize(CNickNameBytes, '\xFF');
    return padded;
}

void StoreNVSInteger(TOVN_FlashVariables& vars, std::uint8_t item, std::int32_t value) {
    switch (item) {
    case 0:
        SetLong(vars.Value48, value);
        break;
    case 1:
        SetLong(vars.Value76, value);
        break;
    case 2:
        SetAddress(vars.IPAddress, value);
        break;
    case 3:
        SetAddress(vars.SubnetMask, value);
        break;
    case 4:
        SetAddress(vars.Gateway, value);
        break;
    case 5: {
        // All 32 bits are kept because EspWrites sends the whole value back. HardwareType takes
        // only the low 16 bits, high byte first: 0x00020103 gives the word 0x0103 and the bytes 01
        // 03.
        vars.HardFeature32 = value;
        const auto word = static_cast<std::uint16_t>(value & 0xFFFF);
        vars.HardwareType.Value = word;
        vars.HardwareType.Bytes = {static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
        break;
    }
    case 6:
        SetLong(vars.CANTxID, value);
        break;
    case 7:
        SetLong(vars.CANRxID, value);
        break;
    case 8:
        vars.ModuleItem8 = value;
        break;
    case 9:
        vars.BaudRate100 = static_cast<std::uint32_t>(value);
        break;
    case 10:
        vars.PPIWord = value;
        break;
    // An unknown item number changes nothing in the record and is not reported.
    default:
        break;
    }
}

std::string NetworkAddressOf(const std::string& openString, std::string& hostName) {
    hostName.clear();
    std::string s = openString;
    // The order of the cuts matters. "HOST:/cnt:5000 USERID=ab" loses its user part, then the
    // prefix, then the port, which leaves "cnt". Looking for the port's colon first would find the
    // one in "HOST:/" and leave only "HOST".
    const std::size_t user = s.find(" USERID=");
    if (user != std::string::npos) s.erase(user);
    const bool byName = s.rfind("HOST:/", 0) == 0;
    if (byName) s.erase(0, 6);
    const std::size_t port = s.find(':');
    if (port != std::string::npos) s.erase(port);
    s = Trim(s);
    // hostName is filled only for the "HOST:/" form; for a plain address it stays empty, which
    // tells the caller which form it was.
    if (byName) hostName = s;
    return s;
}

// ---------------------------------------------------------------- clock and USB wait

namespace {

class TSystemConfigClock : public IConfigClock {
public:
    std::uint64_t NowMs() override { return GetTickMs(); }
    void Sleep(std::uint32_t ms, const std::atomic<bool>& stop) override {
        // In short slices, so that a stop is seen soon even in a long pause.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!stop) {
            // The steady clock is not moved by changes of the system time. The last slice is cut
            // to what is left: 50 ms are slept as 20, 20 and 10.
            const auto now = std::chrono::steady_clock::now();
            if (now >= end) return;
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(20)));
        }
    }
    TOVN_WaitResult WaitFor(TOVN_Event& event, std::uint32_t ms) override { return event.WaitFor(ms); }
};

std::string VidPid(std::uint16_t vid, std::uint16_t pid) {
    return "VID=" + IntToHexText(vid, 4) + " PID=" + IntToHexText(pid, 4);
}

} // namespace

IConfigClock& SystemConfigClock() {
    // Made at the first call; the language makes this initialisation safe when several threads
    // arrive at once.
    static TSystemConfigClock clock;
    return clock;
}

void TUsbResetWait::Begin() {
    // The event is cleared before the state is armed. The other way round, a quick detach and
    // attach could set the event in between, and the reset would wipe it out.
    waitEvent.ResetEvent();
    waitState = waitDetachAttach;
}

bool TUsbResetWait::UsbDetached(std::uint16_t vid, std::uint16_t pid) {
    Log("TFormConfigDevice.UsbDetached: " + VidPid(vid, pid));
    TUsbWaitState state = waitDetachAttach;
    // Only the first detach after Begin moves the state on, and only that one returns true. The
    // exchange is atomic, so two notices cannot both succeed; when it fails, state holds the value
    // actually found, which the message below reports.
    if (waitState.compare_exchange_strong(state, waitDetachedAttach)) return true;
    if (state != waitNone)
        Log("TFormConfigDevice.USBDetached: unexpected detach of actual usb device, state=" +
            std::to_string(state));
    return false;
}

void TUsbResetWait::UsbAttached(std::uint16_t vid, std::uint16_t pid) {
    Log("TFormConfigDevice.UsbAttached: " + VidPid(vid, pid));
    TUsbWaitState state = waitDetachedAttach;
    // An attach counts only after a detach was seen. The device still being present right after
    // the reset command therefore does not end the wait.
    if (waitState.compare_exchange_strong(state, waitAttached)) {
        // Set after the state has changed, so whoever the event wakes finds waitAttached.
        waitEvent.SetEvent();
        return;
    }
    if (state != waitNone)
        Log("TFormConfigDevice.USBAttached: unexpected waitState: " + std::to_string(state));
}

// ---------------------------------------------------------------- worker

struct TConfigThread::TSyncChannel {
    // Lock guards the other fields. Posted is the last ticket given out, Done the highest ticket
    // whose call has run, and a waiter is released once Done reaches its ticket or Stop is set.
    // The posted calls share ownership of the channel, so it stays valid for a call that runs
    // after the worker object is gone.
    std::mutex Lock;
    std::condition_variable Changed;
    std::uint64_t Posted = 0;
    std::uint64_t Done = 0;
    bool Stop = false;
};

TConfigThread::TConfigThread(IConfigDialog& form, TConfigJob job, TUsbResetWait& usbWait, IConfigClock& clock,
                             TNetSystem* net)
    : Task(job.Task), Form(form), FJob(std::move(job)), FUsbWait(usbWait), FClock(clock), FNet(net),
      FChannel(std::make_shared<TSyncChannel>()) {
    // Started in the body, after the initialiser list, because Execute uses the job, the form and
    // the channel at once.
    FThread = std::thread([this] { Execute(); });
}

TConfigThread::~TConfigThread() {
    // The stop has to come before the join: the worker may be waiting for a dialog call that the
    // joining thread itself would have to run.
    Terminate();
    if (FThread.joinable()) FThread.join();
}

void TConfigThread::Terminate() {
    // FStop ends polls and pauses; the channel's Stop ends waits for the dialog. Stop is set under
    // the lock, since a waiter that had just tested it and was about to sleep would otherwise miss
    // the notification.
    FStop = true;
    {
        std::lock_guard<std::mutex> g(FChannel->Lock);
        FChannel->Stop = true;
    }
    FChannel->Changed.notify_all();
}

void TConfigThread::Execute() {
    State = TConfigThreadState::Started;
    const std::string head = "TConfigThread.Execute: " + ConfigTaskToStr(Task) + " State=";
    Log(head + ConfigStateToStr(static_cast<std::int32_t>(State.load())));
    try {
        RunTask();
    } catch (const std::exception& e) {
        TDebugConf::DebugLogException("TConfigThread.Execute " + ConfigTaskToStr(Task) + " failed", e);
        ResultCode = TConfigResult::LibraryException;
    } catch (...) {
        LogError("TConfigThread.Execute " + ConfigTaskToStr(Task) + " failed: unknown exception");
        ResultCode = TConfigResult::LibraryException;
    }
    // A write that broke off leaves the device closed, as every failed write does.
    if (Task == tt_writeConfig && ResultCode == TConfigResult::LibraryException) {
        // A second exception is caught here, so that the lines below still run: the login text is
        // wiped and the dialog gets its done call.
        try {
            CloseDevice();
        } catch (...) {
            LogError("TConfigThread.Execute: closing after the failure failed");
        }
    }
    // Overwritten before clear, because clear only sets the length to zero and leaves the
    // characters in the buffer.
    std::fill(FJob.LoginText.begin(), FJob.LoginText.end(), '\0');
    FJob.LoginText.clear();
    // Set before SyncDone, so the dialog already finds the thread finished while it handles the
    // done call.
    State = TConfigThreadState::Finished;
    SyncDone();
    Log(head + ConfigStateToStr(static_cast<std::int32_t>(State.load())) +
        " Result=" + ConfigResultToStr(ResultCode));
}

void TConfigThread::RunTask() {
    switch (Task) {
    case tt_readConfig:
        // Three ways to read: a device that is no PHM2 sends one flash block, a PHM2 from 1.09 on
        // gets all its integer requests at once, and an older one is asked item by item.
        if (!FJob.IsPHM2)
            ReadFlashCF();
        else if (FJob.FirmwareVersion >= 109)
            ReadFlashESP();
        else
            ReadFlashESPAlt();
        break;
    case tt_getConected:
        ReadStatus();
        break;
    case tt_writeConfig:
        WriteFlash();
        break;
    }
    if (FStop && Task != tt_writeConfig) Log("TConfigThread.Execute: " + ConfigTaskToStr(Task) + " stopped");
}

TConfigThread::TSynced TConfigThread::Synchronise(std::function<void(IConfigDialog&)> call) {
    const std::shared_ptr<TSyncChannel> channel = FChannel;
    std::uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> g(channel->Lock);
        // After a stop nothing more is posted and the caller returns at once. A write in progress
        // thus goes on without its progress display instead of hanging on it.
        if (channel->Stop) return TSynced::NotPosted;
        ticket = ++channel->Posted;
    }
    IConfigDialog* form = &Form;
    // The call owns copies of what it shows: it may run after the worker has gone.
    Form.Post([channel, form, call = std::move(call), ticket] {
        call(*form);
        {
            std::lock_guard<std::mutex> g(channel->Lock);
            channel->Done = std::max(channel->Done, ticket);
        }
        channel->Changed.notify_all();
    });
    std::unique_lock<std::mutex> l(channel->Lock);
    // Without the Stop condition the worker and a GUI thread joining it in the destructor would
    // wait for each other for ever.
    channel->Changed.wait(l, [&] { return channel->Done >= ticket || channel->Stop; });
    // Done is looked at first, so a call that did run is reported as done even when a stop came at
    // the same time. Abandoned means the call is queued and may still run later.
    return channel->Done >= ticket ? TSynced::Done : TSynced::Abandoned;
}

void TConfigThread::SyncStartPhase() {
    Log(CPhaseLine);
    // Text and ProgressMax are copied into the call, since the worker may change them once a stop
    // has ended its wait.
    Synchronise([text = Text, max = ProgressMax](IConfigDialog& f) { f.SyncStartPhase(text, max); });
}

void TConfigThread::SyncShowText() {
    Synchronise([text = Text](IConfigDialog& f) { f.SyncShowText(text); });
}

void TConfigThread::SyncStep() {
    Synchronise([](IConfigDialog& f) { f.SyncStep(); });
}

void TConfigThread::SyncResetProgress() {
    Synchronise([](IConfigDialog& f) { f.SyncResetProgress(); });
}

void TConfigThread::SyncShowError(const std::string& text) {
    Synchronise([text](IConfigDialog& f) { f.SyncShowError(text); });
}

void TConfigThread::SyncDone() {
    // Everything the dialog needs is copied into the outcome, so the call does not reach back into
    // the worker.
    TConfigOutcome outcome;
    outcome.Task = Task;
    outcome.ResultCode = ResultCode;
    outcome.Data = Data;
    outcome.FlashVars = FJob.FlashVars;
    outcome.Block = FBlock;
    outcome.NewIPAddress = FJob.NewIPAddress;
    outcome.Stopped = FStop;
    outcome.Written = FWritten;
    Log(CPhaseLine);
    // Only NotPosted leads to the second post below. An abandoned call is already in the queue,
    // and posting again would finish the dialog twice.
    if (Synchronise([outcome](IConfigDialog& f) { f.SyncDone(outcome); }) != TSynced::NotPosted) return;
    // Told to stop before: the dialog still gets its done call, without a wait for it.
    IConfigDialog* form = &Form;
    Form.Post([form, outcome] { form->SyncDone(outcome); });
}

bool TConfigThread::Pause(std::uint32_t ms) {
    if (FStop) return false;
    // The sleep gets the stop flag and may end early, so the flag is tested again: false means
    // stop, true that the task may go on.
    FClock.Sleep(ms, FStop);
    return !FStop;
}

std::uint64_t TConfigThread::Elapsed(std::uint64_t start) const {
    const std::uint64_t now = FClock.NowMs();
    // A clock that stepped back counts as no time passed; the unsigned difference would otherwise
    // be huge and end a poll at once.
    return now >= start ? now - start : 0;
}

// ---------------------------------------------------------------- device access

TConfigResult TConfigThread::SendCommand(const std::string& bytes, std::string& errorText) {
    Log("TFormConfigDevice.SendCommand " + CommandToHex(bytes));
    try {
        // The call gets a copy because it uses the buffer both ways: on failure the error text is
        // taken from it, up to the first zero.
        std::string buffer = bytes;
        const std::int32_t result = Multi_SetCommand(FJob.MultiID, buffer);
        if (result == msrOk) {
            errorText.clear();
            return TConfigResult::NoErr;
        }
        errorText = UpToZero(buffer);
        LogError("TFormConfigDevice.SendCommand failed(" + std::to_string(result) + "): " + errorText);
        return TConfigResult::WriteError;
    } catch (const std::exception& e) {
        errorText = ExceptionClassName(e) + ": " + e.what();
        LogError("TFormConfigDevice.SendCommand failed: " + errorText);
        return TConfigResult::LibraryException;
    }
}

void TConfigThread::ReadToolsData(std::uint8_t count, std::string& data, std::int32_t& code) {
    std::string buffer;
    code = Multi_GetToolsBytes(FJob.MultiID, count, buffer);
    data.clear();
    // Three cases: a negative code is an error whose text is in the buffer, zero means nothing has
    // arrived yet, and a positive code is the number of bytes. Data is filled in the last case
    // only, so an empty result has to be told apart by the code.
    if (code < 0) {
        const std::string error = UpToZero(buffer);
        LogError("TFormConfigDevice.ReadToolsData failed(" + std::to_string(code) + "): " + error);
        SyncShowError("Read failed: " + error);
    } else if (code > 0) {
        data = buffer.substr(0, static_cast<std::size_t>(code));
    }
}

void TConfigThread::ReadToolsString(std::string& text, std::int32_t& code, std::int32_t& length) {
    std::string buffer;
    code = Multi_GetToolsData(FJob.MultiID, buffer, length);
    // The text ends at the first zero and is cut to CMultiTextMax - 1 characters. An empty text
    // with a length above zero is thus possible and means an answer that holds no text.
    text = UpToZero(buffer).substr(0, CMultiTextMax - 1);
    if (code != msrOk) {
        LogError("TFormConfigDevice.ReadToolsString failed(" + std::to_string(code) + "): " + text);
        SyncShowError("Read failed: " + text);
        text.clear();
    }
}

bool TConfigThread::OpenDevice(std::string& errorText) {
    // A PHM2 on USB takes configuration commands in its measuring mode.
    const bool measuring = FJob.IsPHM2 && FJob.ConnectionType == ctUSB;
    std::string buffer = FJob.OpenString;
    const std::int32_t result = measuring ? Multi_OpenConnection(FJob.MultiID, buffer, true)
                                          : Multi_OpenConnectionTools(FJob.MultiID, buffer, true);
    Log(std::string("TFormConfigDevice.OpenDevice ") + (measuring ? "MeasureMode" : "ToolsMode") + " " +
        FJob.OpenString + " result=" + std::to_string(result));
    if (result == msrOk) {
        errorText.clear();
        return true;
    }
    errorText = UpToZero(buffer);
    return false;
}

void TConfigThread::CloseDevice() {
    Log("TFormConfigDevice.CloseDevice");
    Multi_CloseConnection(FJob.MultiID);
}

// ---------------------------------------------------------------- polling

void TConfigThread::DrainToolsRing(const std::string& step) {
    // Replies carry no item number that could be checked, so a late answer to an earlier request
    // would be taken for the answer to the next one. Call this before sending, never between a
    // request and its reply.
    std::string stale;
    for (int i = 0; i < CDrainReads; ++i) {
        std::string bytes;
        const std::int32_t n = Multi_GetToolsBytes(FJob.MultiID, 255, bytes);
        if (n <= 0) break;
        stale += bytes.substr(0, static_cast<std::size_t>(n));
    }
    if (!stale.empty())
        LogError("TFormConfigDevice." + step + ": " + std::to_string(stale.size()) +
                 " late reply bytes dropped: " + BufferToHex(stale));
}

TConfigThread::TPoll TConfigThread::PollToolsData(std::uint8_t count, std::uint32_t pauseMs,
                                                  std::uint32_t limitMs, bool stepEach, std::string& data,
                                                  std::int32_t& code) {
    const std::uint64_t start = FClock.NowMs();
    for (;;) {
        // The read comes before the time check, so there is at least one try unless a stop is
        // already set. Got covers errors and short replies too: callers have to check the size,
        // and on a mismatch ReplyResult derives the result from the code.
        if (FStop) return TPoll::Stopped;
        ReadToolsData(count, data, code);
        // An error will not mend itself within the limit.
        if (!data.empty() || code < 0) return TPoll::Got;
        if (stepEach) SyncStep();
        if (!Pause(pauseMs)) return TPoll::Stopped;
        // A try is still made when the elapsed time equals the limit.
        if (Elapsed(start) > limitMs) return TPoll::TimedOut;
    }
}

TConfigThread::TPoll TConfigThread::PollToolsString(std::uint32_t pauseMs, std::uint32_t limitMs,
                                                    std::string& text, std::int32_t& code,
                                                    std::int32_t& length) {
    const std::uint64_t start = FClock.NowMs();
    for (;;) {
        if (FStop) return TPoll::Stopped;
        ReadToolsString(text, code, length);
        // The length counts as well as the text: an empty host name kept as one zero byte gives an
        // empty text with a length above zero, and waiting on would turn that answer into a
        // timeout.
        if (code != msrOk || !text.empty() || length > 0) return TPoll::Got;
        if (!Pause(pauseMs)) return TPoll::Stopped;
        if (Elapsed(start) > limitMs) return TPoll::TimedOut;
    }
}

TConfigResult TConfigThread::ReplyResult(TPoll poll, std::int32_t code) const {
    if (poll == TPoll::Stopped) return TConfigResult::Error;
    // The code may also be a positive byte count: 7 bytes where 16 were expected is a ReadError.
    // Only a zero code, nothing received at all, is a Timeout.
    return code != 0 ? TConfigResult::ReadError : TConfigResult::Timeout;
}

void TConfigThread::LogReadFailure(const std::string& what, std::int32_t code, std::uint64_t start) {
    LogError(what + " errCode=" + std::to_string(code) +
             ", elapsedTicks=" + UIntToGroupedStr(Elapsed(start), '.'));
}

// ---------------------------------------------------------------- reading

void TConfigThread::ReadStatus() {
    Data.clear();
    ProgressMax = 10;
    Text = "Read user logins...";
    SyncStartPhase();
    DrainToolsRing("ReadStatus");
    std::string error;
    const TConfigResult sent = SendCommand(ConfigReadUsersCommand(), error);
    if (sent != TConfigResult::NoErr) {
        ResultCode = sent;
        return;
    }
    std::string reply;
    std::int32_t code = 0;
    const std::uint64_t start = FClock.NowMs();
    const TPoll poll = PollToolsData(CUsersReplyBytes, CUsersPollMs, CUsersReplyLimitMs, true, reply, code);
    if (poll == TPoll::Got && reply.size() == CUsersReplyBytes) {
        Data = reply;
        Log("TConfigThread.ReadStatus=" + BufferToHex(Data));
        Text = "Read user logins successful";
    } else {
        ResultCode = ReplyResult(poll, code);
        LogReadFailure("TConfigThread.ReadStatus failed: " + ConfigResultToStr(ResultCode), code, start);
        // After a stop the result stays Error and no failure text is prepared, since the user
        // ended the task and the read did not fail by itself.
        if (poll == TPoll::Stopped) return;
        Text = "Reading user logins failed: " + ReadFailText(ResultCode);
    }
    SyncShowText();
}

void TConfigThread::ReadFlashCF() {
    TOVN_FlashVariables& vars = FJob.FlashVars;
    // The same length is asked for in the command and demanded of the reply, so both follow the
    // block form chosen in vars.Extended.
    const std::uint8_t length = vars.Extended ? FlashBlockSizeExtended : FlashBlockSize;
    ProgressMax = 500;
    Text = "Reading configuration...";
    SyncStartPhase();
    DrainToolsRing("ReadFlashCF");
    std::string error;
    const TConfigResult sent = SendCommand(ConfigReadFlashCommand(length), error);
    if (sent != TConfigResult::NoErr) {
        ResultCode = sent;
        Text = "Reading configuration failed: " + ConfigResultToStr(sent);
        SyncShowText();
        return;
    }
    std::string block;
    std::int32_t code = 0;
    const std::uint64_t start = FClock.NowMs();
    const TPoll poll = PollToolsData(length, CConfigPollMs, CConfigReplyLimitMs, true, block, code);
    if (poll == TPoll::Got && block.size() == length) {
        Log("TFormConfigDevice.ReadFlashCF=" + BufferToHex(block));
        // Reading clears the record; the block form is the dialog's choice.
        const bool extended = vars.Extended;
        vars.ReadFromBlock(block);
        vars.Extended = extended;
        // The raw block is kept beside the decoded record and goes to the dialog with the outcome.
        // FlashBlockToWrite needs such a block to put back bytes that the record does not hold
        // faithfully.
        FBlock = block;
        Text = "Reading configuration successful";
        SyncShowText();
        return;
    }
    ResultCode = ReplyResult(poll, code);
    LogReadFailure("TFormConfigDevice.ReadFlashCF failed: length=" + std::to_string(block.size()), code,
                   start);
    if (poll == TPoll::Stopped) return;
    Text = "Reading configuration failed: " + ReadFailText(ResultCode);
    SyncShowText();
}

void TConfigThread::StoreItem(std::uint8_t item, std::int32_t value) {
    StoreNVSInteger(FJob.FlashVars, item, value);
    Log("TFormConfigDevice.NVS item " + std::to_string(item) + "=" + Hex8(value));
}

void TConfigThread::ReadFlashESP() {
    TOVN_FlashVariables& vars = FJob.FlashVars;
    ResultCode = TConfigResult::NoErr;
    // One step for each integer item and each of the two strings: items 0 and 2 to 10 make 10,
    // plus 2 is 12; the extended form adds item 1.
    ProgressMax = vars.Extended ? 13 : 12;
    Text = "Reading configuration...";
    SyncStartPhase();
    std::vector<std::uint8_t> items = {0};
    if (vars.Extended) items.push_back(1);
    for (std::uint8_t item = 2; item <= 10; ++item)
        items.push_back(item);

    // Every request first, so that the device answers them back to back.
    DrainToolsRing("ReadFlashESP");
    std::string error;
    for (std::uint8_t item : items) {
        const TConfigResult sent = SendCommand(NVSReadIntegerCommand(item), error);
        if (sent != TConfigResult::NoErr) {
            ResultCode = sent;
            break;
        }
    }
    // Item 1 is not requested in the short form, so its field gets -1 instead of a value left from
    // before.
    if (!vars.Extended) SetLong(vars.Value76, -1);
    if (ResultCode == TConfigResult::NoErr) {
        // The answers are matched to the items by order alone, so this loop has to run over the
        // same list as the requests. After one missing answer the following ones could no longer
        // be assigned, hence the break.
        for (std::uint8_t item : items) {
            std::string answer;
            std::int32_t code = 0;
            const std::uint64_t start = FClock.NowMs();
            const TPoll poll = PollToolsData(4, CConfigPollMs, CConfigReplyLimitMs, false, answer, code);
            if (poll != TPoll::Got || answer.size() != 4) {
                ResultCode = ReplyResult(poll, code);
                LogReadFailure(
                    "TFormConfigDevice.ReadFlashESP item " + std::to_string(item) + " failed:", code, start);
                break;
            }
            StoreItem(item, FromLittleEndian(answer));
            SyncStep();
        }
    }
    // Both strings are asked for; a string that does not come is no reason to
    // leave the other unread.
    bool stringsRead = ResultCode == TConfigResult::NoErr;
    for (std::uint8_t item = 0; item <= 1 && stringsRead; ++item) {
        std::string text;
        const TConfigResult read = NVSReadString(item, text);
        // A timeout is remembered in ResultCode but does not end the loop; other failures do. A
        // string that arrives later does not reset the result, so the task can end with Timeout
        // and still have read the other string.
        if (read == TConfigResult::Timeout) {
            // Without the text the reading goes on; the result tells.
            ResultCode = read;
            LogError("TFormConfigDevice.ReadFlashESP string " + std::to_string(item) + ": Timeout");
        } else if (read != TConfigResult::NoErr) {
            ResultCode = read;
            stringsRead = false;
            break;
        } else {
            (item == 0 ? vars.NickName : vars.StoredHostName) = text;
            Log("TFormConfigDevice.NVS string " + std::to_string(item) + "=" + text);
        }
        SyncStep();
    }
    // The record is marked valid even if a string timed out, because all the integer items are in.
    // The success text needs a clean result as well.
    if (stringsRead) {
        vars.Valid = true;
        if (ResultCode == TConfigResult::NoErr) {
            Text = "Reading configuration successful";
            SyncShowText();
        }
    }
    if (ResultCode != TConfigResult::NoErr && !FStop) {
        Text = "Reading configuration failed";
        SyncShowText();
    }
}

TConfigResult TConfigThread::NVSReadInteger(std::uint8_t item, std::int32_t& value) {
    // Callers see -1 whenever the read fails, never a leftover value.
    value = -1;
    DrainToolsRing("NVSReadInteger " + std::to_string(item));
    std::string error;
    const TConfigResult sent = SendCommand(NVSReadIntegerCommand(item), error);
    if (sent != TConfigResult::NoErr) {
        LogError("TFormConfigDevice.NVSReadInteger " + std::to_string(item) + " send failed: " + error);
        return sent;
    }
    std::string answer;
    std::int32_t code = 0;
    const std::uint64_t start = FClock.NowMs();
    const TPoll poll = PollToolsData(4, CConfigPollMs, CConfigReplyLimitMs, false, answer, code);
    if (poll == TPoll::Got && answer.size() == 4) {
        value = FromLittleEndian(answer);
        return TConfigResult::NoErr;
    }
    LogReadFailure("TFormConfigDevice.NVSReadInteger " + std::to_string(item) + " failed:", code, start);
    return ReplyResult(poll, code);
}

TConfigResult TConfigThread::NVSReadString(std::uint8_t item, std::string& value) {
    value.clear();
    // This also clears away the late answer to a string request that timed out just before, which
    // would otherwise be returned for this item.
    DrainToolsRing("NVSReadString " + std::to_string(item));
    std::string error;
    const TConfigResult sent = SendCommand(NVSReadStringCommand(item), error);
    if (sent != TConfigResult::NoErr) return sent;
    std::int32_t code = 0;
    std::int32_t length = 0;
    const TPoll poll = PollToolsString(CConfigPollMs, CConfigReplyLimitMs, value, code, length);
    if (poll == TPoll::Stopped) return TConfigResult::Error;
    if (code != msrOk) return TConfigResult::ReadError;
    // A good code with length zero is left only when the poll ran out of time; an answer with an
    // empty text has a length above zero and counts as success.
    if (length == 0) return TConfigResult::Timeout;
    if (value.empty()) Log("TFormConfigDevice.NVSReadString " + std::to_string(item) + ": empty text");
    return TConfigResult::NoErr;
}

void TConfigThread::ReadFlashESPAlt() {
    TOVN_FlashVariables& vars = FJob.FlashVars;
    ProgressMax = vars.Extended ? 12 : 11;
    Text = "Reading configuration...";
    SyncStartPhase();
    std::vector<std::uint8_t> items = {0};
    if (vars.Extended) items.push_back(1);
    for (std::uint8_t item = 2; item <= 9; ++item)
        items.push_back(item);
    if (!vars.Extended) SetLong(vars.Value76, -1);
    // Each request waits for its answer before the next goes out, so one round has to finish per
    // item. Item 10 is not asked for here, and unlike in ReadFlashESP a timeout of either string
    // ends the reading and leaves Valid unset.
    for (std::uint8_t item : items) {
        std::int32_t value = -1;
        ResultCode = NVSReadInteger(item, value);
        if (ResultCode != TConfigResult::NoErr) break;
        StoreItem(item, value);
        SyncStep();
    }
    if (ResultCode == TConfigResult::NoErr) {
        ResultCode = NVSReadString(0, vars.NickName);
        if (ResultCode == TConfigResult::NoErr) {
            SyncStep();
            ResultCode = NVSReadString(1, vars.StoredHostName);
        }
        if (ResultCode == TConfigResult::NoErr) {
            SyncStep();
            vars.Valid = true;
            Text = "Reading configuration successful";
            SyncShowText();
        }
    }
    if (ResultCode != TConfigResult::NoErr && !FStop) {
        Text = "Reading configuration failed";
        SyncShowText();
    }
}

// ---------------------------------------------------------------- writing

void TConfigThread::WriteFlash() {
    // The refusals come first and touch no connection. From OpenDevice on, every failure has to
    // pass CloseDevice at the end.
    const std::int32_t type = FJob.ConnectionType;
    if (type != ctUSB && type != ctSerial && type != ctNetwork) {
        ResultCode = TConfigResult::NotSupported;
        Text = "Writing configuration only possible with USB, serial or network connections";
        SyncShowText();
        return;
    }
    if (type == ctSerial && FJob.FirmwareVersion < 117) {
        ResultCode = TConfigResult::NotSupported;
        Text = "Writing configuration via serial connection needs Firmware version 1.17 or higher";
        SyncShowText();
        return;
    }
    std::string error;
    // A write that the device would refuse half-way leaves it with half a
    // configuration: nothing goes out unless every command passes.
    if (!CheckWriteCommands(error)) {
        ResultCode = TConfigResult::WriteError;
        Text = "Writing configuration failed: " + ConfigResultToStr(ResultCode);
        SyncShowError(error);
        SyncShowText();
        return;
    }
    if (!OpenDevice(error)) {
        ResultCode = TConfigResult::OpenError;
        Text = "Open connection " + FJob.OpenString + " failed: " + error;
        SyncShowText();
        return;
    }
    Multi_SetFirmwareVersion(FJob.MultiID, FJob.FirmwareVersion);

    bool written = false;
    if (type == ctNetwork) {
        std::string login = ConfigLoginCommand(FJob.LoginText);
        ResultCode = SendCommand(login, error);
        // The login command was put in a variable of its own so that its characters can be
        // overwritten once it is sent.
        std::fill(login.begin(), login.end(), '\0');
        if (ResultCode != TConfigResult::NoErr) {
            Text = "Setting password failed";
            SyncShowText();
        } else {
            WaitCmdsSend();
        }
    }
    if (ResultCode == TConfigResult::NoErr) {
        written = true;
        ResultCode = FJob.IsPHM2 ? WriteFlashESP() : WriteFlashCF();
        if (ResultCode == TConfigResult::NoErr) {
            Text = "Writing configuration successful";
            // A command that was accepted may still wait in the queue. Only when the queue is
            // empty does the success text stand; otherwise the next lines replace it and the reset
            // is not sent.
            ResultCode = WaitCmdsSend();
        }
        if (ResultCode != TConfigResult::NoErr)
            Text = "Writing configuration failed: " + ConfigResultToStr(ResultCode);
        SyncShowText();
        SyncResetProgress();
    }
    if (written && ResultCode == TConfigResult::NoErr) {
        // The device holds the new configuration whatever its reset does.
        FJob.FlashVars.ChangeFlags = 0;
        FWritten = true;
        ResultCode = ResetDevice();
    }
    if (ResultCode != TConfigResult::NoErr) {
        CloseDevice();
        return;
    }
    Text = "Configuration changed sucessfully";
    SyncShowText();
}

std::string TConfigThread::FlashBlockToWrite() {
    // Works on a copy, so the padded name does not get into the job's record, which goes back to
    // the dialog.
    TOVN_FlashVariables vars = FJob.FlashVars;
    vars.NickName = FlashNickName(vars.NickName);
    std::string block;
    vars.WriteToBlock(block);
    // A hardware word outside 1..255 reads as "unknown"; unless the user chose
    // another, the counter gets back the word it holds, not the stand-in.
    constexpr std::size_t hardwareAt = 66;
    // The hardware word takes bytes 66 and 67, so the block read before must have at least 68
    // bytes; a shorter or empty one is ignored.
    if (FJob.ReadBlock.size() >= hardwareAt + 2) {
        TOVN_FlashVariables read;
        read.ReadFromBlock(FJob.ReadBlock);
        // Equal decoded values mean the user left the type alone, so the two raw bytes are copied
        // back unchanged. With a different value the user's choice stays in the block.
        if (read.Valid && read.HardwareType.Value == FJob.FlashVars.HardwareType.Value)
            block.replace(hardwareAt, 2, FJob.ReadBlock, hardwareAt, 2);
    }
    return block;
}

std::vector<std::string> TConfigThread::WriteCommands() {
    // This list has to match what WriteFlash sends: the login for a network device, the changed
    // items or the flash block, then the reset. A command added there but not here would go out
    // unchecked.
    std::vector<std::string> commands;
    if (FJob.ConnectionType == ctNetwork) commands.push_back(ConfigLoginCommand(FJob.LoginText));
    if (FJob.IsPHM2) {
        for (const TEspWrite& w : EspWrites(FJob.FlashVars))
            if ((FJob.FlashVars.ChangeFlags & w.Bit) != 0) commands.push_back(w.Command);
    } else {
        commands.push_back(ConfigWriteFlashCommand(FlashBlockToWrite()));
    }
    commands.push_back(ConfigResetCommand(ResetWithQ(FJob)));
    return commands;
}

bool TConfigThread::CheckWriteCommands(std::string& refusal) {
    TOVN_CommandTarget target;
    target.DeviceType = DeviceTypeOf(FJob.ConnectionType);
    target.PeerType = FJob.IsPHM2 ? ptESP : ptColdfire;
    target.HardFeature = Multi_GetHardFeature(FJob.MultiID);
    // A negative version is passed on as 0.
    target.FirmwareVersion = FJob.FirmwareVersion > 0 ? FJob.FirmwareVersion : 0;
    std::vector<std::string> commands = WriteCommands();
    bool accepted = true;
    for (const std::string& command : commands) {
        const TOVN_CommandCheck check = CheckDeviceCommand(command, target);
        if (check.Accepted()) continue;
        refusal = check.Message;
        LogError("TFormConfigDevice.WriteFlash refused before sending: " + check.Message);
        accepted = false;
        break;
    }
    // One of the commands may be the login, so all of them are overwritten before the list is
    // released, also after a refusal.
    for (std::string& command : commands)
        std::fill(command.begin(), command.end(), '\0');
    return accepted;
}

TConfigResult TConfigThread::WriteFlashCF() {
    const std::string block = FlashBlockToWrite();
    Log("TFormConfigDevice.WriteFlashCF=" + BufferToHex(block));
    ProgressMax = 1;
    Text = "Writing configuration...";
    SyncStartPhase();
    std::string error;
    const TConfigResult result = SendCommand(ConfigWriteFlashCommand(block), error);
    SyncStep();
    return result;
}

TConfigResult TConfigThread::WriteFlashESP() {
    const TOVN_FlashVariables& vars = FJob.FlashVars;
    // Decided by the same function that WriteCommands uses, so the reset variant that was checked
    // is the one noted here.
    ResetVariantQ = ResetWithQ(FJob);
    ProgressMax = 10;
    Text = "Writing configuration...";
    SyncStartPhase();
    std::string error;
    TConfigResult result = TConfigResult::NoErr;
    for (const TEspWrite& w : EspWrites(vars)) {
        // An item whose bit is not set leaves the result at NoErr and still makes a step, so the
        // bar moves alike however many items changed. The first failed command ends the loop; the
        // items before it have already gone out.
        if ((vars.ChangeFlags & w.Bit) != 0) result = SendCommand(w.Command, error);
        if (result != TConfigResult::NoErr) break;
        SyncStep();
    }
    if (result != TConfigResult::NoErr)
        LogError("TFormConfigDevice.WriteFlashESP failed, result=" + ConfigResultToStr(result));
    return result;
}

TConfigResult TConfigThread::WaitCmdsSend() {
    std::int32_t pending = Multi_GetPendingCmdCount(FJob.MultiID);
    // One second per waiting command plus two: 3 pending commands give 5000 ms, an empty queue
    // 2000 ms. The max keeps a negative count from shortening the limit.
    const std::uint64_t limit = static_cast<std::uint64_t>(std::max(pending, 0) + 2) * 1000;
    const std::uint64_t start = FClock.NowMs();
    while (Elapsed(start) < limit) {
        pending = Multi_GetPendingCmdCount(FJob.MultiID);
        // A stop ends the wait as well. If commands are still pending then, the result is Timeout,
        // just as when the limit has passed.
        if (pending == 0 || !Pause(1)) break;
    }
    if (pending > 0) {
        LogError("TConfigThread.WaitCmdsSend: Timeout max timeout=" + std::to_string(limit) + "ms, elapsed=" +
                 std::to_string(Elapsed(start)) + "ms command cnt=" + std::to_string(pending));
        return TConfigResult::Timeout;
    }
    return TConfigResult::NoErr;
}
