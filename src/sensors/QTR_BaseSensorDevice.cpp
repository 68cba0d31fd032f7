/*
 * Provides the common machinery of polled sensors, together with a simulated one. A device owns a
 * polling thread that calls its virtual GenerateData on a fixed time grid; WriteValues packs the
 * values into one ring record, and GetReport unpacks one record per call for the reader. One-byte
 * commands change the interval and the channel count while polling runs. FThreadLock guards the
 * thread pointer, FLock the header and channel tables, and FErrorLock the last error. Derived
 * classes must close in their own destructors, because the thread calls into them.
 */
#include "sensors/QTR_BaseSensorDevice.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include "core/App_CommonTypes.h"
#include "core/App_Settings.h"
#include "core/OVN_PhaseValue.h"
#include "core/OVN_Utils.h"
#include "core/QTR_Settings.h"

namespace {

constexpr std::uint32_t CDefaultWaitMs = 1000;

// Channels and kinds count from 1, and the tables are indexed directly with them, so slot 0
// belongs to no channel or kind.
bool IsChannel(std::int32_t channel) {
    return channel >= 1 && channel <= TQTR_BaseSensorDevice::CMaxSensorChannels;
}

bool IsKind(std::int32_t kind) {
    return kind >= 1 && kind <= TQTR_BaseSensorDevice::CMaxSignalKinds;
}

char DefaultSeparator() {
    return DefaultFormatSettings().DecimalSeparator;
}

// Accepts either decimal separator by converting the text to the current one first; throws
// EConvertError when no number results.
double RangeNumber(const std::string& text) {
    double value = 0;
    const char sep = DefaultSeparator();
    if (!TryStrToFloat(NormalizeDecimalSeparator(text, sep), value, sep))
        throw EConvertError("'" + text + "' is not a valid floating point value");
    return value;
}

std::string PadLeft(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Every open of a sensor session makes a new device: a freed device's logger
// goes to the next one, so that opens do not pile up loggers.
std::mutex GLoggerPoolLock;
std::vector<int> GLoggerPool;

// Takes a returned logger if there is one, otherwise creates one. The resetting runs outside the
// lock because the id has already left the pool and belongs to this caller alone.
int TakeLogger() {
    int id = -1;
    {
        std::lock_guard<std::mutex> g(GLoggerPoolLock);
        if (GLoggerPool.empty()) return CreateLogger();
        id = GLoggerPool.back();
        GLoggerPool.pop_back();
    }
    // As a new one: nothing of the last device's settings stays.
    SetLogType(id, logUnlimited, 0);
    SetLogHeader(id, nullptr);
    SetLogClock(id, {});
    return id;
}

// The file is closed before the id enters the pool: once it is in there, another device may take
// it and open a file of its own.
void GiveBackLogger(int id) {
    // The debug file goes with the device.
    SetLogFile(id, "", false);
    std::lock_guard<std::mutex> g(GLoggerPoolLock);
    GLoggerPool.push_back(id);
}

} // namespace

// Writes the form that SensorRangeFromText reads: minimum, maximum and warning flag. Fields are
// parted by a comma and a space, which tells them from a decimal comma, as in "1,5, 20, True".
std::string SensorRangeToText(const TSensorRangeInfo& range) {
    const char sep = DefaultSeparator();
    return FloatToGeneralText(range.Min, sep) + ", " + FloatToGeneralText(range.Max, sep) + ", " +
           (range.Warning ? "True" : "False");
}

bool SensorRangeFromText(const std::string& text, TSensorRangeInfo& range) {
    const std::vector<std::string> parts = SplitToList(text, ", ");
    if (parts.size() != 3) return false;
    // Parsed into a local first, so range stays untouched when the field count is wrong or a
    // number throws. Any third field other than "True" reads as no warning.
    TSensorRangeInfo read;
    read.Min = RangeNumber(parts[0]);
    read.Max = RangeNumber(parts[1]);
    read.Warning = Trim(parts[2]) == "True";
    range = read;
    return true;
}

// ---------------------------------------------------------------------------

TQTR_BaseSensorThread::TQTR_BaseSensorThread(TQTR_BaseSensorDevice& device, std::uint32_t waitMs,
                                             TSensorPollClock clock)
    : FDevice(device), FClock(std::move(clock)), FWaitMs(waitMs == 0 ? CDefaultWaitMs : waitMs) {
    Log(FDevice.LogId, FName + ".BaseCreate");
    // Started last, because Execute uses the device, the clock and the period at once. A period of
    // 0 passed to the constructor has become 1000 ms by now.
    FThread = std::thread([this] { Execute(); });
}

TQTR_BaseSensorThread::~TQTR_BaseSensorThread() {
    Terminate();
    WaitFor();
}

// Does not wake a sleeping thread: the new period takes effect after the current sleep and the
// poll that follows it.
void TQTR_BaseSensorThread::SetWaitMs(std::uint32_t ms) {
    if (ms != FWaitMs.load()) Log(FDevice.LogId, FName + ".SetWaitMs " + std::to_string(ms));
    FWaitMs.store(ms);
}

void TQTR_BaseSensorThread::Terminate() {
    {
        // The flag changes under the sleep lock. Otherwise it could be set between the sleeper's
        // check and its wait, and the notification would be lost for a whole period.
        std::lock_guard<std::mutex> g(FSleepLock);
        FTerminated.store(true);
    }
    FSleepWake.notify_all();
    // A supplied clock sleeps by its own means, which the condition variable cannot wake.
    if (FClock.Wake) FClock.Wake();
}

void TQTR_BaseSensorThread::WaitFor() {
    // A thread cannot join itself, so a call from the polling thread returns without waiting.
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

std::int64_t TQTR_BaseSensorThread::Now() const {
    if (FClock.Now) return FClock.Now();
    return static_cast<std::int64_t>(GetTickMs());
}

// Wakes early on Terminate so that closing never waits out a long period.
void TQTR_BaseSensorThread::Sleep(std::uint32_t ms) {
    if (FClock.Sleep) {
        FClock.Sleep(ms, FTerminated);
        return;
    }
    std::unique_lock<std::mutex> g(FSleepLock);
    FSleepWake.wait_for(g, std::chrono::milliseconds(ms), [this] { return FTerminated.load(); });
}

void TQTR_BaseSensorThread::Execute() {
    Log(FDevice.LogId, FName + ".Execute START");
    std::int64_t wait = FWaitMs.load();
    // The first poll comes one full period after the start, not at once.
    FNextTick = Now() + wait;
    while (!Terminated()) {
        try {
            if (wait > 0) Sleep(static_cast<std::uint32_t>(wait));
            if (Terminated()) break;
            FDevice.GenerateData();
            const std::int64_t period = FWaitMs.load();
            // Advancing the due time by the period, and not from the end of the poll, keeps the
            // poll's own duration from adding up as drift. With a start at 5000 and a period of
            // 1000, the first poll is due at 6000; if it ends at 6030, the next is due at 7000 and
            // the wait is 970.
            FNextTick += period;
            const std::int64_t now = Now();
            if (now > FNextTick) {
                // Overran: missed polls are dropped, the grid restarts from here.
                FNextTick = now + period;
                // With a poll due at 7000 but the previous one ending at 7200, the next is due at
                // 8200 after a full wait, so no burst of late polls follows.
                wait = period;
            } else {
                wait = FNextTick - now;
            }
        } catch (const std::exception& e) {
            LogException(FDevice.LogId, FName + ".Execute failed", e);
            // An exception ends the polling for good. The thread object stays with the device, so
            // IsOpen remains true until CloseConnection removes it.
            Terminate();
        } catch (...) {
            LogError(FDevice.LogId, FName + ".Execute failed: unknown exception");
            Terminate();
        }
    }
    Log(FDevice.LogId, FName + ".Execute END");
    FFinished.store(true);
}

// ---------------------------------------------------------------------------

TQTR_BaseSensorDevice::TQTR_BaseSensorDevice(std::uint8_t kind, std::string name)
    : LogId(TakeLogger()), Name(name.empty() ? std::string("TQTR_BaseSensorDevice") : std::move(name)),
      Kind(kind), ReceiveBuffer(LogId, &ReceiveEvent, CReceiveBufferSize, true) {
    // Members are initialised in the order of their declaration, so LogId must stay declared
    // before ReceiveBuffer, which is built with it.
    if (Settings) DebugRootFolder = Settings->GetDebugRootFolder();
    SetMemoryLog(LogId, true);
    SetExceptionFolder(LogId, DebugRootFolder);
    Log(LogId, Name + ".BaseCreate");
    IntervalIndex = Header.IntervalIndex;
}

TQTR_BaseSensorDevice::~TQTR_BaseSensorDevice() {
    // Only a last resort: the derived part is already destroyed here, so a poll could no longer
    // reach its GenerateData.
    StopThread();
    Log(LogId, Name + ".BaseDestroy");
    // Nothing that is left of the device logs any more.
    GiveBackLogger(LogId);
}

// Moving the pointer out under the lock makes IsOpen false at once and leaves nothing for a second
// caller. Destroying the thread object then terminates and joins it, so no poll runs after the
// return.
void TQTR_BaseSensorDevice::StopThread() {
    std::unique_ptr<TQTR_BaseSensorThread> thread;
    {
        std::lock_guard<std::mutex> g(FThreadLock);
        thread = std::move(PollingThread);
    }
    // Joined outside the lock: the poll in progress may still read the device.
    thread.reset();
}

bool TQTR_BaseSensorDevice::IsOpen() const {
    std::lock_guard<std::mutex> g(FThreadLock);
    return PollingThread != nullptr;
}

void TQTR_BaseSensorDevice::OpenConnection(std::string& errorText, const std::string& parameter) {
    // Held from the check to the assignment, so that two simultaneous opens cannot start two
    // threads.
    std::lock_guard<std::mutex> g(FThreadLock);
    if (PollingThread) {
        errorText = "Already open";
        Log(LogId, Name + ".BaseOpenConnection failed: " + errorText);
        return;
    }
    errorText.clear();
    Log(LogId, Name + ".BaseOpenConnection " + parameter);
    // Takes FLock while FThreadLock is held. Other code must never take the two in the opposite
    // order, or both sides could block each other.
    const std::uint32_t waitMs =
        static_cast<std::uint32_t>(SensorIntervalTable[static_cast<std::size_t>(GetIntervalIndex())]);
    PollingThread = std::make_unique<TQTR_BaseSensorThread>(*this, waitMs, FPollClock);
}

void TQTR_BaseSensorDevice::CloseConnection() {
    if (IsOpen()) Log(LogId, Name + ".BaseCloseConnection");
    StopThread();
}

// Takes the oldest record, if there is one. A record is a 4-byte count followed by 8 bytes per
// value, so eight channels make 4 + 64 = 68 bytes. An empty result means either no record or a
// record of no values. Peeking and confirming are separate steps, so only one reader may call this
// at a time.
OVN_Result TQTR_BaseSensorDevice::GetReport(std::vector<double>& values) {
    values.clear();
    std::string head;
    ReceiveBuffer.PeekAnsiString(head, 4);
    if (head.size() != 4) return OVN_No_Err;
    std::int32_t count = 0;
    std::memcpy(&count, head.data(), 4);
    const std::uint32_t amount = ReceiveBuffer.GetAmount();
    // The count is range-checked before it enters the size calculation, so a negative one is never
    // cast to unsigned.
    if (count < 0 || count > CMaxSensorChannels || amount < 4 + 8 * static_cast<std::uint32_t>(count)) {
        // Records are written whole, so this is a corrupt ring: start over.
        LogError(LogId, Name + ".GetReport: invalid record of " + std::to_string(count) + " values, " +
                            std::to_string(amount) + " bytes waiting; buffer cleared");
        ReceiveBuffer.Clear();
        return OVN_No_Err;
    }
    const std::int32_t length = 4 + 8 * count;
    std::string record;
    ReceiveBuffer.PeekAnsiString(record, length);
    // Frees the space only after the whole record has been copied out.
    ReceiveBuffer.Confirm(static_cast<std::uint32_t>(length));
    values.resize(static_cast<std::size_t>(count));
    if (count > 0) std::memcpy(values.data(), record.data() + 4, 8 * static_cast<std::size_t>(count));
    if (DebugReport.load()) {
        // Ten blanks, then each value right-aligned in 26 characters; a longer text is kept whole
        // and shifts the columns after it.
        std::string line(10, ' ');
        for (const double v : values)
            line += PadLeft(FloatToGeneralText(v, DefaultSeparator()), 26);
        Log(LogId, line);
    }
    return OVN_No_Err;
}

// Builds count and values as one string and hands it over in a single write, so that GetReport
// meets whole records. When the ring is full the new record is the one lost, and the older ones
// stay.
void TQTR_BaseSensorDevice::WriteValues(const std::vector<double>& values) {
    const std::int32_t count = static_cast<std::int32_t>(values.size());
    std::string record(4 + 8 * values.size(), '\0');
    std::memcpy(record.data(), &count, 4);
    if (!values.empty()) std::memcpy(record.data() + 4, values.data(), 8 * values.size());
    if (ReceiveBuffer.WriteString(record)) {
        // A successful write rearms the message, so a later overflow is logged again.
        FDropping = false;
    } else if (!FDropping) {
        // Nobody reads the ring: say so once, not on every poll.
        FDropping = true;
        LogError(LogId, Name + ".WriteValues: receive buffer full, records are dropped");
    }
}

OVN_Result TQTR_BaseSensorDevice::SendCommand(const std::string& command) {
    Log(LogId, Name + ".SendCommand " + BufferToHex(command));
    if (command.size() != 1) return OVN_CmdIgnored;
    const std::uint8_t b = static_cast<std::uint8_t>(command[0]);
    // Bits 4 to 6 select the command and the low four bits carry its argument; bit 7 is ignored.
    // 0x23 sets interval index 3, and 0xA3 does the same. An index beyond the table fits neither
    // branch and ends as an unknown command.
    if ((b & 0x70) == 0x20 && (b & 0x0F) < static_cast<int>(SensorIntervalTable.size())) {
        const std::int32_t index = b & 0x0F;
        {
            std::lock_guard<std::mutex> g(FLock);
            IntervalIndex = index;
            if (Header.IntervalIndex != index) {
                IntervalChanged = true;
                // The interval index sits in the high byte of the header word: index 3 gives 3 *
                // 256 = 0x0300.
                Header.SetHeader(static_cast<std::uint16_t>(index * 256));
            }
        }
        // Called after FLock is released, because SetWaitMs takes FThreadLock and OpenConnection
        // takes the two in the order FThreadLock, FLock.
        SetWaitMs(static_cast<std::uint32_t>(SensorIntervalTable[static_cast<std::size_t>(index)]));
        return OVN_No_Err;
    }
    if ((b & 0x70) == 0x30) {
        const std::int32_t count = b & 0x0F;
        // 0 or too large a number means every channel: with MaxChannels at 8, 0x30 and 0x3C both
        // give 8, while 0x36 gives 6.
        ChannelCount.store(count == 0 || count > MaxChannels ? MaxChannels : count);
        return OVN_No_Err;
    }
    SetLastErrorText("Unknown command " + BufferToHex(command));
    return OVN_CmdIgnored;
}

std::uint8_t TQTR_BaseSensorDevice::GetLastErrorCode() const {
    std::lock_guard<std::mutex> g(FErrorLock);
    return LastErrorCode;
}

std::string TQTR_BaseSensorDevice::GetLastErrorText() const {
    std::lock_guard<std::mutex> g(FErrorLock);
    return LastErrorText;
}

void TQTR_BaseSensorDevice::SetLastError(std::uint8_t code, const std::string& text) {
    std::lock_guard<std::mutex> g(FErrorLock);
    LastErrorCode = code;
    LastErrorText = text;
}

void TQTR_BaseSensorDevice::SetLastErrorCode(std::uint8_t code) {
    std::lock_guard<std::mutex> g(FErrorLock);
    LastErrorCode = code;
}

// Leaves the code as it is, so a text set this way does not by itself stop a device's reports.
void TQTR_BaseSensorDevice::SetLastErrorText(const std::string& text) {
    std::lock_guard<std::mutex> g(FErrorLock);
    LastErrorText = text;
}

// Reads and resets the code under one lock, so an error set in between is not lost. A code equal
// to sticky stays set; the text stays in either case. With OVN_System_Err as sticky,
// TLabJack_Device goes on holding back its records.
std::uint8_t TQTR_BaseSensorDevice::TakeLastError(std::string& text, std::uint8_t sticky) {
    std::lock_guard<std::mutex> g(FErrorLock);
    const std::uint8_t code = LastErrorCode;
    text = LastErrorText;
    if (code != sticky) LastErrorCode = 0;
    return code;
}

// Only a period found exactly in the table is accepted; otherwise the result is false and nothing
// changes. Unlike SendCommand, this does not raise IntervalChanged.
bool TQTR_BaseSensorDevice::SetInterval(std::int32_t ms) {
    Log(LogId, Name + ".SetInterval " + std::to_string(ms));
    for (std::size_t index = 0; index < SensorIntervalTable.size(); ++index) {
        if (SensorIntervalTable[index] != ms) continue;
        {
            std::lock_guard<std::mutex> g(FLock);
            Header.SetHeader(static_cast<std::uint16_t>(index * 256));
            IntervalIndex = Header.IntervalIndex;
        }
        SetWaitMs(static_cast<std::uint32_t>(ms));
        return true;
    }
    return false;
}

void TQTR_BaseSensorDevice::SetWaitMs(std::uint32_t ms) {
    std::lock_guard<std::mutex> g(FThreadLock);
    // Without a thread there is nothing to adjust: the next OpenConnection derives the period from
    // IntervalIndex.
    if (!PollingThread) return;
    Log(LogId, Name + ".SetWaitMs " + std::to_string(ms));
    PollingThread->SetWaitMs(ms);
}

std::int32_t TQTR_BaseSensorDevice::GetIntervalMs() const {
    std::lock_guard<std::mutex> g(FLock);
    return Header.IntervalMs;
}

std::uint16_t TQTR_BaseSensorDevice::GetHeaderWord() const {
    std::lock_guard<std::mutex> g(FLock);
    return Header.HeaderWord;
}

std::string TQTR_BaseSensorDevice::GetIntervalName() const {
    std::lock_guard<std::mutex> g(FLock);
    return Header.GetIntervalName();
}

std::int32_t TQTR_BaseSensorDevice::GetIntervalIndex() const {
    std::lock_guard<std::mutex> g(FLock);
    return IntervalIndex;
}

// Reading clears the flag, so a change made by a command is reported to one caller once.
bool TQTR_BaseSensorDevice::TakeIntervalChanged() {
    std::lock_guard<std::mutex> g(FLock);
    const bool changed = IntervalChanged;
    IntervalChanged = false;
    return changed;
}

std::int32_t TQTR_BaseSensorDevice::GetChannelKind(std::int32_t channel) const {
    // 0 is not a valid kind, so the name and unit lookups built on this return an empty text for a
    // bad channel.
    if (!IsChannel(channel)) return 0;
    std::lock_guard<std::mutex> g(FLock);
    return ChannelKind[static_cast<std::size_t>(channel)];
}

std::string TQTR_BaseSensorDevice::GetKindName(std::int32_t kind) const {
    if (!IsKind(kind)) return {};
    std::lock_guard<std::mutex> g(FLock);
    return SignalInfo[static_cast<std::size_t>(kind)].Name;
}

std::string TQTR_BaseSensorDevice::GetChannelKindName(std::int32_t channel) const {
    return GetKindName(GetChannelKind(channel));
}

std::string TQTR_BaseSensorDevice::GetChannelUnit(std::int32_t channel) const {
    // Fetched before locking: GetChannelKind takes FLock itself, and a std::mutex must not be
    // locked twice by one thread.
    const std::int32_t kind = GetChannelKind(channel);
    if (!IsKind(kind)) return {};
    std::lock_guard<std::mutex> g(FLock);
    return SignalInfo[static_cast<std::size_t>(kind)].UnitName;
}

TSensorSignalInfo TQTR_BaseSensorDevice::GetSignalInfo(std::int32_t kind) const {
    std::lock_guard<std::mutex> g(FLock);
    // An invalid kind gets the entry of kind 1, not an empty one.
    return SignalInfo[static_cast<std::size_t>(IsKind(kind) ? kind : 1)];
}

TSensorRangeInfo TQTR_BaseSensorDevice::GetRangeInfo(std::int32_t channel) const {
    if (!IsChannel(channel)) return {};
    std::lock_guard<std::mutex> g(FLock);
    return RangeInfo[static_cast<std::size_t>(channel)];
}

void TQTR_BaseSensorDevice::SetRangeInfo(std::int32_t channel, const TSensorRangeInfo& range) {
    if (!IsChannel(channel)) return;
    std::lock_guard<std::mutex> g(FLock);
    RangeInfo[static_cast<std::size_t>(channel)] = range;
}

// Text without exactly three fields keeps the present range silently; a field that is not a number
// keeps it too, but is also reported as damaged.
void ReadStoredSensorRange(TAppSettings& settings, const std::string& key, TSensorRangeInfo& range) {
    const std::string text = settings.ReadString(key, "");
    const TSensorRangeInfo kept = range;
    try {
        if (!SensorRangeFromText(text, range)) range = kept;
    } catch (const EConvertError&) {
        // A damaged number keeps its channel's range, as any damaged number
        // reads as its default; the others are still read.
        settings.ReportDamaged(key, text, SensorRangeToText(kept));
        range = kept;
    }
}

void TQTR_BaseSensorDevice::ReadSettings(TAppSettings& settings, const std::string& prefix) {
    // MaxChannels is set by the derived constructors, so settings can be read only once the device
    // is fully built. Keys count from 1, as in RangeInfo_1, and SaveSettings must use the same
    // ones.
    for (std::int32_t i = 1; i <= MaxChannels && i <= CMaxSensorChannels; ++i) {
        TSensorRangeInfo range = GetRangeInfo(i);
        ReadStoredSensorRange(settings, prefix + "RangeInfo_" + std::to_string(i), range);
        SetRangeInfo(i, range);
    }
}

void TQTR_BaseSensorDevice::SaveSettings(TAppSettings& settings, const std::string& prefix) {
    for (std::int32_t i = 1; i <= MaxChannels && i <= CMaxSensorChannels; ++i)
        settings.WriteString(prefix + "RangeInfo_" + std::to_string(i), SensorRangeToText(GetRangeInfo(i)));
}

void TQTR_BaseSensorDevice::SetDebugRootFolder(const std::string& folder) {
    if (folder == DebugRootFolder) return;
    // SetDebugFile appends the file name directly, so the folder must bring its own trailing
    // separator. A debug file already open stays where it is.
    DebugRootFolder = folder;
    SetExceptionFolder(LogId, folder);
}

void TQTR_BaseSensorDevice::SetDebugLogType(TLogType logType, std::uint32_t limit) {
    SetLogType(LogId, logType, limit);
}

void TQTR_BaseSensorDevice::SetDebugFile(std::string& errorText, bool open, const std::string& name,
                                         bool errorsOnly) {
    if (open) {
        // The name becomes part of a path: it must not leave the debug folder.
        std::string safe = name;
        // "../x" becomes "Sensor_.._x.txt", a plain file name.
        for (char& c : safe)
            if (c == '/' || c == '\\') c = '_';
        SetLogFile(LogId, DebugRootFolder + "Sensor_" + safe + ".txt", errorsOnly);
    } else {
        SetLogFile(LogId, "", false);
    }
    errorText = GetLogLastError(LogId);
}

std::string TQTR_BaseSensorDevice::GetDebugFileName() const {
    return GetLogFileName(LogId);
}

// ---------------------------------------------------------------------------

TQTR_DemoSensorDevice::TQTR_DemoSensorDevice()
    : TQTR_BaseSensorDevice(0, "TQTR_DemoSensorDevice"), FRandom(std::random_device{}()) {
    {
        std::lock_guard<std::mutex> g(FLock);
        SignalInfo[1] = {"Temperature", "", 21.0, 1, 0};
        SignalInfo[2] = {"Humidity", "%", 50.0, 2, -1};
        SignalInfo[3] = {"Voltage", "V", 11.0, 2, -1};
        // Channels 1 and 2 are voltages, 3 and 5 temperatures, 4 and 6 humidities. GenerateData
        // fills its values in this order, so both must change together.
        const std::array<std::int32_t, 6> kinds = {3, 3, 1, 2, 1, 2};
        for (std::size_t n = 0; n < kinds.size(); ++n)
            ChannelKind[n + 1] = kinds[n];
    }
    // Called after the block above has released FLock, which it takes itself. It fills in the
    // temperature unit left empty there.
    TQTR_DemoSensorDevice::UpdateTemperatureUnit();
    SignalKindCount = 3;
    MaxChannels = 6;
    ChannelCount.store(6);
    Log(LogId, Name + ".Created");
}

TQTR_DemoSensorDevice::~TQTR_DemoSensorDevice() {
    // The thread calls GenerateData: it must end while this object is whole.
    CloseConnection();
}

// Affects polls from now on; records already waiting in the ring keep the values of the former
// unit.
void TQTR_DemoSensorDevice::UpdateTemperatureUnit() {
    const bool fahrenheit = Settings && Settings->TempUnit != 0;
    const std::string unit = Settings ? Settings->GetTempUnitText()
                                      : std::string("\xC2\xB0"
                                                    "C");
    FFahrenheit.store(fahrenheit);
    std::lock_guard<std::mutex> g(FLock);
    SignalInfo[1].UnitName = unit;
    SignalInfo[1].DefaultCenter = fahrenheit ? 70.0 : 21.0;
}

double TQTR_DemoSensorDevice::Random() {
    return FUniform(FRandom);
}

void TQTR_DemoSensorDevice::GenerateData() {
    Log(LogId, Name + ".GenerateData");
    const std::int32_t count = ChannelCount.load();
    std::vector<double> values(static_cast<std::size_t>(std::max<std::int32_t>(count, 0)), 0.0);
    // Read once per poll, so both temperatures of a record share one unit even if the setting
    // changes meanwhile.
    const bool fahrenheit = FFahrenheit.load();
    const auto temperature = [&] {
        // A random part of 0.5 gives 22.0 °C, or 22.0 * 1.8 + 32 = 71.6 °F.
        const double c = Random() + 21.5;
        return fahrenheit ? c * 1.8 + 32 : c;
    };
    if (count >= 1) values[0] = Random() + 8.0;
    if (count >= 2) {
        // A sawtooth in steps of 0.5. The value is stored before the reset, so 20.5 is still
        // delivered and the next poll starts again at 0.5. It stands still while fewer than two
        // channels are active.
        Ramp += 0.5;
        values[1] = Ramp;
        if (Ramp > 20.0) Ramp = 0.0;
    }
    if (count >= 3) values[2] = temperature();
    if (count >= 4) values[3] = Random() * 5 + 45.5;
    if (count >= 5) values[4] = temperature();
    if (count >= 6) values[5] = Random() * 5 + 45.5;
    WriteValues(values);
}
