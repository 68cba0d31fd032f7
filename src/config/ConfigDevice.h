#pragma once

// Reading and writing the configuration a counter keeps in the storage of its
// interface processor (one flash block on a ColdFire, numbered items in the
// ESP32's NVS of a PHM2), and the reset after a write with the wait until the
// counter is back. One task runs on a worker thread of its own; it reaches its
// dialog only through the synchronised calls of IConfigDialog, and the device
// only through the source-management layer. The dialog's rules (input checks,
// the record they make, the users and the new names) follow at the end.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/App_CommonTypes.h"
#include "core/CircularBuffer.h"
#include "protocol/OVN_FlashVariables.h"

class TNetSystem;

enum TConfigTask : std::uint8_t {
    tt_readConfig = 0,
    tt_getConected = 1,
    tt_writeConfig = 2,
};

enum class TConfigResult : std::uint8_t {
    NoErr = 0,
    Error = 1,
    NotSupported = 2,
    OpenError = 3,
    ReadError = 4,
    WriteError = 5,
    Timeout = 6,
    ResetFailed = 7,
    HardwareFault = 8,
    LibraryException = 9,
};

enum class TConfigThreadState : std::uint8_t { Init = 0, Started = 1, Finished = 2 };

enum TUsbWaitState : std::uint8_t {
    waitNone = 0,
    waitDetachAttach = 1,
    waitDetachedAttach = 2,
    waitAttached = 3,
};

// "ReadConfig", "GetConnected", "WriteConfig"; "unknown " and the number otherwise.
std::string ConfigTaskToStr(std::int32_t task);
// "NoErr" .. "LibraryException"; "unknown " and the number otherwise.
std::string ConfigResultToStr(std::int32_t result);
std::string ConfigResultToStr(TConfigResult result);
// "Init", "Started", "Finished"; "unknown " and the number otherwise.
std::string ConfigStateToStr(std::int32_t state);

// The configuration commands ($85 ...).
std::string ConfigReadUsersCommand();
std::string ConfigLoginCommand(const std::string& loginText);
std::string ConfigReadFlashCommand(std::uint8_t length);
std::string ConfigWriteFlashCommand(const std::string& block);
std::string NVSReadIntegerCommand(std::uint8_t item);
std::string NVSReadStringCommand(std::uint8_t item);
std::string NVSWriteIntegerCommand(std::uint8_t item, std::int32_t value);
std::string NVSWriteStringCommand(std::uint8_t item, const std::string& value);
std::string ConfigResetCommand(bool variantQ);

// A stored nick name as the flash block takes it: exactly 40 bytes, a shorter
// name ended by one zero byte and filled with $FF, an empty one all $FF.
std::string FlashNickName(const std::string& name);
// Puts the NVS integer item (0 to 10) into the record.
void StoreNVSInteger(TOVN_FlashVariables& vars, std::uint8_t item, std::int32_t value);
// The address to ping of a network open string: without " USERID=n", ":port" and
// "HOST:/" (hostName then receives the name, which the caller resolves).
std::string NetworkAddressOf(const std::string& openString, std::string& hostName);

// Time, pauses and event waits of the worker; tests put in their own clock.
class IConfigClock {
public:
    virtual ~IConfigClock() = default;
    // Monotonic milliseconds.
    virtual std::uint64_t NowMs() = 0;
    // Returns early once stop is set.
    virtual void Sleep(std::uint32_t ms, const std::atomic<bool>& stop) = 0;
    virtual TOVN_WaitResult WaitFor(TOVN_Event& event, std::uint32_t ms) = 0;
};
IConfigClock& SystemConfigClock();

// The wait for a USB counter to leave the bus and come back after its reset.
// The worker arms it, the hot-plug notices (another thread) move it on; the
// attach that ends the wait sets the event after the state, so the worker
// finds the final state once its wait is over.
class TUsbResetWait {
public:
    void Begin();
    // True when the notice was the detach the wait looked for.
    bool UsbDetached(std::uint16_t vid, std::uint16_t pid);
    void UsbAttached(std::uint16_t vid, std::uint16_t pid);

    std::atomic<TUsbWaitState> waitState{waitNone};
    TOVN_Event waitEvent;
};

// What the worker needs of its session and dialog, copied when it starts.
struct TConfigJob {
    TConfigTask Task = tt_readConfig;
    std::int32_t MultiID = -1;
    std::int32_t ConnectionType = -1;
    bool IsPHM2 = false;
    std::int32_t FirmwareVersion = -1;
    std::string OpenString;
    std::string VersionText;
    TOVN_FlashVariables FlashVars;
    // A ColdFire write: the flash block as the reading got it. Bytes the
    // record cannot hold as they were (a hardware word outside 1..255) go back
    // from here unless the user changed them.
    std::string ReadBlock;
    // Login token of a network write; wiped once sent.
    std::string LoginText;
    std::string NewIPAddress;
    std::string NewHostName;
    // Takes (reads and clears) the session's interrupted-transfer flag; any
    // thread. It finds the session by its source id: the session may be gone.
    std::function<bool()> TakeDeviceInterruptedError;
};

// What a task hands back with its done call.
struct TConfigOutcome {
    TConfigTask Task = tt_readConfig;
    TConfigResult ResultCode = TConfigResult::NoErr;
    // The connected-users reply (tt_getConected).
    std::string Data;
    TOVN_FlashVariables FlashVars;
    // A ColdFire reading: the flash block as it came.
    std::string Block;
    std::string NewIPAddress;
    // The task was told to stop before its end.
    bool Stopped = false;
    // A write: the device took the configuration (whatever its reset did).
    bool Written = false;
};

// The dialog as its worker sees it. Post hands a call to the dialog's (GUI)
// thread, to run there later, never at once; calls still queued when the dialog
// goes are dropped. The Sync calls run on that thread.
class IConfigDialog {
public:
    virtual ~IConfigDialog() = default;
    virtual void Post(std::function<void()> call) = 0;
    virtual void SyncStartPhase(const std::string& text, std::int32_t progressMax) = 0;
    virtual void SyncShowText(const std::string& text) = 0;
    virtual void SyncStep() = 0;
    virtual void SyncResetProgress() = 0;
    // The error line.
    virtual void SyncShowError(const std::string& text) = 0;
    // Made once on every path, last.
    virtual void SyncDone(const TConfigOutcome& outcome) = 0;
};

// One configuration task on its own thread, started at creation. Every call into
// the dialog waits until the dialog's thread has run it, unless the worker was
// told to stop: then the calls return at once (the done call is still posted),
// so that a dialog waiting for its worker never waits for a worker that waits
// for the dialog. Polls, pauses and pings end early once stopped. Destroying the
// worker stops it and waits for its thread.
class TConfigThread {
public:
    // form, usbWait, clock and net are borrowed and must outlive the worker.
    TConfigThread(IConfigDialog& form, TConfigJob job, TUsbResetWait& usbWait,
                  IConfigClock& clock = SystemConfigClock(), TNetSystem* net = nullptr);
    ~TConfigThread();
    TConfigThread(const TConfigThread&) = delete;
    TConfigThread& operator=(const TConfigThread&) = delete;

    void Terminate();
    bool Terminated() const { return FStop; }
    TConfigThreadState GetState() const { return State; }

    const TConfigTask Task;

private:
    struct TSyncChannel;

    void Execute();
    void RunTask();
    // NotPosted: told to stop before; Abandoned: told to stop while waiting (the
    // call still runs later).
    enum class TSynced { Done, NotPosted, Abandoned };
    TSynced Synchronise(std::function<void(IConfigDialog&)> call);
    void SyncStartPhase();
    void SyncShowText();
    void SyncStep();
    void SyncResetProgress();
    void SyncShowError(const std::string& text);
    void SyncDone();
    bool Pause(std::uint32_t ms);
    std::uint64_t Elapsed(std::uint64_t start) const;

    // Device access through the source-management layer.
    TConfigResult SendCommand(const std::string& bytes, std::string& errorText);
    void ReadToolsData(std::uint8_t count, std::string& data, std::int32_t& code);
    void ReadToolsString(std::string& text, std::int32_t& code, std::int32_t& length);
    bool OpenDevice(std::string& errorText);
    void CloseDevice();

    // Empties the tools channel before a request: late replies of a reading
    // that was stopped or timed out carry no item number and would be taken
    // for the answers of this one.
    void DrainToolsRing(const std::string& step);
    // Polls the tools channel for count bytes; the reply's result.
    enum class TPoll { Got, TimedOut, Stopped };
    TPoll PollToolsData(std::uint8_t count, std::uint32_t pauseMs, std::uint32_t limitMs, bool stepEach,
                        std::string& data, std::int32_t& code);
    TPoll PollToolsString(std::uint32_t pauseMs, std::uint32_t limitMs, std::string& text, std::int32_t& code,
                          std::int32_t& length);
    void LogReadFailure(const std::string& what, std::int32_t code, std::uint64_t start);
    TConfigResult ReplyResult(TPoll poll, std::int32_t code) const;

    // Tasks.
    void ReadStatus();
    void ReadFlashCF();
    void ReadFlashESP();
    void ReadFlashESPAlt();
    TConfigResult NVSReadInteger(std::uint8_t item, std::int32_t& value);
    TConfigResult NVSReadString(std::uint8_t item, std::string& value);
    void StoreItem(std::uint8_t item, std::int32_t value);
    void WriteFlash();
    // Every command of the write, in the order they go out, for the check of
    // the whole write against the command rules before the first is sent.
    std::vector<std::string> WriteCommands();
    bool CheckWriteCommands(std::string& refusal);
    std::string FlashBlockToWrite();
    TConfigResult WriteFlashCF();
    TConfigResult WriteFlashESP();
    TConfigResult WaitCmdsSend();

    // Reset and wait.
    TConfigResult ResetDevice();
    TConfigResult WaitDeviceReadyUSB();
    TConfigResult WaitEvent(std::int32_t steps);
    TConfigResult WaitDeviceReadySerial();
    TConfigResult WaitDeviceReadyRemote(bool portClosed);
    bool WaitPingSuccess(const std::string& candidate);
    // False when stopped or without answer.
    bool Ping(const std::string& host, std::int32_t count, bool& answered);

    IConfigDialog& Form;
    TConfigJob FJob;
    TUsbResetWait& FUsbWait;
    IConfigClock& FClock;
    TNetSystem* FNet;
    std::atomic<bool> FStop{false};
    std::shared_ptr<TSyncChannel> FChannel;

    // Worker thread only.
    TConfigResult ResultCode = TConfigResult::NoErr;
    bool ResetVariantQ = false;
    std::atomic<TConfigThreadState> State{TConfigThreadState::Init};
    std::int32_t ProgressMax = 0;
    std::string Text;
    std::string Data;
    std::string FBlock;
    bool FWritten = false;
    bool FUsbWaitArmed = false;

    std::thread FThread;
};

// ---------------------------------------------------------------- the dialog's rules

// What the configuration dialog's controls hold, as its rules see them.
struct TConfigInputs {
    bool IsPHM2 = false;
    // Visible groups.
    bool CFgbIP = false;
    bool CFgbNickName = false;
    bool ESPgbIP = false;
    bool ESPgbSerial = false;
    bool ESPgbPPI = false;
    bool ESPgbHard = false;
    bool gbCAN = false;
    // The address edits of the visible IP group; a PHM2 under DHCP takes none.
    std::string IPAddress;
    std::string Subnetmask;
    std::string Gateway;
    bool AddressesEnabled = true;
    std::string NickName;
    std::string HostName;
    bool StaticIP = false;
    std::string CANRxID;
    std::string CANTxID;
    bool CANRxExtended = false;
    bool CANTxExtended = false;
    std::string BaudRate;
    bool PPIUser = false;
    // Combo box indexes, -1 without selection.
    std::int32_t PPIInterval = -1;
    std::string PPIOffset;
    bool HardUser = false;
    std::int32_t HardMode = -1;
    std::int32_t HardInterval = -1;
    // The change marks as the record's Flags take them.
    std::uint16_t ChangeMask = 0;
};

// The inputs in the order in which they are checked.
enum class TConfigField {
    None,
    IPAddress,
    Subnetmask,
    Gateway,
    CANRxID,
    CANTxID,
    HostName,
    BaudRate,
    PPIOffset
};

struct TConfigInputCheck {
    // The messages joined by ", "; empty when every input passes.
    std::string Text;
    // The first input that failed.
    TConfigField First = TConfigField::None;
};
TConfigInputCheck CheckInvalidInputs(const TConfigInputs& in, const TFormatSettings& format);

// The PPI interval of a comboPPIInterval index in ms; 20000 without selection.
std::int32_t PPIIntervalMs(std::int32_t index);
// The start condition byte of a user-defined start: mode × 16 + interval, 0x7F
// for mode 0 with interval 0.
std::uint8_t StartConditionByte(std::int32_t mode, std::int32_t interval);
// Mode and interval of a stored byte not 0; false for a byte outside the lists.
bool StartConditionOf(std::uint8_t byte, std::int32_t& mode, std::int32_t& interval);
std::int32_t GetHardFeature32(const TOVN_FlashVariables& stored, const TConfigInputs& in);
// The record to write: the stored one with the inputs (which passed CheckInvalidInputs).
TOVN_FlashVariables GetConfig(const TOVN_FlashVariables& stored, const TConfigInputs& in,
                              const TFormatSettings& format);

// The connected-users reply in words.
struct TConnectedUsers {
    std::array<std::string, 4> Slots;
    std::int32_t Occupied = 0;
    // "Connected users:   1: ..." on one line, and the same one slot per line.
    std::string ListA;
    std::string ListB;
};
// ownAddress: the own data server's "ip:port", empty without one.
TConnectedUsers ConnectedUsers(const std::string& data, bool isPHM2, std::int32_t connectionType,
                               const std::string& ownAddress);

// Where the main window finds the device after a write.
struct TConfigNewNames {
    std::string HostName;
    std::string IPAddress;
    std::string UsbName;
    std::string BaudRate;
};
// shownHostName: what the host name edit shows, the module's name when none is stored.
TConfigNewNames DecideNewNames(bool isPHM2, const TOVN_FlashVariables& stored,
                               const TOVN_FlashVariables& written, const std::string& shownHostName = {});

// The question before a write to a counter that cannot tell its users; empty
// when it can.
std::string UsersCheckQuestion(bool isPHM2, std::int32_t firmware);
// Why a counter's configuration cannot be read; empty when it can.
std::string ReadConfigurationRefusal(bool isPHM2, std::int32_t connectionType, std::int32_t firmware);
